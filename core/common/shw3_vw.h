/* shw3_vw.h: the filter's entry points: the routine table the host fetches
 * with VwGetRtns, the filter information items of VwGetInfo, the exported
 * data, and the prototypes of every exported routine.
 *
 * A host loads the library, looks up VwGetRtns by name, and from then on
 * calls the filter through the table. Shw3Proc is opaque to hosts: allocate it
 * with VwAllocProc, prepare it with VwLocalUp, VwSetSoRtn and VwSetUser. */
#ifndef SHW3_VW_H
#define SHW3_VW_H

#include <stdint.h>

#include "shw3_hostfile.h"
#include "shw3_records.h"
#include "shw3_so.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Marks what the library exports; everything else in it stays hidden. */
#ifndef SHW3_API
#if defined(SHW3_BUILDING_FILTER) && defined(__GNUC__)
#define SHW3_API __attribute__((visibility("default")))
#else
#define SHW3_API
#endif
#endif

typedef struct Shw3Proc Shw3Proc;

/* Any entry point, as stored in the routine table. */
typedef void (*VwRoutine)(void);

/* Routine table entries. Entries 15, 16 and 19 to 31 are written as null. */
#define VW_RTN_STREAMOPEN 0
#define VW_RTN_STREAMSECTION 1
#define VW_RTN_STREAMREAD 2
#define VW_RTN_STREAMTELL 3
#define VW_RTN_STREAMSEEK 4
#define VW_RTN_GETINFO 5
#define VW_RTN_GETDATA 6
#define VW_RTN_SETDATA 7
#define VW_RTN_LOCALUP 8
#define VW_RTN_LOCALDOWN 9
#define VW_RTN_ALLOCPROC 10
#define VW_RTN_FREEPROC 11
#define VW_RTN_SETUSER 12
#define VW_RTN_SETSORTN 13
#define VW_RTN_STREAMCLOSE 14
#define VW_RTN_STREAMREADRECORD 17
#define VW_RTN_DOSPECIAL 18 /* written from interface version 19 */
#define VW_RTN_COUNT 32     /* entries written from interface version 29 */

/* Interface versions that reach further into the table. */
#define VW_VERSION_DOSPECIAL 19
#define VW_VERSION_22 22
#define VW_VERSION_29 29
#define VW_VERSION_CURRENT 29

/* Filter information items (VwGetInfo); buffer contents in native order. */
#define VW_INFO_POSITION_SIZE 1   /* u16 16 */
#define VW_INFO_STATE_SIZE 2      /* u16 1524 */
#define VW_INFO_3 3               /* u16 80 */
#define VW_INFO_4 4               /* u16 400 */
#define VW_INFO_5 5               /* u16 440 */
#define VW_INFO_FILETYPE_COUNT 6  /* u16 2 */
#define VW_INFO_FILETYPES 7       /* two u16: 1550, 1555 */
#define VW_INFO_BUILD_DATE 8      /* "Feb 24 2004" with its NUL, 12 bytes */
#define VW_INFO_BUILD_TIME 9      /* "06:14:49" with its NUL, 9 bytes */
#define VW_INFO_10 10             /* u16 0 */
#define VW_INFO_11 11             /* u16 0 */
#define VW_INFO_SIGNATURE 12      /* u32 VW_FILTER_SIGNATURE */
#define VW_INFO_13 13             /* u32 0 */
#define VW_INFO_FIRST 1
#define VW_INFO_LAST 13

#define VW_STATE_SIZE 1524
/* The value of item 12: a host checks it to know it has loaded a filter of
 * this family. */
#define VW_FILTER_SIGNATURE 0x33574853u /* "SHW3" read as a little-endian u32 */

/* Results. */
#define VW_OPEN_OK 0
#define VW_OPEN_NO_STREAM (-2)
#define VW_READ_MORE 0
#define VW_READ_DONE (-1)

/* Prototypes of the exported routines. */
typedef void (*VwGetRtnsFn)(VwRoutine* table, uint32_t version);

SHW3_API void VwGetRtns(VwRoutine* table, uint32_t version);
SHW3_API uint16_t VwGetInfo(void* buffer, uint32_t item, void* unused);

SHW3_API int32_t VwStreamOpen(HostFile file, int32_t fileTypeId, void* unused, void* info, Shw3Proc* proc);
SHW3_API int32_t VwStreamSection(HostFile file, Shw3Proc* proc);
SHW3_API int32_t VwStreamRead(HostFile unused, Shw3Proc* proc);
SHW3_API void VwStreamClose(HostFile unused, Shw3Proc* proc);
SHW3_API int32_t VwStreamSeek(void* a, void* b);
SHW3_API int32_t VwStreamTell(void* a, void* b);
SHW3_API void VwGetData(void* buffer, Shw3Proc* proc);
SHW3_API void VwSetData(const void* buffer, Shw3Proc* proc);

SHW3_API Shw3Proc* VwAllocProc(void);
SHW3_API void VwFreeProc(Shw3Proc* proc);
SHW3_API void VwLocalUp(void* value, void** destination, Shw3Proc* proc);
SHW3_API void VwLocalDown(void* value, void** destination, Shw3Proc* proc);
SHW3_API void VwSetUser(void* user1, void* user2, Shw3Proc* proc);
SHW3_API void VwSetSoRtn(int32_t id, SORoutine routine, Shw3Proc* proc);

SHW3_API int32_t VwStreamReadRecord(void* a, void* b, void* c);
SHW3_API int32_t VwDoSpecial(void* a, void* b, void* c, void* d, void* e, void* f);
SHW3_API int32_t VwGetSectionData(void* a, void* b);
SHW3_API int32_t VwSetSectionData(void* a, void* b);

SHW3_API int32_t ProcessSlide(Shw3Proc* proc);

/* Property-set readers; stream is a VwCharStream over the property set. */
SHW3_API void HandleOLEDocumentProperties(Shw3Proc* proc);
SHW3_API int32_t SUMHandleSummaryInformation(VwCharStream* stream, uint32_t* selector, Shw3Proc* proc);
SHW3_API int32_t SUMHandleDocumentSummaryInformation(VwCharStream* stream, uint32_t* selector, Shw3Proc* proc);
SHW3_API void SUMHandleNormalPropertySet(VwCharStream* stream, uint32_t* selector, const uint32_t* codeMap,
                                uint32_t mapSize, Shw3Proc* proc);
SHW3_API void SUMHandlePropertyValue(VwCharStream* stream, uint32_t type, uint32_t* selector, Shw3Proc* proc);
SHW3_API void SUMOutputLPSTR(VwCharStream* stream, uint32_t count, uint32_t selector, Shw3Proc* proc);
SHW3_API void SUMOutputLPWSTR(VwCharStream* stream, uint32_t count, Shw3Proc* proc);
SHW3_API uint16_t SUMLeadByte(uint32_t selector, uint16_t byte);
SHW3_API uint16_t sumgetword(VwCharStream* stream, Shw3Proc* proc);
SHW3_API uint32_t sumgetdword(VwCharStream* stream, Shw3Proc* proc);

typedef int32_t (*SUMHandleStreamFn)(VwCharStream* stream, uint32_t* selector, Shw3Proc* proc);

/* Exported data. */
SHW3_API extern const Shw3FileTypeRecord Shw3Id[2];
SHW3_API extern const uint32_t Shw3Init[SHW3_INIT_COUNT];

/* Typed forms of the table entries a host calls. */
typedef int32_t (*VwStreamOpenFn)(HostFile, int32_t, void*, void*, Shw3Proc*);
typedef int32_t (*VwStreamSectionFn)(HostFile, Shw3Proc*);
typedef int32_t (*VwStreamReadFn)(HostFile, Shw3Proc*);
typedef void (*VwStreamCloseFn)(HostFile, Shw3Proc*);
typedef int32_t (*VwStreamSeekFn)(void*, void*);
typedef int32_t (*VwStreamTellFn)(void*, void*);
typedef uint16_t (*VwGetInfoFn)(void*, uint32_t, void*);
typedef void (*VwGetDataFn)(void*, Shw3Proc*);
typedef void (*VwSetDataFn)(const void*, Shw3Proc*);
typedef void (*VwLocalUpFn)(void*, void**, Shw3Proc*);
typedef void (*VwLocalDownFn)(void*, void**, Shw3Proc*);
typedef Shw3Proc* (*VwAllocProcFn)(void);
typedef void (*VwFreeProcFn)(Shw3Proc*);
typedef void (*VwSetUserFn)(void*, void*, Shw3Proc*);
typedef void (*VwSetSoRtnFn)(int32_t, SORoutine, Shw3Proc*);
typedef int32_t (*VwStreamReadRecordFn)(void*, void*, void*);
typedef int32_t (*VwDoSpecialFn)(void*, void*, void*, void*, void*, void*);

#ifdef __cplusplus
}
#endif

#endif
