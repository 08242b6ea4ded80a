// shw3_trace.h: the call trace: one line for every call that crosses between
// the host and the filter, in a fixed mechanical format, printed along the
// standard read sequence or the property-set readers. Tests compare traces as text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "shw3_detect.h"
#include "shw3_driver.h"
#include "shw3_files.h"
#include "shw3_loader.h"
#include "shw3_sink.h"

namespace shw3host {

struct TraceOptions {
    bool io = false;                         // also Read, Seek and Tell lines
    uint32_t answerSection = 1;              // SOEmitBreak answer for kind 3
    uint32_t answerObject = 0;               // SOEmitBreak answer for kind 10
    uint64_t maxRounds = kDefaultMaxRounds;  // rounds of VwStreamSection + VwStreamRead
    std::optional<int32_t> fileType;         // forced type; else detected from #0
};

// Formats numbers and records as traces print them.
std::string traceNumber(uint32_t value);                               // 0x...
std::string traceRecord(const char* name, const uint8_t* bytes, size_t size);  // name{off=0x..,...}

// One document under trace: a session whose sink and file observer print
// one line per call into the text so far; the session's own calls print
// their > and < lines. The trace hands the filter any file: it records what
// the filter does, whatever the file holds.
class TraceSession : public OutputSink, public FileObserver, public DocumentSession, private ReadSequenceWatcher {
public:
    TraceSession(const Filter& filter, std::unique_ptr<FileObject> file, TraceOptions options = {});
    TraceSession(const Filter& filter, FileObject& file, TraceOptions options = {});
    ~TraceSession() override;

    using DocumentSession::open;
    int32_t open();  // with options.fileType or the detected type
    // The standard read sequence after open: rounds until -1 or the round limit, then
    // close. Returns the last VwStreamRead result.
    int32_t runRounds();
    // The whole standard read sequence: open, rounds, close.
    void runReadSequence();

    // Hands the text to out in pieces as it grows, instead of keeping it
    // all: a trace can be far larger than memory. Once out returns false
    // (the output cannot be written), no more text is made and the read sequence
    // stops after the round in progress.
    void setOutput(std::function<bool(std::string_view)> out) { out_ = std::move(out); }
    // Hands what is left to the output; false when any of it failed.
    bool flushOutput();

    const std::string& text() const { return text_; }
    void clearText() { text_.clear(); }
    void note(const std::string& line) { line_(line); }
    const TraceOptions& options() const { return options_; }

    // OutputSink
    void emitChar(uint32_t ch) override;
    void emitSpecialChar(uint32_t code) override;
    int32_t emitBreak(uint32_t kind, uint32_t zero) override;
    void setSectionKind(uint32_t seven, uint32_t variant, uint32_t zero) override;
    void setSectionName(const char* name) override;
    void setPageInfo(const uint8_t* record) override;
    void emitObjectInfo(const uint8_t* record) override;
    void openTag(uint32_t tag, uint32_t value, const void* extra) override;
    void closeTag(uint32_t tag, uint32_t value) override;
    void applyFormat(uint32_t two, uint32_t zero, uint32_t format) override;
    void emitValue(uint32_t kind, uint32_t zero, const uint8_t* block) override;
    void placeObject(uint32_t zero, uint32_t dataPos, const uint8_t* placement) override;
    void selectCharSet(uint32_t selector) override;
    void emitFixedText(uint32_t item) override;
    void defineNumberFormat(uint32_t flags, uint32_t parameter, uint32_t zero, uint32_t format) override;
    void declareCharSet(uint32_t selector, uint32_t zero1, uint32_t zero2) override;
    void unexpected(int id) override;

    // FileObserver
    void onGetInfo(int file, uint32_t item, int32_t result) override;
    void onOpen(uint32_t type, int parent, const std::string& name, int32_t result, int newFile) override;
    void onClose(int file) override;
    void onRead(int file, uint32_t size, int32_t result, uint32_t count) override;
    void onSeek(int file, uint32_t origin, uint32_t offset, int32_t result) override;
    void onTell(int file, int32_t result, uint32_t position) override;

private:
    void calling(const CallEvent& event) override;
    void called(const CallEvent& event) override;
    void roundLimit() override;
    bool afterRead(int32_t result) override;
    void line_(const std::string& line);

    TraceOptions options_;
    std::string text_;
    std::function<bool(std::string_view)> out_;
    bool outFailed_ = false;
    int32_t lastRead_ = 0;
};

// The whole standard read sequence for one document; the trace text.
std::string traceDocument(const Filter& filter, FileObject& file, const TraceOptions& options = {});
std::string traceDocument(const Filter& filter, std::unique_ptr<FileObject> file, const TraceOptions& options = {});

// Property-set mode: the SummaryInformation and DocumentSummaryInformation
// streams of a compound file through the exported readers, each with its own
// selector and character stream. Streams the file lacks print nothing.
std::string traceProperties(const Filter& filter, FileObject& compoundFile, bool io = false);
std::string traceProperties(const Filter& filter, std::unique_ptr<FileObject> compoundFile, bool io = false);

}  // namespace shw3host
