// Motion built-ins of the game group: random free placement, snap tests, wrapping round the room,
// movement that stops at or slides along what it meets, motion vectors, distances measured from the
// calling instance's bounding box, and paths.
#include "Files/Function/Function_Motion.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Instance_Walk.h"
#include "Files/Function/Function_Math_Families.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Placement.h"
#include "Files/Run/Run_Query.h"
#include "Platform/Instance.h"
#include "Platform/Instance_Collision.h"
#include "Platform/RValue.h"
#include "Platform/Random.h"
#include "Platform/Saturate.h"
#include "Platform/ScriptArray.h"

namespace {

// Whether v lies within a thousandth of the snap grid (ties of the rounding go to even).
bool OnGrid(double v, double snap) { return !(snap > 0.0) || std::fabs(v - snap * std::nearbyint(v / snap)) < 0.001; }

// The gap along one axis between the span [lo, hi] and the value or span beyond it.
double Gap(double lo, double hi, double otherLo, double otherHi) {
    if (lo > otherHi) return otherHi - lo;
    if (otherLo > hi) return otherLo - hi;
    return 0.0;
}

// A random offset in [0, range). An empty range gives 0: the generator's raw output (what a range of 0
// draws) would throw the instance far outside the room. The draw is made either way, so the random
// sequence does not depend on the room's size.
double RandomOffset(int32_t range) {
    const uint32_t drawn = Random_Int(range);
    return range == 0 ? 0.0 : double(drawn);
}

// The instances move_and_collide met, each once, in the order first met, as references.
void AddHit(CScriptArray* hits, CInstance* hit) {
    for (int32_t k = 0; k < hits->length; ++k)
        if (uint32_t(hits->elements[k].v64) == uint32_t(hit->id)) return;
    const int32_t at = hits->length;
    if (hits->Resize(int64_t(at) + 1)) RValue_SetRef(&hits->elements[at], hit->id);
}

// The optional arguments of move_and_collide: undefined keeps the default.
bool Given(int32_t argc, const RValue* args, int32_t index) {
    return index < argc && args[index].Kind() != KIND_UNDEFINED;
}

// move_and_collide's iterations: each costs a few placement tests (a blocked step's detours are paid
// for by the length they skip), so the count bounds the call's time. Steps finer than a 1/8192 of
// the move show nothing a game could see, and billions of them never return.
constexpr int32_t kMoveAndCollideMostIterations = 8192;

// The unit vector of (x, y) in double, so that a long vector's square cannot overflow; an infinite
// component counts as the only one. (0, 0) for a vector with no direction.
void UnitVector(float x, float y, double* ux, double* uy) {
    double a = x, b = y;
    if (std::isinf(a) || std::isinf(b)) {
        a = std::isinf(a) ? std::copysign(1.0, a) : 0.0;
        b = std::isinf(b) ? std::copysign(1.0, b) : 0.0;
    }
    const double length = std::hypot(a, b);
    if (!(length > 0) || !std::isfinite(length)) {
        *ux = *uy = 0;
        return;
    }
    *ux = a / length, *uy = b / length;
}

}  // namespace

void F_MoveRandom(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
    const int32_t hsnap = PZGI32(args, 0), vsnap = PZGI32(args, 1);
    CRoom* room = Room_GetCurrent();
    if (!room || !Builtin_Instance(self)) return;
    const double width = Room_GetWidth(room), height = Room_GetHeight(room);
    double left = 0, top = 0, right = width, bottom = height;
    if (Instance_CollisionSprite(self)) {
        // The box stays inside the room.
        Instance_ComputeBoundingBox(self);
        left = std::nearbyint(self->x - self->bboxLeft);
        right = std::nearbyint(self->x + width - self->bboxRight);
        top = std::nearbyint(self->y - self->bboxTop);
        bottom = std::nearbyint(self->y + height - self->bboxBottom);
    }
    for (int32_t attempt = 0; attempt < 100; ++attempt) {
        // A box scaled past the room, or to no number, leaves a range out of int32's reach.
        double x = left + RandomOffset(Saturate_Int32(right - left));
        double y = top + RandomOffset(Saturate_Int32(bottom - top));
        if (hsnap >= 1) x = hsnap * std::floor(x / hsnap);
        if (vsnap >= 1) y = vsnap * std::floor(y / vsnap);
        if (Command_PlaceFree(self, float(x), float(y))) {
            self->SetPosition(float(x), float(y));
            return;
        }
    }
}

void F_MoveAndCollide(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    if (!Builtin_Instance(self)) {
        Error_Report("Error:: move_and_collide::current self is not an instance");
        return;
    }
    CScriptArray* hits = FunctionMath_NewResultArray(result, 0);
    const float dx = PZGF(args, 0), dy = PZGF(args, 1);
    const int32_t target = Query_ResolveTarget(PZGI32(args, 2), self, other);
    int32_t iterations = 4;
    float xoff = 0, yoff = 0, maxX = -1, maxY = -1;
    if (argc >= 4 && Given(argc, args, 3)) iterations = PZGI32(args, 3);
    if (argc >= 6) {
        if (Given(argc, args, 4)) xoff = PZGF(args, 4);
        if (Given(argc, args, 5)) yoff = PZGF(args, 5);
    }
    if (argc >= 8) {
        if (Given(argc, args, 6)) maxX = PZGF(args, 6);
        if (Given(argc, args, 7)) maxY = PZGF(args, 7);
    }
    if (target == -4) return;

    auto hitAt = [&](float x, float y) { return Command_InstancePlace(self, target, nullptr, x, y); };
    if (hitAt(self->x, self->y)) return;
    if (std::fabs(dx) < 0.00001f && std::fabs(dy) < 0.00001f) return;

    const bool slide = xoff != 0 || yoff != 0;
    float sx = 0, sy = 0;
    if (slide) {
        double ux, uy;
        UnitVector(xoff, yoff, &ux, &uy);
        sx = float(ux), sy = float(uy);
    }
    const float startX = self->x, startY = self->y;
    auto limit = [&](float& x, float& y) {
        if (maxX > 0) x = std::fmin(std::fmax(x, startX - maxX), startX + maxX);
        if (maxY > 0) y = std::fmin(std::fmax(y, startY - maxY), startY + maxY);
    };
    if (iterations < 1) return;
    iterations = std::min(iterations, kMoveAndCollideMostIterations);
    // A move of no number goes nowhere; an infinite one as far as a float reaches.
    if (std::isnan(dx) || std::isnan(dy)) return;
    const double fullLength = std::hypot(double(dx), double(dy));
    const float length = float(std::fmin(fullLength, double(FLT_MAX)));
    double unitX, unitY;
    UnitVector(dx, dy, &unitX, &unitY);
    const float ux = float(unitX), uy = float(unitY), stride = length / float(iterations);
    float remaining = length;
    // Moves self to (x, y) when nothing of the target is there; else notes what is. A point past
    // the float range is no place to be.
    auto tryMove = [&](float x, float y) {
        limit(x, y);
        if (!std::isfinite(x) || !std::isfinite(y)) return false;
        if (CInstance* hit = hitAt(x, y)) {
            AddHit(hits, hit);
            return false;
        }
        self->SetPosition(x, y);
        return true;
    };
    constexpr float kDiagonal = 0.70710677f;
    for (int32_t i = 0; i < iterations; ++i) {
        if (remaining <= 0) return;
        const float step = std::fmin(stride, remaining);
        const float x = self->x, y = self->y;
        if (tryMove(x + step * ux, y + step * uy)) {
            remaining -= step;
            continue;
        }
        // Blocked: detours at growing angles, to both sides or toward the slide direction.
        bool moved = false;
        for (int32_t k = 1; k < iterations + 1 - i && !moved; ++k) {
            const float d = step * kDiagonal;
            if (slide) {
                moved = tryMove(x + d * (ux + k * sx), y + d * (uy + k * sy));
            } else {
                moved = tryMove(x + d * (ux + k * uy), y + d * (uy - k * ux)) ||
                        tryMove(x + d * (ux - k * uy), y + d * (uy + k * ux));
            }
            if (moved) remaining -= float(k) * step;
        }
        if (!moved) return;
    }
}

void F_PlaceSnapped(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
    if (!Builtin_Instance(self)) return;
    const double h = PZGR(args, 0), v = PZGR(args, 1);
    RValue_SetReal(result, OnGrid(self->x, h) && OnGrid(self->y, v) ? 1.0 : 0.0);
}

void F_MoveWrap(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
    CRoom* room = Room_GetCurrent();
    if (!room || !Builtin_Instance(self)) return;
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
    if (!Builtin_Instance(self)) return;
    self->SetDirection(PZGF(args, 0));
    self->SetSpeed(PZGF(args, 1));
}

void F_MotionAdd(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
    if (Builtin_Instance(self)) self->AddMotion(PZGF(args, 0), PZGF(args, 1));
}

void F_DistanceToPoint(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
    if (!Builtin_Instance(self)) return;
    Instance_ComputeBoundingBox(self);
    const double x = PZGR(args, 0), y = PZGR(args, 1);
    const double dx = Gap(x, x, self->bboxLeft, self->bboxRight);
    const double dy = Gap(y, y, self->bboxTop, self->bboxBottom);
    RValue_SetReal(result, std::sqrt(dx * dx + dy * dy));
}

void F_DistanceToObject(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    double best = 1000000.0;
    if (Builtin_Instance(self)) {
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
    if (Builtin_Instance(self)) self->StartPath(PZGI32(args, 0), !PZGB(args, 3), PZGI32(args, 2), PZGF(args, 1), 1.0f, 0.0f);
}

void F_PathEnd(RValue*, CInstance* self, CInstance*, int32_t, RValue*) {
    if (Builtin_Instance(self)) self->StartPath(-1, false, 0, 0.0f, 1.0f, 0.0f);
}
