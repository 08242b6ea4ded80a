// shw3_tool_io.h: what both commands do about their standard streams: make
// sure descriptors 0 to 2 are open before any file is (so that no object
// file or document ever takes the place of standard output), and write to
// standard output with every write and flush checked.
#pragma once

#include <string>
#include <string_view>

namespace shw3tools {

// A closed descriptor 0, 1 or 2 is opened onto /dev/null for reading only:
// nothing else can take its number, and writes to it fail, so that output
// to a closed standard output is reported instead of lost.
void ensureStandardDescriptors();

// Writes text to standard output and flushes it. False with *error set
// ("No space left on device", ...) when any of it could not be written.
bool writeStandardOutput(std::string_view text, std::string* error);

}  // namespace shw3tools
