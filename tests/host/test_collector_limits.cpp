// test_collector_limits.cpp: documents whose packet index points many
// sections at the same data. The filter trusts the index, so a small file
// can make it send or read billions of things; the collector gives such a
// document up as damaged at the first item or read past its limits, which
// grow with the size of the data, while intact documents of any size read
// whole.
#include <gtest/gtest.h>

#include <cstring>

#include "shw3_collect_drivers.h"
#include "shw3_docbuilder.h"
#include "shw3_test_support.h"

namespace {

using shw3host::collectDocument;
using shw3host::MemoryFile;
using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

constexpr uint32_t kHeader = 150;

// A header with the areas of the types given at the positions given (others
// at 0), then body. Area 5 with no notes unless given.
Bytes document(const std::vector<std::pair<int, uint32_t>>& areas, const Bytes& body) {
    Bytes out(kHeader, 0);
    out[9] = 1;
    for (const auto& [type, base] : areas) put32(out, 30 + 8 * static_cast<size_t>(type), base);
    put16(out, 146, 100);
    put16(out, 148, 100);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Every one of `count` directory entries of an area names the same packet,
// which follows the directory.
Bytes sharedDirectory(uint16_t count, uint32_t length) {
    Bytes dir(6 + 8 * size_t{count}, 0);
    put16(dir, 2, count);
    for (size_t i = 0; i < count; ++i) {
        put32(dir, 6 + 8 * i, static_cast<uint32_t>(dir.size()));
        put32(dir, 10 + 8 * i, length);
    }
    return dir;
}

TEST(CollectLimits, SlidesSharingOneLongRecordAreGivenUpAsDamaged) {
    // 2,000 slides, each the same 65,535-byte record of 16,379 objects: an
    // 80 KB file that would send 33 million objects.
    Bytes body = sharedDirectory(2000, 0xFFFF);
    Bytes record(0xFFFF, 0);
    put16(record, 2, 0xFFFF);
    body.insert(body.end(), record.begin(), record.end());
    const uint32_t notes = kHeader + static_cast<uint32_t>(body.size());
    body.resize(body.size() + 6, 0);  // an empty note directory
    auto result = collectDocument(shw3test::filter(),
                                  std::make_unique<MemoryFile>(document({{1, kHeader}, {5, notes}, {6, notes + 6}}, body)));
    EXPECT_EQ(result.openResult, VW_OPEN_OK);
    EXPECT_NE(result.damaged.find("damaged"), std::string::npos) << result.damaged;
}

TEST(CollectLimits, NotesReadingOneLongTextToTheEndAreGivenUpAsDamaged) {
    // 20,000 notes at one place: every note but the last measures -2 bytes,
    // that is runs to the end of the data through 64 KB of ignored words.
    const uint16_t count = 20000;
    Bytes body = sharedDirectory(count, 0);
    body.resize(body.size() + 2 + 0x10000, 0xFE);
    auto result = collectDocument(shw3test::filter(), std::make_unique<MemoryFile>(document({{5, kHeader}}, body)));
    EXPECT_EQ(result.openResult, VW_OPEN_OK);
    EXPECT_NE(result.damaged.find("damaged"), std::string::npos) << result.damaged;
}

// A small file whose slide directory points every slide at the same record
// of 16,379 objects; with 65,535 slides, a billion objects from a few
// kilobytes. entries: the directory entries written (the rest read as
// end-of-data).
Bytes sharedRecords(uint16_t slides, uint16_t entries) {
    Bytes body = sharedDirectory(slides, 0xFFFF);
    body.resize(6 + 8 * size_t{entries});
    Bytes record(64, 0);
    put16(record, 2, 0xFFFF);
    for (size_t at = 17; at + 4 <= record.size(); at += 4) record[at] = 7;
    body.insert(body.end(), record.begin(), record.end());
    return document({{1, kHeader}}, body);
}

TEST(CollectLimits, GivenUpAtTheFirstItemPastTheLimit) {
    const Bytes data = sharedRecords(0xFFFF, 40);
    auto result = collectDocument(shw3test::filter(), std::make_unique<MemoryFile>(data));
    EXPECT_EQ(result.openResult, VW_OPEN_OK);
    EXPECT_EQ(result.damaged.rfind("damaged: ", 0), 0u) << result.damaged;
    EXPECT_TRUE(result.document.sections.empty()) << "nothing of a damaged document is kept";
    // One item per byte and 4,096 more are accepted; the next gives it up.
    const shw3host::CollectLimits limits;
    EXPECT_EQ(result.items, limits.items(data.size()) + 1);
    EXPECT_EQ(result.items, data.size() + 4096 + 1);
}

TEST(CollectLimits, ALimitOfExactlyWhatADocumentSendsReadsIt) {
    // The same document measured without limits, then read with limits at
    // its exact count and one below.
    const Bytes data = sharedRecords(50, 50);
    shw3host::CollectOptions options;
    options.read.limits.itemAllowance = 1u << 30;
    auto whole = collectDocument(shw3test::filter(), std::make_unique<MemoryFile>(data), options);
    ASSERT_EQ(whole.damaged, "");
    ASSERT_GT(whole.items, data.size());
    options.read.limits.itemsPerByte = 0;
    options.read.limits.itemAllowance = whole.items;
    EXPECT_EQ(collectDocument(shw3test::filter(), std::make_unique<MemoryFile>(data), options).damaged, "");
    options.read.limits.itemAllowance = whole.items - 1;
    EXPECT_NE(collectDocument(shw3test::filter(), std::make_unique<MemoryFile>(data), options).damaged, "");
}

TEST(CollectLimits, ReadsStopAtTheReadLimit) {
    // Notes that all read one long text to the end: the reads pass their
    // limit long before the items do.
    const uint16_t count = 20000;
    Bytes body = sharedDirectory(count, 0);
    body.resize(body.size() + 2 + 0x10000, 0xFE);
    const Bytes data = document({{5, kHeader}}, body);
    shw3host::CollectOptions options;
    options.read.limits.itemAllowance = 1u << 30;
    auto result = collectDocument(shw3test::filter(), std::make_unique<MemoryFile>(data), options);
    EXPECT_NE(result.damaged, "");

    // With no allowance per step the limit stays put: the reads stop within
    // one refill past it.
    options.read.limits.readPerStep = 0;
    result = collectDocument(shw3test::filter(), std::make_unique<MemoryFile>(data), options);
    EXPECT_NE(result.damaged, "");
    const uint64_t limit = shw3host::CollectLimits{}.reads(data.size(), 0);
    EXPECT_EQ(limit, (1u << 20) + 8 * data.size());
    EXPECT_GE(result.bytesRead, limit);
    EXPECT_LE(result.bytesRead, limit + 2048);
}

TEST(CollectLimits, LargeIntactDocumentsReadWhole) {
    // Many small sections read a few kilobytes each; a long note sends one
    // character per word.
    shw3builders::PresentationBuilder builder;
    builder.notes(3000, shw3builders::words("note"));
    builder.noteText(std::string(200000, 'x'));
    builder.slides(20000, {{7, 0}, {2, 0}});
    builder.packet(7, shw3builders::object({1, 2, 3, 4}));
    builder.packet(2, shw3builders::picture({5, 6, 7, 8}));
    auto result = collectDocument(shw3test::filter(), builder.file());
    EXPECT_EQ(result.damaged, "");
    ASSERT_EQ(result.document.sections.size(), 3001u + 20000u);
    EXPECT_EQ(result.document.sections[3000].text.size(), 200000u);
    EXPECT_EQ(result.document.sections.back().objects.size(), 2u);
}

}  // namespace
