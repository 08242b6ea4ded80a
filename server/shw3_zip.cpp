// shw3_zip.cpp: the archive written by libzip into a buffer source, which
// is read back once the archive is closed.
#include "shw3_zip.h"

#include <zip.h>

#include <cstdio>
#include <ctime>

namespace shw3server {

namespace {

// 1980-01-01, the first time a zip entry can carry.
constexpr time_t kEntryTime = 315532800 + 12 * 3600;

std::string why(zip_error_t* error) {
    std::string text = zip_error_strerror(error);
    zip_error_fini(error);
    return text;
}

}  // namespace

std::optional<std::string> zipArchive(const std::vector<ZipEntry>& entries, std::string* error) {
    zip_error_t problem;
    zip_error_init(&problem);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &problem);
    if (target == nullptr) {
        *error = why(&problem);
        return std::nullopt;
    }
    zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &problem);
    if (archive == nullptr) {
        zip_source_free(target);
        *error = why(&problem);
        return std::nullopt;
    }
    zip_source_keep(target);  // kept past zip_close, which writes into it
    for (const ZipEntry& entry : entries) {
        zip_source_t* data = zip_source_buffer(archive, entry.data->data(), entry.data->size(), 0);
        const zip_int64_t index = data == nullptr ? -1 : zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
        // The same document gives the same bytes: no time of writing in it.
        if (index >= 0 && zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), kEntryTime, 0) != 0) {
            *error = zip_strerror(archive);
            zip_discard(archive);
            zip_source_free(target);
            return std::nullopt;
        }
        if (index < 0) {
            if (data != nullptr) zip_source_free(data);
            *error = zip_strerror(archive);
            zip_discard(archive);
            zip_source_free(target);
            return std::nullopt;
        }
    }
    if (zip_close(archive) != 0) {
        *error = zip_strerror(archive);
        zip_discard(archive);
        zip_source_free(target);
        return std::nullopt;
    }
    std::string bytes;
    if (zip_source_open(target) == 0) {
        zip_source_seek(target, 0, SEEK_END);
        const zip_int64_t size = zip_source_tell(target);
        zip_source_seek(target, 0, SEEK_SET);
        if (size > 0) {
            bytes.resize(static_cast<size_t>(size));
            if (zip_source_read(target, bytes.data(), bytes.size()) != size) bytes.clear();
        }
        zip_source_close(target);
    }
    zip_source_free(target);
    if (bytes.empty()) {
        *error = "the archive could not be read back";
        return std::nullopt;
    }
    return bytes;
}

}  // namespace shw3server
