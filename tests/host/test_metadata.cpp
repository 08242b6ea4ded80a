// test_metadata.cpp: the property sets as libgsf reads them, under the
// pipelines' keys: each key's source, the order of the entries, dates in
// UTC, counts as numbers, user-defined values of every type, what libgsf
// leaves out or cannot read, damaged streams, absent streams, several
// threads at once, the JSON and text renderings; and where the filter's own
// reading of the same bytes differs, and why.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

#include "shw3.h"
#include "shw3_collector.h"
#include "shw3_metadata.h"
#include "shw3_propbuilder.h"
#include "shw3_test_support.h"

namespace shw3host {
// Failure messages show values as their JSON.
void PrintTo(const MetadataValue& value, std::ostream* out) { *out << metadataValueJson(value).dump(); }
}  // namespace shw3host

namespace {

using namespace shw3testing;
using shw3host::Metadata;
using shw3host::MetadataDate;
using shw3host::MetadataOther;
using shw3host::MetadataValue;
using shw3host::readMetadata;
using Json = nlohmann::ordered_json;

// FILETIME units (100 ns since 1601-01-01) of a few moments.
constexpr uint64_t kSecond = 10000000ull;
constexpr uint64_t k1970 = 116444736000000000ull;  // 1970-01-01T00:00:00Z
constexpr uint64_t k2000 = 125911584000000000ull;  // 2000-01-01T00:00:00Z
constexpr uint64_t k2019 = 132000000000000000ull;  // 2019-04-17T18:40:00Z

MetadataValue text(std::string s) { return {std::move(s)}; }
MetadataValue number(int64_t n) { return {n}; }
MetadataValue date(std::string iso) { return {MetadataDate{std::move(iso)}}; }
MetadataValue flag(bool b) { return {b}; }
MetadataValue vector(std::vector<MetadataValue> elements) {
    MetadataOther o;
    o.type = "vector";
    o.elements = std::move(elements);
    return {std::move(o)};
}
MetadataValue otherValue(std::string type, std::string note = {}, std::optional<uint64_t> bytes = {},
                         std::optional<int64_t> value = {}) {
    return {MetadataOther{std::move(type), std::move(note), bytes, value, {}}};
}

Value typedBytes(uint32_t type, std::initializer_list<uint8_t> after) {
    const std::vector<uint8_t> bytes(after);
    return rawValue(type, bytes);
}
Value u32Value(uint32_t type, uint32_t v) {
    Bytes b;
    putU32(b, v);
    return rawValue(type, b);
}
Value u64Value(uint32_t type, uint64_t v) {
    Bytes b;
    putU64(b, v);
    return rawValue(type, b);
}

// A vector of 8-bit strings as they are written in vectors: each counted
// with its terminating 0, one after another.
Value stringVector(std::initializer_list<std::string_view> items) {
    Bytes b;
    putU32(b, static_cast<uint32_t>(items.size()));
    for (std::string_view s : items) {
        putU32(b, static_cast<uint32_t>(s.size() + 1));
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
    }
    return rawValue(VT_VECTOR | VT_LPSTR, b);
}

// Heading pairs: a vector of variants, a heading's name then its count.
Value headingPairs(std::string_view heading, uint32_t count) {
    constexpr uint32_t kVariant = 12;
    Bytes b;
    putU32(b, 2);
    putU32(b, VT_LPSTR);
    putU32(b, static_cast<uint32_t>(heading.size() + 1));
    b.insert(b.end(), heading.begin(), heading.end());
    b.push_back(0);
    putU32(b, VT_I4);
    putU32(b, count);
    return rawValue(VT_VECTOR | kVariant, b);
}

// A clipboard value of a bitmap (numbered format 8) with bits data bytes.
Value clipboardBitmap(uint32_t bits) {
    constexpr uint32_t kClipboard = 71, kNumberedFormat = 0xFFFFFFFF, kDib = 8;
    Bytes b;
    putU32(b, 8 + bits);  // the format fields and the data
    putU32(b, kNumberedFormat);
    putU32(b, kDib);
    b.insert(b.end(), bits, 0x5A);
    return rawValue(kClipboard, b);
}

Bytes stream(const FormatId& format, std::vector<Property> properties) {
    PropertySet set;
    properties.insert(properties.begin(), Property{PID_CODEPAGE, codePage(1252)});
    set.sections.push_back(Section{format, std::move(properties)});
    return build(set);
}

Bytes userStream(std::vector<UserProperty> user) {
    DocSummaryInfo info;
    info.user = std::move(user);
    return documentSummaryInformationStream(info);
}

std::vector<std::string> keysOf(const Metadata& m) {
    std::vector<std::string> keys;
    for (const auto& e : m.entries) keys.push_back(e.key);
    return keys;
}

// ---- keys.

enum class In { Summary, DocSummary };
struct KeyCase {
    In in;
    uint32_t pid;
    Value value;
    const char* key;
    MetadataValue expected;
};

// Every property the two sets define, in the order the entries come out.
const std::vector<KeyCase>& keyCases() {
    static const std::vector<KeyCase> cases = {
        {In::Summary, PIDSI_TITLE, lpstr("Quarterly review"), "dc:title", text("Quarterly review")},
        {In::Summary, PIDSI_SUBJECT, lpstr("Sales"), "dc:subject", text("Sales")},
        {In::Summary, PIDSI_AUTHOR, lpstr("Ann"), "dc:creator", text("Ann")},
        {In::Summary, PIDSI_KEYWORDS, lpstr("q3; sales"), "meta:keyword", text("q3; sales")},
        {In::Summary, PIDSI_COMMENTS, lpstr("Draft"), "dc:description", text("Draft")},
        {In::Summary, PIDSI_LASTAUTHOR, lpstr("Bob"), "meta:last-author", text("Bob")},
        {In::Summary, PIDSI_REVNUMBER, lpstr("12"), "cp:revision", text("12")},
        {In::Summary, PIDSI_CREATE_DTM, filetime(k2000), "dcterms:created", date("2000-01-01T00:00:00Z")},
        {In::Summary, PIDSI_LASTSAVE_DTM, filetime(k2019), "dcterms:modified", date("2019-04-17T18:40:00Z")},
        {In::Summary, PIDSI_LASTPRINTED, filetime(k2019 + 3600 * kSecond), "meta:print-date",
         date("2019-04-17T19:40:00Z")},
        // 90 minutes and 30 seconds, in whole minutes.
        {In::Summary, PIDSI_EDITTIME, filetime(5430 * kSecond), "extended-properties:TotalTime", number(90)},
        {In::Summary, PIDSI_TEMPLATE, lpstr("C:\\Templates\\Blank.pot"), "extended-properties:Template",
         text("C:\\Templates\\Blank.pot")},
        {In::Summary, 18, lpstr("Presenter"), "extended-properties:Application", text("Presenter")},
        {In::DocSummary, PIDDSI_COMPANY, lpstr("Acme"), "extended-properties:Company", text("Acme")},
        {In::DocSummary, PIDDSI_MANAGER, lpstr("Cy"), "extended-properties:Manager", text("Cy")},
        {In::DocSummary, PIDDSI_CATEGORY, lpstr("Review"), "cp:category", text("Review")},
        {In::Summary, 14, i4(3), "meta:page-count", number(3)},
        {In::DocSummary, 7, i4(12), "meta:slide-count", number(12)},
        {In::Summary, 15, i4(250), "meta:word-count", number(250)},
        {In::Summary, 16, i4(1400), "meta:character-count", number(1400)},
        {In::Summary, 19, i4(2), "extended-properties:DocSecurity", number(2)},
        // Both streams list 1252 (stream() puts it first): one key.
        {In::Summary, PID_CODEPAGE, {}, "meta:codepage", number(1252)},
        {In::DocSummary, 17, i4(1650), "meta:character-count-with-spaces", number(1650)},
        {In::DocSummary, 6, i4(40), "meta:paragraph-count", number(40)},
        {In::DocSummary, 5, i4(80), "meta:line-count", number(80)},
        {In::DocSummary, 4, i4(9000), "meta:byte-count", number(9000)},
        {In::DocSummary, 8, i4(2), "extended-properties:Notes", number(2)},
        {In::DocSummary, 9, i4(1), "extended-properties:HiddenSlides", number(1)},
        {In::DocSummary, 10, i4(0), "extended-properties:MMClips", number(0)},
        {In::DocSummary, 3, lpstr("On-screen Show (4:3)"), "extended-properties:PresentationFormat",
         text("On-screen Show (4:3)")},
        {In::DocSummary, 11, boolean(0), "extended-properties:ScaleCrop", flag(false)},
        {In::DocSummary, 16, boolean(0xFFFF), "extended-properties:LinksDirty", flag(true)},
        {In::DocSummary, 12, headingPairs("Slide Titles", 12), "extended-properties:HeadingPairs",
         vector({text("Slide Titles"), number(12)})},
        {In::DocSummary, 13, stringVector({"Intro", "Numbers"}), "extended-properties:TitlesOfParts",
         vector({text("Intro"), text("Numbers")})},
        {In::DocSummary, 19, boolean(0), "extended-properties:SharedDoc", flag(false)},
        {In::DocSummary, 22, boolean(0), "extended-properties:HyperlinksChanged", flag(false)},
        {In::DocSummary, 23, i4(0x000C0000), "extended-properties:AppVersion", number(0x000C0000)},
        {In::DocSummary, 18, i4(5), "meta:unknown-doc-18", number(5)},
        {In::Summary, 17, clipboardBitmap(40), "meta:thumbnail", otherValue("clipboard", "bitmap", 40)},
        {In::DocSummary, 0x80000000u, u32Value(19, 1033), "meta:locale-id", number(1033)},
        {In::DocSummary, 0x80000003u, u32Value(19, 1), "meta:case-sensitive", number(1)},
    };
    return cases;
}

TEST(MetadataKeys, EachPropertyComesUnderItsKeyInOrder) {
    std::vector<Property> summary, docSummary;
    for (const KeyCase& c : keyCases()) {
        if (c.pid == PID_CODEPAGE) continue;
        (c.in == In::Summary ? summary : docSummary).push_back({c.pid, c.value});
    }
    const Metadata m = readMetadata(stream(kSummaryFormat, summary), stream(kDocSummaryFormat, docSummary));
    EXPECT_TRUE(m.warnings.empty()) << m.warnings.front();
    ASSERT_EQ(m.entries.size(), keyCases().size()) << testing::PrintToString(keysOf(m));
    for (size_t i = 0; i < keyCases().size(); ++i) {
        EXPECT_EQ(m.entries[i].key, keyCases()[i].key) << "entry " << i;
        EXPECT_EQ(m.entries[i].value, keyCases()[i].expected) << keyCases()[i].key;
    }
}

TEST(MetadataKeys, UserDefinedPropertiesComeLastByName) {
    const Metadata m = readMetadata(summaryInformationStream({.title = "T"}),
                                    userStream({{"Zone", lpstr("z")}, {"Owner", lpstr("Ann")}, {"dc:title", i4(1)}}));
    EXPECT_EQ(keysOf(m), (std::vector<std::string>{"dc:title", "meta:codepage", "custom:Owner", "custom:Zone",
                                                   "custom:dc:title"}));
    EXPECT_EQ(*m.find("custom:dc:title"), number(1)) << "a user name never takes a summary key";
    EXPECT_EQ(m.find("custom:Missing"), nullptr);
}

TEST(MetadataKeys, StreamsOfDifferentCodePagesKeepBoth) {
    SummaryInfo s;
    s.codePage = 1252;
    DocSummaryInfo d;
    d.codePage = 932;
    d.company = "\x82\xa0";  // U+3042 in code page 932
    const Metadata m = readMetadata(summaryInformationStream(s), documentSummaryInformationStream(d));
    EXPECT_EQ(*m.find("meta:codepage"), number(1252));
    EXPECT_EQ(*m.find("meta:document-summary-codepage"), number(932));
    EXPECT_EQ(*m.find("extended-properties:Company"), text("\xE3\x81\x82"));
}

// ---- dates and numbers.

TEST(MetadataValues, DatesAreIsoInUtc) {
    struct Case {
        uint64_t filetime;
        MetadataValue expected;
    };
    const Case cases[] = {
        {k2000, date("2000-01-01T00:00:00Z")},
        {k2000 + kSecond - 1, date("2000-01-01T00:00:00Z")},  // to the second, not rounded
        {k1970, date("1970-01-01T00:00:00Z")},
        {k1970 + 0xFFFFFFFFull * kSecond, date("2106-02-07T06:28:15Z")},  // the last one libgsf holds
        {k2019 + (86400 + 3723) * kSecond, date("2019-04-18T19:42:03Z")},
        // Zero means "never": kept as the FILETIME it is, not shown as a date.
        {0, otherValue("filetime", {}, {}, 0)},
    };
    for (const Case& c : cases) {
        const Metadata m = readMetadata(stream(kSummaryFormat, {{PIDSI_LASTPRINTED, filetime(c.filetime)}}), {});
        ASSERT_NE(m.find("meta:print-date"), nullptr);
        EXPECT_EQ(*m.find("meta:print-date"), c.expected) << c.filetime;
    }
}

TEST(MetadataValues, CountsAreJsonNumbers) {
    const Metadata m = readMetadata(
        stream(kSummaryFormat, {{14, i4(3)}, {15, i4(250)}, {PIDSI_EDITTIME, filetime(120 * kSecond)}}),
        stream(kDocSummaryFormat, {{7, i4(12)}, {8, i4(2)}}));
    const Json j = shw3host::metadataJson(m);
    for (const char* key : {"meta:page-count", "meta:word-count", "meta:slide-count", "extended-properties:Notes",
                            "extended-properties:TotalTime", "meta:codepage"}) {
        ASSERT_TRUE(j.contains(key)) << key;
        EXPECT_TRUE(j[key].is_number_integer()) << key << ": " << j[key].dump();
    }
    EXPECT_EQ(j["extended-properties:TotalTime"], 2);
}

// ---- user-defined values.

struct UserCase {
    const char* name;
    Value value;
    MetadataValue expected;
    const char* json;
};

TEST(MetadataValues, UserDefinedOfEveryType) {
    constexpr uint32_t kI1 = 16, kUI1 = 17, kUI2 = 18, kUI4 = 19, kUI8 = 21, kCurrency = 6, kVariant = 12;
    const UserCase cases[] = {
        {"lpstr", lpstr("text"), text("text"), R"("text")"},
        {"lpwstr", lpwstr(u"wide \u00e9"), text("wide \xC3\xA9"), R"("wide é")"},
        {"i1", typedBytes(kI1, {0xFF, 0, 0, 0}), number(-1), "-1"},
        {"ui1", typedBytes(kUI1, {0xFF, 0, 0, 0}), number(255), "255"},
        {"i2", i2(-7), number(-7), "-7"},
        {"ui2", typedBytes(kUI2, {0xFF, 0xFF, 0, 0}), number(65535), "65535"},
        {"i4", i4(-100000), number(-100000), "-100000"},
        {"ui4", u32Value(kUI4, 0xFFFFFFFF), number(4294967295), "4294967295"},
        {"i8", u64Value(VT_I8, 0x8000000000000001ull), number(-9223372036854775807), "-9223372036854775807"},
        {"ui8", u64Value(kUI8, 0xFFFFFFFFFFFFFFFFull), {std::numeric_limits<uint64_t>::max()},
         "18446744073709551615"},
        // libgsf gives a currency in its units of 1/10000, as stored.
        {"currency", u64Value(kCurrency, 25000), number(25000), "25000"},
        {"r4", typedBytes(VT_R4, {0, 0, 0xC0, 0x3F}), {1.5}, "1.5"},
        {"r8", r8(2.25), {2.25}, "2.25"},
        {"nan", r8(std::nan("")), otherValue("real", "nan"), R"({"type":"real","note":"nan"})"},
        {"true", boolean(0xFFFF), flag(true), "true"},
        {"false", boolean(0), flag(false), "false"},
        {"date", filetime(k2000), date("2000-01-01T00:00:00Z"), R"("2000-01-01T00:00:00Z")"},
        {"never", filetime(0), otherValue("filetime", {}, {}, 0), R"({"type":"filetime","value":0})"},
        {"variant", typedBytes(kVariant, {VT_I4, 0, 0, 0, 7, 0, 0, 0}), number(7), "7"},
        {"vector", typedBytes(VT_VECTOR | VT_I4, {2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}), vector({number(1), number(2)}),
         "[1,2]"},
        {"strings", stringVector({"a", "bc"}), vector({text("a"), text("bc")}), R"(["a","bc"])"},
        {"picture", clipboardBitmap(96), otherValue("clipboard", "bitmap", 96),
         R"({"type":"clipboard","note":"bitmap","bytes":96})"},
    };
    std::vector<UserProperty> user;
    for (const UserCase& c : cases) user.push_back({c.name, c.value});
    const Metadata m = readMetadata({}, userStream(user));
    EXPECT_TRUE(m.warnings.empty()) << m.warnings.front();
    const Json j = shw3host::metadataJson(m);
    for (const UserCase& c : cases) {
        const std::string key = std::string("custom:") + c.name;
        const MetadataValue* v = m.find(key);
        ASSERT_NE(v, nullptr) << key;
        EXPECT_EQ(*v, c.expected) << key;
        EXPECT_EQ(j[key].dump(), c.json) << key;
    }
}

// ---- what libgsf leaves out, or cannot read.

// libgsf stores what it reads in a table of names; a property of a type it
// does not read, or whose name it lacks or has already, leaves no entry. It
// says nothing of most of these, so the count of the properties listed is
// compared with what it stored, and the difference is a warning.
TEST(MetadataLeftOut, WhatLibgsfDoesNotKeepIsCountedInAWarning) {
    const std::vector<uint8_t> sixteen(16, 1);
    struct Case {
        const char* what;
        Bytes summary, docSummary;
        const char* warning;
    };
    PropertySet unnamed = documentSummaryInformation({.user = {{"named", i4(1)}}});
    unnamed.sections[1].properties.push_back({9, i4(2)});  // no dictionary entry
    const Case cases[] = {
        {"a blob", {}, userStream({{"kept", i4(1)}, {"blob", typedBytes(VT_BLOB, {4, 0, 0, 0, 1, 2, 3, 4})}}),
         "left out 1 of the 3 properties"},
        {"class ids, old dates, empty and null values, basic strings, an unknown type", {},
         userStream({{"clsid", rawValue(72, sixteen)},
                     {"vtdate", typedBytes(VT_DATE, {0, 0, 0, 0, 0, 0, 0xE0, 0x40})},
                     {"empty", rawValue(0)},
                     {"null", rawValue(1)},
                     {"bstr", typedBytes(VT_BSTR, {4, 0, 0, 0, 'a', 'b', 'c', 0})},
                     {"unknown", typedBytes(0x77, {1, 2, 3, 4})}}),
         "left out 6 of the 7 properties"},
        {"a user name twice", {}, userStream({{"twice", i4(1)}, {"twice", i4(2)}}), "left out 1 of the 3"},
        {"a user name without its dictionary entry", {}, build(unnamed), "left out 1 of the 3"},
        {"a summary property libgsf has no name for", stream(kSummaryFormat, {{0x99, lpstr("x")}}), {},
         "left out 1 of the 2"},
    };
    for (const Case& c : cases) {
        const Metadata m = readMetadata(c.summary, c.docSummary);
        ASSERT_EQ(m.warnings.size(), 1u) << c.what;
        EXPECT_NE(m.warnings[0].find(c.warning), std::string::npos) << c.what << ": " << m.warnings[0];
    }
}

// A user-defined name that is one of libgsf's own takes that property's
// place in its table: the company below is the user's value, and the one
// entry lost shows in the warning.
TEST(MetadataLeftOut, AUserNameLikeLibgsfsOwnTakesItsPlace) {
    DocSummaryInfo d;
    d.company = "Real";
    d.user = {{"dc:publisher", lpstr("User's")}};
    const Metadata m = readMetadata({}, documentSummaryInformationStream(d));
    EXPECT_EQ(*m.find("extended-properties:Company"), text("User's"));
    ASSERT_EQ(m.warnings.size(), 1u);
    EXPECT_NE(m.warnings[0].find("left out 1 of the 3"), std::string::npos) << m.warnings[0];
}

// ---- damage.

TEST(MetadataDamage, DamagedStreamsGiveWarningsNotCrashes) {
    const Bytes intact = documentSummaryInformationStream(
        {.category = "Review", .company = "Acme", .user = {{"Owner", lpstr("Ann")}, {"Size", i4(3)}}});
    Bytes cut = intact;
    cut.resize(cut.size() - 12);
    PropertySet badOrder = summaryInformation({.title = "T"});
    badOrder.byteOrder = 0x1234;
    PropertySet sectionPastEnd = summaryInformation({.title = "T"});
    sectionPastEnd.sections[0].position = 0x7FFFFFF0;
    PropertySet countPastEnd = summaryInformation({.title = "T"});
    countPastEnd.sections[0].count = 0x10000000;
    PropertySet valuePastEnd;
    valuePastEnd.sections = {Section{kSummaryFormat, {{PID_CODEPAGE, codePage(1252)}, {PIDSI_TITLE, {}, 0xFFFFFF}}}};
    const std::vector<uint8_t> ab = {'a', 'b'};
    PropertySet longString;
    longString.sections = {
        Section{kSummaryFormat, {{PID_CODEPAGE, codePage(1252)}, {PIDSI_TITLE, lpstrCounted(0xFFFFFF, ab)}}}};
    PropertySet unknownFormat;
    unknownFormat.sections = {Section{FormatId{1, 2, 3}, {{PID_CODEPAGE, codePage(1252)}, {2, lpstr("x")}}}};
    struct Case {
        const char* what;
        Bytes summary, docSummary;
        const char* warning;
        const char* survivor;  // a key read before the damage, or null
    };
    const Case cases[] = {
        {"cut short", {}, cut, "truncated", "cp:category"},
        {"not a property set", Bytes(64, 0xAB), {}, "Invalid MS property stream header", nullptr},
        {"too short for a header", Bytes{0xFE, 0xFF}, {}, "Unable to read MS property stream header", nullptr},
        {"a wrong byte-order mark", build(badOrder), {}, "Invalid MS property stream header", nullptr},
        {"a section past the end", build(sectionPastEnd), {}, "Invalid MS property section", nullptr},
        {"a property count past the end", build(countPastEnd), {}, "truncated", nullptr},
        {"a value past the end", build(valuePastEnd), {}, "Invalid MS property section", nullptr},
        {"a string longer than the stream", build(longString), {}, "len < 0x10000", "meta:codepage"},
        {"an unknown section format", build(unknownFormat), {}, "Unknown property section type, treating it as USER: 0 | 01 02 03", nullptr},
        {"a code page without a converter", summaryInformationStream({.codePage = 12345, .title = "T"}), {},
         "iconv", "dc:title"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        const Metadata m = readMetadata(c.summary, c.docSummary);
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(err, "") << c.what << ": libgsf's messages are warnings, not output";
        EXPECT_EQ(out, "") << c.what;
        ASSERT_FALSE(m.warnings.empty()) << c.what;
        const std::string stream = c.summary.empty() ? "DocumentSummaryInformation: " : "SummaryInformation: ";
        bool found = false;
        for (const std::string& w : m.warnings) {
            EXPECT_EQ(w.rfind(stream, 0), 0u) << c.what << ": " << w;
            found = found || w.find(c.warning) != std::string::npos;
            EXPECT_EQ(w.find('\n'), std::string::npos) << c.what << ": one line each";
        }
        EXPECT_TRUE(found) << c.what << ": " << testing::PrintToString(m.warnings);
        if (c.survivor != nullptr) {
            EXPECT_NE(m.find(c.survivor), nullptr) << c.what << ": " << c.survivor;
        }
    }
}

TEST(MetadataDamage, AbsentStreamsGiveNothing) {
    const Metadata none = readMetadata({}, {});
    EXPECT_TRUE(none.entries.empty());
    EXPECT_TRUE(none.warnings.empty());
    EXPECT_EQ(shw3host::metadataJson(none).dump(), "{}");
    EXPECT_TRUE(shw3host::metadataText(none).empty());

    const Metadata summaryOnly = readMetadata(summaryInformationStream({.title = "T"}), {});
    EXPECT_EQ(keysOf(summaryOnly), (std::vector<std::string>{"dc:title", "meta:codepage"}));
    const Metadata docOnly = readMetadata({}, documentSummaryInformationStream({.company = "Acme"}));
    EXPECT_EQ(keysOf(docOnly), (std::vector<std::string>{"extended-properties:Company", "meta:codepage"}));
}

// Each read gets the messages of its own streams, whatever the other
// threads read at the same time, and none reaches standard error.
TEST(MetadataDamage, ThreadsKeepTheirOwnWarnings) {
    struct Input {
        Bytes summary, docSummary;
        Metadata expected;
    };
    std::vector<Input> inputs;
    inputs.push_back({summaryInformationStream({.title = "clean", .created = k2000}), {}, {}});
    inputs.push_back({Bytes(64, 0xAB), {}, {}});
    inputs.push_back({summaryInformationStream({.codePage = 12345, .title = "T"}), {}, {}});
    inputs.push_back({{}, userStream({{"e", typedBytes(10, {5, 0, 7, 0x80})}, {"k", i4(1)}}), {}});
    for (Input& in : inputs) in.expected = readMetadata(in.summary, in.docSummary);
    ASSERT_TRUE(inputs[0].expected.warnings.empty());
    for (size_t i = 1; i < inputs.size(); ++i) ASSERT_FALSE(inputs[i].expected.warnings.empty()) << i;

    testing::internal::CaptureStderr();
    std::vector<int> failures(8, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < failures.size(); ++t) {
        threads.emplace_back([&, t] {
            for (size_t round = 0; round < 200; ++round) {
                const Input& in = inputs[(t + round) % inputs.size()];
                const Metadata m = readMetadata(in.summary, in.docSummary);
                if (m.warnings != in.expected.warnings || keysOf(m) != keysOf(in.expected)) ++failures[t];
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(failures, std::vector<int>(failures.size(), 0));
}

// ---- renderings.

TEST(MetadataRendering, JsonKeepsTheOrderAndTextShowsOneLineEach) {
    const Metadata m = readMetadata(
        stream(kSummaryFormat, {{PIDSI_TITLE, lpstr("Two\nlines\tand a tab")},
                                {PIDSI_LASTPRINTED, filetime(0)},
                                {14, i4(3)}}),
        userStream({{"picture", clipboardBitmap(96)}, {"parts", stringVector({"a", "b\"c"})}, {"ratio", r8(0.5)}}));
    EXPECT_EQ(shw3host::metadataJson(m).dump(),
              R"({"dc:title":"Two\nlines\tand a tab","meta:print-date":{"type":"filetime","value":0},)"
              R"("meta:page-count":3,"meta:codepage":1252,"custom:parts":["a","b\"c"],)"
              R"("custom:picture":{"type":"clipboard","note":"bitmap","bytes":96},"custom:ratio":0.5})");
    EXPECT_EQ(shw3host::metadataText(m), (std::vector<std::string>{
                                             "  dc:title: Two\\nlines\\tand a tab",
                                             "  meta:print-date: filetime 0 (never)",
                                             "  meta:page-count: 3",
                                             "  meta:codepage: 1252",
                                             "  custom:parts: [\"a\",\"b\\\"c\"]",
                                             "  custom:picture: clipboard bitmap, 96 bytes",
                                             "  custom:ratio: 0.5",
                                         }));
}

// ---- where the filter's own reading differs.

// The filter's reading of the same streams: the property-set readers over
// a compound file that holds them.
shw3host::CollectedDocument filterReading(const Bytes& summary, const Bytes& docSummary) {
    shw3host::MemoryStorage::Streams streams;
    if (!summary.empty()) streams[SHW3_SUMMARY_STREAM_NAME] = summary;
    if (!docSummary.empty()) streams[SHW3_DOCSUMMARY_STREAM_NAME] = docSummary;
    shw3host::MemoryStorage storage(std::move(streams));
    shw3host::CollectedDocument document;
    shw3host::collectPropertySets(shw3test::filter(), storage, document);
    return document;
}

const shw3host::CollectedProperty* userProperty(const shw3host::CollectedDocument& d, std::string_view name) {
    for (const auto& p : d.properties) {
        if (p.code >= shw3host::kPropFirstUserDefined && p.name == name) return &p;
    }
    return nullptr;
}

// The code page is a 16-bit unsigned number stored as VT_I2: libgsf reads
// it signed, so UTF-8's 65001 comes from it as -535, and this module gives
// the number back. The filter reads the text of that code page the same.
TEST(MetadataAgainstFilter, CodePagesAboveSignedRangeAreGivenBack) {
    const Bytes summary = summaryInformationStream({.codePage = 65001, .title = "\xC3\xA9t\xC3\xA9"});
    const Metadata m = readMetadata(summary, {});
    EXPECT_EQ(*m.find("meta:codepage"), number(65001));
    EXPECT_EQ(*m.find("dc:title"), text("\xC3\xA9t\xC3\xA9"));
    const auto document = filterReading(summary, {});
    ASSERT_NE(document.property(shw3host::kPropTitle), nullptr);
    EXPECT_EQ(document.property(shw3host::kPropTitle)->value.text, "\xC3\xA9t\xC3\xA9");
}

// A byte its code page leaves undefined: the filter puts U+FFFD in its
// place and keeps the rest; libgsf's converter gives up on the whole text,
// which stays typed here, with libgsf's message as a warning.
TEST(MetadataAgainstFilter, UndefinedBytesLoseTheWholeTextInLibgsf) {
    const Bytes summary = summaryInformationStream({.title = "A\x81" "B"});
    const auto document = filterReading(summary, {});
    ASSERT_NE(document.property(shw3host::kPropTitle), nullptr);
    EXPECT_EQ(document.property(shw3host::kPropTitle)->value.text, "A\xEF\xBF\xBD" "B");
    EXPECT_EQ(document.property(shw3host::kPropTitle)->unmapped, 1u);

    const Metadata m = readMetadata(summary, {});
    EXPECT_EQ(*m.find("dc:title"), otherValue("text", "not convertible from its code page"));
    ASSERT_EQ(m.warnings.size(), 1u);
    EXPECT_NE(m.warnings[0].find("Invalid byte sequence"), std::string::npos) << m.warnings[0];
}

// libgsf keeps a date as seconds since 1970 in 32 bits, so a date before
// 1970 or after 2106 comes from it wrapped, and a zero FILETIME, which
// means "never", as 2009-04-22T19:24:48Z (recognised here). The filter
// reads any date of four-digit years.
TEST(MetadataAgainstFilter, DatesOutsideLibgsfsRangeWrap) {
    const Bytes summary = summaryInformationStream({.title = "T", .created = k1970 - kSecond, .lastSaved = 0});
    const auto document = filterReading({}, userStream({{"early", filetime(k1970 - kSecond)}, {"zero", filetime(0)}}));
    ASSERT_NE(userProperty(document, "early"), nullptr);
    EXPECT_EQ(shw3host::isoDateFromDays(userProperty(document, "early")->value.real), "1969-12-31T23:59:59Z");
    ASSERT_NE(userProperty(document, "zero"), nullptr);
    EXPECT_EQ(shw3host::isoDateFromDays(userProperty(document, "zero")->value.real), "1601-01-01T00:00:00Z");

    const Metadata m = readMetadata(summary, {});
    EXPECT_EQ(*m.find("dcterms:created"), date("2106-02-07T06:28:15Z"));
    EXPECT_EQ(*m.find("dcterms:modified"), otherValue("filetime", {}, {}, 0));
}

// Types one reader reads and the other does not. The filter names every
// user-defined property but sends a value only for text, 16- and 32-bit
// integers, doubles, booleans and dates; libgsf reads more types (wider
// and unsigned integers, single floats, currency, vectors, clipboard
// pictures) but leaves out blobs, class ids, VT_DATE, VT_BSTR and empty
// values, name and all.
TEST(MetadataAgainstFilter, UnusualTypesReadByOneOrTheOther) {
    const std::vector<uint8_t> sixteen(16, 1);
    const Bytes bytes = userStream({
        {"blob", typedBytes(VT_BLOB, {4, 0, 0, 0, 1, 2, 3, 4})},
        {"clsid", rawValue(72, sixteen)},
        {"vtdate", typedBytes(VT_DATE, {0, 0, 0, 0, 0, 0, 0xE0, 0x40})},
        {"empty", rawValue(0)},
        {"i8", u64Value(VT_I8, 5)},
        {"r4", typedBytes(VT_R4, {0, 0, 0xC0, 0x3F})},
        {"vector", typedBytes(VT_VECTOR | VT_I4, {1, 0, 0, 0, 9, 0, 0, 0})},
        {"picture", clipboardBitmap(8)},
    });
    const auto document = filterReading({}, bytes);
    const Metadata m = readMetadata({}, bytes);
    using Kind = shw3host::PropertyValue::Kind;
    struct Case {
        const char* name;
        Kind filterKind;
        std::optional<MetadataValue> libgsf;  // none: left out
    };
    const Case cases[] = {
        {"blob", Kind::None, std::nullopt},
        {"clsid", Kind::None, std::nullopt},
        {"vtdate", Kind::None, std::nullopt},
        {"empty", Kind::String, std::nullopt},
        {"i8", Kind::None, number(5)},
        {"r4", Kind::None, MetadataValue{1.5}},
        {"vector", Kind::None, vector({number(9)})},
        {"picture", Kind::None, otherValue("clipboard", "bitmap", 8)},
    };
    for (const Case& c : cases) {
        const auto* p = userProperty(document, c.name);
        ASSERT_NE(p, nullptr) << c.name << ": the filter names it";
        EXPECT_EQ(p->value.kind, c.filterKind) << c.name;
        const MetadataValue* v = m.find(std::string("custom:") + c.name);
        if (c.libgsf) {
            ASSERT_NE(v, nullptr) << c.name;
            EXPECT_EQ(*v, *c.libgsf) << c.name;
        } else {
            EXPECT_EQ(v, nullptr) << c.name;
        }
    }
    ASSERT_EQ(m.warnings.size(), 1u);
    EXPECT_NE(m.warnings[0].find("left out 4 of the 9"), std::string::npos) << m.warnings[0];
}

}  // namespace
