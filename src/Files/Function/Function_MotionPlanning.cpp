// The motion-planning built-ins: each reads its arguments and calls one operation of the grid table
// or one step planner. The path built-ins check their path index first.
#include "Files/Function/Function_MotionPlanning.h"

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Instance_Walk.h"
#include "Files/Motion/MotionGrid_Main.h"
#include "Files/Motion/Motion_Planner.h"
#include "Files/Path/Path_Main.h"
#include "Platform/RValue.h"

namespace {

// Script sees the outcome as the real 1.0 or 0.0. The step planners, the path planners and
// F_MpGridPath store their results through here.
void MotionPlanningSetBool(RValue* result, bool on) { RValue_SetReal(result, on ? 1.0 : 0.0); }

// The path of a planner's first argument; reports a missing one.
CPathData* PlannedPath(RValue* args) {
    CPathData* path = Path_Get(PZGI32(args, 0));
    // When the report returns, the null goes back to OnPath, which tests it only after reading its
    // other arguments, so a missing path does not change which conversions run.
    if (!path) Error_Report("Trying to assign to a non-existing path.");
    return path;
}

// Self and other go along because a target may be named relative to the calling pair, as with the
// script keywords self and other.
int32_t Object(RValue* args, int32_t index, CInstance* self, CInstance* other) {
    return Query_ResolveTarget(PZGI32(args, index), self, other);
}

// What a planner steers around: the plain built-ins take a flag (every instance, or solid ones only)
// and the _object ones an object to avoid, always checking all of its instances.
struct Avoid {
    int32_t object;
    // False limits the planner to solid instances; true makes it check the others as well.
    bool all;
};
// The flag and the object sit at the same argument position, so withObject decides how that one
// value is read. A false flag gives {-3, false}, the solid instances among all of them; a true
// flag gives {-3, true}; an object argument gives the resolved object with all fixed to true.
Avoid ReadAvoid(RValue* args, int32_t index, bool withObject, CInstance* self, CInstance* other) {
    if (withObject) return {Object(args, index, self, other), true};
    return {-3, PZGB(args, index)};
}

// The step planners: the goal and step size at 0 to 2, then the flag or object.
template <bool (*Plan)(CInstance*, int32_t, bool, float, float, float)>
void Step(RValue* result, CInstance* self, CInstance* other, RValue* args, bool withObject) {
    // The arguments are converted before self is checked, so the conversions run even when self
    // turns out not to be a usable instance.
    const float x = PZGF(args, 0), y = PZGF(args, 1), step = PZGF(args, 2);
    const Avoid avoid = ReadAvoid(args, 3, withObject, self, other);
    CInstance* i = Builtin_Instance(self);
    // Plan must not be handed a null instance: the && skips it when Builtin_Instance gives none,
    // and the result is then 0.
    MotionPlanningSetBool(result, i && Plan(i, avoid.object, avoid.all, x, y, step));
}

// The path planners: the path at 0, the goal and step size at 1 to 3, the potential planner's factor
// at 4, then the flag or object.
enum class Planner { Linear, Potential };
void OnPath(RValue* result, CInstance* self, CInstance* other, RValue* args, Planner planner, bool withObject) {
    // Stored first so that the early return below leaves 0 as the result.
    MotionPlanningSetBool(result, false);
    CPathData* path = PlannedPath(args);
    const float x = PZGF(args, 1), y = PZGF(args, 2), step = PZGF(args, 3);
    const bool potential = planner == Planner::Potential;
    // The linear planner takes no factor. Its argument 4 is already the flag or object, so it is
    // not read as a number here.
    const float factor = potential ? PZGF(args, 4) : 0.0f;
    // The factor moves the last argument by one place: the linear form is path, x, y, step, flag,
    // with the flag at 4, while the potential form has the factor at 4 and the flag at 5.
    const Avoid avoid = ReadAvoid(args, potential ? 5 : 4, withObject, self, other);
    CInstance* i = Builtin_Instance(self);
    if (!path || !i) return;
    MotionPlanningSetBool(result, potential ? Motion_PotentialPath(i, path, avoid.object, avoid.all, x, y, step, factor)
                              : Motion_LinearPath(i, path, avoid.object, avoid.all, x, y, step));
}

}  // namespace

// ---- Step planners ----

void F_MpLinearStep(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    // The planner is a template argument, so a planner used with Step must keep the signature the
    // template names. The final false makes argument 3 a flag; the _object form passes true.
    Step<Motion_LinearStep>(result, self, other, args, false);
}

void F_MpLinearStepObject(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    Step<Motion_LinearStep>(result, self, other, args, true);
}

void F_MpLinearPath(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    OnPath(result, self, other, args, Planner::Linear, false);
}

void F_MpLinearPathObject(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    OnPath(result, self, other, args, Planner::Linear, true);
}

// Neither instance is passed on, so these settings are not tied to the instance that calls. No
// result is stored.
void F_MpPotentialSettings(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    Motion_PotentialSettings(PZGF(args, 0), PZGF(args, 1), PZGF(args, 2), PZGB(args, 3));
}

void F_MpPotentialStep(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    Step<Motion_PotentialStep>(result, self, other, args, false);
}

void F_MpPotentialStepObject(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    Step<Motion_PotentialStep>(result, self, other, args, true);
}

void F_MpPotentialPath(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    OnPath(result, self, other, args, Planner::Potential, false);
}

void F_MpPotentialPathObject(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    OnPath(result, self, other, args, Planner::Potential, true);
}

// ---- Grids ----

void F_MpGridCreate(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The returned index becomes a real, and script hands it back as argument 0 of the other grid
    // built-ins.
    RValue_SetReal(result, double(MotionGrid_Create(PZGI32(args, 0), PZGI32(args, 1), PZGI32(args, 2),
                                                    PZGI32(args, 3), PZGI32(args, 4), PZGI32(args, 5))));
}

void F_MpGridDestroy(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { MotionGrid_Destroy(PZGI32(args, 0)); }

void F_MpGridClearAll(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { MotionGrid_ClearAll(PZGI32(args, 0)); }

void F_MpGridClearCell(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    MotionGrid_ClearCell(PZGI32(args, 0), PZGI32(args, 1), PZGI32(args, 2));
}

void F_MpGridAddCell(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    MotionGrid_AddCell(PZGI32(args, 0), PZGI32(args, 1), PZGI32(args, 2));
}

void F_MpGridGetCell(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, double(MotionGrid_GetCell(PZGI32(args, 0), PZGI32(args, 1), PZGI32(args, 2))));
}

void F_MpGridClearRectangle(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    MotionGrid_ClearRectangle(PZGI32(args, 0), PZGI32(args, 1), PZGI32(args, 2), PZGI32(args, 3), PZGI32(args, 4));
}

void F_MpGridAddRectangle(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    MotionGrid_AddRectangle(PZGI32(args, 0), PZGI32(args, 1), PZGI32(args, 2), PZGI32(args, 3), PZGI32(args, 4));
}

void F_MpGridAddInstances(RValue*, CInstance* self, CInstance* other, int32_t, RValue* args) {
    const int32_t id = PZGI32(args, 0);
    // The target is passed on unresolved, unlike in Object, because the walk itself takes self and
    // other.
    const int32_t target = PZGI32(args, 1);
    const bool precise = PZGB(args, 2);
    Instance_ForEachOfTarget(target, self, other, [id, precise](CInstance* i) {
        MotionGrid_AddInstance(id, i, precise);
        // True asks the walk to go on to the next instance; the whole target is to be added.
        return true;
    });
}

void F_MpGridPath(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Set before the path is looked up, so a missing path leaves 0, the same value as no route
    // found.
    RValue_SetReal(result, 0.0);
    const int32_t grid = PZGI32(args, 0);
    CPathData* path = Path_Get(PZGI32(args, 1));
    if (!path) {
        Error_Report("Trying to assign to a non-existing path.");
        return;
    }
    const bool found = MotionGrid_Path(grid, path, PZGI32(args, 2), PZGI32(args, 3), PZGI32(args, 4),
                                       PZGI32(args, 5), PZGB(args, 6));
    MotionPlanningSetBool(result, found);
}

void F_MpGridDraw(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { MotionGrid_Draw(PZGI32(args, 0)); }

void F_MpGridToDsGrid(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    MotionGrid_ToDsGrid(PZGI32(args, 0), PZGI32(args, 1));
}
