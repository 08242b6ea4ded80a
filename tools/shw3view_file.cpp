// shw3view_file.cpp: one file through the inspector: what it is, the
// mode's run of the filter, and extraction of object data.
#include "shw3view_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "shw3_detect.h"
#include "shw3_document.h"
#include "shw3_input.h"
#include "shw3_trace.h"
#include "shw3_render.h"

namespace shw3view {

using shw3host::Json;
using shw3host::jsonLine;

namespace {

using shw3host::FileObject;

// ---- extraction

struct Extracted {
    std::string section;
    int object = 0;
    std::string path;
    uint64_t bytes = 0;
};

std::string sectionLabel(const shw3host::CollectedSection& s, int index, int noteNumber) {
    if (s.note) return "note" + std::to_string(noteNumber);
    if (s.name.empty()) return "section" + std::to_string(index + 1);
    std::string label;
    for (char c : s.name) {
        if (std::isalnum(static_cast<unsigned char>(c))) label += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return label.empty() ? "section" + std::to_string(index + 1) : label;
}

// Writes the data of object into a new file at target: to a temporary name
// first and renamed once whole, removed on any failure.
std::optional<std::string> writeObject(const shw3host::Document& document, const shw3host::CollectedObject& object,
                                       const std::string& target) {
    std::string temporary = target + ".part";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot write " + temporary + ": " + std::strerror(errno);
    std::optional<std::string> writeProblem;
    auto out = [&](std::span<const uint8_t> piece) {
        const uint8_t* p = piece.data();
        size_t rest = piece.size();
        while (rest > 0) {
            ssize_t n = ::write(fd, p, rest);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                writeProblem = "cannot write " + temporary + ": " + std::strerror(errno);
                return false;
            }
            p += n;
            rest -= static_cast<size_t>(n);
        }
        return true;
    };
    std::string error;
    std::optional<std::string> problem;
    if (!document.copyObject(object, out, &error)) problem = writeProblem ? *writeProblem : error;
    if (::close(fd) != 0 && !problem) problem = "cannot write " + temporary + ": " + std::strerror(errno);
    if (!problem && std::rename(temporary.c_str(), target.c_str()) != 0) {
        problem = "cannot write " + target + ": " + std::strerror(errno);
    }
    if (problem) ::unlink(temporary.c_str());
    return problem;
}

std::vector<Extracted> extract(const std::string& path, const shw3host::Document& document, const std::string& dir,
                               FileOutcome& outcome) {
    std::vector<Extracted> written;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::string base = std::filesystem::path(path).filename().string();
    int notes = 0;
    const auto& sections = document.contents().sections;
    for (size_t i = 0; i < sections.size(); ++i) {
        const auto& s = sections[i];
        if (s.note) ++notes;
        std::string label = sectionLabel(s, static_cast<int>(i), notes);
        for (size_t j = 0; j < s.objects.size(); ++j) {
            const auto& o = s.objects[j];
            std::string what = label + " object " + std::to_string(j + 1);
            std::string target = (std::filesystem::path(dir) / (base + "." + label + "." + std::to_string(j + 1) + ".bin")).string();
            if (auto problem = writeObject(document, o, target)) {
                outcome.errors.push_back(what + ": " + *problem + ", nothing written");
                outcome.failed = true;
                continue;
            }
            written.push_back({s.note ? label : (s.name.empty() ? label : s.name), static_cast<int>(j + 1), target, o.length});
        }
    }
    return written;
}

}  // namespace

FileOutcome inspectFile(const shw3host::Filter& filter, const std::string& path, const ViewOptions& options) {
    FileOutcome outcome;
    auto failWith = [&](const std::string& error) {
        outcome.failed = true;
        outcome.errors.push_back(error);
        if (options.output == Output::Json) outcome.out = jsonLine(Json{{"file", path}, {"error", error}}) + "\n";
    };
    shw3host::OpenedInput input = shw3host::openDocumentFile(path);
    if (!input) {
        failWith(input.error.message);
        return outcome;
    }
    FileObject& file = *input.file;

    if (options.properties) {
        if (!file.isCompound()) {
            failWith("not a compound file");
            return outcome;
        }
        if (options.output == Output::Trace) {
            outcome.out = shw3host::traceProperties(filter, file, options.trace.io);
            return outcome;
        }
        shw3host::PropertySets sets = shw3host::readPropertySets(filter, file);
        if (options.output == Output::Json) {
            Json line{{"file", path}};
            line.update(propertySetsJson(sets));
            outcome.out = jsonLine(line) + "\n";
        } else {
            outcome.out = textProperties(path, sets.contents);
        }
        return outcome;
    }

    if (options.output == Output::Trace) {
        // The trace records what the filter does with any file: nothing is
        // refused on its content.
        shw3host::TraceOptions trace = options.trace;
        trace.fileType = options.fileType.value_or(file.isCompound() ? SHW3_FILETYPE_COMPOUND : SHW3_FILETYPE_SHOW);
        shw3host::TraceSession session(filter, file, trace);
        session.runRoad();
        outcome.out = session.text();
        if (session.openResult() != VW_OPEN_OK) {
            shw3host::Detection detection = shw3host::detectDocument(file, options.fileType);
            outcome.failed = true;
            outcome.errors.push_back(!detection.ok() ? detection.notAPresentation
                                     : trace.fileType == SHW3_FILETYPE_COMPOUND
                                         ? std::string("the filter cannot reach the presentation stream")
                                         : "the filter refused the document (" +
                                               shw3host::traceNumber(static_cast<uint32_t>(session.openResult())) + ")");
        }
        return outcome;
    }

    shw3host::ReadOptions read;
    read.fileType = options.fileType;
    shw3host::Document document = shw3host::Document::read(filter, std::move(input.file), read);
    if (!document.ok()) {
        failWith(document.error()->message);
        return outcome;
    }
    std::vector<Extracted> extracted;
    if (options.extractDir) extracted = extract(path, document, *options.extractDir, outcome);

    if (options.output == Output::Json) {
        Json line{{"file", path}};
        line.update(documentJson(document));
        if (options.extractDir) {
            Json list = Json::array();
            for (const auto& e : extracted) {
                list.push_back(Json{{"section", e.section}, {"object", e.object}, {"path", e.path}, {"bytes", e.bytes}});
            }
            line["extracted"] = std::move(list);
        }
        outcome.out = jsonLine(line) + "\n";
    } else {
        outcome.out = textReport(path, document);
        for (const auto& e : extracted) {
            outcome.out += "  wrote " + e.path + " (" + std::to_string(e.bytes) + " bytes: " + e.section + ", object " +
                           std::to_string(e.object) + ")\n";
        }
    }
    return outcome;
}

}  // namespace shw3view
