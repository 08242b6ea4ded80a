// shw3_sink.h: the host's output routines. One C trampoline per SO routine
// ID finds its C++ sink through the user values and forwards the call to a
// virtual method, so that the trace printer, the document collector and test
// recorders are all sinks behind one installer. A sink may take the
// characters the filter sends one call each in runs instead: the trampolines
// gather them and hand the run over before any other call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <utility>

#include "shw3.h"
#include "shw3_loader.h"

namespace shw3host {

// Characters the filter sent, one call each, with no other call between
// them but selector changes: their codes and those changes, in order. Units
// below kEscape are codes; kSelector and kEscape each take the next unit as
// a selector or as a code of that size.
class CharRun {
public:
    static constexpr uint32_t kEscape = 0xFFFFFFFEu;
    static constexpr uint32_t kSelector = 0xFFFFFFFFu;

    CharRun(std::span<const uint32_t> units, size_t characters) : units_(units), characters_(characters) {}

    std::span<const uint32_t> units() const { return units_; }
    size_t characters() const { return characters_; }

    // In order: codes(span) for every stretch of codes under one selector,
    // select(selector) for every change.
    template <typename Codes, typename Select>
    void forEach(Codes codes, Select select) const {
        const size_t n = units_.size();
        size_t start = 0;
        size_t i = 0;
        while (i < n) {
            const uint32_t u = units_[i];
            if (u < kEscape) {
                ++i;
                continue;
            }
            if (i > start) codes(units_.subspan(start, i - start));
            if (u == kSelector) {
                select(units_[i + 1]);
            } else {
                codes(units_.subspan(i + 1, 1));
            }
            i += 2;
            start = i;
        }
        if (i > start) codes(units_.subspan(start, i - start));
    }

private:
    std::span<const uint32_t> units_;
    size_t characters_;
};

class OutputSink {
public:
    virtual ~OutputSink() = default;
    virtual void emitChar(uint32_t /*ch*/) {}
    // A sink that takes runs (takeRuns) gets its characters and selector
    // changes here; by default, one call each.
    virtual void emitRun(const CharRun& run);
    virtual void emitSpecialChar(uint32_t /*code*/) {}
    // Return 1 to make the filter return to the host at once.
    virtual int32_t emitBreak(uint32_t /*kind*/, uint32_t /*zero*/) { return 0; }
    virtual void setSectionKind(uint32_t /*seven*/, uint32_t /*variant*/, uint32_t /*zero*/) {}
    virtual void setSectionName(const char* /*name*/) {}
    virtual void setPageInfo(const uint8_t* /*record*/) {}     // SHW3_PAGEINFO_SIZE bytes
    virtual void emitObjectInfo(const uint8_t* /*record*/) {}  // SHW3_OBJECTINFO_SIZE bytes
    // extra: the placement record for SO_TAG_GRAPHIC, else null or a u32.
    virtual void openTag(uint32_t /*tag*/, uint32_t /*value*/, const void* /*extra*/) {}
    virtual void closeTag(uint32_t /*tag*/, uint32_t /*value*/) {}
    virtual void applyFormat(uint32_t /*two*/, uint32_t /*zero*/, uint32_t /*format*/) {}
    virtual void emitValue(uint32_t /*kind*/, uint32_t /*zero*/, const uint8_t* /*block*/) {}  // SO_VALUE_BLOCK_SIZE bytes
    virtual void placeObject(uint32_t /*zero*/, uint32_t /*dataPos*/, const uint8_t* /*placement*/) {}
    virtual void selectCharSet(uint32_t /*selector*/) {}
    virtual void emitFixedText(uint32_t /*item*/) {}
    virtual void defineNumberFormat(uint32_t /*flags*/, uint32_t /*parameter*/, uint32_t /*zero*/, uint32_t /*format*/) {}
    virtual void declareCharSet(uint32_t /*selector*/, uint32_t /*zero1*/, uint32_t /*zero2*/) {}
    // A slot other than the sixteen above; its arguments are unknown.
    virtual void unexpected(int /*id*/) {}

    // An exception thrown by a routine of this sink (memory ran out) must
    // not unwind through the filter, whose frames would skip their own
    // frees: the trampolines keep it, skip the sink's later calls (a break
    // asks the filter to return at once), and the session rethrows it once
    // the filter call is over.
    void keepFailure(std::exception_ptr failure) {
        if (!failure_) failure_ = std::move(failure);
    }
    bool failed() const { return failure_ != nullptr; }
    void rethrowFailure() {
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    }

    bool takesRuns() const { return takesRuns_; }
    // Hands the characters gathered so far to emitRun: the trampolines call
    // it before every other routine, the session when a filter call returns.
    void endRun() noexcept {
        if (runSize_ != 0) handOverRun();
    }

protected:
    // From the next installSink on, the characters and selector changes the
    // filter sends are gathered into runs for emitRun: a store each, not a
    // call through the chain. Called by a sink's constructor.
    void takeRuns() { takesRuns_ = true; }

private:
    friend struct RunGathering;
    void handOverRun() noexcept;

    // Long enough that a note or a property value is mostly one run; the
    // filter sends no other call inside one.
    static constexpr size_t kRunUnits = 512;

    std::exception_ptr failure_;
    bool takesRuns_ = false;
    uint32_t runSize_ = 0;
    uint32_t runMarks_ = 0;  // selector changes and escaped codes in the run
    std::array<uint32_t, kRunUnits> run_;
};

// Installs the host's routine in all 118 slots of proc (after VwLocalUp) and
// sets the user values so that every call reaches sink. The routines of
// unknown argument lists reach the sink bound to the calling thread by
// SinkScope, since they cannot find the user values.
void installSink(const Filter& filter, Shw3Proc* proc, OutputSink* sink);

// Binds a sink to the calling thread while the host is inside a filter call.
class SinkScope {
public:
    explicit SinkScope(OutputSink* sink);
    ~SinkScope();
    SinkScope(const SinkScope&) = delete;
    SinkScope& operator=(const SinkScope&) = delete;

private:
    OutputSink* previous_;
};

}  // namespace shw3host
