// test_props_read_sequence.cpp: a document's summary properties on the standard read sequence
// through the loaded filter: sent once, at the end of the first section
// start after the page record, from a SummaryInformation stream that is
// opened and closed within that call; for either file type, and not again
// when the host goes back to an earlier position.
#include <gtest/gtest.h>

#include "shw3_docbuilder.h"
#include "shw3_props_test_support.h"

namespace {

using namespace shw3test;
using namespace shw3builders;
using shw3host::TraceOptions;
using shw3host::TraceSession;

const std::string kPage =
    "SOSetPageInfo pageInfo{0=0x30,12=0x3390,16=0x27d8,20=0x258,24=0x258,28=0x1,32=0xffffff,40=0xffffff}\n";
const std::string kNoteKinds = "SOSetSectionKind 0x7 0x0 0x0\nSOSetSectionKind 0x7 0x1 0x0\n";

PresentationBuilder twoNotes() {
    PresentationBuilder doc;
    doc.pageExtents(0x27d8, 0x3390).noteText("A").noteText("B");
    return doc;
}

Bytes summary() { return summaryInformationStream({.title = "Deck", .author = "Ann"}); }

std::string properties() {
    return declare(0x14E40100) + property(6, 6, lpstrLines(0x14E40100, "Deck")) +
           property(4, 4, lpstrLines(0x14E40100, "Ann"));
}

std::string noteRead(char c) {
    return "> VwStreamRead\nSOOpenTag 0x270000 0x0 null\nSOSelectCharSet 0x30100\nSOEmitChar " +
           hex(static_cast<uint32_t>(c)) + "\nSOCloseTag 0x270000 0xffffffff\nSOEmitBreak 0x3 0x0 -> 0x1\n"
           "< VwStreamRead 0x0\n";
}

// Two rounds of section and read, then the close.
std::string twoRounds(TraceSession& session) {
    for (int i = 0; i < 2; ++i) {
        session.section();
        session.read();
    }
    session.close();
    return session.text();
}

TEST(PropsReadSequence, CompoundDocumentSendsItsPropertiesOnceAtTheFirstSection) {
    TraceSession session(filter(), twoNotes().storage(summary()));
    ASSERT_EQ(session.open(), 0);
    EXPECT_EQ(twoRounds(session),
              "> VwStreamOpen 0x613\n~ GetInfo #0 0x4 -> 0x0\n~ Open 0xb #0 \"VirozarOzediz_MAIN\" -> 0x0 #1\n"
              "< VwStreamOpen 0x0\n"
              "> VwStreamSection\n" + kNoteKinds + kPage +
              "~ Open 0xb #0 \"\\x05SummaryInformation\" -> 0x0 #2\n" + properties() + "~ Close #2\n"
              "< VwStreamSection 0x0\n" + noteRead('A') +
              "> VwStreamSection\n" + kNoteKinds + kPage + "< VwStreamSection 0x0\n" + noteRead('B') +
              "> VwStreamClose\n~ Close #1\n< VwStreamClose\n");
}

TEST(PropsReadSequence, TypeShowDocumentWhoseHostHasTheStream) {
    // A file read as type 1550 whose host still answers the type-11 open:
    // the request is the same, and so are the properties.
    shw3host::MemoryStorage::Streams streams{{SHW3_SUMMARY_STREAM_NAME, summary()}};
    TraceOptions options;
    options.fileType = SHW3_FILETYPE_SHOW;
    TraceSession session(filter(), std::make_unique<shw3host::MemoryStorage>(streams, twoNotes().build()), options);
    ASSERT_EQ(session.open(), 0);
    EXPECT_EQ(twoRounds(session),
              "> VwStreamOpen 0x60e\n< VwStreamOpen 0x0\n"
              "> VwStreamSection\n" + kNoteKinds + kPage +
              "~ Open 0xb #0 \"\\x05SummaryInformation\" -> 0x0 #1\n" + properties() + "~ Close #1\n"
              "< VwStreamSection 0x0\n" + noteRead('A') +
              "> VwStreamSection\n" + kNoteKinds + kPage + "< VwStreamSection 0x0\n" + noteRead('B') +
              "> VwStreamClose\n< VwStreamClose\n");
}

TEST(PropsReadSequence, PlainFileAsksOnceAndSendsNothing) {
    TraceSession session(filter(), twoNotes().file());
    ASSERT_EQ(session.open(), 0);
    EXPECT_EQ(twoRounds(session),
              "> VwStreamOpen 0x60e\n< VwStreamOpen 0x0\n"
              "> VwStreamSection\n" + kNoteKinds + kPage +
              "~ Open 0xb #0 \"\\x05SummaryInformation\" -> 0xffffffff\n< VwStreamSection 0x0\n" + noteRead('A') +
              "> VwStreamSection\n" + kNoteKinds + kPage + "< VwStreamSection 0x0\n" + noteRead('B') +
              "> VwStreamClose\n< VwStreamClose\n");
}

TEST(PropsReadSequence, GoingBackToTheStartDoesNotSendThemAgain) {
    TraceSession session(filter(), twoNotes().storage(summary()));
    ASSERT_EQ(session.open(), 0);
    const auto start = session.getData();
    session.section();
    session.read();
    session.setData(start);
    session.clearText();
    session.section();
    session.read();
    EXPECT_EQ(session.text(), "> VwStreamSection\n" + kNoteKinds + kPage + "< VwStreamSection 0x0\n" + noteRead('A'));
    session.close();
}

TEST(PropsReadSequence, EveryOpenedDocumentSendsThemAgain) {
    // The flag lives with the document: a second open of the same record
    // starts over.
    TraceSession session(filter(), twoNotes().storage(summary()));
    ASSERT_EQ(session.open(), 0);
    session.section();
    session.close();
    session.clearText();
    ASSERT_EQ(session.open(), 0);
    session.section();
    // Files are numbered on: the first open took #1 and #2.
    EXPECT_EQ(session.text(),
              "> VwStreamOpen 0x613\n~ GetInfo #0 0x4 -> 0x0\n~ Open 0xb #0 \"VirozarOzediz_MAIN\" -> 0x0 #3\n"
              "< VwStreamOpen 0x0\n"
              "> VwStreamSection\n" + kNoteKinds + kPage +
              "~ Open 0xb #0 \"\\x05SummaryInformation\" -> 0x0 #4\n" + properties() + "~ Close #4\n"
              "< VwStreamSection 0x0\n");
    session.close();
}

}  // namespace
