// shw3view_file.cpp: one file through the inspector: what it is, the
// mode's run of the filter, and extraction of object data.
#include "shw3view_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <tuple>

#include "shw3_data_format.h"
#include "shw3_detect.h"
#include "shw3_document.h"
#include "shw3_input.h"
#include "shw3_trace_file.h"
#include "shw3_render.h"
#include "shw3view_cleanup.h"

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

std::atomic<uint64_t> gTemporaryNumber{0};

std::string errnoText(int error) { return std::strerror(error); }

// Why an object was not written, and whether the folder itself refused it
// (so that it takes none of the others either).
struct WriteProblem {
    std::string message;
    bool folderRefused = false;
};

// A temporary name of this process next to stem's file.
std::string temporaryName(const std::string& stem) {
    return stem + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(gTemporaryNumber.fetch_add(1));
}

// Makes a temporary file in folder (linked to linkedTo when given), another
// name each time one is taken already; *temporary is the name tried last.
void makeTemporary(std::optional<TemporaryFile>& made, int folder, const std::string& stem, std::string* temporary,
                   const char* linkedTo = nullptr) {
    for (int attempt = 0; attempt < 100 && (!made || made->error() == EEXIST); ++attempt) {
        *temporary = temporaryName(stem);
        made.emplace(folder, *temporary, linkedTo);
    }
}

// A file extraction wrote, with what tells it from one put in its place.
struct WrittenFile {
    std::string name;
    std::string extension;  // with its dot
    dev_t device = 0;
    ino_t inode = 0;
};

// Writes the data of object into a new file in folder (an open folder),
// named stem, a dot and the extension its first bytes call for (*written
// says which, and which file it is): to a temporary name of its own first,
// made with O_EXCL (another number when a file has that name already, so
// that a file planted there is neither written through nor in the way) and
// renamed once whole, removed on any failure or signal.
std::optional<WriteProblem> writeObject(FileObject& file, const shw3host::CollectedObject& object, int folder,
                                        const std::string& stem, WrittenFile* written) {
    if (stopping()) return WriteProblem{"not written: the run was stopped"};
    std::string temporary;
    std::optional<TemporaryFile> made;
    makeTemporary(made, folder, stem, &temporary);
    if (made->fd() < 0) {
        if (made->error() == EINTR) return WriteProblem{"not written: the run was stopped"};
        return WriteProblem{"cannot write: " + errnoText(made->error()), true};
    }
    const int fd = made->fd();
    std::optional<WriteProblem> writeProblem;
    std::vector<uint8_t> head;
    auto out = [&](std::span<const uint8_t> piece) {
        head.insert(head.end(), piece.begin(),
                    piece.begin() + static_cast<std::ptrdiff_t>(
                                        std::min(piece.size(), shw3host::kDataSignatureBytes - head.size())));
        const uint8_t* p = piece.data();
        size_t rest = piece.size();
        while (rest > 0) {
            ssize_t n = ::write(fd, p, rest);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // Too large for the limit on file size: the object's own
                // failure; the folder may still take smaller ones.
                const int error = n < 0 ? errno : ENOSPC;
                writeProblem = WriteProblem{"cannot write: " + errnoText(error), error != EFBIG};
                return false;
            }
            p += n;
            rest -= static_cast<size_t>(n);
        }
        return true;
    };
    std::string error;
    std::optional<WriteProblem> problem;
    try {
        if (!shw3host::copyObjectData(file, object, out, &error)) problem = writeProblem ? *writeProblem : WriteProblem{error};
    } catch (const shw3host::HostFailure& failure) {
        problem = WriteProblem{failure.error().message};
    }
    struct stat st {};
    if (!problem && ::fstat(fd, &st) != 0) problem = WriteProblem{"cannot write: " + errnoText(errno), true};
    if (::close(fd) != 0 && !problem) problem = WriteProblem{"cannot write: " + errnoText(errno), true};
    written->extension = "." + std::string(shw3host::dataFormatExtension(head));
    written->name = stem + written->extension;
    written->device = st.st_dev;
    written->inode = st.st_ino;
    if (!problem && ::renameat(folder, temporary.c_str(), folder, written->name.c_str()) != 0) {
        problem = WriteProblem{"cannot write: " + errnoText(errno), true};
    }
    if (problem) ::unlinkat(folder, temporary.c_str(), 0);
    return problem;
}

// Gives an object whose bytes were written before for another one the same
// file under its own name: a hard link, made at a temporary name and renamed
// into place as a written file is. False where it cannot be linked (a folder
// that takes no links, a file with as many as it takes, the first file gone
// or put back by another), and the bytes are written again.
bool linkObject(int folder, const WrittenFile& first, const std::string& stem, std::string* name) {
    std::string temporary;
    std::optional<TemporaryFile> made;
    makeTemporary(made, folder, stem, &temporary, first.name.c_str());
    if (made->fd() < 0) return false;
    struct stat st {};
    const bool same = ::fstat(made->fd(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == first.device &&
                      st.st_ino == first.inode;
    ::close(made->fd());
    *name = stem + first.extension;
    if (same && ::renameat(folder, temporary.c_str(), folder, name->c_str()) == 0) return true;
    ::unlinkat(folder, temporary.c_str(), 0);
    return false;
}

// Where the objects of the input at path go, below the target: its path
// below the inputs' common folder, so that two inputs never share a name.
std::filesystem::path placeBelowTarget(const std::string& path, const ViewOptions& options) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path full = fs::weakly_canonical(fs::absolute(path, ec), ec);
    fs::path relative = full.lexically_relative(options.extractRoot);
    if (relative.empty() || *relative.begin() == "..") relative = full.relative_path();
    return relative;
}

// An open folder, closed with its owner.
struct Folder {
    int fd = -1;
    ~Folder() {
        if (fd >= 0) ::close(fd);
    }
};

// Opens (making them as needed, unless make is false) the folders of
// relative below the target, each without following a link: a link planted
// below the target cannot lead the objects elsewhere. The target itself is
// the caller's to choose.
bool openFolderBelow(const std::string& target, const std::filesystem::path& relative, Folder& folder,
                     std::string* why, bool make = true) {
    std::error_code ec;
    if (make) std::filesystem::create_directories(target, ec);
    folder.fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder.fd < 0) {
        *why = errnoText(errno);
        return false;
    }
    for (const auto& part : relative) {
        const std::string name = part.string();
        if (name.empty() || name == "." || name == "/") continue;
        if (make && ::mkdirat(folder.fd, name.c_str(), 0755) != 0 && errno != EEXIST) {
            *why = errnoText(errno);
            return false;
        }
        const int next = ::openat(folder.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            const int error = errno;
            *why = error == ELOOP || error == ENOTDIR ? name + " is a link or no folder" : errnoText(error);
            return false;
        }
        ::close(folder.fd);
        folder.fd = next;
    }
    return true;
}

}  // namespace

void removeWorkerTemporaries(const std::string& path, const ViewOptions& options, pid_t worker) {
    if (!options.extractDir) return;
    const std::filesystem::path relative = placeBelowTarget(path, options);
    Folder folder;
    std::string why;
    if (!openFolderBelow(*options.extractDir, relative.parent_path(), folder, &why, false)) return;
    const std::string base = relative.filename().string() + ".";
    const std::string mark = ".part-" + std::to_string(worker) + "-";
    const int listed = ::dup(folder.fd);
    if (listed < 0) return;
    DIR* listing = ::fdopendir(listed);
    if (listing == nullptr) {
        ::close(listed);
        return;
    }
    std::vector<std::string> left;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        const size_t at = name.rfind(mark);
        if (!name.starts_with(base) || at == std::string_view::npos || at + mark.size() == name.size()) continue;
        const std::string_view number = name.substr(at + mark.size());
        if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        left.emplace_back(name);
    }
    ::closedir(listing);
    for (const std::string& name : left) {
        struct stat st {};
        if (::fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
            ::unlinkat(folder.fd, name.c_str(), 0);
        }
    }
}

namespace {

// Extracts the objects of sections. A folder that cannot be reached is the
// file's error (returned); an object that cannot be written is a warning
// naming it.
std::vector<Extracted> extract(const std::string& path, FileObject& file,
                               const std::vector<shw3host::CollectedSection>& sections, const ViewOptions& options,
                               FileOutcome& outcome, std::optional<shw3host::HostError>* failed) {
    std::vector<Extracted> written;
    const std::filesystem::path relative = placeBelowTarget(path, options);
    const std::filesystem::path folderPath = (std::filesystem::path(*options.extractDir) / relative).parent_path();
    const std::string base = relative.filename().string();
    Folder folder;
    std::string why;
    if (!openFolderBelow(*options.extractDir, relative.parent_path(), folder, &why)) {
        *failed = shw3host::HostError{shw3host::ErrorCode::WriteFailed,
                                      "cannot extract objects into " + folderPath.string() + ": " + why};
        return written;
    }
    // Objects that name the same bytes share one file: a damaged document
    // whose thousand objects each name its whole body would write it a
    // thousand times over.
    std::map<std::tuple<std::string, uint32_t, uint32_t>, WrittenFile> done;
    int notes = 0;
    for (size_t i = 0; i < sections.size(); ++i) {
        const auto& s = sections[i];
        if (s.note) ++notes;
        std::string label = shw3host::sectionLabel(s.note, s.name, i, notes);
        for (size_t j = 0; j < s.objects.size(); ++j) {
            const auto& o = s.objects[j];
            std::string what = label + " object " + std::to_string(j + 1);
            std::string stem = base + "." + label + "." + std::to_string(j + 1);
            auto extracted = [&](const std::string& name) {
                written.push_back({s.note ? label : (s.name.empty() ? label : s.name), static_cast<int>(j + 1),
                                   (folderPath / name).string(), o.length});
            };
            const auto key = std::make_tuple(o.stream, o.offset, o.length);
            const auto before = done.find(key);
            std::string linked;
            if (before != done.end() && !stopping() && linkObject(folder.fd, before->second, stem, &linked)) {
                extracted(linked);
                continue;
            }
            WrittenFile made;
            if (auto problem = writeObject(file, o, folder.fd, stem, &made)) {
                outcome.warnings.push_back(what + ": " + problem->message + ", nothing written");
                outcome.failed = true;
                if (problem->folderRefused || stopping()) {
                    // The objects after it are not tried: said with their
                    // number, so that none is missing without a word.
                    size_t left = s.objects.size() - j - 1;
                    for (size_t k = i + 1; k < sections.size(); ++k) left += sections[k].objects.size();
                    if (left > 0) {
                        outcome.warnings.push_back(std::to_string(left) + (left == 1 ? " object" : " objects") +
                                                   " after " + what + " not written: " +
                                                   (stopping() ? "the run was stopped" : "the folder took no more"));
                    }
                    return written;
                }
                continue;
            }
            extracted(made.name);
            done.insert_or_assign(key, std::move(made));
        }
    }
    return written;
}

// Hands a document on to its renderer and keeps what extraction needs of
// its sections once the document is read: their kinds, names and objects,
// not their texts. The document's end is handed on by finish().
class KeepObjects final : public shw3host::DocumentReceiver {
public:
    explicit KeepObjects(shw3host::DocumentReceiver& renderer) : renderer_(renderer) {}
    void begin(const shw3host::DocumentHead& head) override { renderer_.begin(head); }
    void section(const shw3host::CollectedSection& s) override {
        renderer_.section(s);
        shw3host::CollectedSection& kept = sections.emplace_back();
        kept.note = s.note;
        kept.name = s.name;
        kept.objects = s.objects;
    }
    // The end waits for extraction, whose failures join the warnings.
    void end(const std::vector<std::string>& /*warnings*/) override {}
    void finish(const std::vector<std::string>& warnings) { renderer_.end(warnings); }

    std::vector<shw3host::CollectedSection> sections;

private:
    shw3host::DocumentReceiver& renderer_;
};

}  // namespace

namespace {

// Documents of less data than this are printed whole: an intact one prints
// a few megabytes at most.
constexpr uint64_t kWholeBelow = 1u << 20;

// Characters of UTF-8 text: its bytes that start one.
uint64_t characters(std::string_view text) {
    uint64_t n = 0;
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0u) != 0x80u;
    return n;
}

// Hands a document on to its renderer, and its output on in pieces once
// it has passed the first: after each section that leaves a piece's worth.
// From that first piece on the document's output counts as begun, whether
// it went out or is held, so that what a failure prints never depends on
// how far other files were. A document of less than kWholeBelow bytes of
// data, or one that has sent more than one item (section, character,
// object) for every two bytes of its data by then, which no intact
// document does, is held whole instead: its size and the collector's
// limits bound it, and should it be given up as damaged it shows as its
// error alone.
class InPieces final : public shw3host::DocumentReceiver {
public:
    InPieces(shw3host::DocumentReceiver& renderer, std::string& out, const PieceOutput& pieces, FileObject& file)
        : renderer_(renderer), out_(out), pieces_(pieces), file_(file) {}
    void begin(const shw3host::DocumentHead& head) override {
        fileType_ = head.fileType;
        renderer_.begin(head);
    }
    void section(const shw3host::CollectedSection& s) override {
        renderer_.section(s);
        if (!pieces_ || held_) return;
        if (!begun) {
            items_ += 1 + s.objects.size() + characters(s.text);
            if (out_.size() < kOutputPiece) return;
            const uint64_t size = dataSize();
            if (size < kWholeBelow || items_ > size / 2) {
                held_ = true;
                return;
            }
            begun = true;
        }
        if (out_.size() < kOutputPiece) return;
        if (writeFailed) {
            out_.clear();  // nothing more goes out
            return;
        }
        std::string why;
        switch (pieces_(out_, &why)) {
            case Piece::Written: out_.clear(); break;
            case Piece::Held: break;
            case Piece::Failed:
                writeFailed = why;
                out_.clear();
                break;
        }
    }
    void end(const std::vector<std::string>& warnings) override { renderer_.end(warnings); }

    bool begun = false;
    std::optional<std::string> writeFailed;

private:
    // The bytes of presentation data, as the collector's limits count them.
    uint64_t dataSize() {
        try {
            if (fileType_ != SHW3_FILETYPE_COMPOUND) return file_.size();
            std::unique_ptr<FileObject> stream = file_.openStream(SHW3_MAIN_STREAM_NAME);
            return stream ? stream->size() : 0;
        } catch (const shw3host::HostFailure&) {
            return 0;
        }
    }

    shw3host::DocumentReceiver& renderer_;
    std::string& out_;
    const PieceOutput& pieces_;
    FileObject& file_;
    int32_t fileType_ = 0;
    uint64_t items_ = 0;
    bool held_ = false;
};

}  // namespace

std::optional<std::pair<uint64_t, uint64_t>> parseSectionRange(std::string_view text) {
    auto number = [](std::string_view digits) -> std::optional<uint64_t> {
        if (digits.empty() || digits.size() > 18) return std::nullopt;
        uint64_t n = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + static_cast<uint64_t>(c - '0');
        }
        return n;
    };
    const size_t dash = text.find('-');
    std::optional<uint64_t> first = number(text.substr(0, dash));
    std::optional<uint64_t> last = dash == std::string_view::npos ? first : number(text.substr(dash + 1));
    if (!first || !last || *first == 0 || *last < *first) return std::nullopt;
    return std::pair{*first, *last};
}

std::string commonFolder(const std::vector<std::string>& paths) {
    namespace fs = std::filesystem;
    std::optional<fs::path> common;
    for (const std::string& p : paths) {
        std::error_code ec;
        fs::path parent = fs::weakly_canonical(fs::absolute(p, ec), ec).parent_path();
        if (!common) {
            common = parent;
            continue;
        }
        fs::path shared;
        for (auto a = common->begin(), b = parent.begin(); a != common->end() && b != parent.end() && *a == *b; ++a, ++b) {
            shared /= *a;
        }
        common = shared;
    }
    return common ? common->string() : fs::current_path().string();
}

namespace {

// The line before each trace when there are several.
std::string traceMarker(const std::string& path) { return "# FILE " + shw3host::quoteName(path) + "\n"; }

// Hands the marker of path to the trace output when traces are marked.
bool markTrace(const std::string& path, const ViewOptions& options, std::string* why) {
    return !options.markTraces || !options.traceOut || options.traceOut(traceMarker(path), why);
}

}  // namespace

FileOutcome failedFile(const std::string& path, const shw3host::HostError& error, const ViewOptions& options) {
    FileOutcome outcome;
    using shw3host::ErrorCode;
    if (options.onlyPresentations && (error.code == ErrorCode::NotAPresentation ||
                                      error.code == ErrorCode::NoPresentationStream || error.code == ErrorCode::NotCompound)) {
        outcome.skipped = true;
        return outcome;
    }
    outcome.failed = true;
    outcome.errors.push_back(error.message);
    // Every file of several traces is named, also one that cannot be read,
    // so that the output splits back into the traces of single files.
    if (options.output == Output::Trace && options.markTraces) outcome.out = traceMarker(path);
    if (options.output == Output::Json) {
        outcome.out = shw3host::fileErrorLine(path, error) + "\n";
    }
    return outcome;
}

namespace {

// A time-out said as --isolate says it of a worker it stopped.
shw3host::HostError reported(const shw3host::HostError& error, const ViewOptions& options) {
    if (error.code == shw3host::ErrorCode::TimedOut && options.timeout > 0) {
        return {error.code, shw3host::timedOutMessage(options.timeout)};
    }
    return error;
}

// The outcome of a file that failed with error.
FileOutcome failedRead(const std::string& path, const shw3host::HostError& error, const ViewOptions& options) {
    return failedFile(path, reported(error, options), options);
}

// --properties: the property sets of a compound file, read.
FileOutcome inspectProperties(const shw3host::Filter& filter, FileObject& file, const std::string& path,
                              const ViewOptions& options) {
    FileOutcome outcome;
    if (!file.isCompound()) {
        return failedRead(path, {shw3host::ErrorCode::NotCompound, "not a compound file"}, options);
    }
    shw3host::PropertySets sets = shw3host::readPropertySets(filter, file);
    if (options.output == Output::Json) {
        // Room for the line of an ordinary file at once, not grown as it is written.
        outcome.out.reserve(4096);
        outcome.out = "{";
        shw3host::appendFileName(outcome.out, "file", path);
        shw3host::appendPropertySetsJson(outcome.out, sets);
        outcome.out += "}\n";
    } else {
        outcome.out = textProperties(path, sets);
    }
    outcome.warnings = sets.warnings;
    return outcome;
}

// --trace: what the filter does with the file, call by call; with
// --properties, what its property-set readers do.
FileOutcome inspectTrace(const shw3host::Filter& filter, FileObject& file, const std::string& path,
                         const ViewOptions& options) {
    FileOutcome outcome;
    // The trace records what the filter does with any file: nothing is
    // refused on its content, unless only presentations are asked for.
    if (options.onlyPresentations && !options.properties) {
        shw3host::Detection detection = shw3host::detectDocument(file, options.fileType);
        if (!detection.ok()) {
            return failedRead(path, {detection.code, detection.notAPresentation}, options);
        }
    }
    if (options.properties && !file.isCompound()) {
        return failedRead(path, {shw3host::ErrorCode::NotCompound, "not a compound file"}, options);
    }
    std::string why;
    if (!markTrace(path, options, &why)) {
        outcome.writeFailed = why;
        return outcome;
    }
    shw3host::FileTraceOptions trace{options.trace, options.properties};
    trace.trace.fileType = options.fileType;
    shw3host::FileTrace traced = shw3host::traceFile(filter, file, trace, [&](std::string_view text) {
        if (options.traceOut) return options.traceOut(text, &why);
        outcome.out += text;
        return true;
    });
    if (!traced.written) {
        outcome.writeFailed = why;
    } else if (traced.error) {
        outcome.failed = true;
        outcome.errors.push_back(traced.error->message);
    }
    return outcome;
}

// The document read and rendered (report, JSON or plain text), its objects
// extracted when asked.
FileOutcome inspectDocument(const shw3host::Filter& filter, std::unique_ptr<FileObject> opened,
                            const std::string& path, const ViewOptions& options, const PieceOutput& pieces) {
    FileOutcome outcome;
    FileObject& file = *opened;
    // The output is written as the document is read, each section as it
    // ends; it is handed out in pieces where pieces are taken, else once
    // the whole document was read, since a document given up part way then
    // shows as its error alone.
    shw3host::ReadOptions read;
    read.fileType = options.fileType;
    read.hash = options.hash && options.output == Output::Json;
    read.limits.maxText = options.maxText;
    read.deadline = shw3host::deadlineAfter(options.timeout);
    std::string out;
    std::unique_ptr<shw3host::DocumentReceiver> renderer;
    if (options.output == Output::Json) {
        // The object stays open for the document's members.
        out = "{";
        shw3host::appendFileName(out, "file", path);
        renderer = std::make_unique<shw3host::JsonDocumentWriter>(out);
    } else if (options.output == Output::Plain) {
        renderer = std::make_unique<shw3host::PlainTextWriter>(out);
    } else {
        auto report = std::make_unique<shw3host::TextReportWriter>(out, path);
        // The notes come first: a note's number is its section's.
        if (options.sections) report->numberNotesFrom(static_cast<int>(options.sections->first - 1));
        renderer = std::move(report);
    }
    KeepObjects keep(*renderer);
    InPieces inPieces(options.extractDir ? static_cast<shw3host::DocumentReceiver&>(keep) : *renderer, out, pieces,
                      file);
    shw3host::DocumentReceiver& receiver = inPieces;
    // A document that fails once its output has begun ends what was read:
    // the JSON line closes its sections and says the error in it.
    auto failedPartWay = [&](const shw3host::HostError& error) {
        if (!inPieces.begun) return failedRead(path, error, options);
        FileOutcome failed;
        const shw3host::HostError said = reported(error, options);
        failed.failed = true;
        failed.begun = true;
        failed.errors.push_back(said.message);
        failed.writeFailed = inPieces.writeFailed;
        if (options.output == Output::Json) {
            out += "],\"error\":";
            shw3host::appendErrorJson(out, said);
            out += "}\n";
        }
        failed.out = std::move(out);
        return failed;
    };
    std::optional<shw3host::LazyDocument> lazy;
    if (options.sections) {
        // One walk finds where each section starts; the sections asked for
        // are then read on their own.
        lazy.emplace(shw3host::LazyDocument::open(filter, std::move(opened), read));
        if (!lazy->ok()) {
            return failedRead(path, *lazy->error(), options);
        }
        const auto [first, last] = *options.sections;
        const uint64_t count = lazy->sectionCount();
        if (last > count) {
            return failedRead(path, {shw3host::ErrorCode::Usage, "no section " + std::to_string(count < first ? first : last) +
                                                      ": the document has " + std::to_string(count)}, options);
        }
        std::string why;
        bool replayed = false;
        try {
            replayed = lazy->replay(receiver, first - 1, last, &why);
        } catch (const shw3host::HostFailure& failure) {
            if (!inPieces.begun) throw;
            return failedPartWay(failure.error());
        } catch (const std::bad_alloc&) {
            if (!inPieces.begun) throw;
            return failedPartWay({shw3host::ErrorCode::NoMemory, "out of memory"});
        }
        if (!replayed) return failedPartWay({shw3host::ErrorCode::Damaged, why});
        outcome.warnings = lazy->warnings();
    } else {
        shw3host::DocumentOutcome document = shw3host::readDocument(filter, *opened, receiver, read);
        if (document.error) return failedPartWay(*document.error);
        outcome.warnings = std::move(document.warnings);
    }
    outcome.writeFailed = inPieces.writeFailed;
    std::vector<Extracted> extracted;
    if (options.extractDir) {
        std::optional<shw3host::HostError> failed;
        extracted = extract(path, file, keep.sections, options, outcome, &failed);
        if (failed) {
            return failedRead(path, *failed, options);
        }
        keep.finish(outcome.warnings);
    }

    if (options.output == Output::Json) {
        if (options.extractDir) {
            Json list = Json::array();
            for (const auto& e : extracted) {
                Json entry{{"section", e.section}, {"object", e.object}};
                shw3host::setFileName(entry, "path", e.path);
                entry["bytes"] = e.bytes;
                list.push_back(std::move(entry));
            }
            out += ",\"extracted\":";
            out += jsonLine(list);
        }
        out += "}\n";
    } else {
        for (const auto& e : extracted) {
            out += "  wrote " + e.path + " (" + std::to_string(e.bytes) + " bytes: " + e.section + ", object " +
                   std::to_string(e.object) + ")\n";
        }
    }
    outcome.out = std::move(out);
    return outcome;
}

}  // namespace

FileOutcome inspectFile(const shw3host::Filter& filter, const std::string& path, const ViewOptions& options,
                        bool listedRegular, const PieceOutput& pieces) {
    shw3host::OpenedInput input = shw3host::openDocumentFile(path, listedRegular);
    if (!input) return failedRead(path, input.error, options);
    if (options.output == Output::Trace) return inspectTrace(filter, *input.file, path, options);
    if (options.properties) return inspectProperties(filter, *input.file, path, options);
    return inspectDocument(filter, std::move(input.file), path, options, pieces);
}

}  // namespace shw3view
