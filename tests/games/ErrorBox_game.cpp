// The message box of an error no one catches, run by vantle: the blank line an error text puts
// between where the error happened and its message stays in the box.
#include <string>

#include "games/GameCode.h"
#include "games/GameRun.h"

namespace ErrorBox_game {

namespace {

TEST(ErrorBoxGame, TheBoxKeepsTheBlankLineBeforeTheMessage) {
    kit::Package p = games::RoomZeroPackage(100001);
    const int code = p.AddCode("vsl_Object_o_boom_Create_0", "pushi.e 1\npushi.e 0\ndiv.i.i\npopz.i\nexit.i");
    p.objects = {{.name = "o_boom", .events = {{0, 0, code}}}};
    p.rooms = {{.name = "rm_boom", .speed = 60, .instances = {{.object = 0, .id = 100001}}}};
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 1)) << run.output << run.errors;
    // The box's text: the rule, the header's lines, one blank line, the message.
    EXPECT_TRUE(run.OutputContains("Vantle: \r\n" + std::string(43, '_') + "\r\n")) << run.output;
    EXPECT_TRUE(run.OutputContains("\r\nERROR in\r\naction number 0\r\nof Create Event\r\nfor object o_boom:\r\n\r\n"
                                   "DoDiv :: Divide by zero\r\n"))
        << run.output;
}

}  // namespace

}  // namespace ErrorBox_game
