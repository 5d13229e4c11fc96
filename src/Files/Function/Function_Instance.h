// Instance built-ins of the game group: finding instances of a target, the n-th active instance,
// and activation and deactivation (all, by object, by region), plus the walk over a target's
// instances that they share with the motion family.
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
#undef INSTANCE_BUILTIN

