// The game built-in registrar in its fixed order, with the built-ins of the group that belong to no
// other family: transitions and the scheduler (fixed answers on this platform), sleep, and the point
// and rectangle containment tests. The motion, instance, collision, room and save families fill their
// rows from their own units; a row still marked pending raises an error naming the built-in.
#include "Files/Function/Function_Game.h"

#include <algorithm>
#include <cmath>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Instance.h"
#include "Files/Function/Function_Motion.h"
#include "Files/Function/Function_MotionPlanning.h"
#include "Files/Function/Function_Collision.h"
#include "Files/Function/Function_Room.h"
#include "Files/Run/Run_GameSave.h"
#include "Platform/RValue.h"
#include "Platform/Timing.h"
#include "Files/Function/Function_Variadic.h"

namespace {

// ---- Fixed answers of this platform ----

void F_MinusOne(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(result, -1.0); }
// Leaves the result untouched, unlike F_MinusOne, so the caller sees whatever value it placed
// there before the call.
void F_Nothing(RValue*, CInstance*, CInstance*, int32_t, RValue*) {}

// The argument is in milliseconds. It is widened to 64 bits before the multiplication because
// anything above 2147483 ms would overflow a 32-bit product.
void F_Sleep(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    // The clock's sleep caps a single wait at three seconds.
    Timing_SleepMicroseconds(int64_t(PZGI32(args, 0)) * 1000);
}

// ---- Containment tests, all in single precision ----

struct Point {
    float x, y;
};

// All four edges belong to the rectangle: with corners 0,0 and 10,10 the point (10,5) is inside.
// F_PointInRectangle passes script corners straight in, while Box::Holds passes sorted ones.
bool InRectangle(Point p, float x1, float y1, float x2, float y2) {
    // The corners are taken as given: a rectangle written right to left holds nothing.
    return x1 <= p.x && p.x <= x2 && y1 <= p.y && p.y <= y2;
}

// Expresses p as c1 + u * (c2 - c1) + v * (c3 - c1) and tests the two weights. For corners (0,0),
// (4,0), (0,4) and p (1,1), d is 256 and u and v are both 64 / 256 = 0.25, so p is inside. For p
// (2,2) they are 0.5 each and the sum 1 fails the strict test: the edge c2-c3 is outside, while
// the two edges at c1 are inside. Corner order therefore decides points on an edge.
bool InTriangle(Point p, Point c1, Point c2, Point c3) {
    const float ax = c2.x - c1.x, ay = c2.y - c1.y;
    const float bx = c3.x - c1.x, by = c3.y - c1.y;
    const float px = p.x - c1.x, py = p.y - c1.y;
    const float aa = ax * ax + ay * ay, bb = bx * bx + by * by, ab = ax * bx + ay * by;
    const float ap = ax * px + ay * py, bp = bx * px + by * py;
    // d is zero when the corners coincide. The divisions below then give 0 / 0, and since NaN
    // fails each comparison the triangle holds no point; no separate check is needed.
    const float d = aa * bb - ab * ab;
    const float u = (bb * ap - ab * bp) / d;
    const float v = (aa * bp - ab * ap) / d;
    return u >= 0.0f && v >= 0.0f && u + v < 1.0f;
}

void SetFlag(RValue* result, bool on) { RValue_SetReal(result, on ? 1.0 : 0.0); }

void F_PointInRectangle(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const Point p{PZGF(args, 0), PZGF(args, 1)};
    SetFlag(result, InRectangle(p, PZGF(args, 2), PZGF(args, 3), PZGF(args, 4), PZGF(args, 5)));
}

void F_PointInTriangle(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    float a[8];
    for (int32_t i = 0; i < 8; ++i) a[i] = PZGF(args, i);
    SetFlag(result, InTriangle({a[0], a[1]}, {a[2], a[3]}, {a[4], a[5]}, {a[6], a[7]}));
}

void F_PointInCircle(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const float dx = PZGF(args, 0) - PZGF(args, 2), dy = PZGF(args, 1) - PZGF(args, 3);
    // The rim counts as inside: the offset (3,4) has length 5 and passes for radius 5. A negative
    // radius holds nothing, because the root is never below zero.
    SetFlag(result, std::sqrt(dx * dx + dy * dy) <= PZGF(args, 4));
}

// Whether segments p1-p2 and q1-q2 cross or touch.
bool SegmentsMeet(Point p1, Point p2, Point q1, Point q2) {
    // The sign tells on which side of the line from o to a the point b lies, and zero means that
    // it is on the line.
    auto cross = [](Point o, Point a, Point b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); };
    // Only a bounding-box test, so it proves that o lies on the segment a-b only after cross has
    // returned zero for the three points.
    auto within = [](Point o, Point a, Point b) {
        return std::min(a.x, b.x) <= o.x && o.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= o.y &&
               o.y <= std::max(a.y, b.y);
    };
    const float d1 = cross(q1, q2, p1), d2 = cross(q1, q2, p2), d3 = cross(p1, p2, q1), d4 = cross(p1, p2, q2);
    // A true crossing needs each segment's ends strictly on opposite sides of the other. For
    // (0,0)-(4,4) against (0,4)-(4,0) the four values are -16, 16, 16 and -16, so they cross.
    if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) return true;
    // Handles what the strict signs leave out: an end resting on the other segment, and
    // overlapping segments on one line, where all four values are zero and the box tests decide.
    return (d1 == 0 && within(p1, q1, q2)) || (d2 == 0 && within(p2, q1, q2)) || (d3 == 0 && within(q1, p1, p2)) ||
           (d4 == 0 && within(q2, p1, p2));
}

// A rectangle with sorted corners. Holds depends on that order, because InRectangle does not swap
// anything, so build boxes through Normalised.
struct Box {
    float left, top, right, bottom;
    static Box Normalised(float x1, float y1, float x2, float y2) {
        return {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
    }
    // The corners go round the outline, so entries i and (i + 1) % 4 always form a side and index
    // 3 joins back to 0. The edge loop in F_RectangleInRectangle relies on this.
    void Corners(Point out[4]) const {
        out[0] = {left, top};
        out[1] = {right, top};
        out[2] = {right, bottom};
        out[3] = {left, bottom};
    }
    bool Holds(Point p) const { return InRectangle(p, left, top, right, bottom); }
};

// Answers 1 when the source lies wholly in the destination, 2 for a partial overlap and 0 for
// none. The roles are not symmetric: a source 0,0,10,10 against a destination 2,2,4,4 gives 2,
// because the source encloses it, and swapping them gives 1.
void F_RectangleInRectangle(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const Box source = Box::Normalised(PZGF(args, 0), PZGF(args, 1), PZGF(args, 2), PZGF(args, 3));
    const Box dest = Box::Normalised(PZGF(args, 4), PZGF(args, 5), PZGF(args, 6), PZGF(args, 7));
    Point s[4], d[4];
    source.Corners(s);
    dest.Corners(d);
    int32_t inside = 0;
    for (const Point& p : s) inside += dest.Holds(p) ? 1 : 0;
    // Four corners inside are enough for 1 because the destination is convex. One to three corners
    // inside already prove a partial overlap, so the costlier tests run only for zero.
    double answer = inside == 4 ? 1.0 : inside > 0 ? 2.0 : 0.0;
    if (inside == 0) {
        // No corner of the source inside: they still overlap when a destination corner lies in the
        // source or two edges cross (the two bars of a cross).
        bool overlap = false;
        for (const Point& p : d) overlap = overlap || source.Holds(p);
        // Tries each source side against each destination side, at most 16 pairs, and stops at the
        // first hit. A bar 0,4,10,6 across a bar 4,0,6,10 has no corner in the other, but the
        // sides cross and the answer is 2.
        for (int32_t i = 0; i < 4 && !overlap; ++i)
            for (int32_t j = 0; j < 4 && !overlap; ++j) overlap = SegmentsMeet(s[i], s[(i + 1) % 4], d[j], d[(j + 1) % 4]);
        answer = overlap ? 2.0 : 0.0;
    }
    RValue_SetReal(result, answer);
}

void F_RectangleInTriangle(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    float a[10];
    for (int32_t i = 0; i < 10; ++i) a[i] = PZGF(args, i);
    // The corners are taken unsorted. The order does not matter below, as each corner is tested
    // alone and the projections use minimum and maximum.
    const Point r[4] = {{a[0], a[1]}, {a[2], a[1]}, {a[2], a[3]}, {a[0], a[3]}};
    const Point t[3] = {{a[4], a[5]}, {a[6], a[7]}, {a[8], a[9]}};
    int32_t inside = 0;
    for (const Point& p : r) inside += InTriangle(p, t[0], t[1], t[2]) ? 1 : 0;
    // Any corner inside settles the answer. Zero corners does not mean apart: the triangle may lie
    // within the rectangle or poke through a side, which the axis test below finds.
    if (inside > 0) {
        RValue_SetReal(result, inside == 4 ? 1.0 : 2.0);
        return;
    }
    // Separating axes: x, y and the normal of each triangle edge. Projections that only touch count
    // as apart.
    Point axes[5] = {{1, 0}, {0, 1}};
    for (int32_t i = 0; i < 3; ++i) {
        const Point e{t[(i + 1) % 3].x - t[i].x, t[(i + 1) % 3].y - t[i].y};
        // The edge turned by a quarter gives its normal. It is not scaled to length 1, because
        // both shapes are projected on the same axis and only the order of the values matters.
        axes[2 + i] = {-e.y, e.x};
    }
    for (const Point& axis : axes) {
        // The infinities make the first projected corner set both ends of each range.
        float tMin = INFINITY, tMax = -INFINITY, rMin = INFINITY, rMax = -INFINITY;
        for (const Point& p : t) {
            const float v = p.x * axis.x + p.y * axis.y;
            tMin = std::min(tMin, v), tMax = std::max(tMax, v);
        }
        for (const Point& p : r) {
            const float v = p.x * axis.x + p.y * axis.y;
            rMin = std::min(rMin, v), rMax = std::max(rMax, v);
        }
        // One axis with a gap proves that the shapes are apart. The triangle (0,0), (4,0), (0,4)
        // and the rectangle 4,0,8,4 meet at x = 4 only, so rMin equals tMax and the answer is 0.
        if (rMax <= tMin || rMin >= tMax) {
            RValue_SetReal(result, 0.0);
            return;
        }
    }
    // No axis separates the two convex shapes, so they overlap; full containment was already
    // answered above, which leaves 2.
    RValue_SetReal(result, 2.0);
}

void F_RectangleInCircle(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const float x1 = PZGF(args, 0), y1 = PZGF(args, 1), x2 = PZGF(args, 2), y2 = PZGF(args, 3);
    const float cx = PZGF(args, 4), cy = PZGF(args, 5), r = PZGF(args, 6);
    // Distances are compared as squares, which avoids the roots. The sign of the radius is lost,
    // so unlike in F_PointInCircle only its size matters.
    const float r2 = r * r;
    auto distance2 = [&](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy); };
    // The nearest point of the rectangle to the centre; the corners are not reordered.
    const float nx = std::max(x1, std::min(cx, x2)), ny = std::max(y1, std::min(cy, y2));
    // If even the nearest point is beyond the radius, nothing overlaps. For the rectangle
    // 0,0,10,10 and centre (13,5) the nearest point is (10,5) at squared distance 9; a radius of 3
    // just touches, which passes here and gives 2.
    if (distance2(nx, ny) > r2) {
        RValue_SetReal(result, 0.0);
        return;
    }
    // A disc is convex, so four corners within it mean the whole rectangle is.
    const bool all = distance2(x1, y1) <= r2 && distance2(x2, y1) <= r2 && distance2(x2, y2) <= r2 &&
                     distance2(x1, y2) <= r2;
    RValue_SetReal(result, all ? 1.0 : 2.0);
}


// Each row gives the script name, the routine and the argument count to register. The routines in
// this unit ignore the count they are passed and read fixed indexes, so a row's number must cover
// them: F_PointInTriangle reads args[0] to args[7] and is registered with 8. The rows wrapped in
// Function_Variadic are registered with -1 instead of a fixed count.
const struct {
    const char* name;
    BuiltinRoutine entry;
    int32_t argc;
} kGameBuiltins[] = {
    {"move_random", F_MoveRandom, 2},
    {"place_free", F_PlaceFree, 2},
    {"place_empty", F_PlaceEmpty, 2},
    {"place_meeting", F_PlaceMeeting, 3},
    {"place_snapped", F_PlaceSnapped, 2},
    {"move_snap", F_MoveSnap, 2},
    {"move_towards_point", F_MoveTowardsPoint, 3},
    {"move_contact_solid", F_MoveContactSolid, 2},
    {"move_contact_all", F_MoveContactAll, 2},
    {"move_outside_solid", F_MoveOutsideSolid, 2},
    {"move_outside_all", F_MoveOutsideAll, 2},
    {"move_and_collide", F_MoveAndCollide, 5},
    {"move_bounce_solid", F_MoveBounceSolid, 1},
    {"move_bounce_all", F_MoveBounceAll, 1},
    {"move_wrap", F_MoveWrap, 3},
    {"motion_set", F_MotionSet, 2},
    {"motion_add", F_MotionAdd, 2},
    {"distance_to_point", F_DistanceToPoint, 2},
    {"distance_to_object", F_DistanceToObject, 1},
    {"path_start", F_PathStart, 4},
    {"path_end", F_PathEnd, 0},
    {"mp_linear_step", F_MpLinearStep, 4},
    {"mp_linear_path", F_MpLinearPath, 5},
    {"mp_linear_step_object", F_MpLinearStepObject, 4},
    {"mp_linear_path_object", F_MpLinearPathObject, 5},
    {"mp_potential_settings", F_MpPotentialSettings, 4},
    {"mp_potential_step", F_MpPotentialStep, 4},
    {"mp_potential_path", F_MpPotentialPath, 6},
    {"mp_potential_step_object", F_MpPotentialStepObject, 4},
    {"mp_potential_path_object", F_MpPotentialPathObject, 6},
    {"mp_grid_create", F_MpGridCreate, 6},
    {"mp_grid_destroy", F_MpGridDestroy, 1},
    {"mp_grid_clear_all", F_MpGridClearAll, 1},
    {"mp_grid_clear_cell", F_MpGridClearCell, 3},
    {"mp_grid_clear_rectangle", F_MpGridClearRectangle, 5},
    {"mp_grid_add_cell", F_MpGridAddCell, 3},
    {"mp_grid_get_cell", F_MpGridGetCell, 3},
    {"mp_grid_add_rectangle", F_MpGridAddRectangle, 5},
    {"mp_grid_add_instances", F_MpGridAddInstances, 3},
    {"mp_grid_path", F_MpGridPath, 7},
    {"mp_grid_draw", F_MpGridDraw, 1},
    {"mp_grid_to_ds_grid", F_MpGridToDsGrid, 2},
    {"collision_point", F_CollisionPoint, 5},
    {"collision_point_list", F_CollisionPointList, 7},
    {"collision_rectangle", F_CollisionRectangle, 7},
    {"collision_rectangle_list", F_CollisionRectangleList, 9},
    {"collision_circle", F_CollisionCircle, 6},
    {"collision_circle_list", F_CollisionCircleList, 8},
    {"collision_ellipse", F_CollisionEllipse, 7},
    {"collision_ellipse_list", F_CollisionEllipseList, 9},
    {"collision_line", F_CollisionLine, 7},
    {"collision_line_list", F_CollisionLineList, 9},
    {"instance_find", F_InstanceFind, 2},
    {"instance_exists", F_InstanceExists, 1},
    {"instance_number", F_InstanceNumber, 1},
    {"instance_position", F_InstancePosition, 3},
    {"instance_position_list", F_InstancePositionList, 5},
    {"instance_nearest", F_InstanceNearest, 3},
    {"instance_furthest", F_InstanceFurthest, 3},
    {"instance_place", F_InstancePlace, 3},
    {"instance_place_list", F_InstancePlaceList, 5},
    {"instance_create_depth", F_InstanceCreateDepth, 4},
    {"instance_create_layer", F_InstanceCreateLayer, 4},
    {"instance_copy", F_InstanceCopy, 1},
    {"instance_change", F_InstanceChange, 2},
    {"instance_destroy", Function_Variadic<F_InstanceDestroy>, -1},
    {"position_empty", F_PositionEmpty, 2},
    {"position_meeting", F_PositionMeeting, 3},
    {"position_destroy", F_PositionDestroy, 2},
    {"position_change", F_PositionChange, 4},
    {"instance_id_get", F_InstanceIdGet, 1},
    {"instance_deactivate_all", F_InstanceDeactivateAll, 1},
    {"instance_deactivate_object", F_InstanceDeactivateObject, 1},
    {"instance_deactivate_region", F_InstanceDeactivateRegion, 6},
    {"instance_activate_all", F_InstanceActivateAll, 0},
    {"instance_activate_object", F_InstanceActivateObject, 1},
    {"instance_activate_region", F_InstanceActivateRegion, 5},
    {"room_goto", F_RoomGoto, 1},
    {"room_goto_previous", F_RoomGotoPrevious, 0},
    {"room_goto_next", F_RoomGotoNext, 0},
    {"room_previous", F_RoomPrevious, 1},
    {"room_next", F_RoomNext, 1},
    {"room_restart", F_RoomRestart, 0},
    {"game_end", Function_Variadic<F_GameEnd>, -1},
    {"game_restart", F_GameRestart, 0},
    {"game_load", F_GameLoad, 1},
    {"game_save", F_GameSave, 1},
    {"game_save_buffer", F_GameSaveBuffer, 1},
    {"game_load_buffer", F_GameLoadBuffer, 1},
    {"transition_define", F_MinusOne, 2},
    {"transition_exists", F_MinusOne, 1},
    {"sleep", F_Sleep, 1},
    {"scheduler_resolution_set", F_Nothing, 1},
    {"scheduler_resolution_get", F_MinusOne, 0},
    {"point_in_rectangle", F_PointInRectangle, 6},
    {"point_in_triangle", F_PointInTriangle, 8},
    {"point_in_circle", F_PointInCircle, 5},
    {"rectangle_in_rectangle", F_RectangleInRectangle, 8},
    {"rectangle_in_triangle", F_RectangleInTriangle, 10},
    {"rectangle_in_circle", F_RectangleInCircle, 7},
};


}  // namespace

// Registers the rows from top to bottom, so inserting or moving a row changes the registration
// order of those after it.
void Function_Game_Init() {
    for (const auto& row : kGameBuiltins) Function_Register(row.name, row.entry, row.argc);
}
