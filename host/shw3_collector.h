// shw3_collector.h: an output sink that gathers what the filter sends about
// a document into plain data: its sections (a note's text, a slide's name
// and objects) and its properties with typed values, the text converted to
// UTF-8 by the character sets in force. Renderers (text, JSON) and
// extraction work from this; the drivers below run the standard road or the
// property-set readers with it, as sessions of the host's one driver, and
// keep a document whole or hand its sections on one by one as they end.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shw3_charset.h"
#include "shw3_driver.h"
#include "shw3_files.h"
#include "shw3_loader.h"
#include "shw3_sink.h"

namespace shw3host {

// Host property codes of the document properties.
enum PropertyCode : uint32_t {
    kPropComments = 1,
    kPropKeywords = 2,
    kPropLastAuthor = 3,
    kPropAuthor = 4,
    kPropSubject = 5,
    kPropTitle = 6,
    kPropCategory = 16,
    kPropRevisionNumber = 48,
    kPropManager = 60,
    kPropCompany = 61,
    kPropFirstUserDefined = 62,  // index in the user-defined section + 62
};

struct PropertyValue {
    enum class Kind { None, String, Integer, Real, Boolean, Date };
    Kind kind = Kind::None;
    std::string text;      // String (UTF-8)
    int32_t integer = 0;   // Integer
    double real = 0;       // Real; Date: days since 1601-01-01 00:00 UTC
    bool boolean = false;  // Boolean
};

struct CollectedProperty {
    uint32_t code = 0;
    uint32_t tag = 0;       // type << 16 | code, or the code alone for strings
    std::string name;       // user-defined properties
    PropertyValue value;
    uint32_t unmapped = 0;  // characters that became U+FFFD

    // Named by the document's dictionary rather than by its code; every
    // front end tells the two kinds apart by this one test.
    bool userDefined() const { return code >= kPropFirstUserDefined; }
};

struct CollectedObject {
    uint32_t offset = 0;  // objectDataPos
    uint32_t length = 0;  // objectDataLen
    uint32_t flags = 0;   // objectFlags
    std::string stream;   // stream that holds the data; empty: the file itself
};

struct CollectedSection {
    bool note = false;
    std::string name;
    std::string text;
    uint32_t unmapped = 0;
    std::vector<CollectedObject> objects;
};

struct CollectedDocument {
    std::vector<CollectedProperty> properties;
    std::vector<CollectedSection> sections;

    // The property of a code, or null.
    const CollectedProperty* property(uint32_t code) const;
};


class DocumentCollector : public OutputSink {
public:
    DocumentCollector();
    ~DocumentCollector() override;

    // A section's text is cut once it holds this many bytes of UTF-8; what
    // was cut is in cutTexts().
    void limitText(uint64_t bytes) { maxText_ = bytes; }
    // "note 2: its text was cut at 67108864 bytes", one for each section cut.
    const std::vector<std::string>& cutTexts() const { return cutTexts_; }

    // Called by the driver before each VwStreamSection.
    void beginSection();
    // Ends open texts; call once the filter is done.
    void finish();
    // Ends the section in progress, its text complete, and moves it out of
    // the document: until the next beginSection no section is in progress.
    // Nothing when none is.
    std::optional<CollectedSection> takeSection();
    CollectedDocument& document() { return document_; }
    // The number of breaks seen so far (any kind).
    uint64_t breaks() const { return breaks_; }

    void emitChar(uint32_t ch) override;
    void emitSpecialChar(uint32_t code) override;
    int32_t emitBreak(uint32_t kind, uint32_t zero) override;
    void setSectionKind(uint32_t seven, uint32_t variant, uint32_t zero) override;
    void setSectionName(const char* name) override;
    void emitObjectInfo(const uint8_t* record) override;
    void openTag(uint32_t tag, uint32_t value, const void* extra) override;
    void closeTag(uint32_t tag, uint32_t value) override;
    void applyFormat(uint32_t two, uint32_t zero, uint32_t format) override;
    void emitValue(uint32_t kind, uint32_t zero, const uint8_t* block) override;
    void selectCharSet(uint32_t selector) override;
    void emitFixedText(uint32_t item) override;

private:
    CollectedSection& section();
    void endProperty();
    void endName();
    void endSectionText();
    bool textFull();

    CollectedDocument document_;
    // Taken from the ones the thread keeps, and given back.
    std::unique_ptr<CharsetConverter> converter_;
    uint32_t selector_ = SO_CHARSET_DEFAULT;
    bool inSection_ = false;
    bool inProperty_ = false;
    bool inName_ = false;
    int formatDepth_ = 0;         // inside number-format definitions
    int32_t appliedFormat_ = 0;   // the format bound to the next value
    TextBuilder sectionText_;
    uint64_t maxText_ = UINT64_MAX;
    bool textCut_ = false;  // of the section in progress
    uint32_t notes_ = 0;    // note sections begun, for the names of cut texts
    std::vector<std::string> cutTexts_;
    TextBuilder propertyText_;
    TextBuilder nameText_;
    uint64_t breaks_ = 0;
};

// What the collector accepts of one document, by the size of its
// presentation data, so that a small damaged file cannot take hours or all
// the memory. An intact document sends at most one item (a section, a
// character or an object) for every two bytes of its data: note texts are
// 16-bit words, object entries of slide records take four bytes or more,
// and every section has a directory entry of eight; these regions do not
// overlap. It reads its data once, plus a few kilobytes of refills for each
// section and object. The limits allow twice that, and a small allowance.
struct CollectLimits {
    uint64_t itemsPerByte = 1;
    uint64_t itemAllowance = 4096;
    uint64_t readPerByte = 8;
    uint64_t readPerStep = 8192;  // per section and object: directory, entry and packet refills
    uint64_t readAllowance = 1 << 20;
    // Bytes of UTF-8 a section's text may hold; past them it is cut, with a
    // warning, so that a document's memory is bounded whatever it holds.
    uint64_t maxText = kDefaultMaxText;
    static constexpr uint64_t kDefaultMaxText = 64u << 20;

    uint64_t items(uint64_t dataSize) const { return itemsPerByte * dataSize + itemAllowance; }
    uint64_t reads(uint64_t dataSize, uint64_t steps) const {
        return readAllowance + readPerByte * dataSize + readPerStep * steps;
    }
};

// Takes a document's sections one at a time as they end, so that they need
// not all be held at once.
class SectionReceiver {
public:
    virtual ~SectionReceiver() = default;
    // Once, before the first section (or at the end of a document that has
    // none): the filter's name of the format and the document's properties,
    // all of them by then, since the filter sends its own with the first
    // section and the document-summary set is read before the road.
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

struct CollectOptions {
    std::optional<int32_t> fileType;  // else detected from the file
    uint64_t maxRounds = kDefaultMaxRounds;
    CollectLimits limits;
    // Also read the DocumentSummaryInformation stream of a compound file
    // through the exported reader (category, manager, company, user-defined),
    // before the road; its properties follow the filter's own.
    bool documentSummary = true;
    // Takes the sections as they end instead of the result; what it was
    // given of a document that is then given up is no part of any document.
    SectionReceiver* receiver = nullptr;
    // Takes the position state each section kept or handed on starts from.
    PositionKeeper* positions = nullptr;
    // Only what comes before the sections: the open and one announcement,
    // which brings the filter's properties; no section is read.
    bool headOnly = false;
    // The road stops at this time, and the document is given up.
    std::optional<std::chrono::steady_clock::time_point> deadline;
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
    // the file holds by its own account (a stream cut short): the road was
    // stopped after that round, and what came before is the document.
    bool readFailed = false;
    uint64_t items = 0;      // sections, characters and objects the filter sent
    uint64_t bytesRead = 0;  // bytes the document's files gave the filter
};

// The standard road over one document with a collector: open, rounds of
// section and read until -1 (or until a read sends no break at all, which
// means the filter has nothing more to give), close. A document that sends
// or reads more than the limits allow is given up as damaged: it stops at
// the first item or read past them, and nothing of it is kept (a receiver
// may have been given its first sections).
// The file stays the caller's, at its place in the stream: the same open
// file then serves extraction.
CollectResult collectDocument(const Filter& filter, FileObject& file, const CollectOptions& options = {});
CollectResult collectDocument(const Filter& filter, std::unique_ptr<FileObject> file, const CollectOptions& options = {});

// The one section that starts from state (taken by a road over the same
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
