// shw3view.cpp: the inspector's command line: options, the list of files,
// and the batch run that prints each file's report, JSON line or trace.
#include <CLI/CLI.hpp>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "shw3_files.h"
#include "shw3_loader.h"
#include "shw3view_batch.h"
#include "shw3view_cleanup.h"
#include "shw3view_file.h"
#include "shw3view_isolate.h"
#include "shw3_tool_io.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitSomeFailed = 1;
// Every file was read, but some only in part: their warnings say what of
// them is missing (a property set that could not be read whole).
constexpr int kExitPartlyRead = 3;

// Option texts fit a terminal 80 columns wide beside CLI11's column of names.
constexpr size_t kHelpWidth = 52;
std::string help(std::string_view text) { return shw3tools::wrapped(text, kHelpWidth); }

constexpr const char* kAbout =
    "shw3view " SHW3_VERSION ": shows what slide-show documents of the \"D E Vededavevorir\" format hold: the "
    "speaker notes, the graphic objects of each slide and the document's properties, read through the shw3 filter "
    "library.";

constexpr const char* kFooter = R"(File types:
  1550  the presentation data in a file of its own.
  1555  a compound file: one file that holds named streams, as office
        programs write them. Its stream "VirozarOzediz_MAIN" holds the
        presentation data; the streams "SummaryInformation" and
        "DocumentSummaryInformation" hold its properties (title, author,
        dates, template, user-defined values, ...).
  A file that starts with the compound-file signature is read as type
  1555, any other as type 1550, unless --type says otherwise.

Output:
  A readable report per file, or with --json one JSON object per file on a
  line of its own (its fields are described in docs/shw3view.schema.json
  and in shw3view(1)), or with --text the notes' text alone, in the order
  the files were given. What goes wrong
  with a file is one line on standard error, "shw3view: FILE: why", and with
  --json also {"file": ..., "error": {"code": ..., "message": ...}}.

Exit status:
  0  every file was read.
  1  some file could not be read, output could not be written, or the
     filter library could not be loaded.
  2  the command line is wrong.
  3  every file was read, but some only in part (see their warnings).)";

// A count of 1 or more, with a message in words where it is not.
CLI::Validator atLeastOne() {
    return CLI::Validator(
        [](std::string& value) -> std::string {
            unsigned long long n = 0;
            if (!CLI::detail::lexical_cast(value, n) || n == 0) return "must be a whole number, 1 or more, not " + value;
            return {};
        },
        "");
}

std::string files(size_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); }

// The one line that counts the files skipped, by why; empty when none were.
std::string skippedLine(size_t notPresentations, bool properties, size_t otherExtensions,
                        const std::vector<std::string>& extensions) {
    std::vector<std::string> parts;
    if (notPresentations != 0) {
        parts.push_back(std::string(notPresentations == 1 ? "that is not a " : "that are not ") +
                        (properties ? (notPresentations == 1 ? "compound file" : "compound files")
                                    : (notPresentations == 1 ? "presentation" : "presentations")));
    }
    if (otherExtensions != 0) {
        std::string endings;
        for (size_t i = 0; i < extensions.size(); ++i) {
            endings += (i == 0 ? "." : i + 1 == extensions.size() ? " or ." : ", .") + extensions[i];
        }
        parts.push_back(std::string(otherExtensions == 1 ? "whose name does not end in " : "whose names do not end in ") +
                        endings);
    }
    if (parts.empty()) return {};
    if (parts.size() == 1) return "skipped " + files(notPresentations + otherExtensions) + " " + parts[0];
    return "skipped " + files(notPresentations + otherExtensions) + ": " + std::to_string(notPresentations) + " " +
           parts[0] + ", " + std::to_string(otherExtensions) + " " + parts[1];
}

// The run itself; main gives what it throws one line.
int runShw3view(int argc, char** argv) {
    shw3tools::ensureStandardDescriptors();
    shw3tools::failWritesPastFileSizeLimit();
    // Each file's memory is given back when it is done and taken again for
    // the next: the heap grows in steps of a megabyte and keeps up to 8 MiB
    // free at its top, so that a batch does not ask the kernel for fresh
    // pages (and fault them in) file after file.
    mallopt(M_TOP_PAD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 8 << 20);
    CLI::App app{shw3tools::wrapped(kAbout, 78), "shw3view"};
    app.footer(kFooter);
    app.get_formatter()->column_width(28);
    app.set_help_flag("-h,--help", "print this help and exit");
    app.set_version_flag("--version", "shw3view " SHW3_VERSION, "print the version and exit");
    shw3view::ViewOptions options;
    bool json = false;
    bool plainText = false;
    bool print0 = false;
    bool noHash = false;
    bool trace = false;
    bool progressForced = false;
    int forcedType = 0;
    std::string extractDir;
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    std::string filterPath;
    std::vector<std::string> files;
    shw3view::ListOptions listing;
    std::vector<std::string> extensions;
    bool noRecurse = false;

    auto* jsonFlag = app.add_flag("--json", json, help("print one JSON object per file, each on a line of its own, instead "
                                                       "of the readable report"));
    auto* traceFlag = app.add_flag(
        "--trace", trace,
        help("print the call trace instead: one line for every call between this program and the filter while the "
             "document is read the usual way (open it, then sections and reads until the end, then close it); the "
             "format is described in docs/trace-format.md"));
    app.add_flag("--trace-io", options.trace.io,
                 help("with --trace: also print the filter's byte-level file operations (the Read, Seek and Tell "
                      "lines)"))
        ->needs(traceFlag);
    jsonFlag->excludes(traceFlag);
    auto* textFlag = app.add_flag(
        "--text", plainText,
        help("print only the notes' text, as plain UTF-8 for an index: each note with its own tabs and line ends, "
             "an empty line between notes; with several files, each file's text after a line \"==> FILE <==\""));
    textFlag->excludes(jsonFlag)->excludes(traceFlag);
    app.add_flag("--print0", print0,
                 help("with --text: end each file's text with a NUL byte instead of the \"==> FILE <==\" lines"))
        ->needs(textFlag);
    app.add_flag("--no-hash", noHash,
                 help("with --json: leave out \"sha256\", the hash of each file's bytes (it costs a pass over the "
                      "file)"))
        ->needs(jsonFlag);
    app.add_option("--type", forcedType,
                   help("read every file as this file type, 1550 or 1555 (see File types below), instead of telling "
                        "the type by the file's first bytes"))
        ->type_name("TYPE")
        ->check(CLI::IsMember({1550, 1555}).description(""));
    app.add_option("--answer-section", options.trace.answerSection,
                   help("with --trace: the answer given to the filter at the end of each section: 1 (the default) "
                        "makes it end its read there, 0 lets it go on to the next section in the same read"))
        ->type_name("0|1")
        ->check(CLI::IsMember({0, 1}).description(""))
        ->needs(traceFlag);
    app.add_option("--answer-object", options.trace.answerObject,
                   help("with --trace: the answer given at the end of each object: 0 (the default) lets the filter "
                        "go on, 1 makes it stop reading that slide"))
        ->type_name("0|1")
        ->check(CLI::IsMember({0, 1}).description(""))
        ->needs(traceFlag);
    app.add_option("--max-rounds", options.trace.maxRounds,
                   help("with --trace: stop after this many rounds (a round is one section start and one read; "
                        "default 1000000), so that a document that never ends still gives a trace"))
        ->type_name("N")
        ->check(atLeastOne())
        ->needs(traceFlag);
    auto* propertiesFlag = app.add_flag(
        "--properties", options.properties,
        help("read only the property sets (title, author, dates, user-defined values, ...) of compound files, also "
             "of other programs' documents, instead of reading presentations"));
    propertiesFlag->excludes(textFlag);
    app.add_option("--extract", extractDir,
                   help("also write each object's data to a file of its own below this folder, named "
                        "FILE.SECTION.N.EXT; EXT names the format the data starts with (png, jpg, gif, bmp, tif, "
                        "wmf, emf, pdf), else it is bin"))
        ->type_name("FOLDER")
        ->excludes(traceFlag)
        ->excludes(textFlag)
        ->excludes(propertiesFlag);
    std::string sectionRange;
    app.add_option("--section", sectionRange,
                   help("show only section N (the notes come first, then the slides; the first is 1), or sections N "
                        "to M with N-M; each is read on its own, from where one walk of the document found it "
                        "starts"))
        ->type_name("N[-M]")
        ->check(CLI::Validator(
            [](std::string& value) -> std::string {
                return shw3view::parseSectionRange(value) ? std::string() : "must be N or N-M, 1 <= N <= M, not " + value;
            },
            ""))
        ->excludes(traceFlag)
        ->excludes(propertiesFlag)
        ->excludes("--extract");
    app.add_option("-j,--jobs", jobs,
                   help("read this many files at once (default: the number of processor cores); the output stays "
                        "in the order of the files"))
        ->type_name("N")
        ->check(atLeastOne());
    app.add_option("--max-text", options.maxText,
                   help("cut the text of a section once it holds this many bytes (default 64MiB; suffixes k, M, G "
                        "and KiB, MiB, GiB count in 1024s), with a warning, so that a document's memory stays "
                        "bounded whatever it holds"))
        ->type_name("BYTES")
        ->transform(CLI::AsSizeValue(false).description(""));
    bool isolate = false;
    shw3view::IsolateOptions isolation;
    auto* isolateFlag = app.add_flag(
        "--isolate", isolate,
        help("read each file in a worker process of its own (one per job, restarted when needed), so that a file "
             "that crashes the reader, never ends or takes too much memory is that file's error line (crashed, "
             "timed-out, too-much-memory) and the run goes on; the output is the same as without it"));
    app.add_option("--timeout", options.timeout,
                   help("give up a file whose reading takes longer than this many seconds (timed-out); without "
                        "--isolate it is checked between the filter's sections, so a filter call that never "
                        "returns is stopped only with --isolate"))
        ->type_name("SECONDS")
        ->check(shw3tools::secondsBetween(0, 1e9));
    app.add_option("--max-memory", isolation.maxMemory,
                   help("with --isolate: give up a file whose worker takes more than this much memory "
                        "(too-much-memory); suffixes as for --max-text"))
        ->type_name("BYTES")
        ->transform(CLI::AsSizeValue(false).description(""))
        ->needs(isolateFlag);
    isolateFlag->excludes(traceFlag);
    bool isolatedWorker = false;
    std::string extractRoot;
    app.add_flag("--isolated-worker", isolatedWorker)->group("");
    app.add_option("--extract-root", extractRoot)->group("");
    app.add_flag("--only-presentations", options.onlyPresentations,
                 help("report only the files that are presentations (with --properties: compound files); the others, "
                      "such as other programs' documents in a mixed folder, are counted as skipped in one line on "
                      "standard error instead of being failures"));
    app.add_option("--ext", extensions,
                   help("read only files whose names end in this extension, in any case: --ext shw; give it again or "
                        "as a comma-separated list for several (--ext shw,pps); it applies to files found in folders "
                        "and to files named on the command line or standard input, and the files left out are "
                        "counted on standard error"))
        ->type_name("EXT")
        // One that names none ("", ".") would leave every file in, as if
        // the option were not given.
        ->check(CLI::Validator(
            [](std::string& value) -> std::string {
                if (!shw3view::extensionList({value}).empty()) return {};
                return "must name an extension, such as shw, not '" + value + "'";
            },
            ""))
        ->allow_extra_args(false);
    app.add_flag("--no-recurse", noRecurse,
                 help("read only the files that are directly in a folder given, not those in its subfolders"));
    app.add_flag("-0,--null", listing.nulSeparated,
                 help("file names on standard input (after -) are separated by NUL bytes, as find -print0 writes "
                      "them, instead of one a line; so names may hold line ends"));
    app.add_flag("--progress", progressForced,
                 help("show the count of files done on standard error even when it is no terminal (on a terminal it "
                      "is shown whenever there are several files)"));
    app.add_option("--filter", filterPath,
                   help("the filter library to load (default: the file named by $SHW3_FILTER, else libvs_shw3.so "
                        "installed beside this program)"))
        ->type_name("LIBRARY");
    app.add_option("FILE", files,
                   help("the documents to read: files, folders (every file in them and in their subfolders, in name "
                        "order), or - for file names read from standard input, one a line (see -0)"))
        ->type_name("")
        ->required();
    if (auto exit = shw3tools::parseCommandLine(app, argc, argv, "shw3view")) return *exit;
    if (json) options.output = shw3view::Output::Json;
    if (plainText) options.output = shw3view::Output::Plain;
    options.hash = !noHash;
    if (trace) options.output = shw3view::Output::Trace;
    if (forcedType != 0) options.fileType = forcedType;
    if (!extractDir.empty()) options.extractDir = extractDir;
    if (!sectionRange.empty()) options.sections = shw3view::parseSectionRange(sectionRange);

    std::string error;
    auto filter = shw3host::Filter::load(filterPath.empty() ? shw3host::Filter::defaultPath() : filterPath, &error);
    if (!filter) {
        std::cerr << "shw3view: cannot load the filter: " << error << '\n';
        return kExitSomeFailed;
    }

    if (isolatedWorker) {
        // A worker of --isolate: names come from the parent, outcomes go
        // back to it; everything else is the parent's.
        options.extractRoot = extractRoot;
        if (options.extractDir) shw3view::installCleanupHandlers();
        shw3view::loadLibrariesFirst();
        return shw3view::runWorker(
            [&](const std::string& path) {
                try {
                    return shw3view::inspectFile(*filter, path, options);
                } catch (const shw3host::HostFailure& failure) {
                    return shw3view::failedFile(path, failure.error(), options);
                } catch (const std::bad_alloc&) {
                    return shw3view::failedFile(path, {shw3host::ErrorCode::NoMemory, "out of memory"}, options);
                }
            },
            isolation.maxMemory);
    }

    listing.recurse = !noRecurse;
    listing.extensions = shw3view::extensionList(extensions);
    // Listing goes on in a thread of its own while the files already found
    // are read; it owns what it needs, since after a stop it may be left
    // waiting on standard input when the run ends.
    auto feed = std::make_shared<shw3view::InputFeed>();
    struct Listing {
        shw3view::ListSummary summary;
        bool outOfMemory = false;  // the list ended early: the files after were never met
        std::atomic<bool> done{false};
    };
    auto listed = std::make_shared<Listing>();
    auto list = [feed, listed, files, listing] {
        try {
            listed->summary = shw3view::listInputs(files, std::cin, listing, *feed);
        } catch (const std::bad_alloc&) {
            listed->outOfMemory = true;  // the feed is closed: what was listed is read
        }
        listed->done.store(true, std::memory_order_release);
    };
    // Where its thread cannot be started (a limit on memory or on
    // processes), the whole list is made first, here; a run given up while
    // it lists leaves it to end on its own.
    struct Lister {
        std::thread thread;
        ~Lister() {
            if (thread.joinable()) thread.detach();
        }
    } listing_;
    std::thread& lister = listing_.thread;
    try {
        lister = std::thread(list);
    } catch (const std::system_error&) {
        list();
    } catch (const std::bad_alloc&) {
        list();
    }
    if (options.extractDir) {
        std::vector<std::string> paths;
        for (const auto& item : feed->all()) paths.push_back(item.path);
        options.extractRoot = shw3view::commonFolder(paths);
    }
    // Extraction's temporary files go with the run when it is interrupted,
    // and what standard output holds goes out first.
    shw3view::installCleanupHandlers();
    // Asked only where the answer matters: it waits for a second file or the
    // end of the list, and the reading can start before.
    auto manyFiles = [&feed] { return feed->many(); };
    const bool progress = progressForced || (isatty(STDERR_FILENO) != 0 && manyFiles());
    bool writeFailed = false;
    // --text over several files: each file's text after a line naming it,
    // an empty line before every such line but the first, as head and tail
    // print them; with --print0, a NUL after each file's text instead.
    const bool nameFiles = options.output == shw3view::Output::Plain && !print0 && manyFiles();
    bool printedAny = false;
    size_t partlyRead = 0;
    size_t notPresentations = 0;
    if (options.output == shw3view::Output::Trace) {
        // Traces go out as they are made, one file after the other: a
        // trace can be far larger than memory. Several traces in one
        // output: a line the trace format never starts with marks where
        // each file's trace begins.
        jobs = 1;
        options.markTraces = manyFiles();
        options.traceOut = [](std::string_view text, std::string* why) {
            shw3view::OutputWrite writing;
            return shw3view::writeOutput(text, why);
        };
    }
    if (isolate) {
        isolation.timeout = options.timeout;
        isolation.command = shw3view::workerCommand(
            options, filterPath.empty() ? shw3host::Filter::defaultPath() : filterPath, isolation.maxMemory);
        // A worker that died shows as the end of its output, not a signal.
        signal(SIGPIPE, SIG_IGN);
    }
    // Standard output is written a piece at a time, not after every file;
    // a terminal is written after every file, as a reader waits for each.
    const bool toTerminal = isatty(STDOUT_FILENO) != 0;
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastWrite = Clock::now();
    std::optional<std::string> outputFailed;
    auto flush = [&] {
        std::string why;
        shw3view::OutputWrite writing;
        if (!outputFailed && !shw3view::flushOutput(&why)) outputFailed = why;
        lastWrite = Clock::now();
    };
    // The document at the head of the order goes out as it is read, in
    // pieces: its line, once begun, ends before a signal ends the run.
    // Where a failure after the first piece is a designed outcome or would
    // break the output's shape (a worker's outcome, extraction's failures
    // after reading, a time-out, the NUL after each file's text),
    // documents are held whole and a failure is their error alone.
    const bool inPieces = !isolate && !options.extractDir && !print0 && options.timeout <= 0 &&
                          options.output != shw3view::Output::Trace && !options.properties;
    std::optional<shw3view::OutputWrite> lineBegun;
    const shw3view::InputItem* framedItem = nullptr;  // the file whose "==> FILE <==" line went out
    // --text over several files: the line that names a file before its text.
    auto frame = [&](const shw3view::InputItem& item) {
        std::string framed;
        if (options.output == shw3view::Output::Plain && framedItem != &item) {
            if (nameFiles) framed = std::string(printedAny ? "\n" : "") + "==> " + item.path + " <==\n";
            framedItem = &item;
            printedAny = true;
        }
        return framed;
    };
    size_t failed = shw3view::runBatch(
        *feed, jobs, progress,
        [&](const shw3view::InputItem& item, const shw3view::AtHead& atHead) {
            if (!item.error.empty()) {
                return shw3view::failedFile(item.path, {shw3host::ErrorCode::Unreadable, item.error}, options);
            }
            shw3view::PieceOutput pieces;
            if (inPieces) {
                pieces = [&](std::string_view text, std::string* why) {
                    if (!atHead()) return shw3view::Piece::Held;
                    if (!lineBegun) lineBegun.emplace();
                    shw3view::OutputWrite writing;
                    const bool written = shw3view::writeOutput(frame(item), why) && shw3view::writeOutput(text, why);
                    return written ? shw3view::Piece::Written : shw3view::Piece::Failed;
                };
            }
            // What is thrown while one file is read is that file's error
            // line; the batch goes on with the next one. A file that
            // runs out of memory before its turn (nothing of it written)
            // goes back to the runner, which reads it again in its turn
            // with the memory there is then: a shortage that passes
            // costs no file.
            try {
                if (isolate) return shw3view::inspectIsolated(item.path, isolation, options);
                return shw3view::inspectFile(*filter, item.path, options, item.regular, pieces);
            } catch (const shw3host::HostFailure& failure) {
                return shw3view::failedFile(item.path, failure.error(), options);
            } catch (const std::bad_alloc&) {
                if (!atHead()) throw;
                return shw3view::failedFile(item.path, {shw3host::ErrorCode::NoMemory, "out of memory"}, options);
            }
        },
        [&](const shw3view::InputItem& item, const shw3view::FileOutcome& outcome) {
            if (outcome.skipped) {
                ++notPresentations;
                return true;
            }
            std::string why;
            std::string framed;
            const std::string* out = &outcome.out;
            if (options.output == shw3view::Output::Plain && (!outcome.failed || outcome.begun)) {
                framed = frame(item);
                framed += outcome.out;
                if (print0) framed += '\0';
                out = &framed;
            }
            // A signal that ends the run waits until the line is out.
            shw3view::OutputWrite writing;
            const bool said = !outcome.errors.empty() || !outcome.warnings.empty();
            bool written = !outputFailed && !outcome.writeFailed && shw3view::writeOutput(*out, &why);
            // What a file says on standard error follows its output.
            if (written && (toTerminal || said)) {
                written = shw3view::flushOutput(&why);
                lastWrite = Clock::now();
            }
            lineBegun.reset();  // the line is whole: a signal waits for writing alone
            if (!written) {
                if (outcome.writeFailed) why = *outcome.writeFailed;
                if (outputFailed) why = *outputFailed;
                std::fprintf(stderr, "shw3view: standard output: cannot write: %s\n", why.c_str());
                writeFailed = true;
                return false;
            }
            if (!outcome.failed && !outcome.warnings.empty()) ++partlyRead;
            const std::string name = shw3tools::oneLineName(item.path);
            for (const std::string& w : outcome.warnings) {
                std::fprintf(stderr, "shw3view: %s: warning: %s\n", name.c_str(), w.c_str());
            }
            for (const std::string& e : outcome.errors) std::fprintf(stderr, "shw3view: %s: %s\n", name.c_str(), e.c_str());
            return true;
        },
        [&](bool surely) {
            // Before a wait, and every few milliseconds of reading the next
            // file here: a slow batch into a pipe still shows its lines.
            if (!shw3view::outputHeld() || (!surely && Clock::now() - lastWrite < std::chrono::milliseconds(2))) {
                return true;
            }
            flush();
            if (!outputFailed) return true;
            std::fprintf(stderr, "shw3view: standard output: cannot write: %s\n", outputFailed->c_str());
            writeFailed = true;
            return false;
        });
    if (!writeFailed) {
        std::string why;
        shw3view::OutputWrite writing;
        if (outputFailed || !shw3view::flushOutput(&why)) {
            std::fprintf(stderr, "shw3view: standard output: cannot write: %s\n",
                         (outputFailed ? *outputFailed : why).c_str());
            writeFailed = true;
        }
    }
    // A stopped run does not wait for listing still stuck on its input.
    const bool listingDone = !writeFailed || listed->done.load(std::memory_order_acquire);
    if (lister.joinable() && listingDone) {
        lister.join();
    } else if (lister.joinable()) {
        lister.detach();
    }
    const shw3view::ListSummary summary = listingDone ? listed->summary : shw3view::ListSummary{};
    // What listing left out, once it is known: after the results.
    for (const std::string& note : summary.notes) std::fprintf(stderr, "shw3view: %s\n", note.c_str());
    if (const std::string line = skippedLine(notPresentations, options.properties, summary.otherExtensions, listing.extensions);
        !line.empty()) {
        std::fprintf(stderr, "shw3view: %s\n", line.c_str());
    }
    if (listingDone && listed->outOfMemory) {
        std::fputs("shw3view: out of memory while listing the files: those not listed were left out\n", stderr);
    }
    if (failed != 0 || writeFailed || (listingDone && listed->outOfMemory)) return kExitSomeFailed;
    return partlyRead != 0 ? kExitPartlyRead : kExitOk;
}
}  // namespace

int main(int argc, char** argv) {
    // Memory that could not be had outside a file's own reading ends the
    // run with one line, after what was printed before.
    try {
        return runShw3view(argc, argv);
    } catch (const std::bad_alloc&) {
        std::string why;
        shw3view::OutputWrite writing;
        shw3view::flushOutput(&why);
        std::fputs("shw3view: out of memory: the run stopped\n", stderr);
        return kExitSomeFailed;
    }
}
