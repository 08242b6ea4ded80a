// fuzz_cfb.cpp: the host's compound-file reader over arbitrary bytes in
// memory: open, walk the root, map and read every stream. A stream's
// extents lie inside the file and add up to what it says is available,
// which never exceeds its size; reads give exactly that; every stream that
// lost bytes is reported; the number of reports stays small. Seeds are the
// writer's files (both sector sizes, mini and regular streams) and
// damaged copies of them (cut, chains that loop, sizes past the chain).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_seed_documents.h"
#include "shw3_cfb_layout.h"
#include "shw3_cfb_reader.h"
#include "shw3_cfb_writer.h"

namespace {

class MemorySource : public shw3host::CfbSource {
public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint64_t size() const override { return size_; }
    const uint8_t* data() const override { return data_; }
    bool readAt(uint64_t offset, void* out, size_t n, shw3host::CfbGrain /*grain*/) override {
        if (offset > size_ || n > size_ - offset) std::abort();  // the reader reads only inside the file
        std::memcpy(out, data_ + offset, n);
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
};

void fail(const char* why) {
    std::fprintf(stderr, "fuzz_cfb: %s\n", why);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    auto reader = shw3host::CfbReader::open(std::make_shared<MemorySource>(data, size), &error);
    if (!reader) {
        if (error.empty()) fail("refused without a reason");
        return 0;
    }
    std::vector<uint8_t> buffer;
    for (uint32_t index : reader->rootChildren()) {
        const size_t before = reader->damage().size();
        auto map = reader->streamMap(index);
        if (!map) continue;
        if (map->available > map->size) fail("more available than the stream's size");
        if (map->available < map->size && reader->damage().size() == before) fail("a stream lost bytes unsaid");
        uint64_t total = 0;
        for (const auto& extent : map->extents) {
            if (extent.streamOffset != total) fail("extents with a gap");
            if (extent.fileOffset > size || extent.length > size - extent.fileOffset) fail("an extent past the file");
            total += extent.length;
        }
        if (total != map->available) fail("extents that do not add up");
        buffer.resize(static_cast<size_t>(map->available) + 7);
        uint64_t got = 0;
        size_t piece = 1;
        for (;;) {
            int64_t n = reader->read(*map, got, buffer.data() + got, piece);
            if (n < 0) fail("a read failed on bytes in memory");
            if (n == 0) break;
            got += static_cast<uint64_t>(n);
            piece = piece < 40000 ? piece * 3 : piece;
        }
        if (got != map->available) fail("a stream gave other than what is available");
        if (reader->streamMap(index) != map) fail("a stream mapped twice");
    }
    // Each table and stream says what it lost once: never more reports than
    // streams and tables.
    if (reader->damage().size() > reader->rootChildren().size() + 16) fail("a flood of reports");
    return 0;
}

extern "C" void LLVMFuzzerWriteSeeds(const char* folder) {
    using namespace shw3builders;
    namespace cfb = shw3host::cfb;
    const std::filesystem::path dir(folder);
    const Bytes deck = PresentationBuilder().noteText("Hi").slide({{2, 0}}).packet(2, picture({1, 2, 3})).build();
    const Bytes summary = summaryInformationStream({.title = "Title", .author = "Author"});
    auto pattern = [](size_t n) {
        Bytes v(n);
        for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 1);
        return v;
    };
    struct Set {
        const char* name;
        std::vector<shw3host::CompoundStreamData> streams;
    };
    const std::vector<Set> sets = {
        {"deck", {{SHW3_MAIN_STREAM_NAME, deck}, {SHW3_SUMMARY_STREAM_NAME, summary}}},
        {"sizes", {{"a", pattern(63)}, {"b", pattern(4095)}, {"c", pattern(4096)}, {"d", pattern(9000)}, {"e", {}}}},
    };
    for (const Set& set : sets) {
        for (uint16_t shift : {uint16_t{9}, uint16_t{12}}) {
            std::string error;
            auto bytes = shw3host::compoundFileBytes(set.streams, &error, {.sectorShift = shift});
            if (!bytes) fail(error.c_str());
            const std::string base = std::string(set.name) + "-" + std::to_string(1u << shift);
            shw3fuzz::writeSeed(dir, base, *bytes);
            // Damaged copies: cut in mid-sector, a FAT entry pointing back,
            // a stream size past its chain.
            Bytes cut(bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(bytes->size() * 2 / 3 + 5));
            shw3fuzz::writeSeed(dir, base + "-cut", cut);
            Bytes loop = *bytes;
            const uint32_t sector = 1u << shift;
            const uint32_t fat = (cfb::u32(&loop[cfb::kHeaderDifatAt]) + 1) * sector;
            for (uint32_t i = 1; i < sector / 4; ++i) {
                if (cfb::u32(&loop[fat + 4 * i]) <= cfb::kMaxRegularSector) {
                    cfb::put32(&loop[fat + 4 * i], i);
                    break;
                }
            }
            shw3fuzz::writeSeed(dir, base + "-loop", loop);
            Bytes longer = *bytes;
            const uint32_t directory = (cfb::u32(&longer[cfb::kFirstDirectoryAt]) + 1) * sector;
            cfb::put32(&longer[directory + cfb::kEntrySize + cfb::kStreamSizeAt], 100000);
            shw3fuzz::writeSeed(dir, base + "-longer", longer);
        }
    }
}
