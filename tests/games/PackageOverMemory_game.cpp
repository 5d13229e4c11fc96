// A package larger than the memory a run may take: the block it is read into cannot be had, the
// console says how many bytes were asked for, nothing of the game runs, and the process ends with a
// failure status the shell sees.
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "games/GameRun.h"

namespace PackageOverMemory_game {

namespace {

// No single block above this many megabytes; far above what the run itself needs.
constexpr int kMemoryCapMegabytes = 48;

// A one-room game that says it ran, with a sound whose bytes make the package larger than the cap.
kit::Package GameLargerThan(int megabytes) {
    kit::Package game = kit::SingleRoomGame(games::Print("the game ran") + games::EndGame(0) + "exit.i");
    game.sounds = {{.name = "snd_large", .kind = kit::kSoundWav, .audioIndex = 0}};
    game.audio = {std::vector<uint8_t>(size_t(megabytes + 8) << 20, 0)};
    return game;
}

TEST(PackageOverMemoryGame, APackageTooLargeForMemoryIsRefusedWithTheSizeAskedFor) {
    kit::Package small = kit::SingleRoomGame(games::Print("the game ran") + games::EndGame(0) + "exit.i");
    games::RunOptions options;
    options.memoryCapMegabytes = kMemoryCapMegabytes;
    options.frames = 5;
    // Live fixture: under the same cap, a package that fits runs to its end.
    const games::GameResult fits = games::RunGame(small, options);
    ASSERT_TRUE(games::ExitedWith(fits, 0)) << fits.output << fits.errors;
    ASSERT_TRUE(fits.Has("the game ran")) << fits.output;

    kit::Package large = GameLargerThan(kMemoryCapMegabytes);
    const games::GameResult run = games::RunGame(large, options);
    const std::string all = run.output + run.errors;
    EXPECT_FALSE(run.timedOut) << all;
    EXPECT_EQ(run.signal, 0) << all;
    EXPECT_EQ(run.exitCode, 1) << all;
    EXPECT_FALSE(run.Has("the game ran")) << all;
    // The whole file and its terminator in one block.
    std::error_code failed;
    const uintmax_t bytes = std::filesystem::file_size(run.bundleDir + "/games/game.ios", failed);
    ASSERT_FALSE(failed) << run.bundleDir;
    ASSERT_GT(bytes, uintmax_t(kMemoryCapMegabytes) << 20);
    EXPECT_TRUE(run.Has("Memory allocation failed: Attempting to allocate " + std::to_string(bytes + 1) + " bytes")) << all;
    EXPECT_TRUE(run.HasPrefix("Unable to find game!!: ")) << all;
}

}  // namespace

}  // namespace PackageOverMemory_game
