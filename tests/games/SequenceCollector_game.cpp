// Fresh sequence objects stored into old ones through their properties while collections run: every
// frame makes a pile of garbage, then new points go into a new channel that goes into an old curve's
// "channels", and a new keyframe with new data goes into a new track that goes into an old
// sequence's "tracks". The next frame reads them back through the old objects, so what an old object
// holds must survive the collections; and the replaced children are the collector's to free: a
// setter that deleted them as it does with the collector off would have them freed twice (the
// sanitizer build stops on it).
#include <string>

#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace SequenceCollector_game {

namespace {

using namespace gamecode;

std::string One(const std::string& value) { return Call("array_create", {Num(1), value}); }
// self.bad += 1 unless value == expected.
std::string Check(const std::string& label, const std::string& value, const std::string& expected) {
    return value + expected + "cmp.v.v eq\nbt " + label + "\n" + SetSelf("bad", Add(Self("bad"), Num(1))) + label + ":\n";
}

// New objects carrying `value`, stored into the old curve and the old sequence; no local keeps them.
std::string StoreFresh(const std::string& value) {
    std::string code;
    code += SetSelf("p", Call("animcurve_point_new"));
    code += SetMember(Self("p"), "value", value);
    code += SetSelf("ch", Call("animcurve_channel_new"));
    code += SetMember(Self("ch"), "points", Call("array_create", {Num(2), Self("p")}));
    code += SetMember(Self("curve"), "channels", One(Self("ch")));
    code += SetSelf("d", Call("sequence_keyframedata_new", {Num(14)}));
    code += SetMember(Self("d"), "objectIndex", Add(value, Num(1000)));  // -1 would be no object
    code += SetSelf("k", Call("sequence_keyframe_new", {Num(14)}));
    code += SetMember(Self("k"), "channels", One(Self("d")));
    code += SetSelf("t", Call("sequence_track_new", {Num(14)}));
    code += SetMember(Self("t"), "keyframes", One(Self("k")));
    code += SetMember(Self("seq"), "tracks", One(Self("t")));
    for (const char* name : {"p", "ch", "d", "k", "t"}) code += SetSelf(name, Num(0));
    return code;
}

TEST(SequenceCollectorGame, FreshObjectsStoredIntoOldOnesDuringCollectionsSurvive) {
    for (const char* thread : {"MultithreadGCOn", "MultithreadGCOff"}) {
        SCOPED_TRACE(thread);
        const std::string create = Do("debug_event", {Str(thread)}) + SetSelf("curve", Call("animcurve_create")) +
                                   SetSelf("seq", Call("sequence_create")) + SetSelf("frame", Num(0)) +
                                   SetSelf("bad", Num(0)) + StoreFresh(Num(-1)) + "exit.i";
        const std::string previous = Add(Self("frame"), Num(-1));
        const std::string channel = Call("animcurve_get_channel", {Self("curve"), Num(0)});
        std::string step =
            Check("c1", Call("animcurve_channel_evaluate", {channel, Num(0.5)}), previous) +
            Check("c2", Call("array_get", {Call("sequence_get_objects", {Self("seq")}), Num(0)}), Add(previous, Num(1000))) +
            // Garbage: 150 structs, each holding another.
            SetSelf("n", Num(0)) + "g:\n" + SetSelf("junk", Call("json_parse", {Str("{}")})) +
            Do("variable_struct_set", {Self("junk"), Str("inner"), Call("json_parse", {Str("{}")})}) +
            SetSelf("n", Add(Self("n"), Num(1))) + Self("n") + Num(150) + "cmp.v.v lt\nbt g\n" + StoreFresh(Self("frame")) +
            SetSelf("frame", Add(Self("frame"), Num(1))) + games::Print("bad") + Self("bad") + games::PrintTop() + "exit.i";
        kit::Package game = games::SingleRoomGame(create, step);
        games::ExpectEveryFrameChecked(game, 120);
    }
}

}  // namespace

}  // namespace SequenceCollector_game
