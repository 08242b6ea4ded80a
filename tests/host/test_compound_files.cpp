// test_compound_files.cpp: compound files on disk through the host's own
// reader, as the filter reaches them: GetInfo item 4, type-11 opens of root
// streams (present, missing, a storage), reading, seeking past the end, the
// same streams from a file read whole and one read at offsets (in large and
// small blocks), a file cut short under the reader, and what happens to
// files that are not compound files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "shw3_cfb_reader.h"
#include "shw3_cfb_writer.h"
#include "shw3_compound.h"
#include "shw3_detect.h"

namespace {

using namespace shw3host;

int32_t fileTypeAt(const std::string& path) {
    std::string error;
    auto file = PlainFile::open(path, &error);
    return file ? detectFileType(*file) : 0;
}

class CompoundFiles : public testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("shw3-compound-" + std::to_string(getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string path(const char* name) const { return (dir_ / name).string(); }

    std::filesystem::path dir_;
};

std::vector<uint8_t> bytes(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 1);
    return v;
}

int32_t openStream(HostFile parent, const char* name, HostFile* child) {
    Shw3RelatedFile request{};
    request.parent = parent;
    std::strcpy(request.name, name);
    return parent->Open(child, SHW3_OPEN_SUBSTREAM, &request, 1);
}

TEST_F(CompoundFiles, OpenRootStreamsForTheFilter) {
    // Larger than the mini-stream cutoff and smaller, so both storage paths
    // of the format are read.
    const auto big = bytes(10000);
    const auto small = bytes(300);
    std::string error;
    ASSERT_TRUE(writeCompoundFile(path("doc"), {{"VirozarOzediz_MAIN", big}, {"\005SummaryInformation", small}}, &error))
        << error;
    EXPECT_FALSE(std::filesystem::exists(path("doc.part")));
    EXPECT_EQ(fileTypeAt(path("doc")), SHW3_FILETYPE_COMPOUND);

    auto compound = CompoundFile::open(path("doc"), &error);
    ASSERT_TRUE(compound) << error;
    EXPECT_TRUE(compound->hasStream("VirozarOzediz_MAIN"));
    EXPECT_FALSE(compound->hasStream("Other"));

    FileRegistry registry;
    HostFile file = registry.adopt(std::move(compound));
    EXPECT_EQ(file->GetInfo(file, SHW3_FILEINFO_COMPOUND, nullptr), 0);

    HostFile main = nullptr;
    ASSERT_EQ(openStream(file, "VirozarOzediz_MAIN", &main), 0);
    std::vector<uint8_t> read(big.size() + 100);
    uint32_t count = 0;
    ASSERT_EQ(main->Read(main, read.data(), static_cast<uint32_t>(read.size()), &count), 0);
    ASSERT_EQ(count, big.size());
    read.resize(count);
    EXPECT_EQ(read, big);

    // Positions past the end are allowed; reads there give nothing.
    EXPECT_EQ(main->Seek(main, SHW3_SEEK_SET, 20000), 0);
    uint32_t position = 0;
    EXPECT_EQ(main->Tell(main, &position), 0);
    EXPECT_EQ(position, 20000u);
    uint8_t one = 0;
    EXPECT_EQ(main->Read(main, &one, 1, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(main->Seek(main, SHW3_SEEK_END, static_cast<uint32_t>(-2)), 0);
    EXPECT_EQ(main->Read(main, &one, 1, &count), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(one, big[big.size() - 2]);
    EXPECT_EQ(main->Seek(main, SHW3_SEEK_END, static_cast<uint32_t>(-20000)), -1);

    HostFile summary = nullptr;
    ASSERT_EQ(openStream(file, "\005SummaryInformation", &summary), 0);
    std::vector<uint8_t> head(4);
    ASSERT_EQ(summary->Read(summary, head.data(), 4, &count), 0);
    EXPECT_EQ(head, std::vector<uint8_t>(small.begin(), small.begin() + 4));
    EXPECT_EQ(registry.openedByFilter(), 2);
    main->Close(main);
    summary->Close(summary);
    EXPECT_EQ(registry.openedByFilter(), 0);

    HostFile missing = nullptr;
    EXPECT_EQ(openStream(file, "\005DocumentSummaryInformation", &missing), -1);
    EXPECT_EQ(missing, nullptr) << "nothing stored on failure";
    EXPECT_EQ(registry.openedByFilter(), 0);

    // The document file itself reads as its own bytes.
    uint8_t signature[8] = {};
    file->Seek(file, SHW3_SEEK_SET, 0);
    ASSERT_EQ(file->Read(file, signature, 8, &count), 0);
    EXPECT_EQ(signature[0], 0xD0);
}

TEST_F(CompoundFiles, RefuseWhatIsNoCompoundFile) {
    std::string error;
    EXPECT_FALSE(CompoundFile::open(path("absent"), &error));
    EXPECT_FALSE(error.empty());

    {
        std::ofstream out(path("plain"), std::ios::binary);
        out << std::string(600, 'x');
    }
    error.clear();
    EXPECT_FALSE(CompoundFile::open(path("plain"), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(fileTypeAt(path("plain")), SHW3_FILETYPE_SHOW);

    // The signature followed by garbage.
    {
        std::ofstream out(path("damaged"), std::ios::binary);
        out << std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) << std::string(1000, '\x5a');
    }
    EXPECT_EQ(fileTypeAt(path("damaged")), SHW3_FILETYPE_COMPOUND);
    EXPECT_FALSE(CompoundFile::open(path("damaged"), &error));

    auto plain = PlainFile::open(path("plain"), &error);
    ASSERT_TRUE(plain);
    FileRegistry registry;
    HostFile file = registry.adopt(std::move(plain));
    EXPECT_EQ(file->GetInfo(file, SHW3_FILEINFO_COMPOUND, nullptr), -1);
    HostFile child = nullptr;
    EXPECT_EQ(openStream(file, "VirozarOzediz_MAIN", &child), -1);
}

TEST_F(CompoundFiles, KeepEmptyStreamsAndTheirOrder) {
    std::string error;
    ASSERT_TRUE(writeCompoundFile(path("doc"), {{"b", {}}, {"a", bytes(5)}}, &error));
    auto compound = CompoundFile::open(path("doc"), &error);
    ASSERT_TRUE(compound);
    EXPECT_TRUE(compound->hasStream("b"));
    auto empty = compound->openStream("b");
    ASSERT_TRUE(empty);
    uint8_t byte = 0;
    uint32_t count = 9;
    EXPECT_EQ(empty->read(&byte, 1, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(compound->rootNames().size(), 2u);
}

// A file past the size read whole is read at offsets, through the plain
// file's blocks: its tables and small streams through the small blocks, a
// large stream through the large ones. Each stream, on either side of the
// size where the grain changes, in the mini stream and in sectors, gives the
// same bytes as from the file held whole, read in pieces that cross blocks
// and sectors, for both sector sizes; the file's own bytes at offsets
// through the small blocks are its bytes.
TEST_F(CompoundFiles, FilesReadAtOffsetsGiveTheSameStreams) {
    const uint32_t edge = static_cast<uint32_t>(CfbReader::kSmallStream);
    const std::vector<CompoundStreamData> streams = {
        {"big", bytes(200000)},   {"edge", bytes(edge)},  {"under", bytes(edge - 1)}, {"middle", bytes(10000)},
        {"small", bytes(700)},    {"empty", {}},
    };
    for (uint16_t shift : {uint16_t{9}, uint16_t{12}}) {
        SCOPED_TRACE("sectors of " + std::to_string(1u << shift));
        std::string error;
        auto written = compoundFileBytes(streams, &error, {.sectorShift = shift});
        ASSERT_TRUE(written) << error;
        ASSERT_GT(written->size(), FileBytes::kReadLimit);
        std::ofstream(path("doc"), std::ios::binary)
            .write(reinterpret_cast<const char*>(written->data()), static_cast<std::streamsize>(written->size()));

        auto plain = PlainFile::open(path("doc"), &error);
        ASSERT_TRUE(plain) << error;
        ASSERT_FALSE(plain->wholeBytes());
        for (size_t at = 0; at < written->size(); at += 4000) {
            const size_t n = std::min<size_t>(5000, written->size() - at);
            std::vector<uint8_t> piece(n);
            ASSERT_TRUE(plain->readAt(at, piece.data(), n, PlainFile::Blocks::Small)) << "at " << at;
            ASSERT_TRUE(std::equal(piece.begin(), piece.end(), written->begin() + static_cast<ptrdiff_t>(at)))
                << "the file's bytes at " << at;
        }
        auto atOffsets = CompoundFile::open(std::move(plain), &error);
        ASSERT_TRUE(atOffsets) << error;
        auto whole = CompoundFile::open(std::make_shared<const std::vector<uint8_t>>(*written), &error);
        ASSERT_TRUE(whole) << error;
        EXPECT_TRUE(atOffsets->warnings().empty());
        for (const CompoundStreamData& s : streams) {
            auto fromFile = atOffsets->openStream(s.name);
            auto fromWhole = whole->openStream(s.name);
            ASSERT_TRUE(fromFile && fromWhole) << s.name;
            for (FileObject* stream : {fromFile.get(), fromWhole.get()}) {
                std::vector<uint8_t> read(s.bytes.size() + 10);
                uint32_t count = 0;
                size_t done = 0;
                while (stream->read(read.data() + done, 999, &count) == 0 && count > 0) done += count;
                read.resize(done);
                EXPECT_EQ(read, s.bytes) << s.name << (stream == fromFile.get() ? " at offsets" : " held whole");
            }
        }
        // The file itself still reads as its own bytes.
        uint8_t head[8] = {};
        uint32_t count = 0;
        ASSERT_EQ(atOffsets->read(head, 8, &count), 0);
        EXPECT_EQ(std::memcmp(head, kCompoundSignature, 8), 0);
    }
}

// A compound file cut short after it was opened (never mapped): a read of
// a stream past the new end is the file's error 'changed', thrown to the
// host directly or kept by the registry when the filter made the read,
// whether the stream is read through the large blocks or the small ones;
// what lies before the cut still reads.
TEST_F(CompoundFiles, AFileThatShrinksUnderTheReaderIsChanged) {
    std::string error;
    // The writer puts "middle" (read in small blocks) after "big" (in large
    // ones), both past the cut; "small" lies in the mini stream before it.
    ASSERT_TRUE(writeCompoundFile(path("doc"), {{"big", bytes(600000)}, {"middle", bytes(20000)}, {"small", bytes(700)}},
                                  &error))
        << error;
    auto compound = CompoundFile::open(path("doc"), &error);
    ASSERT_TRUE(compound) << error;
    auto direct = compound->openStream("big");
    auto forFilter = compound->openStream("big");
    auto middle = compound->openStream("middle");
    auto small = compound->openStream("small");
    ASSERT_TRUE(direct && forFilter && middle && small);
    std::filesystem::resize_file(path("doc"), 200000);

    std::vector<uint8_t> buffer(4096);
    uint32_t count = 0;
    ASSERT_EQ(direct->read(buffer.data(), 512, &count), 0) << "a block read before the cut";
    EXPECT_EQ(count, 512u);
    ASSERT_EQ(small->read(buffer.data(), 700, &count), 0) << "a small stream before the cut";
    EXPECT_EQ(count, 700u);
    ASSERT_EQ(direct->seek(SHW3_SEEK_SET, 500000), 0);
    for (FileObject* stream : {direct.get(), middle.get()}) {
        try {
            stream->read(buffer.data(), 4096, &count);
            ADD_FAILURE() << "no failure past the new end";
        } catch (const HostFailure& failure) {
            EXPECT_EQ(failure.error().code, ErrorCode::Changed);
        }
    }

    FileRegistry registry;
    HostFile f = registry.adopt(*forFilter);
    ASSERT_EQ(f->Seek(f, SHW3_SEEK_SET, 500000), 0);
    EXPECT_EQ(f->Read(f, buffer.data(), 4096, &count), -1);
    try {
        registry.rethrowFailure();
        ADD_FAILURE() << "the registry kept no failure";
    } catch (const HostFailure& failure) {
        EXPECT_EQ(failure.error().code, ErrorCode::Changed);
    }
}

// A file kept once its document is read gives back the buffer it was read
// into (sized for any small file) for one of its own size: its streams,
// opened before or after, and the file itself still read as before, and
// the next file read takes the buffer given back.
TEST_F(CompoundFiles, AKeptFileReadsTheSameOnceCompacted) {
    std::string error;
    const std::vector<CompoundStreamData> streams = {{"one", bytes(3000)}, {"two", bytes(700)}};
    ASSERT_TRUE(writeCompoundFile(path("doc"), streams, &error)) << error;
    auto plain = PlainFile::open(path("doc"), &error);
    ASSERT_TRUE(plain && plain->wholeBytes()) << error;
    const uint8_t* readInto = plain->wholeBytes()->data();
    auto compound = CompoundFile::open(std::move(plain), &error);
    ASSERT_TRUE(compound) << error;
    auto before = compound->openStream("one");
    ASSERT_TRUE(before);
    compound->compact();
    auto after = compound->openStream("two");
    ASSERT_TRUE(after);
    for (auto [stream, data] : {std::pair{before.get(), &streams[0].bytes}, std::pair{after.get(), &streams[1].bytes}}) {
        std::vector<uint8_t> read(data->size() + 10);
        uint32_t count = 0;
        ASSERT_EQ(stream->read(read.data(), static_cast<uint32_t>(read.size()), &count), 0);
        read.resize(count);
        EXPECT_EQ(read, *data);
    }
    uint8_t head[8] = {};
    uint32_t count = 0;
    ASSERT_EQ(compound->read(head, 8, &count), 0);
    EXPECT_EQ(std::memcmp(head, kCompoundSignature, 8), 0);

    auto next = PlainFile::open(path("doc"), &error);
    ASSERT_TRUE(next && next->wholeBytes()) << error;
    EXPECT_EQ(next->wholeBytes()->data(), readInto) << "the buffer given back serves the next file";
}

TEST_F(CompoundFiles, WritingToAMissingFolderFailsCleanly) {
    std::string error;
    EXPECT_FALSE(writeCompoundFile(path("no/such/folder/doc"), {{"a", bytes(5)}}, &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
