/* shw3.h: everything a host needs to drive the slide-show filter, in one
 * include: file objects, output routines, records, entry points. Plain C. */
#ifndef SHW3_H
#define SHW3_H

#include "shw3_hostfile.h"
#include "shw3_records.h"
#include "shw3_so.h"
#include "shw3_vw.h"

#endif
