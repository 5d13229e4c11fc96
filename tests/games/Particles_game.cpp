// Particle systems in a real run: a seeded game bursts from one emitter, streams from another and
// steps one type into a second, printing the live count every frame and the resource report at the
// end; two runs print the same. A system with automatic update off holds its particles until the
// game updates it.
#include <algorithm>

#include "games/GameExpr.h"

namespace Particles_game {

namespace {

using namespace gamecode;

// Counts the steps in global.f (set to 0 by the create event).
std::string CountStep() { return SetGlobal("f", Add(Global("f"), Num(1))); }

games::GameResult RunEmitters() {
    std::string create = SetGlobal("f", Num(0));
    create += Do("random_set_seed", {Num(4242)});
    create += SetGlobal("sys", Call("part_system_create"));
    create += SetGlobal("spark", Call("part_type_create"));
    create += SetGlobal("ember", Call("part_type_create"));
    create += Do("part_type_life", {Global("spark"), Num(4), Num(12)});
    create += Do("part_type_speed", {Global("spark"), Num(1), Num(3), Num(0), Num(0.5)});
    create += Do("part_type_direction", {Global("spark"), Num(0), Num(360), Num(0), Num(4)});
    create += Do("part_type_step", {Global("spark"), Num(-3), Global("ember")});
    create += Do("part_type_life", {Global("ember"), Num(2), Num(6)});
    create += Do("part_type_gravity", {Global("ember"), Num(0.5), Num(270)});
    create += Do("part_type_colour_rgb", {Global("ember"), Num(100), Num(255), Num(0), Num(80), Num(0), Num(10)});
    create += SetGlobal("burst", Call("part_emitter_create", {Global("sys")}));
    create += SetGlobal("stream", Call("part_emitter_create", {Global("sys")}));
    create += Do("part_emitter_region", {Global("sys"), Global("burst"), Num(10), Num(90), Num(10), Num(50), Num(1), Num(1)});
    create += Do("part_emitter_region", {Global("sys"), Global("stream"), Num(0), Num(200), Num(100), Num(100), Num(3), Num(0)});
    create += Do("part_emitter_burst", {Global("sys"), Global("burst"), Global("spark"), Num(20)});
    create += Do("part_emitter_stream", {Global("sys"), Global("stream"), Global("spark"), Num(-2)});
    // One step of the spark in its creation frame (the burst shows before any update).
    create += ShowString(Call("part_particles_count", {Global("sys")}));
    std::string step = CountStep();
    step += Show(Add(Str("count "), Call("string", {Call("part_particles_count", {Global("sys")})})));
    step += InFrame(12, Do("debug_event", {Str("ResourceCounts")}) + games::EndGame(0));
    kit::Package p = games::SingleRoomGame(create + "exit.i", step + "exit.i");
    return games::RunGame(p);
}

// The per-frame count lines of a run (the rest names the run's own folder).
std::vector<std::string> Counts(const games::GameResult& run) {
    std::vector<std::string> counts;
    for (const std::string& line : run.lines)
        if (line.rfind("count ", 0) == 0) counts.push_back(line);
    return counts;
}

TEST(ParticlesGame, BurstsStreamsAndStepsRepeatUnderOneSeedAndShowInTheReport) {
    const games::GameResult first = RunEmitters();
    ASSERT_TRUE(games::ExitedWith(first, 0));
    EXPECT_TRUE(games::LinesInOrder(first, {"20", "Resource Counts", "Particle Systems: 1", "Particle Emitters: 2",
                                            "Particle Types: 2", "###game_end###0"}));
    const std::vector<std::string> counts = Counts(first);
    ASSERT_EQ(counts.size(), 12u);
    EXPECT_NE(counts.front(), counts.back());  // the particles live, die and spawn
    const games::GameResult second = RunEmitters();
    ASSERT_TRUE(games::ExitedWith(second, 0));
    EXPECT_EQ(counts, Counts(second));
}

TEST(ParticlesGame, AutomaticUpdateOffHoldsTheCountUntilTheGameUpdates) {
    std::string create = SetGlobal("f", Num(0));
    create += SetGlobal("held", Call("part_system_create"));
    create += SetGlobal("free", Call("part_system_create"));
    create += SetGlobal("t", Call("part_type_create"));
    create += Do("part_type_life", {Global("t"), Num(3), Num(3)});
    create += Do("part_system_automatic_update", {Global("held"), Num(0)});
    create += Do("part_particles_create", {Global("held"), Num(0), Num(0), Global("t"), Num(5)});
    create += Do("part_particles_create", {Global("free"), Num(0), Num(0), Global("t"), Num(5)});
    std::string step = CountStep();
    step += Show(Add(Add(Str("held "), Call("string", {Call("part_particles_count", {Global("held")})})),
                     Add(Str(" free "), Call("string", {Call("part_particles_count", {Global("free")})}))));
    step += InFrame(5, Do("part_system_update", {Global("held")}) + Do("part_system_update", {Global("held")}) +
                           Do("part_system_update", {Global("held")}) +
                           ShowString(Call("part_particles_count", {Global("held")})) + games::EndGame(0));
    kit::Package p = games::SingleRoomGame(create + "exit.i", step + "exit.i");
    const games::GameResult run = games::RunGame(p);
    ASSERT_TRUE(games::ExitedWith(run, 0));
    EXPECT_TRUE(games::LinesInOrder(run, {"held 5 free 5", "held 5 free 5", "held 5 free 5", "held 5 free 0",
                                          "held 5 free 0", "0", "###game_end###0"}));
}

TEST(ParticlesGame, ATypeSteppingIntoItselfEndsTheGameFromTheFramesUpdate) {
    std::string create = SetGlobal("sys", Call("part_system_create"));
    create += SetGlobal("t", Call("part_type_create"));
    create += Do("part_type_step", {Global("t"), Num(1), Global("t")});
    create += Do("part_particles_create", {Global("sys"), Num(0), Num(0), Global("t"), Num(1)});
    create += games::Print("made");
    kit::Package p = games::SingleRoomGame(create + "exit.i", games::Print("stepped") + "exit.i");
    games::RunOptions options;
    options.frames = 5;
    const games::GameResult run = games::RunGame(p, options);
    EXPECT_EQ(run.signal, 0);
    EXPECT_TRUE(games::LinesInOrder(run, {"made", "stepped"}));
    EXPECT_TRUE(run.OutputContains("Error: a particle cannot spawn another of the same type"));
    // The error ends the game in the first frame's update: its step event runs once.
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), std::string("stepped")), 1) << run.exitCode;
}

}  // namespace

}  // namespace Particles_game
