// shw3_cfb_layout.h: the on-disk structures of compound files, shared by the
// reader and the writer: the header's fields, the special sector numbers,
// the directory entry's fields, little-endian access, and the order in which
// a storage's children are compared (length first, then the names without
// regard to case).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace shw3host::cfb {

// ---- the header (the first 512 bytes; with 4,096-byte sectors the rest
// of the first sector is zeros)

inline constexpr uint32_t kHeaderSize = 512;
inline constexpr size_t kSignatureAt = 0;          // 8 bytes
inline constexpr size_t kHeaderClassIdAt = 8;      // 16 bytes, zeros
inline constexpr size_t kMinorVersionAt = 24;      // u16, 0x3E
inline constexpr size_t kMajorVersionAt = 26;      // u16, 3 or 4
inline constexpr size_t kByteOrderAt = 28;         // u16, 0xFFFE
inline constexpr size_t kSectorShiftAt = 30;       // u16, 9 or 12
inline constexpr size_t kMiniSectorShiftAt = 32;   // u16, 6
inline constexpr size_t kDirectorySectorsAt = 40;  // u32, 0 with 512-byte sectors
inline constexpr size_t kFatSectorsAt = 44;        // u32
inline constexpr size_t kFirstDirectoryAt = 48;    // u32
inline constexpr size_t kMiniCutoffAt = 56;        // u32, 4,096
inline constexpr size_t kFirstMiniFatAt = 60;      // u32
inline constexpr size_t kMiniFatSectorsAt = 64;    // u32
inline constexpr size_t kFirstDifatAt = 68;        // u32
inline constexpr size_t kDifatSectorsAt = 72;      // u32
inline constexpr size_t kHeaderDifatAt = 76;       // 109 u32: the first FAT sectors
inline constexpr uint32_t kHeaderDifatEntries = 109;

inline constexpr uint16_t kMinorVersion = 0x003E;
inline constexpr uint16_t kByteOrderMark = 0xFFFE;
inline constexpr uint16_t kMiniSectorShift = 6;
inline constexpr uint32_t kMiniSectorSize = 1u << kMiniSectorShift;
inline constexpr uint32_t kMiniCutoff = 4096;

// ---- sector numbers

inline constexpr uint32_t kMaxRegularSector = 0xFFFFFFFA;
inline constexpr uint32_t kDifatSector = 0xFFFFFFFC;  // in the FAT: a sector of the DIFAT
inline constexpr uint32_t kFatSector = 0xFFFFFFFD;    // in the FAT: a sector of the FAT itself
inline constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
inline constexpr uint32_t kFreeSector = 0xFFFFFFFF;

// ---- directory entries (128 bytes each)

inline constexpr uint32_t kEntrySize = 128;
inline constexpr size_t kNameAt = 0;              // 32 UTF-16LE units, NUL-terminated
inline constexpr size_t kNameLengthAt = 64;       // u16: bytes, the terminator included
inline constexpr size_t kTypeAt = 66;             // u8
inline constexpr size_t kColourAt = 67;           // u8: 0 red, 1 black
inline constexpr size_t kLeftAt = 68;             // u32
inline constexpr size_t kRightAt = 72;            // u32
inline constexpr size_t kChildAt = 76;            // u32
inline constexpr size_t kEntryClassIdAt = 80;     // 16 bytes
inline constexpr size_t kStateBitsAt = 96;        // u32
inline constexpr size_t kCreatedAt = 100;         // u64 FILETIME
inline constexpr size_t kModifiedAt = 108;        // u64 FILETIME
inline constexpr size_t kStartSectorAt = 116;     // u32
inline constexpr size_t kStreamSizeAt = 120;      // u64; with 512-byte sectors only the low half counts
inline constexpr uint32_t kMaxNameUnits = 31;     // without the terminator
inline constexpr uint32_t kNoEntry = 0xFFFFFFFF;

enum EntryType : uint8_t { kUnused = 0, kStorage = 1, kStream = 2, kRoot = 5 };
inline constexpr uint8_t kBlack = 1;

// ---- little-endian fields

inline uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t u64(const uint8_t* p) { return u32(p) | static_cast<uint64_t>(u32(p + 4)) << 32; }
inline void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void put64(uint8_t* p, uint64_t v) {
    put32(p, static_cast<uint32_t>(v));
    put32(p + 4, static_cast<uint32_t>(v >> 32));
}

// ---- names

// A name as UTF-8, from its UTF-16 units; an unpaired surrogate becomes
// U+FFFD.
std::string utf8FromUtf16(std::u16string_view units);
// The UTF-16 units of a UTF-8 name; a byte that starts no valid sequence is
// taken as the character of its own value.
std::u16string utf16FromUtf8(std::string_view text);

// The order of siblings in a storage's tree: shorter names first, then unit
// by unit, letters of the ASCII range compared as capitals. Below zero when
// a comes first.
int compareNames(std::u16string_view a, std::u16string_view b);

}  // namespace shw3host::cfb
