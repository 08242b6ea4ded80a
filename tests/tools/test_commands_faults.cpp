// test_commands_faults.cpp: shw3view where users lose data or wait forever
// when nothing guards them: output that cannot be written (closed, full),
// extraction of inputs with the same name and into folders that take no
// file, FIFOs and other files that are no regular files, folders that
// cannot be read, and files past the filter's 4 GiB reach.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "shw3_command_test_support.h"

namespace {

using namespace shw3test;

// Runs as an unprivileged user where the tests run as root, so that
// permissions apply; empty where they apply already.
std::string asUnprivilegedUser() {
    if (::geteuid() != 0) return "";
    return "setpriv --reuid=65534 --regid=65534 --clear-groups";
}

TEST_F(Commands, OutputThatCannotBeWrittenIsOneErrorAndExitOne) {
    for (const char* target : {">&-", ">/dev/full"}) {
        Result r = run("shw3view", "--json '" + sample("deck.shw") + "' '" + sample("plain.shw") + "'", "", target);
        EXPECT_EQ(r.exit, 1) << target;
        auto err = lines(r.err);
        ASSERT_EQ(err.size(), 1u) << target << ": " << r.err;
        EXPECT_EQ(err[0].rfind("shw3view: standard output: cannot write: ", 0), 0u) << err[0];
    }
    // The text report and the trace write through the same check.
    for (const char* mode : {"", "--trace"}) {
        Result r = run("shw3view", std::string(mode) + " '" + sample("plain.shw") + "'", "", ">/dev/full");
        EXPECT_EQ(r.exit, 1) << mode;
    }
}

// With standard output closed, a file opened once another one has let go of
// descriptor 1 would get it, and the JSON lines would land in that file.
TEST_F(Commands, ClosedStandardOutputNeverTakesAnObjectFile) {
    std::string names;
    for (int i = 0; i < 40; ++i) {
        std::string name = "doc" + std::to_string(i) + ".shw";
        fs::copy_file(sample(i % 2 == 0 ? "deck.shw" : "plain.shw"), dir_ / name);
        names += path(name) + "\n";
    }
    Result r = run("shw3view", "--json -j 8 --extract '" + path("out") + "' -", names, ">&-");
    EXPECT_EQ(r.exit, 1);
    ASSERT_TRUE(fs::exists(dir_ / "out"));
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / "out")) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(slurp(entry.path()).find("\"file\""), std::string::npos) << entry.path();
    }
}

TEST_F(Commands, InputsWithTheSameNameExtractToTheirOwnPlaces) {
    // Two different documents, both named x.shw.
    fs::create_directories(dir_ / "a");
    fs::create_directories(dir_ / "b");
    fs::copy_file(sample("deck.shw"), dir_ / "a" / "x.shw");
    fs::copy_file(sample("plain.shw"), dir_ / "b" / "x.shw");
    for (const char* jobs : {"1", "2"}) {
        fs::remove_all(dir_ / "out");
        Result r = run("shw3view", std::string("--json -j ") + jobs + " --extract '" + path("out") + "' '" +
                                       path("a/x.shw") + "' '" + path("b/x.shw") + "'");
        ASSERT_EQ(r.exit, 0) << r.err;
        auto out = lines(r.out);
        ASSERT_EQ(out.size(), 2u);
        std::map<std::string, std::string> listed;  // path -> the input it came from
        size_t objects = 0;
        for (const std::string& line : out) {
            Json j = parseLine(line);
            for (const Json& e : j["extracted"]) {
                std::string where = e["path"];
                EXPECT_TRUE(listed.emplace(where, j["file"]).second) << "two inputs share " << where;
                EXPECT_EQ(fs::file_size(where), e["bytes"].get<uint64_t>()) << where;
            }
            for (const Json& section : j["sections"]) objects += section.value("objects", Json::array()).size();
        }
        EXPECT_EQ(listed.size(), objects);
        size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(dir_ / "out")) {
            if (!entry.is_regular_file()) continue;
            ++files;
            EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
        }
        EXPECT_EQ(files, objects) << "-j " << jobs;
        EXPECT_TRUE(fs::exists(dir_ / "out" / "a" / "x.shw.slide2.1.bin"));
        EXPECT_TRUE(fs::exists(dir_ / "out" / "b" / "x.shw.slide2.1.bin"));
        EXPECT_EQ(slurp(dir_ / "out" / "a" / "x.shw.slide2.1.bin").size(), 1200u);
    }
}

TEST_F(Commands, ATargetThatTakesNoFileIsOneErrorPerInput) {
    spit(dir_ / "blocker", "a file, not a folder");
    Result r = run("shw3view", "--extract '" + path("blocker/out") + "' '" + sample("deck.shw") + "' '" +
                                   sample("plain.shw") + "'");
    EXPECT_EQ(r.exit, 1);
    auto err = lines(r.err);
    ASSERT_EQ(err.size(), 2u) << r.err;
    EXPECT_EQ(err[0], "shw3view: " + sample("deck.shw") + ": cannot extract objects into " + path("blocker/out") +
                          ": Not a directory");
    EXPECT_EQ(err[1].rfind("shw3view: " + sample("plain.shw") + ": cannot extract objects into ", 0), 0u) << err[1];
}

TEST_F(Commands, OnlyRegularFilesAreReadAndNothingWaitsOnAFifo) {
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    const std::string limit = "timeout 20";
    Result named = run("shw3view", "--json '" + path("fifo") + "'", "", "", limit);
    EXPECT_EQ(named.exit, 1);
    EXPECT_EQ(named.err, "shw3view: " + path("fifo") + ": not a regular file\n");
    EXPECT_EQ(parseLine(lines(named.out).at(0))["error"]["code"], "not-regular");
    Result listed = run("shw3view", "--json -", path("fifo") + "\n", "", limit);
    EXPECT_EQ(listed.exit, 1);
    EXPECT_EQ(listed.err, "shw3view: " + path("fifo") + ": not a regular file\n");

    // Inside a folder it is skipped and counted; the folder's documents are read.
    fs::create_directories(dir_ / "folder");
    fs::copy_file(sample("plain.shw"), dir_ / "folder" / "plain.shw");
    ASSERT_EQ(::mkfifo((dir_ / "folder" / "pipe").c_str(), 0600), 0);
    Result folder = run("shw3view", "--json '" + path("folder") + "'", "", "", limit);
    EXPECT_EQ(folder.exit, 0) << folder.err;
    EXPECT_EQ(folder.err, "shw3view: " + path("folder") + ": skipped 1 entry that is not a regular file\n");
    EXPECT_EQ(lines(folder.out).size(), 1u);
}

TEST_F(Commands, FoldersThatCannotBeReadAreErrors) {
    fs::create_directories(dir_ / "top" / "locked");
    fs::create_directories(dir_ / "closed");
    fs::copy_file(sample("plain.shw"), dir_ / "top" / "plain.shw");
    fs::copy_file(sample("plain.shw"), dir_ / "top" / "locked" / "hidden.shw");
    ::chmod(dir_.c_str(), 0755);
    ::chmod((dir_ / "top").c_str(), 0755);
    ::chmod((dir_ / "top" / "plain.shw").c_str(), 0644);
    ::chmod((dir_ / "top" / "locked").c_str(), 0);
    ::chmod((dir_ / "closed").c_str(), 0);
    // The unprivileged user writes its outputs into a folder of its own.
    ::chmod(dir_.c_str(), 0777);
    for (const char* name : {"stdin", "stdout", "stderr"}) ::chmod((dir_ / name).c_str(), 0666);
    Result r = run("shw3view", "--json '" + path("top") + "' '" + path("closed") + "'", "", "", asUnprivilegedUser());
    ::chmod((dir_ / "top" / "locked").c_str(), 0755);
    ::chmod((dir_ / "closed").c_str(), 0755);
    EXPECT_EQ(r.exit, 1) << r.err;
    auto err = lines(r.err);
    ASSERT_EQ(err.size(), 2u) << r.err;
    EXPECT_EQ(err[0], "shw3view: " + path("top/locked") + ": unreadable folder (Permission denied)");
    EXPECT_EQ(err[1], "shw3view: " + path("closed") + ": unreadable folder (Permission denied)");
    auto out = lines(r.out);
    ASSERT_EQ(out.size(), 3u) << r.out;
    EXPECT_EQ(parseLine(out[0])["file"], path("top/plain.shw"));
}

TEST_F(Commands, ANameWithALineEndStaysOneErrorLine) {
    Result r = run("shw3view", "'" + path("two\nlines") + "'");
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, "shw3view: " + path("two\\x0alines") + ": missing (no such file)\n");
}

TEST_F(Commands, FilesPastFourGibibytesAreRefused) {
    // Sparse: the test writes the plain sample and a hole after it.
    spit(dir_ / "huge.shw", slurp(sample("plain.shw")));
    fs::resize_file(dir_ / "huge.shw", (uintmax_t{1} << 32) + 100);
    for (const char* type : {"", "--type 1550 "}) {
        Result r = run("shw3view", std::string("--json ") + type + "'" + path("huge.shw") + "'");
        EXPECT_EQ(r.exit, 1) << type;
        Json error = parseLine(lines(r.out).at(0))["error"];
        EXPECT_EQ(error["code"], "too-large") << type;
        EXPECT_EQ(error["message"].get<std::string>().rfind("too large (4294967396 bytes", 0), 0u) << error;
    }
}

}  // namespace
