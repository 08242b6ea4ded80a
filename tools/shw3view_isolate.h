// shw3view_isolate.h: reading files in worker processes (--isolate), so
// that a file that crashes the reader, never ends or eats memory is that
// file's error line and the batch goes on. Each thread of the batch runner
// feeds a worker of its own (the same program, started in worker mode) one
// file at a time and starts a new one when it died or was stopped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shw3view_file.h"

namespace shw3view {

struct IsolateOptions {
    // The worker's command line: the program and its options.
    std::vector<std::string> command;
    double timeout = 0;      // seconds per file; 0: none
    uint64_t maxMemory = 0;  // bytes of resident memory per worker; 0: none
};

// The command line of a worker that reads files as options say.
std::vector<std::string> workerCommand(const ViewOptions& options, const std::string& filterPath, uint64_t maxMemory);

// Loads what the first files would load (libgsf), so that a worker's
// memory limit counts what documents take, not the libraries.
void loadLibrariesFirst();

// The outcome of path read by this thread's worker.
FileOutcome inspectIsolated(const std::string& path, const IsolateOptions& isolate, const ViewOptions& options);

// The worker's loop: names end with NUL on standard input, each outcome
// goes to standard output framed for inspectIsolated; ends at the end of
// the input. maxMemory bounds its address space beyond what it holds at
// the start, so that an allocation past it fails instead of the machine.
int runWorker(const std::function<FileOutcome(const std::string&)>& inspect, uint64_t maxMemory);

}  // namespace shw3view
