// Packages whose code would corrupt memory: vantle refuses them at load, before any code runs,
// with a message naming the code unit and the byte, and exits non-zero; a game with try/catch and
// a with-block left by a break next to them loads and plays.
#include "games/GameRun.h"

namespace Verifier_game {

namespace {

TEST(VerifierGame, APackageWithCodeThatUnderflowsItsStackIsRefusedBeforeAnythingRuns) {
    struct Case {
        const char* what;
        std::string create;
        std::string message;
    };
    const Case cases[] = {
        {"a drop from an empty stack", games::Print("created") + "popz.s\nexit.i",
         "code unit vsl_Object_o_game_Create_0 (entry 0): byte 24: the instruction 1e060000 reads a string from an empty "
         "stack"},
        {"a call with more arguments than the stack holds", games::Print("created") + "call.i show_debug_message, 2000\npopz.v\nexit.i",
         "code unit vsl_Object_o_game_Create_0 (entry 0): byte 24: call with 2000 arguments on a stack that holds fewer"},
        {"a forged with record", "push.l 0x414141414140\nbody:\npopenv body\nexit.i",
         "code unit vsl_Object_o_game_Create_0 (entry 0): byte 12: popenv without the record of its pushenv on top of stack [8]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kit::Package game = games::SingleRoomGame(c.create);
        const games::GameResult run = games::RunGame(game);
        EXPECT_EQ(run.signal, 0);
        EXPECT_FALSE(run.timedOut);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_TRUE(run.Has(c.message)) << run.output;
        EXPECT_FALSE(run.Has("created")) << "code ran before the package was refused";
    }
}

TEST(VerifierGame, AGameThatLeavesAWithBlockByABreakLoadsAndPlays) {
    // with (self) { if (...) break; }, then game_end(4) in the step.
    kit::Package game = games::SingleRoomGame(
        "pushi.e -1\npushenv end\nbody:\n" + games::Print("in with") + "pushi.e 1\nbt brk\nb end\nbrk:\n.word 0x1BF00000\nb out\n"
        "end:\npopenv body\nout:\n" + games::Print("after with") + "exit.i",
        games::EndGame(4) + "exit.i");
    const games::GameResult run = games::RunGame(game);
    EXPECT_TRUE(games::ExitedWith(run, 4));
    EXPECT_TRUE(games::LinesInOrder(run, {"in with", "after with", "###game_end###4"}));
}

}  // namespace

}  // namespace Verifier_game
