// shw3_json_writer.cpp: the string writer. Runs of bytes that need nothing
// are found eight at a time and copied whole; only escapes and multi-byte
// sequences are looked at one by one.
#include "shw3_json_writer.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>

namespace shw3host {

namespace {

// Printable ASCII but the quote and the backslash: copied as it is.
constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[static_cast<size_t>(c)] = c != '"' && c != '\\';
    return plain;
}();

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Where the run of plain bytes from i ends: eight at a time while none of
// them is below 0x20, at or above 0x80, a quote or a backslash (each test
// exact for the eight together), then one by one.
size_t plainEnd(const unsigned char* bytes, size_t i, size_t size) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    const auto hasZero = [](uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; };
    for (; i + 8 <= size; i += 8) {
        uint64_t w;
        std::memcpy(&w, bytes + i, sizeof w);
        const bool high = (w & kHighs) != 0;
        const bool control = ((w - 0x20 * kOnes) & ~w & kHighs) != 0;
        if (high || control || hasZero(w ^ ('"' * kOnes)) || hasZero(w ^ ('\\' * kOnes))) break;
    }
    while (i < size && kPlain[bytes[i]]) ++i;
    return i;
}

void appendEscape(std::string& out, unsigned char c) {
    switch (c) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\b': out += "\\b"; return;
        case '\t': out += "\\t"; return;
        case '\n': out += "\\n"; return;
        case '\f': out += "\\f"; return;
        case '\r': out += "\\r"; return;
        default: break;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
    out.append(escape, sizeof escape);
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    out.reserve(out.size() + size + 2);
    out += '"';
    size_t i = 0;
    while (i < size) {
        const size_t run = i;
        i = plainEnd(bytes, i, size);
        out.append(text.data() + run, i - run);
        if (i == size) break;
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            appendEscape(out, lead);
            ++i;
            continue;
        }
        // The continuation bytes a lead byte calls for, and the range of the
        // first of them (which rules out overlong forms, surrogates and
        // code points past U+10FFFF).
        size_t need = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        size_t k = 1;
        for (; k <= need; ++k) {
            if (i + k == size) break;
            const unsigned char next = bytes[i + k];
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) break;
        }
        if (k > need) {
            out.append(text.data() + i, need + 1);
        } else {
            out += kReplacement;
        }
        // A byte that broke the sequence starts the next one.
        i += k > need ? need + 1 : k;
    }
    out += '"';
}

void appendReal(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The same digit generation nlohmann's serializer uses, so that a
    // number reads the same whichever way its line was made.
    char digits[64];
    const char* end = nlohmann::detail::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, static_cast<size_t>(end - digits));
}

}  // namespace shw3host
