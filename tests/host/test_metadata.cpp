// test_metadata.cpp: the property sets under the pipelines' keys: each
// key's source, the order of the entries, dates in UTC, counts as numbers,
// user-defined values of every type, blobs of known layout, what is left
// out and said, damaged streams, absent streams, several threads at once,
// the JSON and text renderings; and where the filter's own reading of the
// same bytes differs, and why.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

#include "shw3.h"
#include "shw3_collect_drivers.h"
#include "shw3_metadata.h"
#include "shw3_propbuilder.h"
#include "shw3_test_support.h"
#include "shw3_dates.h"

namespace shw3host {
// Failure messages show values as their JSON.
void PrintTo(const MetadataValue& value, std::ostream* out) { *out << metadataValueJson(value).dump(); }
}  // namespace shw3host

namespace {

using namespace shw3builders;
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
        {k1970 + 0xFFFFFFFFull * kSecond, date("2106-02-07T06:28:15Z")},
        {k1970 + 0x100000000ull * kSecond, date("2106-02-07T06:28:16Z")},  // past 32-bit seconds
        {k2019 + (86400 + 3723) * kSecond, date("2019-04-18T19:42:03Z")},
        {1, date("1601-01-01T00:00:00Z")},
        {2650467743999999999ull, date("9999-12-31T23:59:59Z")},
        // Zero means "never": kept as the FILETIME it is, not shown as a date;
        // so is a date of a five-digit year.
        {0, otherValue("filetime", {}, {}, 0)},
        {2650467744000000000ull, otherValue("filetime", "after 9999", {}, 2650467744000000000)},
        {0xFFFFFFFFFFFFFFFFull, otherValue("filetime", "after 9999")},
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
        {"i1", rawValue(kI1, {0xFF, 0, 0, 0}), number(-1), "-1"},
        {"ui1", rawValue(kUI1, {0xFF, 0, 0, 0}), number(255), "255"},
        {"i2", i2(-7), number(-7), "-7"},
        {"ui2", rawValue(kUI2, {0xFF, 0xFF, 0, 0}), number(65535), "65535"},
        {"i4", i4(-100000), number(-100000), "-100000"},
        {"ui4", u32Value(kUI4, 0xFFFFFFFF), number(4294967295), "4294967295"},
        {"i8", u64Value(VT_I8, 0x8000000000000001ull), number(-9223372036854775807), "-9223372036854775807"},
        {"ui8", u64Value(kUI8, 0xFFFFFFFFFFFFFFFFull), {std::numeric_limits<uint64_t>::max()},
         "18446744073709551615"},
        // A currency in its stored units of 1/10,000, as libgsf gives it too.
        {"currency", u64Value(kCurrency, 25000), number(25000), "25000"},
        {"r4", rawValue(VT_R4, {0, 0, 0xC0, 0x3F}), {1.5}, "1.5"},
        {"r8", r8(2.25), {2.25}, "2.25"},
        {"nan", r8(std::nan("")), otherValue("real", "nan"), R"({"type":"real","note":"nan"})"},
        {"true", boolean(0xFFFF), flag(true), "true"},
        {"false", boolean(0), flag(false), "false"},
        {"date", filetime(k2000), date("2000-01-01T00:00:00Z"), R"("2000-01-01T00:00:00Z")"},
        {"never", filetime(0), otherValue("filetime", {}, {}, 0), R"({"type":"filetime","value":0})"},
        {"variant", rawValue(kVariant, {VT_I4, 0, 0, 0, 7, 0, 0, 0}), number(7), "7"},
        {"vector", rawValue(VT_VECTOR | VT_I4, {2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}), vector({number(1), number(2)}),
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

// ---- what is left out, and what is not.

// A warning means something a reader would want is missing: a value of a
// type no reader knows, a user-defined name given twice (the second value
// is lost), a property the dictionary does not name, a property of the
// summary whose identifier has no meaning.
TEST(MetadataLeftOut, WhatIsLostIsAWarning) {
    struct Case {
        const char* what;
        Bytes summary, docSummary;
        const char* warning;
        const char* kept;  // a key read beside it
    };
    PropertySet unnamed = documentSummaryInformation({.user = {{"named", i4(1)}}});
    unnamed.sections[1].properties.push_back({9, i4(2)});  // no dictionary entry
    const Case cases[] = {
        {"an unknown type", {}, userStream({{"kept", i4(1)}, {"unknown", rawValue(0x77, {1, 2, 3, 4})}}),
         "section 2: property 3 (\"unknown\") of type 0x0077, which this reader does not know; left out", "custom:kept"},
        {"a user name twice", {}, userStream({{"twice", i4(1)}, {"twice", i4(2)}}),
         "custom:twice is given twice; the second value, 2, left out", "custom:twice"},
        {"a user name without its dictionary entry", {}, build(unnamed),
         "section 2: property 9 has no name in the dictionary; left out", "custom:named"},
        {"a summary property without a meaning", stream(kSummaryFormat, {{0x99, lpstr("x")}}), {},
         "section 1: property 153 has no meaning known here; left out", "meta:codepage"},
        // The warning stays one line whatever the name holds.
        {"a name with a line end", {}, userStream({{"kept", i4(1)}, {"two\nlines", rawValue(0x77, {1, 2, 3, 4})}}),
         "section 2: property 3 (\"two\\x0alines\") of type 0x0077", "custom:kept"},
    };
    for (const Case& c : cases) {
        const Metadata m = readMetadata(c.summary, c.docSummary);
        ASSERT_EQ(m.warnings.size(), 1u) << c.what << ": " << testing::PrintToString(m.warnings);
        EXPECT_NE(m.warnings[0].find(c.warning), std::string::npos) << c.what << ": " << m.warnings[0];
        EXPECT_NE(m.find(c.kept), nullptr) << c.what;
    }
    EXPECT_EQ(*readMetadata({}, userStream({{"twice", i4(1)}, {"twice", i4(2)}})).find("custom:twice"), number(1))
        << "the first value is kept";
}

// Whole files read clean: empty and null values hold nothing to lose, and
// types without a plain JSON form are given as what they are, none of them a
// warning.
TEST(MetadataLeftOut, EveryTypeASoundStreamHoldsReadsWithoutWarning) {
    const std::vector<uint8_t> classId = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                                          0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
    constexpr uint32_t kError = 10, kDecimal = 14, kInt = 22, kUInt = 23;
    struct Case {
        const char* name;
        Value value;
        std::optional<MetadataValue> expected;  // none: no entry
    };
    const Case cases[] = {
        {"empty", rawValue(0), std::nullopt},
        {"null", rawValue(1), std::nullopt},
        {"blob", rawValue(VT_BLOB, {4, 0, 0, 0, 1, 2, 3, 4}), otherValue("blob", {}, 4)},
        {"clsid", rawValue(72, classId), text("{F29F85E0-4FF9-1068-AB91-08002B27B3D9}")},
        // 36526.5 days after 1899-12-30 is noon on 2000-01-01.
        {"vtdate", rawValue(VT_DATE, {0, 0, 0, 0, 0xD0, 0xD5, 0xE1, 0x40}), date("2000-01-01T12:00:00Z")},
        // 3,000,000 days: past 9999.
        {"late vtdate", rawValue(VT_DATE, {0, 0, 0, 0, 0x60, 0xE3, 0x46, 0x41}),
         otherValue("date", "3000000 days after 1899-12-30")},
        {"bstr", rawValue(VT_BSTR, {4, 0, 0, 0, 'a', 'b', 'c', 0}), text("abc")},
        {"error", rawValue(kError, {5, 0, 7, 0x80}), otherValue("error", {}, {}, 0x80070005)},
        // 12345 scaled by 10^2, negative.
        {"decimal", rawValue(kDecimal, {0, 0, 2, 0x80, 0, 0, 0, 0, 0x39, 0x30, 0, 0, 0, 0, 0, 0}), MetadataValue{-123.45}},
        {"int", rawValue(kInt, {0xFE, 0xFF, 0xFF, 0xFF}), number(-2)},
        {"uint", rawValue(kUInt, {0xFE, 0xFF, 0xFF, 0xFF}), number(4294967294)},
    };
    std::vector<UserProperty> user;
    for (const Case& c : cases) user.push_back({c.name, c.value});
    const Metadata m = readMetadata({}, userStream(user));
    EXPECT_TRUE(m.warnings.empty()) << testing::PrintToString(m.warnings);
    for (const Case& c : cases) {
        const MetadataValue* v = m.find(std::string("custom:") + c.name);
        if (!c.expected) {
            EXPECT_EQ(v, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(v, nullptr) << c.name;
        EXPECT_EQ(*v, *c.expected) << c.name;
    }
}

// Blobs whose layout is known: the document's GUID and the link base as
// their text, the hyperlink list as its links (the address, then "#" and
// the place within it where there is one).
Value utf16Blob(std::u16string_view text) {
    Bytes b;
    putU32(b, static_cast<uint32_t>(2 * (text.size() + 1)));
    for (char16_t c : text) putU16(b, c);
    putU16(b, 0);
    while (b.size() % 4 != 0) b.push_back(0);
    return rawValue(VT_BLOB, b);
}

// Six variants a link: four numbers, the address, the place; each padded to
// four bytes, the padding of the second link's strings not zero, as writers
// leave it.
Value hyperlinkBlob(std::vector<std::pair<std::u16string, std::u16string>> links) {
    Bytes list;
    putU32(list, static_cast<uint32_t>(6 * links.size()));
    for (const auto& [address, place] : links) {
        for (uint32_t n : {0x003C002Du, 1u, 0u, 6u}) {
            putU32(list, VT_I4);
            putU32(list, n);
        }
        for (const std::u16string& s : {address, place}) {
            putU32(list, VT_LPWSTR);
            putU32(list, static_cast<uint32_t>(s.size() + 1));
            for (char16_t c : s) putU16(list, c);
            putU16(list, 0);
            while (list.size() % 4 != 0) list.push_back(0x13);
        }
    }
    Bytes b;
    putU32(b, static_cast<uint32_t>(list.size()));
    b.insert(b.end(), list.begin(), list.end());
    return rawValue(VT_BLOB, b);
}

TEST(MetadataLeftOut, BlobsOfKnownLayoutAreDecoded) {
    const std::vector<uint8_t> sixteen = {0x78, 0x56, 0x34, 0x12, 0x34, 0x12, 0x78, 0x56,
                                          0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78};
    Bytes binaryGuid;
    putU32(binaryGuid, 16);
    binaryGuid.insert(binaryGuid.end(), sixteen.begin(), sixteen.end());
    struct Case {
        const char* what;
        UserProperty property;
        MetadataValue expected;
    };
    const Case cases[] = {
        {"a GUID as its text", {"_PID_GUID", utf16Blob(u"{8D3B2A4C-1E2F-4A5B-9C6D-7E8F90A1B2C3}")},
         text("{8D3B2A4C-1E2F-4A5B-9C6D-7E8F90A1B2C3}")},
        {"a GUID as its 16 bytes", {"_PID_GUID", rawValue(VT_BLOB, binaryGuid)},
         text("{12345678-1234-5678-9ABC-DEF012345678}")},
        {"the link base", {"_PID_LINKBASE", utf16Blob(u"http://example.org/base/")}, text("http://example.org/base/")},
        {"an empty link base", {"_PID_LINKBASE", utf16Blob(u"")}, text("")},
        {"hyperlinks", {"_PID_HLINKS", hyperlinkBlob({{u"http://example.org/", u""}, {u"", u"_Toc1"}, {u"a.doc", u"b"}})},
         vector({text("http://example.org/"), text("#_Toc1"), text("a.doc#b")})},
        {"another blob", {"_PID_OTHER", utf16Blob(u"x")}, otherValue("blob", {}, 4)},
    };
    for (const Case& c : cases) {
        const Metadata m = readMetadata({}, userStream({c.property}));
        EXPECT_TRUE(m.warnings.empty()) << c.what << ": " << testing::PrintToString(m.warnings);
        const MetadataValue* v = m.find("custom:" + c.property.name);
        ASSERT_NE(v, nullptr) << c.what;
        EXPECT_EQ(*v, c.expected) << c.what;
    }
    // A hyperlink list that is not one is given as the blob it is, and said.
    Bytes five;
    putU32(five, 12);
    putU32(five, 5);  // not six values a link
    putU32(five, 0);
    putU32(five, 0);
    const Metadata damaged = readMetadata({}, userStream({{"_PID_HLINKS", rawValue(VT_BLOB, five)}}));
    EXPECT_EQ(*damaged.find("custom:_PID_HLINKS"), otherValue("blob", {}, 12));
    ASSERT_EQ(damaged.warnings.size(), 1u);
    EXPECT_NE(damaged.warnings[0].find("\"_PID_HLINKS\": the hyperlink list"), std::string::npos) << damaged.warnings[0];
}

// A user-defined name that looks like one of the summary's keys stays a
// user-defined property: it neither takes the company's place nor hides it.
TEST(MetadataLeftOut, AUserNameNeverTakesAKnownPropertysPlace) {
    DocSummaryInfo d;
    d.company = "Real";
    d.user = {{"dc:publisher", lpstr("User's")}};
    const Metadata m = readMetadata({}, documentSummaryInformationStream(d));
    EXPECT_EQ(*m.find("extended-properties:Company"), text("Real"));
    EXPECT_EQ(*m.find("custom:dc:publisher"), text("User's"));
    EXPECT_TRUE(m.warnings.empty()) << m.warnings.front();
}

// Some writers give the user-defined section the document summary's own
// identifier: its dictionary still names its properties.
TEST(MetadataLeftOut, ADictionaryNamesPropertiesWhateverTheSectionsIdentifier) {
    PropertySet set = documentSummaryInformation({.category = "Real", .user = {{"Field", lpstr("value")}}});
    set.sections[1].format = kDocSummaryFormat;
    const Metadata m = readMetadata({}, build(set));
    EXPECT_EQ(*m.find("cp:category"), text("Real"));
    EXPECT_EQ(*m.find("custom:Field"), text("value"));
    EXPECT_TRUE(m.warnings.empty()) << m.warnings.front();
}


// A dictionary may name an identifier more than once, and in any order: the
// first name it gives an identifier is the one its property goes by, and a
// dictionary cut short says how many identifiers it had named by then.
TEST(MetadataLeftOut, TheFirstNameOfAnIdentifierIsTheOneItGoesBy) {
    struct Case {
        const char* what;
        std::vector<DictionaryEntry> names;
        std::vector<const char*> keys;  // the user-defined keys read
        const char* warning;            // or null
    };
    const Case cases[] = {
        {"in order", {{2, "Two"}, {3, "Three"}}, {"custom:Three", "custom:Two"}, nullptr},
        {"out of order", {{3, "Three"}, {2, "Two"}}, {"custom:Three", "custom:Two"}, nullptr},
        {"one identifier named twice", {{3, "Three"}, {2, "First"}, {2, "Second"}}, {"custom:First", "custom:Three"},
         nullptr},
        {"cut short after a name given twice", {{2, "First"}, {2, "Second"}, {3, "Three", 0xFFFFFF}},
         {"custom:First"}, "section 2: the dictionary runs past the end of the stream ("},
    };
    for (const Case& c : cases) {
        PropertySet set = documentSummaryInformation({.user = {{"Two", lpstr("v2")}, {"Three", lpstr("v3")}}});
        set.sections[1].properties[0].value = dictionary(c.names);
        const Metadata m = readMetadata({}, build(set));
        std::vector<std::string> custom;
        for (const std::string& key : keysOf(m)) {
            if (key.rfind("custom:", 0) == 0) custom.push_back(key);
        }
        EXPECT_EQ(custom, std::vector<std::string>(c.keys.begin(), c.keys.end())) << c.what;
        if (c.warning == nullptr) {
            EXPECT_TRUE(m.warnings.empty()) << c.what << ": " << testing::PrintToString(m.warnings);
            continue;
        }
        ASSERT_EQ(m.warnings.size(), 1u) << c.what;
        EXPECT_NE(m.warnings[0].find(c.warning), std::string::npos) << c.what << ": " << m.warnings[0];
        EXPECT_NE(m.warnings[0].find(" after 1 names"), std::string::npos) << c.what << ": " << m.warnings[0];
    }
    const Metadata twice = readMetadata({}, [] {
        PropertySet set = documentSummaryInformation({.user = {{"Two", lpstr("v2")}}});
        const DictionaryEntry names[] = {{2, "First"}, {2, "Second"}};
        set.sections[1].properties[0].value = dictionary(names);
        return build(set);
    }());
    EXPECT_EQ(*twice.find("custom:First"), text("v2")) << "the value goes by the first name";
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
    PropertySet vectorPastEnd;
    {
        Bytes huge;
        putU32(huge, 0x10000000);
        vectorPastEnd.sections = {Section{kSummaryFormat, {{PID_CODEPAGE, codePage(1252)},
                                                            {PIDSI_TITLE, rawValue(VT_VECTOR | VT_I4, huge)}}}};
    }
    PropertySet longDictionary = documentSummaryInformation({.company = "Acme", .user = {{"Owner", lpstr("Ann")}}});
    {
        const DictionaryEntry entry{2, "Owner", 0xFFFFFF};
        longDictionary.sections[1].properties[0].value = dictionary(std::span(&entry, 1));
    }
    // Ten thousand properties, each pointing at the same vector of every
    // byte that follows: read each in full and the work would grow with the
    // square of the stream.
    PropertySet overlapping;
    {
        Bytes many;
        putU32(many, 60000);
        many.insert(many.end(), 60000, 1);
        Section section{kSummaryFormat, {{PID_CODEPAGE, codePage(1252)}, {1000, rawValue(VT_VECTOR | 17, many)}}};
        // The vector stands after the list and the code page's value.
        const uint32_t vectorAt = 8 + 8 * 10001 + 8;
        for (uint32_t pid = 1001; pid < 11000; ++pid) section.properties.push_back({pid, {}, vectorAt});
        overlapping.sections = {section};
    }
    // Two thousand section entries that all point at one section of five
    // thousand properties.
    PropertySet sharedList;
    {
        Section section{kSummaryFormat, {{PID_CODEPAGE, codePage(1252)}}};
        for (uint32_t pid = 1000; pid < 6000; ++pid) section.properties.push_back({pid, i4(1)});
        sharedList.sections.push_back(section);
        const uint32_t at = 28 + 20 * 2000;
        sharedList.sections[0].position = at;
        for (int i = 1; i < 2000; ++i) sharedList.sections.push_back(Section{kSummaryFormat, {}, {}, {}, at});
    }
    PropertySet unknownFormat;
    unknownFormat.sections = {Section{FormatId{1, 2, 3}, {{PID_CODEPAGE, codePage(1252)}, {2, lpstr("x")}}}};
    struct Case {
        const char* what;
        Bytes summary, docSummary;
        const char* warning;
        const char* survivor;  // a key read before the damage, or null
    };
    const Case cases[] = {
        {"cut short", {}, cut, "section 2: its 100 bytes from 140 run past the end of the stream at 228",
         "cp:category"},
        {"not a property set", Bytes(64, 0xAB), {}, "not a property set: it starts 0xABAB 0xABAB", nullptr},
        {"too short for a header", Bytes{0xFE, 0xFF}, {}, "not a property set: 2 bytes, too short for its header",
         nullptr},
        {"a wrong byte-order mark", build(badOrder), {}, "not a property set: it starts 0x1234 0x0000", nullptr},
        {"a section past the end", build(sectionPastEnd), {}, "section 1 at 2147483632 lies past the end of the stream",
         nullptr},
        {"a property count past the end", build(countPastEnd), {},
         "section 1: lists 268435456 properties; the stream holds 4 of the list (and 1 more problem in this stream)",
         "meta:codepage"},
        {"a value past the end", build(valuePastEnd), {}, "section 1: property 2 runs past the end of the stream",
         "meta:codepage"},
        {"a string longer than the stream", build(longString), {},
         "section 1: property 2 runs past the end of the stream (16777215 bytes wanted", "meta:codepage"},
        {"a vector longer than the stream", build(vectorPastEnd), {},
         "section 1: property 2 holds a vector of 268435456 elements, more than its", "meta:codepage"},
        {"an unknown section format without a dictionary", build(unknownFormat), {},
         "section 1: property 2 has no name in the dictionary; left out", "meta:codepage"},
        {"a code page without a converter", summaryInformationStream({.codePage = 12345, .title = "T\xE9"}), {},
         "dc:title: 1 character not convertible from code page 12345 became U+FFFD", "dc:title"},
        {"a dictionary longer than the stream", build(longDictionary), {},
         "section 2: the dictionary runs past the end of the stream", "extended-properties:Company"},
        {"values that overlap", build(overlapping), {}, "reading stopped at property", "meta:codepage"},
        {"sections that share one list", build(sharedList), {}, "the sections overlap far more than a sound stream's can",
         "meta:codepage"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        const Metadata m = readMetadata(c.summary, c.docSummary);
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(err, "") << c.what << ": damage is a warning, not output";
        EXPECT_EQ(out, "") << c.what;
        // One line for the damaged stream, however many entries it spoils.
        ASSERT_EQ(m.warnings.size(), 1u) << c.what << ": " << testing::PrintToString(m.warnings);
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

// The metadata is the host's own reading: no library of another reader is
// loaded for it, whatever the streams hold.
TEST(MetadataDamage, ReadingLoadsNoOtherLibrary) {
    const Metadata m = readMetadata(summaryInformationStream({.codePage = 932, .title = "\x82\xa0"}),
                                    userStream({{"x", lpstr("y")}, {"bad", rawValue(0x77, {})}}));
    ASSERT_EQ(*m.find("dc:title"), text("\xE3\x81\x82"));
    std::ifstream maps("/proc/self/maps");
    ASSERT_TRUE(maps.is_open());
    for (std::string line; std::getline(maps, line);) EXPECT_EQ(line.find("libgsf"), std::string::npos) << line;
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
    inputs.push_back({summaryInformationStream({.codePage = 12345, .title = "T\xE9"}), {}, {}});
    inputs.push_back({{}, userStream({{"e", rawValue(0x77, {5, 0, 7, 0x80})}, {"k", i4(1)}}), {}});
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

// The code page is a 16-bit unsigned number stored as VT_I2: UTF-8's 65001
// is given as that number, not as the -535 its bits make when read signed.
// The filter reads the text of that code page the same.
TEST(MetadataAgainstFilter, CodePagesAboveSignedRangeAreGivenBack) {
    const Bytes summary = summaryInformationStream({.codePage = 65001, .title = "\xC3\xA9t\xC3\xA9"});
    const Metadata m = readMetadata(summary, {});
    EXPECT_EQ(*m.find("meta:codepage"), number(65001));
    EXPECT_EQ(*m.find("dc:title"), text("\xC3\xA9t\xC3\xA9"));
    const auto document = filterReading(summary, {});
    ASSERT_NE(document.property(shw3host::kPropTitle), nullptr);
    EXPECT_EQ(document.property(shw3host::kPropTitle)->value.text, "\xC3\xA9t\xC3\xA9");
}

// A byte its code page leaves undefined becomes U+FFFD in both readings, the
// rest of the text kept; the metadata says so in a warning. (libgsf's
// converter gives up on the whole text.)
TEST(MetadataAgainstFilter, UndefinedBytesBecomeReplacementsInBoth) {
    const Bytes summary = summaryInformationStream({.title = "A\x81" "B"});
    const auto document = filterReading(summary, {});
    ASSERT_NE(document.property(shw3host::kPropTitle), nullptr);
    EXPECT_EQ(document.property(shw3host::kPropTitle)->value.text, "A\xEF\xBF\xBD" "B");
    EXPECT_EQ(document.property(shw3host::kPropTitle)->unmapped, 1u);

    const Metadata m = readMetadata(summary, {});
    EXPECT_EQ(*m.find("dc:title"), text("A\xEF\xBF\xBD" "B"));
    ASSERT_EQ(m.warnings.size(), 1u);
    EXPECT_EQ(m.warnings[0], "SummaryInformation: dc:title: 1 character not convertible from code page 1252 became U+FFFD");
}

// Dates of any four-digit year, in both readings: before 1970 and after
// 2106 too (libgsf keeps seconds since 1970 in 32 bits, and would wrap
// them). A zero FILETIME means "never" and stays typed.
TEST(MetadataAgainstFilter, DatesOfAnyYear) {
    const uint64_t k2200 = k1970 + 7258118400ull * kSecond;  // 2200-01-01T00:00:00Z
    const Bytes summary = summaryInformationStream({.title = "T", .created = k1970 - kSecond, .lastSaved = 0});
    const auto document = filterReading({}, userStream({{"early", filetime(k1970 - kSecond)}, {"zero", filetime(0)}}));
    ASSERT_NE(userProperty(document, "early"), nullptr);
    EXPECT_EQ(shw3host::isoDateFromDays(userProperty(document, "early")->value.real), "1969-12-31T23:59:59Z");
    ASSERT_NE(userProperty(document, "zero"), nullptr);
    EXPECT_EQ(shw3host::isoDateFromDays(userProperty(document, "zero")->value.real), "1601-01-01T00:00:00Z");

    const Metadata m = readMetadata(summary, userStream({{"late", filetime(k2200)}, {"first", filetime(1)}}));
    EXPECT_EQ(*m.find("dcterms:created"), date("1969-12-31T23:59:59Z"));
    EXPECT_EQ(*m.find("dcterms:modified"), otherValue("filetime", {}, {}, 0));
    EXPECT_EQ(*m.find("custom:late"), date("2200-01-01T00:00:00Z"));
    EXPECT_EQ(*m.find("custom:first"), date("1601-01-01T00:00:00Z"));
}

// Types one reader reads and the other does not. The filter names every
// user-defined property but sends a value only for text, 16- and 32-bit
// integers, doubles, booleans and dates; the metadata reads every type.
TEST(MetadataAgainstFilter, UnusualTypesReadByTheMetadataOnly) {
    const std::vector<uint8_t> sixteen(16, 1);
    const Bytes bytes = userStream({
        {"blob", rawValue(VT_BLOB, {4, 0, 0, 0, 1, 2, 3, 4})},
        {"clsid", rawValue(72, sixteen)},
        {"vtdate", rawValue(VT_DATE, {0, 0, 0, 0, 0, 0, 0xE0, 0x40})},
        {"empty", rawValue(0)},
        {"i8", u64Value(VT_I8, 5)},
        {"r4", rawValue(VT_R4, {0, 0, 0xC0, 0x3F})},
        {"vector", rawValue(VT_VECTOR | VT_I4, {1, 0, 0, 0, 9, 0, 0, 0})},
        {"picture", clipboardBitmap(8)},
    });
    const auto document = filterReading({}, bytes);
    const Metadata m = readMetadata({}, bytes);
    using Kind = shw3host::PropertyValue::Kind;
    struct Case {
        const char* name;
        Kind filterKind;
        std::optional<MetadataValue> metadata;  // none: no entry
    };
    const Case cases[] = {
        {"blob", Kind::None, otherValue("blob", {}, 4)},
        {"clsid", Kind::None, text("{01010101-0101-0101-0101-010101010101}")},
        {"vtdate", Kind::None, date("1989-09-17T00:00:00Z")},  // 32,768 days after 1899-12-30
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
        if (c.metadata) {
            ASSERT_NE(v, nullptr) << c.name;
            EXPECT_EQ(*v, *c.metadata) << c.name;
        } else {
            EXPECT_EQ(v, nullptr) << c.name;
        }
    }
    EXPECT_TRUE(m.warnings.empty()) << m.warnings.front();
}

// The two views of one property: a title listed with no value (VT_EMPTY)
// is "" in the filter's properties, which sends its tags with nothing
// between, and absent from the metadata, which has no value to give; a
// title stored as empty text is "" in both.
TEST(MetadataAgainstFilter, AnEmptyValueIsEmptyTextInPropertiesAndAbsentInMetadata) {
    const Bytes summary = stream(kSummaryFormat, {{PIDSI_TITLE, rawValue(0)}, {PIDSI_SUBJECT, lpstr("")}});
    const auto document = filterReading(summary, {});
    ASSERT_NE(document.property(shw3host::kPropTitle), nullptr);
    EXPECT_EQ(document.property(shw3host::kPropTitle)->value.text, "");
    ASSERT_NE(document.property(shw3host::kPropSubject), nullptr);
    EXPECT_EQ(document.property(shw3host::kPropSubject)->value.text, "");

    const Metadata m = readMetadata(summary, {});
    EXPECT_EQ(m.find("dc:title"), nullptr);
    EXPECT_EQ(*m.find("dc:subject"), text(""));
    EXPECT_TRUE(m.warnings.empty()) << m.warnings.front();
}

}  // namespace
