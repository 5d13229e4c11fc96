// The collector in a running game: every frame makes a struct with a dispose function among other
// garbage. Each collection calls the new struct's dispose (in a pass of its own, before anything is
// freed) and still frees everything else, so the number of live objects stays flat while the
// disposes keep coming. A struct's "dispose" member is called when the main thread frees (the
// collector thread is switched off by the game).
#include <string>

#include "games/GameRun.h"

namespace Collector_game {

namespace {

// The sum of gc_get_stats().num_objects_in_generation, printed.
std::string PrintLiveObjects() {
    std::string code = "push.d 0\nconv.d.v\n";
    for (int g = 0; g < 5; ++g) {
        code += "push.d " + std::to_string(g) + "\nconv.d.v\n"
                "push.s \"num_objects_in_generation\"\nconv.s.v\ncall.i gc_get_stats, 0\n"
                "call.i variable_struct_get, 2\ncall.i array_get, 2\nadd.v.v\n";
    }
    return code + games::PrintTop();
}

TEST(CollectorGame, DisposableStructsEachFrameAreFreed) {
    kit::Package game = games::SingleRoomGame(
        "push.d 0\nconv.d.v\npop.v.v self.disposed\n"
        "push.s \"MultithreadGCOff\"\nconv.s.v\ncall.i debug_event, 1\npopz.v\nexit.i",
        // s = json_parse("{}"); variable_struct_set(s, "dispose", method(the instance, disposer));
        // and three more structs of garbage; then the live object count and the disposes so far.
        "push.s \"{}\"\nconv.s.v\ncall.i json_parse, 1\npop.v.v self.s\n"
        "push.d 100000\nconv.d.v\npush.d 100001\nconv.d.v\ncall.i method, 2\n"
        "push.s \"dispose\"\nconv.s.v\npush.v self.s\ncall.i variable_struct_set, 3\npopz.v\n"
        "call.i gc_get_stats, 0\npopz.v\ncall.i gc_get_stats, 0\npopz.v\ncall.i gc_get_stats, 0\npopz.v\n" +
            games::Print("live") + PrintLiveObjects() + games::Print("disposed") +
            "push.v self.disposed\n" + games::PrintTop() + "exit.i");
    // The dispose function, bound to the game instance: disposed += 1.
    const int disposer = game.AddCode("disposer", "push.v self.disposed\npush.d 1\nconv.d.v\nadd.v.v\n"
                                                  "pop.v.v self.disposed\nexit.i");
    // Script 0: method() names it 100000.
    game.scripts.push_back({"disposer", disposer});

    games::RunOptions options;
    options.frames = 300;
    const games::GameResult run = games::RunGame(game, options);
    ASSERT_TRUE(games::ExitedWith(run, 0));
    // The last numbers printed after "live" and "disposed".
    double live = -1, disposed = -1;
    for (size_t i = 0; i + 1 < run.lines.size(); ++i) {
        if (run.lines[i] == "live") live = std::stod(run.lines[i + 1]);
        if (run.lines[i] == "disposed") disposed = std::stod(run.lines[i + 1]);
    }
    ASSERT_GE(live, 0) << run.output;
    // Five structs, one method and their arrays a frame: 3,000 and more objects if nothing were freed.
    EXPECT_LT(live, 400) << run.output.substr(run.output.size() > 2000 ? run.output.size() - 2000 : 0);
    // Collections run within a time budget a frame, so on a busy machine some frames' structs wait
    // for a later one; a collector that stopped at the first dispose would have run only a handful.
    EXPECT_GE(disposed, 100) << "disposes kept running through the game";
}

}  // namespace

}  // namespace Collector_game
