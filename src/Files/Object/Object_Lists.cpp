// Per-event object lists and the collision-pair set, rebuilt when the first room starts and after
// scripts change events or parents.
#include "Files/Object/Object_Lists.h"

#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Support/Support_SnapshotStack.h"
#include "Platform/HashMap.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/Timing.h"

#include <vector>

// Inverts the object table, so that dispatch can go straight to the object types that have a given
// event instead of asking each one. ObjectLists_Rebuild refills the lists row by row and then runs
// CreateColPairs, which marks types with collision events and gathers their pairs. Lists, counts
// and pair set are globals that last until ObjectLists_Free. Walks that run script use copies from
// two snapshot stacks, because a rebuild may change the originals under them.
EventObjectList g_EventObjectLists[EVENT_LIST_TYPES][EVENT_LIST_SUBTYPES];
int32_t g_EventObjectCounts[EVENT_LIST_TYPES][EVENT_LIST_SUBTYPES];
uint64_t g_GameFeatureBits = ~0ull;

namespace {

struct PairKey {
    using Key = int64_t;
    static uint32_t Hash(int64_t key) { return EventHashKey::Hash(key); }
    static bool Equal(int64_t a, int64_t b) { return a == b; }
};
HashMap<PairKey, uint8_t>* s_Pairs = nullptr;

// Gives both orders of a pair the same key: (3, 7) and (7, 3) both become 0x700000003. The casts
// to uint32_t keep a negative index from spreading its sign into the other half.
int64_t PairKeyOf(int32_t a, int32_t b) {
    const int32_t hi = a > b ? a : b, lo = a > b ? b : a;
    return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(hi)) << 32 | static_cast<uint32_t>(lo));
}

SnapshotStack<int32_t> s_ListSnapshots;
SnapshotStack<int64_t> s_PairSnapshots;

}  // namespace

EventObjectSnapshot::EventObjectSnapshot(int32_t type, int32_t subtype) {
    std::vector<int32_t>& b = s_ListSnapshots.Take();
    // An event outside the table gives an empty snapshot. Take has already run by then, so the
    // destructor's Give is matched on this path too.
    if (type >= 0 && type < EVENT_LIST_TYPES && subtype >= 0 && subtype < EVENT_LIST_SUBTYPES) {
        const int32_t count = g_EventObjectCounts[type][subtype];
        const int32_t* items = g_EventObjectLists[type][subtype].items;
        if (count > 0 && items) b.assign(items, items + count);
    }
    m_items = b.data();
    m_count = static_cast<int32_t>(b.size());
}

EventObjectSnapshot::~EventObjectSnapshot() { s_ListSnapshots.Give(); }

// Clears the counts of all subtypes, then fills 0 to last inclusive, so a last of -1 just empties
// the row. Type is used as an index unchecked.
void EventObjectList_Build(int32_t type, int32_t last) {
    for (int32_t s = 0; s < EVENT_LIST_SUBTYPES; ++s) g_EventObjectCounts[type][s] = 0;
    const int32_t count = Object_Count();
    if (last < 0 || count <= 0) return;
    for (int32_t s = 0; s <= last && s < EVENT_LIST_SUBTYPES; ++s) {
        EventObjectList& list = g_EventObjectLists[type][s];
        int32_t& n = g_EventObjectCounts[type][s];
        for (int32_t j = 0; j < count; ++j) {
            CObject* o = Object_Get(j);
            if (!o || !o->GetEvent(type, s)) continue;
            // Capacity grows in steps of five (0, 5, 10) and outlives a rebuild, which resets only
            // the count.
            if (n >= list.capacity) {
                auto* grown = static_cast<int32_t*>(MM_ReAlloc(list.items, sizeof(int32_t) * size_t(n + 5)));
                if (!grown) break;  // memory ran out: the objects listed so far keep the event
                list.items = grown;
                list.capacity = n + 5;
            }
            list.items[n++] = j;
        }
    }
}

void ObjectLists_Rebuild() {
    struct Row {
        int32_t type, last;
    };
    static const Row kRows[] = {{0, 0}, {1, 0}, {2, 12}, {3, 16}, {4, -1}, {5, 128}, {6, 128}, {7, 128},
                                {8, 77}, {9, 128}, {10, 128}, {13, 128}, {14, 0}};
    for (const Row& r : kRows) EventObjectList_Build(r.type, r.last);
    CreateColPairs();
}

void CreateColPairs() {
    const int64_t start = Timing_GetMicroseconds();
    if (!s_Pairs) s_Pairs = new HashMap<PairKey, uint8_t>(16);
    // Without a managed type, feature bit 57 or a physics type, the loop below still sets the
    // collision flags but stores no pairs.
    bool pairs = Object_SomeManaged() || (g_GameFeatureBits >> 57 & 1u);
    const int32_t count = Object_Count();
    for (int32_t j = 0; j < count && !pairs; ++j)
        if (CObject* o = Object_Get(j)) pairs = o->m_UsesPhysics;
    int32_t withCollisions = 0;
    for (int32_t j = 0; j < count; ++j) {
        CObject* o = Object_Get(j);
        if (!o) continue;
        bool counted = false;
        for (auto& e : o->m_Events) {
            // An event key holds the type in its upper half and the subtype in its lower half; for
            // a collision the subtype is the other object's index.
            if ((e.key >> 32) != EVENT_COLLISION) continue;
            o->m_Flags |= OBJECT_COLLISIONS;
            if (pairs && !counted) {
                ++withCollisions;
                counted = true;
            }
            CObject* other = Object_Get(static_cast<int32_t>(e.key));
            if (!other) continue;
            // The other type is marked even if it has no collision event of its own.
            other->m_Flags |= OBJECT_COLLISIONS;
            if (pairs) s_Pairs->FindOrInsert(PairKeyOf(j, other->m_Index), 1);
        }
    }
    const int64_t elapsed = Timing_GetMicroseconds() - start;
    ReleaseChannel.Printf(
        "CreateColPairs took %lfs %lld usecs for %d object types obj_col_numb=%d physobjcount=%d resizes %d final "
        "size %d\n",
        double(elapsed) / 1e6, static_cast<long long>(elapsed), count, 0, withCollisions, 0, s_Pairs->Count());
}

void ObjectLists_Free() {
    for (auto& row : g_EventObjectLists)
        for (EventObjectList& l : row) {
            // Capacity goes back to 0 together with the pointer, so the next build allocates
            // before it writes.
            MM_Free(l.items);
            l = EventObjectList{0, nullptr};
        }
    for (auto& row : g_EventObjectCounts)
        for (int32_t& c : row) c = 0;
    delete s_Pairs;
    s_Pairs = nullptr;
}

bool ColPairs_Contains(int32_t a, int32_t b) { return s_Pairs && s_Pairs->Find(PairKeyOf(a, b)); }
int32_t ColPairs_Count() { return s_Pairs ? s_Pairs->Count() : 0; }

void ColPairs_ForEach(void (*visit)(int32_t, int32_t, void*), void* user) {
    if (!s_Pairs) return;
    std::vector<int64_t>& keys = s_PairSnapshots.Take();
    for (auto& e : *s_Pairs) keys.push_back(e.key);
    // Undoes PairKeyOf: 0x700000003 is visited as (7, 3).
    for (const int64_t key : keys) visit(int32_t(uint64_t(key) >> 32), int32_t(uint32_t(uint64_t(key))), user);
    s_PairSnapshots.Give();
}
