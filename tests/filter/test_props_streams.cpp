// test_props_streams.cpp: SummaryInformation and DocumentSummaryInformation
// streams through the exported readers, in the host's property-set mode:
// the header check, the sections chosen by format identifier, the code maps
// and property tags, the code-page selectors, the section-size slack, the
// user-defined section with its dictionary, and counts and lengths that
// reach past the end of the stream.
#include <gtest/gtest.h>

#include "shw3_props_test_support.h"

namespace {

using namespace shw3test;
using namespace shw3builders;

// The selector in force until a PID_CODEPAGE property is met. It starts afresh with each of the
// two streams, so tests that list no code page expect their strings under this value.
constexpr uint32_t kDefault = 0x00030100;
constexpr uint32_t kCp1252 = 0x14E40100;
constexpr uint32_t kCp932 = 0x13A40000;

// Builds a stream with one SummaryInformation section that lists the given properties in the given
// order. The section stands at byte 48, after 28 header bytes and one 20-byte list entry, and the
// tests that work out offsets by hand depend on that.
Bytes summaryWith(std::vector<Property> properties) {
    PropertySet set;
    set.sections.push_back(Section{.format = kSummaryFormat, .properties = std::move(properties)});
    return build(set);
}

// The title is PID 2 but has property code 6. The first argument of property() is the tag and the
// second the code; an 8-bit string leaves its type out of the tag, so both are 6 here.
std::string title(uint32_t selector, std::string_view text) { return property(6, 6, lpstrLines(selector, text)); }

TEST(PropsSummary, CodePageTitleAuthorAndDate) {
    // The title's count of 3 takes in its terminating 0, which ends the text and is not sent. The
    // creation date is a well-formed value, but its PID has no property code, so the expected
    // trace stops after the author.
    Bytes stream = summaryWith({
        {PID_CODEPAGE, codePage(1252)},
        {PIDSI_TITLE, lpstrCounted(3, std::vector<uint8_t>{0x48, 0x69, 0x00})},
        {PIDSI_AUTHOR, lpstr("Ann")},
        {PIDSI_CREATE_DTM, filetime(0x256D4000, 0x01BF53EB)},
    });
    EXPECT_EQ(traceSets(stream), summaryRun(declare(kCp1252) + title(kCp1252, "Hi") +
                                            property(4, 4, lpstrLines(kCp1252, "Ann"))));
}

TEST(PropsSummary, CodePageTakesEffectWhereItIsListed) {
    // The title is listed before the code page and so keeps the default selector. This holds the
    // reader to one pass in list order: looking up the code page beforehand would put "Hi" under
    // 0x14E40100 too.
    Bytes stream = summaryWith({
        {PIDSI_TITLE, lpstr("Hi")},
        {PID_CODEPAGE, codePage(1252)},
        {PIDSI_AUTHOR, lpstr("Ann")},
    });
    EXPECT_EQ(traceSets(stream), summaryRun(title(kDefault, "Hi") + declare(kCp1252) +
                                            property(4, 4, lpstrLines(kCp1252, "Ann"))));
}

TEST(PropsSummary, SelectorOfEachCodePage) {
    // The general rule is the code page with bit 0x1000 set as the high word, and 0x0100 as the
    // low word: 437 is 0x1B5 and gives 0x11B50100. The bit is set, not added, since 20866 (0x5182)
    // already has it and stays 0x5182. The four double-byte code pages have a low word of 0.
    // 10000, 10001 and 10011 map to 0x8000 and up, whereas their neighbour 10012 follows the
    // general rule; 65001 takes the number of 1200 with a low word of 0.
    const std::pair<uint16_t, uint32_t> table[] = {
        {932, 0x13A40000},   {936, 0x13A80000},   {949, 0x13B50000},   {950, 0x13B60000},
        {10000, 0x80000100}, {10001, 0x80010100}, {10011, 0x800B0100}, {10012, 0x371C0100},
        {1200, 0x14B00100},  {65001, 0x14B00000}, {20866, 0x51820100}, {1252, 0x14E40100},
        {437, 0x11B50100},   {0, 0x10000100},     {9999, 0x370F0100},  {65535, 0xFFFF0100},
    };
    for (auto [cp, selector] : table) {
        // The title after the code page shows that the selector is used for text as well as
        // declared.
        Bytes stream = summaryWith({{PID_CODEPAGE, codePage(cp)}, {PIDSI_TITLE, lpstr("A")}});
        EXPECT_EQ(traceSets(stream), summaryRun(declare(selector) + title(selector, "A"))) << cp;
    }
}

TEST(PropsSummary, CodesAndTagsByPidAndType) {
    struct Case {
        const char* name;
        uint32_t pid;
        Value value;
        std::string expected;
    };
    // A 16-bit string goes out under the Unicode selector whatever the code page, and the current
    // selector, here the default 0x30100, is chosen again after it.
    const std::string wideHi = "SOSelectCharSet 0x14b00000\n" + chars({0x48, 0x69}) + "SOSelectCharSet 0x30100\n";
    // The tag is the type shifted left by 16 bits and joined with the code: an i4 title gives 3 <<
    // 16 | 6 = 0x00030006. The two string types, 30 and 31, have the code alone. The shift is in
    // 32 bits, so 0x0001001E loses its upper half and leaves 0x001E0006, while the value reader
    // compares the full type, finds no match and sends no text. A PID without a code sends nothing
    // at all, whatever its type.
    const Case cases[] = {
        {"title", 2, lpstr("x"), property(6, 6, lpstrLines(kDefault, "x"))},
        {"subject", 3, lpstr("x"), property(5, 5, lpstrLines(kDefault, "x"))},
        {"author", 4, lpstr("x"), property(4, 4, lpstrLines(kDefault, "x"))},
        {"keywords", 5, lpstr("x"), property(2, 2, lpstrLines(kDefault, "x"))},
        {"comments", 6, lpstr("x"), property(1, 1, lpstrLines(kDefault, "x"))},
        {"last author", 8, lpstr("x"), property(3, 3, lpstrLines(kDefault, "x"))},
        {"revision", 9, lpstr("x"), property(0x30, 0x30, lpstrLines(kDefault, "x"))},
        {"dictionary pid", 0, lpstr("x"), ""},
        {"template", 7, lpstr("x"), ""},
        {"edit time", 10, filetime(1, 0), ""},
        {"creation time", 12, filetime(1, 0), ""},
        {"last save", 13, filetime(1, 0), ""},
        {"application name", 18, lpstr("x"), ""},
        {"pid 0xFFFFFFFF", 0xFFFFFFFF, lpstr("x"), ""},
        {"wide title", 2, lpwstr(u"Hi"), property(6, 6, wideHi)},
        {"i4 title", 2, i4(7), property(0x00030006, 6, i4Lines(7))},
        {"bool title", 2, boolean(0), property(0x000B0006, 6, "SOEmitFixedText 0x1012e\n")},
        {"r8 title", 2, r8(1.0), property(0x00050006, 6, r8Lines(0x3FF0000000000000ull))},
        {"filetime title", 2, filetime(0, 0), property(0x00400006, 6, filetimeLines(0))},
        {"i2 title has tags only", 2, i2(5), property(0x00020006, 6, "")},
        {"vector title has tags only", 2, rawValue(0x101E, std::vector<uint8_t>{0, 0, 0, 0}),
         property(0x101E0006, 6, "")},
        {"padding bits wrap out of the tag", 2, rawValue(0x0001001E, std::vector<uint8_t>{2, 0, 0, 0, 0x41, 0}),
         property(0x001E0006, 6, "")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(traceSets(summaryWith({{c.pid, c.value}})), summaryRun(c.expected)) << c.name;
    }
}

TEST(PropsSummary, PropertiesGoOutInListOrder) {
    // Two titles are both sent, since nothing merges or replaces properties with the same PID. The
    // template between them has no code and leaves no gap.
    Bytes stream = summaryWith({
        {PIDSI_LASTAUTHOR, lpstr("L")},
        {PIDSI_TEMPLATE, lpstr("T")},
        {PIDSI_TITLE, lpstr("A")},
        {PIDSI_TITLE, lpstr("B")},
    });
    EXPECT_EQ(traceSets(stream),
              summaryRun(property(3, 3, lpstrLines(kDefault, "L")) + title(kDefault, "A") + title(kDefault, "B")));
}

TEST(PropsSummary, SectionsChosenByFormatIdentifierShareTheSelector) {
    PropertySet set;
    // The code page is declared in the first section and used in the fourth. The selector
    // therefore belongs to the stream, not to the section, and must survive the two sections that
    // are passed over.
    set.sections.push_back(Section{.format = kSummaryFormat, .properties = {{PID_CODEPAGE, codePage(932)}}});
    set.sections.push_back(Section{.format = kDocSummaryFormat, .properties = {{PIDSI_TITLE, lpstr("D")}}});
    FormatId almost = kSummaryFormat;
    // One changed bit in the last byte makes this a different format. A comparison that stopped
    // short of the full 16 bytes would let the title "X" through.
    almost[15] ^= 1;
    set.sections.push_back(Section{.format = almost, .properties = {{PIDSI_TITLE, lpstr("X")}}});
    set.sections.push_back(Section{.format = kSummaryFormat, .properties = {{PIDSI_TITLE, lpstr("A")}}});
    EXPECT_EQ(traceSets(build(set)), summaryRun(declare(kCp932) + title(kCp932, "A")));
}

TEST(PropsSummary, SectionsHandledInListOrderNotStreamOrder) {
    PropertySet set;
    set.sections.push_back(Section{.format = kSummaryFormat, .properties = {{PIDSI_TITLE, lpstr("1")}}});
    set.sections.push_back(Section{.format = kSummaryFormat, .properties = {{PIDSI_TITLE, lpstr("2")}}});
    // The positions are taken before the swap, while the list still agrees with the layout.
    // Afterwards the first list entry points at the section holding "2" and the second at the one
    // holding "1".
    std::vector<uint32_t> at = sectionPositions(set);
    set.sections[0].position = at[1];
    set.sections[1].position = at[0];
    EXPECT_EQ(traceSets(build(set)), summaryRun(title(kDefault, "2") + title(kDefault, "1")));
}

TEST(PropsSummary, SectionSizeMayReachFourBytesPastTheEnd) {
    PropertySet set;
    set.sections.push_back(Section{.format = kSummaryFormat, .properties = {{PIDSI_TITLE, lpstr("A")}}});
    // The number of bytes from the start of the section to the end of the stream, which is the
    // largest size that claims nothing beyond the data.
    const uint32_t actual = static_cast<uint32_t>(build(set).size()) - sectionPositions(set)[0];
    // The boundary lies between actual + 4 and actual + 5. Sizes of 0 and 4 are too small for the
    // section's own content and are still accepted, so the size bounds no reads inside the
    // section. 0xFFFFFFFF passes because the end is reckoned in 32 bits: 48 + 0xFFFFFFFF wraps to
    // 47. 48 + 0x7FFFFFFF is 0x8000002F, which does not wrap and is refused as an unsigned number.
    for (auto [size, handled] : {std::pair{actual, true}, std::pair{actual + 4, true}, std::pair{actual + 5, false},
                                 std::pair{0u, true}, std::pair{4u, true}, std::pair{0xFFFFFFFFu, true},
                                 std::pair{0x7FFFFFFFu, false}}) {
        set.sections[0].size = size;
        EXPECT_EQ(traceSets(build(set)), summaryRun(handled ? title(kDefault, "A") : "")) << hex(size);
    }
}

TEST(PropsSummary, HeaderMustBeByteOrderMarkAndVersion0) {
    PropertySet set = summaryInformation({.title = "A"});
    const std::string good = summaryRun(declare(kCp1252) + title(kCp1252, "A"));
    EXPECT_EQ(traceSets(build(set)), good);
    set.version = 1;
    // A refused header gives 1 as the second argument of summaryRun() and no properties, unlike an
    // accepted stream that merely has nothing to send.
    EXPECT_EQ(traceSets(build(set)), summaryRun("", 1));
    set.version = 0;
    // Stored with the low byte first, 0xFEFF puts FF FE in the stream, where the reader wants FE
    // FF.
    set.byteOrder = 0xFEFF;
    EXPECT_EQ(traceSets(build(set)), summaryRun("", 1));
    // The version's missing second byte reads as 0xFF, so the version is 0xFF00 and the header is
    // refused. With the fourth byte there, in the next check, the version is 0 and the header
    // passes.
    EXPECT_EQ(traceSets({0xFE, 0xFF, 0x00}), summaryRun("", 1));
    EXPECT_EQ(traceSets({0xFE, 0xFF, 0x00, 0x00}), summaryRun(""));  // no section list: nothing to read
    // The byte-order mark must be put back first, or the stream would be refused before its
    // section count of 0 is looked at.
    set.byteOrder = 0xFFFE;
    set.sectionCount = 0;
    EXPECT_EQ(traceSets(build(set)), summaryRun(""));
}

TEST(PropsSummary, CountsPastTheEndReadOnlyWhatTheStreamHolds) {
    // A section count of 0xFFFFFFFF: the entries that start inside the
    // stream are read (they match no format), the rest are absent.
    PropertySet set = summaryInformation({.codePage = {}, .title = "Hi"});
    set.sectionCount = 0xFFFFFFFF;
    EXPECT_EQ(traceSets(build(set)), summaryRun(title(kDefault, "Hi")));

    // A property count of 0xFFFFFFFF: after the real entry the title's own
    // bytes read as entries of PIDs 30 and 0x6948, then the stream ends.
    set = summaryInformation({.codePage = {}, .title = "Hi"});
    // The title's type, 30, and its count are taken as a PID and an offset, then its text as the
    // PID 0x6948. Neither PID has a property code, so the extra entries leave no trace.
    set.sections[0].count = 0xFFFFFFFF;
    EXPECT_EQ(traceSets(build(set)), summaryRun(title(kDefault, "Hi")));

    // A section list that the stream cuts short: the entry that starts
    // inside the stream is read, with 0xFF for its missing bytes.
    Bytes cut = build(summaryInformation({.title = "A"}));
    // The cut keeps the 28-byte header and 10 of the 16 bytes of the format identifier. Filled up
    // with 0xFF, the identifier matches no known format, so the stream is accepted but sends
    // nothing.
    cut.resize(28 + 10);
    EXPECT_EQ(traceSets(cut), summaryRun(""));
}

TEST(PropsSummary, ListEntryThatTheEndOfTheStreamCutsIsStillRead) {
    // The only entry of the list starts 6 bytes before the end: its PID (the
    // author) and the low half of its offset are there, the rest reads as
    // 0xFF. It counts: the value lies far past the end, so the property
    // has its tags alone, with the type 0xFFFFFFFF.
    PropertySet set;
    // The count says 1 while the property list is empty, so the trailing bytes below take the
    // place of the entry.
    set.sections.push_back(Section{.format = kSummaryFormat, .count = 1});
    set.trailing = {0x04, 0x00, 0x00, 0x00, 0x10, 0x00};
    const Bytes stream = build(set);
    // Guards the layout that the test rests on: 8 bytes of section size and property count, then
    // the 6 bytes of the cut entry. Padding added by the builder would complete the entry and
    // change what is tested.
    ASSERT_EQ(stream.size(), sectionPositions(set)[0] + 8u + 6u);
    EXPECT_EQ(traceSets(stream), summaryRun(property(0xFFFF0004, 4, "")));
}

TEST(PropsSummary, StringCountsPastTheEndSendWhatTheStreamHolds) {
    // The values are the stream's last bytes: no padding after them.
    std::vector<uint8_t> text = {'H', 'i', 'd', 'e'};
    // 0xFFFFFFFE is used because the 8-bit reader takes 0xFFFFFFFF as nothing to read. The 16-bit
    // reader has no such case, so the wide title below can use 0xFFFFFFFF.
    EXPECT_EQ(traceSets(summaryWith({{PIDSI_TITLE, lpstrCounted(0xFFFFFFFE, text)}})),
              summaryRun(title(kDefault, "Hide")));
    std::vector<uint16_t> words = {'H', 'i'};
    EXPECT_EQ(traceSets(summaryWith({{PIDSI_TITLE, lpwstrCounted(0xFFFFFFFF, words)}})),
              summaryRun(property(6, 6,
                                  "SOSelectCharSet 0x14b00000\n" + chars({0x48, 0x69}) + "SOSelectCharSet 0x30100\n")));
}

TEST(PropsSummary, OffsetsPointAnywhere) {
    // A subject sharing the title's value; an author past the end reads the
    // type 0xFFFFFFFF (tags only); keywords whose offset wraps back to the
    // stream's start (the section stands at 48) read the header's FE FF 00 00.
    Bytes stream = summaryWith({
        {PIDSI_TITLE, lpstr("A")},
        {PIDSI_SUBJECT, {}, 8 + 8 * 4},
        {PIDSI_AUTHOR, {}, 0x10000},
        {PIDSI_KEYWORDS, {}, 0u - 48u},
    });
    // Offsets count from the section. The subject's 8 + 8 * 4 = 40 skips the size and count fields
    // and four 8-byte entries, landing on the title's value. The keywords' offset is 2^32 - 48,
    // and adding the section's 48 wraps to 0; the bytes FE FF 00 00 there make the type 0xFFFE and
    // so the tag 0xFFFE0002.
    EXPECT_EQ(traceSets(stream), summaryRun(title(kDefault, "A") + property(5, 5, lpstrLines(kDefault, "A")) +
                                            property(0xFFFF0004, 4, "") + property(0xFFFE0002, 2, "")));
}

// ---- DocumentSummaryInformation

TEST(PropsDocSummary, CategoryManagerCompany) {
    Bytes stream = documentSummaryInformationStream({.category = "C", .manager = "M", .company = "F"});
    // This stream has its own code map: category, manager and company become 16, 60 and 61. Codes
    // from 62 up belong to the user-defined properties.
    EXPECT_EQ(traceSets({}, stream),
              docSummaryRun(declare(kCp1252) + property(16, 16, lpstrLines(kCp1252, "C")) +
                            property(60, 60, lpstrLines(kCp1252, "M")) + property(61, 61, lpstrLines(kCp1252, "F"))));
}

TEST(PropsDocSummary, OtherPidsSendNothing) {
    std::vector<Property> props;
    // The range begins after PID 2 and ends before 14 and 15, because those are the category,
    // manager and company, which do send something. PID 1 is left out too, being the code page.
    for (uint32_t pid = 3; pid <= 13; ++pid) props.push_back({pid, lpstr("x")});
    for (uint32_t pid : {0u, 16u, 17u, 0x80000000u}) props.push_back({pid, lpstr("x")});
    PropertySet set;
    set.sections.push_back(Section{.format = kDocSummaryFormat, .properties = props});
    EXPECT_EQ(traceSets({}, build(set)), docSummaryRun(""));
}

TEST(PropsDocSummary, EachStreamStartsWithTheDefaultSelector) {
    // The two streams are read in one run, and the 932 of the first must not reach the second. The
    // company, with no code page of its own, goes out under the default.
    Bytes summary = summaryInformationStream({.codePage = 932, .title = "A"});
    Bytes doc = documentSummaryInformationStream({.codePage = {}, .company = "F"});
    EXPECT_EQ(traceSets(summary, doc), summaryRun(declare(kCp932) + title(kCp932, "A")) +
                                           docSummaryRun(property(61, 61, lpstrLines(kDefault, "F"))));
}

TEST(PropsDocSummary, SummarySectionsAreNotItsBusiness) {
    PropertySet set = summaryInformation({.title = "A"});
    EXPECT_EQ(traceSets({}, build(set)), docSummaryRun(""));
    // The stream also gets a user-defined section here, so the summary reader has to pass over
    // both kinds of section it does not own.
    set = documentSummaryInformation({.company = "F", .user = {{"Key", lpstr("v")}}});
    EXPECT_EQ(traceSets(build(set)), summaryRun(""));
}

TEST(PropsDocSummary, UserDefinedSectionWithDictionary) {
    // Dictionary, code page (932, which does not change the selector), and a
    // string named "Client": the property at index 2 has code 64.
    PropertySet set = documentSummaryInformation({.category = "C"});
    const DictionaryEntry names[] = {{2, "Client"}};
    set.sections.push_back(Section{.format = kUserDefinedFormat,
                                   .properties = {{PID_DICTIONARY, dictionary(names)},
                                                  {PID_CODEPAGE, codePage(932)},
                                                  {2, lpstr("Acme")}}});
    // The code is 62 plus the property's index in the section's list: the dictionary is 0, the
    // code page 1 and "Client" 2, giving 64. Entries that are not sent still use up an index. The
    // text goes out under 1252 from the first section, and no line declares 932.
    EXPECT_EQ(traceSets({}, build(set)),
              docSummaryRun(declare(kCp1252) + property(16, 16, lpstrLines(kCp1252, "C")) +
                            userProperty(64, 64, kCp1252, "Client", lpstrLines(kCp1252, "Acme"))));
}

TEST(PropsDocSummary, UserDefinedNamesAndCodes) {
    struct Case {
        const char* name;
        std::vector<DictionaryEntry> dictionary;
        std::vector<Property> properties;  // after the dictionary, which is listed first
        std::string expected;
    };
    // The dictionary always takes index 0 here, so the first property after it has code 62 + 1 =
    // 63 and the next 64. Codes and order follow the property list, not the dictionary: with names
    // listed for 9, 2 and 5, the properties 5, 2 and 9 still come out as 63, 64 and 65. Types
    // other than strings go into the tag as in the summary stream, so an i4 at index 1 has 3 << 16
    // | 63 = 0x0003003F.
    const Case cases[] = {
        {"a name for a missing pid is dropped", {{5, "Gone"}, {2, "Key"}}, {{2, lpstr("v")}},
         userProperty(63, 63, kDefault, "Key", lpstrLines(kDefault, "v"))},
        {"a property without a name is not sent", {{3, "Three"}}, {{2, lpstr("a")}, {3, lpstr("b")}},
         userProperty(64, 64, kDefault, "Three", lpstrLines(kDefault, "b"))},
        {"the later of two names wins", {{2, "Old"}, {2, "New"}}, {{2, lpstr("v")}},
         userProperty(63, 63, kDefault, "New", lpstrLines(kDefault, "v"))},
        {"of two entries with one pid only the first is named", {{2, "Key"}}, {{2, lpstr("a")}, {2, lpstr("b")}},
         userProperty(63, 63, kDefault, "Key", lpstrLines(kDefault, "a"))},
        {"the first entry of each pid, pids in any order",
         {{9, "Nine"}, {2, "Two"}, {5, "Five"}},
         {{5, lpstr("a")}, {2, lpstr("b")}, {9, lpstr("c")}, {2, lpstr("d")}, {5, lpstr("e")}},
         userProperty(63, 63, kDefault, "Five", lpstrLines(kDefault, "a")) +
             userProperty(64, 64, kDefault, "Two", lpstrLines(kDefault, "b")) +
             userProperty(65, 65, kDefault, "Nine", lpstrLines(kDefault, "c"))},
        {"non-string types carry the type in the tag",
         {{2, "Count"}, {3, "Flag"}},
         {{2, i4(5)}, {3, boolean(1)}},
         userProperty(0x0003003F, 63, kDefault, "Count", i4Lines(5)) +
             userProperty(0x000B0040, 64, kDefault, "Flag", "SOEmitFixedText 0x1012d\n")},
        {"unknown type: tags and name only", {{2, "Key"}}, {{2, i2(1)}},
         userProperty(0x0002003F, 63, kDefault, "Key", "")},
        {"an empty name", {{2, "", 0, false}}, {{2, lpstr("v")}},
         userProperty(63, 63, kDefault, "", lpstrLines(kDefault, "v"))},
        {"a length shorter than the name", {{2, "Keyword", 3, true}}, {{2, lpstr("v")}},
         userProperty(63, 63, kDefault, "Key", lpstrLines(kDefault, "v"))},
        {"a named dictionary pid is not sent", {{0, "Dict"}}, {{2, lpstr("v")}}, ""},
        {"no names at all", {}, {{2, lpstr("v")}}, ""},
    };
    for (const Case& c : cases) {
        std::vector<Property> props = {{PID_DICTIONARY, dictionary(c.dictionary)}};
        props.insert(props.end(), c.properties.begin(), c.properties.end());
        PropertySet set;
        set.sections.push_back(Section{.format = kUserDefinedFormat, .properties = props});
        EXPECT_EQ(traceSets({}, build(set)), docSummaryRun(c.expected)) << c.name;
    }
}

TEST(PropsDocSummary, UserDefinedSectionWithoutDictionarySendsNothing) {
    PropertySet set;
    // Without a dictionary no property has a name, and a nameless one is not sent. The code page
    // is not declared either, as a user-defined section leaves the selector alone.
    set.sections.push_back(
        Section{.format = kUserDefinedFormat, .properties = {{PID_CODEPAGE, codePage(1252)}, {2, lpstr("v")}}});
    EXPECT_EQ(traceSets({}, build(set)), docSummaryRun(""));
}

TEST(PropsDocSummary, LastDictionaryEntryWins) {
    const DictionaryEntry first[] = {{2, "First"}};
    const DictionaryEntry second[] = {{2, "Second"}};
    PropertySet set;
    // The value is listed between the two dictionaries and still gets the name from the later one.
    // All names must therefore be settled before the first property is sent; sending during the
    // same walk would give "First". The value has index 1 and so code 63.
    set.sections.push_back(Section{
        .format = kUserDefinedFormat,
        .properties = {{PID_DICTIONARY, dictionary(first)}, {2, lpstr("v")}, {PID_DICTIONARY, dictionary(second)}}});
    EXPECT_EQ(traceSets({}, build(set)),
              docSummaryRun(userProperty(63, 63, kDefault, "Second", lpstrLines(kDefault, "v"))));
}

TEST(PropsDocSummary, UserDefinedSectionPastTheEndStopsTheStream) {
    // The user-defined section comes first in the list and last in the
    // stream; a DocumentSummaryInformation section follows in the list.
    PropertySet set;
    set.sections.push_back(Section{.format = kDocSummaryFormat, .properties = {{PIDDSI_COMPANY, lpstr("F")}}});
    const DictionaryEntry names[] = {{2, "Key"}};
    set.sections.push_back(Section{.format = kUserDefinedFormat,
                                   .properties = {{PID_DICTIONARY, dictionary(names)}, {2, lpstr("v")}}});
    std::vector<uint32_t> at = sectionPositions(set);
    // The user-defined section is the last in the stream, so this is the distance from its start
    // to the end of the data.
    const uint32_t fits = static_cast<uint32_t>(build(set).size()) - at[1];
    // Positions and formats are crossed over while the contents stay where they were built. The
    // list now names the user-defined section first and the company's section second, each with
    // the position of its own data.
    set.sections[0].position = at[1];
    set.sections[0].format = kUserDefinedFormat;
    set.sections[1].position = at[0];
    set.sections[1].format = kDocSummaryFormat;

    const std::string user = userProperty(63, 63, kDefault, "Key", lpstrLines(kDefault, "v"));
    const std::string company = property(61, 61, lpstrLines(kDefault, "F"));
    set.sections[1].size = fits;  // the size field stands in the stream at at[1]
    EXPECT_EQ(traceSets({}, build(set)), docSummaryRun(user + company));
    // One byte too many is enough here: a user-defined section has none of the four bytes of slack
    // that a SummaryInformation section gets. The company disappears as well, although its section
    // is sound, because the refusal ends the whole stream instead of skipping one section.
    set.sections[1].size = fits + 1;
    EXPECT_EQ(traceSets({}, build(set)), docSummaryRun(""));
}

TEST(PropsDocSummary, DictionaryCountsAndLengthsPastTheEnd) {
    // The dictionary is the stream's last value, so entries beyond the real
    // ones would start at the end; lengths that wrap end the walk.
    struct Case {
        const char* name;
        DictionaryEntry entry;
        uint32_t count;
    };
    // The next entry stands at the current one plus 8 bytes of PID and length plus the length
    // itself. 0xFFFFFFF8 + 8 wraps to 0 and leads back to the same entry; 0xFFFFFFF0 + 8 leads 8
    // bytes before it. A walk that followed either would read old bytes again, for up to
    // 0xFFFFFFFF rounds. In each case the walk must end and keep the name "Key" it has already
    // read.
    const Case cases[] = {
        {"count 0xFFFFFFFF", {2, "Key"}, 0xFFFFFFFF},
        {"length wraps to the entry's start", {2, "Key", 0xFFFFFFF8}, 0xFFFFFFFF},
        {"length goes back", {2, "Key", 0xFFFFFFF0}, 0xFFFFFFFF},
        {"length goes back, count 3", {2, "Key", 0xFFFFFFF0}, 3},
        {"length reaches past the end", {2, "Key", 0x7FFFFFF0}, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        PropertySet set;
        // One real entry is written, while the count field claims c.count of them.
        const Value names = dictionary({&c.entry, 1}, c.count);
        // The value comes first so that the dictionary can end the stream. It has index 0, hence
        // the code 62 in the expected trace.
        set.sections.push_back(
            Section{.format = kUserDefinedFormat, .properties = {{2, lpstr("v")}, {PID_DICTIONARY, names}}});
        EXPECT_EQ(traceSets({}, build(set)),
                  docSummaryRun(userProperty(62, 62, kDefault, "Key", lpstrLines(kDefault, "v"))))
            << c.name;
    }
}

}  // namespace
