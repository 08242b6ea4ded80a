// shw3_capi_status.cpp: this thread's last message of the C interface.
#include "shw3_capi_status.h"

#include <cstdarg>
#include <cstdio>

namespace shw3capi {

namespace {
// Fixed storage, so that recording a failure never allocates (it may be
// running out of memory).
thread_local char lastText[1024];
}  // namespace

shw3_status record(shw3_status status, const char* message) noexcept {
    std::snprintf(lastText, sizeof lastText, "%s", message);
    return status;
}

shw3_status record(shw3_status status, const std::string& message) noexcept {
    return record(status, message.c_str());
}

shw3_status recordf(shw3_status status, const char* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    std::vsnprintf(lastText, sizeof lastText, format, args);
    va_end(args);
    return status;
}

shw3_status succeeded() noexcept { return record(SHW3_OK, ""); }

const char* lastMessage() noexcept { return lastText; }

shw3_status checkType(int type) noexcept {
    if (type == SHW3_TYPE_DETECT || type == SHW3_TYPE_PLAIN || type == SHW3_TYPE_COMPOUND) return SHW3_OK;
    return recordf(SHW3_E_BAD_ARGUMENT, "file type %d is neither 1550 nor 1555", type);
}

}  // namespace shw3capi
