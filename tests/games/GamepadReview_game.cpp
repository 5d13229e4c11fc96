// A pad's left stick read as a button (code 0x1000) with a dead zone, run by vantle: pushed right
// it is down, and when it springs back to a small negative rest inside the dead zone the game must
// see it released in that frame.
#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace GamepadReview_game {

namespace {

using namespace gamecode;
using games::InputScript;

constexpr int32_t kStep = 3, kBeginStep = 1;

std::string Text(const std::string& label, const std::string& value) { return Add(Str(label), Call("string", {value})); }

kit::Package StickGame(int endFrame) {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    auto code = [&p](const std::string& name, const std::string& body) { return p.AddCode(name, body + "exit.i"); };
    const std::string line = Add(Add(Text("frame ", Global("f")), Text(" down ", Call("gamepad_button_check", {Num(1), Num(0x1000)}))),
                                 Text(" released ", Call("gamepad_button_check_released", {Num(1), Num(0x1000)})));
    kit::ObjectDef o{.name = "o_stick"};
    o.events = {
        {0, 0, code("stick_create", SetGlobal("f", Num(0)) + Do("gamepad_set_axis_deadzone", {Num(1), Num(0.25)}))},
        {kStep, kBeginStep, code("stick_begin", SetGlobal("f", Add(Global("f"), Num(1))))},
        {kStep, 0, code("stick_step", Show(line) + InFrame(endFrame, games::EndGame(3)))},
    };
    games::OneInstanceRoom(p, o);
    return p;
}

// The release is seen although the half-axis value -0.1 is below zero.
TEST(GamepadReviewGame, AStickButtonIsReleasedWhenTheStickRestsJustBelowZero) {
    InputScript script(
        "0 pad add 1\n"
        "2 pad axis 1 leftx 0.9\n"
        "4 pad axis 1 leftx -0.1\n");
    kit::Package game = StickGame(7);
    const games::GameResult run = games::RunGame(game);
    ASSERT_TRUE(games::ExitedWith(run, 3)) << run.errors << run.output;
    EXPECT_TRUE(games::LinesInOrder(run, {"frame 3 down 1 released 0", "frame 5 down 0 released 1"})) << run.output;
}

// Malformed pad lines of the input script are refused by name before the game starts; lines for a
// pad never added, removed twice or added twice are reported and the run goes on.
TEST(GamepadReviewGame, MalformedOrStrayPadLinesAreReportedNeverFatal) {
    const char* refused[] = {"0 pad add\n", "0 pad add 1 extra\n", "0 pad button 1 q down\n", "0 pad button 1 a sideways\n",
                             "0 pad axis 1 lefty nan\n", "0 pad axis 1 lefty\n", "0 pad frob 1\n", "0 pad add 99999999999\n"};
    for (const char* line : refused) {
        SCOPED_TRACE(line);
        InputScript script(line);
        kit::Package game = StickGame(2);
        const games::GameResult run = games::RunGame(game);
        EXPECT_EQ(run.signal, 0) << run.errors;
        EXPECT_NE(run.exitCode, 3) << run.output;
        EXPECT_TRUE(run.OutputContains("is not an event")) << run.errors;
    }
    InputScript script(
        "0 pad button 7 a down\n0 pad add 1\n0 pad add 1\n1 pad axis 1 lefty 1e308\n1 pad axis 1 lefty -1e308\n"
        "2 pad remove 1\n2 pad remove 1\n3 pad axis 1 leftx 1\n");
    kit::Package game = StickGame(5);
    const games::GameResult run = games::RunGame(game);
    ASSERT_TRUE(games::ExitedWith(run, 3)) << run.errors << run.output;
    EXPECT_TRUE(run.OutputContains("could not be applied")) << run.errors;
}

}  // namespace

}  // namespace GamepadReview_game
