// Precise package sprites whose frames change while the game runs: a sprite replaced by an image
// file, one assigned a run-time sprite, and a run-time sprite assigned a package sprite. Each is
// asked with collision_point where the old record's mask and the new frames disagree: the masks
// of the package record describe the record's frames only (read with another sprite's size they
// lie past the record), and a copy of a package sprite collides as the original does.
#include "Files/Graphics_API/ImageFixtures.h"
#include "games/GameCode.h"
#include "kit/SpriteWriter.h"

namespace PackageMasks_game {

namespace {

using namespace games;

constexpr int kSolid = 256;

std::string Global(const std::string& name) { return "push.v global." + name + "\n"; }
std::string SetGlobal(const std::string& name, const std::string& value) { return value + "pop.v.v global." + name + "\n"; }

// collision_point(x, y, o_game, precise, not me: false): the game's one instance or noone (-4).
std::string ShowPoint(int x, int y) {
    return Show(Invoke("collision_point", {Num(x), Num(y), Num(0), Num(1), Num(0)}));
}

TEST(PackageMasksGame, ReplacedAndAssignedSpritesCollideWithTheirNewFrames) {
    std::string create;
    // The package sprite: a 16 x 16 opaque frame whose record mask holds only the pixel (15, 15).
    create += SetSelf("sprite_index", Num(0));
    create += ShowPoint(5, 0);
    create += ShowPoint(15, 15);
    // A solid 256 x 256 image.
    create += SetGlobal("solid", Invoke("sprite_add", {Str("solid.png"), Num(1), Num(0), Num(0), Num(0), Num(0)}));
    create += Show(Global("solid"));
    // Replaced by the image (precise, its background kept, so no mask of its own is built): solid
    // everywhere, out to its far corner.
    create += Show(Invoke("sprite_replace", {Num(0), Str("solid.png"), Num(1), Num(0), Num(0), Num(0), Num(0)}));
    create += Show(Invoke("sprite_get_width", {Num(0)}));
    create += ShowPoint(5, 0);
    create += ShowPoint(200, 3);
    create += ShowPoint(kSolid - 1, kSolid - 1);
    // A second package sprite assigned the replaced one: the same.
    create += Drop(Invoke("sprite_assign", {Num(1), Num(0)}));
    create += SetSelf("sprite_index", Num(1));
    create += ShowPoint(5, 0);
    create += ShowPoint(kSolid - 1, kSolid - 1);
    // The image assigned the third package sprite: it collides as that sprite does, by its mask.
    create += Drop(Invoke("sprite_assign", {Global("solid"), Num(2)}));
    create += SetSelf("sprite_index", Global("solid"));
    create += Show(Invoke("sprite_get_width", {Global("solid")}));
    create += ShowPoint(5, 0);
    create += ShowPoint(15, 15);

    kit::Package game = kit::SingleRoomGame(create + EndGame(0) + "exit.i");
    const auto mask = kit::MaskBits(16, 16, [](int32_t x, int32_t y) { return x == 15 && y == 15; });
    std::vector<kit::SpriteDef> sprites;
    for (const char* name : {"spr_replaced", "spr_assigned", "spr_source"})
        sprites.push_back({.name = name, .width = 16, .height = 16, .bboxRight = 15, .bboxBottom = 15,
                           .collision = kit::kCollisionPrecise,
                           .frames = kit::AddSpriteFrames(game, 16, 16, 1, {0xFF00FF00u}), .masks = {mask}});
    kit::AddSprites(game, sprites);
    RunOptions options;
    options.prepare = [](const std::string& bundle) {
        const std::vector<uint8_t> solid(size_t(kSolid) * kSolid * 4, 0xFF);
        kit::WriteSideFile(bundle, "games/solid.png", imagefix::EncodePNGRGBA(solid.data(), kSolid, kSolid));
    };
    const GameResult run = RunGame(game, options);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    const std::string hit = "ref 100001";
    EXPECT_TRUE(LinesInOrder(run, {
        "-4", hit,                 // the record's mask: only its one pixel
        "3",                       // the image's sprite
        "1", "256", hit, hit, hit, // replaced
        hit, hit,                  // assigned the replaced sprite
        "16", "-4", hit,           // the image assigned the package sprite
        "###game_end###0"})) << run.output;
}

// One mask for all frames (sprite_collision_mask without separate masks) holds the pixels of every
// frame, whichever frame is shown: a strip of two 16 x 16 frames, the first opaque only in its
// top-left corner and the second only in its bottom-right one.
TEST(PackageMasksGame, OneMaskForAllFramesHoldsEveryFramesPixels) {
    std::string create;
    create += SetGlobal("s", Invoke("sprite_add", {Str("corners.png"), Num(2), Num(0), Num(0), Num(0), Num(0)}));
    // Not separate, the full box, precise, no tolerance.
    create += Drop(Invoke("sprite_collision_mask",
                          {Global("s"), Num(0), Num(1), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0)}));
    create += SetSelf("sprite_index", Global("s"));
    for (int frame : {0, 1}) {
        create += SetSelf("image_index", Num(frame));
        create += ShowPoint(1, 1);
        create += ShowPoint(14, 14);
        create += ShowPoint(8, 8);
    }
    kit::Package game = kit::SingleRoomGame(create + EndGame(0) + "exit.i");
    RunOptions options;
    options.prepare = [](const std::string& bundle) {
        std::vector<uint8_t> strip(size_t(32) * 16 * 4, 0);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 32; ++x)
                if ((x < 4 && y < 4) || (x >= 28 && y >= 12)) {
                    uint8_t* p = &strip[(size_t(y) * 32 + size_t(x)) * 4];
                    p[0] = p[3] = 0xFF;
                }
        kit::WriteSideFile(bundle, "games/corners.png", imagefix::EncodePNGRGBA(strip.data(), 32, 16));
    };
    const GameResult run = RunGame(game, options);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    const std::string hit = "ref 100001";
    EXPECT_TRUE(LinesInOrder(run, {hit, hit, "-4", hit, hit, "-4", "###game_end###0"})) << run.output;
}

}  // namespace

}  // namespace PackageMasks_game
