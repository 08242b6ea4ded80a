// shw3view_cleanup.h: the temporary files extraction is writing, removed
// when SIGINT or SIGTERM ends the run, and the standard-output line being
// written finished before the signal takes effect. Only the command
// installs the handlers; the host library has none.
#pragma once

#include <string>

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
// made (fd() is -1, error() EINTR).
class TemporaryFile {
public:
    TemporaryFile(int folder, const std::string& name);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    int fd() const { return fd_; }
    int error() const { return error_; }

private:
    void made(int folder, const std::string& name);
    int fd_ = -1;
    int error_ = 0;
    int slot_ = -1;
};

// Brackets a write to standard output: a signal that comes inside waits
// for its end, so that the last line is never cut.
class OutputWrite {
public:
    OutputWrite();
    ~OutputWrite();
    OutputWrite(const OutputWrite&) = delete;
    OutputWrite& operator=(const OutputWrite&) = delete;
};

}  // namespace shw3view
