// test_commands_sections.cpp: shw3view --section N and N-M: the line of the
// whole read with only those sections, each read on its own; the report
// keeps each note's number; a section past the end is the file's error; a
// wrong range is a usage error.
#include <gtest/gtest.h>

#include "shw3_command_test_support.h"

namespace {

using namespace shw3test;

TEST_F(Commands, SectionsAreThoseOfTheWholeLine) {
    // Two notes and three slides, the middle slide with no objects, so a section that adds to the
    // slide count but nothing to the object count is among those checked.
    spit(dir_ / "made.json", R"({"type": 1555, "notes": ["one", "two\tthree"],
        "slides": [{"objects": [{"packet": 2, "bytes": 30}]}, {"objects": []}, {"objects": [{"packet": 8, "text": "c"}]}],
        "summary": {"title": "Made"}})");
    ASSERT_EQ(run("shw3mk", quoted({path("made.json"), path("made.shw")})).exit, 0);
    for (const std::string& file : {sample("deck.shw"), sample("plain.shw"), sample("graphic.shw"), path("made.shw")}) {
        Result whole = run("shw3view", "--json '" + file + "'");
        ASSERT_EQ(whole.exit, 0) << whole.err;
        const Json expected = parseLine(lines(whole.out).at(0));
        const size_t count = expected["sections"].size();
        // Builds the expected line for sections first to last, counted from 1 and both included:
        // only(2, 3) takes indexes 1 and 2 of the whole line's array. It starts from a copy, so
        // every field besides sections and counts must come out of a --section run just as in the
        // whole read.
        auto only = [&](size_t first, size_t last) {
            Json line = expected;
            line["sections"] = Json::array();
            // The counts are of what the line holds.
            line["counts"] = {{"notes", 0}, {"slides", 0}, {"objects", 0}};
            for (size_t i = first; i <= last; ++i) {
                const Json& s = expected["sections"][i - 1];
                line["sections"].push_back(s);
                if (s["kind"] == "note") {
                    line["counts"]["notes"] = line["counts"]["notes"].get<int>() + 1;
                } else {
                    line["counts"]["slides"] = line["counts"]["slides"].get<int>() + 1;
                    // s is const, and nlohmann's operator[] does not add a missing key to a const
                    // value, so every section that is not a note must carry an objects array, even
                    // an empty one.
                    line["counts"]["objects"] = line["counts"]["objects"].get<int>() + static_cast<int>(s["objects"].size());
                }
            }
            return line;
        };
        for (size_t n = 1; n <= count; ++n) {
            Result one = run("shw3view", "--json --section " + std::to_string(n) + " '" + file + "'");
            ASSERT_EQ(one.exit, 0) << one.err;
            EXPECT_EQ(parseLine(lines(one.out).at(0)), only(n, n)) << file << " section " << n;
        }
        // Needs a document with at least one section: a count of 0 would ask for 1-0, a reversed
        // range. The output is compared as raw text here, so key order and spacing must match too,
        // which the parsed comparisons do not check.
        Result range = run("shw3view", "--json --section 1-" + std::to_string(count) + " '" + file + "'");
        EXPECT_EQ(range.out, whole.out) << "all of them: the whole line";
        // With fewer than three sections, 2-3 would run past the end and give an error line.
        if (count >= 3) {
            Result middle = run("shw3view", "--json --section 2-3 '" + file + "'");
            EXPECT_EQ(parseLine(lines(middle.out).at(0)), only(2, 3));
        }
        // Past the end: the file's error line.
        Result past = run("shw3view", "--json --section " + std::to_string(count + 1) + " '" + file + "'");
        EXPECT_EQ(past.exit, 1);
        auto out = lines(past.out);
        ASSERT_EQ(out.size(), 1u);
        // The code is "usage" but the exit is 1, not 2: the number is well formed, and only
        // reading the file shows that it is too large.
        EXPECT_EQ(parseLine(out[0])["error"]["code"], "usage");
        EXPECT_EQ(parseLine(out[0])["error"]["message"],
                  "no section " + std::to_string(count + 1) + ": the document has " + std::to_string(count));
        EXPECT_EQ(past.err, "shw3view: " + file + ": no section " + std::to_string(count + 1) +
                                ": the document has " + std::to_string(count) + "\n");
    }
}

TEST_F(Commands, SectionReportsKeepNoteNumbersAndRangesAreChecked) {
    Result second = run("shw3view", "--section 2 '" + sample("plain.shw") + "'");
    ASSERT_EQ(second.exit, 0) << second.err;
    // The note is still number 2 though it is the only one printed. Its tab and line end appear as
    // a backslash and a letter, which keeps the note on one line.
    EXPECT_EQ(second.out, sample("plain.shw") +
                              ": D E Vededavevorir, file type 1550\n  note 2: Second note:\\tshow the chart\\nthen take "
                              "questions.\n");
    // In turn: zero, though sections count from 1; a reversed range; no number; no end; no start;
    // three parts.
    for (const char* wrong : {"0", "3-2", "x", "1-", "-2", "1-2-3"}) {
        Result r = run("shw3view", std::string("--section '") + wrong + "' '" + sample("plain.shw") + "'");
        EXPECT_EQ(r.exit, 2) << wrong;
        EXPECT_EQ(r.out, "") << wrong;
    }
    // Modes that --section cannot be combined with, even when the section number itself is valid.
    for (const char* other : {"--trace", "--properties", "--extract out"}) {
        EXPECT_EQ(run("shw3view", std::string("--section 1 ") + other + " '" + sample("plain.shw") + "'").exit, 2)
            << other;
    }
}

}  // namespace
