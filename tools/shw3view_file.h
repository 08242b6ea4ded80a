// shw3view_file.h: what shw3view does with one file: open it through the
// host, drive the filter over it in the chosen mode, and give back the
// output, the error lines and the warnings, so that a batch can print files
// in order.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shw3_collect_drivers.h"
#include "shw3_errors.h"
#include "shw3_loader.h"
#include "shw3_trace.h"

namespace shw3view {

// Text: the readable report; Plain: the notes' text alone.
enum class Output { Text, Json, Trace, Plain };

struct ViewOptions {
    Output output = Output::Text;
    bool properties = false;              // property-set mode
    bool hash = true;                     // the JSON carries the file's SHA-256
    // Files that are no presentations (in property-set mode: no compound
    // files) are skipped, not failures.
    bool onlyPresentations = false;
    shw3host::TraceOptions trace;         // for Output::Trace
    std::optional<int32_t> fileType;      // --type
    uint64_t maxText = shw3host::CollectLimits::kDefaultMaxText;  // --max-text
    double timeout = 0;  // --timeout, a deadline checked between the filter's rounds
    std::optional<std::string> extractDir;
    // With extraction: the folder that holds every input, so that each input
    // gets its own place below the target (its path below this folder).
    std::string extractRoot;
    // Trace mode: where each trace goes as it is made (a trace can be far
    // larger than memory), and whether each starts with a line naming its
    // file (with traceOut only). Returns false with the reason when the
    // output failed.
    std::function<bool(std::string_view, std::string*)> traceOut;
    bool markTraces = false;
    // --section: only sections first to last (1-based, both included), each
    // read on its own from where it starts, found by one walk.
    std::optional<std::pair<uint64_t, uint64_t>> sections;
};

struct FileOutcome {
    std::string out;                  // for standard output
    std::vector<std::string> errors;  // "what went wrong", one per line
    // What of a file that was read could not be: it was read only in part.
    std::vector<std::string> warnings;
    // The output itself failed (trace mode writes as it goes): why.
    std::optional<std::string> writeFailed;
    bool failed = false;
    bool skipped = false;  // with onlyPresentations: not a presentation; nothing to print
    // The document failed after its output had passed its first piece (and
    // so may have gone out in part): out is the rest of what was read, and
    // in JSON it ends the line begun with the error (see PieceOutput).
    bool begun = false;
};

// Where a document's output may go while it is read, in pieces of about
// kOutputPiece bytes, each ending with a section: Written when the piece
// went out, Held when it must wait (the document is not at the head of the
// output order yet), Failed with *why set when the output failed. A
// document read with one is printed the same, except one that fails after
// its output passed its first piece: what was read of it is printed, its
// JSON line ending with "error" after the sections read; the error line is
// on standard error as for any other.
enum class Piece { Written, Held, Failed };
using PieceOutput = std::function<Piece(std::string_view text, std::string* why)>;

// listedRegular: the listing found a regular file at path (see
// openDocumentFile).
FileOutcome inspectFile(const shw3host::Filter& filter, const std::string& path, const ViewOptions& options,
                        bool listedRegular = false, const PieceOutput& pieces = {});
// Removes the temporary files that worker, a process killed or dead while
// it extracted the objects of the input at path, left: regular files named
// as its extraction names them (FILE.SECTION.N.part-PID-K), in that input's
// folder below the target, reached without following a link.
void removeWorkerTemporaries(const std::string& path, const ViewOptions& options, pid_t worker);

// The outcome of a file that failed before it could be inspected.
FileOutcome failedFile(const std::string& path, const shw3host::HostError& error, const ViewOptions& options);

// "N" or "N-M" (1 <= N <= M) as the first and last section, both included.
std::optional<std::pair<uint64_t, uint64_t>> parseSectionRange(std::string_view text);

// The folder that holds all the given paths (their common parent, made
// absolute), for ViewOptions::extractRoot.
std::string commonFolder(const std::vector<std::string>& paths);

}  // namespace shw3view
