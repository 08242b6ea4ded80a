// shw3_files.h: the host's file objects: the C HostFile record wrapped
// around C++ objects (memory, plain files, an in-memory "storage" whose
// type-11 opens return named streams), a registry that numbers the files of
// one document and owns the ones the filter opens, fault injection, and an
// observer that sees every call.
#pragma once

#include <cstdint>
#include <exception>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shw3.h"
#include "shw3_errors.h"

namespace shw3host {

class FileRegistry;

// The first eight bytes of every compound file.
inline constexpr uint8_t kCompoundSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

enum class FileOp { Close, Read, Seek, Tell, GetInfo, Open };

// Makes one operation of a file fail (return -1): the nth call of it
// (1-based), or every call when nth is 0. A failing Read stores count 0; a
// failing Open stores nothing.
struct Fault {
    FileOp op;
    int nth = 0;
};

// Sees every call the filter makes on the files of a registry. Files are
// numbered #0, #1, ... in the order in which they were adopted or opened.
class FileObserver {
public:
    virtual ~FileObserver() = default;
    virtual void onGetInfo(int /*file*/, uint32_t /*item*/, int32_t /*result*/) {}
    // parent: the request's parent for open types 9 and 11, the file whose
    // table was used for type 1. newFile is -1 when the open failed.
    virtual void onOpen(uint32_t /*type*/, int /*parent*/, const std::string& /*name*/, int32_t /*result*/, int /*newFile*/) {}
    virtual void onClose(int /*file*/) {}
    virtual void onRead(int /*file*/, uint32_t /*size*/, int32_t /*result*/, uint32_t /*count*/) {}
    virtual void onSeek(int /*file*/, uint32_t /*origin*/, uint32_t /*offset*/, int32_t /*result*/) {}
    virtual void onTell(int /*file*/, int32_t /*result*/, uint32_t /*position*/) {}
};

// A file as the filter sees it. Subclasses implement the operations; the
// base class routes the C calls to them, applies faults and tells the
// observer.
class FileObject {
public:
    FileObject();
    virtual ~FileObject();
    FileObject(const FileObject&) = delete;
    FileObject& operator=(const FileObject&) = delete;

    // The C object handed to the filter.
    HostFile handle() { return &record_.ops; }
    // The object behind a handle made by this library, else null.
    static FileObject* from(HostFile file);

    virtual int32_t read(void* buffer, uint32_t size, uint32_t* count) = 0;
    // origin 0: absolute unsigned position; 1: signed from the current
    // position; 2: signed from the end.
    virtual int32_t seek(uint32_t origin, uint32_t offset) = 0;
    virtual int32_t tell(uint32_t* position) = 0;
    // Item 4: 0 for a compound file, -1 otherwise. Other items: -1.
    virtual int32_t getInfo(uint32_t item, void* buffer);
    virtual bool isCompound() const { return false; }
    // Open type 11: a stream at the root of this compound file.
    virtual std::unique_ptr<FileObject> openStream(const std::string& name);
    // Open type 9: a file beside this one.
    virtual std::unique_ptr<FileObject> openBeside(const std::string& name);

    // The file's length in bytes. By default the end position, found with
    // seek and tell (the position is put back; 0 when the file cannot tell);
    // file objects that know their size say it, also past 4 GiB.
    virtual uint64_t size();

    void addFault(Fault fault) { faults_.push_back(fault); }
    int number() const { return number_; }
    FileRegistry* registry() const { return registry_; }

protected:
    // A read found less than the file should hold by its own account (a
    // stream cut short): its registry counts it as a failed read.
    void noteShortRead() { ++shortReads_; }

private:
    friend class FileRegistry;
    friend struct FileTrampolines;
    struct Record {
        Shw3HostFileOps ops;
        FileObject* self;
    };
    bool failsNow(FileOp op);

    Record record_;
    int openSlot_ = -1;
    std::vector<Fault> faults_;
    std::array<int, 6> calls_{};  // by FileOp
    FileRegistry* registry_ = nullptr;
    int number_ = -1;
    bool opened_ = false;  // opened by the filter, released by its Close
    uint64_t shortReads_ = 0;
    bool holdsData_ = false;  // its failed reads count as the document's data's
};

// Bytes in memory; the position may go past the end (reads there give 0).
class MemoryFile : public FileObject {
public:
    explicit MemoryFile(std::vector<uint8_t> bytes);
    explicit MemoryFile(std::shared_ptr<const std::vector<uint8_t>> bytes);
    int32_t read(void* buffer, uint32_t size, uint32_t* count) override;
    int32_t seek(uint32_t origin, uint32_t offset) override;
    int32_t tell(uint32_t* position) override;
    uint64_t size() override { return bytes_->size(); }
    const std::vector<uint8_t>& bytes() const { return *bytes_; }

private:
    std::shared_ptr<const std::vector<uint8_t>> bytes_;
    uint64_t position_ = 0;
};

// A compound file held in memory: named root streams. Read as a file it
// yields its own bytes (by default the compound-file signature, so that type
// detection takes it for type 1555). Every type-11 open of a stream that
// exists gives a fresh file over that stream's bytes; names compare without
// regard to case, an exact match first.
class MemoryStorage : public MemoryFile {
public:
    using Streams = std::map<std::string, std::vector<uint8_t>>;
    explicit MemoryStorage(Streams streams, std::vector<uint8_t> ownBytes = compoundSignature());
    bool isCompound() const override { return true; }
    std::unique_ptr<FileObject> openStream(const std::string& name) override;
    static std::vector<uint8_t> compoundSignature();

private:
    std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>> streams_;
};

// The whole of a file's bytes in memory, shared by the file objects that
// read them (a plain file, and the compound-file reader's view of it).
// They are a copy, never a mapping: a file that another process cuts short
// must be an error of that file, not a signal that ends the process.
class FileBytes {
public:
    // The size bytes behind fd (a regular file). Null when they cannot be
    // read; *changed says whether that is because the file came out shorter
    // than size (it shrank while it was read).
    static std::shared_ptr<const FileBytes> load(int fd, uint64_t size, bool* changed = nullptr);
    // Plain files up to this size are read once when opened; larger ones
    // through a cache of blocks.
    static constexpr uint64_t kReadLimit = 64u << 10;

    ~FileBytes();
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    const uint8_t* data() const { return data_; }
    uint64_t size() const { return size_; }

private:
    FileBytes() = default;
    const uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
    size_t capacity_ = 0;  // of the buffer it was read into
};

// A plain file on disk. A small file is read once when it is opened; a
// larger one through a cache of blocks read with pread, so that its memory
// is bounded however large the file is, and every read after any seek is
// most often a copy from memory. A file that says it is empty (as many in
// /proc do) is read as its bytes come, through a read-ahead buffer. A file
// that turns out shorter than it was when opened throws HostFailure
// (ErrorCode::Changed) from read: it changed while it was read.
class PlainFile : public FileObject {
public:
    enum class Reading { Whole, Buffered };
    // nullptr with *error set ("No such file or directory", ...) on failure.
    // Reading::Buffered reads even a small file through the blocks (for
    // tests of that way).
    static std::unique_ptr<PlainFile> open(const std::string& path, std::string* error,
                                           Reading reading = Reading::Whole);
    ~PlainFile() override;
    int32_t read(void* buffer, uint32_t size, uint32_t* count) override;
    int32_t seek(uint32_t origin, uint32_t offset) override;
    int32_t tell(uint32_t* position) override;
    std::unique_ptr<FileObject> openBeside(const std::string& name) override;
    uint64_t size() override { return size_; }
    const std::string& path() const { return path_; }
    // The whole file in memory; null when it is read through the blocks.
    const std::shared_ptr<const FileBytes>& wholeBytes() const { return whole_; }
    // Reads the whole file into memory now if it is not there yet. False
    // when it cannot be read; it throws HostFailure when the file came out
    // shorter than it was.
    bool readWhole();
    // Copies n bytes at offset, whatever the position (which stays), through
    // the block cache; false when they cannot all be read (an I/O error, or
    // outside the size); throws HostFailure (ErrorCode::Changed) when the
    // file came out shorter than it was when opened.
    bool readAt(uint64_t offset, void* out, size_t n);

    // Bytes the block cache of one file holds at most.
    static constexpr uint32_t kBlockSize = 64u << 10;
    static constexpr size_t kBlocks = 16;

private:
    PlainFile(int fd, std::string path, uint64_t size);
    int32_t readBuffered(uint8_t* out, uint32_t size, uint32_t* count);
    int32_t readBlocks(uint8_t* out, uint32_t size, uint32_t* count);
    int32_t preadFully(uint8_t* out, uint32_t size, uint64_t at, uint32_t* count);
    struct Block {
        uint64_t start = UINT64_MAX;
        uint32_t length = 0;
        uint64_t used = 0;  // the cache's clock at its last use
        std::unique_ptr<uint8_t[]> data;
    };
    const Block* blockAt(uint64_t position);

    int fd_;  // closed once the whole file is in memory
    std::string path_;
    uint64_t size_;
    uint64_t position_ = 0;
    std::shared_ptr<const FileBytes> whole_;
    std::vector<Block> blocks_;  // up to kBlocks, made as they are needed
    const Block* lastBlock_ = nullptr;
    // Where to look first for a block, by its number: most lookups need no
    // search (the start is checked, so a stale entry only costs a search).
    std::array<Block*, 64> hint_{};
    uint64_t clock_ = 0;
    std::vector<uint8_t> window_;  // read-ahead of a file that says it is empty: bytes from windowStart_
    uint64_t windowStart_ = 0;
};

// The files of one document. The host adopts the document's own file (#0);
// files the filter opens are numbered on from there and released when the
// filter closes them. Whatever is still open is released with the registry.
class FileRegistry {
public:
    FileRegistry();
    ~FileRegistry();
    FileRegistry(const FileRegistry&) = delete;
    FileRegistry& operator=(const FileRegistry&) = delete;

    HostFile adopt(std::unique_ptr<FileObject> file);
    // Numbers a file the caller keeps owning, for as long as the registry
    // lives: the same open file can serve the filter and then the host.
    HostFile adopt(FileObject& file);
    void setObserver(FileObserver* observer) { observer_ = observer; }
    FileObserver* observer() const { return observer_; }
    // Files opened by the filter and not closed yet.
    int openedByFilter() const { return openedByFilter_; }
    // Bytes the files of this registry have given the filter so far.
    uint64_t bytesRead() const { return bytesRead_; }
    // Once the files have given this many bytes, every further read fails
    // (the filter takes it for the end of the data) and readLimitHit() says so.
    void limitReads(uint64_t bytes) { readLimit_ = bytes; }
    bool readLimitHit() const { return readLimitHit_; }
    // Reads of these files that failed (an I/O error) or came short of what
    // the file holds by its own account (a stream cut short), the read limit
    // aside: the filter took them for the end of its data, the host knows
    // the document was read only in part.
    uint64_t failedReads() const { return failedReads_; }
    // The same, of the document's data alone: the first file adopted (#0),
    // and the streams opened under the name given here (the presentation
    // stream of a compound file), not the other streams the filter reads.
    uint64_t failedDataReads() const { return failedDataReads_; }
    void setDataStream(std::string name) { dataStream_ = std::move(name); }
    // Open type 1 (a path): by default a PlainFile; tests may replace it.
    std::function<std::unique_ptr<FileObject>(const std::string&)> pathOpener;
    // An exception a file operation threw (memory ran out) must not unwind
    // through the filter, whose frames would skip their own frees: the
    // trampolines keep the first one here and fail the operation; the
    // session rethrows it once the filter call is over.
    void rethrowFailure() {
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    }

private:
    friend struct FileTrampolines;
    HostFile registerOpened(std::unique_ptr<FileObject> file);
    void release(FileObject* file);

    std::vector<std::unique_ptr<FileObject>> files_;
    std::vector<FileObject*> borrowed_;
    FileObserver* observer_ = nullptr;
    int nextNumber_ = 0;
    int openedByFilter_ = 0;
    uint64_t bytesRead_ = 0;
    uint64_t readLimit_ = UINT64_MAX;
    bool readLimitHit_ = false;
    uint64_t failedReads_ = 0;
    uint64_t failedDataReads_ = 0;
    std::string dataStream_;
    std::exception_ptr failure_;
};

// Whether two names of compound-file streams are the same name: compound
// files compare them without regard to case. Letters of the ASCII range are
// folded; other bytes must match exactly.
bool sameStreamName(std::string_view a, std::string_view b);

// Quotes a name as traces do: bytes below 0x20, above 0x7e, '"' and '\\' as
// \xHH, inside double quotes.
std::string quoteName(const std::string& name);

}  // namespace shw3host
