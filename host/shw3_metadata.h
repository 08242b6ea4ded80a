// shw3_metadata.h: everything the two property-set streams of a compound
// file hold ("\005SummaryInformation", "\005DocumentSummaryInformation"),
// read by the host's own decoder (shw3_propset_decode) and named with the
// keys search and e-discovery pipelines already use ("dc:title",
// "dcterms:created", "extended-properties:Template", "custom:NAME", ...).
// Values are typed: dates as ISO 8601 in UTC, counts as numbers, and what
// JSON has no plain form for keeps its type ({"type": "clipboard", "bytes":
// 1234}). This reading stands beside the filter's own one (the collector's
// collectPropertySets), which reads fewer types and sends what it reads its
// own way (see the tests). Empty and null values hold nothing and are left
// out without a warning.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace shw3host {

// A date and time in UTC, "2024-05-01T12:00:00Z".
struct MetadataDate {
    std::string iso;
    bool operator==(const MetadataDate&) const = default;
};

struct MetadataValue;

// A value with no plain JSON form, kept with its type: a clipboard picture
// ("clipboard"; note: its format, "bitmap", "metafile", ...; bytes: the
// picture's size), a blob of no known layout ("blob"; bytes: its size), an
// error code ("error"; value: the code), a date stored as zero, which means
// "never" ("filetime", value 0), a date past the year 9999 ("filetime", note
// "after 9999", value: its units; "date", note: its days), a number that is
// none ("real", note "nan"); and a list ("vector", elements), which JSON
// shows as an array.
struct MetadataOther {
    std::string type;
    std::string note;
    std::optional<uint64_t> bytes;
    std::optional<int64_t> value;
    std::vector<MetadataValue> elements;
    bool operator==(const MetadataOther&) const = default;
};

struct MetadataValue {
    // Integers that fit are int64_t; uint64_t only above INT64_MAX.
    using Variant = std::variant<std::string, int64_t, uint64_t, double, bool, MetadataDate, MetadataOther>;
    Variant value;
    bool operator==(const MetadataValue&) const = default;
};

struct MetadataEntry {
    std::string key;
    MetadataValue value;
};

struct Metadata {
    // One entry per key: the keys of the summary properties first, in a
    // fixed order ("dc:title", "dc:subject", ...), then the other known
    // properties, then "custom:NAME" for each user-defined property, by name.
    // "extended-properties:TotalTime" is the editing time in whole minutes.
    // A code page that differs between the streams comes twice, the second
    // as "meta:document-summary-codepage".
    std::vector<MetadataEntry> entries;
    // What could not be read, one line for each stream that has any,
    // prefixed with the stream's name ("SummaryInformation: ..."): damage,
    // values of unknown types, names given twice or missing, text that did
    // not convert.
    std::vector<std::string> warnings;

    // The value of a key, or null.
    const MetadataValue* find(std::string_view key) const;
};

// Reads both property-set streams from their bytes; either may be empty
// (the file lacks it). Never fails: a damaged stream gives what could be
// read of it and a warning. Writes nothing to standard error. Safe to call
// from several threads at once.
Metadata readMetadata(std::span<const uint8_t> summaryInformation,
                      std::span<const uint8_t> documentSummaryInformation);

// The key under which a property that libgsf's tools list as gsfName comes
// out: "meta:template" -> "extended-properties:Template"; a name they give
// no meaning of their own is a user-defined one, "custom:NAME". Tests that
// compare with those tools match names up through it.
std::string metadataKeyOf(std::string_view gsfName);

// The entries as one JSON object, in order: {"dc:title": "...", ...}.
// Warnings are not part of it; they belong beside it where the caller
// reports them.
nlohmann::ordered_json metadataJson(const Metadata& metadata);
nlohmann::ordered_json metadataValueJson(const MetadataValue& value);
// The same object (value) written straight to out, byte for byte as the
// tree's compact dump: the form the output lines use.
void appendMetadataJson(std::string& out, const Metadata& metadata);
void appendMetadataValueJson(std::string& out, const MetadataValue& value);

// One readable line per entry, "  key: value", tabs, line ends and other
// control characters escaped (\t, \n, \xNN) so that a line stays one line.
std::vector<std::string> metadataText(const Metadata& metadata);
std::string metadataValueText(const MetadataValue& value);

}  // namespace shw3host
