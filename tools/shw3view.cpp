// shw3view.cpp: the inspector's command line: options, the list of files,
// and the batch run that prints each file's report, JSON line or trace.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "shw3_loader.h"
#include "shw3view_batch.h"
#include "shw3view_file.h"
#include "shw3_tool_io.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitUsage = 2;
// Every file was read, but some only in part: their warnings say what of
// them is missing (a property set that could not be read whole).
constexpr int kExitPartlyRead = 3;

}  // namespace

int main(int argc, char** argv) {
    shw3tools::ensureStandardDescriptors();
    CLI::App app{"shw3view: the notes, slide objects and properties of slide-show documents, through the filter"};
    shw3view::ViewOptions options;
    bool json = false;
    bool trace = false;
    int forcedType = 0;
    std::string extractDir;
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    std::string filterPath;
    std::vector<std::string> files;

    auto* jsonFlag = app.add_flag("--json", json, "one JSON object per file, one per line");
    auto* traceFlag = app.add_flag("--trace", trace, "print the call trace of the standard road");
    app.add_flag("--trace-io", options.trace.io, "with --trace: also the Read, Seek and Tell lines")->needs(traceFlag);
    jsonFlag->excludes(traceFlag);
    app.add_option("--type", forcedType, "read every file as type 1550 or 1555 (default: 1555 for a compound file)")
        ->check(CLI::IsMember({1550, 1555}));
    app.add_option("--answer-section", options.trace.answerSection, "with --trace: answer to section breaks (default 1)")
        ->check(CLI::IsMember({0, 1}))
        ->needs(traceFlag);
    app.add_option("--answer-object", options.trace.answerObject, "with --trace: answer to object breaks (default 0)")
        ->check(CLI::IsMember({0, 1}))
        ->needs(traceFlag);
    app.add_option("--max-rounds", options.trace.maxRounds, "with --trace: round limit (default 1000000)")
        ->check(CLI::PositiveNumber)
        ->needs(traceFlag);
    auto* propertiesFlag =
        app.add_flag("--properties", options.properties, "read the property sets of compound files instead of documents");
    app.add_option("--extract", extractDir, "write every object's data to a file in this folder")
        ->excludes(traceFlag)
        ->excludes(propertiesFlag);
    app.add_option("-j,--jobs", jobs, "files read at once (default: the cores)")->check(CLI::PositiveNumber);
    app.add_option("--filter", filterPath, "the filter library (default: beside the program, or $SHW3_FILTER)");
    app.add_option("files", files, "documents, folders (read recursively), or - for names on standard input")
        ->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? kExitOk : kExitUsage;
    }
    if (json) options.output = shw3view::Output::Json;
    if (trace) options.output = shw3view::Output::Trace;
    if (forcedType != 0) options.fileType = forcedType;
    if (!extractDir.empty()) options.extractDir = extractDir;

    std::string error;
    auto filter = shw3host::Filter::load(filterPath.empty() ? shw3host::Filter::defaultPath() : filterPath, &error);
    if (!filter) {
        std::cerr << "shw3view: cannot load the filter: " << error << '\n';
        return kExitUsage;
    }

    shw3view::InputList inputs = shw3view::listInputs(files, std::cin);
    for (const std::string& note : inputs.notes) std::fprintf(stderr, "shw3view: %s\n", note.c_str());
    const std::vector<shw3view::InputItem>& items = inputs.items;
    if (options.extractDir) {
        std::vector<std::string> paths;
        for (const auto& item : items) paths.push_back(item.path);
        options.extractRoot = shw3view::commonFolder(paths);
    }
    const bool progress = isatty(STDERR_FILENO) != 0 && items.size() > 1;
    bool writeFailed = false;
    size_t partlyRead = 0;
    size_t failed = shw3view::runBatch(
        items, jobs, progress,
        [&](const shw3view::InputItem& item) {
            if (!item.error.empty()) {
                return shw3view::failedFile(item.path, {shw3host::ErrorCode::Unreadable, item.error}, options);
            }
            return shw3view::inspectFile(*filter, item.path, options);
        },
        [&](const shw3view::InputItem& item, const shw3view::FileOutcome& outcome) {
            std::string why;
            if (!shw3tools::writeStandardOutput(outcome.out, &why)) {
                std::fprintf(stderr, "shw3view: standard output: cannot write: %s\n", why.c_str());
                writeFailed = true;
                return false;
            }
            if (!outcome.failed && !outcome.warnings.empty()) ++partlyRead;
            for (const std::string& w : outcome.warnings) {
                std::fprintf(stderr, "shw3view: %s: warning: %s\n", item.path.c_str(), w.c_str());
            }
            for (const std::string& e : outcome.errors) std::fprintf(stderr, "shw3view: %s: %s\n", item.path.c_str(), e.c_str());
            return true;
        });
    if (failed != 0 || writeFailed) return kExitSomeFailed;
    return partlyRead != 0 ? kExitPartlyRead : kExitOk;
}
