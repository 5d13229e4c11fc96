// HTTP requests on the request list: starting them, the client's progress and finish reports,
// response headers into the entry's header map, the result maps, and the http_* built-ins.
#pragma once
#include <cstdint>

#include "Files/Support/Support_AsyncQueue.h"

class CInstance;
struct RValue;

// Bytes every request's receive block starts with.
constexpr int32_t HTTP_RECEIVE_CAPACITY = 0x20000;
// The asynchronous event subtype of every HTTP result.
constexpr int32_t HTTP_EVENT_SUBTYPE = 62;

// A request entry: the queue's entry with what a transport failure leaves behind.
class HTTP_REQUEST_CONTEXT : public HTTP_REQ_CONTEXT {
public:
    using HTTP_REQ_CONTEXT::HTTP_REQ_CONTEXT;
    ~HTTP_REQUEST_CONTEXT() override;
    // Set by a failure report: no response arrived; `error` says why (owned).
    bool transportFailed = false;
    char* error = nullptr;
};

// Each queues a request entry (receive block of HTTP_RECEIVE_CAPACITY, at the head of the list)
// and hands it to the platform client; the entry's id.
int32_t LoadSave_HttpGet(const char* url, HttpCompletionFn completion, HttpEntryFn cleanup, void* payload);
int32_t LoadSave_HttpPost(const char* url, const char* post, HttpCompletionFn completion, HttpEntryFn cleanup, void* payload);
// A body length below 0 means the body is a zero-terminated text.
int32_t LoadSave_HttpRequest(const char* url, const char* method, const char* headers, const void* body,
                             HttpCompletionFn completion, HttpEntryFn cleanup, void* payload, int32_t bodyLength);

// The client's reports, from any thread (each takes "HttpMutex"); ids not in the list are ignored.
void LoadSave_HttpProgress(int32_t id, int32_t contentLength, int32_t bytes);
void LoadSave_HttpCompleteRequest(const void* data, int32_t httpStatus, const char* headers, int32_t id, int32_t length,
                                  const char* finalUrl);
// No response: the entry finishes with nothing received and the reason kept apart from any data.
void LoadSave_HttpFailRequest(const char* error, int32_t httpStatus, const char* headers, int32_t id, const char* finalUrl);
// Adds "name: value" lines of a header text to the entry's header map (a repeated name keeps its
// first value; lines without ": " are skipped).
void Http_ParseResponseHeaders(HTTP_REQ_CONTEXT* entry, const char* headers);

// The result maps (subtype 62): text into "result", the body written to the payload's file path,
// or the body copied into the payload's buffer.
int32_t Http_TextCompletion(HTTP_REQ_CONTEXT* entry, void* payload, int32_t* asyncMap);
int32_t Http_FileCompletion(HTTP_REQ_CONTEXT* entry, void* payload, int32_t* asyncMap);
int32_t Http_BufferCompletion(HTTP_REQ_CONTEXT* entry, void* payload, int32_t* asyncMap);

void F_HttpGet(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_HttpPostString(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_HttpGetFile(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_HttpRequest(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
