// shw3_input.cpp: opening a document's file and naming what went wrong.
#include "shw3_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shw3_compound.h"
#include "shw3_detect.h"

namespace shw3host {

const char* errorCodeName(ErrorCode code) {
    switch (code) {
        case ErrorCode::Missing: return "missing";
        case ErrorCode::Unreadable: return "unreadable";
        case ErrorCode::NotRegular: return "not-regular";
        case ErrorCode::NotAPresentation: return "not-a-presentation";
        case ErrorCode::NoPresentationStream: return "no-presentation-stream";
        case ErrorCode::NotCompound: return "not-compound";
        case ErrorCode::Damaged: return "damaged";
        case ErrorCode::TooLarge: return "too-large";
        case ErrorCode::Refused: return "refused";
        case ErrorCode::WriteFailed: return "write-failed";
        case ErrorCode::Usage: return "usage";
        case ErrorCode::Changed: return "changed";
        case ErrorCode::Resources: return "resources";
        case ErrorCode::NoMemory: return "no-memory";
        case ErrorCode::Crashed: return "crashed";
        case ErrorCode::TimedOut: return "timed-out";
        case ErrorCode::TooMuchMemory: return "too-much-memory";
    }
    return "unreadable";
}

namespace {

OpenedInput failure(ErrorCode code, std::string message) {
    OpenedInput input;
    input.error = {code, std::move(message)};
    return input;
}

OpenedInput openError(int error) {
    if (error == ENOENT || error == ENOTDIR) return failure(ErrorCode::Missing, "missing (no such file)");
    if (error == EACCES) return failure(ErrorCode::Unreadable, "unreadable (permission denied)");
    // Passing shortages: the same file may be read on another try.
    if (error == EMFILE || error == ENFILE || error == EAGAIN) {
        return failure(ErrorCode::Resources, std::string("cannot be opened now (") + std::strerror(error) + ")");
    }
    if (error == ENOMEM) return failure(ErrorCode::NoMemory, "cannot be opened now (out of memory)");
    return failure(ErrorCode::Unreadable, std::string("unreadable (") + std::strerror(error) + ")");
}

}  // namespace

namespace {

OpenedInput openPlainDocument(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return openError(errno);
    if (S_ISDIR(info.st_mode)) return failure(ErrorCode::NotRegular, "is a folder");
    if (!S_ISREG(info.st_mode)) return failure(ErrorCode::NotRegular, "not a regular file");
    // The open itself tells whether the file may be read (one path lookup
    // less than asking first).
    std::string error;
    std::unique_ptr<PlainFile> plain = PlainFile::open(path, &error);
    if (!plain) {
        const int openErrno = errno;
        if (error == "not a regular file" || error == "is a folder") return failure(ErrorCode::NotRegular, error);
        return openError(openErrno);
    }
    OpenedInput input;
    if (detectFileType(*plain) == SHW3_FILETYPE_COMPOUND) {
        input.file = CompoundFile::open(std::move(plain), &error);
        if (!input.file) return failure(ErrorCode::Damaged, error);
    } else {
        input.file = std::move(plain);
    }
    return input;
}

}  // namespace

namespace {
OpenedInput openBytes(std::shared_ptr<const std::vector<uint8_t>> bytes);
}  // namespace

OpenedInput openDocumentFile(const std::string& path) {
    try {
        return openPlainDocument(path);
    } catch (const HostFailure& failed) {
        return failure(failed.error().code, failed.error().message);
    }
}

OpenedInput openDocumentBytes(std::shared_ptr<const std::vector<uint8_t>> bytes) {
    try {
        return openBytes(std::move(bytes));
    } catch (const HostFailure& failed) {
        return failure(failed.error().code, failed.error().message);
    }
}

namespace {

OpenedInput openBytes(std::shared_ptr<const std::vector<uint8_t>> bytes) {
    OpenedInput input;
    auto memory = std::make_unique<MemoryFile>(bytes);
    if (detectFileType(*memory) == SHW3_FILETYPE_COMPOUND) {
        std::string error;
        input.file = CompoundFile::open(std::move(bytes), &error);
        if (!input.file) return failure(ErrorCode::Damaged, error);
    } else {
        input.file = std::move(memory);
    }
    return input;
}

}  // namespace

}  // namespace shw3host
