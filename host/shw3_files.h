// shw3_files.h: the host's file objects in one include: the file object
// and its faults and observer, memory and storage files, plain files, the
// registry, and stream names.
#pragma once

#include "shw3_errors.h"
#include "shw3_file_faults.h"
#include "shw3_file_object.h"
#include "shw3_file_registry.h"
#include "shw3_memory_file.h"
#include "shw3_plain_file.h"
#include "shw3_stream_names.h"
