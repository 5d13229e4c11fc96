// Image files a game adds sprites from that would cost it minutes and gigabytes: a damaged JPEG whose
// header claims a huge picture, one that claims a moderate picture its data do not hold, a valid GIF
// of a few bytes with a huge logical screen (and one with a screen a device could hold but its bytes
// do not describe), and a PNG wider than a device takes. Each is refused at
// once (sprite_add gives -1) with a line saying why, and a sound image beside them still loads. The
// game is not timed: before these were refused, the first and third ran for minutes.
#include "Files/Graphics_API/ImageFixtures.h"
#include "games/GameCode.h"

namespace HostileImages_game {

namespace {

using namespace games;
using imagefix::Bytes;

// A baseline JPEG of 64 x 64 noisy pixels whose frame header is made to claim width x height: the
// scan holds 64 x 64 of data, then the end marker.
Bytes JPEGClaiming(int width, int height) {
    std::vector<uint8_t> rgb(64 * 64 * 3);
    uint32_t seed = 7;
    for (uint8_t& c : rgb) c = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    Bytes b = imagefix::EncodeJPEG(rgb.data(), 64, 64, 3);
    for (size_t i = 0; i + 8 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xC0) {
            b[i + 5] = uint8_t(height >> 8), b[i + 6] = uint8_t(height);
            b[i + 7] = uint8_t(width >> 8), b[i + 8] = uint8_t(width);
            break;
        }
    return b;
}

TEST(HostileImagesGame, DamagedAndOversizedImagesAreRefusedAtOnce) {
    const char* files[] = {"damaged.jpg", "short.jpg", "screen.gif", "screen4096.gif", "wide.png"};
    std::string create;
    for (const char* file : files)
        create += Show(Invoke("sprite_add", {Str(file), Num(1), Num(0), Num(0), Num(0), Num(0)}));
    create += SetSelf("good", Invoke("sprite_add", {Str("good.jpg"), Num(1), Num(0), Num(0), Num(0), Num(0)}));
    create += Show(Self("good"));
    create += Show(Invoke("sprite_get_width", {Self("good")}));
    kit::Package game = kit::SingleRoomGame(create + EndGame(0) + "exit.i");

    RunOptions options;
    options.prepare = [](const std::string& bundle) {
        kit::WriteSideFile(bundle, "games/damaged.jpg", JPEGClaiming(16384, 16384));
        // Within what its length may describe: only the damage refuses it.
        kit::WriteSideFile(bundle, "games/short.jpg", JPEGClaiming(1024, 1024));
        // 35 bytes: a 16384 x 16384 screen around one pixel.
        imagefix::GIFSpec gif;
        gif.screenWidth = gif.screenHeight = 16384;
        gif.globalColours = {255, 0, 0, 0, 0, 255};
        gif.raster = {1};
        kit::WriteSideFile(bundle, "games/screen.gif", imagefix::EncodeGIF(gif));
        // A screen a device could hold, still far more than 35 bytes describe.
        gif.screenWidth = gif.screenHeight = 4096;
        kit::WriteSideFile(bundle, "games/screen4096.gif", imagefix::EncodeGIF(gif));
        // 8193 x 8192 pixels of one palette colour, a bit each: sound, but past a device's 8192².
        imagefix::PNGSpec png;
        png.width = 8193;
        png.height = 8192;
        png.colourType = 3;
        png.bitDepth = 1;
        png.palette = {0, 0, 255};
        png.rows.assign(size_t((8193 + 7) / 8) * 8192, 0);
        kit::WriteSideFile(bundle, "games/wide.png", imagefix::EncodePNG(png));
        std::vector<uint8_t> grey(48 * 32, 0x80);
        kit::WriteSideFile(bundle, "games/good.jpg", imagefix::EncodeJPEG(grey.data(), 48, 32, 1));
    };
    const GameResult run = RunGame(game, options);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {
        "ReadJPEG :: a 16384 x 16384 image is refused: more pixels than this device takes", "-1",
        "-1",
        "ReadGIF :: a 16384 x 16384 image is refused: more pixels than this device takes", "-1",
        "ReadGIF :: a 4096 x 4096 image is refused: more pixels than its data can describe", "-1",
        "ReadPNG :: a 8193 x 8192 image is refused: more pixels than this device takes", "-1",
        "0", "48",
        "###game_end###0"})) << run.output;
    EXPECT_FALSE(run.OutputContains("ReadJPEG :: a 1024")) << "refused for its damage, not its size";
}

}  // namespace

}  // namespace HostileImages_game
