// Layer effects in real runs: the fx built-ins on described filters and script effects, the step pass
// (invisible, disabled and shared effects, an effect whose "step" clears its own layer and collects),
// "room_start", an old-format package without fx_create, and the pixels of a full-target filter on
// the third of five layers and of single-layer filters.
#include <cstdlib>
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameRun.h"
#include "kit/EffectWriter.h"
#include "kit/ShaderWriter.h"
#include "kit/SpriteWriter.h"

namespace LayerEffects_game {

namespace {

using games::Array;
using games::Drop;
using games::Invoke;
using games::Num;
using games::Self;
using games::SetSelf;
using games::Show;
using games::Str;

constexpr uint32_t kRedPixel = 0xFF0000FFu, kGreenPixel = 0xFF00FF00u, kHalfBluePixel = 0x80FF0000u;

std::string Do(const std::string& name, std::initializer_list<std::string> args = {}) {
    return Drop(Invoke(name, args));
}
std::string Labelled(const std::string& label, const std::string& value) {
    return Show(Str(label) + Invoke("string", {value}) + "add.v.v\n");
}

// A script effect: a constructor "_effect_<tag>" whose struct's "step" prints "<tag> step" (and
// `more` after it), and whose "room_start" prints "<tag> room_start".
void AddScriptEffect(kit::Package& p, const std::string& tag, const std::string& more = "") {
    const int base = int(p.scripts.size());
    const std::string ctor = games::Method(games::ScriptIndex(base + 1)) + "pop.v.v self.step\n" +
                             games::Method(games::ScriptIndex(base + 2)) + "pop.v.v self.room_start\n" +
                             SetSelf("n", Num(0)) + "exit.i";
    const int c = p.AddCode("vsl_Script__effect_" + tag, ctor);
    p.scripts.push_back({"_effect_" + tag, int32_t(uint32_t(c) | 0x80000000u)});
    const std::string step = SetSelf("n", Self("n") + Num(1) + "add.v.v\n") + Show(Str(tag + " step")) + more + "exit.i";
    p.scripts.push_back({tag + "_step", p.AddCode("vsl_Script_" + tag + "_step", step)});
    p.scripts.push_back({tag + "_room_start",
                         p.AddCode("vsl_Script_" + tag + "_room_start", Show(Str(tag + " room_start")) + "exit.i")});
}

kit::RoomLayerDef Layer(const std::string& name, int32_t depth, int32_t visible = 1) {
    kit::RoomLayerDef l;
    l.name = name;
    l.id = depth + 1000;
    l.kind = 2;
    l.depth = depth;
    l.visible = visible;
    return l;
}

kit::Package FxGame() {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.gen8.roomOrder = {0};
    p.options = kit::OptionsDef{};
    const auto frames = kit::AddSpriteFrames(p, 8, 8, 1, {kRedPixel});
    kit::AddSprites(p, {{.name = "spr_red", .width = 8, .height = 8, .bboxRight = 7, .bboxBottom = 7, .frames = {frames[0]}}});
    kit::AddShaders(p, {kit::Shader("fx_tint_shader", kit::kShaderTextured), kit::Shader("fx_glow_shader", kit::kShaderTextured)});
    kit::AddEffects(
        p, {.effects = {{"fx_tint", kit::EffectInfo("fx_tint", "filter",
                                                    {R"({"name": "g_Colour", "type": "float", "elements": 4, "defaults": [1, 2]})",
                                                     R"({"name": "g_Amount", "type": "float", "elements": 1, "default": 0.5})",
                                                     R"({"name": "g_Tex", "type": "sampler", "elements": 1, "default": "spr_red", "options": "filter|repeat"})",
                                                     R"({"name": "g_Tex2", "type": "sampler", "elements": 1, "default": "nope"})",
                                                     R"({"name": "g_None", "type": "float"})",
                                                     R"({"name": "g_Bad", "type": "float", "elements": -1, "arraysize": 5})",
                                                     R"({"name": "g_Huge", "type": "float", "elements": 65536, "arraysize": 65536})",
                                                     "5"})},
                        {"fx_other", kit::EffectInfo("fx_other", "blur")}}});
    AddScriptEffect(p, "wave",
                    // The third step gives another layer an effect (the list grows), clears its own layer
                    // (the last id moves into its place) and collects: nothing but the step pass holds it.
                    Self("n") + Num(3) + "cmp.v.v eq\nbf done\n" +
                        Do("layer_set_fx", {Str("L_new"), Invoke("fx_create", {Str("_effect_new")})}) +
                        Do("layer_clear_fx", {Str("effect_wave")}) + Do("gc_collect") + Show(Str("wave cleared")) + "done:\n");
    for (const char* tag : {"new", "hidden", "off", "shared", "twice"}) AddScriptEffect(p, tag);

    const std::string create =
        Labelled("unknown ", Invoke("fx_create", {Str("nothing_here")})) +
        SetSelf("fx", Invoke("fx_create", {Str("fx_tint")})) + Labelled("name ", Invoke("fx_get_name", {Self("fx")})) +
        Labelled("names ", Invoke("fx_get_parameter_names", {Self("fx")})) +
        Labelled("colour ", Invoke("fx_get_parameter", {Self("fx"), Str("g_Colour")})) +
        Labelled("amount ", Invoke("fx_get_parameter", {Self("fx"), Str("g_Amount")})) +
        Labelled("tex ", Invoke("fx_get_parameter", {Self("fx"), Str("g_Tex")})) +
        Labelled("tex2 ", Invoke("fx_get_parameter", {Self("fx"), Str("g_Tex2")})) +
        Labelled("none ", Invoke("fx_get_parameter", {Self("fx"), Str("g_None")})) +
        Do("fx_set_parameter", {Self("fx"), Str("nope"), Num(5)}) +
        Labelled("nope ", Invoke("fx_get_parameter", {Self("fx"), Str("nope")})) +
        Do("fx_set_parameter", {Self("fx"), Str("g_Colour"), Num(1), Num(0), Num(0), Num(1)}) +
        Labelled("colour ", Invoke("fx_get_parameter", {Self("fx"), Str("g_Colour")})) +
        Labelled("single ", Invoke("fx_get_single_layer", {Self("fx")})) +
        Do("fx_set_single_layer", {Self("fx"), Num(1)}) +
        Labelled("single ", Invoke("fx_get_single_layer", {Self("fx")})) +
        Labelled("other ", Invoke("fx_create", {Str("fx_other")})) +
        Do("variable_global_set", {Str("fx_glow_info"), Str(R"({\"name\": \"fx_glow\", \"type\": \"filter\"})")}) +
        Labelled("glow ", Invoke("fx_get_name", {Invoke("fx_create", {Str("fx_glow")})})) +
        Labelled("missing layer enabled ", Invoke("layer_fx_is_enabled", {Str("no_such_layer")})) +
        Do("layer_enable_fx", {Str("L_off"), Num(0)}) +
        Labelled("off enabled ", Invoke("layer_fx_is_enabled", {Str("L_off")})) +
        SetSelf("tw", Invoke("fx_create", {Str("_effect_twice")})) + Do("layer_set_fx", {Str("L_twice"), Self("tw")}) +
        Do("layer_set_fx", {Str("L_twice"), Self("tw")}) + Do("layer_clear_fx", {Str("L_twice")}) +
        Labelled("twice ", Invoke("layer_get_fx", {Str("L_twice")})) +
        Do("layer_set_fx", {Str("L_hidden"), Invoke("fx_create", {Str("_effect_hidden")})}) +
        Do("layer_set_fx", {Str("L_off"), Invoke("fx_create", {Str("_effect_off")})}) +
        SetSelf("sh", Invoke("fx_create", {Str("_effect_shared")})) + Do("layer_set_fx", {Str("L_a"), Self("sh")}) +
        Do("layer_set_fx", {Str("L_b"), Self("sh")}) +
        games::TryShowMessage("clear", Do("layer_clear_fx")) + SetSelf("t", Num(0)) + "exit.i";
    const std::string step = SetSelf("t", Self("t") + Num(1) + "add.v.v\n") + Labelled("frame ", Self("t")) +
                             Self("t") + Num(2) + "cmp.v.v eq\nbf later\n" + Do("layer_enable_fx", {Str("L_off"), Num(1)}) +
                             "later:\n" + Self("t") + Num(5) + "cmp.v.v eq\nbf go\n" + games::EndGame(0) + "go:\nexit.i";
    kit::ObjectDef main{.name = "o_main"};
    const int c = p.AddCode("vsl_Object_o_main_Create_0", games::WithLabelOffsets(create));
    p.code[size_t(c)].locals = 1;
    main.events = {{0, 0, c}, {3, 0, p.AddCode("vsl_Object_o_main_Step_0", step)}};
    p.objects = {main};
    kit::RoomDef room{.name = "rm_fx", .speed = 60, .flags = kit::kRoomLayered, .instances = {{.object = 0, .id = 100001}}};
    kit::RoomLayerDef instances = Layer("Instances", 0);
    instances.instances = {100001};
    room.layers = {instances,          Layer("effect_wave", 10), Layer("L_hidden", 20, 0), Layer("L_off", 30),
                   Layer("L_a", 40),   Layer("L_b", 50),         Layer("L_twice", 60),     Layer("L_new", 70)};
    p.rooms = {room};
    p.gen8.lastInstanceId = 100001;
    return p;
}

size_t CountOf(const games::GameResult& run, const std::string& line) {
    size_t n = 0;
    for (const std::string& l : run.lines) n += l == line;
    return n;
}

size_t FirstIndex(const games::GameResult& run, const std::string& line) {
    for (size_t i = 0; i < run.lines.size(); ++i)
        if (run.lines[i] == line) return i;
    return run.lines.size();
}

// Both cases below read the one run of FxGame.
const games::GameResult& FxRun() {
    static kit::Package game = FxGame();
    static const games::GameResult run = games::RunGame(game);
    return run;
}

TEST(LayerEffectsGame, FxBuiltinsReadAndWriteDescribedParameters) {
    const games::GameResult& run = FxRun();
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(
        run, {"Malformed parameter in filter/effect fx_tint", "Malformed parameter in filter/effect fx_tint",
              "Malformed parameter in filter/effect fx_tint", "unknown -1", "name fx_tint",
              R"(names [ "g_Colour","g_Amount","g_Tex","g_Tex2","g_None" ])", "colour [ 1,2,0,0 ]", "amount 0.50",
              "tex 0", "tex2 -1", "none -1", "nope -1", "colour [ 1,0,0,1 ]", "single 0", "single 1", "other -1",
              "Info string found for filter/effect \"fx_glow\":", R"({"name": "fx_glow", "type": "filter"})",
              "glow fx_glow", "missing layer enabled 1", "off enabled 0", "twice -1", "caught clear"}))
        << run.output;
    EXPECT_NE(run.output.find("layer_clear_fx() - wrong number of arguments"), std::string::npos) << run.output;
}

TEST(LayerEffectsGame, TheStepPassStepsVisibleEnabledEffectsOnceAFrameWhileTheirMethodsChangeTheList) {
    const games::GameResult& run = FxRun();
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_EQ(CountOf(run, "wave room_start"), 1u) << run.output;
    EXPECT_EQ(CountOf(run, "hidden step"), 0u) << "an invisible layer is not stepped\n" << run.output;
    EXPECT_EQ(CountOf(run, "twice step"), 0u) << "set twice, cleared once: no entry left\n" << run.output;
    // Frames 1 to 5 step the shared effect once each, though two layers hold it.
    EXPECT_EQ(CountOf(run, "shared step"), 5u) << run.output;
    // Enabled by the step event of frame 2: the effect step of frame 3 sees it first.
    EXPECT_GT(FirstIndex(run, "off step"), FirstIndex(run, "frame 2")) << run.output;
    EXPECT_EQ(CountOf(run, "off step"), 3u) << run.output;
    // The wave effect clears its own layer in its third step; the effect it gave L_new steps from the
    // next frame on.
    EXPECT_EQ(CountOf(run, "wave step"), 3u) << run.output;
    EXPECT_TRUE(games::LinesInOrder(run, {"wave room_start", "wave step", "frame 1", "wave step", "frame 2", "wave step",
                                          "wave cleared", "frame 3", "new step", "frame 4", "new step", "frame 5"}))
        << run.output;
}

// An uncaught error in an effect's "step" (run by the step pass, in no object's event) is reported
// as the step, not as the Create event that ran last.
TEST(LayerEffectsGame, AnErrorInAnEffectStepNamesTheStepNotTheLastEvent) {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.gen8.roomOrder = {0};
    p.options = kit::OptionsDef{};
    AddScriptEffect(p, "bad", Do("real", {Str("xyz")}));
    kit::ObjectDef main{.name = "o_main"};
    main.events = {{0, 0, p.AddCode("vsl_Object_o_main_Create_0",
                                    Do("layer_set_fx", {Str("L_bad"), Invoke("fx_create", {Str("_effect_bad")})}) + "exit.i")}};
    p.objects = {main};
    kit::RoomDef room{.name = "rm_fx", .speed = 60, .flags = kit::kRoomLayered, .instances = {{.object = 0, .id = 100001}}};
    kit::RoomLayerDef instances = Layer("Instances", 0);
    instances.instances = {100001};
    room.layers = {instances, Layer("L_bad", 10)};
    p.rooms = {room};
    p.gen8.lastInstanceId = 100001;
    const games::GameResult run = games::RunGame(p);
    const std::string all = run.output + run.errors;
    EXPECT_FALSE(games::ExitedWith(run, 0)) << all;
    EXPECT_TRUE(run.Has("bad step")) << all;
    EXPECT_NE(all.find("xyz"), std::string::npos) << all;
    EXPECT_NE(all.find(" Step Event0"), std::string::npos) << all;
    EXPECT_EQ(all.find("Create Event"), std::string::npos) << all;
}

TEST(LayerEffectsGame, AnOldFormatPackageHasNoFxCreate) {
    kit::Package p = games::SingleRoomGame(Drop(Invoke("fx_create", {Str("x")})) + games::EndGame(0) + "exit.i");
    p.gen8.major = 1;
    const games::GameResult run = games::RunGame(p);
    EXPECT_NE(run.output.find("Unable to find function fx_create"), std::string::npos) << run.output;
}

// ---- Pixels ----

// Inverts the colour: straight colour with alpha 1 (the full target), premultiplied colour in
// single-layer mode (where the clear parts stay clear).
const char* const kInvert = R"(precision mediump float;
uniform sampler2D vt_BaseTexture;
uniform float vt_pPreMultiplyAlpha;
varying vec2 v_uv;
void main() {
    vec4 c = texture2D(vt_BaseTexture, v_uv);
    gl_FragColor = vec4(mix(vec3(1.0) - c.rgb, vec3(c.a) - c.rgb, vt_pPreMultiplyAlpha), c.a);
}
)";
const char* const kCopy = R"(precision mediump float;
uniform sampler2D vt_BaseTexture;
varying vec2 v_uv;
void main() { gl_FragColor = texture2D(vt_BaseTexture, v_uv); }
)";

kit::RoomLayerDef SpriteLayer(const std::string& name, int32_t depth, int32_t sprite, int32_t x) {
    kit::RoomLayerDef l;
    l.name = name;
    l.id = depth + 2000;
    l.kind = 3;
    l.depth = depth;
    if (sprite >= 0) l.sprites = {{.name = name + "_s", .sprite = sprite, .x = x, .y = 0}};
    return l;
}

// An empty package that starts in room 0, drawn in a window of this size.
kit::Package WindowedPackage(uint32_t width, uint32_t height) {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.gen8.roomOrder = {0};
    p.gen8.windowWidth = width;
    p.gen8.windowHeight = height;
    p.options = kit::OptionsDef{};
    return p;
}

kit::Package PixelGame(const std::vector<std::string>& invertParameters = {}) {
    kit::Package p = WindowedPackage(64, 32);
    const auto frames = kit::AddSpriteFrames(p, 8, 8, 3, {kRedPixel, kGreenPixel, kHalfBluePixel});
    kit::AddSprites(p, {{.name = "spr_red", .width = 8, .height = 8, .bboxRight = 7, .bboxBottom = 7, .frames = {frames[0]}},
                        {.name = "spr_green", .width = 8, .height = 8, .bboxRight = 7, .bboxBottom = 7, .frames = {frames[1]}},
                        {.name = "spr_half", .width = 8, .height = 8, .bboxRight = 7, .bboxBottom = 7, .frames = {frames[2]}}});
    // The last is only found by the naming rule.
    kit::AddShaders(p, {kit::Shader("fx_invert_shader", kInvert), kit::Shader("fx_copy_shader", kCopy),
                        kit::Shader("_filter_inv_shader", kInvert)});
    kit::AddEffects(p, {.effects = {{"fx_invert", kit::EffectInfo("fx_invert", "filter", invertParameters)},
                                    {"fx_copy", kit::EffectInfo("fx_copy", "filter")}}});
    kit::ObjectDef main{.name = "o_main"};
    main.events = {{3, 0, p.AddCode("vsl_Object_o_main_Step_0",
                                    SetSelf("t", Self("t") + Num(1) + "add.v.v\n") + Self("t") + Num(3) +
                                        "cmp.v.v eq\nbf go\n" + games::EndGame(0) + "go:\nexit.i")},
                   {0, 0, p.AddCode("vsl_Object_o_main_Create_0", SetSelf("t", Num(0)) + "exit.i")}};
    p.objects = {main};
    kit::RoomDef room{.name = "rm_px", .width = 64, .height = 32, .speed = 60, .colour = 0, .flags = kit::kRoomLayered,
                      .instances = {{.object = 0, .id = 100001}}};
    kit::RoomLayerDef instances;
    instances.name = "Instances";
    instances.id = 1;
    instances.kind = 2;
    instances.depth = 0;
    instances.instances = {100001};
    // Drawn from the deepest: red, green, the inverting effect layer, red, green.
    kit::RoomLayerDef effect;
    effect.name = "Invert";
    effect.id = 3;
    effect.kind = 6;
    effect.depth = 300;
    effect.effectType = "fx_invert";
    kit::RoomLayerDef single = SpriteLayer("Single", 50, 2, 48);  // half-transparent blue, copied through
    single.effectType = "fx_copy";
    kit::RoomLayerDef empty = SpriteLayer("Empty", 40, -1, 0);  // draws nothing through the inverter
    empty.effectType = "fx_invert";
    room.layers = {instances,
                   SpriteLayer("One", 500, 0, 0),
                   SpriteLayer("Two", 400, 1, 8),
                   effect,
                   SpriteLayer("Four", 200, 0, 16),
                   SpriteLayer("Five", 100, 1, 24),
                   single,
                   empty};
    p.rooms = {room};
    p.gen8.lastInstanceId = 100001;
    return p;
}

::testing::AssertionResult Near(const games::Rgba& got, int r, int g, int b) {
    if (std::abs(got.r - r) <= 3 && std::abs(got.g - g) <= 3 && std::abs(got.b - b) <= 3)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got << " not " << r << "," << g << "," << b;
}

TEST(LayerEffectsGame, AFullTargetFilterOnTheThirdOfFiveLayersFiltersTheFirstThreeOnly) {
    kit::Package p = PixelGame();
    const games::Screenshot shot = games::RunScreenshot(p, "64x32");
    ASSERT_TRUE(games::ExitedWith(shot.run, 0)) << shot.run.output << shot.run.errors;
    ASSERT_TRUE(shot.image.ok) << shot.run.output;
    EXPECT_TRUE(Near(shot.At(4, 4), 0, 255, 255)) << "red under the filter, inverted";
    EXPECT_TRUE(Near(shot.At(12, 4), 255, 0, 255)) << "green under the filter, inverted";
    EXPECT_TRUE(Near(shot.At(20, 4), 255, 0, 0)) << "red above the filter";
    EXPECT_TRUE(Near(shot.At(28, 4), 0, 255, 0)) << "green above the filter";
    EXPECT_TRUE(Near(shot.At(40, 20), 255, 255, 255)) << "the black room colour, inverted";
    // The half-transparent blue sprite copied through its single-layer filter composites as it would
    // draw unfiltered over the white (inverted) background; the empty single-layer layer leaves it.
    EXPECT_TRUE(Near(shot.At(52, 4), 127, 127, 255)) << shot.At(52, 4);
}

// A layer named "filter_inv" with no effect of its own gets one by the naming rule: the filter
// "_filter_inv" run by the shader "_filter_inv_shader", over everything drawn so far.
TEST(LayerEffectsGame, AFilterLayerWithoutAnEffectGetsTheNamedShader) {
    kit::Package p = PixelGame();
    kit::RoomDef& room = p.rooms[0];
    for (kit::RoomLayerDef& layer : room.layers) {
        if (layer.name != "Invert") continue;
        layer.name = "filter_inv";
        layer.effectType.clear();
    }
    const games::Screenshot shot = games::RunScreenshot(p, "64x32");
    ASSERT_TRUE(games::ExitedWith(shot.run, 0)) << shot.run.output << shot.run.errors;
    ASSERT_TRUE(shot.image.ok) << shot.run.output;
    EXPECT_TRUE(Near(shot.At(4, 4), 0, 255, 255)) << "red under the filter, inverted";
    EXPECT_TRUE(Near(shot.At(20, 4), 255, 0, 0)) << "red above the filter";
}

// Blue while the effect's time is 0, red once it runs.
const char* const kTime = R"(precision mediump float;
uniform float vt_vTime;
varying vec2 v_uv;
void main() { gl_FragColor = vt_vTime > 0.0 ? vec4(1.0, 0.0, 0.0, 1.0) : vec4(0.0, 0.0, 1.0, 1.0); }
)";

// A 16x16 game of one room whose only layer is an effect layer running `effect` at depth 100.
kit::Package EffectLayerGame(const std::string& effect) {
    kit::Package p = WindowedPackage(16, 16);
    kit::RoomDef room{.name = "rm_" + effect, .width = 16, .height = 16, .speed = 60, .colour = 0, .flags = kit::kRoomLayered};
    kit::RoomLayerDef layer;
    layer.name = "Effect";
    layer.id = 3;
    layer.kind = 6;
    layer.depth = 100;
    layer.effectType = effect;
    room.layers = {layer};
    p.rooms = {room};
    return p;
}

// The effect's time starts at its first step and counts from its second: the first frame draws with
// time 0, a later one with more.
TEST(LayerEffectsGame, TheEffectTimeIsZeroUntilTheSecondStep) {
    for (const int frames : {1, 3}) {
        kit::Package p = EffectLayerGame("fx_time");
        kit::AddShaders(p, {kit::Shader("fx_time_shader", kTime)});
        kit::AddEffects(p, {.effects = {{"fx_time", kit::EffectInfo("fx_time", "filter")}}});
        games::RunOptions options;
        options.frames = frames;
        const games::Screenshot shot = games::RunScreenshot(p, "16x16", options);
        ASSERT_EQ(shot.run.signal, 0) << shot.run.output << shot.run.errors;
        ASSERT_TRUE(shot.image.ok) << shot.run.output;
        if (frames == 1) {
            EXPECT_TRUE(Near(shot.At(8, 8), 0, 0, 255)) << "first frame " << shot.At(8, 8);
        } else {
            EXPECT_TRUE(Near(shot.At(8, 8), 255, 0, 0)) << "third frame " << shot.At(8, 8);
        }
    }
}

// Samples its sampler parameter outside [0, 1]: u = 1.25 on the left half of the target, -0.25 on
// the right. The base texture is read too, so the parameter never takes its stage.
const char* const kOutside = R"(precision mediump float;
uniform sampler2D vt_BaseTexture;
uniform sampler2D g_Tex;
varying vec2 v_uv;
void main() {
    vec4 base = texture2D(vt_BaseTexture, v_uv);
    vec4 c = texture2D(g_Tex, vec2(v_uv.x < 0.5 ? 1.25 : -0.25, 0.5));
    gl_FragColor = vec4(c.rgb, step(-1.0, base.a));
}
)";

// The sampled sprite is alone on a page of two texels, red then green, so what lies outside the
// page is known: with "repeat" u = 1.25 wraps to the red texel and -0.25 to the green one; without
// it both clamp to the nearer edge (green on the left, red on the right). Point filtering either way.
TEST(LayerEffectsGame, ASamplerParameterWrapsWithRepeatAndClampsWithout) {
    for (const bool repeat : {true, false}) {
        SCOPED_TRACE(repeat ? "repeat" : "clamp");
        kit::Package p = EffectLayerGame("fx_outside");
        const auto frames = kit::AddSpriteFrames(p, 1, 1, 2, {kRedPixel, kGreenPixel});
        kit::AddSprites(p, {{.name = "spr_pair", .width = 1, .height = 1, .bboxRight = 0, .bboxBottom = 0, .frames = {frames[0]}}});
        kit::AddShaders(p, {kit::Shader("fx_outside_shader", kOutside)});
        const std::string options = repeat ? R"(, "options": "repeat")" : "";
        kit::AddEffects(p, {.effects = {{"fx_outside",
                                         kit::EffectInfo("fx_outside", "filter",
                                                         {R"({"name": "g_Tex", "type": "sampler", "elements": 1, "default": "spr_pair")" +
                                                          options + "}"})}}});
        games::RunOptions run;
        run.frames = 3;
        const games::Screenshot shot = games::RunScreenshot(p, "16x16", run);
        ASSERT_EQ(shot.run.signal, 0) << shot.run.output << shot.run.errors;
        ASSERT_TRUE(shot.image.ok) << shot.run.output;
        EXPECT_TRUE(Near(shot.At(4, 8), repeat ? 255 : 0, repeat ? 0 : 255, 0)) << "u 1.25: " << shot.At(4, 8);
        EXPECT_TRUE(Near(shot.At(12, 8), repeat ? 0 : 255, repeat ? 255 : 0, 0)) << "u -0.25: " << shot.At(12, 8);
    }
}

// ---- Review reproducers ----

// A described float parameter set to a text: fx_set_parameter takes it, and the full-target pass
// must not raise a type error from inside "layer_end" (after it pushed its temporary surface as the
// target and saved the render state, no script could catch it and the target stack would stay
// unbalanced): the text uploads as 0 and the game draws on.
TEST(LayerEffectsGame, ATextInAFloatParameterDoesNotRaiseFromInsideTheFilterPass) {
    kit::Package p = PixelGame({R"({"name": "g_Amount", "type": "float", "elements": 1, "default": 0.5})",
                                R"({"name": "g_Count", "type": "int", "elements": 1, "default": 1})",
                                R"({"name": "g_On", "type": "bool", "elements": 1, "default": true})",
                                R"({"name": "g_Tex", "type": "sampler", "elements": 1, "default": "spr_red"})"});
    kit::ObjectDef& main = p.objects[0];
    std::string create = SetSelf("t", Num(0));
    for (const char* name : {"g_Amount", "g_Count", "g_On", "g_Tex"})
        create += Do("fx_set_parameter", {Invoke("layer_get_fx", {Str("Invert")}), Str(name), Str("abc")});
    main.events[1].codeIndex = p.AddCode("vsl_Object_o_main_Create_0b", create + Show(Str("set")) + "exit.i");
    const games::Screenshot shot = games::RunScreenshot(p, "64x32");
    EXPECT_TRUE(games::ExitedWith(shot.run, 0)) << shot.run.output << shot.run.errors;
    EXPECT_EQ(shot.run.output.find("expecting a Number"), std::string::npos) << shot.run.output;
    ASSERT_TRUE(shot.image.ok) << shot.run.output;
    EXPECT_TRUE(Near(shot.At(20, 4), 255, 0, 0)) << "red above the filter";
}

// An instance drawn on a single-layer filtered layer runs `drawBody` in its draw event, while the
// layer pass has its temporary surface pushed as the target. Whatever that event does to the layer
// (clears or replaces its FX, destroys it) or to the surface (frees it), the FX that began the pass
// must end it, popping only what it pushed: otherwise every layer drawn after it goes into that
// surface and never reaches the screen, and the game ends on an unbalanced surface stack.
kit::Package MidLayerGame(const std::string& drawBody) {
    kit::Package p = WindowedPackage(64, 32);
    const auto frames = kit::AddSpriteFrames(p, 8, 8, 2, {kRedPixel, kGreenPixel});
    kit::AddSprites(p, {{.name = "spr_red", .width = 8, .height = 8, .bboxRight = 7, .bboxBottom = 7, .frames = {frames[0]}},
                        {.name = "spr_green", .width = 8, .height = 8, .bboxRight = 7, .bboxBottom = 7, .frames = {frames[1]}}});
    kit::AddShaders(p, {kit::Shader("fx_copy_shader", kCopy)});
    kit::AddEffects(p, {.effects = {{"fx_copy", kit::EffectInfo("fx_copy", "filter")}}});
    kit::ObjectDef main{.name = "o_main"};
    main.events = {{0, 0, p.AddCode("vsl_Object_o_main_Create_0", SetSelf("t", Num(0)) + "exit.i")},
                   {3, 0, p.AddCode("vsl_Object_o_main_Step_0",
                                    SetSelf("t", Self("t") + Num(1) + "add.v.v\n") + Self("t") + Num(3) +
                                        "cmp.v.v eq\nbf go\n" + games::EndGame(0) + "go:\nexit.i")},
                   {8, 0, p.AddCode("vsl_Object_o_main_Draw_0", drawBody + "exit.i")}};
    p.objects = {main};
    kit::RoomDef room{.name = "rm_mid", .width = 64, .height = 32, .speed = 60, .colour = 0, .flags = kit::kRoomLayered,
                      .instances = {{.object = 0, .id = 100001}}};
    kit::RoomLayerDef filtered;
    filtered.name = "Filtered";
    filtered.id = 1;
    filtered.kind = 2;
    filtered.depth = 300;
    filtered.instances = {100001};
    filtered.effectType = "fx_copy";
    room.layers = {SpriteLayer("Under", 500, 1, 0), filtered, SpriteLayer("Top", 100, 0, 16)};
    p.rooms = {room};
    p.gen8.lastInstanceId = 100001;
    return p;
}

void ExpectBothLayersShown(kit::Package p) {
    const games::Screenshot shot = games::RunScreenshot(p, "64x32");
    ASSERT_TRUE(games::ExitedWith(shot.run, 0)) << shot.run.output << shot.run.errors;
    ASSERT_TRUE(shot.image.ok) << shot.run.output;
    EXPECT_TRUE(Near(shot.At(4, 4), 0, 255, 0)) << "green under the filtered layer " << shot.At(4, 4);
    EXPECT_TRUE(Near(shot.At(20, 4), 255, 0, 0)) << "red above the filtered layer " << shot.At(20, 4);
}

TEST(LayerEffectsGame, ClearingTheFxOfTheLayerBeingDrawnStillEndsItsPass) {
    ExpectBothLayersShown(MidLayerGame(Do("layer_clear_fx", {Str("Filtered")})));
}

TEST(LayerEffectsGame, DestroyingTheLayerBeingDrawnStillEndsItsPass) {
    ExpectBothLayersShown(MidLayerGame(Do("layer_destroy", {Str("Filtered")})));
}

// Another FX object put on the layer mid-draw must not get the "layer_end" of a pass it never began
// (it would run a full-target pass inside the first one's temporary surface, which stays pushed).
TEST(LayerEffectsGame, ReplacingTheFxOfTheLayerBeingDrawnStillEndsItsPass) {
    ExpectBothLayersShown(MidLayerGame(Do("layer_set_fx", {Str("Filtered"), Invoke("fx_create", {Str("fx_copy")})})));
}

// A reset with no target of its own pops the pass's surface: the pass must then pop nothing more.
TEST(LayerEffectsGame, ResettingTheTargetOfTheLayerBeingDrawnPopsNothingElse) {
    ExpectBothLayersShown(MidLayerGame(Do("surface_reset_target")));
}

// The single-layer mode switched off while the layer draws: its end still composites the surface
// its begin pushed (and pops it), so the layers around it show as before.
TEST(LayerEffectsGame, AModeSwitchedAfterTheLayerBeganFollowsTheBegin) {
    ExpectBothLayersShown(MidLayerGame(Do("fx_set_single_layer", {Invoke("layer_get_fx", {Str("Filtered")}), Num(0)})));
}

// The control: the same game with a draw event that changes nothing shows both layers.
TEST(LayerEffectsGame, ASingleLayerFilterOnAnInstanceLayerLeavesTheLayersAroundIt) {
    ExpectBothLayersShown(MidLayerGame(""));
}

// Every restart ends the game (its effects shut down) and starts it again (the room's effect made
// anew): each start sends the new effect "room_start" once and steps it every frame.
TEST(LayerEffectsGame, AGameRestartMakesTheRoomEffectsAgain) {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.gen8.roomOrder = {0};
    p.options = kit::OptionsDef{};
    AddScriptEffect(p, "wave");
    kit::ObjectDef main{.name = "o_main"};
    main.events = {{0, 0, p.AddCode("vsl_Object_o_main_Create_0", SetSelf("t", Num(0)) + "exit.i")},
                   {3, 0, p.AddCode("vsl_Object_o_main_Step_0",
                                    SetSelf("t", Self("t") + Num(1) + "add.v.v\n") + Self("t") + Num(2) +
                                        "cmp.v.v eq\nbf go\n" + Do("game_restart") + "go:\nexit.i")}};
    p.objects = {main};
    kit::RoomDef room{.name = "rm_restart", .speed = 60, .flags = kit::kRoomLayered, .instances = {{.object = 0, .id = 100001}}};
    kit::RoomLayerDef instances = Layer("Instances", 0);
    instances.instances = {100001};
    room.layers = {instances, Layer("effect_wave", 10)};
    p.rooms = {room};
    p.gen8.lastInstanceId = 100001;
    games::RunOptions options;
    options.frames = 7;
    const games::GameResult run = games::RunGame(p, options);
    ASSERT_EQ(run.signal, 0) << run.errors << run.output;
    EXPECT_EQ(CountOf(run, "wave room_start"), 4u) << run.output;
    EXPECT_GE(CountOf(run, "wave step"), 6u) << run.output;
    EXPECT_FALSE(run.OutputContains("LeakSanitizer")) << run.errors;
}

}  // namespace

}  // namespace LayerEffects_game
