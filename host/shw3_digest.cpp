// shw3_digest.cpp: file size and SHA-256 through nettle, whose small
// library keeps the start of a run over one plain file cheap.
#include "shw3_digest.h"

#include <nettle/sha2.h>

namespace shw3host {

namespace {

std::string hex(const uint8_t (&digest)[SHA256_DIGEST_SIZE]) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * SHA256_DIGEST_SIZE);
    for (uint8_t b : digest) {
        // The high half goes first, so a byte 0x0a becomes "0a" and the 32 bytes of a digest give
        // 64 digits.
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

}  // namespace

std::string sha256Hex(std::span<const uint8_t> bytes) {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, bytes.size(), bytes.data());
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    return hex(digest);
}

// Size and container are filled before any hashing, so each early return below still hands them
// back, with sha256 left unset.
FileIdentity identifyFile(FileObject& file, bool hash) {
    FileIdentity identity;
    identity.size = file.size();
    identity.container = readContainerInfo(file);
    if (!hash) return identity;
    uint32_t position = 0;
    if (file.tell(&position) != 0 || file.seek(SHW3_SEEK_SET, 0) != 0) return identity;
    sha256_ctx context;
    sha256_init(&context);
    uint8_t buffer[64 * 1024];
    uint64_t total = 0;
    bool whole = true;
    for (;;) {
        uint32_t count = 0;
        if (file.read(buffer, sizeof buffer, &count) != 0) {
            whole = false;
            break;
        }
        // A short read only goes round again; a successful read of 0 bytes is what ends the data.
        if (count == 0) break;
        sha256_update(&context, count, buffer);
        total += count;
    }
    // Comes before the check below, so that a failed read also goes through the seek back.
    file.seek(SHW3_SEEK_SET, position);
    // A digest of fewer or more bytes than size() reported would identify some other content, so
    // none is given.
    if (!whole || total != identity.size) return identity;
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    identity.sha256 = hex(digest);
    return identity;
}

}  // namespace shw3host
