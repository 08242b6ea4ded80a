// shw3_host.cpp: the C interface of the host library, a thin layer over the
// host's document reading (Document, LazyDocument, openDocumentFile/Bytes,
// readPropertySets, a caller's source through shw3_io_file): loading the
// filter, opening documents and property sets, and the getters of their
// parts. What a getter returns lives in the handle, built once when the
// document is opened.
#include "shw3_host.h"

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shw3_capi_handles.h"
#include "shw3_capi_status.h"
#include "shw3_data_format.h"
#include "shw3_dates.h"
#include "shw3_document.h"
#include "shw3_input.h"
#include "shw3_io_file.h"
#include "shw3_render.h"

using shw3host::CollectedDocument;
using shw3host::CollectedObject;
using shw3host::CollectedProperty;
using shw3host::CollectedSection;
using shw3host::ErrorCode;
using shw3host::PropertyValue;
using namespace shw3capi;

namespace {

// Answered by text getters that give a C string, not null, for a handle they refuse. It is a
// literal, so the pointer outlives any document.
constexpr const char* kEmpty = "";

// The filter this library was installed with. Beside the library comes
// first, so that an install moved as a whole (or made with another prefix)
// still finds its own; the build tree's filter serves the library that
// lies in the build tree.
std::string defaultFilterPath() {
    // The environment comes before the search below. An empty variable counts as unset, and the
    // path is not tested here, so a wrong one shows up when the filter fails to load.
    if (const char* env = std::getenv("SHW3_FILTER"); env != nullptr && *env != '\0') return env;
    namespace fs = std::filesystem;
    // The filesystem calls below take an error code, so a path that cannot be looked up moves the
    // search on to the next place instead of throwing.
    std::error_code ec;
    Dl_info self{};
    // The address of one of this library's own functions makes dladdr name the file that holds
    // this code, wherever it was loaded from.
    if (dladdr(reinterpret_cast<void*>(&shw3_filter_load), &self) != 0 && self.dli_fname != nullptr) {
        // Symbolic links are resolved first, so that the directory is the one where the library
        // really lies and can be compared with the build directory below.
        fs::path dir = fs::weakly_canonical(fs::path(self.dli_fname), ec).parent_path();
        if (!ec) {
            fs::path beside = dir / "libvs_shw3.so";
            if (fs::exists(beside, ec)) return beside.string();
            // Both must hold: the library lies in the build directory and the build's filter
            // exists. An installed library therefore does not pick up a build tree that happens to
            // be on the same machine.
            if (dir == fs::weakly_canonical(SHW3_BUILD_LIBRARY_DIR, ec) && fs::exists(SHW3_BUILD_FILTER, ec)) {
                return SHW3_BUILD_FILTER;
            }
        }
    }
    // The last resort is given without a look at the disk; if nothing is there, the load fails and
    // its message names this path.
    return SHW3_INSTALLED_FILTER;
}

// How the open calls without options read: the type given, and the defaults.
shw3_read_options readOptionsOf(int type) noexcept {
    // The initializer also fills in size, without which checkOptions would refuse these options
    // like a caller's.
    shw3_read_options options = SHW3_READ_OPTIONS_INIT;
    // The type is taken as given; checkOptions tests it later, so a bad one is reported by the
    // open call that passed it.
    options.type = type;
    return options;
}

// Options a program gives: the size it was built with, a type, a time-out
// that is a number of seconds.
shw3_status checkOptions(const shw3_read_options* options) noexcept {
    // Each failure here records its message and gives SHW3_E_BAD_ARGUMENT. The open calls count on
    // that: they return that status themselves and leave the message as it is.
    if (options == nullptr) return record(SHW3_E_BAD_ARGUMENT, "no options");
    // Members a later library adds come after these; a program built with
    // this header has them all.
    if (options->size < sizeof(shw3_read_options)) {
        return recordf(SHW3_E_BAD_ARGUMENT, "the options are %zu bytes, not %zu (set size with SHW3_READ_OPTIONS_INIT)",
                       options->size, sizeof(shw3_read_options));
    }
    // Written as a negated comparison so that NaN is refused too: NaN >= 0 is false, so the
    // negation is true, where a plain timeout < 0 would let it through.
    if (!(options->timeout >= 0) || options->timeout > 1e9) {
        return recordf(SHW3_E_BAD_ARGUMENT, "a time-out is 0 (none) or a number of seconds up to 1e9, not %g",
                       options->timeout);
    }
    return checkType(options->type);
}

// ---- typed values

// Seconds since 1970 of an ISO 8601 UTC time, "2024-05-01T12:00:00Z", with
// a fraction of a second where it has one.
bool unixTimeOf(const std::string& iso, int64_t* seconds, int32_t* nanoseconds) {
    int year = 0;
    unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int used = 0;
    // %n stores how many characters were read and is not counted in the result, so six means all
    // the fields were found. For "2024-05-01T12:00:00Z" used becomes 19, the place of the "Z" or
    // of a decimal point. On failure the caller's two results are left unwritten.
    if (std::sscanf(iso.c_str(), "%d-%u-%uT%u:%u:%u%n", &year, &month, &day, &hour, &minute, &second, &used) != 6) {
        return false;
    }
    int32_t fraction = 0;
    size_t at = static_cast<size_t>(used);
    if (at < iso.size() && iso[at] == '.') {
        // The first digit after the point is worth 100,000,000 nanoseconds and each next one a
        // tenth of that: ".25" gives 200,000,000 + 50,000,000 = 250,000,000. After nine digits
        // scale is 0, so further digits are passed over and add nothing.
        int32_t scale = 100000000;
        for (++at; at < iso.size() && iso[at] >= '0' && iso[at] <= '9'; ++at, scale /= 10) {
            fraction += (iso[at] - '0') * scale;
        }
    }
    // Days from a civil date (proleptic Gregorian), from 1970-01-01.
    const int y = year - (month <= 2 ? 1 : 0);
    // An era is 400 years, and the division must round down for negative years as well: for y =
    // -1, (-1 - 399) / 400 is -1, which leaves yoe at 399 rather than negative.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // The day within the year that starts in March, from 0. For 1 May the month term is (153 * 2 +
    // 2) / 5 = 61, the days of March and April, and day - 1 adds 0.
    const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days, and 719468 is the count at 1970-01-01. For 2024-05-01: era 5, yoe
    // 24, doe 24 * 365 + 6 - 0 + 61 = 8827, so 730485 + 8827 - 719468 = 19844 days. With 12:00:00
    // that makes 1714564800 seconds.
    const int64_t days = static_cast<int64_t>(era) * 146097 + static_cast<int64_t>(doe) - 719468;
    *seconds = days * 86400 + hour * 3600 + minute * 60 + second;
    *nanoseconds = fraction;
    return true;
}

// A date of the filter's, days since 1601, as seconds since 1970 and
// nanoseconds, rounded to the millisecond: a double of days holds no more
// over the years a document can carry.
bool unixTimeOfDays(double days, int64_t* seconds, int32_t* nanoseconds) {
    // The limit keeps the conversion in range: 1e9 days are about 8.6e16 milliseconds, well within
    // an int64_t. The finite test is needed for NaN, which the comparison with 1e9 would not
    // catch.
    if (!std::isfinite(days) || std::fabs(days) > 1e9) return false;
    constexpr int64_t kDays1601To1970 = 134774;
    // 134774.5 days give half a day, 43,200,000 milliseconds, so 43200 seconds and no rest.
    const auto millis = static_cast<int64_t>(std::llround((days - kDays1601To1970) * 86400.0 * 1e3));
    int64_t whole = millis / 1000;
    int64_t rest = millis % 1000;
    // Division rounds towards zero, but the nanoseconds must not be negative. Half a second before
    // 1970 is -500 milliseconds: whole 0 and rest -500 become whole -1 and rest 500, which is -1 s
    // + 0.5 s.
    if (rest < 0) {
        rest += 1000;
        --whole;
    }
    *seconds = whole;
    *nanoseconds = static_cast<int32_t>(rest * 1000000);
    return true;
}

// Turns a property's value into the C form. Fields that do not belong to its type stay zero. A
// string is pointed at and not copied, so the result holds good no longer than the value it was
// made from.
shw3_value valueOf(const PropertyValue& v) {
    shw3_value out{};
    switch (v.kind) {
        case PropertyValue::Kind::None: out.type = SHW3_VALUE_NONE; break;
        case PropertyValue::Kind::String:
            out.type = SHW3_VALUE_STRING;
            out.string = v.text.c_str();
            // The length is given beside the pointer so that a caller need not measure the text or
            // stop at a zero byte within it.
            out.length = v.text.size();
            break;
        case PropertyValue::Kind::Integer:
            out.type = SHW3_VALUE_INTEGER;
            out.integer = v.integer;
            break;
        case PropertyValue::Kind::Real:
            out.type = SHW3_VALUE_REAL;
            out.real = v.real;
            break;
        case PropertyValue::Kind::Boolean:
            out.type = SHW3_VALUE_BOOLEAN;
            out.boolean = v.boolean ? 1 : 0;
            break;
        case PropertyValue::Kind::Date:
            out.type = SHW3_VALUE_DATE;
            // A date that cannot be converted is given as no value, so a caller who sees
            // SHW3_VALUE_DATE can rely on seconds and nanoseconds being set.
            if (!unixTimeOfDays(v.real, &out.seconds, &out.nanoseconds)) out.type = SHW3_VALUE_NONE;
            break;
    }
    return out;
}

// Declared ahead because lists and values call each other: a list converts its elements, and an
// element may itself be a list.
shw3_value valueOf(const shw3host::MetadataValue& value, shw3_document& doc);

// Converts the elements into an array that the document owns, since a C value can only point at
// its elements. A list inside a list is finished and stored in doc.lists before the one around it.
shw3_value listOf(const std::vector<shw3host::MetadataValue>& elements, shw3_document& doc) {
    auto list = std::make_unique<std::vector<shw3_value>>();
    list->reserve(elements.size());
    for (const shw3host::MetadataValue& e : elements) list->push_back(valueOf(e, doc));
    shw3_value out{};
    out.type = SHW3_VALUE_LIST;
    // Taken once the array is full, so no later growth can move it. For an empty list the count is
    // 0 and the pointer must not be read.
    out.elements = list->data();
    out.element_count = list->size();
    // The document keeps a pointer to each array, not the array itself. When doc.lists grows, just
    // those pointers move, and the element addresses already given out stay good.
    doc.lists.push_back(std::move(list));
    return out;
}

// Asks for each alternative in turn and fills in the fields of the one held. Texts are borrowed
// from the metadata, lists are stored in doc, so the result lasts as long as the document does.
shw3_value valueOf(const shw3host::MetadataValue& value, shw3_document& doc) {
    shw3_value out{};
    if (const auto* s = std::get_if<std::string>(&value.value)) {
        out.type = SHW3_VALUE_STRING;
        out.string = s->c_str();
        out.length = s->size();
    } else if (const auto* i = std::get_if<int64_t>(&value.value)) {
        out.type = SHW3_VALUE_INTEGER;
        out.integer = *i;
    } else if (const auto* u = std::get_if<uint64_t>(&value.value)) {
        out.type = SHW3_VALUE_UNSIGNED;
        out.unsigned_integer = *u;
    } else if (const auto* r = std::get_if<double>(&value.value)) {
        out.type = SHW3_VALUE_REAL;
        out.real = *r;
    } else if (const auto* b = std::get_if<bool>(&value.value)) {
        out.type = SHW3_VALUE_BOOLEAN;
        out.boolean = *b ? 1 : 0;
    } else if (const auto* d = std::get_if<shw3host::MetadataDate>(&value.value)) {
        // As with properties, a date whose text does not parse becomes a value of no type instead
        // of a date with zero fields.
        out.type = unixTimeOf(d->iso, &out.seconds, &out.nanoseconds) ? SHW3_VALUE_DATE : SHW3_VALUE_NONE;
    } else if (const auto* o = std::get_if<shw3host::MetadataOther>(&value.value)) {
        // A vector is the one such type with a C form of its own. Anything else is passed on as
        // its type name, its note and whatever number or byte count it came with.
        if (o->type == "vector") return listOf(o->elements, doc);
        out.type = SHW3_VALUE_OTHER;
        out.type_name = o->type.c_str();
        out.string = o->note.c_str();
        out.length = o->note.size();
        // The flags tell a missing number from a real 0, because value_or gives 0 for both; the
        // same goes for the bytes below.
        out.has_integer = o->value ? 1 : 0;
        out.integer = o->value.value_or(0);
        out.has_bytes = o->bytes ? 1 : 0;
        out.bytes = o->bytes.value_or(0);
    }
    return out;
}

// The handles of everything in contents, built once.
void buildHandles(shw3_document& doc) {
    const CollectedDocument& contents = doc.contents();
    doc.sections.reserve(contents.sections.size());
    for (const CollectedSection& s : contents.sections) {
        shw3_section section{&s, {}};
        section.objects.reserve(s.objects.size());
        // The kind is worked out from the flags here and stored as a string, so that its getter
        // can hand out a pointer that lasts.
        for (const CollectedObject& o : s.objects) section.objects.push_back({&o, &doc, shw3host::objectKind(o.flags)});
        doc.sections.push_back(std::move(section));
    }
    auto add = [&](const CollectedProperty& p, const char* key) {
        shw3_property property{&p, key, std::nullopt};
        // The date text is made now, so that the getter has a string to point at and nothing to
        // allocate.
        if (p.value.kind == PropertyValue::Kind::Date) property.date = shw3host::isoDateFromDays(p.value.real);
        doc.properties.push_back(std::move(property));
    };
    // Sets the order callers see by index: first the named properties the document has, in the
    // order of the table and not of the file, then the user-defined ones as the contents list
    // them. A name the document lacks gets no handle.
    for (const shw3host::NamedProperty& named : shw3host::namedProperties()) {
        if (const CollectedProperty* p = contents.property(named.code)) add(*p, named.key);
    }
    for (const CollectedProperty& p : contents.properties) {
        // A null key marks a property as user-defined; the name getter then takes its name from
        // the data, and the search by key passes it over.
        if (p.userDefined()) add(p, nullptr);
    }
    const shw3host::Metadata& metadata = doc.metadataRead();
    doc.metadata.reserve(metadata.entries.size());
    for (const shw3host::MetadataEntry& e : metadata.entries) {
        // The entry borrows the key's text from the metadata, which lives in the same document.
        doc.metadata.push_back(shw3_metadata_entry{e.key.c_str(), valueOf(e.value, doc)});
    }
}

// Success, in part where the file gave warnings: the first says why.
shw3_status openedWith(const shw3_document& doc) noexcept {
    // Both outcomes leave a usable document. Just the first warning goes into the message; all of
    // them can be read through shw3_document_warning.
    const std::vector<std::string>& warnings = doc.warnings();
    if (warnings.empty()) return succeeded();
    return record(SHW3_PARTIAL, warnings.front());
}

// Reads a document or the property sets of the file that input opened.
shw3_status finishOpen(const shw3_filter* filter, shw3host::OpenedInput input, const shw3_read_options& asked,
                       bool propertySets, shw3_document** out) {
    if (!input) return record(statusOf(input.error.code), input.error.message);
    // Held by a unique_ptr until the end, so that each early return and any exception on the way
    // frees what was built.
    auto doc = std::make_unique<shw3_document>();
    if (propertySets) {
        // Property sets are copied out of the file here and none of the read options apply. The
        // file is not kept, unlike the branch below, which moves it into the document for later
        // copies of objects.
        shw3host::PropertySets sets = shw3host::readPropertySets(*filter->filter, *input.file);
        if (sets.error) return record(statusOf(sets.error->code), sets.error->message);
        doc->sets = std::move(sets);
    } else {
        shw3host::ReadOptions options;
        // Type and text limit are set only where the caller asked for something; otherwise the
        // host's own defaults stand.
        if (asked.type != SHW3_TYPE_DETECT) options.fileType = asked.type;
        if (asked.max_text != 0) options.limits.maxText = asked.max_text;
        // The C option is phrased the other way round, so that a zeroed field means hashing is on.
        options.hash = asked.no_hash == 0;
        // The seconds become a point in time here, just before the read, so the time spent opening
        // the file is not counted.
        options.deadline = shw3host::deadlineAfter(asked.timeout);
        shw3host::Document read = shw3host::Document::read(*filter->filter, std::move(input.file), options);
        if (!read.ok()) {
            const shw3host::HostError& error = *read.error();
            // Said in the seconds it was given, as shw3view says it.
            if (error.code == shw3host::ErrorCode::TimedOut) {
                return record(SHW3_E_TIMED_OUT, shw3host::timedOutMessage(asked.timeout));
            }
            return record(statusOf(error.code), error.message);
        }
        doc->document.emplace(std::move(read));
    }
    // The document is in its heap block with its contents moved in, so the addresses the handles
    // take from here on do not change.
    buildHandles(*doc);
    // Listed while the unique_ptr still owns it: if the list cannot grow and throws, the document
    // is freed and the caller's pointer stays null. The release that follows cannot fail.
    liveHandles().add(doc.get(), kDocumentMark);
    *out = doc.release();
    return openedWith(**out);
}

// The open calls by path meet here. The place for the result is checked first and set to null, so
// a call that fails for any later reason leaves null there and not an old pointer.
shw3_status openPath(const shw3_filter* filter, const char* path, const shw3_read_options* asked, bool propertySets,
                     shw3_document** out) noexcept {
    if (out == nullptr) return record(SHW3_E_BAD_ARGUMENT, "no place for the document");
    *out = nullptr;
    if (!isFilter(filter)) return record(SHW3_E_BAD_ARGUMENT, "no filter");
    if (path == nullptr) return record(SHW3_E_BAD_ARGUMENT, "no path");
    // checkOptions has already recorded which option was wrong; recording again here would replace
    // that message with a vaguer one.
    if (checkOptions(asked) != SHW3_OK) return SHW3_E_BAD_ARGUMENT;
    // Opening and reading may throw, and this function is noexcept, so they run inside guarded,
    // which turns an exception into a status.
    return guarded([&] { return finishOpen(filter, shw3host::openDocumentFile(path), *asked, propertySets, out); });
}

shw3_status openMemory(const shw3_filter* filter, const void* data, size_t size, const shw3_read_options* asked,
                       bool propertySets, shw3_document** out) noexcept {
    if (out == nullptr) return record(SHW3_E_BAD_ARGUMENT, "no place for the document");
    *out = nullptr;
    if (!isFilter(filter)) return record(SHW3_E_BAD_ARGUMENT, "no filter");
    // A null pointer is accepted with size 0: that is empty input, which the reader then judges
    // like any other.
    if (data == nullptr && size != 0) return record(SHW3_E_BAD_ARGUMENT, "no data");
    if (checkOptions(asked) != SHW3_OK) return SHW3_E_BAD_ARGUMENT;
    return guarded([&] {
        const auto* bytes = static_cast<const uint8_t*>(data);
        // The bytes are copied because the document goes on reading its file after this call, for
        // instance when objects are copied. The caller may free or change the buffer as soon as
        // the call returns.
        auto copy = std::make_shared<const std::vector<uint8_t>>(bytes, bytes + size);
        return finishOpen(filter, shw3host::openDocumentBytes(std::move(copy)), *asked, propertySets, out);
    });
}

shw3_status openIo(const shw3_filter* filter, const shw3_io* io, const shw3_read_options* asked, bool propertySets,
                   shw3_document** out) noexcept {
    if (out == nullptr) return record(SHW3_E_BAD_ARGUMENT, "no place for the document");
    *out = nullptr;
    if (!isFilter(filter)) return record(SHW3_E_BAD_ARGUMENT, "no filter");
    // All three callbacks are tested before any is used, so a source that is only partly filled in
    // is refused with a message.
    if (io == nullptr || io->read == nullptr || io->seek == nullptr || io->size == nullptr) {
        return record(SHW3_E_BAD_ARGUMENT, "no source: read, seek and size are all needed");
    }
    if (checkOptions(asked) != SHW3_OK) return SHW3_E_BAD_ARGUMENT;
    return guarded([&] {
        shw3capi::IoInput source = shw3capi::openDocumentIo(*io);
        // The input is moved out of source, while its readFailed flag stays behind to be looked at
        // after the read.
        shw3_status status = finishOpen(filter, std::move(source.input), *asked, propertySets, out);
        // A failed read can look like the end of the data, so the document may have opened with
        // less than the source holds. It is already listed by then, so it is taken back through
        // the ordinary close, and the caller's pointer is set to null again.
        if (SHW3_SUCCEEDED(status) && source.readFailed->load()) {
            shw3_document_close(*out);
            *out = nullptr;
            return record(SHW3_E_UNREADABLE, "unreadable (the source failed a read)");
        }
        return status;
    });
}

// The text made, or null when making it failed this time.
template <typename Make>
const std::string* madeOnce(const shw3_document& document, MadeText& made, Make&& make) noexcept {
    // The quick way, without a lock. Acquire pairs with the release store below: a thread that
    // sees made as true also sees the whole text. Once made, the text is not written again, so
    // pointers into it last until the document is closed.
    if (made.made.load(std::memory_order_acquire)) return &made.text;
    try {
        // The JSON and the plain text share this one mutex, and it is not recursive, so a make
        // must not ask the same document for the other text.
        std::lock_guard lock(document.making);
        // Asked again under the lock, since another thread may have made the text while this one
        // waited. The mutex gives the ordering, so a relaxed load is enough.
        if (!made.made.load(std::memory_order_relaxed)) {
            made.text = make();
            // Set last: if make throws, the flag stays false and the next call tries afresh.
            made.made.store(true, std::memory_order_release);
        }
    } catch (...) {
        // No status is recorded here, so a null from the JSON and text getters comes without a
        // message of its own.
        return nullptr;
    }
    return &made.text;
}

}  // namespace

extern "C" {

const char* shw3_version(void) { return SHW3_VERSION; }

int shw3_version_number(void) { return SHW3_VERSION_NUMBER; }

// Both ends count. A program built with a header newer than this library is refused as well, since
// it may expect what the library does not have.
int shw3_version_compatible(int built) {
    static_assert(SHW3_VERSION_OLDEST_SERVED / 10000 == SHW3_VERSION_MAJOR, "another major version is not served");
    return built >= SHW3_VERSION_OLDEST_SERVED && built <= SHW3_VERSION_NUMBER;
}

// The text lies in fixed storage of the calling thread. The next call on this thread that records
// a status overwrites it, so a caller who wants to keep it must copy it.
const char* shw3_error_message(void) { return lastMessage(); }

// Names are literals for the statuses of the C interface itself and come from the host for its
// error codes, so that both sides use one word for the same error.
const char* shw3_status_name(shw3_status status) {
    switch (status) {
        case SHW3_OK: return "ok";
        case SHW3_E_BAD_ARGUMENT: return "bad-argument";
        case SHW3_E_NO_MEMORY: return "no-memory";
        case SHW3_E_CANNOT_LOAD_FILTER: return "cannot-load-filter";
        case SHW3_E_INTERNAL: return "internal";
        case SHW3_PARTIAL: return "partial";
        case SHW3_E_CHANGED: return shw3host::errorCodeName(ErrorCode::Changed);
        case SHW3_E_RESOURCES: return shw3host::errorCodeName(ErrorCode::Resources);
        case SHW3_E_CRASHED: return shw3host::errorCodeName(ErrorCode::Crashed);
        case SHW3_E_TIMED_OUT: return shw3host::errorCodeName(ErrorCode::TimedOut);
        case SHW3_E_TOO_MUCH_MEMORY: return shw3host::errorCodeName(ErrorCode::TooMuchMemory);
        default: break;
    }
    // The reverse of statusOf for the codes that run in step: the C code is the host's plus one,
    // so status 1 goes back to host code 0. Codes with numbers of their own must be listed in the
    // switch above, or they end as "unknown".
    if (status >= SHW3_E_MISSING && status <= SHW3_E_USAGE) {
        return shw3host::errorCodeName(static_cast<ErrorCode>(static_cast<int>(status) - 1));
    }
    return "unknown";
}

shw3_status shw3_filter_load(const char* path, shw3_filter** filter) {
    if (filter == nullptr) return record(SHW3_E_BAD_ARGUMENT, "no place for the filter");
    *filter = nullptr;
    return guarded([&] {
        auto loaded = std::make_unique<shw3_filter>();
        // A null path asks for the default filter. The path is stored in the handle before
        // loading, so the failure message below can name what was tried.
        loaded->path = path != nullptr ? std::string(path) : defaultFilterPath();
        std::string error;
        loaded->filter = shw3host::Filter::load(loaded->path, &error);
        if (!loaded->filter) {
            // The loader's message often starts with the path already.
            if (error.starts_with(loaded->path + ": ")) error.erase(0, loaded->path.size() + 2);
            return record(SHW3_E_CANNOT_LOAD_FILTER, "cannot load " + loaded->path + ": " + error);
        }
        // As with documents, listed before ownership is let go, so that a failure to grow the list
        // frees the filter.
        liveHandles().add(loaded.get(), kFilterMark);
        *filter = loaded.release();
        return succeeded();
    });
}

const char* shw3_filter_path(const shw3_filter* filter) { return isFilter(filter) ? filter->path.c_str() : kEmpty; }

void shw3_filter_free(shw3_filter* filter) {
    // The test and the removal are one step under the list's lock: of two threads that free the
    // same filter, one gets true and deletes it, the other returns. A second free later is ignored
    // in the same way, as long as the address has not been given to a new filter.
    if (filter == nullptr || !liveHandles().remove(filter, kFilterMark)) return;
    filter->mark = kClosedMark;
    delete filter;
}

shw3_status shw3_document_open_path(const shw3_filter* filter, const char* path, int type, shw3_document** document) {
    // The options live on this stack frame, which is enough because the open reads them before it
    // returns and keeps no pointer to them.
    const shw3_read_options options = readOptionsOf(type);
    return openPath(filter, path, &options, false, document);
}

shw3_status shw3_document_open_memory(const shw3_filter* filter, const void* data, size_t size, int type,
                                      shw3_document** document) {
    const shw3_read_options options = readOptionsOf(type);
    return openMemory(filter, data, size, &options, false, document);
}

shw3_status shw3_property_sets_open_path(const shw3_filter* filter, const char* path, shw3_document** document) {
    // There is no type to choose here; detection is passed because the shared open checks the
    // options before it looks at what is to be read.
    const shw3_read_options options = readOptionsOf(SHW3_TYPE_DETECT);
    return openPath(filter, path, &options, true, document);
}

shw3_status shw3_property_sets_open_memory(const shw3_filter* filter, const void* data, size_t size,
                                           shw3_document** document) {
    const shw3_read_options options = readOptionsOf(SHW3_TYPE_DETECT);
    return openMemory(filter, data, size, &options, true, document);
}

void shw3_document_close(shw3_document* document) {
    // Null and a document already closed are ignored. Closing frees its sections, objects,
    // properties and the texts their getters gave out; those parts are known by a mark in their
    // own memory, so they must not be used after this, not even to test them.
    if (document == nullptr || !liveHandles().remove(document, kDocumentMark)) return;
    document->mark = kClosedMark;
    delete document;
}

int shw3_document_type(const shw3_document* document) {
    if (isDocument(document) && document->lazy) return document->lazy->fileType();
    // 0 stands both for a refused handle and for property sets, which have no presentation type.
    return isDocument(document) && document->document ? document->document->fileType() : 0;
}

const char* shw3_document_format(const shw3_document* document) {
    if (isDocument(document) && document->lazy) return document->lazy->formatName().c_str();
    return isDocument(document) && document->document ? document->document->formatName().c_str() : kEmpty;
}

size_t shw3_document_section_count(const shw3_document* document) {
    // A document opened lazily reports the sections of the file, not the handles built at opening.
    // Its sections are reached through shw3_document_load_section.
    if (isDocument(document) && document->lazy) return document->lazy->sectionCount();
    return isDocument(document) ? document->sections.size() : 0;
}

const shw3_section* shw3_document_section(const shw3_document* document, size_t index) {
    if (!isDocument(document) || index >= document->sections.size()) return nullptr;
    // The vector does not change after opening, so the pointer holds until the document is closed.
    return &document->sections[index];
}

shw3_section_kind shw3_section_kind_of(const shw3_section* section) {
    // Anything that is not a note counts as a slide, and so does a refused handle.
    return isSection(section) && section->data->note ? SHW3_SECTION_NOTE : SHW3_SECTION_SLIDE;
}

const char* shw3_section_name(const shw3_section* section) {
    return isSection(section) ? section->data->name.c_str() : kEmpty;
}

const char* shw3_section_text(const shw3_section* section, size_t* length) {
    const std::string* text = isSection(section) ? &section->data->text : nullptr;
    // The length is written on each path, as 0 for a refused section, so it agrees with the empty
    // string returned below.
    if (length != nullptr) *length = text != nullptr ? text->size() : 0;
    return text != nullptr ? text->c_str() : kEmpty;
}

uint32_t shw3_section_unmapped(const shw3_section* section) {
    return isSection(section) ? section->data->unmapped : 0;
}

size_t shw3_section_object_count(const shw3_section* section) {
    return isSection(section) ? section->objects.size() : 0;
}

const shw3_object* shw3_section_object(const shw3_section* section, size_t index) {
    if (!isSection(section) || index >= section->objects.size()) return nullptr;
    return &section->objects[index];
}

uint32_t shw3_object_offset(const shw3_object* object) { return isObject(object) ? object->data->offset : 0; }
uint32_t shw3_object_length(const shw3_object* object) { return isObject(object) ? object->data->length : 0; }
uint32_t shw3_object_flags(const shw3_object* object) { return isObject(object) ? object->data->flags : 0; }
const char* shw3_object_kind(const shw3_object* object) { return isObject(object) ? object->kind.c_str() : kEmpty; }
const char* shw3_object_stream(const shw3_object* object) {
    return isObject(object) ? object->data->stream.c_str() : kEmpty;
}

shw3_status shw3_object_copy(const shw3_object* object, shw3_write_fn write, void* context) {
    // The object's mark is tested before its owner is followed, as the file to read from is found
    // through the owner.
    if (!isObject(object)) return record(SHW3_E_BAD_ARGUMENT, "no object");
    if (write == nullptr) return record(SHW3_E_BAD_ARGUMENT, "no writer");
    return guarded([&] {
        bool stopped = false;
        auto out = [&](std::span<const uint8_t> piece) {
            // A non-zero answer from the writer ends the copy. It is remembered in stopped because
            // the host then reports plain failure, and the caller should learn whether the writer
            // or the file was the cause.
            stopped = write(context, piece.data(), piece.size()) != 0;
            return !stopped;
        };
        std::string error;
        // Held for the whole copy, the writer's calls included. The mutex is not recursive, so a
        // writer must not copy, read or ask the format of an object of the same document, nor load
        // a section of it.
        std::lock_guard turn(object->owner->copying);
        if (!shw3host::copyObjectData(object->owner->file(), *object->data, out, &error)) {
            if (stopped) return record(SHW3_E_WRITE_FAILED, "the copy was stopped by its writer");
            return record(SHW3_E_DAMAGED, error);
        }
        return succeeded();
    });
}

shw3_status shw3_object_read(const shw3_object* object, void* buffer, size_t size) {
    if (!isObject(object)) return record(SHW3_E_BAD_ARGUMENT, "no object");
    // A null buffer is accepted for an object of length 0, which has nothing to store.
    if (buffer == nullptr && object->data->length != 0) return record(SHW3_E_BAD_ARGUMENT, "no buffer");
    // Refused before anything is read, so a buffer that is too small is left untouched. In a
    // larger one the bytes after the object are not written.
    if (size < object->data->length) {
        return recordf(SHW3_E_BAD_ARGUMENT, "the buffer holds %zu bytes, the object %u", size,
                       static_cast<unsigned>(object->data->length));
    }
    struct Filling {
        uint8_t* at;
        size_t left;
    } filling{static_cast<uint8_t*>(buffer), size};
    // Captures nothing, so that it converts to the plain function pointer the copy takes; its
    // state travels through context.
    auto fill = [](void* context, const void* data, size_t n) -> int {
        auto* f = static_cast<Filling*>(context);
        // A second guard beside the size test: should more bytes arrive than the object's length
        // promised, the copy stops before writing past the buffer and the call gives
        // SHW3_E_WRITE_FAILED.
        if (n > f->left) return 1;
        std::memcpy(f->at, data, n);
        f->at += n;
        f->left -= n;
        return 0;
    };
    return shw3_object_copy(object, fill, &filling);
}

shw3_status shw3_object_format(const shw3_object* object, const char** extension, const char** media_type) {
    // Both results are cleared before any check, so after a failure neither holds a value from an
    // earlier call.
    if (extension != nullptr) *extension = nullptr;
    if (media_type != nullptr) *media_type = nullptr;
    if (!isObject(object)) return record(SHW3_E_BAD_ARGUMENT, "no object");
    if (extension == nullptr) return record(SHW3_E_BAD_ARGUMENT, "nowhere to put the extension");
    return guarded([&] {
        std::string error;
        std::optional<std::string_view> format;
        {
            // Telling the format reads the document's file, so it takes its turn with copies. The
            // lock ends with this block, since what follows no longer touches the file.
            std::lock_guard turn(object->owner->copying);
            format = shw3host::objectDataFormat(object->owner->file(), *object->data, &error);
        }
        if (!format) return record(SHW3_E_DAMAGED, error);
        // Both are views of literals, ended as C strings.
        *extension = format->data();
        if (media_type != nullptr) *media_type = shw3host::dataFormatMediaType(*format).data();
        return succeeded();
    });
}

size_t shw3_document_property_count(const shw3_document* document) {
    return isDocument(document) ? document->properties.size() : 0;
}

const shw3_property* shw3_document_property(const shw3_document* document, size_t index) {
    if (!isDocument(document) || index >= document->properties.size()) return nullptr;
    return &document->properties[index];
}

const shw3_property* shw3_document_find_property(const shw3_document* document, const char* key) {
    if (!isDocument(document) || key == nullptr) return nullptr;
    for (const shw3_property& p : document->properties) {
        // User-defined properties have a null key, which strcmp must not be given, so they are
        // skipped and cannot be found here even if their name matches. Keys are compared exactly,
        // with case.
        if (p.key != nullptr && std::strcmp(p.key, key) == 0) return &p;
    }
    return nullptr;
}

// Null has two meanings here: a property that is user-defined, or a handle that was refused.
const char* shw3_property_key(const shw3_property* property) { return isProperty(property) ? property->key : nullptr; }

const char* shw3_property_name(const shw3_property* property) {
    if (!isProperty(property)) return kEmpty;
    // Named properties go by their key, the others by the name the file gives them, so there is
    // text to show for both.
    return property->key != nullptr ? property->key : property->data->name.c_str();
}

// Reports the kind as stored. A date that lies outside the range shw3_property_value can convert
// is still a date here, while that call gives it as no value.
shw3_value_type shw3_property_type(const shw3_property* property) {
    if (!isProperty(property)) return SHW3_VALUE_NONE;
    switch (property->data->value.kind) {
        case PropertyValue::Kind::None: return SHW3_VALUE_NONE;
        case PropertyValue::Kind::String: return SHW3_VALUE_STRING;
        case PropertyValue::Kind::Integer: return SHW3_VALUE_INTEGER;
        case PropertyValue::Kind::Real: return SHW3_VALUE_REAL;
        case PropertyValue::Kind::Boolean: return SHW3_VALUE_BOOLEAN;
        case PropertyValue::Kind::Date: return SHW3_VALUE_DATE;
    }
    return SHW3_VALUE_NONE;
}

const char* shw3_property_string(const shw3_property* property, size_t* length) {
    // The type getter also tests the handle and gives no type for a bad one, so property is not
    // followed below unless it is sound. The getters for numbers and booleans rely on the same
    // thing.
    const bool isString = shw3_property_type(property) == SHW3_VALUE_STRING;
    if (length != nullptr) *length = isString ? property->data->value.text.size() : 0;
    // Null, not the empty string, when the property holds no string, so an empty string value can
    // be told apart.
    return isString ? property->data->value.text.c_str() : nullptr;
}

int32_t shw3_property_integer(const shw3_property* property) {
    return shw3_property_type(property) == SHW3_VALUE_INTEGER ? property->data->value.integer : 0;
}

double shw3_property_real(const shw3_property* property) {
    shw3_value_type type = shw3_property_type(property);
    // A date is kept in the same field as a real number, so it can be read here too, as days since
    // 1601.
    return type == SHW3_VALUE_REAL || type == SHW3_VALUE_DATE ? property->data->value.real : 0.0;
}

int shw3_property_boolean(const shw3_property* property) {
    return shw3_property_type(property) == SHW3_VALUE_BOOLEAN && property->data->value.boolean ? 1 : 0;
}

const char* shw3_property_date(const shw3_property* property) {
    return isProperty(property) && property->date ? property->date->c_str() : nullptr;
}

uint32_t shw3_property_unmapped(const shw3_property* property) {
    return isProperty(property) ? property->data->unmapped : 0;
}


// ---- reading through callbacks, shw3view's JSON, warnings, typed values

shw3_status shw3_document_open_io(const shw3_filter* filter, const shw3_io* io, int type, shw3_document** document) {
    const shw3_read_options options = readOptionsOf(type);
    return openIo(filter, io, &options, false, document);
}

shw3_status shw3_document_open_path_with(const shw3_filter* filter, const char* path, const shw3_read_options* options,
                                         shw3_document** document) {
    return openPath(filter, path, options, false, document);
}

shw3_status shw3_document_open_memory_with(const shw3_filter* filter, const void* data, size_t size,
                                           const shw3_read_options* options, shw3_document** document) {
    return openMemory(filter, data, size, options, false, document);
}

shw3_status shw3_document_open_io_with(const shw3_filter* filter, const shw3_io* io, const shw3_read_options* options,
                                       shw3_document** document) {
    return openIo(filter, io, options, false, document);
}

shw3_status shw3_property_sets_open_io(const shw3_filter* filter, const shw3_io* io, shw3_document** document) {
    const shw3_read_options options = readOptionsOf(SHW3_TYPE_DETECT);
    return openIo(filter, io, &options, true, document);
}

const char* shw3_document_json(const shw3_document* document, size_t* length) {
    if (length != nullptr) *length = 0;
    if (!isDocument(document)) return nullptr;
    // Each kind of document has its own maker, and the presentation and lazy ones are tried before
    // property sets, which have no member that tells them apart.
    const std::string* json = madeOnce(*document, document->json, [document] {
        if (document->document) return shw3host::documentJsonLine(*document->document);
        if (document->lazy) {
            // Each section read in turn and dropped once written.
            std::string out = "{", error;
            shw3host::JsonDocumentWriter writer(out);
            if (!document->lazy->replay(writer, 0, document->lazy->sectionCount(), &error)) {
                // Leaves through madeOnce, which keeps nothing and answers null: a replay that
                // broke off does not leave half an object behind as the document's JSON.
                throw std::runtime_error(error);
            }
            return out + "}";
        }
        return shw3host::propertySetsJsonLine(document->sets);
    });
    if (json == nullptr) return nullptr;  // memory ran out; the next call tries again
    if (length != nullptr) *length = json->size();
    return json->c_str();
}

const char* shw3_document_text(const shw3_document* document, size_t* length) {
    if (length != nullptr) *length = 0;
    if (!isDocument(document)) return nullptr;
    const std::string* text = madeOnce(*document, document->text, [document] {
        // For property sets neither branch below applies and the text stays empty. The caller then
        // gets an empty string with length 0, not null, which is kept for failure.
        std::string out;
        if (document->document) return shw3host::plainText(*document->document);
        if (document->lazy) {
            std::string error;
            shw3host::PlainTextWriter writer(out);
            if (!document->lazy->replay(writer, 0, document->lazy->sectionCount(), &error)) {
                throw std::runtime_error(error);
            }
        }
        return out;
    });
    if (text == nullptr) return nullptr;  // as for the JSON: the next call tries again
    if (length != nullptr) *length = text->size();
    return text->c_str();
}

size_t shw3_document_warning_count(const shw3_document* document) {
    return isDocument(document) ? document->warnings().size() : 0;
}

const char* shw3_document_warning(const shw3_document* document, size_t index) {
    if (!isDocument(document) || index >= document->warnings().size()) return nullptr;
    return document->warnings()[index].c_str();
}

// Counts the C entries built at opening, which are the ones shw3_document_metadata indexes.
size_t shw3_document_metadata_count(const shw3_document* document) {
    return isDocument(document) ? document->metadata.size() : 0;
}

shw3_status shw3_document_metadata(const shw3_document* document, size_t index, shw3_metadata_entry* entry) {
    if (!isDocument(document)) return record(SHW3_E_BAD_ARGUMENT, "no document");
    if (entry == nullptr) return record(SHW3_E_BAD_ARGUMENT, "no place for the entry");
    if (index >= document->metadata.size()) {
        return recordf(SHW3_E_BAD_ARGUMENT, "no metadata entry %zu: the document has %zu", index,
                       document->metadata.size());
    }
    *entry = document->metadata[index];
    // The entry is the caller's copy, but its key, strings and list elements still belong to the
    // document and go when it is closed.
    return succeeded();
}

shw3_status shw3_property_value(const shw3_property* property, shw3_value* value) {
    if (!isProperty(property)) return record(SHW3_E_BAD_ARGUMENT, "no property");
    // The value filled in below borrows any string from the property, so it must not be used once
    // the document is closed.
    if (value == nullptr) return record(SHW3_E_BAD_ARGUMENT, "no place for the value");
    *value = valueOf(property->data->value);
    return succeeded();
}

// The stored integer has 32 bits; this widens it with its sign, and gives 0 for a property of
// another type.
int64_t shw3_property_integer64(const shw3_property* property) { return shw3_property_integer(property); }

int shw3_property_timestamp(const shw3_property* property, int64_t* seconds, int32_t* nanoseconds) {
    if (!isProperty(property)) return 0;
    // Goes through the same conversion as shw3_property_value, so the two agree on which dates can
    // be given. When the answer is 0 the caller's variables are left as they were, and either
    // pointer may be null.
    shw3_value value = valueOf(property->data->value);
    if (value.type != SHW3_VALUE_DATE) return 0;
    if (seconds != nullptr) *seconds = value.seconds;
    if (nanoseconds != nullptr) *nanoseconds = value.nanoseconds;
    return 1;
}

// ---- sections on demand

shw3_status shw3_document_open_lazy(const shw3_filter* filter, const char* path, int type, const void* positions,
                                    size_t positions_size, shw3_document** document) {
    if (document == nullptr) return record(SHW3_E_BAD_ARGUMENT, "no place for the document");
    *document = nullptr;
    if (!isFilter(filter)) return record(SHW3_E_BAD_ARGUMENT, "no filter");
    if (path == nullptr) return record(SHW3_E_BAD_ARGUMENT, "no path");
    // Positions may be left out: null with size 0 passes on as an empty span.
    if (positions == nullptr && positions_size != 0) return record(SHW3_E_BAD_ARGUMENT, "no positions");
    if (checkType(type) != SHW3_OK) return SHW3_E_BAD_ARGUMENT;
    return guarded([&] {
        shw3host::OpenedInput input = shw3host::openDocumentFile(path);
        if (!input) return record(statusOf(input.error.code), input.error.message);
        shw3host::ReadOptions options;
        if (type != SHW3_TYPE_DETECT) options.fileType = type;
        const auto* saved = static_cast<const uint8_t*>(positions);
        // The file moves into the lazy document and stays open there, because sections and objects
        // are read from it on later calls.
        shw3host::LazyDocument opened = shw3host::LazyDocument::open(
            *filter->filter, std::move(input.file), options, std::span<const uint8_t>(saved, positions_size));
        if (!opened.ok()) return record(statusOf(opened.error()->code), opened.error()->message);
        auto doc = std::make_unique<shw3_document>();
        doc->lazy.emplace(std::move(opened));
        // Here the handles come from the document's head, so properties and metadata are ready at
        // once while sections wait to be loaded.
        buildHandles(*doc);
        liveHandles().add(doc.get(), kDocumentMark);
        *document = doc.release();
        return openedWith(**document);
    });
}

shw3_status shw3_document_load_section(shw3_document* document, size_t index, const shw3_section** section) {
    if (section == nullptr) return record(SHW3_E_BAD_ARGUMENT, "no place for the section");
    *section = nullptr;
    if (!isDocument(document)) return record(SHW3_E_BAD_ARGUMENT, "no document");
    // A document that was read whole has its section handles already. They are given as they are,
    // and stay good until it is closed, whatever is loaded next.
    if (!document->lazy) {
        *section = shw3_document_section(document, index);
        if (*section == nullptr) return record(SHW3_E_BAD_ARGUMENT, "no such section");
        return succeeded();
    }
    return guarded([&] {
        // The handle points into the loaded section, so it goes first. One section is held at a
        // time: each call on a lazy document, even one that then fails, ends the section given
        // before it, along with its objects and their texts.
        document->loadedHandle.reset();
        document->loaded.reset();
        std::string error;
        if (index >= document->lazy->sectionCount()) {
            return recordf(SHW3_E_BAD_ARGUMENT, "no section %zu: the document has %zu", index,
                           document->lazy->sectionCount());
        }
        {
            // The section is read from the same file as copies of objects.
            std::lock_guard turn(document->copying);
            document->loaded = document->lazy->section(index, &error);
        }
        // An empty result means that the file could not give the section. The lazy document itself
        // remains open, and another index can be tried.
        if (!document->loaded) return record(SHW3_E_DAMAGED, error);
        const CollectedSection& s = *document->loaded;
        // The handle is built inside the document and its objects point at the section stored
        // beside it, so both stay in place until the next load or the close.
        shw3_section& handle = document->loadedHandle.emplace(shw3_section{&s, {}});
        for (const CollectedObject& o : s.objects) handle.objects.push_back({&o, document, shw3host::objectKind(o.flags)});
        *section = &handle;
        return succeeded();
    });
}

const void* shw3_document_positions(const shw3_document* document, size_t* size) {
    if (size != nullptr) *size = 0;
    // Documents that were read whole and property sets have no positions to give; the answer is
    // null with size 0.
    if (!isDocument(document) || !document->lazy) return nullptr;
    try {
        // Worked out on the first call and kept in the document, so the pointer returned stays
        // good after the call, and later calls give the same bytes.
        if (document->positions.empty()) document->positions = document->lazy->positions();
    } catch (...) {
        return nullptr;
    }
    if (size != nullptr) *size = document->positions.size();
    return document->positions.data();
}

}  // extern "C"
