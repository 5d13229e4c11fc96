// Rollback games that attack the built-ins from the outside: numbers no integer holds, a game made
// again from inside the manager's own session events, errors raised half-way through reading an
// input definition, and the game restarted or ended while a sync test runs.
#include <csignal>
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace RollbackReview_game {

namespace {

using namespace gamecode;

constexpr int32_t kCreate = 0, kStep = 3, kOther = 7;

std::string If(const std::string& value, const std::string& body) {
    static int s_label = 0;
    const std::string skip = "rvskip" + std::to_string(s_label++);
    return value + "conv.v.b\nbf " + skip + "\n" + body + skip + ":\n";
}
std::string Eq(const std::string& value, double number) { return value + Num(number) + "cmp.v.v eq\nconv.b.v\n"; }
std::string Lt(const std::string& value, double number) { return value + Num(number) + "cmp.v.v lt\nconv.b.v\n"; }
std::string Running() { return "push.v builtin.rollback_game_running\n"; }
std::string Frame() { return "push.v builtin.rollback_current_frame\n"; }
// A real far outside every integer the built-ins keep.
std::string Huge() { return Num(1e300); }

kit::RoomDef Room(const std::string& name, std::vector<kit::RoomInstanceDef> instances) {
    kit::RoomDef r{.name = name, .width = 64, .height = 64, .speed = 60, .colour = 0, .flags = kit::kRoomLayered};
    r.instances = instances;
    std::vector<int32_t> ids;
    for (const auto& i : instances) ids.push_back(i.id);
    r.layers = {{.name = "Instances", .id = 1, .kind = 2, .depth = 0, .instances = ids}};
    return r;
}

// One unmanaged oGame: `create` in its create event, `step` in its step event, `other78` in its
// session event; the game ends itself after 30 frames.
kit::Package OneObjectGame(const std::string& create, const std::string& step, const std::string& other78 = "") {
    kit::Package p = games::RoomZeroPackage(100001);
    kit::ObjectDef game{.name = "oGame"};
    const std::string stepAll = SetGlobal("f", Add(Global("f"), Num(1))) + step +
                                If(Eq(Global("f"), 30), games::EndGame(0)) + "exit.i";
    game.events = {{kCreate, 0, p.AddCode("vsl_Object_oGame_Create_0", SetGlobal("f", Num(0)) + create + "exit.i")},
                   {kStep, 0, p.AddCode("vsl_Object_oGame_Step_0", stepAll)}};
    if (!other78.empty()) game.events.push_back({kOther, 78, p.AddCode("vsl_Object_oGame_Other_78", other78 + "exit.i")});
    p.objects = {game};
    p.rooms = {Room("rm", {{.object = 0, .id = 100001}})};
    return p;
}

bool Clean(const games::GameResult& run) {
    return games::ExitedWith(run, 0) && run.errors.find("runtime error") == std::string::npos &&
           run.errors.find("AddressSanitizer") == std::string::npos &&
           run.errors.find("LeakSanitizer") == std::string::npos;
}

// Fault: the player ids and key codes of the input built-ins are converted from the script's real
// with a plain cast, which is undefined for a real outside int32 (the sanitizer build stops on it;
// the optimised build reads an arbitrary id). PZGI32 and the other typed getters saturate.
TEST(RollbackReviewGame, RealsOutsideInt32InTheInputBuiltInsAreReadSafely) {
    const std::string single = Do("rollback_create_game", {Num(1), Num(0)});
    const struct {
        const char* name;
        std::string create, step;
    } cases[] = {
        {"mock player id", Do("rollback_define_mock_input", {Huge(), games::Struct({{"a", Num(65)}})}), ""},
        {"mock key code", Do("rollback_define_mock_input", {Num(1), games::Struct({{"a", Huge()}})}), ""},
        {"input key code", Do("rollback_define_input", {games::Struct({{"a", Huge()}})}), ""},
        {"input key code in an array", Do("rollback_define_input", {games::Struct({{"a", games::Array({Huge()})}})}), ""},
        {"get_input player id", single, If(Running(), Do("rollback_get_input", {Huge()}))},
        {"get_info player id", single, If(Running(), Do("rollback_get_info", {Huge()}))},
        {"player_id member", single + SetSelf("player_id", Huge()), If(Running(), Do("rollback_get_input"))},
    };
    for (const auto& c : cases) {
        // Errors the built-ins raise for such values are fine; a sanitizer stop is not.
        kit::Package game = OneObjectGame(c.create, c.step);
        games::RunOptions options;
        options.frames = 40;
        const games::GameResult run = games::RunGame(game, options);
        EXPECT_EQ(run.errors.find("runtime error"), std::string::npos) << c.name << "\n" << run.errors;
        EXPECT_NE(run.signal, SIGABRT) << c.name;
    }
}

// Fault: a back end replaced while one of its operations runs is kept in a four-slot list; a game
// that makes its game again from its session event (other event 78, here for the preferences event
// 1014 that rollback_create_game itself raises) five levels deep deletes the back end whose SendPrefs
// is still on the stack, which then writes to freed memory (heap-use-after-free under the sanitizer).
TEST(RollbackReviewGame, MakingTheGameAgainFromTheSessionEventKeepsTheRunningBackEnd) {
    const std::string create = SetGlobal("n", Num(0)) +
                               Do("rollback_use_player_prefs", {games::Struct({{"colour", Num(3)}})}) +
                               Do("rollback_create_game", {Num(1), Num(0)});
    const std::string again = If(Lt(Global("n"), 5), SetGlobal("n", Add(Global("n"), Num(1))) +
                                                          Do("rollback_create_game", {Num(1), Num(0)}));
    kit::Package game = OneObjectGame(create, "", again);
    games::RunOptions options;
    options.frames = 40;
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_TRUE(Clean(run)) << run.output << run.errors;
}

// The same with a step event: the sync test re-simulates a frame from inside its AdvanceFrame; a
// step that makes the game five times while that runs deletes the back end re-simulating it.
TEST(RollbackReviewGame, MakingTheGameAgainWhileTheSyncTestResimulatesKeepsTheRunningBackEnd) {
    const std::string create = SetGlobal("k", Num(0)) + Do("rollback_create_game", {Num(2)});
    std::string five;
    for (int i = 0; i < 5; ++i) five += Do("rollback_create_game", {Num(2)});
    // The step of frame 3 runs twice: once simulated, once re-simulated; the second time re-makes.
    const std::string step =
        If(Running(), If(Eq(Frame(), 3), SetGlobal("k", Add(Global("k"), Num(1))) + If(Eq(Global("k"), 2), five)));
    kit::Package game = OneObjectGame(create, step);
    games::RunOptions options;
    options.frames = 40;
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_TRUE(Clean(run)) << run.output << run.errors;
}

// Fault class: the input definitions copy the struct's members and free the copies at the end; an
// error raised (thrown) half-way leaves the copies unfreed.
TEST(RollbackReviewGame, AnInputDefinitionRefusedHalfWayLeaksNothing) {
    const std::string text = Add(Str("made "), Str("at run time"));
    const std::string create =
        games::TryShowMessage("def", Do("rollback_define_input", {games::Struct({{"a", text}, {"b", Num(65)}})})) +
        games::TryShowMessage("dup", Do("rollback_define_input",
                                        {games::Struct({{"n", text}, {"a", Num(65)}, {"b", Num(65)}})})) +
        games::TryShowMessage("mock", Do("rollback_define_mock_input", {Num(1), games::Struct({{"a", text}})})) +
        Show(Str("done"));
    kit::Package game = games::GameWithScripts(create, {});
    const games::GameResult run = games::RunGame(game);
    EXPECT_TRUE(run.Has("done")) << run.output;
    EXPECT_TRUE(Clean(run)) << run.output << run.errors;
}

// game_restart and game_end from a managed instance's step while a two-player sync test runs.
kit::Package EndingGame(const std::string& ending) {
    kit::Package p = games::RoomZeroPackage(100002);
    kit::ObjectDef game{.name = "oGame"};
    game.events = {{kCreate, 0,
                    p.AddCode("vsl_Object_oGame_Create_0",
                              If(Eq(Call("variable_global_exists", {Str("runs")}), 0), SetGlobal("runs", Num(0))) +
                                  SetGlobal("runs", Add(Global("runs"), Num(1))) +
                                  ShowString(Add(Str("run "), Call("string", {Global("runs")}))) +
                                  If(Lt(Global("runs"), 3), Do("rollback_create_game", {Num(2)})) + "exit.i")}};
    kit::ObjectDef thing{.name = "oThing", .managed = true};
    thing.events = {{kStep, 0,
                     p.AddCode("vsl_Object_oThing_Step_0",
                               SetSelf("x", Add(Self("x"), Num(1))) + If(Eq(Frame(), 8), ending) + "exit.i")}};
    p.objects = {game, thing};
    p.rooms = {Room("rm", {{.object = 0, .id = 100001}, {.object = 1, .id = 100002}})};
    return p;
}

TEST(RollbackReviewGame, RestartAndEndDuringASyncTest) {
    for (const std::string& ending : {Do("game_restart"), games::EndGame(0)}) {
        kit::Package game = EndingGame(ending);
        games::RunOptions options;
        options.frames = 60;
        const games::GameResult run = games::RunGame(game, options);
        EXPECT_TRUE(Clean(run)) << run.output << run.errors;
    }
}

}  // namespace

}  // namespace RollbackReview_game

namespace RollbackReview_game {

namespace {

// A managed instance whose state differs on every re-simulation in all its kinds of members (a
// real, a long string, an array, a nested struct, an instance made and destroyed): the report and
// the differences must be written without a fault, and the game goes on.
TEST(RollbackReviewGame, DriftInEveryKindOfMemberIsReportedSafely) {
    kit::Package p = games::RoomZeroPackage(100002);
    kit::ObjectDef game{.name = "oGame"};
    game.events = {{kCreate, 0,
                    p.AddCode("vsl_Object_oGame_Create_0",
                              SetGlobal("n", Num(0)) + Do("rollback_create_game", {Num(2)}) + "exit.i")}};
    kit::ObjectDef drifter{.name = "oDrifter", .managed = true};
    const std::string text = Call("string_repeat", {Call("string", {Global("n")}), Num(300)});
    const std::string step =
        If(Running(),
           SetGlobal("n", Add(Global("n"), Num(1))) + SetSelf("x", Global("n")) + SetSelf("s", text) +
               SetSelf("a", Call("array_create", {Add(Call("floor", {Global("n")}), Num(1)), Global("n")})) +
               SetSelf("t", games::Struct({{"inner", games::Struct({{"v", Global("n")}, {"w", text}})}})) +
               If(Eq(Call("floor", {Global("n")}), 7),
                  Do("instance_create_layer", {Num(1), Num(1), Str("Instances"), Num(1)})) +
               If(Eq(Call("floor", {Global("n")}), 9), Do("instance_destroy"))) +
        "exit.i";
    drifter.events = {{kStep, 0, p.AddCode("vsl_Object_oDrifter_Step_0", step)}};
    p.objects = {game, drifter};
    p.rooms = {Room("rm", {{.object = 0, .id = 100001}, {.object = 1, .id = 100002}})};
    games::RunOptions options;
    options.frames = 30;
    const games::GameResult run = games::RunGame(p, options);
    EXPECT_TRUE(Clean(run)) << run.output.substr(run.output.size() > 4000 ? run.output.size() - 4000 : 0)
                            << run.errors.substr(0, 4000);
    EXPECT_NE(run.errors.find("does not match saved ("), std::string::npos);
}

// Room changes at random frames (the simulation's generator) over 120 frames of a two-player sync test with bullets (managed,
// deferred destruction) and the log on: every saved frame is loaded back without an assertion.
TEST(RollbackReviewGame, RoomChangesEveryFewFramesInASyncTest) {
    kit::Package p = games::RoomZeroPackage(100001);
    kit::ObjectDef game{.name = "oGame", .persistent = true};
    game.events = {{kCreate, 0,
                    p.AddCode("vsl_Object_oGame_Create_0",
                              Do("rollback_define_player", {Num(1)}) + Do("rollback_create_game", {Num(2)}) +
                                  "exit.i")}};
    kit::ObjectDef player{.name = "oPlayer", .managed = true};
    const std::string stepSimple =
        Do("instance_create_layer", {Self("x"), Self("y"), Str("Instances"), Num(2)}) +
        If(Eq(Self("player_id"), 0),
           Do("room_goto", {Call("choose", {Num(0), Num(1)})})) +
        "exit.i";
    player.events = {{kStep, 0, p.AddCode("vsl_Object_oPlayer_Step_0", stepSimple)}};
    kit::ObjectDef bullet{.name = "oBullet", .managed = true};
    bullet.events = {{kStep, 0,
                      p.AddCode("vsl_Object_oBullet_Step_0",
                                SetSelf("x", Add(Self("x"), Num(1))) +
                                    If(Eq(Call("irandom", {Num(2)}), 0), Do("instance_destroy")) + "exit.i")}};
    p.objects = {game, player, bullet};
    p.rooms = {Room("rm_one", {{.object = 0, .id = 100001}}), Room("rm_two", {})};
    p.gen8.roomOrder = {0, 1};
    games::RunOptions options;
    options.frames = 120;
    const games::GameResult run = games::RunGame(p, options);
    EXPECT_TRUE(Clean(run)) << run.output.substr(run.output.size() > 4000 ? run.output.size() - 4000 : 0)
                            << run.errors.substr(0, 4000);
    EXPECT_EQ(run.errors.find("does not match"), std::string::npos) << run.errors.substr(0, 4000);
    EXPECT_TRUE(run.HasPrefix("Success sync_on_frame: "));
}

}  // namespace

}  // namespace RollbackReview_game

namespace RollbackReview_game {

namespace {

// Hostile preferences: a struct that holds itself (accepted: the writer keeps references), a
// method, a text too large for the record; then a
// sync test made with good preferences, read back for players in and out of range.
TEST(RollbackReviewGame, HostilePreferencesAreRefusedAndTheEarlierOnesKept) {
    const std::string create =
        SetGlobal("loop", games::Struct({{"a", Num(1)}})) +
        Do("variable_struct_set", {Global("loop"), Str("me"), Global("loop")}) +
        games::TryShowMessage("loop", Do("rollback_use_player_prefs", {Global("loop")})) +
        games::TryShowMessage("method", Do("rollback_use_player_prefs",
                                           {games::Struct({{"m", games::Method(games::BuiltinIndex("string_length"))}})})) +
        games::TryShowMessage("big", Do("rollback_use_player_prefs",
                                        {games::Struct({{"t", Call("string_repeat", {Str("x"), Num(100000)})}})})) +
        Do("rollback_use_player_prefs", {games::Struct({{"colour", Num(7)}})}) +
        games::TryShowMessage("big2", Do("rollback_set_player_prefs",
                                         {games::Struct({{"t", Call("string_repeat", {Str("y"), Num(900)})}})})) +
        Do("rollback_create_game", {Num(3)}) +
        ShowString(Add(Str("p0 "), Call("string", {Call("rollback_get_player_prefs", {Num(0)})}))) +
        ShowString(Add(Str("p2 "), Call("string", {Call("rollback_get_player_prefs", {Num(2)})}))) +
        ShowString(Add(Str("p9 "), Call("string", {Call("rollback_get_player_prefs", {Num(9)})}))) +
        ShowString(Add(Str("pm "), Call("string", {Call("rollback_get_player_prefs", {Num(-1)})}))) +
        games::TryShowMessage("chat", Do("rollback_chat", {Call("string_repeat", {Str("z"), Num(100000)}), Num(1e300)})) +
        Show(Str("done"));
    kit::Package game = games::GameWithScripts(create, {});
    const games::GameResult run = games::RunGame(game);
    EXPECT_TRUE(Clean(run)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"caught big", "caught big2", "p0 { colour : 7 }",
                                          "p2 { colour : 7 }", "p9 undefined", "pm undefined", "done"}))
        << run.output;
}

}  // namespace

}  // namespace RollbackReview_game

namespace RollbackReview_game {

namespace {

// Fault (handle kept across script calls): the player objects are made on a layer looked up once; the
// first player's create event destroys that layer, and the second player is then put on the freed
// (pooled) layer, outside the room's layers. A layer made afterwards is handed that record.
TEST(RollbackReviewGame, APlayerCreateEventThatDestroysTheLayerLeavesNoPlayerOnAFreedLayer) {
    kit::Package p = games::RoomZeroPackage(100001);
    kit::ObjectDef game{.name = "oGame"};
    game.events = {{kCreate, 0,
                    p.AddCode("vsl_Object_oGame_Create_0",
                              Do("rollback_define_player", {Num(1)}) + Do("rollback_create_game", {Num(2)}) +
                                  "exit.i")},
                   {kStep, 0,
                    p.AddCode("vsl_Object_oGame_Step_0",
                              ShowString(Add(Str("frame "), Call("string", {Frame()}))) + If(Eq(Frame(), 3),
                                 SetGlobal("fresh", Call("layer_create", {Num(5), Str("Fresh")})) +
                                     ShowString(Add(Str("fresh holds "),
                                                    Call("string", {Call("array_length", {Call(
                                                        "layer_get_all_elements", {Global("fresh")})})}))) +
                                     ShowString(Add(Str("players "), Call("string", {Call("instance_number", {Num(1)})})))) +
                                  If(Eq(Frame(), 6), games::EndGame(0)) + "exit.i")}};
    kit::ObjectDef player{.name = "oPlayer", .managed = true};
    player.events = {{kCreate, 0,
                      p.AddCode("vsl_Object_oPlayer_Create_0",
                                If(Call("layer_exists", {Str("Instances")}), Do("layer_destroy", {Str("Instances")})) +
                                    "exit.i")}};
    p.objects = {game, player};
    // oGame on a layer of its own: only the players' layer goes.
    kit::RoomDef room = Room("rm", {{.object = 0, .id = 100001}});
    room.layers = {{.name = "Control", .id = 1, .kind = 2, .depth = 10, .instances = {100001}},
                   {.name = "Instances", .id = 2, .kind = 2, .depth = 0, .instances = {}}};
    p.rooms = {room};
    games::RunOptions options;
    options.frames = 40;
    const games::GameResult run = games::RunGame(p, options);
    EXPECT_TRUE(Clean(run)) << run.output << run.errors;
    // Today the first run prints "fresh holds 1": the new layer came with the second player's element.
    EXPECT_FALSE(run.Has("fresh holds 1")) << run.output;
}

}  // namespace

}  // namespace RollbackReview_game

namespace RollbackReview_game {

namespace {

// Fault: leaving (or ending) inside the sync test's re-simulation of a frame stops the frame advance
// before the session's AdvanceFrame, and the back end then compares the unfinished re-run with the
// first run: "Frame number N does not match saved frame number N" and a checksum report for a game
// that is perfectly deterministic. (A leave decided from state outside the simulation, counted here
// in a global of an unmanaged instance.)
TEST(RollbackReviewGame, LeavingDuringTheResimulationReportsNoFalseMismatch) {
    const std::string create = SetGlobal("k", Num(0)) + Do("rollback_create_game", {Num(2)});
    const std::string step =
        If(Running(), If(Eq(Frame(), 5), SetGlobal("k", Add(Global("k"), Num(1))) +
                                             If(Eq(Global("k"), 2), Show(Str("leave")) + Do("rollback_leave_game"))));
    kit::Package game = OneObjectGame(create, step);
    games::RunOptions options;
    options.frames = 40;
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_TRUE(Clean(run)) << run.output << run.errors;
    EXPECT_TRUE(run.Has("leave")) << run.output;
    EXPECT_EQ(run.errors.find("does not match"), std::string::npos) << run.errors;
}

}  // namespace

}  // namespace RollbackReview_game

namespace RollbackReview_game {

namespace {

// A game made again makes new avatar sprites for its players: the earlier ones go with their records.
TEST(RollbackReviewGame, MakingTheGameAgainFreesTheEarlierAvatars) {
    // The sprites that exist among the first 16 indices (the package has none of its own).
    const auto count = [](const std::string& name) {
        std::string code = SetGlobal(name, Num(0));
        for (int k = 0; k < 16; ++k)
            code += If(Call("sprite_exists", {Num(k)}), SetGlobal(name, Add(Global(name), Num(1))));
        return code;
    };
    const std::string create = count("before") + Do("rollback_create_game", {Num(1), Num(0)}) +
                               Do("rollback_create_game", {Num(1), Num(0)}) + count("after") +
                               ShowString(Add(Str("avatars "), Call("string", {Global("after") + Global("before") + "sub.v.v\n"})));
    kit::Package game = games::GameWithScripts(create + Show(Str("done")), {});
    const games::GameResult run = games::RunGame(game);
    EXPECT_TRUE(Clean(run)) << run.output << run.errors;
    EXPECT_TRUE(run.Has("avatars 1")) << run.output;
}

}  // namespace

}  // namespace RollbackReview_game
