// Sequences changed while they play: a script's edit of a parameter track's keys (a value, a key's
// frame, a shorter key list, a point of a key's own curve) is what the next step plays; a negative
// speed scale ends a play-once sequence at 0 and bounces a ping-pong one as a positive one does at
// the other end; a destroyed sequence gives back the game instances its element made; and a
// graphic key shows its sprite at the sprite's own pace in a sequence timed per game frame as in
// one timed per second.
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "kit/SequenceWriter.h"
#include "kit/SpriteWriter.h"

namespace SequenceScriptEdits_game {

namespace {

using namespace games;

constexpr int32_t kCreate = 0, kStep = 3, kOther = 7, kBroadcast = 76;

std::string ShowValue(const std::string& label, const std::string& value) {
    return Show(Str(label + " ") + Invoke("string", {value}) + "add.v.v\n");
}
std::string Get(const std::string& object, const std::string& name) {
    return Invoke("variable_struct_get", {object, Str(name)});
}
std::string Set(const std::string& object, const std::string& name, const std::string& value) {
    return Drop(Invoke("variable_struct_set", {object, Str(name), value}));
}
std::string At(const std::string& array, int32_t i) { return Invoke("array_get", {array, Num(i)}); }
std::string OneOf(const std::string& value) { return Invoke("array_create", {Num(1), value}); }
const std::string kElement = "push.v global.e\n";

// `code` runs in the step whose count is `step`.
std::string AtStep(int32_t step, const std::string& code) {
    const std::string skip = "skip" + std::to_string(step);
    return "push.v global.steps\npush.i " + std::to_string(step) + "\ncmp.i.v eq\nbf " + skip + "\n" + code + skip +
           ":\n";
}

// Objects: 0 the probe (runs `create` once, then `step` each step with global.steps counted first,
// and ends the game after `steps` steps; its broadcast-message event counts global.heard), 1
// o_thing. The room has an "Assets" layer for the elements the probe makes.
kit::Package ProbeGame(std::vector<kit::SequenceDef> sequences, int32_t steps, const std::string& create,
                       const std::string& step) {
    kit::Package p = RoomZeroPackage(100001);
    const auto frames = kit::AddSpriteFrames(p, 4, 4, 1, {0xFF0000FFu});
    kit::AddSprites(p, {kit::SpriteDef{.name = "spr_red", .width = 4, .height = 4, .bboxRight = 3, .bboxBottom = 3,
                                       .frames = frames, .extended = true}});
    kit::AddSequences(p, std::move(sequences));
    kit::ObjectDef probe{.name = "o_probe"};
    probe.events = {
        {kCreate, 0,
         p.AddCode("vsl_Object_o_probe_Create_0",
                   WithLabelOffsets("push.i 0\nconv.i.v\npop.v.v global.steps\npush.i 0\nconv.i.v\npop.v.v global.heard\n" +
                                    create + "exit.i"))},
        {kStep, 0, p.AddCode("vsl_Object_o_probe_Step_0", WithLabelOffsets(CountStepsToEnd(steps, step) + "exit.i"))},
        {kOther, kBroadcast,
         p.AddCode("vsl_Object_o_probe_Other_76", "push.v global.heard\npush.i 1\nadd.i.v\npop.v.v global.heard\nexit.i")}};
    kit::ObjectDef thing{.name = "o_thing"};
    p.objects = {probe, thing};
    kit::RoomDef room{.name = "r_play", .width = 32, .height = 32, .flags = kit::kRoomLayered};
    room.instances = {{.object = 0, .id = 100001}};
    room.layers = {{.name = "Instances", .id = 2, .kind = 2, .depth = 10, .instances = {100001}},
                   {.name = "Assets", .id = 1, .kind = 3, .depth = 0}};
    p.rooms = {room};
    return p;
}

std::string PlaySequence(int32_t index) {
    return Invoke("layer_sequence_create", {Str("Assets"), Num(0), Num(0), Num(index)}) + "pop.v.v global.e\n" +
           Invoke("layer_sequence_get_instance", {kElement}) + "pop.v.v global.i\n";
}

// ---- key edits ----

// A key of the position track at `time`: x in channel 0, y 0 in channel 1 (every row has samples,
// so nothing but a change rebuilds them).
kit::KeyDef PositionKey(float time, float x) {
    kit::KeyDef key{.time = time};
    key.channels = {kit::KeyChannelDef{.channel = 0, .value = x}, kit::KeyChannelDef{.channel = 1, .value = 0}};
    return key;
}

// A graphic track over the whole of a 40-frame play-once sequence, one frame a step, with a
// position sub-track whose x runs linearly from 0 at frame 0 to 20 at frame 20: between two keys,
// or (`curved`) along the embedded linear curve (0, 0)-(1, 20) of one key 20 frames long.
kit::SequenceDef MovingSequence(bool curved) {
    kit::SequenceDef seq{.name = "seq_move", .loopMode = 0, .speed = 1, .speedType = 1, .length = 40};
    kit::TrackDef position{.model = "RealTrack", .name = "position", .subType = 14};
    position.keys = {PositionKey(0, 0), PositionKey(20, 20)};
    if (curved) {
        kit::KeyDef key = PositionKey(0, 0);
        key.length = 20;
        key.channels[0].curve = kit::CurveDef{.channels = {kit::CurveChannelDef{.points = {{0, 0}, {1, 20}}}}};
        position.keys = {key};
    }
    kit::TrackDef graphic{.model = "GraphicTrack", .name = "spr_red"};
    graphic.keys = {kit::KeyDef{.time = 0, .length = 40, .channels = {kit::KeyChannelDef{.channel = 0, .index = 0}}}};
    graphic.subTracks = {position};
    seq.tracks = {graphic};
    return seq;
}

TEST(SequenceScriptEditsGame, AnEditedKeyIsWhatTheNextStepPlays) {
    const std::string track = At(Get(At(Get(Invoke("sequence_get", {Num(0)}), "tracks"), 0), "tracks"), 0);
    const std::string keys = Get(track, "keyframes");
    const std::string secondData = At(Get(At(keys, 1), "channels"), 0);
    const std::string curvePoint =
        At(Get(At(Get(Get(At(Get(At(keys, 0), "channels"), 0), "curve"), "channels"), 0), "points"), 1);
    struct Case {
        const char* name;
        bool curved;
        std::string edit;
        int x;  // the node's x at frame 10, after the edit at frame 5
    } cases[] = {
        {"nothing", false, "", 10},
        {"a channel value", false, Set(secondData, "value", Num(40)), 20},
        {"a key's frame", false, Set(At(keys, 1), "frame", Num(10)), 20},
        {"a shorter key list", false, Set(track, "keyframes", OneOf(At(keys, 0))), 0},
        {"a point of a key's own curve", true, Set(curvePoint, "value", Num(40)), 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string x = Get(At(Get("push.v global.i\n", "activeTracks"), 0), "posx");
        const std::string step = AtStep(4, ShowValue("x4", x)) + AtStep(5, c.edit) + AtStep(10, ShowValue("x10", x));
        kit::Package game = ProbeGame({MovingSequence(c.curved)}, 10, PlaySequence(0), step);
        const GameResult run = RunGame(game);
        ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
        EXPECT_TRUE(LinesInOrder(run, {"x4 4", "x10 " + std::to_string(c.x)})) << run.output;
    }
}

// ---- a negative speed scale ----

TEST(SequenceScriptEditsGame, ANegativeSpeedScaleMeetsTheEndsAsTheHeadMoves) {
    struct Case {
        const char* name;
        int32_t loopMode;
        float start;
        std::vector<std::string> lines;
    } cases[] = {
        // Backed into 0 the play-once head finishes there, and its key at 0 is heard once.
        {"play once", 0, 3, {"2 0", "1 0", "0 1", "0 1", "0 1", "0 1", "heard 1"}},
        // The ping-pong head turns at 0 and runs on to the other end, where it turns again.
        {"ping-pong from 0", 2, 3, {"2 0", "1 0", "0 0", "1 0", "2 0", "3 0"}},
        {"ping-pong from the end", 2, 7, {"8 0", "9 0", "10 0", "9 0", "8 0", "7 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kit::SequenceDef seq{.name = "seq_back", .loopMode = c.loopMode, .speed = 1, .speedType = 1, .length = 10};
        seq.messages = {kit::MessageKey(0, {"zero"})};
        // Ping-pong from the end: the direction -1 makes the negative scale move the head forwards.
        const std::string direction =
            c.start > 5 ? Drop(Invoke("layer_sequence_headdir", {kElement, Num(-1)})) : std::string();
        const std::string create = PlaySequence(0) + Drop(Invoke("layer_sequence_headpos", {kElement, Num(c.start)})) +
                                   Drop(Invoke("layer_sequence_speedscale", {kElement, Num(-1)})) + direction;
        const std::string step =
            Show(Invoke("string", {Invoke("layer_sequence_get_headpos", {kElement})}) + Str(" ") + "add.v.v\n" +
                 Invoke("string", {Invoke("layer_sequence_is_finished", {kElement})}) + "add.v.v\n") +
            AtStep(6, ShowValue("heard", "push.v global.heard\n"));
        kit::Package game = ProbeGame({seq}, 6, create, step);
        const GameResult run = RunGame(game);
        ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
        EXPECT_TRUE(LinesInOrder(run, c.lines)) << run.output;
    }
}

// ---- destroying a playing sequence ----

// A script-made looping sequence whose instance track makes an o_thing, played on "Assets"; in step
// 2 the sequence is destroyed. The o_thing its element made goes at the next step, as when the
// element goes, and is no longer driven by a sequence before that.
TEST(SequenceScriptEditsGame, ADestroyedSequenceGivesBackTheInstancesItMade) {
    std::string create;
    create += Invoke("sequence_create") + "pop.v.v global.s\n";
    create += Set("push.v global.s\n", "length", Num(30));
    create += Set("push.v global.s\n", "loopmode", Num(1));
    create += Set("push.v global.s\n", "playbackSpeedType", Num(1));
    create += Set("push.v global.s\n", "playbackSpeed", Num(1));
    create += Invoke("sequence_keyframedata_new", {Num(14)}) + "pop.v.v global.d\n";
    create += Set("push.v global.d\n", "objectIndex", Num(1));
    create += Invoke("sequence_keyframe_new", {Num(14)}) + "pop.v.v global.k\n";
    create += Set("push.v global.k\n", "length", Num(30));
    create += Set("push.v global.k\n", "channels", OneOf("push.v global.d\n"));
    create += Invoke("sequence_track_new", {Num(14)}) + "pop.v.v global.t\n";
    create += Set("push.v global.t\n", "keyframes", OneOf("push.v global.k\n"));
    create += Set("push.v global.s\n", "tracks", OneOf("push.v global.t\n"));
    create += Drop(Invoke("layer_sequence_create", {Str("Assets"), Num(0), Num(0), "push.v global.s\n"}));
    const std::string things = Invoke("instance_number", {Num(1)});
    const std::string driven =
        ShowValue("driven", Invoke("variable_instance_get", {Invoke("instance_find", {Num(1), Num(0)}), Str("in_sequence")}));
    std::string step;
    step += AtStep(2, ShowValue("things", things) + driven + Drop(Invoke("sequence_destroy", {"push.v global.s\n"})) +
                          driven);
    step += AtStep(3, ShowValue("things", things));
    step += AtStep(5, ShowValue("things", things));
    kit::SequenceDef plain{.name = "seq_plain", .length = 10};
    kit::Package game = ProbeGame({plain}, 5, create, step);
    const GameResult run = RunGame(game);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"things 1", "driven 1", "driven 0", "things 0", "things 0"})) << run.output;
}

// ---- the sprite's pace in a graphic key ----

// A graphic key of a 10-frame sprite (frame i: red 25 i + 5) at `spriteSpeed` (per second with
// type 0, per game frame with type 1), in a sequence of `speed` (the same types) held at head 9 by
// its element's speed scale of 0, in a game of 30 steps a second. The game ends after two steps.
kit::Package FrameGame(float spriteSpeed, int32_t spriteType, float speed, int32_t speedType) {
    kit::Package p = RoomZeroPackage(100001);
    p.gen8.gameSpeed = 30;
    std::vector<uint32_t> colours;
    for (uint32_t i = 0; i < 10; ++i) colours.push_back(0xFF000000u | (25 * i + 5));
    const auto frames = kit::AddSpriteFrames(p, 4, 4, 10, colours);
    kit::SpriteDef sprite{.name = "spr_frames", .width = 4, .height = 4, .bboxRight = 3, .bboxBottom = 3,
                          .frames = frames, .extended = true};
    sprite.speed = spriteSpeed;
    sprite.speedType = spriteType;
    kit::AddSprites(p, {sprite});
    kit::SequenceDef seq{.name = "seq_frames", .loopMode = 1, .speed = speed, .speedType = speedType, .length = 30};
    kit::TrackDef graphic{.model = "GraphicTrack", .name = "spr_frames"};
    graphic.keys = {kit::KeyDef{.time = 0, .length = 30, .channels = {kit::KeyChannelDef{.channel = 0, .index = 0}}}};
    seq.tracks = {graphic};
    kit::AddSequences(p, {seq});
    kit::ObjectDef probe{.name = "o_probe"};
    probe.events = {{kCreate, 0, p.AddCode("vsl_Object_o_probe_Create_0", "push.i 0\nconv.i.v\npop.v.v global.steps\nexit.i")},
                    {kStep, 0, p.AddCode("vsl_Object_o_probe_Step_0", WithLabelOffsets(CountStepsToEnd(2) + "exit.i"))}};
    p.objects = {probe};
    kit::RoomDef room{.name = "r_frames", .width = 32, .height = 32, .flags = kit::kRoomLayered};
    room.instances = {{.object = 0, .id = 100001}};
    kit::RoomLayerDef assets{.name = "Assets", .id = 1, .kind = 3, .depth = 0};
    assets.sequences = {kit::LayerSpriteDef{.name = "seq_element", .sprite = 0, .x = 8, .y = 8, .speed = 0,
                                            .position = 9}};
    room.layers = {{.name = "Instances", .id = 2, .kind = 2, .depth = 10, .instances = {100001}}, assets};
    p.rooms = {room};
    return p;
}

TEST(SequenceScriptEditsGame, AGraphicKeyKeepsTheSpritesOwnPace) {
    struct Case {
        const char* name;
        float spriteSpeed;
        int32_t spriteType;
        float speed;
        int32_t speedType;
        int frame;  // shown at head 9
    } cases[] = {
        // 9 sequence frames at 30 a second are 0.3 s: 3 frames of a 10-a-second sprite.
        {"per second in per second", 10, 0, 30, 0, 3},
        // 9 sequence frames at one a game frame are 9 game frames, 0.3 s at 30 steps a second.
        {"per second in per game frame", 10, 0, 1, 1, 3},
        // At two a game frame, 4.5 game frames: 1.5 sprite frames.
        {"per second in two per game frame", 10, 0, 2, 1, 1},
        // A sprite of one frame a game frame, in a sequence of 60 a second at 30 steps a second:
        // 9 sequence frames are 4.5 game frames.
        {"per game frame in per second", 1, 1, 60, 0, 4},
        {"per game frame in per game frame", 1, 1, 1, 1, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kit::Package game = FrameGame(c.spriteSpeed, c.spriteType, c.speed, c.speedType);
        const Screenshot shot = RunScreenshot(game, "32x32");
        ASSERT_TRUE(ExitedWith(shot.run, 0)) << shot.run.output << shot.run.errors;
        ASSERT_TRUE(shot.image.ok) << shot.run.output;
        EXPECT_EQ(int(shot.At(9, 9).r), 25 * c.frame + 5);
    }
}

}  // namespace

}  // namespace SequenceScriptEdits_game
