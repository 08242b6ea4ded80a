// shw3_document.h: the host's one way from a file to its contents:
// detection, the host's reading of both property sets of a compound file
// (the metadata) and the filter's reading of its document-summary set, the
// standard read sequence with the collector, and the copy of any object's
// data (or the format it starts with) from the same open file. A document
// is read whole (Document), or handed to a receiver piece by piece as it is
// read, so that a renderer can write each section and drop it. The inspector, the C interface and the Python module
// all read documents through this.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shw3_collect_drivers.h"
#include "shw3_digest.h"
#include "shw3_errors.h"
#include "shw3_files.h"
#include "shw3_loader.h"
#include "shw3_metadata.h"

namespace shw3host {

// Why the filter did not open a document of fileType it was given: its
// open's result (not VW_OPEN_OK) as the host reports it.
HostError filterOpenError(int32_t fileType, int32_t openResult);

// What comes before a document's sections.
struct DocumentHead {
    int32_t fileType = 0;
    std::string_view formatName;
    const CollectedDocument& contents;  // its properties; no sections
    const Metadata& metadata;
    const FileIdentity& identity;  // the file's size and hash
};

// Takes a document as it is read: its head, each section as it ends, and
// what could not be read of the file (as Document::warnings()).
class DocumentReceiver {
public:
    virtual ~DocumentReceiver() = default;
    virtual void begin(const DocumentHead& head) = 0;
    virtual void section(const CollectedSection& section) = 0;
    virtual void end(const std::vector<std::string>& warnings) = 0;
};

class Document {
public:
    // Reads file through the filter. On failure error() says why and the
    // contents are empty: a document is never half filled.
    static Document read(const Filter& filter, std::unique_ptr<FileObject> file, const ReadOptions& options = {});

    bool ok() const { return !error_; }
    const std::optional<HostError>& error() const { return error_; }
    int32_t fileType() const { return fileType_; }
    const std::string& formatName() const { return formatName_; }
    const CollectedDocument& contents() const { return contents_; }
    // Empty for a plain file (it has no property sets) and without
    // ReadOptions::metadata. Its warnings say what of the property sets
    // could not be read: the document is then read only in part.
    const Metadata& metadata() const { return metadata_; }
    // What could not be read of the file: what the reader found damaged in
    // a compound file's tables and streams, then the metadata's warnings,
    // then a read of the presentation data that failed; each distinct
    // message once. Not empty: the document was read only in part.
    const std::vector<std::string>& warnings() const { return warnings_; }
    const FileIdentity& identity() const { return identity_; }
    FileObject* file() const { return file_.get(); }

    // Hands the data of object to out, in pieces and in order; false with
    // *error set when it cannot be reached in full (or out returned false).
    // Throws HostFailure when the file changed since it was read.
    bool copyObject(const CollectedObject& object, const std::function<bool(std::span<const uint8_t>)>& out,
                    std::string* error) const;

    // Hands the document, read whole, to receiver as readDocument would.
    void replay(DocumentReceiver& receiver) const;

private:
    std::unique_ptr<FileObject> file_;
    std::optional<HostError> error_;
    int32_t fileType_ = 0;
    std::string formatName_;
    CollectedDocument contents_;
    Metadata metadata_;
    std::vector<std::string> warnings_;
    FileIdentity identity_;
};

// The deadline of a read allowed seconds from now; none for 0 or less (no
// end), or past a century, where the clock's count would overflow.
std::optional<std::chrono::steady_clock::time_point> deadlineAfter(double seconds);
// What a document past such a deadline is said to be: "did not end within
// 5 seconds".
std::string timedOutMessage(double seconds);

// Reads file as Document::read does, but hands the document to receiver as
// it goes instead of keeping it: memory for the sections is that of the
// largest one. On failure, what receiver was given is no part of any
// document (a damaged document is given up part way); end() is called only
// on success.
struct DocumentOutcome {
    std::optional<HostError> error;
    std::vector<std::string> warnings;  // as Document::warnings()
};
DocumentOutcome readDocument(const Filter& filter, FileObject& file, DocumentReceiver& receiver,
                             const ReadOptions& options = {});

// Hands the data of object, in file (a document's open file), to out as
// Document::copyObject does.
bool copyObjectData(FileObject& file, const CollectedObject& object,
                    const std::function<bool(std::span<const uint8_t>)>& out, std::string* error);

// The format of object's data ("png", ..., "bin": dataFormatExtension of
// its first bytes) when all of it lies within its stream, as a copy of it
// would find; none, with *error set as copyObjectData sets it, when it does
// not. Only those first bytes are read.
std::optional<std::string_view> objectDataFormat(FileObject& file, const CollectedObject& object, std::string* error);

// The property sets of any compound file through the filter's readers;
// NotCompound for a file that is none.
struct PropertySets {
    std::optional<HostError> error;
    CollectedDocument contents;  // properties only
    Metadata metadata;
    std::optional<ContainerInfo> container;  // the root entry, when the directory can be read
    std::vector<std::string> warnings;  // as Document::warnings()
};
PropertySets readPropertySets(const Filter& filter, FileObject& file);

// Each distinct warning once, in the order of its first coming, with
// " (N times)" added where it came more than once.
std::vector<std::string> foldRepeatedWarnings(const std::vector<std::string>& warnings);

// Both property sets of a compound file through the host's decoder; empty
// for a file that is none.
Metadata readFileMetadata(FileObject& file);

// A document opened for random access. One walk of the read sequence keeps the
// position state each section starts from, 16 bytes a section, and nothing
// of the sections themselves; section(i) reads that one section again by
// giving its state back to a fresh open of the same file. The states can be
// saved (positions()) and given back on a later open of the same file,
// which then needs no walk: they are taken only when the file's size and
// hash are those they were saved with.
class LazyDocument {
public:
    // Opens and walks file, or takes saved positions instead of the walk.
    // On failure error() says why, as Document::read would.
    static LazyDocument open(const Filter& filter, std::unique_ptr<FileObject> file, const ReadOptions& options = {},
                             std::span<const uint8_t> savedPositions = {});

    bool ok() const { return !error_; }
    const std::optional<HostError>& error() const { return error_; }
    int32_t fileType() const { return fileType_; }
    const std::string& formatName() const { return formatName_; }
    // Its properties; no sections.
    const CollectedDocument& head() const { return head_; }
    const FileIdentity& identity() const { return identity_; }
    const Metadata& metadata() const { return metadata_; }
    const std::vector<std::string>& warnings() const { return warnings_; }
    FileObject* file() const { return file_.get(); }
    size_t sectionCount() const { return states_.size(); }
    // Whether the positions were found by a walk (not taken from a save).
    bool walked() const { return walked_; }

    // Section index, read now (one at a time: the file is shared); nothing
    // with *error set when it cannot be read.
    std::optional<CollectedSection> section(size_t index, std::string* error) const;
    // The positions, to save and give to a later open: the file's size and
    // hash, its type and the state of every section.
    std::vector<uint8_t> positions() const;
    // Hands the head and the sections first to last - 1 to receiver, as
    // Document::replay hands a whole document; false with *error set when a
    // section cannot be read (receiver then has what came before it).
    bool replay(DocumentReceiver& receiver, size_t first, size_t last, std::string* error) const;

private:
    const Filter* filter_ = nullptr;
    std::unique_ptr<FileObject> file_;
    std::optional<HostError> error_;
    int32_t fileType_ = 0;
    std::string formatName_;
    CollectedDocument head_;
    Metadata metadata_;
    std::vector<std::string> warnings_;
    FileIdentity identity_;
    std::vector<PositionState> states_;
    uint64_t fileSize_ = 0;
    uint64_t fileHash_ = 0;
    bool walked_ = false;
};

}  // namespace shw3host
