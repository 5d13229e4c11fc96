// Collision handling: the candidate and dirty-box lists (threaded through the instances' own links),
// the pair collection of the broad phase, collision events and solid collisions.
#pragma once
#include <cstdint>

#include "Platform/Instance.h"

// Which of an instance's three links each list uses.
constexpr int32_t COLLISION_LINK_CANDIDATE = 0;
constexpr int32_t COLLISION_LINK_DIRTY = 1;

// A list head; a member's link names the head as its owner.
struct CollisionList {
    InstanceListLink head;
    CollisionList() : head{&head, &head, nullptr} {}
    bool Empty() const { return head.next == &head; }
};
extern CollisionList g_CollisionCandidates;  // moved or changed since the last pass
extern CollisionList g_CollisionDirtyBoxes;  // boxes to bring up to date before any search

CInstance* CollisionList_Instance(InstanceListLink* link, int32_t which);
void CollisionList_PushHead(CollisionList* list, CInstance* instance, int32_t which);
void CollisionList_Unlink(CInstance* instance, int32_t which);
bool CollisionList_Contains(const CollisionList* list, const CInstance* instance, int32_t which);

void Collision_AddInstance(CInstance* instance);
void Collision_RemoveInstance(CInstance* instance);
void Collision_RefreshInstance(CInstance* instance);
void Collision_ResetTree();
bool Collision_SkipCandidate(CInstance* instance);

// The collision pass of a step.
void HandleCollision();

// Figures of the last pass: broad-phase number, pair tests and collisions found.
struct CollisionStats {
    int32_t pass;
    int32_t tests;
    int32_t collisions;
};
CollisionStats Collision_Stats();
// Frees the pair array and empties both lists (end of the process, tests).
void Collision_Free();
