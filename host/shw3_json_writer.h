// shw3_json_writer.h: JSON text appended straight to a string, for the
// lines the host writes most (documents, property sets), without building a
// tree first. Strings and numbers come out byte for byte as nlohmann-json's
// compact dump with invalid UTF-8 replaced writes them, so that parts
// written here and parts dumped through nlohmann make one consistent line,
// and a tree dumped gives the same text as the same values written here.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace shw3host {

// text as a JSON string, quotes included: '"' and '\\' escaped, control
// characters as \b \t \n \f \r or \u00xx, other bytes of valid UTF-8 as
// they are, and each invalid or cut-off sequence as one U+FFFD (a byte that
// cannot continue a sequence is read again as the start of the next).
void appendJsonString(std::string& out, std::string_view text);

// A whole number in decimal, as JSON writes it.
template <typename Integer>
void appendNumber(std::string& out, Integer value) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// A real number as nlohmann-json writes one: the shortest digits that read
// back to it, "null" for infinities and NaN.
void appendReal(std::string& out, double value);

}  // namespace shw3host
