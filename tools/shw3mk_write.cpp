// shw3mk_write.cpp: writing presentation data and property sets.
//
// Presentation layout: a 160-byte header, then the twelve packet areas in
// order. Areas 1, 2, 5, 7, 8 and 11 start with a directory (u16 0, u16
// count, u16 0, then per packet a u32 offset from the area's start and a u32
// length); the other areas are empty and start where the next one does.
// Slide records lie back to back in area 1; note texts back to back in area
// 5, with area 6 right after the last one, which is how the reader measures
// the last note.
#include "shw3mk_write.h"

#include <array>
#include <cstring>
#include <map>

namespace shw3mk {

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

constexpr uint32_t kHeaderSize = 160;
constexpr uint8_t kKindGraphic = 16;
constexpr uint8_t kKindSlides = 1;

// An area with a directory over its packets.
std::vector<uint8_t> directoryArea(const std::vector<std::vector<uint8_t>>& packets) {
    Bytes area;
    area.u16(0);
    area.u16(static_cast<uint32_t>(packets.size()));
    area.u16(0);
    uint32_t offset = 6 + 8 * static_cast<uint32_t>(packets.size());
    for (const auto& p : packets) {
        area.u32(offset);
        area.u32(static_cast<uint32_t>(p.size()));
        offset += static_cast<uint32_t>(p.size());
    }
    for (const auto& p : packets) area.append(p);
    return area.data;
}

// A packet of type 2: header bytes 0 and 1 (the count the reader answers,
// not 0, so that the object is shown) and the continuation 0xFFFF, then
// the data; its length is the data's + 4.
std::vector<uint8_t> pictureObjectPacket(const std::vector<uint8_t>& data) {
    Bytes p;
    p.u8(0);
    p.u8(1);
    p.u16(0xFFFF);
    p.append(data);
    return p.data;
}

// A packet of type 7, 8 or 11: two header bytes, then the data; its length
// is the data's + 2.
std::vector<uint8_t> otherObjectPacket(const std::vector<uint8_t>& data) {
    Bytes p;
    p.u8(0);
    p.u8(0);
    p.append(data);
    return p.data;
}

bool hasPackets(uint8_t type) { return type == 2 || type == 7 || type == 8 || type == 11; }

}  // namespace

std::vector<uint8_t> presentationBytes(const DocumentSpec& doc) {
    std::array<std::vector<std::vector<uint8_t>>, 12> packets;
    // The graphic form shows packet 1 of area 2.
    if (doc.graphic) {
        packets[2].push_back(pictureObjectPacket({}));
        packets[2].push_back(pictureObjectPacket(doc.graphicData));
    }
    std::vector<std::vector<uint8_t>> slideRecords;
    for (const SlideSpec& slide : doc.slides) {
        Bytes record;
        record.u16(0);
        record.u16(static_cast<uint32_t>(17 + 4 * slide.objects.size() + 3));
        for (int i = 0; i < 13; ++i) record.u8(0);
        for (const ObjectSpec& object : slide.objects) {
            uint32_t index = 0;
            if (hasPackets(object.packet)) {
                index = static_cast<uint32_t>(packets[object.packet].size());
                packets[object.packet].push_back(object.packet == 2 ? pictureObjectPacket(object.data)
                                                                   : otherObjectPacket(object.data));
            }
            record.u8(object.packet);
            record.u8(0);  // entry form: no extension bytes
            record.u16(index);
        }
        record.u16(0);
        record.u8(0);
        slideRecords.push_back(std::move(record.data));
    }
    std::vector<std::vector<uint8_t>> notePackets;
    for (const auto& words : doc.notes) {
        Bytes note;
        note.u16(0);
        for (uint16_t w : words) note.u16(w);
        notePackets.push_back(std::move(note.data));
    }

    Bytes out;
    out.data.resize(kHeaderSize);
    out.data[9] = doc.graphic ? kKindGraphic : kKindSlides;
    std::array<uint32_t, 12> base{};
    for (int type = 0; type < 12; ++type) {
        base[static_cast<size_t>(type)] = out.size();
        if (type == 1) {
            out.append(directoryArea(slideRecords));
        } else if (type == 5) {
            out.append(directoryArea(notePackets));
        } else if (hasPackets(static_cast<uint8_t>(type))) {
            out.append(directoryArea(packets[static_cast<size_t>(type)]));
        }
    }
    for (size_t type = 0; type < 12; ++type) {
        out.put32(30 + 8 * type, base[type]);
        out.put32(34 + 8 * type, 0);
    }
    out.data[146] = static_cast<uint8_t>(doc.extent1);
    out.data[147] = static_cast<uint8_t>(doc.extent1 >> 8);
    out.data[148] = static_cast<uint8_t>(doc.extent2);
    out.data[149] = static_cast<uint8_t>(doc.extent2 >> 8);
    return out.data;
}

// ---- property sets

namespace {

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
