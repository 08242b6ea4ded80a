// shw3_tool_io.h: what both commands do about their standard streams and
// their command lines: make sure descriptors 0 to 2 are open before any
// file is (so that no object file or document ever takes the place of
// standard output), take a write past the file-size limit as a failed
// write, and parse options with errors as one line under the program's
// name. (shw3view's standard output goes through its own buffer,
// shw3view_cleanup.h.)
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shw3_stream_names.h"

namespace CLI {
class App;
class Validator;
}

namespace shw3tools {

// A closed descriptor 0, 1 or 2 is opened onto /dev/null for reading only:
// nothing else can take its number, and writes to it fail, so that output
// to a closed standard output is reported instead of lost.
void ensureStandardDescriptors();

// A write past a limit on the size of files (ulimit -f) fails with EFBIG
// and is reported as any failed write is, where the signal the kernel
// sends for it would end the process, with a file half written.
void failWritesPastFileSizeLimit();

// The exit code for bad usage (a wrong command line), the same for both
// commands.
inline constexpr int kExitUsage = 2;

// Parses the command line. --help and --version print on standard output
// and give exit code 0; a wrong command line gives one line on standard
// error, "PROGRAM: what is wrong (PROGRAM --help lists the options)", and
// kExitUsage. Nothing when the program goes on.
std::optional<int> parseCommandLine(CLI::App& app, int argc, char** argv, const char* program);

// A number of seconds above least and at most most (a fraction allowed),
// with a message in words where it is not one: "nan" and "inf" are refused
// as well, since a time-out made of them means nothing.
CLI::Validator secondsBetween(double least, double most);

// text broken into lines of at most width columns at spaces (a word
// longer than that stands alone), for help texts.
std::string wrapped(std::string_view text, size_t width);

// A file name for one line of standard error (the host's rule).
using shw3host::oneLineName;

}  // namespace shw3tools
