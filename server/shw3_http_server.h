// shw3_http_server.h: the HTTP side of shw3-server, through libmicrohttpd:
// a bounded pool of threads, request bodies taken into memory up to a
// limit, uploads held to a time limit, requests past the number allowed in
// flight refused, one access-log line a request on standard error, and a
// stop that lets the requests in flight finish.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "shw3_rest_api.h"

namespace shw3server {

struct ServerOptions {
    std::string host = "127.0.0.1";
    uint16_t port = 9998;  // 0: any free port (see HttpServer::port)
    uint64_t maxBody = 256ull << 20;
    std::chrono::seconds readTimeout{30};
    std::chrono::milliseconds timeout{60000};  // reading one document
    unsigned maxRequests = 64;
    unsigned threads = 4;
};

class HttpServer {
public:
    // Starts serving; null with *error set when it cannot listen.
    static std::unique_ptr<HttpServer> start(const shw3host::Filter& filter, const ServerOptions& options,
                                             std::string* error);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    uint16_t port() const;
    // Takes no more connections, waits for the requests in flight to end
    // (up to grace), then stops. True when none was left unfinished.
    bool stop(std::chrono::milliseconds grace);

    struct State;

private:
    HttpServer() = default;
    std::unique_ptr<State> state_;
};

}  // namespace shw3server
