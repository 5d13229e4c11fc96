// Generated programs of compiler-shaped code (kit/ProgramGen.h) in a game run by the real vantle:
// every program's scripts load with the game (the load-time check refuses none) and the create
// event prints each program's trace, which must be what the statements mean, in the threaded and
// the plain loop. Fixed seeds and fresh ones; a failure names the seeds.
#include <chrono>
#include <cstdio>
#include <utility>
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameRun.h"
#include "kit/ProgramGen.h"

namespace GeneratedPrograms_game {

namespace {

using namespace games;
namespace gen = kit::programgen;

std::string CallByName(const char* name, int argc) {
    return std::string("call.i ") + name + ", " + std::to_string(argc) + "\n";
}

TEST(GeneratedProgramsGame, EveryProgramLoadsAndPrintsItsTraceInBothLoops) {
    std::vector<uint64_t> seeds;
    for (uint64_t s = 1001; s <= 1016; ++s) seeds.push_back(s);
    const uint64_t fresh = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    for (uint64_t s = 0; s < 16; ++s) seeds.push_back(fresh + s * 104729);
    std::string create, named;
    std::vector<std::string> expected;
    std::vector<std::pair<std::string, gen::Unit>> scripts;  // in SCPT order
    int32_t statements = 0;
    for (uint64_t seed : seeds) {
        named += " " + std::to_string(seed);
        const gen::Program program = gen::Generate(seed);
        const int main = int(scripts.size());
        scripts.push_back({"gen_" + std::to_string(seed), gen::MainUnit(CallByName, '%', main + 1)});
        for (size_t k = 0; k < program.functions.size(); ++k) {
            scripts.push_back({"gen_" + std::to_string(seed) + "_" + std::to_string(k),
                               gen::FunctionUnit(program.functions[k], CallByName, '%', main + 1)});
            statements += int32_t(program.functions[k].size());
        }
        create += Show(CallScript(main));
        char text[32];
        std::snprintf(text, sizeof text, "%lld", (long long)gen::Expected(program));
        expected.push_back(text);
    }
    kit::Package game = kit::SingleRoomGame(Show(Str("begin")) + create + Show(Str("end")) + EndGame(0) + "exit.i\n");
    for (const auto& [name, unit] : scripts)
        game.scripts.push_back({name, game.AddCode(name, WithLabelOffsets(unit.source), uint16_t(unit.locals), 0)});
    for (const bool plain : {false, true}) {
        SCOPED_TRACE(std::string(plain ? "plain loop" : "threaded loop") + ", seeds" + named);
        const GameResult run = RunWithLoop(game, plain);
        EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
        EXPECT_EQ(LinesBetween(run, "begin", "end"), expected) << run.errors;
    }
    EXPECT_GT(statements, int32_t(seeds.size()));
}

}  // namespace

}  // namespace GeneratedPrograms_game
