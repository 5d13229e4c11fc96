// The request list that carries every asynchronous result into the game in posting order: its entry
// record, "HttpMutex", posting of finished events from any thread, and the per-frame walk that the
// runner's dispatcher calls on the main thread.
#pragma once
#include <atomic>
#include <cstdint>

class Mutex;
class HTTP_REQ_CONTEXT;

// (entry, payload, out async-map index) -> event subtype; called once when the entry is finished.
using HttpCompletionFn = int32_t (*)(HTTP_REQ_CONTEXT* entry, void* payload, int32_t* asyncMap);
// Called after the completion (clean-up) or on every walk while listed (per-frame handler).
using HttpEntryFn = void (*)(HTTP_REQ_CONTEXT* entry);

enum HttpRequestStatus : int32_t {
    HTTP_STATUS_STARTED = 1,
    HTTP_STATUS_RECEIVING = 3,
    HTTP_STATUS_FINISHED = 7,
};

// What an entry's asynchronous map must be for the walk to destroy it after the event.
constexpr uint64_t ASYNC_MAP_ANY = 0;             // whatever live map the index names then
constexpr uint64_t ASYNC_MAP_NONE = ~uint64_t(0);  // nothing: the posted index named no live map

// "HttpMutex": recursive, made on first use. Taken before "DsMutex" wherever both are held.
Mutex* Http_GetMutex();

class HTTP_REQ_CONTEXT {
public:
    // Links the new entry into the request list (at the tail with append set and a non-empty list,
    // else at the head), with a fresh id and a new 256-bucket header map of its own.
    HTTP_REQ_CONTEXT(const char* url, int32_t receiveCapacity, HttpCompletionFn completion, HttpEntryFn cleanup, void* payload,
                     bool append);
    // Frees the receive block and the URL, and destroys the header map when its slot still holds it.
    // The payload belongs to the handlers.
    virtual ~HTTP_REQ_CONTEXT();
    HTTP_REQ_CONTEXT(const HTTP_REQ_CONTEXT&) = delete;
    HTTP_REQ_CONTEXT& operator=(const HTTP_REQ_CONTEXT&) = delete;

    // Status changes from any thread go through here (under "HttpMutex").
    void SetStatus(int32_t newStatus);

    HTTP_REQ_CONTEXT* next = nullptr;
    uint8_t* receive = nullptr;  // owned; 0xFF-filled when made
    void* payload = nullptr;
    char* url = nullptr;         // owned
    HttpCompletionFn completion = nullptr;
    HttpEntryFn cleanup = nullptr;
    HttpEntryFn process = nullptr;
    uint8_t active = 1;
    std::atomic<int32_t> status{HTTP_STATUS_STARTED};
    int32_t id = 0;
    int32_t httpStatus = 200;
    int32_t headerMap = -1;
    int32_t subclassWord = 0;
    int32_t receiveCapacity = 0;
    int32_t received = 0;
    int32_t contentLength = -1;
    // Identities of the maps this entry may destroy: its header map, and (set by a completion) the
    // map the async-map index must still hold after the event.
    uint64_t headerMapSerial = 0;
    uint64_t asyncMapSerial = ASYNC_MAP_ANY;
};

// The payload of a posted event. The map and buffer were handed over by the producer; their
// identities at posting decide whether the clean-up may let go of what the indices name later (a
// buffer the event deleted may have been followed by another at the same index and address).
struct AsyncEventPayload {
    int32_t map;
    int32_t subtype;
    int32_t buffer;  // -1 when none
    uint64_t mapSerial;
    uint64_t bufferSerial;  // 0 when the index named no buffer
};

// The request list: head (null when empty), walked and changed under "HttpMutex".
extern HTTP_REQ_CONTEXT* g_pHttpRequests;

// Queues a finished event carrying the map (and buffer) as the last entry, so events are delivered
// in posting order. Any thread. The producer must not use the map or buffer afterwards.
HTTP_REQ_CONTEXT* PostAsyncEvent(int32_t map, int32_t subtype);
HTTP_REQ_CONTEXT* PostAsyncEventWithBuffer(int32_t map, int32_t buffer, int32_t subtype);

// The index of the ds_map the running asynchronous event sees as `async_load`; -1 outside one.
// Main thread only.
extern int32_t g_AsyncLoadMap;

// ---- The runner's side ----
// Runs the "Other" event of an asynchronous subtype (60 to 75 except 65) on every instance that has
// it, with g_AsyncLoadMap as `async_load`. The runner installs its dispatcher here; with none
// installed, the walk still finishes and frees every entry and nothing is delivered.
using AsyncEventDeliverFn = void (*)(int32_t subtype);
// Returns the previous deliverer.
AsyncEventDeliverFn AsyncQueue_SetDeliverer(AsyncEventDeliverFn deliver);
// Whether an event of the subtype reaches instances.
bool AsyncQueue_IsDeliverable(int32_t subtype);

// The per-frame walk (main thread): holds "HttpMutex" then "DsMutex" throughout; runs per-frame
// handlers, delivers every finished entry in list order (its map destroyed after the event when the
// slot still holds it, its clean-up run, the entry deleted), and a progress event (62) for every entry
// still receiving.
void AsyncQueue_Drain();
// Deletes every entry (clean-ups run, nothing delivered): end of game.
void AsyncQueue_Clear();
// Entries in the list (statistics and tests).
int32_t AsyncQueue_Count();
// The id the next request will get (a back end that starts no request still answers with it).
int32_t AsyncQueue_PeekNextRequestId();
