// test_json_writer.cpp: the direct JSON writer against nlohmann-json's
// compact dump with invalid UTF-8 replaced, which writes the rest of the
// same lines: every escape, every byte alone and in pairs, each lead byte
// with the edges of its continuation ranges, cut-off sequences, and random
// mixes of all of them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "shw3_json_writer.h"

namespace {

using shw3host::appendJsonString;
using shw3host::appendNumber;

std::string written(const std::string& text) {
    std::string out = "[";  // written after what a line already holds
    appendJsonString(out, text);
    return out.substr(1);
}

std::string dumped(const std::string& text) {
    return nlohmann::ordered_json(text).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

TEST(JsonWriter, WritesWhatTheDumpWrites) {
    struct Case {
        std::string text;
        std::string json;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    const std::vector<Case> cases = {
        {"", "\"\""},
        {"plain text", "\"plain text\""},
        {"\"quoted\" \\ back", "\"\\\"quoted\\\" \\\\ back\""},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"a\xFF" "b", "\"a" + fffd + "b\""},
        {"\xC3(", "\"" + fffd + "(\""},                  // the byte that breaks a sequence starts the next
        {"\xE0\x80\x80", "\"" + fffd + fffd + fffd + "\""},  // overlong: the continuation bytes are strays
        {"\xED\xA0\x80", "\"" + fffd + fffd + fffd + "\""},  // a surrogate
        {"\xF4\x90\x80\x80", "\"" + fffd + fffd + fffd + fffd + "\""},  // past U+10FFFF
        {"x\xE2\x82", "\"x" + fffd + "\""},              // cut off at the end: one replacement
        {"\xF0\x9F\x98", "\"" + fffd + "\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(written(c.text), c.json) << c.json;
        EXPECT_EQ(written(c.text), dumped(c.text)) << c.json;
    }
}

TEST(JsonWriter, EveryByteAloneAndInPairs) {
    for (int a = 0; a < 256; ++a) {
        const std::string one(1, static_cast<char>(a));
        ASSERT_EQ(written(one), dumped(one)) << a;
        for (int b = 0; b < 256; ++b) {
            const std::string two{static_cast<char>(a), static_cast<char>(b)};
            ASSERT_EQ(written(two), dumped(two)) << a << " " << b;
        }
    }
}

// Plain bytes are found several at a time: every byte at every place of a
// plain run long enough for that, and its neighbours, still comes out as
// the dump writes it.
TEST(JsonWriter, EveryByteAtEveryPlaceOfAPlainRun) {
    const std::string plain = "Speaker notes: ~the plan~";
    for (int a = 0; a < 256; ++a) {
        for (size_t at = 0; at < plain.size(); ++at) {
            std::string text = plain;
            text[at] = static_cast<char>(a);
            ASSERT_EQ(written(text), dumped(text)) << a << " at " << at;
            if (at + 1 < text.size()) {
                text[at + 1] = static_cast<char>(0xA9);
                ASSERT_EQ(written(text), dumped(text)) << a << " at " << at << ", then 0xA9";
            }
        }
    }
}

TEST(JsonWriter, LeadBytesWithTheEdgesOfTheirRanges) {
    // Every range a continuation byte is checked against begins or ends at
    // one of these; 'A' and '"' break a sequence with a byte of their own.
    // Pairs are all tried above: here the leads of longer sequences.
    const std::vector<uint8_t> edges = {0x41, 0x22, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xE1, 0xF0, 0xFF};
    for (int lead = 0xDF; lead < 0xF8; ++lead) {
        for (uint8_t b : edges) {
            for (uint8_t c : edges) {
                for (uint8_t d : edges) {
                    const std::string text{static_cast<char>(lead), static_cast<char>(b), static_cast<char>(c),
                                           static_cast<char>(d)};
                    for (size_t cut = 3; cut <= text.size(); ++cut) {
                        const std::string part = text.substr(0, cut);
                        ASSERT_EQ(written(part), dumped(part)) << lead << " " << int(b) << " " << int(c) << " " << int(d);
                    }
                }
            }
        }
    }
}

TEST(JsonWriter, RandomMixes) {
    const std::vector<uint8_t> alphabet = {'a', ' ', '"', '\\', '\n', '\t', 0x00, 0x1F, 0x7F, 0x80, 0x9F, 0xA0, 0xBF,
                                           0xC2, 0xC3, 0xDF, 0xE0, 0xE2, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    std::mt19937 random(20240517);
    for (int i = 0; i < 50000; ++i) {
        std::string text(random() % 24, '\0');
        for (char& c : text) c = static_cast<char>(alphabet[random() % alphabet.size()]);
        ASSERT_EQ(written(text), dumped(text)) << i;
    }
}

TEST(JsonWriter, NumbersAsTheDumpWritesThem) {
    std::string out;
    appendNumber(out, std::numeric_limits<int32_t>::min());
    out += ' ';
    appendNumber(out, std::numeric_limits<uint32_t>::max());
    out += ' ';
    appendNumber(out, 0u);
    EXPECT_EQ(out, nlohmann::json(std::numeric_limits<int32_t>::min()).dump() + " " +
                       nlohmann::json(std::numeric_limits<uint32_t>::max()).dump() + " 0");
}

}  // namespace
