// test_cfb_reader.cpp: the host's compound-file reader on damaged files made
// from the writer's: chains that loop, leave the FAT, end early, share a
// sector with a table or lie past the end of the file; a stream larger than
// its chain; a damaged DIFAT, directory tree and header; counts that claim
// far more than the file holds; and every cut of a file, at each sector
// boundary and inside sectors, of the writer's files and of real ones
// (tests/fixtures/compound). Each damage is one coded report naming what
// and where, and a stream gives exactly the bytes that are there. Its
// tables and small streams are read from the file in the small grain. A
// compacted file, whose reader is made again when needed, answers as one
// never compacted, damage found on later opens and its order included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numeric>

#include <unistd.h>

#include "shw3_cfb_layout.h"
#include "shw3_cfb_reader.h"
#include "shw3_cfb_writer.h"
#include "shw3_compound.h"

namespace {

using namespace shw3host;
using Bytes = std::vector<uint8_t>;

Bytes pattern(size_t n, uint8_t seed) {
    Bytes v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 13 + seed + (i >> 8));
    return v;
}

const std::vector<CompoundStreamData>& streams() {
    // "big" in sectors of its own, "small" in the mini stream.
    static const std::vector<CompoundStreamData> s = {{"big", pattern(5000, 1)}, {"small", pattern(100, 2)}};
    return s;
}

Bytes written(uint16_t shift = 9) {
    std::string error;
    auto bytes = compoundFileBytes(streams(), &error, {.sectorShift = shift});
    EXPECT_TRUE(bytes) << error;
    return *bytes;
}

// Places in a written file with 512-byte sectors.
struct Places {
    explicit Places(const Bytes& b) : bytes(b) {}
    const Bytes& bytes;
    uint32_t sector(uint32_t s) const { return (s + 1) * 512; }
    uint32_t fat(uint32_t s) const { return sector(cfb::u32(&bytes[cfb::kHeaderDifatAt])) + 4 * s; }
    uint32_t entry(uint32_t k) const { return sector(cfb::u32(&bytes[cfb::kFirstDirectoryAt])) + cfb::kEntrySize * k; }
    // Entries 1 and 2 are the streams in the order written.
    uint32_t start(uint32_t k) const { return cfb::u32(&bytes[entry(k) + cfb::kStartSectorAt]); }
    uint32_t miniFat(uint32_t m) const { return sector(cfb::u32(&bytes[cfb::kFirstMiniFatAt])) + 4 * m; }
};

struct Opened {
    std::unique_ptr<CompoundFile> file;
    std::string error;
};

Opened openBytes(const Bytes& bytes) {
    Opened o;
    o.file = CompoundFile::open(std::make_shared<const Bytes>(bytes), &o.error);
    return o;
}

Bytes readAll(FileObject& stream) {
    Bytes out(static_cast<size_t>(stream.size()) + 100);
    uint32_t count = 0;
    size_t done = 0;
    while (stream.read(out.data() + done, static_cast<uint32_t>(std::min<size_t>(out.size() - done, 700)), &count) == 0 &&
           count > 0) {
        done += count;
    }
    out.resize(done);
    return out;
}

TEST(CfbReader, EachDamageIsOneCodedReportAndTheStreamEndsWhereItsBytesEnd) {
    using Patch = std::function<void(Bytes&, const Places&)>;
    struct Case {
        const char* what;
        Patch patch;
        const char* stream;      // the stream read
        uint64_t available;      // the bytes it gives
        CfbDamageKind kind;
        std::string message;     // the report, whole
    };
    auto put = [](Bytes& b, uint32_t at, uint32_t v) { cfb::put32(&b[at], v); };
    const std::vector<Case> cases = {
        {"a chain that comes back on itself",
         [&](Bytes& b, const Places& p) { put(b, p.fat(p.start(1) + 4), p.start(1) + 1); }, "big", 2560,
         CfbDamageKind::ChainLoop,
         "stream big: 2,440 of 5,000 bytes lost: its chain of sectors comes back on itself at sector 5"},
        {"a chain that names a sector beyond any FAT",
         [&](Bytes& b, const Places& p) { put(b, p.fat(p.start(1) + 2), 5000); }, "big", 1536,
         CfbDamageKind::BadSector,
         "stream big: 3,464 of 5,000 bytes lost: its chain of sectors names sector 5,000, which holds no data"},
        {"a chain that names a free sector",
         [&](Bytes& b, const Places& p) { put(b, p.fat(p.start(1)), cfb::kFreeSector); }, "big", 512,
         CfbDamageKind::BadSector,
         "stream big: 4,488 of 5,000 bytes lost: its chain of sectors names sector 0xFFFFFFFF, which holds no data"},
        {"a chain that runs past the end of the file",
         [&](Bytes& b, const Places& p) { put(b, p.fat(p.start(1) + 1), 100); }, "big", 1024,
         CfbDamageKind::PastEnd, "stream big: 3,976 of 5,000 bytes past the end of the file"},
        {"a stream larger than its chain",
         [&](Bytes& b, const Places& p) { put(b, p.entry(1) + cfb::kStreamSizeAt, 9000); }, "big", 5120,
         CfbDamageKind::ChainShort, "stream big: 3,880 of 9,000 bytes missing: its chain of sectors ends early"},
        {"a chain that runs into the mini stream's sector",
         [&](Bytes& b, const Places& p) {
             put(b, p.fat(p.start(1) + 3), p.start(0));  // the root's: the mini stream
         },
         "big", 2048, CfbDamageKind::SharedSector,
         "stream big: 2,952 of 5,000 bytes lost: sector 3 of its chain belongs to the mini stream"},
        {"a mini chain that comes back on itself",
         [&](Bytes& b, const Places& p) { put(b, p.miniFat(p.start(2)), p.start(2)); }, "small", 64,
         CfbDamageKind::ChainLoop,
         "stream small: 36 of 100 bytes lost: its chain of sectors comes back on itself at mini sector 0"},
        {"a mini stream larger than the mini stream holds",
         [&](Bytes& b, const Places& p) { put(b, p.entry(2) + cfb::kStreamSizeAt, 900); }, "small", 128,
         CfbDamageKind::ChainShort, "stream small: 772 of 900 bytes missing: its chain of sectors ends early"},
    };
    for (const Case& c : cases) {
        Bytes bytes = written();
        c.patch(bytes, Places(bytes));
        Opened o = openBytes(bytes);
        ASSERT_TRUE(o.file) << c.what << ": " << o.error;
        EXPECT_TRUE(o.file->damage().empty()) << c.what << ": tables whole, " << o.file->damage().front().message;
        auto stream = o.file->openStream(c.stream);
        ASSERT_TRUE(stream) << c.what;
        EXPECT_EQ(stream->size(), c.available) << c.what;
        const Bytes got = readAll(*stream);
        const Bytes& whole = streams()[std::string(c.stream) == "big" ? 0 : 1].bytes;
        ASSERT_EQ(got.size(), c.available) << c.what;
        const size_t common = std::min(got.size(), whole.size());
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(common), whole.begin()))
            << c.what << ": the bytes before the damage";
        ASSERT_EQ(o.file->damage().size(), 1u) << c.what;
        EXPECT_EQ(o.file->damage()[0].kind, c.kind) << c.what;
        EXPECT_EQ(o.file->damage()[0].message, c.message) << c.what;
        EXPECT_EQ(o.file->warnings()[0], "compound file: " + c.message) << c.what;
        // The other stream is whole.
        auto other = o.file->openStream(std::string(c.stream) == "big" ? "small" : "big");
        ASSERT_TRUE(other);
        EXPECT_EQ(readAll(*other), streams()[std::string(c.stream) == "big" ? 1 : 0].bytes) << c.what;
        EXPECT_EQ(o.file->damage().size(), 1u) << c.what;
    }
}

TEST(CfbReader, DamagedTablesAreReportedAtOpen) {
    using Patch = std::function<void(Bytes&, const Places&)>;
    struct Case {
        const char* what;
        Patch patch;
        CfbDamageKind kind;
        std::string message;
        std::vector<std::string> names;  // the root as it is read
    };
    auto put = [](Bytes& b, uint32_t at, uint32_t v) { cfb::put32(&b[at], v); };
    const std::vector<Case> cases = {
        {"a DIFAT past the end of the file",
         [&](Bytes& b, const Places&) {
             put(b, cfb::kFatSectorsAt, 110);
             put(b, cfb::kFirstDifatAt, 70);
             put(b, cfb::kDifatSectorsAt, 1);
         },
         CfbDamageKind::PastEnd, "DIFAT: 1 of 110 FAT sectors unlisted: its chain reaches past the end of the file",
         {"big", "small"}},
        {"a tree that links an entry twice",
         [&](Bytes& b, const Places& p) {
             put(b, p.entry(2) + cfb::kLeftAt, 2);
             put(b, p.entry(2) + cfb::kRightAt, 1);
         },
         CfbDamageKind::BadEntry, "directory: entry 2 links to entry 2, which the tree has reached already",
         {"big", "small"}},
        {"a link past the end of the directory",
         [&](Bytes& b, const Places& p) { put(b, p.entry(2) + cfb::kRightAt, 99); }, CfbDamageKind::BadEntry,
         "directory: entry 2 links to entry 99, which lies past the end of the directory", {"big", "small"}},
        {"a link to an unused entry",
         [&](Bytes& b, const Places& p) { put(b, p.entry(2) + cfb::kRightAt, 3); }, CfbDamageKind::BadEntry,
         "directory: entry 2 links to entry 3, which is no stream or storage", {"big", "small"}},
        {"a directory chain that comes back on itself",
         [&](Bytes& b, const Places& p) {
             const uint32_t directory = cfb::u32(&b[cfb::kFirstDirectoryAt]);
             put(b, p.fat(directory), directory);
         },
         CfbDamageKind::ChainLoop,
         "directory: its chain of sectors comes back on itself at sector 2; entries from 4 on are lost",
         {"big", "small"}},
        {"a sector size the version contradicts",
         [&](Bytes& b, const Places&) { cfb::put16(&b[cfb::kSectorShiftAt], 7); }, CfbDamageKind::Header,
         "header: sectors of 2^7 bytes cannot be; taken as version 3 says", {"big", "small"}},
    };
    for (const Case& c : cases) {
        Bytes bytes = written();
        c.patch(bytes, Places(bytes));
        Opened o = openBytes(bytes);
        ASSERT_TRUE(o.file) << c.what << ": " << o.error;
        ASSERT_FALSE(o.file->damage().empty()) << c.what;
        EXPECT_EQ(o.file->directoryDamaged(), c.message.rfind("directory: ", 0) == 0) << c.what;
        EXPECT_EQ(o.file->damage()[0].kind, c.kind) << c.what;
        EXPECT_EQ(o.file->damage()[0].message, c.message) << c.what;
        std::vector<std::string> names = o.file->rootNames();
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names) << c.what;
        EXPECT_EQ(readAll(*o.file->openStream("small")), streams()[1].bytes) << c.what;
    }
}

// A file cut short: the FAT says how many sectors past the cut link on to
// another, as many as there are. "big" fills sectors 4 to 13, the last of
// the file; the last one's entry ends the chain and links nowhere.
TEST(CfbReader, LinksPastTheEndOfACutFileAreCounted) {
    const struct {
        size_t cut;  // sectors cut off the end
        const char* message;
    } cases[] = {
        {2, "FAT: 1 sector past the end of the file links on in a chain (from sector 12 on)"},
        {3, "FAT: 2 sectors past the end of the file link on in a chain (from sector 11 on)"},
    };
    for (const auto& c : cases) {
        Bytes bytes = written();
        ASSERT_EQ(bytes.size(), 15u * 512) << "the layout this case counts on";
        bytes.resize(bytes.size() - c.cut * 512);
        Opened o = openBytes(bytes);
        ASSERT_TRUE(o.file) << o.error;
        std::vector<std::string> messages;
        for (const CfbDamage& d : o.file->damage()) messages.push_back(d.message);
        EXPECT_NE(std::find(messages.begin(), messages.end(), c.message), messages.end())
            << ::testing::PrintToString(messages);
    }
}

TEST(CfbReader, ADifatThatComesBackOnItselfLosesOnlyTheFatSectorsItWouldList) {
    // 109 FAT sectors describe 13,952 sectors: a stream of 14,000 needs a
    // DIFAT sector. The header then claims 300 FAT sectors and the DIFAT
    // sector names itself as the next.
    std::string error;
    auto written = compoundFileBytes({{"huge", pattern(14000 * 512, 3)}, {"small", pattern(100, 4)}}, &error);
    ASSERT_TRUE(written) << error;
    Bytes& bytes = *written;
    const uint32_t difat = cfb::u32(&bytes[cfb::kFirstDifatAt]);
    ASSERT_EQ(cfb::u32(&bytes[cfb::kDifatSectorsAt]), 1u);
    const uint32_t fatSectors = cfb::u32(&bytes[cfb::kFatSectorsAt]);
    cfb::put32(&bytes[cfb::kFatSectorsAt], 300);
    cfb::put32(&bytes[cfb::kDifatSectorsAt], 3);
    cfb::put32(&bytes[(difat + 1) * 512 + 508], difat);
    Opened o = openBytes(bytes);
    ASSERT_TRUE(o.file) << o.error;
    ASSERT_EQ(o.file->damage().size(), 2u);
    EXPECT_EQ(o.file->damage()[0].kind, CfbDamageKind::ChainLoop);
    EXPECT_EQ(o.file->damage()[0].message, "DIFAT: " + std::to_string(300 - 109 - 127) +
                                               " of 300 FAT sectors unlisted: its chain comes back on itself at sector " +
                                               std::to_string(difat));
    // The DIFAT sector's unused places are free: they name no FAT sector.
    EXPECT_EQ(o.file->damage()[1].message, "FAT: " + std::to_string(109 + 127 - fatSectors) + " of its 236 sectors are not in the file (from its sector " + std::to_string(fatSectors) + " on)");
    EXPECT_EQ(readAll(*o.file->openStream("huge")).size(), 14000u * 512);
    EXPECT_EQ(readAll(*o.file->openStream("small")), pattern(100, 4));
}

TEST(CfbReader, TheRootGivesItsClassIdAndTimes) {
    Bytes bytes = written();
    const Places p(bytes);
    const uint32_t root = p.entry(0);
    for (uint8_t i = 0; i < 16; ++i) bytes[root + cfb::kEntryClassIdAt + i] = static_cast<uint8_t>(0xA0 + i);
    cfb::put64(&bytes[root + cfb::kCreatedAt], 0x01D0'0000'1234'5678);
    cfb::put64(&bytes[root + cfb::kModifiedAt], 0x01DA'BCDE'F012'3456);
    Opened o = openBytes(bytes);
    ASSERT_TRUE(o.file) << o.error;
    std::array<uint8_t, 16> expected{};
    for (uint8_t i = 0; i < 16; ++i) expected[i] = static_cast<uint8_t>(0xA0 + i);
    EXPECT_EQ(o.file->rootClassId(), expected);
    EXPECT_EQ(o.file->rootCreated(), 0x01D0'0000'1234'5678u);
    EXPECT_EQ(o.file->rootModified(), 0x01DA'BCDE'F012'3456u);
    // The writer leaves them unset.
    Opened plain = openBytes(written());
    EXPECT_EQ(plain.file->rootClassId(), (std::array<uint8_t, 16>{}));
    EXPECT_EQ(plain.file->rootCreated(), 0u);
}

TEST(CfbReader, FilesNothingCanBeReadOfAreRefusedWithTheReason) {
    using Patch = std::function<void(Bytes&)>;
    const std::vector<std::pair<Patch, std::string>> cases = {
        {[](Bytes& b) { b.resize(300); }, "a damaged compound file (300 bytes, shorter than its 512-byte header)"},
        {[](Bytes& b) {
             cfb::put16(&b[cfb::kSectorShiftAt], 30);
             cfb::put16(&b[cfb::kMajorVersionAt], 9);
         },
         "a damaged compound file (its header gives sectors of 2^30 bytes)"},
        {[](Bytes& b) { cfb::put32(&b[cfb::kFirstDirectoryAt], 100); },
         "a damaged compound file (its directory lies past the end of the file)"},
        {[](Bytes& b) { cfb::put32(&b[cfb::kFirstDirectoryAt], cfb::kEndOfChain); },
         "a damaged compound file (its directory names sector 0xFFFFFFFE, which holds no directory)"},
        {[](Bytes& b) { b[Places(b).entry(0) + cfb::kTypeAt] = cfb::kStream; },
         "a damaged compound file (its first directory entry is no root)"},
    };
    for (const auto& [patch, message] : cases) {
        Bytes bytes = written();
        patch(bytes);
        Opened o = openBytes(bytes);
        EXPECT_FALSE(o.file) << message;
        EXPECT_EQ(o.error, message);
    }
}

TEST(CfbReader, CountsThatClaimFarMoreThanTheFileHoldsCostNothing) {
    // Every count of the header at its largest, on a file of a few sectors:
    // the tables stay the size of the file.
    Bytes bytes = written();
    for (size_t at : {cfb::kFatSectorsAt, cfb::kMiniFatSectorsAt, cfb::kDifatSectorsAt, cfb::kDirectorySectorsAt}) {
        cfb::put32(&bytes[at], 0xFFFFFFFF);
    }
    for (uint32_t i = 0; i < cfb::kHeaderDifatEntries; ++i) cfb::put32(&bytes[cfb::kHeaderDifatAt + 4 * i], 0);
    cfb::put32(&bytes[cfb::kFirstDifatAt], 0);
    Places p(bytes);
    cfb::put64(&bytes[p.entry(0) + cfb::kStreamSizeAt], 0xFFFFFFFF);
    cfb::put64(&bytes[p.entry(1) + cfb::kStreamSizeAt], 0xFFFFFFFF);
    Opened o = openBytes(bytes);
    ASSERT_TRUE(o.file) << o.error;
    EXPECT_FALSE(o.file->damage().empty());
    auto big = o.file->openStream("big");
    ASSERT_TRUE(big);
    EXPECT_LE(big->size(), bytes.size());
    EXPECT_LE(o.file->warnings().size(), 8u);
}

// Cuts whole at every sector boundary and inside every sector: nothing
// crashes, a stream gives the first bytes of what the whole file holds and
// no others, a stream that lost bytes says so, and one that is gone went
// with a damaged directory.
void expectEveryCutSaysWhatIsLost(const Bytes& whole, size_t sector, const std::string& what) {
    Opened full = openBytes(whole);
    ASSERT_TRUE(full.file) << what << ": " << full.error;
    std::vector<std::pair<std::string, Bytes>> streams;
    for (const std::string& name : full.file->rootNames()) {
        if (auto stream = full.file->openStream(name)) streams.emplace_back(name, readAll(*stream));
    }
    ASSERT_TRUE(full.file->warnings().empty()) << what << ": " << full.file->warnings().front();
    for (size_t at = 0; at < whole.size(); at += sector) {
        for (size_t cut : {at, at + sector / 2 + 3}) {
            if (cut >= whole.size()) continue;
            const Bytes bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
            Opened o = openBytes(bytes);
            if (!o.file) {
                EXPECT_EQ(o.error.rfind("a damaged compound file (", 0), 0u) << what << "/" << cut << ": " << o.error;
                continue;
            }
            for (const auto& [name, content] : streams) {
                auto stream = o.file->openStream(name);
                if (!stream) {
                    EXPECT_TRUE(o.file->directoryDamaged()) << what << "/" << cut << ": " << name << " gone unsaid";
                    continue;
                }
                const Bytes got = readAll(*stream);
                ASSERT_LE(got.size(), content.size()) << what << "/" << cut;
                EXPECT_TRUE(std::equal(got.begin(), got.end(), content.begin())) << what << "/" << cut << ": " << name;
                if (got.size() < content.size()) {
                    EXPECT_GT(o.file->bytesLost(name), 0u) << what << "/" << cut;
                    EXPECT_FALSE(o.file->warnings().empty()) << what << "/" << cut << ": " << name;
                }
            }
        }
    }
}

TEST(CfbReader, EveryCutOfAFileGivesWhatIsThereAndSaysWhatIsNot) {
    // The writer's layout (tables first), both sector sizes.
    expectEveryCutSaysWhatIsLost(written(9), 512, "written, 512");
    expectEveryCutSaysWhatIsLost(written(12), 4096, "written, 4,096");
    // Real files of other programs, whose directories and tables lie
    // elsewhere (often at the end).
    const std::filesystem::path fixtures = std::filesystem::path(SHW3_SOURCE_DIR) / "tests" / "fixtures" / "compound";
    for (const char* name : {"47950_normal.doc", "45537_Footer.ppt", "1904DateWindowing.xls", "ASCII_CP1251_LCID1049.msg"}) {
        std::ifstream in(fixtures / name, std::ios::binary);
        const Bytes whole{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ASSERT_FALSE(whole.empty()) << name;
        expectEveryCutSaysWhatIsLost(whole, 512, name);
    }
}

// Bytes that are not held whole, so that every read goes through readAt,
// which notes the grain each read asks for.
class GrainRecorder : public CfbSource {
public:
    explicit GrainRecorder(Bytes bytes) : bytes_(std::move(bytes)) {}
    uint64_t size() const override { return bytes_.size(); }
    bool readAt(uint64_t offset, void* out, size_t n, CfbGrain grain) override {
        if (offset > bytes_.size() || n > bytes_.size() - offset) return false;
        std::memcpy(out, bytes_.data() + offset, n);
        grains.push_back(grain);
        return true;
    }
    std::vector<CfbGrain> grains;

private:
    Bytes bytes_;
};

// The reader's own reads (header, FAT, directory, mini FAT) and those of
// streams in mini sectors or shorter than kSmallStream ask for the small
// grain, a longer stream for the large one, at either side of that size.
TEST(CfbReader, TablesAndSmallStreamsAreReadInTheSmallGrain) {
    const size_t edge = static_cast<size_t>(CfbReader::kSmallStream);
    const std::vector<std::pair<CompoundStreamData, CfbGrain>> cases = {
        {{"mini", pattern(100, 1)}, CfbGrain::Small},        {{"sectors", pattern(5000, 2)}, CfbGrain::Small},
        {{"under", pattern(edge - 1, 3)}, CfbGrain::Small},  {{"edge", pattern(edge, 4)}, CfbGrain::Large},
        {{"large", pattern(3 * edge, 5)}, CfbGrain::Large},
    };
    std::vector<CompoundStreamData> streams;
    for (const auto& [stream, grain] : cases) streams.push_back(stream);
    for (uint16_t shift : {uint16_t{9}, uint16_t{12}}) {
        std::string error;
        auto bytes = compoundFileBytes(streams, &error, {.sectorShift = shift});
        ASSERT_TRUE(bytes) << error;
        auto source = std::make_shared<GrainRecorder>(*bytes);
        auto reader = CfbReader::open(source, &error);
        ASSERT_TRUE(reader) << error;
        ASSERT_FALSE(source->grains.empty());
        EXPECT_EQ(std::count(source->grains.begin(), source->grains.end(), CfbGrain::Large), 0) << "at open";
        for (const auto& [stream, grain] : cases) {
            SCOPED_TRACE(stream.name + ", sectors of " + std::to_string(1u << shift));
            uint32_t index = 0;
            for (uint32_t child : reader->rootChildren()) {
                if (reader->entry(child).name == stream.name) index = child;
            }
            auto map = reader->streamMap(index);
            ASSERT_TRUE(map);
            source->grains.clear();
            Bytes read(stream.bytes.size());
            ASSERT_EQ(reader->read(*map, 0, read.data(), read.size()), static_cast<int64_t>(read.size()));
            EXPECT_EQ(read, stream.bytes);
            ASSERT_FALSE(source->grains.empty());
            EXPECT_EQ(std::count(source->grains.begin(), source->grains.end(), grain),
                      static_cast<std::ptrdiff_t>(source->grains.size()));
        }
    }
}

// What a compound file says after each stream opened in turn: the
// stream's bytes, then every stream opened so far read again from its
// start, the bytes lost of each, and the warnings and damage so far.
std::vector<std::string> answersOf(CompoundFile& file, const std::vector<std::string>& opens, bool compactEachTime) {
    std::vector<std::string> out;
    std::vector<std::unique_ptr<FileObject>> open;
    auto say = [&](const std::string& what) {
        out.push_back(what);
        for (const std::string& w : file.warnings()) out.push_back("  warning " + w);
        for (const CfbDamage& d : file.damage()) out.push_back(std::string("  damage ") + cfbDamageName(d.kind));
    };
    for (const std::string& name : opens) {
        if (compactEachTime) file.compact();
        std::unique_ptr<FileObject> stream = file.openStream(name);
        if (!stream) {
            say(name + ": none");
            continue;
        }
        open.push_back(std::move(stream));
        std::string what = name + ": lost " + std::to_string(file.bytesLost(name)) + ", open ones read";
        for (auto& s : open) {
            if (compactEachTime) file.compact();
            EXPECT_EQ(s->seek(SHW3_SEEK_SET, 0), 0);
            const Bytes bytes = readAll(*s);
            what += ' ';
            what += std::to_string(bytes.size());
            what += ':';
            what += std::to_string(std::accumulate(bytes.begin(), bytes.end(), 0u));
        }
        say(what);
    }
    if (compactEachTime) file.compact();
    std::string names;
    for (const std::string& n : file.rootNames()) names += n + ",";
    out.push_back("names " + names + " directory damaged " + std::to_string(file.directoryDamaged()) + " created " +
                  std::to_string(file.rootCreated()));
    return out;
}

// Given back after every open, the reader is made again from the same
// bytes and the streams opened before opened again in their order: the
// stream that reached a shared sector first keeps it, and a stream cut
// short says so only once it is opened, as in a file never compacted.
// Over bytes in memory and a file on disk held whole.
TEST(CfbReader, ACompactedFileAnswersAsOneNeverCompacted) {
    static const std::vector<CompoundStreamData> kStreams = {
        {"one", pattern(5000, 1)}, {"two", pattern(5000, 2)}, {"small", pattern(100, 3)}};
    auto put = [](Bytes& b, uint32_t at, uint32_t v) { cfb::put32(&b[at], v); };
    // Where a stream's chain starts, as the reader finds it in the file.
    auto start = [](const Bytes& b, const std::string& name) {
        std::string error;
        auto reader = CfbReader::open(std::make_shared<GrainRecorder>(b), &error);
        EXPECT_TRUE(reader) << error;
        for (uint32_t child : reader->rootChildren()) {
            if (reader->entry(child).name == name) return reader->entry(child).start;
        }
        ADD_FAILURE() << "no stream " << name;
        return 0u;
    };
    struct Case {
        const char* what;
        std::function<void(Bytes&, const Places&)> patch;
        std::vector<std::string> opens;
    };
    auto oneIntoTwo = [&](Bytes& b, const Places& p) { put(b, p.fat(start(b, "one") + 2), start(b, "two") + 1); };
    const std::vector<Case> cases = {
        {"a whole file", nullptr, {"one", "small", "missing", "two", "ONE"}},
        {"a stream cut short", [&](Bytes& b, const Places& p) { put(b, p.fat(start(b, "two") + 1), 100); },
         {"small", "two", "one", "two"}},
        {"two chains into one sector, the second opened first", oneIntoTwo, {"two", "one", "small"}},
        {"two chains into one sector, the first opened first", oneIntoTwo, {"one", "two", "small"}},
    };
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("shw3-compacted-" + std::to_string(getpid()) + ".cfb")).string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        auto written = compoundFileBytes(kStreams, &error);
        ASSERT_TRUE(written) << error;
        Bytes bytes = *written;
        if (c.patch) c.patch(bytes, Places(bytes));
        {
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        std::function<std::unique_ptr<CompoundFile>()> sources[] = {
            [&] { return CompoundFile::open(std::make_shared<const Bytes>(bytes), &error); },
            [&] { return CompoundFile::open(path, &error); },
        };
        for (auto& open : sources) {
            auto never = open();
            auto compacted = open();
            ASSERT_TRUE(never && compacted) << error;
            const std::vector<std::string> expected = answersOf(*never, c.opens, false);
            EXPECT_EQ(answersOf(*compacted, c.opens, true), expected);
            EXPECT_EQ(compacted->path(), never->path());
        }
    }
    std::filesystem::remove(path);
}

}  // namespace
