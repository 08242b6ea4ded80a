// shw3view_batch.cpp: input listing and the ordered parallel runner.
#include "shw3view_batch.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <istream>
#include <memory>
#include <mutex>
#include <new>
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

struct UnreadableFolder {
    std::vector<size_t> place;  // where the walk met it: the index of each folder on its way down
    InputItem item;
};

struct FolderWalk {
    std::vector<UnreadableFolder> unreadable;
    size_t skipped = 0;  // entries that are no regular file or folder
};

enum class EntryKind { File, Folder, Other };

// What the entry name of an open folder is, from the type the folder
// listing gives: no system call but for links (followed: a link to a
// regular file is a file, to a folder an entry of another kind, so that a
// loop of links cannot make the walk go on forever) and file systems that do
// not say. Asked relative to the folder, so that its path is not walked
// again for each entry.
EntryKind entryKind(int folder, const char* name, unsigned char type) {
    struct stat info {};
    if (type == DT_UNKNOWN) {
        if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::Other;
        if (S_ISDIR(info.st_mode)) return EntryKind::Folder;
        if (S_ISREG(info.st_mode)) return EntryKind::File;
        if (!S_ISLNK(info.st_mode)) return EntryKind::Other;
        type = DT_LNK;
    }
    if (type == DT_DIR) return EntryKind::Folder;
    if (type == DT_REG) return EntryKind::File;
    if (type == DT_LNK && ::fstatat(folder, name, &info, 0) == 0 && S_ISREG(info.st_mode)) return EntryKind::File;
    return EntryKind::Other;
}

std::string errorText(int error) { return std::error_code(error, std::generic_category()).message(); }

// Walks folder and, with recurse, its subfolders, handing each regular file
// to found in the order of their whole paths' bytes, as they are met: a
// folder's entries are sorted by name, a subfolder's as its name with the
// separator after it, which is where its files' paths sort. Each file is
// first given to met as the listing meets it, before its folder is sorted;
// what met returns (its index among those, or SIZE_MAX) comes to found with
// it. Only the folders on the way down are held. Returns false once found
// does.
bool walk(const std::string& folder, bool recurse, std::vector<size_t>& place, FolderWalk& out,
          const std::function<size_t(const std::string& prefix, std::string_view name)>& met,
          const std::function<bool(std::string, bool, size_t)>& found) {
    // Every path in the folder starts with this, so they sort as their
    // names do; the names are short and compared without it.
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + '/';
    struct Entry {
        std::string key;  // the name; a subfolder's with a separator after it
        size_t met = 0;   // a subfolder's place among the folder's subfolders as listed; a file's twin ahead
        bool folder = false;
    };
    std::vector<Entry> entries;
    size_t subfolders = 0;
    int error = 0;
    {
        DIR* listing = ::opendir(folder.c_str());
        if (listing == nullptr) {
            out.unreadable.push_back({place, {folder, "unreadable folder (" + errorText(errno) + ")"}});
            return true;
        }
        std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, ::closedir);
        const int listed = ::dirfd(listing);
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(listing);
            if (entry == nullptr) {
                error = errno;
                break;
            }
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            switch (entryKind(listed, entry->d_name, entry->d_type)) {
                case EntryKind::Folder:
                    if (recurse) entries.push_back({std::string(name) + '/', subfolders++, true});
                    break;
                case EntryKind::File:
                    entries.push_back({std::string(name), met(prefix, name), false});
                    break;
                case EntryKind::Other:
                    ++out.skipped;
                    break;
            }
        }
    }
    if (error != 0) out.unreadable.push_back({place, {folder, "folder only partly read (" + errorText(error) + ")"}});
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    for (Entry& e : entries) {
        if (!e.folder) {
            if (!found(prefix + e.key, true, e.met)) return false;
            continue;
        }
        e.key.pop_back();
        place.push_back(e.met);
        const bool goOn = walk(prefix + e.key, recurse, place, out, met, found);
        place.pop_back();
        if (!goOn) return false;
    }
    return true;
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

bool addFile(std::string path, const ListOptions& options, ListSummary& summary, InputFeed& feed,
             bool regular = false, size_t ahead = SIZE_MAX) {
    if (extensionListed(path, options.extensions)) return feed.add({std::move(path), {}, regular, ahead});
    ++summary.otherExtensions;
    return true;
}

// A folder's files as they are found; the folders that could not be read
// after them, in the order the walk met them.
bool addFolder(const std::string& folder, const ListOptions& options, ListSummary& summary, InputFeed& feed) {
    FolderWalk walked;
    std::vector<size_t> place;
    const bool goOn = walk(
        folder, options.recurse, place, walked,
        [&](const std::string& prefix, std::string_view name) {
            // Asked first, so that no path is made for a file not taken.
            if (!feed.wantsAhead()) return SIZE_MAX;
            std::string path = prefix;
            path += name;
            // Those of other extensions are left out here as they are below.
            if (!extensionListed(path, options.extensions)) return SIZE_MAX;
            return feed.addAhead({std::move(path), {}, true});
        },
        [&](std::string path, bool regular, size_t ahead) {
            return addFile(std::move(path), options, summary, feed, regular, ahead);
        });
    if (!goOn) return false;
    std::stable_sort(walked.unreadable.begin(), walked.unreadable.end(),
                     [](const UnreadableFolder& a, const UnreadableFolder& b) { return a.place < b.place; });
    for (auto& u : walked.unreadable) {
        if (!feed.add(std::move(u.item))) return false;
    }
    if (walked.skipped != 0) {
        summary.notes.push_back(folder + ": skipped " + std::to_string(walked.skipped) +
                                (walked.skipped == 1 ? " entry that is" : " entries that are") +
                                " not a regular file");
    }
    return true;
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

template <class Ready>
void InputFeed::waitUntil(Ready ready) {
    if (ready()) return;
    std::unique_lock lock(mutex_);
    waiting_.fetch_add(1, std::memory_order_seq_cst);
    changed_.wait(lock, ready);
    waiting_.fetch_sub(1, std::memory_order_relaxed);
}

void InputFeed::wake() {
    // A waiter counts itself under the lock before it looks again, so one
    // that is not counted yet will see the change.
    if (waiting_.load(std::memory_order_seq_cst) == 0) return;
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
}

bool InputFeed::add(InputItem item) {
    if (stopped_.load()) return false;
    const size_t i = count_.load(std::memory_order_relaxed);
    items_[i] = std::move(item);
    count_.store(i + 1, std::memory_order_seq_cst);
    wake();
    return true;
}

bool InputFeed::wantsAhead() const {
    return wantsAhead_.load(std::memory_order_relaxed) && !stopped_.load() &&
           aheadCount_.load(std::memory_order_relaxed) - aheadTaken_.load(std::memory_order_acquire) < kAheadBacklog;
}

size_t InputFeed::addAhead(InputItem item) {
    if (!wantsAhead()) return SIZE_MAX;
    const size_t i = aheadCount_.load(std::memory_order_relaxed);
    if (!ahead_) {
        try {
            ahead_ = std::make_unique<StableArray<InputItem>>();
        } catch (const std::bad_alloc&) {
            return SIZE_MAX;  // the file comes in its turn alone
        }
    }
    (*ahead_)[i] = std::move(item);
    aheadCount_.store(i + 1, std::memory_order_seq_cst);
    wake();
    return i;
}

void InputFeed::close() {
    closed_.store(true, std::memory_order_seq_cst);
    wake();
}

void InputFeed::mayBeLong() {
    mayBeLong_.store(true, std::memory_order_seq_cst);
    wake();
}

void InputFeed::stop() {
    stopped_.store(true, std::memory_order_seq_cst);
    wake();
}

const InputItem* InputFeed::at(size_t i) {
    waitUntil([&] {
        return i < count_.load() || closed_.load() ||
               stopped_.load();
    });
    if (stopped_.load() || i >= count_.load()) return nullptr;
    return &items_[i];
}

const InputItem* InputFeed::listedAt(size_t i) {
    return i < count_.load(std::memory_order_acquire) ? &items_[i] : nullptr;
}

bool InputFeed::takeAhead(size_t* index) {
    size_t a = aheadTaken_.load(std::memory_order_acquire);
    do {
        if (a >= aheadCount_.load(std::memory_order_acquire)) return false;
    } while (!aheadTaken_.compare_exchange_weak(a, a + 1, std::memory_order_acq_rel));
    *index = a;
    return true;
}

void InputFeed::waitForMore(size_t i, bool ahead) {
    waitUntil([&] {
        return i < count_.load() || closed_.load() || stopped_.load() ||
               (ahead && aheadCount_.load() > aheadTaken_.load());
    });
}

bool InputFeed::many() {
    waitUntil([&] {
        return count_.load() > 1 || closed_.load() ||
               stopped_.load();
    });
    return count_.load() > 1;
}

bool InputFeed::mayBeMany() {
    waitUntil([&] { return count_.load() > 1 || closed_.load() || stopped_.load() || mayBeLong_.load(); });
    return count_.load() > 1 || (mayBeLong_.load() && !closed_.load());
}

const std::deque<InputItem>& InputFeed::all() {
    waitUntil([&] { return closed_.load() || stopped_.load(); });
    std::lock_guard lock(mutex_);
    const size_t count = count_.load();
    for (size_t i = copied_.size(); i < count; ++i) copied_.push_back(items_[i]);
    return copied_;
}

size_t InputFeed::listed() { return count_.load(std::memory_order_acquire); }

ListSummary listInputs(const std::vector<std::string>& arguments, std::istream& in, const ListOptions& options,
                       InputFeed& feed) {
    ListSummary summary;
    // Closed however listing ends, so that the runner never waits for more.
    struct Closer {
        InputFeed& feed;
        ~Closer() { feed.close(); }
    } closer{feed};
    for (const std::string& argument : arguments) {
        if (argument == "-") {
            feed.mayBeLong();
            std::string name;
            while (std::getline(in, name, options.nulSeparated ? '\0' : '\n')) {
                if (!options.nulSeparated && !name.empty() && name.back() == '\r') name.pop_back();
                if (!name.empty() && !addFile(std::move(name), options, summary, feed)) return summary;
            }
            // The stream gives up without a word on what it cannot take in
            // (memory ran out): the names after would be lost unsaid.
            if (in.bad() && !feed.add({"-", "the list of files on standard input was read only in part"})) {
                return summary;
            }
            continue;
        }
        std::error_code ec;
        const fs::file_status status = fs::status(argument, ec);
        const bool folder = fs::is_directory(status);
        if (folder) feed.mayBeLong();
        const bool goOn = folder ? addFolder(argument, options, summary, feed)
                                 : addFile(argument, options, summary, feed, fs::is_regular_file(status));
        if (!goOn) break;
    }
    return summary;
}

InputList listInputs(const std::vector<std::string>& arguments, std::istream& in, const ListOptions& options) {
    InputFeed feed;
    InputList list;
    static_cast<ListSummary&>(list) = listInputs(arguments, in, options, feed);
    const std::deque<InputItem>& items = feed.all();
    list.items.assign(items.begin(), items.end());
    return list;
}

size_t runBatch(const std::vector<InputItem>& items, unsigned jobs, bool progress,
                const std::function<FileOutcome(const InputItem&)>& inspect,
                const std::function<bool(const InputItem&, const FileOutcome&)>& report) {
    InputFeed feed;
    for (const InputItem& item : items) feed.add(item);
    feed.close();
    return runBatch(feed, jobs, progress, inspect, report);
}

size_t runBatch(InputFeed& items, unsigned jobs, bool progress,
                const std::function<FileOutcome(const InputItem&)>& inspect,
                const std::function<bool(const InputItem&, const FileOutcome&)>& report) {
    return runBatch(
        items, jobs, progress, [&](const InputItem& item, const AtHead&) { return inspect(item); }, report, {});
}

size_t runBatch(InputFeed& items, unsigned jobs, bool progress,
                const std::function<FileOutcome(const InputItem&, const AtHead&)>& inspect,
                const std::function<bool(const InputItem&, const FileOutcome&)>& report,
                const BeforeWaiting& beforeWaiting) {
    auto wait = [&](bool surely) { return !beforeWaiting || beforeWaiting(surely); };
    // The file the runner waits for: every one before it is reported.
    std::atomic<size_t> head{SIZE_MAX};
    auto run = [&](const InputItem& item, size_t i) {
        bool cleared = false;
        const AtHead atHead = [&, i] {
            if (head.load(std::memory_order_acquire) != i) return false;
            // Its output goes out below the progress line, not after it.
            if (!cleared && progress) std::fputs("\r\033[K", stderr);
            cleared = true;
            return true;
        };
        return inspect(item, atHead);
    };
    size_t failed = 0;
    size_t done = 0;
    auto showProgress = [&] {
        if (progress) std::fprintf(stderr, "\rshw3view: %zu of %zu files", done, items.listed());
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

    // No more threads than files, where the list is known to be short. A
    // folder's files come only once it is read and sorted: its workers are
    // started meanwhile, so that they are ready when the files come.
    if (!items.mayBeMany()) jobs = 1;
    if (items.ended()) jobs = static_cast<unsigned>(std::min<size_t>(jobs, std::max<size_t>(items.listed(), 1)));
    auto oneAtATime = [&] {
        for (size_t i = 0;; ++i) {
            bool goOn = i < items.listed() || items.ended() || wait(true);
            const InputItem* item = goOn ? items.at(i) : nullptr;
            if (item == nullptr && goOn) break;
            if (goOn && i > 0) goOn = wait(false);
            if (goOn) {
                head.store(i, std::memory_order_release);
                goOn = deliver(*item, run(*item, i));
            }
            if (!goOn) {
                items.stop();
                break;
            }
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
    // While a folder is listed, its files come only once it is sorted: the
    // workers meanwhile read them as the listing meets them (the items
    // ahead), into slots of their own, and a file read so comes from there
    // in its turn (its slot in order says kAhead). Each is claimed once,
    // by whoever comes first: ahead, or in its turn.
    // A worker that runs out of memory on the way gives its file back
    // (kGivenBack): it is read here in its turn, with the memory there is
    // then, so that a passing shortage costs the batch no file. What the
    // worker's inspect threw had written nothing at the head: a file whose
    // output has begun ends with an error outcome of its own.
    enum : uint32_t { kReading = 0, kFinished = 1, kPrinted = 2, kAhead = 3, kGivenBack = 4 };
    enum : uint32_t { kFree = 0, kClaimedAhead = 1, kClaimedInTurn = 2 };
    struct Slot {
        std::atomic<uint32_t> state{kReading};
        std::atomic<uint32_t> claim{kFree};  // of a slot ahead
        FileOutcome outcome;
        Slot* madeNext = nullptr;  // in the worker's list of results not freed yet
    };
    // Made a block ahead of the files taken, where they stay.
    StableArray<Slot> slotAt_;
    slotAt_.prepare(0);
    auto slotAt = [&](size_t i) -> Slot& { return slotAt_[i]; };
    // The slots of files read ahead, made when the first is wanted: a list
    // that never meets a folder goes without (the table alone is 512 KiB of
    // address space, which a process under a limit may not have). Null
    // when they could not be made: every file is then read in its turn.
    std::unique_ptr<StableArray<Slot>> aheadSlots;
    std::once_flag aheadSlotsMade;
    auto aheadAt = [&]() -> StableArray<Slot>* {
        std::call_once(aheadSlotsMade, [&] {
            try {
                aheadSlots = std::make_unique<StableArray<Slot>>();
            } catch (const std::bad_alloc&) {
            }
        });
        return aheadSlots.get();
    };
    items.wantAhead();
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
    // A file read ahead is never at the head of the order when it is read:
    // its output is held whole, as long as the held output allows.
    const AtHead neverAtHead = [] { return false; };
    auto mayReadAhead = [&] {
        return !stopped.load(std::memory_order_acquire) && held.load(std::memory_order_acquire) <= kHeldBytes;
    };
    std::vector<std::jthread> workers;
    workers.reserve(jobs);
    // Whatever the runner throws (memory it cannot get here), its workers
    // are stopped before they are joined: they would otherwise wait for
    // files or a turn that never come.
    struct StopOnThrow {
        InputFeed& items;
        std::atomic<bool>& stopped;
        std::atomic<uint32_t>& deliveries;
        int before = std::uncaught_exceptions();
        ~StopOnThrow() {
            if (std::uncaught_exceptions() == before) return;
            items.stop();
            stopped.store(true, std::memory_order_release);
            deliveries.fetch_add(1, std::memory_order_release);
            deliveries.notify_all();
        }
    } stopOnThrow{items, stopped, deliveries};
    // Fills slot with what inspecting the file gives; false when that ran
    // out of memory and the slot says the file is given back.
    auto fill = [&](Slot& slot, auto&& inspectIt) {
        try {
            slot.outcome = inspectIt();
        } catch (const std::bad_alloc&) {
            slot.state.store(kGivenBack, std::memory_order_release);
            slot.state.notify_one();
            return false;
        }
        held.fetch_add(weight(slot.outcome), std::memory_order_acq_rel);
        return true;
    };
    // The slot of a file taken in its turn; its block is made at the first
    // use if it could not be made ahead, waiting while memory is short,
    // since the printer waits on that slot (null once the batch stopped).
    auto slotTaken = [&](size_t i) -> Slot* {
        for (;;) {
            try {
                return &slotAt(i);
            } catch (const std::bad_alloc&) {
                if (stopped.load(std::memory_order_acquire)) return nullptr;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    };
    auto work = [&] {
        // This worker's results not freed yet, lists through their slots
        // (keeping them asks for no memory). Those read in their turn are
        // printed in the order this worker took them: the list is oldest
        // first and freeing stops at the first not printed. Those read ahead
        // are printed in their folder's order: their list is looked through
        // every few files.
        constexpr unsigned kAheadFreedEvery = 32;
        Slot* madeInTurn = nullptr;
        Slot** madeInTurnEnd = &madeInTurn;
        Slot* madeAhead = nullptr;
        unsigned untilAheadFreed = kAheadFreedEvery;
        // Lists a filled slot as this worker's and says it is finished.
        auto finish = [&](Slot& slot, bool ahead) {
            slot.madeNext = nullptr;
            if (ahead) {
                slot.madeNext = madeAhead;
                madeAhead = &slot;
            } else {
                *madeInTurnEnd = &slot;
                madeInTurnEnd = &slot.madeNext;
            }
            slot.state.store(kFinished, std::memory_order_release);
            slot.state.notify_one();
        };
        auto printed = [](Slot& slot) { return slot.state.load(std::memory_order_acquire) == kPrinted; };
        // Moved out and destroyed here: assigning an empty outcome would
        // keep the strings' buffers.
        auto release = [](Slot& slot) { FileOutcome freed = std::move(slot.outcome); };
        auto freePrinted = [&] {
            while (madeInTurn != nullptr && printed(*madeInTurn)) {
                Slot& freed = *madeInTurn;
                madeInTurn = freed.madeNext;
                release(freed);
            }
            if (madeInTurn == nullptr) madeInTurnEnd = &madeInTurn;
            if (--untilAheadFreed != 0) return;
            untilAheadFreed = kAheadFreedEvery;
            for (Slot** link = &madeAhead; *link != nullptr;) {
                Slot& freed = **link;
                if (!printed(freed)) {
                    link = &freed.madeNext;
                    continue;
                }
                *link = freed.madeNext;
                release(freed);
            }
        };
        // The next file met ahead that nobody took: false when there is none
        // (or no more may be held).
        auto readAhead = [&] {
            size_t a = 0;
            if (!mayReadAhead() || !items.takeAhead(&a)) return false;
            // Without slots for it, the file comes in its turn.
            StableArray<Slot>* slots = aheadAt();
            if (slots == nullptr) return true;
            Slot& slot = (*slots)[a];
            uint32_t free = kFree;
            if (!slot.claim.compare_exchange_strong(free, kClaimedAhead, std::memory_order_acq_rel)) return true;
            freePrinted();
            if (!fill(slot, [&] { return inspect(items.ahead(a), neverAtHead); })) return true;
            finish(slot, true);
            return true;
        };
        for (size_t i = next.fetch_add(1);; i = next.fetch_add(1)) {
            const InputItem* item = items.listedAt(i);
            while (item == nullptr && !items.ended() && !stopped.load(std::memory_order_acquire)) {
                if (!readAhead()) {
                    items.waitForMore(i, mayReadAhead());
                }
                item = items.listedAt(i);
            }
            if (item == nullptr) item = items.at(i);
            if (item == nullptr) return;
            Slot* taken = slotTaken(i);
            if (taken == nullptr) return;
            Slot& slot = *taken;
            if (StableArray<Slot>* slots = item->ahead != SIZE_MAX ? aheadAt() : nullptr) {
                uint32_t free = kFree;
                if (!(*slots)[item->ahead].claim.compare_exchange_strong(free, kClaimedInTurn,
                                                                          std::memory_order_acq_rel)) {
                    // Read ahead, or being read: it is printed from there.
                    slot.state.store(kAhead, std::memory_order_release);
                    slot.state.notify_one();
                    continue;
                }
            }
            for (uint32_t seen = deliveries.load(std::memory_order_acquire); !mayStart(i);
                 seen = deliveries.load(std::memory_order_acquire)) {
                deliveries.wait(seen, std::memory_order_acquire);
            }
            if (stopped.load(std::memory_order_acquire)) return;
            freePrinted();
            if (i % StableArray<Slot>::kBlock == 0) {
                try {
                    slotAt_.prepare(i + StableArray<Slot>::kBlock);
                } catch (const std::bad_alloc&) {
                    // made at its first use instead
                }
            }
            if (fill(slot, [&] { return run(*item, i); })) finish(slot, false);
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
        } catch (const std::bad_alloc&) {
            notStarted = "out of memory";
        }
    }
    if (!notStarted.empty()) {
        // Memory is short: a heap that must grow in large steps could not
        // grow at all in what is left.
        mallopt(M_TOP_PAD, 0);
        std::fprintf(stderr, "shw3view: could start only %zu of %u workers (%s): reading %s\n", workers.size(), jobs,
                     notStarted.c_str(), workers.empty() ? "one file at a time" : "with fewer");
        if (workers.empty()) return oneAtATime();
    }
    for (size_t i = 0;; ++i) {
        bool goOn = i < items.listed() || items.ended() || wait(true);
        const InputItem* item = goOn ? items.at(i) : nullptr;
        if (item == nullptr && goOn) break;
        if (goOn && slotAt(i).state.load(std::memory_order_acquire) == kReading) goOn = wait(true);
        Slot* from = goOn ? &slotAt(i) : nullptr;
        if (goOn) {
            // From here the file's reader may write its output itself.
            head.store(i, std::memory_order_release);
            from->state.wait(kReading, std::memory_order_acquire);
            if (from->state.load(std::memory_order_acquire) == kAhead) {
                from = &(*aheadAt())[item->ahead];
                if (from->state.load(std::memory_order_acquire) == kReading) goOn = wait(true);
                if (goOn) from->state.wait(kReading, std::memory_order_acquire);
            }
        }
        if (goOn) {
            Slot& slot = *from;
            const bool givenBack = slot.state.load(std::memory_order_acquire) == kGivenBack;
            if (givenBack) {
                slot.outcome = run(*item, i);
            } else {
                held.fetch_sub(weight(slot.outcome), std::memory_order_acq_rel);
            }
            delivered.store(i + 1, std::memory_order_release);
            deliveries.fetch_add(1, std::memory_order_release);
            deliveries.notify_all();
            goOn = deliver(*item, slot.outcome);
            if (givenBack) {
                FileOutcome freed = std::move(slot.outcome);  // made here, so freed here
            } else {
                slot.state.store(kPrinted, std::memory_order_release);
            }
        }
        if (!goOn) {
            items.stop();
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
