// collect_only.cpp: a document read as shw3view reads it (detection, the
// standard road with the collector, the document-summary set) and nothing
// written: what shw3view --json costs without building and writing its
// JSON, for the benchmark table's share of the output.
//
//     collect_only FILTER FILE...
#include <cstdio>
#include <string>

#include "shw3_document.h"
#include "shw3_input.h"
#include "shw3_loader.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: collect_only FILTER FILE...\n");
        return 2;
    }
    std::string error;
    auto filter = shw3host::Filter::load(argv[1], &error);
    if (!filter) {
        std::fprintf(stderr, "collect_only: %s\n", error.c_str());
        return 2;
    }
    size_t sections = 0;
    for (int i = 2; i < argc; ++i) {
        shw3host::OpenedInput input = shw3host::openDocumentFile(argv[i]);
        if (!input) continue;
        shw3host::Document document = shw3host::Document::read(*filter, std::move(input.file));
        sections += document.contents().sections.size();
    }
    std::printf("%zu sections\n", sections);
    return 0;
}
