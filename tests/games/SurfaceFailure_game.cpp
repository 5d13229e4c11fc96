// A surface whose texture or framebuffer cannot be made is not handed to the game: with memory short
// (no single block as large as a 16384 x 16384 texture can be had), surface_create gives -1, the
// surface does not exist, the console says why, and the game goes on drawing its other surfaces.
#include <string>

#include "games/GameExpr.h"
#include "games/GameRun.h"
#include "games/SurfaceGames.h"

namespace SurfaceFailure_game {

namespace {

using namespace gamecode;
using games::Rgba;
using games::surface::Said;

constexpr int kEndFrame = 5;
// Below the 1 GiB of the largest texture, and far above what the run itself needs.
constexpr int kMemoryCapMegabytes = 768;
constexpr double kRed = 255;  // c_red

// The create event asks for a surface of the largest size, one wider than any texture and a small
// one; each frame the small one is cleared red and drawn at (8, 8) of a 64 x 48 room.
kit::Package FailingSurfaceGame() {
    const std::string create =
        SetGlobal("f", Num(0)) + SetGlobal("big", Call("surface_create", {Num(16384), Num(16384)})) +
        Said("big", Global("big")) + Said("big exists", Call("surface_exists", {Global("big")})) +
        SetGlobal("wide", Call("surface_create", {Num(100000), Num(4)})) + Said("wide", Global("wide")) +
        SetGlobal("small", Call("surface_create", {Num(16), Num(16)})) +
        Said("small exists", Call("surface_exists", {Global("small")}));
    const std::string draw = Do("surface_set_target", {Global("small")}) + Do("draw_clear_alpha", {Num(kRed), Num(1)}) +
                             Do("surface_reset_target") + Do("draw_surface", {Global("small"), Num(8), Num(8)});
    const std::string step = SetGlobal("f", Add(Global("f"), Num(1))) + InFrame(kEndFrame, games::EndGame(0));
    return games::surface::MainObjectGame(create, step, draw);
}

TEST(SurfaceFailureGame, ASurfaceWhoseTextureCannotBeMadeIsMinusOneAndTheGameDrawsOn) {
    kit::Package game = FailingSurfaceGame();
    const games::Screenshot shot = games::surface::RunShortOfMemory(game, kMemoryCapMegabytes);
    const games::GameResult& run = shot.run;
    const std::string all = run.output + run.errors;
    ASSERT_TRUE(games::ExitedWith(run, 0)) << all;
    EXPECT_TRUE(games::LinesInOrder(run, {"big -1", "big exists 0", "wide -1", "small exists 1", "###game_end###0"})) << all;
    // Why, in the framebuffer's words and the surface's.
    EXPECT_NE(all.find("CreateTexture(): Ooops frame buffer Kaput(1)"), std::string::npos) << all;
    EXPECT_NE(all.find("Surface 16384x16384 not made: its texture or framebuffer could not be made"), std::string::npos) << all;
    EXPECT_NE(all.find("Surface 100000x4 not made: the largest texture is"), std::string::npos) << all;
    // The frames after it drew: the small surface red at (8, 8) to (23, 23), the room's black around it.
    ASSERT_TRUE(shot.image.ok) << all;
    EXPECT_EQ(shot.At(8, 8), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(shot.At(23, 23), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(shot.At(40, 30), (Rgba{0, 0, 0, 255}));
}

}  // namespace

}  // namespace SurfaceFailure_game
