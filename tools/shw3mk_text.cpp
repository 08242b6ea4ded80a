// shw3mk_text.cpp: note words from text, through iconv and the inverse of
// the filter's double-byte layout.
#include "shw3mk_text.h"

#include <iconv.h>

#include <memory>

namespace shw3mk {

namespace {

// Both words keep the ASCII code in the low byte under 0xF9 (249) in the high byte. The highest
// set the encoders below give is 222, so neither word can be mistaken for a double-byte character.
constexpr uint16_t kTab = 0xF909;
constexpr uint16_t kLineEnd = 0xF90A;

// Lets a unique_ptr hold the iconv descriptor, so that every return in convert closes it.
struct IconvCloser {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

// Converts all of input, or nothing.
std::optional<std::string> convert(const char* to, const char* from, const std::string& input) {
    iconv_t raw = iconv_open(to, from);
    if (raw == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::unique_ptr<void, IconvCloser> cd(raw);
    // Four output bytes per input byte plus 16. A result that still did not fit would make iconv
    // report an error, never a shortened string.
    std::string out(input.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    if (iconv(raw, &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) return std::nullopt;
    // The call without input writes out whatever closing sequence a stateful encoding needs.
    if (iconv(raw, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1)) return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

// The UTF-8 sequences of text, one per character.
std::vector<std::string> characters(const std::string& utf8) {
    // The lead byte alone gives the length; the bytes after it are not checked here. Malformed or
    // cut-off pieces fail later, in convert.
    std::vector<std::string> out;
    for (size_t i = 0; i < utf8.size();) {
        auto lead = static_cast<unsigned char>(utf8[i]);
        size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        out.push_back(utf8.substr(i, n));
        i += n;
    }
    return out;
}

// Null for None, which makes appendNoteText skip the double-byte attempt.
const char* encodingOf(EastAsian e) {
    switch (e) {
        case EastAsian::Japanese: return "CP932";
        case EastAsian::SimplifiedChinese: return "EUC-CN";
        case EastAsian::Korean: return "EUC-KR";
        case EastAsian::TraditionalChinese: return "BIG5";
        case EastAsian::None: break;
    }
    return nullptr;
}

std::optional<uint16_t> wordFor(EastAsian e, uint16_t code) {
    switch (e) {
        case EastAsian::Japanese: return wordForShiftJis(code);
        case EastAsian::SimplifiedChinese: return wordForSimplifiedChinese(code);
        case EastAsian::Korean: return wordForKorean(code);
        case EastAsian::TraditionalChinese: return wordForBig5(code);
        case EastAsian::None: break;
    }
    return std::nullopt;
}

// Both numbers must fit in a byte. Sets start at 36, so these words stay clear of the single-byte
// ones, whose high byte is 0.
uint16_t word(unsigned set, unsigned character) { return static_cast<uint16_t>(set << 8 | character); }

}  // namespace

// An empty name counts as "none"; an unknown one gives nullopt, so a caller can tell the two
// apart.
std::optional<EastAsian> eastAsianByName(const std::string& name) {
    if (name == "none" || name.empty()) return EastAsian::None;
    if (name == "ja") return EastAsian::Japanese;
    if (name == "zh-CN") return EastAsian::SimplifiedChinese;
    if (name == "ko") return EastAsian::Korean;
    if (name == "zh-TW") return EastAsian::TraditionalChinese;
    return std::nullopt;
}

// Shift_JIS: sets 36 to 82 are the lead bytes 0x81-0x9F and 0xE0-0xEF, the
// character number the trail byte's place among 0x40-0x7E, 0x80-0xFC.
std::optional<uint16_t> wordForShiftJis(uint16_t code) {
    unsigned lead = code >> 8, trail = code & 0xFF;
    unsigned set;
    if (lead >= 0x81 && lead <= 0x9F) {
        set = lead - 93;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        // Continues without a gap: 0x9F gives set 66, 0xE0 gives 67.
        set = lead - 157;
    } else {
        return std::nullopt;
    }
    unsigned character;
    if (trail >= 0x40 && trail <= 0x7E) {
        character = trail - 0x40;
    } else if (trail >= 0x80 && trail <= 0xFC) {
        // One more is subtracted because trail 0x7F is not used: 0x7E gives 62, 0x80 gives 63.
        character = trail - 0x41;
    } else {
        return std::nullopt;
    }
    return word(set, character);
}

// First EUC form: two rows of 94 per set, sets 83 to 129.
std::optional<uint16_t> wordForKorean(uint16_t code) {
    unsigned lead = code >> 8, trail = code & 0xFF;
    if (lead < 0xA1 || lead > 0xFE || trail < 0xA1 || trail > 0xFE) return std::nullopt;
    unsigned row = lead - 0xA1;
    // Code 0xB0A1 is row 15: set 83 + 7 = 90, character 94, word 0x5A5E.
    return word(83 + row / 2, (row % 2) * 94 + (trail - 0xA1));
}

// Second EUC form: 255 consecutive places of the 94 x 94 table per set,
// sets 130 to 164.
std::optional<uint16_t> wordForSimplifiedChinese(uint16_t code) {
    unsigned lead = code >> 8, trail = code & 0xFF;
    if (lead < 0xA1 || lead > 0xFE || trail < 0xA1 || trail > 0xFE) return std::nullopt;
    // Code 0xB0A1 gives t = 1410, so set 135, character 135.
    unsigned t = (lead - 0xA1) * 94 + (trail - 0xA1);
    return word(130 + t / 255, t % 255);
}

// Big5: 255 consecutive places of the 94 x 157 table per set, sets 165 to
// 222 (set 222 only up to character 222).
std::optional<uint16_t> wordForBig5(uint16_t code) {
    unsigned lead = code >> 8, trail = code & 0xFF;
    if (lead < 0xA1 || lead > 0xFE) return std::nullopt;
    unsigned r;
    if (trail >= 0x40 && trail <= 0x7E) {
        r = trail - 0x40;
    } else if (trail >= 0xA1 && trail <= 0xFE) {
        r = trail - 0x62;
    } else {
        return std::nullopt;
    }
    // Code 0xA440 gives t = 471: set 166, character 216. The last code, 0xFEFE, gives t = 14757,
    // exactly set 222, character 222.
    unsigned t = (lead - 0xA1) * 157 + r;
    unsigned set = 165 + t / 255, character = t % 255;
    if (set > 222 || (set == 222 && character > 222)) return std::nullopt;
    return word(set, character);
}

// On failure, the words of the characters before the bad one stay in words. error must not be
// null.
bool appendNoteText(const std::string& utf8, EastAsian eastAsian, std::vector<uint16_t>& words, std::string* error) {
    for (const std::string& ch : characters(utf8)) {
        // Tab and line end are tested first, because Windows-1252 would also convert them, to
        // plain words 9 and 10.
        if (ch == "\t") {
            words.push_back(kTab);
            continue;
        }
        if (ch == "\n") {
            words.push_back(kLineEnd);
            continue;
        }
        // Windows-1252 wins over the East Asian set: the multiplication sign becomes 0x00D7 even
        // in a Japanese note, though CP932 has it too. The uint8_t cast keeps bytes from 0x80 up
        // from being sign-extended into the high byte.
        if (auto single = convert("CP1252", "UTF-8", ch); single && single->size() == 1) {
            words.push_back(static_cast<uint8_t>((*single)[0]));
            continue;
        }
        if (const char* encoding = encodingOf(eastAsian)) {
            // Only two-byte results count, so half-width katakana, one byte in CP932, end in the
            // error below. Hiragana "a" is 0x82A0 in CP932, which becomes set 37, character 95.
            if (auto pair = convert(encoding, "UTF-8", ch); pair && pair->size() == 2) {
                auto code = static_cast<uint16_t>(static_cast<uint8_t>((*pair)[0]) << 8 | static_cast<uint8_t>((*pair)[1]));
                if (auto w = wordFor(eastAsian, code)) {
                    words.push_back(*w);
                    continue;
                }
            }
        }
        *error = "the character \"" + ch + "\" has no place in this note's character class";
        return false;
    }
    return true;
}

std::optional<std::string> encodeCodePage(const std::string& utf8, uint32_t codePage) {
    // UTF-8 is returned as it came, without passing through iconv.
    if (codePage == 65001) return utf8;
    std::string name = "CP" + std::to_string(codePage);
    // A code page that iconv does not know also gives nullopt, just like a character without a
    // place.
    return convert(name.c_str(), "UTF-8", utf8);
}

}  // namespace shw3mk
