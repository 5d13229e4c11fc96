// The program-wide allocator: size-class pools, 32-byte header blocks, aligned blocks, usage figures
// and the out-of-memory report; also the program's scalar operator new and operator delete.
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Hook.h"
#include "Platform/OutputChannel.h"
#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define MM_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MM_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef MM_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// ---- Header blocks -------------------------------------------------------------------------------
// Layout of the 32 bytes before a header block's user pointer. The 32-bit size keeps its place for
// readers of the classic layout; the full size lives in the last word so blocks of 4 GiB and more
// keep their true size.
struct BlockHeader {
    uint64_t reserved;  // 0..7: zero
    uint32_t size32;    // 8..11: low 32 bits of the size
    uint32_t markA;     // 12..15
    uint32_t markB;     // 16..19
    uint32_t spare;     // 20..23
    uint64_t size;      // 24..31: the full size
};
static_assert(sizeof(BlockHeader) == 32, "the header is 32 bytes");
constexpr size_t kHeaderSize = sizeof(BlockHeader);
constexpr uint32_t kMarkA = 0xDEADC0DE;
constexpr uint32_t kMarkB = 0xBAADB00B;
constexpr uint32_t kAlignMark = 0x1234ABCD;
constexpr uint32_t kAlignFlag = 0x80000000u;

#ifdef VANTLE_SANITIZE
constexpr bool kPoolsByDefault = false;  // every block a system allocation the sanitizer can watch
#else
constexpr bool kPoolsByDefault = true;
#endif

// Reads words next to foreign blocks, which the thread sanitizer would take for a use of freed memory.
__attribute__((no_sanitize("thread"))) uint32_t ReadU32(const void* at) {
    const volatile unsigned char* b = static_cast<const volatile unsigned char*>(at);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Whether the n bytes before p may be read. Foreign pointers (a system block, a pointer from another
// allocator) reach Free and IsManagedBlock, and their neighbourhood is not ours to touch blindly.
bool CanReadBefore(const void* p, size_t n) {
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    if (a < 65536) return false;
#ifdef MM_ADDRESS_SANITIZER
    return __asan_region_is_poisoned(reinterpret_cast<void*>(a - n), n) == nullptr;
#else
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    uintptr_t first = (a - n) & ~(page - 1);
    if (first == (a & ~(page - 1))) return true;
    unsigned char resident;
    return mincore(reinterpret_cast<void*>(first), page, &resident) == 0;  // fails when unmapped
#endif
}

bool IsHeaderPointer(const void* p) {
    if (!p || (reinterpret_cast<uintptr_t>(p) & 7) || !CanReadBefore(p, kHeaderSize)) return false;
    const unsigned char* u = static_cast<const unsigned char*>(p);
    return ReadU32(u - 20) == kMarkA && ReadU32(u - 16) == kMarkB;
}

BlockHeader* HeaderOf(const void* p) {
    return reinterpret_cast<BlockHeader*>(const_cast<unsigned char*>(static_cast<const unsigned char*>(p)) - kHeaderSize);
}

uint64_t HeaderSizeOf(const void* p) {
    uint64_t size;
    memcpy(&size, static_cast<const unsigned char*>(p) - 8, sizeof size);
    return size;
}

// The underlying header block of an aligned pointer, or null.
void* AlignedBase(const void* p) {
    if (!p || (reinterpret_cast<uintptr_t>(p) & 3) || !CanReadBefore(p, 8)) return nullptr;
    const unsigned char* u = static_cast<const unsigned char*>(p);
    uint32_t distance = ReadU32(u - 4);
    if (!(distance & kAlignFlag) || ReadU32(u - 8) != kAlignMark) return nullptr;
    distance &= ~kAlignFlag;
    if (distance > reinterpret_cast<uintptr_t>(p)) return nullptr;
    void* base = const_cast<unsigned char*>(u - distance);
    return IsHeaderPointer(base) ? base : nullptr;
}

// ---- State ---------------------------------------------------------------------------------------
// The allocator's lock: a lock word of our own, taken by every pooled allocation and free.
// - It is not recursive: nothing done while it is held takes it again (the system allocator, the
//   test allocators that stand in for it, page requests and the region reservation call no
//   allocator of ours, and the out-of-memory report runs once it is given back).
// - The word is 0 when free, 1 when held, 2 when held and a thread may sleep on it. Taking a free
//   lock is one compare-and-swap and giving it back one exchange; the system's recursive mutex
//   cost about 75 instructions for the pair, around an allocation of about 40.
// - A thread that finds it held marks it 2 and sleeps (an atomic wait) until the word changes; the
//   holder wakes one sleeper when it gives back a word of 2. The woken thread competes with a thread
//   taking the lock afresh, as under the system's mutex, whose fast path works the same way: no
//   waiter waits longer here than it did there. A thread that keeps taking it (the game thread
//   making objects) thus lets a sleeper in whenever the sleeper runs while the word is free.
// - Acquire on taking and release on giving back order the pools' fields between threads, which
//   the thread sanitizer checks through these atomics.
// - Never destroyed: blocks are freed during static destruction too. The sanitizer builds check
//   the no-recursion rule: a second take by the holder stops the program instead of hanging it.
class AllocatorMutex {
public:
    void Lock() {
        uint32_t expected = 0;
        if (!m_word.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            LockSlow();
#ifdef VANTLE_SANITIZE
        m_owner.store(&t_identity, std::memory_order_relaxed);
#endif
    }
    void Unlock() {
#ifdef VANTLE_SANITIZE
        m_owner.store(nullptr, std::memory_order_relaxed);
#endif
        if (m_word.exchange(0, std::memory_order_release) == 2) Wake();
    }

private:
    __attribute__((noinline)) void LockSlow() {
#ifdef VANTLE_SANITIZE
        if (m_owner.load(std::memory_order_relaxed) == &t_identity) {
            fprintf(stderr, "MemoryManager: the allocator lock was taken again by the thread that holds it\n");
            abort();
        }
#endif
        // Marked 2 before each sleep: whoever holds it then wakes a sleeper when giving it back.
        while (m_word.exchange(2, std::memory_order_acquire) != 0) m_word.wait(2, std::memory_order_relaxed);
    }
    __attribute__((noinline)) void Wake() { m_word.notify_one(); }

    std::atomic<uint32_t> m_word{0};
#ifdef VANTLE_SANITIZE
    static thread_local char t_identity;
    std::atomic<const char*> m_owner{nullptr};
#endif
};
#ifdef VANTLE_SANITIZE
thread_local char AllocatorMutex::t_identity;
#endif

constinit AllocatorMutex s_allocatorMutex;

class AllocatorHold {
public:
    AllocatorHold() { s_allocatorMutex.Lock(); }
    ~AllocatorHold() { s_allocatorMutex.Unlock(); }
    AllocatorHold(const AllocatorHold&) = delete;
    AllocatorHold& operator=(const AllocatorHold&) = delete;
};

std::atomic<bool> s_poolsEnabled{false};
std::atomic<MemoryOutOfMemoryCallback> s_outOfMemory{nullptr};
std::atomic<MemoryInfoProvider> s_infoProvider{nullptr};
std::atomic<int32_t (*)()> s_stackBlockFreeCounter{nullptr};
std::atomic<const MemoryManager::SystemAllocator*> s_systemAllocator{nullptr};
std::atomic<MemoryManager::AllocationFailHook> s_failHook{nullptr};
int64_t s_bytesInUse = 0;
int64_t s_peakBytes = 0;
int32_t s_liveBlocks = 0;

void* SystemAlloc(size_t total, bool zero) {
    if (const MemoryManager::SystemAllocator* system = s_systemAllocator.load(std::memory_order_relaxed))
        return system->alloc(total, zero);
    return zero ? calloc(1, total) : malloc(total);
}

void SystemFree(void* p) {
    if (const MemoryManager::SystemAllocator* system = s_systemAllocator.load(std::memory_order_relaxed)) system->release(p);
    else free(p);
}

// Called with the lock held.
void* HeaderAlloc(size_t size, bool zero) {
    if (size > SIZE_MAX - kHeaderSize) return nullptr;
    void* raw = SystemAlloc(size + kHeaderSize, zero);
    if (!raw) return nullptr;
    BlockHeader header{};
    header.size32 = uint32_t(size);
    header.markA = kMarkA;
    header.markB = kMarkB;
    header.size = size;
    memcpy(raw, &header, sizeof header);
    s_bytesInUse += int64_t(size);
    s_peakBytes = std::max(s_peakBytes, s_bytesInUse);
    ++s_liveBlocks;
    return static_cast<unsigned char*>(raw) + kHeaderSize;
}

// Called with the lock held.
void HeaderFree(void* p) {
    BlockHeader* header = HeaderOf(p);
    s_bytesInUse -= int64_t(header->size);
    --s_liveBlocks;
    header->markA = header->markB = 0;  // a stale pointer is no longer taken for a live block
    SystemFree(header);
}

// Resizes a header block where it stands when the new size would be a header block too: the system
// reallocation grows it in place (or moves pages) instead of a fresh block and a copy, which is what
// keeps an array grown an element at a time cheap. *handled says whether this path applied; a null
// result with *handled set is a failed resize that left the old block intact. New space is zeroed
// when zero is set.
void* HeaderResize(void* p, size_t size, bool zero, bool* handled);

void ReportOutOfMemory(size_t size) {
    MemoryOutOfMemoryCallback callback = s_outOfMemory.load();
    if (!callback) return;
    MemoryManager::DumpStats(nullptr, nullptr, 0);
    char text[1024];
    snprintf(text, sizeof text, "Memory allocation failed: Attempting to allocate %llu bytes\n",
             static_cast<unsigned long long>(size));
    callback(text, 1);
}

}  // namespace

// ---- Size-class pools ----------------------------------------------------------------------------
// One pool per size class. Chunks come from the chunk arenas below (large reserved regions) where
// the system offers large pages, from header blocks otherwise (and with a test allocator in place, or
// when no region can be had). Chunks are never returned: pools only grow.
// Chunk layout: link to the pool's previous chunk, the owning pool, then the elements, each aligned
// to its own size. Only perChunk - 1 elements of a chunk are handed out.
// Freed elements are handed out first; then the newest chunk's elements in address order, each
// taken as it is needed: a fresh chunk's pages are written only by the blocks that use them.
class MemoryPool {
public:
    constexpr MemoryPool(uint32_t elementSize, uint32_t perChunk) : m_elementSize(elementSize), m_perChunk(perChunk) {}

    void Reset() {
        m_chunks = nullptr;
        m_free = nullptr;
        m_fresh = m_freshEnd = 0;
        m_freshZero = false;
        m_handedOut = 0;
        m_freeCount = 0;
    }
    size_t ElementSize() const { return m_elementSize; }
    size_t ChunkRequest() const { return size_t(m_perChunk) * m_elementSize + 16 + m_elementSize; }
    int32_t HandedOut() const { return m_handedOut; }
    int32_t FreeCount() const { return m_freeCount; }

    bool Free(void* element) {
        SetNext(element, m_free);
        m_free = element;
        --m_handedOut;
        ++m_freeCount;
        return true;
    }

    // Null when a new chunk was needed and could not be had; its size is then in failedRequest.
    // *zeroed tells whether the whole element reads zero (asked for, or never written).
    void* Pop(bool zero, size_t* failedRequest, bool* zeroed);

private:
    bool Grow(size_t* failedRequest);
    static void* Next(void* e) {
        void* next;
        memcpy(&next, e, sizeof next);
        return next;
    }
    static void SetNext(void* e, void* next) { memcpy(e, &next, sizeof next); }

    uint32_t m_elementSize;
    uint32_t m_perChunk;
    void* m_chunks = nullptr;
    void* m_free = nullptr;
    uintptr_t m_fresh = 0;     // the newest chunk's next element never handed out
    uintptr_t m_freshEnd = 0;  // past its last element
    // The newest chunk's untouched elements read zero: it was carved from an arena, whose memory the
    // system hands over zero-filled and nobody wrote before (arena space is never given back or
    // handed out twice, and an undone chunk was never written), and no fill pattern was laid on it.
    // Its elements are then handed out without being zeroed again.
    bool m_freshZero = false;
    int32_t m_handedOut = 0;
    int32_t m_freeCount = 0;
};

namespace MemoryManager {

void* ReserveLargePageRegion(size_t size) {
#if defined(MADV_HUGEPAGE)
    constexpr size_t kLargePage = size_t(2) << 20;
    const int saved = errno;
    void* reserved = mmap(nullptr, size + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) {
        errno = saved;
        return nullptr;
    }
    const uintptr_t start = reinterpret_cast<uintptr_t>(reserved);
    const uintptr_t base = (start + kLargePage - 1) & ~(kLargePage - 1);
    // The unaligned ends go back, so that the region is whole large pages.
    if (base > start) munmap(reserved, base - start);
    if (const uintptr_t tail = start + size + kLargePage - (base + size)) munmap(reinterpret_cast<void*>(base + size), tail);
    madvise(reinterpret_cast<void*>(base), size, MADV_HUGEPAGE);  // a refusal leaves small pages
    errno = saved;
#ifdef MM_ADDRESS_SANITIZER
    // The leak checker reads the heap it knows: blocks only pooled memory points to are not leaks.
    __lsan_register_root_region(reinterpret_cast<void*>(base), size);
#endif
    return reinterpret_cast<void*>(base);
#else
    (void)size;
    return nullptr;
#endif
}

}  // namespace MemoryManager

namespace {
constinit MemoryPool s_pools[8] = {{8, 16384},  {16, 16384}, {32, 8192},  {64, 8192},
                                   {128, 4096}, {256, 4096}, {512, 4096}, {16384, 16}};

// Sorted (first byte, last byte) pairs of every chunk, in system memory.
uintptr_t* s_ranges = nullptr;
size_t s_rangeCount = 0;
size_t s_rangeCapacity = 0;

// The classes below 16384 are the powers of two from 8 to 512: the class of a size is found from its
// highest bit, with no walk over the classes.
MemoryPool* PoolForSize(size_t size) {
    if (size == 16384) return &s_pools[7];
    if (size == 0 || size > 512) return nullptr;
    const int width = std::bit_width(size - 1);  // 8 -> 3, 9..16 -> 4, ..., 257..512 -> 9
    return &s_pools[width > 3 ? width - 3 : 0];
}

bool RegisterChunk(uintptr_t first, uintptr_t last) {
    if (s_rangeCount + 1 >= s_rangeCapacity) {
        size_t capacity = s_rangeCapacity * 3 / 2;
        void* grown = realloc(s_ranges, capacity * 2 * sizeof(uintptr_t));
        if (!grown) return false;
        s_ranges = static_cast<uintptr_t*>(grown);
        s_rangeCapacity = capacity;
    }
    uintptr_t* end = s_ranges + 2 * s_rangeCount;
    uintptr_t* at = std::lower_bound(s_ranges, end, first);
    memmove(at + 2, at, size_t(end - at) * sizeof(uintptr_t));
    at[0] = first;
    at[1] = last;
    ++s_rangeCount;
    return true;
}

// The chunk's first byte when p lies inside a chunk (above its first byte, not above its last).
uintptr_t ChunkOf(const void* p) {
    if (!s_ranges) return 0;
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    uintptr_t* end = s_ranges + 2 * s_rangeCount;
    size_t pos = size_t(std::lower_bound(s_ranges, end, a) - s_ranges);
    return (pos & 1) ? s_ranges[pos - 1] : 0;
}

MemoryPool* PoolOf(const void* p) {
    uintptr_t chunk = ChunkOf(p);
    if (!chunk) return nullptr;
    MemoryPool* pool;
    memcpy(&pool, reinterpret_cast<void*>(chunk + 8), sizeof pool);
    return pool;
}

// Maps in the whole pages inside [block, block + size) at once, for a block about to be written
// whole: one request instead of a page fault per page, which on a fresh chunk of small objects cost
// more than the writes themselves. The contents stay as they were; where the system has no such
// request (or refuses it), the pages come in one fault at a time. A refusal (an older
// system answers EINVAL) is no failure of the allocation, so it must not show in errno: a caller
// reading errno after a call that allocated on the way would take it for that call's own error.
void MapPagesForWrite(void* block, size_t size) {
#if defined(MADV_POPULATE_WRITE)
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    uintptr_t first = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(page - 1);
    if (end > first) {
        int saved = errno;
        madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
        errno = saved;
    }
#else
    (void)block;
    (void)size;
#endif
}

// ---- Chunk arenas --------------------------------------------------------------------------------
// Where the system offers large pages, pool chunks are carved from big reserved regions it may back
// with them. A program that makes a million objects in one go writes hundreds of megabytes of memory
// no one used before, and each fresh 4 KiB page costs a fault at its first write: on a virtual
// machine that can be many microseconds a page, more than making the objects themselves. A 2 MiB
// page costs one fault for 512 of them. Arenas are reserved, not committed: a page is backed once
// written, and chunks (like the pools) are never given back. With a test allocator in place, chunks
// come from it as every other block does.
#if defined(MADV_HUGEPAGE)
constexpr size_t kArenaReserve = size_t(64) << 20;
uintptr_t s_arenaNext = 0;
uintptr_t s_arenaEnd = 0;

// A chunk's share of a region, rounded up so that every chunk starts on a cache line.
size_t ArenaShare(size_t size) {
    constexpr size_t kLine = 64;
    return (size + kLine - 1) & ~(kLine - 1);
}

// Called with the lock held. Null when the system refuses a new region.
void* ArenaChunk(size_t size) {
    size = ArenaShare(size);
    if (size > kArenaReserve / 2) return nullptr;
    if (s_arenaEnd - s_arenaNext < size) {
        // A refusal here is no failure of the allocation (the chunk comes from elsewhere).
        const auto base = reinterpret_cast<uintptr_t>(MemoryManager::ReserveLargePageRegion(kArenaReserve));
        if (!base) return nullptr;
        s_arenaNext = base;
        s_arenaEnd = base + kArenaReserve;
    }
    void* chunk = reinterpret_cast<void*>(s_arenaNext);
    s_arenaNext += size;
    return chunk;
}

// Gives back the chunk ArenaChunk handed out last (a chunk that could not be registered).
void ArenaUndo(void* chunk, size_t size) {
    size = ArenaShare(size);
    if (reinterpret_cast<uintptr_t>(chunk) + size == s_arenaNext) s_arenaNext -= size;
}
#endif

// A new pool chunk of size bytes (its contents unspecified), counted in the figures as a block;
// *fromArena tells where it came from. Called with the lock held.
void* ChunkAlloc(size_t size, bool* fromArena) {
    *fromArena = false;
#if defined(MADV_HUGEPAGE)
    if (!s_systemAllocator.load(std::memory_order_relaxed)) {
        if (void* chunk = ArenaChunk(size)) {
            *fromArena = true;
            s_bytesInUse += int64_t(size);
            s_peakBytes = std::max(s_peakBytes, s_bytesInUse);
            ++s_liveBlocks;
            return chunk;
        }
    }
#endif
    return HeaderAlloc(size, false);
}

// Takes back a chunk ChunkAlloc just made. Called with the lock held.
void ChunkUndo(void* chunk, size_t size, bool fromArena) {
    if (!fromArena) {
        HeaderFree(chunk);
        return;
    }
#if defined(MADV_HUGEPAGE)
    ArenaUndo(chunk, size);
    s_bytesInUse -= int64_t(size);
    --s_liveBlocks;
#endif
}

// Takes the lock itself.
void* HeaderResize(void* p, size_t size, bool zero, bool* handled) {
    *handled = false;
    if (s_systemAllocator.load(std::memory_order_relaxed)) return nullptr;  // a test allocator has no resize
    if (size > SIZE_MAX - kHeaderSize) return nullptr;
    AllocatorHold hold;
    if (s_poolsEnabled.load(std::memory_order_relaxed) && PoolForSize(size)) return nullptr;  // belongs in a pool
    if (ChunkOf(p) || !IsHeaderPointer(p)) return nullptr;
    *handled = true;
    BlockHeader* header = HeaderOf(p);
    uint64_t oldSize = header->size;
    // The marks go while the block may move, so that the old place is never taken for a live block.
    header->markA = header->markB = 0;
    void* raw = realloc(header, size + kHeaderSize);
    if (!raw) {
        header->markA = kMarkA;
        header->markB = kMarkB;
        return nullptr;
    }
    BlockHeader fresh{};
    fresh.size32 = uint32_t(size);
    fresh.markA = kMarkA;
    fresh.markB = kMarkB;
    fresh.size = size;
    memcpy(raw, &fresh, sizeof fresh);
    unsigned char* user = static_cast<unsigned char*>(raw) + kHeaderSize;
    if (zero && size > oldSize) memset(user + oldSize, 0, size - oldSize);
    s_bytesInUse += int64_t(size) - int64_t(oldSize);
    s_peakBytes = std::max(s_peakBytes, s_bytesInUse);
    return user;
}

void* PoolAlloc(size_t size, bool zero, size_t* failedRequest) {
    if (!s_poolsEnabled.load(std::memory_order_relaxed)) return nullptr;
    if (!s_ranges) {
        s_ranges = static_cast<uintptr_t*>(malloc(16 * 2 * sizeof(uintptr_t)));
        if (!s_ranges) return nullptr;
        s_rangeCapacity = 16;
        s_rangeCount = 0;
        for (MemoryPool& pool : s_pools) pool.Reset();
    }
    MemoryPool* pool = PoolForSize(size);
    if (!pool) return nullptr;
    bool zeroed = false;
    unsigned char* element = static_cast<unsigned char*>(pool->Pop(zero, failedRequest, &zeroed));
    // A pooled block's bytes past the size asked for are kept zero, so that growing it within its
    // slot, or moving it with the whole slot copied, yields zero-filled new space without knowing
    // how much of the slot the block used. A size above 8 bytes is more than half its slot, so this
    // is less than the caller writes itself.
    if (element && !zeroed) memset(element + size, 0, pool->ElementSize() - size);
    return element;
}
}  // namespace

bool MemoryPool::Grow(size_t* failedRequest) {
    size_t request = ChunkRequest();
    // Not zero-filled: every element is filled as it is handed out (whole when asked zero, past the
    // size asked for otherwise), while its lines are about to be written anyway. Zeroing the chunk
    // up front would write every page before it is mapped in one go (a fault per page) and every
    // byte twice, the second time long after the first has left the cache.
    bool fromArena = false;
    unsigned char* chunk = static_cast<unsigned char*>(ChunkAlloc(request, &fromArena));
    if (chunk && !RegisterChunk(uintptr_t(chunk), uintptr_t(chunk) + request - 1)) {
        ChunkUndo(chunk, request, fromArena);
        chunk = nullptr;
    }
    if (!chunk) {
        *failedRequest = request;  // reported by the caller once the lock is released
        return false;
    }
    // Every element of a chunk is handed out before the next chunk is taken: all its pages are written.
    MapPagesForWrite(chunk, request);
    if (MemoryManager::kFillFreshBlocks) memset(chunk + 16, 0x78, request - 16);
    memcpy(chunk, &m_chunks, sizeof m_chunks);
    MemoryPool* self = this;
    memcpy(chunk + 8, &self, sizeof self);
    m_chunks = chunk;
    uintptr_t first = (uintptr_t(chunk) + 16 + m_elementSize) & ~uintptr_t(m_elementSize - 1);
    m_fresh = first;
    m_freshEnd = first + uintptr_t(m_perChunk - 1) * m_elementSize;
    m_freshZero = fromArena && !MemoryManager::kFillFreshBlocks;
    m_freeCount += int32_t(m_perChunk - 1);
    return true;
}

void* MemoryPool::Pop(bool zero, size_t* failedRequest, bool* zeroed) {
    void* element;
    bool untouched = false;
    if (m_free) {
        element = m_free;
        m_free = Next(element);
    } else {
        if (m_fresh == m_freshEnd && !Grow(failedRequest)) return nullptr;
        element = reinterpret_cast<void*>(m_fresh);
        m_fresh += m_elementSize;
        untouched = m_freshZero;
    }
    ++m_handedOut;
    --m_freeCount;
    if (zero && !untouched) memset(element, 0, m_elementSize);
    *zeroed = zero || untouched;
    return element;
}

// ---- Public operations ---------------------------------------------------------------------------
namespace MemoryManager {

void Init() {
    s_poolsEnabled.store(kPoolsByDefault);
#if defined(__GLIBC__)
    // The system allocator gives the top of its heap back as soon as 128 KB lie free there, and maps
    // blocks from 128 KB up on their own: a string built by repeated '+' past that size (each step a
    // new block, the old one freed) then moved the heap's end, or mapped and unmapped a block, and
    // flushed the page tables at every step: 60 times slower than below it. Blocks below 32 MB come
    // from the heap, and free memory is given back once 32 MB lie at its top.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
#endif
}

void SetPoolsEnabled(bool on) {
    AllocatorHold hold;
    s_poolsEnabled.store(on);
}

bool PoolsEnabled() { return s_poolsEnabled.load(); }

void EnablePoolsForGame() {
    AllocatorHold hold;
    s_poolsEnabled.store(kPoolsByDefault);
}

namespace {
// Whether a test's hook fails this request (see SetAllocationFailHook).
bool FailInjected(size_t size) {
    const MemoryManager::AllocationFailHook hook = s_failHook.load(std::memory_order_relaxed);
    return hook && hook(size);
}

// Out-of-memory reports and prints happen outside the allocator lock: the report's callback raises
// a script error, which must not run while every other thread's allocations wait.
void* AllocUnhooked(size_t size, bool zero) {
    size_t failedChunk = 0;
    {
        AllocatorHold hold;
        if (void* p = PoolAlloc(size, zero, &failedChunk)) return p;
        if (!failedChunk) return HeaderAlloc(size, zero);
    }
    ReportOutOfMemory(failedChunk);
    AllocatorHold hold;
    return HeaderAlloc(size, zero);  // a lone block may still be had where a whole chunk was not
}
}  // namespace

void* AllocRaw(size_t size, bool zero) { return FailInjected(size) ? nullptr : AllocUnhooked(size, zero); }

void* Alloc(size_t size, const char* file, int line, bool zero) {
    if (size == 0) return nullptr;
    void* p = AllocRaw(size, zero);
    if (!p) ReportOutOfMemory(size);
    return p;
}

void Free(void* p) {
    if (!p) return;
    AllocatorHold hold;
    if (uintptr_t chunk = ChunkOf(p)) {
        MemoryPool* pool;
        memcpy(&pool, reinterpret_cast<void*>(chunk + 8), sizeof pool);
        // Round down to the element start: an aligned request may hand out an interior address.
        pool->Free(reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(pool->ElementSize() - 1)));
        return;
    }
    if (IsHeaderPointer(p)) {
        HeaderFree(p);
        return;
    }
    if (void* base = AlignedBase(p)) {
        HeaderFree(base);
        return;
    }
    free(p);
}

namespace {
void* PoolResize(void* p, size_t size, bool zero) {
    if (!p) {
        if (size == 0) return nullptr;
        void* fresh = AllocRaw(size, zero);
        if (!fresh) ReportOutOfMemory(size);
        return fresh;
    }
    enum { Ours, Aligned, Foreign } kind = Ours;
    size_t oldSize = 0;
    {
        AllocatorHold hold;
        if (MemoryPool* pool = PoolOf(p)) {
            oldSize = pool->ElementSize();
            // A size that still fits the block's slot (a short string grown by a few bytes) is
            // served where it is: the bytes past the old size are zero already (see PoolAlloc).
            // A shrink within the slot keeps the bytes it gives up, as callers count on; growing
            // such a block again brings them back. A block shrunk below half its slot moves, so
            // the slot is not held idle.
            if (size <= oldSize && size > oldSize / 2) return p;
        }
        else if (IsHeaderPointer(p)) oldSize = size_t(HeaderSizeOf(p));
        else kind = AlignedBase(p) ? Aligned : Foreign;
    }
    if (kind == Aligned) {
        // The usable size of an aligned block is not kept, so no copy length is known.
        ConsoleChannel.Printf("Error: an aligned block cannot be resized\n");
        return nullptr;
    }
    if (kind == Foreign) {
        ConsoleChannel.Printf("Why are we reallocing a block that we didn't alloc?!\n");
        abort();
    }
    if (size == oldSize) return p;
    if (size == 0) {
        Free(p);
        return nullptr;
    }
    if (size > oldSize && FailInjected(size)) {  // the old block stays as it was
        ReportOutOfMemory(size);
        return nullptr;
    }
    bool fits = false;
    if (void* resized = HeaderResize(p, size, zero, &fits)) return resized;
    if (fits) {  // the system could not resize it: the old block stays as it was
        ReportOutOfMemory(size);
        return nullptr;
    }
    // The copy fills the front of the new block, so only what lies past it is zeroed. A pooled
    // block's whole slot is copied, and its bytes past the size it was given are zero.
    void* grown = AllocUnhooked(size, false);
    if (!grown) {
        ReportOutOfMemory(size);
        return nullptr;
    }
    size_t copied = std::min(oldSize, size);
    memcpy(grown, p, copied);
    if (zero && size > copied) memset(static_cast<unsigned char*>(grown) + copied, 0, size - copied);
    Free(p);
    return grown;
}
}  // namespace

void* ReAlloc(void* p, size_t size, const char* file, int line) { return PoolResize(p, size, true); }
void* ReAllocNoFill(void* p, size_t size, const char* file, int line) { return PoolResize(p, size, false); }

void ReAllocInto(void** p, size_t size, const char* file, int line) { *p = ReAlloc(*p, size, file, line); }

void* AllocAligned(size_t size, size_t align, const char* file, int line, bool zero) {
    if (size == 0 || align == 0 || (align & (align - 1)) || align > (size_t(1) << 30)) return nullptr;
    if (size > SIZE_MAX - align) return nullptr;
    unsigned char* base = static_cast<unsigned char*>(AllocRaw(size + align - 1, zero));
    if (!base) return nullptr;
    uintptr_t at = (reinterpret_cast<uintptr_t>(base) + align - 1) & ~uintptr_t(align - 1);
    unsigned char* aligned = reinterpret_cast<unsigned char*>(at);
    size_t distance = size_t(aligned - base);
    if (distance) {
        // Bases are at least 8-aligned, so a nonzero distance leaves room for the marker pair.
        uint32_t mark = kAlignMark, word = uint32_t(distance) | kAlignFlag;
        memcpy(aligned - 8, &mark, 4);
        memcpy(aligned - 4, &word, 4);
    }
    if (zero) memset(aligned, 0, size);
    return aligned;
}

bool IsManagedBlock(const void* p) {
    if (!p) return false;
    AllocatorHold hold;
    if (ChunkOf(p)) return false;
    return IsHeaderPointer(p) || AlignedBase(p);
}

size_t GetPooledSize(const void* p) {
    if (!p) return 0;
    AllocatorHold hold;
    MemoryPool* pool = PoolOf(p);
    return pool ? pool->ElementSize() : 0;
}

size_t GetHeaderBlockSize(const void* p) {
    if (!p) return 0;
    AllocatorHold hold;
    if (ChunkOf(p) || !IsHeaderPointer(p)) return 0;
    return size_t(HeaderSizeOf(p));
}

bool GetPoolCounts(int sizeClass, size_t* elementSize, int32_t* handedOut, int32_t* freeCount) {
    if (sizeClass < 0 || sizeClass >= 8) return false;
    AllocatorHold hold;
    const MemoryPool& pool = s_pools[sizeClass];
    if (elementSize) *elementSize = pool.ElementSize();
    if (handedOut) *handedOut = pool.HandedOut();
    if (freeCount) *freeCount = pool.FreeCount();
    return true;
}

int64_t GetPoolFreeBytes() {
    int64_t total = 0;
    {
        AllocatorHold hold;
        for (const MemoryPool& pool : s_pools) total += int64_t(pool.FreeCount()) * int64_t(pool.ElementSize());
    }
    if (int32_t (*counter)() = s_stackBlockFreeCounter.load()) total += int64_t(counter()) * 32768;
    return total;
}

void DumpStats(MemoryStatsCallback callback, void* user, int quiet) {
    int64_t figures[3] = {0, 0, 0};
    if (MemoryInfoProvider provider = s_infoProvider.load()) {
        provider(&figures[0], &figures[1], &figures[2]);
    } else {
        figures[1] = GetPoolFreeBytes();
        AllocatorHold hold;
        figures[0] = s_bytesInUse - figures[1];
        figures[2] = s_peakBytes;
    }
    static const char* const kNames[3] = {"totalUsed", "free", "peakUsage"};
    static const char* const kLines[3] = {"Total memory used = %lld (0x%08llx) bytes %.2fMB\n",
                                          "Free memory = %lld (0x%08llx) bytes %.2fMB\n",
                                          "Peak memory used = %lld (0x%08llx) bytes %.2fMB\n"};
    if (callback)
        for (int i = 0; i < 3; ++i)
            if (figures[i]) callback(user, kNames[i], figures[i]);
    if (quiet & 1) return;
    for (int i = 0; i < 3; ++i) {
        if (!figures[i]) continue;
        long long v = figures[i];
        ReleaseChannel.Printf(kLines[i], v, static_cast<unsigned long long>(v), double(float(v) / 1024.0f / 1024.0f));
    }
}

void SetOutOfMemoryCallback(MemoryOutOfMemoryCallback callback) { s_outOfMemory.store(callback); }
MemoryOutOfMemoryCallback GetOutOfMemoryCallback() { return s_outOfMemory.load(); }
void SetMemoryInfoProvider(MemoryInfoProvider provider) { s_infoProvider.store(provider); }
void SetStackBlockFreeCounter(int32_t (*freeCount)()) { s_stackBlockFreeCounter.store(freeCount); }
void SetSystemAllocator(const SystemAllocator* allocator) { s_systemAllocator.store(allocator); }
void SetAllocationFailHook(AllocationFailHook hook) { s_failHook.store(hook); }

int64_t BytesInUse() {
    AllocatorHold hold;
    return s_bytesInUse;
}
int64_t PeakBytesInUse() {
    AllocatorHold hold;
    return s_peakBytes;
}
int32_t LiveBlocks() {
    AllocatorHold hold;
    return s_liveBlocks;
}

}  // namespace MemoryManager

// ---- Library hooks -------------------------------------------------------------------------------
extern "C" {
void* pz_malloc(size_t size) { return MemoryManager::Alloc(size, __FILE__, __LINE__, false); }

void* pz_calloc(size_t count, size_t size) {
    if (count && size > SIZE_MAX / count) {
        ReportOutOfMemory(SIZE_MAX);
        return nullptr;
    }
    return MemoryManager::Alloc(count * size, __FILE__, __LINE__, true);
}

void* pz_realloc(void* p, size_t size) { return MemoryManager::ReAlloc(p, size, __FILE__, __LINE__); }

char* pz_strdup(const char* text) {
    if (!text) return nullptr;
    size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(MemoryManager::Alloc(n, __FILE__, __LINE__, true));
    if (copy) memcpy(copy, text, n);
    return copy;
}

void pz_free(void* p) { MemoryManager::Free(p); }
}

int MemoryManager_PushContext(const char*) { return 0; }
void MemoryManager_PopContext(int) {}

// ---- Scalar operator new and delete --------------------------------------------------------------
// Zero-filled blocks from the manager. The array forms stay with the platform allocator, and the
// aligned forms are left alone too; memory from one family goes back to the same family.
namespace {
void* NewBlock(size_t size) {
    if (size == 0) size = 1;  // operator new must return a distinct pointer even for no bytes
    void* p = MemoryManager::AllocRaw(size, true);
    if (!p) ReportOutOfMemory(size);
    return p;
}
}  // namespace

void* operator new(size_t size) {
    if (void* p = NewBlock(size)) return p;
    throw std::bad_alloc();
}

void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return NewBlock(size);
    } catch (...) {
        return nullptr;  // a nothrow allocation may not let the out-of-memory error escape
    }
}

void operator delete(void* p) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, size_t) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { MemoryManager::Free(p); }

#undef MM_ADDRESS_SANITIZER
