// Faults found in the resource built-ins that change tables at run time, shown by real runs. A case
// that still fails is DISABLED_ with a note of what goes wrong, so the suite stays green until it
// is mended.
#include <algorithm>
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameRun.h"

namespace ResourceFaults_game {

namespace {

using namespace games;

constexpr int32_t kCreate = 0, kStep = 3;

std::string SetGlobal(const std::string& name, const std::string& value) { return value + "pop.v.v global." + name + "\n"; }

// Two types with a step event, o_a (0) and o_b (1), and eight plain types (2 .. 9). In its first
// step o_a makes itself the parent of the eight, so they inherit its step event: the step pass's
// list of types grows while the pass walks it. The pass must go on to o_b without reading the list
// it held before the rebuild (an address sanitizer sees the freed list read; the optimised run-time
// reads whatever is left there).
// Fails today: the step pass keeps the list's address and count across the events it runs, and
// object_set_parent rebuilds (and reallocates) that list underneath it.
TEST(ResourceFaultsGame, DISABLED_ReparentingFromAStepEventDoesNotPullTheStepListAway) {
    kit::Package p = RoomZeroPackage(100002);
    std::string reparent;
    for (int k = 2; k <= 9; ++k) reparent += Drop(Invoke("object_set_parent", {Num(k), Num(0)}));
    const std::string stepA = "push.v global.d\n" + Num(0) + "cmp.v.v eq\nbf skip\n" + SetGlobal("d", Num(1)) +
                              reparent + Show(Str("reparented")) + "skip:\n";
    kit::ObjectDef a{.name = "o_a"};
    a.events = {{kCreate, 0, p.AddCode("gml_Object_o_a_Create_0", SetGlobal("d", Num(0)) + "exit.i")},
                {kStep, 0, p.AddCode("gml_Object_o_a_Step_0", stepA + "exit.i")}};
    kit::ObjectDef b{.name = "o_b"};
    b.events = {{kStep, 0, p.AddCode("gml_Object_o_b_Step_0", Show(Str("b step")) + EndGame(0) + "exit.i")}};
    p.objects = {a, b};
    for (int k = 2; k <= 9; ++k) p.objects.push_back({.name = "o_plain" + std::to_string(k)});
    p.rooms = {{.name = "rm_game", .speed = 60,
                .instances = {{.object = 0, .id = 100001}, {.object = 1, .id = 100002}}}};
    const GameResult run = RunGame(p);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"reparented", "b step"})) << run.output << run.errors;
}


// o_gone (0) has a step event and no instance; o_a (1), o_b (2) and o_c (3) each have one instance
// whose step prints its letter. In the first step o_a deletes o_gone: the step pass must still run
// o_b and o_c once each. o_c ends the game in the second step.
// Fails today: the pass keeps its count and reads the rebuilt list by its old positions, so o_b is
// passed over and o_c runs twice in that step.
TEST(ResourceFaultsGame, DISABLED_DeletingATypeFromAStepEventRunsEveryOtherTypeOnce) {
    kit::Package p = RoomZeroPackage(100003);
    auto printStep = [&p](const char* name, const std::string& extra) {
        kit::ObjectDef o{.name = name};
        o.events = {{kStep, 0, p.AddCode(std::string("gml_Object_") + name + "_Step_0",
                                         Show(Str(name)) + extra + "exit.i")}};
        return o;
    };
    const std::string deleteOnce = "push.v global.d\n" + Num(0) + "cmp.v.v eq\nbf skip\n" + SetGlobal("d", Num(1)) +
                                   Drop(Invoke("object_delete", {Num(0)})) + "skip:\n";
    const std::string endSecond = SetGlobal("f", "push.v global.f\n" + Num(1) + "add.v.v\n") + "push.v global.f\n" +
                                  Num(2) + "cmp.v.v eq\nbf go\n" + EndGame(0) + "go:\n";
    kit::ObjectDef gone = printStep("o_gone", "");
    kit::ObjectDef a = printStep("o_a", deleteOnce);
    a.events.push_back({kCreate, 0, p.AddCode("gml_Object_o_a_Create_0", SetGlobal("d", Num(0)) + SetGlobal("f", Num(0)) + "exit.i")});
    p.objects = {gone, a, printStep("o_b", ""), printStep("o_c", endSecond)};
    p.rooms = {{.name = "rm_game", .speed = 60,
                .instances = {{.object = 1, .id = 100001}, {.object = 2, .id = 100002}, {.object = 3, .id = 100003}}}};
    const GameResult run = RunGame(p);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "o_b"), 2) << run.output;
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "o_c"), 2) << run.output;
}


// Tags added while the game runs belong to that run: a restart starts from the package's tags, so
// each start adds tag "x" to object 0 anew (1 every time).
// Fails today: game_restart starts the first room again without reading TAGS again, so the tag
// added in the first run is still there and the later starts print 0.
TEST(ResourceFaultsGame, DISABLED_TagsAddedAtRunTimeGoWithARestart) {
    kit::Package game = SingleRoomGame(
        SetGlobal("n", Num(0)) + Show(Invoke("asset_add_tags", {Num(0), Str("x"), Num(0)})) + "exit.i",
        "push.v global.n\npush.d 1\nadd.d.v\npop.v.v global.n\n"
        "push.v global.n\npush.d 2\ncmp.d.v lt\nbt done\ncall.i game_restart, 0\npopz.v\ndone:\nexit.i");
    RunOptions options;
    options.frames = 7;
    const GameResult run = RunGame(game, options);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "1"), 4) << run.output;
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "0"), 0) << run.output;
}

}  // namespace

}  // namespace ResourceFaults_game
