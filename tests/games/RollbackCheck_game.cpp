// A game with managed objects run with `vantle --rollback-check 10`: a ball moving 4 pixels a step
// holds a shared array, a struct with methods and a reference to a managed peer; a persistent
// managed keeper refers to an unmanaged instance. The check warns about the keeper's reference,
// dumps the saved state, finds nothing between a save and a save after loading it, and finds the
// ball's step between frames 10 and 11; the game itself runs on as it would without the check.
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameRun.h"

namespace RollbackCheck_game {

namespace {

using games::Invoke;
using games::Num;
using games::SetSelf;
using games::Self;
using games::Str;

std::string Ref(int object) { return Invoke("instance_find", {Num(object), Num(0)}); }

kit::Package BallGame() {
    kit::Package p = games::RoomZeroPackage(100004);
    const std::string ballCreate =
        SetSelf("shared", games::Array({Num(1), Num(2), Str("two")})) + SetSelf("again", Self("shared")) +
        SetSelf("held", games::Struct({{"items", Self("shared")},
                                      {"act", games::Method(games::BuiltinIndex("show_debug_message"))},
                                      {"me", Invoke("method", {"push.i -1\nconv.i.v\n", games::BuiltinIndex("abs")})}})) +
        SetSelf("peer", Ref(0)) + "exit.i";
    const std::string ballStep = "push.v self.x\npushi 4\nconv.i.v\nadd.v.v\npop.v.v self.x\n" +
                                 games::Show("push.s \"ball x=\"\nconv.s.v\npush.v self.x\ncall.i string, 1\nadd.v.v\n") +
                                 "exit.i";
    const std::string keeperCreate = SetSelf("target", Ref(2)) + SetSelf("count", Num(3)) + "exit.i";
    const int ballC = p.AddCode("vsl_Object_oBall_Create_0", kit::WithOffsets(ballCreate));
    const int ballS = p.AddCode("vsl_Object_oBall_Step_0", kit::WithOffsets(ballStep));
    const int keeperC = p.AddCode("vsl_Object_oKeeper_Create_0", kit::WithOffsets(keeperCreate));
    p.objects = {{.name = "oPeer", .managed = true},
                 {.name = "oBall", .managed = true, .events = {{0, 0, ballC}, {3, 0, ballS}}},
                 {.name = "oPlain"},
                 {.name = "oKeeper", .managed = true, .persistent = true, .events = {{0, 0, keeperC}}}};
    p.rooms = {{.name = "rm_rollback",
                .speed = 60,
                .instances = {{.x = 8, .y = 8, .object = 0, .id = 100001},
                              {.x = 0, .y = 16, .object = 2, .id = 100002},
                              {.x = 24, .y = 0, .object = 3, .id = 100003},
                              {.x = 0, .y = 0, .object = 1, .id = 100004}}}};
    return p;
}

std::vector<std::string> BallLines(const games::GameResult& run) {
    std::vector<std::string> lines;
    for (const std::string& line : run.lines)
        if (line.rfind("ball x=", 0) == 0) lines.push_back(line);
    return lines;
}

// The lines between an opening "============= Diff" line and its closing one, the n-th report.
std::vector<std::string> Report(const games::GameResult& run, int n) {
    std::vector<std::string> lines;
    int seen = -1;
    bool in = false;
    for (const std::string& line : run.lines) {
        if (line == "============= Diff =============") {
            in = ++seen == n;
            continue;
        }
        if (line == "=========== End Diff ===========") {
            if (in) return lines;
            continue;
        }
        if (in) lines.push_back(line);
    }
    return lines;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
        if (l == line) return true;
    return false;
}

TEST(RollbackCheckGame, SavesLoadsAndComparesTheManagedState) {
    kit::Package game = BallGame();
    games::RunOptions options;
    options.frames = 14;
    options.extraArgs = {"--rollback-check", "10"};
    const games::GameResult checked = games::RunGame(game, options);
    ASSERT_EQ(checked.exitCode, 0) << checked.output << checked.errors;

    EXPECT_TRUE(checked.Has(
        "Warning! Object referenced in variable 'target' does not exist in the current room. Likely caused by "
        "creating the object in a different room. This reference will be replaced with 'undefined' in Rollback "
        "state."))
        << checked.output;
    EXPECT_TRUE(checked.Has("current frame: 10, current room: 0"));
    EXPECT_TRUE(checked.Has("number of instances: 3"));
    EXPECT_TRUE(checked.Has("- oBall, x: 40.000000, y: 0.000000")) << checked.output;
    EXPECT_TRUE(checked.Has("- oPeer, x: 8.000000, y: 8.000000"));
    EXPECT_TRUE(checked.Has("- oKeeper, x: 24.000000, y: 0.000000"));
    EXPECT_TRUE(games::LinesInOrder(checked, {"--------------------------", "** state summary **", "number of instances: 3",
                                              "random state:", "--------------------------"}));

    // Saved, loaded and saved again: the same bytes.
    std::string size;
    for (const std::string& line : checked.lines)
        if (line.rfind("size: ", 0) == 0) size = line.substr(6, line.find(' ', 6) - 6);
    ASSERT_FALSE(size.empty());
    EXPECT_EQ(Report(checked, 0), std::vector<std::string>{"Diff at byte position " + size}) << checked.output;

    // One step later the ball has moved.
    const std::vector<std::string> step = Report(checked, 1);
    EXPECT_TRUE(Contains(step, "Diff in current frame: base: 10 rollback: 11")) << checked.output;
    // The records follow the room's instance order: oPeer, oKeeper, oBall.
    EXPECT_TRUE(Contains(step, "Instance 2 (oBall) diff in i_x: 40.000000 44.000000")) << checked.output;
    EXPECT_FALSE(Contains(step, "Instance 0 (oPeer) diff in i_x: 8.000000 8.000000"));

    // The game did not notice.
    games::RunOptions plainOptions;
    plainOptions.frames = 14;
    const games::GameResult plain = games::RunGame(game, plainOptions);
    ASSERT_EQ(plain.exitCode, 0);
    EXPECT_EQ(BallLines(checked), BallLines(plain));
    EXPECT_EQ(BallLines(plain).size(), 14u);
    EXPECT_EQ(BallLines(plain).back(), "ball x=56");
}

TEST(RollbackCheckGame, RefusesAFrameNumberBelowOne) {
    kit::Package game = BallGame();
    games::RunOptions options;
    options.frames = 2;
    options.extraArgs = {"--rollback-check", "0"};
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_EQ(run.exitCode, 2);
}

}  // namespace

}  // namespace RollbackCheck_game
