// shw3_file_faults.h: what a test or the trace hooks onto a file: faults
// that make one operation fail, and the observer that sees every call.
#pragma once

#include <cstdint>
#include <string>

namespace shw3host {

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

}  // namespace shw3host
