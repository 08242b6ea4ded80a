// test_commands_batch_stream.cpp: shw3view batches whose list is still
// being made while files are read: names on a pipe that come slowly are
// printed as they come, folders that cannot be read keep their place in the
// order among files, folders and names, and a failed output ends the run
// without waiting for the rest of the list.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "shw3_command_test_support.h"

namespace {

using namespace shw3test;

std::string asUnprivilegedUser() {
    if (::geteuid() != 0) return "";
    return "setpriv --reuid=65534 --regid=65534 --clear-groups";
}

// The shell waits (up to ten seconds) for WHAT before it writes the last
// names; if the wait ran out, it leaves the file "late".
std::string waitFor(const std::string& what, const std::string& late) {
    return "i=0; while [ ! -s '" + what + "' ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done; [ -s '" + what +
           "' ] || echo late >'" + late + "'";
}

TEST_F(Commands, NamesThatComeSlowlyArePrintedAsTheyCome) {
    for (const char* jobs : {"-j1", "-j4"}) {
        const std::string out = path(std::string("out") + jobs), late = path(std::string("late") + jobs);
        const std::string names = "printf '%s\\n' " + quoted({sample("deck.shw"), sample("plain.shw")});
        Result r = runShell("( { " + names + "; " + waitFor(out, late) + "; printf '%s\\n' " + quoted({sample("deck.shw")}) +
                            "; } | '" + kTools + "shw3view' --json " + jobs + " - >'" + out + "' )");
        EXPECT_EQ(r.exit, 0) << jobs << ": " << r.err;
        EXPECT_FALSE(fs::exists(late)) << jobs << ": nothing was printed before the list ended";
        auto printed = lines(slurp(out));
        ASSERT_EQ(printed.size(), 3u) << jobs;
        for (size_t i = 0; i < printed.size(); ++i) {
            EXPECT_EQ(parseLine(printed[i])["file"], sample(i == 1 ? "plain.shw" : "deck.shw")) << jobs << " line " << i;
        }
    }
}

// Today's order: a folder's files in name order, then the folders in it
// that could not be read; then the next argument. The note on the entries
// skipped comes after the results.
TEST_F(Commands, FoldersThatCannotBeReadKeepTheirPlace) {
    fs::create_directories(dir_ / "top" / "locked");
    fs::create_directories(dir_ / "closed");
    fs::copy_file(sample("plain.shw"), dir_ / "top" / "a.shw");
    fs::copy_file(sample("deck.shw"), dir_ / "top" / "z.shw");
    fs::copy_file(sample("plain.shw"), dir_ / "top" / "locked" / "hidden.shw");
    ASSERT_EQ(::mkfifo((dir_ / "top" / "pipe").c_str(), 0600), 0);
    ::chmod(dir_.c_str(), 0777);
    for (const char* name : {"top", "top/a.shw", "top/z.shw"}) ::chmod((dir_ / name).c_str(), 0755);
    ::chmod((dir_ / "top" / "a.shw").c_str(), 0644);
    ::chmod((dir_ / "top" / "z.shw").c_str(), 0644);
    ::chmod((dir_ / "top" / "locked").c_str(), 0);
    ::chmod((dir_ / "closed").c_str(), 0);
    for (const char* name : {"stdin", "stdout", "stderr"}) {
        spit(dir_ / name, "");
        ::chmod((dir_ / name).c_str(), 0666);
    }
    const std::vector<std::string> expected = {path("top/a.shw"),   path("top/z.shw"),  path("top/locked"),
                                               path("closed"),      sample("plain.shw"), sample("deck.shw")};
    for (const char* jobs : {"-j1", "-j4"}) {
        Result r = run("shw3view",
                       std::string("--json ") + jobs + " " + quoted({path("top"), path("closed"), sample("plain.shw"), "-"}),
                       sample("deck.shw") + "\n", "", asUnprivilegedUser());
        EXPECT_EQ(r.exit, 1) << jobs << ": " << r.err;
        auto out = lines(r.out);
        ASSERT_EQ(out.size(), expected.size()) << jobs << ": " << r.out;
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(parseLine(out[i])["file"], expected[i]) << jobs;
        auto err = lines(r.err);
        ASSERT_EQ(err.size(), 3u) << jobs << ": " << r.err;
        EXPECT_EQ(err[0], "shw3view: " + path("top/locked") + ": unreadable folder (Permission denied)");
        EXPECT_EQ(err[1], "shw3view: " + path("closed") + ": unreadable folder (Permission denied)");
        EXPECT_EQ(err[2], "shw3view: " + path("top") + ": skipped 1 entry that is not a regular file");
    }
    ::chmod((dir_ / "top" / "locked").c_str(), 0755);
    ::chmod((dir_ / "closed").c_str(), 0755);
}

// The output fails at the first file while names are still to come: the
// run ends with its one error line at once, not when the list ends.
TEST_F(Commands, AFailedOutputDoesNotWaitForTheRestOfTheList) {
    for (const char* jobs : {"-j1", "-j4"}) {
        const std::string done = path(std::string("done") + jobs), late = path(std::string("late") + jobs);
        Result r = runShell("{ printf '%s\\n' " + quoted({sample("deck.shw"), sample("plain.shw")}) + "; " +
                            waitFor(done, late) + "; } | { '" + kTools + "shw3view' --json " + jobs +
                            " - >/dev/full; echo $? >'" + done + "'; }");
        EXPECT_FALSE(fs::exists(late)) << jobs << ": the run waited for the list to end";
        EXPECT_EQ(slurp(done), "1\n") << jobs;
        auto err = lines(r.err);
        ASSERT_EQ(err.size(), 1u) << jobs << ": " << r.err;
        EXPECT_EQ(err[0].rfind("shw3view: standard output: cannot write: ", 0), 0u) << err[0];
    }
}

}  // namespace
