/* shw3_hostfile.h: the host's file object, the related-file request and the
 * character stream record, as the filter and its hosts both see them.
 *
 * A HostFile is the address of a record whose first seven members are the
 * operations below, in this order. A host embeds Shw3HostFileOps as the first
 * member of its own file record and hands out its address. Every operation
 * returns 0 on success. */
#ifndef SHW3_HOSTFILE_H
#define SHW3_HOSTFILE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Shw3HostFileOps Shw3HostFileOps;
typedef Shw3HostFileOps* HostFile;

/* Open types of HostFile.Open. */
#define SHW3_OPEN_PATH 1      /* argument: NUL-terminated path name */
#define SHW3_OPEN_RELATED 9   /* argument: Shw3RelatedFile, a file beside the parent */
#define SHW3_OPEN_SUBSTREAM 11 /* argument: Shw3RelatedFile, a stream inside the parent compound file */

/* Seek origins. */
#define SHW3_SEEK_SET 0
#define SHW3_SEEK_CUR 1
#define SHW3_SEEK_END 2

/* GetInfo item the filter asks of a type-1555 document's file: 0 means
 * "this is a compound file, open its streams with open type 11". */
#define SHW3_FILEINFO_COMPOUND 4

/* The value VwBlockOpen returns on failure: all bits set, as a file value. */
#define SHW3_BAD_FILE ((HostFile)(intptr_t)-1)

struct Shw3HostFileOps {
    /* Release the file. The filter ignores the result. */
    int32_t (*Close)(HostFile file);
    /* Place up to size bytes in buffer; *count := bytes placed, 0 at the end. */
    int32_t (*Read)(HostFile file, void* buffer, uint32_t size, uint32_t* count);
    /* Never called by the filter. */
    int32_t (*Write)(HostFile file, const void* buffer, uint32_t size, uint32_t* count);
    /* origin 0: offset is an absolute unsigned position; 2: offset is a
     * signed distance from the end. */
    int32_t (*Seek)(HostFile file, uint32_t origin, uint32_t offset);
    /* *position := the absolute position. */
    int32_t (*Tell)(HostFile file, uint32_t* position);
    /* A numbered question about the file; buffer may be null. */
    int32_t (*GetInfo)(HostFile file, uint32_t item, void* buffer);
    /* Taken from the parent's table. *newFile := the opened file on success;
     * flags is always 1 from the filter. */
    int32_t (*Open)(HostFile* newFile, uint32_t openType, const void* argument, uint32_t flags);
};

/* Argument of open types 9 and 11. */
#define SHW3_RELATED_NAME_SIZE 256
typedef struct Shw3RelatedFile {
    HostFile parent;
    char name[SHW3_RELATED_NAME_SIZE]; /* NUL-terminated */
} Shw3RelatedFile;

/* Buffered byte stream over a HostFile. The property-set readers take one as
 * their first argument, so a host that calls them directly sets one up
 * itself: zero the record and set file; the first read fills the buffer from
 * position 0. The stream borrows the file and never closes it. */
#define SHW3_STREAM_BUFFER_SIZE 2048
typedef struct VwCharStream {
    int16_t bytesLeft;    /* buffer bytes not yet taken; negative once used up */
    uint32_t bytesFilled; /* bytes the last refill placed; 0 before and at the end */
    uint32_t bufferPos;   /* file position of buffer[0] */
    uint8_t* next;        /* next byte to take while bytesLeft >= 0 */
    HostFile file;
    uint8_t buffer[SHW3_STREAM_BUFFER_SIZE];
} VwCharStream;

#ifdef __cplusplus
}
#endif

#endif
