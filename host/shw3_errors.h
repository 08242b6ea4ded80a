// shw3_errors.h: why the host could not read a file, as a fixed code with a
// message. The codes are part of the host's outward face (the inspector's
// JSON, the C interface, the Python module), so they never change meaning.
#pragma once

#include <stdexcept>
#include <utility>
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
    Changed,               // the file shrank or changed while it was read
    Resources,             // a passing shortage (descriptors, processes): another try may succeed
    NoMemory,              // memory ran out while this file was read
    Crashed,               // the worker process reading it died (--isolate)
    TimedOut,              // its reading took longer than allowed
    TooMuchMemory,         // its reading took more memory than allowed (--isolate)
};

// The last code: the codes run from Missing to this one.
inline constexpr ErrorCode kLastErrorCode = ErrorCode::TooMuchMemory;

// The code as the outward face spells it ("not-a-presentation", ...).
const char* errorCodeName(ErrorCode code);

struct HostError {
    ErrorCode code = ErrorCode::Unreadable;
    std::string message;  // what went wrong, for one line after the file name
};

// A HostError thrown from deep inside a read (a file operation, a
// converter) up to the place that reports the file: the filter's frames are
// passed over by the trampolines that keep it, never unwound.
class HostFailure : public std::runtime_error {
public:
    explicit HostFailure(HostError error) : std::runtime_error(error.message), error_(std::move(error)) {}
    const HostError& error() const { return error_; }

private:
    HostError error_;
};

// The message of a file that changed under its reader.
inline constexpr const char* kChangedMessage = "changed while it was read";
// The message of a document whose reading passed its deadline.
inline constexpr const char* kTimedOutMessage = "given up: reading it took longer than the time allowed";

}  // namespace shw3host
