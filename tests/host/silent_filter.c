/* silent_filter.c: a stand-in filter for the host's tests. It opens any
 * document and then answers every read with 0 without sending anything, as
 * a filter with nothing more to give might; a host that waits for -1 would
 * ask it again and again. It counts the closes it is asked for, so that a
 * test can tell that a document it never opened is never closed. Built with
 * SHW3_WAYWARD, it misbehaves on a marker in the document's first 64 KiB:
 * "@CRASH@" crashes it, "@LOOP@" never returns, "@EAT@" allocates memory
 * without end. */
#include <stdlib.h>
#include <string.h>

#include "shw3_vw.h"
#include "stand_in_filter.h"

struct Shw3Proc {
    int unused;
};

#ifdef SHW3_WAYWARD
static int holds(const char* bytes, uint32_t size, const char* marker) {
    const size_t n = strlen(marker);
    for (uint32_t i = 0; i + n <= size; ++i) {
        if (memcmp(bytes + i, marker, n) == 0) return 1;
    }
    return 0;
}

static void misbehave(HostFile file) {
    static char head[65536];
    uint32_t count = 0;
    if (file->Seek(file, 0, 0) != 0 || file->Read(file, head, sizeof head, &count) != 0) return;
    if (holds(head, count, "@CRASH@")) abort();
    if (holds(head, count, "@LOOP@")) {
        for (volatile int forever = 1; forever;) {
        }
    }
    if (holds(head, count, "@EAT@")) {
        /* Each block is kept, chained from a volatile head: a compiler may
         * drop an allocation nobody can see, and the loop would only spin. */
        static void* volatile held;
        for (;;) {
            char* more = malloc(1 << 20);
            if (more == NULL) continue;
            memset(more, 1, 1 << 20);
            memcpy(more, (const void*)&held, sizeof held);
            held = more;
        }
    }
}
#endif

/* A stand-in's own count: one test process, one thread at a time. */
static int closes;

__attribute__((visibility("default"))) int silentCloseCount(void) { return closes; }

/* Built with SHW3_REFUSE_OPEN, it opens no document at all. */
static int32_t silentOpen(HostFile file, int32_t type, void* unused, void* info, Shw3Proc* proc) {
    (void)file, (void)type, (void)unused, (void)info, (void)proc;
#ifdef SHW3_WAYWARD
    misbehave(file);
#endif
#ifdef SHW3_REFUSE_OPEN
    return VW_OPEN_NO_STREAM;
#else
    return VW_OPEN_OK;
#endif
}
static int32_t silentSection(HostFile file, Shw3Proc* proc) {
    (void)file, (void)proc;
    return 0;
}
static int32_t silentRead(HostFile file, Shw3Proc* proc) {
    (void)file, (void)proc;
    return 0;
}
static void silentClose(HostFile file, Shw3Proc* proc) {
    (void)file, (void)proc;
    ++closes;
}
/* Built with SHW3_NO_RECORD, it has no memory for a record at all. */
#ifdef SHW3_NO_RECORD
static Shw3Proc* silentAlloc(void) { return NULL; }
#else
static Shw3Proc* silentAlloc(void) { return calloc(1, sizeof(Shw3Proc)); }
#endif
static void silentFree(Shw3Proc* proc) { free(proc); }
static void silentLocalUp(void* a, void** b, Shw3Proc* proc) { (void)a, (void)b, (void)proc; }
static void silentSetUser(void* a, void* b, Shw3Proc* proc) { (void)a, (void)b, (void)proc; }
static void silentSetSoRtn(int32_t id, SORoutine routine, Shw3Proc* proc) { (void)id, (void)routine, (void)proc; }

__attribute__((visibility("default"))) void VwGetRtns(VwRoutine* table, uint32_t version) {
    (void)version;
    memset(table, 0, VW_RTN_COUNT * sizeof *table);
    table[VW_RTN_STREAMOPEN] = (VwRoutine)silentOpen;
    table[VW_RTN_STREAMSECTION] = (VwRoutine)silentSection;
    table[VW_RTN_STREAMREAD] = (VwRoutine)silentRead;
    table[VW_RTN_STREAMCLOSE] = (VwRoutine)silentClose;
    table[VW_RTN_GETINFO] = (VwRoutine)standInGetInfo;
    table[VW_RTN_ALLOCPROC] = (VwRoutine)silentAlloc;
    table[VW_RTN_FREEPROC] = (VwRoutine)silentFree;
    table[VW_RTN_LOCALUP] = (VwRoutine)silentLocalUp;
    table[VW_RTN_SETUSER] = (VwRoutine)silentSetUser;
    table[VW_RTN_SETSORTN] = (VwRoutine)silentSetSoRtn;
}
