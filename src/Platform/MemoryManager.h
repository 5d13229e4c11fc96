// The program-wide allocator: source-located allocation, small-block pools, usage statistics and
// the out-of-memory report. Every block of the run-time's own code comes from here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

using MemoryOutOfMemoryCallback = void (*)(const char* text, int32_t code);
using MemoryStatsCallback = void (*)(void* user, const char* name, int64_t value);
// Fills the three figures of the statistics: bytes in use, free pooled bytes and peak use.
using MemoryInfoProvider = void (*)(int64_t* totalUsed, int64_t* free, int64_t* peak);

namespace MemoryManager {
// Whether fresh pool blocks are filled with a pattern (0x78) so that a read of memory nobody wrote
// shows itself: in debug and sanitizer builds. A Release build skips it, since the fill touches
// every page of a block up front (a 1 MB block is 256 page faults before its first use).
#if defined(VANTLE_SANITIZE) || !defined(NDEBUG)
inline constexpr bool kFillFreshBlocks = true;
#else
inline constexpr bool kFillFreshBlocks = false;
#endif
// Creates the allocator lock and turns the small-block pools on (the sanitizer build leaves them
// off so that every block is a system allocation the sanitizer can watch).
void Init();
// Null for size 0; on failure the out-of-memory report and null. The callback may throw; the
// allocator lock is released on the way out.
void* Alloc(size_t size, const char* file, int line, bool zero);
// A pooled block or a header block; no out-of-memory report.
void* AllocRaw(size_t size, bool zero);
void Free(void* p);
// Growth yields zero-filled new space (bar bytes a shrink within a pooled slot gave up); size 0
// frees and returns null; on failure the old block is left as it was and the result is null.
void* ReAlloc(void* p, size_t size, const char* file, int line);
// ReAlloc for a caller that writes the new space itself (a growing array sets each element it
// adds): growth leaves the new space as it comes, so nothing is zeroed twice.
void* ReAllocNoFill(void* p, size_t size, const char* file, int line);
void ReAllocInto(void** p, size_t size, const char* file, int line);
// align is a power of two; aligned blocks cannot be resized.
void* AllocAligned(size_t size, size_t align, const char* file, int line, bool zero);
// True for header blocks and aligned blocks; false for pooled blocks and foreign pointers.
bool IsManagedBlock(const void* p);
void DumpStats(MemoryStatsCallback callback, void* user, int quiet);
int64_t GetPoolFreeBytes();
void SetOutOfMemoryCallback(MemoryOutOfMemoryCallback callback);
MemoryOutOfMemoryCallback GetOutOfMemoryCallback();
// Header-block figures: bytes in use, their peak and the number of live blocks.
int64_t BytesInUse();
int64_t PeakBytesInUse();
int32_t LiveBlocks();

// Turns the pools on or off regardless of the build (tests of the pools use it in the sanitizer
// build). Pooled blocks stay valid and are freed correctly while the pools are off.
void SetPoolsEnabled(bool on);
bool PoolsEnabled();
// What the runner asks for once it starts a game: the pools on, except in the sanitizer build,
// where every block stays a system allocation so that a use of a freed small block is caught.
void EnablePoolsForGame();
// The element size of the pool that holds p, or 0 when p is not a pooled block.
size_t GetPooledSize(const void* p);
// The requested size of a header block (full 64-bit), or 0 for anything else.
size_t GetHeaderBlockSize(const void* p);
// Per size class (0..7): element size, elements handed out and free elements. False past the end.
bool GetPoolCounts(int sizeClass, size_t* elementSize, int32_t* handedOut, int32_t* freeCount);

// Where the statistics come from; the default reports the header-block figures less the pools'
// free bytes. The debugger link installs its own query.
void SetMemoryInfoProvider(MemoryInfoProvider provider);
// The interpreter's stack-block pool reports its free block count here (each block is 32 KiB).
void SetStackBlockFreeCounter(int32_t (*freeCount)());
// Replaces the system allocator behind header blocks (for tests: failures, huge blocks); null
// restores malloc/calloc/free. Blocks must be freed while the allocator that made them is in place.
struct SystemAllocator {
    void* (*alloc)(size_t bytes, bool zero);
    void (*release)(void* p);
};
void SetSystemAllocator(const SystemAllocator* allocator);
// Reserves `size` bytes (a multiple of 2 MiB) on a 2 MiB boundary, which the system may back with
// 2 MiB pages: reserved, not committed (a page is backed once written), never given back, and read
// by the leak checker as a root. Null where the system refuses or has no large pages; errno stays.
void* ReserveLargePageRegion(size_t size);
}  // namespace MemoryManager

// Source-located shorthands used everywhere in the run-time.
#define MM_Alloc(size) MemoryManager::Alloc((size), __FILE__, __LINE__, false)
#define MM_AllocZero(size) MemoryManager::Alloc((size), __FILE__, __LINE__, true)
#define MM_ReAlloc(p, size) MemoryManager::ReAlloc((p), (size), __FILE__, __LINE__)
#define MM_ReAllocNoFill(p, size) MemoryManager::ReAllocNoFill((p), (size), __FILE__, __LINE__)
#define MM_Free(p) MemoryManager::Free(p)

// Owns a memory-manager block until it goes out of scope or is released: a block held across a call
// that may raise (the out-of-memory report raises a script error) goes back either way.
struct MMBlockFree {
    void operator()(void* p) const { MemoryManager::Free(p); }
};
template <class T>
using MMOwned = std::unique_ptr<T, MMBlockFree>;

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
