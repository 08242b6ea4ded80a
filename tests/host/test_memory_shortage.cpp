// test_memory_shortage.cpp: the host when memory runs out on a thread. This
// program's malloc, calloc and realloc stand in for the C library's (they
// take the place of its own for the library's inner uses too, such as the
// bookkeeping of thread-local objects), and fail on one thread once it has
// had a given number of them. A document read in such a thread fails or
// reads whole, the process goes on, and the thread's next documents read
// whole: the first shortage at each allocation in turn, for each way the
// host reads (kept whole, handed on as read, the property sets alone,
// sections on demand).
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "shw3_cfb_writer.h"
#include "shw3_docbuilder.h"
#include "shw3_document.h"
#include "shw3_input.h"
#include "shw3_propbuilder.h"
#include "shw3_render.h"
#include "shw3_test_support.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
}

namespace {

// The thread whose allocations are counted, and how many it may still have.
std::atomic<bool> armed{false};
pthread_t armedThread;
std::atomic<long> allowed{0};
std::atomic<bool> anyFailed{false};

bool failsNow() {
    if (!armed.load(std::memory_order_acquire) || !pthread_equal(pthread_self(), armedThread)) return false;
    if (allowed.fetch_sub(1, std::memory_order_relaxed) > 0) return false;
    anyFailed.store(true, std::memory_order_relaxed);
    return true;
}

void arm(long count) {
    armedThread = pthread_self();
    allowed.store(count);
    anyFailed.store(false);
    armed.store(true, std::memory_order_release);
}

void disarm() { armed.store(false, std::memory_order_release); }

}  // namespace

extern "C" void* malloc(size_t size) { return failsNow() ? nullptr : __libc_malloc(size); }
extern "C" void* calloc(size_t count, size_t size) { return failsNow() ? nullptr : __libc_calloc(count, size); }
extern "C" void* realloc(void* block, size_t size) {
    // A failed realloc keeps the block; one that frees it is let through.
    if (block != nullptr && size == 0) return __libc_realloc(block, size);
    return failsNow() ? nullptr : __libc_realloc(block, size);
}

namespace {

using namespace shw3host;
using shw3builders::Bytes;

namespace fs = std::filesystem;

// What one way of reading gives for an opened file: its whole text, or its
// error. Run on a thread that may be short of memory, so it may throw
// bad_alloc.
struct Way {
    const char* name;
    std::string (*read)(std::unique_ptr<FileObject> file);
};

const Way kWays[] = {
    {"kept whole",
     [](std::unique_ptr<FileObject> file) -> std::string {
         Document document = Document::read(shw3test::filter(), std::move(file));
         if (!document.ok()) return "error: " + document.error()->message;
         return documentJsonLine(document);
     }},
    {"handed on as read",
     [](std::unique_ptr<FileObject> file) -> std::string {
         std::string out = "{";
         JsonDocumentWriter writer(out);
         DocumentOutcome read = readDocument(shw3test::filter(), *file, writer);
         return read.error ? "error: " + read.error->message : out;
     }},
    {"property sets",
     [](std::unique_ptr<FileObject> file) -> std::string {
         return propertySetsJsonLine(readPropertySets(shw3test::filter(), *file));
     }},
    {"sections on demand",
     [](std::unique_ptr<FileObject> file) -> std::string {
         LazyDocument lazy = LazyDocument::open(shw3test::filter(), std::move(file));
         if (!lazy.ok()) return "error: " + lazy.error()->message;
         std::string out = "{";
         JsonDocumentWriter writer(out);
         std::string why;
         return lazy.replay(writer, 0, lazy.sectionCount(), &why) ? out : "error: " + why;
     }},
};

// The file read one way, from its opening on.
std::string readAs(const Way& way, const std::string& path) {
    OpenedInput input = openDocumentFile(path);
    if (!input) return "open failed: " + input.error.message;
    return way.read(std::move(input.file));
}

// Each allocation of a thread's first document in turn is the first to
// fail; everything after it on that thread fails too, so that the code that
// meets a failure also meets the failures of whatever it does about it.
TEST(MemoryShortage, AThreadsFirstDocumentMeetsTheShortageAtEachAllocationInTurn) {
    const Bytes data = shw3builders::PresentationBuilder()
                           .noteText("first note")
                           .slide({{2, 0}})
                           .packet(2, shw3builders::picture({1, 2, 3, 4, 5}))
                           .build();
    const Bytes summary = shw3builders::summaryInformationStream({.title = "Deck", .author = "Someone"});
    const Bytes docSummary = shw3builders::documentSummaryInformationStream({.company = "Firm"});
    std::string error;
    const std::string file = (fs::temp_directory_path() / ("shw3-shortage-" + std::to_string(getpid()) + ".shw")).string();
    ASSERT_TRUE(writeCompoundFile(file,
                                  {{"VirozarOzediz_MAIN", data},
                                   {"\005SummaryInformation", summary},
                                   {"\005DocumentSummaryInformation", docSummary}},
                                  &error))
        << error;
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.name);
        const std::string whole = readAs(way, file);
        ASSERT_EQ(whole.rfind("{", 0), 0u) << whole;
        bool readWhole = false;
        for (long count = 0; count < 100000 && !readWhole; ++count) {
            std::string first, again;
            bool threw = false;
            bool failed = false;
            std::thread reader([&] {
                arm(count);
                try {
                    first = readAs(way, file);
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
                failed = anyFailed.load();
                disarm();
                again = readAs(way, file);
            });
            reader.join();
            SCOPED_TRACE("failing from allocation " + std::to_string(count + 1));
            if (!failed) {
                EXPECT_EQ(first, whole);
                readWhole = true;
            } else if (!threw && first != whole) {
                // Short of memory, the document fails as a whole; it is
                // never given out with a part silently missing.
                EXPECT_EQ(first.rfind("error: ", 0), 0u) << first;
                EXPECT_NE(first.find("memory"), std::string::npos) << first;
            }
            EXPECT_EQ(again, whole);
        }
        EXPECT_TRUE(readWhole);
    }
    fs::remove(file);
}

}  // namespace
