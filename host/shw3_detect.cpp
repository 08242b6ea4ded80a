// shw3_detect.cpp: file-type detection and the checks that tell the
// reports a file is no presentation.
#include "shw3_detect.h"

#include <cstring>

#include "shw3_compound.h"

namespace shw3host {

namespace {

// The header fields the reader needs end at offset 150; the table of packet
// area starts lies at offset 30, one u32 start and one u32 dropped per area.
constexpr uint32_t kHeaderSize = 150;
constexpr uint32_t kPacketTable = 30;
constexpr int kPacketAreas = 12;

// Reads up to size bytes from the current position; the count read, or
// nothing when a read fails.
std::optional<uint32_t> readUpTo(FileObject& file, uint8_t* out, uint32_t size) {
    uint32_t filled = 0;
    while (filled < size) {
        uint32_t count = 0;
        if (file.read(out + filled, size - filled, &count) != 0) return std::nullopt;
        if (count == 0) break;
        filled += count;
    }
    return filled;
}

// Whether bytes read as plain text: no control characters but line ends,
// tabs and form feeds. Presentation data always has some in its header.
bool looksLikeText(const uint8_t* bytes, uint32_t size) {
    if (size == 0) return false;
    for (uint32_t i = 0; i < size; ++i) {
        const uint8_t c = bytes[i];
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') || c == 0x7f) return false;
    }
    return true;
}

}  // namespace

int32_t detectFileType(FileObject& file) {
    uint8_t head[sizeof kCompoundSignature] = {};
    bool compound = file.seek(SHW3_SEEK_SET, 0) == 0 &&
                    readUpTo(file, head, sizeof head) == std::optional<uint32_t>(sizeof head) &&
                    std::memcmp(head, kCompoundSignature, sizeof head) == 0;
    file.seek(SHW3_SEEK_SET, 0);
    return compound ? SHW3_FILETYPE_COMPOUND : SHW3_FILETYPE_SHOW;
}

std::optional<HostError> whyNotPresentationData(FileObject& data) {
    const auto notPresentation = [](std::string why) { return HostError{ErrorCode::NotAPresentation, std::move(why)}; };
    const uint64_t size = data.size();
    // Positions in the data are 32-bit: past 4 GiB the filter would read
    // other bytes than the ones it asks for.
    if (size > UINT32_MAX) {
        return HostError{ErrorCode::TooLarge,
                         "too large (" + std::to_string(size) + " bytes; presentation data ends before 4 GiB)"};
    }
    if (size == 0) return notPresentation("not a presentation (empty)");
    uint8_t header[kHeaderSize] = {};
    data.seek(SHW3_SEEK_SET, 0);
    std::optional<uint32_t> filled = readUpTo(data, header, kHeaderSize);
    data.seek(SHW3_SEEK_SET, 0);
    if (!filled) return notPresentation("not a presentation (unreadable)");
    if (looksLikeText(header, *filled)) return notPresentation("not a presentation (a plain text file)");
    if (*filled < kHeaderSize) {
        return notPresentation("not a presentation (" + std::to_string(size) + " bytes, shorter than the " +
                               std::to_string(kHeaderSize) + "-byte header)");
    }
    for (int area = 0; area < kPacketAreas; ++area) {
        const uint8_t* p = header + kPacketTable + 8 * area;
        uint32_t start = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
        if (start > size) {
            return notPresentation("not a presentation (packet area " + std::to_string(area) + " starts at " +
                                   std::to_string(start) + ", past the end at " + std::to_string(size) + ")");
        }
    }
    return std::nullopt;
}

namespace {

void refuse(Detection& d, const HostError& why, const std::string& prefix = {}) {
    d.notAPresentation = prefix + why.message;
    d.code = why.code;
}

}  // namespace

Detection detectDocument(FileObject& file, std::optional<int32_t> givenType) {
    Detection d;
    d.compound = file.isCompound();
    d.fileType = givenType.value_or(d.compound ? SHW3_FILETYPE_COMPOUND : SHW3_FILETYPE_SHOW);
    if (d.fileType == SHW3_FILETYPE_COMPOUND) {
        std::unique_ptr<FileObject> stream = file.openStream(SHW3_MAIN_STREAM_NAME);
        // A damaged directory may have lost the stream, and a damaged stream
        // its data: the file is then damaged, not something else.
        const auto* compound = dynamic_cast<const CompoundFile*>(&file);
        if (!stream) {
            if (compound != nullptr && compound->directoryDamaged()) {
                d.notAPresentation = "damaged: the presentation stream is not in what can be read of the directory";
                d.code = ErrorCode::Damaged;
                return d;
            }
            d.notAPresentation = d.compound ? "a compound file without the presentation stream"
                                            : "not a compound file, so it has no presentation stream";
            d.code = ErrorCode::NoPresentationStream;
            return d;
        }
        // A stream cut short is read as far as it goes, unless not even its
        // header is there: its packet areas may well start past the cut.
        if (compound != nullptr && compound->bytesLost(SHW3_MAIN_STREAM_NAME) > 0) {
            if (stream->size() < kHeaderSize) {
                d.notAPresentation = "damaged: the presentation stream is cut short before the end of its header";
                d.code = ErrorCode::Damaged;
            }
            return d;
        }
        if (auto why = whyNotPresentationData(*stream); why && (!givenType || stream->size() > UINT32_MAX)) {
            refuse(d, *why, "the presentation stream is ");
            if (compound != nullptr && !compound->damage().empty() && d.code == ErrorCode::NotAPresentation) {
                d.notAPresentation = "damaged: what is left of the presentation stream is no presentation";
                d.code = ErrorCode::Damaged;
            }
        }
        return d;
    }
    // With a type given, only what the filter cannot reach at all is refused.
    if (auto why = whyNotPresentationData(file); why && (!givenType || file.size() > UINT32_MAX)) refuse(d, *why);
    return d;
}

}  // namespace shw3host
