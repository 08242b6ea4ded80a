// bench_props.cpp: the cost of reading a user-defined property section as
// its property list and dictionary grow together, as in a damaged stream
// that fills itself with both, through the filter's reader and through the
// host's metadata. Naming the properties must stay near linear (the fitted
// complexity is O(N log N)), not the product of the two lengths.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "shw3_collect_drivers.h"
#include "shw3_loaded_filter.h"
#include "shw3_loader.h"
#include "shw3_metadata.h"
#include "shw3_propbuilder.h"
#include "shw3_sink.h"

namespace {

using namespace shw3builders;

const shw3host::Filter& filter() { return shw3test::loadedFilter(SHW3_FILTER_PATH); }

class CountingSink : public shw3host::OutputSink {
public:
    uint64_t tags = 0;
    void openTag(uint32_t, uint32_t, const void*) override { ++tags; }
};

// n properties of distinct PIDs, each with a one-byte value, and a
// dictionary of n entries naming PIDs that the list lacks but the last.
Bytes userSection(uint32_t n) {
    Section section{.format = kUserDefinedFormat};
    std::vector<DictionaryEntry> names;
    for (uint32_t i = 0; i < n; ++i) names.push_back({i + 1 == n ? 2 : 0x10000 + i, "n"});
    section.properties.push_back({PID_DICTIONARY, dictionary(names)});
    for (uint32_t i = 0; i < n; ++i) section.properties.push_back({2 + i, i4(1)});
    PropertySet set;
    set.sections.push_back(section);
    return build(set);
}

void BM_UserDefinedDictionary(benchmark::State& state) {
    const Bytes bytes = userSection(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) {
        CountingSink sink;
        shw3host::readPropertyStream(filter(), "SUMHandleDocumentSummaryInformation", bytes, sink);
        benchmark::DoNotOptimize(sink.tags);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_UserDefinedDictionary)
    ->RangeMultiplier(4)
    ->Range(1 << 8, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

void BM_UserDefinedMetadata(benchmark::State& state) {
    const Bytes bytes = userSection(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) {
        const shw3host::Metadata m = shw3host::readMetadata({}, bytes);
        benchmark::DoNotOptimize(m.entries.size());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_UserDefinedMetadata)
    ->RangeMultiplier(4)
    ->Range(1 << 8, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

}  // namespace
