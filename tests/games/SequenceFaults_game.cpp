// Sprites whose embedded sequences a real run gets wrong: the frames track of a sprite's sequence
// is its first track, so a sequence with another track after its frames track must still animate.
#include "games/GameCode.h"
#include "kit/SequenceWriter.h"
#include "kit/SpriteWriter.h"

namespace SequenceFaults_game {

namespace {

using namespace games;

std::string ShowValue(const std::string& label, const std::string& value) {
    return Show(Str(label + " ") + Invoke("string", {value}) + "add.v.v\n");
}

// A sprite of three frames whose sequence shows frames 2, 0, 1 (one game frame each, looping) from
// its first track, followed by a group track; one instance prints its image index every step.
kit::Package TwoTrackSequenceGame(int32_t steps) {
    kit::Package p = RoomZeroPackage(100001);
    kit::SequenceDef seq = CycleSequence({2, 0, 1});
    seq.tracks.push_back(kit::TrackDef{.model = "GroupTrack", .name = "extra"});
    AddCyclingSprite(p, seq);

    const std::string create = "push.i 0\nconv.i.v\npop.v.v global.steps\n";
    const std::string step = ShowValue("image_index", Self("image_index")) + CountStepsToEnd(steps);
    kit::ObjectDef probe{.name = "o_probe", .sprite = 0};
    probe.events = {{0, 0, p.AddCode("vsl_Object_o_probe_Create_0", create + "exit.i")},
                    {3, 0, p.AddCode("vsl_Object_o_probe_Step_0", WithLabelOffsets(step + "exit.i"))}};
    OneInstanceRoom(p, probe, "r_sequences", 1, 1);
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
