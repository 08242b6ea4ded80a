// shw3_module.cpp: the extension behind the shw3 Python package. Documents
// are read through the host's one way (shw3host::Document), rendered by the
// host's own renderers, and their failures raised as the package's
// exceptions. Reading runs without the GIL, and read_many reads a batch on
// several threads within one release of it; one loaded filter serves every
// thread. A document pickles as the bytes of its file, read again on the
// other side.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "shw3_data_format.h"
#include "shw3_document.h"
#include "shw3_input.h"
#include "shw3_loader.h"
#include "shw3_render.h"
#include "shw3_dates.h"
#include "shw3_py_common.h"
#include "shw3_py_trace.h"

namespace py = pybind11;
using namespace shw3py;

namespace {

using shw3host::ErrorCode;
using shw3host::HostError;

// ---- values

py::object dateValue(double days) {
    // The pattern takes text such as "2024-03-05T10:20:30Z" and must fill all six numbers. A day
    // count with no ISO form, or text that fills fewer than six, gives None instead of a
    // half-filled date.
    std::optional<std::string> iso = shw3host::isoDateFromDays(days);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!iso || std::sscanf(iso->c_str(), "%d-%d-%dT%d:%d:%dZ", &year, &month, &day, &hour, &minute, &second) != 6) {
        return py::none();
    }
    py::module_ datetime = py::module_::import("datetime");
    // The tzinfo makes the datetime aware, so Python compares it correctly with other aware times.
    // A naive one would raise TypeError when ordered against them.
    return datetime.attr("datetime")(year, month, day, hour, minute, second, py::arg("tzinfo") = datetime.attr("timezone").attr("utc"));
}

// Turns a stored property into a plain Python value by its kind. Only the field that belongs to
// the kind is read, and Date shares the field real with Real, there as a count of days for
// dateValue.
py::object propertyValue(const shw3host::PropertyValue& value) {
    using Kind = shw3host::PropertyValue::Kind;
    switch (value.kind) {
        case Kind::String: return text(value.text);
        case Kind::Integer: return py::int_(value.integer);
        case Kind::Real: return py::float_(value.real);
        case Kind::Boolean: return py::bool_(value.boolean);
        case Kind::Date: return dateValue(value.real);
        // Kind::None leaves the switch for the common return, as would a kind the switch does not
        // list, so both arrive as None.
        case Kind::None: break;
    }
    return py::none();
}

// A rendering's JSON text as Python objects, through Python's own parser, so
// that every field the renderer gives arrives as it is.
py::object parsed(const std::string& json) { return py::module_::import("json").attr("loads")(text(json)); }

// ---- documents

// A read document and the lock of its open file, which every copy of object
// data moves through.
struct DocumentState {
    // Takes over the document by move. maxText is kept beside it because pickling has to compare
    // and repeat the limit later.
    DocumentState(shw3host::Document read, uint64_t cutAt) : document(std::move(read)), maxText(cutAt) {}
    shw3host::Document document;
    uint64_t maxText;  // as it was read, so that it pickles as it is
    // A mutex can be neither copied nor moved, so this state is built in place by make_shared and
    // passed on by shared pointer. Handles on the same state therefore lock the same mutex.
    std::mutex fileLock;
};

// One object's description together with the address of the state it came from. The address is an
// identity to compare, never followed, and it does not keep the document alive, so the description
// can be read after the document is gone but its data cannot.
class SlideObject {
public:
    SlideObject(shw3host::CollectedObject object, const void* owner) : object_(std::move(object)), owner_(owner) {}
    const shw3host::CollectedObject& object() const { return object_; }
    // The state of the document it came from: only that one holds its data.
    const void* owner() const { return owner_; }

private:
    shw3host::CollectedObject object_;
    const void* owner_;
};

// Holds its own copy of the section, so text and objects stay usable after the document handle is
// dropped. The owner address is passed on to the objects made from it, which is how a later
// object_bytes call recognises them.
class Section {
public:
    Section(const shw3host::CollectedSection& section, const void* owner) : section_(section), owner_(owner) {}
    const shw3host::CollectedSection& section() const { return section_; }
    const void* owner() const { return owner_; }

private:
    shw3host::CollectedSection section_;
    const void* owner_;
};

// Builds a new list of new wrappers at each call. Changing the list in Python does not touch the
// section, and two calls give objects that are equal but not identical.
py::list objectsOf(const Section& section) {
    py::list out;
    for (const auto& o : section.section().objects) out.append(py::cast(SlideObject(o, section.owner())));
    return out;
}

// A metadata value as Python has it: dates as datetime in UTC, lists as
// lists, what has no plain form as a dict with its "type".
py::object metadataValue(const shw3host::MetadataValue& value) {
    // The lambda is compiled once for each alternative of the variant, and if constexpr keeps just
    // the branch that fits the type. An alternative without a branch of its own falls to py::cast
    // at the end, so a new one needs either a pybind11 conversion or a branch here.
    return std::visit(
        [](const auto& v) -> py::object {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return text(v);
            } else if constexpr (std::is_same_v<T, shw3host::MetadataDate>) {
                // Older Pythons' fromisoformat refuses a final "Z", so "2024-03-05T10:20:30Z" is
                // handed over as "2024-03-05T10:20:30+00:00". Text without the "Z" goes through as
                // it is.
                return py::module_::import("datetime").attr("datetime").attr("fromisoformat")(
                    v.iso.ends_with("Z") ? v.iso.substr(0, v.iso.size() - 1) + "+00:00" : v.iso);
            } else if constexpr (std::is_same_v<T, shw3host::MetadataOther>) {
                // A vector becomes a list by calling metadataValue on its elements, so a vector
                // inside a vector becomes a list inside a list. This case returns before the dict
                // is made and carries no "type" key.
                if (v.type == "vector") {
                    py::list elements;
                    for (const shw3host::MetadataValue& e : v.elements) elements.append(metadataValue(e));
                    return elements;
                }
                py::dict o;
                o["type"] = text(v.type);
                // The note, bytes and value keys are set only when there is something to give, so
                // Python code should test for a key before reading it.
                if (!v.note.empty()) o["note"] = text(v.note);
                if (v.bytes) o["bytes"] = *v.bytes;
                if (v.value) o["value"] = *v.value;
                return o;
            } else {
                return py::cast(v);
            }
        },
        value.value);
}

// The typed metadata and the warnings of a document read whole or on demand.
template <typename AnyDocument>
py::dict metadataOf(const AnyDocument& document) {
    // Entries are assigned in order, so if two had the same key the later value would replace the
    // earlier one in the dict.
    py::dict out;
    for (const shw3host::MetadataEntry& e : document.metadata().entries) out[text(e.key)] = metadataValue(e.value);
    return out;
}

// Works for both kinds of document because it needs no more than a warnings() that can be looped
// over. The list is a new one at each call.
template <typename AnyDocument>
py::list warningsOf(const AnyDocument& document) {
    py::list out;
    for (const std::string& w : document.warnings()) out.append(text(w));
    return out;
}

// Runs reach(&error) on a document's open file with the GIL released and
// the document's file lock held, and gives what it gave. A file that
// changed, or an answer that says the data of o cannot be reached, is
// raised naming the object's file.
template <typename Reach>
auto reachObject(std::mutex& fileLock, const shw3host::CollectedObject& o, const std::optional<std::string>& path,
                 Reach&& reach) {
    // The result type is taken from reach itself and starts out default-made, which must test as
    // false. A type used here therefore has to be default constructible and testable as a bool.
    std::string error;
    decltype(reach(&error)) reached{};
    {
        // The GIL is released before the lock is waited for, and the lock is destroyed first at
        // the end of the block. A thread thus never waits for the lock while holding the GIL, nor
        // for the GIL while holding the lock; swapping these two lines could make two threads
        // block each other.
        py::gil_scoped_release released;
        std::lock_guard lock(fileLock);
        try {
            reached = reach(&error);
        } catch (const shw3host::HostFailure& failure) {
            // The failure is built from C++ values alone, since the GIL is not held here. Leaving
            // the block by this throw frees the lock and takes the GIL back before pybind11 turns
            // the exception into a Python one.
            throw Failure{failure.error().code, failure.error().message, path};
        }
    }
    // The second way to fail: reach returned normally but with an empty answer and its reason in
    // error. The message gives the place and claimed size, as in "object at 4096 (1200 bytes): "
    // followed by the reason.
    if (!reached) {
        throw Failure{ErrorCode::Damaged,
                      "object at " + std::to_string(o.offset) + " (" + std::to_string(o.length) + " bytes): " + error,
                      path};
    }
    return reached;
}

// The data of o, an object of the document open in file. Room is made for
// the length the object claims only as far as the file could hold it: a
// damaged object claims up to 4 GiB.
py::bytes objectData(shw3host::FileObject& file, std::mutex& fileLock, const shw3host::CollectedObject& o,
                     const std::optional<std::string>& path) {
    // The pieces are gathered in a std::string because no Python object may be made while the GIL
    // is released. The bytes object is built after reachObject has returned, at the cost of one
    // copy.
    std::string data;
    reachObject(fileLock, o, path, [&](std::string* error) {
        // An object that claims 4,000,000,000 bytes in a file of 10,000 reserves 10,000. This runs
        // inside the callback so that file.size() is also asked under the file lock.
        data.reserve(static_cast<size_t>(std::min<uint64_t>(o.length, file.size())));
        return shw3host::copyObjectData(
            file, o,
            [&data](std::span<const uint8_t> piece) {
                data.append(reinterpret_cast<const char*>(piece.data()), piece.size());
                return true;
            },
            error);
    });
    return py::bytes(data);
}

// The format of an object's data ("png", ..., "bin"), told by its first
// bytes; DamagedError as objectData gives it when a copy would fail.
std::string_view objectFormat(shw3host::FileObject& file, std::mutex& fileLock, const shw3host::CollectedObject& o,
                              const std::optional<std::string>& path) {
    // The result can be dereferenced without a test because reachObject throws when it is empty.
    return *reachObject(fileLock, o, path,
                        [&](std::string* error) { return shw3host::objectDataFormat(file, o, error); });
}

// What Python holds as a Document: a shared state and the path to report for it. Two handles may
// share one state under different paths, and objects taken through one are then accepted by the
// other, since ownership is judged by the state's address.
class DocumentHandle {
public:
    DocumentHandle(std::shared_ptr<DocumentState> state, std::optional<std::string> file)
        : state_(std::move(state)), file_(std::move(file)) {}
    // The same document under another path.
    DocumentHandle(const DocumentHandle& other, std::optional<std::string> file)
        : state_(other.state_), file_(std::move(file)) {}

    const shw3host::Document& document() const { return state_->document; }
    uint64_t maxText() const { return state_->maxText; }
    const shw3host::CollectedDocument& contents() const { return state_->document.contents(); }
    py::object file() const { return pathObject(file_); }

    // No value for notes takes all sections, true the notes alone and false the slides alone. The
    // sections are copied into new wrappers at each call, so a loop in Python should fetch the
    // list once and keep it.
    py::list sections(std::optional<bool> notes) const {
        py::list out;
        for (const auto& s : contents().sections) {
            if (!notes || s.note == *notes) out.append(py::cast(Section(s, state_.get())));
        }
        return out;
    }

    // Notes with empty text are kept as "", so the list has one entry for each note and lines up
    // with the notes among the sections.
    py::list noteTexts() const {
        py::list out;
        for (const auto& s : contents().sections) {
            if (s.note) out.append(text(s.text));
        }
        return out;
    }

    // The keys come from the fixed table of named properties and not from the document, so the
    // dict has the same keys for any document. A property that is absent and one whose value has
    // no plain form both show as None.
    py::dict properties() const {
        py::dict out;
        for (const shw3host::NamedProperty& named : shw3host::namedProperties()) {
            const shw3host::CollectedProperty* p = contents().property(named.code);
            out[named.key] = p != nullptr ? propertyValue(p->value) : py::none();
        }
        return out;
    }

    // A list of pairs and not a dict, so names that occur twice are both kept, in the document's
    // order.
    py::list userDefined() const {
        py::list out;
        for (const auto& p : contents().properties) {
            if (p.userDefined()) out.append(py::make_tuple(text(p.name), propertyValue(p.value)));
        }
        return out;
    }

    // The owner is checked before the file is touched. An offset and length taken from another
    // document would otherwise be applied to this file and return bytes that have nothing to do
    // with the object.
    py::bytes objectBytes(const SlideObject& object) const {
        if (object.owner() != state_.get()) throw py::value_error("the object belongs to another document");
        return objectData(*document().file(), state_->fileLock, object.object(), file_);
    }

    // Needs the same owner check as objectBytes, because telling the format also reads the
    // object's first bytes from this document's file.
    std::string_view objectFormatOf(const SlideObject& object) const {
        if (object.owner() != state_.get()) throw py::value_error("the object belongs to another document");
        return objectFormat(*document().file(), state_->fileLock, object.object(), file_);
    }

    // The text is rendered into a C++ string while other Python threads run. The inner block ends
    // before text() is called, because making the str needs the GIL again.
    py::str plainText() const {
        std::string out;
        {
            py::gil_scoped_release released;
            out = shw3host::plainText(document());
        }
        return text(out);
    }

    // Gives a std::string and not a Python object, so the return value can be built while the GIL
    // is still released. Callers turn it into a str or parse it once the GIL is back.
    std::string json() const {
        py::gil_scoped_release released;
        return shw3host::documentJsonLine(document());
    }

    py::dict metadata() const { return metadataOf(document()); }

    py::list warnings() const { return warningsOf(document()); }

    // The bytes of its file, from the start, as the file object reads them.
    py::bytes fileBytes() const {
        // The whole file is collected in memory before the bytes object is made, so pickling a
        // large document briefly holds its content twice.
        std::string bytes;
        bool ok = true;
        {
            py::gil_scoped_release released;
            std::lock_guard lock(state_->fileLock);
            shw3host::FileObject* file = document().file();
            // Earlier object copies may have left the file position anywhere, so reading starts
            // with a seek to 0. The lock is held over the seek and the whole loop, otherwise
            // another thread's copy could move the position between two reads.
            ok = file->seek(SHW3_SEEK_SET, 0) == 0;
            char buffer[64 * 1024];
            // The loop ends on a failed read or on a count of 0, which is the end of the file.
            // With full reads, a file of 150,000 bytes comes as 65,536, 65,536 and 18,928 bytes
            // and then 0.
            uint32_t count = 0;
            while (ok && (ok = file->read(buffer, sizeof buffer, &count) == 0) && count > 0) bytes.append(buffer, count);
        }
        // Thrown outside the block, with the lock freed and the GIL held again. Bytes read before
        // the failure are dropped, so a shortened file is never pickled as if it were whole.
        if (!ok) throw Failure{ErrorCode::Unreadable, "its file cannot be read again", file_};
        return py::bytes(bytes);
    }

    const std::optional<std::string>& path() const { return file_; }

private:
    // Shared, so that restoreDocument can put another path on a document without reading it again.
    // Its address also serves as the owner mark in sections and objects.
    std::shared_ptr<DocumentState> state_;
    std::optional<std::string> file_;
};

// None gives an empty optional, which leaves the type in the read options unset. Must be called
// with the GIL, since it reads a Python object.
std::optional<int32_t> fileTypeOf(const py::object& given) {
    const std::optional<long long> type = optionalInteger(given, "type");
    if (!type) return std::nullopt;
    // The check is made on the wide integer before it is narrowed. Cast first, 4294968846 (2 to
    // the 32nd plus 1550) would wrap to 1550 and be accepted.
    if (*type != SHW3_FILETYPE_SHOW && *type != SHW3_FILETYPE_COMPOUND) {
        throw py::value_error("type must be 1550 or 1555, not " + std::to_string(*type));
    }
    return static_cast<int32_t>(*type);
}

// How documents are read, as shw3view's --type, --timeout and --max-text
// say it. Each document's time is counted from its own start.
struct Asked {
    // The settings common to all sources of a call. The deadline is not set here but in forOne,
    // because one deadline shared by a batch would leave the last sources less time than the
    // first.
    shw3host::ReadOptions options;
    double timeout = 0;  // seconds; 0: no end

    // Works on a copy, as one const Asked is used by several threads at once. It has to be called
    // when a source's turn comes, since the clock for that source starts with this call.
    shw3host::ReadOptions forOne() const {
        shw3host::ReadOptions one = options;
        one.deadline = shw3host::deadlineAfter(timeout);
        return one;
    }
    // A time-out said in the seconds it was given, as shw3view says it.
    HostError reported(HostError error) const {
        // Changes the message alone and keeps the code, so the exception class stays the same.
        // Other errors, and time-outs when no timeout was asked for, pass unchanged.
        if (error.code == ErrorCode::TimedOut && timeout > 0) error.message = shw3host::timedOutMessage(timeout);
        return error;
    }
};

// Turns the Python arguments into C++ values once, with the GIL held, so that the reading threads
// need no Python object. An argument given as None leaves its default in place.
Asked askedOf(const py::object& type, const py::object& givenTimeout, const py::object& givenMaxText) {
    const std::optional<double> timeout = optionalNumber(givenTimeout, "timeout");
    const std::optional<long long> maxText = optionalInteger(givenMaxText, "max_text");
    Asked asked;
    asked.options.fileType = fileTypeOf(type);
    // The test is written as not above 0, instead of 0 or below, because comparisons with nan are
    // false: nan fails "above 0" and is refused. Infinity is caught by the upper bound.
    if (timeout) {
        // As shw3view --timeout takes it: nan, inf and 0 say no time.
        if (!(*timeout > 0) || *timeout > 1e9) {
            throw py::value_error("timeout must be a number of seconds above 0 and at most 1e9, not " +
                                  py::repr(py::float_(*timeout)).cast<std::string>());
        }
        asked.timeout = *timeout;
    }
    if (maxText) {
        // Checked before the cast to unsigned, where -1 would become 18446744073709551615 and mean
        // practically no limit. 0 is accepted.
        if (*maxText < 0) throw py::value_error("max_text must be 0 or more, not " + std::to_string(*maxText));
        asked.options.limits.maxText = static_cast<uint64_t>(*maxText);
    }
    return asked;
}

// One source read without the GIL: the document, or why it could not be.
struct ReadResult {
    // When error is set there is no document, and callers test error first before they dereference
    // document. Both are optional so that a vector of results can be made in full before anything
    // is read.
    std::optional<shw3host::Document> document;
    std::optional<HostError> error;
};

// Runs without the GIL, on pool threads too, so it must not touch Python objects. Failures to open
// and to read are returned and not thrown, which lets a batch go on past a bad source.
ReadResult readSource(const shw3host::Filter& filter, const Source& from, const Asked& asked) {
    ReadResult result;
    shw3host::OpenedInput input = openSource(from);
    if (!input) {
        result.error = input.error;
        return result;
    }
    // The open file is moved into the document, which keeps it for later object copies and for
    // pickling.
    result.document.emplace(shw3host::Document::read(filter, std::move(input.file), asked.forOne()));
    if (!result.document->ok()) {
        // The error lives inside the document, so it is copied out before reset() destroys it. The
        // reset also drops the document's hold on its file at once.
        result.error = asked.reported(*result.document->error());
        result.document.reset();
    }
    return result;
}

// Works in three steps: arguments are converted with the GIL, the source is read without it, and
// the result or exception is made with it again. Bad arguments are refused before the filter is
// asked for.
DocumentHandle readDocument(const py::object& source, const py::object& type, const py::object& timeout,
                            const py::object& maxText) {
    const Asked asked = askedOf(type, timeout, maxText);
    Source from = sourceOf(source);
    const shw3host::Filter& filter = sharedFilter();
    ReadResult result;
    {
        py::gil_scoped_release released;
        result = readSource(filter, from, asked);
    }
    // By now the inner block has ended and the GIL is held. from.path is empty for a source given
    // as bytes, and the exception then carries no file.
    if (result.error) throw Failure{result.error->code, result.error->message, from.path};
    return DocumentHandle(std::make_shared<DocumentState>(std::move(*result.document), asked.options.limits.maxText),
                          from.path);
}

// Runs read(i) for every i below count on jobs threads (default: the cores)
// within one release of the GIL, each thread taking the next index not taken
// yet. What read throws stops the others and is thrown again here. Threads
// that cannot be started (a limit on memory or on processes) mean fewer;
// with none, this thread reads them all.
template <typename Read>
void readInParallel(size_t count, const py::object& given, Read&& read) {
    // Read before the GIL is released below, since jobs is a Python object. None means that no
    // count was given.
    const std::optional<long long> jobs = optionalInteger(given, "jobs");
    // As shw3view's -j takes it: below 1 is no count of threads (-1
    // became a thread for every source).
    if (jobs && *jobs < 1) throw py::value_error("jobs must be 1 or more, not " + std::to_string(*jobs));
    // With 8 jobs and 3 sources this gives 3 threads. hardware_concurrency() may return 0 when the
    // number is not known, and the lower bound makes that 1. For an empty batch max() keeps the
    // upper bound at 1, as std::clamp needs bounds in order.
    const size_t threads = std::clamp<size_t>(jobs ? static_cast<size_t>(*jobs) : std::thread::hardware_concurrency(),
                                              1, std::max<size_t>(1, count));
    py::gil_scoped_release released;
    // Hands out the indexes. fetch_add gives each value to one thread alone, so no source is read
    // twice and slow sources do not hold up a fixed share of the others.
    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    auto work = [&] {
        // With a count of 3, the values 0, 1 and 2 are worked on, and a thread that draws 3 or
        // more leaves the loop.
        for (size_t i; (i = next.fetch_add(1)) < count;) {
            try {
                read(i);
            } catch (...) {
                // Several threads may fail at about the same time, so the lock guards the pointer
                // and the first failure to arrive is kept. An exception that left the thread's
                // function would end the whole process.
                std::lock_guard lock(failureLock);
                if (!failure) failure = std::current_exception();
                // Moves the counter to the end, so threads draw no further index. Sources already
                // being read are finished, not broken off.
                next = count;
            }
        }
    };
    std::vector<std::thread> pool;
    try {
        // One thread fewer than asked, because the calling thread works too. With the room
        // reserved, adding a thread cannot fail by regrowing the vector. If starting one fails,
        // those already in the pool stay there to be joined.
        pool.reserve(threads - 1);
        for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    // What read throws is caught inside work, so this call does not skip the joins below.
    // Destroying a thread that is still joinable would terminate the process.
    work();
    // The threads use next, failure and failureLock by reference, so they must all be finished
    // before this function is left. After the joins, failure can be read without its lock.
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
}

// Converts the whole list while the GIL is held, so that the threads work on Source values instead
// of list items. One item that cannot be a source raises for the whole call before anything is
// read.
std::vector<Source> sourcesOf(const py::list& sources) {
    std::vector<Source> from;
    from.reserve(sources.size());
    for (const py::handle& source : sources) from.push_back(sourceOf(py::reinterpret_borrow<py::object>(source)));
    return from;
}

// Many sources read on jobs threads within one release of the GIL: a
// Document or an Error for each, in input order.
py::list readMany(const py::list& sources, const py::object& jobs, const py::object& type, const py::object& timeout,
                  const py::object& maxText) {
    const Asked asked = askedOf(type, timeout, maxText);
    const std::vector<Source> from = sourcesOf(sources);
    const shw3host::Filter& filter = sharedFilter();
    // Sized in full beforehand and not resized while threads run. Each thread writes the slot of
    // the index it drew, so no lock is needed and the order is that of the input, whichever source
    // finishes first.
    std::vector<ReadResult> results(from.size());
    readInParallel(from.size(), jobs, [&](size_t i) { results[i] = readSource(filter, from[i], asked); });
    py::module_ errors = py::module_::import("shw3._errors");
    py::list out;
    for (size_t i = 0; i < results.size(); ++i) {
        // A source that could not be read becomes an exception object placed in the list, not
        // raised. Python tells results apart by type, while bad arguments still raise for the call
        // as a whole.
        if (results[i].error) {
            const HostError& e = *results[i].error;
            py::object record = text(shw3host::jsonLine(shw3host::Json{{"error", shw3host::errorJson(e)}}));
            out.append(errors.attr("_error_for")(text(e.message), py::str(shw3host::errorCodeName(e.code)),
                                                 pathObject(from[i].path), record));
        } else {
            // The document is moved out of its slot into a state of its own, so results must not
            // be used again after this loop. The limit goes along so that pickling works as for a
            // single read.
            out.append(py::cast(
                DocumentHandle(std::make_shared<DocumentState>(std::move(*results[i].document),
                                                               asked.options.limits.maxText),
                               from[i].path)));
        }
    }
    return out;
}

// The shw3view --json line of one file, with its line end, written as the
// document is read; an error line for a file that cannot be read.
struct ViewedFile {
    std::string line;
    // viewFile sets at most one of failed and partly, so with 10 files, 1 failed and 2 partly, 7
    // were read whole.
    bool failed = false;
    bool partly = false;
};

// Reports what goes wrong with a file as its line and does not throw for it, so one bad file does
// not stop the batch. Touches no Python object, as it runs without the GIL.
ViewedFile viewFile(const shw3host::Filter& filter, const std::string& path, const Asked& asked) {
    ViewedFile out;
    shw3host::OpenedInput input = shw3host::openDocumentFile(path);
    std::optional<HostError> error = input.error;
    if (input) {
        // The outer braces are written here and not by the writer, so that the file name can stand
        // first in the same object as the document's fields.
        out.line = "{";
        shw3host::appendFileName(out.line, "file", path);
        // The writer appends straight to out.line, which already holds the opening brace and the
        // file name. Nothing else may write to the string until the read is over.
        shw3host::JsonDocumentWriter writer(out.line);
        shw3host::DocumentOutcome read = shw3host::readDocument(filter, *input.file, writer, asked.forOne());
        error = read.error;
        if (error) error = asked.reported(*error);
        out.partly = !read.warnings.empty();
    }
    if (error) {
        // What was written of a document given up part way is dropped: its
        // line is its error alone.
        out.line = shw3host::fileErrorLine(path, *error);
        // A read can have given warnings before it failed. Clearing partly below counts such a
        // file once, as failed.
        out.failed = true;
        out.partly = false;
    } else {
        // Closes the brace opened before the writer started. Only a read that succeeded gets here,
        // since the error line has replaced the text otherwise.
        out.line += '}';
    }
    out.line += '\n';
    return out;
}

// The lines of many files read on jobs threads, as one UTF-8 text in input
// order (one object for the caller to hand on), with how many failed and
// how many were read only in part. Nothing of a file becomes a Python object.
py::tuple viewLines(const py::list& paths, const py::object& jobs, const py::object& type, const py::object& timeout,
                    const py::object& maxText) {
    const Asked asked = askedOf(type, timeout, maxText);
    const std::vector<Source> from = sourcesOf(paths);
    // Sources given as bytes are refused before any file is read. This check is also what allows
    // the threads to dereference the path without testing it.
    for (const Source& source : from) {
        if (!source.path) throw py::type_error("view_lines reads files: every source must be a path");
    }
    const shw3host::Filter& filter = sharedFilter();
    std::vector<ViewedFile> viewed(from.size());
    readInParallel(from.size(), jobs, [&](size_t i) { viewed[i] = viewFile(filter, *from[i].path, asked); });
    // The first pass adds up the sizes, so the result can be made at its final length and the
    // lines are copied just once.
    size_t size = 0, failed = 0, partly = 0;
    for (const ViewedFile& v : viewed) {
        size += v.line.size();
        failed += v.failed ? 1 : 0;
        partly += v.partly ? 1 : 0;
    }
    // Made with no content and filled below, which Python allows while nobody else has seen the
    // object. The result is a new reference owned by this function.
    PyObject* joined = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
    // A null result means that Python has already set its error, usually for lack of memory.
    // error_already_set carries that error on unchanged.
    if (joined == nullptr) throw py::error_already_set();
    char* at = PyBytes_AS_STRING(joined);
    // std::copy returns the position after the last byte written. Lines of 20 and 30 bytes
    // therefore start at 0 and 20, and the end is at 50, which matches the size summed above.
    for (const ViewedFile& v : viewed) at = std::copy(v.line.begin(), v.line.end(), at);
    // Steals the reference, so the count is not raised a second time. Borrowing here would leave
    // the bytes object alive for good.
    return py::make_tuple(py::reinterpret_steal<py::bytes>(joined), failed, partly);
}

// A document opened for random access, and the lock of its open file,
// which every section read and object copy moves through.
struct LazyState {
    explicit LazyState(shw3host::LazyDocument opened) : document(std::move(opened)) {}
    shw3host::LazyDocument document;
    // Held for reading sections as well as for copying objects, since all of them move the
    // position of the same file. Calls on one document thus wait for each other, while different
    // documents can be read at the same time.
    std::mutex fileLock;
};

// What Python holds as a LazyDocument. Unlike a Document it has no sections in memory: section()
// and json() go back to the file at each call and can fail long after the opening succeeded.
class LazyHandle {
public:
    LazyHandle(std::shared_ptr<LazyState> state, std::optional<std::string> file)
        : state_(std::move(state)), file_(std::move(file)) {}

    const shw3host::LazyDocument& document() const { return state_->document; }
    py::object file() const { return pathObject(file_); }
    size_t size() const { return document().sectionCount(); }

    // Reads one section from the file and wraps a copy of it. Nothing is cached here, so asking
    // twice for the same index reads twice and gives two separate objects.
    Section section(py::ssize_t index) const {
        const auto count = static_cast<py::ssize_t>(size());
        // Negative indexes count from the end as in Python. With 10 sections, -1 becomes 9, while
        // -11 becomes -1 and is refused below.
        if (index < 0) index += count;
        // The type of this exception matters: the class has no __iter__, so Python's for loop
        // calls __getitem__ with 0, 1, 2 and so on until IndexError ends it.
        if (index < 0 || index >= count) throw py::index_error("no section " + std::to_string(index));
        std::optional<shw3host::CollectedSection> read;
        std::string error;
        {
            py::gil_scoped_release released;
            std::lock_guard lock(state_->fileLock);
            try {
                // A failure can come back in two ways, thrown as HostFailure with a code of its
                // own, or as an empty result with the reason in error. The second is raised below
                // as Damaged.
                read = document().section(static_cast<size_t>(index), &error);
            } catch (const shw3host::HostFailure& failure) {
                throw Failure{failure.error().code, failure.error().message, file_};
            }
        }
        if (!read) throw Failure{ErrorCode::Damaged, error, file_};
        // Marked with the address of this state, so objects of the section are accepted by
        // objectBytes of this document and refused by others, even by a second opening of the same
        // file.
        return Section(*read, state_.get());
    }

    // Answered from the document's head, with the same fixed keys as Document.properties and None
    // for what is absent.
    py::dict properties() const {
        py::dict out;
        for (const shw3host::NamedProperty& named : shw3host::namedProperties()) {
            const shw3host::CollectedProperty* p = document().head().property(named.code);
            out[named.key] = p != nullptr ? propertyValue(p->value) : py::none();
        }
        return out;
    }

    py::dict metadata() const { return metadataOf(document()); }

    py::list warnings() const { return warningsOf(document()); }

    // Copies the saved positions into bytes that Python can store and give back to open. They
    // belong to the file they were made from.
    py::bytes positions() const {
        std::vector<uint8_t> saved = document().positions();
        return py::bytes(reinterpret_cast<const char*>(saved.data()), saved.size());
    }

    // Same rule as for a Document: the object must come from a section of this very state, as its
    // offset means nothing in another file.
    py::bytes objectBytes(const SlideObject& object) const {
        if (object.owner() != state_.get()) throw py::value_error("the object belongs to another document");
        return objectData(*document().file(), state_->fileLock, object.object(), file_);
    }

    std::string_view objectFormatOf(const SlideObject& object) const {
        if (object.owner() != state_.get()) throw py::value_error("the object belongs to another document");
        return objectFormat(*document().file(), state_->fileLock, object.object(), file_);
    }

    // The JSON object of the sections first to last - 1, as shw3view
    // --section prints it, less "file".
    std::string json(size_t first, size_t last) const {
        // The writer adds its fields to the string that begins with the brace here, and the
        // closing brace is added after the replay. A replay that fails throws, so an unfinished
        // object is never returned.
        std::string out = "{";
        std::string error;
        bool ok = false;
        {
            py::gil_scoped_release released;
            std::lock_guard lock(state_->fileLock);
            shw3host::JsonDocumentWriter writer(out);
            // An end beyond the last section is cut to the count: with 5 sections, 2 to 99 gives
            // the sections 2, 3 and 4. The first index is passed on as given.
            ok = document().replay(writer, first, std::min(last, size()), &error);
        }
        if (!ok) throw Failure{ErrorCode::Damaged, error, file_};
        return out + "}";
    }

private:
    std::shared_ptr<LazyState> state_;
    std::optional<std::string> file_;
};

// Takes a type and saved positions but no timeout or text limit, so the rest of the read options
// keep their defaults. Failures to open are gathered in error and raised after the GIL is back.
LazyHandle openDocument(const py::object& source, const py::object& type, const py::object& positions) {
    shw3host::ReadOptions options;
    options.fileType = fileTypeOf(type);
    Source from = sourceOf(source);
    // The type is checked first so that a wrong argument is named clearly, for instance "positions
    // must be bytes or None, not list".
    if (!positions.is_none() && !py::isinstance<py::bytes>(positions)) {
        throw py::type_error("positions must be bytes or None, not " +
                             std::string(py::str(positions.get_type().attr("__name__"))));
    }
    // A C++ copy of the bytes, because open below runs without the GIL. None and empty bytes reach
    // open alike, as an empty span.
    std::string saved = positions.is_none() ? std::string() : std::string(py::bytes(positions));
    const shw3host::Filter& filter = sharedFilter();
    std::optional<shw3host::LazyDocument> document;
    std::optional<HostError> error;
    {
        py::gil_scoped_release released;
        shw3host::OpenedInput input = openSource(from);
        if (!input) {
            error = input.error;
        } else {
            document.emplace(shw3host::LazyDocument::open(
                filter, std::move(input.file), options,
                std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(saved.data()), saved.size())));
            // The error is copied out and raised below. The document that failed to open is then
            // destroyed with the function's locals and never gets a handle.
            if (!document->ok()) error = *document->error();
        }
    }
    if (error) throw Failure{error->code, error->message, from.path};
    return LazyHandle(std::make_shared<LazyState>(std::move(*document)), from.path);
}

// A pickled document read again from its file's bytes, as the type it was
// read as, keeping the path it came from.
DocumentHandle restoreDocument(const py::tuple& state) {
    // A document read with a max_text of its own has it as a fourth.
    if (state.size() != 3 && state.size() != 4) throw py::value_error("not the state of a shw3.Document");
    // The tuple's order is set by the pickle function of Document: file bytes, path, type and then
    // the limit if there is one. The two places must be changed together.
    py::object file = state[1];
    const py::object maxText = state.size() == 4 ? py::object(state[3]) : py::object(py::none());
    // The saved type is passed so that the bytes are not judged anew. There is no timeout, as the
    // state holds none, and a document that fails to read raises here as in read().
    DocumentHandle read = readDocument(state[0], state[2], py::none(), maxText);
    std::optional<std::string> path;
    if (!file.is_none()) path = file.cast<std::string>();
    // A document read from bytes has no path, so the same state is wrapped again under the saved
    // one. The path is a label here: the file it names is not opened and need not exist on this
    // machine.
    return DocumentHandle(read, std::move(path));
}

// Reads the property sets without making a document. They are rendered to JSON without the GIL and
// turned into Python objects after it is back.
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
            // The file is lent and not moved, since nothing needs it after this block. It is
            // closed with input at the block's end if nothing else holds it.
            shw3host::PropertySets sets = shw3host::readPropertySets(filter, *input.file);
            if (sets.error) {
                error = sets.error;
            } else {
                json = shw3host::propertySetsJsonLine(sets);
            }
        }
    }
    if (error) throw Failure{error->code, error->message, from.path};
    return parsed(json);
}

// Raises the package's exception for a failure: the class for its code,
// with the message, the code's name, the file and the error's JSON object.
void raise(const Failure& failure) {
    // Needs the GIL, as all that follows makes Python objects. The exception is built by the
    // Python function _error_for, which readMany uses too, so both give the same classes.
    py::module_ errors = py::module_::import("shw3._errors");
    py::object code = failure.code ? py::object(py::str(shw3host::errorCodeName(*failure.code))) : py::object(py::none());
    py::object record = py::none();
    // A failure without a code has no JSON record either, so code and record are both None in that
    // case.
    if (failure.code) {
        record = text(shw3host::jsonLine(shw3host::Json{{"error", shw3host::errorJson(HostError{*failure.code, failure.message})}}));
    }
    py::object exception = errors.attr("_error_for")(text(failure.message), code, pathObject(failure.file), record);
    // Sets Python's current error and returns; nothing is thrown here. PyErr_SetObject takes
    // references of its own, so the local objects may go away afterwards.
    PyErr_SetObject(exception.get_type().ptr(), exception.ptr());
}

}  // namespace

// Sets up the module when Python first imports it. Classes registered without an init cannot be
// made from Python, so objects and sections come from a document.
PYBIND11_MODULE(_shw3, m) {
    m.doc() = "The shw3 reader's extension; use the shw3 package.";

    // pybind11 calls this with an exception that left a bound function. A Failure is turned into
    // the package's error, and anything else is thrown on out of the lambda, which tells pybind11
    // to try its other translators, such as the one for value_error.
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const Failure& failure) {
            raise(failure);
        }
    });

    m.attr("__version__") = SHW3_VERSION;
    m.def("_set_filter_path", &setFilterPath);
    m.def("_filter_path", &filterPath);
    bindTrace(m);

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
            // Compares where the data lies and what it is, not the owner. The same object from two
            // readings of a file is equal, yet object_bytes of one document still refuses the
            // other's.
            const auto& x = a.object();
            const auto& y = b.object();
            return x.offset == y.offset && x.length == y.length && x.flags == y.flags && x.stream == y.stream;
        })
        .def("__hash__", [](const SlideObject& o) {
            // Uses the same four fields as __eq__, which Python requires: equal objects must have
            // equal hashes to work in sets and as dict keys. A field added to one must be added to
            // the other.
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
                // An empty name is given as None, so Python code can test for a missing name
                // without comparing strings.
                return s.section().name.empty() ? py::object(py::none()) : py::object(text(s.section().name));
            },
            "The slide's name, or None.")
        .def_property_readonly("text", [](const Section& s) { return text(s.section().text); },
                               "The note's text (\"\" for a slide without text).")
        .def_property_readonly("unmapped", [](const Section& s) { return s.section().unmapped; },
                               "Characters of the text that had no table and became U+FFFD.")
        .def_property_readonly("objects", [](const Section& s) { return objectsOf(s); },
                               "The section's objects, in order.")
        .def("__repr__", [](const Section& s) {
            const auto& x = s.section();
            // Adds an "s" unless the number is 1: "1 byte", "0 bytes", "3 objects". The text is
            // measured in bytes of its stored form, not in characters.
            auto count = [](size_t n, const char* one) { return std::to_string(n) + " " + one + (n == 1 ? "" : "s"); };
            if (x.note) return text("<shw3.Section note, " + count(x.text.size(), "byte") + " of text>");
            return text("<shw3.Section slide " + (x.name.empty() ? std::string("(no name)") : x.name) + ", " +
                        count(x.objects.size(), "object") + ">");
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
        .def_property_readonly("metadata", &DocumentHandle::metadata,
                               "Both property sets of a compound file under their keys, values typed.")
        .def_property_readonly("warnings", &DocumentHandle::warnings,
                               "What of the file could not be read; empty when it was read whole.")
        .def_property_readonly("text", &DocumentHandle::plainText,
                               "The notes' text alone, as `shw3view --text` prints it for the file.")
        .def("object_bytes", &DocumentHandle::objectBytes, py::arg("obj"), "The data of an object of this document.")
        .def("object_format", &DocumentHandle::objectFormatOf, py::arg("obj"),
             "The format of an object's data, as extraction names its file: \"png\", ..., \"bin\".")
        .def("object_media_type", [](const DocumentHandle& d, const SlideObject& o) {
            // Goes through objectFormatOf, so this too reads from the file under its lock and
            // raises for an object of another document or for damaged data.
            return shw3host::dataFormatMediaType(d.objectFormatOf(o));
        }, py::arg("obj"), "The media type of an object's data: \"image/png\", ..., \"application/octet-stream\".")
        .def("to_dict", [](const DocumentHandle& d) { return parsed(d.json()); },
             "The document as one line of `shw3view --json`, less \"file\".")
        .def("_json", [](const DocumentHandle& d) { return text(d.json()); }, "to_dict() as the renderer's text.")
        .def("__eq__", [](const DocumentHandle& a, const py::object& other) -> py::object {
            // NotImplemented lets Python ask the other operand and then fall back to identity, so
            // comparing with some other type gives False and not an error.
            if (!py::isinstance<DocumentHandle>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
            const auto& b = other.cast<const DocumentHandle&>();
            // The paths are compared first, and both documents are rendered only when these agree.
            // The same file read once by path and once as bytes is therefore not equal.
            return py::bool_(a.path() == b.path() && a.json() == b.json());
        })
        .def("__hash__", [](const DocumentHandle& d) { return py::hash(py::make_tuple(d.file(), text(d.json()))); })
        .def(py::pickle(
            [](const DocumentHandle& d) {
                py::object file = d.path() ? py::object(py::str(*d.path())) : py::object(py::none());
                // The limit is added as a fourth item only when it differs from the default, so
                // the usual state has three. restoreDocument accepts both lengths and takes a
                // missing limit as the default.
                if (d.maxText() != shw3host::CollectLimits::kDefaultMaxText) {
                    return py::make_tuple(d.fileBytes(), file, d.document().fileType(), d.maxText());
                }
                return py::make_tuple(d.fileBytes(), file, d.document().fileType());
            },
            &restoreDocument))
        .def("__repr__", [](const DocumentHandle& d) {
            const auto& c = d.contents();
            size_t notes = 0;
            // Slides are what remains of the total: 5 sections with 2 notes print as "2 notes, 3
            // slides".
            for (const auto& s : c.sections) notes += s.note ? 1 : 0;
            return "<shw3.Document " + std::to_string(d.document().fileType()) + ", " + std::to_string(notes) +
                   " notes, " + std::to_string(c.sections.size() - notes) + " slides>";
        });

    // Arguments after the source must be named, so options can be added or reordered without
    // breaking calls.
    m.def("read", &readDocument, py::arg("source"), py::kw_only(), py::arg("type") = py::none(),
          py::arg("timeout") = py::none(), py::arg("max_text") = py::none(),
          "Reads a document from a path or from bytes.");
    m.def("properties", &readProperties, py::arg("source"), "The property sets of any compound file.");
    // __len__ and __getitem__ together make it behave as a sequence in Python, with len(),
    // negative indexes and for loops. Each step of such a loop reads from the file.
    py::class_<LazyHandle>(m, "LazyDocument",
                           "A document opened for random access: each section read when asked for.")
        .def_property_readonly("file", [](const LazyHandle& d) { return d.file(); },
                               "The path it was read from, or None for bytes.")
        .def_property_readonly("file_type", [](const LazyHandle& d) { return d.document().fileType(); },
                               "1550 (presentation data) or 1555 (compound file).")
        .def_property_readonly("format", [](const LazyHandle& d) { return text(d.document().formatName()); },
                               "The format's name as the filter gives it.")
        .def_property_readonly("properties", &LazyHandle::properties, "The ten document properties, value or None.")
        .def_property_readonly("metadata", &LazyHandle::metadata, "As Document.metadata.")
        .def_property_readonly("warnings", &LazyHandle::warnings, "As Document.warnings.")
        .def_property_readonly("positions", &LazyHandle::positions,
                               "Where each section starts, to give to a later shw3.open of the same file.")
        .def_property_readonly("walked", [](const LazyHandle& d) { return d.document().walked(); },
                               "False when the positions given to open were taken instead of a walk.")
        .def("__len__", &LazyHandle::size)
        .def("section", &LazyHandle::section, py::arg("index"), "Section index, read now.")
        .def("__getitem__", &LazyHandle::section, py::arg("index"))
        .def("object_bytes", &LazyHandle::objectBytes, py::arg("obj"), "The data of an object of its sections.")
        .def("object_format", &LazyHandle::objectFormatOf, py::arg("obj"), "As Document.object_format.")
        .def("object_media_type", [](const LazyHandle& d, const SlideObject& o) {
            return shw3host::dataFormatMediaType(d.objectFormatOf(o));
        }, py::arg("obj"), "As Document.object_media_type.")
        .def(
            "to_dict",
            [](const LazyHandle& d, size_t first, std::optional<size_t> last) {
                // last defaults to None because the count is known only for a given document, and
                // it is filled in here at the time of the call.
                return parsed(d.json(first, last.value_or(d.size())));
            },
            py::arg("first") = 0, py::arg("last") = py::none(),
            "The sections first to last - 1 as `shw3view --json --section` gives them, less \"file\".");

    m.def("open", &openDocument, py::arg("source"), py::kw_only(), py::arg("type") = py::none(),
          py::arg("positions") = py::none(), "Opens a document for random access.");
    // No defaults are given here or for _view_lines, so the Python code that calls them has to
    // pass each argument, with None where nothing was asked for.
    m.def("_read_many", &readMany, py::arg("sources"), py::arg("jobs"), py::arg("type"), py::arg("timeout"),
          py::arg("max_text"),
          "Documents, or the errors of those that cannot be read, in input order.");
    m.def("_view_lines", &viewLines, py::arg("paths"), py::arg("jobs"), py::arg("type"), py::arg("timeout"),
          py::arg("max_text"),
          "shw3view --json's lines of the files as one text, with the counts of failed and partly read ones.");
}
