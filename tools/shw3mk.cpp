// shw3mk.cpp: the document builder's command: a JSON description in, a
// type-1550 file (the presentation data) or a type-1555 compound file (the
// presentation stream and the two property-set streams) out.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "shw3_cfb_writer.h"
#include "shw3_compound.h"
#include "shw3_records.h"
#include "shw3mk_describe.h"
#include "shw3mk_write.h"
#include "shw3_tool_io.h"

namespace {

bool writePlain(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (out.fail()) {
            *error = "cannot be written";
            out.close();
            ::unlink(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        *error = "cannot be written";
        ::unlink(temporary.c_str());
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
        ok = writePlain(output, presentation, &error);
    } else {
        std::vector<shw3host::CompoundStreamData> streams;
        streams.push_back({SHW3_MAIN_STREAM_NAME, std::move(presentation)});
        if (doc->summary.present) streams.push_back({SHW3_SUMMARY_STREAM_NAME, shw3mk::summaryInformationBytes(doc->summary)});
        if (doc->documentSummary.present) {
            streams.push_back({SHW3_DOCSUMMARY_STREAM_NAME, shw3mk::documentSummaryInformationBytes(doc->documentSummary)});
        }
        ok = shw3host::writeCompoundFile(output, streams, &error);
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
    int status = 0;
    std::string line;
    for (size_t number = 1; std::getline(text, line); ++number) {
        if (line.empty()) continue;
        char name[32];
        std::snprintf(name, sizeof name, "%06zu.shw", number);
        if (!make(input + ":" + std::to_string(number), line, (std::filesystem::path(output) / name).string())) status = 1;
    }
    return status;
}
