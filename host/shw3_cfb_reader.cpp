// shw3_cfb_reader.cpp: reading a compound file's header, tables and
// directory, walking sector chains with every sector claimed by at most one
// chain, and copying stream bytes out of the extents so found.
#include "shw3_cfb_reader.h"

#include <algorithm>
#include <cstring>

#include "shw3_cfb_layout.h"
#include "shw3_stream_names.h"

namespace shw3host {

using namespace cfb;

namespace {

// Who holds a sector; stream entries hold theirs as kFirstStreamOwner + index.
enum : uint32_t {
    // Zero is what the owner tables are filled with, so an untouched sector reads as free. Entry 3
    // holds its sectors as 16 + 3 = 19, above every table's value, so the two ranges never meet.
    kNobody = 0,
    kOwnerFat = 1,
    kOwnerDifat = 2,
    kOwnerDirectory = 3,
    kOwnerMiniFat = 4,
    kOwnerMiniStream = 5,
    kFirstStreamOwner = 16,
};

// In the FAT: the entry of a sector whose FAT sector could not be read.
constexpr uint32_t kUnknownNext = 0xFFFFFFFB;

// Numbers above the regular range are marks rather than places in the file, so they are shown as
// eight hex digits, as in 0xFFFFFFFE, and not as a huge decimal.
std::string sectorNumber(uint32_t sector) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (sector <= kMaxRegularSector) return groupedNumber(sector);
    std::string out = "0x";
    for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(sector >> shift) & 15];
    return out;
}

}  // namespace

std::string groupedNumber(uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits still to come are a multiple of three: in 76800 that is
        // at i = 2, giving 76,800. Without the test on i, 768000 would begin with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

const char* cfbDamageName(CfbDamageKind kind) {
    switch (kind) {
        case CfbDamageKind::Header: return "header";
        case CfbDamageKind::PastEnd: return "past-end";
        case CfbDamageKind::ChainLoop: return "chain-loop";
        case CfbDamageKind::BadSector: return "bad-sector";
        case CfbDamageKind::ChainShort: return "chain-short";
        case CfbDamageKind::SharedSector: return "shared-sector";
        case CfbDamageKind::BadEntry: return "bad-entry";
    }
    return "damage";
}

// A chain as far as it goes, and why it stopped there.
struct CfbReader::Walk {
    // Complete covers both a walk that took every unit it wanted and an unbounded one that met the
    // end-of-chain mark. FatLost differs from PastEnd in that the sector itself was read but the
    // link out of it is unknown.
    enum class End { Complete, Short, Loop, Shared, Bad, PastEnd, FatLost };
    std::vector<uint32_t> units;  // sectors (or mini sectors) in order
    uint64_t bytes = 0;           // of them, in the file (the last may be cut)
    End end = End::Complete;
    uint32_t at = 0;              // the sector where it stopped
    uint32_t other = kNobody;     // End::Shared: who holds it
};

CfbReader::~CfbReader() = default;

void CfbReader::note(CfbDamageKind kind, std::string message) { damage_.push_back({kind, std::move(message)}); }

std::string CfbReader::ownerName(uint32_t owner) const {
    switch (owner) {
        case kOwnerFat: return "the FAT";
        case kOwnerDifat: return "the DIFAT";
        case kOwnerDirectory: return "the directory";
        case kOwnerMiniFat: return "the mini FAT";
        case kOwnerMiniStream: return "the mini stream";
        default: break;
    }
    // An owner value between the tables' and kFirstStreamOwner wraps to a huge index here, and the
    // range test turns it into the general wording.
    const uint32_t index = owner - kFirstStreamOwner;
    return index < entries_.size() ? "stream " + oneLineName(entries_[index].name) : "another stream";
}

uint32_t CfbReader::sectorsInFile() const {
    if (fileSize_ <= sectorSize_) return 0;
    // The header takes the room of one whole sector, and a last sector that is cut still counts. A
    // file of 1,300 bytes with 512-byte sectors has 788 bytes after the header, so 2 sectors.
    uint64_t n = (fileSize_ - sectorSize_ + sectorSize_ - 1) / sectorSize_;
    return static_cast<uint32_t>(std::min<uint64_t>(n, kMaxRegularSector + 1ull));
}

const uint8_t* CfbReader::readSector(uint32_t sector) {
    // Every use of fileSize_ - at below comes after a test that at lies inside the file, as the
    // unsigned subtraction would wrap otherwise.
    const uint64_t at = sectorOffset(sector);
    const uint8_t* whole = source_->data();
    // A whole sector of bytes held in memory is read where it lies.
    if (whole != nullptr && sector <= kMaxRegularSector && at < fileSize_ && sectorSize_ <= fileSize_ - at) {
        return whole + at;
    }
    // Else a copy, the part past the end of the file left zero.
    sectorCopy_.assign(sectorSize_, 0);
    if (sector > kMaxRegularSector || at >= fileSize_) return sectorCopy_.data();
    const uint64_t n = std::min<uint64_t>(sectorSize_, fileSize_ - at);
    source_->readAt(at, sectorCopy_.data(), static_cast<size_t>(n), CfbGrain::Small);
    return sectorCopy_.data();
}

// Follows the links from start, claiming each unit for owner as it is taken. A unit is claimed at
// most once, so the walk ends even when wanted is UINT64_MAX. Claims stay when the walk stops
// early, so where two chains share a sector the one walked first keeps it, and the order in which
// tables and streams are walked decides which one is reported as damaged.
CfbReader::Walk CfbReader::walk(uint32_t start, uint64_t wanted, uint32_t owner, bool mini) {
    Walk w;
    const std::vector<uint32_t>& table = mini ? miniFat_ : fat_;
    std::vector<uint32_t>& owners = mini ? miniOwners_ : owners_;
    const uint64_t unit = mini ? kMiniSectorSize : sectorSize_;
    const uint64_t present = mini ? miniStream_.available : fileSize_;
    // Room for the whole chain at once: at most every unit the table holds.
    w.units.reserve(static_cast<size_t>(std::min<uint64_t>(wanted, table.size())));
    uint32_t s = start;
    // Once enough units are taken the rest of the chain is not looked at, so a chain longer than
    // its stream needs counts as Complete.
    while (w.units.size() < wanted) {
        if (s == kEndOfChain) {
            // A caller that passes UINT64_MAX does not know the length, so for it the end mark is
            // the proper end and not a shortage.
            if (wanted != UINT64_MAX) w.end = Walk::End::Short;
            break;
        }
        w.at = s;
        // This has to come before the range test below: kUnknownNext lies above the regular sector
        // numbers too and would be reported as a bad sector. The sector named is the one whose
        // entry is missing, which is the last one taken, since s itself is only the placeholder.
        if (s == kUnknownNext) {
            w.end = Walk::End::FatLost;
            w.at = w.units.empty() ? start : w.units.back();
            break;
        }
        if (s > kMaxRegularSector) {
            w.end = Walk::End::Bad;
            break;
        }
        // Where the unit lies: a sector after the header, or a mini sector
        // at its place in the mini stream.
        const uint64_t at = mini ? static_cast<uint64_t>(s) * unit : sectorOffset(s);
        if (s >= table.size()) {
            // A sector the FAT would describe if it were all there lies
            // past the end of the file.
            w.end = !mini && s < fatReach_ ? Walk::End::PastEnd : Walk::End::Bad;
            if (mini && at < miniStream_.size && !miniStreamLoss_.empty()) w.end = Walk::End::PastEnd;
            break;
        }
        // A regular sector does not get this far, because the FAT is trimmed to the sectors in the
        // file. For mini sectors, present is the part of the mini stream that was found: a place
        // beyond that but within the stated size was lost with the mini stream, while one beyond
        // the stated size never existed.
        if (at >= present) {
            w.end = Walk::End::PastEnd;
            if (mini && (at >= miniStream_.size || miniStreamLoss_.empty())) w.end = Walk::End::Bad;
            break;
        }
        // The index is in range because each owner table is at least as long as the link table
        // tested above. Each owner walks its chain once, so meeting its own value means the chain
        // has returned to itself.
        if (owners[s] != kNobody) {
            w.end = owners[s] == owner ? Walk::End::Loop : Walk::End::Shared;
            w.other = owners[s];
            break;
        }
        owners[s] = owner;
        w.units.push_back(s);
        const uint64_t here = std::min<uint64_t>(unit, present - at);
        w.bytes += here;
        if (here < unit) {
            // Only part of this sector is in the file: whatever follows is
            // not (the caller tells whether the stream needed it).
            w.end = Walk::End::PastEnd;
            break;
        }
        s = table[s];
    }
    return w;
}

// Needs got to be no more than size, or the difference wraps. Callers come here only after finding
// something missing, and w supplies the reason and, for most reasons, the sector to name.
std::string CfbReader::lostMessage(const std::string& what, const Walk& w, uint64_t size, uint64_t got, bool mini) const {
    const std::string lost = groupedNumber(size - got) + " of " + groupedNumber(size) + " bytes";
    const char* sector = mini ? "mini sector" : "sector";
    switch (w.end) {
        case Walk::End::Complete: break;
        case Walk::End::PastEnd: return what + ": " + lost + " past the end of the file";
        case Walk::End::Short: return what + ": " + lost + " missing: its chain of sectors ends early";
        case Walk::End::Loop:
            return what + ": " + lost + " lost: its chain of sectors comes back on itself at " + sector + " " +
                   sectorNumber(w.at);
        case Walk::End::Shared:
            return what + ": " + lost + " lost: " + sector + " " + sectorNumber(w.at) + " of its chain belongs to " +
                   ownerName(w.other);
        case Walk::End::Bad:
            return what + ": " + lost + " lost: its chain of sectors names " + sector + " " + sectorNumber(w.at) +
                   ", which holds no data";
        case Walk::End::FatLost:
            return what + ": " + lost + " lost: the FAT entry of " + sector + " " + sectorNumber(w.at) +
                   " lies past the end of the file";
    }
    return what + ": " + lost + " lost";
}

// FatLost falls to the default along with PastEnd: in both the reader could not get at something
// it places beyond the end of the file.
CfbDamageKind CfbReader::kindOf(const Walk& w) {
    switch (w.end) {
        case Walk::End::Short: return CfbDamageKind::ChainShort;
        case Walk::End::Loop: return CfbDamageKind::ChainLoop;
        case Walk::End::Shared: return CfbDamageKind::SharedSector;
        case Walk::End::Bad: return CfbDamageKind::BadSector;
        default: return CfbDamageKind::PastEnd;
    }
}

std::unique_ptr<CfbReader> CfbReader::open(std::shared_ptr<CfbSource> source, std::string* error) {
    // The constructor is private, so std::make_unique cannot reach it. When load fails, the
    // half-filled reader goes away with its damage list and only the error text is left to the
    // caller.
    std::unique_ptr<CfbReader> reader(new CfbReader());
    reader->source_ = std::move(source);
    if (!reader->load(error)) return nullptr;
    return reader;
}

bool CfbReader::load(std::string* error) {
    fileSize_ = source_->size();
    if (fileSize_ < kHeaderSize) {
        *error = "a damaged compound file (" + groupedNumber(fileSize_) + " bytes, shorter than its " +
                 groupedNumber(kHeaderSize) + "-byte header)";
        return false;
    }
    static_assert(sizeof header_ == kHeaderSize);
    if (!source_->readAt(0, header_.data(), kHeaderSize, CfbGrain::Small)) {
        *error = "cannot be read";
        return false;
    }
    const uint8_t* h = header_.data();
    static constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (std::memcmp(h + kSignatureAt, kSignature, sizeof kSignature) != 0) {
        *error = "not a compound file (it lacks the compound-file signature)";
        return false;
    }
    sectorShift_ = u16(h + kSectorShiftAt);
    // Besides choosing the layout, this bounds the shift: the field can hold up to 65,535, and
    // shifting 1u by 32 or more is undefined.
    if (sectorShift_ != 9 && sectorShift_ != 12) {
        // The version tells the size where the field is damaged.
        const uint16_t major = u16(h + kMajorVersionAt);
        if (major != 3 && major != 4) {
            *error = "a damaged compound file (its header gives sectors of 2^" + std::to_string(sectorShift_) +
                     " bytes)";
            return false;
        }
        note(CfbDamageKind::Header, "header: sectors of 2^" + std::to_string(sectorShift_) +
                                        " bytes cannot be; taken as version " + std::to_string(major) + " says");
        sectorShift_ = major == 3 ? 9 : 12;
    }
    sectorSize_ = 1u << sectorShift_;
    // The field is only reported, never used: all mini sector arithmetic goes by the constant, so
    // a wrong value here does not keep the file from opening.
    if (u16(h + kMiniSectorShiftAt) != kMiniSectorShift) {
        note(CfbDamageKind::Header, "header: mini sectors of 2^" + std::to_string(u16(h + kMiniSectorShiftAt)) +
                                        " bytes cannot be; taken as 64");
    }
    miniCutoff_ = u32(h + kMiniCutoffAt);
    // The order matters. Walking the directory's chain needs the FAT, the mini tables need the
    // root entry for the place and size of the mini stream, and the tree needs the entries. Each
    // step also claims its sectors before the later ones, so the tables win over streams in a
    // dispute.
    loadDifatAndFat();
    loadDirectory(error);
    // No entries is how loadDirectory tells that it failed; it has set the error by then. Past
    // this point entries_[0] exists, which root() and the steps below depend on.
    if (entries_.empty()) return false;
    loadMiniTables();
    walkTree();
    maps_.resize(entries_.size());
    // That the FAT has chains past the end only says the file was cut;
    // where a table's own report says what the cut took, it is enough.
    if (fatPastEnd_ != SIZE_MAX) {
        bool named = false;
        for (size_t i = 0; i < damage_.size(); ++i) {
            named = named || (i != fatPastEnd_ && damage_[i].kind == CfbDamageKind::PastEnd);
        }
        // Erasing shifts the later reports down by one. That does no harm here, as no other
        // position in damage_ is kept and streams add their reports only after loading.
        if (named) damage_.erase(damage_.begin() + static_cast<std::ptrdiff_t>(fatPastEnd_));
    }
    return true;
}

void CfbReader::loadDifatAndFat() {
    const uint8_t* h = header_.data();
    const uint32_t perSector = sectorSize_ / 4;
    const uint32_t fatSectors = u32(h + kFatSectorsAt);
    const uint32_t inFile = sectorsInFile();
    // Sector numbers past what the file holds need no FAT entries: they
    // cannot be read. Keeping the FAT to the file's size keeps a damaged
    // count from claiming memory.
    const uint64_t usefulFatSectors = (static_cast<uint64_t>(inFile) + perSector - 1) / perSector;
    owners_.assign(inFile, kNobody);

    std::vector<uint32_t> listed;
    uint32_t strayListed = 0;
    for (uint32_t i = 0; i < kHeaderDifatEntries; ++i) {
        const uint32_t s = u32(h + kHeaderDifatAt + 4 * i);
        if (listed.size() < fatSectors) {
            listed.push_back(s);
        } else if (s != kFreeSector) {
            ++strayListed;
        }
    }
    if (strayListed > 0) {
        note(CfbDamageKind::Header, "header: " + groupedNumber(strayListed) + " of its unused FAT places name sectors");
    }
    // The DIFAT's own sectors, each ending with the number of the next,
    // for as long as the header counts FAT sectors not listed yet (its count
    // of DIFAT sectors adds nothing: the chain ends itself).
    uint32_t next = u32(h + kFirstDifatAt);
    // Each round either stops or claims one more sector of the file, so the list cannot outgrow
    // what the file can hold, even with a huge count in the header. The tests run in an order that
    // keeps owners_[next] in range: the number is compared with inFile first. Only DIFAT sectors
    // are claimed so far, so a claimed one means a loop.
    while (listed.size() < fatSectors) {
        std::string why;
        CfbDamageKind kind = CfbDamageKind::BadSector;
        if (next == kEndOfChain || next == kFreeSector) {
            why = "ends early";
            kind = CfbDamageKind::ChainShort;
        } else if (next > kMaxRegularSector) {
            why = "names sector " + sectorNumber(next) + ", which holds no data";
        } else if (next >= inFile || sectorOffset(next) + sectorSize_ > fileSize_) {
            why = "reaches past the end of the file";
            kind = CfbDamageKind::PastEnd;
        } else if (owners_[next] != kNobody) {
            why = "comes back on itself at sector " + sectorNumber(next);
            kind = CfbDamageKind::ChainLoop;
        }
        if (!why.empty()) {
            note(kind, "DIFAT: " + groupedNumber(fatSectors - listed.size()) + " of " + groupedNumber(fatSectors) +
                           " FAT sectors unlisted: its chain " + why);
            break;
        }
        owners_[next] = kOwnerDifat;
        const uint8_t* sector = readSector(next);
        // The last of the sector's numbers is the link and not a FAT sector: with 512-byte
        // sectors, 127 numbers are listed and the link lies at byte 508.
        for (uint32_t i = 0; i + 1 < perSector && listed.size() < fatSectors; ++i) listed.push_back(u32(&sector[4 * i]));
        next = u32(&sector[4 * (perSector - 1)]);
    }

    // The FAT: its sectors in order. A sector past the end leaves its
    // entries unknown; chains that need them stop there.
    fatReach_ = static_cast<uint64_t>(listed.size()) * perSector;
    const size_t kept = static_cast<size_t>(std::min<uint64_t>(listed.size(), usefulFatSectors));
    // Places whose FAT sector is skipped below keep this value, and a chain that comes to one
    // stops with FatLost instead of following an invented link.
    fat_.assign(static_cast<size_t>(kept) * perSector, kUnknownNext);
    uint32_t missing = 0;
    uint32_t firstMissing = 0;
    uint32_t shared = 0;
    std::string firstShared;
    // Sectors past the end of the file that the FAT links to others: the
    // file was cut, whether or not a stream still reaches them. (Some
    // writers mark unused sectors as ends of chains: those are no sign.)
    uint64_t usedPastEnd = 0;
    uint64_t firstUsedPastEnd = 0;
    for (size_t k = 0; k < listed.size(); ++k) {
        const uint32_t s = listed[k];
        // A FAT sector cut by the end of the file counts as missing whole, since the zeros
        // readSector would fill in would pass for links to sector 0.
        const bool readable = s <= kMaxRegularSector && s < inFile && sectorOffset(s) + sectorSize_ <= fileSize_;
        if (!readable) {
            if (missing++ == 0) firstMissing = static_cast<uint32_t>(k);
            continue;
        }
        // A sector listed twice is used only at its first place; taking it again would describe a
        // second range of sectors with the same links.
        if (owners_[s] != kNobody) {
            if (shared++ == 0) {
                firstShared = "its sector " + groupedNumber(k) + " is sector " + sectorNumber(s) + ", which " +
                              ownerName(owners_[s]) + " holds";
            }
            continue;
        }
        owners_[s] = kOwnerFat;
        const uint8_t* sector = readSector(s);
        for (uint32_t i = 0; i < perSector; ++i) {
            const uint32_t value = u32(&sector[4 * i]);
            const uint64_t described = static_cast<uint64_t>(k) * perSector + i;
            // Sectors beyond the kept part are still read, for the count of links below, but their
            // entries are not stored: fat_ has no room for them.
            if (k < kept) fat_[described] = value;
            // Only links count: writers leave end-of-chain marks in places
            // no chain uses, past the end of whole files too.
            if (described >= inFile && value <= kMaxRegularSector && usedPastEnd++ == 0) firstUsedPastEnd = described;
        }
    }
    if (usedPastEnd > 0) {
        // Has to be taken before note appends the report, while the size of the list is still the
        // index the report will get.
        fatPastEnd_ = damage_.size();
        note(CfbDamageKind::PastEnd, "FAT: " + groupedNumber(usedPastEnd) +
                                         (usedPastEnd == 1 ? " sector past the end of the file links"
                                                           : " sectors past the end of the file link") +
                                         " on in a chain (from sector " + groupedNumber(firstUsedPastEnd) + " on)");
    }
    if (missing > 0) {
        note(CfbDamageKind::PastEnd, "FAT: " + groupedNumber(missing) + " of its " + groupedNumber(listed.size()) +
                                         " sectors are not in the file (from its sector " + groupedNumber(firstMissing) +
                                         " on)");
    }
    if (shared > 0) {
        note(CfbDamageKind::SharedSector, "FAT: " + groupedNumber(shared) + " of its " + groupedNumber(listed.size()) +
                                              " sectors are taken already (" + firstShared + ")");
    }
    // Whole FAT sectors usually describe more than the file holds, as 16 * 128 = 2,048 entries for
    // 1,953 sectors. The cut keeps fat_ no longer than owners_, which walk relies on when it
    // indexes owners_ after testing only the FAT's length.
    if (fat_.size() > inFile) fat_.resize(inFile);
}

void CfbReader::loadDirectory(std::string* error) {
    const uint32_t first = u32(header_.data() + kFirstDirectoryAt);
    Walk w = walk(first, UINT64_MAX, kOwnerDirectory, false);
    // Counted from the bytes in the file and not from the sectors, so a last sector that is cut
    // still gives its whole entries: 300 bytes of it hold two entries of 128 bytes, and the
    // remainder is dropped.
    const uint64_t count = w.bytes / kEntrySize;
    if (count == 0) {
        *error = w.end == Walk::End::PastEnd ? "a damaged compound file (its directory lies past the end of the file)"
                                             : "a damaged compound file (its directory names sector " +
                                                   sectorNumber(first) + ", which holds no directory)";
        return;
    }
    const uint32_t perSector = sectorSize_ / kEntrySize;
    if (w.end != Walk::End::Complete) {
        std::string why;
        switch (w.end) {
            case Walk::End::PastEnd: why = "its sectors reach past the end of the file"; break;
            case Walk::End::Loop: why = "its chain of sectors comes back on itself at sector " + sectorNumber(w.at); break;
            case Walk::End::Shared:
                why = "its sector " + sectorNumber(w.at) + " belongs to " + ownerName(w.other);
                break;
            case Walk::End::FatLost:
                why = "the FAT entry of its sector " + sectorNumber(w.at) + " lies past the end of the file";
                break;
            // An unbounded walk never ends as Short, so Bad is what remains for this case.
            default: why = "its chain of sectors names sector " + sectorNumber(w.at) + ", which holds no data"; break;
        }
        note(kindOf(w),
             "directory: " + why + "; entries from " + groupedNumber(count) + " on are lost");
        directoryDamaged_ = true;
    }
    entries_.resize(static_cast<size_t>(count));
    for (size_t k = 0; k < w.units.size(); ++k) {
        const uint8_t* sector = readSector(w.units[k]);
        for (uint32_t i = 0; i < perSector && k * perSector + i < count; ++i) {
            const uint8_t* e = &sector[i * kEntrySize];
            Entry& entry = entries_[k * perSector + i];
            // The cap keeps a damaged length from reading past the name field. The stored length
            // counts bytes and includes the closing zero: a length of 10 is a name of four units,
            // where the zero stops the loop below. A name without a zero fills at most the whole
            // array.
            uint16_t nameBytes = std::min<uint16_t>(u16(e + kNameLengthAt), 2 * (kMaxNameUnits + 1));
            uint32_t units = 0;
            while (2 * units + 1 < nameBytes && u16(e + kNameAt + 2 * units) != 0) ++units;
            std::array<char16_t, kMaxNameUnits + 1> name{};
            for (uint32_t u = 0; u < units; ++u) name[u] = static_cast<char16_t>(u16(e + kNameAt + 2 * u));
            entry.name = utf8FromUtf16(std::u16string_view(name.data(), units));
            entry.type = e[kTypeAt];
            entry.left = u32(e + kLeftAt);
            entry.right = u32(e + kRightAt);
            entry.child = u32(e + kChildAt);
            std::memcpy(entry.classId.data(), e + kEntryClassIdAt, entry.classId.size());
            entry.created = u64(e + kCreatedAt);
            entry.modified = u64(e + kModifiedAt);
            entry.start = u32(e + kStartSectorAt);
            // With 512-byte sectors only the low 32 bits count as the size, so whatever stands in
            // the upper half cannot turn a small stream into an enormous one.
            entry.size = sectorShift_ == 9 ? u32(e + kStreamSizeAt) : u64(e + kStreamSizeAt);
        }
    }
    if (entries_[0].type != kRoot && entries_[0].type != kStorage) {
        *error = "a damaged compound file (its first directory entry is no root)";
        // Emptying the list is the sign of failure that load tests for.
        entries_.clear();
    }
}

void CfbReader::loadMiniTables() {
    const uint8_t* h = header_.data();
    Entry& root = entries_[0];
    // The mini stream: the root's own stream, in regular sectors.
    miniStream_.size = root.size;
    if (root.size > 0) {
        const uint64_t wanted = (root.size + sectorSize_ - 1) / sectorSize_;
        Walk w = walk(root.start, wanted, kOwnerMiniStream, false);
        miniStream_.available = addExtents(miniStream_, w, root.size, false);
        if (miniStream_.available < root.size) {
            // The text doubles as a flag: walk takes a non-empty miniStreamLoss_ as the sign that
            // a mini sector out of reach was cut off and not misnamed.
            miniStreamLoss_ = lostMessage("mini stream", w, root.size, miniStream_.available, false);
            note(kindOf(w), miniStreamLoss_);
        }
    }
    const uint32_t count = u32(h + kMiniFatSectorsAt);
    const uint32_t first = u32(h + kFirstMiniFatAt);
    // Without a mini FAT the table stays empty, so a walk over mini sectors takes none and the
    // stream is reported when it is opened.
    if (first == kEndOfChain || first == kFreeSector) return;
    // Some writers leave the count at 0: the chain then says how long it is.
    Walk w = walk(first, count != 0 ? count : UINT64_MAX, kOwnerMiniFat, false);
    // Entries for the mini sectors the mini stream can hold, no more.
    const uint64_t useful = (miniStream_.size + kMiniSectorSize - 1) / kMiniSectorSize;
    const uint32_t perSector = sectorSize_ / 4;
    // A mini stream of 10,000 bytes has 157 mini sectors, so 157 entries are kept even though two
    // 512-byte sectors of mini FAT could hold 256.
    miniFat_.assign(static_cast<size_t>(std::min<uint64_t>(useful, w.units.size() * static_cast<uint64_t>(perSector))),
                    kEndOfChain);
    for (size_t k = 0; k < w.units.size() && k * perSector < miniFat_.size(); ++k) {
        const uint8_t* sector = readSector(w.units[k]);
        for (uint32_t i = 0; i < perSector && k * perSector + i < miniFat_.size(); ++i) {
            miniFat_[k * perSector + i] = u32(&sector[4 * i]);
        }
    }
    // Missing mini FAT sectors are reported only when entries the mini stream needs were in them.
    // With a count of 0 there is no stated length to fall short of.
    if (count != 0 && w.units.size() < count && w.units.size() * static_cast<uint64_t>(perSector) < useful) {
        const uint64_t total = static_cast<uint64_t>(count) * sectorSize_;
        note(kindOf(w), lostMessage("mini FAT", w, total, w.units.size() * uint64_t{sectorSize_}, false));
    }
    miniOwners_.assign(miniFat_.size(), kNobody);
}

// Fills rootChildren_ from the tree under the root entry. The child link of a storage found there
// is not followed, so the storage is listed but its contents are not. The stack is a vector, so a
// tree that is one long chain of links costs memory and not call depth.
void CfbReader::walkTree() {
    // In order, by the links alone; every entry is taken once, so that a
    // loop in the links ends the walk instead of repeating it.
    std::vector<bool> seen(entries_.size(), false);
    // The root counts as reached from the start, so a link back to it is refused like any other
    // repeat.
    seen[0] = true;
    std::vector<uint32_t> stack;
    stack.reserve(entries_.size());
    rootChildren_.reserve(entries_.size());
    size_t reportedLinks = 0;
    auto bad = [&](uint32_t from, uint32_t to, const char* why) {
        directoryDamaged_ = true;
        // Only the first bad link gets a report of its own; the others are counted, so a ruined
        // directory does not flood the list.
        if (reportedLinks++ == 0) {
            note(CfbDamageKind::BadEntry, "directory: entry " + groupedNumber(from) + " links to entry " +
                                              groupedNumber(to) + ", " + why);
        }
    };
    // Links into the part of a directory that is lost with its sectors are
    // what that loss means, said once already.
    const bool directoryCut = directoryDamaged_;
    auto take = [&](uint32_t from, uint32_t to) -> bool {
        if (to == kNoEntry) return false;
        if (to >= entries_.size()) {
            // The test uses the state from before the tree walk. bad() sets directoryDamaged_
            // itself, so testing the member here would leave out-of-range links uncounted after
            // the first bad link of any sort.
            if (!directoryCut) bad(from, to, "which lies past the end of the directory");
            return false;
        }
        if (seen[to]) {
            bad(from, to, "which the tree has reached already");
            return false;
        }
        seen[to] = true;
        const uint8_t type = entries_[to].type;
        if (type != kStream && type != kStorage) {
            bad(from, to, "which is no stream or storage");
            return false;
        }
        return true;
    };
    uint32_t from = 0;
    uint32_t node = entries_[0].child;
    if (!take(from, node)) node = kNoEntry;
    // Goes down the left links, stacking entries, then takes the top one and turns to its right: a
    // child M with left D and right T comes out as D, M, T. take checks every link before it is
    // followed, so node is a valid, newly reached entry or kNoEntry.
    while (node != kNoEntry || !stack.empty()) {
        while (node != kNoEntry) {
            stack.push_back(node);
            const uint32_t left = entries_[node].left;
            node = take(node, left) ? left : kNoEntry;
        }
        node = stack.back();
        stack.pop_back();
        rootChildren_.push_back(node);
        const uint32_t right = entries_[node].right;
        node = take(node, right) ? right : kNoEntry;
    }
    // The last report is the bad link's own, as nothing else in this walk adds one.
    if (reportedLinks > 1) damage_.back().message += " (and " + groupedNumber(reportedLinks - 1) + " more such links)";
}

std::shared_ptr<const CfbReader::StreamMap> CfbReader::streamMap(uint32_t index) {
    // Entry 0 is refused because its stream is the mini stream, which loading has already walked
    // and claimed.
    if (index == 0 || index >= entries_.size() || entries_[index].type != kStream) return nullptr;
    // The stored map is needed for more than speed: a second walk would find the stream's sectors
    // held by its own owner value and report a loop at the first one.
    if (maps_[index]) return maps_[index];
    const Entry& e = entries_[index];
    auto map = std::make_shared<StreamMap>();
    map->size = e.size;
    // The size alone decides where a stream lies. With a cutoff of 4,096, a stream of 4,095 bytes
    // takes 64 mini sectors, and one of 4,096 takes 8 regular sectors of 512 bytes.
    const bool mini = e.size < miniCutoff_;
    map->grain = mini || e.size < kSmallStream ? CfbGrain::Small : CfbGrain::Large;
    // An empty stream is not walked, so its start sector is ignored and its map has no extents.
    if (e.size > 0) {
        const uint64_t unit = mini ? kMiniSectorSize : sectorSize_;
        Walk w = walk(e.start, (e.size + unit - 1) / unit, kFirstStreamOwner + index, mini);
        map->available = addExtents(*map, w, e.size, mini);
        // The bytes decide and not how the walk ended. A stream of 700 bytes needs 188 from its
        // second 512-byte sector; if the file is cut 200 bytes into that sector, the walk ends as
        // PastEnd and yet nothing is lost.
        if (map->available < e.size) {
            note(kindOf(w), lostMessage("stream " + oneLineName(e.name), w, e.size, map->available, mini));
        }
    }
    maps_[index] = map;
    return map;
}

// Units that follow each other in the file are joined into one extent. For 1,400 bytes in sectors
// 5, 6 and 9 of 512 bytes, the offsets are 3,072, 3,584 and 5,120, which gives 1,024 bytes at
// 3,072 and then 376 at 5,120.
uint64_t CfbReader::addExtents(StreamMap& map, const Walk& w, uint64_t size, bool mini) const {
    const uint64_t unit = mini ? kMiniSectorSize : sectorSize_;
    uint64_t offset = 0;
    for (uint32_t s : w.units) {
        uint64_t at = 0;
        // The subtraction does not wrap: the walk took no more units than size needs, and only the
        // last of them can be cut short.
        uint64_t length = std::min<uint64_t>(unit, size - offset);
        if (mini) {
            // Through the mini stream's extents: a mini sector never spans two sectors.
            const uint64_t inMini = static_cast<uint64_t>(s) * kMiniSectorSize;
            length = std::min(length, miniStream_.available - inMini);
            auto it = std::upper_bound(miniStream_.extents.begin(), miniStream_.extents.end(), inMini,
                                       [](uint64_t position, const Extent& x) { return position < x.streamOffset; });
            // The extent before the one found is the last to begin at or before inMini, and one
            // exists since the first begins at 0. Mini sector 20 begins at 1,280; in an extent
            // that holds the mini stream from 1,024 on at file offset 5,120, it lies at 5,376.
            at = (it - 1)->fileOffset + (inMini - (it - 1)->streamOffset);
        } else {
            at = sectorOffset(s);
            length = std::min(length, fileSize_ - at);
        }
        if (map.extents.empty() || map.extents.back().fileOffset + map.extents.back().length != at) {
            map.extents.push_back({offset, at, 0});
        }
        map.extents.back().length += length;
        offset += length;
    }
    return offset;
}

int64_t CfbReader::read(const StreamMap& map, uint64_t position, void* out, size_t n) const {
    // After this test position lies within the extents, so the search below has an extent to step
    // back to.
    if (position >= map.available || n == 0) return 0;
    n = static_cast<size_t>(std::min<uint64_t>(n, map.available - position));
    auto it = std::upper_bound(map.extents.begin(), map.extents.end(), position,
                               [](uint64_t at, const Extent& x) { return at < x.streamOffset; });
    --it;
    auto* to = static_cast<uint8_t*>(out);
    size_t done = 0;
    const uint8_t* whole = source_->data();
    // The lengths of the extents add up to available and n was cut to that, so it does not run off
    // the list. With 1,024 bytes at 3,072 and 376 at 5,120, a read of 600 bytes at 900 becomes
    // 500: 124 from 3,972, then 376 from 5,120.
    while (done < n) {
        const uint64_t inside = position - it->streamOffset;
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(n - done, it->length - inside));
        if (whole != nullptr) {
            std::memcpy(to + done, whole + it->fileOffset + inside, piece);
        } else if (!source_->readAt(it->fileOffset + inside, to + done, piece, map.grain)) {
            // The bytes copied by earlier rounds are not reported, so after -1 the caller's buffer
            // may be partly written.
            return -1;
        }
        done += piece;
        position += piece;
        ++it;
    }
    return static_cast<int64_t>(done);
}

}  // namespace shw3host
