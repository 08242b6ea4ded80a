// test_commands_corpora.cpp: shw3view over the folders people really have,
// where presentations lie among other programs' documents: only the
// presentations reported and the rest counted as skipped, the extension
// filter, NUL-separated names from find -print0, and folders read without
// their subfolders.
#include <gtest/gtest.h>

#include <algorithm>

#include "shw3_cfb_writer.h"
#include "shw3_command_test_support.h"
#include "shw3_compound.h"

namespace {

using namespace shw3test;

// The "file" of each JSON line.
std::vector<std::string> filesOf(const Result& r) {
    std::vector<std::string> out;
    for (const std::string& line : lines(r.out)) out.push_back(parseLine(line)["file"]);
    return out;
}

class MixedCorpus : public Commands {
protected:
    void SetUp() override {
        Commands::SetUp();
        fs::create_directories(dir_ / "mixed");
        fs::copy_file(sample("deck.shw"), dir_ / "mixed" / "a-deck.shw");
        fs::copy_file(sample("plain.shw"), dir_ / "mixed" / "b-plain.shw");
        std::string error;
        ASSERT_TRUE(shw3host::writeCompoundFile(path("mixed/c-letter.doc"), {{"WordDocument", std::vector<uint8_t>(700, 1)}},
                                                &error))
            << error;
        spit(dir_ / "mixed" / "d-notes.txt", "plain text, no presentation");
        spit(dir_ / "mixed" / "e-empty", "");
    }
};

TEST_F(MixedCorpus, OnlyPresentationsAreReportedAndTheOthersCounted) {
    Result all = run("shw3view", "--json '" + path("mixed") + "'");
    EXPECT_EQ(all.exit, 1) << "without the option the others are failures";
    EXPECT_EQ(lines(all.out).size(), 5u);

    Result only = run("shw3view", "--json --only-presentations '" + path("mixed") + "'");
    EXPECT_EQ(only.exit, 0) << only.err;
    EXPECT_EQ(filesOf(only), (std::vector<std::string>{path("mixed/a-deck.shw"), path("mixed/b-plain.shw")}));
    EXPECT_EQ(only.err, "shw3view: skipped 3 files that are not presentations\n");

    // The report and the trace skip the same files; a trace is the same
    // with the option as without.
    Result text = run("shw3view", "--only-presentations '" + path("mixed") + "'");
    EXPECT_EQ(text.exit, 0);
    EXPECT_EQ(text.err, only.err);
    EXPECT_EQ(text.out.find("c-letter.doc"), std::string::npos);
    Result trace = run("shw3view", "--trace --only-presentations '" + path("mixed") + "'");
    EXPECT_EQ(trace.exit, 0);
    EXPECT_EQ(trace.err, only.err);
    Result traces = run("shw3view", "--trace '" + path("mixed/a-deck.shw") + "' '" + path("mixed/b-plain.shw") + "'");
    EXPECT_EQ(trace.out, traces.out);

    // With --properties, the files that are no compound files are skipped.
    Result sets = run("shw3view", "--properties --json --only-presentations '" + path("mixed") + "'");
    EXPECT_EQ(sets.exit, 0) << sets.err;
    EXPECT_EQ(filesOf(sets), (std::vector<std::string>{path("mixed/a-deck.shw"), path("mixed/c-letter.doc")}));
    EXPECT_EQ(sets.err, "shw3view: skipped 3 files that are not compound files\n");
    // Their traces skip the same files, and trace every compound file.
    Result setTraces = run("shw3view", "--properties --trace --only-presentations '" + path("mixed") + "'");
    EXPECT_EQ(setTraces.exit, 0) << setTraces.err;
    EXPECT_EQ(setTraces.err, sets.err);
    Result compound = run("shw3view", "--properties --trace " + quoted({path("mixed/a-deck.shw"), path("mixed/c-letter.doc")}));
    EXPECT_EQ(setTraces.out, compound.out);
}

// Files that are missing, unreadable or damaged still fail: they might be
// presentations.
TEST_F(MixedCorpus, FailuresThatMayBePresentationsStillFail) {
    std::string deck = slurp(sample("deck.shw"));
    spit(dir_ / "mixed" / "f-cut.shw", deck.substr(0, 700));
    Result r = run("shw3view", "--json --only-presentations - '" + path("mixed") + "'", path("gone.shw") + "\n");
    EXPECT_EQ(r.exit, 1);
    auto out = lines(r.out);
    ASSERT_EQ(out.size(), 4u) << r.out;
    EXPECT_EQ(parseLine(out[0])["error"]["code"], "missing");
    EXPECT_EQ(parseLine(out[3])["error"]["code"], "damaged");
    auto err = lines(r.err);
    ASSERT_EQ(err.size(), 3u) << r.err;
    EXPECT_EQ(err[2], "shw3view: skipped 3 files that are not presentations");
    Result one = run("shw3view", "--only-presentations '" + path("mixed/e-empty") + "'");
    EXPECT_EQ(one.exit, 0);
    EXPECT_EQ(one.err, "shw3view: skipped 1 file that is not a presentation\n");
}

// The extension filter, in any case, repeated or as a list, over folders,
// named files and names on standard input alike.
TEST_F(MixedCorpus, ExtensionsChooseTheFilesRead) {
    fs::create_directories(dir_ / "mixed" / "sub");
    fs::copy_file(sample("graphic.shw"), dir_ / "mixed" / "sub" / "G.SHW");
    fs::copy_file(sample("plain.shw"), dir_ / "mixed" / "sub" / "h.Pps");
    fs::copy_file(sample("plain.shw"), dir_ / "named.shw");
    fs::copy_file(sample("plain.shw"), dir_ / "named.ppt");
    struct Case {
        std::string options;
        std::vector<std::string> read;
        std::string skipped;
    };
    const std::vector<Case> cases = {
        {"--ext shw",
         {"mixed/a-deck.shw", "mixed/b-plain.shw", "mixed/sub/G.SHW", "named.shw"},
         "skipped 6 files whose names do not end in .shw"},
        {"--ext .SHW --ext pps",
         {"mixed/a-deck.shw", "mixed/b-plain.shw", "mixed/sub/G.SHW", "mixed/sub/h.Pps", "named.shw"},
         "skipped 5 files whose names do not end in .shw or .pps"},
        {"--ext shw,pps,ppt",
         {"mixed/a-deck.shw", "mixed/b-plain.shw", "mixed/sub/G.SHW", "mixed/sub/h.Pps", "named.shw", "named.ppt"},
         "skipped 4 files whose names do not end in .shw, .pps or .ppt"},
        {"--ext doc --only-presentations", {}, "skipped 10 files: 1 that is not a presentation, 9 whose names do not end in .doc"},
    };
    for (const Case& c : cases) {
        Result r = run("shw3view", "--json " + c.options + " '" + path("mixed") + "' '" + path("named.shw") + "' -",
                       path("named.ppt") + "\n" + path("mixed/d-notes.txt") + "\n");
        EXPECT_EQ(r.exit, 0) << c.options << ": " << r.err;
        std::vector<std::string> expected;
        for (const std::string& name : c.read) expected.push_back(path(name));
        std::vector<std::string> read = filesOf(r);
        std::sort(read.begin(), read.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(read, expected) << c.options;
        EXPECT_EQ(r.err, "shw3view: " + c.skipped + "\n") << c.options;
    }
}

// find -print0 | shw3view -0 -: names with line ends and spaces come
// through whole.
TEST_F(Commands, NulSeparatedNamesMayHoldLineEnds) {
    const std::vector<std::string> names = {"two\nlines.shw", "with space.shw", "tab\there.shw"};
    std::string listed;
    for (const std::string& name : names) {
        fs::copy_file(sample("plain.shw"), dir_ / name);
        listed += path(name) + '\0';
    }
    Result r = run("shw3view", "--json -0 -", listed);
    EXPECT_EQ(r.exit, 0) << r.err;
    std::vector<std::string> expected;
    for (const std::string& name : names) expected.push_back(path(name));
    EXPECT_EQ(filesOf(r), expected);

    ASSERT_EQ(std::system(("find '" + dir_.string() + "' -name '*.shw' -print0 >'" + path("found") + "'").c_str()), 0);
    Result found = run("shw3view", "--json --null -", slurp(dir_ / "found"));
    EXPECT_EQ(found.exit, 0) << found.err;
    EXPECT_EQ(lines(found.out).size(), names.size());
}

TEST_F(MixedCorpus, NoRecurseReadsOnlyTheFolderItself) {
    fs::create_directories(dir_ / "mixed" / "sub" / "deeper");
    fs::copy_file(sample("graphic.shw"), dir_ / "mixed" / "sub" / "g.shw");
    fs::copy_file(sample("graphic.shw"), dir_ / "mixed" / "sub" / "deeper" / "g.shw");
    Result flat = run("shw3view", "--json --no-recurse --ext shw '" + path("mixed") + "'");
    EXPECT_EQ(flat.exit, 0) << flat.err;
    EXPECT_EQ(filesOf(flat), (std::vector<std::string>{path("mixed/a-deck.shw"), path("mixed/b-plain.shw")}));
    Result deep = run("shw3view", "--json --ext shw '" + path("mixed") + "'");
    EXPECT_EQ(lines(deep.out).size(), 4u);
}

}  // namespace
