// shw3_compound.cpp: compound files through the host's own reader: the
// document file and its root streams as file objects.
#include "shw3_compound.h"

#include <algorithm>
#include <cstring>

#include "shw3_cfb_layout.h"

namespace shw3host {

namespace {

// What the reader finds wrong with a compound file.
constexpr std::string_view kWarningPrefix = "compound file: ";

// Bytes held whole: the file as read, or bytes in memory.
class HeldBytes : public CfbSource {
public:
    HeldBytes(std::shared_ptr<const void> keep, const uint8_t* data, uint64_t size)
        : keep_(std::move(keep)), data_(data), size_(size) {}
    uint64_t size() const override { return size_; }
    const uint8_t* data() const override { return data_; }
    bool readAt(uint64_t offset, void* out, size_t n, CfbGrain /*grain*/) override {
        if (offset > size_ || n > size_ - offset) return false;
        std::memcpy(out, data_ + offset, n);
        return true;
    }
    // The same bytes, held elsewhere now.
    void moveTo(std::shared_ptr<const void> keep, const uint8_t* data) {
        keep_ = std::move(keep);
        data_ = data;
    }

private:
    std::shared_ptr<const void> keep_;
    const uint8_t* data_;
    uint64_t size_;
};

// A plain file past the size read whole, read at offsets through its block
// caches, the small blocks for the reader's tables and small streams, the
// large ones for a large stream (never mapped: a file cut short under the
// reader is its error 'changed', thrown from readAt).
class FileAtOffsets : public CfbSource {
public:
    explicit FileAtOffsets(PlainFile& file) : file_(file) {}
    uint64_t size() const override { return file_.size(); }
    bool readAt(uint64_t offset, void* out, size_t n, CfbGrain grain) override {
        return file_.readAt(offset, out, n, grain == CfbGrain::Small ? PlainFile::Blocks::Small : PlainFile::Blocks::Large);
    }

private:
    PlainFile& file_;
};

// The places of the root's streams tried, in order: the first few in
// place (a document opens a handful), any more in a vector.
class TriedInOrder {
public:
    void push(uint32_t place) {
        if (count_ < first_.size()) {
            first_[count_] = place;
        } else {
            more_.push_back(place);
        }
        ++count_;
    }
    template <typename Visit>
    void forEach(Visit&& visit) const {
        for (size_t i = 0; i < count_; ++i) visit(i < first_.size() ? first_[i] : more_[i - first_.size()]);
    }
    void shrink() { more_.shrink_to_fit(); }

private:
    std::array<uint32_t, 8> first_{};
    size_t count_ = 0;
    std::vector<uint32_t> more_;
};

}  // namespace

// One root stream: where its bytes lie, worked out once, whatever the
// number of file objects over it.
struct CompoundFile::Stream {
    std::shared_ptr<CfbReader> reader;
    std::shared_ptr<const CfbReader::StreamMap> map;
    bool cut() const { return map->available < map->size; }
};

namespace {

// A stream of a compound file. Its size is what the file holds of it: a
// stream cut short ends where its bytes end, so that the filter meets the
// end of its data there; a read at or past that end of a cut stream came
// short of what the stream should hold, and says so to the registry. The
// position is the host's own, so that it may lie past the end as with every
// other file object.
class CompoundStream : public FileObject {
public:
    explicit CompoundStream(std::shared_ptr<CompoundFile::Stream> stream) : stream_(std::move(stream)) {}

    int32_t read(void* buffer, uint32_t size, uint32_t* count) override {
        *count = 0;
        const CompoundFile::Stream& s = *stream_;
        if (size == 0) return 0;
        if (position_ >= s.map->available) {
            if (s.cut()) noteShortRead();
            return 0;
        }
        int64_t n = s.reader->read(*s.map, position_, buffer, size);
        if (n < 0) return -1;
        position_ += static_cast<uint64_t>(n);
        *count = static_cast<uint32_t>(n);
        return 0;
    }

    int32_t seek(uint32_t origin, uint32_t offset) override {
        const auto delta = static_cast<int64_t>(static_cast<int32_t>(offset));
        int64_t target = -1;
        if (origin == SHW3_SEEK_SET) target = offset;
        if (origin == SHW3_SEEK_CUR) target = static_cast<int64_t>(position_) + delta;
        if (origin == SHW3_SEEK_END) target = static_cast<int64_t>(stream_->map->available) + delta;
        if (target < 0) return -1;
        position_ = static_cast<uint64_t>(target);
        return 0;
    }

    int32_t tell(uint32_t* position) override {
        if (position_ > UINT32_MAX) return -1;
        *position = static_cast<uint32_t>(position_);
        return 0;
    }

    uint64_t size() override { return stream_->map->available; }

private:
    std::shared_ptr<CompoundFile::Stream> stream_;
    uint64_t position_ = 0;
};

}  // namespace

struct CompoundFile::Parts {
    std::unique_ptr<FileObject> bytes;  // the file's own bytes, read as a file
    PlainFile* plain = nullptr;          // bytes, when they come from a file on disk
    // What the reader reads, when the file is held whole; given back with
    // the reader when the file is compacted.
    std::shared_ptr<HeldBytes> held;
    std::shared_ptr<const std::vector<uint8_t>> memory;  // bytes, when they were given in memory
    // Null once a file held whole has been compacted, until it is needed
    // again (reader() makes it anew from the held bytes).
    std::shared_ptr<CfbReader> reader;
    // The root's streams opened so far, by their place in rootChildren().
    std::vector<std::shared_ptr<Stream>> opened;
    std::vector<bool> tried;
    // The places tried, in the order they were: a reader made anew opens
    // them again in that order, so that the sectors two streams claim go
    // to the same one and its damage says the same, in the same order.
    TriedInOrder triedInOrder;
    mutable std::vector<std::string> warnings;  // the reader's damage, as text
};

CompoundFile::CompoundFile(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
CompoundFile::~CompoundFile() = default;

std::unique_ptr<CompoundFile> CompoundFile::openSource(std::unique_ptr<Parts> parts, std::shared_ptr<CfbSource> source,
                                                       std::string* error) {
    std::unique_ptr<CfbReader> reader = CfbReader::open(std::move(source), error);
    if (!reader) return nullptr;
    parts->reader = std::move(reader);
    parts->opened.resize(parts->reader->rootChildren().size());
    parts->tried.resize(parts->reader->rootChildren().size());
    return std::unique_ptr<CompoundFile>(new CompoundFile(std::move(parts)));
}

CfbReader& CompoundFile::reader() const {
    Parts& parts = *parts_;
    if (parts.reader) return *parts.reader;
    // The same bytes read again give the same tables, and the streams
    // opened before, opened again in turn, the same maps and damage. Made
    // aside, so that memory running out on the way leaves the file as it was.
    std::shared_ptr<HeldBytes> held = parts.held;
    if (!held && parts.memory) held = std::make_shared<HeldBytes>(parts.memory, parts.memory->data(), parts.memory->size());
    if (!held && parts.plain != nullptr && parts.plain->wholeBytes()) {
        const std::shared_ptr<const FileBytes>& whole = parts.plain->wholeBytes();
        held = std::make_shared<HeldBytes>(whole, whole->data(), whole->size());
    }
    std::string error;
    std::shared_ptr<CfbReader> reader = held ? CfbReader::open(held, &error) : nullptr;
    if (!reader) throw std::bad_alloc();  // the bytes opened once: only memory can fail them now
    const std::vector<uint32_t>& children = reader->rootChildren();
    std::vector<std::shared_ptr<Stream>> opened(children.size());
    std::vector<bool> tried(children.size());
    parts.triedInOrder.forEach([&](uint32_t index) {
        tried[index] = true;
        if (auto map = reader->streamMap(children[index])) {
            auto stream = std::make_shared<Stream>();
            stream->reader = reader;
            stream->map = std::move(map);
            opened[index] = std::move(stream);
        }
    });
    parts.held = std::move(held);
    parts.opened = std::move(opened);
    parts.tried = std::move(tried);
    parts.reader = std::move(reader);
    return *parts.reader;
}

std::unique_ptr<CompoundFile> CompoundFile::open(const std::string& path, std::string* error) {
    std::unique_ptr<PlainFile> plain = PlainFile::open(path, error);
    if (!plain) return nullptr;
    return open(std::move(plain), error);
}

std::unique_ptr<CompoundFile> CompoundFile::open(std::unique_ptr<PlainFile> file, std::string* error) {
    auto parts = std::make_unique<Parts>();
    std::shared_ptr<CfbSource> source;
    if (const std::shared_ptr<const FileBytes>& whole = file->wholeBytes()) {
        parts->held = std::make_shared<HeldBytes>(whole, whole->data(), whole->size());
        source = parts->held;
    } else {
        // The plain file outlives the source: the parts hold both.
        source = std::make_shared<FileAtOffsets>(*file);
    }
    parts->plain = file.get();
    parts->bytes = std::move(file);
    return openSource(std::move(parts), std::move(source), error);
}

std::unique_ptr<CompoundFile> CompoundFile::open(std::shared_ptr<const std::vector<uint8_t>> bytes,
                                                 std::string* error) {
    auto parts = std::make_unique<Parts>();
    auto source = std::make_shared<HeldBytes>(bytes, bytes->data(), bytes->size());
    parts->held = source;
    parts->memory = bytes;
    parts->bytes = std::make_unique<MemoryFile>(std::move(bytes));
    return openSource(std::move(parts), std::move(source), error);
}

uint64_t CompoundFile::size() { return parts_->bytes->size(); }

void CompoundFile::compact() {
    // Read through blocks, the reader's tables are what spares the file
    // its reads again: kept.
    if (!parts_->held) return;
    if (parts_->plain != nullptr) {
        parts_->plain->compact();
        const std::shared_ptr<const FileBytes>& whole = parts_->plain->wholeBytes();
        if (whole && whole->data() != parts_->held->data()) parts_->held->moveTo(whole, whole->data());
    }
    // Held whole, the file gives back what reading it took (tables,
    // directory, streams opened, their maps): reader() makes them again
    // from the same bytes when something asks for them. (File objects
    // still open over its streams keep the reader they were opened with.)
    parts_->reader.reset();
    parts_->held.reset();
    std::vector<std::shared_ptr<Stream>>().swap(parts_->opened);
    std::vector<bool>().swap(parts_->tried);
    std::vector<std::string>().swap(parts_->warnings);
    parts_->triedInOrder.shrink();
}

int32_t CompoundFile::read(void* buffer, uint32_t size, uint32_t* count) { return parts_->bytes->read(buffer, size, count); }
int32_t CompoundFile::seek(uint32_t origin, uint32_t offset) { return parts_->bytes->seek(origin, offset); }
int32_t CompoundFile::tell(uint32_t* position) { return parts_->bytes->tell(position); }

std::shared_ptr<CompoundFile::Stream> CompoundFile::streamNamed(const std::string& name) const {
    // An exact match first, else the first whose name is the same without
    // regard to case, as compound files compare names.
    CfbReader& reader = this->reader();
    const std::vector<uint32_t>& children = reader.rootChildren();
    size_t index = children.size();
    for (size_t i = 0; i < children.size() && index == children.size(); ++i) {
        if (reader.entry(children[i]).name == name) index = i;
    }
    for (size_t i = 0; i < children.size() && index == children.size(); ++i) {
        if (sameStreamName(reader.entry(children[i]).name, name)) index = i;
    }
    if (index == children.size()) return nullptr;
    if (!parts_->tried[index]) {
        parts_->triedInOrder.push(static_cast<uint32_t>(index));
        parts_->tried[index] = true;
        if (auto map = reader.streamMap(children[index])) {
            auto stream = std::make_shared<Stream>();
            stream->reader = parts_->reader;
            stream->map = std::move(map);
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

uint64_t CompoundFile::bytesLost(const std::string& name) const {
    std::shared_ptr<Stream> stream = streamNamed(name);
    return stream ? stream->map->size - stream->map->available : 0;
}

std::vector<std::string> CompoundFile::rootNames() const {
    std::vector<std::string> names;
    const CfbReader& reader = this->reader();
    for (uint32_t child : reader.rootChildren()) names.push_back(reader.entry(child).name);
    return names;
}

const std::string& CompoundFile::path() const {
    static const std::string kInMemory;
    return parts_->plain != nullptr ? parts_->plain->path() : kInMemory;
}

const std::vector<std::string>& CompoundFile::warnings() const {
    const std::vector<CfbDamage>& damage = reader().damage();
    for (size_t i = parts_->warnings.size(); i < damage.size(); ++i) {
        parts_->warnings.push_back(std::string(kWarningPrefix) + damage[i].message);
    }
    return parts_->warnings;
}

const std::vector<CfbDamage>& CompoundFile::damage() const { return reader().damage(); }

bool CompoundFile::directoryDamaged() const { return reader().directoryDamaged(); }

const std::array<uint8_t, 16>& CompoundFile::rootClassId() const { return reader().root().classId; }
uint64_t CompoundFile::rootCreated() const { return reader().root().created; }
uint64_t CompoundFile::rootModified() const { return reader().root().modified; }

}  // namespace shw3host
