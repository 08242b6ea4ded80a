// shw3mk_describe.cpp: reading and checking a document description.
#include "shw3mk_describe.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string_view>

#include "shw3mk_text.h"

namespace shw3mk {

namespace {

using Json = nlohmann::json;

// Thrown inside this file only, to carry the path of what is wrong.
struct DescriptionError {
    // The whole message, path first, as readDescription hands it to its caller.
    std::string what;
};

// Never returns, so the code after a failed check may rely on what was checked. The message reads
// like "slides[1].objects[0]: ...", with indexes counted from 0.
[[noreturn]] void wrong(const std::string& where, const std::string& what) { throw DescriptionError{where + ": " + what}; }

// An object of the description holds only the keys its kind takes: a key
// misspelt would leave its part out of the document without a word.
void onlyKeys(const Json& j, std::initializer_list<std::string_view> keys, const std::string& where) {
    // Anything but an object passes here; its type is left to the caller's own checks or to the
    // exceptions the JSON library throws on access.
    if (!j.is_object()) return;
    for (const auto& [key, value] : j.items()) {
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
        std::string known;
        for (std::string_view k : keys) known.append(known.empty() ? "\"" : ", \"").append(k).append("\"");
        wrong(where, "unknown key \"" + key + "\" (it takes " + known + ")");
    }
}

// Object data: "bytes": N (a fixed pattern), "hex": "...", or "text": "...".
std::vector<uint8_t> dataOf(const Json& j, const std::string& where) {
    // The three bools add up as integers, so a sum above 1 means that two kinds of data compete.
    if (j.contains("bytes") + j.contains("hex") + j.contains("text") > 1) {
        wrong(where, "data is one of \"bytes\", \"hex\" and \"text\"");
    }
    if (j.contains("bytes")) {
        // The type is checked before the conversion, so a negative number or a fraction is refused
        // rather than converted. The limit is checked before the vector is allocated.
        if (!j["bytes"].is_number_unsigned() || j["bytes"].get<uint64_t>() > (64u << 20)) wrong(where, "\"bytes\" takes a count up to 64 MiB");
        auto n = j["bytes"].get<size_t>();
        std::vector<uint8_t> data(n);
        // The pattern starts 7, 38, 69 and wraps at 256: index 8 gives 255, index 9 gives 286 -
        // 256 = 30. As 31 is odd, 256 bytes in a row hold each byte value once.
        for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
        return data;
    }
    if (j.contains("hex")) {
        std::string hex = j["hex"].get<std::string>();
        // An even length gives each step of the loop below a full pair of digits. An empty string
        // passes and gives no data.
        if (hex.size() % 2 != 0) wrong(where, "\"hex\" needs two digits per byte");
        std::vector<uint8_t> data;
        for (size_t i = 0; i < hex.size(); i += 2) {
            unsigned byte = 0;
            if (std::sscanf(hex.substr(i, 2).c_str(), "%2x", &byte) != 1) wrong(where, "\"hex\" holds a non-digit");
            data.push_back(static_cast<uint8_t>(byte));
        }
        return data;
    }
    if (j.contains("text")) {
        std::string text = j["text"].get<std::string>();
        // The UTF-8 bytes go in as they are, with no code page conversion and no terminator.
        return {text.begin(), text.end()};
    }
    return {};
}

// Builds the 16-bit words of one note. A plain string is encoded with no East Asian class; an
// object gives its "text" first and then its "runs" in order, all appended to the same vector.
std::vector<uint16_t> noteWords(const Json& j, const std::string& where) {
    std::vector<uint16_t> words;
    std::string error;
    if (j.is_string()) {
        if (!appendNoteText(j.get<std::string>(), EastAsian::None, words, &error)) wrong(where, error);
        return words;
    }
    if (!j.is_object()) wrong(where, "a note is a string or an object");
    onlyKeys(j, {"text", "eastAsian", "runs"}, where);
    auto eastAsian = eastAsianByName(j.value("eastAsian", std::string("none")));
    if (!eastAsian) wrong(where, "\"eastAsian\" is one of none, ja, zh-CN, ko, zh-TW");
    if (j.contains("text") && !appendNoteText(j["text"].get<std::string>(), *eastAsian, words, &error)) wrong(where, error);
    if (j.contains("runs")) {
        size_t r = 0;
        for (const Json& run : j["runs"]) {
            std::string at = where + ".runs[" + std::to_string(r++) + "]";
            onlyKeys(run, {"text", "eastAsian", "set", "chars", "words"}, at);
            if (run.contains("text")) {
                // A run's own "eastAsian" wins over the note's, and "none" applies where neither
                // is given.
                auto runClass = eastAsianByName(run.value("eastAsian", j.value("eastAsian", std::string("none"))));
                if (!runClass) wrong(at, "unknown \"eastAsian\"");
                if (!appendNoteText(run["text"].get<std::string>(), *runClass, words, &error)) wrong(at, error);
            } else if (run.contains("set")) {
                auto set = run["set"].get<unsigned>();
                if (set > 255) wrong(at, "\"set\" is 0 to 255");
                // at() throws when "chars" is missing, and readDescription turns that into an
                // error message.
                for (const Json& c : run.at("chars")) {
                    auto ch = c.get<unsigned>();
                    if (ch > 255) wrong(at, "\"chars\" are 0 to 255");
                    // The set is the high byte and the character the low one: set 1 with character
                    // 65 gives 0x0141.
                    words.push_back(static_cast<uint16_t>(set << 8 | ch));
                }
            } else if (run.contains("words")) {
                // Words given as numbers bypass the text encoding and are stored unchanged.
                for (const Json& w : run["words"]) {
                    auto v = w.get<unsigned>();
                    if (v > 0xFFFF) wrong(at, "\"words\" are 16-bit");
                    words.push_back(static_cast<uint16_t>(v));
                }
            } else {
                wrong(at, "a run has \"text\", \"set\" with \"chars\", or \"words\"");
            }
        }
    }
    return words;
}

// "YYYY-MM-DDTHH:MM:SSZ" as a FILETIME.
uint64_t filetimeOf(const std::string& iso, const std::string& where) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char z = 0;
    // All seven conversions must succeed, the closing Z included. The lower limit on the year
    // keeps the result from going below 0, the start of FILETIME.
    if (std::sscanf(iso.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &z) != 7 || z != 'Z' || y < 1601 ||
        mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) {
        wrong(where, "a date is \"YYYY-MM-DDTHH:MM:SSZ\", from 1601 on");
    }
    // Days from civil (proleptic Gregorian), counted from 1601-01-01.
    long long yy = mo <= 2 ? y - 1 : y;
    // Years are counted from March here, which puts the leap day at the end of a year; January and
    // February belong to the year before. An era is 400 such years, 146097 days.
    long long era = yy / 400;
    long long yoe = yy - era * 400;
    // March is month 0, so 1 March gives 0 and 1 April gives (153 + 2) / 5 = 31.
    long long doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    long long days1970 = era * 146097 + doe - 719468;
    // Moves the origin from 1970 back to 1601. For 1601-01-01 the year is 1600, era 4 and doe 306:
    // 584388 + 306 - 719468 = -134774, which comes to day 0.
    long long days = days1970 + 134774;
    long long seconds = days * 86400 + h * 3600 + mi * 60 + s;
    // A FILETIME counts steps of 100 nanoseconds, ten million to the second.
    return static_cast<uint64_t>(seconds) * 10000000ull;
}

// The JSON type alone picks the kind of value: 5 becomes a 32-bit integer, 5.0 a double, a string
// the bytes of its text in codePage. The property it is meant for plays no part.
Value valueOf(const Json& j, uint16_t codePage, const std::string& where) {
    if (j.is_boolean()) return j.get<bool>();
    if (j.is_number_integer()) {
        auto v = j.get<int64_t>();
        if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
            wrong(where, "an integer value is 32-bit; write it as 1.0e10 for a double");
        }
        return static_cast<int32_t>(v);
    }
    if (j.is_number_float()) return j.get<double>();
    if (j.is_string()) {
        auto bytes = encodeCodePage(j.get<std::string>(), codePage);
        if (!bytes) wrong(where, "the text has characters outside code page " + std::to_string(codePage));
        return *bytes;
    }
    // An object with both "date" and "unicode" is refused here, since "date" allows no other key
    // beside it.
    if (j.is_object() && j.contains("date")) onlyKeys(j, {"date"}, where);
    if (j.is_object() && j.contains("unicode")) onlyKeys(j, {"unicode"}, where);
    if (j.is_object() && j.contains("date")) return DateValue{filetimeOf(j["date"].get<std::string>(), where)};
    if (j.is_object() && j.contains("unicode")) {
        std::string utf8 = j["unicode"].get<std::string>();
        WideString wide;
        // Turns UTF-8 into UTF-16. The JSON parser has already refused malformed UTF-8, so the
        // lead byte can be relied on for the length of the sequence.
        for (size_t i = 0; i < utf8.size();) {
            auto b = static_cast<unsigned char>(utf8[i]);
            uint32_t cp = 0;
            size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
            // Each continuation byte adds six bits: E2 82 AC starts with 2, goes on to 0x82 and
            // ends as 0x20AC.
            for (size_t k = 1; k < n && i + k < utf8.size(); ++k) cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
            i += n;
            if (cp >= 0x10000) {
                // Beyond 16 bits a character becomes a surrogate pair: 0x1F600 leaves 0xF600,
                // whose upper bits (0x3D) give 0xD83D and whose lower ten (0x200) give 0xDE00.
                cp -= 0x10000;
                wide.text += static_cast<char16_t>(0xD800 + (cp >> 10));
                wide.text += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
            } else {
                wide.text += static_cast<char16_t>(cp);
            }
        }
        return wide;
    }
    wrong(where, "a value is a string, a number, true/false, {\"date\": ...} or {\"unicode\": ...}");
}

// Ties a key of the description to the number its property has in the property set.
struct Pid {
    const char* key;
    uint32_t pid;
};

constexpr Pid kSummaryPids[] = {{"title", 2},       {"subject", 3},        {"author", 4},       {"keywords", 5},
                                {"comments", 6},    {"template", 7},       {"lastAuthor", 8},   {"revisionNumber", 9},
                                {"editTime", 10},   {"lastPrinted", 11},   {"created", 12},     {"lastSaved", 13},
                                {"pageCount", 14},  {"wordCount", 15},     {"charCount", 16},   {"appName", 18},
                                {"security", 19}};
constexpr Pid kDocumentSummaryPids[] = {{"category", 2}, {"manager", 14}, {"company", 15}};

// Reads one property set by the table given; N is deduced from the table, so a new row needs no
// other change here. userDefined says whether the set also takes the "userDefined" list.
template <size_t N>
PropertySetDescription propertySet(const Json& j, const Pid (&pids)[N], bool userDefined, const std::string& where) {
    PropertySetDescription set;
    // Set even for an empty object: make() decides by this flag whether the compound file gets the
    // stream.
    set.present = true;
    if (!j.is_object()) wrong(where, "a property set is an object");
    // Read ahead of the other keys because their strings are encoded with it. The loop below meets
    // keys in sorted order, where "category" would come before "codePage".
    if (j.contains("codePage")) {
        auto cp = j["codePage"].get<unsigned>();
        if (cp > 0xFFFF) wrong(where, "\"codePage\" is 16-bit");
        set.codePage = static_cast<uint16_t>(cp);
    }
    for (const auto& [key, value] : j.items()) {
        if (key == "codePage" || (userDefined && key == "userDefined")) continue;
        bool known = false;
        for (const Pid& p : pids) {
            if (key == p.key) {
                set.properties.push_back({p.pid, {}, valueOf(value, set.codePage, where + "." + key)});
                known = true;
            }
        }
        // "userDefined" in a set that does not take it ends here too, as an unknown property.
        if (!known) wrong(where, "unknown property \"" + key + "\"");
    }
    if (userDefined && j.contains("userDefined")) {
        size_t i = 0;
        for (const Json& entry : j["userDefined"]) {
            std::string at = where + ".userDefined[" + std::to_string(i++) + "]";
            onlyKeys(entry, {"name", "value"}, at);
            auto name = encodeCodePage(entry.at("name").get<std::string>(), set.codePage);
            if (!name) wrong(at, "the name has characters outside the code page");
            // A property from the table carries its number, a user-defined one its name, with 0 in
            // the number's place.
            set.userDefined.push_back({0, *name, valueOf(entry.at("value"), set.codePage, at)});
        }
    }
    return set;
}

}  // namespace

// Checks and converts the whole description before returning it; the first thing wrong ends the
// reading, and the caller gets no partly filled document. *error is written on failure and left
// alone on success.
std::optional<DocumentDescription> readDescription(const std::string& jsonText, std::string* error) {
    try {
        Json j = Json::parse(jsonText);
        if (!j.is_object()) wrong("description", "a JSON object");
        onlyKeys(j, {"type", "graphic", "page", "notes", "slides", "graphicObject", "summary", "documentSummary"},
                 "description");
        DocumentDescription doc;
        // The default applies when the key is missing; a value of the wrong type, such as a
        // string, throws instead.
        doc.type = j.value("type", 1555);
        if (doc.type != 1550 && doc.type != 1555) wrong("type", "1550 or 1555");
        doc.graphic = j.value("graphic", false);
        if (j.contains("page")) {
            const Json& page = j["page"];
            if (!page.is_array() || page.size() != 2) wrong("page", "two extents, [extent1, extent2]");
            doc.extent1 = page[0].get<uint16_t>();
            doc.extent2 = page[1].get<uint16_t>();
        }
        if (j.contains("notes")) {
            size_t i = 0;
            for (const Json& note : j["notes"]) {
                doc.notes.push_back(noteWords(note, "notes[" + std::to_string(i) + "]"));
                ++i;
            }
        }
        if (j.contains("slides")) {
            size_t i = 0;
            for (const Json& slide : j["slides"]) {
                std::string where = "slides[" + std::to_string(i++) + "]";
                onlyKeys(slide, {"objects"}, where);
                SlideDescription described;
                size_t k = 0;
                // A slide without "objects" is an empty slide and still takes its place in the
                // document.
                for (const Json& object : slide.value("objects", Json::array())) {
                    std::string at = where + ".objects[" + std::to_string(k++) + "]";
                    onlyKeys(object, {"packet", "bytes", "hex", "text"}, at);
                    ObjectDescription o;
                    // The default is written 2u so that the value is read as unsigned; once
                    // checked against 11 it fits the uint8_t.
                    auto packet = object.value("packet", 2u);
                    if (packet > 11) wrong(at, "\"packet\" is a packet type, 0 to 11");
                    o.packet = static_cast<uint8_t>(packet);
                    o.data = dataOf(object, at);
                    described.objects.push_back(std::move(o));
                }
                doc.slides.push_back(std::move(described));
            }
        }
        if (j.contains("graphicObject")) {
            onlyKeys(j["graphicObject"], {"bytes", "hex", "text"}, "graphicObject");
            doc.graphicData = dataOf(j["graphicObject"], "graphicObject");
        }
        if (j.contains("summary")) doc.summary = propertySet(j["summary"], kSummaryPids, false, "summary");
        if (j.contains("documentSummary")) {
            doc.documentSummary = propertySet(j["documentSummary"], kDocumentSummaryPids, true, "documentSummary");
        }
        return doc;
    } catch (const DescriptionError& e) {
        *error = e.what;
    } catch (const nlohmann::json::exception& e) {
        *error = e.what();
    }
    // Reached from the two handlers above, with *error already set.
    return std::nullopt;
}

}  // namespace shw3mk
