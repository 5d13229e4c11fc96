// libcurl behind the host's HTTP client: request set-up with the safe transport options, header
// and body collection, and the worker threads.
#include "host/Host_Http.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "Files/IO/IO_Limits.h"
#include "host/Host_Libraries.h"

namespace {

// libcurl is opened at the first request, not at every start: most games make none, and loading it
// (with the libraries it pulls in) is part of every start otherwise.
#define HOST_CURL_FUNCTIONS(X)               \
    X(kHostHttpLibrary, curl_global_init)    \
    X(kHostHttpLibrary, curl_easy_init)      \
    X(kHostHttpLibrary, curl_easy_setopt)    \
    X(kHostHttpLibrary, curl_easy_getinfo)   \
    X(kHostHttpLibrary, curl_easy_perform)   \
    X(kHostHttpLibrary, curl_easy_strerror)  \
    X(kHostHttpLibrary, curl_easy_cleanup)   \
    X(kHostHttpLibrary, curl_slist_append)   \
    X(kHostHttpLibrary, curl_slist_free_all)

// The functions, typed from the library's own header.
struct Curl {
    HOST_CURL_FUNCTIONS(HOST_LIBRARY_MEMBER)
};

constexpr HostLibraryEntry<Curl> kCurlTable[] = {HOST_CURL_FUNCTIONS(HOST_LIBRARY_ENTRY)};

void CloseAtExit();

// Loaded once for the process, at the first request (Host_Http_Start); null (with the reason in `error`)
// when the library or a function is missing.
const Curl* CurlFunctions(std::string* error) {
    // Once, before any transfer: the library's global set-up is not safe beside other calls of it.
    return Host_Libraries_Table<kCurlTable>(error, [](const Curl& api) {
        api.curl_global_init(CURL_GLOBAL_DEFAULT);
        // Registered after the library's set-up, so at exit it runs before the clean-up the library
        // and its TLS library registered: no transfer is left inside them while they are torn down.
        std::atexit(CloseAtExit);
    });
}

struct Transfer;

// The pool: requests wait in order for one of at most maxConcurrent workers. `started` counts the
// requests queued and not yet done with their last report, `active` those a worker runs. Ending the
// requests moves to a new generation: a transfer of an older one is abandoned and reports nothing.
// The pool is made once and never destroyed: a worker the end could not wait for may still read
// it while the process's static objects go.
struct HttpPool {
    std::mutex mutex;
    std::condition_variable idle;      // started fell to 0
    std::condition_variable finished;  // active fell to 0
    std::deque<Transfer*> waiting;
    int32_t workers = 0;
    int32_t started = 0;
    int32_t active = 0;
    int32_t peakActive = 0;
    HostHttpLimits limits = Host_Http_StandardLimits();
    bool closing = false;  // no request is taken while the requests end
    bool closed = false;   // for good: the process is ending
    std::atomic<uint64_t> generation{0};
};

HttpPool& Pool() {
    static HttpPool* const s_pool = new HttpPool;
    return *s_pool;
}

struct Transfer {
    HostHttpRequest request;
    HostHttpCallbacks callbacks;
    std::vector<uint8_t> data;
    std::vector<std::string> headerLines;
    const Curl* api = nullptr;
    CURL* curl = nullptr;
    bool tooLarge = false;
    int64_t headerBytes = 0;
    bool headersTooLarge = false;
    HostHttpLimits limits{};
    uint64_t generation = 0;
};

// Whether the transfer still belongs to the requests of now (it may report, and go on).
bool Current(const Transfer* t) { return t->generation == Pool().generation.load(std::memory_order_acquire); }

void CloseAtExit() { Host_Http_Close(kHostHttpEndWaitMilliseconds); }

bool IsTokenChar(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || std::strchr("!#$%&'*+-.^_`|~", c);
}

bool IsToken(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (!c || !IsTokenChar(c)) return false;
    return true;
}

bool IsHeaderValue(const std::string& text) {
    for (unsigned char c : text)
        if (c == '\r' || c == '\n' || c == 0) return false;
    return true;
}

size_t OnBody(char* bytes, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if ((int64_t)(t->data.size() + n) > t->limits.maxBodyBytes) {
        t->tooLarge = true;
        return 0;  // ends the transfer as an error
    }
    t->data.insert(t->data.end(), bytes, bytes + n);
    if (t->request.reportProgress && t->callbacks.progress && Current(t)) {
        curl_off_t length = -1;
        t->api->curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        t->callbacks.progress(t->request.id, length, (int64_t)n);
    }
    return n;
}

size_t OnHeader(char* bytes, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    // Counted over the whole transfer: a peer that answers with endless headers, or endless interim
    // responses (each clears the kept lines), is cut off.
    t->headerBytes += (int64_t)n;
    if (t->headerBytes > t->limits.maxHeaderBytes) {
        t->headersTooLarge = true;
        return 0;  // ends the transfer as an error
    }
    std::string line(bytes, n);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // Each response of a redirect chain starts with its status line: keep the last response's headers.
    if (line.compare(0, 5, "HTTP/") == 0) t->headerLines.clear();
    else if (line.find(':') != std::string::npos) t->headerLines.push_back(line);
    return n;
}

// Called by the library while a transfer runs (at least once a second, waiting or not): a transfer
// whose requests were ended stops here.
int OnTransferInfo(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return Current(static_cast<const Transfer*>(user)) ? 0 : 1;
}

std::string HeaderText(const Transfer& t) {
    std::string text;
    for (const std::string& line : t.headerLines) {
        size_t colon = line.find(':');
        size_t value = line.find_first_not_of(" \t", colon + 1);
        text += line.substr(0, colon) + ": " + (value == std::string::npos ? "" : line.substr(value)) + "\r\n";
    }
    return text;
}

void Run(Transfer* t) {
    HostHttpRequest& r = t->request;
    std::string refusal;
    if (!r.method.empty() && !IsToken(r.method)) refusal = "Refused request method";
    for (const auto& [name, value] : r.headers)
        if (!IsToken(name) || !IsHeaderValue(value)) refusal = "Refused request header";
    if (!refusal.empty()) {
        if (Current(t)) t->callbacks.failed(r.id, 0, refusal.c_str(), "", r.url.c_str());
        return;
    }
    // Without the library the request fails as one that reached nothing does.
    std::string missing;
    t->api = CurlFunctions(&missing);
    if (!t->api) {
        if (Current(t)) t->callbacks.failed(r.id, 0, missing.c_str(), "", r.url.c_str());
        return;
    }
    const Curl& api = *t->api;
    t->curl = api.curl_easy_init();
    if (!t->curl) {
        if (Current(t)) t->callbacks.failed(r.id, 0, "Out of memory", "", r.url.c_str());
        return;
    }
    CURL* c = t->curl;
    char error[CURL_ERROR_SIZE] = {};
    // Each option that keeps the transfer safe and bounded must take: a library too old to know one
    // (the library is found by its SONAME at run time) would otherwise run the transfer without it.
    bool bounded = api.curl_easy_setopt(c, CURLOPT_URL, r.url.c_str()) == CURLE_OK;
    bounded &= api.curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    bounded &= api.curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
    bounded &= api.curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
    bounded &= api.curl_easy_setopt(c, CURLOPT_MAXREDIRS, (long)t->limits.maxRedirects) == CURLE_OK;
    bounded &= api.curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    bounded &= api.curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    bounded &= api.curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    bounded &= api.curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, (long)t->limits.connectSeconds) == CURLE_OK;
    bounded &= api.curl_easy_setopt(c, CURLOPT_TIMEOUT, (long)t->limits.totalSeconds) == CURLE_OK;
    bounded &= api.curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, (long)t->limits.lowSpeedBytes) == CURLE_OK;
    bounded &= api.curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, (long)t->limits.lowSpeedSeconds) == CURLE_OK;
    // The library's own size limit besides the body counter: a body announced longer than the limit
    // fails before any of it is read (the counter alone would read up to the limit first).
    bounded &= api.curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)t->limits.maxBodyBytes) == CURLE_OK;
    // Ending the requests (the game's end, the process's) must be able to stop a transfer that waits.
    bounded &= api.curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnTransferInfo) == CURLE_OK;
    bounded &= api.curl_easy_setopt(c, CURLOPT_XFERINFODATA, t) == CURLE_OK;
    bounded &= api.curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    if (!bounded) {
        api.curl_easy_cleanup(c);
        if (Current(t)) t->callbacks.failed(r.id, 0, "The HTTP library lacks an option every transfer needs", "", r.url.c_str());
        return;
    }
    api.curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    api.curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
    api.curl_easy_setopt(c, CURLOPT_WRITEDATA, t);
    api.curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
    api.curl_easy_setopt(c, CURLOPT_HEADERDATA, t);
    curl_slist* list = nullptr;
    for (const auto& [name, value] : r.headers) {
        // The body's length is the client's to announce: a different one would desynchronise the stream.
        if (strcasecmp(name.c_str(), "Content-Length") == 0) continue;
        list = api.curl_slist_append(list, (name + ": " + value).c_str());
    }
    if (r.hasBody) {
        list = api.curl_slist_append(list, "Expect:");
        api.curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)r.body.size());
        api.curl_easy_setopt(c, CURLOPT_POSTFIELDS, r.body.empty() ? "" : (const char*)r.body.data());
    }
    if (r.method == "HEAD") api.curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    else if (!r.method.empty() && !(r.method == "GET" && !r.hasBody) && !(r.method == "POST" && r.hasBody))
        api.curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    if (list) api.curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);

    CURLcode code = api.curl_easy_perform(c);
    long status = 0;
    api.curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    char* effective = nullptr;
    api.curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
    std::string finalUrl = effective ? effective : r.url;
    std::string headers = HeaderText(*t);
    if (!Current(t)) {
        // Abandoned: the requests it would report to are gone.
    } else if (code == CURLE_OK) {
        t->callbacks.finished(r.id, (int32_t)status, t->data.data(), (int64_t)t->data.size(), headers.c_str(), finalUrl.c_str());
    } else {
        std::string reason = t->tooLarge || code == CURLE_FILESIZE_EXCEEDED ? "Response too large"
                             : t->headersTooLarge                           ? "Response headers too large"
                                                                            : (error[0] ? error : api.curl_easy_strerror(code));
        t->callbacks.failed(r.id, (int32_t)status, reason.c_str(), headers.c_str(), finalUrl.c_str());
    }
    api.curl_slist_free_all(list);
    api.curl_easy_cleanup(c);
}

// A worker takes waiting requests until none is left.
void Work() {
    HttpPool& pool = Pool();
    for (;;) {
        Transfer* t;
        {
            std::lock_guard<std::mutex> lock(pool.mutex);
            if (pool.waiting.empty() || pool.closing || pool.closed) {
                --pool.workers;
                return;
            }
            t = pool.waiting.front();
            pool.waiting.pop_front();
            if (++pool.active > pool.peakActive) pool.peakActive = pool.active;
        }
        Run(t);
        delete t;
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (--pool.active == 0) pool.finished.notify_all();
        if (--pool.started == 0) pool.idle.notify_all();
    }
}

// Under the pool's lock: the waiting requests go without a report, the running ones are told to
// stop, and the caller waits (at most the time given) for their workers to be done with them.
bool EndRequests(HttpPool& pool, std::unique_lock<std::mutex>& lock, int32_t waitMilliseconds) {
    pool.closing = true;
    pool.generation.fetch_add(1, std::memory_order_acq_rel);
    for (Transfer* t : pool.waiting) delete t;
    pool.started -= int32_t(pool.waiting.size());
    pool.waiting.clear();
    if (pool.started == 0) pool.idle.notify_all();
    const bool done = pool.finished.wait_for(lock, std::chrono::milliseconds(std::max(waitMilliseconds, 0)),
                                             [&pool] { return pool.active == 0; });
    pool.closing = false;
    return done;
}

}  // namespace

HostHttpLimits Host_Http_StandardLimits() {
    return {IO_HTTP_MAX_BODY_BYTES,    IO_HTTP_CONNECT_SECONDS, IO_HTTP_TOTAL_SECONDS,  IO_HTTP_LOW_SPEED_BYTES,
            IO_HTTP_LOW_SPEED_SECONDS, IO_HTTP_MAX_REDIRECTS,   IO_HTTP_MAX_CONCURRENT, IO_HTTP_MAX_WAITING,
            IO_HTTP_MAX_HEADER_BYTES};
}

void Host_Http_SetLimits(const HostHttpLimits& limits) {
    HttpPool& pool = Pool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.limits = limits;
}

bool Host_Http_Start(HostHttpRequest request, const HostHttpCallbacks& callbacks) {
    // The library is set up here, on the caller's thread, before any worker exists: the clean-up at
    // exit is then registered before the first worker can start a transfer, and no worker is ever
    // inside the library's own set-up while the process ends. A missing library fails the request
    // in its worker, as before.
    std::string missing;
    CurlFunctions(&missing);
    HttpPool& pool = Pool();
    auto* t = new Transfer();
    t->request = std::move(request);
    t->callbacks = callbacks;
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (pool.closing || pool.closed) {
        delete t;
        return false;
    }
    t->limits = pool.limits;
    t->generation = pool.generation.load(std::memory_order_relaxed);
    // Requests that will wait for a turn: those queued, less the ones a started worker (or one
    // about to be started) takes at once.
    const int32_t idleWorkers = pool.workers - pool.active;
    const int32_t newWorkers = pool.limits.maxConcurrent > pool.workers ? pool.limits.maxConcurrent - pool.workers : 0;
    if ((int32_t)pool.waiting.size() + 1 - idleWorkers - newWorkers > pool.limits.maxWaiting) {
        delete t;
        return false;
    }
    pool.waiting.push_back(t);
    ++pool.started;
    if (pool.workers < pool.limits.maxConcurrent) {
        try {
            std::thread(Work).detach();
            ++pool.workers;
        } catch (...) {
            if (pool.workers == 0) {
                // No worker runs to take it: it is not queued after all.
                pool.waiting.pop_back();
                --pool.started;
                delete t;
                return false;
            }
        }
    }
    return true;
}

void Host_Http_WaitIdle() {
    HttpPool& pool = Pool();
    std::unique_lock<std::mutex> lock(pool.mutex);
    pool.idle.wait(lock, [&pool] { return pool.started == 0; });
}

bool Host_Http_EndAll(int32_t waitMilliseconds) {
    HttpPool& pool = Pool();
    std::unique_lock<std::mutex> lock(pool.mutex);
    return EndRequests(pool, lock, waitMilliseconds);
}

bool Host_Http_Close(int32_t waitMilliseconds) {
    HttpPool& pool = Pool();
    std::unique_lock<std::mutex> lock(pool.mutex);
    pool.closed = true;
    return EndRequests(pool, lock, waitMilliseconds);
}

int32_t Host_Http_TakePeakConcurrency() {
    HttpPool& pool = Pool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    int32_t peak = pool.peakActive;
    pool.peakActive = pool.active;
    return peak;
}

#undef HOST_CURL_FUNCTIONS
