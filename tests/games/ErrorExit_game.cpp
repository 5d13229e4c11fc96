// A game that ends on an uncaught error in the middle of everything: a physics room with a body and a
// joint, a stream and a sync group playing, an emitter, a loaded extension and a sequence on a layer.
// The error report ends the process by exit(), without the game's own clean-up; what the run-time
// had allocated must still be freed, so the sanitizer build finds nothing left over.
#include <filesystem>
#include <string>

#include "Files/Sound/OggFixtures.h"
#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "games/GameRun.h"
#include "kit/ExtensionWriter.h"
#include "kit/SequenceWriter.h"
#include "kit/SpriteWriter.h"

namespace ErrorExit_game {

namespace {

using namespace gamecode;
namespace fs = std::filesystem;

// A fixture of the given half size bound to the calling instance and deleted.
std::string BoxBody(double halfSize, double density) {
    return SetSelf("fx", Call("physics_fixture_create", {})) +
           Do("physics_fixture_set_box_shape", {Self("fx"), Num(halfSize), Num(halfSize)}) +
           Do("physics_fixture_set_density", {Self("fx"), Num(density)}) +
           Do("physics_fixture_bind", {Self("fx"), Num(-1)}) + Do("physics_fixture_delete", {Self("fx")});
}

kit::Package EverythingLoaded(const std::string& failingStep) {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    p.options->flags = 4;
    auto code = [&p](const std::string& name, const std::string& body) { return p.AddCode(name, body + "exit.i"); };

    const auto frames = kit::AddSpriteFrames(p, 4, 4, 1, {0xFF0000FFu});
    kit::AddSprites(p, {kit::SpriteDef{.name = "spr_red", .width = 4, .height = 4, .bboxRight = 3, .bboxBottom = 3,
                                       .frames = frames, .extended = true}});
    kit::SequenceDef seq{.name = "seq_loop", .loopMode = 1, .speed = 1, .speedType = 1, .length = 20};
    kit::TrackDef graphic{.model = "GraphicTrack", .name = "spr_red"};
    graphic.keys = {kit::KeyDef{.time = 0, .length = 20, .channels = {kit::KeyChannelDef{.channel = 0, .index = 0}}}};
    seq.tracks = {graphic};
    kit::AddSequences(p, {seq});

    p.scripts.push_back({"vsl_Script_ext_init", code("vsl_Script_ext_init", Show(Str("init")))});
    kit::ExtensionDef tools{.origin = "maker", .name = "Tools", .className = "ToolsClass"};
    tools.files = {{.fileName = "tools.ext", .initName = "ext_init",
                    .functions = {{.name = "tool_fn", .externalName = "tool", .id = 1, .argKinds = {2}}}}};
    kit::AddExtensions(p, {tools});

    // The anchor is a static body; the bob hangs from it on a revolute joint and falls.
    const std::string sound =
        SetGlobal("s", Call("audio_create_stream", {Str("music/a.ogg")})) +
        Do("audio_play_sound", {Global("s"), Num(1), Num(1)}) +
        SetGlobal("g", Call("audio_create_sync_group", {Num(1)})) +
        Do("audio_play_in_sync_group", {Global("g"), Call("audio_create_stream", {Str("music/b.ogg")})}) +
        Do("audio_start_sync_group", {Global("g")}) + SetGlobal("e", Call("audio_emitter_create", {})) +
        Do("audio_play_sound_on", {Global("e"), Global("s"), Num(1), Num(1)});
    kit::ObjectDef anchor{.name = "o_anchor"};
    anchor.events = {{0, 0, code("anchor_create", BoxBody(4, 0) + SetGlobal("f", Num(0)) + sound)},
                     {3, 0, code("anchor_step", SetGlobal("f", Add(Global("f"), Num(1))) + failingStep)}};
    kit::ObjectDef bob{.name = "o_bob"};
    bob.events = {{0, 0, code("bob_create", BoxBody(4, 1) +
                                                Do("physics_joint_revolute_create",
                                                   {Num(100001), "push.v self.id\n", Num(50), Num(20), Num(0), Num(0),
                                                    Num(0), Num(0), Num(0), Num(0), Num(0)}))}};
    p.objects = {anchor, bob};

    kit::RoomDef room{.name = "r_all", .width = 100, .height = 100, .speed = 60, .flags = kit::kRoomLayered};
    room.physics = true;
    room.gravityY = 10, room.pixelsToMetres = 0.1f;
    room.instances = {{.x = 50, .y = 20, .object = 0, .id = 100001}, {.x = 70, .y = 20, .object = 1, .id = 100002}};
    kit::RoomLayerDef assets{.name = "Assets", .id = 1, .kind = 3, .depth = 0};
    assets.sequences = {kit::LayerSpriteDef{.name = "seq_element", .sprite = 0, .x = 4, .y = 4}};
    room.layers = {{.name = "Instances", .id = 2, .kind = 2, .depth = 10, .instances = {100001, 100002}}, assets};
    p.rooms = {room};
    p.gen8.roomOrder = {0};
    p.gen8.lastInstanceId = 100002;
    return p;
}

games::RunOptions Options() {
    games::RunOptions options;
    options.frames = 30;
    options.extraArgs = {"--audio", "wav:" + games::FreshDir("errorexit") + "/out.wav"};
    options.prepare = [](const std::string& bundle) {
        fs::create_directories(bundle + "/games/music");
        fs::copy_file(oggtest::FixturePath("mono48000.ogg"), bundle + "/games/music/a.ogg");
        fs::copy_file(oggtest::FixturePath("mono48000.ogg"), bundle + "/games/music/b.ogg");
    };
    return options;
}

// The same game ends normally or on an error some frames in; either way nothing is left over.
TEST(ErrorExitGame, AnUncaughtErrorWithEverythingRunningLeavesNothingAllocated) {
    kit::Package ends = EverythingLoaded(InFrame(5, games::EndGame(3)));
    const games::GameResult run = games::RunGame(ends, Options());
    EXPECT_TRUE(games::ExitedWith(run, 3)) << run.output << run.errors;
    EXPECT_TRUE(run.Has("init")) << run.output;
    EXPECT_FALSE(run.OutputContains("LeakSanitizer")) << run.errors;

    kit::Package fails = EverythingLoaded(InFrame(5, Do("real", {Str("xyz")})));
    const std::string all = games::ExpectUncaughtErrorNamed(fails, "Step Event", Options());
    EXPECT_EQ(all.find("LeakSanitizer"), std::string::npos) << all;
}

}  // namespace

}  // namespace ErrorExit_game
