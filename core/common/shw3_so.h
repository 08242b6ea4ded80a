/* shw3_so.h: the host's output routines (SO routines) as the filter calls
 * them: routine IDs, argument lists, and the tags, break kinds and character
 * set selectors the filter passes.
 *
 * A host installs a routine per ID with VwSetSoRtn. The filter calls a slot
 * with the routine's own arguments followed by the two user values given to
 * VwSetUser. Numbers are 32-bit; records and strings go by address and stay
 * the filter's: read them during the call. Only SOEmitBreak's result is used. */
#ifndef SHW3_SO_H
#define SHW3_SO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Any SO routine, as stored in a slot. Cast to the typed form of its ID to call. */
typedef void (*SORoutine)(void);

/* Routine IDs run from 1 to 118; a host may install a routine under any of
 * them. The filter calls these sixteen. */
#define SO_ID_FIRST 1
#define SO_ID_LAST 118
#define SO_ID_COUNT 118

#define SO_EMITCHAR 1
#define SO_EMITSPECIALCHAR 2
#define SO_EMITBREAK 5
#define SO_SETSECTIONKIND 18
#define SO_SETSECTIONNAME 19
#define SO_SETPAGEINFO 37
#define SO_EMITOBJECTINFO 44
#define SO_OPENTAG 49
#define SO_CLOSETAG 50
#define SO_APPLYFORMAT 61
#define SO_EMITVALUE 62
#define SO_PLACEOBJECT 75
#define SO_SELECTCHARSET 90
#define SO_EMITFIXEDTEXT 97
#define SO_DEFINENUMBERFORMAT 99
#define SO_DECLARECHARSET 105

/* Argument lists, user values last. */
typedef void (*SOEmitCharRtn)(uint32_t ch, void* user1, void* user2);
typedef void (*SOEmitSpecialCharRtn)(uint32_t code, void* user1, void* user2);
/* Returns 1 when the filter must return to the host at once. */
typedef int32_t (*SOEmitBreakRtn)(uint32_t kind, uint32_t zero, void* user1, void* user2);
typedef void (*SOSetSectionKindRtn)(uint32_t seven, uint32_t variant, uint32_t zero, void* user1, void* user2);
typedef void (*SOSetSectionNameRtn)(const char* name, void* user1, void* user2);
typedef void (*SOSetPageInfoRtn)(const void* pageInfo, void* user1, void* user2);
typedef void (*SOEmitObjectInfoRtn)(const void* objectInfo, void* user1, void* user2);
typedef void (*SOOpenTagRtn)(uint32_t tag, uint32_t value, const void* extra, void* user1, void* user2);
typedef void (*SOCloseTagRtn)(uint32_t tag, uint32_t value, void* user1, void* user2);
typedef void (*SOApplyFormatRtn)(uint32_t two, uint32_t zero, uint32_t format, void* user1, void* user2);
typedef void (*SOEmitValueRtn)(uint32_t kind, uint32_t zero, const void* block, void* user1, void* user2);
typedef void (*SOPlaceObjectRtn)(uint32_t zero, uint32_t dataPos, const void* placement, void* user1, void* user2);
typedef void (*SOSelectCharSetRtn)(uint32_t selector, void* user1, void* user2);
typedef void (*SOEmitFixedTextRtn)(uint32_t item, void* user1, void* user2);
typedef void (*SODefineNumberFormatRtn)(uint32_t flags, uint32_t parameter, uint32_t zero, uint32_t format,
                                        void* user1, void* user2);
typedef void (*SODeclareCharSetRtn)(uint32_t selector, uint32_t zero1, uint32_t zero2, void* user1, void* user2);

/* Break kinds (SOEmitBreak). */
#define SO_BREAK_LINE 1
#define SO_BREAK_DOCUMENT 2
#define SO_BREAK_SECTION 3
#define SO_BREAK_OBJECT 10

/* Section kind: the first argument of SOSetSectionKind; variant 1 = note. */
#define SO_SECTION_KIND 7
#define SO_SECTION_VARIANT_NOTE 1

/* Tags (SOOpenTag / SOCloseTag). */
#define SO_TAG_GRAPHIC 0xA0090000u  /* extra record: placement */
#define SO_TAG_NOTE 0x00270000u     /* opened with (0, null), closed with 0xFFFFFFFF */
#define SO_TAG_PROPERTY 0xA0010004u /* extra record: u32 property code */
#define SO_TAG_USER_NAME 0x201C0000u /* name of a user-defined property */
#define SO_TAG_NUMBER_FORMAT 0xA0100000u /* value: format number -16 to -12 */

/* Character set selectors (SOSelectCharSet, SODeclareCharSet). */
#define SO_CHARSET_DEFAULT 0x00030100u
#define SO_CHARSET_NUMBERED_BASE 0x00070300u /* + set number 1 to 19 */
#define SO_CHARSET_SHIFT_JIS 0x13A40000u
#define SO_CHARSET_CP936 0x13A80000u
#define SO_CHARSET_CP949 0x13B50000u
#define SO_CHARSET_BIG5 0x13B60000u
#define SO_CHARSET_UNICODE 0x14B00000u /* 16-bit characters */

/* Special characters (SOEmitSpecialChar) in notes. */
#define SO_SPECIAL_TAB 1

/* Fixed texts (SOEmitFixedText) for booleans. */
#define SO_TEXT_TRUE 0x1012Du
#define SO_TEXT_FALSE 0x1012Eu

/* Value kinds (SOEmitValue): the block holds a native double or a native i32. */
#define SO_VALUE_DOUBLE 5
#define SO_VALUE_INT32 14
#define SO_VALUE_BLOCK_SIZE 12

#ifdef __cplusplus
}
#endif

#endif
