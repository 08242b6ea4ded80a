// shw3_content_disposition.cpp: the parameters of a Content-Disposition
// value read as its grammar has them (tokens, quoted strings with their
// escapes, the extended form's charset and percent-encoding).
#include "shw3_content_disposition.h"

#include <cctype>
#include <cstdint>

#include "shw3_charset.h"
#include "shw3_render.h"

namespace shw3server {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

void skipSpace(std::string_view text, size_t& at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
}

std::string latin1(std::string_view bytes) {
    std::string out;
    for (char c : bytes) shw3host::appendUtf8(out, static_cast<unsigned char>(c));
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// charset'language'percent-encoded; none for a charset other than UTF-8
// and ISO-8859-1, or an encoding that breaks off.
std::optional<std::string> extendedValue(std::string_view value) {
    const size_t first = value.find('\'');
    const size_t second = first == std::string_view::npos ? first : value.find('\'', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const std::string_view charset = value.substr(0, first);
    std::string bytes;
    for (size_t i = second + 1; i < value.size(); ++i) {
        if (value[i] != '%') {
            bytes += value[i];
            continue;
        }
        const int high = i + 2 < value.size() ? hexDigit(value[i + 1]) : -1;
        const int low = high >= 0 ? hexDigit(value[i + 2]) : -1;
        if (low < 0) return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (equalsIgnoringCase(charset, "UTF-8")) {
        if (!shw3host::isValidUtf8(bytes)) return std::nullopt;
        return bytes;
    }
    if (equalsIgnoringCase(charset, "ISO-8859-1")) return latin1(bytes);
    return std::nullopt;
}

}  // namespace

std::string headerText(std::string_view bytes) {
    return shw3host::isValidUtf8(bytes) ? std::string(bytes) : latin1(bytes);
}

std::optional<std::string> dispositionFileName(std::string_view value) {
    std::optional<std::string> plain, extended;
    // The disposition type first, then "; name=value" parameters.
    size_t at = value.find(';');
    while (at != std::string_view::npos && at < value.size()) {
        ++at;  // the ';'
        skipSpace(value, at);
        const size_t equals = value.find('=', at);
        if (equals == std::string_view::npos) break;
        // A parameter without a value ("; inline;") is passed over.
        if (const size_t next = value.find(';', at); next < equals) {
            at = next;
            continue;
        }
        std::string_view name = value.substr(at, equals - at);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
        at = equals + 1;
        skipSpace(value, at);
        std::string parameter;
        if (at < value.size() && value[at] == '"') {
            // A quoted string: a backslash takes the byte after it as it is.
            for (++at; at < value.size() && value[at] != '"'; ++at) {
                if (value[at] == '\\' && at + 1 < value.size()) ++at;
                parameter += value[at];
            }
            at = value.find(';', at);
        } else {
            const size_t end = value.find(';', at);
            std::string_view token = value.substr(at, end == std::string_view::npos ? end : end - at);
            while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
            parameter = token;
            at = end;
        }
        // An empty name is none: the other form may still give one.
        if (equalsIgnoringCase(name, "filename*")) {
            if (auto decoded = extendedValue(parameter); decoded && !decoded->empty()) extended = std::move(decoded);
        } else if (equalsIgnoringCase(name, "filename") && !parameter.empty()) {
            plain = headerText(parameter);
        }
    }
    return extended ? extended : plain;
}

}  // namespace shw3server
