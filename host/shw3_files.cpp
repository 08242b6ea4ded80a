// shw3_files.cpp: the C trampolines behind every HostFile, the memory,
// storage and plain file objects, and the registry that numbers them.
#include "shw3_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <atomic>
#include <utility>

namespace shw3host {

namespace {

// Open is called through the parent's table, but it is not given the parent:
// for open type 1 the only way to know the file whose table was used is to
// give every live file an Open routine of its own. A pool of routines, one
// per slot, each bound to the file that holds the slot.
constexpr int kOpenSlots = 1024;

// Slots are claimed and released without a lock, so that the threads of a
// batch never wait on each other here. Each thread starts its search at a
// place of its own and usually finds there the slot it released last.
std::array<std::atomic<FileObject*>, kOpenSlots> slotOwners{};
std::atomic<unsigned> nextThreadStart{0};

int claimSlot(FileObject* file) {
    thread_local unsigned start = nextThreadStart.fetch_add(61, std::memory_order_relaxed);
    for (unsigned i = 0; i < kOpenSlots; ++i) {
        unsigned slot = (start + i) % kOpenSlots;
        FileObject* expected = nullptr;
        if (slotOwners[slot].load(std::memory_order_relaxed) == nullptr &&
            slotOwners[slot].compare_exchange_strong(expected, file, std::memory_order_acq_rel)) {
            start = slot;
            return static_cast<int>(slot);
        }
    }
    return -1;
}

void releaseSlot(int slot) { slotOwners[static_cast<size_t>(slot)].store(nullptr, std::memory_order_release); }

FileObject* slotOwner(int slot) { return slotOwners[static_cast<size_t>(slot)].load(std::memory_order_acquire); }

}  // namespace

// The C side of every file object: each routine finds the object behind the
// handle, applies its faults, forwards the call and tells the observer.
struct FileTrampolines {
    static FileObject* self(HostFile file) { return reinterpret_cast<FileObject::Record*>(file)->self; }

    static FileObserver* observer(FileObject* file) {
        return file->registry_ != nullptr ? file->registry_->observer_ : nullptr;
    }

    // Runs an operation of object's; an exception is kept by its registry
    // (dropped for a file without one) and the operation fails.
    template <typename Op>
    static int32_t guarded(FileRegistry* registry, Op op) noexcept {
        try {
            return op();
        } catch (...) {
            if (registry != nullptr && !registry->failure_) registry->failure_ = std::current_exception();
            return -1;
        }
    }

    static int32_t close(HostFile file) {
        FileObject* object = self(file);
        return guarded(object->registry_, [&] {
            if (FileObserver* o = observer(object)) o->onClose(object->number_);
            if (object->failsNow(FileOp::Close)) return -1;
            if (object->registry_ != nullptr) object->registry_->release(object);
            return 0;
        });
    }

    static int32_t read(HostFile file, void* buffer, uint32_t size, uint32_t* count) {
        FileObject* object = self(file);
        FileRegistry* registry = object->registry_;
        *count = 0;
        return guarded(registry, [&] {
            uint32_t n = 0;
            int32_t result = -1;
            if (registry != nullptr && registry->bytesRead_ >= registry->readLimit_) {
                registry->readLimitHit_ = true;
            } else {
                const uint64_t shortBefore = object->shortReads_;
                if (!object->failsNow(FileOp::Read)) result = object->read(buffer, size, &n);
                if (registry != nullptr && (result != 0 || object->shortReads_ != shortBefore)) {
                    ++registry->failedReads_;
                    if (object->holdsData_) ++registry->failedDataReads_;
                }
            }
            if (result != 0) n = 0;
            if (registry != nullptr) registry->bytesRead_ += n;
            *count = n;
            if (FileObserver* o = observer(object)) o->onRead(object->number_, size, result, n);
            return result;
        });
    }

    static int32_t write(HostFile, const void*, uint32_t, uint32_t* count) {
        if (count != nullptr) *count = 0;
        return -1;
    }

    static int32_t seek(HostFile file, uint32_t origin, uint32_t offset) {
        FileObject* object = self(file);
        return guarded(object->registry_, [&] {
            int32_t result = object->failsNow(FileOp::Seek) ? -1 : object->seek(origin, offset);
            if (FileObserver* o = observer(object)) o->onSeek(object->number_, origin, offset, result);
            return result;
        });
    }

    static int32_t tell(HostFile file, uint32_t* position) {
        FileObject* object = self(file);
        *position = 0;
        return guarded(object->registry_, [&] {
            uint32_t p = 0;
            int32_t result = object->failsNow(FileOp::Tell) ? -1 : object->tell(&p);
            if (result != 0) p = 0;
            *position = p;
            if (FileObserver* o = observer(object)) o->onTell(object->number_, result, p);
            return result;
        });
    }

    static int32_t getInfo(HostFile file, uint32_t item, void* buffer) {
        FileObject* object = self(file);
        return guarded(object->registry_, [&] {
            int32_t result = object->failsNow(FileOp::GetInfo) ? -1 : object->getInfo(item, buffer);
            if (FileObserver* o = observer(object)) o->onGetInfo(object->number_, item, result);
            return result;
        });
    }

    static int32_t open(FileObject* tableOwner, HostFile* newFile, uint32_t type, const void* argument) {
        FileObject* parent = tableOwner;
        if (type == SHW3_OPEN_RELATED || type == SHW3_OPEN_SUBSTREAM) {
            parent = FileObject::from(static_cast<const Shw3RelatedFile*>(argument)->parent);
        }
        FileRegistry* registry = parent != nullptr && parent->registry_ != nullptr ? parent->registry_
                                 : tableOwner != nullptr                           ? tableOwner->registry_
                                                                                   : nullptr;
        return guarded(registry, [&] { return openIn(registry, tableOwner, parent, newFile, type, argument); });
    }

    static int32_t openIn(FileRegistry* registry, FileObject* tableOwner, FileObject* parent, HostFile* newFile,
                          uint32_t type, const void* argument) {
        std::string name;
        if (type == SHW3_OPEN_RELATED || type == SHW3_OPEN_SUBSTREAM) {
            const auto* request = static_cast<const Shw3RelatedFile*>(argument);
            name.assign(request->name, strnlen(request->name, sizeof request->name));
        } else if (type == SHW3_OPEN_PATH && argument != nullptr) {
            name = static_cast<const char*>(argument);
        }
        int parentNumber = parent != nullptr ? parent->number_ : -1;

        std::unique_ptr<FileObject> child;
        bool fails = tableOwner != nullptr && tableOwner->failsNow(FileOp::Open);
        if (!fails && registry != nullptr && parent != nullptr) {
            if (type == SHW3_OPEN_SUBSTREAM) {
                child = parent->openStream(name);
            } else if (type == SHW3_OPEN_RELATED) {
                child = parent->openBeside(name);
            } else if (type == SHW3_OPEN_PATH) {
                if (registry->pathOpener) {
                    child = registry->pathOpener(name);
                } else {
                    std::string error;
                    child = PlainFile::open(name, &error);
                }
            }
        }
        int32_t result = -1;
        int number = -1;
        if (child) {
            child->holdsData_ = type == SHW3_OPEN_SUBSTREAM && !registry->dataStream_.empty() &&
                                sameStreamName(name, registry->dataStream_);
            *newFile = registry->registerOpened(std::move(child));
            number = FileObject::from(*newFile)->number_;
            result = 0;
        }
        if (registry != nullptr && registry->observer_ != nullptr) {
            registry->observer_->onOpen(type, parentNumber, name, result, number);
        }
        return result;
    }

    template <int Slot>
    static int32_t openVia(HostFile* newFile, uint32_t type, const void* argument, uint32_t /*flags*/) {
        return open(slotOwner(Slot), newFile, type, argument);
    }

    // Used when every slot is taken: the parent is then known only from the
    // request, so a type-1 open fails.
    static int32_t openUnbound(HostFile* newFile, uint32_t type, const void* argument, uint32_t /*flags*/) {
        if (type == SHW3_OPEN_PATH) return -1;
        return open(nullptr, newFile, type, argument);
    }

    template <size_t... I>
    static constexpr std::array<decltype(&openUnbound), sizeof...(I)> makeOpenPool(std::index_sequence<I...>) {
        return {&openVia<static_cast<int>(I)>...};
    }
};

namespace {

constexpr auto kOpenPool = FileTrampolines::makeOpenPool(std::make_index_sequence<kOpenSlots>{});

}  // namespace

FileObject::FileObject() {
    record_.ops.Close = &FileTrampolines::close;
    record_.ops.Read = &FileTrampolines::read;
    record_.ops.Write = &FileTrampolines::write;
    record_.ops.Seek = &FileTrampolines::seek;
    record_.ops.Tell = &FileTrampolines::tell;
    record_.ops.GetInfo = &FileTrampolines::getInfo;
    record_.ops.Open = &FileTrampolines::openUnbound;
    record_.self = this;

    openSlot_ = claimSlot(this);
    if (openSlot_ >= 0) record_.ops.Open = kOpenPool[static_cast<size_t>(openSlot_)];
}

FileObject::~FileObject() {
    if (openSlot_ >= 0) releaseSlot(openSlot_);
}

FileObject* FileObject::from(HostFile file) {
    if (file == nullptr || file == SHW3_BAD_FILE || file->Read != &FileTrampolines::read) return nullptr;
    return FileTrampolines::self(file);
}

bool FileObject::failsNow(FileOp op) {
    int call = ++calls_[static_cast<size_t>(op)];
    for (const Fault& fault : faults_) {
        if (fault.op == op && (fault.nth == 0 || fault.nth == call)) return true;
    }
    return false;
}

int32_t FileObject::getInfo(uint32_t item, void* /*buffer*/) {
    if (item == SHW3_FILEINFO_COMPOUND) return isCompound() ? 0 : -1;
    return -1;
}

uint64_t FileObject::size() {
    uint32_t position = 0;
    uint32_t end = 0;
    if (tell(&position) != 0) return 0;
    if (seek(SHW3_SEEK_END, 0) != 0 || tell(&end) != 0) end = 0;
    seek(SHW3_SEEK_SET, position);
    return end;
}

std::unique_ptr<FileObject> FileObject::openStream(const std::string& /*name*/) { return nullptr; }
std::unique_ptr<FileObject> FileObject::openBeside(const std::string& /*name*/) { return nullptr; }

// ---- MemoryFile

MemoryFile::MemoryFile(std::vector<uint8_t> bytes)
    : bytes_(std::make_shared<const std::vector<uint8_t>>(std::move(bytes))) {}

MemoryFile::MemoryFile(std::shared_ptr<const std::vector<uint8_t>> bytes) : bytes_(std::move(bytes)) {}

int32_t MemoryFile::read(void* buffer, uint32_t size, uint32_t* count) {
    uint64_t available = position_ < bytes_->size() ? bytes_->size() - position_ : 0;
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(available, size));
    if (n > 0) std::memcpy(buffer, bytes_->data() + position_, n);
    position_ += n;
    *count = n;
    return 0;
}

namespace {

// New position for a seek, or -1 when it would lie before the start.
int64_t seekTarget(uint32_t origin, uint32_t offset, uint64_t current, uint64_t size) {
    const auto delta = static_cast<int64_t>(static_cast<int32_t>(offset));
    switch (origin) {
        case SHW3_SEEK_SET: return offset;
        case SHW3_SEEK_CUR: return static_cast<int64_t>(current) + delta;
        case SHW3_SEEK_END: return static_cast<int64_t>(size) + delta;
        default: return -1;
    }
}

int32_t tellOf(uint64_t position, uint32_t* out) {
    if (position > UINT32_MAX) return -1;
    *out = static_cast<uint32_t>(position);
    return 0;
}

}  // namespace

int32_t MemoryFile::seek(uint32_t origin, uint32_t offset) {
    int64_t target = seekTarget(origin, offset, position_, bytes_->size());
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
        it = std::find_if(streams_.begin(), streams_.end(),
                          [&](const auto& stream) { return sameStreamName(stream.first, name); });
    }
    if (it == streams_.end()) return nullptr;
    return std::make_unique<MemoryFile>(it->second);
}

std::vector<uint8_t> MemoryStorage::compoundSignature() {
    return {std::begin(kCompoundSignature), std::end(kCompoundSignature)};
}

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

KeptBuffers& keptBuffers() {
    thread_local KeptBuffers kept;
    return kept;
}

std::pair<uint8_t*, size_t> takeBuffer(size_t size) {
    for (auto& kept : keptBuffers().buffers) {
        if (kept.first != nullptr && kept.second >= size) return std::exchange(kept, {nullptr, 0});
    }
    size_t capacity = (size + kBufferStep - 1) / kBufferStep * kBufferStep;
    return {static_cast<uint8_t*>(std::malloc(capacity)), capacity};
}

// Kept in place of an empty slot or of the smallest buffer kept, if
// smaller; buffers of files past the read-once limit are not kept.
void giveBuffer(uint8_t* data, size_t capacity) {
    auto& buffers = keptBuffers().buffers;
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

std::shared_ptr<const FileBytes> FileBytes::load(int fd, uint64_t size, bool* changed) {
    if (changed != nullptr) *changed = false;
    if (size == 0 || size > SIZE_MAX) return nullptr;
    std::shared_ptr<FileBytes> bytes(new FileBytes());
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
    blocks_.clear();
    lastBlock_ = nullptr;
    hint_.fill(nullptr);
    return true;
}

PlainFile::PlainFile(int fd, std::string path, uint64_t size) : fd_(fd), path_(std::move(path)), size_(size) {}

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

int32_t PlainFile::preadFully(uint8_t* out, uint32_t size, uint64_t at, uint32_t* count) {
    uint32_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd_, out + done, size - done, static_cast<off_t>(at + done));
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

int32_t PlainFile::readBuffered(uint8_t* out, uint32_t size, uint32_t* count) {
    // Large reads go straight to the file; small ones through the buffer,
    // refilled at the position when they fall outside it. Up to the end of
    // the file, as it is at the time of the read.
    if (size >= kReadAhead) {
        int32_t result = preadFully(out, size, position_, count);
        if (result == 0) position_ += *count;
        return result;
    }
    const bool inside = position_ >= windowStart_ && position_ + size <= windowStart_ + window_.size();
    if (!inside) {
        window_.resize(kReadAhead);
        uint32_t got = 0;
        int32_t result = preadFully(window_.data(), kReadAhead, position_, &got);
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

const PlainFile::Block* PlainFile::blockAt(uint64_t position) {
    const uint64_t start = position / kBlockSize * kBlockSize;
    if (lastBlock_ != nullptr && lastBlock_->start == start) return lastBlock_;
    Block*& hint = hint_[(start / kBlockSize) % hint_.size()];
    Block* chosen = hint != nullptr && hint->start == start ? hint : nullptr;
    for (size_t i = 0; chosen == nullptr && i < blocks_.size(); ++i) {
        if (blocks_[i].start == start) chosen = &blocks_[i];
    }
    if (chosen == nullptr) {
        if (blocks_.size() < kBlocks) {
            // Never moved once made: the hints point at them.
            if (blocks_.empty()) blocks_.reserve(kBlocks);
            chosen = &blocks_.emplace_back();
            chosen->data = std::make_unique_for_overwrite<uint8_t[]>(kBlockSize);
        } else {
            chosen = &*std::min_element(blocks_.begin(), blocks_.end(),
                                        [](const Block& a, const Block& b) { return a.used < b.used; });
        }
        const auto length = static_cast<uint32_t>(std::min<uint64_t>(kBlockSize, size_ - start));
        uint32_t got = 0;
        chosen->start = UINT64_MAX;
        lastBlock_ = nullptr;
        if (preadFully(chosen->data.get(), length, start, &got) != 0) return nullptr;
        // The file is shorter than when it was opened: what was read of it
        // before may no longer be what it holds.
        if (got != length) throw HostFailure({ErrorCode::Changed, kChangedMessage});
        chosen->start = start;
        chosen->length = length;
    }
    chosen->used = ++clock_;
    lastBlock_ = chosen;
    hint = chosen;
    return chosen;
}

int32_t PlainFile::readBlocks(uint8_t* out, uint32_t size, uint32_t* count) {
    // Most reads lie inside the block the last one used.
    if (lastBlock_ != nullptr && position_ >= lastBlock_->start &&
        position_ + size <= lastBlock_->start + lastBlock_->length) {
        std::memcpy(out, lastBlock_->data.get() + (position_ - lastBlock_->start), size);
        position_ += size;
        *count = size;
        return 0;
    }
    // Up to the end of the file as it was when opened.
    uint32_t done = 0;
    while (done < size && position_ < size_) {
        const Block* block = blockAt(position_);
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

bool PlainFile::readAt(uint64_t offset, void* out, size_t n) {
    if (offset > size_ || n > size_ - offset) return false;
    if (whole_) {
        std::memcpy(out, whole_->data() + offset, n);
        return true;
    }
    if (fd_ < 0) return false;
    // Through the same blocks as read(), so that the many small reads of a
    // compound file's tables are copies from memory, and a file cut short
    // is its error 'changed' whichever way it is read.
    auto* to = static_cast<uint8_t*>(out);
    while (n > 0) {
        const Block* block = blockAt(offset);
        if (block == nullptr) return false;
        const uint64_t inside = offset - block->start;
        const auto piece = static_cast<size_t>(std::min<uint64_t>(n, block->length - inside));
        std::memcpy(to, block->data.get() + inside, piece);
        to += piece;
        offset += piece;
        n -= piece;
    }
    return true;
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

// ---- FileRegistry

FileRegistry::FileRegistry() = default;

FileRegistry::~FileRegistry() {
    for (FileObject* file : borrowed_) {
        file->registry_ = nullptr;
        file->number_ = -1;
    }
}

HostFile FileRegistry::adopt(FileObject& file) {
    if (nextNumber_ == 0) file.holdsData_ = true;
    file.registry_ = this;
    file.number_ = nextNumber_++;
    borrowed_.push_back(&file);
    return file.handle();
}

HostFile FileRegistry::adopt(std::unique_ptr<FileObject> file) {
    if (nextNumber_ == 0) file->holdsData_ = true;
    file->registry_ = this;
    file->number_ = nextNumber_++;
    HostFile handle = file->handle();
    files_.push_back(std::move(file));
    return handle;
}

HostFile FileRegistry::registerOpened(std::unique_ptr<FileObject> file) {
    ++openedByFilter_;
    file->opened_ = true;
    return adopt(std::move(file));
}

void FileRegistry::release(FileObject* file) {
    // Only files the filter opened are the filter's to release; the host's
    // own files stay until the registry goes.
    if (!file->opened_) return;
    for (auto it = files_.begin(); it != files_.end(); ++it) {
        if (it->get() == file) {
            files_.erase(it);
            --openedByFilter_;
            return;
        }
    }
}

// ---- names

bool sameStreamName(std::string_view a, std::string_view b) {
    auto fold = [](unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; };
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

std::string quoteName(const std::string& name) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : name) {
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

}  // namespace shw3host
