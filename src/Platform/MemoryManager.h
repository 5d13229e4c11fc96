// The program-wide allocator: source-located allocation, small-block pools, usage statistics and
// the out-of-memory report. Every block of the run-time's own code comes from here.
#pragma once
#include <cstddef>
#include <cstdint>

using MemoryOutOfMemoryCallback = void (*)(const char* text, int32_t code);
using MemoryStatsCallback = void (*)(void* user, const char* name, int64_t value);

namespace MemoryManager {
void Init();
void* Alloc(size_t size, const char* file, int line, bool zero);
void* AllocRaw(size_t size, bool zero);
void Free(void* p);
void* ReAlloc(void* p, size_t size, const char* file, int line);
void ReAllocInto(void** p, size_t size, const char* file, int line);
void* AllocAligned(size_t size, size_t align, const char* file, int line, bool zero);
bool IsManagedBlock(const void* p);
void DumpStats(MemoryStatsCallback callback, void* user, int quiet);
int64_t GetPoolFreeBytes();
void SetOutOfMemoryCallback(MemoryOutOfMemoryCallback callback);
MemoryOutOfMemoryCallback GetOutOfMemoryCallback();
// Header-block figures: bytes in use, their peak and the number of live blocks.
int64_t BytesInUse();
int64_t PeakBytesInUse();
int32_t LiveBlocks();
}  // namespace MemoryManager

// Source-located shorthands used everywhere in the run-time.
#define MM_Alloc(size) MemoryManager::Alloc((size), __FILE__, __LINE__, false)
#define MM_AllocZero(size) MemoryManager::Alloc((size), __FILE__, __LINE__, true)
#define MM_ReAlloc(p, size) MemoryManager::ReAlloc((p), (size), __FILE__, __LINE__)
#define MM_Free(p) MemoryManager::Free(p)

// Allocation hooks handed to libraries that accept them.
extern "C" {
void* pz_malloc(size_t size);
void* pz_calloc(size_t count, size_t size);
void* pz_realloc(void* p, size_t size);
char* pz_strdup(const char* text);
void pz_free(void* p);
}

// Labels a region of allocations; does nothing in this system.
int MemoryManager_PushContext(const char* label);
void MemoryManager_PopContext(int previous);
