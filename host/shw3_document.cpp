// shw3_document.cpp: reading a document, whole or piece by piece, and
// copying object data or telling its format.
#include "shw3_document.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shw3_compound.h"
#include "shw3_data_format.h"
#include "shw3_detect.h"
#include "shw3_trace.h"
#include "shw3_thread_kept.h"

namespace shw3host {

namespace {

// The whole of a root stream of a compound file; empty when it has none.
// The bytes of a root stream into bytes (emptied first); nothing for a
// stream the file does not have.
void readStreamInto(FileObject& file, const char* name, std::vector<uint8_t>& bytes) {
    bytes.clear();
    std::unique_ptr<FileObject> stream = file.openStream(name);
    if (!stream) return;
    bytes.reserve(static_cast<size_t>(std::min<uint64_t>(stream->size(), 16u << 20)));
    uint8_t buffer[64 * 1024];
    uint32_t count = 0;
    while (stream->read(buffer, sizeof buffer, &count) == 0 && count > 0) bytes.insert(bytes.end(), buffer, buffer + count);
}

// The two streams' buffers, kept by each thread for its next file: a set is
// a few kilobytes, read for every compound file of a batch. One that grew
// past this is let go.
constexpr size_t kKeptStreamBytes = 256u << 10;
struct KeptStreams {
    std::vector<uint8_t> summary, documentSummary;
};

}  // namespace

namespace {

// A document that is kept holds what it has, not the room it was grown in
// (the properties of both sets, the sections, each section's text).
void trimKept(CollectedDocument& contents) {
    contents.properties.shrink_to_fit();
    contents.sections.shrink_to_fit();
    for (CollectedSection& section : contents.sections) {
        section.text.shrink_to_fit();
        section.objects.shrink_to_fit();
    }
}

// What the collector's stop after a failed read means for the reader.
constexpr const char* kReadFailed =
    "the presentation data could not be read to its end (a read failed or came short): what follows is left out";

// The file's own warnings, then the metadata's, then the read sequence's (a failed
// read, texts cut); each distinct message once, with a count where it came
// more than once.
std::vector<std::string> warningsOf(const FileObject& file, const Metadata& metadata, bool readFailed = false,
                                    const std::vector<std::string>& cutTexts = {}) {
    std::vector<std::string> all;
    if (const auto* compound = dynamic_cast<const CompoundFile*>(&file)) all = compound->warnings();
    all.insert(all.end(), metadata.warnings.begin(), metadata.warnings.end());
    if (readFailed) all.emplace_back(kReadFailed);
    all.insert(all.end(), cutTexts.begin(), cutTexts.end());
    return foldRepeatedWarnings(all);
}

}  // namespace

std::vector<std::string> foldRepeatedWarnings(const std::vector<std::string>& warnings) {
    std::vector<std::string> out;
    std::vector<uint64_t> counts;
    std::unordered_map<std::string_view, size_t> seen;
    for (const std::string& w : warnings) {
        auto [it, fresh] = seen.emplace(w, out.size());
        if (fresh) {
            out.push_back(w);
            counts.push_back(1);
        } else {
            ++counts[it->second];
        }
    }
    for (size_t i = 0; i < out.size(); ++i) {
        if (counts[i] > 1) out[i] += " (" + groupedNumber(counts[i]) + " times)";
    }
    return out;
}

Metadata readFileMetadata(FileObject& file) {
    if (!file.isCompound()) return {};
    // The summary set's stream first, as the read sequence opens it: what libgsf says
    // about the streams comes in that order.
    KeptStreams* threadStreams = threadKept<KeptStreams>();
    KeptStreams own;
    KeptStreams& kept = threadStreams != nullptr ? *threadStreams : own;
    readStreamInto(file, SHW3_SUMMARY_STREAM_NAME, kept.summary);
    readStreamInto(file, SHW3_DOCSUMMARY_STREAM_NAME, kept.documentSummary);
    Metadata metadata = readMetadata(kept.summary, kept.documentSummary);
    for (std::vector<uint8_t>* bytes : {&kept.summary, &kept.documentSummary}) {
        if (bytes->capacity() > kKeptStreamBytes) std::vector<uint8_t>().swap(*bytes);
    }
    return metadata;
}

HostError filterOpenError(int32_t fileType, int32_t openResult) {
    if (fileType == SHW3_FILETYPE_COMPOUND) {
        return HostError{ErrorCode::NoPresentationStream, "the filter cannot reach the presentation stream"};
    }
    return HostError{ErrorCode::Refused,
                     "the filter refused the document (" + traceNumber(static_cast<uint32_t>(openResult)) + ")"};
}

namespace {

// What the file's own warnings say of its damage, for an error line: the
// one about the presentation stream where there is one, else the first.
std::string damageNote(const FileObject& file) {
    const auto* compound = dynamic_cast<const CompoundFile*>(&file);
    if (compound == nullptr || compound->warnings().empty()) return {};
    const std::vector<std::string>& said = compound->warnings();
    for (const std::string& w : said) {
        if (w.find("stream " SHW3_MAIN_STREAM_NAME ": ") != std::string::npos) return " (" + w + ")";
    }
    return " (" + said.front() + ")";
}

// Why a detected file cannot be read, if it cannot.
std::optional<HostError> refusal(const FileObject& file, const Detection& detection) {
    if (detection.ok()) return std::nullopt;
    // What the reader found damaged often tells why a stream is not there,
    // or not whole.
    return HostError{detection.code, detection.notAPresentation + damageNote(file)};
}

CollectOptions collectOptions(const Detection& detection, const ReadOptions& options, SectionReceiver* receiver) {
    CollectOptions collect;
    collect.read = options;
    collect.read.fileType = detection.fileType;
    collect.receiver = receiver;
    return collect;
}

// Why the read sequence gave no document, if it did not.
std::optional<HostError> collectError(const FileObject& file, const Detection& detection, const CollectResult& result) {
    if (result.timedOut) return HostError{ErrorCode::TimedOut, kTimedOutMessage};
    if (result.openResult != VW_OPEN_OK) return filterOpenError(detection.fileType, result.openResult);
    if (!result.damaged.empty()) return HostError{ErrorCode::Damaged, result.damaged + damageNote(file)};
    return std::nullopt;
}

// The reading of the property sets comes before the read sequence: the head
// of a document that goes out section by section holds it. (Both ways of
// reading do the same, so that what libgsf says about the streams comes in
// the same order: the summary set's stream first, as the read sequence opens it.)
Metadata metadataBeforeReading(FileObject& file, const ReadOptions& options) {
    return options.metadata ? readFileMetadata(file) : Metadata{};
}

// The collector's sections on to a document's receiver, after its head.
class HeadFirst : public SectionReceiver {
public:
    HeadFirst(DocumentReceiver& receiver, int32_t fileType, const Metadata& metadata, const FileIdentity& identity)
        : receiver_(receiver), fileType_(fileType), metadata_(metadata), identity_(identity) {}

    void start(std::string_view formatName, const CollectedDocument& properties) override {
        receiver_.begin(DocumentHead{fileType_, formatName, properties, metadata_, identity_});
    }
    void section(const CollectedSection& section) override { receiver_.section(section); }

private:
    DocumentReceiver& receiver_;
    int32_t fileType_;
    const Metadata& metadata_;
    const FileIdentity& identity_;
};

// Runs the reading of one file: what is thrown on the way (the file changed
// under its reader, memory ran out) is that file's error, and nothing else's.
template <typename Body>
std::optional<HostError> readingFailure(Body&& body) {
    try {
        return body();
    } catch (const HostFailure& failure) {
        return failure.error();
    } catch (const std::bad_alloc&) {
        return HostError{ErrorCode::NoMemory, "out of memory"};
    }
}

}  // namespace

Document Document::read(const Filter& filter, std::unique_ptr<FileObject> file, const ReadOptions& options) {
    Document document;
    document.file_ = std::move(file);
    FileObject& opened = *document.file_;
    document.error_ = readingFailure([&]() -> std::optional<HostError> {
        Detection detection = detectDocument(opened, options.fileType);
        document.fileType_ = detection.fileType;
        if (auto refused = refusal(opened, detection)) return refused;
        FileIdentity identity = identifyFile(opened, options.hash);
        Metadata metadata = metadataBeforeReading(opened, options);
        CollectResult result = collectDocument(filter, opened, collectOptions(detection, options, nullptr));
        if (auto failed = collectError(opened, detection, result)) return failed;
        document.formatName_ = std::move(result.formatName);
        document.contents_ = std::move(result.document);
        document.metadata_ = std::move(metadata);
        document.warnings_ = warningsOf(opened, document.metadata_, result.readFailed, result.cutTexts);
        document.identity_ = std::move(identity);
        trimKept(document.contents_);
        opened.compact();
        return std::nullopt;
    });
    if (document.error_) {
        // Never half filled.
        document.formatName_.clear();
        document.contents_ = {};
        document.metadata_ = {};
        document.warnings_.clear();
        document.identity_ = {};
    }
    return document;
}

DocumentOutcome readDocument(const Filter& filter, FileObject& file, DocumentReceiver& receiver,
                             const ReadOptions& options) {
    DocumentOutcome outcome;
    outcome.error = readingFailure([&]() -> std::optional<HostError> {
        Detection detection = detectDocument(file, options.fileType);
        if (auto refused = refusal(file, detection)) return refused;
        const FileIdentity identity = identifyFile(file, options.hash);
        Metadata metadata = metadataBeforeReading(file, options);
        HeadFirst headFirst(receiver, detection.fileType, metadata, identity);
        CollectResult result = collectDocument(filter, file, collectOptions(detection, options, &headFirst));
        if (auto failed = collectError(file, detection, result)) return failed;
        outcome.warnings = warningsOf(file, metadata, result.readFailed, result.cutTexts);
        receiver.end(outcome.warnings);
        return std::nullopt;
    });
    if (outcome.error) outcome.warnings.clear();
    return outcome;
}

void Document::replay(DocumentReceiver& receiver) const {
    CollectedDocument properties;
    properties.properties = contents_.properties;
    receiver.begin(DocumentHead{fileType_, formatName_, properties, metadata_, identity_});
    for (const CollectedSection& section : contents_.sections) receiver.section(section);
    receiver.end(warnings_);
}

bool Document::copyObject(const CollectedObject& object, const std::function<bool(std::span<const uint8_t>)>& out,
                          std::string* error) const {
    return copyObjectData(*file_, object, out, error);
}

namespace {

// What holds object's data: the file itself, or its stream, opened into
// opened; null with *error set when the file has no such stream.
FileObject* objectSource(FileObject& file, const CollectedObject& object, std::unique_ptr<FileObject>& opened,
                         std::string* error) {
    if (object.stream.empty()) return &file;
    opened = file.openStream(object.stream);
    if (opened == nullptr) *error = "no stream " + quoteName(object.stream);
    return opened.get();
}

}  // namespace

bool copyObjectData(FileObject& file, const CollectedObject& object,
                    const std::function<bool(std::span<const uint8_t>)>& out, std::string* error) {
    std::unique_ptr<FileObject> opened;
    FileObject* source = objectSource(file, object, opened, error);
    if (source == nullptr) return false;
    if (source->seek(SHW3_SEEK_SET, object.offset) != 0) {
        *error = "cannot seek to its data";
        return false;
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(object.length, 64 * 1024)));
    uint64_t left = object.length;
    while (left > 0) {
        uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(left, buffer.size()));
        uint32_t got = 0;
        if (source->read(buffer.data(), want, &got) != 0) {
            *error = "cannot read its data";
            return false;
        }
        if (got == 0) {
            *error = "its data runs past the end of the stream";
            return false;
        }
        if (!out(std::span<const uint8_t>(buffer.data(), got))) {
            *error = "cannot be written";
            return false;
        }
        left -= got;
    }
    return true;
}

std::optional<std::chrono::steady_clock::time_point> deadlineAfter(double seconds) {
    // Past a century a deadline would overflow the clock's count: no end.
    if (!(seconds > 0) || seconds > 3.2e9) return std::nullopt;
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

std::string timedOutMessage(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return std::string("did not end within ") + text + " seconds";
}

std::optional<std::string_view> objectDataFormat(FileObject& file, const CollectedObject& object, std::string* error) {
    std::unique_ptr<FileObject> opened;
    FileObject* source = objectSource(file, object, opened, error);
    if (source == nullptr) return std::nullopt;
    // The stream's size is where a copy would find its data end.
    if (uint64_t{object.offset} + object.length > source->size()) {
        *error = "its data runs past the end of the stream";
        return std::nullopt;
    }
    uint8_t head[kDataSignatureBytes];
    const auto want = static_cast<uint32_t>(std::min<uint64_t>(object.length, sizeof head));
    uint32_t got = 0;
    if (source->seek(SHW3_SEEK_SET, object.offset) != 0) {
        *error = "cannot seek to its data";
        return std::nullopt;
    }
    if (source->read(head, want, &got) != 0 || got != want) {
        *error = "cannot read its data";
        return std::nullopt;
    }
    return dataFormatExtension(std::span<const uint8_t>(head, got));
}

PropertySets readPropertySets(const Filter& filter, FileObject& file) {
    PropertySets sets;
    if (!file.isCompound()) {
        sets.error = HostError{ErrorCode::NotCompound, "not a compound file"};
        return sets;
    }
    sets.error = readingFailure([&]() -> std::optional<HostError> {
        collectPropertySets(filter, file, sets.contents);
        sets.metadata = readFileMetadata(file);
        sets.container = readContainerInfo(file);
        sets.warnings = warningsOf(file, sets.metadata);
        return std::nullopt;
    });
    if (sets.error) {
        const std::optional<HostError> error = sets.error;
        sets = PropertySets{};
        sets.error = error;
    }
    return sets;
}

// ---- documents opened for random access

namespace {

// The head of a document as the walk's receiver gets it; the sections go.
class KeepPositions final : public SectionReceiver, public PositionKeeper {
public:
    explicit KeepPositions(std::vector<PositionState>& states) : states_(states) {}
    void start(std::string_view formatName, const CollectedDocument& properties) override {
        formatName_ = formatName;
        properties_ = properties.properties;
    }
    void section(const CollectedSection& /*section*/) override {}
    void sectionStartsAt(const PositionState& state) override { states_.push_back(state); }

    std::string formatName_;
    std::vector<CollectedProperty> properties_;

private:
    std::vector<PositionState>& states_;
};

// FNV-1a over the file's bytes, as its file object reads them from the
// start: enough to tell that saved positions belong to another file.
std::pair<uint64_t, uint64_t> sizeAndHash(FileObject& file) {
    uint64_t hash = 0xcbf29ce484222325ull, size = 0;
    if (file.seek(SHW3_SEEK_SET, 0) != 0) return {0, 0};
    uint8_t buffer[64 * 1024];
    uint32_t count = 0;
    while (file.read(buffer, sizeof buffer, &count) == 0 && count > 0) {
        for (uint32_t i = 0; i < count; ++i) hash = (hash ^ buffer[i]) * 0x100000001b3ull;
        size += count;
    }
    file.seek(SHW3_SEEK_SET, 0);
    return {size, hash};
}

constexpr char kPositionsMark[8] = {'S', 'H', 'W', '3', 'P', 'O', 'S', '1'};
constexpr size_t kPositionsHead = 8 + 8 + 8 + 4 + 4;

void putLittle(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
uint64_t getLittle(const uint8_t* at, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(at[i]) << (8 * i);
    return value;
}

}  // namespace

LazyDocument LazyDocument::open(const Filter& filter, std::unique_ptr<FileObject> file, const ReadOptions& options,
                                std::span<const uint8_t> savedPositions) {
    LazyDocument document;
    document.filter_ = &filter;
    document.file_ = std::move(file);
    FileObject& opened = *document.file_;
    Detection detection = detectDocument(opened, options.fileType);
    document.fileType_ = detection.fileType;
    if ((document.error_ = refusal(opened, detection))) return document;
    document.identity_ = identifyFile(opened, options.hash);
    std::tie(document.fileSize_, document.fileHash_) = sizeAndHash(opened);

    // Saved positions of this very file, read as this type, spare the walk.
    bool saved = false;
    if (savedPositions.size() >= kPositionsHead &&
        std::memcmp(savedPositions.data(), kPositionsMark, sizeof kPositionsMark) == 0) {
        const uint8_t* at = savedPositions.data();
        const uint64_t count = getLittle(at + 28, 4);
        saved = getLittle(at + 8, 8) == document.fileSize_ && getLittle(at + 16, 8) == document.fileHash_ &&
                static_cast<int32_t>(getLittle(at + 24, 4)) == detection.fileType &&
                savedPositions.size() == kPositionsHead + count * SHW3_POSITION_SIZE;
        if (saved) {
            document.states_.resize(count);
            for (uint64_t i = 0; i < count; ++i) {
                std::memcpy(document.states_[i].data(), at + kPositionsHead + i * SHW3_POSITION_SIZE,
                            SHW3_POSITION_SIZE);
            }
        }
    }

    Metadata metadata = metadataBeforeReading(opened, options);
    KeepPositions keeper(document.states_);
    CollectOptions collect = collectOptions(detection, options, &keeper);
    collect.positions = &keeper;
    collect.headOnly = saved;
    CollectResult result = collectDocument(filter, opened, collect);
    if ((document.error_ = collectError(opened, detection, result))) {
        document.states_.clear();
        return document;
    }
    document.walked_ = !saved;
    document.formatName_ = std::move(result.formatName);
    document.head_.properties = result.document.properties;
    document.metadata_ = std::move(metadata);
    document.warnings_ = warningsOf(opened, document.metadata_, result.readFailed);
    return document;
}

std::optional<CollectedSection> LazyDocument::section(size_t index, std::string* error) const {
    if (index >= states_.size()) {
        *error = "no section " + std::to_string(index + 1) + ": the document has " + std::to_string(states_.size());
        return std::nullopt;
    }
    return collectSectionAt(*filter_, *file_, fileType_, states_[index], error);
}

std::vector<uint8_t> LazyDocument::positions() const {
    std::vector<uint8_t> out(kPositionsMark, kPositionsMark + sizeof kPositionsMark);
    putLittle(out, fileSize_, 8);
    putLittle(out, fileHash_, 8);
    putLittle(out, static_cast<uint32_t>(fileType_), 4);
    putLittle(out, states_.size(), 4);
    for (const PositionState& state : states_) out.insert(out.end(), state.begin(), state.end());
    return out;
}

bool LazyDocument::replay(DocumentReceiver& receiver, size_t first, size_t last, std::string* error) const {
    receiver.begin(DocumentHead{fileType_, formatName_, head_, metadata_, identity_});
    for (size_t i = first; i < last; ++i) {
        std::optional<CollectedSection> s = section(i, error);
        if (!s) return false;
        receiver.section(*s);
    }
    receiver.end(warnings_);
    return true;
}

}  // namespace shw3host
