// test_proc_record.cpp: the per-document record's routines as seen from inside:
// SO routine slots, user values, and which state each routine touches.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "vs_shw3_proc.h"

namespace {

// A record from VwAllocProc has to go back through VwFreeProc, so the default delete must not be
// used on it. unique_ptr does not call the deleter for a null pointer.
struct ProcDeleter {
    void operator()(Shw3Proc* p) const { VwFreeProc(p); }
};
using ProcPtr = std::unique_ptr<Shw3Proc, ProcDeleter>;

// Fills the whole record with 0xEE before VwLocalUp runs, so a byte that differs afterwards was
// written by VwLocalUp. The user values are left as 0xEE garbage, so a test that lets a routine
// use them must call VwSetUser first.
ProcPtr preparedProc() {
    ProcPtr proc(VwAllocProc());
    std::memset(proc.get(), 0xEE, sizeof(Shw3Proc));
    void* destination = nullptr;
    VwLocalUp(reinterpret_cast<void*>(uintptr_t{0x1234}), &destination, proc.get());
    EXPECT_EQ(destination, reinterpret_cast<void*>(uintptr_t{0x1234}));
    return proc;
}

// Each N gives a separate function, so the address found in a slot tells which VwSetSoRtn call put
// it there.
template <int N>
void marker() {}

// IDs count from 1 and the array from 0: ID 113 is soRoutines[112].
SORoutine slot(const Shw3Proc* proc, int id) { return proc->soRoutines[id - 1]; }

TEST(SoSlots, LocalUpFillsEverySlotWithTheDummyAndTouchesNothingElse) {
    ProcPtr proc = preparedProc();
    for (int id = SO_ID_FIRST; id <= SO_ID_LAST; ++id) EXPECT_EQ(slot(proc.get(), id), &SODummy) << id;
    const auto* bytes = reinterpret_cast<const uint8_t*>(proc.get());
    // These leading bytes are the record's state. ASSERT stops at the first changed byte instead
    // of reporting each one.
    for (size_t i = 0; i < kShw3ClearedSize; ++i) ASSERT_EQ(bytes[i], 0xEE) << "state byte " << i;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(proc->user1), static_cast<uintptr_t>(0xEEEEEEEEEEEEEEEEull));
}

// The low 16 bits read as signed pick the slot: 0xFFFF becomes -1 and 0x10000 becomes 0, and both
// are ignored. The closing loop visits every ID, so an ignored call that still wrote into some
// slot shows up as a mismatch.
TEST(SoSlots, SetSoRtnInstallsByIdAndIgnoresIdsOutOfRange) {
    ProcPtr proc = preparedProc();
    VwSetSoRtn(113, &marker<113>, proc.get());
    VwSetSoRtn(109, &marker<109>, proc.get());
    VwSetSoRtn(104, &marker<104>, proc.get());
    VwSetSoRtn(1, &marker<1>, proc.get());
    VwSetSoRtn(118, &marker<118>, proc.get());
    // Out of range, also after the low 16 bits are taken signed.
    for (int32_t id : {0, 119, -1, 0x10000, 0xFFFF, -32768}) VwSetSoRtn(id, &marker<0>, proc.get());
    // 0x10005 is ID 5.
    VwSetSoRtn(0x10005, &marker<5>, proc.get());

    for (int id = SO_ID_FIRST; id <= SO_ID_LAST; ++id) {
        SORoutine expected = &SODummy;
        if (id == 113) expected = &marker<113>;
        if (id == 109) expected = &marker<109>;
        if (id == 104) expected = &marker<104>;
        if (id == 1) expected = &marker<1>;
        if (id == 118) expected = &marker<118>;
        if (id == 5) expected = &marker<5>;
        EXPECT_EQ(slot(proc.get(), id), expected) << id;
    }
}

TEST(SoSlots, NullRoutineBringsBackTheDummy) {
    ProcPtr proc = preparedProc();
    VwSetSoRtn(5, &marker<5>, proc.get());
    // Null is not stored as such: calls go through the slot without a routine of the host's own,
    // so it must hold something callable.
    VwSetSoRtn(5, nullptr, proc.get());
    EXPECT_EQ(slot(proc.get(), 5), &SODummy);
}

TEST(SoSlots, TheDummyAcceptsEveryArgumentList) {
    ProcPtr proc = preparedProc();
    // Replaces the 0xEE garbage that preparedProc leaves in the user values, since the calls below
    // pass them on.
    VwSetUser(nullptr, nullptr, proc.get());
    SOEmitChar(proc.get(), 0x41);
    (void)SOEmitBreak(proc.get(), SO_BREAK_SECTION);  // the dummy sets no result; only the call matters
    SOSetSectionKind(proc.get(), 1);
    SOOpenTag(proc.get(), SO_TAG_NOTE, 0, nullptr);
    SODefineNumberFormat(proc.get(), 0x80, 2, 0xFFFFFFF3u);
    SOPlaceObject(proc.get(), 17);
}

TEST(UserValues, ArePassedLastToEveryCallInOrder) {
    ProcPtr proc = preparedProc();
    // Static because Catch::emitChar is a plain function without captures, and a local class
    // cannot use the enclosing function's automatic variables.
    static void* seen[2];
    struct Catch {
        static void emitChar(uint32_t ch, void* u1, void* u2) {
            EXPECT_EQ(ch, 0x41u);
            seen[0] = u1;
            seen[1] = u2;
        }
    };
    int a = 0, b = 0;
    VwSetUser(&a, &b, proc.get());
    // Slots share one function type, so the routine is cast on its way in. Its real parameters
    // must match what SOEmitChar passes: the character, then both user values.
    VwSetSoRtn(SO_EMITCHAR, reinterpret_cast<SORoutine>(&Catch::emitChar), proc.get());
    SOEmitChar(proc.get(), 0x41);
    EXPECT_EQ(seen[0], &a);
    EXPECT_EQ(seen[1], &b);

    // A routine installed later takes effect at the next call.
    void* destination;
    // Puts the dummy back into every slot, so the next SOEmitChar no longer reaches Catch and
    // seen[0] stays null.
    VwLocalUp(nullptr, &destination, proc.get());
    seen[0] = nullptr;
    SOEmitChar(proc.get(), 0x41);
    EXPECT_EQ(seen[0], nullptr);
    EXPECT_EQ(proc->user1, &a) << "LocalUp keeps the user values";
}

TEST(RecordLayout, PositionStateIsTheFirstSixteenBytes) {
    // A zeroed record on the stack is enough here, since VwGetData and VwSetData get its address
    // directly and nothing has to be freed.
    Shw3Proc proc{};
    proc.slideIndex = 0x0102;
    proc.slideBytesLeft = 0x0304;
    proc.notesLeft = 0x0506;
    proc.pageInfoReady = 1;
    uint8_t state[16];
    VwGetData(state, &proc);
    uint16_t v;
    std::memcpy(&v, state + SHW3_POSITION_SLIDEINDEX, 2);
    EXPECT_EQ(v, 0x0102);
    std::memcpy(&v, state + SHW3_POSITION_SLIDEBYTESLEFT, 2);
    EXPECT_EQ(v, 0x0304);
    std::memcpy(&v, state + SHW3_POSITION_NOTESLEFT, 2);
    EXPECT_EQ(v, 0x0506);
    EXPECT_EQ(state[SHW3_POSITION_PAGEINFOREADY], 1);

    // Changes one byte of the copied state. With the low byte stored first, 0x0102 becomes 0x0109
    // once VwSetData has copied it back.
    state[SHW3_POSITION_SLIDEINDEX] = 9;
    VwSetData(state, &proc);
    EXPECT_EQ(proc.slideIndex, 0x0109);
}

}  // namespace
