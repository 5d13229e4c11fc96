// The sequence and curve built-ins in a real run: a curve a script builds from a new channel and
// new points evaluates, a package sequence's tracks and keys are read back as ids and maps, the
// objects it uses are listed, and what a script may not do is refused with the built-ins' messages.
#include <string>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "kit/SequenceWriter.h"

namespace SequenceBuiltins_game {

namespace {

using namespace gamecode;


kit::KeyDef InstanceKey(float time, int32_t object) {
    kit::KeyDef k;
    k.time = time;
    k.length = 2;
    kit::KeyChannelDef c;
    c.index = object;
    k.channels = {c};
    return k;
}
kit::KeyDef StringKey(float time, const std::string& text) {
    kit::KeyDef k;
    k.time = time;
    k.length = 1;
    kit::KeyChannelDef c;
    c.text = text;
    k.channels = {c};
    return k;
}

TEST(SequenceBuiltinsGame, AScriptMadeCurveEvaluatesAndAPackageSequencesKeysAreRead) {
    std::string create;
    auto show = [&create](const std::string& value) { create += ShowString(value); };
    // A curve from nothing: a channel of two points, (0, 0) and (1, 4).
    create += SetGlobal("c", Call("animcurve_create"));
    create += SetGlobal("ch", Call("animcurve_channel_new"));
    create += SetGlobal("p0", Call("animcurve_point_new"));
    create += SetGlobal("p1", Call("animcurve_point_new"));
    create += SetMember(Global("p1"), "posx", Num(1));
    create += SetMember(Global("p1"), "value", Num(4));
    create += SetGlobal("pts", Call("array_create", {Num(2), Global("p0")}));
    create += Do("array_set", {Global("pts"), Num(1), Global("p1")});
    create += SetMember(Global("ch"), "points", Global("pts"));
    create += SetMember(Global("ch"), "name", Str("ramp"));
    create += SetMember(Global("c"), "channels", Call("array_create", {Num(1), Global("ch")}));
    show(Call("animcurve_channel_evaluate", {Call("animcurve_get_channel", {Global("c"), Str("ramp")}), Num(0.25)}));
    show(Call("animcurve_channel_evaluate", {Global("ch"), Num(0.5)}));
    show(Call("animcurve_exists", {Global("c")}));
    create += Do("animcurve_destroy", {Global("c")});
    show(Call("animcurve_exists", {Global("c")}));
    create += games::TryShowMessage("twice", Do("animcurve_destroy", {Global("c")}));

    // The package sequence: its tracks from the last back, a key of each as a map.
    create += SetGlobal("tr", Call("sequence_get_tracks", {Str("seq_keys")}));
    show(Call("array_length", {Global("tr")}));
    create += SetGlobal("words", Call("array_get", {Global("tr"), Num(0)}));
    show(Call("sequence_track_get_name", {Global("words")}));
    show(Call("sequence_track_get_numkeyframes", {Global("words")}));
    create += SetGlobal("m", Call("sequence_track_get_keyframe", {Global("words"), Num(1)}));
    show(Call("ds_map_find_value", {Global("m"), Str("key")}));
    show(Call("ds_map_find_value", {Global("m"), Str("value")}));
    create += SetGlobal("m", Call("sequence_track_get_keyframe", {Call("array_get", {Global("tr"), Num(1)}), Num(1)}));
    show(Call("ds_map_find_value", {Global("m"), Str("object_index")}));
    show(Call("ds_map_size", {Global("m")}));
    show(Call("sequence_get_objects", {Str("seq_keys")}));
    create += games::TryShowMessage("package", Do("sequence_destroy", {Str("seq_keys")}));
    show(Call("sequence_exists", {Num(0)}));

    // A script's own sequence and a constructor refused.
    create += SetGlobal("s", Call("sequence_create"));
    create += Do("sequence_name", {Global("s"), Str("made")});
    create += Do("sequence_length", {Global("s"), Num(-5)});
    show(Call("sequence_get_length", {Str("made")}));
    show(Call("sequence_get_fps", {Global("s")}));
    create += games::TryShowMessage("kind", Do("sequence_keyframe_new", {Num(12)}));

    kit::Package game = games::GameWithScripts(create, {});
    kit::SequenceDef seq{.name = "seq_keys", .length = 20};
    kit::TrackDef spawns;
    spawns.model = "InstanceTrack";
    spawns.name = "spawns";
    spawns.keys = {InstanceKey(0, 3), InstanceKey(5, 5)};
    kit::TrackDef words;
    words.model = "StringTrack";
    words.name = "words";
    words.keys = {StringKey(0, "hello"), StringKey(10, "bye")};
    seq.tracks = {spawns, words};
    kit::AddSequences(game, {seq});
    const games::GameResult run = games::RunGame(game);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(
        run, {"1", "2", "1", "0", "caught twice", "animcurve_destroy() - specified curve not valid", "2", "words", "2",
              "10", "bye", "5", "5", "[ 3,5 ]", "caught package",
              "sequence_destroy() - can't delete a sequence created in the IDE", "1", "0", "30", "caught kind",
              "Unsupported keyframe type"}))
        << run.output;
}

}  // namespace

}  // namespace SequenceBuiltins_game
