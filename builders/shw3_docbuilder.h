// shw3_docbuilder.h: writes presentation data from a description in code:
// the header (kind byte, twelve packet areas, page extents), packet
// directories, slide records with their object entries, object packets with
// their headers and continuations, and note texts as 16-bit words; and wraps
// it as a type-1550 file or as the in-memory storage of a type-1555 document.
//
// Layout: a 150-byte header, then the areas 0 to 11 back to back in that
// order. Areas 1, 2, 5, 7, 8 and 11 start with a directory (three words:
// 0, count, 0; then offset and length of every packet, relative to the area),
// followed by their packets in order. The other areas hold only the bytes
// given for them. Since area 6 follows area 5, the last note runs up to area
// 6 as readers expect. layout() tells where everything went, so that tests
// can state positions; the raw escapes (rawArea, patch, truncate, base and
// count overrides) make damaged documents.
//
//     auto doc = shw3builders::PresentationBuilder()
//                    .pageExtents(0x27d8, 0x3390)
//                    .noteText("Hi")
//                    .slide({{2, 0}})
//                    .packet(2, shw3builders::picture({1, 2, 3}));
//     auto file = doc.file();  // or doc.storage()
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "shw3_files.h"

namespace shw3builders {

using Bytes = std::vector<uint8_t>;

inline constexpr uint32_t kHeaderSize = 150;
inline constexpr int kAreaCount = 12;

// One object entry of a slide record: packet type, packet index, and the
// entry form (3: one extension byte follows, 4: two, any other: none).
struct SlideEntry {
    uint8_t type = 0;
    uint16_t index = 0;
    uint8_t form = 0;
};

// A slide record. length replaces the record length field (default: the
// true length, 17 + entries + 3).
struct Slide {
    std::vector<SlideEntry> entries;
    std::optional<uint16_t> length;
};

// An object packet of area 2, 7, 8 or 11. The header is the first byte; when
// that is not 1, the second byte, and in area 2 the continuation word. length
// replaces the directory's packet length (default: header + data).
struct Packet {
    uint8_t first = 0;
    uint8_t second = 1;
    uint16_t continuation = 0xFFFF;
    Bytes data;
    std::optional<uint32_t> length;
};

// A picture packet of area 2 whose header answers `result` and ends the chain.
Packet picture(Bytes data, uint8_t result = 1);
// A packet of area 2 that hands over to packet `to` of area 2.
Packet continuedAt(uint16_t to, Bytes data = {});
// A packet whose header is the single byte 1.
Packet oneByteHeader(Bytes data);
// A packet of area 7, 8 or 11 with a two-byte header.
Packet object(Bytes data, uint8_t second = 0);

// A note text as 16-bit words, one per character (plain characters of 0 to
// 255 become words 0x0000 to 0x00FF).
std::vector<uint16_t> words(std::string_view text);

// Where build() put things; positions are absolute in the presentation data.
struct Layout {
    std::array<uint32_t, kAreaCount> base{};  // the values written in the header
    std::array<std::vector<uint32_t>, kAreaCount> packetPos;  // start of every packet
    std::array<std::vector<uint32_t>, kAreaCount> packetLen;  // directory length of every packet
    uint32_t size = 0;
    // Start of the text of note i (2 bytes into its packet).
    uint32_t noteText(size_t i) const { return packetPos[5].at(i) + 2; }
    uint32_t slide(size_t i) const { return packetPos[1].at(i); }
    uint32_t packet(int type, size_t i) const { return packetPos[type].at(i); }
};

class PresentationBuilder {
public:
    PresentationBuilder() = default;

    // Byte 9 of the header; 16 makes the document one graphic.
    PresentationBuilder& kind(uint8_t value);
    // Header words at offsets 146 and 148.
    PresentationBuilder& pageExtents(uint16_t extent1, uint16_t extent2);
    // Bytes 126 to 145, which readers skip.
    PresentationBuilder& skippedHeaderBytes(uint8_t fill);

    PresentationBuilder& note(std::vector<uint16_t> text);
    PresentationBuilder& noteText(std::string_view text) { return note(words(text)); }
    // A note text given as bytes (for odd lengths).
    PresentationBuilder& noteBytes(Bytes text);

    PresentationBuilder& slide(std::initializer_list<SlideEntry> entries) { return slide(Slide{entries, {}}); }
    PresentationBuilder& slide(const std::vector<SlideEntry>& entries) { return slide(Slide{entries, {}}); }
    PresentationBuilder& slide(Slide record);
    // A slide record given whole, as bytes.
    PresentationBuilder& slideBytes(Bytes record);
    // count slides of the same entries (for big documents).
    PresentationBuilder& slides(size_t count, const std::vector<SlideEntry>& entries);
    // count notes of the same text.
    PresentationBuilder& notes(size_t count, const std::vector<uint16_t>& text);

    // An object packet of area type (2, 7, 8 or 11).
    PresentationBuilder& packet(int type, Packet value);

    // Raw escapes for damaged documents.
    // The whole content of an area, replacing its directory and packets.
    PresentationBuilder& rawArea(int type, Bytes content);
    // The header's packetBase value of an area, whatever its real position.
    PresentationBuilder& baseOverride(int type, uint32_t value);
    // The packet count written in an area's directory.
    PresentationBuilder& countOverride(int type, uint16_t count);
    // An entry's packet offset, relative to the area.
    PresentationBuilder& offsetOverride(int type, size_t index, uint32_t offset);
    // Bytes written over the built data at offset (extending it if needed).
    PresentationBuilder& patch(uint32_t offset, Bytes bytes);
    // The built data cut to size bytes.
    PresentationBuilder& truncate(uint32_t size);

    // The presentation data.
    Bytes build() const;
    Layout layout() const;

    // A type-1550 file holding the presentation data.
    std::unique_ptr<shw3host::MemoryFile> file() const;
    // A type-1555 storage with the presentation stream and, when given, the
    // SummaryInformation stream.
    std::unique_ptr<shw3host::MemoryStorage> storage(std::optional<Bytes> summaryInformation = {}) const;

private:
    struct Area {
        std::vector<Bytes> packets;
        std::vector<std::optional<uint32_t>> lengths;
        std::map<size_t, uint32_t> offsets;
        std::optional<Bytes> raw;
        std::optional<uint16_t> count;
        std::optional<uint32_t> base;
    };
    Bytes buildWithLayout(Layout* layout) const;
    static bool hasDirectory(int type);

    uint8_t kind_ = 0;
    uint16_t extent1_ = 0;
    uint16_t extent2_ = 0;
    uint8_t skippedFill_ = 0;
    std::array<Area, kAreaCount> areas_;
    std::vector<std::pair<uint32_t, Bytes>> patches_;
    std::optional<uint32_t> truncate_;
};

}  // namespace shw3builders
