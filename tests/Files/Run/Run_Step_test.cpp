// Kit-built games run frame by frame: the order of the step passes within a frame, alarms counting
// down, motion with friction against worked values, Animation End and the room-bound events, the
// pass counter keeping new instances out of the running pass, and the room changes the frame
// applies (a room index, -200 restart, -400 abort).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Object/Object_Event.h"
#include "Files/Room/Room_Switch.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_RoomCommand.h"
#include "Files/Run/RunnerTestUtil.h"
#include "Platform/Instance.h"
#include "kit/ScopedBuiltins.h"

namespace Run_Step_test {

namespace {

// What the probes saw: "<text>@<frame>" lines.
std::vector<std::string> g_Seen;
int32_t g_Frame = 0;

std::string Line(const char* text) { return std::string(text) + "@" + std::to_string(g_Frame); }

void ProbeSay(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    g_Seen.push_back(Line(PZGS(args, 0)));
    RValue_SetUndefined(result);
}

// probe_alarm(index, value) sets self's alarm.
void ProbeAlarm(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
    self->SetAlarm(PZGI32(args, 0), PZGI32(args, 1));
    RValue_SetUndefined(result);
}

// probe_motion(hspeed, friction).
void ProbeMotion(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
    self->SetHSpeed(PZGF(args, 0));
    self->friction = PZGF(args, 1);
    RValue_SetUndefined(result);
}

// probe_x() records self's x.
void ProbeX(RValue* result, CInstance* self, CInstance*, int32_t, RValue*) {
    g_Seen.push_back("x=" + std::to_string(int(self->x)) + "@" + std::to_string(g_Frame));
    RValue_SetUndefined(result);
}


void RegisterProbes() {
    Function_Register("probe_say", ProbeSay, 1);
    Function_Register("probe_alarm", ProbeAlarm, 2);
    Function_Register("probe_motion", ProbeMotion, 2);
    Function_Register("probe_x", ProbeX, 0);
}

std::string Say(const std::string& text) {
    return "push.s \"" + text + "\"\nconv.s.v\ncall.i probe_say, 1\npopz.v\n";
}
std::string Call(const std::string& name, std::vector<double> args = {}) {
    std::string code;
    for (auto it = args.rbegin(); it != args.rend(); ++it)
        code += "push.d " + std::to_string(*it) + "\nconv.d.v\n";
    return code + "call.i " + name + ", " + std::to_string(args.size()) + "\npopz.v\n";
}

class RunStepTest : public runtest::RunnerFixture {
protected:
    kit::ScopedBuiltins builtins;  // the stand-ins registered for the test go with it
    void SetUp() override {
        g_Seen.clear();
        g_Frame = 0;
        Run_InitGlobals();
        g_PendingRoom = ROOM_PENDING_NONE;
        g_FramePacing = 0;
    }
    void TearDown() override {
        Run_EndGame();
        g_GameRunning = false;
        g_PendingRoom = ROOM_PENDING_NONE;
        g_FramePacing = 1;
        Error_SetSilent(false);
        Error_ClearFlag();
        RunnerFixture::TearDown();
    }
    // Loads the package, enters the first room and runs frames.
    void Start(kit::Package& p, const std::vector<kit::RoomDef>& rooms) {
        p.gen8.roomOrder.clear();
        for (size_t i = 0; i < rooms.size(); ++i) p.gen8.roomOrder.push_back(uint32_t(i));
        p.rooms = rooms;
        ASSERT_TRUE(Load(p, RegisterProbes)) << Code_LastLoadError();
        ASSERT_TRUE(PrepareGame());
        Run_Start();
        ASSERT_TRUE(g_GameRunning);
    }
    void Frames(int n) {
        for (int i = 0; i < n && g_GameRunning; ++i) {
            ++g_Frame;
            Run_Frame();
        }
    }
    std::vector<std::string> SeenAt(int frame) const {
        std::vector<std::string> out;
        const std::string at = "@" + std::to_string(frame);
        for (const std::string& s : g_Seen)
            if (s.size() > at.size() && s.compare(s.size() - at.size(), at.size(), at) == 0)
                out.push_back(s.substr(0, s.size() - at.size()));
        return out;
    }
};

TEST_F(RunStepTest, PassesRunInTheirOrderWithinAFrame) {
    kit::Package p(17);
    const int create = p.AddCode("create", Call("probe_alarm", {0, 1}) + "exit.i");
    const auto say = [&](const char* name) { return p.AddCode(name, Say(name) + "exit.i"); };
    p.objects = {{.name = "o_probe",
                  .events = {{EVENT_CREATE, 0, create},
                             {EVENT_OTHER, 7, say("animation end")},
                             {EVENT_STEP, 1, say("begin step")},
                             {EVENT_ALARM, 0, say("alarm 0")},
                             {EVENT_STEP, 0, say("step")},
                             {EVENT_OTHER, 0, say("outside room")},
                             {EVENT_OTHER, 1, say("intersect boundary")},
                             {EVENT_STEP, 2, say("end step")}}}};
    // Outside the room and without a sprite: both room-bound events apply, and Animation End runs
    // every step (no images to count).
    Start(p, {{.name = "rm", .instances = {{.x = -50, .y = 10, .object = 0, .id = 100001}}}});
    Frames(2);
    EXPECT_EQ(SeenAt(1), (std::vector<std::string>{"animation end", "begin step", "alarm 0", "step",
                                                   "outside room", "intersect boundary", "end step"}));
    // Outside Room runs once per exit; the alarm ran out.
    EXPECT_EQ(SeenAt(2), (std::vector<std::string>{"animation end", "begin step", "step", "intersect boundary",
                                                   "end step"}));
}

TEST_F(RunStepTest, AlarmsCountDownAndFire) {
    kit::Package p(17);
    const int create = p.AddCode("create", Call("probe_alarm", {0, 3}) + Call("probe_alarm", {1, 0}) +
                                               Call("probe_alarm", {2, 1}) + "exit.i");
    const int a0 = p.AddCode("a0", Say("alarm 0") + "exit.i");
    const int a1 = p.AddCode("a1", Say("alarm 1") + "exit.i");
    const int a2 = p.AddCode("a2", Say("alarm 2") + Call("probe_alarm", {2, 2}) + "exit.i");
    p.objects = {{.name = "o_alarm",
                  .events = {{EVENT_CREATE, 0, create}, {EVENT_ALARM, 0, a0}, {EVENT_ALARM, 1, a1},
                             {EVENT_ALARM, 2, a2}}}};
    Start(p, {{.name = "rm", .instances = {{.x = 10, .y = 10, .object = 0, .id = 100001}}}});
    Frames(6);
    // Alarm 1 set to 0 never runs; alarm 2 re-arms itself every two frames.
    EXPECT_EQ(g_Seen, (std::vector<std::string>{"alarm 2@1", "alarm 0@3", "alarm 2@3", "alarm 2@5"}));
}

// With display pacing switched off the display link goes back to its base interval, whatever an
// earlier frame at another speed asked of it.
TEST_F(RunStepTest, DisplayPacingOffLeavesTheLinkAtItsBaseInterval) {
    kit::Package p(17);
    Start(p, {{.name = "rm"}});
    const int32_t method = g_TimingMethod;
    const bool running = g_DisplayLinkRunning;
    const uint8_t interval = g_VSyncInterval;
    g_FramePacing = 1;
    g_TimingMethod = 1;
    g_DisplayLinkRunning = true;
    g_VSyncInterval = 1;
    g_SwapInterval = 2;  // left by a frame that ran at half the refresh rate
    g_DisplaySyncPacing = 0;
    Frames(1);
    EXPECT_EQ(g_SwapInterval, 1);
    g_DisplaySyncPacing = 1;
    g_TimingMethod = method;
    g_DisplayLinkRunning = running;
    g_VSyncInterval = interval;
    g_SwapInterval = 1;
    g_FramePacing = 0;
}

TEST_F(RunStepTest, FrictionSlowsTheMotionToRest) {
    kit::Package p(17);
    const int create = p.AddCode("create", Call("probe_motion", {3, 1}) + "exit.i");
    const int end = p.AddCode("end", Call("probe_x") + "exit.i");
    p.objects = {{.name = "o_mover", .events = {{EVENT_CREATE, 0, create}, {EVENT_STEP, 2, end}}}};
    Start(p, {{.name = "rm", .instances = {{.x = 100, .y = 10, .object = 0, .id = 100001}}}});
    Frames(5);
    // Speed 3 less 1 each step before the move: 2, 1, 0, 0.
    EXPECT_EQ(g_Seen, (std::vector<std::string>{"x=102@1", "x=103@2", "x=103@3", "x=103@4", "x=103@5"}));
}

TEST_F(RunStepTest, RoomChangesApplyAfterTheFrame) {
    kit::Package p(17);
    const int step = p.AddCode("step", Say("step") + Call("room_goto", {1}) + Say("after goto") + "exit.i");
    const int end = p.AddCode("end", Say("end step") + "exit.i");
    const int start = p.AddCode("start", Say("room start") + "exit.i");
    const int restart = p.AddCode("restart", Say("restart") + Call("game_restart") + "exit.i");
    const int create = p.AddCode("create", Say("create") + "exit.i");
    p.objects = {
        {.name = "o_leaver", .events = {{EVENT_STEP, 0, step}, {EVENT_STEP, 2, end}}},
        {.name = "o_arriver",
         .events = {{EVENT_CREATE, 0, create}, {EVENT_OTHER, 4, start}, {EVENT_STEP, 0, restart}}},
    };
    Start(p, {{.name = "a", .instances = {{.x = 10, .y = 10, .object = 0, .id = 100001}}},
              {.name = "b", .instances = {{.x = 10, .y = 10, .object = 1, .id = 100002}}}});
    Frames(1);
    // The rest of the frame's step does not run once a change is pending; the switch follows the frame.
    EXPECT_EQ(SeenAt(1), (std::vector<std::string>{"step", "after goto", "create", "room start"}));
    Frames(1);
    EXPECT_EQ(SeenAt(2), (std::vector<std::string>{"restart"}));
    EXPECT_TRUE(g_GameRunning);  // -200: the game starts again in its first room
    Frames(1);
    EXPECT_EQ(SeenAt(3), (std::vector<std::string>{"step", "after goto", "create", "room start"}));

    // An unknown room aborts the game (-400) when errors are caught silently.
    Error_SetSilent(true);
    Command_RoomGoto(42);
    EXPECT_EQ(g_PendingRoom, ROOM_PENDING_ABORT);
    EXPECT_EQ(Run_Frame(), 60);
    EXPECT_FALSE(g_GameRunning);
}

TEST_F(RunStepTest, GameEndRunsTheEndScriptsAndTheGameGoesOn) {
    kit::Package p(17);
    const int step = p.AddCode("step", Say("step") + Call("game_end", {4}) + "exit.i");
    p.objects = {{.name = "o_ender", .events = {{EVENT_STEP, 0, step}}}};
    Start(p, {{.name = "rm", .instances = {{.x = 10, .y = 10, .object = 0, .id = 100001}}}});
    testing::internal::CaptureStdout();
    Frames(2);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_Seen, (std::vector<std::string>{"step@1", "step@2"}));
    EXPECT_TRUE(g_GameRunning);
    EXPECT_TRUE(g_GameEndRequested);
    EXPECT_EQ(g_ExitCode, 4);
    EXPECT_NE(out.find("###game_end###4"), std::string::npos) << out;
}

}  // namespace

}  // namespace Run_Step_test
