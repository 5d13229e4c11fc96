// HTTP requests on the request list: the report handlers, header parsing, result maps and the
// http_* built-ins. The transfers themselves belong to the platform client.
#include "Files/Support/Support_Http.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Args.h"
#include "Files/IO/LoadSave.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_DsMap.h"
#include "Files/Support/Support_Registry.h"
#include "Files/Support/Support_SecureMap.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"
#include "ios/RunnerViewController_Http.h"

namespace {

// Starts web requests for scripts and turns their outcomes into result maps. A built-in checks its
// arguments and calls a LoadSave_Http* starter, which creates an entry on the shared request list
// and hands only its id to the platform client. The client's reports find the entry by that id
// under "HttpMutex", fill in status, headers, URL and body, and mark it finished last. The
// completion stored in the entry then builds the map and settles the payload. Response headers are
// the one step that takes the ds mutex inside "HttpMutex", so code holding the ds mutex must not
// go on to take "HttpMutex".
HTTP_REQUEST_CONTEXT* NewRequest(const char* url, HttpCompletionFn completion, HttpEntryFn cleanup, void* payload) {
    return new HTTP_REQUEST_CONTEXT(url, HTTP_RECEIVE_CAPACITY, completion, cleanup, payload, false);
}

// Under "HttpMutex".
HTTP_REQ_CONTEXT* HttpFindEntry(int32_t id) {
    for (HTTP_REQ_CONTEXT* e = g_pHttpRequests; e; e = e->next)
        if (e->id == id) return e;
    return nullptr;
}

bool HasWebScheme(const char* url) {
    return url && (std::strncmp(url, "http://", 7) == 0 || std::strncmp(url, "https://", 8) == 0);
}

// An entry that is not an HTTP_REQUEST_CONTEXT has no failure flag and so counts as not failed. A
// true result also tells the caller that a static_cast to that type holds.
bool Failed(HTTP_REQ_CONTEXT* entry) {
    auto* request = dynamic_cast<HTTP_REQUEST_CONTEXT*>(entry);
    return request && request->transportFailed;
}

// The value as text, as the text getter gives it.
std::string ValueText(const RValue* value) {
    if (value->Kind() == KIND_STRING) {
        const char* text = RValue_GetText(value);
        return text ? text : "";
    }
    int32_t capacity = 64;
    char* buffer = static_cast<char*>(MM_Alloc((size_t)capacity));
    if (!buffer) return "";
    char* pos = buffer;
    *pos = 0;
    // The append may move the block to a larger one, which is why it gets the addresses of all
    // three variables. Only `buffer` as it stands after the call may be read and freed.
    RValue_AppendText(&pos, &buffer, &capacity, value);
    std::string text = buffer;
    MM_Free(buffer);
    return text;
}

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

void StartRequestResult(RValue* result, int32_t id) { RValue_SetReal(result, id); }

// The destination path of a download belongs to its entry until the completion takes it: a request
// still waiting when the game ends is deleted without one.
void FreePathPayload(HTTP_REQ_CONTEXT* entry) {
    MM_Free(entry->payload);
    entry->payload = nullptr;
}

}  // namespace

HTTP_REQUEST_CONTEXT::~HTTP_REQUEST_CONTEXT() { MM_Free(error); }

int32_t LoadSave_HttpGet(const char* url, HttpCompletionFn completion, HttpEntryFn cleanup, void* payload) {
    // The entry is on the list before the client learns the id, so a report that comes at once
    // from another thread finds it. Only the id is kept, because the entry may be finished with by
    // the time the client call returns.
    int32_t id = NewRequest(url, completion, cleanup, payload)->id;
    Platform_HttpGet(url, id);
    return id;
}

int32_t LoadSave_HttpPost(const char* url, const char* post, HttpCompletionFn completion, HttpEntryFn cleanup, void* payload) {
    int32_t id = NewRequest(url, completion, cleanup, payload)->id;
    Platform_HttpPost(url, post ? post : "", id);
    return id;
}

int32_t LoadSave_HttpRequest(const char* url, const char* method, const char* headers, const void* body,
                             HttpCompletionFn completion, HttpEntryFn cleanup, void* payload, int32_t bodyLength) {
    int32_t id = NewRequest(url, completion, cleanup, payload)->id;
    Platform_HttpRequest(url, method, headers, body, id, bodyLength);
    return id;
}

void LoadSave_HttpProgress(int32_t id, int32_t contentLength, int32_t bytes) {
    MutexLock lock(Http_GetMutex());
    HTTP_REQ_CONTEXT* entry = HttpFindEntry(id);
    // Finished is the last state. A late progress report would otherwise set the entry back to
    // receiving and change the byte count its completion reads.
    if (!entry || entry->status == HTTP_STATUS_FINISHED) return;
    // `bytes` is the amount since the last report, not a total: reports of 1000 and 500 leave
    // 1500. The content length is simply replaced.
    entry->received += bytes;
    entry->contentLength = contentLength;
    entry->SetStatus(HTTP_STATUS_RECEIVING);
}

void Http_ParseResponseHeaders(HTTP_REQ_CONTEXT* entry, const char* headers) {
    if (!headers) return;
    MutexLock lock(Ds_GetMutex());
    CDsMap* map = g_DsMaps.Get(entry->headerMap);
    // The index alone does not identify the map: script may have destroyed it and a later map may
    // hold the same index. The serial tells them apart, and on a mismatch the headers are dropped.
    if (!map || map->Serial() != entry->headerMapSerial) return;
    const char* p = headers;
    while (*p) {
        // Cuts off one line, then skips the whole run of line-break characters after it, so "A:
        // 1\r\nB: 2" gives "A: 1" and "B: 2". Each pass moves `p` past at least one character, so
        // the loop ends even when the text starts with a line break.
        size_t length = std::strcspn(p, "\r\n");
        std::string token(p, length);
        p += length;
        p += std::strspn(p, "\r\n");
        // The first ": " splits the line, so "X: a: b" becomes name "X" and value "a: b". A status
        // line such as "HTTP/1.1 200 OK" has no separator and is skipped.
        size_t separator = token.find(": ");
        if (separator == std::string::npos) continue;
        map->AddStringOrReal(token.substr(0, separator).c_str(), token.c_str() + separator + 2, 0.0);
    }
}

void LoadSave_HttpCompleteRequest(const void* data, int32_t httpStatus, const char* headers, int32_t id, int32_t length,
                                  const char* finalUrl) {
    MutexLock lock(Http_GetMutex());
    HTTP_REQ_CONTEXT* entry = HttpFindEntry(id);
    // The first finish report wins; a second one, of either kind, changes nothing.
    if (!entry || entry->status == HTTP_STATUS_FINISHED) return;
    entry->httpStatus = httpStatus;
    Http_ParseResponseHeaders(entry, headers);
    if (finalUrl) {
        char* url = String_Duplicate(finalUrl);  // had before the old one goes (a refused copy raises)
        MM_Free(entry->url);
        entry->url = url;
    }
    if (data && length >= 0) {
        // The block is replaced only when the body is larger than it, as with 200000 bytes against
        // the starting 131072. The old content need not be carried over, since the full body is
        // copied in below.
        if (entry->receiveCapacity < length) {
            auto* fresh = static_cast<uint8_t*>(MM_Alloc((size_t)length));  // had first, as the url
            MM_Free(entry->receive);
            entry->receive = fresh;
            entry->receiveCapacity = entry->receive ? length : 0;
        }
        // Without a block nothing is kept, and the count is 0 rather than a length with no bytes
        // behind it.
        int32_t kept = entry->receive ? length : 0;
        if (kept > 0) std::memcpy(entry->receive, data, (size_t)kept);
        // Replaces the sum built up by progress reports with the number of bytes actually held.
        entry->received = kept;
    }
    // Set after all other fields, so an entry seen as finished is complete.
    entry->SetStatus(HTTP_STATUS_FINISHED);
}

void LoadSave_HttpFailRequest(const char* error, int32_t httpStatus, const char* headers, int32_t id, const char* finalUrl) {
    MutexLock lock(Http_GetMutex());
    HTTP_REQ_CONTEXT* entry = HttpFindEntry(id);
    if (!entry || entry->status == HTTP_STATUS_FINISHED) return;
    entry->httpStatus = httpStatus;
    Http_ParseResponseHeaders(entry, headers);
    if (finalUrl) {
        char* url = String_Duplicate(finalUrl);  // had before the old one goes (a refused copy raises)
        MM_Free(entry->url);
        entry->url = url;
    }
    // Drops what progress reports counted, so the completions do not take a partial transfer for a
    // body.
    entry->received = 0;
    if (auto* request = dynamic_cast<HTTP_REQUEST_CONTEXT*>(entry)) {
        request->transportFailed = true;
        char* text = String_Duplicate(error ? error : "");  // had first, as the url
        MM_Free(request->error);
        request->error = text;
    }
    entry->SetStatus(HTTP_STATUS_FINISHED);
}

// ---- Result maps ----

int32_t Http_TextCompletion(HTTP_REQ_CONTEXT* entry, void* payload, int32_t* asyncMap) {
    const bool failed = Failed(entry);
    std::string text;
    // After a transport failure "result" carries the reason instead of a body; "status" -1 marks
    // the difference.
    if (failed) text = static_cast<HTTP_REQUEST_CONTEXT*>(entry)->error ? static_cast<HTTP_REQUEST_CONTEXT*>(entry)->error : "";
    else if (entry->receive && entry->received > 0) text.assign(reinterpret_cast<const char*>(entry->receive), (size_t)entry->received);
    // An empty body also gives -1, so a response without content has to be recognised by
    // "http_status".
    const double status = failed || entry->received < 1 ? -1.0 : 0.0;
    *asyncMap = DsMap_Build(6, "id", (double)entry->id, (const char*)nullptr, "url", 0.0, (const char*)(entry->url ? entry->url : ""),
                            "result", 0.0, text.c_str(), "http_status", (double)entry->httpStatus, (const char*)nullptr,
                            "response_headers", (double)entry->headerMap, (const char*)nullptr, "status", status,
                            (const char*)nullptr);
    if (payload) {
        // The payload must come from the memory manager. Clearing the entry's pointer keeps a
        // later cleanup from freeing it a second time.
        MM_Free(payload);
        entry->payload = nullptr;
    }
    return HTTP_EVENT_SUBTYPE;
}

int32_t Http_FileCompletion(HTTP_REQ_CONTEXT* entry, void* payload, int32_t* asyncMap) {
    // Only a transport failure prevents the write. A response with an error status that arrives as
    // a completed request has its body written too, and an empty body writes zero bytes with
    // "status" 0 if the write succeeds.
    const char* path = static_cast<const char*>(payload);
    // A request that got no response leaves whatever file is there untouched.
    bool written = !Failed(entry) && path &&
                   Buffer_WriteWholeFile(path, entry->receive, entry->receive ? entry->received : 0) == 1;
    *asyncMap = DsMap_Build(6, "id", (double)entry->id, (const char*)nullptr, "url", 0.0, (const char*)(entry->url ? entry->url : ""),
                            "result", 0.0, path ? path : "", "http_status", (double)entry->httpStatus, (const char*)nullptr,
                            "response_headers", (double)entry->headerMap, (const char*)nullptr, "status", written ? 0.0 : -1.0,
                            (const char*)nullptr);
    // Freed only now because `path` points into the payload and the map building above still reads
    // it.
    MM_Free(payload);
    entry->payload = nullptr;
    return HTTP_EVENT_SUBTYPE;
}

int32_t Http_BufferCompletion(HTTP_REQ_CONTEXT* entry, void* payload, int32_t* asyncMap) {
    // The payload carries the reference F_HttpRequest took on the buffer, and this completion
    // gives it back whether the request succeeded or failed.
    auto* buffer = static_cast<IBuffer*>(payload);
    const bool failed = Failed(entry);
    double position = -1.0;
    if (buffer) {
        if (!failed && entry->receive && entry->received > 0) {
            int32_t end = buffer->CopyMemoryIn(entry->receive, entry->received, 0, entry->received, buffer->m_position, true,
                                               false, false);
            // A negative result from the copy leaves the buffer's position where it was.
            if (end >= 0) buffer->Seek(0, end);
        }
        // Read before the release, which may drop the last reference to the buffer.
        position = buffer->m_position;
        Buffer_Release(buffer);
    }
    // Both size fields of the map report the bytes received; the content length noted by progress
    // reports is not used here.
    const double received = failed ? 0.0 : entry->received;
    *asyncMap = DsMap_Build(8, "id", (double)entry->id, (const char*)nullptr, "url", 0.0, (const char*)(entry->url ? entry->url : ""),
                            "result", position, (const char*)nullptr, "http_status", (double)entry->httpStatus,
                            (const char*)nullptr, "response_headers", (double)entry->headerMap, (const char*)nullptr,
                            "contentLength", received, (const char*)nullptr, "sizeDownloaded", received, (const char*)nullptr,
                            "status", failed || entry->received < 1 ? -1.0 : 0.0, (const char*)nullptr);
    entry->payload = nullptr;
    return HTTP_EVENT_SUBTYPE;
}

// ---- Built-ins ----

void F_HttpGet(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Set first so that each early return hands -1 to the script; a started request overwrites it
    // with its id.
    RValue_SetReal(result, -1.0);
    const char* url = RValue_GetText(&args[0]);
    if (args[0].Kind() != KIND_STRING || !HasWebScheme(url)) return;
    StartRequestResult(result, LoadSave_HttpGet(url, Http_TextCompletion, nullptr, nullptr));
}

void F_HttpPostString(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, -1.0);
    const char* url = RValue_GetText(&args[0]);
    if (args[0].Kind() != KIND_STRING || !HasWebScheme(url)) return;
    std::string post = PZGS(args, 1);
    StartRequestResult(result, LoadSave_HttpPost(url, post.c_str(), Http_TextCompletion, nullptr, nullptr));
}

void F_HttpGetFile(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, -1.0);
    const char* url = RValue_GetText(&args[0]);
    if (args[0].Kind() != KIND_STRING || !HasWebScheme(url)) return;
    char path[LOADSAVE_PATH_SIZE];
    if (LoadSave_MapSavePath(path, PZGS(args, 1)) < 0) return;  // a name outside the save area starts nothing
    // Done before the request starts, so the directory is in place when the completion writes the
    // file.
    File_CreateDirectoryForPath(path);
    // The completion runs after this function has returned and its `path` array is gone, so the
    // entry gets its own copy.
    char* payload = String_Duplicate(path);
    if (!payload) return;
    StartRequestResult(result, LoadSave_HttpGet(url, Http_FileCompletion, FreePathPayload, payload));
}

void F_HttpRequest(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, -1.0);
    // URL and method are held as own copies, so script run by the header conversion below cannot
    // change them.
    std::string url = PZGS(args, 0);
    std::string method = PZGS(args, 1);
    const int32_t headerMap = PZGI32(args, 2);

    const bool textBody = args[3].Kind() == KIND_STRING && RValue_GetText(&args[3]) && *RValue_GetText(&args[3]);

    // The header map's entries are copied under the lock and made text after it: a key's or value's
    // toString (or valueOf) runs script, which may change the map, use the lock or delete the buffer.
    struct Header {
        RValue key, value;
    };
    std::vector<Header> copies;
    {
        MutexLock lock(Ds_GetMutex());
        if (CDsMap* map = g_DsMaps.Get(headerMap)) {
            map->ForEach([&](DsMapEntry* e) {
                Header h{};
                h.key.kind = h.value.kind = KIND_UNDEFINED;
                RValue_Copy(&h.key, &e->key);
                RValue_Copy(&h.value, &e->value);
                // Pushing hands the references in `h` over to the vector. `h` itself is therefore
                // not freed, and Release drops each reference once.
                copies.push_back(h);
            });
        }
    }
    // Declared before any conversion runs, so the copies are freed on every way out, including an
    // error raised by a toString.
    struct Release {
        std::vector<Header>& copies;
        ~Release() {
            for (Header& h : copies) {
                RValue_Free(&h.key);
                RValue_Free(&h.value);
            }
        }
    } release{copies};
    struct Line {
        std::string key, value;
        bool contentLength;
    };
    std::vector<Line> lines;
    bool refused = false;
    std::vector<int32_t> contentLengths;
    for (const Header& h : copies) {
        Line line{ValueText(&h.key), ValueText(&h.value), false};
        // Headers are joined with "\r\n" further down, so a value such as "a\r\nX: 1" would turn
        // into two header lines.
        if (HasLineBreak(line.key) || HasLineBreak(line.value)) refused = true;
        // The name matches in any letter case. The line is only marked here, because its final
        // number depends on the buffer's size, which is looked up later.
        if (h.key.Kind() == KIND_STRING && strcasecmp(line.key.c_str(), "Content-Length") == 0) {
            line.contentLength = true;
            contentLengths.push_back(RValue_ToInt32(&h.value));
        }
        lines.push_back(std::move(line));
    }
    if (refused) {
        ConsoleChannel.Printf("http_request: a header name or value holds a line break; request refused\n");
        return;
    }

    // The buffer is looked up once no more script runs.
    const int32_t bufferIndex = textBody ? -1 : PZGI32(args, 3);
    IBuffer* buffer = textBody ? nullptr : Buffer_Get(bufferIndex);
    // -1 means no limit yet. With 100 used bytes, a Content-Length of 40 lowers the limit to 40
    // and one of 500 leaves it at 100. Without a buffer the first Content-Length sets the limit
    // and smaller ones lower it.
    int32_t limit = buffer && buffer->m_usedSize != 0 ? buffer->m_usedSize : -1;
    for (const int32_t n : contentLengths)
        if (limit == -1 || n < limit) limit = n;

    // Content-Length lines are written with the computed limit instead of the script's value, so
    // 500 given for a 100-byte buffer goes out as 100.
    std::string headers;
    for (const Line& line : lines)
        headers += line.key + ": " + (line.contentLength ? std::to_string(limit) : line.value) + "\r\n";
    if (!HasWebScheme(url.c_str())) return;

    int32_t id;
    // Four cases: a non-empty text is sent as it is; no buffer sends no body; a buffer with used
    // bytes is sent up to the limit; an empty buffer is the target for the response. Only the last
    // one uses the buffer completion.
    if (textBody) {
        std::string body = RValue_GetText(&args[3]);
        id = LoadSave_HttpRequest(url.c_str(), method.c_str(), headers.c_str(), body.c_str(), Http_TextCompletion, nullptr,
                                  nullptr, -1);
    } else if (!buffer) {
        id = LoadSave_HttpRequest(url.c_str(), method.c_str(), headers.c_str(), nullptr, Http_TextCompletion, nullptr, nullptr,
                                  limit);
    } else if (buffer->m_usedSize != 0) {
        id = LoadSave_HttpRequest(url.c_str(), method.c_str(), headers.c_str(), buffer->m_data, Http_TextCompletion, nullptr,
                                  nullptr, limit < 0 ? 0 : limit);
    } else {
        // The response goes into the empty buffer; the reference keeps buffer_delete away meanwhile.
        Buffer_AddRef(buffer);
        // The reference has to be taken before this call, because the completion releases it and
        // the request may finish at any time from here on.
        id = LoadSave_HttpRequest(url.c_str(), method.c_str(), headers.c_str(), nullptr, Http_BufferCompletion, nullptr, buffer,
                                  -1);
    }
    StartRequestResult(result, id);
}
