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

// A section's text is cut at --max-text bytes (at the start of a
// character), with a warning naming the section and exit 3; the other
// sections stay whole.
TEST_F(Commands, ASectionsTextIsCutAtTheLimitWithAWarning) {
    std::string eAcute;
    for (int i = 0; i < 3; ++i) eAcute += '\xE9';  // two bytes each in UTF-8
    const Bytes document = shw3testing::PresentationBuilder()
                               .noteText(std::string(300000, 'a'))
                               .noteText(eAcute)
                               .noteText("short")
                               .build();
    spit(dir_ / "long.shw", std::string(document.begin(), document.end()));
    struct Case {
        const char* option;
        std::vector<size_t> lengths;  // of the notes' texts
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases = {
        {"", {300000, 6, 5}, {}},
        {"--max-text 100k", {102400, 6, 5}, {"note 1: its text was cut at 102400 bytes"}},
        {"--max-text 5",
         {5, 4, 5},
         {"note 1: its text was cut at 5 bytes", "note 2: its text was cut at 5 bytes"}},
    };
    for (const Case& c : cases) {
        Result r = run("shw3view", std::string("--json ") + c.option + " " + quoted({path("long.shw")}));
        EXPECT_EQ(r.exit, c.warnings.empty() ? 0 : 3) << c.option << r.err;
        const Json line = parseLine(lines(r.out).at(0));
        std::vector<size_t> lengths;
        for (const Json& section : line["sections"]) lengths.push_back(section["text"].get<std::string>().size());
        EXPECT_EQ(lengths, c.lengths) << c.option;
        EXPECT_EQ(line.value("warnings", std::vector<std::string>{}), c.warnings) << c.option;
    }
}

// A note that runs over a hole in a sparse file: the zero words there are
// no characters, not millions of U+0000.
TEST_F(Commands, ZeroWordsOverAHoleAreNoText) {
    constexpr uint32_t kHole = 8u << 20;
    Bytes document = shw3testing::PresentationBuilder().noteText("hello").baseOverride(6, kHole).build();
    spit(dir_ / "sparse.shw", std::string(document.begin(), document.end()));
    fs::resize_file(dir_ / "sparse.shw", kHole + 4096);
    Result r = run("shw3view", "--json " + quoted({path("sparse.shw")}));
    ASSERT_EQ(r.exit, 0) << r.err;
    const Json line = parseLine(lines(r.out).at(0));
    ASSERT_FALSE(line["sections"].empty()) << r.out.substr(0, 300);
    EXPECT_EQ(line["sections"][0]["text"], "hello");
}

// Under a limit on address space the default -j cannot start all its
// threads: the batch runs on fewer, says so once, and every file has its
// line. (Sanitizers reserve far more address space than any such limit.)
TEST_F(Commands, WorkersThatCannotStartMeanFewerSaidOnce) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers need more address space than the limit leaves";
#else
    std::string names;
    for (int i = 0; i < 40; ++i) names += sample("plain.shw") + "\n";
    Result r = run("shw3view", "--json -j 40 -", names, "", "ulimit -v 150000;");
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(lines(r.out).size(), 40u);
    const auto err = lines(r.err);
    ASSERT_EQ(err.size(), 1u) << r.err;
    EXPECT_EQ(err[0].rfind("shw3view: could start only ", 0), 0u) << err[0];
#endif
}

}  // namespace
