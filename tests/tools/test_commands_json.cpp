// test_commands_json.cpp: the shape of shw3view --json lines as pipelines
// rely on it: the JSON Schema (every line the tests print is checked against
// it by the fixture; here, that it refuses broken lines and lists every
// error code), and file names that are not UTF-8, which must still lead
// back to their files.
#include <gtest/gtest.h>

#include <algorithm>

#include "shw3_command_test_support.h"
#include "shw3_errors.h"

namespace {

using namespace shw3test;

// Each case breaks one rule of a real line; the schema must refuse each.
TEST_F(Commands, SchemaRefusesLinesThatBreakIt) {
    // Extraction is switched on so that the line carries an "extracted" array, which one of the
    // cases below edits.
    Result r = run("shw3view", "--json --extract '" + path("out") + "' '" + sample("deck.shw") + "'");
    ASSERT_EQ(r.exit, 0) << r.err;
    // This one good line is the base of most cases, so it has to hold everything they change: a
    // note first, a slide with at least one object at index 5, metadata, counts and an extracted
    // file.
    const Json deck = parseLine(lines(r.out).at(0));
    // A path that was never created gives the error form of a line, the base for the cases on
    // error codes and messages.
    Result e = run("shw3view", "--json '" + path("missing") + "'");
    const Json error = parseLine(lines(e.out).at(0));
    Result p = run("shw3view", "--json --properties '" + sample("deck.shw") + "'");
    const Json sets = parseLine(lines(p.out).at(0));

    struct Case {
        const char* what;
        Json line;
    };
    std::vector<Case> cases;
    // The line is taken by value, so each change edits a copy and the next case starts again from
    // the unbroken line.
    auto broken = [&](const char* what, Json line, auto&& change) {
        change(line);
        cases.push_back({what, std::move(line)});
    };
    broken("no file", deck, [](Json& j) { j.erase("file"); });
    broken("an unknown key", deck, [](Json& j) { j["extra"] = 1; });
    broken("a file type of neither kind", deck, [](Json& j) { j["fileType"] = 1600; });
    broken("a property left out", deck, [](Json& j) { j["properties"].erase("title"); });
    broken("a note without its text", deck, [](Json& j) { j["sections"][0].erase("text"); });
    broken("a slide without objects", deck, [](Json& j) { j["sections"][5].erase("objects"); });
    broken("an object kind that is no word of ours", deck, [](Json& j) { j["sections"][5]["objects"][0]["kind"] = "photo"; });
    broken("a negative offset", deck, [](Json& j) { j["sections"][5]["objects"][0]["offset"] = -1; });
    broken("a metadata value that is null", deck, [](Json& j) { j["metadata"]["dc:title"] = nullptr; });
    broken("a metadata key outside the vocabularies", deck, [](Json& j) { j["metadata"]["title"] = "x"; });
    broken("a typed value without its type", deck, [](Json& j) { j["metadata"]["custom:x"] = Json{{"bytes", 3}}; });
    broken("no warnings", deck, [](Json& j) { j.erase("warnings"); });
    broken("another media type", deck, [](Json& j) { j["contentType"] = "application/octet-stream"; });
    // The length is right and only the letter case is wrong; the next case keeps small letters and
    // is one digit short of 64, so each breaks a single rule.
    broken("a hash in capitals", deck, [](Json& j) { j["sha256"] = std::string(64, 'A'); });
    broken("a hash cut short", deck, [](Json& j) { j["sha256"] = std::string(63, 'a'); });
    broken("no counts", deck, [](Json& j) { j.erase("counts"); });
    broken("counts without objects", deck, [](Json& j) { j["counts"].erase("objects"); });
    broken("no size", deck, [](Json& j) { j.erase("size"); });
    broken("file bytes that are no base64", deck, [](Json& j) { j["fileBytes"] = "not base64!"; });
    broken("an extracted file with another extension", deck, [](Json& j) { j["extracted"][0]["path"] = "x.exe"; });
    broken("an error code outside the set", error, [](Json& j) { j["error"]["code"] = "broken"; });
    broken("an error without a message", error, [](Json& j) { j["error"].erase("message"); });
    broken("an error line with a document's keys", error, [](Json& j) { j["fileType"] = 1550; });
    broken("property sets without metadata", sets, [](Json& j) { j.erase("metadata"); });

    // dump() without an indent writes no line breaks, so each case takes exactly one line and case
    // i is line i + 1 of the text.
    std::string text;
    for (const Case& c : cases) text += c.line.dump() + "\n";
    Result checked = checkAgainstSchema(text);
    EXPECT_EQ(checked.exit, 1) << checked.out << checked.err;
    auto refused = lines(checked.out);
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string mark = "line " + std::to_string(i + 1) + ": ";
        EXPECT_TRUE(std::any_of(refused.begin(), refused.end(), [&](const std::string& l) { return l.rfind(mark, 0) == 0; }))
            << cases[i].what << " is taken";
    }
    // Every case has a message under its own mark by now, so equal totals mean exactly one message
    // each. A change that broke two rules with a message for each would fail here.
    EXPECT_EQ(refused.size(), cases.size()) << checked.out;
}

// The codes are part of the outward face: the schema lists every one the
// host has, and nothing else.
TEST_F(Commands, SchemaListsEveryErrorCode) {
    const Json schema = Json::parse(slurp(kSchema));
    std::vector<std::string> listed = schema["$defs"]["errorCode"]["enum"];
    std::vector<std::string> codes;
    // Walks the values from 0 through kLastErrorCode, so the enumerators must have no gaps, and a
    // code added behind that constant is only compared once the constant moves.
    for (int c = 0; c <= static_cast<int>(shw3host::kLastErrorCode); ++c) {
        codes.emplace_back(shw3host::errorCodeName(static_cast<shw3host::ErrorCode>(c)));
    }
    // Sorting both sides makes the order in the schema irrelevant, while a name listed twice still
    // makes the vectors differ.
    std::sort(listed.begin(), listed.end());
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(listed, codes);
}

// Decodes base64 by collecting six bits a character and giving out a byte whenever eight are
// there. "TWE=" gives 19 and 22, twelve bits, so 77 ('M') comes out and four bits stay; 4 makes
// them ten, so 97 ('a') comes out; the padding ends the loop and the two bits left are dropped.
// The input must be well-formed, as characters outside the alphabet are not checked for.
std::string fromBase64(const std::string& text) {
    static const std::string kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        // Old bits are never cleared: they move out at the top of the unsigned value, and only the
        // lowest count bits, twelve at most, are still to be used.
        bits = (bits << 6) | static_cast<uint32_t>(kDigits.find(c));
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// A name on disk is bytes. Those that are not UTF-8 show U+FFFD in "file"
// and their exact bytes in "fileBytes"; valid names have no "fileBytes".
TEST_F(Commands, FileNamesThatAreNotUtf8LeadBackToTheirFiles) {
    struct Case {
        std::string name;
        bool utf8;
    };
    // The invalid names each fail in another way: E9 opens a three-byte sequence that a dot
    // interrupts, FF and FE occur nowhere in UTF-8, C0 AF is a two-byte form of the slash, ED A0
    // 80 is U+D800, E2 82 lacks its third byte, and F4 90 80 80 would be U+110000, one past the
    // last code point.
    const std::vector<Case> cases = {
        {"caf\xc3\xa9.shw", true},           {"smile \xf0\x9f\x98\x80.shw", true},
        {"latin caf\xe9.shw", false},        {"bytes \xff\xfe.shw", false},
        {"overlong \xc0\xaf.shw", false},    {"surrogate \xed\xa0\x80.shw", false},
        {"cut \xe2\x82.shw", false},         {"past the last \xf4\x90\x80\x80.shw", false},
    };
    fs::create_directories(dir_ / "names");
    std::string listed;
    for (const Case& c : cases) {
        fs::copy_file(sample("plain.shw"), dir_ / "names" / c.name);
        listed += path("names/" + c.name) + "\n";
    }
    // This file is never created, so an invalid name also passes through an error line, and it is
    // the one input that makes the exit status 1.
    const std::string missing = path("gone \xff.shw");
    listed += missing + "\n";

    Result r = run("shw3view", "--json -", listed);
    EXPECT_EQ(r.exit, 1) << r.err;
    auto out = lines(r.out);
    ASSERT_EQ(out.size(), cases.size() + 1);
    // Runs one past the last case on purpose, for the missing file; results are matched to inputs
    // by position, so the output must keep the order of the list.
    for (size_t i = 0; i <= cases.size(); ++i) {
        const bool isMissing = i == cases.size();
        const std::string file = isMissing ? missing : path("names/" + cases[i].name);
        Json j = parseLine(out[i]);
        if (!isMissing && cases[i].utf8) {
            EXPECT_EQ(j["file"], file);
            EXPECT_FALSE(j.contains("fileBytes")) << file;
            continue;
        }
        ASSERT_TRUE(j.contains("fileBytes")) << file;
        EXPECT_EQ(fromBase64(j["fileBytes"]), file);
        // Only the presence of a replacement character is checked, not how many stand for a broken
        // sequence.
        EXPECT_NE(j["file"].get<std::string>().find("\xef\xbf\xbd"), std::string::npos) << "U+FFFD shows the bytes";
        if (isMissing) {
            EXPECT_EQ(j["error"]["code"], "missing");
        } else {
            // The decoded bytes must open the file on disk, which the text in "file" could not do.
            EXPECT_TRUE(fs::exists(fromBase64(j["fileBytes"]))) << file;
        }
    }

    // Extracted files are named after their input: their paths too.
    Result x = run("shw3view", "--json --extract '" + path("out") + "' '" + path("names/" + cases[2].name) + "'");
    ASSERT_EQ(x.exit, 0) << x.err;
    const Json extracted = parseLine(lines(x.out).at(0))["extracted"];
    // Without this check an empty list would skip the loop and the test would pass having compared
    // nothing.
    ASSERT_FALSE(extracted.empty());
    for (const Json& e : extracted) {
        ASSERT_TRUE(e.contains("pathBytes")) << e;
        // file_size throws when the decoded path names no file, so this proves both that the path
        // leads back and that the size is right.
        EXPECT_EQ(fs::file_size(fromBase64(e["pathBytes"])), e["bytes"].get<uint64_t>());
    }
}

}  // namespace
