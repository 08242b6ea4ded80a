// vs_shw3.cpp: the filter's entry points: the routine table, the filter
// information items, the per-document record's routines and the entries that
// only fill places of the protocol.
#include <stdlib.h>
#include <string.h>

#include "vs_shw3_proc.h"

namespace {

// Writes a native-order value into a host buffer that need not be aligned.
template <typename T>
void putNative(void* buffer, size_t offset, T value) {
    shwCopyBytes(static_cast<uint8_t*>(buffer) + offset, &value, sizeof value);
}

// The cast erases the signature so that routines of different shapes share one table type. The
// caller must cast each entry back to its real signature before calling it.
template <typename Fn>
VwRoutine entry(Fn fn) {
    return reinterpret_cast<VwRoutine>(fn);
}

}  // namespace

extern "C" {

// The table belongs to the host, so places without a routine are set to null explicitly. Later
// places are written only when the version reaches them; for a lower version that memory stays as
// it was.
void VwGetRtns(VwRoutine* table, uint32_t version) {
    // Only the low 16 bits count: 0x00010005 is taken as version 5.
    const uint16_t v = static_cast<uint16_t>(version);
    table[VW_RTN_STREAMOPEN] = entry(VwStreamOpen);
    table[VW_RTN_STREAMSECTION] = entry(VwStreamSection);
    table[VW_RTN_STREAMREAD] = entry(VwStreamRead);
    table[VW_RTN_STREAMTELL] = entry(VwStreamTell);
    table[VW_RTN_STREAMSEEK] = entry(VwStreamSeek);
    table[VW_RTN_GETINFO] = entry(VwGetInfo);
    table[VW_RTN_GETDATA] = entry(VwGetData);
    table[VW_RTN_SETDATA] = entry(VwSetData);
    table[VW_RTN_LOCALUP] = entry(VwLocalUp);
    table[VW_RTN_LOCALDOWN] = entry(VwLocalDown);
    table[VW_RTN_ALLOCPROC] = entry(VwAllocProc);
    table[VW_RTN_FREEPROC] = entry(VwFreeProc);
    table[VW_RTN_SETUSER] = entry(VwSetUser);
    table[VW_RTN_SETSORTN] = entry(VwSetSoRtn);
    table[VW_RTN_STREAMCLOSE] = entry(VwStreamClose);
    table[15] = nullptr;
    table[16] = nullptr;
    table[VW_RTN_STREAMREADRECORD] = entry(VwStreamReadRecord);
    if (v >= VW_VERSION_DOSPECIAL) table[VW_RTN_DOSPECIAL] = entry(VwDoSpecial);
    if (v >= VW_VERSION_22) {
        for (int i = 19; i <= 21; ++i) table[i] = nullptr;
    }
    if (v >= VW_VERSION_29) {
        for (int i = 22; i < VW_RTN_COUNT; ++i) table[i] = nullptr;
    }
}

// Returns 1 when the item was written and 0 for an unknown item, with the buffer untouched. No
// buffer size is passed, so the caller must provide room for the item: the build date takes 12
// bytes with its NUL.
uint16_t VwGetInfo(void* buffer, uint32_t item, void* /*unused*/) {
    switch (static_cast<uint16_t>(item)) {
        case VW_INFO_POSITION_SIZE: putNative<uint16_t>(buffer, 0, SHW3_POSITION_SIZE); break;
        // A fixed constant, not kShw3ClearedSize: the two are asserted equal only with 32-bit
        // addresses.
        case VW_INFO_STATE_SIZE: putNative<uint16_t>(buffer, 0, VW_STATE_SIZE); break;
        case VW_INFO_3: putNative<uint16_t>(buffer, 0, 80); break;
        case VW_INFO_4: putNative<uint16_t>(buffer, 0, 400); break;
        case VW_INFO_5: putNative<uint16_t>(buffer, 0, 440); break;
        // Must match the number of IDs that the next item writes, two bytes each.
        case VW_INFO_FILETYPE_COUNT: putNative<uint16_t>(buffer, 0, 2); break;
        case VW_INFO_FILETYPES:
            putNative<uint16_t>(buffer, 0, Shw3Id[0].fileTypeId);
            putNative<uint16_t>(buffer, 2, Shw3Id[1].fileTypeId);
            break;
        case VW_INFO_BUILD_DATE: strcpy(static_cast<char*>(buffer), "Feb 24 2004"); break;
        case VW_INFO_BUILD_TIME: strcpy(static_cast<char*>(buffer), "06:14:49"); break;
        case VW_INFO_10: putNative<uint16_t>(buffer, 0, 0); break;
        case VW_INFO_11: putNative<uint16_t>(buffer, 0, 0); break;
        case VW_INFO_SIGNATURE: putNative<uint32_t>(buffer, 0, VW_FILTER_SIGNATURE); break;
        case VW_INFO_13: putNative<uint32_t>(buffer, 0, 0); break;
        default: return 0;
    }
    return 1;
}

// The record comes back uninitialised, or null when memory runs out. VwLocalUp fills its routine
// slots and VwSetUser its user values.
Shw3Proc* VwAllocProc(void) { return static_cast<Shw3Proc*>(malloc(sizeof(Shw3Proc))); }

// Releases the record alone; files and streams it still refers to are not closed here.
void VwFreeProc(Shw3Proc* proc) {
    if (proc != nullptr) free(proc);
}

void VwLocalUp(void* value, void** destination, Shw3Proc* proc) {
    *destination = value;
    // shwSoCall calls a slot without a null check, so each one needs a routine. Running this after
    // VwSetSoRtn would discard the host's routines.
    for (int i = 0; i < SO_ID_COUNT; ++i) proc->soRoutines[i] = SODummy;
}

void VwLocalDown(void* value, void** destination, Shw3Proc* /*proc*/) { *destination = value; }

// These lie past kShw3ClearedSize, so VwStreamOpen's clearing leaves them in place.
void VwSetUser(void* user1, void* user2, Shw3Proc* proc) {
    proc->user1 = user1;
    proc->user2 = user2;
}

void VwSetSoRtn(int32_t id, SORoutine routine, Shw3Proc* proc) {
    // Cut to 16 signed bits before the range check: 0x10003 becomes 3, and 0xFFFF becomes -1.
    const int16_t slot = static_cast<int16_t>(id);
    // Passing null thus puts a slot back to the do-nothing routine.
    if (routine == nullptr) routine = SODummy;
    if (slot < SO_ID_FIRST || slot > SO_ID_LAST) return;
    proc->soRoutines[slot - 1] = routine;
}

// Saves the first 16 bytes only; filter state such as noteBytesLeft is not included.
void VwGetData(void* buffer, Shw3Proc* proc) { shwCopyBytes(buffer, proc, SHW3_POSITION_SIZE); }

void VwSetData(const void* buffer, Shw3Proc* proc) { shwCopyBytes(proc, buffer, SHW3_POSITION_SIZE); }

int32_t VwStreamSeek(void* /*a*/, void* /*b*/) { return 0; }
int32_t VwStreamTell(void* /*a*/, void* /*b*/) { return 0; }
int32_t VwStreamReadRecord(void* /*a*/, void* /*b*/, void* /*c*/) { return 0; }
int32_t VwDoSpecial(void*, void*, void*, void*, void*, void*) { return 0; }
int32_t VwGetSectionData(void* /*a*/, void* /*b*/) { return 0; }
int32_t VwSetSectionData(void* /*a*/, void* /*b*/) { return 0; }

// Fills every slot the host has not set, so it is called with every SO
// routine's argument list; it reads none of them.
void SODummy(void) {}

}  // extern "C"
