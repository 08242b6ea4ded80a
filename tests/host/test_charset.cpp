// test_charset.cpp: what the host makes of the character codes the
// filter sends under each kind of selector: the default set, code pages,
// Macintosh code pages, the double-byte sets, UTF-16 units with their pairs,
// and the sets it has no table for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shw3.h"
#include "shw3_charset.h"

namespace {

using namespace shw3host;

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

INSTANTIATE_TEST_SUITE_P(
    Selectors, Conversion,
    testing::Values(
        Case{"default set is Windows-1252", SO_CHARSET_DEFAULT, {0x48, 0x69, 0xE9, 0x80}, "Hi\xC3\xA9\xE2\x82\xAC", 0},
        Case{"a byte Windows-1252 leaves undefined", SO_CHARSET_DEFAULT, {0x81}, "\xEF\xBF\xBD", 1},
        Case{"code page 1251 from its selector", 0x14E30100, {0xC0}, "\xD0\x90", 0},
        Case{"code page 20866: bit 12 already set", 0x51820100, {0xE1}, "\xD0\x90", 0},
        Case{"Macintosh Roman", 0x80000100, {0x8E}, "\xC3\xA9", 0},
        Case{"Macintosh code page without a table", 0x80010100, {0x41}, "\xEF\xBF\xBD", 1},
        Case{"Shift_JIS pair and single byte", SO_CHARSET_SHIFT_JIS, {0x82A0, 0x41}, "\xE3\x81\x82" "A", 0},
        Case{"code page 936 pair", SO_CHARSET_CP936, {0xC4E3}, "\xE4\xBD\xA0", 0},
        Case{"code page 949 pair", SO_CHARSET_CP949, {0xB0A1}, "\xEA\xB0\x80", 0},
        Case{"Big5 pair", SO_CHARSET_BIG5, {0xA440}, "\xE4\xB8\x80", 0},
        Case{"a lead byte alone", SO_CHARSET_SHIFT_JIS, {0x82}, "\xEF\xBF\xBD", 1},
        Case{"UTF-16 units, a pair joined", SO_CHARSET_UNICODE, {0x41, 0xD83D, 0xDE00}, "A\xF0\x9F\x98\x80", 0},
        Case{"UTF-16 high surrogate alone at the end", SO_CHARSET_UNICODE, {0xD83D}, "\xEF\xBF\xBD", 1},
        Case{"UTF-16 low surrogate alone", SO_CHARSET_UNICODE, {0xDE00, 0x42}, "\xEF\xBF\xBD" "B", 1},
        Case{"numbered sets 1 and 19", SO_CHARSET_NUMBERED_BASE + 1, {0x41, 0x42}, "\xEF\xBF\xBD\xEF\xBF\xBD", 2},
        Case{"numbered set 19", SO_CHARSET_NUMBERED_BASE + 19, {0x41}, "\xEF\xBF\xBD", 1},
        Case{"an unknown selector", 0x00050000, {0x41}, "\xEF\xBF\xBD", 1},
        Case{"a code too wide for a single-byte set", SO_CHARSET_DEFAULT, {0x141}, "\xEF\xBF\xBD", 1}));

TEST(Conversion, SelectorChangeEndsAWaitingSurrogate) {
    CharsetConverter converter;
    TextBuilder text;
    converter.append(SO_CHARSET_UNICODE, 0xD83D, text);
    converter.append(SO_CHARSET_DEFAULT, 0x41, text);
    EXPECT_EQ(text.utf8, "\xEF\xBF\xBD" "A");
    EXPECT_EQ(text.unmapped, 1u);
}

TEST(Selectors, DescribeTheirCodePages) {
    EXPECT_EQ(describeSelector(SO_CHARSET_DEFAULT).iconvName, "CP1252");
    EXPECT_EQ(describeSelector(0x14E40100).iconvName, "CP1252");
    EXPECT_EQ(describeSelector(SO_CHARSET_SHIFT_JIS).kind, CharsetKind::DoubleByte);
    EXPECT_EQ(describeSelector(SO_CHARSET_SHIFT_JIS).iconvName, "CP932");
    EXPECT_EQ(describeSelector(SO_CHARSET_BIG5).iconvName, "CP950");
    EXPECT_EQ(describeSelector(0x80000100).iconvName, "MACINTOSH");
    EXPECT_EQ(describeSelector(SO_CHARSET_UNICODE).kind, CharsetKind::Utf16);
    EXPECT_EQ(describeSelector(SO_CHARSET_NUMBERED_BASE + 5).kind, CharsetKind::Unmapped);
    EXPECT_EQ(describeSelector(SO_CHARSET_NUMBERED_BASE).kind, CharsetKind::Unmapped) << "set 0 is no set";
}

}  // namespace
