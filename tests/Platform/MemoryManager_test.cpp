// The allocator: size classes and their boundaries, header blocks and their figures, aligned blocks,
// reallocation, the out-of-memory report and the scalar operator new.
#include "Platform/MemoryManager.h"
#include "PoolTestUtil.h"
#include "host/Host_Log.h"
#include "kit/Wait.h"
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace MemoryManager_test {

namespace {

using pooltest::FreeCount;
using pooltest::HandedOut;
using pooltest::PooledMemory;

TEST_F(PooledMemory, SizeClassBoundaries) {
    struct Case {
        size_t size;
        size_t pooledAs;  // 0: a header block
        int sizeClass;
    };
    const Case cases[] = {
        {1, 8, 0},        {8, 8, 0},        {9, 16, 1},     {16, 16, 1},    {17, 32, 2},
        {33, 64, 3},      {65, 128, 4},     {200, 256, 5},  {512, 512, 6},  {513, 0, -1},
        {16383, 0, -1},   {16384, 16384, 7}, {16385, 0, -1}, {1000, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        int32_t before = c.sizeClass >= 0 ? HandedOut(c.sizeClass) : 0;
        int32_t liveBefore = MemoryManager::LiveBlocks();
        void* p = MM_Alloc(c.size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(MemoryManager::GetPooledSize(p), c.pooledAs);
        if (c.pooledAs) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.pooledAs, 0u) << "elements are aligned to their size";
            EXPECT_EQ(HandedOut(c.sizeClass), before + 1);
            EXPECT_FALSE(MemoryManager::IsManagedBlock(p));
        } else {
            EXPECT_EQ(MemoryManager::GetHeaderBlockSize(p), c.size);
            EXPECT_EQ(MemoryManager::LiveBlocks(), liveBefore + 1);
            EXPECT_TRUE(MemoryManager::IsManagedBlock(p));
        }
        MM_Free(p);
        if (c.sizeClass >= 0) {
            EXPECT_EQ(HandedOut(c.sizeClass), before);
        } else {
            EXPECT_EQ(MemoryManager::LiveBlocks(), liveBefore);
        }
    }
}

// Every size lands in the smallest class that holds it, at every boundary: the class comes from the
// size's highest bit, so a size one past a power of two is where an off-by-one would show.
TEST_F(PooledMemory, EverySizeLandsInTheSmallestClassThatHoldsIt) {
    const auto expected = [](size_t size) -> size_t {
        if (size == 16384) return 16384;
        if (size > 512) return 0;
        size_t slot = 8;
        while (slot < size) slot *= 2;
        return slot;
    };
    EXPECT_EQ(MM_Alloc(0), nullptr);
    std::vector<size_t> sizes;
    for (size_t size = 1; size <= 1100; ++size) sizes.push_back(size);
    for (size_t size = 16370; size <= 16400; ++size) sizes.push_back(size);
    for (size_t size : sizes) {
        void* p = MM_Alloc(size);
        ASSERT_NE(p, nullptr) << size;
        ASSERT_EQ(MemoryManager::GetPooledSize(p), expected(size)) << size;
        if (!expected(size)) {
            ASSERT_EQ(MemoryManager::GetHeaderBlockSize(p), size) << size;
        }
        MM_Free(p);
    }
    // Sizes no block can have (the header would wrap) are refused, never put in a class or wrapped to
    // a small block; a block asked to grow to one stays as it was.
    for (size_t size : {SIZE_MAX, SIZE_MAX - 31}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(MM_Alloc(size), nullptr);
        EXPECT_EQ(MM_AllocZero(size), nullptr);
        EXPECT_EQ(MemoryManager::AllocAligned(size, 64, __FILE__, __LINE__, false), nullptr);
        auto* kept = static_cast<unsigned char*>(MM_Alloc(24));
        memset(kept, 0x5A, 24);
        EXPECT_EQ(MM_ReAlloc(kept, size), nullptr);
        EXPECT_EQ(MemoryManager::GetPooledSize(kept), 32u);
        EXPECT_EQ(kept[23], 0x5A);
        MM_Free(kept);
    }
}

TEST_F(PooledMemory, FreeBytesFollowTheFreeLists) {
    void* p = MM_Alloc(64);
    int64_t freeWhileHeld = MemoryManager::GetPoolFreeBytes();
    MM_Free(p);
    EXPECT_EQ(MemoryManager::GetPoolFreeBytes(), freeWhileHeld + 64);

    MemoryManager::SetStackBlockFreeCounter([] { return int32_t(3); });
    EXPECT_EQ(MemoryManager::GetPoolFreeBytes(), freeWhileHeld + 64 + 3 * 32768);
    MemoryManager::SetStackBlockFreeCounter(nullptr);
}

TEST_F(PooledMemory, FreshChunkElementsReadTheFillPattern) {
    // Drain the 16384 class so that the next request opens a new chunk.
    std::vector<void*> held;
    while (FreeCount(7) > 0) held.push_back(MM_Alloc(16384));
    unsigned char* fresh = static_cast<unsigned char*>(MM_Alloc(16384));
    ASSERT_EQ(MemoryManager::GetPooledSize(fresh), 16384u);
    EXPECT_EQ(FreeCount(7), 14) << "15 of a chunk's 16 elements are handed out";
    // A Release build leaves fresh chunks unfilled (the fill would touch every page up front).
    size_t patterned = 0;
    for (size_t i = sizeof(void*); i < 16384; ++i) patterned += fresh[i] == 0x78;
    if (MemoryManager::kFillFreshBlocks) {
        EXPECT_EQ(patterned, 16384 - sizeof(void*));
    }
    unsigned char* zeroed = static_cast<unsigned char*>(MM_AllocZero(16384));
    size_t zeros = 0;
    for (size_t i = 0; i < 16384; ++i) zeros += zeroed[i] == 0;
    EXPECT_EQ(zeros, 16384u);
    MM_Free(zeroed);
    MM_Free(fresh);
    for (void* p : held) MM_Free(p);
}

TEST_F(PooledMemory, ReallocationKeepsContentAndZeroesGrowth) {
    EXPECT_EQ(MM_Alloc(0), nullptr);
    EXPECT_EQ(MM_ReAlloc(nullptr, 0), nullptr);

    unsigned char* p = static_cast<unsigned char*>(MM_Alloc(8));
    memcpy(p, "ABCDEFGH", 8);
    EXPECT_EQ(MM_ReAlloc(p, 8), p);
    unsigned char* q = static_cast<unsigned char*>(MM_ReAlloc(p, 20));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(MemoryManager::GetPooledSize(q), 32u);
    EXPECT_EQ(memcmp(q, "ABCDEFGH", 8), 0);
    for (int i = 8; i < 32; ++i) EXPECT_EQ(q[i], 0) << i;

    // Pooled to header block and back down.
    unsigned char* big = static_cast<unsigned char*>(MM_ReAlloc(q, 5000));
    EXPECT_EQ(MemoryManager::GetHeaderBlockSize(big), 5000u);
    EXPECT_EQ(memcmp(big, "ABCDEFGH", 8), 0);
    EXPECT_EQ(big[4999], 0);
    int32_t live = MemoryManager::LiveBlocks();
    unsigned char* small = static_cast<unsigned char*>(MM_ReAlloc(big, 4));
    EXPECT_EQ(MemoryManager::LiveBlocks(), live - 1);
    EXPECT_EQ(memcmp(small, "ABCD", 4), 0);
    EXPECT_EQ(MM_ReAlloc(small, 0), nullptr);
}

TEST_F(PooledMemory, ResizingWithinTheSlotKeepsTheBlock) {
    // 20 bytes take a 32-byte slot: growing to the slot's end keeps the block (a short string grown
    // a few bytes at a time is not copied at every step); one byte past it, or a shrink below half
    // the slot, moves it to the class that fits, with its content.
    unsigned char* p = static_cast<unsigned char*>(MM_ReAllocNoFill(nullptr, 20));
    ASSERT_EQ(MemoryManager::GetPooledSize(p), 32u);
    memcpy(p, "ABCDEFGHIJKLMNOPQRS", 20);
    int32_t handedOut = HandedOut(2);
    for (size_t size : {size_t(24), size_t(32), size_t(17)}) {
        EXPECT_EQ(MM_ReAllocNoFill(p, size), p) << size;
        EXPECT_EQ(MM_ReAlloc(p, size), p) << size;
    }
    EXPECT_EQ(HandedOut(2), handedOut);
    EXPECT_STREQ(reinterpret_cast<char*>(p), "ABCDEFGHIJKLMNOPQRS");
    unsigned char* grown = static_cast<unsigned char*>(MM_ReAllocNoFill(p, 33));
    EXPECT_EQ(MemoryManager::GetPooledSize(grown), 64u);
    EXPECT_STREQ(reinterpret_cast<char*>(grown), "ABCDEFGHIJKLMNOPQRS");
    EXPECT_EQ(HandedOut(2), handedOut - 1);
    unsigned char* shrunk = static_cast<unsigned char*>(MM_ReAllocNoFill(grown, 20));
    EXPECT_EQ(MemoryManager::GetPooledSize(shrunk), 32u);
    EXPECT_STREQ(reinterpret_cast<char*>(shrunk), "ABCDEFGHIJKLMNOPQRS");
    MM_Free(shrunk);
}

TEST_F(PooledMemory, GrowthWithoutFillKeepsContentThroughEveryKindOfBlock) {
    // Pooled, pooled to header, header resized in place, and back to a pool: the content written
    // stays; what the growth adds is the caller's to write.
    unsigned char* p = static_cast<unsigned char*>(MM_ReAllocNoFill(nullptr, 8));
    memcpy(p, "ABCDEFGH", 8);
    for (size_t size : {size_t(20), size_t(5000), size_t(200000), size_t(40)}) {
        p = static_cast<unsigned char*>(MM_ReAllocNoFill(p, size));
        ASSERT_NE(p, nullptr) << size;
        EXPECT_EQ(memcmp(p, "ABCDEFGH", 8), 0) << size;
        memset(p + 8, 0x5A, size - 8);
    }
    EXPECT_EQ(MM_ReAllocNoFill(p, 0), nullptr);
}

TEST_F(PooledMemory, BlocksFromBeforeThePoolsAreFreedByTheirHeader) {
    MemoryManager::SetPoolsEnabled(false);
    void* early = MM_Alloc(100);
    EXPECT_EQ(MemoryManager::GetPooledSize(early), 0u);
    MemoryManager::SetPoolsEnabled(true);
    void* pooled = MM_Alloc(100);
    EXPECT_EQ(MemoryManager::GetPooledSize(pooled), 128u);
    int32_t live = MemoryManager::LiveBlocks();
    MM_Free(early);
    EXPECT_EQ(MemoryManager::LiveBlocks(), live - 1);
    MemoryManager::SetPoolsEnabled(false);
    int32_t handedOut = HandedOut(4);
    MM_Free(pooled);  // still recognised as pooled after the pools were turned off
    EXPECT_EQ(HandedOut(4), handedOut - 1);
    EXPECT_EQ(MemoryManager::LiveBlocks(), live - 1);
}

// A game started in the sanitizer build keeps every small block a system allocation, so that ASan
// sees a use of one after it is freed; the pools would hand the block out again unseen.
TEST_F(PooledMemory, AGameTurnsThePoolsOnExceptInTheSanitizerBuild) {
    MemoryManager::SetPoolsEnabled(false);
    MemoryManager::EnablePoolsForGame();
#ifdef VANTLE_SANITIZE
    EXPECT_FALSE(MemoryManager::PoolsEnabled());
    void* small = MM_Alloc(24);
    EXPECT_EQ(MemoryManager::GetPooledSize(small), 0u);
    MM_Free(small);
#else
    EXPECT_TRUE(MemoryManager::PoolsEnabled());
#endif
}

TEST(MemoryManager, HeaderBlockFigures) {
    int64_t bytes = MemoryManager::BytesInUse();
    int32_t live = MemoryManager::LiveBlocks();
    void* a = MemoryManager::AllocRaw(1000, false);
    void* b = MemoryManager::AllocRaw(3000, true);
    EXPECT_EQ(MemoryManager::BytesInUse(), bytes + 4000);
    EXPECT_EQ(MemoryManager::LiveBlocks(), live + 2);
    EXPECT_GE(MemoryManager::PeakBytesInUse(), bytes + 4000);
    MM_Free(a);
    MM_Free(b);
    EXPECT_EQ(MemoryManager::BytesInUse(), bytes);
    EXPECT_EQ(MemoryManager::LiveBlocks(), live);

    std::vector<std::pair<std::string, int64_t>> figures;
    MemoryManager::DumpStats([](void* user, const char* name, int64_t value) {
        static_cast<std::vector<std::pair<std::string, int64_t>>*>(user)->emplace_back(name, value);
    }, &figures, 1);
    ASSERT_FALSE(figures.empty());
    EXPECT_EQ(figures[0].first, "totalUsed");
}

// Header blocks are resized where they stand when they stay header blocks: the content and the
// figures follow, the growth reads as zeros, and a block of a pool's size still moves into the pool.
TEST_F(PooledMemory, HeaderBlocksResizeKeepingContentAndFigures) {
    int64_t bytes = MemoryManager::BytesInUse();
    int32_t live = MemoryManager::LiveBlocks();
    unsigned char* p = static_cast<unsigned char*>(MM_Alloc(1000));
    for (int i = 0; i < 1000; ++i) p[i] = static_cast<unsigned char>(i * 7 + 1);
    const size_t sizes[] = {5000, 1 << 20, 3 << 20, 700, 2000};
    size_t kept = 1000;
    for (size_t size : sizes) {
        p = static_cast<unsigned char*>(MM_ReAlloc(p, size));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(MemoryManager::GetHeaderBlockSize(p), size);
        EXPECT_EQ(MemoryManager::BytesInUse(), bytes + int64_t(size));
        EXPECT_EQ(MemoryManager::LiveBlocks(), live + 1);
        kept = std::min(kept, size);
        for (size_t i = 0; i < kept; ++i) ASSERT_EQ(p[i], static_cast<unsigned char>(i * 7 + 1)) << size << " " << i;
        for (size_t i = kept; i < size; i += 97) ASSERT_EQ(p[i], 0) << size << " " << i;
        if (size > kept) memset(p + kept, 0x5A, size - kept);  // later growth must zero its own part only
        for (size_t i = kept; i < size; ++i) p[i] = static_cast<unsigned char>(i * 7 + 1);
        kept = size;
    }
    EXPECT_GE(MemoryManager::PeakBytesInUse(), bytes + int64_t(3 << 20));
    p = static_cast<unsigned char*>(MM_ReAlloc(p, 100));  // a pool's size: into the pool
    EXPECT_EQ(MemoryManager::GetPooledSize(p), 128u);
    EXPECT_EQ(p[99], static_cast<unsigned char>(99 * 7 + 1));
    MM_Free(p);
}

// Huge blocks come from an untouched reserved mapping, so the test costs no memory.
void* g_hugeMapping = nullptr;
size_t g_hugeLength = 0;
const MemoryManager::SystemAllocator kReservingAllocator{
    [](size_t bytes, bool zero) -> void* {
        if (bytes < (size_t(1) << 32)) return zero ? calloc(1, bytes) : malloc(bytes);
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return nullptr;
        g_hugeMapping = p;
        g_hugeLength = bytes;
        return p;
    },
    [](void* p) {
        if (p == g_hugeMapping) {
            munmap(p, g_hugeLength);
            g_hugeMapping = nullptr;
        } else {
            free(p);
        }
    }};

TEST(MemoryManager, BlocksOf4GiBKeepTheirFullSize) {
    MemoryManager::SetSystemAllocator(&kReservingAllocator);
    const size_t huge = (size_t(1) << 32) + 8;
    int64_t bytes = MemoryManager::BytesInUse();
    unsigned char* p = static_cast<unsigned char*>(MM_Alloc(huge));
    if (!p) {
        MemoryManager::SetSystemAllocator(nullptr);
        GTEST_SKIP() << "no address space for 4 GiB";
    }
    EXPECT_EQ(MemoryManager::GetHeaderBlockSize(p), huge);
    EXPECT_EQ(MemoryManager::BytesInUse(), bytes + int64_t(huge));
    memcpy(p, "12345678", 8);
    // A truncated size would read as 8 and hand the block back unchanged.
    unsigned char* q = static_cast<unsigned char*>(MM_ReAlloc(p, 8));
    EXPECT_NE(q, p);
    EXPECT_EQ(g_hugeMapping, nullptr) << "the huge block was released";
    EXPECT_EQ(memcmp(q, "12345678", 8), 0);
    MM_Free(q);
    EXPECT_EQ(MemoryManager::BytesInUse(), bytes);
    MemoryManager::SetSystemAllocator(nullptr);
}

TEST(MemoryManager, AlignedBlocks) {
    for (size_t align : {size_t(8), size_t(16), size_t(64), size_t(128), size_t(4096)}) {
        SCOPED_TRACE(align);
        int32_t live = MemoryManager::LiveBlocks();
        unsigned char* p = static_cast<unsigned char*>(MemoryManager::AllocAligned(1000, align, __FILE__, __LINE__, true));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u);
        EXPECT_TRUE(MemoryManager::IsManagedBlock(p));
        size_t zeros = 0;
        for (size_t i = 0; i < 1000; ++i) zeros += p[i] == 0;
        EXPECT_EQ(zeros, 1000u);
        MM_Free(p);
        EXPECT_EQ(MemoryManager::LiveBlocks(), live);
    }
    EXPECT_EQ(MemoryManager::AllocAligned(0, 128, __FILE__, __LINE__, false), nullptr);
    EXPECT_EQ(MemoryManager::AllocAligned(10, 96, __FILE__, __LINE__, false), nullptr) << "not a power of two";

    void* p = MemoryManager::AllocAligned(64, 4096, __FILE__, __LINE__, false);
    EXPECT_EQ(MM_ReAlloc(p, 128), nullptr) << "aligned blocks are not resized";
    EXPECT_TRUE(MemoryManager::IsManagedBlock(p)) << "the refused block stays allocated";
    MM_Free(p);
}

TEST(MemoryManager, ForeignPointersAreNotManaged) {
    void* system = malloc(64);
    ASSERT_NE(system, nullptr);
    EXPECT_FALSE(MemoryManager::IsManagedBlock(system));
    EXPECT_FALSE(MemoryManager::IsManagedBlock(nullptr));
    MM_Free(system);  // handed to the system allocator
    void* large = malloc(1 << 20);  // a block of its own mapping: nothing readable may lie before it
    EXPECT_FALSE(MemoryManager::IsManagedBlock(large));
    MM_Free(large);
}

TEST(MemoryManager, ScalarNewIsAZeroFilledManagedBlock) {
    unsigned char* p = static_cast<unsigned char*>(::operator new(600));
    EXPECT_TRUE(MemoryManager::IsManagedBlock(p));
    size_t zeros = 0;
    for (size_t i = 0; i < 600; ++i) zeros += p[i] == 0;
    EXPECT_EQ(zeros, 600u);
    ::operator delete(p);
    void* none = ::operator new(0, std::nothrow);
    EXPECT_NE(none, nullptr);
    ::operator delete(none);
}

TEST(MemoryManager, LibraryHooks) {
    EXPECT_EQ(pz_malloc(0), nullptr);
    EXPECT_EQ(pz_calloc(SIZE_MAX / 2, 4), nullptr) << "count × size overflows";
    char* copy = pz_strdup("hooks");
    EXPECT_STREQ(copy, "hooks");
    copy = static_cast<char*>(pz_realloc(copy, 100));
    EXPECT_STREQ(copy, "hooks");
    pz_free(copy);
    char* empty = pz_strdup("");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], 0);
    pz_free(empty);
}

// ---- Out of memory -------------------------------------------------------------------------------
std::vector<std::string>* g_events = nullptr;
using pooltest::g_failSize;
using pooltest::kFailingAllocator;

class OutOfMemory : public PooledMemory {
protected:
    void SetUp() override {
        PooledMemory::SetUp();
        g_events = &m_events;
        m_previousSink = Host_SetLogSink({[](void*, const char* line) { g_events->push_back(line); }, nullptr});
        MemoryManager::SetSystemAllocator(&kFailingAllocator);
        // No callback unless the case sets one: a game an earlier test of the process ran leaves the
        // runner's, which raises.
        m_previousCallback = MemoryManager::GetOutOfMemoryCallback();
        MemoryManager::SetOutOfMemoryCallback(nullptr);
    }
    void TearDown() override {
        MemoryManager::SetOutOfMemoryCallback(m_previousCallback);
        Host_SetLogSink(m_previousSink);
        g_events = nullptr;
        g_failSize = 0;
        PooledMemory::TearDown();
    }
    std::vector<std::string> m_events;
    HostLogSink m_previousSink{};
    MemoryOutOfMemoryCallback m_previousCallback = nullptr;
};

void RecordingCallback(const char* text, int32_t code) { g_events->push_back("callback " + std::to_string(code) + ": " + text); }

TEST_F(OutOfMemory, ReportPrintsFiguresThenCallsBack) {
    MemoryManager::SetOutOfMemoryCallback(RecordingCallback);
    g_failSize = 1024;
    EXPECT_EQ(MM_Alloc(1024), nullptr);
    ASSERT_GE(m_events.size(), 2u);
    EXPECT_EQ(m_events.front().rfind("Total memory used = ", 0), 0u) << m_events.front();
    EXPECT_EQ(m_events.back(), "callback 1: Memory allocation failed: Attempting to allocate 1024 bytes\n");
}

TEST_F(OutOfMemory, FailedGrowthLeavesTheOldBlock) {
    MemoryManager::SetOutOfMemoryCallback(RecordingCallback);
    char* p = static_cast<char*>(MM_Alloc(1000));
    strcpy(p, "kept");
    g_failSize = 2048;
    EXPECT_EQ(MM_ReAlloc(p, 2048), nullptr);
    EXPECT_EQ(m_events.back(), "callback 1: Memory allocation failed: Attempting to allocate 2048 bytes\n");
    EXPECT_STREQ(p, "kept");
    EXPECT_EQ(MemoryManager::GetHeaderBlockSize(p), 1000u);
    MM_Free(p);
}

TEST_F(OutOfMemory, SilentWithoutCallback) {
    g_failSize = 4096;
    EXPECT_EQ(MM_Alloc(4096), nullptr);
    EXPECT_TRUE(m_events.empty());
}

TEST_F(OutOfMemory, ThrowingCallbackReleasesTheAllocatorLock) {
    // A chunk request fails while the allocator lock is held; the callback's exception unwinds it.
    std::vector<void*> held;
    while (FreeCount(7) > 0) held.push_back(MM_Alloc(16384));
    MemoryManager::SetOutOfMemoryCallback([](const char* text, int32_t) { throw std::runtime_error(text); });
    g_failSize = 16 * 16384 + 16 + 16384;
    EXPECT_THROW(MM_Alloc(16384), std::runtime_error);
    g_failSize = 0;

    std::atomic<bool> done{false};
    std::thread other([&] {
        MM_Free(MM_Alloc(100));
        done = true;
    });
    if (!kit::WaitFor([&] { return bool(done); }, 20)) {
        other.detach();
        FAIL() << "another thread could not take the allocator lock";
    }
    other.join();
    for (void* p : held) MM_Free(p);
}

}  // namespace

}  // namespace MemoryManager_test
