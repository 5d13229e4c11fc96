// The host's HTTP client: asynchronous requests over libcurl on a bounded set of worker threads,
// reporting progress, success or failure through callbacks on the worker's thread. Peer
// certificates and host names are always verified; only http and https are spoken, redirects
// included. Every transfer has a connect, an overall and a low-speed time limit.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The client's library, by SONAME: opened at the first request. Its major version has stayed 4
// across every release of the interface the client's headers describe.
inline constexpr char kHostHttpLibrary[] = "libcurl.so.4";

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
    // status code was seen (0 when none). A body or headers past the limits fail with "Response too
    // large" or "Response headers too large"; a body announced longer than the limit fails at once.
    void (*failed)(int32_t id, int32_t status, const char* error, const char* headers, const char* url);
};

// The bounds of every transfer; the standard ones are those of Files/IO/IO_Limits.h.
struct HostHttpLimits {
    int64_t maxBodyBytes;     // a longer response body fails the request
    int32_t connectSeconds;   // to establish the connection
    int32_t totalSeconds;     // for the whole transfer, redirects included
    int32_t lowSpeedBytes;    // a transfer slower than this many bytes per second...
    int32_t lowSpeedSeconds;  // ...for this long is abandoned
    int32_t maxRedirects;
    int32_t maxConcurrent;    // transfers running at once; the others wait their turn
    int32_t maxWaiting;       // requests waiting for a turn; one more is refused
    int64_t maxHeaderBytes;   // more response header bytes (all responses together) fail the request
};
HostHttpLimits Host_Http_StandardLimits();
// Applies to transfers that start afterwards (tests shorten the time limits with it).
void Host_Http_SetLimits(const HostHttpLimits& limits);

// Queues the request for a worker thread. A method that is not an HTTP token, or a header name or
// value holding CR, LF or NUL (or a name holding ':'), fails the request through the failed
// callback; so does a libcurl that cannot be loaded (the reason names it). False when the request
// cannot be queued (too many waiting, or no thread could be started); nothing is reported for it then.
bool Host_Http_Start(HostHttpRequest request, const HostHttpCallbacks& callbacks);
// Waits until every started request has made its last report.
void Host_Http_WaitIdle();
// Ends every request started so far (a game's end): the waiting ones are dropped, the running ones
// stop at their next check (within about a second), and none of them reports anything from now on.
// Waits at most the time given for their workers to let go of them; true when they all did. New
// requests are taken again once it returns.
bool Host_Http_EndAll(int32_t waitMilliseconds);
// How long the end of a game, or of the process, waits for the transfers it abandons.
inline constexpr int32_t kHostHttpEndWaitMilliseconds = 2000;
// The same, for good (the process ends): every request after it is refused. Also made at exit,
// before the client's library is cleaned up, when a request was ever made.
bool Host_Http_Close(int32_t waitMilliseconds);
// The most transfers that ran at the same time since the last call (tests check the bound with it).
int32_t Host_Http_TakePeakConcurrency();
