// shw3_charset.h: turning the character codes the filter sends, under the
// character set selector in force, into UTF-8. A selector is resolved once
// when it changes; single-byte code pages go through a 256-entry table
// built once per code page, double-byte code pages through iconv a run of
// characters at a time. Code pages without any converter here keep their
// ASCII bytes; everything else that cannot be converted becomes U+FFFD and
// is counted, so that reports can say how much text was lost.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace shw3host {

// A code page's 256 bytes, each converted on its own (defined in
// shw3_charset.cpp).
struct CodePageTable;

// How the codes under one selector are to be read.
enum class CharsetKind {
    SingleByte,  // a byte of an 8-bit code page
    DoubleByte,  // a byte, or lead * 256 + trail, of an East Asian code page
    Utf16,       // a UTF-16 unit; surrogate pairs are joined
    AsciiOnly,   // a code page without a converter here: bytes below 0x80
                 // are ASCII (where those code pages agree), the rest U+FFFD
    Unmapped,    // a numbered set, or a selector that names no code page
};

struct CharsetInfo {
    CharsetKind kind = CharsetKind::Unmapped;
    std::string iconvName;  // for SingleByte and DoubleByte
};

// What a selector means to this host: the default 0x00030100 is Windows-1252;
// 0x10000100 | cp << 16 is code page cp; 0x80000100 + (cp - 10000) << 16 a
// Macintosh code page; 0x13A40000, 0x13A80000, 0x13B50000, 0x13B60000 the
// double-byte code pages 932, 936, 949, 950; 0x14B00000 UTF-16 units. A
// code page is tried under the names this host knows for it, then under
// iconv's other names for it.
CharsetInfo describeSelector(uint32_t selector);

// Text as it is being built from codes: UTF-8 so far, a high surrogate that
// waits for its partner, the bytes of a double-byte run not yet converted,
// and the count of characters that became U+FFFD. Single-byte and UTF-16
// text lands in utf8 at once; a double-byte run waits for finish or for a
// character that ends it, so read utf8 and unmapped after finish.
struct TextBuilder {
    std::string utf8;
    uint32_t pendingHigh = 0;
    uint32_t unmapped = 0;
    std::string pendingBytes;      // whole characters of a double-byte run
    uint32_t pendingSelector = 0;  // the run's selector
};

// Appends UTF-8 for a code point (U+FFFD for surrogates and values beyond
// U+10FFFF).
void appendUtf8(std::string& out, uint32_t codePoint);

// Converts codes as they come. Every character converts as it would on its
// own: a character that has no conversion is one U+FFFD, whatever its
// neighbours. Holds iconv descriptors of its own, so one converter per
// thread; the code-page tables it reads are shared, built once under a lock
// and never changed.
class CharsetConverter {
public:
    CharsetConverter();
    ~CharsetConverter();
    CharsetConverter(const CharsetConverter&) = delete;
    CharsetConverter& operator=(const CharsetConverter&) = delete;

    // How many selectors one converter remembers before it starts again; a
    // damaged document may send any number of them.
    static constexpr size_t kMaxRemembered = 4096;

    void append(uint32_t selector, uint32_t code, TextBuilder& text) {
        // Most characters of most texts: ASCII under the selector in force,
        // with nothing waiting. Taken here, a call less for each.
        if (code < 0x80 && current_.asciiAsIs && current_.selector == selector && text.pendingHigh == 0 &&
            text.pendingBytes.empty()) {
            text.utf8 += static_cast<char>(code);
            return;
        }
        appendAny(selector, code, text);
    }
    // The same as append for each code in turn; stretches that convert on
    // their own (ASCII, single-byte code pages, UTF-16 outside surrogates)
    // go in one loop.
    void append(uint32_t selector, std::span<const uint32_t> codes, TextBuilder& text);
    // How much text.utf8 may grow at most while count more codes are
    // appended: a code adds at most kMostBytesPerCode, and each byte of a
    // double-byte run waiting in the text at most kMostBytesPerWaitingByte
    // once it is converted (a code leaves at most two waiting).
    static constexpr size_t kMostBytesPerWaitingByte = 16;
    static constexpr size_t kMostBytesPerCode = 32 + 2 * kMostBytesPerWaitingByte;
    static size_t mostGrowth(const TextBuilder& text, size_t count) {
        return kMostBytesPerWaitingByte * text.pendingBytes.size() + kMostBytesPerCode * count;
    }
    // Text stored as bytes in a code page, as property sets store their
    // strings: 1200 is UTF-16 (little-endian) and 65001 UTF-8, each
    // character that does not decode one U+FFFD; the East Asian code pages
    // take lead and trail bytes in pairs; a code page without a converter
    // here keeps its ASCII bytes. Call finish after.
    void appendCodePage(uint32_t codePage, std::string_view bytes, TextBuilder& text);
    // Ends the text: converts a waiting double-byte run, and a high
    // surrogate still waiting becomes U+FFFD.
    void finish(TextBuilder& text);
    // The selectors resolved and remembered now (at most kMaxRemembered).
    size_t rememberedSelectors() const { return resolved_.size(); }

private:
    struct Descriptor;
    // A selector as this converter uses it, resolved once.
    struct Resolved {
        bool valid = false;
        uint32_t selector = 0;
        CharsetKind kind = CharsetKind::Unmapped;
        const CodePageTable* table = nullptr;  // SingleByte, DoubleByte, AsciiOnly
        Descriptor* descriptor = nullptr;      // DoubleByte: this converter's iconv
        bool asciiAsIs = false;                // codes below 0x80 are their own UTF-8
    };

    void appendAny(uint32_t selector, uint32_t code, TextBuilder& text);
    const uint32_t* appendStretch(const uint32_t* code, const uint32_t* end, TextBuilder& text);
    void select(uint32_t selector);
    Resolved meaningFor(uint32_t selector);
    Resolved resolveAnew(uint32_t selector);
    void appendSlowly(uint32_t code, TextBuilder& text);
    bool joinsRun(const Resolved& r, uint32_t code, const TextBuilder& text);
    void appendDoubleByte(const Resolved& r, uint32_t code, TextBuilder& text);
    void flushRun(TextBuilder& text);
    void convertRun(const Resolved& r, const std::string& run, TextBuilder& text);

    // The selector in force and the one before it: notes switch back and
    // forth between the default set and another around single characters.
    Resolved current_;
    Resolved previous_;
    std::unordered_map<uint32_t, Resolved> resolved_;
    std::unordered_map<uint32_t, const CodePageTable*> codePageTables_;  // of appendCodePage
    std::vector<std::unique_ptr<Descriptor>> descriptors_;
    std::string run_;      // the run being converted; its buffer goes back to the text
    std::string scratch_;  // iconv output of a run
};

}  // namespace shw3host
