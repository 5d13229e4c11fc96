// Fresh structs stored into the elements of an old array through a local that holds it, while
// collections run between the frames: every frame makes a pile of garbage (so an incremental
// collection is under way at the stores), then a struct whose members its stores add (v, and inner,
// a struct whose own w a store adds), and stores it over a number into the array element of the
// frame, which the array alone then holds. Each frame reads every element stored so far back: a
// store whose write barrier missed would let the collector free a struct the old array still holds,
// and the pool give it to the next one. Run with the collector thread on and off, in the threaded
// loop and the plain one.
#include <string>

#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace StructElementBarrier_game {

namespace {

using namespace gamecode;

// a[index] for the value the index code pushes, and a[index] = value.
std::string Element(const std::string& index) { return index + "conv.v.i\npush.v local.a[]\n"; }
std::string SetElement(const std::string& index, const std::string& value) {
    return value + index + "conv.v.i\npop.v.v local.a[]\n";
}
// value; a struct; store into its member.
std::string Store(const std::string& holder, const std::string& name, const std::string& value) {
    return value + holder + "pop.v.v stacktop." + name + "\n";
}
std::string Get(const std::string& holder, const std::string& name) { return holder + "push.v stacktop." + name + "\n"; }
// self.bad += 1 unless value == expected.
std::string Check(const std::string& label, const std::string& value, const std::string& expected) {
    return value + expected + "cmp.v.v eq\nbt " + label + "\n" + SetSelf("bad", Add(Self("bad"), Num(1))) + label + ":\n";
}

TEST(StructElementBarrierGame, FreshStructsStoredIntoAnOldArraysElementsDuringCollectionsSurvive) {
    for (const char* thread : {"MultithreadGCOn", "MultithreadGCOff"}) {
        SCOPED_TRACE(thread);
        const std::string create = Do("debug_event", {Str(thread)}) + SetElement(Num(63), Num(0)) + SetSelf("arr", Local("a")) +
                                   SetSelf("frame", Num(0)) + SetSelf("bad", Num(0)) + "exit.i";
        const std::string step =
            SetLocal("a", Self("arr")) + SetLocal("i", Self("frame") + Num(64) + "mod.v.v\n") +
            SetElement(Local("i"), Num(0)) +
            // Garbage: 150 structs, each holding another.
            SetLocal("k", Num(0)) + "g:\n" + SetLocal("junk", Call("json_parse", {Str("{}")})) +
            Store(Local("junk"), "inner", Call("json_parse", {Str("{}")})) + SetLocal("k", Add(Local("k"), Num(1))) +
            Local("k") + Num(150) + "cmp.v.v lt\nbt g\n" + SetLocal("junk", Num(0)) +
            // t = {}; t.v = frame; t.inner = {}; t.inner.w = frame; a[i] = t; t = 0.
            SetLocal("t", Call("json_parse", {Str("{}")})) + Store(Local("t"), "v", Self("frame")) +
            Store(Local("t"), "inner", Call("json_parse", {Str("{}")})) + Store(Get(Local("t"), "inner"), "w", Self("frame")) +
            SetElement(Local("i"), Local("t")) + SetLocal("t", Num(0)) +
            // Every element stored so far: a[k].v mod 64 == k, a[k].inner.w == a[k].v.
            SetLocal("k", Num(0)) + "c:\n" + Local("k") + Self("frame") + "cmp.v.v gt\nbt next\n" +
            Check("c1", Get(Element(Local("k")), "v") + Num(64) + "mod.v.v\n", Local("k")) +
            Check("c2", Get(Get(Element(Local("k")), "inner"), "w"), Get(Element(Local("k")), "v")) + "next:\n" +
            SetLocal("k", Add(Local("k"), Num(1))) + Local("k") + Num(64) + "cmp.v.v lt\nbt c\n" +
            SetSelf("frame", Add(Self("frame"), Num(1))) + games::Print("bad") + Self("bad") + games::PrintTop() + "exit.i";
        kit::Package game = games::SingleRoomGame(create, step);
        game.code[0].locals = 1;
        game.code[1].locals = 5;
        for (bool plain : {false, true}) {
            SCOPED_TRACE(plain ? "plain loop" : "threaded loop");
            games::RunOptions options;
            options.frames = 200;
            games::ExpectEveryFrameCheckedIn(games::RunWithLoop(game, plain, options), 200);
        }
    }
}

}  // namespace

}  // namespace StructElementBarrier_game
