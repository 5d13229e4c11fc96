// Collision, placement and instance-query built-ins: each reads its arguments, resolves self and
// other in the object argument, runs one command and returns an instance reference (noone when
// nothing is found), a count of list entries, a boolean real, or nothing.
#include "Files/Function/Function_Collision.h"

#include <algorithm>

#include "Files/Code/Code_Args.h"
#include "Files/Run/Run_Placement.h"
#include "Files/Run/Run_Query.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Instance.h"
#include "Platform/MemoryManager.h"
#include "Platform/RValue.h"

namespace {

// Turns script arguments into typed values, runs one query or movement command and stores the
// outcome in the result slot. The ten collision entry points all go through Shape and differ only
// in float count, query pointer and two flags; the position, place and move built-ins call their
// commands directly. List forms gather hits in a local list first, and Fill then copies them to
// the caller's list as references. In those forms each argument is converted before the list is
// looked up, and an id that names no list leaves the result untouched.
constexpr double NOONE = -4.0;

// -1 and -2 name the caller's self and other by id.
int32_t Target(const RValue* args, int32_t index, CInstance* self, CInstance* other) {
    // The integer conversion may run script, so the list forms call this before DsList_Get, not
    // after.
    return Query_ResolveTarget(PZGI32(args, index), self, other);
}

// A hit is stored as a reference built from the instance's id, never as a raw pointer; a miss is
// the plain real -4.
void SetInstance(RValue* result, CInstance* found) {
    if (found) RValue_SetRef(result, found->id);
    else RValue_SetReal(result, NOONE);
}

// The result is a real, 1.0 or 0.0, not a value of a boolean kind.
void SetBool(RValue* result, bool on) { RValue_SetReal(result, on ? 1.0 : 0.0); }

// Sort record that keeps a hit beside its distance, so the comparison does not have to compute it
// again.
struct Found {
    CInstance* instance;
    // Squared distance: it sorts the same way as the true distance without a square root. An
    // offset of 3 and 4 is held as 25, not 5.
    float distance;
};

// Appends what the query collected to the caller's list as references, nearest first when ordered.
void Fill(RValue* result, CDsList* target, CDsList* collected, bool ordered, float px, float py) {
    const int32_t n = collected->Size();
    // Room for at least one entry is requested, so an empty query does not ask for zero bytes. The
    // memory is raw, and the loop below assigns each of the n entries before anything reads them.
    auto* found = static_cast<Found*>(MM_Alloc(sizeof(Found) * size_t(n > 0 ? n : 1)));
    for (int32_t k = 0; k < n; ++k) {
        // The collected entries hold raw instance pointers; only their ids reach the caller's
        // list.
        auto* i = static_cast<CInstance*>(collected->At(k)->ptr);
        // Distance is measured to the instance's own x and y, not to the nearest edge of its
        // shape, so a large instance covering the point can sort behind a small one.
        const float dx = i->x - px, dy = i->y - py;
        found[k] = {i, dx * dx + dy * dy};
    }
    // std::sort is not stable, so instances at equal distance may come out in either order.
    // Without the flag the query's own order is kept.
    if (ordered) std::sort(found, found + n, [](const Found& a, const Found& b) { return a.distance < b.distance; });
    for (int32_t k = 0; k < n; ++k) {
        RValue ref = {{0}, 0, KIND_UNDEFINED};
        RValue_SetRef(&ref, found[k].instance->id);
        // Entries already in the list stay: three hits added to a list of two give a list of five
        // and a result of 3.
        target->Add(&ref);
    }
    MM_Free(found);
    RValue_SetReal(result, double(n));
}

using ShapeQuery = CInstance* (*)(CInstance*, int32_t, bool, bool, CDsList*, float, float, float, float);

// Adapts the point command to the ShapeQuery signature so that Shape can call it; the second pair
// of coordinates is ignored.
CInstance* PointQuery(CInstance* self, int32_t t, bool prec, bool notme, CDsList* list, float x, float y, float,
                      float) {
    return Command_CollisionPoint(self, t, prec, notme, list, x, y);
}

// collision_*: (shape floats..., obj, prec, notme[, list, ordered]); the circle is (x, y, r).
void Shape(RValue* result, CInstance* self, CInstance* other, RValue* args, int32_t floats, ShapeQuery query,
           bool circle, bool listForm) {
    // Room for the largest shape: callers pass 2, 3 or 4 floats, so v[0] and v[1] are always
    // filled.
    float v[4];
    for (int32_t k = 0; k < floats; ++k) v[k] = PZGF(args, k);
    // A missing second corner falls back to the first, which makes a point its own box. With three
    // floats x2 briefly holds the radius, and the circle branch then replaces all four values.
    float x1 = v[0], y1 = v[1], x2 = floats > 2 ? v[2] : v[0], y2 = floats > 3 ? v[3] : v[1];
    float px = x1, py = y1;  // the point, circle and line forms order by distance from their first point
    if (circle) {
        // The circle becomes the box of an ellipse: centre 100, 50 with radius 10 gives 90, 40 to
        // 110, 60. px and py were taken before this, so they still hold the centre.
        x1 = v[0] - v[2], y1 = v[1] - v[2], x2 = v[0] + v[2], y2 = v[1] + v[2];
    } else if (floats == 4 && query != Command_CollisionLine) {
        // Rectangles and ellipses order from the middle: corners 0, 0 and 40, 20 give 20, 10. A
        // line also has four floats, so only the query pointer tells it apart.
        px = (x1 + x2) / 2, py = (y1 + y2) / 2;
    }
    // The float count doubles as the index of the object argument, since the shape values come
    // first; the flags follow at the next two indices.
    const int32_t target = Target(args, floats, self, other);
    const bool prec = PZGB(args, floats + 1), notme = PZGB(args, floats + 2);
    if (!listForm) {
        // Without a list the command's return value is the answer; the list form ignores that
        // value and reads what was collected.
        SetInstance(result, query(self, target, prec, notme, nullptr, x1, y1, x2, y2));
        return;
    }
    // The list's id and the order flag before the list is looked up: a struct argument's valueOf may
    // destroy it.
    const int32_t listId = PZGI32(args, floats + 3);
    const bool ordered = PZGB(args, floats + 4);
    CDsList* list = DsList_Get(listId);
    if (!list) return;
    DsLocalList collected;
    query(self, target, prec, notme, collected.get(), x1, y1, x2, y2);
    Fill(result, list, collected.get(), ordered, px, py);
}

}  // namespace

void F_CollisionPoint(RValue* r, CInstance* s, CInstance* o, int32_t, RValue* a) { Shape(r, s, o, a, 2, PointQuery, false, false); }
void F_CollisionPointList(RValue* r, CInstance* s, CInstance* o, int32_t, RValue* a) { Shape(r, s, o, a, 2, PointQuery, false, true); }
void F_CollisionRectangle(RValue* r, CInstance* s, CInstance* o, int32_t, RValue* a) { Shape(r, s, o, a, 4, Command_CollisionRectangle, false, false); }
void F_CollisionRectangleList(RValue* r, CInstance* s, CInstance* o, int32_t, RValue* a) { Shape(r, s, o, a, 4, Command_CollisionRectangle, false, true); }
void F_CollisionCircle(RValue* r, CInstance* s, CInstance* o, int32_t, RValue* a) { Shape(r, s, o, a, 3, Command_CollisionEllipse, true, false); }
void F_CollisionCircleList(RValue* r, CInstance* s, CInstance* o, int32_t, RValue* a) { Shape(r, s, o, a, 3, Command_CollisionEllipse, true, true); }
void F_CollisionEllipse(RValue* r, CInstance* s, CInstance* o, int32_t, RValue* a) { Shape(r, s, o, a, 4, Command_CollisionEllipse, false, false); }
void F_CollisionEllipseList(RValue* r, CInstance* s, CInstance* o, int32_t, RValue* a) { Shape(r, s, o, a, 4, Command_CollisionEllipse, false, true); }
void F_CollisionLine(RValue* r, CInstance* s, CInstance* o, int32_t, RValue* a) { Shape(r, s, o, a, 4, Command_CollisionLine, false, false); }
// Shape compares this pointer to recognise a line, so wrapping the command in another function
// would move the ordering point to the middle of the line.
void F_CollisionLineList(RValue* r, CInstance* s, CInstance* o, int32_t, RValue* a) { Shape(r, s, o, a, 4, Command_CollisionLine, false, true); }

// Self and other are counted here as 1 or 0 without Target; other ids go to the command as they
// are.
void F_InstanceNumber(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    const int32_t t = PZGI32(args, 0);
    if (t == -1 || t == -2) {
        CInstance* i = t == -1 ? self : other;
        // The order of the tests matters: null is ruled out first, and the flags are read only
        // once the pointer is known to be an instance. One bit of the skip mask is enough to give
        // 0.
        RValue_SetReal(result, i && Query_IsInstance(i) && !(i->instFlags & INSTANCE_SKIP_MASK) ? 1.0 : 0.0);
        return;
    }
    RValue_SetReal(result, double(Command_InstanceNumber(t)));
}

// The command is not handed the caller, unlike the place form below, which passes self as well.
void F_InstancePosition(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    SetInstance(result, Command_InstancePosition(Target(args, 2, self, other), nullptr, PZGF(args, 0), PZGF(args, 1)));
}

void F_InstancePositionList(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    // The arguments before the list is looked up: a struct argument's valueOf may destroy it.
    const float x = PZGF(args, 0), y = PZGF(args, 1);
    const int32_t target = Target(args, 2, self, other);
    const int32_t listId = PZGI32(args, 3);
    const bool ordered = PZGB(args, 4);
    CDsList* list = DsList_Get(listId);
    if (!list) return;
    DsLocalList collected;
    Command_InstancePosition(target, collected.get(), x, y);
    Fill(result, list, collected.get(), ordered, x, y);
}

void F_InstanceNearest(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    SetInstance(result, Command_InstanceNearest(Target(args, 2, self, other), PZGF(args, 0), PZGF(args, 1)));
}

void F_InstanceFurthest(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    SetInstance(result, Command_InstanceFurthest(Target(args, 2, self, other), PZGF(args, 0), PZGF(args, 1)));
}

void F_InstancePlace(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    SetInstance(result, Command_InstancePlace(self, Target(args, 2, self, other), nullptr, PZGF(args, 0), PZGF(args, 1)));
}

void F_InstancePlaceList(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    // The arguments before the list is looked up: a struct argument's valueOf may destroy it.
    const float x = PZGF(args, 0), y = PZGF(args, 1);
    const int32_t target = Target(args, 2, self, other);
    const int32_t listId = PZGI32(args, 3);
    const bool ordered = PZGB(args, 4);
    CDsList* list = DsList_Get(listId);
    if (!list) return;
    DsLocalList collected;
    Command_InstancePlace(self, target, collected.get(), x, y);
    // Ordering is from the tested position, not from where the caller stands now.
    Fill(result, list, collected.get(), ordered, x, y);
}

void F_PlaceFree(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
    SetBool(result, Command_PlaceFree(self, PZGF(args, 0), PZGF(args, 1)));
}

void F_PlaceEmpty(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    // With two arguments there is no args[2] to read, so -3 is passed on without going through
    // Target.
    const int32_t target = argc > 2 ? Target(args, 2, self, other) : -3;
    SetBool(result, Command_PlaceEmpty(self, target, PZGF(args, 0), PZGF(args, 1)));
}

void F_PlaceMeeting(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    // For an instance caller and a target of -4 the test below stops early: the command is not run
    // and the result is 0.
    const int32_t target = Target(args, 2, self, other);
    // Noone meets nothing; a caller that is no instance still hears why it cannot ask.
    SetBool(result, (target != -4 || !Query_IsInstance(self)) && Command_PlaceMeeting(self, target, PZGF(args, 0), PZGF(args, 1)));
}

// The move_* built-ins act on self and leave the result untouched. In the solid and all pairs
// below, the last flag is the only difference.
void F_MoveSnap(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
    Command_MoveSnap(self, PZGF(args, 0), PZGF(args, 1));
}
void F_MoveTowardsPoint(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
    Command_MoveTowardsPoint(self, PZGF(args, 0), PZGF(args, 1), PZGF(args, 2));
}
void F_MoveContactSolid(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
    Command_MoveContact(self, PZGF(args, 0), PZGF(args, 1), false);
}
void F_MoveContactAll(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
    Command_MoveContact(self, PZGF(args, 0), PZGF(args, 1), true);
}
void F_MoveOutsideSolid(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
    Command_MoveOutside(self, PZGF(args, 0), PZGF(args, 1), false);
}
void F_MoveOutsideAll(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
    Command_MoveOutside(self, PZGF(args, 0), PZGF(args, 1), true);
}
void F_MoveBounceSolid(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
    Command_MoveBounce(self, PZGB(args, 0), false);
}
void F_MoveBounceAll(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
    Command_MoveBounce(self, PZGB(args, 0), true);
}
