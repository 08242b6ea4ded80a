// test_commands_text.cpp: what indexing pipelines take from shw3view: the
// notes as plain text (--text, one file or several, --print0), and the
// JSON fields they key on: the media type, the file's size and SHA-256 (as
// sha256sum gives it), and the counts of notes, slides and objects.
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
        for (const std::string& f : c.files) arguments += " " + quoted({f});
        Result r = run("shw3view", arguments + " -j 3");
        EXPECT_EQ(r.out, c.out) << arguments;
        EXPECT_EQ(r.exit, c.exit) << arguments << ": " << r.err;
    }
    EXPECT_EQ(run("shw3view", "--print0 " + quoted({plain})).exit, 2) << "--print0 needs --text";
    EXPECT_EQ(run("shw3view", "--text --json " + quoted({plain})).exit, 2);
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
    EXPECT_EQ(run("shw3view", "--no-hash " + quoted({sample("deck.shw")})).exit, 2) << "--no-hash needs --json";
}

}  // namespace
