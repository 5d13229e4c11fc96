// Placement tests (self moved to a position, tested, moved back) and the movement commands built on
// them: snapping, heading for a point, moving to contact or out of contact, and bouncing.
#include "Files/Run/Run_Placement.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_CollisionTree.h"
#include "Files/Run/Run_Query.h"
#include "Platform/Instance.h"
#include "Platform/Instance_Collision.h"
#include "Platform/Saturate.h"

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

// A distance past the int32 range (or infinite) asks for the most steps there are; the walks below end
// long before that where nothing is left to meet or the position stops changing.
int32_t Steps(float maxDistance) { return maxDistance > 0 ? Saturate_RoundInt32(maxDistance) : DEFAULT_STEPS; }

// False for a direction that gives no step (not a number, infinite), or a caller whose position is
// not a finite point: every step from there would be no number either.
bool UnitStep(const CInstance* self, float direction, float* dx, float* dy) {
    const float a = direction * PI_F / 180.0f;
    *dx = std::cos(a);
    *dy = -std::sin(a);
    return std::isfinite(*dx) && std::isfinite(*dy) && std::isfinite(self->x) && std::isfinite(self->y);
}

// Walks of this many steps or more learn where the other instances are, so that a long walk tests
// only the stretches where the caller's box could meet one: the one walk over the instances costs
// less than the tests it saves, and a short walk (the usual move to contact) never makes it.
constexpr int32_t kStepsBeforeSpans = 1024;

// Which steps of a straight walk could meet another instance. A collision needs the boxes to
// overlap; along the walk's main axis the caller's shift from its start only grows (float sums of
// one step never go back), so each instance the walk can reach is one span of that shift, and a
// step outside every span is free without a test. The spans are widened by the rounding of boxes
// (a pixel either way, a few units in the last place of far coordinates).
class StepSpans {
public:
    StepSpans(CInstance* self, float dx, float dy)
        : m_AlongX(std::fabs(dx) >= std::fabs(dy)), m_Sign((m_AlongX ? dx : dy) < 0 ? -1.0 : 1.0),
          m_Start(m_AlongX ? self->x : self->y), m_Usable(!self->skeleton) {
        Collision_UpdateDirtyBoxes();
        Instance_ComputeBoundingBox(self);
        const CollisionRect me = SpanBox(self);
        if (!Finite(me)) m_Usable = false;
        const double across = m_AlongX ? dy : dx;
        struct Context {
            StepSpans* spans;
            CInstance* self;
            CollisionRect me;
            double across;
        } context{this, self, me, across};
        Query_ForEachCandidate(
            -3,
            [](CInstance* other, void* raw) {
                auto* c = static_cast<Context*>(raw);
                if (other == c->self || other->id == c->self->id) return true;
                return c->spans->Add(other, c->me, c->across);
            },
            &context);
        std::sort(m_Spans.begin(), m_Spans.end());
    }

    // Whether self at (x, y) could meet another instance; progress along the walk must not go back.
    bool MayMeet(float x, float y) {
        if (!m_Usable) return true;
        const double progress = ((m_AlongX ? double(x) : double(y)) - m_Start) * m_Sign;
        while (m_Next < m_Spans.size() && m_Spans[m_Next].first <= progress)
            m_Reach = std::max(m_Reach, m_Spans[m_Next++].second);
        return progress <= m_Reach;
    }
    // Whether every box is behind the caller at (x, y): no later step can meet one.
    bool PastAll(float x, float y) {
        return m_Usable && !MayMeet(x, y) && m_Next == m_Spans.size();
    }

private:
    bool m_AlongX;
    double m_Sign, m_Start;
    bool m_Usable;
    std::vector<std::pair<double, double>> m_Spans;  // (from, to) in progress along the walk
    size_t m_Next = 0;
    double m_Reach = -INFINITY;

    static CollisionRect SpanBox(const CInstance* i) {
        return {std::fmin(i->bboxLeft, i->bboxRight), std::fmin(i->bboxTop, i->bboxBottom),
                std::fmax(i->bboxLeft, i->bboxRight), std::fmax(i->bboxTop, i->bboxBottom)};
    }
    static bool Finite(const CollisionRect& r) {
        return std::isfinite(r.minX) && std::isfinite(r.minY) && std::isfinite(r.maxX) && std::isfinite(r.maxY);
    }
    // Only finite edges scale the margin: an infinite edge keeps its exact place in the sums below.
    static double Margin(float a, float b, float c, float d) {
        double sum = 0;
        for (const float v : {a, b, c, d})
            if (std::isfinite(v)) sum += std::fabs(double(v));
        return 2.0 + 1e-6 * sum;
    }

    // The shifts of self's box (me) along one axis at which it overlaps [lo, hi].
    static std::pair<double, double> Overlap(float meLo, float meHi, float lo, float hi) {
        const double m = Margin(meLo, meHi, lo, hi);
        return {double(lo) - meHi - m, double(hi) - meLo + m};
    }

    bool Add(CInstance* other, const CollisionRect& me, double across) {
        // A skeleton's box is made by its animation, which may run script: no span can be trusted.
        if (other->skeleton) m_Usable = false;
        if (!m_Usable) return false;
        Instance_ComputeBoundingBox(other);
        const CollisionRect r = SpanBox(other);
        // An edge of no number compares false with everything, so the placement test may find that box
        // anywhere: every step is tested. Infinite edges compare as they are, and the spans below
        // (computed in doubles, where a finite shift never reaches an infinity) say what the test does.
        if (std::isnan(r.minX) || std::isnan(r.minY) || std::isnan(r.maxX) || std::isnan(r.maxY)) {
            m_Spans.push_back({-INFINITY, INFINITY});
            return true;
        }
        // Across the walk the shift only grows in the sign of the step there (or stays 0).
        const auto side = m_AlongX ? Overlap(me.minY, me.maxY, r.minY, r.maxY) : Overlap(me.minX, me.maxX, r.minX, r.maxX);
        if ((across > 0 && side.second < 0) || (across < 0 && side.first > 0) || (across == 0 && (side.first > 0 || side.second < 0)))
            return true;
        const auto along = m_AlongX ? Overlap(me.minX, me.maxX, r.minX, r.maxX) : Overlap(me.minY, me.maxY, r.minY, r.maxY);
        const std::pair<double, double> span = m_Sign > 0 ? along : std::make_pair(-along.second, -along.first);
        // A span that starts at infinity is never reached by a finite walk: the box cannot be met.
        if (span.second >= 0 && span.first < INFINITY) m_Spans.push_back(span);
        return true;
    }
};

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
    if (!UnitStep(self, direction, &dx, &dy)) return;
    // The walk keeps its position to itself and sets it once: the placement tests take the point to
    // test, and nothing that runs between the steps looks at the caller.
    float x = self->x, y = self->y;
    const int32_t n = Steps(maxDistance);
    std::optional<StepSpans> spans;
    for (int32_t k = 0; k < n; ++k) {
        const float nx = x + dx, ny = y + dy;
        // A float position that one step no longer changes stays where it is for every later step.
        if (nx == x && ny == y) break;
        if (k == kStepsBeforeSpans) {
            self->SetPosition(x, y);
            spans.emplace(self, dx, dy);
        }
        if (spans && spans->PastAll(nx, ny)) {
            // Free all the way: only the float sums are left to make.
            for (x = nx, y = ny, ++k; k < n; ++k) {
                const float fx = x + dx, fy = y + dy;
                if (fx == x && fy == y) break;
                x = fx, y = fy;
            }
            break;
        }
        if ((!spans || spans->MayMeet(nx, ny)) && !Free(self, nx, ny, all)) break;
        x = nx, y = ny;
    }
    if (x != self->x || y != self->y) self->SetPosition(x, y);
}

void Command_MoveOutside(CInstance* self, float direction, float maxDistance, bool all) {
    if (!CheckSelf(self)) return;
    float dx, dy;
    if (!UnitStep(self, direction, &dx, &dy)) return;
    float x = self->x, y = self->y;
    const int32_t n = Steps(maxDistance);
    std::optional<StepSpans> spans;
    for (int32_t k = 0; k < n; ++k) {
        if (k == kStepsBeforeSpans) {
            self->SetPosition(x, y);
            spans.emplace(self, dx, dy);
        }
        // Where no other box can be, the caller is out without a test.
        if ((spans && !spans->MayMeet(x, y)) || Free(self, x, y, all)) break;
        const float nx = x + dx, ny = y + dy;
        // Still inside, and a step no longer moves the float position: no later step gets out.
        if (nx == x && ny == y) break;
        x = nx, y = ny;
    }
    if (x != self->x || y != self->y) self->SetPosition(x, y);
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
