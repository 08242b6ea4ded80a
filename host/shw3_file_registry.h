// shw3_file_registry.h: the files of one document: their numbers, the ones
// the filter opens, read limits and failed-read counts.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shw3_file_object.h"

namespace shw3host {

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

}  // namespace shw3host
