// test_char_runs.cpp: characters the filter sends one call each reach the
// collector gathered into runs; a document read that way is the document
// the same calls make one by one. The calls come from a stand-in filter that
// plays a script through the host's real trampolines and driver; the one-by-
// one reading plays the same script straight into a collector. The scripts
// end their runs at every kind of boundary: selector changes inside a run, a
// double-byte run waiting when a run ends, invalid codes, tags, breaks, a
// run's room running out, the text limit and the item limit reached inside
// a run.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shw3.h"
#include "shw3_collect_drivers.h"
#include "shw3_collector.h"
#include "shw3_driver.h"
#include "shw3_files.h"
#include "shw3_loaded_filter.h"

namespace {

using namespace shw3host;
using namespace std::string_view_literals;

const Filter& scriptFilter() { return shw3test::loadedFilter(SHW3_SCRIPT_FILTER_PATH); }

// The commands of script_filter.c.
enum ScriptOp : uint32_t {
    kChar = 1,
    kSelect = 2,
    kSpecial = 3,
    kBreak = 4,
    kOpenTag = 5,
    kCloseTag = 6,
    kSectionKind = 7,
};

constexpr uint32_t kCp1251 = 0x14E30100;
constexpr uint32_t kUnmappedSet = SO_CHARSET_NUMBERED_BASE + 3;

struct Command {
    uint32_t op;
    uint32_t a;
    uint32_t b;
};

class Script {
public:
    Script& call(uint32_t op, uint32_t a = 0, uint32_t b = 0) {
        commands.push_back({op, a, b});
        return *this;
    }
    Script& note() { return call(kSectionKind, 0).call(kSectionKind, SO_SECTION_VARIANT_NOTE); }
    Script& select(uint32_t selector) { return call(kSelect, selector); }
    Script& chars(std::initializer_list<uint32_t> codes) {
        for (uint32_t code : codes) call(kChar, code);
        return *this;
    }
    Script& text(const std::string& ascii) {
        for (char c : ascii) call(kChar, static_cast<uint8_t>(c));
        return *this;
    }
    // One East Asian character as notes send it: its set, the pair, the
    // default set again.
    Script& eastAsian(uint32_t selector, uint32_t pair) { return select(selector).call(kChar, pair).select(SO_CHARSET_DEFAULT); }
    Script& tab() { return call(kSpecial, SO_SPECIAL_TAB); }
    Script& line() { return call(kBreak, SO_BREAK_LINE); }
    Script& endSection() { return call(kBreak, SO_BREAK_SECTION); }
    Script& openProperty(uint32_t code) { return call(kOpenTag, SO_TAG_PROPERTY, code); }
    Script& closeProperty(uint32_t code) { return call(kCloseTag, SO_TAG_PROPERTY, code); }
    Script& openName() { return call(kOpenTag, SO_TAG_USER_NAME); }
    Script& closeName() { return call(kCloseTag, SO_TAG_USER_NAME); }

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out;
        for (const Command& c : commands) {
            for (uint32_t v : {c.op, c.a, c.b}) {
                for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
            }
        }
        return out;
    }

    std::vector<Command> commands;
};

// What a reading gives that the runs could change.
struct Outcome {
    std::vector<std::string> texts;
    std::vector<uint32_t> unmapped;
    std::vector<std::string> properties;  // name=text (unmapped)
    std::vector<std::string> cuts;
};

std::string describe(const CollectedProperty& p) {
    return p.name + "=" + p.value.text + " (" + std::to_string(p.unmapped) + ", " +
           std::to_string(static_cast<int>(p.value.kind)) + ")";
}

Outcome outcomeOf(const std::vector<CollectedSection>& sections, const CollectedDocument& document,
                  const std::vector<std::string>& cuts) {
    Outcome o;
    for (const CollectedSection& s : sections) {
        o.texts.push_back(s.text);
        o.unmapped.push_back(s.unmapped);
    }
    for (const CollectedProperty& p : document.properties) o.properties.push_back(describe(p));
    o.cuts = cuts;
    return o;
}

// The script through the stand-in filter and the collector's driver.
CollectResult readThroughFilter(const Script& script, const CollectLimits& limits) {
    MemoryFile file(script.bytes());
    CollectOptions options;
    options.read.fileType = SHW3_FILETYPE_SHOW;
    options.read.limits = limits;
    return collectDocument(scriptFilter(), file, options);
}

// The same calls one by one into a collector, a section for each round, as
// the driver begins them; the filter returns after every section break.
// (The scripts send no objects.)
Outcome readOneByOne(const Script& script, uint64_t maxText) {
    DocumentCollector c;
    c.limitText(maxText);
    c.beginSection();
    for (size_t i = 0; i < script.commands.size(); ++i) {
        const Command& k = script.commands[i];
        switch (k.op) {
            case kChar: c.emitChar(k.a); break;
            case kSelect: c.selectCharSet(k.a); break;
            case kSpecial: c.emitSpecialChar(k.a); break;
            case kBreak:
                if (c.emitBreak(k.a, 0) == 1 && i + 1 < script.commands.size()) c.beginSection();
                break;
            case kOpenTag: c.openTag(k.a, k.b, nullptr); break;
            case kCloseTag: c.closeTag(k.a, k.b); break;
            case kSectionKind: c.setSectionKind(7, k.a, 0); break;
            default: break;
        }
    }
    c.finish();
    // A section no break ended that holds nothing is no section.
    std::vector<CollectedSection>& sections = c.document().sections;
    const bool ended = !script.commands.empty() && script.commands.back().op == kBreak &&
                       script.commands.back().a == SO_BREAK_SECTION;
    if (!ended && !sections.empty() && sections.back().text.empty()) sections.pop_back();
    return outcomeOf(sections, c.document(), c.cutTexts());
}

void expectSame(const Outcome& got, const Outcome& want) {
    EXPECT_EQ(got.texts, want.texts);
    EXPECT_EQ(got.unmapped, want.unmapped);
    EXPECT_EQ(got.properties, want.properties);
    EXPECT_EQ(got.cuts, want.cuts);
}

struct RunCase {
    const char* name;
    std::function<Script()> make;
    std::string_view firstText;  // the first section's text, where the case names it
};

Script longText(size_t before) {
    Script s;
    s.note().select(SO_CHARSET_DEFAULT);
    for (size_t i = 0; i < before; ++i) s.call(kChar, static_cast<uint32_t>('a' + i % 26));
    s.eastAsian(SO_CHARSET_SHIFT_JIS, 0x82A0).eastAsian(SO_CHARSET_SHIFT_JIS, 0x82A2).text("x");
    s.select(SO_CHARSET_UNICODE).chars({0xD83D, 0xDE00, 0x3B1}).select(SO_CHARSET_DEFAULT);
    return s.text(" end").endSection();
}

const RunCase kCases[] = {
    {"AsciiTabsAndLines",
     [] { return Script().note().select(SO_CHARSET_DEFAULT).text("Caf").chars({0xE9}).tab().text("b").line().text("c").endSection(); },
     "Caf\xC3\xA9\tb\nc"sv},
    {"SelectorChangesInsideARun",
     [] {
         return Script().note().select(SO_CHARSET_DEFAULT).text("A").select(kCp1251).chars({0xC0, 0xC1}).select(SO_CHARSET_DEFAULT)
             .text("B").select(SO_CHARSET_UNICODE).chars({0x3B1, 0xD83D, 0xDE00}).select(kUnmappedSet).chars({0x41})
             .select(SO_CHARSET_DEFAULT).text("C").endSection();
     },
     "A\xD0\x90\xD0\x91" "B\xCE\xB1\xF0\x9F\x98\x80\xEF\xBF\xBD" "C"sv},
    {"DoubleByteRunsWithAsciiBetween",
     [] {
         return Script().note().select(SO_CHARSET_DEFAULT).eastAsian(SO_CHARSET_SHIFT_JIS, 0x82A0).text("1")
             .eastAsian(SO_CHARSET_SHIFT_JIS, 0x82A2).eastAsian(SO_CHARSET_CP949, 0xB0A1).eastAsian(SO_CHARSET_BIG5, 0xA440)
             .eastAsian(SO_CHARSET_CP936, 0xB0A1).text(" ").endSection();
     },
     "\xE3\x81\x82" "1\xE3\x81\x84\xEA\xB0\x80\xE4\xB8\x80\xE5\x95\x8A "sv},
    {"ADoubleByteRunWaitingWhenTheRunEnds",
     [] {
         return Script().note().eastAsian(SO_CHARSET_SHIFT_JIS, 0x82A0).line().eastAsian(SO_CHARSET_SHIFT_JIS, 0x82A2).tab()
             .select(SO_CHARSET_SHIFT_JIS).chars({0x82A4}).openProperty(5).text("p").closeProperty(5).chars({0x82A6})
             .endSection().note().select(SO_CHARSET_SHIFT_JIS).chars({0x82A8}).endSection();
     },
     "\xE3\x81\x82\n\xE3\x81\x84\t\xE3\x81\x86\xE3\x81\x88"sv},
    {"InvalidCodes",
     [] {
         return Script().note().select(SO_CHARSET_DEFAULT).chars({0x81, 0x100, 0xFFFF, 0x10000, 0xFFFFFFFEu, 0xFFFFFFFFu})
             .select(SO_CHARSET_SHIFT_JIS).chars({0x82, 0x8100, 0xFFFF, 0x41, 0x82A0, 0x85}).select(SO_CHARSET_UNICODE)
             .chars({0xDE00, 0xD83D, 0x41, 0xD83D}).line().chars({0xD83D}).select(0xFFFFFFFFu).chars({0x41})
             .select(SO_CHARSET_DEFAULT).text("z").endSection();
     },
     {}},
    {"ZeroWordsAreNoCharactersOfTheDefaultSet",
     [] {
         return Script().note().select(SO_CHARSET_DEFAULT).chars({0, 0, 'a', 0, 'b', 0}).select(SO_CHARSET_UNICODE)
             .chars({0, 'c'}).select(SO_CHARSET_DEFAULT).chars({0}).endSection();
     },
     "ab\0c"sv},
    {"PropertyValuesAndUserNames",
     [] {
         return Script().select(SO_CHARSET_DEFAULT).openProperty(6).text("Title ").chars({0xE9, 0}).closeProperty(6)
             .openProperty(62).openName().text("Owner").chars({0}).select(SO_CHARSET_SHIFT_JIS).chars({0x82A0}).closeName()
             .chars({0x82A2}).select(SO_CHARSET_DEFAULT).text("!").closeProperty(62).openProperty(0x30000 | 63)
             .closeProperty(63).note().text("n").endSection();
     },
     "n"sv},
    {"CharactersAtTheEndOfTheLastCall",
     [] {
         return Script().note().select(SO_CHARSET_DEFAULT).text("a").endSection().note().text("b")
             .eastAsian(SO_CHARSET_SHIFT_JIS, 0x82A0).openProperty(6).text("t");
     },
     "a"sv},
    {"RunsLongerThanOneRunHolds", [] { return longText(1500); }, {}},
};

class CharRuns : public testing::TestWithParam<RunCase> {};

TEST_P(CharRuns, GiveWhatTheCallsGiveOneByOne) {
    const Script script = GetParam().make();
    const CollectResult result = readThroughFilter(script, {});
    ASSERT_TRUE(result.damaged.empty()) << result.damaged;
    const Outcome got = outcomeOf(result.document.sections, result.document, result.cutTexts);
    expectSame(got, readOneByOne(script, UINT64_MAX));
    if (!GetParam().firstText.empty()) {
        ASSERT_FALSE(got.texts.empty());
        EXPECT_EQ(got.texts[0], GetParam().firstText);
    }
}

// Every cut the text limit can make, at every byte of the texts: inside a
// run, at a character of many bytes, with a double-byte run waiting.
TEST_P(CharRuns, CutTheTextWhereTheCallsCutItOneByOne) {
    const Script script = GetParam().make();
    size_t longest = 0;
    for (const std::string& text : readOneByOne(script, UINT64_MAX).texts) longest = std::max(longest, text.size());
    for (uint64_t maxText = 0; maxText <= longest + 1; maxText += longest > 100 ? 7 : 1) {
        CollectLimits limits;
        limits.maxText = maxText;
        const CollectResult result = readThroughFilter(script, limits);
        SCOPED_TRACE("maxText " + std::to_string(maxText));
        expectSame(outcomeOf(result.document.sections, result.document, result.cutTexts), readOneByOne(script, maxText));
    }
}

INSTANTIATE_TEST_SUITE_P(Boundaries, CharRuns, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RunCase>& param) { return std::string(param.param.name); });

// A run fills its room after any number of characters: the characters and
// selector changes on both sides of where it is handed over are the same.
TEST(CharRunRoom, EveryPlaceARunIsHandedOverGivesTheSameText) {
    for (size_t before = 490; before <= 530; ++before) {
        const Script script = longText(before);
        const CollectResult result = readThroughFilter(script, {});
        SCOPED_TRACE("characters before " + std::to_string(before));
        expectSame(outcomeOf(result.document.sections, result.document, result.cutTexts),
                   readOneByOne(script, UINT64_MAX));
    }
}

// Every character counts as an item, as one by one, also those past the
// limit: a document of exactly as many items as its limit is read, one more
// is given up, and so is one whose limit falls inside its text.
TEST(CharRunLimits, CountEveryCharacterAsAnItem) {
    for (uint64_t chars : {10u, 509u, 510u, 511u, 1200u}) {
        Script script;
        script.note().select(SO_CHARSET_DEFAULT);
        for (uint64_t i = 0; i < chars; ++i) script.eastAsian(SO_CHARSET_SHIFT_JIS, 0x82A0);
        script.endSection();
        struct Row {
            uint64_t allowance;
            uint64_t items;  // the round of the text and, unless it was given up in it, the round that finds nothing more
            bool read;
        };
        const Row rows[] = {{chars / 2, chars + 1, false}, {chars, chars + 1, false}, {chars + 1, chars + 2, false},
                            {chars + 2, chars + 2, true}};
        for (const Row& row : rows) {
            CollectLimits limits;
            limits.itemsPerByte = 0;
            limits.itemAllowance = row.allowance;
            const CollectResult result = readThroughFilter(script, limits);
            SCOPED_TRACE(std::to_string(chars) + " characters, limit " + std::to_string(row.allowance));
            EXPECT_EQ(result.items, row.items);
            EXPECT_EQ(result.damaged.empty(), row.read) << result.damaged;
            if (row.read) {
                ASSERT_EQ(result.document.sections.size(), 1u);
                EXPECT_EQ(result.document.sections[0].text.size(), 3 * chars);
            }
        }
    }
}

// A sink that takes runs but keeps the one-call-each routines: it gets every
// character and selector change as the filter made them, in order, between
// the calls of other kinds, escaped codes and all.
class RecordingSink : public OutputSink {
public:
    RecordingSink() { takeRuns(); }
    void emitChar(uint32_t ch) override { calls.push_back("char " + std::to_string(ch)); }
    void selectCharSet(uint32_t selector) override { calls.push_back("select " + std::to_string(selector)); }
    void emitSpecialChar(uint32_t code) override { calls.push_back("special " + std::to_string(code)); }
    int32_t emitBreak(uint32_t kind, uint32_t) override {
        calls.push_back("break " + std::to_string(kind));
        return 0;
    }
    std::vector<std::string> calls;
};

TEST(CharRunDefault, GivesEachCallInItsPlace) {
    Script script;
    script.select(7).chars({0x41, 0xFFFFFFFEu, 0}).tab().chars({0xFFFFFFFFu}).select(9).line().select(3);
    for (uint32_t i = 0; i < 600; ++i) script.call(kChar, i);
    MemoryFile file(script.bytes());
    RecordingSink sink;
    {
        DocumentSession session(scriptFilter(), file, sink);
        runReadSequence(session, SHW3_FILETYPE_SHOW, 1);
    }
    std::vector<std::string> want = {"select 7", "char 65", "char 4294967294", "char 0", "special 1",
                                     "char 4294967295", "select 9", "break 1", "select 3"};
    for (uint32_t i = 0; i < 600; ++i) want.push_back("char " + std::to_string(i));
    EXPECT_EQ(sink.calls, want);
}

}  // namespace
