// test_cfb_reference.cpp: the host's compound-file reader against libgsf on
// the same bytes: the sample deck, compound files of the writer (both
// sector sizes, streams in and out of the mini stream, a FAT that needs a
// DIFAT) and real files of other programs (tests/fixtures/compound). The
// root's stream names and bytes and its storages must be the same, and a
// whole file must show no damage; libgsf must read what the writer writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "shw3_cfb_writer.h"
#include "shw3_docbuilder.h"
#include "shw3_gsf_reference.h"
#include "shw3_propbuilder.h"

namespace {

using namespace shw3host;
using shw3test::gsfRoot;
using shw3test::ourRoot;
namespace fs = std::filesystem;

std::vector<uint8_t> slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 9));
    return v;
}

// Reads bytes both ways: the same root, and no damage found, unless the
// file is known to be damaged: then every stream libgsf gives is ours too,
// ours may list the ones named in onlyOurs, and the damage is reported.
void expectSameBothWays(const std::vector<uint8_t>& bytes, const std::string& what,
                        const std::vector<std::string>& onlyOurs = {}, const std::string& damage = {}) {
    auto gsf = gsfRoot(bytes);
    auto ours = ourRoot(bytes);
    ASSERT_TRUE(gsf) << what << ": libgsf refuses it";
    ASSERT_TRUE(ours) << what << ": our reader refuses it";
    EXPECT_EQ(ours->storages, gsf->storages) << what;
    for (const std::string& name : onlyOurs) {
        EXPECT_EQ(gsf->streams.count(name), 0u) << what << ": " << quoteName(name);
        EXPECT_EQ(ours->streams.erase(name), 1u) << what << ": " << quoteName(name);
    }
    ASSERT_EQ(ours->streams.size(), gsf->streams.size()) << what;
    for (const auto& [name, data] : gsf->streams) {
        auto it = ours->streams.find(name);
        ASSERT_NE(it, ours->streams.end()) << what << ": no stream " << quoteName(name);
        EXPECT_TRUE(it->second == data) << what << ": stream " << quoteName(name) << " differs (" << it->second.size()
                                        << " bytes against " << data.size() << ")";
    }
    std::string error;
    auto file = CompoundFile::open(std::make_shared<const std::vector<uint8_t>>(bytes), &error);
    ASSERT_TRUE(file) << error;
    for (const std::string& name : file->rootNames()) file->openStream(name);
    if (damage.empty()) {
        EXPECT_TRUE(file->warnings().empty()) << what << ": " << file->warnings().front();
    } else {
        ASSERT_EQ(file->warnings().size(), 1u) << what;
        EXPECT_EQ(file->warnings()[0], damage) << what;
    }
}

TEST(CompoundReference, WrittenFilesReadTheSameWithLibgsf) {
    const auto deck = shw3builders::PresentationBuilder().noteText("Hi").slide({{2, 0}}).packet(2, shw3builders::picture({1, 2, 3})).build();
    const auto summary = shw3builders::summaryInformationStream({.title = "Title", .author = "Author"});
    struct Case {
        const char* what;
        std::vector<CompoundStreamData> streams;
    };
    std::vector<Case> cases = {
        {"a deck with its property set", {{SHW3_MAIN_STREAM_NAME, deck}, {SHW3_SUMMARY_STREAM_NAME, summary}}},
        {"no streams", {}},
        {"empty and tiny streams", {{"empty", {}}, {"one", {7}}, {"Mini", pattern(64, 1)}, {"mini+1", pattern(65, 2)}}},
        {"both sides of the mini-stream cutoff", {{"below", pattern(4095, 3)}, {"at", pattern(4096, 4)}, {"above", pattern(4097, 5)}}},
        {"a large stream", {{SHW3_MAIN_STREAM_NAME, pattern(300000, 6)}, {"tail", pattern(10, 7)}}},
        {"names of other scripts and lengths", {{"\xC3\xA9t\xC3\xA9", {1}}, {"\xE2\x82\xAC", {2}}, {std::string(31, 'n'), {3}}}},
        // 109 FAT sectors describe 13,952 sectors: more needs a DIFAT sector.
        {"a FAT that needs a DIFAT", {{"huge", pattern(14000 * 512, 8)}, {"small", pattern(100, 9)}}},
    };
    std::vector<CompoundStreamData> many;
    for (int i = 0; i < 40; ++i) {
        // Appended, not "s" + std::to_string(i), over which GCC's -O3 warns
        // of an overlapping copy that cannot happen.
        std::string name = "s";
        name += std::to_string(i);
        many.push_back({name, pattern(static_cast<size_t>(i) * 211, static_cast<uint8_t>(i))});
    }
    cases.push_back({"forty streams: a deep tree, several directory sectors", many});

    for (const Case& c : cases) {
        for (uint16_t shift : {uint16_t{9}, uint16_t{12}}) {
            const std::string what = std::string(c.what) + (shift == 9 ? ", 512-byte sectors" : ", 4,096-byte sectors");
            std::string error;
            auto bytes = compoundFileBytes(c.streams, &error, {.sectorShift = shift});
            ASSERT_TRUE(bytes) << what << ": " << error;
            expectSameBothWays(*bytes, what);
            auto ours = ourRoot(*bytes);
            ASSERT_TRUE(ours);
            for (const CompoundStreamData& s : c.streams) {
                ASSERT_EQ(ours->streams.count(s.name), 1u) << what << ": " << s.name;
                EXPECT_TRUE(ours->streams.at(s.name) == s.bytes) << what << ": " << s.name;
            }
        }
    }
}

TEST(CompoundReference, TheSampleDeckAndRealFilesReadTheSameWithLibgsf) {
    const fs::path fixtures = fs::path(SHW3_SOURCE_DIR) / "tests" / "fixtures" / "compound";
    std::vector<fs::path> files = {fs::path(SHW3_BINARY_DIR) / "samples" / "deck.shw"};
    for (const auto& entry : fs::directory_iterator(fixtures)) {
        if (entry.path().extension() != ".md" && entry.path().filename() != "unknown_properties.msg") {
            files.push_back(entry.path());
        }
    }
    ASSERT_GE(files.size(), 6u);
    for (const fs::path& file : files) expectSameBothWays(slurp(file), file.filename().string());

    // An entry whose size and start are text (far past the end of the
    // file): libgsf drops it and, with it, the entries its tree links
    // reach; we keep those and report the one that is damaged.
    expectSameBothWays(slurp(fixtures / "unknown_properties.msg"), "unknown_properties.msg",
                       {"__substg1.0_003D001F", "__substg1.0_003F0102", "__substg1.0_0040001F",
                        "\xE6\x99\xA4\xE7\x8D\xA1\xE6\x99\xA4\xE6\x85\xB3\xE3\x99\xA4\xE3\x98\xB6\xE7\xA9\xB3"
                        "\xE7\x91\xA1\xE6\xB9\xA1.0_00410102"},
                       "compound file: stream __substg1.0_0040001F: 1,935,763,044 of 1,935,763,044 bytes lost: its "
                       "chain of sectors names sector 1,935,763,044, which holds no data");
}

}  // namespace
