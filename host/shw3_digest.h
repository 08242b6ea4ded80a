// shw3_digest.h: what identifies a document's file to the pipelines that
// index it: its size in bytes and the SHA-256 of its bytes, by which review
// platforms tell copies of one file apart from different files.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "shw3_container.h"
#include "shw3_files.h"

namespace shw3host {

// The media type of a document of either file type, the same in every
// output (JSON lines, the server's answers).
inline constexpr const char* kContentType = "application/x-shw3";

struct FileIdentity {
    uint64_t size = 0;
    std::optional<std::string> sha256;  // 64 lower-case hex digits; none when not asked for or unreadable
    std::optional<ContainerInfo> container;  // for a compound file
};

// The size of file, its container's root entry when it is a compound file
// and, with hash, the SHA-256 of all its bytes, read from the start; the
// file's position is put back where it was.
FileIdentity identifyFile(FileObject& file, bool hash);

// The SHA-256 of bytes as 64 lower-case hex digits.
std::string sha256Hex(std::span<const uint8_t> bytes);

}  // namespace shw3host
