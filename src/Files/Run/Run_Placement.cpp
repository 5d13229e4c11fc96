// Placement tests (self moved to a position, tested, moved back) and the movement commands built on
// them: snapping, heading for a point, moving to contact or out of contact, and bouncing.
#include "Files/Run/Run_Placement.h"

#include <cmath>

#include "Files/Code/Code_Error.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_CollisionTree.h"
#include "Files/Run/Run_Query.h"
#include "Platform/Instance.h"

namespace {

constexpr float PI_F = 3.1415927f;
constexpr int32_t DEFAULT_STEPS = 1000;

// Raises the error of a command called from something that is not an instance.
bool CheckSelf(CInstance* self) {
    if (Query_IsInstance(self)) return true;
    Error_Report("current self is not an instance");
    return false;
}

bool Free(CInstance* self, float x, float y, bool all) {
    return all ? Command_PlaceEmpty(self, -3, x, y) : Command_PlaceFree(self, x, y);
}

int32_t Steps(float maxDistance) { return maxDistance > 0 ? int32_t(std::nearbyint(maxDistance)) : DEFAULT_STEPS; }

void UnitStep(float direction, float* dx, float* dy) {
    const float a = direction * PI_F / 180.0f;
    *dx = std::cos(a);
    *dy = -std::sin(a);
}

}  // namespace

bool Command_PlaceEmpty(CInstance* self, int32_t target, float x, float y) {
    if (!CheckSelf(self) || !Room_GetCurrent()) return true;
    return Query_Place(self, target, false, nullptr, x, y) == nullptr;
}

bool Command_PlaceFree(CInstance* self, float x, float y) {
    // With managed instances kept out of the tree the walk needs no instance self to start from.
    if (!g_CollisionExclusionActive && !CheckSelf(self)) return true;
    if (!Query_IsInstance(self) || !Room_GetCurrent()) return true;
    return Query_Place(self, -3, true, nullptr, x, y) == nullptr;
}

bool Command_PlaceMeeting(CInstance* self, int32_t target, float x, float y) {
    if (!CheckSelf(self)) return false;
    return Command_InstancePlace(self, target, nullptr, x, y) != nullptr;
}

void Command_MoveSnap(CInstance* self, float hsnap, float vsnap) {
    if (!CheckSelf(self)) return;
    float x = self->x, y = self->y;
    if (hsnap > 0) x = std::nearbyint(x / hsnap) * hsnap;
    if (vsnap > 0) y = std::nearbyint(y / vsnap) * vsnap;
    self->SetPosition(x, y);
}

void Command_MoveTowardsPoint(CInstance* self, float x, float y, float speed) {
    if (!Query_IsInstance(self)) return;
    self->SetHSpeed(x - self->x);
    self->SetVSpeed(y - self->y);
    self->SetSpeed(speed);
}

void Command_MoveContact(CInstance* self, float direction, float maxDistance, bool all) {
    if (!CheckSelf(self)) return;
    if (!Free(self, self->x, self->y, all)) return;
    float dx, dy;
    UnitStep(direction, &dx, &dy);
    for (int32_t n = Steps(maxDistance); n > 0; --n) {
        const float x = self->x + dx, y = self->y + dy;
        if (!Free(self, x, y, all)) return;
        self->SetPosition(x, y);
    }
}

void Command_MoveOutside(CInstance* self, float direction, float maxDistance, bool all) {
    if (!CheckSelf(self)) return;
    float dx, dy;
    UnitStep(direction, &dx, &dy);
    const int32_t n = Steps(maxDistance);
    for (int32_t k = 0; k < n && !Free(self, self->x, self->y, all); ++k) self->SetPosition(self->x + dx, self->y + dy);
}

void Command_MoveBounce(CInstance* self, bool advanced, bool all) {
    if (!CheckSelf(self)) return;
    bool collided = false;
    if (!Free(self, self->x, self->y, all)) {
        self->SetPosition(self->xprevious, self->yprevious);
        collided = true;
    }
    const float x = self->x, y = self->y;
    if (!advanced) {
        const bool h = Free(self, x + self->hspeed, y, all);
        const bool v = Free(self, x, y + self->vspeed, all);
        const bool d = Free(self, x + self->hspeed, y + self->vspeed, all);
        if ((!h && !v) || (h && v && !d)) {
            self->SetHSpeed(-self->hspeed);
            self->SetVSpeed(-self->vspeed);
        } else if (!h) {
            self->SetHSpeed(-self->hspeed);
        } else if (!v) {
            self->SetVSpeed(-self->vspeed);
        }
        return;
    }
    const float m = std::nearbyint(self->direction / 10.0f) * 10.0f, speed = self->speed;
    auto blocked = [&](float angle) {
        const float a = angle * PI_F / 180.0f;
        const bool free = Free(self, x + std::cos(a) * speed, y - std::sin(a) * speed, all);
        collided = collided || !free;
        return !free;
    };
    float l = m, r = m;
    for (int32_t k = 0; k < 35; ++k) {
        l -= 10;
        if (!blocked(l)) break;
    }
    bool foundFree = false;
    for (int32_t k = 0; k < 35; ++k) {
        r += 10;
        if (!blocked(r)) {
            foundFree = true;
            break;
        }
    }
    if (foundFree && !collided) return;
    self->SetDirection(l + r + 180 - m);
}
