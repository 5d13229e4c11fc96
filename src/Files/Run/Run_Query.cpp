// Collision and instance queries: simple queries walk the target's instances; rectangle, line and
// placement queries fill the collision tree for their target and search it, falling back to the walk
// when the tree is not the better way.
#include "Files/Run/Run_Query.h"

#include <cmath>

#include "Files/Code/Code_Error.h"
#include "Files/Object/Object_Class.h"
#include "Files/Option/Option_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Collision.h"
#include "Files/Run/Run_CollisionTree.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Instance_Collision.h"
#include "Platform/RValue.h"
#include "Platform/ScriptObject.h"

namespace {

// Each query command fills a Query on the stack and passes it to a walk over the target's
// candidates or to a search of the collision tree. Both routes end in Visit, which applies the
// exclusions, runs the exact shape test and either keeps the first hit and stops, or adds the hit
// to the list and goes on. Placement queries also move the caller for the length of the test and
// put it back before returning. A target of 100000 or more is an instance id, -3 stands for all
// instances, and other values are looked up as objects.
constexpr int32_t FIRST_INSTANCE_ID = 100000;

bool HasRoom() { return Room_GetCurrent() != nullptr; }

// The caller a query leaves out (notme) and tests from: none when the code runs outside an instance
// (a room's creation code, a struct's method), whose self has no id or position.
CInstance* QuerySelf(CInstance* self) { return Query_IsInstance(self) ? self : nullptr; }

enum ShapeKind { SHAPE_POINT, SHAPE_RECTANGLE, SHAPE_ELLIPSE, SHAPE_LINE, SHAPE_PLACE };

// One query: its shape, switches and what it found so far.
struct Query {
    // Selects the test in Hits; TreeQuery also reads it to choose between a line and a rectangle
    // search.
    ShapeKind shape;
    CInstance* self;
    int32_t target;
    bool precise, notme;
    // When set, hits are gathered here and found stays null, so a caller that passes a list must
    // read the list and not the returned pointer.
    CDsList* list;
    bool solidOnly;  // placement tests against solid instances only
    bool recompute;  // walks bring candidates' boxes up to date; tree searches never move branches
    // A point is stored in both corners. For a placement, x1 and y1 are the position self is moved
    // to.
    float x1, y1, x2, y2;
    CInstance* found;
};

void AddToList(CDsList* list, CInstance* instance) {
    RValue v = {{0}, 0, KIND_UNDEFINED};
    RValue_SetPtr(&v, instance);
    list->Add(&v);
}

// The placement case reads self's current position and box, so it gives the right answer only
// while Place has self moved to the tested point.
bool Hits(Query* q, CInstance* i) {
    switch (q->shape) {
        case SHAPE_POINT: return i->CollisionPoint(q->precise, q->x1, q->y1);
        case SHAPE_RECTANGLE: return i->CollisionRectangle(q->precise, q->x1, q->y1, q->x2, q->y2);
        case SHAPE_ELLIPSE: return i->CollisionEllipse(q->precise, q->x1, q->y1, q->x2, q->y2);
        case SHAPE_LINE: return i->CollisionLine(q->precise, q->x1, q->y1, q->x2, q->y2);
        default: return Collision_Instance(i, q->self, q->recompute);
    }
}

// The exact test of one candidate; false ends the walk or search (a hit without a list).
bool Visit(Query* q, CInstance* i) {
    // With no calling instance, self is null and equals no candidate, so notme then leaves nobody
    // out.
    if (q->notme && i == q->self) return true;
    if (q->solidOnly && !(i->instFlags & INSTFLAG_SOLID)) return true;
    if (Collision_SkipCandidate(i) || !Hits(q, i)) return true;
    if (!q->list) {
        q->found = i;
        return false;
    }
    AddToList(q->list, i);
    return true;
}

// Needs no target check, because Query_ForEachCandidate hands over only instances of the target.
bool WalkVisit(CInstance* i, void* context) { return Visit(static_cast<Query*>(context), i); }

bool TreeVisit(CInstance* i, void* context) {
    auto* q = static_cast<Query*>(context);
    // The tree is searched by area alone, so instances of other targets turn up too. The skip
    // flags and the target, which the walk settles when it picks candidates, are checked here
    // instead.
    if ((i->instFlags & INSTANCE_SKIP_MASK) || !Query_IsInstance(i) || !Query_MatchesTarget(i, q->target)) return true;
    if (q->shape == SHAPE_PLACE && i == q->self) return true;
    return Visit(q, i);
}

CInstance* Walk(Query* q) {
    // The one candidate would be the caller itself, which notme leaves out, so the answer is known
    // without a lookup.
    if (q->notme && q->target >= FIRST_INSTANCE_ID && q->self && q->self->id == q->target) return nullptr;
    Query_ForEachCandidate(q->target, WalkVisit, q);
    return q->found;
}

// Accepts the corners in either order: (10, 5) and (2, 8) give minimum (2, 5) and maximum (10, 8).
CollisionRect Ordered(float x1, float y1, float x2, float y2) {
    return {x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1};
}

// Rectangle and line queries: through the tree when the target allows it.
CInstance* TreeQuery(Query* q) {
    if (!HasRoom()) return nullptr;
    CObject* object = nullptr;
    const int32_t how = Collision_PrepareTarget(q->target, &object);
    if (how < 0) return nullptr;
    // A single instance id has at most one candidate, so testing it directly is simpler than
    // searching the tree.
    if (how == 2 || q->target >= FIRST_INSTANCE_ID || !g_pCollisionTree) return Walk(q);
    // The search finds instances by their stored boxes, so pending box changes must be applied
    // first or a moved instance could be missed.
    Collision_UpdateDirtyBoxes();
    q->found = nullptr;
    if (q->shape == SHAPE_LINE) {
        // The line is passed as a start and an extent, starting from the end with the smaller x,
        // so that the x extent is not negative. A line from (10, 0) to (4, 6) starts at (4, 6)
        // with extent (6, -6).
        if (q->x1 < q->x2) g_pCollisionTree->SearchLine(q->x1, q->y1, q->x2 - q->x1, q->y2 - q->y1, nullptr, TreeVisit, q);
        else g_pCollisionTree->SearchLine(q->x2, q->y2, q->x1 - q->x2, q->y1 - q->y2, nullptr, TreeVisit, q);
    } else {
        g_pCollisionTree->Search(Ordered(q->x1, q->y1, q->x2, q->y2), nullptr, TreeVisit, q);
    }
    return q->found;
}

CInstance* SimpleQuery(Query* q) { return HasRoom() ? Walk(q) : nullptr; }

// Self moved to (x, y) for the test and put back afterwards, its box exactly as it was.
CInstance* Place(Query* q, bool useTree) {
    // Self must be an instance here; Query_Place checks that before calling.
    CInstance* self = q->self;
    const float oldX = self->x, oldY = self->y;
    if (!useTree || !g_pCollisionTree) {
        self->SetPosition(q->x1, q->y1);
        Compute_BoundingBox(self, false);
        Query_ForEachCandidate(q->target, WalkVisit, q);
        self->SetPosition(oldX, oldY);
        return q->found;
    }
    Collision_UpdateDirtyBoxes();
    // The box saved next has to belong to the old position, so one that is still out of date is
    // computed before self moves.
    if (self->instFlags & INSTFLAG_BBOX_DIRTY) Compute_BoundingBox(self, true);
    const float box[4] = {self->bboxLeft, self->bboxTop, self->bboxRight, self->bboxBottom};
    const bool wasDirty = (self->instFlags & INSTFLAG_BBOX_DIRTY) != 0;
    self->SetPosition(q->x1, q->y1);
    // Self's branch stays where it was: only the box fields move for the test.
    if (self->instFlags & INSTFLAG_BBOX_DIRTY) Compute_BoundingBox(self, false);
    // Candidates' boxes were brought up to date above, so the exact test can use them as they are.
    q->recompute = false;
    g_pCollisionTree->Search(Collision_InstanceRect(self), nullptr, TreeVisit, q);
    self->SetPosition(oldX, oldY);
    // The edges are written back directly rather than recomputed, so they match the branch that
    // never moved.
    self->bboxLeft = box[0], self->bboxTop = box[1], self->bboxRight = box[2], self->bboxBottom = box[3];
    // Moving self can mark its box dirty. The mark is removed only if it was absent before the
    // test; otherwise an update still owed would be lost.
    if (!wasDirty) self->instFlags &= ~INSTFLAG_BBOX_DIRTY;
    return q->found;
}

struct Distance {
    // Holds the squared distance, which orders instances the same way without a square root:
    // offsets of 3 and 4 give 25.
    float x, y, best;
    bool nearest;
    CInstance* found;
};

bool Measure(CInstance* i, void* context) {
    auto* d = static_cast<Distance*>(context);
    const float dx = i->x - d->x, dy = i->y - d->y, m = dx * dx + dy * dy;
    // The comparison is strict, so among equally distant instances the first one visited is kept.
    if (d->nearest ? m < d->best : m > d->best) {
        d->best = m;
        d->found = i;
    }
    return true;
}

CInstance* ByDistance(int32_t target, float x, float y, bool nearest) {
    if (!HasRoom() || target >= FIRST_INSTANCE_ID) return nullptr;
    // The starting values lose to any ordinary distance: nearest begins at the largest finite
    // float, and furthest at -1, so that even an instance exactly on the point, at distance 0, is
    // taken.
    Distance d = {x, y, nearest ? 3.4028235e38f : -1.0f, nearest, nullptr};
    Query_ForEachCandidate(target, Measure, &d);
    return d.found;
}

bool CountsForObject(const CInstance* i, int32_t target) {
    return !(i->instFlags & INSTANCE_SKIP_MASK) && i->object && Object_IsDescendant(i->object, target);
}

}  // namespace

CInstance* Query_Place(CInstance* self, int32_t target, bool solidOnly, CDsList* list, float x, float y) {
    if (!Query_IsInstance(self)) return nullptr;  // nothing to move to (x, y)
    // notme is set because self would otherwise meet its own box at the tested position.
    Query q = {SHAPE_PLACE, self, target, false, true, list, solidOnly, true, x, y, x, y, nullptr};
    if (solidOnly) {
        // Solid instances are always in the tree, unless managed ones are kept out of it.
        return Place(&q, !g_CollisionExclusionActive);
    }
    CObject* object = nullptr;
    const int32_t how = Collision_PrepareTarget(target, &object);
    if (how < 0) return nullptr;
    return Place(&q, how == 1 && target < FIRST_INSTANCE_ID);
}

bool Query_IsInstance(const CInstance* i) { return i && i->kind == OBJECT_KIND_INSTANCE; }

// Turns -1 into the id of self and -2 into the id of other, or into -4 when that one is not an
// instance. Other targets pass through unchanged.
int32_t Query_ResolveTarget(int32_t target, CInstance* self, CInstance* other) {
    if (target != -1 && target != -2) return target;
    CInstance* i = target == -1 ? self : other;
    return Query_IsInstance(i) ? i->id : -4;
}

// Does not look at the skip flags; callers check those themselves. An instance without an object
// matches only -3 or its own id.
bool Query_MatchesTarget(const CInstance* i, int32_t target) {
    if (target == -3) return true;
    if (target >= FIRST_INSTANCE_ID) return i->id == target;
    return i->object && Object_IsDescendant(i->object, target);
}

void Query_ForEachCandidate(int32_t target, bool (*visit)(CInstance*, void*), void* context) {
    if (target == -3) {
        for (CInstance* i = Room_FirstActive(Room_GetCurrent()); i;) {
            // The next link is read before the visit, so the loop does not depend on this
            // instance's link after the callback has run.
            CInstance* next = i->nextInRoom;
            if (!(i->instFlags & INSTANCE_SKIP_MASK) && !visit(i, context)) return;
            i = next;
        }
        return;
    }
    if (target >= FIRST_INSTANCE_ID) {
        CInstance* i = Instance_Find(target);
        if (i && !(i->instFlags & INSTANCE_SKIP_MASK)) visit(i, context);
        return;
    }
    CObject* o = Object_Get(target);
    if (!o) return;
    for (ObjectInstanceNode* n = o->m_AllInstances.first; n;) {
        ObjectInstanceNode* next = n->next;
        if (!(n->instance->instFlags & INSTANCE_SKIP_MASK) && !visit(n->instance, context)) return;
        n = next;
    }
}

CInstance* Command_CollisionPoint(CInstance* self, int32_t target, bool precise, bool notme, CDsList* list, float x,
                                  float y) {
    Query q = {SHAPE_POINT, QuerySelf(self), target, precise, notme, list, false, true, x, y, x, y, nullptr};
    return SimpleQuery(&q);
}

CInstance* Command_CollisionEllipse(CInstance* self, int32_t target, bool precise, bool notme, CDsList* list,
                                    float x1, float y1, float x2, float y2) {
    Query q = {SHAPE_ELLIPSE, QuerySelf(self), target, precise, notme, list, false, true, x1, y1, x2, y2, nullptr};
    return SimpleQuery(&q);
}

CInstance* Command_InstancePosition(int32_t target, CDsList* list, float x, float y) {
    // There is no caller to leave out, so an instance asking about its own position can find
    // itself.
    Query q = {SHAPE_POINT, nullptr, target, true, false, list, false, true, x, y, x, y, nullptr};
    return SimpleQuery(&q);
}

CInstance* Command_CollisionRectangle(CInstance* self, int32_t target, bool precise, bool notme, CDsList* list,
                                      float x1, float y1, float x2, float y2) {
    Query q = {SHAPE_RECTANGLE, QuerySelf(self), target, precise, notme, list, false, true, x1, y1, x2, y2, nullptr};
    return TreeQuery(&q);
}

CInstance* Command_CollisionLine(CInstance* self, int32_t target, bool precise, bool notme, CDsList* list, float x1,
                                 float y1, float x2, float y2) {
    Query q = {SHAPE_LINE, QuerySelf(self), target, precise, notme, list, false, true, x1, y1, x2, y2, nullptr};
    return TreeQuery(&q);
}

CInstance* Command_InstancePlace(CInstance* self, int32_t target, CDsList* list, float x, float y) {
    // The room is checked first, so without a room the result is null and no error is raised.
    if (!HasRoom()) return nullptr;
    if (!Query_IsInstance(self)) {
        Error_Report("current self is not an instance");
        return nullptr;
    }
    return Query_Place(self, target, false, list, x, y);
}

bool Query_PositionMeeting(int32_t target, float x, float y) {
    if (!HasRoom() || (target < 0 && target != -3)) return false;
    const int32_t how = Collision_PrepareTarget(target, nullptr);
    if (how < 0) return false;
    Query q = {SHAPE_POINT, nullptr, target, true, false, nullptr, false, true, x, y, x, y, nullptr};
    if (how == 2 || target >= FIRST_INSTANCE_ID || !g_pCollisionTree) return Walk(&q) != nullptr;
    Collision_UpdateDirtyBoxes();
    // Truncation goes toward zero: 12.7 becomes 12 and -3.5 becomes -3. Both corners change, so
    // the tree search and the exact point test use the same point.
    if (g_Options.integerCollisions) q.x1 = q.x2 = std::trunc(x), q.y1 = q.y2 = std::trunc(y);
    g_pCollisionTree->Search({q.x1, q.y1, q.x1, q.y1}, nullptr, TreeVisit, &q);
    return q.found != nullptr;
}

CInstance* Command_InstanceNearest(int32_t target, float x, float y) { return ByDistance(target, x, y, true); }
CInstance* Command_InstanceFurthest(int32_t target, float x, float y) { return ByDistance(target, x, y, false); }

int32_t Command_InstanceNumber(int32_t target) {
    if (!HasRoom()) return 0;
    int32_t n = 0;
    if (target == -3 || target >= FIRST_INSTANCE_ID) {
        // The callback returns true after counting, so the walk visits every candidate.
        Query_ForEachCandidate(target, [](CInstance*, void* c) { return ++*static_cast<int32_t*>(c), true; }, &n);
        return n;
    }
    CObject* o = Object_Get(target);
    if (!o) return 0;
    // Instances marked as changing object are passed over here and counted below by their object
    // field. With three nodes, one of them marked, this loop gives 2, and the next adds the third
    // only if its object still descends from the target.
    for (ObjectInstanceNode* k = o->m_AllInstances.first; k; k = k->next)
        if (!(k->instance->instFlags & (INSTANCE_SKIP_MASK | INSTFLAG_OBJECT_CHANGE))) ++n;
    // Changes of object and activation made earlier in this step are not in the lists yet.
    for (int32_t k = 0; k < g_InstanceObjectChanged.count; ++k)
        if (CountsForObject(g_InstanceObjectChanged.items[k], target)) ++n;
    for (int32_t k = 0; k < g_InstanceActivationChanged.count; ++k) {
        CInstance* i = g_InstanceActivationChanged.items[k];
        // Only entries still flagged as being in the deactivated list are added, so an activation
        // change without that flag is not counted a second time.
        if ((i->instFlags & INSTFLAG_IN_DEACTIVATED_LIST) && CountsForObject(i, target)) ++n;
    }
    return n;
}
