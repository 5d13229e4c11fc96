// `vantle --rollback-check` on games whose managed state the reader cannot rebuild: a managed ball
// holding a weak reference to its own struct. The check may report that the state cannot be loaded,
// but the game must run on (or end with its error) rather than die.
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameRun.h"

namespace RollbackHostile_game {

namespace {

using games::Invoke;
using games::Num;
using games::SetSelf;
using games::Self;
using games::Str;

kit::Package WeakGame() {
    kit::Package p = games::RoomZeroPackage(100001);
    const std::string create = SetSelf("held", games::Struct({{"n", Num(1)}})) +
                               SetSelf("weak", Invoke("weak_ref_create", {Self("held")})) + "exit.i";
    const std::string step = "push.v self.x\npushi 4\nconv.i.v\nadd.v.v\npop.v.v self.x\n" +
                             games::Show("push.s \"ball x=\"\nconv.s.v\npush.v self.x\ncall.i string, 1\nadd.v.v\n") +
                             "exit.i";
    const int c = p.AddCode("vsl_Object_oBall_Create_0", kit::WithOffsets(create));
    const int s = p.AddCode("vsl_Object_oBall_Step_0", kit::WithOffsets(step));
    p.objects = {{.name = "oBall", .managed = true, .events = {{0, 0, c}, {3, 0, s}}}};
    p.rooms = {{.name = "rm", .speed = 60, .instances = {{.x = 0, .y = 0, .object = 0, .id = 100001}}}};
    return p;
}

TEST(RollbackHostileGame, AWeakReferenceInAManagedInstanceDoesNotKillTheProcess) {
    // The reader's "No idea how to create OBJECT_KIND=6." is raised by the check after the frame,
    // outside any script: like any error there, it is shown and ends the game with 1 (there is no
    // unhandled-exception handler), not in std::terminate.
    games::RunOptions options;
    options.frames = 6;
    options.extraArgs = {"--rollback-check", "3"};
    kit::Package game = WeakGame();
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_EQ(run.errors.find("terminate called"), std::string::npos) << run.errors;
    EXPECT_EQ(run.exitCode, 1) << run.output << run.errors;
    EXPECT_NE((run.output + run.errors).find("No idea how to create OBJECT_KIND=6."), std::string::npos)
        << run.output << run.errors;
    EXPECT_NE(run.output.find("ball x=12"), std::string::npos) << run.output;
}

}  // namespace

}  // namespace RollbackHostile_game
