// collect_only.cpp: a document read as shw3view reads it (detection, the
// property sets, the standard read sequence with the collector handing on each
// section as it ends) and nothing written: what shw3view --json costs
// without writing its JSON, for the benchmark table's share of the output. With --properties,
// the property sets of compound files through the filter's readers alone.
//
//     collect_only [--properties] FILTER FILE...
#include <cstdio>
#include <string>
#include <vector>

#include "shw3_collect_drivers.h"
#include "shw3_document.h"
#include "shw3_input.h"
#include "shw3_loader.h"

namespace {

// Counts the sections and keeps nothing.
class SectionCount final : public shw3host::DocumentReceiver {
public:
    void begin(const shw3host::DocumentHead& /*head*/) override {}
    void section(const shw3host::CollectedSection& /*section*/) override { ++sections; }
    void end(const std::vector<std::string>& /*warnings*/) override {}
    size_t sections = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const bool properties = argc > 1 && std::string(argv[1]) == "--properties";
    if (properties) {
        --argc;
        ++argv;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: collect_only [--properties] FILTER FILE...\n");
        return 2;
    }
    std::string error;
    auto filter = shw3host::Filter::load(argv[1], &error);
    if (!filter) {
        std::fprintf(stderr, "collect_only: %s\n", error.c_str());
        return 2;
    }
    size_t found = 0;
    for (int i = 2; i < argc; ++i) {
        shw3host::OpenedInput input = shw3host::openDocumentFile(argv[i]);
        if (!input) continue;
        if (properties) {
            shw3host::CollectedDocument sets;
            if (input.file->isCompound()) shw3host::collectPropertySets(*filter, *input.file, sets);
            found += sets.properties.size();
        } else {
            SectionCount count;
            if (!shw3host::readDocument(*filter, *input.file, count).error) found += count.sections;
        }
    }
    std::printf("%zu %s\n", found, properties ? "properties" : "sections");
    return 0;
}
