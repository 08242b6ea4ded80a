// shw3mk_describe.h: the JSON description of a document that shw3mk
// writes, read into plain data: slides with their objects, notes as stored
// words, the graphic form, and the two property sets. docs/shw3mk.md is the
// description's manual.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace shw3mk {

struct ObjectDescription {
    uint8_t packet = 2;          // packet type the slide's entry names
    std::vector<uint8_t> data;   // the object's data
};

struct SlideDescription {
    std::vector<ObjectDescription> objects;
};

// A property value as it goes into a property set.
struct DateValue {
    uint64_t filetime = 0;  // 100-ns units since 1601-01-01 UTC
};
struct WideString {
    std::u16string text;
};
using Value = std::variant<std::string /* VT_LPSTR, already in the code page */, WideString, int32_t, double, bool, DateValue>;

struct NamedValue {
    uint32_t pid = 0;   // SummaryInformation / DocumentSummaryInformation PID
    std::string name;   // user-defined properties (in the code page)
    Value value;
};

struct PropertySetDescription {
    bool present = false;
    uint16_t codePage = 1252;
    std::vector<NamedValue> properties;
    std::vector<NamedValue> userDefined;  // DocumentSummaryInformation only
};

struct DocumentDescription {
    int32_t type = 1555;
    bool graphic = false;
    uint16_t extent1 = 12000, extent2 = 9000;
    std::vector<std::vector<uint16_t>> notes;  // words of each note
    std::vector<SlideDescription> slides;
    std::vector<uint8_t> graphicData;
    PropertySetDescription summary;
    PropertySetDescription documentSummary;
};

// nothing with *error set ("notes[2]: ...") when the description is wrong.
std::optional<DocumentDescription> readDescription(const std::string& jsonText, std::string* error);

}  // namespace shw3mk
