// shw3view_file.h: what shw3view does with one file: find out what it is
// (missing, a folder, a compound file, a plain file that is no
// presentation), drive the filter over it in the chosen mode, and give back
// the output and the error lines, so that a batch can print files in order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shw3_loader.h"
#include "shw3_trace.h"

namespace shw3view {

enum class Output { Text, Json, Trace };

struct ViewOptions {
    Output output = Output::Text;
    bool properties = false;              // property-set mode
    shw3host::TraceOptions trace;         // for Output::Trace
    std::optional<int32_t> fileType;      // --type
    std::optional<std::string> extractDir;
};

struct FileOutcome {
    std::string out;                  // for standard output
    std::vector<std::string> errors;  // "what went wrong", one per line
    bool failed = false;
};

FileOutcome inspectFile(const shw3host::Filter& filter, const std::string& path, const ViewOptions& options);

}  // namespace shw3view
