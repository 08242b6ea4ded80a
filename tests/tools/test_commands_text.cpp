// test_commands_text.cpp: what indexing pipelines take from shw3view: the
// notes as plain text (--text, one file or several, --print0), and the
// JSON fields they key on: the media type, the file's size and SHA-256 (as
// sha256sum gives it), the counts of notes, slides and objects, and a
// compound file's root entry (class id, times).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shw3_command_test_support.h"

namespace {

using namespace shw3test;

// The notes of a JSON line as --text prints them.
std::string notesOf(const Json& line) {
    std::string text;
    for (const Json& s : line["sections"]) {
        if (s["kind"] != "note") continue;
        if (!text.empty()) text += '\n';
        text += s["text"].get<std::string>() + "\n";
    }
    return text;
}

class TextAndIdentity : public Commands {
protected:
    // Documents beside the samples: notes with a backslash, an empty note
    // and a line end of their own; no notes at all.
    void SetUp() override {
        Commands::SetUp();
        spit(dir_ / "odd.json", R"({"type": 1555, "notes": ["back\\slash\tand tab", "", "ends in a line end\n"],
                                   "slides": [{"objects": [{"packet": 2, "bytes": 10}]}, {"objects": []}]})");
        spit(dir_ / "none.json", R"({"type": 1550, "slides": [{"objects": [{"packet": 7, "hex": "0102"}]}]})");
        for (const char* name : {"odd", "none"}) {
            ASSERT_EQ(run("shw3mk", quoted({path(std::string(name) + ".json"), path(std::string(name) + ".shw")})).exit, 0);
        }
    }
    std::vector<std::string> documents() const {
        return {sample("deck.shw"), sample("plain.shw"), sample("graphic.shw"), path("odd.shw"), path("none.shw")};
    }
};

TEST_F(TextAndIdentity, TextIsTheNotesOfTheJsonUnescaped) {
    for (const std::string& file : documents()) {
        Result json = run("shw3view", "--json " + quoted({file}));
        Result text = run("shw3view", "--text " + quoted({file}));
        ASSERT_EQ(json.exit, 0) << json.err;
        EXPECT_EQ(text.exit, 0) << text.err;
        EXPECT_EQ(text.err, "");
        EXPECT_EQ(text.out, notesOf(parseLine(lines(json.out).at(0)))) << file;
    }
    Result odd = run("shw3view", "--text " + quoted({path("odd.shw")}));
    EXPECT_EQ(odd.out, "back\\slash\tand tab\n\n\n\nends in a line end\n\n") << "nothing escaped, nothing trimmed";
    EXPECT_EQ(run("shw3view", "--text " + quoted({path("none.shw")})).out, "");
}

// Several files: each after its "==> FILE <==" line, as head prints them,
// or each ended by a NUL; a file that fails has no part, and the exit code
// is that of the other outputs.
TEST_F(TextAndIdentity, SeveralFilesAreNamedOrNulSeparated) {
    const std::string plain = sample("plain.shw"), none = path("none.shw"), missing = path("missing.shw");
    const std::string plainText = run("shw3view", "--text " + quoted({plain})).out;
    ASSERT_FALSE(plainText.empty());
    const struct {
        std::string options;
        std::vector<std::string> files;
        std::string out;
        int exit;
    } cases[] = {
        {"--text", {plain, none}, "==> " + plain + " <==\n" + plainText + "\n==> " + none + " <==\n", 0},
        {"--text", {none, plain}, "==> " + none + " <==\n\n==> " + plain + " <==\n" + plainText, 0},
        {"--text", {plain, missing, plain},
         "==> " + plain + " <==\n" + plainText + "\n==> " + plain + " <==\n" + plainText, 1},
        {"--text --print0", {plain, none, plain}, plainText + '\0' + '\0' + plainText + '\0', 0},
        {"--text --print0", {missing, plain}, plainText + '\0', 1},
        {"--text --print0", {plain}, plainText + '\0', 0},
    };
    for (const auto& c : cases) {
        std::string arguments = c.options;
        for (const std::string& f : c.files) {
            arguments += ' ';  // apart, or GCC's -O3 warns of an overlapping copy
            arguments += quoted({f});
        }
        Result r = run("shw3view", arguments + " -j 3");
        EXPECT_EQ(r.out, c.out) << arguments;
        EXPECT_EQ(r.exit, c.exit) << arguments << ": " << r.err;
    }
}

TEST_F(TextAndIdentity, JsonCarriesSizeHashTypeAndCounts) {
    for (const std::string& file : documents()) {
        const Json line = parseLine(lines(run("shw3view", "--json " + quoted({file})).out).at(0));
        EXPECT_EQ(line["contentType"], "application/x-shw3") << file;
        EXPECT_EQ(line["size"], slurp(file).size()) << file;
        Result sum = runShell("sha256sum " + quoted({file}));
        ASSERT_EQ(sum.exit, 0);
        EXPECT_EQ(line["sha256"], sum.out.substr(0, 64)) << file;
        uint64_t notes = 0, slides = 0, objects = 0;
        for (const Json& s : line["sections"]) {
            ++(s["kind"] == "note" ? notes : slides);
            if (s.contains("objects")) objects += s["objects"].size();
        }
        EXPECT_EQ(line["counts"], (Json{{"notes", notes}, {"slides", slides}, {"objects", objects}})) << file;

        Json unhashed = parseLine(lines(run("shw3view", "--json --no-hash " + quoted({file})).out).at(0));
        EXPECT_FALSE(unhashed.contains("sha256"));
        Json hashed = line;
        hashed.erase("sha256");
        EXPECT_EQ(unhashed, hashed) << "--no-hash leaves the rest as it was";
    }
    const Json deck = parseLine(lines(run("shw3view", "--json " + quoted({sample("deck.shw")})).out).at(0));
    EXPECT_EQ(deck["counts"], (Json{{"notes", 5}, {"slides", 4}, {"objects", 6}}));
}

// The root entry's class id and times, written into the sample deck's
// directory where a compound file keeps them, in a document's line and in
// the property-set mode's.
TEST_F(TextAndIdentity, ContainerShowsTheRootEntry) {
    const std::string deck = slurp(sample("deck.shw"));
    auto le32 = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(deck[at + static_cast<size_t>(i)]);
        return v;
    };
    const size_t root = (static_cast<size_t>(le32(0x30)) + 1) << (le32(0x1C) >> 16);
    ASSERT_LT(root + 128, deck.size());
    ASSERT_EQ(deck[root + 0x42], 5) << "the root entry";
    auto withRoot = [&](const std::string& classId, uint64_t created, uint64_t modified) {
        std::string bytes = deck;
        bytes.replace(root + 0x50, 16, classId);
        for (int i = 0; i < 8; ++i) {
            bytes[root + 0x64 + static_cast<size_t>(i)] = static_cast<char>(created >> (8 * i));
            bytes[root + 0x6C + static_cast<size_t>(i)] = static_cast<char>(modified >> (8 * i));
        }
        return bytes;
    };
    const std::string classId("\x10\x8d\x81\x64\x9b\x4f\xcf\x11\x86\xea\x00\xaa\x00\xb9\x29\xe8", 16);
    const std::string zeros(16, '\0');
    // 2024-09-30T17:45:12Z as 100-ns ticks since 1601.
    const uint64_t ticks = (1727718312ull + 11644473600ull) * 10000000ull + 1234567;
    const struct {
        std::string bytes;
        Json container;
    } cases[] = {
        {deck, Json{{"classId", "00000000-0000-0000-0000-000000000000"}, {"created", nullptr}, {"modified", nullptr}}},
        {withRoot(classId, 0, ticks),
         Json{{"classId", "64818d10-4f9b-11cf-86ea-00aa00b929e8"}, {"created", nullptr}, {"modified", "2024-09-30T17:45:12Z"}}},
        {withRoot(zeros, ticks, 1), Json{{"classId", "00000000-0000-0000-0000-000000000000"},
                                         {"created", "2024-09-30T17:45:12Z"}, {"modified", "1601-01-01T00:00:00Z"}}},
        {withRoot(zeros, ~0ull, 0),
         Json{{"classId", "00000000-0000-0000-0000-000000000000"}, {"created", nullptr}, {"modified", nullptr}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string file = path("root" + std::to_string(++n) + ".shw");
        spit(file, c.bytes);
        for (const char* mode : {"--json ", "--properties --json "}) {
            Result r = run("shw3view", mode + quoted({file}));
            ASSERT_EQ(r.exit, 0) << mode << r.err;
            EXPECT_EQ(parseLine(lines(r.out).at(0))["container"], c.container) << mode << n;
        }
    }
    for (const std::string& plain : {sample("plain.shw"), path("none.shw")}) {
        EXPECT_FALSE(parseLine(lines(run("shw3view", "--json " + quoted({plain})).out).at(0)).contains("container"));
    }
}

}  // namespace
