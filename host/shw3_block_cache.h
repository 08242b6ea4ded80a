// shw3_block_cache.h: blocks of a file read with pread and kept for the
// reads that follow, a fixed number of a fixed size, so that the memory a
// file takes is bounded whatever its size; the size is the cache's own, so
// that one file may be read in large blocks where it is read on and in small
// ones where only a few bytes here and there are wanted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace shw3host {

// Reads size bytes at `at` into out, as many calls as it takes; stops early
// only at the end of the file. 0 with *count the bytes read, or -1 on an
// input/output error.
int32_t preadFully(int fd, uint8_t* out, uint32_t size, uint64_t at, uint32_t* count);

class BlockCache {
public:
    struct Block {
        uint64_t start = UINT64_MAX;
        uint32_t length = 0;
        uint64_t used = 0;  // the cache's clock at its last use
        std::unique_ptr<uint8_t[]> data;
    };

    // Blocks of blockSize bytes (a power of two), at most `blocks` of them,
    // made as they are first needed.
    BlockCache(uint32_t blockSize, size_t blocks);
    BlockCache(const BlockCache&) = delete;
    BlockCache& operator=(const BlockCache&) = delete;

    // The block that holds position (below fileSize, the file's size when
    // it was opened), read from fd if it is not held, in place of the one
    // least recently used once all are made. Null on an input/output error;
    // throws HostFailure (ErrorCode::Changed) when the file came out shorter
    // than fileSize.
    const Block* blockAt(int fd, uint64_t fileSize, uint64_t position);
    // The block of the last lookup that found or read one, or null.
    const Block* last() const { return last_; }
    // Copies n bytes at offset (all below fileSize) through the blocks;
    // false on an input/output error. Throws as blockAt does.
    bool copy(int fd, uint64_t fileSize, uint64_t offset, uint8_t* out, size_t n);
    // Gives every block back.
    void clear();

private:
    const uint32_t blockSize_;
    const uint32_t blockShift_;  // blockSize_ as a power of two: lookups shift, never divide
    const size_t maxBlocks_;
    std::vector<Block> blocks_;  // never moved once made: the hints point at them
    const Block* last_ = nullptr;
    // Where to look first for a block, by its number: most lookups need no
    // search (the start is checked, so a stale entry only costs a search).
    std::array<Block*, 64> hint_{};
    uint64_t clock_ = 0;
};

}  // namespace shw3host
