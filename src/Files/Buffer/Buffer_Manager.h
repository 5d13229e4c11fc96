// The buffer table that turns script and engine buffer indices into buffer objects, its two locks,
// the engine-facing operations on it, the buffer built-in family and the asynchronous save/load groups.
#pragma once
#include <cstdint>

#include "Files/Support/Support_AsyncQueue.h"

class IBuffer;
class Mutex;
struct RValue;

// Held by the frame body around every frame; made by Buffer_Manager_Init.
extern Mutex* g_pBufferMutex;

// The buffer in the slot; null outside 0..capacity - 1, for an empty slot, and for a slot another
// thread is still filling. No lock.
IBuffer* Buffer_Get(int32_t index);
// A new buffer in the lowest empty slot; its index. Types buffer_fixed, buffer_grow, buffer_wrap and
// buffer_vbuffer make a CBuffer, buffer_fast a CFastBuffer; any other type raises the buffer-type
// error and gives -1 with no slot taken. -1 also when the table cannot grow.
int32_t Buffer_Create(int32_t size, int32_t type, int32_t alignment);
// A buffer holding count bytes (used size count) in the lowest empty slot; its index. buffer_fast
// copies the bytes (position at their end) and frees them when owns is set; other types are built
// over the bytes (position 0) and free them on deletion when owns is set. -1 (owned bytes freed)
// on failure.
int32_t Buffer_CreateFromData(void* bytes, int32_t count, bool owns, int32_t type, int32_t alignment);
// The owner lets go: empties the slot and deletes the buffer, or, while holders keep it (its
// reference count above 0), leaves it to the release of the last of them.
void Buffer_Free(int32_t index);
// A holder keeps the buffer itself, never its index, which a deleted buffer's successor may take.
// Main thread, like every reference-count change.
void Buffer_AddRef(IBuffer* buffer);
// Ends one holder's reference ("Decrementing buffer ref count to less than zero\n" when there was
// none); the last one deletes a buffer its owner already let go of.
void Buffer_Release(IBuffer* buffer);
// Whether the slot holds this very buffer.
bool Buffer_IsAt(int32_t index, const IBuffer* buffer);
// The identity (IBuffer::m_serial) of the buffer in the slot; 0 for none. Any thread.
uint64_t Buffer_SerialAt(int32_t index);
// Buffers let go of by their owners and still held (tests and leak checks).
int32_t Buffer_DetachedCount();
// End of game, after every holder that keeps a buffer's bytes (buffer sounds, play queues,
// video_draw, GIF encoders) let go: deletes every buffer, held or not and in the table or not (the
// requests still holding one go with the game without touching it), keeps the capacity, and forgets
// the open asynchronous group with its pending items.
void Buffer_FreeAll();
// The number of used slots; the last used index (-1 when none) and the capacity when asked for.
int32_t Buffer_GetUsage(int32_t* lastUsed, int32_t* capacity);
// WriteBlock of buffer_u8 bytes / Write of one value at the position. A bad index raises
// "Illegal Buffer Index %d" and gives -1.
int32_t Buffer_WriteBytes(int32_t index, const void* bytes, int32_t count);
int32_t Buffer_WriteValue(int32_t index, int32_t type, const RValue* value);

// Makes both locks and registers the 41 buffer built-ins in their fixed order.
void Buffer_Manager_Init();

// ---- Vertex buffers, reached through the graphics subsystem ----
// What the vertex-buffer built-ins need to know of one vertex buffer.
struct BufferVertexData {
    const uint8_t* data;   // the vertex bytes (null when none)
    int32_t vertexCount;
    bool frozen;           // the data lives only on the GPU
    int32_t vertexSize;    // bytes per vertex; -1 when the buffer has no (valid) vertex format
};
// Fills *out for an existing vertex buffer; false when there is none with that index. Installed by
// the graphics subsystem; until it is, no vertex buffer exists.
using BufferVertexSourceFn = bool (*)(int32_t vertexBuffer, BufferVertexData* out);
void Buffer_SetVertexSource(BufferVertexSourceFn source);

// ---- Asynchronous save/load groups ----
struct AsyncSaveLoadItem {
    AsyncSaveLoadItem* next;
    int32_t buffer;     // loads only: the index the load was given
    IBuffer* target;    // loads only: that buffer, held until the group completes
    char* fileName;     // own copy
    uint8_t* data;      // saves: own copy of the bytes; null for loads
    int32_t size;       // saves: byte count of the copy; loads: file bytes to copy, negative for all
    int32_t offset;     // saves: the source offset used; loads: the destination offset
};

// One queued group on the request list; processed and completed by the request pass.
class ASYNC_SAVE_LOAD_REQ_CONTEXT : public HTTP_REQ_CONTEXT {
public:
    // Takes the items and the group name (a memory-manager block), both made before the entry joins
    // the request list: nothing the constructor does past that point may raise.
    ASYNC_SAVE_LOAD_REQ_CONTEXT(AsyncSaveLoadItem* items, char* groupName, bool save);
    ~ASYNC_SAVE_LOAD_REQ_CONTEXT() override;
    // The per-frame step: writes or reads every file of the group, then marks the entry finished.
    static void Process(HTTP_REQ_CONTEXT* entry);

    AsyncSaveLoadItem* items;
    char* groupName;
    uint8_t saveFlag;       // 1 save, 0 load
    int32_t groupStatus = 1;  // 1 while every file succeeded, else 0
    int32_t groupError = 0;
};
// The completion step: releases the loads' buffer references and builds the {"id", "status", "error"}
// map; returns the "Save-Load" event subtype 72.
int32_t AsyncSaveLoad_Complete(HTTP_REQ_CONTEXT* entry, void* payload, int32_t* asyncMap);
