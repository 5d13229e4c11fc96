// The demo game as the build writes it (examples/demo): its run ends in the room drawn by layers,
// so the screenshot of the last frame shows that room scaled onto the display, with the Draw GUI
// bar over it. The positions and colours are the ones make_demo puts there.
#include <cmath>
#include <cstdlib>
#include <string>

#include "games/GameRun.h"
#include "kit/TextureWriter.h"

namespace Demo_game {

namespace {

struct Rgb {
    int r, g, b;
};

// The package's 0xAABBGGRR colours.
constexpr Rgb kSky{0x40, 0xA0, 0xE0}, kGrass{0x40, 0xB0, 0x30}, kBrick{0xC0, 0x40, 0x20}, kMortar{0x60, 0x20, 0x10},
    kWater{0x20, 0x60, 0xC0}, kStar{0xFF, 0xE0, 0x00}, kWhite{0xFF, 0xFF, 0xFF};

// Used only where the demo bundle was built.
#ifdef VANTLE_DEMO_BUNDLE
::testing::AssertionResult PixelIs(const kit::PngFile& image, int x, int y, Rgb want, const std::string& what) {
    if (!games::Inside(image, x, y))
        return ::testing::AssertionFailure() << what << ": (" << x << ", " << y << ") is off the image";
    const games::Rgba p = games::PixelAt(image, x, y);
    // Scaling the room onto the display filters; the samples sit inside areas of one colour.
    const bool near = std::abs(p.r - want.r) <= 3 && std::abs(p.g - want.g) <= 3 && std::abs(p.b - want.b) <= 3;
    if (near && p.a == 255) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what << " at (" << x << ", " << y << "): got " << p << " for " << want.r
                                         << "," << want.g << "," << want.b;
}
#endif

TEST(DemoGame, ScreenshotShowsTheLayeredRoomItsTilesSpritesAndGuiBar) {
#ifndef VANTLE_DEMO_BUNDLE
    GTEST_SKIP() << "the demo bundle is built with -DVANTLE_EXAMPLES=ON";
#else
    // Named members, not a structured binding: the lambdas below capture the image (clang 14 cannot
    // capture a binding).
    const auto shot = games::RunBundleScreenshot(VANTLE_DEMO_BUNDLE);
    const auto& run = shot.run;
    const auto& image = shot.image;
    EXPECT_TRUE(games::ExitedWith(run, 7));
    EXPECT_TRUE(games::LinesInOrder(run, {"demo: finisher created", "demo: ending the game", "###game_end###7"}));
    ASSERT_TRUE(image.ok) << run.output << run.errors;
    ASSERT_EQ(image.width, 1024u);
    ASSERT_EQ(image.height, 768u);

    // The 320 x 240 room fills the 4:3 display: a room pixel's centre lands at (x + 0.5) * 3.2. The
    // GUI, of no size of its own, takes the application surface's (the room's) and scales with it.
    const double scale = image.width / 320.0;
    auto room = [&](double x, double y, Rgb want, const std::string& what) {
        return PixelIs(image, int(std::floor((x + 0.5) * scale)), int(std::floor((y + 0.5) * scale)), want, what);
    };
    struct Sample {
        double x, y;
        Rgb colour;
        const char* what;
    } samples[] = {
        {300, 60, kSky, "the colour layer through the empty cells"},
        {8, 232, kGrass, "the ground tile of the bottom row"},
        {312, 216, kGrass, "the ground tile at the right edge"},
        {248, 216, kWater, "the water tile in the ground row"},
        {72, 198, kBrick, "the brick tile"},
        {72, 206, kMortar, "the mortar along the brick tile's bottom (the tile is upright)"},
        {56, 200, kSky, "the sky left of the bricks"},
        {8, 200, kWater, "the water tile the finisher wrote with tilemap_set"},
        {88, 200, kStar, "the star over the bricks (instances above tiles)"},
        {160, 96, kStar, "the star in the sky"},
        {264, 120, kStar, "the star on the right"},
        {160, 86, kSky, "the sky just above that star"},
    };
    for (const Sample& s : samples) EXPECT_TRUE(room(s.x, s.y, s.colour, s.what));
    EXPECT_TRUE(room(140, 30, kWhite, "the Draw GUI bar over the room"));
    EXPECT_TRUE(room(268, 44, kWhite, "the Draw GUI bar's far corner"));
    EXPECT_TRUE(room(276, 30, kSky, "the sky right of the Draw GUI bar"));
#endif
}

}  // namespace

}  // namespace Demo_game
