// test_trace_printer.cpp: the trace printer's own rules, apart from what any
// document makes the filter do: number and record forms, name quoting, the
// answers to breaks, file numbering in the order opens succeed, the I/O
// option, and the round limit.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "shw3_docbuilder.h"
#include "shw3_test_support.h"
#include "shw3_trace.h"

namespace {

using namespace shw3host;

// The signed inputs are cast to 32 bits first, so a negative number prints as its two's
// complement: -14 becomes 2^32 - 14, or 0xfffffff2. Zero still prints one digit.
TEST(TracePrinter, NumbersAreUnsignedHexWithoutLeadingZeros) {
    struct Case {
        uint32_t value;
        const char* text;
    };
    for (const Case& c : {Case{0, "0x0"}, Case{0x41, "0x41"}, Case{1555, "0x613"}, Case{static_cast<uint32_t>(-14), "0xfffffff2"},
                          Case{0xFFFFFFFF, "0xffffffff"}, Case{0x10000000, "0x10000000"}}) {
        EXPECT_EQ(traceNumber(c.value), c.text);
    }
}

// Offsets print in decimal while values print in hex, so the word stored at byte 648 appears as
// 648=0x123. Words that are zero are left out, which is why a cleared record prints as empty
// braces.
TEST(TracePrinter, RecordsListTheirNonZeroWordsByDecimalOffset) {
    std::vector<uint8_t> record(SHW3_OBJECTINFO_SIZE);
    EXPECT_EQ(traceRecord("objectInfo", record.data(), record.size()), "objectInfo{}");
    // Copies the value in as a whole word at a byte offset; the offset plus four must stay within
    // the record, as 1180 + 4 = 1184 has to here.
    auto put = [&](size_t offset, uint32_t v) { std::memcpy(record.data() + offset, &v, sizeof v); };
    put(0, 0x4A0);
    put(648, 0x123);
    put(1180, 0xFFFFFFFF);
    EXPECT_EQ(traceRecord("objectInfo", record.data(), record.size()), "objectInfo{0=0x4a0,648=0x123,1180=0xffffffff}");
}

TEST(TracePrinter, NamesQuoteEveryByteOutsidePrintableAscii) {
    EXPECT_EQ(quoteName("Slide 10"), "\"Slide 10\"");
    EXPECT_EQ(quoteName("\005SummaryInformation"), "\"\\x05SummaryInformation\"");
    // The double quote and the backslash are printable, yet they are escaped as \x22 and \x5c too,
    // so neither can be mistaken for the closing quote or the start of an escape.
    EXPECT_EQ(quoteName("a\"b\\c"), "\"a\\x22b\\x5cc\"");
    EXPECT_EQ(quoteName("\x7f\xe9~ "), "\"\\x7f\\xe9~ \"");
    EXPECT_EQ(quoteName(""), "\"\"");
}

// A session over a storage whose files the test opens the way the filter
// does, through the HostFile tables.
std::unique_ptr<TraceSession> storageSession(TraceOptions options = {}) {
    // The session takes ownership of the storage. The stream lengths matter: the seek and read
    // results expected further down follow from A holding exactly three bytes.
    auto storage = std::make_unique<MemoryStorage>(MemoryStorage::Streams{{"A", {1, 2, 3}}, {"B", {4}}});
    return std::make_unique<TraceSession>(shw3test::filter(), std::move(storage), options);
}

// Opens a named child through the parent's own table and turns a nonzero status into null, so
// callers only need to test the pointer.
HostFile openRelated(HostFile parent, uint32_t type, const char* name) {
    Shw3RelatedFile request{};
    request.parent = parent;
    std::strcpy(request.name, name);
    HostFile child = nullptr;
    return parent->Open(&child, type, &request, 1) == 0 ? child : nullptr;
}

// A failed open is traced but uses up no number: the missing stream gets 0xffffffff and A, opened
// next, is still #1. The storage itself is #0.
TEST(TracePrinter, NumbersFilesInTheOrderOpensSucceed) {
    auto session = storageSession();
    HostFile doc = session->file();
    // Answers any path with a one-byte file in memory, so opening x.bin below doesn't depend on
    // the disk.
    session->registry().pathOpener = [](const std::string&) { return std::make_unique<MemoryFile>(std::vector<uint8_t>{9}); };
    EXPECT_EQ(doc->GetInfo(doc, SHW3_FILEINFO_COMPOUND, nullptr), 0);
    HostFile missing = openRelated(doc, SHW3_OPEN_SUBSTREAM, "\005SummaryInformation");
    HostFile a = openRelated(doc, SHW3_OPEN_SUBSTREAM, "A");
    HostFile b = openRelated(doc, SHW3_OPEN_SUBSTREAM, "B");
    EXPECT_EQ(missing, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Type 1 is named by the file whose table was used.
    HostFile byPath = nullptr;
    // An open by path passes the bare name instead of a request record. It goes through B's table,
    // so the trace shows #2 as the opener and #3 as the new file.
    ASSERT_EQ(b->Open(&byPath, SHW3_OPEN_PATH, "x.bin", 1), 0);
    EXPECT_EQ(a->GetInfo(a, SHW3_FILEINFO_COMPOUND, nullptr), -1);
    // The closing order differs from the opening order on purpose: the trace must read #1, #3, #2,
    // showing that a number stays with its file.
    a->Close(a);
    byPath->Close(byPath);
    b->Close(b);
    EXPECT_EQ(session->text(),
              "~ GetInfo #0 0x4 -> 0x0\n"
              "~ Open 0xb #0 \"\\x05SummaryInformation\" -> 0xffffffff\n"
              "~ Open 0xb #0 \"A\" -> 0x0 #1\n"
              "~ Open 0xb #0 \"B\" -> 0x0 #2\n"
              "~ Open 0x1 #2 \"x.bin\" -> 0x0 #3\n"
              "~ GetInfo #1 0x4 -> 0xffffffff\n"
              "~ Close #1\n"
              "~ Close #3\n"
              "~ Close #2\n");
}

TEST(TracePrinter, ByteOperationsOnlyWithTheIoOption) {
    for (bool io : {false, true}) {
        TraceOptions options;
        options.io = io;
        auto session = storageSession(options);
        HostFile a = openRelated(session->file(), SHW3_OPEN_SUBSTREAM, "A");
        ASSERT_NE(a, nullptr);
        // Drops the line for the open above, so without the option the expected text is empty. The
        // numbering is unaffected, and A is still #1.
        session->clearText();
        uint8_t buffer[8];
        uint32_t count = 0;
        uint32_t position = 0;
        a->Seek(a, SHW3_SEEK_SET, 1);
        // Asks for eight bytes from position 1 of three, so the read succeeds with a count of 2
        // and the next Tell gives 3.
        a->Read(a, buffer, sizeof buffer, &count);
        a->Tell(a, &position);
        // Nine back from the end of a three-byte stream would be position -6, so the seek fails
        // with 0xffffffff; the offset itself prints as 0xfffffff7.
        a->Seek(a, SHW3_SEEK_END, static_cast<uint32_t>(-9));
        EXPECT_EQ(session->text(), io ? "~ Seek #1 0x0 0x1 -> 0x0\n"
                                        "~ Read #1 0x8 -> 0x0 0x2\n"
                                        "~ Tell #1 -> 0x0 0x3\n"
                                        "~ Seek #1 0x2 0xfffffff7 -> 0xffffffff\n"
                                      : "");
    }
}

TEST(TracePrinter, AnswersBreaksByKindAndOptions) {
    struct Case {
        uint32_t answerSection, answerObject;
        const char* expected;
    };
    // Each case sets one answer to 1 and the other to 0, so swapping the two options would fail.
    // Line and document breaks get 0 in both.
    for (const Case& c : {Case{1, 0,
                               "SOEmitBreak 0x1 0x0 -> 0x0\nSOEmitBreak 0x2 0x0 -> 0x0\n"
                               "SOEmitBreak 0x3 0x0 -> 0x1\nSOEmitBreak 0xa 0x0 -> 0x0\n"},
                          Case{0, 1,
                               "SOEmitBreak 0x1 0x0 -> 0x0\nSOEmitBreak 0x2 0x0 -> 0x0\n"
                               "SOEmitBreak 0x3 0x0 -> 0x0\nSOEmitBreak 0xa 0x0 -> 0x1\n"}}) {
        TraceOptions options;
        options.answerSection = c.answerSection;
        options.answerObject = c.answerObject;
        auto session = storageSession(options);
        EXPECT_EQ(session->emitBreak(SO_BREAK_LINE, 0), 0);
        EXPECT_EQ(session->emitBreak(SO_BREAK_DOCUMENT, 0), 0);
        EXPECT_EQ(session->emitBreak(SO_BREAK_SECTION, 0), static_cast<int32_t>(c.answerSection));
        EXPECT_EQ(session->emitBreak(SO_BREAK_OBJECT, 0), static_cast<int32_t>(c.answerObject));
        EXPECT_EQ(session->text(), c.expected);
    }
}

// The routines are called directly on a session that was never opened, so the text holds only
// their own lines, with none for the stream calls.
TEST(TracePrinter, PrintsEachRoutineWithItsArgumentForms) {
    auto session = storageSession();
    std::vector<uint8_t> placement(SHW3_PLACEMENT_SIZE);
    placement[0] = 1;
    uint32_t code = 6;
    std::array<uint8_t, SO_VALUE_BLOCK_SIZE> block{};
    block[0] = 0xFE;
    session->openTag(SO_TAG_GRAPHIC, 0x400, placement.data());
    session->openTag(SO_TAG_NOTE, 0, nullptr);
    // The same last argument prints by tag: a placement as a record, a null pointer as null, and
    // here the number pointed to, as &0x6. The plain 0x6 before it is the second argument.
    session->openTag(SO_TAG_PROPERTY, 6, &code);
    session->closeTag(SO_TAG_NOTE, 0xFFFFFFFF);
    session->placeObject(0, 0x400, placement.data());
    session->emitValue(SO_VALUE_INT32, 0, block.data());
    session->setSectionName("Slide \x01");
    session->defineNumberFormat(0x80, 2, 0, static_cast<uint32_t>(-13));
    session->unexpected(3);
    EXPECT_EQ(session->text(),
              "SOOpenTag 0xa0090000 0x400 placement{0=0x1}\n"
              "SOOpenTag 0x270000 0x0 null\n"
              "SOOpenTag 0xa0010004 0x6 &0x6\n"
              "SOCloseTag 0x270000 0xffffffff\n"
              "SOPlaceObject 0x0 0x400 placement{0=0x1}\n"
              "SOEmitValue 0xe 0x0 block{0=0xfe}\n"
              "SOSetSectionName \"Slide \\x01\"\n"
              "SODefineNumberFormat 0x80 0x2 0x0 0xfffffff3\n"
              "SO#0x3\n");
}

// With a limit of zero, no VwStreamRead line may appear: the limit is reported straight after the
// open, and the close still follows. The type 0x60e is 1550 in decimal.
TEST(TracePrinter, StopsAtTheRoundLimitAndStillCloses) {
    TraceOptions options;
    options.maxRounds = 0;
    std::vector<uint8_t> empty(200);
    TraceSession session(shw3test::filter(), std::make_unique<MemoryFile>(empty), options);
    ASSERT_EQ(session.open(), VW_OPEN_OK);
    session.runRounds();
    EXPECT_EQ(session.text(),
              "> VwStreamOpen 0x60e\n< VwStreamOpen 0x0\n! round limit\n> VwStreamClose\n< VwStreamClose\n");
}

TEST(TracePrinter, RoundLimitFollowsTheLastRead) {
    TraceOptions options;
    options.maxRounds = 2;
    // Three notes against a limit of two rounds leave one note over, which makes stopping early
    // visible in the trace.
    auto doc = shw3builders::PresentationBuilder().noteText("a").noteText("b").noteText("c");
    TraceSession session(shw3test::filter(), doc.file(), options);
    ASSERT_EQ(session.open(), VW_OPEN_OK);
    session.runRounds();
    const std::string& text = session.text();
    // The second read must finish, through its closing tag and the section break answered with 1,
    // before the limit is reported.
    EXPECT_NE(text.find("SOEmitChar 0x62\nSOCloseTag 0x270000 0xffffffff\nSOEmitBreak 0x3 0x0 -> 0x1\n"
                        "< VwStreamRead 0x0\n! round limit\n> VwStreamClose\n< VwStreamClose\n"),
              std::string::npos)
        << text;
    // The search above matches only a fragment, so the absence of "c" (0x63) has to be checked
    // separately.
    EXPECT_EQ(text.find("SOEmitChar 0x63"), std::string::npos) << "the third note is never read";
}

TEST(TracePrinter, ForcedTypeWins) {
    TraceOptions options;
    options.fileType = SHW3_FILETYPE_SHOW;
    options.maxRounds = 0;
    auto session = storageSession(options);
    // Either result of the open is accepted, because only the first line is compared and it
    // records the requested type before any answer.
    if (session->open() == VW_OPEN_OK) session->runRounds();
    std::istringstream lines(session->text());
    std::string first;
    std::getline(lines, first);
    EXPECT_EQ(first, "> VwStreamOpen 0x60e") << "a storage read as type 1550";
    // Detection on its own calls this storage compound, so the type in the trace can only have
    // come from the option.
    EXPECT_EQ(detectFileType(*FileObject::from(session->file())), SHW3_FILETYPE_COMPOUND);
}

}  // namespace
