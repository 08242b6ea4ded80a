// shw3_file_registry.cpp: numbering, adopting and releasing the files of
// one document.
#include "shw3_file_registry.h"

#include <utility>

namespace shw3host {

// ---- FileRegistry

FileRegistry::FileRegistry() = default;

FileRegistry::~FileRegistry() {
    for (FileObject* file : borrowed_) {
        file->registry_ = nullptr;
        file->number_ = -1;
    }
}

HostFile FileRegistry::adopt(FileObject& file) {
    if (nextNumber_ == 0) file.holdsData_ = true;
    file.registry_ = this;
    file.number_ = nextNumber_++;
    borrowed_.push_back(&file);
    return file.handle();
}

HostFile FileRegistry::adopt(std::unique_ptr<FileObject> file) {
    if (nextNumber_ == 0) file->holdsData_ = true;
    file->registry_ = this;
    file->number_ = nextNumber_++;
    HostFile handle = file->handle();
    files_.push_back(std::move(file));
    return handle;
}

HostFile FileRegistry::registerOpened(std::unique_ptr<FileObject> file) {
    ++openedByFilter_;
    file->opened_ = true;
    return adopt(std::move(file));
}

void FileRegistry::release(FileObject* file) {
    // Only files the filter opened are the filter's to release; the host's
    // own files stay until the registry goes.
    if (!file->opened_) return;
    for (auto it = files_.begin(); it != files_.end(); ++it) {
        if (it->get() == file) {
            files_.erase(it);
            --openedByFilter_;
            return;
        }
    }
}

}  // namespace shw3host
