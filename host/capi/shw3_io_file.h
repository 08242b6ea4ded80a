// shw3_io_file.h: a document's file read through a C caller's callbacks
// (shw3_io): plain data is read where it lies, as the filter asks for it; a
// compound file, or a source that cannot tell its size, is read whole into
// memory once and opened from there.
#pragma once

#include "shw3_host.h"
#include "shw3_input.h"

namespace shw3capi {

shw3host::OpenedInput openDocumentIo(const shw3_io& io);

}  // namespace shw3capi
