// shw3_document.cpp: reading a document whole and copying object data.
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
    return readMetadata(streamBytes(file, SHW3_SUMMARY_STREAM_NAME), streamBytes(file, SHW3_DOCSUMMARY_STREAM_NAME));
}

Document Document::read(const Filter& filter, std::unique_ptr<FileObject> file, const ReadOptions& options) {
    Document document;
    document.file_ = std::move(file);
    Detection detection = detectDocument(*document.file_, options.fileType);
    document.fileType_ = detection.fileType;
    if (!detection.ok()) {
        // What libgsf said of the directory often tells why a stream is not
        // there: a damaged entry it left out.
        std::string why = detection.notAPresentation;
        std::vector<std::string> said = warningsOf(*document.file_, {});
        if (!said.empty()) why += " (" + said.front() + ")";
        document.error_ = HostError{detection.code, why};
        return document;
    }
    CollectOptions collect;
    collect.fileType = detection.fileType;
    collect.maxRounds = options.maxRounds;
    collect.documentSummary = options.documentSummary;
    CollectResult result = collectDocument(filter, *document.file_, collect);
    if (result.openResult != VW_OPEN_OK) {
        if (detection.fileType == SHW3_FILETYPE_COMPOUND) {
            document.error_ = HostError{ErrorCode::NoPresentationStream, "the filter cannot reach the presentation stream"};
        } else {
            document.error_ = HostError{ErrorCode::Refused, "the filter refused the document (" +
                                                                traceNumber(static_cast<uint32_t>(result.openResult)) + ")"};
        }
        return document;
    }
    if (!result.damaged.empty()) {
        document.error_ = HostError{ErrorCode::Damaged, result.damaged};
        return document;
    }
    document.formatName_ = std::move(result.formatName);
    document.contents_ = std::move(result.document);
    if (options.metadata) document.metadata_ = readFileMetadata(*document.file_);
    document.warnings_ = warningsOf(*document.file_, document.metadata_);
    return document;
}

bool Document::copyObject(const CollectedObject& object, const std::function<bool(std::span<const uint8_t>)>& out,
                          std::string* error) const {
    std::unique_ptr<FileObject> opened;
    FileObject* source = file_.get();
    if (!object.stream.empty()) {
        opened = file_->openStream(object.stream);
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
    sets.warnings = warningsOf(file, sets.metadata);
    return sets;
}

}  // namespace shw3host
