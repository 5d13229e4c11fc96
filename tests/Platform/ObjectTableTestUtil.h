// A collector object table of a test's own, not the collector's, starting as small as a table can,
// and the collector's state the table reads (a collection's closed range), restored after a test.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "Platform/GC.h"
#include "Platform/MemoryManager.h"
#include "Platform/ScriptObject.h"

namespace objecttabletest {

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
    OwnTable(const OwnTable&) = delete;
    OwnTable& operator=(const OwnTable&) = delete;
    // A fresh object, put in the table.
    CScriptObject* Insert() {
        objects.push_back(std::make_unique<CScriptObject>());
        CScriptObject* o = objects.back().get();
        o->gcSlot = GCObjectTable_Insert(&t, o);
        return o;
    }
    void Remove(CScriptObject* o) { GCObjectTable_Remove(&t, o); }
    // The slots on the free-slot list.
    std::set<int32_t> Listed() const { return {t.freeSlots, t.freeSlots + t.freeSlotCount}; }
    // Every entry names the object in its slot, and the count matches.
    void ExpectConsistent() {
        int32_t held = 0;
        for (int32_t s = 0; s < t.capacity; ++s)
            if (CScriptObject* o = t.entries[s]) {
                EXPECT_EQ(o->gcSlot, s);
                ++held;
            }
        EXPECT_EQ(held, t.count);
    }
};

// Keeps the collector's range as it was and puts it back on the way out; made with a range, it
// opens a collection over [rangeLow, rangeHigh) meanwhile.
struct CollectionRange {
    int32_t inProgress = g_GC.inProgress, low = g_GC.rangeLow, high = g_GC.rangeHigh;
    CollectionRange() = default;
    CollectionRange(int32_t rangeLow, int32_t rangeHigh) { Set(rangeLow, rangeHigh); }
    CollectionRange(const CollectionRange&) = delete;
    CollectionRange& operator=(const CollectionRange&) = delete;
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

}  // namespace objecttabletest
