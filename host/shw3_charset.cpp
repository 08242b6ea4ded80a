// shw3_charset.cpp: selector meanings, the code-page names and tables shared
// by all converters, the run conversion of double-byte text and UTF-16
// pairing.
//
// Every character converts as it would on its own, from iconv's initial
// state with the shift state flushed, into at most 16 bytes; one that fails,
// or gives nothing, is one U+FFFD. The tables hold that result for each of
// a code page's 256 bytes. A double-byte run is converted by one iconv call
// and checked against the characters it holds; wherever the two could
// differ, the run is converted character by character instead.
#include "shw3_charset.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <cstring>
#include <string_view>

#include "shw3.h"
#include "shw3_errors.h"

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

// iconv's other names for code pages, tried when the name above is not
// known: the Macintosh sets under their older names, the Unicode forms, the
// EBCDIC sets under their IBM numbers, the East Asian sets under their
// standards' names, and 32768 and 32769, which some writers use for
// Macintosh Roman and Windows-1252.
struct Alias {
    uint32_t cp;
    const char* name;
};
constexpr Alias kAliases[] = {
    {37, "IBM037"},           {500, "IBM500"},          {708, "ASMO-708"},        {875, "IBM875"},
    {1026, "IBM1026"},        {1047, "IBM1047"},        {1140, "IBM1140"},        {1141, "IBM1141"},
    {1142, "IBM1142"},        {1143, "IBM1143"},        {1144, "IBM1144"},        {1145, "IBM1145"},
    {1146, "IBM1146"},        {1147, "IBM1147"},        {1148, "IBM1148"},        {1149, "IBM1149"},
    {1200, "UTF-16LE"},       {1201, "UTF-16BE"},       {1361, "JOHAB"},          {10000, "MAC"},
    {10000, "MACROMAN"},      {10007, "MACCYRILLIC"},   {10007, "CP10007"},       {10017, "MAC-UK"},
    {10017, "MACUK"},         {10079, "MACIS"},         {12000, "UTF-32LE"},      {12001, "UTF-32BE"},
    {20273, "IBM273"},        {20277, "IBM277"},        {20278, "IBM278"},        {20280, "IBM280"},
    {20284, "IBM284"},        {20285, "IBM285"},        {20290, "IBM290"},        {20297, "IBM297"},
    {20420, "IBM420"},        {20423, "IBM423"},        {20424, "IBM424"},        {20833, "IBM833"},
    {20838, "IBM838"},        {20871, "IBM871"},        {20880, "IBM880"},        {20905, "IBM905"},
    {20924, "IBM924"},        {20932, "EUC-JP"},        {20936, "GB2312"},        {20949, "EUC-KR"},
    {21025, "IBM1025"},       {28600, "ISO-8859-10"},   {28601, "ISO-8859-11"},   {28604, "ISO-8859-14"},
    {28606, "ISO-8859-16"},   {32768, "MACINTOSH"},     {32769, "CP1252"},        {38598, "ISO-8859-8"},
    {50220, "ISO-2022-JP"},   {50221, "ISO-2022-JP"},   {50222, "ISO-2022-JP"},   {50225, "ISO-2022-KR"},
    {51936, "EUC-CN"},        {51950, "EUC-TW"},        {65000, "UTF-7"},         {65001, "UTF-8"},
};

bool isDoubleByteCodePage(uint32_t cp) { return cp == 932 || cp == 936 || cp == 949 || cp == 950; }

// Why an iconv_open of name just failed, when it is a passing shortage and
// not iconv's answer that it lacks the name. glibc says EINVAL in both
// cases (a converter module it cannot load for want of descriptors or
// address space looks like one it lacks), so what is short is looked at.
std::optional<HostError> passingShortage(int error, const std::string& name) {
    auto failure = [&](ErrorCode code, int why) {
        return HostError{code, "cannot open the converter of " + name + " (" + std::strerror(why) + ")"};
    };
    if (error == ENOMEM) return failure(ErrorCode::NoMemory, error);
    if (error == EMFILE || error == ENFILE || error == EAGAIN) return failure(ErrorCode::Resources, error);
    // Loading a module takes more than one descriptor at a time: a few must
    // be free for the failure to be iconv's answer.
    constexpr int kProbes = 4;
    int probes[kProbes];
    int opened = 0;
    int why = 0;
    for (; opened < kProbes; ++opened) {
        probes[opened] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (probes[opened] < 0) {
            why = errno;
            break;
        }
    }
    for (int i = 0; i < opened; ++i) ::close(probes[i]);
    if (opened < kProbes) return failure(why == ENOMEM ? ErrorCode::NoMemory : ErrorCode::Resources, why);
    // Room to map a converter module (the largest are a few hundred KiB).
    constexpr size_t kModuleRoom = 8u << 20;
    void* room = mmap(nullptr, kModuleRoom, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED) return failure(ErrorCode::NoMemory, ENOMEM);
    munmap(room, kModuleRoom);
    return std::nullopt;
}

// Makes glibc read its list of converters while descriptors are to be had:
// it reads the list once, at the first iconv_open, and if that fails for
// want of a descriptor it knows no converter for the rest of the process.
[[maybe_unused]] const bool kConvertersListed = [] {
    iconv_t cd = iconv_open("UTF-8", "CP1252");
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    return true;
}();

// The names iconv has opened in this process.
class KnownNames {
public:
    // Never throws: a name not remembered for want of memory is only looked
    // at again, and the descriptor just opened must not be lost.
    void remember(const std::string& name) noexcept {
        try {
            std::lock_guard lock(mutex_);
            names_.insert(name);
        } catch (...) {
        }
    }
    bool has(const std::string& name) noexcept {
        std::lock_guard lock(mutex_);
        return names_.count(name) != 0;
    }

private:
    std::mutex mutex_;
    std::set<std::string> names_;
};

KnownNames& knownNames() {
    static KnownNames names;
    return names;
}

// An iconv descriptor to UTF-8, closed with its owner.
struct Iconv {
    // A failure that the probe does not take for a shortage is tried again
    // a few times: the descriptors the open lacked may have come back from
    // another thread between the open and the probe, and only a name that
    // fails every time may be remembered as one iconv lacks.
    explicit Iconv(const std::string& from) {
        constexpr int kAttempts = 8;
        for (int attempt = 1;; ++attempt) {
            cd = iconv_open("UTF-8", from.c_str());
            if (valid()) {
                knownNames().remember(from);
                return;
            }
            error = errno;
            // A name that once opened is one iconv knows: failing now, it
            // can only be short of something.
            if (knownNames().has(from)) {
                error = EMFILE;
                return;
            }
            if (attempt == kAttempts || passingShortage(error, from)) return;
        }
    }
    ~Iconv() {
        if (valid()) iconv_close(cd);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool valid() const { return cd != reinterpret_cast<iconv_t>(-1); }
    // A passing shortage is thrown as the file's error: only iconv's own
    // answer that it lacks the name may be remembered.
    void throwIfShort(const std::string& name) const {
        if (valid()) return;
        if (auto shortage = passingShortage(error, name)) throw HostFailure(std::move(*shortage));
    }
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    int error = 0;
};

enum class Outcome : uint8_t {
    Converted,
    Invalid,     // no conversion, or an empty one
    Incomplete,  // wants more bytes: a lead byte on its own
};

constexpr size_t kCharOutput = 16;

// One character converted on its own: the rule every character follows.
Outcome convertAlone(iconv_t cd, std::string_view bytes, std::array<char, kCharOutput>& out, size_t& length) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    const size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    if (r == static_cast<size_t>(-1)) return errno == EINVAL ? Outcome::Incomplete : Outcome::Invalid;
    if (inLeft != 0) return Outcome::Invalid;
    // Flush any shift state so that stateful code pages finish the character.
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    length = static_cast<size_t>(outPtr - out.data());
    return length == 0 ? Outcome::Invalid : Outcome::Converted;
}

}  // namespace

struct ByteConversion {
    Outcome outcome = Outcome::Invalid;
    uint8_t length = 0;
    std::array<char, kCharOutput> utf8{};
};

struct CodePageTable {
    std::string iconvName;  // empty for the ASCII-only table
    std::array<ByteConversion, 256> bytes;
    // The descriptor the table was built through, kept open so that iconv
    // keeps its module loaded: the converters that open their own for runs
    // then find it there instead of loading and unloading it each time.
    std::unique_ptr<Iconv> keptLoaded;
};

namespace {

std::unique_ptr<CodePageTable> buildTable(const std::string& name) {
    auto kept = std::make_unique<Iconv>(name);
    kept->throwIfShort(name);
    if (!kept->valid()) return nullptr;
    const Iconv& conv = *kept;
    auto table = std::make_unique<CodePageTable>();
    table->keptLoaded = std::move(kept);
    table->iconvName = name;
    for (unsigned b = 0; b < 256; ++b) {
        ByteConversion& entry = table->bytes[b];
        const char byte = static_cast<char>(b);
        size_t length = 0;
        // The default set's ASCII half needs no converter.
        if (b < 0x80 && name == "CP1252") {
            entry.utf8[0] = byte;
            length = 1;
            entry.outcome = Outcome::Converted;
        } else {
            entry.outcome = convertAlone(conv.cd, std::string_view(&byte, 1), entry.utf8, length);
        }
        entry.length = entry.outcome == Outcome::Converted ? static_cast<uint8_t>(length) : 0;
    }
    return table;
}

const CodePageTable& asciiOnlyTable() {
    static const CodePageTable table = [] {
        CodePageTable t;
        for (unsigned b = 0; b < 0x80; ++b) {
            t.bytes[b].outcome = Outcome::Converted;
            t.bytes[b].length = 1;
            t.bytes[b].utf8[0] = static_cast<char>(b);
        }
        return t;
    }();
    return table;
}

// The tables of all converters in the process. Built under the lock, never
// changed after, never freed before exit: a converter keeps plain pointers
// to them and reads them without the lock.
class TableRegistry {
public:
    static TableRegistry& instance() {
        static TableRegistry registry;
        return registry;
    }

    const CodePageTable* named(const std::string& name) {
        std::lock_guard lock(mutex_);
        return namedLocked(name);
    }

    // A code page under the name this host knows it by, or else under one of
    // iconv's other names; nullptr when none of them converts here.
    const CodePageTable* codePage(uint32_t cp) {
        std::lock_guard lock(mutex_);
        auto it = byCodePage_.find(cp);
        if (it != byCodePage_.end()) return it->second;
        const CodePageTable* table = namedLocked(codePageName(cp));
        for (const Alias& alias : kAliases) {
            if (table != nullptr) break;
            if (alias.cp == cp) table = namedLocked(alias.name);
        }
        byCodePage_.emplace(cp, table);
        return table;
    }

private:
    const CodePageTable* namedLocked(const std::string& name) {
        auto it = byName_.find(name);
        if (it != byName_.end()) return it->second.get();
        std::unique_ptr<CodePageTable> table = buildTable(name);
        // Names iconv lacks are not remembered here: byCodePage_ remembers
        // the code page, and the names are few.
        if (table == nullptr) return nullptr;
        return byName_.emplace(name, std::move(table)).first->second.get();
    }

    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<CodePageTable>, std::less<>> byName_;
    std::map<uint32_t, const CodePageTable*> byCodePage_;  // at most 65536 code pages
};

struct Meaning {
    CharsetKind kind = CharsetKind::Unmapped;
    const CodePageTable* table = nullptr;
};

Meaning codePageMeaning(uint32_t cp, const CodePageTable* table) {
    return {isDoubleByteCodePage(cp) ? CharsetKind::DoubleByte : CharsetKind::SingleByte, table};
}

Meaning asciiOnly() { return {CharsetKind::AsciiOnly, &asciiOnlyTable()}; }

Meaning codePage(uint32_t cp) {
    const CodePageTable* table = TableRegistry::instance().codePage(cp);
    return table != nullptr ? codePageMeaning(cp, table) : asciiOnly();
}

Meaning meaningOf(uint32_t selector) {
    if (selector == SO_CHARSET_DEFAULT) {
        const CodePageTable* table = TableRegistry::instance().named("CP1252");
        return table != nullptr ? Meaning{CharsetKind::SingleByte, table} : asciiOnly();
    }
    if (selector == SO_CHARSET_UNICODE) return {CharsetKind::Utf16, nullptr};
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
        const uint32_t high = selector >> 16;
        TableRegistry& registry = TableRegistry::instance();
        if (const CodePageTable* t = registry.codePage(high & ~0x1000u)) return codePageMeaning(high & ~0x1000u, t);
        if (const CodePageTable* t = registry.codePage(high)) return codePageMeaning(high, t);
        return asciiOnly();
    }
    return {};
}

void replacement(TextBuilder& text) {
    appendUtf8(text.utf8, kReplacement);
    ++text.unmapped;
}

void appendConversion(const ByteConversion& entry, TextBuilder& text) {
    if (entry.length != 0) {
        text.utf8.append(entry.utf8.data(), entry.length);
    } else {
        replacement(text);
    }
}

// Within a run, a byte that cannot stand alone leads a pair; runs hold whole
// characters only.
size_t charLength(const CodePageTable& table, std::string_view run, size_t i) {
    const bool lead = table.bytes[static_cast<uint8_t>(run[i])].outcome == Outcome::Incomplete;
    return lead && i + 1 < run.size() ? 2 : 1;
}

size_t codePoints(std::string_view utf8) {
    size_t n = 0;
    for (char c : utf8) n += (static_cast<uint8_t>(c) & 0xC0u) != 0x80u;
    return n;
}

// The characters of run[from, run.size()), each converted on its own.
void convertEach(const CodePageTable& table, iconv_t cd, std::string_view run, size_t from, TextBuilder& text) {
    std::array<char, kCharOutput> out{};
    for (size_t i = from; i < run.size();) {
        const size_t n = charLength(table, run, i);
        size_t length = 0;
        if (convertAlone(cd, run.substr(i, n), out, length) == Outcome::Converted) {
            text.utf8.append(out.data(), length);
        } else {
            replacement(text);
        }
        i += n;
    }
}

}  // namespace


CharsetInfo describeSelector(uint32_t selector) {
    const Meaning m = meaningOf(selector);
    CharsetInfo info;
    info.kind = m.kind;
    if (m.table != nullptr) info.iconvName = m.table->iconvName;
    return info;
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

struct CharsetConverter::Descriptor : Iconv {
    explicit Descriptor(const CodePageTable* t) : Iconv(t->iconvName), table(t) {}
    const CodePageTable* table;
};

CharsetConverter::CharsetConverter() = default;
CharsetConverter::~CharsetConverter() = default;

namespace {

// Whether every ASCII code converts to itself: then append's inline path
// may take it.
bool keepsAscii(CharsetKind kind, const CodePageTable* table) {
    if (kind == CharsetKind::Utf16) return true;
    if ((kind != CharsetKind::SingleByte && kind != CharsetKind::AsciiOnly) || table == nullptr) return false;
    for (unsigned c = 0; c < 0x80; ++c) {
        const ByteConversion& entry = table->bytes[c];
        if (entry.length != 1 || static_cast<unsigned char>(entry.utf8[0]) != c) return false;
    }
    return true;
}

}  // namespace

CharsetConverter::Resolved CharsetConverter::resolveAnew(uint32_t selector) {
    const Meaning m = meaningOf(selector);
    Resolved r{true, selector, m.kind, m.table, nullptr, keepsAscii(m.kind, m.table)};
    if (r.kind != CharsetKind::DoubleByte) return r;
    for (const auto& d : descriptors_) {
        if (d->table == r.table) r.descriptor = d.get();
    }
    if (r.descriptor == nullptr) {
        auto d = std::make_unique<Descriptor>(r.table);
        // The table was built through this name, so only a lack of resources
        // fails here: the file's error, as the pairs cannot be converted.
        d->throwIfShort(r.table->iconvName);
        if (!d->valid()) {
            throw HostFailure({ErrorCode::Resources, "cannot open the converter of " + r.table->iconvName});
        }
        r.descriptor = descriptors_.emplace_back(std::move(d)).get();
    }
    return r;
}

CharsetConverter::Resolved CharsetConverter::meaningFor(uint32_t selector) {
    if (current_.valid && current_.selector == selector) return current_;
    if (previous_.valid && previous_.selector == selector) return previous_;
    auto it = resolved_.find(selector);
    if (it == resolved_.end()) {
        if (resolved_.size() >= kMaxRemembered) resolved_.clear();
        it = resolved_.emplace(selector, resolveAnew(selector)).first;
    }
    return it->second;
}

void CharsetConverter::select(uint32_t selector) {
    if (current_.valid && current_.selector == selector) return;
    if (previous_.valid && previous_.selector == selector) {
        std::swap(current_, previous_);
        return;
    }
    Resolved r = meaningFor(selector);
    previous_ = current_;
    current_ = r;
}

void CharsetConverter::finish(TextBuilder& text) {
    flushRun(text);
    if (text.pendingHigh != 0) {
        text.pendingHigh = 0;
        replacement(text);
    }
}

void CharsetConverter::flushRun(TextBuilder& text) {
    if (text.pendingBytes.empty()) return;
    // The run's buffer and the converter's swap places, so that neither is
    // allocated again for the next run.
    run_.swap(text.pendingBytes);
    text.pendingBytes.clear();
    const Resolved r = meaningFor(text.pendingSelector);
    if (r.kind == CharsetKind::DoubleByte) {
        convertRun(r, run_, text);
        return;
    }
    // Only a converter that forgot the run's selector and then failed to
    // open its descriptor again gets here: the table has the single bytes.
    const CodePageTable& table = r.table != nullptr ? *r.table : asciiOnlyTable();
    for (size_t i = 0; i < run_.size();) {
        const size_t n = charLength(table, run_, i);
        if (n == 1) {
            appendConversion(table.bytes[static_cast<uint8_t>(run_[i])], text);
        } else {
            replacement(text);
        }
        i += n;
    }
}

// One iconv call for as much of the run as converts. It is taken as it comes
// only when it ends on a character of the run and gives one code point per
// character (each character alone gives one where it converts at all); the
// character it stops at is converted on its own, and the call goes on after
// it. Anything else sends the rest of the run character by character.
void CharsetConverter::convertRun(const Resolved& r, const std::string& run, TextBuilder& text) {
    const CodePageTable& table = *r.table;
    const iconv_t cd = r.descriptor->cd;
    size_t pos = 0;
    while (pos < run.size()) {
        size_t inLeft = run.size() - pos;
        const size_t room = 4 * inLeft + kCharOutput;
        if (scratch_.size() < room) scratch_.resize(room);
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(run.data() + pos);
        char* out = scratch_.data();
        size_t outLeft = scratch_.size();
        const size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
        const int err = rc == static_cast<size_t>(-1) ? errno : 0;
        if (err == E2BIG) {
            scratch_.resize(2 * scratch_.size());
            continue;
        }
        if (err == 0) iconv(cd, nullptr, nullptr, &out, &outLeft);
        const size_t end = static_cast<size_t>(in - run.data());
        size_t chars = 0;
        size_t i = pos;
        while (i < end) {
            i += charLength(table, run, i);
            ++chars;
        }
        const std::string_view produced(scratch_.data(), static_cast<size_t>(out - scratch_.data()));
        const bool stoppedInside = err == EILSEQ || err == EINVAL;
        if (i != end || codePoints(produced) != chars || (err != 0 && (!stoppedInside || end >= run.size()))) {
            convertEach(table, cd, run, pos, text);
            return;
        }
        text.utf8 += produced;
        if (err == 0) return;
        const size_t n = charLength(table, run, end);
        std::array<char, kCharOutput> one{};
        size_t length = 0;
        if (convertAlone(cd, std::string_view(run).substr(end, n), one, length) == Outcome::Converted) {
            text.utf8.append(one.data(), length);
        } else {
            replacement(text);
        }
        pos = end + n;
    }
}

// A code as one character of a double-byte code page: a single byte that
// converts, a lead byte with its trail, or two single bytes that both
// convert join the run; anything else has no conversion.
void CharsetConverter::appendDoubleByte(const Resolved& r, uint32_t code, TextBuilder& text) {
    const auto& bytes = r.table->bytes;
    if (code <= 0xFF) {
        const ByteConversion& entry = bytes[code];
        if (entry.outcome == Outcome::Converted) {
            if (text.pendingBytes.empty()) {
                text.utf8.append(entry.utf8.data(), entry.length);
            } else {
                text.pendingBytes += static_cast<char>(code);
            }
            return;
        }
    } else if (code <= 0xFFFF) {
        const Outcome lead = bytes[code >> 8].outcome;
        if (lead == Outcome::Incomplete ||
            (lead == Outcome::Converted && bytes[code & 0xFF].outcome == Outcome::Converted)) {
            if (text.pendingBytes.empty()) text.pendingSelector = r.selector;
            const std::array<char, 2> pair{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
            text.pendingBytes.append(pair.data(), pair.size());
            return;
        }
    }
    flushRun(text);
    replacement(text);
}

// Whether a single-byte character under another selector may go into the
// waiting double-byte run: when the run's code page gives that byte on its
// own exactly what the character's own set gives. ASCII between East Asian
// characters then keeps the run going.
bool CharsetConverter::joinsRun(const Resolved& r, uint32_t code, const TextBuilder& text) {
    if ((r.kind != CharsetKind::SingleByte && r.kind != CharsetKind::AsciiOnly) || code > 0xFF) return false;
    const Resolved run = meaningFor(text.pendingSelector);
    if (run.kind != CharsetKind::DoubleByte) return false;
    const ByteConversion& mine = r.table->bytes[code];
    const ByteConversion& theirs = run.table->bytes[code];
    return mine.outcome == Outcome::Converted && theirs.outcome == Outcome::Converted &&
           mine.length == theirs.length && std::equal(mine.utf8.begin(), mine.utf8.begin() + mine.length, theirs.utf8.begin());
}

// The common case first: a character of the selector in force, with nothing
// waiting before it.
void CharsetConverter::appendAny(uint32_t selector, uint32_t code, TextBuilder& text) {
    if (!current_.valid || selector != current_.selector) select(selector);
    if (text.pendingBytes.empty() && text.pendingHigh == 0) {
        if ((current_.kind == CharsetKind::SingleByte || current_.kind == CharsetKind::AsciiOnly) && code <= 0xFF) {
            const ByteConversion& entry = current_.table->bytes[code];
            if (entry.length == 1) {
                text.utf8 += entry.utf8[0];
            } else {
                appendConversion(entry, text);
            }
            return;
        }
        if (current_.kind == CharsetKind::Utf16 && (code < 0xD800 || (code >= 0xE000 && code <= 0xFFFF))) {
            appendUtf8(text.utf8, code);
            return;
        }
    }
    if (current_.kind == CharsetKind::DoubleByte && text.pendingHigh == 0 &&
        (text.pendingBytes.empty() || text.pendingSelector == current_.selector)) {
        appendDoubleByte(current_, code, text);
        return;
    }
    appendSlowly(code, text);
}

void CharsetConverter::append(uint32_t selector, std::span<const uint32_t> codes, TextBuilder& text) {
    const uint32_t* code = codes.data();
    const uint32_t* const end = code + codes.size();
    while (code != end) {
        if (current_.valid && current_.selector == selector && text.pendingHigh == 0 && text.pendingBytes.empty()) {
            code = appendStretch(code, end, text);
            if (code == end) return;
        }
        append(selector, *code++, text);
    }
}

// As many codes from code on as convert on their own under the selector in
// force, with nothing waiting: what appendAny does first, without its
// checks each time; ASCII a block at a time where it is its own UTF-8.
// Where the next code is to go.
const uint32_t* CharsetConverter::appendStretch(const uint32_t* code, const uint32_t* end, TextBuilder& text) {
    std::string& out = text.utf8;
    const bool ascii = current_.asciiAsIs;
    const bool singleByte = current_.kind == CharsetKind::SingleByte || current_.kind == CharsetKind::AsciiOnly;
    const bool utf16 = current_.kind == CharsetKind::Utf16;
    if (!singleByte && !utf16) return code;
    const ByteConversion* bytes = singleByte ? current_.table->bytes.data() : nullptr;
    while (code != end) {
        if (ascii && *code < 0x80) {
            const uint32_t* block = code;
            while (block != end && *block < 0x80) ++block;
            const size_t at = out.size();
            out.resize(at + static_cast<size_t>(block - code));
            for (char* to = out.data() + at; code != block; ++code) *to++ = static_cast<char>(*code);
            continue;
        }
        const uint32_t c = *code;
        if (singleByte && c <= 0xFF) {
            const ByteConversion& entry = bytes[c];
            if (entry.length == 1) {
                out += entry.utf8[0];
            } else {
                appendConversion(entry, text);
            }
        } else if (utf16 && (c < 0xD800 || (c >= 0xE000 && c <= 0xFFFF))) {
            appendUtf8(out, c);
        } else {
            break;
        }
        ++code;
    }
    return code;
}

namespace {

// The length of the UTF-8 sequence that starts at bytes[i], or 0 when it is
// not a whole, shortest-form sequence of a code point.
size_t utf8Sequence(std::string_view bytes, size_t i, uint32_t& codePoint) {
    const auto b = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
    const uint8_t lead = b(i);
    size_t n = 0;
    uint32_t cp = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
        cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        cp = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        cp = lead & 0x07u;
    } else {
        return 0;
    }
    if (bytes.size() - i < n) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0u) != 0x80u) return 0;
        cp = cp << 6 | (b(i + k) & 0x3Fu);
    }
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    codePoint = cp;
    return n;
}

}  // namespace

void CharsetConverter::appendCodePage(uint32_t cp, std::string_view bytes, TextBuilder& text) {
    if (cp == 1200) {
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            const uint32_t unit = static_cast<uint8_t>(bytes[i]) | static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
            append(SO_CHARSET_UNICODE, unit, text);
        }
        if (bytes.size() % 2 != 0) {
            finish(text);
            replacement(text);
        }
        return;
    }
    if (cp == 65001) {
        for (size_t i = 0; i < bytes.size();) {
            uint32_t codePoint = 0;
            const size_t n = utf8Sequence(bytes, i, codePoint);
            if (n == 0) {
                replacement(text);
                ++i;
            } else {
                text.utf8.append(bytes.substr(i, n));
                i += n;
            }
        }
        return;
    }
    if (isDoubleByteCodePage(cp)) {
        const uint32_t selector = 0x10000000u | cp << 16;
        const Resolved r = meaningFor(selector);
        if (r.kind == CharsetKind::DoubleByte) {
            for (size_t i = 0; i < bytes.size();) {
                const auto lead = static_cast<uint8_t>(bytes[i]);
                if (r.table->bytes[lead].outcome == Outcome::Incomplete && i + 1 < bytes.size()) {
                    append(selector, static_cast<uint32_t>(lead) << 8 | static_cast<uint8_t>(bytes[i + 1]), text);
                    i += 2;
                } else {
                    append(selector, lead, text);
                    ++i;
                }
            }
            return;
        }
    }
    auto known = codePageTables_.find(cp);
    if (known == codePageTables_.end()) {
        const CodePageTable* found = TableRegistry::instance().codePage(cp);
        known = codePageTables_.emplace(cp, found != nullptr ? found : &asciiOnlyTable()).first;
    }
    const CodePageTable* table = known->second;
    text.utf8.reserve(text.utf8.size() + bytes.size());
    // Bytes that stand for themselves (ASCII, in every such code page) are
    // copied a run at a time.
    size_t i = 0;
    while (i < bytes.size()) {
        const size_t run = i;
        while (i < bytes.size()) {
            const ByteConversion& entry = table->bytes[static_cast<uint8_t>(bytes[i])];
            if (entry.length != 1 || entry.utf8[0] != bytes[i]) break;
            ++i;
        }
        text.utf8.append(bytes.data() + run, i - run);
        if (i < bytes.size()) appendConversion(table->bytes[static_cast<uint8_t>(bytes[i++])], text);
    }
}

void CharsetConverter::appendSlowly(uint32_t code, TextBuilder& text) {
    const Resolved r = current_;
    if (!text.pendingBytes.empty() && (r.kind != CharsetKind::DoubleByte || text.pendingSelector != r.selector)) {
        if (joinsRun(r, code, text)) {
            text.pendingBytes += static_cast<char>(code);
            return;
        }
        flushRun(text);
    }
    if (r.kind == CharsetKind::Utf16) {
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
    if (text.pendingHigh != 0) {
        text.pendingHigh = 0;
        replacement(text);
    }
    switch (r.kind) {
        case CharsetKind::SingleByte:
        case CharsetKind::AsciiOnly:
            if (code <= 0xFF) {
                appendConversion(r.table->bytes[code], text);
            } else {
                replacement(text);
            }
            return;
        case CharsetKind::DoubleByte: appendDoubleByte(r, code, text); return;
        case CharsetKind::Utf16:
        case CharsetKind::Unmapped: replacement(text); return;
    }
}

}  // namespace shw3host
