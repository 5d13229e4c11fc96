// The request list: entries and their header maps, posting of finished events with their payloads,
// and the walk that delivers finished entries in list order and frees what they carried.
#include "Files/Support/Support_AsyncQueue.h"

#include <cstring>

#include "Files/Support/Support_DsMap.h"
#include "Files/Support/Support_Registry.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

// The buffer table's services (the buffer manager defines them).
uint64_t Buffer_SerialAt(int32_t index);
void Buffer_Free(int32_t index);

HTTP_REQ_CONTEXT* g_pHttpRequests = nullptr;
int32_t g_AsyncLoadMap = -1;

namespace {

int32_t s_NextRequestId = 0;  // under "HttpMutex"; never reset, so ids stay unique for the process
AsyncEventDeliverFn s_Deliver = nullptr;

constexpr int32_t ASYNC_EVENT_HTTP = 62;

// The last entry of the list (null when it is empty), so that appending does not walk the list: a
// frame may post thousands of events (one per network packet).
HTTP_REQ_CONTEXT* s_Tail = nullptr;

void Unlink(HTTP_REQ_CONTEXT* entry) {
    HTTP_REQ_CONTEXT* previous = nullptr;
    for (HTTP_REQ_CONTEXT** link = &g_pHttpRequests; *link; previous = *link, link = &(*link)->next) {
        if (*link == entry) {
            if (entry == s_Tail) s_Tail = previous;
            *link = entry->next;
            entry->next = nullptr;
            return;
        }
    }
}

// ---- Posted events ----

int32_t EventCompletion(HTTP_REQ_CONTEXT* entry, void* payload, int32_t* asyncMap) {
    auto* event = static_cast<AsyncEventPayload*>(payload);
    if (!event) return -1;
    *asyncMap = event->map;
    // A posted index that named no live map is delivered as it is, but nothing is destroyed for it.
    entry->asyncMapSerial = event->mapSerial ? event->mapSerial : ASYNC_MAP_NONE;
    return event->subtype;
}

void EventCleanup(HTTP_REQ_CONTEXT* entry) {
    auto* event = static_cast<AsyncEventPayload*>(entry->payload);
    if (!event) return;
    // Normally already destroyed after the event; either way only the map that was posted goes, and
    // an index that names nothing is passed over in silence.
    DsMap_DestroyIfSame(event->map, event->mapSerial);
    // The event lets go of its buffer; one a buffer sound made from it still plays outlives it.
    if (event->bufferSerial && Buffer_SerialAt(event->buffer) == event->bufferSerial) Buffer_Free(event->buffer);
    MM_Free(event);
    entry->payload = nullptr;
}

HTTP_REQ_CONTEXT* Post(int32_t map, int32_t buffer, int32_t subtype) {
    MutexLock http(Http_GetMutex());
    auto* event = (AsyncEventPayload*)MM_AllocZero(sizeof(AsyncEventPayload));
    if (!event) return nullptr;
    event->map = map;
    event->subtype = subtype;
    event->buffer = buffer;
    event->mapSerial = DsMap_SerialAt(map);
    event->bufferSerial = Buffer_SerialAt(buffer);
    HTTP_REQ_CONTEXT* entry = nullptr;
    try {
        entry = new HTTP_REQ_CONTEXT(nullptr, 0, EventCompletion, EventCleanup, event, true);
    } catch (...) {
        MM_Free(event);  // the entry that would own it was never made
        throw;
    }
    // Finished under the same lock that linked it: the next walk sees it whole.
    entry->SetStatus(HTTP_STATUS_FINISHED);
    return entry;
}

// Runs the event for the entry's async map, then destroys that map when its slot still holds the
// expected one. The map goes even when the event raises.
void DeliverWithMap(int32_t subtype, uint64_t expected) {
    int32_t index = g_AsyncLoadMap;
    uint64_t serial = DsMap_SerialAt(index);
    if (expected != ASYNC_MAP_ANY && serial != expected) serial = 0;
    // The event may destroy async_load and make a new map in its slot: the serial tells them apart.
    struct After {
        int32_t index;
        uint64_t serial;
        ~After() {
            DsMap_DestroyIfSame(index, serial);
            g_AsyncLoadMap = -1;
        }
    } after{index, serial};
    if (s_Deliver && AsyncQueue_IsDeliverable(subtype)) s_Deliver(subtype);
}

}  // namespace

Mutex* Http_GetMutex() {
    static Mutex* s_mutex = new Mutex("HttpMutex");
    return s_mutex;
}

// ---- Entries ----

HTTP_REQ_CONTEXT::HTTP_REQ_CONTEXT(const char* urlText, int32_t capacity, HttpCompletionFn onComplete, HttpEntryFn onCleanup,
                                   void* data, bool append) {
    MutexLock http(Http_GetMutex());
    MutexLock ds(Ds_GetMutex());
    // Everything the entry owns is made before it joins the list: a failed allocation may raise,
    // and the list must never keep an entry whose construction was left (its block is freed).
    try {
        if (capacity > 0) {
            receive = (uint8_t*)MM_Alloc((size_t)capacity);
            if (receive) memset(receive, 0xFF, (size_t)capacity);
        }
        receiveCapacity = receive ? capacity : 0;
        url = String_Duplicate(urlText);
        CDsMap* headers = new CDsMap(DS_MAP_DEFAULT_BUCKETS);
        try {
            headerMap = DsMap_Publish(headers);
        } catch (...) {
            DsMap_Discard(headers);
            throw;
        }
        if (headerMap < 0) DsMap_Discard(headers);
        else headerMapSerial = headers->Serial();
    } catch (...) {
        MM_Free(receive);
        MM_Free(url);
        throw;
    }
    if (append && g_pHttpRequests) {
        s_Tail->next = this;
        s_Tail = this;
    } else {
        next = g_pHttpRequests;
        g_pHttpRequests = this;
        if (!next) s_Tail = this;
    }
    completion = onComplete;
    cleanup = onCleanup;
    payload = data;
    id = s_NextRequestId++;
}

HTTP_REQ_CONTEXT::~HTTP_REQ_CONTEXT() {
    MutexLock http(Http_GetMutex());
    MM_Free(receive);
    receive = nullptr;
    MM_Free(url);
    url = nullptr;
    // A script may have destroyed the header map and reused its slot: only our own map goes.
    if (headerMap != -1) DsMap_DestroyIfSame(headerMap, headerMapSerial);
    headerMap = -1;
}

void HTTP_REQ_CONTEXT::SetStatus(int32_t newStatus) {
    MutexLock http(Http_GetMutex());
    status.store(newStatus);
}

// ---- Posting ----

HTTP_REQ_CONTEXT* PostAsyncEvent(int32_t map, int32_t subtype) { return Post(map, -1, subtype); }

HTTP_REQ_CONTEXT* PostAsyncEventWithBuffer(int32_t map, int32_t buffer, int32_t subtype) { return Post(map, buffer, subtype); }

// ---- The walk ----

AsyncEventDeliverFn AsyncQueue_SetDeliverer(AsyncEventDeliverFn deliver) {
    AsyncEventDeliverFn previous = s_Deliver;
    s_Deliver = deliver;
    return previous;
}

bool AsyncQueue_IsDeliverable(int32_t subtype) { return subtype >= 60 && subtype <= 75 && subtype != 65; }

void AsyncQueue_Drain() {
    MutexLock http(Http_GetMutex());
    MutexLock ds(Ds_GetMutex());
    HTTP_REQ_CONTEXT* entry = g_pHttpRequests;
    while (entry) {
        HTTP_REQ_CONTEXT* following = entry->next;
        if (!entry->active) {
            entry = following;
            continue;
        }
        if (entry->process) entry->process(entry);
        int32_t status = entry->status.load();
        if (status == HTTP_STATUS_FINISHED) {
            Unlink(entry);
            // The entry leaves the list before its event runs, so whatever happens in the event, it
            // is cleaned up and deleted exactly once.
            struct Finish {
                HTTP_REQ_CONTEXT* entry;
                ~Finish() {
                    if (entry->cleanup) entry->cleanup(entry);
                    delete entry;
                }
            } finish{entry};
            g_AsyncLoadMap = -1;
            int32_t subtype = entry->completion ? entry->completion(entry, entry->payload, &g_AsyncLoadMap) : -1;
            DeliverWithMap(subtype, entry->asyncMapSerial);
            entry = g_pHttpRequests;
            continue;
        }
        if (status == HTTP_STATUS_RECEIVING && entry->completion) {
            g_AsyncLoadMap = DsMap_Build(5, "id", (double)entry->id, (const char*)nullptr, "status", 1.0, (const char*)nullptr, "url",
                                         0.0, entry->url ? entry->url : "", "contentLength", (double)entry->contentLength,
                                         (const char*)nullptr, "sizeDownloaded", (double)entry->received, (const char*)nullptr);
            DeliverWithMap(ASYNC_EVENT_HTTP, ASYNC_MAP_ANY);
        }
        entry = following;
    }
}

void AsyncQueue_Clear() {
    MutexLock http(Http_GetMutex());
    MutexLock ds(Ds_GetMutex());
    while (HTTP_REQ_CONTEXT* entry = g_pHttpRequests) {
        Unlink(entry);
        if (entry->cleanup) entry->cleanup(entry);
        delete entry;
    }
}

int32_t AsyncQueue_Count() {
    MutexLock http(Http_GetMutex());
    int32_t count = 0;
    for (HTTP_REQ_CONTEXT* entry = g_pHttpRequests; entry; entry = entry->next) ++count;
    return count;
}

int32_t AsyncQueue_PeekNextRequestId() {
    MutexLock lock(*Http_GetMutex());
    return s_NextRequestId;
}
