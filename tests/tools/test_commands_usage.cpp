// test_commands_usage.cpp: what the commands say about themselves: the
// version (the project's), the help a new user reads, the manual pages, the
// filter library that cannot be loaded, and the progress line on request.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "shw3_command_test_support.h"
#include "shw3_errors.h"

namespace {

using namespace shw3test;

// The version the top-level CMakeLists.txt gives the project.
std::string projectVersion() {
    std::smatch found;
    const std::string cmake = slurp(SHW3_SOURCE_DIR "/CMakeLists.txt");
    EXPECT_TRUE(std::regex_search(cmake, found, std::regex(R"(project\(shw3 VERSION ([0-9.]+))")));
    return found[1];
}

TEST_F(Commands, VersionIsTheProjects) {
    for (const char* tool : {"shw3view", "shw3mk"}) {
        Result r = run(tool, "--version");
        EXPECT_EQ(r.exit, 0) << tool;
        EXPECT_EQ(r.out, std::string(tool) + " " + projectVersion() + "\n");
        EXPECT_EQ(r.err, "");
    }
}

// The help explains the file types, the output, the exit codes and each
// option in words; no name of the inner workings goes unexplained.
TEST_F(Commands, HelpExplainsWhatANewUserNeeds) {
    struct Case {
        const char* tool;
        std::vector<std::string> mentions;
    };
    const Case cases[] = {
        {"shw3view",
         {"Usage: shw3view [OPTIONS] FILE...", "File types:", "1550  the presentation data in a file of its own",
          "1555  a compound file: one file that holds named streams", "Exit status:", "3  every file was read, but some",
          "docs/shw3view.schema.json", "--json", "--trace", "--trace-io", "--type", "--answer-section",
          "--answer-object", "--max-rounds", "--properties", "--extract", "--jobs", "--progress", "--filter",
          "--only-presentations", "--ext", "--no-recurse", "-0,--null",
          "--version", "--help"}},
        {"shw3mk",
         {"Usage: shw3mk [OPTIONS] DESCRIPTION OUTPUT", "File types", "1550", "1555", "Exit status:", "--lines",
          "docs/shw3mk.md", "--version"}},
    };
    for (const Case& c : cases) {
        Result r = run(c.tool, "--help");
        EXPECT_EQ(r.exit, 0) << c.tool;
        EXPECT_EQ(r.err, "");
        for (const std::string& m : c.mentions) EXPECT_NE(r.out.find(m), std::string::npos) << c.tool << ": " << m;
        for (const char* inner : {"road", "Shw3Proc", "SOEmit", "VwStream", "UINT", "TEXT", "POSITIVE"}) {
            EXPECT_EQ(r.out.find(inner), std::string::npos) << c.tool << ": " << inner;
        }
        for (const std::string& line : lines(r.out)) {
            // Names in the first column may run past it; the texts beside them fit 80 columns.
            if (line.size() > 80) {
                EXPECT_EQ(line.find("  ", 2), std::string::npos) << c.tool << ": " << line;
            }
        }
    }
}

// Each option that --help lists is in the manual page, and so is every
// error code, exit status and JSON field a pipeline meets.
TEST_F(Commands, ManualPagesDescribeEveryOptionAndCode) {
    // The page as a reader sees it, formatted by groff as plain text, with
    // the warnings groff gives, which must be none.
    auto manualPage = [&](const std::string& tool) {
        Result page = runShell("groff -man -Tascii -ww -P-cbou '" SHW3_SOURCE_DIR "/man/" + tool + ".1'");
        EXPECT_EQ(page.exit, 0) << tool << ": " << page.err;
        EXPECT_EQ(page.err, "") << tool << ".1: groff warns";
        return page.out;
    };
    for (const std::string tool : {"shw3view", "shw3mk", "shw3-server"}) {
        const std::string page = manualPage(tool);
        ASSERT_NE(page.find("NAME"), std::string::npos) << page;
        std::set<std::string> options;
        const std::regex option(R"((^|[ ,])(--?[0-9A-Za-z][0-9A-Za-z-]*))");
        for (const std::string& line : lines(run(tool, "--help").out)) {
            if (line.rfind("  -", 0) != 0) continue;
            const std::string names = line.substr(0, line.find("  ", 2));
            for (std::sregex_iterator it(names.begin(), names.end(), option), end; it != end; ++it) options.insert((*it)[2]);
        }
        EXPECT_GE(options.size(), 3u) << tool;
        for (const std::string& o : options) {
            EXPECT_TRUE(std::regex_search(page, std::regex("[ ,(\\n]" + o + "[ ,.)\\n]"))) << tool << ".1 lacks " << o;
        }
    }
    const std::string page = manualPage("shw3view");
    for (int c = 0; c <= static_cast<int>(shw3host::kLastErrorCode); ++c) {
        const std::string code = shw3host::errorCodeName(static_cast<shw3host::ErrorCode>(c));
        EXPECT_TRUE(std::regex_search(page, std::regex("\\n +" + code + "(\\n|  )"))) << "shw3view.1 lacks the code " << code;
    }
    for (const char* mention : {"EXIT STATUS", "\n       3      Every file was read, but some only in part", "fileBytes",
                                "metadata", "warnings", "# FILE", "shw3view.schema.json", "SHW3_FILTER"}) {
        EXPECT_NE(page.find(mention), std::string::npos) << "shw3view.1 lacks " << mention;
    }
}

// A filter library that cannot be loaded is no wrong command line: exit 1
// with one line that names it, and nothing read.
TEST_F(Commands, AFilterThatCannotBeLoadedIsOneLineAndExitOne) {
    spit(dir_ / "not-a-library.so", "text, not a shared object");
    for (const std::string& library : {path("missing.so"), path("not-a-library.so")}) {
        for (const std::string& how : {"--filter '" + library + "' ", std::string()}) {
            const std::string prefix = how.empty() ? "SHW3_FILTER='" + library + "'" : "";
            Result r = run("shw3view", how + "--json '" + sample("deck.shw") + "'", "", "", prefix);
            EXPECT_EQ(r.exit, 1) << how << prefix;
            EXPECT_EQ(r.out, "");
            auto err = lines(r.err);
            ASSERT_EQ(err.size(), 1u) << r.err;
            EXPECT_EQ(err[0].rfind("shw3view: cannot load the filter: ", 0), 0u) << err[0];
            EXPECT_NE(err[0].find(library), std::string::npos) << err[0];
        }
    }
}

// Standard error is a file here, not a terminal: the count of files done
// shows only when asked for.
TEST_F(Commands, ProgressShowsOnRequestWhenNoTerminal) {
    const std::string files = quoted({sample("deck.shw"), sample("plain.shw"), sample("graphic.shw")});
    Result quiet = run("shw3view", "--json " + files);
    EXPECT_EQ(quiet.err, "");
    Result shown = run("shw3view", "--json --progress " + files);
    EXPECT_EQ(shown.exit, 0);
    EXPECT_NE(shown.err.find("shw3view: 3 of 3 files"), std::string::npos) << shown.err;
    EXPECT_EQ(shown.out, quiet.out) << "standard output is the same";
}

}  // namespace
