// shw3_memory_file.cpp: memory files and the in-memory storage.
#include "shw3_memory_file.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "shw3_file_impl.h"
#include "shw3_stream_names.h"

namespace shw3host {

// ---- MemoryFile

MemoryFile::MemoryFile(std::vector<uint8_t> bytes)
    : bytes_(std::make_shared<const std::vector<uint8_t>>(std::move(bytes))) {}

// Shares the bytes without copying them: files over the same vector differ only in their position.
// The pointer must not be null.
MemoryFile::MemoryFile(std::shared_ptr<const std::vector<uint8_t>> bytes) : bytes_(std::move(bytes)) {}

int32_t MemoryFile::read(void* buffer, uint32_t size, uint32_t* count) {
    // Without the test the unsigned subtraction would wrap once the position is past the end. With
    // 10 bytes and position 8, a read of 4 gives 2, and the next gives 0, still returning 0 for
    // success.
    uint64_t available = position_ < bytes_->size() ? bytes_->size() - position_ : 0;
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(available, size));
    if (n > 0) std::memcpy(buffer, bytes_->data() + position_, n);
    position_ += n;
    *count = n;
    return 0;
}


int32_t MemoryFile::seek(uint32_t origin, uint32_t offset) {
    int64_t target = seekTarget(origin, offset, position_, bytes_->size());
    // A refused seek leaves the position where it was.
    if (target < 0) return -1;
    position_ = static_cast<uint64_t>(target);
    return 0;
}

int32_t MemoryFile::tell(uint32_t* position) { return tellOf(position_, position); }

// ---- MemoryStorage

MemoryStorage::MemoryStorage(Streams streams, std::vector<uint8_t> ownBytes) : MemoryFile(std::move(ownBytes)) {
    for (auto& [name, bytes] : streams) {
        streams_[name] = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    }
}

std::unique_ptr<FileObject> MemoryStorage::openStream(const std::string& name) {
    auto it = streams_.find(name);
    if (it == streams_.end()) {
        // Reached only without an exact match; of several names that fit, the first in map order
        // is taken.
        it = std::find_if(streams_.begin(), streams_.end(),
                          [&](const auto& stream) { return sameStreamName(stream.first, name); });
    }
    if (it == streams_.end()) return nullptr;
    // The new file starts at 0 and keeps the bytes alive by itself, even after the storage is
    // gone.
    return std::make_unique<MemoryFile>(it->second);
}

std::vector<uint8_t> MemoryStorage::compoundSignature() {
    return {std::begin(kCompoundSignature), std::end(kCompoundSignature)};
}

}  // namespace shw3host
