// shw3_collect_drivers.cpp: the drivers that feed the document collector,
// with the watcher that decides each section as it ends and holds a
// document to its limits.
#include "shw3_collect_drivers.h"

#include <chrono>
#include <cstring>

#include "shw3_detect.h"
#include "shw3_driver.h"

namespace shw3host {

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
    // Every character counted, as one by one. A run that goes past the limit
    // is not collected: the document is given up at the next break or round,
    // and nothing of the section in progress is handed on.
    void emitRun(const CharRun& run) override {
        const bool within = run.characters() <= (sent < limit ? limit - sent : 0);
        sent += run.characters();
        if (within) DocumentCollector::emitRun(run);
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

    // The properties of the document-summary set, read before the read sequence;
    // they follow the filter's own.
    std::vector<CollectedProperty> documentSummary;
    std::vector<CollectedSection> kept;  // without a receiver
    PositionKeeper* positions = nullptr;
    PositionState roundState{};  // where the section in progress started
    const DocumentSession* session = nullptr;  // the read sequence's, for the format's name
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

// The collector's watch over the read sequence: a section begins before every round,
// reads are held to what the data can hold, and the read sequence stops once the
// document is given up or a read sent nothing at all (the filter has
// nothing more to give).
class CollectWatcher : public ReadSequenceWatcher {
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
    result.fileType = options.read.fileType ? *options.read.fileType : detectFileType(file);
    const uint64_t size = dataSize(file, result.fileType);

    SectionEndWatcher collector(options.receiver);
    collector.limit = options.read.limits.items(size);
    collector.limitText(options.read.limits.maxText);
    // The document-summary set first, in a session of its own (the read sequence's
    // limits are the read sequence's), so that its properties are there before the
    // first section goes out.
    if (options.read.documentSummary && file.isCompound()) {
        CollectedDocument documentSummary;
        collectPropertySets(filter, file, documentSummary, false, true);
        collector.documentSummary = std::move(documentSummary.properties);
    }
    collector.positions = options.positions;
    DocumentSession session(filter, file, collector);
    if (result.fileType == SHW3_FILETYPE_COMPOUND) session.registry().setDataStream(SHW3_MAIN_STREAM_NAME);
    collector.session = &session;
    CollectWatcher watcher(collector, session, size, options.read.limits, options.read.deadline);
    ReadSequenceEnd end = ReadSequenceEnd::NotOpened;
    if (!options.headOnly) {
        end = runReadSequence(session, result.fileType, options.read.maxRounds, &watcher);
    } else if (session.open(result.fileType) == VW_OPEN_OK) {
        session.section();
        session.close();
        end = ReadSequenceEnd::Done;
    }
    result.openResult = session.openResult();
    result.items = collector.sent;
    result.bytesRead = session.registry().bytesRead();
    result.readFailed = watcher.readFailed();
    if (end == ReadSequenceEnd::NotOpened) return result;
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
    if (end == ReadSequenceEnd::RoundLimit) {
        result.damaged = "damaged: it did not end within " + std::to_string(options.read.maxRounds) + " sections";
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
    std::vector<CollectedProperty>& read = collector.document().properties;
    if (document.properties.empty()) {
        document.properties = std::move(read);
        return;
    }
    for (CollectedProperty& p : read) document.properties.push_back(std::move(p));
}

}  // namespace shw3host
