// vs_shw3_stream.h: buffered character streams over host files, the block
// and related-file operations, and the little-endian field readers of the
// presentation data. VwCharGet is inline: it lies on the path of every byte
// the filter reads. Private to the filter.
#ifndef VS_SHW3_STREAM_H
#define VS_SHW3_STREAM_H

#ifndef SHW3_BUILDING_FILTER
#error "vs_shw3_stream.h is private to the filter library"
#endif

#include <stdint.h>

#include "shw3.h"

// The end-of-data value of VwCharGet.
inline constexpr int kShwEndOfData = -1;

// Allocates a stream over file, starting at position 0; null when memory is
// exhausted. The stream borrows the file.
VwCharStream* VwBlockToChar(HostFile file);
// Releases the stream and gives its file back, still open.
HostFile VwCharToBlock(VwCharStream* stream);
// Refills the used-up buffer; the first byte of the new buffer, or -1.
int vxfilbuf(VwCharStream* stream);
// origin 0: from the start, 1: from the logical position, 2: from the end of
// the host file; any other origin counts as 0. 0 on success, -1 on failure.
int32_t VwCharSeek(VwCharStream* stream, uint32_t offset, uint16_t origin);
uint32_t VwCharTell(const VwCharStream* stream);

// One byte 0..255, or -1 at the end of the data. bytesLeft saturates at
// -32768 so that reads far past the end can never make it positive again;
// every read past the end still asks the host for more.
inline int VwCharGet(VwCharStream* stream) {
    int left = stream->bytesLeft - 1;
    if (left >= 0) {
        stream->bytesLeft = static_cast<int16_t>(left);
        return *stream->next++;
    }
    if (left >= INT16_MIN) stream->bytesLeft = static_cast<int16_t>(left);
    return vxfilbuf(stream);
}

// Little-endian fields. A byte past the end counts as -1; the readers shift
// unsigned temporaries so that the bits it sets are defined.
inline uint16_t NormGetWord(VwCharStream* stream) {
    int b0 = VwCharGet(stream);
    int b1 = VwCharGet(stream);
    return static_cast<uint16_t>(static_cast<uint32_t>(b0) + 256u * static_cast<uint32_t>(b1));
}
inline uint32_t NormGetLong(VwCharStream* stream) {
    uint32_t b0 = static_cast<uint32_t>(VwCharGet(stream));
    uint32_t b1 = static_cast<uint32_t>(VwCharGet(stream));
    uint32_t b2 = static_cast<uint32_t>(VwCharGet(stream));
    uint32_t b3 = static_cast<uint32_t>(VwCharGet(stream));
    return b0 | b1 << 8 | b2 << 16 | b3 << 24;
}

// Block operations on a host file.
int32_t VwBlockRead(HostFile file, void* buffer, uint16_t size, uint16_t* countRead);
int32_t VwBlockSeek(HostFile file, uint32_t offset, uint16_t origin);
uint32_t VwBlockTell(HostFile file);
int32_t VwBlockClose(HostFile file);
// Opens a file related to parent by name: first as a path (open type 1), then
// its base name beside the parent (open type 9). SHW3_BAD_FILE on failure.
HostFile VwBlockOpen(HostFile parent, const char* name, uint16_t flags);
// VwBlockOpen relative to the stream's file, with a stream laid over the new
// file; (VwCharStream*)-1 on failure.
VwCharStream* VwCharBlockOpen(VwCharStream* stream, const char* name, uint16_t flags);
int32_t VwCharBlockClose(VwCharStream* stream);

#define SHW3_BAD_STREAM ((VwCharStream*)(intptr_t)-1)

#endif
