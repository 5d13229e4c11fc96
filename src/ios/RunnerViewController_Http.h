// The shell's side of HTTP requests: the entries the request queue calls to start a request, and
// the client's reports turned into the queue's progress and finish reports.
#pragma once
#include <cstdint>

// A GET with progress reports.
void Platform_HttpGet(const char* url, int32_t id);
// A POST of the text with "Content-Type: application/x-www-form-urlencoded".
void Platform_HttpPost(const char* url, const char* post, int32_t id);
// A request with the method; the header block is split at "\r\n" and each line at ": " (a line
// splitting into exactly two parts becomes a header, others are dropped). A body length below 0
// means the body is a zero-terminated text.
void Platform_HttpRequest(const char* url, const char* method, const char* headers, const void* body, int32_t id,
                          int32_t bodyLength);
