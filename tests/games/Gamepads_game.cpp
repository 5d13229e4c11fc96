// Gamepads in a real run: a virtual controller the input script attaches through SDL reaches the
// game as "gamepad discovered" in slot 1, its A button is pressed in exactly one frame, its left
// stick pushed up reads negative, and unplugging it posts "gamepad lost"; a restart re-posts the
// discovery of a pad still attached. A game that carries extension packages (and no native class,
// as vantle has none) reads its options, calls its functions and other platforms' names, and
// cannot define an external function, beside a pad.
#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "games/GameRun.h"
#include "kit/ExtensionWriter.h"

namespace Gamepads_game {

namespace {

using namespace gamecode;
using games::InputScript;

constexpr int32_t kStep = 3, kBeginStep = 1, kOther = 7, kSystemEvent = 75;

std::string Text(const std::string& label, const std::string& value) { return Add(Str(label), Call("string", {value})); }

// o_pad: counts frames in its begin step; each step prints the frame, A's pressed flag, the left
// stick's vertical value and whether slot 1 is connected; its system event prints the event.
// try { body } catch (e) { show_debug_message(e.message) }; needs the local "e".
std::string CatchMessage(const std::string& tag, const std::string& body) {
    return "push.i %fin_" + tag + "\nconv.i.v\npush.i %catch_" + tag + "\nconv.i.v\ncall.i @@try_hook@@, 2\npopz.v\n" +
           body + "call.i @@try_unhook@@, 0\npopz.v\nb fin_" + tag + "\ncatch_" + tag + ":\npop.v.v local.e\n" +
           Show("pushloc.v local.e\npush.v stacktop.message\n") + "call.i @@finish_catch@@, 0\npopz.v\nfin_" + tag +
           ":\ncall.i @@finish_finally@@, 0\npopz.v\n";
}

kit::Package PadGame(int endFrame, int restartFrame, const std::string& extraCreate = "") {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    auto code = [&p](const std::string& name, const std::string& body) { return p.AddCode(name, body + "exit.i"); };
    const std::string line =
        Add(Add(Add(Text("frame ", Global("f")), Text(" a ", Call("gamepad_button_check_pressed", {Num(1), Num(0x8001)}))),
                Text(" up ", Call("gamepad_axis_value", {Num(1), Num(0x8012)}))),
            Text(" on ", Call("gamepad_is_connected", {Num(1)})));
    kit::ObjectDef pad{.name = "o_pad"};
    pad.events = {
        {0, 0, p.AddCode("pad_create", games::WithLabelOffsets(SetGlobal("f", Num(0)) + extraCreate + "exit.i"), 1)},
        {kStep, kBeginStep, code("pad_begin", SetGlobal("f", Add(Global("f"), Num(1))))},
        {kStep, 0, code("pad_step", Show(line) + InFrame(restartFrame, Do("game_restart")) +
                                        InFrame(endFrame, games::EndGame(3)))},
        {kOther, kSystemEvent, code("pad_event", Show(Add(Text("event ", AsyncLoad("event_type")), Text(" ", AsyncLoad("pad_index")))))},
    };
    games::OneInstanceRoom(p, pad);
    return p;
}

TEST(GamepadsGame, AScriptedPadIsDiscoveredPressedReadAndLost) {
    InputScript script(
        "0 pad add 1\n"
        "2 pad button 1 a down\n"
        "4 pad button 1 a up\n"
        "4 pad axis 1 lefty -1\n"
        "6 pad remove 1\n");
    kit::Package game = PadGame(8, -1);
    const games::GameResult run = games::RunGame(game);
    ASSERT_TRUE(games::ExitedWith(run, 3)) << run.errors << run.output;
    EXPECT_TRUE(games::LinesInOrder(run, {"event gamepad discovered 1", "frame 3 a 1 up 0 on 1", "frame 4 a 0 up 0 on 1",
                                          "frame 5 a 0 up -1 on 1", "event gamepad lost 1", "frame 8 a 0 up 0 on 0"}))
        << run.output;
    // Pressed in one frame only, though the button stayed down for two.
    int pressed = 0;
    for (const std::string& l : run.lines) pressed += l.find(" a 1 ") != std::string::npos;
    EXPECT_EQ(pressed, 1) << run.output;
}

TEST(GamepadsGame, ARestartPostsTheDiscoveryOfAPadStillAttachedAgain) {
    InputScript script("0 pad add 1\n");
    // Every second frame restarts the game; the run stops after six frames.
    kit::Package game = PadGame(-1, 2);
    games::RunOptions options;
    options.frames = 6;
    const games::GameResult run = games::RunGame(game, options);
    ASSERT_EQ(run.signal, 0) << run.errors << run.output;
    int discovered = 0;
    for (const std::string& l : run.lines) discovered += l == "event gamepad discovered 1";
    EXPECT_EQ(discovered, 3) << run.output;
}

TEST(GamepadsGame, WithoutPadsNoSlotIsConnectedAndNothingFails) {
    kit::Package game = PadGame(2, -1);
    const games::GameResult run = games::RunGame(game);
    ASSERT_TRUE(games::ExitedWith(run, 3)) << run.errors << run.output;
    EXPECT_TRUE(run.Has("frame 2 a 0 up 0 on 0")) << run.output;
    EXPECT_FALSE(run.HasPrefix("event gamepad")) << run.output;
}

TEST(GamepadsGame, AGameWithExtensionsReadsItsOptionsAndCallsItsFunctionsBesideAPad) {
    InputScript script("0 pad add 1\n2 pad button 1 a down\n3 pad button 1 a up\n");
    const std::string create =
        Show(Add(Str("option "), Call("extension_get_option_value", {Str("GameTools"), Str("greeting")}))) +
        Show(Text("native ", Call("gt_add", {Num(2), Num(3)}))) +
        Show(Text("stub ", Call("switch_show_store", {Num(1), Num(2), Num(3)}))) +
        Show(Text("names ", Call("extension_stubfunc_string"))) +
        CatchMessage("ext", Do("external_define", {Str("lib"), Str("f"), Num(0), Num(0), Num(0)}));
    kit::Package game = PadGame(4, -1, create);
    kit::ExtensionDef tools{.origin = "maker", .name = "GameTools", .className = "GameToolsClass"};
    tools.files = {{.fileName = "GameTools.ext", .functions = {{.name = "gt_add", .externalName = "add", .id = 1, .argKinds = {2, 2}}}}};
    tools.options = {{.name = "greeting", .value = "hello", .kind = 2}};
    // Ids start at 1: the interpreter reads the function value 500000 as a script.
    kit::AddExtensions(game, {tools});
    const games::GameResult run = games::RunGame(game);
    ASSERT_TRUE(games::ExitedWith(run, 3)) << run.errors << run.output;
    EXPECT_TRUE(games::LinesInOrder(run, {"option hello", "native 0", "stub -1", "names ", "Error defining an external function.",
                                          "event gamepad discovered 1", "frame 3 a 1 up 0 on 1"}))
        << run.output;
    // No native class is compiled into vantle: the call is logged and answers 0.
    EXPECT_TRUE(run.OutputContains("Attempting to call extension function without any extensions")) << run.output;
}

}  // namespace

}  // namespace Gamepads_game
