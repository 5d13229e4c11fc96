// Gestures on the game's frame clock: one scripted input (a slow drag, a fast swipe, two fingers
// turning) gives the same gesture events, frame for frame, in a run paced at the game's frame rate
// (recorded with --record), in a --fast run, and in --playback --fast of that recording, whatever the
// machine's speed (the sanitizer build runs its frames far slower than real time, --fast far faster).
#include <cmath>
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace GestureClock_game {

namespace {

using namespace gamecode;
using games::InputScript;

constexpr int32_t kStep = 3, kBeginStep = 1, kGesture = 13, kGlobal = 64;
constexpr int kEndFrame = 90, kTurnFrame = 50;

std::string EventData(const std::string& key) {
    return Call("string", {Call("ds_map_find_value", {"push.v builtin.event_data\n", Str(key)})});
}
std::string Spaced(const std::string& left, const std::string& right) { return Add(Add(left, Str(" ")), right); }

// Every global gesture event prints one line: the frame, the subtype, where it was and the values
// that tell a drag from a flick and how far a rotation turned.
kit::Package ClockGame() {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    kit::ObjectDef main{.name = "o_main"};
    main.events = {
        // The second finger of the turn must be a finger, not a right button.
        {0, 0, p.AddCode("main_create", SetGlobal("f", Num(0)) + Do("device_mouse_dbclick_enable", {Num(0)}) + "exit.i")},
        {kStep, kBeginStep,
         p.AddCode("main_begin", SetGlobal("f", Add(Global("f"), Num(1))) + InFrame(1, games::Print("begin")) +
                                     InFrame(kTurnFrame, games::Print("turn")) +
                                     InFrame(kEndFrame, games::Print("end") + games::EndGame(0)) + "exit.i")},
    };
    for (int32_t subtype = 0; subtype <= 12; ++subtype) {
        std::string line = Add(Str("gesture "), Call("string", {Global("f")}));
        line = Spaced(line, Call("string", {Num(subtype)}));
        for (const char* key : {"rawposX", "rawposY", "isflick", "absoluteangle", "relativeangle"})
            line = Spaced(line, EventData(key));
        main.events.push_back({kGesture, kGlobal + subtype,
                               p.AddCode("g_" + std::to_string(subtype), Show(line) + "exit.i")});
    }
    games::OneInstanceRoom(p, main, "r_main");
    return p;
}

std::string Move(int frame, const char* phase, int finger, long x, long y) {
    return std::to_string(frame) + " finger " + phase + " " + std::to_string(finger) + " " + std::to_string(x) + " " +
           std::to_string(y) + "\n";
}

// A slow drag of 2 pixels a frame for 20 frames (0.16 s of game time passes while the finger moves
// less than the drag distance), a swipe of 30 pixels a frame, then two fingers turning 4 degrees a
// frame about their middle for 20 frames: at 60 frames a second each only ever means a drag, a
// flick and a rotation on the game's clock.
std::string Script() {
    std::string s = Move(2, "down", 1, 100, 100);
    for (int i = 1; i <= 20; ++i) s += Move(2 + i, "move", 1, 100 + 2 * i, 100);
    s += Move(23, "up", 1, 140, 100);
    s += Move(30, "down", 1, 100, 300);
    for (int i = 1; i <= 12; ++i) s += Move(30 + i, "move", 1, 100 + 30 * i, 300);
    s += Move(43, "up", 1, 460, 300);
    const double cx = 320, cy = 240, r = 60, step = 4 * 3.14159265358979 / 180;
    for (int k = 0; k <= 20; ++k) {
        const double a = k * step;
        const long dx = std::lround(r * std::cos(a)), dy = std::lround(r * std::sin(a));
        const char* phase = k == 0 ? "down" : "move";
        s += Move(kTurnFrame + k, phase, 1, long(cx) - dx, long(cy) - dy);
        s += Move(kTurnFrame + k, phase, 2, long(cx) + dx, long(cy) + dy);
    }
    s += Move(kTurnFrame + 22, "up", 1, 0, 0);
    s += Move(kTurnFrame + 22, "up", 2, 0, 0);
    return s;
}

// The subtypes of the gesture lines between two marker lines, in order.
std::vector<int> Subtypes(const std::vector<std::string>& lines) {
    std::vector<int> out;
    for (const std::string& l : lines) {
        const size_t frameEnd = l.find(' ', 8);
        if (l.rfind("gesture ", 0) == 0 && frameEnd != std::string::npos) out.push_back(std::stoi(l.substr(frameEnd + 1)));
    }
    return out;
}

int Count(const std::vector<int>& subtypes, int subtype) {
    int n = 0;
    for (int s : subtypes) n += s == subtype;
    return n;
}

games::GameResult RunClockGame(const std::vector<std::string>& args, bool fast) {
    kit::Package game = ClockGame();
    games::RunOptions options;
    options.fast = fast;
    options.extraArgs = args;
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.errors;
    return run;
}

TEST(GestureClockGame, TheSameInputGivesTheSameGesturesPacedFastAndPlayedBack) {
    const std::string file = games::FreshDir("gesture_clock") + "/input.bin";
    games::GameResult paced, fast, replayedWithFingers;
    {
        InputScript script(Script());
        paced = RunClockGame({"--record", file}, false);
        fast = RunClockGame({}, true);
        // The record holds device 0's position alone: the second finger's come from the view, as
        // the script still writes them.
        replayedWithFingers = RunClockGame({"--playback", file}, true);
    }
    const games::GameResult replayed = RunClockGame({"--playback", file}, true);

    const std::vector<std::string> oneFinger = games::LinesBetween(paced, "begin", "turn");
    const std::vector<std::string> all = games::LinesBetween(paced, "begin", "end");
    const std::vector<int> drags = Subtypes(oneFinger), turn = Subtypes(games::LinesBetween(paced, "turn", "end"));
    // Two drags (the second a flick), no tap; then a rotation, no tap.
    EXPECT_EQ(Count(drags, 2), 2) << paced.output;
    EXPECT_EQ(Count(drags, 4), 2) << paced.output;
    EXPECT_EQ(Count(drags, 5), 1) << paced.output;
    EXPECT_EQ(Count(drags, 0), 0) << paced.output;
    EXPECT_EQ(Count(turn, 10), 1) << paced.output;
    EXPECT_GT(Count(turn, 11), 3) << paced.output;
    EXPECT_EQ(Count(turn, 12), 1) << paced.output;
    EXPECT_EQ(Count(turn, 0), 0) << paced.output;
    ASSERT_FALSE(drags.empty());
    EXPECT_EQ(drags.back(), 5) << "the swipe ends in a flick\n" << paced.output;

    EXPECT_EQ(games::LinesBetween(fast, "begin", "end"), all) << fast.output;
    EXPECT_EQ(games::LinesBetween(replayedWithFingers, "begin", "end"), all) << replayedWithFingers.output;
    EXPECT_EQ(games::LinesBetween(replayed, "begin", "turn"), oneFinger) << replayed.output;
}

}  // namespace

}  // namespace GestureClock_game
