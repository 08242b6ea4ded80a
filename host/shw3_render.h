// shw3_render.h: the two renderings of a read document, the readable report
// and the JSON object, shared by the inspector and the Python module so that
// both give the same object for the same file. Both are written as the
// document is read (receivers of readDocument), each section appended to
// the output text as it ends; a document read whole is rendered by
// replaying it.
#pragma once

#include <nlohmann/json.hpp>

#include <span>
#include <string>
#include <string_view>

#include "shw3_document.h"

namespace shw3host {

using Json = nlohmann::ordered_json;

// The ten document properties, in the order every rendering gives them:
// their JSON key, their label in the report and their host code.
struct NamedProperty {
    const char* key;
    const char* label;
    uint32_t code;
};
std::span<const NamedProperty> namedProperties();

// Kind of an object by its flags: "picture" (packet type 2), "graphic"
// (the other types) or "flags 0x...".
std::string objectKind(uint32_t flags);
// The same as one word for the JSON, beside the flags: "picture",
// "graphic", or "other" for flags the filter does not send.
const char* objectKindWord(uint32_t flags);

// The "properties" object (all ten keys, null where nothing was sent) and
// the "userDefined" array.
Json propertiesJson(const CollectedDocument& document);
Json userDefinedJson(const CollectedDocument& document);

// A document's JSON members, appended to out after what it holds: "{" and
// maybe members of the caller's (the file's name), which the document's
// follow. In order: fileType, format, properties (the filter's), metadata
// (libgsf's reading of the property sets), userDefined, sections, warnings
// (what of the file could not be read). The object is left open for more
// members; the caller closes it. After fileType and format come
// contentType, size and sha256 (without ReadOptions::hash, none); after
// sections, counts (notes, slides, objects).
class JsonDocumentWriter final : public DocumentReceiver {
public:
    explicit JsonDocumentWriter(std::string& out) : out_(out) {}
    void begin(const DocumentHead& head) override;
    void section(const CollectedSection& section) override;
    void end(const std::vector<std::string>& warnings) override;

private:
    std::string& out_;
    bool firstSection_ = true;
    uint64_t notes_ = 0;
    uint64_t slides_ = 0;
    uint64_t objects_ = 0;
};
// The JSON object of a document read whole, without its "file", as one line
// (no newline).
std::string documentJsonLine(const Document& document);
// The property-set mode's object without its "file": container (when the
// directory's root entry could be read), properties, metadata, userDefined,
// warnings.
Json propertySetsJson(const PropertySets& sets);
// The same members written straight to out, byte for byte as the tree's
// dump, after what out holds (an open "{" and maybe the caller's members);
// the object is left open. propertySetsJsonLine is the whole object.
void appendPropertySetsJson(std::string& out, const PropertySets& sets);
std::string propertySetsJsonLine(const PropertySets& sets);
// The "error" object of a file that could not be read: code and message.
Json errorJson(const HostError& error);
// The same object written straight to out. With fileErrorLine, what a file
// that ran out of memory is told with: a tree being given up may itself ask
// for memory to be freed, which no destructor may fail.
void appendErrorJson(std::string& out, const HostError& error);
// The whole JSON line (no newline) of a file that could not be read: its
// name and its error.
std::string fileErrorLine(const std::string& path, const HostError& error);
// Sets object[key] to a file name. JSON text is UTF-8, and names on disk
// are bytes: a name that is not valid UTF-8 is shown with U+FFFD in place
// of each invalid byte, and its exact bytes follow under key + "Bytes" in
// base64, so that a line always leads back to its file.
void setFileName(Json& object, const std::string& key, std::string_view name);
// setFileName's members written straight to out, after what it holds.
void appendFileName(std::string& out, std::string_view key, std::string_view name);
// Whether text is valid UTF-8 (no overlong forms, no surrogates, nothing
// past U+10FFFF), as a JSON line shows it unchanged.
bool isValidUtf8(std::string_view text);
std::string base64(std::string_view bytes);
// One line, no newline; invalid UTF-8 (file names) replaced.
std::string jsonLine(const Json& value);

// The report, appended to out: a heading line, the properties, the
// metadata, then every section.
class TextReportWriter final : public DocumentReceiver {
public:
    TextReportWriter(std::string& out, std::string_view file) : out_(out), file_(file) {}
    void begin(const DocumentHead& head) override;
    void section(const CollectedSection& section) override;
    void end(const std::vector<std::string>& /*warnings*/) override {}
    // The notes before the first section given (when it is not the
    // document's first), so that each note keeps its number.
    void numberNotesFrom(int notesBefore) { notes_ = notesBefore; }

private:
    std::string& out_;
    std::string file_;
    int notes_ = 0;
};
std::string textReport(const std::string& file, const Document& document);

// The notes' text alone, as a text extractor gives it to an index: each
// note as UTF-8 with its own tabs and line ends, ended by a line end, and
// an empty line between one note and the next. Nothing for a document
// without notes.
class PlainTextWriter final : public DocumentReceiver {
public:
    explicit PlainTextWriter(std::string& out) : out_(out) {}
    void begin(const DocumentHead& /*head*/) override {}
    void section(const CollectedSection& section) override;
    void end(const std::vector<std::string>& /*warnings*/) override {}

private:
    std::string& out_;
    uint64_t notes_ = 0;
};
std::string plainText(const Document& document);
// The properties and the metadata alone (property-set mode).
std::string textProperties(const std::string& file, const PropertySets& sets);

}  // namespace shw3host
