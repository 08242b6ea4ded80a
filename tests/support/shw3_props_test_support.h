// shw3_props_test_support.h: helpers shared by the property-set tests:
// calling an exported reader over bytes under trace, and the hand-written
// trace lines of the pieces that recur in expected traces (number formats,
// values, strings).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shw3_files.h"
#include "shw3_propbuilder.h"
#include "shw3_test_support.h"
#include "shw3_trace.h"

namespace shw3test {

// An exported reader of the loaded filter, by name.
template <typename Fn>
Fn exported(const char* name) {
    auto fn = reinterpret_cast<Fn>(filter().symbol(name));
    EXPECT_NE(fn, nullptr) << name;
    return fn;
}

using LPSTRFn = void (*)(VwCharStream*, uint32_t, uint32_t, Shw3Proc*);
using LPWSTRFn = void (*)(VwCharStream*, uint32_t, Shw3Proc*);
using LeadByteFn = uint16_t (*)(uint32_t, uint16_t);
using GetWordFn = uint16_t (*)(VwCharStream*, Shw3Proc*);
using GetDwordFn = uint32_t (*)(VwCharStream*, Shw3Proc*);
using ValueFn = void (*)(VwCharStream*, uint32_t, uint32_t*, Shw3Proc*);
using NormalSetFn = void (*)(VwCharStream*, uint32_t*, const uint32_t*, uint32_t, Shw3Proc*);

// Runs body with a traced Shw3Proc and a character stream over bytes (file
// #1; the session's own file #0 is empty); the trace text of what it sent.
inline std::string traceOver(std::span<const uint8_t> bytes,
                             const std::function<void(VwCharStream*, Shw3Proc*)>& body, bool io = false) {
    shw3host::TraceOptions options;
    options.io = io;
    shw3host::TraceSession session(filter(), std::make_unique<shw3host::MemoryFile>(std::vector<uint8_t>{}),
                                   options);
    VwCharStream stream{};
    stream.file = session.registry().adopt(
        std::make_unique<shw3host::MemoryFile>(std::vector<uint8_t>(bytes.begin(), bytes.end())));
    shw3host::SinkScope scope(&session);
    body(&stream, session.proc());
    return session.text();
}

// The property-set mode over a compound file with the streams given (a
// stream left empty is absent).
inline std::string traceSets(const std::vector<uint8_t>& summary, const std::vector<uint8_t>& docSummary = {}) {
    shw3host::MemoryStorage::Streams streams;
    if (!summary.empty()) streams[SHW3_SUMMARY_STREAM_NAME] = summary;
    if (!docSummary.empty()) streams[SHW3_DOCSUMMARY_STREAM_NAME] = docSummary;
    return shw3host::traceProperties(filter(), std::make_unique<shw3host::MemoryStorage>(std::move(streams)));
}

// ---- expected lines, written from the routines' call sequences.

inline std::string hex(uint32_t v) { return shw3host::traceNumber(v); }

inline std::string lines(std::initializer_list<std::string> parts) {
    std::string out;
    for (const std::string& p : parts) out += p;
    return out;
}

inline std::string chars(std::initializer_list<uint32_t> codes) {
    std::string out;
    for (uint32_t c : codes) out += "SOEmitChar " + hex(c) + "\n";
    return out;
}

inline std::string textChars(std::string_view text) {
    std::string out;
    for (unsigned char c : text) out += "SOEmitChar " + hex(c) + "\n";
    return out;
}

inline std::string repeat(const std::string& line, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += line;
    return out;
}

// A value block as the trace prints it: the 12 bytes as native u32s.
inline std::string block(const uint8_t (&bytes)[12]) { return shw3host::traceRecord("block", bytes, 12); }
inline std::string int32Block(uint32_t v) {
    uint8_t b[12] = {};
    std::memcpy(b, &v, 4);
    return block(b);
}
inline std::string doubleBlock(uint64_t bits) {
    uint8_t b[12] = {};
    std::memcpy(b, &bits, 8);  // a double's native image is that of its bits
    return block(b);
}

inline const std::string kDigitLine = "SOEmitSpecialChar 0x101\n";

inline std::string i4Lines(uint32_t v) {
    return "SOOpenTag 0xa0100000 0xfffffff1 null\n" + repeat(kDigitLine, 13) +
           "SOCloseTag 0xa0100000 0xfffffff1\n"
           "SOApplyFormat 0x2 0x0 0xfffffff1\n"
           "SOEmitValue 0xe 0x0 " +
           int32Block(v) + "\n";
}

// 99999999999999.0
inline constexpr uint64_t kFourteenNines = 0x42D6BCC41E8FFFC0ull;

inline std::string r8Lines(uint64_t bits) {
    const std::string bound = doubleBlock(kFourteenNines);
    return "SOOpenTag 0xa0100000 0xfffffff2 null\n"
           "SODefineNumberFormat 0x80 0x2 0x0 0xfffffff3\n"
           "SOEmitValue 0x5 0x0 " + bound + "\n"
           "SODefineNumberFormat 0x80 0x4 0x0 0xfffffff4\n"
           "SOEmitValue 0x5 0x0 " + bound + "\n"
           "SOCloseTag 0xa0100000 0xfffffff2\n"
           "SOOpenTag 0xa0100000 0xfffffff3 null\n" +
           kDigitLine + "SOEmitSpecialChar 0x103\n" + repeat(kDigitLine, 13) + "SOEmitSpecialChar 0x10b\n" +
           kDigitLine + kDigitLine +
           "SOCloseTag 0xa0100000 0xfffffff3\n"
           "SOOpenTag 0xa0100000 0xfffffff4 null\n" +
           repeat(kDigitLine, 13) + "SOEmitSpecialChar 0x103\n" + repeat(kDigitLine, 13) +
           "SOCloseTag 0xa0100000 0xfffffff4\n"
           "SOApplyFormat 0x2 0x0 0xfffffff2\n"
           "SOEmitValue 0x5 0x0 " + doubleBlock(bits) + "\n";
}

inline std::string filetimeLines(uint64_t dayBits) {
    return "SODefineNumberFormat 0x54 0x232f16 0x0 0x0\n"
           "SOOpenTag 0xa0100000 0xfffffff0 null\n"
           "SOEmitSpecialChar 0x124\n"
           "SOEmitSpecialChar 0x130\n"
           "SOEmitSpecialChar 0x122\n"
           "SOEmitSpecialChar 0x130\n"
           "SOEmitSpecialChar 0x127\n"
           "SOEmitSpecialChar 0x132\n"
           "SOCloseTag 0xa0100000 0xfffffff0\n"
           "SOApplyFormat 0x2 0x0 0xfffffff0\n"
           "SOEmitValue 0x5 0x0 " +
           doubleBlock(dayBits) + "\n";
}

// A VT_LPSTR value of single-byte text under selector.
inline std::string lpstrLines(uint32_t selector, std::string_view text) {
    return "SOSelectCharSet " + hex(selector) + "\n" + textChars(text);
}

// A document property's tagged item around its value lines.
inline std::string property(uint32_t tag, uint32_t code, const std::string& value) {
    return "SOOpenTag 0xa0010004 " + hex(tag) + " &" + hex(code) + "\n" + value + "SOCloseTag 0xa0010004 " +
           hex(tag) + "\n";
}

// A user-defined property: the property's item around its name's item and its value.
inline std::string userProperty(uint32_t tag, uint32_t code, uint32_t selector, std::string_view name,
                                const std::string& value) {
    return "SOOpenTag 0xa0010004 " + hex(tag) + " &" + hex(code) + "\n" + "SOSelectCharSet " + hex(selector) +
           "\n" + "SOOpenTag 0x201c0000 " + hex(tag) + " &" + hex(code) + "\n" + textChars(name) +
           "SOCloseTag 0x201c0000 0xffffffff\n" + value + "SOCloseTag 0xa0010004 " + hex(tag) + "\n";
}

inline std::string declare(uint32_t selector) { return "SODeclareCharSet " + hex(selector) + " 0x0 0x0\n"; }

inline std::string summaryRun(const std::string& body, uint32_t result = 0) {
    return "> SUMHandleSummaryInformation\n" + body + "< SUMHandleSummaryInformation " + hex(result) + "\n";
}
inline std::string docSummaryRun(const std::string& body, uint32_t result = 0) {
    return "> SUMHandleDocumentSummaryInformation\n" + body + "< SUMHandleDocumentSummaryInformation " +
           hex(result) + "\n";
}

}  // namespace shw3test
