// The straight-line and potential-field step planners and their path builders. The builders only
// fill the path: the instance's position and direction are put back whatever the outcome.
#include "Files/Motion/Motion_Planner.h"

#include <cmath>
#include <vector>

#include "Files/Path/Path_Class.h"
#include "Files/Run/Run_Placement.h"
#include "Platform/Instance.h"

// Each step planner moves the instance up to one step towards a goal, either straight at it or
// along the first open heading in a fan around it. The path builders run that same step on the
// live instance until it reports the goal in range, gather the positions in a Route, write them
// out and then undo the movement. A failed plan still leaves the route gathered so far in the
// path. The potential-field steps of all instances share this one settings record.
MotionPotentialSettings g_MotionPotential;

namespace {

constexpr float kPlannerPi = 3.1415927f;

// Any object but -3 is tested alone and checkAll is ignored; with -3, checkAll picks which of the
// two placement tests runs.
bool PlannerFree(CInstance* instance, int32_t object, bool checkAll, float x, float y) {
    if (object != -3) return !Command_PlaceMeeting(instance, object, x, y);
    return checkAll ? Command_PlaceEmpty(instance, -3, x, y) : Command_PlaceFree(instance, x, y);
}

// In double: the square of a far but finite distance overflows a float, and a step towards an
// infinite distance is no step at all.
double Distance(const CInstance* instance, float x, float y) {
    const double dx = double(x) - double(instance->x), dy = double(y) - double(instance->y);
    return sqrt(dx * dx + dy * dy);
}

// The direction is taken first: once the position is set, both differences would be 0 and the
// direction would come out as 0.
void MoveTo(CInstance* instance, float x, float y) {
    instance->SetDirection(Motion_DirectionTo(instance, x, y));
    instance->SetPosition(x, y);
}

// Brings an angle near the range first, so a far or huge angle cannot make the stepping loops long.
float Near(float a) { return fabsf(a) > 1e6f ? fmodf(a, 360.0f) : a; }

// Position and direction of the instance before planning, put back afterwards.
struct Saved {
    CInstance* instance;
    float x, y, direction;
    explicit Saved(CInstance* i) : instance(i), x(i->x), y(i->y), direction(i->direction) {}
    // Speed needs no saving: SetDirection leaves it alone and derives hspeed and vspeed from it
    // again.
    void Restore() const {
        instance->SetPosition(x, y);
        instance->SetDirection(direction);
    }
};

// The points of a planned path and its length, gathered first and written to the path in one go:
// adding them one by one would compute the whole curve again after every point.
struct Route {
    std::vector<PathPoint> points;
    double length = 0.0;
    explicit Route(const CInstance* instance) { Add(instance->x, instance->y); }
    int32_t Count() const { return int32_t(points.size()); }
    // A point equal to the last one is still stored but adds 0 to the length, which is how
    // Motion_PotentialPath notices a standstill.
    void Add(float x, float y) {
        if (!points.empty()) {
            const double dx = double(x) - double(points.back().x), dy = double(y) - double(points.back().y);
            length += sqrt(dx * dx + dy * dy);
        }
        points.push_back({x, y, 100.0f});
    }
    void WriteTo(CPathData* path) const {
        path->Clear();
        path->SetKind(0);
        path->SetClosed(false);
        path->AddPoints(points.data(), Count());
    }
};

}  // namespace

// Screen y grows downwards, so atan2f's sign is turned round: an offset of (10, 10) gives 45 and
// returns 315, while (10, -10) gives -45 and returns 45.
float Motion_DirectionTo(const CInstance* instance, float x, float y) {
    const float dx = x - instance->x, dy = y - instance->y;
    if (dx == 0.0f) return dy > 0.0f ? 270.0f : (dy < 0.0f ? 90.0f : 0.0f);
    const float a = atan2f(dy, dx) * 180.0f / kPlannerPi;
    return a > 0.0f ? 360.0f - a : -a;
}

// The result says whether the goal lies within one step, even when the place is taken and the
// instance stays put.
bool Motion_LinearStep(CInstance* instance, int32_t object, bool checkAll, float x, float y, float stepSize) {
    if (instance->x == x && instance->y == y) return true;
    const double d = Distance(instance, x, y);
    const bool reached = double(stepSize) >= d;
    float tx = x, ty = y;
    if (!reached) {
        // From (0, 0) towards (30, 40) with step 10, d is 50 and f is 0.2, so the target is (6,
        // 8).
        const double f = double(stepSize) / d;
        tx = float(double(instance->x) + (double(x) - double(instance->x)) * f);
        ty = float(double(instance->y) + (double(y) - double(instance->y)) * f);
    }
    if (!PlannerFree(instance, object, checkAll, tx, ty)) return reached;
    MoveTo(instance, tx, ty);
    return reached;
}

bool Motion_LinearPath(CInstance* instance, CPathData* path, int32_t object, bool checkAll, float xgoal, float ygoal,
                       float stepSize) {
    // Written as a negated comparison so that a step size that is no number is refused too.
    if (!path || !(stepSize > 0.0f)) return false;
    const Saved saved(instance);
    Route route(instance);
    for (;;) {
        const float px = instance->x, py = instance->y;
        if (Motion_LinearStep(instance, object, checkAll, xgoal, ygoal, stepSize)) break;
        // A step that changed nothing would repeat itself forever, so standing still ends the plan
        // at once.
        if ((instance->x == px && instance->y == py) || route.Count() >= MOTION_PLAN_MAX_POINTS) {
            route.WriteTo(path);
            saved.Restore();
            return false;
        }
        route.Add(instance->x, instance->y);
    }
    // An instance that starts on the goal gets a route of two equal points.
    route.Add(xgoal, ygoal);
    route.WriteTo(path);
    saved.Restore();
    return true;
}

bool Motion_PotentialTryDirection(CInstance* instance, int32_t object, bool checkAll, float direction, float speed) {
    if (!std::isfinite(direction)) return false;
    float d = Near(direction);
    while (d <= 0.0f) d += 360.0f;
    while (d >= 360.0f) d -= 360.0f;
    float current = Near(instance->direction);
    if (!std::isfinite(current)) current = 0.0f;
    while (current < 0.0f) current += 360.0f;
    while (current >= 360.0f) current -= 360.0f;
    // The shorter way round: from 10 to 350 the difference is 340, so the turn is 20.
    float t = fabsf(d - current);
    if (t > 180.0f) t = 360.0f - t;
    if (t > g_MotionPotential.maxrot) return false;
    const float radians = direction * kPlannerPi / 180.0f;
    const float s = sinf(radians), c = cosf(radians);
    // With ahead 3 and speed 4, the spot 12 pixels away must be free as well as the one 4 away,
    // yet the instance moves only 4.
    const float ahead = g_MotionPotential.ahead * speed;
    if (!PlannerFree(instance, object, checkAll, instance->x + c * ahead, instance->y - s * ahead)) return false;
    const float sx = instance->x + c * speed, sy = instance->y - s * speed;
    if (!PlannerFree(instance, object, checkAll, sx, sy)) return false;
    instance->SetDirection(direction);
    instance->SetPosition(sx, sy);
    return true;
}

bool Motion_PotentialStep(CInstance* instance, int32_t object, bool checkAll, float x, float y, float stepSize) {
    if (instance->x == x && instance->y == y) return true;
    // The last step goes straight to the goal, without regard to maxrot or the look-ahead.
    if (Distance(instance, x, y) <= double(stepSize)) {
        if (PlannerFree(instance, object, checkAll, x, y)) MoveTo(instance, x, y);
        return true;
    }
    const float heading = Motion_DirectionTo(instance, x, y);
    // With rotstep 10 the order is the heading itself, then 10 to either side, 20 and so on up to
    // 170, so the smallest detour wins.
    for (float s = 0.0f; s < 180.0f; s += g_MotionPotential.rotstep) {
        if (Motion_PotentialTryDirection(instance, object, checkAll, heading - s, stepSize)) return false;
        if (Motion_PotentialTryDirection(instance, object, checkAll, heading + s, stepSize)) return false;
    }
    // maxrot is measured from the current direction, so turning on the spot brings other headings
    // within reach of the next step.
    if (g_MotionPotential.onspot) instance->SetDirection(instance->direction + g_MotionPotential.maxrot);
    return false;
}

bool Motion_PotentialPath(CInstance* instance, CPathData* path, int32_t object, bool checkAll, float xgoal,
                          float ygoal, float stepSize, float factor) {
    if (!path || !(factor >= 1.0f) || !(stepSize > 0.0f)) return false;
    const Saved saved(instance);
    Route route(instance);
    // For a goal 100 away and a factor of 3, the plan fails once the route is longer than 300.
    const double limit = double(factor) * Distance(instance, xgoal, ygoal);
    double length = route.length;
    int32_t unchanged = 0;
    while (!Motion_PotentialStep(instance, object, checkAll, xgoal, ygoal, stepSize)) {
        route.Add(instance->x, instance->y);
        const double now = route.length;
        bool fail = now > limit || route.Count() >= MOTION_PLAN_MAX_POINTS;
        if (now == length) {
            // Standing still is allowed for a while because the instance may be turning on the
            // spot; the 101st such step in a row fails.
            if (unchanged > 99) fail = true;
            ++unchanged;
        } else {
            unchanged = 0;
            length = now;
        }
        if (fail) {
            route.WriteTo(path);
            saved.Restore();
            return false;
        }
    }
    route.Add(xgoal, ygoal);
    route.WriteTo(path);
    saved.Restore();
    return true;
}

void Motion_PotentialSettings(float maxrot, float rotstep, float ahead, bool onspot) {
    // A value that is no number counts as below 1.
    g_MotionPotential.maxrot = maxrot >= 1.0f ? maxrot : 1.0f;
    // At 0 the fan in Motion_PotentialStep would try the same heading without end.
    g_MotionPotential.rotstep = rotstep >= 1.0f ? rotstep : 1.0f;
    g_MotionPotential.ahead = ahead >= 1.0f ? ahead : 1.0f;
    g_MotionPotential.onspot = onspot;
}
