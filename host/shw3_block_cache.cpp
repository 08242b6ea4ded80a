// shw3_block_cache.cpp: finding, reading and reusing the blocks of a file.
#include "shw3_block_cache.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "shw3_errors.h"

namespace shw3host {

// Serves byte ranges of a file from blocks held in memory. copy splits a request at block
// boundaries and asks blockAt for each piece; blockAt tries the last block, a hint slot and then
// the whole list before it fills a new or reused block through preadFully. A returned block stays
// good only until a later lookup reuses it or clear runs. Blocks are matched by start alone, not
// by descriptor, so clear must come before a cache is turned to another file.
int32_t preadFully(int fd, uint8_t* out, uint32_t size, uint64_t at, uint32_t* count) {
    uint32_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd, out + done, size - done, static_cast<off_t>(at + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            *count = done;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
    }
    *count = done;
    return 0;
}

BlockCache::BlockCache(uint32_t blockSize, size_t blocks)
    : blockSize_(blockSize), blockShift_(static_cast<uint32_t>(std::countr_zero(blockSize))), maxBlocks_(blocks) {}

const BlockCache::Block* BlockCache::blockAt(int fd, uint64_t fileSize, uint64_t position) {
    // With 4,096-byte blocks the shift is 12, so position 10,000 gives number 2 and start 8,192.
    const uint64_t number = position >> blockShift_;
    const uint64_t start = number << blockShift_;
    if (last_ != nullptr && last_->start == start) return last_;
    Block*& hint = hint_[number % hint_.size()];
    Block* chosen = hint != nullptr && hint->start == start ? hint : nullptr;
    for (size_t i = 0; chosen == nullptr && i < blocks_.size(); ++i) {
        if (blocks_[i].start == start) chosen = &blocks_[i];
    }
    if (chosen == nullptr) {
        if (blocks_.size() < maxBlocks_) {
            // Reserving the full count first keeps emplace_back from moving the blocks, which
            // would leave last_ and the hints dangling.
            if (blocks_.empty()) blocks_.reserve(maxBlocks_);
            chosen = &blocks_.emplace_back();
            chosen->data = std::make_unique_for_overwrite<uint8_t[]>(blockSize_);
        } else {
            chosen = &*std::min_element(blocks_.begin(), blocks_.end(),
                                        [](const Block& a, const Block& b) { return a.used < b.used; });
        }
        // The file's last block may be short: 10,000 bytes leave 1,808 for the block at 8,192.
        const auto length = static_cast<uint32_t>(std::min<uint64_t>(blockSize_, fileSize - start));
        uint32_t got = 0;
        // The block is marked as holding nothing before its bytes are overwritten, so after a
        // failed or short read no lookup can match its old start.
        chosen->start = UINT64_MAX;
        last_ = nullptr;
        if (preadFully(fd, chosen->data.get(), length, start, &got) != 0) return nullptr;
        // The file is shorter than when it was opened: what was read of it
        // before may no longer be what it holds.
        if (got != length) throw HostFailure({ErrorCode::Changed, kChangedMessage});
        chosen->start = start;
        chosen->length = length;
    }
    chosen->used = ++clock_;
    last_ = chosen;
    hint = chosen;
    return chosen;
}

bool BlockCache::copy(int fd, uint64_t fileSize, uint64_t offset, uint8_t* out, size_t n) {
    while (n > 0) {
        const Block* block = blockAt(fd, fileSize, offset);
        if (block == nullptr) return false;
        const uint64_t inside = offset - block->start;
        const auto piece = static_cast<size_t>(std::min<uint64_t>(n, block->length - inside));
        std::memcpy(out, block->data.get() + inside, piece);
        out += piece;
        offset += piece;
        n -= piece;
    }
    return true;
}

void BlockCache::clear() {
    blocks_.clear();
    blocks_.shrink_to_fit();
    // These point into the list just emptied, so they must be dropped with it.
    last_ = nullptr;
    hint_.fill(nullptr);
}

}  // namespace shw3host
