// The host's HTTP client: asynchronous requests over libcurl, one worker thread each, reporting
// progress, success or failure through callbacks on that thread. Peer certificates and host names
// are always verified; only http and https are spoken, redirects included.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct HostHttpRequest {
    std::string url;
    std::string method;  // empty: GET
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<uint8_t> body;
    bool hasBody = false;
    bool reportProgress = false;  // progress callbacks while the body arrives
    int32_t id = 0;
};

struct HostHttpCallbacks {
    // Bytes just received, with the announced length (-1 when none).
    void (*progress)(int32_t id, int64_t contentLength, int64_t bytes);
    // A response arrived (any status code): its body, status, headers as "name: value\r\n" lines, final URL.
    void (*finished)(int32_t id, int32_t status, const uint8_t* data, int64_t length, const char* headers, const char* url);
    // No response (connection, TLS, time-out, refused input, too large): the reason and whatever
    // status code was seen (0 when none).
    void (*failed)(int32_t id, int32_t status, const char* error, const char* headers, const char* url);
};

// The largest body a request takes; a longer one fails.
constexpr int64_t HOST_HTTP_MAX_BODY = 256ll * 1024 * 1024;

// Starts the request on a worker thread. A method that is not an HTTP token, or a header name or value
// holding CR, LF or NUL (or a name holding ':'), fails the request through the failed callback. False
// only when no thread could be started (nothing is reported then).
bool Host_Http_Start(HostHttpRequest request, const HostHttpCallbacks& callbacks);
// Waits until every started request has made its last report.
void Host_Http_WaitIdle();
