// shw3view_batch.cpp: input listing and the ordered parallel runner.
#include "shw3view_batch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <istream>
#include <mutex>
#include <optional>
#include <thread>

namespace shw3view {

namespace {

namespace fs = std::filesystem;

struct FolderWalk {
    std::vector<std::string> files;
    std::vector<InputItem> unreadable;  // folders that could not be read
    size_t skipped = 0;                 // entries that are no regular file or folder
};

// Walks folder and its subfolders (without following links to folders, so
// that a loop of links cannot make it walk forever).
void walk(const fs::path& folder, FolderWalk& out) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        out.unreadable.push_back({folder.string(), "unreadable folder (" + ec.message() + ")"});
        return;
    }
    std::vector<fs::path> subfolders;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code typeError;
        fs::file_status status = it->symlink_status(typeError);
        if (fs::is_symlink(status)) status = it->status(typeError);
        if (fs::is_directory(status) && !it->is_symlink(typeError)) {
            subfolders.push_back(it->path());
        } else if (fs::is_regular_file(status)) {
            out.files.push_back(it->path().string());
        } else {
            ++out.skipped;
        }
    }
    if (ec) out.unreadable.push_back({folder.string(), "folder only partly read (" + ec.message() + ")"});
    for (const fs::path& sub : subfolders) walk(sub, out);
}

void addFolder(const std::string& folder, InputList& list) {
    FolderWalk found;
    walk(folder, found);
    std::sort(found.files.begin(), found.files.end());
    for (auto& f : found.files) list.items.push_back({std::move(f), {}});
    for (auto& u : found.unreadable) list.items.push_back(std::move(u));
    if (found.skipped != 0) {
        list.notes.push_back(folder + ": skipped " + std::to_string(found.skipped) +
                             (found.skipped == 1 ? " entry that is" : " entries that are") + " not a regular file");
    }
}

}  // namespace

InputList listInputs(const std::vector<std::string>& arguments, std::istream& in) {
    InputList list;
    for (const std::string& argument : arguments) {
        if (argument == "-") {
            std::string line;
            while (std::getline(in, line)) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (!line.empty()) list.items.push_back({line, {}});
            }
            continue;
        }
        std::error_code ec;
        if (fs::is_directory(argument, ec)) {
            addFolder(argument, list);
        } else {
            list.items.push_back({argument, {}});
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
    if (jobs == 1) {
        for (const InputItem& item : items) {
            if (!deliver(item, run(item))) break;
        }
        clearProgress();
        return failed;
    }

    // Results wait for their turn in input order; a slow file holds back at
    // most `window` finished ones, so memory stays bounded over any number
    // of files. The file being waited for is always taken by some worker.
    const size_t window = 4 * size_t{jobs} + 64;
    std::vector<std::optional<FileOutcome>> results(items.size());
    std::mutex mutex;
    std::condition_variable ready;
    std::condition_variable room;
    size_t delivered = 0;
    bool stopped = false;  // the output failed: nothing more is delivered
    std::atomic<size_t> next{0};
    std::vector<std::jthread> workers;
    workers.reserve(jobs);
    for (unsigned w = 0; w < jobs; ++w) {
        workers.emplace_back([&] {
            for (size_t i = next++; i < items.size(); i = next++) {
                {
                    std::unique_lock lock(mutex);
                    room.wait(lock, [&] { return stopped || i < delivered + window; });
                    if (stopped) return;
                }
                FileOutcome outcome = run(items[i]);
                std::lock_guard lock(mutex);
                results[i] = std::move(outcome);
                ready.notify_all();
            }
        });
    }
    for (size_t i = 0; i < items.size(); ++i) {
        FileOutcome outcome;
        {
            std::unique_lock lock(mutex);
            ready.wait(lock, [&] { return results[i].has_value(); });
            outcome = std::move(*results[i]);
            results[i].reset();
            delivered = i + 1;
            room.notify_all();
        }
        if (!deliver(items[i], outcome)) {
            std::lock_guard lock(mutex);
            stopped = true;
            room.notify_all();
            break;
        }
    }
    clearProgress();
    return failed;
}

}  // namespace shw3view
