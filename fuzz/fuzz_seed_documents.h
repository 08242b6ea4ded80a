// fuzz_seed_documents.h: the presentation data and property-set streams
// that the fuzz targets' seed corpora are made of, written with the
// builders: intact documents with every kind of slide entry, packet, note
// character and property value, and a few damaged ones (indexes past the
// end, counts too large, cut short). Each target writes the ones it reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "shw3_docbuilder.h"
#include "shw3_propbuilder.h"

namespace shw3fuzz {

using shw3builders::Bytes;
using Seed = std::pair<std::string, Bytes>;

// The name becomes the file name and an existing file is truncated, so names must differ among all
// lists that one target writes to the same folder. That is why the two property-set lists carry
// the prefixes "summary" and "docsummary". The folder has to exist beforehand, as an ofstream
// creates no directories.
inline void writeSeed(const std::filesystem::path& folder, const std::string& name, const Bytes& bytes) {
    // Binary mode keeps a 0x0A byte in a seed from becoming two bytes on platforms that translate
    // line ends.
    std::ofstream out(folder / name, std::ios::binary);
    // The length is passed explicitly, so zero bytes inside the data are written like the rest,
    // and an empty seed gives an empty file.
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Presentation data.
inline std::vector<Seed> presentationSeeds() {
    using namespace shw3builders;
    // Each call gives a fresh builder, so a row below can add one change to the deck without
    // touching the others. The plain auto return type yields a value even where the chained calls
    // return a reference, so nothing points into the temporary builder. An edit here also changes
    // "skipped-bytes", "patched-kind" and the cut decks.
    auto deck = [] {
        // The slides and the data below them belong together: the entries of type 2 carry the
        // second numbers 0, 1 and 2, and three packets of type 2 are added. Types 6, 7, 8 and 11
        // have data as well, while the entry of type 3 has none.
        return PresentationBuilder()
            .pageExtents(0x27d8, 0x3390)
            .noteText("Speaker\tnotes")
            .note({0x0041, 0xF909, 0x0042, 0xF90A, 0x000D, 0x0043})
            .slide({{2, 0}, {7, 0, 3}})
            .slide({{2, 1}, {6, 0, 4}, {11, 0}})
            .slide({{8, 0}, {3, 0}, {2, 2}})
            .packet(2, picture({1, 2, 3}))
            .packet(2, continuedAt(2, {4}))
            .packet(2, picture({5, 6}, 9))
            .rawArea(6, {9, 9, 9, 9})
            .packet(7, object({7, 7}))
            .packet(8, oneByteHeader({8, 8, 8}))
            .packet(11, object({11}, 3));
    };
    std::vector<SlideEntry> everyType;
    // Thirteen entries, types 0 to 12, on a single slide. The "types" seed adds data for 2, 6, 7,
    // 8 and 11 only, so the other eight entries are met without any.
    for (int type = 0; type < 13; ++type) {
        // The last value cycles through 0 to 4, so type 7 gets 2 and type 10 gets 0. The casts are
        // there because braces refuse to narrow an int.
        everyType.push_back({static_cast<uint8_t>(type), 0, static_cast<uint8_t>(type % 5)});
    }
    // Several damaged rows are a small intact document plus a single override. "index-past-end"
    // and "offset-past-end", for example, share the same slide and packet and differ only in the
    // override, so a difference in the filter's behaviour comes from that value. Keep one change
    // to a row when adding more.
    std::vector<Seed> seeds = {
        {"deck", deck().build()},
        {"graphic", PresentationBuilder()
                        .kind(16)
                        .packet(2, picture({0}))
                        .packet(2, picture({1, 2, 3, 4}, 9))
                        .build()},
        {"graphic-chain", PresentationBuilder().kind(16).packet(2, picture({0})).packet(2, continuedAt(0, {1})).build()},
        {"types", PresentationBuilder()
                      .slide(everyType)
                      .packet(2, picture({0xAA}))
                      .rawArea(6, {6, 6})
                      .packet(7, object({7, 7}))
                      .packet(8, oneByteHeader({8, 8, 8, 8}))
                      .packet(11, object({11}, 3))
                      .build()},
        {"continuations", PresentationBuilder()
                              .slide({{2, 0}, {2, 2}, {2, 3}, {2, 4}, {6, 0}})
                              .packet(2, continuedAt(1))
                              .packet(2, picture({1}, 5))
                              .packet(2, continuedAt(2))
                              .packet(2, continuedAt(9))
                              .packet(2, continuedAt(5))
                              .packet(2, continuedAt(4))
                              .build()},
        {"notes-sets", PresentationBuilder()
                           .note({0x0041, 0xF909, 0xF90A, 0xF90B, 0xFE41, 0x0341, 0x1341, 0x2400, 0x2441, 0x2BBC,
                                  0x52C8, 0x53A0, 0x5360, 0x8412, 0x81BB, 0x8200, 0x9001, 0xA4FE, 0xB0FE, 0xDEDE,
                                  0xDEDF, 0xDF00, 0xFF01})
                           .noteBytes({0x41, 0x00, 0x42})
                           .noteText("")
                           .slide({})
                           .build()},
        {"notes-many", PresentationBuilder().notes(30, words("note")).slides(3, {{2, 0}}).packet(2, picture({1})).build()},
        {"slides-many", PresentationBuilder()
                            .slides(40, {{2, 0}, {2, 0}, {7, 0}})
                            .packet(2, picture({1}))
                            .packet(7, object({2}))
                            .build()},
        {"slide-forms", PresentationBuilder()
                            .slide({{2, 0, 3}, {2, 0, 4}, {7, 0, 1}, {11, 0, 2}, {9, 0}, {5, 0}, {4, 0}})
                            .packet(2, picture({1}))
                            .packet(7, object({7}))
                            .packet(11, object({11}))
                            .build()},
        {"slide-long-length", PresentationBuilder().slide(Slide{{{2, 0}}, 0x0400}).packet(2, picture({1})).build()},
        {"slide-short-length", PresentationBuilder().slide(Slide{{{2, 0}, {7, 0}}, 5}).packet(2, picture({1})).build()},
        {"slide-raw", PresentationBuilder().slideBytes(Bytes(30, 2)).packet(2, picture({2})).build()},
        {"empty", PresentationBuilder().build()},
        {"header-only", PresentationBuilder().truncate(shw3builders::kHeaderSize).build()},
        {"skipped-bytes", deck().skippedHeaderBytes(0xFF).build()},
        {"index-past-end", PresentationBuilder().slide({{2, 0}}).packet(2, picture({1})).baseOverride(2, 0x7FFFFFFF).build()},
        {"notes-past-end",
         PresentationBuilder().noteText("ab").baseOverride(6, 0x7FFFFFFF).rawArea(7, {}).rawArea(8, {}).build()},
        {"count-too-large", PresentationBuilder().slide({{2, 1}}).packet(2, picture({1})).countOverride(1, 0xFFFF).build()},
        {"packets-count-too-large",
         PresentationBuilder().slide({{2, 5}, {7, 3}}).packet(2, picture({1})).countOverride(2, 300).build()},
        {"offset-past-end", PresentationBuilder().slide({{2, 0}}).packet(2, picture({1})).offsetOverride(2, 0, 0xFFFFFF00).build()},
        {"offsets-shared", PresentationBuilder()
                               .slide({{2, 0}, {2, 1}, {2, 2}})
                               .packet(2, picture({1, 2}))
                               .packet(2, picture({3}))
                               .packet(2, picture({4}))
                               .offsetOverride(2, 1, 0)
                               .offsetOverride(2, 2, 0)
                               .build()},
        {"patched-kind", deck().patch(9, {16}).build()},
    };
    const Bytes whole = deck().build();
    // No cut may exceed the size of the deck, or the iterator below runs past its end: the deck
    // has to stay at least 160 bytes long. The last two cuts follow the deck's size, one keeping
    // the first half and one dropping the final three bytes.
    for (uint32_t cut : {30u, 100u, 149u, 160u, static_cast<uint32_t>(whole.size() / 2), static_cast<uint32_t>(whole.size() - 3)}) {
        // A cut of 30 gives "deck-cut-30" with the first 30 bytes. The last two names change with
        // the deck's size, so a reused seed folder keeps the older files and replays them too.
        seeds.push_back({std::string("deck-cut-").append(std::to_string(cut)), Bytes(whole.begin(), whole.begin() + cut)});
    }
    return seeds;
}

// SummaryInformation streams.
inline std::vector<Seed> summarySeeds() {
    using namespace shw3builders;
    // Times count units of 100 ns, as a Windows FILETIME does: 125911584000000000 is 145,731 whole
    // days, so the time of day is midnight. Several titles end in half a character: in code page
    // 932, 82 A0 is one character, 41 is "A", and 81 is a lead byte with nothing after it. The "A"
    // is written \x41 because a plain A after \xA0 would be read as another hex digit.
    std::vector<Seed> seeds = {
        {"summary", summaryInformationStream({.title = "Title",
                                              .subject = "Subject",
                                              .author = "Author",
                                              .keywords = "k",
                                              .comments = "c",
                                              .templateName = "t",
                                              .lastAuthor = "l",
                                              .revision = "1",
                                              .created = 125911584000000000ull,
                                              .lastSaved = 125911584000000000ull})},
        {"summary-no-codepage", summaryInformationStream({.codePage = {}, .title = "Plain"})},
        {"summary-utf8", summaryInformationStream({.codePage = 65001, .title = "\xE2\x82\xAC\xC3\xA9\xF0\x9F\x98\x80"})},
        {"summary-utf16", summaryInformationStream({.codePage = 1200, .title = "T"})},
        {"summary-mac", summaryInformationStream({.codePage = 10000, .title = "Plan\xA5"})},
        {"summary-sjis", summaryInformationStream({.codePage = 932, .title = "\x82\xA0\x41\x81"})},
        {"summary-gbk", summaryInformationStream({.codePage = 936, .title = "\xB0\xA1\xA1"})},
        {"summary-uhc", summaryInformationStream({.codePage = 949, .title = "\xB0\xA1x"})},
        {"summary-big5", summaryInformationStream({.codePage = 950, .title = "\xA4\x40\xC9"})},
        {"summary-koi8", summaryInformationStream({.codePage = 20866, .title = "\xC1\xC2"})},
    };
    // Properties that usually hold text or times get other types here, so a reader has to go by
    // the stored type and not by the property's id. Type 0x101E is VT_VECTOR with VT_LPSTR, and
    // its four zero bytes are a count of no elements.
    PropertySet typed;
    typed.sections.push_back(Section{.format = kSummaryFormat,
                                     .properties = {{PIDSI_TITLE, i4(-2)},
                                                    {PIDSI_SUBJECT, r8(1.5)},
                                                    {PIDSI_AUTHOR, boolean(1)},
                                                    {PIDSI_KEYWORDS, lpwstr(u"wide")},
                                                    {PIDSI_COMMENTS, filetime(1, 2)},
                                                    {PIDSI_LASTAUTHOR, i2(3)},
                                                    {PIDSI_REVNUMBER, r8(123456789012345.0)},
                                                    {PIDSI_TEMPLATE, rawValue(0x101E, std::vector<uint8_t>{0, 0, 0, 0})}}});
    // A second section with the same format id, holding just a code page. The first section lists
    // none, so 950 must not be taken for granted there.
    typed.sections.push_back(Section{.format = kSummaryFormat, .properties = {{PID_CODEPAGE, codePage(950)}}});
    seeds.push_back({"summary-types", build(typed)});

    PropertySet damaged = summaryInformation({.title = "Hi", .author = "Me"});
    // The count is set apart from the sections themselves, so it can claim 4,294,967,295 while the
    // stream has room for very few. At 20 bytes for each section entry, a 32-bit product would
    // wrap to 0xFFFFFFEC. The decoder target aborts if more than size / 20 sections come back.
    damaged.sectionCount = 0xFFFFFFFF;
    seeds.push_back({"summary-section-count", build(damaged)});
    // Starting from a new set drops the false section count, so the next seed has the property
    // count as its only damage.
    damaged = summaryInformation({.title = "Hi"});
    // With 8 bytes for each id and offset pair, this count wraps to 0xFFFFFFF8 in 32 bits.
    damaged.sections[0].count = 0xFFFFFFFF;
    seeds.push_back({"summary-property-count", build(damaged)});
    seeds.push_back({"summary-counted-past-end",
                     build([] {
                         PropertySet set;
                         // The string claims 0xFFFFFFFE bytes and has two. Adding the 4 bytes of
                         // the count field in 32 bits gives 2, which looks like a length that
                         // fits, so a bounds check has to compare against the bytes left instead
                         // of adding first.
                         set.sections.push_back(Section{
                             .format = kSummaryFormat,
                             .properties = {{PIDSI_TITLE, lpstrCounted(0xFFFFFFFE, std::vector<uint8_t>{'H', 'i'})}}});
                         return set;
                     }())});
    Bytes cut = summaryInformationStream({.title = "A title", .author = "An author"});
    // The stream is built whole and shortened afterwards, so the sizes and offsets inside it still
    // describe the full length.
    cut.resize(cut.size() - 7);
    seeds.push_back({"summary-cut", cut});
    return seeds;
}

// DocumentSummaryInformation streams.
inline std::vector<Seed> documentSummarySeeds() {
    using namespace shw3builders;
    // In "docsummary-sjis" the company bytes A4 40 are two single-byte characters under code page
    // 932, though the same pair is one character under 950, as in "summary-big5". The user
    // property has a multi-byte name as well as a multi-byte value, so names need converting too.
    std::vector<Seed> seeds = {
        {"docsummary", documentSummaryInformationStream({.category = "Cat",
                                                         .manager = "Boss",
                                                         .company = "Firm",
                                                         .user = {{"Client", lpstr("Acme")},
                                                                  {"Count", i4(3)},
                                                                  {"When", filetime(125911584000000000ull)},
                                                                  {"Done", boolean(1)},
                                                                  {"Ratio", r8(0.25)},
                                                                  {"Wide", lpwstr(u"w")}}})},
        {"docsummary-plain", documentSummaryInformationStream({.codePage = {}, .company = "F"})},
        {"docsummary-sjis", documentSummaryInformationStream({.codePage = 932, .company = "\xA4\x40", .user = {{"\x82\xA0", lpstr("\x82\xA0")}}})},
    };
    PropertySet odd = documentSummaryInformation({.category = "C"});
    // Id 2 is named twice, id 9 has no property in the section below, and id 4 has an empty name.
    // "Keyword" has seven letters but is given the number 3, and its first three letters are the
    // name already used for id 2.
    const DictionaryEntry names[] = {{2, "Key"}, {3, "Keyword", 3, true}, {9, "Gone"}, {2, "Again"}, {4, "", 0, false}};
    // Id 2 also occurs twice among the values, "v" and then "twice", so both names and values
    // compete for it.
    odd.sections.push_back(Section{.format = kUserDefinedFormat,
                                   .properties = {{PID_DICTIONARY, dictionary(names)},
                                                  {2, lpstr("v")},
                                                  {3, i2(1)},
                                                  {4, lpstr("w")},
                                                  {2, lpstr("twice")}}});
    seeds.push_back({"docsummary-dictionary", build(odd)});
    PropertySet wraps;
    // A 32-bit position that adds this number to an offset of 16 or more wraps round: 0xFFFFFFF0 +
    // 16 is 0.
    const DictionaryEntry wrapping[] = {{2, "Key", 0xFFFFFFF0}};
    // The value comes before the dictionary that names it, so a reader cannot rely on having the
    // names first. The dictionary is given 0xFFFFFFFF although the array has one entry. Here the
    // user-defined section is the first and only one, where the set above adds it after the
    // standard section.
    wraps.sections.push_back(Section{.format = kUserDefinedFormat,
                                     .properties = {{2, lpstr("v")}, {PID_DICTIONARY, dictionary(wrapping, 0xFFFFFFFF)}}});
    seeds.push_back({"docsummary-dictionary-wraps", build(wraps)});
    return seeds;
}

}  // namespace shw3fuzz
