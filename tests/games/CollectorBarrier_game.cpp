// Fresh structs stored into an old one while collections run: every frame makes a pile of garbage
// (so an incremental collection is under way at the stores), then a new struct that goes into the
// old struct's member, the one before it hanging below as "prev". The next frame reads both back
// through the member chain: a store whose write barrier missed would let the collector free the
// new struct while the old one still holds it. Run with the collector thread on and off.
#include <string>

#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace CollectorBarrier_game {

namespace {

using namespace gamecode;

// value; a struct; store into its member.
std::string Store(const std::string& holder, const std::string& name, const std::string& value) {
    return value + holder + "pop.v.v stacktop." + name + "\n";
}
std::string Member(const std::string& holder, const std::string& name) { return holder + "push.v stacktop." + name + "\n"; }
// self.bad += 1 unless value == expected.
std::string Check(const std::string& label, const std::string& value, const std::string& expected) {
    return value + expected + "cmp.v.v eq\nbt " + label + "\n" + SetSelf("bad", Add(Self("bad"), Num(1))) + label + ":\n";
}

TEST(CollectorBarrierGame, FreshStructsStoredIntoAnOldOneDuringCollectionsSurvive) {
    for (const char* thread : {"MultithreadGCOn", "MultithreadGCOff"}) {
        SCOPED_TRACE(thread);
        const std::string create = Do("debug_event", {Str(thread)}) + SetSelf("old", Call("json_parse", {Str("{}")})) +
                                   SetSelf("frame", Num(0)) + SetSelf("bad", Num(0)) +
                                   SetSelf("tmp", Call("json_parse", {Str("{}")})) + Store(Self("tmp"), "v", Num(-1)) +
                                   Store(Self("tmp"), "prev", Num(0)) + Store(Self("old"), "child", Self("tmp")) + "exit.i";
        const std::string child = Member(Self("old"), "child");
        std::string step =
            // Last frame's struct and the one before it, through the old struct.
            Check("c1", Member(child, "v"), Add(Self("frame"), Num(-1))) + "push.v self.frame\npush.d 1\nconv.d.v\ncmp.v.v lt\nbt c2\n" +
            Check("c3", Member(Member(child, "prev"), "v"), Add(Self("frame"), Num(-2))) + "c2:\n" +
            // Garbage: 150 structs, each holding another.
            SetSelf("k", Num(0)) + "g:\n" + SetSelf("junk", Call("json_parse", {Str("{}")})) +
            Store(Self("junk"), "inner", Call("json_parse", {Str("{}")})) + SetSelf("k", Add(Self("k"), Num(1))) +
            Self("k") + Num(150) + "cmp.v.v lt\nbt g\n" +
            // fresh = {v: frame, prev: old.child}; old.child = fresh; fresh.prev.prev = 0.
            SetSelf("tmp", Call("json_parse", {Str("{}")})) + Store(Self("tmp"), "v", Self("frame")) +
            Store(Self("tmp"), "prev", child) + Store(Self("old"), "child", Self("tmp")) + SetSelf("tmp", Num(0)) +
            Store(Member(child, "prev"), "prev", Num(0)) + SetSelf("frame", Add(Self("frame"), Num(1))) +
            games::Print("bad") + Self("bad") + games::PrintTop() + "exit.i";
        kit::Package game = games::SingleRoomGame(create, step);
        games::ExpectEveryFrameChecked(game, 240);
    }
}

}  // namespace

}  // namespace CollectorBarrier_game
