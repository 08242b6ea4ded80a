// test_commands_batch_faults.cpp: shw3view batches that one file or one
// passing shortage must not take down: files cut short while they are read,
// descriptors and memory that run out for a while, workers that cannot
// start, extraction that links, planted files, failures and signals must
// not lead astray. Each file gets its line; the files after it are read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "shw3_cfb_writer.h"
#include "shw3_command_test_support.h"
#include "shw3_docbuilder.h"

namespace {

using namespace shw3test;
using shw3builders::Bytes;

// A document of a few megabytes whose slides' objects lie all over it, so
// that the filter reads from every part of the file.
Bytes spreadDocument() {
    shw3builders::PresentationBuilder builder;
    for (int i = 0; i < 40; ++i) {
        builder.noteText("note " + std::to_string(i));
        builder.slide({{2, static_cast<uint16_t>(i)}});
        builder.packet(2, shw3builders::picture(Bytes(60000, static_cast<uint8_t>(i))));
    }
    return builder.build();
}

// One file rewritten and cut short over and over while a batch reads it
// and its copies: every run ends by itself with one line per file, the
// copies read as they always are, the changing one either read (a compound
// file cut before it was opened: in part) or its error. Plain files and
// compound files, whose reader reads at offsets through the same blocks.
TEST_F(Commands, AFileCutShortWhileTheBatchReadsItIsThatFilesLine) {
    const Bytes plain = spreadDocument();
    std::string error;
    const auto compound = shw3host::compoundFileBytes({{SHW3_MAIN_STREAM_NAME, plain}}, &error);
    ASSERT_TRUE(compound) << error;
    const struct {
        const char* kind;
        const Bytes& document;
        int files;
        int rounds;
    } kinds[] = {{"plain", plain, 12, 6}, {"compound", *compound, 6, 4}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.kind);
        std::string names;
        for (int i = 0; i < k.files; ++i) {
            const std::string name = std::string(k.kind) + std::to_string(i) + ".shw";
            spit(dir_ / name, std::string(k.document.begin(), k.document.end()));
            names += path(name) + "\n";
        }
        const std::string victim = path(std::string(k.kind) + "5.shw");
        std::atomic<bool> done{false};
        std::thread cutter([&] {
            while (!done.load()) {
                fs::resize_file(victim, 70000);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                spit(victim, std::string(k.document.begin(), k.document.end()));
            }
        });
        std::vector<Result> runs;
        for (int round = 0; round < k.rounds; ++round) runs.push_back(run("shw3view", "--json -j 4 -", names));
        done = true;
        cutter.join();
        for (const Result& r : runs) {
            ASSERT_TRUE(r.exit == 0 || r.exit == 1 || r.exit == 3) << "exit " << r.exit << "\n" << r.err;
            const auto out = lines(r.out);
            ASSERT_EQ(out.size(), static_cast<size_t>(k.files)) << r.err;
            for (size_t i = 0; i < out.size(); ++i) {
                const Json line = parseLine(out[i]);
                if (i == 5) {
                    if (line.contains("error")) {
                        const std::string code = line["error"]["code"];
                        EXPECT_TRUE(code == "changed" || code == "not-a-presentation" || code == "damaged" ||
                                    code == "no-presentation-stream")
                            << out[i];
                    } else if (line["sections"].size() != 80u) {
                        EXPECT_FALSE(line["warnings"].empty()) << "read in part without a word: " << out[i];
                    }
                    continue;
                }
                EXPECT_FALSE(line.contains("error")) << out[i];
                EXPECT_EQ(line["sections"].size(), 80u) << i;
                EXPECT_FALSE(line.contains("warnings") && !line["warnings"].empty()) << out[i];
            }
        }
    }
}

// Under a descriptor limit that a batch of many threads runs into, a file
// is either read whole (its East Asian text converted, not lost as U+FFFD)
// or its line says "resources": the shortage passes, nothing is taken for
// good. (Sanitizers need descriptors of their own.)
TEST_F(Commands, ADescriptorShortageIsAFilesErrorAndNeverLostText) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
#else
    spit(dir_ / "ea.json", R"({"type": 1550, "notes": [{"text": "本日の会議", "eastAsian": "ja"},
                                                     {"text": "欢迎各位", "eastAsian": "zh-CN"}]})");
    ASSERT_EQ(run("shw3mk", quoted({path("ea.json"), path("ea.shw")})).exit, 0);
    fs::create_directories(dir_ / "many");
    for (int i = 0; i < 40; ++i) {
        // Appended, not "literal" + string: GCC 12 at -O3 warns of an overlap there (-Wrestrict).
        std::string name = std::to_string(i);
        name.append(".shw");
        fs::copy_file(dir_ / "ea.shw", dir_ / "many" / name);
    }
    for (int round = 0; round < 3; ++round) {
        // The limit is set after the shell has made its redirections.
        Result r = run("shw3view", "--json -j 15 " + quoted({path("many")}), "", "",
                       "sh -c 'ulimit -n 10 && exec \"$0\" \"$@\"'");
        const auto out = lines(r.out);
        ASSERT_EQ(out.size(), 40u) << "exit " << r.exit << ": " << r.err;
        for (const std::string& l : out) {
            const Json line = parseLine(l);
            if (line.contains("error")) {
                EXPECT_EQ(line["error"]["code"], "resources") << l;
                continue;
            }
            ASSERT_EQ(line["sections"].size(), 2u) << l;
            EXPECT_EQ(line["sections"][0]["text"], "本日の会議") << l;
            EXPECT_EQ(line["sections"][1]["text"], "欢迎各位") << l;
        }
    }
#endif
}

// A section's text is cut at --max-text bytes (at the start of a
// character), with a warning naming the section and exit 3; the other
// sections stay whole.
TEST_F(Commands, ASectionsTextIsCutAtTheLimitWithAWarning) {
    std::string eAcute;
    for (int i = 0; i < 3; ++i) eAcute += '\xE9';  // two bytes each in UTF-8
    const Bytes document = shw3builders::PresentationBuilder()
                               .noteText(std::string(300000, 'a'))
                               .noteText(eAcute)
                               .noteText("short")
                               .build();
    spit(dir_ / "long.shw", std::string(document.begin(), document.end()));
    struct Case {
        const char* option;
        std::vector<size_t> lengths;  // of the notes' texts
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases = {
        {"", {300000, 6, 5}, {}},
        {"--max-text 100k", {102400, 6, 5}, {"note 1: its text was cut at 102400 bytes"}},
        {"--max-text 5",
         {5, 4, 5},
         {"note 1: its text was cut at 5 bytes", "note 2: its text was cut at 5 bytes"}},
    };
    for (const Case& c : cases) {
        Result r = run("shw3view", std::string("--json ") + c.option + " " + quoted({path("long.shw")}));
        EXPECT_EQ(r.exit, c.warnings.empty() ? 0 : 3) << c.option << r.err;
        const Json line = parseLine(lines(r.out).at(0));
        std::vector<size_t> lengths;
        for (const Json& section : line["sections"]) lengths.push_back(section["text"].get<std::string>().size());
        EXPECT_EQ(lengths, c.lengths) << c.option;
        EXPECT_EQ(line.value("warnings", std::vector<std::string>{}), c.warnings) << c.option;
    }
}

// A note that runs over a hole in a sparse file: the zero words there are
// no characters, not millions of U+0000. The trace, the filter's own calls,
// still shows every one of them.
TEST_F(Commands, ZeroWordsOverAHoleAreNoText) {
    constexpr uint32_t kHole = 8u << 20;
    Bytes document = shw3builders::PresentationBuilder().noteText("hello").baseOverride(6, kHole).build();
    spit(dir_ / "sparse.shw", std::string(document.begin(), document.end()));
    fs::resize_file(dir_ / "sparse.shw", kHole + 4096);
    Result r = run("shw3view", "--json " + quoted({path("sparse.shw")}));
    ASSERT_EQ(r.exit, 0) << r.err;
    const Json line = parseLine(lines(r.out).at(0));
    ASSERT_FALSE(line["sections"].empty()) << r.out.substr(0, 300);
    EXPECT_EQ(line["sections"][0]["text"], "hello");

    Result trace = run("shw3view", "--trace " + quoted({path("sparse.shw")}));
    ASSERT_EQ(trace.exit, 0) << trace.err;
    EXPECT_NE(trace.out.find("SOEmitChar 0x0\n"), std::string::npos) << trace.out.substr(0, 2000);
}

// Under a limit on address space the default -j cannot start all its
// threads: the batch runs on fewer, says so once, and every file has its
// line. (Sanitizers reserve far more address space than any such limit.)
TEST_F(Commands, WorkersThatCannotStartMeanFewerSaidOnce) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers need more address space than the limit leaves";
#else
    std::string names;
    for (int i = 0; i < 40; ++i) names += sample("plain.shw") + "\n";
    Result r = run("shw3view", "--json -j 40 -", names, "", "ulimit -v 150000;");
    // Every file has its line. The threads that did start took what memory
    // there was, so now and then a file finds none (its line is then its
    // error, whatever the read made of the shortage, said once on standard
    // error) or the list breaks off (said). The run then ends in failure;
    // nothing is lost unsaid, and nothing crashes.
    const auto out = lines(r.out);
    size_t failed = 0;
    for (const std::string& line : out) {
        if (line.find(",\"error\":{\"code\":") != std::string::npos) ++failed;
    }
    const auto err = lines(r.err);
    ASSERT_GE(err.size(), 1u + failed) << r.err;
    EXPECT_EQ(err[0].rfind("shw3view: could start only ", 0), 0u) << err[0];
    // A list that breaks off on standard input is an error line of its own
    // ("-"); one that could not be kept is said after the results.
    size_t leftOut = 0;
    bool listCut = false;
    for (const std::string& line : err) {
        if (line.find("left out") != std::string::npos) ++leftOut;
        listCut = listCut || leftOut != 0 || line.find("read only in part") != std::string::npos;
    }
    EXPECT_EQ(err.size(), 1u + failed + leftOut) << r.err;
    if (!listCut) {
        EXPECT_EQ(out.size(), 40u) << r.err;
    }
    EXPECT_EQ(r.exit, failed == 0 && !listCut ? 0 : 1) << r.err;
#endif
}

// However little address space a run has, it never crashes: each file has
// its line, or the run says that memory ran out and ends in failure.
// Within this range the program cannot be loaded at first, then neither the
// listing's own thread nor the workers can be started, then some workers.
TEST_F(Commands, AnyLimitOnAddressSpaceEndsInLinesOrInSayingSo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers need more address space than the limit leaves";
#else
    std::string names;
    for (int i = 0; i < 3; ++i) names += sample("plain.shw") + "\n";
    for (int limit = 4000; limit <= 48000; limit += 2000) {
        SCOPED_TRACE("ulimit -v " + std::to_string(limit));
        Result r = run("shw3view", "--json -j 4 -", names, "", "ulimit -v " + std::to_string(limit) + ";");
        // Below some limit the program cannot even be loaded.
        if (r.exit == 127 && r.err.find("error while loading shared libraries") != std::string::npos) continue;
        ASSERT_TRUE(r.exit == 0 || r.exit == 1) << r.exit << "\n" << r.err;
        EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
        const auto out = lines(r.out);
        for (const std::string& line : out) {
            EXPECT_EQ(line.rfind("{\"file\":", 0), 0u) << line;
            EXPECT_EQ(line.back(), '}') << line;
        }
        if (out.size() != 3) {
            EXPECT_EQ(r.exit, 1);
            EXPECT_NE(r.err.find("out of memory"), std::string::npos) << r.err;
        }
    }
#endif
}

// ---- extraction

// A document of one slide whose one object is a picture of size bytes,
// most of them a hole in the file when the file is made sparse.
Bytes onePicture(uint32_t size) {
    shw3builders::Packet packet = shw3builders::picture({0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'});
    packet.length = size;
    return shw3builders::PresentationBuilder().slide({{2, 0}}).packet(2, packet).build();
}

// A document whose one object is 256 MiB of a file that holds them: long
// enough to write that a run can be stopped while it does.
void writeBigObjectDocument(const fs::path& where) {
    constexpr uint32_t kSize = 256u << 20;
    const Bytes document = onePicture(kSize);
    spit(where, std::string(document.begin(), document.end()));
    fs::resize_file(where, uint64_t{kSize} + 4096);
}

// shw3view started on arguments, its standard output into outFile; its
// process number.
pid_t startShw3view(const std::vector<std::string>& arguments, const std::string& outFile) {
    const std::string tool = kTools + "shw3view";
    std::vector<char*> argv{const_cast<char*>(tool.c_str())};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        execv(tool.c_str(), argv.data());
        _exit(127);
    }
    return child;
}

// A link planted below the target cannot lead objects out of it (that
// input's line is its error, the others are extracted), and files planted
// at the temporary names are neither written through nor in the way.
TEST_F(Commands, ExtractionStaysBelowItsTargetAndBesidePlantedFiles) {
    fs::create_directories(dir_ / "in" / "a");
    fs::create_directories(dir_ / "in" / "b");
    fs::create_directories(dir_ / "elsewhere");
    fs::create_directories(dir_ / "out");
    fs::copy_file(sample("deck.shw"), dir_ / "in" / "a" / "x.shw");
    fs::copy_file(sample("deck.shw"), dir_ / "in" / "b" / "y.shw");
    fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "out" / "a");
    fs::create_directories(dir_ / "out" / "b");
    // The shell's own number is the command's once it execs.
    std::string plant;
    for (int n = 0; n < 4; ++n) {
        plant += "ln -s " + quoted({path("elsewhere/planted")}) + " " +
                 quoted({path("out/b/y.shw.slide1.1.part-")}) + "$$-" + std::to_string(n) + "; ";
    }
    Result r = runShell(plant + "exec '" + kTools + "shw3view' --json --extract " + quoted({path("out")}) + " " +
                        quoted({path("in/a/x.shw"), path("in/b/y.shw")}));
    EXPECT_EQ(r.exit, 1) << r.err;
    EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere")) << "written through a link";
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), 2u) << r.out << r.err;
    const Json x = parseLine(out[0]);
    EXPECT_EQ(x["error"]["code"], "write-failed") << out[0];
    EXPECT_NE(x["error"]["message"].get<std::string>().find("a is a link or no folder"), std::string::npos) << out[0];
    const Json y = parseLine(out[1]);
    ASSERT_FALSE(y["extracted"].empty()) << out[1];
    for (const Json& e : y["extracted"]) {
        const std::string where = e["path"];
        EXPECT_EQ(where.rfind(path("out/b/"), 0), 0u) << where;
        EXPECT_EQ(fs::file_size(where), e["bytes"].get<uint64_t>()) << where;
    }
    size_t planted = 0;
    for (const auto& entry : fs::directory_iterator(dir_ / "out" / "b")) planted += entry.is_symlink();
    EXPECT_EQ(planted, 4u) << "a planted file was taken over";
}

// An object that cannot be written is a warning naming it, in the JSON line
// too, and the exit status says a file failed.
TEST_F(Commands, AnObjectThatCannotBeExtractedIsAWarningInItsLine) {
    const Bytes document = onePicture(5000);  // more than the file holds
    spit(dir_ / "short.shw", std::string(document.begin(), document.end()));
    Result r = run("shw3view", "--json --extract " + quoted({path("out"), path("short.shw")}));
    EXPECT_EQ(r.exit, 1) << r.err;
    const Json line = parseLine(lines(r.out).at(0));
    EXPECT_TRUE(line["extracted"].empty());
    ASSERT_EQ(line["warnings"].size(), 1u) << r.out;
    EXPECT_EQ(line["warnings"][0], "slide1 object 1: its data runs past the end of the stream, nothing written");
    EXPECT_NE(r.err.find("slide1 object 1: its data runs past the end of the stream"), std::string::npos) << r.err;
}

// Objects the target cannot take: one past the limit on file size is that
// object's warning and the others are written (the kernel's signal for it
// ended the run, a temporary file left behind); after a folder that takes
// no more (here every temporary name of the first object is taken), the
// objects not tried are counted in a warning of their own; a document past
// the limit on standard output (its text cut there) is a failed write. Each run exits 1 and
// leaves no temporary file of its own.
TEST_F(Commands, TargetsThatTakeNoMoreAreWarningsNotTheEnd) {
    spit(dir_ / "three.json",
         R"({"type": 1550, "slides": [{"objects": [{"packet": 2, "bytes": 3000}, {"packet": 2, "bytes": 60000}]},)"
         R"( {"objects": [{"packet": 2, "bytes": 100}]}]})");
    ASSERT_EQ(run("shw3mk", quoted({path("three.json"), path("three.shw")})).exit, 0);
    // The shell's own number is the command's once it execs.
    const std::string plant = "for n in $(seq 0 99); do : >" + quoted({path("out/three.shw.slide1.1.part-")}) +
                              "$$-$n; done; exec";
    struct Case {
        const char* what;
        std::string prefix;        // before the command: its limits, what is planted
        std::vector<int> written;  // the objects extracted, by number in their slide
        std::vector<std::string> warnings;
        size_t planted;            // temporary names there before the run
    };
    const std::vector<Case> cases = {
        {"past the file-size limit", "ulimit -f 40;", {1, 1},  // 20 or 40 KiB: blocks of 512 or 1024 bytes
         {"slide1 object 2: cannot write: File too large, nothing written"}, 0},
        {"a folder that takes no more", plant, {},
         {"slide1 object 1: cannot write: File exists, nothing written",
          "2 objects after slide1 object 1 not written: the folder took no more"}, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_ / "out");
        fs::create_directories(dir_ / "out");
        Result r = run("shw3view", "--json --no-hash --extract " + quoted({path("out"), path("three.shw")}), "", "",
                       c.prefix);
        EXPECT_EQ(r.exit, 1) << r.err;
        const Json line = parseLine(lines(r.out).at(0));
        std::vector<int> written;
        for (const Json& e : line["extracted"]) written.push_back(e["object"].get<int>());
        EXPECT_EQ(written, c.written) << r.out;
        EXPECT_EQ(line["warnings"].get<std::vector<std::string>>(), c.warnings) << r.out;
        size_t temporary = 0;
        for (const auto& entry : fs::directory_iterator(dir_ / "out")) {
            temporary += entry.path().filename().string().find(".part-") != std::string::npos;
        }
        EXPECT_EQ(temporary, c.planted);
    }
    const std::string deck = sample("deck.shw");
    Result r = run("shw3view", "--text " + quoted({deck, deck, deck, deck, deck, deck, deck, deck}), "", "",
                   "ulimit -f 1;");
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("shw3view: standard output: cannot write: File too large"), std::string::npos) << r.err;
}

// Objects that name the same bytes (a damaged document may name its whole
// body a thousand times) share one file, linked under each object's name,
// not a copy each; other objects get files of their own. Run again into the
// same target, the files are replaced and still shared.
TEST_F(Commands, ObjectsNamingTheSameBytesShareOneFile) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    png.resize(20000, 7);
    Bytes other = png;
    other.back() = 8;
    shw3builders::PresentationBuilder builder;
    builder.slide({{2, 0}, {2, 1}}).slide({{2, 2}, {2, 3}});
    for (const Bytes& data : {png, png, other, png}) builder.packet(2, shw3builders::picture(data));
    const shw3builders::Layout layout = builder.layout();
    const uint32_t first = layout.packet(2, 0) - layout.base[2];
    builder.offsetOverride(2, 1, first).offsetOverride(2, 3, first);
    const Bytes document = builder.build();
    spit(dir_ / "same.shw", std::string(document.begin(), document.end()));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Result r = run("shw3view", "--json --no-hash --extract " + quoted({path("out"), path("same.shw")}));
        ASSERT_EQ(r.exit, 0) << r.err;
        const Json line = parseLine(lines(r.out).at(0));
        std::vector<std::string> files;
        for (const Json& e : line["extracted"]) {
            files.push_back(e["path"]);
            EXPECT_EQ(e["bytes"], png.size() + 0);
            EXPECT_EQ(fs::file_size(files.back()), png.size());
        }
        ASSERT_EQ(files.size(), 4u) << r.out;
        EXPECT_EQ(slurp(files[0]), std::string(png.begin(), png.end()));
        EXPECT_EQ(slurp(files[2]), std::string(other.begin(), other.end()));
        EXPECT_TRUE(fs::equivalent(files[0], files[1]) && fs::equivalent(files[0], files[3]));
        EXPECT_FALSE(fs::equivalent(files[0], files[2]));
        EXPECT_EQ(fs::hard_link_count(files[0]), 3u);
        size_t entries = 0;
        for (const auto& entry : fs::directory_iterator(fs::path(files[0]).parent_path())) {
            ++entries;
            EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();
        }
        EXPECT_EQ(entries, 4u);
    }
}

// SIGTERM or SIGINT while an object is being written: its temporary file
// goes with the run, and no line of standard output is cut. On a loaded
// machine the run may end between the temporary file being seen and the
// signal: that round is run again.
TEST_F(Commands, AnInterruptedExtractionLeavesNoTemporaryFile) {
    writeBigObjectDocument(dir_ / "big.shw");
    // False when the run was over before the signal reached it.
    auto interruptedBy = [&](int signal) {
        fs::remove_all(dir_ / "out");
        const std::string outFile = path("stdout");
        const pid_t child = startShw3view({"--json", "-j", "1", "--extract", path("out"), sample("plain.shw"),
                                           path("big.shw")},
                                          outFile);
        bool seen = false;
        for (int wait = 0; wait < 20000 && !seen; ++wait) {
            std::error_code ec;
            for (const auto& entry : fs::recursive_directory_iterator(dir_ / "out", ec)) {
                seen = seen || entry.path().filename().string().find(".part-") != std::string::npos;
            }
            if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        EXPECT_TRUE(seen) << "no temporary file was seen";
        kill(child, signal);
        int status = 0;
        waitpid(child, &status, 0);
        if (seen && WIFEXITED(status) && WEXITSTATUS(status) == 0) return false;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        for (const auto& entry : fs::recursive_directory_iterator(dir_ / "out")) {
            EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();
        }
        const std::string printed = slurp(outFile);
        EXPECT_TRUE(printed.empty() || printed.back() == '\n') << "a cut line";
        return true;
    };
    for (const int signal : {SIGTERM, SIGINT}) {
        bool interrupted = false;
        for (int round = 0; round < 5 && !interrupted; ++round) interrupted = interruptedBy(signal);
        EXPECT_TRUE(interrupted) << "every run ended before signal " << signal;
    }
}

// ---- isolated reading

// A worker killed while it writes an object (as a time or memory limit
// kills it, or the kernel) has no handler to run: the run removes the
// temporary file it left, and the file's line says the reader died.
TEST_F(Commands, AWorkerKilledWhileExtractingLeavesNoTemporaryFile) {
    writeBigObjectDocument(dir_ / "big.shw");
    // False when the object was written before the worker could be killed.
    auto killedWhileWriting = [&] {
        fs::remove_all(dir_ / "out");
        const std::string outFile = path("stdout");
        const pid_t child = startShw3view(
            {"--json", "--no-hash", "--isolate", "-j", "1", "--extract", path("out"), path("big.shw")}, outFile);
        // The worker's number is in its temporary file's name.
        pid_t worker = 0;
        for (int wait = 0; wait < 20000 && worker == 0; ++wait) {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(dir_ / "out", ec)) {
                const std::string name = entry.path().filename().string();
                if (const size_t at = name.find(".part-"); at != std::string::npos) worker = std::stoi(name.substr(at + 6));
            }
            if (worker == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        EXPECT_NE(worker, 0) << "no temporary file was seen";
        if (worker != 0) kill(worker, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status)) << status;
        const Json line = parseLine(slurp(outFile));
        if (WEXITSTATUS(status) == 0) return false;
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(line["error"]["code"], "crashed") << line;
        EXPECT_EQ(line["error"]["message"], "the reader died of signal SIGKILL") << line;
        for (const auto& entry : fs::directory_iterator(dir_ / "out")) {
            EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();
        }
        return true;
    };
    bool killed = false;
    for (int round = 0; round < 5 && !killed; ++round) killed = killedWhileWriting();
    EXPECT_TRUE(killed) << "every object was written before its worker was killed";
}

// With --isolate, a document that crashes the reader, never ends or eats
// memory is its error line; every other line is the threaded run's, in
// input order. (A stand-in filter misbehaves on markers in the document.)
TEST_F(Commands, IsolatedReadingTurnsCrashesHangsAndGreedIntoErrorLines) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a memory limit leaves sanitizers no room";
#else
    struct Input {
        const char* name;
        const char* marker;  // empty: a document like any other
        const char* code;
    };
    const std::vector<Input> inputs = {
        {"a.shw", "", ""},          {"crash.shw", "@CRASH@", "crashed"}, {"b.shw", "", ""},
        {"loop.shw", "@LOOP@", "timed-out"}, {"eat.shw", "@EAT@", "too-much-memory"}, {"c.shw", "", ""},
    };
    std::string all;
    std::string others;
    for (const Input& input : inputs) {
        const std::string marker = input.marker;
        const Bytes document = shw3builders::PresentationBuilder()
                                   .noteText(std::string("note of ") + input.name)
                                   .noteBytes(Bytes(marker.begin(), marker.end()))
                                   .build();
        spit(dir_ / input.name, std::string(document.begin(), document.end()));
        const std::string named = quoted({path(input.name)});
        all.append(" ").append(named);
        if (marker.empty()) others.append(" ").append(named);
    }
    const std::string filter = " --filter " + quoted({SHW3_WAYWARD_FILTER_PATH});
    Result threaded = run("shw3view", "--json -j 2" + filter + others);
    ASSERT_EQ(threaded.exit, 0) << threaded.err;
    Result isolated = run("shw3view", "--json -j 2 --isolate --timeout 2 --max-memory 64M" + filter + all);
    EXPECT_EQ(isolated.exit, 1);
    const auto expected = lines(threaded.out);
    const auto got = lines(isolated.out);
    ASSERT_EQ(got.size(), inputs.size()) << isolated.out << isolated.err;
    size_t other = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (std::string(inputs[i].code).empty()) {
            EXPECT_EQ(got[i], expected.at(other++)) << inputs[i].name;
        } else {
            EXPECT_EQ(parseLine(got[i])["error"]["code"], inputs[i].code) << got[i];
        }
    }
#endif
}

// Without --isolate, --timeout stops a document between the filter's rounds.
TEST_F(Commands, ATimeoutStopsADocumentBetweenRounds) {
    const Bytes document = shw3builders::PresentationBuilder().notes(2000, shw3builders::words("a note")).build();
    spit(dir_ / "many.shw", std::string(document.begin(), document.end()));
    Result r = run("shw3view", "--json --timeout 1e-9 " + quoted({path("many.shw"), sample("plain.shw")}));
    EXPECT_EQ(r.exit, 1);
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), 2u) << r.err;
    const Json cut = parseLine(out[0]);
    EXPECT_EQ(cut["error"]["code"], "timed-out") << out[0];
    EXPECT_EQ(cut["error"]["message"], "did not end within 1e-09 seconds") << out[0];
}

}  // namespace
