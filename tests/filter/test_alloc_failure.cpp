// test_alloc_failure.cpp: the filter when memory runs out. A copy of the
// library whose malloc and free are this program's (wrapped at link time)
// reads documents while one allocation after another fails: the record, the
// character stream laid over the document on open and over its
// SummaryInformation stream, the section lists, the property lists and the
// property index. Nothing may crash or stay allocated, every file the
// filter opened is closed again, and a failure only leaves output out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "shw3_docbuilder.h"
#include "shw3_driver.h"
#include "shw3_props_test_support.h"
#include "shw3_trace.h"

namespace {

// The allocations of the filter copy between arm() and disarm(): the one to
// fail (1-based, 0 for none), how many were asked for, whether one failed,
// and those not freed yet.
struct Allocations {
    bool armed = false;
    uint64_t failAt = 0;
    uint64_t asked = 0;
    bool failed = false;
    std::unordered_set<void*> held;
};
Allocations allocations;

void arm(uint64_t failAt) { allocations = Allocations{true, failAt, 0, false, {}}; }
void disarm() { allocations.armed = false; }

}  // namespace

namespace {

// Whether the allocation now asked for is to fail.
bool failsNow() {
    if (!allocations.armed || ++allocations.asked != allocations.failAt) return false;
    allocations.failed = true;
    return true;
}

void* held(void* block) {
    if (block != nullptr && allocations.armed) allocations.held.insert(block);
    return block;
}

}  // namespace

// The copy's allocation routines. The compiler may turn the filter's malloc
// and memset into calloc; the filter itself never calls realloc.
extern "C" void* __wrap_malloc(size_t size) { return failsNow() ? nullptr : held(std::malloc(size)); }
extern "C" void* __wrap_calloc(size_t count, size_t size) {
    return failsNow() ? nullptr : held(std::calloc(count, size));
}
extern "C" void* __wrap_realloc(void* block, size_t size) {
    if (failsNow()) return nullptr;
    allocations.held.erase(block);
    return held(std::realloc(block, size));
}
extern "C" void __wrap_free(void* block) {
    allocations.held.erase(block);
    std::free(block);
}

namespace {

using namespace shw3test;
using namespace shw3builders;
using shw3host::TraceSession;

const shw3host::Filter& allocFilter() { return shw3test::loadedFilter(SHW3_ALLOCFAIL_FILTER_PATH); }

constexpr uint32_t kDefault = 0x00030100;

// The lines that carry output, without the host's own call lines (> and <),
// whose results differ when an allocation failed.
std::vector<std::string> outputLines(const std::string& trace) {
    std::vector<std::string> out;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("> ", 0) != 0 && line.rfind("< ", 0) != 0) out.push_back(line);
    }
    return out;
}

// Whether every line of part stands in whole, in the same order.
bool leavesOutOnly(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
    size_t at = 0;
    for (const std::string& line : part) {
        while (at < whole.size() && whole[at] != line) ++at;
        if (at == whole.size()) return false;
        ++at;
    }
    return true;
}

// One run with the failAt-th allocation after the record failing; the trace.
struct Outcome {
    std::string trace;
    int32_t openResult = 0;
    int openedByFilter = 0;
};

// A document along the standard read sequence.
Outcome readSequenceWith(const std::function<std::unique_ptr<shw3host::FileObject>()>& document, uint64_t failAt) {
    TraceSession session(allocFilter(), document());
    arm(failAt);
    session.runReadSequence();
    disarm();
    return Outcome{session.text(), session.openResult(), session.registry().openedByFilter()};
}

// Both property-set readers over their streams, as the property-set mode
// reads them.
Outcome propertySetsWith(const Bytes& summary, const Bytes& docSummary, uint64_t failAt) {
    TraceSession session(allocFilter(), std::make_unique<shw3host::MemoryFile>(Bytes{}));
    arm(failAt);
    session.readPropertySet(shw3host::kSummaryReader, std::make_unique<shw3host::MemoryFile>(summary));
    session.readPropertySet(shw3host::kDocumentSummaryReader, std::make_unique<shw3host::MemoryFile>(docSummary));
    disarm();
    return Outcome{session.text(), 0, session.registry().openedByFilter()};
}

TEST(AllocFailure, RecordThatCannotBeAllocatedIsNull) {
    const shw3host::Filter& filter = allocFilter();
    arm(1);
    EXPECT_EQ(filter.allocProc(), nullptr);
    disarm();
    EXPECT_TRUE(allocations.failed);
    filter.freeProc(nullptr);
}

TEST(AllocFailure, EachFallbackOfTheDocumentSummaryReader) {
    // A DocumentSummaryInformation section, then a user-defined one: four
    // allocations, each with its own way out.
    const Bytes stream = documentSummaryInformationStream({.codePage = {}, .company = "F", .user = {{"Key", lpstr("v")}}});
    const std::string company = property(61, 61, lpstrLines(kDefault, "F"));
    const std::string user = userProperty(64, 64, kDefault, "Key", lpstrLines(kDefault, "v"));
    struct Case {
        const char* failing;
        std::string expected;
    };
    const Case cases[] = {
        {"the section list: the stream is given up", docSummaryRun("", 1)},
        {"the first section's property list: that section is left out", docSummaryRun(user)},
        {"the user-defined section's property list: that section is left out", docSummaryRun(company)},
        {"the property index: the list is searched in order instead", docSummaryRun(company + user)},
        {"none", docSummaryRun(company + user)},
    };
    uint64_t failAt = 0;
    for (const Case& c : cases) {
        ++failAt;
        SCOPED_TRACE(c.failing);
        TraceSession session(allocFilter(), std::make_unique<shw3host::MemoryFile>(Bytes{}));
        arm(failAt);
        session.readPropertySet(shw3host::kDocumentSummaryReader, std::make_unique<shw3host::MemoryFile>(stream));
        disarm();
        EXPECT_EQ(session.text(), c.expected);
        EXPECT_EQ(allocations.failed, std::string(c.failing) != "none");
        EXPECT_TRUE(allocations.held.empty());
    }
}

// A SummaryInformation stream whose section list outgrows its first table:
// nine sections of another format before the summary section.
Bytes longSummary() {
    PropertySet set = summaryInformation({.title = "Title", .author = "Author", .created = 125911584000000000ull});
    FormatId other = kSummaryFormat;
    other[0] ^= 1;
    for (int i = 0; i < 9; ++i) {
        set.sections.insert(set.sections.begin(), Section{.format = other, .properties = {{PIDSI_TITLE, lpstr("x")}}});
    }
    return build(set);
}

PresentationBuilder deck() {
    return PresentationBuilder()
        .pageExtents(0x27d8, 0x3390)
        .noteText("Note")
        .slide({{2, 0}, {7, 0, 3}})
        .slide({{2, 1}})
        .packet(2, picture({1, 2, 3}))
        .packet(2, continuedAt(0, {4}))
        .packet(7, object({7, 7}));
}

// Fails every allocation in turn, from the first until a run needs no
// failure, and checks each run against the one without.
void failEachInTurn(const std::function<Outcome(uint64_t)>& runWith, uint64_t expectedAllocations) {
    const Outcome whole = runWith(0);
    ASSERT_EQ(allocations.asked, expectedAllocations);
    const std::vector<std::string> wholeOutput = outputLines(whole.trace);
    for (uint64_t failAt = 1;; ++failAt) {
        SCOPED_TRACE(testing::Message() << "allocation " << failAt << " fails");
        const Outcome outcome = runWith(failAt);
        EXPECT_TRUE(allocations.held.empty()) << allocations.held.size() << " blocks still allocated";
        EXPECT_EQ(outcome.openedByFilter, 0);
        if (!allocations.failed) {
            EXPECT_EQ(failAt, expectedAllocations + 1);
            EXPECT_EQ(outcome.trace, whole.trace);
            break;
        }
        EXPECT_TRUE(leavesOutOnly(outputLines(outcome.trace), wholeOutput)) << outcome.trace;
    }
}

TEST(AllocFailure, StandardReadSequenceOfACompoundDocument) {
    // The stream over the presentation stream, the one over the
    // SummaryInformation stream, its section list (8 entries, then 10) and
    // the summary section's property list.
    const Bytes summary = longSummary();
    auto document = [&]() -> std::unique_ptr<shw3host::FileObject> { return deck().storage(summary); };
    failEachInTurn([&](uint64_t failAt) { return readSequenceWith(document, failAt); }, 5);

    // Without a stream over it, the presentation stream is closed again at
    // once and the open fails.
    const Outcome first = readSequenceWith(document, 1);
    EXPECT_EQ(first.openResult, VW_OPEN_NO_STREAM);
    EXPECT_EQ(outputLines(first.trace), (std::vector<std::string>{"~ GetInfo #0 0x4 -> 0x0",
                                                                  "~ Open 0xb #0 \"" SHW3_MAIN_STREAM_NAME "\" -> 0x0 #1",
                                                                  "~ Close #1"}));
}

TEST(AllocFailure, StandardReadSequenceOfAPlainDocument) {
    auto document = []() -> std::unique_ptr<shw3host::FileObject> { return deck().file(); };
    failEachInTurn([&](uint64_t failAt) { return readSequenceWith(document, failAt); }, 1);
    EXPECT_EQ(readSequenceWith(document, 1).openResult, VW_OPEN_NO_STREAM);
}

TEST(AllocFailure, PropertySetMode) {
    const Bytes summary = longSummary();
    // No code page in the first section of the document summary: without
    // it, the user-defined properties would go out under another selector.
    const Bytes docSummary = documentSummaryInformationStream({.codePage = {},
                                                               .category = "C",
                                                               .company = "F",
                                                               .user = {{"Client", lpstr("Acme")},
                                                                        {"Count", i4(3)},
                                                                        {"Done", boolean(1)}}});
    // Summary: the section list twice, one property list; document summary:
    // the section list, two property lists, the index.
    failEachInTurn([&](uint64_t failAt) { return propertySetsWith(summary, docSummary, failAt); }, 7);
}

}  // namespace
