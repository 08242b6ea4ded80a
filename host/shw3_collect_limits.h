// shw3_collect_limits.h: how much a document may send and read by the
// size of its data before the collector's drivers give it up as damaged.
#pragma once

#include <cstdint>

namespace shw3host {

// What the collector accepts of one document, by the size of its
// presentation data, so that a small damaged file cannot take hours or all
// the memory. An intact document sends at most one item (a section, a
// character or an object) for every two bytes of its data: note texts are
// 16-bit words, object entries of slide records take four bytes or more,
// and every section has a directory entry of eight; these regions do not
// overlap. It reads its data once, plus a few kilobytes of refills for each
// section and object. The limits allow twice that, and a small allowance.
struct CollectLimits {
    uint64_t itemsPerByte = 1;
    uint64_t itemAllowance = 4096;
    uint64_t readPerByte = 8;
    uint64_t readPerStep = 8192;  // per section and object: directory, entry and packet refills
    uint64_t readAllowance = 1 << 20;
    // Bytes of UTF-8 a section's text may hold; past them it is cut, with a
    // warning, so that a document's memory is bounded whatever it holds.
    uint64_t maxText = kDefaultMaxText;
    static constexpr uint64_t kDefaultMaxText = 64u << 20;

    uint64_t items(uint64_t dataSize) const { return itemsPerByte * dataSize + itemAllowance; }
    uint64_t reads(uint64_t dataSize, uint64_t steps) const {
        return readAllowance + readPerByte * dataSize + readPerStep * steps;
    }
};

}  // namespace shw3host
