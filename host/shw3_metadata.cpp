// shw3_metadata.cpp: the property sets through libgsf's metadata reader,
// its names mapped to the pipelines' keys, its values to typed values; the
// GLib messages of a read captured per thread as its warnings.
#include "shw3_metadata.h"


#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "shw3_libgsf.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SHW3_LEAK_CHECKER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SHW3_LEAK_CHECKER 1
#endif
#if defined(SHW3_LEAK_CHECKER)
#include <sanitizer/lsan_interface.h>
#endif

namespace shw3host {

namespace {

// ---- libgsf's names and the keys they get.

enum class Conversion {
    Plain,
    CodePage,  // a VT_I2, which libgsf reads signed: 65001 comes as -535
    Duration,  // a FILETIME span, which libgsf makes a date of
};

// The stream whose sections libgsf gives the name for; a name from the
// other stream can only be a user-defined one.
enum Streams : unsigned { kSummary = 1, kDocSummary = 2, kBoth = 3 };

struct KeyOf {
    const char* gsfName;
    const char* key;
    unsigned streams;
    Conversion conversion = Conversion::Plain;
};

// In output order. The property sets hold one save time, the modification
// date, so "meta:save-date" (which would repeat it) never appears.
constexpr KeyOf kKeys[] = {
    {"dc:title", "dc:title", kSummary},
    {"dc:subject", "dc:subject", kSummary},
    {"dc:creator", "dc:creator", kSummary},
    {"dc:keywords", "meta:keyword", kSummary},
    {"dc:description", "dc:description", kSummary},
    {"gsf:last-saved-by", "meta:last-author", kSummary},
    {"meta:editing-cycles", "cp:revision", kSummary},
    {"meta:creation-date", "dcterms:created", kSummary},
    {"dc:date", "dcterms:modified", kSummary},
    {"gsf:last-printed", "meta:print-date", kSummary},
    {"meta:editing-duration", "extended-properties:TotalTime", kSummary, Conversion::Duration},
    {"meta:template", "extended-properties:Template", kSummary},
    {"meta:generator", "extended-properties:Application", kSummary},
    {"dc:publisher", "extended-properties:Company", kDocSummary},
    {"gsf:manager", "extended-properties:Manager", kDocSummary},
    {"gsf:category", "cp:category", kDocSummary},
    {"gsf:page-count", "meta:page-count", kSummary},
    {"gsf:slide-count", "meta:slide-count", kDocSummary},
    {"gsf:word-count", "meta:word-count", kSummary},
    {"gsf:character-count", "meta:character-count", kSummary},
    {"gsf:security", "extended-properties:DocSecurity", kSummary},
    {"msole:codepage", "meta:codepage", kBoth, Conversion::CodePage},
    {"msole:unknown-doc-17", "meta:character-count-with-spaces", kDocSummary},
    {"gsf:paragraph-count", "meta:paragraph-count", kDocSummary},
    {"gsf:line-count", "meta:line-count", kDocSummary},
    {"gsf:byte-count", "meta:byte-count", kDocSummary},
    {"gsf:note-count", "extended-properties:Notes", kDocSummary},
    {"gsf:hidden-slide-count", "extended-properties:HiddenSlides", kDocSummary},
    {"gsf:MM-clip-count", "extended-properties:MMClips", kDocSummary},
    {"gsf:presentation-format", "extended-properties:PresentationFormat", kDocSummary},
    {"gsf:scale", "extended-properties:ScaleCrop", kDocSummary},
    {"gsf:links-dirty", "extended-properties:LinksDirty", kDocSummary},
    {"gsf:heading-pairs", "extended-properties:HeadingPairs", kDocSummary},
    {"gsf:document-parts", "extended-properties:TitlesOfParts", kDocSummary},
    {"msole:unknown-doc-19", "extended-properties:SharedDoc", kDocSummary},
    {"msole:unknown-doc-22", "extended-properties:HyperlinksChanged", kDocSummary},
    {"msole:unknown-doc-23", "extended-properties:AppVersion", kDocSummary},
    {"msole:unknown-doc-18", "meta:unknown-doc-18", kDocSummary},
    {"msole:unknown-doc-20", "meta:unknown-doc-20", kDocSummary},
    {"msole:unknown-doc-21", "meta:unknown-doc-21", kDocSummary},
    {"gsf:thumbnail", "meta:thumbnail", kSummary},
    {"gsf:default-locale", "meta:locale-id", kBoth},
    {"gsf:case-sensitivity", "meta:case-sensitive", kBoth},
};
constexpr size_t kKeyCount = std::size(kKeys);

// The rank of a libgsf name from a stream in kKeys; kKeyCount for a
// user-defined name.
size_t rankOf(std::string_view gsfName, unsigned stream) {
    for (size_t i = 0; i < kKeyCount; ++i) {
        if (gsfName == kKeys[i].gsfName) return (kKeys[i].streams & stream) != 0 ? i : kKeyCount;
    }
    return kKeyCount;
}

// libgsf loses the value it was reading when a string's count is past its
// limit (it returns through a failed assertion). What it allocates while
// reading is its own: freed with the metadata object, or lost by it.
class LibgsfAllocations {
public:
#if defined(SHW3_LEAK_CHECKER)
    LibgsfAllocations() { __lsan_disable(); }
    ~LibgsfAllocations() { __lsan_enable(); }
#else
    LibgsfAllocations() {}  // user-provided: a scope guard is no unused variable
#endif
    LibgsfAllocations(const LibgsfAllocations&) = delete;
    LibgsfAllocations& operator=(const LibgsfAllocations&) = delete;
};

// ---- libgsf's values as typed values.

struct GObjectUnref {
    void operator()(void* object) const {
        if (object != nullptr) libgsfLoaded().objectUnref(object);
    }
};
template <typename T>
using GRef = std::unique_ptr<T, GObjectUnref>;

// What libgsf makes of a FILETIME: the seconds since 1970 in 32 bits,
// (units / 10^7 - 11644473600) mod 2^32. A zero FILETIME ("never") thus
// comes as this.
constexpr uint32_t kZeroFiletime = 1240428288u;
// 11644473600 mod 2^32: the seconds from 1601 to 1970, as they wrap.
constexpr uint32_t kEpochShift = 3054539008u;

std::string isoFromUnix(uint32_t seconds) {
    using namespace std::chrono;
    const sys_seconds t{std::chrono::seconds(seconds)};
    const sys_days day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss<std::chrono::seconds> hms{t - day};
    char out[32];
    std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return out;
}

MetadataValue other(std::string type, std::string note = {}) {
    MetadataOther o;
    o.type = std::move(type);
    o.note = std::move(note);
    return {std::move(o)};
}

MetadataValue textValue(const char* text) {
    if (text == nullptr) return other("text", "not convertible from its code page");
    if (libgsfLoaded().utf8Validate(text, -1, nullptr)) return {std::string(text)};
    gchar* valid = libgsfLoaded().utf8MakeValid(text, -1);
    std::string out(valid);
    libgsfLoaded().free(valid);
    return {std::move(out)};
}

MetadataValue realValue(double v) {
    if (std::isnan(v)) return other("real", "nan");
    if (std::isinf(v)) return other("real", v > 0 ? "infinity" : "-infinity");
    return {v};
}

std::string clipFormat(GsfClipData* clip) {
    switch (libgsfLoaded().clipFormat(clip)) {
        case GSF_CLIP_FORMAT_WINDOWS_CLIPBOARD:
            switch (libgsfLoaded().clipNumberedFormat(clip, nullptr)) {
                case GSF_CLIP_FORMAT_WINDOWS_METAFILE: return "metafile";
                case GSF_CLIP_FORMAT_WINDOWS_DIB: return "bitmap";
                case GSF_CLIP_FORMAT_WINDOWS_ENHANCED_METAFILE: return "enhanced-metafile";
                default: return "numbered-format";
            }
        case GSF_CLIP_FORMAT_MACINTOSH_CLIPBOARD: return "four-character-format";
        case GSF_CLIP_FORMAT_GUID: return "class-id-format";
        case GSF_CLIP_FORMAT_NO_DATA: return "none";
        case GSF_CLIP_FORMAT_CLIPBOARD_FORMAT_NAME: return "named-format";
        default: return "unknown";
    }
}

MetadataValue clipValue(GsfClipData* clip) {
    MetadataOther o;
    o.type = "clipboard";
    o.note = clipFormat(clip);
    // The picture's own bytes where libgsf knows where they start, else all
    // that the value holds.
    gsize size = 0;
    GError* error = nullptr;
    if (libgsfLoaded().clipRealData(clip, &size, &error) != nullptr && error == nullptr) {
        o.bytes = size;
    } else {
        GRef<GsfBlob> blob(libgsfLoaded().clipBlob(clip));
        o.bytes = blob ? libgsfLoaded().blobSize(blob.get()) : 0;
    }
    if (error != nullptr) libgsfLoaded().errorFree(error);
    return {std::move(o)};
}

MetadataValue valueOf(const GValue* v, int depth = 0);

MetadataValue vectorValue(const GValue* v, int depth) {
    MetadataOther o;
    o.type = "vector";
    // The array is the vector's own.
    const GValueArray* array = libgsfLoaded().vectorValues(v);
    if (array != nullptr) {
        for (guint i = 0; i < array->n_values; ++i) o.elements.push_back(valueOf(&array->values[i], depth + 1));
    }
    return {std::move(o)};
}

bool holds(const GValue* v, GType type) { return libgsfLoaded().valueHolds(v, type) != FALSE; }
bool isA(GObject* object, GType type) {
    return libgsfLoaded().instanceIsA(reinterpret_cast<GTypeInstance*>(object), type) != FALSE;
}

MetadataValue valueOf(const GValue* v, int depth) {
    const Libgsf& a = libgsfLoaded();
    if (v == nullptr || !a.isValue(v)) return other("empty");
    switch (a.fundamental(G_VALUE_TYPE(v))) {
        case G_TYPE_STRING: return textValue(a.getString(v));
        case G_TYPE_CHAR: return {int64_t{a.getChar(v)}};
        case G_TYPE_UCHAR: return {int64_t{a.getUchar(v)}};
        case G_TYPE_INT: return {int64_t{a.getInt(v)}};
        case G_TYPE_UINT: return {int64_t{a.getUint(v)}};
        case G_TYPE_LONG: return {int64_t{a.getLong(v)}};
        case G_TYPE_ULONG: {
            const uint64_t u = a.getUlong(v);
            if (u <= INT64_MAX) return {static_cast<int64_t>(u)};
            return {u};
        }
        case G_TYPE_INT64: return {int64_t{a.getInt64(v)}};
        case G_TYPE_UINT64: {
            const uint64_t u = a.getUint64(v);
            if (u <= INT64_MAX) return {static_cast<int64_t>(u)};
            return {u};
        }
        case G_TYPE_FLOAT: return realValue(a.getFloat(v));
        case G_TYPE_DOUBLE: return realValue(a.getDouble(v));
        case G_TYPE_BOOLEAN: return {a.getBoolean(v) != FALSE};
        default: break;
    }
    if (holds(v, a.timestampType())) {
        const auto* stamp = static_cast<const GsfTimestamp*>(a.getBoxed(v));
        if (stamp == nullptr) return other("date");
        if (stamp->timet == kZeroFiletime) {
            MetadataOther o;
            o.type = "filetime";
            o.value = 0;
            return {std::move(o)};
        }
        return {MetadataDate{isoFromUnix(stamp->timet)}};
    }
    // Vectors of variants hold vectors only through damage; bound the depth.
    if (holds(v, a.vectorType()) && depth < 4) return vectorValue(v, depth);
    if (holds(v, G_TYPE_OBJECT)) {
        GObject* object = static_cast<GObject*>(a.getObject(v));
        if (object != nullptr && isA(object, a.clipType())) return clipValue(reinterpret_cast<GsfClipData*>(object));
        if (object != nullptr && isA(object, a.blobType())) {
            MetadataOther o;
            o.type = "blob";
            o.bytes = a.blobSize(reinterpret_cast<GsfBlob*>(object));
            return {std::move(o)};
        }
    }
    const char* name = a.typeName(G_VALUE_TYPE(v));
    return other(name != nullptr ? name : "unknown");
}

// The code page is an unsigned 16-bit number that libgsf reads as signed.
MetadataValue codePageValue(MetadataValue value) {
    if (auto* n = std::get_if<int64_t>(&value.value); n != nullptr && *n < 0 && *n >= INT16_MIN) {
        *n = static_cast<uint16_t>(*n);
    }
    return value;
}

// The editing time comes as the date that far after 1601, in libgsf's 32
// bits; its seconds are recovered below 2^32 (136 years), and given in
// whole minutes as the key's unit is.
MetadataValue durationValue(const GValue* v, MetadataValue value) {
    if (v == nullptr || !libgsfLoaded().isValue(v) || !holds(v, libgsfLoaded().timestampType())) return value;
    const auto* stamp = static_cast<const GsfTimestamp*>(libgsfLoaded().getBoxed(v));
    if (stamp == nullptr) return value;
    const uint32_t seconds = stamp->timet + kEpochShift;  // wraps on purpose
    return {int64_t{seconds / 60}};
}

// ---- the property lists' sizes, to tell what libgsf left out.

uint32_t le32(std::span<const uint8_t> bytes, size_t at) {
    // Assembled from unsigned bytes, so no shift reaches a sign bit.
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// How many names libgsf would store for the properties the sections list:
// the dictionary (PID 0) names others rather than being one, and the code
// page, locale and case-sensitivity properties share a name however many
// sections hold them. Only the lists are read, no value; nothing when they
// do not fit in the stream.
std::optional<size_t> listedProperties(std::span<const uint8_t> bytes) {
    constexpr size_t kHeader = 28, kSectionEntry = 20;
    if (bytes.size() < kHeader) return std::nullopt;
    const uint32_t sections = le32(bytes, 24);
    if (sections > (bytes.size() - kHeader) / kSectionEntry) return std::nullopt;
    size_t listed = 0;
    std::set<uint32_t> common;
    for (uint32_t s = 0; s < sections; ++s) {
        const size_t offset = le32(bytes, kHeader + s * kSectionEntry + 16);
        if (offset > bytes.size() || bytes.size() - offset < 8) return std::nullopt;
        const uint32_t count = le32(bytes, offset + 4);
        if (count > (bytes.size() - offset - 8) / 8) return std::nullopt;
        std::set<uint32_t> pids;
        for (uint32_t i = 0; i < count; ++i) pids.insert(le32(bytes, offset + 8 + i * 8));
        for (uint32_t pid : pids) {
            if (pid == 0) continue;
            if (pid == 1 || pid == 0x80000000u || pid == 0x80000003u) {
                common.insert(pid);
            } else {
                ++listed;
            }
        }
    }
    return listed + common.size();
}

// ---- one stream.

struct Found {
    size_t rank;
    std::string key;
    MetadataValue value;
};

struct Reading {
    unsigned stream;
    std::vector<Found> found;
};

void foundOne(gpointer name, gpointer prop, gpointer out) {
    auto* reading = static_cast<Reading*>(out);
    const auto* gsfName = static_cast<const char*>(name);
    const GValue* v = libgsfLoaded().propValue(static_cast<GsfDocProp*>(prop));
    Found found{rankOf(gsfName, reading->stream), {}, valueOf(v)};
    if (found.rank < kKeyCount) {
        const KeyOf& k = kKeys[found.rank];
        found.key = k.key;
        if (k.conversion == Conversion::CodePage) found.value = codePageValue(std::move(found.value));
        if (k.conversion == Conversion::Duration) found.value = durationValue(v, std::move(found.value));
    } else {
        found.key = std::string("custom:") + gsfName;
    }
    reading->found.push_back(std::move(found));
}

std::vector<Found> readStream(std::span<const uint8_t> bytes, Streams which, std::vector<std::string>& warnings) {
    if (bytes.empty()) return {};
    const std::string_view stream = which == kSummary ? "SummaryInformation" : "DocumentSummaryInformation";
    Reading reading{which, {}};
    if (std::string error; libgsf(&error) == nullptr) {
        warnings.push_back(std::string(stream) + ": " + error);
        return {};
    }
    const Libgsf& a = libgsfLoaded();
    GRef<GsfDocMetaData> meta(a.metaNew());
    GRef<GsfInput> input(a.inputMemoryNew(bytes.data(), static_cast<gsf_off_t>(bytes.size()), FALSE));
    if (!meta || !input) {
        warnings.push_back(std::string(stream) + ": libgsf could not take the stream");
        return {};
    }
    {
        LibgsfLog capture(warnings, std::string(stream) + ": ");
        GError* error = nullptr;
        {
            LibgsfAllocations own;
            error = a.readFromMsole(meta.get(), input.get());
        }
        if (error != nullptr) {
            capture.add(error->message != nullptr ? error->message : "damaged");
            a.errorFree(error);
        } else if (std::optional<size_t> listed = listedProperties(bytes)) {
            const size_t stored = a.metaSize(meta.get());
            if (stored < *listed) {
                capture.add("libgsf left out " + std::to_string(*listed - stored) + " of the " +
                            std::to_string(*listed) +
                            " properties listed (types it does not read, names given twice, or damage)");
            }
        }
        a.metaForeach(meta.get(), foundOne, &reading);
    }
    return std::move(reading.found);
}

// "meta:codepage" -> "meta:document-summary-codepage"
std::string documentSummaryKey(const std::string& key) {
    const size_t colon = key.find(':');
    return key.substr(0, colon + 1) + "document-summary-" + key.substr(colon + 1);
}

// ---- text.

std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[(c >> 4) & 15];
            out += kHex[c & 15];
        } else {
            out += c;
        }
    }
    return out;
}

std::string dumped(const nlohmann::ordered_json& j) {
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string metadataKeyOf(std::string_view gsfName) {
    for (const KeyOf& k : kKeys) {
        if (gsfName == k.gsfName) return k.key;
    }
    return "custom:" + std::string(gsfName);
}

const MetadataValue* Metadata::find(std::string_view key) const {
    for (const MetadataEntry& e : entries) {
        if (e.key == key) return &e.value;
    }
    return nullptr;
}

Metadata readMetadata(std::span<const uint8_t> summaryInformation, std::span<const uint8_t> documentSummaryInformation) {
    Metadata out;
    std::vector<Found> summary = readStream(summaryInformation, kSummary, out.warnings);
    std::vector<Found> docSummary = readStream(documentSummaryInformation, kDocSummary, out.warnings);
    // Both streams have a code page (and may have a locale): one key each,
    // unless they differ.
    for (Found& f : docSummary) {
        auto same = std::find_if(summary.begin(), summary.end(), [&](const Found& s) { return s.key == f.key; });
        if (same == summary.end()) continue;
        if (same->value == f.value) {
            f.key.clear();
        } else {
            f.key = documentSummaryKey(f.key);
        }
    }
    std::vector<Found> all = std::move(summary);
    for (Found& f : docSummary) {
        if (!f.key.empty()) all.push_back(std::move(f));
    }
    std::stable_sort(all.begin(), all.end(), [](const Found& a, const Found& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        return a.rank == kKeyCount && a.key < b.key;
    });
    for (Found& f : all) out.entries.push_back({std::move(f.key), std::move(f.value)});
    return out;
}

nlohmann::ordered_json metadataValueJson(const MetadataValue& value) {
    using Json = nlohmann::ordered_json;
    return std::visit(
        [](const auto& v) -> Json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, MetadataDate>) {
                return v.iso;
            } else if constexpr (std::is_same_v<T, MetadataOther>) {
                if (v.type == "vector") {
                    Json elements = Json::array();
                    for (const MetadataValue& e : v.elements) elements.push_back(metadataValueJson(e));
                    return elements;
                }
                Json o = Json::object();
                o["type"] = v.type;
                if (!v.note.empty()) o["note"] = v.note;
                if (v.bytes) o["bytes"] = *v.bytes;
                if (v.value) o["value"] = *v.value;
                return o;
            } else {
                return v;
            }
        },
        value.value);
}

nlohmann::ordered_json metadataJson(const Metadata& metadata) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const MetadataEntry& e : metadata.entries) out[e.key] = metadataValueJson(e.value);
    return out;
}

std::string metadataValueText(const MetadataValue& value) {
    if (const auto* s = std::get_if<std::string>(&value.value)) return escaped(*s);
    if (const auto* d = std::get_if<MetadataDate>(&value.value)) return d->iso;
    if (const auto* o = std::get_if<MetadataOther>(&value.value)) {
        if (o->type == "vector") return dumped(metadataValueJson(value));  // one line, quoted
        std::string out = o->type;
        if (!o->note.empty()) out += " " + o->note;
        if (o->bytes) out += ", " + std::to_string(*o->bytes) + " bytes";
        if (o->value) out += " " + std::to_string(*o->value);
        if (o->type == "filetime" && o->value == 0) out += " (never)";
        return escaped(out);
    }
    return dumped(metadataValueJson(value));
}

std::vector<std::string> metadataText(const Metadata& metadata) {
    std::vector<std::string> lines;
    for (const MetadataEntry& e : metadata.entries) {
        lines.push_back("  " + escaped(e.key) + ": " + metadataValueText(e.value));
    }
    return lines;
}

}  // namespace shw3host
