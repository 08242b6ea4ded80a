// vsd_shw3.cpp: the filter's exported data: the two file-type records and
// the initial number table. Read-only: the filter keeps no writable globals.
#include "vs_shw3_proc.h"

extern "C" {

const Shw3FileTypeRecord Shw3Id[2] = {
    {SHW3_FILETYPE_SHOW, 7, "D E Vededavevorir"},
    {SHW3_FILETYPE_COMPOUND, 7, "D E Vededavevorir 7"},
};

const uint32_t Shw3Init[SHW3_INIT_COUNT] = {0, 0, 6, 5, 4, 2, 1, 0, 3, 48};

}  // extern "C"

static_assert(sizeof(Shw3FileTypeRecord) == 44, "file-type records are 44 bytes");
