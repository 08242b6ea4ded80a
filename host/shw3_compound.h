// shw3_compound.h: OLE compound files, read with libgsf from memory (the
// file's bytes as read or mapped). The file object reads as the file's own
// bytes, answers GetInfo item 4 with 0, and opens the streams at its root
// for type-11 requests; each stream is a file object of its own over bytes
// read once through libgsf. Also the writer of compound files that the
// document builder command uses. libgsf is loaded when first needed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shw3_files.h"

struct _GsfInput;

namespace shw3host {

using GsfInputRef = struct _GsfInput*;

class CompoundFile : public FileObject {
public:
    // nullptr with *error set when the file cannot be opened or libgsf does
    // not take it for a compound file.
    static std::unique_ptr<CompoundFile> open(const std::string& path, std::string* error);
    // The same over a plain file already open, which the compound file
    // takes over: its bytes serve libgsf and reads of the file itself.
    static std::unique_ptr<CompoundFile> open(std::unique_ptr<PlainFile> file, std::string* error);
    // The same over bytes in memory, which the file keeps.
    static std::unique_ptr<CompoundFile> open(std::shared_ptr<const std::vector<uint8_t>> bytes, std::string* error);
    ~CompoundFile() override;

    int32_t read(void* buffer, uint32_t size, uint32_t* count) override;
    int32_t seek(uint32_t origin, uint32_t offset) override;
    int32_t tell(uint32_t* position) override;
    bool isCompound() const override { return true; }
    std::unique_ptr<FileObject> openStream(const std::string& name) override;
    std::unique_ptr<FileObject> openBeside(const std::string& name) override;

    bool hasStream(const std::string& name) const;
    // The names of the streams and storages at the root, in libgsf's order.
    std::vector<std::string> rootNames() const;
    // The path it was opened from; empty for bytes in memory.
    const std::string& path() const;
    uint64_t size() override;
    // What libgsf said while reading the file's directory and streams (a
    // damaged chain of blocks, ...): the file was then read only in part.
    const std::vector<std::string>& warnings() const;

    // A root stream, opened once and shared by the file objects over it.
    struct Stream;

private:
    struct Parts;
    std::shared_ptr<Stream> streamNamed(const std::string& name) const;
    static std::unique_ptr<CompoundFile> openInput(std::unique_ptr<Parts> parts, GsfInputRef input, std::string* error);
    explicit CompoundFile(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

// Writes a compound file whose root holds the given streams, in the order
// given. Written beside the target under a temporary name and renamed once
// complete; false with *error set on failure (nothing is left behind).
struct CompoundStreamData {
    std::string name;
    std::vector<uint8_t> bytes;
};
bool writeCompoundFile(const std::string& path, const std::vector<CompoundStreamData>& streams, std::string* error);

}  // namespace shw3host
