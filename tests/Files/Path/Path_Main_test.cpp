// The path table across the end of a game: the end-of-game clean-up frees every path after the
// rooms, so an instance's clean-up still finds the path it follows and a game run again in the
// same process starts with an empty table.
#include <gtest/gtest.h>

#include "Files/Code/Code_Function.h"
#include "Files/Motion/Motion_Instance.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/RoomTestUtil.h"

namespace Path_Main_test {

namespace {

int s_CleanUps = 0;
int s_PathsFound = 0;

// Clean-up probe: counts itself and whether the path its instance follows still exists.
void ProbePath(RValue* result, CInstance* self, CInstance*, int32_t, RValue*) {
    ++s_CleanUps;
    if (self && self->pathRecord && Path_Exists(self->pathRecord->pathIndex)) ++s_PathsFound;
    RValue_SetUndefined(result);
}
void RegisterProbes() { Function_Register("probe_path", ProbePath, 0); }

class PathGameEnd : public roomtest::RoomFixture {
protected:
};

TEST_F(PathGameEnd, EachRunStartsWithoutThePathsOfTheRunBefore) {
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        kit::Package p(17);
        p.objects = {{.name = "walker",
                      .events = {{EVENT_CLEANUP, 0, p.AddCode("cleanup", "call.i probe_path, 0\npopz.v\nexit.i")}}}};
        p.rooms = {{.name = "r", .instances = {{.object = 0, .id = 100001}}}};
        p.gen8.roomOrder = {0};
        p.gen8.lastInstanceId = 100001;
        ASSERT_TRUE(Load(p, RegisterProbes)) << Code_LastLoadError();
        g_GameRunning = false;  // the game loop of the run before has stopped
        Run_Start();

        EXPECT_FALSE(Path_Exists(0));
        const int32_t path = Path_Add();
        EXPECT_EQ(path, 0);  // slots are not carried over from the run before
        Path_Get(path)->AddPoint(0, 0, 100);
        Path_Get(path)->AddPoint(100, 0, 100);
        const int32_t spare = Path_Add();
        CInstance* walker = Instance_Find(100001);
        ASSERT_NE(walker, nullptr);
        walker->StartPath(path, false, PATH_ACTION_STOP, 4, 1, 0);

        s_CleanUps = s_PathsFound = 0;
        Runner_FreeAll();
        EXPECT_EQ(s_CleanUps, 1);
        EXPECT_EQ(s_PathsFound, 1);  // the rooms went first
        EXPECT_EQ(Path_Get(path), nullptr);
        EXPECT_EQ(Path_Get(spare), nullptr);
    }
}

}  // namespace

}  // namespace Path_Main_test
