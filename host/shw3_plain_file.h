// shw3_plain_file.h: files on disk: their bytes read whole (FileBytes), and
// the plain file object that reads them whole or through pread block caches.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shw3_block_cache.h"
#include "shw3_errors.h"
#include "shw3_file_object.h"

namespace shw3host {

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
    // The same bytes in a buffer of their own size, or null when this one
    // is already close to that (or there is no memory for a copy).
    std::shared_ptr<const FileBytes> fitted() const;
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
    // An empty one, in one allocation with its shared count.
    static std::shared_ptr<FileBytes> fresh();
    const uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
    size_t capacity_ = 0;  // of the buffer it was read into
};

// A plain file on disk. A small file is read once when it is opened; a
// larger one through caches of blocks read with pread, so that its memory
// is bounded however large the file is, and every read after any seek is
// most often a copy from memory: large blocks for the file read as a file
// and for what is read on at offsets, small ones for the few bytes here
// and there that a compound file's tables and small streams take. A file
// that says it is empty (as many in /proc do) is read as its bytes come,
// through a read-ahead buffer. A file that turns out shorter than it was
// when opened throws HostFailure (ErrorCode::Changed) from read: it
// changed while it was read.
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
    void compact() override;
    const std::string& path() const { return path_; }
    // The whole file in memory; null when it is read through the blocks.
    const std::shared_ptr<const FileBytes>& wholeBytes() const { return whole_; }
    // Reads the whole file into memory now if it is not there yet. False
    // when it cannot be read; it throws HostFailure when the file came out
    // shorter than it was.
    bool readWhole();
    // Which blocks a read at an offset goes through.
    enum class Blocks { Large, Small };
    // Copies n bytes at offset, whatever the position (which stays), through
    // the blocks asked for; false when they cannot all be read (an I/O
    // error, or outside the size); throws HostFailure (ErrorCode::Changed)
    // when the file came out shorter than it was when opened.
    bool readAt(uint64_t offset, void* out, size_t n, Blocks blocks);

    // Bytes the block caches of one file hold at most.
    static constexpr uint32_t kBlockSize = 64u << 10;
    static constexpr size_t kBlocks = 16;
    static constexpr uint32_t kSmallBlockSize = 8u << 10;
    static constexpr size_t kSmallBlocks = 16;

private:
    PlainFile(int fd, std::string path, uint64_t size);
    int32_t readBuffered(uint8_t* out, uint32_t size, uint32_t* count);
    int32_t readBlocks(uint8_t* out, uint32_t size, uint32_t* count);

    int fd_;  // closed once the whole file is in memory
    std::string path_;
    uint64_t size_;
    uint64_t position_ = 0;
    std::shared_ptr<const FileBytes> whole_;
    // Made when a read first needs them: a file held whole never does.
    struct Caches {
        BlockCache large{kBlockSize, kBlocks};
        BlockCache small{kSmallBlockSize, kSmallBlocks};
    };
    Caches& caches();
    std::unique_ptr<Caches> caches_;
    std::vector<uint8_t> window_;  // read-ahead of a file that says it is empty: bytes from windowStart_
    uint64_t windowStart_ = 0;
};

}  // namespace shw3host
