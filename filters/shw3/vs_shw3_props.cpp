// vs_shw3_props.cpp: the property-set readers: the SummaryInformation stream
// of a document, the exported readers of SummaryInformation and
// DocumentSummaryInformation streams, their sections and user-defined
// dictionary, the typed values with their host number formats, and the
// counted 8-bit and 16-bit strings.
//
// Every field goes through the inline VwCharGet. Working tables come from the
// heap and are released before the reader that took them returns; nothing of
// a property set stays in Shw3Proc. Damaged counts are held to the stream:
// list entries that would start at or past its end are taken as absent, and
// the string readers stop at the end of the data.
#include <stdlib.h>
#include <string.h>

#include "vs_shw3_proc.h"
#include "vs_shw3_stream.h"

namespace {

// Host property codes by PID.
const uint32_t SumInfoCodeMap[10] = {0, 0, 6, 5, 4, 2, 1, 0, 3, 48};
const uint32_t DocSumInfoCodeMap[16] = {0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 60, 61};

// Format identifiers of the sections, as their bytes stand in the stream.
const uint8_t kSummaryFormat[16] = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                                    0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
const uint8_t kDocSummaryFormat[16] = {0x02, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                       0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};
const uint8_t kUserDefinedFormat[16] = {0x05, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                        0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};

constexpr uint32_t kHeaderMagic = 0x0000FFFEu;  // FE FF, then format version 0
constexpr uint32_t kSectionCountPos = 24;
constexpr uint32_t kPropertyEntrySize = 8;      // PID + value offset
constexpr uint32_t kUserCodeBase = 62;

// OLE variant types that have a value reader.
constexpr uint32_t kTypeI4 = 3;
constexpr uint32_t kTypeR8 = 5;
constexpr uint32_t kTypeBool = 11;
constexpr uint32_t kTypeLPSTR = 30;
constexpr uint32_t kTypeLPWSTR = 31;
constexpr uint32_t kTypeFileTime = 64;

// Host number formats and their contents.
constexpr uint32_t kFormatDate = static_cast<uint32_t>(-16);
constexpr uint32_t kFormatInteger = static_cast<uint32_t>(-15);
constexpr uint32_t kFormatDouble = static_cast<uint32_t>(-14);
constexpr uint32_t kFormatDoubleSmall = static_cast<uint32_t>(-13);
constexpr uint32_t kFormatDoubleLarge = static_cast<uint32_t>(-12);
constexpr uint32_t kDigit = 0x101;
const uint32_t kDateElements[6] = {0x124, 0x130, 0x122, 0x130, 0x127, 0x132};
const uint32_t kDoubleSmallElements[18] = {0x101, 0x103, 0x101, 0x101, 0x101, 0x101, 0x101, 0x101, 0x101,
                                           0x101, 0x101, 0x101, 0x101, 0x101, 0x101, 0x10B, 0x101, 0x101};
// The largest value that the small form shows: fourteen nines.
constexpr double kDoubleFormatBound = 99999999999999.0;
constexpr double kFileTimeUnitsPerDay = 864000000000.0;
constexpr double kTwoTo32 = 4294967296.0;

// A property of a section's list: its PID, the position of its name's
// length field in the dictionary (user-defined sections; 0 for none), and
// the absolute position of its type field.
struct PropertyEntry {
    uint32_t pid;
    uint32_t namePos;
    uint32_t valuePos;
};

// One entry of the section list.
struct SectionEntry {
    uint8_t format[16];
    uint32_t position;
};

// The low 8 bits of the next byte: the property readers take a read at the
// end of the data for the byte 0xFF.
inline uint32_t nextByte(VwCharStream* stream) { return static_cast<uint32_t>(VwCharGet(stream)) & 0xFFu; }

// Entries of size bytes, listed from first onward, that start before end.
// 64-bit, so that neither the positions nor the count can wrap.
uint32_t entriesBefore(uint64_t first, uint32_t end, uint32_t size, uint32_t count) {
    if (first >= end) return 0;
    uint64_t fit = (end - first + size - 1) / size;
    return fit < count ? static_cast<uint32_t>(fit) : count;
}

// Whether count records of the size fit in an allocation: with 32-bit
// addresses a count from the stream can exceed what the address space holds.
bool fitsInMemory(uint32_t count, size_t size) { return static_cast<uint64_t>(count) * size <= SIZE_MAX; }

// Zero-filled property entries; null when the count cannot be held.
PropertyEntry* allocateEntries(uint32_t count) {
    if (count == 0 || !fitsInMemory(count, sizeof(PropertyEntry))) return nullptr;
    size_t bytes = static_cast<size_t>(count) * sizeof(PropertyEntry);
    PropertyEntry* entries = static_cast<PropertyEntry*>(malloc(bytes));
    if (entries != nullptr) memset(entries, 0, bytes);
    return entries;
}

// The 32-bit value passed with a property's tags: strings carry the code
// alone, other types the type in the upper half (modulo 2^32).
uint32_t propertyTag(uint32_t type, uint32_t code) {
    if (type == kTypeLPSTR || type == kTypeLPWSTR) return code;
    return type * 65536u + code;
}

// The host character set of a code page. The code page is ORed in, not
// added: a code page with bit 12 set lands on bit 28 of the constant.
uint32_t selectorOfCodePage(uint32_t cp) {
    if (cp == 932 || cp == 936 || cp == 949 || cp == 950) return 0x10000000u | cp << 16;
    if (cp >= 10000 && cp <= 10011) return 0x80000100u | (cp - 10000) << 16;
    if (cp == 65001) return SO_CHARSET_UNICODE;
    return 0x10000100u | cp << 16;
}

void defineElements(Shw3Proc* proc, uint32_t format, const uint32_t* elements, int count) {
    SOOpenTag(proc, SO_TAG_NUMBER_FORMAT, format, nullptr);
    for (int i = 0; i < count; ++i) SOEmitSpecialChar(proc, elements[i]);
    SOCloseTag(proc, SO_TAG_NUMBER_FORMAT, format);
}

void defineRepeated(Shw3Proc* proc, uint32_t format, uint32_t element, int count) {
    SOOpenTag(proc, SO_TAG_NUMBER_FORMAT, format, nullptr);
    for (int i = 0; i < count; ++i) SOEmitSpecialChar(proc, element);
    SOCloseTag(proc, SO_TAG_NUMBER_FORMAT, format);
}

// A double in the block's first 8 bytes, native order.
void putDouble(uint8_t* block, double value) { shwCopyBytes(block, &value, sizeof value); }

void sendDouble(VwCharStream* stream, Shw3Proc* proc) {
    uint8_t block[SO_VALUE_BLOCK_SIZE];
    memset(block, 0, sizeof block);

    SOOpenTag(proc, SO_TAG_NUMBER_FORMAT, kFormatDouble, nullptr);
    SODefineNumberFormat(proc, 0x80, 2, kFormatDoubleSmall);
    putDouble(block, kDoubleFormatBound);
    SOEmitValue(proc, SO_VALUE_DOUBLE, block);
    SODefineNumberFormat(proc, 0x80, 4, kFormatDoubleLarge);
    SOEmitValue(proc, SO_VALUE_DOUBLE, block);
    SOCloseTag(proc, SO_TAG_NUMBER_FORMAT, kFormatDouble);

    defineElements(proc, kFormatDoubleSmall, kDoubleSmallElements, 18);
    SOOpenTag(proc, SO_TAG_NUMBER_FORMAT, kFormatDoubleLarge, nullptr);
    for (int i = 0; i < 13; ++i) SOEmitSpecialChar(proc, kDigit);
    SOEmitSpecialChar(proc, 0x103);
    for (int i = 0; i < 13; ++i) SOEmitSpecialChar(proc, kDigit);
    SOCloseTag(proc, SO_TAG_NUMBER_FORMAT, kFormatDoubleLarge);

    SOApplyFormat(proc, kFormatDouble);

    // The stream holds the double least significant byte first; the block
    // gets the same bits in the host's order.
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(nextByte(stream)) << (8 * i);
    shwCopyBytes(block, &bits, sizeof bits);
    SOEmitValue(proc, SO_VALUE_DOUBLE, block);
}

// Reads the section list: up to count entries from the stream's position,
// each format identifier byte by byte, then its position. An entry whose
// first byte lies at the end of the data, and every entry after it, is
// absent, so the table never outgrows the stream; it grows as entries
// arrive. Returns false when memory ran out (nothing left allocated).
bool readSectionList(VwCharStream* stream, uint32_t count, Shw3Proc* proc, SectionEntry** table,
                     uint32_t* read) {
    SectionEntry* entries = nullptr;
    uint32_t capacity = 0;
    uint32_t n = 0;
    while (n < count) {
        int first = VwCharGet(stream);
        if (first == kShwEndOfData) break;
        if (n == capacity) {
            uint32_t grown = capacity == 0 ? 8 : (capacity > UINT32_MAX / 2 ? UINT32_MAX : capacity * 2);
            if (grown > count) grown = count;
            if (!fitsInMemory(grown, sizeof(SectionEntry))) {
                free(entries);
                return false;
            }
            size_t bytes = static_cast<size_t>(grown) * sizeof(SectionEntry);
            SectionEntry* larger = static_cast<SectionEntry*>(malloc(bytes));
            if (larger == nullptr) {
                free(entries);
                return false;
            }
            if (n != 0) shwCopyBytes(larger, entries, static_cast<size_t>(n) * sizeof(SectionEntry));
            free(entries);
            entries = larger;
            capacity = grown;
        }
        SectionEntry* entry = &entries[n];
        entry->format[0] = static_cast<uint8_t>(first);
        for (int b = 1; b < 16; ++b) entry->format[b] = static_cast<uint8_t>(nextByte(stream));
        entry->position = sumgetdword(stream, proc);
        ++n;
    }
    *table = entries;
    *read = n;
    return true;
}

// The header steps shared by both stream readers: checks the byte-order
// mark and version, takes the stream's length when asked, reads the section
// list. Returns 1 (nothing sent) when the stream is no property set or
// memory ran out, else 0 with the table (null when it is empty).
int32_t readHeader(VwCharStream* stream, uint32_t* streamEnd, Shw3Proc* proc, SectionEntry** table,
                   uint32_t* count) {
    VwCharSeek(stream, 0, SHW3_SEEK_SET);
    if (sumgetdword(stream, proc) != kHeaderMagic) return 1;
    if (streamEnd != nullptr) {
        VwCharSeek(stream, 0, SHW3_SEEK_END);
        *streamEnd = VwCharTell(stream);
    }
    VwCharSeek(stream, kSectionCountPos, SHW3_SEEK_SET);
    uint32_t n = sumgetdword(stream, proc);
    return readSectionList(stream, n, proc, table, count) ? 0 : 1;
}

// Finds, for a PID, the first entry of the property list that has it. A
// damaged dictionary may be as long as the list, so a walk that searched the
// list for every dictionary entry would take their product; the index orders
// the entries by PID, then by place in the list, and is searched by halves.
// Without memory for the index the list is searched in order.
class PropertyIndex {
public:
    PropertyIndex(PropertyEntry* entries, uint32_t count) : entries_(entries), count_(count) {
        if (count > 0 && fitsInMemory(count, sizeof(uint32_t))) {
            order_ = static_cast<uint32_t*>(malloc(static_cast<size_t>(count) * sizeof(uint32_t)));
        }
        if (order_ == nullptr) return;
        for (uint32_t j = 0; j < count; ++j) order_[j] = j;
        heapSort();
    }
    ~PropertyIndex() { free(order_); }
    PropertyIndex(const PropertyIndex&) = delete;
    PropertyIndex& operator=(const PropertyIndex&) = delete;

    PropertyEntry* first(uint32_t pid) const {
        if (order_ == nullptr) {
            for (uint32_t j = 0; j < count_; ++j) {
                if (entries_[j].pid == pid) return &entries_[j];
            }
            return nullptr;
        }
        uint32_t low = 0;
        uint32_t high = count_;
        while (low < high) {
            uint32_t middle = low + (high - low) / 2;
            if (entries_[order_[middle]].pid < pid) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        return low < count_ && entries_[order_[low]].pid == pid ? &entries_[order_[low]] : nullptr;
    }

private:
    bool before(uint32_t a, uint32_t b) const {
        return entries_[a].pid != entries_[b].pid ? entries_[a].pid < entries_[b].pid : a < b;
    }
    void siftDown(uint32_t root, uint32_t size) {
        for (;;) {
            uint32_t child = 2 * root + 1;
            if (child >= size) return;
            if (child + 1 < size && before(order_[child], order_[child + 1])) ++child;
            if (!before(order_[root], order_[child])) return;
            uint32_t t = order_[root];
            order_[root] = order_[child];
            order_[child] = t;
            root = child;
        }
    }
    void heapSort() {
        for (uint32_t i = count_ / 2; i-- > 0;) siftDown(i, count_);
        for (uint32_t end = count_; end-- > 1;) {
            uint32_t t = order_[0];
            order_[0] = order_[end];
            order_[end] = t;
            siftDown(0, end);
        }
    }

    PropertyEntry* entries_;
    uint32_t count_;
    uint32_t* order_ = nullptr;
};

// Names the entries from the dictionary at dictionaryPos. Each dictionary
// entry is a PID, a name length and the name; packed entries only move
// forward, so an entry that starts at or past the end of the stream, or one
// whose length does not move the position forward (a damaged length that
// wraps), ends the walk.
// Returns the number of entries walked.
uint32_t readDictionary(VwCharStream* stream, uint32_t dictionaryPos, uint32_t streamEnd, PropertyEntry* entries,
                        uint32_t count, Shw3Proc* proc) {
    VwCharSeek(stream, dictionaryPos, SHW3_SEEK_SET);
    uint32_t k = sumgetdword(stream, proc);
    const PropertyIndex index(entries, count);
    uint32_t walked = 0;
    while (walked < k) {
        uint32_t start = VwCharTell(stream);
        if (start >= streamEnd) break;
        uint32_t id = sumgetdword(stream, proc);
        uint32_t namePos = VwCharTell(stream);
        uint32_t length = sumgetdword(stream, proc);
        VwCharSeek(stream, length, SHW3_SEEK_CUR);
        PropertyEntry* named = index.first(id);
        if (named != nullptr) named->namePos = namePos;
        ++walked;
        if (start + 8u + length <= start) break;  // unsigned: a length that wraps
    }
    return walked;
}

// The bytes that the property lists, dictionaries and values of one
// property-set stream may still take. In an intact stream they lie apart
// from each other inside it, so together they take less than the stream
// holds. Damaged offsets can point many properties at one long string, or
// many sections at one long property list, and make the work grow with the
// square of the stream. Once the reading has taken as much as the stream
// holds, nothing more of the stream is sent.
struct ValueBudget {
    uint32_t left = 0;
    bool known = false;  // left is set from the stream's length once it is known
};

// Takes from the budget what reading from start to the stream's position took.
void spend(ValueBudget* budget, VwCharStream* stream, uint32_t start) {
    const uint32_t taken = VwCharTell(stream) - start;
    budget->left = taken < budget->left ? budget->left - taken : 0;
}

void handleNormalSection(VwCharStream* stream, uint32_t* selector, const uint32_t* codeMap, uint32_t mapSize,
                         Shw3Proc* proc, ValueBudget* budget);

// A user-defined section at p: every property that the dictionary names,
// as the property's tagged item around its name's tagged item and its value.
// Returns true when the section does not fit in the stream, which ends the
// reading of the stream.
bool handleUserDefinedSection(VwCharStream* stream, uint32_t p, uint32_t streamEnd, uint32_t* selector,
                              Shw3Proc* proc, ValueBudget* budget) {
    if (budget->left == 0) return false;
    uint32_t dictionaryPos = 0;
    VwCharSeek(stream, p, SHW3_SEEK_SET);
    uint32_t size = sumgetdword(stream, proc);
    uint32_t m = sumgetdword(stream, proc);
    if (size + p > streamEnd) return true;  // unsigned 32-bit, no slack

    uint32_t count = entriesBefore(static_cast<uint64_t>(p) + 8, streamEnd, kPropertyEntrySize, m);
    PropertyEntry* entries = allocateEntries(count);
    if (entries == nullptr) return false;
    for (uint32_t j = 0; j < count; ++j) {
        entries[j].pid = sumgetdword(stream, proc);
        entries[j].valuePos = p + sumgetdword(stream, proc);
        if (entries[j].pid == 0) dictionaryPos = entries[j].valuePos;
    }
    spend(budget, stream, p);
    if (dictionaryPos == 0) {
        free(entries);
        return false;
    }
    // The walk takes each entry's PID and length; the names count when sent.
    const uint32_t walked = readDictionary(stream, dictionaryPos, streamEnd, entries, count, proc);
    const uint64_t walkedBytes = 8ull * walked;
    budget->left = walkedBytes < budget->left ? budget->left - static_cast<uint32_t>(walkedBytes) : 0;

    for (uint32_t j = 0; j < count; ++j) {
        const PropertyEntry& entry = entries[j];
        if (entry.namePos == 0 || entry.valuePos == 0 || entry.pid == 0) continue;
        if (budget->left == 0) break;
        uint32_t code = j + kUserCodeBase;
        VwCharSeek(stream, entry.valuePos, SHW3_SEEK_SET);
        uint32_t type = sumgetdword(stream, proc);
        uint32_t valueStart = VwCharTell(stream);
        uint32_t tag = propertyTag(type, code);
        SOOpenTag(proc, SO_TAG_PROPERTY, tag, &code);
        SOSelectCharSet(proc, *selector);
        SOOpenTag(proc, SO_TAG_USER_NAME, tag, &code);
        VwCharSeek(stream, entry.namePos, SHW3_SEEK_SET);
        uint32_t length = sumgetdword(stream, proc);
        if (length != 0) SUMOutputLPSTR(stream, length, *selector, proc);
        spend(budget, stream, entry.namePos);
        SOCloseTag(proc, SO_TAG_USER_NAME, 0xFFFFFFFFu);
        VwCharSeek(stream, valueStart, SHW3_SEEK_SET);
        SUMHandlePropertyValue(stream, type, selector, proc);
        spend(budget, stream, entry.valuePos);
        SOCloseTag(proc, SO_TAG_PROPERTY, tag);
    }
    free(entries);
    return false;
}

}  // namespace

extern "C" {

void HandleOLEDocumentProperties(Shw3Proc* proc) {
    uint32_t selector = SO_CHARSET_DEFAULT;
    HostFile parent = proc->hostFile;
    if (parent == nullptr) return;

    Shw3RelatedFile request;
    if (!shwMakeRequest(&request, parent, SHW3_SUMMARY_STREAM_NAME)) return;
    HostFile file = nullptr;
    if (shwFileOpen(parent, &file, SHW3_OPEN_SUBSTREAM, &request) != 0) return;

    VwCharStream* stream = VwBlockToChar(file);
    if (stream == nullptr) {
        shwFileClose(file);
        return;
    }
    SUMHandleSummaryInformation(stream, &selector, proc);
    file = VwCharToBlock(stream);
    shwFileClose(file);
}

int32_t SUMHandleSummaryInformation(VwCharStream* stream, uint32_t* selector, Shw3Proc* proc) {
    SectionEntry* sections = nullptr;
    uint32_t n = 0;
    if (readHeader(stream, nullptr, proc, &sections, &n) != 0) return 1;
    ValueBudget budget;  // the first section learns the stream's length
    for (uint32_t i = 0; i < n; ++i) {
        if (memcmp(sections[i].format, kSummaryFormat, 16) != 0) continue;
        VwCharSeek(stream, sections[i].position, SHW3_SEEK_SET);
        handleNormalSection(stream, selector, SumInfoCodeMap, 10, proc, &budget);
    }
    free(sections);
    return 0;
}

int32_t SUMHandleDocumentSummaryInformation(VwCharStream* stream, uint32_t* selector, Shw3Proc* proc) {
    SectionEntry* sections = nullptr;
    uint32_t n = 0;
    uint32_t streamEnd = 0;
    if (readHeader(stream, &streamEnd, proc, &sections, &n) != 0) return 1;
    ValueBudget budget;
    budget.left = streamEnd;
    budget.known = true;
    for (uint32_t i = 0; i < n; ++i) {
        if (memcmp(sections[i].format, kDocSummaryFormat, 16) == 0) {
            VwCharSeek(stream, sections[i].position, SHW3_SEEK_SET);
            handleNormalSection(stream, selector, DocSumInfoCodeMap, 16, proc, &budget);
        } else if (memcmp(sections[i].format, kUserDefinedFormat, 16) == 0) {
            if (handleUserDefinedSection(stream, sections[i].position, streamEnd, selector, proc, &budget)) break;
        }
    }
    free(sections);
    return 0;
}

void SUMHandleNormalPropertySet(VwCharStream* stream, uint32_t* selector, const uint32_t* codeMap, uint32_t mapSize,
                                Shw3Proc* proc) {
    ValueBudget budget;
    handleNormalSection(stream, selector, codeMap, mapSize, proc, &budget);
}

}  // extern "C"

namespace {

void handleNormalSection(VwCharStream* stream, uint32_t* selector, const uint32_t* codeMap, uint32_t mapSize,
                         Shw3Proc* proc, ValueBudget* budget) {
    if (budget->known && budget->left == 0) return;
    uint32_t s = VwCharTell(stream);
    uint32_t size = sumgetdword(stream, proc);
    uint32_t m = sumgetdword(stream, proc);
    VwCharSeek(stream, 0, SHW3_SEEK_END);
    uint32_t end = VwCharTell(stream);
    VwCharSeek(stream, s + 8u, SHW3_SEEK_SET);
    if (!budget->known) {
        budget->left = end;
        budget->known = true;
    }
    // A section may claim up to 4 bytes more than the stream holds.
    if (s + (size - 4u) > end) return;

    uint32_t count = entriesBefore(static_cast<uint64_t>(s) + 8, end, kPropertyEntrySize, m);
    PropertyEntry* entries = allocateEntries(count);
    if (entries == nullptr) return;
    for (uint32_t j = 0; j < count; ++j) {
        entries[j].pid = sumgetdword(stream, proc);
        entries[j].valuePos = s + sumgetdword(stream, proc);
    }

    for (uint32_t j = 0; j < count; ++j) {
        uint32_t pid = entries[j].pid;
        if (pid >= mapSize) continue;
        if (pid == 1) {
            VwCharSeek(stream, entries[j].valuePos, SHW3_SEEK_SET);
            sumgetdword(stream, proc);  // the type: the code page is read as a word whatever it says
            *selector = selectorOfCodePage(sumgetword(stream, proc));
            SODeclareCharSet(proc, *selector);
            continue;
        }
        uint32_t code = codeMap[pid];
        if (code == 0) continue;
        if (budget->left == 0) break;
        VwCharSeek(stream, entries[j].valuePos, SHW3_SEEK_SET);
        uint32_t type = sumgetdword(stream, proc);
        uint32_t tag = propertyTag(type, code);
        SOOpenTag(proc, SO_TAG_PROPERTY, tag, &code);
        SUMHandlePropertyValue(stream, type, selector, proc);
        spend(budget, stream, entries[j].valuePos);
        SOCloseTag(proc, SO_TAG_PROPERTY, tag);
    }
    free(entries);
}

}  // namespace

extern "C" {

void SUMHandlePropertyValue(VwCharStream* stream, uint32_t type, uint32_t* selector, Shw3Proc* proc) {
    uint8_t block[SO_VALUE_BLOCK_SIZE];
    switch (type) {
        case kTypeI4: {
            memset(block, 0, sizeof block);
            shwPutU32(block, 0, sumgetdword(stream, proc));
            defineRepeated(proc, kFormatInteger, kDigit, 13);
            SOApplyFormat(proc, kFormatInteger);
            SOEmitValue(proc, SO_VALUE_INT32, block);
            break;
        }
        case kTypeR8: sendDouble(stream, proc); break;
        case kTypeFileTime: {
            uint32_t low = sumgetdword(stream, proc);
            uint32_t high = sumgetdword(stream, proc);
            double days = (static_cast<double>(high) * kTwoTo32 + static_cast<double>(low)) / kFileTimeUnitsPerDay;
            memset(block, 0, sizeof block);
            putDouble(block, days);
            SODefineNumberFormat(proc, 0x54, 0x232F16, 0);
            defineElements(proc, kFormatDate, kDateElements, 6);
            SOApplyFormat(proc, kFormatDate);
            SOEmitValue(proc, SO_VALUE_DOUBLE, block);
            break;
        }
        case kTypeBool:
            SOEmitFixedText(proc, sumgetdword(stream, proc) != 0 ? SO_TEXT_TRUE : SO_TEXT_FALSE);
            break;
        case kTypeLPSTR: {
            uint32_t count = sumgetdword(stream, proc);
            if (count == 0) break;
            SOSelectCharSet(proc, *selector);
            SUMOutputLPSTR(stream, count, *selector, proc);
            break;
        }
        case kTypeLPWSTR: {
            uint32_t count = sumgetdword(stream, proc);
            if (count == 0) break;
            SOSelectCharSet(proc, SO_CHARSET_UNICODE);
            SUMOutputLPWSTR(stream, count, proc);
            SOSelectCharSet(proc, *selector);
            break;
        }
        default: break;  // no reader: the caller's tags stand alone
    }
}

void SUMOutputLPSTR(VwCharStream* stream, uint32_t count, uint32_t selector, Shw3Proc* proc) {
    if (count == 0 || count == 0xFFFFFFFFu) return;
    // 64-bit: a pair or a UTF-8 sequence may take up to two bytes past the count.
    uint64_t taken = 0;
    for (;;) {
        int first = VwCharGet(stream);
        if (first == kShwEndOfData) return;
        uint32_t ch = static_cast<uint32_t>(first);
        if (ch == 0) return;
        ++taken;
        if (SUMLeadByte(selector, static_cast<uint16_t>(ch)) != 0) {
            uint32_t trail = nextByte(stream);
            if (trail == 0) return;
            ++taken;
            ch = ch * 256u + trail;
        } else if (selector == SO_CHARSET_UNICODE) {
            // Two- and three-byte sequences; a byte that is no continuation
            // byte is dropped and ch keeps what was gathered before it.
            if (ch >= 0xC0 && ch <= 0xDF) {
                uint32_t c2 = nextByte(stream);
                ++taken;
                if ((c2 & 0xC0u) == 0x80u) ch = (ch & 0x1Fu) * 64u + (c2 & 0x3Fu);
            } else if (ch >= 0xE0 && ch <= 0xEF) {
                ch = (ch & 0x0Fu) * 4096u;
                uint32_t c2 = nextByte(stream);
                ++taken;
                if ((c2 & 0xC0u) == 0x80u) {
                    ch += (c2 & 0x3Fu) * 64u;
                    uint32_t c3 = nextByte(stream);
                    ++taken;
                    if ((c3 & 0xC0u) == 0x80u) ch += c3 & 0x3Fu;
                }
            }
        }
        SOEmitChar(proc, ch);
        if (taken >= count) return;
    }
}

void SUMOutputLPWSTR(VwCharStream* stream, uint32_t count, Shw3Proc* proc) {
    for (uint32_t i = 0; i < count; ++i) {
        int b0 = VwCharGet(stream);
        if (b0 == kShwEndOfData) return;
        // A missing second byte reads as 0xFF, as in every field.
        uint32_t w = static_cast<uint32_t>(b0) | nextByte(stream) << 8;
        if (w == 0) return;
        SOEmitChar(proc, w);
    }
}

uint16_t SUMLeadByte(uint32_t selector, uint16_t byte) {
    bool lead = false;
    switch (selector) {
        case SO_CHARSET_SHIFT_JIS: lead = (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); break;
        case SO_CHARSET_CP936: lead = (byte >= 0xA1 && byte <= 0xA9) || (byte >= 0xB0 && byte <= 0xF7); break;
        case SO_CHARSET_CP949:
            lead = (byte >= 0xA1 && byte <= 0xAC) || (byte >= 0xB0 && byte <= 0xC8) || (byte >= 0xCA && byte <= 0xFD);
            break;
        case SO_CHARSET_BIG5: lead = (byte >= 0xA1 && byte <= 0xC6) || (byte >= 0xC9 && byte <= 0xF9); break;
        default: break;
    }
    return lead ? 1 : 0;
}

uint16_t sumgetword(VwCharStream* stream, Shw3Proc* /*proc*/) {
    uint32_t b0 = nextByte(stream);
    uint32_t b1 = nextByte(stream);
    return static_cast<uint16_t>(b0 | b1 << 8);
}

uint32_t sumgetdword(VwCharStream* stream, Shw3Proc* /*proc*/) {
    uint32_t b0 = nextByte(stream);
    uint32_t b1 = nextByte(stream);
    uint32_t b2 = nextByte(stream);
    uint32_t b3 = nextByte(stream);
    return b0 | b1 << 8 | b2 << 16 | b3 << 24;
}

}  // extern "C"
