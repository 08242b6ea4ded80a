// shw3_cfb_reader.h: a read-only reader of compound files over bytes the
// host already holds (the file read whole, or read at offsets
// through a plain file): the header, the FAT through its DIFAT, the
// directory and the red-black tree of each storage (walked by its links; the
// colours are not trusted), the mini FAT and the mini stream, with 512- and
// 4,096-byte sectors. Every inconsistency is kept as a coded damage report
// that says what was lost and where. A stream is a list of extents of the
// file, so that its bytes are copied only when read. Work and memory stay
// proportional to the size of the file, whatever its tables claim: every
// sector and directory entry is taken by at most one chain or tree.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace shw3host {

// What kind of damage a compound file has.
enum class CfbDamageKind {
    Header,        // a header field that cannot be (sector size, version, byte order)
    PastEnd,       // a table or stream reaches past the end of the file
    ChainLoop,     // a chain of sectors comes back on itself
    BadSector,     // a chain names a sector that cannot be (beyond the FAT, a special number)
    ChainShort,    // a chain ends before its stream's size is reached
    SharedSector,  // a sector claimed by two chains (streams or tables)
    BadEntry,      // a directory entry that cannot be (its type, a link out of range, reached twice)
};

// The kind as a short word ("past-end", ...), for tests and listings.
const char* cfbDamageName(CfbDamageKind kind);

struct CfbDamage {
    CfbDamageKind kind;
    std::string message;  // what and where: "stream X: 3,488 of 76,800 bytes past the end of the file"
};

// How much of a file around a read is likely to be wanted soon: Small for
// the reader's own tables and for small streams (a sector or a few here and
// there), Large for a large stream, which is read on.
enum class CfbGrain { Small, Large };

// The bytes of a compound file. data() is the whole file in memory where it
// is held so; otherwise readAt() copies from it.
class CfbSource {
public:
    virtual ~CfbSource() = default;
    virtual uint64_t size() const = 0;
    virtual const uint8_t* data() const { return nullptr; }
    // Copies n bytes at offset (inside size()); false when they cannot be
    // read. grain says how the source may best read them.
    virtual bool readAt(uint64_t offset, void* out, size_t n, CfbGrain grain) = 0;
};

class CfbReader {
public:
    struct Entry {
        std::string name;       // UTF-8
        uint8_t type = 0;       // cfb::EntryType
        uint32_t left = 0, right = 0, child = 0;
        uint32_t start = 0;
        uint64_t size = 0;
        std::array<uint8_t, 16> classId{};
        uint64_t created = 0;   // FILETIME: 100 ns since 1601-01-01 UTC; 0 when not set
        uint64_t modified = 0;
    };

    // A piece of a stream: length bytes at fileOffset hold the stream's
    // bytes from streamOffset on.
    struct Extent {
        uint64_t streamOffset;
        uint64_t fileOffset;
        uint64_t length;
    };
    // Where a stream's bytes lie. available is what its chain reaches in
    // the file (at most its size); past it the bytes are lost.
    struct StreamMap {
        uint64_t size = 0;
        uint64_t available = 0;
        std::vector<Extent> extents;
        CfbGrain grain = CfbGrain::Small;  // how its bytes are read from the source
    };
    // Streams in mini sectors, and others shorter than this, are read from
    // the source in its small grain.
    static constexpr uint64_t kSmallStream = 64u << 10;

    // The reader over source, or null with *error set when nothing of it
    // can be read as a compound file (no header, no directory).
    static std::unique_ptr<CfbReader> open(std::shared_ptr<CfbSource> source, std::string* error);
    ~CfbReader();

    // What was found wrong so far: at open the header, the tables and the
    // directory; then each stream as it is opened.
    const std::vector<CfbDamage>& damage() const { return damage_; }

    // Whether the directory's chain or its tree is damaged: entries may be
    // lost, so a name not found may have been there.
    bool directoryDamaged() const { return directoryDamaged_; }

    const Entry& root() const { return entries_[0]; }
    // The entries at the root (streams and storages), in the tree's order.
    const std::vector<uint32_t>& rootChildren() const { return rootChildren_; }
    const Entry& entry(uint32_t index) const { return entries_[index]; }
    uint32_t sectorSize() const { return sectorSize_; }

    // The extents of a stream entry, worked out once; damage found on the
    // way is added to damage().
    std::shared_ptr<const StreamMap> streamMap(uint32_t index);
    // Copies up to n bytes of the stream from position on, within what is
    // available; the count copied, or -1 when the file cannot be read.
    int64_t read(const StreamMap& map, uint64_t position, void* out, size_t n) const;

private:
    CfbReader() = default;
    struct Walk;
    bool load(std::string* error);
    // The bytes of a sector, sectorSize() of them: where they lie in the
    // bytes held, or a copy (zero past the end of the file) valid until the
    // next call.
    const uint8_t* readSector(uint32_t sector);
    uint64_t sectorOffset(uint32_t sector) const { return (static_cast<uint64_t>(sector) + 1) << sectorShift_; }
    uint32_t sectorsInFile() const;
    Walk walk(uint32_t start, uint64_t wanted, uint32_t owner, bool mini);
    void note(CfbDamageKind kind, std::string message);
    std::string ownerName(uint32_t owner) const;
    void loadDifatAndFat();
    void loadDirectory(std::string* error);
    void walkTree();
    void loadMiniTables();
    std::string lostMessage(const std::string& what, const Walk& walk, uint64_t size, uint64_t got, bool mini) const;
    static CfbDamageKind kindOf(const Walk& walk);
    // Appends the extents of a walked chain to map; the bytes they hold.
    uint64_t addExtents(StreamMap& map, const Walk& walk, uint64_t size, bool mini) const;

    std::shared_ptr<CfbSource> source_;
    uint64_t fileSize_ = 0;
    uint16_t sectorShift_ = 9;
    uint32_t sectorSize_ = 512;
    uint32_t miniCutoff_ = 4096;
    std::array<uint8_t, 512> header_{};  // the file's first bytes, whatever its sector size
    std::vector<uint8_t> sectorCopy_;
    std::vector<uint32_t> fat_;
    uint64_t fatReach_ = 0;  // the sectors the FAT would describe if all its sectors were there
    std::vector<uint32_t> miniFat_;
    std::vector<Entry> entries_;
    std::vector<uint32_t> rootChildren_;
    // Who holds each sector and mini sector: 0 nobody yet, else an owner
    // (a table, or a stream entry's index + kFirstStreamOwner).
    std::vector<uint32_t> owners_;
    std::vector<uint32_t> miniOwners_;
    StreamMap miniStream_;   // the root's stream, which holds the mini sectors
    std::string miniStreamLoss_;  // why the mini stream ends early, if it does
    std::vector<std::shared_ptr<const StreamMap>> maps_;
    std::vector<CfbDamage> damage_;
    bool directoryDamaged_ = false;
    size_t fatPastEnd_ = SIZE_MAX;  // the report of chains past the end, if any
};

// Thousands separated by commas: 76800 -> "76,800".
std::string groupedNumber(uint64_t n);

}  // namespace shw3host
