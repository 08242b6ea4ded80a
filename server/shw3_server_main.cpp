// shw3_server_main.cpp: shw3-server's command line: options, the filter
// loaded once, the server started, and the wait for SIGTERM or SIGINT,
// after which the requests in flight finish and the program exits 0.
#include <CLI/CLI.hpp>
#include <signal.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <thread>

#include "shw3_http_server.h"
#include "shw3_loader.h"
#include "shw3_tool_io.h"

namespace {

// Together with the 28-column option names set in main, 52 columns of help text fill an 80-column
// terminal; change one and the other has to follow.
constexpr size_t kHelpWidth = 52;
std::string help(std::string_view text) { return shw3tools::wrapped(text, kHelpWidth); }

constexpr const char* kAbout =
    "shw3-server " SHW3_VERSION ": an HTTP server that reads slide-show documents of the \"D E Vededavevorir\" "
    "format sent in request bodies and answers in the dialect of Apache Tika's REST API: the notes' text (PUT "
    "/tika), the metadata (PUT /meta), the document and its objects as a JSON list (PUT /rmeta), the objects' data "
    "as a zip (PUT /unpack).";

// Printed with the line breaks typed here, unlike kAbout, which main wraps to 78 columns. The 415,
// 422 and 503 for slow reading mirror what failure() in shw3_rest_api.cpp chooses, so a change
// there needs one here.
constexpr const char* kFooter = R"(Endpoints:
  GET (or HEAD) /version, /tika, /status; PUT /detect/stream,
  PUT /tika, /tika/text, /tika/json, POST /tika/form (multipart),
  PUT /meta, PUT /rmeta, /rmeta/text, /rmeta/ignore, PUT /unpack, /unpack/all.
  See shw3-server(1).

Answers to bodies that give no document:
  415  not a presentation
  422  a damaged one (the error as JSON)
  413  past --max-body
  408  past --read-timeout (or the connection is closed)
  503  past --max-requests in flight, or reading past --timeout

Exit status:
  0  stopped by SIGTERM or SIGINT once the requests in flight finished.
  1  it cannot listen, or the filter library cannot be loaded.
  2  the command line is wrong.)";

}  // namespace

int main(int argc, char** argv) {
    shw3tools::ensureStandardDescriptors();
    CLI::App app{shw3tools::wrapped(kAbout, 78), "shw3-server"};
    app.footer(kFooter);
    app.get_formatter()->column_width(28);
    app.set_help_flag("-h,--help", "print this help and exit");
    app.set_version_flag("--version", "shw3-server " SHW3_VERSION, "print the version and exit");
    shw3server::ServerOptions options;
    // hardware_concurrency may return 0 when the count is unknown, and the clamp turns that into
    // 1; 16 cores give 8. This is only the default: --threads accepts up to 1024.
    options.threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::string filterPath;
    // Plain numbers for the parser to fill, since the options hold chrono durations. Both are
    // copied over options after parsing even when the flags are absent, so these values, not those
    // in ServerOptions, are the defaults in effect.
    unsigned readTimeout = 30;
    double timeout = 60;
    app.add_option("--host", options.host,
                   help("the address to listen on (default 127.0.0.1: only this machine); 0.0.0.0 or :: listens on "
                        "every network, see SECURITY in shw3-server(1)"))
        ->type_name("ADDRESS");
    app.add_option("--port", options.port, help("the TCP port (default 9998); 0 takes any free port"))
        ->type_name("PORT")
        ->check(CLI::Range(0, 65535).description(""));
    // With false, AsSizeValue counts KB, MB and GB in steps of 1024 just like KiB, MiB and GiB:
    // 1GB and 1GiB both give 1073741824 bytes.
    app.add_option("--max-body", options.maxBody,
                   help("the largest request body taken, in bytes, or with a unit: 64MiB, 1GB (default 256MiB); "
                        "larger ones are answered 413; also the most object data one /unpack archive holds"))
        ->type_name("SIZE")
        ->transform(CLI::AsSizeValue(false).description(""));
    app.add_option("--read-timeout", readTimeout,
                   help("seconds a request may take to arrive, and a connection may stay idle (default 30); "
                        "past it the answer is 408 or the connection is closed"))
        ->type_name("SECONDS")
        ->check(CLI::Range(1u, 86400u).description(""));
    app.add_option("--timeout", timeout,
                   help("seconds reading one document may take, a fraction allowed (default 60); past it reading "
                        "stops and the answer is 503"))
        ->type_name("SECONDS")
        ->check(shw3tools::secondsBetween(0, 86400));
    app.add_option("--max-requests", options.maxRequests,
                   help("requests served at once (default 64); more are answered 503"))
        ->type_name("N")
        ->check(CLI::Range(1u, 100000u).description(""));
    app.add_option("--threads", options.threads,
                   help("threads that serve the connections (default: the processor cores, at most 8)"))
        ->type_name("N")
        ->check(CLI::Range(1u, 1024u).description(""));
    app.add_option("--filter", filterPath,
                   help("the filter library to load (default: the file named by $SHW3_FILTER, else libvs_shw3.so "
                        "installed beside this program)"))
        ->type_name("LIBRARY");
    // A value here is the exit status and ends the program before the filter is loaded or a port
    // opened.
    if (auto exit = shw3tools::parseCommandLine(app, argc, argv, "shw3-server")) return *exit;
    options.readTimeout = std::chrono::seconds(readTimeout);
    // Rounded up so that a tiny positive fraction does not become a limit of zero: 0.0004 s is 0.4
    // ms and becomes 1 ms, while 1.5 s is exactly 1500 ms.
    options.timeout = std::chrono::milliseconds(static_cast<int64_t>(std::ceil(timeout * 1000)));

    std::string error;
    // Declared before server so that it is destroyed after it: RestApi keeps only a reference to
    // the filter.
    auto filter = shw3host::Filter::load(filterPath.empty() ? shw3host::Filter::defaultPath() : filterPath, &error);
    if (!filter) {
        std::cerr << "shw3-server: cannot load the filter: " << error << '\n';
        return 1;
    }
    // The signals that stop the server are taken by this thread alone: the
    // server's threads, started below, inherit the mask.
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGTERM);
    sigaddset(&stopping, SIGINT);
    // Blocking has to come before the server starts, and sigwait below relies on it: a SIGTERM
    // that arrives during startup stays pending until sigwait takes it, instead of killing the
    // process.
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
    // A client that closes early must not end the process, nor a log file
    // at its size limit: the lines past it are lost, the requests served.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);

    auto server = shw3server::HttpServer::start(*filter, options, &error);
    if (!server) {
        std::cerr << "shw3-server: " << error << '\n';
        return 1;
    }
    const bool v6 = options.host.find(':') != std::string::npos;
    // The port is asked of the server, not taken from options, because with --port 0 the number is
    // known only once it listens.
    std::fprintf(stderr, "shw3-server: listening on http://%s%s%s:%u/\n", v6 ? "[" : "", options.host.c_str(),
                 v6 ? "]" : "", static_cast<unsigned>(server->port()));
    int signal = 0;
    // Both signals stay blocked after this returns, so a second SIGTERM or SIGINT does not cut the
    // stop below short.
    sigwait(&stopping, &signal);
    std::fprintf(stderr, "shw3-server: stopping (%s): finishing the requests in flight\n",
                 signal == SIGTERM ? "SIGTERM" : "SIGINT");
    // The grace covers a request that has only begun: its time to arrive, then its time to be
    // read, plus 5 seconds to spare. The defaults give 60 + 30 + 5 = 95 seconds.
    const bool finished = server->stop(options.timeout + options.readTimeout + std::chrono::seconds(5));
    if (!finished) std::fprintf(stderr, "shw3-server: stopped with requests unfinished\n");
    return 0;
}
