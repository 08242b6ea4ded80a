// vs_shw3_proc.h: the per-document record Shw3Proc, native-order record
// field access, and the one seam through which the filter calls the host: SO
// routines (slot read at the moment of the call, user values appended) and
// HostFile operations. Private to the filter.
#ifndef VS_SHW3_PROC_H
#define VS_SHW3_PROC_H

#ifndef SHW3_BUILDING_FILTER
#error "vs_shw3_proc.h is private to the filter library"
#endif

#include <stddef.h>
#include <stdint.h>

#include "shw3.h"

// The record, in four parts: position state (16 bytes, what VwGetData and
// VwSetData copy), filter state (cleared by VwStreamOpen), SO routine slots,
// user values. With 32-bit addresses it is 2012 bytes and its first two parts
// 1524, the size reported as info item 2.
struct Shw3Proc {
    // 1. Position state.
    uint32_t reserved0;
    uint16_t slideIndex;
    uint16_t reserved1;
    uint16_t slideBytesLeft;
    uint16_t notesLeft;
    uint8_t pageInfoReady;

    // 2. Filter state.
    uint32_t reserved2;
    HostFile hostFile;
    HostFile mainStream;
    uint16_t ownsMainStream;
    uint32_t reserved3;
    VwCharStream* charStream;
    int16_t fileType;
    uint16_t notesTotal;
    uint32_t noteBytesLeft;
    uint8_t pageInfo[SHW3_PAGEINFO_SIZE];
    uint8_t objectInfo[SHW3_OBJECTINFO_SIZE];
    uint8_t placement[SHW3_PLACEMENT_SIZE];
    uint16_t pageExtent1;
    uint16_t pageExtent2;
    uint32_t packetBase[12];
    uint8_t fileKind;
    uint16_t propertiesDone;

    // 3. SO routine slots, indexed by routine ID - 1.
    SORoutine soRoutines[SO_ID_COUNT];

    // 4. User values, passed back with every SO routine call.
    void* user1;
    void* user2;
    uint8_t unused[8];
};

// Bytes that VwStreamOpen clears: the position state and the filter state.
inline constexpr size_t kShw3ClearedSize = offsetof(Shw3Proc, soRoutines);

static_assert(offsetof(Shw3Proc, reserved2) == SHW3_POSITION_SIZE, "position state is 16 bytes");
static_assert(offsetof(Shw3Proc, slideIndex) == SHW3_POSITION_SLIDEINDEX);
static_assert(offsetof(Shw3Proc, slideBytesLeft) == SHW3_POSITION_SLIDEBYTESLEFT);
static_assert(offsetof(Shw3Proc, notesLeft) == SHW3_POSITION_NOTESLEFT);
static_assert(offsetof(Shw3Proc, pageInfoReady) == SHW3_POSITION_PAGEINFOREADY);
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(Shw3Proc, pageExtent1) == 1468, "placement fills the space up to pageExtent1");
static_assert(kShw3ClearedSize == VW_STATE_SIZE, "position and filter state are 1524 bytes");
static_assert(sizeof(Shw3Proc) == 2012, "the record is 2012 bytes with 32-bit addresses");
#endif

// Native-order u32 fields of the records handed to the host. The records are
// byte arrays, so the value is copied byte by byte.
inline void shwPutU32(uint8_t* record, size_t offset, uint32_t value) {
    const uint8_t* from = reinterpret_cast<const uint8_t*>(&value);
    for (size_t i = 0; i < 4; ++i) record[offset + i] = from[i];
}
inline uint32_t shwGetU32(const uint8_t* record, size_t offset) {
    uint32_t value;
    uint8_t* to = reinterpret_cast<uint8_t*>(&value);
    for (size_t i = 0; i < 4; ++i) to[i] = record[offset + i];
    return value;
}
// Copies n bytes without the runtime's memcpy, which the filter may not import.
inline void shwCopyBytes(void* to, const void* from, size_t n) {
    volatile uint8_t* d = static_cast<volatile uint8_t*>(to);
    const uint8_t* s = static_cast<const uint8_t*>(from);
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
}

// ---- SO routines: the only place the filter calls them.

template <typename Fn, typename... Args>
inline auto shwSoCall(Shw3Proc* proc, int id, Args... args) {
    Fn fn = reinterpret_cast<Fn>(proc->soRoutines[id - 1]);
    return fn(args..., proc->user1, proc->user2);
}

inline void SOEmitChar(Shw3Proc* p, uint32_t ch) { shwSoCall<SOEmitCharRtn>(p, SO_EMITCHAR, ch); }
inline void SOEmitSpecialChar(Shw3Proc* p, uint32_t code) {
    shwSoCall<SOEmitSpecialCharRtn>(p, SO_EMITSPECIALCHAR, code);
}
inline int32_t SOEmitBreak(Shw3Proc* p, uint32_t kind) {
    return shwSoCall<SOEmitBreakRtn>(p, SO_EMITBREAK, kind, uint32_t{0});
}
inline void SOSetSectionKind(Shw3Proc* p, uint32_t variant) {
    shwSoCall<SOSetSectionKindRtn>(p, SO_SETSECTIONKIND, uint32_t{SO_SECTION_KIND}, variant, uint32_t{0});
}
inline void SOSetSectionName(Shw3Proc* p, const char* name) {
    shwSoCall<SOSetSectionNameRtn>(p, SO_SETSECTIONNAME, name);
}
inline void SOSetPageInfo(Shw3Proc* p) {
    shwSoCall<SOSetPageInfoRtn>(p, SO_SETPAGEINFO, static_cast<const void*>(p->pageInfo));
}
inline void SOEmitObjectInfo(Shw3Proc* p) {
    shwSoCall<SOEmitObjectInfoRtn>(p, SO_EMITOBJECTINFO, static_cast<const void*>(p->objectInfo));
}
inline void SOOpenTag(Shw3Proc* p, uint32_t tag, uint32_t value, const void* extra) {
    shwSoCall<SOOpenTagRtn>(p, SO_OPENTAG, tag, value, extra);
}
inline void SOCloseTag(Shw3Proc* p, uint32_t tag, uint32_t value) {
    shwSoCall<SOCloseTagRtn>(p, SO_CLOSETAG, tag, value);
}
inline void SOApplyFormat(Shw3Proc* p, uint32_t format) {
    shwSoCall<SOApplyFormatRtn>(p, SO_APPLYFORMAT, uint32_t{2}, uint32_t{0}, format);
}
inline void SOEmitValue(Shw3Proc* p, uint32_t kind, const void* block) {
    shwSoCall<SOEmitValueRtn>(p, SO_EMITVALUE, kind, uint32_t{0}, block);
}
inline void SOPlaceObject(Shw3Proc* p, uint32_t dataPos) {
    shwSoCall<SOPlaceObjectRtn>(p, SO_PLACEOBJECT, uint32_t{0}, dataPos, static_cast<const void*>(p->placement));
}
inline void SOSelectCharSet(Shw3Proc* p, uint32_t selector) {
    shwSoCall<SOSelectCharSetRtn>(p, SO_SELECTCHARSET, selector);
}
inline void SOEmitFixedText(Shw3Proc* p, uint32_t item) {
    shwSoCall<SOEmitFixedTextRtn>(p, SO_EMITFIXEDTEXT, item);
}
inline void SODefineNumberFormat(Shw3Proc* p, uint32_t flags, uint32_t parameter, uint32_t format) {
    shwSoCall<SODefineNumberFormatRtn>(p, SO_DEFINENUMBERFORMAT, flags, parameter, uint32_t{0}, format);
}
inline void SODeclareCharSet(Shw3Proc* p, uint32_t selector) {
    shwSoCall<SODeclareCharSetRtn>(p, SO_DECLARECHARSET, selector, uint32_t{0}, uint32_t{0});
}

// ---- HostFile operations: the only place the filter calls them.

inline int32_t shwFileClose(HostFile f) { return f->Close(f); }
inline int32_t shwFileRead(HostFile f, void* buffer, uint32_t size, uint32_t* count) {
    return f->Read(f, buffer, size, count);
}
inline int32_t shwFileSeek(HostFile f, uint32_t origin, uint32_t offset) { return f->Seek(f, origin, offset); }
inline int32_t shwFileTell(HostFile f, uint32_t* position) { return f->Tell(f, position); }
inline int32_t shwFileGetInfo(HostFile f, uint32_t item, void* buffer) { return f->GetInfo(f, item, buffer); }
// Open is taken from the parent's table; the new file is stored at *newFile.
inline int32_t shwFileOpen(HostFile parent, HostFile* newFile, uint32_t openType, const void* argument) {
    return parent->Open(newFile, openType, argument, 1);
}

// The routine in every SO slot the host has not set (hidden, not exported).
extern "C" void SODummy(void);

// Fills a related-file request: parent and a NUL-terminated name of at most
// 255 bytes. Returns false (request untouched past the name field) when the
// name does not fit.
bool shwMakeRequest(Shw3RelatedFile* request, HostFile parent, const char* name);

#endif
