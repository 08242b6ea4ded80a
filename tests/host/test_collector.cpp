// test_collector.cpp: the document collector fed the calls the
// filter makes: a note's text with tabs, line ends and character sets, slide
// objects, the typed property values with their number formats, user-defined
// names, the ISO form of dates, and the sections a document ends up with.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "shw3.h"
#include "shw3_collector.h"
#include "shw3_dates.h"

namespace {

using namespace shw3host;

// Puts the double at the start of a value block and leaves the rest zero. The bytes are in the
// host's own order, and emitValue gets the block as a bare pointer, so each caller keeps it in a
// named variable for the call.
std::array<uint8_t, SO_VALUE_BLOCK_SIZE> doubleBlock(double v) {
    std::array<uint8_t, SO_VALUE_BLOCK_SIZE> block{};
    std::memcpy(block.data(), &v, sizeof v);
    return block;
}

// The calls of one property: the tag, then what is between.
template <typename Body>
void property(DocumentCollector& c, uint32_t tag, uint32_t code, Body body) {
    // The tag passed to openTag and closeTag may carry a value type in its upper 16 bits, while
    // code is the plain number the tests later look the property up by. For the revision number
    // the tag is 0x00030000 with the number in the low half.
    c.openTag(SO_TAG_PROPERTY, tag, &code);
    body();
    c.closeTag(SO_TAG_PROPERTY, tag);
}

// Sends a format definition with content of its own: a special character and a large double. Both
// arrive while the property is still open, so a collector that ignored the format tag would take
// 99999999999999 for the property's value. Format numbers are negative and travel as unsigned, -15
// as 0xFFFFFFF1.
void defineFormat(DocumentCollector& c, int32_t number) {
    c.openTag(SO_TAG_NUMBER_FORMAT, static_cast<uint32_t>(number), nullptr);
    c.emitSpecialChar(0x101);
    auto bound = doubleBlock(99999999999999.0);
    c.emitValue(SO_VALUE_DOUBLE, 0, bound.data());
    c.closeTag(SO_TAG_NUMBER_FORMAT, static_cast<uint32_t>(number));
}

TEST(Collector, GathersANoteWithItsCharacterSets) {
    DocumentCollector c;
    c.beginSection();
    c.setSectionKind(7, 0, 0);
    // The second call passes 1 here, where the slide test passes 0 both times and expects a
    // section that is no note.
    c.setSectionKind(7, 1, 0);
    c.openTag(SO_TAG_NOTE, 0, nullptr);
    c.selectCharSet(SO_CHARSET_DEFAULT);
    c.emitChar('A');
    c.emitSpecialChar(SO_SPECIAL_TAB);
    c.emitChar(0xE9);
    c.emitBreak(SO_BREAK_LINE, 0);
    c.selectCharSet(SO_CHARSET_SHIFT_JIS);
    c.emitChar(0x82A0);
    // A numbered set has no table, so 0x41 must not pass as the letter A: it becomes U+FFFD and is
    // the single unmapped character expected below.
    c.selectCharSet(SO_CHARSET_NUMBERED_BASE + 3);
    c.emitChar(0x41);
    c.selectCharSet(SO_CHARSET_DEFAULT);
    // The closing number differs from the 0 the note was opened with, so the collector cannot
    // insist that the two match.
    c.closeTag(SO_TAG_NOTE, 0xFFFFFFFF);
    // A section break returns 1, unlike the object break in the slide test, which returns 0.
    EXPECT_EQ(c.emitBreak(SO_BREAK_SECTION, 0), 1);
    // This section gets no characters at all, yet it has to be kept, with empty text, so that the
    // count is two.
    c.beginSection();
    c.setSectionKind(7, 0, 0);
    c.setSectionKind(7, 1, 0);
    c.finish();

    const auto& sections = c.document().sections;
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_TRUE(sections[0].note);
    // In the order sent: A, the tab, 0xE9 as two bytes, the line break as a newline, the Shift_JIS
    // pair as three bytes, then U+FFFD.
    EXPECT_EQ(sections[0].text, "A\t\xC3\xA9\n\xE3\x81\x82\xEF\xBF\xBD");
    EXPECT_EQ(sections[0].unmapped, 1u);
    EXPECT_EQ(sections[1].text, "");
}

TEST(Collector, GathersSlideObjects) {
    DocumentCollector c;
    c.beginSection();
    c.setSectionKind(7, 0, 0);
    c.setSectionKind(7, 0, 0);
    c.setSectionName("Slide 12");
    std::vector<uint8_t> info(SHW3_OBJECTINFO_SIZE);
    // Copies four bytes in the host's order to any offset, without needing the field to be
    // aligned.
    auto put = [&](size_t offset, uint32_t v) { std::memcpy(info.data() + offset, &v, sizeof v); };
    put(SHW3_OBJECTINFO_FLAGS, SHW3_OBJECT_FLAGS_PICTURE);
    put(SHW3_OBJECTINFO_DATAPOS, 0x400);
    put(SHW3_OBJECTINFO_DATALEN, 96);
    std::strcpy(reinterpret_cast<char*>(info.data() + SHW3_OBJECTINFO_STREAMNAME), SHW3_MAIN_STREAM_NAME);
    c.emitObjectInfo(info.data());
    EXPECT_EQ(c.emitBreak(SO_BREAK_OBJECT, 0), 0) << "objects do not stop the slide";
    // The same buffer is changed and sent again, so the collector must have copied the first
    // object's fields during its call. Were only the pointer kept, objects[0].offset would read
    // 0x500 below instead of 0x400.
    put(SHW3_OBJECTINFO_FLAGS, SHW3_OBJECT_FLAGS_OTHER);
    put(SHW3_OBJECTINFO_DATAPOS, 0x500);
    std::memset(info.data() + SHW3_OBJECTINFO_STREAMNAME, 0, SHW3_OBJECTINFO_STREAMNAME_SIZE);
    c.emitObjectInfo(info.data());
    c.finish();

    const auto& s = c.document().sections.at(0);
    EXPECT_FALSE(s.note);
    EXPECT_EQ(s.name, "Slide 12");
    ASSERT_EQ(s.objects.size(), 2u);
    EXPECT_EQ(s.objects[0].offset, 0x400u);
    EXPECT_EQ(s.objects[0].length, 96u);
    EXPECT_EQ(s.objects[0].flags, SHW3_OBJECT_FLAGS_PICTURE);
    EXPECT_EQ(s.objects[0].stream, SHW3_MAIN_STREAM_NAME);
    EXPECT_EQ(s.objects[1].stream, "") << "the file itself";
}

TEST(Collector, TypesPropertyValuesByWhatTheFilterSends) {
    DocumentCollector c;
    // A string under code page 1252.
    property(c, kPropTitle, kPropTitle, [&] {
        // The upper half, 0x14E4, is code page 1252 (0x04E4) with bit 12 set.
        c.selectCharSet(0x14E40100);
        // Going through uint8_t matters where char is signed: 0xE9 would otherwise widen to
        // 0xFFFFFFE9, which is no single-byte code.
        for (char ch : std::string("Caf\xE9")) c.emitChar(static_cast<uint8_t>(ch));
    });
    // A string-typed property without characters is empty, not missing.
    property(c, kPropSubject, kPropSubject, [] {});
    // An integer with its format; a double inside the format is no value.
    property(c, 0x00030000 | kPropRevisionNumber, kPropRevisionNumber, [&] {
        defineFormat(c, -15);
        c.applyFormat(2, 0, static_cast<uint32_t>(-15));
        std::array<uint8_t, SO_VALUE_BLOCK_SIZE> block{};
        // A negative value shows that the four bytes are read as signed. The rest of the block is
        // zero, so a wider read would give 4294967294.
        int32_t v = -2;
        std::memcpy(block.data(), &v, sizeof v);
        c.emitValue(SO_VALUE_INT32, 0, block.data());
    });
    // A double after the three format definitions.
    property(c, 0x00050000 | kPropKeywords, kPropKeywords, [&] {
        defineFormat(c, -14);
        defineFormat(c, -13);
        defineFormat(c, -12);
        // Only the first of the three formats is applied, so neither the last definition nor its
        // inner double may decide the value.
        c.applyFormat(2, 0, static_cast<uint32_t>(-14));
        auto block = doubleBlock(1.5);
        c.emitValue(SO_VALUE_DOUBLE, 0, block.data());
    });
    // A date: days since 1601.
    property(c, 0x00400000 | kPropComments, kPropComments, [&] {
        c.defineNumberFormat(0x54, 0x232F16, 0, 0);
        defineFormat(c, -16);
        c.applyFormat(2, 0, static_cast<uint32_t>(-16));
        // This is sent as SO_VALUE_DOUBLE, just like the 1.5 above, so the value call alone cannot
        // tell a date from a real. 145731 days lead from 1601-01-01 to 2000-01-01, and the half
        // day is noon.
        auto block = doubleBlock(145731.5);
        c.emitValue(SO_VALUE_DOUBLE, 0, block.data());
    });
    // The boolean comes as a fixed text, not through emitValue.
    property(c, 0x000B0000 | kPropAuthor, kPropAuthor, [&] { c.emitFixedText(SO_TEXT_FALSE); });
    // A type without a value reader: tags only.
    property(c, 0x00020000 | kPropLastAuthor, kPropLastAuthor, [] {});
    // A user-defined property with its name.
    uint32_t code = kPropFirstUserDefined + 2;
    c.openTag(SO_TAG_PROPERTY, code, &code);
    c.selectCharSet(SO_CHARSET_DEFAULT);
    // The name is nested inside the property's own tag. Characters up to the inner close belong to
    // the name, those after it to the value, so "Owner" must not run into "Ann".
    c.openTag(SO_TAG_USER_NAME, code, &code);
    for (char ch : std::string("Owner")) c.emitChar(static_cast<uint8_t>(ch));
    c.closeTag(SO_TAG_USER_NAME, 0xFFFFFFFF);
    c.selectCharSet(SO_CHARSET_DEFAULT);
    for (char ch : std::string("Ann")) c.emitChar(static_cast<uint8_t>(ch));
    c.closeTag(SO_TAG_PROPERTY, code);
    c.finish();

    const CollectedDocument& d = c.document();
    using K = PropertyValue::Kind;
    ASSERT_NE(d.property(kPropTitle), nullptr);
    EXPECT_EQ(d.property(kPropTitle)->value.text, "Caf\xC3\xA9");
    // The kind is checked as well as the text, because an empty text alone would not tell an empty
    // string from a property without a value.
    EXPECT_EQ(d.property(kPropSubject)->value.kind, K::String);
    EXPECT_EQ(d.property(kPropSubject)->value.text, "");
    EXPECT_EQ(d.property(kPropRevisionNumber)->value.kind, K::Integer);
    EXPECT_EQ(d.property(kPropRevisionNumber)->value.integer, -2);
    EXPECT_EQ(d.property(kPropKeywords)->value.kind, K::Real);
    EXPECT_EQ(d.property(kPropKeywords)->value.real, 1.5);
    EXPECT_EQ(d.property(kPropComments)->value.kind, K::Date);
    EXPECT_EQ(isoDateFromDays(d.property(kPropComments)->value.real), "2000-01-01T12:00:00Z");
    EXPECT_EQ(d.property(kPropAuthor)->value.kind, K::Boolean);
    EXPECT_FALSE(d.property(kPropAuthor)->value.boolean);
    // The property is still recorded when only its tags came, with kind None.
    EXPECT_EQ(d.property(kPropLastAuthor)->value.kind, K::None);
    const CollectedProperty* user = d.property(code);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->name, "Owner");
    EXPECT_EQ(user->value.text, "Ann");
}

// FILETIME units (100 ns since 1601-01-01) as the filter hands them on, in
// days, to the ISO form: month ends, the leap days of the four-, hundred-
// and four-hundred-year rules, January and February (which the day count
// puts at the end of the year before), 1970, and where 32-bit seconds end.
TEST(Collector, FiletimesGiveTheirIsoDates) {
    const struct {
        uint64_t units;
        const char* iso;
    } cases[] = {
        {0ull, "1601-01-01T00:00:00Z"},
        {26783990000000ull, "1601-01-31T23:59:59Z"},
        {26784000000000ull, "1601-02-01T00:00:00Z"},
        {50544000000000ull, "1601-02-28T12:00:00Z"},
        {50976000000000ull, "1601-03-01T00:00:00Z"},
        {315359990000000ull, "1601-12-31T23:59:59Z"},
        {997056000000000ull, "1604-02-29T00:00:00Z"},
        {31292351990000000ull, "1700-02-28T23:59:59Z"},
        {31292352000000000ull, "1700-03-01T00:00:00Z"},
        {94404960000000000ull, "1900-02-28T00:00:00Z"},
        {94405824000000000ull, "1900-03-01T00:00:00Z"},
        {116444735990000000ull, "1969-12-31T23:59:59Z"},
        {116444736000000000ull, "1970-01-01T00:00:00Z"},
        {125937504000000000ull, "2000-01-31T00:00:00Z"},
        {125962560000000000ull, "2000-02-29T00:00:00Z"},
        {125963424000000000ull, "2000-03-01T00:00:00Z"},
        {127225080000000000ull, "2004-02-29T06:00:00Z"},
        {132011423990000000ull, "2019-04-30T23:59:59Z"},
        {132063264000000000ull, "2019-06-30T00:00:00Z"},
        {132142752000000000ull, "2019-09-30T00:00:00Z"},
        {132195456000000000ull, "2019-11-30T00:00:00Z"},
        {157519296000000000ull, "2100-02-28T00:00:00Z"},
        {157520160000000000ull, "2100-03-01T00:00:00Z"},
        {159394408950000000ull, "2106-02-07T06:28:15Z"},
        {159394408960000000ull, "2106-02-07T06:28:16Z"},
        {2650152384000000000ull, "9999-01-01T00:00:00Z"},
        {2650202496000000000ull, "9999-02-28T00:00:00Z"},
        {2650467743990000000ull, "9999-12-31T23:59:59Z"},
    };
    // A day is 86400 seconds of 10,000,000 units each: 26784000000000 units make exactly 31 days,
    // hence 1601-02-01. Most times within a day have no exact double, so a quotient can fall just
    // under its whole second. The expected strings still ask for that second, which plain
    // truncation could miss by one.
    constexpr double kUnitsPerDay = 864000000000.0;
    for (const auto& c : cases) {
        EXPECT_EQ(isoDateFromDays(static_cast<double>(c.units) / kUnitsPerDay), c.iso) << c.units;
    }
}

TEST(Collector, DatesOutsideFourDigitYearsHaveNoIsoForm) {
    EXPECT_EQ(isoDateFromDays(0.0), "1601-01-01T00:00:00Z");
    EXPECT_EQ(isoDateFromDays(145731.0), "2000-01-01T00:00:00Z");
    // 0.99999 of a day is 86399.136 seconds, so this is still the last second of 9999. One whole
    // day count further, 3067671, is the first day of year 10000 and has no form.
    EXPECT_EQ(isoDateFromDays(3067670.99999), "9999-12-31T23:59:59Z");
    EXPECT_EQ(isoDateFromDays(3067671.0), std::nullopt);
    // One day before 1601 would still have a four-digit year, but negative counts are refused too.
    EXPECT_EQ(isoDateFromDays(-1.0), std::nullopt);
    // NaN compares false with every bound, so a range check that only looks for values too low or
    // too high would let it through.
    EXPECT_EQ(isoDateFromDays(std::nan("")), std::nullopt);
}

}  // namespace
