// Sequences playing on a room's layer: a sequence element's graphic track moves a sprite along
// its position keys as the head advances (read back from the screenshot), the head stops at the
// end of a play-once sequence, and the layer_sequence_* built-ins steer and report the instance.
#include "games/GameCode.h"
#include "kit/SequenceWriter.h"
#include "kit/SpriteWriter.h"

namespace SequencePlayback_game {

namespace {

using namespace games;

constexpr uint32_t kRed = 0xFF0000FFu;

std::string ShowValue(const std::string& label, const std::string& value) {
    return Show(Str(label + " ") + Invoke("string", {value}) + "add.v.v\n");
}

kit::KeyDef PositionKey(float time, float x, float y) {
    kit::KeyDef key{.time = time, .length = 1};
    key.channels = {kit::KeyChannelDef{.channel = 0, .value = x}, kit::KeyChannelDef{.channel = 1, .value = y}};
    return key;
}

// A 4 x 4 red sprite drawn by a graphic track of a play-once sequence of 20 frames played one
// frame a step; the track's position runs from (0, 0) at frame 0 to (20, 0) at frame 10. The
// sequence's element stands at (4, 4) on an asset layer. A probe object runs `step` each step
// (with global.steps counted before it) and ends the game after `steps` steps.
kit::Package PlaybackGame(int32_t steps, const std::string& step, const std::string& create = "") {
    kit::Package p = RoomZeroPackage(100001);
    const auto frames = kit::AddSpriteFrames(p, 4, 4, 1, {kRed});
    kit::SpriteDef sprite{.name = "spr_red", .width = 4, .height = 4, .bboxRight = 3, .bboxBottom = 3,
                          .frames = frames, .extended = true};
    kit::AddSprites(p, {sprite});

    kit::SequenceDef seq{.name = "seq_move", .loopMode = 0, .speed = 1, .speedType = 1, .length = 20};
    kit::TrackDef position{.model = "RealTrack", .name = "position", .subType = 14};
    position.keys = {PositionKey(0, 0, 0), PositionKey(10, 20, 0)};
    kit::TrackDef graphic{.model = "GraphicTrack", .name = "spr_red"};
    graphic.keys = {kit::KeyDef{.time = 0, .length = 20, .channels = {kit::KeyChannelDef{.channel = 0, .index = 0}}}};
    graphic.subTracks = {position};
    seq.tracks = {graphic};
    kit::AddSequences(p, {seq});

    const std::string body = CountStepsToEnd(steps, step);
    kit::ObjectDef probe{.name = "o_probe"};
    probe.events = {{0, 0, p.AddCode("vsl_Object_o_probe_Create_0", "push.i 0\nconv.i.v\npop.v.v global.steps\n" + create + "exit.i")},
                    {3, 0, p.AddCode("vsl_Object_o_probe_Step_0", WithLabelOffsets(body + "exit.i"))}};
    p.objects = {probe};
    kit::RoomDef room{.name = "r_play", .width = 32, .height = 32, .flags = kit::kRoomLayered};
    room.instances = {{.object = 0, .id = 100001}};
    kit::RoomLayerDef assets{.name = "Assets", .id = 1, .kind = 3, .depth = 0};
    assets.sequences = {kit::LayerSpriteDef{.name = "seq_element", .sprite = 0, .x = 4, .y = 4}};
    room.layers = {{.name = "Instances", .id = 2, .kind = 2, .depth = 10, .instances = {100001}}, assets};
    p.rooms = {room};
    return p;
}

bool IsRed(const Rgba& c) { return c.r == 255 && c.g == 0 && c.b == 0; }

TEST(SequencePlaybackGame, AGraphicTrackMovesItsSpriteAlongItsPositionKeys) {
    struct Case {
        int32_t steps;
        int x;  // left edge of the red square
    } cases[] = {{3, 4 + 6}, {15, 4 + 20}};
    for (const Case& c : cases) {
        kit::Package game = PlaybackGame(c.steps, "");
        const Screenshot shot = RunScreenshot(game, "32x32");
        ASSERT_TRUE(ExitedWith(shot.run, 0)) << shot.run.output << shot.run.errors;
        ASSERT_TRUE(shot.image.ok) << shot.run.output;
        SCOPED_TRACE(c.steps);
        EXPECT_TRUE(IsRed(shot.At(c.x, 4)));
        EXPECT_TRUE(IsRed(shot.At(c.x + 3, 7)));
        EXPECT_FALSE(IsRed(shot.At(c.x - 1, 4)));
        EXPECT_FALSE(IsRed(shot.At(c.x + 4, 4)));
        EXPECT_FALSE(IsRed(shot.At(c.x, 8)));
    }
}

// A graphic key of a 10-frame sprite (frame i: red 25 i + 5) played at 10 frames a second, in a
// sequence of `speed` frames a second held at head 9 (its element's speed scale is 0). The game
// ends after two steps.
kit::Package FrameGame(float speed) {
    kit::Package p = RoomZeroPackage(100001);
    std::vector<uint32_t> colours;
    for (uint32_t i = 0; i < 10; ++i) colours.push_back(0xFF000000u | (25 * i + 5));
    const auto frames = kit::AddSpriteFrames(p, 4, 4, 10, colours);
    kit::SpriteDef sprite{.name = "spr_frames", .width = 4, .height = 4, .bboxRight = 3, .bboxBottom = 3,
                          .frames = frames, .extended = true};
    sprite.speed = 10;
    sprite.speedType = 0;
    kit::AddSprites(p, {sprite});
    kit::SequenceDef seq{.name = "seq_frames", .loopMode = 1, .speed = speed, .speedType = 0, .length = 30};
    kit::TrackDef graphic{.model = "GraphicTrack", .name = "spr_frames"};
    graphic.keys = {kit::KeyDef{.time = 0, .length = 30, .channels = {kit::KeyChannelDef{.channel = 0, .index = 0}}}};
    seq.tracks = {graphic};
    kit::AddSequences(p, {seq});
    const std::string step = CountStepsToEnd(2);
    kit::ObjectDef probe{.name = "o_probe"};
    probe.events = {{0, 0, p.AddCode("vsl_Object_o_probe_Create_0", "push.i 0\nconv.i.v\npop.v.v global.steps\nexit.i")},
                    {3, 0, p.AddCode("vsl_Object_o_probe_Step_0", WithLabelOffsets(step + "exit.i"))}};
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

TEST(SequencePlaybackGame, AGraphicKeyShowsTheSpriteFrameItsRateReaches) {
    struct Case {
        float speed;
        int frame;
    } cases[] = {
        {30, 3},  // 9 sequence frames at 30 a second are 0.3 s: 3 frames of a 10-a-second sprite
        {0, 9},   // a sequence of speed 0 shows its sprite at rate 1, not at an endless rate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        kit::Package game = FrameGame(c.speed);
        const Screenshot shot = RunScreenshot(game, "32x32");
        ASSERT_TRUE(ExitedWith(shot.run, 0)) << shot.run.output << shot.run.errors;
        ASSERT_TRUE(shot.image.ok) << shot.run.output;
        EXPECT_EQ(int(shot.At(9, 9).r), 25 * c.frame + 5);
    }
}

// `code` runs in the step whose count is `step`.
std::string AtStep(int32_t step, const std::string& code) {
    const std::string skip = "skip" + std::to_string(step);
    return "push.v global.steps\npush.i " + std::to_string(step) + "\ncmp.i.v eq\nbf " + skip + "\n" + code + skip +
           ":\n";
}
std::string OnElement(const std::string& name, std::initializer_list<std::string> more = {}) {
    std::vector<std::string> args{"push.v global.e\n"};
    args.insert(args.end(), more.begin(), more.end());
    std::string pushes;
    for (auto it = args.rbegin(); it != args.rend(); ++it) pushes += *it;
    return pushes + "call.i " + name + ", " + std::to_string(args.size()) + "\n";
}

// A sequence element made by script, steered and read through the layer_sequence_* built-ins.
TEST(SequencePlaybackGame, TheLayerSequenceBuiltinsSteerAndReadTheInstance) {
    const std::string create =
        Invoke("layer_sequence_create", {Str("Assets"), Num(0), Num(16), Num(0)}) + "pop.v.v global.e\n";
    std::string step;
    step += AtStep(1, ShowValue("created", OnElement("layer_sequence_get_headpos")) +
                          Drop(OnElement("layer_sequence_headpos", {Num(-5)})) +
                          ShowValue("at -5", OnElement("layer_sequence_get_headpos")));
    step += AtStep(2, ShowValue("stepped", OnElement("layer_sequence_get_headpos")) +
                          Drop(OnElement("layer_sequence_headpos", {Num(100)})) +
                          ShowValue("at 100", OnElement("layer_sequence_get_headpos")));
    step += AtStep(3, ShowValue("finished", OnElement("layer_sequence_is_finished")) +
                          ShowValue("length", OnElement("layer_sequence_get_length")) +
                          Drop(OnElement("layer_sequence_headdir", {Num(-3)})) +
                          Drop(OnElement("layer_sequence_play")) +
                          ShowValue("replayed", OnElement("layer_sequence_get_headpos")) +
                          ShowValue("finished", OnElement("layer_sequence_is_finished")));
    step += AtStep(4, ShowValue("backwards", OnElement("layer_sequence_get_headpos")) +
                          Drop(OnElement("layer_sequence_pause")) +
                          ShowValue("paused", OnElement("layer_sequence_is_paused")) +
                          Drop(OnElement("layer_sequence_speedscale", {Num(2)})) +
                          ShowValue("speed", OnElement("layer_sequence_get_speedscale")) +
                          Drop(OnElement("layer_sequence_headdir", {Num(0)})) +
                          ShowValue("direction", OnElement("layer_sequence_get_headdir")));
    step += AtStep(5, ShowValue("held", OnElement("layer_sequence_get_headpos")) +
                          ShowValue("sequence", Invoke("variable_struct_get",
                                                       {OnElement("layer_sequence_get_sequence"), Str("name")})) +
                          ShowValue("missing", Invoke("layer_sequence_get_headpos", {Num(12345)})) +
                          ShowValue("missing dir", Invoke("layer_sequence_get_headdir", {Num(12345)})));
    kit::Package game = PlaybackGame(5, step, create);
    const GameResult run = RunGame(game);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"created 1", "at -5 0", "stepped 1", "at 100 20", "finished 1", "length 20",
                                   "replayed 19", "finished 0", "backwards 18", "paused 1", "speed 2",
                                   "direction -1", "held 18", "sequence seq_move", "missing -1",
                                   "missing dir 1"}))
        << run.output;
}

}  // namespace

}  // namespace SequencePlayback_game
