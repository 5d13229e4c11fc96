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

void SetBool(RValue* result, bool on) { RValue_SetReal(result, on ? 1.0 : 0.0); }

// The path of a planner's first argument; reports a missing one.
CPathData* PlannedPath(RValue* args) {
    CPathData* path = Path_Get(PZGI32(args, 0));
    if (!path) Error_Report("Trying to assign to a non-existing path.");
    return path;
}

int32_t Object(RValue* args, int32_t index, CInstance* self, CInstance* other) {
    return Query_ResolveTarget(PZGI32(args, index), self, other);
}

}  // namespace

// ---- Step planners ----

void F_MpLinearStep(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
    const float x = PZGF(args, 0), y = PZGF(args, 1), step = PZGF(args, 2);
    const bool all = PZGB(args, 3);
    CInstance* i = Builtin_Instance(self);
    SetBool(result, i && Motion_LinearStep(i, -3, all, x, y, step));
}

void F_MpLinearStepObject(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    const float x = PZGF(args, 0), y = PZGF(args, 1), step = PZGF(args, 2);
    const int32_t object = Object(args, 3, self, other);
    CInstance* i = Builtin_Instance(self);
    SetBool(result, i && Motion_LinearStep(i, object, true, x, y, step));
}

void F_MpLinearPath(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
    SetBool(result, false);
    CPathData* path = PlannedPath(args);
    const float x = PZGF(args, 1), y = PZGF(args, 2), step = PZGF(args, 3);
    const bool all = PZGB(args, 4);
    CInstance* i = Builtin_Instance(self);
    SetBool(result, path && i && Motion_LinearPath(i, path, -3, all, x, y, step));
}

void F_MpLinearPathObject(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    SetBool(result, false);
    CPathData* path = PlannedPath(args);
    const float x = PZGF(args, 1), y = PZGF(args, 2), step = PZGF(args, 3);
    const int32_t object = Object(args, 4, self, other);
    CInstance* i = Builtin_Instance(self);
    SetBool(result, path && i && Motion_LinearPath(i, path, object, true, x, y, step));
}

void F_MpPotentialSettings(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    Motion_PotentialSettings(PZGF(args, 0), PZGF(args, 1), PZGF(args, 2), PZGB(args, 3));
}

void F_MpPotentialStep(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
    const float x = PZGF(args, 0), y = PZGF(args, 1), step = PZGF(args, 2);
    const bool all = PZGB(args, 3);
    CInstance* i = Builtin_Instance(self);
    SetBool(result, i && Motion_PotentialStep(i, -3, all, x, y, step));
}

void F_MpPotentialStepObject(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    const float x = PZGF(args, 0), y = PZGF(args, 1), step = PZGF(args, 2);
    const int32_t object = Object(args, 3, self, other);
    CInstance* i = Builtin_Instance(self);
    SetBool(result, i && Motion_PotentialStep(i, object, true, x, y, step));
}

void F_MpPotentialPath(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
    SetBool(result, false);
    CPathData* path = PlannedPath(args);
    const float x = PZGF(args, 1), y = PZGF(args, 2), step = PZGF(args, 3), factor = PZGF(args, 4);
    const bool all = PZGB(args, 5);
    CInstance* i = Builtin_Instance(self);
    SetBool(result, path && i && Motion_PotentialPath(i, path, -3, all, x, y, step, factor));
}

void F_MpPotentialPathObject(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    SetBool(result, false);
    CPathData* path = PlannedPath(args);
    const float x = PZGF(args, 1), y = PZGF(args, 2), step = PZGF(args, 3), factor = PZGF(args, 4);
    const int32_t object = Object(args, 5, self, other);
    CInstance* i = Builtin_Instance(self);
    SetBool(result, path && i && Motion_PotentialPath(i, path, object, true, x, y, step, factor));
}

// ---- Grids ----

void F_MpGridCreate(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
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
    const int32_t target = PZGI32(args, 1);
    const bool precise = PZGB(args, 2);
    Instance_ForEachOfTarget(target, self, other, [id, precise](CInstance* i) {
        MotionGrid_AddInstance(id, i, precise);
        return true;
    });
}

void F_MpGridPath(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0.0);
    const int32_t grid = PZGI32(args, 0);
    CPathData* path = Path_Get(PZGI32(args, 1));
    if (!path) {
        Error_Report("Trying to assign to a non-existing path.");
        return;
    }
    const bool found = MotionGrid_Path(grid, path, PZGI32(args, 2), PZGI32(args, 3), PZGI32(args, 4),
                                       PZGI32(args, 5), PZGB(args, 6));
    SetBool(result, found);
}

void F_MpGridDraw(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { MotionGrid_Draw(PZGI32(args, 0)); }

void F_MpGridToDsGrid(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    MotionGrid_ToDsGrid(PZGI32(args, 0), PZGI32(args, 1));
}
