// Instance, audio and clip-mask tracks of sequences playing on a layer: an instance track makes a
// game instance per key and shows the one whose key is active (read back from the console and the
// screenshot), a mirrored element flips its instance's x scale, an object override replaces a
// key's object, an audio key sounds only while the head is inside it (samples of --audio wav), and
// a clip mask shows its subject only where its mask drew.
#include "games/GameCode.h"
#include "games/GameSteps.h"
#include "kit/FontWriter.h"
#include "kit/SequenceWriter.h"
#include "kit/SpriteWriter.h"

namespace SequenceTracks_game {

namespace {

using namespace games;

constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlue = 0xFFFF0000u;

std::string Text(const std::string& value) { return Invoke("string", {value}); }
std::string Join(std::initializer_list<std::string> parts) {
    std::string out;
    bool first = true;
    for (const std::string& p : parts) {
        out += p;
        if (!first) out += "add.v.v\n";
        first = false;
    }
    return out;
}

kit::KeyDef ObjectKey(float time, float length, int32_t object) {
    return kit::KeyDef{.time = time, .length = length, .channels = {kit::KeyChannelDef{.channel = 0, .index = object}}};
}
kit::KeyDef PairKey(float time, float a, float b) {
    kit::KeyDef key{.time = time, .length = 1};
    key.channels = {kit::KeyChannelDef{.channel = 0, .value = a}, kit::KeyChannelDef{.channel = 1, .value = b}};
    return key;
}

// `code` runs in the probe's step whose count is `step`.
std::string AtStep(int32_t step, const std::string& code) {
    const std::string skip = "skip" + std::to_string(step);
    return "push.v global.steps\npush.i " + std::to_string(step) + "\ncmp.i.v eq\nbf " + skip + "\n" + code + skip +
           ":\n";
}

struct TrackGame {
    std::vector<kit::TrackDef> tracks;
    float length = 60;
    kit::LayerSpriteDef element{.name = "seq_element", .sprite = 0};
    bool placeElement = true;  // else the probe's create code makes it
    std::string create, step;
    int32_t steps = 3;
    // A second sequence, played by an element on a layer drawn after "Assets".
    std::vector<kit::TrackDef> second;
};

// Objects: 0 the probe (runs `step` each step, ends the game after `steps` steps), 1 o_a (red
// sprite), 2 o_b (green), 3 o_c (blue). Objects 1 to 3 print "NAME visible xscale angle x y"
// every step. One sequence of `length` frames played one frame a step.
kit::Package Game(const TrackGame& g) {
    kit::Package p = RoomZeroPackage(100001);
    const auto frames = kit::AddSpriteFrames(p, 4, 4, 3, {kRed, kGreen, kBlue});
    std::vector<kit::SpriteDef> sprites;
    const char* names[] = {"spr_red", "spr_green", "spr_blue"};
    for (int i = 0; i < 3; ++i) {
        kit::SpriteDef s{.name = names[i], .width = 4, .height = 4, .bboxRight = 3, .bboxBottom = 3,
                         .frames = {frames[size_t(i)]}, .extended = true};
        sprites.push_back(s);
    }
    kit::AddSprites(p, sprites);

    kit::SequenceDef seq{.name = "seq_tracks", .loopMode = 0, .speed = 1, .speedType = 1, .length = g.length};
    seq.tracks = g.tracks;
    kit::SequenceDef other{.name = "seq_second", .loopMode = 0, .speed = 1, .speedType = 1, .length = g.length};
    other.tracks = g.second;
    if (g.second.empty()) kit::AddSequences(p, {seq});
    else kit::AddSequences(p, {seq, other});

    const std::string body = CountStepsToEnd(g.steps, g.step);
    kit::ObjectDef probe{.name = "o_probe"};
    probe.events = {{0, 0, p.AddCode("vsl_Object_o_probe_Create_0",
                                     WithLabelOffsets("push.i 0\nconv.i.v\npop.v.v global.steps\n" + g.create + "exit.i"), 1)},
                    {3, 0, p.AddCode("vsl_Object_o_probe_Step_0", WithLabelOffsets(body + "exit.i"))}};
    p.objects = {probe};
    const char* objectNames[] = {"o_a", "o_b", "o_c"};
    for (int i = 0; i < 3; ++i) {
        kit::ObjectDef o{.name = objectNames[i], .sprite = i};
        const std::string report =
            Show(Join({Str(std::string(objectNames[i]) + " "), Text(Self("visible")), Str(" "), Text(Self("image_xscale")),
                       Str(" "), Text(Self("image_angle")), Str(" "), Text(Self("x")), Str(" "), Text(Self("y"))}));
        o.events = {{3, 0, p.AddCode(std::string("vsl_Object_") + objectNames[i] + "_Step_0", report + "exit.i")}};
        p.objects.push_back(o);
    }
    kit::RoomDef room{.name = "r_tracks", .width = 32, .height = 32, .flags = kit::kRoomLayered};
    room.instances = {{.object = 0, .id = 100001}};
    kit::RoomLayerDef assets{.name = "Assets", .id = 1, .kind = 3, .depth = 0};
    if (g.placeElement) assets.sequences = {g.element};
    room.layers = {{.name = "Instances", .id = 2, .kind = 2, .depth = 10, .instances = {100001}}, assets};
    if (!g.second.empty()) {
        kit::RoomLayerDef front{.name = "Front", .id = 3, .kind = 3, .depth = -10};
        front.sequences = {kit::LayerSpriteDef{.name = "seq_front", .sprite = 1}};
        room.layers.push_back(front);
    }
    p.rooms = {room};
    return p;
}

// An instance track with keys at 0 (o_a) and 30 (o_b), placed at (8, 8) by a position track and
// scaled (1, 1) by a scale track.
kit::TrackDef InstanceTrack() {
    kit::TrackDef track{.model = "InstanceTrack", .name = "instances"};
    track.keys = {ObjectKey(0, 30, 1), ObjectKey(30, 30, 2)};
    kit::TrackDef position{.model = "RealTrack", .name = "position", .subType = 14};
    position.keys = {PairKey(0, 8, 8)};
    kit::TrackDef scale{.model = "RealTrack", .name = "scale", .subType = 15};
    scale.keys = {PairKey(0, 1, 1)};
    track.subTracks = {position, scale};
    return track;
}

bool Is(const Rgba& c, int r, int g, int b) { return c.r == r && c.g == g && c.b == b; }

TEST(SequenceTracksGame, AnInstanceTrackMakesOneInstancePerKeyAndShowsTheActiveOne) {
    TrackGame g;
    g.tracks = {InstanceTrack()};
    g.step = AtStep(2, Show(Join({Str("counts "), Text(Invoke("instance_number", {Num(1)})), Str(" "),
                                  Text(Invoke("instance_number", {Num(2)})), Str(" "),
                                  Text(Invoke("instance_number", {Num(3)}))})));
    kit::Package game = Game(g);
    const Screenshot shot = RunScreenshot(game, "32x32");
    ASSERT_TRUE(ExitedWith(shot.run, 0)) << shot.run.output << shot.run.errors;
    EXPECT_TRUE(shot.run.Has("counts 1 1 0")) << shot.run.output;
    EXPECT_TRUE(shot.run.Has("o_a 1 1 0 8 8")) << shot.run.output;
    EXPECT_TRUE(shot.run.Has("o_b 0 1 0 0 0")) << "made, controlled and hidden until its key comes" << shot.run.output;
    ASSERT_TRUE(shot.image.ok) << shot.run.output;
    // The sequence draws its instance where the track put it; the hidden one draws nothing.
    EXPECT_TRUE(Is(shot.At(8, 8), 255, 0, 0));
    EXPECT_TRUE(Is(shot.At(11, 11), 255, 0, 0));
    EXPECT_FALSE(Is(shot.At(12, 8), 255, 0, 0));
    EXPECT_FALSE(Is(shot.At(1, 1), 0, 255, 0));
}

TEST(SequenceTracksGame, AMirroredElementFlipsItsInstancesXScaleWithoutTurningIt) {
    TrackGame g;
    g.tracks = {InstanceTrack()};
    g.element.x = 16;
    g.element.xscale = -1;
    kit::Package game = Game(g);
    const GameResult run = RunGame(game);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(run.Has("o_a 1 -1 0 8 8")) << run.output;
}

TEST(SequenceTracksGame, AnOverrideReplacesAKeysObject) {
    // Before the first update: the override itself makes o_b (no entry yet), the first update makes
    // o_c in o_a's place. After it, overriding o_b with an instance destroys the owned o_b and takes
    // the given instance over as it is.
    TrackGame g;
    g.tracks = {InstanceTrack()};
    g.placeElement = false;
    g.create = Invoke("layer_sequence_create", {Str("Assets"), Num(0), Num(0), Num(0)}) + "pop.v.v global.e\n" +
               Invoke("layer_sequence_get_instance", {"push.v global.e\n"}) + "pop.v.v global.si\n" +
               Drop(Invoke("sequence_instance_override_object", {"push.v global.si\n", Num(1), Num(3)})) +
               Show(Join({Str("after override "), Text(Invoke("instance_number", {Num(2)}))}));
    const std::string counts = Join({Text(Invoke("instance_number", {Num(1)})), Str(" "),
                                     Text(Invoke("instance_number", {Num(2)})), Str(" "),
                                     Text(Invoke("instance_number", {Num(3)}))});
    g.step = AtStep(1, Show(Join({Str("first "), counts})) +
                           Invoke("instance_create_depth", {Num(20), Num(20), Num(0), Num(3)}) + "pop.v.v global.d\n" +
                           Drop(Invoke("sequence_instance_override_object", {"push.v global.si\n", Num(2),
                                                                              "push.v global.d\n"}))) +
             AtStep(2, Show(Join({Str("second "), counts})) +
                           Show(Join({Str("kept "), Text(Invoke("instance_exists", {"push.v global.d\n"}))})));
    g.steps = 2;
    kit::Package game = Game(g);
    const GameResult run = RunGame(game);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"after override 1", "first 0 1 1", "second 0 0 2", "kept 1"})) << run.output;
    EXPECT_TRUE(run.Has("o_c 1 1 0 8 8")) << "the replacement plays the key" << run.output;
}

TEST(SequenceTracksGame, AnOverrideOfSomethingElseThanASequenceInstanceIsAnError) {
    TrackGame g;
    g.create = TryShowMessage("kind", Drop(Invoke("sequence_instance_override_object", {Num(0), Num(1), Num(2)})));
    g.steps = 1;
    kit::Package game = Game(g);
    const GameResult run = RunGame(game);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(run.OutputContains("sequence_instance_override_object() - specified sequence instance is not valid"))
        << run.output;
}

// Runs the game with sound 0 a looping one of constant level (4,800 samples at half scale) for its
// audio keys, rendered into a file of a fresh folder (`tag` names it).
steps::Played PlayLevelSound(kit::Package& game, const std::string& tag) {
    game.options->flags = 4;
    game.sounds = {{.name = "snd_level"}};
    game.audio = {kit::WavFile(1, 16, 48000, kit::Samples16(std::vector<int16_t>(4800, 16384)))};
    return steps::PlayRendered(game, tag, RunOptions{}.frames);
}

// How many game frames in [from, to) start with a sound (800 stereo samples a frame).
size_t LoudFrames(const std::vector<float>& samples, size_t from, size_t to) {
    size_t n = 0;
    for (size_t f = from; f < to; ++f)
        if (samples[2 * f * 800] != 0.0f) ++n;
    return n;
}

// An audio key from frame 10 to 20 of a sequence played one frame a step, looping a sound of
// constant level: the rendered samples hold it in that stretch only.
TEST(SequenceTracksGame, AnAudioKeySoundsOnlyWhileTheHeadIsInsideIt) {
    TrackGame g;
    kit::TrackDef audio{.model = "AudioTrack", .name = "sound"};
    audio.keys = {kit::KeyDef{.time = 10, .length = 10,
                              .channels = {kit::KeyChannelDef{.channel = 0, .index = 0, .playbackMode = 0}}}};
    g.tracks = {audio};
    g.steps = 40;
    kit::Package game = Game(g);
    const steps::Played played = PlayLevelSound(game, "seqaudio");
    ASSERT_TRUE(ExitedWith(played.run, 0)) << played.run.output << played.run.errors;
    ASSERT_GE(played.samples.size(), size_t(40) * 800 * 2) << played.run.output;
    // Game frame f holds samples [800 f, 800 (f + 1)); the head reaches 10 in the tenth step.
    EXPECT_EQ(LoudFrames(played.samples, 0, 8), 0u) << "silent before the key";
    EXPECT_GE(LoudFrames(played.samples, 12, 19), 7u) << "sounding inside the key";
    EXPECT_EQ(LoudFrames(played.samples, 24, 40), 0u) << "stopped after it";
}

// A clip mask whose subject is a red square at (8, 8): with a mask track drawing a blue square at
// (10, 10) the red shows only where the blue was drawn; with an empty mask it shows nowhere.
kit::TrackDef Square(const std::string& name, int32_t sprite, float x, float y) {
    kit::TrackDef graphic{.model = "GraphicTrack", .name = name};
    graphic.keys = {kit::KeyDef{.time = 0, .length = 60, .channels = {kit::KeyChannelDef{.channel = 0, .index = sprite}}}};
    kit::TrackDef position{.model = "RealTrack", .name = "position", .subType = 14};
    position.keys = {PairKey(0, x, y)};
    graphic.subTracks = {position};
    return graphic;
}

// A clip mask track NAME: what the mask tracks draw is where what the subject tracks draw shows.
kit::TrackDef ClipMask(const std::string& name, std::vector<kit::TrackDef> mask, std::vector<kit::TrackDef> subject) {
    kit::TrackDef clip{.model = "ClipMaskTrack", .name = name};
    kit::TrackDef maskTrack{.model = "ClipMask_Mask", .name = name + "_mask"};
    maskTrack.subTracks = std::move(mask);
    kit::TrackDef subjectTrack{.model = "ClipMask_Subject", .name = name + "_subject"};
    subjectTrack.subTracks = std::move(subject);
    clip.subTracks = {maskTrack, subjectTrack};
    return clip;
}

TEST(SequenceTracksGame, AClipMaskShowsItsSubjectOnlyWhereItsMaskDrew) {
    struct Case {
        bool maskDraws;
        bool subject;
    } cases[] = {{true, true}, {false, true}, {true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.maskDraws) + " " + std::to_string(c.subject));
        std::vector<kit::TrackDef> mask;
        if (c.maskDraws) mask = {Square("mask_square", 2, 10, 10)};
        kit::TrackDef clip = ClipMask("clip", mask, {Square("subject_square", 0, 8, 8)});
        // Without a subject the clip mask has no subject track at all.
        if (!c.subject) clip.subTracks.pop_back();
        TrackGame g;
        // A green square after the clip mask: the stencil it left must not hide it.
        // The list is played from its last track: the clip mask is drawn first.
        g.tracks = {Square("after", 1, 20, 20), clip};
        g.steps = 2;
        kit::Package game = Game(g);
        const Screenshot shot = RunScreenshot(game, "32x32");
        ASSERT_TRUE(ExitedWith(shot.run, 0)) << shot.run.output << shot.run.errors;
        ASSERT_TRUE(shot.image.ok) << shot.run.output;
        EXPECT_FALSE(Is(shot.At(8, 8), 255, 0, 0)) << "outside the mask";
        EXPECT_EQ(Is(shot.At(11, 11), 255, 0, 0), c.maskDraws && c.subject) << "inside the mask";
        EXPECT_FALSE(Is(shot.At(11, 11), 0, 0, 255)) << "the mask itself is not seen";
        EXPECT_TRUE(Is(shot.At(21, 21), 0, 255, 0)) << "drawing after the clip mask is untouched";
    }
}

// A draw event inside a clip mask's subject destroys the element being drawn: the rest of that
// walk is dropped, and the stencil counts its mask left must go with it, or the next clip mask
// (another element, its mask elsewhere) shows its subject where the first mask drew.
TEST(SequenceTracksGame, AWalkStoppedInsideAClipMaskLeavesNoStencilBehind) {
    kit::TrackDef killer{.model = "InstanceTrack", .name = "killer"};
    killer.keys = {ObjectKey(0, 60, 4)};
    const kit::TrackDef first = ClipMask("clip", {Square("mask_square", 2, 10, 10)}, {killer});
    const kit::TrackDef second = ClipMask("clip", {Square("far_mask", 2, 20, 20)}, {Square("red", 0, 8, 8)});
    TrackGame g;
    g.tracks = {first};
    g.second = {second};
    g.steps = 5;
    // Taken before the instance track puts its instance on the same layer.
    g.create = Invoke("array_get", {Invoke("layer_get_all_elements", {Str("Assets")}), Num(0)}) + "pop.v.v global.e1\n";
    kit::Package game = Game(g);
    kit::ObjectDef o{.name = "o_killer"};
    const std::string draw = Drop(Invoke("layer_sequence_destroy", {"push.v global.e1\n"})) + EndGame(0);
    o.events = {{8, 0, game.AddCode("vsl_Object_o_killer_Draw_0", draw + "exit.i")}};
    game.objects.push_back(o);
    const Screenshot shot = RunScreenshot(game, "32x32");
    ASSERT_TRUE(ExitedWith(shot.run, 0)) << shot.run.output << shot.run.errors;
    ASSERT_TRUE(shot.image.ok) << shot.run.output;
    const Rgba at = shot.At(11, 11);
    EXPECT_FALSE(Is(at, 255, 0, 0)) << "no stencil count of the stopped walk is left " << at.r << " " << at.g << " "
                                    << at.b << "\n" << shot.run.output;
}


// A text track draws its key's text in the key's font at the track's position; a key naming a font
// the game lacks, or a wrapped text far larger than any frame, draws without harm; a wrapped text
// with no frame size is not clipped.
TEST(SequenceTracksGame, ATextTrackDrawsItsTextAndSurvivesAMissingFontOrAHugeText) {
    struct Case {
        const char* name;
        int32_t font;
        std::string text;
        int32_t wrap;
        bool drawn;
    } cases[] = {{"plain", 0, "AAA", 0, true},
                 {"wrapped without a frame size", 0, "AAA", 1, true},
                 {"missing font", 99, "AAA", 0, false},
                 {"huge wrapped", 0, std::string(20000, 'A') + "\n" + std::string(20000, ' '), 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kit::TrackDef text{.model = "TextTrack", .name = "text"};
        text.keys = {kit::KeyDef{.time = 0, .length = 60,
                                 .channels = {kit::KeyChannelDef{.channel = 0, .index = c.font, .text = c.text,
                                                                 .wrap = c.wrap}}}};
        kit::TrackDef position{.model = "RealTrack", .name = "position", .subType = 14};
        position.keys = {PairKey(0, 8, 8)};
        text.subTracks = {position};
        TrackGame g;
        g.tracks = {text};
        g.steps = 2;
        kit::Package game = Game(g);
        std::vector<kit::GlyphDef> glyphs = {{.code = 32, .shift = 4},
                                             {.code = 65, .x = 1, .y = 1, .width = 5, .height = 9, .shift = 6}};
        const int32_t sheet = kit::AddFontSheet(game, 16, 16, glyphs);
        kit::AddFonts(game, {{.name = "fnt_text", .face = "Text Face", .size = 9, .first = 32, .last = 65,
                              .entry = sheet, .glyphs = glyphs}});
        const Screenshot shot = RunScreenshot(game, "32x32");
        ASSERT_TRUE(ExitedWith(shot.run, 0)) << shot.run.output << shot.run.errors;
        ASSERT_TRUE(shot.image.ok) << shot.run.output;
        int32_t white = 0, whiteLeft = 0;
        for (int32_t y = 0; y < 32; ++y)
            for (int32_t x = 0; x < 32; ++x)
                if (Is(shot.At(x, y), 255, 255, 255)) (x < 8 ? whiteLeft : white) += 1;
        EXPECT_EQ(whiteLeft, 0) << "nothing left of the track's position";
        if (c.drawn) {
            EXPECT_GE(white, 3 * 5 * 9 / 2) << "the three glyphs from (8, 8)";
        }
    }
}

// The game instances an instance track makes run their create events while the track's first
// build is under way. Each case's create event (object 4, key at 0; o_a's key at 30) does
// something hostile to what the build walks; the game goes on and ends normally.
TEST(SequenceTracksGame, AnInstanceTracksCreateEventMayDestroyOrChangeWhatTheBuildWalks) {
    struct Case {
        const char* name;
        std::string create;
    } cases[] = {
        {"destroys the element", Drop(Invoke("layer_sequence_destroy", {"push.v global.e\n"}))},
        {"destroys the layer", Drop(Invoke("layer_destroy", {Str("Assets")}))},
        {"destroys itself", Drop(Invoke("instance_destroy", {}))},
        {"overrides every object", Drop(Invoke("sequence_instance_override_object",
                                               {"push.v global.si\n", Num(-3), Num(3)}))},
        {"pauses the sequence", Drop(Invoke("layer_sequence_pause", {"push.v global.e\n"}))},
    };
    // Placed in the room, the element's first update is the sequence step's; made by a step event,
    // it is the drawing's, in the middle of the layer walk.
    for (const bool madeInAStep : {false, true})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (madeInAStep ? " (first update while drawing)" : ""));
        kit::TrackDef track{.model = "InstanceTrack", .name = "instances"};
        track.keys = {ObjectKey(0, 30, 4), ObjectKey(30, 30, 1)};
        TrackGame g;
        g.tracks = {track};
        g.steps = 40;
        const std::string take = "pop.v.v global.e\n" +
                                 Invoke("layer_sequence_get_instance", {"push.v global.e\n"}) + "pop.v.v global.si\n";
        if (madeInAStep) {
            g.placeElement = false;
            g.step = AtStep(1, Invoke("layer_sequence_create", {Str("Assets"), Num(0), Num(0), Num(0)}) + take);
        } else {
            g.create = Invoke("array_get", {Invoke("layer_get_all_elements", {Str("Assets")}), Num(0)}) + take;
        }
        kit::Package game = Game(g);
        kit::ObjectDef o{.name = "o_hostile"};
        o.events = {{0, 0, game.AddCode("vsl_Object_o_hostile_Create_0", c.create + "exit.i")},
                    {1, 0, game.AddCode("vsl_Object_o_hostile_Destroy_0",
                                        Drop(Invoke("sequence_instance_override_object",
                                                    {"push.v global.si\n", Num(-3), Num(2)})) + "exit.i")}};
        game.objects.push_back(o);
        const GameResult run = RunGame(game);
        EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    }
}

// An override called from a create event run by the instance track's first build must still take
// effect: the key at 30 then plays o_c, not o_a.
// The build's creation of o_overrider runs an override that must find the keys under the path the
// build uses, must not create o_overrider again, and must keep the build's queued o_a from filling
// the override's entry.
TEST(SequenceTracksGame, AnOverrideFromACreateEventDuringTheFirstBuildTakesEffect) {
    kit::TrackDef track{.model = "InstanceTrack", .name = "instances"};
    track.keys = {ObjectKey(0, 30, 4), ObjectKey(30, 30, 1)};
    TrackGame g;
    g.tracks = {track};
    g.steps = 35;
    g.create = Invoke("array_get", {Invoke("layer_get_all_elements", {Str("Assets")}), Num(0)}) +
               "pop.v.v global.e\n" + Invoke("layer_sequence_get_instance", {"push.v global.e\n"}) +
               "pop.v.v global.si\n";
    g.step = AtStep(34, Show(Join({Str("counts "), Text(Invoke("instance_number", {Num(1)})), Str(" "),
                                   Text(Invoke("instance_number", {Num(3)}))})));
    kit::Package game = Game(g);
    kit::ObjectDef o{.name = "o_overrider"};
    o.events = {{0, 0, game.AddCode("vsl_Object_o_overrider_Create_0",
                                    Drop(Invoke("sequence_instance_override_object",
                                                {"push.v global.si\n", Num(1), Num(3)})) + "exit.i")}};
    game.objects.push_back(o);
    const GameResult run = RunGame(game);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(run.Has("counts 0 1")) << run.output;
}

// Odd overrides after the first update: -1 (none), an object that does not exist, the instance of
// another sequence as the replacement, a deleted sequence instance.
TEST(SequenceTracksGame, OddOverridesAreHarmless) {
    struct Case {
        const char* name;
        std::string call;
    } cases[] = {
        {"none", Invoke("sequence_instance_override_object", {"push.v global.si\n", Num(-1), Num(3)})},
        {"no such object", Invoke("sequence_instance_override_object", {"push.v global.si\n", Num(1), Num(77)})},
        {"negative replacement", Invoke("sequence_instance_override_object", {"push.v global.si\n", Num(1), Num(-9)})},
        {"NaN", Invoke("sequence_instance_override_object", {"push.v global.si\n", Num(1), "push.v builtin.NaN\n"})},
        {"deleted sequence instance",
         Drop(Invoke("layer_sequence_destroy", {"push.v global.e\n"})) +
             Invoke("sequence_instance_override_object", {"push.v global.si\n", Num(-3), Num(3)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackGame g;
        g.tracks = {InstanceTrack()};
        g.steps = 6;
        g.create = Invoke("array_get", {Invoke("layer_get_all_elements", {Str("Assets")}), Num(0)}) +
                   "pop.v.v global.e\n" + Invoke("layer_sequence_get_instance", {"push.v global.e\n"}) +
                   "pop.v.v global.si\n";
        g.step = AtStep(2, Drop(c.call));
        kit::Package game = Game(g);
        const GameResult run = RunGame(game);
        ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    }
}


// A clip mask nested in another's subject: the red subject shows where both masks drew, and only
// there; what the outer subject draws after it is clipped by the outer mask alone.
TEST(SequenceTracksGame, ANestedClipMaskShowsItsSubjectWhereBothMasksDrew) {
    const kit::TrackDef inner = ClipMask("inner", {Square("inner_square", 2, 11, 11)}, {Square("red", 0, 10, 10)});
    const kit::TrackDef outer =
        ClipMask("outer", {Square("outer_square", 2, 10, 10)}, {Square("green_after_inner", 1, 8, 8), inner});
    TrackGame g;
    g.tracks = {Square("after", 1, 20, 20), outer};
    g.steps = 2;
    kit::Package game = Game(g);
    const Screenshot shot = RunScreenshot(game, "32x32");
    ASSERT_TRUE(ExitedWith(shot.run, 0)) << shot.run.output << shot.run.errors;
    ASSERT_TRUE(shot.image.ok) << shot.run.output;
    EXPECT_FALSE(Is(shot.At(10, 10), 255, 0, 0)) << "outside the inner mask";
    EXPECT_TRUE(Is(shot.At(12, 12), 255, 0, 0)) << "inside both masks";
    EXPECT_TRUE(Is(shot.At(10, 10), 0, 255, 0)) << "the outer subject draws on after the inner clip mask";
    EXPECT_FALSE(Is(shot.At(9, 9), 0, 255, 0)) << "still clipped by the outer mask";
    EXPECT_TRUE(Is(shot.At(21, 21), 0, 255, 0)) << "drawing after the clip masks is untouched";
}

// Pausing a sequence instance whose looping audio key is sounding silences it: a paused instance
// is not evaluated again, so only the pause itself can.
TEST(SequenceTracksGame, PausingASequenceSilencesItsAudioKey) {
    TrackGame g;
    kit::TrackDef audio{.model = "AudioTrack", .name = "sound"};
    audio.keys = {kit::KeyDef{.time = 5, .length = 50,
                              .channels = {kit::KeyChannelDef{.channel = 0, .index = 0, .playbackMode = 0}}}};
    g.tracks = {audio};
    g.steps = 40;
    g.create = Invoke("array_get", {Invoke("layer_get_all_elements", {Str("Assets")}), Num(0)}) + "pop.v.v global.e\n";
    g.step = AtStep(15, Drop(Invoke("layer_sequence_pause", {"push.v global.e\n"})));
    kit::Package game = Game(g);
    const steps::Played played = PlayLevelSound(game, "seqpause");
    ASSERT_TRUE(ExitedWith(played.run, 0)) << played.run.output << played.run.errors;
    ASSERT_GE(played.samples.size(), size_t(40) * 800 * 2) << played.run.output;
    EXPECT_GE(LoudFrames(played.samples, 8, 14), 5u) << "sounding before the pause";
    EXPECT_EQ(LoudFrames(played.samples, 20, 40), 0u) << "silent once paused";
}

}  // namespace

}  // namespace SequenceTracks_game
