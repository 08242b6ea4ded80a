// shw3view.cpp: the inspector's command line: options, the list of files,
// and the modes that drive the filter over each of them.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "shw3_files.h"
#include "shw3_loader.h"
#include "shw3_trace.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitUsage = 2;

void fail(const std::string& file, const std::string& what) {
    std::cerr << "shw3view: " << file << ": " << what << '\n';
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"shw3view: inspect slide-show documents through the filter"};
    bool trace = false;
    shw3host::TraceOptions traceOptions;
    int forcedType = 0;
    std::vector<std::string> files;
    app.add_flag("--trace", trace, "print the call trace of the standard road");
    app.add_flag("--trace-io", traceOptions.io, "with --trace: also Read, Seek and Tell");
    app.add_option("--type", forcedType, "read as file type 1550 or 1555")->check(CLI::IsMember({1550, 1555}));
    app.add_option("--answer-section", traceOptions.answerSection, "answer to section breaks")
        ->check(CLI::IsMember({0, 1}));
    app.add_option("--answer-object", traceOptions.answerObject, "answer to object breaks")
        ->check(CLI::IsMember({0, 1}));
    app.add_option("--max-rounds", traceOptions.maxRounds, "round limit of the trace");
    app.add_option("files", files, "documents")->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? kExitOk : kExitUsage;
    }
    if (forcedType != 0) traceOptions.fileType = forcedType;

    std::string error;
    auto filter = shw3host::Filter::load(shw3host::Filter::defaultPath(), &error);
    if (!filter) {
        std::cerr << "shw3view: cannot load the filter: " << error << '\n';
        return kExitUsage;
    }
    int status = kExitOk;
    for (const std::string& path : files) {
        auto file = shw3host::PlainFile::open(path, &error);
        if (!file) {
            fail(path, error);
            status = kExitSomeFailed;
            continue;
        }
        std::cout << shw3host::traceDocument(*filter, std::move(file), traceOptions) << std::flush;
    }
    return status;
}
