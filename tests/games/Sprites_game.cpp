// Sprites from the package in a real run: instances take their collision shapes from their sprites,
// a precise sprite collides only where its mask is solid, a box sprite wherever its box is, and a
// scaled instance collides with its scaled box.
#include "games/GameRun.h"
#include "kit/SpriteWriter.h"

namespace Sprites_game {

namespace {

using games::EndGame;
using games::Print;

constexpr int32_t kStep = 3, kCollision = 4;
enum { kRing, kBox, kDot, kHoleDot, kEdgeDot, kBoxDot, kFarDot, kWideDot };

// A fourth sprite, when asked for, is broken: its masks do not fit its record, or its frame names
// bytes of the package that are not a page entry (its own record).
enum class Broken { kNone, kMasks, kFrameNotAnEntry };
kit::Package SpritesGame(Broken broken = Broken::kNone) {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    // A 32 x 32 ring, solid but for a 16 x 16 hole in the middle; a 32 x 32 box; a 4 x 4 dot.
    const auto ring = kit::MaskBits(32, 32, [](int32_t x, int32_t y) { return x < 8 || x >= 24 || y < 8 || y >= 24; });
    std::vector<kit::SpriteDef> sprites = {{.name = "spr_ring", .collision = kit::kCollisionPrecise, .xOrigin = 16, .yOrigin = 16,
                         .frames = {-1}, .masks = {ring}},
                        {.name = "spr_box", .xOrigin = 16, .yOrigin = 16, .frames = {-1}},
                        {.name = "spr_dot", .width = 4, .height = 4, .bboxRight = 3, .bboxBottom = 3, .xOrigin = 2,
                         .yOrigin = 2, .frames = {-1}}};
    if (broken == Broken::kMasks) sprites.push_back({.name = "spr_broken", .frames = {-1}, .maskCount = 1000});
    if (broken == Broken::kFrameNotAnEntry) sprites.push_back({.name = "spr_broken", .frames = {-1}});
    auto chunk = kit::AddSprites(p, sprites);
    if (broken == Broken::kFrameNotAnEntry)
        chunk->patch = [](kit::Out& out, size_t sprite, const kit::SpriteRecordLayout& r) {
            if (sprite == 3) out.Patch32(r.frames, r.record);
        };
    kit::ObjectDef ringObject{.name = "o_ring", .sprite = 0};
    ringObject.events = {{0, 0, p.AddCode("vsl_Object_o_ring_Create_0", "push.d 0\nconv.d.v\npop.v.v global.frames\nexit.i")},
                         {kStep, 0,
                          p.AddCode("vsl_Object_o_ring_Step_0",
                                    "push.v global.frames\npush.d 1\nadd.d.v\npop.v.v global.frames\n"
                                    "push.v global.frames\npush.d 3\ncmp.d.v eq\nbf done\n" +
                                        EndGame(0) + "done:\nexit.i")}};
    kit::ObjectDef boxObject{.name = "o_box", .sprite = 1};
    auto dot = [&](const char* name, int32_t other, const char* line) {
        kit::ObjectDef d{.name = name, .sprite = 2};
        d.events = {{kCollision, other,
                     p.AddCode(std::string("vsl_Object_") + name + "_Collision_" + std::to_string(other),
                               Print(line) + "exit.i")}};
        return d;
    };
    p.objects = {ringObject,
                 boxObject,
                 {.name = "o_unused"},
                 dot("o_hole_dot", kRing, "hole dot hits the ring"),
                 dot("o_edge_dot", kRing, "edge dot hits the ring"),
                 dot("o_box_dot", kBox, "box dot hits the box"),
                 dot("o_far_dot", kRing, "far dot hits the ring"),
                 dot("o_wide_dot", kBox, "wide dot hits the box")};
    kit::RoomDef room{.name = "r_sprites"};
    room.instances = {{.x = 100, .y = 100, .object = kRing, .id = 100001},
                      {.x = 100, .y = 200, .object = kBox, .id = 100002},
                      // In the ring's hole: the boxes overlap, the mask does not.
                      {.x = 100, .y = 100, .object = kHoleDot, .id = 100003},
                      // On the ring's solid edge.
                      {.x = 87, .y = 100, .object = kEdgeDot, .id = 100004},
                      // In the middle of the box sprite: no mask, the box decides.
                      {.x = 100, .y = 200, .object = kBoxDot, .id = 100005},
                      {.x = 300, .y = 300, .object = kFarDot, .id = 100006},
                      // 35 px left of the box's centre, drawn 12 times wide: its box reaches the box.
                      {.x = 65, .y = 200, .object = kWideDot, .id = 100007, .xscale = 12}};
    p.rooms = {room};
    p.gen8.roomOrder = {0};
    p.gen8.lastInstanceId = 100007;
    return p;
}

TEST(SpritesGame, InstancesCollideThroughTheirSpritesMasksAndBoxes) {
    kit::Package p = SpritesGame();
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0));
    EXPECT_TRUE(run.Has("edge dot hits the ring")) << run.output;
    EXPECT_TRUE(run.Has("box dot hits the box")) << run.output;
    EXPECT_TRUE(run.Has("wide dot hits the box")) << run.output;
    EXPECT_FALSE(run.Has("hole dot hits the ring")) << run.output;
    EXPECT_FALSE(run.Has("far dot hits the ring")) << run.output;
}

// A package whose sprite record does not fit its chunk, or whose frame is not one of the package's
// page entries, stops at load with a message naming the sprite.
TEST(SpritesGame, ACorruptSpriteRecordStopsTheLoadNamingTheSprite) {
    for (Broken broken : {Broken::kMasks, Broken::kFrameNotAnEntry}) {
        SCOPED_TRACE(int(broken));
        kit::Package bad = SpritesGame(broken);
        const games::GameResult run = games::RunGame(bad);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_FALSE(run.Has("edge dot hits the ring")) << run.output;
        EXPECT_TRUE(run.OutputContains("spr_broken")) << run.output << run.errors;
    }
}

}  // namespace

}  // namespace Sprites_game
