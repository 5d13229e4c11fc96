// Commands that create, change and destroy instances in the current room, running their
// pre-create, create, destroy and clean-up events.
#include "Files/Room/Room_Command.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Variable/Variable_Access.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Gate.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Seams.h"
#include "Platform/GC.h"
#include "Platform/Instance.h"
#include "Platform/MethodObject.h"
#include "Platform/OutputChannel.h"

namespace {

constexpr uint32_t kSequenceFlags = 0x800000 | 0x20000 | 0x10000;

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

// Marks a destroyed instance for the next batch removal.
void MarkDestroyed(CInstance* instance) {
    if (instance->instFlags & INSTFLAG_CLEANED_UP) return;
    instance->instFlags |= INSTFLAG_CLEANED_UP;
    PerformEvent_Instance(instance, instance, EVENT_DESTROY, 0);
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

void Command_InstanceChange(CInstance* instance, int32_t object, bool performEvents) {
    if (!Object_Exists(object)) {
        Error_Report("Asking to change into non-existing object: %d", object);
        return;
    }
    // The target is checked before anything of it is read.
    if (!Gate_IsInstance(instance)) {
        Error_Report("not an instance");
        return;
    }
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
