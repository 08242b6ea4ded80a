// shw3view_cleanup.cpp: the signal handlers that remove extraction's
// temporary files. Everything the handlers touch is a fixed table of atomic
// slots, and they call only async-signal-safe functions.
#include "shw3view_cleanup.h"

#include <fcntl.h>
#include <signal.h>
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

void onSignal(int signal) {
    int expected = 0;
    if (!gPendingSignal.compare_exchange_strong(expected, signal)) return;
    removeRegistered();
    // A line half written to standard output is finished first: the
    // writer ends the process once it is out.
    if (gWriting.load(std::memory_order_acquire) == 0) endBy(signal);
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

TemporaryFile::TemporaryFile(int folder, const std::string& name) {
    // The handlers wait for this to end: they must not run on this thread
    // meanwhile.
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &held, &before);
    made(folder, name);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void TemporaryFile::made(int folder, const std::string& name) {
    gCreating.fetch_add(1);
    if (gPendingSignal.load() != 0) {
        gCreating.fetch_sub(1);
        error_ = EINTR;
        return;
    }
    fd_ = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    error_ = fd_ < 0 ? errno : 0;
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

OutputWrite::OutputWrite() { gWriting.fetch_add(1, std::memory_order_acq_rel); }

OutputWrite::~OutputWrite() {
    if (gWriting.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        if (const int signal = gPendingSignal.load(std::memory_order_acquire)) endBy(signal);
    }
}

}  // namespace shw3view
