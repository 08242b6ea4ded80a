// test_props_values.cpp: every property value type through the exported
// value reader, with its exact sequence of host calls: number formats sent
// afresh with every value, the value block, booleans as fixed texts, the
// string types under their selectors, and the types that send nothing.
#include <gtest/gtest.h>

#include "shw3_props_test_support.h"

namespace {

using namespace shw3test;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kCp1252 = 0x14E40100;

struct ValueCase {
    const char* name;
    // Passed to the reader as an argument, all 32 bits of it, because the caller has already read
    // it from the stream.
    uint32_t type;
    Bytes bytes;  // the value, after its type field
    std::string expected;
};

// Runs the reader once over a value and returns the host calls it made. The reader gets the
// selector by pointer, so a local copy is handed over and checked afterwards: a 16-bit string
// switches the host to Unicode and back, but must not leave that change in the caller's variable.
std::string traceValue(uint32_t type, const Bytes& bytes, uint32_t selector = kCp1252) {
    auto value = exported<ValueFn>("SUMHandlePropertyValue");
    uint32_t current = selector;
    std::string trace = traceOver(bytes, [&](VwCharStream* s, Shw3Proc* p) { value(s, type, &current, p); });
    EXPECT_EQ(current, selector) << "the value reader only reads the selector";
    return trace;
}

TEST(PropsValues, EachTypeSendsItsSequence) {
    const std::string select1252 = "SOSelectCharSet 0x14e40100\n";
    const std::string selectUnicode = "SOSelectCharSet 0x14b00000\n";
    // A boolean is tested on all four bytes, so a bit in its padding makes it true, and so do the
    // 0xFF bytes read past the end. A filetime goes out as a double of days since 1601, its
    // 100-nanosecond units divided by 864e9 and taken as unsigned. A string count of 0 suppresses
    // even the selector lines. A missing count reads as 0xFFFFFFFF: the selector is chosen, and
    // for a 16-bit string restored, with no text sent.
    const ValueCase cases[] = {
        {"bool true", 11, {0xFF, 0xFF, 0x00, 0x00}, "SOEmitFixedText 0x1012d\n"},
        {"bool false", 11, {0x00, 0x00, 0x00, 0x00}, "SOEmitFixedText 0x1012e\n"},
        {"bool false with padding set", 11, {0x00, 0x00, 0x01, 0x00}, "SOEmitFixedText 0x1012d\n"},
        {"bool past the end", 11, {}, "SOEmitFixedText 0x1012d\n"},
        {"i4 -2", 3, {0xFE, 0xFF, 0xFF, 0xFF}, i4Lines(0xFFFFFFFE)},
        {"i4 0", 3, {0x00, 0x00, 0x00, 0x00}, i4Lines(0)},
        {"i4 0x12345678", 3, {0x78, 0x56, 0x34, 0x12}, i4Lines(0x12345678)},
        {"r8 1.0", 5, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}, r8Lines(0x3FF0000000000000ull)},
        {"r8 -2.5", 5, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0xC0}, r8Lines(0xC004000000000000ull)},
        {"r8 partly past the end", 5, {0x01, 0x02, 0x03}, r8Lines(0xFFFFFFFFFF030201ull)},
        {"filetime 1 January 2000", 64, {0x00, 0x40, 0x6D, 0x25, 0xEB, 0x53, 0xBF, 0x01},
         filetimeLines(0x4101CA1800000000ull)},  // 145731.0 days
        {"filetime 0", 64, {0, 0, 0, 0, 0, 0, 0, 0}, filetimeLines(0)},
        {"filetime past the end", 64, {}, filetimeLines(0x41745C7FE3BC40B0ull)},  // 2^64 / 864e9
        {"lpstr count 0", 30, {0, 0, 0, 0, 0x41}, ""},
        {"lpstr abc", 30, {5, 0, 0, 0, 0x61, 0x62, 0x63, 0x00, 0x00}, select1252 + chars({0x61, 0x62, 0x63})},
        {"lpstr count past the end", 30, {}, select1252},
        {"lpwstr AB", 31, {3, 0, 0, 0, 0x41, 0x00, 0x42, 0x00, 0x00, 0x00},
         selectUnicode + chars({0x41, 0x42}) + select1252},
        {"lpwstr count 0", 31, {0, 0, 0, 0, 0x41, 0x00}, ""},
        {"lpwstr count past the end", 31, {}, selectUnicode + select1252},
        {"i2", 2, {0x05, 0x00, 0x00, 0x00}, ""},
        {"r4", 4, {0x00, 0x00, 0x80, 0x3F}, ""},
        {"date", 7, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, ""},
        {"blob", 65, {4, 0, 0, 0, 1, 2, 3, 4}, ""},
        {"vector of strings", 0x101E, {1, 0, 0, 0, 2, 0, 0, 0, 0x41, 0}, ""},
        {"lpstr with padding bits", 0x0001001E, {2, 0, 0, 0, 0x41, 0}, ""},
        {"type read past the end", 0xFFFFFFFF, {}, ""},
    };
    for (const ValueCase& c : cases) EXPECT_EQ(traceValue(c.type, c.bytes), c.expected) << c.name;
}

TEST(PropsValues, StringsGoOutUnderTheCurrentSelector) {
    // The same two bytes are one character under 0x13A40000, where 0x82 is a lead byte, and two
    // characters under the default selector.
    const Bytes text = {2, 0, 0, 0, 0x82, 0xA0};
    EXPECT_EQ(traceValue(30, text, 0x13A40000), "SOSelectCharSet 0x13a40000\n" + chars({0x82A0}));
    EXPECT_EQ(traceValue(30, text, 0x00030100), "SOSelectCharSet 0x30100\n" + chars({0x82, 0xA0}));
    const Bytes wide = {1, 0, 0, 0, 0xAC, 0x20};
    // What is chosen again after the text is the caller's selector, here 0x13A40000, and not a
    // fixed default.
    EXPECT_EQ(traceValue(31, wide, 0x13A40000),
              "SOSelectCharSet 0x14b00000\n" + chars({0x20AC}) + "SOSelectCharSet 0x13a40000\n");
}

TEST(PropsValues, FormatsAreSentAgainForEveryValue) {
    auto value = exported<ValueFn>("SUMHandlePropertyValue");
    const Bytes twoDoubles = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0x40};
    uint32_t selector = kCp1252;
    // Both calls work on one stream without repositioning, so the second gets 2.0 only if the
    // first consumed exactly 8 bytes. The whole sequence is expected twice: the reader keeps no
    // memory of a format it has already sent.
    std::string trace = traceOver(twoDoubles, [&](VwCharStream* s, Shw3Proc* p) {
        value(s, 5, &selector, p);
        value(s, 5, &selector, p);
    });
    EXPECT_EQ(trace, r8Lines(0x3FF0000000000000ull) + r8Lines(0x4000000000000000ull));

    const Bytes twoInts = {1, 0, 0, 0, 2, 0, 0, 0};
    // The same check for i4, where each value must take exactly 4 bytes.
    trace = traceOver(twoInts, [&](VwCharStream* s, Shw3Proc* p) {
        value(s, 3, &selector, p);
        value(s, 3, &selector, p);
    });
    EXPECT_EQ(trace, i4Lines(1) + i4Lines(2));
}

TEST(PropsValues, UnknownTypesReadNothing) {
    // With the I/O lines on, a type without a reader leaves the file alone.
    auto value = exported<ValueFn>("SUMHandlePropertyValue");
    uint32_t selector = kCp1252;
    const Bytes bytes = {1, 2, 3, 4};
    // 0x10003 has the i4 type in its low word and one bit above it, so it is unknown as long as
    // the full 32 bits are compared.
    for (uint32_t type : {0u, 2u, 7u, 8u, 20u, 65u, 0x101Eu, 0x10003u}) {
        // The last argument, true, adds the I/O lines to the trace, so an empty trace means no
        // read at all as well as no output.
        EXPECT_EQ(traceOver(bytes, [&](VwCharStream* s, Shw3Proc* p) { value(s, type, &selector, p); }, true), "")
            << hex(type);
    }
}

}  // namespace
