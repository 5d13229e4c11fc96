// Gestures and input recording in real runs: a click whose press and release fall between two
// frames reaches the game as a tap (tap count 1), two fingers moving apart pinch; keys scripted into
// a run recorded with --record come back, with no script, in a run with --playback; the replay
// built-ins record, save and play device 0 back, ending with one "ReplayPlaybackStopped".
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace Gestures_game {

namespace {

using namespace gamecode;
using games::InputScript;

constexpr int32_t kStep = 3, kBeginStep = 1, kOther = 7, kKeyPress = 9, kKeyRelease = 10, kGesture = 13;
constexpr int32_t kAsyncSystem = 75;

// show_debug_message(text + string(value))
std::string SayValue(const std::string& text, const std::string& value) {
    return Show(Add(Str(text), Call("string", {value})));
}
std::string EventData(const std::string& key) {
    return Call("ds_map_find_value", {"push.v builtin.event_data\n", Str(key)});
}
std::string Frame() { return Global("f"); }

// o_main counts frames in its begin step and ends the game in frame `end`; its other events are the
// test's own.
kit::Package Game(int end, std::vector<kit::ObjectEvent> events, std::function<void(kit::Package&)> extra = {}) {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    kit::ObjectDef main{.name = "o_main"};
    main.events = {
        // Runs go back to back: a press soon after another would count as a right press.
        {0, 0, p.AddCode("main_create", SetGlobal("f", Num(0)) + Do("device_mouse_dbclick_enable", {Num(0)}) + "exit.i")},
        {kStep, kBeginStep,
         p.AddCode("main_begin", SetGlobal("f", Add(Global("f"), Num(1))) + InFrame(end, games::EndGame(0)) + "exit.i")},
    };
    for (kit::ObjectEvent& e : events) main.events.push_back(e);
    games::OneInstanceRoom(p, main, "r_main");
    if (extra) extra(p);
    return p;
}

TEST(GesturesGame, AQuickClickIsATapAndTwoFingersMovingApartPinch) {
    InputScript script(
        "3 mouse down 100 120\n"
        "3 mouse up 100 120\n"
        "20 finger down 1 400 300\n"
        "20 finger down 2 500 300\n"
        "21 finger move 1 390 300\n21 finger move 2 510 300\n"
        "22 finger move 1 380 300\n22 finger move 2 520 300\n"
        "23 finger move 1 370 300\n23 finger move 2 530 300\n"
        "24 finger move 1 360 300\n24 finger move 2 540 300\n"
        "25 finger move 1 350 300\n25 finger move 2 550 300\n"
        "30 finger up 1 350 300\n30 finger up 2 550 300\n");
    kit::Package game = Game(40, {}, [&](kit::Package& g) {
        auto add = [&g](int32_t subtype, const std::string& name, const std::string& body) {
            g.objects[0].events.push_back({kGesture, subtype, g.AddCode(name, body + "exit.i")});
        };
        add(64, "g_tap", SayValue("tap ", EventData("tapcount")) + SayValue("tap x ", EventData("rawposX")));
        add(70, "g_pinch_start", Show(Str("pinch start")));
        add(72, "g_pinch_out", SayValue("pinch out, scale above 1: ",
                                        EventData("relativescale") + Num(1) + "cmp.v.v gt\nconv.b.v\n"));
    });
    const games::GameResult run = games::RunGame(game);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"tap 1", "tap x 100", "pinch start", "pinch out, scale above 1: 1"}))
        << run.output;
}

// Key press and release events print the frame they came in.
kit::Package KeyGame() {
    return Game(16, {}, [](kit::Package& g) {
        for (int32_t key : {65, 66}) {
            const std::string name(1, char(key));
            g.objects[0].events.push_back(
                {kKeyPress, key, g.AddCode("press_" + name, SayValue("press " + name + " in frame ", Frame()) + "exit.i")});
            g.objects[0].events.push_back({kKeyRelease, key,
                                           g.AddCode("release_" + name, SayValue("release " + name + " in frame ", Frame()) + "exit.i")});
        }
    });
}

std::vector<std::string> KeyLines(const games::GameResult& run) {
    std::vector<std::string> out;
    for (const std::string& l : run.lines)
        if (l.rfind("press ", 0) == 0 || l.rfind("release ", 0) == 0) out.push_back(l);
    return out;
}

TEST(GesturesGame, KeysRecordedWithRecordComeBackWithPlaybackAndNoScript) {
    const std::string dir = games::FreshDir("record");
    const std::string file = dir + "/input.bin";
    std::vector<std::string> recorded;
    {
        InputScript script("2 key down A\n2 text a\n4 key up A\n6 key down B\n8 key up B\n");
        kit::Package game = KeyGame();
        games::RunOptions options;
        options.extraArgs = {"--record", file};
        const games::GameResult run = games::RunGame(game, options);
        EXPECT_TRUE(games::ExitedWith(run, 0)) << run.errors;
        recorded = KeyLines(run);
    }
    ASSERT_EQ(recorded.size(), 4u);
    EXPECT_EQ(std::filesystem::file_size(file) % 5146, 0u);
    EXPECT_GE(std::filesystem::file_size(file), 15u * 5146);

    kit::Package game = KeyGame();
    games::RunOptions options;
    options.extraArgs = {"--playback", file};
    const games::GameResult replay = games::RunGame(game, options);
    EXPECT_TRUE(games::ExitedWith(replay, 0)) << replay.errors;
    EXPECT_EQ(KeyLines(replay), recorded);
}

TEST(GesturesGame, TheReplayBuiltInsPlayDeviceZeroBackAndEndOnce) {
    // Frames 1-30 record device 0 (flags 1); frame 31 saves and plays the file back: frames 32 on
    // see the recorded presses, then the end event.
    InputScript script("5 mouse down 10 10\n8 mouse up 10 10\n15 mouse down 20 20\n18 mouse up 20 20\n");
    kit::Package game = Game(80, {}, [](kit::Package& g) {
        auto add = [&g](int32_t type, int32_t subtype, const std::string& name, const std::string& body) {
            g.objects[0].events.push_back({type, subtype, g.AddCode(name, body + "exit.i")});
        };
        add(kStep, 0, "main_step",
            InFrame(1, Do("wvc_record_input_playback", {Num(1)})) +
                InFrame(31, Do("wvc_save_input_playback", {Str("replay.bin")}) + Do("wvc_input_playback", {Str("replay.bin")})));
        add(6, 53, "main_pressed", SayValue("pressed at ", Call("device_mouse_raw_x", {Num(0)})));
        add(kOther, kAsyncSystem, "main_async",
            SayValue("system event ", Call("ds_map_find_value", {"push.v builtin.async_load\n", Str("type")})));
    });
    const games::GameResult run = games::RunGame(game);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"pressed at 10", "pressed at 20", "Found input playback of 30 frames ",
                                          "pressed at 10", "pressed at 20", "system event ReplayPlaybackStopped"}))
        << run.output;
    int32_t stops = 0;
    for (const std::string& l : run.lines) stops += l == "system event ReplayPlaybackStopped";
    EXPECT_EQ(stops, 1);
}

// A --playback file is untrusted: records whose device 0 holds button 1 down while its window
// position jumps between the ends of the int32 range reach the gesture recognisers of a game with
// gesture events; the run must end normally, with no arithmetic fault.
TEST(GesturesGame, APlaybackFileWithPositionsAtTheInt32EndsRunsAGestureGame) {
    const std::string dir = games::FreshDir("hostile_playback");
    const std::string file = dir + "/input.bin";
    {
        std::FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        for (int32_t frame = 0; frame < 12; ++frame) {
            std::vector<uint8_t> record(5146, 0);
            record[4960] = 1;  // device 0, button 1 down
            const int32_t x = frame % 2 ? -2147483647 : 2147483647, y = frame % 2 ? 2147483647 : -2147483647;
            std::memcpy(&record[5138], &x, 4);
            std::memcpy(&record[5142], &y, 4);
            std::fwrite(record.data(), 1, record.size(), f);
        }
        std::fclose(f);
    }
    kit::Package game = Game(16, {}, [](kit::Package& g) {
        g.objects[0].events.push_back({kGesture, 64 + 3, g.AddCode("g_dragging", Show(Str("dragging")) + "exit.i")});
    });
    games::RunOptions options;
    options.extraArgs = {"--playback", file};
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.errors;
}

// A --playback file of noise after a first record the recorder could have written (a file that is
// noise from its first record on is refused at start): every field of every later record any value
// (keys, buttons, last and current key, typed text); a game with key, mouse and key press events
// runs it to its end.
TEST(GesturesGame, APlaybackFileOfNoiseRunsToTheEnd) {
    const std::string dir = games::FreshDir("noise_playback");
    const std::string file = dir + "/input.bin";
    {
        std::FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::mt19937 random(60);
        for (int32_t i = 0; i < 5146; ++i) std::fputc(0, f);
        for (int32_t i = 0; i < 20 * 5146 + 77; ++i) std::fputc(int(random() & 0xff), f);
        std::fclose(f);
    }
    kit::Package game = KeyGame();
    game.objects[0].events.push_back({6, 50, game.AddCode("m_glob_left", Show(Str("left")) + "exit.i")});
    game.objects[0].events.push_back({6, 60, game.AddCode("m_wheel", Show(Str("wheel")) + "exit.i")});
    game.objects[0].events.push_back({5, 1, game.AddCode("k_any", SayValue("any ", "push.v builtin.keyboard_key\n") +
                                                                      SayValue("last ", "push.v builtin.keyboard_lastkey\n") +
                                                                      SayValue("text ", "push.v builtin.keyboard_string\n") +
                                                                      SayValue("button ", "push.v builtin.mouse_button\n") +
                                                                      SayValue("lastbutton ", "push.v builtin.mouse_lastbutton\n") + "exit.i")});
    games::RunOptions options;
    options.extraArgs = {"--playback", file};
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.errors;
    EXPECT_NE(run.output.find("any "), std::string::npos) << run.output;
}

}  // namespace

}  // namespace Gestures_game
