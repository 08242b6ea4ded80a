// test_document_reading.cpp: the host's one way from a file to its contents:
// what detection makes of a file (type, and for the reports whether it can
// be a presentation, with the reason), documents read whole from plain and
// compound files on disk and in memory, stream names matched without regard
// to case, object data copied from the same open file, documents handed
// on section by section as they are read, the collector's stop when a
// read sends nothing, a file operation that runs out of memory, the close
// that only an opened document gets, and the filters test programs load.
#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>

#include "shw3_cfb_writer.h"
#include "shw3_compound.h"
#include "shw3_detect.h"
#include "shw3_document.h"
#include "shw3_driver.h"
#include "shw3_docbuilder.h"
#include "shw3_input.h"
#include "shw3_propbuilder.h"
#include "shw3_render.h"
#include "shw3_sink.h"
#include "shw3_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace shw3host;
using shw3builders::Bytes;
using shw3builders::PresentationBuilder;

PresentationBuilder twoNotesOneSlide() {
    return PresentationBuilder()
        .pageExtents(0x27d8, 0x3390)
        .noteText("first")
        .noteText("second")
        .slide({{2, 0}})
        .packet(2, shw3builders::picture({1, 2, 3, 4, 5}));
}

// A file that says it is larger than the filter's positions reach.
class HugeFile : public MemoryFile {
public:
    explicit HugeFile(Bytes head) : MemoryFile(std::move(head)) {}
    uint64_t size() override { return (uint64_t{1} << 32) + 10; }
};

TEST(Detection, TypesAndReasons) {
    const Bytes good = twoNotesOneSlide().build();
    Bytes pastEnd = good;
    pastEnd[30] = 0xff;  // area 0 starts far past the end
    pastEnd[31] = 0xff;
    struct Case {
        const char* what;
        Bytes bytes;
        std::string reason;  // the start of it; empty: may be a presentation
    };
    const std::vector<Case> cases = {
        {"intact", good, ""},
        {"empty", {}, "not a presentation (empty)"},
        {"ten bytes", Bytes(10, 1), "not a presentation (10 bytes, shorter than the 150-byte header)"},
        {"area past the end", pastEnd, "not a presentation (packet area 0 starts at 65535, past the end at"},
        {"plain text", Bytes(400, 'a'), "not a presentation (a plain text file)"},
    };
    for (const Case& c : cases) {
        MemoryFile file(c.bytes);
        EXPECT_EQ(detectFileType(file), SHW3_FILETYPE_SHOW) << c.what;
        Detection d = detectDocument(file);
        EXPECT_EQ(d.fileType, SHW3_FILETYPE_SHOW) << c.what;
        EXPECT_EQ(d.notAPresentation.substr(0, c.reason.size()), c.reason) << c.what;
        EXPECT_EQ(d.ok(), c.reason.empty()) << c.what;
        if (!c.reason.empty()) {
            EXPECT_EQ(d.code, ErrorCode::NotAPresentation) << c.what;
        }
        // A given type takes the file as it is.
        EXPECT_TRUE(detectDocument(file, SHW3_FILETYPE_SHOW).ok()) << c.what;
    }

    HugeFile huge(good);
    for (auto given : {std::optional<int32_t>{}, std::optional<int32_t>{SHW3_FILETYPE_SHOW}}) {
        Detection d = detectDocument(huge, given);
        EXPECT_EQ(d.code, ErrorCode::TooLarge);
        EXPECT_EQ(d.notAPresentation.rfind("too large (4294967306 bytes", 0), 0u) << d.notAPresentation;
    }

    MemoryStorage storage({{"VirozarOzediz_MAIN", good}});
    EXPECT_EQ(detectFileType(storage), SHW3_FILETYPE_COMPOUND);
    EXPECT_TRUE(detectDocument(storage).ok());
    MemoryStorage without({{"Other", good}});
    Detection d = detectDocument(without);
    EXPECT_EQ(d.fileType, SHW3_FILETYPE_COMPOUND);
    EXPECT_EQ(d.code, ErrorCode::NoPresentationStream);
    EXPECT_EQ(d.notAPresentation, "a compound file without the presentation stream");
    MemoryStorage cut({{"VirozarOzediz_MAIN", Bytes(good.begin(), good.begin() + 40)}});
    EXPECT_EQ(detectDocument(cut).notAPresentation,
              "the presentation stream is not a presentation (40 bytes, shorter than the 150-byte header)");
}

class DocumentReading : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("shw3-doc-" + std::to_string(getpid()) + "-" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    std::string writeCompound(const std::string& name, const std::vector<CompoundStreamData>& streams) const {
        std::string error;
        EXPECT_TRUE(writeCompoundFile(path(name), streams, &error)) << error;
        return path(name);
    }

    fs::path dir_;
};

// Everything a read document holds, as one comparable text.
std::string contentsOf(const Document& document) {
    std::string out = std::to_string(document.fileType()) + " " + document.formatName() + "\n";
    for (const CollectedProperty& p : document.contents().properties) {
        out += "property " + std::to_string(p.code) + " " + p.name + "=" + p.value.text + "\n";
    }
    for (const CollectedSection& s : document.contents().sections) {
        out += (s.note ? "note " : "slide ") + s.name + ":" + s.text;
        for (const CollectedObject& o : s.objects) out += " @" + std::to_string(o.offset) + "+" + std::to_string(o.length) + o.stream;
        out += "\n";
    }
    return out;
}

std::string objectBytes(const Document& document, const CollectedObject& object) {
    std::string bytes, error;
    bool ok = document.copyObject(
        object, [&](std::span<const uint8_t> piece) { bytes.append(piece.begin(), piece.end()); return true; }, &error);
    return ok ? bytes : "error: " + error;
}

TEST_F(DocumentReading, PlainAndCompoundFilesOnDiskAndInMemoryReadAlike) {
    const Bytes data = twoNotesOneSlide().build();
    const Bytes summary = shw3builders::summaryInformationStream({.title = "Deck", .author = "Someone"});
    const Bytes docSummary = shw3builders::documentSummaryInformationStream({.company = "Firm"});
    {
        std::ofstream out(path("plain.shw"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    std::string compound = writeCompound("deck.shw", {{"VirozarOzediz_MAIN", data},
                                                      {"\005SummaryInformation", summary},
                                                      {"\005DocumentSummaryInformation", docSummary}});

    OpenedInput plain = openDocumentFile(path("plain.shw"));
    ASSERT_TRUE(plain) << plain.error.message;
    Document fromPlain = Document::read(shw3test::filter(), std::move(plain.file));
    ASSERT_TRUE(fromPlain.ok()) << fromPlain.error()->message;
    EXPECT_EQ(fromPlain.fileType(), SHW3_FILETYPE_SHOW);
    ASSERT_EQ(fromPlain.contents().sections.size(), 3u);
    const CollectedObject& object = fromPlain.contents().sections[2].objects.at(0);
    EXPECT_EQ(objectBytes(fromPlain, object), std::string("\1\2\3\4\5", 5));

    OpenedInput onDisk = openDocumentFile(compound);
    ASSERT_TRUE(onDisk) << onDisk.error.message;
    Document fromDisk = Document::read(shw3test::filter(), std::move(onDisk.file));
    ASSERT_TRUE(fromDisk.ok()) << fromDisk.error()->message;
    EXPECT_EQ(fromDisk.fileType(), SHW3_FILETYPE_COMPOUND);
    EXPECT_NE(contentsOf(fromDisk).find("=Deck\n"), std::string::npos) << contentsOf(fromDisk);
    EXPECT_NE(contentsOf(fromDisk).find("=Firm\n"), std::string::npos) << contentsOf(fromDisk);
    const CollectedObject& inStream = fromDisk.contents().sections[2].objects.at(0);
    EXPECT_EQ(inStream.stream, "VirozarOzediz_MAIN");
    EXPECT_EQ(objectBytes(fromDisk, inStream), std::string("\1\2\3\4\5", 5));

    std::ifstream in(compound, std::ios::binary);
    auto bytes = std::make_shared<const Bytes>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    OpenedInput inMemory = openDocumentBytes(bytes);
    ASSERT_TRUE(inMemory) << inMemory.error.message;
    Document fromMemory = Document::read(shw3test::filter(), std::move(inMemory.file));
    ASSERT_TRUE(fromMemory.ok());
    EXPECT_EQ(contentsOf(fromMemory), contentsOf(fromDisk));
    EXPECT_EQ(objectBytes(fromMemory, fromMemory.contents().sections[2].objects.at(0)), std::string("\1\2\3\4\5", 5));
}

// Compound files compare names without regard to case, so a file written
// with other spellings of the stream names reads like one with the usual
// ones; where both spellings exist the exact one wins.
TEST_F(DocumentReading, StreamNamesMatchWithoutRegardToCase) {
    const Bytes data = twoNotesOneSlide().build();
    const Bytes summary = shw3builders::summaryInformationStream({.title = "Usual"});
    const Bytes docSummary = shw3builders::documentSummaryInformationStream({.manager = "Boss"});
    const Bytes otherSummary = shw3builders::summaryInformationStream({.title = "Other spelling"});

    auto read = [&](const std::string& file) {
        OpenedInput input = openDocumentFile(file);
        EXPECT_TRUE(input) << input.error.message;
        if (!input) return std::string();
        Document document = Document::read(shw3test::filter(), std::move(input.file));
        return document.ok() ? contentsOf(document) : "error: " + document.error()->message;
    };
    std::string usual = read(writeCompound("usual", {{"VirozarOzediz_MAIN", data},
                                                     {"\005SummaryInformation", summary},
                                                     {"\005DocumentSummaryInformation", docSummary}}));
    ASSERT_NE(usual.find("=Usual\n"), std::string::npos) << usual;
    ASSERT_NE(usual.find("=Boss\n"), std::string::npos) << usual;
    EXPECT_EQ(read(writeCompound("lower", {{"virozarozediz_main", data},
                                           {"\005summaryinformation", summary},
                                           {"\005documentsummaryinformation", docSummary}})),
              usual);
    EXPECT_EQ(read(writeCompound("upper", {{"VIROZAROZEDIZ_MAIN", data},
                                           {"\005SUMMARYINFORMATION", summary},
                                           {"\005DOCUMENTSUMMARYINFORMATION", docSummary}})),
              usual);
    EXPECT_EQ(read(writeCompound("both", {{"VirozarOzediz_MAIN", data},
                                          {"\005SUMMARYINFORMATION", otherSummary},
                                          {"\005SummaryInformation", summary},
                                          {"\005DocumentSummaryInformation", docSummary}})),
              usual);

    // The in-memory storage follows the same rule.
    MemoryStorage storage({{"virozarozediz_main", data}, {"\005SUMMARYinformation", summary}});
    EXPECT_TRUE(storage.openStream("VirozarOzediz_MAIN"));
    EXPECT_TRUE(storage.openStream("\005SummaryInformation"));
    EXPECT_FALSE(storage.openStream("VirozarOzediz_MAI"));
    EXPECT_TRUE(sameStreamName("\005SummaryInformation", "\005SUMMARYINFORMATION"));
    EXPECT_FALSE(sameStreamName("\005SummaryInformation", "\006SummaryInformation"));
}

// A compound file whose directory gives a stream a size past the end of the
// file: libgsf leaves the entry out and says so. What it says is the file's
// warning when the document is still read, and part of the error when the
// entry was the presentation stream.
// A stream whose directory entry claims a megabyte more than the file holds
// is damage, said with the stream's name: the document reads in part when
// the lost stream is a property set, and is damaged, not "without the
// presentation stream", when it is the presentation stream.
TEST_F(DocumentReading, ADamagedDirectoryEntryIsReportedAsDamage) {
    const Bytes data = twoNotesOneSlide().build();
    const Bytes summary = shw3builders::summaryInformationStream({.title = "Deck"});
    auto damage = [&](const std::string& name, const std::u16string& entry) {
        std::string file = writeCompound(name, {{"VirozarOzediz_MAIN", data}, {"\005SummaryInformation", summary}});
        std::ifstream in(file, std::ios::binary);
        Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Bytes utf16;
        for (char16_t c : entry) {
            utf16.push_back(static_cast<uint8_t>(c));
            utf16.push_back(static_cast<uint8_t>(c >> 8));
        }
        auto at = std::search(bytes.begin(), bytes.end(), utf16.begin(), utf16.end());
        EXPECT_NE(at, bytes.end());
        const size_t size = static_cast<size_t>(at - bytes.begin()) + 0x78;  // the entry's stream size
        bytes[size + 2] = 0x10;  // a megabyte more than the file holds
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        OpenedInput input = openDocumentFile(file);
        EXPECT_TRUE(input) << input.error.message;
        return Document::read(shw3test::filter(), std::move(input.file));
    };
    Document lostSummary = damage("summary", u"\005SummaryInformation");
    ASSERT_TRUE(lostSummary.ok()) << lostSummary.error()->message;
    ASSERT_FALSE(lostSummary.warnings().empty());
    EXPECT_EQ(lostSummary.warnings()[0].rfind("compound file: ", 0), 0u) << lostSummary.warnings()[0];
    EXPECT_EQ(lostSummary.contents().sections.size(), 3u);

    EXPECT_NE(lostSummary.warnings()[0].find("stream \\x05SummaryInformation: "), std::string::npos)
        << lostSummary.warnings()[0];

    Document lostMain = damage("main", u"VirozarOzediz_MAIN");
    ASSERT_FALSE(lostMain.ok());
    EXPECT_EQ(lostMain.error()->code, ErrorCode::Damaged);
    EXPECT_NE(lostMain.error()->message.find("(compound file: stream VirozarOzediz_MAIN: "), std::string::npos)
        << lostMain.error()->message;
}

TEST_F(DocumentReading, FilesThatCannotBeOpenedSayWhy) {
    fs::create_directories(dir_ / "folder");
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    {
        std::ofstream out(path("damaged"), std::ios::binary);
        out << std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) << std::string(600, 'z');
    }
    struct Case {
        std::string file;
        ErrorCode code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {path("missing"), ErrorCode::Missing, "missing (no such file)"},
        {path("folder"), ErrorCode::NotRegular, "is a folder"},
        {path("fifo"), ErrorCode::NotRegular, "not a regular file"},
        {path("damaged"), ErrorCode::Damaged, "a damaged compound file"},
    };
    // The same answers where a listing found a regular file there that has
    // been replaced (or removed) since: the open file is asked.
    for (const bool listedRegular : {false, true}) {
        for (const Case& c : cases) {
            OpenedInput input = openDocumentFile(c.file, listedRegular);
            EXPECT_FALSE(input) << c.file << " " << listedRegular;
            EXPECT_EQ(input.error.code, c.code) << c.file << " " << listedRegular;
            EXPECT_EQ(input.error.message.rfind(c.message, 0), 0u) << input.error.message << " " << listedRegular;
        }
    }
    EXPECT_STREQ(errorCodeName(ErrorCode::NotAPresentation), "not-a-presentation");
}

// What a receiver is given, in order.
class Recording : public DocumentReceiver {
public:
    void begin(const DocumentHead& head) override {
        events += "begin " + std::to_string(head.fileType) + " " + std::string(head.formatName) + ", " +
                  std::to_string(head.contents.properties.size()) + " properties, " +
                  std::to_string(head.metadata.entries.size()) + " metadata entries\n";
        EXPECT_TRUE(head.contents.sections.empty());
    }
    void section(const CollectedSection& s) override {
        events += (s.note ? "note " : "slide ") + s.name + ":" + s.text + " " + std::to_string(s.objects.size()) + "\n";
    }
    void end(const std::vector<std::string>& warnings) override {
        events += "end, " + std::to_string(warnings.size()) + " warnings\n";
    }
    std::string events;
};

// A kept document's compound file gives back its reader once read: its
// objects still copy, its other streams still open, and what it finds
// damaged on a later open (a stream cut short, found only then) is said
// as by a file read piece by piece, which is never compacted.
TEST_F(DocumentReading, AKeptCompoundDocumentOpensAndCopiesAsBeforeItsReaderWentBack) {
    const Bytes data = twoNotesOneSlide().build();
    const Bytes summary = shw3builders::summaryInformationStream({.title = "Deck"});
    Bytes extra(20000);
    for (size_t i = 0; i < extra.size(); ++i) extra[i] = static_cast<uint8_t>(i * 5 + 3);
    const std::string whole =
        writeCompound("whole", {{"VirozarOzediz_MAIN", data}, {"\005SummaryInformation", summary}, {"extra", extra}});
    const std::string cut = path("cut");
    fs::copy_file(whole, cut);
    fs::resize_file(cut, fs::file_size(cut) - 5000);  // the writer puts tables first: the last stream's end goes
    for (const std::string& file : {whole, cut}) {
        SCOPED_TRACE(file);
        OpenedInput input = openDocumentFile(file);
        ASSERT_TRUE(input) << input.error.message;
        Document kept = Document::read(shw3test::filter(), std::move(input.file));
        ASSERT_TRUE(kept.ok()) << kept.error()->message;
        OpenedInput again = openDocumentFile(file);
        ASSERT_TRUE(again) << again.error.message;
        Recording pieces;
        DocumentOutcome outcome = readDocument(shw3test::filter(), *again.file, pieces);
        ASSERT_FALSE(outcome.error) << outcome.error->message;
        EXPECT_EQ(kept.warnings(), outcome.warnings);

        auto* keptFile = dynamic_cast<CompoundFile*>(kept.file());
        auto* readFile = dynamic_cast<CompoundFile*>(again.file.get());
        ASSERT_TRUE(keptFile && readFile);
        const CollectedObject& object = kept.contents().sections.at(2).objects.at(0);
        EXPECT_EQ(objectBytes(kept, object), std::string("\1\2\3\4\5", 5));
        std::string bytes[2];
        int i = 0;
        for (CompoundFile* compound : {keptFile, readFile}) {
            auto stream = compound->openStream("extra");
            ASSERT_TRUE(stream);
            std::vector<uint8_t> buffer(30000);
            uint32_t count = 0;
            ASSERT_EQ(stream->read(buffer.data(), static_cast<uint32_t>(buffer.size()), &count), 0);
            bytes[i++].assign(buffer.begin(), buffer.begin() + count);
        }
        EXPECT_EQ(bytes[0], bytes[1]);
        EXPECT_EQ(bytes[0].size() < extra.size(), file == cut);
        EXPECT_EQ(keptFile->warnings(), readFile->warnings());
        EXPECT_EQ(keptFile->warnings().size() > kept.warnings().size(), file == cut) << "found when opened";
    }
}

// Read section by section, a document gives its head (with every property,
// the document-summary set's too) before the first section, and renders as
// the same document read whole.
TEST_F(DocumentReading, ReadPieceByPieceGivesWhatTheWholeDocumentHolds) {
    const Bytes data = twoNotesOneSlide().build();
    const Bytes summary = shw3builders::summaryInformationStream({.title = "Deck", .author = "Someone"});
    const Bytes docSummary = shw3builders::documentSummaryInformationStream(
        {.company = "Firm", .user = {{"Budget", shw3builders::i4(7)}}});
    const std::string compound = writeCompound("deck.shw", {{"VirozarOzediz_MAIN", data},
                                                            {"\005SummaryInformation", summary},
                                                            {"\005DocumentSummaryInformation", docSummary}});
    OpenedInput whole = openDocumentFile(compound);
    ASSERT_TRUE(whole) << whole.error.message;
    Document document = Document::read(shw3test::filter(), std::move(whole.file));
    ASSERT_TRUE(document.ok()) << document.error()->message;
    Recording replayed;
    document.replay(replayed);

    OpenedInput input = openDocumentFile(compound);
    ASSERT_TRUE(input) << input.error.message;
    Recording streamed;
    DocumentOutcome outcome = readDocument(shw3test::filter(), *input.file, streamed);
    ASSERT_FALSE(outcome.error) << outcome.error->message;
    EXPECT_EQ(streamed.events, replayed.events);
    EXPECT_EQ(streamed.events.substr(0, streamed.events.find('\n')),
              "begin 1555 " + document.formatName() + ", 4 properties, 5 metadata entries");
    EXPECT_EQ(std::count(streamed.events.begin(), streamed.events.end(), '\n'), 5);

    for (bool json : {true, false}) {
        OpenedInput again = openDocumentFile(compound);
        ASSERT_TRUE(again) << again.error.message;
        std::string out = json ? "{" : "";
        std::unique_ptr<DocumentReceiver> writer;
        if (json) {
            writer = std::make_unique<JsonDocumentWriter>(out);
        } else {
            writer = std::make_unique<TextReportWriter>(out, "deck.shw");
        }
        ASSERT_FALSE(readDocument(shw3test::filter(), *again.file, *writer).error);
        if (json) {
            EXPECT_EQ(out + "}", documentJsonLine(document));
        } else {
            EXPECT_EQ(out, textReport("deck.shw", document));
        }
    }
}

// A document given up part way has had its first sections handed on, but
// never its end: the caller drops what it made of them. One without any
// section still has its head.
TEST_F(DocumentReading, ReadPieceByPieceEndsOnlyWhenTheDocumentIsWhole) {
    MemoryFile file(twoNotesOneSlide().build());
    ReadOptions options;
    options.maxRounds = 2;
    Recording cut;
    DocumentOutcome outcome = readDocument(shw3test::filter(), file, cut, options);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, ErrorCode::Damaged);
    EXPECT_EQ(cut.events.substr(cut.events.find('\n') + 1), "note :first 0\n");

    std::string error;
    auto silent = Filter::load(SHW3_SILENT_FILTER_PATH, &error);
    ASSERT_TRUE(silent) << error;
    Recording empty;
    ASSERT_FALSE(readDocument(*silent, file, empty).error);
    EXPECT_EQ(empty.events.substr(empty.events.find(','), std::string::npos),
              ", 0 properties, 0 metadata entries\nend, 0 warnings\n");
}

// What is thrown while a file is read (memory ran out, the file changed
// under its reader) is that file's error, both ways of reading, and the
// same filter reads the next file as ever.
TEST_F(DocumentReading, AFailureThrownWhileAFileIsReadIsThatFilesError) {
    class Failing : public MemoryFile {
    public:
        Failing(Bytes bytes, std::function<void()> fail) : MemoryFile(std::move(bytes)), fail_(std::move(fail)) {}
        int32_t read(void* buffer, uint32_t size, uint32_t* count) override {
            // Detection reads; the read sequence, through the session's files, fails.
            if (registry() != nullptr) fail_();
            return MemoryFile::read(buffer, size, count);
        }

    private:
        std::function<void()> fail_;
    };
    struct Case {
        const char* what;
        std::function<void()> fail;
        ErrorCode code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"memory", [] { throw std::bad_alloc(); }, ErrorCode::NoMemory, "out of memory"},
        {"changed", [] { throw HostFailure({ErrorCode::Changed, kChangedMessage}); }, ErrorCode::Changed,
         "changed while it was read"},
    };
    for (const Case& c : cases) {
        Document whole = Document::read(shw3test::filter(), std::make_unique<Failing>(twoNotesOneSlide().build(), c.fail));
        ASSERT_TRUE(whole.error()) << c.what;
        EXPECT_EQ(whole.error()->code, c.code) << c.what;
        EXPECT_EQ(whole.error()->message, c.message) << c.what;
        EXPECT_TRUE(whole.contents().sections.empty()) << c.what;

        Failing file(twoNotesOneSlide().build(), c.fail);
        Recording pieces;
        DocumentOutcome outcome = readDocument(shw3test::filter(), file, pieces);
        ASSERT_TRUE(outcome.error) << c.what;
        EXPECT_EQ(outcome.error->code, c.code) << c.what;

        MemoryFile next(twoNotesOneSlide().build());
        Recording read;
        EXPECT_FALSE(readDocument(shw3test::filter(), next, read).error) << c.what;
    }
}

// A deadline that has passed stops the read sequence and gives the document up,
// whole or piece by piece; one still ahead changes nothing.
TEST_F(DocumentReading, ADeadlineStopsTheReadSequence) {
    const Bytes data = twoNotesOneSlide().build();
    const auto now = std::chrono::steady_clock::now();
    const std::string whole = documentJsonLine(Document::read(shw3test::filter(), std::make_unique<MemoryFile>(data)));
    const struct {
        std::chrono::steady_clock::time_point deadline;
        bool read;
    } cases[] = {{now - std::chrono::seconds(1), false}, {now + std::chrono::hours(1), true}};
    for (const auto& c : cases) {
        ReadOptions options;
        options.deadline = c.deadline;
        Document document = Document::read(shw3test::filter(), std::make_unique<MemoryFile>(data), options);
        MemoryFile file(data);
        Recording streamed;
        DocumentOutcome outcome = readDocument(shw3test::filter(), file, streamed, options);
        EXPECT_EQ(document.ok(), c.read);
        EXPECT_EQ(!outcome.error, c.read);
        if (c.read) {
            EXPECT_EQ(documentJsonLine(document), whole);
        } else {
            EXPECT_EQ(document.error()->code, ErrorCode::TimedOut);
            EXPECT_EQ(document.error()->message, "given up: reading it took longer than the time allowed");
            EXPECT_EQ(outcome.error->message, document.error()->message);
            EXPECT_EQ(streamed.events.find("end"), std::string::npos) << streamed.events;
        }
    }
}

// Read section by section, a document keeps none of the sections that went
// out: the heap in use stays flat however many follow (kept, the last
// 19,000 notes here would take some 4 MB).
TEST_F(DocumentReading, ReadPieceByPieceKeepsNoSectionThatWentOut) {
    PresentationBuilder builder;
    for (int i = 0; i < 20000; ++i) builder.noteText(std::string(100, static_cast<char>('a' + i % 26)));
    MemoryFile file(builder.build());
    class HeapWatch : public DocumentReceiver {
    public:
        void begin(const DocumentHead& /*head*/) override {}
        void section(const CollectedSection& /*section*/) override {
            const size_t inUse = mallinfo2().uordblks;
            if (++sections == 1000) atFirst = inUse;
            highest = std::max(highest, inUse);
        }
        void end(const std::vector<std::string>& /*warnings*/) override {}
        size_t sections = 0;
        size_t atFirst = 0;
        size_t highest = 0;
    } watch;
    ASSERT_FALSE(readDocument(shw3test::filter(), file, watch).error);
    ASSERT_EQ(watch.sections, 20000u);
    EXPECT_LT(watch.highest - watch.atFirst, 256u * 1024);
}

// A filter whose read returns 0 without sending anything has nothing more
// to give: the collector ends the document there, instead of asking again
// until the round limit gives the document up as damaged.
TEST_F(DocumentReading, CollectorStopsWhenAReadSendsNothing) {
    std::string error;
    auto silent = Filter::load(SHW3_SILENT_FILTER_PATH, &error);
    ASSERT_TRUE(silent) << error;
    MemoryFile file(twoNotesOneSlide().build());
    CollectOptions options;
    options.read.maxRounds = 100;
    CollectResult result = collectDocument(*silent, file, options);
    EXPECT_EQ(result.openResult, VW_OPEN_OK);
    EXPECT_TRUE(result.damaged.empty()) << result.damaged;
    EXPECT_TRUE(result.document.sections.empty());

    // A filter with no memory for a record: the host says so instead of
    // handing the filter a null record.
    auto noRecord = Filter::load(SHW3_NORECORD_FILTER_PATH, &error);
    ASSERT_TRUE(noRecord) << error;
    EXPECT_THROW(collectDocument(*noRecord, file, options), std::bad_alloc);

    // The real filter always ends its documents, within the rounds they need.
    options.read.maxRounds = 2;
    result = collectDocument(shw3test::filter(), file, options);
    EXPECT_EQ(result.damaged, "damaged: it did not end within 2 sections");
}

// A file whose nth call of one operation runs out of memory (0: none does):
// the document it holds can then be no whole document.
class ThrowingFile : public MemoryFile {
public:
    ThrowingFile(Bytes bytes, FileOp op, int nth) : MemoryFile(std::move(bytes)), op_(op), nth_(nth) {}
    int32_t read(void* buffer, uint32_t size, uint32_t* count) override {
        reached(FileOp::Read);
        return MemoryFile::read(buffer, size, count);
    }
    int32_t seek(uint32_t origin, uint32_t offset) override {
        reached(FileOp::Seek);
        return MemoryFile::seek(origin, offset);
    }
    int32_t tell(uint32_t* position) override {
        reached(FileOp::Tell);
        return MemoryFile::tell(position);
    }
    int calls() const { return calls_; }
    bool threw = false;

private:
    void reached(FileOp op) {
        if (op != op_ || ++calls_ != nth_) return;
        threw = true;
        throw std::bad_alloc();
    }
    FileOp op_;
    int nth_;
    int calls_ = 0;
};

// The filter only sees an operation fail; the host passes the exception
// on once the filter has returned, instead of the document the filter
// made of what it could read. The first and the last call of each
// operation a document's reading makes.
TEST_F(DocumentReading, RunningOutOfMemoryInAFileOperationIsNoDocument) {
    const Bytes bytes = twoNotesOneSlide().build();
    CollectOptions options;
    options.read.fileType = SHW3_FILETYPE_SHOW;  // no detection: every call is the filter's
    for (FileOp op : {FileOp::Read, FileOp::Seek, FileOp::Tell}) {
        ThrowingFile counted(bytes, op, 0);
        EXPECT_EQ(collectDocument(shw3test::filter(), counted, options).document.sections.size(), 3u);
        ASSERT_GT(counted.calls(), 0) << static_cast<int>(op);
        for (int nth : {1, counted.calls()}) {
            ThrowingFile file(bytes, op, nth);
            EXPECT_THROW(collectDocument(shw3test::filter(), file, options), std::bad_alloc)
                << static_cast<int>(op) << " call " << nth;
            EXPECT_TRUE(file.threw) << static_cast<int>(op) << " call " << nth;
        }
    }
}

// Each path is its own library, loaded once: the stand-in is not the filter.
TEST(LoadedFilters, AreThoseAskedFor) {
    const Filter& real = shw3test::loadedFilter(SHW3_FILTER_PATH);
    const Filter& silent = shw3test::loadedFilter(SHW3_SILENT_FILTER_PATH);
    EXPECT_NE(&real, &silent);
    EXPECT_EQ(&shw3test::loadedFilter(SHW3_FILTER_PATH), &real);
    EXPECT_EQ(&shw3test::filter(), &real);
    EXPECT_EQ(real.symbol("silentCloseCount"), nullptr);
    EXPECT_NE(silent.symbol("silentCloseCount"), nullptr);
    EXPECT_THROW(shw3test::loadedFilter(SHW3_BINARY_DIR "/no-such-filter.so"), std::runtime_error);
}

// A document the filter did not open is not closed; one it opened is closed
// once, by the read sequence or, when no read sequence ran, by the session's end.
TEST_F(DocumentReading, OnlyAnOpenedDocumentIsClosed) {
    std::string error;
    auto refusing = Filter::load(SHW3_REFUSING_FILTER_PATH, &error);
    ASSERT_TRUE(refusing) << error;
    auto silent = Filter::load(SHW3_SILENT_FILTER_PATH, &error);
    ASSERT_TRUE(silent) << error;
    using Count = int (*)();
    const auto refusingCloses = reinterpret_cast<Count>(refusing->symbol("silentCloseCount"));
    const auto silentCloses = reinterpret_cast<Count>(silent->symbol("silentCloseCount"));
    ASSERT_TRUE(refusingCloses != nullptr && silentCloses != nullptr);
    MemoryFile file(twoNotesOneSlide().build());
    OutputSink sink;

    const int refusedBefore = refusingCloses();
    {
        DocumentSession session(*refusing, file, sink);
        EXPECT_EQ(runReadSequence(session, SHW3_FILETYPE_SHOW, 5), ReadSequenceEnd::NotOpened);
        EXPECT_FALSE(session.isOpen());
    }
    {
        DocumentSession session(*refusing, file, sink);
        EXPECT_EQ(session.open(SHW3_FILETYPE_SHOW), VW_OPEN_NO_STREAM);
    }
    EXPECT_EQ(collectDocument(*refusing, file, CollectOptions{}).openResult, VW_OPEN_NO_STREAM);
    EXPECT_EQ(refusingCloses() - refusedBefore, 0);

    const int silentBefore = silentCloses();
    {
        DocumentSession session(*silent, file, sink);
        EXPECT_EQ(runReadSequence(session, SHW3_FILETYPE_SHOW, 5), ReadSequenceEnd::RoundLimit);
    }
    EXPECT_EQ(silentCloses() - silentBefore, 1);
    {
        DocumentSession session(*silent, file, sink);
        EXPECT_EQ(session.open(SHW3_FILETYPE_SHOW), VW_OPEN_OK);
    }
    EXPECT_EQ(silentCloses() - silentBefore, 2);
}

// A read of the document's data that fails: during the open the document
// is damaged; later, the sections read before it are the document, with a
// warning, and what the filter reads after it (end-of-data values) is not.
TEST_F(DocumentReading, AFailedReadEndsTheDocumentThereAndSaysSo) {
    PresentationBuilder builder;
    for (int i = 0; i < 200; ++i) builder.noteText("note " + std::to_string(i) + " with enough words to fill a buffer or two");
    const Bytes data = builder.build();
    Document whole = Document::read(shw3test::filter(), std::make_unique<MemoryFile>(data));
    ASSERT_TRUE(whole.ok());
    ASSERT_TRUE(whole.warnings().empty());
    size_t damaged = 0, partial = 0;
    for (int nth = 1;; ++nth) {
        auto file = std::make_unique<MemoryFile>(data);
        file->addFault({FileOp::Read, nth});
        Document d = Document::read(shw3test::filter(), std::move(file));
        if (!d.ok()) {
            ++damaged;
            EXPECT_EQ(d.error()->code, ErrorCode::Damaged) << nth;
            EXPECT_EQ(d.error()->message,
                      "damaged: the presentation data ends before the places its header and packet index name")
                << nth;
            continue;
        }
        if (d.warnings().empty()) {
            // Past the last read: the fault never came.
            EXPECT_EQ(d.contents().sections.size(), whole.contents().sections.size());
            break;
        }
        ++partial;
        EXPECT_EQ(d.warnings(), std::vector<std::string>{"the presentation data could not be read to its end (a read "
                                                         "failed or came short): what follows is left out"})
            << nth;
        const auto& sections = d.contents().sections;
        ASSERT_LE(sections.size(), whole.contents().sections.size()) << nth;
        for (size_t i = 0; i + 1 < sections.size(); ++i) {
            EXPECT_EQ(sections[i].text, whole.contents().sections[i].text) << nth << ": section " << i;
        }
        ASSERT_LT(nth, 1000);
    }
    EXPECT_GT(damaged, 0u);
    EXPECT_GT(partial, 1u);
}

TEST(Warnings, RepeatedMessagesComeOnceWithTheirCount) {
    EXPECT_EQ(foldRepeatedWarnings({"a", "b", "a", "c", "a", "b"}),
              (std::vector<std::string>{"a (3 times)", "b (2 times)", "c"}));
    EXPECT_EQ(foldRepeatedWarnings({}), std::vector<std::string>{});
    std::vector<std::string> many(391739, "x");
    EXPECT_EQ(foldRepeatedWarnings(many), std::vector<std::string>{"x (391,739 times)"});
}

}  // namespace
