// shw3_metadata.h: everything the two property-set streams of a compound
// file hold ("\005SummaryInformation", "\005DocumentSummaryInformation"),
// read by libgsf's metadata reader and named with the keys search and
// e-discovery pipelines already use ("dc:title", "dcterms:created",
// "extended-properties:Template", "custom:NAME", ...). Values are typed:
// dates as ISO 8601 in UTC, counts as numbers, and what JSON has no plain
// form for keeps its type ({"type": "clipboard", "bytes": 1234}). This is
// libgsf's reading, beside the filter's own one (the collector's
// collectPropertySets); the two differ where libgsf reads a value its own
// way (see the tests): libgsf holds dates from 1970 to 2106 only, and
// leaves out types it does not read (blobs, class ids, ...), which the
// warnings then count.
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
// picture's size), a date stored as zero, which means "never" ("filetime",
// value 0), a text its code page could not convert ("text"), a number that
// is none ("real", note "nan"), a type this module does not know (libgsf's
// name of it); and a list ("vector", elements), which JSON shows as an
// array.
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
    // What libgsf said about damage while reading, and properties it left
    // out, each prefixed with the stream's name ("SummaryInformation: ...").
    std::vector<std::string> warnings;

    // The value of a key, or null.
    const MetadataValue* find(std::string_view key) const;
};

// Reads both property-set streams from their bytes; either may be empty
// (the file lacks it). Never fails: a damaged stream gives what libgsf
// could read of it and warnings. What libgsf logs during the read goes to
// the warnings, not to standard error. Safe to call from several threads at
// once.
Metadata readMetadata(std::span<const uint8_t> summaryInformation,
                      std::span<const uint8_t> documentSummaryInformation);

// The key under which a property libgsf names gsfName comes out, whichever
// stream holds it: "meta:template" -> "extended-properties:Template"; a
// name libgsf gives no meaning of its own is a user-defined one,
// "custom:NAME". Tools that list libgsf's names are matched up through it.
std::string metadataKeyOf(std::string_view gsfName);

// The entries as one JSON object, in order: {"dc:title": "...", ...}.
// Warnings are not part of it; they belong beside it where the caller
// reports them.
nlohmann::ordered_json metadataJson(const Metadata& metadata);
nlohmann::ordered_json metadataValueJson(const MetadataValue& value);

// One readable line per entry, "  key: value", tabs, line ends and other
// control characters escaped (\t, \n, \xNN) so that a line stays one line.
std::vector<std::string> metadataText(const Metadata& metadata);
std::string metadataValueText(const MetadataValue& value);

}  // namespace shw3host
