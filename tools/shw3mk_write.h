// shw3mk_write.h: the bytes of a described document: the presentation data
// (header, packet areas with their directories, slide records, object
// packets, note texts) and the OLE property-set streams.
#pragma once

#include <cstdint>
#include <vector>

#include "shw3mk_describe.h"

namespace shw3mk {

std::vector<uint8_t> presentationBytes(const DocumentDescription& doc);
std::vector<uint8_t> summaryInformationBytes(const PropertySetDescription& set);
std::vector<uint8_t> documentSummaryInformationBytes(const PropertySetDescription& set);

}  // namespace shw3mk
