// Paths and motion planning in real runs: instances following the package's paths (straight and
// smooth, closed) to their end-of-path events, a grid route planned around blocked cells and walked,
// the step planners against a solid wall, a path deleted under its follower, and draw_path and
// mp_grid_draw read back from the screenshot.
#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "kit/PathWriter.h"
#include "kit/SpriteWriter.h"

namespace Paths_game {

namespace {

using namespace gamecode;
using games::Rgba;

// The first three and kDraw are event categories, while kEndOfPath is a subtype of kOther. The two
// eights therefore never clash: one stands second in an event entry, the other first.
constexpr int32_t kCreate = 0, kStep = 3, kOther = 7, kEndOfPath = 8, kDraw = 8;

// Builds an expression, not a statement, that leaves "x y" as one string. Rounding lets the tests
// compare whole numbers where a path gives fractions, so (56.05, 0.2) reads as "56 0".
std::string RoundXY() {
    return Add(Add(Call("string", {Call("round", {Self("x")})}), Str(" ")), Call("string", {Call("round", {Self("y")})}));
}
std::string ShowXY(const std::string& label) { return Show(Add(Str(label), RoundXY())); }
// The value goes through string() first because adding a number to a string is an error in the
// game language.
std::string Labelled(const std::string& label, const std::string& value) {
    return Show(Add(Str(label), Call("string", {value})));
}
// if (global.NAME == value) { then } else { otherwise }
std::string IfGlobal(const std::string& name, int value, const std::string& then, const std::string& otherwise) {
    // The counter gives each use its own pair of labels (else0 and end0, then else1 and end1), so
    // several blocks can stand in one code entry without their branches meeting. Both arms arrive
    // at the end label, and the caller must still add whatever follows, such as exit.i.
    static int s_label = 0;
    const std::string n = std::to_string(s_label++);
    return Global(name) + "push.d " + std::to_string(value) + "\ncmp.d.v eq\nbf else" + n + "\n" + then + "b end" + n +
           "\nelse" + n + ":\n" + otherwise + "end" + n + ":\n";
}
// Goes before the InFrame blocks of a step event, with global.f set to 0 in the create event, so
// the first step counts as 1.
std::string CountSteps() { return SetGlobal("f", Add(Global("f"), Num(1))); }

// Sides of 100 pixels give a length of 400 only because the paths are closed; the side from (0,
// 100) back to (0, 0) is the last 100.
const std::vector<kit::PathPointDef> kSquare = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};

// One walker follows the closed straight square at 10 pixels a step, then the closed smooth one, whose
// curve starts a sixteenth into its first corner's piece (precision 4), at (56.05, 0.2).
TEST(PathsGame, AnInstanceFollowsThePackagesPathsToTheirEnds) {
    kit::Package p = games::RoomZeroPackage(100001);
    // The order here fixes the indices the code uses as plain numbers: 0 is the square, 1 the
    // round one. With precision 4 a piece has 16 parts, and the first runs from (50, 0) by way of
    // (100, 0) to (100, 50). At t = 1/16, x is 0.8789 * 50 + 0.1172 * 100 + 0.0039 * 100 = 56.05
    // and y is 0.0039 * 50 = 0.2. Half-way round is the opposite point, (43.95, 99.8), hence "half
    // 44 100".
    kit::AddPaths(p, {{.name = "pth_square", .kind = 0, .closed = true, .points = kSquare},
                      {.name = "pth_round", .kind = 1, .closed = true, .precision = 4, .points = kSquare}});
    const std::string create = SetGlobal("f", Num(0)) + SetGlobal("leg", Num(0)) +
                               Do("debug_event", {Str("ResourceCounts")}) +
                               Labelled("square ", Call("asset_get_index", {Str("pth_square")})) +
                               Labelled("name ", Call("path_get_name", {Num(1)})) +
                               Labelled("length ", Call("path_get_length", {Num(0)})) +
                               Labelled("half ", Add(Add(Call("string", {Call("round", {Call("path_get_x", {Num(1), Num(0.5)})})}), Str(" ")),
                                                      Call("string", {Call("round", {Call("path_get_y", {Num(1), Num(0.5)})})}))) +
                               Do("path_start", {Num(0), Num(10), Num(0), Num(1)});
    std::string step = CountSteps();
    // The step event runs before that step's move along the path, so step n shows the walker 10 *
    // (n - 1) pixels along: step 11 is at the first corner, step 12 ten pixels down the next side.
    for (int frame : {1, 2, 11, 12, 21, 31}) step += InFrame(frame, ShowXY("step " + std::to_string(frame) + " "));
    // One event serves both paths, with global.leg telling which has ended. The first end moves
    // leg to 1 and starts the round path; the second ends the game. Showing the position straight
    // after path_start checks that the instance is put on the path's start at once, not at its
    // next move.
    const std::string end =
        IfGlobal("leg", 0,
                 ShowXY("square end ") + Labelled("index ", Self("path_index")) + SetGlobal("leg", Num(1)) +
                     Do("path_start", {Num(1), Num(5), Num(0), Num(1)}) + ShowXY("round start "),
                 ShowXY("round end ") + games::EndGame(0));
    kit::ObjectDef o{.name = "o_walker"};
    o.events = {{kCreate, 0, p.AddCode("vsl_Object_o_walker_Create_0", create + "exit.i")},
                {kStep, 0, p.AddCode("vsl_Object_o_walker_Step_0", step + "exit.i")},
                {kOther, kEndOfPath, p.AddCode("vsl_Object_o_walker_Other_8", end + "exit.i")}};
    p.objects = {o};
    // The walker is placed well off the path, so "step 1 0 0" shows that an absolute start moves
    // it to the path's first point.
    p.rooms = {{.name = "rm", .speed = 60, .instances = {{.x = 300, .y = 300, .object = 0, .id = 100001}}}};
    // Nothing but the second end-of-path event ends this game, so a clean exit already needs both
    // events to have run.
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"Paths: 2", "square 0", "name pth_round", "length 400", "half 44 100",
                                          "step 1 0 0", "step 2 10 0", "step 11 100 0", "step 12 100 10",
                                          "step 21 100 100", "step 31 0 100", "square end 0 0", "index -1",
                                          "round start 56 0", "round end 56 0"}))
        << run.output;
}

// Sprites for the planners: one 16 x 16 red frame with a box mask.
void AddBlock(kit::Package& p) {
    const auto frames = kit::AddSpriteFrames(p, 16, 16, 1, {0xFF0000FFu});
    // The box edges are inclusive, so 15 covers all 16 pixels. As the package's only sprite it has
    // index 0, which both objects of the grid test use.
    kit::AddSprites(p, {{.name = "spr_block", .width = 16, .height = 16, .bboxRight = 15, .bboxBottom = 15,
                         .frames = {frames[0]}}});
}

TEST(PathsGame, AGridRouteAroundBlockedCellsIsPlannedAndWalked) {
    kit::Package p = games::RoomZeroPackage(100002);
    AddBlock(p);
    // The rectangle covers columns 64/32 = 2 to 95/32 = 2 and rows 0 to 255/32 = 7. The wall at x
    // 100 falls in column 100/32 = 3. A blocked cell reads -1, a free one 0. For the linear step,
    // the walker at x 86 covers 86 to 101 and so already touches the wall. The grid route allows
    // no diagonals: 8 cells down, 4 across and 8 up make 20 moves and 21 points. Going right first
    // would be as short, so the third point, (16, 16 + 2 * 32), also pins which route is chosen.
    const std::string create =
        SetSelf("g", Call("mp_grid_create", {Num(0), Num(0), Num(10), Num(10), Num(32), Num(32)})) +
        Labelled("grid ", Self("g")) +
        Labelled("no cells ", Call("mp_grid_create", {Num(0), Num(0), Num(0), Num(10), Num(32), Num(32)})) +
        Labelled("huge ", Call("mp_grid_create", {Num(0), Num(0), Num(100000), Num(100000), Num(1), Num(1)})) +
        // A wall down column 2, rows 0 to 7; the wall instance blocks cell (3, 0).
        Do("mp_grid_add_rectangle", {Self("g"), Num(64), Num(0), Num(95), Num(255)}) +
        Do("mp_grid_add_instances", {Self("g"), Num(0), Num(0)}) +
        Labelled("cells ", Add(Add(Call("string", {Call("mp_grid_get_cell", {Self("g"), Num(3), Num(0)})}), Str(" ")),
                               Add(Add(Call("string", {Call("mp_grid_get_cell", {Self("g"), Num(4), Num(0)})}), Str(" ")),
                                   Call("string", {Call("mp_grid_get_cell", {Self("g"), Num(2), Num(8)})})))) +
        // The goal two pixels away is in the wall: reached, and the walker stays.
        Labelled("linear ", Call("mp_linear_step", {Num(88), Num(0), Num(5), Num(0)})) + ShowXY("after step ") +
        SetSelf("p", Call("path_add")) +
        Labelled("potential ", Call("mp_potential_path", {Self("p"), Num(200), Num(0), Num(4), Num(0.5), Num(0)})) +
        Labelled("points ", Call("path_get_number", {Self("p")})) +
        Labelled("linear path ", Call("mp_linear_path", {Self("p"), Num(200), Num(0), Num(4), Num(0)})) +
        Labelled("points ", Call("path_get_number", {Self("p")})) + ShowXY("after planning ") +
        Do("mp_potential_settings", {Num(0), Num(0), Num(0), Num(0)}) +
        Labelled("route ", Call("mp_grid_path", {Self("g"), Self("p"), Num(16), Num(16), Num(150), Num(16), Num(0)})) +
        Labelled("points ", Call("path_get_number", {Self("p")})) +
        Labelled("third ", Add(Add(Call("string", {Call("path_get_point_x", {Self("p"), Num(2)})}), Str(" ")),
                               Call("string", {Call("path_get_point_y", {Self("p"), Num(2)})}))) +
        Do("path_start", {Self("p"), Num(8), Num(0), Num(1)});
    // Three grids were asked for and two refused, so a resource count of 1 shows that the refused
    // calls left nothing behind.
    const std::string end = ShowXY("arrived ") + Do("debug_event", {Str("ResourceCounts")}) + games::EndGame(0);
    // The wall must be solid: the step and path planners are called with their last argument 0,
    // which makes them heed solid instances only.
    kit::ObjectDef wall{.name = "o_wall", .sprite = 0, .solid = true};
    kit::ObjectDef walker{.name = "o_walker", .sprite = 0};
    walker.events = {{kCreate, 0, p.AddCode("vsl_Object_o_walker_Create_0", create + "exit.i")},
                     {kOther, kEndOfPath, p.AddCode("vsl_Object_o_walker_Other_8", end + "exit.i")}};
    // The wall has to stay first, since mp_grid_add_instances and the room's instances name it as
    // object 0.
    p.objects = {wall, walker};
    p.rooms = {{.name = "rm", .width = 320, .height = 320, .speed = 60,
                .instances = {{.x = 100, .y = 0, .object = 0, .id = 100001}, {.x = 86, .y = 0, .object = 1, .id = 100002}}}};
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    // The two failed plans leave different paths, none and one point, and neither moves the
    // walker. The walk ends on the exact goal, x 150, not on the centre of its cell, x 144.
    EXPECT_TRUE(games::LinesInOrder(run, {"grid 0", "no cells -1", "huge -1", "cells -1 0 0", "linear 1",
                                          "after step 86 0", "potential 0", "points 0", "linear path 0", "points 1",
                                          "after planning 86 0", "route 1", "points 21", "third 16 80",
                                          "arrived 150 16", "MP Grids: 1"}))
        << run.output;
    // The refusal of the grid with no columns must also be reported, not just returned as -1.
    EXPECT_TRUE(run.OutputContains("mp_grid_create: cell counts and sizes must be at least 1"));
}

TEST(PathsGame, APathDeletedUnderItsFollowerEndsTheFollowing) {
    // At 2 pixels a step the 1000 pixel side takes 500 steps, so the path cannot have ended by
    // itself when step 5 looks at it.
    const std::string create = SetGlobal("f", Num(0)) + SetSelf("p", Call("path_add")) +
                               Do("path_add_point", {Self("p"), Num(0), Num(0), Num(100)}) +
                               Do("path_add_point", {Self("p"), Num(1000), Num(0), Num(100)}) +
                               Do("path_start", {Self("p"), Num(2), Num(0), Num(1)});
    // Step 3 deletes the path while the walker is at x 4, before that step's move. Had the
    // following gone on, step 5 would show x 8.
    const std::string step = CountSteps() + InFrame(3, Do("path_delete", {Self("p")})) +
                             InFrame(5, Labelled("index ", Self("path_index")) + ShowXY("at ") + games::EndGame(0));
    kit::Package p = kit::SingleRoomGame(create + "exit.i", step + "exit.i");
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    // Two steps along the path (to x 4), then none.
    EXPECT_TRUE(games::LinesInOrder(run, {"index -1", "at 4 0"})) << run.output;
}

TEST(PathsGame, DrawPathAndGridDrawingShowInTheScreenshot) {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    // The grid covers x 0 to 31 and y 0 to 15, clear of the path at y 32. The path is set open so
    // that it is a single line from (0, 32) to (60, 32).
    const std::string create = SetGlobal("f", Num(0)) +
                               SetSelf("g", Call("mp_grid_create", {Num(0), Num(0), Num(2), Num(1), Num(16), Num(16)})) +
                               Do("mp_grid_add_cell", {Self("g"), Num(0), Num(0)}) + SetSelf("p", Call("path_add")) +
                               Do("path_set_closed", {Self("p"), Num(0)}) +
                               Do("path_add_point", {Self("p"), Num(0), Num(32), Num(100)}) +
                               Do("path_add_point", {Self("p"), Num(60), Num(32), Num(100)});
    // Colours in the game language hold blue in the high byte, so 0xFF0000 draws blue. It is set
    // after the grid is drawn, and the grid's pixels are expected in red and green.
    const std::string draw = Do("mp_grid_draw", {Self("g")}) + Do("draw_set_colour", {Num(0xFF0000)}) +
                             Do("draw_path", {Self("p"), Num(0), Num(0), Num(1)}) +
                             // Relative: the same path moved so that it starts at (4, 40).
                             Do("draw_path", {Self("p"), Num(4), Num(40), Num(0)});
    kit::ObjectDef o{.name = "o_draw"};
    o.events = {{kCreate, 0, p.AddCode("vsl_Object_o_draw_Create_0", create + "exit.i")},
                {kStep, 0, p.AddCode("vsl_Object_o_draw_Step_0", CountSteps() + InFrame(3, games::EndGame(0)) + "exit.i")},
                {kDraw, 0, p.AddCode("vsl_Object_o_draw_Draw_0", draw + "exit.i")}};
    p.objects = {o};
    // The room has the same size as the screenshot asked for below, so a room position is also the
    // pixel to read.
    kit::RoomDef room{.name = "r_draw", .width = 64, .height = 48};
    room.flags |= kit::kRoomLayered;
    room.instances = {{.object = 0, .id = 100001}};
    // In a layered room the instance is listed twice, in the room and by its id in a layer, and
    // the two ids must agree.
    room.layers.push_back({.name = "inst", .id = 1, .kind = 2, .depth = 0, .instances = {100001}});
    p.rooms = {room};
    // This package does not come from RoomZeroPackage as in the grid test, so the room order and
    // the last instance id are set here.
    p.gen8.roomOrder = {0};
    p.gen8.lastInstanceId = 100001;
    const auto& [run, image] = games::RunScreenshot(p, "64x48");
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    // Stops the test here on a failed capture, as the pixel checks below need an image.
    ASSERT_TRUE(image.ok) << run.output << run.errors;
    const Rgba red{255, 0, 0, 255}, green{0, 128, 0, 255}, blue{0, 0, 255, 255}, black{0, 0, 0, 255};
    EXPECT_EQ(games::PixelAt(image, 8, 8), red);     // the blocked cell
    EXPECT_EQ(games::PixelAt(image, 24, 8), green);  // the free one
    EXPECT_EQ(games::PixelAt(image, 30, 32), blue);  // the path where its points lie
    // Lies between the two lines at y 32 and y 40, so it would catch a strip drawn too thick or a
    // path drawn at the wrong height.
    EXPECT_EQ(games::PixelAt(image, 30, 36), black);
    EXPECT_EQ(games::PixelAt(image, 34, 40), blue);  // and moved to start at (4, 40)
    EXPECT_EQ(games::PixelAt(image, 62, 40), black);  // the strip stops a step short of the end
}

}  // namespace

}  // namespace Paths_game
