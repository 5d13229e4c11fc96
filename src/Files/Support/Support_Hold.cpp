// Holds on native objects and the objects whose destruction waits for their last hold to end.
#include "Files/Support/Support_Hold.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "Files/Code/Code_Guard.h"

namespace {
// Room for the holds of a few nested built-ins before the list first grows.
HoldEntry s_firstEntries[8];
}  // namespace

// Starts on the static array, so up to eight objects can be held at once without an allocation.
HoldList g_Holds = {s_firstEntries, 0, 8};

void Hold_TakeAny(const void* object) {
    if (!object) return;
    if (HoldEntry* hold = Hold_Find(object)) {
        ++hold->count;
        return;
    }
    if (g_Holds.count == g_Holds.capacity) {
        const int32_t capacity = g_Holds.capacity * 2;
        auto* grown = static_cast<HoldEntry*>(std::malloc(sizeof(HoldEntry) * (size_t)capacity));
        // Thrown before the list is touched, so existing holds survive a failed growth.
        if (!grown) throw std::bad_alloc();
        std::memcpy(grown, g_Holds.entries, sizeof(HoldEntry) * (size_t)g_Holds.count);
        // The first array is static and must never reach free.
        if (g_Holds.entries != s_firstEntries) std::free(g_Holds.entries);
        g_Holds.entries = grown;
        g_Holds.capacity = capacity;
    }
    g_Holds.entries[g_Holds.count++] = HoldEntry{object, 1, nullptr};
}

// Two takes need two releases; an object without a hold is ignored.
void Hold_ReleaseAny(const void* object) {
    HoldEntry* hold = Hold_Find(object);
    if (!hold || --hold->count > 0) return;
    // Read now, because the last entry overwrites this one. The deleter runs after the entry is
    // gone, so it may itself change the list.
    const HoldDeleter deleter = hold->deleter;
    *hold = g_Holds.entries[--g_Holds.count];
    if (deleter) deleter(const_cast<void*>(object));
}

void Hold_Dispose(void* object, HoldDeleter deleter) {
    if (!object) return;
    if (HoldEntry* hold = Hold_Find(object)) {
        // The object is still held, so the last Hold_ReleaseAny runs this deleter.
        hold->deleter = deleter;
        return;
    }
    Guard_Release(deleter, object);
}

int32_t Hold_PendingCount() {
    int32_t n = 0;
    for (int32_t i = 0; i < g_Holds.count; ++i)
        if (g_Holds.entries[i].deleter) ++n;
    return n;
}
