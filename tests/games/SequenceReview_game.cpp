// Scripts that treat sequences, tracks and keyframes roughly: a destroyed sequence a script still
// holds gives up a track to another one, whole-array writes stopped by a bad entry, keys without
// channels, wrong kinds and odd numbers for every argument form.
#include <string>
#include <utility>
#include <vector>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "kit/SequenceWriter.h"

namespace SequenceReview_game {

namespace {

using namespace gamecode;


// global.s, a sequence whose one track global.t is taken, once s is destroyed, into the "tracks" of
// global.s2 with global.u after it.
std::string TrackTakenFromADestroyedSequence() {
    std::string create;
    create += SetGlobal("s", Call("sequence_create"));
    create += SetGlobal("t", Call("sequence_track_new", {Num(14)}));
    create += SetGlobal("u", Call("sequence_track_new", {Num(14)}));
    create += Array({Global("t")});
    create += SetMember(Global("s"), "tracks", Global("arr"));
    create += Do("sequence_destroy", {Global("s")});
    create += SetGlobal("s2", Call("sequence_create"));
    create += Array({Global("t"), Global("u")});
    create += SetMember(Global("s2"), "tracks", Global("arr"));
    return create;
}

// A destroyed sequence stays alive while a script holds it (the collector frees it later). One of
// its tracks, moved into another sequence's "tracks", must leave the destroyed sequence's list;
// else emptying the destroyed sequence's "tracks" unlinks the other sequence's tracks too, and the
// other sequence then reads one track where it has two.
TEST(SequenceReviewGame, ATrackTakenFromADestroyedSequenceLeavesItsList) {
    std::string create = TrackTakenFromADestroyedSequence();
    create += Show(Call("array_length", {Call("sequence_get_tracks", {Global("s2")})}));
    create += SetMember(Global("s"), "tracks", Call("array_create", {Num(0)}));
    create += Show(Call("array_length", {Call("sequence_get_tracks", {Global("s2")})}));
    create += Show(Call("array_length", {Member(Global("s2"), "tracks")}));
    kit::Package game = games::GameWithScripts(create, {});
    const games::GameResult run = games::RunGame(game);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"2", "2", "2"})) << run.output;
}

// A "tracks" write whose second entry is not a track changes nothing (the first entry stays where
// it was); a track's own sub-track list refuses the track itself and its parent.
TEST(SequenceReviewGame, RefusedTrackWritesChangeNothing) {
    std::string create;
    create += SetGlobal("s", Call("sequence_create"));
    create += SetGlobal("a", Call("sequence_track_new", {Num(14)}));
    create += SetGlobal("b", Call("sequence_track_new", {Num(14)}));
    create += Array({Global("a")});
    create += SetMember(Global("s"), "tracks", Global("arr"));
    create += Array({Global("b"), Call("sequence_keyframe_new", {Num(14)})});
    create += games::TryShowMessage("kind", SetMember(Global("s"), "tracks", Global("arr")));
    create += Show(Call("array_length", {Call("sequence_get_tracks", {Global("s")})}));
    create += Show(Call("sequence_track_get_name", {Call("array_get", {Member(Global("s"), "tracks"), Num(0)})}) +
                   "popz.v\n" + Str("same"));
    create += Array({Global("b")});
    create += SetMember(Global("a"), "tracks", Global("arr"));
    create += Array({Global("a")});
    create += games::TryShowMessage("parent", SetMember(Global("b"), "tracks", Global("arr")));
    create += Show(Call("array_length", {Member(Global("b"), "tracks")}));
    create += Show(Call("array_length", {Member(Global("a"), "tracks")}));
    kit::Package game = games::GameWithScripts(create, {});
    const games::GameResult run = games::RunGame(game);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"caught kind", "Entry 1 in array passed to tracks property is not a track",
                                          "1", "same", "caught parent",
                                          "Entry 0 in array passed to tracks property is not a track", "0", "1"}))
        << run.output;
}

// Objects of the wrong class, structs with a track's member names, destroyed sequences and odd
// numbers: every built-in finds nothing (-1) or reports, and the game goes on.
TEST(SequenceReviewGame, WrongKindsAndOddNumbersFindNothing) {
    std::string create;
    create += SetGlobal("k", Call("sequence_keyframe_new", {Num(14)}));
    create += SetGlobal("fake", Call("json_parse", {Str("{\\\"name\\\":\\\"x\\\",\\\"type\\\":14,\\\"keyframes\\\":[]}")}));
    create += SetGlobal("t", Call("sequence_track_new", {Num(14)}));
    for (const std::string& arg : {Global("k"), Global("fake"), Num(1e300), Num(-1)}) {
        create += ShowString(Call("sequence_track_get_name", {arg}));
        create += ShowString(Call("sequence_track_get_keyframe", {arg, Num(0)}));
        create += ShowString(Call("sequence_get_length", {arg}));
    }
    // A key without channels gives only its four entries.
    create += Array({Global("k")});
    create += SetMember(Global("t"), "keyframes", Global("arr"));
    create += SetGlobal("m", Call("sequence_track_get_keyframe", {Global("t"), Num(0)}));
    create += ShowString(Call("ds_map_size", {Global("m")}));
    for (double index : {1.0, -1.0, 1e300})
        create += ShowString(Call("sequence_track_get_keyframe", {Global("t"), Num(index)}));
    kit::Package game = games::GameWithScripts(create, {});
    const games::GameResult run = games::RunGame(game);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    std::vector<std::string> expected;
    for (int i = 0; i < 4; ++i) expected.insert(expected.end(), {"-1", "-1", "-1"});
    expected.insert(expected.end(), {"4", "-1", "-1", "-1"});
    EXPECT_TRUE(games::LinesInOrder(run, expected)) << run.output;
}


// Script-made sequences, tracks, keys and curves held in globals through game_restart and then
// game_end: after the restart the old objects still answer, can be destroyed and moved, and the game
// ends cleanly with nothing leaked.
TEST(SequenceReviewGame, ScriptMadeSequencesAndCurvesOutliveARestart) {
    std::string build;
    build += SetGlobal("s", Call("sequence_create"));
    build += Do("sequence_name", {Global("s"), Str("mine")});
    build += SetGlobal("t", Call("sequence_track_new", {Num(6)}));
    build += SetGlobal("d", Call("sequence_keyframedata_new", {Num(6)}));
    build += SetMember(Global("d"), "value", Str("text"));
    build += SetGlobal("k", Call("sequence_keyframe_new", {Num(6)}));
    build += Array({Global("d")});
    build += SetMember(Global("k"), "channels", Global("arr"));
    build += Array({Global("k")});
    build += SetMember(Global("t"), "keyframes", Global("arr"));
    build += Array({Global("t")});
    build += SetMember(Global("s"), "tracks", Global("arr"));
    build += SetGlobal("c", Call("animcurve_create"));
    build += SetGlobal("ch", Call("animcurve_channel_new"));
    build += SetMember(Global("ch"), "points", Call("array_create", {Num(1), Call("animcurve_point_new")}));
    build += Array({Global("ch")});
    build += SetMember(Global("c"), "channels", Global("arr"));
    build += SetGlobal("tid", Call("sequence_track_get_type", {Global("t")}));
    std::string after;
    after += ShowString(Call("sequence_exists", {Global("s")}));
    after += ShowString(Call("sequence_get_name", {Global("s")}));
    after += ShowString(Call("ds_map_find_value", {Call("sequence_track_get_keyframe", {Global("t"), Num(0)}), Str("value")}));
    after += ShowString(Call("animcurve_exists", {Global("c")}));
    after += ShowString(Call("animcurve_channel_evaluate", {Global("ch"), Num(0.5)}));
    after += games::TryShowMessage("seq", Do("sequence_destroy", {Global("s")}));
    after += games::TryShowMessage("curve", Do("animcurve_destroy", {Global("c")}));
    after += Array({Global("t")});
    after += SetGlobal("s2", Call("sequence_create"));
    after += SetMember(Global("s2"), "tracks", Global("arr"));
    after += ShowString(Call("array_length", {Call("sequence_get_tracks", {Global("s2")})}));
    const std::string create = Call("variable_global_exists", {Str("restarted")}) + "conv.v.b\nbt again\n" +
                               SetGlobal("restarted", Num(0)) + build + "b made\nagain:\n" +
                               after + "made:\n" + SetSelf("n", Num(0)) + "exit.i";
    const std::string step = SetSelf("n", Add(Self("n"), Num(1))) + Self("n") + "push.d 3\ncmp.d.v eq\nbf done\n" +
                             Global("restarted") + "push.d 0\ncmp.d.v eq\nbf end\n" + SetGlobal("restarted", Num(1)) +
                             Do("game_restart") + "b done\nend:\n" + games::EndGame(0) + "done:\nexit.i";
    kit::Package game = games::SingleRoomGame(games::WithLabelOffsets(create), games::WithLabelOffsets(step));
    games::RunOptions options;
    options.frames = 20;
    const games::GameResult run = games::RunGame(game, options);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    // Whether a restart empties the tables of script-made sequences and curves is not settled (this
    // run-time keeps them, so sequence_exists gives 1 and the destroys go through); what must hold is
    // that the old objects still read and the game ends cleanly.
    EXPECT_TRUE(games::LinesInOrder(run, {"mine", "text", "0", "1", "###game_end###0"})) << run.output;
}

// The same cut list with the collector running: the other sequence is marked from its last track
// back, so its first track, no longer reached that way, is freed once the script drops it, while
// the sequence's first-track pointer still names it; sequence_get_objects walks from there.
TEST(SequenceReviewGame, ACutTrackListLeavesNoFreedFirstTrack) {
    std::string create = SetSelf("n", Num(0)) + TrackTakenFromADestroyedSequence();
    create += SetMember(Global("s"), "tracks", Call("array_create", {Num(0)}));
    for (const char* name : {"s", "t", "u", "arr"}) create += SetGlobal(name, Num(0));
    create += "exit.i";
    std::string step = SetSelf("n", Add(Self("n"), Num(1)));
    step += SetSelf("junk", Call("array_create", {Num(50), Call("sequence_track_new", {Num(14)})}));
    step += Do("gc_collect");
    step += Self("n") + "push.d 30\ncmp.d.v eq\nbf done\n";
    step += ShowString(Call("sequence_get_objects", {Global("s2")}));
    step += games::EndGame(0) + "done:\nexit.i";
    kit::Package game = games::SingleRoomGame(create, step);
    games::RunOptions options;
    options.frames = 60;
    const games::GameResult run = games::RunGame(game, options);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output.substr(run.output.size() > 3000 ? run.output.size() - 3000 : 0)
                                           << run.errors.substr(0, 4000);
}

// Keyframe data name their curve and sequence by list index. Were a curve or sequence a script
// destroyed (and still holds) to keep its old index, storing it into "curve" or "sequence" would be
// taken, and the data then name whatever the next animcurve_create / sequence_create puts in that
// slot: the data would read back a curve and a sequence the script never gave them. Both writes
// are refused.
TEST(SequenceReviewGame, KeyframeDataRefuseADestroyedCurveOrSequence) {
    std::string create;
    create += SetGlobal("c", Call("animcurve_create"));
    create += Do("animcurve_destroy", {Global("c")});
    create += SetGlobal("d", Call("sequence_keyframedata_new", {Num(3)}));
    create += games::TryShowMessage("curve", SetMember(Global("d"), "curve", Global("c")));
    create += SetGlobal("c2", Call("animcurve_create"));
    create += Show(Member(Global("d"), "curve") + Global("c2") + "cmp.v.v eq\nconv.b.v\n");
    create += SetGlobal("s", Call("sequence_create"));
    create += Do("sequence_destroy", {Global("s")});
    create += SetGlobal("e", Call("sequence_keyframedata_new", {Num(7)}));
    create += games::TryShowMessage("seq", SetMember(Global("e"), "sequence", Global("s")));
    create += SetGlobal("s2", Call("sequence_create"));
    create += Show(Member(Global("e"), "sequence") + Global("s2") + "cmp.v.v eq\nconv.b.v\n");
    kit::Package game = games::GameWithScripts(create, {});
    const games::GameResult run = games::RunGame(game);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_FALSE(run.Has("1")) << run.output;
}

// Data that named a curve and a sequence before the script destroyed them name nothing afterwards,
// with the collector on and off: "curve" and "sequence" read -1, the keyframe map's sequence index
// is -1, and the objects of the sequence that took the destroyed one's slot are not listed for the
// sequence whose key named it.
TEST(SequenceReviewGame, DataNamingADestroyedCurveOrSequenceNameNothingOnceItsSlotIsTaken) {
    auto instanceTrack = [](const std::string& name, double object) {
        std::string code;
        code += SetGlobal(name + "_d", Call("sequence_keyframedata_new", {Num(14)}));
        code += SetMember(Global(name + "_d"), "objectIndex", Num(object));
        code += SetGlobal(name + "_k", Call("sequence_keyframe_new", {Num(14)}));
        code += Array({Global(name + "_d")});
        code += SetMember(Global(name + "_k"), "channels", Global("arr"));
        code += SetGlobal(name, Call("sequence_track_new", {Num(14)}));
        code += Array({Global(name + "_k")});
        code += SetMember(Global(name), "keyframes", Global("arr"));
        return code;
    };
    std::string create;
    create += SetGlobal("c", Call("animcurve_create"));
    create += SetGlobal("d", Call("sequence_keyframedata_new", {Num(3)}));
    create += SetMember(Global("d"), "curve", Global("c"));
    create += SetGlobal("s", Call("sequence_create"));
    create += instanceTrack("it", 5);
    create += Array({Global("it")});
    create += SetMember(Global("s"), "tracks", Global("arr"));
    create += SetGlobal("e", Call("sequence_keyframedata_new", {Num(7)}));
    create += SetMember(Global("e"), "sequence", Global("s"));
    create += SetGlobal("k", Call("sequence_keyframe_new", {Num(7)}));
    create += Array({Global("e")});
    create += SetMember(Global("k"), "channels", Global("arr"));
    create += SetGlobal("ot", Call("sequence_track_new", {Num(7)}));
    create += Array({Global("k")});
    create += SetMember(Global("ot"), "keyframes", Global("arr"));
    create += SetGlobal("outer", Call("sequence_create"));
    create += Array({Global("ot")});
    create += SetMember(Global("outer"), "tracks", Global("arr"));
    create += ShowString(Call("sequence_get_objects", {Global("outer")}));
    create += Do("animcurve_destroy", {Global("c")});
    create += Do("sequence_destroy", {Global("s")});
    // The next curve and sequence take the freed slots; the new sequence uses object 8.
    create += SetGlobal("c2", Call("animcurve_create"));
    create += SetGlobal("s2", Call("sequence_create"));
    create += instanceTrack("it2", 8);
    create += Array({Global("it2")});
    create += SetMember(Global("s2"), "tracks", Global("arr"));
    create += Do("gc_collect");
    create += ShowString(Member(Global("d"), "curve"));
    create += ShowString(Member(Global("e"), "sequence"));
    create += ShowString(Call("ds_map_find_value", {Call("sequence_track_get_keyframe", {Global("ot"), Num(0)}),
                                                    Str("sequence_index")}));
    create += ShowString(Call("sequence_get_objects", {Global("outer")}));
    create += ShowString(Call("sequence_get_objects", {Global("s2")}));
    for (bool headless : {false, true}) {
        SCOPED_TRACE(headless ? "collector off" : "collector on");
        kit::Package game = games::GameWithScripts(create, {});
        games::RunOptions options;
        if (headless) options.extraArgs = {"--headless"};
        const games::GameResult run = games::RunGame(game, options);
        ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
        EXPECT_TRUE(games::LinesInOrder(run, {"[ 5 ]", "-1", "-1", "-1", "[  ]", "[ 8 ]", "###game_end###0"}))
            << run.output;
    }
}

// A package clip-mask track that links to another keeps its own "mask" and "subject" fields, and a
// script may set them; the collector must then keep the mask track alive, or a fresh mask track only
// the linked track holds is freed while the track still points at it, and reading "mask" afterwards
// reaches a freed object.
TEST(SequenceReviewGame, ALinkedClipMaskTrackKeepsTheMaskAScriptGaveIt) {
    std::string create;
    create += SetSelf("n", Num(0));
    create += SetSelf("lt", Call("array_get", {Member(Call("sequence_get", {Str("clip")}), "tracks"), Num(0)}));
    create += ShowString(Call("sequence_track_get_name", {Self("lt")}));
    create += SetMember(Self("lt"), "mask", Call("sequence_track_new", {Num(9)}));
    create += "exit.i";
    std::string step = SetSelf("n", Add(Self("n"), Num(1)));
    // Garbage every frame, and a collection.
    step += SetSelf("junk", Call("array_create", {Num(50), Call("sequence_track_new", {Num(14)})}));
    step += Do("gc_collect");
    step += Self("n") + "push.d 30\ncmp.d.v eq\nbf done\n";
    step += ShowString(Call("sequence_track_get_type", {Member(Self("lt"), "mask")}));
    step += games::EndGame(0) + "done:\nexit.i";
    kit::Package game = games::SingleRoomGame(create, step);
    kit::SequenceDef seq{.name = "clip", .length = 10};
    kit::TrackDef target;
    target.model = "ClipMaskTrack";
    target.name = "target";
    kit::TrackDef linked;
    linked.model = "ClipMaskTrack";
    linked.name = "linked";
    linked.tags = {kit::TrackTagDef{0, 0}};
    seq.tracks = {target, linked};
    kit::AddSequences(game, {seq});
    games::RunOptions options;
    options.frames = 60;
    const games::GameResult run = games::RunGame(game, options);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output.substr(run.output.size() > 3000 ? run.output.size() - 3000 : 0)
                                           << run.errors.substr(0, 4000);
    EXPECT_TRUE(games::LinesInOrder(run, {"linked", "9"})) << run.output;
}


// Every accessor of these classes lives on the class's shared prototype, which a script can reach
// (static_get) and print; a struct can be given that prototype, and an object of one class can be
// given another's. An accessor then meets an object that is not of its class: a read gives
// undefined and a write changes nothing, nothing of the object is read as a sequence object.
TEST(SequenceReviewGame, PrototypesAndStrangersReadNothingThroughTheAccessors) {
    std::string create;
    const std::vector<std::pair<std::string, std::string>> objects = {
        {"s", Call("sequence_create")},
        {"t", Call("sequence_track_new", {Num(14)})},
        {"r", Call("sequence_track_new", {Num(3)})},
        {"m", Call("sequence_track_new", {Num(8)})},
        {"k", Call("sequence_keyframe_new", {Num(3)})},
        {"d", Call("sequence_keyframedata_new", {Num(3)})},
        {"c", Call("animcurve_create")},
        {"ch", Call("animcurve_channel_new")},
        {"p", Call("animcurve_point_new")},
    };
    for (const auto& o : objects) {
        create += SetGlobal(o.first, o.second);
        create += ShowString(Call("static_get", {Global(o.first)}));
        create += Show(Str("printed " + o.first));
    }
    // A plain struct given the real track's prototype, and a graphic-kind track given it too.
    create += SetGlobal("fake", Call("json_parse", {Str("{\\\"a\\\":1}")}));
    create += Do("static_set", {Global("fake"), Call("static_get", {Global("r")})});
    create += ShowString(Member(Global("fake"), "interpolation"));
    create += SetMember(Global("fake"), "interpolation", Num(1));
    create += Do("static_set", {Global("t"), Call("static_get", {Global("r")})});
    create += ShowString(Member(Global("t"), "interpolation"));
    create += SetMember(Global("t"), "interpolation", Num(1));
    create += ShowString(Member(Global("r"), "interpolation"));
    kit::Package game = games::GameWithScripts(create, {});
    const games::GameResult run = games::RunGame(game);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    std::vector<std::string> expected;
    for (const auto& o : objects) expected.push_back("printed " + o.first);
    expected.insert(expected.end(), {"undefined", "undefined", "0"});
    EXPECT_TRUE(games::LinesInOrder(run, expected)) << run.output;
}

// With the collector off (-headless) nothing a script can still reach is freed under it: children a
// write replaced, children two owners share, a destroyed sequence and curve, a track dropped from a
// list that a clip-mask track still names. Each is read again after its owner let go.
TEST(SequenceReviewGame, WithTheCollectorOffNothingAScriptHoldsIsFreed) {
    std::string create;
    // A point replaced in its channel.
    create += SetGlobal("ch", Call("animcurve_channel_new"));
    create += SetGlobal("p", Call("animcurve_point_new"));
    create += SetMember(Global("p"), "value", Num(7));
    create += Array({Global("p")});
    create += SetMember(Global("ch"), "points", Global("arr"));
    create += SetMember(Global("ch"), "points", Call("array_create", {Num(0)}));
    create += ShowString(Member(Global("p"), "value"));
    // A key in two stores, one emptied.
    create += SetGlobal("t1", Call("sequence_track_new", {Num(3)}));
    create += SetGlobal("t2", Call("sequence_track_new", {Num(3)}));
    create += SetGlobal("k", Call("sequence_keyframe_new", {Num(3)}));
    create += SetMember(Global("k"), "frame", Num(4));
    create += Array({Global("k")});
    create += SetMember(Global("t1"), "keyframes", Global("arr"));
    create += SetMember(Global("t2"), "keyframes", Global("arr"));
    create += SetMember(Global("t1"), "keyframes", Call("array_create", {Num(0)}));
    create += ShowString(Member(Call("array_get", {Member(Global("t2"), "keyframes"), Num(0)}), "frame"));
    // Data in two keys, one emptied; the data's embedded curve shared with other data.
    create += SetGlobal("d", Call("sequence_keyframedata_new", {Num(3)}));
    create += SetMember(Global("d"), "value", Num(5));
    create += SetGlobal("k2", Call("sequence_keyframe_new", {Num(3)}));
    create += Array({Global("d")});
    create += SetMember(Global("k"), "channels", Global("arr"));
    create += SetMember(Global("k2"), "channels", Global("arr"));
    create += SetMember(Global("k"), "channels", Call("array_create", {Num(0)}));
    create += ShowString(Member(Global("d"), "value"));
    // A track dropped from a sequence's list while a clip-mask track names it, and a destroyed
    // sequence and curve the script still holds.
    create += SetGlobal("s", Call("sequence_create"));
    create += SetGlobal("mt", Call("sequence_track_new", {Num(8)}));
    create += SetGlobal("x", Call("sequence_track_new", {Num(9)}));
    create += SetMember(Global("x"), "name", Str("held"));
    create += SetMember(Global("mt"), "mask", Global("x"));
    create += Array({Global("x")});
    create += SetMember(Global("s"), "tracks", Global("arr"));
    create += SetMember(Global("s"), "tracks", Call("array_create", {Num(0)}));
    create += ShowString(Member(Member(Global("mt"), "mask"), "name"));
    create += SetMember(Global("s"), "length", Num(12));
    create += Do("sequence_destroy", {Global("s")});
    create += ShowString(Member(Global("s"), "length"));
    create += ShowString(Call("sequence_exists", {Global("s")}));
    create += SetGlobal("c", Call("animcurve_create"));
    create += SetMember(Global("c"), "name", Str("gone"));
    create += Do("animcurve_destroy", {Global("c")});
    create += ShowString(Member(Global("c"), "name"));
    create += ShowString(Call("animcurve_exists", {Global("c")}));
    kit::Package game = games::GameWithScripts(create, {});
    games::RunOptions options;
    options.extraArgs = {"--headless"};
    const games::GameResult run = games::RunGame(game, options);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"7", "4", "5", "held", "12", "0", "gone", "0"})) << run.output;
}

}  // namespace

}  // namespace SequenceReview_game
