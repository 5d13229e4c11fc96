// The object table while collections open, move and close over it: free slots inside the walked
// range stay listed for later (never handed out while the range is walked) and are handed out once
// it moves or closes, under every order of insertions and removals, growth with the range open, and
// the list emptied as a compaction empties it.
#include "Platform/GC.h"
#include "Platform/MemoryManager.h"
#include "Platform/ScriptObject.h"
#include "ObjectTableTestUtil.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace GCObjectTableRanges_test {

namespace {

using objecttabletest::CollectionRange;
using objecttabletest::OwnTable;

}  // namespace

// Slots freed inside the walked range stay on the free-slot list through any number of insertions
// during the collection (none of them handed out there), and are the next ones handed out once it
// ends; a range that moves offers the slots it no longer covers at once.
TEST(GCObjectTableRanges, FreeSlotsInsideACollectionsRangeStayListed) {
    OwnTable own;
    std::vector<CScriptObject*> live;
    for (int32_t i = 0; i < 3000; ++i) live.push_back(own.Insert());
    for (CScriptObject* o : live)
        if (o->gcSlot >= 1000 && o->gcSlot < 1010) own.Remove(o);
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
    own.ExpectConsistent();
}

// Random insertions and removals while collections start over random ranges (as far as the table
// reaches), stay open, close, and sometimes close after a compaction emptied the list. Every
// insertion gets a slot that was empty, never one inside an open range; a listed empty slot outside
// the range is always taken before any other; the table's count and entries match a plain model.
TEST(GCObjectTableRanges, EveryOrderKeepsTheTableExact) {
    CollectionRange saved;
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
                own.t.parkedCount = 0;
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
                CScriptObject* o = own.Insert();
                const int32_t slot = o->gcSlot;
                ASSERT_GE(slot, 0);
                ASSERT_LT(slot, own.t.capacity);
                ASSERT_EQ(own.t.entries[slot], o);
                if (open) {
                    ASSERT_TRUE(slot < lo || slot >= hi) << "slot " << slot << " in the walked range " << lo << ".." << hi;
                }
                if (listedUsable) {
                    ASSERT_TRUE(listed.count(slot)) << "slot " << slot << " taken while listed slots waited";
                }
                if (own.t.capacity > oldCapacity)
                    for (int32_t s = oldCapacity; s < own.t.capacity; ++s)
                        if (s != slot) {
                            ASSERT_EQ(own.t.entries[s], nullptr) << "grown slot " << s << " not empty";
                        }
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
            own.Insert();
        }
        ASSERT_EQ(own.t.capacity, capacity) << "grew with " << empty << " empty slots";
        ASSERT_EQ(own.t.count, capacity);
    }
}

// A range that covers the whole table with listed free slots in it: the table grows (the new part
// empty), hands out only slots past the range, keeps the slots in the range listed, and hands them
// out once the collection is over.
TEST(GCObjectTableRanges, GrowthWhileTheRangeCoversEveryFreeSlot) {
    CollectionRange saved;
    g_GC.inProgress = 0;
    g_GC.rangeLow = g_GC.rangeHigh = 0;
    OwnTable own;
    std::vector<CScriptObject*> all;
    for (int i = 0; i < 64; ++i) {
        CScriptObject* o = own.Insert();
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
        CScriptObject* o = own.Insert();
        ASSERT_GE(o->gcSlot, capacity);
        ASSERT_TRUE(during.insert(o->gcSlot).second);
    }
    ASSERT_GT(own.t.capacity, capacity);
    g_GC.inProgress = 0;
    g_GC.rangeLow = g_GC.rangeHigh = 0;
    std::set<int32_t> after;
    for (size_t i = 0; i < freed.size(); ++i) {
        CScriptObject* o = own.Insert();
        after.insert(o->gcSlot);
    }
    EXPECT_EQ(after, freed);
}

}  // namespace GCObjectTableRanges_test
