// Global built-in variables read and written by the bytecode of kit-built games: the running call's
// arguments, the room with its legacy backgrounds and views, room speed in both package formats,
// lives and health with their events, input, captions and errors, and the working directory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../Code/VM_TestSupport.h"
#include "../Motion/InstanceGameUtil.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Date.h"
#include "Files/IO/LoadSave.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Switch.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_RoomCommand.h"
#include "Files/Variable/Variable_Global.h"
#include "Files/Variable/Variable_Instance.h"
#include "Platform/FrameRateTimer.h"
#include "Platform/OutputChannel.h"

namespace Variable_Global_test {

namespace {

using instgame::g_Probes;
using instgame::PushReal;

// Event numbers used together with EVENT_OTHER: the first runs the code under test, and the other
// two are what the listener object waits for.
constexpr int32_t kUserEvent0 = 10, kNoMoreLives = 6, kNoMoreHealth = 9;

// builtin.NAME := v, := "text", NAME[index] := v, and probe(NAME) / probe(NAME[index]).
std::string Set(const std::string& name, double v) { return PushReal(v) + "pop.v.v builtin." + name + "\n"; }
std::string SetText(const std::string& name, const std::string& text) {
    return "push.s \"" + text + "\"\nconv.s.v\npop.v.v builtin." + name + "\n";
}
// The value is pushed first and the index second, so the index lies on top of the stack when the
// indexed pop runs. Swapping the two would store the index at the place named by the value.
std::string SetAt(const std::string& name, int index, double v) {
    return PushReal(v) + "push.i " + std::to_string(index) + "\npop.v.v builtin." + name + "[]\n";
}
std::string Probe(const std::string& name) { return "push.v builtin." + name + "\ncall.i probe, 1\npopz.v\n"; }
// A read needs only the index on the stack. The indexed push replaces it with the element, which
// becomes the single argument of probe, and popz drops what the call returns.
std::string ProbeAt(const std::string& name, int index) {
    return "push.i " + std::to_string(index) + "\npush.v builtin." + name + "[]\ncall.i probe, 1\npopz.v\n";
}
// Records a constant among the probed values. Since an event handler can record marks too, the
// order of the marks shows between which two statements an event fired.
std::string Mark(double v) { return PushReal(v) + "call.i probe, 1\npopz.v\n"; }

// The text lives in a function so that the sink, a plain function without state of its own, and
// both fixtures that install it can reach the same string. It only grows until a test clears it.
std::string& Console() {
    static std::string text;
    return text;
}
void CaptureConsole(const char* text) { Console() += text; }

// Fixture with two ways to run bytecode: Run uses a create event with no room entered, and InRoom
// starts a two-room game and uses a user event. Both hand back the raised message, so a test
// compares it with an empty string first and then looks at g_Probes, where the bytecode left its
// values. A second run within one test needs EndGame before it.
class GlobalVariableTest : public instgame::InstanceGame {
protected:
    // The base fixture is set up first and the run globals are reset on top of it. The console
    // text is emptied before the sink goes in, so a test sees only its own output.
    void SetUp() override {
        InstanceGame::SetUp();
        Run_InitGlobals();
        g_PendingRoom = -1;
        savedTimer_ = g_GameTimer;
        Console().clear();
        OutputChannel_SetCaptureSink(CaptureConsole);
    }
    // The sink is taken out first, so nothing printed while the game is torn down reaches the
    // captured text. The rest puts back the process-wide values these tests write, such as the
    // page size, the last error and the timer, which would otherwise leak into later tests.
    void TearDown() override {
        OutputChannel_SetCaptureSink(nullptr);
        InstanceGame::TearDown();
        g_PendingRoom = -1;
        g_GameRunning = false;
        g_GameTimer = savedTimer_;
        g_FontTexturePageSize = FONT_TEXTURE_PAGE_SIZE_DEFAULT;
        Error_SetLastText(nullptr);
        Error_SetOccurred(false);
        Run_InitGlobals();
    }

    // Runs the code once in the create event of an instance outside any room; the error it raises.
    std::string Run(const std::string& source) {
        // The code sits in the create event, which does not run until it is called for by hand
        // below.
        const int32_t object = AddObject("o_probe", {{EVENT_CREATE, 0, source}});
        LoadGame();
        // The qualified name is required: this class declares its own Run taking a string, and
        // that hides the inherited one taking an instance and an event.
        return Raise([&] { InstanceGame::Run(Make(object), EVENT_CREATE); });
    }

    // Room 0 (800 by 600, caption "Main", views on, view 0 at (10, 20)) holds an "o_probe" whose user
    // event 0 is the code, and an "o_listener" that probes 600 on No More Lives and 900 on No More
    // Health; room 1 is empty. The game starts in room 0, then the code runs; the error it raises.
    std::string InRoom(const std::string& source, int32_t major = 2) {
        package.gen8.major = major;
        // The room below refers to these objects as 0 and 1, so the two calls must stay in this
        // order and start from a package without objects.
        AddObject("o_probe", {{EVENT_OTHER, kUserEvent0, source}});
        AddObject("o_listener", {{EVENT_OTHER, kNoMoreLives, Mark(600)}, {EVENT_OTHER, kNoMoreHealth, Mark(900)}});
        // Width, height, caption and speed are the values later tests expect to read before any
        // write, for example 800 by 600 and the old-format speed of 30.
        kit::RoomDef main{.name = "r_main", .caption = "Main", .width = 800, .height = 600, .speed = 30, .flags = 1};
        // All eight views exist, but only view 0 gets a position. Its 10 and 20 differ from each
        // other and from the defaults, so a read that falls back to view 0 can be recognised.
        main.views.resize(8);
        main.views[0].visible = true;
        main.views[0].xview = 10;
        main.views[0].yview = 20;
        main.backgrounds.resize(8);
        // The ids are fixed here because the probe instance is looked up by 100001 after the
        // start, and lastInstanceId has to cover the highest of them.
        main.instances = {{.object = 0, .id = 100001}, {.object = 1, .id = 100002}};
        package.rooms = {main, kit::RoomDef{.name = "r_next"}};
        package.gen8.roomOrder = {0, 1};
        package.gen8.lastInstanceId = 100002;
        LoadGame();
        // An earlier InRoom in the same test may have left the game running or a room change
        // pending, so both are cleared before the start.
        g_GameRunning = false;
        g_PendingRoom = -1;
        Run_Start();
        probe_ = Instance_Find(100001);
        EXPECT_NE(probe_, nullptr);
        // Anything recorded while the game started is dropped, so the probes hold only what the
        // user event and the events it triggers leave.
        g_Probes.clear();
        // The event is performed directly instead of through a frame step, so the code has
        // finished when this returns and a room change it asked for is still pending.
        return Raise([&] { PerformEvent(probe_, probe_, 0, EVENT_OTHER, kUserEvent0); });
    }

    // Turns a raised script error into its message and gives an empty string when the code ran
    // through. Other exception types are not caught and fail the test.
    template <typename F>
    static std::string Raise(F run) {
        try {
            run();
        } catch (const PZVSLException& e) {
            return vmtest::MessageOf(e);
        }
        return "";
    }

    static std::vector<std::string> Texts() {
        std::vector<std::string> out;
        for (const auto& p : g_Probes) out.push_back(p.text);
        return out;
    }
    // Adds one for each probe equal to the marker. Exact comparison of reals is fine here because
    // the markers are small whole numbers.
    static int Count(double marker) {
        int n = 0;
        for (const auto& p : g_Probes) n += p.value == marker;
        return n;
    }

    // Set by InRoom alone and looked up anew on each call. It stays null in tests that use Run.
    CInstance* probe_ = nullptr;

private:
    // A copy of the timer by value, since the room speed test initialises and changes the global
    // one.
    FrameRateTimer savedTimer_;
};

TEST_F(GlobalVariableTest, RegistersEveryEntryAfterTheInstanceOnesInItsOrder) {
    const int32_t boundary = BuiltinVariable_InstanceCount();
    EXPECT_EQ(g_BuiltinVariableBoundary, boundary);
    // The 12 extra entries come after the global ones: in the table below, os_type at offset 119
    // through rollback_api_server at 130 makes 130 - 119 + 1 = 12.
    EXPECT_EQ(g_BuiltinVariableCount, boundary + BuiltinVariable_GlobalCount() + 12);
    const struct {
        const char* name;
        // The numbered arguments follow on from argument0 at 2, so argument15 is expected at 2 +
        // 15 = 17. An entry inserted in the middle of the registration shifts the offsets after
        // it, and this table must then move with it.
        int32_t offset;  // from the boundary
        bool settable;
    } cases[] = {
        {"argument_relative", 0, false}, {"argument", 1, true},        {"argument0", 2, true},
        {"argument15", 17, true},        {"argument_count", 18, false}, {"infinity", 24, false},
        {"room", 25, true},              {"transition_steps", 29, true}, {"room_persistent", 46, true},
        {"background_color", 47, true},  {"background_height", 65, false}, {"view_enabled", 66, true},
        {"view_camera", 84, true},       {"mouse_x", 85, false},       {"cursor_sprite", 93, true},
        {"error_last", 101, true},       {"fps", 102, false},          {"audio_bus_main", 118, false},
        {"os_type", 119, false},         {"rollback_api_server", 130, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BuiltinVariable_Find(c.name), boundary + c.offset);
        EXPECT_EQ(g_BuiltinVariables[boundary + c.offset].canSet, c.settable);
    }
    // The two spellings are one variable.
    for (const auto& [a, b] : {std::pair{"background_color", "background_colour"},
                               std::pair{"background_showcolor", "background_showcolour"}}) {
        SCOPED_TRACE(a);
        // Comparing the function pointers proves that both spellings run the same code, without
        // asking where either entry stands in the table.
        const BuiltinVariable& x = g_BuiltinVariables[BuiltinVariable_Find(a)];
        const BuiltinVariable& y = g_BuiltinVariables[BuiltinVariable_Find(b)];
        EXPECT_EQ(x.getter, y.getter);
        EXPECT_EQ(x.setter, y.setter);
    }
}

// Without a current room most room, view and background reads give -1, but not all: instance_id
// gives -4, while view_camera and background_width give 0. The list below is in probe order, so a
// new probe needs its value at the same position.
TEST_F(GlobalVariableTest, ValuesWithoutARoom) {
    ASSERT_EQ(Run(Probe("room") + Probe("instance_count") + ProbeAt("instance_id", 0) + Probe("room_width") +
                  Probe("room_persistent") + Probe("view_current") + ProbeAt("view_camera", 0) +
                  ProbeAt("view_xview", 0) + ProbeAt("background_width", 0) + Probe("background_color") +
                  Probe("transition_steps") + Probe("argument_relative") + Probe("score") + Probe("lives") +
                  Probe("health") + Probe("show_score") + Probe("cursor_sprite") + Probe("application_surface") +
                  Probe("debug_mode") + Probe("infinity") + Probe("NaN")),
              "");
    const std::vector<double> expected = {-1, -1, -4, -1, -1, -1, 0, -1, 0, -1, 0,        0,
                                          0,  -1, 100, 1,  -1, double(APPLICATION_SURFACE_NONE), 1, INFINITY};
    // The list holds 20 values for 21 probes. NaN is left out because it never compares equal, not
    // even to itself, and is checked separately as the last probe.
    ASSERT_EQ(g_Probes.size(), expected.size() + 1);
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(g_Probes[i].value, expected[i]) << "probe " << i;
    EXPECT_TRUE(std::isnan(g_Probes.back().value));
    EXPECT_EQ(g_Probes.back().kind, uint32_t(KIND_REAL));

    // Writes without a room are taken and change nothing.
    g_Probes.clear();
    // Ends the first game before Run adds an object and loads a package again.
    EndGame();
    ASSERT_EQ(Run(Set("room_width", 10) + Probe("room_width") + SetText("room_caption", "x") + Probe("room_caption")), "");
    EXPECT_EQ(g_Probes[0].value, -1);
    EXPECT_EQ(g_Probes[1].text, "");
}

// Of the eleven probes, 4 and 5 read the font page size before and after the write, 6 to 8 are the
// directories, and 9 and 10 are the captions. Adding a probe in the middle shifts these indices.
TEST_F(GlobalVariableTest, ValueKindsAndTexts) {
    ASSERT_EQ(Run(Probe("undefined") + Probe("pointer_null") + Probe("pointer_invalid") + Probe("game_display_name") +
                  Probe("font_texture_page_size") + Set("font_texture_page_size", 512.4) +
                  Probe("font_texture_page_size") + Probe("game_save_id") + Probe("program_directory") +
                  Probe("temp_directory") + Probe("caption_health") + Probe("caption_score")),
              "");
    ASSERT_EQ(g_Probes.size(), 11u);
    EXPECT_EQ(g_Probes[0].kind, uint32_t(KIND_UNDEFINED));
    EXPECT_EQ(g_Probes[1].kind, uint32_t(KIND_PTR));
    EXPECT_EQ(g_Probes[2].kind, uint32_t(KIND_PTR));
    EXPECT_EQ(g_Probes[3].text, "Made with Vantle");
    EXPECT_EQ(g_Probes[4].kind, uint32_t(KIND_INT64));
    EXPECT_EQ(g_Probes[5].kind, uint32_t(KIND_INT64));
    // The written 512.4 is kept as the whole number 512, and the read after it is an int64 like
    // the one before.
    EXPECT_EQ(g_FontTexturePageSize, 512);
    for (int i : {6, 7, 8}) {
        SCOPED_TRACE(i);
        ASSERT_EQ(g_Probes[i].kind, uint32_t(KIND_STRING));
        EXPECT_EQ(g_Probes[i].text.back(), '/');
    }
    EXPECT_EQ(g_Probes[9].text, "Health: ");
    EXPECT_EQ(g_Probes[10].text, "");
}

TEST_F(GlobalVariableTest, GameValuesComeFromThePackageHeader) {
    package.gen8.display = "Space Probe";
    package.gen8.project = "probe_project";
    package.gen8.gameId = 77;
    package.gen8.debugDisabled = 1;
    ASSERT_EQ(Run(Probe("game_display_name") + Probe("game_project_name") + Probe("game_id") + Probe("debug_mode")), "");
    ASSERT_EQ(g_Probes.size(), 4u);
    EXPECT_EQ(g_Probes[0].text, "Space Probe");
    EXPECT_EQ(g_Probes[1].text, "probe_project");
    EXPECT_EQ(g_Probes[2].value, 77);
    // The header flag is the inverse of the variable: debugDisabled set to 1 makes debug_mode read
    // 0, while the case without a room, which leaves the flag alone, reads 1.
    EXPECT_EQ(g_Probes[3].value, 0);
}

TEST_F(GlobalVariableTest, RoomValuesReadAndWritten) {
    // Two instances are in the room, so instance_id[2] is one past the end and reads -4. The
    // colour is written under one spelling and read under the other, in both directions.
    ASSERT_EQ(InRoom(Probe("room") + Probe("room_first") + Probe("room_last") + Probe("room_width") +
                     Probe("room_height") + Probe("instance_count") + ProbeAt("instance_id", 0) +
                     ProbeAt("instance_id", 2) + Set("room_width", 1024.5) + Probe("room_width") +
                     Set("room_persistent", 0.6) + Probe("room_persistent") + Set("background_colour", 255) +
                     Probe("background_color") + Set("background_showcolor", 0) + Probe("background_showcolour") +
                     Probe("view_enabled") + Probe("view_current") + Probe("game_id")),
              "");
    // Fractions are lost on the way: the width 1024.5 reads back as 1024, and room_persistent
    // written as 0.6 counts as true and reads 1.
    EXPECT_EQ(instgame::InstanceGame::Values(),
              (std::vector<double>{0, 0, 1, 800, 600, 2, 100001, -4, 1024, 1, 255, 0, 1, 0, 0}));
    EXPECT_EQ(CurrentRoom->width, 1024);
    EXPECT_TRUE(CurrentRoom->persistent);
}

TEST_F(GlobalVariableTest, RoomCaptionTakesOnlyText) {
    ASSERT_EQ(InRoom(Probe("room_caption") + SetText("room_caption", "Level 2") + Probe("room_caption") +
                     Set("room_caption", 5) + Probe("room_caption")),
              "");
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Main", "Level 2", ""}));
    // Writing the number 5 does not leave "Level 2" in place: it clears the caption to null, and
    // the variable reads a null caption as empty text.
    EXPECT_EQ(CurrentRoom->caption, nullptr);
}

// An index outside 0 to 7 is not an error and is not ignored. A write to view_xview[9] lands in
// view 0, reading view_yview[-1] gives view 0's 20, and background_visible[8] switches on
// background 0.
TEST_F(GlobalVariableTest, BackgroundsAndViewsUseEntryZeroOutsideTheEight) {
    ASSERT_EQ(InRoom(SetAt("view_xview", 9, 42) + ProbeAt("view_xview", 9) + ProbeAt("view_xview", 0) +
                     ProbeAt("view_yview", -1) + SetAt("view_wport", 2, 320.5) + ProbeAt("view_wport", 2) +
                     SetAt("view_visible", 3, 0.4) + ProbeAt("view_visible", 3) + ProbeAt("view_camera", 0) +
                     ProbeAt("background_width", -1) + ProbeAt("background_height", 3) + ProbeAt("background_index", 3) +
                     SetAt("background_index", 3, 7) + ProbeAt("background_index", 3) + SetAt("background_alpha", 1, 0.25) +
                     ProbeAt("background_alpha", 1) + SetAt("background_visible", 8, 1) + ProbeAt("background_visible", 0) +
                     SetAt("background_x", 2, 12.5) + ProbeAt("background_x", 2)),
              "");
    // The room's views have cameras of their own from the moment the room is entered.
    const int32_t camera = CurrentRoom->views[0]->camera;
    EXPECT_NE(g_CameraManager.GetCamera(camera), nullptr);
    // The port width 320.5 is cut to 320 and a visible flag of 0.4 reads 0, while background alpha
    // and x keep their fractions as 0.25 and 12.5.
    EXPECT_EQ(instgame::InstanceGame::Values(),
              (std::vector<double>{42, 42, 20, 320, 0, double(camera), 0, 0, -1, 7, 0.25, 1, 12.5}));
    EXPECT_EQ(CurrentRoom->views[0]->xview, 42);
    EXPECT_EQ(CurrentRoom->views[2]->wport, 320);
    EXPECT_EQ(CurrentRoom->backgrounds[3]->index, 7);
    EXPECT_TRUE(CurrentRoom->backgrounds[0]->visible);
}

// The rounded value only decides whether the write is accepted: 0.6 rounds to 1 and passes,
// whereas 0.5 goes to 0 and is refused like 0.4. What is stored is not rounded: the new format
// keeps 0.6 as it is, and the old one cuts 59.99 to 59 where rounding would give 60.
TEST_F(GlobalVariableTest, RoomSpeedThatRoundsBelowOneIsRefused) {
    // New-format packages keep the speed in the game timer; old ones in the room, truncated.
    const std::string refused = "Trying to set the room speed to a value <= 0.";
    struct Case {
        double value;
        int32_t major;
        std::string error;
        double reads;  // after the write (the value before it when refused)
    } const cases[] = {
        {45, 2, "", 45}, {0.6, 2, "", 0.6}, {0.4, 2, refused, 60}, {0.5, 2, refused, 60}, {-3, 2, refused, 60},
        {30.7, 1, "", 30}, {59.99, 1, "", 59}, {0.4, 1, refused, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " major " + std::to_string(c.major));
        EndGame();
        // Gives refused new-format writes a known earlier speed of 60. Refused old-format writes
        // fall back on the 30 from the room definition, so the two stores cannot be mistaken for
        // each other.
        g_GameTimer.Init(60);
        EXPECT_EQ(InRoom(Set("room_speed", c.value), c.major), c.error);
        EXPECT_NEAR(c.major > 1 ? g_GameTimer.GetFPS() : CurrentRoom->speed, c.reads, 1e-9);
    }
}

// The event fires on the step from above zero to zero or below, and it runs inside the assignment,
// so 600 appears before the mark that follows. Going on from 0 to -1 is silent, and raising lives
// to 2 arms it again.
TEST_F(GlobalVariableTest, NoMoreLivesFiresOnceWhenLivesRunOut) {
    // Marks: 1 after lives 1 (from -1), 2 after 0, 3 after -1, 4 after 2, 5 after 0 again.
    ASSERT_EQ(InRoom(Set("lives", 1) + Mark(1) + Set("lives", 0) + Mark(2) + Set("lives", -1) + Mark(3) +
                     Set("lives", 2) + Mark(4) + Set("lives", 0.4) + Mark(5) + Probe("lives")),
              "");
    // The second 600 comes from writing 0.4, which is rounded to 0 before the comparison. The last
    // value is that stored 0.
    EXPECT_EQ(instgame::InstanceGame::Values(), (std::vector<double>{1, 600, 2, 3, 4, 600, 5, 0}));
    EXPECT_EQ(g_Lives, 0);
}

// Follows the same crossing rule as lives, but health keeps its fraction: 0.5 is still above zero
// and fires nothing, and -0.25 fires and is read back unchanged.
TEST_F(GlobalVariableTest, NoMoreHealthFiresOnceWhenHealthRunsOut) {
    ASSERT_EQ(InRoom(Set("health", 0.5) + Mark(1) + Set("health", 0) + Mark(2) + Set("health", -5) + Mark(3) +
                     Set("health", 10) + Mark(4) + Set("health", -0.25) + Mark(5) + Probe("health")),
              "");
    EXPECT_EQ(instgame::InstanceGame::Values(), (std::vector<double>{1, 900, 2, 3, 4, 900, 5, -0.25}));
    // The listener records 600 for No More Lives, so this shows that running out of health does
    // not set off the other event.
    EXPECT_EQ(Count(600), 0);
}

// 10.5 goes down to 10 and 11.5 up to 12, each to the even neighbour. The text "7" is accepted and
// converted to a number.
TEST_F(GlobalVariableTest, ScoreRoundsTiesToEven) {
    ASSERT_EQ(Run(Set("score", 10.5) + Probe("score") + Set("score", 11.5) + Probe("score") + SetText("score", "7") +
                  Probe("score")),
              "");
    EXPECT_EQ(instgame::InstanceGame::Values(), (std::vector<double>{10, 12, 7}));
}

// Both writes leave the variable at 0, the 5 for the kind and the 9 for the steps. The console is
// searched for the line instead of compared whole, so other output does not matter.
TEST_F(GlobalVariableTest, TransitionKindIsPutBackToNoneWithItsConsoleLine) {
    ASSERT_EQ(Run(Set("transition_kind", 5) + Probe("transition_kind") + Set("transition_steps", 9) +
                  Probe("transition_steps")),
              "");
    EXPECT_EQ(instgame::InstanceGame::Values(), (std::vector<double>{0, 0}));
    EXPECT_NE(Console().find("BUG: Room transitions don't function well - setting to 0 - look at Variable_BuiltIn "
                             "SV_TransitionKind() .\n"),
              std::string::npos);
}

// Writing room only records the wanted room in g_PendingRoom, and the code goes on in the old one.
// The package has rooms 0 and 1, so 9 raises an error and leaves the abort value behind instead of
// a room number.
TEST_F(GlobalVariableTest, RoomWriteAsksForARoomChange) {
    EXPECT_EQ(InRoom(Set("room", 1)), "");
    EXPECT_EQ(g_PendingRoom, 1);
    g_PendingRoom = -1;
    EndGame();
    EXPECT_EQ(InRoom(Set("room", 9)), "Unexisting room number: 9");
    EXPECT_EQ(g_PendingRoom, ROOM_PENDING_ABORT);
}

// An out-of-range write keeps the earlier value: mouse_button stays 3 after 7, and keyboard_key
// stays 65 after 300. By contrast keyboard_lastkey takes 1000 as given, keyboard_lastchar keeps
// just the first character, and a number written to keyboard_string empties it.
TEST_F(GlobalVariableTest, InputStateKeepsOnlyValuesInRange) {
    ASSERT_EQ(Run(Set("mouse_button", 3) + Set("mouse_button", 7) + Probe("mouse_button") + Set("mouse_lastbutton", 0) +
                  Probe("mouse_lastbutton") + Set("keyboard_key", 65) + Set("keyboard_key", 300) +
                  Probe("keyboard_key") + Set("keyboard_lastkey", 1000) + Probe("keyboard_lastkey") +
                  SetText("keyboard_lastchar", "xyz") + Probe("keyboard_lastchar") + SetText("keyboard_string", "hello") +
                  Probe("keyboard_string") + Set("keyboard_string", 5) + Probe("keyboard_string") + Probe("mouse_x")),
              "");
    ASSERT_EQ(g_Probes.size(), 8u);
    EXPECT_EQ(g_Probes[0].value, 3);
    EXPECT_EQ(g_Probes[1].value, 0);
    EXPECT_EQ(g_Probes[2].value, 65);
    EXPECT_EQ(g_Probes[3].value, 1000);
    EXPECT_EQ(g_Probes[4].text, "x");
    EXPECT_EQ(g_Probes[5].text, "hello");
    EXPECT_EQ(g_Probes[6].text, "");
    EXPECT_EQ(g_Probes[7].value, 0);
}

TEST_F(GlobalVariableTest, CaptionsAndErrorsCheckTheKindOfTheValue) {
    struct Case {
        const char* label;
        std::string code;
        std::string error;
    } const cases[] = {
        {"a caption takes a string", SetText("caption_score", "Points: ") + Probe("caption_score"), ""},
        {"a caption refuses a number", SetText("caption_lives", "L") + Set("caption_lives", 5),
         "caption_lives :: cannot be set to a value of type number, a string is expected"},
        {"error_last takes a string", SetText("error_last", "boom") + Probe("error_last"), ""},
        {"error_last refuses a number", Set("error_last", 3),
         "error_last :: cannot be set to a value of type number, a string is expected"},
        {"error_occurred refuses undefined", "pushbltn.v builtin.undefined\npop.v.v builtin.error_occurred\n",
         "error_occurred :: cannot be set to a value of type undefined, a number is expected"},
        {"show_score marks the score display", Set("show_score", 0) + Probe("show_score"), ""},
    };
    // The cases depend on their order. Each runs in a new game, but captions, the last error and
    // the score flags outlive EndGame, and the checks after the loop read what the cases left
    // there.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EndGame();
        g_Probes.clear();
        EXPECT_EQ(Run(c.code), c.error);
    }
    EXPECT_STREQ(Run_GetCaption(0), "Points: ");
    EXPECT_STREQ(Run_GetCaption(1), "L");  // the refused write left it as it was
    // Stops the test here if no text was stored, since the next line reads through the pointer.
    // The text is still "boom" because the later write of a number was refused.
    ASSERT_NE(Error_LastText(), nullptr);
    EXPECT_STREQ(Error_LastText()->text, "boom");
    EXPECT_FALSE(g_ShowScore);
    // Writing 0 switches show_score off, yet the display flag reads true: the two are separate
    // values.
    EXPECT_TRUE(Run_GetScoreDisplayFlag());
}

// The value is turned into a flag: 0.6 reads back as 1 and 0.4 as 0, and the text "1" is converted
// first.
TEST_F(GlobalVariableTest, ErrorOccurredValues) {
    ASSERT_EQ(Run(Set("error_occurred", 0.6) + Probe("error_occurred") + Set("error_occurred", 0.4) +
                  Probe("error_occurred") + SetText("error_occurred", "1") + Probe("error_occurred")),
              "");
    EXPECT_EQ(instgame::InstanceGame::Values(), (std::vector<double>{1, 0, 1}));
}

// The third value is the object index of o_probe, which is 0 because it was added first.
TEST_F(GlobalVariableTest, EventValuesNameTheRunningEvent) {
    ASSERT_EQ(InRoom(Probe("event_type") + Probe("event_number") + Probe("event_object") + Probe("event_action")), "");
    EXPECT_EQ(instgame::InstanceGame::Values(), (std::vector<double>{EVENT_OTHER, kUserEvent0, 0, 0}));
}

// Only the absence of an error is checked; what the read returns is left open.
TEST_F(GlobalVariableTest, TheMainBusReadsWithoutAnErrorWhenNoMixerExists) {
    EXPECT_EQ(Run(Probe("audio_bus_main")), "");
}

// Alarms follow the same fallback as views and backgrounds. Writing 9 to alarm[20] sets alarm[0],
// and reading either index gives 9.
TEST_F(GlobalVariableTest, AlarmIndexOutsideTheTwelveUsesAlarmZero) {
    const int32_t object = AddObject("o_alarm", {{EVENT_CREATE, 0,
                                                  instgame::SetIndexed("alarm", 20, 9) +
                                                      instgame::ProbeIndexed("alarm", 20) +
                                                      instgame::ProbeIndexed("alarm", 0)}});
    LoadGame();
    CInstance* instance = Make(object);
    InstanceGame::Run(instance, EVENT_CREATE);
    EXPECT_EQ(instgame::InstanceGame::Values(), (std::vector<double>{9, 9}));
    EXPECT_EQ(instance->alarm[0], 9);
}

TEST_F(GlobalVariableTest, DateValuesFollowTheCurrentDate) {
    ASSERT_EQ(Run(Probe("current_year") + Probe("current_month") + Probe("current_time")), "");
    struct tm now = {};
    ASSERT_TRUE(Date_GetCurrentTM(&now));
    ASSERT_EQ(g_Probes.size(), 3u);
    // A struct tm counts years from 1900 and months from 0, so both are shifted to match the
    // variables.
    EXPECT_EQ(g_Probes[0].value, now.tm_year + 1900);
    EXPECT_EQ(g_Probes[1].value, now.tm_mon + 1);
    // The time moves on between the two readings, so it is only checked to be a whole number.
    EXPECT_EQ(g_Probes[2].value, std::floor(g_Probes[2].value));
}

// ---- Arguments: a main entry calls script 1 with two arguments (10 and 20) ----

class GlobalArgumentTest : public ::testing::Test {
protected:
    // The scripts name built-in variables, so the table is filled before a program is loaded. No
    // game package or room is needed here.
    void SetUp() override {
        Error_SetSilent(false);
        BuiltinVariable_Init();
    }
    // The script's result as a real (NaN for undefined), or the error it raised.
    std::string Call(const std::string& script, double* result) {
        vmtest::Program program;
        // Arguments are pushed last one first. The 10 lies on top when the call runs and becomes
        // argument 0, and the 20 below it becomes argument 1.
        program.Add("main", PushReal(20) + PushReal(10) + "call.i 100001, 2\nret.v\n");
        program.Add("script", script, 2, 1);
        program.Load();
        try {
            RValue r = program.Run(0);
            *result = r.Kind() == KIND_UNDEFINED ? NAN : r.val;
            // The number has been copied out by now, so the value can be released. When the script
            // raises, neither line is reached and the caller's result keeps what it held.
            RValue_Free(&r);
        } catch (const PZVSLException& e) {
            return vmtest::MessageOf(e);
        }
        return "";
    }
};

// Reads and writes follow different rules. Reading argument[2] or a bare argument raises, while
// argument3 reads undefined. Writing a bare argument or argument[20] goes to argument 0, but
// writing argument 3, 5 or 15 is refused because the call has just 2.
TEST_F(GlobalArgumentTest, ReadsAndWritesStayWithinTheCallsArguments) {
    const std::string illegal = "illegal access of argument, argument is not provided to script";
    struct Case {
        const char* label;
        std::string code;
        double result;  // NaN: undefined
        std::string error;
    } const cases[] = {
        {"argument_count", "push.v builtin.argument_count\nret.v\n", 2, ""},
        {"argument[1]", "pushi 1\npush.v builtin.argument[]\nret.v\n", 20, ""},
        {"argument1", "push.v builtin.argument1\nret.v\n", 20, ""},
        {"argument3 beyond the two reads undefined", "push.v builtin.argument3\nret.v\n", NAN, ""},
        {"argument without an index", "push.v builtin.argument\nret.v\n", 0, illegal},
        {"argument[2] beyond the two", "pushi 2\npush.v builtin.argument[]\nret.v\n", 0, illegal},
        {"argument[-1]", "pushi -1\npush.v builtin.argument[]\nret.v\n", 0, illegal},
        {"argument1 := 9", Set("argument1", 9) + "push.v builtin.argument1\nret.v\n", 9, ""},
        {"argument[1] := 8", SetAt("argument", 1, 8) + "push.v builtin.argument1\nret.v\n", 8, ""},
        {"argument[20] := 4 writes argument 0", SetAt("argument", 20, 4) + "push.v builtin.argument0\nret.v\n", 4, ""},
        {"argument := 5 writes argument 0", Set("argument", 5) + "push.v builtin.argument0\nret.v\n", 5, ""},
        {"argument3 := 1 beyond the two", Set("argument3", 1) + "pushi 0\nconv.i.v\nret.v\n", 0,
         "argument3 :: cannot set argument 3, the running call has 2 arguments"},
        {"argument15 := 1 beyond the two", Set("argument15", 1) + "pushi 0\nconv.i.v\nret.v\n", 0,
         "argument15 :: cannot set argument 15, the running call has 2 arguments"},
        {"argument[5] := 1 beyond the two", SetAt("argument", 5, 1) + "pushi 0\nconv.i.v\nret.v\n", 0,
         "argument :: cannot set argument 5, the running call has 2 arguments"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A number no case expects, so a call that returns without filling in the result shows up
        // as a mismatch.
        double result = -12345;
        EXPECT_EQ(Call(c.code, &result), c.error);
        if (!c.error.empty()) continue;
        // Undefined arrives as NaN, which would fail an equality check even when it is right.
        if (std::isnan(c.result)) {
            EXPECT_TRUE(std::isnan(result));
        } else {
            EXPECT_EQ(result, c.result);
        }
    }
}

// ---- The working directory ----

class WorkingDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = g_GamePackage.fileName;
        // A null directory counts as not yet set. Without this, a directory computed earlier would
        // stay and WorkingDirectory_Compute would change nothing.
        LoadSave_SetWorkingDirectory(nullptr);
        Console().clear();
        OutputChannel_SetCaptureSink(CaptureConsole);
    }
    void TearDown() override {
        OutputChannel_SetCaptureSink(nullptr);
        MM_Free(g_GamePackage.fileName);
        g_GamePackage.fileName = saved_;
        LoadSave_SetWorkingDirectory(nullptr);
    }
    // Frees the name now in place and stores a copy of its own, so callers may pass literals.
    void Package(const char* path) {
        MM_Free(g_GamePackage.fileName);
        g_GamePackage.fileName = String_Duplicate(path);
    }
    char* saved_ = nullptr;
};

TEST_F(WorkingDirectoryTest, IsThePackageFolderSetOnceAndAnnounced) {
    saved_ = String_Duplicate(saved_);  // the test's own copy goes back in place
    g_GamePackage.fileName = nullptr;
    Package("/bundle/games/game.ios");
    WorkingDirectory_Compute();
    EXPECT_STREQ(LoadSave_GetWorkingDirectory(), "/bundle/games/");
    // The announcement is framed by two lines of 73 hash signs, and the comparison is exact, so
    // any other console output during the call would fail it.
    const std::string rule(73, '#');
    EXPECT_EQ(Console(), rule + "\n####!!!!$$$$$$ pwd - /bundle/games/\n" + rule + "\n");

    // A different package does not move the directory once one is set.
    Package("/elsewhere/game.ios");
    WorkingDirectory_Compute();
    EXPECT_STREQ(LoadSave_GetWorkingDirectory(), "/bundle/games/") << "set once";

    // The directory runs up to and including the last separator, which may be a slash or a
    // backslash. A bare file name has none and gives an empty directory, and "/game.ios" gives
    // just "/".
    const struct {
        const char* path;
        const char* directory;
    } cases[] = {{"C:\\g\\game.ios", "C:\\g\\"}, {"game.ios", ""}, {"/game.ios", "/"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Each case needs this reset, because the directory from the case before would otherwise
        // be kept.
        LoadSave_SetWorkingDirectory(nullptr);
        Console().clear();
        Package(c.path);
        WorkingDirectory_Compute();
        EXPECT_STREQ(LoadSave_GetWorkingDirectory(), c.directory);
        EXPECT_EQ(Console().empty(), c.directory[0] == 0) << "announced only when a folder was found";
    }
}

}  // namespace

}  // namespace Variable_Global_test
