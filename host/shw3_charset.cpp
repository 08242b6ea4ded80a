// shw3_charset.cpp: selector meanings, the per-character iconv conversion and
// UTF-16 pairing.
#include "shw3_charset.h"

#include <iconv.h>

#include <array>
#include <cerrno>

#include "shw3.h"

namespace shw3host {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// Code pages whose iconv names are not "CP" and the number.
std::string codePageName(uint32_t cp) {
    if (cp >= 28591 && cp <= 28599) return "ISO-8859-" + std::to_string(cp - 28590);
    if (cp == 28603) return "ISO-8859-13";
    if (cp == 28605) return "ISO-8859-15";
    switch (cp) {
        case 20127: return "ASCII";
        case 20866: return "KOI8-R";
        case 21866: return "KOI8-U";
        case 10000: return "MACINTOSH";
        case 10007: return "MAC-CYRILLIC";
        case 10017: return "MACUKRAINIAN";
        case 10029: return "MAC-CENTRALEUROPE";
        case 10079: return "MAC-IS";
        case 51932: return "EUC-JP";
        case 51949: return "EUC-KR";
        case 54936: return "GB18030";
        default: return "CP" + std::to_string(cp);
    }
}

bool isDoubleByteCodePage(uint32_t cp) { return cp == 932 || cp == 936 || cp == 949 || cp == 950; }

CharsetInfo codePage(uint32_t cp) {
    std::string name = codePageName(cp);
    if (!iconvKnows(name)) return {};
    return {isDoubleByteCodePage(cp) ? CharsetKind::DoubleByte : CharsetKind::SingleByte, name};
}

}  // namespace

bool iconvKnows(const std::string& name) {
    thread_local std::map<std::string, bool> known;
    auto it = known.find(name);
    if (it != known.end()) return it->second;
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    bool ok = cd != reinterpret_cast<iconv_t>(-1);
    if (ok) iconv_close(cd);
    known.emplace(name, ok);
    return ok;
}

CharsetInfo describeSelector(uint32_t selector) {
    if (selector == SO_CHARSET_DEFAULT) return {CharsetKind::SingleByte, "CP1252"};
    if (selector == SO_CHARSET_UNICODE) return {CharsetKind::Utf16, {}};
    if (selector > SO_CHARSET_NUMBERED_BASE && selector <= SO_CHARSET_NUMBERED_BASE + 19) return {};
    // Double-byte code pages: 0x10000000 | cp << 16, nothing below.
    if ((selector & 0xFFFFu) == 0 && (selector & 0x10000000u) != 0) {
        uint32_t cp = (selector >> 16) & ~0x1000u;
        if (isDoubleByteCodePage(cp)) return codePage(cp);
        return {};
    }
    // Macintosh code pages 10000 to 10011.
    if ((selector & 0xF000FFFFu) == 0x80000100u) return codePage(10000 + ((selector >> 16) & 0x0FFFu));
    // Any other code page: 0x10000100 | cp << 16. The OR hides whether bit 12
    // of the code page was set, so the code page without it is tried first.
    if ((selector & 0xFFFFu) == 0x0100u && (selector & 0x10000000u) != 0) {
        uint32_t high = selector >> 16;
        CharsetInfo info = codePage(high & ~0x1000u);
        if (info.kind == CharsetKind::Unmapped) info = codePage(high);
        return info;
    }
    return {};
}

void appendUtf8(std::string& out, uint32_t cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

struct CharsetConverter::Descriptor {
    explicit Descriptor(const std::string& name) : cd(iconv_open("UTF-8", name.c_str())) {}
    ~Descriptor() {
        if (valid()) iconv_close(cd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    bool valid() const { return cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t cd;
};

CharsetConverter::CharsetConverter() = default;
CharsetConverter::~CharsetConverter() = default;

CharsetConverter::Descriptor* CharsetConverter::descriptorFor(const std::string& iconvName) {
    auto it = descriptors_.find(iconvName);
    if (it == descriptors_.end()) it = descriptors_.emplace(iconvName, std::make_unique<Descriptor>(iconvName)).first;
    return it->second->valid() ? it->second.get() : nullptr;
}

namespace {

void replacement(TextBuilder& text) {
    appendUtf8(text.utf8, kReplacement);
    ++text.unmapped;
}

}  // namespace

void CharsetConverter::finish(TextBuilder& text) {
    if (text.pendingHigh != 0) {
        text.pendingHigh = 0;
        replacement(text);
    }
}

void CharsetConverter::append(uint32_t selector, uint32_t code, TextBuilder& text) {
    const CharsetInfo info = describeSelector(selector);
    if (info.kind == CharsetKind::Utf16) {
        if (code >= 0xDC00 && code <= 0xDFFF && text.pendingHigh != 0) {
            appendUtf8(text.utf8, 0x10000 + ((text.pendingHigh - 0xD800) << 10) + (code - 0xDC00));
            text.pendingHigh = 0;
            return;
        }
        finish(text);
        if (code >= 0xD800 && code <= 0xDBFF) {
            text.pendingHigh = code;
        } else if (code > 0xFFFF || (code >= 0xDC00 && code <= 0xDFFF)) {
            replacement(text);
        } else {
            appendUtf8(text.utf8, code);
        }
        return;
    }
    finish(text);
    if (info.kind == CharsetKind::Unmapped || code > 0xFFFF ||
        (info.kind == CharsetKind::SingleByte && code > 0xFF)) {
        replacement(text);
        return;
    }
    if (code < 0x80 && info.iconvName == "CP1252") {
        text.utf8 += static_cast<char>(code);
        return;
    }
    std::array<char, 2> bytes{};
    size_t inLeft = 0;
    if (code > 0xFF) {
        bytes[0] = static_cast<char>(code >> 8);
        bytes[1] = static_cast<char>(code & 0xFF);
        inLeft = 2;
    } else {
        bytes[0] = static_cast<char>(code);
        inLeft = 1;
    }
    Descriptor* d = descriptorFor(info.iconvName);
    if (d == nullptr) {
        replacement(text);
        return;
    }
    std::array<char, 16> out{};
    char* in = bytes.data();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    iconv(d->cd, nullptr, nullptr, nullptr, nullptr);
    size_t r = iconv(d->cd, &in, &inLeft, &outPtr, &outLeft);
    if (r == static_cast<size_t>(-1) || inLeft != 0) {
        replacement(text);
        return;
    }
    // Flush any shift state so that stateful code pages finish the character.
    iconv(d->cd, nullptr, nullptr, &outPtr, &outLeft);
    if (outPtr == out.data()) {
        replacement(text);
        return;
    }
    text.utf8.append(out.data(), static_cast<size_t>(outPtr - out.data()));
}

}  // namespace shw3host
