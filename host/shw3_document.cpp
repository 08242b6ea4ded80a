// shw3_document.cpp: reading a document, whole or piece by piece, and
// copying object data.
#include "shw3_document.h"

#include <vector>

#include "shw3_compound.h"
#include "shw3_detect.h"
#include "shw3_trace.h"

namespace shw3host {

namespace {

// The whole of a root stream of a compound file; empty when it has none.
std::vector<uint8_t> streamBytes(FileObject& file, const char* name) {
    std::vector<uint8_t> bytes;
    std::unique_ptr<FileObject> stream = file.openStream(name);
    if (!stream) return bytes;
    uint8_t buffer[64 * 1024];
    uint32_t count = 0;
    while (stream->read(buffer, sizeof buffer, &count) == 0 && count > 0) bytes.insert(bytes.end(), buffer, buffer + count);
    return bytes;
}

}  // namespace

namespace {

// The file's own warnings, then the metadata's.
std::vector<std::string> warningsOf(const FileObject& file, const Metadata& metadata) {
    std::vector<std::string> warnings;
    if (const auto* compound = dynamic_cast<const CompoundFile*>(&file)) warnings = compound->warnings();
    warnings.insert(warnings.end(), metadata.warnings.begin(), metadata.warnings.end());
    return warnings;
}

}  // namespace

Metadata readFileMetadata(FileObject& file) {
    if (!file.isCompound()) return {};
    // The summary set's stream first, as the road opens it: what libgsf says
    // about the streams comes in that order.
    std::vector<uint8_t> summary = streamBytes(file, SHW3_SUMMARY_STREAM_NAME);
    std::vector<uint8_t> documentSummary = streamBytes(file, SHW3_DOCSUMMARY_STREAM_NAME);
    return readMetadata(summary, documentSummary);
}

namespace {

// Why a detected file cannot be read, if it cannot.
std::optional<HostError> refusal(const FileObject& file, const Detection& detection) {
    if (detection.ok()) return std::nullopt;
    // What libgsf said of the directory often tells why a stream is not
    // there: a damaged entry it left out.
    std::string why = detection.notAPresentation;
    std::vector<std::string> said = warningsOf(file, {});
    if (!said.empty()) why += " (" + said.front() + ")";
    return HostError{detection.code, why};
}

CollectOptions collectOptions(const Detection& detection, const ReadOptions& options, SectionReceiver* receiver) {
    CollectOptions collect;
    collect.fileType = detection.fileType;
    collect.maxRounds = options.maxRounds;
    collect.documentSummary = options.documentSummary;
    collect.receiver = receiver;
    collect.deadline = options.deadline;
    return collect;
}

// Why the road gave no document, if it did not.
std::optional<HostError> collectError(const Detection& detection, const CollectResult& result) {
    if (result.openResult != VW_OPEN_OK) {
        if (detection.fileType == SHW3_FILETYPE_COMPOUND) {
            return HostError{ErrorCode::NoPresentationStream, "the filter cannot reach the presentation stream"};
        }
        return HostError{ErrorCode::Refused, "the filter refused the document (" +
                                                 traceNumber(static_cast<uint32_t>(result.openResult)) + ")"};
    }
    if (!result.damaged.empty()) return HostError{ErrorCode::Damaged, result.damaged};
    return std::nullopt;
}

// libgsf's reading of the property sets comes before the road: the head
// of a document that goes out section by section holds it. (Both ways of
// reading do the same, so that what libgsf says about the streams comes in
// the same order: the summary set's stream first, as the road opens it.)
Metadata metadataBeforeRoad(FileObject& file, const ReadOptions& options) {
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

}  // namespace

Document Document::read(const Filter& filter, std::unique_ptr<FileObject> file, const ReadOptions& options) {
    Document document;
    document.file_ = std::move(file);
    FileObject& opened = *document.file_;
    Detection detection = detectDocument(opened, options.fileType);
    document.fileType_ = detection.fileType;
    if ((document.error_ = refusal(opened, detection))) return document;
    FileIdentity identity = identifyFile(opened, options.hash);
    Metadata metadata = metadataBeforeRoad(opened, options);
    CollectResult result = collectDocument(filter, opened, collectOptions(detection, options, nullptr));
    if ((document.error_ = collectError(detection, result))) return document;
    document.formatName_ = std::move(result.formatName);
    document.contents_ = std::move(result.document);
    document.metadata_ = std::move(metadata);
    document.warnings_ = warningsOf(opened, document.metadata_);
    document.identity_ = std::move(identity);
    return document;
}

DocumentOutcome readDocument(const Filter& filter, FileObject& file, DocumentReceiver& receiver,
                             const ReadOptions& options) {
    DocumentOutcome outcome;
    Detection detection = detectDocument(file, options.fileType);
    if ((outcome.error = refusal(file, detection))) return outcome;
    const FileIdentity identity = identifyFile(file, options.hash);
    Metadata metadata = metadataBeforeRoad(file, options);
    HeadFirst headFirst(receiver, detection.fileType, metadata, identity);
    CollectResult result = collectDocument(filter, file, collectOptions(detection, options, &headFirst));
    if ((outcome.error = collectError(detection, result))) return outcome;
    outcome.warnings = warningsOf(file, metadata);
    receiver.end(outcome.warnings);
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

bool copyObjectData(FileObject& file, const CollectedObject& object,
                    const std::function<bool(std::span<const uint8_t>)>& out, std::string* error) {
    std::unique_ptr<FileObject> opened;
    FileObject* source = &file;
    if (!object.stream.empty()) {
        opened = file.openStream(object.stream);
        source = opened.get();
        if (source == nullptr) {
            *error = "no stream " + quoteName(object.stream);
            return false;
        }
    }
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

PropertySets readPropertySets(const Filter& filter, FileObject& file) {
    PropertySets sets;
    if (!file.isCompound()) {
        sets.error = HostError{ErrorCode::NotCompound, "not a compound file"};
        return sets;
    }
    collectPropertySets(filter, file, sets.contents);
    sets.metadata = readFileMetadata(file);
    sets.container = readContainerInfo(file);
    sets.warnings = warningsOf(file, sets.metadata);
    return sets;
}

}  // namespace shw3host
