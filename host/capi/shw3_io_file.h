// shw3_io_file.h: a document's file read through a C caller's callbacks
// (shw3_io): plain data is read where it lies, as the filter asks for it; a
// compound file, or a source that cannot tell its size, is read whole into
// memory once and opened from there.
#pragma once

#include "shw3_host.h"
#include "shw3_input.h"

#include <atomic>
#include <memory>

namespace shw3capi {

// The file over io, and whether a read of the source failed since: the
// filter takes a failed read for the end of the data, so a document read
// through a failing source must not pass for a whole one.
struct IoInput {
    shw3host::OpenedInput input;
    std::shared_ptr<const std::atomic<bool>> readFailed;  // never set for a source read whole
};
IoInput openDocumentIo(const shw3_io& io);

}  // namespace shw3capi
