// shw3_file_object.cpp: the C trampolines behind every HostFile and the
// file object's default operations.
#include "shw3_file_object.h"

#include <array>
#include <atomic>
#include <cstring>
#include <utility>

#include "shw3_file_registry.h"
#include "shw3_plain_file.h"
#include "shw3_stream_names.h"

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
// Slots neither taken nor promised to a claim under way. A claim takes one
// of them before it searches, so that a search always ends in a slot, and a
// process that keeps more files alive than there are slots (a list of
// documents held by a caller) pays nothing here for each new one.
std::atomic<int> freeSlots{kOpenSlots};

int claimSlot(FileObject* file) {
    int available = freeSlots.load(std::memory_order_relaxed);
    do {
        if (available <= 0) return -1;
    } while (!freeSlots.compare_exchange_weak(available, available - 1, std::memory_order_acquire,
                                              std::memory_order_relaxed));
    thread_local unsigned start = nextThreadStart.fetch_add(61, std::memory_order_relaxed);
    for (unsigned i = 0;; ++i) {
        unsigned slot = (start + i) % kOpenSlots;
        FileObject* expected = nullptr;
        if (slotOwners[slot].load(std::memory_order_relaxed) == nullptr &&
            slotOwners[slot].compare_exchange_strong(expected, file, std::memory_order_acq_rel)) {
            start = slot;
            return static_cast<int>(slot);
        }
    }
}

void releaseSlot(int slot) {
    slotOwners[static_cast<size_t>(slot)].store(nullptr, std::memory_order_release);
    freeSlots.fetch_add(1, std::memory_order_release);
}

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

}  // namespace shw3host
