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

void addFolder(const std::string& folder, std::vector<InputItem>& items) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<std::string> files;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) {
        items.push_back({folder, "unreadable folder (" + ec.message() + ")"});
        return;
    }
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code typeError;
        if (it->is_regular_file(typeError)) files.push_back(it->path().string());
    }
    std::sort(files.begin(), files.end());
    for (auto& f : files) items.push_back({std::move(f), {}});
    if (ec) items.push_back({folder, "folder only partly read (" + ec.message() + ")"});
}

}  // namespace

std::vector<InputItem> listInputs(const std::vector<std::string>& arguments, std::istream& in) {
    std::vector<InputItem> items;
    for (const std::string& argument : arguments) {
        if (argument == "-") {
            std::string line;
            while (std::getline(in, line)) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (!line.empty()) items.push_back({line, {}});
            }
            continue;
        }
        std::error_code ec;
        if (std::filesystem::is_directory(argument, ec)) {
            addFolder(argument, items);
        } else {
            items.push_back({argument, {}});
        }
    }
    return items;
}

size_t runBatch(const std::vector<InputItem>& items, unsigned jobs, bool progress,
                const std::function<FileOutcome(const std::string&)>& inspect,
                const std::function<void(const InputItem&, const FileOutcome&)>& report) {
    auto run = [&](const InputItem& item) {
        if (!item.error.empty()) {
            FileOutcome outcome;
            outcome.failed = true;
            outcome.errors.push_back(item.error);
            return outcome;
        }
        return inspect(item.path);
    };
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
        report(item, outcome);
        if (outcome.failed) ++failed;
        ++done;
        showProgress();
    };

    jobs = std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(std::max<size_t>(items.size(), 1))));
    if (jobs == 1) {
        for (const InputItem& item : items) deliver(item, run(item));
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
    std::atomic<size_t> next{0};
    std::vector<std::jthread> workers;
    workers.reserve(jobs);
    for (unsigned w = 0; w < jobs; ++w) {
        workers.emplace_back([&] {
            for (size_t i = next++; i < items.size(); i = next++) {
                {
                    std::unique_lock lock(mutex);
                    room.wait(lock, [&] { return i < delivered + window; });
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
        deliver(items[i], outcome);
    }
    clearProgress();
    return failed;
}

}  // namespace shw3view
