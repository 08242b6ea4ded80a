// shw3view_batch.h: the list of files a run works through (arguments,
// folders read recursively, names on standard input), the feed that hands
// them on as they are found (a folder's files also as its listing meets
// them, before they are sorted), and the runner that inspects them N at a
// time while printing results in input order.
#pragma once

#include <array>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <iosfwd>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "shw3view_file.h"

namespace shw3view {

struct InputItem {
    std::string path;
    std::string error;  // set when the item cannot even be listed (an unreadable folder)
    // Listing found a regular file there (opening checks it again, on the
    // open file, so that one changed since is still caught).
    bool regular = false;
    // The same file among those met ahead of their folder's sort
    // (InputFeed::ahead), or none.
    size_t ahead = SIZE_MAX;
};

// What listing says besides the items themselves.
struct ListSummary {
    // Notes on what listing left out ("FOLDER: skipped N entries that are
    // not regular files"), for standard error.
    std::vector<std::string> notes;
    // Files left out because their extension is not one of those listed.
    size_t otherExtensions = 0;
};

struct InputList : ListSummary {
    std::vector<InputItem> items;
};

// Elements that stay where they are as more are added, in blocks found
// through a table made once: reading one that is there takes no lock.
// Elements are made on first use, in order, by whoever asks first.
template <class T>
class StableArray {
public:
    static constexpr size_t kBlock = 4096;
    static constexpr size_t kBlocks = 1u << 16;  // 268 million elements

    // The table comes zeroed from the kernel, untouched until a block is
    // made: a short list touches one page of it, not all 512 KiB (a
    // pointer's atomic holds the pointer alone, so zero bytes are null).
    StableArray() : blocks_(static_cast<std::atomic<T*>*>(std::calloc(kBlocks, sizeof(std::atomic<T*>)))) {
        static_assert(sizeof(std::atomic<T*>) == sizeof(T*) && std::atomic<T*>::is_always_lock_free);
        if (!blocks_) throw std::bad_alloc();
    }
    ~StableArray() {
        for (size_t b = 0; b < made_; ++b) delete[] blocks_[b].load(std::memory_order_relaxed);
    }
    StableArray(const StableArray&) = delete;
    StableArray& operator=(const StableArray&) = delete;

    T& operator[](size_t i) {
        T* block = blocks_[i / kBlock].load(std::memory_order_acquire);
        if (block == nullptr) block = make(i / kBlock);
        return block[i % kBlock];
    }

    // Makes the block that holds element i, if it is not there yet, so that
    // those who come to it later find it made: the threads that reach a new
    // block at once would otherwise all wait while one of them makes it.
    void prepare(size_t i) {
        if (i / kBlock < kBlocks && blocks_[i / kBlock].load(std::memory_order_acquire) == nullptr) make(i / kBlock);
    }

private:
    T* make(size_t b) {
        std::lock_guard lock(grow_);
        T* block = blocks_[b].load(std::memory_order_relaxed);
        if (block == nullptr) {
            block = std::make_unique<T[]>(kBlock).release();
            blocks_[b].store(block, std::memory_order_release);
            made_ = std::max(made_, b + 1);
        }
        return block;
    }

    struct Free {
        void operator()(std::atomic<T*>* table) const { std::free(table); }
    };
    std::unique_ptr<std::atomic<T*>[], Free> blocks_;
    std::mutex grow_;
    size_t made_ = 0;  // blocks below it may have been made (under grow_)
};

// Items as listing finds them, taken by the runner while listing goes on.
// One thread adds, any number take; items stay where they are once added.
// A folder's files come in order only once the whole folder is listed and
// sorted; meanwhile, where the runner asks for them, they are also given as
// they are met (the items ahead), so that its workers can read them before
// their turn. Each such file then comes again in its place, naming its
// twin ahead.
class InputFeed {
public:
    // Listing's side. add returns false once the run has stopped, so that
    // listing need not go on.
    bool add(InputItem item);
    // Whether a file met ahead of its turn would be taken now: asked for,
    // the run not stopped, and fewer than kAheadBacklog waiting to be taken
    // (a folder of millions of files is not held twice). addAhead gives its
    // index among them once added, SIZE_MAX where it would not be taken.
    bool wantsAhead() const;
    size_t addAhead(InputItem item);
    static constexpr size_t kAheadBacklog = 4096;
    void close();
    // Says that the list may be long (a folder is walked, names come on a
    // pipe) before its items are there, so that the runner can start its
    // workers meanwhile.
    void mayBeLong();

    // The runner's side: item i, waiting for it until it is listed;
    // nullptr when the list ended before it.
    const InputItem* at(size_t i);
    // Item i if it is listed, without waiting.
    const InputItem* listedAt(size_t i);
    // Asks for the files of folders as their listing meets them.
    void wantAhead() { wantsAhead_.store(true, std::memory_order_relaxed); }
    // Items ahead listed so far, and one of them.
    size_t aheadListed() const { return aheadCount_.load(std::memory_order_acquire); }
    const InputItem& ahead(size_t i) { return (*ahead_)[i]; }
    // Takes the next item ahead not taken yet: false when there is none.
    // Each is taken once, by whichever thread comes first.
    bool takeAhead(size_t* index);
    // Waits until item i is listed, the list ends or stops, or (with
    // ahead) an item ahead is there to take.
    void waitForMore(size_t i, bool ahead);
    // Waits until a second item is listed or the list ends.
    bool many();
    // Waits until many() is known or the list is said to be long; whether
    // more than one item may come.
    bool mayBeMany();
    // Waits until the list ends; all of it.
    const std::deque<InputItem>& all();
    // Items listed so far; whether that is all of them.
    size_t listed();
    bool ended() const { return closed_.load(); }
    void stop();

private:
    // Items below count_ are there for good and read without the lock;
    // the lock is for waiting, and taken by add only when someone waits.
    StableArray<InputItem> items_;
    std::atomic<size_t> count_{0};
    // Made by the first addAhead (its table alone is 512 KiB of address
    // space): a list that never meets a folder goes without.
    std::unique_ptr<StableArray<InputItem>> ahead_;
    std::atomic<size_t> aheadCount_{0};
    std::atomic<size_t> aheadTaken_{0};
    std::atomic<bool> wantsAhead_{false};
    std::atomic<bool> closed_{false};
    std::atomic<bool> stopped_{false};
    std::atomic<bool> mayBeLong_{false};
    std::atomic<unsigned> waiting_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<InputItem> copied_;  // for all()
    template <class Ready>
    void waitUntil(Ready ready);
    void wake();
};

struct ListOptions {
    bool recurse = true;         // also the files in a folder's subfolders
    bool nulSeparated = false;   // names on standard input end with NUL bytes, not line ends
    // Only files whose name ends in a dot and one of these (lower case, no
    // dot; see extensionList); all files when empty.
    std::vector<std::string> extensions;
};

// The extensions of --ext options, each one or a comma list, with or
// without a leading dot, in lower case: {"SHW,.pps", "ppt"} -> shw, pps, ppt.
std::vector<std::string> extensionList(const std::vector<std::string>& given);

// Arguments in order; a folder becomes its regular files, recursively (or
// only its own, without options.recurse), in name order (entries of other
// kinds are skipped and counted; a folder that cannot be read is an item
// that failed); "-" becomes the names on in, one a line or NUL-separated
// (empty names skipped). Files listed or found whose extension is not
// listed in options are left out and counted, case aside.
// The same, handed to feed as they are found (which is closed after them).
ListSummary listInputs(const std::vector<std::string>& arguments, std::istream& in, const ListOptions& options,
                       InputFeed& feed);
InputList listInputs(const std::vector<std::string>& arguments, std::istream& in, const ListOptions& options = {});

// Runs inspect over every item with jobs threads and hands each outcome to
// report in input order, on the calling thread; once report returns false
// (the output cannot be written) the run stops. With progress, a line on
// standard error counts the files done. Returns the number of failed files.
// The items may still be coming: the runner starts on the first ones while
// listing goes on; a stop stops the feed too.
size_t runBatch(InputFeed& items, unsigned jobs, bool progress,
                const std::function<FileOutcome(const InputItem&)>& inspect,
                const std::function<bool(const InputItem&, const FileOutcome&)>& report);
size_t runBatch(const std::vector<InputItem>& items, unsigned jobs, bool progress,
                const std::function<FileOutcome(const InputItem&)>& inspect,
                const std::function<bool(const InputItem&, const FileOutcome&)>& report);

// Asked by the thread that reads a file: whether the file is at the head of
// the output order (every file before it reported, the runner waiting for
// this one), so that its output may go out before it ends. Once true, it
// stays true until the file is reported.
using AtHead = std::function<bool()>;
// Called on the runner's thread before it waits for a file still being read
// or a list still coming (true), or before it reads the next file itself
// (false), so that output held may go out first; false stops the run as a
// report that returns false does.
using BeforeWaiting = std::function<bool(bool surely)>;
size_t runBatch(InputFeed& items, unsigned jobs, bool progress,
                const std::function<FileOutcome(const InputItem&, const AtHead&)>& inspect,
                const std::function<bool(const InputItem&, const FileOutcome&)>& report,
                const BeforeWaiting& beforeWaiting);

}  // namespace shw3view
