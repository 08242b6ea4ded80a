// test_lazy_document.cpp: documents opened for random access over the
// committed fuzz seeds, damaged documents among them: every document the
// whole read takes opens the same way, and each of its sections read on its
// own, in random order, is the whole read's section; what the whole read
// refuses is refused with the same error. What an open document keeps: 16
// bytes a section, not their text.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <random>

#include "shw3_docbuilder.h"
#include "shw3_document.h"
#include "shw3_input.h"
#include "shw3_render.h"
#include "shw3_test_support.h"

namespace {

namespace fs = std::filesystem;
using shw3host::CollectedSection;

std::shared_ptr<const std::vector<uint8_t>> bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::make_shared<const std::vector<uint8_t>>(std::istreambuf_iterator<char>(in),
                                                        std::istreambuf_iterator<char>());
}

// A section as its JSON, which shows every field.
std::string jsonOf(const CollectedSection& section) {
    std::string out = "{";
    shw3host::JsonDocumentWriter writer(out);
    writer.section(section);
    return out;
}

TEST(LazyDocument, SectionsOfTheFuzzSeedsOnDemandAreTheWholeReads) {
    std::mt19937 rng(5);
    int documents = 0, refused = 0;
    size_t sections = 0;
    for (const char* target : {"fuzz_reader", "fuzz_collect"}) {
        for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(SHW3_SOURCE_DIR "/fuzz/corpus") / target)) {
            auto bytes = bytesOf(entry.path());
            shw3host::OpenedInput input = shw3host::openDocumentBytes(bytes);
            if (!input) continue;
            shw3host::Document whole = shw3host::Document::read(shw3test::filter(), std::move(input.file));
            shw3host::LazyDocument lazy =
                shw3host::LazyDocument::open(shw3test::filter(), shw3host::openDocumentBytes(bytes).file);
            const std::string name = entry.path().filename().string();
            ASSERT_EQ(lazy.ok(), whole.ok()) << name;
            if (!whole.ok()) {
                EXPECT_EQ(lazy.error()->message, whole.error()->message) << name;
                ++refused;
                continue;
            }
            ++documents;
            const auto& expected = whole.contents().sections;
            ASSERT_EQ(lazy.sectionCount(), expected.size()) << name;
            EXPECT_TRUE(lazy.walked());
            std::vector<size_t> order(expected.size());
            std::iota(order.begin(), order.end(), size_t{0});
            std::shuffle(order.begin(), order.end(), rng);
            for (size_t i : order) {
                std::string error;
                std::optional<CollectedSection> s = lazy.section(i, &error);
                ASSERT_TRUE(s) << name << " " << i << ": " << error;
                EXPECT_EQ(jsonOf(*s), jsonOf(expected[i])) << name << " " << i;
            }
            sections += expected.size();
            EXPECT_EQ(shw3host::jsonLine(shw3host::propertiesJson(lazy.head())),
                      shw3host::jsonLine(shw3host::propertiesJson(whole.contents())))
                << name;
            // The saved positions serve a second open of the same bytes.
            shw3host::LazyDocument again = shw3host::LazyDocument::open(
                shw3test::filter(), shw3host::openDocumentBytes(bytes).file, {}, lazy.positions());
            ASSERT_TRUE(again.ok()) << name;
            EXPECT_FALSE(again.walked()) << name;
            EXPECT_EQ(again.sectionCount(), expected.size());
        }
    }
    EXPECT_GT(documents, 40);
    EXPECT_GT(refused, 5) << "the seeds hold documents given up as damaged";
    EXPECT_GT(sections, 100u);
}

// Opened for random access, a document of 20,000 notes keeps their
// positions, 16 bytes each, and none of their text (some 2 MB).
TEST(LazyDocument, KeepsSixteenBytesASectionAndNoText) {
    shw3builders::PresentationBuilder builder;
    for (int i = 0; i < 20000; ++i) builder.noteText(std::string(100, static_cast<char>('a' + i % 26)));
    auto bytes = std::make_shared<const std::vector<uint8_t>>(builder.build());
    const size_t before = mallinfo2().uordblks;
    shw3host::LazyDocument lazy = shw3host::LazyDocument::open(shw3test::filter(), shw3host::openDocumentBytes(bytes).file);
    const size_t kept = mallinfo2().uordblks - std::min(before, mallinfo2().uordblks);
    ASSERT_TRUE(lazy.ok());
    ASSERT_EQ(lazy.sectionCount(), 20000u);
    // The states' vector may hold twice what it uses; the rest is the head.
    EXPECT_LT(kept, 2 * 20000u * 16 + 64 * 1024);
    std::string error;
    EXPECT_EQ(lazy.section(19999, &error)->text, std::string(100, static_cast<char>('a' + 19999 % 26)));
    EXPECT_EQ(lazy.positions().size(), 32 + 20000u * 16);
}

}  // namespace
