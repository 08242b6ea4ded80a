// shw3_collector.h: an output sink that gathers what the filter sends about
// a document into plain data: its sections (a note's text, a slide's name
// and objects) and its properties with typed values, the text converted to
// UTF-8 by the character sets in force. Renderers (text, JSON) and
// extraction work from this; shw3_collect_drivers runs the filter with it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shw3_charset.h"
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
    // What emitChar and selectCharSet do for each, in turn.
    void emitRun(const CharRun& run) override;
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
    bool dropsZeros() const;
    void appendCodes(std::span<const uint32_t> codes);
    void appendSectionCodes(std::span<const uint32_t> codes);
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

}  // namespace shw3host
