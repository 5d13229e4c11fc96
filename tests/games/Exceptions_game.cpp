// Games that raise run-time errors: a try block catches them as exception structs with every
// member; a thrown value of any kind is caught as it is; what no try block catches ends the game,
// reported as such, or goes to the game's unhandled-exception handler.
#include <string>

#include "games/GameCode.h"
#include "games/GameRun.h"

namespace Exceptions_game {

namespace {

std::string Show(const std::string& label, const std::string& value) {
    return "push.s \"" + label + "\"\nconv.s.v\n" + value + "call.i string, 1\nadd.v.v\ncall.i show_debug_message, 1\npopz.v\n";
}
// A member of the exception the catch below stored in self.e.
std::string Member(const std::string& name) { return "push.v self.e\npush.v stacktop." + name + "\n"; }

// try { body } catch (e) { self.e = e }; every label must be unique to the game (n).
std::string TryCatch(const std::string& body, int n) {
    const std::string fin = "fin" + std::to_string(n), handler = "catch" + std::to_string(n), finally = "finally" + std::to_string(n);
    // The hook takes the code offsets of the catch and the finally blocks; they are patched in below.
    // Both blocks start with the exception below the hook's two argument slots, which their entries
    // drop: what lay below the try block is on top again after it.
    return "push.d @" + finally + "\nconv.d.v\npush.d @" + handler + "\nconv.d.v\ncall.i @@try_hook@@, 2\npopz.v\n" + body +
           "call.i @@try_unhook@@, 0\npopz.v\nb " + fin + "\n" + handler + ":\npop.v.v self.e\npopz.v\npopz.v\n"
           "call.i @@finish_catch@@, 0\npopz.v\nb " + fin + "\n" + finally + ":\npopz.v\npopz.v\npopz.v\n" + fin +
           ":\ncall.i @@finish_finally@@, 0\npopz.v\n";
}

using kit::WithOffsets;

kit::Package OneObjectGame(const std::string& create, const std::vector<std::pair<std::string, std::string>>& scripts = {}) {
    kit::Package p = games::RoomZeroPackage(100010);
    const int code = p.AddCode("vsl_Object_o_ctrl_Create_0", WithOffsets(create));
    for (const auto& [name, source] : scripts) p.scripts.push_back({name, p.AddCode(name, source)});
    p.objects = {{.name = "o_ctrl", .events = {{0, 0, code}}}, {.name = "o_empty"}};
    p.rooms = {{.name = "rm_errors", .speed = 60, .instances = {{.object = 0, .id = 100001}}}};
    return p;
}

const char* const kDivideByZero = "pushi.e 1\npushi.e 0\ndiv.i.i\npopz.i\n";

TEST(ExceptionsGame, ACaughtRunTimeErrorIsAnExceptionStructWithEveryMember) {
    const std::string create =
        TryCatch(kDivideByZero, 1) + Show("message=", Member("message")) + Show("script=", Member("script")) +
        Show("line=", Member("line")) + Show("typeof=", "push.v self.e\ncall.i @@typeof@@, 1\n") +
        Show("stacktrace entries=", Member("stacktrace") + "call.i array_length, 1\n") +
        Show("", Member("longMessage")) +
        // A store through an object index with no instance is caught the same way.
        TryCatch("push.d 1\nconv.d.v\npop.v.v 1.w\n", 2) + Show("message=", Member("message")) +
        // A thrown value that is no error is caught as it is.
        TryCatch("push.s \"custom\"\nconv.s.v\ncall.i @@throw@@, 1\npopz.v\n", 3) + Show("caught=", "push.v self.e\n") +
        games::EndGame(4) + "exit.i";
    kit::Package game = OneObjectGame(create);
    const games::GameResult run = games::RunGame(game);
    EXPECT_TRUE(games::ExitedWith(run, 4));
    EXPECT_TRUE(games::LinesInOrder(run, {
        "message=DoDiv :: Divide by zero", "script=vsl_Object_o_ctrl_Create_0", "line=0", "typeof=object",
        "stacktrace entries=1",
        // The long message names the event, the object and the code; the action number is the
        // trailing number of the event's code name.
        "ERROR in", "action number 0", "of Create Event", "for object o_ctrl:", "DoDiv :: Divide by zero",
        "at vsl_Object_o_ctrl_Create_0",
        "message=Unable to find any instance for object index '1' name 'o_empty'",
        "caught=custom",
        "###game_end###4"}));
}

TEST(ExceptionsGame, AnUncaughtThrownValueIsReportedAsHavingNoHandler) {
    kit::Package game = OneObjectGame(games::Print("before") + "push.s \"boom\"\nconv.s.v\ncall.i @@throw@@, 1\npopz.v\n" +
                                      games::Print("after") + "exit.i");
    const games::GameResult run = games::RunGame(game);
    EXPECT_TRUE(games::ExitedWith(run, 1));
    EXPECT_TRUE(run.Has("before"));
    EXPECT_FALSE(run.Has("after"));
    EXPECT_TRUE(run.OutputContains("Unable to find a handler for exception boom")) << run.output;
    EXPECT_TRUE(run.OutputContains("for object o_ctrl:")) << run.output;
}

TEST(ExceptionsGame, TheUnhandledExceptionHandlerGetsTheStructAndGivesTheExitCode) {
    const std::string handler = Show("handler got: ", "push.v arg.#0\npush.v stacktop.message\n") +
                                Show("handler line: ", "push.v arg.#0\npush.v stacktop.line\n") +
                                "push.d 3\nconv.d.v\nret.v\n";
    // The handler is named by its script number (100000 + its place in the script table).
    kit::Package game = OneObjectGame("push.d 100000\nconv.d.v\ncall.i exception_unhandled_handler, 1\npopz.v\n" +
                                          std::string(kDivideByZero) + games::Print("after") + "exit.i",
                                      {{"vsl_Script_on_error", handler}});
    const games::GameResult run = games::RunGame(game);
    EXPECT_TRUE(games::ExitedWith(run, 3));
    EXPECT_TRUE(games::LinesInOrder(run, {"handler got: DoDiv :: Divide by zero", "handler line: 0"}));
    EXPECT_FALSE(run.Has("after"));
}

// A handler that fails in its turn (it throws, and nothing catches that) is not called again with
// its own failure: the failure is shown and the game ends with 1, rather than the program aborting.
TEST(ExceptionsGame, AnUnhandledExceptionHandlerThatThrowsEndsTheGameWithItsError) {
    const std::string handler = games::Print("handler ran") + "push.s \"again\"\nconv.s.v\ncall.i @@throw@@, 1\npopz.v\n" +
                                "push.d 3\nconv.d.v\nret.v\n";
    kit::Package game = OneObjectGame("push.d 100000\nconv.d.v\ncall.i exception_unhandled_handler, 1\npopz.v\n" +
                                          std::string(kDivideByZero) + games::Print("after") + "exit.i",
                                      {{"vsl_Script_on_error", handler}});
    const games::GameResult run = games::RunGame(game);
    EXPECT_TRUE(games::ExitedWith(run, 1));
    int calls = 0;
    for (const auto& line : run.lines) calls += line == "handler ran";
    EXPECT_EQ(calls, 1) << run.output;
    EXPECT_TRUE(run.OutputContains("Unable to find a handler for exception again")) << run.output;
    EXPECT_FALSE(run.Has("after"));
}

// A global script runs before any room or event: its error stops the game before any instance exists.
TEST(ExceptionsGame, AnErrorInAGlobalScriptStopsTheGameBeforeAnyInstance) {
    kit::Package game = OneObjectGame(games::Print("created") + "exit.i");
    game.globalInit.push_back(game.AddCode("vsl_GlobalScript_init", std::string(kDivideByZero) + "exit.i"));
    const games::GameResult run = games::RunGame(game);
    EXPECT_TRUE(games::ExitedWith(run, 1));
    EXPECT_TRUE(run.OutputContains("DoDiv :: Divide by zero")) << run.output;
    EXPECT_FALSE(run.Has("created"));
}

}  // namespace

namespace {

// An error raised by a native routine reached through a function value is caught like any other,
// and the string argument the call abandons is released; an extension call in a game without
// extension packages answers nothing (undefined) and releases its argument too (the sanitizer run's leak check ends
// vantle with an error otherwise). The 4-byte value pushed first leaves the arguments off their
// alignment, as a repeat counter does: the try block still resumes where its hook's arguments lay,
// and the routines read aligned copies.
TEST(ExceptionsGame, ErrorsOfNativeCallsThroughValuesAndExtensionsReleaseTheirArguments) {
    const std::string viaValue = "push.s \"not a number\"\nconv.s.v\npush.i -1\nconv.i.v\npush.i fn:real\nconv.i.v\ncall.v 1\npopz.v\n";
    const std::string viaExtension = "push.s \"abc\"\nconv.s.v\ncall.i 500001, 1\n";
    const std::string create = "push.i 7\n" + TryCatch(viaValue, 1) + Show("value: ", Member("message")) +
                               Show("extension: ", viaExtension) + "popz.i\n" + games::EndGame(5) + "exit.i";
    kit::Package game = OneObjectGame(create);
    const games::GameResult run = games::RunGame(game);
    EXPECT_TRUE(games::ExitedWith(run, 5)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"value: unable to convert string \"not a number\" to number", "extension: undefined"}))
        << run.output;
    EXPECT_FALSE(run.OutputContains("runtime error:")) << run.errors;
}

// An uncaught error in the room's creation code is reported as the room's creation code, with the
// room's name, whether or not that code ran an event first (a Create event of an instance it made):
// neither the last event of the room start nor the one the code ran may be named.
TEST(ExceptionsGame, AnErrorInRoomCreationCodeNamesTheRoom) {
    struct Case {
        const char* what;
        std::string before;
    };
    const Case cases[] = {
        {"plain", ""},
        {"after an event", "pushi.e 2\nconv.i.v\npushi.e 0\nconv.i.v\npushi.e 0\nconv.i.v\npushi.e 0\nconv.i.v\n"
                           "call.i instance_create_depth, 4\npopz.v\n"},
    };
    for (const Case& c : cases) {
        kit::Package p = games::RoomZeroPackage(100010);
        const int create = p.AddCode("vsl_Object_o_ctrl_Create_0", games::Print("ctrl") + "exit.i");
        const int made = p.AddCode("vsl_Object_o_made_Create_0", games::Print("made") + "exit.i");
        const int room = p.AddCode("vsl_RoomCC_rm_errors_Create", c.before + kDivideByZero + games::Print("after") + "exit.i");
        p.objects = {{.name = "o_ctrl", .events = {{0, 0, create}}}, {.name = "o_empty"}, {.name = "o_made", .events = {{0, 0, made}}}};
        p.rooms = {{.name = "rm_errors", .speed = 60, .creationCode = room, .instances = {{.object = 0, .id = 100001}}}};
        const games::GameResult run = games::RunGame(p);
        const std::string all = run.output + run.errors;
        EXPECT_FALSE(games::ExitedWith(run, 0)) << c.what;
        EXPECT_NE(all.find("DoDiv :: Divide by zero"), std::string::npos) << c.what << "\n" << all;
        EXPECT_NE(all.find("Room Creation Code for room rm_errors"), std::string::npos) << c.what << "\n" << all;
        EXPECT_EQ(all.find("Create Event"), std::string::npos) << c.what << "\n" << all;
        EXPECT_FALSE(run.Has("after")) << c.what;
    }
}

// An uncaught error in a layer's begin script (run by the draw of the layer, in no object's event)
// must not be reported as the Create event of an object: nothing of the kind is running.
TEST(ExceptionsGame, AnErrorInALayerScriptDoesNotNameAnEventThatIsNotRunning) {
    using games::Drop;
    using games::Invoke;
    kit::Package p = games::RoomZeroPackage(100010);
    const int script = p.AddCode("scr_layer_fail", Drop(Invoke("real", {games::Str("xyz")})) + games::Num(0) + "ret.v\n", 0, 2);
    p.scripts.push_back({"scr_layer_fail", script});
    const int create = p.AddCode("vsl_Object_o_ctrl_Create_0",
                                 Drop(Invoke("layer_script_begin", {Invoke("layer_get_id", {games::Str("Instances")}),
                                                                    games::ScriptIndex(0)})) + "exit.i");
    p.objects = {{.name = "o_ctrl", .events = {{0, 0, create}}}};
    kit::RoomDef room{.name = "rm_errors", .speed = 60, .flags = kit::kRoomLayered};
    room.instances = {{.object = 0, .id = 100001}};
    room.layers = {{.name = "Instances", .id = 5, .kind = 2, .depth = 0, .instances = {100001}}};
    p.rooms = {room};
    games::ExpectUncaughtErrorNamed(p, "");
}

// An uncaught error in a camera's update script (run while the views are drawn, in no object's
// event) is reported as the draw, not as the Create event that ran last.
TEST(ExceptionsGame, AnErrorInACameraScriptNamesTheDrawNotTheLastEvent) {
    using games::Drop;
    using games::Invoke;
    kit::Package p = games::RoomZeroPackage(100010);
    const int script = p.AddCode("scr_camera_fail", Drop(Invoke("real", {games::Str("xyz")})) + games::Num(0) + "ret.v\n", 0, 2);
    p.scripts.push_back({"scr_camera_fail", script});
    const int create = p.AddCode("vsl_Object_o_ctrl_Create_0",
                                 Drop(Invoke("camera_set_update_script", {Invoke("view_get_camera", {games::Num(0)}),
                                                                          games::ScriptIndex(0)})) + "exit.i");
    p.objects = {{.name = "o_ctrl", .events = {{0, 0, create}}}};
    kit::RoomDef room{.name = "rm_errors", .width = 64, .height = 48, .speed = 60, .flags = kit::kRoomLayered | 1};
    room.views = {kit::RoomViewDef{.visible = true, .wview = 32, .hview = 24, .wport = 32, .hport = 24}};
    room.instances = {{.object = 0, .id = 100001}};
    room.layers = {{.name = "Instances", .id = 5, .kind = 2, .depth = 0, .instances = {100001}}};
    p.rooms = {room};
    games::ExpectUncaughtErrorNamed(p, "of Draw Event");
}

}  // namespace

}  // namespace Exceptions_game
