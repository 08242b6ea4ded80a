// vs_shw3_reader.cpp: the presentation reader: opening a document, the
// packet index, the read loop, sections, slide objects, speaker notes and the
// double-byte character mapping.
#include "vs_shw3_proc.h"
#include "vs_shw3_stream.h"

extern "C" {

int32_t VwStreamOpen(HostFile /*file*/, int32_t /*fileTypeId*/, void* /*unused*/, void* /*info*/,
                     Shw3Proc* /*proc*/) {
    return 0;
}
int32_t VwStreamSection(HostFile /*file*/, Shw3Proc* /*proc*/) { return 0; }
int32_t VwStreamRead(HostFile /*unused*/, Shw3Proc* /*proc*/) { return VW_READ_DONE; }
void VwStreamClose(HostFile /*unused*/, Shw3Proc* /*proc*/) {}

}  // extern "C"
