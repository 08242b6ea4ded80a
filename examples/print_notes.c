/* print_notes.c: the smallest host of the slide-show filter, in plain C.
 *
 * It loads the filter library, fetches its routine table, gives it a file
 * object over a type-1550 document, installs a handful of output routines
 * and reads the document section by section, printing every speaker note's
 * text, one note per line. Characters of the default set are printed as
 * Windows-1252 turned into UTF-8; characters of any other set as '?'.
 *
 * It reads type-1550 files only: a compound file (type 1555) needs stream
 * opens and character sets that this host leaves out, so it refuses one.
 * read_document.c reads both through the host library.
 *
 *     print_notes LIBRARY DOCUMENT
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "shw3.h"

/* ---- the file object: a FILE behind the seven operations */

typedef struct PlainHostFile {
    Shw3HostFileOps ops; /* first, so that the record's address is the HostFile */
    FILE* fp;
} PlainHostFile;

static FILE* fileOf(HostFile file) { return ((PlainHostFile*)(void*)file)->fp; }

static int32_t fileClose(HostFile file) {
    (void)file; /* the host closes the document's own file itself */
    return 0;
}

static int32_t fileRead(HostFile file, void* buffer, uint32_t size, uint32_t* count) {
    size_t n = fread(buffer, 1, size, fileOf(file));
    *count = (uint32_t)n;
    return ferror(fileOf(file)) ? -1 : 0;
}

static int32_t fileWrite(HostFile file, const void* buffer, uint32_t size, uint32_t* count) {
    (void)file, (void)buffer, (void)size;
    *count = 0;
    return -1;
}

static int32_t fileSeek(HostFile file, uint32_t origin, uint32_t offset) {
    /* Origin 0 takes an unsigned position, the others a signed distance. */
    if (origin == SHW3_SEEK_SET) return fseek(fileOf(file), (long)offset, SEEK_SET) == 0 ? 0 : -1;
    return fseek(fileOf(file), (long)(int32_t)offset, origin == SHW3_SEEK_END ? SEEK_END : SEEK_CUR) == 0 ? 0 : -1;
}

static int32_t fileTell(HostFile file, uint32_t* position) {
    long p = ftell(fileOf(file));
    if (p < 0) return -1;
    *position = (uint32_t)p;
    return 0;
}

static int32_t fileGetInfo(HostFile file, uint32_t item, void* buffer) {
    (void)file, (void)item, (void)buffer;
    return -1; /* a plain file: no compound file */
}

static int32_t fileOpen(HostFile* newFile, uint32_t type, const void* argument, uint32_t flags) {
    (void)newFile, (void)type, (void)argument, (void)flags;
    return -1; /* no related files: a type-1550 document has no property streams */
}

/* ---- the output routines: a note's text to standard output */

typedef struct NoteText {
    int inNote;
    uint32_t selector;
    int notes;
} NoteText;

static void putUtf8(uint32_t c) {
    if (c < 0x80) {
        putchar((int)c);
    } else {
        putchar((int)(0xC0 | (c >> 6)));
        putchar((int)(0x80 | (c & 0x3F)));
    }
}

static void soEmitChar(uint32_t ch, void* user1, void* user2) {
    NoteText* text = (NoteText*)user1;
    (void)user2;
    if (!text->inNote) return;
    /* Windows-1252 agrees with Latin-1 outside 0x80 to 0x9F. */
    if (text->selector == SO_CHARSET_DEFAULT && ch <= 0xFF && (ch < 0x80 || ch > 0x9F)) {
        putUtf8(ch);
    } else {
        putchar('?');
    }
}

static void soEmitSpecialChar(uint32_t code, void* user1, void* user2) {
    (void)user2;
    if (((NoteText*)user1)->inNote && code == SO_SPECIAL_TAB) fputs("\\t", stdout);
}

static int32_t soEmitBreak(uint32_t kind, uint32_t zero, void* user1, void* user2) {
    (void)zero, (void)user2;
    if (((NoteText*)user1)->inNote && kind == SO_BREAK_LINE) fputs("\\n", stdout);
    return kind == SO_BREAK_SECTION ? 1 : 0; /* come back at every section's end */
}

static void soSelectCharSet(uint32_t selector, void* user1, void* user2) {
    (void)user2;
    ((NoteText*)user1)->selector = selector;
}

static void soOpenTag(uint32_t tag, uint32_t value, const void* extra, void* user1, void* user2) {
    NoteText* text = (NoteText*)user1;
    (void)value, (void)extra, (void)user2;
    if (tag == SO_TAG_NOTE) {
        text->inNote = 1;
        printf("note %d: ", ++text->notes);
    }
}

static void soCloseTag(uint32_t tag, uint32_t value, void* user1, void* user2) {
    NoteText* text = (NoteText*)user1;
    (void)value, (void)user2;
    if (tag == SO_TAG_NOTE && text->inNote) {
        text->inNote = 0;
        putchar('\n');
    }
}

/* ISO C has no conversion from dlsym's object pointer to a function pointer. */
static VwGetRtnsFn lookUpGetRtns(void* library) {
    VwGetRtnsFn fn = NULL;
    void* symbol = dlsym(library, "VwGetRtns");
    if (symbol != NULL) memcpy(&fn, &symbol, sizeof fn);
    return fn;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s LIBRARY DOCUMENT\n", argv[0]);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    VwGetRtnsFn getRtns = lookUpGetRtns(library);
    if (getRtns == NULL) {
        fprintf(stderr, "%s: no VwGetRtns\n", argv[1]);
        return 1;
    }
    /* From here on, every call goes through the routine table. */
    VwRoutine table[VW_RTN_COUNT] = {0};
    getRtns(table, VW_VERSION_CURRENT);
    VwStreamOpenFn streamOpen = (VwStreamOpenFn)table[VW_RTN_STREAMOPEN];
    VwStreamSectionFn streamSection = (VwStreamSectionFn)table[VW_RTN_STREAMSECTION];
    VwStreamReadFn streamRead = (VwStreamReadFn)table[VW_RTN_STREAMREAD];
    VwStreamCloseFn streamClose = (VwStreamCloseFn)table[VW_RTN_STREAMCLOSE];
    VwAllocProcFn allocProc = (VwAllocProcFn)table[VW_RTN_ALLOCPROC];
    VwFreeProcFn freeProc = (VwFreeProcFn)table[VW_RTN_FREEPROC];
    VwLocalUpFn localUp = (VwLocalUpFn)table[VW_RTN_LOCALUP];
    VwSetSoRtnFn setSoRtn = (VwSetSoRtnFn)table[VW_RTN_SETSORTN];
    VwSetUserFn setUser = (VwSetUserFn)table[VW_RTN_SETUSER];

    PlainHostFile document = {{fileClose, fileRead, fileWrite, fileSeek, fileTell, fileGetInfo, fileOpen}, NULL};
    document.fp = fopen(argv[2], "rb");
    if (document.fp == NULL) {
        perror(argv[2]);
        return 1;
    }
    /* The file type is the host's to decide, by the compound-file signature. */
    static const unsigned char compoundSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    unsigned char first[8] = {0};
    if (fread(first, 1, sizeof first, document.fp) == sizeof first &&
        memcmp(first, compoundSignature, sizeof first) == 0) {
        fprintf(stderr, "print_notes: %s: a compound file (type 1555): this host reads type 1550 only\n", argv[2]);
        fclose(document.fp);
        dlclose(library);
        return 1;
    }
    rewind(document.fp);

    Shw3Proc* proc = allocProc();
    if (proc == NULL) {
        fclose(document.fp);
        return 1;
    }
    void* scratch = NULL;
    localUp(NULL, &scratch, proc); /* every slot to the filter's do-nothing routine */
    setSoRtn(SO_EMITCHAR, (SORoutine)soEmitChar, proc);
    setSoRtn(SO_EMITSPECIALCHAR, (SORoutine)soEmitSpecialChar, proc);
    setSoRtn(SO_EMITBREAK, (SORoutine)soEmitBreak, proc);
    setSoRtn(SO_SELECTCHARSET, (SORoutine)soSelectCharSet, proc);
    setSoRtn(SO_OPENTAG, (SORoutine)soOpenTag, proc);
    setSoRtn(SO_CLOSETAG, (SORoutine)soCloseTag, proc);
    NoteText text = {0, SO_CHARSET_DEFAULT, 0};
    setUser(&text, NULL, proc);

    Shw3FilterInfo info;
    memset(&info, 0, sizeof info);
    HostFile file = &document.ops;
    int status = 0;
    if (streamOpen(file, SHW3_FILETYPE_SHOW, NULL, &info, proc) != VW_OPEN_OK) {
        fprintf(stderr, "%s: the filter cannot open it\n", argv[2]);
        status = 1;
    } else {
        /* A section start, then its content, until the document ends. The
         * bound keeps a damaged document from holding the host forever. */
        for (long round = 0; round < 1000000; ++round) {
            streamSection(file, proc);
            if (streamRead(file, proc) == VW_READ_DONE) break;
        }
        streamClose(file, proc);
    }
    freeProc(proc);
    fclose(document.fp);
    dlclose(library);
    return status;
}
