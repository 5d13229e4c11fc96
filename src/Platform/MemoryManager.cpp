// Minimal allocator (header blocks only); the pooled implementation replaces this.
#include "Platform/MemoryManager.h"
#include <cstdlib>
#include <cstring>

namespace MemoryManager {
void Init() {}
void* AllocRaw(size_t size, bool zero) { return zero ? calloc(1, size) : malloc(size); }
void* Alloc(size_t size, const char*, int, bool zero) { return size ? AllocRaw(size, zero) : nullptr; }
void Free(void* p) { free(p); }
void* ReAlloc(void* p, size_t size, const char*, int) { return realloc(p, size); }
void ReAllocInto(void** p, size_t size, const char* f, int l) { *p = ReAlloc(*p, size, f, l); }
void* AllocAligned(size_t size, size_t align, const char*, int, bool zero) {
    void* p = aligned_alloc(align, (size + align - 1) / align * align);
    if (p && zero) memset(p, 0, size);
    return p;
}
bool IsManagedBlock(const void*) { return false; }
void DumpStats(MemoryStatsCallback, void*, int) {}
int64_t GetPoolFreeBytes() { return 0; }
static MemoryOutOfMemoryCallback s_oom;
void SetOutOfMemoryCallback(MemoryOutOfMemoryCallback c) { s_oom = c; }
MemoryOutOfMemoryCallback GetOutOfMemoryCallback() { return s_oom; }
int64_t BytesInUse() { return 0; }
int64_t PeakBytesInUse() { return 0; }
int32_t LiveBlocks() { return 0; }
}  // namespace MemoryManager

extern "C" {
void* pz_malloc(size_t size) { return size ? malloc(size) : nullptr; }
void* pz_calloc(size_t count, size_t size) { return count * size ? calloc(count, size) : nullptr; }
void* pz_realloc(void* p, size_t size) { return realloc(p, size); }
char* pz_strdup(const char* text) { return strdup(text); }
void pz_free(void* p) { free(p); }
}
int MemoryManager_PushContext(const char*) { return 0; }
void MemoryManager_PopContext(int) {}
