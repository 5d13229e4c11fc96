// Placement and movement commands of the calling instance against the current room's instances:
// place_empty, place_free, place_meeting, move_snap, move_towards_point, move_contact, move_outside
// and move_bounce.
#pragma once
#include <cstdint>

class CInstance;

bool Command_PlaceEmpty(CInstance* self, int32_t target, float x, float y);
bool Command_PlaceFree(CInstance* self, float x, float y);
bool Command_PlaceMeeting(CInstance* self, int32_t target, float x, float y);
void Command_MoveSnap(CInstance* self, float hsnap, float vsnap);
void Command_MoveTowardsPoint(CInstance* self, float x, float y, float speed);
void Command_MoveContact(CInstance* self, float direction, float maxDistance, bool all);
void Command_MoveOutside(CInstance* self, float direction, float maxDistance, bool all);
void Command_MoveBounce(CInstance* self, bool advanced, bool all);
