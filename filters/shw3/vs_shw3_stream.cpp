// vs_shw3_stream.cpp: character streams over host files (allocation, refill,
// seek, tell), the thin block operations, and opening related files by name.
#include "vs_shw3_stream.h"

#include <stdlib.h>
#include <string.h>

#include "vs_shw3_proc.h"

VwCharStream* VwBlockToChar(HostFile file) {
    VwCharStream* stream = static_cast<VwCharStream*>(malloc(sizeof(VwCharStream)));
    if (stream == nullptr) return nullptr;
    stream->bytesLeft = 0;
    stream->bytesFilled = 0;
    stream->bufferPos = 0;
    stream->file = file;
    return stream;
}

HostFile VwCharToBlock(VwCharStream* stream) {
    HostFile file = stream->file;
    free(stream);
    return file;
}

int vxfilbuf(VwCharStream* stream) {
    // After a seek out of the buffer, and at the end of the data, bytesFilled
    // is 0 and bufferPos stays.
    stream->bufferPos += stream->bytesFilled;

    // Something else may have moved the host file since the last refill.
    uint32_t position = 0;
    shwFileTell(stream->file, &position);
    if (position != stream->bufferPos) shwFileSeek(stream->file, SHW3_SEEK_SET, stream->bufferPos);

    uint32_t filled = 0;
    if (shwFileRead(stream->file, stream->buffer, SHW3_STREAM_BUFFER_SIZE, &filled) != 0) filled = 0;
    // A host that claims more than it was asked for is held to the buffer.
    if (filled > SHW3_STREAM_BUFFER_SIZE) filled = SHW3_STREAM_BUFFER_SIZE;
    stream->bytesFilled = filled;
    if (filled == 0) return kShwEndOfData;  // bytesLeft keeps its negative value

    stream->bytesLeft = static_cast<int16_t>(filled - 1);
    stream->next = stream->buffer + 1;
    return stream->buffer[0];
}

uint32_t VwCharTell(const VwCharStream* stream) {
    // bytesLeft is signed: past the end it counts the reads made beyond it.
    return stream->bufferPos + stream->bytesFilled - static_cast<uint32_t>(static_cast<int32_t>(stream->bytesLeft));
}

int32_t VwCharSeek(VwCharStream* stream, uint32_t offset, uint16_t origin) {
    if (origin == SHW3_SEEK_CUR) {
        offset += VwCharTell(stream);
    } else if (origin == SHW3_SEEK_END) {
        if (shwFileSeek(stream->file, SHW3_SEEK_END, offset) != 0) return -1;
        if (shwFileTell(stream->file, &offset) != 0) return -1;
    }

    // Unsigned: a position below bufferPos wraps to a large distance.
    uint32_t into = offset - stream->bufferPos;
    if (into < stream->bytesFilled) {
        stream->bytesLeft = static_cast<int16_t>(stream->bytesFilled - into);
        stream->next = stream->buffer + into;
        return 0;
    }

    stream->bytesFilled = 0;
    stream->bytesLeft = 0;
    int32_t result = shwFileSeek(stream->file, SHW3_SEEK_SET, offset);
    stream->bufferPos = offset;  // the next refill seeks there again if this failed
    return result == 0 ? 0 : -1;
}

int32_t VwBlockRead(HostFile file, void* buffer, uint16_t size, uint16_t* countRead) {
    uint32_t n = 0;
    int32_t result = shwFileRead(file, buffer, size, &n);
    *countRead = static_cast<uint16_t>(n);
    return result == 0 ? 0 : -1;
}

int32_t VwBlockSeek(HostFile file, uint32_t offset, uint16_t origin) {
    return shwFileSeek(file, origin, offset) == 0 ? 0 : -1;
}

uint32_t VwBlockTell(HostFile file) {
    uint32_t position = 0;
    if (shwFileTell(file, &position) != 0) return 0xFFFFFFFFu;
    return position;
}

int32_t VwBlockClose(HostFile file) {
    shwFileClose(file);
    return 0;
}

bool shwMakeRequest(Shw3RelatedFile* request, HostFile parent, const char* name) {
    size_t length = 0;
    while (name[length] != '\0') {
        if (++length >= SHW3_RELATED_NAME_SIZE) return false;
    }
    request->parent = parent;
    strcpy(request->name, name);
    return true;
}

HostFile VwBlockOpen(HostFile parent, const char* name, uint16_t /*flags*/) {
    if (name[0] == '\0') return SHW3_BAD_FILE;

    HostFile opened = nullptr;
    if (shwFileOpen(parent, &opened, SHW3_OPEN_PATH, name) == 0) return opened;

    const char* base = name;
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
    }
    Shw3RelatedFile request;
    if (!shwMakeRequest(&request, parent, base)) return SHW3_BAD_FILE;
    if (shwFileOpen(parent, &opened, SHW3_OPEN_RELATED, &request) == 0) return opened;
    return SHW3_BAD_FILE;
}

VwCharStream* VwCharBlockOpen(VwCharStream* stream, const char* name, uint16_t flags) {
    HostFile file = VwBlockOpen(stream->file, name, flags);
    if (file == SHW3_BAD_FILE) return SHW3_BAD_STREAM;
    VwCharStream* opened = VwBlockToChar(file);
    if (opened == nullptr) {
        shwFileClose(file);  // nobody else holds the new file
        return SHW3_BAD_STREAM;
    }
    return opened;
}

int32_t VwCharBlockClose(VwCharStream* stream) {
    VwBlockClose(VwCharToBlock(stream));
    return 0;
}
