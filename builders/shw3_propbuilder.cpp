// shw3_propbuilder.cpp: the property-set writer and its convenience
// descriptions of SummaryInformation and DocumentSummaryInformation streams.
#include "shw3_propbuilder.h"

#include <bit>

namespace shw3builders {

// Writes property-set streams in little-endian order. The value functions each return a typed
// value as bytes, properties pair such values with ids, and sectionBytes lays a section out with
// its property list and padding. build joins the stream header, the section table and the
// sections, taking their places from sectionPositions. The optional fields replace computed
// counts, sizes, lengths and offsets without moving the data, which lets callers describe
// inconsistent streams. The two summary functions turn plain descriptions into such sets.
void putU16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void putU32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void putU64(Bytes& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

namespace {

// Counts from the start of the vector, so the bytes must be aligned relative to that start; a
// section is built in a vector of its own, which makes its values aligned within the section.
void padTo4(Bytes& out) {
    while (out.size() % 4 != 0) out.push_back(0);
}

void setU32(Bytes& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Starts a value with its 32-bit type; the callers append the rest. The padding to four bytes is
// mostly left to sectionBytes.
Value typed(uint32_t type) {
    Value value;
    putU32(value.bytes, type);
    return value;
}

// Two words, the system id, a 16-byte class id and the section count make 28 bytes; a table entry
// is a 16-byte format id and a position, 20 bytes.
constexpr uint32_t kHeaderSize = 28;
constexpr uint32_t kSectionEntrySize = 20;

// The bytes of one section, as laid out at offset 0 of the section.
Bytes sectionBytes(const Section& section) {
    Bytes out;
    putU32(out, 0);  // size, set below
    putU32(out, section.count.value_or(static_cast<uint32_t>(section.properties.size())));
    const size_t list = out.size();
    // Reserves an id and offset pair for each property, because the offsets are known only once
    // the values before them have been written.
    for (size_t j = 0; j < section.properties.size(); ++j) {
        putU32(out, 0);
        putU32(out, 0);
    }
    for (size_t j = 0; j < section.properties.size(); ++j) {
        const Property& p = section.properties[j];
        uint32_t offset = static_cast<uint32_t>(out.size());
        // A property with a given offset and no bytes writes nothing, so it can point at another
        // property's value. One with both writes its bytes but lists the given offset.
        if (!p.offset || !p.value.bytes.empty()) {
            out.insert(out.end(), p.value.bytes.begin(), p.value.bytes.end());
            padTo4(out);
        }
        setU32(out, list + 8 * j, p.pid);
        setU32(out, list + 8 * j + 4, p.offset.value_or(offset));
    }
    // The default size includes the list and the padding after the last value. One i2 property
    // gives 8 + 8 + 8 = 24.
    setU32(out, 0, section.size.value_or(static_cast<uint32_t>(out.size())));
    return out;
}

}  // namespace

// Nothing is checked against the type, and the bytes stay unpadded here: a type with one byte
// after it is 5 bytes, which sectionBytes brings to 8.
Value rawValue(uint32_t type, std::span<const uint8_t> after) {
    Value value = typed(type);
    value.bytes.insert(value.bytes.end(), after.begin(), after.end());
    return value;
}

Value rawValue(uint32_t type, std::initializer_list<uint8_t> after) {
    const std::vector<uint8_t> bytes(after);
    return rawValue(type, std::span<const uint8_t>(bytes));
}

Value u32Value(uint32_t type, uint32_t v) {
    Value value = typed(type);
    putU32(value.bytes, v);
    return value;
}

Value u64Value(uint32_t type, uint64_t v) {
    Value value = typed(type);
    putU64(value.bytes, v);
    return value;
}

// Each item is a length that counts its closing zero, then the text and the zero, with no padding
// between items. For "ab" and "c" that is 8 + 7 + 6 = 21 bytes, 24 once in a section.
Value stringVector(std::initializer_list<std::string_view> items) {
    Value value = typed(VT_VECTOR | VT_LPSTR);
    putU32(value.bytes, static_cast<uint32_t>(items.size()));
    for (std::string_view s : items) {
        putU32(value.bytes, static_cast<uint32_t>(s.size() + 1));
        value.bytes.insert(value.bytes.end(), s.begin(), s.end());
        value.bytes.push_back(0);
    }
    return value;
}

Value headingPairs(std::string_view heading, uint32_t count) {
    constexpr uint32_t kVariant = 12;
    Value value = typed(VT_VECTOR | kVariant);
    // The vector counts elements, not pairs: the heading and its count are two elements, each
    // carrying its own type.
    putU32(value.bytes, 2);
    putU32(value.bytes, VT_LPSTR);
    putU32(value.bytes, static_cast<uint32_t>(heading.size() + 1));
    value.bytes.insert(value.bytes.end(), heading.begin(), heading.end());
    value.bytes.push_back(0);
    putU32(value.bytes, VT_I4);
    putU32(value.bytes, count);
    return value;
}

Value clipboardBitmap(uint32_t bits) {
    constexpr uint32_t kClipboard = 71, kNumberedFormat = 0xFFFFFFFF, kDib = 8;
    Value value = typed(kClipboard);
    // The size covers the two format fields as well as the data, so 100 data bytes give 108.
    // Despite its name, bits is a number of bytes.
    putU32(value.bytes, 8 + bits);  // the format fields and the data
    putU32(value.bytes, kNumberedFormat);
    putU32(value.bytes, kDib);
    value.bytes.insert(value.bytes.end(), bits, 0x5A);
    return value;
}

Value i2(int16_t v) {
    Value value = typed(VT_I2);
    putU16(value.bytes, static_cast<uint16_t>(v));
    // Fills the value up to 8 bytes, since the number itself takes only two of the four.
    putU16(value.bytes, 0);
    return value;
}

Value i4(int32_t v) {
    Value value = typed(VT_I4);
    putU32(value.bytes, static_cast<uint32_t>(v));
    return value;
}

Value r8(double v) {
    Value value = typed(VT_R8);
    putU64(value.bytes, std::bit_cast<uint64_t>(v));
    return value;
}

// Both words are written as given, so a caller can try truth values other than 0 and 0xFFFF, or
// padding that is not zero.
Value boolean(uint16_t v, uint16_t padding) {
    Value value = typed(VT_BOOL);
    putU16(value.bytes, v);
    putU16(value.bytes, padding);
    return value;
}

Value filetime(uint32_t low, uint32_t high) {
    Value value = typed(VT_FILETIME);
    putU32(value.bytes, low);
    putU32(value.bytes, high);
    return value;
}

// The low half goes first, so the result has the same bytes as the 64-bit number in little-endian
// order: 0x100000002 gives low 2 and high 1.
Value filetime(uint64_t units) {
    return filetime(static_cast<uint32_t>(units), static_cast<uint32_t>(units >> 32));
}

// Takes an unsigned number although the type is a signed 16-bit one, because code pages such as
// 65001 exceed 32767; that one is stored as E9 FD.
Value codePage(uint16_t cp) {
    Value value = typed(VT_I2);
    putU16(value.bytes, cp);
    putU16(value.bytes, 0);
    return value;
}

// The count includes the closing zero: "abc" is stored with 4, and an empty text with 1.
Value lpstr(std::string_view text) {
    Value value = typed(VT_LPSTR);
    putU32(value.bytes, static_cast<uint32_t>(text.size() + 1));
    value.bytes.insert(value.bytes.end(), text.begin(), text.end());
    value.bytes.push_back(0);
    return value;
}

// Count and bytes are independent and no closing zero is added, so the text may be unterminated or
// shorter than its count.
Value lpstrCounted(uint32_t count, std::span<const uint8_t> bytes) {
    Value value = typed(VT_LPSTR);
    putU32(value.bytes, count);
    value.bytes.insert(value.bytes.end(), bytes.begin(), bytes.end());
    return value;
}

// The count is in 16-bit units, not bytes, and includes the closing zero: "Hi" is stored with 3
// and takes six bytes.
Value lpwstr(std::u16string_view text) {
    Value value = typed(VT_LPWSTR);
    putU32(value.bytes, static_cast<uint32_t>(text.size() + 1));
    for (char16_t c : text) putU16(value.bytes, static_cast<uint16_t>(c));
    putU16(value.bytes, 0);
    return value;
}

Value lpwstrCounted(uint32_t count, std::span<const uint16_t> words) {
    Value value = typed(VT_LPWSTR);
    putU32(value.bytes, count);
    for (uint16_t w : words) putU16(value.bytes, w);
    return value;
}

// Unlike the other values this one has no type in front; it starts directly with the entry count.
// Entries follow each other unpadded, so an entry named "ab" with its zero takes 4 + 4 + 3 = 11
// bytes.
Value dictionary(std::span<const DictionaryEntry> entries, std::optional<uint32_t> count) {
    Value value;
    putU32(value.bytes, count.value_or(static_cast<uint32_t>(entries.size())));
    for (const DictionaryEntry& e : entries) {
        const uint32_t written = static_cast<uint32_t>(e.name.size() + (e.terminate ? 1 : 0));
        putU32(value.bytes, e.pid);
        // A given length changes only this field; the name's bytes are written in full either way.
        putU32(value.bytes, e.length.value_or(written));
        value.bytes.insert(value.bytes.end(), e.name.begin(), e.name.end());
        if (e.terminate) value.bytes.push_back(0);
    }
    return value;
}

// Works out where build will put each section, by laying each one out and adding up the real
// sizes; size and position overrides play no part. With two sections the first is at 28 + 40 = 68,
// and if it takes 24 bytes the second is at 92.
std::vector<uint32_t> sectionPositions(const PropertySet& set) {
    std::vector<uint32_t> positions;
    uint32_t at = kHeaderSize + kSectionEntrySize * static_cast<uint32_t>(set.sections.size());
    for (const Section& section : set.sections) {
        positions.push_back(at);
        at += static_cast<uint32_t>(sectionBytes(section).size());
        // Must round the same way as the padding after each section in build, or the table would
        // point beside the sections.
        at = (at + 3) & ~3u;
    }
    return positions;
}

Bytes build(const PropertySet& set) {
    Bytes out;
    putU16(out, set.byteOrder);
    putU16(out, set.version);
    putU32(out, set.systemId);
    out.insert(out.end(), set.classId.begin(), set.classId.end());
    putU32(out, set.sectionCount.value_or(static_cast<uint32_t>(set.sections.size())));
    const std::vector<uint32_t> positions = sectionPositions(set);
    for (size_t i = 0; i < set.sections.size(); ++i) {
        out.insert(out.end(), set.sections[i].format.begin(), set.sections[i].format.end());
        putU32(out, set.sections[i].position.value_or(positions[i]));
    }
    for (const Section& section : set.sections) {
        Bytes bytes = sectionBytes(section);
        out.insert(out.end(), bytes.begin(), bytes.end());
        padTo4(out);
    }
    // Follows the last section and is counted in no section size.
    out.insert(out.end(), set.trailing.begin(), set.trailing.end());
    return out;
}

// Unset fields leave no property at all, while a field set to an empty text still gets one. The
// properties follow the order of the calls below, with the code page first.
PropertySet summaryInformation(const SummaryInfo& info) {
    Section section;
    section.format = kSummaryFormat;
    auto add = [&](uint32_t pid, const std::optional<std::string>& text) {
        if (text) section.properties.push_back({pid, lpstr(*text), {}});
    };
    if (info.codePage) section.properties.push_back({PID_CODEPAGE, codePage(*info.codePage), {}});
    add(PIDSI_TITLE, info.title);
    add(PIDSI_SUBJECT, info.subject);
    add(PIDSI_AUTHOR, info.author);
    add(PIDSI_KEYWORDS, info.keywords);
    add(PIDSI_COMMENTS, info.comments);
    add(PIDSI_TEMPLATE, info.templateName);
    add(PIDSI_LASTAUTHOR, info.lastAuthor);
    add(PIDSI_REVNUMBER, info.revision);
    if (info.created) section.properties.push_back({PIDSI_CREATE_DTM, filetime(*info.created), {}});
    if (info.lastSaved) section.properties.push_back({PIDSI_LASTSAVE_DTM, filetime(*info.lastSaved), {}});
    PropertySet set;
    set.sections.push_back(std::move(section));
    return set;
}

Bytes summaryInformationStream(const SummaryInfo& info) { return build(summaryInformation(info)); }

PropertySet documentSummaryInformation(const DocSummaryInfo& info) {
    Section first;
    first.format = kDocSummaryFormat;
    auto add = [&](uint32_t pid, const std::optional<std::string>& text) {
        if (text) first.properties.push_back({pid, lpstr(*text), {}});
    };
    if (info.codePage) first.properties.push_back({PID_CODEPAGE, codePage(*info.codePage), {}});
    add(PIDDSI_CATEGORY, info.category);
    add(PIDDSI_MANAGER, info.manager);
    add(PIDDSI_COMPANY, info.company);
    PropertySet set;
    set.sections.push_back(std::move(first));
    // Without user properties the set has one section; the second one exists only to hold them.
    if (!info.user.empty()) {
        Section user;
        user.format = kUserDefinedFormat;
        std::vector<DictionaryEntry> names;
        for (size_t i = 0; i < info.user.size(); ++i) {
            // Ids start at 2 because 0 is the dictionary and 1 the code page. The loop that adds
            // the values must number them the same way, as the id is all that ties a name to its
            // value.
            names.push_back({static_cast<uint32_t>(i + 2), info.user[i].name, {}, true});
        }
        user.properties.push_back({PID_DICTIONARY, dictionary(names), {}});
        // This section gets a code page even when none was given, 1252 by default, whereas the
        // first section then has none.
        user.properties.push_back({PID_CODEPAGE, codePage(info.codePage.value_or(1252)), {}});
        for (size_t i = 0; i < info.user.size(); ++i) {
            user.properties.push_back({static_cast<uint32_t>(i + 2), info.user[i].value, {}});
        }
        set.sections.push_back(std::move(user));
    }
    return set;
}

Bytes documentSummaryInformationStream(const DocSummaryInfo& info) { return build(documentSummaryInformation(info)); }

}  // namespace shw3builders
