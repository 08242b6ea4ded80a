// test_host_files.cpp: the host's file objects as the filter calls them:
// memory files and storages, plain files, faults, numbering and release of
// the files the filter opens, and type-9 names that try to leave the folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shw3_files.h"
#include "shw3_input.h"

namespace {

using namespace shw3host;

int32_t callRead(HostFile f, std::vector<uint8_t>& buffer, uint32_t* count) {
    return f->Read(f, buffer.data(), static_cast<uint32_t>(buffer.size()), count);
}

TEST(MemoryFile, ReadsSeeksAndTellsLikeAFile) {
    FileRegistry registry;
    HostFile f = registry.adopt(std::make_unique<MemoryFile>(std::vector<uint8_t>{1, 2, 3, 4, 5}));
    std::vector<uint8_t> buffer(3);
    uint32_t count = 99;
    EXPECT_EQ(callRead(f, buffer, &count), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(buffer, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(callRead(f, buffer, &count), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(callRead(f, buffer, &count), 0);
    EXPECT_EQ(count, 0u) << "0 at the end";

    uint32_t position = 0;
    EXPECT_EQ(f->Seek(f, SHW3_SEEK_END, static_cast<uint32_t>(-2)), 0);
    EXPECT_EQ(f->Tell(f, &position), 0);
    EXPECT_EQ(position, 3u);
    EXPECT_EQ(f->Seek(f, SHW3_SEEK_END, static_cast<uint32_t>(-6)), -1) << "before the start";
    EXPECT_EQ(f->Seek(f, SHW3_SEEK_SET, 0xFFFFFFF0u), 0) << "absolute positions are unsigned";
    EXPECT_EQ(f->Tell(f, &position), 0);
    EXPECT_EQ(position, 0xFFFFFFF0u);
    EXPECT_EQ(callRead(f, buffer, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(f->Write(f, buffer.data(), 1, &count), -1);
}

TEST(MemoryFile, AnswersCompoundInfoOnlyForAStorage) {
    FileRegistry registry;
    HostFile plain = registry.adopt(std::make_unique<MemoryFile>(std::vector<uint8_t>{}));
    HostFile storage = registry.adopt(std::make_unique<MemoryStorage>(MemoryStorage::Streams{{"a", {7}}}));
    EXPECT_EQ(plain->GetInfo(plain, SHW3_FILEINFO_COMPOUND, nullptr), -1);
    EXPECT_EQ(storage->GetInfo(storage, SHW3_FILEINFO_COMPOUND, nullptr), 0);
    EXPECT_EQ(storage->GetInfo(storage, 5, nullptr), -1);
}

class Recorder : public FileObserver {
public:
    std::vector<std::string> events;
    void onOpen(uint32_t type, int parent, const std::string& name, int32_t result, int newFile) override {
        events.push_back("open " + std::to_string(type) + " #" + std::to_string(parent) + " " + name + " " +
                         std::to_string(result) + " #" + std::to_string(newFile));
    }
    void onClose(int file) override { events.push_back("close #" + std::to_string(file)); }
};

TEST(Registry, NumbersOpenedStreamsAndReleasesThemOnClose) {
    FileRegistry registry;
    Recorder recorder;
    registry.setObserver(&recorder);
    HostFile storage = registry.adopt(std::make_unique<MemoryStorage>(
        MemoryStorage::Streams{{"VirozarOzediz_MAIN", {1, 2}}, {"\005SummaryInformation", {3}}}));

    Shw3RelatedFile request{};
    request.parent = storage;
    std::snprintf(request.name, sizeof request.name, "%s", "VirozarOzediz_MAIN");
    HostFile first = nullptr;
    ASSERT_EQ(storage->Open(&first, SHW3_OPEN_SUBSTREAM, &request, 1), 0);
    std::snprintf(request.name, sizeof request.name, "%s", "missing");
    HostFile none = nullptr;
    EXPECT_EQ(storage->Open(&none, SHW3_OPEN_SUBSTREAM, &request, 1), -1);
    EXPECT_EQ(none, nullptr) << "a failed open stores nothing";
    std::snprintf(request.name, sizeof request.name, "%s", "\005SummaryInformation");
    HostFile second = nullptr;
    ASSERT_EQ(storage->Open(&second, SHW3_OPEN_SUBSTREAM, &request, 1), 0);
    EXPECT_EQ(registry.openedByFilter(), 2);

    std::vector<uint8_t> buffer(4);
    uint32_t count = 0;
    callRead(second, buffer, &count);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(buffer[0], 3);

    first->Close(first);
    second->Close(second);
    EXPECT_EQ(registry.openedByFilter(), 0);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"open 11 #0 VirozarOzediz_MAIN 0 #1",
                                                          "open 11 #0 missing -1 #-1",
                                                          "open 11 #0 \005SummaryInformation 0 #2", "close #1",
                                                          "close #2"}));
}

// A type-1 open is told the file whose table was used by a routine bound to
// that file, from a pool of them. A caller may keep more files alive than
// the pool holds (documents kept in a list): a file made then still works
// but for its type-1 opens, and a routine given back serves the next file.
TEST(Registry, TypeOneOpensPastThePoolOfBoundRoutines) {
    auto canOpenByPath = [](HostFile f) {
        HostFile opened = nullptr;
        if (f->Open(&opened, SHW3_OPEN_PATH, "x.bin", 1) != 0) return false;
        opened->Close(opened);
        return true;
    };
    auto oneByte = [](const std::string&) { return std::make_unique<MemoryFile>(std::vector<uint8_t>{9}); };
    FileRegistry registry;
    registry.pathOpener = oneByte;
    HostFile first = registry.adopt(std::make_unique<MemoryFile>(std::vector<uint8_t>{1}));
    EXPECT_TRUE(canOpenByPath(first));

    std::vector<std::unique_ptr<MemoryFile>> held;
    for (int i = 0; i < 1100; ++i) held.push_back(std::make_unique<MemoryFile>(std::vector<uint8_t>{2}));
    FileRegistry crowded;
    crowded.pathOpener = oneByte;
    HostFile late = crowded.adopt(std::make_unique<MemoryFile>(std::vector<uint8_t>{3}));
    EXPECT_FALSE(canOpenByPath(late)) << "no routine is left to tell its table";
    std::vector<uint8_t> buffer(1);
    uint32_t count = 0;
    EXPECT_EQ(callRead(late, buffer, &count), 0);
    EXPECT_EQ(count, 1u) << "the file itself still reads";
    EXPECT_TRUE(canOpenByPath(first)) << "files made before keep theirs";

    held.clear();
    FileRegistry after;
    after.pathOpener = oneByte;
    EXPECT_TRUE(canOpenByPath(after.adopt(std::make_unique<MemoryFile>(std::vector<uint8_t>{4}))));
}

TEST(Faults, FailTheNthCallOrEveryCall) {
    FileRegistry registry;
    auto memory = std::make_unique<MemoryFile>(std::vector<uint8_t>{1, 2, 3});
    memory->addFault({FileOp::Read, 2});
    memory->addFault({FileOp::Tell, 0});
    HostFile f = registry.adopt(std::move(memory));
    std::vector<uint8_t> buffer(1);
    uint32_t count = 0;
    EXPECT_EQ(callRead(f, buffer, &count), 0);
    EXPECT_EQ(count, 1u);
    count = 77;
    EXPECT_EQ(callRead(f, buffer, &count), -1);
    EXPECT_EQ(count, 0u) << "a failing read stores count 0";
    EXPECT_EQ(callRead(f, buffer, &count), 0);
    EXPECT_EQ(buffer[0], 2) << "the failed read consumed nothing";
    uint32_t position = 5;
    EXPECT_EQ(f->Tell(f, &position), -1);
    EXPECT_EQ(f->Tell(f, &position), -1);

    auto storage = std::make_unique<MemoryStorage>(MemoryStorage::Streams{{"s", {1}}});
    storage->addFault({FileOp::GetInfo, 0});
    storage->addFault({FileOp::Open, 1});
    HostFile s = registry.adopt(std::move(storage));
    EXPECT_EQ(s->GetInfo(s, SHW3_FILEINFO_COMPOUND, nullptr), -1);
    Shw3RelatedFile request{};
    request.parent = s;
    request.name[0] = 's';
    HostFile opened = nullptr;
    EXPECT_EQ(s->Open(&opened, SHW3_OPEN_SUBSTREAM, &request, 1), -1);
    EXPECT_EQ(s->Open(&opened, SHW3_OPEN_SUBSTREAM, &request, 1), 0);
    EXPECT_EQ(registry.openedByFilter(), 1);
}

TEST(Registry, CountsBytesReadAndFailsReadsPastItsLimit) {
    FileRegistry registry;
    HostFile f = registry.adopt(std::make_unique<MemoryFile>(std::vector<uint8_t>(100, 7)));
    registry.limitReads(60);
    std::vector<uint8_t> buffer(50);
    uint32_t count = 0;
    EXPECT_EQ(callRead(f, buffer, &count), 0);
    EXPECT_EQ(callRead(f, buffer, &count), 0) << "the read that crosses the limit is still whole";
    EXPECT_EQ(registry.bytesRead(), 100u);
    EXPECT_FALSE(registry.readLimitHit());
    f->Seek(f, SHW3_SEEK_SET, 0);
    EXPECT_EQ(callRead(f, buffer, &count), -1);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(registry.readLimitHit());
    EXPECT_EQ(FileObject::from(f)->size(), 100u);
}

class PlainFiles : public testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() / ("shw3-files-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_ / "inner");
        std::ofstream(folder_ / "inner" / "doc.bin", std::ios::binary) << "abcdef";
        std::ofstream(folder_ / "inner" / "beside.bin", std::ios::binary) << "xyz";
        std::ofstream(folder_ / "outside.bin", std::ios::binary) << "secret";
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::filesystem::path folder_;
};

TEST_F(PlainFiles, OpenReadAndReportWhyAnOpenFails) {
    std::string error;
    auto file = PlainFile::open((folder_ / "inner" / "doc.bin").string(), &error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(file->size(), 6u);
    uint8_t buffer[8];
    uint32_t count = 0;
    ASSERT_EQ(file->seek(SHW3_SEEK_SET, 2), 0);
    ASSERT_EQ(file->read(buffer, sizeof buffer, &count), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), count), "cdef");

    EXPECT_FALSE(PlainFile::open((folder_ / "missing").string(), &error));
    EXPECT_EQ(error, "No such file or directory");
    EXPECT_FALSE(PlainFile::open(folder_.string(), &error));
    EXPECT_EQ(error, "is a folder");
}

// Every way a plain file is read (read once, through the block caches, at
// offsets through the large and the small blocks) gives the bytes pread
// would, after any seek: a table of seeks and reads over a small file, one
// past the read-once limit and one past what the caches hold (blocks are
// reused).
TEST_F(PlainFiles, EveryWayOfReadingGivesTheSameBytes) {
    struct Step {
        uint32_t origin;
        int64_t offset;
        uint32_t size;
    };
    const std::vector<Step> steps = {
        {SHW3_SEEK_SET, 0, 8},         {SHW3_SEEK_CUR, 2040, 2048},   {SHW3_SEEK_SET, 70000, 2048},
        {SHW3_SEEK_CUR, -4000, 100},   {SHW3_SEEK_SET, 1000, 70000},  {SHW3_SEEK_END, -5, 2048},
        {SHW3_SEEK_END, 10, 2048},     {SHW3_SEEK_SET, 65530, 20},    {SHW3_SEEK_SET, 0, 1},
        {SHW3_SEEK_SET, 5, 1200000},   {SHW3_SEEK_SET, 3, 70000},     {SHW3_SEEK_END, -50000, 2048},
    };
    for (uint64_t size : {FileBytes::kReadLimit - 3, uint64_t{100000}, uint64_t{PlainFile::kBlockSize} * (PlainFile::kBlocks + 3) + 17}) {
        std::vector<uint8_t> content(static_cast<size_t>(size));
        for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 31 + i / 251);
        const std::string path = (folder_ / "big.bin").string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                                    static_cast<std::streamsize>(content.size()));
        for (PlainFile::Reading reading : {PlainFile::Reading::Whole, PlainFile::Reading::Buffered}) {
            std::string error;
            auto file = PlainFile::open(path, &error, reading);
            ASSERT_TRUE(file) << error;
            EXPECT_EQ(file->wholeBytes() != nullptr, reading == PlainFile::Reading::Whole && size <= FileBytes::kReadLimit);
            int64_t position = 0;
            for (const Step& step : steps) {
                SCOPED_TRACE("size " + std::to_string(size) + ", step at " + std::to_string(position));
                // Compacted half way, as a kept file is: the same bytes after.
                if (&step == &steps[steps.size() / 2]) file->compact();
                ASSERT_EQ(file->seek(step.origin, static_cast<uint32_t>(step.offset)), 0);
                position = step.origin == SHW3_SEEK_SET ? step.offset
                           : step.origin == SHW3_SEEK_CUR ? position + step.offset
                                                          : static_cast<int64_t>(size) + step.offset;
                std::vector<uint8_t> got(step.size);
                uint32_t count = 0;
                ASSERT_EQ(file->read(got.data(), step.size, &count), 0);
                const auto from = static_cast<uint64_t>(position);
                const uint64_t expected = from < size ? std::min<uint64_t>(step.size, size - from) : 0;
                ASSERT_EQ(count, expected);
                EXPECT_TRUE(std::equal(got.begin(), got.begin() + count, content.begin() + static_cast<ptrdiff_t>(from)));
                if (from <= size) {
                    // The same bytes at their offset through either blocks,
                    // the position left where it is.
                    for (PlainFile::Blocks blocks : {PlainFile::Blocks::Large, PlainFile::Blocks::Small}) {
                        std::vector<uint8_t> at(count);
                        ASSERT_TRUE(file->readAt(from, at.data(), count, blocks));
                        EXPECT_TRUE(std::equal(at.begin(), at.end(), got.begin()));
                        EXPECT_FALSE(file->readAt(from, at.data(), static_cast<size_t>(size - from) + 1, blocks))
                            << "past the end";
                    }
                }
                position += count;
            }
        }
    }
}

// A file cut short after it was opened is an error of that file, thrown
// from the read that finds it out (the trampolines keep it for the host),
// never a signal: in the block caches, read at offsets through the large
// and the small blocks (as the compound-file reader reads) and when the
// file is read whole. What was read before it
// shrank still reads.
TEST_F(PlainFiles, AFileThatShrinksWhileItIsReadIsThatFilesError) {
    const std::string path = (folder_ / "shrinks.bin").string();
    const std::vector<char> content(3u << 20, 'x');
    std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    std::string error;
    auto blocks = PlainFile::open(path, &error);
    auto whole = PlainFile::open(path, &error);
    ASSERT_TRUE(blocks && whole) << error;
    uint8_t buffer[16];
    uint32_t count = 0;
    ASSERT_EQ(blocks->read(buffer, sizeof buffer, &count), 0);
    ASSERT_TRUE(blocks->readAt(8, buffer, sizeof buffer, PlainFile::Blocks::Small));
    std::filesystem::resize_file(path, 100000);

    auto expectChanged = [](auto&& body, const char* what) {
        try {
            body();
            ADD_FAILURE() << what << ": no failure";
        } catch (const HostFailure& failure) {
            EXPECT_EQ(failure.error().code, ErrorCode::Changed) << what;
            EXPECT_STREQ(failure.what(), "changed while it was read") << what;
        }
    };
    ASSERT_EQ(blocks->seek(SHW3_SEEK_SET, 2u << 20), 0);
    expectChanged([&] { blocks->read(buffer, sizeof buffer, &count); }, "a block past the new end");
    ASSERT_EQ(blocks->seek(SHW3_SEEK_SET, 70000), 0);
    expectChanged([&] { blocks->read(buffer, sizeof buffer, &count); }, "the block the new end cuts");
    ASSERT_EQ(blocks->seek(SHW3_SEEK_SET, 4), 0);
    ASSERT_EQ(blocks->read(buffer, sizeof buffer, &count), 0);
    EXPECT_EQ(count, sizeof buffer) << "a block read before";
    // At offsets, through either blocks: the first of each was read before
    // the cut.
    for (PlainFile::Blocks grain : {PlainFile::Blocks::Large, PlainFile::Blocks::Small}) {
        SCOPED_TRACE(grain == PlainFile::Blocks::Small ? "small blocks" : "large blocks");
        expectChanged([&] { blocks->readAt(2u << 20, buffer, sizeof buffer, grain); }, "at an offset past the new end");
        expectChanged([&] { blocks->readAt(99990, buffer, sizeof buffer, grain); }, "at an offset across the new end");
        EXPECT_TRUE(blocks->readAt(8, buffer, sizeof buffer, grain)) << "at an offset read before";
    }
    // A small block wholly before the new end still reads; the large block
    // around the same offset reaches past it.
    EXPECT_TRUE(blocks->readAt(90000, buffer, sizeof buffer, PlainFile::Blocks::Small));
    expectChanged([&] { blocks->readAt(90000, buffer, sizeof buffer, PlainFile::Blocks::Large); },
                  "a large block across the new end");
    expectChanged([&] { whole->readWhole(); }, "the whole file");

    // Through the C table the filter calls: the read fails, the registry keeps the failure.
    FileRegistry registry;
    HostFile f = registry.adopt(std::move(whole));
    std::vector<uint8_t> wanted(4096);
    ASSERT_EQ(f->Seek(f, SHW3_SEEK_SET, 1u << 20), 0);
    EXPECT_EQ(callRead(f, wanted, &count), -1);
    EXPECT_EQ(count, 0u);
    expectChanged([&] { registry.rethrowFailure(); }, "the registry");
}

// Files that say they are empty may still have bytes (most of /proc): they
// are read as they come, not taken for empty.
TEST(PlainFile, AFileThatSaysItIsEmptyIsStillRead) {
    std::string error;
    auto file = PlainFile::open("/proc/self/status", &error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(file->wholeBytes(), nullptr);
    char head[5] = {};
    uint32_t count = 0;
    ASSERT_EQ(file->read(head, 4, &count), 0);
    EXPECT_EQ(std::string(head, count), "Name");
}

TEST_F(PlainFiles, BesideOpensOnlyInTheSameFolder) {
    std::string error;
    auto file = PlainFile::open((folder_ / "inner" / "doc.bin").string(), &error);
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->openBeside("beside.bin"));
    for (const char* name : {"../outside.bin", "..", ".", "", "/etc/passwd", "sub/beside.bin"}) {
        EXPECT_FALSE(file->openBeside(name)) << name;
    }
}

TEST(QuoteName, EscapesControlHighQuoteAndBackslash) {
    EXPECT_EQ(quoteName("Slide 1"), "\"Slide 1\"");
    EXPECT_EQ(quoteName("\005SummaryInformation"), "\"\\x05SummaryInformation\"");
    EXPECT_EQ(quoteName("a\"b\\c~\x7f\xe9"), "\"a\\x22b\\x5cc~\\x7f\\xe9\"");
    EXPECT_EQ(quoteName(""), "\"\"");
}

}  // namespace
