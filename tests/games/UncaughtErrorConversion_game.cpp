// An error a game caught, given a member whose valueOf is script, and thrown again with no one to
// catch it: the uncaught error's text is built while that script runs. Whatever the script does
// (returns, raises a run-time error, throws), the game ends with the error shown and code 1, and
// never aborts or leaves a sanitizer report.
#include <string>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "games/GameRun.h"
#include "kit/Assembler.h"

namespace UncaughtErrorConversion_game {

namespace {

struct Case {
    const char* what;
    std::string member;  // the member of the caught error that gets the struct
    std::string script;  // its valueOf
};

TEST(UncaughtErrorConversionGame, AConvertingMemberOfAnUncaughtErrorEndsTheGameCleanly) {
    using games::Show;
    using games::Str;
    const std::string said = Show(Str("in valueOf"));
    const Case cases[] = {
        {"the line, a valueOf that returns", "line", said + games::Num(7) + "ret.v\n"},
        {"the line, a valueOf that raises a run-time error", "line", said + gamecode::Call("real", {Str("abc")}) + "ret.v\n"},
        {"the line, a valueOf that throws", "line", said + Str("again") + "call.i @@throw@@, 1\npopz.v\n" + games::Num(7) + "ret.v\n"},
    };
    int reached = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string convert = games::Struct({{"valueOf", games::Method(games::ScriptIndex(0))}});
        const std::string create = games::TryShowCaughtMessage(gamecode::Do("real", {Str("xyz")}), 0) +
                                   gamecode::SetMember("push.v self.e\n", c.member, convert) +
                                   "push.v self.e\ncall.i @@throw@@, 1\npopz.v\n";
        kit::Package game = games::GameWithScripts(kit::WithOffsets(create), {{"scr_value", c.script}});
        games::RunOptions options;
        options.frames = 30;
        const games::GameResult run = games::RunGame(game, options);
        const std::string all = run.output + run.errors;
        if (!run.HasPrefix("unable to convert")) {
            ADD_FAILURE() << "the first error was not caught: " << all;
            continue;
        }
        ++reached;
        EXPECT_TRUE(run.Has("in valueOf")) << "the conversion ran no script: " << all;
        EXPECT_TRUE(games::ExitedWith(run, 1)) << all;
        EXPECT_NE(all.find("xyz"), std::string::npos) << all;
        EXPECT_EQ(all.find("Sanitizer"), std::string::npos) << all;
        EXPECT_EQ(all.find("terminate"), std::string::npos) << all;
    }
    EXPECT_EQ(reached, int(std::size(cases)));
}

}  // namespace

}  // namespace UncaughtErrorConversion_game
