// shw3_tool_io.cpp: standard descriptors and checked writes.
#include "shw3_tool_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace shw3tools {

void ensureStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() takes the lowest free number: this one.
        int opened = ::open("/dev/null", O_RDONLY);
        if (opened >= 0 && opened != fd) ::close(opened);
    }
}

bool writeStandardOutput(std::string_view text, std::string* error) {
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        *error = std::strerror(errno);
        std::clearerr(stdout);
        return false;
    }
    if (std::fflush(stdout) != 0) {
        *error = std::strerror(errno);
        std::clearerr(stdout);
        return false;
    }
    return true;
}

}  // namespace shw3tools
