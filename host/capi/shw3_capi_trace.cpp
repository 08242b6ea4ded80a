// shw3_capi_trace.cpp: the call trace from C (shw3_trace_path, _memory,
// _io): one file's trace handed to the caller's writer as shw3view --trace
// prints it.
#include <memory>
#include <string_view>
#include <vector>

#include "shw3_capi_handles.h"
#include "shw3_capi_status.h"
#include "shw3_host.h"
#include "shw3_input.h"
#include "shw3_io_file.h"
#include "shw3_trace_file.h"

using namespace shw3capi;

namespace {

// Options a program gives: the size it was built with, a type, answers of
// 0 or 1.
shw3_status checkTraceOptions(const shw3_trace_options* options) noexcept {
    if (options == nullptr) return record(SHW3_E_BAD_ARGUMENT, "no options");
    // Members a later library adds come after these; a program built with
    // this header has them all.
    if (options->size < sizeof(shw3_trace_options)) {
        return recordf(SHW3_E_BAD_ARGUMENT,
                       "the options are %zu bytes, not %zu (set size with SHW3_TRACE_OPTIONS_INIT)", options->size,
                       sizeof(shw3_trace_options));
    }
    if ((options->answer_section != 0 && options->answer_section != 1) ||
        (options->answer_object != 0 && options->answer_object != 1)) {
        return recordf(SHW3_E_BAD_ARGUMENT, "the answers at a section's and an object's end are 0 or 1, not %d and %d",
                       options->answer_section, options->answer_object);
    }
    return checkType(options->type);
}

// What the entry points all check before the source.
shw3_status checkCall(const shw3_filter* filter, const shw3_trace_options* options, shw3_write_fn write) noexcept {
    if (!isFilter(filter)) return record(SHW3_E_BAD_ARGUMENT, "no filter");
    if (write == nullptr) return record(SHW3_E_BAD_ARGUMENT, "no writer");
    return checkTraceOptions(options);
}

// Traces the file input opened, into write.
shw3_status traceInput(const shw3_filter* filter, shw3host::OpenedInput input, const shw3_trace_options& asked,
                       shw3_write_fn write, void* context) {
    if (!input) return record(statusOf(input.error.code), input.error.message);
    shw3host::FileTraceOptions options;
    options.trace.io = asked.io != 0;
    options.trace.answerSection = static_cast<uint32_t>(asked.answer_section);
    options.trace.answerObject = static_cast<uint32_t>(asked.answer_object);
    if (asked.max_rounds != 0) options.trace.maxRounds = asked.max_rounds;
    if (asked.type != SHW3_TYPE_DETECT) options.trace.fileType = asked.type;
    options.properties = asked.properties != 0;
    shw3host::FileTrace traced =
        shw3host::traceFile(*filter->filter, *input.file, options, [&](std::string_view text) {
            return text.empty() || write(context, text.data(), text.size()) == 0;
        });
    if (!traced.written) return record(SHW3_E_WRITE_FAILED, "the writer stopped the trace");
    if (traced.error) return record(statusOf(traced.error->code), traced.error->message);
    return succeeded();
}

}  // namespace

extern "C" {

shw3_status shw3_trace_path(const shw3_filter* filter, const char* path, const shw3_trace_options* options,
                            shw3_write_fn write, void* context) {
    if (checkCall(filter, options, write) != SHW3_OK) return SHW3_E_BAD_ARGUMENT;
    if (path == nullptr) return record(SHW3_E_BAD_ARGUMENT, "no path");
    return guarded([&] { return traceInput(filter, shw3host::openDocumentFile(path), *options, write, context); });
}

shw3_status shw3_trace_memory(const shw3_filter* filter, const void* data, size_t size,
                              const shw3_trace_options* options, shw3_write_fn write, void* context) {
    if (checkCall(filter, options, write) != SHW3_OK) return SHW3_E_BAD_ARGUMENT;
    if (data == nullptr && size != 0) return record(SHW3_E_BAD_ARGUMENT, "no data");
    return guarded([&] {
        const auto* bytes = static_cast<const uint8_t*>(data);
        auto copy = std::make_shared<const std::vector<uint8_t>>(bytes, bytes + size);
        return traceInput(filter, shw3host::openDocumentBytes(std::move(copy)), *options, write, context);
    });
}

shw3_status shw3_trace_io(const shw3_filter* filter, const shw3_io* io, const shw3_trace_options* options,
                          shw3_write_fn write, void* context) {
    if (checkCall(filter, options, write) != SHW3_OK) return SHW3_E_BAD_ARGUMENT;
    if (io == nullptr || io->read == nullptr || io->seek == nullptr || io->size == nullptr) {
        return record(SHW3_E_BAD_ARGUMENT, "no source: read, seek and size are all needed");
    }
    return guarded([&] {
        IoInput source = openDocumentIo(*io);
        shw3_status status = traceInput(filter, std::move(source.input), *options, write, context);
        // The filter takes a failed read for the end of the data: the trace
        // shows less than the file holds.
        if (SHW3_SUCCEEDED(status) && source.readFailed->load()) {
            return record(SHW3_E_UNREADABLE, "unreadable (the source failed a read)");
        }
        return status;
    });
}

}  // extern "C"
