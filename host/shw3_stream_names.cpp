// shw3_stream_names.cpp: stream-name comparison and name quoting.
#include "shw3_stream_names.h"

namespace shw3host {


// Compares and escapes names byte by byte, without locale or decoding. The comparison folds only
// ASCII letters, so "Ab" equals "aB"; both escapers write a byte as \x and two lowercase hex
// digits, and differ in which bytes they escape and in the enclosing quotes.
bool sameStreamName(std::string_view a, std::string_view b) {
    auto fold = [](unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; };
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

std::string quoteName(const std::string& name) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : name) {
        // The backslash is escaped too, as \x5c, so a \x in the result can only begin an escaped
        // byte.
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

std::string oneLineName(std::string_view name) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : name) {
        // Bytes from 0x80 up and backslashes pass unchanged, so UTF-8 text stays readable.
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace shw3host
