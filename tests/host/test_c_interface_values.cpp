// test_c_interface_values.cpp: what the C interface gives beyond sections
// and properties, as a C program sees it: the document's JSON against
// shw3view's line and its exit code, the warnings and the partial status,
// the typed metadata rebuilding the JSON's "metadata" object, 64-bit
// integers and dates of properties, the plain text and the format of
// objects' data against shw3view's, options read as shw3view's, documents
// read through callbacks, and handles that are closed, freed or of another
// kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <cstdio>
#include <cstring>
#include <memory>

#include "shw3_cfb_writer.h"
#include "shw3_command_test_support.h"
#include "shw3_compound.h"
#include "shw3_docbuilder.h"
#include "shw3_capi_test_support.h"
#include "shw3_host.h"
#include "shw3_propbuilder.h"
#include "shw3_render.h"

namespace {

using OrderedJson = nlohmann::ordered_json;
using Bytes = std::vector<uint8_t>;
using shw3test::Commands;
using shw3test::lines;
using shw3test::Result;
using shw3test::slurp;
using shw3test::spit;

using shw3test::DocumentPtr;
using shw3test::FilterPtr;
// Tests here share this filter, except the handle test at the end, which loads one of its own
// because it frees it.
const shw3_filter* filter() { return shw3test::capiFilter(); }

// The outcome of one open. The message is a copy taken right after the call, so it does not depend
// on what later calls leave in shw3_error_message, and doc owns the handle, so the document stays
// open as long as the Opened does.
struct Opened {
    shw3_status status;
    DocumentPtr doc;
    std::string message;
};

// With propertySets the file is opened for its property sets alone and no type is passed;
// otherwise the type is detected. A refusal is not reported here: callers check status, and doc
// stays null if the library stored nothing.
Opened openPath(const std::string& path, bool propertySets = false) {
    shw3_document* doc = nullptr;
    shw3_status status = propertySets ? shw3_property_sets_open_path(filter(), path.c_str(), &doc)
                                      : shw3_document_open_path(filter(), path.c_str(), SHW3_TYPE_DETECT, &doc);
    return {status, DocumentPtr(doc), shw3_error_message()};
}

// A null result becomes the text "(null)", since building a std::string from a null pointer is
// undefined. Two null results therefore compare equal, so a test that must know JSON was given has
// to check the status as well.
std::string jsonOf(const shw3_document* doc) {
    size_t length = 0;
    const char* json = shw3_document_json(doc, &length);
    return json != nullptr ? std::string(json, length) : std::string("(null)");
}

// ISO 8601 UTC, to the second, of seconds since 1970.
std::string isoOf(int64_t seconds) {
    using namespace std::chrono;
    const sys_seconds t{std::chrono::seconds(seconds)};
    // floor rounds toward the past, not toward zero, so the time of day is not negative for dates
    // before 1970. For example, -1 falls on day -1 with 86399 seconds left, which prints as
    // 1969-12-31T23:59:59Z.
    const sys_days day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss<std::chrono::seconds> hms{t - day};
    // A date with a four-digit year takes 20 characters and the terminator, so 40 leaves room, and
    // snprintf would cut a longer one rather than overrun.
    char out[40];
    std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return out;
}

// A C value as the JSON shows it.
OrderedJson valueJson(const shw3_value& v) {
    // The result is compared with parsed JSON, so each case has to give the same kind of JSON
    // value as the document's own JSON, not merely the same number or text.
    switch (v.type) {
        // Built from pointer and length, so a zero byte inside the text does not end it early.
        case SHW3_VALUE_STRING: return std::string(v.string, v.length);
        case SHW3_VALUE_INTEGER: return v.integer;
        case SHW3_VALUE_UNSIGNED: return v.unsigned_integer;
        case SHW3_VALUE_REAL: return v.real;
        // The C field is a number. Without the comparison it would become the JSON number 1, which
        // does not equal true.
        case SHW3_VALUE_BOOLEAN: return v.boolean != 0;
        // The date is shown to the second; nanoseconds are not part of the text, so a test that
        // cares about them has to look at the field.
        case SHW3_VALUE_DATE: return isoOf(v.seconds);
        case SHW3_VALUE_LIST: {
            // Starting from an explicit array makes a list without elements come out as [] and not
            // as null. Elements are converted by the same function, so a list within a list works
            // too.
            OrderedJson list = OrderedJson::array();
            for (size_t i = 0; i < v.element_count; ++i) list.push_back(valueJson(v.elements[i]));
            return list;
        }
        case SHW3_VALUE_OTHER: {
            // An ordered_json object compares its members in order, so type, note, bytes and value
            // have to be added in the order the document's JSON has them.
            OrderedJson o = OrderedJson::object();
            o["type"] = v.type_name;
            if (v.length != 0) o["note"] = std::string(v.string, v.length);
            // The has_ flags tell a count or value of zero apart from one that is absent: zero is
            // still shown, while an absent one leaves its member out.
            if (v.has_bytes) o["bytes"] = v.bytes;
            if (v.has_integer) o["value"] = v.integer;
            return o;
        }
        default: return nullptr;
    }
}

// The "metadata" object built from nothing but the C entries.
OrderedJson metadataViaC(const shw3_document* doc) {
    // Entries are taken by index and inserted in that order. The object is an ordered_json, so
    // comparing it with the JSON's "metadata" checks the order of the keys as well as their
    // values.
    OrderedJson out = OrderedJson::object();
    for (size_t i = 0; i < shw3_document_metadata_count(doc); ++i) {
        // Zeroed in each round, so a field that the call leaves alone cannot carry over from the
        // entry before.
        shw3_metadata_entry entry{};
        EXPECT_EQ(shw3_document_metadata(doc, i, &entry), SHW3_OK) << shw3_error_message();
        out[entry.key] = valueJson(entry.value);
    }
    return out;
}

// Walks the entries by index and returns the caller's own entry, filled with the first one whose
// key matches, or null. Without a match, entry still holds whatever was read last, so the result
// has to be checked before entry is used.
const shw3_metadata_entry* findEntry(const shw3_document* doc, const char* key, shw3_metadata_entry* entry) {
    for (size_t i = 0; i < shw3_document_metadata_count(doc); ++i) {
        if (shw3_document_metadata(doc, i, entry) == SHW3_OK && std::strcmp(entry->key, key) == 0) return entry;
    }
    return nullptr;
}

// ---- shw3view's JSON and exit code

class CInterfaceJson : public Commands {
protected:
    // Writes a document from a shw3mk description.
    std::string make(const std::string& name, const std::string& description) {
        // The description goes to name.json beside the document, and shw3mk turns it into the file
        // called name. The exit code is checked with EXPECT because ASSERT can't be used in a
        // function that returns a value; the path comes back even if shw3mk failed, and the test
        // then fails on opening it.
        spit(dir_ / (name + ".json"), description);
        Result r = run("shw3mk", quoted({path(name + ".json"), path(name)}));
        EXPECT_EQ(r.exit, 0) << r.err;
        return path(name);
    }
    // shw3view's line for one file less its "file", and its exit code.
    std::pair<std::string, int> viewLine(const std::string& file, const char* mode = "--json") {
        // The mode may carry further options, such as "--json --max-text 10". The file is put in
        // single quotes so that a space in its path does not split it.
        Result r = run("shw3view", std::string(mode) + " '" + file + "'");
        auto out = lines(r.out);
        EXPECT_EQ(out.size(), 1u) << r.out << r.err;
        // at(0) throws if there was no output, which fails the test instead of reading past the
        // vector. Parsing into ordered JSON keeps the keys in the order they were printed, which
        // matters because callers compare the text written from it.
        OrderedJson line = OrderedJson::parse(out.at(0));
        // The C interface's JSON has no "file" member, so it is taken out here before the line is
        // written again with jsonLine.
        line.erase("file");
        return {shw3host::jsonLine(line), r.exit};
    }
};

// Opens each file through the C interface and through shw3view and compares status with exit code:
// SHW3_OK with 0, SHW3_PARTIAL with 3, a refusal with 1. A document that opens must also give the
// same JSON text and the same warnings.
TEST_F(CInterfaceJson, IsShw3viewsLineLessFileAndPartIsExitThree) {
    // Two user-defined properties share one name. This file still opens, but with a warning, and
    // is the table's case for the partial status.
    const std::string twice = make("twice.shw", R"({"type": 1555, "notes": ["x"], "documentSummary": {"userDefined": [
        {"name": "twice", "value": 1}, {"name": "twice", "value": 2}]}})");
    // Values at the edges: a title outside ASCII, a date at 1601-01-01, where FILETIME counting
    // starts, and the lowest 32-bit integer. None of them may cause a warning, as the table
    // expects SHW3_OK.
    const std::string dated = make("dated.shw", R"({"type": 1555, "slides": [{"objects": [{"packet": 2, "bytes": 9}]}],
        "summary": {"title": "Ünïcode", "created": "2021-03-04T05:06:07Z"},
        "documentSummary": {"codePage": 65001, "userDefined": [
        {"name": "Old", "value": {"date": "1601-01-01T00:00:00Z"}}, {"name": "Low", "value": -2147483648}]}})");
    const std::string cut = path("cut.shw");
    std::string deck = slurp(sample("deck.shw"));
    // The first half of a compound file, which has to be refused as damaged and not read as far as
    // it goes.
    spit(cut, deck.substr(0, deck.size() / 2));
    const struct {
        std::string file;
        shw3_status status;
        int exit;
    } cases[] = {
        {sample("deck.shw"), SHW3_OK, 0},
        {sample("plain.shw"), SHW3_OK, 0},
        {sample("graphic.shw"), SHW3_OK, 0},
        {dated, SHW3_OK, 0},
        {twice, SHW3_PARTIAL, 3},
        {cut, SHW3_E_DAMAGED, 1},
    };
    for (const auto& c : cases) {
        Opened opened = openPath(c.file);
        auto [line, exit] = viewLine(c.file);
        EXPECT_EQ(exit, c.exit) << c.file;
        // Ends the test on a mismatch, because the checks below depend on whether there is a
        // document.
        ASSERT_EQ(opened.status, c.status) << c.file << ": " << opened.message;
        // A refused file has no handle, so there is no document JSON to compare. The message from
        // the C call is held against the error object in shw3view's line instead.
        if (!SHW3_SUCCEEDED(opened.status)) {
            EXPECT_EQ(opened.doc, nullptr);
            EXPECT_EQ(OrderedJson::parse(line)["error"]["message"], opened.message) << c.file;
            continue;
        }
        EXPECT_EQ(jsonOf(opened.doc.get()), line) << c.file;
        EXPECT_EQ(jsonOf(opened.doc.get()), jsonOf(opened.doc.get())) << "made once, given again";
        // The warnings are the JSON's, and the first is the partial status's message.
        OrderedJson warnings = OrderedJson::array();
        for (size_t i = 0; i < shw3_document_warning_count(opened.doc.get()); ++i) {
            warnings.push_back(shw3_document_warning(opened.doc.get(), i));
        }
        EXPECT_EQ(warnings, OrderedJson::parse(line)["warnings"]) << c.file;
        // The index one past the last warning gives null, so a C program can also stop at the
        // first null.
        EXPECT_EQ(shw3_document_warning(opened.doc.get(), warnings.size()), nullptr);
        // A clean open leaves an empty message, and a partial one repeats its first warning, so a
        // caller that looks only at the message still learns why.
        EXPECT_EQ(opened.message, warnings.empty() ? std::string() : warnings[0].get<std::string>());
    }
    EXPECT_STREQ(shw3_status_name(SHW3_PARTIAL), "partial");

    // The property-set mode's line, for a presentation and for another program's file.
    std::string error;
    // A compound file without a presentation stream or property sets. The property-set mode has to
    // accept it.
    ASSERT_TRUE(shw3host::writeCompoundFile(path("letter.doc"), {{"WordDocument", Bytes(600, 1)}}, &error)) << error;
    for (const std::string& file : {sample("deck.shw"), twice, path("letter.doc")}) {
        Opened sets = openPath(file, true);
        ASSERT_TRUE(SHW3_SUCCEEDED(sets.status)) << file << ": " << sets.message;
        auto [line, exit] = viewLine(file, "--properties --json");
        EXPECT_EQ(jsonOf(sets.doc.get()), line) << file;
        // Checked in both directions: a partial status without exit 3 fails, and so does exit 3
        // without a partial status. The file with the doubled name is the partial case in this
        // mode too.
        EXPECT_EQ(sets.status == SHW3_PARTIAL, exit == 3) << file;
    }
}

// ---- metadata and typed values

TEST_F(CInterfaceJson, MetadataEntriesRebuildTheJsonsMetadata) {
    using namespace shw3builders;
    // A FILETIME counts steps of 100 ns since 1601. This one is 12591158400 seconds; less the
    // 11644473600 seconds from 1601 to 1970 it leaves 946684800, the value expected further down.
    constexpr uint64_t k2000 = 125911584000000000ull;  // 2000-01-01T00:00:00Z
    Bytes clip;  // a clipboard bitmap of 16 bytes
    // The leading size counts what follows it: two 4-byte fields and 16 bytes of data, 24 in all.
    // The value read back reports 16, the data alone.
    putU32(clip, 8 + 16);
    putU32(clip, 0xFFFFFFFF);
    putU32(clip, 8);
    clip.insert(clip.end(), 16, 0x5A);
    Bytes strings;  // a vector of two strings
    putU32(strings, 2);
    for (std::string_view s : {"Intro", "Numbers"}) {
        // Each length includes the terminating zero, so "Intro" is written with 6 and "Numbers"
        // with 8. The strings follow one another without padding, which makes 4 + 10 + 12 = 26
        // bytes with the count in front.
        putU32(strings, static_cast<uint32_t>(s.size() + 1));
        strings.insert(strings.end(), s.begin(), s.end());
        strings.push_back(0);
    }
    PropertySet summary;
    // Holds a value of each kind that is looked up by key below: the creation date, -7 under id 14
    // as the page count, and the clipboard data under id 17 as the thumbnail. The second date, a
    // FILETIME of zero, is covered only by the comparison of the whole object.
    summary.sections.push_back(Section{kSummaryFormat,
                                       {{PID_CODEPAGE, codePage(1252)},
                                        {PIDSI_TITLE, lpstr("Typed")},
                                        {PIDSI_CREATE_DTM, filetime(k2000)},
                                        {PIDSI_LASTSAVE_DTM, filetime(0)},
                                        {14, i4(-7)},
                                        {17, rawValue(71, clip)}}});
    PropertySet docSummary;
    // Adds the kinds the first set lacks: a list, a boolean and a real number. Of these only the
    // list is looked up by key; the others are covered by the comparison of the whole object.
    docSummary.sections.push_back(Section{kDocSummaryFormat,
                                          {{PID_CODEPAGE, codePage(1252)},
                                           {13, rawValue(VT_VECTOR | VT_LPSTR, strings)},
                                           {11, boolean(0xFFFF)},
                                           {5, r8(1.5)}}});
    std::string error;
    ASSERT_TRUE(shw3host::writeCompoundFile(path("typed.doc"),
                                            {{"WordDocument", Bytes(600, 1)},
                                             {SHW3_SUMMARY_STREAM_NAME, build(summary)},
                                             {SHW3_DOCSUMMARY_STREAM_NAME, build(docSummary)}},
                                            &error))
        << error;

    for (const std::string& file : {sample("deck.shw"), path("typed.doc")}) {
        Opened opened = openPath(file, true);
        ASSERT_TRUE(SHW3_SUCCEEDED(opened.status)) << opened.message;
        // One side is built from the typed entries and the other parsed from the document's own
        // JSON, so a value that one of the two ways loses or changes shows up here.
        EXPECT_EQ(metadataViaC(opened.doc.get()), OrderedJson::parse(jsonOf(opened.doc.get()))["metadata"]) << file;
    }
    Opened typed = openPath(path("typed.doc"), true);
    // doc is borrowed from typed, which has to stay in scope for as long as doc is used.
    const shw3_document* doc = typed.doc.get();
    // One entry serves all the lookups. Each findEntry overwrites it, so the checks on a key have
    // to come before the next lookup.
    shw3_metadata_entry e{};
    ASSERT_NE(findEntry(doc, "dcterms:created", &e), nullptr);
    EXPECT_EQ(e.value.type, SHW3_VALUE_DATE);
    EXPECT_EQ(e.value.seconds, 946684800);
    EXPECT_EQ(e.value.nanoseconds, 0);
    ASSERT_NE(findEntry(doc, "meta:page-count", &e), nullptr);
    EXPECT_EQ(e.value.type, SHW3_VALUE_INTEGER);
    // A negative count is passed on with its sign; the interface does not turn it into a large
    // unsigned number.
    EXPECT_EQ(e.value.integer, -7);
    ASSERT_NE(findEntry(doc, "meta:thumbnail", &e), nullptr);
    EXPECT_EQ(e.value.type, SHW3_VALUE_OTHER);
    EXPECT_STREQ(e.value.type_name, "clipboard");
    EXPECT_TRUE(e.value.has_bytes);
    EXPECT_EQ(e.value.bytes, 16u);
    ASSERT_NE(findEntry(doc, "extended-properties:TitlesOfParts", &e), nullptr);
    ASSERT_EQ(e.value.type, SHW3_VALUE_LIST);
    ASSERT_EQ(e.value.element_count, 2u);
    // The element has 7 characters although 8 were stored: the terminating zero is not part of the
    // length.
    EXPECT_EQ(std::string(e.value.elements[1].string, e.value.elements[1].length), "Numbers");

    // Out of range, no place, no document; a plain file has none.
    const size_t count = shw3_document_metadata_count(doc);
    // Indexes run from 0 to count - 1, so count itself is the first one refused.
    EXPECT_EQ(shw3_document_metadata(doc, count, &e), SHW3_E_BAD_ARGUMENT);
    EXPECT_EQ(shw3_document_metadata(doc, 0, nullptr), SHW3_E_BAD_ARGUMENT);
    EXPECT_EQ(shw3_document_metadata(nullptr, 0, &e), SHW3_E_BAD_ARGUMENT);
    // The document is a temporary that lives until the end of this statement, long enough for the
    // count to be read from it.
    EXPECT_EQ(shw3_document_metadata_count(openPath(sample("plain.shw")).doc.get()), 0u);
}

// Reads user-defined properties through both shw3_property_value and the single getters, and
// checks that the two agree and that a getter asked about another type gives zero or stores
// nothing.
TEST_F(CInterfaceJson, PropertiesGiveSixtyFourBitIntegersAndUnixDates) {
    const std::string file = make("values.shw", R"({"type": 1555, "notes": ["x"], "documentSummary": {"userDefined": [
        {"name": "Old", "value": {"date": "1601-01-01T00:00:00Z"}}, {"name": "Due", "value": {"date": "2024-10-01T09:30:00Z"}},
        {"name": "Low", "value": -2147483648}, {"name": "Ratio", "value": 0.25}, {"name": "Name", "value": "Köln"},
        {"name": "Done", "value": true}]}})");
    Opened opened = openPath(file);
    ASSERT_EQ(opened.status, SHW3_OK) << opened.message;
    // One row for each property, in the order of the description above. 1601-01-01 is 134774 days
    // before 1970, times 86400 gives -11644473600; 2024-10-01 is day 19997, and with 34200 seconds
    // for 09:30 gives 1727775000.
    const struct {
        int type;
        int64_t integer;
        int64_t seconds;
        double real;
        const char* string;
    } expected[] = {
        {SHW3_VALUE_DATE, 0, -11644473600, 0, nullptr},
        {SHW3_VALUE_DATE, 0, 1727775000, 0, nullptr},
        {SHW3_VALUE_INTEGER, -2147483648LL, 0, 0, nullptr},
        {SHW3_VALUE_REAL, 0, 0, 0.25, nullptr},
        {SHW3_VALUE_STRING, 0, 0, 0, "Köln"},
        {SHW3_VALUE_BOOLEAN, 1, 0, 0, nullptr},
    };
    // Has to stop the test on a mismatch, as the loop uses the same index for the properties and
    // the rows.
    ASSERT_EQ(shw3_document_property_count(opened.doc.get()), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const auto& want = expected[i];
        const shw3_property* p = shw3_document_property(opened.doc.get(), i);
        shw3_value v{};
        ASSERT_EQ(shw3_property_value(p, &v), SHW3_OK);
        EXPECT_EQ(v.type, want.type) << i;
        // Starting values that no row expects, so it can be seen whether the call stored anything:
        // a date overwrites both, and for other types seconds has to be left at -1.
        int64_t seconds = -1;
        int32_t nanoseconds = -1;
        EXPECT_EQ(shw3_property_timestamp(p, &seconds, &nanoseconds), want.type == SHW3_VALUE_DATE ? 1 : 0) << i;
        if (want.type == SHW3_VALUE_DATE) {
            EXPECT_EQ(v.seconds, want.seconds) << i;
            EXPECT_EQ(seconds, want.seconds) << i;
            EXPECT_EQ(nanoseconds, 0) << i;
            // The old getter still tells the same date.
            EXPECT_EQ(isoOf(seconds), shw3_property_date(p)) << i;
        } else {
            EXPECT_EQ(seconds, -1) << "nothing stored for another type";
        }
        if (want.type == SHW3_VALUE_INTEGER) {
            EXPECT_EQ(v.integer, want.integer);
            EXPECT_EQ(shw3_property_integer64(p), want.integer);
            // shw3_property_integer gives the same number here, since -2147483648 is the lowest
            // that 32 bits can hold.
            EXPECT_EQ(shw3_property_integer(p), want.integer);
        } else {
            // Other types read as 0, the boolean and the real number included: nothing is
            // converted.
            EXPECT_EQ(shw3_property_integer64(p), 0);
        }
        if (want.type == SHW3_VALUE_REAL) {
            // 0.25 has an exact binary form, so comparing for equality is sound.
            EXPECT_EQ(v.real, want.real);
        }
        if (want.type == SHW3_VALUE_BOOLEAN) {
            EXPECT_EQ(v.boolean, 1);
        }
        if (want.string != nullptr) {
            EXPECT_EQ(std::string(v.string, v.length), want.string);
        }
    }
    shw3_value v{};
    EXPECT_EQ(shw3_property_value(nullptr, &v), SHW3_E_BAD_ARGUMENT);
    EXPECT_EQ(shw3_property_value(shw3_document_property(opened.doc.get(), 0), nullptr), SHW3_E_BAD_ARGUMENT);
}

// ---- sections on demand

// A section through the C getters, with its objects' data.
OrderedJson sectionViaC(const shw3_section* s) {
    // Gathers what the getters say of a section into one JSON value, so that two sections can be
    // compared in one step and a mismatch is printed in full.
    size_t length = 0;
    const char* text = shw3_section_text(s, &length);
    OrderedJson objects = OrderedJson::array();
    for (size_t j = 0; j < shw3_section_object_count(s); ++j) {
        const shw3_object* o = shw3_section_object(s, j);
        Bytes data(shw3_object_length(o));
        shw3_status copied = shw3_object_read(o, data.data(), data.size());
        // Each object becomes an array of offset, length, flags, stream and data. If the read
        // fails, the error message takes the place of the data, so a failure on one side cannot
        // pass for equal content.
        objects.push_back({shw3_object_offset(o), shw3_object_length(o), shw3_object_flags(o), shw3_object_stream(o),
                           copied == SHW3_OK ? OrderedJson(data) : OrderedJson(shw3_error_message())});
    }
    return {shw3_section_kind_of(s), shw3_section_name(s), std::string(text, length), shw3_section_unmapped(s),
            std::move(objects)};
}

// Reads each file whole and on demand and expects the same sections, JSON, metadata, type and
// format. It then opens the file once more from saved positions, and last tries the arguments and
// files that are refused.
TEST_F(CInterfaceJson, SectionsOnDemandAreThoseOfTheWholeRead) {
    const std::string made = make("made.shw", R"({"type": 1550, "notes": ["one", {"text": "本日", "eastAsian": "ja"}],
        "slides": [{"objects": [{"packet": 2, "bytes": 30}, {"packet": 11, "text": "x"}]}, {"objects": []},
        {"objects": [{"packet": 7, "hex": "0102"}]}]})");
    // A fixed seed, so that a failure comes back in the same order when the test is run again with
    // the same library.
    std::mt19937 rng(11);
    for (const std::string& file : {sample("deck.shw"), sample("plain.shw"), sample("graphic.shw"), made}) {
        Opened whole = openPath(file);
        ASSERT_EQ(whole.status, SHW3_OK) << whole.message;
        shw3_document* raw = nullptr;
        // Null and 0 mean that there are no saved positions.
        ASSERT_EQ(shw3_document_open_lazy(filter(), file.c_str(), SHW3_TYPE_DETECT, nullptr, 0, &raw), SHW3_OK)
            << shw3_error_message();
        DocumentPtr lazy(raw);
        const size_t count = shw3_document_section_count(whole.doc.get());
        ASSERT_EQ(shw3_document_section_count(lazy.get()), count) << file;
        // On a document opened on demand this getter gives null even for a valid index; sections
        // come from shw3_document_load_section.
        EXPECT_EQ(shw3_document_section(lazy.get(), 0), nullptr) << "nothing is held";
        std::vector<size_t> order;
        // Puts each index in twice, so 3 sections give 0 0 1 1 2 2 before the shuffle. Sections
        // are thus loaded out of order and loaded again, which shows that a load does not depend
        // on those before it.
        for (size_t i = 0; i < count; ++i) order.insert(order.end(), {i, i});
        std::shuffle(order.begin(), order.end(), rng);
        for (size_t i : order) {
            const shw3_section* s = nullptr;
            ASSERT_EQ(shw3_document_load_section(lazy.get(), i, &s), SHW3_OK) << shw3_error_message();
            // s is compared before the next load, so the test does not rely on a section staying
            // valid after another one is loaded.
            EXPECT_EQ(sectionViaC(s), sectionViaC(shw3_document_section(whole.doc.get(), i))) << file << " " << i;
        }
        // An address that is not null and is not read through. Only if the call stores null itself
        // can the check after it pass; the same device is used for documents below.
        const shw3_section* none = reinterpret_cast<const shw3_section*>(1);
        EXPECT_EQ(shw3_document_load_section(lazy.get(), count, &none), SHW3_E_BAD_ARGUMENT);
        EXPECT_EQ(none, nullptr);
        // The JSON covers the whole document, and has to come out the same although this handle
        // was opened on demand.
        EXPECT_EQ(jsonOf(lazy.get()), jsonOf(whole.doc.get())) << file;
        EXPECT_EQ(metadataViaC(lazy.get()), metadataViaC(whole.doc.get()));
        EXPECT_EQ(shw3_document_type(lazy.get()), shw3_document_type(whole.doc.get()));
        EXPECT_STREQ(shw3_document_format(lazy.get()), shw3_document_format(whole.doc.get()));

        // Saved positions: 16 bytes a section after the head, taken again.
        size_t size = 0;
        const void* positions = shw3_document_positions(lazy.get(), &size);
        ASSERT_NE(positions, nullptr);
        // The size follows from the number of sections: deck.shw has 9, which gives 32 + 144 = 176
        // bytes.
        EXPECT_EQ(size, 32 + 16 * count);
        // Copied, because the pointer came from lazy, and the bytes are to be handed to an open of
        // their own as a program would that had stored them.
        const std::vector<uint8_t> saved(static_cast<const uint8_t*>(positions),
                                         static_cast<const uint8_t*>(positions) + size);
        // raw can be used again, as lazy already owns the first document.
        ASSERT_EQ(shw3_document_open_lazy(filter(), file.c_str(), SHW3_TYPE_DETECT, saved.data(), saved.size(), &raw),
                  SHW3_OK);
        DocumentPtr again(raw);
        const shw3_section* last = nullptr;
        // Goes straight to the last section without loading those before it, so its place has to
        // come from the saved positions or be found anew. count - 1 needs a document with at least
        // one section.
        ASSERT_EQ(shw3_document_load_section(again.get(), count - 1, &last), SHW3_OK);
        EXPECT_EQ(sectionViaC(last), sectionViaC(shw3_document_section(whole.doc.get(), count - 1)));
        // A document that was read whole has no positions to save: the call gives null and sets
        // size to 0.
        EXPECT_EQ(shw3_document_positions(whole.doc.get(), &size), nullptr);
        EXPECT_EQ(size, 0u);
    }
    // Failures as the whole read's.
    shw3_document* raw = reinterpret_cast<shw3_document*>(1);
    EXPECT_EQ(shw3_document_open_lazy(filter(), path("missing.shw").c_str(), SHW3_TYPE_DETECT, nullptr, 0, &raw),
              SHW3_E_MISSING);
    EXPECT_EQ(raw, nullptr);
    // No data with a size of 5 contradicts itself and is refused, unlike null with 0 above.
    EXPECT_EQ(shw3_document_open_lazy(filter(), sample("deck.shw").c_str(), SHW3_TYPE_DETECT, nullptr, 5, &raw),
              SHW3_E_BAD_ARGUMENT);
}

// ---- plain text and the format of objects' data

TEST_F(CInterfaceJson, TextIsShw3viewsAndFormatsAreThoseExtractionNames) {
    // Covers what plain text could get wrong: a tab and a line break inside a note, an empty note,
    // and text outside ASCII. The second file has no notes, only a slide without objects.
    const std::string notes = make("notes.shw", R"({"type": 1555, "notes": ["tab\there\nand a line", "",
        {"text": "本日の会議", "eastAsian": "ja"}, "last"], "slides": [{"objects": []}]})");
    const std::string slides = make("slides.shw", R"({"type": 1550, "slides": [{"objects": []}]})");
    for (const std::string& file : {sample("deck.shw"), sample("plain.shw"), sample("graphic.shw"), notes, slides}) {
        Result r = run("shw3view", "--text " + quoted({file}));
        ASSERT_EQ(r.exit, 0) << r.err;
        Opened whole = openPath(file);
        ASSERT_EQ(whole.status, SHW3_OK) << whole.message;
        shw3_document* raw = nullptr;
        ASSERT_EQ(shw3_document_open_lazy(filter(), file.c_str(), SHW3_TYPE_DETECT, nullptr, 0, &raw), SHW3_OK);
        DocumentPtr lazy(raw);
        // The text has to be the same whether the document holds its sections or loads them on
        // demand.
        for (const shw3_document* doc : {whole.doc.get(), lazy.get()}) {
            // Starts at 1 so that a length of 0 can only have come from the call.
            size_t length = 1;
            const char* text = shw3_document_text(doc, &length);
            ASSERT_NE(text, nullptr) << file;
            EXPECT_EQ(std::string(text, length), r.out) << file;
            // Compares the pointers, not the characters: a second call gives back the same buffer.
            // It also shows that the length may be left out.
            EXPECT_EQ(shw3_document_text(doc, nullptr), text) << "made once, given again";
        }
    }
    Opened sets = openPath(sample("deck.shw"), true);
    size_t length = 1;
    // A property-set document has no text of its own and gives an empty string, while a null
    // document gives a null pointer.
    EXPECT_STREQ(shw3_document_text(sets.doc.get(), &length), "");
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(shw3_document_text(nullptr, &length), nullptr);

    // Each object's format is the extension extraction gives its file, and
    // the media type goes with it.
    const std::string emf = "01000000" + std::string(72, '0') + "20454d46";
    // Five objects on one slide: three with a signature that is recognised, then the first 4 of
    // the 8 bytes of a PNG signature, and one without data. The last two have to fall back to
    // application/octet-stream.
    spit(dir_ / "pictures.json",
         OrderedJson{{"type", 1555},
                     {"slides", {{{"objects", {{{"packet", 7}, {"hex", "89504e470d0a1a0a0000000d49484452"}},
                                               {{"packet", 7}, {"hex", "255044462d312e34"}},
                                               {{"packet", 7}, {"hex", emf}},
                                               {{"packet", 7}, {"hex", "89504e47"}},
                                               {{"packet", 7}, {"hex", ""}}}}}}}}
             .dump());
    ASSERT_EQ(run("shw3mk", quoted({path("pictures.json"), path("pictures.shw")})).exit, 0);
    Result extracted = run("shw3view", "--json --no-hash --extract " + quoted({path("out"), path("pictures.shw")}));
    ASSERT_EQ(extracted.exit, 0) << extracted.err;
    const OrderedJson written = OrderedJson::parse(lines(extracted.out).at(0))["extracted"];
    Opened pictures = openPath(path("pictures.shw"));
    ASSERT_EQ(pictures.status, SHW3_OK) << pictures.message;
    const shw3_section* slide = shw3_document_section(pictures.doc.get(), 0);
    // The counts have to agree, since one index serves the slide's objects, the extracted files
    // and the table of media types.
    ASSERT_EQ(shw3_section_object_count(slide), written.size());
    const char* mediaTypes[] = {"image/png", "application/pdf", "image/emf", "application/octet-stream",
                                "application/octet-stream"};
    for (size_t i = 0; i < written.size(); ++i) {
        const char* extension = nullptr;
        const char* mediaType = nullptr;
        ASSERT_EQ(shw3_object_format(shw3_section_object(slide, i), &extension, &mediaType), SHW3_OK)
            << shw3_error_message();
        const std::string name = written[i]["path"];
        // Takes what follows the last dot, so a dot elsewhere in the path does no harm.
        EXPECT_EQ(name.substr(name.rfind('.') + 1), extension) << name;
        EXPECT_STREQ(mediaType, mediaTypes[i]) << name;
    }

    // Data past the end of its stream is damage, as its copy is; the
    // others of the same document still tell theirs.
    const std::string cut = path("cut.shw");
    const std::string bytes = slurp(sample("plain.shw"));
    // Leaves out the last 20 bytes. The document still opens with SHW3_OK, so the missing bytes
    // come to light only when the object that reaches into them is asked for its data.
    spit(cut, bytes.substr(0, bytes.size() - 20));
    shw3_document* cutDoc = nullptr;
    ASSERT_EQ(shw3_document_open_path(filter(), cut.c_str(), SHW3_TYPE_PLAIN, &cutDoc), SHW3_OK) << shw3_error_message();
    Opened damaged{SHW3_OK, DocumentPtr(cutDoc), ""};
    const shw3_object* past = shw3_section_object(shw3_document_section(damaged.doc.get(), 3), 0);  // slide 2
    // Placeholders that are not null, so that the checks below can tell that a failed call cleared
    // both results.
    const char* extension = "x";
    const char* mediaType = "x";
    EXPECT_EQ(shw3_object_format(past, &extension, &mediaType), SHW3_E_DAMAGED);
    EXPECT_STREQ(shw3_error_message(), "its data runs past the end of the stream");
    EXPECT_EQ(extension, nullptr);
    EXPECT_EQ(mediaType, nullptr);
    // The writer accepts whatever it is given, so the error has to come from the data and not from
    // the writer.
    EXPECT_EQ(shw3_object_copy(past, [](void*, const void*, size_t) { return 0; }, nullptr), SHW3_E_DAMAGED);
    // An object of the section before is unharmed. Its media type is not asked for, which is
    // allowed, whereas a null extension is refused below.
    EXPECT_EQ(shw3_object_format(shw3_section_object(shw3_document_section(damaged.doc.get(), 2), 0), &extension,
                                 nullptr),
              SHW3_OK);
    EXPECT_STREQ(extension, "bin");
    EXPECT_EQ(shw3_object_format(nullptr, &extension, &mediaType), SHW3_E_BAD_ARGUMENT);
    EXPECT_EQ(shw3_object_format(past, nullptr, &mediaType), SHW3_E_BAD_ARGUMENT);
}

// ---- reading through callbacks

using shw3test::Source;

// The read is checked with EXPECT, since a function that returns a value cannot use ASSERT; after
// a failure the caller's comparison still runs on what the buffer holds.
Bytes objectBytes(const shw3_object* o) {
    Bytes data(shw3_object_length(o));
    EXPECT_EQ(shw3_object_read(o, data.data(), data.size()), SHW3_OK) << shw3_error_message();
    return data;
}

// ---- reading with options

// Each option reads as shw3view's of the same name: the same JSON (or error
// line) and the same partial status as its exit code.
TEST_F(CInterfaceJson, OptionsReadAsShw3viewsOwn) {
    const Bytes many = shw3builders::PresentationBuilder().notes(2000, shw3builders::words("a note")).build();
    spit(path("many.shw"), std::string(many.begin(), many.end()));
    const std::string longNote = make("long.shw", R"({"type": 1555, "notes": ["a note of some forty bytes, or more"]})");
    struct Case {
        const char* name;
        std::string file;
        shw3_read_options options;
        const char* view;  // shw3view's options for the same
        shw3_status status;
    };
    // Each starts from the defaults and has one field changed, so a difference in the result
    // belongs to that option.
    shw3_read_options cut = SHW3_READ_OPTIONS_INIT, unhashed = SHW3_READ_OPTIONS_INIT, quick = SHW3_READ_OPTIONS_INIT,
                      plain = SHW3_READ_OPTIONS_INIT, plenty = SHW3_READ_OPTIONS_INIT;
    cut.max_text = 10;
    unhashed.no_hash = 1;
    // Far too short for reading 2000 notes, so the open has to time out; with 100 the same file
    // has to be read to its end.
    quick.timeout = 1e-9;
    plain.type = SHW3_TYPE_PLAIN;
    plenty.timeout = 100;
    const Case cases[] = {
        {"max_text", longNote, cut, "--max-text 10", SHW3_PARTIAL},
        {"no_hash", sample("deck.shw"), unhashed, "--no-hash", SHW3_OK},
        {"timeout", path("many.shw"), quick, "--timeout 1e-9", SHW3_E_TIMED_OUT},
        {"a time-out not reached", path("many.shw"), plenty, "--timeout 100", SHW3_OK},
        {"type", sample("deck.shw"), plain, "--type 1550", SHW3_E_DAMAGED},  // a compound file read as its data
    };
    for (const Case& c : cases) {
        // The joined string is a temporary, but it lives until viewLine has returned, so its
        // c_str() is valid throughout the call.
        auto [line, exit] = viewLine(c.file, (std::string("--json ") + c.view).c_str());
        shw3_document* raw = nullptr;
        const shw3_status status = shw3_document_open_path_with(filter(), c.file.c_str(), &c.options, &raw);
        DocumentPtr doc(raw);
        ASSERT_EQ(status, c.status) << c.name << ": " << shw3_error_message();
        EXPECT_EQ(status == SHW3_PARTIAL, exit == 3) << c.name;
        if (SHW3_SUCCEEDED(status)) {
            EXPECT_EQ(jsonOf(doc.get()), line) << c.name;
        } else {
            // The message is read straight after the failed open, with no other call into the C
            // interface that could replace it.
            EXPECT_EQ(OrderedJson::parse(line)["error"]["message"], shw3_error_message()) << c.name;
        }
    }
    // The other ways in take the same options.
    const std::string deck = slurp(sample("deck.shw"));
    shw3_document* raw = nullptr;
    ASSERT_EQ(shw3_document_open_memory_with(filter(), deck.data(), deck.size(), &unhashed, &raw), SHW3_OK);
    DocumentPtr fromMemory(raw);
    // Without hashing, the member is missing altogether rather than present and empty.
    EXPECT_EQ(OrderedJson::parse(jsonOf(fromMemory.get())).contains("sha256"), false);
    Source source{Bytes(many.begin(), many.end())};
    const shw3_io io = source.io();
    // raw still holds the address of the document opened from memory, so the null check that
    // follows shows that a failed open clears it.
    EXPECT_EQ(shw3_document_open_io_with(filter(), &io, &quick, &raw), SHW3_E_TIMED_OUT);
    EXPECT_EQ(raw, nullptr);

    // Options that say nothing sound are refused before anything is read.
    shw3_read_options wrong[5] = {SHW3_READ_OPTIONS_INIT, SHW3_READ_OPTIONS_INIT, SHW3_READ_OPTIONS_INIT,
                                  SHW3_READ_OPTIONS_INIT, SHW3_READ_OPTIONS_INIT};
    wrong[0].size = sizeof(size_t);  // a program that left size unset, or an older struct than there is
    wrong[1].timeout = -1;
    // NaN compares false with every number, so a check such as "less than zero" would let it
    // through; it needs a test of its own.
    wrong[2].timeout = std::nan("");
    // A time-out has an upper limit as well: 2e9 is refused, while 100 was accepted above.
    wrong[3].timeout = 2e9;
    wrong[4].type = 1234;
    for (const shw3_read_options& options : wrong) {
        raw = reinterpret_cast<shw3_document*>(1);
        EXPECT_EQ(shw3_document_open_path_with(filter(), sample("deck.shw").c_str(), &options, &raw),
                  SHW3_E_BAD_ARGUMENT)
            << options.timeout;
        EXPECT_EQ(raw, nullptr);
    }
    // Missing options are an error here and do not stand for the defaults.
    EXPECT_EQ(shw3_document_open_path_with(filter(), sample("deck.shw").c_str(), nullptr, &raw), SHW3_E_BAD_ARGUMENT);
}

// Opens each sample through callbacks, with the source's size known and unknown, and expects the
// JSON and the data of each object to match those read from the path.
TEST(CInterfaceIo, CallbacksGiveWhatThePathGives) {
    for (const char* name : {"deck.shw", "plain.shw", "graphic.shw"}) {
        for (bool sizeKnown : {true, false}) {
            const std::string file = std::string(SHW3_BINARY_DIR "/samples/") + name;
            const std::string bytes = slurp(file);
            Source source{Bytes(bytes.begin(), bytes.end())};
            source.sizeKnown = sizeKnown;
            shw3_io io = source.io();
            shw3_document* doc = nullptr;
            ASSERT_EQ(shw3_document_open_io(filter(), &io, SHW3_TYPE_DETECT, &doc), SHW3_OK) << shw3_error_message();
            // Declared after source, so it is destroyed first and the document is closed while its
            // callbacks still have their data.
            DocumentPtr owner(doc);
            Opened byPath = openPath(file);
            EXPECT_EQ(jsonOf(doc), jsonOf(byPath.doc.get())) << name;
            for (size_t i = 0; i < shw3_document_section_count(doc); ++i) {
                const shw3_section* s = shw3_document_section(doc, i);
                const shw3_section* t = shw3_document_section(byPath.doc.get(), i);
                for (size_t j = 0; j < shw3_section_object_count(s); ++j) {
                    EXPECT_EQ(objectBytes(shw3_section_object(s, j)), objectBytes(shw3_section_object(t, j)))
                        << name << " " << i << " " << j;
                }
            }
        }
    }
    // Property sets through callbacks.
    const std::string deckBytes = slurp(SHW3_BINARY_DIR "/samples/deck.shw");
    Source deck{Bytes(deckBytes.begin(), deckBytes.end())};
    shw3_io io = deck.io();
    shw3_document* sets = nullptr;
    ASSERT_EQ(shw3_property_sets_open_io(filter(), &io, &sets), SHW3_OK) << shw3_error_message();
    DocumentPtr setsOwner(sets);
    EXPECT_EQ(jsonOf(sets), jsonOf(openPath(SHW3_BINARY_DIR "/samples/deck.shw", true).doc.get()));
}

TEST(CInterfaceIo, PlainDataIsReadWhereItLies) {
    // A document with a large object: opening it reads the source once, as
    // it streams through the file's hash, and keeps no copy; the object's
    // data is read again only when it is asked for.
    shw3builders::PresentationBuilder builder;
    // A note followed by a slide with one object of 200000 bytes, which makes up nearly the whole
    // file, so that reading it twice would be plain from the count of bytes given.
    builder.noteText("Hi").slide({{2, 0}}).packet(2, shw3builders::picture(Bytes(200000, 0x42)));
    Source source{builder.build()};
    shw3_io io = source.io();
    shw3_document* doc = nullptr;
    ASSERT_EQ(shw3_document_open_io(filter(), &io, SHW3_TYPE_DETECT, &doc), SHW3_OK) << shw3_error_message();
    DocumentPtr owner(doc);
    // The limit is one and a quarter times the size, about 250000 bytes here. Reading everything
    // twice would come to more than 400000, while rereading a few headers stays below it.
    EXPECT_LT(source.given, source.bytes.size() + source.bytes.size() / 4) << "opening read the data more than once";
    const shw3_object* o = shw3_section_object(shw3_document_section(doc, 1), 0);
    ASSERT_NE(o, nullptr);
    // This read goes back to the source through its callbacks, so source has to outlive the
    // document.
    EXPECT_EQ(objectBytes(o), Bytes(200000, 0x42));
}

TEST(CInterfaceIo, FailingSourcesAndMissingCallbacks) {
    const std::string file = SHW3_BINARY_DIR "/samples/plain.shw";
    // The first two cases fail a read, at once or after 400 bytes; the third fails the seek
    // instead. None may end in a success, not even a partial one.
    const struct {
        const char* what;
        int64_t failReadAfter;
        bool failSeek;
    } cases[] = {{"first read", 0, false}, {"a read part way", 400, false}, {"seek", -1, true}};
    for (const auto& c : cases) {
        const std::string bytes = slurp(file);
        Source source{Bytes(bytes.begin(), bytes.end())};
        source.failReadAfter = c.failReadAfter;
        source.failSeek = c.failSeek;
        shw3_io io = source.io();
        shw3_document* doc = reinterpret_cast<shw3_document*>(1);
        shw3_status status = shw3_document_open_io(filter(), &io, SHW3_TYPE_DETECT, &doc);
        // Takes ownership only after a success. Otherwise a handle left at the placeholder address
        // would be passed on for closing.
        DocumentPtr owner(SHW3_SUCCEEDED(status) ? doc : nullptr);
        EXPECT_FALSE(SHW3_SUCCEEDED(status)) << c.what;
        EXPECT_EQ(doc, SHW3_SUCCEEDED(status) ? owner.get() : nullptr) << c.what;
        EXPECT_STRNE(shw3_error_message(), "") << c.what;
    }
    Source source{Bytes(10, 0)};
    // Round 0 passes no shw3_io at all, and rounds 1 to 3 each leave out one callback. All three
    // callbacks are required, size included, even though a source may not know its size.
    for (int missing = 0; missing < 4; ++missing) {
        shw3_io io = source.io();
        if (missing == 1) io.read = nullptr;
        if (missing == 2) io.seek = nullptr;
        if (missing == 3) io.size = nullptr;
        shw3_document* doc = nullptr;
        EXPECT_EQ(shw3_document_open_io(filter(), missing == 0 ? nullptr : &io, SHW3_TYPE_DETECT, &doc),
                  SHW3_E_BAD_ARGUMENT);
        EXPECT_EQ(doc, nullptr);
    }
}

// ---- handles

TEST(CInterfaceHandles, ClosedFreedAndForeignHandlesAreRefused) {
    // Loads a filter of its own, because it is freed below and the shared one has to stay usable
    // for other tests.
    shw3_filter* f = nullptr;
    ASSERT_EQ(shw3_filter_load(SHW3_FILTER_PATH, &f), SHW3_OK);
    shw3_document* doc = nullptr;
    const std::string deck = SHW3_BINARY_DIR "/samples/deck.shw";
    ASSERT_EQ(shw3_document_open_path(f, deck.c_str(), SHW3_TYPE_DETECT, &doc), SHW3_OK);
    const shw3_section* section = shw3_document_section(doc, 5);
    const shw3_object* object = shw3_section_object(section, 0);
    const shw3_property* property = shw3_document_property(doc, 0);

    // Handles of one kind given where another is asked for.
    auto* docAsFilter = reinterpret_cast<const shw3_filter*>(doc);
    auto* filterAsDoc = reinterpret_cast<const shw3_document*>(f);
    auto* sectionAsObject = reinterpret_cast<const shw3_object*>(section);
    auto* objectAsSection = reinterpret_cast<const shw3_section*>(object);
    auto* sectionAsProperty = reinterpret_cast<const shw3_property*>(section);
    shw3_document* other = nullptr;
    EXPECT_EQ(shw3_document_open_path(docAsFilter, deck.c_str(), SHW3_TYPE_DETECT, &other), SHW3_E_BAD_ARGUMENT);
    EXPECT_EQ(other, nullptr);
    EXPECT_STREQ(shw3_filter_path(docAsFilter), "");
    EXPECT_EQ(shw3_document_section_count(filterAsDoc), 0u);
    EXPECT_EQ(shw3_document_json(filterAsDoc, nullptr), nullptr);
    EXPECT_EQ(shw3_object_length(sectionAsObject), 0u);
    EXPECT_EQ(shw3_object_read(sectionAsObject, nullptr, 0), SHW3_E_BAD_ARGUMENT);
    EXPECT_EQ(shw3_section_object_count(objectAsSection), 0u);
    EXPECT_EQ(shw3_property_type(sectionAsProperty), SHW3_VALUE_NONE);
    // The filter is passed to the wrong closing function. The next line shows that it was not
    // freed by that.
    shw3_document_close(const_cast<shw3_document*>(filterAsDoc));  // ignored: no document
    EXPECT_STRNE(shw3_filter_path(f), "");
    // The right handles still answer.
    EXPECT_GT(shw3_object_length(object), 0u);
    EXPECT_EQ(shw3_document_section_count(doc), 9u);
    EXPECT_STREQ(shw3_property_key(property), "title");

    // Closed and freed: refused, and closing again is harmless.
    shw3_document_close(doc);
    // From here on only the document and filter handles are tried; the section, object and
    // property taken from the document are not used after it is closed.
    EXPECT_EQ(shw3_document_section_count(doc), 0u);
    EXPECT_EQ(shw3_document_section(doc, 0), nullptr);
    EXPECT_EQ(shw3_document_json(doc, nullptr), nullptr);
    EXPECT_EQ(shw3_document_warning_count(doc), 0u);
    shw3_metadata_entry entry{};
    EXPECT_EQ(shw3_document_metadata(doc, 0, &entry), SHW3_E_BAD_ARGUMENT);
    // A second close of the same handle, which has to do nothing. It comes before the filter is
    // freed, so the filter has no open document when it goes.
    shw3_document_close(doc);
    shw3_filter_free(f);
    // A freed filter is refused like a null one, and other has to be null afterwards.
    EXPECT_EQ(shw3_document_open_path(f, deck.c_str(), SHW3_TYPE_DETECT, &other), SHW3_E_BAD_ARGUMENT);
    EXPECT_EQ(other, nullptr);
    EXPECT_STREQ(shw3_filter_path(f), "");
    shw3_filter_free(f);
}

}  // namespace
