// shw3_data_format.cpp: the signatures of the formats objects' data comes
// in, checked in a fixed order.
#include "shw3_data_format.h"

#include <cctype>
#include <cstring>
#include <utility>

namespace shw3host {

namespace {

bool startsWith(std::span<const uint8_t> head, size_t at, std::string_view signature) {
    return head.size() >= at + signature.size() && std::memcmp(head.data() + at, signature.data(), signature.size()) == 0;
}

}  // namespace

std::string_view dataFormatExtension(std::span<const uint8_t> head) {
    using namespace std::string_view_literals;
    if (startsWith(head, 0, "\x89PNG\r\n\x1a\n"sv)) return "png";
    if (startsWith(head, 0, "\xff\xd8\xff"sv)) return "jpg";
    if (startsWith(head, 0, "GIF87a"sv) || startsWith(head, 0, "GIF89a"sv)) return "gif";
    // "BM" alone is too common a start: the file header's reserved u32 at
    // byte 6 is 0 as well.
    if (startsWith(head, 0, "BM"sv) && startsWith(head, 6, "\0\0\0\0"sv)) return "bmp";
    if (startsWith(head, 0, "II*\0"sv) || startsWith(head, 0, "MM\0*"sv)) return "tif";
    // A placeable metafile's key, or a plain metafile's header: type 1
    // (memory) or 2 (disk), a header of 9 words, version 0x100 or 0x300.
    if (startsWith(head, 0, "\xd7\xcd\xc6\x9a"sv)) return "wmf";
    if ((startsWith(head, 0, "\x01\0\x09\0"sv) || startsWith(head, 0, "\x02\0\x09\0"sv)) &&
        (startsWith(head, 4, "\0\x01"sv) || startsWith(head, 4, "\0\x03"sv))) {
        return "wmf";
    }
    // An enhanced metafile: record type 1 (its header), " EMF" at byte 40.
    if (startsWith(head, 0, "\x01\0\0\0"sv) && startsWith(head, 40, " EMF"sv)) return "emf";
    if (startsWith(head, 0, "%PDF-"sv)) return "pdf";
    return "bin";
}

std::string_view dataFormatMediaType(std::string_view extension) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"png", "image/png"}, {"jpg", "image/jpeg"}, {"gif", "image/gif"}, {"bmp", "image/bmp"},
        {"tif", "image/tiff"}, {"wmf", "image/wmf"}, {"emf", "image/emf"}, {"pdf", "application/pdf"},
    };
    for (const auto& [ext, type] : kTypes) {
        if (ext == extension) return type;
    }
    return "application/octet-stream";
}

std::string sectionLabel(bool note, std::string_view name, size_t index, int noteNumber) {
    if (note) return "note" + std::to_string(noteNumber);
    std::string label;
    for (char c : name) {
        if (std::isalnum(static_cast<unsigned char>(c))) label += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return label.empty() ? "section" + std::to_string(index + 1) : label;
}

}  // namespace shw3host
