// Pool blocks in the ways callers use them: aligned requests that land inside a pool element, blocks
// resized where they stand, pools switched off while a chunk still has untouched elements, and
// threads allocating and freeing at once (also while one of them never stops). Every block keeps what
// was written to it, and the pools' counts come back to where they started.
#include "Platform/MemoryManager.h"
#include "PoolTestUtil.h"
#include "kit/Wait.h"
#include <gtest/gtest.h>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>
#include <sys/syscall.h>
#include <unistd.h>

namespace MemoryPoolReuse_test {

namespace {

using PoolReuse = pooltest::PooledMemory;
using pooltest::FreeCount;
using pooltest::HandedOut;
using pooltest::Stamp;
using pooltest::StampIntact;

TEST_F(PoolReuse, AlignedBlocksAcrossChunksKeepTheirBytes) {
    // 40 bytes at 64: a 103-byte request, served by the 128-byte class with an interior address.
    std::vector<void*> drained;
    while (FreeCount(4) > 0) drained.push_back(MM_Alloc(128));
    const int32_t before = HandedOut(4);
    std::vector<void*> blocks;
    for (size_t i = 0; i < 4095 * 2 + 10; ++i) {  // into a third chunk
        void* p = MemoryManager::AllocAligned(40, 64, __FILE__, __LINE__, i % 2 == 0);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
        ASSERT_EQ(MemoryManager::GetPooledSize(p), 128u);
        if (i % 2 == 0) {
            const unsigned char* b = static_cast<const unsigned char*>(p);
            for (int k = 0; k < 40; ++k) ASSERT_EQ(b[k], 0) << "zeroed aligned block " << i;
        }
        Stamp(p, 40, i);
        blocks.push_back(p);
    }
    for (size_t i = 0; i < blocks.size(); ++i) EXPECT_TRUE(StampIntact(blocks[i], 40, i)) << i;
    EXPECT_EQ(HandedOut(4), before + int32_t(blocks.size()));
    for (void* p : blocks) MM_Free(p);  // an interior address frees its element
    EXPECT_EQ(HandedOut(4), before);
    for (void* p : drained) MM_Free(p);
}

TEST_F(PoolReuse, ResizeWithinTheSlotThenOutOfIt) {
    std::vector<void*> drained;
    while (FreeCount(4) > 0) drained.push_back(MM_Alloc(128));  // the block comes from a fresh chunk
    unsigned char* p = static_cast<unsigned char*>(MM_Alloc(100));
    Stamp(p, 100, 7);
    EXPECT_EQ(MM_ReAllocNoFill(p, 128), p) << "a size that still fits the slot stays";
    EXPECT_TRUE(StampIntact(p, 100, 7));
    unsigned char* small = static_cast<unsigned char*>(MM_ReAllocNoFill(p, 40));
    EXPECT_NE(small, p) << "a block shrunk below half its slot moves";
    EXPECT_TRUE(StampIntact(small, 40, 7));
    unsigned char* big = static_cast<unsigned char*>(MM_ReAlloc(small, 2000));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(MemoryManager::GetPooledSize(big), 0u);
    EXPECT_TRUE(StampIntact(big, 40, 7));
    MM_Free(big);
    for (void* d : drained) MM_Free(d);
}

TEST_F(PoolReuse, PoolsOffWhileAChunkHasUntouchedElements) {
    std::vector<void*> drained;
    while (FreeCount(2) > 0) drained.push_back(MM_Alloc(32));
    void* first = MM_Alloc(32);  // a fresh chunk: 8190 untouched elements remain
    const int32_t waiting = FreeCount(2);
    EXPECT_EQ(waiting, 8190);
    MemoryManager::SetPoolsEnabled(false);
    void* lone = MM_Alloc(32);
    EXPECT_EQ(MemoryManager::GetPooledSize(lone), 0u) << "pools off: a block of its own";
    MM_Free(first);  // still goes back to its pool
    EXPECT_EQ(FreeCount(2), waiting + 1);
    MemoryManager::SetPoolsEnabled(true);
    EXPECT_EQ(MM_Alloc(32), first) << "the freed element first";
    void* next = MM_Alloc(32);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(next), reinterpret_cast<uintptr_t>(first) + 32) << "then the chunk's next one";
    EXPECT_EQ(FreeCount(2), waiting - 1);
    MM_Free(next);
    MM_Free(first);
    MM_Free(lone);
    for (void* d : drained) MM_Free(d);
}

// Growth through ReAlloc promises zero-filled new space, also for a pooled block grown within its
// slot or moved with its whole slot copied, where the slot's last user left other bytes.
TEST_F(PoolReuse, GrowthWithinASlotIsZeroFilled) {
    void* previous = MM_Alloc(32);
    memset(previous, 0xEE, 32);
    MM_Free(previous);
    unsigned char* p = static_cast<unsigned char*>(MM_Alloc(20));
    ASSERT_EQ(static_cast<void*>(p), previous) << "the freed slot comes back first";
    memset(p, 1, 20);
    unsigned char* grown = static_cast<unsigned char*>(MM_ReAlloc(p, 28));
    for (int k = 20; k < 28; ++k) EXPECT_EQ(grown[k], 0) << "byte " << k;
    unsigned char* moved = static_cast<unsigned char*>(MM_ReAlloc(grown, 200));
    for (int k = 20; k < 200; ++k) EXPECT_EQ(moved[k], 0) << "byte " << k;
    MM_Free(moved);
}

// The same promise for a block the no-fill resize moved into a slot another block had written:
// what lies past the size it was given comes back zeroed when a later ReAlloc grows it.
TEST_F(PoolReuse, GrowthAfterANoFillMoveIsZeroFilled) {
    void* larger = MM_Alloc(128);
    memset(larger, 0xEE, 128);
    MM_Free(larger);
    unsigned char* p = static_cast<unsigned char*>(MM_Alloc(60));
    memset(p, 1, 60);
    // Into the 128-byte slot freed above; bytes 60..99 are the caller's to write.
    unsigned char* moved = static_cast<unsigned char*>(MM_ReAllocNoFill(p, 100));
    ASSERT_EQ(static_cast<void*>(moved), larger);
    moved = static_cast<unsigned char*>(MM_ReAlloc(moved, 128));
    for (int k = 0; k < 60; ++k) ASSERT_EQ(moved[k], 1) << "byte " << k;
    for (int k = 100; k < 128; ++k) EXPECT_EQ(moved[k], 0) << "byte " << k;
    MM_Free(moved);
}

bool g_refuseMapping = false;

}  // namespace
}  // namespace MemoryPoolReuse_test

// The system call itself, or a refusal as an older system gives it: the allocator asks for a fresh
// chunk's pages in one request and carries on without them when refused.
extern "C" int madvise(void* addr, size_t length, int advice) {
    if (MemoryPoolReuse_test::g_refuseMapping) {
        errno = EINVAL;
        return -1;
    }
    return int(syscall(SYS_madvise, addr, length, advice));
}

namespace MemoryPoolReuse_test {
namespace {

// An allocation that succeeds leaves errno as it was, also when it took a fresh chunk whose pages
// the system would not map in at once: a caller reads errno after the call it made, not after the
// allocations that call happened to make.
TEST_F(PoolReuse, AFreshChunkLeavesErrnoAsItWas) {
    std::vector<void*> drained;
    drained.reserve(20000);
    while (FreeCount(2) > 0) drained.push_back(MM_Alloc(32));
    g_refuseMapping = true;
    errno = ERANGE;
    void* fresh = MM_Alloc(32);
    const int after = errno;
    g_refuseMapping = false;
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(after, ERANGE);
    EXPECT_GT(FreeCount(2), 0) << "a fresh chunk was taken";
    MM_Free(fresh);
    for (void* d : drained) MM_Free(d);
}

int g_reports = 0;

TEST_F(PoolReuse, AChunkThatCannotBeHadLeavesThePoolAsItWas) {
    std::vector<void*> drained;
    drained.reserve(20000);
    std::vector<void*> fresh;  // made before the counting: operator new draws on the pools too
    fresh.reserve(8191);
    while (FreeCount(3) > 0) drained.push_back(MM_Alloc(64));
    const int32_t handedOut = HandedOut(3);
    // Every chunk request of the 64-byte class fails.
    pooltest::g_failSize = 8192 * 64 + 16 + 64;
    g_reports = 0;
    MemoryManager::SetOutOfMemoryCallback([](const char*, int32_t) { ++g_reports; });
    MemoryManager::SetSystemAllocator(&pooltest::kFailingAllocator);
    void* lone = MM_AllocZero(64);
    MemoryManager::SetSystemAllocator(nullptr);
    pooltest::g_failSize = 0;
    MemoryManager::SetOutOfMemoryCallback(nullptr);
    ASSERT_NE(lone, nullptr) << "a lone block where a whole chunk could not be had";
    EXPECT_EQ(g_reports, 1);
    EXPECT_EQ(MemoryManager::GetPooledSize(lone), 0u);
    for (int k = 0; k < 64; ++k) ASSERT_EQ(static_cast<unsigned char*>(lone)[k], 0);
    EXPECT_EQ(HandedOut(3), handedOut);
    EXPECT_EQ(FreeCount(3), 0);
    // The next request gets its chunk: every element of it once, each in its class.
    for (int i = 0; i < 8191; ++i) {
        void* p = MM_Alloc(64);
        ASSERT_EQ(MemoryManager::GetPooledSize(p), 64u);
        Stamp(p, 64, size_t(i));
        fresh.push_back(p);
    }
    EXPECT_EQ(FreeCount(3), 0);
    for (size_t i = 0; i < fresh.size(); ++i) ASSERT_TRUE(StampIntact(fresh[i], 64, i)) << i;
    for (void* p : fresh) MM_Free(p);
    EXPECT_EQ(HandedOut(3), handedOut);
    MM_Free(lone);
    for (void* p : drained) MM_Free(p);
}

TEST_F(PoolReuse, TwoThreadsAllocatingAndFreeing) {
    const int32_t before = HandedOut(1);
    auto work = [](size_t seed, bool* intact) {
        std::vector<void*> held;
        for (size_t round = 0; round < 40; ++round) {
            for (size_t i = 0; i < 3000; ++i) {
                void* p = MM_Alloc(16);
                Stamp(p, 16, seed + i);
                held.push_back(p);
            }
            // Free every other block, check the rest, so that frees and fresh elements interleave.
            std::vector<void*> rest;
            for (size_t i = 0; i < held.size(); ++i) {
                if (i % 2) {
                    MM_Free(held[i]);
                } else {
                    rest.push_back(held[i]);
                }
            }
            held.swap(rest);
        }
        for (void* p : held) MM_Free(p);
        *intact = true;
    };
    // Checked as they run: a block handed out twice has its stamp overwritten by the other thread.
    auto checked = [](size_t seed, bool* intact) {
        std::vector<std::pair<void*, size_t>> held;
        for (size_t i = 0; i < 60000; ++i) {
            void* p = MM_Alloc(16);
            Stamp(p, 16, seed + i);
            held.push_back({p, seed + i});
            if (held.size() > 2000) {
                for (auto& h : held)
                    if (!StampIntact(h.first, 16, h.second)) *intact = false;
                for (auto& h : held) MM_Free(h.first);
                held.clear();
            }
        }
        for (auto& h : held) MM_Free(h.first);
    };
    bool a = false, b = true, c = true;
    std::thread t1(work, 1, &a);
    std::thread t2(checked, 100, &b);
    checked(200, &c);
    t1.join();
    t2.join();
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
    EXPECT_TRUE(c);
    EXPECT_EQ(HandedOut(1), before);
}

// The allocator's lock under contention: threads that find it held sleep and are woken, and a
// thread that takes it again at once, over and over, does not keep the others out. The workers mix
// pooled classes with header blocks (above 512 bytes), which hold the lock across a system
// allocation. A lost wake-up or a starved waiter shows as workers that never finish.
TEST_F(PoolReuse, ThreadsFindingTheLockHeldSleepAndAreLetIn) {
    const int32_t before16 = HandedOut(1), before64 = HandedOut(3);
    std::atomic<bool> stop{false};
    // Takes the lock back as soon as it gives it up, as the game thread does making objects.
    std::thread hot([&] {
        while (!stop.load(std::memory_order_relaxed)) MM_Free(MM_Alloc(48));
    });
    constexpr int kWorkers = 4;
    constexpr size_t kSizes[] = {16, 64, 700, 16, 64, 2000};
    std::atomic<int> finished{0};
    bool intact[kWorkers] = {};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            struct Held {
                void* block;
                size_t size;
                size_t stamp;
            };
            bool ok = true;
            std::vector<Held> held;
            for (size_t i = 0; i < 6000; ++i) {
                const size_t size = kSizes[(i + size_t(w)) % std::size(kSizes)];
                const size_t stamp = i * kWorkers + size_t(w);
                void* p = MM_Alloc(size);
                Stamp(p, size, stamp);
                held.push_back({p, size, stamp});
                if (held.size() == 64) {
                    for (const Held& h : held) {
                        ok = ok && StampIntact(h.block, h.size, h.stamp);
                        MM_Free(h.block);
                    }
                    held.clear();
                }
            }
            for (const Held& h : held) MM_Free(h.block);
            intact[w] = ok;
            ++finished;
        });
    }
    const bool done = kit::WaitFor([&] { return finished.load() == kWorkers; }, 120);
    stop = true;  // with the hot thread gone a starved worker gets through, so every join returns
    hot.join();
    for (std::thread& t : workers) t.join();
    EXPECT_TRUE(done) << finished.load() << " of " << kWorkers << " workers got through while a thread kept allocating";
    for (int w = 0; w < kWorkers; ++w) EXPECT_TRUE(intact[w]) << "worker " << w << ": a block handed out twice";
    EXPECT_EQ(HandedOut(1), before16);
    EXPECT_EQ(HandedOut(3), before64);
}

// Blocks made on one thread and freed on another, as a worker hands its results to the game thread:
// producers make blocks of every class (the 16 KiB class opens a chunk every 15 blocks), header
// blocks and aligned blocks, some zero-filled; consumers check and free them, while another thread
// switches the pools off and on and reads the figures. A block handed out twice or a freed element
// reused before its free was seen shows as a stamp gone wrong, as a zero-filled block that is not, or
// (in the thread sanitizer build) as a race.
TEST_F(PoolReuse, BlocksFreedOnAnotherThreadThanTheirsComeBackWhole) {
    int32_t before[8];
    for (int c = 0; c < 8; ++c) before[c] = HandedOut(c);
    bool intact = false;
    // The threads, the queue and the batches are pooled blocks themselves: gone before the counts.
    {
        struct Block {
            unsigned char* bytes;
            size_t size;
            size_t stamp;
        };
        std::mutex lock;
        std::vector<Block> handed;
        std::atomic<int> producing{3};
        std::atomic<bool> allIntact{true};
        const auto checkAndFree = [&](std::vector<Block>& blocks) {
            for (const Block& b : blocks) {
                if (!StampIntact(b.bytes, b.size, b.stamp)) allIntact = false;
                MM_Free(b.bytes);
            }
            blocks.clear();
        };
        std::vector<std::thread> threads;
        for (size_t t = 0; t < 3; ++t) {
            threads.emplace_back([&, t] {
                constexpr size_t kSizes[] = {1, 8, 9, 16, 17, 40, 64, 65, 130, 256, 257, 512, 513, 3000, 16384};
                std::vector<Block> batch;
                for (size_t i = 0; i < 4000; ++i) {
                    const size_t size = kSizes[(i * 7 + t) % std::size(kSizes)];
                    const bool zero = i % 3 == 0;
                    void* made = i % 11 == 0 ? MemoryManager::AllocAligned(size, 64, __FILE__, __LINE__, zero)
                                             : MemoryManager::Alloc(size, __FILE__, __LINE__, zero);
                    unsigned char* p = static_cast<unsigned char*>(made);
                    if (!p) {
                        allIntact = false;
                        continue;
                    }
                    if (zero)
                        for (size_t k = 0; k < size; ++k)
                            if (p[k]) allIntact = false;
                    const size_t stamp = i * 3 + t;
                    Stamp(p, size, stamp);
                    batch.push_back({p, size, stamp});
                    if (batch.size() == 32) {
                        std::lock_guard<std::mutex> hold(lock);
                        handed.insert(handed.end(), batch.begin(), batch.end());
                        batch.clear();
                    }
                }
                std::lock_guard<std::mutex> hold(lock);
                handed.insert(handed.end(), batch.begin(), batch.end());
                --producing;
            });
        }
        for (int c = 0; c < 2; ++c) {
            threads.emplace_back([&] {
                std::vector<Block> taken;
                for (;;) {
                    const bool last = producing.load() == 0;
                    {
                        std::lock_guard<std::mutex> hold(lock);
                        taken.swap(handed);
                    }
                    checkAndFree(taken);
                    if (last) break;
                    std::this_thread::yield();
                }
            });
        }
        std::atomic<bool> stop{false};
        std::thread figures([&] {
            for (int n = 0; !stop.load(); ++n) {
                MemoryManager::GetPoolCounts(n % 8, nullptr, nullptr, nullptr);
                (void)MemoryManager::BytesInUse();
                (void)MemoryManager::GetPoolFreeBytes();
                if (n % 64 == 0) {
                    MemoryManager::SetPoolsEnabled(false);
                    std::this_thread::yield();
                    MemoryManager::SetPoolsEnabled(true);
                }
            }
        });
        for (std::thread& t : threads) t.join();
        stop = true;
        figures.join();
        checkAndFree(handed);
        intact = allIntact.load();
    }
    EXPECT_TRUE(intact);
    for (int c = 0; c < 8; ++c) EXPECT_EQ(HandedOut(c), before[c]) << "class " << c;
}

}  // namespace

}  // namespace MemoryPoolReuse_test
