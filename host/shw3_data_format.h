// shw3_data_format.h: the format of an object's data, told by the signature
// its first bytes carry, as the file-name extension such data usually has.
// The inspector names extracted objects with it, so that a picture opens
// in a viewer as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace shw3host {

// How many leading bytes every signature below fits in (an enhanced
// metafile is told by bytes 40 to 43).
inline constexpr size_t kDataSignatureBytes = 44;

// "png", "jpg", "gif", "bmp", "tif", "wmf", "emf" or "pdf" when head (the
// first bytes of the data, up to kDataSignatureBytes of them) starts as
// that format does; "bin" when no known signature matches. Picture formats
// without a signature at their start (PICT) are "bin" too.
std::string_view dataFormatExtension(std::span<const uint8_t> head);

// The media type of data with that extension ("png": "image/png", ...;
// "bin" and any other: "application/octet-stream").
std::string_view dataFormatMediaType(std::string_view extension);

// The part of an extracted object's name that names its section: a note's
// "noteN" (N counting notes from 1), a slide's name in lower-case letters
// and digits ("Slide 2": "slide2"), else "sectionN" (N counting sections
// from 1).
std::string sectionLabel(bool note, std::string_view name, size_t index, int noteNumber);

}  // namespace shw3host
