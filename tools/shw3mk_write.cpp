// shw3mk_write.cpp: writing presentation data and property sets.
//
// The presentation data comes from the document builder of testing/: one
// packet of its own per object of types 2, 7, 8 and 11, numbered in the
// order the slides name them. The property sets are written here: a header,
// the section list, and per section the property list and the values, each
// padded to four bytes.
#include "shw3mk_write.h"

#include <array>
#include <cstring>
#include <map>

#include "shw3_docbuilder.h"

namespace shw3mk {

namespace {

bool hasPackets(uint8_t type) { return type == 2 || type == 7 || type == 8 || type == 11; }

constexpr uint8_t kKindGraphic = 16;

}  // namespace

std::vector<uint8_t> presentationBytes(const DocumentSpec& doc) {
    shw3testing::PresentationBuilder builder;
    builder.pageExtents(doc.extent1, doc.extent2);
    // The graphic form shows packet 1 of area 2.
    if (doc.graphic) {
        builder.kind(kKindGraphic);
        builder.packet(2, shw3testing::picture({}));
        builder.packet(2, shw3testing::picture(doc.graphicData));
    }
    std::array<uint16_t, 12> packets{};
    if (doc.graphic) packets[2] = 2;
    for (const SlideSpec& slide : doc.slides) {
        std::vector<shw3testing::SlideEntry> entries;
        for (const ObjectSpec& object : slide.objects) {
            uint16_t index = 0;
            if (hasPackets(object.packet)) {
                index = packets[object.packet]++;
                builder.packet(object.packet, object.packet == 2 ? shw3testing::picture(object.data)
                                                                 : shw3testing::object(object.data));
            }
            entries.push_back({object.packet, index, 0});
        }
        builder.slide(entries);
    }
    for (const auto& words : doc.notes) builder.note(words);
    return builder.build();
}

// ---- property sets

namespace {

class Bytes {
public:
    void u8(uint32_t v) { data.push_back(static_cast<uint8_t>(v)); }
    void u16(uint32_t v) {
        u8(v & 0xFF);
        u8(v >> 8 & 0xFF);
    }
    void u32(uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void append(const std::vector<uint8_t>& more) { data.insert(data.end(), more.begin(), more.end()); }
    void pad4() {
        while (data.size() % 4 != 0) u8(0);
    }
    void put32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) data[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    }
    uint32_t size() const { return static_cast<uint32_t>(data.size()); }
    std::vector<uint8_t> data;
};

using Fmtid = std::array<uint8_t, 16>;
constexpr Fmtid kSummaryFmtid = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                                 0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
constexpr Fmtid kDocumentSummaryFmtid = {0x02, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                         0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};
constexpr Fmtid kUserDefinedFmtid = {0x05, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                     0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};

constexpr uint32_t kVtI2 = 2, kVtI4 = 3, kVtR8 = 5, kVtBool = 11, kVtLpstr = 30, kVtLpwstr = 31, kVtFiletime = 64;
constexpr uint32_t kPidDictionary = 0, kPidCodePage = 1;

// The type and value of a property, padded to 4 bytes.
std::vector<uint8_t> valueBytes(const Value& value) {
    Bytes b;
    if (const auto* s = std::get_if<std::string>(&value)) {
        b.u32(kVtLpstr);
        b.u32(static_cast<uint32_t>(s->size() + 1));
        for (char c : *s) b.u8(static_cast<uint8_t>(c));
        b.u8(0);
    } else if (const auto* w = std::get_if<WideString>(&value)) {
        b.u32(kVtLpwstr);
        b.u32(static_cast<uint32_t>(w->text.size() + 1));
        for (char16_t c : w->text) b.u16(c);
        b.u16(0);
    } else if (const auto* i = std::get_if<int32_t>(&value)) {
        b.u32(kVtI4);
        b.u32(static_cast<uint32_t>(*i));
    } else if (const auto* d = std::get_if<double>(&value)) {
        b.u32(kVtR8);
        uint64_t bits;
        std::memcpy(&bits, d, sizeof bits);
        b.u32(static_cast<uint32_t>(bits));
        b.u32(static_cast<uint32_t>(bits >> 32));
    } else if (const auto* flag = std::get_if<bool>(&value)) {
        b.u32(kVtBool);
        b.u16(*flag ? 0xFFFF : 0);
        b.u16(0);
    } else if (const auto* date = std::get_if<DateValue>(&value)) {
        b.u32(kVtFiletime);
        b.u32(static_cast<uint32_t>(date->filetime));
        b.u32(static_cast<uint32_t>(date->filetime >> 32));
    }
    b.pad4();
    return b.data;
}

std::vector<uint8_t> codePageValue(uint16_t codePage) {
    Bytes b;
    b.u32(kVtI2);
    b.u16(codePage);
    b.u16(0);
    return b.data;
}

// A section: size, count, the (PID, offset) list, then the values.
std::vector<uint8_t> section(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& entries) {
    Bytes s;
    s.u32(0);
    s.u32(static_cast<uint32_t>(entries.size()));
    uint32_t offset = 8 + 8 * static_cast<uint32_t>(entries.size());
    for (const auto& [pid, bytes] : entries) {
        s.u32(pid);
        s.u32(offset);
        offset += static_cast<uint32_t>(bytes.size());
    }
    for (const auto& entry : entries) s.append(entry.second);
    s.put32(0, s.size());
    return s.data;
}

std::vector<uint8_t> stream(const std::vector<std::pair<Fmtid, std::vector<uint8_t>>>& sections) {
    Bytes b;
    b.u16(0xFFFE);
    b.u16(0);
    b.u32(0x00020006);  // system identifier: not read
    for (int i = 0; i < 16; ++i) b.u8(0);
    b.u32(static_cast<uint32_t>(sections.size()));
    uint32_t offset = 28 + 20 * static_cast<uint32_t>(sections.size());
    for (const auto& [fmtid, bytes] : sections) {
        for (uint8_t x : fmtid) b.u8(x);
        b.u32(offset);
        offset += static_cast<uint32_t>(bytes.size());
    }
    for (const auto& s : sections) b.append(s.second);
    return b.data;
}

std::vector<std::pair<uint32_t, std::vector<uint8_t>>> namedEntries(const PropertySetSpec& set) {
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> entries;
    entries.emplace_back(kPidCodePage, codePageValue(set.codePage));
    for (const NamedValue& p : set.properties) entries.emplace_back(p.pid, valueBytes(p.value));
    return entries;
}

}  // namespace

std::vector<uint8_t> summaryInformationBytes(const PropertySetSpec& set) {
    return stream({{kSummaryFmtid, section(namedEntries(set))}});
}

std::vector<uint8_t> documentSummaryInformationBytes(const PropertySetSpec& set) {
    std::vector<std::pair<Fmtid, std::vector<uint8_t>>> sections;
    sections.emplace_back(kDocumentSummaryFmtid, section(namedEntries(set)));
    if (!set.userDefined.empty()) {
        // The dictionary names PIDs 2, 3, ...: u32 count, then per entry
        // u32 PID, u32 length with the 0 byte, the name and its 0 byte.
        Bytes dictionary;
        // A dictionary has no type field: its count stands there.
        dictionary.u32(static_cast<uint32_t>(set.userDefined.size()));
        uint32_t pid = 2;
        for (const NamedValue& p : set.userDefined) {
            dictionary.u32(pid++);
            dictionary.u32(static_cast<uint32_t>(p.name.size() + 1));
            for (char c : p.name) dictionary.u8(static_cast<uint8_t>(c));
            dictionary.u8(0);
        }
        dictionary.pad4();
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> entries;
        entries.emplace_back(kPidDictionary, dictionary.data);
        entries.emplace_back(kPidCodePage, codePageValue(set.codePage));
        pid = 2;
        for (const NamedValue& p : set.userDefined) entries.emplace_back(pid++, valueBytes(p.value));
        sections.emplace_back(kUserDefinedFmtid, section(entries));
    }
    return stream(sections);
}

}  // namespace shw3mk
