// bench_reader.cpp: the cost of reading whole documents one section per
// call, as a host does: slide shows of up to 65,000 slides (the most a
// slide count holds) and up to 60,000 notes. The time per section must not
// grow with the document: the fitted complexity is O(N). The notes also go
// through the collector, characters and all (its per-character path: the
// runs gathered by the trampolines, the converter, the texts), with no
// output written.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "shw3_collect_drivers.h"
#include "shw3_docbuilder.h"
#include "shw3_driver.h"
#include "shw3_loaded_filter.h"
#include "shw3_loader.h"
#include "shw3_sink.h"

namespace {

const shw3host::Filter& filter() { return shw3test::loadedFilter(SHW3_FILTER_PATH); }

// Returns to the host at every section end, like the standard read sequence, and
// counts what arrives so that the work cannot be optimised away.
class CountingSink : public shw3host::OutputSink {
public:
    int32_t emitBreak(uint32_t kind, uint32_t) override {
        ++events;
        return kind == SO_BREAK_SECTION ? 1 : 0;
    }
    void emitChar(uint32_t) override { ++events; }
    void placeObject(uint32_t, uint32_t, const uint8_t*) override { ++events; }
    uint64_t events = 0;
};

// Counts the rounds of the read sequence.
class RoundCounter : public shw3host::ReadSequenceWatcher {
public:
    void beforeRound(uint64_t) override { ++rounds; }
    uint64_t rounds = 0;
};

// Opens the document, reads it section by section to the end, closes it.
uint64_t readDocument(const shw3builders::Bytes& bytes) {
    shw3host::MemoryFile file(bytes);
    CountingSink sink;
    shw3host::DocumentSession session(filter(), file, sink);
    RoundCounter counter;
    shw3host::runReadSequence(session, SHW3_FILETYPE_SHOW, UINT64_MAX, &counter);
    return sink.events + counter.rounds;
}

void BM_SlidesOneSectionPerCall(benchmark::State& state) {
    const auto count = static_cast<size_t>(state.range(0));
    const shw3builders::Bytes bytes = shw3builders::PresentationBuilder()
                                         .slides(count, {{2, 0}, {7, 0, 3}})
                                         .packet(2, shw3builders::picture({1, 2, 3, 4}))
                                         .packet(7, shw3builders::object({5, 6}))
                                         .build();
    for (auto _ : state) benchmark::DoNotOptimize(readDocument(bytes));
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SlidesOneSectionPerCall)
    ->Arg(4000)
    ->Arg(8000)
    ->Arg(16000)
    ->Arg(32000)
    ->Arg(65000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_NotesOneSectionPerCall(benchmark::State& state) {
    const auto count = static_cast<size_t>(state.range(0));
    const shw3builders::Bytes bytes =
        shw3builders::PresentationBuilder().notes(count, shw3builders::words("Speaker note")).build();
    for (auto _ : state) benchmark::DoNotOptimize(readDocument(bytes));
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_NotesOneSectionPerCall)
    ->Arg(3750)
    ->Arg(7500)
    ->Arg(15000)
    ->Arg(30000)
    ->Arg(60000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The notes through the collector, each section handed on and dropped.
class DroppingReceiver : public shw3host::SectionReceiver {
public:
    void start(std::string_view, const shw3host::CollectedDocument&) override {}
    void section(const shw3host::CollectedSection& s) override { bytes += s.text.size(); }
    uint64_t bytes = 0;
};

// Notes of 100 characters, as the benchmark table's.
void BM_NotesCollected(benchmark::State& state) {
    const auto count = static_cast<size_t>(state.range(0));
    const shw3builders::Bytes bytes =
        shw3builders::PresentationBuilder()
            .notes(count, shw3builders::words("Speaker note: the figures for this quarter, the plan for the next one, "
                                              "and who follows up on each"))
            .build();
    uint64_t characters = 0;
    for (auto _ : state) {
        shw3host::MemoryFile file(bytes);
        DroppingReceiver receiver;
        shw3host::CollectOptions options;
        options.receiver = &receiver;
        const shw3host::CollectResult result = shw3host::collectDocument(filter(), file, options);
        characters = result.items;
        benchmark::DoNotOptimize(receiver.bytes);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * characters));
}
BENCHMARK(BM_NotesCollected)->Arg(15000)->Arg(60000)->Unit(benchmark::kMillisecond);

}  // namespace
