// test_commands.cpp: the built commands run as a user runs them: the
// samples through shw3view's report, JSON, trace, property-set mode and
// extraction; batches in order whatever -j; bad input and bad usage with
// their error lines and exit codes; shw3mk's refusals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "shw3_cfb_writer.h"
#include "shw3_command_test_support.h"
#include "shw3_compound.h"
#include "shw3_input.h"
#include "shw3_loader.h"
#include "shw3_test_support.h"
#include "shw3_trace.h"

namespace {

using namespace shw3test;

TEST_F(Commands, JsonOfTheSampleDeckHasEverything) {
    Result r = run("shw3view", "--json '" + sample("deck.shw") + "'");
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto out = lines(r.out);
    ASSERT_EQ(out.size(), 1u);
    Json j = parseLine(out[0]);
    EXPECT_EQ(j["file"], sample("deck.shw"));
    EXPECT_EQ(j["fileType"], 1555);
    EXPECT_EQ(j["format"], "D E Vededavevorir");
    const Json& p = j["properties"];
    EXPECT_EQ(p["title"], "Quarterly review");
    EXPECT_EQ(p["subject"], "Results of the third quarter");
    EXPECT_EQ(p["author"], "Report Author");
    EXPECT_EQ(p["keywords"], "review; quarter; caf\xC3\xA9");
    EXPECT_EQ(p["comments"], "Draft for the board");
    EXPECT_EQ(p["lastAuthor"], "Last Editor");
    EXPECT_EQ(p["revisionNumber"], "7");
    EXPECT_EQ(p["category"], "Reports");
    EXPECT_EQ(p["manager"], "Finance Manager");
    EXPECT_EQ(p["company"], "Example Company");
    EXPECT_EQ(j["userDefined"], Json::parse(R"([{"name":"Department","value":"Finance"},{"name":"Budget","value":125000.5},
        {"name":"Reviewed","value":true},{"name":"Pages","value":12},{"name":"Due","value":"2024-10-01T09:30:00Z"}])"));

    const Json& sections = j["sections"];
    ASSERT_EQ(sections.size(), 9u);
    const char* notes[] = {"Welcome everyone.\tAgenda:\n1. Results\n2. Plans for the next quarter",
                           "本日の会議では、第三四半期の結果を説明します。", "欢迎各位参加本次季度会议。",
                           "분기 실적을 간단히 소개하겠습니다.", "謝謝大家的參與。"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(sections[i]["kind"], "note") << i;
        EXPECT_EQ(sections[i]["text"], notes[i]) << i;
        EXPECT_EQ(sections[i]["unmapped"], 0) << i;
    }
    const std::vector<std::vector<uint32_t>> lengths = {{480, 64}, {1200}, {32, 96, 256}, {}};
    for (size_t s = 0; s < 4; ++s) {
        const Json& slide = sections[5 + s];
        EXPECT_EQ(slide["kind"], "slide");
        EXPECT_EQ(slide["name"], "Slide " + std::to_string(s + 1));
        ASSERT_EQ(slide["objects"].size(), lengths[s].size()) << s;
        for (size_t o = 0; o < lengths[s].size(); ++o) {
            EXPECT_EQ(slide["objects"][o]["length"], lengths[s][o]);
            EXPECT_EQ(slide["objects"][o]["stream"], "VirozarOzediz_MAIN");
        }
    }
    EXPECT_EQ(sections[5]["objects"][0]["flags"], 0x10000012);
    EXPECT_EQ(sections[5]["objects"][0]["kind"], "picture") << "the word the text report shows";
    EXPECT_EQ(sections[5]["objects"][1]["flags"], 0x8A);
    EXPECT_EQ(sections[5]["objects"][1]["kind"], "graphic");
}

TEST_F(Commands, JsonOfTheOtherSamples) {
    Result r = run("shw3view", "--json '" + sample("plain.shw") + "' '" + sample("graphic.shw") + "'");
    ASSERT_EQ(r.exit, 0) << r.err;
    auto out = lines(r.out);
    ASSERT_EQ(out.size(), 2u);
    Json plain = parseLine(out[0]);
    EXPECT_EQ(plain["fileType"], 1550);
    EXPECT_TRUE(plain["properties"]["title"].is_null()) << "a plain file has no property sets";
    ASSERT_EQ(plain["sections"].size(), 4u);
    EXPECT_EQ(plain["sections"][1]["text"], "Second note:\tshow the chart\nthen take questions.");
    EXPECT_EQ(plain["sections"][3]["objects"][1]["stream"], "") << "the data lies in the file itself";

    Json graphic = parseLine(out[1]);
    EXPECT_EQ(graphic["properties"]["title"], "Company logo");
    ASSERT_EQ(graphic["sections"].size(), 1u);
    ASSERT_EQ(graphic["sections"][0]["objects"].size(), 1u);
    EXPECT_EQ(graphic["sections"][0]["objects"][0]["length"], 2048);
    EXPECT_EQ(graphic["sections"][0]["objects"][0]["flags"], 0x10000012);
}

TEST_F(Commands, CharactersWithoutATableAreCountedPerNote) {
    spit(dir_ / "sets.json", R"({"type": 1550, "notes": [
        {"runs": [{"text": "A"}, {"set": 3, "chars": [65, 66]}, {"words": [63744, 65089]}, {"text": "é"}]},
        {"runs": [{"set": 19, "chars": [1]}, {"text": "ア", "eastAsian": "ja"}]}]})");
    ASSERT_EQ(run("shw3mk", "'" + path("sets.json") + "' '" + path("sets.shw") + "'").exit, 0);
    Result r = run("shw3view", "--json '" + path("sets.shw") + "'");
    ASSERT_EQ(r.exit, 0) << r.err;
    Json j = parseLine(lines(r.out).at(0));
    ASSERT_EQ(j["sections"].size(), 2u);
    EXPECT_EQ(j["sections"][0]["text"], "A\xEF\xBF\xBD\xEF\xBF\xBD\xC3\xA9") << "control and ignored words send nothing";
    EXPECT_EQ(j["sections"][0]["unmapped"], 2);
    EXPECT_EQ(j["sections"][1]["text"], "\xEF\xBF\xBD\xE3\x82\xA2");
    EXPECT_EQ(j["sections"][1]["unmapped"], 1);
}

TEST_F(Commands, TextReportShowsPropertiesNotesAndObjects) {
    Result r = run("shw3view", "'" + sample("deck.shw") + "'");
    ASSERT_EQ(r.exit, 0) << r.err;
    for (const char* expected : {": D E Vededavevorir, file type 1555\n", "  title: Quarterly review\n",
                                 "  user-defined Reviewed: true\n", "  user-defined Due: 2024-10-01T09:30:00Z\n",
                                 "  note 1: Welcome everyone.\\tAgenda:\\n1. Results\\n2. Plans for the next quarter\n",
                                 "  note 2: 本日の会議では", "  Slide 1: 2 objects\n",
                                 "    object 1: picture at ", ", 480 bytes, in \"VirozarOzediz_MAIN\"\n",
                                 "  Slide 4: 0 objects\n"}) {
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n--- in ---\n" << r.out;
    }
}

// The host's own trace of a file, as the trace printer makes it in-process.
std::string hostTrace(const std::string& file, const shw3host::TraceOptions& options = {}) {
    shw3host::OpenedInput input = shw3host::openDocumentFile(file);
    EXPECT_TRUE(input) << input.error.message;
    if (!input) return {};
    return shw3host::traceDocument(shw3test::filter(), *input.file, options);
}

// The command prints the host's trace of what it reads: the trace's own
// lines are the reader tests' subject, the command's is to hand them out.
TEST_F(Commands, TraceIsTheHostsTrace) {
    spit(dir_ / "small.json",
         R"({"type": 1550, "page": [10200, 13200], "notes": ["Hi"], "slides": [{"objects": [{"packet": 7, "hex": "abcd"}]}]})");
    ASSERT_EQ(run("shw3mk", "'" + path("small.json") + "' '" + path("small.shw") + "'").exit, 0);
    for (const std::string& file : {path("small.shw"), sample("deck.shw"), sample("graphic.shw")}) {
        Result r = run("shw3view", "--trace '" + file + "'");
        ASSERT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.out, hostTrace(file)) << file;
        EXPECT_EQ(r.out.rfind("> VwStreamOpen ", 0), 0u);
    }
    // The object's data is where the trace says.
    Result r = run("shw3view", "--trace '" + path("small.shw") + "'");
    EXPECT_NE(r.out.find("SOPlaceObject 0x0 0xe6 "), std::string::npos) << r.out;
    std::string bytes = slurp(path("small.shw"));
    ASSERT_GE(bytes.size(), 232u);
    EXPECT_EQ(bytes.substr(230, 2), "\xab\xcd");
}

// Traces of several files in one output: each starts with a "# FILE" line,
// the name quoted as trace lines quote names, so that the output splits
// back into the traces of single files; a file that cannot be opened has
// its line and no trace.
TEST_F(Commands, TracesOfSeveralFilesEachStartWithTheirName) {
    spit(dir_ / "odd \"name\"\n.shw", slurp(sample("plain.shw")));
    const std::vector<std::string> files = {sample("deck.shw"), path("odd \"name\"\n.shw"), path("missing")};
    std::string arguments = "--trace";
    for (const std::string& f : files) arguments += " '" + f + "'";
    Result r = run("shw3view", arguments);
    EXPECT_EQ(r.exit, 1);
    const std::string expected = "# FILE \"" + sample("deck.shw") + "\"\n" + hostTrace(sample("deck.shw")) + "# FILE \"" +
                                 path("odd \\x22name\\x22\\x0a.shw") + "\"\n" + hostTrace(files[1]) + "# FILE \"" +
                                 path("missing") + "\"\n";
    EXPECT_TRUE(r.out == expected) << r.out.substr(0, 2000);

    // Property-set traces too.
    Result sets = run("shw3view", "--properties --trace '" + sample("deck.shw") + "' '" + sample("deck.shw") + "'");
    EXPECT_EQ(sets.exit, 0) << sets.err;
    auto out = lines(sets.out);
    EXPECT_EQ(std::count(out.begin(), out.end(), "# FILE \"" + sample("deck.shw") + "\""), 2);
    EXPECT_EQ(out.front(), "# FILE \"" + sample("deck.shw") + "\"");
}

// The trace records what the filter does with any file, so it refuses none
// on its content; the reports still refuse files that are no presentation.
TEST_F(Commands, TraceTakesAnyFileTheReportsRefuse) {
    std::string plain = slurp(sample("plain.shw"));
    std::string pastEnd = plain;
    pastEnd[30] = '\xff';
    pastEnd[31] = '\xff';
    spit(dir_ / "ten", std::string(10, 'x'));
    spit(dir_ / "pastend", pastEnd);
    // Ten bytes read as 65,535 notes: a few rounds show the filter at work.
    shw3host::TraceOptions fewRounds;
    fewRounds.maxRounds = 3;
    for (const char* name : {"ten", "pastend"}) {
        Result trace = run("shw3view", std::string("--trace --max-rounds 3 '") + path(name) + "'");
        EXPECT_EQ(trace.exit, 0) << name << ": " << trace.err;
        EXPECT_EQ(trace.out.rfind("> VwStreamOpen 0x60e\n", 0), 0u) << trace.out;
        EXPECT_EQ(trace.out, hostTrace(path(name), fewRounds)) << name;
        Result json = run("shw3view", std::string("--json '") + path(name) + "'");
        EXPECT_EQ(json.exit, 1) << name;
        Json error = parseLine(lines(json.out).at(0))["error"];
        EXPECT_EQ(error["code"], "not-a-presentation") << json.out;
        EXPECT_EQ(error["message"].get<std::string>().rfind("not a presentation (", 0), 0u) << json.out;
    }
}

TEST_F(Commands, TraceOptionsChangeTheReadSequence) {
    // Objects answered 1: the first slide of the deck stops after its first
    // object, so its section has no section break and one object less.
    Result stopped = run("shw3view", "--trace --answer-object 1 '" + sample("deck.shw") + "'");
    Result normal = run("shw3view", "--trace '" + sample("deck.shw") + "'");
    ASSERT_EQ(stopped.exit, 0) << stopped.err;
    ASSERT_EQ(normal.exit, 0) << normal.err;
    auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(normal.out, "SOEmitObjectInfo"), 6u);
    EXPECT_LT(count(stopped.out, "SOEmitObjectInfo"), 6u);
    EXPECT_EQ(count(stopped.out, "SOEmitBreak 0xa 0x0 -> 0x1"), count(stopped.out, "SOEmitObjectInfo"));

    // The compound file's streams as numbered files; with --trace-io the
    // byte operations too.
    EXPECT_NE(normal.out.find("~ GetInfo #0 0x4 -> 0x0\n~ Open 0xb #0 \"VirozarOzediz_MAIN\" -> 0x0 #1\n"), std::string::npos);
    EXPECT_NE(normal.out.find("~ Open 0xb #0 \"\\x05SummaryInformation\" -> 0x0 #2\n"), std::string::npos);
    EXPECT_EQ(normal.out.find("~ Read "), std::string::npos);
    Result io = run("shw3view", "--trace --trace-io '" + sample("deck.shw") + "'");
    EXPECT_NE(io.out.find("~ Read #1 0x800 -> 0x0 "), std::string::npos);

    // The round limit: two rounds, the limit line right after the second
    // read, then the close (which closes the presentation stream).
    Result limited = run("shw3view", "--trace --max-rounds 2 '" + sample("deck.shw") + "'");
    ASSERT_EQ(limited.exit, 0);
    EXPECT_EQ(count(limited.out, "< VwStreamRead"), 2u);
    auto out = lines(limited.out);
    auto limit = std::find(out.begin(), out.end(), "! round limit");
    ASSERT_NE(limit, out.end());
    EXPECT_EQ((limit - 1)->rfind("< VwStreamRead ", 0), 0u);
    EXPECT_EQ(*(limit + 1), "> VwStreamClose");
    EXPECT_EQ(out.back(), "< VwStreamClose");

    // Sections answered 0 on the plain sample: after the two notes, one read
    // gives both slides, each ending with its section break.
    Result together = run("shw3view", "--trace --answer-section 0 --max-rounds 5 '" + sample("plain.shw") + "'");
    ASSERT_EQ(together.exit, 0);
    std::vector<std::string> reads;
    for (const std::string& line : lines(together.out)) {
        if (line == "> VwStreamRead") reads.emplace_back();
        if (!reads.empty()) reads.back() += line + "\n";
    }
    ASSERT_GE(reads.size(), 3u) << together.out;
    EXPECT_EQ(count(reads[2], "SOEmitBreak 0x3 0x0 -> 0x0"), 2u) << reads[2];
    EXPECT_EQ(count(reads[2], "SOEmitObjectInfo"), 3u) << reads[2];
}

TEST_F(Commands, PropertySetModeReadsAnyCompoundFile) {
    // A compound file with only the property sets, as a word processor's.
    std::string error;
    auto deck = shw3host::CompoundFile::open(sample("deck.shw"), &error);
    ASSERT_TRUE(deck) << error;
    std::vector<shw3host::CompoundStreamData> streams;
    for (const char* name : {"\005SummaryInformation", "\005DocumentSummaryInformation"}) {
        auto stream = deck->openStream(name);
        ASSERT_TRUE(stream);
        std::vector<uint8_t> bytes(1 << 16);
        uint32_t count = 0;
        ASSERT_EQ(stream->read(bytes.data(), static_cast<uint32_t>(bytes.size()), &count), 0);
        bytes.resize(count);
        streams.push_back({name, bytes});
    }
    streams.push_back({"WordDocument", std::vector<uint8_t>(700, 1)});
    ASSERT_TRUE(shw3host::writeCompoundFile(path("letter.doc"), streams, &error)) << error;

    Result json = run("shw3view", "--properties --json '" + path("letter.doc") + "'");
    ASSERT_EQ(json.exit, 0) << json.err;
    Json j = parseLine(lines(json.out).at(0));
    EXPECT_EQ(j["properties"]["author"], "Report Author");
    EXPECT_EQ(j["properties"]["company"], "Example Company");
    EXPECT_EQ(j["userDefined"].size(), 5u);

    Result text = run("shw3view", "--properties '" + path("letter.doc") + "'");
    EXPECT_NE(text.out.find("  manager: Finance Manager\n"), std::string::npos) << text.out;

    Result trace = run("shw3view", "--properties --trace '" + path("letter.doc") + "'");
    auto out = lines(trace.out);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front(), "> SUMHandleSummaryInformation");
    EXPECT_EQ(out.back(), "< SUMHandleDocumentSummaryInformation 0x0");
    EXPECT_NE(trace.out.find("< SUMHandleSummaryInformation 0x0\n> SUMHandleDocumentSummaryInformation\n"),
              std::string::npos);

    // The document itself is no presentation: no stream to read.
    Result report = run("shw3view", "'" + path("letter.doc") + "'");
    EXPECT_EQ(report.exit, 1);
    EXPECT_EQ(report.err, "shw3view: " + path("letter.doc") + ": a compound file without the presentation stream\n");
    Result plain = run("shw3view", "--properties '" + sample("plain.shw") + "'");
    EXPECT_EQ(plain.exit, 1);
    EXPECT_EQ(plain.err, "shw3view: " + sample("plain.shw") + ": not a compound file\n");
}

TEST_F(Commands, ExtractWritesEachObjectWhole) {
    Result r = run("shw3view", "--extract '" + path("out") + "' '" + sample("deck.shw") + "' '" + sample("plain.shw") + "'");
    ASSERT_EQ(r.exit, 0) << r.err;
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(dir_ / "out")) written.push_back(entry.path().filename().string());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"deck.shw.slide1.1.bin", "deck.shw.slide1.2.bin", "deck.shw.slide2.1.bin",
                                                 "deck.shw.slide3.1.bin", "deck.shw.slide3.2.bin", "deck.shw.slide3.3.bin",
                                                 "plain.shw.slide1.1.bin", "plain.shw.slide2.1.bin",
                                                 "plain.shw.slide2.2.bin"}));
    // shw3mk fills "bytes" objects with (i * 31 + 7) mod 256.
    std::string data = slurp(dir_ / "out" / "deck.shw.slide2.1.bin");
    ASSERT_EQ(data.size(), 1200u);
    for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(static_cast<uint8_t>(data[i]), static_cast<uint8_t>(i * 31 + 7)) << i;
    EXPECT_NE(r.out.find("  wrote " + path("out") + "/deck.shw.slide2.1.bin (1200 bytes: Slide 2, object 1)\n"),
              std::string::npos)
        << r.out;
}

// Each extracted file is named for the format its bytes start with, so that
// a picture opens as one; near misses and data without a signature stay .bin.
TEST_F(Commands, ExtractNamesFilesByTheirDataFormat) {
    const std::string emfHeader = "01000000" + std::string(72, '0') + "20454d46";
    struct Case {
        std::string hex;
        const char* extension;
    };
    const std::vector<Case> cases = {
        {"89504e470d0a1a0a0000000d49484452", "png"},
        {"ffd8ffe000104a464946", "jpg"},
        {"474946383761", "gif"},
        {"474946383961", "gif"},
        {"424d3a0000000000000036000000", "bmp"},
        {"424d3a00000001000000", "bin"},  // "BM" but not a bitmap's file header
        {"49492a00", "tif"},
        {"4d4d002a", "tif"},
        {"d7cdc69a0000", "wmf"},          // placeable metafile
        {"010009000003", "wmf"},          // plain metafile header
        {"010009000002", "bin"},
        {emfHeader, "emf"},
        {emfHeader.substr(0, 86), "bin"},  // cut before " EMF"
        {"255044462d312e34", "pdf"},
        {"89504e47", "bin"},              // too short to be a PNG
        {"", "bin"},
    };
    Json objects = Json::array();
    for (const Case& c : cases) objects.push_back({{"packet", 7}, {"hex", c.hex}});
    spit(dir_ / "pictures.json", Json{{"type", 1550}, {"slides", {{{"objects", objects}}}}}.dump());
    ASSERT_EQ(run("shw3mk", "'" + path("pictures.json") + "' '" + path("pictures.shw") + "'").exit, 0);

    Result r = run("shw3view", "--json --extract '" + path("out") + "' '" + path("pictures.shw") + "'");
    ASSERT_EQ(r.exit, 0) << r.err;
    const Json extracted = parseLine(lines(r.out).at(0))["extracted"];
    ASSERT_EQ(extracted.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string expected = path("out") + "/pictures.shw.slide1." + std::to_string(i + 1) + "." + cases[i].extension;
        EXPECT_EQ(extracted[i]["path"], expected) << cases[i].hex;
        EXPECT_EQ(extracted[i]["bytes"], cases[i].hex.size() / 2) << cases[i].hex;
        EXPECT_EQ(fs::file_size(expected), cases[i].hex.size() / 2) << cases[i].hex;
    }
}

TEST_F(Commands, ExtractRefusesDataPastTheEndAndWritesNothingOfIt) {
    // The plain sample cut inside the data of its packet-7 object, which
    // lies last but for two empty directories of 6 bytes: the object is
    // still announced, but its bytes are not all there.
    std::string bytes = slurp(sample("plain.shw"));
    spit(dir_ / "cut.shw", bytes.substr(0, bytes.size() - 20));
    Result r = run("shw3view", "--type 1550 --extract '" + path("out") + "' '" + path("cut.shw") + "'");
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find(": slide2 object 1: its data runs past the end of the stream, nothing written\n"), std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "out" / "cut.shw.slide2.1.bin"));
    for (const auto& entry : fs::directory_iterator(dir_ / "out")) {
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
    }
    EXPECT_TRUE(fs::exists(dir_ / "out" / "cut.shw.slide1.1.bin"));
    EXPECT_TRUE(fs::exists(dir_ / "out" / "cut.shw.slide2.2.bin"));
}

TEST_F(Commands, BadInputGivesOneErrorLineEachAndTheOthersGoOn) {
    std::string deck = slurp(sample("deck.shw"));
    std::string plain = slurp(sample("plain.shw"));
    spit(dir_ / "empty", "");
    std::mt19937 random(5);
    std::string noise(4000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    spit(dir_ / "noise", noise);
    spit(dir_ / "cut.shw", plain.substr(0, 100));
    spit(dir_ / "cutdeck.shw", deck.substr(0, 700));
    std::string error;
    ASSERT_TRUE(shw3host::writeCompoundFile(path("nostream"), {{"Other", std::vector<uint8_t>(10, 1)}}, &error));
    fs::create_directories(dir_ / "folder");

    struct Case {
        std::string file;
        std::string error;
        std::string code;
    };
    const std::vector<Case> cases = {
        {path("missing"), "missing (no such file)", "missing"},
        {path("folder"), "is a folder", "not-regular"},
        {path("empty"), "not a presentation (empty)", "not-a-presentation"},
        {path("noise"), "not a presentation (packet area 0 starts at ", "not-a-presentation"},
        {path("cut.shw"), "not a presentation (100 bytes, shorter than the 150-byte header)", "not-a-presentation"},
        {path("cutdeck.shw"), "a damaged compound file", "damaged"},
        {path("nostream"), "a compound file without the presentation stream", "no-presentation-stream"},
    };
    // Names on standard input, so that the folder is taken as a name.
    std::string names = sample("plain.shw") + "\n";
    for (const Case& c : cases) names += c.file + "\n";
    names += sample("graphic.shw") + "\n";

    Result text = run("shw3view", "-", names);
    EXPECT_EQ(text.exit, 1);
    auto err = lines(text.err);
    ASSERT_EQ(err.size(), cases.size()) << text.err;
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(err[i].rfind("shw3view: " + cases[i].file + ": " + cases[i].error, 0), 0u) << err[i];
    }
    EXPECT_NE(text.out.find(sample("graphic.shw") + ": "), std::string::npos) << "the file after the bad ones is read";

    Result json = run("shw3view", "--json -", names);
    EXPECT_EQ(json.exit, 1);
    auto out = lines(json.out);
    ASSERT_EQ(out.size(), cases.size() + 2);
    for (size_t i = 0; i < cases.size(); ++i) {
        Json j = parseLine(out[i + 1]);
        EXPECT_EQ(j.size(), 2u);
        EXPECT_EQ(j["file"], cases[i].file);
        EXPECT_EQ(j["error"]["code"], cases[i].code) << j;
        EXPECT_EQ(j["error"]["message"].get<std::string>().rfind(cases[i].error, 0), 0u) << j;
    }
    EXPECT_EQ(parseLine(out.back())["fileType"], 1555);

    // Forced to type 1550, the short file goes to the filter as it is, and
    // the 65,535 notes its end-of-data values announce are more than 100
    // bytes can hold.
    Result forced = run("shw3view", "--json --type 1550 '" + path("cut.shw") + "'");
    EXPECT_EQ(forced.exit, 1) << forced.err;
    EXPECT_EQ(parseLine(lines(forced.out).at(0))["error"]["code"], "damaged") << forced.out;
}

// A wrong command line is one line on standard error under the program's
// name, and exit code 2, before any file is read.
TEST_F(Commands, BadUsageExitsWithTwo) {
    struct Case {
        const char* tool;
        std::string arguments;
    };
    for (const Case& c : {Case{"shw3view", ""}, Case{"shw3view", "--no-such-option x"}, Case{"shw3view", "--type 1234 x"},
                          Case{"shw3view", "--json --trace x"}, Case{"shw3view", "--trace-io x"},
                          Case{"shw3view", "-j 0 x"}, Case{"shw3view", "-j many x"},
                          Case{"shw3view", "--answer-section 2 --trace x"}, Case{"shw3view", "--max-rounds 0 --trace x"},
                          Case{"shw3mk", ""}, Case{"shw3mk", "only-one"}, Case{"shw3mk", "a b c"},
                          Case{"shw3mk", "--no-such-option a b"},
                          Case{"shw3view", "--print0 x"}, Case{"shw3view", "--no-hash x"},
                          Case{"shw3view", "--text --json x"}, Case{"shw3view", "--text --properties x"},
                          Case{"shw3-server", "extra"}, Case{"shw3-server", "--port 65536"},
                          Case{"shw3-server", "--max-body lots"}, Case{"shw3-server", "--max-requests 0"},
                          Case{"shw3-server", "--timeout 0"}, Case{"shw3-server", "--read-timeout 0"},
                          // A time-out of nan or inf means nothing: it was taken (the server's as "every
                          // document times out at once").
                          Case{"shw3view", "--timeout nan x"}, Case{"shw3view", "--timeout inf x"},
                          Case{"shw3-server", "--timeout nan"}, Case{"shw3-server", "--timeout inf"},
                          // An extension that names none read every file, as if --ext were not given.
                          Case{"shw3view", "--ext '' x"}, Case{"shw3view", "--ext shw --ext . x"},
                          Case{"shw3view", "--ext , x"}}) {
        // Bounded: a server that took its command line would listen for ever.
        Result r = run(c.tool, c.arguments, "", "", "timeout 20");
        EXPECT_EQ(r.exit, 2) << c.tool << " " << c.arguments;
        auto err = lines(r.err);
        ASSERT_EQ(err.size(), 1u) << c.tool << " " << c.arguments << ": " << r.err;
        EXPECT_EQ(err[0].rfind(std::string(c.tool) + ": ", 0), 0u) << err[0];
        EXPECT_NE(err[0].find(std::string(c.tool) + " --help"), std::string::npos) << err[0];
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Commands, FoldersAreReadRecursivelyInNameOrder) {
    fs::create_directories(dir_ / "corpus" / "b");
    fs::copy_file(sample("plain.shw"), dir_ / "corpus" / "b" / "one.shw");
    fs::copy_file(sample("graphic.shw"), dir_ / "corpus" / "a.shw");
    spit(dir_ / "corpus" / "b" / "zz-bad", "junk");
    Result r = run("shw3view", "--json '" + path("corpus") + "'");
    EXPECT_EQ(r.exit, 1);
    auto out = lines(r.out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(parseLine(out[0])["file"], path("corpus") + "/a.shw");
    EXPECT_EQ(parseLine(out[1])["file"], path("corpus") + "/b/one.shw");
    EXPECT_TRUE(parseLine(out[2]).contains("error"));
}

// A random description: notes in every character class, slides with
// objects of several packet types, property sets now and then.
Json randomDescription(std::mt19937& random) {
    auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    static const Json notes[] = {
        "Opening remarks", "Tab\there\nand a new line", "",
        Json{{"text", "説明します"}, {"eastAsian", "ja"}}, Json{{"text", "季度会议"}, {"eastAsian", "zh-CN"}},
        Json{{"text", "소개하겠습니다"}, {"eastAsian", "ko"}}, Json{{"text", "謝謝"}, {"eastAsian", "zh-TW"}},
        Json{{"runs", Json::array({Json{{"text", "set "}}, Json{{"set", 5}, {"chars", {65, 66}}}, Json{{"words", {0xF900, 0xFE41}}}})}}};
    Json d;
    d["type"] = pick(2) != 0 ? 1555 : 1550;
    d["page"] = {1000 + pick(20000), 1000 + pick(20000)};
    if (pick(20) == 0) {
        d["graphic"] = true;
        d["graphicObject"] = {{"bytes", pick(500)}};
    }
    d["notes"] = Json::array();
    for (size_t i = pick(4); i > 0; --i) d["notes"].push_back(notes[pick(std::size(notes))]);
    d["slides"] = Json::array();
    for (size_t i = pick(5); i > 0; --i) {
        Json objects = Json::array();
        static const unsigned packets[] = {2, 2, 7, 8, 11, 3, 6};
        for (size_t k = pick(4); k > 0; --k) objects.push_back({{"packet", packets[pick(std::size(packets))]}, {"bytes", pick(300)}});
        d["slides"].push_back({{"objects", objects}});
    }
    if (d["type"] == 1555 && pick(2) == 0) {
        d["summary"] = {{"title", "Deck " + std::to_string(pick(1000))}, {"revisionNumber", std::to_string(pick(50))}};
        if (pick(2) == 0) d["summary"]["created"] = {{"date", "2021-0" + std::to_string(1 + pick(9)) + "-15T08:00:00Z"}};
    }
    if (d["type"] == 1555 && pick(3) == 0) {
        d["documentSummary"] = {{"company", "Company " + std::to_string(pick(100))},
                                {"userDefined", Json::array({Json{{"name", "Count"}, {"value", static_cast<int>(pick(99))}},
                                                             Json{{"name", "Share"}, {"value", 0.25 * static_cast<double>(pick(8))}},
                                                             Json{{"name", "Final"}, {"value", pick(2) == 0}}})}};
    }
    return d;
}

// Many documents at once give the same lines, in the same order, as one at
// a time: one loaded filter, one Shw3Proc per document.
TEST_F(Commands, ParallelBatchesMatchOneAtATime) {
    const int documents = 10000;
    std::mt19937 random(1234);
    std::string descriptions;
    for (int i = 0; i < documents; ++i) descriptions += randomDescription(random).dump() + "\n";
    spit(dir_ / "many.jsonl", descriptions);
    Result made = run("shw3mk", "--lines '" + path("many.jsonl") + "' '" + path("many") + "'");
    ASSERT_EQ(made.exit, 0) << made.err;

    std::string names = sample("deck.shw") + "\n" + path("missing") + "\n";
    Result one = run("shw3view", "--json -j 1 '" + path("many") + "' -", names);
    Result many = run("shw3view", "--json -j 8 '" + path("many") + "' -", names);
    EXPECT_EQ(one.exit, 1);
    EXPECT_EQ(many.exit, 1);
    EXPECT_EQ(lines(one.out).size(), static_cast<size_t>(documents + 2));
    EXPECT_TRUE(one.out == many.out) << "the lines differ between -j 1 and -j 8";
    EXPECT_EQ(one.err, many.err);
    size_t withSections = 0;
    for (const std::string& line : lines(many.out)) {
        Json j = parseLine(line);
        if (j.contains("sections") && !j["sections"].empty()) ++withSections;
    }
    EXPECT_GT(withSections, static_cast<size_t>(documents / 2)) << "the documents were read, not refused";
}

// shw3mk's output where it is no regular file: a FIFO, or a link to one
// (as /dev/stdout is to a pipe), is written into and stays what it is; a
// link to a file replaces the file and stays a link; a folder is refused.
// (A reader that waits on a FIFO that was replaced gives up after a time.)
TEST_F(Commands, ShwmkWritesIntoWhatIsNoRegularFile) {
    spit(dir_ / "d.json", R"({"notes": ["x"]})");
    ASSERT_EQ(run("shw3mk", quoted({path("d.json"), path("plain.shw")})).exit, 0);
    const std::string expected = slurp(dir_ / "plain.shw");
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
    fs::create_symlink(dir_ / "fifo", dir_ / "to-fifo");
    for (const char* name : {"fifo", "to-fifo"}) {
        SCOPED_TRACE(name);
        fs::remove(dir_ / "got");
        Result r = runShell("timeout 10 cat " + quoted({path("fifo")}) + " >" + quoted({path("got")}) + " & '" +
                            kTools + "shw3mk' " + quoted({path("d.json"), path(name)}) + "; s=$?; wait; exit $s");
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_TRUE(slurp(dir_ / "got") == expected) << "the document did not come through";
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir_ / "fifo")));
    }
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir_ / "to-fifo")));
    fs::create_symlink(dir_ / "plain.shw", dir_ / "to-file");
    spit(dir_ / "plain.shw", "old");
    EXPECT_EQ(run("shw3mk", quoted({path("d.json"), path("to-file")})).exit, 0);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir_ / "to-file")));
    EXPECT_TRUE(slurp(dir_ / "plain.shw") == expected) << "the linked file was not written";
    fs::create_directory(dir_ / "folder");
    Result r = run("shw3mk", quoted({path("d.json"), path("folder")}));
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, "shw3mk: " + path("folder") + ": cannot be written: it is a folder\n");
    for (const auto& entry : fs::directory_iterator(dir_)) {
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
    }
}

TEST_F(Commands, ShwmkRefusesWrongDescriptions) {
    struct Case {
        const char* description;
        const char* error;
    };
    for (const Case& c : {Case{"{\"type\": 1600}", "type: 1550 or 1555"},
                          Case{"{\"notes\": [{\"text\": \"日本\"}]}", "notes[0]: the character"},
                          Case{"{\"notes\": [{\"text\": \"x\", \"eastAsian\": \"fr\"}]}", "notes[0]: \"eastAsian\""},
                          Case{"{\"summary\": {\"titel\": \"x\"}}", "summary: unknown property \"titel\""},
                          Case{"{\"summary\": {\"codePage\": 1252, \"title\": \"日本\"}}", "summary.title: the text has characters"},
                          Case{"{\"slides\": [{\"objects\": [{\"packet\": 12}]}]}", "slides[0].objects[0]: \"packet\""},
                          // A key misspelt leaves nothing out without a word.
                          Case{"{\"slide\": []}", "description: unknown key \"slide\" (it takes \"type\""},
                          Case{"{\"slides\": [{\"object\": []}]}", "slides[0]: unknown key \"object\""},
                          Case{"{\"slides\": [{\"objects\": [{\"byte\": 3}]}]}", "slides[0].objects[0]: unknown key \"byte\""},
                          Case{"{\"notes\": [{\"txt\": \"a\"}]}", "notes[0]: unknown key \"txt\""},
                          Case{"{\"notes\": [{\"runs\": [{\"word\": [65]}]}]}", "notes[0].runs[0]: unknown key \"word\""},
                          Case{"{\"documentSummary\": {\"userDefined\": [{\"name\": \"a\", \"valeu\": 1}]}}",
                               "documentSummary.userDefined[0]: unknown key \"valeu\""},
                          Case{"{\"graphicObject\": {\"bytes\": 3, \"hex\": \"00\"}}",
                               "graphicObject: data is one of \"bytes\", \"hex\" and \"text\""},
                          Case{"not json", "parse error"}}) {
        spit(dir_ / "d.json", c.description);
        // Appended, not "literal" + string: GCC 12 at -O3 warns of an overlap there (-Wrestrict).
        std::string arguments(1, '\'');
        arguments.append(path("d.json")).append("' '").append(path("d.shw")).append("'");
        Result r = run("shw3mk", arguments);
        EXPECT_EQ(r.exit, 1) << c.description;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.description << ": " << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "d.shw")) << c.description;
    }
}

// One description a line: a line that is blank (CR LF ends, spaces) holds
// none and keeps its number; a folder that cannot be made is one line, not
// one a document.
TEST_F(Commands, Shw3mkLinesPassOverBlankLinesAndSayAFolderItCannotMake) {
    spit(dir_ / "d.jsonl", "{\"type\": 1550, \"notes\": [\"a\"]}\r\n\n \t\r\n{\"type\": 1550, \"notes\": [\"b\"]}");
    Result r = run("shw3mk", "--lines " + quoted({path("d.jsonl"), path("out")}));
    EXPECT_EQ(r.exit, 0) << r.err;
    std::vector<std::string> made;
    for (const auto& entry : fs::directory_iterator(dir_ / "out")) made.push_back(entry.path().filename().string());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{"000001.shw", "000004.shw"}));

    spit(dir_ / "file", "");
    r = run("shw3mk", "--lines " + quoted({path("d.jsonl"), path("file")}));
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, "shw3mk: " + path("file") + ": cannot make the folder: Not a directory\n");
}

}  // namespace
