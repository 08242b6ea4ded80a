// shw3_charset.h: turning the character codes the filter sends, under the
// character set selector in force, into UTF-8 through iconv. Selectors the
// host has no table for (the numbered sets, unknown code pages) give U+FFFD,
// and are counted so that reports can say how much text was lost.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace shw3host {

// How the codes under one selector are to be read.
enum class CharsetKind {
    SingleByte,  // a byte of an 8-bit code page
    DoubleByte,  // a byte, or lead * 256 + trail, of an East Asian code page
    Utf16,       // a UTF-16 unit; surrogate pairs are joined
    Unmapped,    // a numbered set, or a code page without a table here
};

struct CharsetInfo {
    CharsetKind kind = CharsetKind::Unmapped;
    std::string iconvName;  // for SingleByte and DoubleByte
};

// What a selector means to this host: the default 0x00030100 is Windows-1252;
// 0x10000100 | cp << 16 is code page cp; 0x80000100 + (cp - 10000) << 16 a
// Macintosh code page; 0x13A40000, 0x13A80000, 0x13B50000, 0x13B60000 the
// double-byte code pages 932, 936, 949, 950; 0x14B00000 UTF-16 units.
CharsetInfo describeSelector(uint32_t selector);

// Text as it is being built from codes: UTF-8 so far, a high surrogate that
// waits for its partner, and the count of characters that became U+FFFD.
struct TextBuilder {
    std::string utf8;
    uint32_t pendingHigh = 0;
    uint32_t unmapped = 0;
};

// Appends UTF-8 for a code point (U+FFFD for surrogates and values beyond
// U+10FFFF).
void appendUtf8(std::string& out, uint32_t codePoint);

// Converts codes one at a time. Keeps one iconv descriptor per code page it
// has met: one converter per thread.
class CharsetConverter {
public:
    CharsetConverter();
    ~CharsetConverter();
    CharsetConverter(const CharsetConverter&) = delete;
    CharsetConverter& operator=(const CharsetConverter&) = delete;

    void append(uint32_t selector, uint32_t code, TextBuilder& text);
    // Ends the text: a high surrogate still waiting becomes U+FFFD.
    void finish(TextBuilder& text);

private:
    struct Descriptor;
    Descriptor* descriptorFor(const std::string& iconvName);
    std::map<std::string, std::unique_ptr<Descriptor>> descriptors_;
};

// Whether iconv on this machine knows a code page name (cached per thread).
bool iconvKnows(const std::string& name);

}  // namespace shw3host
