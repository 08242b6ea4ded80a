// shw3_container.cpp: the root entry of a compound file, as the host's
// compound-file reader found it when the file was opened.
#include "shw3_container.h"

#include "shw3_compound.h"
#include "shw3_dates.h"

namespace shw3host {

namespace {

std::string guidText(const std::array<uint8_t, 16>& g) {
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

std::optional<ContainerInfo> readContainerInfo(const FileObject& file) {
    const auto* compound = dynamic_cast<const CompoundFile*>(&file);
    if (compound == nullptr) return std::nullopt;
    return ContainerInfo{guidText(compound->rootClassId()), isoFromFiletime(compound->rootCreated()),
                         isoFromFiletime(compound->rootModified())};
}

}  // namespace shw3host
