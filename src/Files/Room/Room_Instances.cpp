// A room's two instance lists: insertion by depth, creating, adding, removing and detaching
// instances, moving them between the active and the deactivated list, and the batch removal of
// destroyed instances after each pass.
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>

#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Gate.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Command.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Collision.h"
#include "Files/Run/Run_CollisionTree.h"
#include "Platform/GC.h"
#include "Platform/Instance.h"
#include "Platform/MethodObject.h"
#include "Files/Multiplayer/Rollback_Manager.h"

namespace {

// The last position a walk looked up in the running room's active list, and the instance there, so
// that a walk by position reads each link once. The list may change between two look-ups (events run
// in between): every link or unlink of any room list forgets the cursor, so it never holds an
// instance that has left its list, and a look-up after a change starts again from the head.
struct LiveCursor {
    const CRoom* room;
    const CInstance* first;  // the list's head when the cursor was set
    int32_t position;
    CInstance* instance;
};
LiveCursor s_LiveCursor = {nullptr, nullptr, -1, nullptr};

void ForgetLiveCursor() { s_LiveCursor = {nullptr, nullptr, -1, nullptr}; }

}  // namespace

int32_t Instance_LiveCount() { return CurrentRoom ? CurrentRoom->active.count : Instance_RegisteredCount(); }

CInstance* Instance_LiveAt(int32_t position) {
    if (!CurrentRoom) return Instance_RegisteredAt(position);
    if (position < 0) return nullptr;
    CInstance* i = CurrentRoom->active.first;
    int32_t at = 0;
    const LiveCursor& c = s_LiveCursor;
    if (c.room == CurrentRoom && c.first == i && c.instance && c.position <= position) {
        i = c.instance;
        at = c.position;
    }
    for (; i && at < position; ++at) i = i->nextInRoom;
    if (i) s_LiveCursor = {CurrentRoom, CurrentRoom->active.first, at, i};
    return i;
}

int32_t g_PendingRemovalCount = 0;
int32_t g_DeferredDestroyCount = 0;

namespace {

// Without the runner's global object set, the rooms root a set of their own so that the collector
// never frees an instance that a room still lists.
CScriptObject* s_OwnSetRoot = nullptr;

RoomInstanceList& ListOf(CRoom* room, const CInstance* instance) {
    return (instance->instFlags & INSTFLAG_IN_DEACTIVATED_LIST) ? room->deactivated : room->active;
}

bool Holds(const RoomInstanceList& list, const CInstance* instance) {
    for (const CInstance* i = list.first; i; i = i->nextInRoom)
        if (i == instance) return true;
    return false;
}

void Unlink(RoomInstanceList& list, CInstance* instance) {
    ForgetLiveCursor();
    if (list.depths.complete) {
        // The last of its depth hands the place to the one before it, if that one shares the depth.
        auto it = list.depths.lastAt.find(instance->sortedDepth);
        if (it != list.depths.lastAt.end() && it->second == instance) {
            CInstance* before = instance->prevInRoom;
            if (before && before->sortedDepth == instance->sortedDepth)
                it->second = before;
            else
                list.depths.lastAt.erase(it);
        }
    }
    (instance->prevInRoom ? instance->prevInRoom->nextInRoom : list.first) = instance->nextInRoom;
    (instance->nextInRoom ? instance->nextInRoom->prevInRoom : list.last) = instance->prevInRoom;
    instance->nextInRoom = instance->prevInRoom = nullptr;
    if (--list.count == 0) {
        list.depths.lastAt.clear();
        list.depths.complete = true;
    }
}

void MarkForCollisionTree(CObject* object) {
    if (!object || (object->m_Flags & (OBJECT_COLLISIONS | OBJECT_QUERY_TARGET))) return;
    for (CObject* a = object->m_pParent; a; a = a->m_pParent)
        if (a->m_Flags & (OBJECT_COLLISIONS | OBJECT_QUERY_TARGET)) {
            object->m_Flags |= OBJECT_QUERY_TARGET;
            return;
        }
}

}  // namespace

// Puts an instance into the global object set that keeps it alive while a room lists it.
void Room_KeepInstance(CInstance* instance) {
    if (!g_pObjectContainer) {
        ObjectSet_CreateGlobal(GC_GetGlobalObject());
        if (!GC_GetGlobalObject()) {
            s_OwnSetRoot = g_pObjectContainer;
            GC_AddEngineRoot(&s_OwnSetRoot);
        }
    }
    ObjectSet_AddGlobal(instance);
}

// Drops the rooms' own root of the object set (end of a game).
void Room_ForgetObjectSet() {
    if (!s_OwnSetRoot) return;
    GC_RemoveEngineRoot(&s_OwnSetRoot);
    if (g_pObjectContainer == s_OwnSetRoot) g_pObjectContainer = nullptr;
    s_OwnSetRoot = nullptr;
}

void Room_MarkObjectForTree(CObject* object) { MarkForCollisionTree(object); }

// ---- list primitives ----

void Room_ForgetActiveDepthIndexes() {
    if (CurrentRoom) CurrentRoom->active.depths.GiveUp();
    for (int32_t k = 0; k < Room_Count(); ++k)
        if (CRoom* room = Room_Get(k)) room->active.depths.GiveUp();
}

void CRoom::InsertActiveByDepth(CInstance* instance) {
    ForgetLiveCursor();
    // After the last instance of this depth or less: found in the depth index, or walked to from
    // the tail while the index has given up.
    InstanceDepthIndex& index = active.depths;
    const float depth = instance->depth;
    CInstance** lastOfDepth = nullptr;
    CInstance* after = nullptr;
    if (index.complete && std::isnan(depth)) index.GiveUp();
    if (index.complete) {
        try {
            const auto at = index.lastAt.try_emplace(depth, nullptr).first;
            lastOfDepth = &at->second;
            after = at->second ? at->second : at == index.lastAt.begin() ? nullptr : std::prev(at)->second;
        } catch (const std::bad_alloc&) {
            index.GiveUp();
        }
    }
    if (!lastOfDepth) {
        after = active.last;
        while (after && after->sortedDepth > depth) after = after->prevInRoom;
    }
    ++active.count;
    instance->prevInRoom = after;
    if (after) {
        instance->nextInRoom = after->nextInRoom;
        after->nextInRoom = instance;
    } else {
        instance->nextInRoom = active.first;
        active.first = instance;
    }
    (instance->nextInRoom ? instance->nextInRoom->prevInRoom : active.last) = instance;
    instance->sortedDepth = depth;
    if (lastOfDepth) *lastOfDepth = instance;
    instance->instFlags &= ~INSTFLAG_IN_DEACTIVATED_LIST;
}

void CRoom::AppendDeactivated(CInstance* instance) {
    ForgetLiveCursor();
    ++deactivated.count;
    instance->nextInRoom = nullptr;
    instance->prevInRoom = deactivated.last;
    (deactivated.last ? deactivated.last->nextInRoom : deactivated.first) = instance;
    deactivated.last = instance;
    instance->instFlags |= INSTFLAG_IN_DEACTIVATED_LIST;
}

bool CRoom::InActiveList(const CInstance* instance) const { return instance && Holds(active, instance); }
bool CRoom::InDeactivatedList(const CInstance* instance) const { return instance && Holds(deactivated, instance); }

bool CRoom::UnlinkFromList(CInstance* instance) {
    // The in-deactivated-list flag says where the instance really is; its deactivated flag may
    // already say where it is going.
    RoomInstanceList& list = ListOf(this, instance);
    if (list.first == instance || instance->prevInRoom) {
        Unlink(list, instance);
        return true;
    }
    RoomInstanceList& other = &list == &active ? deactivated : active;
    if (other.first == instance) {
        Unlink(other, instance);
        return true;
    }
    return false;
}

// ---- creation ----

CInstance* CRoom::CreateInstanceAtDepth(float depth, int32_t object, float x, float y) {
    auto* instance = new CInstance(Room_NextInstanceId(), object, true, x, y);
    instance->depth = depth;
    AddInstance(instance);
    return instance;
}

CInstance* CRoom::CreateInstance(int32_t object, float x, float y) {
    auto* instance = new CInstance(Room_NextInstanceId(), object, true, x, y);
    AddInstance(instance);
    return instance;
}

CInstance* CRoom::CreateInstanceOnLayer(CLayer* layer, int32_t object, float x, float y) {
    if (!layer) return nullptr;
    auto* instance = new CInstance(Room_NextInstanceId(), object, true, x, y);
    Instance_CreatePhysicsBody(instance, this);
    Room_KeepInstance(instance);
    InsertActiveByDepth(instance);
    Instance_Register(instance);
    Layer_AddInstanceToLayer(this, layer, instance);
    MarkForCollisionTree(instance->object);
    Collision_RefreshInstance(instance);
    return instance;
}

void CRoom::AddInstance(CInstance* instance) {
    Instance_CreatePhysicsBody(instance, this);
    Room_KeepInstance(instance);
    InsertActiveByDepth(instance);
    Instance_Register(instance);
    Layer_AddInstance(this, instance);
    MarkForCollisionTree(instance->object);
    Collision_RefreshInstance(instance);
}

// ---- removal ----

void CRoom::RemoveInstance(CInstance* instance, bool release) {
    Layer_RemoveInstance(this, instance);
    Instance_Unregister(instance);
    instance->Detach();
    if (release) ObjectSet_RemoveGlobal(instance);
    UnlinkFromList(instance);
}

void CRoom::DetachInstance(CInstance* instance) {
    CObject* const object = instance->object;
    RemoveInstance(instance, false);
    instance->object = object;
}

void CRoom::UnlinkInstance(CInstance* instance) {
    ObjectSet_RemoveGlobal(instance);
    UnlinkFromList(instance);
}

namespace {

// Takes every instance of a room list that `leaves` chooses out of the pending-change arrays at once.
template <class Leaves>
void LeavePendingArrays(const RoomInstanceList& list, Leaves&& leaves) {
    if (!g_InstanceActivationChanged.count && !g_InstanceDepthChanged.count && !g_InstanceObjectChanged.count) return;
    for (CInstance* i = list.first; i; i = i->nextInRoom)
        if (leaves(i)) InstanceArray_MarkLeaving(i);
    InstanceArray_DropLeaving();
}

}  // namespace

void CRoom::RemoveAllActiveInstances() {
    LeavePendingArrays(active, [](const CInstance*) { return true; });
    while (CInstance* i = active.first) {
        Layer_RemoveInstance(this, i);
        Instance_Unregister(i);
        i->Detach();  // also leaves the three pending-change arrays
        ObjectSet_RemoveGlobal(i);
        Unlink(active, i);
    }
    active.count = 0;
}

void CRoom::RemoveAllDeactivatedInstances() {
    LeavePendingArrays(deactivated, [](const CInstance*) { return true; });
    while (CInstance* i = deactivated.first) {
        Layer_RemoveInstance(this, i);
        Instance_Unregister(i);
        i->Detach();
        ObjectSet_RemoveGlobal(i);
        Unlink(deactivated, i);
    }
    deactivated.count = 0;
}

void CRoom::RemoveManagedInstances() {
    LeavePendingArrays(active, [](const CInstance* i) { return (i->instFlags & INSTFLAG_MANAGED) != 0; });
    for (CInstance *i = active.first, *next; i; i = next) {
        next = i->nextInRoom;
        if (!(i->instFlags & INSTFLAG_MANAGED)) continue;
        i->instFlags &= ~INSTFLAG_PERSISTENT;
        Layer_RemoveInstance(this, i);
        Instance_Unregister(i);
        i->Detach();
        ObjectSet_RemoveGlobal(i);
        Unlink(active, i);
    }
}

void CRoom::CleanUpPersistentInstances() {
    for (CInstance *i = active.first, *next; i; i = next) {
        next = i->nextInRoom;
        if (i->instFlags & INSTFLAG_PERSISTENT) PerformEvent_Instance(i, i, EVENT_CLEANUP, 0);
    }
}

// ---- activation ----

void CRoom::ApplyActivation() {
    for (CInstance *i = deactivated.first, *next; i; i = next) {
        next = i->nextInRoom;
        if (i->instFlags & INSTFLAG_DEACTIVATED) continue;
        Unlink(deactivated, i);
        InsertActiveByDepth(i);  // clears the in-deactivated-list flag
        if (CObject* listed = i->ListedObject()) listed->AddInstance(i);
        Layer_RepositionInstance(this, i);
    }
    for (CInstance *i = active.first, *next; i; i = next) {
        next = i->nextInRoom;
        if (!(i->instFlags & INSTFLAG_DEACTIVATED)) continue;
        Unlink(active, i);
        AppendDeactivated(i);
        // With an object change pending it is still listed under its former object.
        if (CObject* listed = i->ListedObject()) listed->RemoveInstance(i);
        Layer_RepositionInstance(this, i);
    }
}

// ---- batch removal ----

void Room_ProcessPendingDestroys(CRoom* room, bool useRollbackFrame) {
    if (!room) return;
    if (g_DeferredDestroyCount > 0) {
        const int64_t limit = useRollbackFrame ? Rollback_CurrentFrame() + 1 : Rollback_ConfirmedFrame();
        for (CInstance *i = room->active.first, *next; i; i = next) {
            next = i->nextInRoom;
            if (!(i->instFlags & INSTFLAG_DEFERRED_DESTROY) || i->deferredDestroyFrame >= limit) continue;
            i->instFlags &= ~INSTFLAG_DEFERRED_DESTROY;
            if (i->instFlags & INSTFLAG_DESTROY_EVENT_ON_DEFERRED) {
                Command_InstanceDestroy(i);
            } else {
                PerformEvent_Instance(i, i, EVENT_CLEANUP, 0);
                i->instFlags |= INSTFLAG_DESTROYED;
                ++g_PendingRemovalCount;
            }
            --g_DeferredDestroyCount;
        }
    }
    int32_t n = g_PendingRemovalCount;
    // Nothing destroyed: no walk of the room, whatever the pending-change arrays hold.
    if (n <= 0) {
        g_PendingRemovalCount = 0;
        return;
    }
    // A large batch rebuilds the tree once instead of updating it for every removal.
    const bool rebuild = n > 250;
    // The instances the walk below removes (the first n destroyed ones) leave the pending-change
    // arrays together first; the walk runs no script, so it removes exactly those. Marking stops at
    // the n-th, as the walk does.
    if (g_InstanceActivationChanged.count || g_InstanceDepthChanged.count || g_InstanceObjectChanged.count) {
        int32_t chosen = n;
        for (RoomInstanceList* list : {&room->active, &room->deactivated})
            for (CInstance* i = list->first; i && chosen > 0; i = i->nextInRoom) {
                if (!(i->instFlags & INSTFLAG_DESTROYED)) continue;
                InstanceArray_MarkLeaving(i);
                --chosen;
            }
        InstanceArray_DropLeaving();
    }
    for (RoomInstanceList* list : {&room->active, &room->deactivated}) {
        for (CInstance *i = list->first, *next; i && n > 0; i = next) {
            next = i->nextInRoom;
            if (!(i->instFlags & INSTFLAG_DESTROYED)) continue;
            InstanceArray_Remove(&g_InstanceDepthChanged, i);
            room->RemoveInstance(i, true);
            --n;
        }
    }
    g_PendingRemovalCount = 0;
    if (rebuild) Collision_RebuildTree(false);
}

// ---- what event dispatch reads of the room ----

bool Gate_HasRoom() { return CurrentRoom != nullptr; }
bool Gate_RoomPersistent() { return CurrentRoom && CurrentRoom->persistent; }
void Gate_ForEachActive(void (*visit)(CInstance* instance, void* user), void* user) {
    if (!CurrentRoom) return;
    for (CInstance *i = CurrentRoom->active.first, *next; i; i = next) {
        next = i->nextInRoom;
        visit(i, user);
    }
}

// ---- the list operations the step passes call ----

CInstance* Room_FirstActive(CRoom* room) { return room ? room->active.first : nullptr; }
void Room_ApplyActivation(CRoom* room) {
    if (room) room->ApplyActivation();
}
void Room_UnlinkActive(CRoom* room, CInstance* instance) {
    if (!room || !instance || (instance->instFlags & INSTFLAG_IN_DEACTIVATED_LIST)) return;
    if (instance->prevInRoom || room->active.first == instance) Unlink(room->active, instance);
}
void Room_InsertActiveByDepth(CRoom* room, CInstance* instance) {
    // An instance still linked into a list stays where it is rather than being linked twice.
    if (!room || !instance || instance->prevInRoom || room->active.first == instance || room->deactivated.first == instance)
        return;
    room->InsertActiveByDepth(instance);
}
void Room_UnlinkInstance(CRoom* room, CInstance* instance) {
    if (room && instance) room->UnlinkInstance(instance);
}
