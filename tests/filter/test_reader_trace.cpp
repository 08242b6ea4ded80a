// test_reader_trace.cpp: the presentation reader through the loaded filter,
// as call traces: opening both file types, the read loop under different
// break answers, sections and their records, slide objects of every packet
// type, continuations, note texts, the position state, and damaged input.
//
// Documents come from the builder, whose layout is fixed: a 150-byte header,
// then areas 0 to 11 back to back, each directory area starting with
// 6 + 8 x count bytes of directory. The positions in the expected traces are
// worked out from that by hand; comments give the sums.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "shw3_docbuilder.h"
#include "shw3_test_support.h"
#include "shw3_trace.h"

namespace {

using shw3host::TraceOptions;
using shw3host::TraceSession;
using shw3builders::Bytes;
using shw3builders::PresentationBuilder;
using shw3builders::SlideEntry;

constexpr uint16_t kExtent1 = 0x27d8;
constexpr uint16_t kExtent2 = 0x3390;

const std::string kPage =
    "SOSetPageInfo pageInfo{0=0x30,12=0x3390,16=0x27d8,20=0x258,24=0x258,28=0x1,32=0xffffff,40=0xffffff}\n";
const std::string kPlacement = "placement{0=0x1,4=0x2,76=0x3390,80=0x27d8,100=0x1,120=0x1,140=0x1,160=0x1}";
const std::string kNoProperties = "~ Open 0xb #0 \"\\x05SummaryInformation\" -> 0xffffffff\n";
const std::string kCompoundOpen =
    "> VwStreamOpen 0x613\n"
    "~ GetInfo #0 0x4 -> 0x0\n"
    "~ Open 0xb #0 \"VirozarOzediz_MAIN\" -> 0x0 #1\n"
    "< VwStreamOpen 0x0\n";
const std::string kShowOpen = "> VwStreamOpen 0x60e\n< VwStreamOpen 0x0\n";

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// The object record after the first section start, with the per-object
// fields; fields that are 0 do not print.
std::string objectInfo(bool compound, uint32_t flags, uint32_t pos, uint32_t len) {
    std::string out = "objectInfo{0=0x4a0,8=0x1,12=0x5f7,16=0x27d8,20=0x3390,40=0x27d8,44=0x3390,56=0x1,76=0x1,"
                      "96=0x1,116=0x1,128=" +
                      hex(flags) + ",132=" + (compound ? "0x6" : "0x4");
    // "VirozarOzediz_MAIN" as native little-endian u32s.
    if (compound) out += ",392=0x6f726956,396=0x4f72617a,400=0x6964657a,404=0x414d5f7a,408=0x4e49";
    if (pos != 0) out += ",648=" + hex(pos);
    if (len != 0) out += ",652=" + hex(len);
    return out + "}";
}

// One announced object and the break after it.
std::string object(bool compound, uint32_t flags, uint32_t pos, uint32_t len, uint32_t answer = 0) {
    const std::string p = hex(pos);
    return "SOOpenTag 0xa0090000 " + p + " " + kPlacement + "\n" +
           "SOEmitObjectInfo " + objectInfo(compound, flags, pos, len) + "\n" +
           "SOCloseTag 0xa0090000 " + p + "\n" +
           "SOPlaceObject 0x0 " + p + " " + kPlacement + "\n" +
           "SOEmitBreak 0xa 0x0 -> " + hex(answer) + "\n";
}
constexpr uint32_t kPicture = 0x10000012;
constexpr uint32_t kOther = 0x8a;

std::string noteSection(const std::string& properties = "") {
    return "> VwStreamSection\nSOSetSectionKind 0x7 0x0 0x0\nSOSetSectionKind 0x7 0x1 0x0\n" + kPage + properties +
           "< VwStreamSection 0x0\n";
}
std::string slideSection(int number, const std::string& properties = "") {
    return "> VwStreamSection\nSOSetSectionKind 0x7 0x0 0x0\nSOSetSectionKind 0x7 0x0 0x0\n"
           "SOSetSectionName \"Slide " +
           std::to_string(number) + "\"\n" + kPage + properties + "< VwStreamSection 0x0\n";
}
std::string note(const std::string& text, uint32_t answer = 1) {
    return "SOOpenTag 0x270000 0x0 null\nSOSelectCharSet 0x30100\n" + text +
           "SOCloseTag 0x270000 0xffffffff\nSOEmitBreak 0x3 0x0 -> " + hex(answer) + "\n";
}
const std::string kEnd = "SOEmitBreak 0x2 0x0 -> 0x0\n";
const std::string kReadMore = "< VwStreamRead 0x0\n";
const std::string kReadDone = "< VwStreamRead 0xffffffff\n";
const std::string kRead = "> VwStreamRead\n";

void expectTrace(const std::string& actual, const std::string& expected) { EXPECT_EQ(actual, expected); }

std::string trace(std::unique_ptr<shw3host::FileObject> file, TraceOptions options = {}) {
    return shw3host::traceDocument(shw3test::filter(), std::move(file), options);
}

// Two notes and three slides, with object packets in areas 2 and 7 and
// bytes in area 6. Layout:
//   area 1 at 150: directory 6 + 3 x 8 = 30; slide 1 at 180 (17 + 4 + 3 =
//     24 bytes), slide 2 at 204 (17 + 5 + 4 + 3 = 29), slide 3 at 233
//     (17 + 6 + 3 = 26); ends at 259.
//   area 2 at 259: directory 22; packet 0 at 281 (4 + 3 = 7 bytes), packet 1
//     at 288 (4 + 5 = 9); ends at 297.
//   area 5 at 297: directory 22; note 1 at 319 (2 + 4), note 2 at 325
//     (2 + 8); ends at 335.
//   area 6 at 335, 4 bytes; area 7 at 339: directory 14, packet 0 at 353
//     (2 + 2 bytes).
PresentationBuilder sequenceDocument() {
    PresentationBuilder doc;
    doc.pageExtents(kExtent1, kExtent2)
        .noteText("Hi")
        .note({0x0041, 0xF909, 0x0042, 0xF90A})
        .slide({{2, 0}})
        .slide({{7, 0, 3}, {2, 1}})
        .slide({{6, 0, 4}})
        .packet(2, shw3builders::picture({1, 2, 3}))
        .packet(2, shw3builders::picture({1, 2, 3, 4, 5}))
        .rawArea(6, {9, 9, 9, 9})
        .packet(7, shw3builders::object({7, 7}));
    return doc;
}

// Slide 1: packet 0 of area 2, data at 281 + 4 = 285, 7 - 4 = 3 bytes.
// Slide 2: packet 0 of area 7, data at 353 + 2 = 355, 4 - 2 = 2 bytes; then
// packet 1 of area 2 at 288 + 4 = 292, 9 - 4 = 5 bytes.
// Slide 3: area 6 at 335, with the length set last: by the object before
// it when read on from slide 2, else by positioning at the slide record
// itself (26 - 2).
std::string sequenceSlide(int number, bool compound, bool readOn = false) {
    switch (number) {
        case 1: return object(compound, kPicture, 285, 3);
        case 2: return object(compound, kOther, 355, 2) + object(compound, kPicture, 292, 5);
        default: return object(compound, kOther, 335, readOn ? 5 : 24);
    }
}

TEST(ReaderSequence, CompoundDocumentWithTwoNotesAndThreeSlides) {
    const std::string expected =
        kCompoundOpen +
        "> VwStreamSection\n"
        "SOSetSectionKind 0x7 0x0 0x0\n"
        "SOSetSectionKind 0x7 0x1 0x0\n"
        "SOSetPageInfo pageInfo{0=0x30,12=0x3390,16=0x27d8,20=0x258,24=0x258,28=0x1,32=0xffffff,40=0xffffff}\n"
        "~ Open 0xb #0 \"\\x05SummaryInformation\" -> 0xffffffff\n"
        "< VwStreamSection 0x0\n"
        "> VwStreamRead\n"
        "SOOpenTag 0x270000 0x0 null\n"
        "SOSelectCharSet 0x30100\n"
        "SOEmitChar 0x48\n"
        "SOEmitChar 0x69\n"
        "SOCloseTag 0x270000 0xffffffff\n"
        "SOEmitBreak 0x3 0x0 -> 0x1\n"
        "< VwStreamRead 0x0\n"
        "> VwStreamSection\n"
        "SOSetSectionKind 0x7 0x0 0x0\n"
        "SOSetSectionKind 0x7 0x1 0x0\n"
        "SOSetPageInfo pageInfo{0=0x30,12=0x3390,16=0x27d8,20=0x258,24=0x258,28=0x1,32=0xffffff,40=0xffffff}\n"
        "< VwStreamSection 0x0\n"
        "> VwStreamRead\n"
        "SOOpenTag 0x270000 0x0 null\n"
        "SOSelectCharSet 0x30100\n"
        "SOEmitChar 0x41\n"
        "SOEmitSpecialChar 0x1\n"
        "SOEmitChar 0x42\n"
        "SOEmitBreak 0x1 0x0 -> 0x0\n"
        "SOCloseTag 0x270000 0xffffffff\n"
        "SOEmitBreak 0x3 0x0 -> 0x1\n"
        "< VwStreamRead 0x0\n"
        "> VwStreamSection\n"
        "SOSetSectionKind 0x7 0x0 0x0\n"
        "SOSetSectionKind 0x7 0x0 0x0\n"
        "SOSetSectionName \"Slide 1\"\n"
        "SOSetPageInfo pageInfo{0=0x30,12=0x3390,16=0x27d8,20=0x258,24=0x258,28=0x1,32=0xffffff,40=0xffffff}\n"
        "< VwStreamSection 0x0\n"
        "> VwStreamRead\n"
        "SOOpenTag 0xa0090000 0x11d placement{0=0x1,4=0x2,76=0x3390,80=0x27d8,100=0x1,120=0x1,140=0x1,160=0x1}\n"
        "SOEmitObjectInfo objectInfo{0=0x4a0,8=0x1,12=0x5f7,16=0x27d8,20=0x3390,40=0x27d8,44=0x3390,56=0x1,76=0x1,"
        "96=0x1,116=0x1,128=0x10000012,132=0x6,392=0x6f726956,396=0x4f72617a,400=0x6964657a,404=0x414d5f7a,"
        "408=0x4e49,648=0x11d,652=0x3}\n"
        "SOCloseTag 0xa0090000 0x11d\n"
        "SOPlaceObject 0x0 0x11d placement{0=0x1,4=0x2,76=0x3390,80=0x27d8,100=0x1,120=0x1,140=0x1,160=0x1}\n"
        "SOEmitBreak 0xa 0x0 -> 0x0\n"
        "SOEmitBreak 0x3 0x0 -> 0x1\n"
        "< VwStreamRead 0x0\n" +
        slideSection(2) + kRead + sequenceSlide(2, true) + "SOEmitBreak 0x3 0x0 -> 0x1\n" + kReadMore +
        slideSection(3) + kRead + sequenceSlide(3, true) + "SOEmitBreak 0x3 0x0 -> 0x1\n" + kEnd + kReadDone +
        "> VwStreamClose\n"
        "~ Close #1\n"
        "< VwStreamClose\n";
    expectTrace(trace(sequenceDocument().storage()), expected);
}

TEST(ReaderSequence, PlainFileOfTheSameDocument) {
    // No stream to open or close; the object record names no stream.
    const std::string expected = kShowOpen + noteSection(kNoProperties) + kRead + note("SOEmitChar 0x48\nSOEmitChar 0x69\n") +
                                 kReadMore + noteSection() + kRead +
                                 note("SOEmitChar 0x41\nSOEmitSpecialChar 0x1\nSOEmitChar 0x42\n"
                                      "SOEmitBreak 0x1 0x0 -> 0x0\n") +
                                 kReadMore + slideSection(1) + kRead + sequenceSlide(1, false) +
                                 "SOEmitBreak 0x3 0x0 -> 0x1\n" + kReadMore + slideSection(2) + kRead +
                                 sequenceSlide(2, false) + "SOEmitBreak 0x3 0x0 -> 0x1\n" + kReadMore + slideSection(3) +
                                 kRead + sequenceSlide(3, false) + "SOEmitBreak 0x3 0x0 -> 0x1\n" + kEnd + kReadDone +
                                 "> VwStreamClose\n< VwStreamClose\n";
    expectTrace(trace(sequenceDocument().file()), expected);
}

TEST(ReaderSequence, HostAnsweringZeroToEveryBreak) {
    // The third call emits all slides, each read on from where the record
    // before it ended; the next call finds no slide left and ends the
    // document.
    TraceOptions options;
    options.answerSection = 0;
    const std::string expected =
        kCompoundOpen + noteSection(kNoProperties) + kRead + note("SOEmitChar 0x48\nSOEmitChar 0x69\n", 0) +
        kReadMore + noteSection() + kRead +
        note("SOEmitChar 0x41\nSOEmitSpecialChar 0x1\nSOEmitChar 0x42\nSOEmitBreak 0x1 0x0 -> 0x0\n", 0) + kReadMore +
        slideSection(1) + kRead + sequenceSlide(1, true) + "SOEmitBreak 0x3 0x0 -> 0x0\n" + sequenceSlide(2, true) +
        "SOEmitBreak 0x3 0x0 -> 0x0\n" + sequenceSlide(3, true, true) + "SOEmitBreak 0x3 0x0 -> 0x0\n" + kReadMore +
        slideSection(4) + kRead + kEnd + kReadDone + "> VwStreamClose\n~ Close #1\n< VwStreamClose\n";
    expectTrace(trace(sequenceDocument().storage(), options), expected);
}

TEST(ReaderSequence, HostStoppingAfterEveryObject) {
    // Slide 1 and 3 stop at their last object: the record is finished and
    // the section break follows. Slide 2 stops after its first object of
    // two: the rest of it is dropped, with no section break.
    TraceOptions options;
    options.answerObject = 1;
    const std::string expected =
        kCompoundOpen + noteSection(kNoProperties) + kRead + note("SOEmitChar 0x48\nSOEmitChar 0x69\n") + kReadMore +
        noteSection() + kRead +
        note("SOEmitChar 0x41\nSOEmitSpecialChar 0x1\nSOEmitChar 0x42\nSOEmitBreak 0x1 0x0 -> 0x0\n") + kReadMore +
        slideSection(1) + kRead + object(true, kPicture, 285, 3, 1) + "SOEmitBreak 0x3 0x0 -> 0x1\n" + kReadMore +
        slideSection(2) + kRead + object(true, kOther, 355, 2, 1) + kReadMore + slideSection(3) + kRead +
        object(true, kOther, 335, 24, 1) + "SOEmitBreak 0x3 0x0 -> 0x1\n" + kEnd + kReadDone +
        "> VwStreamClose\n~ Close #1\n< VwStreamClose\n";
    expectTrace(trace(sequenceDocument().storage(), options), expected);
}

TEST(ReaderSequence, DocumentWithoutNotesOrSlides) {
    const std::string expected = kShowOpen + slideSection(1, kNoProperties) + kRead + kEnd + kReadDone +
                                 "> VwStreamClose\n< VwStreamClose\n";
    expectTrace(trace(PresentationBuilder().pageExtents(kExtent1, kExtent2).file()), expected);
}

TEST(ReaderGraphic, EveryReadSendsPacketOneOfAreaTwo) {
    // Area 1 at 150: directory 14, one slide of 24 bytes, ends at 188.
    // Area 2 at 188: directory 22; packet 0 at 210 (5 bytes), packet 1 at
    // 215: data at 219, 8 - 4 = 4 bytes.
    auto doc = PresentationBuilder()
                   .kind(16)
                   .pageExtents(kExtent1, kExtent2)
                   .slide({{0, 0}})
                   .packet(2, shw3builders::picture({0}))
                   .packet(2, shw3builders::picture({1, 2, 3, 4}, 9))
                   .noteText("Hi");
    const std::string graphic = object(false, kPicture, 219, 4) + kEnd;
    expectTrace(trace(doc.file()), kShowOpen + noteSection(kNoProperties) + kRead + graphic + kReadDone +
                                       "> VwStreamClose\n< VwStreamClose\n");

    // The path looks at no position state: a second read sends it again.
    TraceSession session(shw3test::filter(), doc.file());
    session.open();
    session.section();
    session.read();
    session.clearText();
    session.read();
    session.close();
    EXPECT_EQ(session.text(), kRead + graphic + kReadDone + "> VwStreamClose\n< VwStreamClose\n");
}

TEST(ReaderOpen, FailsWhenThePresentationStreamCannotBeReached) {
    const std::string openFails = "~ Open 0xb #0 \"VirozarOzediz_MAIN\" -> 0xffffffff\n< VwStreamOpen 0xfffffffe\n";
    struct Case {
        const char* name;
        std::function<std::unique_ptr<shw3host::FileObject>()> file;
        std::string expected;
    };
    const Case cases[] = {
        {"storage without the stream",
         [] { return std::make_unique<shw3host::MemoryStorage>(shw3host::MemoryStorage::Streams{}); },
         "> VwStreamOpen 0x613\n~ GetInfo #0 0x4 -> 0x0\n" + openFails},
        {"storage refusing the open",
         [] {
             auto storage = sequenceDocument().storage();
             storage->addFault({shw3host::FileOp::Open});
             return storage;
         },
         "> VwStreamOpen 0x613\n~ GetInfo #0 0x4 -> 0x0\n" + openFails},
        {"storage failing GetInfo",
         [] {
             auto storage = sequenceDocument().storage();
             storage->addFault({shw3host::FileOp::GetInfo});
             return storage;
         },
         "> VwStreamOpen 0x613\n~ GetInfo #0 0x4 -> 0xffffffff\n< VwStreamOpen 0xfffffffe\n"},
        {"plain file opened as a storage", [] { return sequenceDocument().file(); },
         "> VwStreamOpen 0x613\n~ GetInfo #0 0x4 -> 0xffffffff\n< VwStreamOpen 0xfffffffe\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceOptions options;
        options.fileType = 1555;
        EXPECT_EQ(trace(c.file(), options), c.expected);

        // Without a stream nothing is read and nothing is released.
        TraceSession session(shw3test::filter(), c.file(), options);
        EXPECT_EQ(session.open(), -2);
        session.clearText();
        EXPECT_EQ(session.read(), -1);
        session.close();
        EXPECT_EQ(session.text(), kRead + kReadDone + "> VwStreamClose\n< VwStreamClose\n");
        EXPECT_EQ(session.registry().openedByFilter(), 0);
    }
}

TEST(ReaderOpen, FileInfoRecordNamesTheFormatForBothTypes) {
    for (bool compound : {false, true}) {
        TraceSession session(shw3test::filter(), compound ? std::unique_ptr<shw3host::FileObject>(sequenceDocument().storage())
                                                          : sequenceDocument().file());
        ASSERT_EQ(session.open(), 0);
        EXPECT_EQ(session.info().firstWord, 7u);
        EXPECT_EQ(session.info().charSet, 0x00030100u);
        EXPECT_STREQ(session.info().formatName, "D E Vededavevorir");
        session.close();
    }
}

TEST(ReaderClose, SecondCloseReleasesNothing) {
    TraceSession session(shw3test::filter(), sequenceDocument().storage());
    ASSERT_EQ(session.open(), 0);
    session.clearText();
    session.close();
    session.close();
    EXPECT_EQ(session.read(), -1);
    EXPECT_EQ(session.text(),
              "> VwStreamClose\n~ Close #1\n< VwStreamClose\n> VwStreamClose\n< VwStreamClose\n" + kRead + kReadDone);
    EXPECT_EQ(session.registry().openedByFilter(), 0);
}

// Three slides of one type-0 entry each: area 1 at 150, directory 30,
// records of 24 bytes at 180, 204 and 228; each object lies just after its
// entry, at record + 21.
PresentationBuilder threeSlides() {
    PresentationBuilder doc;
    doc.pageExtents(kExtent1, kExtent2).slide({{0, 0}}).slide({{0, 1}}).slide({{0, 2}});
    return doc;
}

TEST(ReaderPosition, RestoredStateResumesAtTheSlideAfterIt) {
    TraceSession session(shw3test::filter(), threeSlides().file());
    ASSERT_EQ(session.open(), 0);
    session.section();
    session.read();
    const auto state = session.getData();
    while (session.section(), session.read() != -1) {
    }
    session.clearText();
    session.setData(state);
    session.section();
    EXPECT_EQ(session.read(), 0);
    session.close();
    EXPECT_EQ(session.text(), "> VwSetData\n< VwSetData {4=0x1,12=0x1}\n" + slideSection(2) + kRead +
                                  object(false, kOther, 225, 22) + "SOEmitBreak 0x3 0x0 -> 0x1\n" + kReadMore +
                                  "> VwStreamClose\n< VwStreamClose\n");
}

TEST(ReaderPosition, StateCountsNotesAndSlides) {
    // Offset 4: slideIndex; 8: slideBytesLeft and notesLeft; 12: pageInfoReady.
    TraceSession session(shw3test::filter(), sequenceDocument().storage());
    ASSERT_EQ(session.open(), 0);
    session.clearText();
    session.getData();
    session.section();
    session.read();
    session.getData();
    session.section();
    session.read();
    session.section();
    session.read();
    session.getData();
    session.close();
    std::string text = session.text();
    text.erase(text.rfind("> VwStreamClose"));
    EXPECT_EQ(text.substr(0, text.find('\n', text.find('\n') + 1) + 1),
              "> VwGetData\n< VwGetData {8=0x20000}\n");
    EXPECT_NE(text.find("> VwGetData\n< VwGetData {8=0x10000,12=0x1}\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 39), "> VwGetData\n< VwGetData {4=0x1,12=0x1}\n");
}

TEST(ReaderSections, SlideNames) {
    const std::pair<uint16_t, const char*> cases[] = {
        {0, "Slide 1"}, {8, "Slide 9"}, {9, "Slide 10"}, {98, "Slide 99"}, {99, "Slide 100"}, {999, "Slide 1000"},
        {65535, "Slide 65536"},
    };
    TraceSession session(shw3test::filter(), threeSlides().file());
    ASSERT_EQ(session.open(), 0);
    session.section();
    std::array<uint8_t, SHW3_POSITION_SIZE> state = session.getData();
    for (const auto& [index, name] : cases) {
        state[4] = static_cast<uint8_t>(index);
        state[5] = static_cast<uint8_t>(index >> 8);
        session.setData(state);
        session.clearText();
        session.section();
        EXPECT_EQ(session.text(), "> VwStreamSection\nSOSetSectionKind 0x7 0x0 0x0\nSOSetSectionKind 0x7 0x0 0x0\n"
                                  "SOSetSectionName \"" + std::string(name) + "\"\n" + kPage + "< VwStreamSection 0x0\n");
    }
    session.close();
}

TEST(ReaderSlides, EveryPacketTypeOfAnEntry) {
    // Area 1 at 150: directory 14, the slide at 164 (17 + 14 x 4 + 3 = 76
    // bytes); entries from 181, the byte after entry k at 185 + 4k.
    // Area 2 at 240: directory 14, packet at 254 (4 + 1 bytes).
    // Area 5 at 259 (directory 6); area 6 at 265, 2 bytes.
    // Area 7 at 267: directory 14, packet at 281 (2 + 2 bytes).
    // Area 8 at 285: directory 14, packet at 299 (1 + 4 bytes).
    // Area 11 at 304: directory 14, packet at 318 (2 + 5 bytes).
    std::vector<SlideEntry> entries;
    for (int type : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 255}) entries.push_back({static_cast<uint8_t>(type), 0});
    auto doc = PresentationBuilder()
                   .pageExtents(kExtent1, kExtent2)
                   .slide(entries)
                   .packet(2, shw3builders::picture({0xAA}))
                   .rawArea(6, {6, 6})
                   .packet(7, shw3builders::object({7, 7}))
                   .packet(8, shw3builders::oneByteHeader({8, 8, 8, 8}))
                   .packet(11, shw3builders::object({11, 11, 11, 11, 11}, 3));
    const std::string objects = object(false, kOther, 185, 74) +     // 0: after its entry, the record's length
                                object(false, kOther, 164, 74) +     // 1: the record itself, 76 - 2
                                object(false, kPicture, 258, 1) +    // 2: 254 + 4, 5 - 4
                                                                     // 3, 4, 5: passed over
                                object(false, kOther, 265, 1) +      // 6: area 6, length kept
                                object(false, kOther, 283, 2) +      // 7: 281 + 2, 4 - 2
                                object(false, kOther, 300, 3) +      // 8: 299 + 1, 5 - 2
                                                                     // 9: passed over
                                object(false, kOther, 225, 3) +      // 10: after its entry
                                object(false, kOther, 320, 5) +      // 11: 318 + 2, 7 - 2
                                object(false, kOther, 233, 5) +      // 12: after its entry
                                object(false, kOther, 237, 5);       // 255: after its entry
    expectTrace(trace(doc.file()), kShowOpen + slideSection(1, kNoProperties) + kRead + objects +
                                       "SOEmitBreak 0x3 0x0 -> 0x1\n" + kEnd + kReadDone +
                                       "> VwStreamClose\n< VwStreamClose\n");
}

TEST(ReaderSlides, EntryFormsSetTheEntrySize) {
    // Slide 1 at 164 (area 1 directory 6 + 2 x 8 = 22, so at 172), entries
    // from 189: 5 bytes (form 3), 6 (form 4), 4 (form 5); 17 + 15 + 3 = 35
    // bytes. Slide 2 follows at 207: its entry ends at 228. With the host
    // answering 0, slide 2 is read from where slide 1 ended. No object sets
    // a length: all keep the one of slide 1's record, 35 - 2.
    auto doc = PresentationBuilder()
                   .pageExtents(kExtent1, kExtent2)
                   .slide({{0, 0, 3}, {10, 0, 4}, {12, 0, 5}})
                   .slide({{0, 0}});
    TraceOptions options;
    options.answerSection = 0;
    expectTrace(trace(doc.file(), options),
                kShowOpen + slideSection(1, kNoProperties) + kRead + object(false, kOther, 194, 33) +
                    object(false, kOther, 200, 33) + object(false, kOther, 204, 33) + "SOEmitBreak 0x3 0x0 -> 0x0\n" +
                    object(false, kOther, 228, 33) + "SOEmitBreak 0x3 0x0 -> 0x0\n" + kReadMore + slideSection(3) +
                    kRead + kEnd + kReadDone + "> VwStreamClose\n< VwStreamClose\n");
}

TEST(ReaderSlides, RecordWithoutEntries) {
    // A 20-byte record announces nothing; the next record starts right after
    // its trailer: slide 2 at 150 + 22 + 20 = 192, its object at 192 + 21,
    // with the length of slide 1's record, 20 - 2.
    auto doc = PresentationBuilder().pageExtents(kExtent1, kExtent2).slide(shw3builders::Slide{}).slide({{0, 0}});
    TraceOptions options;
    options.answerSection = 0;
    expectTrace(trace(doc.file(), options), kShowOpen + slideSection(1, kNoProperties) + kRead +
                                                "SOEmitBreak 0x3 0x0 -> 0x0\n" + object(false, kOther, 213, 18) +
                                                "SOEmitBreak 0x3 0x0 -> 0x0\n" + kReadMore + slideSection(3) + kRead +
                                                kEnd + kReadDone + "> VwStreamClose\n< VwStreamClose\n");
}

TEST(ReaderSlides, ContinuationsOfPictures) {
    // Area 1 at 150: directory 14, slide at 164 (17 + 7 x 4 + 3 = 48).
    // Area 2 at 212: directory 6 + 7 x 8 = 62; packets at 274 (0: on to 2,
    // 4 bytes), 278 (1: picture answering 5, 7 bytes), 285 (2: on to 1, 4),
    // 289 (3: on to 4, 5), 294 (4: on to 3, 6), 300 (5: on to 9, 4), 304 (6:
    // picture answering 0, 7). Area 6 at 311 + 6 (area 5's directory) = 317.
    auto doc = PresentationBuilder()
                   .pageExtents(kExtent1, kExtent2)
                   .slide({{2, 0}, {6, 0}, {2, 3}, {6, 0}, {2, 5}, {2, 6}, {6, 0}})
                   .packet(2, shw3builders::continuedAt(2))
                   .packet(2, shw3builders::picture({1, 1, 1}, 5))
                   .packet(2, shw3builders::continuedAt(1))
                   .packet(2, shw3builders::continuedAt(4, {3}))
                   .packet(2, shw3builders::continuedAt(3, {4, 4}))
                   .packet(2, shw3builders::continuedAt(9))
                   .packet(2, shw3builders::picture({6, 6, 6}, 0));
    const std::string objects =
        object(false, kPicture, 282, 3) +  // 0 -> 2 -> 1: packet 1's data at 278 + 4, 7 - 4
        object(false, kOther, 317, 3) +
        // 3 -> 4 -> 3 ... comes back on itself: no object after 7 links,
        // packet 4's header read last (6 - 4).
        object(false, kOther, 317, 2) +
        // 5 -> 9, beyond the count: the count answers, the stream just after
        // it (212 + 4), the length as packet 5 left it (4 - 4).
        object(false, kPicture, 216, 0) +
        // 6 answers 0: no object, its length 7 - 4 kept.
        object(false, kOther, 317, 3);
    expectTrace(trace(doc.file()), kShowOpen + slideSection(1, kNoProperties) + kRead + objects +
                                       "SOEmitBreak 0x3 0x0 -> 0x1\n" + kEnd + kReadDone +
                                       "> VwStreamClose\n< VwStreamClose\n");
}

TEST(ReaderNotes, EveryWordClass) {
    auto doc = PresentationBuilder()
                   .pageExtents(kExtent1, kExtent2)
                   .note({0x0041, 0xF909, 0xF90A, 0xF900, 0xF90B, 0xF9FF, 0xFE41, 0x0341, 0x0141, 0x1341, 0x2400,
                          0x1400, 0x00FF, 0xFF01, 0x0000})
                   .note({})
                   .noteBytes({0x41})
                   .noteBytes({0x41, 0x00, 0x42, 0x00, 0x43});
    const std::string classes =
        "SOEmitChar 0x41\n"
        "SOEmitSpecialChar 0x1\n"
        "SOEmitBreak 0x1 0x0 -> 0x0\n"
        // 0xF900, 0xF90B, 0xF9FF and 0xFE41 send nothing.
        "SOSelectCharSet 0x70303\nSOEmitChar 0x41\nSOSelectCharSet 0x30100\n"
        "SOSelectCharSet 0x70301\nSOEmitChar 0x41\nSOSelectCharSet 0x30100\n"
        "SOSelectCharSet 0x70313\nSOEmitChar 0x41\nSOSelectCharSet 0x30100\n"
        "SOSelectCharSet 0x13a40000\nSOEmitChar 0x8140\nSOSelectCharSet 0x30100\n"
        "SOSelectCharSet 0x30100\n"  // set 20 maps to nothing
        "SOEmitChar 0xff\n"
        "SOSelectCharSet 0x30100\n"  // set 255 maps to nothing
        "SOEmitChar 0x0\n";
    // Byte counts 0 and 1 send only the selector; 5 reads two words.
    expectTrace(trace(doc.file()), kShowOpen + noteSection(kNoProperties) + kRead + note(classes) + kReadMore +
                                       noteSection() + kRead + note("") + kReadMore + noteSection() + kRead +
                                       note("") + kReadMore + noteSection() + kRead +
                                       note("SOEmitChar 0x41\nSOEmitChar 0x42\n") + kReadMore + slideSection(1) +
                                       kRead + kEnd + kReadDone + "> VwStreamClose\n< VwStreamClose\n");
}

TEST(ReaderDamaged, NoteCountBeyondTheData) {
    // The note is the last thing in the file and area 6 is said to lie far
    // beyond it: the text runs into the end of the data and stops at the
    // first word read there, after sending for it what its class sends.
    struct Case {
        const char* name;
        Bytes text;
        std::string sent;
    };
    const Case cases[] = {
        {"even", {0x48, 0x00, 0x69, 0x00}, "SOEmitChar 0x48\nSOEmitChar 0x69\n"},
        // The last word is 0xFF69: set 255, nothing but the default selector.
        {"odd", {0x48, 0x00, 0x69}, "SOEmitChar 0x48\nSOSelectCharSet 0x30100\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PresentationBuilder doc;
        doc.pageExtents(kExtent1, kExtent2).noteBytes(c.text).baseOverride(6, 0xFFFF0000);
        for (int type : {6, 7, 8, 11}) doc.rawArea(type, {});
        expectTrace(trace(doc.file()), kShowOpen + noteSection(kNoProperties) + kRead + note(c.sent) + kReadMore +
                                           slideSection(1) + kRead + kEnd + kReadDone +
                                           "> VwStreamClose\n< VwStreamClose\n");
    }
}

TEST(ReaderDamaged, SlideLengthBeyondTheData) {
    // The slide's directory entry points at area 11, the last bytes of the
    // file: a record header claiming 0xFFFF bytes and one entry. The entry
    // is announced (its object just after it, at the end of the file); the
    // next entry would start at the end of the data and ends the record.
    // The length is the directory's for the slide, 20 - 2.
    Bytes record(17, 0);
    record[2] = 0xFF;
    record[3] = 0xFF;
    record.insert(record.end(), {0, 0, 0, 0});
    PresentationBuilder doc;
    doc.pageExtents(kExtent1, kExtent2).slide(shw3builders::Slide{}).rawArea(11, record);
    const shw3builders::Layout layout = doc.layout();
    doc.offsetOverride(1, 0, layout.base[11] - layout.base[1]);
    expectTrace(trace(doc.file()), kShowOpen + slideSection(1, kNoProperties) + kRead +
                                       object(false, kOther, layout.size, 18) + "SOEmitBreak 0x3 0x0 -> 0x1\n" + kEnd +
                                       kReadDone + "> VwStreamClose\n< VwStreamClose\n");
}

TEST(ReaderDamaged, TruncatedFilesEndTheDocument) {
    // Whatever is cut off, the read sequence ends with -1 and releases what it opened.
    // Cuts in the note directory (which then counts 0xFEFF notes, and as
    // many slides), in the notes, and in the areas after them.
    for (uint32_t size : {300u, 330u, 350u}) {
        SCOPED_TRACE(size);
        PresentationBuilder cut = sequenceDocument();
        cut.truncate(size);
        for (bool compound : {false, true}) {
            TraceSession session(shw3test::filter(),
                                 compound ? std::unique_ptr<shw3host::FileObject>(cut.storage()) : cut.file());
            ASSERT_EQ(session.open(), 0);
            EXPECT_EQ(session.runRounds(), -1);
            EXPECT_EQ(session.text().find("! round limit"), std::string::npos);
            EXPECT_EQ(session.registry().openedByFilter(), 0);
        }
    }
}

}  // namespace
