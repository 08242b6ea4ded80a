// shw3_input.cpp: opening a document's file and naming what went wrong.
#include "shw3_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "shw3_compound.h"
#include "shw3_detect.h"

namespace shw3host {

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

// A folder, a device or a FIFO: only regular files are read.
std::optional<OpenedInput> notRegular(const struct stat& info) {
    if (S_ISDIR(info.st_mode)) return failure(ErrorCode::NotRegular, "is a folder");
    if (!S_ISREG(info.st_mode)) return failure(ErrorCode::NotRegular, "not a regular file");
    return std::nullopt;
}

// Whether the file is a compound file, by its signature. Asked of the small
// blocks of a file read through blocks: a compound file's reader reads its
// header from the same block next, and a plain file's reads take a large
// block of their own anyway. A file that says it is empty is asked as it is
// read, as its bytes come.
bool startsAsCompound(PlainFile& file) {
    if (file.size() == 0) return detectFileType(file) == SHW3_FILETYPE_COMPOUND;
    uint8_t head[sizeof kCompoundSignature] = {};
    return file.readAt(0, head, sizeof head, PlainFile::Blocks::Small) &&
           std::memcmp(head, kCompoundSignature, sizeof head) == 0;
}

OpenedInput openPlainDocument(const std::string& path, bool listedRegular) {
    // Asked before the open, so that no device is opened; a file the
    // listing found regular is asked only once open.
    if (!listedRegular) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) return openError(errno);
        if (auto refused = notRegular(info)) return std::move(*refused);
    }
    // The open itself tells whether the file may be read (one path lookup
    // less than asking first).
    std::string error;
    std::unique_ptr<PlainFile> plain = PlainFile::open(path, &error);
    if (!plain) {
        const int openErrno = errno;
        // Replaced by something else since the check above: its kind, not
        // the open's words, says why.
        struct stat now {};
        if (::stat(path.c_str(), &now) == 0) {
            if (auto refused = notRegular(now)) return std::move(*refused);
        }
        return openError(openErrno);
    }
    OpenedInput input;
    if (startsAsCompound(*plain)) {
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

OpenedInput openDocumentFile(const std::string& path, bool listedRegular) {
    try {
        return openPlainDocument(path, listedRegular);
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
