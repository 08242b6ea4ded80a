// test_collector_limits.cpp: documents whose packet index points many sections at
// the same data. The filter trusts the index, so a small file can make it
// send or read billions of things; the collector gives such a document up
// as damaged, quickly and in bounded memory, while intact documents of any
// size read whole.
#include <gtest/gtest.h>

#include <cstring>

#include "shw3_collector.h"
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

TEST(CollectLimits, LargeIntactDocumentsReadWhole) {
    // Many small sections read a few kilobytes each; a long note sends one
    // character per word.
    shw3testing::PresentationBuilder builder;
    builder.notes(3000, shw3testing::words("note"));
    builder.noteText(std::string(200000, 'x'));
    builder.slides(20000, {{7, 0}, {2, 0}});
    builder.packet(7, shw3testing::object({1, 2, 3, 4}));
    builder.packet(2, shw3testing::picture({5, 6, 7, 8}));
    auto result = collectDocument(shw3test::filter(), builder.file());
    EXPECT_EQ(result.damaged, "");
    ASSERT_EQ(result.document.sections.size(), 3001u + 20000u);
    EXPECT_EQ(result.document.sections[3000].text.size(), 200000u);
    EXPECT_EQ(result.document.sections.back().objects.size(), 2u);
}

}  // namespace
