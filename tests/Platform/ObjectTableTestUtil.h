// A collector object table of a test's own, not the collector's, starting as small as a table can.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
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

}  // namespace objecttabletest
