// What the harness hands the vantle it starts: the caller's environment (a variable a test sets reaches
// the game), VANTLE_NO_BROWSER=1 over any value the caller had, and LP_NUM_THREADS=0 only where the
// caller chose no count of its own.
#include <cstdlib>
#include <string>

#include "games/GameExpr.h"

namespace HarnessEnvironment_game {

namespace {

using namespace gamecode;

std::string ShowVariable(const std::string& name) {
    return Show(Add(Str(name + "="), Call("environment_get_variable", {Str(name)})));
}

// Sets (or, with nullptr, removes) a variable for one scope and puts back what was there.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        const char* before = std::getenv(name);
        had_ = before != nullptr;
        if (had_) before_ = before;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedVariable() {
        if (had_) setenv(name_, before_.c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    bool had_ = false;
    std::string before_;
};

games::GameResult RunPrintingVariables() {
    std::string create = ShowVariable("VANTLE_HARNESS_PROBE") + ShowVariable("VANTLE_NO_BROWSER") +
                         ShowVariable("LP_NUM_THREADS");
    kit::Package game = games::SingleRoomGame(create + games::EndGame(0) + "exit.i");
    return games::RunGame(game);
}

TEST(HarnessEnvironmentGame, CallersVariablesReachTheGameWithTheHarnessDefaults) {
    const ScopedVariable probe("VANTLE_HARNESS_PROBE", "a b=c");
    const ScopedVariable browser("VANTLE_NO_BROWSER", "0");
    {
        const ScopedVariable threads("LP_NUM_THREADS", nullptr);
        const games::GameResult run = RunPrintingVariables();
        EXPECT_TRUE(games::ExitedWith(run, 0));
        EXPECT_TRUE(games::LinesInOrder(
            run, {"VANTLE_HARNESS_PROBE=a b=c", "VANTLE_NO_BROWSER=1", "LP_NUM_THREADS=0", "###game_end###0"}));
    }
    {
        const ScopedVariable threads("LP_NUM_THREADS", "3");
        const games::GameResult run = RunPrintingVariables();
        EXPECT_TRUE(games::ExitedWith(run, 0));
        EXPECT_TRUE(games::LinesInOrder(run, {"VANTLE_NO_BROWSER=1", "LP_NUM_THREADS=3", "###game_end###0"}));
        // One entry per name: a second LP_NUM_THREADS would be read by some and not by others.
        EXPECT_FALSE(run.Has("LP_NUM_THREADS=0"));
    }
}

}  // namespace

}  // namespace HarnessEnvironment_game
