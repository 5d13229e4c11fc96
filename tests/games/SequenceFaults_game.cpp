// Sprites whose embedded sequences a real run gets wrong: the frames track of a sprite's sequence
// is its first track, so a sequence with another track after its frames track must still animate.
#include "games/GameCode.h"
#include "kit/SequenceWriter.h"
#include "kit/SpriteWriter.h"

namespace SequenceFaults_game {

namespace {

using namespace games;

constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlue = 0xFFFF0000u;

std::string ShowValue(const std::string& label, const std::string& value) {
    return Show(Str(label + " ") + Invoke("string", {value}) + "add.v.v\n");
}

// A sprite of three frames whose sequence shows frames 2, 0, 1 (one game frame each, looping) from
// its first track, followed by a group track; one instance prints its image index every step.
kit::Package TwoTrackSequenceGame(int32_t steps) {
    kit::Package p = RoomZeroPackage(100001);
    const auto frames = kit::AddSpriteFrames(p, 4, 4, 3, {kRed, kGreen, kBlue});
    kit::SequenceDef seq;
    seq.name = "spr_cycle";
    seq.loopMode = 1;
    seq.speed = 1;
    seq.speedType = 1;
    seq.length = 3;
    kit::TrackDef track;
    track.model = "SpriteFramesTrack";
    track.name = "frames";
    track.keys = {kit::FrameKey(0, 1, 2), kit::FrameKey(1, 1, 0), kit::FrameKey(2, 1, 1)};
    seq.tracks.push_back(track);
    kit::TrackDef group;
    group.model = "GroupTrack";
    group.name = "extra";
    seq.tracks.push_back(group);
    kit::SpriteDef sprite{.name = "spr_cycle", .width = 4, .height = 4, .bboxRight = 3, .bboxBottom = 3,
                          .frames = frames, .extended = true};
    sprite.speed = 1;
    sprite.speedType = 1;
    sprite.sequenceRecord = seq;
    kit::AddSprites(p, {sprite});

    std::string create = "push.i 0\nconv.i.v\npop.v.v global.steps\n";
    std::string step = ShowValue("image_index", Self("image_index"));
    step += "push.v global.steps\npush.i 1\nadd.i.v\npop.v.v global.steps\n";
    step += "push.v global.steps\npush.i " + std::to_string(steps) + "\ncmp.i.v lt\nbt going\n" + EndGame(0) + "going:\n";
    kit::ObjectDef probe{.name = "o_probe", .sprite = 0};
    probe.events = {{0, 0, p.AddCode("gml_Object_o_probe_Create_0", create + "exit.i")},
                    {3, 0, p.AddCode("gml_Object_o_probe_Step_0", WithLabelOffsets(step + "exit.i"))}};
    p.objects = {probe};
    kit::RoomDef room{.name = "r_sequences"};
    room.instances = {{.x = 1, .y = 1, .object = 0, .id = 100001}};
    p.rooms = {room};
    return p;
}

// Taking the sequence's last track as its frames track left this sprite without one: image_index
// read -1 every step.
TEST(SequenceFaultsGame, ASpriteWhoseSequenceHasATrackAfterItsFramesTrackAnimates) {
    kit::Package game = TwoTrackSequenceGame(5);
    const GameResult run = RunGame(game);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"image_index 0", "image_index 1", "image_index 2", "image_index 0",
                                   "image_index 1"}))
        << run.output;
}

}  // namespace

}  // namespace SequenceFaults_game
