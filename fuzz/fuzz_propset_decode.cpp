// fuzz_propset_decode.cpp: the host's property-set decoder and the metadata
// built on it over arbitrary bytes, read as either stream. Whatever the
// bytes, every warning is one line, at most one a stream, and every text is
// valid UTF-8 (the JSON is dumped strictly), and the JSON written directly
// is the tree's dump. Seeds come from the
// property-set builder (values of every type, blobs of known layout,
// damage) and from the real files kept as test fixtures.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <nlohmann/json.hpp>
#include <vector>

#include "fuzz_seed_documents.h"
#include "shw3_charset.h"
#include "shw3_compound.h"
#include "shw3_metadata.h"
#include "shw3_propset_decode.h"

namespace {

void check(const shw3host::Metadata& m) {
    if (m.warnings.size() > 1) std::abort();
    for (const std::string& w : m.warnings) {
        if (w.find('\n') != std::string::npos) std::abort();
    }
    std::string dumped;
    try {
        dumped = shw3host::metadataJson(m).dump();
    } catch (const nlohmann::json::exception&) {
        std::abort();  // a text that is not UTF-8
    }
    // The lines are written without the tree: the same bytes.
    std::string direct;
    shw3host::appendMetadataJson(direct, m);
    if (direct != dumped) std::abort();
    (void)shw3host::metadataText(m);
}

// Values of every type the decoder reads, in a user-defined section.
shw3builders::Bytes everyType() {
    using namespace shw3builders;
    const auto raw = [](uint32_t type, std::initializer_list<uint8_t> after) {
        const std::vector<uint8_t> bytes(after);
        return rawValue(type, bytes);
    };
    Bytes list;
    putU32(list, 6);
    for (uint32_t n = 0; n < 4; ++n) {
        putU32(list, VT_I4);
        putU32(list, n);
    }
    for (int s = 0; s < 2; ++s) {
        putU32(list, VT_LPWSTR);
        putU32(list, 1);
        putU32(list, 0);
    }
    Bytes links;
    putU32(links, static_cast<uint32_t>(list.size()));
    links.insert(links.end(), list.begin(), list.end());
    return documentSummaryInformationStream(
        {.company = "Firm",
         .user = {{"i1", raw(16, {0xFF, 0, 0, 0})},
                  {"ui8", raw(21, {1, 2, 3, 4, 5, 6, 7, 8})},
                  {"r4", raw(VT_R4, {0, 0, 0xC0, 0x3F})},
                  {"cy", raw(6, {1, 0, 0, 0, 0, 0, 0, 0})},
                  {"date", raw(VT_DATE, {0, 0, 0, 0, 0, 0, 0xE0, 0x40})},
                  {"bstr", raw(VT_BSTR, {2, 0, 0, 0, 'a', 0, 0, 0})},
                  {"error", raw(10, {5, 0, 7, 0x80})},
                  {"decimal", raw(14, {0, 0, 2, 0x80, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0})},
                  {"clsid", raw(72, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})},
                  {"cf", raw(71, {12, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0, 1, 2, 3, 4})},
                  {"variant", raw(12, {VT_LPSTR, 0, 0, 0, 2, 0, 0, 0, 'x', 0, 0, 0})},
                  {"variants", raw(VT_VECTOR | 12, {2, 0, 0, 0, VT_I4, 0, 0, 0, 7, 0, 0, 0, 12, 0, 0, 0, 11, 0, 0, 0, 1, 0, 0, 0})},
                  {"wides", raw(VT_VECTOR | VT_LPWSTR, {1, 0, 0, 0, 2, 0, 0, 0, 'w', 0, 0, 0})},
                  {"shorts", raw(VT_VECTOR | VT_I2, {3, 0, 0, 0, 1, 0, 2, 0, 3, 0, 0, 0})},
                  {"_PID_GUID", raw(VT_BLOB, {16, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})},
                  {"_PID_LINKBASE", raw(VT_BLOB, {4, 0, 0, 0, 'a', 0, 0, 0})},
                  {"_PID_HLINKS", rawValue(VT_BLOB, links)},
                  {"empty", rawValue(0)}}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    check(shw3host::readMetadata(bytes, {}));
    check(shw3host::readMetadata({}, bytes));
    thread_local shw3host::CharsetConverter converter;
    const shw3host::DecodedPropertySet set = shw3host::decodePropertySet(bytes, converter);
    // Each section costs bytes of the stream, each property work bounded by
    // the stream's size (sections may share their lists).
    size_t properties = 0;
    for (const auto& s : set.sections) properties += s.properties.size();
    if (set.sections.size() > size / 20 || properties > 8 * size + 4096 || set.warnings.size() > 16) std::abort();
    return 0;
}

extern "C" void LLVMFuzzerWriteSeeds(const char* folder) {
    for (const auto& [name, bytes] : shw3fuzz::summarySeeds()) shw3fuzz::writeSeed(folder, name, bytes);
    for (const auto& [name, bytes] : shw3fuzz::documentSummarySeeds()) shw3fuzz::writeSeed(folder, name, bytes);
    shw3fuzz::writeSeed(folder, "every-type", everyType());
    // The property sets of real files, as their writers laid them out.
    const std::filesystem::path fixtures = SHW3_SOURCE_DIR "/tests/fixtures/office";
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(fixtures, ignored)) {
        std::string error;
        auto file = shw3host::CompoundFile::open(entry.path().string(), &error);
        if (!file) continue;
        for (const char* stream : {SHW3_SUMMARY_STREAM_NAME, SHW3_DOCSUMMARY_STREAM_NAME}) {
            std::unique_ptr<shw3host::FileObject> s = file->openStream(stream);
            if (!s) continue;
            std::vector<uint8_t> out;
            uint8_t buffer[4096];
            uint32_t count = 0;
            while (s->read(buffer, sizeof buffer, &count) == 0 && count > 0) out.insert(out.end(), buffer, buffer + count);
            shw3fuzz::writeSeed(folder, "real-" + entry.path().stem().string() + (stream[1] == 'S' ? "-summary" : "-docsummary"), out);
        }
    }
}
