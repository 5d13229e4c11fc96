// The collector's object table hands out slots in a fixed order: freed slots first (the latest
// freed first), then the slots never used, ascending, across the table's growth. The generations'
// slot ranges and so every collection's reach follow from that order.
#include "Platform/GC.h"
#include "Platform/MemoryManager.h"
#include "Platform/ScriptObject.h"
#include "ObjectTableTestUtil.h"
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace GCObjectTableSlots_test {

namespace {

using objecttabletest::OwnTable;

TEST(GCObjectTableSlots, FreedSlotsFirstThenFreshOnesAscendingAcrossGrowth) {
    OwnTable own;
    GCObjectTable& t = own.t;
    std::vector<CScriptObject*> bySlot;
    for (int32_t i = 0; i < 40; ++i) {
        CScriptObject* o = own.Insert();
        ASSERT_EQ(o->gcSlot, i) << "fresh slots are taken in order while the table grows";
        bySlot.push_back(o);
    }
    EXPECT_EQ(t.count, 40);

    // Removals: their slots come back latest first, before any fresh slot.
    GCObjectTable_Remove(&t, bySlot[5]);
    GCObjectTable_Remove(&t, bySlot[17]);
    GCObjectTable_Remove(&t, bySlot[2]);
    EXPECT_EQ(t.count, 37);
    EXPECT_EQ(bySlot[17]->gcSlot, -1);
    const int32_t expected[] = {2, 17, 5, 40, 41};
    for (int32_t slot : expected) EXPECT_EQ(own.Insert()->gcSlot, slot);

    // A slot freed after fresh ones were taken is taken again before the next fresh one.
    GCObjectTable_Remove(&t, bySlot[30]);
    EXPECT_EQ(own.Insert()->gcSlot, 30);
    EXPECT_EQ(own.Insert()->gcSlot, 42);

    // Every entry names the object that holds its slot, and nothing is counted twice or lost.
    own.ExpectConsistent();
    EXPECT_EQ(t.count, 43);
    for (auto& o : own.objects)
        if (o->gcSlot >= 0) GCObjectTable_Remove(&t, o.get());
    EXPECT_EQ(t.count, 0);
}

}  // namespace

}  // namespace GCObjectTableSlots_test
