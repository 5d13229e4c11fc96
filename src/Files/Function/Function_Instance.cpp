// Instance built-ins of the game group: instance_find and instance_exists over a target, the n-th
// active instance, activation and deactivation by all, object and region, and the making, copying,
// changing and destroying of instances, also of every instance under a point. Every walk reads the
// room's lists as they are now (there is no cached copy), so an instance removed from the room is
// never reached by a later call.
#include "Files/Function/Function_Instance.h"

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Guard.h"
#include "Files/Code/Code_Error.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Command.h"
#include "Files/Run/Run_Query.h"
#include "Files/Variable/Variable_Global.h"
#include "Platform/Instance.h"
#include "Platform/Instance_Collision.h"
#include "Platform/RValue.h"
#include "Files/Multiplayer/Rollback_Manager.h"

namespace {

constexpr uint32_t kGone = INSTFLAG_DESTROYED | INSTFLAG_DEFERRED_DESTROY;

bool IsDeactivatedOnly(const CInstance* i) {
    return i && (i->instFlags & INSTFLAG_DEACTIVATED) && !(i->instFlags & kGone);
}

// Every deactivated instance that is neither destroyed nor waiting for destruction: in a running
// room those deactivated earlier in this step (still in the active list) and those already moved to
// the deactivated list; without a room, the registered instances.
template <typename Visit>
void ForEachDeactivated(Visit&& visit) {
    CRoom* room = Room_GetCurrent();
    if (!room) {
        for (int32_t n = 0; n < Instance_LiveCount(); ++n) {
            CInstance* i = Instance_LiveAt(n);
            if (IsDeactivatedOnly(i)) visit(i);
        }
        return;
    }
    for (CInstance* list : {room->active.first, room->deactivated.first}) {
        for (CInstance *i = list, *next; i; i = next) {
            next = i->nextInRoom;
            if (IsDeactivatedOnly(i)) visit(i);
        }
    }
}

void SetInstanceResult(RValue* result, CInstance* found) {
    if (found) RValue_SetRef(result, found->id);
    else RValue_SetReal(result, -4.0);
}

struct Region {
    float left, top, right, bottom;
    static Region FromArgs(const RValue* args) {
        const float l = PZGF(args, 0), t = PZGF(args, 1);
        return {l, t, l + PZGF(args, 2), t + PZGF(args, 3)};
    }
    bool Outside(float l, float t, float r, float b) const { return b < top || bottom < t || l > right || r < left; }
};

bool BoxOutside(const Region& region, CInstance* i) {
    Instance_ComputeBoundingBox(i);
    return region.Outside(i->bboxLeft, i->bboxTop, i->bboxRight, i->bboxBottom);
}

// The optional fifth argument of the create built-ins: the struct whose members the new instance
// takes before its create event. Anything else is refused (and ignored when errors are silent).
CScriptObject* VarStruct(int32_t argc, const RValue* args) {
    if (argc < 5) return nullptr;
    if (args[4].Kind() == KIND_OBJECT && args[4].pObj) return args[4].pObj;
    Error_Report("argument 5 needs to be a struct");
    return nullptr;
}

}  // namespace

void F_InstanceFind(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    const int32_t n = PZGI32(args, 1);
    CInstance* found = nullptr;
    int32_t seen = 0;
    if (n >= 0) {
        Instance_ForEachOfTarget(PZGI32(args, 0), self, other, [&](CInstance* i) {
            if (seen++ < n) return true;
            found = i;
            return false;
        });
    }
    SetInstanceResult(result, found);
}

void F_InstanceExists(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    const uint32_t kind = args[0].Kind();
    bool any = false;
    if (kind != KIND_ARRAY && kind != KIND_UNDEFINED) {
        Instance_ForEachOfTarget(PZGI32(args, 0), self, other, [&](CInstance*) {
            any = true;
            return false;
        });
    }
    RValue_SetReal(result, any ? 1.0 : 0.0);
}

void F_InstanceIdGet(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
    GV_InstanceID(self, PZGI32(args, 0), result);
}

void F_InstanceDeactivateAll(RValue*, CInstance* self, CInstance* other, int32_t, RValue* args) {
    Instance_ForEachOfTarget(-3, self, other, [](CInstance* i) {
        i->Deactivate();
        return true;
    });
    if (PZGB(args, 0) && Builtin_Instance(self) && !(self->instFlags & kGone)) self->Activate();
}

void F_InstanceDeactivateObject(RValue*, CInstance* self, CInstance* other, int32_t, RValue* args) {
    Instance_ForEachOfTarget(PZGI32(args, 0), self, other, [](CInstance* i) {
        i->Deactivate();
        return true;
    });
}

void F_InstanceDeactivateRegion(RValue*, CInstance* self, CInstance* other, int32_t, RValue* args) {
    const Region region = Region::FromArgs(args);
    const bool inside = PZGB(args, 4);
    Instance_ForEachOfTarget(-3, self, other, [&](CInstance* i) {
        if (inside != BoxOutside(region, i)) i->Deactivate();
        return true;
    });
    if (PZGB(args, 5) && Builtin_Instance(self) && (self->instFlags & INSTFLAG_DEACTIVATED)) self->Activate();
}

void F_InstanceActivateAll(RValue*, CInstance*, CInstance*, int32_t, RValue*) {
    ForEachDeactivated([](CInstance* i) { i->Activate(); });
}

void F_InstanceActivateObject(RValue*, CInstance* self, CInstance* other, int32_t, RValue* args) {
    const int32_t target = PZGI32(args, 0);
    if (target == -1 || target == -2) {
        CInstance* i = Builtin_Instance(target == -1 ? self : other);
        if (i && !(i->instFlags & kGone)) i->Activate();
        return;
    }
    if (target >= 100000) {
        CInstance* i = Instance_Find(target);
        if (IsDeactivatedOnly(i)) i->Activate();
        return;
    }
    if (target != -3 && target < 0) return;
    ForEachDeactivated([target](CInstance* i) {
        if (target == -3 || (i->object && Object_IsDescendant(i->object, target))) i->Activate();
    });
}

void F_InstanceActivateRegion(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const Region region = Region::FromArgs(args);
    const bool inside = PZGB(args, 4);
    ForEachDeactivated([&](CInstance* i) {
        // Without a shape the position stands for the box.
        const bool outside = Instance_CollisionSprite(i) ? BoxOutside(region, i)
                                                         : region.Outside(i->x, i->y, i->x, i->y);
        if (outside != inside) i->Activate();
    });
}

void F_InstanceCreateDepth(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    Guard_HoldsNothing();  // the new instance's events run after every look-up is done with
    const float x = PZGF(args, 0), y = PZGF(args, 1);
    const int32_t depth = PZGI32(args, 2), object = PZGI32(args, 3);
    CScriptObject* vars = VarStruct(argc, args);
    CInstance* made = Command_InstanceCreateDepth(object, float(depth), nullptr, vars, x, y);
    RValue_SetRef(result, made ? made->id : -1);
}

void F_InstanceCreateLayer(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    Guard_HoldsNothing();  // the new instance's events run after every look-up is done with
    const float x = PZGF(args, 0), y = PZGF(args, 1);
    const int32_t object = PZGI32(args, 3);
    CScriptObject* vars = VarStruct(argc, args);
    CInstance* made = args[2].Kind() == KIND_STRING
                          ? Command_InstanceCreateLayerByName(object, PZGS(args, 2), nullptr, vars, x, y)
                          : Command_InstanceCreateLayer(object, PZGI32(args, 2), nullptr, vars, x, y);
    RValue_SetRef(result, made ? made->id : -4);
}

void F_InstanceCopy(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
    Guard_HoldsNothing();  // the new instance's events run after every look-up is done with
    const bool perform = PZGB(args, 0);
    CInstance* copy = Command_InstanceCopy(self, perform);
    if (copy) RValue_SetRef(result, copy->id);
    else RValue_SetReal(result, -1.0);
}

void F_InstanceChange(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
    Guard_HoldsNothing();  // the new instance's events run after every look-up is done with
    const int32_t object = PZGI32(args, 0);
    const bool perform = PZGB(args, 1);
    if (Builtin_Instance(self) && self->object && (self->object->m_Flags & OBJECT_MANAGED) &&
        Rollback_ManagedChangeForbidden())
        Error_Report("Unable to change managed object: %s", Rollback_ManagedChangeReason());
    Command_InstanceChange(self, object, perform);
}

void F_InstanceDestroy(RValue*, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    const int32_t target = argc > 0 ? PZGI32(args, 0) : -1;
    const bool executeEvent = argc > 1 ? PZGB(args, 1) : true;
    Instance_DestroyTarget(self, other, target, executeEvent, false);
}

void F_PositionEmpty(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const float x = PZGF(args, 0), y = PZGF(args, 1);
    RValue_SetReal(result, Command_PositionMeeting(-3, x, y) ? 0.0 : 1.0);
}

void F_PositionMeeting(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    const float x = PZGF(args, 0), y = PZGF(args, 1);
    const int32_t target = Query_ResolveTarget(PZGI32(args, 2), self, other);
    RValue_SetBool(result, Query_PositionMeeting(target, x, y));
}

void F_PositionDestroy(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    Command_PositionDestroy(PZGF(args, 0), PZGF(args, 1));
}

void F_PositionChange(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const float x = PZGF(args, 0), y = PZGF(args, 1);
    const int32_t object = PZGI32(args, 2);
    Command_PositionChange(object, PZGB(args, 3), x, y);
}
