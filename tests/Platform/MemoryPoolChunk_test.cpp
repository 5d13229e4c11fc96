// Pool chunks handed out element by element: every element of a fresh chunk is a distinct block
// of its class inside the chunk, freed elements come back first, and the pool's counts stay exact.
#include "Platform/MemoryManager.h"
#include "PoolTestUtil.h"
#include <gtest/gtest.h>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <vector>

namespace MemoryPoolChunk_test {

namespace {

using PoolChunks = pooltest::PooledMemory;
using pooltest::Stamp;
using pooltest::StampIntact;

struct Counts {
    int32_t handedOut = 0;
    int32_t freeCount = 0;
};

Counts CountsOf(int sizeClass) {
    Counts c;
    MemoryManager::GetPoolCounts(sizeClass, nullptr, &c.handedOut, &c.freeCount);
    return c;
}

TEST_F(PoolChunks, FreshChunksHandOutEachElementOnce) {
    struct Case {
        int sizeClass;
        size_t size;
        int32_t perChunk;  // elements a chunk hands out
    };
    const Case cases[] = {{7, 16384, 15}, {5, 256, 4095}, {0, 8, 16383}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const size_t wanted = size_t(c.perChunk) * 2 + 3;  // into a third chunk
        // The test's own lists are made before the counting starts: operator new draws on the
        // pools too, and a list growing midway would move the counts under test.
        std::vector<void*> blocks, sorted;
        blocks.reserve(wanted);
        sorted.reserve(wanted);
        // Take what the pool has, so that the blocks below come from chunks made for them.
        std::vector<void*> drained;
        while (CountsOf(c.sizeClass).freeCount > 0) drained.push_back(MM_Alloc(c.size));
        const Counts start = CountsOf(c.sizeClass);

        for (size_t i = 0; i < wanted; ++i) {
            void* p = MM_Alloc(c.size);
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(MemoryManager::GetPooledSize(p), c.size) << "block " << i << " lies in a chunk of its class";
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % c.size, 0u);
            Stamp(p, c.size, i);
            blocks.push_back(p);
            // A new chunk adds its elements to the free count as it arrives, less the one taken.
            const Counts now = CountsOf(c.sizeClass);
            EXPECT_EQ(now.handedOut, start.handedOut + int32_t(i) + 1);
            EXPECT_EQ(now.freeCount, int32_t((c.perChunk - 1 - int32_t(i) % c.perChunk)));
        }
        for (size_t i = 0; i < blocks.size(); ++i) EXPECT_TRUE(StampIntact(blocks[i], c.size, i)) << "block " << i;
        sorted = blocks;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a block handed out twice";

        // A freed element is handed out again before the chunk's untouched ones.
        void* middle = blocks[size_t(c.perChunk) + 1];
        MM_Free(middle);
        void* again = MM_Alloc(c.size);
        EXPECT_EQ(again, middle);
        Stamp(again, c.size, size_t(c.perChunk) + 1);
        // The next block is the newest chunk's next fresh element: none handed out so far.
        void* next = MM_Alloc(c.size);
        EXPECT_FALSE(std::binary_search(sorted.begin(), sorted.end(), next));
        MM_Free(next);

        for (void* p : blocks) MM_Free(p);
        const Counts end = CountsOf(c.sizeClass);
        EXPECT_EQ(end.handedOut, start.handedOut);
        EXPECT_EQ(end.freeCount, int32_t(wanted) + (c.perChunk - 1 - int32_t(wanted - 1) % c.perChunk));
        for (void* p : drained) MM_Free(p);
    }
}

TEST_F(PoolChunks, ZeroedRequestsFromAFreshChunkAreZero) {
    // A fresh chunk's pages are mapped in ahead of use; a zeroed block from it still reads zero,
    // and a recycled element is zeroed again.
    std::vector<void*> drained;
    while (CountsOf(4).freeCount > 0) drained.push_back(MM_Alloc(128));
    unsigned char* fresh = static_cast<unsigned char*>(MM_AllocZero(128));
    ASSERT_NE(fresh, nullptr);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(fresh[i], 0) << i;
    memset(fresh, 0xAB, 128);
    MM_Free(fresh);
    unsigned char* recycled = static_cast<unsigned char*>(MM_AllocZero(128));
    EXPECT_EQ(recycled, fresh);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(recycled[i], 0) << i;
    MM_Free(recycled);
    for (void* p : drained) MM_Free(p);
}

}  // namespace

}  // namespace MemoryPoolChunk_test
