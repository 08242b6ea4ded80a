// shw3_container.cpp: the compound-file header (sector size, first
// directory sector) and the root entry, the directory's first, read
// through the file object.
#include "shw3_container.h"

#include <ctime>

namespace shw3host {

namespace {

uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint64_t le64(const uint8_t* p) { return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32); }

bool readAt(FileObject& file, uint64_t at, uint8_t* out, uint32_t size) {
    if (at > UINT32_MAX || file.seek(SHW3_SEEK_SET, static_cast<uint32_t>(at)) != 0) return false;
    uint32_t filled = 0;
    while (filled < size) {
        uint32_t count = 0;
        if (file.read(out + filled, size - filled, &count) != 0 || count == 0) return false;
        filled += count;
    }
    return true;
}

// A FILETIME (100 ns since 1601) as ISO 8601 to the second; none for 0 or
// a time past what the calendar shows.
std::optional<std::string> isoFromFiletime(uint64_t ticks) {
    if (ticks == 0) return std::nullopt;
    constexpr int64_t kUnixEpoch = 11644473600;  // seconds from 1601 to 1970
    const auto seconds = static_cast<int64_t>(ticks / 10000000) - kUnixEpoch;
    const auto t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    if (gmtime_r(&t, &utc) == nullptr || utc.tm_year + 1900 > 9999) return std::nullopt;
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text);
}

std::string guidText(const uint8_t* g) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    auto put = [&](uint8_t b) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    };
    // Three little-endian fields, then eight bytes as they stand.
    for (int i : {3, 2, 1, 0}) put(g[i]);
    out += '-';
    for (int i : {5, 4}) put(g[i]);
    out += '-';
    for (int i : {7, 6}) put(g[i]);
    out += '-';
    for (int i = 8; i < 10; ++i) put(g[i]);
    out += '-';
    for (int i = 10; i < 16; ++i) put(g[i]);
    return out;
}

}  // namespace

std::optional<ContainerInfo> readContainerInfo(FileObject& file) {
    if (!file.isCompound()) return std::nullopt;
    uint32_t position = 0;
    if (file.tell(&position) != 0) return std::nullopt;
    std::optional<ContainerInfo> info;
    uint8_t header[0x34];
    if (readAt(file, 0, header, sizeof header)) {
        const uint16_t shift = static_cast<uint16_t>(header[0x1E] | (header[0x1F] << 8));
        const uint32_t directory = le32(header + 0x30);
        uint8_t root[128];
        // Sectors of 512 or 4096 bytes; sector N starts after the header's.
        if ((shift == 9 || shift == 12) && directory < 0xFFFFFFFAu &&
            readAt(file, (static_cast<uint64_t>(directory) + 1) << shift, root, sizeof root) && root[0x42] == 5) {
            info = ContainerInfo{guidText(root + 0x50), isoFromFiletime(le64(root + 0x64)),
                                 isoFromFiletime(le64(root + 0x6C))};
        }
    }
    file.seek(SHW3_SEEK_SET, position);
    return info;
}

}  // namespace shw3host
