// Instance motion over steps in a kit-built game: friction and gravity against worked values, paths
// followed with each end action and their "End Of Path" events, path starts, and no end of path for
// a destroyed instance or one made during the pass.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "Files/Motion/Motion_Instance.h"
#include "Files/Path/Path_Class.h"
#include "InstanceGameUtil.h"

extern int64_t g_PassCounter;

namespace Motion_Instance_test {

namespace {

using instgame::g_Probes;
using instgame::ProbeVar;
using instgame::Set;

// mark_destroyed(id): flags the instance of that id destroyed, as instance_destroy does before the
// batch removal.
void MarkDestroyed(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CInstance* target = Instance_Find(PZGI32(args, 0))) target->instFlags |= INSTFLAG_DESTROYED;
    RValue_SetUndefined(result);
}

class MotionTest : public instgame::InstanceGame {
protected:
    // One movement pass over the instances, in order.
    static void Step(std::initializer_list<CInstance*> instances) {
        const int64_t passStart = g_PassCounter++;
        for (CInstance* i : instances) Motion_StepInstance(i, passStart);
    }

    // A straight open path through the points (speed factors 100); returns its id.
    static int32_t MakePath(std::initializer_list<std::pair<float, float>> points, bool closed = false) {
        const int32_t id = Path_Add();
        CPathData* path = Path_Get(id);
        path->SetClosed(closed);
        for (auto [x, y] : points) path->AddPoint(x, y, 100);
        return id;
    }

    void LoadWithDestroyer() {
        ASSERT_TRUE(Load(package, [] {
            instgame::RegisterProbe();
            Function_Register("mark_destroyed", MarkDestroyed, 1);
        })) << Code_LastLoadError();
        ObjectLists_Rebuild();
    }
};

TEST_F(MotionTest, FrictionAndGravityOverSteps) {
    struct Case {
        const char* label;
        std::string create;
        std::vector<std::array<float, 3>> steps;  // x, y, speed after each step
    } cases[] = {
        {"friction slows then stops without reversing",
         Set("speed", 5) + Set("friction", 2),
         {{3, 0, 3}, {4, 0, 1}, {4, 0, 0}, {4, 0, 0}}},
        {"friction on a negative speed", Set("speed", -3) + Set("friction", 1), {{-2, 0, -2}, {-3, 0, -1}, {-3, 0, 0}}},
        {"gravity pulls down", Set("gravity", 1), {{0, 1, 1}, {0, 3, 2}, {0, 6, 3}}},
        {"gravity against an upward throw", Set("vspeed", -2) + Set("gravity", 1), {{0, -1, 1}, {0, -1, 0}, {0, 0, 1}}},
        {"gravity to the right with friction", Set("gravity", 2) + Set("gravity_direction", 0) + Set("friction", 0.5),
         {{2, 0, 2}, {5.5, 0, 3.5}, {10.5, 0, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const int32_t object = AddObject("o_mover", {{EVENT_CREATE, 0, c.create}});
        LoadGame();
        CInstance* i = Make(object);
        Run(i, EVENT_CREATE);
        int n = 0;
        for (const auto& expected : c.steps) {
            SCOPED_TRACE(++n);
            Step({i});
            // Gravity's components are not snapped: a cosine of 270 degrees leaves a trace.
            EXPECT_NEAR(i->x, expected[0], 1e-4);
            EXPECT_NEAR(i->y, expected[1], 1e-4);
            EXPECT_NEAR(i->speed, expected[2], 1e-4);
        }
        EndGame();
    }
}

// A path of length 100 followed at 25 pixels a step reaches its end in the fourth step.
TEST_F(MotionTest, PathEndActions) {
    struct Case {
        int32_t action;
        std::vector<float> xs;        // x after each of 9 steps
        std::vector<int> endEvents;   // steps in which End Of Path ran
        int32_t pathIndexAfter;
        float speedAfter;             // path_speed after the steps
    } cases[] = {
        {PATH_ACTION_STOP, {25, 50, 75, 100, 100, 100, 100, 100, 100}, {4}, -1, 25},
        {PATH_ACTION_RESTART, {25, 50, 75, 0, 25, 50, 75, 0, 25}, {4, 8}, 0, 25},
        {PATH_ACTION_CONTINUE, {25, 50, 75, 100, 125, 150, 175, 200, 225}, {4, 8}, 0, 25},
        {PATH_ACTION_REVERSE, {25, 50, 75, 100, 75, 50, 25, 0, 25}, {4, 8}, 0, 25},
        {7, {25, 50, 75, 100, 100, 100, 100, 100, 100}, {4}, -1, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        const int32_t object = AddObject("o_walker", {{EVENT_OTHER, EVENT_OTHER_END_OF_PATH, ProbeVar("path_position")}});
        LoadGame();
        const int32_t path = MakePath({{0, 0}, {100, 0}});
        CInstance* i = Make(object, 40, 40);
        i->StartPath(path, false, c.action, 25, 1, 0);
        EXPECT_EQ(i->x, 0);  // absolute: moved to the path's start
        EXPECT_EQ(i->y, 0);
        std::vector<int> ends;
        for (size_t n = 0; n < c.xs.size(); ++n) {
            SCOPED_TRACE(n + 1);
            const size_t before = g_Probes.size();
            Step({i});
            if (g_Probes.size() > before) ends.push_back(int(n + 1));
            EXPECT_FLOAT_EQ(i->x, c.xs[n]);
            EXPECT_EQ(i->y, 0);
            EXPECT_EQ(i->speed, 0) << "a path step leaves no speed behind";
        }
        EXPECT_EQ(ends, c.endEvents);
        EXPECT_EQ(i->pathRecord->pathIndex, c.pathIndexAfter == 0 ? path : -1);
        EXPECT_EQ(std::fabs(i->pathRecord->pathSpeed), c.speedAfter);
        EndGame();
    }
}

TEST_F(MotionTest, ReversingKeepsTheDirectionOfTravel) {
    const int32_t object = AddObject("o_walker", {});
    LoadGame();
    const int32_t path = MakePath({{0, 0}, {100, 0}});
    CInstance* i = Make(object);
    i->StartPath(path, false, PATH_ACTION_REVERSE, 50, 1, 0);
    Step({i});
    EXPECT_EQ(i->direction, 0);
    Step({i});  // reaches the end: the speed turns negative
    EXPECT_LT(i->pathRecord->pathSpeed, 0);
    Step({i});
    EXPECT_EQ(i->x, 50);
    EXPECT_EQ(i->direction, 180);
    EXPECT_EQ(i->hspeed, 0);
}

TEST_F(MotionTest, PathStarts) {
    const int32_t object = AddObject("o_walker", {});
    LoadGame();
    const int32_t path = MakePath({{10, 20}, {10, 120}});
    const int32_t empty = MakePath({{5, 5}});
    CInstance* i = Make(object, 300, 300);

    i->StartPath(path, false, PATH_ACTION_STOP, -10, 1, 0);  // backwards from the end
    EXPECT_EQ(i->pathRecord->position, 1);
    EXPECT_EQ(i->x, 10);
    EXPECT_EQ(i->y, 120);

    i->StartPath(empty, false, PATH_ACTION_STOP, 4, 1, 0);  // zero length
    EXPECT_EQ(i->pathRecord->pathIndex, -1);
    i->StartPath(path, false, PATH_ACTION_STOP, 4, -1, 0);  // negative scale
    EXPECT_EQ(i->pathRecord->pathIndex, -1);
    i->StartPath(99, false, PATH_ACTION_STOP, 4, 1, 0);     // no such path
    EXPECT_EQ(i->pathRecord->pathIndex, -1);

    // Relative, turned a quarter and drawn twice as large: the path's 100 pixels downwards become
    // 200 pixels to the right of where the instance stands, covered in 8 steps of 25 pixels.
    i->SetPosition(50, 60);
    i->StartPath(path, true, PATH_ACTION_STOP, 25, 2, 90);
    EXPECT_EQ(i->x, 50);
    for (int n = 0; n < 7; ++n) Step({i});
    EXPECT_EQ(i->pathRecord->pathIndex, path);
    Step({i});
    EXPECT_NEAR(i->x, 250, 1e-3);
    EXPECT_NEAR(i->y, 60, 1e-3);
    EXPECT_EQ(i->pathRecord->pathIndex, -1);
}

// The fault this guards against: an instance destroyed earlier in the pass (here by another
// instance's end-of-path event) still had its own end of path run.
TEST_F(MotionTest, NoEndOfPathForADestroyedInstance) {
    const int32_t object = AddObject(
        "o_walker", {{EVENT_OTHER, EVENT_OTHER_END_OF_PATH, ProbeVar("id") + "push.v self.victim\ncall.i mark_destroyed, 1\npopz.v\n"}});
    LoadWithDestroyer();
    const int32_t path = MakePath({{0, 0}, {10, 0}});
    CInstance* a = Make(object);
    CInstance* b = Make(object);
    for (CInstance* i : {a, b}) i->StartPath(path, false, PATH_ACTION_RESTART, 10, 1, 0);
    RValue victim = {{0}, 0, KIND_UNSET};
    RValue_SetReal(&victim, b->id);
    a->AddMemberValue("victim", &victim, 7);
    RValue_SetReal(&victim, a->id);
    b->AddMemberValue("victim", &victim, 7);
    Step({a, b});
    ASSERT_EQ(g_Probes.size(), 1u);
    EXPECT_EQ(g_Probes[0].value, a->id);
    EXPECT_TRUE(b->instFlags & INSTFLAG_DESTROYED);
    EXPECT_EQ(b->x, 0) << "the destroyed instance still moves along its path";
    // A destroyed instance never reports the end again, nor one waiting for deferred destruction.
    b->instFlags = (b->instFlags & ~INSTFLAG_DESTROYED) | INSTFLAG_DEFERRED_DESTROY;
    EXPECT_FALSE(b->AdvanceOnPath());
}

TEST_F(MotionTest, NoEndOfPathForAnInstanceMadeDuringThePass) {
    const int32_t object = AddObject("o_walker", {{EVENT_OTHER, EVENT_OTHER_END_OF_PATH, ProbeVar("id")}});
    LoadGame();
    const int32_t path = MakePath({{0, 0}, {10, 0}});
    const int64_t passStart = g_PassCounter++;
    CInstance* late = Make(object);  // created after the pass began
    late->StartPath(path, false, PATH_ACTION_RESTART, 10, 1, 0);
    Motion_StepInstance(late, passStart);
    EXPECT_TRUE(g_Probes.empty());
    Step({late});
    EXPECT_EQ(g_Probes.size(), 1u);
}

TEST_F(MotionTest, SnappingAndAddedMotion) {
    EXPECT_EQ(Motion_Snap(2.99995f), 3.0f);
    EXPECT_EQ(Motion_Snap(-0.00005f), 0.0f);
    EXPECT_EQ(Motion_Snap(2.9998f), 2.9998f);
    const int32_t object = AddObject("o_m", {});
    LoadGame();
    CInstance* i = Make(object);
    i->AddMotion(0, 3);
    i->AddMotion(90, 4);
    EXPECT_FLOAT_EQ(i->speed, 5);
    EXPECT_NEAR(i->hspeed, 3, 1e-6);  // added components are not snapped
    EXPECT_FLOAT_EQ(i->vspeed, -4);
    EXPECT_NEAR(i->direction, std::atan2(4.0, 3.0) * 180 / M_PI, 1e-4);
}

}  // namespace

namespace {

TEST_F(MotionTest, CopiesTakeThePathRecordButKeepTheirStartPoint) {
    const int32_t object = AddObject("o_m", {});
    LoadGame();
    const int32_t path = MakePath({{0, 0}, {100, 0}});
    CInstance* source = Make(object, 10, 10);
    CInstance* copy = Make(object, 50, 50);
    CInstance* plain = Make(object);
    source->StartPath(path, true, PATH_ACTION_REVERSE, 3, 1, 45);
    source->SetPathPosition(0.5f);
    copy->StartPath(path, true, PATH_ACTION_STOP, 1, 1, 0);
    const int32_t copyId = copy->id;
    copy->CopyFrom(source, false);
    copy->id = copyId;
    ASSERT_NE(copy->pathRecord, nullptr);
    EXPECT_EQ(copy->pathRecord->pathIndex, path);
    EXPECT_EQ(copy->pathRecord->position, 0.5f);
    EXPECT_EQ(copy->pathRecord->pathSpeed, 3);
    EXPECT_EQ(copy->pathRecord->endAction, PATH_ACTION_REVERSE);
    EXPECT_EQ(copy->pathRecord->orientation, 45);
    EXPECT_EQ(copy->pathRecord->startX, 50) << "the copy keeps its own start point";
    // A source without a record leaves the copy's own alone.
    const int32_t sourceId = source->id;
    source->CopyFrom(plain, false);
    source->id = sourceId;
    ASSERT_NE(source->pathRecord, nullptr);
    EXPECT_EQ(source->pathRecord->pathIndex, path);
}

}  // namespace

}  // namespace Motion_Instance_test
