// shw3_cfb_layout.cpp: the names of compound-file entries, between UTF-16
// and UTF-8, and their order in a storage's tree.
#include "shw3_cfb_layout.h"

#include <algorithm>

namespace shw3host::cfb {

// Converts names between UTF-16 and UTF-8 and orders them for the tree. Both conversions go
// through the input once, building a code point and writing it out in the other encoding, and
// malformed input is replaced or reinterpreted, not reported. A lone surrogate therefore does not
// survive a round trip. The functions share no state.
std::string utf8FromUtf16(std::u16string_view units) {
    std::string out;
    // Most names are ASCII: one byte a unit, written in place.
    if (std::all_of(units.begin(), units.end(), [](char16_t c) { return c < 0x80; })) {
        out.resize(units.size());
        std::transform(units.begin(), units.end(), out.begin(), [](char16_t c) { return static_cast<char>(c); });
        return out;
    }
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200, which is
            // 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string utf16FromUtf8(std::string_view text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        uint32_t c = b;
        size_t length = 1;
        if (b >= 0xC0 && b < 0xF8) {
            length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
            // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
            // For 0xC3 0xA9, c starts as 3 and becomes 0xE9.
            c = b & (0x7F >> length);
            for (size_t k = 1; k < length; ++k) {
                if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                    // A missing or wrong continuation byte discards the partial value; only the
                    // lead byte is consumed, so the bytes after it are decoded afresh.
                    length = 1;
                    c = b;
                    break;
                }
                c = c << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            }
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += length;
    }
    return out;
}

int compareNames(std::u16string_view a, std::u16string_view b) {
    // Length decides before any letter is looked at, so "b" comes before "aa".
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    // Only a to z are folded; other units compare by value, so accented letters stay
    // case-sensitive, while "Ab" and "aB" compare equal.
    auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = fold(a[i]);
        char16_t y = fold(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

}  // namespace shw3host::cfb
