// shw3_cfb_writer.cpp: laying out and writing a compound file of root
// streams.
#include "shw3_cfb_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "shw3_cfb_layout.h"

namespace shw3host {

using namespace cfb;

namespace {

// Rounds up, so 513 bytes in 512-byte sectors give (513 + 511) / 512 = 2; zero gives zero, and an
// empty table takes no sectors.
uint64_t ceilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// The siblings between lo and hi (indices into sorted) as a balanced tree:
// the middle one at the top. Every node is black: a tree whose paths all
// have the same length needs no red ones. Returns the top's entry number.
uint32_t balancedTree(const std::vector<uint32_t>& sorted, size_t lo, size_t hi, std::vector<uint32_t>& left,
                      std::vector<uint32_t>& right) {
    // An empty range ends the recursion: it supplies the missing links of the leaves, and the
    // root's child when there are no streams.
    if (lo >= hi) return kNoEntry;
    // For three siblings mid is 1: sorted[1] goes on top, sorted[0] to its left and sorted[2] to
    // its right, which keeps an in-order walk in sorted order.
    const size_t mid = lo + (hi - lo) / 2;
    const uint32_t top = sorted[mid];
    left[top] = balancedTree(sorted, lo, mid, left, right);
    right[top] = balancedTree(sorted, mid + 1, hi, left, right);
    return top;
}

// Fills one directory entry in place. The name must already be within kMaxNameUnits, since nothing
// here checks it; clearing the entry first terminates the name and zeroes the fields not set
// below.
void writeEntry(uint8_t* e, const std::u16string& name, uint8_t type, uint32_t left, uint32_t right, uint32_t child,
                uint32_t start, uint64_t size) {
    std::memset(e, 0, kEntrySize);
    for (size_t i = 0; i < name.size(); ++i) put16(e + kNameAt + 2 * i, name[i]);
    // The length is in bytes and counts the terminating zero: "Root Entry" has 10 units and stores
    // 22. An unused entry stores 0, not 2.
    put16(e + kNameLengthAt, static_cast<uint16_t>(name.empty() ? 0 : 2 * (name.size() + 1)));
    e[kTypeAt] = type;
    e[kColourAt] = type == kUnused ? 0 : kBlack;
    put32(e + kLeftAt, left);
    put32(e + kRightAt, right);
    put32(e + kChildAt, child);
    put32(e + kStartSectorAt, start);
    put64(e + kStreamSizeAt, size);
}

}  // namespace

// Counts the sectors of every part first, then allocates the file once and fills it in place. The
// streams keep their order, so stream i is directory entry i + 1. On failure the result is empty
// and *error, which must not be null, says why.
std::optional<std::vector<uint8_t>> compoundFileBytes(const std::vector<CompoundStreamData>& streams, std::string* error,
                                                      const CfbWriteOptions& options) {
    if (options.sectorShift != 9 && options.sectorShift != 12) {
        *error = "sectors of 2^" + std::to_string(options.sectorShift) + " bytes cannot be written";
        return std::nullopt;
    }
    // A FAT entry is 4 bytes, so a 512-byte sector holds 128 of them.
    const uint64_t S = 1u << options.sectorShift;
    const uint64_t perFat = S / 4;
    const size_t n = streams.size();

    std::vector<std::u16string> names;
    for (const CompoundStreamData& s : streams) {
        std::u16string units = utf16FromUtf8(s.name);
        if (units.empty() || units.size() > kMaxNameUnits) {
            *error = "the stream name \"" + s.name + "\" cannot be stored (1 to 31 characters)";
            return std::nullopt;
        }
        // Names that differ only in case are the same name to readers, which
        // then take the exact match first; only a name given twice is refused.
        for (const std::u16string& other : names) {
            if (units == other) {
                *error = "the stream name \"" + s.name + "\" is given twice";
                return std::nullopt;
            }
        }
        names.push_back(std::move(units));
    }

    // Small streams go to the mini stream, 64-byte sectors one after another.
    std::vector<uint32_t> start(n, kEndOfChain);
    uint64_t miniSectors = 0;
    uint64_t bigSectors = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint64_t size = streams[i].bytes.size();
        // An empty stream takes no sector and keeps kEndOfChain as its start.
        if (size == 0) continue;
        if (size < kMiniCutoff) {
            // For a small stream, start counts mini sectors: 100 bytes take mini sectors 0 and 1,
            // and the next small stream starts at 2. Large streams get theirs later, once the
            // sectors before them are placed.
            start[i] = static_cast<uint32_t>(miniSectors);
            miniSectors += ceilDiv(size, kMiniSectorSize);
        } else {
            bigSectors += ceilDiv(size, S);
        }
    }
    const uint64_t miniBytes = miniSectors * kMiniSectorSize;
    const uint64_t containerSectors = ceilDiv(miniBytes, S);
    const uint64_t miniFatSectors = ceilDiv(miniSectors, perFat);
    // The extra entry is the root's.
    const uint64_t directorySectors = ceilDiv((n + 1) * kEntrySize, S);
    const uint64_t dataSectors = miniFatSectors + directorySectors + containerSectors + bigSectors;
    // The FAT describes itself and the DIFAT too.
    uint64_t fatSectors = 0;
    uint64_t difatSectors = 0;
    // Repeats until the counts settle, since adding FAT sectors can call for more of them. With
    // 128 data sectors and 128 entries a sector, the first pass gives 1, the second needs 129
    // entries and gives 2, and the third confirms 2.
    for (;;) {
        const uint64_t fat = ceilDiv(dataSectors + fatSectors + difatSectors, perFat);
        // Only perFat - 1 entries of a DIFAT sector name FAT sectors; the last is the link.
        const uint64_t difat = fat > kHeaderDifatEntries ? ceilDiv(fat - kHeaderDifatEntries, perFat - 1) : 0;
        if (fat == fatSectors && difat == difatSectors) break;
        fatSectors = fat;
        difatSectors = difat;
    }
    const uint64_t total = fatSectors + difatSectors + dataSectors;
    // Checked before the output is allocated, so that sector numbers stay clear of the special FAT
    // values.
    if (total > kMaxRegularSector) {
        *error = "too large for a compound file";
        return std::nullopt;
    }

    // Sectors: FAT, DIFAT, mini FAT, directory, mini stream, then the large
    // streams in order.
    std::vector<uint8_t> out((total + 1) * S, 0);
    std::vector<uint32_t> fat(fatSectors * perFat, kFreeSector);
    uint32_t next = 0;
    // Takes the next count sectors and links them in a row: from next = 5, three sectors give 5 to
    // 6, 6 to 7, 7 to the end, and 5 is returned. Each call advances next, so the order of the
    // calls is the layout of the file.
    auto chain = [&](uint64_t count) {
        const uint32_t first = count == 0 ? kEndOfChain : next;
        for (uint64_t k = 0; k < count; ++k, ++next) fat[next] = k + 1 == count ? kEndOfChain : next + 1;
        return first;
    };
    // The FAT must come first: the header, the DIFAT and the copying of the table below all take
    // FAT sector k to be sector k.
    for (uint64_t k = 0; k < fatSectors; ++k) fat[next++] = kFatSector;
    const uint32_t firstDifat = difatSectors == 0 ? kEndOfChain : next;
    for (uint64_t k = 0; k < difatSectors; ++k) fat[next++] = kDifatSector;
    const uint32_t firstMiniFat = chain(miniFatSectors);
    const uint32_t firstDirectory = chain(directorySectors);
    const uint32_t firstContainer = chain(containerSectors);
    for (size_t i = 0; i < n; ++i) {
        const uint64_t size = streams[i].bytes.size();
        if (size >= kMiniCutoff) start[i] = chain(ceilDiv(size, S));
    }
    // The header fills the first S bytes, so sector 0 begins at offset S.
    auto sector = [&](uint32_t s) { return out.data() + (static_cast<uint64_t>(s) + 1) * S; };

    // The header.
    uint8_t* h = out.data();
    static constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(h + kSignatureAt, kSignature, sizeof kSignature);
    put16(h + kMinorVersionAt, kMinorVersion);
    put16(h + kMajorVersionAt, options.sectorShift == 9 ? 3 : 4);
    put16(h + kByteOrderAt, kByteOrderMark);
    put16(h + kSectorShiftAt, options.sectorShift);
    put16(h + kMiniSectorShiftAt, kMiniSectorShift);
    put32(h + kDirectorySectorsAt, options.sectorShift == 9 ? 0 : static_cast<uint32_t>(directorySectors));
    put32(h + kFatSectorsAt, static_cast<uint32_t>(fatSectors));
    put32(h + kFirstDirectoryAt, firstDirectory);
    put32(h + kMiniCutoffAt, kMiniCutoff);
    put32(h + kFirstMiniFatAt, firstMiniFat);
    put32(h + kMiniFatSectorsAt, static_cast<uint32_t>(miniFatSectors));
    put32(h + kFirstDifatAt, firstDifat);
    put32(h + kDifatSectorsAt, static_cast<uint32_t>(difatSectors));
    for (uint32_t i = 0; i < kHeaderDifatEntries; ++i) {
        put32(h + kHeaderDifatAt + 4 * i, i < fatSectors ? i : kFreeSector);
    }
    // The DIFAT: the FAT sectors past the header's 109, the last entry of
    // each sector naming the next.
    for (uint64_t d = 0; d < difatSectors; ++d) {
        uint8_t* p = sector(static_cast<uint32_t>(fatSectors + d));
        for (uint64_t i = 0; i + 1 < perFat; ++i) {
            // With 128 entries a sector, the first DIFAT sector lists FAT sectors 109 to 235 and
            // the second starts at 236.
            const uint64_t f = kHeaderDifatEntries + d * (perFat - 1) + i;
            put32(p + 4 * i, f < fatSectors ? static_cast<uint32_t>(f) : kFreeSector);
        }
        put32(p + 4 * (perFat - 1), d + 1 < difatSectors ? static_cast<uint32_t>(fatSectors + d + 1) : kEndOfChain);
    }
    for (uint64_t k = 0; k < fat.size(); ++k) put32(sector(static_cast<uint32_t>(k / perFat)) + 4 * (k % perFat), fat[k]);

    // The mini FAT and the mini stream.
    std::vector<uint32_t> miniFat(miniFatSectors * perFat, kFreeSector);
    std::vector<uint8_t> container(containerSectors * S, 0);
    for (size_t i = 0; i < n; ++i) {
        const std::vector<uint8_t>& bytes = streams[i].bytes;
        if (bytes.empty() || bytes.size() >= kMiniCutoff) continue;
        const uint64_t count = ceilDiv(bytes.size(), kMiniSectorSize);
        // Skips the same streams as the counting pass, so each chain fills just the mini sectors
        // reserved for it.
        for (uint64_t k = 0; k < count; ++k) miniFat[start[i] + k] = k + 1 == count ? kEndOfChain : static_cast<uint32_t>(start[i] + k + 1);
        std::memcpy(container.data() + start[i] * kMiniSectorSize, bytes.data(), bytes.size());
    }
    for (uint64_t k = 0; k < miniFat.size(); ++k) {
        put32(sector(static_cast<uint32_t>(firstMiniFat + k / perFat)) + 4 * (k % perFat), miniFat[k]);
    }
    // Without small streams firstContainer is kEndOfChain, which is no sector to copy to.
    if (!container.empty()) std::memcpy(sector(firstContainer), container.data(), container.size());

    // The directory: the root, then the streams in the order given.
    std::vector<uint32_t> sorted(n);
    for (size_t i = 0; i < n; ++i) sorted[i] = static_cast<uint32_t>(i + 1);
    // Where compareNames finds two names equal, their code units decide, so the order does not
    // depend on the order of the streams.
    std::sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) {
        const int order = compareNames(names[a - 1], names[b - 1]);
        return order != 0 ? order < 0 : names[a - 1] < names[b - 1];
    });
    std::vector<uint32_t> left(n + 1, kNoEntry);
    std::vector<uint32_t> right(n + 1, kNoEntry);
    const uint32_t top = balancedTree(sorted, 0, n, left, right);
    uint8_t* directory = sector(firstDirectory);
    // The root's start and size describe the mini stream, and its child is the top of the tree of
    // streams.
    writeEntry(directory, u"Root Entry", kRoot, kNoEntry, kNoEntry, top, miniBytes == 0 ? kEndOfChain : firstContainer,
               miniBytes);
    for (size_t i = 0; i < n; ++i) {
        writeEntry(directory + (i + 1) * kEntrySize, names[i], kStream, left[i + 1], right[i + 1], kNoEntry, start[i],
                   streams[i].bytes.size());
    }
    // Fills up the last directory sector: four streams in 512-byte sectors use entries 0 to 4,
    // leaving 5 to 7 to mark unused.
    for (uint64_t i = n + 1; i < directorySectors * S / kEntrySize; ++i) {
        writeEntry(directory + i * kEntrySize, u"", kUnused, kNoEntry, kNoEntry, kNoEntry, 0, 0);
    }

    // The large streams.
    for (size_t i = 0; i < n; ++i) {
        const std::vector<uint8_t>& bytes = streams[i].bytes;
        if (bytes.size() >= kMiniCutoff) std::memcpy(sector(start[i]), bytes.data(), bytes.size());
    }
    return out;
}

// Writes beside the target and renames at the end, so a failed write leaves a file already at path
// as it was.
bool writeCompoundFile(const std::string& path, const std::vector<CompoundStreamData>& streams, std::string* error,
                       const CfbWriteOptions& options) {
    std::optional<std::vector<uint8_t>> bytes = compoundFileBytes(streams, error, options);
    if (!bytes) return false;
    const std::string temporary = path + ".part";
    std::FILE* out = std::fopen(temporary.c_str(), "wb");
    if (out == nullptr) {
        *error = "cannot be written";
        return false;
    }
    bool ok = std::fwrite(bytes->data(), 1, bytes->size(), out) == bytes->size();
    // fclose comes first in the condition so that it runs even after a short write; it can also
    // report a failure to flush buffered bytes.
    ok = std::fclose(out) == 0 && ok;
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        ::unlink(temporary.c_str());
        *error = "cannot be written";
    }
    return ok;
}

}  // namespace shw3host
