// shw3view_render.h: the inspector's two renderings of a collected document,
// the readable report and the one-line JSON object.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "shw3_document.h"

namespace shw3view {

using Json = nlohmann::ordered_json;

// Kind of an object by its flags: "picture" (packet type 2), "graphic"
// (the other types) or "flags 0x...".
std::string objectKind(uint32_t flags);

// The "properties" object (all ten keys, null where nothing was sent) and
// the "userDefined" array.
Json propertiesJson(const shw3host::CollectedDocument& document);
Json userDefinedJson(const shw3host::CollectedDocument& document);
Json sectionsJson(const shw3host::CollectedDocument& document);
// One line, no newline; invalid UTF-8 (file names) replaced.
std::string jsonLine(const Json& value);

// The report: a heading line, the properties, then every section.
std::string textReport(const std::string& file, const shw3host::Document& document);
// The properties alone (property-set mode).
std::string textProperties(const std::string& file, const shw3host::CollectedDocument& document);

}  // namespace shw3view
