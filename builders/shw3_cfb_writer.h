// shw3_cfb_writer.h: compound files made from a list of root streams, as
// bytes in memory: the header, the FAT (with DIFAT sectors when it needs
// more than the header lists), the mini FAT and the mini stream for
// streams below 4,096 bytes, the directory with its tree of siblings, and
// the streams' sectors, laid out in that order; and such a file written
// to disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace shw3host {

struct CompoundStreamData {
    std::string name;  // UTF-8, at most 31 UTF-16 units
    std::vector<uint8_t> bytes;
};

struct CfbWriteOptions {
    uint16_t sectorShift = 9;  // 9: 512-byte sectors (version 3); 12: 4,096 (version 4)
};

// The bytes of a compound file whose root holds streams in the order given;
// nothing with *error set when a name cannot be stored (empty, too long,
// given twice).
std::optional<std::vector<uint8_t>> compoundFileBytes(const std::vector<CompoundStreamData>& streams, std::string* error,
                                                      const CfbWriteOptions& options = {});

// Writes a compound file whose root holds the given streams, in the order
// given. Written beside the target under a temporary name and renamed once
// complete; false with *error set on failure (nothing is left behind).
bool writeCompoundFile(const std::string& path, const std::vector<CompoundStreamData>& streams, std::string* error,
                       const CfbWriteOptions& options = {});

}  // namespace shw3host
