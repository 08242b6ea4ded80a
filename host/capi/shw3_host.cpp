// shw3_host.cpp: the C interface of the host library, a thin layer over the
// host's document reading (Document, openDocumentFile/Bytes,
// readPropertySets). Each entry point catches everything: no C++ exception
// crosses into a C caller. What a getter returns lives in the handle, built
// once when the document is opened.
#include "shw3_host.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "shw3_document.h"
#include "shw3_input.h"
#include "shw3_render.h"

using shw3host::CollectedDocument;
using shw3host::CollectedObject;
using shw3host::CollectedProperty;
using shw3host::CollectedSection;
using shw3host::ErrorCode;
using shw3host::PropertyValue;

struct shw3_filter {
    std::unique_ptr<shw3host::Filter> filter;
    std::string path;
};

struct shw3_object {
    const CollectedObject* data;
    const shw3_document* owner;
    std::string kind;
};

struct shw3_section {
    const CollectedSection* data;
    std::vector<shw3_object> objects;
};

struct shw3_property {
    const CollectedProperty* data;
    const char* key;  // null for user-defined properties
    std::optional<std::string> date;
};

struct shw3_document {
    std::optional<shw3host::Document> document;  // a presentation
    CollectedDocument propertySets;              // or the property sets of a compound file
    std::vector<shw3_section> sections;
    std::vector<shw3_property> properties;

    const CollectedDocument& contents() const { return document ? document->contents() : propertySets; }
};

namespace {

// The host's codes are the C codes 1 to 11, in the same order.
constexpr shw3_status statusOf(ErrorCode code) { return static_cast<shw3_status>(static_cast<int>(code) + 1); }
static_assert(statusOf(ErrorCode::Missing) == SHW3_E_MISSING);
static_assert(statusOf(ErrorCode::Unreadable) == SHW3_E_UNREADABLE);
static_assert(statusOf(ErrorCode::NotRegular) == SHW3_E_NOT_REGULAR);
static_assert(statusOf(ErrorCode::NotAPresentation) == SHW3_E_NOT_A_PRESENTATION);
static_assert(statusOf(ErrorCode::NoPresentationStream) == SHW3_E_NO_PRESENTATION_STREAM);
static_assert(statusOf(ErrorCode::NotCompound) == SHW3_E_NOT_COMPOUND);
static_assert(statusOf(ErrorCode::Damaged) == SHW3_E_DAMAGED);
static_assert(statusOf(ErrorCode::TooLarge) == SHW3_E_TOO_LARGE);
static_assert(statusOf(ErrorCode::Refused) == SHW3_E_REFUSED);
static_assert(statusOf(ErrorCode::WriteFailed) == SHW3_E_WRITE_FAILED);
static_assert(statusOf(ErrorCode::Usage) == SHW3_E_USAGE);

// Fixed storage, so that recording a failure never allocates (it may be
// running out of memory).
thread_local char lastMessage[1024];

shw3_status record(shw3_status status, const char* message) noexcept {
    std::snprintf(lastMessage, sizeof lastMessage, "%s", message);
    return status;
}
shw3_status record(shw3_status status, const std::string& message) noexcept {
    return record(status, message.c_str());
}
__attribute__((format(printf, 2, 3))) shw3_status recordf(shw3_status status, const char* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    std::vsnprintf(lastMessage, sizeof lastMessage, format, args);
    va_end(args);
    return status;
}
shw3_status succeeded() noexcept { return record(SHW3_OK, ""); }

// Runs body, turning any exception into a status.
template <typename Body>
shw3_status guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return record(SHW3_E_NO_MEMORY, "out of memory");
    } catch (const std::exception& e) {
        std::string message = std::string("internal error: ") + e.what();
        return record(SHW3_E_INTERNAL, message.c_str());
    } catch (...) {
        return record(SHW3_E_INTERNAL, "internal error");
    }
}

constexpr const char* kEmpty = "";

// The filter this library was installed with. Beside the library comes
// first, so that an install moved as a whole (or made with another prefix)
// still finds its own; the build tree's filter serves the library that
// lies in the build tree.
std::string defaultFilterPath() {
    if (const char* env = std::getenv("SHW3_FILTER"); env != nullptr && *env != '\0') return env;
    namespace fs = std::filesystem;
    std::error_code ec;
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&shw3_filter_load), &self) != 0 && self.dli_fname != nullptr) {
        fs::path dir = fs::weakly_canonical(fs::path(self.dli_fname), ec).parent_path();
        if (!ec) {
            fs::path beside = dir / "libvs_shw3.so";
            if (fs::exists(beside, ec)) return beside.string();
            if (dir == fs::weakly_canonical(SHW3_BUILD_LIBRARY_DIR, ec) && fs::exists(SHW3_BUILD_FILTER, ec)) {
                return SHW3_BUILD_FILTER;
            }
        }
    }
    return SHW3_INSTALLED_FILTER;
}

shw3_status checkType(int type) noexcept {
    if (type == SHW3_TYPE_DETECT || type == SHW3_TYPE_PLAIN || type == SHW3_TYPE_COMPOUND) return SHW3_OK;
    return recordf(SHW3_E_BAD_ARGUMENT, "file type %d is neither 1550 nor 1555", type);
}

// The handles of everything in contents, built once.
void buildHandles(shw3_document& doc) {
    const CollectedDocument& contents = doc.contents();
    doc.sections.reserve(contents.sections.size());
    for (const CollectedSection& s : contents.sections) {
        shw3_section section{&s, {}};
        section.objects.reserve(s.objects.size());
        for (const CollectedObject& o : s.objects) section.objects.push_back({&o, &doc, shw3host::objectKind(o.flags)});
        doc.sections.push_back(std::move(section));
    }
    auto add = [&](const CollectedProperty& p, const char* key) {
        shw3_property property{&p, key, std::nullopt};
        if (p.value.kind == PropertyValue::Kind::Date) property.date = shw3host::isoDateFromDays(p.value.real);
        doc.properties.push_back(std::move(property));
    };
    for (const shw3host::NamedProperty& named : shw3host::namedProperties()) {
        if (const CollectedProperty* p = contents.property(named.code)) add(*p, named.key);
    }
    for (const CollectedProperty& p : contents.properties) {
        if (p.userDefined()) add(p, nullptr);
    }
}

// Reads a document or the property sets of the file that input opened.
shw3_status finishOpen(const shw3_filter* filter, shw3host::OpenedInput input, int type, bool propertySets,
                       shw3_document** out) {
    if (!input) return record(statusOf(input.error.code), input.error.message);
    auto doc = std::make_unique<shw3_document>();
    if (propertySets) {
        shw3host::PropertySets sets = shw3host::readPropertySets(*filter->filter, *input.file);
        if (sets.error) return record(statusOf(sets.error->code), sets.error->message);
        doc->propertySets = std::move(sets.contents);
    } else {
        shw3host::ReadOptions options;
        if (type != SHW3_TYPE_DETECT) options.fileType = type;
        shw3host::Document read = shw3host::Document::read(*filter->filter, std::move(input.file), options);
        if (!read.ok()) return record(statusOf(read.error()->code), read.error()->message);
        doc->document.emplace(std::move(read));
    }
    buildHandles(*doc);
    *out = doc.release();
    return succeeded();
}

shw3_status openPath(const shw3_filter* filter, const char* path, int type, bool propertySets,
                     shw3_document** out) noexcept {
    if (out == nullptr) return record(SHW3_E_BAD_ARGUMENT, "no place for the document");
    *out = nullptr;
    if (filter == nullptr) return record(SHW3_E_BAD_ARGUMENT, "no filter");
    if (path == nullptr) return record(SHW3_E_BAD_ARGUMENT, "no path");
    if (checkType(type) != SHW3_OK) return SHW3_E_BAD_ARGUMENT;
    return guarded([&] { return finishOpen(filter, shw3host::openDocumentFile(path), type, propertySets, out); });
}

shw3_status openMemory(const shw3_filter* filter, const void* data, size_t size, int type, bool propertySets,
                       shw3_document** out) noexcept {
    if (out == nullptr) return record(SHW3_E_BAD_ARGUMENT, "no place for the document");
    *out = nullptr;
    if (filter == nullptr) return record(SHW3_E_BAD_ARGUMENT, "no filter");
    if (data == nullptr && size != 0) return record(SHW3_E_BAD_ARGUMENT, "no data");
    if (checkType(type) != SHW3_OK) return SHW3_E_BAD_ARGUMENT;
    return guarded([&] {
        const auto* bytes = static_cast<const uint8_t*>(data);
        auto copy = std::make_shared<const std::vector<uint8_t>>(bytes, bytes + size);
        return finishOpen(filter, shw3host::openDocumentBytes(std::move(copy)), type, propertySets, out);
    });
}

}  // namespace

extern "C" {

const char* shw3_version(void) { return SHW3_VERSION; }

int shw3_version_number(void) { return SHW3_VERSION_NUMBER; }

int shw3_version_compatible(int built) {
    const int major = built / 10000;
    const int minor = built / 100 % 100;
    if (built < 0 || major != SHW3_VERSION_MAJOR || built > SHW3_VERSION_NUMBER) return 0;
    return SHW3_VERSION_MAJOR != 0 || minor == SHW3_VERSION_MINOR;
}

const char* shw3_error_message(void) { return lastMessage; }

const char* shw3_status_name(shw3_status status) {
    switch (status) {
        case SHW3_OK: return "ok";
        case SHW3_E_BAD_ARGUMENT: return "bad-argument";
        case SHW3_E_NO_MEMORY: return "no-memory";
        case SHW3_E_CANNOT_LOAD_FILTER: return "cannot-load-filter";
        case SHW3_E_INTERNAL: return "internal";
        default: break;
    }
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
        loaded->path = path != nullptr ? std::string(path) : defaultFilterPath();
        std::string error;
        loaded->filter = shw3host::Filter::load(loaded->path, &error);
        if (!loaded->filter) {
            // The loader's message often starts with the path already.
            if (error.starts_with(loaded->path + ": ")) error.erase(0, loaded->path.size() + 2);
            return record(SHW3_E_CANNOT_LOAD_FILTER, "cannot load " + loaded->path + ": " + error);
        }
        *filter = loaded.release();
        return succeeded();
    });
}

const char* shw3_filter_path(const shw3_filter* filter) { return filter != nullptr ? filter->path.c_str() : kEmpty; }

void shw3_filter_free(shw3_filter* filter) { delete filter; }

shw3_status shw3_document_open_path(const shw3_filter* filter, const char* path, int type, shw3_document** document) {
    return openPath(filter, path, type, false, document);
}

shw3_status shw3_document_open_memory(const shw3_filter* filter, const void* data, size_t size, int type,
                                      shw3_document** document) {
    return openMemory(filter, data, size, type, false, document);
}

shw3_status shw3_property_sets_open_path(const shw3_filter* filter, const char* path, shw3_document** document) {
    return openPath(filter, path, SHW3_TYPE_DETECT, true, document);
}

shw3_status shw3_property_sets_open_memory(const shw3_filter* filter, const void* data, size_t size,
                                           shw3_document** document) {
    return openMemory(filter, data, size, SHW3_TYPE_DETECT, true, document);
}

void shw3_document_close(shw3_document* document) { delete document; }

int shw3_document_type(const shw3_document* document) {
    return document != nullptr && document->document ? document->document->fileType() : 0;
}

const char* shw3_document_format(const shw3_document* document) {
    return document != nullptr && document->document ? document->document->formatName().c_str() : kEmpty;
}

size_t shw3_document_section_count(const shw3_document* document) {
    return document != nullptr ? document->sections.size() : 0;
}

const shw3_section* shw3_document_section(const shw3_document* document, size_t index) {
    if (document == nullptr || index >= document->sections.size()) return nullptr;
    return &document->sections[index];
}

shw3_section_kind shw3_section_kind_of(const shw3_section* section) {
    return section != nullptr && section->data->note ? SHW3_SECTION_NOTE : SHW3_SECTION_SLIDE;
}

const char* shw3_section_name(const shw3_section* section) {
    return section != nullptr ? section->data->name.c_str() : kEmpty;
}

const char* shw3_section_text(const shw3_section* section, size_t* length) {
    const std::string* text = section != nullptr ? &section->data->text : nullptr;
    if (length != nullptr) *length = text != nullptr ? text->size() : 0;
    return text != nullptr ? text->c_str() : kEmpty;
}

uint32_t shw3_section_unmapped(const shw3_section* section) {
    return section != nullptr ? section->data->unmapped : 0;
}

size_t shw3_section_object_count(const shw3_section* section) {
    return section != nullptr ? section->objects.size() : 0;
}

const shw3_object* shw3_section_object(const shw3_section* section, size_t index) {
    if (section == nullptr || index >= section->objects.size()) return nullptr;
    return &section->objects[index];
}

uint32_t shw3_object_offset(const shw3_object* object) { return object != nullptr ? object->data->offset : 0; }
uint32_t shw3_object_length(const shw3_object* object) { return object != nullptr ? object->data->length : 0; }
uint32_t shw3_object_flags(const shw3_object* object) { return object != nullptr ? object->data->flags : 0; }
const char* shw3_object_kind(const shw3_object* object) { return object != nullptr ? object->kind.c_str() : kEmpty; }
const char* shw3_object_stream(const shw3_object* object) {
    return object != nullptr ? object->data->stream.c_str() : kEmpty;
}

shw3_status shw3_object_copy(const shw3_object* object, shw3_write_fn write, void* context) {
    if (object == nullptr) return record(SHW3_E_BAD_ARGUMENT, "no object");
    if (write == nullptr) return record(SHW3_E_BAD_ARGUMENT, "no writer");
    return guarded([&] {
        bool stopped = false;
        auto out = [&](std::span<const uint8_t> piece) {
            stopped = write(context, piece.data(), piece.size()) != 0;
            return !stopped;
        };
        std::string error;
        if (!object->owner->document->copyObject(*object->data, out, &error)) {
            if (stopped) return record(SHW3_E_WRITE_FAILED, "the copy was stopped by its writer");
            return record(SHW3_E_DAMAGED, error);
        }
        return succeeded();
    });
}

shw3_status shw3_object_read(const shw3_object* object, void* buffer, size_t size) {
    if (object == nullptr) return record(SHW3_E_BAD_ARGUMENT, "no object");
    if (buffer == nullptr && object->data->length != 0) return record(SHW3_E_BAD_ARGUMENT, "no buffer");
    if (size < object->data->length) {
        return recordf(SHW3_E_BAD_ARGUMENT, "the buffer holds %zu bytes, the object %u", size,
                       static_cast<unsigned>(object->data->length));
    }
    struct Filling {
        uint8_t* at;
        size_t left;
    } filling{static_cast<uint8_t*>(buffer), size};
    auto fill = [](void* context, const void* data, size_t n) -> int {
        auto* f = static_cast<Filling*>(context);
        if (n > f->left) return 1;
        std::memcpy(f->at, data, n);
        f->at += n;
        f->left -= n;
        return 0;
    };
    return shw3_object_copy(object, fill, &filling);
}

size_t shw3_document_property_count(const shw3_document* document) {
    return document != nullptr ? document->properties.size() : 0;
}

const shw3_property* shw3_document_property(const shw3_document* document, size_t index) {
    if (document == nullptr || index >= document->properties.size()) return nullptr;
    return &document->properties[index];
}

const shw3_property* shw3_document_find_property(const shw3_document* document, const char* key) {
    if (document == nullptr || key == nullptr) return nullptr;
    for (const shw3_property& p : document->properties) {
        if (p.key != nullptr && std::strcmp(p.key, key) == 0) return &p;
    }
    return nullptr;
}

const char* shw3_property_key(const shw3_property* property) { return property != nullptr ? property->key : nullptr; }

const char* shw3_property_name(const shw3_property* property) {
    if (property == nullptr) return kEmpty;
    return property->key != nullptr ? property->key : property->data->name.c_str();
}

shw3_value_type shw3_property_type(const shw3_property* property) {
    if (property == nullptr) return SHW3_VALUE_NONE;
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
    const bool isString = shw3_property_type(property) == SHW3_VALUE_STRING;
    if (length != nullptr) *length = isString ? property->data->value.text.size() : 0;
    return isString ? property->data->value.text.c_str() : nullptr;
}

int32_t shw3_property_integer(const shw3_property* property) {
    return shw3_property_type(property) == SHW3_VALUE_INTEGER ? property->data->value.integer : 0;
}

double shw3_property_real(const shw3_property* property) {
    shw3_value_type type = shw3_property_type(property);
    return type == SHW3_VALUE_REAL || type == SHW3_VALUE_DATE ? property->data->value.real : 0.0;
}

int shw3_property_boolean(const shw3_property* property) {
    return shw3_property_type(property) == SHW3_VALUE_BOOLEAN && property->data->value.boolean ? 1 : 0;
}

const char* shw3_property_date(const shw3_property* property) {
    return property != nullptr && property->date ? property->date->c_str() : nullptr;
}

uint32_t shw3_property_unmapped(const shw3_property* property) {
    return property != nullptr ? property->data->unmapped : 0;
}

}  // extern "C"
