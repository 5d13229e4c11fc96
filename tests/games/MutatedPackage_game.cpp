// vantle on packages with a few bytes changed (fixed seeds, so every run tries the same ones): each
// either runs (exiting 0 or with the game's own code) or is refused or stopped with a message and a
// non-zero code. None may end by a signal or hang.
#include <filesystem>
#include <fstream>
#include <random>

#include "fuzz/FuzzGames.h"
#include "games/GameRun.h"

namespace MutatedPackage_game {

namespace {

struct Base {
    const char* name;
    kit::Package game;
    int code;  // what the game itself exits with
};

TEST(MutatedPackages, RunOrStopWithAMessageNeverBySignal) {
    std::vector<Base> bases;
    bases.push_back({"rooms", fuzz::RoomsGame(), 2});
    bases.push_back({"code", fuzz::CodeGame(false), 0});
    bases.push_back({"data", fuzz::DataGame(), 0});
    int mutants = 0, ran = 0;
    for (Base& base : bases) {
        const std::vector<uint8_t> original = base.game.Build();
        std::mt19937 random(20240601u + uint32_t(original.size()));
        for (int m = 0; m < 8; ++m, ++mutants) {
            std::vector<uint8_t> bytes = original;
            // One to eight bytes anywhere, each set to a random value or a value that often matters.
            const int changes = 1 + int(random() % 8);
            for (int c = 0; c < changes; ++c) {
                static const uint8_t kTelling[] = {0x00, 0xFF, 0x7F, 0x80, 0x01, 0x10};
                const size_t at = random() % bytes.size();
                bytes[at] = random() % 2 ? uint8_t(random()) : kTelling[random() % sizeof kTelling];
            }
            const std::string dir = games::FreshDir(std::string("mutated-") + base.name + "-" + std::to_string(m));
            std::filesystem::create_directories(dir + "/games");
            std::ofstream(dir + "/games/game.ios", std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            games::RunOptions options;
            options.frames = 30;
            options.timeoutSeconds = 60;
            const games::GameResult run = games::RunBundle(dir, options);
            const std::string what = std::string(base.name) + " mutant " + std::to_string(m);
            EXPECT_EQ(run.signal, 0) << what << " ended by a signal\n" << run.output << run.errors;
            EXPECT_FALSE(run.timedOut) << what;
            if (run.exitCode == 0 || run.exitCode == base.code) {
                ++ran;
                continue;
            }
            // Refused or stopped: the reason is printed.
            EXPECT_TRUE(run.OutputContains("ERROR") || run.OutputContains("corrupt") ||
                        run.OutputContains("could not be started") || run.OutputContains("Unable") ||
                        !run.errors.empty())
                << what << " exited " << run.exitCode << " without a message\n" << run.output << run.errors;
        }
    }
    RecordProperty("ran", ran);
    RecordProperty("mutants", mutants);
}

}  // namespace

}  // namespace MutatedPackage_game
