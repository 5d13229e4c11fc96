// Collision, placement and instance-query built-ins (collision_*, instance_position, instance_place,
// instance_nearest, instance_furthest, instance_number, place_*, move_snap, move_towards_point,
// move_contact_*, move_outside_*, move_bounce_*): argument reading, one query command, the result.
#pragma once
#include <cstdint>

// Declares the script-callable routines for collision tests, placement and movement, with one
// shared signature so that a single function-pointer type can hold them. Answers go out through
// the result pointer, and the arguments arrive as an array with its count. The two types are only
// named here, because pointers need no full definition.
struct RValue;
class CInstance;

// The definitions spell this parameter list out in full, so a change here must be made there too;
// a mismatch would declare a different overload and fail at link time.
#define COLLISION_BUILTIN(name) void name(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
COLLISION_BUILTIN(F_CollisionPoint);
COLLISION_BUILTIN(F_CollisionPointList);
COLLISION_BUILTIN(F_CollisionRectangle);
COLLISION_BUILTIN(F_CollisionRectangleList);
COLLISION_BUILTIN(F_CollisionCircle);
COLLISION_BUILTIN(F_CollisionCircleList);
COLLISION_BUILTIN(F_CollisionEllipse);
COLLISION_BUILTIN(F_CollisionEllipseList);
COLLISION_BUILTIN(F_CollisionLine);
COLLISION_BUILTIN(F_CollisionLineList);
COLLISION_BUILTIN(F_InstanceNumber);
COLLISION_BUILTIN(F_InstancePosition);
COLLISION_BUILTIN(F_InstancePositionList);
COLLISION_BUILTIN(F_InstanceNearest);
COLLISION_BUILTIN(F_InstanceFurthest);
COLLISION_BUILTIN(F_InstancePlace);
COLLISION_BUILTIN(F_InstancePlaceList);
COLLISION_BUILTIN(F_PlaceFree);
COLLISION_BUILTIN(F_PlaceEmpty);
COLLISION_BUILTIN(F_PlaceMeeting);
COLLISION_BUILTIN(F_MoveSnap);
COLLISION_BUILTIN(F_MoveTowardsPoint);
COLLISION_BUILTIN(F_MoveContactSolid);
COLLISION_BUILTIN(F_MoveContactAll);
COLLISION_BUILTIN(F_MoveOutsideSolid);
COLLISION_BUILTIN(F_MoveOutsideAll);
COLLISION_BUILTIN(F_MoveBounceSolid);
COLLISION_BUILTIN(F_MoveBounceAll);
#undef COLLISION_BUILTIN
