// shw3_plain_file.cpp: a file's bytes read whole, and plain files with
// their block caches and read-ahead.
#include "shw3_plain_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <utility>

#include "shw3_errors.h"
#include "shw3_file_impl.h"
#include "shw3_thread_kept.h"

namespace shw3host {

// ---- FileBytes

namespace {

// Buffers for files read whole, kept by each thread for its next files:
// fresh memory for every file would make the threads of a batch wait on
// each other in the kernel (page faults and heap growth take the same
// lock). At most kKeptBuffers of them, each at most FileBytes::kReadLimit.
constexpr size_t kKeptBuffers = 4;
constexpr size_t kBufferStep = 64 * 1024;

struct KeptBuffers {
    std::array<std::pair<uint8_t*, size_t>, kKeptBuffers> buffers{};
    ~KeptBuffers() {
        for (auto& [data, capacity] : buffers) std::free(data);
    }
};

std::pair<uint8_t*, size_t> takeBuffer(size_t size) {
    if (KeptBuffers* kept = threadKept<KeptBuffers>()) {
        for (auto& buffer : kept->buffers) {
            if (buffer.first != nullptr && buffer.second >= size) return std::exchange(buffer, {nullptr, 0});
        }
    }
    size_t capacity = (size + kBufferStep - 1) / kBufferStep * kBufferStep;
    return {static_cast<uint8_t*>(std::malloc(capacity)), capacity};
}

// Kept in place of an empty slot or of the smallest buffer kept, if
// smaller; buffers of files past the read-once limit are not kept, nor any
// by a thread that has no room to keep them.
void giveBuffer(uint8_t* data, size_t capacity) {
    KeptBuffers* kept = threadKept<KeptBuffers>();
    if (kept == nullptr) {
        std::free(data);
        return;
    }
    auto& buffers = kept->buffers;
    auto smallest = std::min_element(buffers.begin(), buffers.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
    if (capacity <= FileBytes::kReadLimit && smallest->second < capacity) {
        std::free(smallest->first);
        *smallest = {data, capacity};
    } else {
        std::free(data);
    }
}

}  // namespace

std::shared_ptr<FileBytes> FileBytes::fresh() {
    struct Made : FileBytes {};
    return std::make_shared<Made>();
}

std::shared_ptr<const FileBytes> FileBytes::load(int fd, uint64_t size, bool* changed) {
    if (changed != nullptr) *changed = false;
    if (size == 0 || size > SIZE_MAX) return nullptr;
    std::shared_ptr<FileBytes> bytes = fresh();
    bytes->size_ = size;
    auto [copy, capacity] = size <= kReadLimit
                                ? takeBuffer(static_cast<size_t>(size))
                                : std::pair<uint8_t*, size_t>{static_cast<uint8_t*>(std::malloc(size)), size};
    if (copy == nullptr) throw std::bad_alloc();
    uint64_t done = 0;
    bool failed = false;
    while (done < size) {
        ssize_t n = pread(fd, copy + done, static_cast<size_t>(size - done), static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        done += static_cast<uint64_t>(n);
    }
    if (done != size) {
        if (changed != nullptr) *changed = !failed;
        giveBuffer(copy, capacity);
        return nullptr;
    }
    bytes->data_ = copy;
    bytes->capacity_ = capacity;
    return bytes;
}

std::shared_ptr<const FileBytes> FileBytes::fitted() const {
    // A buffer of the read-once size holding a smaller file: the rest is
    // memory a kept file would hold for nothing.
    if (capacity_ - size_ < 4096) return nullptr;
    // Memory short now costs the kept file its smaller copy, nothing else.
    std::shared_ptr<FileBytes> bytes;
    try {
        bytes = fresh();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    auto* copy = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size_)));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, data_, static_cast<size_t>(size_));
    bytes->data_ = copy;
    bytes->size_ = size_;
    bytes->capacity_ = static_cast<size_t>(size_);
    return bytes;
}

FileBytes::~FileBytes() { giveBuffer(const_cast<uint8_t*>(data_), capacity_); }

// ---- PlainFile

namespace {

// The read-ahead buffer of a file read with pread: one refill serves the
// reads that follow it, as the filter reads a few kilobytes after each seek.
constexpr uint32_t kReadAhead = 64 * 1024;

}  // namespace

std::unique_ptr<PlainFile> PlainFile::open(const std::string& path, std::string* error, Reading reading) {
    // Never blocks: a FIFO or device is refused below instead of waited on.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        *error = std::strerror(errno);
        return nullptr;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        *error = std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    if (S_ISDIR(info.st_mode)) {
        *error = "is a folder";
        ::close(fd);
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = "not a regular file";
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<PlainFile> file(new PlainFile(fd, path, static_cast<uint64_t>(info.st_size)));
    if (reading == Reading::Whole && file->size_ <= FileBytes::kReadLimit) file->readWhole();
    return file;
}

bool PlainFile::readWhole() {
    if (whole_) return true;
    if (fd_ < 0) return false;
    bool changed = false;
    whole_ = FileBytes::load(fd_, size_, &changed);
    if (changed) throw HostFailure({ErrorCode::Changed, kChangedMessage});
    if (!whole_) return false;
    ::close(fd_);
    fd_ = -1;
    caches_.reset();
    return true;
}

void PlainFile::compact() {
    if (!whole_) {
        // A larger file kept open: its blocks are read again if it is read
        // again, and held meanwhile by nobody.
        caches_.reset();
        return;
    }
    if (auto fitted = whole_->fitted()) whole_ = std::move(fitted);
}

PlainFile::PlainFile(int fd, std::string path, uint64_t size) : fd_(fd), path_(std::move(path)), size_(size) {}

PlainFile::Caches& PlainFile::caches() {
    if (!caches_) caches_ = std::make_unique<Caches>();
    return *caches_;
}

PlainFile::~PlainFile() {
    if (fd_ >= 0) ::close(fd_);
}

int32_t PlainFile::read(void* buffer, uint32_t size, uint32_t* count) {
    if (!whole_) {
        if (size_ == 0) return readBuffered(static_cast<uint8_t*>(buffer), size, count);
        return readBlocks(static_cast<uint8_t*>(buffer), size, count);
    }
    uint64_t available = position_ < size_ ? size_ - position_ : 0;
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(available, size));
    if (n > 0) std::memcpy(buffer, whole_->data() + position_, n);
    position_ += n;
    *count = n;
    return 0;
}

int32_t PlainFile::readBuffered(uint8_t* out, uint32_t size, uint32_t* count) {
    // Large reads go straight to the file; small ones through the buffer,
    // refilled at the position when they fall outside it. Up to the end of
    // the file, as it is at the time of the read.
    if (size >= kReadAhead) {
        int32_t result = preadFully(fd_, out, size, position_, count);
        if (result == 0) position_ += *count;
        return result;
    }
    const bool inside = position_ >= windowStart_ && position_ + size <= windowStart_ + window_.size();
    if (!inside) {
        window_.resize(kReadAhead);
        uint32_t got = 0;
        int32_t result = preadFully(fd_, window_.data(), kReadAhead, position_, &got);
        window_.resize(result == 0 ? got : 0);
        windowStart_ = position_;
        if (result != 0) {
            *count = 0;
            return -1;
        }
    }
    uint64_t offset = position_ - windowStart_;
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(size, window_.size() > offset ? window_.size() - offset : 0));
    if (n > 0) std::memcpy(out, window_.data() + offset, n);
    position_ += n;
    *count = n;
    return 0;
}

int32_t PlainFile::readBlocks(uint8_t* out, uint32_t size, uint32_t* count) {
    // Most reads lie inside the block the last one used.
    BlockCache& large = caches().large;
    const BlockCache::Block* last = large.last();
    if (last != nullptr && position_ >= last->start && position_ + size <= last->start + last->length) {
        std::memcpy(out, last->data.get() + (position_ - last->start), size);
        position_ += size;
        *count = size;
        return 0;
    }
    // Up to the end of the file as it was when opened.
    uint32_t done = 0;
    while (done < size && position_ < size_) {
        const BlockCache::Block* block = large.blockAt(fd_, size_, position_);
        if (block == nullptr) {
            *count = 0;
            return -1;
        }
        const uint64_t offset = position_ - block->start;
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(size - done, block->length - offset));
        std::memcpy(out + done, block->data.get() + offset, n);
        done += n;
        position_ += n;
    }
    *count = done;
    return 0;
}

bool PlainFile::readAt(uint64_t offset, void* out, size_t n, Blocks blocks) {
    if (offset > size_ || n > size_ - offset) return false;
    if (whole_) {
        std::memcpy(out, whole_->data() + offset, n);
        return true;
    }
    if (fd_ < 0) return false;
    // Through blocks, so that the many small reads of a compound file's
    // tables are copies from memory, and a file cut short is its error
    // 'changed' whichever way it is read. The small blocks keep a few
    // kilobytes wanted from costing a large block's copy each.
    BlockCache& cache = blocks == Blocks::Small ? caches().small : caches().large;
    return cache.copy(fd_, size_, offset, static_cast<uint8_t*>(out), n);
}

int32_t PlainFile::seek(uint32_t origin, uint32_t offset) {
    int64_t target = seekTarget(origin, offset, position_, size_);
    if (target < 0) return -1;
    position_ = static_cast<uint64_t>(target);
    return 0;
}

int32_t PlainFile::tell(uint32_t* position) { return tellOf(position_, position); }

std::unique_ptr<FileObject> PlainFile::openBeside(const std::string& name) {
    // The name comes from the document: it may only name a file in the same
    // folder, never climb out of it.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return nullptr;
    std::filesystem::path beside = std::filesystem::path(path_).parent_path() / name;
    std::string error;
    return PlainFile::open(beside.string(), &error);
}

}  // namespace shw3host
