// test_props_damage.cpp: property sets damaged in every byte (cut at every
// length, every field set to 0xFFFFFFFF or to offsets that point anywhere,
// every byte changed) go through both exported stream readers without a
// crash, a leak (under the asan preset) or a runaway loop, and every tagged
// item they open is closed again in order.
#include <gtest/gtest.h>

#include "shw3_collect_drivers.h"
#include "shw3_props_test_support.h"
#include "shw3_sink.h"

namespace {

using namespace shw3test;
using namespace shw3builders;

// Counts the calls and checks that tags nest and close with their values.
class CheckingSink : public shw3host::OutputSink {
public:
    // Compared with a bound in readDamaged, which is how a runaway loop that does end is noticed.
    uint64_t calls = 0;
    std::string fault;
    // A stack of tag and value pairs, the innermost last. It has to be empty when a reader
    // returns.
    std::vector<std::pair<uint32_t, uint32_t>> open;

    void emitChar(uint32_t) override { ++calls; }
    void emitSpecialChar(uint32_t) override { ++calls; }
    void applyFormat(uint32_t, uint32_t, uint32_t) override { ++calls; }
    void emitValue(uint32_t, uint32_t, const uint8_t*) override { ++calls; }
    void selectCharSet(uint32_t) override { ++calls; }
    void emitFixedText(uint32_t) override { ++calls; }
    void defineNumberFormat(uint32_t, uint32_t, uint32_t, uint32_t) override { ++calls; }
    void declareCharSet(uint32_t, uint32_t, uint32_t) override { ++calls; }
    void openTag(uint32_t tag, uint32_t value, const void* extra) override {
        ++calls;
        // Only the number format tag may come without extra data; any other tag with a null
        // pointer is a fault.
        if (tag != SO_TAG_NUMBER_FORMAT && extra == nullptr) note("property tag without its code");
        open.emplace_back(tag, value);
    }
    void closeTag(uint32_t tag, uint32_t value) override {
        ++calls;
        // A mismatched close leaves the stack as it is. The fault is already noted, and
        // readDamaged reports it ahead of the tags left open.
        if (open.empty() || open.back().first != tag) return note("close without its open");
        // A user name tag closes with 0xFFFFFFFF whatever value opened it; other tags must repeat
        // their opening value.
        uint32_t expected = tag == SO_TAG_USER_NAME ? 0xFFFFFFFFu : open.back().second;
        if (value != expected) note("close with another value");
        open.pop_back();
    }
    void unexpected(int) override { note("unexpected routine"); }
    // Property output contains no breaks, so a call here is a fault. The 0 only satisfies the
    // return type.
    int32_t emitBreak(uint32_t, uint32_t) override {
        note("break");
        return 0;
    }

private:
    void note(const char* what) {
        // Keeps the first fault, because later ones may be mere consequences of it.
        if (fault.empty()) fault = what;
    }
};

// Runs both stream readers over bytes; a description of what went wrong, or "".
std::string readDamaged(const Bytes& bytes) {
    static const char* const kReaders[] = {"SUMHandleSummaryInformation", "SUMHandleDocumentSummaryInformation"};
    for (const char* name : kReaders) {
        // A new sink for each reader, so that calls, faults and open tags of the first do not
        // count against the second.
        CheckingSink sink;
        int32_t result = shw3host::readPropertyStream(filter(), name, bytes, sink);
        // Output grows no faster than the stream: each property takes at least
        // 12 of its bytes (its list entry and type field) for a few dozen
        // calls at most, strings one call a byte, and the value that uses up
        // the stream's worth may still run to its end.
        const uint64_t bound = 40 * (bytes.size() + 64);
        // Damage may make a reader return 0 or 1; any other value is a failure. The checks run
        // from here in order, and the first that fails gives the message.
        if (result != 0 && result != 1) return std::string(name) + ": result " + hex(static_cast<uint32_t>(result));
        if (!sink.fault.empty()) return std::string(name) + ": " + sink.fault;
        if (!sink.open.empty()) return std::string(name) + ": tag left open";
        // For a stream of 100 bytes the bound is 40 * 164 = 6560 calls, and an empty stream still
        // has 2560.
        if (sink.calls > bound) return std::string(name) + ": " + std::to_string(sink.calls) + " calls";
    }
    return "";
}

// The first section gives the damage tests many value types to hit, among them strings, numbers, a
// boolean, file times and a blob. The other two add code page handling.
PropertySet richSummary() {
    const std::vector<uint8_t> blob = {1, 0, 0, 0, 9};
    PropertySet set;
    set.sections.push_back(Section{.format = kSummaryFormat,
                                   .properties = {{PID_CODEPAGE, codePage(1252)},
                                                  {PIDSI_TITLE, lpstr("Title")},
                                                  {PIDSI_SUBJECT, lpwstr(u"Sub")},
                                                  {PIDSI_AUTHOR, i4(-7)},
                                                  {PIDSI_KEYWORDS, r8(2.5)},
                                                  {PIDSI_COMMENTS, boolean(1)},
                                                  {PIDSI_LASTAUTHOR, filetime(0x256D4000, 0x01BF53EB)},
                                                  {PIDSI_REVNUMBER, rawValue(VT_BLOB, blob)},
                                                  {PIDSI_CREATE_DTM, filetime(1, 2)}}});
    // The same string bytes stand before and after the code page entry, so one section covers text
    // read both without and with its own code page.
    set.sections.push_back(Section{.format = kSummaryFormat,
                                   .properties = {{PIDSI_TITLE, lpstr("\xE2\x82\xAC\xC3\xA9")},
                                                  {PID_CODEPAGE, codePage(65001)},
                                                  {PIDSI_AUTHOR, lpstr("\xE2\x82\xAC\xC3\xA9")}}});
    // A double-byte code page, where a cut or changed byte can separate the two halves of a
    // character.
    set.sections.push_back(Section{.format = kSummaryFormat,
                                   .properties = {{PID_CODEPAGE, codePage(932)},
                                                  {PIDSI_TITLE, lpstr("\x82\xA0\x41")}}});
    return set;
}

// Adds user-defined properties, whose names are stored apart from their values, so damage can also
// hit the link between the two.
PropertySet richDocSummary() {
    return documentSummaryInformation({.codePage = 950,
                                       .category = "Cat",
                                       .manager = "\xA4\x40",
                                       .company = "Co",
                                       .user = {{"Text", lpstr("v")},
                                                {"Wide", lpwstr(u"w")},
                                                {"Number", i4(3)},
                                                {"Flag", boolean(0)},
                                                {"Real", r8(1.0)},
                                                {"When", filetime(0, 1)},
                                                {"Other", i2(1)}}});
}

class PropsDamage : public ::testing::TestWithParam<const char*> {
protected:
    // The conversion to std::string makes this compare the text and not the pointers. Any
    // parameter other than "summary" selects the document summary set.
    Bytes base() const { return std::string(GetParam()) == "summary" ? build(richSummary()) : build(richDocSummary()); }
};

// The baseline for the tests below: their failures can be put down to the damage only while the
// intact stream passes. Both readers see both kinds of stream, so each also gets one made for the
// other.
TEST_P(PropsDamage, IntactStreamReadsCleanly) {
    Bytes bytes = base();
    EXPECT_EQ(readDamaged(bytes), "");
}

TEST_P(PropsDamage, CutAtEveryLength) {
    const Bytes bytes = base();
    // Runs from the empty stream up to and including the full length. Each cut is copied into its
    // own vector, so the rest of the intact stream does not follow its end.
    for (size_t n = 0; n <= bytes.size(); ++n) {
        Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        ASSERT_EQ(readDamaged(cut), "") << "cut at " << n;
    }
}

TEST_P(PropsDamage, EveryFieldSetToCountsAndOffsets) {
    const Bytes bytes = base();
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    // size - 1, size and size + 1 lie around the end of the stream. The values near 2^32 wrap when
    // a little is added: 0xFFFFFFF8 + 8 and 0xFFFFFFFC + 4 are both 0 in 32 bits, which would slip
    // past a bounds check done on the sum.
    const uint32_t values[] = {0xFFFFFFFF, 0,          1,          4,          size / 2,   size - 1,   size,
                               size + 1,   0x10000,    0x7FFFFFFF, 0x80000000, 0xFFFFFFF8, 0xFFFFFFFC, 0xFFFFFF00};
    // Steps of two also hit fields that are aligned to 2 bytes but not 4. Writing the limit as at
    // + 4 avoids subtracting from an unsigned size.
    for (size_t at = 0; at + 4 <= bytes.size(); at += 2) {
        for (uint32_t v : values) {
            // A new copy each time, so one damaged field is tested alone and the reported position
            // is enough to repeat the failure.
            Bytes damaged = bytes;
            // Stores the low byte first: 0x10000 becomes 00 00 01 00.
            for (int i = 0; i < 4; ++i) damaged[at + i] = static_cast<uint8_t>(v >> (8 * i));
            ASSERT_EQ(readDamaged(damaged), "") << "u32 " << hex(v) << " at " << at;
        }
    }
}

TEST_P(PropsDamage, EveryByteChanged) {
    const Bytes bytes = base();
    for (size_t at = 0; at < bytes.size(); ++at) {
        const uint8_t b = bytes[at];
        // b ^ 1 flips the lowest bit and b + 1 steps up, wrapping from 0xFF to 0x00 through the
        // cast. For 5 they give 4 and 6, but for an even byte such as 4 both give 5. A value may
        // also equal the byte already there, which just repeats the intact stream.
        for (uint8_t v : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x80}, static_cast<uint8_t>(b ^ 1),
                          static_cast<uint8_t>(b + 1)}) {
            Bytes damaged = bytes;
            damaged[at] = v;
            // ASSERT ends the test at the first failure, as one defect could otherwise repeat for
            // thousands of positions.
            ASSERT_EQ(readDamaged(damaged), "") << "byte " << hex(v) << " at " << at;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, PropsDamage, ::testing::Values("summary", "docsummary"));

}  // namespace
