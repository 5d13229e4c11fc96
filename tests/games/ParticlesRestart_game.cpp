// Particle systems through game_restart and game_end: a game with systems, emitters that stream and
// types stepping into each other restarts, makes its systems again and ends; it ends with its exit
// code and, under the sanitizer build, without a leak. Particle built-ins given arguments of the
// wrong kind stop the game with the getter's error, not a crash.
#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace ParticlesRestart_game {

namespace {

using namespace gamecode;

std::string MakeSystems() {
    std::string code = SetSelf("sys", Call("part_system_create"));
    code += SetSelf("a", Call("part_type_create"));
    code += SetSelf("b", Call("part_type_create"));
    code += Do("part_type_life", {Self("a"), Num(2), Num(9)});
    code += Do("part_type_step", {Self("a"), Num(2), Self("b")});
    code += Do("part_type_step", {Self("b"), Num(-2), Self("a")});
    code += SetSelf("e", Call("part_emitter_create", {Self("sys")}));
    code += Do("part_emitter_region", {Self("sys"), Self("e"), Num(0), Num(50), Num(0), Num(50), Num(1), Num(2)});
    code += Do("part_emitter_stream", {Self("sys"), Self("e"), Self("a"), Num(30)});
    code += Do("part_particles_create", {Self("sys"), Num(5), Num(5), Self("b"), Num(100)});
    return code;
}

TEST(ParticlesRestartGame, SystemsLiveThroughARestartAndAreFreedAtTheEnd) {
    const std::string create = Do("random_set_seed", {Num(7)}) + SetSelf("t", Num(0)) + MakeSystems() +
                               Show(Add(Str("system "), Call("string", {Self("sys")}))) +
                               Call("variable_global_exists", {Str("restarted")}) + "conv.v.b\nbt known\n" +
                               SetGlobal("restarted", Num(0)) + "known:\nexit.i";
    const std::string step = SetSelf("t", Add(Self("t"), Num(1))) + Self("t") + "push.d 4\ncmp.d.v eq\nbf done\n" +
                             Show(Add(Str("live "), Call("string", {Call("part_particles_count", {Self("sys")})}))) +
                             Global("restarted") + "push.d 0\ncmp.d.v eq\nbf end\n" +
                             SetGlobal("restarted", Num(1)) + Do("game_restart") + "b done\nend:\n" +
                             games::EndGame(3) + "done:\nexit.i";
    kit::Package p = games::SingleRoomGame(create, step);
    games::RunOptions options;
    options.frames = 40;
    const games::GameResult run = games::RunGame(p, options);
    EXPECT_EQ(run.signal, 0) << run.errors;
    EXPECT_TRUE(games::ExitedWith(run, 3)) << run.output << run.errors;
    // Systems are not tied to rooms: the first survives the restart and the second takes slot 1.
    EXPECT_TRUE(games::LinesInOrder(run, {"system 0", "system 1", "###game_end###3"})) << run.output;
    EXPECT_FALSE(run.OutputContains("LeakSanitizer")) << run.errors;
}

TEST(ParticlesRestartGame, ArgumentsOfTheWrongKindStopTheGameWithTheGettersError) {
    const char* names[] = {"part_particles_create", "part_emitter_burst", "part_type_life"};
    for (const char* name : names) {
        std::string create = SetSelf("sys", Call("part_system_create"));
        create += SetSelf("t", Call("part_type_create"));
        create += SetSelf("e", Call("part_emitter_create", {Self("sys")}));
        if (std::string(name) == "part_particles_create")
            create += Do(name, {Self("sys"), Num(0), Num(0), Self("t"), Str("many")});
        else if (std::string(name) == "part_emitter_burst")
            create += Do(name, {Self("sys"), Self("e"), Str("t"), Num(4)});
        else
            create += Do(name, {Self("t"), Str("x"), Num(4)});
        create += games::Print("went on") + games::EndGame(0) + "exit.i";
        kit::Package p = games::SingleRoomGame(create);
        const games::GameResult run = games::RunGame(p);
        EXPECT_EQ(run.signal, 0) << name << run.errors;
        EXPECT_FALSE(run.Has("went on")) << name;
        EXPECT_TRUE(run.OutputContains("PZGI32")) << name << run.output;
    }
}

}  // namespace

}  // namespace ParticlesRestart_game
