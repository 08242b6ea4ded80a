/* shw3_records.h: the records the filter hands to the host by address and
 * the ones the host hands to the filter: their sizes and field offsets.
 *
 * Every field is a u32 in the host's native byte order at the byte offset
 * given; records need not be aligned, so read them byte by byte (memcpy). */
#ifndef SHW3_RECORDS_H
#define SHW3_RECORDS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Page description, passed to SOSetPageInfo. */
#define SHW3_PAGEINFO_SIZE 48
#define SHW3_PAGEINFO_SIZE_FIELD 0 /* 48 */
#define SHW3_PAGEINFO_EXTENT2 12
#define SHW3_PAGEINFO_EXTENT1 16
#define SHW3_PAGEINFO_RES_X 20 /* 600 */
#define SHW3_PAGEINFO_RES_Y 24 /* 600 */
#define SHW3_PAGEINFO_UNIT 28  /* 1 */
#define SHW3_PAGEINFO_COLOR1 32 /* 0x00FFFFFF */
#define SHW3_PAGEINFO_COLOR2 40 /* 0x00FFFFFF */

/* Object description, passed to SOEmitObjectInfo. */
#define SHW3_OBJECTINFO_SIZE 1184
#define SHW3_OBJECTINFO_SIZE_FIELD 0 /* 1184 */
#define SHW3_OBJECTINFO_FLAGS 128    /* objectFlags */
#define SHW3_OBJECTINFO_STREAMKIND 132 /* 6 for type 1555, 4 for type 1550 */
#define SHW3_OBJECTINFO_STREAMNAME 392 /* NUL-terminated stream name, empty for the file itself */
#define SHW3_OBJECTINFO_STREAMNAME_SIZE 256
#define SHW3_OBJECTINFO_DATAPOS 648 /* objectDataPos: stream position of the data */
#define SHW3_OBJECTINFO_DATALEN 652 /* objectDataLen: byte length of the data */

/* objectFlags values. */
#define SHW3_OBJECT_FLAGS_PICTURE 0x10000012u /* packet type 2 */
#define SHW3_OBJECT_FLAGS_OTHER 0x8Au

/* Object placement, passed to SOOpenTag (tag 0xA0090000) and SOPlaceObject. */
#define SHW3_PLACEMENT_SIZE 188
#define SHW3_PLACEMENT_EXTENT2 76
#define SHW3_PLACEMENT_EXTENT1 80

/* Position state: what VwGetData copies out and VwSetData puts back. */
#define SHW3_POSITION_SIZE 16
#define SHW3_POSITION_SLIDEINDEX 4     /* u16 */
#define SHW3_POSITION_SLIDEBYTESLEFT 8 /* u16 */
#define SHW3_POSITION_NOTESLEFT 10     /* u16 */
#define SHW3_POSITION_PAGEINFOREADY 12 /* u8 */

/* Filter information record that VwStreamOpen fills: u32 7, u32 the default
 * character set, then the NUL-terminated format name. */
#define SHW3_FORMAT_NAME_SIZE 41
typedef struct Shw3FilterInfo {
    uint32_t firstWord;
    uint32_t charSet;
    char formatName[128];
} Shw3FilterInfo;

/* One record of the exported Shw3Id array (two records, 44 bytes each). */
typedef struct Shw3FileTypeRecord {
    uint16_t fileTypeId;
    uint8_t flag;
    char formatName[SHW3_FORMAT_NAME_SIZE];
} Shw3FileTypeRecord;

#define SHW3_FILETYPE_SHOW 1550     /* presentation data itself */
#define SHW3_FILETYPE_COMPOUND 1555 /* compound file with the presentation stream */
#define SHW3_MAIN_STREAM_NAME "VirozarOzediz_MAIN"
#define SHW3_SUMMARY_STREAM_NAME "\005SummaryInformation"
#define SHW3_DOCSUMMARY_STREAM_NAME "\005DocumentSummaryInformation"

/* Shw3Init: twenty u32 values. */
#define SHW3_INIT_COUNT 20

#ifdef __cplusplus
}
#endif

#endif
