// test_entry_points.cpp: the loaded library's outward face: the routine
// table for every interface version, the filter information items, the
// exported data, and the position-state copies.
#include <dlfcn.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "shw3_test_support.h"

namespace {

using shw3test::filter;

// The check is non-fatal: a missing export is reported by name, and the null still goes back to
// the caller. That is why ExportedData asserts on the pointer before it reads through it.
void* exported(const char* name) {
    void* address = filter().symbol(name);
    EXPECT_NE(address, nullptr) << name;
    return address;
}

// A non-null marker for table entries. An entry that still holds it was not written, which a null
// fill could not show because some entries are deliberately written as null.
VwRoutine sentinel() { return reinterpret_cast<VwRoutine>(static_cast<uintptr_t>(0x5A5A5A5A)); }

// What is expected of the entries above 17 for one version. A false flag means the sentinel must
// survive there, not that the entry is null.
struct TableCase {
    uint32_t version;
    bool doSpecial;    // entry 18 written
    bool nulls19to21;  // entries 19..21 written as null
    bool nulls22to31;  // entries 22..31 written as null
};

// GoogleTest finds this by argument-dependent lookup and prints it with a failing case, in place
// of the struct's raw bytes.
void PrintTo(const TableCase& c, std::ostream* os) { *os << "version " << c.version; }

class RoutineTable : public testing::TestWithParam<TableCase> {};

TEST_P(RoutineTable, WritesExactlyTheEntriesOfTheVersion) {
    const TableCase& c = GetParam();
    auto getRtns = reinterpret_cast<VwGetRtnsFn>(exported("VwGetRtns"));
    // The four entries beyond VW_RTN_COUNT give the last loop room to notice a write past the
    // table.
    std::array<VwRoutine, VW_RTN_COUNT + 4> table;
    table.fill(sentinel());
    getRtns(table.data(), c.version);

    // The position in this list is the table index, so the order is part of what is tested.
    const char* names[] = {"VwStreamOpen", "VwStreamSection", "VwStreamRead", "VwStreamTell", "VwStreamSeek",
                           "VwGetInfo",    "VwGetData",       "VwSetData",    "VwLocalUp",    "VwLocalDown",
                           "VwAllocProc",  "VwFreeProc",      "VwSetUser",    "VwSetSoRtn",   "VwStreamClose"};
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(reinterpret_cast<void*>(table[static_cast<size_t>(i)]), exported(names[i])) << "entry " << i;
    }
    // Entries 15 and 16 must be null for every version in the list, version 0 included, so the
    // sentinel may not survive here.
    EXPECT_EQ(table[15], nullptr);
    EXPECT_EQ(table[16], nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(table[17]), exported("VwStreamReadRecord"));
    EXPECT_EQ(table[18], c.doSpecial ? reinterpret_cast<VwRoutine>(exported("VwDoSpecial")) : sentinel());
    for (size_t i = 19; i <= 21; ++i) EXPECT_EQ(table[i], c.nulls19to21 ? nullptr : sentinel()) << i;
    for (size_t i = 22; i <= 31; ++i) EXPECT_EQ(table[i], c.nulls22to31 ? nullptr : sentinel()) << i;
    for (size_t i = 32; i < table.size(); ++i) EXPECT_EQ(table[i], sentinel()) << "past the table: " << i;
}

// The cases stand on both sides of each step: 18 and 19 for entry 18, 21 and 22 for the nulls in
// 19..21, 28 and 29 for the nulls in 22..31. The low half of 0x10013 is 0x13 = 19, so it must act
// like version 19, and 0x10000 like version 0.
INSTANTIATE_TEST_SUITE_P(Versions, RoutineTable,
                         testing::Values(TableCase{0, false, false, false}, TableCase{18, false, false, false},
                                         TableCase{19, true, false, false}, TableCase{21, true, false, false},
                                         TableCase{22, true, true, false}, TableCase{28, true, true, false},
                                         TableCase{29, true, true, true}, TableCase{0xFFFF, true, true, true},
                                         // only the low 16 bits of the version count
                                         TableCase{0x10013, true, false, false}, TableCase{0x10000, false, false, false}));

// The length of expected matters as much as its bytes: it also tells the test where the answer
// must stop.
struct InfoCase {
    uint32_t item;
    std::vector<uint8_t> expected;  // native order
};

// Copying the bytes keeps the machine's own byte order, so 1550 = 0x060E becomes 0E 06 on a
// little-endian host and the comparison holds on either kind.
std::vector<uint8_t> u16(uint16_t v) {
    std::vector<uint8_t> b(2);
    std::memcpy(b.data(), &v, 2);
    return b;
}
std::vector<uint8_t> u32(uint32_t v) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}
// The range runs one past strlen, so the terminating zero belongs to the expected answer: an
// eight-character text gives nine bytes.
std::vector<uint8_t> text(const char* s) { return {s, s + std::strlen(s) + 1}; }

void PrintTo(const InfoCase& c, std::ostream* os) { *os << "item " << c.item; }

class InfoItems : public testing::TestWithParam<InfoCase> {};

TEST_P(InfoItems, AnswersIntoAnUnalignedBuffer) {
    const InfoCase& c = GetParam();
    std::array<uint8_t, 64> buffer;
    buffer.fill(0xCC);
    // Offset 1: the filter writes byte by byte and must not need alignment.
    EXPECT_EQ(filter().getInfo(buffer.data() + 1, c.item), 1);
    EXPECT_EQ(buffer[0], 0xCC);
    // Takes as many bytes as the answer should have, starting at the same offset 1 that was handed
    // to getInfo.
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 1, buffer.begin() + 1 + static_cast<long>(c.expected.size())),
              c.expected);
    // The first byte behind the answer must keep its fill. The longest answer is 12 bytes, which
    // puts this check at index 13 at most, well inside the 64.
    EXPECT_EQ(buffer[1 + c.expected.size()], 0xCC) << "wrote past its answer";
}

// Two 16-bit type numbers back to back, four bytes with no count and no terminator.
std::vector<uint8_t> fileTypes() {
    auto b = u16(1550);
    auto second = u16(1555);
    b.insert(b.end(), second.begin(), second.end());
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Items, InfoItems,
    testing::Values(InfoCase{1, u16(16)}, InfoCase{2, u16(1524)}, InfoCase{3, u16(80)}, InfoCase{4, u16(400)},
                    InfoCase{5, u16(440)}, InfoCase{6, u16(2)}, InfoCase{7, fileTypes()},
                    InfoCase{8, text("Feb 24 2004")}, InfoCase{9, text("06:14:49")}, InfoCase{10, u16(0)},
                    InfoCase{11, u16(0)}, InfoCase{12, u32(VW_FILTER_SIGNATURE)}, InfoCase{13, u32(0)},
                    // only the low 16 bits of the item count
                    InfoCase{0x10001, u16(16)}, InfoCase{0xFFFF0002, u16(1524)}));

TEST(InfoItems, UnknownItemsAnswerZeroAndLeaveTheBufferAlone) {
    // 0 and 14 are the neighbours of the known items 1..13, and 0x10000 has the low half 0, so it
    // must be refused as item 0 is.
    for (uint32_t item : {0u, 14u, 15u, 0xFFFFu, 0x10000u}) {
        std::array<uint8_t, 16> buffer;
        buffer.fill(0xCC);
        EXPECT_EQ(filter().getInfo(buffer.data(), item), 0) << item;
        for (uint8_t b : buffer) EXPECT_EQ(b, 0xCC) << item;
    }
}

TEST(ExportedData, FileTypeRecordsAndInitTable) {
    const auto* ids = static_cast<const uint8_t*>(exported("Shw3Id"));
    ASSERT_NE(ids, nullptr);
    struct Expected {
        uint16_t id;
        const char* name;
    };
    const Expected records[] = {{1550, "D E Vededavevorir"}, {1555, "D E Vededavevorir 7"}};
    for (int r = 0; r < 2; ++r) {
        // A record takes 44 bytes: 2 for the number, 1 for the byte that must be 7, and 41 for the
        // name. The second record therefore starts at offset 44.
        const uint8_t* rec = ids + 44 * r;
        uint16_t id;
        std::memcpy(&id, rec, 2);
        EXPECT_EQ(id, records[r].id);
        EXPECT_EQ(rec[2], 7);
        char name[41];
        std::memcpy(name, rec + 3, 41);
        EXPECT_STREQ(name, records[r].name);
        // Starts at the terminator itself, so both it and the padding up to byte 40 have to be
        // zero.
        for (size_t i = std::strlen(records[r].name); i < 41; ++i) EXPECT_EQ(name[i], 0) << "rest zero";
    }
    const auto* init = static_cast<const uint32_t*>(exported("Shw3Init"));
    ASSERT_NE(init, nullptr);
    // Ten values are written out and the language sets the other ten to zero, so init[10] to
    // init[19] are checked against zero.
    const uint32_t expected[20] = {0, 0, 6, 5, 4, 2, 1, 0, 3, 48};
    for (int i = 0; i < 20; ++i) EXPECT_EQ(init[i], expected[i]) << i;
}

TEST(PositionState, GetAndSetCopySixteenBytesToAndFromUnalignedBuffers) {
    shw3host::ProcHandle proc(filter());
    std::array<uint8_t, 40> in{};
    // Sixteen different values, 0xA0 to 0xAF, so that a shifted, swapped or dropped byte shows up.
    // They start at the odd offset 3, and the read below uses another odd offset, 5.
    for (size_t i = 0; i < 16; ++i) in[3 + i] = static_cast<uint8_t>(0xA0 + i);
    filter().setData(in.data() + 3, proc.get());

    std::array<uint8_t, 40> out;
    out.fill(0xCC);
    filter().getData(out.data() + 5, proc.get());
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(out[5 + i], 0xA0 + i) << i;
    // The state fills out[5] to out[20], so bytes 4 and 21 are the neighbours that must keep their
    // fill.
    EXPECT_EQ(out[4], 0xCC);
    EXPECT_EQ(out[21], 0xCC);
}

TEST(NoOpEntries, AnswerZeroWhateverTheyAreGiven) {
    auto seek = reinterpret_cast<VwStreamSeekFn>(exported("VwStreamSeek"));
    auto tell = reinterpret_cast<VwStreamTellFn>(exported("VwStreamTell"));
    auto record = reinterpret_cast<VwStreamReadRecordFn>(exported("VwStreamReadRecord"));
    auto special = reinterpret_cast<VwDoSpecialFn>(exported("VwDoSpecial"));
    // These two are not among the table entries checked above, so they are reached by export name,
    // with their signature spelled out here.
    auto getSection = reinterpret_cast<int32_t (*)(void*, void*)>(exported("VwGetSectionData"));
    auto setSection = reinterpret_cast<int32_t (*)(void*, void*)>(exported("VwSetSectionData"));
    int junk = 0;
    // The calls mix null with the address of junk. The final check that junk is still 0 shows that
    // none of them wrote through the pointer.
    EXPECT_EQ(seek(&junk, nullptr), 0);
    EXPECT_EQ(tell(nullptr, &junk), 0);
    EXPECT_EQ(record(nullptr, &junk, nullptr), 0);
    EXPECT_EQ(special(&junk, &junk, &junk, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(getSection(&junk, nullptr), 0);
    EXPECT_EQ(setSection(nullptr, &junk), 0);
    EXPECT_EQ(junk, 0);
}

TEST(ProcRecord, FreeOfNullDoesNothingAndLocalDownStoresTheValue) {
    filter().freeProc(nullptr);
    // Taken from the routine table instead of by export name, so the call goes through the table
    // entry.
    auto localDown = reinterpret_cast<VwLocalDownFn>(filter().table()[VW_RTN_LOCALDOWN]);
    void* destination = nullptr;
    int marker = 0;
    localDown(&marker, &destination, nullptr);  // the record is not read
    EXPECT_EQ(destination, &marker);
}

}  // namespace
