// Registration's own slot choice (the next fresh slot, taken without the table's scan) agrees with
// the table's insertion under every mix of registrations, removals and collection ranges: the two
// hand out the same slot at every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "ObjectTableTestUtil.h"
#include "Platform/GC.h"
#include "Platform/MemoryManager.h"
#include "Platform/ScriptObject.h"

namespace GCRegisterSlots_test {

namespace {

using objecttabletest::CollectionRange;
using objecttabletest::OwnTable;

// Puts a small table of the test's own in the collector's place, with the collector off (so no
// generation's slot range is widened), and gives the collector its own back afterwards.
struct SwappedTable {
    GCObjectTable saved = g_GCObjectTable;
    uint8_t enabled = g_GC.enabled;
    SwappedTable() {
        GC_Init();
        saved = g_GCObjectTable;
        g_GCObjectTable = GCObjectTable{};
        g_GCObjectTable.capacity = 2;
        g_GCObjectTable.entries = static_cast<CScriptObject**>(MM_AllocZero(sizeof(CScriptObject*) * 2));
        g_GC.enabled = 0;
    }
    ~SwappedTable() {
        MM_Free(g_GCObjectTable.entries);
        MM_Free(g_GCObjectTable.freeSlots);
        g_GCObjectTable = saved;
        g_GC.enabled = enabled;
    }
    SwappedTable(const SwappedTable&) = delete;
    SwappedTable& operator=(const SwappedTable&) = delete;
};

}  // namespace

TEST(GCRegisterSlots, RegistrationTakesTheSlotTheTableWouldHandOut) {
    SwappedTable swapped;
    CollectionRange restore;
    OwnTable twin;
    std::vector<std::unique_ptr<CScriptObject>> registered;
    std::vector<std::pair<CScriptObject*, CScriptObject*>> live;  // registered, twin
    std::mt19937 random(33);
    int32_t fastTaken = 0;
    for (int step = 0; step < 20000; ++step) {
        const uint32_t roll = random() % 100;
        if (roll < 3) {
            // A collection opens over a range near the table's end (where fresh slots are taken),
            // moves, or closes.
            if (random() % 3 == 0) {
                g_GC.inProgress = 0;
            } else {
                // Within the table, as a collection's range always is.
                const int32_t high = std::min(g_GCObjectTable.capacity, g_GCObjectTable.lowestFreeHint + int32_t(random() % 40));
                restore.Set(std::max(0, high - int32_t(random() % 200)), high);
            }
        } else if (roll < 30 && !live.empty()) {
            const size_t k = random() % live.size();
            GC_UnregisterObject(live[k].first);
            twin.Remove(live[k].second);
            live[k] = live.back();
            live.pop_back();
        } else {
            registered.push_back(std::make_unique<CScriptObject>());
            CScriptObject* o = registered.back().get();
            const bool fresh = g_GCObjectTable.freeSlotCount == 0;
            GC_RegisterObject(o);
            CScriptObject* t = twin.Insert();
            ASSERT_EQ(o->gcSlot, t->gcSlot) << "step " << step;
            ASSERT_EQ(g_GCObjectTable.entries[o->gcSlot], o);
            if (g_GC.inProgress) {
                ASSERT_TRUE(o->gcSlot < g_GC.rangeLow || o->gcSlot >= g_GC.rangeHigh);
            }
            fastTaken += fresh;
            live.emplace_back(o, t);
        }
    }
    EXPECT_GT(fastTaken, 1000) << "the fresh-slot case was reached";
    EXPECT_EQ(g_GCObjectTable.count, twin.t.count);
    for (auto& [o, t] : live) GC_UnregisterObject(o);
}

}  // namespace GCRegisterSlots_test
