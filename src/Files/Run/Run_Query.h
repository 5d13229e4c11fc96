// Collision and instance queries of the current room: which instances touch a point, rectangle,
// ellipse or line, which would touch the caller placed elsewhere, the nearest and furthest
// instance and the instance count, through the collision tree or by walking the target's instances.
#pragma once
#include <cstdint>

class CInstance;
class CDsList;

// target: -3 every instance, 0-99,999 an object index (with its descendants), 100,000 and up an id.
// Each returns the first instance found, or null; given a list, every instance found is added to it
// (as a pointer value) and the result is null.
CInstance* Command_CollisionPoint(CInstance* self, int32_t target, bool precise, bool notme, CDsList* list, float x,
                                  float y);
CInstance* Command_CollisionRectangle(CInstance* self, int32_t target, bool precise, bool notme, CDsList* list,
                                      float x1, float y1, float x2, float y2);
CInstance* Command_CollisionEllipse(CInstance* self, int32_t target, bool precise, bool notme, CDsList* list,
                                    float x1, float y1, float x2, float y2);
CInstance* Command_CollisionLine(CInstance* self, int32_t target, bool precise, bool notme, CDsList* list, float x1,
                                 float y1, float x2, float y2);
CInstance* Command_InstancePosition(int32_t target, CDsList* list, float x, float y);
CInstance* Command_InstancePlace(CInstance* self, int32_t target, CDsList* list, float x, float y);
CInstance* Command_InstanceNearest(int32_t target, float x, float y);
CInstance* Command_InstanceFurthest(int32_t target, float x, float y);
int32_t Command_InstanceNumber(int32_t target);
// Whether an instance of the target (-3, an object index or an id) is at (x, y) by the precise point
// test, searching the collision tree where the target is kept in it; false for any other target.
bool Query_PositionMeeting(int32_t target, float x, float y);

// Helpers shared with the placement commands.
// The first instance of the target (solidOnly: the first solid instance) that self would touch if
// placed at (x, y), or every one into list; self's position and box are left as they were.
CInstance* Query_Place(CInstance* self, int32_t target, bool solidOnly, CDsList* list, float x, float y);
bool Query_IsInstance(const CInstance* instance);
// -1 and -2 name self and other by id (noone, -4, when that is no instance); other targets as given.
int32_t Query_ResolveTarget(int32_t target, CInstance* self, CInstance* other);
// Whether a candidate matches the target (-3 all, an id, or an object index with descendants).
bool Query_MatchesTarget(const CInstance* candidate, int32_t target);
// Calls visit for each candidate of the target that is not destroyed, deactivated or deferred,
// reading the next one first; stops when visit returns false.
void Query_ForEachCandidate(int32_t target, bool (*visit)(CInstance* candidate, void* context), void* context);
