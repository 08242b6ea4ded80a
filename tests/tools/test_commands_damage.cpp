// test_commands_damage.cpp: shw3view on damaged compound presentations, as
// a user with an archive of cut files meets them: every cut of a generated
// deck (at each sector boundary and inside sectors, with 512- and 4,096-byte
// sectors) and a presentation stream whose directory entry claims more than
// its chain holds, read in one batch with --only-presentations. A file
// passes as whole only when its output is the whole file's; none is taken
// for "no presentation"; lines and messages stay small; a plain text file
// is said to be one.
#include <gtest/gtest.h>

#include <map>

#include "shw3_cfb_layout.h"
#include "shw3_cfb_writer.h"
#include "shw3_command_test_support.h"
#include "shw3_compound.h"
#include "shw3_docbuilder.h"
#include "shw3_propbuilder.h"

namespace {

using namespace shw3test;
using Bytes = std::vector<uint8_t>;

Bytes deckBytes(uint16_t shift) {
    shw3builders::PresentationBuilder deck;
    for (int i = 0; i < 30; ++i) deck.noteText("note " + std::to_string(i) + " of a deck that is cut short somewhere");
    for (int i = 0; i < 8; ++i) {
        deck.slide({{2, static_cast<uint16_t>(i)}});
        deck.packet(2, shw3builders::picture(Bytes(1500, static_cast<uint8_t>(i))));
    }
    std::string error;
    auto bytes = shw3host::compoundFileBytes(
        {{SHW3_MAIN_STREAM_NAME, deck.build()},
         {SHW3_SUMMARY_STREAM_NAME, shw3builders::summaryInformationStream({.title = "Cut", .author = "Someone"})}},
        &error, {.sectorShift = shift});
    EXPECT_TRUE(bytes) << error;
    return *bytes;
}

void write(const fs::path& path, const Bytes& bytes) {
    spit(path, std::string(bytes.begin(), bytes.end()));
}

TEST_F(Commands, DamagedCompoundPresentationsAreDamageNeverNoPresentation) {
    fs::create_directories(dir_ / "cut");
    std::map<std::string, std::string> wholeOf;  // file -> the whole file it was cut from
    for (uint16_t shift : {uint16_t{9}, uint16_t{12}}) {
        const Bytes whole = deckBytes(shift);
        const std::string wholeName = "whole-" + std::to_string(shift) + ".shw";
        write(dir_ / wholeName, whole);
        const size_t sector = size_t{1} << shift;
        for (size_t at = 0; at < whole.size(); at += sector) {
            for (size_t cut : {at, at + sector / 2 + 3}) {
                if (cut < 8 || cut >= whole.size()) continue;
                const std::string name = "cut/" + std::to_string(shift) + "-" + std::to_string(cut) + ".shw";
                write(dir_ / name, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
                wholeOf[path(name)] = wholeName;
            }
        }
        // A presentation stream whose entry claims 20,000 bytes more than
        // its chain holds.
        Bytes longer = whole;
        const uint32_t directory = shw3host::cfb::u32(&longer[shw3host::cfb::kFirstDirectoryAt]);
        const size_t entry = (directory + 1) * sector + shw3host::cfb::kEntrySize + shw3host::cfb::kStreamSizeAt;
        shw3host::cfb::put32(&longer[entry], shw3host::cfb::u32(&longer[entry]) + 20000);
        const std::string name = "cut/longer-" + std::to_string(shift) + ".shw";
        write(dir_ / name, longer);
        wholeOf[path(name)] = wholeName;
    }

    // The whole files' lines, as the cut ones would be if nothing were lost.
    std::map<std::string, Json> wholeLine;
    for (const std::string& wholeName : {std::string("whole-9.shw"), std::string("whole-12.shw")}) {
        Result r = run("shw3view", "--json " + quoted({path(wholeName)}));
        ASSERT_EQ(r.exit, 0) << r.err;
        Json line = parseLine(lines(r.out).at(0));
        line.erase("file");
        wholeLine[wholeName] = line;
    }

    Result r = run("shw3view", "--json -j 4 --only-presentations " + quoted({path("cut")}));
    EXPECT_EQ(r.exit, 1) << "some cuts leave nothing usable";
    EXPECT_EQ(r.err.find("skipped"), std::string::npos) << "no damaged compound file is skipped: " << r.err;
    std::map<std::string, size_t> messages;
    for (const std::string& line : lines(r.err)) {
        const std::string prefix = "shw3view: ";
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
        const size_t end = line.find(".shw: ");
        ASSERT_NE(end, std::string::npos) << line;
        ++messages[line.substr(prefix.size(), end + 4 - prefix.size())];
    }
    const std::vector<std::string> out = lines(r.out);
    EXPECT_EQ(out.size(), wholeOf.size()) << "one line for every file";
    size_t partial = 0, failed = 0, whole = 0;
    for (const std::string& text : out) {
        Json line = parseLine(text);
        const std::string file = line["file"];
        ASSERT_TRUE(wholeOf.count(file)) << file;
        Json reference = wholeLine[wholeOf[file]];
        EXPECT_LE(text.size(), reference.dump().size() + 2048) << file << ": a line out of proportion";
        EXPECT_LE(messages[file], 4u) << file << ": " << messages[file] << " lines on standard error";
        if (line.contains("error")) {
            ++failed;
            EXPECT_EQ(line["error"]["code"], "damaged") << file << ": " << line["error"];
            EXPECT_NE(line["error"]["message"].get<std::string>().find("compound file"), std::string::npos)
                << file << ": the error says what is damaged: " << line["error"];
            continue;
        }
        line.erase("file");
        // A damaged copy is another file: its size and hash are its own.
        for (const char* own : {"size", "sha256"}) {
            line.erase(own);
            reference.erase(own);
        }
        if (line["warnings"].empty()) {
            ++whole;
            EXPECT_EQ(line, reference) << file << ": read as whole, so it must be what the whole file gives";
        } else {
            ++partial;
            EXPECT_LE(line["sections"].size(), reference["sections"].size()) << file;
        }
    }
    EXPECT_GT(failed, 0u);
    EXPECT_GT(partial, 0u) << "cuts late in the presentation stream leave its first sections";
    EXPECT_LE(whole, 4u) << "only cuts in the padding after the last stream lose nothing";
}

TEST_F(Commands, APlainTextFileIsNotAPresentationInPlainWords) {
    spit(dir_ / "notes.txt", "Meeting notes\n\nThe deck for Monday is in the shared folder.\n");
    Result r = run("shw3view", "--json " + quoted({path("notes.txt")}));
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(lines(r.err), std::vector<std::string>{"shw3view: " + path("notes.txt") + ": not a presentation (a plain text file)"});
    Json line = parseLine(lines(r.out).at(0));
    EXPECT_EQ(line["error"]["code"], "not-a-presentation");
    Result skipped = run("shw3view", "--only-presentations " + quoted({path("notes.txt")}));
    EXPECT_EQ(skipped.exit, 0) << skipped.err;
}

}  // namespace
