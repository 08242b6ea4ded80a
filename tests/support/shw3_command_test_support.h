// shw3_command_test_support.h: running the built commands as a user does,
// for the tests of the tools: a fixture with its own temporary folder, the
// command's exit code and both outputs, and small file helpers. Every line
// that shw3view --json prints in a test is checked against the JSON Schema
// of docs/shw3view.schema.json when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <vector>

namespace shw3test {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const std::string kTools = SHW3_BINARY_DIR "/tools/";
const std::string kSamples = SHW3_BINARY_DIR "/samples/";
const std::string kSchema = SHW3_SOURCE_DIR "/docs/shw3view.schema.json";

struct Result {
    int exit = -1;
    std::string out;
    std::string err;
};

inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void spit(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class Commands : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("shw3-cli-" + std::to_string(getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override {
        if (!jsonLines_.empty()) {
            std::string all;
            for (const std::string& line : jsonLines_) all += line + "\n";
            Result checked = checkAgainstSchema(all);
            EXPECT_EQ(checked.exit, 0) << "lines of shw3view --json that the schema refuses:\n" << checked.out << checked.err;
        }
        fs::remove_all(dir_);
    }

    // Runs the schema check over text, one JSON value a line: exit 0 when
    // the schema takes every line, else 1 with "line N: why" for each one
    // it refuses.
    Result checkAgainstSchema(const std::string& text) const {
        fs::path checked = dir_ / "schema-check.jsonl";
        spit(checked, text);
        return runShell("'" SHW3_PYTHON3 "' '" SHW3_SOURCE_DIR "/tests/tools/shw3view_schema_check.py' '" + kSchema + "' '" +
                        checked.string() + "'");
    }

    // Runs a shell command with both outputs captured.
    Result runShell(const std::string& command) const {
        fs::path out = dir_ / "shell.out", err = dir_ / "shell.err";
        int status = std::system((command + " >'" + out.string() + "' 2>'" + err.string() + "'").c_str());
        Result r;
        r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }

    // Runs a command of tools/ with arguments (already quoted where
    // needed) and optional standard input. stdoutTo replaces the capture of
    // standard output (">&-", ">/dev/full"); prefix goes before the command
    // (a time limit, another user).
    Result run(const std::string& tool, const std::string& arguments, const std::string& input = "",
               const std::string& stdoutTo = "", const std::string& prefix = "") const {
        fs::path in = dir_ / "stdin", out = dir_ / "stdout", err = dir_ / "stderr";
        spit(in, input);
        spit(out, "");
        std::string command = prefix + " '" + kTools + tool + "' " + arguments + " <'" + in.string() + "' " +
                              (stdoutTo.empty() ? ">'" + out.string() + "'" : stdoutTo) + " 2>'" + err.string() + "'";
        int status = std::system(command.c_str());
        Result r;
        r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = slurp(out);
        r.err = slurp(err);
        if (tool == "shw3view" && arguments.find("--json") != std::string::npos) {
            for (std::string& line : lines(r.out)) jsonLines_.insert(std::move(line));
        }
        return r;
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    static std::string sample(const char* name) { return kSamples + name; }
    // A real file of another program, kept in tests/fixtures/office.
    static std::string fixture(const char* name) { return std::string(SHW3_SOURCE_DIR "/tests/fixtures/office/") + name; }
    // Arguments quoted for the shell, separated by spaces. Appended, not
    // "literal" + string: GCC 12 at -O3 warns of an overlap there (-Wrestrict).
    static std::string quoted(std::initializer_list<std::string> arguments) {
        std::string out;
        for (const std::string& argument : arguments) {
            if (!out.empty()) out.append(" ");
            out.append("'").append(argument).append("'");
        }
        return out;
    }

    fs::path dir_;
    // What shw3view --json printed in this test, each line once.
    mutable std::set<std::string> jsonLines_;
};

inline Json parseLine(const std::string& line) {
    Json j = Json::parse(line);  // throws, and fails the test, on anything but one JSON value
    return j;
}

}  // namespace shw3test
