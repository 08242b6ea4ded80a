// shw3_propset_decode.cpp: the property-set stream read field by field. All
// reads go through one bounded reader; counts are checked against the bytes
// that are left before anything is allocated for them, and a budget of
// work proportional to the stream's size stops property lists whose values
// overlap from multiplying the work.
#include "shw3_propset_decode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "shw3_charset.h"
#include "shw3_dates.h"

namespace shw3host {

namespace {

enum : uint32_t {
    kEmpty = 0,
    kNull = 1,
    kI2 = 2,
    kI4 = 3,
    kR4 = 4,
    kR8 = 5,
    kCurrency = 6,
    kDate = 7,
    kBstr = 8,
    kError = 10,
    kBool = 11,
    kVariant = 12,
    kDecimal = 14,
    kI1 = 16,
    kUI1 = 17,
    kUI2 = 18,
    kUI4 = 19,
    kI8 = 20,
    kUI8 = 21,
    kInt = 22,
    kUInt = 23,
    kLpstr = 30,
    kLpwstr = 31,
    kFiletime = 64,
    kBlob = 65,
    kClipboard = 71,
    kClassId = 72,
    kVector = 0x1000,
};

constexpr std::array<uint8_t, 16> kSummaryId = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                                                0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
constexpr std::array<uint8_t, 16> kDocSummaryId = {0x02, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                                   0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};
constexpr std::array<uint8_t, 16> kUserDefinedId = {0x05, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                                    0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};

constexpr uint16_t kDefaultCodePage = 1252;
// Problems in one stream after which its reading stops.
constexpr size_t kMostProblems = 256;
// The bit that marks a user-defined property as the link source of the
// property it is added to.
constexpr uint32_t kLinkedPid = 0x01000000u;
// Variants hold variants only in damaged streams; a few levels are plenty.
constexpr int kMaxDepth = 4;

std::string hex(uint32_t v, int digits) {
    char out[32];
    std::snprintf(out, sizeof out, "0x%0*X", digits, v);
    return out;
}

MetadataValue other(std::string type, std::string note = {}) {
    MetadataOther o;
    o.type = std::move(type);
    o.note = std::move(note);
    return {std::move(o)};
}

MetadataValue realValue(double v) {
    if (std::isnan(v)) return other("real", "nan");
    if (std::isinf(v)) return other("real", v > 0 ? "infinity" : "-infinity");
    return {v};
}

MetadataValue unsignedValue(uint64_t v) {
    if (v <= INT64_MAX) return {static_cast<int64_t>(v)};
    return {v};
}

// A date before 1601 or after 9999, as the days it holds.
MetadataValue outOfRange(double days) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g days after 1899-12-30", days);
    return other("date", text);
}

// Days since 1899-12-30, the fraction the time of day (of the day before
// the date, for dates before 1899-12-30: the fraction counts forward).
MetadataValue oleDateValue(double days) {
    // 1601-01-01 is day -109205; 9999-12-31 day 2958465.
    if (!std::isfinite(days) || days <= -109206.0 || days >= 2958466.0) return outOfRange(days);
    const double whole = std::trunc(days);
    const double fraction = std::fabs(days - whole);
    const long long seconds = static_cast<long long>(whole) * 86400 + std::llround(fraction * 86400.0);
    const long long since1601 = seconds + 109205LL * 86400;
    if (since1601 < 0) return outOfRange(days);
    return {MetadataDate{isoFromSecondsSince1601(static_cast<uint64_t>(since1601))}};
}

const char* clipboardNote(int32_t tag, uint32_t format) {
    switch (tag) {
        case -1:
            switch (format) {
                case 3: return "metafile";
                case 8: return "bitmap";
                case 14: return "enhanced-metafile";
                default: return "numbered-format";
            }
        case -2: return "four-character-format";
        case -3: return "class-id-format";
        case 0: return "none";
        default: return "named-format";
    }
}

// Why a value could not be read.
struct Failure {
    std::string why;
};

class Decoder {
public:
    Decoder(std::span<const uint8_t> bytes, uint16_t codePage, CharsetConverter& converter, size_t& budget)
        : bytes_(bytes), codePage_(codePage), converter_(converter), budget_(budget) {}

    // The typed value at at (type field first), or why not; nothing for an
    // empty or null value.
    std::optional<MetadataValue> typed(size_t& at, uint32_t& type, int depth, uint32_t& unmapped) {
        type = u32(at);
        if (type == kEmpty || type == kNull) return std::nullopt;
        return value(type, at, depth, unmapped, false);
    }

    // A value of a type, from at.
    MetadataValue value(uint32_t type, size_t& at, int depth, uint32_t& unmapped, bool inVector) {
        spend(1);
        if ((type & kVector) != 0 && (type & ~(kVector | 0xFFFu)) == 0) return vector(type & 0xFFFu, at, depth, unmapped);
        switch (type) {
            case kI1: return {int64_t{static_cast<int8_t>(u8(at, inVector ? 1 : 4))}};
            case kUI1: return {int64_t{u8(at, inVector ? 1 : 4)}};
            case kI2: return {int64_t{static_cast<int16_t>(u16(at, inVector ? 2 : 4))}};
            case kUI2: return {int64_t{u16(at, inVector ? 2 : 4)}};
            case kBool: return {u16(at, inVector ? 2 : 4) != 0};
            case kI4:
            case kInt: return {int64_t{static_cast<int32_t>(u32(at))}};
            case kUI4:
            case kUInt: return {int64_t{u32(at)}};
            case kError: {
                MetadataOther o;
                o.type = "error";
                o.value = u32(at);
                return {std::move(o)};
            }
            case kR4: {
                const uint32_t bits = u32(at);
                float f;
                std::memcpy(&f, &bits, sizeof f);
                return realValue(f);
            }
            case kR8: return realValue(f64(at));
            case kDate: return oleDateValue(f64(at));
            // Currency in its units of 1/10,000, as stored.
            case kCurrency:
            case kI8: return {static_cast<int64_t>(u64(at))};
            case kUI8: return unsignedValue(u64(at));
            case kFiletime: return filetime(u64(at));
            case kDecimal: return decimal(at);
            case kLpstr:
            case kBstr: return codePageString(at, unmapped, inVector);
            case kLpwstr: return wideString(at, unmapped, inVector);
            case kBlob: {
                MetadataOther o;
                o.type = "blob";
                o.bytes = counted(at).size();
                return {std::move(o)};
            }
            case kClipboard: return clipboard(at);
            case kClassId: return {guidText(take<16>(at))};
            case kVariant: {
                if (depth >= kMaxDepth) throw Failure{"holds variants nested deeper than " + std::to_string(kMaxDepth)};
                uint32_t inner = 0;
                const size_t start = at;
                std::optional<MetadataValue> v = typed(at, inner, depth + 1, unmapped);
                // Each variant of a vector is padded to four bytes; 8-bit
                // strings are where writers differ.
                if (inVector && (inner == kLpstr || inner == kBstr)) {
                    skipPadding(start, at);
                } else if (inVector) {
                    align(start, at);
                }
                if (!v) return other("empty");
                return std::move(*v);
            }
            default: throw Failure{"of type " + hex(type, 4) + ", which this reader does not know"};
        }
    }

    // The bytes of a counted field (blobs, clipboard data), bounded.
    std::span<const uint8_t> counted(size_t& at) {
        const size_t start = at;
        const uint32_t size = u32(at);
        need(at, size);
        std::span<const uint8_t> out = bytes_.subspan(at, size);
        at += size;
        skipPadding(start, at);
        return out;
    }

    uint32_t u32(size_t& at) {
        need(at, 4);
        const uint32_t v = static_cast<uint32_t>(bytes_[at]) | static_cast<uint32_t>(bytes_[at + 1]) << 8 |
                           static_cast<uint32_t>(bytes_[at + 2]) << 16 | static_cast<uint32_t>(bytes_[at + 3]) << 24;
        at += 4;
        return v;
    }

    uint64_t u64(size_t& at) {
        const uint64_t low = u32(at);
        return low | static_cast<uint64_t>(u32(at)) << 32;
    }

    // A counted dictionary name: in UTF-16 characters under code page 1200
    // (then padded to four bytes), else in bytes.
    std::string dictionaryName(size_t& at, uint32_t& unmapped) {
        const uint32_t length = u32(at);
        if (codePage_ == 1200) {
            need(at, static_cast<uint64_t>(length) * 2);
            const size_t start = at;
            std::string_view text = chars(at, size_t{length} * 2);
            align(start, at);
            return converted(untilZero(text, 2), unmapped);
        }
        std::string_view text = chars(at, length);
        return converted(untilZero(text, 1), unmapped);
    }

private:
    void spend(size_t work) {
        if (work > budget_) {
            budget_ = 0;
            throw Failure{"the values overlap far more than a sound stream's can"};
        }
        budget_ -= work;
    }

    void need(size_t at, uint64_t count) const {
        if (at > bytes_.size() || count > bytes_.size() - at) {
            throw Failure{"runs past the end of the stream (" + std::to_string(count) + " bytes wanted at " +
                          std::to_string(at) + ", the stream has " + std::to_string(bytes_.size()) + ")"};
        }
    }

    // A value padded to four bytes from its start.
    static void align(size_t start, size_t& at) { at = start + ((at - start + 3) & ~size_t{3}); }

    uint8_t u8(size_t& at, size_t width) {
        need(at, 1);
        const uint8_t v = bytes_[at];
        at += width;
        return v;
    }
    uint16_t u16(size_t& at, size_t width) {
        need(at, 2);
        const uint16_t v = static_cast<uint16_t>(bytes_[at] | bytes_[at + 1] << 8);
        at += width;
        return v;
    }
    double f64(size_t& at) {
        const uint64_t bits = u64(at);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    template <size_t N>
    std::span<const uint8_t, N> take(size_t& at) {
        need(at, N);
        std::span<const uint8_t, N> out = bytes_.subspan(at).template first<N>();
        at += N;
        return out;
    }
    std::string_view chars(size_t& at, size_t count) {
        need(at, count);
        spend(count / 8);
        std::string_view out(reinterpret_cast<const char*>(bytes_.data() + at), count);
        at += count;
        return out;
    }

    // Text ends at its first 0 character (of width bytes).
    static std::string_view untilZero(std::string_view text, size_t width) {
        for (size_t i = 0; i + width <= text.size(); i += width) {
            if (text[i] == 0 && (width == 1 || text[i + 1] == 0)) return text.substr(0, i);
        }
        return text.substr(0, text.size() - text.size() % width);
    }

    std::string converted(std::string_view text, uint32_t& unmapped, uint16_t codePage) {
        TextBuilder builder;
        converter_.appendCodePage(codePage, text, builder);
        converter_.finish(builder);
        unmapped += builder.unmapped;
        return std::move(builder.utf8);
    }
    std::string converted(std::string_view text, uint32_t& unmapped) { return converted(text, unmapped, codePage_); }

    // In a vector, strings follow one another; some writers pad each to four
    // bytes, others do not. Zero bytes up to the next multiple of four are
    // taken as padding: a count or type that follows unpadded starts with a
    // byte that is not 0.
    void skipPadding(size_t start, size_t& at) const {
        size_t next = at;
        align(start, next);
        if (next > bytes_.size()) return;
        for (size_t i = at; i < next; ++i) {
            if (bytes_[i] != 0) return;
        }
        at = next;
    }

    MetadataValue codePageString(size_t& at, uint32_t& unmapped, bool inVector) {
        const size_t start = at;
        const uint32_t size = u32(at);
        std::string_view text = chars(at, size);
        if (inVector) skipPadding(start, at);
        return {converted(untilZero(text, codePage_ == 1200 ? 2 : 1), unmapped)};
    }

    MetadataValue wideString(size_t& at, uint32_t& unmapped, bool inVector) {
        const size_t start = at;
        const uint32_t length = u32(at);
        need(at, static_cast<uint64_t>(length) * 2);
        std::string_view text = chars(at, size_t{length} * 2);
        // Padded to four bytes in a vector, with whatever bytes the writer
        // had at hand.
        if (inVector) align(start, at);
        return {converted(untilZero(text, 2), unmapped, 1200)};
    }

    // A date of a four-digit year; zero ("never") and later dates keep
    // their units.
    static MetadataValue filetime(uint64_t units) {
        constexpr uint64_t kYear10000 = 3067671ull * 86400;  // seconds from 1601 to 10000-01-01
        if (units != 0 && units / 10000000u < kYear10000) return {MetadataDate{isoFromSecondsSince1601(units / 10000000u)}};
        MetadataOther o;
        o.type = "filetime";
        if (units != 0) o.note = "after 9999";
        if (units <= INT64_MAX) o.value = static_cast<int64_t>(units);
        return {std::move(o)};
    }

    // 96-bit integer, a power of ten to divide it by, and a sign.
    MetadataValue decimal(size_t& at) {
        need(at, 16);
        at += 2;  // reserved
        const uint8_t scale = u8(at, 1);
        const uint8_t sign = u8(at, 1);
        const uint32_t high = u32(at);
        const uint64_t low = u64(at);
        double v = (static_cast<double>(high) * 18446744073709551616.0 + static_cast<double>(low)) / std::pow(10.0, scale);
        if (sign & 0x80) v = -v;
        return realValue(v);
    }

    MetadataValue clipboard(size_t& at) {
        const std::span<const uint8_t> data = counted(at);
        MetadataOther o;
        o.type = "clipboard";
        size_t header = 0;
        if (data.size() < 4) {
            o.note = "none";
        } else {
            const int32_t tag = static_cast<int32_t>(data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24);
            const uint32_t format = data.size() >= 8 ? static_cast<uint32_t>(data[4] | data[5] << 8 | data[6] << 16 |
                                                                            static_cast<uint32_t>(data[7]) << 24)
                                                     : 0;
            o.note = clipboardNote(tag, format);
            // The picture's own bytes: after the tag and format, and for a
            // metafile after its 8-byte picture header too.
            if (tag == -1) header = format == 3 ? 16 : 8;
        }
        o.bytes = header < data.size() ? data.size() - header : data.size();
        return {std::move(o)};
    }

    // The smallest number of bytes an element of a vector of this type takes.
    static size_t elementSize(uint32_t type) {
        switch (type) {
            case kI1:
            case kUI1: return 1;
            case kI2:
            case kUI2:
            case kBool: return 2;
            case kR8:
            case kCurrency:
            case kDate:
            case kI8:
            case kUI8:
            case kFiletime: return 8;
            case kClassId: return 16;
            default: return 4;
        }
    }

    MetadataValue vector(uint32_t type, size_t& at, int depth, uint32_t& unmapped) {
        const uint32_t count = u32(at);
        const size_t left = bytes_.size() - std::min(at, bytes_.size());
        if (count > left / elementSize(type)) {
            throw Failure{"holds a vector of " + std::to_string(count) + " elements, more than its " +
                          std::to_string(left) + " bytes can"};
        }
        spend(count);
        MetadataOther o;
        o.type = "vector";
        o.elements.reserve(count);
        for (uint32_t i = 0; i < count; ++i) o.elements.push_back(value(type, at, depth, unmapped, true));
        return {std::move(o)};
    }

    std::span<const uint8_t> bytes_;
    uint16_t codePage_;
    CharsetConverter& converter_;
    size_t& budget_;
};

// ---- blobs whose layout is known, by the name the dictionary gives them.

std::string utf16Text(std::span<const uint8_t> blob, CharsetConverter& converter) {
    size_t n = 0;
    while (n + 1 < blob.size() && (blob[n] != 0 || blob[n + 1] != 0)) n += 2;
    TextBuilder builder;
    converter.appendCodePage(1200, std::string_view(reinterpret_cast<const char*>(blob.data()), n), builder);
    converter.finish(builder);
    return std::move(builder.utf8);
}

// The blob of a property that a dictionary names: its bytes, when its type
// is a blob.
std::optional<std::span<const uint8_t>> blobBytes(std::span<const uint8_t> stream, size_t at) {
    if (at > stream.size() || stream.size() - at < 8) return std::nullopt;
    const auto field = [&](size_t k) {
        return static_cast<uint32_t>(stream[k] | stream[k + 1] << 8 | stream[k + 2] << 16) |
               static_cast<uint32_t>(stream[k + 3]) << 24;
    };
    if (field(at) != kBlob) return std::nullopt;
    const uint32_t size = field(at + 4);
    if (size > stream.size() - at - 8) return std::nullopt;
    return stream.subspan(at + 8, size);
}

// The hyperlink list: a count of variants, six for each link (four
// numbers, then the address and the place within it); each link as its
// address, with "#place" when it has one.
MetadataValue hyperlinks(std::span<const uint8_t> blob, CharsetConverter& converter, size_t& budget) {
    Decoder decoder(blob, 1200, converter, budget);
    size_t at = 0;
    uint32_t unmapped = 0;
    MetadataValue all = decoder.value(kVector | kVariant, at, 0, unmapped, false);
    const auto& elements = std::get<MetadataOther>(all.value).elements;
    if (elements.size() % 6 != 0) throw Failure{"holds " + std::to_string(elements.size()) + " values, not six for each link"};
    MetadataOther links;
    links.type = "vector";
    for (size_t i = 0; i < elements.size(); i += 6) {
        const auto* address = std::get_if<std::string>(&elements[i + 4].value);
        const auto* place = std::get_if<std::string>(&elements[i + 5].value);
        if (address == nullptr || place == nullptr) throw Failure{"holds a link whose address is not text"};
        links.elements.push_back({place->empty() ? *address : *address + "#" + *place});
    }
    return {std::move(links)};
}

// A known layout read from the blob, or the blob as it was.
MetadataValue knownBlob(const std::string& name, std::span<const uint8_t> blob, MetadataValue asBlob,
                        CharsetConverter& converter, size_t& budget, std::vector<std::string>& warnings) {
    if (name == "_PID_GUID") {
        if (blob.size() == 16) return {guidText(blob.first<16>())};
        return {utf16Text(blob, converter)};
    }
    if (name == "_PID_LINKBASE") return {utf16Text(blob, converter)};
    if (name == "_PID_HLINKS") {
        try {
            return hyperlinks(blob, converter, budget);
        } catch (const Failure& f) {
            warnings.push_back("the hyperlink list " + f.why + "; given as its size");
        }
    }
    return asBlob;
}

SectionKind kindOf(const std::array<uint8_t, 16>& format) {
    if (format == kSummaryId) return SectionKind::Summary;
    if (format == kDocSummaryId) return SectionKind::DocSummary;
    if (format == kUserDefinedId) return SectionKind::UserDefined;
    return SectionKind::Other;
}

// What went wrong: the first few in words, the rest counted, so that a
// damaged list does not make a line of every entry.
class Warnings {
public:
    explicit Warnings(DecodedPropertySet& out) : out_(out) {}
    bool full() const { return out_.warnings.size() >= kWordedWarnings; }
    void add(std::string text) {
        if (full()) {
            ++out_.moreWarnings;
        } else {
            out_.warnings.push_back(std::move(text));
        }
    }
    void count() { ++out_.moreWarnings; }
    size_t total() const { return out_.warnings.size() + out_.moreWarnings; }

private:
    static constexpr size_t kWordedWarnings = 16;
    DecodedPropertySet& out_;
};

struct Entry {
    uint32_t pid;
    size_t at;  // of the value, from the start of the stream
};

void decodeSection(std::span<const uint8_t> stream, size_t index, DecodedSection& section, size_t offset,
                   CharsetConverter& converter, size_t& budget, Warnings& warnings) {
    // Said only with a warning: most sections have none.
    const auto where = [index] { return "section " + std::to_string(index + 1) + ": "; };
    size_t ignored = budget;
    Decoder header(stream, kDefaultCodePage, converter, ignored);
    size_t at = offset;
    const uint32_t size = header.u32(at);
    uint32_t count = header.u32(at);
    if (size > stream.size() - offset) {
        warnings.add(where() + "its " + std::to_string(size) + " bytes from " + std::to_string(offset) +
                           " run past the end of the stream at " + std::to_string(stream.size()));
    }
    const size_t listRoom = (stream.size() - at) / 8;
    if (count > listRoom) {
        warnings.add(where() + "lists " + std::to_string(count) + " properties; the stream holds " +
                           std::to_string(listRoom) + " of the list");
        count = static_cast<uint32_t>(listRoom);
    }
    // Sections may share one list: each entry read costs work.
    if (count > budget) {
        warnings.add(where() + "reading stopped at its property list: the sections overlap far more than a sound "
                             "stream's can");
        count = static_cast<uint32_t>(budget);
    }
    budget -= count;
    std::vector<Entry> entries;
    entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t pid = header.u32(at);
        entries.push_back({pid, offset + header.u32(at)});
    }
    // The code page first: it decides how every string of the section reads.
    for (const Entry& e : entries) {
        if (e.pid != 1) continue;
        size_t valueAt = e.at;
        try {
            uint32_t type = 0;
            uint32_t unmapped = 0;
            std::optional<MetadataValue> v = Decoder(stream, kDefaultCodePage, converter, budget).typed(valueAt, type, 0, unmapped);
            if (const auto* n = v ? std::get_if<int64_t>(&v->value) : nullptr) {
                section.codePage = static_cast<uint16_t>(*n);
            }
        } catch (const Failure& f) {
            warnings.add(where() + "the code page " + f.why);
        }
        break;
    }
    const uint16_t codePage = section.codePage.value_or(kDefaultCodePage);
    Decoder decoder(stream, codePage, converter, budget);
    // The names of a dictionary (PID 0), if the section has one: the first
    // name of each identifier, sorted by identifier (a list, not a map: a
    // section names a few properties, and a node each would cost more).
    std::vector<std::pair<uint32_t, std::string>> names;
    const auto settle = [&names] {
        std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        names.erase(std::unique(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                    names.end());
    };
    for (const Entry& e : entries) {
        if (e.pid != 0) continue;
        section.hasDictionary = true;
        size_t nameAt = e.at;
        try {
            const uint32_t n = decoder.u32(nameAt);
            const size_t room = (stream.size() - std::min(nameAt, stream.size())) / 8;
            if (n > room) throw Failure{"lists " + std::to_string(n) + " names, more than its bytes can hold"};
            names.reserve(std::min<uint32_t>(n, 256));
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t pid = decoder.u32(nameAt);
                uint32_t unmapped = 0;
                std::string name = decoder.dictionaryName(nameAt, unmapped);
                names.emplace_back(pid, std::move(name));
            }
        } catch (const Failure& f) {
            settle();
            warnings.add(where() + "the dictionary " + f.why + " after " + std::to_string(names.size()) + " names");
        }
        break;
    }
    settle();
    const auto nameOf = [&names](uint32_t pid) -> const std::string* {
        auto it = std::lower_bound(names.begin(), names.end(), pid,
                                   [](const auto& entry, uint32_t wanted) { return entry.first < wanted; });
        return it != names.end() && it->first == pid ? &it->second : nullptr;
    };
    const auto named = [&](uint32_t pid) { return nameOf(pid) != nullptr; };
    section.properties.reserve(entries.size());
    for (const Entry& e : entries) {
        if (e.pid == 0) continue;
        // Where a named property's value was linked from (a cell, a
        // bookmark): about the value, not a value of its own.
        if ((e.pid & kLinkedPid) != 0 && !named(e.pid) && named(e.pid & ~kLinkedPid)) continue;
        DecodedProperty p;
        p.pid = e.pid;
        if (const std::string* name = nameOf(e.pid)) p.name = *name;
        size_t valueAt = e.at;
        try {
            std::optional<MetadataValue> v = decoder.typed(valueAt, p.type, 0, p.unmapped);
            if (!v) continue;
            p.value = std::move(*v);
        } catch (const Failure& f) {
            if (budget == 0) {
                warnings.add(where() + "reading stopped at property " + std::to_string(e.pid) + ": " + f.why);
                return;
            }
            // A stream where this many values fail is not a property set
            // any more: what is left of it is not worth the work.
            if (warnings.total() >= kMostProblems) {
                warnings.add(where() + "reading stopped at property " + std::to_string(e.pid) + ": " +
                             std::to_string(kMostProblems) + " values could not be read");
                budget = 0;
                return;
            }
            if (warnings.full()) {
                warnings.count();
                continue;
            }
            std::string what = "property " + std::to_string(e.pid);
            if (!p.name.empty()) what += " (\"" + p.name + "\")";
            warnings.add(where() + what + " " + f.why + "; left out");
            continue;
        }
        // The code page is an unsigned 16-bit number stored as VT_I2.
        if (p.pid == 1 && section.codePage) p.value = {int64_t{*section.codePage}};
        if (p.type == kFiletime) {
            size_t unitsAt = e.at + 4;
            p.filetime = decoder.u64(unitsAt);
        }
        if (p.type == kBlob && !p.name.empty()) {
            if (std::optional<std::span<const uint8_t>> blob = blobBytes(stream, e.at)) {
                std::vector<std::string> said;
                p.value = knownBlob(p.name, *blob, std::move(p.value), converter, budget, said);
                for (const std::string& s : said) warnings.add(where() + "\"" + p.name + "\": " + s);
            }
        }
        section.properties.push_back(std::move(p));
    }
}

}  // namespace

std::string guidText(std::span<const uint8_t, 16> b) {
    char out[96];
    std::snprintf(out, sizeof out, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[3], b[2],
                  b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}

DecodedPropertySet decodePropertySet(std::span<const uint8_t> bytes, CharsetConverter& converter) {
    DecodedPropertySet out;
    Warnings warnings(out);
    constexpr size_t kHeader = 28, kListEntry = 20;
    if (bytes.size() < kHeader) {
        warnings.add("not a property set: " + std::to_string(bytes.size()) + " bytes, too short for its header");
        return out;
    }
    const uint16_t order = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    const uint16_t version = static_cast<uint16_t>(bytes[2] | bytes[3] << 8);
    if (order != 0xFFFE || version > 1) {
        warnings.add("not a property set: it starts " + hex(order, 4) + " " + hex(version, 4) +
                               ", not the byte-order mark 0xFFFE and version 0 or 1");
        return out;
    }
    // Each property costs its entry and its value; overlapping values may
    // cost a few times the stream, never more.
    size_t budget = 8 * bytes.size() + 4096;
    size_t at = 24;
    size_t ignored = budget;
    Decoder header(bytes, kDefaultCodePage, converter, ignored);
    uint32_t sections = header.u32(at);
    const size_t room = (bytes.size() - kHeader) / kListEntry;
    if (sections > room) {
        warnings.add("lists " + std::to_string(sections) + " sections; the stream holds " +
                               std::to_string(room) + " of the list");
        sections = static_cast<uint32_t>(room);
    }
    // A set holds one or two sections; a damaged list may claim many more.
    out.sections.reserve(std::min<uint32_t>(sections, 4));
    for (uint32_t i = 0; i < sections && budget > 0; ++i) {
        DecodedSection section;
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 16, section.format.begin());
        at += 16;
        const uint32_t offset = header.u32(at);
        section.kind = kindOf(section.format);
        if (offset > bytes.size() || bytes.size() - offset < 8) {
            warnings.add("section " + std::to_string(i + 1) + " at " + std::to_string(offset) +
                                   " lies past the end of the stream at " + std::to_string(bytes.size()));
            continue;
        }
        decodeSection(bytes, i, section, offset, converter, budget, warnings);
        out.sections.push_back(std::move(section));
        if (budget == 0 && i + 1 < sections && warnings.total() < kMostProblems) {
            warnings.add("reading stopped after section " + std::to_string(i + 1) + " of " + std::to_string(sections) +
                         ": the sections overlap far more than a sound stream's can");
        }
    }
    return out;
}

}  // namespace shw3host
