// shw3_py_trace.cpp: shw3.trace, one file's call trace as shw3view --trace
// prints it, made without the GIL and returned as text or written to a
// binary file in pieces as it is made.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shw3_py_common.h"
#include "shw3_py_trace.h"
#include "shw3_trace_file.h"

namespace shw3py {

namespace {

// 0 or 1, as shw3view takes an answer.
uint32_t answerOf(int answer, const char* name) {
    if (answer != 0 && answer != 1) {
        throw py::value_error(std::string(name) + " is 0 or 1, not " + std::to_string(answer));
    }
    return static_cast<uint32_t>(answer);
}

py::object trace(const py::object& source, std::optional<int> type, bool io, int answerSection, int answerObject,
                 std::optional<uint64_t> maxRounds, bool properties, const py::object& out) {
    shw3host::FileTraceOptions options;
    if (type) {
        if (*type != SHW3_FILETYPE_SHOW && *type != SHW3_FILETYPE_COMPOUND) {
            throw py::value_error("type must be 1550 or 1555, not " + std::to_string(*type));
        }
        options.trace.fileType = *type;
    }
    options.trace.io = io;
    options.trace.answerSection = answerOf(answerSection, "answer_section");
    options.trace.answerObject = answerOf(answerObject, "answer_object");
    if (maxRounds) {
        if (*maxRounds == 0) throw py::value_error("max_rounds must be at least 1");
        options.trace.maxRounds = *maxRounds;
    }
    options.properties = properties;
    py::object write = out.is_none() ? py::object() : out.attr("write");
    const Source from = sourceOf(source);
    const shw3host::Filter& filter = sharedFilter();

    std::string text;  // the whole trace, when no file takes it
    std::optional<py::error_already_set> writeFailed;
    std::optional<shw3host::HostError> error;
    {
        py::gil_scoped_release released;
        shw3host::OpenedInput input = openSource(from);
        if (!input) {
            error = input.error;
        } else {
            // A write that raises stops the trace; what it raised is raised
            // here, once the filter's calls have returned.
            shw3host::FileTrace traced =
                shw3host::traceFile(filter, *input.file, options, [&](std::string_view piece) {
                    if (!write) {
                        text += piece;
                        return true;
                    }
                    py::gil_scoped_acquire held;
                    try {
                        write(py::bytes(piece.data(), piece.size()));
                        return true;
                    } catch (py::error_already_set& e) {
                        writeFailed.emplace(std::move(e));
                        return false;
                    }
                });
            // The filter's refusal is what its trace shows; only a trace
            // that could not be made is an error.
            if (traced.error && traced.error->code == shw3host::ErrorCode::NotCompound) error = traced.error;
        }
    }
    if (writeFailed) throw std::move(*writeFailed);
    if (error) throw Failure{error->code, error->message, from.path};
    if (write) return py::none();
    return py::str(text);
}

}  // namespace

void bindTrace(py::module_& m) {
    m.def("trace", &trace, py::arg("source"), py::kw_only(), py::arg("type") = py::none(), py::arg("io") = false,
          py::arg("answer_section") = 1, py::arg("answer_object") = 0, py::arg("max_rounds") = py::none(),
          py::arg("properties") = false, py::arg("out") = py::none(),
          "The call trace of one file, exactly as shw3view --trace prints it.");
}

}  // namespace shw3py
