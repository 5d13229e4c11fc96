// Instance built-ins of the game group: finding instances of a target, the n-th active instance,
// activation and deactivation (all, by object, by region), creating, copying, changing and
// destroying instances (also every instance under a point), plus the walk over a target's instances
// that they share with the motion family.
#pragma once
#include <cstdint>

#include "Files/Function/Function_Instance_Walk.h"

struct RValue;
class CInstance;

#define INSTANCE_BUILTIN(name) void name(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
INSTANCE_BUILTIN(F_InstanceFind);
INSTANCE_BUILTIN(F_InstanceExists);
INSTANCE_BUILTIN(F_InstanceIdGet);
INSTANCE_BUILTIN(F_InstanceDeactivateAll);
INSTANCE_BUILTIN(F_InstanceDeactivateObject);
INSTANCE_BUILTIN(F_InstanceDeactivateRegion);
INSTANCE_BUILTIN(F_InstanceActivateAll);
INSTANCE_BUILTIN(F_InstanceActivateObject);
INSTANCE_BUILTIN(F_InstanceActivateRegion);
INSTANCE_BUILTIN(F_InstanceCreateDepth);
INSTANCE_BUILTIN(F_InstanceCreateLayer);
INSTANCE_BUILTIN(F_InstanceCopy);
INSTANCE_BUILTIN(F_InstanceChange);
INSTANCE_BUILTIN(F_InstanceDestroy);
INSTANCE_BUILTIN(F_PositionEmpty);
INSTANCE_BUILTIN(F_PositionMeeting);
INSTANCE_BUILTIN(F_PositionDestroy);
INSTANCE_BUILTIN(F_PositionChange);
#undef INSTANCE_BUILTIN

