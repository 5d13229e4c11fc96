// Instance bounding boxes from the collision sprite (origin, scale, rotation), rotated boxes with
// their separating-axis tests, and the instance-against-instance test.
#pragma once
#include <cstdint>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/Instance.h"

constexpr uint32_t INSTFLAG_PRECISE = 0x200;
constexpr uint32_t INSTFLAG_IN_TREE = 0x8000;

// Corners in the order (left, top), (right, top), (right, bottom), (left, bottom) of the local box.
struct CollisionQuad {
    float x[4], y[4];
};

// The sprite of the mask index when it is 0 or more, else the instance's own sprite; null when none.
CSprite* Instance_CollisionSprite(const CInstance* instance);

// Recomputes the box; with updateTree the instance's branch in the collision tree follows it.
void Compute_BoundingBox(CInstance* instance, bool updateTree);
// Recomputes the box (and moves the tree branch) only when it is out of date.
void Instance_ComputeBoundingBox(CInstance* instance);

// Separating-axis tests; intervals that only touch count as separated.
bool Quad_Intersects(const CollisionQuad& a, const CollisionQuad& b);
bool Quad_ContainsPoint(const CollisionQuad& q, float x, float y);
bool Quad_IntersectsEllipse(const CollisionQuad& q, float cx, float cy, float rx, float ry);
bool Quad_IntersectsSegment(const CollisionQuad& q, float x1, float y1, float x2, float y2);

// Whether two instances touch; recompute brings out-of-date boxes up to date first.
bool Collision_Instance(CInstance* a, CInstance* b, bool recompute);

// Takes the box from the instance's skeleton, when it has one with bounds; false otherwise.
bool Instance_BoxFromSkeleton(CInstance* instance);
