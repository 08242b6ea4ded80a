// test_reader_index_and_mapping.cpp: the reader's internal routines called directly: the
// double-byte character mapping as a table of (set, character) -> what the
// host receives, and the packet index's results, stream positions and
// lengths. The record is opened and traced by the loaded filter; the
// routines under test come from the static twin and work on the same record.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "shw3_docbuilder.h"
#include "shw3_test_support.h"
#include "shw3_trace.h"
#include "vs_shw3_reader.h"
#include "vs_shw3_stream.h"

namespace {

using shw3host::TraceSession;
using shw3builders::PresentationBuilder;

struct MapCase {
    uint16_t set;
    uint16_t character;
    const char* sent;  // selector and code lines, "" for nothing
};

// Selectors: 0x13a40000 Shift_JIS, 0x13b50000 and 0x13a80000 the two EUC
// forms, 0x13b60000 Big5.
#define SJIS(code) "SOSelectCharSet 0x13a40000\nSOEmitChar " code "\n"
#define EUC1(code) "SOSelectCharSet 0x13b50000\nSOEmitChar " code "\n"
#define EUC2(code) "SOSelectCharSet 0x13a80000\nSOEmitChar " code "\n"
#define BIG5(code) "SOSelectCharSet 0x13b60000\nSOEmitChar " code "\n"

const MapCase kMapCases[] = {
    // Shift_JIS: lead bytes 0x81-0x9F for sets 36-66, 0xE0-0xEF for 67-82;
    // trail bytes skip 0x7F.
    {36, 0, SJIS("0x8140")},
    {36, 62, SJIS("0x817e")},
    {36, 63, SJIS("0x8180")},
    {36, 187, SJIS("0x81fc")},
    {66, 187, SJIS("0x9ffc")},
    {67, 0, SJIS("0xe040")},
    {82, 187, SJIS("0xeffc")},
    // Numbers from 188 of sets 43-81 packed at 64 a set from lead 0xF0.
    {43, 188, SJIS("0xf040")},
    {43, 250, SJIS("0xf07e")},
    {43, 251, SJIS("0xf080")},
    {43, 252, SJIS("0xf081")},
    {44, 188, SJIS("0xf081")},
    {81, 255, SJIS("0xfd77")},
    // Numbers from 188 of the other sets go out unconverted.
    {36, 188, SJIS("0x24bc")},
    {42, 188, SJIS("0x2abc")},
    {82, 200, SJIS("0x52c8")},
    // First EUC form: two rows of 94 a set; from 188 the selector alone.
    {83, 0, EUC1("0xa1a1")},
    {83, 93, EUC1("0xa1fe")},
    {83, 94, EUC1("0xa2a1")},
    {83, 187, EUC1("0xa2fe")},
    {129, 187, EUC1("0xfefe")},
    {83, 188, "SOSelectCharSet 0x13b50000\n"},
    {129, 255, "SOSelectCharSet 0x13b50000\n"},
    // Second EUC form: 255 cells a set, row by row from 0xA1A1.
    {130, 0, EUC2("0xa1a1")},
    {130, 93, EUC2("0xa1fe")},
    {130, 94, EUC2("0xa2a1")},
    {130, 254, EUC2("0xa3e3")},
    {131, 0, EUC2("0xa3e4")},
    {164, 165, EUC2("0xfefe")},
    {164, 166, EUC2("0xffa1")},
    {164, 254, EUC2("0xfff9")},
    {130, 255, ""},
    // Big5: 255 cells a set over rows of 157 trail bytes from 0xA140.
    {165, 0, BIG5("0xa140")},
    {165, 62, BIG5("0xa17e")},
    {165, 63, BIG5("0xa1a1")},
    {165, 156, BIG5("0xa1fe")},
    {165, 157, BIG5("0xa240")},
    {165, 254, BIG5("0xa2c3")},
    {166, 0, BIG5("0xa2c4")},
    {222, 222, BIG5("0xfefe")},
    {222, 223, ""},
    {165, 255, ""},
    {223, 0, ""},
    // Outside the four ranges.
    {20, 65, ""},
    {35, 255, ""},
    {255, 1, ""},
};

TEST(ReaderCharMap, SetAndCharacterToSelectorAndCode) {
    TraceSession session(shw3test::filter(), PresentationBuilder().file());
    for (const MapCase& c : kMapCases) {
        SCOPED_TRACE(testing::Message() << "set " << c.set << ", character " << c.character);
        session.clearText();
        ShwMapChar(c.set, c.character, session.proc());
        EXPECT_EQ(session.text(), c.sent);
    }
}

// An opened document whose routines can be called directly.
class PacketIndex : public testing::Test {
protected:
    void open(const PresentationBuilder& doc, shw3host::TraceOptions options = {}) {
        layout_ = doc.layout();
        session_ = std::make_unique<TraceSession>(shw3test::filter(), doc.file(), options);
        ASSERT_EQ(session_->open(), 0);
        session_->clearText();
    }
    void TearDown() override {
        if (session_) session_->close();
    }
    Shw3Proc* proc() { return session_->proc(); }
    uint32_t tell() { return VwCharTell(proc()->charStream); }
    uint32_t dataLen() { return shwGetU32(proc()->objectInfo, SHW3_OBJECTINFO_DATALEN); }
    void setDataLen(uint32_t value) { shwPutU32(proc()->objectInfo, SHW3_OBJECTINFO_DATALEN, value); }

    shw3builders::Layout layout_;
    std::unique_ptr<TraceSession> session_;
};

TEST_F(PacketIndex, NotesAreMeasuredByTheNextOffset) {
    open(PresentationBuilder().noteText("abc").noteText("").noteText("xy").rawArea(6, {1, 2, 3}));
    EXPECT_EQ(proc()->notesTotal, 3);
    proc()->noteBytesLeft = 77;
    setDataLen(88);
    EXPECT_EQ(GotoFile(5, 0xFFFF, proc()), 3);
    EXPECT_EQ(proc()->noteBytesLeft, 77u);
    EXPECT_EQ(dataLen(), 88u);

    const uint32_t lengths[] = {6, 0, 4};  // the last runs up to area 6
    for (uint16_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(GotoFile(5, i, proc()), 3);
        EXPECT_EQ(tell(), layout_.noteText(i));
        EXPECT_EQ(proc()->noteBytesLeft, lengths[i]);
    }
    EXPECT_EQ(dataLen(), 88u);
}

TEST_F(PacketIndex, ObjectPacketHeaders) {
    open(PresentationBuilder()
             .slide(shw3builders::Slide{})
             .packet(2, shw3builders::picture({1, 2}, 0))
             .packet(2, shw3builders::picture({1, 2, 3}, 5))
             .packet(2, shw3builders::oneByteHeader({1}))
             .packet(7, shw3builders::oneByteHeader({1, 2}))
             .packet(7, shw3builders::object({1, 2, 3}, 9))
             .packet(8, shw3builders::object({}))
             .packet(11, shw3builders::object({4})));
    struct Case {
        uint32_t type;
        uint16_t index;
        uint16_t result;
        uint32_t headerBytes;  // where the stream stands in the packet
        uint32_t lengthLess;   // packet length - data length
    };
    const Case cases[] = {
        {1, 0, 1, 0, 2},  // the slide record itself
        {2, 0, 0, 4, 4}, {2, 1, 5, 4, 4}, {2, 2, 3, 1, 2},
        {7, 0, 2, 1, 2}, {7, 1, 2, 2, 2}, {8, 0, 1, 2, 2}, {11, 0, 1, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", packet " << c.index);
        EXPECT_EQ(GotoFile(c.type, c.index, proc()), c.result);
        EXPECT_EQ(tell(), layout_.packet(static_cast<int>(c.type), c.index) + c.headerBytes);
        EXPECT_EQ(dataLen(), layout_.packetLen[c.type][c.index] - c.lengthLess);
    }
}

TEST_F(PacketIndex, IndexAtTheCountAnswersTheCount) {
    open(PresentationBuilder().packet(7, shw3builders::object({1})).packet(7, shw3builders::object({2})));
    setDataLen(99);
    EXPECT_EQ(GotoFile(7, 2, proc()), 2);
    EXPECT_EQ(tell(), layout_.base[7] + 4);
    EXPECT_EQ(dataLen(), 99u);
}

TEST_F(PacketIndex, TypesWithoutDirectory) {
    open(PresentationBuilder().rawArea(6, {1}).rawArea(0, {1, 2}));
    for (uint32_t type : {0u, 3u, 4u, 9u, 10u, 12u, 255u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(type);
        VwCharSeek(proc()->charStream, 33, SHW3_SEEK_SET);
        EXPECT_EQ(GotoFile(type, 0, proc()), 0);
        EXPECT_EQ(tell(), 33u);
    }
    EXPECT_EQ(GotoFile(6, 1234, proc()), 0);
    EXPECT_EQ(tell(), layout_.base[6]);
}

TEST_F(PacketIndex, ContinuationChains) {
    // Area 2: 0 -> 1 -> 2 (the longest chain without a repeat among three
    // packets), 3 -> 3 (back on itself at once), 4 -> 0 -> 1 -> 2.
    open(PresentationBuilder()
             .packet(2, shw3builders::continuedAt(1, {0}))
             .packet(2, shw3builders::continuedAt(2, {1, 1}))
             .packet(2, shw3builders::picture({2, 2, 2}, 7))
             .packet(2, shw3builders::continuedAt(3, {3, 3, 3, 3}))
             .packet(2, shw3builders::continuedAt(0)));
    EXPECT_EQ(GotoFile(2, 0, proc()), 7);
    EXPECT_EQ(tell(), layout_.packet(2, 2) + 4);
    EXPECT_EQ(dataLen(), 3u);
    EXPECT_EQ(GotoFile(2, 4, proc()), 7);
    EXPECT_EQ(tell(), layout_.packet(2, 2) + 4);

    // Five links allowed, a sixth needed: no object, the stream and the
    // length as packet 3's header left them.
    EXPECT_EQ(GotoFile(2, 3, proc()), 0);
    EXPECT_EQ(tell(), layout_.packet(2, 3) + 4);
    EXPECT_EQ(dataLen(), 4u);
}

TEST_F(PacketIndex, ChainsAgreeWithAWalkOfAtMostCountLinks) {
    // Random chains of up to 9 packets: some end (a picture answering 10 +
    // its number), the others hand over to any index, also beyond the
    // count. Packet i carries i + 1 data bytes, so that lengths tell the
    // packets apart. The reference follows the links one by one.
    std::mt19937 random(12345);
    for (int trial = 0; trial < 300; ++trial) {
        const uint16_t n = static_cast<uint16_t>(1 + random() % 9);
        std::vector<int> next(n);  // -1: the chain ends here
        PresentationBuilder doc;
        for (uint16_t i = 0; i < n; ++i) {
            next[i] = random() % 4 == 0 ? -1 : static_cast<int>(random() % (n + 2));
            shw3builders::Bytes data(i + 1u, static_cast<uint8_t>(i));
            doc.packet(2, next[i] < 0 ? shw3builders::picture(data, static_cast<uint8_t>(10 + i))
                                      : shw3builders::continuedAt(static_cast<uint16_t>(next[i]), data));
        }
        open(doc);
        const uint16_t start = static_cast<uint16_t>(random() % n);
        SCOPED_TRACE(testing::Message() << "trial " << trial << ", start " << start);

        uint16_t result = 0;
        uint32_t position = 0;
        uint32_t length = 0;
        int at = start;
        for (int links = 0;; ++links) {
            if (at >= n) {  // the count answers, the length as the packet before left it
                result = n;
                position = layout_.base[2] + 4;
                break;
            }
            position = layout_.packet(2, static_cast<size_t>(at)) + 4;
            length = layout_.packetLen[2][static_cast<size_t>(at)] - 4;
            if (next[static_cast<size_t>(at)] < 0) {
                result = static_cast<uint16_t>(10 + at);
                break;
            }
            if (links == n) {
                result = 0;
                break;
            }
            at = next[static_cast<size_t>(at)];
        }
        EXPECT_EQ(GotoFile(2, start, proc()), result);
        EXPECT_EQ(tell(), position);
        EXPECT_EQ(dataLen(), length);
        session_->close();
        session_.reset();
    }
}

TEST_F(PacketIndex, ChainThatComesBackOnItselfIsNotWalkedToTheCount) {
    // 10,000 packets in area 2: 0 -> 1 -> 2 -> 3 -> 1 (a cycle of three
    // after one step) and 4 -> 4. The result is that of a walk of 10,000
    // links, but the walk stops going round once the cycle is seen: a few
    // reads, not two per link (a slide of such entries would take hours).
    constexpr uint16_t kCount = 10000;
    const int next[] = {1, 2, 3, 1, 4};
    PresentationBuilder doc;
    for (uint16_t i = 0; i < kCount; ++i) {
        const shw3builders::Bytes data(i % 7 + 1u, static_cast<uint8_t>(i));
        doc.packet(2, i < 5 ? shw3builders::continuedAt(static_cast<uint16_t>(next[i]), data)
                            : shw3builders::picture(data, 1));
    }
    shw3host::TraceOptions options;
    options.io = true;
    open(doc, options);
    for (int start : {0, 4}) {
        SCOPED_TRACE(testing::Message() << "start " << start);
        int at = start;
        for (int links = 0; links < kCount; ++links) at = next[at];
        session_->clearText();
        EXPECT_EQ(GotoFile(2, static_cast<uint16_t>(start), proc()), 0);
        EXPECT_EQ(tell(), layout_.packet(2, static_cast<size_t>(at)) + 4);
        EXPECT_EQ(dataLen(), layout_.packetLen[2][static_cast<size_t>(at)] - 4);
        const std::string& io = session_->text();
        size_t reads = 0;
        for (size_t pos = 0; (pos = io.find("~ Read", pos)) != std::string::npos; ++pos) ++reads;
        EXPECT_LE(reads, 32u);
    }
}

TEST_F(PacketIndex, DirectoryEntryIsReachedWithoutReadingThoseBeforeIt) {
    // 65,000 slides: the directory alone is over 500 KB. Reaching the last
    // entry reads the count, the entry and the packet, not the whole
    // directory.
    shw3host::TraceOptions options;
    options.io = true;
    open(PresentationBuilder().slides(65000, {}), options);
    EXPECT_EQ(GotoFile(1, 64999, proc()), 65000);
    EXPECT_EQ(tell(), layout_.slide(64999));
    const std::string& io = session_->text();
    size_t reads = 0;
    for (size_t at = 0; (at = io.find("~ Read", at)) != std::string::npos; ++at) ++reads;
    EXPECT_LE(reads, 3u);
}

TEST_F(PacketIndex, NoteStopsAtTheEndOfTheData) {
    // A count far beyond the data: a few words, then one read at the end.
    open(PresentationBuilder().noteText("ab").baseOverride(6, 0x7FFFFFFF).rawArea(7, {}).rawArea(8, {}).rawArea(11, {}));
    GotoFile(5, 0, proc());
    readNote(proc());
    EXPECT_EQ(session_->text(), "SOSelectCharSet 0x30100\nSOEmitChar 0x61\nSOEmitChar 0x62\n");
    EXPECT_GT(proc()->noteBytesLeft, 0x70000000u);
}

}  // namespace
