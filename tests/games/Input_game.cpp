// Input in a real run: a script of SDL events (mouse, fingers, keys and the text they type) pushed
// into the running vantle reaches a game's keyboard and mouse events, keyboard_string and the
// device built-ins; a quick second click is a right press; an instance made in a pressed event
// misses that event's later loops; a room change while a key is down clears the input; virtual
// keys and their handle check.
#include <cstdlib>
#include <fstream>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "games/GameRun.h"
#include "kit/TextureWriter.h"

namespace Input_game {

namespace {

using namespace gamecode;
using games::InputScript;

constexpr int32_t kStep = 3, kBeginStep = 1, kKeyboard = 5, kMouse = 6, kOther = 7, kKeyPress = 9, kKeyRelease = 10;
constexpr int32_t kRoomStart = 4;

// show_debug_message(text + " " + string(global.f))
std::string Say(const std::string& text) { return Show(Add(Str(text + " "), Call("string", {Global("f")}))); }
// show_debug_message(text + string(value))
std::string SayValue(const std::string& text, const std::string& value) {
    return Show(Add(Str(text), Call("string", {value})));
}
// o_in (no sprite, so never under the point): counts frames in its begin step and reports its
// key, mouse and any-key events; its "pressed" event makes one o_late, which reports the same event.
// In frame 13 it reports device 1. In room 1, o_room2 reports what reaches it and ends the game.
kit::Package InputGame(int endFrame) {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    auto code = [&p](const std::string& name, const std::string& body) { return p.AddCode(name, body + "exit.i"); };
    kit::ObjectDef in{.name = "o_in"};
    in.events = {
        {0, 0, code("in_create", SetGlobal("f", Num(0)) + SetGlobal("made", Num(0)))},
        {kStep, kBeginStep, code("in_begin", SetGlobal("f", Add(Global("f"), Num(1))) +
                                                 InFrame(13, SayValue("device 1 held ", Call("device_mouse_check_button", {Num(1), Num(1)})) +
                                                                 SayValue("device 1 x ", Call("device_mouse_raw_x", {Num(1)})) +
                                                                 SayValue("device 1 y ", Call("device_mouse_raw_y", {Num(1)})) +
                                                                 SayValue("device 0 any ", Call("device_mouse_check_button", {Num(0), Num(-1)}))))},
        {kKeyboard, 0, code("in_k0", InFrame(1, Say("no key")))},
        {kKeyPress, 0, code("in_p0", InFrame(1, Say("no key pressed")))},
        {kKeyRelease, 0, code("in_r0", InFrame(1, Say("no key released")))},
        {kKeyboard, 65, code("in_k65", Say("held A"))},
        {kKeyPress, 65, code("in_p65", Say("press A"))},
        {kKeyRelease, 65, code("in_r65", Say("release A") + SayValue("string ", "push.v builtin.keyboard_string\n"))},
        {kKeyPress, 1, code("in_p1", Say("any key pressed"))},
        {kKeyPress, 38, code("in_p38", Say("press Up"))},
        {kKeyPress, 66, code("in_p66", Say("press B") + SayValue("string ", "push.v builtin.keyboard_string\n") +
                                            Do("room_goto_next"))},
        {kMouse, 12, code("in_m12", Say("pressed") + SayValue("x ", Call("device_mouse_raw_x", {Num(0)})) +
                                         "push.v global.made\npush.d 0\ncmp.d.v eq\nbf done\n" +
                                         SetGlobal("made", Num(1)) +
                                         Do("instance_create_depth", {Num(0), Num(0), Num(0), Num(1)}) + "done:\n")},
        {kMouse, 13, code("in_m13", Say("released"))},
        {kMouse, 53, code("in_m53", Say("glob left pressed"))},
        {kMouse, 54, code("in_m54", Say("glob right pressed"))},
        {kMouse, 50, code("in_m50", Say("glob left held"))},
        {kMouse, 56, code("in_m56", Say("glob left released"))},
        {kMouse, 57, code("in_m57", Say("glob right released"))},
        {kMouse, 11, code("in_m11", Say("leave"))},
        {kMouse, 10, code("in_m10", Say("enter"))},
        {kMouse, 60, code("in_m60", Say("wheel up"))},
    };
    kit::ObjectDef late{.name = "o_late"};
    late.events = {{kMouse, 12, code("late_m12", Say("late pressed"))},
                   {kMouse, 53, code("late_m53", Say("late glob left pressed"))}};
    kit::ObjectDef room2{.name = "o_room2"};
    room2.events = {
        {kOther, kRoomStart, code("r2_start", Say("room 2") + SayValue("string ", "push.v builtin.keyboard_string\n"))},
        {kStep, 0, code("r2_step", SetGlobal("f", Add(Global("f"), Num(1))) + InFrame(endFrame, games::EndGame(3)))},
        {kKeyRelease, 66, code("r2_r66", Say("release B in room 2"))},
        {kKeyRelease, 1, code("r2_r1", Say("any key released in room 2"))},
    };
    p.objects = {in, late, room2};
    kit::RoomDef r0{.name = "r_first"};
    r0.instances = {{.object = 0, .id = 100001}};
    kit::RoomDef r1{.name = "r_second"};
    r1.instances = {{.object = 2, .id = 100002}};
    p.rooms = {r0, r1};
    p.gen8.roomOrder = {0, 1};
    p.gen8.lastInstanceId = 100002;
    return p;
}

// Events pushed after N game frames are seen in frame N + 1.
const char kScript[] =
    "# a key that types, then the text typed with no key\n"
    "1 key down A\n"
    "1 text a\n"
    "3 key up A\n"
    "3 key down Up\n"
    "3 key up Up\n"
    // a click, then a second one at once: a right press
    "5 mouse down 100 120\n"
    "7 mouse up 100 120\n"
    "8 mouse down 101 121\n"
    "10 mouse up 101 121\n"
    "10 wheel 1\n"
    // two fingers: devices 0 and 1
    "12 finger down 1 40 50\n"
    "12 finger down 2 60 70\n"
    "14 finger up 1 40 50\n"
    "14 finger up 2 60 70\n"
    // a key that changes the room in its press event; its release never reaches the next room
    "16 key down B\n"
    "16 text b\n"
    "17 key up B\n";

// The lines of the run that start with `prefix`, in order.
std::vector<std::string> LinesStartingWith(const games::GameResult& run, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& line : run.lines)
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

TEST(InputGame, ScriptedSdlEventsReachTheGamesEventsAndKeyboardString) {
    InputScript script(kScript);
    kit::Package game = InputGame(22);
    const games::GameResult run = games::RunGame(game);
    EXPECT_TRUE(games::ExitedWith(run, 3)) << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {
        "no key 1", "no key pressed 1", "no key released 1", "leave 1",
        "held A 2", "press A 2", "any key pressed 2", "release A 3", "string a",
        "press Up 4",
        "pressed 6", "x 100", "glob left pressed 6",
        "released 8", "glob left released 8",
        "pressed 9", "x 101", "late pressed 9", "glob right pressed 9",
        "released 11", "glob right released 11",
        "device 1 held 1", "device 1 x 60", "device 1 y 70", "device 0 any 1",
        "press B 17", "string ab", "room 2 17", "string ",
    }));
    // Each click, and the first finger, is pressed once, in the frame it went down.
    EXPECT_EQ(LinesStartingWith(run, "pressed "), (std::vector<std::string>{"pressed 6", "pressed 9", "pressed 13"}));
    // One leave: the instance was first seen outside and stayed there; no enter, no wheel flag.
    int leaves = 0;
    for (const auto& line : run.lines) leaves += line.rfind("leave ", 0) == 0;
    EXPECT_EQ(leaves, 1);
    EXPECT_FALSE(run.HasPrefix("enter"));
    EXPECT_FALSE(run.HasPrefix("wheel up"));
    // Made in the frame-6 pressed pass: it missed the rest of that frame's mouse pass.
    EXPECT_FALSE(run.Has("late pressed 6"));
    EXPECT_FALSE(run.HasPrefix("late glob left pressed"));
    // The room change cleared the key: no release in the new room, by code or as any key.
    EXPECT_FALSE(run.HasPrefix("release B in room 2"));
    EXPECT_FALSE(run.HasPrefix("any key released in room 2"));
}

// A button held for four frames: "pressed" fires once, in the frame it goes down, it is held in
// each of the four and released once, in the frame after. The run-time built with optimisation
// once fired "pressed" a frame late and again in every later frame the button stayed down.
TEST(InputGame, AHeldClickIsPressedOnceInItsFirstFrameAndReleasedOnceAfterIt) {
    InputScript script("2 mouse down 100 120\n6 mouse up 100 120\n10 key down B\n11 key up B\n");
    kit::Package game = InputGame(14);
    const games::GameResult run = games::RunGame(game);
    EXPECT_TRUE(games::ExitedWith(run, 3)) << run.errors;
    using Lines = std::vector<std::string>;
    EXPECT_EQ(LinesStartingWith(run, "pressed "), Lines{"pressed 3"}) << run.output;
    EXPECT_EQ(LinesStartingWith(run, "glob left pressed "), Lines{"glob left pressed 3"}) << run.output;
    EXPECT_EQ(LinesStartingWith(run, "glob left held "),
              (Lines{"glob left held 3", "glob left held 4", "glob left held 5", "glob left held 6"}))
        << run.output;
    EXPECT_EQ(LinesStartingWith(run, "released "), Lines{"released 7"}) << run.output;
    EXPECT_EQ(LinesStartingWith(run, "glob left released "), Lines{"glob left released 7"}) << run.output;
}

// A script's clicks are timed by game frames at the game's speed (30 frames a second here), not by
// the wall clock (the frames run back to back here, and may crawl on a loaded machine): a press 10
// frames (333 ms) after the last counted one is a left press again, one 9 frames (just under
// 300 ms) after it is a right press.
TEST(InputGame, AScriptsClicksAreTimedByGameFramesNotByTheWallClock) {
    InputScript script(
        "1 mouse down 100 120\n2 mouse up 100 120\n"
        "11 mouse down 100 120\n12 mouse up 100 120\n"
        "20 mouse down 100 120\n21 mouse up 100 120\n"
        "22 key down B\n23 key up B\n");
    kit::Package game = InputGame(26);
    game.gen8.gameSpeed = 30;
    const games::GameResult run = games::RunGame(game);
    EXPECT_TRUE(games::ExitedWith(run, 3)) << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"glob left pressed 2", "glob left pressed 12", "glob right pressed 21"}))
        << run.output;
    EXPECT_FALSE(run.Has("glob right pressed 12"));
    EXPECT_FALSE(run.Has("glob left pressed 21"));
}

TEST(InputGame, AnInputScriptThatCannotBeReadEndsTheRun) {
    InputScript script("1 key down NoSuchKey\n");
    kit::Package game = InputGame(3);
    const games::GameResult run = games::RunGame(game);
    EXPECT_TRUE(games::ExitedWith(run, 1));
    EXPECT_TRUE(run.OutputContains("is not an event")) << run.errors;
}

// Lines that are no event of the script end the run with the line named, before any frame: a
// position no window has, missing or extra-long fields, an unknown kind, a frame before the first.
TEST(InputGame, MalformedInputScriptLinesEndTheRunWithTheirLine) {
    const char* const lines[] = {
        "1 mouse down 1e300 5", "1 finger down 1 5 -1e12", "1 mouse down 5", "1 finger up 1",
        "1 text 0123456789012345678901234567890123456789", "1 wheel", "1 pinch 2", "-1 key down A",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        InputScript script(std::string("# header\n") + line + "\n");
        kit::Package game = InputGame(3);
        const games::GameResult run = games::RunGame(game);
        EXPECT_TRUE(games::ExitedWith(run, 1)) << run.errors;
        EXPECT_TRUE(run.OutputContains(std::string("line 2 of the input script"))) << run.errors;
    }
}

// A shown virtual key over the top-left 100 x 100 pixels drives key A while a finger is on it; it is
// drawn as a white box; a handle outside the table is an error.
TEST(InputGame, AVirtualKeyIsAKeyUnderAFingerAndAWhiteBoxOnTheScreen) {
    InputScript script("2 finger down 1 50 50\n5 finger up 1 50 50\n");
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    auto code = [&p](const std::string& name, const std::string& body) { return p.AddCode(name, body + "exit.i"); };
    kit::ObjectDef keys{.name = "o_keys"};
    keys.events = {
        {0, 0, code("keys_create", SetGlobal("f", Num(0)) +
                                       SetGlobal("h", Call("virtual_key_add", {Num(0), Num(0), Num(100), Num(100), Num(65)})) +
                                       SayValue("handle ", Global("h")) + Do("virtual_key_show", {Global("h")}))},
        {kStep, kBeginStep, code("keys_begin", SetGlobal("f", Add(Global("f"), Num(1))) +
                                                   InFrame(8, Do("virtual_key_show", {Num(129)})))},
        {kKeyboard, 65, code("keys_k65", Say("held A"))},
        {kKeyPress, 65, code("keys_p65", Say("press A"))},
        {kKeyRelease, 65, code("keys_r65", Say("release A"))},
    };
    games::OneInstanceRoom(p, keys, "r_keys");
    games::RunOptions options;
    const std::string shot = games::FreshDir("shot") + "/keys.png";
    options.extraArgs = {"--screenshot", shot};
    const games::GameResult run = games::RunGame(p, options);
    EXPECT_TRUE(games::LinesInOrder(run, {"handle 1", "held A 3", "press A 3", "held A 4", "held A 5", "release A 6"}));
    EXPECT_FALSE(run.Has("held A 6"));
    EXPECT_TRUE(run.OutputContains("Illegal virtual key handle")) << run.output;
    const kit::PngFile image = kit::ReadPngFile(shot);
    ASSERT_TRUE(image.ok) << run.errors;
    auto pixel = [&image](uint32_t x, uint32_t y) {
        const size_t at = (size_t(y) * image.width + x) * 4;
        return std::vector<uint8_t>(image.rgba.begin() + long(at), image.rgba.begin() + long(at) + 3);
    };
    EXPECT_EQ(pixel(50, 50), (std::vector<uint8_t>{255, 255, 255}));
    EXPECT_EQ(pixel(99, 99), (std::vector<uint8_t>{255, 255, 255}));
    EXPECT_EQ(pixel(101, 50), (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(pixel(300, 300), (std::vector<uint8_t>{0, 0, 0}));
}


// Key and mouse events that destroy their own instance, every instance of their own type or of a
// later type, make new ones, restart or change the room and end the game, while the passes walk
// the lists those events change: the run ends as the game says, with no freed instance touched.
TEST(InputGame, EventsThatDestroyMakeAndChangeRoomsMidPassLeaveThePassesSound) {
    InputScript script(
        "1 key down A\n"
        "2 key up A\n"
        "4 mouse down 10 10\n"
        "6 mouse up 10 10\n"
        "9 mouse down 10 10\n");  // quick after the first: a right press
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    auto code = [&p](const std::string& name, const std::string& body) { return p.AddCode(name, body + "exit.i"); };
    const std::string makeA = Do("instance_create_depth", {Num(0), Num(0), Num(0), Num(0)});
    const std::string makeB = Do("instance_create_depth", {Num(0), Num(0), Num(0), Num(1)});
    kit::ObjectDef a{.name = "o_a"};
    a.events = {
        {kKeyPress, 65, code("a_p65", Show(Str("a press A")) + Do("instance_destroy", {Num(1)}) + makeB)},
        {kKeyRelease, 65, code("a_r65", Show(Str("a release A")) + Do("room_restart"))},
        {kMouse, 53, code("a_m53", Show(Str("a pressed")) + Do("instance_destroy", {Num(1)}) + Do("instance_destroy") + makeB)},
        {kMouse, 50, code("a_m50", Do("instance_destroy", {Num(0)}) + makeA)},
        {kMouse, 11, code("a_m11", Do("instance_destroy") + makeA)},
        {kMouse, 56, code("a_m56", Show(Str("a released")) + Do("room_goto_next") + Do("instance_destroy", {Num(0)}))},
    };
    kit::ObjectDef b{.name = "o_b"};
    b.events = {
        {kKeyPress, 65, code("b_p65", Do("instance_destroy") + makeA)},
        {kKeyboard, 1, code("b_k1", Do("instance_destroy") + makeB)},
        {kMouse, 53, code("b_m53", Do("instance_destroy", {Num(0)}) + makeA)},
        {kMouse, 50, code("b_m50", Do("instance_destroy") + makeB)},
        {kMouse, 56, code("b_m56", Show(Str("b released")) + Do("room_goto_next") + Do("instance_destroy", {Num(1)}) + makeB)},
    };
    kit::ObjectDef c{.name = "o_c"};
    c.events = {
        {kOther, kRoomStart, code("c_start", Show(Str("room 2")))},
        {kMouse, 12, code("c_m12", Show(Str("c pressed")) + Do("instance_destroy", {Num(2)}) + games::EndGame(3) +
                                       makeB)},
        {kMouse, 11, code("c_m11", Do("instance_destroy") + Do("instance_create_depth", {Num(0), Num(0), Num(0), Num(2)}))},
    };
    p.objects = {a, b, c};
    kit::RoomDef r0{.name = "r_first"};
    for (int32_t i = 0; i < 6; ++i) r0.instances.push_back({.object = i % 2, .id = 100001 + i});
    kit::RoomDef r1{.name = "r_second"};
    r1.instances = {{.object = 2, .id = 100007}, {.object = 2, .id = 100008}};
    p.rooms = {r0, r1};
    p.gen8.roomOrder = {0, 1};
    p.gen8.lastInstanceId = 100008;
    games::RunOptions options;
    options.frames = 60;
    const games::GameResult run = games::RunGame(p, options);
    EXPECT_TRUE(games::ExitedWith(run, 3)) << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"a press A", "a release A", "a pressed", "b released", "room 2", "c pressed"}));
}


// Typed text with broken UTF-8 (a lead byte followed by a plain character, a sequence cut short by
// the end of the text): the broken bytes type nothing and the characters around them still count.
TEST(InputGame, BrokenUtf8InTypedTextTypesOnlyTheWholeCharacters) {
    InputScript script("1 text a\xF0" "b\xE2\x82\n1 text \xC3\xA9\n");
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    auto code = [&p](const std::string& name, const std::string& body) { return p.AddCode(name, body + "exit.i"); };
    kit::ObjectDef typist{.name = "o_typist"};
    typist.events = {
        {0, 0, code("typist_create", SetGlobal("f", Num(0)))},
        {kStep, kBeginStep, code("typist_begin", SetGlobal("f", Add(Global("f"), Num(1))) +
                                                     InFrame(4, SayValue("string ", "push.v builtin.keyboard_string\n") +
                                                                    games::EndGame(3)))},
    };
    games::OneInstanceRoom(p, typist, "r_typist");
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 3)) << run.errors;
    EXPECT_TRUE(run.Has("string ab\xC3\xA9")) << run.output;
}

}  // namespace

}  // namespace Input_game
