// fuzz_reader.cpp: the whole standard road (open, sections and reads to the
// end, close) over arbitrary bytes, once as a type-1550 file and once as the
// presentation stream of a type-1555 storage. The break answers come from
// the input's length, so every combination is reached. A document must end
// with -1 within its possible sections and release every file it opened.
// Seeds are documents written with the builder. A damaged index can make a
// few hundred bytes read gigabytes (the filter trusts it); past a budget
// every read fails, which the filter takes for the end of the data, so that
// each input stays quick.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "shw3_docbuilder.h"
#include "shw3_loader.h"
#include "shw3_sink.h"

namespace {

const shw3host::Filter& filter() { return shw3host::Filter::shared(SHW3_FILTER_PATH); }

class AnsweringSink : public shw3host::OutputSink {
public:
    AnsweringSink(int32_t section, int32_t object) : section_(section), object_(object) {}
    int32_t emitBreak(uint32_t kind, uint32_t) override {
        if (kind == SO_BREAK_SECTION) return section_;
        if (kind == SO_BREAK_OBJECT) return object_;
        return 0;
    }
    // The records handed over must be readable to their last byte.
    void setPageInfo(const uint8_t* record) override { touch(record, SHW3_PAGEINFO_SIZE); }
    void emitObjectInfo(const uint8_t* record) override { touch(record, SHW3_OBJECTINFO_SIZE); }
    void placeObject(uint32_t, uint32_t, const uint8_t* placement) override { touch(placement, SHW3_PLACEMENT_SIZE); }
    void setSectionName(const char* name) override { touch(reinterpret_cast<const uint8_t*>(name), 1); }
    uint32_t sum = 0;

private:
    void touch(const uint8_t* bytes, size_t size) { sum += bytes[0] + bytes[size - 1]; }
    int32_t section_;
    int32_t object_;
};

// Notes and slides each number at most 65,535, plus the call that ends the
// document.
constexpr uint64_t kMostRounds = 2 * 65535 + 2;
constexpr uint64_t kReadBudget = 4u << 20;

void road(std::unique_ptr<shw3host::FileObject> document, int32_t type, int32_t answerSection, int32_t answerObject) {
    const shw3host::Filter& f = filter();
    shw3host::FileRegistry registry;
    registry.limitReads(kReadBudget + 16 * document->size());
    HostFile file = registry.adopt(std::move(document));
    shw3host::ProcHandle proc(f);
    AnsweringSink sink(answerSection, answerObject);
    shw3host::installSink(f, proc.get(), &sink);
    shw3host::SinkScope scope(&sink);
    Shw3FilterInfo info{};
    if (f.streamOpen(file, type, &info, proc.get()) != VW_OPEN_OK) return;
    uint64_t rounds = 0;
    do {
#ifdef SHW3_FUZZ_MOST_ROUNDS
        if (rounds == SHW3_FUZZ_MOST_ROUNDS) break;
#endif
        if (++rounds > kMostRounds) {
            std::fprintf(stderr, "the document does not end\n");
            std::abort();
        }
        f.streamSection(file, proc.get());
    } while (f.streamRead(file, proc.get()) != VW_READ_DONE);
    f.streamClose(file, proc.get());
    if (registry.openedByFilter() != 0) {
        std::fprintf(stderr, "a file opened by the filter is still open\n");
        std::abort();
    }
}

void writeSeed(const std::filesystem::path& folder, const char* name, const shw3testing::Bytes& bytes) {
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const shw3testing::Bytes bytes(data, data + size);
    const auto answerSection = static_cast<int32_t>(size & 1);
    const auto answerObject = static_cast<int32_t>((size >> 1) & 1);
    road(std::make_unique<shw3host::MemoryFile>(bytes), SHW3_FILETYPE_SHOW, answerSection, answerObject);
    shw3host::MemoryStorage::Streams streams;
    streams[SHW3_MAIN_STREAM_NAME] = bytes;
    road(std::make_unique<shw3host::MemoryStorage>(std::move(streams)), SHW3_FILETYPE_COMPOUND, answerSection,
         answerObject);
    return 0;
}

extern "C" void LLVMFuzzerWriteSeeds(const char* folder) {
    using shw3testing::PresentationBuilder;
    const std::filesystem::path dir(folder);
    writeSeed(dir, "road", PresentationBuilder()
                               .pageExtents(0x27d8, 0x3390)
                               .noteText("Hi")
                               .note({0x0041, 0xF909, 0x0042, 0xF90A})
                               .slide({{2, 0}})
                               .slide({{7, 0, 3}, {2, 1}})
                               .slide({{6, 0, 4}})
                               .packet(2, shw3testing::picture({1, 2, 3}))
                               .packet(2, shw3testing::picture({1, 2, 3, 4, 5}))
                               .rawArea(6, {9, 9, 9, 9})
                               .packet(7, shw3testing::object({7, 7}))
                               .build());
    writeSeed(dir, "graphic", PresentationBuilder()
                                  .kind(16)
                                  .packet(2, shw3testing::picture({0}))
                                  .packet(2, shw3testing::picture({1, 2, 3, 4}, 9))
                                  .build());
    std::vector<shw3testing::SlideEntry> everyType;
    for (int type = 0; type < 13; ++type) everyType.push_back({static_cast<uint8_t>(type), 0, static_cast<uint8_t>(type % 5)});
    writeSeed(dir, "types", PresentationBuilder()
                                .slide(everyType)
                                .packet(2, shw3testing::picture({0xAA}))
                                .rawArea(6, {6, 6})
                                .packet(7, shw3testing::object({7, 7}))
                                .packet(8, shw3testing::oneByteHeader({8, 8, 8, 8}))
                                .packet(11, shw3testing::object({11}, 3))
                                .build());
    writeSeed(dir, "continuations", PresentationBuilder()
                                        .slide({{2, 0}, {2, 2}, {2, 3}, {6, 0}})
                                        .packet(2, shw3testing::continuedAt(1))
                                        .packet(2, shw3testing::picture({1}, 5))
                                        .packet(2, shw3testing::continuedAt(2))
                                        .packet(2, shw3testing::continuedAt(9))
                                        .build());
    writeSeed(dir, "notes", PresentationBuilder()
                                .note({0x0041, 0xF909, 0xF90A, 0xFE41, 0x0341, 0x2400, 0x53A0, 0x8412, 0x9001, 0xB0FE,
                                       0xDEDE, 0xFF01})
                                .noteBytes({0x41, 0x00, 0x42})
                                .slide({})
                                .build());
    writeSeed(dir, "long-slide", PresentationBuilder().slide(shw3testing::Slide{{{0, 0}}, 0xFFFF}).build());
}
