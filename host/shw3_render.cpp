// shw3_render.cpp: text and JSON renderings of read documents. The output
// lines are written straight into their text (shw3_json_writer); the trees
// of the same values (propertiesJson, propertySetsJson, ...) are for callers
// that go on building on them, and dump to the same bytes.
#include "shw3_render.h"

#include <algorithm>
#include <cmath>

#include "shw3_json_writer.h"
#include "shw3_trace.h"
#include "shw3_dates.h"

namespace shw3host {

namespace {

// Renders collected documents and property sets as JSON, as a readable report and as plain text.
// The JSON is built in two ways, as a Json tree and by append functions that write the same
// members straight into a string, so a change to a key, its order or a null rule has to be made in
// both. The writer classes take begin, then section for each section, then end; documentJsonLine,
// textReport and plainText drive them through Document::replay. The order of this table is the
// order of the properties in the JSON and in the report.
constexpr NamedProperty kProperties[] = {
    {"title", "title", kPropTitle},
    {"subject", "subject", kPropSubject},
    {"author", "author", kPropAuthor},
    {"keywords", "keywords", kPropKeywords},
    {"comments", "comments", kPropComments},
    {"lastAuthor", "last author", kPropLastAuthor},
    {"revisionNumber", "revision number", kPropRevisionNumber},
    {"category", "category", kPropCategory},
    {"manager", "manager", kPropManager},
    {"company", "company", kPropCompany},
};

// A real that is not finite, a date that isoDateFromDays cannot convert and a value of kind None
// all become null; appendValueJson has to make the same choices.
Json valueJson(const PropertyValue& value) {
    switch (value.kind) {
        case PropertyValue::Kind::String: return value.text;
        case PropertyValue::Kind::Integer: return value.integer;
        case PropertyValue::Kind::Real:
            // JSON has no notation for infinity or NaN. Returning a real null here also lets
            // valueText see it with is_null and say "(no value)".
            if (!std::isfinite(value.real)) return nullptr;
            return value.real;
        case PropertyValue::Kind::Boolean: return value.boolean;
        case PropertyValue::Kind::Date: {
            auto iso = isoDateFromDays(value.real);
            if (!iso) return nullptr;
            return *iso;
        }
        case PropertyValue::Kind::None: break;
    }
    return nullptr;
}

// valueJson written straight to out.
void appendValueJson(std::string& out, const PropertyValue& value) {
    switch (value.kind) {
        case PropertyValue::Kind::String: appendJsonString(out, value.text); return;
        case PropertyValue::Kind::Integer: appendNumber(out, value.integer); return;
        case PropertyValue::Kind::Real: appendReal(out, value.real); return;
        case PropertyValue::Kind::Boolean: out += value.boolean ? "true" : "false"; return;
        case PropertyValue::Kind::Date:
            if (auto iso = isoDateFromDays(value.real)) {
                appendJsonString(out, *iso);
                return;
            }
            // A date without an ISO form leaves the switch and ends as null, as in valueJson.
            break;
        case PropertyValue::Kind::None: break;
    }
    out += "null";
}

// The opening brace serves as the first separator, so it is written only because kProperties has
// entries; after the first key the separator is a comma.
void appendPropertiesJson(std::string& out, const CollectedDocument& document) {
    char separator = '{';
    for (const NamedProperty& named : kProperties) {
        out += separator;
        separator = ',';
        out += '"';
        // Keys go out unescaped, so the keys in kProperties must stay free of quotes, backslashes
        // and control characters.
        out += named.key;
        out += "\":";
        if (const CollectedProperty* p = document.property(named.code)) {
            appendValueJson(out, p->value);
        } else {
            // A property the document does not have still gets its key, so the object has the same
            // keys for every document.
            out += "null";
        }
    }
    out += '}';
}

void appendUserDefinedJson(std::string& out, const CollectedDocument& document) {
    out += '[';
    // A flag is needed rather than the loop position, because properties that are not user-defined
    // are skipped and the first one written may stand anywhere. With none, the result is an empty
    // array.
    bool first = true;
    for (const CollectedProperty& p : document.properties) {
        if (!p.userDefined()) continue;
        out += first ? "{\"name\":" : ",{\"name\":";
        first = false;
        appendJsonString(out, p.name);
        out += ",\"value\":";
        appendValueJson(out, p.value);
        out += '}';
    }
    out += ']';
}

// An absent text becomes null, while a present but empty one stays an empty JSON string.
void appendOptionalString(std::string& out, const std::optional<std::string>& text) {
    if (text) {
        appendJsonString(out, *text);
    } else {
        out += "null";
    }
}

void appendContainerJson(std::string& out, const ContainerInfo& c) {
    out += "{\"classId\":";
    appendJsonString(out, c.classId);
    out += ",\"created\":";
    appendOptionalString(out, c.created);
    out += ",\"modified\":";
    appendOptionalString(out, c.modified);
    out += '}';
}

// Goes through valueJson so that the report and the JSON agree on a value: the integer 42 reads
// 42, a boolean reads true or false. Strings are returned before dump, which would put them in
// quotes and escape them.
std::string valueText(const PropertyValue& value) {
    Json j = valueJson(value);
    if (j.is_string()) return j.get<std::string>();
    if (j.is_null()) return "(no value)";
    return j.dump();
}

// Tabs and line ends of a text shown as \t and \n, so that a report line
// stays one line: other control characters as \xNN, the backslash doubled.
void appendEscaped(std::string& out, std::string_view text) {
    // Start of the bytes not yet copied. Plain bytes are copied a stretch at a time: for a, tab, b
    // the tab at index 1 first copies "a", sets run to 2 and adds its escape, and the append after
    // the loop copies "b".
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Bytes from 0x80 up pass unchanged, so UTF-8 sequences stay whole. This rests on the cast
        // to unsigned char: as a signed char such a byte would be negative and be taken for a
        // control character.
        if (c >= 0x20 && c != '\\') continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            static constexpr char kHex[] = "0123456789abcdef";
            // The high and the low four bits give one hex digit each, so 0x1b becomes \x1b. The
            // array has no terminating zero, which is why its size is passed to append.
            const char escape[] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
            out.append(escape, sizeof escape);
        }
    }
    // The rest after the last escaped byte: the whole text when nothing was escaped, nothing when
    // the last byte was.
    out.append(text.data() + run, text.size() - run);
}

// Unlike the JSON, the report leaves out a property the document does not have. One that is
// present but has no usable value still gets its line, with "(no value)".
void propertiesText(std::string& out, const CollectedDocument& document) {
    for (const NamedProperty& named : kProperties) {
        if (const CollectedProperty* p = document.property(named.code)) {
            out += "  ";
            out += named.label;
            out += ": ";
            appendEscaped(out, valueText(p->value));
            out += '\n';
        }
    }
    for (const CollectedProperty& p : document.properties) {
        if (p.userDefined()) {
            out += "  user-defined ";
            appendEscaped(out, p.name);
            out += ": ";
            appendEscaped(out, valueText(p.value));
            out += '\n';
        }
    }
}

// libgsf's reading under a heading of its own, one entry a line below it.
void metadataLines(std::string& out, const Metadata& metadata) {
    if (metadata.entries.empty()) return;
    out += "  metadata:\n";
    for (const std::string& line : metadataText(metadata)) {
        out += "  ";
        out += line;
        out += '\n';
    }
}

}  // namespace

std::span<const NamedProperty> namedProperties() { return kProperties; }

// The whole flags word is compared, not single bits, so a known value with one more bit set counts
// as "other". objectKind makes the same two comparisons and has to stay in step.
const char* objectKindWord(uint32_t flags) {
    if (flags == SHW3_OBJECT_FLAGS_PICTURE) return "picture";
    if (flags == SHW3_OBJECT_FLAGS_OTHER) return "graphic";
    return "other";
}

std::string objectKind(uint32_t flags) {
    if (flags == SHW3_OBJECT_FLAGS_PICTURE) return "picture";
    if (flags == SHW3_OBJECT_FLAGS_OTHER) return "graphic";
    return "flags " + traceNumber(flags);
}

// An ordered_json keeps its keys as they were inserted, so they follow the table and dump in the
// order appendPropertiesJson writes.
Json propertiesJson(const CollectedDocument& document) {
    Json out = Json::object();
    for (const NamedProperty& named : kProperties) {
        const CollectedProperty* p = document.property(named.code);
        out[named.key] = p != nullptr ? valueJson(p->value) : Json(nullptr);
    }
    return out;
}

Json userDefinedJson(const CollectedDocument& document) {
    Json out = Json::array();
    for (const CollectedProperty& p : document.properties) {
        // The library turns a braced list of pairs that each start with a string into an object,
        // so this adds one object with the keys name and value.
        if (p.userDefined()) out.push_back(Json{{"name", p.name}, {"value", valueJson(p.value)}});
    }
    return out;
}

// Needs out_ to hold at least the opening brace, since back() is undefined on an empty string. It
// leaves the sections array open: section adds the elements and end closes it, so the JSON is
// complete only after end.
void JsonDocumentWriter::begin(const DocumentHead& head) {
    if (out_.back() != '{') out_ += ',';
    out_ += "\"fileType\":";
    appendNumber(out_, head.fileType);
    out_ += ",\"format\":";
    appendJsonString(out_, head.formatName);
    out_ += ",\"contentType\":";
    appendJsonString(out_, kContentType);
    out_ += ",\"size\":";
    appendNumber(out_, head.identity.size);
    // Without a hash the key is left out, not set to null; the container below is treated the same
    // way.
    if (head.identity.sha256) {
        out_ += ",\"sha256\":";
        appendJsonString(out_, *head.identity.sha256);
    }
    if (const auto& c = head.identity.container) {
        out_ += ",\"container\":";
        appendContainerJson(out_, *c);
    }
    out_ += ",\"properties\":";
    appendPropertiesJson(out_, head.contents);
    out_ += ",\"metadata\":";
    appendMetadataJson(out_, head.metadata);
    out_ += ",\"userDefined\":";
    appendUserDefinedJson(out_, head.contents);
    out_ += ",\"sections\":[";
}

void JsonDocumentWriter::section(const CollectedSection& s) {
    if (!firstSection_) out_ += ',';
    firstSection_ = false;
    // The conditional yields the counter itself, so the increment reaches the right member. The
    // totals are gathered here because end writes them after the sections have already gone out.
    ++(s.note ? notes_ : slides_);
    objects_ += s.objects.size();
    out_ += s.note ? "{\"kind\":\"note\"" : "{\"kind\":\"slide\"";
    if (!s.name.empty()) {
        out_ += ",\"name\":";
        appendJsonString(out_, s.name);
    }
    // A note has text and unmapped even when it is empty, a slide only when it has text. The
    // objects below are the reverse, so an unnamed empty note gives kind, text and unmapped, and
    // an unnamed empty slide gives kind and an empty objects array.
    if (s.note || !s.text.empty()) {
        out_ += ",\"text\":";
        appendJsonString(out_, s.text);
        out_ += ",\"unmapped\":";
        appendNumber(out_, s.unmapped);
    }
    if (!s.note || !s.objects.empty()) {
        out_ += ",\"objects\":[";
        for (size_t i = 0; i < s.objects.size(); ++i) {
            const CollectedObject& o = s.objects[i];
            out_ += i == 0 ? "{\"offset\":" : ",{\"offset\":";
            appendNumber(out_, o.offset);
            out_ += ",\"length\":";
            appendNumber(out_, o.length);
            out_ += ",\"kind\":\"";
            out_ += objectKindWord(o.flags);
            out_ += "\",\"flags\":";
            appendNumber(out_, o.flags);
            out_ += ",\"stream\":";
            appendJsonString(out_, o.stream);
            out_ += '}';
        }
        out_ += ']';
    }
    out_ += '}';
}

// The first bracket closes the sections array opened by begin. The document's own object stays
// open for the caller to close.
void JsonDocumentWriter::end(const std::vector<std::string>& warnings) {
    out_ += "],\"counts\":{\"notes\":";
    appendNumber(out_, notes_);
    out_ += ",\"slides\":";
    appendNumber(out_, slides_);
    out_ += ",\"objects\":";
    appendNumber(out_, objects_);
    out_ += "},\"warnings\":[";
    for (size_t i = 0; i < warnings.size(); ++i) {
        if (i > 0) out_ += ',';
        appendJsonString(out_, warnings[i]);
    }
    out_ += ']';
}

std::string documentJsonLine(const Document& document) {
    // The brace has to be there before replay, because begin looks at the last character to decide
    // on a comma.
    std::string out = "{";
    JsonDocumentWriter writer(out);
    document.replay(writer);
    out += '}';
    return out;
}

// The members are inserted in the order appendPropertySetsJson writes them, which is what keeps
// the two outputs equal.
Json propertySetsJson(const PropertySets& sets) {
    Json out = Json::object();
    if (sets.container) {
        const auto optionalText = [](const std::optional<std::string>& t) { return t ? Json(*t) : Json(nullptr); };
        out["container"] = Json{{"classId", sets.container->classId},
                                {"created", optionalText(sets.container->created)},
                                {"modified", optionalText(sets.container->modified)}};
    }
    out["properties"] = propertiesJson(sets.contents);
    out["metadata"] = metadataJson(sets.metadata);
    out["userDefined"] = userDefinedJson(sets.contents);
    out["warnings"] = sets.warnings;
    return out;
}

void appendPropertySetsJson(std::string& out, const PropertySets& sets) {
    // A comma is needed only after members already written; an empty text or one that ends with
    // the open brace takes none.
    if (!out.empty() && out.back() != '{') out += ',';
    if (sets.container) {
        out += "\"container\":";
        appendContainerJson(out, *sets.container);
        // The properties always follow, so the comma can be written together with the container.
        out += ',';
    }
    out += "\"properties\":";
    appendPropertiesJson(out, sets.contents);
    out += ",\"metadata\":";
    appendMetadataJson(out, sets.metadata);
    out += ",\"userDefined\":";
    appendUserDefinedJson(out, sets.contents);
    out += ",\"warnings\":[";
    for (size_t i = 0; i < sets.warnings.size(); ++i) {
        if (i > 0) out += ',';
        appendJsonString(out, sets.warnings[i]);
    }
    out += ']';
}

std::string propertySetsJsonLine(const PropertySets& sets) {
    std::string out = "{";
    appendPropertySetsJson(out, sets);
    out += '}';
    return out;
}

Json errorJson(const HostError& error) {
    return Json{{"code", errorCodeName(error.code)}, {"message", error.message}};
}

void appendErrorJson(std::string& out, const HostError& error) {
    out += "{\"code\":";
    appendJsonString(out, errorCodeName(error.code));
    out += ",\"message\":";
    appendJsonString(out, error.message);
    out += '}';
}

std::string fileErrorLine(const std::string& path, const HostError& error) {
    std::string line = "{";
    appendFileName(line, "file", path);
    // The file name always comes first, so this comma needs no test.
    line += ",\"error\":";
    appendErrorJson(line, error);
    line += '}';
    return line;
}

// The lead byte gives the length of a sequence and the range allowed for its second byte, which is
// where overlong forms, surrogates and values past the last code point show; later bytes need only
// be continuation bytes. Empty text is valid.
bool isValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
        const uint8_t lead = byte(i);
        size_t length;
        uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            // The leads 0xC0 and 0xC1 are left out of this range because they could only begin
            // overlong forms of ASCII.
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
            if (lead == 0xED) high = 0x9F;  // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;   // overlong below U+10000
            if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
        } else {
            // A continuation byte with no lead before it, 0xC0, 0xC1, or 0xF5 and above.
            return false;
        }
        // Has to come before the next bytes are read. A sequence cut off by the end of the text
        // fails here: E2 82 at the end leaves 2 bytes where 3 are needed.
        if (text.size() - i < length) return false;
        // For example ED A0 80, the surrogate U+D800, fails because A0 is above the 9F set for the
        // lead ED.
        if (byte(i + 1) < low || byte(i + 1) > high) return false;
        for (size_t k = 2; k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

std::string base64(std::string_view bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four digits for every three bytes begun: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t group = 0;
        for (size_t k = 0; k < 3; ++k) {
            // Bytes past the end count as zero, so the group always has 24 bits and the shifts
            // below hold for a short last group.
            group = (group << 8) | (k < n ? static_cast<uint8_t>(bytes[i + k]) : 0u);
        }
        // n bytes fill n + 1 digits and the rest is padding. The single byte 0x4D gives the group
        // 0x4D0000, whose first two digits are 19 and 16, so the result is TQ==.
        for (size_t k = 0; k < 4; ++k) out += k <= n ? kDigits[(group >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// The tree keeps the name's bytes as they are. An object with an invalid name has to be dumped
// with jsonLine, because the library's default dump throws on invalid UTF-8.
void setFileName(Json& object, const std::string& key, std::string_view name) {
    object[key] = std::string(name);
    if (!isValidUtf8(name)) object[key + "Bytes"] = base64(name);
}

void appendFileName(std::string& out, std::string_view key, std::string_view name) {
    if (!out.empty() && out.back() != '{') out += ',';
    appendJsonString(out, key);
    out += ':';
    appendJsonString(out, name);
    if (!isValidUtf8(name)) {
        out += ',';
        std::string bytesKey(key);
        bytesKey += "Bytes";
        appendJsonString(out, bytesKey);
        out += ':';
        appendJsonString(out, base64(name));
    }
}

// An indent of -1 keeps everything on one line, false leaves characters beyond ASCII unescaped,
// and the replace handler turns invalid UTF-8 into U+FFFD instead of throwing.
std::string jsonLine(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

void TextReportWriter::begin(const DocumentHead& head) {
    out_ += file_;
    out_ += ": ";
    out_ += head.formatName;
    out_ += ", file type ";
    appendNumber(out_, head.fileType);
    out_ += '\n';
    propertiesText(out_, head.contents);
    metadataLines(out_, head.metadata);
}

void TextReportWriter::section(const CollectedSection& s) {
    if (s.note) {
        out_ += "  note ";
        // Incremented before it is written, so numbers start at 1, or at n + 1 after
        // numberNotesFrom(n). Slides do not use up a number.
        appendNumber(out_, ++notes_);
        out_ += ": ";
        appendEscaped(out_, s.text);
        if (s.unmapped != 0) {
            out_ += " (";
            appendNumber(out_, s.unmapped);
            out_ += " characters without a table)";
        }
        out_ += '\n';
    } else {
        out_ += "  ";
        if (s.name.empty()) {
            out_ += "section";
        } else {
            appendEscaped(out_, s.name);
        }
        out_ += ": ";
        appendNumber(out_, s.objects.size());
        out_ += s.objects.size() == 1 ? " object\n" : " objects\n";
    }
    // Object numbers start again at 1 in each section, and the objects of a note are listed as
    // well as those of a slide.
    int n = 0;
    for (const CollectedObject& o : s.objects) {
        out_ += "    object ";
        appendNumber(out_, ++n);
        out_ += ": ";
        out_ += objectKind(o.flags);
        out_ += " at ";
        appendNumber(out_, o.offset);
        out_ += ", ";
        appendNumber(out_, o.length);
        out_ += " bytes, in ";
        out_ += o.stream.empty() ? std::string("the file itself") : quoteName(o.stream);
        out_ += '\n';
    }
}

void PlainTextWriter::section(const CollectedSection& s) {
    if (!s.note) return;
    // Tests the count before this note is added, so the empty line comes before the second and
    // later notes and never before the first or after the last. The text itself is not escaped,
    // unlike in the report.
    if (notes_++ != 0) out_ += '\n';
    out_ += s.text;
    out_ += '\n';
}

std::string plainText(const Document& document) {
    std::string out;
    PlainTextWriter writer(out);
    document.replay(writer);
    return out;
}

std::string textReport(const std::string& file, const Document& document) {
    std::string out;
    TextReportWriter writer(out, file);
    document.replay(writer);
    return out;
}

std::string textProperties(const std::string& file, const PropertySets& sets) {
    std::string out = file + ": property sets\n";
    propertiesText(out, sets.contents);
    metadataLines(out, sets.metadata);
    return out;
}

}  // namespace shw3host
