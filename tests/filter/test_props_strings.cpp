// test_props_strings.cpp: the property-set field readers, the lead-byte
// ranges of the double-byte code pages, and the counted 8-bit and 16-bit
// string readers (pairs, UTF-8, terminators, the end of the data), through
// the loaded library.
#include <gtest/gtest.h>

#include "shw3_props_test_support.h"

namespace {

using namespace shw3test;
using Bytes = std::vector<uint8_t>;

TEST(PropsFields, WordAndDwordAreLittleEndianWithEndOfDataAsFF) {
    auto word = exported<GetWordFn>("sumgetword");
    auto dword = exported<GetDwordFn>("sumgetdword");
    struct Case {
        Bytes bytes;
        uint16_t word;
        uint32_t dword;
    };
    // A missing byte reads as 0xFF in its own place and the bytes that exist are kept: a lone 0x41
    // gives the word 0xFF41 and the dword 0xFFFFFF41. An empty stream therefore cannot be told
    // from one that holds all 0xFF.
    const Case cases[] = {
        {{0x02, 0x01, 0x00, 0x00}, 0x0102, 0x00000102},
        {{0x04, 0x03, 0x02, 0x01}, 0x0304, 0x01020304},
        {{}, 0xFFFF, 0xFFFFFFFF},
        {{0x41}, 0xFF41, 0xFFFFFF41},
        {{0x01, 0x02, 0x03}, 0x0201, 0xFF030201},
    };
    for (const Case& c : cases) {
        uint16_t w = 0;
        uint32_t d = 0;
        // Each reader gets a run of its own over the same bytes, because a read moves the stream
        // on and the second would otherwise start after the first.
        traceOver(c.bytes, [&](VwCharStream* s, Shw3Proc* p) { w = word(s, p); });
        traceOver(c.bytes, [&](VwCharStream* s, Shw3Proc* p) { d = dword(s, p); });
        EXPECT_EQ(w, c.word) << c.bytes.size();
        EXPECT_EQ(d, c.dword) << c.bytes.size();
    }
}

TEST(PropsLeadByte, RangesOfTheFourDoubleByteSelectors) {
    auto lead = exported<LeadByteFn>("SUMLeadByte");
    struct Range {
        uint32_t selector;
        std::vector<std::pair<uint16_t, uint16_t>> ranges;
    };
    // The last four selectors have no lead bytes. 0x13A40001 differs from the first by one bit in
    // the low word, so the selector has to match as a whole and not by its code-page half.
    const Range table[] = {
        {0x13A40000, {{0x81, 0x9F}, {0xE0, 0xFC}}},
        {0x13A80000, {{0xA1, 0xA9}, {0xB0, 0xF7}}},
        {0x13B50000, {{0xA1, 0xAC}, {0xB0, 0xC8}, {0xCA, 0xFD}}},
        {0x13B60000, {{0xA1, 0xC6}, {0xC9, 0xF9}}},
        {0x00030100, {}},
        {0x14B00000, {}},
        {0x14E40100, {}},
        {0x13A40001, {}},
    };
    for (const Range& r : table) {
        // Going up to 0x1FF checks that the argument is not cut down to a byte: 0x181 must give 0
        // even where 0x81 is a lead byte. The result has to be exactly 1 for a lead byte, not just
        // any nonzero value.
        for (uint32_t b = 0; b <= 0x1FF; ++b) {
            uint16_t expected = 0;
            for (auto [lo, hi] : r.ranges) {
                if (b >= lo && b <= hi) expected = 1;
            }
            ASSERT_EQ(lead(r.selector, static_cast<uint16_t>(b)), expected) << hex(r.selector) << " " << hex(b);
        }
    }
}

struct StringCase {
    const char* name;
    uint32_t selector;
    // Handed to the reader as an argument and not part of the bytes, which begin with the text
    // itself. It counts bytes for the 8-bit reader and words for the 16-bit one.
    uint32_t count;
    Bytes bytes;
    std::string expected;
};

// The count decides whether another character is started, not where it ends: a pair or UTF-8
// sequence begun inside the count is read to its end. A 0 ends the string as a first byte and also
// as the trail byte of a pair, whose lead byte is then lost. After a UTF-8 start byte a 0 is
// merely used up and the string goes on.
TEST(PropsLPSTR, DecodesByTheSelector) {
    auto lpstr = exported<LPSTRFn>("SUMOutputLPSTR");
    // UTF-8 bytes add their low bits: E2 82 AC gives 0x2000 + 0x80 + 0x2C = 0x20AC. A byte that is
    // no continuation is consumed but adds nothing, so E2 41 42 sends 0x2000 and then 0x42, and E2
    // 82 41 sends 0x2080. A two-byte start without its continuation goes out as itself, 0xC3. Past
    // the end of the data the bytes read as 0xFF, which completes a pair as 0x82FF but is no UTF-8
    // continuation.
    const StringCase cases[] = {
        {"single bytes, stop at 0", 0x00030100, 5, {0x61, 0x62, 0x63, 0x00, 0x00}, chars({0x61, 0x62, 0x63})},
        {"high bytes pass as they are", 0x00030100, 2, {0xE9, 0x81}, chars({0xE9, 0x81})},
        {"count ends the string", 0x00030100, 2, {0x61, 0x62, 0x63}, chars({0x61, 0x62})},
        {"count 0 reads nothing", 0x00030100, 0, {0x61}, ""},
        {"count 0xFFFFFFFF reads nothing", 0x00030100, 0xFFFFFFFF, {0x61}, ""},
        {"leading 0", 0x00030100, 3, {0x00, 0x61}, ""},
        {"pair, single, then 0", 0x13A40000, 5, {0x82, 0xA0, 0x41, 0x00, 0x00}, chars({0x82A0, 0x41})},
        {"lead byte then 0 sends nothing", 0x13A40000, 3, {0x41, 0x82, 0x00, 0x42}, chars({0x41})},
        {"trail byte past the count is read", 0x13A40000, 1, {0x82, 0xA0, 0x41}, chars({0x82A0})},
        {"no pairs under another selector", 0x13A80000, 2, {0x82, 0xA0}, chars({0x82, 0xA0})},
        {"cp936 pair", 0x13A80000, 2, {0xB0, 0xA1}, chars({0xB0A1})},
        {"cp949 pair", 0x13B50000, 2, {0xCA, 0xA1}, chars({0xCAA1})},
        {"Big5 pair", 0x13B60000, 3, {0xA4, 0x40, 0x41}, chars({0xA440, 0x41})},
        {"UTF-8 two bytes", 0x14B00000, 2, {0xC3, 0xA9}, chars({0xE9})},
        {"UTF-8 three bytes", 0x14B00000, 3, {0xE2, 0x82, 0xAC}, chars({0x20AC})},
        {"UTF-8 two-byte start, no continuation", 0x14B00000, 2, {0xC3, 0x41}, chars({0xC3})},
        {"UTF-8 three-byte start, no continuation", 0x14B00000, 3, {0xE2, 0x41, 0x42}, chars({0x2000, 0x42})},
        {"UTF-8 third byte no continuation", 0x14B00000, 3, {0xE2, 0x82, 0x41}, chars({0x2080})},
        {"UTF-8 four bytes go out one by one", 0x14B00000, 4, {0xF0, 0x9F, 0x98, 0x80},
         chars({0xF0, 0x9F, 0x98, 0x80})},
        {"UTF-8 continuation bytes past the count are read", 0x14B00000, 1, {0xE2, 0x82, 0xAC, 0x41},
         chars({0x20AC})},
        {"UTF-8 lone continuation byte", 0x14B00000, 2, {0x80, 0x41}, chars({0x80, 0x41})},
        {"UTF-8 continuation 0 is dropped, the string goes on", 0x14B00000, 4, {0xC3, 0x00, 0x41, 0x00},
         chars({0xC3, 0x41})},
        {"end of the data ends the string", 0x00030100, 100, {0x61, 0x62}, chars({0x61, 0x62})},
        {"end of the data after a lead byte", 0x13A40000, 5, {0x82}, chars({0x82FF})},
        {"end of the data inside UTF-8", 0x14B00000, 5, {0x41, 0xE2}, chars({0x41, 0x2000})},
    };
    for (const StringCase& c : cases) {
        std::string trace = traceOver(c.bytes, [&](VwCharStream* s, Shw3Proc* p) { lpstr(s, c.count, c.selector, p); });
        EXPECT_EQ(trace, c.expected) << c.name;
    }
}

TEST(PropsLPWSTR, SendsWordsUntilZeroCountOrEndOfData) {
    auto lpwstr = exported<LPWSTRFn>("SUMOutputLPWSTR");
    // The selector column is 0 throughout, since the 16-bit reader takes no selector. Words have
    // their low byte first, so 3D D8 is 0xD83D, and a missing second byte gives 0xFF43. Here a
    // count of 0xFFFFFFFF is an ordinary limit that the end of the data cuts short, while the
    // 8-bit reader reads nothing for it.
    const StringCase cases[] = {
        {"surrogates pass unchanged, stop at 0", 0, 4, {0x41, 0x00, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0x00},
         chars({0x41, 0xD83D, 0xDE00})},
        {"count ends the string", 0, 2, {0x41, 0x00, 0x42, 0x00, 0x43, 0x00}, chars({0x41, 0x42})},
        {"count 0 reads nothing", 0, 0, {0x41, 0x00}, ""},
        {"end of the data ends a count of 0xFFFFFFFF", 0, 0xFFFFFFFF, {0x41, 0x00, 0x42, 0x00}, chars({0x41, 0x42})},
        {"a word whose second byte is missing", 0, 5, {0x41, 0x00, 0x43}, chars({0x41, 0xFF43})},
        {"high byte only", 0, 1, {0x00, 0x30}, chars({0x3000})},
    };
    for (const StringCase& c : cases) {
        std::string trace = traceOver(c.bytes, [&](VwCharStream* s, Shw3Proc* p) { lpwstr(s, c.count, p); });
        EXPECT_EQ(trace, c.expected) << c.name;
    }
}

TEST(PropsStrings, LongStringOverManyBuffersAndEndOfData) {
    // Text across several stream buffers, the count far beyond the data: every
    // byte goes out once, then the end of the data ends the string.
    auto lpstr = exported<LPSTRFn>("SUMOutputLPSTR");
    Bytes text(5000);
    std::string expected;
    for (size_t i = 0; i < text.size(); ++i) {
        // The values run from 0x20 to 0x79, so no 0 can end the text early and each byte stands
        // for one character. The cycle of 90 does not divide a power of two, so a buffer repeated
        // or skipped would show up in the trace.
        text[i] = static_cast<uint8_t>(0x20 + i % 90);
        expected += "SOEmitChar " + hex(text[i]) + "\n";
    }
    // 0xFFFFFFFE is the highest count that still reads, which leaves the end of the data as the
    // one thing that can stop the string.
    EXPECT_EQ(traceOver(text, [&](VwCharStream* s, Shw3Proc* p) { lpstr(s, 0xFFFFFFFE, 0x00030100, p); }), expected);
}

}  // namespace
