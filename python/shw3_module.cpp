// shw3_module.cpp: the extension behind the shw3 Python package. Documents
// are read through the host's one way (shw3host::Document), rendered by the
// host's own renderers, and their failures raised as the package's
// exceptions. Reading runs without the GIL; one loaded filter serves every
// thread.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shw3_document.h"
#include "shw3_input.h"
#include "shw3_loader.h"
#include "shw3_render.h"

namespace py = pybind11;

namespace {

using shw3host::ErrorCode;
using shw3host::HostError;

// ---- the filter

// The path the package found for the filter (beside it in the build tree or
// after install); $SHW3_FILTER, read when the filter is first needed, wins.
std::string configuredFilterPath;

// A failure the package raises as one of its exceptions (shw3/_errors.py).
struct Failure {
    std::optional<ErrorCode> code;  // none: not the file's fault (no filter)
    std::string message;
    std::optional<std::string> file;  // the path, when read from one
};

std::string filterPath() {
    if (const char* env = std::getenv("SHW3_FILTER"); env != nullptr && *env != '\0') return env;
    return configuredFilterPath.empty() ? std::string("libvs_shw3.so") : configuredFilterPath;
}

// Loaded on first use and kept until the process ends: threads of the
// program may still be inside the filter while the interpreter shuts down,
// so it is never unloaded. A failed load is tried again on the next call.
const shw3host::Filter& sharedFilter() {
    static std::mutex mutex;
    static const shw3host::Filter* loaded = nullptr;
    std::lock_guard lock(mutex);
    if (loaded == nullptr) {
        std::string path = filterPath();
        std::string error;
        std::unique_ptr<shw3host::Filter> filter = shw3host::Filter::load(path, &error);
        if (!filter) throw Failure{std::nullopt, "cannot load the filter " + path + ": " + error, std::nullopt};
        loaded = filter.release();
    }
    return *loaded;
}

// ---- values

// Text from the host is UTF-8; anything else in it (a name from a damaged
// file) becomes U+FFFD, as in the JSON rendering.
py::str text(const std::string& value) {
    PyObject* decoded = PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), "replace");
    if (decoded == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

py::object dateValue(double days) {
    std::optional<std::string> iso = shw3host::isoDateFromDays(days);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!iso || std::sscanf(iso->c_str(), "%d-%d-%dT%d:%d:%dZ", &year, &month, &day, &hour, &minute, &second) != 6) {
        return py::none();
    }
    py::module_ datetime = py::module_::import("datetime");
    return datetime.attr("datetime")(year, month, day, hour, minute, second, py::arg("tzinfo") = datetime.attr("timezone").attr("utc"));
}

py::object propertyValue(const shw3host::PropertyValue& value) {
    using Kind = shw3host::PropertyValue::Kind;
    switch (value.kind) {
        case Kind::String: return text(value.text);
        case Kind::Integer: return py::int_(value.integer);
        case Kind::Real: return py::float_(value.real);
        case Kind::Boolean: return py::bool_(value.boolean);
        case Kind::Date: return dateValue(value.real);
        case Kind::None: break;
    }
    return py::none();
}

// A rendering's JSON text as Python objects, through Python's own parser, so
// that every field the renderer gives arrives as it is.
py::object parsed(const std::string& json) { return py::module_::import("json").attr("loads")(text(json)); }

// ---- sources

struct Source {
    std::optional<std::string> path;  // in the file-system encoding
    std::shared_ptr<const std::vector<uint8_t>> bytes;
};

Source sourceOf(const py::object& source) {
    Source out;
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
        throw py::type_error("source must be a path (str or os.PathLike) or bytes, not " +
                             std::string(py::str(source.get_type().attr("__name__"))));
    }
    py::module_ os = py::module_::import("os");
    out.path = std::string(py::bytes(os.attr("fsencode")(os.attr("fspath")(source))));
    return out;
}

// A path as Python names it (undecodable bytes kept as surrogates).
py::object pathObject(const std::optional<std::string>& path) {
    if (!path) return py::none();
    return py::module_::import("os").attr("fsdecode")(py::bytes(*path));
}

shw3host::OpenedInput openSource(const Source& source) {
    return source.path ? shw3host::openDocumentFile(*source.path) : shw3host::openDocumentBytes(source.bytes);
}

// ---- documents

// A read document and the lock of its open file, which every copy of object
// data moves through.
struct DocumentState {
    explicit DocumentState(shw3host::Document read) : document(std::move(read)) {}
    shw3host::Document document;
    std::mutex fileLock;
};

class SlideObject {
public:
    explicit SlideObject(shw3host::CollectedObject object) : object_(std::move(object)) {}
    const shw3host::CollectedObject& object() const { return object_; }

private:
    shw3host::CollectedObject object_;
};

class Section {
public:
    explicit Section(const shw3host::CollectedSection& section) : section_(section) {}
    const shw3host::CollectedSection& section() const { return section_; }

private:
    shw3host::CollectedSection section_;
};

py::list objectsOf(const shw3host::CollectedSection& section) {
    py::list out;
    for (const auto& o : section.objects) out.append(py::cast(SlideObject(o)));
    return out;
}

class DocumentHandle {
public:
    DocumentHandle(std::shared_ptr<DocumentState> state, std::optional<std::string> file)
        : state_(std::move(state)), file_(std::move(file)) {}

    const shw3host::Document& document() const { return state_->document; }
    const shw3host::CollectedDocument& contents() const { return state_->document.contents(); }
    py::object file() const { return pathObject(file_); }

    py::list sections(std::optional<bool> notes) const {
        py::list out;
        for (const auto& s : contents().sections) {
            if (!notes || s.note == *notes) out.append(py::cast(Section(s)));
        }
        return out;
    }

    py::list noteTexts() const {
        py::list out;
        for (const auto& s : contents().sections) {
            if (s.note) out.append(text(s.text));
        }
        return out;
    }

    py::dict properties() const {
        py::dict out;
        for (const shw3host::NamedProperty& named : shw3host::namedProperties()) {
            const shw3host::CollectedProperty* p = contents().property(named.code);
            out[named.key] = p != nullptr ? propertyValue(p->value) : py::none();
        }
        return out;
    }

    py::list userDefined() const {
        py::list out;
        for (const auto& p : contents().properties) {
            if (p.userDefined()) out.append(py::make_tuple(text(p.name), propertyValue(p.value)));
        }
        return out;
    }

    py::bytes objectBytes(const SlideObject& object) const {
        const shw3host::CollectedObject& o = object.object();
        std::string data;
        std::string error;
        bool copied = false;
        {
            py::gil_scoped_release released;
            std::lock_guard lock(state_->fileLock);
            data.reserve(o.length);
            copied = document().copyObject(
                o,
                [&data](std::span<const uint8_t> piece) {
                    data.append(reinterpret_cast<const char*>(piece.data()), piece.size());
                    return true;
                },
                &error);
        }
        if (!copied) {
            throw Failure{ErrorCode::Damaged,
                          "object at " + std::to_string(o.offset) + " (" + std::to_string(o.length) + " bytes): " + error,
                          file_};
        }
        return py::bytes(data);
    }

    std::string json() const {
        py::gil_scoped_release released;
        return shw3host::documentJsonLine(document());
    }

private:
    std::shared_ptr<DocumentState> state_;
    std::optional<std::string> file_;
};

std::optional<int32_t> fileTypeOf(const std::optional<int>& type) {
    if (!type) return std::nullopt;
    if (*type != SHW3_FILETYPE_SHOW && *type != SHW3_FILETYPE_COMPOUND) {
        throw py::value_error("type must be 1550 or 1555, not " + std::to_string(*type));
    }
    return *type;
}

DocumentHandle readDocument(const py::object& source, std::optional<int> type) {
    shw3host::ReadOptions options;
    options.fileType = fileTypeOf(type);
    Source from = sourceOf(source);
    const shw3host::Filter& filter = sharedFilter();
    std::optional<HostError> error;
    std::optional<shw3host::Document> document;
    {
        py::gil_scoped_release released;
        shw3host::OpenedInput input = openSource(from);
        if (!input) {
            error = input.error;
        } else {
            document.emplace(shw3host::Document::read(filter, std::move(input.file), options));
            if (!document->ok()) error = *document->error();
        }
    }
    if (error) throw Failure{error->code, error->message, from.path};
    return DocumentHandle(std::make_shared<DocumentState>(std::move(*document)), from.path);
}

py::object readProperties(const py::object& source) {
    Source from = sourceOf(source);
    const shw3host::Filter& filter = sharedFilter();
    std::optional<HostError> error;
    std::string json;
    {
        py::gil_scoped_release released;
        shw3host::OpenedInput input = openSource(from);
        if (!input) {
            error = input.error;
        } else {
            shw3host::PropertySets sets = shw3host::readPropertySets(filter, *input.file);
            if (sets.error) {
                error = sets.error;
            } else {
                json = shw3host::jsonLine(shw3host::propertySetsJson(sets));
            }
        }
    }
    if (error) throw Failure{error->code, error->message, from.path};
    return parsed(json);
}

// Raises the package's exception for a failure: the class for its code,
// with the message, the code's name, the file and the error's JSON object.
void raise(const Failure& failure) {
    py::module_ errors = py::module_::import("shw3._errors");
    py::object code = failure.code ? py::object(py::str(shw3host::errorCodeName(*failure.code))) : py::object(py::none());
    py::object record = py::none();
    if (failure.code) {
        record = text(shw3host::jsonLine(shw3host::Json{{"error", shw3host::errorJson(HostError{*failure.code, failure.message})}}));
    }
    py::object exception = errors.attr("_error_for")(text(failure.message), code, pathObject(failure.file), record);
    PyErr_SetObject(exception.get_type().ptr(), exception.ptr());
}

}  // namespace

PYBIND11_MODULE(_shw3, m) {
    m.doc() = "The shw3 reader's extension; use the shw3 package.";

    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const Failure& failure) {
            raise(failure);
        }
    });

    m.def("_set_filter_path", [](const std::string& path) { configuredFilterPath = path; });
    m.def("_filter_path", &filterPath);

    py::class_<SlideObject>(m, "Object", "An object of a slide: where its data lies and what it is.")
        .def_property_readonly("offset", [](const SlideObject& o) { return o.object().offset; },
                               "Position of the object's data in its stream.")
        .def_property_readonly("length", [](const SlideObject& o) { return o.object().length; },
                               "Length of the object's data in bytes.")
        .def_property_readonly("flags", [](const SlideObject& o) { return o.object().flags; }, "The object's flags.")
        .def_property_readonly("kind", [](const SlideObject& o) { return shw3host::objectKind(o.object().flags); },
                               "\"picture\", \"graphic\", or \"flags 0x...\" for other flags.")
        .def_property_readonly("stream", [](const SlideObject& o) { return text(o.object().stream); },
                               "The stream that holds the data; \"\" for the file itself.")
        .def("__eq__", [](const SlideObject& a, const SlideObject& b) {
            const auto& x = a.object();
            const auto& y = b.object();
            return x.offset == y.offset && x.length == y.length && x.flags == y.flags && x.stream == y.stream;
        })
        .def("__hash__", [](const SlideObject& o) {
            const auto& x = o.object();
            return py::hash(py::make_tuple(x.offset, x.length, x.flags, text(x.stream)));
        })
        .def("__repr__", [](const SlideObject& o) {
            const auto& x = o.object();
            return "<shw3.Object " + shw3host::objectKind(x.flags) + " at " + std::to_string(x.offset) + ", " +
                   std::to_string(x.length) + " bytes>";
        });

    py::class_<Section>(m, "Section", "A section of a document: a note or a slide.")
        .def_property_readonly("kind", [](const Section& s) { return s.section().note ? "note" : "slide"; },
                               "\"note\" or \"slide\".")
        .def_property_readonly(
            "name",
            [](const Section& s) -> py::object {
                return s.section().name.empty() ? py::object(py::none()) : py::object(text(s.section().name));
            },
            "The slide's name, or None.")
        .def_property_readonly("text", [](const Section& s) { return text(s.section().text); },
                               "The note's text (\"\" for a slide without text).")
        .def_property_readonly("unmapped", [](const Section& s) { return s.section().unmapped; },
                               "Characters of the text that had no table and became U+FFFD.")
        .def_property_readonly("objects", [](const Section& s) { return objectsOf(s.section()); },
                               "The section's objects, in order.")
        .def("__repr__", [](const Section& s) {
            const auto& x = s.section();
            if (x.note) return text("<shw3.Section note, " + std::to_string(x.text.size()) + " bytes of text>");
            return text("<shw3.Section slide " + (x.name.empty() ? std::string("(no name)") : x.name) + ", " +
                        std::to_string(x.objects.size()) + " objects>");
        });

    py::class_<DocumentHandle>(m, "Document", "A document read whole.")
        .def_property_readonly("file", [](const DocumentHandle& d) { return d.file(); },
                               "The path it was read from, or None for bytes.")
        .def_property_readonly("file_type", [](const DocumentHandle& d) { return d.document().fileType(); },
                               "1550 (presentation data) or 1555 (compound file).")
        .def_property_readonly("format", [](const DocumentHandle& d) { return text(d.document().formatName()); },
                               "The format's name as the filter gives it.")
        .def_property_readonly("sections", [](const DocumentHandle& d) { return d.sections(std::nullopt); },
                               "Notes and slides in document order.")
        .def_property_readonly("notes", &DocumentHandle::noteTexts, "The notes' texts, in order.")
        .def_property_readonly("slides", [](const DocumentHandle& d) { return d.sections(false); },
                               "The slides, in order.")
        .def_property_readonly("properties", &DocumentHandle::properties,
                               "The ten document properties, value or None.")
        .def_property_readonly("user_defined", &DocumentHandle::userDefined, "User-defined properties as (name, value).")
        .def("object_bytes", &DocumentHandle::objectBytes, py::arg("obj"), "The data of an object of this document.")
        .def("to_dict", [](const DocumentHandle& d) { return parsed(d.json()); },
             "The document as one line of `shw3view --json`, less \"file\".")
        .def("__repr__", [](const DocumentHandle& d) {
            const auto& c = d.contents();
            size_t notes = 0;
            for (const auto& s : c.sections) notes += s.note ? 1 : 0;
            return "<shw3.Document " + std::to_string(d.document().fileType()) + ", " + std::to_string(notes) +
                   " notes, " + std::to_string(c.sections.size() - notes) + " slides>";
        });

    m.def("read", &readDocument, py::arg("source"), py::kw_only(), py::arg("type") = py::none(),
          "Reads a document from a path or from bytes.");
    m.def("properties", &readProperties, py::arg("source"), "The property sets of any compound file.");
}
