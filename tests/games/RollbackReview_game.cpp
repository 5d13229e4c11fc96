// Rollback games that attack the built-ins from the outside: numbers no integer holds, a game made
// again from inside the manager's own session events, errors raised half-way through reading an
// input definition, and the game restarted or ended while a sync test runs.
#include <csignal>
#include <string>
#include <vector>

#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace RollbackReview_game {

namespace {

using namespace gamecode;

constexpr int32_t kCreate = 0, kStep = 3, kOther = 7;
constexpr uint32_t kLayered = 0x20000;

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
    kit::RoomDef r{.name = name, .width = 64, .height = 64, .speed = 60, .colour = 0, .flags = kLayered};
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
    game.events = {{kCreate, 0, p.AddCode("gml_Object_oGame_Create_0", SetGlobal("f", Num(0)) + create + "exit.i")},
                   {kStep, 0, p.AddCode("gml_Object_oGame_Step_0", stepAll)}};
    if (!other78.empty()) game.events.push_back({kOther, 78, p.AddCode("gml_Object_oGame_Other_78", other78 + "exit.i")});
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
TEST(RollbackReviewGame, DISABLED_RealsOutsideInt32InTheInputBuiltInsAreReadSafely) {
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
TEST(RollbackReviewGame, DISABLED_MakingTheGameAgainFromTheSessionEventKeepsTheRunningBackEnd) {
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
TEST(RollbackReviewGame, DISABLED_MakingTheGameAgainWhileTheSyncTestResimulatesKeepsTheRunningBackEnd) {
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
TEST(RollbackReviewGame, DISABLED_AnInputDefinitionRefusedHalfWayLeaksNothing) {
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
                    p.AddCode("gml_Object_oGame_Create_0",
                              If(Eq(Call("variable_global_exists", {Str("runs")}), 0), SetGlobal("runs", Num(0))) +
                                  SetGlobal("runs", Add(Global("runs"), Num(1))) +
                                  ShowString(Add(Str("run "), Call("string", {Global("runs")}))) +
                                  If(Lt(Global("runs"), 3), Do("rollback_create_game", {Num(2)})) + "exit.i")}};
    kit::ObjectDef thing{.name = "oThing", .managed = true};
    thing.events = {{kStep, 0,
                     p.AddCode("gml_Object_oThing_Step_0",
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
