// shw3_compound.cpp: the libgsf side of compound files: the document file,
// its root streams as file objects, and libgsf's start-up.
#include "shw3_compound.h"

#include <gsf/gsf.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <mutex>

namespace shw3host {

namespace {

struct GObjectUnref {
    void operator()(void* object) const {
        if (object != nullptr) g_object_unref(object);
    }
};
template <typename T>
using GRef = std::unique_ptr<T, GObjectUnref>;

template <typename T>
GRef<T> addRef(T* object) {
    g_object_ref(object);
    return GRef<T>(object);
}

// Damaged files make libgsf print warnings; the host reports failures
// itself, one line per file.
void quiet(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

void startLibgsf() {
    static std::once_flag once;
    std::call_once(once, [] {
        gsf_init();
        for (const char* domain : {"libgsf", "libgsf:msole", "libgsf:utils", "GLib-GObject"}) {
            g_log_set_handler(domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_MESSAGE),
                              quiet, nullptr);
        }
    });
}

// A stream of a compound file. The position is the host's own, so that it
// may lie past the end as with every other file object; libgsf is asked to
// seek only where there is data.
class CompoundStream : public FileObject {
public:
    CompoundStream(GRef<GsfInfile> infile, GRef<GsfInput> input)
        : infile_(std::move(infile)), input_(std::move(input)), size_(static_cast<uint64_t>(gsf_input_size(input_.get()))) {}

    int32_t read(void* buffer, uint32_t size, uint32_t* count) override {
        *count = 0;
        if (position_ >= size_ || size == 0) return 0;
        uint64_t n = std::min<uint64_t>(size, size_ - position_);
        if (gsf_input_seek(input_.get(), static_cast<gsf_off_t>(position_), G_SEEK_SET)) return -1;
        if (gsf_input_read(input_.get(), static_cast<size_t>(n), static_cast<guint8*>(buffer)) == nullptr) return -1;
        position_ += n;
        *count = static_cast<uint32_t>(n);
        return 0;
    }

    int32_t seek(uint32_t origin, uint32_t offset) override {
        const auto delta = static_cast<int64_t>(static_cast<int32_t>(offset));
        int64_t target = -1;
        if (origin == SHW3_SEEK_SET) target = offset;
        if (origin == SHW3_SEEK_CUR) target = static_cast<int64_t>(position_) + delta;
        if (origin == SHW3_SEEK_END) target = static_cast<int64_t>(size_) + delta;
        if (target < 0) return -1;
        position_ = static_cast<uint64_t>(target);
        return 0;
    }

    int32_t tell(uint32_t* position) override {
        if (position_ > UINT32_MAX) return -1;
        *position = static_cast<uint32_t>(position_);
        return 0;
    }

private:
    GRef<GsfInfile> infile_;  // keeps the directory the stream reads through
    GRef<GsfInput> input_;
    uint64_t size_;
    uint64_t position_ = 0;
};

// The child of infile named name: an exact match first, else the first whose
// name is the same without regard to case, as compound files compare names.
// A new reference, or null.
GsfInput* childNamed(GsfInfile* infile, const std::string& name) {
    if (GsfInput* exact = gsf_infile_child_by_name(infile, name.c_str())) return exact;
    int n = gsf_infile_num_children(infile);
    for (int i = 0; i < n; ++i) {
        const char* other = gsf_infile_name_by_index(infile, i);
        if (other != nullptr && sameStreamName(other, name)) return gsf_infile_child_by_index(infile, i);
    }
    return nullptr;
}

}  // namespace

struct CompoundFile::Parts {
    std::unique_ptr<FileObject> bytes;  // the file's own bytes, read as a file
    std::string path;
    GRef<GsfInfile> infile;
};

CompoundFile::CompoundFile(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
CompoundFile::~CompoundFile() = default;

std::unique_ptr<CompoundFile> CompoundFile::openInput(std::unique_ptr<Parts> parts, GsfInputRef input,
                                                      std::string* error) {
    GRef<GsfInput> owned(input);
    GError* gerror = nullptr;
    GRef<GsfInfile> infile(gsf_infile_msole_new(owned.get(), &gerror));
    if (!infile) {
        *error = "a damaged compound file";
        if (gerror != nullptr) {
            *error += std::string(" (") + gerror->message + ")";
            g_error_free(gerror);
        }
        return nullptr;
    }
    parts->infile = std::move(infile);
    return std::unique_ptr<CompoundFile>(new CompoundFile(std::move(parts)));
}

std::unique_ptr<CompoundFile> CompoundFile::open(const std::string& path, std::string* error) {
    startLibgsf();
    auto parts = std::make_unique<Parts>();
    parts->bytes = PlainFile::open(path, error);
    if (!parts->bytes) return nullptr;
    parts->path = path;
    GError* gerror = nullptr;
    GsfInput* input = gsf_input_stdio_new(path.c_str(), &gerror);
    if (input == nullptr) {
        *error = gerror != nullptr ? gerror->message : "cannot be read";
        if (gerror != nullptr) g_error_free(gerror);
        return nullptr;
    }
    return openInput(std::move(parts), input, error);
}

std::unique_ptr<CompoundFile> CompoundFile::open(std::shared_ptr<const std::vector<uint8_t>> bytes,
                                                 std::string* error) {
    startLibgsf();
    auto parts = std::make_unique<Parts>();
    // libgsf reads the bytes in place; the memory file keeps them alive.
    GsfInput* input = gsf_input_memory_new(bytes->data(), static_cast<gsf_off_t>(bytes->size()), FALSE);
    parts->bytes = std::make_unique<MemoryFile>(std::move(bytes));
    if (input == nullptr) {
        *error = "cannot be read";
        return nullptr;
    }
    return openInput(std::move(parts), input, error);
}

uint64_t CompoundFile::size() { return parts_->bytes->size(); }

int32_t CompoundFile::read(void* buffer, uint32_t size, uint32_t* count) { return parts_->bytes->read(buffer, size, count); }
int32_t CompoundFile::seek(uint32_t origin, uint32_t offset) { return parts_->bytes->seek(origin, offset); }
int32_t CompoundFile::tell(uint32_t* position) { return parts_->bytes->tell(position); }

std::unique_ptr<FileObject> CompoundFile::openStream(const std::string& name) {
    GsfInput* child = childNamed(parts_->infile.get(), name);
    if (child == nullptr) return nullptr;
    GRef<GsfInput> input(child);
    // A storage is no stream: it has children of its own.
    if (GSF_IS_INFILE(child) && gsf_infile_num_children(GSF_INFILE(child)) >= 0) return nullptr;
    return std::make_unique<CompoundStream>(addRef(parts_->infile.get()), std::move(input));
}

std::unique_ptr<FileObject> CompoundFile::openBeside(const std::string& name) { return parts_->bytes->openBeside(name); }

bool CompoundFile::hasStream(const std::string& name) const {
    GsfInput* child = childNamed(parts_->infile.get(), name);
    if (child == nullptr) return false;
    bool stream = !(GSF_IS_INFILE(child) && gsf_infile_num_children(GSF_INFILE(child)) >= 0);
    g_object_unref(child);
    return stream;
}

std::vector<std::string> CompoundFile::rootNames() const {
    std::vector<std::string> names;
    int n = gsf_infile_num_children(parts_->infile.get());
    for (int i = 0; i < n; ++i) {
        const char* name = gsf_infile_name_by_index(parts_->infile.get(), i);
        if (name != nullptr) names.emplace_back(name);
    }
    return names;
}

const std::string& CompoundFile::path() const { return parts_->path; }

bool writeCompoundFile(const std::string& path, const std::vector<CompoundStreamData>& streams, std::string* error) {
    startLibgsf();
    const std::string temporary = path + ".part";
    GError* gerror = nullptr;
    GRef<GsfOutput> sink(gsf_output_stdio_new(temporary.c_str(), &gerror));
    if (!sink) {
        *error = gerror != nullptr ? gerror->message : "cannot be written";
        if (gerror != nullptr) g_error_free(gerror);
        return false;
    }
    bool ok = true;
    {
        GRef<GsfOutfile> ole(gsf_outfile_msole_new(sink.get()));
        for (const CompoundStreamData& stream : streams) {
            GRef<GsfOutput> child(gsf_outfile_new_child(ole.get(), stream.name.c_str(), FALSE));
            if (!child || (!stream.bytes.empty() && !gsf_output_write(child.get(), stream.bytes.size(), stream.bytes.data())) ||
                !gsf_output_close(child.get())) {
                ok = false;
                break;
            }
        }
        if (!gsf_output_close(GSF_OUTPUT(ole.get()))) ok = false;
    }
    if (!gsf_output_is_closed(sink.get()) && !gsf_output_close(sink.get())) ok = false;
    sink.reset();
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        ::unlink(temporary.c_str());
        *error = "cannot be written";
    }
    return ok;
}

}  // namespace shw3host
