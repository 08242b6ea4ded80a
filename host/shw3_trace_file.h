// shw3_trace_file.h: one file's call trace as the inspector and the C
// interface give it: the standard read sequence (or the property-set
// readers) handed out in pieces as it is made, and why the file is no
// document the filter reads, which its trace shows as well.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "shw3_errors.h"
#include "shw3_trace.h"

namespace shw3host {

struct FileTraceOptions {
    TraceOptions trace;       // fileType unset: 1555 for a compound file, else 1550
    bool properties = false;  // the property-set readers instead of the read sequence
};

struct FileTrace {
    // Why the file is no document the filter reads: the filter refused it
    // (its trace was written all the same), or property sets were asked of
    // a file that is no compound file (nothing was written).
    std::optional<HostError> error;
    bool written = true;  // false once out refused a piece: the trace stopped there
};

// Hands the trace of file to out in pieces; out returns false when a piece
// cannot be written, and no more is made then.
FileTrace traceFile(const Filter& filter, FileObject& file, const FileTraceOptions& options,
                    const std::function<bool(std::string_view)>& out);

}  // namespace shw3host
