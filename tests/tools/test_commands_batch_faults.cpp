// test_commands_batch_faults.cpp: shw3view batches that one file or one
// passing shortage must not take down: files cut short while they are read,
// descriptors and memory that run out for a while, workers that cannot
// start. Each file gets its line; the files after it are read.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shw3_command_test_support.h"
#include "shw3_docbuilder.h"

namespace {

using namespace shw3test;
using shw3testing::Bytes;

// A document of a few megabytes whose slides' objects lie all over it, so
// that the filter reads from every part of the file.
Bytes spreadDocument() {
    shw3testing::PresentationBuilder builder;
    for (int i = 0; i < 40; ++i) {
        builder.noteText("note " + std::to_string(i));
        builder.slide({{2, static_cast<uint16_t>(i)}});
        builder.packet(2, shw3testing::picture(Bytes(60000, static_cast<uint8_t>(i))));
    }
    return builder.build();
}

// One file rewritten and cut short over and over while a batch reads it
// and its copies: every run ends by itself with one line per file, the
// copies read as they always are, the changing one either read or its error.
TEST_F(Commands, AFileCutShortWhileTheBatchReadsItIsThatFilesLine) {
    const Bytes document = spreadDocument();
    const int kFiles = 12;
    std::string names;
    for (int i = 0; i < kFiles; ++i) {
        spit(dir_ / ("copy" + std::to_string(i) + ".shw"), std::string(document.begin(), document.end()));
        names += path("copy" + std::to_string(i) + ".shw") + "\n";
    }
    const std::string victim = path("copy5.shw");
    std::atomic<bool> done{false};
    std::thread cutter([&] {
        while (!done.load()) {
            fs::resize_file(victim, 70000);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            spit(victim, std::string(document.begin(), document.end()));
        }
    });
    std::vector<Result> runs;
    for (int round = 0; round < 6; ++round) runs.push_back(run("shw3view", "--json -j 4 -", names));
    done = true;
    cutter.join();
    for (const Result& r : runs) {
        ASSERT_TRUE(r.exit == 0 || r.exit == 1) << "exit " << r.exit << "\n" << r.err;
        const auto out = lines(r.out);
        ASSERT_EQ(out.size(), static_cast<size_t>(kFiles)) << r.err;
        for (size_t i = 0; i < out.size(); ++i) {
            const Json line = parseLine(out[i]);
            if (i == 5 && line.contains("error")) {
                const std::string code = line["error"]["code"];
                EXPECT_TRUE(code == "changed" || code == "not-a-presentation" || code == "damaged") << out[i];
                continue;
            }
            EXPECT_FALSE(line.contains("error")) << out[i];
            EXPECT_EQ(line["sections"].size(), 80u) << i;
        }
    }
}

}  // namespace
