// bench_charset.cpp: notes text through the character-set converter, as the
// collector sends it: one converter per document, characters one call each
// (BM_Notes) or each stretch under one selector in one call (BM_Stretches,
// as the collector hands on a run), finish and a line end after every note. Four kinds of text: the default
// set, a single-byte code page (Windows-1251), Shift_JIS with its ASCII
// under the default set between the double-byte runs, and UTF-16 units with
// some surrogate pairs. Items are characters.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "shw3.h"
#include "shw3_charset.h"

namespace {

using Step = std::pair<uint32_t, uint32_t>;  // selector, code
using Notes = std::vector<std::vector<Step>>;

constexpr int kNotes = 1000;
constexpr int kNoteLength = 100;

// The same pseudo-random text on every run.
struct Lcg {
    uint32_t state = 12345;
    uint32_t next(uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    }
};

template <class MakeNote>
Notes makeNotes(MakeNote makeNote) {
    Lcg lcg;
    Notes notes(kNotes);
    for (auto& note : notes) {
        while (note.size() < kNoteLength) makeNote(lcg, note);
        note.resize(kNoteLength);
    }
    return notes;
}

// Words of Latin letters, now and then one with an accent.
const Notes& defaultSetNotes() {
    static const Notes notes = makeNotes([](Lcg& lcg, std::vector<Step>& note) {
        const uint32_t length = 2 + lcg.next(8);
        for (uint32_t i = 0; i < length; ++i) {
            const uint32_t code = lcg.next(20) == 0 ? 0xE0 + lcg.next(0x20) : 'a' + lcg.next(26);
            note.push_back({SO_CHARSET_DEFAULT, code});
        }
        note.push_back({SO_CHARSET_DEFAULT, ' '});
    });
    return notes;
}

// Cyrillic words under code page 1251.
const Notes& codePageNotes() {
    static const Notes notes = makeNotes([](Lcg& lcg, std::vector<Step>& note) {
        const uint32_t length = 2 + lcg.next(8);
        for (uint32_t i = 0; i < length; ++i) note.push_back({0x14E30100, 0xC0 + lcg.next(0x40)});
        note.push_back({0x14E30100, lcg.next(8) == 0 ? ',' : ' '});
    });
    return notes;
}

// Runs of kana and kanji, then ASCII under the default set, as the filter
// sends a note's East Asian characters.
const Notes& shiftJisNotes() {
    static const Notes notes = makeNotes([](Lcg& lcg, std::vector<Step>& note) {
        const uint32_t length = 3 + lcg.next(12);
        for (uint32_t i = 0; i < length; ++i) {
            uint32_t code = 0;
            if (lcg.next(2) == 0) {
                code = 0x829F + lcg.next(0x53);  // hiragana
            } else {
                const uint32_t trail = lcg.next(188);
                code = (0x89 + lcg.next(15)) << 8 | (trail < 63 ? 0x40 + trail : 0x80 + trail - 63);
            }
            note.push_back({SO_CHARSET_SHIFT_JIS, code});
        }
        note.push_back({SO_CHARSET_DEFAULT, lcg.next(4) == 0 ? '0' + lcg.next(10) : ' '});
    });
    return notes;
}

// Greek and Latin words in UTF-16 units, now and then a pair of surrogates.
const Notes& utf16Notes() {
    static const Notes notes = makeNotes([](Lcg& lcg, std::vector<Step>& note) {
        const uint32_t length = 2 + lcg.next(8);
        for (uint32_t i = 0; i < length; ++i) {
            if (lcg.next(30) == 0) {
                note.push_back({SO_CHARSET_UNICODE, 0xD83D});
                note.push_back({SO_CHARSET_UNICODE, 0xDE00 + lcg.next(0x40)});
            } else {
                note.push_back({SO_CHARSET_UNICODE, lcg.next(2) == 0 ? 0x3B1 + lcg.next(24) : 'a' + lcg.next(26)});
            }
        }
        note.push_back({SO_CHARSET_UNICODE, ' '});
    });
    return notes;
}

template <class Converter, class Text>
void convertNotes(benchmark::State& state, const Notes* notes) {
    for (auto _ : state) {
        Converter converter;
        Text text;
        for (const auto& note : *notes) {
            for (const auto& [selector, code] : note) converter.append(selector, code, text);
            converter.finish(text);
            text.utf8 += '\n';
        }
        benchmark::DoNotOptimize(text.utf8.data());
        benchmark::DoNotOptimize(text.unmapped);
    }
    state.SetItemsProcessed(state.iterations() * kNotes * kNoteLength);
}

// The same notes as stretches of codes under one selector, each one call.
template <class Converter, class Text>
void convertStretches(benchmark::State& state, const Notes* notes) {
    std::vector<std::vector<std::pair<uint32_t, std::vector<uint32_t>>>> stretches;
    for (const auto& note : *notes) {
        auto& of = stretches.emplace_back();
        for (const auto& [selector, code] : note) {
            if (of.empty() || of.back().first != selector) of.push_back({selector, {}});
            of.back().second.push_back(code);
        }
    }
    for (auto _ : state) {
        Converter converter;
        Text text;
        for (const auto& note : stretches) {
            for (const auto& [selector, codes] : note) converter.append(selector, std::span<const uint32_t>(codes), text);
            converter.finish(text);
            text.utf8 += '\n';
        }
        benchmark::DoNotOptimize(text.utf8.data());
        benchmark::DoNotOptimize(text.unmapped);
    }
    state.SetItemsProcessed(state.iterations() * kNotes * kNoteLength);
}

// Registers the four texts for one converter type under a prefix, so that
// another converter can be measured beside this one in the same run.
template <class Converter, class Text>
void registerNotes(const std::string& prefix) {
    const std::pair<const char*, const Notes*> texts[] = {{"default_set", &defaultSetNotes()},
                                                          {"code_page_1251", &codePageNotes()},
                                                          {"shift_jis", &shiftJisNotes()},
                                                          {"utf16", &utf16Notes()}};
    for (const auto& [name, notes] : texts) {
        benchmark::RegisterBenchmark((prefix + "/" + name).c_str(), convertNotes<Converter, Text>, notes)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("BM_Stretches/" + std::string(name)).c_str(), convertStretches<Converter, Text>,
                                     notes)
            ->Unit(benchmark::kMicrosecond);
    }
}

[[maybe_unused]] const bool registered = (registerNotes<shw3host::CharsetConverter, shw3host::TextBuilder>("BM_Notes"), true);

}  // namespace
