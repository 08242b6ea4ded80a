// shw3_metadata.cpp: the property sets through the decoder of
// shw3_propset_decode, each property under the pipelines' key for its
// section and identifier (or for its dictionary name), the two streams
// merged into one list.
#include "shw3_metadata.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>

#include "shw3_charset.h"
#include "shw3_json_writer.h"
#include "shw3_propset_decode.h"
#include "shw3_thread_kept.h"

namespace shw3host {

namespace {

// ---- the keys.

enum class Conversion {
    Plain,
    Duration,  // a FILETIME span, given in whole minutes
};

// Where a property identifier has its meaning.
enum Sets : unsigned { kSummary = 1, kDocSummary = 2, kAny = 3 };

struct KeyOf {
    const char* gsfName;  // the name libgsf's tools list it by
    const char* key;
    unsigned sets;
    uint32_t pid;
    Conversion conversion = Conversion::Plain;
};

// In output order. The property sets hold one save time, the modification
// date, so "meta:save-date" (which would repeat it) never appears.
constexpr KeyOf kKeys[] = {
    {"dc:title", "dc:title", kSummary, 2},
    {"dc:subject", "dc:subject", kSummary, 3},
    {"dc:creator", "dc:creator", kSummary, 4},
    {"dc:keywords", "meta:keyword", kSummary, 5},
    {"dc:description", "dc:description", kSummary, 6},
    {"gsf:last-saved-by", "meta:last-author", kSummary, 8},
    {"meta:editing-cycles", "cp:revision", kSummary, 9},
    {"meta:creation-date", "dcterms:created", kSummary, 12},
    {"dc:date", "dcterms:modified", kSummary, 13},
    {"gsf:last-printed", "meta:print-date", kSummary, 11},
    {"meta:editing-duration", "extended-properties:TotalTime", kSummary, 10, Conversion::Duration},
    {"meta:template", "extended-properties:Template", kSummary, 7},
    {"meta:generator", "extended-properties:Application", kSummary, 18},
    {"dc:publisher", "extended-properties:Company", kDocSummary, 15},
    {"gsf:manager", "extended-properties:Manager", kDocSummary, 14},
    {"gsf:category", "cp:category", kDocSummary, 2},
    {"gsf:page-count", "meta:page-count", kSummary, 14},
    {"gsf:slide-count", "meta:slide-count", kDocSummary, 7},
    {"gsf:word-count", "meta:word-count", kSummary, 15},
    {"gsf:character-count", "meta:character-count", kSummary, 16},
    {"gsf:security", "extended-properties:DocSecurity", kSummary, 19},
    {"msole:codepage", "meta:codepage", kAny, 1},
    {"msole:unknown-doc-17", "meta:character-count-with-spaces", kDocSummary, 17},
    {"gsf:paragraph-count", "meta:paragraph-count", kDocSummary, 6},
    {"gsf:line-count", "meta:line-count", kDocSummary, 5},
    {"gsf:byte-count", "meta:byte-count", kDocSummary, 4},
    {"gsf:note-count", "extended-properties:Notes", kDocSummary, 8},
    {"gsf:hidden-slide-count", "extended-properties:HiddenSlides", kDocSummary, 9},
    {"gsf:MM-clip-count", "extended-properties:MMClips", kDocSummary, 10},
    {"gsf:presentation-format", "extended-properties:PresentationFormat", kDocSummary, 3},
    {"gsf:scale", "extended-properties:ScaleCrop", kDocSummary, 11},
    {"gsf:links-dirty", "extended-properties:LinksDirty", kDocSummary, 16},
    {"gsf:heading-pairs", "extended-properties:HeadingPairs", kDocSummary, 12},
    {"gsf:document-parts", "extended-properties:TitlesOfParts", kDocSummary, 13},
    {"msole:unknown-doc-19", "extended-properties:SharedDoc", kDocSummary, 19},
    {"msole:unknown-doc-22", "extended-properties:HyperlinksChanged", kDocSummary, 22},
    {"msole:unknown-doc-23", "extended-properties:AppVersion", kDocSummary, 23},
    {"msole:unknown-doc-18", "meta:unknown-doc-18", kDocSummary, 18},
    {"msole:unknown-doc-20", "meta:unknown-doc-20", kDocSummary, 20},
    {"msole:unknown-doc-21", "meta:unknown-doc-21", kDocSummary, 21},
    {"gsf:thumbnail", "meta:thumbnail", kSummary, 17},
    {"gsf:default-locale", "meta:locale-id", kAny, 0x80000000u},
    {"gsf:case-sensitivity", "meta:case-sensitive", kAny, 0x80000003u},
};
constexpr size_t kKeyCount = std::size(kKeys);

// The rank in kKeys of a property of a section; kKeyCount for one the
// tables do not name.
size_t rankOf(SectionKind kind, uint32_t pid) {
    unsigned set = 0;
    if (kind == SectionKind::Summary) set = kSummary;
    if (kind == SectionKind::DocSummary) set = kDocSummary;
    for (size_t i = 0; i < kKeyCount; ++i) {
        if (kKeys[i].pid == pid && (kKeys[i].sets == kAny || (kKeys[i].sets & set) != 0)) return i;
    }
    return kKeyCount;
}

// The editing time is a span of FILETIME units, given in whole minutes as
// the key's unit is.
MetadataValue durationValue(const DecodedProperty& p) {
    if (!p.filetime) return p.value;
    return {static_cast<int64_t>(*p.filetime / 600000000u)};
}

// ---- one stream.

struct Found {
    size_t rank;
    std::string key;
    MetadataValue value;
};

// Names in a warning may hold line ends and other control characters:
// shown as \xNN, so that the warning stays one line.
std::string oneLine(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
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

std::string streamName(Sets which) { return which == kSummary ? "SummaryInformation" : "DocumentSummaryInformation"; }

constexpr uint32_t kNowhere = UINT32_MAX;

// What one stream gave, and where each known key stands in it.
struct StreamFound {
    std::vector<Found> found;
    std::array<uint32_t, kKeyCount> knownAt;
};

StreamFound readStream(std::span<const uint8_t> bytes, Sets which, std::vector<std::string>& out) {
    StreamFound result;
    result.knownAt.fill(kNowhere);
    if (bytes.empty()) return result;
    CharsetConverter* threadConverter = threadKept<CharsetConverter>();
    std::optional<CharsetConverter> own;
    DecodedPropertySet set = decodePropertySet(bytes, threadConverter != nullptr ? *threadConverter : own.emplace());
    // One line a stream, the first problem in words and the others counted:
    // a damaged stream would otherwise give a line for every entry of its
    // list.
    std::string first = set.warnings.empty() ? std::string() : set.warnings.front();
    size_t problems = set.warnings.size() + set.moreWarnings;
    const auto problem = [&](const auto& words) {
        if (problems++ == 0) first = words();
    };
    std::vector<Found>& found = result.found;
    size_t listed = 0;
    for (const DecodedSection& section : set.sections) listed += section.properties.size();
    found.reserve(listed);
    // Known keys are told apart by their rank, user-defined ones by their
    // name, which the decoded set holds while this runs.
    std::unordered_map<std::string_view, uint32_t> byName;
    for (size_t s = 0; s < set.sections.size(); ++s) {
        DecodedSection& section = set.sections[s];
        for (DecodedProperty& p : section.properties) {
            // A name from the dictionary comes first: some writers give the
            // user-defined section the document summary's identifier.
            const bool named = section.kind == SectionKind::UserDefined || section.kind == SectionKind::Other ||
                               section.hasDictionary;
            const size_t rank = p.name.empty() ? rankOf(section.kind, p.pid) : kKeyCount;
            if (p.name.empty() && rank == kKeyCount) {
                problem([&] {
                    return "section " + std::to_string(s + 1) + ": property " + std::to_string(p.pid) +
                           (named ? " has no name in the dictionary" : " has no meaning known here") + "; left out";
                });
                continue;
            }
            const bool duration = rank < kKeyCount && kKeys[rank].conversion == Conversion::Duration;
            const auto key = [&] { return rank < kKeyCount ? std::string(kKeys[rank].key) : "custom:" + p.name; };
            const uint32_t same = rank < kKeyCount ? result.knownAt[rank] : [&] {
                auto at = byName.find(p.name);
                return at == byName.end() ? kNowhere : at->second;
            }();
            if (same != kNowhere) {
                // The code page, locale and case sensitivity of a later
                // section say it again; a name given twice loses its second.
                const MetadataValue value = duration ? durationValue(p) : p.value;
                if (rank == kKeyCount || (found[same].value != value && kKeys[rank].sets != kAny)) {
                    problem([&] {
                        std::string words = key() + " is given twice; the second value, ";
                        appendMetadataValueJson(words, value);
                        return words + ", left out";
                    });
                }
                continue;
            }
            if (p.unmapped > 0) {
                problem([&] {
                    return key() + ": " + std::to_string(p.unmapped) + (p.unmapped == 1 ? " character" : " characters") +
                           " not convertible from code page " + std::to_string(section.codePage.value_or(1252)) +
                           " became U+FFFD";
                });
            }
            const auto index = static_cast<uint32_t>(found.size());
            if (rank < kKeyCount) {
                result.knownAt[rank] = index;
            } else {
                byName.emplace(p.name, index);
            }
            // Each value is taken once: the set's copy is not needed again.
            found.push_back({rank, key(), duration ? durationValue(p) : std::move(p.value)});
        }
    }
    if (problems > 0) {
        std::string line = streamName(which) + ": " + oneLine(first);
        if (problems > 1) {
            line += " (and " + std::to_string(problems - 1) + (problems == 2 ? " more problem" : " more problems") +
                    " in this stream)";
        }
        out.push_back(std::move(line));
    }
    return result;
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
    StreamFound summary = readStream(summaryInformation, kSummary, out.warnings);
    StreamFound docSummary = readStream(documentSummaryInformation, kDocSummary, out.warnings);
    // Both streams have a code page (and may have a locale): one key each,
    // unless they differ.
    std::unordered_map<std::string_view, uint32_t> summaryNames;
    for (size_t i = 0; i < summary.found.size(); ++i) {
        if (summary.found[i].rank == kKeyCount) summaryNames.emplace(summary.found[i].key, static_cast<uint32_t>(i));
    }
    for (Found& f : docSummary.found) {
        uint32_t same = kNowhere;
        if (f.rank < kKeyCount) {
            same = summary.knownAt[f.rank];
        } else if (auto at = summaryNames.find(f.key); at != summaryNames.end()) {
            same = at->second;
        }
        if (same == kNowhere) continue;
        if (summary.found[same].value == f.value) {
            f.key.clear();
        } else {
            f.key = documentSummaryKey(f.key);
        }
    }
    // By rank, the user-defined names by name, and where those are equal
    // in the order found (the summary's first).
    struct Place {
        Found* found;
        uint32_t order;
    };
    std::vector<Place> places;
    places.reserve(summary.found.size() + docSummary.found.size());
    for (Found& f : summary.found) places.push_back({&f, static_cast<uint32_t>(places.size())});
    for (Found& f : docSummary.found) {
        if (!f.key.empty()) places.push_back({&f, static_cast<uint32_t>(places.size())});
    }
    std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
        if (a.found->rank != b.found->rank) return a.found->rank < b.found->rank;
        if (a.found->rank == kKeyCount) {
            if (const int order = a.found->key.compare(b.found->key); order != 0) return order < 0;
        }
        return a.order < b.order;
    });
    out.entries.reserve(places.size());
    for (const Place& place : places) {
        Found& f = *place.found;
        // A renamed second code page or locale cannot meet another key, but
        // a renamed user-defined name can meet one of the same name: sorted,
        // the two are neighbours, and the later value takes the place.
        if (!out.entries.empty() && out.entries.back().key == f.key) {
            out.entries.back().value = std::move(f.value);
            continue;
        }
        out.entries.push_back({std::move(f.key), std::move(f.value)});
    }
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

void appendMetadataValueJson(std::string& out, const MetadataValue& value) {
    std::visit(
        [&out](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                appendJsonString(out, v);
            } else if constexpr (std::is_same_v<T, MetadataDate>) {
                appendJsonString(out, v.iso);
            } else if constexpr (std::is_same_v<T, bool>) {
                out += v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, double>) {
                appendReal(out, v);
            } else if constexpr (std::is_same_v<T, MetadataOther>) {
                if (v.type == "vector") {
                    out += '[';
                    for (size_t i = 0; i < v.elements.size(); ++i) {
                        if (i > 0) out += ',';
                        appendMetadataValueJson(out, v.elements[i]);
                    }
                    out += ']';
                    return;
                }
                out += "{\"type\":";
                appendJsonString(out, v.type);
                if (!v.note.empty()) {
                    out += ",\"note\":";
                    appendJsonString(out, v.note);
                }
                if (v.bytes) {
                    out += ",\"bytes\":";
                    appendNumber(out, *v.bytes);
                }
                if (v.value) {
                    out += ",\"value\":";
                    appendNumber(out, *v.value);
                }
                out += '}';
            } else {
                appendNumber(out, v);
            }
        },
        value.value);
}

void appendMetadataJson(std::string& out, const Metadata& metadata) {
    out += '{';
    for (size_t i = 0; i < metadata.entries.size(); ++i) {
        if (i > 0) out += ',';
        appendJsonString(out, metadata.entries[i].key);
        out += ':';
        appendMetadataValueJson(out, metadata.entries[i].value);
    }
    out += '}';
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
