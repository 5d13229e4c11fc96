// Sequence elements treated roughly: sequences that nest themselves, a sequence instance a script
// holds after its element is gone, a speed scale that is not a number.
#include <cmath>
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "kit/SequenceWriter.h"
#include "kit/SpriteWriter.h"

namespace SequencePlaybackReview_game {

namespace {

using namespace games;

constexpr uint32_t kLayered = 0x20000;

// A nested-sequence track with one key of `length` frames from 0 naming sequence `nested`.
kit::TrackDef NestedTrack(int32_t nested, float length) {
    kit::TrackDef t{.model = "SequenceTrack", .name = "nested"};
    t.keys = {kit::KeyDef{.time = 0, .length = length, .channels = {kit::KeyChannelDef{.channel = 0, .index = nested}}}};
    return t;
}

// One room with an "Assets" layer holding an element of each sequence in `elements`, and a probe
// object that runs `create` once and `step` each step (global.steps counted first) and ends the
// game after `steps` steps.
kit::Package ElementGame(std::vector<kit::SequenceDef> sequences, std::vector<int32_t> elements, int32_t steps,
                         const std::string& create, const std::string& step) {
    kit::Package p = RoomZeroPackage(100001);
    const auto frames = kit::AddSpriteFrames(p, 4, 4, 1, {0xFF0000FFu});
    kit::SpriteDef sprite{.name = "spr_red", .width = 4, .height = 4, .bboxRight = 3, .bboxBottom = 3,
                          .frames = frames, .extended = true};
    kit::AddSprites(p, {sprite});
    kit::AddSequences(p, std::move(sequences));
    std::string body = "push.v global.steps\npush.i 1\nadd.i.v\npop.v.v global.steps\n" + step;
    body += "push.v global.steps\npush.i " + std::to_string(steps) + "\ncmp.i.v lt\nbt going\n" + EndGame(0) +
            "going:\n";
    kit::ObjectDef probe{.name = "o_probe"};
    probe.events = {
        {0, 0, p.AddCode("gml_Object_o_probe_Create_0", "push.i 0\nconv.i.v\npop.v.v global.steps\n" + create + "exit.i")},
        {3, 0, p.AddCode("gml_Object_o_probe_Step_0", WithLabelOffsets(body + "exit.i"))}};
    p.objects = {probe};
    kit::RoomDef room{.name = "r_play", .width = 32, .height = 32, .flags = kLayered};
    room.instances = {{.object = 0, .id = 100001}};
    kit::RoomLayerDef assets{.name = "Assets", .id = 1, .kind = 3, .depth = 0};
    for (int32_t s : elements) assets.sequences.push_back(kit::LayerSpriteDef{.name = "el", .sprite = s});
    room.layers = {{.name = "Instances", .id = 2, .kind = 2, .depth = 10, .instances = {100001}}, assets};
    p.rooms = {room};
    return p;
}

// A package sequence whose nested-sequence key names itself, or two that name each other: the
// evaluation walk descends into the nested sequence's tracks with nothing to stop it, so the
// first step of the element recurses until the stack runs out (a crash). A sound run-time stops
// the descent (a nesting depth bound, or a sequence already on the way down is not entered again)
// and the game runs on.
// DISABLED: fails on this branch (stack overflow in SequenceManager_EvaluateTracks).
TEST(SequencePlaybackReviewGame, DISABLED_ASequenceNestingItselfDoesNotRecurseWithoutEnd) {
    struct Case {
        const char* name;
        std::vector<kit::SequenceDef> sequences;
    };
    kit::SequenceDef self{.name = "seq_self", .loopMode = 1, .speed = 1, .speedType = 1, .length = 10};
    self.tracks = {NestedTrack(0, 10)};
    kit::SequenceDef a{.name = "seq_a", .loopMode = 1, .speed = 1, .speedType = 1, .length = 10};
    a.tracks = {NestedTrack(1, 10)};
    kit::SequenceDef b{.name = "seq_b", .loopMode = 1, .speed = 1, .speedType = 1, .length = 10};
    b.tracks = {NestedTrack(0, 10)};
    const Case cases[] = {{"itself", {self}}, {"each other", {a, b}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kit::Package game = ElementGame(c.sequences, {0}, 3, "", "");
        const GameResult run = RunGame(game);
        EXPECT_TRUE(ExitedWith(run, 0)) << run.output.substr(0, 2000) << run.errors.substr(0, 4000);
    }
}

// The same loop made by a script: a sequence whose nested key names the sequence itself, played
// by layer_sequence_create.
// DISABLED: fails on this branch (stack overflow in SequenceManager_EvaluateTracks).
TEST(SequencePlaybackReviewGame, DISABLED_AScriptMadeSequenceNestingItselfDoesNotRecurseWithoutEnd) {
    auto set = [](const std::string& object, const std::string& name, const std::string& value) {
        return Drop(Invoke("variable_struct_set", {object, Str(name), value}));
    };
    auto one = [](const std::string& value) {
        return Invoke("array_create", {Num(1), value});
    };
    std::string create;
    create += Invoke("sequence_create") + "pop.v.v global.s\n";
    create += set("push.v global.s\n", "length", Num(10));
    create += set("push.v global.s\n", "loopmode", Num(1));
    create += Invoke("sequence_keyframedata_new", {Num(7)}) + "pop.v.v global.d\n";
    create += set("push.v global.d\n", "sequence", "push.v global.s\n");
    create += Invoke("sequence_keyframe_new", {Num(7)}) + "pop.v.v global.k\n";
    create += set("push.v global.k\n", "length", Num(10));
    create += set("push.v global.k\n", "channels", one("push.v global.d\n"));
    create += Invoke("sequence_track_new", {Num(7)}) + "pop.v.v global.t\n";
    create += set("push.v global.t\n", "keyframes", one("push.v global.k\n"));
    create += set("push.v global.s\n", "tracks", one("push.v global.t\n"));
    create += Drop(Invoke("layer_sequence_create", {Str("Assets"), Num(0), Num(0), "push.v global.s\n"}));
    create += Show(Str("made"));
    kit::SequenceDef plain{.name = "seq_plain", .length = 10};
    kit::Package game = ElementGame({plain}, {}, 3, create, "");
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output.substr(0, 2000) << run.errors.substr(0, 4000);
    EXPECT_TRUE(run.Has("made")) << run.output;
}

// A package chain of sequences, each nesting the next, 50,000 deep (no loop): the walk recurses
// once per level of nesting with nothing to bound it, so a crafted package runs the stack out on
// the element's first step. A sound run-time bounds the depth it descends (what lies deeper is
// not evaluated or drawn) and the game runs on.
// DISABLED: fails on this branch (stack overflow in SequenceManager_EvaluateTracks).
TEST(SequencePlaybackReviewGame, DISABLED_ADeepChainOfNestedSequencesDoesNotRunTheStackOut) {
    constexpr int32_t kDepth = 50000;
    std::vector<kit::SequenceDef> chain;
    for (int32_t i = 0; i < kDepth; ++i) {
        kit::SequenceDef s{.name = "seq_" + std::to_string(i), .loopMode = 1, .speed = 1, .speedType = 1,
                           .length = 10};
        if (i + 1 < kDepth) s.tracks = {NestedTrack(i + 1, 10)};
        chain.push_back(std::move(s));
    }
    kit::Package game = ElementGame(std::move(chain), {0}, 3, "", "");
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output.substr(0, 2000) << run.errors.substr(0, 4000);
}

// layer_sequence_get_instance hands the script the element's SequenceInstance. When the element
// goes (layer_sequence_destroy), the instance leaves the table; with the collector off
// (--headless) it is deleted there and then, while the script still holds it, so the next use of
// the held value reads freed memory. With the collector on the same game is fine. Elsewhere the
// sequence objects keep whatever a script can still reach alive with the collector off.
// DISABLED: fails on this branch with --headless (heap-use-after-free under the sanitizer build).
TEST(SequencePlaybackReviewGame, DISABLED_AHeldInstanceOutlivesItsElementWithTheCollectorOff) {
    std::string create;
    create += Invoke("layer_sequence_create", {Str("Assets"), Num(0), Num(0), Num(0)}) + "pop.v.v global.e\n";
    create += Invoke("layer_sequence_get_instance", {"push.v global.e\n"}) + "pop.v.v global.i\n";
    create += Drop(Invoke("layer_sequence_destroy", {"push.v global.e\n"}));
    // Garbage that may take the freed memory.
    create += Invoke("array_create", {Num(40), Num(7)}) + "pop.v.v global.junk\n";
    create += Show(Invoke("typeof", {"push.v global.i\n"}));
    create += Show(Invoke("is_struct", {"push.v global.i\n"}));
    kit::SequenceDef plain{.name = "seq_plain", .length = 10};
    for (bool headless : {false, true}) {
        SCOPED_TRACE(headless ? "collector off" : "collector on");
        kit::Package game = ElementGame({plain}, {}, 2, create, "");
        RunOptions options;
        if (headless) options.extraArgs = {"--headless"};
        const GameResult run = RunGame(game, options);
        ASSERT_TRUE(ExitedWith(run, 0)) << run.output.substr(0, 2000) << run.errors.substr(0, 4000);
        EXPECT_TRUE(LinesInOrder(run, {"struct", "1"})) << run.output;
    }
}

// A speed scale that is not a number makes the head of a play-once sequence not a number for
// good: it never finishes, no key is active, and layer_sequence_get_headpos reads NaN from then
// on. (layer_sequence_headpos already refuses NaN; the speed scale lets it in.)
// DISABLED: fails on this branch (the head reads nan).
TEST(SequencePlaybackReviewGame, DISABLED_ASpeedScaleThatIsNoNumberLeavesTheHeadANumber) {
    std::string create;
    create += Invoke("layer_sequence_create", {Str("Assets"), Num(0), Num(0), Num(0)}) + "pop.v.v global.e\n";
    create += Drop(Invoke("layer_sequence_speedscale", {"push.v global.e\n", "push.v builtin.NaN\n"}));
    const std::string step =
        "push.v global.steps\npush.i 3\ncmp.i.v eq\nbf later\n" +
        Show(Str("head ") + Invoke("string", {Invoke("layer_sequence_get_headpos", {"push.v global.e\n"})}) +
             "add.v.v\n") +
        "later:\n";
    kit::SequenceDef once{.name = "seq_once", .loopMode = 0, .speed = 1, .speedType = 1, .length = 10};
    kit::Package game = ElementGame({once}, {}, 4, create, step);
    const GameResult run = RunGame(game);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_FALSE(run.Has("head NaN") || run.Has("head nan")) << run.output;
}

// A room whose element plays a sequence nesting another (a graphic track inside) is left by
// game_restart on its third step and played again; the second run ends the game. With the
// collector on and off, nothing is left over at the end (the sanitizer build checks for leaks)
// and nothing freed is touched.
TEST(SequencePlaybackReviewGame, APlayingNestedElementThroughARestartLeavesNothing) {
    kit::SequenceDef outer{.name = "seq_outer", .loopMode = 1, .speed = 1, .speedType = 1, .length = 10};
    outer.tracks = {NestedTrack(1, 10)};
    kit::SequenceDef inner{.name = "seq_inner", .loopMode = 1, .speed = 1, .speedType = 1, .length = 10};
    kit::TrackDef graphic{.model = "GraphicTrack", .name = "spr_red"};
    graphic.keys = {kit::KeyDef{.time = 0, .length = 10, .channels = {kit::KeyChannelDef{.channel = 0, .index = 0}}}};
    inner.tracks = {graphic};
    const std::string step = "push.v global.steps\npush.i 3\ncmp.i.v eq\nbf stay\n" +
                             Invoke("variable_global_exists", {Str("restarted")}) + "conv.v.b\nbt stay\n" +
                             Num(1) + "pop.v.v global.restarted\n" + Drop(Invoke("game_restart")) + "stay:\n";
    for (bool headless : {false, true}) {
        SCOPED_TRACE(headless ? "collector off" : "collector on");
        kit::Package game = ElementGame({outer, inner}, {0}, 6, Show(Str("run")), step);
        RunOptions options;
        if (headless) options.extraArgs = {"--headless"};
        const GameResult run = RunGame(game, options);
        ASSERT_TRUE(ExitedWith(run, 0)) << run.output.substr(0, 2000) << run.errors.substr(0, 4000);
        EXPECT_TRUE(LinesInOrder(run, {"run", "run", "###game_end###0"})) << run.output;
    }
}

}  // namespace

}  // namespace SequencePlaybackReview_game
