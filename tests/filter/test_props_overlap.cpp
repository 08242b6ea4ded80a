// test_props_overlap.cpp: property sets whose offsets point many properties
// at one long value, or many sections at one long property list. Intact
// sets never share bytes, so the readers stop once they have read the
// stream's worth: the output stays proportional to the stream instead of
// its square, and the first of the shared values still goes out whole.
#include <gtest/gtest.h>

#include <string>

#include "shw3_collect_drivers.h"
#include "shw3_props_test_support.h"
#include "shw3_sink.h"

namespace {

using namespace shw3test;
using namespace shw3builders;

struct Counts {
    uint64_t chars = 0;
    uint64_t tags = 0;
};

class CountingSink : public shw3host::OutputSink {
public:
    Counts counts;
    void emitChar(uint32_t) override { ++counts.chars; }
    void openTag(uint32_t, uint32_t, const void*) override { ++counts.tags; }
};

Counts readWith(const char* reader, const Bytes& bytes) {
    CountingSink sink;
    EXPECT_EQ(shw3host::readPropertyStream(filter(), reader, bytes, sink), 0);
    return sink.counts;
}

constexpr uint32_t kListStart = 8;  // a section's property list follows its size and count

// A section of n properties with the pid, the first holding the value and
// every other pointing at it.
Section sharedValueSection(const FormatId& format, uint32_t pid, uint32_t n, Value value) {
    Section section{.format = format};
    section.properties.push_back({pid, std::move(value)});
    const uint32_t firstValue = kListStart + 8 * n;
    for (uint32_t i = 1; i < n; ++i) section.properties.push_back({pid, {}, firstValue});
    return section;
}

TEST(PropsOverlap, ManyTitlesSharingOneLongStringSendItAboutOnce) {
    const std::string title(10000, 'a');
    PropertySet set;
    set.sections.push_back(sharedValueSection(kSummaryFormat, PIDSI_TITLE, 2000, lpstr(title)));
    const Bytes bytes = build(set);
    ASSERT_LT(bytes.size(), 2 * title.size() + 16100) << "the fixture is what it says";

    const Counts counts = readWith("SUMHandleSummaryInformation", bytes);
    EXPECT_GE(counts.chars, title.size()) << "the first title goes out whole";
    EXPECT_LE(counts.chars, 2 * bytes.size());
}

TEST(PropsOverlap, ManySectionsSharingOnePropertyListReadItAboutOnce) {
    // 200 properties of a type without a value reader: only their tags go out.
    Section shared{.format = kSummaryFormat};
    for (int i = 0; i < 200; ++i) shared.properties.push_back({PIDSI_TITLE, rawValue(VT_I2)});
    PropertySet set;
    set.sections.push_back(shared);
    for (int i = 0; i < 299; ++i) set.sections.push_back(Section{.format = kSummaryFormat});
    // Every entry of the section list names the first section's place.
    const uint32_t first = sectionPositions(set)[0];
    for (Section& s : set.sections) s.position = first;
    const Bytes bytes = build(set);

    const Counts counts = readWith("SUMHandleSummaryInformation", bytes);
    EXPECT_GE(counts.tags, 200u) << "the section is read at least once";
    EXPECT_LE(counts.tags, bytes.size() / 4);
}

TEST(PropsOverlap, ManyNamedUserPropertiesSharingOneValueSendItAboutOnce) {
    const uint32_t n = 1000;
    const std::string value(5000, 'v');
    std::vector<DictionaryEntry> names;
    // Appended, not "literal" + string: GCC 12 at -O3 warns of an overlap there (-Wrestrict).
    for (uint32_t i = 0; i < n; ++i) names.push_back({2 + i, std::string(1, 'p').append(std::to_string(i))});
    // The list: the shared value first, then the dictionary, then the rest.
    Section section{.format = kUserDefinedFormat};
    const uint32_t count = n + 1;
    section.properties.push_back({2, lpstr(value)});
    section.properties.push_back({PID_DICTIONARY, dictionary(names)});
    for (uint32_t i = 1; i < n; ++i) section.properties.push_back({2 + i, {}, kListStart + 8 * count});
    PropertySet set;
    set.sections.push_back(section);
    const Bytes bytes = build(set);

    const Counts counts = readWith("SUMHandleDocumentSummaryInformation", bytes);
    EXPECT_GE(counts.chars, value.size()) << "the first property goes out whole";
    EXPECT_LE(counts.chars, 2 * bytes.size());
}

}  // namespace
