// shw3_collector.cpp: the document collector sink: sections, objects and
// typed property values out of what the filter sends.
#include "shw3_collector.h"

#include <array>
#include <cstring>
#include <new>

#include "shw3_files.h"
#include "shw3_thread_kept.h"

namespace shw3host {

const CollectedProperty* CollectedDocument::property(uint32_t code) const {
    for (const CollectedProperty& p : properties) {
        if (p.code == code) return &p;
    }
    return nullptr;
}

namespace {

uint32_t u32At(const uint8_t* record, size_t offset) {
    uint32_t v;
    std::memcpy(&v, record + offset, sizeof v);
    return v;
}

constexpr int32_t kFormatDate = -16;

}  // namespace

namespace {

// Converters kept by each thread for its next documents: their iconv
// descriptors stay open, since opening one takes a lock that all threads
// share. A few, for collectors alive at once; their room is fixed, so that
// giving one back never asks for memory.
constexpr size_t kKeptConverters = 4;

struct KeptConverters {
    std::array<std::unique_ptr<CharsetConverter>, kKeptConverters> converters;
    size_t count = 0;
};

}  // namespace

DocumentCollector::DocumentCollector() {
    takeRuns();
    KeptConverters* kept = threadKept<KeptConverters>();
    if (kept != nullptr && kept->count > 0) {
        converter_ = std::move(kept->converters[--kept->count]);
    } else {
        converter_ = std::make_unique<CharsetConverter>();
    }
}

DocumentCollector::~DocumentCollector() {
    // Whatever a given-up document left waiting goes nowhere; a converter
    // that could not get memory for it is not kept, its state unknown.
    TextBuilder discarded;
    try {
        converter_->finish(discarded);
    } catch (const std::bad_alloc&) {
        return;
    }
    KeptConverters* kept = threadKept<KeptConverters>();
    if (kept != nullptr && kept->count < kKeptConverters) kept->converters[kept->count++] = std::move(converter_);
}

CollectedSection& DocumentCollector::section() {
    if (document_.sections.empty()) document_.sections.emplace_back();
    return document_.sections.back();
}

namespace {

// Cuts text to at most bytes, at the start of a character.
void cutAt(std::string& text, uint64_t bytes) {
    if (text.size() <= bytes) return;
    size_t end = static_cast<size_t>(bytes);
    while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0u) == 0x80u) --end;
    text.resize(end);
}

}  // namespace

void DocumentCollector::endSectionText() {
    if (!inSection_) return;
    converter_->finish(sectionText_);
    CollectedSection& s = section();
    if (s.text.empty()) {
        s.text = std::move(sectionText_.utf8);  // a large text is not copied
    } else {
        s.text += sectionText_.utf8;
    }
    s.unmapped += sectionText_.unmapped;
    sectionText_ = {};
    if (s.text.size() > maxText_) {
        cutAt(s.text, maxText_);
        textCut_ = true;
    }
    if (textCut_) {
        cutTexts_.push_back((s.note ? "note " + std::to_string(notes_) : quoteName(s.name)) +
                            ": its text was cut at " + std::to_string(maxText_) + " bytes");
        textCut_ = false;
    }
}

// Whether the text of the section in progress is full: what comes after is
// cut.
bool DocumentCollector::textFull() {
    if (sectionText_.utf8.size() < maxText_) return false;
    textCut_ = true;
    return true;
}

void DocumentCollector::beginSection() {
    endSectionText();
    document_.sections.emplace_back();
    inSection_ = true;
}

std::optional<CollectedSection> DocumentCollector::takeSection() {
    if (!inSection_) return std::nullopt;
    endSectionText();
    inSection_ = false;
    std::optional<CollectedSection> taken(std::move(document_.sections.back()));
    document_.sections.pop_back();
    return taken;
}

void DocumentCollector::finish() {
    endName();
    endProperty();
    endSectionText();
}

void DocumentCollector::emitChar(uint32_t ch) {
    if (inName_) {
        converter_->append(selector_, ch, nameText_);
    } else if (inProperty_) {
        converter_->append(selector_, ch, propertyText_);
        document_.properties.back().value.kind = PropertyValue::Kind::String;
    } else if (inSection_) {
        // A zero word is no character (the filler of a hole in the file).
        if (ch == 0 && selector_ == SO_CHARSET_DEFAULT) return;
        if (!textFull()) converter_->append(selector_, ch, sectionText_);
    }
}

// One pass over the run: stretches of codes go on as emitChar would put
// each, selector changes and escaped codes end them, and so does a zero
// word where it is no character (in a note under the default set).
void DocumentCollector::emitRun(const CharRun& run) {
    const std::span<const uint32_t> units = run.units();
    const size_t n = units.size();
    size_t start = 0;
    size_t i = 0;
    while (i < n) {
        const uint32_t u = units[i];
        // Codes from 1 to below kEscape: most of every run.
        if (u - 1 < CharRun::kEscape - 1) {
            ++i;
            continue;
        }
        if (u == 0 && !dropsZeros()) {
            ++i;
            continue;
        }
        if (i > start) appendCodes(units.subspan(start, i - start));
        if (u == 0) {
            i += 1;
        } else if (u == CharRun::kSelector) {
            selector_ = units[i + 1];
            i += 2;
        } else {
            appendCodes(units.subspan(i + 1, 1));
            i += 2;
        }
        start = i;
    }
    if (i > start) appendCodes(units.subspan(start, i - start));
}

// A zero word is no character in a section's text under the default set
// (the filler of a hole in the file). A user name is only ever inside a
// property.
bool DocumentCollector::dropsZeros() const {
    return !inProperty_ && inSection_ && selector_ == SO_CHARSET_DEFAULT;
}

// Codes under the selector in force, where emitChar would put each; no zero
// word that dropsZeros drops is among them.
void DocumentCollector::appendCodes(std::span<const uint32_t> codes) {
    if (inName_) {
        converter_->append(selector_, codes, nameText_);
    } else if (inProperty_) {
        converter_->append(selector_, codes, propertyText_);
        document_.properties.back().value.kind = PropertyValue::Kind::String;
    } else if (inSection_) {
        appendSectionCodes(codes);
    }
}

// Codes of the section text: in one call while the text cannot become full
// before the last of them, else each after the test emitChar makes.
void DocumentCollector::appendSectionCodes(std::span<const uint32_t> codes) {
    const uint64_t most = sectionText_.utf8.size() + CharsetConverter::mostGrowth(sectionText_, codes.size());
    if (most < maxText_) {
        converter_->append(selector_, codes, sectionText_);
        return;
    }
    for (uint32_t code : codes) {
        if (!textFull()) converter_->append(selector_, code, sectionText_);
    }
}

void DocumentCollector::emitSpecialChar(uint32_t code) {
    if (formatDepth_ > 0 || inProperty_ || !inSection_) return;
    if (code == SO_SPECIAL_TAB && !textFull()) {
        converter_->finish(sectionText_);
        sectionText_.utf8 += '\t';
    }
}

int32_t DocumentCollector::emitBreak(uint32_t kind, uint32_t /*zero*/) {
    ++breaks_;
    if (kind == SO_BREAK_LINE && inSection_ && !textFull()) {
        converter_->finish(sectionText_);
        sectionText_.utf8 += '\n';
    }
    return kind == SO_BREAK_SECTION ? 1 : 0;
}

void DocumentCollector::setSectionKind(uint32_t /*seven*/, uint32_t variant, uint32_t /*zero*/) {
    if (!inSection_) return;
    section().note = variant == SO_SECTION_VARIANT_NOTE;
    if (section().note) ++notes_;
}

void DocumentCollector::setSectionName(const char* name) {
    if (!inSection_) return;
    TextBuilder text;
    for (const char* p = name; *p != '\0'; ++p) {
        converter_->append(SO_CHARSET_DEFAULT, static_cast<uint8_t>(*p), text);
    }
    converter_->finish(text);
    section().name = text.utf8;
}

void DocumentCollector::emitObjectInfo(const uint8_t* record) {
    CollectedObject object;
    object.offset = u32At(record, SHW3_OBJECTINFO_DATAPOS);
    object.length = u32At(record, SHW3_OBJECTINFO_DATALEN);
    object.flags = u32At(record, SHW3_OBJECTINFO_FLAGS);
    const char* name = reinterpret_cast<const char*>(record + SHW3_OBJECTINFO_STREAMNAME);
    object.stream.assign(name, strnlen(name, SHW3_OBJECTINFO_STREAMNAME_SIZE));
    section().objects.push_back(std::move(object));
}

void DocumentCollector::openTag(uint32_t tag, uint32_t value, const void* extra) {
    switch (tag) {
        case SO_TAG_PROPERTY: {
            endName();
            endProperty();
            CollectedProperty property;
            property.tag = value;
            if (extra != nullptr) {
                std::memcpy(&property.code, extra, sizeof property.code);
            } else {
                property.code = value & 0xFFFFu;
            }
            // A string-typed property that sends no characters is empty, not
            // missing.
            if ((value >> 16) == 0) property.value.kind = PropertyValue::Kind::String;
            // Room for the two sets of an ordinary file at once, not grown
            // and moved property by property.
            if (document_.properties.empty()) document_.properties.reserve(24);
            document_.properties.push_back(std::move(property));
            inProperty_ = true;
            appliedFormat_ = 0;
            break;
        }
        case SO_TAG_USER_NAME:
            if (inProperty_) {
                endName();
                inName_ = true;
            }
            break;
        case SO_TAG_NUMBER_FORMAT: ++formatDepth_; break;
        default: break;
    }
}

void DocumentCollector::endName() {
    if (!inName_) return;
    converter_->finish(nameText_);
    if (!document_.properties.empty()) {
        document_.properties.back().name += nameText_.utf8;
        document_.properties.back().unmapped += nameText_.unmapped;
    }
    nameText_ = {};
    inName_ = false;
}

void DocumentCollector::endProperty() {
    if (!inProperty_) return;
    converter_->finish(propertyText_);
    CollectedProperty& p = document_.properties.back();
    if (p.value.kind == PropertyValue::Kind::String) p.value.text += propertyText_.utf8;
    p.unmapped += propertyText_.unmapped;
    propertyText_ = {};
    inProperty_ = false;
}

void DocumentCollector::closeTag(uint32_t tag, uint32_t /*value*/) {
    switch (tag) {
        case SO_TAG_PROPERTY:
            endName();
            endProperty();
            break;
        case SO_TAG_USER_NAME: endName(); break;
        case SO_TAG_NUMBER_FORMAT:
            if (formatDepth_ > 0) --formatDepth_;
            break;
        default: break;
    }
}

void DocumentCollector::applyFormat(uint32_t /*two*/, uint32_t /*zero*/, uint32_t format) {
    appliedFormat_ = static_cast<int32_t>(format);
}

void DocumentCollector::emitValue(uint32_t kind, uint32_t /*zero*/, const uint8_t* block) {
    // Values inside a number-format definition are part of the format.
    if (formatDepth_ > 0 || !inProperty_) return;
    PropertyValue& value = document_.properties.back().value;
    if (kind == SO_VALUE_INT32) {
        value.kind = PropertyValue::Kind::Integer;
        std::memcpy(&value.integer, block, sizeof value.integer);
    } else if (kind == SO_VALUE_DOUBLE) {
        value.kind = appliedFormat_ == kFormatDate ? PropertyValue::Kind::Date : PropertyValue::Kind::Real;
        std::memcpy(&value.real, block, sizeof value.real);
    }
}

void DocumentCollector::selectCharSet(uint32_t selector) { selector_ = selector; }

void DocumentCollector::emitFixedText(uint32_t item) {
    if (!inProperty_ || (item != SO_TEXT_TRUE && item != SO_TEXT_FALSE)) return;
    PropertyValue& value = document_.properties.back().value;
    value.kind = PropertyValue::Kind::Boolean;
    value.boolean = item == SO_TEXT_TRUE;
}

}  // namespace shw3host
