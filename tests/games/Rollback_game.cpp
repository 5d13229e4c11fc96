// Rollback games run by vantle: a two-player sync test over 300 frames (scripted keys, irandom,
// shared arrays, managed bullets made and destroyed, a synchronised room change) that re-simulates
// every frame identically; a game whose managed instance reads a global outside the saved state,
// caught with the report and the difference; two runs of the sync test whose rollback logs agree;
// a single player moved by its keys; the manual start, leaving the game, the draw-time lock and the
// refusals of the built-ins.
#include <cstdlib>
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace Rollback_game {

namespace {

using namespace gamecode;
using games::InputScript;

// Event type numbers, the first value of an entry in an object's events list; the second is the
// subtype. So {kOther, 77, code} runs the code for other event 77, and a plain step is {kStep, 0,
// code}.
constexpr int32_t kCreate = 0, kStep = 3, kOther = 7, kDraw = 8;

// if (value) { body }
std::string If(const std::string& value, const std::string& body) {
    // The counter runs on for the whole process because pieces made by several calls are joined
    // into one script, where two equal labels would clash. In a nested If the inner call is
    // evaluated first, so it takes the lower number: inner rbskip0, outer rbskip1.
    static int s_label = 0;
    const std::string skip = "rbskip" + std::to_string(s_label++);
    // The value must leave one variant on the stack: conv.v.b turns it into a bool and bf pops it,
    // jumping past the body when it is false.
    return value + "conv.v.b\nbf " + skip + "\n" + body + skip + ":\n";
}
// value == number
std::string Eq(const std::string& value, double number) {
    // The comparison leaves a bool; conv.b.v makes it a variant again, because If begins with
    // conv.v.b.
    return value + Num(number) + "cmp.v.v eq\nconv.b.v\n";
}
// Strictly greater: with the limit 20, a value of 20 is still false and 21 is the first that is
// true.
std::string Gt(const std::string& value, double number) {
    return value + Num(number) + "cmp.v.v gt\nconv.b.v\n";
}
std::string Mul(const std::string& a, const std::string& b) { return a + b + "mul.v.v\n"; }
// The left operand is pushed first, so this is a mod n: frame 150 with n = 10 gives 0, frame 157
// gives 7.
std::string Mod(const std::string& a, double n) { return a + Num(n) + "mod.v.v\n"; }
// Looks the member up by its name at run time, which suits structs whose members the test does not
// declare itself, such as the input struct and the event parameter.
std::string Member(const std::string& value, const std::string& name) {
    return Call("variable_struct_get", {value, Str(name)});
}
std::string Frame() { return "push.v builtin.rollback_current_frame\n"; }
std::string Running() { return "push.v builtin.rollback_game_running\n"; }

// The single layer is always made, even for a room without instances, and its name must stay
// "Instances": scripts pass that name to instance_create_layer. The layer lists the same ids as
// the room's own instances.
kit::RoomDef Room(const std::string& name, std::vector<kit::RoomInstanceDef> instances, int32_t colour = 0) {
    kit::RoomDef r{.name = name, .width = 128, .height = 96, .speed = 60, .colour = colour, .flags = kit::kRoomLayered};
    r.instances = instances;
    std::vector<int32_t> ids;
    for (const auto& i : instances) ids.push_back(i.id);
    r.layers = {{.name = "Instances", .id = 1, .kind = 2, .depth = 0, .instances = ids}};
    return r;
}

// Objects: 0 oGame (unmanaged: sets the game up), 1 oPlayer, 2 oBullet.
// drawRandoms: irandom calls in the player's draw event, which must not touch the simulation's
// generator.
kit::Package SyncTestGame(bool randomInput, int drawRandoms = 0) {
    // The argument equals the highest instance id that the rooms place: 100001 here, 100002 in the
    // game that places two.
    kit::Package p = games::RoomZeroPackage(100001);
    kit::ObjectDef game{.name = "oGame"};
    // 1 is the index of oPlayer in p.objects, so this call depends on the order in which the
    // objects are listed below.
    std::string setup = Do("rollback_define_player", {Num(1)});
    // The tests that compare two runs need the same input in both, so they switch the random input
    // off before the game is made.
    if (!randomInput) setup += Do("rollback_use_random_input", {Num(0)});
    // With the player count alone the game starts as a sync test. A second argument of 0 asks for
    // a normal session instead, which starts as single player for 1 and is refused for 2.
    setup += Do("rollback_create_game", {Num(2)});
    game.events = {{kCreate, 0, p.AddCode("vsl_Object_oGame_Create_0", setup + "exit.i")}};

    kit::ObjectDef player{.name = "oPlayer", .managed = true};
    // Prints a line such as "made player 0 local 1 type User" for the tests to look for. The array
    // is then stored under two names, bag and same, and the step grows it through the second one,
    // so the saved state holds an array reached from two members.
    const std::string playerCreate =
        ShowString(Add(Add(Str("made "), Self("player_name")),
                       Add(Add(Str(" local "), Call("string", {Self("player_local")})),
                           Add(Str(" type "), Self("player_type"))))) +
        SetSelf("bag", Call("array_create", {Num(2), Num(0)})) +
                                     SetSelf("same", Self("bag")) + SetSelf("shots", Num(0)) + "exit.i";
    // While right is held x grows by 2 plus irandom(3), so by 2 to 5 a frame, which makes the
    // position depend on both the input and the generator. A press of space adds 5 to y once.
    // Frames divisible by 10 fire a bullet. At frame 150 player 0 alone asks for the second room,
    // so the request is not made once per player.
    const std::string playerStep =
        SetSelf("inp", Call("rollback_get_input")) +
        SetSelf("x", Add(Self("x"), Add(Mul(Member(Self("inp"), "right"), Num(2)), Call("irandom", {Num(3)})))) +
        SetSelf("y", Add(Self("y"), Mul(Member(Self("inp"), "space_pressed"), Num(5)))) +
        Do("array_push", {Self("same"), Self("x")}) +
        If(Eq(Mod(Frame(), 10), 0),
           SetSelf("shots", Add(Self("shots"), Num(1))) +
               Do("instance_create_layer", {Self("x"), Self("y"), Str("Instances"), Num(2)})) +
        If(Eq(Self("player_id"), 0), If(Eq(Frame(), 150), Do("room_goto", {Num(1)}))) + "exit.i";
    player.events = {{kCreate, 0, p.AddCode("vsl_Object_oPlayer_Create_0", playerCreate)},
                     {kStep, 0, p.AddCode("vsl_Object_oPlayer_Step_0", playerStep)}};
    // Without draw randoms the object gets no draw event of its own, so the quiet and the busy
    // game differ in nothing but the numbers drawn there.
    if (drawRandoms > 0) {
        std::string draw;
        for (int i = 0; i < drawRandoms; ++i) draw += Do("irandom", {Num(100)});
        player.events.push_back({kDraw, 0, p.AddCode("vsl_Object_oPlayer_Draw_0", draw + "exit.i")});
    }

    kit::ObjectDef bullet{.name = "oBullet", .managed = true};
    // life is raised before it is tested, so a bullet moves 21 times, 63 pixels in all, and is
    // destroyed in the step that brings life to 21. As shots come 10 frames apart, bullets of
    // different ages exist together.
    const std::string bulletStep = SetSelf("x", Add(Self("x"), Num(3))) + SetSelf("life", Add(Self("life"), Num(1))) +
                                   If(Gt(Self("life"), 20), Do("instance_destroy")) + "exit.i";
    // The step reads life before it writes it, so the create event has to set it first.
    bullet.events = {{kCreate, 0, p.AddCode("vsl_Object_oBullet_Create_0", SetSelf("life", Num(0)) + "exit.i")},
                     {kStep, 0, p.AddCode("vsl_Object_oBullet_Step_0", bulletStep)}};
    // The position in this list is the object index that the scripts and rooms use: 0 is placed in
    // rm_one, 1 is the player object and 2 is what the player's step creates.
    p.objects = {game, player, bullet};
    // Neither room places a player: the session makes the player objects, and does so again after
    // the room change. oGame is not persistent, so the session has to go on in rm_two without it.
    p.rooms = {Room("rm_one", {{.object = 0, .id = 100001}}), Room("rm_two", {})};
    p.gen8.roomOrder = {0, 1};
    return p;
}

// A key held over frames first..last: the platform repeats its down event every frame.
std::string Hold(const std::string& key, int first, int last) {
    std::string lines;
    for (int f = first; f <= last; ++f) lines += std::to_string(f) + " key down " + key + "\n";
    // The release falls on the frame after the last: Hold("Right", 5, 40) writes key down for
    // frames 5 to 40 and key up for 41, and Hold("Space", 60, 60) is one down followed by an up at
    // 61.
    return lines + std::to_string(last + 1) + " key up " + key + "\n";
}

// Cuts off whatever the log writes before the frame text, together with the three characters " :
// ", so that lines of two runs can be compared. The result is empty when the log is off, which is
// why the callers also check its size.
std::vector<std::string> SavedFrameLines(const games::GameResult& run) {
    std::vector<std::string> lines;
    for (const std::string& line : run.lines) {
        const size_t at = line.find(" : === Saved frame info ");
        if (at != std::string::npos) lines.push_back(line.substr(at + 3));
    }
    return lines;
}

TEST(RollbackGame, ATwoPlayerSyncTestResimulatesEveryFrameIdentically) {
    // The second stretch of Right begins after the room change of frame 150, so scripted input is
    // applied in both rooms.
    InputScript keys(Hold("Right", 5, 40) + Hold("Space", 60, 60) + Hold("Right", 170, 200));
    kit::Package game = SyncTestGame(true);
    games::RunOptions options;
    options.frames = 300;
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    // The lines about making the players are expected twice, once for each room.
    EXPECT_TRUE(games::LinesInOrder(run, {"Starting in local synctest mode, all events will fire twice.",
                                          "Game is running! You are player 0.", "Creating 2 player objects in room.",
                                          "made player 0 local 1 type User", "made player 1 local 0 type Guest",
                                          "Creating 2 player objects in room.", "made player 0 local 1 type User",
                                          "made player 1 local 0 type Guest"}))
        << run.output;
    // This line shows that the run got as far as the synchronised room change, so the missing
    // mismatch below does not come from a session that stopped early.
    EXPECT_TRUE(run.HasPrefix("Success sync_on_frame: ")) << run.output;
    EXPECT_EQ(run.errors.find("does not match"), std::string::npos) << run.errors;
}

TEST(RollbackGame, TwoRunsWithoutRandomInputSaveTheSameFrames) {
    // Set before the runs so that the game writes its saved frames to the log, and removed after
    // both so that later tests run without it.
    setenv("ggpo_log", "true", 1);
    kit::Package game = SyncTestGame(false);
    games::RunOptions options;
    options.frames = 60;
    const games::GameResult first = games::RunGame(game, options);
    const games::GameResult second = games::RunGame(game, options);
    unsetenv("ggpo_log");
    EXPECT_TRUE(games::ExitedWith(first, 0)) << first.errors;
    const std::vector<std::string> a = SavedFrameLines(first), b = SavedFrameLines(second);
    // Two empty lists would compare equal, so the size check gives the comparison its meaning. One
    // list is enough, since equality carries the size over to the other.
    EXPECT_GT(a.size(), 50u);
    EXPECT_EQ(a, b);
}

TEST(RollbackGame, RandomNumbersDrawnInDrawEventsLeaveTheSimulationsNumbers) {
    setenv("ggpo_log", "true", 1);
    games::RunOptions options;
    options.frames = 40;
    // The player's step draws irandom(3) itself. If the three draw-time calls advanced the same
    // generator, x would move differently in the busy game and the saved frames would part.
    kit::Package quiet = SyncTestGame(false), busy = SyncTestGame(false, 3);
    const games::GameResult a = games::RunGame(quiet, options);
    const games::GameResult b = games::RunGame(busy, options);
    unsetenv("ggpo_log");
    EXPECT_TRUE(games::ExitedWith(b, 0)) << b.errors;
    EXPECT_GT(SavedFrameLines(a).size(), 30u);
    EXPECT_EQ(SavedFrameLines(a), SavedFrameLines(b));
}

TEST(RollbackGame, AManagedInstanceFedFromOutsideTheStateIsReported) {
    kit::Package p = games::RoomZeroPackage(100002);
    kit::ObjectDef game{.name = "oGame"};
    game.events = {{kCreate, 0,
                    p.AddCode("vsl_Object_oGame_Create_0",
                              SetGlobal("n", Num(0)) + Do("rollback_create_game", {Num(1)}) + "exit.i")}};
    kit::ObjectDef drifter{.name = "oDrifter", .managed = true};
    // Loading a frame restores x but not global.n, which lies outside the saved state. The step
    // that first left x at 2 therefore counts n on to 3 when it runs again, and these are the two
    // numbers in the expected difference line.
    drifter.events = {{kStep, 0,
                       p.AddCode("vsl_Object_oDrifter_Step_0",
                                 If(Running(), SetGlobal("n", Add(Global("n"), Num(1))) + SetSelf("x", Global("n"))) +
                                     "exit.i")}};
    p.objects = {game, drifter};
    p.rooms = {Room("rm", {{.object = 0, .id = 100001}, {.object = 1, .id = 100002}})};
    games::RunOptions options;
    options.frames = 4;
    const games::GameResult run = games::RunGame(p, options);
    // A mismatch is reported but does not end the game, so the exit code is still 0.
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_NE(run.errors.find("Checksum for frame 2 does not match saved ("), std::string::npos) << run.errors;
    int summaries = 0;
    // The comparison is true or false and adds 1 or 0. At least two summaries are expected,
    // because a mismatch is between two states.
    for (const std::string& line : run.lines) summaries += line == "** state summary **";
    EXPECT_GE(summaries, 2);
    EXPECT_TRUE(run.Has("Instance 0 (oDrifter) diff in i_x: 2.000000 3.000000")) << run.output;
}

TEST(RollbackGame, ASinglePlayerMovesWithItsKeys) {
    // Right is held for 10 frames and Down for 5, at 4 pixels a frame: 40 and 20 pixels if no
    // frame is lost.
    InputScript keys(Hold("Right", 3, 12) + Hold("Down", 16, 20));
    kit::Package p = games::RoomZeroPackage(100001);
    kit::ObjectDef game{.name = "oGame"};
    game.events = {{kCreate, 0,
                    p.AddCode("vsl_Object_oGame_Create_0",
                              Do("rollback_define_player", {Num(1)}) +
                                  Do("rollback_create_game", {Num(1), Num(0)}) + "exit.i")}};
    kit::ObjectDef player{.name = "oPlayer", .managed = true};
    const std::string step =
        SetSelf("inp", Call("rollback_get_input")) +
        SetSelf("x", Add(Self("x"), Mul(Member(Self("inp"), "right"), Num(4)))) +
        SetSelf("y", Add(Self("y"), Mul(Member(Self("inp"), "down"), Num(4)))) +
        ShowString(Add(Add(Str("at "), Call("string", {Self("x")})), Add(Str(" "), Call("string", {Self("y")})))) +
        "exit.i";
    // Colour 255 is pure red, as red is the low byte. The final 0 asks for a filled rectangle,
    // which spans x to x + 7, so the point 3 pixels in from its corner lies well inside.
    const std::string draw = Do("draw_set_colour", {Num(255)}) +
                             Do("draw_rectangle", {Self("x"), Self("y"), Add(Self("x"), Num(7)),
                                                   Add(Self("y"), Num(7)), Num(0)}) +
                             "exit.i";
    player.events = {{kStep, 0, p.AddCode("vsl_Object_oPlayer_Step_0", step)},
                     {kDraw, 0, p.AddCode("vsl_Object_oPlayer_Draw_0", draw)}};
    p.objects = {game, player};
    p.rooms = {Room("rm", {{.object = 0, .id = 100001}})};
    games::RunOptions options;
    options.frames = 30;
    // The image has the size of the room, so room coordinates can be used directly as pixel
    // positions.
    const auto shot = games::RunScreenshot(p, "128x96", options);
    EXPECT_TRUE(games::ExitedWith(shot.run, 0)) << shot.run.output << shot.run.errors;
    EXPECT_TRUE(shot.run.Has("Starting in single player mode.")) << shot.run.output;
    std::string last;
    // Later lines overwrite earlier ones, leaving the position printed by the last step, which is
    // the one to compare with the picture.
    for (const std::string& line : shot.run.lines)
        if (line.rfind("at ", 0) == 0) last = line;
    int x = 0, y = 0;
    ASSERT_EQ(std::sscanf(last.c_str(), "at %d %d", &x, &y), 2) << shot.run.output;
    // The bounds allow two lost frames for each key: 8 frames of Right make 32 and 3 frames of
    // Down make 12.
    EXPECT_GE(x, 32) << shot.run.output;
    EXPECT_GE(y, 12);
    ASSERT_TRUE(shot.image.ok);
    EXPECT_EQ(shot.At(x + 3, y + 3), (games::Rgba{255, 0, 0, 255}));
    // With x at least 32 the square no longer covers the corner, so red here would mean that it
    // was drawn where it had not moved.
    EXPECT_NE(shot.At(3, 3), (games::Rgba{255, 0, 0, 255}));
}

// Objects: 0 oGame (unmanaged, persistent): manual start at step 5, a room change at step 12 and
// leaving at step 20, counting its steps in global.f; 1 oPlayer (managed), which tries to move in
// its draw event.
kit::Package LifecycleGame() {
    kit::Package p = games::RoomZeroPackage(100001);
    // Persistent because its step count must go on after the room change at 12 to reach the leave
    // at 20 and the end at 24.
    kit::ObjectDef game{.name = "oGame", .persistent = true};
    // Manual start is chosen before the game is made, so that the session waits through the first
    // steps until rollback_start_game is called at step 5.
    const std::string create = SetGlobal("f", Num(0)) + Do("rollback_use_manual_start") +
                               Do("rollback_define_player", {Num(1)}) +
                               Do("rollback_create_game", {Num(1), Num(0)}) + "exit.i";
    // The counter is raised and printed before the tests, so an action belongs to the "step N"
    // line just above it in the output.
    const std::string step =
        SetGlobal("f", Add(Global("f"), Num(1))) +
        ShowString(Add(Str("step "), Call("string", {Global("f")}))) +
        If(Eq(Global("f"), 5), Show(Str("start")) + Do("rollback_start_game")) +
        If(Eq(Global("f"), 12), Do("room_goto", {Num(1)})) +
        If(Eq(Global("f"), 20), Show(Str("leave")) + Do("rollback_leave_game")) +
        If(Eq(Global("f"), 24), games::EndGame(0)) + "exit.i";
    // first_start tells the two deliveries of this event apart: 1 when the session starts and 0
    // after the room change.
    const std::string gameStart =
        ShowString(Add(Str("event 77 first_start "), Call("string", {Member("push.v builtin.rollback_event_param\n",
                                                                                "first_start")}))) +
        ShowString(Add(Str("event id "), Call("string", {"push.v builtin.rollback_event_id\n"}))) + "exit.i";
    game.events = {{kCreate, 0, p.AddCode("vsl_Object_oGame_Create_0", create)},
                   {kStep, 0, p.AddCode("vsl_Object_oGame_Step_0", step)},
                   {kOther, 77, p.AddCode("vsl_Object_oGame_Other_77", gameStart)}};
    kit::ObjectDef player{.name = "oPlayer", .managed = true};
    const std::string playerCreate =
        ShowString(Add(Add(Str("player "), Self("player_name")),
                       Add(Add(Str(" local "), Call("string", {Self("player_local")})),
                           Add(Str(" type "), Self("player_type"))))) +
        "exit.i";
    // The write to x is refused while drawing. The try block turns that error into printed lines,
    // so the game goes on to the later steps.
    const std::string draw = games::TryShowMessage("draw", SetSelf("x", Num(5))) + "exit.i";
    player.events = {{kCreate, 0, p.AddCode("vsl_Object_oPlayer_Create_0", playerCreate)},
                     {kDraw, 0, p.AddCode("vsl_Object_oPlayer_Draw_0", games::WithLabelOffsets(draw), 1)}};
    p.objects = {game, player};
    p.rooms = {Room("rm_one", {{.object = 0, .id = 100001}}), Room("rm_two", {})};
    p.gen8.roomOrder = {0, 1};
    return p;
}

TEST(RollbackGame, ManualStartRoomChangeLeaveAndTheDrawLock) {
    kit::Package game = LifecycleGame();
    games::RunOptions options;
    options.frames = 40;
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    // Other lines may stand between the expected ones, as steps 2 to 4 do. The start at step 5
    // makes step 6 frame 0 of the session, so the room change asked for at step 12 is reported for
    // frame 6.
    EXPECT_TRUE(games::LinesInOrder(run, {
        "Starting in single player mode.", "step 1", "step 5", "start", "Game is running! You are player 0.",
        "event 77 first_start 1", "event id 0", "Creating 1 player objects in room.", "player player 0 local 1 type User",
        "step 6", "caught draw",
        "Writing to variable 'x' in managed object 'oPlayer' which is read-only. Managed object can't be changed "
        "during the draw event",
        "step 12", "Success sync_on_frame: 6, change room to 1.", "Creating 1 player objects in room.",
        "player player 0 local 1 type User", "event 77 first_start 0", "step 13", "step 20", "leave",
        "Resetting the game state", "step 21"}))
        << run.output;
    // The frame that tears the session down steps nothing.
    size_t reset = 0;
    for (size_t i = 0; i < run.lines.size(); ++i)
        if (run.lines[i] == "Resetting the game state") reset = i;
    // Zero means that the line was not found. The check must stop the test here, because reset is
    // unsigned and reset - 1 would wrap round to a huge index.
    ASSERT_GT(reset, 0u);
    EXPECT_EQ(run.lines[reset - 1], "leave");
    // Game start 77 is delivered for 1003 without an event 78; the game has 1 player.
    EXPECT_FALSE(run.OutputContains("Failed to get user info"));
}

// Refusals: each call in its own try block, so the game goes on.
TEST(RollbackGame, TheBuiltInsRefuseWhatTheyCannotDo) {
    // The order matters: both input definitions are expected to fail as coming too late, although
    // no create call here succeeds, so they must stay after those calls. The first passes 0
    // instead of a struct and still gets the same message.
    std::string create =
        ShowString(Add(Str("confirmed "), Call("string", {"push.v builtin.rollback_confirmed_frame\n"}))) +
        ShowString(Add(Str("sync "), Call("string", {Call("rollback_sync_on_frame")}))) +
        games::TryShowMessage("five", Do("rollback_create_game", {Num(5)})) +
        games::TryShowMessage("input", Do("rollback_get_input", {Num(0)})) +
        games::TryShowMessage("multi", Do("rollback_create_game", {Num(2), Num(0)})) +
        games::TryShowMessage("mockdef", Do("rollback_define_input", {"push.i 0\nconv.i.v\n"})) +
        ShowString(Add(Str("join "), Call("string", {Call("rollback_join_game")}))) +
        games::TryShowMessage("late", Do("rollback_define_input", {games::Struct({{"fire", Num(32)}})})) +
        games::TryShowMessage("same", Do("rollback_define_player", {Num(-1)})) + Show(Str("done"));
    kit::Package game = games::GameWithScripts(create, {});
    const games::GameResult run = games::RunGame(game);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {
        "confirmed -1", "sync 0", "caught five",
        "rollback_create_game, number of players set to 5 but must be in the range 1 to 4.", "caught input",
        "Do not read player input before the game has started. Call to rollback_get_input().", "caught multi",
        "Multiplayer rollback is only supported in the wavehub target.", "caught mockdef",
        "rollback_define_input must be called before rollback_create_game and rollback_join_game.",
        "Warning: You can only join multiplayer games in the wavehub target.", "join 0", "caught late",
        "rollback_define_input must be called before rollback_create_game and rollback_join_game.", "done"}))
        << run.output;
    // The same object as defined (none) is not a change.
    EXPECT_FALSE(run.Has("caught same")) << run.output;
}

TEST(RollbackGame, AnInputDefinitionWiderThanTheSessionCarriesIsRefused) {
    // Starts from a new empty array on each use, so the second definition does not add to the
    // codes of the first. Codes count up from 300, so 241 of them end at 540 and 240 end at 539.
    auto definition = [](int count) {
        // `count` key codes (never held: they are not keys) under one label.
        return SetGlobal("codes", Call("array_create", {Num(0)})) + [&] {
                   // Built in a lambda that is called on the spot, so that the loop can stand
                   // inside the one expression that joins the script.
                   std::string pushes;
                   for (int i = 0; i < count; ++i) pushes += Do("array_push", {Global("codes"), Num(300 + i)});
                   return pushes;
               }() + Do("rollback_define_input", {games::Struct({{"keys", Global("codes")}})});
    };
    // The refused definition comes first on purpose: the one that just fits is accepted afterwards
    // and its size ends at 240 bits, which shows that nothing of the refused one was kept. Each
    // key code takes one bit.
    const std::string create = games::TryShowMessage("wide", definition(241)) + Show(Str("between")) +
                               games::TryShowMessage("fits", definition(240)) + Show(Str("done"));
    kit::Package game = games::GameWithScripts(create, {});
    const games::GameResult run = games::RunGame(game);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"Pushing 'keys' with keycode '540' to input definition, size 241 bits.",
                                          "caught wide", "Input definition of 241 bits is larger than 240 bits.",
                                          "between", "Pushing 'keys' with keycode '539' to input definition, size 240 bits.",
                                          "done"}))
        << run.output;
    EXPECT_FALSE(run.Has("caught fits"));
}

}  // namespace

}  // namespace Rollback_game
