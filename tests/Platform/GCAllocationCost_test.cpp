// What making an object costs the allocator and the collector's object table, and that the shortcuts
// taken there keep every guarantee: free slots inside a running collection's range stay listed for
// later (never handed out while the range is walked), and blocks handed out zero-filled are zero
// whether they come fresh from a chunk or back from the free list.
#include "Platform/GC.h"
#include "Platform/MemoryManager.h"
#include "Platform/ScriptObject.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace GCAllocationCost_test {

namespace {

struct OwnTable {
    GCObjectTable t{};
    std::vector<std::unique_ptr<CScriptObject>> objects;
    OwnTable() {
        t.capacity = 2;
        t.entries = static_cast<CScriptObject**>(MM_AllocZero(sizeof(CScriptObject*) * 2));
    }
    ~OwnTable() {
        MM_Free(t.entries);
        MM_Free(t.freeSlots);
    }
    CScriptObject* Insert() {
        objects.push_back(std::make_unique<CScriptObject>());
        CScriptObject* o = objects.back().get();
        o->gcSlot = GCObjectTable_Insert(&t, o);
        return o;
    }
    std::set<int32_t> Listed() const { return {t.freeSlots, t.freeSlots + t.freeSlotCount}; }
};

// The collector's state the table reads (a collection's closed range), restored on the way out.
struct CollectionRange {
    int32_t inProgress = g_GC.inProgress, low = g_GC.rangeLow, high = g_GC.rangeHigh;
    CollectionRange(int32_t rangeLow, int32_t rangeHigh) { Set(rangeLow, rangeHigh); }
    void Set(int32_t rangeLow, int32_t rangeHigh) {
        g_GC.inProgress = 1;
        g_GC.rangeLow = rangeLow;
        g_GC.rangeHigh = rangeHigh;
    }
    ~CollectionRange() {
        g_GC.inProgress = inProgress;
        g_GC.rangeLow = low;
        g_GC.rangeHigh = high;
    }
};

}  // namespace

// Slots freed inside the walked range stay on the free-slot list through any number of insertions
// during the collection (none of them handed out there), and are the next ones handed out once it
// ends; a range that moves offers the slots it no longer covers at once.
TEST(GCAllocationCost, FreeSlotsInsideACollectionsRangeStayListed) {
    OwnTable own;
    std::vector<CScriptObject*> live;
    for (int32_t i = 0; i < 3000; ++i) live.push_back(own.Insert());
    for (CScriptObject* o : live)
        if (o->gcSlot >= 1000 && o->gcSlot < 1010) GCObjectTable_Remove(&own.t, o);
    const std::set<int32_t> freed = {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009};
    ASSERT_EQ(own.Listed(), freed);
    {
        CollectionRange range(900, 2000);
        for (int32_t i = 0; i < 50; ++i) {
            CScriptObject* o = own.Insert();
            ASSERT_TRUE(o->gcSlot < 900 || o->gcSlot >= 2000) << "slot " << o->gcSlot << " lies in the walked range";
            ASSERT_EQ(own.Listed(), freed) << "a slot in the walked range left the list";
        }
        // The range moves past half of them: those are handed out, the rest stay listed.
        range.Set(1005, 2000);
        for (int32_t expected : {1000, 1001, 1002, 1003, 1004}) {
            (void)expected;
            CScriptObject* o = own.Insert();
            EXPECT_TRUE(o->gcSlot >= 1000 && o->gcSlot < 1005) << "slot " << o->gcSlot;
        }
        EXPECT_EQ(own.Listed(), (std::set<int32_t>{1005, 1006, 1007, 1008, 1009}));
    }
    // The collection is over: the table hands out the rest from its list, before any fresh slot.
    std::set<int32_t> handed;
    for (int32_t i = 0; i < 5; ++i) handed.insert(own.Insert()->gcSlot);
    EXPECT_EQ(handed, (std::set<int32_t>{1005, 1006, 1007, 1008, 1009}));
    EXPECT_EQ(own.t.freeSlotCount, 0);
    // Every slot held once, each by the object that names it.
    int32_t held = 0;
    for (int32_t s = 0; s < own.t.capacity; ++s)
        if (CScriptObject* o = own.t.entries[s]) {
            EXPECT_EQ(o->gcSlot, s);
            ++held;
        }
    EXPECT_EQ(held, own.t.count);
}

namespace {

class PooledBlocks : public ::testing::Test {
protected:
    void SetUp() override {
        m_wasOn = MemoryManager::PoolsEnabled();
        MemoryManager::SetPoolsEnabled(true);
    }
    void TearDown() override { MemoryManager::SetPoolsEnabled(m_wasOn); }
    bool m_wasOn = false;
};

bool AllZero(const void* block, size_t from, size_t to) {
    const unsigned char* b = static_cast<const unsigned char*>(block);
    return std::all_of(b + from, b + to, [](unsigned char c) { return c == 0; });
}

}  // namespace

// Chunks are not zero-filled when made: each block is filled as it is handed out. A block asked
// zero is zero, a block asked plain is zero past the size asked for (so that growing it within its
// slot gives zero-filled space), whether it is a chunk's fresh element or one freed and reused.
TEST_F(PooledBlocks, ZeroFilledWhereAskedFreshOrReused) {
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
                if (zero) ASSERT_TRUE(AllZero(b, 0, slot)) << "round " << round << ", block " << i;
                else ASSERT_TRUE(AllZero(b, size, slot)) << "round " << round << ", block " << i;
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
// (past the first region) are distinct, pooled, not taken for header blocks, and counted as before.
TEST_F(PooledBlocks, ChunksAcrossRegionsAreDistinctAndCounted) {
    constexpr size_t kSize = 16384;
    constexpr int kBlocks = 5000;  // about 80 MiB of blocks: more than one region
    std::vector<unsigned char*> blocks;
    blocks.reserve(kBlocks);
    // What the pool has free already is taken first, so that the blocks below come from new chunks.
    std::vector<void*> drained;
    drained.reserve(65536);  // whatever earlier tests left free, in one buffer made up front
    int32_t freeCount = 0;
    while (MemoryManager::GetPoolCounts(7, nullptr, nullptr, &freeCount) && freeCount > 0 && drained.size() < 65536)
        drained.push_back(MM_Alloc(kSize));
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

}  // namespace GCAllocationCost_test
