// fuzz_compound.cpp: compound files on disk read through the host's file
// objects (the reader over the file read whole or mapped), over
// arbitrary bytes written to a temporary file: open it, list the root, open
// every root entry and the streams the inspector asks for, and read each
// stream to its end in pieces, with seeks. A stream must give exactly its
// length. A second file over the same bytes, compacted before each step as
// a kept document's is, must answer the same (streams, lost bytes,
// warnings). Seeds are compound files written by the project's writer.
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_seed_documents.h"
#include "shw3_cfb_writer.h"
#include "shw3_compound.h"

namespace {

using shw3builders::Bytes;

// Reads the stream to its end in pieces of growing size; the bytes given
// must add up to its length.
void readWhole(shw3host::FileObject& stream) {
    const uint64_t length = stream.size();
    if (stream.seek(SHW3_SEEK_SET, 0) != 0) std::abort();
    std::vector<uint8_t> buffer(70000);
    uint64_t got = 0;
    uint32_t piece = 1;
    for (;;) {
        uint32_t count = 0;
        if (stream.read(buffer.data(), piece, &count) != 0) std::abort();  // bytes in memory never fail
        if (count == 0) break;
        got += count;
        piece = piece < buffer.size() / 2 ? piece * 3 : piece;
    }
    if (got != length) {
        std::fprintf(stderr, "a stream of %llu bytes gave %llu\n", static_cast<unsigned long long>(length),
                     static_cast<unsigned long long>(got));
        std::abort();
    }
    // Back from the end, and past it.
    uint32_t count = 0;
    if (length >= 3 && stream.seek(SHW3_SEEK_END, static_cast<uint32_t>(-3)) == 0) {
        if (stream.read(buffer.data(), 8, &count) == 0 && count != 3) std::abort();
    }
    if (stream.seek(SHW3_SEEK_SET, static_cast<uint32_t>(length) + 10) == 0 &&
        stream.read(buffer.data(), 8, &count) == 0 && count != 0) {
        std::abort();
    }
}

// What a file says of the streams named, in order: each one's bytes and
// lost count, then its warnings; with compactEachTime, compacted before
// each step.
std::string answersOf(shw3host::CompoundFile& file, const std::vector<std::string>& names, bool compactEachTime) {
    std::string out;
    std::vector<uint8_t> buffer(65536);
    for (const std::string& name : names) {
        if (compactEachTime) file.compact();
        auto opened = file.openStream(name);
        out += opened ? 'S' : '-';
        if (!opened) continue;
        uint32_t count = 0;
        while (opened->read(buffer.data(), static_cast<uint32_t>(buffer.size()), &count) == 0 && count > 0) {
            out.append(reinterpret_cast<const char*>(buffer.data()), count);
        }
        out += std::to_string(file.bytesLost(name));
    }
    if (compactEachTime) file.compact();
    for (const std::string& w : file.warnings()) {
        out += '\n';
        out += w;
    }
    return out;
}

std::filesystem::path scratchPath() {
    return std::filesystem::temp_directory_path() / ("fuzz_compound." + std::to_string(::getpid()));
}

void writeSeed(const std::filesystem::path& folder, const char* name,
               const std::vector<shw3host::CompoundStreamData>& streams) {
    std::string error;
    if (!shw3host::writeCompoundFile((folder / name).string(), streams, &error)) {
        std::fprintf(stderr, "seed %s: %s\n", name, error.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::filesystem::path path = scratchPath();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::string error;
    if (auto file = shw3host::CompoundFile::open(path.string(), &error)) {
        std::vector<std::string> names = file->rootNames();
        for (const char* wanted : {SHW3_MAIN_STREAM_NAME, SHW3_SUMMARY_STREAM_NAME, SHW3_DOCSUMMARY_STREAM_NAME, ""}) {
            names.emplace_back(wanted);
        }
        for (const std::string& name : names) {
            const bool stream = file->hasStream(name);
            auto opened = file->openStream(name);
            if (stream != (opened != nullptr)) std::abort();
            if (opened) readWhole(*opened);
        }
        readWhole(*file);
        auto compacted = shw3host::CompoundFile::open(path.string(), &error);
        if (!compacted) std::abort();  // the same bytes opened once already
        auto again = shw3host::CompoundFile::open(path.string(), &error);
        if (!again || answersOf(*again, names, false) != answersOf(*compacted, names, true)) {
            std::fprintf(stderr, "a file compacted between its reads answered otherwise\n");
            std::abort();
        }
    } else if (error.empty()) {
        std::abort();
    }
    std::filesystem::remove(path);
    return 0;
}

extern "C" void LLVMFuzzerWriteSeeds(const char* folder) {
    using namespace shw3builders;
    const std::filesystem::path dir(folder);
    const Bytes deck = PresentationBuilder().noteText("Hi").slide({{2, 0}}).packet(2, picture({1, 2, 3})).build();
    const Bytes summary = summaryInformationStream({.title = "Title", .author = "Author"});
    const Bytes docSummary = documentSummaryInformationStream({.company = "Firm", .user = {{"Client", lpstr("Acme")}}});
    writeSeed(dir, "deck", {{SHW3_MAIN_STREAM_NAME, deck}, {SHW3_SUMMARY_STREAM_NAME, summary},
                            {SHW3_DOCSUMMARY_STREAM_NAME, docSummary}});
    writeSeed(dir, "deck-alone", {{SHW3_MAIN_STREAM_NAME, deck}});
    writeSeed(dir, "properties-alone", {{SHW3_SUMMARY_STREAM_NAME, summary}, {SHW3_DOCSUMMARY_STREAM_NAME, docSummary}});
    // Compound files compare names without regard to case.
    std::string upper = SHW3_MAIN_STREAM_NAME;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    writeSeed(dir, "names-in-other-case", {{upper, deck}, {"\005summaryinformation", summary}});
    writeSeed(dir, "empty-streams", {{SHW3_MAIN_STREAM_NAME, {}}, {"other", {}}});
    writeSeed(dir, "no-streams", {});
    // Below 4,096 bytes a stream lives in the short-sector stream, in
    // 64-byte sectors; from 4,096 on, in 512-byte sectors of its own.
    for (size_t size : {1u, 63u, 64u, 65u, 511u, 513u, 4095u, 4096u, 4097u, 9000u}) {
        writeSeed(dir, std::string("size-").append(std::to_string(size)).c_str(),
                  {{SHW3_MAIN_STREAM_NAME, Bytes(size, static_cast<uint8_t>(size))}, {"tail", {1, 2, 3}}});
    }
    const Bytes big = PresentationBuilder().notes(300, words("some longer note text")).slide({}).build();
    writeSeed(dir, "big-deck", {{SHW3_MAIN_STREAM_NAME, big}, {SHW3_SUMMARY_STREAM_NAME, summary}});
    writeSeed(dir, "long-name", {{std::string(31, 'n'), {1}}, {"\001CompObj", {2}}});
    writeSeed(dir, "non-ascii-name", {{"\xC3\xA9t\xC3\xA9", {1}}, {"\xE2\x82\xAC", {2}}});
    std::vector<shw3host::CompoundStreamData> many;
    // Appended, not "literal" + string: GCC 12 at -O3 warns of an overlap there (-Wrestrict).
    for (int i = 0; i < 20; ++i) {
        std::string name(1, 's');
        many.push_back({name.append(std::to_string(i)), Bytes(static_cast<size_t>(i * 37), static_cast<uint8_t>(i))});
    }
    writeSeed(dir, "many", many);
    for (const auto& [name, bytes] : shw3fuzz::summarySeeds()) {
        writeSeed(dir, std::string("deck+").append(name).c_str(),
                  {{SHW3_MAIN_STREAM_NAME, deck}, {SHW3_SUMMARY_STREAM_NAME, bytes}});
    }
}
