// shw3view_isolate.cpp: the worker processes of --isolate and the frames
// their outcomes travel in.
#include "shw3view_isolate.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "shw3_files.h"
#include "shw3_input.h"
#include "shw3_thread_kept.h"

// Runs the reading of one input in a child process and turns whatever happens to that child into a
// FileOutcome. On the parent side a worker is started when the thread has none running, gets a
// NUL-ended path through one pipe and sends back a length-prefixed frame through the other. A
// frame that parses leaves the worker running for the next path; any other ending kills and reaps
// it, so that the next call starts afresh. On the worker side a loop reads paths, calls inspect
// and writes frames. frameOf and outcomeOf must agree on the field order, since nothing in a frame
// names its fields.
extern char** environ;

namespace shw3view {

namespace {

// ---- frames: a length, then the outcome's fields

void putNumber(std::string& out, uint64_t n) { out.append(reinterpret_cast<const char*>(&n), sizeof n); }
// The length goes first, so the text may hold newlines or NUL bytes.
void putText(std::string& out, const std::string& text) {
    putNumber(out, text.size());
    out += text;
}

// An outcome whose out is "ab" and whose other fields are empty has a body of 42 bytes (flags 8,
// out 8 + 2, writeFailed 8, two list counts 8 each), so the frame is 50 bytes with its length.
std::string frameOf(const FileOutcome& o) {
    std::string body;
    // One bit per flag: a failed outcome with writeFailed set gives 1 + 4 = 5. The third bit tells
    // an absent writeFailed from an empty one, as its text is put in either case to keep the
    // layout fixed.
    putNumber(body, (o.failed ? 1u : 0u) | (o.skipped ? 2u : 0u) | (o.writeFailed ? 4u : 0u));
    putText(body, o.out);
    putText(body, o.writeFailed.value_or(""));
    for (const auto* list : {&o.errors, &o.warnings}) {
        putNumber(body, list->size());
        for (const std::string& s : *list) putText(body, s);
    }
    std::string frame;
    putNumber(frame, body.size());
    return frame + body;
}

// Takes fields off a body in order. at never passes the end of bytes, so the subtractions below
// cannot wrap. Once a read comes up short, ok stays false, so a caller may read several fields and
// check ok once at the end. It keeps a reference, so the body must outlive it.
struct Reader {
    const std::string& bytes;
    size_t at = 0;
    bool ok = true;
    uint64_t number() {
        uint64_t n = 0;
        if (bytes.size() - at < sizeof n) {
            ok = false;
            return 0;
        }
        std::memcpy(&n, bytes.data() + at, sizeof n);
        at += sizeof n;
        return n;
    }
    std::string text() {
        const uint64_t n = number();
        // n comes from the frame and may be any value; comparing it with what is left, rather than
        // adding it to at, keeps a huge n from overflowing.
        if (!ok || bytes.size() - at < n) {
            ok = false;
            return {};
        }
        std::string s = bytes.substr(at, static_cast<size_t>(n));
        at += static_cast<size_t>(n);
        return s;
    }
};

std::optional<FileOutcome> outcomeOf(const std::string& body) {
    Reader r{body};
    FileOutcome o;
    const uint64_t flags = r.number();
    o.failed = (flags & 1u) != 0;
    o.skipped = (flags & 2u) != 0;
    o.out = r.text();
    std::string writeFailed = r.text();
    if ((flags & 4u) != 0) o.writeFailed = std::move(writeFailed);
    for (auto* list : {&o.errors, &o.warnings}) {
        const uint64_t n = r.number();
        // Testing ok in the loop stops a garbled count, however large, at the first item that is
        // not there.
        for (uint64_t i = 0; i < n && r.ok; ++i) list->push_back(r.text());
    }
    if (!r.ok) return std::nullopt;
    return o;
}

// A pipe may take only part of the data at once, so it writes on from where the last call stopped;
// an interrupted call is tried again.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// %g drops trailing zeros: 2.5 gives "2.5", where std::to_string would give "2.500000".
std::string seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", s);
    return text;
}

// Resident bytes of a process, 0 when it cannot be told.
uint64_t residentBytes(pid_t pid) {
    char name[64];
    std::snprintf(name, sizeof name, "/proc/%d/statm", static_cast<int>(pid));
    FILE* f = std::fopen(name, "re");
    if (f == nullptr) return 0;
    unsigned long long size = 0;
    unsigned long long resident = 0;
    const int got = std::fscanf(f, "%llu %llu", &size, &resident);
    std::fclose(f);
    // statm counts in pages: 300 resident pages of 4096 bytes give 1228800.
    return got == 2 ? resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// One worker process and the pipes to it.
class Worker {
public:
    ~Worker() { stop(false); }

    // Starts the worker; false with *why set when it cannot be.
    bool start(const IsolateOptions& isolate, std::string* why) {
        int in[2];
        int out[2];
        // Close-on-exec keeps these ends out of workers that other threads spawn. A copy held
        // there would hide the end of input from this worker, or this worker's death from the
        // parent. The dup2 actions below make descriptors 0 and 1 without that flag, so the worker
        // keeps just those two.
        if (pipe2(in, O_CLOEXEC) != 0) {
            *why = std::strerror(errno);
            return false;
        }
        if (pipe2(out, O_CLOEXEC) != 0) {
            *why = std::strerror(errno);
            ::close(in[0]);
            ::close(in[1]);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> argv;
        // The pointers lead into isolate.command, which stays unchanged until posix_spawn returns.
        for (const std::string& a : isolate.command) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        if (failed != 0) {
            *why = std::strerror(failed);
            ::close(in[1]);
            ::close(out[0]);
            // A failed spawn may leave pid_ unspecified; running() and stop() rely on -1 for no
            // process.
            pid_ = -1;
            return false;
        }
        toWorker_ = in[1];
        fromWorker_ = out[0];
        return true;
    }

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Ends the worker: killed, or told to end by the end of its input.
    // The status it ended with.
    int stop(bool kill) {
        // Makes a second stop harmless, such as the destructor's after a worker was already
        // stopped.
        if (pid_ <= 0) return 0;
        // The signal goes out before waitpid, while the process is not yet reaped and its pid
        // cannot belong to another. Without kill, closing toWorker_ is what ends the worker's
        // loop, so the pipes must be closed before the wait or it could last forever.
        if (kill) ::kill(pid_, SIGKILL);
        ::close(toWorker_);
        ::close(fromWorker_);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }

    enum class Ended { Done, Died, TimedOut, TooMuchMemory };

    // Hands path to the worker and waits for its frame.
    Ended ask(const std::string& path, const IsolateOptions& isolate, std::string* body) {
        std::string request = path;
        request += '\0';
        // A worker that died before reading shows as the end of its output
        // (SIGPIPE is ignored while workers run).
        writeAll(toWorker_, request.data(), request.size());
        const auto start = std::chrono::steady_clock::now();
        std::string got;
        uint64_t wanted = UINT64_MAX;
        char buffer[64 * 1024];
        while (true) {
            // -1 waits without end, right only when there is no limit to check. A memory limit
            // needs a look every 20 ms, as the worker may grow without writing anything.
            int waitMs = -1;
            if (isolate.maxMemory != 0) waitMs = 20;
            if (isolate.timeout > 0) {
                const double left = isolate.timeout - std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                if (left <= 0) return Ended::TimedOut;
                // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning on a wait of 0.
                // With 10.5 ms left it is 11, which wins over the 20 of the memory check.
                const int leftMs = static_cast<int>(left * 1000) + 1;
                waitMs = waitMs < 0 ? leftMs : std::min(waitMs, leftMs);
            }
            pollfd p{fromWorker_, POLLIN, 0};
            const int ready = poll(&p, 1, waitMs);
            if (ready < 0 && errno != EINTR) return Ended::Died;
            if (isolate.maxMemory != 0 && residentBytes(pid_) > isolate.maxMemory) return Ended::TooMuchMemory;
            // A wait that ran out or was interrupted goes round again, to check the deadline anew.
            if (ready <= 0) continue;
            const ssize_t n = ::read(fromWorker_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            // The end of the output before a whole frame means that the worker is gone.
            if (n <= 0) return Ended::Died;
            got.append(buffer, static_cast<size_t>(n));
            // The length itself may arrive in pieces; until all 8 bytes are there, wanted keeps
            // its maximum as the mark for not known.
            if (wanted == UINT64_MAX && got.size() >= sizeof wanted) {
                std::memcpy(&wanted, got.data(), sizeof wanted);
            }
            if (wanted != UINT64_MAX && got.size() - sizeof wanted >= wanted) {
                *body = got.substr(sizeof wanted, static_cast<size_t>(wanted));
                return Ended::Done;
            }
        }
    }

private:
    pid_t pid_ = -1;
    int toWorker_ = -1;
    int fromWorker_ = -1;
};

std::string deathOf(int status) {
    if (WIFSIGNALED(status)) {
        // sigabbrev_np gives the name without its prefix, "SEGV" for SIGSEGV, and null for a
        // signal it does not know, which is then shown by number.
        const char* name = sigabbrev_np(WTERMSIG(status));
        return std::string("the reader died of signal ") + (name != nullptr ? std::string("SIG") + name : std::to_string(WTERMSIG(status)));
    }
    if (WIFEXITED(status)) return "the reader ended with status " + std::to_string(WEXITSTATUS(status));
    return "the reader died";
}

}  // namespace

std::vector<std::string> workerCommand(const ViewOptions& options, const std::string& filterPath, uint64_t maxMemory) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    // readlink ends nothing with a NUL, so the string is built from the returned length.
    std::vector<std::string> command = {n > 0 ? std::string(self, static_cast<size_t>(n)) : "shw3view",
                                        "--isolated-worker", "--filter", filterPath};
    if (options.output == Output::Json) command.push_back("--json");
    if (options.output == Output::Plain) command.push_back("--text");
    if (!options.hash) command.push_back("--no-hash");
    if (options.sections) {
        // Sections 3 to 5 become "3-5", the form parseSectionRange describes.
        command.insert(command.end(), {"--section", std::to_string(options.sections->first) + "-" +
                                                        std::to_string(options.sections->second)});
    }
    if (options.properties) command.push_back("--properties");
    if (options.onlyPresentations) command.push_back("--only-presentations");
    if (options.fileType) command.insert(command.end(), {"--type", std::to_string(*options.fileType)});
    command.insert(command.end(), {"--max-text", std::to_string(options.maxText)});
    // The filter checks this deadline only between its rounds; ask enforces the same time from
    // outside, which also ends a round that never returns.
    if (options.timeout > 0) command.insert(command.end(), {"--timeout", seconds(options.timeout)});
    if (maxMemory != 0) command.insert(command.end(), {"--isolate", "--max-memory", std::to_string(maxMemory)});
    if (options.extractDir) {
        command.insert(command.end(), {"--extract", *options.extractDir, "--extract-root", options.extractRoot});
    }
    command.push_back("-");
    return command;
}

void loadLibrariesFirst() {
    // A document of nothing but the compound signature; the result is dropped, as only the loading
    // it causes matters. It has to come before runWorker measures the address space held.
    auto signature = std::make_shared<const std::vector<uint8_t>>(shw3host::MemoryStorage::compoundSignature());
    (void)shw3host::openDocumentBytes(signature);
}

FileOutcome inspectIsolated(const std::string& path, const IsolateOptions& isolate, const ViewOptions& options) {
    using shw3host::ErrorCode;
    // Each thread's worker process, stopped when the thread ends.
    Worker* kept = shw3host::threadKept<Worker>();
    if (kept == nullptr) {
        return failedFile(path, {ErrorCode::Resources, "cannot start a worker process: out of memory"}, options);
    }
    Worker& worker = *kept;
    std::string why;
    if (!worker.running() && !worker.start(isolate, &why)) {
        return failedFile(path, {ErrorCode::Resources, "cannot start a worker process: " + why}, options);
    }
    std::string body;
    const Worker::Ended ended = worker.ask(path, isolate, &body);
    if (ended == Worker::Ended::Done) {
        if (std::optional<FileOutcome> outcome = outcomeOf(body)) return std::move(*outcome);
    }
    // A worker stopped part way may have been writing an object: what its
    // handlers had no chance to remove goes once it is gone.
    const pid_t pid = worker.pid();
    // stop returns once the process is reaped, so nothing can write new temporaries during the
    // removal. It also resets the worker's pid, hence the copy taken before it.
    const int status = worker.stop(true);
    removeWorkerTemporaries(path, options, pid);
    switch (ended) {
        // Reached only when a whole frame came but outcomeOf could not read it.
        case Worker::Ended::Done:
            return failedFile(path, {ErrorCode::Crashed, "the reader's answer was garbled"}, options);
        case Worker::Ended::TimedOut:
            return failedFile(path, {ErrorCode::TimedOut, "did not end within " + seconds(isolate.timeout) + " seconds"},
                              options);
        case Worker::Ended::TooMuchMemory:
            return failedFile(path,
                              {ErrorCode::TooMuchMemory,
                               "took more than " + std::to_string(isolate.maxMemory) + " bytes of memory"},
                              options);
        // Only here does the status tell the cause; in the other cases it may merely show the kill
        // above.
        case Worker::Ended::Died: break;
    }
    return failedFile(path, {ErrorCode::Crashed, deathOf(status)}, options);
}

int runWorker(const std::function<FileOutcome(const std::string&)>& inspect, uint64_t maxMemory) {
    if (maxMemory != 0) {
        // Beyond the address space held now (the program, the filter and
        // the libraries loaded so far), with room for the allocator's own
        // reservations.
        uint64_t held = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "re")) {
            unsigned long long pages = 0;
            // The first field is the total address space, the quantity RLIMIT_AS bounds, unlike
            // the resident size that the parent polls.
            if (std::fscanf(f, "%llu", &pages) == 1) held = pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
            std::fclose(f);
        }
        // With 100 MiB held and a maxMemory of 200 MiB the limit is 100 + 400 + 64 = 564 MiB. Soft
        // and hard limit are equal, so an unprivileged worker cannot raise it again.
        const rlimit limit{held + 2 * maxMemory + (64u << 20), held + 2 * maxMemory + (64u << 20)};
        setrlimit(RLIMIT_AS, &limit);
    }
    std::string path;
    // Only a NUL completes a name; one cut off by the end of the input is not inspected.
    for (int c; (c = std::getchar()) != EOF;) {
        if (c != '\0') {
            path += static_cast<char>(c);
            continue;
        }
        const std::string frame = frameOf(inspect(path));
        // Standard output carries frames alone: any other byte written there by inspect would be
        // taken for part of a length or body.
        if (!writeAll(STDOUT_FILENO, frame.data(), frame.size())) return 1;
        path.clear();
    }
    return 0;
}

}  // namespace shw3view
