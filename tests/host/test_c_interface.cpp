// test_c_interface.cpp: the host library through its C interface (libshw3,
// shw3_host.h), as a C program uses it: loading the filter, documents from
// paths and from memory giving what the host's own reading gives, typed
// properties, object data, property sets of any compound file, every error
// with its code and message, null handles, threads, the version check.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "shw3_cfb_writer.h"
#include "shw3_compound.h"
#include "shw3_detect.h"
#include "shw3_docbuilder.h"
#include "shw3_capi_test_support.h"
#include "shw3_host.h"
#include "shw3_input.h"
#include "shw3_propbuilder.h"
#include "shw3_render.h"
#include "shw3_test_support.h"

namespace {

using shw3host::Json;
using Bytes = std::vector<uint8_t>;

// The trailing slash is part of the value, since the tests append a bare file name to it: kSamples
// + "deck.shw".
const std::string kSamples = SHW3_BINARY_DIR "/samples/";

// Reads the whole file, in binary mode so that no byte is translated. A file that cannot be opened
// gives an empty vector, not an error, so a wrong path shows up later as a failed comparison.
Bytes fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

using shw3test::DocumentPtr;
using shw3test::FilterPtr;
// The filter most tests share. Tests that check loading, or that free a filter while a document is
// still open, load one of their own with shw3_filter_load instead.
const shw3_filter* filter() { return shw3test::capiFilter(); }

// What one open call gave. The message is copied into a string at once, because the library's own
// text changes with later calls on the thread: a success, for example, leaves it empty.
struct Opened {
    shw3_status status;
    DocumentPtr doc;
    std::string message;
};

Opened openPath(const std::string& path, int type = SHW3_TYPE_DETECT) {
    shw3_document* doc = reinterpret_cast<shw3_document*>(1);  // must come back null on failure
    shw3_status status = shw3_document_open_path(filter(), path.c_str(), type, &doc);
    // Braced initializers run from left to right and the status is already held, so the message
    // read here is still the one of the open call. DocumentPtr takes over the document, and a null
    // one leaves it empty.
    return {status, DocumentPtr(doc), shw3_error_message()};
}

// The same through the memory call. An empty vector may hand over a null pointer with size 0,
// which the library takes as an empty document and not as a bad argument.
Opened openMemory(const Bytes& bytes, int type = SHW3_TYPE_DETECT) {
    shw3_document* doc = reinterpret_cast<shw3_document*>(1);
    shw3_status status = shw3_document_open_memory(filter(), bytes.data(), bytes.size(), type, &doc);
    return {status, DocumentPtr(doc), shw3_error_message()};
}

// Takes the length the library gives and does not search for a terminator, so a zero byte inside
// the text would be kept and compared. A null section gives the empty string.
std::string sectionText(const shw3_section* s) {
    size_t length = 0;
    const char* text = shw3_section_text(s, &length);
    return std::string(text, length);
}

// Picks the getter by the property's type, because a getter asked for another type answers with
// zero or null, which would look like a real value. The result has the JSON type the host writes
// for the same property.
Json valueViaC(const shw3_property* p) {
    switch (shw3_property_type(p)) {
        case SHW3_VALUE_STRING: {
            size_t length = 0;
            const char* text = shw3_property_string(p, &length);
            return std::string(text, length);
        }
        case SHW3_VALUE_INTEGER: return shw3_property_integer(p);
        // JSON has no infinity and no NaN, so a real that is not finite becomes null here.
        case SHW3_VALUE_REAL: return std::isfinite(shw3_property_real(p)) ? Json(shw3_property_real(p)) : Json();
        case SHW3_VALUE_BOOLEAN: return shw3_property_boolean(p) != 0;
        case SHW3_VALUE_DATE: return shw3_property_date(p) != nullptr ? Json(shw3_property_date(p)) : Json();
        // Falls out of the switch to the shared null below. A null property ends here too, since
        // its type is SHW3_VALUE_NONE.
        case SHW3_VALUE_NONE: break;
    }
    return nullptr;
}

// The document's JSON object as the host renders it, built from nothing but
// the C interface: the C layer must show all of it, unchanged.
Json jsonViaC(const shw3_document* doc) {
    // Each named key gets a member, with null when the document lacks the property. Leaving the
    // member out would make an object that compares unequal to one that holds the key with null.
    Json properties = Json::object();
    for (const auto& named : shw3host::namedProperties()) {
        const shw3_property* p = shw3_document_find_property(doc, named.key);
        properties[named.key] = p != nullptr ? valueViaC(p) : Json(nullptr);
    }
    Json user = Json::array();
    for (size_t i = 0; i < shw3_document_property_count(doc); ++i) {
        const shw3_property* p = shw3_document_property(doc, i);
        // A null key marks a user-defined property; those with a key were already collected above
        // by name. In deck.shw, with 15 properties of which the first ten have keys, five land in
        // this array, in document order.
        if (shw3_property_key(p) == nullptr) user.push_back(Json{{"name", shw3_property_name(p)}, {"value", valueViaC(p)}});
    }
    Json sections = Json::array();
    for (size_t i = 0; i < shw3_document_section_count(doc); ++i) {
        const shw3_section* s = shw3_document_section(doc, i);
        const bool note = shw3_section_kind_of(s) == SHW3_SECTION_NOTE;
        // The members depend on the section and must follow the host's rules exactly, or the
        // comparison fails. A name appears only when it is not empty, text and its unmapped count
        // for any note but for a slide only when it has text, objects for any slide but for a note
        // only when it has some. Slide 1 of deck.shw thus has a name and two objects but no text
        // member.
        Json section = Json::object();
        section["kind"] = note ? "note" : "slide";
        if (*shw3_section_name(s) != '\0') section["name"] = shw3_section_name(s);
        if (note || !sectionText(s).empty()) {
            section["text"] = sectionText(s);
            section["unmapped"] = shw3_section_unmapped(s);
        }
        if (!note || shw3_section_object_count(s) != 0) {
            Json objects = Json::array();
            for (size_t j = 0; j < shw3_section_object_count(s); ++j) {
                const shw3_object* o = shw3_section_object(s, j);
                objects.push_back(Json{{"offset", shw3_object_offset(o)},
                                       {"length", shw3_object_length(o)},
                                       {"kind", shw3_object_kind(o)},
                                       {"flags", shw3_object_flags(o)},
                                       {"stream", shw3_object_stream(o)}});
            }
            section["objects"] = std::move(objects);
        }
        sections.push_back(std::move(section));
    }
    // A braced list of pairs that each begin with a string becomes a JSON object, not an array.
    // The member names are the host's, so a renamed member on either side breaks the comparison in
    // the tests that use both readings.
    return Json{{"fileType", shw3_document_type(doc)},
                {"format", shw3_document_format(doc)},
                {"properties", std::move(properties)},
                {"userDefined", std::move(user)},
                {"sections", std::move(sections)}};
}

// What the host's own reading gives for the same file.
Json jsonViaHost(const std::string& path) {
    shw3host::OpenedInput input = shw3host::openDocumentFile(path);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot stand
    // in a function that returns one.
    EXPECT_TRUE(input) << input.error.message;
    // Takes the line the host writes and parses it back, so the comparison covers the rendered
    // output and not just the structures in memory. The opened file is moved into the reading and
    // is gone from input afterwards.
    Json json = Json::parse(shw3host::documentJsonLine(shw3host::Document::read(shw3test::filter(), std::move(input.file))));
    // libgsf's reading of the property sets, the file's identity, its
    // container and the counts are not part of the C interface.
    for (const char* key : {"metadata", "warnings", "contentType", "size", "sha256", "container", "counts"}) json.erase(key);
    return json;
}

// A folder of its own for each test.
class CInterfaceFiles : public testing::Test {
protected:
    // The process id keeps test programs running at the same time apart, and the test's name keeps
    // the tests of one program apart, so no test sees another's files.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("shw3-capi-" + std::to_string(getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    // Removes the folder with all that the test put there, including files the library wrote
    // itself. GoogleTest also calls this after a fatal failure in the test body.
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string path(const char* name) const { return (dir_ / name).string(); }
    // The stream is a temporary that closes at the end of its statement, so the bytes are in the
    // file before the path is returned and a caller may open it right away. Empty bytes still make
    // a file, of size 0.
    std::string write(const char* name, const Bytes& bytes) const {
        std::ofstream(path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                          static_cast<std::streamsize>(bytes.size()));
        return path(name);
    }
    std::filesystem::path dir_;
};

// ---- versions and codes

TEST(CInterfaceVersion, TheLibraryIsTheHeadersVersion) {
    // The macros come from the header this test was compiled with, the functions from the library
    // it runs with. The test fails when the two come from different versions, or when the version
    // string, number and parts in the header no longer agree.
    EXPECT_STREQ(shw3_version(), SHW3_VERSION);
    EXPECT_EQ(shw3_version_number(), SHW3_VERSION_NUMBER);
    EXPECT_EQ(std::to_string(SHW3_VERSION_MAJOR) + "." + std::to_string(SHW3_VERSION_MINOR) + "." +
                  std::to_string(SHW3_VERSION_PATCH),
              SHW3_VERSION);
    EXPECT_TRUE(SHW3_VERSION_CHECK());
}

// A version number is 10000 times the major version plus 100 times the minor plus the patch. So
// 100 stands for 0.1.0, now + 100 is the next minor version, and taking the patch away from now
// gives the first release of the same minor version. Programs are served from the oldest number up
// to the library's own, both included.
TEST(CInterfaceVersion, ServesProgramsOfTheSameInterfaceOnly) {
    const int now = SHW3_VERSION_NUMBER;
    const int oldest = SHW3_VERSION_OLDEST_SERVED;
    const struct {
        int built;
        bool served;
    } cases[] = {
        {now, true},
        {now - SHW3_VERSION_PATCH, true},  // an older patch of the same version
        {oldest, true},                    // the start of the interface line
        {100, true},                       // 0.1.0: the interface has only grown since
        {now + 1, false},                  // a newer header than the library
        {now + 100, false},                // a newer minor version
        {now + 10000, false},              // another major version
        {oldest - 1, false},               // before the interface line
        {oldest - 100, false},             // 0.x: an older line
        {-1, false},
    };
    for (const auto& c : cases) EXPECT_EQ(shw3_version_compatible(c.built) != 0, c.served) << c.built;
}

TEST(CInterfaceStatus, CodesAreTheHostsOneForOneWithTheirNames) {
    // The host's codes, in their order, are the C codes 1 to 11.
    for (int code = 0; code <= static_cast<int>(shw3host::ErrorCode::Usage); ++code) {
        // The C code is the host's code plus one: host code 0 is status 1, and so on up to Usage.
        // A host code inserted before Usage without the same change in the C statuses shifts the
        // later ones and breaks the match of names.
        EXPECT_STREQ(shw3_status_name(static_cast<shw3_status>(code + 1)),
                     shw3host::errorCodeName(static_cast<shw3host::ErrorCode>(code)));
    }
    EXPECT_STREQ(shw3_status_name(SHW3_E_USAGE), "usage");
    // The later host codes have numbers of their own, the same names.
    EXPECT_STREQ(shw3_status_name(SHW3_E_CHANGED), "changed");
    EXPECT_STREQ(shw3_status_name(SHW3_E_RESOURCES), "resources");
    EXPECT_STREQ(shw3_status_name(SHW3_E_CRASHED), "crashed");
    EXPECT_STREQ(shw3_status_name(SHW3_E_TIMED_OUT), "timed-out");
    EXPECT_STREQ(shw3_status_name(SHW3_E_TOO_MUCH_MEMORY), "too-much-memory");
    EXPECT_STREQ(shw3_status_name(SHW3_PARTIAL), "partial");
    // A number that no status has still gets a printable name instead of null. If a new status is
    // ever given the number 22, this line needs another one.
    EXPECT_STREQ(shw3_status_name(static_cast<shw3_status>(22)), "unknown");
    EXPECT_STREQ(shw3_status_name(SHW3_OK), "ok");
    EXPECT_STREQ(shw3_status_name(SHW3_E_BAD_ARGUMENT), "bad-argument");
    EXPECT_STREQ(shw3_status_name(SHW3_E_NO_MEMORY), "no-memory");
    EXPECT_STREQ(shw3_status_name(SHW3_E_CANNOT_LOAD_FILTER), "cannot-load-filter");
    EXPECT_STREQ(shw3_status_name(SHW3_E_INTERNAL), "internal");
}

// ---- the filter

TEST(CInterfaceFilter, LoadsTheBuildTreesFilterByDefault) {
    // A null path means the default filter, and SHW3_FILTER in the environment would replace that
    // default, so the variable is cleared first.
    unsetenv("SHW3_FILTER");
    shw3_filter* f = nullptr;
    ASSERT_EQ(shw3_filter_load(nullptr, &f), SHW3_OK) << shw3_error_message();
    // Frees the filter at the end of the test, also when one of the assertions below returns
    // early.
    FilterPtr owner(f);
    EXPECT_STREQ(shw3_error_message(), "");
    // Both paths are made canonical, so a symbolic link or a relative part in one of them does not
    // count as a difference.
    EXPECT_EQ(std::filesystem::canonical(shw3_filter_path(f)), std::filesystem::canonical(SHW3_FILTER_PATH));
    shw3_document* doc = nullptr;
    ASSERT_EQ(shw3_document_open_path(f, (kSamples + "plain.shw").c_str(), SHW3_TYPE_DETECT, &doc), SHW3_OK);
    shw3_document_close(doc);
}

TEST(CInterfaceFilter, TheEnvironmentNamesTheDefault) {
    // The environment belongs to the whole process, so the variable must be cleared again at the
    // end, or later tests that load the default would look for this missing library. The checks
    // between are EXPECTs, which do not return early, so the clearing is reached.
    setenv("SHW3_FILTER", "/no/such/libvs_shw3.so", 1);
    shw3_filter* f = reinterpret_cast<shw3_filter*>(1);
    EXPECT_EQ(shw3_filter_load(nullptr, &f), SHW3_E_CANNOT_LOAD_FILTER);
    EXPECT_EQ(f, nullptr);
    // A search that may match only at position 0 tests for a prefix. What follows the path comes
    // from the system's loader and is left out of the check.
    EXPECT_EQ(std::string(shw3_error_message()).rfind("cannot load /no/such/libvs_shw3.so: ", 0), 0u)
        << shw3_error_message();
    unsetenv("SHW3_FILTER");
}

TEST(CInterfaceFilter, LibrariesThatAreNoFilterAreRefused) {
    // libshw3 itself: a library without VwGetRtns.
    const std::string self = std::filesystem::path(SHW3_HOST_LIBRARY_PATH).string();
    // Three ways to be no filter: a path where nothing lies, a file that is no shared library, and
    // a library that loads but lacks the entry point. Each must give the same code, with a message
    // that tells them apart.
    const struct {
        std::string path;
        const char* why;
    } cases[] = {
        {"/no/such/library.so", "No such file"},
        {SHW3_SOURCE_DIR "/README.md", "cannot load " SHW3_SOURCE_DIR "/README.md: "},
        {self, "no VwGetRtns"},
    };
    for (const auto& c : cases) {
        shw3_filter* f = reinterpret_cast<shw3_filter*>(1);
        EXPECT_EQ(shw3_filter_load(c.path.c_str(), &f), SHW3_E_CANNOT_LOAD_FILTER) << c.path;
        EXPECT_EQ(f, nullptr);
        EXPECT_NE(std::string(shw3_error_message()).find(c.why), std::string::npos) << shw3_error_message();
    }
    // Without a place for the handle there is nothing to return, so this is a bad argument even
    // though the filter itself could be loaded.
    EXPECT_EQ(shw3_filter_load(SHW3_FILTER_PATH, nullptr), SHW3_E_BAD_ARGUMENT);
}

// ---- documents

TEST(CInterfaceDocument, SamplesReadAsTheHostReadsThem) {
    for (const char* name : {"deck.shw", "plain.shw", "graphic.shw"}) {
        Opened opened = openPath(kSamples + name);
        ASSERT_EQ(opened.status, SHW3_OK) << name << ": " << opened.message;
        EXPECT_EQ(opened.message, "");
        EXPECT_EQ(jsonViaC(opened.doc.get()), jsonViaHost(kSamples + name)) << name;
    }
}

TEST(CInterfaceDocument, MemoryAndPathGiveTheSameDocument) {
    for (const char* name : {"deck.shw", "plain.shw", "graphic.shw"}) {
        Opened fromPath = openPath(kSamples + name);
        Opened fromMemory = openMemory(fileBytes(kSamples + name));
        ASSERT_EQ(fromMemory.status, SHW3_OK) << name << ": " << fromMemory.message;
        EXPECT_EQ(jsonViaC(fromMemory.doc.get()), jsonViaC(fromPath.doc.get())) << name;
        // The type given is the type detected: the same again.
        Opened typed = openMemory(fileBytes(kSamples + name), shw3_document_type(fromPath.doc.get()));
        // Naming the detected type outright must lead to the same reading as SHW3_TYPE_DETECT, so
        // the whole document is compared again, not just the status.
        ASSERT_EQ(typed.status, SHW3_OK) << name << ": " << typed.message;
        EXPECT_EQ(jsonViaC(typed.doc.get()), jsonViaC(fromPath.doc.get())) << name;
    }
}

TEST(CInterfaceDocument, DeckNotesAreUtf8AndValuesTyped) {
    Opened opened = openPath(kSamples + "deck.shw");
    ASSERT_EQ(opened.status, SHW3_OK) << opened.message;
    const shw3_document* doc = opened.doc.get();
    EXPECT_EQ(shw3_document_type(doc), SHW3_TYPE_COMPOUND);
    ASSERT_EQ(shw3_document_section_count(doc), 9u);
    // The notes come in several scripts, Latin, Japanese, Chinese and Korean, so that the
    // conversion to UTF-8 is checked for more than one character set. The first also fixes how a
    // tab and line breaks come through.
    const char* notes[] = {"Welcome everyone.\tAgenda:\n1. Results\n2. Plans for the next quarter",
                           "本日の会議では、第三四半期の結果を説明します。", "欢迎各位参加本次季度会议。",
                           "분기 실적을 간단히 소개하겠습니다.", "謝謝大家的參與。"};
    for (size_t i = 0; i < std::size(notes); ++i) {
        const shw3_section* s = shw3_document_section(doc, i);
        EXPECT_EQ(shw3_section_kind_of(s), SHW3_SECTION_NOTE);
        EXPECT_EQ(sectionText(s), notes[i]);
        EXPECT_STREQ(shw3_section_name(s), "");
        // Zero means that no character of the note was left without a Unicode counterpart, in
        // agreement with the exact text compared above.
        EXPECT_EQ(shw3_section_unmapped(s), 0u);
    }
    // Section indexes run on from notes to slides: the five notes take 0 to 4, so the first slide
    // is 5. The other tests that use section 5 of deck.shw rely on this.
    const shw3_section* slide = shw3_document_section(doc, 5);
    EXPECT_EQ(shw3_section_kind_of(slide), SHW3_SECTION_SLIDE);
    EXPECT_STREQ(shw3_section_name(slide), "Slide 1");
    EXPECT_EQ(sectionText(slide), "");
    ASSERT_EQ(shw3_section_object_count(slide), 2u);
    const shw3_object* picture = shw3_section_object(slide, 0);
    EXPECT_STREQ(shw3_object_kind(picture), "picture");
    EXPECT_STREQ(shw3_object_kind(shw3_section_object(slide, 1)), "graphic");
    EXPECT_EQ(shw3_object_length(picture), 480u);
    EXPECT_STREQ(shw3_object_stream(picture), "VirozarOzediz_MAIN");

    // Listed in the order the document gives its properties, since the loop below compares by
    // index: the ten named ones first, then the five user-defined. The revision number is a string
    // even though it looks like a number.
    const struct {
        const char* name;
        shw3_value_type type;
        Json value;
    } properties[] = {
        {"title", SHW3_VALUE_STRING, "Quarterly review"},
        {"subject", SHW3_VALUE_STRING, "Results of the third quarter"},
        {"author", SHW3_VALUE_STRING, "Report Author"},
        {"keywords", SHW3_VALUE_STRING, "review; quarter; café"},
        {"comments", SHW3_VALUE_STRING, "Draft for the board"},
        {"lastAuthor", SHW3_VALUE_STRING, "Last Editor"},
        {"revisionNumber", SHW3_VALUE_STRING, "7"},
        {"category", SHW3_VALUE_STRING, "Reports"},
        {"manager", SHW3_VALUE_STRING, "Finance Manager"},
        {"company", SHW3_VALUE_STRING, "Example Company"},
        {"Department", SHW3_VALUE_STRING, "Finance"},
        {"Budget", SHW3_VALUE_REAL, 125000.5},
        {"Reviewed", SHW3_VALUE_BOOLEAN, true},
        {"Pages", SHW3_VALUE_INTEGER, 12},
        {"Due", SHW3_VALUE_DATE, "2024-10-01T09:30:00Z"},
    };
    // Fatal, because the loop below uses the table's size as its bound and would otherwise ask for
    // properties the document does not have.
    ASSERT_EQ(shw3_document_property_count(doc), std::size(properties));
    for (size_t i = 0; i < std::size(properties); ++i) {
        const shw3_property* p = shw3_document_property(doc, i);
        EXPECT_STREQ(shw3_property_name(p), properties[i].name);
        // The first ten entries of the table are the named properties, which have a key; the five
        // after them are user-defined and have a null key. A named property added to the table
        // moves this bound.
        EXPECT_EQ(shw3_property_key(p) != nullptr, i < 10) << properties[i].name;
        EXPECT_EQ(shw3_property_type(p), properties[i].type) << properties[i].name;
        EXPECT_EQ(valueViaC(p), properties[i].value) << properties[i].name;
        EXPECT_EQ(shw3_property_unmapped(p), 0u);
    }
    // Each getter answers its own type only.
    const shw3_property* due = shw3_document_property(doc, 14);
    // The real getter also answers for a date, with the days since 1601 as a fraction. From 1
    // January 1601 to 1 October 2024 are 154771 days, and 09:30 is 9.5 / 24 = 0.3958333 of a day.
    // The tolerance of a millionth of a day is just under a tenth of a second.
    EXPECT_NEAR(shw3_property_real(due), 154771.3958333, 1e-6);  // days since 1601
    EXPECT_EQ(shw3_property_string(due, nullptr), nullptr);
    const shw3_property* title = shw3_document_find_property(doc, "title");
    // Compares the handles themselves: looking up a key gives the very property that the index
    // gives, not a copy.
    EXPECT_EQ(title, shw3_document_property(doc, 0));
    EXPECT_EQ(shw3_property_date(title), nullptr);
    // Asking for the wrong type is no error but gives zero, which cannot be told from a stored
    // zero. Callers must look at the type first.
    EXPECT_EQ(shw3_property_integer(title), 0);
    EXPECT_EQ(shw3_property_boolean(title), 0);
    EXPECT_EQ(shw3_property_real(title), 0.0);
    // Only the ten keys are found; user-defined names are no keys.
    EXPECT_EQ(shw3_document_find_property(doc, "Department"), nullptr);
    EXPECT_EQ(shw3_document_find_property(doc, "no such key"), nullptr);
}

TEST(CInterfaceDocument, TheDocumentOutlivesItsFilter) {
    shw3_filter* f = nullptr;
    ASSERT_EQ(shw3_filter_load(SHW3_FILTER_PATH, &f), SHW3_OK);
    shw3_document* doc = nullptr;
    ASSERT_EQ(shw3_document_open_path(f, (kSamples + "deck.shw").c_str(), SHW3_TYPE_DETECT, &doc), SHW3_OK);
    DocumentPtr owner(doc);
    // The filter's handle goes while the document is still open. The checks after it cover both
    // what was gathered at opening and object data, which is read from the document's file only
    // when asked for.
    shw3_filter_free(f);
    EXPECT_EQ(jsonViaC(doc), jsonViaHost(kSamples + "deck.shw"));
    const shw3_object* o = shw3_section_object(shw3_document_section(doc, 5), 0);
    Bytes data(shw3_object_length(o));
    EXPECT_EQ(shw3_object_read(o, data.data(), data.size()), SHW3_OK) << shw3_error_message();
}

// ---- object data

// The bytes of the object as they lie in its stream, read without the host.
Bytes bytesAt(const std::string& path, const shw3_object* o) {
    Bytes whole;
    // An empty stream name means that the document is a plain file and the offset counts from its
    // start. Otherwise the offset counts from the start of the named stream, not of the compound
    // file around it.
    if (*shw3_object_stream(o) == '\0') {
        whole = fileBytes(path);
    } else {
        std::string error;
        auto file = shw3host::CompoundFile::open(path, &error);
        auto stream = file->openStream(shw3_object_stream(o));
        whole.resize(stream->size());
        uint32_t got = 0;
        stream->read(whole.data(), static_cast<uint32_t>(whole.size()), &got);
    }
    // The object must lie wholly inside the stream, as the iterators are not checked. Objects
    // whose packet claims too many bytes cannot be compared through this function.
    const auto begin = whole.begin() + shw3_object_offset(o);
    return Bytes(begin, begin + shw3_object_length(o));
}

TEST(CInterfaceObjects, CopyAndReadGiveTheObjectsBytes) {
    for (const char* name : {"deck.shw", "plain.shw"}) {
        Opened opened = openPath(kSamples + name);
        ASSERT_EQ(opened.status, SHW3_OK) << opened.message;
        // Counts the objects compared, so that a document read with no objects at all cannot pass
        // the test by leaving the loops empty.
        int objects = 0;
        for (size_t i = 0; i < shw3_document_section_count(opened.doc.get()); ++i) {
            const shw3_section* s = shw3_document_section(opened.doc.get(), i);
            for (size_t j = 0; j < shw3_section_object_count(s); ++j, ++objects) {
                const shw3_object* o = shw3_section_object(s, j);
                const Bytes expected = bytesAt(kSamples + name, o);
                Bytes copied;
                // A lambda that captures nothing converts to the C function pointer, so the place
                // to write to has to come through the context argument. It appends, so the result
                // is right however many pieces the data comes in. Returning 0 lets the copy go on;
                // another value stops it.
                auto append = [](void* context, const void* data, size_t size) {
                    auto* out = static_cast<Bytes*>(context);
                    out->insert(out->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
                    return 0;
                };
                ASSERT_EQ(shw3_object_copy(o, append, &copied), SHW3_OK) << shw3_error_message();
                EXPECT_EQ(copied, expected) << name << " section " << i << " object " << j;
                Bytes read(shw3_object_length(o) + 3, 0xAA);  // larger than needed is fine
                ASSERT_EQ(shw3_object_read(o, read.data(), read.size()), SHW3_OK) << shw3_error_message();
                // Cuts off the three spare bytes before comparing; what the call leaves in the
                // part beyond the object's length is not checked.
                read.resize(shw3_object_length(o));
                EXPECT_EQ(read, expected);
            }
        }
        EXPECT_GT(objects, 0) << name;
    }
}

TEST(CInterfaceObjects, CopyFailuresSayWhy) {
    // An object whose packet claims more bytes than the file holds.
    shw3builders::Packet packet = shw3builders::picture({1, 2, 3, 4});
    // The packet carries 4 bytes of data but now claims 5000. Opening still succeeds, because the
    // damage matters only once the data itself is asked for.
    packet.length = 5000;
    Bytes damagedBytes = shw3builders::PresentationBuilder().slide({{2, 0}}).packet(2, packet).build();
    Opened damagedDoc = openMemory(damagedBytes);
    ASSERT_EQ(damagedDoc.status, SHW3_OK) << damagedDoc.message;
    const shw3_object* damaged = shw3_section_object(shw3_document_section(damagedDoc.doc.get(), 0), 0);
    // Makes sure the premise holds: were the claimed end inside the file, the read below would
    // have no reason to fail.
    ASSERT_GT(shw3_object_offset(damaged) + shw3_object_length(damaged), damagedBytes.size());
    // Large enough for the claimed length, so a buffer that is too small cannot be the cause of
    // the failure.
    Bytes buffer(shw3_object_length(damaged));
    EXPECT_EQ(shw3_object_read(damaged, buffer.data(), buffer.size()), SHW3_E_DAMAGED);
    EXPECT_STREQ(shw3_error_message(), "its data runs past the end of the stream");

    // A writer that stops the copy; a buffer too small.
    Opened whole = openPath(kSamples + "plain.shw");
    const shw3_object* last = shw3_section_object(shw3_document_section(whole.doc.get(), 3), 0);
    auto stop = [](void*, const void*, size_t) { return 1; };
    // The object and the file are sound here; the copy fails only because the writer answers with
    // something other than 0. The context may be null, since this writer does not use it.
    EXPECT_EQ(shw3_object_copy(last, stop, nullptr), SHW3_E_WRITE_FAILED);
    EXPECT_NE(std::string(shw3_error_message()), "");
    // One byte too few is already refused, and nothing is cut to fit. The message names both
    // sizes, so the caller can see how much is needed.
    EXPECT_EQ(shw3_object_read(last, buffer.data(), shw3_object_length(last) - 1), SHW3_E_BAD_ARGUMENT);
    EXPECT_EQ(std::string(shw3_error_message()), "the buffer holds " + std::to_string(shw3_object_length(last) - 1) +
                                                     " bytes, the object " + std::to_string(shw3_object_length(last)));
}

// A document whose file another program cuts short after it was read: the
// copy of an object it no longer holds says so, with its own code, whether
// the object lies in a plain file or in a compound file's stream (read at
// offsets through the same blocks).
TEST_F(CInterfaceFiles, CopyFromAFileThatShrankSaysItChanged) {
    // 2 MiB of data, so that the cut to 300000 bytes below falls well inside the picture. The
    // start of the object is then still there while its end is gone.
    Bytes data(2u << 20);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    const Bytes deck = shw3builders::PresentationBuilder().slide({{2, 0}}).packet(2, shw3builders::picture(data)).build();
    std::string error;
    // Holds the same presentation bytes as the plain file, as the main stream of a compound file,
    // so the two rounds below differ only in the container.
    ASSERT_TRUE(shw3host::writeCompoundFile(path("shrinks.sh3"), {{SHW3_MAIN_STREAM_NAME, deck}}, &error)) << error;
    for (const std::string& file : {write("shrinks.shw", deck), path("shrinks.sh3")}) {
        SCOPED_TRACE(file);
        Opened opened = openPath(file);
        ASSERT_EQ(opened.status, SHW3_OK) << opened.message;
        const shw3_object* object = shw3_section_object(shw3_document_section(opened.doc.get(), 0), 0);
        ASSERT_NE(object, nullptr);
        // Must come after the open. A file that was already too short when opened would be a
        // damaged document, with another code, as the test before this one shows.
        std::filesystem::resize_file(file, 300000);
        Bytes copied;
        auto append = [](void* context, const void* bytes, size_t size) {
            auto* out = static_cast<Bytes*>(context);
            out->insert(out->end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
            return 0;
        };
        // The file and not its content is to blame, so the code differs from SHW3_E_DAMAGED. What
        // the writer received before the failure is not checked.
        EXPECT_EQ(shw3_object_copy(object, append, &copied), SHW3_E_CHANGED);
        EXPECT_STREQ(shw3_error_message(), "changed while it was read");
        Bytes buffer(shw3_object_length(object));
        EXPECT_EQ(shw3_object_read(object, buffer.data(), buffer.size()), SHW3_E_CHANGED);
    }
}

// ---- property sets

TEST_F(CInterfaceFiles, PropertySetsOfAnyCompoundFile) {
    using namespace shw3builders;
    // A word-processor file of this kind: no presentation stream.
    DocSummaryInfo docSummary{.company = "Firm", .user = {{"Pages", i4(3)}, {"Final", boolean(0)}}};
    std::string error;
    // The WordDocument stream is 600 filler bytes; its content plays no part in these checks. What
    // counts is that the two property-set streams are there and the presentation stream is not.
    ASSERT_TRUE(shw3host::writeCompoundFile(
        path("letter.doc"),
        {{"WordDocument", Bytes(600, 1)},
         {SHW3_SUMMARY_STREAM_NAME, summaryInformationStream({.title = "Letter", .author = "Ann"})},
         {SHW3_DOCSUMMARY_STREAM_NAME, documentSummaryInformationStream(docSummary)}},
        &error))
        << error;
    shw3_document* doc = nullptr;
    ASSERT_EQ(shw3_property_sets_open_path(filter(), path("letter.doc").c_str(), &doc), SHW3_OK) << shw3_error_message();
    DocumentPtr owner(doc);
    // A document opened for its property sets alone has type 0, an empty format and no sections,
    // yet the ordinary getters work on it. That is why jsonViaC can be used below.
    EXPECT_EQ(shw3_document_type(doc), 0);
    EXPECT_STREQ(shw3_document_format(doc), "");
    EXPECT_EQ(shw3_document_section_count(doc), 0u);
    Json json = jsonViaC(doc);
    EXPECT_EQ(json["properties"]["title"], "Letter");
    EXPECT_EQ(json["properties"]["author"], "Ann");
    EXPECT_EQ(json["properties"]["company"], "Firm");
    // The order is part of the check, since arrays compare element by element, and so are the
    // types: the boolean written as 0 must come back as false and not as the number 0.
    EXPECT_EQ(json["userDefined"], Json::parse(R"([{"name":"Pages","value":3},{"name":"Final","value":false}])"));

    // From memory, the same; and the same property sets the host reads.
    shw3_document* fromMemory = nullptr;
    Bytes bytes = fileBytes(path("letter.doc"));
    ASSERT_EQ(shw3_property_sets_open_memory(filter(), bytes.data(), bytes.size(), &fromMemory), SHW3_OK);
    DocumentPtr memoryOwner(fromMemory);
    EXPECT_EQ(jsonViaC(fromMemory), json);
    shw3host::OpenedInput input = shw3host::openDocumentFile(path("letter.doc"));
    Json host = shw3host::propertySetsJson(shw3host::readPropertySets(shw3test::filter(), *input.file));
    EXPECT_EQ(json["properties"], host["properties"]);
    EXPECT_EQ(json["userDefined"], host["userDefined"]);

    // As a document it has no presentation stream.
    Opened asDocument = openPath(path("letter.doc"));
    // The same file through the document call is refused with a code of its own, so a caller can
    // tell a compound file of another kind from a damaged one.
    EXPECT_EQ(asDocument.status, SHW3_E_NO_PRESENTATION_STREAM) << asDocument.message;
}

// User-defined properties are numbered by their place in the section's
// list: with the dictionary listed after them, the first is the first code
// of the user-defined range, and it is no less a user-defined property.
TEST_F(CInterfaceFiles, UserDefinedPropertiesListedBeforeTheirDictionary) {
    using namespace shw3builders;
    PropertySet set = documentSummaryInformation({.user = {{"Pages", i4(3)}, {"Final", boolean(1)}}});
    // Section 1 is the user-defined one; the at call throws if the builder ever stops making it,
    // where plain indexing would go astray.
    std::vector<Property>& list = set.sections.at(1).properties;  // dictionary, code page, Pages, Final
    // Rotating by two brings the third entry to the front: dictionary, code page, Pages, Final
    // becomes Pages, Final, dictionary, code page. The properties keep their identifiers and their
    // order among themselves; only their places in the list change.
    std::rotate(list.begin(), list.begin() + 2, list.end());
    std::string error;
    ASSERT_TRUE(shw3host::writeCompoundFile(path("letter.doc"),
                                            {{"WordDocument", Bytes(600, 1)}, {SHW3_DOCSUMMARY_STREAM_NAME, build(set)}},
                                            &error))
        << error;
    shw3_document* doc = nullptr;
    ASSERT_EQ(shw3_property_sets_open_path(filter(), path("letter.doc").c_str(), &doc), SHW3_OK) << shw3_error_message();
    DocumentPtr owner(doc);
    const Json json = jsonViaC(doc);
    // The names must still be found although the dictionary that holds them now comes after the
    // values, and the first property must not be dropped or taken for something else.
    EXPECT_EQ(json["userDefined"], Json::parse(R"([{"name":"Pages","value":3},{"name":"Final","value":true}])"));
    shw3host::OpenedInput input = shw3host::openDocumentFile(path("letter.doc"));
    EXPECT_EQ(shw3host::propertySetsJson(shw3host::readPropertySets(shw3test::filter(), *input.file))["userDefined"],
              json["userDefined"]);
}

TEST(CInterfacePropertySets, ADecksSetsAreItsDocumentsProperties) {
    shw3_document* sets = nullptr;
    ASSERT_EQ(shw3_property_sets_open_path(filter(), (kSamples + "deck.shw").c_str(), &sets), SHW3_OK);
    DocumentPtr owner(sets);
    Opened deck = openPath(kSamples + "deck.shw");
    // Only the property members are compared: the type, the format and the sections come from
    // reading the presentation, which the property-set call does not do.
    EXPECT_EQ(jsonViaC(sets)["properties"], jsonViaC(deck.doc.get())["properties"]);
    EXPECT_EQ(jsonViaC(sets)["userDefined"], jsonViaC(deck.doc.get())["userDefined"]);
}

// ---- errors

TEST_F(CInterfaceFiles, OpenFailuresGiveTheirCodeAndMessage) {
    // The right 8-byte signature followed by filler up to 512 bytes: enough to be taken for a
    // compound file, with nothing usable behind it. The answer must be a damaged file and not, as
    // for plain text, no presentation.
    Bytes compoundJunk(shw3host::kCompoundSignature, shw3host::kCompoundSignature + 8);
    compoundJunk.resize(512, 0x5A);
    std::filesystem::create_directory(path("folder"));
    // The calls to write run while the table is built, so the files exist before the loop starts.
    // The bytes are given a second time for the round from memory.
    const struct {
        const char* what;
        std::string path;
        Bytes bytes;  // from memory too, when there is a path to read
        int type;
        shw3_status status;
        const char* message;  // a part of it
    } cases[] = {
        {"missing", path("none.shw"), {}, SHW3_TYPE_DETECT, SHW3_E_MISSING, "no such file"},
        {"a folder", path("folder"), {}, SHW3_TYPE_DETECT, SHW3_E_NOT_REGULAR, "folder"},
        {"not a presentation", write("text.shw", Bytes(400, 'x')), Bytes(400, 'x'), SHW3_TYPE_DETECT,
         SHW3_E_NOT_A_PRESENTATION, "not a presentation"},
        {"empty", write("empty.shw", {}), {}, SHW3_TYPE_DETECT, SHW3_E_NOT_A_PRESENTATION, "empty"},
        {"a damaged compound file", write("junk.shw", compoundJunk), compoundJunk, SHW3_TYPE_DETECT, SHW3_E_DAMAGED,
         ""},
        {"a plain file read as type 1555", kSamples + "plain.shw", fileBytes(kSamples + "plain.shw"),
         SHW3_TYPE_COMPOUND, SHW3_E_NO_PRESENTATION_STREAM, ""},
        {"an unknown type", kSamples + "plain.shw", fileBytes(kSamples + "plain.shw"), 1551, SHW3_E_BAD_ARGUMENT,
         "file type 1551 is neither 1550 nor 1555"},
    };
    for (const auto& c : cases) {
        Opened opened = openPath(c.path, c.type);
        EXPECT_EQ(opened.status, c.status) << c.what << ": " << opened.message;
        EXPECT_EQ(opened.doc, nullptr) << c.what;
        EXPECT_NE(opened.message, "") << c.what;
        // An empty expected part is found in any text, so for those entries this line proves
        // nothing and the check above, that there is a message at all, is what counts.
        EXPECT_NE(opened.message.find(c.message), std::string::npos) << c.what << ": " << opened.message;
        // A missing file and a folder have no bytes to open from memory. The empty file does stay
        // in: no bytes is its content.
        if (c.status == SHW3_E_MISSING || c.status == SHW3_E_NOT_REGULAR) continue;
        Opened fromMemory = openMemory(c.bytes, c.type);
        EXPECT_EQ(fromMemory.status, c.status) << c.what << " from memory: " << fromMemory.message;
        // Path and memory must give the same wording, so these messages cannot contain the file's
        // path.
        EXPECT_EQ(fromMemory.message, opened.message) << c.what;
        EXPECT_EQ(fromMemory.doc, nullptr);
    }
    // Property sets of a file that is no compound file.
    shw3_document* doc = reinterpret_cast<shw3_document*>(1);
    EXPECT_EQ(shw3_property_sets_open_path(filter(), (kSamples + "plain.shw").c_str(), &doc), SHW3_E_NOT_COMPOUND);
    EXPECT_EQ(doc, nullptr);
    EXPECT_STREQ(shw3_error_message(), "not a compound file");
}

TEST(CInterfaceErrors, BadArgumentsAndNullHandles) {
    const char* deck = SHW3_BINARY_DIR "/samples/deck.shw";
    // Starts as a value that is not null, so the check after the first call shows that a refused
    // call clears it even when the filter is missing.
    shw3_document* doc = reinterpret_cast<shw3_document*>(1);
    EXPECT_EQ(shw3_document_open_path(nullptr, deck, SHW3_TYPE_DETECT, &doc), SHW3_E_BAD_ARGUMENT);
    EXPECT_EQ(doc, nullptr);
    EXPECT_STREQ(shw3_error_message(), "no filter");
    EXPECT_EQ(shw3_document_open_path(filter(), nullptr, SHW3_TYPE_DETECT, &doc), SHW3_E_BAD_ARGUMENT);
    EXPECT_EQ(shw3_document_open_path(filter(), deck, SHW3_TYPE_DETECT, nullptr), SHW3_E_BAD_ARGUMENT);
    EXPECT_EQ(shw3_document_open_memory(filter(), nullptr, 10, SHW3_TYPE_DETECT, &doc), SHW3_E_BAD_ARGUMENT);
    EXPECT_EQ(shw3_document_open_memory(nullptr, "", 0, SHW3_TYPE_DETECT, &doc), SHW3_E_BAD_ARGUMENT);
    EXPECT_EQ(shw3_property_sets_open_path(filter(), nullptr, &doc), SHW3_E_BAD_ARGUMENT);
    EXPECT_EQ(shw3_property_sets_open_memory(filter(), nullptr, 1, &doc), SHW3_E_BAD_ARGUMENT);
    EXPECT_EQ(doc, nullptr);
    // No data at all is an empty document, no bad argument.
    EXPECT_EQ(shw3_document_open_memory(filter(), nullptr, 0, SHW3_TYPE_DETECT, &doc), SHW3_E_NOT_A_PRESENTATION);

    // The writer is a working one, so the null object is the one thing to refuse.
    EXPECT_EQ(shw3_object_copy(nullptr, [](void*, const void*, size_t) { return 0; }, nullptr), SHW3_E_BAD_ARGUMENT);
    EXPECT_EQ(shw3_object_read(nullptr, nullptr, 0), SHW3_E_BAD_ARGUMENT);
    Opened opened = openPath(deck);
    const shw3_section* slide = shw3_document_section(opened.doc.get(), 5);
    const shw3_object* object = shw3_section_object(slide, 0);
    EXPECT_EQ(shw3_object_copy(object, nullptr, nullptr), SHW3_E_BAD_ARGUMENT);
    // The size given is larger than this object's 480 bytes, so the null buffer is the cause and
    // not a lack of room.
    EXPECT_EQ(shw3_object_read(object, nullptr, 1000), SHW3_E_BAD_ARGUMENT);

    // Getters of null handles and of indexes past the end.
    EXPECT_EQ(shw3_document_section(opened.doc.get(), 9), nullptr);
    // The deck has 9 sections, 2 objects on this slide and 15 properties, so each of these indexes
    // is the first one past the end, where an error by one in the bounds check would show.
    EXPECT_EQ(shw3_section_object(slide, 2), nullptr);
    EXPECT_EQ(shw3_document_property(opened.doc.get(), 15), nullptr);
    EXPECT_EQ(shw3_document_type(nullptr), 0);
    EXPECT_STREQ(shw3_document_format(nullptr), "");
    EXPECT_EQ(shw3_document_section_count(nullptr), 0u);
    EXPECT_EQ(shw3_document_section(nullptr, 0), nullptr);
    EXPECT_EQ(shw3_document_property_count(nullptr), 0u);
    EXPECT_EQ(shw3_document_property(nullptr, 0), nullptr);
    EXPECT_EQ(shw3_document_find_property(nullptr, "title"), nullptr);
    EXPECT_EQ(shw3_document_find_property(opened.doc.get(), nullptr), nullptr);
    // Starts at a value the call would not give, so the check below shows that the length is
    // really set to 0 and not left as it was.
    size_t length = 99;
    EXPECT_STREQ(shw3_section_text(nullptr, &length), "");
    EXPECT_EQ(length, 0u);
    EXPECT_STREQ(shw3_section_name(nullptr), "");
    // A null section answers as a slide, so the kind alone does not tell a caller that the handle
    // was good.
    EXPECT_EQ(shw3_section_kind_of(nullptr), SHW3_SECTION_SLIDE);
    EXPECT_EQ(shw3_section_unmapped(nullptr), 0u);
    EXPECT_EQ(shw3_section_object_count(nullptr), 0u);
    EXPECT_EQ(shw3_section_object(nullptr, 0), nullptr);
    EXPECT_EQ(shw3_object_offset(nullptr), 0u);
    EXPECT_EQ(shw3_object_length(nullptr), 0u);
    EXPECT_EQ(shw3_object_flags(nullptr), 0u);
    EXPECT_STREQ(shw3_object_kind(nullptr), "");
    EXPECT_STREQ(shw3_object_stream(nullptr), "");
    // Key, string value and date give null, while names, kinds, streams and section text give an
    // empty string. Callers may print the latter without a check but must test the former.
    EXPECT_EQ(shw3_property_key(nullptr), nullptr);
    EXPECT_STREQ(shw3_property_name(nullptr), "");
    EXPECT_EQ(shw3_property_type(nullptr), SHW3_VALUE_NONE);
    EXPECT_EQ(shw3_property_string(nullptr, &length), nullptr);
    EXPECT_EQ(shw3_property_integer(nullptr), 0);
    EXPECT_EQ(shw3_property_real(nullptr), 0.0);
    EXPECT_EQ(shw3_property_boolean(nullptr), 0);
    EXPECT_EQ(shw3_property_date(nullptr), nullptr);
    EXPECT_EQ(shw3_property_unmapped(nullptr), 0u);
    EXPECT_STREQ(shw3_filter_path(nullptr), "");
    // Both accept null and do nothing, as free does, so cleanup code needs no test of its own.
    shw3_document_close(nullptr);
    shw3_filter_free(nullptr);
}

// ---- threads

// One document's objects copied from several threads at once: every copy
// gives the object's bytes (they take turns on the document's file).
// Copies and formats of one document's objects on many threads at once
// move the same file: each copy still gets its own bytes. The JSON and the
// text, first asked for on all of them at once, are made once.
TEST(CInterfaceThreads, OneDocumentOnManyThreadsGivesTheRightBytesAndText) {
    Opened opened = openPath(kSamples + "plain.shw");
    ASSERT_EQ(opened.status, SHW3_OK) << opened.message;
    // The expected bytes are read before any thread starts and without the C interface; the
    // threads then only read this list, which needs no lock.
    std::vector<std::pair<const shw3_object*, Bytes>> objects;
    for (size_t i = 0; i < shw3_document_section_count(opened.doc.get()); ++i) {
        const shw3_section* s = shw3_document_section(opened.doc.get(), i);
        for (size_t j = 0; j < shw3_section_object_count(s); ++j) {
            const shw3_object* o = shw3_section_object(s, j);
            objects.emplace_back(o, bytesAt(kSamples + "plain.shw", o));
        }
    }
    // With a single object all threads would read the same range of the file, and a position moved
    // by another thread might go unnoticed.
    ASSERT_GE(objects.size(), 2u);
    constexpr int kThreads = 8;
    constexpr int kCopies = 500;
    // Holds the threads until all eight have arrived, so that the first requests for the JSON and
    // the text come as close together as possible. Without it the first thread could be done with
    // them before the last one starts.
    std::barrier start(kThreads);
    // Each thread writes to its own element only, here and in the two vectors below, so no lock is
    // needed. The results are checked after the join.
    std::vector<int> wrong(kThreads, 0);
    std::vector<const char*> json(kThreads), text(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            json[t] = shw3_document_json(opened.doc.get(), nullptr);
            text[t] = shw3_document_text(opened.doc.get(), nullptr);
            for (int n = 0; n < kCopies; ++n) {
                // Neighbouring threads start on different objects and all move on by one each
                // round. With three objects, threads 0 to 3 would start on 0, 1, 2 and 0.
                const auto& [object, expected] = objects[static_cast<size_t>(t + n) % objects.size()];
                Bytes read(shw3_object_length(object));
                if (shw3_object_read(object, read.data(), read.size()) != SHW3_OK || read != expected) ++wrong[t];
                const char* extension = nullptr;
                // The extension is compared only after the call has succeeded, so a failure, which
                // may leave it null, does not reach strcmp.
                if (shw3_object_format(object, &extension, nullptr) != SHW3_OK || std::strcmp(extension, "bin") != 0) {
                    ++wrong[t];
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
        ASSERT_NE(json[t], nullptr);
        // Compares addresses, not text: the same pointer on all threads shows that one copy was
        // made and kept. Two equal texts made separately would fail here.
        EXPECT_EQ(json[t], json[0]) << "made once";
        EXPECT_EQ(text[t], text[0]) << "made once";
    }
    EXPECT_EQ(std::string(text[0]).rfind("First note", 0), 0u) << text[0];
}

TEST(CInterfaceThreads, DistinctDocumentsReadAtOnceWithOneFilter) {
    const std::vector<std::string> names = {"deck.shw", "plain.shw", "graphic.shw"};
    // Expected results and file contents are gathered on this thread first, through the host's own
    // reading, and the threads only read them.
    std::vector<Json> expected;
    std::vector<Bytes> bytes;
    for (const auto& name : names) {
        expected.push_back(jsonViaHost(kSamples + name));
        bytes.push_back(fileBytes(kSamples + name));
    }
    constexpr int kThreads = 8;
    constexpr int kRounds = 12;
    std::barrier start(kThreads);
    std::vector<std::string> problems(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < kRounds && problems[t].empty(); ++round) {
                // The sum picks the file by its remainder on 3 and the way of opening by its
                // remainder on 2. Six sums in a row therefore cover each file both ways: 0 is
                // deck.shw by path, 3 is deck.shw from memory. In 12 rounds a thread goes through
                // all six twice.
                const size_t which = static_cast<size_t>(t + round) % names.size();
                shw3_document* doc = nullptr;
                const shw3_status status =
                    (t + round) % 2 == 0
                        ? shw3_document_open_path(filter(), (kSamples + names[which]).c_str(), SHW3_TYPE_DETECT, &doc)
                        : shw3_document_open_memory(filter(), bytes[which].data(), bytes[which].size(),
                                                    SHW3_TYPE_DETECT, &doc);
                // Takes the document over before the status is looked at, so it is closed at the
                // end of the round whichever branch is taken.
                DocumentPtr owner(doc);
                if (status != SHW3_OK) {
                    problems[t] = names[which] + ": " + shw3_error_message();
                } else if (jsonViaC(doc) != expected[which]) {
                    problems[t] = names[which] + " read otherwise";
                }
                // Each thread keeps its own message.
                shw3_document* none = nullptr;
                const std::string missing = "/no/such/" + std::to_string(t);
                shw3_document_open_path(filter(), missing.c_str(), SHW3_TYPE_DETECT, &none);
                // Copied, because the check after the yield must compare with the text as it was
                // and not with whatever the library's pointer then leads to.
                const std::string message = shw3_error_message();
                // Gives the other threads a chance to make calls that set or clear their own
                // messages. If the message were shared between threads, a success elsewhere would
                // empty this one.
                std::this_thread::yield();
                if (message != shw3_error_message() || message.find("no such file") == std::string::npos) {
                    problems[t] = "message '" + message + "' became '" + shw3_error_message() + "'";
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(problems[t], "") << "thread " << t;
}

}  // namespace
