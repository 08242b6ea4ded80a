// test_commands_metadata.cpp: the host's reading of the property sets as
// shw3view shows it: "metadata" beside the filter's "properties" in every
// JSON object, the same readably in the report and in property-set mode,
// and what could not be read as the file's warnings, with the exit code of a
// file read only in part.
#include <gtest/gtest.h>

#include "shw3_command_test_support.h"

namespace {

using namespace shw3test;

TEST_F(Commands, MetadataStandsBesideTheFiltersProperties) {
    Result deck = run("shw3view", "--json '" + sample("deck.shw") + "' '" + sample("plain.shw") + "'");
    ASSERT_EQ(deck.exit, 0) << deck.err;
    auto out = lines(deck.out);
    ASSERT_EQ(out.size(), 2u);
    Json j = parseLine(out[0]);
    std::vector<std::string> keys;
    const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(out[0]);
    for (const auto& [key, value] : ordered.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"file", "fileType", "format", "contentType", "size", "sha256",
                                              "container", "properties", "metadata", "userDefined", "sections", "counts",
                                              "warnings"}));
    const Json& m = j["metadata"];
    EXPECT_EQ(m["dc:title"], "Quarterly review");
    EXPECT_EQ(m["dc:creator"], "Report Author");
    EXPECT_EQ(m["meta:last-author"], "Last Editor");
    EXPECT_EQ(m["cp:revision"], "7");
    EXPECT_EQ(m["extended-properties:Template"], "C:\\Templates\\Quarterly review.pot");
    EXPECT_EQ(m["dcterms:created"], "2024-09-02T08:15:00Z");
    EXPECT_EQ(m["dcterms:modified"], "2024-09-30T17:45:12Z");
    EXPECT_EQ(m["extended-properties:Company"], "Example Company");
    EXPECT_EQ(m["meta:codepage"], 1252);
    EXPECT_EQ(m["custom:Budget"], 125000.5);
    EXPECT_EQ(m["custom:Due"], "2024-10-01T09:30:00Z");
    EXPECT_EQ(j["warnings"], Json::array());
    EXPECT_EQ(j["properties"]["title"], "Quarterly review") << "the filter's own reading is unchanged";

    Json plain = parseLine(out[1]);
    EXPECT_EQ(plain["metadata"], Json::object()) << "a type-1550 file has no property sets";
    EXPECT_EQ(plain["warnings"], Json::array());
}

// What a search index looks for: the template, the dates, the counts and
// the application, which the filter does not send.
TEST_F(Commands, MetadataHoldsWhatTheFilterDoesNotSend) {
    spit(dir_ / "t.json", R"({"type": 1555, "notes": ["x"], "summary": {"title": "Board pack",
        "template": "C:\\Templates\\Board.pot", "created": {"date": "2021-03-04T05:06:07Z"},
        "lastSaved": {"date": "2022-01-02T03:04:05Z"}, "wordCount": 42, "appName": "Maker"}})");
    ASSERT_EQ(run("shw3mk", quoted({path("t.json"), path("t.shw")})).exit, 0);
    Result r = run("shw3view", "--json '" + path("t.shw") + "'");
    ASSERT_EQ(r.exit, 0) << r.err;
    const Json m = parseLine(lines(r.out).at(0))["metadata"];
    EXPECT_EQ(m["extended-properties:Template"], "C:\\Templates\\Board.pot");
    EXPECT_EQ(m["dcterms:created"], "2021-03-04T05:06:07Z");
    EXPECT_EQ(m["dcterms:modified"], "2022-01-02T03:04:05Z");
    EXPECT_EQ(m["meta:word-count"], 42);
    EXPECT_EQ(m["extended-properties:Application"], "Maker");

    Result text = run("shw3view", quoted({path("t.shw")}));
    ASSERT_EQ(text.exit, 0) << text.err;
    for (const char* expected : {"\n  metadata:\n    dc:title: Board pack\n", "\n    dcterms:created: 2021-03-04T05:06:07Z\n",
                                 "\n    extended-properties:Template: C:\\\\Templates\\\\Board.pot\n",
                                 "\n    meta:word-count: 42\n"}) {
        EXPECT_NE(text.out.find(expected), std::string::npos) << expected << "\n--- in ---\n" << text.out;
    }
}

TEST_F(Commands, PropertySetModeShowsTheMetadataOfAnyCompoundFile) {
    spit(dir_ / "memo.json", R"({"type": 1555, "summary": {"title": "Memo", "author": "A. Writer"},
        "documentSummary": {"company": "Firm", "userDefined": [{"name": "Client", "value": "Acme"}]}})");
    ASSERT_EQ(run("shw3mk", quoted({path("memo.json"), path("memo.doc")})).exit, 0);
    Result json = run("shw3view", "--properties --json '" + path("memo.doc") + "'");
    ASSERT_EQ(json.exit, 0) << json.err;
    Json j = parseLine(lines(json.out).at(0));
    EXPECT_EQ(j["metadata"]["dc:title"], "Memo");
    EXPECT_EQ(j["metadata"]["extended-properties:Company"], "Firm");
    EXPECT_EQ(j["metadata"]["custom:Client"], "Acme");
    EXPECT_EQ(j["warnings"], Json::array());
    Result text = run("shw3view", "--properties '" + path("memo.doc") + "'");
    EXPECT_NE(text.out.find("\n  metadata:\n    dc:title: Memo\n    dc:creator: A. Writer\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\n    custom:Client: Acme\n"), std::string::npos) << text.out;
}

// A user-defined name given twice: the filter reads both, the metadata
// keeps the first under its key, and the one it leaves out is a warning.
// The file is read, but only in part: exit 3, unless another file failed
// (1).
TEST_F(Commands, WhatTheMetadataLeavesOutIsAWarningAndExitThree) {
    spit(dir_ / "twice.json", R"({"type": 1555, "notes": ["x"], "documentSummary": {"userDefined": [
        {"name": "twice", "value": 1}, {"name": "twice", "value": 2}]}})");
    ASSERT_EQ(run("shw3mk", quoted({path("twice.json"), path("twice.shw")})).exit, 0);
    const std::string warning = "shw3view: " + path("twice.shw") +
                                ": warning: DocumentSummaryInformation: custom:twice is given twice; the second value, 2, left out";
    for (const char* mode : {"--json", "", "--text", "--properties --json", "--properties"}) {
        Result r = run("shw3view", std::string(mode) + " '" + path("twice.shw") + "' '" + sample("deck.shw") + "'");
        EXPECT_EQ(r.exit, 3) << mode << ": " << r.err;
        auto err = lines(r.err);
        ASSERT_EQ(err.size(), 1u) << mode << ": " << r.err;
        EXPECT_EQ(err[0].rfind(warning, 0), 0u) << err[0];
        if (std::string(mode).find("--json") != std::string::npos) {
            auto out = lines(r.out);
            ASSERT_EQ(out.size(), 2u);
            Json j = parseLine(out[0]);
            ASSERT_EQ(j["warnings"].size(), 1u) << j;
            EXPECT_EQ("shw3view: " + path("twice.shw") + ": warning: " + j["warnings"][0].get<std::string>(), err[0]);
            EXPECT_EQ(j["userDefined"].size(), 2u) << "the filter's reading keeps both";
            EXPECT_EQ(parseLine(out[1])["warnings"], Json::array());
        }
    }
    Result withFailure = run("shw3view", "--json '" + path("twice.shw") + "' '" + path("missing") + "'");
    EXPECT_EQ(withFailure.exit, 1);
}

// Whole real files read clean (exit 0, no warning), with the values other
// readers give; a damaged one gives one warning for its damaged stream and
// keeps what came before the damage.
TEST_F(Commands, RealFilesReadCleanAndDamageIsOneWarning) {
    struct Case {
        const char* file;
        int exit;
        std::vector<std::pair<const char*, Json>> values;
        const char* warning;  // the one warning, or null
    };
    const Case cases[] = {
        {"WithTwoHyperLinks.xls", 0,
         {{"custom:_PID_HLINKS", Json::array({"http://poi.apache.org/hssf/", "http://poi.apache.org/"})},
          {"extended-properties:TitlesOfParts", Json::array({"Sheet1", "Sheet2", "Sheet3"})},
          {"extended-properties:HeadingPairs", Json::array({"Worksheets", 3})}},
         nullptr},
        {"blankworkbook.xls", 0,
         {{"custom:_PID_GUID", "{137B2CB7-9310-4FC6-9D77-DADA334B5ADA}"}, {"dc:creator", "Glen Stampoultzis"}}, nullptr},
        // Properties linked to cells: the link sources are about the values,
        // not values of their own.
        {"54206.xls", 0, {{"custom:int_min", 0.0}, {"dcterms:modified", "2012-11-26T01:53:49Z"}}, nullptr},
        // The user-defined section under the document summary's identifier;
        // the text in UTF-8.
        {"documentProperties.doc", 0,
         {{"custom:This is user field title", "This is user field value"},
          {"meta:codepage", 65001},
          {"dcterms:modified", {{"type", "filetime"}, {"value", 0}}}},
         nullptr},
        // User-defined names and values in UTF-16.
        {"TestUnicode.xls", 0,
         {{"custom:_AuthorEmailDisplayName", "Petrovitsch, Wilhelm"},
          {"extended-properties:HeadingPairs", Json::array({"Arbeitsbl\u00e4tter", 3})},
          {"dc:title", "Titel: \u00c4h, was ?"}},
         nullptr},
        {"clusterfuzz-testcase-minimized-POIHSSFFuzzer-5285517825277952.xls", 3,
         {{"dc:creator", "duc"}, {"extended-properties:Application", "Microsoft Excel"}},
         "DocumentSummaryInformation: section 1: its 16777216 bytes from 53 run past the end of the stream at 4096 "
         "(and 26 more problems in this stream)"},
    };
    for (const Case& c : cases) {
        Result r = run("shw3view", "--properties --json " + quoted({fixture(c.file)}));
        EXPECT_EQ(r.exit, c.exit) << c.file << ": " << r.err;
        const Json j = parseLine(lines(r.out).at(0));
        for (const auto& [key, value] : c.values) EXPECT_EQ(j["metadata"][key], value) << c.file << ": " << key;
        if (c.warning == nullptr) {
            EXPECT_EQ(j["warnings"], Json::array()) << c.file;
            EXPECT_EQ(r.err, "") << c.file;
        } else {
            EXPECT_EQ(j["warnings"], Json::array({c.warning})) << c.file;
            EXPECT_EQ(lines(r.err).size(), 1u) << c.file << ": " << r.err;
        }
    }
}

}  // namespace
