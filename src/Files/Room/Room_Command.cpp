// Commands that create, copy, change and destroy instances in the current room, running their
// pre-create, create, destroy and clean-up events, and the position commands built on them.
#include "Files/Room/Room_Command.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Function/Function_Instance_Walk.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Gate.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Query.h"
#include "Files/Variable/Variable_Access.h"
#include "Platform/GC.h"
#include "Platform/Instance.h"
#include "Platform/Instance_Collision.h"
#include "Platform/MethodObject.h"
#include "Platform/OutputChannel.h"
#include "Files/Multiplayer/Rollback_Manager.h"

namespace {

constexpr uint32_t kSequenceFlags = 0x800000 | 0x20000 | 0x10000;
constexpr uint32_t kOnLayer = 0x400;

// The steps every create command shares once the instance exists.
CInstance* FinishCreate(CInstance* instance, CScriptObject* sequenceInstance, CScriptObject* varStruct) {
    if (sequenceInstance) {
        instance->instFlags |= kSequenceFlags;
        instance->sequenceInstance = sequenceInstance;
        GC_WriteBarrier(instance, sequenceInstance);
    }
    PerformEvent_Instance(instance, instance, EVENT_PRECREATE, 0);
    if (varStruct) Instance_ApplyVarStruct(instance, varStruct);
    PerformEvent_Instance(instance, instance, EVENT_CREATE, 0);
    instance->instFlags |= INSTFLAG_CREATED;
    return instance;
}

bool ObjectMissing(int32_t object) {
    if (Object_Exists(object)) return false;
    Error_Report("Creating instance for non-existing object: %d", object);
    return true;
}

// Marks a destroyed instance for the next batch removal, after its destroy event (when asked) and its
// clean-up event. The cleaned-up flag goes on first, so an event that destroys its own instance again
// does nothing: an instance is destroyed once.
void MarkDestroyed(CInstance* instance, bool destroyEvent = true) {
    if (instance->instFlags & INSTFLAG_CLEANED_UP) return;
    instance->instFlags |= INSTFLAG_CLEANED_UP;
    if (destroyEvent) PerformEvent_Instance(instance, instance, EVENT_DESTROY, 0);
    PerformEvent_Instance(instance, instance, EVENT_CLEANUP, 0);
    instance->instFlags |= INSTFLAG_DESTROYED;
    ++g_PendingRemovalCount;
    g_InstanceActivationMarker[(instance->instFlags & INSTFLAG_DEACTIVATED) ? 1 : 0] = true;
}

}  // namespace

CInstance* Command_InstanceCreateDepth(int32_t object, float depth, CScriptObject* sequenceInstance,
                                       CScriptObject* varStruct, float x, float y) {
    if (!CurrentRoom || ObjectMissing(object)) return nullptr;
    return FinishCreate(CurrentRoom->CreateInstanceAtDepth(depth, object, x, y), sequenceInstance, varStruct);
}

CInstance* Command_InstanceCreateLayer(int32_t object, int32_t layerId, CScriptObject* sequenceInstance,
                                       CScriptObject* varStruct, float x, float y) {
    if (!CurrentRoom || ObjectMissing(object)) return nullptr;
    CLayer* layer = Layer_FindById(CurrentRoom, layerId);
    if (!layer) {
        ConsoleChannel.Printf("Specified layer does not exist\n");
        return nullptr;
    }
    return FinishCreate(CurrentRoom->CreateInstanceOnLayer(layer, object, x, y), sequenceInstance, varStruct);
}

CInstance* Command_InstanceCreateLayerByName(int32_t object, const char* layerName, CScriptObject* sequenceInstance,
                                             CScriptObject* varStruct, float x, float y) {
    if (!CurrentRoom || ObjectMissing(object)) return nullptr;
    CLayer* layer = Layer_FindByName(CurrentRoom, layerName);
    if (!layer) {
        Error_Report("instance_create_layer :: specified layer \"%s\" does not exist", layerName ? layerName : "");
        return nullptr;
    }
    return FinishCreate(CurrentRoom->CreateInstanceOnLayer(layer, object, x, y), sequenceInstance, varStruct);
}

void Instance_ApplyVarStruct(CInstance* instance, CScriptObject* varStruct) {
    if (!instance || !varStruct || !varStruct->members) return;
    GC_PushRoot(varStruct);
    for (auto& e : *varStruct->members) {
        if (!e.value) continue;
        Variable_Write(instance, e.key, INT32_MIN, e.value);
        RValue* held = Variable_Cell(instance, e.key, false);
        if (!held || held->Kind() != KIND_OBJECT || !held->pObj || held->pObj->kind != OBJECT_KIND_METHOD) continue;
        auto* method = static_cast<CMethodObject*>(held->pObj);
        if (method->boundSelf.Kind() != KIND_OBJECT || method->boundSelf.pObj != varStruct) continue;
        // A method bound to the struct runs with the instance as self from now on.
        method->boundSelf.pObj = instance;
        GC_WriteBarrier(method, instance);
    }
    GC_PopRoots(1);
}

void Command_InstanceDestroy(CInstance* instance) {
    if (!Gate_IsInstance(instance)) {
        Error_Report("not an instance");
        return;
    }
    MarkDestroyed(instance);
}

namespace {

// The change itself, once the object is known to exist.
void ChangeInstance(CInstance* instance, int32_t object, bool performEvents) {
    // The target is checked before anything of it is read.
    if (!Gate_IsInstance(instance)) {
        Error_Report("not an instance");
        return;
    }
    // A destroyed instance that script still reaches (a method bound to it) has left every list:
    // changing it would list it again under its new object, where it stays after it is freed.
    if (instance->instFlags & INSTFLAG_DESTROYED) return;
    if (instance->objectIndex == object) return;
    if (!performEvents) {
        instance->ChangeObject(object);
        return;
    }
    if (!(instance->instFlags & INSTFLAG_CLEANED_UP)) {
        PerformEvent_Instance(instance, instance, EVENT_DESTROY, 0);
        PerformEvent_Instance(instance, instance, EVENT_CLEANUP, 0);
    }
    instance->ChangeObject(object);
    PerformEvent_Instance(instance, instance, EVENT_PRECREATE, 0);
    PerformEvent_Instance(instance, instance, EVENT_CREATE, 0);
}

bool ObjectMissingForChange(int32_t object) {
    if (Object_Exists(object)) return false;
    Error_Report("Asking to change into non-existing object: %d", object);
    return true;
}

// Calls act for every instance of the active list whose precise point test at (x, y) succeeds, the
// next instance read before acting. Instances that walks skip (destroyed, deactivated, waiting for a
// deferred destroy) are not under any point.
template <typename Act>
void ForEachAtPoint(float x, float y, Act&& act) {
    if (!CurrentRoom) return;
    for (CInstance *i = CurrentRoom->active.first, *next; i; i = next) {
        next = i->nextInRoom;
        if (!Gate_IsInstance(i)) {
            Error_Report("not an instance");
            continue;
        }
        if (!(i->instFlags & INSTANCE_SKIP_MASK) && i->CollisionPoint(true, x, y)) act(i);
    }
}

}  // namespace

void Command_InstanceChange(CInstance* instance, int32_t object, bool performEvents) {
    if (ObjectMissingForChange(object)) return;
    ChangeInstance(instance, object, performEvents);
}

CInstance* Command_InstanceCopy(CInstance* self, bool performEvents) {
    if (!CurrentRoom) return nullptr;
    if (!Gate_IsInstance(self)) {
        Error_Report("not an instance");
        return nullptr;
    }
    auto* copy = new CInstance(Room_NextInstanceId(), self->objectIndex, true, self->x, self->y);
    const int32_t id = copy->id;
    try {
        copy->CopyFrom(self, true);
    } catch (...) {
        // A refused allocation raises part way through the copy: the half-made instance, in no
        // room and in no list the collector walks, lets go of its object and its id and is freed.
        copy->Free(false);
        throw;
    }
    copy->id = id;
    // The copy is on no layer and in no tree yet, and starts alive even when its original is being
    // destroyed: a copy marked destroyed would never be counted for removal.
    copy->instFlags &= ~(kOnLayer | INSTFLAG_IN_TREE | INSTFLAG_IN_DEACTIVATED_LIST | INSTFLAG_DESTROYED |
                         INSTFLAG_CLEANED_UP | INSTFLAG_DEFERRED_DESTROY | INSTFLAG_DESTROY_EVENT_ON_DEFERRED);
    CurrentRoom->AddInstance(copy);
    if (performEvents) {
        PerformEvent_Instance(copy, copy, EVENT_PRECREATE, 0);
        PerformEvent_Instance(copy, copy, EVENT_CREATE, 0);
        copy->instFlags |= INSTFLAG_CREATED;
    }
    return copy;
}

void Instance_Destroy(CInstance* instance, bool executeEvent, bool forced) {
    if (!instance) return;
    // Nothing of the target is read before it is known to be an instance.
    if (!Gate_IsInstance(instance)) {
        Error_Report("not an instance");
        return;
    }
    if (instance->object && (instance->object->m_Flags & OBJECT_MANAGED) && Rollback_ManagedChangeForbidden())
        Error_Report("Unable to destroy managed object during draw or destroy event and before the rollback start event.");
    if (instance->instFlags & (INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED)) return;
    if (!forced && (instance->instFlags & INSTFLAG_MANAGED) && Run_GetDeferredDestroy()) {
        if (instance->instFlags & INSTFLAG_DEFERRED_DESTROY) return;
        instance->instFlags |= INSTFLAG_DEFERRED_DESTROY;
        ++g_DeferredDestroyCount;
        instance->deferredDestroyFrame = Run_GetRollbackFrame();
        if (executeEvent) instance->instFlags |= INSTFLAG_DESTROY_EVENT_ON_DEFERRED;
        else instance->instFlags &= ~INSTFLAG_DESTROY_EVENT_ON_DEFERRED;
        return;
    }
    MarkDestroyed(instance, executeEvent);
}

void Instance_DestroyTarget(CInstance* self, CInstance* other, int32_t target, bool executeEvent, bool forced) {
    // Self and other go straight to the destroy, which refuses what is not an instance.
    if (target == -1 || target == -2) {
        Instance_Destroy(target == -1 ? self : other, executeEvent, forced);
        return;
    }
    Instance_ForEachOfTarget(target, self, other, [&](CInstance* i) {
        Instance_Destroy(i, executeEvent, forced);
        return true;
    });
}

void Command_PositionDestroy(float x, float y) {
    ForEachAtPoint(x, y, [](CInstance* i) { MarkDestroyed(i); });
}

void Command_PositionChange(int32_t object, bool performEvents, float x, float y) {
    if (ObjectMissingForChange(object)) return;
    ForEachAtPoint(x, y, [&](CInstance* i) { ChangeInstance(i, object, performEvents); });
}

bool Command_PositionMeeting(int32_t target, float x, float y) {
    return Command_InstancePosition(target, nullptr, x, y) != nullptr;
}
