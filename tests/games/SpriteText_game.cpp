// Sprites, fonts and text drawn by a game in a real run: frames picked for texture coordinates and
// for every drawing call (the instance's image index floored or as it is), skeletal sprites refused
// with the call's own text, the info structs of sprites and fonts, font textures and switches, the
// text state and measuring, and text and sprites landing where they should in surfaces read back and
// in a screenshot of the display.
#include <algorithm>
#include <filesystem>

#include "games/GameCode.h"
#include "kit/FontWriter.h"
#include "kit/SpriteWriter.h"
#include "kit/TextureWriter.h"

namespace SpriteText_game {

namespace {

using namespace games;

// An absolute path on the machine that runs the tests. std::filesystem::copy_file throws when the
// file is missing, so without this font installed FontsAnswerTheirInfoTexturesAndSwitches fails
// while the package is being prepared, before any check.
constexpr const char* kFace = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// Colours as the game sees them: alpha in the top byte, then blue, green, red. kRed is 0xFF0000FF
// and kBlue is 0xFFFF0000, both opaque. They are doubles because they are compared with numbers
// the game prints; each fits in 32 bits, so the casts to uint32_t in SpriteGame lose nothing.
constexpr double kRed = 4278190335.0, kGreen = 4278255360.0, kBlue = 4294901760.0, kWhite = 4294967295.0;

// Sprite indices as the calls take them, so the order has to match the list given to
// kit::AddSprites in SpriteGame. They don't hold for FontGame, whose only sprite is spr_glyphs at
// index 0. The unqualified kSpriteSkeletal is an index; kit::kSpriteSkeletal is the type stored in
// a sprite's definition.
enum { kSpriteThree, kSpriteFour, kSpriteSkeletal, kSpriteTwo };

// These helpers return instruction text, not values: nothing runs until the text is part of a
// package. The text of a value leaves that one value on the stack, which is why pieces can be
// joined by plain concatenation and why the same piece can be pasted into several calls.
std::string Global(const std::string& name) { return "push.v global." + name + "\n"; }
// The value's code comes first because the pop takes what that code left on the stack.
std::string SetGlobal(const std::string& name, const std::string& value) {
    return value + "pop.v.v global." + name + "\n";
}
// Prints "LABEL VALUE" on one line. The value goes through the game's string() first, since
// add.v.v joins two strings here; numbers, arrays, structs and undefined can therefore all be
// shown and compared as text.
std::string ShowValue(const std::string& label, const std::string& value) {
    return Show(Str(label + " ") + Invoke("string", {value}) + "add.v.v\n");
}
// Looks the member up by a name held in a string, so it also reaches names that are chosen by a
// loop or are single characters, such as the glyph "A".
std::string Member(const std::string& value, const std::string& name) {
    return Invoke("variable_struct_get", {value, Str(name)});
}

// Draws `draw` into a fresh 8 x 8 surface and shows the pixel at (x, y) as 0xAABBGGRR.
std::string PixelAfter(const std::string& label, const std::string& draw, int x = 2, int y = 2) {
    // The surface is held in the global "surf" because three later calls need it. The target is
    // reset before the pixel is read, and the surface is freed last so that each call starts with
    // its own. `draw` must leave exactly one value, which Drop removes. A pixel that nothing
    // covers is expected to read 0, as in the "ext outside" case.
    return SetGlobal("surf", Invoke("surface_create", {Num(8), Num(8)})) +
           Drop(Invoke("surface_set_target", {Global("surf")})) + Drop(draw) + Drop(Invoke("surface_reset_target")) +
           ShowValue(label, Invoke("surface_getpixel_ext", {Global("surf"), Num(x), Num(y)})) +
           Drop(Invoke("surface_free", {Global("surf")}));
}

// The names of a line "LABEL [ "a","b",... ]" sorted: a struct's member order is its table's, not
// the order in which the members were added.
std::vector<std::string> SortedNames(const GameResult& run, const std::string& label) {
    // Collects quoted names from each line that starts with the label. In `names [ "x","y" ]` the
    // first quote opens x and the next closes it; setting `at` to the closing quote makes the
    // loop's step search from there, so it lands on the quote that opens y. A quote without a
    // partner ends the line's scan. With no matching line the result is empty, which fails a
    // comparison with a non-empty list.
    std::vector<std::string> names;
    for (const std::string& line : run.lines) {
        // rfind with position 0 can match only at the start of the line, so the label "names" does
        // not pick up a line beginning "frame names [".
        if (line.rfind(label + " [", 0) != 0) continue;
        for (size_t at = line.find('"'); at != std::string::npos; at = line.find('"', at + 1)) {
            const size_t end = line.find('"', at + 1);
            if (end == std::string::npos) break;
            names.push_back(line.substr(at + 1, end - at - 1));
            at = end;
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}
// Takes a copy, so the caller's list keeps its order. The sprite info test needs that: it also
// uses the unsorted list to decide in which order the members are printed.
std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// Builds the text ShowValue prints for a pixel: "%.0f" writes the double without decimals or
// exponent, so Line("sprite", kRed) is "sprite 4278190335". The buffer leaves room for a label of
// 52 characters before a ten-digit colour; a longer one would be cut short and the comparison
// would fail.
std::string Line(const std::string& label, double colour) {
    char text[64];
    std::snprintf(text, sizeof text, "%s %.0f", label.c_str(), colour);
    return text;
}

// Four sprites of 4 x 4 frames: three frames (red, green, blue), four (red, green, blue, white), a
// skeletal one, and a two-frame 8 x 6 one with an origin; an object drawing the four-frame sprite
// placed at (1, 1).
kit::Package SpriteGame(const std::string& create, const std::string& step = "exit.i") {
    // The id is the one given to the room's single instance further down; keep the two equal.
    kit::Package p = RoomZeroPackage(100001);
    // Each AddSpriteFrames call fills a page of its own, with the frames side by side: the
    // three-frame page is 12 wide, so frame 1 spans a third to two thirds of it. The calls' order
    // fixes the page numbers. With the kit's own page at 0, these are 1, 2 and 3, and the sprite
    // info test expects "texture 3" for the last.
    const auto three = kit::AddSpriteFrames(p, 4, 4, 3, {uint32_t(kRed), uint32_t(kGreen), uint32_t(kBlue)});
    const auto four =
        kit::AddSpriteFrames(p, 4, 4, 4, {uint32_t(kRed), uint32_t(kGreen), uint32_t(kBlue), uint32_t(kWhite)});
    const auto two = kit::AddSpriteFrames(p, 8, 6, 2, {uint32_t(kGreen)});
    // The smallest skeletal sprite that will do: an empty JSON object as skeleton and no atlas
    // text. The tests use it for how calls treat its type, not for what it looks like.
    kit::SpriteDef skeletal{.name = "spr_skeleton", .extended = true, .type = kit::kSpriteSkeletal};
    skeletal.skeletal.format = 4;
    skeletal.skeletal.skeleton = "{}";
    skeletal.skeletal.atlas = "";
    // The box edges are inclusive, so a sprite 4 wide has its right edge at 3. In spr_two the four
    // edges (1, 2, 6, 5) and the two origin values (3, 2) differ from each other, so two members
    // exchanged in the info struct would show up in the printed lines.
    kit::AddSprites(p, {{.name = "spr_three", .width = 4, .height = 4, .bboxRight = 3, .bboxBottom = 3, .frames = three},
                        {.name = "spr_four", .width = 4, .height = 4, .bboxRight = 3, .bboxBottom = 3, .frames = four},
                        skeletal,
                        {.name = "spr_two", .width = 8, .height = 6, .bboxLeft = 1, .bboxTop = 2, .bboxRight = 6,
                         .bboxBottom = 5, .smooth = true, .preload = false, .collision = kit::kCollisionPrecise,
                         .xOrigin = 3, .yOrigin = 2, .frames = two,
                         .masks = {kit::FullMask(8, 6), kit::FullMask(8, 6)}}});
    // The sprite set here is what draw_self draws, until the game's code assigns another
    // sprite_index.
    kit::ObjectDef probe{.name = "o_probe", .sprite = kSpriteFour};
    // The create text gets its closing exit.i here, so callers pass only the statements. The step
    // text is stored as given and has to bring its own ending, as the default "exit.i" does.
    const int32_t createCode = p.AddCode("vsl_Object_o_probe_Create_0", WithLabelOffsets(create + "exit.i"));
    p.code[size_t(createCode)].locals = 1;
    // Drawn in the Draw GUI event: on the window in window pixels, after the room.
    probe.events = {{0, 0, createCode}, {8, 64, p.AddCode("vsl_Object_o_probe_Draw_64", step)}};
    p.objects = {probe};
    // The instance's object 0 is the position of o_probe in p.objects. At (1, 1) a 4 x 4 sprite
    // covers 1 to 4 both ways, so draw_self reaches the (2, 2) that PixelAfter reads by default.
    kit::RoomDef room{.name = "r_sprites"};
    room.instances = {{.x = 1, .y = 1, .object = 0, .id = 100001}};
    p.rooms = {room};
    return p;
}

// All the work happens in the Create event: each step prints one labelled line, EndGame closes the
// run, and the printed lines are then compared with the expected ones in the same order. A new
// step therefore needs its line at the matching place in the list.
TEST(SpriteTextGame, FramesAreChosenByEachCallsRuleAndDrawnWhereAsked) {
    std::string create;
    // A frame past the count wraps; a negative one is the instance's image index, floored.
    create += ShowValue("uvs 7", Invoke("sprite_get_uvs", {Num(kSpriteThree), Num(7)}));
    // With three frames, 7 wraps to 7 - 2 * 3 = 1, so this line must show the same rectangle as
    // the one before: 0.33 to 0.67 across the page.
    create += ShowValue("uvs 1", Invoke("sprite_get_uvs", {Num(kSpriteThree), Num(1)}));
    // 2.75 floors to 2, so asking for frame -1 must give what asking for frame 2 gives. The image
    // index stays on the instance until the next SetSelf, and the texture comparison below depends
    // on it too.
    create += SetSelf("image_index", Num(2.75));
    create += ShowValue("uvs -1", Invoke("sprite_get_uvs", {Num(kSpriteThree), Num(-1)}));
    create += ShowValue("uvs 2", Invoke("sprite_get_uvs", {Num(kSpriteThree), Num(2)}));
    // Compares two texture handles inside the game, so the test needs no knowledge of what a
    // handle looks like. The comparison leaves a boolean, and conv.b.v turns it into the kind of
    // value the call to string() is given; equality prints as 1.
    create += ShowValue("same texture", Invoke("sprite_get_texture", {Num(kSpriteThree), Num(-1)}) +
                                            Invoke("sprite_get_texture", {Num(kSpriteThree), Num(2)}) + "cmp.v.v eq\nconv.b.v\n");
    // Image index -0.5 on four frames: draw_sprite takes it as it is (frame 0), the part, stretched
    // and self draws floor it (-1, the last frame), draw_sprite_pos passes -1 on (the last frame).
    create += SetSelf("image_index", Num(-0.5));
    // Red is frame 0 and white is frame 3, so the colour read back tells which rule was applied to
    // -0.5. Taken as it is, it ends at frame 0; floored it becomes -1, which wraps to the last of
    // the four frames.
    create += PixelAfter("sprite", Invoke("draw_sprite", {Num(kSpriteFour), Num(-1), Num(0), Num(0)}));
    create += PixelAfter("part", Invoke("draw_sprite_part", {Num(kSpriteFour), Num(-1), Num(0), Num(0), Num(4), Num(4),
                                                             Num(0), Num(0)}));
    create += PixelAfter("pos", Invoke("draw_sprite_pos", {Num(kSpriteFour), Num(-1), Num(0), Num(0), Num(4), Num(0),
                                                           Num(4), Num(4), Num(0), Num(4), Num(1)}));
    create += PixelAfter("stretched", Invoke("draw_sprite_stretched", {Num(kSpriteFour), Num(-1), Num(0), Num(0),
                                                                       Num(8), Num(8)}));
    // The only draw here without a position argument: it uses the instance's own sprite and place.
    create += PixelAfter("self", Invoke("draw_self"));
    // A frame given outright, with the other calls' own arguments.
    create += PixelAfter("ext", Invoke("draw_sprite_ext", {Num(kSpriteFour), Num(2), Num(4), Num(4), Num(-1), Num(-1),
                                                           Num(0), Num(16777215), Num(1)}));
    // A scale of -1 both ways at (4, 4) mirrors the sprite back towards the corner, covering 0 to
    // 3. So (2, 2) is blue in the step before and (5, 5), where an unmirrored sprite would lie,
    // stays 0. The blend colour 16777215 is 0xFFFFFF, which leaves the frame's colours as they
    // are.
    create += PixelAfter("ext outside", Invoke("draw_sprite_ext", {Num(kSpriteFour), Num(2), Num(4), Num(4), Num(-1),
                                                                   Num(-1), Num(0), Num(16777215), Num(1)}),
                         5, 5);
    // The 4 x 4 part is scaled by 2 and covers the whole surface. Reading (6, 6) proves the scale,
    // because an unscaled part would end at 3.
    create += PixelAfter("general", Invoke("draw_sprite_general",
                                           {Num(kSpriteFour), Num(1), Num(0), Num(0), Num(4), Num(4), Num(0), Num(0),
                                            Num(2), Num(2), Num(0), Num(16777215), Num(16777215), Num(16777215),
                                            Num(16777215), Num(1)}),
                         6, 6);
    // The tile placed at (1, 1) covers 1 to 4; (7, 7) belongs to the next copy, covering 5 to 8,
    // so it is blue only if the sprite is repeated.
    create += PixelAfter("tiled", Invoke("draw_sprite_tiled", {Num(kSpriteFour), Num(2), Num(1), Num(1)}), 7, 7);
    // A 2 x 2 part scaled by 2 covers 0 to 3, so (3, 3) is reached only with the scale. The blend
    // colour 255 has just the red byte set, and multiplying the white frame 3 by it gives red.
    create += PixelAfter("part ext", Invoke("draw_sprite_part_ext", {Num(kSpriteFour), Num(3), Num(0), Num(0), Num(2),
                                                                     Num(2), Num(0), Num(0), Num(2), Num(2), Num(255),
                                                                     Num(1)}),
                         3, 3);
    create += EndGame(0);
    kit::Package game = SpriteGame(create);
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"uvs 7 [ 0.33,0,0.67,1,0,0,1,1 ]", "uvs 1 [ 0.33,0,0.67,1,0,0,1,1 ]",
                                   "uvs -1 [ 0.67,0,1,1,0,0,1,1 ]", "uvs 2 [ 0.67,0,1,1,0,0,1,1 ]", "same texture 1",
                                   Line("sprite", kRed), Line("part", kWhite), Line("pos", kWhite),
                                   Line("stretched", kWhite), Line("self", kWhite), Line("ext", kBlue),
                                   Line("ext outside", 0), Line("general", kGreen), Line("tiled", kBlue),
                                   Line("part ext", kRed)}))
        << run.output;
}

// A primitive textured with a sprite frame's texture handle samples that frame's page pixels: every
// vertex takes the centre of frame 1 (green), so the whole triangle is green and the rest untouched.
TEST(SpriteTextGame, APrimitiveTexturedWithASpriteHandleShowsThePagePixels) {
    // Returns the code that reads one element of the global "uv", so that global has to be set
    // before any code using it runs. Elements 0 to 3 are left, top, right and bottom.
    auto element = [](int i) { return Invoke("array_get", {Global("uv"), Num(i)}); };
    std::string create;
    create += SetGlobal("uv", Invoke("sprite_get_uvs", {Num(kSpriteThree), Num(1)}));
    // For frame 1 of three the middle is (0.33 + 0.67) / 2 = 0.5 across, and (0 + 1) / 2 = 0.5
    // down. With the same coordinates at each corner nothing varies over the triangle, and the
    // sample stays 2 page pixels away from the neighbouring frames.
    create += SetGlobal("u", Invoke("mean", {element(0), element(2)}));
    create += SetGlobal("v", Invoke("mean", {element(1), element(3)}));
    create += SetGlobal("surf", Invoke("surface_create", {Num(8), Num(8)}));
    create += Drop(Invoke("surface_set_target", {Global("surf")}));
    // Clears to transparent black, which is what the "outside" pixel is expected to still hold: 0.
    create += Drop(Invoke("draw_clear_alpha", {Num(0), Num(0)}));
    create += Drop(Invoke("draw_primitive_begin_texture",
                          {Num(4), Invoke("sprite_get_texture", {Num(kSpriteThree), Num(1)})}));
    // The slanted edge runs from (8, 0) to (0, 8), where x + y = 8. Pixel (1, 1) has its centre at
    // a sum of 3 and is inside; (7, 7) has a sum of 15 and is outside.
    for (const auto& [x, y] : {std::pair{0, 0}, {8, 0}, {0, 8}})
        create += Drop(Invoke("draw_vertex_texture", {Num(x), Num(y), Global("u"), Global("v")}));
    create += Drop(Invoke("draw_primitive_end"));
    create += Drop(Invoke("surface_reset_target"));
    create += ShowValue("inside", Invoke("surface_getpixel_ext", {Global("surf"), Num(1), Num(1)}));
    create += ShowValue("outside", Invoke("surface_getpixel_ext", {Global("surf"), Num(7), Num(7)}));
    create += EndGame(0);
    kit::Package game = SpriteGame(create);
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {Line("inside", kGreen), Line("outside", 0)})) << run.output;
}

// Each call is wrapped on its own, so an error is shown as "caught TAG" followed by its message
// and the game goes on to the next. The run still ends with code 0. The texts are compared word
// for word because they differ per call: sprite_get_uvs speaks of vector sprites where the others
// speak of skeleton based ones.
TEST(SpriteTextGame, SkeletalAndMissingSpritesAreRefusedWithTheCallsOwnText) {
    const std::string s = Num(kSpriteSkeletal);
    const std::string z = Num(0);
    // The order of the rows is the order of the printed lines, so a new row needs its two expected
    // lines at the same place. The rows tagged "missing" use 99, past the last sprite, and -1,
    // below the first.
    struct Refusal {
        std::string tag, call;
    } refusals[] = {
        {"texture", Invoke("sprite_get_texture", {s, z})},
        {"uvs", Invoke("sprite_get_uvs", {s, z})},
        {"pos", Invoke("draw_sprite_pos", {s, z, z, z, z, z, z, z, z, z, z})},
        {"stretched", Invoke("draw_sprite_stretched", {s, z, z, z, Num(4), Num(4)})},
        {"stretched_ext", Invoke("draw_sprite_stretched_ext", {s, z, z, z, Num(4), Num(4), z, Num(1)})},
        {"part", Invoke("draw_sprite_part", {s, z, z, z, Num(4), Num(4), z, z})},
        {"part_ext", Invoke("draw_sprite_part_ext", {s, z, z, z, Num(4), Num(4), z, z, Num(1), Num(1), z, Num(1)})},
        {"general", Invoke("draw_sprite_general", {s, z, z, z, Num(4), Num(4), z, z, Num(1), Num(1), z, z, z, z, z,
                                                   Num(1)})},
        {"tiled", Invoke("draw_sprite_tiled", {s, z, z, z})},
        {"tiled_ext", Invoke("draw_sprite_tiled_ext", {s, z, z, z, Num(1), Num(1), z, Num(1)})},
        {"missing_texture", Invoke("sprite_get_texture", {Num(99), z})},
        {"missing_uvs", Invoke("sprite_get_uvs", {Num(-1), z})},
        {"missing_draw", Invoke("draw_sprite", {Num(99), z, z, z})},
        {"missing_ext", Invoke("draw_sprite_ext", {Num(99), z, z, z, Num(1), Num(1), z, z, Num(1)})},
        {"missing_general", Invoke("draw_sprite_general", {Num(99), z, z, z, z, z, z, z, z, z, z, z, z, z, z, z})},
    };
    std::string create;
    for (const Refusal& r : refusals) create += TryShowMessage(r.tag, Drop(r.call));
    // draw_self of an instance whose sprite is gone.
    create += SetSelf("sprite_index", Num(42)) + TryShowMessage("self", Drop(Invoke("draw_self")));
    create += EndGame(0);
    kit::Package game = SpriteGame(create);
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"caught texture", "sprite_get_texture: not supported for skeleton based sprites",
                                   "caught uvs", "sprite_get_uvs: not supported for vector sprites",
                                   "caught pos", "draw_sprite_pos: not supported for skeleton based sprites",
                                   "caught stretched", "draw_sprite_stretched: not supported for skeleton based sprites",
                                   "caught stretched_ext",
                                   "draw_sprite_stretched_ext: not supported for skeleton based sprites",
                                   "caught part", "draw_sprite_part: not supported for skeleton based sprites",
                                   "caught part_ext", "draw_sprite_part_ext: not supported for skeleton based sprites",
                                   "caught general", "draw_sprite_general: not supported for skeleton based sprites",
                                   "caught tiled", "draw_sprite_tiled: not supported for skeleton based sprites",
                                   "caught tiled_ext", "draw_sprite_tiled_ext: not supported for skeleton based sprites",
                                   "caught missing_texture", "Trying to get texture from non-existing sprite.",
                                   "caught missing_uvs", "Trying to get texture from non-existing sprite.",
                                   "caught missing_draw", "Trying to draw non-existing sprite.",
                                   "caught missing_ext", "Trying to draw non-existing sprite.",
                                   "caught missing_general", "Trying to draw non-existing sprite.",
                                   "caught self", "Trying to draw non-existing sprite.", "###game_end###0"}))
        << run.output;
}

// The two name lists serve twice: they generate the code that prints each member, and they are
// compared with the names the structs report. The comparison is exact, so an additional member
// fails as well as an absent one. The printed values are checked in list order.
TEST(SpriteTextGame, SpriteInfoHasItsMembersWithAStructPerFrame) {
    const std::vector<std::string> members = {
        "width", "height", "xoffset", "yoffset", "transparent", "smooth", "preload", "type", "bbox_left", "bbox_top",
        "bbox_right", "bbox_bottom", "name", "num_subimages", "frame_speed", "frame_type", "use_mask", "num_masks",
        "frames", "nineslice"};
    const std::vector<std::string> frameMembers = {"x", "y", "w", "h", "x_offset", "y_offset", "crop_width",
                                                   "crop_height", "original_width", "original_height", "texture"};
    std::string create;
    // The struct is kept in a global so that all the reads below look at one result instead of
    // asking for a new one each time.
    create += SetGlobal("info", Invoke("sprite_get_info", {Num(kSpriteTwo)}));
    create += ShowValue("names", Invoke("variable_struct_get_names", {Global("info")}));
    // "frames" is left out because it is an array of structs; it is taken apart separately below,
    // through its length and its second element.
    for (const std::string& member : members)
        if (member != "frames") create += ShowValue(member, Member(Global("info"), member));
    create += SetGlobal("frames", Member(Global("info"), "frames"));
    create += ShowValue("frame count", Invoke("array_length", {Global("frames")}));
    create += SetGlobal("frame", Invoke("array_get", {Global("frames"), Num(1)}));
    create += ShowValue("frame names", Invoke("variable_struct_get_names", {Global("frame")}));
    for (const std::string& member : frameMembers) create += ShowValue(member, Member(Global("frame"), member));
    // Unlike sprite_get_uvs and sprite_get_texture, which raise an error for a missing sprite,
    // this call answers undefined, so no catching is needed.
    create += ShowValue("missing", Invoke("sprite_get_info", {Num(99)}));
    create += EndGame(0);
    kit::Package game = SpriteGame(create);
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_EQ(SortedNames(run, "names"), Sorted(members)) << run.output;
    EXPECT_EQ(SortedNames(run, "frame names"), Sorted(frameMembers)) << run.output;
    // The second frame: the right half of its 16 x 6 page (page 0 is the kit's own).
    EXPECT_TRUE(LinesInOrder(
        run, {"width 8", "height 6", "xoffset 3", "yoffset 2", "transparent 1", "smooth 1", "preload 0", "type 0",
              "bbox_left 1", "bbox_top 2", "bbox_right 6", "bbox_bottom 5", "name spr_two", "num_subimages 2",
              "frame_speed -1", "frame_type -1", "use_mask 1", "num_masks 2", "nineslice undefined", "frame count 2",
              "x 8", "y 0", "w 8", "h 6", "x_offset 0", "y_offset 0", "crop_width 8", "crop_height 6",
              "original_width 8", "original_height 6", "texture 3", "missing undefined", "###game_end###0"}))
        << run.output;
}

// A package font whose "A" has two kerning pairs and whose "M" is a solid 6 x 8 block, with
// DejaVu Sans beside the package for the fonts added from a file.
kit::Package FontGame(const std::string& create) {
    // The font tests add no EndGame to their own code, unlike the tests built on SpriteGame, yet
    // they expect the "###game_end###0" line.
    kit::Package game = GameWithScripts(create, {});
    // The measuring tests rest on these shifts: "bb" is 7 + 7 = 14 wide and "MM" is 6 + 6 = 12.
    // The rectangles must stay inside the 16 x 16 sheet without overlapping. The second kerning
    // pair names code 86, which has no glyph in this list; the info struct is still expected to
    // report it.
    std::vector<kit::GlyphDef> glyphs = {
        {.code = 32, .shift = 4},
        {.code = 65, .x = 1, .y = 1, .width = 5, .height = 8, .shift = 6, .kerning = {{32, -1}, {86, -2}}},
        {.code = 77, .x = 8, .y = 1, .width = 6, .height = 8, .shift = 6},
        {.code = 97, .x = 1, .y = 10, .width = 4, .height = 5, .shift = 5},
        {.code = 98, .x = 6, .y = 10, .width = 6, .height = 5, .shift = 7}};
    // The same list goes to the sheet and to the font, so each glyph's rectangle matches the
    // pixels made for it. The sheet is added before the sprite frames, and the font test expects
    // it on page 1.
    const int32_t sheet = kit::AddFontSheet(game, 16, 16, glyphs);
    kit::AddFonts(game, {{.name = "fnt_block", .face = "Block Face", .size = 10, .first = 32, .last = 98,
                          .entry = sheet, .ascenderOffset = 1, .ascender = 7, .glyphs = glyphs}});
    // Two frames, one for each character of the "xy" that the font test turns into a sprite font.
    const std::vector<int32_t> frames = kit::AddSpriteFrames(game, 4, 4, 2, {});
    kit::AddSprites(game, {{.name = "spr_glyphs", .width = 4, .height = 4, .frames = frames}});
    return game;
}

// The copy happens in the `prepare` callback, which is handed the bundle's path. The copy has a
// lower-case name while the game asks font_add for "DejaVuSans.ttf", so on a case-sensitive file
// system it is found only if the name is lowered on the way.
RunOptions WithFace() {
    RunOptions options;
    options.prepare = [](const std::string& bundle) {
        std::filesystem::copy_file(kFace, bundle + "/games/dejavusans.ttf");
    };
    return options;
}

// Compares the three kinds of font: one from the package (index 0), one added from a file and one
// made of sprite frames. The last two are kept in globals, so the test doesn't depend on which
// index they receive.
TEST(SpriteTextGame, FontsAnswerTheirInfoTexturesAndSwitches) {
    std::string create;
    create += SetGlobal("info", Invoke("font_get_info", {Num(0)}));
    create += ShowValue("names", Invoke("variable_struct_get_names", {Global("info")}));
    create += SetGlobal("glyphs", Member(Global("info"), "glyphs"));
    create += ShowValue("glyph names", Invoke("variable_struct_get_names", {Global("glyphs")}));
    create += SetGlobal("a", Member(Global("glyphs"), "A"));
    // The "A " prefix keeps these lines apart from others with short labels. Kerning comes back as
    // one flat array of code and amount in turn, [ 32,-1,86,-2 ].
    for (const char* member : {"char", "x", "y", "w", "h", "shift", "offset", "kerning"})
        create += ShowValue(std::string("A ") + member, Member(Global("a"), member));
    // M is defined without kerning pairs, and its member is then undefined rather than an empty
    // array.
    create += ShowValue("M kerning", Invoke("typeof", {Member(Member(Global("glyphs"), "M"), "kerning")}));
    create += ShowValue("texture", Member(Global("info"), "texture"));
    create += ShowValue("package uvs", Invoke("font_get_uvs", {Num(0), Num(0)}));
    create += SetGlobal("file", Invoke("font_add", {Str("DejaVuSans.ttf"), Num(12), Num(0), Num(0), Num(32), Num(127)}));
    create += ShowValue("file uvs", Invoke("font_get_uvs", {Global("file"), Num(0)}));
    // A code outside the face's map gives the glyph of the missing-glyph box, or nothing.
    create += ShowValue("unmapped", Invoke("typeof", {Invoke("font_cache_glyph", {Global("file"), Num(983040)})}));
    create += ShowValue("cached", Invoke("variable_struct_get_names", {Invoke("font_cache_glyph", {Global("file"), Num(65)})}));
    // For the package font the answer is the glyph's place on its sheet, the x 8 and y 1 that
    // FontGame gave M.
    create += ShowValue("package glyph", Invoke("font_cache_glyph", {Num(0), Num(77)}));
    create += SetGlobal("box", Invoke("font_cache_glyph", {Global("file"), Num(0x25AF)}));
    create += SetGlobal("unmapped", Invoke("font_cache_glyph", {Global("file"), Num(983040)}));
    // Each comparison leaves one value, and and.v.v joins the two, so 1 is printed only if both x
    // and y agree. Equal places in the font's texture mean that the unmapped code shares the box's
    // glyph instead of getting one of its own.
    create += ShowValue("unmapped is the box",
                        Member(Global("box"), "x") + Member(Global("unmapped"), "x") + "cmp.v.v eq\nconv.b.v\n" +
                            Member(Global("box"), "y") + Member(Global("unmapped"), "y") + "cmp.v.v eq\nconv.b.v\n" +
                            "and.v.v\n");
    // A sprite font's glyphs name the sprite frames they draw.
    create += SetGlobal("sprites", Invoke("font_add_sprite_ext", {Num(0), Str("xy"), Num(1), Num(0)}));
    create += SetGlobal("spriteinfo", Invoke("font_get_info", {Global("sprites")}));
    create += ShowValue("sprite font", Member(Global("spriteinfo"), "spriteIndex"));
    // In a sprite font `char` is the frame to draw: y is the second character of "xy", hence 1. In
    // the package font the same member holds the character code, 65 for A.
    create += ShowValue("y", Member(Member(Global("spriteinfo"), "glyphs"), "y"));
    // The first refusal concerns a font that exists but comes from the package; the others use
    // index 7, which no font has. Catching each one lets the file font's switch still be tested
    // afterwards.
    create += TryShowMessage("sdf_package", Drop(Invoke("font_enable_sdf", {Num(0), Num(1)})));
    create += TryShowMessage("sdf_missing", Drop(Invoke("font_enable_sdf", {Num(7), Num(1)})));
    create += TryShowMessage("sdf_get_missing", Drop(Invoke("font_get_sdf_enabled", {Num(7)})));
    create += TryShowMessage("texture_missing", Drop(Invoke("font_get_texture", {Num(7)})));
    create += TryShowMessage("uvs_missing", Drop(Invoke("font_get_uvs", {Num(7), Num(0)})));
    create += TryShowMessage("cache_missing", Drop(Invoke("font_cache_glyph", {Num(7), Num(65)})));
    // Read on both sides of the switch, so the test shows that the call changed the setting and
    // not just that it was on.
    create += ShowValue("sdf before", Invoke("font_get_sdf_enabled", {Global("file")}));
    create += Drop(Invoke("font_enable_sdf", {Global("file"), Num(1)}));
    create += ShowValue("sdf after", Invoke("font_get_sdf_enabled", {Global("file")}));
    create += ShowValue("missing info", Invoke("font_get_info", {Num(7)}));
    kit::Package game = FontGame(create);
    const GameResult run = RunGame(game, WithFace());
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_EQ(SortedNames(run, "names"), Sorted({"ascenderOffset", "ascender", "size", "spriteIndex", "texture", "name",
                                                  "bold", "italic", "glyphs"}))
        << run.output;
    EXPECT_EQ(SortedNames(run, "glyph names"), Sorted({" ", "A", "M", "a", "b"})) << run.output;
    EXPECT_TRUE(LinesInOrder(
        run, {"A char 65", "A x 1", "A y 1", "A w 5", "A h 8", "A shift 6", "A offset 0", "A kerning [ 32,-1,86,-2 ]",
              "M kerning undefined", "texture 1",
              "package uvs [ 0,0,1,1 ]", "file uvs [ 0,0,1,1 ]", "unmapped struct", "cached [ \"x\",\"y\" ]",
              "package glyph { x : 8, y : 1 }", "unmapped is the box 1", "sprite font 0", "y { char : 1 }",
              "caught sdf_package", "font_enable_sdf() - SDF rendering can only be enabled for freetype fonts",
              "caught sdf_missing", "font_enable_sdf() - font not found",
              "caught sdf_get_missing", "font_get_sdf_enabled() - font not found",
              "caught texture_missing", "trying to get texture from non-existing font",
              "caught uvs_missing", "trying to get texture from non-existing font",
              "caught cache_missing", "trying to get texture from non-existing font",
              "sdf before 0", "sdf after 1", "missing info undefined", "###game_end###0"}))
        << run.output;
}

// Text settings persist between calls, so the order of the steps matters: the font has to be set
// before anything is measured, and the alignment before the text is drawn.
TEST(SpriteTextGame, TextStateMeasuresAndCentredTextLandsWhereTheLayoutPutsIt) {
    std::string create;
    create += Drop(Invoke("draw_set_font", {Num(5)}));
    create += ShowValue("missing font", Invoke("draw_get_font"));
    create += Drop(Invoke("draw_set_font", {Num(0)}));
    create += ShowValue("font", Invoke("draw_get_font"));
    // The doubled backslash puts a backslash and an n into the instruction text, from which the
    // game's string gets its line break. The width is that of the widest line: a is 5, bb is 14,
    // so 14.
    create += ShowValue("two lines", Invoke("string_width", {Str("a\\nbb")}));
    create += ShowValue("bb", Invoke("string_width", {Str("bb")}));
    create += ShowValue("empty", Invoke("string_width", {Str("")}));
    create += ShowValue("height", Invoke("string_height", {Str("a\\nbb")}));
    // With a separation of 20 the second line starts at 20 and is 8 high: 28, where the default
    // spacing gives 8 + 8 = 16.
    create += ShowValue("height ext", Invoke("string_height_ext", {Str("a\\nbb"), Num(20), Num(-1)}));
    // The whole text is 5 + 5 + 4 + 7 + 7 = 28 wide and breaks at the space to fit 12. "bb" alone
    // is still too wide, but a word isn't split, so the answer is 14 and exceeds the limit.
    create += ShowValue("width ext", Invoke("string_width_ext", {Str("aa bb"), Num(-1), Num(12)}));
    // 5 is not accepted as an alignment: reading it back gives 0.
    create += Drop(Invoke("draw_set_halign", {Num(5)}));
    create += ShowValue("halign 5", Invoke("draw_get_halign"));
    create += Drop(Invoke("draw_set_halign", {Num(1)}));
    create += Drop(Invoke("draw_set_valign", {Num(1)}));
    create += ShowValue("aligned", Invoke("draw_get_halign") + Invoke("draw_get_valign") + "add.v.v\n");
    create += ShowValue("line height", Invoke("string_height", {Str("MM")}));
    // "MM" is 12 wide: centred on x 16 it starts at 10. Middle-aligned on y 16 it starts half a line
    // (8) up, less the font's ascender offset of 1: rows 11 to 18.
    create += SetGlobal("surf", Invoke("surface_create", {Num(32), Num(32)}));
    create += Drop(Invoke("surface_set_target", {Global("surf")}));
    create += Drop(Invoke("draw_text", {Num(16), Num(16), Str("MM")}));
    create += Drop(Invoke("surface_reset_target"));
    // Pairs of pixels on both sides of the edges: columns 10 and 21 are lit, 9 and 22 are not;
    // rows 11 and 18 are lit, 10 and 19 are not. Dividing by 16777216 (2 to the 24th) and flooring
    // keeps just the alpha byte, so 255 means covered and 0 untouched, whatever the text colour.
    for (auto [x, y] : {std::pair{10, 11}, {9, 11}, {21, 11}, {22, 11}, {10, 10}, {21, 18}, {21, 19}})
        create += ShowValue("at " + std::to_string(x) + "," + std::to_string(y),
                            Invoke("floor", {Invoke("surface_getpixel_ext", {Global("surf"), Num(x), Num(y)}) +
                                             Num(16777216) + "div.v.v\n"}));
    create += Drop(Invoke("draw_set_halign", {Num(0)}));
    create += Drop(Invoke("draw_set_valign", {Num(0)}));
    kit::Package game = FontGame(create);
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"missing font -1", "font 0", "two lines 14", "bb 14", "empty 0", "height 16",
                                   "height ext 28", "width ext 14", "halign 5 0", "aligned 2", "line height 8",
                                   "at 10,11 255", "at 9,11 0", "at 21,11 255", "at 22,11 0", "at 10,10 0",
                                   "at 21,18 255", "at 21,19 0", "###game_end###0"}))
        << run.output;
}

// A game that draws in its Draw GUI event: the frames it presents carry the sprites and the text, and
// --screenshot writes the last of them.
TEST(SpriteTextGame, SpritesAndTextDrawnInTheDrawGuiEventReachTheScreenshot) {
    std::string step;
    // The count starts at 0 in the Create event, so it is 1 during the first drawing. The branch
    // below skips EndGame while it is under 2, which makes the second frame the last one.
    step += SetGlobal("frames", Global("frames") + Num(1) + "add.v.v\n");
    // Covers 8 to 23 both ways; the pixel checks below read (8, 8) and (23, 23) inside it, and (7,
    // 8) and (24, 24) just outside.
    step += Drop(Invoke("draw_sprite_stretched", {Num(kSpriteFour), Num(2), Num(8), Num(8), Num(16), Num(16)}));
    // Four times a 4 x 4 frame at (40, 8) covers columns 40 to 55 and rows 8 to 23.
    step += Drop(Invoke("draw_sprite_ext", {Num(kSpriteThree), Num(1), Num(40), Num(8), Num(4), Num(4), Num(0),
                                            Num(16777215), Num(1)}));
    step += Drop(Invoke("draw_text_colour", {Num(8), Num(30), Str("Hi"), Num(16777215), Num(16777215), Num(16777215),
                                             Num(16777215), Num(1)}));
    step += Global("frames") + Num(2) + "cmp.v.v lt\nbt going\n" + EndGame(0) + "going:\n";
    kit::Package game = SpriteGame(SetGlobal("frames", Num(0)), step + "exit.i");
    RunOptions options;
    const std::string shot = FreshDir("shot") + "/frame.png";
    options.extraArgs = {"--display", "64x48", "--screenshot", shot};
    const GameResult run = RunGame(game, options);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    const kit::PngFile image = kit::ReadPngFile(shot);
    // These have to be ASSERT, not EXPECT: the lambda below indexes straight into the pixels, so
    // the test must stop if the image did not load or has another width.
    ASSERT_TRUE(image.ok) << run.output << run.errors;
    ASSERT_EQ(image.width, 64u);
    auto pixel = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = &image.rgba[(size_t(y) * image.width + x) * 4];
        return std::vector<uint8_t>{p[0], p[1], p[2]};
    };
    const std::vector<uint8_t> black{0, 0, 0}, blue{0, 0, 255}, green{0, 255, 0};
    EXPECT_EQ(pixel(8, 8), blue);
    EXPECT_EQ(pixel(23, 23), blue);
    EXPECT_EQ(pixel(24, 24), black);
    EXPECT_EQ(pixel(7, 8), black);
    EXPECT_EQ(pixel(40, 8), green);
    EXPECT_EQ(pixel(55, 23), green);
    EXPECT_EQ(pixel(56, 24), black);
    // The sprites drawn by the step end at row 23, so what is lit from row 30 down is the text.
    // SpriteGame adds no font of its own, so only a minimum of lit pixels is asked for and no
    // exact shape.
    size_t lit = 0;
    for (uint32_t y = 30; y < 48; ++y)
        for (uint32_t x = 0; x < 64; ++x) lit += pixel(x, y) != black;
    EXPECT_GT(lit, 10u) << "the text was not drawn";
}


// A method bound to a struct runs with the struct as self: the calls that read the calling instance
// find none there (its image index is no frame, it has no sprite of its own, it is no drawing
// instance) rather than reading a struct as if it were an instance.
TEST(SpriteTextGame, AStructAsSelfIsNoCallingInstance) {
    const std::string four = Num(kSpriteFour), z = Num(0);
    std::string body;
    // This text becomes the script that runs with the struct as self. Only draw_self is expected
    // to raise an error; the drawing calls that are given a sprite fall back to frame 0, which is
    // red.
    body += TryShowMessage("self", Drop(Invoke("draw_self")));
    body += PixelAfter("sprite", Invoke("draw_sprite", {four, Num(-1), z, z}));
    body += PixelAfter("ext", Invoke("draw_sprite_ext", {four, Num(-1), z, z, Num(1), Num(1), z, Num(16777215), Num(1)}));
    body += PixelAfter("part", Invoke("draw_sprite_part", {four, Num(-1), z, z, Num(4), Num(4), z, z}));
    body += PixelAfter("stretched", Invoke("draw_sprite_stretched", {four, Num(-1), z, z, Num(8), Num(8)}));
    // Frame 0 of four covers the first quarter of the page, 0 to 0.25.
    body += ShowValue("uvs", Invoke("sprite_get_uvs", {four, Num(-1)}));
    body += ShowValue("same texture", Invoke("sprite_get_texture", {four, Num(-1)}) +
                                          Invoke("sprite_get_texture", {four, z}) + "cmp.v.v eq\nconv.b.v\n");
    // Nothing catches an error here, so the call must accept a skeletal sprite even without a
    // calling instance; an error would keep the run from ending with code 0.
    body += Drop(Invoke("draw_sprite_ext", {Num(kSpriteSkeletal), z, z, z, Num(1), Num(1), z, Num(16777215), Num(1)}));
    body += "push.i 0\nconv.i.v\nret.v\n";
    // The instance's own image index would pick the last frame.
    std::string create = SetSelf("image_index", Num(3));
    // The struct has an image_index of 3 as well. Whether a call wrongly read the instance or the
    // struct, it would draw white instead of red, so both mistakes are visible.
    create += Drop(Invoke("method_call", {Invoke("method", {Struct({{"image_index", Num(3)}}), ScriptIndex(0)}),
                                          Array({})}));
    create += EndGame(0);
    kit::Package game = SpriteGame(create);
    // ScriptIndex(0) in the create code refers to this entry, so scr_body has to be the package's
    // first script; another one added before it would be called instead.
    game.scripts.push_back({"scr_body", game.AddCode("vsl_Script_scr_body", WithLabelOffsets(body), 1, 0)});
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"caught self", "Trying to draw non-existing sprite.", Line("sprite", kRed),
                                   Line("ext", kRed), Line("part", kRed), Line("stretched", kRed),
                                   "uvs [ 0,0,0.25,1,0,0,1,1 ]", "same texture 1", "###game_end###0"}))
        << run.output;
}

}  // namespace

}  // namespace SpriteText_game
