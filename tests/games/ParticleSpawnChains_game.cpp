// Two particle types stepping into each other: the live count triples every frame until the
// system's maximum, and from then on the maximum cuts up to a million spawns a frame; it is named
// in one console line a frame, not one a spawn.
#include <algorithm>

#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace ParticleSpawnChains_game {

namespace {

using namespace gamecode;

TEST(ParticleSpawnChainsGame, TypesSteppingIntoEachOtherNameTheMaximumOnceAFrame) {
    std::string create = SetGlobal("sys", Call("part_system_create"));
    create += SetGlobal("a", Call("part_type_create"));
    create += SetGlobal("b", Call("part_type_create"));
    create += Do("part_type_step", {Global("a"), Num(1), Global("b")});
    create += Do("part_type_step", {Global("b"), Num(1), Global("a")});
    create += Do("part_particles_create", {Global("sys"), Num(0), Num(0), Global("a"), Num(1)});
    // Millions of particles drawn each frame would only slow the run: the count is what is checked.
    create += Do("part_system_automatic_draw", {Global("sys"), Num(0)});
    const std::string step =
        Show(Add(Str("count "), Call("string", {Call("part_particles_count", {Global("sys")})}))) + "exit.i";
    kit::Package p = games::SingleRoomGame(create + "exit.i", step);
    games::RunOptions options;
    options.frames = 15;  // the maximum is reached in the 13th update
    // Millions of particles a frame under the sanitizers on a loaded machine: the time-out only
    // guards against a hang.
    options.timeoutSeconds = 600;
    const games::GameResult run = games::RunGame(p, options);
    EXPECT_EQ(run.signal, 0) << run.errors;
    EXPECT_TRUE(run.Has("count 1048576"));
    const auto lines = std::count_if(run.lines.begin(), run.lines.end(), [](const std::string& line) {
        return line.find("holds at most") != std::string::npos;
    });
    EXPECT_LE(lines, 15) << "console lines naming the maximum in 15 frames";
}

}  // namespace

}  // namespace ParticleSpawnChains_game
