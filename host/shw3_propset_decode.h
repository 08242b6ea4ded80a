// shw3_propset_decode.h: the bytes of one property-set stream decoded into
// its sections and their typed values: the stream header, each section's
// property list, the dictionary of a user-defined section, every value type
// the summary and document-summary sets hold (integers of every width,
// reals, currency, dates, strings in the section's code page, booleans,
// variants, decimals, blobs, clipboard data, class ids, vectors of each), and
// the blobs whose layout is known (a GUID's text, the hyperlink list, the
// link base). Every offset and count is bounded by the stream: a damaged
// stream gives what could be read and a warning that says what was not.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shw3_metadata.h"

namespace shw3host {

class CharsetConverter;

// Which of the known sets a section is, by its format identifier.
enum class SectionKind {
    Summary,      // {F29F85E0-4FF9-1068-AB91-08002B27B3D9}
    DocSummary,   // {D5CDD502-2E9C-101B-9397-08002B2CF9AE}
    UserDefined,  // {D5CDD505-2E9C-101B-9397-08002B2CF9AE}
    Other,        // any other: its properties are named by its dictionary
};

struct DecodedProperty {
    uint32_t pid = 0;
    uint32_t type = 0;  // the variant type as stored
    std::string name;   // from the section's dictionary; empty where it has none
    MetadataValue value;
    uint32_t unmapped = 0;             // characters of its text that became U+FFFD
    std::optional<uint64_t> filetime;  // a VT_FILETIME's units, for spans
};

struct DecodedSection {
    SectionKind kind = SectionKind::Other;
    std::array<uint8_t, 16> format{};
    std::optional<uint16_t> codePage;  // the section's code-page property
    bool hasDictionary = false;
    // In the order of the property list; the dictionary, empty and null
    // values, and values that could not be read are not among them.
    std::vector<DecodedProperty> properties;
};

struct DecodedPropertySet {
    std::vector<DecodedSection> sections;
    // What could not be read, and why, one line each ("section 2: property
    // 5 runs past the end of the stream (...)"): the first few; the others
    // only counted.
    std::vector<std::string> warnings;
    size_t moreWarnings = 0;
};

// The format identifier as text, "{F29F85E0-4FF9-1068-AB91-08002B27B3D9}",
// from the 16 bytes as they stand in a stream.
std::string guidText(std::span<const uint8_t, 16> bytes);

// Decodes one stream. Strings go through converter (one per thread).
// Never fails and never reads outside bytes; the work done is bounded by
// the stream's size.
DecodedPropertySet decodePropertySet(std::span<const uint8_t> bytes, CharsetConverter& converter);

}  // namespace shw3host
