// The object table under every order of insertions and removals while collections open, move and
// close over it (slots set aside inside a walked range, growth with the range open, the list emptied
// as a compaction empties it), and a pool chunk that cannot get a fresh region of address space.
#include "Platform/GC.h"
#include "Platform/MemoryManager.h"
#include "Platform/ScriptObject.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>
#include <sys/resource.h>

namespace GCAllocationCostReview_test {

namespace {

struct OwnTable {
    GCObjectTable t{};
    std::vector<std::unique_ptr<CScriptObject>> objects;
    OwnTable() {
        t.capacity = 4;
        t.entries = static_cast<CScriptObject**>(MM_AllocZero(sizeof(CScriptObject*) * 4));
    }
    ~OwnTable() {
        MM_Free(t.entries);
        MM_Free(t.freeSlots);
    }
};

// The collector's state the table reads, restored on the way out.
struct SavedCollectorRange {
    int32_t inProgress = g_GC.inProgress, low = g_GC.rangeLow, high = g_GC.rangeHigh;
    ~SavedCollectorRange() {
        g_GC.inProgress = inProgress;
        g_GC.rangeLow = low;
        g_GC.rangeHigh = high;
    }
};

}  // namespace

// Random insertions and removals while collections start over random ranges (as far as the table
// reaches), stay open, close, and sometimes close after a compaction emptied the list. Every
// insertion gets a slot that was empty, never one inside an open range; a listed empty slot outside
// the range is always taken before any other; the table's count and entries match a plain model.
TEST(GCAllocationCostReview, EveryOrderKeepsTheTableExact) {
    SavedCollectorRange saved;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        OwnTable own;
        std::vector<CScriptObject*> live;
        g_GC.inProgress = 0;
        g_GC.rangeLow = g_GC.rangeHigh = 0;
        for (int step = 0; step < 6000; ++step) {
            const uint32_t pick = rng() % 100;
            if (pick < 3) {  // a collection opens over the slots the table has
                const int32_t a = int32_t(rng() % uint32_t(own.t.capacity));
                const int32_t b = int32_t(rng() % uint32_t(own.t.capacity));
                g_GC.inProgress = 1;
                g_GC.rangeLow = std::min(a, b);
                g_GC.rangeHigh = std::max(a, b) + 1;
            } else if (pick < 5) {  // it closes
                g_GC.inProgress = 0;
                g_GC.rangeLow = g_GC.rangeHigh = 0;
            } else if (pick < 6) {  // it closes after a compaction emptied the list (slots left to the scan)
                own.t.freeSlotCount = 0;
                own.t.lowestFreeHint = 0;
                g_GC.inProgress = 0;
                g_GC.rangeLow = g_GC.rangeHigh = 0;
            } else if (pick < 50 && !live.empty()) {
                const size_t at = rng() % live.size();
                CScriptObject* o = live[at];
                const int32_t slot = o->gcSlot;
                GCObjectTable_Remove(&own.t, o);
                ASSERT_EQ(own.t.entries[slot], nullptr);
                ASSERT_EQ(o->gcSlot, -1);
                live[at] = live.back();
                live.pop_back();
            } else {
                const bool open = g_GC.inProgress != 0;
                const int32_t lo = g_GC.rangeLow, hi = g_GC.rangeHigh;
                bool listedUsable = false;
                std::set<int32_t> listed;
                for (int32_t i = 0; i < own.t.freeSlotCount; ++i) {
                    const int32_t s = own.t.freeSlots[i];
                    if (s < own.t.capacity && !own.t.entries[s] && (!open || s < lo || s >= hi)) {
                        listedUsable = true;
                        listed.insert(s);
                    }
                }
                const int32_t oldCapacity = own.t.capacity;
                own.objects.push_back(std::make_unique<CScriptObject>());
                CScriptObject* o = own.objects.back().get();
                o->gcSlot = GCObjectTable_Insert(&own.t, o);
                const int32_t slot = o->gcSlot;
                ASSERT_GE(slot, 0);
                ASSERT_LT(slot, own.t.capacity);
                ASSERT_EQ(own.t.entries[slot], o);
                if (open) ASSERT_TRUE(slot < lo || slot >= hi) << "slot " << slot << " in the walked range " << lo << ".." << hi;
                if (listedUsable) ASSERT_TRUE(listed.count(slot)) << "slot " << slot << " taken while listed slots waited";
                if (own.t.capacity > oldCapacity)
                    for (int32_t s = oldCapacity; s < own.t.capacity; ++s)
                        if (s != slot) ASSERT_EQ(own.t.entries[s], nullptr) << "grown slot " << s << " not empty";
                live.push_back(o);
            }
            ASSERT_EQ(own.t.count, int32_t(live.size()));
        }
        // Every slot held once, by the object that names it, and nothing else held.
        int32_t held = 0;
        for (int32_t s = 0; s < own.t.capacity; ++s)
            if (CScriptObject* o = own.t.entries[s]) {
                ASSERT_EQ(o->gcSlot, s);
                ++held;
            }
        ASSERT_EQ(held, int32_t(live.size()));
        // With no collection open, the table fills every empty slot before it grows.
        g_GC.inProgress = 0;
        g_GC.rangeLow = g_GC.rangeHigh = 0;
        const int32_t capacity = own.t.capacity;
        const int32_t empty = capacity - own.t.count;
        for (int32_t i = 0; i < empty; ++i) {
            own.objects.push_back(std::make_unique<CScriptObject>());
            CScriptObject* o = own.objects.back().get();
            o->gcSlot = GCObjectTable_Insert(&own.t, o);
        }
        ASSERT_EQ(own.t.capacity, capacity) << "grew with " << empty << " empty slots";
        ASSERT_EQ(own.t.count, capacity);
    }
}

// A range that covers the whole table with listed free slots in it: the table grows (the new part
// empty), hands out only slots past the range, keeps the slots in the range listed, and hands them
// out once the collection is over.
TEST(GCAllocationCostReview, GrowthWhileTheRangeCoversEveryFreeSlot) {
    SavedCollectorRange saved;
    g_GC.inProgress = 0;
    g_GC.rangeLow = g_GC.rangeHigh = 0;
    OwnTable own;
    std::vector<CScriptObject*> all;
    for (int i = 0; i < 64; ++i) {
        own.objects.push_back(std::make_unique<CScriptObject>());
        CScriptObject* o = own.objects.back().get();
        o->gcSlot = GCObjectTable_Insert(&own.t, o);
        all.push_back(o);
    }
    const int32_t capacity = own.t.capacity;
    std::set<int32_t> freed;
    for (CScriptObject* o : all)
        if (o->gcSlot % 3 == 0) {
            freed.insert(o->gcSlot);
            GCObjectTable_Remove(&own.t, o);
        }
    g_GC.inProgress = 1;
    g_GC.rangeLow = 0;
    g_GC.rangeHigh = capacity;
    std::set<int32_t> during;
    for (int i = 0; i < 200; ++i) {
        own.objects.push_back(std::make_unique<CScriptObject>());
        CScriptObject* o = own.objects.back().get();
        o->gcSlot = GCObjectTable_Insert(&own.t, o);
        ASSERT_GE(o->gcSlot, capacity);
        ASSERT_TRUE(during.insert(o->gcSlot).second);
    }
    ASSERT_GT(own.t.capacity, capacity);
    g_GC.inProgress = 0;
    g_GC.rangeLow = g_GC.rangeHigh = 0;
    std::set<int32_t> after;
    for (size_t i = 0; i < freed.size(); ++i) {
        own.objects.push_back(std::make_unique<CScriptObject>());
        CScriptObject* o = own.objects.back().get();
        o->gcSlot = GCObjectTable_Insert(&own.t, o);
        after.insert(o->gcSlot);
    }
    EXPECT_EQ(after, freed);
}

namespace {

class ReviewPools : public ::testing::Test {
protected:
    void SetUp() override {
        m_wasOn = MemoryManager::PoolsEnabled();
        MemoryManager::SetPoolsEnabled(true);
    }
    void TearDown() override { MemoryManager::SetPoolsEnabled(m_wasOn); }
    bool m_wasOn = false;
};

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

}  // namespace

// The address space runs out while the pools need new chunks: the chunks come from the system
// allocator instead, every block is handed out and keeps what is written to it, and errno is as the
// caller left it (an allocation that succeeds reports no error).
TEST_F(ReviewPools, NoAddressSpaceForANewRegion) {
    const long vm = VirtualKilobytes();
    ASSERT_GT(vm, 0);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
    if (old.rlim_cur != RLIM_INFINITY) GTEST_SKIP() << "the address space is limited already";
    // Room for the system allocator's blocks, none for another 66 MiB region.
    rlimit tight = old;
    tight.rlim_cur = rlim_t(vm + 48 * 1024) * 1024;
    constexpr size_t kSize = 16384;
    std::vector<unsigned char*> blocks;
    blocks.reserve(20000);
    int changed = 0;
    // What the pool has free from earlier tests is taken first, so that the blocks below need chunks.
    std::vector<void*> drained;
    drained.reserve(65536);
    int32_t freeCount = 0;
    while (MemoryManager::GetPoolCounts(7, nullptr, nullptr, &freeCount) && freeCount > 0 && drained.size() < 65536)
        drained.push_back(MM_Alloc(kSize));
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    // Blocks until a few chunks came from the system allocator (each grows the address space by its
    // own size): past any region begun before.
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
    EXPECT_FALSE(failed);
    EXPECT_GE(grown, 2048) << "no chunk came from the system allocator";
    EXPECT_LT(grown, 64 * 1024) << "a region was reserved past the limit";
    EXPECT_EQ(changed, 0) << "an allocation that succeeded changed errno";
    for (size_t i = 0; i < blocks.size(); ++i) {
        ASSERT_EQ(blocks[i][0], static_cast<unsigned char>(i));
        ASSERT_EQ(blocks[i][kSize - 1], static_cast<unsigned char>(i >> 8));
    }
    for (unsigned char* b : blocks) MM_Free(b);
    for (void* b : drained) MM_Free(b);
}

// Many games in one process empty the pools and fill them again: the chunks made for the first fill
// serve every later one, so neither the bytes in use nor the address space grows from round to round.
TEST_F(ReviewPools, RefillingEmptiedPoolsTakesNoNewChunks) {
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

}  // namespace GCAllocationCostReview_test
