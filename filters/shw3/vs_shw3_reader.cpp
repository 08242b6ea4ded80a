// vs_shw3_reader.cpp: the presentation reader: opening a document, the
// packet index, the read loop, sections, slide objects, speaker notes and the
// double-byte character mapping.
//
// Positions in the presentation data are unsigned 32-bit and wrap; slide
// record counts are unsigned 16-bit. Damaged counts and offsets are trusted,
// so every loop here is bounded by a count that only falls, or by the end of
// the data.
#include "vs_shw3_reader.h"

#include <string.h>

#include "vs_shw3_stream.h"

namespace {

// Header fields of the presentation data.
constexpr uint32_t kHeaderKind = 9;
constexpr uint32_t kHeaderAreas = 30;
constexpr uint32_t kSkipToExtents = 20;  // from the end of the area table to offset 146

// Packet directory: two words, the count, a third word, then 8-byte entries.
constexpr uint32_t kDirectoryEntries = 6;
constexpr uint32_t kDirectoryEntrySize = 8;

// Slide record: 17 header bytes, entries, 3 trailer bytes.
constexpr uint16_t kSlideHeaderSize = 17;
constexpr uint16_t kSlideTrailerSize = 3;

constexpr uint32_t kInfoFirstWord = 7;

uint32_t directoryEntry(const Shw3Proc* proc, uint32_t type, uint16_t index) {
    return proc->packetBase[type] + kDirectoryEntries + kDirectoryEntrySize * index;
}

void setDataLen(Shw3Proc* proc, uint32_t length) { shwPutU32(proc->objectInfo, SHW3_OBJECTINFO_DATALEN, length); }

// The four calls that announce the object at the current stream position,
// with objectFlags already set.
void announceObject(Shw3Proc* proc) {
    const uint32_t dataPos = VwCharTell(proc->charStream);
    shwPutU32(proc->objectInfo, SHW3_OBJECTINFO_DATAPOS, dataPos);
    SOOpenTag(proc, SO_TAG_GRAPHIC, dataPos, proc->placement);
    SOEmitObjectInfo(proc);
    SOCloseTag(proc, SO_TAG_GRAPHIC, dataPos);
    SOPlaceObject(proc, dataPos);
}

// Fills the page, object and placement records once per document.
void fillRecords(Shw3Proc* proc) {
    uint8_t* page = proc->pageInfo;
    shwPutU32(page, SHW3_PAGEINFO_SIZE_FIELD, SHW3_PAGEINFO_SIZE);
    shwPutU32(page, SHW3_PAGEINFO_EXTENT2, proc->pageExtent2);
    shwPutU32(page, SHW3_PAGEINFO_EXTENT1, proc->pageExtent1);
    shwPutU32(page, SHW3_PAGEINFO_RES_X, 600);
    shwPutU32(page, SHW3_PAGEINFO_RES_Y, 600);
    shwPutU32(page, SHW3_PAGEINFO_UNIT, 1);
    shwPutU32(page, SHW3_PAGEINFO_COLOR1, 0x00FFFFFFu);
    shwPutU32(page, SHW3_PAGEINFO_COLOR2, 0x00FFFFFFu);

    uint8_t* object = proc->objectInfo;
    shwPutU32(object, SHW3_OBJECTINFO_SIZE_FIELD, SHW3_OBJECTINFO_SIZE);
    shwPutU32(object, 8, 1);
    shwPutU32(object, 12, 0x5F7);
    shwPutU32(object, 16, proc->pageExtent1);
    shwPutU32(object, 20, proc->pageExtent2);
    shwPutU32(object, 40, proc->pageExtent1);
    shwPutU32(object, 44, proc->pageExtent2);
    shwPutU32(object, 56, 1);
    shwPutU32(object, 76, 1);
    shwPutU32(object, 96, 1);
    shwPutU32(object, 116, 1);
    const bool compound = proc->fileType == SHW3_FILETYPE_COMPOUND;
    shwPutU32(object, SHW3_OBJECTINFO_STREAMKIND, compound ? 6 : 4);
    if (compound) strcpy(reinterpret_cast<char*>(object + SHW3_OBJECTINFO_STREAMNAME), SHW3_MAIN_STREAM_NAME);

    uint8_t* place = proc->placement;
    shwPutU32(place, 0, 1);
    shwPutU32(place, 4, 2);
    shwPutU32(place, 8, 0);
    shwPutU32(place, 12, 0);
    shwPutU32(place, 72, 0);
    shwPutU32(place, SHW3_PLACEMENT_EXTENT2, proc->pageExtent2);
    shwPutU32(place, SHW3_PLACEMENT_EXTENT1, proc->pageExtent1);
    shwPutU32(place, 100, 1);
    shwPutU32(place, 120, 1);
    shwPutU32(place, 140, 1);
    shwPutU32(place, 160, 1);
}

// "Slide " and number in decimal, NUL-terminated; name holds at least 12 bytes.
void slideName(char* name, uint32_t number) {
    const char prefix[] = "Slide ";
    strcpy(name, prefix);
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    char* out = name + sizeof prefix - 1;
    while (count > 0) *out++ = digits[--count];
    *out = '\0';
}

// The note path of VwStreamRead: one note between the note tags.
int32_t readNextNote(Shw3Proc* proc) {
    GotoFile(kShwPacketNotes, static_cast<uint16_t>(proc->notesTotal - proc->notesLeft), proc);
    SOOpenTag(proc, SO_TAG_NOTE, 0, nullptr);
    readNote(proc);
    SOCloseTag(proc, SO_TAG_NOTE, 0xFFFFFFFFu);
    --proc->notesLeft;
    SOEmitBreak(proc, SO_BREAK_SECTION);
    return VW_READ_MORE;
}

// The graphic path of VwStreamRead: packet 1 of area 2 as the document.
int32_t readGraphic(Shw3Proc* proc) {
    GotoFile(kShwPacketPictures, 1, proc);
    shwPutU32(proc->objectInfo, SHW3_OBJECTINFO_FLAGS, SHW3_OBJECT_FLAGS_PICTURE);
    announceObject(proc);
    SOEmitBreak(proc, SO_BREAK_OBJECT);
    SOEmitBreak(proc, SO_BREAK_DOCUMENT);
    return VW_READ_DONE;
}

// The slide path of VwStreamRead: slides from slideIndex on, as long as the
// host lets the call go on.
int32_t readSlides(Shw3Proc* proc) {
    const uint16_t count = GotoFile(kShwPacketSlides, proc->slideIndex, proc);
    if (proc->slideIndex >= count) {
        // No slide left: the document ends here, whatever the host answered
        // to the breaks before.
        SOEmitBreak(proc, SO_BREAK_DOCUMENT);
        return VW_READ_DONE;
    }
    for (;;) {
        ProcessSlide(proc);
        if (proc->slideBytesLeft != 0) {
            // The host stopped inside the slide: the rest of it is dropped.
            ++proc->slideIndex;
            return VW_READ_MORE;
        }
        const int32_t answer = SOEmitBreak(proc, SO_BREAK_SECTION);
        ++proc->slideIndex;
        if (answer == 1) {
            if (proc->slideIndex == count) {
                SOEmitBreak(proc, SO_BREAK_DOCUMENT);
                return VW_READ_DONE;
            }
            return VW_READ_MORE;
        }
        // Slide records lie back to back: the next one starts where this
        // one ended.
        if (proc->slideIndex >= count) return VW_READ_MORE;
    }
}

// One packet of area 1, 2, 7, 8 or 11: positioned, measured and its header
// read. ends is false only for a type-2 packet that hands over to packet
// next; count is the area's packet count.
struct PacketStep {
    bool ends;
    uint16_t result;
    uint16_t next;
    uint16_t count;
};

PacketStep packetStep(Shw3Proc* proc, uint32_t type, uint16_t index) {
    VwCharStream* stream = proc->charStream;
    const uint32_t base = proc->packetBase[type];
    VwCharSeek(stream, base, SHW3_SEEK_SET);
    NormGetWord(stream);
    const uint16_t count = NormGetWord(stream);
    if (index >= count) return {true, count, 0, count};
    // Straight to the entry: reading the entries before it would make a
    // document read section by section cost quadratic time.
    VwCharSeek(stream, directoryEntry(proc, type, index), SHW3_SEEK_SET);
    const uint32_t offset = NormGetLong(stream);
    const uint32_t length = NormGetLong(stream);
    setDataLen(proc, length - 2);
    VwCharSeek(stream, base + offset, SHW3_SEEK_SET);
    if (type == kShwPacketSlides) return {true, count, 0, count};

    const uint8_t first = static_cast<uint8_t>(VwCharGet(stream));
    if (first == 1) return {true, count, 0, count};
    const uint8_t second = static_cast<uint8_t>(VwCharGet(stream));
    if (type != kShwPacketPictures) return {true, count, 0, count};

    const uint16_t continuation = NormGetWord(stream);
    setDataLen(proc, length - 4);
    if (continuation == 0xFFFF) return {true, second, 0, count};
    return {false, 0, continuation, count};
}

}  // namespace

uint16_t GotoFile(uint32_t type, uint16_t index, Shw3Proc* proc) {
    VwCharStream* stream = proc->charStream;
    if (type >= kShwPacketAreas) return 0;
    switch (type) {
        case 0: case 3: case 4: case 9: case 10: return 0;
        case kShwPacketArea6:
            VwCharSeek(stream, proc->packetBase[kShwPacketArea6], SHW3_SEEK_SET);
            return 0;
        case kShwPacketNotes: {
            const uint32_t base = proc->packetBase[kShwPacketNotes];
            VwCharSeek(stream, base, SHW3_SEEK_SET);
            NormGetWord(stream);
            const uint16_t count = NormGetWord(stream);
            if (index >= count) return count;
            // Straight to the entry, as for the other areas.
            VwCharSeek(stream, directoryEntry(proc, kShwPacketNotes, index), SHW3_SEEK_SET);
            const uint32_t offset = NormGetLong(stream);
            // Signed: with notesTotal 0 every index counts as the last note,
            // which runs up to area 6.
            if (static_cast<int32_t>(index) >= static_cast<int32_t>(proc->notesTotal) - 1) {
                proc->noteBytesLeft = proc->packetBase[kShwPacketArea6] - offset - base - 2;
            } else {
                NormGetLong(stream);
                const uint32_t next = NormGetLong(stream);
                proc->noteBytesLeft = next - offset - 2;
            }
            VwCharSeek(stream, base + offset + 2, SHW3_SEEK_SET);
            return count;
        }
        default: break;
    }

    // Types 1, 2, 7, 8 and 11.
    PacketStep step = packetStep(proc, type, index);
    if (step.ends) return step.result;

    // A type-2 packet names another one that stands in for it. The chain is
    // followed at most as many times as area 2 has packets, since a longer
    // one must have come back on itself; such a chain yields no object and
    // leaves the state of the packet where the count ran out. Each step
    // depends on the packet index alone, so once the walk is seen to repeat
    // (Brent's cycle search), the packet where the count would run out is
    // known and is reached without going round the cycle again and again.
    uint32_t limit = step.count;
    uint32_t followed = 0;
    uint16_t tortoise = index;
    uint32_t power = 1;
    uint32_t lambda = 0;
    bool cycleKnown = false;
    for (;;) {
        if (followed == limit) return 0;
        const uint16_t current = step.next;
        ++followed;
        step = packetStep(proc, type, current);
        if (step.ends) return step.result;
        if (cycleKnown) continue;
        ++lambda;
        if (current == tortoise) {
            // current lies on a cycle of lambda packets.
            cycleKnown = true;
            limit = followed + (limit - followed) % lambda;
        } else if (lambda == power) {
            tortoise = current;
            power *= 2;
            lambda = 0;
        }
    }
}

void readNote(Shw3Proc* proc) {
    VwCharStream* stream = proc->charStream;
    SOSelectCharSet(proc, SO_CHARSET_DEFAULT);
    while (proc->noteBytesLeft > 1) {
        // Byte by byte, so that the end of the data is seen: every word after
        // it would be the ignored 0xFEFF, and a damaged count could ask for
        // billions of them.
        const int low = VwCharGet(stream);
        const int high = VwCharGet(stream);
        const uint16_t word = static_cast<uint16_t>(static_cast<uint32_t>(low) + 256u * static_cast<uint32_t>(high));
        const uint16_t set = static_cast<uint16_t>(word >> 8);
        const uint16_t character = static_cast<uint16_t>(word & 0xFF);

        if (set == 0xF9) {
            if (character == 10) {
                SOEmitBreak(proc, SO_BREAK_LINE);
            } else if (character == 9) {
                SOEmitSpecialChar(proc, SO_SPECIAL_TAB);
            }
            // Any other control word sends nothing.
        } else if (set == 0xFE) {
            // Ignored, also the word read past the end of the data.
        } else if (set == 0) {
            SOEmitChar(proc, word);
        } else if (set <= 19) {
            SOSelectCharSet(proc, SO_CHARSET_NUMBERED_BASE + set);
            SOEmitChar(proc, character);
            SOSelectCharSet(proc, SO_CHARSET_DEFAULT);
        } else {
            ShwMapChar(set, character, proc);
            SOSelectCharSet(proc, SO_CHARSET_DEFAULT);
        }

        proc->noteBytesLeft -= 2;
        if (low == kShwEndOfData || high == kShwEndOfData) break;
    }
}

void ShwMapChar(uint16_t set, uint16_t character, Shw3Proc* proc) {
    const uint32_t s = set;
    uint32_t c = character;
    uint32_t lead = 0;
    uint32_t trail = 0;

    if (s >= 36 && s <= 82) {
        // Shift_JIS: one lead byte per set, 188 trail bytes each, skipping
        // 0x7F; the numbers from 188 up of sets 43 to 81 are packed at 64 per
        // set into the lead bytes from 0xF0.
        SOSelectCharSet(proc, SO_CHARSET_SHIFT_JIS);
        if (c <= 187) {
            lead = s + 93;
            if (lead >= 160) lead += 64;
            trail = c + 64;
            if (trail >= 127) ++trail;
        } else if (s >= 43 && s <= 81) {
            const uint32_t t = (s - 43) * 64 + (c - 188);
            lead = 240 + t / 188;
            trail = 64 + t % 188;
            if (trail >= 127) ++trail;
        } else {
            lead = s;
            trail = c;
        }
    } else if (s >= 83 && s <= 129) {
        // First EUC form: two rows of 94 per set.
        SOSelectCharSet(proc, SO_CHARSET_CP949);
        if (c >= 188) return;
        lead = 161 + 2 * (s - 83);
        if (c >= 94) {
            ++lead;
            c -= 94;
        }
        trail = 161 + c;
    } else if (s >= 130 && s <= 164 && c <= 254) {
        // Second EUC form: 255 consecutive cells of the 94 x 94 table per set.
        const uint32_t t = (s - 130) * 255 + c;
        SOSelectCharSet(proc, SO_CHARSET_CP936);
        lead = 0xA1 + t / 94;
        trail = 0xA1 + t % 94;
    } else if (s >= 165 && s <= 222 && c <= 254 && s * 256 + c <= 0xDEDE) {
        // Big5: 255 consecutive cells per set of rows of 157 trail bytes,
        // 0x40-0x7E then 0xA1-0xFE.
        const uint32_t t = (s - 165) * 255 + c;
        const uint32_t r = t % 157;
        SOSelectCharSet(proc, SO_CHARSET_BIG5);
        lead = 0xA1 + t / 157;
        trail = 0x40 + r + (r > 62 ? 0x22 : 0);
    } else {
        return;
    }
    SOEmitChar(proc, (lead * 256 + trail) & 0xFFFFu);
}

extern "C" {

int32_t VwStreamOpen(HostFile file, int32_t fileTypeId, void* /*unused*/, void* info, Shw3Proc* proc) {
    memset(proc, 0, kShw3ClearedSize);

    if (info != nullptr) {
        uint8_t* out = static_cast<uint8_t*>(info);
        shwPutU32(out, 0, kInfoFirstWord);
        shwPutU32(out, 4, SO_CHARSET_DEFAULT);
        strcpy(reinterpret_cast<char*>(out + 8), Shw3Id[0].formatName);
    }

    proc->hostFile = file;
    proc->fileType = static_cast<int16_t>(fileTypeId);

    if (proc->fileType == SHW3_FILETYPE_COMPOUND) {
        if (shwFileGetInfo(file, SHW3_FILEINFO_COMPOUND, nullptr) != 0) return VW_OPEN_NO_STREAM;
        Shw3RelatedFile request;
        shwMakeRequest(&request, file, SHW3_MAIN_STREAM_NAME);
        HostFile stream = nullptr;
        if (shwFileOpen(file, &stream, SHW3_OPEN_SUBSTREAM, &request) != 0) return VW_OPEN_NO_STREAM;
        proc->charStream = VwBlockToChar(stream);
        if (proc->charStream == nullptr) {
            shwFileClose(stream);
            return VW_OPEN_NO_STREAM;
        }
        proc->mainStream = stream;
        proc->ownsMainStream = 1;
    } else {
        proc->charStream = VwBlockToChar(file);
        if (proc->charStream == nullptr) return VW_OPEN_NO_STREAM;
    }

    VwCharStream* stream = proc->charStream;
    VwCharSeek(stream, kHeaderKind, SHW3_SEEK_SET);
    proc->fileKind = static_cast<uint8_t>(VwCharGet(stream));
    VwCharSeek(stream, kHeaderAreas, SHW3_SEEK_SET);
    for (uint32_t i = 0; i < kShwPacketAreas; ++i) {
        proc->packetBase[i] = NormGetLong(stream);
        NormGetLong(stream);  // the second u32 of the pair is not used
    }
    VwCharSeek(stream, kSkipToExtents, SHW3_SEEK_CUR);
    proc->pageExtent1 = NormGetWord(stream);
    proc->pageExtent2 = NormGetWord(stream);
    proc->propertiesDone = 0;

    const uint16_t notes = GotoFile(kShwPacketNotes, kShwCountOnly, proc);
    proc->notesTotal = notes;
    proc->notesLeft = notes;
    return VW_OPEN_OK;
}

int32_t VwStreamSection(HostFile /*file*/, Shw3Proc* proc) {
    SOSetSectionKind(proc, 0);
    if (proc->pageInfoReady == 0) {
        proc->pageInfoReady = 1;
        fillRecords(proc);
    }
    if (proc->notesLeft != 0) {
        SOSetSectionKind(proc, SO_SECTION_VARIANT_NOTE);
    } else {
        SOSetSectionKind(proc, 0);
        char name[16];
        slideName(name, static_cast<uint32_t>(proc->slideIndex) + 1);
        SOSetSectionName(proc, name);
    }
    SOSetPageInfo(proc);
    if (proc->propertiesDone == 0) {
        HandleOLEDocumentProperties(proc);
        proc->propertiesDone = 1;
    }
    return 0;
}

int32_t VwStreamRead(HostFile /*unused*/, Shw3Proc* proc) {
    // Nothing to read from: the open failed, or the document was closed.
    if (proc->charStream == nullptr) return VW_READ_DONE;
    if (proc->fileKind == kShwKindGraphic) return readGraphic(proc);
    if (proc->notesLeft != 0) return readNextNote(proc);
    return readSlides(proc);
}

void VwStreamClose(HostFile /*unused*/, Shw3Proc* proc) {
    if (proc->charStream == nullptr) return;
    VwCharToBlock(proc->charStream);
    proc->charStream = nullptr;
    if (proc->ownsMainStream != 0) {
        shwFileClose(proc->mainStream);
        proc->ownsMainStream = 0;
    }
}

int32_t ProcessSlide(Shw3Proc* proc) {
    VwCharStream* stream = proc->charStream;
    int32_t status = 0;

    NormGetWord(stream);
    proc->slideBytesLeft = NormGetWord(stream);
    // Header fields that nothing uses: u8, u16, u16, u8, u16, u8, u8, u8, u16.
    VwCharGet(stream);
    NormGetWord(stream);
    NormGetWord(stream);
    VwCharGet(stream);
    NormGetWord(stream);
    VwCharGet(stream);
    VwCharGet(stream);
    VwCharGet(stream);
    NormGetWord(stream);
    // Unsigned 16-bit: a damaged length leaves a large count, but every entry
    // takes at least 4 from it.
    proc->slideBytesLeft = static_cast<uint16_t>(proc->slideBytesLeft - kSlideHeaderSize);

    while (proc->slideBytesLeft > kSlideTrailerSize) {
        const int typeByte = VwCharGet(stream);
        // At the end of the data there is no entry: without this, every 4
        // bytes of a damaged length would announce an object.
        if (typeByte == kShwEndOfData) break;
        const uint32_t type = static_cast<uint32_t>(typeByte);
        const uint8_t form = static_cast<uint8_t>(VwCharGet(stream));
        const uint16_t index = NormGetWord(stream);
        uint16_t size = 4;
        if (form == 3) {
            VwCharGet(stream);
            size = 5;
        } else if (form == 4) {
            VwCharGet(stream);
            VwCharGet(stream);
            size = 6;
        }
        proc->slideBytesLeft = static_cast<uint16_t>(proc->slideBytesLeft - size);

        if (type == 3 || type == 4 || type == 5 || type == 9) continue;

        shwPutU32(proc->objectInfo, SHW3_OBJECTINFO_FLAGS,
                  type == kShwPacketPictures ? SHW3_OBJECT_FLAGS_PICTURE : SHW3_OBJECT_FLAGS_OTHER);
        const uint32_t back = VwCharTell(stream);
        const uint16_t found = GotoFile(type, index, proc);
        if (type == kShwPacketPictures && found == 0) {
            VwCharSeek(stream, back, SHW3_SEEK_SET);
            continue;
        }
        announceObject(proc);
        VwCharSeek(stream, back, SHW3_SEEK_SET);
        if (SOEmitBreak(proc, SO_BREAK_OBJECT) == 1) {
            if (proc->slideBytesLeft > kSlideTrailerSize) return 1;
            status = 1;
        }
    }

    proc->slideBytesLeft = 0;
    NormGetWord(stream);
    VwCharGet(stream);
    return status;
}

}  // extern "C"
