// shw3_input.h: a document's file made ready for the filter: from a path or
// from bytes in memory, a compound file (told by its signature) opened
// through the host's own reader, anything else as plain bytes; or the reason it cannot be
// opened, with its error code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shw3_errors.h"
#include "shw3_files.h"

namespace shw3host {

struct OpenedInput {
    std::unique_ptr<FileObject> file;  // null when error is set
    HostError error;
    explicit operator bool() const { return file != nullptr; }
};

// Only regular files are opened; nothing here ever waits on a FIFO. With
// listedRegular, the caller's listing has just found a regular file at path:
// it is not asked again before the open (the open file is, so that a file
// replaced since is still refused as it would have been).
OpenedInput openDocumentFile(const std::string& path, bool listedRegular = false);
OpenedInput openDocumentBytes(std::shared_ptr<const std::vector<uint8_t>> bytes);

}  // namespace shw3host
