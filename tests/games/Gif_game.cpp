// The gif_* built-ins in a real run: an empty GIF finished into a buffer is the 782-byte GIF87a file,
// the background colour picks its fixed-palette index, gif_save writes the file into the save area
// and ends the handle, a frame from a missing surface is refused, and a GIF left open ends with the game.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "games/GameExpr.h"

namespace Gif_game {

namespace {

using namespace gamecode;
namespace fs = std::filesystem;

constexpr int kBufferU8 = 1;

std::string Peek(const std::string& buffer, int offset) {
    return Call("buffer_peek", {buffer, Num(offset), Num(kBufferU8)});
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

TEST(GifGame, AnEmptyGifFinishedIntoABufferIsHeaderPaletteAndTrailer) {
    std::string create = SetGlobal("g", Call("gif_open", {Num(320), Num(240)}));
    create += SetGlobal("b", Call("gif_save_buffer", {Global("g")}));
    // The encoder wrote 782 bytes at the position of a grow buffer.
    create += ShowString(Call("buffer_tell", {Global("b")}));
    for (int i = 0; i < 6; ++i) create += ShowString(Call("chr", {Peek(Global("b"), i)}));
    create += ShowString(Peek(Global("b"), 10));  // 0xF7
    create += ShowString(Peek(Global("b"), 11));  // background 0
    create += ShowString(Peek(Global("b"), 781));  // trailer 0x3B
    // The handle is finished: it can be neither saved nor finished again.
    create += ShowString(Call("gif_save_buffer", {Global("g")}));
    // Red background: fixed-palette index 224 (red level 7, green 0, blue 0).
    create += SetGlobal("r", Call("gif_save_buffer", {Call("gif_open", {Num(64), Num(64), Num(255)})}));
    create += ShowString(Peek(Global("r"), 11));
    kit::Package game = games::SingleRoomGame(create + games::EndGame(0) + "exit.i");
    const games::GameResult run = games::RunGame(game);
    EXPECT_TRUE(games::ExitedWith(run, 0));
    EXPECT_TRUE(games::LinesInOrder(run, {"782", "G", "I", "F", "8", "7", "a", "247", "0", "59", "-1", "224",
                                          "###game_end###0"}));
}

TEST(GifGame, SaveWritesTheFileOnceAndAMissingSurfaceGivesNoFrame) {
    std::string create = SetGlobal("g", Call("gif_open", {Num(32), Num(16)}));
    // No surface exists: the frame is refused.
    create += ShowString(Call("gif_add_surface", {Global("g"), Num(0), Num(5)}));
    create += ShowString(Call("gif_add_surface", {Global("g"), Num(0), Num(5), Num(1), Num(1), Num(0)}));
    create += ShowString(Call("gif_save", {Global("g"), Str("clips/empty.gif")}));
    create += ShowString(Call("gif_save", {Global("g"), Str("clips/again.gif")}));
    create += ShowString(Call("file_exists", {Str("clips/empty.gif")}));
    // A GIF never finished ends with the game.
    create += SetGlobal("open", Call("gif_open", {Num(8), Num(8)}));
    kit::Package game = games::SingleRoomGame(create + games::EndGame(3) + "exit.i");
    games::RunOptions options;
    options.saveDir = games::FreshDir("save");
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_TRUE(games::ExitedWith(run, 3));
    EXPECT_TRUE(games::LinesInOrder(run, {"-1", "-1", "0", "-1", "1", "###game_end###3"}));
    const std::string file = ReadFile(fs::path(options.saveDir) / "clips" / "empty.gif");
    ASSERT_EQ(file.size(), 782u);
    EXPECT_EQ(file.substr(0, 6), "GIF87a");
    EXPECT_EQ(uint8_t(file[6]), 32);
    EXPECT_EQ(uint8_t(file[8]), 16);
    EXPECT_FALSE(fs::exists(fs::path(options.saveDir) / "clips" / "again.gif"));
}

TEST(GifGame, OpeningWithoutBothDimensionsIsAnError) {
    kit::Package game = games::SingleRoomGame(Do("gif_open", {Num(320)}) + games::EndGame(0) + "exit.i");
    const games::GameResult run = games::RunGame(game);
    EXPECT_TRUE(run.OutputContains("gif_open: must specify dimensions for gif")) << run.output;
    EXPECT_FALSE(run.Has("###game_end###0"));
}

}  // namespace

}  // namespace Gif_game
