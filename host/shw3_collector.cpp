// shw3_collector.cpp: the document collector sink, the date conversion of
// property values, and the two drivers that feed it.
#include "shw3_collector.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "shw3_detect.h"
#include "shw3_driver.h"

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
// share. A few, for collectors alive at once.
constexpr size_t kKeptConverters = 4;

std::vector<std::unique_ptr<CharsetConverter>>& keptConverters() {
    thread_local std::vector<std::unique_ptr<CharsetConverter>> kept;
    return kept;
}

}  // namespace

DocumentCollector::DocumentCollector() {
    auto& kept = keptConverters();
    if (kept.empty()) {
        converter_ = std::make_unique<CharsetConverter>();
    } else {
        converter_ = std::move(kept.back());
        kept.pop_back();
    }
}

DocumentCollector::~DocumentCollector() {
    // Whatever a given-up document left waiting goes nowhere.
    TextBuilder discarded;
    converter_->finish(discarded);
    auto& kept = keptConverters();
    if (kept.size() < kKeptConverters) kept.push_back(std::move(converter_));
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

// ---- drivers

namespace {

// Decides each section as it ends: one the filter announced but filled
// with nothing (the start of a round after the last slide) is no section of
// the document; the others are kept, or handed to the receiver. Counts what
// arrives: past its limit it collects nothing more and answers 1 to every
// break, so that the filter returns as soon as it can.
class SectionEndWatcher : public DocumentCollector {
public:
    explicit SectionEndWatcher(SectionReceiver* receiver) : receiver_(receiver) {}

    int32_t emitBreak(uint32_t kind, uint32_t zero) override {
        if (kind == SO_BREAK_SECTION) ended_ = true;
        if (overLimit()) return 1;
        return DocumentCollector::emitBreak(kind, zero);
    }
    void emitChar(uint32_t ch) override {
        if (count()) DocumentCollector::emitChar(ch);
    }
    void emitObjectInfo(const uint8_t* record) override {
        ++objects;
        if (count()) DocumentCollector::emitObjectInfo(record);
    }
    // Before each round: hands on the section that went before, and begins
    // the next.
    void nextSection() {
        count();
        endSection();
        DocumentCollector::beginSection();
        ended_ = false;
    }
    // The texts, the last section, and the properties when no section
    // brought them out yet.
    void finishDocument() {
        finish();
        endSection();
        startDocument();
    }
    bool overLimit() const { return sent > limit; }

    // The properties of the document-summary set, read before the road;
    // they follow the filter's own.
    std::vector<CollectedProperty> documentSummary;
    std::vector<CollectedSection> kept;  // without a receiver
    PositionKeeper* positions = nullptr;
    PositionState roundState{};  // where the section in progress started
    const DocumentSession* session = nullptr;  // the road's, for the format's name
    uint64_t limit = UINT64_MAX;  // sections, characters and objects
    uint64_t sent = 0;
    uint64_t objects = 0;

private:
    bool count() { return ++sent <= limit; }

    void endSection() {
        std::optional<CollectedSection> s = takeSection();
        if (!s || (!ended_ && s->objects.empty() && s->text.empty())) return;
        if (positions != nullptr) positions->sectionStartsAt(roundState);
        if (receiver_ == nullptr) {
            kept.push_back(std::move(*s));
            return;
        }
        startDocument();
        receiver_->section(*s);
    }

    void startDocument() {
        if (started_) return;
        started_ = true;
        std::vector<CollectedProperty>& properties = document().properties;
        for (CollectedProperty& p : documentSummary) properties.push_back(std::move(p));
        documentSummary.clear();
        if (receiver_ == nullptr) return;
        const Shw3FilterInfo& info = session->info();
        receiver_->start(std::string_view(info.formatName, strnlen(info.formatName, sizeof info.formatName)),
                         document());
    }

    SectionReceiver* receiver_;
    bool ended_ = false;    // the section in progress was ended by a section break
    bool started_ = false;  // the properties are complete (and the receiver has them)
};

// The size of the presentation data: the main stream of a compound file,
// else the file itself.
uint64_t dataSize(FileObject& file, int32_t fileType) {
    if (fileType == SHW3_FILETYPE_COMPOUND) {
        std::unique_ptr<FileObject> stream = file.openStream(SHW3_MAIN_STREAM_NAME);
        return stream ? stream->size() : 0;
    }
    return file.size();
}

// The collector's watch over the road: a section begins before every round,
// reads are held to what the data can hold, and the road stops once the
// document is given up or a read sent nothing at all (the filter has
// nothing more to give).
class CollectWatcher : public RoadWatcher {
public:
    CollectWatcher(SectionEndWatcher& collector, DocumentSession& session, uint64_t size, const CollectLimits& limits,
                   std::optional<std::chrono::steady_clock::time_point> deadline)
        : collector_(collector), session_(session), registry_(session.registry()), size_(size), limits_(limits),
          deadline_(deadline) {}

    void beforeRound(uint64_t round) override {
        registry_.limitReads(limits_.reads(size_, round + 1 + collector_.objects));
        collector_.nextSection();
        // Where this round's section starts, for a keeper of positions.
        if (collector_.positions != nullptr) collector_.roundState = session_.getData();
        breaksBefore_ = collector_.breaks();
    }

    bool afterRead(int32_t /*result*/) override {
        if (givenUp()) return false;
        // Past a failed read the filter reads the end-of-data values as if
        // they were the document's: what it sends from there is not in the file.
        if (readFailed()) return false;
        // Checked between rounds: a filter call that never returns is not
        // stopped here (the inspector's worker processes are for that).
        if (deadline_ && std::chrono::steady_clock::now() >= *deadline_) {
            late_ = true;
            return false;
        }
        return collector_.breaks() != breaksBefore_;
    }

    // A read that failed while the filter opened the document leaves it
    // counts and places that are not in the file: nothing it would send is.
    bool afterOpen() override {
        failedAtOpen_ = readFailed();
        return !failedAtOpen_;
    }

    bool readFailed() const { return registry_.failedDataReads() > 0; }
    bool failedAtOpen() const { return failedAtOpen_; }

    bool givenUp() const { return collector_.overLimit() || registry_.readLimitHit(); }
    bool late() const { return late_; }

private:
    SectionEndWatcher& collector_;
    DocumentSession& session_;
    FileRegistry& registry_;
    uint64_t size_;
    const CollectLimits& limits_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    uint64_t breaksBefore_ = 0;
    bool failedAtOpen_ = false;
    bool late_ = false;
};

void collectPropertySetsInto(DocumentSession& session, bool summary, bool documentSummary) {
    for (const PropertySetReader& reader : kPropertySetReaders) {
        bool wanted = &reader == &kPropertySetReaders[0] ? summary : documentSummary;
        if (!wanted) continue;
        session.readPropertySet(reader, session.fileObject().openStream(reader.stream));
    }
}

}  // namespace

CollectResult collectDocument(const Filter& filter, FileObject& file, const CollectOptions& options) {
    CollectResult result;
    result.fileType = options.fileType ? *options.fileType : detectFileType(file);
    const uint64_t size = dataSize(file, result.fileType);

    SectionEndWatcher collector(options.receiver);
    collector.limit = options.limits.items(size);
    collector.limitText(options.limits.maxText);
    // The document-summary set first, in a session of its own (the road's
    // limits are the road's), so that its properties are there before the
    // first section goes out.
    if (options.documentSummary && file.isCompound()) {
        CollectedDocument documentSummary;
        collectPropertySets(filter, file, documentSummary, false, true);
        collector.documentSummary = std::move(documentSummary.properties);
    }
    collector.positions = options.positions;
    DocumentSession session(filter, file, collector);
    if (result.fileType == SHW3_FILETYPE_COMPOUND) session.registry().setDataStream(SHW3_MAIN_STREAM_NAME);
    collector.session = &session;
    CollectWatcher watcher(collector, session, size, options.limits, options.deadline);
    RoadEnd end = RoadEnd::NotOpened;
    if (!options.headOnly) {
        end = runRoad(session, result.fileType, options.maxRounds, &watcher);
    } else if (session.open(result.fileType) == VW_OPEN_OK) {
        session.section();
        session.close();
        end = RoadEnd::Done;
    }
    result.openResult = session.openResult();
    result.items = collector.sent;
    result.bytesRead = session.registry().bytesRead();
    result.readFailed = watcher.readFailed();
    if (end == RoadEnd::NotOpened) return result;
    const Shw3FilterInfo& info = session.info();
    result.formatName.assign(info.formatName, strnlen(info.formatName, sizeof info.formatName));
    if (watcher.failedAtOpen()) {
        result.damaged = "damaged: the presentation data ends before the places its header and packet index name";
        return result;
    }
    if (watcher.givenUp()) {
        result.damaged = "damaged: reading it would take far more than its " + std::to_string(size) +
                         " bytes of presentation data can hold";
        return result;
    }
    if (watcher.late()) {
        result.timedOut = true;
        return result;
    }
    if (end == RoadEnd::RoundLimit) {
        result.damaged = "damaged: it did not end within " + std::to_string(options.maxRounds) + " sections";
        return result;
    }
    collector.finishDocument();
    result.cutTexts = collector.cutTexts();
    result.document = std::move(collector.document());
    result.document.sections = std::move(collector.kept);
    return result;
}

CollectResult collectDocument(const Filter& filter, std::unique_ptr<FileObject> file, const CollectOptions& options) {
    return collectDocument(filter, *file, options);
}

std::optional<CollectedSection> collectSectionAt(const Filter& filter, FileObject& file, int32_t fileType,
                                                 const PositionState& state, std::string* damaged,
                                                 const CollectLimits& limits) {
    const uint64_t size = dataSize(file, fileType);
    SectionEndWatcher collector(nullptr);
    collector.limit = limits.items(size);
    DocumentSession session(filter, file, collector);
    collector.session = &session;
    if (session.open(fileType) != VW_OPEN_OK) {
        *damaged = "the filter no longer opens the document";
        return std::nullopt;
    }
    // The first announcement of a document fills the records the filter
    // hands on with every object; outside any section, nothing is kept.
    session.section();
    session.setData(state);
    CollectWatcher watcher(collector, session, size, limits, std::nullopt);
    watcher.beforeRound(0);
    session.section();
    session.read();
    session.close();
    if (watcher.givenUp()) {
        *damaged = "damaged: reading the section would take far more than its " + std::to_string(size) +
                   " bytes of presentation data can hold";
        return std::nullopt;
    }
    collector.finishDocument();
    if (collector.kept.empty()) return CollectedSection{};
    return std::move(collector.kept.front());
}

int32_t readPropertyStream(const Filter& filter, const char* routine, std::span<const uint8_t> bytes,
                           OutputSink& sink) {
    MemoryFile file(std::vector<uint8_t>{});
    DocumentSession session(filter, file, sink);
    return session.readPropertySet(PropertySetReader{routine, ""},
                                   std::make_unique<MemoryFile>(std::vector<uint8_t>(bytes.begin(), bytes.end())));
}

void collectPropertySets(const Filter& filter, FileObject& compoundFile, CollectedDocument& document, bool summary,
                         bool documentSummary) {
    DocumentCollector collector;
    {
        DocumentSession session(filter, compoundFile, collector);
        collectPropertySetsInto(session, summary, documentSummary);
    }
    collector.finish();
    for (CollectedProperty& p : collector.document().properties) document.properties.push_back(std::move(p));
}

}  // namespace shw3host
