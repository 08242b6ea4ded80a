// shw3_http_server.cpp: libmicrohttpd's callbacks: the access handler
// takes a request's body piece by piece into its exchange and answers once
// it is whole (or at once, when it is refused); the completion callback
// writes the access-log line and counts the request out.
#include "shw3_http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "shw3_content_disposition.h"

namespace shw3server {

namespace {

using Clock = std::chrono::steady_clock;

// One request, from its first call to its completion.
struct Exchange {
    Clock::time_point start = Clock::now();
    std::string method;
    std::string path;
    std::string peer;
    std::string accept;
    std::string fileName;  // from Content-Disposition, or the form's part
    Route route = Route::Unknown;
    // Shared, so that handing it to the API copies no bytes. Null once the body is dropped (too
    // large, or a broken form), which formPart has to check.
    std::shared_ptr<std::vector<uint8_t>> body = std::make_shared<std::vector<uint8_t>>();
    // Owned here: destroyed by onRequest's last call, or by onCompleted when the request ends
    // sooner.
    MHD_PostProcessor* form = nullptr;
    bool formFile = false;  // the form's first part is being taken
    bool formDone = false;  // ... and it ended
    bool formBroken = false;  // the form's parser found it malformed
    std::string formKey;    // its name
    bool answered = false;
    bool tooLarge = false;
    unsigned status = 0;
    size_t sent = 0;
    uint64_t received = 0;
};

std::string peerOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == nullptr || info->client_addr == nullptr) return "-";
    char text[INET6_ADDRSTRLEN] = "-";
    const sockaddr* address = info->client_addr;
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    } else if (address->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    }
    return text;
}

}  // namespace

// What the callbacks on the daemon's threads share. options and api are set before the daemon
// starts and left alone after; mutex and idle serve the wait in stop, and startMutex guards the
// two start fields.
struct HttpServer::State {
    const shw3host::Filter* filter = nullptr;
    ServerOptions options;
    std::unique_ptr<RestApi> api;
    MHD_Daemon* daemon = nullptr;
    std::atomic<size_t> inFlight{0};
    std::mutex mutex;
    std::condition_variable idle;
    // The library's messages while the daemon starts: said only if it
    // starts (a start that fails is one line of ours, with the reason).
    std::mutex startMutex;
    bool starting = true;
    std::vector<std::string> startMessages;

    // Queues the response and notes in the exchange what onCompleted will log. answered is set
    // even when queueing fails, so later calls for this request queue nothing more.
    MHD_Result answer(MHD_Connection* connection, Exchange& exchange, const ApiResponse& response) {
        // MUST_COPY because the caller's response is gone before the library has sent it; the
        // const_cast only meets the C signature.
        MHD_Response* r = MHD_create_response_from_buffer(response.body.size(), const_cast<char*>(response.body.data()),
                                                          MHD_RESPMEM_MUST_COPY);
        if (r == nullptr) return MHD_NO;
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, response.contentType.c_str());
        if (!response.allow.empty()) MHD_add_response_header(r, MHD_HTTP_HEADER_ALLOW, response.allow.c_str());
        const MHD_Result queued = MHD_queue_response(connection, response.status, r);
        MHD_destroy_response(r);
        exchange.answered = true;
        exchange.status = response.status;
        exchange.sent = response.body.size();
        return queued;
    }

    MHD_Result refuse(MHD_Connection* connection, Exchange& exchange, unsigned status, const std::string& why) {
        ApiResponse response{status, "text/plain; charset=UTF-8", why + "\n", ""};
        return answer(connection, exchange, response);
    }
};

namespace {

// The form's first part is the document, with a file name or without
// (curl -F "file=@deck.shw" or "file=<deck.shw"); the parts after it are
// let through.
MHD_Result formPart(void* cls, MHD_ValueKind /*kind*/, const char* key, const char* filename,
                    const char* /*contentType*/, const char* /*encoding*/, const char* data, uint64_t offset,
                    size_t size) {
    auto& exchange = *static_cast<Exchange*>(cls);
    if (exchange.formDone || !exchange.body) return MHD_YES;  // no body: past the limit, or given up
    const std::string name = key != nullptr ? key : "";
    // A part may come in several pieces with a growing offset, so offset 0 after the first piece
    // marks a new part even under the same name: pieces ("file", 0) and ("file", 1000) are kept,
    // and a second ("file", 0) ends the taking.
    if (exchange.formFile && (name != exchange.formKey || offset == 0)) {
        exchange.formDone = true;
        return MHD_YES;
    }
    // Only the first piece sets the name, and it replaces one from the request's own header.
    if (!exchange.formFile && filename != nullptr && *filename != '\0') exchange.fileName = headerText(filename);
    exchange.formFile = true;
    exchange.formKey = name;
    exchange.body->insert(exchange.body->end(), data, data + size);
    return MHD_YES;
}

// Called several times for one request: first with the headers only, when *context is still null,
// then for each piece of the body, and last with a size of 0. The API is reached only from the
// last call.
MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                     const char* /*version*/, const char* uploadData, size_t* uploadSize, void** context) {
    auto& state = *static_cast<HttpServer::State*>(cls);
    auto* exchange = static_cast<Exchange*>(*context);
    if (exchange == nullptr) {
        exchange = new Exchange;
        *context = exchange;
        exchange->method = method;
        exchange->path = url;
        exchange->peer = peerOf(connection);
        if (const char* accept = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT)) {
            exchange->accept = accept;
        }
        if (const char* disposition =
                MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_DISPOSITION)) {
            exchange->fileName = dispositionFileName(disposition).value_or("");
        }
        // fetch_add returns the count before this request, hence the + 1: with maxRequests 2, a
        // third request at once gets 3 and is refused. It still counts until onCompleted takes it
        // out again.
        const size_t now = state.inFlight.fetch_add(1) + 1;
        std::string allow;
        exchange->route = routeOf(exchange->method, exchange->path, &allow);
        if (now > state.options.maxRequests) {
            return state.refuse(connection, *exchange, MHD_HTTP_SERVICE_UNAVAILABLE, "busy: too many requests at once");
        }
        if (exchange->route == Route::Unknown) return state.refuse(connection, *exchange, MHD_HTTP_NOT_FOUND, "not found");
        if (exchange->route == Route::WrongMethod) {
            return state.answer(connection, *exchange,
                                ApiResponse{MHD_HTTP_METHOD_NOT_ALLOWED, "text/plain; charset=UTF-8",
                                            "method not allowed\n", allow});
        }
        if (const char* length =
                MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
            char* end = nullptr;
            // Refuses an announced length before any of the body is taken; one equal to the limit
            // passes. Without digits end stays at length and the test is skipped, leaving it to
            // the count of bytes as they come.
            const unsigned long long declared = std::strtoull(length, &end, 10);
            if (end != length && declared > state.options.maxBody) {
                exchange->tooLarge = true;
                return state.refuse(connection, *exchange, MHD_HTTP_CONTENT_TOO_LARGE, "the body is larger than allowed");
            }
        }
        if (exchange->route == Route::Form) {
            // The exchange becomes formPart's cls, so it must outlive the processor. Null comes
            // back, for one, when the content type is no form's.
            exchange->form = MHD_create_post_processor(connection, 64 * 1024, formPart, exchange);
            if (exchange->form == nullptr) {
                return state.refuse(connection, *exchange, MHD_HTTP_UNSUPPORTED_MEDIA_TYPE,
                                    "a form upload is multipart/form-data");
            }
        }
        return MHD_YES;
    }
    if (*uploadSize != 0) {
        // Zeroing *uploadSize tells the library that the whole piece was consumed; otherwise it
        // would offer the same bytes again.
        const size_t size = *uploadSize;
        *uploadSize = 0;
        if (exchange->answered) return MHD_YES;  // a refused body is let through unread
        exchange->received += size;
        // Measured from the first call, not from the last piece, so a client that trickles its
        // body counts as slow though its connection is never idle for long.
        if (Clock::now() - exchange->start > state.options.readTimeout) {
            return state.refuse(connection, *exchange, MHD_HTTP_REQUEST_TIMEOUT, "the body came too slowly");
        }
        // A body without a length that grows past the limit: what comes
        // after is let through unkept (an answer cannot go out mid-upload),
        // for as long as the read time-out allows, and answered 413.
        if (exchange->tooLarge) return MHD_YES;
        // For a form this counts the boundaries and part headers too. With a limit of 10, pieces
        // of 6 and 6 bytes bring 12: the first six are dropped and the rest is only counted.
        if (exchange->received > state.options.maxBody) {
            exchange->tooLarge = true;
            exchange->body.reset();
            return MHD_YES;
        }
        if (exchange->form != nullptr) {
            // A form that cannot be read is answered once its body is in,
            // as a body past the limit is; what comes after is not kept.
            if (!exchange->formBroken && MHD_post_process(exchange->form, uploadData, size) != MHD_YES) {
                exchange->formBroken = true;
                exchange->body.reset();
            }
        } else if (exchange->route == Route::WithBody) {
            exchange->body->insert(exchange->body->end(), uploadData, uploadData + size);
        }
        return MHD_YES;
    }
    if (exchange->answered) return MHD_YES;
    if (exchange->tooLarge) {
        return state.refuse(connection, *exchange, MHD_HTTP_CONTENT_TOO_LARGE, "the body is larger than allowed");
    }
    if (exchange->form != nullptr) {
        // The form's last bytes are held back until its closing boundary
        // comes: a body that ends before it would lose them unseen.
        const bool whole = MHD_destroy_post_processor(exchange->form) == MHD_YES;
        // Cleared so that onCompleted does not destroy it a second time.
        exchange->form = nullptr;
        if (exchange->formBroken) {
            return state.refuse(connection, *exchange, MHD_HTTP_BAD_REQUEST, "the form cannot be read");
        }
        if (!whole) {
            return state.refuse(connection, *exchange, MHD_HTTP_BAD_REQUEST,
                                "the form ends before its closing boundary");
        }
        if (!exchange->formFile) {
            return state.refuse(connection, *exchange, MHD_HTTP_BAD_REQUEST, "the form holds no part");
        }
    }
    ApiRequest request{exchange->method, exchange->path, exchange->accept, exchange->fileName, exchange->body};
    ApiResponse response = state.api->handle(request);
    exchange->body.reset();
    return state.answer(connection, *exchange, response);
}

// Runs when a request is over, however it ended, and frees its exchange. A null context means that
// onRequest never set one up, so there is nothing to log or count out.
void onCompleted(void* cls, MHD_Connection* /*connection*/, void** context, MHD_RequestTerminationCode code) {
    auto& state = *static_cast<HttpServer::State*>(cls);
    auto* exchange = static_cast<Exchange*>(*context);
    if (exchange == nullptr) return;
    *context = nullptr;
    // Still set when the upload broke off before onRequest's last call. It goes before the
    // exchange, which the processor holds as its callback's argument.
    if (exchange->form != nullptr) MHD_destroy_post_processor(exchange->form);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - exchange->start).count();
    const char* how = code == MHD_REQUEST_TERMINATED_COMPLETED_OK  ? ""
                      : code == MHD_REQUEST_TERMINATED_TIMEOUT_REACHED ? " (timed out)"
                      : code == MHD_REQUEST_TERMINATED_CLIENT_ABORT    ? " (closed by the client)"
                                                                      : " (connection closed)";
    // One line a request, never its body; the path cut short and stripped
    // of control bytes so that a line stays one line.
    std::string path = exchange->path.substr(0, 200);
    // The library hands over a percent-decoded path, so %0A in the URL is a real line feed by now:
    // /a%0Ab is logged as /a?b.
    for (char& c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::fprintf(stderr, "%s %s \"%s %s\" %u %llu %zu %lldms%s\n", when, exchange->peer.c_str(), exchange->method.c_str(),
                 path.c_str(), exchange->status, static_cast<unsigned long long>(exchange->received), exchange->sent,
                 static_cast<long long>(ms), how);
    delete exchange;
    // Counted out last, with the line written and the exchange freed, so that stop does not see 0
    // while that work is still to do. fetch_sub returns the count before, so 1 means no other
    // request is left.
    if (state.inFlight.fetch_sub(1) == 1) {
        // The lock closes a gap: without it the notify could fall between stop's look at inFlight
        // and its sleep, and stop would wait out the whole grace.
        std::lock_guard lock(state.mutex);
        state.idle.notify_all();
    }
}

void logError(void* cls, const char* format, va_list arguments) {
    char line[512];
    std::vsnprintf(line, sizeof line, format, arguments);
    size_t n = std::strlen(line);
    while (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
    auto& state = *static_cast<HttpServer::State*>(cls);
    {
        // Held while testing starting, so that a message either gets into the list before start
        // takes it or is printed below.
        std::lock_guard lock(state.startMutex);
        if (state.starting) {
            state.startMessages.emplace_back(line);
            return;
        }
    }
    std::fprintf(stderr, "shw3-server: %s\n", line);
}

}  // namespace

std::unique_ptr<HttpServer> HttpServer::start(const shw3host::Filter& filter, const ServerOptions& options,
                                              std::string* error) {
    std::unique_ptr<HttpServer> server(new HttpServer);
    server->state_ = std::make_unique<State>();
    State& state = *server->state_;
    // Kept by address: the filter must outlive the server.
    state.filter = &filter;
    state.options = options;
    // An archive holds at most as much object data as a body may bring.
    state.api = std::make_unique<RestApi>(filter, options.timeout, [&state] { return state.inFlight.load(); },
                                          options.maxBody);

    sockaddr_storage address{};
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC | MHD_USE_ERROR_LOG;
    if (inet_pton(AF_INET, options.host.c_str(), &reinterpret_cast<sockaddr_in*>(&address)->sin_addr) == 1) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(options.port);
    } else if (inet_pton(AF_INET6, options.host.c_str(), &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr) == 1) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(options.port);
        flags |= MHD_USE_IPv6;
    } else {
        *error = "not an IP address: " + options.host;
        return nullptr;
    }
    // Callbacks may run before this call returns, so the state above has to be complete by now.
    // The casts matter, since variadic options are read back as exactly those types. The
    // connection limit lies above maxRequests (8 gives 48), so a request too many can still reach
    // onRequest and its 503.
    state.daemon = MHD_start_daemon(
        flags, options.port, nullptr, nullptr, &onRequest, &state,
        MHD_OPTION_EXTERNAL_LOGGER, &logError, &state,  // first, so that every message goes through it
        MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&address),
        MHD_OPTION_THREAD_POOL_SIZE, static_cast<unsigned>(options.threads),
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(options.readTimeout.count()),
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(options.maxRequests * 4 + 16),
        MHD_OPTION_NOTIFY_COMPLETED, &onCompleted, &state,
        MHD_OPTION_END);
    // Saved at once, before the locking and string work below can change it.
    const int failure = errno;
    std::vector<std::string> said;
    {
        std::lock_guard lock(state.startMutex);
        state.starting = false;
        said.swap(state.startMessages);
    }
    if (state.daemon == nullptr) {
        *error = "cannot listen on " + options.host + " port " + std::to_string(options.port) + ": " +
                 (failure != 0 ? std::strerror(failure) : !said.empty() ? said.back() : "the server could not start");
        return nullptr;
    }
    for (const std::string& line : said) std::fprintf(stderr, "shw3-server: %s\n", line.c_str());
    return server;
}

// The port really bound, which matters when options.port is 0 and the system picks one; 0 when the
// library cannot tell.
uint16_t HttpServer::port() const {
    const MHD_DaemonInfo* info = MHD_get_daemon_info(state_->daemon, MHD_DAEMON_INFO_BIND_PORT);
    return info != nullptr ? info->port : 0;
}

// Takes no new connections, gives the running requests up to grace, then stops the daemon. False
// means that some were still running when the grace ran out; a second call finds no daemon and
// returns true.
bool HttpServer::stop(std::chrono::milliseconds grace) {
    if (state_->daemon == nullptr) return true;
    const MHD_socket listening = MHD_quiesce_daemon(state_->daemon);
    bool finished;
    {
        std::unique_lock lock(state_->mutex);
        finished = state_->idle.wait_for(lock, grace, [&] { return state_->inFlight.load() == 0; });
    }
    // Ends what is left and joins the daemon's threads; no callback touches the state after it.
    MHD_stop_daemon(state_->daemon);
    state_->daemon = nullptr;
    if (listening != MHD_INVALID_SOCKET) ::close(listening);
    return finished;
}

HttpServer::~HttpServer() {
    // Must come before state_ is destroyed, since the callbacks use it. It is skipped after stop
    // or a failed start.
    if (state_ && state_->daemon != nullptr) MHD_stop_daemon(state_->daemon);
}

}  // namespace shw3server
