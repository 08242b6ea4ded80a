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
uint32_t answerOf(const py::object& given, const char* name) {
    if (given.is_none()) throw py::type_error(std::string(name) + " must be 0 or 1, not None");
    const std::optional<long long> answer = optionalInteger(given, name);
    if (answer != 0 && answer != 1) {
        throw py::value_error(std::string(name) + " is 0 or 1, not " + py::repr(given).cast<std::string>());
    }
    return static_cast<uint32_t>(*answer);
}

// A flag as Python takes one: by its truth.
bool truth(const py::object& flag) {
    const int value = PyObject_IsTrue(flag.ptr());
    if (value < 0) throw py::error_already_set();
    return value != 0;
}

py::object trace(const py::object& source, const py::object& givenType, const py::object& io,
                 const py::object& answerSection, const py::object& answerObject, const py::object& givenMaxRounds,
                 const py::object& properties, const py::object& out) {
    const std::optional<long long> type = optionalInteger(givenType, "type");
    const std::optional<long long> maxRounds = optionalInteger(givenMaxRounds, "max_rounds");
    shw3host::FileTraceOptions options;
    if (type) {
        if (*type != SHW3_FILETYPE_SHOW && *type != SHW3_FILETYPE_COMPOUND) {
            throw py::value_error("type must be 1550 or 1555, not " + std::to_string(*type));
        }
        options.trace.fileType = static_cast<int32_t>(*type);
    }
    options.trace.io = truth(io);
    options.trace.answerSection = answerOf(answerSection, "answer_section");
    options.trace.answerObject = answerOf(answerObject, "answer_object");
    if (maxRounds) {
        if (*maxRounds < 1) throw py::value_error("max_rounds must be at least 1, not " + std::to_string(*maxRounds));
        options.trace.maxRounds = static_cast<uint64_t>(*maxRounds);
    }
    options.properties = truth(properties);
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
    // Every option taken as any object and checked when read, so that a
    // wrong one is a short error naming it.
    m.def("trace", &trace, py::arg("source"), py::kw_only(), py::arg("type") = py::none(), py::arg("io") = false,
          py::arg("answer_section") = 1, py::arg("answer_object") = 0, py::arg("max_rounds") = py::none(),
          py::arg("properties") = false, py::arg("out") = py::none(),
          "The call trace of one file, exactly as shw3view --trace prints it.");
}

}  // namespace shw3py
