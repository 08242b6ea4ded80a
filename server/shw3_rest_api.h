// shw3_rest_api.h: the parts of Apache Tika's REST API that fit this
// format, answered from a request's body alone (never a path the request
// names): the notes' text, the metadata, the document and its objects as a
// JSON list, the objects' data as a zip, detection, version and status.
// The HTTP side (shw3_http_server) hands each request here once its body is
// whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shw3_loader.h"

namespace shw3server {

struct ApiRequest {
    std::string method;  // "GET", "PUT", "POST"
    std::string path;    // without the query
    std::string accept;  // the Accept header, or ""
    std::string fileName;  // what the client named its upload (UTF-8), or ""
    std::shared_ptr<const std::vector<uint8_t>> body;
};

struct ApiResponse {
    unsigned status = 200;
    std::string contentType = "text/plain; charset=UTF-8";
    std::string body;
    std::string allow;  // for 405: the methods the path takes
};

// What a path is: which method it takes, and whether a body comes with it.
enum class Route { Unknown, WrongMethod, NoBody, WithBody, Form };
Route routeOf(const std::string& method, const std::string& path, std::string* allow);

class RestApi {
public:
    // timeout: how long reading one document may take (past it: 503).
    // inFlight: the requests being served now, for the status answer.
    // maxObjectData: the most object data one archive holds (a document
    // may name the same bytes again and again; past it: 422, too-large).
    RestApi(const shw3host::Filter& filter, std::chrono::milliseconds timeout, std::function<size_t()> inFlight,
            uint64_t maxObjectData = UINT64_MAX)
        : filter_(filter), timeout_(timeout), inFlight_(std::move(inFlight)), maxObjectData_(maxObjectData) {}

    ApiResponse handle(const ApiRequest& request) const;

private:
    const shw3host::Filter& filter_;
    std::chrono::milliseconds timeout_;
    std::function<size_t()> inFlight_;
    uint64_t maxObjectData_;
};

// The program's name and version, as GET /version gives it.
std::string versionLine();

}  // namespace shw3server
