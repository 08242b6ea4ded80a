// test_commands_output_pieces.cpp: shw3view writes the document at the head
// of the output order in pieces while it reads it: the first piece is out
// while the document is still open, the bytes are those of a document held
// whole, a signal that comes mid-line still lets the line end whole, a
// document that fails once its line has begun ends that line with its
// error, and documents that are given up before (small or damaged ones)
// still show as their error line alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shw3_command_test_support.h"
#include "shw3_docbuilder.h"

namespace {

using namespace shw3test;

// More than a mebibyte of notes: 6,000 of 100 characters.
std::string largeDocument() {
    const std::string text(100, 'n');
    const auto data = shw3builders::PresentationBuilder().notes(6000, shw3builders::words(text)).build();
    return std::string(data.begin(), data.end());
}

// Notes that all point at the first one's text, count characters c: far
// more characters than the data holds, so the document is given up as
// damaged part way. padding bytes of zeros after the notes.
std::string loopingNotes(size_t count, char c, size_t characters, size_t padding) {
    shw3builders::PresentationBuilder builder;
    builder.note(shw3builders::words(std::string(characters, c))).notes(count - 1, shw3builders::words("a"));
    if (padding != 0) builder.rawArea(6, shw3builders::Bytes(padding, 0));
    const shw3builders::Layout layout = builder.layout();
    const uint32_t first = layout.packetPos[5].at(0) - layout.base[5];
    const uint32_t length = layout.packetLen[5].at(0);
    for (size_t i = 1; i < count; ++i) {
        builder.offsetOverride(5, i, first);
        // The entry's length: after the directory's three words and the
        // entry's offset.
        const auto at = static_cast<uint32_t>(layout.base[5] + 6 + 8 * i + 4);
        builder.patch(at, {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                           static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)});
    }
    const auto data = builder.build();
    return std::string(data.begin(), data.end());
}

// shw3view running with its standard output into a pipe that holds one
// page, so that it waits in its first write of a piece until the test reads.
class Running {
public:
    Running(const std::vector<std::string>& arguments, const std::string& errFile) {
        int ends[2];
        if (::pipe(ends) != 0) return;
        ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(ends[1], 1);
            const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(err, 2);
            ::close(ends[0]);
            std::vector<char*> argv;
            const std::string tool = kTools + "shw3view";
            argv.push_back(const_cast<char*>(tool.c_str()));
            for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(tool.c_str(), argv.data());
            _exit(127);
        }
        ::close(ends[1]);
        from_ = ends[0];
    }
    ~Running() {
        if (from_ >= 0) ::close(from_);
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Reads what is there (at least a byte, unless the output ended).
    std::string readSome() {
        char buffer[4096];
        const ssize_t n = ::read(from_, buffer, sizeof buffer);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }
    std::string readRest() {
        std::string all;
        for (std::string piece = readSome(); !piece.empty(); piece = readSome()) all += piece;
        return all;
    }
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        waited_ = true;
        return status;
    }
    // Whether the program has file open now.
    bool holdsOpen(const fs::path& file) const {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec)) {
            std::error_code linkError;
            if (fs::read_symlink(entry.path(), linkError) == fs::canonical(file)) return true;
        }
        return false;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int from_ = -1;
    bool waited_ = false;
};

// The first piece goes out while the document is still being read, in
// every rendering, and the bytes are those of the same document held whole
// (--timeout holds each document until it ends).
TEST_F(Commands, TheFirstPieceGoesOutWhileTheDocumentIsRead) {
    spit(dir_ / "large.shw", largeDocument());
    struct Mode {
        const char* name;
        std::vector<std::string> flags;
    };
    const std::vector<Mode> modes = {{"json", {"--json"}}, {"text", {"--text"}}, {"report", {}}};
    for (const Mode& mode : modes) {
        std::vector<std::string> arguments = mode.flags;
        arguments.push_back(path("large.shw"));
        Running running(arguments, path("err"));
        std::string out = running.readSome();
        ASSERT_FALSE(out.empty()) << mode.name;
        EXPECT_TRUE(running.holdsOpen(dir_ / "large.shw")) << mode.name << ": the output waited for the document's end";
        out += running.readRest();
        const int status = running.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << mode.name << " " << status << ": " << slurp(path("err"));

        std::string flags;
        for (const std::string& f : mode.flags) flags += f + " ";
        Result held = run("shw3view", flags + "--timeout 100000 " + quoted({path("large.shw")}));
        EXPECT_EQ(held.exit, 0) << held.err;
        EXPECT_EQ(out, held.out) << mode.name;
    }
    const Json line = parseLine(lines(run("shw3view", "--json " + quoted({path("large.shw")})).out).at(0));
    EXPECT_EQ(line["counts"]["notes"], 6000);
}

// An output that fails under a piece is said once, as any failed output
// is, and ends the run; the document after it is not printed.
TEST_F(Commands, AFailedPieceIsSaidOnceAndEndsTheRun) {
    spit(dir_ / "large.shw", largeDocument());
    for (const char* jobs : {"-j1", "-j4"}) {
        Result r = run("shw3view", std::string("--json ") + jobs + " " + quoted({path("large.shw"), sample("plain.shw")}), "",
                       ">/dev/full");
        EXPECT_EQ(r.exit, 1) << jobs;
        EXPECT_EQ(r.err, "shw3view: standard output: cannot write: No space left on device\n") << jobs;
    }
}

// SIGINT or SIGTERM while a document's line is going out: the line ends
// whole (the document is read to its end) before the signal ends the run.
TEST_F(Commands, ASignalMidLineLetsTheLineEndWhole) {
    spit(dir_ / "large.shw", largeDocument());
    for (const int signal : {SIGINT, SIGTERM}) {
        Running running({"--json", "--no-hash", path("large.shw")}, path("err"));
        std::string out = running.readSome();
        ASSERT_FALSE(out.empty());
        ASSERT_EQ(::kill(running.pid(), signal), 0);
        out += running.readRest();
        const int status = running.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(), '\n') << "a cut line";
        ASSERT_EQ(lines(out).size(), 1u);
        EXPECT_EQ(parseLine(lines(out)[0])["counts"]["notes"], 6000);
    }
}

// A document of a mebibyte or more that fails once its line has begun
// ends that line with the sections read and the error; standard error and
// the exit code say it as for any file. Cut short while it is read (its
// first piece waiting in the pipe), or given up as damaged part way.
TEST_F(Commands, ADocumentThatFailsMidLineEndsItWithItsError) {
    spit(dir_ / "large.shw", largeDocument());
    spit(dir_ / "looping.shw", loopingNotes(60000, 'x', 2000, 1u << 20));
    struct Case {
        const char* file;
        bool cutWhileRead;
        const char* code;
    };
    for (const Case& c : {Case{"large.shw", true, "changed"}, Case{"looping.shw", false, "damaged"}}) {
        Running running({"--json", path(c.file)}, path("err"));
        std::string out = running.readSome();
        ASSERT_FALSE(out.empty()) << c.file;
        if (c.cutWhileRead) fs::resize_file(dir_ / c.file, 200000);
        out += running.readRest();
        const int status = running.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.file << " " << status;
        ASSERT_EQ(lines(out).size(), 1u) << c.file;
        ASSERT_EQ(out.back(), '\n') << c.file;
        const Json line = parseLine(lines(out)[0]);
        jsonLines_.insert(lines(out)[0]);
        EXPECT_EQ(line["file"], path(c.file));
        EXPECT_EQ(line["error"]["code"], c.code) << line["error"];
        EXPECT_GT(line["sections"].size(), 1u) << c.file;
        EXPECT_LT(line["sections"].size(), 6000u) << c.file;
        EXPECT_FALSE(line.contains("counts")) << c.file;
        EXPECT_EQ(slurp(path("err")), "shw3view: " + path(c.file) + ": " + line["error"]["message"].get<std::string>() + "\n");
    }
}

// Small documents given up after more than a piece of output are held
// whole and show as their error line alone, in every rendering, as when
// every document is held (--timeout).
TEST_F(Commands, SmallDocumentsGivenUpAfterAPieceShowAsTheirErrorAlone) {
    // 65,535 notes announced in 100 bytes: given up after thousands.
    const std::string plain = slurp(sample("plain.shw"));
    spit(dir_ / "cut.shw", plain.substr(0, 100));
    // Control characters: six bytes of JSON each.
    spit(dir_ / "looping.shw", loopingNotes(2000, '\x01', 2000, 0));
    for (const char* file : {"cut.shw", "looping.shw"}) {
        for (const char* mode : {"--json", "--text", ""}) {
            const std::string arguments = std::string(mode) + " --type 1550 " + quoted({path(file)});
            Result r = run("shw3view", arguments);
            Result held = run("shw3view", arguments + " --timeout 100000");
            EXPECT_EQ(r.exit, 1) << file << " " << mode << ": " << r.err;
            EXPECT_EQ(r.out, held.out) << file << " " << mode;
            EXPECT_EQ(r.err, held.err) << file << " " << mode;
            EXPECT_NE(r.err.find(": damaged: "), std::string::npos) << file << " " << mode << ": " << r.err;
            if (std::string(mode) == "--json") {
                EXPECT_EQ(parseLine(lines(r.out).at(0)).size(), 2u) << r.out;
            }
        }
    }
}

}  // namespace
