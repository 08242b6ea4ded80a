// shw3_capi_handles.h: the handles the C interface gives out (filter,
// document, section, object, property), each with a mark of its kind, and
// the list of live filters and documents, so that a freed or foreign
// pointer is refused without being read.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "shw3_document.h"
#include "shw3_host.h"
#include "shw3_loader.h"

namespace shw3capi {

// The mark each kind of handle carries.
enum HandleMark : uint32_t {
    kFilterMark = 0x53334649,    // "S3FI"
    kDocumentMark = 0x5333444f,  // "S3DO"
    kSectionMark = 0x53335345,   // "S3SE"
    kObjectMark = 0x53334f42,    // "S3OB"
    kPropertyMark = 0x53335052,  // "S3PR"
    kClosedMark = 0xdeadd0c5,
};

// Text a document makes on first use, by whichever thread asks first. Not
// std::call_once: where pthread_once does not unwind (ThreadSanitizer's, for
// one), a make that throws (memory ran out) is never released, and the next
// call waits for ever instead of trying again.
struct MadeText {
    std::atomic<bool> made{false};
    std::string text;
};

}  // namespace shw3capi

struct shw3_filter {
    std::unique_ptr<shw3host::Filter> filter;
    std::string path;
    uint32_t mark = shw3capi::kFilterMark;
};

struct shw3_object {
    const shw3host::CollectedObject* data;
    const shw3_document* owner;
    std::string kind;
    uint32_t mark = shw3capi::kObjectMark;
};

struct shw3_section {
    const shw3host::CollectedSection* data;
    std::vector<shw3_object> objects;
    uint32_t mark = shw3capi::kSectionMark;
};

struct shw3_property {
    const shw3host::CollectedProperty* data;
    const char* key;  // null for user-defined properties
    std::optional<std::string> date;
    uint32_t mark = shw3capi::kPropertyMark;
};

struct shw3_document {
    std::optional<shw3host::Document> document;  // a presentation
    // Copies read the document's one open file, whose position and block
    // cache they move: they take turns.
    mutable std::mutex copying;
    shw3host::PropertySets sets;                 // or the property sets of a compound file
    std::vector<shw3_section> sections;
    std::vector<shw3_property> properties;
    // The metadata as C values, and the lists their elements lie in.
    std::vector<shw3_metadata_entry> metadata;
    std::vector<std::unique_ptr<std::vector<shw3_value>>> lists;
    // shw3view's JSON object and plain text, each made on first use.
    mutable std::mutex making;
    mutable shw3capi::MadeText json;
    mutable shw3capi::MadeText text;
    // Or a document opened for random access, with the one section loaded.
    std::optional<shw3host::LazyDocument> lazy;
    std::optional<shw3host::CollectedSection> loaded;
    std::optional<shw3_section> loadedHandle;
    mutable std::vector<uint8_t> positions;
    uint32_t mark = shw3capi::kDocumentMark;

    const shw3host::CollectedDocument& contents() const {
        return document ? document->contents() : lazy ? lazy->head() : sets.contents;
    }
    const shw3host::Metadata& metadataRead() const {
        return document ? document->metadata() : lazy ? lazy->metadata() : sets.metadata;
    }
    const std::vector<std::string>& warnings() const {
        return document ? document->warnings() : lazy ? lazy->warnings() : sets.warnings;
    }
    shw3host::FileObject& file() const { return document ? *document->file() : *lazy->file(); }
};

namespace shw3capi {

// The filters and documents that are open, each with its mark, so that a
// freed or foreign pointer is refused without being read. Split by address,
// so that threads working on their own documents seldom meet on one lock.
class LiveHandles {
public:
    void add(const void* handle, HandleMark mark) {
        Part& part = partOf(handle);
        std::lock_guard lock(part.mutex);
        part.handles.emplace(handle, mark);
    }
    // Whether it was live with that mark; it is not any more.
    bool remove(const void* handle, HandleMark mark) {
        Part& part = partOf(handle);
        std::lock_guard lock(part.mutex);
        auto found = part.handles.find(handle);
        if (found == part.handles.end() || found->second != mark) return false;
        part.handles.erase(found);
        return true;
    }
    bool contains(const void* handle, HandleMark mark) {
        Part& part = partOf(handle);
        std::lock_guard lock(part.mutex);
        auto found = part.handles.find(handle);
        return found != part.handles.end() && found->second == mark;
    }

private:
    struct Part {
        std::mutex mutex;
        std::unordered_map<const void*, HandleMark> handles;
    };
    Part& partOf(const void* handle) { return parts_[(reinterpret_cast<uintptr_t>(handle) >> 6) % kParts]; }
    static constexpr size_t kParts = 16;
    Part parts_[kParts];
};

LiveHandles& liveHandles();

// Whether a handle is live and of its kind: filters and documents by the
// list, the parts of a document by their mark alone.
bool isFilter(const shw3_filter* f);
bool isDocument(const shw3_document* d);
inline bool isSection(const shw3_section* s) { return s != nullptr && s->mark == kSectionMark; }
inline bool isObject(const shw3_object* o) { return o != nullptr && o->mark == kObjectMark; }
inline bool isProperty(const shw3_property* p) { return p != nullptr && p->mark == kPropertyMark; }

}  // namespace shw3capi
