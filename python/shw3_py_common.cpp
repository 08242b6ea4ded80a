// shw3_py_common.cpp: the extension's shared filter, text and sources.
#include "shw3_py_common.h"

#include <cstdlib>
#include <mutex>

namespace shw3py {

namespace {
// Turns what Python callers pass into plain C++ values and back, and loads the filter library once
// for the whole process. setFilterPath feeds filterPath, which sharedFilter reads until a load
// succeeds; a path set after that changes nothing. The work on a document is split in two:
// sourceOf needs the GIL and leaves only C++ data, which openSource can then read without it.
std::string configuredFilterPath;
}  // namespace

void setFilterPath(const std::string& path) { configuredFilterPath = path; }

std::string filterPath() {
    // A variable that is set but empty counts as unset, so the configured path still applies.
    if (const char* env = std::getenv("SHW3_FILTER"); env != nullptr && *env != '\0') return env;
    return configuredFilterPath.empty() ? std::string("libvs_shw3.so") : configuredFilterPath;
}

// Loaded on first use and kept until the process ends: threads of the
// program may still be inside the filter while the interpreter shuts down,
// so it is never unloaded. A failed load is tried again on the next call.
const shw3host::Filter& sharedFilter() {
    static std::mutex mutex;
    static const shw3host::Filter* loaded = nullptr;
    // Held through the load, so that threads making the first call together load one filter; the
    // later ones wait and then find the pointer set.
    std::lock_guard lock(mutex);
    if (loaded == nullptr) {
        std::string path = filterPath();
        std::string error;
        std::unique_ptr<shw3host::Filter> filter = shw3host::Filter::load(path, &error);
        if (!filter) throw Failure{std::nullopt, "cannot load the filter " + path + ": " + error, std::nullopt};
        // Giving up ownership here keeps a static destructor from unloading the filter at exit.
        loaded = filter.release();
    }
    return *loaded;
}

py::str text(const std::string& value) {
    // With "replace" a bad byte cannot make decoding fail: a lone 0xFF comes out as U+FFFD.
    PyObject* decoded = PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), "replace");
    if (decoded == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

namespace {

std::string typeName(const py::object& value) { return py::str(value.get_type().attr("__name__")); }

}  // namespace

std::optional<long long> optionalInteger(const py::object& value, const char* name) {
    if (value.is_none()) return std::nullopt;
    // Lets True through as 1 but refuses 1.0, which has no __index__.
    if (!PyIndex_Check(value.ptr())) {
        throw py::type_error(std::string(name) + " must be an integer or None, not " + typeName(value));
    }
    py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) throw py::error_already_set();
    int overflow = 0;
    const long long out = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    // An overflow returns -1 with no Python exception set, so it is tested before the -1 below:
    // 2**63 ends here.
    if (overflow != 0) {
        throw py::value_error(std::string(name) + " is out of range: " + py::repr(index).cast<std::string>());
    }
    // -1 is also a valid value; only a pending exception makes it a failure.
    if (out == -1 && PyErr_Occurred() != nullptr) throw py::error_already_set();
    return out;
}

std::optional<double> optionalNumber(const py::object& value, const char* name) {
    if (value.is_none()) return std::nullopt;
    // PyNumber_Check accepts complex numbers too, hence the second test.
    if (PyNumber_Check(value.ptr()) == 0 || PyComplex_Check(value.ptr())) {
        throw py::type_error(std::string(name) + " must be a number or None, not " + typeName(value));
    }
    const double out = PyFloat_AsDouble(value.ptr());
    if (out == -1.0 && PyErr_Occurred() != nullptr) throw py::error_already_set();
    return out;
}

Source sourceOf(const py::object& given) {
    Source out;
    py::object source = given;
    // A binary file object: what it holds from where it stands.
    if (!py::isinstance<py::str>(source) && PyObject_CheckBuffer(source.ptr()) == 0 && py::hasattr(source, "read") &&
        !py::hasattr(source, "__fspath__")) {
        // Bytes read here go on to the buffer branch below; a str shows a text-mode file.
        source = source.attr("read")();
        if (PyObject_CheckBuffer(source.ptr()) == 0 || py::isinstance<py::str>(source)) {
            throw py::type_error("a file object given as source must be opened in binary mode");
        }
    }
    if (!py::isinstance<py::str>(source) && PyObject_CheckBuffer(source.ptr()) != 0) {
        // Copied while the GIL is held: the caller may change its buffer
        // once reading runs without it.
        Py_buffer view;
        if (PyObject_GetBuffer(source.ptr(), &view, PyBUF_SIMPLE) != 0) throw py::error_already_set();
        const auto* begin = static_cast<const uint8_t*>(view.buf);
        out.bytes = std::make_shared<const std::vector<uint8_t>>(begin, begin + view.len);
        PyBuffer_Release(&view);
        return out;
    }
    if (!py::isinstance<py::str>(source) && !py::hasattr(source, "__fspath__")) {
        throw py::type_error("source must be a path (str or os.PathLike), bytes or a binary file, not " +
                             std::string(py::str(source.get_type().attr("__name__"))));
    }
    py::module_ os = py::module_::import("os");
    // fsencode turns surrogates in a str back into the raw bytes they stand for, which pathObject
    // reverses.
    out.path = std::string(py::bytes(os.attr("fsencode")(os.attr("fspath")(source))));
    return out;
}

py::object pathObject(const std::optional<std::string>& path) {
    if (!path) return py::none();
    return py::module_::import("os").attr("fsdecode")(py::bytes(*path));
}

shw3host::OpenedInput openSource(const Source& source) {
    return source.path ? shw3host::openDocumentFile(*source.path) : shw3host::openDocumentBytes(source.bytes);
}

}  // namespace shw3py
