// test_charset.cpp: what the host makes of the character codes the
// filter sends under each kind of selector: the default set, code pages
// (also those known to iconv only by other names, and those it lacks),
// Macintosh code pages, the ISO-8859 code pages, the double-byte sets and
// their runs, UTF-16 units with their pairs, and the sets it has no table
// for; UTF-8 at the boundaries of its lengths; the selectors a converter
// remembers; text stored as bytes in a code page (UTF-16, UTF-8,
// double-byte, single-byte); converters used on many threads at once; and
// converters that cannot be opened for a while; codes handed over in
// stretches, as the collector hands over runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shw3.h"
#include "shw3_charset.h"
#include "shw3_errors.h"

namespace {

using namespace shw3host;

const std::string kFffd = "\xEF\xBF\xBD";

struct Case {
    const char* what;
    uint32_t selector;
    std::vector<uint32_t> codes;
    std::string utf8;
    uint32_t unmapped;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class Conversion : public testing::TestWithParam<Case> {};

TEST_P(Conversion, GivesUtf8AndCountsWhatHasNoTable) {
    const Case& c = GetParam();
    CharsetConverter converter;
    TextBuilder text;
    for (uint32_t code : c.codes) converter.append(c.selector, code, text);
    converter.finish(text);
    EXPECT_EQ(text.utf8, c.utf8) << c.what;
    EXPECT_EQ(text.unmapped, c.unmapped) << c.what;
}

// The same codes in two stretches, split at every place, as the collector
// hands over runs that end anywhere.
TEST_P(Conversion, GivesTheSameInStretches) {
    const Case& c = GetParam();
    const std::span<const uint32_t> codes(c.codes);
    for (size_t split = 0; split <= codes.size(); ++split) {
        CharsetConverter converter;
        TextBuilder text;
        converter.append(c.selector, codes.first(split), text);
        converter.append(c.selector, codes.subspan(split), text);
        converter.finish(text);
        EXPECT_EQ(text.utf8, c.utf8) << c.what << ", split at " << split;
        EXPECT_EQ(text.unmapped, c.unmapped) << c.what << ", split at " << split;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Selectors, Conversion,
    testing::Values(
        Case{"default set is Windows-1252", SO_CHARSET_DEFAULT, {0x48, 0x69, 0xE9, 0x80}, "Hi\xC3\xA9\xE2\x82\xAC", 0},
        Case{"a byte Windows-1252 leaves undefined", SO_CHARSET_DEFAULT, {0x81}, kFffd, 1},
        Case{"code page 1251 from its selector", 0x14E30100, {0xC0}, "\xD0\x90", 0},
        Case{"code page 20866: bit 12 already set", 0x51820100, {0xE1}, "\xD0\x90", 0},
        Case{"Macintosh Roman", 0x80000100, {0x8E}, "\xC3\xA9", 0},
        Case{"Shift_JIS pair and single byte", SO_CHARSET_SHIFT_JIS, {0x82A0, 0x41}, "\xE3\x81\x82" "A", 0},
        Case{"code page 936 pair", SO_CHARSET_CP936, {0xC4E3}, "\xE4\xBD\xA0", 0},
        Case{"code page 949 pair", SO_CHARSET_CP949, {0xB0A1}, "\xEA\xB0\x80", 0},
        Case{"Big5 pair", SO_CHARSET_BIG5, {0xA440}, "\xE4\xB8\x80", 0},
        Case{"a lead byte alone", SO_CHARSET_SHIFT_JIS, {0x82}, kFffd, 1},
        Case{"UTF-16 units, a pair joined", SO_CHARSET_UNICODE, {0x41, 0xD83D, 0xDE00}, "A\xF0\x9F\x98\x80", 0},
        Case{"UTF-16 high surrogate alone at the end", SO_CHARSET_UNICODE, {0xD83D}, kFffd, 1},
        Case{"UTF-16 low surrogate alone", SO_CHARSET_UNICODE, {0xDE00, 0x42}, kFffd + "B", 1},
        Case{"numbered sets 1 and 19", SO_CHARSET_NUMBERED_BASE + 1, {0x41, 0x42}, kFffd + kFffd, 2},
        Case{"numbered set 19", SO_CHARSET_NUMBERED_BASE + 19, {0x41}, kFffd, 1},
        Case{"an unknown selector", 0x00050000, {0x41}, kFffd, 1},
        Case{"a code too wide for a single-byte set", SO_CHARSET_DEFAULT, {0x141}, kFffd, 1}));

// Code pages that iconv knows only under other names, or not at all: the
// first convert, the others keep their ASCII bytes and lose only the rest.
INSTANTIATE_TEST_SUITE_P(
    CodePagesWithoutTheirOwnName, Conversion,
    testing::Values(
        Case{"Macintosh Hebrew keeps ASCII", 0x80050100, {'P', 'l', 'a', 'n', '@'}, "Plan@", 0},
        Case{"Macintosh Hebrew loses only the upper half", 0x80050100, {'H', 0xE0, 'i'}, "H" + kFffd + "i", 1},
        Case{"Macintosh Japanese keeps ASCII, not its pairs", 0x80010100, {0x41, 0x82A0}, "A" + kFffd, 1},
        Case{"code page 12345, known nowhere", 0x30390100, {'P', 'l', 'a', 'n', '@', 0xE9}, "Plan@" + kFffd, 1},
        Case{"EBCDIC 37 as IBM037", 0x10250100, {0xC1, 0xC2}, "AB", 0},
        Case{"EBCDIC 20273 as IBM273", 0x5F310100, {0xC1, 0x4A}, "A\xC3\x84", 0},
        Case{"code page 28604 as ISO-8859-14", 0x7FBC0100, {0xA1}, "\xE1\xB8\x82", 0},
        Case{"code page 32769 as Windows-1252", 0x90010100, {0x80}, "\xE2\x82\xAC", 0},
        Case{"code page 65000 as UTF-7", 0xFDE80100, {'A'}, "A", 0}));

// Double-byte runs: each code still converts as it would alone.
INSTANTIATE_TEST_SUITE_P(
    DoubleByteRuns, Conversion,
    testing::Values(
        Case{"a lead byte alone inside a run", SO_CHARSET_SHIFT_JIS, {0x82A0, 0x82, 0x82A2}, "\xE3\x81\x82" + kFffd + "\xE3\x81\x84", 1},
        Case{"a lead byte alone is not joined to the next code", SO_CHARSET_SHIFT_JIS, {0x82, 0xB1}, kFffd + "\xEF\xBD\xB1", 1},
        Case{"a pair without a character inside a run", SO_CHARSET_SHIFT_JIS, {0x82A0, 0x82FF, 0x41}, "\xE3\x81\x82" + kFffd + "A", 1},
        Case{"two single bytes sent as one code", SO_CHARSET_SHIFT_JIS, {0x8140, 0x4142}, "\xE3\x80\x80" "AB", 0},
        Case{"a code ending in a lead byte", SO_CHARSET_SHIFT_JIS, {0x4182, 0xB1}, kFffd + "\xEF\xBD\xB1", 1},
        Case{"a code wider than 16 bits", SO_CHARSET_BIG5, {0xA440, 0x1A440, 0xA440}, "\xE4\xB8\x80" + kFffd + "\xE4\xB8\x80", 1}));

// The ISO-8859 code pages 28591 to 28599, each by a byte whose character
// differs from the one its neighbouring tables give.
INSTANTIATE_TEST_SUITE_P(
    IsoCodePages, Conversion,
    testing::Values(Case{"28591 is ISO-8859-1", 0x7FAF0100, {0xA1}, "\xC2\xA1", 0},
                    Case{"28592 is ISO-8859-2", 0x7FB00100, {0xA3}, "\xC5\x81", 0},
                    Case{"28593 is ISO-8859-3", 0x7FB10100, {0xA1}, "\xC4\xA6", 0},
                    Case{"28594 is ISO-8859-4", 0x7FB20100, {0xA2}, "\xC4\xB8", 0},
                    Case{"28595 is ISO-8859-5", 0x7FB30100, {0xA1}, "\xD0\x81", 0},
                    Case{"28596 is ISO-8859-6", 0x7FB40100, {0xAC}, "\xD8\x8C", 0},
                    Case{"28597 is ISO-8859-7", 0x7FB50100, {0xA1}, "\xE2\x80\x98", 0},
                    Case{"28598 is ISO-8859-8", 0x7FB60100, {0xAA}, "\xC3\x97", 0},
                    Case{"28599 is ISO-8859-9", 0x7FB70100, {0xD0}, "\xC4\x9E", 0}));

// A code point's UTF-8 at each boundary of the encoding's lengths;
// surrogates and what lies past U+10FFFF have no UTF-8 of their own.
TEST(Utf8, EveryLengthAtItsBoundaries) {
    const struct {
        uint32_t codePoint;
        std::string utf8;
    } cases[] = {
        {0x00, std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xD7FF, "\xED\x9F\xBF"},
        {0xD800, kFffd},
        {0xDBFF, kFffd},
        {0xDC00, kFffd},
        {0xDFFF, kFffd},
        {0xE000, "\xEE\x80\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0x110000, kFffd},
        {0xFFFFFFFF, kFffd},
    };
    for (const auto& c : cases) {
        std::string out = "x";
        appendUtf8(out, c.codePoint);
        EXPECT_EQ(out, "x" + c.utf8) << std::hex << c.codePoint;
    }
}

// A character of the default set between two of a double-byte run stays in
// the run only where the run's code page gives the same character: ASCII
// does, but Windows-1252's upper half is not Shift_JIS's half-width
// katakana.
TEST(Conversion, ASingleByteJoinsARunOnlyAsTheSameCharacter) {
    const struct {
        uint32_t code;
        std::string between;
    } cases[] = {
        {'A', "A"},
        {0xA1, "\xC2\xA1"},
        {0xB1, "\xC2\xB1"},
        {0xC0, "\xC3\x80"},
        {0xDF, "\xC3\x9F"},
    };
    for (const auto& c : cases) {
        CharsetConverter converter;
        TextBuilder text;
        converter.append(SO_CHARSET_SHIFT_JIS, 0x82A0, text);
        converter.append(SO_CHARSET_DEFAULT, c.code, text);
        converter.append(SO_CHARSET_SHIFT_JIS, 0x82A2, text);
        converter.finish(text);
        EXPECT_EQ(text.utf8, "\xE3\x81\x82" + c.between + "\xE3\x81\x84") << std::hex << c.code;
        EXPECT_EQ(text.unmapped, 0u) << std::hex << c.code;
    }
}

// A damaged document may send any number of selectors: the converter
// remembers only so many, and still converts each one after it forgot.
TEST(Conversion, RemembersABoundedNumberOfSelectors) {
    CharsetConverter converter;
    TextBuilder text;
    constexpr uint32_t kSelectors = 3 * CharsetConverter::kMaxRemembered;
    size_t most = 0;
    for (uint32_t i = 0; i < kSelectors; ++i) {
        converter.append(0x00050000 + i, 'A', text);  // selectors that name no set
        converter.append(SO_CHARSET_DEFAULT, 'b', text);
        most = std::max(most, converter.rememberedSelectors());
    }
    converter.finish(text);
    EXPECT_LE(most, CharsetConverter::kMaxRemembered);
    EXPECT_EQ(text.unmapped, kSelectors);
    EXPECT_EQ(text.utf8.size(), kSelectors * (kFffd.size() + 1));
    EXPECT_EQ(text.utf8.substr(text.utf8.size() - 4), kFffd + "b");
}

TEST(Conversion, SelectorChangeEndsAWaitingSurrogate) {
    CharsetConverter converter;
    TextBuilder text;
    converter.append(SO_CHARSET_UNICODE, 0xD83D, text);
    converter.append(SO_CHARSET_DEFAULT, 0x41, text);
    EXPECT_EQ(text.utf8, "\xEF\xBF\xBD" "A");
    EXPECT_EQ(text.unmapped, 1u);
}

// Runs end where another selector's character comes, in the order sent,
// and wait in their own text while another text is built.
TEST(Conversion, RunsKeepTheOrderOfSelectorsAndTexts) {
    CharsetConverter converter;
    TextBuilder notes;
    TextBuilder name;
    converter.append(SO_CHARSET_SHIFT_JIS, 0x82A0, notes);
    converter.append(SO_CHARSET_DEFAULT, 'x', name);
    converter.append(SO_CHARSET_SHIFT_JIS, 0x82A2, notes);
    converter.append(SO_CHARSET_UNICODE, 0x41, notes);
    converter.append(SO_CHARSET_BIG5, 0xA440, notes);
    converter.append(SO_CHARSET_SHIFT_JIS, 0x82A4, notes);
    converter.append(SO_CHARSET_UNICODE, 0xD83D, notes);
    converter.append(SO_CHARSET_CP949, 0xB0A1, notes);
    converter.finish(notes);
    converter.finish(name);
    EXPECT_EQ(notes.utf8, "\xE3\x81\x82\xE3\x81\x84" "A\xE4\xB8\x80\xE3\x81\x86" + kFffd + "\xEA\xB0\x80");
    EXPECT_EQ(notes.unmapped, 1u);
    EXPECT_EQ(name.utf8, "x");
    // The collector adds tabs and line ends itself after finish.
    notes.utf8 += '\t';
    converter.append(SO_CHARSET_SHIFT_JIS, 0x82A0, notes);
    converter.finish(notes);
    EXPECT_EQ(notes.utf8.substr(notes.utf8.size() - 4), "\t\xE3\x81\x82");
}

// Each code converted on its own straight through iconv, as the host has
// always converted them one at a time.
std::pair<std::string, uint32_t> oneByOne(const char* iconvName, const std::vector<uint32_t>& codes) {
    iconv_t cd = iconv_open("UTF-8", iconvName);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << iconvName;
    std::string utf8;
    uint32_t unmapped = 0;
    for (uint32_t code : codes) {
        std::array<char, 2> bytes{static_cast<char>(code >> 8), static_cast<char>(code)};
        char* in = code > 0xFF ? bytes.data() : bytes.data() + 1;
        size_t inLeft = code > 0xFF ? 2 : 1;
        std::array<char, 16> out{};
        char* outPtr = out.data();
        size_t outLeft = out.size();
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || outPtr == out.data()) {
            utf8 += kFffd;
            ++unmapped;
        } else {
            utf8.append(out.data(), outPtr);
        }
    }
    iconv_close(cd);
    return {utf8, unmapped};
}

struct DoubleByteSet {
    const char* iconvName;
    uint32_t selector;
};

void PrintTo(const DoubleByteSet& s, std::ostream* os) { *os << s.iconvName; }

class EveryCode : public testing::TestWithParam<DoubleByteSet> {};

// Every 16-bit code in one run, in order and shuffled so that lead bytes
// alone, pairs without a character and good pairs meet in every way: the
// run gives exactly what the codes give one by one.
TEST_P(EveryCode, ConvertsInARunAsOneByOne) {
    const DoubleByteSet& set = GetParam();
    std::vector<uint32_t> inOrder(0x10000);
    std::vector<uint32_t> shuffled(0x10000);
    for (uint32_t i = 0; i < 0x10000; ++i) {
        inOrder[i] = i;
        shuffled[i] = (i * 40503u) & 0xFFFFu;  // an odd factor: every code once
    }
    for (const auto* codes : {&inOrder, &shuffled}) {
        CharsetConverter converter;
        TextBuilder text;
        for (uint32_t code : *codes) converter.append(set.selector, code, text);
        converter.finish(text);
        const auto [utf8, unmapped] = oneByOne(set.iconvName, *codes);
        EXPECT_EQ(text.unmapped, unmapped) << set.iconvName << (codes == &inOrder ? " in order" : " shuffled");
        EXPECT_TRUE(text.utf8 == utf8) << set.iconvName << (codes == &inOrder ? " in order" : " shuffled");
    }
}

INSTANTIATE_TEST_SUITE_P(DoubleByteSets, EveryCode,
                         testing::Values(DoubleByteSet{"CP932", SO_CHARSET_SHIFT_JIS},
                                         DoubleByteSet{"CP936", SO_CHARSET_CP936},
                                         DoubleByteSet{"CP949", SO_CHARSET_CP949},
                                         DoubleByteSet{"CP950", SO_CHARSET_BIG5}));

// A single-byte code page's table holds what each byte gives through iconv.
TEST(EveryByte, OfSingleByteCodePagesConvertsAsOneByOne) {
    for (const auto& [name, selector] : std::vector<std::pair<const char*, uint32_t>>{
             {"CP1252", SO_CHARSET_DEFAULT}, {"CP1251", 0x14E30100}, {"KOI8-R", 0x51820100}, {"MACINTOSH", 0x80000100}}) {
        std::vector<uint32_t> codes(256);
        for (uint32_t b = 0; b < 256; ++b) codes[b] = b;
        CharsetConverter converter;
        TextBuilder text;
        for (uint32_t code : codes) converter.append(selector, code, text);
        converter.finish(text);
        const auto [utf8, unmapped] = oneByOne(name, codes);
        EXPECT_EQ(text.utf8, utf8) << name;
        EXPECT_EQ(text.unmapped, unmapped) << name;
    }
}

// Codes of every kind under selectors that change every few codes, in
// stretches of every length up to where the selector changes: the text is
// the one the codes give one by one, whatever is waiting where a stretch
// ends (a double-byte run, a high surrogate, nothing).
TEST(Stretches, GiveWhatTheCodesGiveOneByOne) {
    const uint32_t selectors[] = {SO_CHARSET_DEFAULT, 0x14E30100, SO_CHARSET_SHIFT_JIS, SO_CHARSET_BIG5,
                                  SO_CHARSET_UNICODE, SO_CHARSET_NUMBERED_BASE + 2, 0x80050100};
    uint32_t state = 7;
    auto next = [&](uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    };
    auto code = [&]() -> uint32_t {
        switch (next(8)) {
            case 0: return 0x20 + next(0x60);
            case 1: return 0x80 + next(0x80);
            case 2: return 0x8140 + next(0x7000);
            case 3: return 0xD800 + next(0x800);
            case 4: return next(0x10000);
            case 5: return 0x82 + next(2);
            case 6: return 0x10000 + next(0x100);
            default: return 'a' + next(26);
        }
    };
    for (int round = 0; round < 200; ++round) {
        std::vector<std::pair<uint32_t, std::vector<uint32_t>>> groups;
        for (int g = 0; g < 12; ++g) {
            groups.emplace_back(selectors[next(std::size(selectors))], std::vector<uint32_t>{});
            for (uint32_t n = next(24); n > 0; --n) groups.back().second.push_back(code());
        }
        CharsetConverter one;
        TextBuilder byCode;
        for (const auto& [selector, codes] : groups) {
            for (uint32_t c : codes) one.append(selector, c, byCode);
        }
        one.finish(byCode);
        CharsetConverter many;
        TextBuilder byStretch;
        for (const auto& [selector, codes] : groups) {
            std::span<const uint32_t> rest(codes);
            while (!rest.empty()) {
                const size_t n = std::min<size_t>(rest.size(), 1 + next(8));
                many.append(selector, rest.first(n), byStretch);
                rest = rest.subspan(n);
            }
        }
        many.finish(byStretch);
        ASSERT_EQ(byStretch.utf8, byCode.utf8) << "round " << round;
        ASSERT_EQ(byStretch.unmapped, byCode.unmapped) << "round " << round;
    }
}

// Converters on many threads at once, each its own, as the batch runs them:
// the code-page tables they share are built while the others read.
TEST(Threads, EachWithItsConverterGiveTheSameText) {
    const std::vector<std::pair<uint32_t, uint32_t>> steps = {
        {SO_CHARSET_DEFAULT, 'N'}, {SO_CHARSET_DEFAULT, 0xE9},   {0x14E30100, 0xC0},      {SO_CHARSET_SHIFT_JIS, 0x82A0},
        {SO_CHARSET_SHIFT_JIS, 0x41}, {SO_CHARSET_CP936, 0xC4E3}, {SO_CHARSET_CP949, 0xB0A1}, {SO_CHARSET_BIG5, 0xA440},
        {0x80050100, 'P'},        {0x80050100, 0xE0},          {0x10250100, 0xC1},      {SO_CHARSET_UNICODE, 0xD83D},
        {SO_CHARSET_UNICODE, 0xDE00}, {0x51820100, 0xE1},       {0x80000100, 0x8E},      {SO_CHARSET_NUMBERED_BASE + 2, 1}};
    const std::string expected = "N\xC3\xA9\xD0\x90\xE3\x81\x82" "A\xE4\xBD\xA0\xEA\xB0\x80\xE4\xB8\x80P" + kFffd +
                                 "A\xF0\x9F\x98\x80\xD0\x90\xC3\xA9" + kFffd;
    constexpr int kThreads = 8;
    constexpr int kRounds = 50;
    std::vector<int> rightRounds(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < kRounds; ++round) {
                    CharsetConverter converter;
                    TextBuilder text;
                    for (auto [selector, code] : steps) converter.append(selector, code, text);
                    converter.finish(text);
                    rightRounds[t] += text.utf8 == expected && text.unmapped == 2;
                }
            });
        }
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(rightRounds[t], kRounds) << "thread " << t;
}

TEST(Selectors, DescribeTheirCodePages) {
    EXPECT_EQ(describeSelector(SO_CHARSET_DEFAULT).iconvName, "CP1252");
    EXPECT_EQ(describeSelector(0x14E40100).iconvName, "CP1252");
    EXPECT_EQ(describeSelector(SO_CHARSET_SHIFT_JIS).kind, CharsetKind::DoubleByte);
    EXPECT_EQ(describeSelector(SO_CHARSET_SHIFT_JIS).iconvName, "CP932");
    EXPECT_EQ(describeSelector(SO_CHARSET_BIG5).iconvName, "CP950");
    EXPECT_EQ(describeSelector(0x80000100).iconvName, "MACINTOSH");
    EXPECT_EQ(describeSelector(0x10250100).iconvName, "IBM037") << "iconv's other name";
    EXPECT_EQ(describeSelector(0x80050100).kind, CharsetKind::AsciiOnly) << "no converter for Macintosh Hebrew";
    EXPECT_EQ(describeSelector(SO_CHARSET_UNICODE).kind, CharsetKind::Utf16);
    EXPECT_EQ(describeSelector(SO_CHARSET_NUMBERED_BASE + 5).kind, CharsetKind::Unmapped);
    EXPECT_EQ(describeSelector(SO_CHARSET_NUMBERED_BASE).kind, CharsetKind::Unmapped) << "set 0 is no set";
}

}  // namespace

namespace {

// Text stored as bytes in a code page, as property sets store it: each
// character that does not decode is one U+FFFD, counted, and the rest kept.
TEST(CodePageBytes, GiveUtf8AndCountWhatDoesNotDecode) {
    struct BytesCase {
        const char* what;
        uint32_t codePage;
        std::string bytes;
        std::string utf8;
        uint32_t unmapped;
    };
    const BytesCase cases[] = {
        {"UTF-16", 1200, std::string("A\0\xE9\0", 4), "A\xC3\xA9", 0},
        {"UTF-16 pair", 1200, std::string("\x3D\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80", 0},
        {"UTF-16 high surrogate alone", 1200, std::string("\x3D\xD8" "B\0", 4), kFffd + "B", 1},
        {"UTF-16 odd byte at the end", 1200, std::string("A\0B", 3), "A" + kFffd, 1},
        {"UTF-8", 65001, "\xE2\x82\xAC \xF0\x9F\x98\x80", "\xE2\x82\xAC \xF0\x9F\x98\x80", 0},
        {"UTF-8 cut sequence", 65001, "a\xE2\x82", "a" + kFffd + kFffd, 2},
        {"UTF-8 overlong form", 65001, "\xC0\xAF" "b", kFffd + kFffd + "b", 2},
        {"UTF-8 surrogate", 65001, "\xED\xA0\x80", kFffd + kFffd + kFffd, 3},
        {"Shift_JIS pairs and single bytes", 932, "\x82\xA0" "A\x93\xFA", "\xE3\x81\x82" "A\xE6\x97\xA5", 0},
        {"Shift_JIS lead byte at the end", 932, "A\x82", "A" + kFffd, 1},
        {"Big5", 950, "\xA4\xA4\xA4\xE5", "\xE4\xB8\xAD\xE6\x96\x87", 0},
        {"Windows-1252", 1252, "caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC", 0},
        {"Windows-1252 undefined byte", 1252, "A\x81" "B", "A" + kFffd + "B", 1},
        {"Windows-1251", 1251, "\xCF\xF0", "\xD0\x9F\xD1\x80", 0},
        {"no converter: ASCII kept", 12345, "Az\xE9", "Az" + kFffd, 1},
    };
    CharsetConverter converter;
    for (const BytesCase& c : cases) {
        TextBuilder text;
        converter.appendCodePage(c.codePage, c.bytes, text);
        converter.finish(text);
        EXPECT_EQ(text.utf8, c.utf8) << c.what;
        EXPECT_EQ(text.unmapped, c.unmapped) << c.what;
    }
}

// Runs body in a child process whose descriptors are used up (all but
// none under a limit of 64), then given back; the child's exit status is
// body's result. A passing shortage must be the text's error, and the next
// try after it must convert: nothing of it remembered.
int inChildWithoutDescriptors(const std::function<int(const std::function<void()>&)>& body) {
    const pid_t child = fork();
    if (child == 0) {
        rlimit limit{64, 64};
        setrlimit(RLIMIT_NOFILE, &limit);
        std::vector<int> taken;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) taken.push_back(fd);
        auto giveBack = [&] {
            for (int fd : taken) ::close(fd);
        };
        _exit(body(giveBack));
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

}  // namespace

TEST(Shortages, ACodePageThatCannotBeOpenedNowIsAnErrorAndTriedAgain) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
#endif
    // Code pages no other case here opens first (the child inherits what
    // the tests before it built), and the pairs of a double-byte set,
    // which each converter opens for itself.
    struct Shortage {
        const char* what;
        uint32_t selector;
        uint32_t code;
        std::string utf8;
    };
    const std::vector<Shortage> cases = {
        {"code page 1258", 0x14EA0100, 0xC3, "\xC4\x82"},
        {"Macintosh Cyrillic", 0x80070100, 0x80, "\xD0\x90"},
        {"Big5 pairs", SO_CHARSET_BIG5, 0xA440, "\xE4\xB8\x80"},
    };
    for (const Shortage& c : cases) {
        const int result = inChildWithoutDescriptors([&](const std::function<void()>& giveBack) {
            CharsetConverter converter;
            TextBuilder lost;
            try {
                converter.append(c.selector, c.code, lost);
                converter.finish(lost);
                // A converter glibc still holds needs no descriptor; else
                // the text was lost as U+FFFD without a word.
                return lost.utf8 == c.utf8 && lost.unmapped == 0 ? 0 : 1;
            } catch (const HostFailure& failure) {
                if (failure.error().code != ErrorCode::Resources) return 2;
            }
            giveBack();
            CharsetConverter again;
            TextBuilder text;
            again.append(c.selector, c.code, text);
            again.finish(text);
            return text.utf8 == c.utf8 && text.unmapped == 0 ? 0 : 3;
        });
        EXPECT_EQ(result, 0) << c.what << ": 1 no error, 2 another code, 3 the shortage was remembered";
    }
}
