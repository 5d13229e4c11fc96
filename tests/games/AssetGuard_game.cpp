// Built-ins of skeletons, sprites and fonts whose argument's toString or valueOf frees what they
// work on: a struct that swaps the calling instance's sprite or changes its object (which releases
// its skeleton state), deletes the sprite, or deletes the font. Each case first checks that its
// record is live, and counts whether the struct ran inside the call; the run must end cleanly, with
// every case counted.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "games/GameCode.h"
#include "games/GameRun.h"
#include "kit/SpriteWriter.h"

namespace AssetGuard_game {

namespace {

using namespace games;

constexpr int32_t kCreate = 0;
constexpr int32_t kInstance = 100001;
enum { kBitmapSprite, kFirstSkeletalSprite };
constexpr uint32_t kRedPixel = 0xFF0000FFu;

std::string G(const std::string& name) { return "push.v global." + name + "\n"; }
std::string SetG(const std::string& name, const std::string& value) { return value + "pop.v.v global." + name + "\n"; }
std::string AddTo(const std::string& name, const std::string& value) {
    return SetG(name, G(name) + value + "add.v.v\n");
}
// A call with `conv` in argument position `at` and `args` elsewhere.
std::string CallWith(const std::string& name, std::vector<std::string> args, size_t at, const std::string& conv) {
    args[at] = conv;
    std::string source;
    for (auto it = args.rbegin(); it != args.rend(); ++it) source += *it;
    return source + "call.i " + name + ", " + std::to_string(args.size()) + "\n";
}

// A built-in, its usual arguments, and the positions a converting struct is put in: every argument
// read as a number or a string (a name that is not a string, or a flag, is taken without converting).
struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<size_t> positions;
};

// One case per (built-in, position): global.hit is cleared, `setup` runs, `live` (1 for a live
// record) is added to global.live, the built-in is called with the struct in that position (inside a
// try: a built-in that finds its record gone may raise), and global.hit (set by the struct's script)
// is added to global.hits. `tag` keeps the labels of several calls apart. The code and the count.
std::pair<std::string, int> Cases(const std::vector<Case>& cases, const std::string& conv, const std::string& setup,
                                  const std::string& live, const std::string& tag) {
    std::string code;
    int count = 0;
    for (const Case& c : cases)
        for (size_t at : c.positions) {
            code += SetG("hit", Num(0)) + setup + AddTo("live", live) +
                    TryShowMessage(tag + std::to_string(count), Drop(CallWith(c.name, c.args, at, conv))) +
                    AddTo("hits", G("hit"));
            ++count;
        }
    return {code, count};
}

std::string Totals() { return Show(Invoke("string", {G("hits")})) + Show(Invoke("string", {G("live")})); }
std::string ZeroTotals() { return SetG("hits", Num(0)) + SetG("live", Num(0)); }

std::vector<size_t> Range(size_t from, size_t to) {
    std::vector<size_t> r;
    for (size_t i = from; i <= to; ++i) r.push_back(i);
    return r;
}

// ---- skeletons ----

// A 16 x 16 red page; one region, one slot, a bounding box and two animations.
const char* kAtlas = "page.png\nsize: 16, 16\nred\n  xy: 0, 0\n  size: 8, 16\n";
const char* kSkeleton = R"({
  "bones":[{"name":"root"},{"name":"arm","parent":"root"}],
  "slots":[{"name":"body","bone":"root","attachment":"red"},
           {"name":"hit","bone":"root","attachment":"box"}],
  "skins":[{"name":"default","attachments":{
     "body":{"red":{"width":8,"height":16}},
     "hit":{"box":{"type":"boundingbox","vertices":[-4,-4,4,-4,4,4,-4,4]}}}}],
  "events":{"ping":{"string":"hey"}},
  "animations":{
    "move":{"bones":{"arm":{"translate":[{"time":0,"x":0},{"time":1,"x":20}]}},
            "events":[{"time":0.5,"name":"ping"}]},
    "rest":{"duration":1}}})";

// Sprite 0 a 16 x 16 bitmap, sprites 1 .. skeletal copies of one skeleton; object 0 (o_skel, shown
// by `skeletal` sprite 1) runs `create`; object 1 (o_plain) shows the bitmap. Scripts as given.
kit::Package AssetGame(const std::string& create, int32_t skeletal,
                       std::initializer_list<std::pair<std::string, std::string>> scripts) {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.gen8.gameSpeed = 30;
    p.options = kit::OptionsDef{};
    std::vector<uint32_t> red(16 * 16, kRedPixel);
    p.textures.push_back({kit::RawImage(reinterpret_cast<const uint8_t*>(red.data()), 16, 16)});
    p.pageEntries.push_back({0, 0, 16, 16, 0, 0, 16, 16, 16, 16, 0});
    std::vector<kit::SpriteDef> sprites = {
        {.name = "spr_bitmap", .width = 16, .height = 16, .bboxRight = 15, .bboxBottom = 15, .frames = {0}}};
    for (int32_t i = 0; i < skeletal; ++i) {
        kit::SpriteDef skel{.name = "spr_skel" + std::to_string(i), .extended = true, .type = kit::kSpriteSkeletal};
        skel.skeletal.entries = {0};
        skel.skeletal.format = 2;
        skel.skeletal.skeleton = kSkeleton;
        skel.skeletal.atlas = kAtlas;
        skel.skeletal.pages = {{16, 16, 0}};
        sprites.push_back(skel);
    }
    kit::AddSprites(p, sprites);
    kit::ObjectDef o{.name = "o_skel", .sprite = kFirstSkeletalSprite};
    o.events = {{kCreate, 0,
                 p.AddCode("vsl_Object_o_skel_Create_0", WithLabelOffsets(create + EndGame(0) + "exit.i"))}};
    kit::ObjectDef plain{.name = "o_plain", .sprite = kBitmapSprite};
    p.code.back().locals = 1;  // "e", for the try blocks
    p.objects = {o, plain};
    kit::RoomDef room{.name = "r_guard", .width = 64, .height = 48};
    room.instances = {{.x = 32, .y = 24, .object = 0, .id = kInstance}};
    p.rooms = {room};
    p.gen8.roomOrder = {0};
    p.gen8.lastInstanceId = kInstance;
    for (const auto& [name, source] : scripts) p.scripts.push_back({name, p.AddCode(name, source, 0, 0)});
    return p;
}

// Every built-in that works on the calling instance's state, with the struct in each argument.
std::vector<Case> StateCases() {
    const std::string name = Str("move"), track = Num(0), slot = Str("body");
    const std::string sprite = Num(kBitmapSprite), map = G("map"), list = G("list");
    return {
        {"skeleton_animation_set_ext", {name, track, Num(1)}, {1}},
        {"skeleton_animation_get", {track}, {0}},
        {"skeleton_animation_get_ext", {track}, {0}},
        {"skeleton_animation_mix", {name, Str("rest"), Num(0.5)}, {0, 1, 2}},
        {"skeleton_animation_get_duration", {name}, {0}},
        {"skeleton_animation_get_frames", {name}, {0}},
        {"skeleton_animation_clear", {track}, {0}},
        {"skeleton_animation_get_frame", {track}, {0}},
        {"skeleton_animation_set_frame", {track, Num(3)}, {0, 1}},
        {"skeleton_animation_is_looping", {track}, {0}},
        {"skeleton_animation_is_finished", {track}, {0}},
        {"skeleton_animation_get_position", {track}, {0}},
        {"skeleton_animation_set_position", {track, Num(0.5)}, {0, 1}},
        {"skeleton_animation_get_event_frames", {name, Str("ping")}, {0, 1}},
        {"skeleton_skin_set", {Str("default")}, {0}},
        {"skeleton_skin_create", {Str("mine"), Array({Str("default")})}, {0}},
        {"skeleton_attachment_set", {slot, Str("red")}, {0, 1}},
        {"skeleton_attachment_get", {slot}, {0}},
        {"skeleton_attachment_create", {Str("gem"), sprite, Num(0), Num(0), Num(0), Num(1), Num(1), Num(0)}, Range(0, 7)},
        {"skeleton_attachment_create_colour",
         {Str("gem2"), sprite, Num(0), Num(0), Num(0), Num(1), Num(1), Num(0), Num(255), Num(1)},
         Range(0, 9)},
        {"skeleton_attachment_replace", {Str("gem"), sprite, Num(0), Num(0), Num(0), Num(1), Num(1), Num(0)}, Range(0, 7)},
        {"skeleton_attachment_replace_colour",
         {Str("gem2"), sprite, Num(0), Num(0), Num(0), Num(1), Num(1), Num(0), Num(255), Num(1)},
         Range(0, 9)},
        {"skeleton_attachment_exists", {Str("gem")}, {0}},
        {"skeleton_attachment_destroy", {Str("nothing")}, {0}},
        {"skeleton_bone_data_get", {Str("arm"), map}, {0, 1}},
        {"skeleton_bone_data_set", {Str("arm"), map}, {0, 1}},
        {"skeleton_bone_state_get", {Str("arm"), map}, {0, 1}},
        {"skeleton_bone_state_set", {Str("arm"), map}, {0, 1}},
        {"skeleton_slot_data_instance", {list}, {0}},
        {"skeleton_slot_colour_set", {slot, Num(255), Num(1)}, {0, 1, 2}},
        {"skeleton_slot_colour_get", {slot}, {0}},
        {"skeleton_slot_alpha_get", {slot}, {0}},
        {"skeleton_get_bounds", {Num(0)}, {0}},
        {"skeleton_find_slot", {Num(32), Num(24), list}, {0, 1, 2}},
        {"draw_skeleton_instance",
         {Num(kInstance), Str("move"), Str("default"), Num(0), Num(32), Num(24), Num(1), Num(1), Num(0), Num(16777215),
          Num(1)},
         Range(3, 10)},
        {"draw_skeleton",
         {Num(kFirstSkeletalSprite), Str("move"), Str("default"), Num(0), Num(32), Num(24), Num(1), Num(1), Num(0),
          Num(16777215), Num(1)},
         Range(3, 10)},
    };
}

// The struct's script: marks that it ran, takes the skeleton from the instance it is bound to (a
// bitmap sprite, or object o_plain whose sprite is the bitmap), and converts to "0".
const char* kSwapSprite = "scr_swap_sprite";
const char* kChangeObject = "scr_change_object";
std::string SwapSpriteScript() {
    return SetG("hit", Num(1)) + SetSelf("sprite_index", Num(kBitmapSprite)) + Str("0") + "ret.v\n";
}
std::string ChangeObjectScript() {
    return SetG("hit", Num(1)) + Drop(Invoke("instance_change", {Num(1), Num(0)})) + Str("0") + "ret.v\n";
}
// A struct whose toString and valueOf are script n bound to the instance.
std::string BoundConv(int script) {
    const std::string m = Invoke("method", {Num(kInstance), ScriptIndex(script)});
    return Struct({{"toString", m}, {"valueOf", m}});
}

TEST(AssetGuardGame, SkeletonBuiltInsWhoseArgumentTakesTheStateAwayNeverTouchIt) {
    const std::vector<Case> cases = StateCases();
    // Each case starts with the skeletal sprite shown and a fresh state made and answering.
    const std::string setup =
        SetSelf("sprite_index", Num(kBitmapSprite)) + SetSelf("sprite_index", Num(kFirstSkeletalSprite));
    const std::string live = Invoke("skeleton_animation_get") + Str("move") + "cmp.v.v eq\nconv.b.v\n";
    std::string create = ZeroTotals() + SetG("map", Invoke("ds_map_create")) + SetG("list", Invoke("ds_list_create"));
    int total = 0;
    for (int script : {0, 1}) {
        const auto& [code, count] = Cases(cases, BoundConv(script), setup, live, "s" + std::to_string(script) + "_");
        create += code;
        total += count;
    }
    create += Totals();
    kit::Package p = AssetGame(create, 1, {{kSwapSprite, SwapSpriteScript()}, {kChangeObject, ChangeObjectScript()}});
    const GameResult run = RunGame(p);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    // Every case found its state live and ran its struct inside the call.
    EXPECT_TRUE(LinesInOrder(run, {std::to_string(total), std::to_string(total)})) << run.output;
    EXPECT_GT(total, 150);
}

// The skeletal drawers and lists whose argument deletes the skeletal sprite they were given (a
// sprite of its own for each case).
TEST(AssetGuardGame, SkeletalSpriteBuiltInsWhoseArgumentDeletesTheSprite) {
    const std::string frame = Num(0), x = Num(32), y = Num(24), one = Num(1), zero = Num(0);
    const std::string sprite = G("spr");
    const std::vector<Case> cases = {
        {"draw_skeleton",
         {sprite, Str("move"), Str("default"), frame, x, y, one, one, zero, Num(16777215), one},
         Range(3, 10)},
        {"draw_skeleton_time",
         {sprite, Str("move"), Str("default"), Num(0.5), x, y, one, one, zero, Num(16777215), one},
         Range(3, 10)},
        {"draw_skeleton_collision", {sprite, Str("move"), frame, x, y, one, one, zero, Num(16777215)}, Range(2, 7)},
        {"skeleton_animation_list", {sprite, G("list")}, {1}},
        {"skeleton_skin_list", {sprite, G("list")}, {1}},
        {"skeleton_bone_list", {sprite, G("list")}, {1}},
        {"skeleton_slot_list", {sprite, G("list")}, {1}},
        {"skeleton_slot_data", {sprite, G("list")}, {1}},
    };
    int count = 0;
    for (const Case& c : cases) count += int(c.positions.size());
    // Case k works on sprite k + 1; the instance shows the bitmap, so none of them has a state.
    std::string create = ZeroTotals() + SetG("list", Invoke("ds_list_create")) + SetG("next", Num(kFirstSkeletalSprite)) +
                         SetSelf("sprite_index", Num(kBitmapSprite));
    const std::string setup = SetG("spr", G("next")) + AddTo("next", Num(1));
    const std::string live = Invoke("sprite_exists", {G("spr")});
    const std::string conv = Struct({{"toString", Method(ScriptIndex(0))}, {"valueOf", Method(ScriptIndex(0))}});
    create += Cases(cases, conv, setup, live, "k").first + Totals();
    const std::string del = SetG("hit", Num(1)) + Drop(Invoke("sprite_delete", {G("spr")})) + Str("0") + "ret.v\n";
    kit::Package p = AssetGame(create, count, {{"scr_delete_sprite", del}});
    const GameResult run = RunGame(p);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {std::to_string(count), std::to_string(count)})) << run.output;
}

// The sprite built-ins whose argument deletes the sprite they were given: a copy of the bitmap made
// for each case.
TEST(AssetGuardGame, SpriteBuiltInsWhoseArgumentDeletesTheSprite) {
    const std::string s = G("spr"), zero = Num(0), one = Num(1), white = Num(16777215);
    const std::vector<Case> cases = {
        {"draw_sprite", {s, zero, Num(4), Num(4)}, Range(1, 3)},
        {"draw_sprite_ext", {s, zero, Num(4), Num(4), one, one, zero, white, one}, Range(1, 8)},
        {"draw_sprite_pos", {s, zero, zero, zero, Num(8), zero, Num(8), Num(8), zero, Num(8), one}, Range(1, 10)},
        {"draw_sprite_stretched", {s, zero, zero, zero, Num(8), Num(8)}, Range(1, 5)},
        {"draw_sprite_stretched_ext", {s, zero, zero, zero, Num(8), Num(8), white, one}, Range(1, 7)},
        {"draw_sprite_part", {s, zero, zero, zero, Num(8), Num(8), zero, zero}, Range(1, 7)},
        {"draw_sprite_part_ext", {s, zero, zero, zero, Num(8), Num(8), zero, zero, one, one, white, one}, Range(1, 11)},
        {"draw_sprite_general",
         {s, zero, zero, zero, Num(8), Num(8), zero, zero, one, one, zero, white, white, white, white, one},
         Range(1, 15)},
        {"draw_sprite_tiled", {s, zero, zero, zero}, Range(1, 3)},
        {"draw_sprite_tiled_ext", {s, zero, zero, zero, one, one, white, one}, Range(1, 7)},
        {"sprite_get_texture", {s, zero}, {1}},
        {"sprite_get_uvs", {s, zero}, {1}},
        {"sprite_set_offset", {s, Num(2), Num(3)}, {1, 2}},
        {"sprite_set_bbox_mode", {s, one}, {1}},
        {"sprite_set_bbox", {s, zero, zero, Num(4), Num(4)}, Range(1, 4)},
        {"sprite_collision_mask", {s, zero, Num(2), zero, zero, Num(4), Num(4), one, zero}, Range(1, 8)},
        {"sprite_set_alpha_from_sprite", {s, Num(kBitmapSprite)}, {1}},
        {"sprite_replace", {s, Str("nothing.png"), one, zero, zero, zero, zero}, Range(1, 6)},
        {"sprite_save", {s, zero, Str("saved.png")}, {1, 2}},
        {"sprite_save_strip", {s, Str("strip.png")}, {1}},
        {"sprite_set_speed", {s, Num(10), zero}, {1, 2}},
    };
    std::string create = ZeroTotals();
    const std::string setup = SetG("spr", Invoke("sprite_duplicate", {Num(kBitmapSprite)}));
    const std::string live = Invoke("sprite_exists", {G("spr")});
    const std::string conv = Struct({{"toString", Method(ScriptIndex(0))}, {"valueOf", Method(ScriptIndex(0))}});
    const auto& [code, count] = Cases(cases, conv, setup, live, "p");
    // The array walks: the struct, the array's second element, deletes the sprite the first names
    // and empties the array.
    const std::string emptying = Struct({{"toString", Method(ScriptIndex(1))}, {"valueOf", Method(ScriptIndex(1))}});
    std::string walks;
    for (const char* name : {"sprite_prefetch_multi", "sprite_flush_multi"})
        walks += SetG("hit", Num(0)) + setup + AddTo("live", live) + SetG("arr", Array({G("spr"), emptying, G("spr")})) +
                 Drop(Invoke(name, {G("arr")})) + AddTo("hits", G("hit"));
    create += code + walks + Totals();
    const std::string del = SetG("hit", Num(1)) + Drop(Invoke("sprite_delete", {G("spr")}));
    const std::string empty = Drop(Invoke("array_resize", {G("arr"), Num(0)}));
    kit::Package p =
        AssetGame(create, 1, {{"scr_delete_sprite", del + Str("0") + "ret.v\n"}, {"scr_empty", del + empty + Num(0) + "ret.v\n"}});
    const GameResult run = RunGame(p);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    const std::string total = std::to_string(count + 2);
    EXPECT_TRUE(LinesInOrder(run, {total, total})) << run.output;
}

// The font built-ins, and text drawn in the current font, whose argument deletes the font: a font
// added from a file for each case.
TEST(AssetGuardGame, FontBuiltInsWhoseArgumentDeletesTheFont) {
    const std::string f = G("font"), zero = Num(0), one = Num(1), text = Str("ab");
    const std::vector<Case> cases = {
        {"font_cache_glyph", {f, Num(65)}, {1}},
        {"draw_text", {Num(4), Num(4), text}, Range(0, 2)},
        {"draw_text_ext", {Num(4), Num(4), text, Num(10), Num(100)}, Range(0, 4)},
        {"draw_text_transformed", {Num(4), Num(4), text, one, one, zero}, Range(0, 5)},
        {"draw_text_colour", {Num(4), Num(4), text, zero, zero, zero, zero, one}, Range(0, 7)},
        {"string_width", {text}, {0}},
        {"string_height_ext", {text, Num(10), Num(100)}, Range(0, 2)},
    };
    const std::string setup =
        SetG("font", Invoke("font_add", {Str("DejaVuSans.ttf"), Num(12), zero, zero, Num(32), Num(127)})) +
        Drop(Invoke("draw_set_font", {G("font")}));
    const std::string live = Invoke("font_exists", {G("font")});
    const std::string conv = Struct({{"toString", Method(ScriptIndex(0))}, {"valueOf", Method(ScriptIndex(0))}});
    const auto& [code, count] = Cases(cases, conv, setup, live, "f");
    const std::string del = SetG("hit", Num(1)) + Drop(Invoke("font_delete", {G("font")})) + Str("0") + "ret.v\n";
    kit::Package p = AssetGame(ZeroTotals() + code + Totals(), 1, {{"scr_delete_font", del}});
    RunOptions options;
    options.prepare = [](const std::string& bundle) {
        std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", bundle + "/games/dejavusans.ttf");
    };
    const GameResult run = RunGame(p, options);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {std::to_string(count), std::to_string(count)})) << run.output;
}

}  // namespace

}  // namespace AssetGuard_game
