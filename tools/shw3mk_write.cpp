// shw3mk_write.cpp: writing presentation data and property sets.
//
// The presentation data comes from the document builder of testing/: one
// packet of its own per object of types 2, 7, 8 and 11, numbered in the
// order the slides name them. The property sets come from its property-set
// builder: the code page first in every section, then the properties in the
// description's order.
#include "shw3mk_write.h"

#include <array>

#include "shw3_docbuilder.h"
#include "shw3_propbuilder.h"

namespace shw3mk {

namespace {

bool hasPackets(uint8_t type) { return type == 2 || type == 7 || type == 8 || type == 11; }

constexpr uint8_t kKindGraphic = 16;

}  // namespace

std::vector<uint8_t> presentationBytes(const DocumentDescription& doc) {
    shw3builders::PresentationBuilder builder;
    builder.pageExtents(doc.extent1, doc.extent2);
    // The graphic form shows packet 1 of area 2.
    if (doc.graphic) {
        builder.kind(kKindGraphic);
        builder.packet(2, shw3builders::picture({}));
        builder.packet(2, shw3builders::picture(doc.graphicData));
    }
    std::array<uint16_t, 12> packets{};
    if (doc.graphic) packets[2] = 2;
    for (const SlideDescription& slide : doc.slides) {
        std::vector<shw3builders::SlideEntry> entries;
        for (const ObjectDescription& object : slide.objects) {
            uint16_t index = 0;
            if (hasPackets(object.packet)) {
                index = packets[object.packet]++;
                builder.packet(object.packet, object.packet == 2 ? shw3builders::picture(object.data)
                                                                 : shw3builders::object(object.data));
            }
            entries.push_back({object.packet, index, 0});
        }
        builder.slide(entries);
    }
    for (const auto& words : doc.notes) builder.note(words);
    return builder.build();
}

// ---- property sets

namespace {

shw3builders::Value valueOf(const Value& value) {
    if (const auto* s = std::get_if<std::string>(&value)) return shw3builders::lpstr(*s);
    if (const auto* w = std::get_if<WideString>(&value)) return shw3builders::lpwstr(w->text);
    if (const auto* i = std::get_if<int32_t>(&value)) return shw3builders::i4(*i);
    if (const auto* d = std::get_if<double>(&value)) return shw3builders::r8(*d);
    if (const auto* flag = std::get_if<bool>(&value)) return shw3builders::boolean(*flag ? 0xFFFF : 0);
    return shw3builders::filetime(std::get<DateValue>(value).filetime);
}

// A section with the code page first, then the properties in order.
shw3builders::Section section(const shw3builders::FormatId& format, const PropertySetDescription& set) {
    shw3builders::Section out;
    out.format = format;
    out.properties.push_back({shw3builders::PID_CODEPAGE, shw3builders::codePage(set.codePage)});
    for (const NamedValue& p : set.properties) out.properties.push_back({p.pid, valueOf(p.value)});
    return out;
}

}  // namespace

std::vector<uint8_t> summaryInformationBytes(const PropertySetDescription& set) {
    shw3builders::PropertySet stream;
    stream.sections.push_back(section(shw3builders::kSummaryFormat, set));
    return shw3builders::build(stream);
}

std::vector<uint8_t> documentSummaryInformationBytes(const PropertySetDescription& set) {
    shw3builders::PropertySet stream;
    stream.sections.push_back(section(shw3builders::kDocSummaryFormat, set));
    if (!set.userDefined.empty()) {
        // The user-defined section: the dictionary naming PIDs 2, 3, ...,
        // the code page, then the properties under those PIDs.
        std::vector<shw3builders::DictionaryEntry> names;
        shw3builders::Section user;
        user.format = shw3builders::kUserDefinedFormat;
        uint32_t pid = 2;
        for (const NamedValue& p : set.userDefined) names.push_back({pid++, p.name});
        user.properties.push_back({shw3builders::PID_DICTIONARY, shw3builders::dictionary(names)});
        user.properties.push_back({shw3builders::PID_CODEPAGE, shw3builders::codePage(set.codePage)});
        pid = 2;
        for (const NamedValue& p : set.userDefined) user.properties.push_back({pid++, valueOf(p.value)});
        stream.sections.push_back(std::move(user));
    }
    return shw3builders::build(stream);
}

}  // namespace shw3mk
