// Copy-on-write arrays as a game asks for them (option flag 29): an array belongs to the self whose
// code first stored it, and a write by another self's code (another instance's event, a struct's
// method, a with-block's body) writes a copy, so the first owner's variable keeps what it had. A
// script call runs with its caller's self, and an owner compiled code names inside the script ends
// with the script's return. Every case runs in the threaded and the plain loop.
#include <string>

#include "games/GameCode.h"
#include "games/GameRun.h"

namespace CopyOnWrite_game {

namespace {

using namespace games;

std::string Global(const std::string& name) { return "push.v global." + name + "\n"; }
std::string SetGlobal(const std::string& name, const std::string& value) { return value + "pop.v.v global." + name + "\n"; }
// NAME[i] = value for a self or global variable (SCOPE "self" or "global").
std::string StoreAt(const std::string& scope, const std::string& name, int i, const std::string& value) {
    return value + "pushi.e " + std::to_string(i) + "\npop.v.v " + scope + "." + name + "[]\n";
}
// with (instances of object type `object`) { body }
std::string With(const std::string& tag, int object, const std::string& body) {
    return "pushi.e " + std::to_string(object) + "\npushenv end_" + tag + "\nbody_" + tag + ":\n" + body + "end_" + tag +
           ":\npopenv body_" + tag + "\n";
}

// Instance a (object 0, id 100001) and instance b (object 1, id 100002), created in that order.
// a: makes arr and shares it through global.shared; stores m into a struct and has the struct's
// method write it; stores r into global.r, calls a script that names another owner and returns,
// then writes r. b: takes a's array and writes it; makes w, shares it, and writes the shared one
// inside a with-block over a.
kit::Package CopyOnWriteGame(bool copyOnWrite) {
    kit::Package game = RoomZeroPackage(100002);
    const std::string createA =
        SetSelf("arr", Array({Num(1), Num(2), Num(3)})) + SetGlobal("shared", Self("arr")) +
        // A struct's method writes the struct's member, which holds a's array.
        SetSelf("m", Array({Num(4), Num(5), Num(6)})) + SetGlobal("s", Struct({{"n", Num(0)}})) +
        Drop(Invoke("variable_struct_set", {Global("s"), Str("arr"), Self("m")})) + "push.i -1\nconv.i.v\n" +
        Invoke("method", {Global("s"), ScriptIndex(0)}) + "call.v 0\npopz.v\n" + Show(Str("method")) + Show(Self("m")) +
        Show(Invoke("variable_struct_get", {Global("s"), Str("arr")})) +
        // After the script's return the owner is a again: a's write is its own, no copy.
        SetSelf("r", Array({Num(7), Num(8), Num(9)})) + SetGlobal("r", Self("r")) + Drop(CallScript(1)) +
        StoreAt("self", "r", 0, Num(70)) + Show(Str("after the script")) + Show(Global("r")) +
        // A direct script call runs as a: its write to a's own array is a's.
        Drop(CallScript(2)) + Show(Global("shared"));
    const std::string createB =
        SetSelf("arr", Global("shared")) + StoreAt("self", "arr", 1, Num(99)) + Show(Str("instances")) +
        Show(Self("arr")) + With("a", 0, Show(Self("arr"))) +
        SetSelf("w", Array({Num(1), Num(1)})) + SetGlobal("w", Self("w")) + With("w", 0, StoreAt("global", "w", 0, Num(5))) +
        Show(Str("with")) + Show(Self("w")) + Show(Global("w")) + Show(Str("end")) + EndGame(0) + "exit.i\n";
    kit::ObjectDef a{.name = "o_a"}, b{.name = "o_b"};
    a.events.push_back({0, 0, game.AddCode("vsl_Object_o_a_Create_0", WithLabelOffsets(createA + "exit.i\n"))});
    b.events.push_back({0, 0, game.AddCode("vsl_Object_o_b_Create_0", WithLabelOffsets(createB))});
    game.objects = {a, b};
    kit::RoomDef room{.name = "rm_game", .speed = 60};
    room.instances = {{.x = 0, .y = 0, .object = 0, .id = 100001}, {.x = 0, .y = 0, .object = 1, .id = 100002}};
    game.rooms = {room};
    const std::pair<std::string, std::string> scripts[] = {
        {"scr_write", StoreAt("self", "arr", 0, Num(99)) + Num(0) + "ret.v\n"},
        {"scr_owner", "push.i 77\nbreak.e -5\n" + Num(0) + "ret.v\n"},
        {"scr_poke", StoreAt("self", "arr", 2, Num(33)) + Num(0) + "ret.v\n"},
    };
    for (const auto& [name, source] : scripts) game.scripts.push_back({name, game.AddCode(name, source, 0, 2)});
    game.options->flags = copyOnWrite ? 1u << 29 : 0u;
    return game;
}

TEST(CopyOnWriteGame, AnotherSelfsWriteCopiesTheArrayInEveryLoop) {
    const struct {
        bool copyOnWrite;
        std::vector<std::string> lines;
    } cases[] = {
        {true,
         {"method", "[ 4,5,6 ]", "[ 99,5,6 ]", "after the script", "[ 70,8,9 ]", "[ 1,2,33 ]", "instances",
          "[ 1,99,33 ]", "[ 1,2,33 ]", "with", "[ 1,1 ]", "[ 5,1 ]"}},
        // Without it every variable shares one array.
        {false,
         {"method", "[ 99,5,6 ]", "[ 99,5,6 ]", "after the script", "[ 70,8,9 ]", "[ 1,2,33 ]", "instances",
          "[ 1,99,33 ]", "[ 1,99,33 ]", "with", "[ 5,1 ]", "[ 5,1 ]"}},
    };
    for (const auto& c : cases) {
        for (const bool plain : {false, true}) {
            SCOPED_TRACE(std::string(c.copyOnWrite ? "copy-on-write" : "shared") + (plain ? ", plain loop" : ", threaded loop"));
            kit::Package game = CopyOnWriteGame(c.copyOnWrite);
            const GameResult run = RunWithLoop(game, plain);
            EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
            EXPECT_EQ(LinesBetween(run, "method", "end"), std::vector<std::string>(c.lines.begin() + 1, c.lines.end()))
                << run.output;
        }
    }
}

}  // namespace

}  // namespace CopyOnWrite_game
