// shw3_rest_api.cpp: each endpoint over a document read whole from the
// request's bytes: text through the plain-text renderer, metadata from
// libgsf's reading, objects named and typed as extraction names them.
#include "shw3_rest_api.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>

#include "shw3_data_format.h"
#include "shw3_detect.h"
#include "shw3_digest.h"
#include "shw3_document.h"
#include "shw3_file_object.h"
#include "shw3_input.h"
#include "shw3_render.h"
#include "shw3_zip.h"

namespace shw3server {

using shw3host::ErrorCode;
using shw3host::Json;

namespace {

struct RouteEntry {
    const char* path;
    const char* method;
    Route route;
};

constexpr RouteEntry kRoutes[] = {
    {"/version", "GET", Route::NoBody},      {"/status", "GET", Route::NoBody},
    {"/tika", "GET", Route::NoBody},         {"/tika", "PUT", Route::WithBody},
    {"/tika/text", "PUT", Route::WithBody},  {"/tika/json", "PUT", Route::WithBody},
    {"/tika/form", "POST", Route::Form},     {"/meta", "PUT", Route::WithBody},
    {"/rmeta", "PUT", Route::WithBody},      {"/rmeta/text", "PUT", Route::WithBody},
    {"/rmeta/ignore", "PUT", Route::WithBody}, {"/unpack", "PUT", Route::WithBody},
    {"/unpack/all", "PUT", Route::WithBody}, {"/detect/stream", "PUT", Route::WithBody},
};

std::string trimmedPath(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// How an Accept header weighs type: the q of the most specific media range
// that matches it (1 where the range gives none), how specific that range
// is (2 the type itself, 1 its major type and "/*", 0 "*/*") and its place
// in the header; q 0 where none matches.
struct Weight {
    double q = 0;
    int specificity = -1;
    size_t place = SIZE_MAX;
};

Weight acceptWeight(std::string_view accept, std::string_view type) {
    auto trimmed = [](std::string_view t) {
        while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
        return t;
    };
    auto lower = [](std::string_view t) {
        std::string out(t);
        for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    };
    const std::string anyOfMajor = std::string(type.substr(0, type.find('/'))) + "/*";
    Weight best;
    for (size_t place = 0; !accept.empty(); ++place) {
        const size_t comma = accept.find(',');
        const std::string_view range = accept.substr(0, comma);
        accept = comma == std::string_view::npos ? std::string_view{} : accept.substr(comma + 1);
        const size_t semicolon = range.find(';');
        const std::string media = lower(trimmed(range.substr(0, semicolon)));
        const int specificity = media == type ? 2 : media == anyOfMajor ? 1 : media == "*/*" ? 0 : -1;
        if (specificity <= best.specificity) continue;
        double q = 1;
        std::string_view params = semicolon == std::string_view::npos ? "" : range.substr(semicolon + 1);
        while (!params.empty()) {
            const size_t next = params.find(';');
            const std::string param = lower(trimmed(params.substr(0, next)));
            params = next == std::string_view::npos ? std::string_view{} : params.substr(next + 1);
            if (param.rfind("q=", 0) != 0) continue;
            char* end = nullptr;
            const double given = std::strtod(param.c_str() + 2, &end);
            if (end != param.c_str() + 2 && given >= 0 && given <= 1) q = given;
        }
        best = {q, specificity, place};
    }
    if (best.specificity < 0) best.q = 0;
    return best;
}

// Whether the answer is JSON rather than the endpoint's default type: where
// the client wants JSON more, or as much but named more specifically, or as
// much and as specifically but first ("application/json, text/plain, */*"
// is JSON, "*/*" and "text/csv, application/json;q=0.5" are not).
bool wantsJson(const std::string& accept, std::string_view defaultType) {
    const Weight json = acceptWeight(accept, "application/json");
    const Weight other = acceptWeight(accept, defaultType);
    if (json.q <= 0) return false;
    if (json.q != other.q) return json.q > other.q;
    if (json.specificity != other.specificity) return json.specificity > other.specificity;
    return json.place < other.place;
}

ApiResponse text(unsigned status, std::string body) { return ApiResponse{status, "text/plain; charset=UTF-8", std::move(body), ""}; }
ApiResponse json(unsigned status, const Json& body) {
    return ApiResponse{status, "application/json", shw3host::jsonLine(body), ""};
}

// The answer for a body that gives no document: 415 for what is no
// presentation, 422 for one that could not be read, 503 when reading it
// took past the time allowed.
ApiResponse failure(const shw3host::HostError& error, bool late) {
    unsigned status = 422;
    switch (error.code) {
        case ErrorCode::NotAPresentation:
        case ErrorCode::NoPresentationStream:
        case ErrorCode::NotCompound: status = 415; break;
        default: break;
    }
    if (late) status = 503;
    return json(status, Json{{"error", shw3host::errorJson(error)}});
}

// The metadata of a document as the dialect gives it: the keys "metadata"
// holds, then the media type and the length of the body, and the name the
// client gave the upload, if any; for a document read only in part, its
// warnings under the key where the dialect's clients look for them (one
// value as text, several as a list).
Json metadataOf(const shw3host::Document& document, const std::string& fileName) {
    Json meta = shw3host::metadataJson(document.metadata());
    meta["Content-Type"] = shw3host::kContentType;
    meta["Content-Length"] = std::to_string(document.identity().size);
    if (!fileName.empty()) meta["resourceName"] = fileName;
    const std::vector<std::string>& warnings = document.warnings();
    if (warnings.size() == 1) {
        meta["X-TIKA:EXCEPTION:warn"] = warnings.front();
    } else if (!warnings.empty()) {
        meta["X-TIKA:EXCEPTION:warn"] = warnings;
    }
    return meta;
}

// A metadata value as CSV text: text as it is, other values as JSON.
std::string csvValue(const Json& value) { return value.is_string() ? value.get<std::string>() : shw3host::jsonLine(value); }

// Appended in place: a field built as a string and prefixed with "," makes
// GCC's -O3 warn of an overlapping copy that cannot happen.
void appendCsvField(std::string& out, const std::string& value) {
    out += '"';
    for (char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// Key, value rows; a list's values each a field of their own.
std::string metadataCsv(const Json& meta) {
    std::string out;
    for (const auto& [key, value] : meta.items()) {
        appendCsvField(out, key);
        if (value.is_array()) {
            for (const Json& v : value) {
                out += ',';
                appendCsvField(out, csvValue(v));
            }
        } else {
            out += ',';
            appendCsvField(out, csvValue(value));
        }
        out += '\n';
    }
    return out;
}

struct ObjectData {
    std::string label;  // the section's
    size_t number = 0;  // in its section, from 1
    std::string extension;
    uint64_t length = 0;
    std::shared_ptr<const std::vector<uint8_t>> bytes;  // with data
};

// Each object of the document with the name extraction gives it
// ("slide2.1.png"), its length and, with data, its bytes; objects whose
// data cannot be reached are left out. Objects that name the same place
// (a picture on every slide) are read once and share their bytes. A
// document may name the same bytes any number of times, so the archive's
// data is bounded: past limit bytes in all, *tooMuch is set and the list
// stops there. Without data only the head that tells the format is read.
std::vector<ObjectData> objectsOf(const shw3host::Document& document, bool withData, uint64_t limit = UINT64_MAX,
                                  bool* tooMuch = nullptr) {
    std::vector<ObjectData> out;
    // What was read of each place: its extension, length and bytes; none
    // when it could not be reached.
    std::map<std::tuple<std::string, uint32_t, uint32_t>, std::optional<ObjectData>> read;
    uint64_t total = 0;
    int notes = 0;
    const auto& sections = document.contents().sections;
    for (size_t i = 0; i < sections.size(); ++i) {
        const auto& s = sections[i];
        if (s.note) ++notes;
        const std::string label = shw3host::sectionLabel(s.note, s.name, i, notes);
        for (size_t j = 0; j < s.objects.size(); ++j) {
            const shw3host::CollectedObject& o = s.objects[j];
            auto [place, first] = read.try_emplace({o.stream, o.offset, o.length});
            if (first && !withData) {
                std::string error;
                if (std::optional<std::string_view> format = shw3host::objectDataFormat(*document.file(), o, &error)) {
                    place->second = ObjectData{"", 0, std::string(*format), o.length, nullptr};
                }
            } else if (first) {
                auto bytes = std::make_shared<std::vector<uint8_t>>();
                auto take = [&](std::span<const uint8_t> piece) {
                    bytes->insert(bytes->end(), piece.begin(), piece.end());
                    return total + bytes->size() <= limit;
                };
                std::string error;
                if (document.copyObject(o, take, &error)) {
                    const std::string extension(shw3host::dataFormatExtension(*bytes));
                    place->second = ObjectData{"", 0, extension, bytes->size(), std::move(bytes)};
                } else if (total + bytes->size() > limit) {
                    *tooMuch = true;
                    return out;
                }
            }
            if (!place->second) continue;
            if (withData && (total += place->second->length) > limit) {
                *tooMuch = true;
                return out;
            }
            ObjectData data = *place->second;
            data.label = label;
            data.number = j + 1;
            out.push_back(std::move(data));
        }
    }
    return out;
}

}  // namespace

Route routeOf(const std::string& method, const std::string& path, std::string* allow) {
    const std::string p = trimmedPath(path);
    bool known = false;
    allow->clear();
    for (const RouteEntry& r : kRoutes) {
        if (p != r.path) continue;
        known = true;
        // What answers GET answers HEAD too (health checks ask so); the
        // server sends its head without the body.
        const bool get = std::strcmp(r.method, "GET") == 0;
        if (method == r.method || (get && method == "HEAD")) return r.route;
        if (!allow->empty()) *allow += ", ";
        *allow += get ? "GET, HEAD" : r.method;
    }
    return known ? Route::WrongMethod : Route::Unknown;
}

std::string versionLine() { return "shw3-server " SHW3_VERSION "\n"; }

ApiResponse RestApi::handle(const ApiRequest& request) const {
    const std::string path = trimmedPath(request.path);
    if (request.method == "GET" || request.method == "HEAD") {
        if (path == "/version") return text(200, versionLine());
        if (path == "/tika") return text(200, "This is shw3-server " SHW3_VERSION ". Please PUT\n");
        if (path == "/status") {
            return json(200, Json{{"server", "shw3-server"}, {"version", SHW3_VERSION}, {"status", "OPERATING"},
                                  {"inFlight", inFlight_ ? inFlight_() : 0}});
        }
    }
    const std::shared_ptr<const std::vector<uint8_t>> body =
        request.body ? request.body : std::make_shared<const std::vector<uint8_t>>();

    if (path == "/detect/stream") {
        shw3host::OpenedInput input = shw3host::openDocumentBytes(body);
        bool presentation = input && shw3host::detectDocument(*input.file).ok();
        return text(200, presentation ? shw3host::kContentType : "application/octet-stream");
    }

    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    shw3host::OpenedInput input = shw3host::openDocumentBytes(body);
    if (!input) return failure(input.error, false);
    shw3host::ReadOptions options;
    options.hash = false;
    options.deadline = deadline;
    const shw3host::Document document = shw3host::Document::read(filter_, std::move(input.file), options);
    if (!document.ok()) return failure(*document.error(), std::chrono::steady_clock::now() >= deadline);

    if (path == "/tika" || path == "/tika/text" || path == "/tika/json" || path == "/tika/form") {
        std::string content = shw3host::plainText(document);
        if (path == "/tika/json" || (path != "/tika/text" && wantsJson(request.accept, "text/plain"))) {
            Json out = metadataOf(document, request.fileName);
            out["X-TIKA:content"] = std::move(content);
            return json(200, out);
        }
        return text(200, std::move(content));
    }
    if (path == "/meta") {
        Json meta = metadataOf(document, request.fileName);
        if (wantsJson(request.accept, "text/csv")) return json(200, meta);
        return ApiResponse{200, "text/csv; charset=UTF-8", metadataCsv(meta), ""};
    }
    if (path == "/rmeta" || path == "/rmeta/text" || path == "/rmeta/ignore") {
        Json list = Json::array();
        Json head = metadataOf(document, request.fileName);
        if (path != "/rmeta/ignore") head["X-TIKA:content"] = shw3host::plainText(document);
        list.push_back(std::move(head));
        for (const ObjectData& o : objectsOf(document, false)) {
            list.push_back(Json{{"X-TIKA:embedded_resource_path",
                                 "/" + o.label + "/object" + std::to_string(o.number) + "." + o.extension},
                                {"Content-Type", std::string(shw3host::dataFormatMediaType(o.extension))},
                                {"Content-Length", std::to_string(o.length)}});
        }
        return json(200, list);
    }
    if (path == "/unpack" || path == "/unpack/all") {
        std::vector<ZipEntry> entries;
        bool tooMuch = false;
        for (ObjectData& o : objectsOf(document, true, maxObjectData_, &tooMuch)) {
            entries.push_back({o.label + "." + std::to_string(o.number) + "." + o.extension, std::move(o.bytes)});
        }
        if (tooMuch) {
            return failure({ErrorCode::TooLarge, "its objects' data comes to more than " +
                                                     std::to_string(maxObjectData_) + " bytes, the most one answer holds"},
                           false);
        }
        if (path == "/unpack/all") {
            const std::string content = shw3host::plainText(document);
            const std::string meta = metadataCsv(metadataOf(document, request.fileName));
            entries.push_back({"__TEXT__", std::make_shared<const std::vector<uint8_t>>(content.begin(), content.end())});
            entries.push_back({"__METADATA__", std::make_shared<const std::vector<uint8_t>>(meta.begin(), meta.end())});
        }
        if (entries.empty()) return ApiResponse{204, "application/zip", "", ""};
        std::string error;
        std::optional<std::string> zip = zipArchive(entries, &error);
        if (!zip) return text(500, "cannot write the archive: " + error + "\n");
        return ApiResponse{200, "application/zip", std::move(*zip), ""};
    }
    return text(404, "not found\n");
}

}  // namespace shw3server
