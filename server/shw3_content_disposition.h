// shw3_content_disposition.h: the file name a client gives its upload, in a
// Content-Disposition header ("attachment; filename=deck.shw", or
// filename*=UTF-8''...) or in a form part's own, as UTF-8 text: the
// metadata's "resourceName", as the dialect's clients send and expect it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shw3server {

// The file name a Content-Disposition value gives, or none (no filename
// parameter, or an empty one). filename* (charset UTF-8 or ISO-8859-1,
// percent-encoded) comes before filename, whose value is a token or a
// quoted string.
std::optional<std::string> dispositionFileName(std::string_view value);

// A name in bytes as a client sent them, as UTF-8: bytes that are no UTF-8
// are read as ISO-8859-1, what header bytes were before UTF-8.
std::string headerText(std::string_view bytes);

}  // namespace shw3server
