// shw3_render.cpp: text and JSON renderings of read documents.
#include "shw3_render.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "shw3_trace.h"

namespace shw3host {


namespace {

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

bool isUserDefined(const CollectedProperty& p) { return p.code >= kPropFirstUserDefined; }

Json valueJson(const PropertyValue& value) {
    switch (value.kind) {
        case PropertyValue::Kind::String: return value.text;
        case PropertyValue::Kind::Integer: return value.integer;
        case PropertyValue::Kind::Real:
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

std::string valueText(const PropertyValue& value) {
    Json j = valueJson(value);
    if (j.is_string()) return j.get<std::string>();
    if (j.is_null()) return "(no value)";
    return j.dump();
}

// Tabs and line ends of a text shown as \t and \n, so that a report line
// stays one line.
std::string escapedText(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (static_cast<unsigned char>(c) < 0x20) {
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

void propertiesText(std::ostringstream& out, const CollectedDocument& document) {
    for (const NamedProperty& named : kProperties) {
        if (const CollectedProperty* p = document.property(named.code)) {
            out << "  " << named.label << ": " << escapedText(valueText(p->value)) << '\n';
        }
    }
    for (const CollectedProperty& p : document.properties) {
        if (isUserDefined(p)) {
            out << "  user-defined " << escapedText(p.name) << ": " << escapedText(valueText(p.value)) << '\n';
        }
    }
}

// libgsf's reading under a heading of its own, one entry a line below it.
void metadataLines(std::ostringstream& out, const Metadata& metadata) {
    if (metadata.entries.empty()) return;
    out << "  metadata:\n";
    for (const std::string& line : metadataText(metadata)) out << "  " << line << '\n';
}

}  // namespace

std::span<const NamedProperty> namedProperties() { return kProperties; }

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
        if (isUserDefined(p)) out.push_back(Json{{"name", p.name}, {"value", valueJson(p.value)}});
    }
    return out;
}

Json sectionsJson(const CollectedDocument& document) {
    Json out = Json::array();
    for (const auto& s : document.sections) {
        Json section = Json::object();
        section["kind"] = s.note ? "note" : "slide";
        if (!s.name.empty()) section["name"] = s.name;
        if (s.note || !s.text.empty()) {
            section["text"] = s.text;
            section["unmapped"] = s.unmapped;
        }
        if (!s.note || !s.objects.empty()) {
            Json objects = Json::array();
            for (const auto& o : s.objects) {
                objects.push_back(Json{{"offset", o.offset},
                                       {"length", o.length},
                                       {"kind", objectKindWord(o.flags)},
                                       {"flags", o.flags},
                                       {"stream", o.stream}});
            }
            section["objects"] = std::move(objects);
        }
        out.push_back(std::move(section));
    }
    return out;
}

Json documentJson(const Document& document) {
    return Json{{"fileType", document.fileType()},
                {"format", document.formatName()},
                {"properties", propertiesJson(document.contents())},
                {"metadata", metadataJson(document.metadata())},
                {"userDefined", userDefinedJson(document.contents())},
                {"sections", sectionsJson(document.contents())},
                {"warnings", document.warnings()}};
}

Json propertySetsJson(const PropertySets& sets) {
    return Json{{"properties", propertiesJson(sets.contents)},
                {"metadata", metadataJson(sets.metadata)},
                {"userDefined", userDefinedJson(sets.contents)},
                {"warnings", sets.warnings}};
}

Json errorJson(const HostError& error) {
    return Json{{"code", errorCodeName(error.code)}, {"message", error.message}};
}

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
            return false;
        }
        if (text.size() - i < length) return false;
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
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t group = 0;
        for (size_t k = 0; k < 3; ++k) {
            group = (group << 8) | (k < n ? static_cast<uint8_t>(bytes[i + k]) : 0u);
        }
        for (size_t k = 0; k < 4; ++k) out += k <= n ? kDigits[(group >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

void setFileName(Json& object, const std::string& key, std::string_view name) {
    object[key] = std::string(name);
    if (!isValidUtf8(name)) object[key + "Bytes"] = base64(name);
}

std::string jsonLine(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string textReport(const std::string& file, const Document& document) {
    std::ostringstream out;
    out << file << ": " << document.formatName() << ", file type " << document.fileType() << '\n';
    propertiesText(out, document.contents());
    metadataLines(out, document.metadata());
    int notes = 0;
    for (const auto& s : document.contents().sections) {
        if (s.note) {
            out << "  note " << ++notes << ": " << escapedText(s.text);
            if (s.unmapped != 0) out << " (" << s.unmapped << " characters without a table)";
            out << '\n';
        } else {
            out << "  " << (s.name.empty() ? std::string("section") : escapedText(s.name)) << ": "
                << s.objects.size() << (s.objects.size() == 1 ? " object" : " objects") << '\n';
        }
        int n = 0;
        for (const auto& o : s.objects) {
            out << "    object " << ++n << ": " << objectKind(o.flags) << " at " << o.offset << ", " << o.length
                << " bytes, in " << (o.stream.empty() ? std::string("the file itself") : quoteName(o.stream))
                << '\n';
        }
    }
    return out.str();
}

std::string textProperties(const std::string& file, const PropertySets& sets) {
    std::ostringstream out;
    out << file << ": property sets\n";
    propertiesText(out, sets.contents);
    metadataLines(out, sets.metadata);
    return out.str();
}

}  // namespace shw3host
