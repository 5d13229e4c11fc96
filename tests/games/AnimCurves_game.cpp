// Animation curves from the package as scripts read them: the curve and its channels as structs,
// channels by name and by index, a channel's value at a position, and the errors of bad arguments.
#include <string>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "kit/SequenceWriter.h"

namespace AnimCurves_game {

namespace {

using namespace gamecode;

// Each test writes a script as one growing string, puts it in a package with a single curve, runs
// the game and compares the printed lines with an ordered list. The order in which pieces are
// appended to `create` is therefore the order of the expected lines, and an added `show` needs its
// line at the same place in the list. Script globals carry the curve, channel and point structs
// from one call to the next. The scripts name the curve by index 0, so it has to be the first one
// added.
TEST(AnimCurvesGame, PackageCurvesAreReadAndTheirChannelsEvaluated) {
    std::string create;
    auto show = [&create](const std::string& value) { create += ShowString(value); };
    create += SetGlobal("c", Call("animcurve_get", {Num(0)}));
    show(Call("animcurve_exists", {Num(0)}));
    show(Call("animcurve_exists", {Num(4)}));
    show(Call("animcurve_exists", {Global("c")}));
    show(Call("animcurve_get_channel_index", {Global("c"), Str("fall")}));
    show(Call("animcurve_get_channel_index", {Num(0), Str("none")}));
    create += SetGlobal("rise", Call("animcurve_get_channel", {Global("c"), Str("rise")}));
    create += SetGlobal("fall", Call("animcurve_get_channel", {Num(0), Num(1)}));
    // The channel rises from (0, 0) to (1, 1), so the first two positions give themselves. The
    // last lies beyond the final point and gives that point's value, 1.
    for (double x : {0.25, 0.5, 2.0})
        show(Call("animcurve_channel_evaluate", {Global("rise"), Num(x)}));
    show(Call("animcurve_channel_evaluate", {Global("fall"), Num(0.25)}));
    // An unknown name yields -1 without an error, whereas the index out of range in the next call
    // raises one.
    show(Call("animcurve_get_channel", {Global("c"), Str("none")}));
    create += games::TryShowMessage("range", Do("animcurve_get_channel", {Global("c"), Num(5)}));
    // Passes the curve where a channel is expected. Both are structs, so the built-in has to tell
    // the kinds apart.
    create += games::TryShowMessage("channel", Do("animcurve_channel_evaluate", {Global("c"), Num(0.5)}));
    create += games::TryShowMessage("curve", Do("animcurve_get", {Num(3)}));
    create += games::TryShowMessage("index", Do("animcurve_get_channel_index", {Num(3), Str("rise")}));
    kit::Package game = games::GameWithScripts(create, {});
    kit::CurveDef curve{.name = "ac_ramp"};
    curve.channels = {{.name = "rise", .points = {{.x = 0, .y = 0}, {.x = 1, .y = 1}}},
                      {.name = "fall", .points = {{.x = 0, .y = 1}, {.x = 1, .y = 0}}}};
    // The curve is added after the script is built but before the game runs, which is enough
    // because the script looks it up at run time.
    kit::AddCurves(game, {curve});
    const games::GameResult run = games::RunGame(game);
    // Checked first and fatally, since the printed lines mean little if the game did not exit by
    // itself with code 0.
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(
        run, {"1", "0", "1", "1", "-1", "0.25", "0.50", "1", "0.75", "-1", "caught range",
              "animcurve_get_channel() - specified channel index out of range", "caught channel",
              "animcurvechannel_evaluate() - first parameter is not valid animation curve channel", "caught curve",
              "animcurve_get() - specified curve not valid", "caught index",
              "animcurve_get_channel_index() - specified curve not valid"}))
        << run.output;
}

// The faces of curves, channels and points: their properties read and written as a script's
// struct members, a point moved through its "value" evaluating anew, and a bad "points" write kept out.
TEST(AnimCurvesGame, CurvesChannelsAndPointsAreStructsWithTheirProperties) {
    std::string create;
    auto show = [&create](const std::string& value) { create += ShowString(value); };
    // `get` produces an expression that can be nested in other calls, while `set` below produces a
    // complete statement to append.
    auto get = [](const std::string& object, const std::string& name) {
        return Call("variable_struct_get", {object, Str(name)});
    };
    auto set = [](const std::string& object, const std::string& name, const std::string& value) {
        return Do("variable_struct_set", {object, Str(name), value});
    };
    create += SetGlobal("c", Call("animcurve_get", {Num(0)}));
    show(get(Global("c"), "name"));
    show(Call("array_length", {get(Global("c"), "channels")}));
    create += SetGlobal("ch", Call("animcurve_get_channel", {Global("c"), Num(0)}));
    show(get(Global("ch"), "name"));
    show(get(Global("ch"), "iterations"));
    create += SetGlobal("pts", get(Global("ch"), "points"));
    show(Call("array_length", {Global("pts")}));
    // Element 1 is the end point at (1, 1); the point at index 0 stays at value 0 throughout.
    create += SetGlobal("p1", Call("array_get", {Global("pts"), Num(1)}));
    show(get(Global("p1"), "posx"));
    show(Call("animcurve_channel_evaluate", {Global("ch"), Num(0.5)}));
    // Lifting the end point from 1 to 3 moves the value halfway along from 0.5 to (0 + 3) / 2 =
    // 1.5. This holds only if the array's points are the channel's own and evaluation uses their
    // current values.
    create += set(Global("p1"), "value", Num(3));
    show(Call("animcurve_channel_evaluate", {Global("ch"), Num(0.5)}));
    create += set(Global("ch"), "name", Str("renamed"));
    // The lookup goes through the curve and not the renamed struct, so the answer 0 shows that
    // both see the same channel.
    show(Call("animcurve_get_channel_index", {Global("c"), Str("renamed")}));
    // The array holds two plain numbers, so the write is refused at its first entry, which the
    // message calls entry 0.
    create += games::TryShowMessage("points", set(Global("ch"), "points", Call("array_create", {Num(2), Num(5)})));
    show(Call("array_length", {get(Global("ch"), "points")}));
    kit::Package game = games::GameWithScripts(create, {});
    kit::CurveDef curve{.name = "ac_face"};
    curve.channels = {{.name = "rise", .iterations = 8, .points = {{.x = 0, .y = 0}, {.x = 1, .y = 1}}}};
    kit::AddCurves(game, {curve});
    const games::GameResult run = games::RunGame(game);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"ac_face", "1", "rise", "8", "2", "1", "0.50", "1.50", "0", "caught points",
                                          "Entry 0 in array passed to points property is not a point", "2"}))
        << run.output;
}

}  // namespace

}  // namespace AnimCurves_game
