// The step planners of motion planning: a straight-line planner that steps towards a goal and stops
// at obstacles, a potential-field planner that turns away from them, and the path builders that run
// either repeatedly. Obstacles are the room's instances, tested where the instance would stand.
#pragma once
#include <cstdint>

class CInstance;
class CPathData;

struct MotionPotentialSettings {
    float maxrot = 30.0f;  // largest turn of one step, degrees
    float rotstep = 10.0f; // angle increment of the search for a free direction, degrees
    float ahead = 3.0f;    // how many steps ahead a direction must be free
    bool onspot = true;    // with no free direction, turn on the spot by maxrot
};
extern MotionPotentialSettings g_MotionPotential;

// Path builders give up past this many points: a tiny step over a long way is refused, not grown
// without end.
constexpr int32_t MOTION_PLAN_MAX_POINTS = 1 << 14;

// object: an object index, an instance id, or -3 for all instances (then checkAll chooses between
// any instance and solid ones only).
bool Motion_LinearStep(CInstance* instance, int32_t object, bool checkAll, float x, float y, float stepSize);
bool Motion_LinearPath(CInstance* instance, CPathData* path, int32_t object, bool checkAll, float xgoal, float ygoal,
                       float stepSize);
bool Motion_PotentialTryDirection(CInstance* instance, int32_t object, bool checkAll, float direction, float speed);
bool Motion_PotentialStep(CInstance* instance, int32_t object, bool checkAll, float x, float y, float stepSize);
bool Motion_PotentialPath(CInstance* instance, CPathData* path, int32_t object, bool checkAll, float xgoal,
                          float ygoal, float stepSize, float factor);
// maxrot, rotstep and ahead are each raised to at least 1.
void Motion_PotentialSettings(float maxrot, float rotstep, float ahead, bool onspot);
// The direction from the instance towards a point, in degrees (0 east, 90 up).
float Motion_DirectionTo(const CInstance* instance, float x, float y);
