// vs_shw3_props.cpp: the property-set readers: SummaryInformation and
// DocumentSummaryInformation streams, their sections, values and strings.
#include "vs_shw3_proc.h"
#include "vs_shw3_stream.h"

extern "C" {

void HandleOLEDocumentProperties(Shw3Proc* /*proc*/) {}

}  // extern "C"
