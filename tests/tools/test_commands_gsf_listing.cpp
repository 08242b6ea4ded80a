// test_commands_gsf_listing.cpp: shw3view's "metadata" against libgsf's own
// listing of the same files (the gsf command: listprops for the names,
// props for each value), on the sample deck and on compound files of varied
// property sets: strings in several code pages, numbers, flags, dates,
// user-defined values of every type, a template path. Every property gsf
// lists comes out under its key with the value gsf shows, and no key comes
// from nowhere; where the two are meant to differ, the comparison says why.
// Skipped where gsf is not installed (scripts/setup.sh --test installs it).
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>

#include "shw3_cfb_writer.h"
#include "shw3_command_test_support.h"
#include "shw3_compound.h"
#include "shw3_metadata.h"
#include "shw3_propbuilder.h"

namespace {

using namespace shw3test;
using namespace shw3builders;

// ---- libgsf's printing of a value (GLib's g_strdup_value_contents).

// A string as GLib escapes it between its quotes: the C escapes, and every
// other byte below 0x20 or from 0x7F on in three octal digits.
std::string gEscaped(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        switch (c) {
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\v': out += "\\v"; break;
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            default:
                if (c < 0x20 || c >= 0x7F) {
                    char octal[5];
                    std::snprintf(octal, sizeof octal, "\\%03o", c);
                    out += octal;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

// "2024-10-01T09:30:00Z" as seconds since 1970; nothing for another form.
std::optional<int64_t> isoSeconds(const std::string& text) {
    std::tm t{};
    char zone = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                    &t.tm_sec, &zone) != 7 ||
        zone != 'Z') {
        return std::nullopt;
    }
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return static_cast<int64_t>(timegm(&t));
}

// libgsf holds a FILETIME as (units / 10^7 - 11644473600) mod 2^32 seconds
// since 1970; a zero FILETIME ("never") thus shows as this moment.
constexpr int64_t kZeroFiletimeShown = 1240428288;
constexpr uint32_t kSecondsTo1970 = 3054539008u;  // 11644473600 mod 2^32

// Empty when our value is the one gsf shows, else why not.
std::string differenceFrom(const std::string& gsfName, const std::string& key, const std::string& shown, const Json& ours) {
    const std::optional<int64_t> shownSeconds = isoSeconds(shown);
    // The editing time is a span, which libgsf holds as a date that far
    // after 1601 and gsf shows as one; the key is in whole minutes.
    if (key == "extended-properties:TotalTime") {
        if (!shownSeconds || !ours.is_number_integer()) return "an editing time " + ours.dump() + " against " + shown;
        const uint32_t seconds = static_cast<uint32_t>(*shownSeconds) + kSecondsTo1970;  // wraps on purpose
        return ours == seconds / 60 ? "" : "editing time " + ours.dump() + " minutes against " + shown;
    }
    // The code page is an unsigned 16-bit number that libgsf reads as
    // signed: 65001 shows as -535.
    if (gsfName == "msole:codepage") {
        long long cp = 0;
        if (std::sscanf(shown.c_str(), "%lld", &cp) != 1) return "code page shown as " + shown;
        return ours == static_cast<uint16_t>(cp) ? "" : "code page " + ours.dump() + " against " + shown;
    }
    if (ours.is_string()) {
        // A date is shown bare, a text quoted; dates as the same instant.
        if (shownSeconds) return isoSeconds(ours.get<std::string>()) == shownSeconds ? "" : ours.dump() + " against " + shown;
        return shown == "\"" + gEscaped(ours.get<std::string>()) + "\"" ? "" : ours.dump() + " against " + shown;
    }
    if (ours.is_boolean()) return shown == (ours.get<bool>() ? "TRUE" : "FALSE") ? "" : ours.dump() + " against " + shown;
    if (ours.is_number_unsigned() && ours.get<uint64_t>() > INT64_MAX) {
        return shown == std::to_string(ours.get<uint64_t>()) ? "" : ours.dump() + " against " + shown;
    }
    if (ours.is_number_integer()) return shown == std::to_string(ours.get<int64_t>()) ? "" : ours.dump() + " against " + shown;
    if (ours.is_number_float()) {
        char printed[64];
        std::snprintf(printed, sizeof printed, "%f", ours.get<double>());
        return shown == printed ? "" : ours.dump() + " against " + shown;
    }
    if (ours.is_array()) {
        // "\t[0] = VALUE" a line, each element shown as a value of its own.
        const std::vector<std::string> elements = lines(shown);
        if (elements.size() != ours.size()) return ours.dump() + " against " + shown;
        for (size_t i = 0; i < elements.size(); ++i) {
            const std::string prefix = "\t[" + std::to_string(i) + "] = ";
            if (elements[i].rfind(prefix, 0) != 0) return ours.dump() + " against " + shown;
            std::string d = differenceFrom("", "", elements[i].substr(prefix.size()), ours[i]);
            if (!d.empty()) return "element " + std::to_string(i) + ": " + d;
        }
        return "";
    }
    if (ours.is_object() && (ours.value("type", "") == "clipboard" || ours.value("type", "") == "blob")) {
        // gsf shows an object only by its class and address, so the class
        // is all there is to compare (its size is checked in test_metadata).
        const std::string shownClass = ours["type"] == "clipboard" ? "((GsfClipData*) " : "((GsfBlob*) ";
        return shown.rfind(shownClass, 0) == 0 ? "" : ours.dump() + " against " + shown;
    }
    if (ours.is_object() && ours.value("type", "") == "filetime") {
        // "Never" is kept as the zero it is; gsf shows the date it wraps to.
        return ours.value("value", -1) == 0 && shownSeconds == kZeroFiletimeShown ? "" : ours.dump() + " against " + shown;
    }
    return "no comparison for " + ours.dump() + " against " + shown;
}

// ---- the files.

// FILETIME units (100 ns since 1601-01-01) of a few moments.
constexpr uint64_t kSecond = 10000000ull;
constexpr uint64_t k2000 = 125911584000000000ull;  // 2000-01-01T00:00:00Z
constexpr uint64_t k2019 = 132000000000000000ull;  // 2019-04-17T18:40:00Z

Bytes stream(const FormatId& format, uint16_t cp, std::vector<Property> properties) {
    PropertySet set;
    properties.insert(properties.begin(), Property{PID_CODEPAGE, codePage(cp)});
    set.sections.push_back(Section{format, std::move(properties)});
    return build(set);
}

Bytes userStream(uint16_t cp, std::vector<UserProperty> user, std::optional<std::string> company = std::nullopt) {
    DocSummaryInfo info;
    info.codePage = cp;
    info.company = std::move(company);
    info.user = std::move(user);
    return documentSummaryInformationStream(info);
}

struct SetsCase {
    const char* what;
    Bytes summary, docSummary;
};

// Text in each code page: the summary's strings and the user-defined names
// and values, in the stream's code page.
struct CodePageCase {
    uint16_t codePage;
    std::string text;  // in that code page
};

std::vector<SetsCase> setsCases() {
    std::vector<SetsCase> cases;
    const CodePageCase codePages[] = {
        {1252, "caf\xe9 \x80 \"quoted\"\tand\\n"},
        {1251, "\xcf\xf0\xe8\xe2\xe5\xf2"},              // Привет
        {1253, "\xe1\xe2\xe3"},                          // αβγ
        {932, "\x82\xa0\x93\xfa\x96\x7b"},               // あ日本
        {936, "\xc4\xe3\xba\xc3"},                       // 你好
        {949, "\xc7\xd1\xb1\xb9"},                       // 한국
        {950, "\xa4\xa4\xa4\xe5"},                       // 中文
        {65001, "\xe2\x82\xac \xe6\x97\xa5 \xf0\x9f\x98\x80"},  // € 日 and one past 16 bits
    };
    for (const CodePageCase& c : codePages) {
        cases.push_back({"strings", stream(kSummaryFormat, c.codePage,
                                           {{PIDSI_TITLE, lpstr(c.text)},
                                            {PIDSI_AUTHOR, lpstr("A " + c.text)},
                                            {PIDSI_TEMPLATE, lpstr("C:\\Templates\\" + c.text + ".pot")},
                                            {PIDSI_COMMENTS, lpwstr(u"wide \u00e9\u65e5")}}),
                         userStream(c.codePage, {{"n" + c.text, lpstr(c.text)}}, c.text)});
    }
    cases.push_back({"numbers, flags and dates",
                     stream(kSummaryFormat, 1252,
                            {{PIDSI_TEMPLATE, lpstr("\\\\server\\share\\Board.pot")},
                             {PIDSI_REVNUMBER, lpstr("12")},
                             {PIDSI_EDITTIME, filetime(5430 * kSecond)},
                             {PIDSI_LASTPRINTED, filetime(0)},
                             {PIDSI_CREATE_DTM, filetime(k2000)},
                             {PIDSI_LASTSAVE_DTM, filetime(k2019 + kSecond - 1)},
                             {14, i4(3)},
                             {15, i4(250)},
                             {16, i4(1400)},
                             {18, lpstr("Presenter")},
                             {19, i4(2)},
                             {17, clipboardBitmap(40)}}),
                     stream(kDocSummaryFormat, 1252,
                            {{PIDDSI_CATEGORY, lpstr("Review")},
                             {3, lpstr("On-screen Show (4:3)")},
                             {4, i4(9000)},
                             {5, i4(80)},
                             {6, i4(40)},
                             {7, i4(12)},
                             {8, i4(2)},
                             {9, i4(1)},
                             {10, i4(0)},
                             {11, boolean(0)},
                             {12, headingPairs("Slide Titles", 2)},
                             {13, stringVector({"Intro", "Numbers"})},
                             {PIDDSI_MANAGER, lpstr("Cy")},
                             {16, boolean(0xFFFF)},
                             {17, i4(1650)},
                             {23, i4(0x000C0000)}})});
    constexpr uint32_t kI1 = 16, kUI1 = 17, kUI2 = 18, kUI4 = 19, kUI8 = 21, kCurrency = 6, kVariant = 12;
    cases.push_back({"user-defined of every type", {},
                     userStream(1252, {{"lpstr", lpstr("text")},
                                       {"lpwstr", lpwstr(u"wide \u00e9")},
                                       {"i1", rawValue(kI1, {0xFF, 0, 0, 0})},
                                       {"ui1", rawValue(kUI1, {0xFF, 0, 0, 0})},
                                       {"i2", i2(-7)},
                                       {"ui2", rawValue(kUI2, {0xFF, 0xFF, 0, 0})},
                                       {"i4", i4(-100000)},
                                       {"ui4", u32Value(kUI4, 0xFFFFFFFF)},
                                       {"i8", u64Value(VT_I8, 0x8000000000000001ull)},
                                       {"ui8", u64Value(kUI8, 0xFFFFFFFFFFFFFFFFull)},
                                       {"currency", u64Value(kCurrency, 25000)},
                                       {"r4", rawValue(VT_R4, {0, 0, 0xC0, 0x3F})},
                                       {"r8", r8(125000.5)},
                                       {"true", boolean(0xFFFF)},
                                       {"false", boolean(0)},
                                       {"date", filetime(k2019 + (86400 + 3723) * kSecond)},
                                       {"never", filetime(0)},
                                       {"variant", rawValue(kVariant, {VT_I4, 0, 0, 0, 7, 0, 0, 0})},
                                       {"vector", rawValue(VT_VECTOR | VT_I4, {2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0})},
                                       {"strings", stringVector({"a", "b\"c"})},
                                       {"with space", lpstr("spaced")}})});
    // The streams in different code pages: gsf holds one code page for both.
    cases.push_back({"different code pages", stream(kSummaryFormat, 1252, {{PIDSI_TITLE, lpstr("T")}}),
                     userStream(932, {{"x", lpstr("\x82\xa0")}})});
    return cases;
}

// ---- the comparison.

class GsfListing : public Commands {
protected:
    void SetUp() override {
        Commands::SetUp();
        if (runShell("command -v gsf").exit != 0) GTEST_SKIP() << "libgsf's gsf command is not installed";
    }

    // Each name gsf lists for the file, with the value it shows.
    std::map<std::string, std::string> gsfListing(const std::string& file) const {
        Result names = runShell("gsf listprops " + quoted({file}));
        EXPECT_EQ(names.exit, 0) << names.err;
        std::map<std::string, std::string> out;
        for (const std::string& name : lines(names.out)) {
            Result value = runShell("gsf props " + quoted({file, name}));
            EXPECT_EQ(value.exit, 0) << name << ": " << value.err;
            // One name: "\t= VALUE\n"; a vector "\t[0] = VALUE\n" a line.
            const std::string shown = value.out.substr(0, value.out.find_last_not_of('\n') + 1);
            const bool scalar = shown.rfind("\t= ", 0) == 0;
            EXPECT_TRUE(scalar || shown.rfind("\t[0] = ", 0) == 0) << name << ": " << value.out;
            out[name] = scalar ? shown.substr(3) : shown;
        }
        return out;
    }

    // Every property gsf lists is in metadata with the value gsf shows, and
    // every key of metadata is one that gsf lists.
    // differences: keys whose values are meant to differ from gsf's, or that
    // only one of the two has, each with the reason.
    void expectAgreement(const std::string& file, const Json& metadata, const std::string& what,
                         const std::map<std::string, std::string>& differences = {}) const {
        SCOPED_TRACE(what + ": " + file);
        const std::map<std::string, std::string> listing = gsfListing(file);
        EXPECT_FALSE(listing.empty());
        std::set<std::string> matched;
        for (const auto& [key, why] : differences) matched.insert(key);
        for (const auto& [name, shown] : listing) {
            if (differences.count(shw3host::metadataKeyOf(name)) != 0) continue;
            std::vector<std::string> keys = {shw3host::metadataKeyOf(name)};
            // gsf reads both streams into one table, where the second code
            // page replaces the first; metadata keeps both when they differ.
            if (name == "msole:codepage" && metadata.contains("meta:document-summary-codepage")) {
                keys.push_back("meta:document-summary-codepage");
            }
            bool found = false;
            for (const std::string& key : keys) {
                if (!metadata.contains(key)) continue;
                found = true;
                matched.insert(key);
            }
            if (!found) {
                ADD_FAILURE() << name << " (" << keys.front() << ") = " << shown << " is missing from " << metadata.dump();
                continue;
            }
            const std::string& key = keys.back();
            EXPECT_EQ(differenceFrom(name, key, shown, metadata[key]), "") << name << " as " << key;
        }
        for (const auto& [key, value] : metadata.items()) {
            EXPECT_TRUE(matched.count(key)) << key << " = " << value.dump() << " is not in gsf's listing";
        }
    }
};

TEST_F(GsfListing, TheSampleDeckAgreesWithGsf) {
    Result r = run("shw3view", "--json " + quoted({sample("deck.shw")}));
    ASSERT_EQ(r.exit, 0) << r.err;
    const Json metadata = parseLine(lines(r.out).at(0))["metadata"];
    expectAgreement(sample("deck.shw"), metadata, "the sample deck");
    Result template_ = runShell("gsf props " + quoted({sample("deck.shw"), "meta:template"}));
    EXPECT_EQ(template_.out, "\t= \"C:\\\\Templates\\\\Quarterly review.pot\"\n");
    EXPECT_EQ(metadata["extended-properties:Template"], "C:\\Templates\\Quarterly review.pot");
}

TEST_F(GsfListing, GeneratedPropertySetsAgreeWithGsf) {
    int n = 0;
    for (const SetsCase& c : setsCases()) {
        const std::string file = path("sets" + std::to_string(n++) + ".doc");
        std::vector<shw3host::CompoundStreamData> streams;
        if (!c.summary.empty()) streams.push_back({"\005SummaryInformation", c.summary});
        if (!c.docSummary.empty()) streams.push_back({"\005DocumentSummaryInformation", c.docSummary});
        std::string error;
        ASSERT_TRUE(shw3host::writeCompoundFile(file, streams, &error)) << error;
        Result r = run("shw3view", "--properties --json " + quoted({file}));
        ASSERT_EQ(r.exit, 0) << c.what << ": " << r.err;
        expectAgreement(file, parseLine(lines(r.out).at(0))["metadata"], c.what);
    }
}

// Real files of other programs (tests/fixtures/office): what gsf lists
// comes out with the same values, and where the two differ the table says
// why.
TEST_F(GsfListing, RealFilesAgreeWithGsf) {
    const std::string blob = "a blob of known layout, decoded here; libgsf leaves blobs out";
    struct Case {
        const char* file;
        std::map<std::string, std::string> differences;
    };
    const Case cases[] = {
        {"WithTwoHyperLinks.xls", {{"custom:_PID_HLINKS", blob}}},
        {"blankworkbook.xls", {{"custom:_PID_GUID", blob}}},
        {"54206.xls", {}},
        {"documentProperties.doc", {}},
        // The user-defined section has a code page of its own (UTF-16), which
        // gsf's one table keeps in place of the stream's; the key gives the
        // stream's.
        {"TestUnicode.xls", {{"meta:codepage", "the user-defined section's code page"}}},
    };
    for (const Case& c : cases) {
        const std::string file = fixture(c.file);
        Result r = run("shw3view", "--properties --json " + quoted({file}));
        ASSERT_EQ(r.exit, 0) << c.file << ": " << r.err;
        expectAgreement(file, parseLine(lines(r.out).at(0))["metadata"], c.file, c.differences);
    }
}

}  // namespace
