// Instance motion: direction, speed and their components kept in agreement, friction and gravity,
// alarms, and the path record with the step along a path and its end actions.
#include "Files/Motion/Motion_Instance.h"

#include <cmath>
#include <cstring>

#include "Files/Object/Object_Event.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Platform/Instance.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kSnapTolerance = 0.0001f;

inline float Radians(float degrees) { return degrees * kPi / 180.0f; }

void Touch(CInstance* instance) {
    instance->instFlags |= INSTFLAG_BBOX_DIRTY;
    Collision_AddInstance(instance);
}

// Components from direction and speed, each snapped.
void ComponentsFromPolar(CInstance* i) {
    const float r = Radians(i->direction);
    i->hspeed = Motion_Snap(cosf(r) * i->speed);
    i->vspeed = Motion_Snap(-sinf(r) * i->speed);
}

// Direction and speed from the components (screen y grows downwards).
void PolarFromComponents(CInstance* i) {
    float d;
    if (i->hspeed != 0.0f) {
        const float a = atan2f(i->vspeed, i->hspeed) * 180.0f / kPi;
        d = a <= 0.0f ? -a : 360.0f - a;
    } else {
        d = i->vspeed > 0.0f ? 270.0f : (i->vspeed < 0.0f ? 90.0f : 0.0f);
    }
    i->direction = fmodf(Motion_Snap(d), 360.0f);
    i->speed = Motion_Snap(sqrtf(i->hspeed * i->hspeed + i->vspeed * i->vspeed));
}

// The path offset (dx, dy) rotated by the orientation and scaled.
void Orient(const CPathAndTimeline* r, float dx, float dy, float* ox, float* oy) {
    const float t = Radians(r->orientation);
    const float s = sinf(t), c = cosf(t);
    *ox = r->scale * (s * dy + c * dx);
    *oy = r->scale * (c * dy - s * dx);
}

// Applies the end action when the new position p (clamped to 0..1) reached an end; t is the path speed.
void ApplyEndAction(CPathAndTimeline* r, CPathData* path, float p, float t) {
    switch (r->endAction) {
    case PATH_ACTION_STOP:
        if (p == 0.0f && t < 0.0f) {
            r->pathIndex = -1;
            r->position = 0.0f;
        } else if (p == 1.0f && t > 0.0f) {
            r->pathIndex = -1;
            r->position = 1.0f;
        }
        break;
    case PATH_ACTION_RESTART:
        if (p == 0.0f && t < 0.0f) r->position = 1.0f;
        else if (p == 1.0f && t > 0.0f) r->position = 0.0f;
        break;
    case PATH_ACTION_CONTINUE: {
        float x0, y0, s0, x1, y1, s1, cx, cy;
        path->GetPosition(0.0f, &x0, &y0, &s0);
        path->GetPosition(1.0f, &x1, &y1, &s1);
        Orient(r, x1 - x0, y1 - y0, &cx, &cy);
        if (p < 0.0f || (p == 0.0f && t < 0.0f)) {
            r->startX -= cx;
            r->startY -= cy;
            r->position = p + 1.0f;
        } else if (p > 1.0f || (p == 1.0f && t > 0.0f)) {
            r->startX += cx;
            r->startY += cy;
            r->position = p - 1.0f;
        }
        break;
    }
    case PATH_ACTION_REVERSE:
        if (p == 0.0f && t < 0.0f) {
            r->position = 0.0f;
            r->pathSpeed = fabsf(t);
        } else if (p == 1.0f && t > 0.0f) {
            r->position = 1.0f;
            r->pathSpeed = -fabsf(t);
        }
        break;
    default:
        r->pathIndex = -1;
        r->position = 1.0f;
        break;
    }
}

}  // namespace

float Motion_Snap(float v) {
    const float n = nearbyintf(v);
    return fabsf(v - n) < kSnapTolerance ? n : v;
}

// ---- Record ----

CPathAndTimeline* PathRecord_Get(CInstance* instance) {
    if (!instance->pathRecord) {
        auto* r = static_cast<CPathAndTimeline*>(MM_AllocZero(sizeof(CPathAndTimeline)));
        if (!r) return nullptr;
        r->pathIndex = -1;
        r->timelineIndex = -1;
        r->timelineSpeed = 1.0f;
        instance->pathRecord = r;
    }
    return instance->pathRecord;
}

void PathRecord_CopyFrom(CInstance* instance, const CInstance* source) {
    const CPathAndTimeline* from = source->pathRecord;
    if (!from) return;
    CPathAndTimeline* r = PathRecord_Get(instance);
    if (!r) return;
    // The copy keeps its own start point: the path is drawn where the copy took it up.
    const float startX = r->startX, startY = r->startY;
    *r = *from;
    r->position = fminf(fmaxf(from->position, 0.0f), 1.0f);
    r->startX = startX;
    r->startY = startY;
}

// ---- Direction and speed ----

void CInstance::SetDirection(float d) {
    float wrapped = fmodf(d, 360.0f);
    if (wrapped < 0.0f) wrapped += 360.0f;
    direction = wrapped;
    ComponentsFromPolar(this);
    Touch(this);
}

void CInstance::SetSpeed(float s) {
    if (s == speed) return;
    speed = s;
    ComponentsFromPolar(this);
    Touch(this);
}

// The component written is kept as given; only the derived values are snapped.
void CInstance::SetHSpeed(float h) {
    if (h == hspeed) return;
    hspeed = h;
    PolarFromComponents(this);
    Touch(this);
}

void CInstance::SetVSpeed(float v) {
    if (v == vspeed) return;
    vspeed = v;
    PolarFromComponents(this);
    Touch(this);
}

void CInstance::AddMotion(float d, float s) {
    const float r = Radians(d);
    hspeed += cosf(r) * s;
    vspeed -= sinf(r) * s;
    PolarFromComponents(this);
    Touch(this);
}

void CInstance::ApplyFrictionAndGravity() {
    if (friction != 0.0f && speed != 0.0f) {
        const float n = speed > 0.0f ? speed - friction : speed + friction;
        // Friction brings the instance to rest; it never reverses it.
        if ((speed > 0.0f && n < 0.0f) || (speed < 0.0f && n > 0.0f)) SetSpeed(0.0f);
        else if (n != speed) SetSpeed(n);
    }
    if (gravity != 0.0f) AddMotion(gravityDirection, gravity);
}

// ---- Alarms ----

int32_t CInstance::GetAlarm(int32_t i) const { return i >= 0 && i < INSTANCE_ALARM_COUNT ? alarm[i] : -1; }

void CInstance::SetAlarm(int32_t i, int32_t value) {
    if (i >= 0 && i < INSTANCE_ALARM_COUNT) alarm[i] = value;
}

// ---- Paths ----

void CInstance::SetPathPosition(float p) {
    if (CPathAndTimeline* r = PathRecord_Get(this)) r->position = fminf(fmaxf(p, 0.0f), 1.0f);
}

void CInstance::SetPathPositionPrevious(float p) {
    if (CPathAndTimeline* r = PathRecord_Get(this)) r->positionPrevious = fminf(fmaxf(p, 0.0f), 1.0f);
}

void CInstance::StartPath(int32_t path, bool relative, int32_t endAction, float pathSpeed, float scale, float orientation) {
    CPathAndTimeline* r = PathRecord_Get(this);
    if (!r) return;
    r->pathIndex = path;
    if (path < 0) return;
    CPathData* data = Path_Get(path);
    if (!data || !(data->GetLength() > 0.0f)) {
        r->pathIndex = -1;
        return;
    }
    r->position = r->positionPrevious = pathSpeed >= 0.0f ? 0.0f : 1.0f;
    r->pathSpeed = pathSpeed;
    r->scale = scale;
    if (scale < 0.0f) {
        r->pathIndex = -1;
        return;
    }
    r->orientation = orientation;
    r->endAction = endAction;
    if (relative) {
        r->startX = x;
        r->startY = y;
        return;
    }
    SetPosition(data->XPosition(r->position), data->YPosition(r->position));
    r->startX = data->XPosition(0.0f);
    r->startY = data->YPosition(0.0f);
}

bool CInstance::AdvanceOnPath() {
    CPathAndTimeline* r = pathRecord;
    if (!r) return false;
    if (r->pathIndex < 0) return false;
    CPathData* path = Path_Get(r->pathIndex);
    // A path deleted, or changed to no length, while the instance follows it ends the following.
    const float length = path ? path->GetLength() : 0.0f;
    if (!(length > 0.0f)) {
        r->pathIndex = -1;
        return false;
    }

    float px, py, factor;
    path->GetPosition(r->position, &px, &py, &factor);
    const float step = factor / (r->scale * 100.0f);
    const float p = fminf(fmaxf(r->position + step * r->pathSpeed / length, 0.0f), 1.0f);
    r->position = p;

    bool reachedEnd = false;
    if (p >= 1.0f || p <= 0.0f) {
        reachedEnd = r->pathSpeed != 0.0f;
        ApplyEndAction(r, path, p, r->pathSpeed);
    }

    float x0, y0, s0, tx, ty, ts;
    path->GetPosition(0.0f, &x0, &y0, &s0);
    path->GetPosition(r->position, &tx, &ty, &ts);
    float ox, oy;
    Orient(r, tx - x0, ty - y0, &ox, &oy);
    tx = r->startX + ox;
    ty = r->startY + oy;
    if (tx - x != hspeed) SetHSpeed(tx - x);
    if (ty - y != vspeed) SetVSpeed(ty - y);
    // The instance does not drift after the path step; its direction keeps the direction of travel.
    if (speed != 0.0f) SetSpeed(0.0f);
    SetPosition(tx, ty);
    // A destroyed instance gets no further events, so its end of path is never reported.
    return reachedEnd && !(instFlags & (INSTFLAG_DESTROYED | INSTFLAG_DEFERRED_DESTROY));
}

// ---- The movement pass ----

void Motion_StepInstance(CInstance* instance, int64_t passStart) {
    instance->ApplyFrictionAndGravity();
    if (instance->AdvanceOnPath() && instance->passStamp <= passStart)
        PerformEvent(instance, instance, instance->objectIndex, EVENT_OTHER, EVENT_OTHER_END_OF_PATH);
    instance->SetPosition(instance->x + instance->hspeed, instance->y + instance->vspeed);
}
