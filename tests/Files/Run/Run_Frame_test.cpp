// The frame loop's budget and display-link pacing, the pending room changes the frame applies, the
// room commands' refusals, and game_end with the game-end scripts run once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Run/RunnerTestUtil.h"
#include "Files/Run/Run_Frame.h"
#include "Platform/RValue_TestUtil.h"
#include "Files/Function/Function_Game.h"
#include "Files/Run/Run_RoomCommand.h"
#include "Platform/GC.h"
#include "Platform/MemoryManager.h"
#include "Platform/MethodObject.h"
#include "Platform/ScriptObject.h"
#include "Platform/ScriptSemantics.h"
#include "Files/Run/Run_Step.h"
#include "kit/ScopedBuiltins.h"

namespace Run_Frame_test {

namespace {

TEST(RunFrame, BudgetIsTheFrameTimeLessWhatWasSpent) {
    struct Case {
        int32_t rate;
        int64_t start, wake, overhead, expected;
    } const cases[] = {
        {60, 1000, 1000, 0, 16666},
        {60, 6000, 1000, 0, 11666},
        {60, 6000, 1000, 4000, 15666},  // the profiler's own time does not shorten the wait
        {60, 100000, 1000, 0, 0},       // late: no wait
        {1, 0, 0, 0, 1000000},
        {0, 0, 0, 0, 1000000},          // a rate of 0 counts as 1
    };
    for (const Case& c : cases)
        EXPECT_EQ(Run_FrameBudget(c.rate, c.start, c.wake, c.overhead), c.expected) << c.rate << " " << c.start;
}

TEST(RunFrame, DisplayLinkPacesWholeMultiplesUpToFour) {
    struct Case {
        float refresh;
        int32_t rate;
        uint8_t vsync;
        bool paces;
        int32_t swap;
    } const cases[] = {
        {60, 30, 1, true, 2}, {60, 30, 3, true, 3}, {60, 60, 1, true, 1}, {60, 25, 1, false, 0},
        {60, 12, 1, false, 0}, {59.94f, 30, 1, true, 2}, {120, 30, 1, true, 4},
    };
    for (const Case& c : cases) {
        int32_t swap = 0;
        EXPECT_EQ(Run_DisplayLinkPaces(c.refresh, c.rate, c.vsync, &swap), c.paces) << c.refresh << "/" << c.rate;
        if (c.paces) {
            EXPECT_EQ(swap, c.swap) << c.refresh << "/" << c.rate;
        }
    }
}

class RunPendingRoomTest : public ::testing::Test {
protected:
    void SetUp() override {
        Run_InitGlobals();
        g_PendingRoom = ROOM_PENDING_NONE;
        Error_SetVariableTablesReady(true);
        Error_SetSilent(false);
    }
    void TearDown() override {
        g_PendingRoom = ROOM_PENDING_NONE;
        g_GameRunning = false;
        Error_SetSilent(false);
        Error_ClearFlag();
        // The errors raised here, with no game loaded, made their exception structs and with them
        // the shared struct prototype, its "toString" under the variable id the last game's names
        // gave it. No game's end lets it go: it goes here, else the next game's structs find that
        // member under whichever of its own names takes the id.
        JS_Forget();
    }
};

TEST_F(RunPendingRoomTest, EndAndAbortStopTheLoopAndStay) {
    for (int32_t value : {ROOM_PENDING_END, ROOM_PENDING_ABORT}) {
        g_GameRunning = true;
        g_PendingRoom = value;
        EXPECT_TRUE(Run_HandlePendingRoom());
        EXPECT_FALSE(g_GameRunning);
        EXPECT_EQ(g_PendingRoom, value);
    }
    g_GameRunning = true;
    g_PendingRoom = ROOM_PENDING_NONE;
    EXPECT_FALSE(Run_HandlePendingRoom());
    EXPECT_TRUE(g_GameRunning);
}

TEST_F(RunPendingRoomTest, RoomCommandsRefuseUnknownRoomsAndExits) {
    // No room table: every index is unknown, and the game is marked to abort.
    try {
        Command_RoomGoto(7);
        ADD_FAILURE() << "no error raised";
    } catch (const PZVSLException& e) {
        ExceptionFields fields{};
        ASSERT_TRUE(Exception_ReadStruct(&e.value, &fields));
        MM_Free(fields.stackLines);
        EXPECT_NE(std::string(fields.message ? fields.message : "").find("Unexisting room number: 7"), std::string::npos);
    }
    EXPECT_EQ(g_PendingRoom, ROOM_PENDING_ABORT);

    // While the game exits, room changes are ignored.
    testing::internal::CaptureStdout();
    Command_RoomGoto(0);
    Command_RoomRestart();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_PendingRoom, ROOM_PENDING_ABORT);
    EXPECT_NE(out.find("Unable to change room when exiting the game"), std::string::npos) << out;

    // Silently caught errors still leave the abort pending.
    g_PendingRoom = ROOM_PENDING_NONE;
    Error_SetSilent(true);
    Command_RoomGoto(3);
    EXPECT_EQ(g_PendingRoom, ROOM_PENDING_ABORT);
    g_PendingRoom = ROOM_PENDING_NONE;
    Command_GameRestart();
    EXPECT_EQ(g_PendingRoom, ROOM_PENDING_RESTART);
}

// ---- game_end through bytecode: the end scripts run once, the game keeps running ----

std::vector<int32_t> g_EndRuns;

void ProbeEnd(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    g_EndRuns.push_back(argc > 0 ? PZGI32(args, 0) : -1);
    RValue_SetUndefined(result);
}

void RegisterProbe() {
    Function_Register("probe_end", ProbeEnd, 1);
    Function_Game_Init();
}

class RunGameEndTest : public runtest::RunnerFixture {
protected:
    kit::ScopedBuiltins builtins;  // the stand-ins registered for the test go with it
    // A game an earlier test of the process left loaded is ended first: its struct prototype would
    // otherwise be the one the first game here finds.
    void SetUp() override {
        RunnerFixture::SetUp();
        Runner_FreeAll();
        Run_InitGlobals();
        g_EndRuns.clear();
    }
    void TearDown() override {
        Run_InitGlobals();
        RunnerFixture::TearDown();
    }
};

// The struct prototype holds "toString" under the ending game's variable id. The game's end lets it
// go: else the next game, which numbers its names afresh, finds that member under a name of its own
// on every struct (variable_struct_exists answered true for it on a new, empty struct).
TEST_F(RunGameEndTest, TheGamesEndLetsTheStructPrototypeGo) {
    kit::Package first(17);
    first.AddCode("vsl_first", "exit.i");
    ASSERT_TRUE(Load(first)) << Code_LastLoadError();
    const int32_t stale = Variable_GetOrAddID("toString");
    ASSERT_NE(JS_GetObjectPrototype()->FindMember(stale), nullptr);
    Runner_FreeAll();

    kit::Package second(17);
    second.AddCode("vsl_second", "exit.i");
    ASSERT_TRUE(Load(second)) << Code_LastLoadError();
    std::string name;
    for (int k = 0; k < 1000 && Variable_GetID(name.c_str()) != stale; ++k) {
        name = "fresh" + std::to_string(k);
        Variable_GetOrAddID(name.c_str());
    }
    ASSERT_EQ(Variable_GetID(name.c_str()), stale) << "no name of the next game took the old id";
    CScriptObject* prototype = JS_GetObjectPrototype();
    EXPECT_EQ(prototype->FindMember(stale), nullptr) << "the old toString answers for " << name;
    EXPECT_NE(prototype->FindMember(Variable_GetOrAddID("toString")), nullptr);
}

// The game's end names its own step for the errors its dispose functions raise; once it is over,
// an error raised outside any event (the next game's, or a later case's in this process) is no
// longer put down to "a dispose function called at game end".
TEST_F(RunGameEndTest, TheGamesEndStepEndsWithIt) {
    kit::Package game(17);
    game.AddCode("vsl_game", "exit.i");
    ASSERT_TRUE(Load(game)) << Code_LastLoadError();
    Runner_FreeAll();
    EXPECT_NE(g_ErrorContext.eventType, ERROR_EVENT_GAME_END);
}

// The unhandled-exception handler is a method of the ending game's heap (given as a method or as a
// function number, which it wraps), freed with that heap: the next game starts without one.
TEST_F(RunGameEndTest, TheGamesEndForgetsItsUnhandledExceptionHandler) {
    for (const bool method : {true, false}) {
        SCOPED_TRACE(method ? "a method" : "a function number");
        kit::Package first(17);
        first.AddCode("vsl_first", "exit.i");
        ASSERT_TRUE(Load(first)) << Code_LastLoadError();
        const int32_t set = Function_Find("exception_unhandled_handler");
        ASSERT_GE(set, 0);
        RValue handler{};
        if (method) RValue_SetObject(&handler, JS_CreateBuiltinFunction(ProbeEnd, 1, false));
        else RValue_SetReal(&handler, set);
        RValue old{};
        g_pBuiltins[set].entry(&old, nullptr, nullptr, 1, &handler);
        RValue_Free(&old);
        RValue_Free(&handler);
        ASSERT_EQ(JS_GetUnhandledExceptionHandler()->Kind(), KIND_OBJECT);
        // Collections while the game runs keep the handler (the global set holds it).
        GC_CollectAllAndDispose();
        ASSERT_EQ(JS_GetUnhandledExceptionHandler()->Kind(), KIND_OBJECT);
        Runner_FreeAll();

        kit::Package second(17);
        second.AddCode("vsl_second", "exit.i");
        ASSERT_TRUE(Load(second)) << Code_LastLoadError();
        EXPECT_EQ(JS_GetUnhandledExceptionHandler()->Kind(), KIND_UNDEFINED);
        Runner_FreeAll();
    }
}

// A number that no int32 holds, or NaN, names no function: refused as any other, the handler unset.
TEST_F(RunGameEndTest, AnUnhandledExceptionHandlerPastTheInt32RangeIsRefused) {
    kit::Package game(17);
    game.AddCode("vsl_game", "exit.i");
    ASSERT_TRUE(Load(game)) << Code_LastLoadError();
    const int32_t set = Function_Find("exception_unhandled_handler");
    ASSERT_GE(set, 0);
    for (const double number : {1e10, 2147483648.0, -1e10, double(NAN), 4294967296.0 + set}) {
        SCOPED_TRACE(number);
        RValue handler{};
        RValue_SetReal(&handler, number);
        RValue old{};
        EXPECT_RAISES(g_pBuiltins[set].entry(&old, nullptr, nullptr, 1, &handler), "attempting to call invalid function");
        RValue_Free(&old);
        EXPECT_EQ(JS_GetUnhandledExceptionHandler()->Kind(), KIND_UNDEFINED);
    }
    Runner_FreeAll();
}

TEST_F(RunGameEndTest, EndScriptsRunOnceAndTheLineCarriesTheCode) {
    kit::Package p(17);
    // The end script calls game_end again (which only changes the code while the scripts run).
    const int end = p.AddCode("vsl_end",
                              "push.d 5\nconv.d.v\ncall.i probe_end, 1\npopz.v\n"
                              "push.d 9\nconv.d.v\ncall.i game_end, 1\npopz.v\nexit.i");
    const int main = p.AddCode("vsl_main", "push.d 3\nconv.d.v\ncall.i game_end, 1\npopz.v\nexit.i");
    p.AddChunk("VTEN", [end](kit::Out& out) {
        out.U32(1);
        out.U32(uint32_t(end));
    });
    ASSERT_TRUE(Load(p, RegisterProbe)) << Code_LastLoadError();

    testing::internal::CaptureStdout();
    const int32_t index = Function_Find("game_end");
    ASSERT_GE(index, 0);
    RValue result{};
    RValue arg{};
    RValue_SetReal(&arg, 3);
    g_pBuiltins[index].entry(&result, nullptr, nullptr, 1, &arg);
    g_pBuiltins[index].entry(&result, nullptr, nullptr, 0, &arg);  // again, without a code
    const std::string out = testing::internal::GetCapturedStdout();
    (void)main;

    EXPECT_EQ(g_EndRuns, (std::vector<int32_t>{5}));
    EXPECT_TRUE(g_GameEndRequested);
    EXPECT_EQ(g_ExitCode, 9);  // set by the end script
    EXPECT_NE(out.find("###game_end###3\n"), std::string::npos) << out;
    EXPECT_NE(out.find("###game_end###9\n"), std::string::npos) << out;
    EXPECT_EQ(g_PendingRoom, ROOM_PENDING_NONE);  // the game goes on
}

}  // namespace

}  // namespace Run_Frame_test
