// shw3_container.h: what forensic listings show of a compound file's
// container itself: the class id of its root entry and the directory's
// creation and modification times, as the compound-file reader found them.
#pragma once

#include <optional>
#include <string>

#include "shw3_files.h"

namespace shw3host {

struct ContainerInfo {
    std::string classId;                  // "00020810-0000-0000-c000-000000000046", lower case
    std::optional<std::string> created;   // ISO 8601 in UTC; none when the entry holds 0
    std::optional<std::string> modified;  // the same
};

// The root entry of a compound file; none for a file that is none.
std::optional<ContainerInfo> readContainerInfo(const FileObject& file);

}  // namespace shw3host
