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

#include "shw3_collector.h"
#include "shw3_compound.h"
#include "shw3_files.h"
#include "shw3view_render.h"

namespace shw3view {

namespace {

using shw3host::CompoundFile;
using shw3host::FileObject;
using shw3host::PlainFile;

// The header fields the reader needs end at offset 150; the table of packet
// area starts lies at offset 30, one u32 start and one u32 dropped per area.
constexpr uint32_t kHeaderSize = 150;
constexpr uint32_t kPacketTable = 30;
constexpr int kPacketAreas = 12;

// Why a file's bytes are not presentation data, or nothing when they may be.
std::optional<std::string> notAPresentation(FileObject& file) {
    uint8_t header[kHeaderSize] = {};
    uint32_t filled = 0;
    file.seek(SHW3_SEEK_SET, 0);
    while (filled < kHeaderSize) {
        uint32_t count = 0;
        if (file.read(header + filled, kHeaderSize - filled, &count) != 0) return "not a presentation (unreadable)";
        if (count == 0) break;
        filled += count;
    }
    uint32_t size = 0;
    file.seek(SHW3_SEEK_END, 0);
    file.tell(&size);
    file.seek(SHW3_SEEK_SET, 0);
    if (size == 0) return "not a presentation (empty)";
    if (filled < kHeaderSize) {
        return "not a presentation (" + std::to_string(size) + " bytes, shorter than the " +
               std::to_string(kHeaderSize) + "-byte header)";
    }
    for (int area = 0; area < kPacketAreas; ++area) {
        const uint8_t* p = header + kPacketTable + 8 * area;
        uint32_t start = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
        if (start > size) {
            return "not a presentation (packet area " + std::to_string(area) + " starts at " + std::to_string(start) +
                   ", past the end at " + std::to_string(size) + ")";
        }
    }
    return std::nullopt;
}

std::string openError(int error) {
    if (error == ENOENT) return "missing (no such file)";
    if (error == EACCES) return "unreadable (permission denied)";
    return std::string("unreadable (") + std::strerror(error) + ")";
}

// A file ready for the filter, or the reason it is not.
struct Prepared {
    std::unique_ptr<FileObject> file;
    int32_t fileType = 0;
    bool compound = false;
    std::string error;
};

Prepared prepare(const std::string& path, const ViewOptions& options) {
    Prepared p;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        p.error = openError(errno);
        return p;
    }
    if (S_ISDIR(info.st_mode)) {
        p.error = "is a folder";
        return p;
    }
    if (::access(path.c_str(), R_OK) != 0) {
        p.error = openError(errno);
        return p;
    }
    std::string error;
    if (shw3host::hasCompoundSignature(path)) {
        auto compound = CompoundFile::open(path, &error);
        if (!compound) {
            p.error = error;
            return p;
        }
        p.compound = true;
        p.fileType = options.fileType.value_or(SHW3_FILETYPE_COMPOUND);
        if (!options.properties && p.fileType == SHW3_FILETYPE_COMPOUND && !options.fileType) {
            if (!compound->hasStream(SHW3_MAIN_STREAM_NAME)) {
                p.error = "a compound file without the presentation stream";
                if (options.output != Output::Trace) return p;
            } else if (auto stream = compound->openStream(SHW3_MAIN_STREAM_NAME)) {
                if (auto why = notAPresentation(*stream)) {
                    p.error = "the presentation stream is " + *why;
                    return p;
                }
            }
        }
        p.file = std::move(compound);
        return p;
    }
    auto plain = PlainFile::open(path, &error);
    if (!plain) {
        p.error = "unreadable (" + error + ")";
        return p;
    }
    if (options.properties) {
        p.error = "not a compound file";
        return p;
    }
    p.fileType = options.fileType.value_or(SHW3_FILETYPE_SHOW);
    if (!options.fileType) {
        if (auto why = notAPresentation(*plain)) {
            p.error = *why;
            return p;
        }
    }
    p.file = std::move(plain);
    return p;
}

std::string openFailure(int32_t fileType, int32_t result) {
    if (fileType == SHW3_FILETYPE_COMPOUND) return "the filter cannot reach the presentation stream";
    return "the filter refused the document (" + shw3host::traceNumber(static_cast<uint32_t>(result)) + ")";
}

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

// Copies length bytes at offset of source into a new file at target:
// written to a temporary name first and renamed once whole, removed on any
// failure.
std::optional<std::string> copyObject(FileObject& source, uint32_t offset, uint32_t length, const std::string& target) {
    if (source.seek(SHW3_SEEK_SET, offset) != 0) return "cannot seek to its data";
    std::string temporary = target + ".part";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot write " + temporary + ": " + std::strerror(errno);
    std::vector<uint8_t> buffer(64 * 1024);
    uint64_t left = length;
    std::optional<std::string> problem;
    while (left > 0 && !problem) {
        uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(left, buffer.size()));
        uint32_t got = 0;
        if (source.read(buffer.data(), want, &got) != 0) {
            problem = "cannot read its data";
        } else if (got == 0) {
            problem = "its data runs past the end of the stream";
        } else {
            const uint8_t* p = buffer.data();
            uint32_t rest = got;
            while (rest > 0) {
                ssize_t n = ::write(fd, p, rest);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    problem = "cannot write " + temporary + ": " + std::strerror(errno);
                    break;
                }
                p += n;
                rest -= static_cast<uint32_t>(n);
            }
            left -= got;
        }
    }
    if (::close(fd) != 0 && !problem) problem = "cannot write " + temporary + ": " + std::strerror(errno);
    if (!problem && std::rename(temporary.c_str(), target.c_str()) != 0) {
        problem = "cannot write " + target + ": " + std::strerror(errno);
    }
    if (problem) ::unlink(temporary.c_str());
    return problem;
}

std::vector<Extracted> extract(const std::string& path, const shw3host::CollectedDocument& document,
                               const std::string& dir, FileOutcome& outcome) {
    std::vector<Extracted> written;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::string base = std::filesystem::path(path).filename().string();
    std::string error;
    std::unique_ptr<FileObject> self;
    if (shw3host::hasCompoundSignature(path)) {
        self = CompoundFile::open(path, &error);
    } else {
        self = PlainFile::open(path, &error);
    }
    if (!self) {
        outcome.errors.push_back("cannot open it again to extract objects: " + error);
        outcome.failed = true;
        return written;
    }
    int notes = 0;
    for (size_t i = 0; i < document.sections.size(); ++i) {
        const auto& s = document.sections[i];
        if (s.note) ++notes;
        std::string label = sectionLabel(s, static_cast<int>(i), notes);
        for (size_t j = 0; j < s.objects.size(); ++j) {
            const auto& o = s.objects[j];
            std::string what = label + " object " + std::to_string(j + 1);
            std::unique_ptr<FileObject> opened;
            FileObject* source = self.get();
            if (!o.stream.empty()) {
                opened = self->openStream(o.stream);
                source = opened.get();
            }
            if (source == nullptr) {
                outcome.errors.push_back(what + ": no stream " + shw3host::quoteName(o.stream));
                outcome.failed = true;
                continue;
            }
            std::string target = (std::filesystem::path(dir) / (base + "." + label + "." + std::to_string(j + 1) + ".bin")).string();
            if (auto problem = copyObject(*source, o.offset, o.length, target)) {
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
    Prepared prepared = prepare(path, options);
    auto failWith = [&](const std::string& error) {
        outcome.failed = true;
        outcome.errors.push_back(error);
        if (options.output == Output::Json) outcome.out = jsonLine(Json{{"file", path}, {"error", error}}) + "\n";
    };
    if (!prepared.file) {
        failWith(prepared.error);
        return outcome;
    }

    if (options.properties) {
        if (options.output == Output::Trace) {
            outcome.out = shw3host::traceProperties(filter, std::move(prepared.file), options.trace.io);
            return outcome;
        }
        shw3host::CollectedDocument document;
        shw3host::collectPropertySets(filter, *prepared.file, document);
        if (options.output == Output::Json) {
            Json line{{"file", path}, {"properties", propertiesJson(document)}, {"userDefined", userDefinedJson(document)}};
            outcome.out = jsonLine(line) + "\n";
        } else {
            outcome.out = textProperties(path, document);
        }
        return outcome;
    }

    if (options.output == Output::Trace) {
        shw3host::TraceOptions trace = options.trace;
        trace.fileType = prepared.fileType;
        shw3host::TraceSession session(filter, std::move(prepared.file), trace);
        int32_t result = session.open();
        if (result == VW_OPEN_OK) session.runRounds();
        outcome.out = session.text();
        if (result != VW_OPEN_OK) {
            outcome.failed = true;
            outcome.errors.push_back(prepared.error.empty() ? openFailure(prepared.fileType, result) : prepared.error);
        }
        return outcome;
    }

    shw3host::CollectOptions collect;
    collect.fileType = prepared.fileType;
    shw3host::CollectResult result = shw3host::collectDocument(filter, std::move(prepared.file), collect);
    if (result.openResult != VW_OPEN_OK) {
        failWith(openFailure(result.fileType, result.openResult));
        return outcome;
    }
    if (!result.damaged.empty()) {
        failWith(result.damaged);
        return outcome;
    }
    std::vector<Extracted> extracted;
    if (options.extractDir) extracted = extract(path, result.document, *options.extractDir, outcome);

    if (options.output == Output::Json) {
        Json line{{"file", path},
                  {"fileType", result.fileType},
                  {"format", result.formatName},
                  {"properties", propertiesJson(result.document)},
                  {"userDefined", userDefinedJson(result.document)},
                  {"sections", sectionsJson(result.document)}};
        if (options.extractDir) {
            Json list = Json::array();
            for (const auto& e : extracted) {
                list.push_back(Json{{"section", e.section}, {"object", e.object}, {"path", e.path}, {"bytes", e.bytes}});
            }
            line["extracted"] = std::move(list);
        }
        outcome.out = jsonLine(line) + "\n";
    } else {
        outcome.out = textReport(path, result);
        for (const auto& e : extracted) {
            outcome.out += "  wrote " + e.path + " (" + std::to_string(e.bytes) + " bytes: " + e.section + ", object " +
                           std::to_string(e.object) + ")\n";
        }
    }
    return outcome;
}

}  // namespace shw3view
