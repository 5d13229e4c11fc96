// Paths and motion planning under hostile script input: every path and mp_* built-in called with
// values that are no numbers, infinite, huge or negative, and with handles that were deleted or
// destroyed; followers started with such speeds and end actions; the path a follower walks edited by
// its own events. The games must run to their end and say what they reached.
#include <cmath>
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "kit/SpriteWriter.h"

namespace PathsHostile_game {

namespace {

using namespace gamecode;

constexpr int32_t kCreate = 0, kStep = 3, kOther = 7, kEndOfPath = 8, kDraw = 8;

const double kNan = std::nan(""), kInf = HUGE_VAL;

std::string Mark(const std::string& label) { return Show(Str(label)); }
std::string CountSteps() { return SetGlobal("f", Add(Global("f"), Num(1))); }

void AddBlock(kit::Package& p) {
    const auto frames = kit::AddSpriteFrames(p, 16, 16, 1, {0xFF0000FFu});
    kit::AddSprites(p, {{.name = "spr_block", .width = 16, .height = 16, .bboxRight = 15, .bboxBottom = 15,
                         .frames = {frames[0]}}});
}

// A solid wall and a walker with a sprite; the walker's create event runs `create`, its step event
// `step` (after counting steps), its draw event `draw`, its end-of-path event `end`.
kit::Package WalkerGame(const std::string& create, const std::string& step, const std::string& draw = "",
                        const std::string& end = "") {
    kit::Package p = games::RoomZeroPackage(100002);
    AddBlock(p);
    kit::ObjectDef wall{.name = "o_wall", .sprite = 0, .solid = true};
    kit::ObjectDef walker{.name = "o_walker", .sprite = 0};
    walker.events = {{kCreate, 0, p.AddCode("vsl_Object_o_walker_Create_0", SetGlobal("f", Num(0)) + create + "exit.i")},
                     {kStep, 0, p.AddCode("vsl_Object_o_walker_Step_0", CountSteps() + step + "exit.i")}};
    if (!draw.empty()) walker.events.push_back({kDraw, 0, p.AddCode("vsl_Object_o_walker_Draw_0", draw + "exit.i")});
    if (!end.empty()) walker.events.push_back({kOther, kEndOfPath, p.AddCode("vsl_Object_o_walker_Other_8", end + "exit.i")});
    p.objects = {wall, walker};
    p.rooms = {{.name = "rm", .width = 320, .height = 320, .speed = 60,
                .instances = {{.x = 100, .y = 0, .object = 0, .id = 100001}, {.x = 40, .y = 40, .object = 1, .id = 100002}}}};
    return p;
}

struct PlannerCase {
    const char* label;
    std::string call;
    const char* position;  // x and y afterwards, as string() prints them
};

// Each case puts the walker at (40, 40), makes its call and prints where the walker is.
void RunPlannerCases(const std::vector<PlannerCase>& cases) {
    std::string create;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        create += SetSelf("x", Num(40)) + SetSelf("y", Num(40)) + c.call + "popz.v\n" +
                  Show(Add(Add(Str(std::string(c.label) + " "), Call("string", {Self("x")})),
                           Add(Str(" "), Call("string", {Self("y")}))));
        expected.push_back(std::string(c.label) + " " + c.position);
    }
    kit::Package p = WalkerGame(create + games::EndGame(0), "");
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, expected)) << run.output;
}

// Every path and motion built-in with hostile numbers and stale handles; none of these calls raises,
// so the game must reach its last line.
TEST(PathsHostileGame, HostileNumbersAndStaleHandlesNeverBreakTheRun) {
    const std::string nan = Num(kNan), inf = Num(kInf), ninf = Num(-kInf), huge = Num(1e30), nhuge = Num(-1e30);
    std::string create = SetSelf("p", Call("path_add")) + Do("path_add_point", {Self("p"), Num(0), Num(0), Num(100)}) +
                         Do("path_add_point", {Self("p"), Num(50), Num(0), Num(100)}) +
                         Do("path_add_point", {Self("p"), Num(50), Num(50), Num(100)});
    const struct {
        const char* label;
        std::string code;
    } cases[] = {
        {"path points", Do("path_add_point", {Self("p"), nan, inf, ninf}) +
                            Do("path_insert_point", {Self("p"), huge, nan, nan, nan}) +
                            Do("path_insert_point", {Self("p"), nhuge, Num(1), Num(1), Num(1)}) +
                            Do("path_change_point", {Self("p"), Num(3), nan, nan, nan}) +
                            Do("path_delete_point", {Self("p"), huge}) + Do("path_delete_point", {Self("p"), nan}) +
                            Do("path_delete_point", {Self("p"), Num(3)})},
        {"path settings", Do("path_set_kind", {Self("p"), nan}) + Do("path_set_kind", {Self("p"), Num(1)}) +
                              Do("path_set_precision", {Self("p"), huge}) + Do("path_set_precision", {Self("p"), nan}) +
                              Do("path_set_closed", {Self("p"), nan})},
        {"path queries", Do("path_get_x", {Self("p"), nan}) + Do("path_get_y", {Self("p"), inf}) +
                             Do("path_get_speed", {Self("p"), ninf}) + Do("path_get_point_x", {Self("p"), huge}) +
                             Do("path_get_point_y", {Self("p"), nhuge}) + Do("path_get_point_speed", {Self("p"), nan}) +
                             Do("path_get_name", {huge}) + Do("path_exists", {nan}) + Do("path_get_length", {ninf})},
        {"path transforms", SetSelf("q", Call("path_duplicate", {Self("p")})) + Do("path_rotate", {Self("q"), nan}) +
                                Do("path_rotate", {Self("q"), huge}) + Do("path_rescale", {Self("q"), inf, ninf}) +
                                Do("path_shift", {Self("q"), nan, huge}) + Do("path_mirror", {Self("q")}) +
                                Do("path_flip", {Self("q")}) + Do("path_reverse", {Self("q")}) +
                                Do("path_get_x", {Self("q"), Num(0.5)}) + Do("path_append", {Self("q"), Self("q")}) +
                                Do("path_assign", {Self("q"), Self("p")}) + Do("path_delete", {Self("q")}) +
                                Do("path_set_kind", {Self("q"), Num(1)}) + Do("path_add_point", {Self("q"), Num(1), Num(1), Num(1)}) +
                                Do("path_get_x", {Self("q"), Num(0.5)})},
        {"grid create", Do("mp_grid_create", {nan, inf, nan, huge, nhuge, inf}) +
                            Do("mp_grid_create", {Num(0), Num(0), Num(-1), Num(4), Num(8), Num(8)}) +
                            Do("mp_grid_create", {Num(0), Num(0), Num(4), Num(4), Num(0), Num(8)}) +
                            Do("mp_grid_create", {Num(0), Num(0), Num(65536), Num(65536), Num(1), Num(1)})},
        {"grid far", SetSelf("g", Call("mp_grid_create", {Num(-2147483648.0), Num(2147483647.0), Num(8), Num(8),
                                                           Num(2147483647.0), Num(2147483647.0)})) +
                         Do("mp_grid_add_rectangle", {Self("g"), nhuge, nhuge, huge, huge}) +
                         Do("mp_grid_clear_rectangle", {Self("g"), nan, nan, inf, inf}) +
                         Do("mp_grid_add_instances", {Self("g"), Num(-3), Num(1)}) +
                         Do("mp_grid_add_instances", {Self("g"), Num(-3), Num(0)}) +
                         Do("mp_grid_path", {Self("g"), Self("p"), Num(-2147483648.0), Num(2147483647.0),
                                             Num(2147483647.0), Num(2147483647.0), Num(1)}) +
                         Do("mp_grid_get_cell", {Self("g"), nan, inf})},
        {"grid small", SetSelf("h", Call("mp_grid_create", {Num(0), Num(0), Num(10), Num(10), Num(32), Num(32)})) +
                           Do("mp_grid_add_instances", {Self("h"), Num(-3), Num(1)}) +
                           Do("mp_grid_add_cell", {Self("h"), nan, nan}) + Do("mp_grid_add_cell", {Self("h"), huge, nhuge}) +
                           Do("mp_grid_path", {Self("h"), Self("p"), nan, nan, inf, ninf, Num(1)}) +
                           Do("mp_grid_path", {Self("h"), Self("p"), Num(-1), Num(-1), Num(320), Num(320), Num(1)}) +
                           Do("mp_grid_path", {Self("h"), Self("p"), Num(5), Num(5), Num(300), Num(300), Num(1)})},
        {"grid destroyed", Do("mp_grid_destroy", {Self("h")}) + Do("mp_grid_destroy", {Self("h")}) +
                               Do("mp_grid_add_cell", {Self("h"), Num(0), Num(0)}) +
                               Do("mp_grid_add_rectangle", {Self("h"), Num(0), Num(0), Num(10), Num(10)}) +
                               Do("mp_grid_add_instances", {Self("h"), Num(-3), Num(0)}) +
                               Do("mp_grid_clear_all", {Self("h")}) +
                               Do("mp_grid_path", {Self("h"), Self("p"), Num(5), Num(5), Num(30), Num(30), Num(1)}) +
                               Do("mp_grid_destroy", {nan}) + Do("mp_grid_clear_all", {huge})},
        {"linear nan goal", Do("mp_linear_step", {nan, nan, Num(5), Num(0)})},
        {"linear nan step", Do("mp_linear_step", {Num(200), Num(200), nan, Num(0)})},
        {"linear inf goal", Do("mp_linear_step", {inf, ninf, Num(5), Num(1)})},
        {"linear back", Do("mp_linear_step", {Num(0), Num(0), Num(-5), Num(0)})},
        {"linear object", Do("mp_linear_step_object", {Num(300), Num(300), inf, huge})},
        {"linear path tiny", Do("mp_linear_path", {Self("p"), Num(300), Num(300), Num(1e-30), Num(0)})},
        {"linear path inf", Do("mp_linear_path", {Self("p"), Num(300), Num(300), inf, Num(0)})},
        {"potential settings nan", Do("mp_potential_settings", {nan, inf, huge, Num(1)})},
        {"potential step nan step", Do("mp_potential_step", {Num(300), Num(300), nan, Num(0)})},
        {"potential step nan goal", Do("mp_potential_step", {inf, nan, Num(4), Num(0)})},
        {"potential step huge", Do("mp_potential_settings", {huge, Num(1), huge, Num(1)}) +
                                    Do("mp_potential_step", {Num(300), Num(300), Num(4), Num(0)}) +
                                    Do("mp_potential_settings", {Num(30), Num(10), Num(3), Num(1)})},
        {"potential path tiny step", Do("mp_potential_path", {Self("p"), Num(300), Num(300), Num(1e-30), huge, Num(0)})},
        {"followers", Do("path_start", {Self("p"), nan, Num(0), Num(0)})},
    };
    for (const auto& c : cases)
        create += Mark(std::string("case ") + c.label) + c.code;
    create += Mark("all cases ran");
    const std::string step = InFrame(2, Do("path_start", {Self("p"), inf, Num(1), Num(1)})) +
                             InFrame(3, Do("path_start", {Self("p"), ninf, Num(3), Num(1)})) +
                             InFrame(4, Do("path_start", {Self("p"), huge, Num(99), Num(0)})) +
                             InFrame(5, Do("path_start", {Self("p"), Num(-4), Num(2), Num(0)})) +
                             InFrame(8, Mark("followed") + games::EndGame(0));
    const std::string draw = Do("draw_path", {Self("p"), nan, inf, Num(0)}) + Do("draw_path", {Self("p"), Num(0), Num(0), Num(1)}) +
                             Do("mp_grid_draw", {Self("g")}) +
                             Do("mp_grid_draw", {Self("h")});
    kit::Package p = WalkerGame(create, step, draw);
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"all cases ran", "followed"})) << run.output << run.errors;
}

// Where a planner's step or goal is no number there is no place to go: the instance stays put.
TEST(PathsHostileGame, PlannersGivenNoNumberLeaveTheInstanceWhereItWas) {
    const std::string nan = Num(kNan), inf = Num(kInf), ninf = Num(-kInf);
    RunPlannerCases({{"linear nan step", Call("mp_linear_step", {Num(200), Num(200), nan, Num(0)}), "40 40"},
                     {"linear infinite goal", Call("mp_linear_step", {inf, ninf, Num(5), Num(1)}), "40 40"},
                     {"linear object nan step", Call("mp_linear_step_object", {Num(200), Num(200), nan, Num(0)}), "40 40"},
                     {"potential nan step", Call("mp_potential_step", {Num(200), Num(200), nan, Num(0)}), "40 40"}});
}

// A far goal with finite numbers: past about 1.8e19 pixels the square of the distance overflows a
// float. Squared in float, mp_linear_step (1e30, 40, 1e30) would put the instance at x NaN, and
// mp_linear_step (1e20, 40, 5) would step 5 x 1e20 / inf = 0 pixels. An instance's coordinates are
// floats: the goal 1e30 is held as the float nearest to it, which string() writes out in full.
TEST(PathsHostileGame, PlannersTowardsAFarFiniteGoalKeepTheInstanceFinite) {
    RunPlannerCases({{"linear far goal, far step", Call("mp_linear_step", {Num(1e30), Num(40), Num(1e30), Num(0)}), "1000000015047466219876688855040.00 40"},
                     {"linear far goal, short step", Call("mp_linear_step", {Num(1e20), Num(40), Num(5), Num(0)}), "45 40"}});
}

// A long grid route: a 1024 x 1024 grid of one-pixel cells with a wall down every odd column, open at
// alternate ends, so the route from (0, 0) to (1022, 512) winds through about 524,000 cells. Written
// point by point, each point computing the whole curve again, it would run for minutes; the route is
// gathered first and its curve computed once.
TEST(PathsHostileGame, ALongGridRouteIsWrittenInTimeLinearInItsLength) {
    std::string create = SetGlobal("g", Call("mp_grid_create", {Num(0), Num(0), Num(1024), Num(1024), Num(1), Num(1)}));
    for (int c = 1; c < 1024; c += 2) {
        const bool openBelow = (c / 2) % 2 == 0;
        create += Do("mp_grid_add_rectangle", {Global("g"), Num(c), Num(openBelow ? 0 : 1), Num(c), Num(openBelow ? 1022 : 1023)});
    }
    create += SetGlobal("q", Call("path_add")) +
              Show(Add(Str("found "), Call("string", {Call("mp_grid_path", {Global("g"), Global("q"), Num(0), Num(0),
                                                                             Num(1022), Num(512), Num(0)})}))) +
              games::EndGame(0);
    kit::Package p = WalkerGame(create, "");
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"found 1"})) << run.output;
}

// Two walkers follow one path; the first to reach its end deletes the path in its end-of-path event,
// puts a shorter one of two points in the same slot with path_assign, and starts on it again; the
// other walker meanwhile keeps following whatever the slot holds. Both live to the end.
TEST(PathsHostileGame, AnEndOfPathEventThatReplacesThePathUnderEveryFollower) {
    kit::Package p = games::RoomZeroPackage(100002);
    AddBlock(p);
    // The room's first walker makes the path; each walker starts on it in its first step.
    const std::string create = SetGlobal("f", Num(0)) + SetSelf("n", Num(0)) + SetGlobal("p", Call("path_add")) +
                               Do("path_add_point", {Global("p"), Num(0), Num(0), Num(100)}) +
                               Do("path_add_point", {Global("p"), Num(30), Num(0), Num(100)}) +
                               Do("path_add_point", {Global("p"), Num(30), Num(30), Num(100)}) +
                               Do("path_set_closed", {Global("p"), Num(0)});
    const std::string end = Show(Add(Str("end "), Call("string", {Self("id")}))) +
                            Do("path_delete", {Global("p")}) + SetGlobal("q", Call("path_add")) +
                            Do("path_add_point", {Global("q"), Num(5), Num(5), Num(100)}) +
                            Do("path_add_point", {Global("q"), Num(6), Num(5), Num(100)}) +
                            Do("path_assign", {Global("p"), Global("q")}) + Do("path_set_kind", {Global("p"), Num(1)}) +
                            Do("path_start", {Global("p"), Num(3), Num(1), Num(1)});
    // global.f counts the steps of both walkers: frame 1 is f 0 and 1, frame 40 ends at f 80.
    const std::string step = "push.v self.n\npush.d 0\ncmp.d.v eq\nbf started\n" +
                             Do("path_start", {Global("p"), Num(3), Num(1), Num(1)}) + SetSelf("n", Num(1)) +
                             "started:\n" + CountSteps() +
                             InFrame(80, Show(Add(Str("index "), Call("string", {Self("path_index")}))) + games::EndGame(0));
    kit::ObjectDef walker{.name = "o_walker", .sprite = 0};
    walker.events = {{kCreate, 0, p.AddCode("vsl_Object_o_walker_Create_0", create + "exit.i")},
                     {kStep, 0, p.AddCode("vsl_Object_o_walker_Step_0", step + "exit.i")},
                     {kOther, kEndOfPath, p.AddCode("vsl_Object_o_walker_Other_8", end + "exit.i")}};
    p.objects = {walker};
    p.rooms = {{.name = "rm", .width = 320, .height = 320, .speed = 60,
                .instances = {{.x = 0, .y = 0, .object = 0, .id = 100001}, {.x = 0, .y = 0, .object = 0, .id = 100002}}}};
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"end ref 100001", "end ref 100002", "index 1"})) << run.output;
}

// game_restart while walkers follow a path and a grid is in use, then game_end: the restarted game
// makes its own path and grid again, and the run ends cleanly (no leak at the end).
TEST(PathsHostileGame, GameRestartAndEndWithFollowersAndGrids) {
    const std::string create =
        SetSelf("g", Call("mp_grid_create", {Num(0), Num(0), Num(8), Num(8), Num(16), Num(16)})) +
        SetSelf("p", Call("path_add")) +
        Do("mp_grid_path", {Self("g"), Self("p"), Num(40), Num(40), Num(120), Num(120), Num(1)}) +
        Do("path_start", {Self("p"), Num(2), Num(1), Num(0)}) +
        Show(Add(Str("grid "), Call("string", {Self("g")})));
    // The first run's grid is 0: restart from there; the second run's is 1: end.
    const std::string step = InFrame(3, "push.v self.g\npush.d 0\ncmp.d.v eq\nbf second\n" + Do("game_restart") +
                                            "b done\nsecond:\n" + games::EndGame(0) + "done:\n");
    kit::Package p = WalkerGame(create, step);
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"grid 0", "grid 1"})) << run.output;
}

// path_assign (p, p) with no path p: Path_Assign refuses for the missing source before it looks at
// the self-assignment, so the general message must come from the built-in.
TEST(PathsHostileGame, AssigningAMissingPathToItselfIsReported) {
    kit::Package p = kit::SingleRoomGame(Do("path_assign", {Num(99), Num(99)}) + Mark("after") + games::EndGame(0) + "exit.i");
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(run.OutputContains("Error assigning a path.")) << run.output << run.errors;
    EXPECT_FALSE(games::ExitedWith(run, 0)) << run.output;
}

}  // namespace

}  // namespace PathsHostile_game
