// test_json_lines.cpp: the output lines written straight into their text
// against the trees of the same values dumped by nlohmann-json, byte for
// byte: the property-set line and the head of a document's line, over the
// sample deck, generated property sets of every value type (reals at the
// edges of their notation, text that needs escapes) and the real files of
// other programs among the fixtures; and values no reader gives today but
// the types allow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "shw3.h"
#include "shw3_cfb_writer.h"
#include "shw3_document.h"
#include "shw3_input.h"
#include "shw3_json_writer.h"
#include "shw3_metadata.h"
#include "shw3_propbuilder.h"
#include "shw3_render.h"
#include "shw3_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace shw3builders;
using shw3host::Json;
using shw3host::jsonLine;

// Both renderings of the property sets of a compound file.
void expectSameLines(shw3host::FileObject& file, const std::string& what) {
    // The sets are read once and handed to both renderers, so a difference comes from the
    // rendering and not from two reads.
    const shw3host::PropertySets sets = shw3host::readPropertySets(shw3test::filter(), file);
    // A failed ASSERT returns from this helper alone: the caller goes on with its next file.
    ASSERT_FALSE(sets.error) << what;
    EXPECT_EQ(shw3host::propertySetsJsonLine(sets), jsonLine(shw3host::propertySetsJson(sets))) << what;
    // The metadata part is compared on its own as well, which narrows down a mismatch in the whole
    // line. appendMetadataJson adds to the string it is given, so it has to start empty.
    std::string metadata;
    shw3host::appendMetadataJson(metadata, sets.metadata);
    EXPECT_EQ(metadata, jsonLine(shw3host::metadataJson(sets.metadata))) << what;
}

// A document's line is what the dump of its own parse gives (every string
// and number as the dump writes it), and its head holds the trees' dumps.
void expectDocumentLine(const std::string& path) {
    shw3host::OpenedInput input = shw3host::openDocumentFile(path);
    ASSERT_TRUE(input) << path << ": " << input.error.message;
    // The read takes the file over; input.file must not be used after this.
    const shw3host::Document document = shw3host::Document::read(shw3test::filter(), std::move(input.file));
    const std::string line = shw3host::documentJsonLine(document);
    const Json parsed = Json::parse(line);
    // Parsing accepts more spellings than the dump writes. A real written as 1.50 would parse, but
    // come back as 1.5 and fail here.
    EXPECT_EQ(jsonLine(parsed), line) << path;
    EXPECT_EQ(jsonLine(parsed["properties"]), jsonLine(shw3host::propertiesJson(document.contents()))) << path;
    EXPECT_EQ(jsonLine(parsed["metadata"]), jsonLine(shw3host::metadataJson(document.metadata()))) << path;
    EXPECT_EQ(jsonLine(parsed["userDefined"]), jsonLine(shw3host::userDefinedJson(document.contents()))) << path;
}

// Gives the regular files directly in the folder, without descending into subfolders. The order of
// directory_iterator is unspecified, so the paths are sorted to keep runs alike. A folder that
// doesn't exist throws.
std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().extension() != ".md") out.push_back(entry.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(JsonLines, RealFilesAndTheSampleDeck) {
    std::vector<std::string> files = filesIn(SHW3_SOURCE_DIR "/tests/fixtures/office");
    for (const std::string& f : filesIn(SHW3_SOURCE_DIR "/tests/fixtures/compound")) files.push_back(f);
    // Without a lower bound, emptied fixture folders would leave the loop with nothing to compare
    // and the test would still pass.
    ASSERT_GE(files.size(), 10u);
    for (const std::string& path : files) {
        shw3host::OpenedInput input = shw3host::openDocumentFile(path);
        ASSERT_TRUE(input) << path << ": " << input.error.message;
        expectSameLines(*input.file, path);
    }
    const std::string deck = SHW3_BINARY_DIR "/samples/deck.shw";
    shw3host::OpenedInput input = shw3host::openDocumentFile(deck);
    ASSERT_TRUE(input) << input.error.message;
    expectSameLines(*input.file, deck);
    // Opens the deck a second time by its path, because the document read consumes its file. Only
    // the deck gets this check; the fixtures are compared by their property sets alone.
    expectDocumentLine(deck);
}

// Reals where the notation changes (exponents, whole numbers, the smallest
// and largest), negative zero, and text that needs every kind of escape.
const std::vector<double> kReals = {0.1,    -0.0,   3.0,     1e21,     1e-7,    123456789012345680.0,
                                    5e-324, 1e308,  -2.5e-5, 1.0 / 3, 1e15,    1e16};
// The text with a nul inside needs its length of 6 spelled out: built from the bare literal, the
// string would end after "nul".
const std::vector<std::string> kTexts = {"plain", "\"quoted\" \\ back\\", "tab\tline\nend\r", std::string("nul\0in", 6),
                                         "\x01\x1f\x7f", "caf\xE9 \x80 \xFF"};

// memcpy carries over the bit pattern, which is what the property stores. A cast would convert the
// value instead: 3.0f would give 3, not 0x40400000.
Value r4(float v) {
    Bytes b;
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    putU32(b, bits);
    return rawValue(VT_R4, b);
}
// A VT_DATE is a double counting days, its fraction the time of day, so it is stored by its bits
// like any real.
Value oleDate(double days) {
    Bytes b;
    uint64_t bits;
    std::memcpy(&bits, &days, sizeof bits);
    putU64(b, bits);
    return rawValue(VT_DATE, b);
}
Value i8(int64_t v) {
    Bytes b;
    putU64(b, static_cast<uint64_t>(v));
    return rawValue(VT_I8, b);
}
// A 4-byte length, then that many bytes of value 7. Size 0 leaves just the length.
Value blob(size_t size) {
    Bytes b;
    putU32(b, static_cast<uint32_t>(size));
    b.resize(b.size() + size, 7);
    return rawValue(VT_BLOB, b);
}
// A count of strings, then each string with its own length, which includes the closing zero. Zeros
// pad each one to a multiple of four, counted from the start of the value: "plain" alone takes 4 +
// 4 + 6 = 14 bytes and is padded to 16.
Value textVector(const std::vector<std::string>& items) {
    Bytes b;
    putU32(b, static_cast<uint32_t>(items.size()));
    for (const std::string& s : items) {
        putU32(b, static_cast<uint32_t>(s.size() + 1));
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
        while (b.size() % 4 != 0) b.push_back(0);
    }
    return rawValue(VT_VECTOR | VT_LPSTR, b);
}

// A value of one of the kinds the readers give.
Value valueOf(std::mt19937& random) {
    // Returns a copy, so it can also pick from the temporary vectors below, which are gone once
    // the full expression ends.
    const auto pick = [&](const auto& list) { return list[random() % list.size()]; };
    switch (random() % 12) {
        case 0: return r8(pick(kReals));
        case 1: return r4(static_cast<float>(pick(kReals)));
        case 2: return oleDate(pick(std::vector<double>{0.0, 45000.25, -1.5, 3e6, 1e300}));
        // The generator gives 32 random bits, so the casts here and in the next case yield
        // negative numbers about half the time.
        case 3: return i4(static_cast<int32_t>(random()));
        case 4: return i2(static_cast<int16_t>(random()));
        // Holds the lowest 64-bit integer and 2 to the power 53, beyond which a double no longer
        // holds each integer exactly. A detour through double would show on larger values.
        case 5: return i8(pick(std::vector<int64_t>{std::numeric_limits<int64_t>::min(), -1, 0, 1LL << 53}));
        case 6: return boolean(static_cast<uint16_t>(random() % 2));
        case 7: return filetime(pick(std::vector<uint64_t>{0, 132000000000000000ull, ~0ull}));
        case 8: return lpstr(pick(kTexts));
        case 9: return lpwstr(u"\u00e9t\u00e9 \"\u20ac\"\n");
        case 10: return blob(random() % 9);
        // Takes the remaining remainder, 11. A braced list is evaluated left to right, so the two
        // picks draw from the generator in a fixed order.
        default: return textVector({pick(kTexts), pick(kTexts)});
    }
}

TEST(JsonLines, GeneratedPropertySetsOfEveryType) {
    // The fixed seed makes each run build the same sets, so the number in a failure message is
    // enough to find the set again.
    std::mt19937 random(20241225);
    for (int n = 0; n < 60; ++n) {
        const auto text = [&] { return kTexts[random() % kTexts.size()]; };
        SummaryInfo summary;
        summary.title = text();
        summary.author = text();
        summary.comments = text();
        summary.revision = std::to_string(random() % 1000);
        // The remainders of n vary which optional fields are set, repeating every 12 rounds: n = 0
        // sets neither time but the code page, n = 1 both times and no code page, n = 9 only a
        // lastSaved of zero.
        if (n % 3 != 0) summary.created = 125911584000000000ull + random();
        if (n % 4 == 1) summary.lastSaved = 0;
        DocSummaryInfo docSummary;
        docSummary.company = text();
        if (n % 2 == 0) docSummary.codePage = 65001;
        const size_t users = random() % 8;
        // The index at the end keeps the names apart when the same text is drawn twice: "user
        // plain0" and "user plain1". With users at 0 the set has no user-defined properties.
        for (size_t i = 0; i < users; ++i) docSummary.user.push_back({"user " + text() + std::to_string(i), valueOf(random)});
        std::string error;
        const auto bytes = shw3host::compoundFileBytes(
            {{SHW3_SUMMARY_STREAM_NAME, summaryInformationStream(summary)},
             {SHW3_DOCSUMMARY_STREAM_NAME, documentSummaryInformationStream(docSummary)},
             {"Other", Bytes(700, 1)}},
            &error);
        ASSERT_TRUE(bytes) << error;
        shw3host::OpenedInput input =
            shw3host::openDocumentBytes(std::make_shared<const std::vector<uint8_t>>(*bytes));
        ASSERT_TRUE(input) << input.error.message;
        expectSameLines(*input.file, "set " + std::to_string(n));
    }
}

TEST(JsonLines, ValuesTheTypesAllowBeyondWhatReadersGive) {
    shw3host::Metadata m;
    // Wraps a MetadataOther into a value. A missing byte count or number is nullopt, which is not
    // the same as a 0 that is present, as entry "j" has.
    const auto other = [](std::string type, std::string note, std::optional<uint64_t> bytes,
                          std::optional<int64_t> value, std::vector<shw3host::MetadataValue> elements = {}) {
        return shw3host::MetadataValue{shw3host::MetadataOther{std::move(type), std::move(note), bytes, value,
                                                               std::move(elements)}};
    };
    // JSON has no form for NaN or infinity, and nlohmann-json dumps them as null; "c" and "d" hold
    // the direct writer to the same result. "g" puts invalid UTF-8 into a key as well as a value,
    // "k" nests an empty vector inside another, and the last key is empty.
    m.entries = {
        {"a", {std::numeric_limits<uint64_t>::max()}},
        {"b", {std::numeric_limits<int64_t>::min()}},
        {"c", {std::numeric_limits<double>::quiet_NaN()}},
        {"d", {-std::numeric_limits<double>::infinity()}},
        {"e", {std::numeric_limits<double>::denorm_min()}},
        {"f", {false}},
        {"g\xFF\n", {std::string("\xC3(\x7f")}},
        {"h", {shw3host::MetadataDate{"2024-05-01T12:00:00Z"}}},
        {"i", other("clipboard", "bitmap", 12, std::nullopt)},
        {"j", other("filetime", "", std::nullopt, 0)},
        {"k", other("vector", "", std::nullopt, std::nullopt,
                    {{1.5}, {std::string("x")}, other("vector", "", std::nullopt, std::nullopt), other("error", "", {}, -5)})},
        {"", {int64_t{0}}},
    };
    std::string direct;
    shw3host::appendMetadataJson(direct, m);
    EXPECT_EQ(direct, jsonLine(shw3host::metadataJson(m)));

    shw3host::PropertySets sets;
    sets.container = shw3host::ContainerInfo{"00020810-0000-0000-c000-000000000046", "2020-01-01T00:00:00Z", {}};
    sets.metadata = m;
    sets.warnings = {"one \"warning\"", "two\n"};
    // Each kind reads its own field: String the second, Integer the third, Real and Date the
    // fourth, Boolean the last. The others are filler.
    const std::vector<shw3host::PropertyValue> values = {
        {shw3host::PropertyValue::Kind::Real, "", 0, std::numeric_limits<double>::infinity(), false},
        {shw3host::PropertyValue::Kind::Real, "", 0, 2.0, false},
        {shw3host::PropertyValue::Kind::Date, "", 0, 1e12, false},  // past any calendar the host writes
        {shw3host::PropertyValue::Kind::Date, "", 0, 146000.5, false},
        {shw3host::PropertyValue::Kind::Integer, "", std::numeric_limits<int32_t>::min(), 0, false},
        {shw3host::PropertyValue::Kind::Boolean, "", 0, 0, true},
        {shw3host::PropertyValue::Kind::None, "", 0, 0, false},
        {shw3host::PropertyValue::Kind::String, "\x80\"", 0, 0, false},
    };
    uint32_t code = shw3host::kPropFirstUserDefined;
    // Codes count up from the first user-defined one, so the eight values have distinct codes but
    // share one name, with a control character in it.
    for (const auto& v : values) sets.contents.properties.push_back({code++, 0, "n\x01", v, 0});
    // One property with a code from the named table and no name of its own, next to the
    // user-defined ones. Its value is the whole real 2.0, which the dump writes with its ".0".
    sets.contents.properties.push_back({shw3host::namedProperties()[0].code, 0, "", values[1], 0});
    EXPECT_EQ(shw3host::propertySetsJsonLine(sets), jsonLine(shw3host::propertySetsJson(sets)));
}

TEST(JsonLines, FileNamesAsTheTreeSetsThem) {
    // The second literal is split after \xE9 because a hex escape takes in every hex digit that
    // follows, and the "e" is one.
    for (const std::string name : {"/a/b.shw", "n\xE9" "e \"q\".shw", "\xFF"}) {
        Json tree = Json::object();
        shw3host::setFileName(tree, "file", name);
        // appendFileName writes into an object that is already open, so the braces are added here
        // to match the dump of the whole tree.
        std::string direct = "{";
        shw3host::appendFileName(direct, "file", name);
        direct += '}';
        EXPECT_EQ(direct, jsonLine(tree)) << name;
    }
}

}  // namespace
