// shw3view_cleanup.h: the temporary files extraction is writing, removed
// when SIGINT or SIGTERM ends the run; standard output, held in one buffer
// and written in pieces, written out and its line being written finished
// before the signal takes effect. Only the command installs the handlers;
// the host library has none.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace shw3view {

// Installs the handlers of SIGINT and SIGTERM: they remove the temporary
// files registered below and end the process as the signal would, once no
// line of standard output is half written.
void installCleanupHandlers();

// True once a signal has asked the run to end: no new temporary file is
// begun.
bool stopping();

// A temporary file made in folder (an open folder) with O_EXCL, so that
// nothing planted at its name is written through; removed by the handlers
// if a signal ends the run while it lives. Once a signal has come, none is
// made (fd() is -1, error() EINTR). Given linkedTo (a file in folder), it is
// made as a hard link to that file instead, and fd() is open for reading
// it, so that the caller can check what was linked.
class TemporaryFile {
public:
    TemporaryFile(int folder, const std::string& name, const char* linkedTo = nullptr);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    int fd() const { return fd_; }
    int error() const { return error_; }

private:
    void made(int folder, const std::string& name, const char* linkedTo);
    int fd_ = -1;
    int error_ = 0;
    int slot_ = -1;
};

// Brackets a write to standard output: a signal that comes inside waits
// for its end, so that the last line is never cut. Brackets may span
// threads (made on one, ended on another) and nest.
class OutputWrite {
public:
    OutputWrite();
    ~OutputWrite();
    OutputWrite(const OutputWrite&) = delete;
    OutputWrite& operator=(const OutputWrite&) = delete;
};

// Standard output through one buffer: what is given is held until a
// piece of kOutputPiece bytes is full, then written with what follows in one
// write; flushOutput writes what is held. A signal that ends the run
// writes what is held first, so every line given before it goes out. Only
// one thread at a time, inside an OutputWrite. False with *why set
// ("No space left on device", ...) when some of it could not be written;
// what was held is then dropped.
inline constexpr size_t kOutputPiece = 64u << 10;
bool writeOutput(std::string_view text, std::string* why);
bool flushOutput(std::string* why);
// Whether anything is held.
bool outputHeld();

}  // namespace shw3view
