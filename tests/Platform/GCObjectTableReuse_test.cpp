// The collector's object table under churn: a table grown many times, mass removals, slots freed
// while a collection's range is closed to new objects. Whatever the order slots come back in, the
// table never grows while a slot it could use lies free, never hands out a slot twice, and never
// hands out a slot inside the range a collection is walking.
#include "Platform/GC.h"
#include "Platform/MemoryManager.h"
#include "Platform/ScriptObject.h"
#include "ObjectTableTestUtil.h"
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <vector>

namespace GCObjectTableReuse_test {

namespace {

using objecttabletest::CollectionRange;
using objecttabletest::OwnTable;

TEST(GCObjectTableReuse, MassRemovalsAreRefilledBeforeTheTableGrows) {
    OwnTable own;
    std::vector<CScriptObject*> live;
    for (int32_t i = 0; i < 100000; ++i) live.push_back(own.Insert());  // grown many times
    const int32_t capacity = own.t.capacity;
    // Remove from both ends and the middle, in an order unlike the slots'.
    std::vector<CScriptObject*> kept;
    for (size_t i = 0; i < live.size(); ++i) {
        if (i % 3 == 0 || (i > 40000 && i < 60000)) own.Remove(live[i]);
        else kept.push_back(live[i]);
    }
    own.ExpectConsistent();
    // Refill up to the capacity: every free slot is found before the table grows.
    std::set<int32_t> handed;
    while (own.t.count < capacity) {
        CScriptObject* o = own.Insert();
        ASSERT_GE(o->gcSlot, 0);
        ASSERT_TRUE(handed.insert(o->gcSlot).second) << "slot " << o->gcSlot << " handed out twice";
        ASSERT_EQ(own.t.capacity, capacity) << "the table grew with " << capacity - own.t.count << " slots free";
    }
    own.ExpectConsistent();
    EXPECT_GT(own.Insert()->gcSlot, capacity - 1) << "a full table grows";
}

TEST(GCObjectTableReuse, SlotsInACollectionsRangeAreSkippedThenFoundAgain) {
    OwnTable own;
    std::vector<CScriptObject*> live;
    for (int32_t i = 0; i < 5000; ++i) live.push_back(own.Insert());
    // Fill every slot the table has, so that only removed slots are free.
    while (own.t.count < own.t.capacity) live.push_back(own.Insert());
    const int32_t capacity = own.t.capacity;
    // Free slots below, inside and above the range a collection walks.
    for (int32_t s : {10, 11, 1000, 1001, 1002, 2500, 4000, 4001})
        for (CScriptObject* o : live)
            if (o->gcSlot == s) own.Remove(o);
    {
        CollectionRange range(900, 3000);
        // Five usable slots (10, 11, 4000, 4001 and a fresh one past the end); none in the range.
        for (int32_t i = 0; i < 5; ++i) {
            CScriptObject* o = own.Insert();
            ASSERT_GE(o->gcSlot, 0);
            EXPECT_TRUE(o->gcSlot < 900 || o->gcSlot >= 3000) << "slot " << o->gcSlot << " lies in the walked range";
            live.push_back(o);
        }
    }
    own.ExpectConsistent();
    // The range is open again: the four slots skipped in it are handed out before the next growth.
    const int32_t grown = own.t.capacity;
    EXPECT_GT(grown, capacity);
    std::set<int32_t> handed;
    while (own.t.count < grown) {
        CScriptObject* o = own.Insert();
        ASSERT_TRUE(handed.insert(o->gcSlot).second);
        ASSERT_EQ(own.t.capacity, grown) << "the table grew with " << grown - own.t.count << " slots free";
    }
    for (int32_t s : {1000, 1001, 1002, 2500}) EXPECT_EQ(handed.count(s), 1u) << "slot " << s << " was lost";
    own.ExpectConsistent();
}

TEST(GCObjectTableReuse, RemovalsAroundTheNextFreshSlot) {
    OwnTable own;
    std::vector<CScriptObject*> live;
    for (int32_t i = 0; i < 300; ++i) live.push_back(own.Insert());
    // One removal below the last slot taken, one of the last slot itself.
    own.Remove(live[12]);
    own.Remove(live[299]);
    EXPECT_EQ(own.Insert()->gcSlot, 299);
    EXPECT_EQ(own.Insert()->gcSlot, 12);
    EXPECT_EQ(own.Insert()->gcSlot, 300);
    // Remove and reinsert the same slot many times: the free-slot list does not grow with it.
    CScriptObject* o = live[50];
    for (int32_t i = 0; i < 10000; ++i) {
        own.Remove(o);
        o = own.Insert();
        ASSERT_EQ(o->gcSlot, 50);
    }
    EXPECT_LE(own.t.freeSlotCount, 1);
    own.ExpectConsistent();
}

}  // namespace

}  // namespace GCObjectTableReuse_test
