// shw3_docbuilder.cpp: the presentation data builder: header, areas with
// their directories, slide records, object packets and note texts, and the
// files that hold them.
#include "shw3_docbuilder.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace shw3builders {

namespace {

// Turns the description gathered by PresentationBuilder's chained calls into the bytes of a
// presentation document. The adding calls append finished packets to per-area lists, and the
// override calls only record values to substitute later. Nothing is laid out until
// buildWithLayout, which writes the header, then areas 0 to 11, then the patches, and cuts last.
// The build, layout, file and storage calls all run that one pass without changing the builder, so
// they agree with one another and can be repeated.
constexpr uint32_t kKindOffset = 9;
// Twelve entries of eight bytes, base then length, so the table ends at 30 + 96 = 126, exactly
// where the skipped bytes start.
constexpr uint32_t kAreaTable = 30;
constexpr uint32_t kSkippedStart = 126;
constexpr uint32_t kSkippedEnd = 146;
constexpr uint32_t kExtent1 = 146;
constexpr uint32_t kExtent2 = 148;
constexpr uint32_t kDirectoryHeader = 6;
constexpr uint32_t kDirectoryEntry = 8;
constexpr uint16_t kSlideHeader = 17;
constexpr uint16_t kSlideTrailer = 3;

void putU16(Bytes& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}
void putU32(Bytes& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}
void setU16(Bytes& out, size_t at, uint16_t value) {
    out[at] = static_cast<uint8_t>(value);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
}
void setU32(Bytes& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

size_t extensionBytes(uint8_t form) { return form == 3 ? 1 : form == 4 ? 2 : 0; }

// Builds header, entries and trailer with zeros in the bytes it has no value for. One entry of
// form 4 takes 4 + 2 bytes, so the record is 17 + 6 + 3 = 26 bytes long. A given length changes
// only the length word, never the number of bytes written.
Bytes slideRecord(const Slide& record) {
    size_t entryBytes = 0;
    for (const SlideEntry& e : record.entries) entryBytes += 4 + extensionBytes(e.form);
    const size_t trueLength = kSlideHeader + entryBytes + kSlideTrailer;
    Bytes out;
    out.reserve(trueLength);
    putU16(out, 0);
    putU16(out, record.length.value_or(static_cast<uint16_t>(trueLength)));
    out.resize(kSlideHeader, 0);
    for (const SlideEntry& e : record.entries) {
        out.push_back(e.type);
        out.push_back(e.form);
        putU16(out, e.index);
        out.resize(out.size() + extensionBytes(e.form), 0);
    }
    out.resize(out.size() + kSlideTrailer, 0);
    return out;
}

Bytes noteFromWords(const std::vector<uint16_t>& text) {
    Bytes out(2, 0);  // two bytes before the text that readers pass over
    out.reserve(2 + 2 * text.size());
    for (uint16_t w : text) putU16(out, w);
    return out;
}

// Must run before areas_ is indexed with a caller's type, since the array does no checking of its
// own.
void checkType(int type) {
    if (type < 0 || type >= kAreaCount) throw std::out_of_range("packet type " + std::to_string(type));
}

}  // namespace

// The continuation word reaches the output only for area 2 and only when the first byte is not 1;
// PresentationBuilder::packet drops it otherwise.
Packet picture(Bytes data, uint8_t result) { return Packet{0, result, 0xFFFF, std::move(data), {}}; }
Packet continuedAt(uint16_t to, Bytes data) { return Packet{0, 0, to, std::move(data), {}}; }
Packet oneByteHeader(Bytes data) { return Packet{1, 0, 0xFFFF, std::move(data), {}}; }
Packet object(Bytes data, uint8_t second) { return Packet{0, second, 0xFFFF, std::move(data), {}}; }

std::vector<uint16_t> words(std::string_view text) {
    std::vector<uint16_t> out;
    out.reserve(text.size());
    // The cast to uint8_t keeps characters above 127 from being sign-extended where char is
    // signed: 0xE9 becomes 0x00E9, not 0xFFE9.
    for (char ch : text) out.push_back(static_cast<uint8_t>(ch));
    return out;
}

bool PresentationBuilder::hasDirectory(int type) {
    return type == 1 || type == 2 || type == 5 || type == 7 || type == 8 || type == 11;
}

PresentationBuilder& PresentationBuilder::kind(uint8_t value) {
    kind_ = value;
    return *this;
}

PresentationBuilder& PresentationBuilder::pageExtents(uint16_t extent1, uint16_t extent2) {
    extent1_ = extent1;
    extent2_ = extent2;
    return *this;
}

PresentationBuilder& PresentationBuilder::skippedHeaderBytes(uint8_t fill) {
    skippedFill_ = fill;
    return *this;
}

PresentationBuilder& PresentationBuilder::note(std::vector<uint16_t> text) {
    areas_[5].packets.push_back(noteFromWords(text));
    // The lengths list runs parallel to packets, and buildWithLayout reads both at the same index,
    // so whatever adds a packet must add a length as well; an empty one means the packet's real
    // size.
    areas_[5].lengths.emplace_back();
    return *this;
}

PresentationBuilder& PresentationBuilder::noteBytes(Bytes text) {
    Bytes packet(2, 0);
    packet.insert(packet.end(), text.begin(), text.end());
    areas_[5].packets.push_back(std::move(packet));
    areas_[5].lengths.emplace_back();
    return *this;
}

PresentationBuilder& PresentationBuilder::notes(size_t count, const std::vector<uint16_t>& text) {
    const Bytes packet = noteFromWords(text);
    areas_[5].packets.insert(areas_[5].packets.end(), count, packet);
    // Growing to the packet count adds empty lengths for the new notes and leaves the earlier ones
    // as they were.
    areas_[5].lengths.resize(areas_[5].packets.size());
    return *this;
}

PresentationBuilder& PresentationBuilder::slide(Slide record) { return slideBytes(slideRecord(record)); }

// The record is stored untouched, so its own length word may disagree with its size; the directory
// still gets the real size.
PresentationBuilder& PresentationBuilder::slideBytes(Bytes record) {
    areas_[1].packets.push_back(std::move(record));
    areas_[1].lengths.emplace_back();
    return *this;
}

PresentationBuilder& PresentationBuilder::slides(size_t count, const std::vector<SlideEntry>& entries) {
    const Bytes record = slideRecord(Slide{entries, {}});
    areas_[1].packets.insert(areas_[1].packets.end(), count, record);
    areas_[1].lengths.resize(areas_[1].packets.size());
    return *this;
}

// Flattens the header and data into one byte string. For area 2, picture({1, 2, 3}) becomes 00 01
// FF FF 01 02 03, seven bytes; in area 7 the same packet would lose the FF FF.
PresentationBuilder& PresentationBuilder::packet(int type, Packet value) {
    if (type != 2 && type != 7 && type != 8 && type != 11) {
        throw std::invalid_argument("object packets belong to areas 2, 7, 8 and 11");
    }
    Bytes out;
    out.push_back(value.first);
    if (value.first != 1) {
        out.push_back(value.second);
        if (type == 2) putU16(out, value.continuation);
    }
    out.insert(out.end(), value.data.begin(), value.data.end());
    areas_[type].packets.push_back(std::move(out));
    areas_[type].lengths.push_back(value.length);
    return *this;
}

// Raw content wins over the area's packets and its count, offset and length overrides, but a base
// override still applies. The layout then lists no packets for the area.
PresentationBuilder& PresentationBuilder::rawArea(int type, Bytes content) {
    checkType(type);
    areas_[type].raw = std::move(content);
    return *this;
}

PresentationBuilder& PresentationBuilder::baseOverride(int type, uint32_t value) {
    checkType(type);
    areas_[type].base = value;
    return *this;
}

PresentationBuilder& PresentationBuilder::countOverride(int type, uint16_t count) {
    checkType(type);
    areas_[type].count = count;
    return *this;
}

// The index is not compared with the packets present; an entry that matches none at build time has
// no effect, and a later call for the same index replaces the earlier one.
PresentationBuilder& PresentationBuilder::offsetOverride(int type, size_t index, uint32_t offset) {
    checkType(type);
    areas_[type].offsets[index] = offset;
    return *this;
}

PresentationBuilder& PresentationBuilder::patch(uint32_t offset, Bytes bytes) {
    patches_.emplace_back(offset, std::move(bytes));
    return *this;
}

PresentationBuilder& PresentationBuilder::truncate(uint32_t size) {
    truncate_ = size;
    return *this;
}

// The one pass behind every output. The layout pointer may be null, in which case only the bytes
// are produced.
Bytes PresentationBuilder::buildWithLayout(Layout* layout) const {
    Bytes out(kHeaderSize, 0);
    out[kKindOffset] = kind_;
    std::fill(out.begin() + kSkippedStart, out.begin() + kSkippedEnd, skippedFill_);
    setU16(out, kExtent1, extent1_);
    setU16(out, kExtent2, extent2_);

    for (int type = 0; type < kAreaCount; ++type) {
        const Area& area = areas_[type];
        // Where the area really starts; directory offsets count from here, even when a base
        // override puts another value in the header.
        const auto start = static_cast<uint32_t>(out.size());
        std::vector<uint32_t> positions;
        std::vector<uint32_t> lengths;
        if (area.raw) {
            out.insert(out.end(), area.raw->begin(), area.raw->end());
        } else if (hasDirectory(type)) {
            const size_t n = area.packets.size();
            putU16(out, 0);
            // An override changes only this word. The entries below still number n, so the first
            // packet stays where it would be without it.
            putU16(out, area.count.value_or(static_cast<uint16_t>(n)));
            putU16(out, 0);
            // The first packet follows the whole directory: with two packets it lies at 6 + 16 =
            // 22, and if it is 5 bytes long the second lies at 27.
            uint32_t offset = kDirectoryHeader + kDirectoryEntry * static_cast<uint32_t>(n);
            positions.reserve(n);
            lengths.reserve(n);
            for (size_t i = 0; i < n; ++i) {
                const auto size = static_cast<uint32_t>(area.packets[i].size());
                auto given = area.offsets.find(i);
                putU32(out, given != area.offsets.end() ? given->second : offset);
                const uint32_t length = area.lengths[i].value_or(size);
                putU32(out, length);
                // Positions use the real offset even where the entry was overridden, so tests can
                // still find the packet, while the recorded length is the one written in the
                // directory.
                positions.push_back(start + offset);
                lengths.push_back(length);
                offset += size;
            }
            for (const Bytes& p : area.packets) out.insert(out.end(), p.begin(), p.end());
        }
        const uint32_t base = area.base.value_or(start);
        setU32(out, kAreaTable + 8 * type, base);
        // Measured from the real start, so a base override does not alter the length. An area with
        // neither directory nor raw content gets length 0.
        setU32(out, kAreaTable + 8 * type + 4, static_cast<uint32_t>(out.size()) - start);
        if (layout != nullptr) {
            layout->base[type] = base;
            layout->packetPos[type] = std::move(positions);
            layout->packetLen[type] = std::move(lengths);
        }
    }

    // Patches come after all areas and in the order of the calls, so a later one overwrites an
    // earlier one where they overlap. A patch past the end fills the gap with zeros: two bytes at
    // 210 in 200 bytes of data give 212.
    for (const auto& [offset, bytes] : patches_) {
        if (out.size() < offset + bytes.size()) out.resize(offset + bytes.size(), 0);
        std::copy(bytes.begin(), bytes.end(), out.begin() + offset);
    }
    // Cutting comes last, so it also removes patched bytes; a size beyond the data changes
    // nothing.
    if (truncate_ && *truncate_ < out.size()) out.resize(*truncate_);
    if (layout != nullptr) layout->size = static_cast<uint32_t>(out.size());
    return out;
}

Bytes PresentationBuilder::build() const { return buildWithLayout(nullptr); }

Layout PresentationBuilder::layout() const {
    Layout layout;
    // Runs a complete build and drops the bytes, so the positions come from the same arithmetic as
    // the output.
    buildWithLayout(&layout);
    return layout;
}

std::unique_ptr<shw3host::MemoryFile> PresentationBuilder::file() const {
    return std::make_unique<shw3host::MemoryFile>(build());
}

std::unique_ptr<shw3host::MemoryStorage> PresentationBuilder::storage(std::optional<Bytes> summaryInformation) const {
    shw3host::MemoryStorage::Streams streams;
    streams[SHW3_MAIN_STREAM_NAME] = build();
    // An optional that holds an empty vector still creates the stream; only an unset one leaves it
    // out.
    if (summaryInformation) streams[SHW3_SUMMARY_STREAM_NAME] = std::move(*summaryInformation);
    return std::make_unique<shw3host::MemoryStorage>(std::move(streams));
}

}  // namespace shw3builders
