// shw3_compound.h: OLE compound files as the filter reaches them, read by
// the host's own reader from the bytes already held (the file read whole
// or read at offsets). The file object reads as the file's own
// bytes, answers GetInfo item 4 with 0, and opens the streams at its root
// for type-11 requests; each stream is a file object of its own over the
// stream's extents in the file. What the reader finds damaged becomes the
// file's warnings.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shw3_cfb_reader.h"
#include "shw3_files.h"

namespace shw3host {

class CompoundFile : public FileObject {
public:
    // nullptr with *error set when the file cannot be opened or nothing of
    // it can be read as a compound file.
    static std::unique_ptr<CompoundFile> open(const std::string& path, std::string* error);
    // The same over a plain file already open, which the compound file
    // takes over: its bytes serve the reader and reads of the file itself.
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
    // How many bytes of a root stream its directory entry counts that the
    // file does not hold (a stream cut short, a broken chain); 0 for a
    // whole stream or none of that name.
    uint64_t bytesLost(const std::string& name) const;
    // The names of the streams and storages at the root, in the order of
    // the directory's tree.
    std::vector<std::string> rootNames() const;
    // The path it was opened from; empty for bytes in memory.
    const std::string& path() const;
    uint64_t size() override;
    void compact() override;
    // What was found damaged so far ("compound file: " and the damage): at
    // open the header, tables and directory, then each stream as it is
    // opened. Not empty: the file was read only in part.
    const std::vector<std::string>& warnings() const;
    // The same, coded.
    const std::vector<CfbDamage>& damage() const;
    // Whether the file's directory is damaged (its chain of sectors, its
    // tree): a stream that is not there may then be lost, not absent.
    bool directoryDamaged() const;

    // The root entry's class id and its FILETIMEs (100 ns since 1601-01-01
    // UTC; 0 where the writer left them unset).
    const std::array<uint8_t, 16>& rootClassId() const;
    uint64_t rootCreated() const;
    uint64_t rootModified() const;

    // A root stream, opened once and shared by the file objects over it.
    struct Stream;

private:
    struct Parts;
    std::shared_ptr<Stream> streamNamed(const std::string& name) const;
    // The reader, made again if the file was compacted since it was last needed.
    CfbReader& reader() const;
    static std::unique_ptr<CompoundFile> openSource(std::unique_ptr<Parts> parts, std::shared_ptr<CfbSource> source,
                                                    std::string* error);
    explicit CompoundFile(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

}  // namespace shw3host
