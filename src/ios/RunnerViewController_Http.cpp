// HTTP requests of the view controller, carried out by the host's HTTP client; its reports go to
// the request queue by id.
#include "ios/RunnerViewController_Http.h"

#include <cstring>
#include <string>

#include "Files/Support/Support_Http.h"
#include "Platform/OutputChannel.h"
#include "host/Host_Http.h"

namespace {

// Starts requests on the host's HTTP client and passes its progress, success and failure reports
// on to the request queue, matched by id. The three entry points each fill a HostHttpRequest and
// hand it to Start. A request the client refuses to start is reported through the same failure
// function as one that fails later, so the queue hears of both in the same way. A content length
// too large for 32 bits is reported as INT32_MAX.
void OnProgress(int32_t id, int64_t contentLength, int64_t bytes) {
    LoadSave_HttpProgress(id, contentLength > INT32_MAX ? INT32_MAX : (int32_t)contentLength, (int32_t)bytes);
}

void OnFinished(int32_t id, int32_t status, const uint8_t* data, int64_t length, const char* headers, const char* url) {
    LoadSave_HttpCompleteRequest(data, status, headers, id, (int32_t)length, url);
}

void OnFailed(int32_t id, int32_t status, const char* error, const char* headers, const char* url) {
    ConsoleChannel.Printf("Download Error : %s\n", error);
    // A transfer can break off after a good status has arrived; 500 replaces it so that the queue
    // does not see a success code on a failed request.
    if (status == 200) {
        ConsoleChannel.Printf("http request failed yet has success response code\n");
        status = 500;
    }
    LoadSave_HttpFailRequest(error, status, headers, id, url);
}

// Filled by position: progress, finished, failed.
const HostHttpCallbacks kCallbacks = {OnProgress, OnFinished, OnFailed};

void Start(HostHttpRequest& request) {
    // The id and address are copied first, because the request is moved from before a refused
    // start needs them.
    int32_t id = request.id;
    std::string url = request.url;
    if (!Host_Http_Start(std::move(request), kCallbacks)) OnFailed(id, 0, "Could not start the request", "", url.c_str());
}

}  // namespace

void Platform_HttpGet(const char* url, int32_t id) {
    HostHttpRequest request;
    request.url = url;
    request.reportProgress = true;
    request.id = id;
    Start(request);
}

void Platform_HttpPost(const char* url, const char* post, int32_t id) {
    HostHttpRequest request;
    request.url = url;
    request.method = "POST";
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    // The body ends before the terminating zero. An empty text still counts as a body.
    request.body.assign(post, post + std::strlen(post));
    request.hasBody = true;
    request.id = id;
    Start(request);
}

void Platform_HttpRequest(const char* url, const char* method, const char* headers, const void* body, int32_t id,
                          int32_t bodyLength) {
    HostHttpRequest request;
    request.url = url;
    request.method = method ? method : "GET";
    request.id = id;
    std::string block = headers ? headers : "";
    for (size_t start = 0; start < block.size();) {
        size_t end = block.find("\r\n", start);
        // The last line needs no "\r\n" of its own; it runs to the end of the block, and the step
        // past it ends the loop.
        if (end == std::string::npos) end = block.size();
        std::string line = block.substr(start, end - start);
        start = end + 2;
        size_t separator = line.find(": ");
        // "Accept: text" is kept. "Accept:text" has no separator and "A: b: c" has two, so both
        // are dropped, as are empty lines.
        if (separator == std::string::npos || line.find(": ", separator + 2) != std::string::npos) continue;
        request.headers.emplace_back(line.substr(0, separator), line.substr(separator + 2));
    }
    if (body) {
        const auto* bytes = static_cast<const uint8_t*>(body);
        // A length of 0 is taken literally and gives an empty body; only a negative one measures
        // the text.
        size_t length = bodyLength < 0 ? std::strlen(static_cast<const char*>(body)) : (size_t)bodyLength;
        request.body.assign(bytes, bytes + length);
        request.hasBody = true;
    }
    Start(request);
}
