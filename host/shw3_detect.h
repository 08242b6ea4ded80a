// shw3_detect.h: what a file is, decided in one place: its file type (a
// compound file is type 1555, anything else 1550) and, for the reports,
// whether its bytes can be a presentation at all, with the reason when not.
// The trace never asks the second question: it hands the filter any file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shw3_errors.h"
#include "shw3_files.h"

namespace shw3host {

// 1555 when the file starts with the compound-file signature, else 1550.
// The file's position is put back to 0.
int32_t detectFileType(FileObject& file);

// Why the bytes of data (a plain file, or the presentation stream of a
// compound file) cannot be presentation data: empty, shorter than the
// header, a packet area that starts past the end, or too large for the
// filter's 32-bit positions (too-large; the others not-a-presentation).
// Nothing when they may be. The position is put
// back to 0.
std::optional<HostError> whyNotPresentationData(FileObject& data);

// What a document's file is, for the reports.
struct Detection {
    int32_t fileType = SHW3_FILETYPE_SHOW;  // the given type, or the detected one
    bool compound = false;                  // the file itself is a compound file
    // Why the file cannot be read as a presentation of its type; empty when
    // it may be. A type given by the caller is taken as it is: only the
    // presence of the presentation stream and the size are checked then.
    std::string notAPresentation;
    ErrorCode code = ErrorCode::NotAPresentation;  // when notAPresentation is set
    bool ok() const { return notAPresentation.empty(); }
};

// Looks at file (a plain file, or a compound file whose streams it can
// open) as a document of the given type, or of its detected type.
Detection detectDocument(FileObject& file, std::optional<int32_t> givenType = std::nullopt);

}  // namespace shw3host
