// Motion built-ins of the game group: random placement, snapping and wrapping the calling instance,
// collision-aware movement with sliding, motion vectors, distances from its bounding box, and
// starting and ending paths.
#pragma once
#include <cstdint>

struct RValue;
class CInstance;

#define MOTION_BUILTIN(name) void name(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
MOTION_BUILTIN(F_MoveRandom);
MOTION_BUILTIN(F_MoveAndCollide);
MOTION_BUILTIN(F_PlaceSnapped);
MOTION_BUILTIN(F_MoveWrap);
MOTION_BUILTIN(F_MotionSet);
MOTION_BUILTIN(F_MotionAdd);
MOTION_BUILTIN(F_DistanceToPoint);
MOTION_BUILTIN(F_DistanceToObject);
MOTION_BUILTIN(F_PathStart);
MOTION_BUILTIN(F_PathEnd);
#undef MOTION_BUILTIN
