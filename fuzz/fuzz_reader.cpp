// fuzz_reader.cpp: the whole standard read sequence (open, sections and reads to the
// end, close) over arbitrary bytes, once as a type-1550 file and once as the
// presentation stream of a type-1555 storage. The break answers come from
// the input's length, so every combination is reached. A document must end
// with -1 within its possible sections and release every file it opened.
// Seeds are documents written with the builder.
//
// A damaged index can make a few hundred bytes read and send gigabytes (the
// filter trusts it), so what one input may cost is bounded by its size, as
// the collector bounds it: past the bound every read fails, which the filter
// takes for the end of the data, and every break answers 1, so that it
// returns at its next break; the read sequence stops after that round.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "fuzz_seed_documents.h"
#include "shw3_driver.h"
#include "shw3_files.h"
#include "shw3_loaded_filter.h"
#include "shw3_loader.h"
#include "shw3_sink.h"

namespace {

const shw3host::Filter& filter() { return shw3test::loadedFilter(SHW3_FILTER_PATH); }

// What one input may cost: host reads (each a refill of at most 2 KB, or
// nothing past the end) and items sent, with an allowance for the refills
// and items of the sections and objects of a small intact document.
class Budget : public shw3host::FileObserver {
public:
    explicit Budget(uint64_t size) : reads_(kReadsBase + size / 4), items_(kItemsBase + 4 * size) {}
    // The files whose reads fail once the budget is spent.
    void attach(shw3host::FileRegistry& registry) { registry_ = &registry; }
    void onRead(int, uint32_t, int32_t, uint32_t) override { spend(reads_); }
    void item() { spend(items_); }
    bool spent() const { return spent_; }

private:
    static constexpr uint64_t kReadsBase = 4096;
    static constexpr uint64_t kItemsBase = 16384;
    void spend(uint64_t& left) {
        if (left > 0) --left;
        if (left > 0 || spent_) return;
        if (registry_ != nullptr) registry_->limitReads(0);
        spent_ = true;
    }
    shw3host::FileRegistry* registry_ = nullptr;
    uint64_t reads_;
    uint64_t items_;
    bool spent_ = false;
};

class AnsweringSink : public shw3host::OutputSink {
public:
    AnsweringSink(Budget& budget, int32_t section, int32_t object)
        : budget_(budget), section_(section), object_(object) {}
    int32_t emitBreak(uint32_t kind, uint32_t) override {
        budget_.item();
        if (budget_.spent()) return 1;
        if (kind == SO_BREAK_SECTION) return section_;
        if (kind == SO_BREAK_OBJECT) return object_;
        return 0;
    }
    void emitChar(uint32_t) override { budget_.item(); }
    void emitSpecialChar(uint32_t) override { budget_.item(); }
    void openTag(uint32_t, uint32_t, const void*) override { budget_.item(); }
    // The records handed over must be readable to their last byte.
    void emitValue(uint32_t, uint32_t, const uint8_t* block) override {
        budget_.item();
        touch(block, SO_VALUE_BLOCK_SIZE);
    }
    void setPageInfo(const uint8_t* record) override { touch(record, SHW3_PAGEINFO_SIZE); }
    void emitObjectInfo(const uint8_t* record) override {
        budget_.item();
        touch(record, SHW3_OBJECTINFO_SIZE);
    }
    void placeObject(uint32_t, uint32_t, const uint8_t* placement) override { touch(placement, SHW3_PLACEMENT_SIZE); }
    void setSectionName(const char* name) override { touch(reinterpret_cast<const uint8_t*>(name), 1); }
    uint32_t sum = 0;

private:
    void touch(const uint8_t* bytes, size_t size) { sum += bytes[0] + bytes[size - 1]; }
    Budget& budget_;
    int32_t section_;
    int32_t object_;
};

// Notes and slides each number at most 65,535, plus the call that ends the
// document.
constexpr uint64_t kMostRounds = 2 * 65535 + 2;

// Ends the read sequence once the budget is spent.
class BudgetWatcher : public shw3host::ReadSequenceWatcher {
public:
    explicit BudgetWatcher(const Budget& budget) : budget_(budget) {}
    bool afterRead(int32_t) override { return !budget_.spent(); }

private:
    const Budget& budget_;
};

void readSequence(std::unique_ptr<shw3host::FileObject> document, uint64_t size, int32_t type, int32_t answerSection,
          int32_t answerObject) {
    Budget budget(size);
    AnsweringSink sink(budget, answerSection, answerObject);
    shw3host::DocumentSession session(filter(), std::move(document), sink, &budget);
    budget.attach(session.registry());
    BudgetWatcher watcher(budget);
    if (shw3host::runReadSequence(session, type, kMostRounds, &watcher) == shw3host::ReadSequenceEnd::RoundLimit) {
        std::fprintf(stderr, "the document does not end\n");
        std::abort();
    }
    if (session.registry().openedByFilter() != 0) {
        std::fprintf(stderr, "a file opened by the filter is still open\n");
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const shw3builders::Bytes bytes(data, data + size);
    const auto answerSection = static_cast<int32_t>(size & 1);
    const auto answerObject = static_cast<int32_t>((size >> 1) & 1);
    readSequence(std::make_unique<shw3host::MemoryFile>(bytes), size, SHW3_FILETYPE_SHOW, answerSection, answerObject);
    shw3host::MemoryStorage::Streams streams;
    streams[SHW3_MAIN_STREAM_NAME] = bytes;
    readSequence(std::make_unique<shw3host::MemoryStorage>(std::move(streams)), size, SHW3_FILETYPE_COMPOUND, answerSection,
         answerObject);
    return 0;
}

extern "C" void LLVMFuzzerWriteSeeds(const char* folder) {
    for (const auto& [name, bytes] : shw3fuzz::presentationSeeds()) shw3fuzz::writeSeed(folder, name, bytes);
}
