// Skeletal sprites in real runs: an instance posed mid-animation drawn where its bones put its
// regions, the Animation Event with its map, collisions between skeletons that count only crossing
// polygons, and the skeleton built-ins' answers and refusals seen by a script.
#include <cstdlib>
#include <functional>

#include "Files/Graphics_API/ImageFixtures.h"
#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "kit/ShaderWriter.h"
#include "kit/SpriteWriter.h"
#include "kit/TextureWriter.h"

namespace Skeleton_game {

namespace {

using namespace gamecode;
using games::Rgba;

constexpr int32_t kDraw = 8, kStep = 3, kCreate = 0, kOther = 7;
constexpr uint32_t kRedPixel = 0xFF0000FFu, kBluePixel = 0xFFFF0000u;
constexpr Rgba kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255}, kBlack{0, 0, 0, 255};
enum { kSkeletonSprite, kBitmapSprite };

// A 16 x 16 page, red in its left half and blue in its right; two atlas regions cut from it.
const char* kAtlas = "page.png\nsize: 16, 16\nred\n  xy: 0, 0\n  size: 8, 16\nblue\n  xy: 8, 0\n  size: 8, 16\n";

// A root with a red body (8 x 16 around the root) and an arm whose blue hand is carried 20 pixels
// right over the one-second "move"; a square bounding box around the root; an event at half time.
const char* kSkeleton = R"({
  "bones":[{"name":"root"},{"name":"arm","parent":"root"}],
  "slots":[{"name":"body","bone":"root","attachment":"red"},
           {"name":"hand","bone":"arm","attachment":"blue"},
           {"name":"hit","bone":"root","attachment":"box"}],
  "skins":[{"name":"default","attachments":{
     "body":{"red":{"width":8,"height":16}},
     "hand":{"blue":{"width":8,"height":16}},
     "hit":{"box":{"type":"boundingbox","vertices":[-4,-4,4,-4,4,4,-4,4]}}}}],
  "events":{"ping":{"string":"hey"}},
  "animations":{
    "move":{"bones":{"arm":{"translate":[{"time":0,"x":0},{"time":1,"x":20}]}},
            "events":[{"time":0.5,"name":"ping"}]},
    "rest":{"duration":1}}})";

::testing::AssertionResult Near(const kit::PngFile& image, int x, int y, Rgba want) {
    const Rgba got = games::PixelAt(image, x, y);
    if (std::abs(got.r - want.r) <= 3 && std::abs(got.g - want.g) <= 3 && std::abs(got.b - want.b) <= 3)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << x << ", " << y << ") is " << got << " not " << want;
}

// o_skel (skeletal, at 32, 24) runs `create`, `step` each step, draws itself, and prints the
// Animation Event's map; o_other (skeletal too) stands at (100, 24). The game ends in step 3.
kit::Package SkeletonGame(const std::string& create, const std::string& step = "", const std::string& onEvent = "",
                          const std::string& onUpdate = "", const std::string& draw = Do("draw_self"),
                          const char* skeleton = kSkeleton,
                          const std::function<void(kit::SpriteDef&)>& adjust = {}) {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.gen8.gameSpeed = 30;  // the skeleton's frames count in game frames
    p.options = kit::OptionsDef{};
    std::vector<uint32_t> halves(16 * 16);
    for (int i = 0; i < 256; ++i) halves[size_t(i)] = i % 16 < 8 ? kRedPixel : kBluePixel;
    p.textures.push_back({kit::RawImage(reinterpret_cast<const uint8_t*>(halves.data()), 16, 16)});
    p.pageEntries.push_back({0, 0, 16, 16, 0, 0, 16, 16, 16, 16, 0});
    kit::SpriteDef skel{.name = "spr_skel", .extended = true, .type = kit::kSpriteSkeletal};
    skel.skeletal.entries = {0};
    skel.skeletal.format = 2;
    skel.skeletal.skeleton = skeleton;
    skel.skeletal.atlas = kAtlas;
    skel.skeletal.pages = {{16, 16, 0}};
    if (adjust) adjust(skel);
    kit::AddSprites(p, {skel, {.name = "spr_bitmap", .width = 16, .height = 16, .bboxRight = 15, .bboxBottom = 15,
                               .frames = {0}}});
    const std::string count = SetGlobal("frame", Add(Global("frame"), Num(1)));
    const std::string end = Global("frame") + "push.d 3\ncmp.d.v lt\nbt go\n" + games::EndGame(0) + "go:\n";
    const std::string event = Show(Add(Str("event "), Call("ds_map_find_value", {"push.v builtin.async_load\n", Str("name")}))) +
                              Show(Add(Str("track "), Call("string", {Call("ds_map_find_value",
                                                                           {"push.v builtin.async_load\n", Str("track")})})));
    kit::ObjectDef o{.name = "o_skel", .sprite = kSkeletonSprite};
    o.events = {{kCreate, 0, p.AddCode("vsl_Object_o_skel_Create_0", games::WithLabelOffsets(SetGlobal("frame", Num(0)) + create + "exit.i"))},
                {kStep, 0, p.AddCode("vsl_Object_o_skel_Step_0", count + step + end + "exit.i")},
                {kDraw, 0, p.AddCode("vsl_Object_o_skel_Draw_0", draw + "exit.i")},
                {kOther, 59, p.AddCode("vsl_Object_o_skel_Other_59", event + onEvent + "exit.i")},
                {kOther, 58, p.AddCode("vsl_Object_o_skel_Other_58", onUpdate + "exit.i")}};
    kit::ObjectDef other{.name = "o_other", .sprite = kSkeletonSprite, .visible = false};
    p.objects = {o, other};
    kit::RoomDef room{.name = "r_skel", .width = 64, .height = 48};
    room.instances = {{.x = 32, .y = 24, .object = 0, .id = 100001}, {.x = 100, .y = 24, .object = 1, .id = 100002}};
    p.rooms = {room};
    p.gen8.roomOrder = {0};
    p.gen8.lastInstanceId = 100002;
    return p;
}

// Image index 15 of the 30-frame "move": the hand is half way, 10 pixels right of the body.
TEST(SkeletonGame, AnInstanceIsDrawnInThePoseOfItsFrame) {
    const std::string create = SetSelf("image_speed", Num(0)) + SetSelf("image_index", Num(15));
    kit::Package p = SkeletonGame(create);
    const auto& [run, image] = games::RunScreenshot(p, "64x48");
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    ASSERT_TRUE(image.ok) << run.output << run.errors;
    EXPECT_TRUE(Near(image, 32, 24, kRed));
    EXPECT_TRUE(Near(image, 29, 18, kRed));
    EXPECT_TRUE(Near(image, 42, 24, kBlue));
    EXPECT_TRUE(Near(image, 45, 30, kBlue));
    EXPECT_TRUE(Near(image, 48, 24, kBlack));
    EXPECT_TRUE(Near(image, 32, 34, kBlack));
    // The event at half time ran once, with its map.
    EXPECT_TRUE(games::LinesInOrder(run, {"event ping", "track 0"})) << run.output;
    size_t events = 0;
    for (const std::string& line : run.lines) events += line == "event ping";
    EXPECT_EQ(events, 1u) << run.output;
}

// Two skeletons' 8 x 8 boxes: boxes whose edges cross collide (moved 4 left, or 6 down); boxes
// apart do not.
TEST(SkeletonGame, PlaceMeetingCountsCrossingPolygons) {
    std::string create;
    create += SetSelf("image_speed", Num(0));
    create += ShowString(Call("place_meeting", {Num(96), Num(24), Num(1)}));
    create += ShowString(Call("place_meeting", {Num(50), Num(24), Num(1)}));
    create += ShowString(Call("place_meeting", {Num(100), Num(30), Num(1)}));
    kit::Package p = SkeletonGame(create);
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"1", "0", "1"})) << run.output;
}

// What the built-ins answer on a skeletal instance and on a bitmap sprite.
TEST(SkeletonGame, BuiltinsAnswerAsTheScriptSeesThem) {
    std::string create;
    create += SetSelf("image_speed", Num(0));
    create += ShowString(Call("skeleton_animation_get"));
    create += ShowString(Call("skeleton_animation_get_frames", {Str("move")}));
    create += ShowString(Call("skeleton_animation_get_duration", {Str("move")}));
    create += Do("skeleton_animation_set_frame", {Num(0), Num(15.7)});
    create += ShowString(Call("skeleton_animation_get_position", {Num(0)}));
    create += Do("skeleton_animation_set_position", {Num(0), Num(1.25)});
    create += ShowString(Call("skeleton_animation_get_frame", {Num(0)}));
    create += Do("skeleton_animation_set_position", {Num(0), Num(-0.25)});
    create += ShowString(Call("skeleton_animation_get_frame", {Num(0)}));
    create += ShowString(Call("skeleton_skin_set", {Str("default")}));
    create += ShowString(Call("skeleton_skin_get"));
    create += ShowString(Call("skeleton_attachment_get", {Str("hand")}));
    create += ShowString(Call("skeleton_get_bounds", {Num(99)}));
    create += ShowString(Call("texture_get_uvs", {Num(0)}));
    create += SetGlobal("l", Call("ds_list_create"));
    create += Do("skeleton_bone_list", {Num(kSkeletonSprite), Global("l")});
    create += ShowString(Call("ds_list_size", {Global("l")}));
    create += ShowString(Call("skeleton_animation_get_event_frames", {Str("move"), Str("ping")}));
    create += Do("skeleton_slot_colour_set", {Str("body"), Num(255 + 127 * 256), Num(1)});
    create += ShowString(Call("skeleton_slot_colour_get", {Str("body")}));
    // The texture scale takes positive powers of two only.
    for (int n : {3, 0, -4})
        create += games::TryShowMessage("scale" + std::to_string(n < 0 ? 100 - n : n),
                                        Do("texture_global_scale", {Num(n)}));
    create += Do("texture_global_scale", {Num(4)});
    // An attachment from a sprite made once and reused; a negative frame makes none.
    create += ShowString(Call("skeleton_attachment_create", {Str("gem"), Num(kBitmapSprite), Num(-1), Num(0), Num(0),
                                                             Num(1), Num(1), Num(0)}));
    create += ShowString(Call("skeleton_attachment_exists", {Str("gem")}));
    create += Do("skeleton_attachment_set", {Str("hand"), Num(kBitmapSprite)});
    create += Do("skeleton_attachment_set", {Str("hand"), Num(kBitmapSprite)});
    create += ShowString(Call("skeleton_attachment_get", {Str("hand")}));
    create += ShowString(Call("skeleton_attachment_exists", {Str("spr_bitmap")}));
    create += ShowString(Call("skeleton_attachment_destroy", {Str("spr_bitmap")}));
    create += ShowString(Call("skeleton_attachment_get", {Str("hand")}));
    // On a bitmap sprite the skeleton built-ins keep their first answers.
    create += SetSelf("sprite_index", Num(kBitmapSprite));
    create += ShowString(Call("skeleton_animation_set", {Str("move")}));
    create += ShowString(Call("skeleton_animation_get"));
    kit::Package p = SkeletonGame(create);
    p.code[0].locals = 1;
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    const std::string scaleError = "texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)";
    EXPECT_TRUE(games::LinesInOrder(run, {"move", "30", "1", "0.50", "7", "22", "1", "default", "blue",
                                          "[ 0,\"\" ]", "[ 0,0,1,1,0,0,1,1 ]", "2", "[ 15 ]", "4278222847",
                                          "caught scale3", scaleError, "caught scale0", scaleError, "caught scale104",
                                          scaleError, "-1", "0", "spr_bitmap", "1", "undefined", "", "0", ""}))
        << run.output;
}

// The Animation Event's script swaps the sprite (which deletes the skeleton state running the event)
// and destroys the instance; the Animation Update's script asks the state for its bounds while it
// is being updated. The update finishes on the state it started with and the game goes on.
TEST(SkeletonGame, ScriptsOfTheAnimationEventsMayDeleteTheStateTheyRunIn) {
    const std::string create = SetSelf("image_speed", Num(0)) + SetSelf("image_index", Num(15));
    const std::string onEvent = SetSelf("sprite_index", Num(kBitmapSprite)) + Do("instance_destroy") +
                                Show(Str("swapped")) + games::EndGame(0);
    const std::string onUpdate = Do("skeleton_get_minmax") + Do("skeleton_animation_set", {Str("rest")});
    kit::Package p = SkeletonGame(create, "", onEvent, onUpdate);
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"event ping", "track 0", "swapped"})) << run.output;
}

// Slots under a point, topmost first, and the slot maps of the data and of the instance.
TEST(SkeletonGame, SlotsAreFoundAndListed) {
    std::string create;
    create += SetSelf("image_speed", Num(0));
    create += SetGlobal("l", Call("ds_list_create"));
    create += ShowString(Call("skeleton_find_slot", {Num(32), Num(24), Global("l")}));
    for (int i = 0; i < 3; ++i) create += ShowString(Call("ds_list_find_value", {Global("l"), Num(i)}));
    create += ShowString(Call("skeleton_find_slot", {Num(2), Num(2), Global("l")}));
    create += ShowString(Call("ds_list_size", {Global("l")}));
    create += Do("skeleton_slot_data", {Num(kSkeletonSprite), Global("l")});
    create += ShowString(Call("ds_map_find_value", {Call("ds_list_find_value", {Global("l"), Num(1)}), Str("bone")}));
    create += Do("ds_list_clear", {Global("l")});
    create += Do("skeleton_attachment_set", {Str("hand"), "push.d -1\nconv.d.v\n"});
    create += Do("skeleton_slot_data_instance", {Global("l")});
    create += ShowString(Call("ds_map_find_value", {Call("ds_list_find_value", {Global("l"), Num(1)}), Str("attachment")}));
    create += games::TryShowMessage("bitmap", Do("skeleton_bone_list", {Num(kBitmapSprite), Global("l")}));
    create += games::TryShowMessage("nolist", Do("skeleton_bone_list", {Num(kSkeletonSprite), Num(77)}));
    kit::Package p = SkeletonGame(create);
    p.code[0].locals = 1;
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"1", "hit", "hand", "body", "1", "0", "arm", "(none)", "caught bitmap",
                                          "skeleton_bone_list: Sprite is not a Skeleton", "caught nolist",
                                          "Data structure with index does not exist."}))
        << run.output;
}

// The same bones with the body in skin "reds" and the hand in skin "blues"; no default skin.
const char* kSkinned = R"({
  "bones":[{"name":"root"},{"name":"arm","parent":"root"}],
  "slots":[{"name":"body","bone":"root","attachment":"red"},{"name":"hand","bone":"arm","attachment":"blue"}],
  "skins":[{"name":"reds","attachments":{"body":{"red":{"width":8,"height":16}}}},
           {"name":"blues","attachments":{"hand":{"blue":{"width":8,"height":16}}}}],
  "animations":{"move":{"bones":{"arm":{"translate":[{"time":0,"x":0},{"time":1,"x":20}]}}}}})";

// A skin combined from two (a third unknown one is logged) is worn through its struct: the body and
// the hand both show; the struct's set answers -1, a name's 1; wrong arguments raise.
TEST(SkeletonGame, ACombinedSkinIsWornThroughItsStruct) {
    std::string create = SetSelf("image_speed", Num(0)) + SetSelf("image_index", Num(15));
    create += SetGlobal("mix", Call("skeleton_skin_create", {Str("mix"), games::Array({Str("reds"), Str("blues"), Str("nope")})}));
    create += ShowString(Call("skeleton_skin_set", {Str("reds")}));
    create += ShowString(Call("skeleton_skin_set", {Global("mix")}));
    create += ShowString(Call("skeleton_skin_get"));
    create += games::TryShowMessage("notarray", Do("skeleton_skin_create", {Str("x"), Num(5)}));
    create += games::TryShowMessage("element", Do("skeleton_skin_create", {Str("x"), games::Array({Str("reds"), Num(3)})}));
    kit::Package p = SkeletonGame(create, "", "", "", Do("draw_self"), kSkinned);
    p.code[0].locals = 1;
    const auto& [run, image] = games::RunScreenshot(p, "64x48");
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"Skin nope not found in skeleton", "1", "-1", "mix", "caught notarray",
                                          "skeleton_skin_create argument 2 incorrect type (number) expecting an Array",
                                          "caught element",
                                          "skeleton_skin_create argument 2 [array element 1] incorrect type (number) "
                                          "expecting a String"}))
        << run.output;
}

// A collision query poses the skeleton while the instance counts as the drawn one, so the Animation
// Event runs inside it; its script swaps the sprite, releasing the state the query goes on to read
// its bounds from: the query holds the state for the call and treats it as gone afterwards.
TEST(SkeletonGame, ReviewCollisionQueryWhoseEventSwapsTheSprite) {
    std::string create = SetSelf("image_speed", Num(0)) + SetSelf("image_index", Num(15));
    create += Do("skeleton_animation_get");
    create += ShowString(Call("collision_point", {Num(32), Num(24), Num(0), Num(0), Num(0)}));
    const std::string onEvent = SetSelf("sprite_index", Num(kBitmapSprite)) + Show(Str("swapped"));
    kit::Package p = SkeletonGame(create, "", onEvent);
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"event ping", "swapped"})) << run.output;
}


// An Animation Event script that draws the skeleton at a time past its event: the drawing's own,
// temporary state passes the event again while the instance's Animation Event runs, and is not
// delivered (each level would make a fresh state, recursing until the event depth limit ended the
// game with "PerformEvent recursion depth failure").
TEST(SkeletonGame, ReviewEventScriptDrawingTheSkeletonRecursesWithoutEnd) {
    const std::string create = SetSelf("image_speed", Num(0)) + SetSelf("image_index", Num(15));
    const std::string onEvent = Do("draw_skeleton_time", {Num(kSkeletonSprite), Str("move"), Str("default"),
                                                          Num(0.75), Num(0), Num(0), Num(1), Num(1), Num(0),
                                                          Num(0xFFFFFF), Num(1)}) +
                                Show(Str("drawn"));
    kit::Package p = SkeletonGame(create, "", onEvent);
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output.substr(0, 2000) << run.errors.substr(0, 4000);
    EXPECT_TRUE(games::LinesInOrder(run, {"event ping", "drawn"})) << run.output.substr(0, 2000);
}


// A run-time attachment still held when its state goes (the sprite is swapped): the state frees the
// attachment's page record with it (LeakSanitizer would report it at exit).
TEST(SkeletonGame, ReviewAttachmentHeldByADestroyedInstanceLeaksItsPage) {
    std::string create = SetSelf("image_speed", Num(0));
    create += ShowString(Call("skeleton_attachment_create", {Str("gem"), Num(kBitmapSprite), Num(0), Num(0), Num(0),
                                                             Num(1), Num(1), Num(0)}));
    create += SetSelf("sprite_index", Num(kBitmapSprite));
    kit::Package p = SkeletonGame(create);
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_EQ(run.errors.find("LeakSanitizer"), std::string::npos) << run.errors;
}


// The Animation Event's script destroys async_load and makes a map of its own, which takes the freed
// index; after the script only the event's own map may go, so the script's map survives.
TEST(SkeletonGame, ReviewTheEventMapIndexReusedByTheScriptIsNotFreed) {
    const std::string create = SetSelf("image_speed", Num(0)) + SetSelf("image_index", Num(15)) +
                               SetGlobal("m", Num(-1));
    const std::string onEvent = Do("ds_map_destroy", {"push.v builtin.async_load\n"}) +
                                SetGlobal("m", Call("ds_map_create")) +
                                Show(Add(Str("same "), Call("string", {Call("real", {Global("m")})})));
    const std::string step = ShowString(Call("ds_exists", {Global("m"), Num(1)}));
    kit::Package p = SkeletonGame(create, step, onEvent);
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"event ping", "1"})) << run.output;
    EXPECT_FALSE(games::LinesInOrder(run, {"event ping", "0"})) << run.output;
}


// A skeletal record of format 1 carries its one atlas page inline, as PNG bytes after the atlas
// text, and no frame entries: the decoded image is the page's texture, so the body draws red and
// the hand blue.
TEST(SkeletonGame, ReviewAnInlinePageOfFormatOneIsDrawn) {
    const std::string create = SetSelf("image_speed", Num(0)) + SetSelf("image_index", Num(15));
    std::vector<uint32_t> halves(16 * 16);
    for (int i = 0; i < 256; ++i) halves[size_t(i)] = i % 16 < 8 ? kRedPixel : kBluePixel;
    kit::Package p = SkeletonGame(create, "", "", "", Do("draw_self"), kSkeleton, [&halves](kit::SpriteDef& sprite) {
        sprite.skeletal.entries.clear();
        sprite.skeletal.format = 1;
        sprite.skeletal.pages.clear();
        sprite.skeletal.pageWidth = 16;
        sprite.skeletal.pageHeight = 16;
        sprite.skeletal.pageImage = kit::PngImage(reinterpret_cast<const uint8_t*>(halves.data()), 16, 16);
    });
    const auto& [run, image] = games::RunScreenshot(p, "64x48");
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    ASSERT_TRUE(image.ok) << run.output << run.errors;
    EXPECT_TRUE(Near(image, 32, 24, kRed));
    EXPECT_TRUE(Near(image, 42, 24, kBlue));
}

// draw_skeleton_instance draws a copy of an instance's state somewhere else: its emptied hand
// stays empty although the named skin would show one; the source keeps its own pose. Ids that name
// no instance are logged.
TEST(SkeletonGame, DrawSkeletonInstanceDrawsACopyOfTheState) {
    std::string create = SetSelf("image_speed", Num(0)) + SetSelf("image_index", Num(15)) + SetSelf("visible", Num(1));
    create += Do("skeleton_attachment_set", {Str("hand"), "push.d -1\nconv.d.v\n"});
    const std::string draw =
        Do("draw_skeleton_instance", {Num(100001), Str("move"), Str("default"), Num(15), Num(10), Num(24), Num(1),
                                      Num(1), Num(0), Num(0xFFFFFF), Num(1)}) +
        Do("draw_skeleton_instance", {Num(-4), Str("move"), Str("default"), Num(0), Num(10), Num(24), Num(1), Num(1),
                                      Num(0), Num(0xFFFFFF), Num(1)}) +
        Do("draw_skeleton_instance", {Num(100002), Str("move"), Str("default"), Num(0), Num(50), Num(24), Num(1),
                                      Num(1), Num(0), Num(0xFFFFFF), Num(1)});
    kit::Package p = SkeletonGame(create, "", "", "", draw);
    const auto& [run, image] = games::RunScreenshot(p, "64x48");
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"skeleton_draw_instance: could not find specified instance -4"}))
        << run.output;
    ASSERT_TRUE(image.ok) << run.output << run.errors;
    EXPECT_TRUE(Near(image, 10, 24, kRed));
    EXPECT_TRUE(Near(image, 20, 24, kBlack));  // no hand on the copy, where frame 15 would put it
    EXPECT_TRUE(Near(image, 32, 24, kBlack));  // the instance itself is not drawn
    EXPECT_TRUE(Near(image, 50, 24, kBlue));   // the other instance's own state at frame 0: hand over body
}

// sprite_get_info of a skeletal sprite: its atlas pages and what its skeleton data holds.
TEST(SkeletonGame, SpriteInfoDescribesTheSkeleton) {
    auto member = [](const std::string& of, const char* name) { return Call("variable_struct_get", {of, Str(name)}); };
    auto element = [](const std::string& of, int i) { return Call("array_get", {of, Num(i)}); };
    std::string create = SetGlobal("i", Call("sprite_get_info", {Num(kSkeletonSprite)}));
    const std::string info = Global("i");
    create += ShowString(member(info, "type"));
    create += ShowString(member(info, "num_atlas"));
    create += ShowString(member(info, "atlas_textures"));
    // The page's texture is its entry's: the bitmap sprite's frame 0 uses the same entry.
    create += ShowString(member(element(member(Call("sprite_get_info", {Num(kBitmapSprite)}), "frames"), 0), "texture"));
    create += ShowString(member(info, "premultiplied"));
    create += ShowString(member(info, "animation_names"));
    create += ShowString(member(info, "skin_names"));
    create += ShowString(member(element(member(info, "bones"), 0), "parent"));
    create += ShowString(member(element(member(info, "bones"), 1), "parent"));
    create += ShowString(member(element(member(info, "bones"), 1), "index"));
    create += ShowString(member(element(member(info, "slots"), 1), "bone"));
    create += ShowString(member(element(member(info, "slots"), 2), "attachment"));
    create += ShowString(member(element(member(info, "slots"), 0), "alpha"));
    create += ShowString(Call("variable_struct_exists", {element(member(info, "slots"), 0), Str("dark_red")}));
    create += ShowString(Call("variable_struct_exists",
                              {Call("sprite_get_info", {Num(kBitmapSprite)}), Str("num_atlas")}));
    // Prefetching a list that holds a skeletal sprite refuses the whole list.
    create += ShowString(Call("sprite_prefetch_multi", {games::Array({Num(kSkeletonSprite), Num(kBitmapSprite)})}));
    kit::Package p = SkeletonGame(create);
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"2", "1", "[ 1 ]", "1", "0", "[ \"move\",\"rest\" ]", "[ \"default\" ]",
                                          "undefined", "root", "1", "arm", "box", "1", "0", "0", "-1"}))
        << run.output;
}


// Sets `name` of the instance whose id is on the stack after `value`.
std::string SetOn(double id, const std::string& name, const std::string& value) {
    return value + Num(id) + "pop.v.v stacktop." + name + "\n";
}

// draw_skeleton_instance poses its copy of another instance's state while an instance is being
// drawn (here from that instance's Animation Update during draw_self), so the copy's update delivers
// the Animation Event to the drawn instance. That script swaps the sprite of the instance whose state
// is being copied, which releases the source state at once (it is not being updated): the drawing
// holds the source state for the call and, once it is released, draws nothing more of it instead of
// reading its slots.
TEST(SkeletonGame, ReviewDrawSkeletonInstanceWhoseEventSwapsTheSourcesSprite) {
    const std::string create = SetSelf("image_speed", Num(0)) + SetGlobal("drawn", Num(0));
    const std::string onUpdate =
        Global("drawn") + "push.d 0\ncmp.d.v eq\nbf out\n" + SetGlobal("drawn", Num(1)) +
        Do("draw_skeleton_instance", {Num(100002), Str("move"), Str("default"), Num(20), Num(50), Num(24), Num(1),
                                      Num(1), Num(0), Num(0xFFFFFF), Num(1)}) +
        Show(Str("drawn")) + "out:\n";
    const std::string onEvent = SetOn(100002, "sprite_index", Num(kBitmapSprite)) + Show(Str("swapped"));
    kit::Package p = SkeletonGame(create, "", onEvent, onUpdate);
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors.substr(0, 4000);
    EXPECT_TRUE(games::LinesInOrder(run, {"event ping", "swapped", "drawn"})) << run.output;
}


// kSkinned with a second animation to crossfade into.
const char* kSkinnedTwo = R"({
  "bones":[{"name":"root"},{"name":"arm","parent":"root"}],
  "slots":[{"name":"body","bone":"root","attachment":"red"},{"name":"hand","bone":"arm","attachment":"blue"}],
  "skins":[{"name":"reds","attachments":{"body":{"red":{"width":8,"height":16}}}},
           {"name":"blues","attachments":{"hand":{"blue":{"width":8,"height":16}}}}],
  "animations":{"move":{"bones":{"arm":{"translate":[{"time":0,"x":0},{"time":1,"x":20}]}}},
                "rest":{"duration":1}}})";

// Everything a skeleton state can hold at once (a combined skin worn through its struct, a run-time
// attachment in a slot, a crossfade under way) copied by instance_copy; the source is destroyed and
// its sprite deleted, the collector runs, the copy draws, then the game restarts and ends with all of
// it in use. Nothing may be read after it was freed, nor leak.
TEST(SkeletonGame, ReviewCopiedStateOutlivesItsSourceThroughRestartAndEnd) {
    std::string create = Call("variable_global_exists", {Str("restarted")}) + "conv.v.b\nbt again\n" +
                         SetGlobal("restarted", Num(0)) + "again:\n";
    create += SetSelf("image_speed", Num(0)) + SetSelf("image_index", Num(10));
    create += SetGlobal("mix", Call("skeleton_skin_create", {Str("mix"), games::Array({Str("reds"), Str("blues")})}));
    create += Do("skeleton_skin_set", {Global("mix")});
    create += Do("skeleton_attachment_create", {Str("gem"), Num(kBitmapSprite), Num(0), Num(0), Num(0), Num(1), Num(1),
                                                Num(0)});
    create += Do("skeleton_attachment_set", {Str("hand"), Str("gem")});
    create += Do("skeleton_animation_mix", {Str("move"), Str("rest"), Num(1)});
    create += Do("skeleton_animation_set", {Str("rest")});
    create += SetGlobal("copy", Call("instance_copy", {Num(0)}));
    create += Do("instance_destroy");
    create += Do("sprite_delete", {Num(kSkeletonSprite)});
    create += SetGlobal("mix", Num(0));
    create += Do("gc_collect");
    const std::string step =
        Global("frame") + "push.d 2\ncmp.d.v eq\nbf later\n" + ShowString(Call("skeleton_skin_get")) +
        ShowString(Call("skeleton_attachment_get", {Str("hand")})) + Do("gc_collect") +
        Global("restarted") + "push.d 0\ncmp.d.v eq\nbf later\n" + SetGlobal("restarted", Num(1)) +
        Show(Str("restart")) + Do("game_restart") + "later:\n";
    // The sprite is gone: the copy is posed and drawn through the built-ins that take its state.
    const std::string draw = Do("skeleton_get_minmax") +
                             Do("draw_skeleton_instance", {Self("id"), Str("move"), Str("mix"), Num(3), Num(10),
                                                           Num(24), Num(1), Num(1), Num(0), Num(0xFFFFFF), Num(1)});
    kit::Package p = SkeletonGame(create, step, "", "", draw, kSkinnedTwo);
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors.substr(0, 4000);
    EXPECT_TRUE(games::LinesInOrder(run, {"mix", "gem", "restart"})) << run.output;
    EXPECT_EQ(run.errors.find("Sanitizer"), std::string::npos) << run.errors.substr(0, 4000);
}


// instance_copy of an instance part way through a crossfade from "move" (its arm 10 pixels out at
// frame 15) into "rest": the copy carries the tracks' entries (times, mixing, looping), not only
// their animation names, so it does not start "rest" at once. Both instances print their arm's x in
// each step, and the two agree.
TEST(SkeletonGame, ReviewACopyMadeMidCrossfadeKeepsTheCrossfade) {
    std::string create = SetSelf("image_speed", Num(0)) + SetSelf("image_index", Num(15));
    create += Do("skeleton_animation_mix", {Str("move"), Str("rest"), Num(1)});
    create += Do("skeleton_animation_set", {Str("rest")});
    create += Do("instance_copy", {Num(0)});
    const std::string step = SetGlobal("m", Call("ds_map_create")) + Do("skeleton_bone_state_get", {Str("arm"), Global("m")}) +
                             Show(Add(Str("arm "), Call("string", {Call("round", {Call("ds_map_find_value", {Global("m"), Str("x")})})})));
    kit::Package p = SkeletonGame(create, step, "", "", Do("draw_self"), kSkinnedTwo);
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors.substr(0, 4000);
    std::vector<std::string> arms;
    for (const std::string& line : run.lines)
        if (line.rfind("arm ", 0) == 0) arms.push_back(line);
    // Each step prints the source's line, then the copy's; the first pair comes before either is drawn.
    ASSERT_GE(arms.size(), 4u) << run.output;
    EXPECT_EQ(arms[2], "arm 10") << run.output;
    EXPECT_EQ(arms[3], arms[2]) << run.output;
}


// draw_skeleton_instance with every argument wrong in turn: ids that are strings, no number or
// another instance's without a skeleton; names that are numbers, arrays or unknown; frames,
// positions, scales, angles, colours and alphas that are no number, infinite, huge or negative.
// The game draws on and ends cleanly, with nothing read out of bounds (sanitizers) and no hang.
TEST(SkeletonGame, ReviewDrawSkeletonInstanceWithEveryArgumentWrong) {
    const std::string inf = Num(1e308) + Num(10) + "mul.v.v\n";
    const std::string nan = inf + inf + "sub.v.v\n";
    const std::string ninf = Num(0) + inf + "sub.v.v\n";
    const std::vector<std::string> bad = {nan, inf, ninf, Num(1e30), Num(-1e30), Num(-1), Num(4294967296.0)};
    const std::vector<std::string> good = {Num(100001), Str("move"), Str("default"), Num(15), Num(10), Num(24),
                                           Num(1), Num(1), Num(0), Num(0xFFFFFF), Num(1)};
    std::string draw;
    for (size_t arg = 0; arg < good.size(); ++arg) {
        std::vector<std::string> values = bad;
        if (arg == 0) values.insert(values.end(), {Str("100001"), Num(100002)});
        if (arg == 1 || arg == 2)
            values = {Num(3), Str("nope"), Str(""), games::Array({Str("move")}), "push.d -1\nconv.d.v\n"};
        for (const std::string& v : values) {
            std::vector<std::string> args = good;
            args[arg] = v;
            draw += Do("draw_skeleton_instance", args);
        }
    }
    draw += Show(Str("drew"));
    // o_other loses its skeleton: its id names an instance without one.
    const std::string create = SetSelf("image_speed", Num(0)) + SetOn(100002, "sprite_index", Num(kBitmapSprite));
    kit::Package p = SkeletonGame(create, "", "", "", draw);
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output.substr(0, 3000) << run.errors.substr(0, 4000);
    EXPECT_TRUE(games::LinesInOrder(run, {"drew"})) << run.output.substr(0, 3000);
    EXPECT_TRUE(games::LinesInOrder(run, {"skeleton_draw_instance: specified instance 100002 does not have skeleton data"}))
        << run.output.substr(0, 3000);
}


// instance_copy runs no script while it copies: called from the Animation Update's script during
// draw_self, the copied state is posed as the source is without delivering the Animation Event (its
// frames 0 to 15 cross the event) to the instance being drawn while the half-made copy already
// carries the source's id.
TEST(SkeletonGame, ReviewInstanceCopyRunsNoEventScript) {
    const std::string create = SetSelf("image_speed", Num(0)) + SetSelf("image_index", Num(15)) +
                               SetGlobal("copied", Num(0));
    const std::string onUpdate = Global("copied") + "push.d 0\ncmp.d.v eq\nbf done\n" + SetGlobal("copied", Num(1)) +
                                 Show(Str("copy")) + Do("instance_copy", {Num(0)}) + Show(Str("copied")) + "done:\n";
    kit::Package p = SkeletonGame(create, "", "", onUpdate);
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors.substr(0, 4000);
    EXPECT_TRUE(games::LinesInOrder(run, {"copy", "copied"})) << run.output;
    EXPECT_FALSE(games::LinesInOrder(run, {"copy", "event ping", "copied"})) << run.output;
}


// The kinds of sprite_get_info's skeletal members as a script's typeof sees them (an info struct's
// ints are numbers to a script), the root's parent undefined, every member of a bone and of a slot
// without a dark colour there.
TEST(SkeletonGame, ReviewSpriteInfoMembersHaveTheirKinds) {
    auto member = [](const std::string& of, const char* name) { return Call("variable_struct_get", {of, Str(name)}); };
    auto element = [](const std::string& of, int i) { return Call("array_get", {of, Num(i)}); };
    auto kind = [](const std::string& v) { return Show(Call("typeof", {v})); };
    std::string create = SetGlobal("i", Call("sprite_get_info", {Num(kSkeletonSprite)}));
    const std::string info = Global("i");
    const std::string bone = element(member(info, "bones"), 0), slot = element(member(info, "slots"), 0);
    create += kind(member(info, "num_atlas")) + kind(member(info, "atlas_textures")) +
              kind(member(info, "premultiplied")) + kind(member(bone, "parent")) + kind(member(bone, "index")) +
              kind(member(bone, "transform_mode")) + kind(member(bone, "rotation")) + kind(member(slot, "index")) +
              kind(member(slot, "blend_mode")) + kind(member(slot, "name"));
    create += ShowString(Call("array_length", {Call("variable_struct_get_names", {bone})}));
    create += ShowString(Call("array_length", {Call("variable_struct_get_names", {slot})}));
    kit::Package p = SkeletonGame(create);
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"number", "array", "bool", "undefined", "number", "number", "number",
                                          "number", "number", "string", "12", "9"}))
        << run.output;
}


// image_index of a skeletal instance set to values that are no number, infinite or huge, one a step,
// through drawing, a collision query, the frame built-ins and instance_copy: every frame the script
// reads back is a number, and the game runs to its end.
TEST(SkeletonGame, ReviewFramesThatAreNoNumberLeaveTheStateWhole) {
    const std::string inf = Num(1e308) + Num(10) + "mul.v.v\n";
    const std::string nan = inf + inf + "sub.v.v\n";
    const std::string ninf = Num(0) + inf + "sub.v.v\n";
    std::string step;
    int n = 0;
    for (const std::string& v : {nan, inf, ninf, Num(1e30), Num(-1e30)}) {
        const std::string label = "f" + std::to_string(n++);
        step += SetSelf("image_index", v) + Do("collision_point", {Num(32), Num(24), Num(0), Num(1), Num(0)}) +
                Do("draw_skeleton_instance", {Self("id"), Str("move"), Str("default"), v, Num(10), Num(24), Num(1),
                                              Num(1), Num(0), Num(0xFFFFFF), Num(1)}) +
                Do("skeleton_animation_set_frame", {Num(0), v}) + Do("skeleton_get_minmax") +
                Call("skeleton_animation_get_frame", {Num(0)}) + "pop.v.v global.g\n" +
                Call("is_nan", {Global("g")}) + "conv.v.b\nbf " + label + "\n" + Show(Str("frame is no number")) +
                label + ":\n";
    }
    step += Do("instance_copy", {Num(0)}) + Show(Str("stepped"));
    const std::string create = SetSelf("image_speed", Num(1));
    kit::Package p = SkeletonGame(create, step);
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors.substr(0, 4000);
    EXPECT_TRUE(games::LinesInOrder(run, {"stepped"})) << run.output;
    EXPECT_FALSE(games::LinesInOrder(run, {"frame is no number"})) << run.output;
}


// draw_skeleton_instance of an instance that wears no skin (kSkinned has no default one): the copy's
// slots take the source's attachments as they are, not through the setter that needs a skin, so no
// slot logs "Skeleton instance has no skin set so cannot set attachment" on every draw.
TEST(SkeletonGame, ReviewDrawSkeletonInstanceWithoutASkinLogsNothing) {
    const std::string create = SetSelf("image_speed", Num(0)) + SetSelf("image_index", Num(15));
    const std::string draw = Do("draw_skeleton_instance", {Self("id"), Str("move"), Str(""), Num(15), Num(10), Num(24),
                                                           Num(1), Num(1), Num(0), Num(0xFFFFFF), Num(1)});
    kit::Package p = SkeletonGame(create, "", "", "", draw, kSkinned);
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors.substr(0, 4000);
    EXPECT_EQ(run.output.find("has no skin set"), std::string::npos) << run.output;
}

// Skeletons added from ".json" files read their atlas pages from files: a sound one draws its page;
// an atlas naming more page files than a device reads, or page images adding up to more pixels than
// it holds, is refused with a line saying why (sprite_add gives -1) before it reads on.
TEST(SkeletonGame, AtlasPagesReadFromFilesAreBounded) {
    std::string create;
    for (const char* name : {"ok.json", "many.json", "big.json"})
        create += ShowString(Call("sprite_add", {Str(name), Num(1), Num(0), Num(0), Num(0), Num(0)}));
    kit::Package p = SkeletonGame(create);
    games::RunOptions options;
    options.prepare = [](const std::string& bundle) {
        auto put = [&bundle](const std::string& name, const std::string& text) {
            kit::WriteSideFile(bundle, "games/" + name, std::vector<uint8_t>(text.begin(), text.end()));
        };
        const std::string rig = R"({"bones":[{"name":"root"}],"slots":[{"name":"s","bone":"root","attachment":"r"}],
          "skins":[{"name":"default","attachments":{"s":{"r":{"width":8,"height":8}}}}]})";
        auto atlas = [](const std::vector<std::string>& pages) {
            std::string text;
            for (const std::string& page : pages) text += page + "\nsize: 16, 16\nr\n  xy: 0, 0\n  size: 8, 8\n\n";
            return text;
        };
        std::vector<uint32_t> red(16 * 16, kRedPixel);
        kit::WriteSideFile(bundle, "games/page.png",
                           imagefix::EncodePNGRGBA(reinterpret_cast<const uint8_t*>(red.data()), 16, 16));
        put("ok.json", rig);
        put("ok.atlas", atlas({"page.png"}));
        std::vector<std::string> many;
        for (int i = 0; i < 33; ++i) many.push_back("m" + std::to_string(i) + ".png");  // need not exist
        put("many.json", rig);
        put("many.atlas", atlas(many));
        // 2048 x 2048 of one palette colour (16 MB decoded), named by five pages: the fifth is too many.
        imagefix::PNGSpec png;
        png.width = png.height = 2048;
        png.colourType = 3;
        png.bitDepth = 1;
        png.palette = {0, 0, 255};
        png.rows.assign(size_t(2048 / 8) * 2048, 0);
        kit::WriteSideFile(bundle, "games/big.png", imagefix::EncodePNG(png));
        put("big.json", rig);
        put("big.atlas", atlas({"big.png", "big.png", "big.png", "big.png", "big.png"}));
    };
    const games::GameResult run = games::RunGame(p, options);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors.substr(0, 4000);
    EXPECT_TRUE(games::LinesInOrder(run, {"Default skin name: default", "2",
                                          "Error: the atlas names more than 32 page files", "-1",
                                          "Error: the atlas page images hold more than 64 MB of pixels", "-1"}))
        << run.output;
}

// A mesh, a clipped slot and an additive slot around one root (at 32, 24), drawn with the slots'
// blend modes on: the mesh quad fills its 8 x 8 where its vertices put it; of the blue region behind
// the clipping polygon only the part inside the polygon shows; blue added onto red gives magenta.
const char* kShapes = R"({
  "bones":[{"name":"root"}],
  "slots":[{"name":"mesh","bone":"root","attachment":"m"},
           {"name":"clip","bone":"root","attachment":"cut"},
           {"name":"clipped","bone":"root","attachment":"b"},
           {"name":"under","bone":"root","attachment":"r"},
           {"name":"over","bone":"root","attachment":"b","blend":"additive"}],
  "skins":[{"name":"default","attachments":{
     "mesh":{"m":{"type":"mesh","path":"red","vertices":[-20,-4,-12,-4,-12,4,-20,4],
                  "uvs":[0,0,1,0,1,1,0,1],"triangles":[0,1,2,2,3,0]}},
     "clip":{"cut":{"type":"clipping","vertices":[4,-10,8,-10,8,10,4,10],"end":"clipped"}},
     "clipped":{"b":{"path":"blue","x":8,"width":8,"height":16}},
     "under":{"r":{"path":"red","x":20,"width":8,"height":16}},
     "over":{"b":{"path":"blue","x":20,"width":8,"height":16}}}}],
  "animations":{"still":{"duration":1}}})";

TEST(SkeletonGame, AMeshAClippedSlotAndAnAdditiveSlotDrawTheirPixels) {
    const std::string create = SetSelf("image_speed", Num(0)) + Do("draw_enable_skeleton_blendmodes", {Num(1)});
    kit::Package p = SkeletonGame(create, "", "", "", Do("draw_self"), kShapes);
    const auto& [run, image] = games::RunScreenshot(p, "64x48");
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    ASSERT_TRUE(image.ok) << run.output << run.errors;
    EXPECT_TRUE(Near(image, 16, 24, kRed));    // the mesh
    EXPECT_TRUE(Near(image, 13, 21, kRed));
    EXPECT_TRUE(Near(image, 10, 24, kBlack));  // left of it
    EXPECT_TRUE(Near(image, 38, 24, kBlue));   // inside the clipping polygon
    EXPECT_TRUE(Near(image, 41, 24, kBlack));  // the clipped-away half of the region
    EXPECT_TRUE(Near(image, 52, 24, Rgba{255, 0, 255, 255}));  // blue added onto red
}

// A shader that shows the tint-black uniform: the script sets it green and draws a square with it;
// the skeleton is then drawn without a shader (at half alpha, so that any upload would differ);
// a second square with the shader is still green: drawing without a shader never touches it.
TEST(SkeletonGame, DrawingWithoutAShaderLeavesTheTintUniformAlone) {
    const std::string create = SetSelf("image_speed", Num(0)) + SetSelf("image_index", Num(15)) +
                               SetGlobal("h", Call("shader_get_uniform", {Num(0), Str("vt_SpineTintBlackColour")}));
    auto square = [](int x) {
        return Do("draw_rectangle", {Num(x), Num(4), Num(x + 8), Num(12), Num(0)});
    };
    const std::string draw = Do("shader_set", {Num(0)}) +
                             Do("shader_set_uniform_f", {Global("h"), Num(0), Num(1), Num(0), Num(1)}) + square(2) +
                             Do("shader_reset") +
                             Do("draw_sprite_ext", {Num(kSkeletonSprite), Num(15), Num(32), Num(24), Num(1), Num(1),
                                                    Num(0), Num(0xFFFFFF), Num(0.5)}) +
                             Do("shader_set", {Num(0)}) + square(50) + Do("shader_reset");
    kit::Package p = SkeletonGame(create, "", "", "", draw);
    kit::AddShaders(p, {kit::Shader("sh_tint", "precision mediump float;\nuniform vec4 vt_SpineTintBlackColour;\n"
                                               "varying vec4 v_colour;\nvarying vec2 v_uv;\n"
                                               "void main() {\n    gl_FragColor = vt_SpineTintBlackColour;\n}\n")});
    const auto& [run, image] = games::RunScreenshot(p, "64x48");
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    ASSERT_TRUE(image.ok) << run.output << run.errors;
    EXPECT_TRUE(Near(image, 6, 8, Rgba{0, 255, 0, 255}));
    EXPECT_TRUE(Near(image, 54, 8, Rgba{0, 255, 0, 255}));
    EXPECT_FALSE(Near(image, 32, 24, kBlack));  // the skeleton was drawn
}

}  // namespace

}  // namespace Skeleton_game
