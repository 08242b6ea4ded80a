// vs_shw3_reader.h: the presentation reader's internal routines, for the
// other files of the filter and for unit tests through the static twin. The
// entry points themselves are declared in shw3_vw.h. Private to the filter.
#ifndef VS_SHW3_READER_H
#define VS_SHW3_READER_H

#ifndef SHW3_BUILDING_FILTER
#error "vs_shw3_reader.h is private to the filter library"
#endif

#include <stdint.h>

#include "vs_shw3_proc.h"

// Packet types whose areas begin with a packet directory.
inline constexpr uint32_t kShwPacketSlides = 1;
inline constexpr uint32_t kShwPacketPictures = 2;
inline constexpr uint32_t kShwPacketNotes = 5;
inline constexpr uint32_t kShwPacketArea6 = 6;
inline constexpr uint32_t kShwPacketAreas = 12;
// An index never below a count: asks GotoFile for the count only.
inline constexpr uint16_t kShwCountOnly = 0xFFFF;
// fileKind of a document that is one graphic.
inline constexpr uint8_t kShwKindGraphic = 16;

// Positions charStream at packet index of area type and measures it
// (objectDataLen, or noteBytesLeft for notes). Most calls return the
// area's packet count; a type-2 packet returns its second header byte, or 0
// when its chain of continuations comes back on itself.
uint16_t GotoFile(uint32_t type, uint16_t index, Shw3Proc* proc);

// Sends the note text at charStream, noteBytesLeft bytes of 16-bit words.
void readNote(Shw3Proc* proc);

// Sends character c of double-byte set s (20 and above) as a code of its
// encoding, after that encoding's selector; pairs outside the encodings send
// nothing.
void ShwMapChar(uint16_t set, uint16_t character, Shw3Proc* proc);

#endif
