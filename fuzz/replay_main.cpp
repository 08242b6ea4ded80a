// replay_main.cpp: runs a fuzz target over files and folders of inputs, as
// an ordinary test. "--seeds DIR" first asks the target to write its seed
// corpus into DIR (LLVMFuzzerWriteSeeds, optional), then replays DIR too.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Writes generated seed inputs into the folder; targets without seeds omit it.
extern "C" __attribute__((weak)) void LLVMFuzzerWriteSeeds(const char* folder);

namespace {

int replayFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 1;
}

int replay(const std::filesystem::path& path) {
    if (!std::filesystem::exists(path)) return 0;
    if (!std::filesystem::is_directory(path)) return replayFile(path);
    int count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
        if (entry.is_regular_file()) count += replayFile(entry.path());
    }
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--seeds" && i + 1 < argc) {
            std::filesystem::path folder = argv[++i];
            std::filesystem::create_directories(folder);
            if (LLVMFuzzerWriteSeeds != nullptr) LLVMFuzzerWriteSeeds(folder.c_str());
            count += replay(folder);
        } else {
            count += replay(arg);
        }
    }
    std::printf("replayed %d inputs\n", count);
    return 0;
}
