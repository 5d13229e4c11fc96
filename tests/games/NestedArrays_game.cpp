// Nested array stores as compiled code makes them: a write access (or break -4) leaves a reference to
// the element, break -3 stores through it. The stores land where a[i][j] = v and a[i][j][k] = v say,
// copy-on-write keeps another self's nested arrays as they were, and a call between the reference and
// the store that grows the array still writes the right element, while one that empties it stops the
// store with an index error (caught by the game), never a write into freed memory. Hand-made units
// that use a reference as anything else are refused at load.
#include <string>

#include "games/GameCode.h"
#include "games/GameRun.h"

namespace NestedArrays_game {

namespace {

using namespace games;

// The array owner compiled code names at the start of a scope (break -5).
std::string SetOwner(int owner) { return "push.i " + std::to_string(owner) + "\nbreak.e -5\n"; }

// Write access to element i of self.NAME, growing it: leaves the element's reference.
std::string Element(const std::string& name, int i) {
    return "pushi.e " + std::to_string(i) + "\npush.v self." + name + "[]@0xB0000000\n";
}
// NAME[i][j] = value and NAME[i][j][k] = value.
std::string Store2(const std::string& name, int i, int j, const std::string& value) {
    return value + Element(name, i) + "pushi.e " + std::to_string(j) + "\nbreak.e -3\n";
}
std::string Store3(const std::string& name, int i, int j, int k, const std::string& value) {
    return value + Element(name, i) + "pushi.e " + std::to_string(j) + "\nbreak.e -4\npushi.e " + std::to_string(k) +
           "\nbreak.e -3\n";
}
// NAME[i][j] = value with j the result of script n, called after the reference was made.
std::string StoreAtScriptResult(const std::string& name, int i, int script, const std::string& value) {
    return value + Element(name, i) + CallScript(script) + "conv.v.i\nbreak.e -3\n";
}
// NAME[i][j] read through break -2.
std::string Read2(const std::string& name, int i, int j) {
    return Self(name) + "pushi.e " + std::to_string(i) + "\nbreak.e -2\npushi.e " + std::to_string(j) + "\nbreak.e -2\n";
}

TEST(NestedArraysGame, StoresThroughElementReferencesLandWhereTheySay) {
    // scr_grow moves the array's vector (array_resize to 1000) and gives the inner index 3;
    // scr_empty empties the array and gives 0: the reference's element is gone.
    kit::Package game = GameWithScripts(
        SetSelf("a", Array({})) + Store2("a", 1, 2, Num(7)) + Store3("a", 0, 1, 0, Num(5)) + Show(Self("a")) +
            Show(Read2("a", 1, 2)) + StoreAtScriptResult("a", 1, 0, Num(8)) +
            Show(Invoke("array_length", {Self("a")})) + Show(Read2("a", 1, 3)) +
            TryShowMessage("stale", StoreAtScriptResult("a", 1, 1, Num(9))) +
            Show(Invoke("array_length", {Self("a")})) + Show(Str("still running")),
        {{"scr_grow", Drop(Invoke("array_resize", {Self("a"), Num(1000)})) + Num(3) + "ret.v\n"},
         {"scr_empty", Drop(Invoke("array_resize", {Self("a"), Num(0)})) + Num(0) + "ret.v\n"}});
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"[ [ 0,[ 5 ] ],[ 0,0,7 ] ]", "7", "1000", "8", "caught stale",
                                   "Variable Index [1] out of range [0]", "0", "still running"}))
        << run.output;
    EXPECT_FALSE(run.OutputContains("AddressSanitizer")) << run.errors;
    EXPECT_FALSE(run.OutputContains("LeakSanitizer")) << run.errors;
}

// Instance code (owner 1) builds a = [[1, 2], [3, [5]]] with nested stores; a struct's method
// (owner 2) writes b[1][1][0] = 99 into the struct's copy of it.
kit::Package CopyOnWriteGame(bool copyOnWrite) {
    kit::Package game = GameWithScripts(
        SetSelf("s", Struct({{"n", Num(0)}})) + SetOwner(1) + SetSelf("a", Array({})) + Store2("a", 0, 0, Num(1)) +
            Store2("a", 0, 1, Num(2)) + Store2("a", 1, 0, Num(3)) + Store3("a", 1, 1, 0, Num(5)) +
            Drop(Invoke("variable_struct_set", {Self("s"), Str("b"), Self("a")})) + "push.i -1\nconv.i.v\n" +
            Invoke("method", {Self("s"), ScriptIndex(0)}) + "call.v 0\npopz.v\n" + Show(Self("a")) +
            Show(Invoke("variable_struct_get", {Self("s"), Str("b")})),
        {{"scr_write", SetOwner(2) + Store3("b", 1, 1, 0, Num(99)) + Num(0) + "ret.v\n"}});
    game.options->flags = copyOnWrite ? 1u << 29 : 0u;
    return game;
}

TEST(NestedArraysGame, CopyOnWriteKeepsAnotherSelfsNestedArrays) {
    kit::Package withCopies = CopyOnWriteGame(true);
    const GameResult on = RunGame(withCopies);
    EXPECT_TRUE(ExitedWith(on, 0)) << on.output << on.errors;
    EXPECT_TRUE(LinesInOrder(on, {"[ [ 1,2 ],[ 3,[ 5 ] ] ]", "[ [ 1,2 ],[ 3,[ 99 ] ] ]"})) << on.output;
    kit::Package shared = CopyOnWriteGame(false);
    const GameResult off = RunGame(shared);
    EXPECT_TRUE(ExitedWith(off, 0)) << off.output << off.errors;
    EXPECT_TRUE(LinesInOrder(off, {"[ [ 1,2 ],[ 3,[ 99 ] ] ]", "[ [ 1,2 ],[ 3,[ 99 ] ] ]"})) << off.output;
}

// A reference array_get(a, i, true) gives the game is a pointer value that names no object, as is
// ptr() of a number: taken as a target it is an error the game can catch, as the self of a method
// call it is not taken (the caller's self is), never an address the interpreter follows.
TEST(NestedArraysGame, PointerValuesThatNameNoInstanceAreNoTargets) {
    const std::string ref = Invoke("array_get", {Self("a"), Num(0), Num(1)});
    kit::Package game = GameWithScripts(
        SetSelf("a", Array({Array({Num(1)})})) + SetSelf("r", ref) + SetSelf("p", Invoke("ptr", {Num(0x41414140)})) +
            SetSelf("who", Str("the caller")) + TryShowMessage("read", Show(Self("r") + "push.v stacktop.x\n")) +
            TryShowMessage("store", Num(1) + Self("r") + "pop.v.v stacktop.x\n") +
            TryShowMessage("forged", Show(Self("p") + "push.v stacktop.x\n")) +
            TryShowMessage("keyed", Show(Str("x") + Self("p") + "push.v keyed.x\n")) +
            Show(Self("p") + Invoke("method", {"push.i -16\nconv.i.v\n", ScriptIndex(0)}) + "call.v 0\n") +
            Show(Invoke("array_get", {Self("r"), Num(0)})) + Show(Str("still running")),
        {{"scr_who", Self("who") + "ret.v\n"}});
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"caught read", "caught store", "caught forged", "caught keyed", "the caller", "1",
                                   "still running"}))
        << run.output;
    EXPECT_FALSE(run.OutputContains("AddressSanitizer")) << run.errors;
    EXPECT_FALSE(run.OutputContains("runtime error:")) << run.errors;
}

// A unit that takes a reference as a with target, a method's self, a stack-top target or copies it
// is refused at load, with the unit and the byte named.
TEST(NestedArraysGame, UnitsUsingAReferenceAsAnythingElseAreRefusedAtLoad) {
    const std::string ref = "push.v self.a\npushi.e 0\nbreak.e -4\n";
    const struct {
        const char* what;
        std::string create;
        const char* refusal;
    } cases[] = {
        {"with target", ref + "push.i -9\npushenv end\nbody:\nend:\npopenv body\nexit.i",
         "byte 24: the instruction 1a000001 reads a variable where the stack holds an array element reference"},
        // The call's check names its arguments: the slots under the function are not what it takes.
        {"method self", ref + "push.v self.f\ncall.v 0\npopz.v\nexit.i", "byte 24: call with 2 arguments"},
        {"stack-top target", ref + "push.v stacktop.x\npopz.v\nexit.i",
         "byte 16: the instruction 4005fff7 reads a variable where the stack holds an array element reference"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kit::Package game = SingleRoomGame(c.create);
        const GameResult run = RunGame(game);
        EXPECT_EQ(run.signal, 0) << run.output << run.errors;
        EXPECT_TRUE(ExitedWith(run, 1)) << run.output << run.errors;
        EXPECT_TRUE(run.OutputContains(std::string("code unit vsl_Object_o_game_Create_0 (entry 0): ") + c.refusal))
            << run.output << run.errors;
    }
}

}  // namespace

}  // namespace NestedArrays_game
