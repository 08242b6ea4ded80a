/* script_filter.c: a stand-in filter that sends what its document tells it
 * to, so that the host's tests can make the filter's calls in any order,
 * through the host's real trampolines and driver. The document is a list of
 * commands of three little-endian 32-bit words: what to call and two
 * arguments (ScriptOp in the tests that use it). VwStreamRead plays the
 * commands until a break is answered with 1 and returns 0, or to the end of
 * the list and returns -1. */
#include <stdlib.h>
#include <string.h>

#include "shw3_vw.h"
#include "stand_in_filter.h"

enum {
    OP_CHAR = 1,         /* SOEmitChar(a) */
    OP_SELECT = 2,       /* SOSelectCharSet(a) */
    OP_SPECIAL = 3,      /* SOEmitSpecialChar(a) */
    OP_BREAK = 4,        /* SOEmitBreak(a, 0) */
    OP_OPEN_TAG = 5,     /* SOOpenTag(a, b, null) */
    OP_CLOSE_TAG = 6,    /* SOCloseTag(a, b) */
    OP_SECTION_KIND = 7, /* SOSetSectionKind(7, a, 0) */
};

typedef void (*CharFn)(uint32_t, void*, void*);
typedef int32_t (*BreakFn)(uint32_t, uint32_t, void*, void*);
typedef void (*TagFn)(uint32_t, uint32_t, const void*, void*, void*);
typedef void (*CloseFn)(uint32_t, uint32_t, void*, void*);
typedef void (*KindFn)(uint32_t, uint32_t, uint32_t, void*, void*);

struct Shw3Proc {
    SORoutine routines[SO_ID_COUNT];
    void* user1;
    void* user2;
    unsigned char* script;
    uint32_t size;
    uint32_t at;
};

static void scriptDummy(void) {}

static uint32_t word(const Shw3Proc* proc, uint32_t at) {
    const unsigned char* b = proc->script + at;
    /* Unsigned shifts: the top byte may have its high bit set. */
    return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

static SORoutine routine(const Shw3Proc* proc, int id) { return proc->routines[id - 1]; }

static int32_t scriptOpen(HostFile file, int32_t type, void* unused, void* info, Shw3Proc* proc) {
    (void)type, (void)unused, (void)info;
    free(proc->script);
    proc->script = NULL;
    proc->size = proc->at = 0;
    uint32_t capacity = 0;
    if (file->Seek(file, 0, 0) != 0) return VW_OPEN_NO_STREAM;
    for (;;) {
        if (proc->size == capacity) {
            capacity = capacity == 0 ? 4096 : 2 * capacity;
            unsigned char* grown = realloc(proc->script, capacity);
            if (grown == NULL) return VW_OPEN_NO_STREAM;
            proc->script = grown;
        }
        uint32_t count = 0;
        if (file->Read(file, proc->script + proc->size, capacity - proc->size, &count) != 0 || count == 0) break;
        proc->size += count;
    }
    proc->size -= proc->size % 12;
    return VW_OPEN_OK;
}

static int32_t scriptSection(HostFile file, Shw3Proc* proc) {
    (void)file, (void)proc;
    return 0;
}

static int32_t scriptRead(HostFile file, Shw3Proc* proc) {
    (void)file;
    while (proc->at < proc->size) {
        const uint32_t op = word(proc, proc->at);
        const uint32_t a = word(proc, proc->at + 4);
        const uint32_t b = word(proc, proc->at + 8);
        proc->at += 12;
        void* u1 = proc->user1;
        void* u2 = proc->user2;
        switch (op) {
            case OP_CHAR: ((CharFn)routine(proc, SO_EMITCHAR))(a, u1, u2); break;
            case OP_SELECT: ((CharFn)routine(proc, SO_SELECTCHARSET))(a, u1, u2); break;
            case OP_SPECIAL: ((CharFn)routine(proc, SO_EMITSPECIALCHAR))(a, u1, u2); break;
            case OP_BREAK:
                if (((BreakFn)routine(proc, SO_EMITBREAK))(a, 0, u1, u2) == 1) return VW_READ_MORE;
                break;
            case OP_OPEN_TAG: ((TagFn)routine(proc, SO_OPENTAG))(a, b, NULL, u1, u2); break;
            case OP_CLOSE_TAG: ((CloseFn)routine(proc, SO_CLOSETAG))(a, b, u1, u2); break;
            case OP_SECTION_KIND: ((KindFn)routine(proc, SO_SETSECTIONKIND))(7, a, 0, u1, u2); break;
            default: break;
        }
    }
    return VW_READ_DONE;
}

static void scriptClose(HostFile file, Shw3Proc* proc) {
    (void)file;
    free(proc->script);
    proc->script = NULL;
}

static Shw3Proc* scriptAlloc(void) { return calloc(1, sizeof(Shw3Proc)); }
static void scriptFree(Shw3Proc* proc) {
    if (proc != NULL) free(proc->script);
    free(proc);
}
static void scriptLocalUp(void* a, void** b, Shw3Proc* proc) {
    (void)a, (void)b;
    for (int i = 0; i < SO_ID_COUNT; ++i) proc->routines[i] = scriptDummy;
}
static void scriptSetUser(void* a, void* b, Shw3Proc* proc) {
    proc->user1 = a;
    proc->user2 = b;
}
static void scriptSetSoRtn(int32_t id, SORoutine r, Shw3Proc* proc) {
    if (id >= SO_ID_FIRST && id <= SO_ID_LAST) proc->routines[id - 1] = r != NULL ? r : scriptDummy;
}

__attribute__((visibility("default"))) void VwGetRtns(VwRoutine* table, uint32_t version) {
    (void)version;
    memset(table, 0, VW_RTN_COUNT * sizeof *table);
    table[VW_RTN_STREAMOPEN] = (VwRoutine)scriptOpen;
    table[VW_RTN_STREAMSECTION] = (VwRoutine)scriptSection;
    table[VW_RTN_STREAMREAD] = (VwRoutine)scriptRead;
    table[VW_RTN_STREAMCLOSE] = (VwRoutine)scriptClose;
    table[VW_RTN_GETINFO] = (VwRoutine)standInGetInfo;
    table[VW_RTN_ALLOCPROC] = (VwRoutine)scriptAlloc;
    table[VW_RTN_FREEPROC] = (VwRoutine)scriptFree;
    table[VW_RTN_LOCALUP] = (VwRoutine)scriptLocalUp;
    table[VW_RTN_SETUSER] = (VwRoutine)scriptSetUser;
    table[VW_RTN_SETSORTN] = (VwRoutine)scriptSetSoRtn;
}
