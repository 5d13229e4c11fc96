// Sequences in a real run: a sprite whose frames come from its embedded sequence (a frames track
// and message keys) animates through the frames its keys name, sprite_get_info reports the
// sequence, the screenshot shows the frame of the last step, and a package whose SEQN chunk is cut
// stops at load naming the chunk.
#include "games/GameCode.h"
#include "kit/SequenceWriter.h"
#include "kit/SpriteWriter.h"

namespace Sequences_game {

namespace {

using namespace games;

std::string ShowValue(const std::string& label, const std::string& value) {
    return Show(Str(label + " ") + Invoke("string", {value}) + "add.v.v\n");
}
std::string Member(const std::string& value, const std::string& name) {
    return Invoke("variable_struct_get", {value, Str(name)});
}

// A sprite of three 4 x 4 frames (red, green, blue) whose embedded sequence shows frames 2, 0, 1,
// one game frame each, looping, with a message at its second key; one instance of an object with
// that sprite prints its image index every step and draws its frame over the display.
kit::Package SequenceGame(int32_t steps) {
    kit::Package p = RoomZeroPackage(100001);
    kit::SequenceDef seq = CycleSequence({2, 0, 1});
    seq.messages.push_back(kit::MessageKey(1, {"tick", "tock"}));
    AddCyclingSprite(p, seq);

    std::string create;
    create += "push.i 0\nconv.i.v\npop.v.v global.steps\n";
    const std::string info = Invoke("sprite_get_info", {Num(0)});
    create += ShowValue("frame_speed", Member(info, "frame_speed"));
    create += ShowValue("frame_type", Member(info, "frame_type"));
    create += ShowValue("messages", Member(info, "messages"));
    create += ShowValue("frame_info", Member(info, "frame_info"));
    const std::string step = ShowValue("image_index", Self("image_index")) + CountStepsToEnd(steps);
    std::string draw = Drop(Invoke("draw_sprite_stretched", {Num(0), Num(-1), Num(0), Num(0), Num(16), Num(16)}));
    kit::ObjectDef probe{.name = "o_probe", .sprite = 0};
    probe.events = {{0, 0, p.AddCode("vsl_Object_o_probe_Create_0", create + "exit.i")},
                    {3, 0, p.AddCode("vsl_Object_o_probe_Step_0", WithLabelOffsets(step + "exit.i"))},
                    {8, 64, p.AddCode("vsl_Object_o_probe_Draw_64", draw + "exit.i")}};
    OneInstanceRoom(p, probe, "r_sequences", 1, 1);
    return p;
}

TEST(SequencesGame, ASpriteAnimatesThroughItsSequencesFramesAndReportsIt) {
    kit::Package game = SequenceGame(5);
    const Screenshot shot = RunScreenshot(game, "32x32");
    ASSERT_TRUE(ExitedWith(shot.run, 0)) << shot.run.output << shot.run.errors;
    EXPECT_TRUE(LinesInOrder(shot.run, {"frame_speed 1", "frame_type 1",
                                        "messages [ { frame : 1, message : \"tick\" },{ frame : 1, message : \"tock\" } ]",
                                        "frame_info [ { frame : 0, image_index : 2, duration : 1 },"
                                        "{ frame : 1, image_index : 0, duration : 1 },"
                                        "{ frame : 2, image_index : 1, duration : 1 } ]"}));
    // The first step's advance moves the head from 0 (frame 2) to 1: from there the frames come
    // round as the keys name them, 2, 0, 1.
    EXPECT_TRUE(LinesInOrder(shot.run, {"image_index 0", "image_index 1", "image_index 2", "image_index 0",
                                        "image_index 1"}));
    ASSERT_TRUE(shot.image.ok) << shot.run.output;
    // The last step showed frame 1 (green).
    EXPECT_EQ(shot.At(8, 8), (Rgba{0, 255, 0, 255}));
}

TEST(SequencesGame, ACutSequenceChunkStopsTheLoadNamingIt) {
    kit::Package game = SingleRoomGame(EndGame(0) + "exit.i");
    kit::SequenceDef seq;
    seq.tracks.push_back(kit::TrackDef{.model = "SpriteFramesTrack", .keys = {kit::FrameKey(0, 1, 0)}});
    auto chunk = kit::AddSequences(game, {seq});
    chunk->patch = [](kit::Out& out, size_t, uint32_t) { out.bytes.resize(out.bytes.size() - 14); };
    const GameResult run = RunGame(game);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(run.OutputContains("SEQN: sequence 0")) << run.output << run.errors;
}

}  // namespace

}  // namespace Sequences_game
