// Per-event object lists (the object types that have each event type and subtype, inherited events
// included) and the collision marks and pairs of object types.
#pragma once
#include <cstdint>

struct EventObjectList {
    int32_t capacity;
    int32_t* items;
};
constexpr int32_t EVENT_LIST_TYPES = 15, EVENT_LIST_SUBTYPES = 256;
extern EventObjectList g_EventObjectLists[EVENT_LIST_TYPES][EVENT_LIST_SUBTYPES];
extern int32_t g_EventObjectCounts[EVENT_LIST_TYPES][EVENT_LIST_SUBTYPES];

// A copy of the object types listed for (type, subtype), taken before a walk that runs script: an
// event may reparent, clear or delete types, which rebuilds (and moves) the lists under the walk.
// The walk looks each type up again before its events run, so a deleted type is passed over. The
// buffers are kept for reuse, one per walk under way (an event may start another walk).
class EventObjectSnapshot {
public:
    EventObjectSnapshot(int32_t type, int32_t subtype);
    ~EventObjectSnapshot();
    EventObjectSnapshot(const EventObjectSnapshot&) = delete;
    EventObjectSnapshot& operator=(const EventObjectSnapshot&) = delete;
    int32_t Count() const { return m_count; }
    int32_t operator[](int32_t i) const { return m_items[i]; }

private:
    const int32_t* m_items = nullptr;
    int32_t m_count = 0;
};

void EventObjectList_Build(int32_t type, int32_t lastSubtype);
void ObjectLists_Rebuild();
void CreateColPairs();
void ObjectLists_Free();
// The collision-pair set: keys (larger index << 32) | smaller index.
bool ColPairs_Contains(int32_t a, int32_t b);
int32_t ColPairs_Count();
// Visits every pair (larger index, smaller index) in the set's own order, from a copy of the set:
// a visit may run script that rebuilds it.
void ColPairs_ForEach(void (*visit)(int32_t larger, int32_t smaller, void* user), void* user);
// The header's feature bits (all set when the header is older than version 12).
extern uint64_t g_GameFeatureBits;
