// test_props_document.cpp: HandleOLEDocumentProperties over a document's
// file: the SummaryInformation stream opened with open type 11, read with a
// fresh selector and closed again, and nothing sent when the file has no
// such stream or cannot open it. The document's file is set in the record
// directly (the static twin), the host's trace routines receive the calls.
#include <gtest/gtest.h>

#include "shw3_props_test_support.h"
#include "vs_shw3_proc.h"

namespace {

using namespace shw3test;
using namespace shw3builders;
using shw3host::Fault;
using shw3host::FileOp;
using shw3host::MemoryFile;
using shw3host::MemoryStorage;
using shw3host::TraceSession;

std::string handleProperties(TraceSession& session, int calls = 1) {
    session.proc()->hostFile = session.file();
    shw3host::SinkScope scope(&session);
    for (int i = 0; i < calls; ++i) HandleOLEDocumentProperties(session.proc());
    return session.text();
}

const std::string kOpenSummary = "~ Open 0xb #0 \"\\x05SummaryInformation\" -> ";

TEST(PropsDocument, OpensReadsAndClosesTheSummaryStream) {
    Bytes summary = summaryInformationStream({.title = "Hi", .author = "Ann", .created = 125911584000000000ull});
    TraceSession session(filter(), std::make_unique<MemoryStorage>(MemoryStorage::Streams{
                                       {SHW3_SUMMARY_STREAM_NAME, summary}, {"VirozarOzediz_MAIN", {1, 2, 3}}}));
    EXPECT_EQ(handleProperties(session),
              kOpenSummary + "0x0 #1\n" + declare(0x14E40100) + property(6, 6, lpstrLines(0x14E40100, "Hi")) +
                  property(4, 4, lpstrLines(0x14E40100, "Ann")) + "~ Close #1\n");
    EXPECT_EQ(session.registry().openedByFilter(), 0);
}

TEST(PropsDocument, EveryCallStartsFromTheDefaultSelector) {
    // The title stands before the code page: both calls send it under the
    // default selector, so nothing of the first call stayed behind.
    PropertySet set;
    set.sections.push_back(Section{.format = kSummaryFormat,
                                   .properties = {{PIDSI_TITLE, lpstr("A")}, {PID_CODEPAGE, codePage(932)}}});
    Bytes summary = build(set);
    TraceSession session(filter(),
                         std::make_unique<MemoryStorage>(MemoryStorage::Streams{{SHW3_SUMMARY_STREAM_NAME, summary}}));
    const std::string once = property(6, 6, lpstrLines(0x00030100, "A")) + declare(0x13A40000);
    EXPECT_EQ(handleProperties(session, 2),
              kOpenSummary + "0x0 #1\n" + once + "~ Close #1\n" + kOpenSummary + "0x0 #2\n" + once + "~ Close #2\n");
}

TEST(PropsDocument, NothingSentWithoutTheStream) {
    struct Case {
        const char* name;
        std::unique_ptr<shw3host::FileObject> file;
        std::string expected;
    };
    auto failing = std::make_unique<MemoryStorage>(
        MemoryStorage::Streams{{SHW3_SUMMARY_STREAM_NAME, summaryInformationStream({.title = "A"})}});
    failing->addFault(Fault{FileOp::Open, 0});
    Case cases[] = {
        {"plain file", std::make_unique<MemoryFile>(Bytes{1, 2, 3}), kOpenSummary + "0xffffffff\n"},
        {"storage without the stream", std::make_unique<MemoryStorage>(MemoryStorage::Streams{{"Other", {1}}}),
         kOpenSummary + "0xffffffff\n"},
        {"open refused", std::move(failing), kOpenSummary + "0xffffffff\n"},
        {"not a property set",
         std::make_unique<MemoryStorage>(MemoryStorage::Streams{{SHW3_SUMMARY_STREAM_NAME, {0xFF, 0xFE, 0, 0}}}),
         kOpenSummary + "0x0 #1\n~ Close #1\n"},
    };
    for (Case& c : cases) {
        TraceSession session(filter(), std::move(c.file));
        EXPECT_EQ(handleProperties(session), c.expected) << c.name;
        EXPECT_EQ(session.registry().openedByFilter(), 0) << c.name;
    }
}

}  // namespace
