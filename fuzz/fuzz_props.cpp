// fuzz_props.cpp: the exported SummaryInformation and DocumentSummaryInformation
// readers over arbitrary bytes, each with a fresh record, selector and
// character stream. Seeds come from the property-set builder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz_seed_documents.h"
#include "shw3_driver.h"
#include "shw3_files.h"
#include "shw3_loaded_filter.h"
#include "shw3_loader.h"
#include "shw3_sink.h"

namespace {

const shw3host::Filter& loadedFilter() { return shw3test::loadedFilter(SHW3_FILTER_PATH); }

// Every tag the readers open must be closed, innermost first.
class BalanceSink : public shw3host::OutputSink {
public:
    std::vector<uint32_t> open;
    void openTag(uint32_t tag, uint32_t, const void*) override { open.push_back(tag); }
    void closeTag(uint32_t tag, uint32_t) override {
        if (open.empty() || open.back() != tag) std::abort();
        open.pop_back();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const shw3host::Filter& filter = loadedFilter();
    const std::vector<uint8_t> bytes(data, data + size);
    for (const shw3host::PropertySetReader& reader : shw3host::kPropertySetReaders) {
        if (filter.symbol(reader.routine) == nullptr) std::abort();
        BalanceSink sink;
        shw3host::MemoryFile none(std::vector<uint8_t>{});
        shw3host::DocumentSession session(filter, none, sink);
        int32_t result = session.readPropertySet(reader, std::make_unique<shw3host::MemoryFile>(bytes));
        if ((result != 0 && result != 1) || !sink.open.empty()) std::abort();
    }
    return 0;
}

extern "C" void LLVMFuzzerWriteSeeds(const char* folder) {
    for (const auto& [name, bytes] : shw3fuzz::summarySeeds()) shw3fuzz::writeSeed(folder, name, bytes);
    for (const auto& [name, bytes] : shw3fuzz::documentSummarySeeds()) shw3fuzz::writeSeed(folder, name, bytes);
}
