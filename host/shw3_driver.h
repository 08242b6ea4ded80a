// shw3_driver.h: the one way the host drives the filter over a document: a
// session that owns the document's Shw3Proc with a sink installed and the
// registry of its files, the standard read sequence (open, rounds of section and read
// until the document ends, close), and the property-set readers run over a
// stream of a compound file. The trace printer and the document collector
// are both sessions of this kind; they differ only in their sink and in
// what they watch along the read sequence.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "shw3.h"
#include "shw3_files.h"
#include "shw3_loader.h"
#include "shw3_sink.h"

namespace shw3host {

// An exported property-set reader and the compound-file stream it reads.
struct PropertySetReader {
    const char* routine;
    const char* stream;
};
inline constexpr PropertySetReader kSummaryReader{"SUMHandleSummaryInformation", SHW3_SUMMARY_STREAM_NAME};
inline constexpr PropertySetReader kDocumentSummaryReader{"SUMHandleDocumentSummaryInformation",
                                                          SHW3_DOCSUMMARY_STREAM_NAME};
inline constexpr PropertySetReader kPropertySetReaders[] = {kSummaryReader, kDocumentSummaryReader};

// A call from the host into the filter, as a session reports it before and
// after the call.
enum class FilterCall { Open, Section, Read, Close, GetData, SetData, PropertySet };
struct CallEvent {
    FilterCall call;
    const char* routine;               // VwStreamOpen, ..., or the property-set reader
    int32_t argument = 0;              // Open: the file type
    int32_t result = 0;                // after the call, where the routine has one
    const uint8_t* state = nullptr;    // GetData and SetData: the 16-byte position state
};

class DocumentSession {
public:
    // The session works on file (#0 of its registry); an owning session
    // keeps the file, a borrowing one leaves it to the caller, who may use
    // it again once the session is gone. observer, when given, sees every
    // file operation of the document's files.
    DocumentSession(const Filter& filter, std::unique_ptr<FileObject> file, OutputSink& sink,
                    FileObserver* observer = nullptr);
    DocumentSession(const Filter& filter, FileObject& file, OutputSink& sink, FileObserver* observer = nullptr);
    // A document still open is closed.
    virtual ~DocumentSession();
    DocumentSession(const DocumentSession&) = delete;
    DocumentSession& operator=(const DocumentSession&) = delete;

    int32_t open(int32_t fileType);
    int32_t section();
    int32_t read();
    void close();
    std::array<uint8_t, SHW3_POSITION_SIZE> getData();
    void setData(const std::array<uint8_t, SHW3_POSITION_SIZE>& state);

    // Runs an exported property-set reader over stream: a zeroed character
    // stream of the host's own over the file, the selector starting at the
    // default. The reader's result, or -1 when the library lacks it.
    int32_t readPropertySet(const PropertySetReader& reader, std::unique_ptr<FileObject> stream);

    const Filter& filter() const { return filter_; }
    Shw3Proc* proc() const { return proc_.get(); }
    HostFile file() const { return file_; }
    FileObject& fileObject() const { return *FileObject::from(file_); }
    FileRegistry& registry() { return registry_; }
    const Shw3FilterInfo& info() const { return info_; }
    bool isOpen() const { return open_; }
    // What the last VwStreamOpen returned.
    int32_t openResult() const { return openResult_; }

protected:
    // Closes a document still open, without reporting the call. A session
    // whose hooks use its own members calls this in its destructor, while
    // those members still live.
    void release();
    virtual void calling(const CallEvent& /*event*/) {}
    virtual void called(const CallEvent& /*event*/) {}

private:
    void install(OutputSink& sink, FileObserver* observer);
    // One filter call as every call goes: the sink installed, the event told
    // before and after, and what the files or the sink kept rethrown between.
    template <typename Call>
    int32_t callFilter(CallEvent event, Call call);

    const Filter& filter_;
    FileRegistry registry_;
    HostFile file_ = nullptr;
    ProcHandle proc_;
    OutputSink* sink_ = nullptr;
    Shw3FilterInfo info_{};
    bool open_ = false;  // opened and not closed yet
    int32_t openResult_ = 0;
};

// What a read sequence sees between its steps; the trace watches nothing, the
// collector watches what arrives and may stop the read sequence early.
class ReadSequenceWatcher {
public:
    virtual ~ReadSequenceWatcher() = default;
    // After VwStreamOpen succeeded: false stops the read sequence before its first
    // round (the document is closed next).
    virtual bool afterOpen() { return true; }
    // Before round (0-based) starts with VwStreamSection.
    virtual void beforeRound(uint64_t /*round*/) {}
    // After the round's VwStreamRead returned result (and it was not -1):
    // false stops the read sequence.
    virtual bool afterRead(int32_t /*result*/) { return true; }
    // The round limit was reached; the document is closed next.
    virtual void roundLimit() {}
};

enum class ReadSequenceEnd {
    NotOpened,   // VwStreamOpen failed; nothing else was called
    Done,        // VwStreamRead returned -1
    RoundLimit,  // the round limit was reached first
    Stopped,     // the watcher stopped it
};

// The rounds a document may take before it is given up as one that never
// ends: the one default of every reading.
inline constexpr uint64_t kDefaultMaxRounds = 1000000;

// The standard read sequence: open with fileType; then rounds of VwStreamSection and
// VwStreamRead until a read returns -1, the watcher stops it or maxRounds
// rounds have run; then close.
ReadSequenceEnd runReadSequence(DocumentSession& session, int32_t fileType, uint64_t maxRounds, ReadSequenceWatcher* watcher = nullptr);
// The same read sequence after an open the caller made: the rounds, then close.
ReadSequenceEnd runRounds(DocumentSession& session, uint64_t maxRounds, ReadSequenceWatcher* watcher = nullptr);

}  // namespace shw3host
