// shw3mk_text.h: speaker-note text as the presentation stores it: 16-bit
// words, from UTF-8 text in one of the note character classes (plain
// Windows-1252 characters, tabs and line ends, and the East Asian
// double-byte sets laid out by set and character number), plus explicit runs
// of numbered-set characters and raw words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace shw3mk {

// Which double-byte encoding takes the characters that Windows-1252 lacks.
enum class EastAsian { None, Japanese, SimplifiedChinese, Korean, TraditionalChinese };

// "ja", "zh-CN", "ko", "zh-TW" (or "none"); nothing for anything else.
std::optional<EastAsian> eastAsianByName(const std::string& name);

// Appends the words of text; false with *error naming the first character
// that has no place in the chosen class.
bool appendNoteText(const std::string& utf8, EastAsian eastAsian, std::vector<uint16_t>& words, std::string* error);

// The (set, character) word of a double-byte code of each encoding, the
// inverse of the filter's mapping; nothing when the code has no place.
std::optional<uint16_t> wordForShiftJis(uint16_t code);
std::optional<uint16_t> wordForKorean(uint16_t code);             // EUC form, rows 0xA1-0xFE
std::optional<uint16_t> wordForSimplifiedChinese(uint16_t code);  // EUC form
std::optional<uint16_t> wordForBig5(uint16_t code);

// Bytes of UTF-8 text in a code page (iconv's CPnnn, or UTF-8 for 65001);
// nothing when a character has no place in it.
std::optional<std::string> encodeCodePage(const std::string& utf8, uint32_t codePage);

}  // namespace shw3mk
