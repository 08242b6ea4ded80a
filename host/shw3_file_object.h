// shw3_file_object.h: a file as the filter sees it: the C++ object behind
// a HostFile record. Users of the host call it; a file kind implements its
// virtual operations (helpers for that in shw3_file_impl.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shw3.h"
#include "shw3_file_faults.h"

namespace shw3host {

class FileRegistry;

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

    // For a file kept once its document is read (a document a caller holds
    // on to): gives back what was made for reading many files in turn, such
    // as a buffer larger than the file, so that every kept file holds about
    // its own bytes. Reads give the same bytes after it.
    virtual void compact() {}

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

}  // namespace shw3host
