// cfb_corpus_check.cpp: run by hand over a folder of real compound files
// (the shared corpus): every file read at its root both by libgsf and by
// the host's own reader, streams compared byte for byte. Prints each file
// where the two differ and the totals; exit 1 when any stream libgsf gives
// is missing from ours or has other bytes. Not a test: the corpus is not
// part of the project.
//
//     build/default/tests/cfb_corpus_check /work/shared/corpus/office
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "shw3_gsf_reference.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: cfb_corpus_check FOLDER\n");
        return 2;
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(argv[1])) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    size_t bothRead = 0, neither = 0, onlyGsf = 0, onlyOurs = 0, same = 0, extra = 0, streams = 0, lost = 0;
    size_t gsfCannot = 0;
    uint64_t bytes = 0;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        auto gsf = shw3test::gsfRoot(data);
        auto ours = shw3test::ourRoot(data);
        const std::string name = file.string();
        if (!gsf || !ours) {
            if (!gsf && !ours) ++neither;
            if (gsf && !ours) ++onlyGsf, std::printf("%s: only libgsf reads it\n", name.c_str());
            if (!gsf && ours) ++onlyOurs, std::printf("%s: only our reader reads it\n", name.c_str());
            continue;
        }
        ++bothRead;
        bool differs = false;
        for (const auto& [stream, content] : gsf->streams) {
            ++streams;
            auto it = ours->streams.find(stream);
            if (std::find(gsf->unreadable.begin(), gsf->unreadable.end(), stream) != gsf->unreadable.end()) {
                ++gsfCannot;
                differs = true;
                std::printf("%s: stream %s libgsf cannot read; ours gives %zu bytes\n", name.c_str(),
                            shw3host::quoteName(stream).c_str(), it == ours->streams.end() ? 0 : it->second.size());
                continue;
            }
            if (it == ours->streams.end() || it->second != content) {
                ++lost;
                differs = true;
                std::printf("%s: stream %s %s\n", name.c_str(), shw3host::quoteName(stream).c_str(),
                            it == ours->streams.end() ? "missing from ours" : "has other bytes");
                continue;
            }
            bytes += content.size();
        }
        for (const auto& [stream, content] : ours->streams) {
            if (gsf->streams.count(stream) == 0) {
                ++extra;
                differs = true;
                std::printf("%s: stream %s only ours (%zu bytes)\n", name.c_str(), shw3host::quoteName(stream).c_str(),
                            content.size());
            }
        }
        if (ours->storages != gsf->storages) {
            differs = true;
            std::printf("%s: the storages at the root differ\n", name.c_str());
        }
        if (!differs) ++same;
    }
    std::printf("%zu files: %zu read by both (%zu the same at the root), %zu by neither, %zu only by libgsf, %zu only by "
                "ours; %zu streams of libgsf compared (%llu bytes the same), %zu of them missing or different in ours, "
                "%zu that libgsf cannot read; %zu streams only ours lists\n",
                files.size(), bothRead, same, neither, onlyGsf, onlyOurs, streams,
                static_cast<unsigned long long>(bytes), lost, gsfCannot, extra);
    return lost == 0 ? 0 : 1;
}
