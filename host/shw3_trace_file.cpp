// shw3_trace_file.cpp: one file's call trace, for the inspector and the C
// interface alike.
#include "shw3_trace_file.h"

#include "shw3_detect.h"
#include "shw3_document.h"

namespace shw3host {

FileTrace traceFile(const Filter& filter, FileObject& file, const FileTraceOptions& options,
                    const std::function<bool(std::string_view)>& out) {
    FileTrace result;
    if (options.properties) {
        if (!file.isCompound()) {
            result.error = HostError{ErrorCode::NotCompound, "not a compound file"};
            return result;
        }
        // Two short streams: the whole text at once.
        result.written = out(traceProperties(filter, file, options.trace.io));
        return result;
    }
    // The trace hands the filter any file: nothing is refused on its content.
    TraceOptions trace = options.trace;
    trace.fileType = trace.fileType.value_or(file.isCompound() ? SHW3_FILETYPE_COMPOUND : SHW3_FILETYPE_SHOW);
    TraceSession session(filter, file, trace);
    session.setOutput(out);
    session.runReadSequence();
    result.written = session.flushOutput();
    if (session.openResult() != VW_OPEN_OK) {
        // Said as a read of the same file says it: what its bytes are not,
        // else how the filter answered.
        Detection detection = detectDocument(file, options.trace.fileType);
        result.error = !detection.ok() ? HostError{detection.code, detection.notAPresentation}
                                       : filterOpenError(*trace.fileType, session.openResult());
    }
    return result;
}

}  // namespace shw3host
