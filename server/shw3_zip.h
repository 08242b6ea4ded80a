// shw3_zip.h: a zip archive built in memory from named entries, through
// libzip, for the server's answer with a document's objects.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace shw3server {

// Entries may share their data (objects that name the same place).
struct ZipEntry {
    std::string name;
    std::shared_ptr<const std::vector<uint8_t>> data;
};

// The archive's bytes, entries in order (compressed, all dated 1980-01-01,
// so that the same entries give the same bytes); none with *error set when
// libzip fails.
std::optional<std::string> zipArchive(const std::vector<ZipEntry>& entries, std::string* error);

}  // namespace shw3server
