// shw3_memory_file.h: file objects over bytes in memory: a plain run of
// bytes, and a compound file held as named root streams.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shw3_file_object.h"

namespace shw3host {

// The first eight bytes of every compound file.
inline constexpr uint8_t kCompoundSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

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

}  // namespace shw3host
