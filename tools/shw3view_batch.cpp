// shw3view_batch.cpp: input listing and the ordered parallel runner.
#include "shw3view_batch.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <istream>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>

namespace shw3view {

namespace {

// Finished results waiting to be printed are held to about this many bytes
// (of memory: their strings' capacity, not their length); each counts at
// least kSlotWeight, so their number is bounded too.
constexpr size_t kHeldBytes = 64u << 20;
constexpr size_t kSlotWeight = 256;

namespace fs = std::filesystem;

struct FolderWalk {
    std::vector<std::string> files;
    std::vector<InputItem> unreadable;  // folders that could not be read
    size_t skipped = 0;                 // entries that are no regular file or folder
};

// Walks folder and, with recurse, its subfolders (without following links
// to folders, so that a loop of links cannot make it walk forever).
void walk(const fs::path& folder, bool recurse, FolderWalk& out) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        out.unreadable.push_back({folder.string(), "unreadable folder (" + ec.message() + ")"});
        return;
    }
    std::vector<fs::path> subfolders;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        // The types the folder listing gives: no system call per entry but
        // for links (followed) and file systems that do not say.
        std::error_code typeError;
        const bool link = it->is_symlink(typeError);
        if (!link && it->is_directory(typeError)) {
            if (recurse) subfolders.push_back(it->path());
        } else if (it->is_regular_file(typeError)) {
            out.files.push_back(it->path().string());
        } else {
            ++out.skipped;
        }
    }
    if (ec) out.unreadable.push_back({folder.string(), "folder only partly read (" + ec.message() + ")"});
    for (const fs::path& sub : subfolders) walk(sub, recurse, out);
}

std::string lowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Whether the file's name ends in one of the extensions (none: any name).
bool extensionListed(const std::string& path, const std::vector<std::string>& extensions) {
    if (extensions.empty()) return true;
    const std::string name = fs::path(path).filename().string();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    const std::string extension = lowerCase(std::string_view(name).substr(dot + 1));
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

void addFile(std::string path, const ListOptions& options, InputList& list) {
    if (extensionListed(path, options.extensions)) {
        list.items.push_back({std::move(path), {}});
    } else {
        ++list.otherExtensions;
    }
}

void addFolder(const std::string& folder, const ListOptions& options, InputList& list) {
    FolderWalk found;
    walk(folder, options.recurse, found);
    std::sort(found.files.begin(), found.files.end());
    for (auto& f : found.files) addFile(std::move(f), options, list);
    for (auto& u : found.unreadable) list.items.push_back(std::move(u));
    if (found.skipped != 0) {
        list.notes.push_back(folder + ": skipped " + std::to_string(found.skipped) +
                             (found.skipped == 1 ? " entry that is" : " entries that are") + " not a regular file");
    }
}

}  // namespace

std::vector<std::string> extensionList(const std::vector<std::string>& given) {
    std::vector<std::string> out;
    for (const std::string& option : given) {
        size_t start = 0;
        while (start <= option.size()) {
            size_t comma = option.find(',', start);
            if (comma == std::string::npos) comma = option.size();
            std::string_view one = std::string_view(option).substr(start, comma - start);
            while (!one.empty() && one.front() == '.') one.remove_prefix(1);
            if (!one.empty()) out.push_back(lowerCase(one));
            start = comma + 1;
        }
    }
    return out;
}

InputList listInputs(const std::vector<std::string>& arguments, std::istream& in, const ListOptions& options) {
    InputList list;
    for (const std::string& argument : arguments) {
        if (argument == "-") {
            std::string name;
            while (std::getline(in, name, options.nulSeparated ? '\0' : '\n')) {
                if (!options.nulSeparated && !name.empty() && name.back() == '\r') name.pop_back();
                if (!name.empty()) addFile(std::move(name), options, list);
            }
            continue;
        }
        std::error_code ec;
        if (fs::is_directory(argument, ec)) {
            addFolder(argument, options, list);
        } else {
            addFile(argument, options, list);
        }
    }
    return list;
}

size_t runBatch(const std::vector<InputItem>& items, unsigned jobs, bool progress,
                const std::function<FileOutcome(const InputItem&)>& inspect,
                const std::function<bool(const InputItem&, const FileOutcome&)>& report) {
    auto run = [&](const InputItem& item) { return inspect(item); };
    size_t failed = 0;
    size_t done = 0;
    auto showProgress = [&] {
        if (progress) std::fprintf(stderr, "\rshw3view: %zu of %zu files", done, items.size());
    };
    auto clearProgress = [&] {
        if (progress) std::fputs("\r\033[K", stderr);
    };
    auto deliver = [&](const InputItem& item, const FileOutcome& outcome) {
        clearProgress();
        bool goOn = report(item, outcome);
        if (outcome.failed) ++failed;
        ++done;
        if (goOn) showProgress();
        return goOn;
    };

    jobs = std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(std::max<size_t>(items.size(), 1))));
    auto oneAtATime = [&] {
        for (const InputItem& item : items) {
            if (!deliver(item, run(item))) break;
        }
        clearProgress();
        return failed;
    };
    if (jobs == 1) return oneAtATime();

    // Heaps grow in large steps and keep what they had: the threads would
    // otherwise wait on each other in the kernel, where growing or trimming
    // a heap and every first touch of fresh memory take the same lock.
    mallopt(M_TOP_PAD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);

    // Each file has a result slot of its own, filled by the worker that read
    // it and emptied here in input order; no lock is shared on the way. The
    // workers take files in input order; finished results that wait for
    // their turn are bounded by their size, not their number, so one large
    // or slow file holds back the printing but not the reading of the ones
    // after it until kHeldBytes of output waits. The file being waited for
    // is always taken by a worker that never waits itself. Flags and
    // counters that are waited on are 32-bit: waiting is a bare futex.
    // A result is freed by the worker that made it, once printed: freeing
    // it here would take the lock of that worker's heap while it works.
    enum : uint32_t { kReading = 0, kFinished = 1, kPrinted = 2 };
    struct Slot {
        std::atomic<uint32_t> state{kReading};
        FileOutcome outcome;
    };
    auto slots = std::make_unique<Slot[]>(items.size());
    std::atomic<size_t> next{0};
    std::atomic<size_t> delivered{0};
    std::atomic<uint32_t> deliveries{0};  // changes with every delivery and at a stop, to wait on
    std::atomic<size_t> held{0};          // bytes of finished results not printed yet
    std::atomic<bool> stopped{false};     // the output failed: nothing more is delivered
    auto weight = [](const FileOutcome& outcome) {
        size_t bytes = kSlotWeight + outcome.out.capacity();
        for (const std::string& e : outcome.errors) bytes += e.capacity();
        for (const std::string& w : outcome.warnings) bytes += w.capacity();
        return bytes;
    };
    auto mayStart = [&](size_t i) {
        return stopped.load(std::memory_order_acquire) || i <= delivered.load(std::memory_order_acquire) ||
               held.load(std::memory_order_acquire) <= kHeldBytes;
    };
    std::vector<std::jthread> workers;
    workers.reserve(jobs);
    auto work = [&] {
        std::vector<size_t> made;  // this worker's results not freed yet
        auto freePrinted = [&] {
            std::erase_if(made, [&](size_t j) {
                if (slots[j].state.load(std::memory_order_acquire) != kPrinted) return false;
                // Moved out and destroyed here: assigning an empty outcome
                // would keep the strings' buffers.
                FileOutcome freed = std::move(slots[j].outcome);
                return true;
            });
        };
        for (size_t i = next.fetch_add(1); i < items.size(); i = next.fetch_add(1)) {
            for (uint32_t seen = deliveries.load(std::memory_order_acquire); !mayStart(i);
                 seen = deliveries.load(std::memory_order_acquire)) {
                deliveries.wait(seen, std::memory_order_acquire);
            }
            if (stopped.load(std::memory_order_acquire)) return;
            freePrinted();
            Slot& slot = slots[i];
            slot.outcome = run(items[i]);
            held.fetch_add(weight(slot.outcome), std::memory_order_acq_rel);
            made.push_back(i);
            slot.state.store(kFinished, std::memory_order_release);
            slot.state.notify_one();
        }
    };
    // Threads that cannot be started (no memory for their stacks, a limit
    // on processes) mean fewer workers, said once; none at all, the files
    // one at a time here.
    std::string notStarted;
    for (unsigned w = 0; w < jobs && notStarted.empty(); ++w) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error& e) {
            notStarted = e.code().message();
        }
    }
    if (!notStarted.empty()) {
        std::fprintf(stderr, "shw3view: could start only %zu of %u workers (%s): reading %s\n", workers.size(), jobs,
                     notStarted.c_str(), workers.empty() ? "one file at a time" : "with fewer");
        if (workers.empty()) return oneAtATime();
    }
    for (size_t i = 0; i < items.size(); ++i) {
        Slot& slot = slots[i];
        slot.state.wait(kReading, std::memory_order_acquire);
        held.fetch_sub(weight(slot.outcome), std::memory_order_acq_rel);
        delivered.store(i + 1, std::memory_order_release);
        deliveries.fetch_add(1, std::memory_order_release);
        deliveries.notify_all();
        const bool goOn = deliver(items[i], slot.outcome);
        slot.state.store(kPrinted, std::memory_order_release);
        if (!goOn) {
            stopped.store(true, std::memory_order_release);
            deliveries.fetch_add(1, std::memory_order_release);
            deliveries.notify_all();
            break;
        }
    }
    clearProgress();
    return failed;
}

}  // namespace shw3view
