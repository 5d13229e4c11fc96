// Pool chunks and the large reserved regions they come from where the system has them: blocks are
// zero-filled where asked whether fresh from a chunk or reused, blocks across regions are distinct
// and counted, a pool that cannot get a new region takes its chunks from the system allocator, and
// pools emptied and filled again reuse the chunks they have.
#include "Platform/MemoryManager.h"
#include "PoolTestUtil.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>
#include <sys/resource.h>

namespace MemoryPoolRegions_test {

namespace {

using PoolRegions = pooltest::PooledMemory;

bool AllZero(const void* block, size_t from, size_t to) {
    const unsigned char* b = static_cast<const unsigned char*>(block);
    return std::all_of(b + from, b + to, [](unsigned char c) { return c == 0; });
}

long VirtualKilobytes() {
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "VmSize: %ld kB", &kb) == 1) break;
    fclose(f);
    return kb;
}

// With the address space limited to a little over what the process has, asks for 16 KiB blocks
// until a few chunks came from the system allocator (each grows the address space by its own size):
// past any region begun before. Empty when every block was handed out and kept what was written to
// it, errno stayed as the caller left it, and no region was reserved past the limit; otherwise what
// went wrong.
std::string BlocksWithNoAddressSpaceForARegion() {
    const long vm = VirtualKilobytes();
    if (vm <= 0) return "no VmSize";
    rlimit old{};
    if (getrlimit(RLIMIT_AS, &old) != 0) return "getrlimit failed";
    // Room for the system allocator's blocks, none for another 66 MiB region.
    rlimit tight = old;
    tight.rlim_cur = rlim_t(vm + 48 * 1024) * 1024;
    constexpr size_t kSize = 16384;
    std::vector<unsigned char*> blocks;
    blocks.reserve(20000);
    int changed = 0;
    // What the pool has free is taken first, so that the blocks below need chunks.
    const std::vector<void*> drained = pooltest::DrainFree(pooltest::kClass16KiB, kSize);
    if (setrlimit(RLIMIT_AS, &tight) != 0) return "setrlimit failed";
    long grown = 0;
    bool failed = false;
    for (int i = 0; i < 20000 && grown < 2048; ++i) {
        errno = ERANGE;
        auto* b = static_cast<unsigned char*>(MM_Alloc(kSize));
        if (errno != ERANGE) ++changed;
        if (!b) {
            failed = true;
            break;
        }
        b[0] = static_cast<unsigned char>(i);
        b[kSize - 1] = static_cast<unsigned char>(i >> 8);
        blocks.push_back(b);
        if (i % 15 == 0) grown = VirtualKilobytes() - vm;
    }
    setrlimit(RLIMIT_AS, &old);
    std::string faults;
    if (failed) faults += "a block was refused; ";
    if (grown < 2048) faults += "no chunk came from the system allocator; ";
    if (grown >= 64 * 1024) faults += "a region was reserved past the limit; ";
    if (changed != 0) faults += "an allocation that succeeded changed errno; ";
    for (size_t i = 0; i < blocks.size(); ++i)
        if (blocks[i][0] != static_cast<unsigned char>(i) || blocks[i][kSize - 1] != static_cast<unsigned char>(i >> 8)) {
            faults += "block " + std::to_string(i) + " lost what was written to it; ";
            break;
        }
    for (unsigned char* b : blocks) MM_Free(b);
    for (void* b : drained) MM_Free(b);
    return faults;
}

}  // namespace

// Chunks are not zero-filled when made: each block is filled as it is handed out. A block asked
// zero is zero, a block asked plain is zero past the size asked for (so that growing it within its
// slot gives zero-filled space), whether it is a chunk's fresh element or one freed and reused.
TEST_F(PoolRegions, ZeroFilledWhereAskedFreshOrReused) {
    const size_t sizes[] = {8, 24, 40, 100, 200, 300, 16384};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        std::vector<void*> blocks;
        // Enough to take fresh elements, then the same slots again after dirtying and freeing them.
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < 600; ++i) {
                const bool zero = i % 2 == 0;
                auto* b = static_cast<unsigned char*>(zero ? MM_AllocZero(size) : MM_Alloc(size));
                ASSERT_NE(b, nullptr);
                const size_t slot = MemoryManager::GetPooledSize(b);
                ASSERT_GE(slot, size) << "a block of this size is pooled";
                if (zero) {
                    ASSERT_TRUE(AllZero(b, 0, slot)) << "round " << round << ", block " << i;
                } else {
                    ASSERT_TRUE(AllZero(b, size, slot)) << "round " << round << ", block " << i;
                }
                if (!zero && size * 2 > slot && size < slot) {
                    // Grown within its slot: served in place, the new part zero.
                    memset(b, 0x5A, size);
                    auto* grown = static_cast<unsigned char*>(MM_ReAlloc(b, slot));
                    ASSERT_EQ(grown, b);
                    ASSERT_TRUE(AllZero(grown, size, slot));
                }
                memset(b, 0xA5, size);  // what the next user of the slot must not see
                blocks.push_back(b);
            }
            for (void* b : blocks) MM_Free(b);
            blocks.clear();
        }
    }
}

// Chunks come from large reserved regions where the system has them: blocks across many chunks
// (past the first region) are distinct, pooled, not taken for header blocks, and counted in the bytes in use.
TEST_F(PoolRegions, ChunksAcrossRegionsAreDistinctAndCounted) {
    constexpr size_t kSize = 16384;
    constexpr int kBlocks = 5000;  // about 80 MiB of blocks: more than one region
    std::vector<unsigned char*> blocks;
    blocks.reserve(kBlocks);
    // What the pool has free already is taken first, so that the blocks below come from new chunks.
    const std::vector<void*> drained = pooltest::DrainFree(pooltest::kClass16KiB, kSize);
    const int64_t before = MemoryManager::BytesInUse();
    for (int i = 0; i < kBlocks; ++i) {
        auto* b = static_cast<unsigned char*>(MM_Alloc(kSize));
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(MemoryManager::GetPooledSize(b), kSize);
        ASSERT_FALSE(MemoryManager::IsManagedBlock(b));
        ASSERT_EQ(MemoryManager::GetHeaderBlockSize(b), 0u);
        memcpy(b, &i, sizeof i);
        memcpy(b + kSize - sizeof i, &i, sizeof i);
        blocks.push_back(b);
    }
    // Every chunk made on the way counts in the bytes in use, as a header block's bytes would.
    EXPECT_GE(MemoryManager::BytesInUse() - before, int64_t(kSize) * kBlocks);
    std::vector<unsigned char*> sorted = blocks;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 1; i < sorted.size(); ++i) ASSERT_GE(sorted[i] - sorted[i - 1], ptrdiff_t(kSize)) << "blocks overlap";
    for (int i = 0; i < kBlocks; ++i) {
        int first = -1, last = -1;
        memcpy(&first, blocks[size_t(i)], sizeof first);
        memcpy(&last, blocks[size_t(i)] + kSize - sizeof last, sizeof last);
        ASSERT_EQ(first, i);
        ASSERT_EQ(last, i);
    }
    for (void* b : drained) MM_Free(b);
    for (unsigned char* b : blocks) MM_Free(b);
    // Freed blocks go back to their pool and are handed out again.
    void* again = MM_Alloc(kSize);
    EXPECT_TRUE(std::binary_search(sorted.begin(), sorted.end(), static_cast<unsigned char*>(again)));
    MM_Free(again);
}

// The address space runs out while the pools need new chunks: the chunks come from the system
// allocator instead, every block is handed out and keeps what is written to it, and errno is as the
// caller left it (an allocation that succeeds reports no error). The limit holds for the whole
// process, so the blocks are asked for in a process of their own, where no other thread (nor the
// sanitizer's allocator for one) needs address space meanwhile.
TEST_F(PoolRegions, NoAddressSpaceForANewRegion) {
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
    if (old.rlim_cur != RLIM_INFINITY) GTEST_SKIP() << "the address space is limited already";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string faults = BlocksWithNoAddressSpaceForARegion();
            fprintf(stderr, "%s\n", faults.empty() ? "all blocks whole" : faults.c_str());
            fflush(stderr);
            _exit(faults.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "all blocks whole");
}

// Many games in one process empty the pools and fill them again: the chunks made for the first fill
// serve every later one, so neither the bytes in use nor the address space grows from round to round.
TEST_F(PoolRegions, RefillingEmptiedPoolsTakesNoNewChunks) {
    constexpr size_t kSize = 16384;
    constexpr int kBlocks = 4500;  // about 70 MiB: more than one region
    std::vector<void*> blocks;
    blocks.reserve(kBlocks);
    int64_t inUse[3] = {};
    long vm[3] = {};
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < kBlocks; ++i) {
            void* b = MM_Alloc(kSize);
            ASSERT_NE(b, nullptr);
            blocks.push_back(b);
        }
        inUse[round] = MemoryManager::BytesInUse();
        for (void* b : blocks) MM_Free(b);
        blocks.clear();
        vm[round] = VirtualKilobytes();
    }
    EXPECT_EQ(inUse[1], inUse[0]);
    EXPECT_EQ(inUse[2], inUse[0]);
    EXPECT_LT(vm[2] - vm[1], 32 * 1024) << "a region was reserved for blocks the pool had free";
}

}  // namespace MemoryPoolRegions_test
