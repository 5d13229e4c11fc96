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

size_t CountOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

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
    const std::string body = CountStepsToEnd(steps, step);
    kit::ObjectDef probe{.name = "o_probe"};
    const int32_t createCode =
        p.AddCode("vsl_Object_o_probe_Create_0", WithLabelOffsets("push.i 0\nconv.i.v\npop.v.v global.steps\n" + create + "exit.i"));
    p.code[size_t(createCode)].locals = 1;  // "e", for TryShowMessage
    probe.events = {{0, 0, createCode}, {3, 0, p.AddCode("vsl_Object_o_probe_Step_0", WithLabelOffsets(body + "exit.i"))}};
    p.objects = {probe};
    kit::RoomDef room{.name = "r_play", .width = 32, .height = 32, .flags = kit::kRoomLayered};
    room.instances = {{.object = 0, .id = 100001}};
    kit::RoomLayerDef assets{.name = "Assets", .id = 1, .kind = 3, .depth = 0};
    for (int32_t s : elements) assets.sequences.push_back(kit::LayerSpriteDef{.name = "el", .sprite = s});
    room.layers = {{.name = "Instances", .id = 2, .kind = 2, .depth = 10, .instances = {100001}}, assets};
    p.rooms = {room};
    return p;
}

// A package sequence whose nested-sequence key names itself, or two that name each other: the
// evaluation walk would descend into the nested sequence's tracks without end. It stops at the
// tree's depth bound (or its node bound), says so once, and the game runs on.
TEST(SequencePlaybackReviewGame, ASequenceNestingItselfDoesNotRecurseWithoutEnd) {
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
    // Two keys nesting itself double the nodes each level: the node bound stops this one.
    kit::SequenceDef twice{.name = "seq_twice", .loopMode = 1, .speed = 1, .speedType = 1, .length = 10};
    twice.tracks = {NestedTrack(0, 10), NestedTrack(0, 10)};
    const Case cases[] = {{"itself", {self}}, {"each other", {a, b}}, {"itself twice", {twice}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kit::Package game = ElementGame(c.sequences, {0}, 3, "", "");
        const GameResult run = RunGame(game);
        EXPECT_TRUE(ExitedWith(run, 0)) << run.output.substr(0, 2000) << run.errors.substr(0, 4000);
        // Said once, though every step meets the bound again.
        EXPECT_EQ(CountOf(run.output, "nest deeper than 256 levels or past 65536 nodes"), 1u)
            << run.output.substr(0, 2000);
    }
}

// The same loop made by a script: a sequence whose nested key names the sequence itself, played
// by layer_sequence_create.
TEST(SequencePlaybackReviewGame, AScriptMadeSequenceNestingItselfDoesNotRecurseWithoutEnd) {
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
// once per level of nesting, so a crafted package would run the stack out on the element's first
// step. The depth it descends is bounded (what lies deeper is not evaluated or drawn) and the game
// runs on.
TEST(SequencePlaybackReviewGame, ADeepChainOfNestedSequencesDoesNotRunTheStackOut) {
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

// The same unbounded descent through sub-tracks: a script nests group tracks 50,000 deep (each
// the only sub-track of the one before) and plays the sequence. The walk recurses once per level,
// so a bound on nested sequences alone would not stop this one: sub-tracks count to the same bound.
TEST(SequencePlaybackReviewGame, ADeepTreeOfSubTracksDoesNotRunTheStackOut) {
    auto set = [](const std::string& object, const std::string& name, const std::string& value) {
        return Drop(Invoke("variable_struct_set", {object, Str(name), value}));
    };
    std::string create;
    create += Num(0) + "pop.v.v global.n\n";
    create += Invoke("sequence_track_new", {Num(11)}) + "pop.v.v global.top\n";
    create += "push.v global.top\npop.v.v global.cur\n";
    create += "deeper:\npush.v global.n\npush.i 50000\ncmp.i.v lt\nbf built\n";
    create += Invoke("sequence_track_new", {Num(11)}) + "pop.v.v global.t\n";
    create += set("push.v global.cur\n", "tracks", Invoke("array_create", {Num(1), "push.v global.t\n"}));
    create += "push.v global.t\npop.v.v global.cur\n";
    create += "push.v global.n\npush.i 1\nadd.i.v\npop.v.v global.n\nb deeper\nbuilt:\n";
    create += Invoke("sequence_create") + "pop.v.v global.s\n";
    create += set("push.v global.s\n", "length", Num(10));
    create += set("push.v global.s\n", "tracks", Invoke("array_create", {Num(1), "push.v global.top\n"}));
    create += Drop(Invoke("layer_sequence_create", {Str("Assets"), Num(0), Num(0), "push.v global.s\n"}));
    create += Show(Str("built"));
    kit::SequenceDef plain{.name = "seq_plain", .length = 10};
    kit::Package game = ElementGame({plain}, {}, 3, create, "");
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output.substr(0, 2000) << run.errors.substr(0, 4000);
    EXPECT_TRUE(run.Has("built")) << run.output;
}

// layer_sequence_get_instance hands the script the element's SequenceInstance. When the element
// goes (layer_sequence_destroy, or its layer with layer_destroy) the instance leaves the table;
// with the collector off (--headless) it is not freed under the script that holds it, and reads as
// the struct it was. With the collector on the collector keeps it while it is held.
TEST(SequencePlaybackReviewGame, AHeldInstanceOutlivesItsElementWithTheCollectorOff) {
    const std::string removals[] = {Drop(Invoke("layer_sequence_destroy", {"push.v global.e\n"})),
                                    Drop(Invoke("layer_destroy", {Str("Assets")}))};
    for (const std::string& removal : removals) {
        std::string create;
        create += Invoke("layer_sequence_create", {Str("Assets"), Num(0), Num(0), Num(0)}) + "pop.v.v global.e\n";
        create += Invoke("layer_sequence_get_instance", {"push.v global.e\n"}) + "pop.v.v global.i\n";
        create += removal;
        // Garbage that may take the freed memory.
        create += Invoke("array_create", {Num(40), Num(7)}) + "pop.v.v global.junk\n";
        create += Show(Invoke("typeof", {"push.v global.i\n"}));
        create += Show(Invoke("is_struct", {"push.v global.i\n"}));
        kit::SequenceDef plain{.name = "seq_plain", .length = 10};
        for (bool headless : {false, true}) {
            SCOPED_TRACE(removal + (headless ? " collector off" : " collector on"));
            kit::Package game = ElementGame({plain}, {}, 2, create, "");
            RunOptions options;
            if (headless) options.extraArgs = {"--headless"};
            const GameResult run = RunGame(game, options);
            ASSERT_TRUE(ExitedWith(run, 0)) << run.output.substr(0, 2000) << run.errors.substr(0, 4000);
            EXPECT_TRUE(LinesInOrder(run, {"struct", "1"})) << run.output;
        }
    }
}

// A speed scale that is no finite number (NaN, ±infinity, or one whose step overflows a float)
// does not move the head of a play-once sequence: it stays a number (0, where it started), so
// layer_sequence_get_headpos never reads NaN and keys stay findable.
TEST(SequencePlaybackReviewGame, ASpeedScaleThatIsNoNumberLeavesTheHeadANumber) {
    const std::string scales[] = {"push.v builtin.NaN\n", Num(INFINITY), Num(-INFINITY), Num(1e300)};
    for (const std::string& scale : scales) {
        SCOPED_TRACE(scale);
        std::string create;
        create += Invoke("layer_sequence_create", {Str("Assets"), Num(0), Num(0), Num(0)}) + "pop.v.v global.e\n";
        create += Drop(Invoke("layer_sequence_speedscale", {"push.v global.e\n", scale}));
        const std::string step =
            "push.v global.steps\npush.i 3\ncmp.i.v eq\nbf later\n" +
            Show(Str("head ") + Invoke("string", {Invoke("layer_sequence_get_headpos", {"push.v global.e\n"})}) +
                 "add.v.v\n") +
            "later:\n";
        kit::SequenceDef once{.name = "seq_once", .loopMode = 0, .speed = 1, .speedType = 1, .length = 10};
        kit::Package game = ElementGame({once}, {}, 4, create, step);
        const GameResult run = RunGame(game);
        ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
        EXPECT_TRUE(run.Has("head 0")) << run.output;
    }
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

// Every steering and reading member with arguments of the wrong kind and odd numbers (a string,
// undefined, an array, NaN, ±infinity, 1e300, a destroyed element's id): each raises or finds
// nothing, and the game goes on.
TEST(SequencePlaybackReviewGame, TheLayerSequenceMembersTakeWrongKindsAndOddNumbers) {
    const std::string element = "push.v global.e\n";
    const std::vector<std::string> odd = {Str("abc"), "push.v builtin.undefined\n",
                                          Invoke("array_create", {Num(2), Num(0)}), "push.v builtin.NaN\n",
                                          Num(INFINITY), Num(-INFINITY), Num(1e300), Num(-1e300), "push.v global.gone\n"};
    const char* const setters[] = {"layer_sequence_headpos", "layer_sequence_headdir", "layer_sequence_speedscale"};
    const char* const readers[] = {"layer_sequence_get_headpos", "layer_sequence_get_headdir",
                                   "layer_sequence_get_sequence", "layer_sequence_get_instance",
                                   "layer_sequence_is_paused", "layer_sequence_is_finished",
                                   "layer_sequence_get_speedscale", "layer_sequence_get_length",
                                   "layer_sequence_pause", "layer_sequence_play"};
    std::string create;
    create += Invoke("layer_sequence_create", {Str("Assets"), Num(0), Num(0), Num(0)}) + "pop.v.v global.gone\n";
    create += Drop(Invoke("layer_sequence_destroy", {"push.v global.gone\n"}));
    create += Invoke("layer_sequence_create", {Str("Assets"), Num(0), Num(0), Num(0)}) + "pop.v.v global.e\n";
    int tag = 0;
    for (const std::string& v : odd) {
        for (const char* name : setters) {
            create += TryShowMessage("t" + std::to_string(tag++), Drop(Invoke(name, {element, v})));
            create += TryShowMessage("t" + std::to_string(tag++), Drop(Invoke(name, {v, Num(1)})));
        }
        for (const char* name : readers) create += TryShowMessage("t" + std::to_string(tag++), Drop(Invoke(name, {v})));
        create += TryShowMessage("t" + std::to_string(tag++),
                                 Drop(Invoke("layer_sequence_create", {Str("Assets"), v, v, Num(0)})));
        create += TryShowMessage("t" + std::to_string(tag++),
                                 Drop(Invoke("layer_sequence_create", {Str("Assets"), Num(0), Num(0), v})));
    }
    create += Show(Str("done"));
    kit::SequenceDef plain{.name = "seq_plain", .loopMode = 2, .speed = 1, .speedType = 1, .length = 10};
    kit::TrackDef graphic{.model = "GraphicTrack", .name = "spr_red"};
    graphic.keys = {kit::KeyDef{.time = 0, .length = 10, .channels = {kit::KeyChannelDef{.channel = 0, .index = 0}}}};
    plain.tracks = {graphic};
    kit::Package game = ElementGame({plain}, {}, 4, create, "");
    const GameResult run = RunGame(game);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output.substr(run.output.size() > 4000 ? run.output.size() - 4000 : 0)
                                    << run.errors.substr(0, 4000);
    EXPECT_TRUE(run.Has("done")) << run.output;
}

// A script-made sequence played by an element whose tracks a script rewrites between steps (a
// group gains a second child, then the list is emptied and filled again) while garbage is made and
// collected every step: the nodes the walk made stay reachable, and nothing freed is read.
TEST(SequencePlaybackReviewGame, TracksRewrittenBetweenStepsUnderTheCollector) {
    auto set = [](const std::string& object, const std::string& name, const std::string& value) {
        return Drop(Invoke("variable_struct_set", {object, Str(name), value}));
    };
    auto graphicTrack = [&](const std::string& name) {
        std::string code;
        code += Invoke("sequence_keyframedata_new", {Num(1)}) + "pop.v.v global." + name + "_d\n";
        code += set("push.v global." + name + "_d\n", "spriteIndex", Num(0));
        code += Invoke("sequence_keyframe_new", {Num(1)}) + "pop.v.v global." + name + "_k\n";
        code += set("push.v global." + name + "_k\n", "length", Num(10));
        code += set("push.v global." + name + "_k\n", "channels",
                    Invoke("array_create", {Num(1), "push.v global." + name + "_d\n"}));
        code += Invoke("sequence_track_new", {Num(1)}) + "pop.v.v global." + name + "\n";
        code += set("push.v global." + name + "\n", "keyframes",
                    Invoke("array_create", {Num(1), "push.v global." + name + "_k\n"}));
        return code;
    };
    std::string create;
    create += Invoke("sequence_create") + "pop.v.v global.s\n";
    create += set("push.v global.s\n", "length", Num(10));
    create += set("push.v global.s\n", "loopmode", Num(1));
    create += set("push.v global.s\n", "playbackSpeedType", Num(1));
    create += set("push.v global.s\n", "playbackSpeed", Num(1));
    create += graphicTrack("a") + graphicTrack("b");
    create += Invoke("sequence_track_new", {Num(11)}) + "pop.v.v global.g\n";
    create += set("push.v global.g\n", "tracks", Invoke("array_create", {Num(1), "push.v global.a\n"}));
    create += set("push.v global.s\n", "tracks", Invoke("array_create", {Num(1), "push.v global.g\n"}));
    create += Drop(Invoke("layer_sequence_create", {Str("Assets"), Num(8), Num(8), "push.v global.s\n"}));
    std::string step;
    step += Invoke("array_create", {Num(64), Invoke("sequence_track_new", {Num(1)})}) + "pop.v.v global.junk\n";
    step += Drop(Invoke("gc_collect"));
    step += "push.v global.steps\npush.i 10\ncmp.i.v eq\nbf s10\n";
    step += Invoke("array_create", {Num(2), Num(0)}) + "pop.v.v global.two\n";
    step += Drop(Invoke("array_set", {"push.v global.two\n", Num(0), "push.v global.a\n"}));
    step += Drop(Invoke("array_set", {"push.v global.two\n", Num(1), "push.v global.b\n"}));
    step += set("push.v global.g\n", "tracks", "push.v global.two\n");
    step += Num(0) + "pop.v.v global.two\n";
    step += "s10:\n";
    step += "push.v global.steps\npush.i 20\ncmp.i.v eq\nbf s20\n";
    step += set("push.v global.s\n", "tracks", Invoke("array_create", {Num(0)}));
    step += "s20:\n";
    step += "push.v global.steps\npush.i 25\ncmp.i.v eq\nbf s25\n";
    step += graphicTrack("c");
    step += set("push.v global.s\n", "tracks", Invoke("array_create", {Num(1), "push.v global.c\n"}));
    step += "s25:\n";
    kit::SequenceDef plain{.name = "seq_plain", .length = 10};
    for (bool headless : {false, true}) {
        SCOPED_TRACE(headless ? "collector off" : "collector on");
        kit::Package game = ElementGame({plain}, {}, 40, create, step);
        RunOptions options;
        if (headless) options.extraArgs = {"--headless"};
        const GameResult run = RunGame(game, options);
        ASSERT_TRUE(ExitedWith(run, 0)) << run.output.substr(0, 2000) << run.errors.substr(0, 4000);
    }
}

}  // namespace

}  // namespace SequencePlaybackReview_game
