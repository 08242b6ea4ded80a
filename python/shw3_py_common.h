// shw3_py_common.h: what the parts of the extension share: the one loaded
// filter, the failure raised as the package's exception, host text as
// Python text, and the sources a caller names (a path, bytes, a binary
// file).
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shw3_errors.h"
#include "shw3_input.h"
#include "shw3_loader.h"

namespace shw3py {

namespace py = pybind11;

// A failure the package raises as one of its exceptions (shw3/_errors.py).
struct Failure {
    std::optional<shw3host::ErrorCode> code;  // none: not the file's fault (no filter)
    std::string message;
    std::optional<std::string> file;  // the path, when read from one
};

// The path the package found for the filter (beside it in the build tree or
// after install); $SHW3_FILTER, read when the filter is first needed, wins.
void setFilterPath(const std::string& path);
std::string filterPath();
// Loaded on first use and kept until the process ends; Failure when it
// cannot be loaded (tried again on the next call).
const shw3host::Filter& sharedFilter();

// Text from the host is UTF-8; anything else in it (a name from a damaged
// file) becomes U+FFFD, as in the JSON rendering.
py::str text(const std::string& value);

// Arguments taken as any object and checked here, so that a wrong one is a
// short TypeError naming it (pybind11's own refusal repeats every argument
// given, a document's bytes among them): None or an integer (anything with
// __index__), None or a number of seconds. An integer past 64 bits is a
// ValueError.
std::optional<long long> optionalInteger(const py::object& value, const char* name);
std::optional<double> optionalNumber(const py::object& value, const char* name);

// What a caller named: a path, or bytes copied while the GIL is held.
struct Source {
    std::optional<std::string> path;  // in the file-system encoding
    std::shared_ptr<const std::vector<uint8_t>> bytes;
};
// A path (str or os.PathLike), bytes or a binary file object; TypeError
// for anything else.
Source sourceOf(const py::object& given);
// A path as Python names it (undecodable bytes kept as surrogates).
py::object pathObject(const std::optional<std::string>& path);
// The document's file, or why it cannot be opened; runs without the GIL.
shw3host::OpenedInput openSource(const Source& source);

}  // namespace shw3py
