// shw3_sink.cpp: the C trampolines of the host's output routines, the
// gathering of characters into runs, and their installation in a Shw3Proc.
#include "shw3_sink.h"

#include <array>
#include <utility>

namespace shw3host {

// Carries the filter's C output calls to an OutputSink. installSink sets a routine for every
// output id and passes the sink as the user pointer, which the trampolines turn back into the
// sink. For a sink that takes runs, characters and character-set selectors are gathered in its
// buffer and handed over as one CharRun before another kind of call goes through, so the order is
// kept; emitRun here unpacks a run into single calls again. Exceptions are kept in the sink
// instead of passing through the filter, and a failed sink gets no further output calls.
void OutputSink::emitRun(const CharRun& run) {
    run.forEach(
        [this](std::span<const uint32_t> codes) {
            for (uint32_t code : codes) emitChar(code);
        },
        [this](uint32_t selector) { selectCharSet(selector); });
}

void OutputSink::handOverRun() noexcept {
    // A selector and an escaped code each take two units and count as one mark, so the second
    // argument is the number of units outside such pairs. Three plain codes and one selector give
    // a size of 5, one mark and 5 - 2 = 3.
    const CharRun run(std::span<const uint32_t>(run_.data(), runSize_), runSize_ - 2 * runMarks_);
    // Reset ahead of both the early return and the call, so the buffer is empty on every way out;
    // codeSlowly and selector store right afterwards and count on the room.
    runSize_ = 0;
    runMarks_ = 0;
    // A failed sink takes no more calls: what it gathered since goes nowhere.
    if (failed()) return;
    try {
        emitRun(run);
    } catch (...) {
        // The function is noexcept, so an exception that got out would end the process.
        keepFailure(std::current_exception());
    }
}

// The trampolines' side of a sink that takes runs: a unit or two stored,
// the run handed over first when it has no room for them. The common case
// (a code with room left) is inline in the trampoline, the rest out of its
// way.
struct RunGathering {
    static void code(OutputSink& sink, uint32_t code) {
        const uint32_t size = sink.runSize_;
        // Codes from kEscape up cannot be stored as a single unit, since one equal to the mark
        // would be read as a mark; they take the slow way even when there is room.
        if (size < OutputSink::kRunUnits && code < CharRun::kEscape) {
            sink.run_[size] = code;
            sink.runSize_ = size + 1;
            return;
        }
        codeSlowly(sink, code);
    }
    [[gnu::noinline]] static void codeSlowly(OutputSink& sink, uint32_t code) {
        // Room for two units is made before the first is stored, so a mark and its code are never
        // split between two runs. An escaped code that finds one free unit therefore starts a new
        // run.
        if (sink.runSize_ + 2 > OutputSink::kRunUnits) sink.handOverRun();
        if (code >= CharRun::kEscape) {
            sink.run_[sink.runSize_++] = CharRun::kEscape;
            ++sink.runMarks_;
        }
        sink.run_[sink.runSize_++] = code;
    }
    static void selector(OutputSink& sink, uint32_t selector) {
        // The same rule as for an escaped code: the mark and the selector stay in one run.
        if (sink.runSize_ + 2 > OutputSink::kRunUnits) sink.handOverRun();
        sink.run_[sink.runSize_++] = CharRun::kSelector;
        sink.run_[sink.runSize_++] = selector;
        ++sink.runMarks_;
    }
};

namespace {

// Set by SinkScope and read by hostUnexpected, which gets no user pointer.
thread_local OutputSink* tCurrentSink = nullptr;

OutputSink* sinkOf(void* user1) { return static_cast<OutputSink*>(user1); }
const uint8_t* bytesOf(const void* p) { return static_cast<const uint8_t*>(p); }

// Calls the sink unless an earlier call failed, after the characters
// gathered before the call; an exception stays here.
template <typename Call>
void forward(void* user1, Call call) noexcept {
    OutputSink* sink = sinkOf(user1);
    // Comes before the failure test because handing over the gathered characters may itself fail,
    // and then this call must not reach the sink.
    sink->endRun();
    if (sink->failed()) return;
    try {
        call(*sink);
    } catch (...) {
        sink->keepFailure(std::current_exception());
    }
}

extern "C" {

void hostEmitChar(uint32_t ch, void* u1, void*) {
    forward(u1, [&](OutputSink& s) { s.emitChar(ch); });
}
// The gathering routines do not go through forward, which would end the run at each character.
// After a failure they go on storing, and handOverRun drops what they stored.
void hostGatherChar(uint32_t ch, void* u1, void*) { RunGathering::code(*sinkOf(u1), ch); }
void hostGatherSelector(uint32_t selector, void* u1, void*) { RunGathering::selector(*sinkOf(u1), selector); }
void hostEmitSpecialChar(uint32_t code, void* u1, void*) {
    forward(u1, [&](OutputSink& s) { s.emitSpecialChar(code); });
}
int32_t hostEmitBreak(uint32_t kind, uint32_t zero, void* u1, void*) {
    int32_t result = 1;  // a failed sink wants the filter back at once
    forward(u1, [&](OutputSink& s) { result = s.emitBreak(kind, zero); });
    // Asked again after the call, so a failure decides the answer whatever emitBreak returned.
    return sinkOf(u1)->failed() ? 1 : result;
}
void hostSetSectionKind(uint32_t seven, uint32_t variant, uint32_t zero, void* u1, void*) {
    forward(u1, [&](OutputSink& s) { s.setSectionKind(seven, variant, zero); });
}
void hostSetSectionName(const char* name, void* u1, void*) {
    forward(u1, [&](OutputSink& s) { s.setSectionName(name); });
}
void hostSetPageInfo(const void* record, void* u1, void*) {
    forward(u1, [&](OutputSink& s) { s.setPageInfo(bytesOf(record)); });
}
void hostEmitObjectInfo(const void* record, void* u1, void*) {
    forward(u1, [&](OutputSink& s) { s.emitObjectInfo(bytesOf(record)); });
}
void hostOpenTag(uint32_t tag, uint32_t value, const void* extra, void* u1, void*) {
    forward(u1, [&](OutputSink& s) { s.openTag(tag, value, extra); });
}
void hostCloseTag(uint32_t tag, uint32_t value, void* u1, void*) {
    forward(u1, [&](OutputSink& s) { s.closeTag(tag, value); });
}
void hostApplyFormat(uint32_t two, uint32_t zero, uint32_t format, void* u1, void*) {
    forward(u1, [&](OutputSink& s) { s.applyFormat(two, zero, format); });
}
void hostEmitValue(uint32_t kind, uint32_t zero, const void* block, void* u1, void*) {
    forward(u1, [&](OutputSink& s) { s.emitValue(kind, zero, bytesOf(block)); });
}
void hostPlaceObject(uint32_t zero, uint32_t dataPos, const void* placement, void* u1, void*) {
    forward(u1, [&](OutputSink& s) { s.placeObject(zero, dataPos, bytesOf(placement)); });
}
void hostSelectCharSet(uint32_t selector, void* u1, void*) {
    forward(u1, [&](OutputSink& s) { s.selectCharSet(selector); });
}
void hostEmitFixedText(uint32_t item, void* u1, void*) {
    forward(u1, [&](OutputSink& s) { s.emitFixedText(item); });
}
void hostDefineNumberFormat(uint32_t flags, uint32_t parameter, uint32_t zero, uint32_t format, void* u1, void*) {
    forward(u1, [&](OutputSink& s) { s.defineNumberFormat(flags, parameter, zero, format); });
}
void hostDeclareCharSet(uint32_t selector, uint32_t zero1, uint32_t zero2, void* u1, void*) {
    forward(u1, [&](OutputSink& s) { s.declareCharSet(selector, zero1, zero2); });
}

}  // extern "C"

// Routines whose argument lists the host does not know: they take none and
// find the sink through the thread.
template <int Id>
void hostUnexpected() {
    // Outside any SinkScope on this thread there is no sink to tell, and the call does nothing.
    if (tCurrentSink != nullptr) forward(tCurrentSink, [](OutputSink& s) { s.unexpected(Id); });
}

template <size_t... I>
constexpr std::array<SORoutine, sizeof...(I)> makeUnexpected(std::index_sequence<I...>) {
    // The sequence starts at 0, so the entry at index i reports the id SO_ID_FIRST + i; routineFor
    // subtracts SO_ID_FIRST to find it.
    return {&hostUnexpected<static_cast<int>(I) + SO_ID_FIRST>...};
}

constexpr auto kUnexpected = makeUnexpected(std::make_index_sequence<SO_ID_COUNT>{});

template <typename Fn>
SORoutine so(Fn fn) {
    // The cast drops the argument list, so the compiler cannot check that a routine fits its id.
    // The pairs in routineFor have to be kept right by hand.
    return reinterpret_cast<SORoutine>(fn);
}

SORoutine routineFor(int id, bool runs) {
    switch (id) {
        case SO_EMITCHAR: return runs ? so(hostGatherChar) : so(hostEmitChar);
        case SO_EMITSPECIALCHAR: return so(hostEmitSpecialChar);
        case SO_EMITBREAK: return so(hostEmitBreak);
        case SO_SETSECTIONKIND: return so(hostSetSectionKind);
        case SO_SETSECTIONNAME: return so(hostSetSectionName);
        case SO_SETPAGEINFO: return so(hostSetPageInfo);
        case SO_EMITOBJECTINFO: return so(hostEmitObjectInfo);
        case SO_OPENTAG: return so(hostOpenTag);
        case SO_CLOSETAG: return so(hostCloseTag);
        case SO_APPLYFORMAT: return so(hostApplyFormat);
        case SO_EMITVALUE: return so(hostEmitValue);
        case SO_PLACEOBJECT: return so(hostPlaceObject);
        // Gathered along with the characters, so that a change of character set does not end a
        // run.
        case SO_SELECTCHARSET: return runs ? so(hostGatherSelector) : so(hostSelectCharSet);
        case SO_EMITFIXEDTEXT: return so(hostEmitFixedText);
        case SO_DEFINENUMBERFORMAT: return so(hostDefineNumberFormat);
        case SO_DECLARECHARSET: return so(hostDeclareCharSet);
        // The index is in range only for ids from SO_ID_FIRST to SO_ID_LAST, which the loop in
        // installSink keeps to.
        default: return kUnexpected[static_cast<size_t>(id - SO_ID_FIRST)];
    }
}

}  // namespace

void installSink(const Filter& filter, Shw3Proc* proc, OutputSink* sink) {
    filter.localUp(proc);
    // Asked once for the whole set, so a sink that changed its answer later would keep the
    // routines chosen here.
    const bool runs = sink->takesRuns();
    for (int id = SO_ID_FIRST; id <= SO_ID_LAST; ++id) filter.setSoRtn(id, routineFor(id, runs), proc);
    // The trampolines use this pointer on every call, so the sink has to live as long as the
    // filter may call them.
    filter.setUser(sink, nullptr, proc);
}

// Remembers the sink that was current, so scopes can be nested on one thread. They have to end in
// reverse order, and on the thread that began them, for the right sink to come back.
SinkScope::SinkScope(OutputSink* sink) : previous_(tCurrentSink) { tCurrentSink = sink; }
SinkScope::~SinkScope() { tCurrentSink = previous_; }

}  // namespace shw3host
