// shw3_errors.h: why the host could not read a file, as a fixed code with a
// message. The codes are part of the host's outward face (the inspector's
// JSON, the C interface, the Python module), so they never change meaning.
#pragma once

#include <string>

namespace shw3host {

enum class ErrorCode {
    Missing,               // no such file
    Unreadable,            // it exists but cannot be read (permissions, I/O)
    NotRegular,            // a folder, a device, a FIFO: only regular files are read
    NotAPresentation,      // its bytes cannot be presentation data
    NoPresentationStream,  // a compound file without the presentation stream
    NotCompound,           // property-set mode on a file that is no compound file
    Damaged,               // given up part way: the document is damaged
    TooLarge,              // past what the filter's 32-bit positions can reach
    Refused,               // the filter refused to open it
    WriteFailed,           // output could not be written
    Usage,                 // the caller asked for something impossible
};

// The code as the outward face spells it ("not-a-presentation", ...).
const char* errorCodeName(ErrorCode code);

struct HostError {
    ErrorCode code = ErrorCode::Unreadable;
    std::string message;  // what went wrong, for one line after the file name
};

}  // namespace shw3host
