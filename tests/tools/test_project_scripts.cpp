// test_project_scripts.cpp: the scripts a newcomer runs first ask for and
// build no more than they need: the setup asks for the 32-bit toolchain and
// the test-only checkers only for the test command, and the demo builds the
// filter, the commands and the samples, none of the tests, benchmarks or
// fuzz targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "shw3_command_test_support.h"

namespace {

using namespace shw3test;

TEST_F(Commands, SetupAsksForTestToolsOnlyForTheTests) {
    Result build = runShell("'" SHW3_SOURCE_DIR "/scripts/setup.sh' --list");
    Result test = runShell("'" SHW3_SOURCE_DIR "/scripts/setup.sh' --test --list");
    ASSERT_EQ(build.exit, 0) << build.err;
    ASSERT_EQ(test.exit, 0) << test.err;
    const std::vector<std::string> forBuild = lines(build.out), forTest = lines(test.out);
    auto has = [](const std::vector<std::string>& list, const char* p) { return std::find(list.begin(), list.end(), p) != list.end(); };
    for (const char* p : {"g++-multilib", "python3-jsonschema", "groff-base", "libgsf-bin"}) {
        EXPECT_FALSE(has(forBuild, p)) << p << " is for the tests only";
        EXPECT_TRUE(has(forTest, p)) << p;
    }
    for (const std::string& p : forBuild) EXPECT_TRUE(has(forTest, p.c_str())) << p << ": the tests build too";
    EXPECT_TRUE(has(forBuild, "libgsf-1-dev"));
    EXPECT_NE(slurp(SHW3_SOURCE_DIR "/scripts/test.sh").find("\nscripts/setup.sh --test\n"), std::string::npos);
    Result wrong = runShell("'" SHW3_SOURCE_DIR "/scripts/setup.sh' --tests");
    EXPECT_EQ(wrong.exit, 2);
}

// Ninja lists every command the demo's target needs, built or not.
TEST_F(Commands, DemoBuildsOnlyWhatItShows) {
    if (!fs::exists(SHW3_BINARY_DIR "/build.ninja")) GTEST_SKIP() << "not a Ninja build";
    Result plan = runShell("ninja -C '" SHW3_BINARY_DIR "' -t commands shw3_demo");
    ASSERT_EQ(plan.exit, 0) << plan.err;
    for (const char* needed : {"libvs_shw3.so", "tools/shw3view ", "tools/shw3mk ", "samples/deck.shw"}) {
        EXPECT_NE(plan.out.find(needed), std::string::npos) << needed;
    }
    std::smatch extra;
    EXPECT_FALSE(std::regex_search(plan.out, extra, std::regex(R"([ /](tests|bench|fuzz|python)/[^ ]*)")))
        << "the demo builds " << extra.str();
    EXPECT_NE(slurp(SHW3_SOURCE_DIR "/scripts/demo.sh").find("--target shw3_demo"), std::string::npos);
}

}  // namespace
