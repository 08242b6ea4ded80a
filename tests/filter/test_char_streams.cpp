// test_char_streams.cpp: character streams, block operations and related-file
// opens over the host's file objects: buffering, refills and the host calls
// they make, seeks, positions, end-of-data values and failures.
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "shw3_files.h"
#include "vs_shw3_proc.h"
#include "vs_shw3_stream.h"

namespace {

using shw3host::Fault;
using shw3host::FileObject;
using shw3host::FileOp;
using shw3host::FileRegistry;
using shw3host::MemoryFile;

// Every host call in the trace's words, without the leading "~ ".
class CallLog : public shw3host::FileObserver {
public:
    std::vector<std::string> lines;
    void onGetInfo(int f, uint32_t item, int32_t r) override { add("GetInfo", f, {item}, r); }
    void onOpen(uint32_t type, int parent, const std::string& name, int32_t r, int newFile) override {
        // The new file's number is added only for a result of 0, as in "Open 1 #0 dir/x.bin -> 0
        // #1"; a refused open ends after the result, as in "-> -1".
        lines.push_back("Open " + std::to_string(type) + " #" + std::to_string(parent) + " " + name + " -> " +
                        std::to_string(r) + (r == 0 ? " #" + std::to_string(newFile) : ""));
    }
    void onClose(int f) override { lines.push_back("Close #" + std::to_string(f)); }
    void onRead(int f, uint32_t size, int32_t r, uint32_t count) override { add("Read", f, {size}, r, count); }
    void onSeek(int f, uint32_t origin, uint32_t offset, int32_t r) override { add("Seek", f, {origin, offset}, r); }
    void onTell(int f, int32_t r, uint32_t position) override { add("Tell", f, {}, r, position); }
    // Empties the log as it hands it over, so each check sees only the host calls made since the
    // previous take().
    std::vector<std::string> take() { return std::exchange(lines, {}); }

private:
    // Appended, not "literal" + string: GCC 12 at -O3 warns of an overlap there (-Wrestrict).
    void add(const char* op, int f, std::vector<uint32_t> args, int32_t r, int64_t extra = -1) {
        // Builds operation, file, arguments, result and an optional last number: a seek of file 0
        // to 6 from origin 0 that succeeds gives "Seek #0 0 6 -> 0".
        std::string s = op;
        s.append(" #").append(std::to_string(f));
        for (uint32_t a : args) s.append(" ").append(std::to_string(a));
        s.append(" -> ").append(std::to_string(r));
        // The default of -1 stands for no last number. The parameter is 64 bits wide so that a
        // uint32_t count or position never turns negative, and a count of 0 is still written, as
        // in "Read #0 2048 -> 0 0".
        if (extra >= 0) s.append(" ").append(std::to_string(extra));
        lines.push_back(s);
    }
};

std::vector<uint8_t> countingBytes(size_t n) {
    std::vector<uint8_t> bytes(n);
    // The values start 1, 8, 15 and repeat after 256 bytes, so positions a multiple of 256 apart
    // hold the same byte: 2048 holds 1, as 0 does. Where that matters, the logged positions tell
    // them apart, not the value.
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    return bytes;
}

// A stream over a file registered as #0 (by default a memory file), with
// its calls logged.
struct StreamFixture {
    explicit StreamFixture(std::vector<uint8_t> bytes) : StreamFixture(std::make_unique<MemoryFile>(std::move(bytes))) {}
    explicit StreamFixture(std::unique_ptr<FileObject> host) {
        // Taken before the move, which leaves host empty. The registry owns the object from then
        // on, and this pointer lets a test move the file or add faults behind the stream's back.
        object = host.get();
        file = registry.adopt(std::move(host));
        registry.setObserver(&log);
        stream = VwBlockToChar(file);
    }
    ~StreamFixture() {
        // The destructor's body runs before the members are destroyed, so the stream is given up
        // while the registry and its file still exist.
        if (stream != nullptr) VwCharToBlock(stream);
    }
    FileRegistry registry;
    CallLog log;
    FileObject* object;
    HostFile file;
    VwCharStream* stream;
};

using Lines = std::vector<std::string>;

TEST(CharStream, FirstReadRefillsFromPositionZeroWhereverTheFileStands) {
    StreamFixture f(countingBytes(10));
    // Called on the object itself and not through the registry, so this seek leaves no line in the
    // log checked below.
    f.object->seek(SHW3_SEEK_SET, 6);
    EXPECT_EQ(VwCharGet(f.stream), 1);
    // The refill asks where the file stands, finds 6 where the stream wants 0, and seeks back
    // before it reads. When the two agree, no Seek line appears, as the tests below show.
    EXPECT_EQ(f.log.take(), (Lines{"Tell #0 -> 0 6", "Seek #0 0 0 -> 0", "Read #0 2048 -> 0 10"}));
    EXPECT_EQ(VwCharTell(f.stream), 1u);
}

// The reads past the end count in the position VwCharTell gives, but not in the place a refill
// reads from: the second refill finds the file at 0 and does not seek, though the position told is
// already 1.
TEST(CharStream, EmptyFileGivesEndOfDataAndTellCountsReadsPastTheEnd) {
    StreamFixture f(std::vector<uint8_t>{});
    EXPECT_EQ(VwCharGet(f.stream), -1);
    EXPECT_EQ(VwCharTell(f.stream), 1u);
    EXPECT_EQ(VwCharGet(f.stream), -1);
    EXPECT_EQ(VwCharTell(f.stream), 2u);
    // Every read past the end asks the host again.
    EXPECT_EQ(f.log.take(), (Lines{"Tell #0 -> 0 0", "Read #0 2048 -> 0 0", "Tell #0 -> 0 0", "Read #0 2048 -> 0 0"}));
}

// One byte more than a block makes three refills: 2048 bytes, then 1, then 0 for the read that
// finds the end. That last read also moves the position, from 2049 to 2050.
TEST(CharStream, RefillsInBlocksOf2048) {
    const auto bytes = countingBytes(2049);
    StreamFixture f(bytes);
    for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(VwCharGet(f.stream), bytes[i]) << i;
    EXPECT_EQ(VwCharGet(f.stream), -1);
    EXPECT_EQ(f.log.take(), (Lines{"Tell #0 -> 0 0", "Read #0 2048 -> 0 2048", "Tell #0 -> 0 2048",
                                   "Read #0 2048 -> 0 1", "Tell #0 -> 0 2049", "Read #0 2048 -> 0 0"}));
    EXPECT_EQ(VwCharTell(f.stream), 2050u);
}

TEST(CharStream, SeekInsideTheBufferCallsNoHostRoutine) {
    const auto bytes = countingBytes(100);
    StreamFixture f(bytes);
    VwCharGet(f.stream);
    // Drops the calls of the first refill, so that the log is empty unless a seek below reaches
    // the host.
    f.log.take();
    for (uint32_t target : {0u, 57u, 99u, 3u}) {
        EXPECT_EQ(VwCharSeek(f.stream, target, SHW3_SEEK_SET), 0);
        EXPECT_EQ(VwCharTell(f.stream), target);
        EXPECT_EQ(VwCharGet(f.stream), bytes[target]);
    }
    // Forward from the logical position, still inside the buffer.
    EXPECT_EQ(VwCharSeek(f.stream, 20, SHW3_SEEK_CUR), 0);
    // The loop's last target was 3 and one byte was read there, so the logical position is 4 and
    // 20 further is 24. The host's file stands at 100 by then, so the seek must not count from
    // there.
    EXPECT_EQ(VwCharTell(f.stream), 24u);
    EXPECT_EQ(VwCharGet(f.stream), bytes[24]);
    EXPECT_TRUE(f.log.take().empty());

    // Just after the buffered data is outside the buffer.
    EXPECT_EQ(VwCharSeek(f.stream, 100, SHW3_SEEK_SET), 0);
    // The seek goes to the host at once, but no Read follows it: the buffer is filled only when a
    // byte is asked for.
    EXPECT_EQ(f.log.take(), (Lines{"Seek #0 0 100 -> 0"}));
    EXPECT_EQ(VwCharTell(f.stream), 100u);
}

TEST(CharStream, SeekFromTheEndGivesTheLengthAndRefillsThere) {
    const auto bytes = countingBytes(5000);
    StreamFixture f(bytes);
    EXPECT_EQ(VwCharSeek(f.stream, 0, SHW3_SEEK_END), 0);
    EXPECT_EQ(VwCharTell(f.stream), 5000u);
    // The offset is unsigned, so -10 travels as 4294967286 and shows up so in the log; from the
    // end of 5000 bytes it leads to 4990.
    EXPECT_EQ(VwCharSeek(f.stream, static_cast<uint32_t>(-10), SHW3_SEEK_END), 0);
    EXPECT_EQ(VwCharTell(f.stream), 4990u);
    EXPECT_EQ(VwCharGet(f.stream), bytes[4990]);
    // Each seek from the end takes three host calls: a seek from the end, a tell to learn the
    // absolute position, and a seek to that position. The final read then needs no further seek,
    // since the file already stands at 4990.
    EXPECT_EQ(f.log.take(), (Lines{"Seek #0 2 0 -> 0", "Tell #0 -> 0 5000", "Seek #0 0 5000 -> 0",
                                   "Seek #0 2 4294967286 -> 0", "Tell #0 -> 0 4990", "Seek #0 0 4990 -> 0",
                                   "Tell #0 -> 0 4990", "Read #0 2048 -> 0 10"}));
}

TEST(CharStream, SeekingBackAfterTheEndMakesReadingWorkAgain) {
    StreamFixture f({10, 20, 30});
    for (int i = 0; i < 3; ++i) VwCharGet(f.stream);
    EXPECT_EQ(VwCharGet(f.stream), -1);
    EXPECT_EQ(VwCharGet(f.stream), -1);
    EXPECT_EQ(VwCharTell(f.stream), 5u);
    EXPECT_EQ(VwCharSeek(f.stream, 1, SHW3_SEEK_SET), 0);
    EXPECT_EQ(VwCharGet(f.stream), 20);
    EXPECT_EQ(VwCharTell(f.stream), 2u);
}

TEST(CharStream, RefillSeeksTheFileBackWhenSomethingElseMovedIt) {
    const auto bytes = countingBytes(3000);
    StreamFixture f(bytes);
    // Uses up exactly one block. The refill comes with the next read, so the file can still be
    // moved in between.
    for (int i = 0; i < 2048; ++i) VwCharGet(f.stream);
    f.log.take();
    f.object->seek(SHW3_SEEK_SET, 17);
    EXPECT_EQ(VwCharGet(f.stream), bytes[2048]);
    // The Tell shows 17 instead of 2048, which brings the Seek; the 952 bytes are what is left of
    // 3000 after the first block.
    EXPECT_EQ(f.log.take(), (Lines{"Tell #0 -> 0 17", "Seek #0 0 2048 -> 0", "Read #0 2048 -> 0 952"}));
}

TEST(CharStream, FailedHostReadCountsAsTheEndAndTheNextReadAsksAgain) {
    StreamFixture f({1, 2, 3});
    // This fault hits the first read only. The refill position stays at 0, so the second read gets
    // the file's first byte and not its second.
    f.object->addFault({FileOp::Read, 1});
    EXPECT_EQ(VwCharGet(f.stream), -1);
    EXPECT_EQ(VwCharGet(f.stream), 1) << "the second read asks the host again, from the same place";
    EXPECT_EQ(VwCharTell(f.stream), 1u);
}

// A host that claims to have read twice what it was asked for whenever it
// filled the request; the bytes it gives are the file's own.
class OverclaimingFile : public MemoryFile {
public:
    using MemoryFile::MemoryFile;
    int32_t read(void* buffer, uint32_t size, uint32_t* count) override {
        const int32_t result = MemoryFile::read(buffer, size, count);
        // Only a full read is overstated, so 2048 becomes 4096 while a short last read keeps its
        // true count and the end of the file can still be found.
        if (result == 0 && *count == size) *count = 2 * size;
        return result;
    }
};

TEST(CharStream, HostClaimingMoreThanAskedIsHeldToTheBuffer) {
    const auto bytes = countingBytes(5000);
    StreamFixture f(std::make_unique<OverclaimingFile>(bytes));
    for (size_t i = 0; i < 2048; ++i) ASSERT_EQ(VwCharGet(f.stream), bytes[i]) << i;
    EXPECT_EQ(f.log.take(), (Lines{"Tell #0 -> 0 0", "Read #0 2048 -> 0 4096"}));
    // The buffer is used up after 2048 bytes: the next byte is a refill
    // from position 2048, not a byte from beyond the buffer.
    EXPECT_EQ(VwCharGet(f.stream), bytes[2048]);
    EXPECT_EQ(f.log.take(), (Lines{"Tell #0 -> 0 2048", "Read #0 2048 -> 0 4096"}));
    EXPECT_EQ(VwCharTell(f.stream), 2049u);
    // Crosses one more full block, again claimed as 4096, and then the last 904 bytes, whose count
    // is true.
    for (size_t i = 2049; i < bytes.size(); ++i) ASSERT_EQ(VwCharGet(f.stream), bytes[i]) << i;
    EXPECT_EQ(VwCharGet(f.stream), -1);
}

TEST(CharStream, FailedSeekOutOfTheBufferStillRecordsThePosition) {
    const auto bytes = countingBytes(4000);
    StreamFixture f(bytes);
    VwCharGet(f.stream);
    f.object->addFault({FileOp::Seek, 1});
    // The caller sees -1, yet the stream has dropped its buffer and stands at 3000. Code that
    // carries on after the failure therefore reads from the new place, not the old one.
    EXPECT_EQ(VwCharSeek(f.stream, 3000, SHW3_SEEK_SET), -1);
    EXPECT_EQ(VwCharTell(f.stream), 3000u);
    f.log.take();
    EXPECT_EQ(VwCharGet(f.stream), bytes[3000]) << "the refill seeks there again";
    // The file still stands at 2048, where the first refill left it, because the failed seek did
    // not move it.
    EXPECT_EQ(f.log.take(), (Lines{"Tell #0 -> 0 2048", "Seek #0 0 3000 -> 0", "Read #0 2048 -> 0 1000"}));
}

TEST(CharStream, FailedSeekOrTellFromTheEndLeavesTheStreamAlone) {
    // Either of the first two host calls of a seek from the end may fail. Nothing in the stream
    // may change before both have succeeded, so position 2 and the buffered bytes must survive.
    for (FileOp op : {FileOp::Seek, FileOp::Tell}) {
        const auto bytes = countingBytes(50);
        StreamFixture f(bytes);
        VwCharGet(f.stream);
        VwCharGet(f.stream);
        f.object->addFault({op, 0});
        EXPECT_EQ(VwCharSeek(f.stream, 0, SHW3_SEEK_END), -1);
        EXPECT_EQ(VwCharTell(f.stream), 2u);
        EXPECT_EQ(VwCharGet(f.stream), bytes[2]);
    }
}

TEST(CharStream, ReadsFarPastTheEndNeverWrapBackIntoTheBuffer) {
    StreamFixture f({0x41});
    EXPECT_EQ(VwCharGet(f.stream), 0x41);
    // 70000 reads are more than the 65536 values of a 16-bit counter, so a count that wrapped
    // would turn positive again within the loop and hand out bytes from the buffer.
    for (int i = 0; i < 70000; ++i) ASSERT_EQ(VwCharGet(f.stream), -1) << i;
    // bytesLeft stops at -32768: the position stops moving there.
    EXPECT_EQ(VwCharTell(f.stream), 1u + 32768u);
    // The stopped count is no lasting state: a seek back to the start makes the byte readable
    // again.
    EXPECT_EQ(VwCharSeek(f.stream, 0, SHW3_SEEK_SET), 0);
    EXPECT_EQ(VwCharGet(f.stream), 0x41);
}

struct FieldCase {
    std::vector<uint8_t> bytes;
    uint16_t word;
    uint32_t dword;
};

// GoogleTest finds this function through the type's namespace and uses it to print the parameter,
// so it must stay in the same namespace as FieldCase.
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.bytes.size() << " bytes"; }

class FieldReaders : public testing::TestWithParam<FieldCase> {};

TEST_P(FieldReaders, AssembleLittleEndianWithEndOfDataAsAllBitsSet) {
    const FieldCase& c = GetParam();
    // Each reader gets a stream of its own, so both start at the first byte.
    StreamFixture words(c.bytes);
    EXPECT_EQ(NormGetWord(words.stream), c.word);
    StreamFixture dwords(c.bytes);
    EXPECT_EQ(NormGetLong(dwords.stream), c.dword);
}

// Missing bytes show in the high part: 0x34 alone gives the word 0xFF34. With no bytes at all the
// readers differ: the dword is 0xFFFFFFFF but the word 0xFEFF, which is -1 + -1 * 256 in 16 bits.
// The last case reaches the word 0xFFFF from real bytes, so the value alone does not prove the end
// of data.
INSTANTIATE_TEST_SUITE_P(Cases, FieldReaders,
                         testing::Values(FieldCase{{0x02, 0x01, 0x00, 0x00}, 0x0102, 0x00000102},
                                         FieldCase{{0x04, 0x03, 0x02, 0x01}, 0x0304, 0x01020304},
                                         FieldCase{{}, 0xFEFF, 0xFFFFFFFF},
                                         FieldCase{{0x34}, 0xFF34, 0xFFFFFF34},
                                         FieldCase{{0x04, 0x03, 0x02}, 0x0304, 0xFF020304},
                                         FieldCase{{0xFF, 0xFF, 0xFF, 0x7F}, 0xFFFF, 0x7FFFFFFF}));

// ---- block operations and related-file opens

struct OpenFixture {
    OpenFixture() {
        auto parentFile = std::make_unique<MemoryFile>(std::vector<uint8_t>{1, 2, 3});
        parentObject = parentFile.get();
        parent = registry.adopt(std::move(parentFile));
        registry.setObserver(&log);
        // The opener holds a pointer to this fixture, so the fixture must stay where it was built;
        // copying or moving it would leave the opener with the old address.
        registry.pathOpener = [this](const std::string& path) -> std::unique_ptr<FileObject> {
            asked.push_back("path " + path);
            if (path != acceptPath) return nullptr;
            return std::make_unique<MemoryFile>(std::vector<uint8_t>{9});
        };
    }
    FileRegistry registry;
    CallLog log;
    FileObject* parentObject;
    HostFile parent;
    // The one path the opener accepts. The default matches no name used in these tests, so whole
    // paths are refused until a test sets it.
    std::string acceptPath = "-";
    std::vector<std::string> asked;
};

// A parent whose "beside" files exist by name.
class BesideFile : public MemoryFile {
public:
    BesideFile() : MemoryFile(std::vector<uint8_t>{}) {}
    std::unique_ptr<FileObject> openBeside(const std::string& name) override {
        // Matches the bare name only, so the open beside the parent succeeds only if the directory
        // part was cut off first.
        if (name != "name.ext") return nullptr;
        return std::make_unique<MemoryFile>(std::vector<uint8_t>{5, 6});
    }
};

TEST(BlockOpen, EmptyNameFailsWithoutAskingTheHost) {
    OpenFixture f;
    EXPECT_EQ(VwBlockOpen(f.parent, "", 0), SHW3_BAD_FILE);
    EXPECT_TRUE(f.log.lines.empty());
}

TEST(BlockOpen, TriesTheWholePathThenTheBaseNameBesideTheParent) {
    struct Case {
        const char* name;
        const char* base;
    };
    for (const Case& c : {Case{"dir/sub/name.ext", "name.ext"}, Case{"C:\\dir\\name.ext", "name.ext"},
                          Case{"/name.ext", "name.ext"}, Case{"name.ext", "name.ext"}, Case{"a:b/c", "c"}}) {
        FileRegistry registry;
        CallLog log;
        HostFile parent = registry.adopt(std::make_unique<BesideFile>());
        registry.setObserver(&log);
        // Refuses each whole path, which forces the second attempt.
        registry.pathOpener = [](const std::string&) { return nullptr; };
        HostFile opened = VwBlockOpen(parent, c.name, 0);
        // Type 1 carries the name as given, type 9 only what follows its last separator, be it a
        // slash or a backslash. A name without a directory is asked for twice, unchanged.
        EXPECT_EQ(log.take(), (Lines{std::string("Open 1 #0 ") + c.name + " -> -1",
                                     std::string("Open 9 #0 ") + c.base +
                                         (std::string(c.base) == "name.ext" ? " -> 0 #1" : " -> -1")}))
            << c.name;
        if (std::string(c.base) == "name.ext") {
            ASSERT_NE(opened, SHW3_BAD_FILE);
            EXPECT_EQ(VwBlockClose(opened), 0);
            // The count returns to 0 only if the close reached the registry.
            EXPECT_EQ(registry.openedByFilter(), 0);
        } else {
            EXPECT_EQ(opened, SHW3_BAD_FILE);
        }
    }
}

TEST(BlockOpen, WholePathThatOpensIsUsedAsItIs) {
    OpenFixture f;
    f.acceptPath = "dir/x.bin";
    HostFile opened = VwBlockOpen(f.parent, "dir/x.bin", 0);
    ASSERT_NE(opened, SHW3_BAD_FILE);
    // A single Open line: once the whole path has opened, the base name is not tried.
    EXPECT_EQ(f.log.take(), (Lines{"Open 1 #0 dir/x.bin -> 0 #1"}));
    VwBlockClose(opened);
}

TEST(BlockOpen, BaseNameLongerThanTheRequestFailsWithoutTheSecondCall) {
    OpenFixture f;
    // 255 characters is the longest base name that gets its second call. The limit is not on the
    // whole path, which has 259 characters here and is still passed on.
    const std::string fits(255, 'n');
    const std::string tooLong(256, 'n');
    VwBlockOpen(f.parent, ("dir/" + fits).c_str(), 0);
    EXPECT_EQ(f.log.take().size(), 2u);
    EXPECT_EQ(VwBlockOpen(f.parent, ("dir/" + tooLong).c_str(), 0), SHW3_BAD_FILE);
    EXPECT_EQ(f.log.take(), (Lines{"Open 1 #0 dir/" + tooLong + " -> -1"}));
}

TEST(CharBlockOpen, LaysAStreamOverTheNewFileAndCloseReleasesBoth) {
    OpenFixture f;
    f.acceptPath = "other";
    VwCharStream* parentStream = VwBlockToChar(f.parent);
    VwCharStream* opened = VwCharBlockOpen(parentStream, "other", 0);
    ASSERT_NE(opened, SHW3_BAD_STREAM);
    EXPECT_EQ(VwCharGet(opened), 9);
    EXPECT_EQ(VwCharBlockClose(opened), 0);
    EXPECT_EQ(f.registry.openedByFilter(), 0);
    // Both attempts to open the file fail here, and the result is SHW3_BAD_STREAM rather than a
    // stream over no file.
    EXPECT_EQ(VwCharBlockOpen(parentStream, "missing", 0), SHW3_BAD_STREAM);
    EXPECT_EQ(VwCharToBlock(parentStream), f.parent) << "the stream gives its file back";
}

TEST(BlockOps, PassTheFileAndReportFailuresAsMinusOne) {
    OpenFixture f;
    uint8_t buffer[8];
    // Preset to a value the read cannot give for 8 bytes, so that the check shows the count was
    // really stored. Reading 3 bytes of the 8 asked for is a success.
    uint16_t count = 0xFFFF;
    EXPECT_EQ(VwBlockRead(f.parent, buffer, 8, &count), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(VwBlockSeek(f.parent, 1, SHW3_SEEK_SET), 0);
    EXPECT_EQ(VwBlockTell(f.parent), 1u);

    f.parentObject->addFault({FileOp::Read, 0});
    f.parentObject->addFault({FileOp::Seek, 0});
    f.parentObject->addFault({FileOp::Tell, 0});
    count = 0xFFFF;
    EXPECT_EQ(VwBlockRead(f.parent, buffer, 8, &count), -1);
    EXPECT_EQ(count, 0) << "the count is stored also when the read fails";
    EXPECT_EQ(VwBlockSeek(f.parent, 0, SHW3_SEEK_SET), -1);
    // The tell has no separate result: failure comes back as -1 in the unsigned position itself.
    EXPECT_EQ(VwBlockTell(f.parent), 0xFFFFFFFFu);
}

}  // namespace
