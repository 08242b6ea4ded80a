// test_batch_runner.cpp: shw3view's batch runner on its own, with stand-in
// inspections: results in input order whatever the order of finishing, a
// slow file that does not stop the reading of the files after it, the
// bound on finished results held back for it, results freed once printed,
// a list that is still coming, files read ahead of their turn while their
// folder is listed, files given back by a worker that ran out of memory, a
// shortage that stops the run, and folders walked in the order of their files' whole
// paths.
#include <gtest/gtest.h>
#include <malloc.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <numeric>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "shw3view_batch.h"

namespace {

using shw3view::FileOutcome;
using shw3view::InputItem;

FileOutcome outcome(std::string out, bool failed = false) {
    FileOutcome o;
    o.out = std::move(out);
    o.failed = failed;
    return o;
}

std::vector<InputItem> numbered(size_t count) {
    std::vector<InputItem> items;
    for (size_t i = 0; i < count; ++i) items.push_back({std::to_string(i), i % 97 == 5 ? "unlisted" : ""});
    return items;
}

TEST(BatchRunner, ReportsInInputOrderWhateverFinishesFirst) {
    // Past two of the blocks (4,096 each) that hold the result slots.
    const std::vector<InputItem> items = numbered(9000);
    for (unsigned jobs : {1u, 3u, 16u}) {
        std::vector<std::string> seen;
        size_t failed = shw3view::runBatch(
            items, jobs, false,
            [](const InputItem& item) {
                if (!item.error.empty()) return outcome({}, true);
                const std::string& path = item.path;
                // Uneven work, so that later files often finish first.
                std::minstd_rand random(static_cast<unsigned>(std::stoul(path)));
                if (random() % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
                return outcome(path, std::stoul(path) % 10 == 0);
            },
            [&](const InputItem& item, const FileOutcome& result) {
                seen.push_back(item.error.empty() ? result.out : "error " + item.path);
                return true;
            });
        ASSERT_EQ(seen.size(), items.size()) << jobs << " jobs";
        size_t expectedFailures = 0;
        for (size_t i = 0; i < items.size(); ++i) {
            const bool unlisted = !items[i].error.empty();
            EXPECT_EQ(seen[i], unlisted ? "error " + items[i].path : items[i].path) << jobs << " jobs";
            if (unlisted || i % 10 == 0) ++expectedFailures;
        }
        EXPECT_EQ(failed, expectedFailures) << jobs << " jobs";
    }
}

// Once the output fails, nothing more is reported and the workers stop.
TEST(BatchRunner, StopsOnceTheOutputFails) {
    const std::vector<InputItem> items = numbered(5000);
    for (unsigned jobs : {1u, 8u}) {
        std::atomic<size_t> inspected{0};
        size_t reported = 0;
        shw3view::runBatch(
            items, jobs, false,
            [&](const InputItem& item) {
                ++inspected;
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                return outcome(item.path);
            },
            [&](const InputItem&, const FileOutcome&) { return ++reported < 10; });
        EXPECT_EQ(reported, 10u) << jobs << " jobs";
        EXPECT_LT(inspected.load(), items.size()) << jobs << " jobs";
    }
}

// The first file is read only once all the others have been: with small
// results nothing stops the workers from going past it.
TEST(BatchRunner, ASlowFileDoesNotHoldBackTheReadingOfTheOthers) {
    const size_t count = 2000;
    std::atomic<size_t> others{0};
    std::atomic<bool> sawAll{false};
    std::vector<InputItem> items;
    for (size_t i = 0; i < count; ++i) items.push_back({std::to_string(i), {}});
    size_t reported = 0;
    shw3view::runBatch(
        items, 4, false,
        [&](const InputItem& item) {
            const std::string& path = item.path;
            if (path == "0") {
                // Bounded, so that a runner that does hold back fails instead of hanging.
                for (int wait = 0; wait < 5000 && others.load() < count - 1; ++wait) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                sawAll = others.load() == count - 1;
            } else {
                ++others;
            }
            return outcome(path + "\n");
        },
        [&](const InputItem&, const FileOutcome&) { return ++reported > 0; });
    EXPECT_TRUE(sawAll) << "only " << others.load() << " files were read while the first one was";
    EXPECT_EQ(reported, count);
}

// Large results are held back only up to a bound: while the first file is
// slow, the workers stop once that much finished output waits.
TEST(BatchRunner, FinishedOutputHeldBackIsBounded) {
    const size_t count = 400;
    const size_t resultSize = 1u << 20;
    std::atomic<size_t> started{0};
    std::atomic<size_t> startedWhileSlow{0};
    std::vector<InputItem> items;
    for (size_t i = 0; i < count; ++i) items.push_back({std::to_string(i), {}});
    shw3view::runBatch(
        items, 8, false,
        [&](const InputItem& item) {
            const std::string& path = item.path;
            ++started;
            if (path == "0") {
                // Until the others stop starting.
                size_t before = 0;
                do {
                    before = started.load();
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                } while (started.load() != before);
                startedWhileSlow = started.load();
            }
            return outcome(std::string(resultSize, 'x'));
        },
        [](const InputItem&, const FileOutcome&) { return true; });
    // 64 MiB of held output is 64 results, plus one in hand per worker.
    EXPECT_LT(startedWhileSlow.load(), 64u + 8u + 2u);
    EXPECT_GT(startedWhileSlow.load(), 32u) << "the workers went on past the slow file";
}

// A result is freed once it is printed: the heap in use stays flat
// however many files go through (kept, these results would take 375 MB).
TEST(BatchRunner, PrintedResultsAreFreed) {
    const size_t count = 6000;
    const size_t resultSize = 64u << 10;
    std::vector<InputItem> items;
    for (size_t i = 0; i < count; ++i) items.push_back({std::to_string(i), {}});
    size_t highest = 0;
    shw3view::runBatch(
        items, 4, false, [&](const InputItem&) { return outcome(std::string(resultSize, 'x')); },
        [&](const InputItem&, const FileOutcome&) {
            highest = std::max(highest, mallinfo2().uordblks);
            return true;
        });
    // The held-back bound (64 MiB), what the workers have in hand, and the
    // printed results of a worker still busy with its next file: each
    // worker frees its own when it takes a file, so on a loaded machine a
    // worker kept off its core holds up to its share of another 64 MiB.
    EXPECT_LT(highest, size_t{144} << 20);
}

// A list that comes slowly: the first result is printed while the list is
// still being made, results stay in order, and a stop on the output ends
// the run without waiting for the rest of the list (the lister is told).
TEST(BatchRunner, TakesTheListAsItComes) {
    struct Case {
        unsigned jobs;
        size_t stopAfter;  // reports that succeed; 0: all of them
    };
    for (const Case c : {Case{1, 0}, Case{6, 0}, Case{1, 3}, Case{6, 3}}) {
        const size_t count = 200;
        shw3view::InputFeed feed;
        std::atomic<bool> listEnded{false};
        std::atomic<bool> firstReported{false};
        std::atomic<bool> refused{false};
        std::thread lister([&] {
            for (size_t i = 0; i < count; ++i) {
                // Unlisted items in the middle keep their place.
                if (!feed.add({std::to_string(i), i == 7 || i == 100 ? "unlisted" : ""})) {
                    refused = true;
                    break;
                }
                // Holds the rest back until the first result is out
                // (bounded, so that a runner that waits for the whole list
                // fails instead of hanging).
                if (i == 2) {
                    for (int wait = 0; wait < 5000 && !firstReported; ++wait) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                }
                if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            listEnded = true;
            feed.close();
        });
        std::vector<std::string> seen;
        bool reportedBeforeTheEnd = false;
        const size_t failed = shw3view::runBatch(
            feed, c.jobs, false,
            [](const InputItem& item) { return outcome(item.path, !item.error.empty()); },
            [&](const InputItem& item, const FileOutcome& result) {
                if (seen.empty()) reportedBeforeTheEnd = !listEnded;
                seen.push_back(item.error.empty() ? result.out : "error " + item.path);
                firstReported = true;
                return c.stopAfter == 0 || seen.size() < c.stopAfter;
            });
        lister.join();
        EXPECT_TRUE(reportedBeforeTheEnd) << c.jobs << " jobs";
        const size_t expected = c.stopAfter == 0 ? count : c.stopAfter;
        ASSERT_EQ(seen.size(), expected) << c.jobs << " jobs";
        for (size_t i = 0; i < expected; ++i) {
            const std::string name = std::to_string(i);
            EXPECT_EQ(seen[i], i == 7 || i == 100 ? "error " + name : name) << c.jobs << " jobs";
        }
        if (c.stopAfter == 0) {
            EXPECT_EQ(failed, 2u) << c.jobs << " jobs";
        } else {
            EXPECT_TRUE(refused) << c.jobs << " jobs: the lister was not told of the stop";
        }
    }
}

// A list said to be long (a folder being walked) has its workers started
// before its first file comes; one known to be short is read on the
// calling thread. Either way every file listed is reported, also when the
// long list ends with one file or none.
TEST(BatchRunner, StartsWorkersEarlyOnlyForAListThatMayBeLong) {
    struct Case {
        bool mayBeLong;
        size_t count;
        bool onWorkers;  // the files inspected on threads of the runner's own
    };
    for (const Case c : {Case{false, 1, false}, Case{true, 1, true}, Case{true, 0, true}, Case{true, 5, true}}) {
        shw3view::InputFeed feed;
        if (c.mayBeLong) feed.mayBeLong();
        std::thread lister([&] {
            // Late, so that the runner has decided on its threads before.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            for (size_t i = 0; i < c.count; ++i) feed.add({std::to_string(i), {}});
            feed.close();
        });
        const std::thread::id caller = std::this_thread::get_id();
        std::atomic<size_t> onCaller{0};
        std::vector<std::string> seen;
        shw3view::runBatch(
            feed, 6, false,
            [&](const InputItem& item) {
                if (std::this_thread::get_id() == caller) ++onCaller;
                return outcome(item.path);
            },
            [&](const InputItem&, const FileOutcome& result) {
                seen.push_back(result.out);
                return true;
            });
        lister.join();
        ASSERT_EQ(seen.size(), c.count) << c.mayBeLong << " " << c.count;
        for (size_t i = 0; i < c.count; ++i) EXPECT_EQ(seen[i], std::to_string(i));
        EXPECT_EQ(onCaller.load(), c.onWorkers ? 0 : c.count) << c.mayBeLong << " " << c.count;
    }
}

// While a folder is listed its files are met before they are sorted: the
// workers read them then, and each file is still read once and reported
// in its turn (also when the run stops part way); what is held of files
// read ahead is bounded as for any other.
TEST(BatchRunner, ReadsFilesAheadOfTheirTurnOnce) {
    auto name = [](size_t n) {
        std::string out = "f";
        out += std::to_string(n);
        return out;
    };
    struct Case {
        size_t stopAfter;    // reports that succeed; 0: all of them
        size_t resultSize;   // of each file's output
        size_t mostAhead;    // files read ahead at most (0: no bound looked at)
    };
    for (const Case c : {Case{0, 8, 0}, Case{5, 8, 0}, Case{0, 1u << 20, 64 + 6 + 2}}) {
        const size_t count = 300;
        shw3view::InputFeed feed;
        feed.mayBeLong();
        std::mutex lock;
        std::map<std::string, int> inspected;
        std::atomic<size_t> readAhead{0};
        std::thread lister([&] {
            // Bounded waits, so that a runner that never reads ahead fails
            // instead of hanging.
            for (int wait = 0; wait < 5000 && !feed.wantsAhead(); ++wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // Met in an order of the folder's own; sorted, they are 0, 1, ...
            std::vector<size_t> met(count);
            std::iota(met.begin(), met.end(), 0);
            std::shuffle(met.begin(), met.end(), std::minstd_rand(7));
            std::vector<size_t> twin(count, SIZE_MAX);
            for (size_t m : met) twin[m] = feed.addAhead({name(m), {}, true});
            for (int wait = 0; wait < 5000 && readAhead.load() < 20; ++wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (c.mostAhead != 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
            for (size_t i = 0; i < count; ++i) {
                if (!feed.add({name(i), {}, true, twin[i]})) break;
            }
            feed.close();
        });
        std::vector<std::string> seen;
        shw3view::runBatch(
            feed, 6, false,
            [&](const InputItem& item) {
                if (item.ahead == SIZE_MAX) ++readAhead;
                {
                    std::lock_guard hold(lock);
                    ++inspected[item.path];
                }
                return outcome(item.path + std::string(c.resultSize, '.'));
            },
            [&](const InputItem& item, const FileOutcome& result) {
                EXPECT_EQ(result.out, item.path + std::string(c.resultSize, '.'));
                seen.push_back(item.path);
                return c.stopAfter == 0 || seen.size() < c.stopAfter;
            });
        lister.join();
        const size_t expected = c.stopAfter == 0 ? count : c.stopAfter;
        ASSERT_EQ(seen.size(), expected) << c.stopAfter;
        for (size_t i = 0; i < expected; ++i) EXPECT_EQ(seen[i], name(i));
        EXPECT_GE(readAhead.load(), 20u) << "no file was read while the folder was listed";
        for (const auto& [path, times] : inspected) EXPECT_EQ(times, 1) << path << " read more than once";
        if (c.mostAhead != 0) {
            EXPECT_LE(readAhead.load(), c.mostAhead) << "held output past its bound";
        }
        if (c.stopAfter == 0) {
            EXPECT_EQ(inspected.size(), count);
        }
    }
}

// Files are handed on ahead only while few wait to be taken: a folder of
// millions whose readers are held back is not listed twice over.
TEST(BatchRunner, FilesAheadWaitingToBeTakenAreBounded) {
    shw3view::InputFeed feed;
    feed.wantAhead();
    const size_t bound = shw3view::InputFeed::kAheadBacklog;
    for (size_t i = 0; i < bound; ++i) ASSERT_EQ(feed.addAhead({"f", {}, true}), i);
    EXPECT_EQ(feed.addAhead({"past", {}, true}), SIZE_MAX);
    size_t taken = SIZE_MAX;
    ASSERT_TRUE(feed.takeAhead(&taken));
    EXPECT_EQ(taken, 0u);
    EXPECT_EQ(feed.addAhead({"room again", {}, true}), bound);
    EXPECT_EQ(feed.ahead(bound).path, "room again");
}

// A worker that runs out of memory gives its file back: the file is read
// in its turn by the runner's own thread, whether it was taken in its turn
// or ahead, and the batch loses nothing.
TEST(BatchRunner, FilesWhoseWorkerRunsOutOfMemoryAreReadInTheirTurn) {
    const size_t count = 400;
    for (const bool ahead : {false, true}) {
        shw3view::InputFeed feed;
        feed.mayBeLong();
        std::thread lister([&] {
            std::vector<size_t> twin(count, SIZE_MAX);
            if (ahead) {
                for (int wait = 0; wait < 5000 && !feed.wantsAhead(); ++wait) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                for (size_t i = count; i-- > 0;) twin[i] = feed.addAhead({std::to_string(i), {}, true});
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            for (size_t i = 0; i < count; ++i) feed.add({std::to_string(i), {}, true, twin[i]});
            feed.close();
        });
        const std::thread::id runner = std::this_thread::get_id();
        std::mutex lock;
        std::map<size_t, std::vector<bool>> byRunner;  // each file's readings: on the runner's thread or not
        std::vector<std::string> seen;
        shw3view::runBatch(
            feed, 6, false,
            [&](const InputItem& item) {
                const size_t n = std::stoul(item.path);
                const bool here = std::this_thread::get_id() == runner;
                {
                    std::lock_guard hold(lock);
                    byRunner[n].push_back(here);
                }
                if (!here && n % 7 == 3) throw std::bad_alloc();
                return outcome(item.path);
            },
            [&](const InputItem& item, const FileOutcome& result) {
                EXPECT_EQ(result.out, item.path);
                seen.push_back(item.path);
                return true;
            });
        lister.join();
        ASSERT_EQ(seen.size(), count) << (ahead ? "ahead" : "in turn");
        size_t givenBack = 0;
        for (size_t i = 0; i < count; ++i) {
            EXPECT_EQ(seen[i], std::to_string(i));
            const std::vector<bool>& readings = byRunner[i];
            ASSERT_FALSE(readings.empty()) << i;
            if (readings.size() == 2) {
                EXPECT_EQ(i % 7, 3u) << i << " read twice";
                EXPECT_TRUE(readings[1]) << i << " given back, then read by a worker again";
                ++givenBack;
            } else {
                EXPECT_EQ(readings.size(), 1u) << i;
            }
        }
        EXPECT_GT(givenBack, 0u) << (ahead ? "ahead" : "in turn");
    }
}

// A shortage the runner's own thread cannot get past either stops the run
// with the error: the files before are reported, the workers and the
// listing stop, and nothing waits forever.
TEST(BatchRunner, AShortageThatDoesNotPassStopsTheRun) {
    shw3view::InputFeed feed;
    feed.mayBeLong();
    std::atomic<bool> listingStopped{false};
    std::thread lister([&] {
        for (size_t i = 0; i < 100000; ++i) {
            if (!feed.add({std::to_string(i), {}, true})) {
                listingStopped = true;
                break;
            }
            if (i % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        feed.close();
    });
    std::vector<std::string> seen;
    EXPECT_THROW(shw3view::runBatch(
                     feed, 6, false,
                     [&](const InputItem& item) {
                         if (item.path == "50") throw std::bad_alloc();
                         return outcome(item.path);
                     },
                     [&](const InputItem& item, const FileOutcome&) {
                         seen.push_back(item.path);
                         return true;
                     }),
                 std::bad_alloc);
    lister.join();
    ASSERT_EQ(seen.size(), 50u);
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], std::to_string(i));
    EXPECT_TRUE(listingStopped) << "the listing went on after the run stopped";
}

// Folders give their files in the order of the whole paths' bytes, as one
// sort of every path would, with names that sort around the separator
// ("b.txt" < "b/..." < "b0"); the other entries are counted in a note, and
// files of other extensions in the count.
TEST(BatchListing, FoldersGiveTheirFilesInTheOrderOfTheirPaths) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("shw3-listing-" + std::to_string(getpid()));
    fs::remove_all(root);
    for (const char* name : {"b.txt", "b/x0", "b/x.shw", "b/x/y.shw", "b/x/y/z.shw", "b0", "b-c/d.shw", "B/e.shw", "a.shw",
                             "b/a b.shw", "b/x-/w.shw", "c/empty/.keep.shw"}) {
        fs::create_directories((root / name).parent_path());
        std::ofstream(root / name) << "x";
    }
    fs::create_symlink(root / "b", root / "link-to-b");  // not followed: an entry of another kind
    fs::create_symlink(root / "missing", root / "broken.shw");  // a link to nothing: the same
    fs::create_symlink(root / "a.shw", root / "link-to-a.shw");  // a link to a file is that file
    std::vector<std::string> expected{(root / "link-to-a.shw").string()};
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && !entry.is_symlink()) expected.push_back(entry.path().string());
    }
    std::sort(expected.begin(), expected.end());

    std::istringstream noInput;
    const shw3view::InputList all = shw3view::listInputs({root.string()}, noInput);
    std::vector<std::string> listed;
    for (const InputItem& item : all.items) listed.push_back(item.path);
    EXPECT_EQ(listed, expected);
    ASSERT_EQ(all.notes.size(), 1u);
    EXPECT_EQ(all.notes[0], root.string() + ": skipped 2 entries that are not a regular file");

    shw3view::ListOptions onlyShw;
    onlyShw.extensions = {"shw"};
    onlyShw.recurse = false;
    const shw3view::InputList top = shw3view::listInputs({root.string()}, noInput, onlyShw);
    ASSERT_EQ(top.items.size(), 2u);
    EXPECT_EQ(top.items[0].path, (root / "a.shw").string());
    EXPECT_EQ(top.items[1].path, (root / "link-to-a.shw").string());
    EXPECT_EQ(top.otherExtensions, 2u);  // b.txt, b0

    // Asked for, each file is met ahead too, as the same path; those of
    // other extensions are not.
    shw3view::InputFeed feed;
    feed.wantAhead();
    shw3view::listInputs({root.string()}, noInput, onlyShw, feed);
    ASSERT_EQ(feed.aheadListed(), 2u);
    for (const InputItem& item : feed.all()) {
        ASSERT_LT(item.ahead, feed.aheadListed()) << item.path;
        EXPECT_EQ(feed.ahead(item.ahead).path, item.path);
    }
    fs::remove_all(root);
}

}  // namespace

// A list of names on standard input that breaks off (the stream ran out of
// memory, which it keeps to itself) ends with an error item, not quietly:
// the names after it would otherwise be lost unsaid.
TEST(BatchListing, AListOnStandardInputThatBreaksOffSaysSo) {
    struct BreaksOff : std::streambuf {
        std::string text = "a.shw\nb.shw\nc";
        bool given = false;
        int_type underflow() override {
            if (given) throw std::bad_alloc();
            given = true;
            setg(text.data(), text.data(), text.data() + text.size());
            return traits_type::to_int_type(text[0]);
        }
    };
    struct Case {
        bool breaks;
        std::vector<std::string> expected;  // path, then its error if any
    };
    for (const Case& c : {Case{false, {"a.shw", "", "b.shw", "", "c", ""}},
                          Case{true, {"a.shw", "", "b.shw", "", "-",
                                      "the list of files on standard input was read only in part"}}}) {
        BreaksOff broken;
        std::istringstream whole("a.shw\nb.shw\nc");
        std::istream in(&broken);
        const shw3view::InputList list = shw3view::listInputs({"-"}, c.breaks ? in : whole, {});
        std::vector<std::string> seen;
        for (const InputItem& item : list.items) {
            seen.push_back(item.path);
            seen.push_back(item.error);
        }
        EXPECT_EQ(seen, c.expected) << (c.breaks ? "breaks off" : "whole");
    }
}
