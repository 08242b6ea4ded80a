// shw3_tool_io.cpp: standard descriptors, writes past the file-size limit and the
// parsing of command lines.
#include "shw3_tool_io.h"

#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace shw3tools {

void ensureStandardDescriptors() {
    // Going upwards matters: once the lower descriptors are open, the lowest free number is the
    // one being checked.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() takes the lowest free number: this one.
        int opened = ::open("/dev/null", O_RDONLY);
        if (opened >= 0 && opened != fd) ::close(opened);
    }
}

void failWritesPastFileSizeLimit() { ::signal(SIGXFSZ, SIG_IGN); }

std::optional<int> parseCommandLine(CLI::App& app, int argc, char** argv, const char* program) {
    try {
        app.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::Success& e) {
        // CLI::Success derives from ParseError, so it has to be caught first; otherwise --help
        // would be reported as a wrong command line.
        return app.exit(e);  // --help, --version
    } catch (const CLI::ParseError& e) {
        std::string what = e.what();
        // A message that runs over several lines is joined with spaces, to keep the error on one
        // line.
        for (char& c : what) {
            if (c == '\n') c = ' ';
        }
        std::fprintf(stderr, "%s: %s (%s --help lists the options)\n", program, what.c_str(), program);
        return kExitUsage;
    }
}

CLI::Validator secondsBetween(double least, double most) {
    return CLI::Validator(
        [least, most](std::string& value) -> std::string {
            double seconds = 0;
            // The lower bound is exclusive and the upper one inclusive: with 0 and 60, "0" is
            // refused and "60" passes. An empty string returned tells CLI11 that the value is
            // valid.
            if (CLI::detail::lexical_cast(value, seconds) && std::isfinite(seconds) && seconds > least &&
                seconds <= most) {
                return {};
            }
            char range[96];
            std::snprintf(range, sizeof range, "above %.10g and at most %.10g", least, most);
            return "must be a number of seconds " + std::string(range) + ", not " + value;
        },
        "");
}

// Fills lines greedily, counting bytes as columns. With width 5, "ab cd ef" gives "ab cd" (2 + 1 +
// 2 is not over 5) and then "ef" on the next line.
std::string wrapped(std::string_view text, size_t width) {
    std::string out;
    size_t column = 0;
    while (!text.empty()) {
        const size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
        // Two spaces in a row give an empty word; skipping it folds them into one.
        if (word.empty()) continue;
        if (column != 0 && column + 1 + word.size() > width) {
            out += '\n';
            column = 0;
        } else if (column != 0) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
    }
    return out;
}

}  // namespace shw3tools
