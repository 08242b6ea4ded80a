// shw3_driver.cpp: document sessions, the standard read sequence and the
// property-set readers. An exception a sink kept during a filter call is
// rethrown here, once the filter has returned.
#include "shw3_driver.h"

#include <new>

namespace shw3host {

namespace {

// What the document's files or its sink kept from a filter call that just
// returned, once the sink has the characters gathered last.
void rethrowKept(FileRegistry& registry, OutputSink& sink) {
    // The run is ended first because handing over the last characters is still sink work, and a
    // failure there must be kept before the two checks below look for one.
    sink.endRun();
    // When both kept something, the files' exception is the one that leaves, as the sink's check
    // is then not reached.
    registry.rethrowFailure();
    sink.rethrowFailure();
}

}  // namespace

DocumentSession::DocumentSession(const Filter& filter, std::unique_ptr<FileObject> file, OutputSink& sink,
                                 FileObserver* observer)
    : filter_(filter), proc_(filter) {
    file_ = registry_.adopt(std::move(file));
    install(sink, observer);
}

DocumentSession::DocumentSession(const Filter& filter, FileObject& file, OutputSink& sink, FileObserver* observer)
    : filter_(filter), proc_(filter) {
    file_ = registry_.adopt(file);
    install(sink, observer);
}

void DocumentSession::install(OutputSink& sink, FileObserver* observer) {
    // A filter that cannot allocate the record has run out of memory.
    if (proc_.get() == nullptr) throw std::bad_alloc();
    // Only the pointer is kept, so the sink must outlive the session: the destructor may still
    // close the document through it.
    sink_ = &sink;
    registry_.setObserver(observer);
    installSink(filter_, proc_.get(), sink_);
}

// The body runs before any member is destroyed, so the filter's close still has the record and the
// registered file.
DocumentSession::~DocumentSession() { release(); }

// Clearing open_ makes a second call harmless: a derived destructor calls this first, and the base
// destructor then returns at once. Kept exceptions are not rethrown here, since this runs during
// destruction.
void DocumentSession::release() {
    if (!open_) return;
    SinkScope scope(sink_);
    filter_.streamClose(file_, proc_.get());
    sink_->endRun();
    open_ = false;
}

// The event is this function's own copy, passed to call by reference, so the result stored there
// is what called() sees and what is returned. When something kept is rethrown, called() is not
// reached.
template <typename Call>
int32_t DocumentSession::callFilter(CallEvent event, Call call) {
    SinkScope scope(sink_);
    calling(event);
    call(event);
    rethrowKept(registry_, *sink_);
    called(event);
    return event.result;
}

int32_t DocumentSession::open(int32_t fileType) {
    return callFilter(CallEvent{FilterCall::Open, "VwStreamOpen", fileType}, [&](CallEvent& event) {
        event.result = filter_.streamOpen(file_, fileType, &info_, proc_.get());
        openResult_ = event.result;
        // Set inside the call, before anything kept is rethrown, so a document that opened is
        // still closed by the destructor if open() throws.
        open_ = event.result == VW_OPEN_OK;
    });
}

int32_t DocumentSession::section() {
    return callFilter(CallEvent{FilterCall::Section, "VwStreamSection"},
                      [&](CallEvent& event) { event.result = filter_.streamSection(file_, proc_.get()); });
}

int32_t DocumentSession::read() {
    return callFilter(CallEvent{FilterCall::Read, "VwStreamRead"},
                      [&](CallEvent& event) { event.result = filter_.streamRead(file_, proc_.get()); });
}

void DocumentSession::close() {
    callFilter(CallEvent{FilterCall::Close, "VwStreamClose"}, [&](CallEvent&) {
        filter_.streamClose(file_, proc_.get());
        // Cleared before any rethrow, so the destructor does not close the document a second time.
        open_ = false;
    });
}

std::array<uint8_t, SHW3_POSITION_SIZE> DocumentSession::getData() {
    SinkScope scope(sink_);
    std::array<uint8_t, SHW3_POSITION_SIZE> state{};
    CallEvent event{FilterCall::GetData, "VwGetData"};
    calling(event);
    filter_.getData(state.data(), proc_.get());
    sink_->endRun();
    // Points into this function's local array, so a hook must copy the bytes if it needs them
    // after called() returns.
    event.state = state.data();
    called(event);
    return state;
}

void DocumentSession::setData(const std::array<uint8_t, SHW3_POSITION_SIZE>& state) {
    SinkScope scope(sink_);
    CallEvent event{FilterCall::SetData, "VwSetData"};
    calling(event);
    filter_.setData(state.data(), proc_.get());
    sink_->endRun();
    event.state = state.data();
    called(event);
}

int32_t DocumentSession::readPropertySet(const PropertySetReader& reader, std::unique_ptr<FileObject> stream) {
    auto handle = reinterpret_cast<SUMHandleStreamFn>(filter_.symbol(reader.routine));
    // A null stream gives the same -1 as a missing routine. Both return before the stream is
    // adopted and before any hook is told of a call.
    if (handle == nullptr || !stream) return -1;
    VwCharStream chars{};
    chars.file = registry_.adopt(std::move(stream));
    uint32_t selector = SO_CHARSET_DEFAULT;
    return callFilter(CallEvent{FilterCall::PropertySet, reader.routine},
                      [&](CallEvent& event) { event.result = handle(&chars, &selector, proc_.get()); });
}

ReadSequenceEnd runReadSequence(DocumentSession& session, int32_t fileType, uint64_t maxRounds, ReadSequenceWatcher* watcher) {
    if (session.open(fileType) != VW_OPEN_OK) return ReadSequenceEnd::NotOpened;
    if (watcher != nullptr && !watcher->afterOpen()) {
        session.close();
        return ReadSequenceEnd::Stopped;
    }
    return runRounds(session, maxRounds, watcher);
}

// With maxRounds 3, reads that return -1 in round 2 end as Done, while three other results end as
// RoundLimit. A maxRounds of 0 runs no round and still closes.
ReadSequenceEnd runRounds(DocumentSession& session, uint64_t maxRounds, ReadSequenceWatcher* watcher) {
    ReadSequenceEnd end = ReadSequenceEnd::RoundLimit;
    for (uint64_t round = 0; round < maxRounds; ++round) {
        if (watcher != nullptr) watcher->beforeRound(round);
        session.section();
        int32_t result = session.read();
        if (result == VW_READ_DONE) {
            end = ReadSequenceEnd::Done;
            break;
        }
        if (watcher != nullptr && !watcher->afterRead(result)) {
            end = ReadSequenceEnd::Stopped;
            break;
        }
    }
    if (end == ReadSequenceEnd::RoundLimit && watcher != nullptr) watcher->roundLimit();
    // An exception from a round or the watcher skips this close and leaves it to the session's
    // destructor.
    session.close();
    return end;
}

}  // namespace shw3host
