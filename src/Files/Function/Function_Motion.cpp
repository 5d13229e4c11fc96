// Motion built-ins of the game group: snap tests, wrapping round the room, motion vectors, distances
// measured from the calling instance's bounding box, and paths.
#include "Files/Function/Function_Motion.h"

#include <cmath>

#include "Files/Code/Code_Args.h"
#include "Files/Function/Function_Instance_Walk.h"
#include "Files/Run/Run_Seams.h"
#include "Platform/Instance.h"
#include "Platform/Instance_Collision.h"
#include "Platform/RValue.h"

namespace {

// Whether v lies within a thousandth of the snap grid (ties of the rounding go to even).
bool OnGrid(double v, double snap) { return !(snap > 0.0) || std::fabs(v - snap * std::nearbyint(v / snap)) < 0.001; }

// The gap along one axis between the span [lo, hi] and the value or span beyond it.
double Gap(double lo, double hi, double otherLo, double otherHi) {
    if (lo > otherHi) return otherHi - lo;
    if (otherLo > hi) return otherLo - hi;
    return 0.0;
}

}  // namespace

void F_PlaceSnapped(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
    if (!self) return;
    const double h = PZGR(args, 0), v = PZGR(args, 1);
    RValue_SetReal(result, OnGrid(self->x, h) && OnGrid(self->y, v) ? 1.0 : 0.0);
}

void F_MoveWrap(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
    CRoom* room = Room_GetCurrent();
    if (!room || !self) return;
    const bool hor = PZGB(args, 0), vert = PZGB(args, 1);
    const float margin = PZGF(args, 2);
    auto wrap = [margin](float v, float size) {
        if (v < -margin) v = v + size + 2.0f * margin;
        if (v > size + margin) v = v - size - 2.0f * margin;
        return v;
    };
    if (hor) {
        const float x = wrap(self->x, float(Room_GetWidth(room)));
        if (x != self->x) self->SetPosition(x, self->y);
    }
    if (vert) {
        const float y = wrap(self->y, float(Room_GetHeight(room)));
        if (y != self->y) self->SetPosition(self->x, y);
    }
}

void F_MotionSet(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
    if (!self) return;
    self->SetDirection(PZGF(args, 0));
    self->SetSpeed(PZGF(args, 1));
}

void F_MotionAdd(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
    if (self) self->AddMotion(PZGF(args, 0), PZGF(args, 1));
}

void F_DistanceToPoint(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
    if (!self) return;
    Instance_ComputeBoundingBox(self);
    const double x = PZGR(args, 0), y = PZGR(args, 1);
    const double dx = Gap(x, x, self->bboxLeft, self->bboxRight);
    const double dy = Gap(y, y, self->bboxTop, self->bboxBottom);
    RValue_SetReal(result, std::sqrt(dx * dx + dy * dy));
}

void F_DistanceToObject(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    double best = 1000000.0;
    if (self) {
        Instance_ComputeBoundingBox(self);
        Instance_ForEachOfTarget(PZGI32(args, 0), self, other, [&](CInstance* i) {
            if (i == self) return true;
            Instance_ComputeBoundingBox(i);
            const double dx = Gap(self->bboxLeft, self->bboxRight, i->bboxLeft, i->bboxRight);
            const double dy = Gap(self->bboxTop, self->bboxBottom, i->bboxTop, i->bboxBottom);
            best = std::fmin(best, std::sqrt(dx * dx + dy * dy));
            return true;
        });
    }
    RValue_SetReal(result, best);
}

void F_PathStart(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
    if (self) self->StartPath(PZGI32(args, 0), !PZGB(args, 3), PZGI32(args, 2), PZGF(args, 1), 1.0f, 0.0f);
}

void F_PathEnd(RValue*, CInstance* self, CInstance*, int32_t, RValue*) {
    if (self) self->StartPath(-1, false, 0, 0.0f, 1.0f, 0.0f);
}
