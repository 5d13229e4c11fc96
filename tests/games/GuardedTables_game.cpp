// Tables whose records script may free or change while a built-in works on them: a buffer that an
// argument's conversion gives a holder must not be resized under that holder (the check comes after
// the conversion), and a time source or socket destroyed while a built-in holds it leaves the built-in
// a live record and the game a clean run.
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameRun.h"

namespace GuardedTables_game {

namespace {

using namespace games;

std::string Global(const std::string& name) { return "push.v global." + name + "\n"; }
std::string SetGlobal(const std::string& name, const std::string& value) { return value + "pop.v.v global." + name + "\n"; }
// A struct whose toString is script n: the struct's conversion runs it.
std::string Runs(int script) { return Struct({{"toString", Method(ScriptIndex(script))}}); }

struct Script {
    const char* name;
    std::string body;
    std::string value;
};

kit::Package Game(const std::string& create, const std::vector<Script>& scripts) {
    kit::Package game = kit::SingleRoomGame(WithLabelOffsets(create + EndGame(0) + "exit.i"));
    game.code[0].locals = 1;
    for (const Script& s : scripts)
        game.scripts.push_back({s.name, game.AddCode(s.name, s.body + s.value + "ret.v\n", 0, 0)});
    return game;
}

}  // namespace

// buffer_resize converts the size before it looks at the buffer's holders: a size whose conversion
// starts an asynchronous load into the buffer (a holder of its bytes) finds the resize refused, and
// the buffer keeps its size.
TEST(GuardedTablesGame, AResizeSeesTheHolderItsSizeConversionMade) {
    const std::vector<Script> scripts = {
        {"scr_hold", Show(Str("struct ran")) +
                         Drop(Invoke("buffer_load_async", {Global("b"), Str("nothing.bin"), Num(0), Num(4)})),
         Num(8)},
    };
    const std::string create =
        SetGlobal("b", Invoke("buffer_create", {Num(16), Num(0), Num(1)})) +
        TryShowMessage("resize", Drop(Invoke("buffer_resize", {Global("b"), Runs(0)}))) +
        Show(Invoke("buffer_exists", {Global("b")})) + Show(Invoke("buffer_get_size", {Global("b")}));
    kit::Package game = Game(create, scripts);
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(run.Has("struct ran")) << run.output;
    EXPECT_TRUE(run.Has("Cannot resize buffer, it's in use by 1 others")) << run.output;
    EXPECT_TRUE(LinesInOrder(run, {"struct ran", "1", "16"})) << run.output;
}

// A time source or socket destroyed by the conversion of an argument of a built-in that goes on to
// look it up: the look-up misses it (a clean answer), and one destroyed by a later argument's
// conversion after the look-up leaves the record live until the built-in returns.
TEST(GuardedTablesGame, TimeSourcesAndSocketsDestroyedByAConversionEndCleanly) {
    const std::vector<Script> scripts = {
        {"scr_ts", Show(Str("struct ran")) + Drop(Invoke("time_source_destroy", {Global("ts")})), Num(0)},
        {"scr_sock", Show(Str("struct ran")) + Drop(Invoke("network_destroy", {Global("s")})), Num(0)},
    };
    const std::string makeSource =
        SetGlobal("ts", Invoke("time_source_create", {Num(0), Num(1), Num(1), Global("cb")}));
    const std::string create =
        SetGlobal("cb", Method(ScriptIndex(0))) + makeSource +
        Show(Invoke("time_source_exists", {Global("ts")})) +
        Show(Invoke("time_source_get_period", {Runs(0)})) + Show(Invoke("time_source_exists", {Global("ts")})) +
        makeSource + TryShowMessage("reconfigure", Drop(Invoke("time_source_reconfigure",
                                                            {Global("ts"), Runs(0), Num(1), Global("cb")}))) +
        Show(Invoke("time_source_exists", {Global("ts")})) +
        SetGlobal("s", Invoke("network_create_socket", {Num(1)})) +
        Show(Invoke("network_set_timeout", {Global("s"), Runs(1), Num(10)})) +
        SetGlobal("s", Invoke("network_create_socket", {Num(1)})) +
        Drop(Invoke("network_set_config", {Num(2), Global("s"), Runs(1)})) + Show(Str("done"));
    kit::Package game = Game(create, scripts);
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(run.Has("struct ran")) << run.output;
    EXPECT_TRUE(run.Has("done")) << run.output;
}

}  // namespace GuardedTables_game
