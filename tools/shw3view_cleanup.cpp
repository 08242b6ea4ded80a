// shw3view_cleanup.cpp: the signal handlers that remove extraction's
// temporary files and write out what standard output holds, and that
// buffer. Everything the handlers touch is a fixed table of atomic slots
// and the fixed buffer, and they call only async-signal-safe functions.
#include "shw3view_cleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <pthread.h>
#include <time.h>

#include <array>
#include <cerrno>
#include <atomic>
#include <climits>
#include <cstring>

namespace shw3view {

namespace {

// One slot for each temporary file being written; more than a run has
// workers. A file that finds no slot is written all the same.
constexpr size_t kSlots = 1024;

struct Slot {
    std::atomic<int> state{0};  // 0 free, 1 being filled, 2 registered
    int folder = -1;
    char name[NAME_MAX + 1] = {};
};

std::array<Slot, kSlots> gSlots;
std::atomic<int> gPendingSignal{0};
std::atomic<int> gWriting{0};
std::atomic<int> gCreating{0};  // temporary files being made and not registered yet
std::atomic<int> gEnding{0};    // taken by the one who ends the run

// What standard output holds: changed only inside an OutputWrite, so that
// a handler that finds none open may write it.
char gHeld[kOutputPiece];
std::atomic<size_t> gHeldBytes{0};

// Writes every byte of the pieces to standard output; false with errno set.
// Async-signal-safe.
bool writeAll(iovec* pieces, int count) {
    while (count > 0) {
        if (pieces->iov_len == 0) {
            ++pieces;
            --count;
            continue;
        }
        const ssize_t n = ::writev(STDOUT_FILENO, pieces, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        for (auto left = static_cast<size_t>(n); left > 0;) {
            const size_t taken = left < pieces->iov_len ? left : pieces->iov_len;
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + taken;
            pieces->iov_len -= taken;
            left -= taken;
            if (pieces->iov_len == 0) {
                ++pieces;
                --count;
            }
        }
    }
    return true;
}

void removeRegistered() {
    // Files being made are registered first (a maker that starts after the
    // signal makes none); bounded, should a maker be stopped for good.
    for (int wait = 0; wait < 2000 && gCreating.load() != 0; ++wait) {
        const timespec pause{0, 100000};
        nanosleep(&pause, nullptr);
    }
    for (Slot& slot : gSlots) {
        if (slot.state.load(std::memory_order_acquire) == 2) unlinkat(slot.folder, slot.name, 0);
    }
}

// Ends the process as the signal would have, with its default action.
[[noreturn]] void endBy(int signal) {
    removeRegistered();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    // Inside its handler the signal is blocked: it must be let through.
    sigset_t unblocked;
    sigemptyset(&unblocked);
    sigaddset(&unblocked, signal);
    pthread_sigmask(SIG_UNBLOCK, &unblocked, nullptr);
    raise(signal);
    _exit(128 + signal);
}

// Ends the run for the signal after writing what standard output holds,
// unless someone else is ending it already.
void endFor(int signal) {
    if (gEnding.exchange(1) != 0) return;
    const int saved = errno;
    iovec held{gHeld, gHeldBytes.load(std::memory_order_acquire)};
    writeAll(&held, 1);
    errno = saved;
    endBy(signal);
}

// Outside a handler: the run is being ended by another thread.
[[noreturn]] void waitForTheEnd() {
    for (;;) pause();
}

void onSignal(int signal) {
    int expected = 0;
    if (!gPendingSignal.compare_exchange_strong(expected, signal)) return;
    removeRegistered();
    // A line half written to standard output is finished first: the
    // writer ends the process once it is out.
    if (gWriting.load() == 0) endFor(signal);
}

}  // namespace

void installCleanupHandlers() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    // A write the signal comes inside goes on (the line is finished).
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM}) sigaction(signal, &action, nullptr);
}

bool stopping() { return gPendingSignal.load(std::memory_order_acquire) != 0; }

TemporaryFile::TemporaryFile(int folder, const std::string& name, const char* linkedTo) {
    // The handlers wait for this to end: they must not run on this thread
    // meanwhile.
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &held, &before);
    made(folder, name, linkedTo);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void TemporaryFile::made(int folder, const std::string& name, const char* linkedTo) {
    gCreating.fetch_add(1);
    if (gPendingSignal.load() != 0) {
        gCreating.fetch_sub(1);
        error_ = EINTR;
        return;
    }
    if (linkedTo == nullptr) {
        fd_ = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        error_ = fd_ < 0 ? errno : 0;
    } else if (::linkat(folder, linkedTo, folder, name.c_str(), 0) != 0) {
        error_ = errno;  // EEXIST where something has the name, as with O_EXCL
    } else {
        // A link to a link is no file of ours: O_NOFOLLOW refuses it.
        fd_ = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        error_ = fd_ < 0 ? errno : 0;
        if (fd_ < 0) ::unlinkat(folder, name.c_str(), 0);
    }
    if (fd_ >= 0 && name.size() <= NAME_MAX) {
        for (size_t i = 0; i < kSlots && slot_ < 0; ++i) {
            int expected = 0;
            if (gSlots[i].state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
                gSlots[i].folder = folder;
                std::memcpy(gSlots[i].name, name.c_str(), name.size() + 1);
                gSlots[i].state.store(2, std::memory_order_release);
                slot_ = static_cast<int>(i);
            }
        }
    }
    gCreating.fetch_sub(1);
}

TemporaryFile::~TemporaryFile() {
    if (slot_ >= 0) gSlots[static_cast<size_t>(slot_)].state.store(0, std::memory_order_release);
}

OutputWrite::OutputWrite() {
    // A signal that came just before found no write open and may be ending
    // the run with what is held: nothing is changed then.
    if (gWriting.fetch_add(1) != 0) return;
    if (const int signal = gPendingSignal.load()) {
        endFor(signal);
        waitForTheEnd();
    }
}

OutputWrite::~OutputWrite() {
    if (gWriting.fetch_sub(1) == 1) {
        if (const int signal = gPendingSignal.load()) {
            endFor(signal);
            waitForTheEnd();
        }
    }
}

namespace {

// What is held and text, in one write.
bool writeHeldAnd(std::string_view text, std::string* why) {
    const size_t held = gHeldBytes.load(std::memory_order_relaxed);
    iovec pieces[2] = {{gHeld, held}, {const_cast<char*>(text.data()), text.size()}};
    const bool written = writeAll(pieces, 2);
    const int error = errno;
    gHeldBytes.store(0, std::memory_order_release);
    if (!written) *why = std::strerror(error);
    return written;
}

}  // namespace

bool writeOutput(std::string_view text, std::string* why) {
    const size_t held = gHeldBytes.load(std::memory_order_relaxed);
    if (held + text.size() < kOutputPiece) {
        if (!text.empty()) std::memcpy(gHeld + held, text.data(), text.size());
        gHeldBytes.store(held + text.size(), std::memory_order_release);
        return true;
    }
    return writeHeldAnd(text, why);
}

bool flushOutput(std::string* why) { return !outputHeld() || writeHeldAnd({}, why); }

bool outputHeld() { return gHeldBytes.load(std::memory_order_relaxed) != 0; }

}  // namespace shw3view
