// shw3_propbuilder.h: writes property-set streams (SummaryInformation,
// DocumentSummaryInformation and any other) from a description in code:
// header, sections with their format identifiers, property lists in any
// order, values of every type, dictionaries, and the damage tests need:
// counts past the end, offsets pointing anywhere, a wrong byte-order mark or
// version, a cut stream. Used by tests, fuzz seeds and samples.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shw3builders {

using Bytes = std::vector<uint8_t>;
using FormatId = std::array<uint8_t, 16>;

// Format identifiers, as their 16 bytes stand in the stream.
inline constexpr FormatId kSummaryFormat = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                                            0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
inline constexpr FormatId kDocSummaryFormat = {0x02, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                               0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};
inline constexpr FormatId kUserDefinedFormat = {0x05, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                                0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};

// Variant types (the low 16 bits of a property's type field).
enum VariantType : uint32_t {
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_BOOL = 11,
    VT_I8 = 20,
    VT_LPSTR = 30,
    VT_LPWSTR = 31,
    VT_FILETIME = 64,
    VT_BLOB = 65,
    VT_VECTOR = 0x1000,
};

// Property identifiers of the SummaryInformation and DocumentSummaryInformation sections.
enum Pid : uint32_t {
    PID_DICTIONARY = 0,
    PID_CODEPAGE = 1,
    PIDSI_TITLE = 2,
    PIDSI_SUBJECT = 3,
    PIDSI_AUTHOR = 4,
    PIDSI_KEYWORDS = 5,
    PIDSI_COMMENTS = 6,
    PIDSI_TEMPLATE = 7,
    PIDSI_LASTAUTHOR = 8,
    PIDSI_REVNUMBER = 9,
    PIDSI_EDITTIME = 10,
    PIDSI_LASTPRINTED = 11,
    PIDSI_CREATE_DTM = 12,
    PIDSI_LASTSAVE_DTM = 13,
    PIDDSI_CATEGORY = 2,
    PIDDSI_MANAGER = 14,
    PIDDSI_COMPANY = 15,
};

// The bytes that stand at a property's value position: normally the 32-bit
// type field, then the value. A dictionary has no type field.
struct Value {
    Bytes bytes = {};
};

// Little-endian writers, for values and hand-made streams.
void putU16(Bytes& out, uint16_t v);
void putU32(Bytes& out, uint32_t v);
void putU64(Bytes& out, uint64_t v);

// Any type with the bytes after the type field as given (unknown types too).
Value rawValue(uint32_t type, std::span<const uint8_t> after = {});
Value i2(int16_t v);
Value i4(int32_t v);
Value r8(double v);
Value boolean(uint16_t v, uint16_t padding = 0);
Value filetime(uint32_t low, uint32_t high);
Value filetime(uint64_t units);
// The code-page property: VT_I2 with the code page and two padding bytes.
Value codePage(uint16_t cp);
// VT_LPSTR: the count is the text's length plus its terminating 0, which is
// written too; the text is taken as bytes.
Value lpstr(std::string_view text);
// VT_LPSTR with any count over exactly the bytes given.
Value lpstrCounted(uint32_t count, std::span<const uint8_t> bytes);
// VT_LPWSTR: the count includes the terminating 0 character.
Value lpwstr(std::u16string_view text);
Value lpwstrCounted(uint32_t count, std::span<const uint16_t> words);
// The same as rawValue over bytes written out in place.
Value rawValue(uint32_t type, std::initializer_list<uint8_t> after);
// A type of four or eight bytes with the value given (VT_I4, VT_UI8, ...).
Value u32Value(uint32_t type, uint32_t v);
Value u64Value(uint32_t type, uint64_t v);
// A vector of 8-bit strings as writers put them in vectors: each counted
// with its terminating 0, one after another, unpadded.
Value stringVector(std::initializer_list<std::string_view> items);
// Heading pairs: a vector of variants, a heading's name then its count.
Value headingPairs(std::string_view heading, uint32_t count);
// A clipboard value of a bitmap (numbered format 8) with bits data bytes.
Value clipboardBitmap(uint32_t bits);

// One entry of a dictionary: the name is written as bytes followed by a 0
// byte; length (the field) defaults to the bytes written.
struct DictionaryEntry {
    uint32_t pid;
    std::string name;
    std::optional<uint32_t> length = std::nullopt;
    bool terminate = true;
};
// The dictionary: its entry count (default: the entries given), then the
// entries packed one after another.
Value dictionary(std::span<const DictionaryEntry> entries, std::optional<uint32_t> count = std::nullopt);

struct Property {
    uint32_t pid = 0;
    Value value = {};
    // The value offset written in the property list; default: where the
    // value was placed. With an offset given and an empty value, nothing is
    // placed, so the entry can point anywhere.
    std::optional<uint32_t> offset = std::nullopt;
};

struct Section {
    FormatId format = kSummaryFormat;
    std::vector<Property> properties = {};            // listed in this order
    std::optional<uint32_t> size = std::nullopt;      // the size field; default: the bytes the section takes
    std::optional<uint32_t> count = std::nullopt;     // the property count field; default: properties.size()
    std::optional<uint32_t> position = std::nullopt;  // in the section list; default: where it stands
};

struct PropertySet {
    uint16_t byteOrder = 0xFFFE;  // written little-endian: FE FF
    uint16_t version = 0;
    uint32_t systemId = 0x00020006;
    FormatId classId = {};
    std::vector<Section> sections = {};
    std::optional<uint32_t> sectionCount = std::nullopt;  // default: sections.size()
    Bytes trailing = {};                                  // appended after the last section
};

// Header, section list, then each section (4-byte aligned) with its
// property list and its values in list order, each padded to 4 bytes.
Bytes build(const PropertySet& set);

// The position of each section as build() lays them out.
std::vector<uint32_t> sectionPositions(const PropertySet& set);

// A SummaryInformation stream with the usual properties; those not set are
// left out. The code page is listed first.
struct SummaryInfo {
    std::optional<uint16_t> codePage = 1252;
    std::optional<std::string> title = std::nullopt, subject = std::nullopt, author = std::nullopt,
                               keywords = std::nullopt, comments = std::nullopt, templateName = std::nullopt,
                               lastAuthor = std::nullopt, revision = std::nullopt;
    std::optional<uint64_t> created = std::nullopt, lastSaved = std::nullopt;  // FILETIME units
};
PropertySet summaryInformation(const SummaryInfo& info);
Bytes summaryInformationStream(const SummaryInfo& info);

// A DocumentSummaryInformation stream: its first section with category,
// manager and company; when user properties are given, a user-defined
// section with PID 0 (the dictionary), PID 1 (the code page) and PIDs 2, 3,
// ... for the properties, in that order, each named by the dictionary.
struct UserProperty {
    std::string name;
    Value value = {};
};
struct DocSummaryInfo {
    std::optional<uint16_t> codePage = 1252;
    std::optional<std::string> category = std::nullopt, manager = std::nullopt, company = std::nullopt;
    std::vector<UserProperty> user = {};
};
PropertySet documentSummaryInformation(const DocSummaryInfo& info);
Bytes documentSummaryInformationStream(const DocSummaryInfo& info);

}  // namespace shw3builders
