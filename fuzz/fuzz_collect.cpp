// fuzz_collect.cpp: the inspector's per-document path, collectDocument,
// over arbitrary bytes: once as a file of the type its first bytes suggest,
// and once as an in-memory compound file whose streams are cut from the
// input at the marker "\nSHW3SET": the presentation stream, then the
// SummaryInformation and DocumentSummaryInformation streams. The collector
// must come back in bounded time and memory (the fuzzer's limits watch that)
// with either a document or the reason it was given up. Seeds are built
// documents and property sets.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "fuzz_seed_documents.h"
#include "shw3_collect_drivers.h"
#include "shw3_loaded_filter.h"
#include "shw3_dates.h"

namespace {

using shw3builders::Bytes;

const shw3host::Filter& filter() { return shw3test::loadedFilter(SHW3_FILTER_PATH); }

constexpr std::string_view kMarker = "\nSHW3SET";

// The input cut at each marker, at most three parts.
std::vector<Bytes> parts(std::span<const uint8_t> input) {
    std::vector<Bytes> out;
    auto rest = input.begin();
    while (out.size() < 2) {
        auto at = std::search(rest, input.end(), kMarker.begin(), kMarker.end());
        if (at == input.end()) break;
        out.emplace_back(rest, at);
        rest = at + static_cast<std::ptrdiff_t>(kMarker.size());
    }
    out.emplace_back(rest, input.end());
    return out;
}

void check(const shw3host::CollectResult& result) {
    if (result.openResult != VW_OPEN_OK) return;
    // Every date a property carries must render or be refused.
    for (const shw3host::CollectedProperty& p : result.document.properties) {
        if (p.value.kind == shw3host::PropertyValue::Kind::Date) (void)shw3host::isoDateFromDays(p.value.real);
    }
    if (!result.damaged.empty() && !result.document.sections.empty()) {
        std::fprintf(stderr, "a document given up still has sections\n");
        std::abort();
    }
}

void writeSeed(const std::filesystem::path& folder, const char* name, const std::vector<Bytes>& streams) {
    std::ofstream out(folder / name, std::ios::binary);
    for (size_t i = 0; i < streams.size(); ++i) {
        if (i > 0) out.write(kMarker.data(), static_cast<std::streamsize>(kMarker.size()));
        out.write(reinterpret_cast<const char*>(streams[i].data()), static_cast<std::streamsize>(streams[i].size()));
    }
}

shw3host::CollectOptions options() {
    shw3host::CollectOptions o;
#ifdef SHW3_FUZZ_MOST_ROUNDS
    o.read.maxRounds = SHW3_FUZZ_MOST_ROUNDS;
#endif
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> input(data, size);
    check(shw3host::collectDocument(filter(), std::make_unique<shw3host::MemoryFile>(Bytes(input.begin(), input.end())),
                                    options()));

    std::vector<Bytes> cut = parts(input);
    shw3host::MemoryStorage::Streams streams;
    streams[SHW3_MAIN_STREAM_NAME] = std::move(cut[0]);
    if (cut.size() > 1) streams[SHW3_SUMMARY_STREAM_NAME] = std::move(cut[1]);
    if (cut.size() > 2) streams[SHW3_DOCSUMMARY_STREAM_NAME] = std::move(cut[2]);
    check(shw3host::collectDocument(filter(), std::make_unique<shw3host::MemoryStorage>(std::move(streams)), options()));
    return 0;
}

extern "C" void LLVMFuzzerWriteSeeds(const char* folder) {
    // Each document alone, and with the property-set streams in turn.
    const std::vector<shw3fuzz::Seed> documents = shw3fuzz::presentationSeeds();
    const std::vector<shw3fuzz::Seed> summaries = shw3fuzz::summarySeeds();
    const std::vector<shw3fuzz::Seed> docSummaries = shw3fuzz::documentSummarySeeds();
    const std::filesystem::path dir(folder);
    for (const auto& [name, bytes] : documents) writeSeed(dir, name.c_str(), {bytes});
    for (size_t i = 0; i < summaries.size(); ++i) {
        const shw3fuzz::Seed& document = documents[i % documents.size()];
        const shw3fuzz::Seed& docSummary = docSummaries[i % docSummaries.size()];
        writeSeed(dir, (document.first + "+" + summaries[i].first + "+" + docSummary.first).c_str(),
                  {document.second, summaries[i].second, docSummary.second});
    }
}
