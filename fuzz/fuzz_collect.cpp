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

#include "shw3_collector.h"
#include "shw3_docbuilder.h"
#include "shw3_propbuilder.h"

namespace {

using shw3testing::Bytes;

const shw3host::Filter& filter() { return shw3host::Filter::shared(SHW3_FILTER_PATH); }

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
    o.maxRounds = SHW3_FUZZ_MOST_ROUNDS;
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
    using namespace shw3testing;
    const std::filesystem::path dir(folder);
    const Bytes deck = PresentationBuilder()
                           .pageExtents(0x27d8, 0x3390)
                           .noteText("Speaker\tnotes")
                           .note({0x0041, 0xF909, 0x0042, 0xF90A, 0x000D, 0x0043})
                           .slide({{2, 0}, {7, 0, 3}})
                           .slide({{2, 1}, {6, 0, 4}, {11, 0}})
                           .packet(2, picture({1, 2, 3}))
                           .packet(2, continuedAt(2, {4}))
                           .packet(2, picture({5, 6}, 9))
                           .rawArea(6, {9, 9, 9, 9})
                           .packet(7, object({7, 7}))
                           .packet(11, object({11}, 3))
                           .build();
    const Bytes summary = summaryInformationStream({.title = "Title",
                                                    .subject = "Subject",
                                                    .author = "Author",
                                                    .keywords = "k",
                                                    .comments = "c",
                                                    .lastAuthor = "l",
                                                    .revision = "2",
                                                    .created = 125911584000000000ull,
                                                    .lastSaved = 125911584000000000ull});
    const Bytes docSummary = documentSummaryInformationStream({.category = "Cat",
                                                               .manager = "Boss",
                                                               .company = "Firm",
                                                               .user = {{"Client", lpstr("Acme")},
                                                                        {"Count", i4(3)},
                                                                        {"When", filetime(125911584000000000ull)},
                                                                        {"Done", boolean(1)},
                                                                        {"Wide", lpwstr(u"w")}}});
    writeSeed(dir, "deck", {deck});
    writeSeed(dir, "deck-properties", {deck, summary, docSummary});
    writeSeed(dir, "graphic-utf8", {PresentationBuilder().kind(16).packet(2, picture({0, 1})).build(),
                                    summaryInformationStream({.codePage = 65001, .title = "\xE2\x82\xAC"})});
    writeSeed(dir, "notes-sjis", {PresentationBuilder().notes(3, words("abc")).slide({}).build(),
                                  summaryInformationStream({.codePage = 932, .title = "\x82\xA0\x41"}),
                                  documentSummaryInformationStream({.codePage = 950, .company = "\xA4\x40"})});
    writeSeed(dir, "shared-slides", {PresentationBuilder()
                                         .slides(40, {{2, 0}, {2, 0}, {7, 0}})
                                         .packet(2, picture({1}))
                                         .packet(7, object({2}))
                                         .build()});
}
