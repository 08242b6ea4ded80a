// shw3_compound.cpp: the libgsf side of compound files: the document file,
// its root streams as file objects, the writer, and libgsf itself, loaded
// when the first compound file appears so that a run over plain files never
// pays for its chain of libraries.
#include "shw3_compound.h"

#include "shw3_libgsf.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace shw3host {

namespace {

// Where libgsf is known to be loaded: every object below came from it.
const Libgsf& api() { return libgsfLoaded(); }

struct GObjectUnref {
    void operator()(void* object) const {
        if (object != nullptr) api().objectUnref(object);
    }
};
template <typename T>
using GRef = std::unique_ptr<T, GObjectUnref>;

template <typename T>
GRef<T> addRef(T* object) {
    api().objectRef(object);
    return GRef<T>(object);
}

std::string takeError(GError* error, const char* otherwise) {
    if (error == nullptr) return otherwise;
    std::string message = error->message;
    api().errorFree(error);
    return message;
}

// A child that has children of its own is a storage, no stream.
bool isStorage(GsfInput* child) {
    const Libgsf& g = api();
    auto* instance = reinterpret_cast<GTypeInstance*>(child);
    return g.instanceIsA(instance, g.infileType()) && g.numChildren(reinterpret_cast<GsfInfile*>(child)) >= 0;
}

// Streams up to this size are read into memory when first read; a compound
// file keeps at most kCachedPerFile bytes of them. Larger ones are read
// through libgsf, which reads the mapped file: a copy, no system call.
constexpr uint64_t kCachedStream = 64ull << 20;
constexpr uint64_t kCachedPerFile = 256ull << 20;

// What libgsf says while it reads a compound file's directory and streams.
constexpr std::string_view kWarningPrefix = "compound file: ";

}  // namespace

// One root stream, opened through libgsf once, whatever the number of file
// objects over it. Its bytes are read into memory at the first read, as far
// as libgsf can give them: a damaged chain fails where it did before, since
// reads past what was read go to libgsf as they come.
struct CompoundFile::Stream {
    std::shared_ptr<const void> source;  // the bytes libgsf reads; outlives it
    GRef<GsfInfile> infile;              // keeps the directory the stream reads through
    GRef<GsfInput> input;
    uint64_t size = 0;
    bool loaded = false;
    std::vector<uint8_t> bytes;  // the first bytes of the stream, as read
    std::shared_ptr<uint64_t> budget;  // the file's bytes left for caching
    std::shared_ptr<std::vector<std::string>> warnings;  // the file's

    void load() {
        loaded = true;
        if (size > kCachedStream || budget == nullptr || *budget < size) return;
        const Libgsf& g = api();
        LibgsfLog log(*warnings, kWarningPrefix);
        bytes.resize(static_cast<size_t>(size));
        bool whole = g.inputSeek(input.get(), 0, G_SEEK_SET) == 0 &&
                     g.inputRead(input.get(), static_cast<size_t>(size), bytes.data()) != nullptr;
        if (!whole) {
            // As far as it goes, in pieces of the format's smallest block.
            constexpr uint64_t kPiece = 512;
            uint64_t good = 0;
            if (g.inputSeek(input.get(), 0, G_SEEK_SET) == 0) {
                while (good < size) {
                    uint64_t n = std::min(kPiece, size - good);
                    if (g.inputRead(input.get(), static_cast<size_t>(n), bytes.data() + good) == nullptr) break;
                    good += n;
                }
            }
            bytes.resize(static_cast<size_t>(good));
            bytes.shrink_to_fit();
        }
        *budget -= bytes.size();
    }
};

namespace {

// A stream of a compound file. The position is the host's own, so that it
// may lie past the end as with every other file object.
class CompoundStream : public FileObject {
public:
    explicit CompoundStream(std::shared_ptr<CompoundFile::Stream> stream) : stream_(std::move(stream)) {}

    int32_t read(void* buffer, uint32_t size, uint32_t* count) override {
        *count = 0;
        CompoundFile::Stream& s = *stream_;
        if (position_ >= s.size || size == 0) return 0;
        uint64_t n = std::min<uint64_t>(size, s.size - position_);
        if (!s.loaded) s.load();
        if (position_ + n <= s.bytes.size()) {
            std::memcpy(buffer, s.bytes.data() + position_, static_cast<size_t>(n));
        } else {
            const Libgsf& g = api();
            LibgsfLog log(*s.warnings, kWarningPrefix);
            if (g.inputSeek(s.input.get(), static_cast<gsf_off_t>(position_), G_SEEK_SET)) return -1;
            if (g.inputRead(s.input.get(), static_cast<size_t>(n), static_cast<guint8*>(buffer)) == nullptr) return -1;
        }
        position_ += n;
        *count = static_cast<uint32_t>(n);
        return 0;
    }

    int32_t seek(uint32_t origin, uint32_t offset) override {
        const auto delta = static_cast<int64_t>(static_cast<int32_t>(offset));
        int64_t target = -1;
        if (origin == SHW3_SEEK_SET) target = offset;
        if (origin == SHW3_SEEK_CUR) target = static_cast<int64_t>(position_) + delta;
        if (origin == SHW3_SEEK_END) target = static_cast<int64_t>(stream_->size) + delta;
        if (target < 0) return -1;
        position_ = static_cast<uint64_t>(target);
        return 0;
    }

    int32_t tell(uint32_t* position) override {
        if (position_ > UINT32_MAX) return -1;
        *position = static_cast<uint32_t>(position_);
        return 0;
    }

    uint64_t size() override { return stream_->size; }

private:
    std::shared_ptr<CompoundFile::Stream> stream_;
    uint64_t position_ = 0;
};

}  // namespace

struct CompoundFile::Parts {
    std::shared_ptr<const void> source;  // the bytes libgsf reads, if in memory
    std::unique_ptr<FileObject> bytes;   // the file's own bytes, read as a file
    std::string path;
    GRef<GsfInfile> infile;
    std::vector<std::string> names;      // the root, in libgsf's order
    // The root entries opened so far, by index; a null input: none there.
    std::vector<std::shared_ptr<Stream>> opened;
    std::vector<bool> tried;
    std::shared_ptr<uint64_t> budget = std::make_shared<uint64_t>(kCachedPerFile);
    std::vector<bool> named;             // names[i] is a name (libgsf gave one)
    std::shared_ptr<std::vector<std::string>> warnings = std::make_shared<std::vector<std::string>>();
};

CompoundFile::CompoundFile(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
CompoundFile::~CompoundFile() = default;

std::unique_ptr<CompoundFile> CompoundFile::openInput(std::unique_ptr<Parts> parts, GsfInputRef input,
                                                      std::string* error) {
    const Libgsf& g = api();
    LibgsfLog log(*parts->warnings, kWarningPrefix);
    GRef<GsfInput> owned(input);
    GError* gerror = nullptr;
    GRef<GsfInfile> infile(g.infileMsoleNew(owned.get(), &gerror));
    if (!infile) {
        *error = "a damaged compound file";
        if (gerror != nullptr) *error += " (" + takeError(gerror, "") + ")";
        return nullptr;
    }
    int n = g.numChildren(infile.get());
    for (int i = 0; i < n; ++i) {
        const char* name = g.nameByIndex(infile.get(), i);
        parts->names.emplace_back(name != nullptr ? name : "");
        parts->named.push_back(name != nullptr);
    }
    parts->opened.resize(parts->names.size());
    parts->tried.resize(parts->names.size());
    parts->infile = std::move(infile);
    return std::unique_ptr<CompoundFile>(new CompoundFile(std::move(parts)));
}

std::unique_ptr<CompoundFile> CompoundFile::open(const std::string& path, std::string* error) {
    std::unique_ptr<PlainFile> plain = PlainFile::open(path, error);
    if (!plain) return nullptr;
    return open(std::move(plain), error);
}

namespace {

// Compound files up to this size are read into memory for libgsf.
constexpr uint64_t kReadInMemory = 512u << 20;

}  // namespace

std::unique_ptr<CompoundFile> CompoundFile::open(std::unique_ptr<PlainFile> file, std::string* error) {
    const Libgsf* g = libgsf(error);
    if (g == nullptr) return nullptr;
    auto parts = std::make_unique<Parts>();
    parts->path = file->path();
    GsfInput* input = nullptr;
    // libgsf reads a copy in memory, never a mapping or the file in place,
    // so that a file cut short while it is read is its own error, not a
    // signal; only one too large to copy goes through stdio.
    if (file->size() <= kReadInMemory) file->readWhole();
    if (const std::shared_ptr<const FileBytes>& whole = file->wholeBytes()) {
        // libgsf reads the bytes in place.
        parts->source = whole;
        input = g->inputMemoryNew(whole->data(), static_cast<gsf_off_t>(whole->size()), FALSE);
        if (input == nullptr) *error = "cannot be read";
    } else {
        GError* gerror = nullptr;
        input = g->inputStdioNew(parts->path.c_str(), &gerror);
        if (input == nullptr) *error = takeError(gerror, "cannot be read");
    }
    parts->bytes = std::move(file);
    if (input == nullptr) return nullptr;
    return openInput(std::move(parts), input, error);
}

std::unique_ptr<CompoundFile> CompoundFile::open(std::shared_ptr<const std::vector<uint8_t>> bytes,
                                                 std::string* error) {
    const Libgsf* g = libgsf(error);
    if (g == nullptr) return nullptr;
    auto parts = std::make_unique<Parts>();
    // libgsf reads the bytes in place; the parts keep them alive.
    GsfInput* input = g->inputMemoryNew(bytes->data(), static_cast<gsf_off_t>(bytes->size()), FALSE);
    parts->source = bytes;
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

std::shared_ptr<CompoundFile::Stream> CompoundFile::streamNamed(const std::string& name) const {
    // An exact match first, else the first whose name is the same without
    // regard to case, as compound files compare names.
    const std::vector<std::string>& names = parts_->names;
    size_t index = names.size();
    for (size_t i = 0; i < names.size() && index == names.size(); ++i) {
        if (parts_->named[i] && names[i] == name) index = i;
    }
    for (size_t i = 0; i < names.size() && index == names.size(); ++i) {
        if (parts_->named[i] && sameStreamName(names[i], name)) index = i;
    }
    if (index == names.size()) return nullptr;
    if (!parts_->tried[index]) {
        parts_->tried[index] = true;
        const Libgsf& g = api();
        LibgsfLog log(*parts_->warnings, kWarningPrefix);
        GRef<GsfInput> child(g.childByIndex(parts_->infile.get(), static_cast<int>(index)));
        if (child && !isStorage(child.get())) {
            auto stream = std::make_shared<Stream>();
            stream->source = parts_->source;
            stream->infile = addRef(parts_->infile.get());
            stream->size = static_cast<uint64_t>(g.inputSize(child.get()));
            stream->input = std::move(child);
            stream->budget = parts_->budget;
            stream->warnings = parts_->warnings;
            parts_->opened[index] = std::move(stream);
        }
    }
    return parts_->opened[index];
}

std::unique_ptr<FileObject> CompoundFile::openStream(const std::string& name) {
    std::shared_ptr<Stream> stream = streamNamed(name);
    if (!stream) return nullptr;
    return std::make_unique<CompoundStream>(std::move(stream));
}

std::unique_ptr<FileObject> CompoundFile::openBeside(const std::string& name) { return parts_->bytes->openBeside(name); }

bool CompoundFile::hasStream(const std::string& name) const { return streamNamed(name) != nullptr; }

std::vector<std::string> CompoundFile::rootNames() const {
    std::vector<std::string> names;
    for (size_t i = 0; i < parts_->names.size(); ++i) {
        if (parts_->named[i]) names.push_back(parts_->names[i]);
    }
    return names;
}

const std::string& CompoundFile::path() const { return parts_->path; }

const std::vector<std::string>& CompoundFile::warnings() const { return *parts_->warnings; }

bool writeCompoundFile(const std::string& path, const std::vector<CompoundStreamData>& streams, std::string* error) {
    const Libgsf* g = libgsf(error);
    if (g == nullptr) return false;
    const std::string temporary = path + ".part";
    GError* gerror = nullptr;
    GRef<GsfOutput> sink(g->outputStdioNew(temporary.c_str(), &gerror));
    if (!sink) {
        *error = takeError(gerror, "cannot be written");
        return false;
    }
    bool ok = true;
    {
        GRef<GsfOutfile> ole(g->outfileMsoleNew(sink.get()));
        for (const CompoundStreamData& stream : streams) {
            GRef<GsfOutput> child(g->outfileNewChild(ole.get(), stream.name.c_str(), FALSE));
            if (!child || (!stream.bytes.empty() && !g->outputWrite(child.get(), stream.bytes.size(), stream.bytes.data())) ||
                !g->outputClose(child.get())) {
                ok = false;
                break;
            }
        }
        if (!g->outputClose(reinterpret_cast<GsfOutput*>(ole.get()))) ok = false;
    }
    if (!g->outputIsClosed(sink.get()) && !g->outputClose(sink.get())) ok = false;
    sink.reset();
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        ::unlink(temporary.c_str());
        *error = "cannot be written";
    }
    return ok;
}

}  // namespace shw3host
