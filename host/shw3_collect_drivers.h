// shw3_collect_drivers.h: the filter run with a collector, as sessions of
// the host's one driver: the standard read sequence over a document (kept whole, or
// its sections handed on one by one as they end), one section read again
// from its position state, and the property-set readers over a compound
// file's streams.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shw3_collect_limits.h"
#include "shw3_collector.h"
#include "shw3_driver.h"
#include "shw3_files.h"
#include "shw3_loader.h"
#include "shw3_sink.h"

namespace shw3host {

// Takes a document's sections one at a time as they end, so that they need
// not all be held at once.
class SectionReceiver {
public:
    virtual ~SectionReceiver() = default;
    // Once, before the first section (or at the end of a document that has
    // none): the filter's name of the format and the document's properties,
    // all of them by then, since the filter sends its own with the first
    // section and the document-summary set is read before the read sequence.
    virtual void start(std::string_view formatName, const CollectedDocument& properties) = 0;
    virtual void section(const CollectedSection& section) = 0;
};

// The filter's position state (what VwGetData gives): everything the read
// loop needs to go on from a section boundary.
using PositionState = std::array<uint8_t, SHW3_POSITION_SIZE>;

// Takes the position state at the start of every section that is handed
// on, so that the section can be read again later on its own.
class PositionKeeper {
public:
    virtual ~PositionKeeper() = default;
    // In the order of the sections: the state the section starts from.
    virtual void sectionStartsAt(const PositionState& state) = 0;
};

// What a caller asks of a document's reading: the one set of options every
// front end fills, from the command line to the C interface.
struct ReadOptions {
    std::optional<int32_t> fileType;  // else detected
    uint64_t maxRounds = kDefaultMaxRounds;
    bool documentSummary = true;      // also the DocumentSummaryInformation set
    bool metadata = true;             // also the host's reading of a compound file's property sets
    bool hash = true;                 // also the SHA-256 of the file's bytes
    // How much a document may send for its size, and a section's text at
    // most (cut there, with a warning).
    CollectLimits limits;
    // Reading stops at this time, checked between the filter's rounds, and
    // the document fails (timed-out), so that a service frees its worker and
    // a batch goes on; none: no end.
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

// A collector's run: what was asked, and where its sections and positions go.
struct CollectOptions {
    ReadOptions read;
    // Takes the sections as they end instead of the result; what it was
    // given of a document that is then given up is no part of any document.
    SectionReceiver* receiver = nullptr;
    // Takes the position state each section kept or handed on starts from.
    PositionKeeper* positions = nullptr;
    // Only what comes before the sections: the open and one announcement,
    // which brings the filter's properties; no section is read.
    bool headOnly = false;
};

struct CollectResult {
    int32_t fileType = 0;
    int32_t openResult = 0;
    std::string formatName;  // from the filter information record
    CollectedDocument document;  // without its sections when a receiver took them
    // Set when the document was given up because reading it would take far
    // more than its size can hold (a damaged packet index that points many
    // sections at the same data); what it says is why.
    std::string damaged;
    // Set when the document was given up at CollectOptions::deadline.
    bool timedOut = false;
    // Sections whose text was cut at CollectLimits::maxText: warnings.
    std::vector<std::string> cutTexts;
    // Set when a read of the document's files failed or came short of what
    // the file holds by its own account (a stream cut short): the read sequence was
    // stopped after that round, and what came before is the document.
    bool readFailed = false;
    uint64_t items = 0;      // sections, characters and objects the filter sent
    uint64_t bytesRead = 0;  // bytes the document's files gave the filter
};

// The standard read sequence over one document with a collector: open, rounds of
// section and read until -1 (or until a read sends no break at all, which
// means the filter has nothing more to give), close. A document that sends
// or reads more than the limits allow is given up as damaged: it stops at
// the first item or read past them, and nothing of it is kept (a receiver
// may have been given its first sections).
// The file stays the caller's, at its place in the stream: the same open
// file then serves extraction.
CollectResult collectDocument(const Filter& filter, FileObject& file, const CollectOptions& options = {});
CollectResult collectDocument(const Filter& filter, std::unique_ptr<FileObject> file, const CollectOptions& options = {});

// The one section that starts from state (taken by a read sequence over the same
// file through CollectOptions::positions): a fresh open, one announcement
// that readies the filter's records (its content is dropped), the state
// given back, then one round. Nothing when the filter refuses the file or
// the section is given up as damaged (*damaged says why).
std::optional<CollectedSection> collectSectionAt(const Filter& filter, FileObject& file, int32_t fileType,
                                                 const PositionState& state, std::string* damaged,
                                                 const CollectLimits& limits = {});

// Runs the exported property-set reader named routine over bytes with sink
// installed, as the property-set mode does: a fresh Shw3Proc, a character
// stream of the host's own over the bytes, the selector starting at the
// default. The reader's result, or -1 when the library lacks the routine.
int32_t readPropertyStream(const Filter& filter, const char* routine, std::span<const uint8_t> bytes,
                           OutputSink& sink);

// The property-set readers over the "\005SummaryInformation" and
// "\005DocumentSummaryInformation" streams of a compound file; appends to
// document. Streams the file lacks add nothing.
void collectPropertySets(const Filter& filter, FileObject& compoundFile, CollectedDocument& document,
                         bool summary = true, bool documentSummary = true);

}  // namespace shw3host
