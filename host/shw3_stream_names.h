// shw3_stream_names.h: names of files and streams: how compound files
// compare them, and how traces quote them.
#pragma once

#include <string>
#include <string_view>

namespace shw3host {

// Whether two names of compound-file streams are the same name: compound
// files compare them without regard to case. Letters of the ASCII range are
// folded; other bytes must match exactly.
bool sameStreamName(std::string_view a, std::string_view b);

// Quotes a name as traces do: bytes below 0x20, above 0x7e, '"' and '\\' as
// \xHH, inside double quotes.
std::string quoteName(const std::string& name);

// A name for one line of a message: control characters (a line end in a
// name) as \xHH, so that every message stays one line.
std::string oneLineName(std::string_view name);

}  // namespace shw3host
