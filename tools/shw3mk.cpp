// shw3mk.cpp: the document builder's command: a JSON description in, a
// type-1550 file (the presentation data) or a type-1555 compound file (the
// presentation stream and the two property-set streams) out.
#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "shw3_cfb_writer.h"
#include "shw3_compound.h"
#include "shw3_records.h"
#include "shw3mk_describe.h"
#include "shw3mk_write.h"
#include "shw3_tool_io.h"

namespace {

// Writes a document's bytes to path. A regular file there (or none) is
// written beside it under a temporary name of its own and renamed into
// place once whole, so that a failure leaves what was there; anything else
// (a FIFO, /dev/null, a terminal) is written into, never replaced by a
// file. A link is followed first: the file it names is replaced, not the
// link (/dev/stdout names whatever standard output is). False with *error
// set.
bool writeDocument(const std::string& given, const std::vector<uint8_t>& bytes, std::string* error) {
    std::string path = given;
    struct stat st {};
    if (::lstat(given.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(given.c_str(), nullptr)) {
            path = real;
            std::free(real);
        }
    }
    const bool inPlace = ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
    if (inPlace && S_ISDIR(st.st_mode)) {
        *error = "cannot be written: it is a folder";
        return false;
    }
    std::string temporary;
    int fd = -1;
    if (inPlace) {
        fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    } else {
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            temporary = path + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
            fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST) break;
        }
    }
    if (fd < 0) {
        *error = std::string("cannot be written: ") + std::strerror(errno);
        return false;
    }
    int failure = 0;
    for (size_t done = 0; done < bytes.size() && failure == 0;) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) done += static_cast<size_t>(n);
        else if (n == 0) failure = ENOSPC;
        else if (errno != EINTR) failure = errno;
    }
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && !inPlace && std::rename(temporary.c_str(), path.c_str()) != 0) failure = errno;
    if (failure != 0) {
        if (!inPlace) ::unlink(temporary.c_str());
        *error = std::string("cannot be written: ") + std::strerror(failure);
        return false;
    }
    return true;
}

// Writes one described document; false with the error line printed.
bool make(const std::string& source, const std::string& description, const std::string& output) {
    std::string error;
    auto doc = shw3mk::readDescription(description, &error);
    if (!doc) {
        std::cerr << "shw3mk: " << source << ": " << error << '\n';
        return false;
    }
    std::vector<uint8_t> presentation = shw3mk::presentationBytes(*doc);
    bool ok;
    if (doc->type == SHW3_FILETYPE_SHOW) {
        if (doc->summary.present || doc->documentSummary.present) {
            std::cerr << "shw3mk: " << source << ": a type-1550 file holds no property sets; they are left out\n";
        }
        ok = writeDocument(output, presentation, &error);
    } else {
        std::vector<shw3host::CompoundStreamData> streams;
        streams.push_back({SHW3_MAIN_STREAM_NAME, std::move(presentation)});
        if (doc->summary.present) streams.push_back({SHW3_SUMMARY_STREAM_NAME, shw3mk::summaryInformationBytes(doc->summary)});
        if (doc->documentSummary.present) {
            streams.push_back({SHW3_DOCSUMMARY_STREAM_NAME, shw3mk::documentSummaryInformationBytes(doc->documentSummary)});
        }
        std::optional<std::vector<uint8_t>> bytes = shw3host::compoundFileBytes(streams, &error);
        ok = bytes && writeDocument(output, *bytes, &error);
    }
    if (!ok) std::cerr << "shw3mk: " << output << ": " << error << '\n';
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    shw3tools::ensureStandardDescriptors();
    shw3tools::failWritesPastFileSizeLimit();
    CLI::App app{shw3tools::wrapped("shw3mk " SHW3_VERSION ": writes a slide-show document of the \"D E Vededavevorir\" "
                                    "format from a JSON description of its notes, slides, objects and properties, "
                                    "for tests and examples. The description's keys are in docs/shw3mk.md and "
                                    "shw3mk(1).",
                                    78),
                 "shw3mk"};
    app.footer(R"(File types (the description's "type"):
  1550  the presentation data in a file of its own.
  1555  (the default) a compound file: one file that holds named streams, as
        office programs write them; its stream "VirozarOzediz_MAIN" holds
        the presentation data, and the description's "summary" and
        "documentSummary" become its two property-set streams.

Exit status:
  0  every document was written.
  1  a description is wrong or a document could not be written (one line
     on standard error each, "shw3mk: WHERE: why").
  2  the command line is wrong.)");
    app.get_formatter()->column_width(28);
    app.set_help_flag("-h,--help", "print this help and exit");
    app.set_version_flag("--version", "shw3mk " SHW3_VERSION, "print the version and exit");
    std::string input;
    std::string output;
    app.add_option("DESCRIPTION", input,
                   shw3tools::wrapped("the JSON description, or - to read it from standard input", 52))
        ->type_name("")
        ->required();
    bool lines = false;
    app.add_option("OUTPUT", output,
                   shw3tools::wrapped("the document to write; with --lines, the folder to write the documents into",
                                      52))
        ->type_name("")
        ->required();
    app.add_flag("--lines", lines,
                 shw3tools::wrapped("read one description per line (JSON Lines) and write OUTPUT/NNNNNN.shw for the "
                                    "description on line NNNNNN",
                                    52));
    if (auto exit = shw3tools::parseCommandLine(app, argc, argv, "shw3mk")) return *exit;

    std::stringstream text;
    if (input == "-") {
        text << std::cin.rdbuf();
    } else {
        std::ifstream in(input, std::ios::binary);
        if (!in) {
            std::cerr << "shw3mk: " << input << ": cannot be read\n";
            return 1;
        }
        text << in.rdbuf();
    }
    if (!lines) return make(input, text.str(), output) ? 0 : 1;

    // One description per line; the documents are numbered by line.
    std::error_code ec;
    std::filesystem::create_directories(output, ec);
    if (ec) {
        std::cerr << "shw3mk: " << output << ": cannot make the folder: " << ec.message() << "\n";
        return 1;
    }
    int status = 0;
    std::string line;
    for (size_t number = 1; std::getline(text, line); ++number) {
        // Blank lines (a line end of CR LF, spaces left by an editor) hold no description.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        char name[32];
        std::snprintf(name, sizeof name, "%06zu.shw", number);
        if (!make(input + ":" + std::to_string(number), line, (std::filesystem::path(output) / name).string())) status = 1;
    }
    return status;
}
