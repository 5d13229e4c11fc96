// Package keys that name curves and sequences by slot, run by vantle next to the curves and
// sequences a script makes: a key must reach only what the package gave it, whatever later takes a
// slot; and names kept across game_restart.
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "kit/SequenceWriter.h"

namespace KeyframeSlotsReview_game {

namespace {

using namespace gamecode;


// A sequence made by the script whose one instance track uses `object`, in global `name`.
std::string SequenceUsing(const std::string& name, double object) {
    std::string code;
    code += SetGlobal(name + "_d", Call("sequence_keyframedata_new", {Num(14)}));
    code += SetMember(Global(name + "_d"), "objectIndex", Num(object));
    code += SetGlobal(name + "_k", Call("sequence_keyframe_new", {Num(14)}));
    code += Array({Global(name + "_d")});
    code += SetMember(Global(name + "_k"), "channels", Global("arr"));
    code += SetGlobal(name + "_t", Call("sequence_track_new", {Num(14)}));
    code += Array({Global(name + "_k")});
    code += SetMember(Global(name + "_t"), "keyframes", Global("arr"));
    code += SetGlobal(name, Call("sequence_create"));
    code += Array({Global(name + "_t")});
    code += SetMember(Global(name), "tracks", Global("arr"));
    return code;
}

// The package: curve 0, an ACRV entry 1 without a record, and a sequence "outer" whose real key
// names curve 1 and whose sequence key names sequence 2 (the package has only "outer", slot 0).
void AddOuter(kit::Package& game) {
    kit::CurveDef listed{.name = "listed", .channels = {{.name = "c", .points = {{.x = 0, .y = 0.5f}}}}};
    kit::CurveDef hole{.absent = true};
    kit::AddCurves(game, {listed, hole});
    kit::KeyChannelDef real;
    real.value = 0.25f;
    real.curveIndex = 1;
    kit::KeyChannelDef nested;
    nested.index = 2;
    kit::KeyDef realKey{.time = 0, .length = 4, .channels = {real}};
    kit::KeyDef nestedKey{.time = 0, .length = 4, .channels = {nested}};
    kit::TrackDef realTrack;
    realTrack.model = "RealTrack";
    realTrack.name = "r";
    realTrack.keys = {realKey};
    kit::TrackDef sequenceTrack;
    sequenceTrack.model = "SequenceTrack";
    sequenceTrack.name = "s";
    sequenceTrack.keys = {nestedKey};
    kit::SequenceDef outer{.name = "outer", .length = 4, .tracks = {realTrack, sequenceTrack}};
    kit::AddSequences(game, {outer});
}

// The real key's "curve_index" and the objects "outer" uses, before and after the script's first
// curve and its second sequence take the slots the keys name; with the collector on and off.
TEST(KeyframeSlotsReviewGame, PackageKeysNamingEmptySlotsNeverReachWhatAScriptMakesThere) {
    std::string create;
    create += SetGlobal("rt", Call("array_get", {Call("sequence_get_tracks", {Str("outer")}), Num(1)}));
    const std::string curveIndex =
        Call("ds_map_find_value", {Call("sequence_track_get_keyframe", {Global("rt"), Num(0)}), Str("curve_index")});
    create += ShowString(Call("sequence_track_get_name", {Global("rt")}));
    create += ShowString(curveIndex);
    create += ShowString(Call("sequence_get_objects", {Str("outer")}));
    create += SetGlobal("c", Call("animcurve_create"));
    create += SequenceUsing("first", 7);
    create += SequenceUsing("second", 8);
    create += Do("gc_collect");
    create += ShowString(curveIndex);
    create += ShowString(Call("sequence_get_objects", {Str("outer")}));
    create += ShowString(Call("sequence_get_objects", {Global("second")}));
    for (bool headless : {false, true}) {
        SCOPED_TRACE(headless ? "collector off" : "collector on");
        kit::Package game = games::GameWithScripts(create, {});
        AddOuter(game);
        games::RunOptions options;
        if (headless) options.extraArgs = {"--headless"};
        const games::GameResult run = games::RunGame(game, options);
        ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
        EXPECT_TRUE(games::LinesInOrder(run, {"r", "-1", "[  ]", "-1", "[  ]", "[ 8 ]", "###game_end###0"}))
            << run.output;
    }
}

// game_restart keeps the sequence table, the curve list and their slot counts: data that named a
// sequence and a curve destroyed before the restart still name nothing after it, when the next
// sequence_create and animcurve_create take the slots.
TEST(KeyframeSlotsReviewGame, NamesOfDestroyedObjectsStayNoneAcrossGameRestart) {
    std::string create;
    // The first start makes and destroys; the second (after the restart) makes the next occupants.
    create += Call("variable_global_exists", {Str("restarted")}) + "push.d 1\ncmp.d.v eq\nbt second\n";
    create += SetGlobal("restarted", Num(1));
    create += SetGlobal("c", Call("animcurve_create"));
    create += SetGlobal("d", Call("sequence_keyframedata_new", {Num(3)}));
    create += SetMember(Global("d"), "curve", Global("c"));
    create += SequenceUsing("s", 5);
    create += SetGlobal("e", Call("sequence_keyframedata_new", {Num(7)}));
    create += SetMember(Global("e"), "sequence", Global("s"));
    create += Do("animcurve_destroy", {Global("c")});
    create += Do("sequence_destroy", {Global("s")});
    create += Do("game_restart");
    create += "exit.i\nsecond:\n";
    create += SetGlobal("c2", Call("animcurve_create"));
    create += SequenceUsing("s2", 8);
    create += Do("gc_collect");
    create += ShowString(Member(Global("d"), "curve"));
    create += ShowString(Member(Global("e"), "sequence"));
    for (bool headless : {false, true}) {
        SCOPED_TRACE(headless ? "collector off" : "collector on");
        kit::Package game = games::GameWithScripts(create, {});
        games::RunOptions options;
        if (headless) options.extraArgs = {"--headless"};
        const games::GameResult run = games::RunGame(game, options);
        ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
        EXPECT_TRUE(games::LinesInOrder(run, {"-1", "-1", "###game_end###0"})) << run.output;
    }
}

}  // namespace

}  // namespace KeyframeSlotsReview_game
