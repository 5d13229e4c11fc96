// The collision pass: instances that moved or changed are searched in the collision tree, the
// pairs whose object types have collision events are collected once per pass, then each pair's
// exact test, solid move-back, both events and the solid re-step run in collection order.
#include "Files/Run/Run_Collision.h"

#include <cstddef>

#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Motion/Motion_Instance.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Run/Run_CollisionTree.h"
#include "Platform/Instance_Collision.h"
#include "Platform/MemoryManager.h"

// Finds colliding instances and runs their collision events in two phases. HandleCollision walks
// the candidate list, searches the tree around each mover and lets PairTest collect pairs; once
// the walk is over, HandlePair tests each pair exactly and runs its events. Instances enter and
// leave two intrusive lists, dirty boxes and candidates, through links stored in the instance
// itself. The pass number stamped on a searched mover keeps a pair from being collected from both
// ends.
CollisionList g_CollisionCandidates;
CollisionList g_CollisionDirtyBoxes;


namespace {

// Holds plain pointers, so both instances must stay allocated until the pass has handled its
// pairs.
struct CollisionPair {
    CInstance* mover;
    CInstance* candidate;
};
// The buffer is kept from pass to pass and only its count is reset; Collision_Free releases it.
CollisionPair* s_Pairs = nullptr;
int32_t s_PairCount = 0;
int32_t s_PairCapacity = 0;
int32_t s_Pass = 0;
int32_t s_Tests = 0;
int32_t s_Collisions = 0;

// The resting state of a link: it points to itself and has no owner, which is how Unlink knows
// there is nothing to do.
void SelfLink(InstanceListLink* link) {
    link->next = link->prev = link;
    link->owner = nullptr;
}

void Unlink(InstanceListLink* link) {
    if (!link->owner) return;
    link->prev->next = link->next;
    link->next->prev = link->prev;
    SelfLink(link);
}

void PushHead(CollisionList* list, InstanceListLink* link) {
    // Leaving the old list first means a link is on one list at most, and pushing it again just
    // moves it to the front.
    Unlink(link);
    link->next = list->head.next;
    link->prev = &list->head;
    list->head.next->prev = link;
    list->head.next = link;
    link->owner = list;
}

// Ends because Unlink takes off the entry at the head, which requires every linked entry to have
// its owner set.
void UnlinkAll(CollisionList* list) {
    while (!list->Empty()) Unlink(list->head.next);
}

void AddPair(CInstance* mover, CInstance* candidate) {
    if (s_PairCount == s_PairCapacity) {
        // Grows from 0 to 64, then 128, 256 and so on.
        const int32_t capacity = 2 * (s_PairCapacity > 32 ? s_PairCapacity : 32);
        auto* grown = static_cast<CollisionPair*>(MM_ReAlloc(s_Pairs, sizeof(CollisionPair) * size_t(capacity)));
        if (!grown) return;  // memory ran out: the pair is not tested this step
        s_Pairs = grown;
        s_PairCapacity = capacity;
    }
    s_Pairs[s_PairCount++] = {mover, candidate};
}

// Broad-phase callback: keeps candidates whose pair has a collision event either way, once per pass.
bool PairTest(CInstance* candidate, void* context) {
    auto* mover = static_cast<CInstance*>(context);
    ++s_Tests;
    // A candidate stamped with this pass has already searched as a mover and met this instance
    // then, so adding the pair again would run its events twice.
    if (candidate == mover || candidate->collisionPass == s_Pass) return true;
    const bool event = (mover->object && mover->object->HasEvent(EVENT_COLLISION, candidate->objectIndex)) ||
                       (candidate->object && candidate->object->HasEvent(EVENT_COLLISION, mover->objectIndex));
    if (event) AddPair(mover, candidate);
    return true;
}

bool IsSolid(const CInstance* i) { return (i->instFlags & INSTFLAG_SOLID) != 0; }

void MoveBack(CInstance* i) {
    i->SetPosition(i->xprevious, i->yprevious);
    // The path position goes back too; otherwise the next advance would start further along the
    // path than where the instance stands.
    if (i->pathRecord) i->pathRecord->position = i->pathRecord->positionPrevious;
}

// Exact test passed in the broad phase order: events both ways and the solid resolution.
void HandlePair(CInstance* p, CInstance* q, bool tested) {
    if (!tested) {
        // Tested now and not while collecting, because the events of earlier pairs may have moved
        // either instance.
        if (!Collision_Instance(p, q, false)) return;
        if ((p->instFlags | q->instFlags) & INSTFLAG_DEACTIVATED) return;
        ++s_Collisions;
        // The candidate list was emptied before the pairs run, so this makes q a mover in the next
        // pass even if it does not move.
        if (q->object && (q->object->m_Flags & OBJECT_COLLISIONS))
            CollisionList_PushHead(&g_CollisionCandidates, q, COLLISION_LINK_CANDIDATE);
    }
    // One solid instance is enough to send both back, so the events run with both at their
    // previous positions.
    if (IsSolid(p) || IsSolid(q)) {
        MoveBack(p);
        MoveBack(q);
    }
    PerformEvent_Instance(p, q, EVENT_COLLISION, q->objectIndex);
    PerformEvent_Instance(q, p, EVENT_COLLISION, p->objectIndex);
    // Solidity is read again because the events may have changed it.
    if (!IsSolid(p) && !IsSolid(q)) return;
    // Repeats the step with whatever speeds the events left. An instance sent back from x 95 to 90
    // with hspeed 5 tries 95 again and returns to 90 if the two still meet; an event that set
    // hspeed to 0 leaves it at 90.
    p->AdvanceOnPath();
    q->AdvanceOnPath();
    p->SetPosition(p->x + p->hspeed, p->y + p->vspeed);
    q->SetPosition(q->x + q->hspeed, q->y + q->vspeed);
    // The moves above left both boxes out of date; the check must see where the instances are now.
    if (Collision_Instance(p, q, true)) {
        MoveBack(p);
        MoveBack(q);
    }
}

// Pairs of managed object types, which a rollback session keeps out of the tree.
void HandleManagedPairs() {
    ColPairs_ForEach(
        [](int32_t larger, int32_t smaller, void*) {
            CObject* a = Object_Get(larger);
            CObject* b = Object_Get(smaller);
            // Type pairs with no managed side are left to the tree search.
            if (!a || !b || !((a->m_Flags | b->m_Flags) & OBJECT_MANAGED)) return;
            for (ObjectInstanceNode* m = a->m_Instances.first; m; m = m->next)
                for (ObjectInstanceNode* n = b->m_Instances.first; n; n = n->next) {
                    CInstance* p = m->instance;
                    CInstance* q = n->instance;
                    if ((p->instFlags | q->instFlags) & INSTANCE_SKIP_MASK) continue;
                    // Already tested, so HandlePair goes straight to the solid handling and
                    // events, without counting the collision or queuing q.
                    if (Collision_Instance(p, q, true)) HandlePair(p, q, true);
                }
        },
        nullptr);
}

}  // namespace

// ---- Lists ----

CInstance* CollisionList_Instance(InstanceListLink* link, int32_t which) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    // The link sits inside the instance, so taking off its offset gives the instance. which must
    // be the slot the link really occupies, or the result points elsewhere.
    const size_t at = offsetof(CInstance, links) + sizeof(InstanceListLink) * size_t(which);
#pragma GCC diagnostic pop
    return reinterpret_cast<CInstance*>(reinterpret_cast<char*>(link) - at);
}

void CollisionList_PushHead(CollisionList* list, CInstance* i, int32_t which) { PushHead(list, &i->links[which]); }
void CollisionList_Unlink(CInstance* i, int32_t which) { Unlink(&i->links[which]); }
bool CollisionList_Contains(const CollisionList* list, const CInstance* i, int32_t which) {
    return i->links[which].owner == list;
}

// ---- Membership ----

void Collision_AddInstance(CInstance* i) {
    CObject* o = i->object;
    if (!o) return;
    // Solid and query-target instances are taken in even without collision events, so that others
    // can find them; only types with collision events also become movers below.
    if (!(o->m_Flags & (OBJECT_COLLISIONS | OBJECT_QUERY_TARGET)) && !IsSolid(i)) return;
    PushHead(&g_CollisionDirtyBoxes, &i->links[COLLISION_LINK_DIRTY]);
    if (o->m_Flags & OBJECT_COLLISIONS) PushHead(&g_CollisionCandidates, &i->links[COLLISION_LINK_CANDIDATE]);
}

void Collision_RemoveInstance(CInstance* i) {
    if (g_pCollisionTree && (i->instFlags & INSTFLAG_IN_TREE)) {
        // The box can be stored with its sides swapped, so the smaller value is put first on each
        // axis.
        const CollisionRect r = {i->bboxLeft < i->bboxRight ? i->bboxLeft : i->bboxRight,
                                 i->bboxTop < i->bboxBottom ? i->bboxTop : i->bboxBottom,
                                 i->bboxLeft < i->bboxRight ? i->bboxRight : i->bboxLeft,
                                 i->bboxTop < i->bboxBottom ? i->bboxBottom : i->bboxTop};
        if (g_pCollisionTree->Remove(r, i)) g_pCollisionTree->Remove(g_pCollisionTree->Cover(), i);
    }
    // Done even without a tree. The lists keep pointers into the instance, so this must run before
    // its memory is released.
    i->instFlags &= ~INSTFLAG_IN_TREE;
    Unlink(&i->links[COLLISION_LINK_DIRTY]);
    Unlink(&i->links[COLLISION_LINK_CANDIDATE]);
}

void Collision_RefreshInstance(CInstance* i) {
    Collision_CreateTree();
    Compute_BoundingBox(i, true);
    // Makes the instance search again in the next walk even if its position is unchanged.
    if (i->object && (i->object->m_Flags & OBJECT_COLLISIONS))
        PushHead(&g_CollisionCandidates, &i->links[COLLISION_LINK_CANDIDATE]);
}

void Collision_ResetTree() {
    auto* tree = new CollisionTree();  // had first: a failed allocation may raise
    delete g_pCollisionTree;
    g_pCollisionTree = tree;
    UnlinkAll(&g_CollisionDirtyBoxes);
    UnlinkAll(&g_CollisionCandidates);
}

bool Collision_SkipCandidate(CInstance*) { return false; }

// ---- The pass ----

void HandleCollision() {
    // Pairs are collected first and resolved afterwards, since events may change the very lists
    // and tree that the walk is using.
    s_PairCount = 0;
    s_Tests = s_Collisions = 0;
    CollisionList aside;  // animated precise instances, tested again next pass
    if (g_pCollisionTree) {
        Collision_UpdateDirtyBoxes();
        for (InstanceListLink* link = g_CollisionCandidates.head.next; link != &g_CollisionCandidates.head;) {
            // Read ahead because the link is taken off the list before the loop moves on.
            InstanceListLink* next = link->next;
            CInstance* mover = CollisionList_Instance(link, COLLISION_LINK_CANDIDATE);
            if (mover->instFlags & INSTANCE_SKIP_MASK) {
                Unlink(link);
                link = next;
                continue;
            }
            g_pCollisionTree->Search(Collision_InstanceRect(mover), nullptr, PairTest, mover);
            Unlink(link);
            if (mover->instFlags & INSTFLAG_PRECISE) {
                // With more than one mask the shape can change by animation alone, so a resting
                // instance still has to be searched again.
                const CSprite* s = Instance_CollisionSprite(mover);
                if (s && s->MaskCount() > 1) PushHead(&aside, link);
            }
            // Stamped after its own search, so that later movers skip this one.
            mover->collisionPass = s_Pass;
            link = next;
        }
    }
    // From here the stamps set in the walk no longer match the current pass.
    ++s_Pass;
    // Clears what is left when there was no tree to walk. The loop below must then empty aside
    // completely, since that list is local and links left on it would point to a head that no
    // longer exists.
    UnlinkAll(&g_CollisionCandidates);
    while (!aside.Empty()) PushHead(&g_CollisionCandidates, aside.head.prev);

    for (int32_t k = 0; k < s_PairCount; ++k) HandlePair(s_Pairs[k].mover, s_Pairs[k].candidate, false);
    if (g_CollisionExclusionActive) HandleManagedPairs();
}

// Tests and collisions are those of the latest pass; managed pairs are in neither count.
CollisionStats Collision_Stats() { return {s_Pass, s_Tests, s_Collisions}; }

void Collision_Free() {
    delete g_pCollisionTree;
    g_pCollisionTree = nullptr;
    UnlinkAll(&g_CollisionDirtyBoxes);
    UnlinkAll(&g_CollisionCandidates);
    MM_Free(s_Pairs);
    // Pointer, count and capacity are reset together, so a later AddPair starts with a new buffer.
    s_Pairs = nullptr;
    s_PairCount = s_PairCapacity = 0;
}
