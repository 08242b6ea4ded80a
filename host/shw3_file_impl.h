// shw3_file_impl.h: what an implementer of a file kind needs beside the
// FileObject base: the position arithmetic every seekable kind shares.
#pragma once

#include <cstdint>

#include "shw3_file_object.h"

namespace shw3host {

// New position for a seek, or -1 when it would lie before the start.
inline int64_t seekTarget(uint32_t origin, uint32_t offset, uint64_t current, uint64_t size) {
    const auto delta = static_cast<int64_t>(static_cast<int32_t>(offset));
    switch (origin) {
        case SHW3_SEEK_SET: return offset;
        case SHW3_SEEK_CUR: return static_cast<int64_t>(current) + delta;
        case SHW3_SEEK_END: return static_cast<int64_t>(size) + delta;
        default: return -1;
    }
}

inline int32_t tellOf(uint64_t position, uint32_t* out) {
    if (position > UINT32_MAX) return -1;
    *out = static_cast<uint32_t>(position);
    return 0;
}


}  // namespace shw3host
