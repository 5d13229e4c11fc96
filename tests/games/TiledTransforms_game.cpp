// Tiled drawing under a world matrix: draw_surface_tiled covers the room's area in the coordinates it
// is given, and the world matrix then places those tiles; a world matrix that shifts the room's middle
// onto a small target leaves that target covered, as it is without the shift.
#include <string>

#include "games/GameCode.h"
#include "kit/SpriteWriter.h"
#include "kit/VectorWriter.h"

namespace TiledTransforms_game {

namespace {

using namespace games;
using namespace games::expr;

enum { kSpriteTile, kSpriteVector };

// A 400 x 300 room with one instance whose Draw event runs `draw` and ends the game.
kit::Package DrawGame(const std::string& draw) {
    kit::Package p = RoomZeroPackage(100001);
    const kit::SpriteDef vector = kit::VectorSprite("spr_vector", 8, kit::SolidSquareSprite(8, 0xFFFFFFFFu));
    kit::AddSprites(p, {{.name = "spr_tile", .width = 8, .height = 8, .bboxRight = 7, .bboxBottom = 7,
                         .frames = kit::AddSpriteFrames(p, 8, 8, 1, {0xFF00FF00u})},
                        vector});
    kit::ObjectDef o{.name = "o_drawer"};
    const int32_t drawCode = p.AddCode("vsl_Object_o_drawer_Draw_0", WithLabelOffsets(draw + EndGame(0) + "exit.i"));
    p.code[size_t(drawCode)].locals = 1;
    o.events = {{8, 0, drawCode}};
    p.objects = {o};
    kit::RoomDef room{.name = "r_tiles", .width = 400, .height = 300};
    room.instances = {{.x = 0, .y = 0, .object = 0, .id = 100001}};
    p.rooms = {room};
    return p;
}

// Into a cleared 64 x 64 target, with the world matrix scaling by `scale` and shifting by (-dx, -dy):
// `tiled`; then the alpha of the target's pixel (32, 32) printed after `label`.
std::string AlphaAfter(const std::string& label, double dx, double dy, const std::string& tiled, double scale = 1) {
    return Drop(Invoke("surface_set_target", {G("target")})) + Drop(Invoke("draw_clear_alpha", {Num(0), Num(0)})) +
           Drop(Invoke("matrix_set", {Num(2), Invoke("matrix_build", {Num(-dx), Num(-dy), Num(0), Num(0), Num(0), Num(0),
                                                                          Num(scale), Num(scale), Num(1)})})) +
           Drop(tiled) + Drop(Invoke("matrix_set", {Num(2), Invoke("matrix_build_identity")})) +
           Drop(Invoke("surface_reset_target")) +
           Show(Concat(Str(label + " alpha "),
                       Text(Invoke("floor", {Invoke("surface_getpixel_ext", {G("target"), Num(32), Num(32)}) +
                                                 Num(16777216) + "div.v.v\n"}))));
}

TEST(TiledTransformsGame, TiledSurfacesAndSpritesCoverTheRoomAreaTheWorldMatrixBringsIntoView) {
    std::string draw = SetG("target", Invoke("surface_create", {Num(64), Num(64)})) +
                       SetG("tile", Invoke("surface_create", {Num(8), Num(8)})) +
                       Drop(Invoke("surface_set_target", {G("tile")})) +
                       Drop(Invoke("draw_clear_alpha", {Num(255), Num(1)})) + Drop(Invoke("surface_reset_target"));
    struct Case {
        const char* label;
        std::string call;
    } cases[] = {
        {"surface", Invoke("draw_surface_tiled", {G("tile"), Num(0), Num(0)})},
        {"surface_ext", Invoke("draw_surface_tiled_ext", {G("tile"), Num(0), Num(0), Num(1), Num(1), Num(16777215), Num(1)})},
        {"vector", Invoke("draw_sprite_tiled", {Num(kSpriteVector), Num(0), Num(0), Num(0)})},
        {"sprite", Invoke("draw_sprite_tiled", {Num(kSpriteTile), Num(0), Num(0), Num(0)})},
    };
    for (const Case& c : cases) {
        draw += AlphaAfter(std::string(c.label) + " plain", 0, 0, c.call);
        draw += AlphaAfter(std::string(c.label) + " shifted", 200, 150, c.call);
        // Halved: the room's tiles from (0, 0) to (130, 130) fill the target, not only those over it.
        draw += AlphaAfter(std::string(c.label) + " halved", 0, 0, c.call, 0.5);
    }
    draw += Drop(Invoke("surface_free", {G("tile")})) + Drop(Invoke("surface_free", {G("target")}));
    kit::Package game = DrawGame(draw);
    const GameResult run = RunGame(game);
    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
    for (const Case& c : cases) {
        // Plain, the target is covered; shifted, the room's middle is brought onto it and covers it.
        EXPECT_GT(run.NumberAfter(std::string(c.label) + " plain alpha "), 240) << c.label << "\n" << run.output;
        if (std::string(c.label) == "sprite") continue;  // tiles over the view, whatever the matrix
        EXPECT_GT(run.NumberAfter(std::string(c.label) + " shifted alpha "), 240) << c.label << "\n" << run.output;
        EXPECT_GT(run.NumberAfter(std::string(c.label) + " halved alpha "), 240) << c.label << "\n" << run.output;
    }
}

}  // namespace

}  // namespace TiledTransforms_game
