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
    CLI::App app{"shw3mk: write a slide-show document from a JSON description (see docs/shw3mk.md)"};
    std::string input;
    std::string output;
    app.add_option("description", input, "the JSON description, or - for standard input")->required();
    bool lines = false;
    app.add_option("output", output, "the document to write (with --lines: the folder)")->required();
    app.add_flag("--lines", lines, "one description per line; write OUTPUT/NNNNNN.shw for line NNNNNN");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }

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
