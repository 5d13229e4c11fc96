// Script that a built-in runs while it works (a value's toString, met when the built-in converts an
// argument to text or to a number) frees the very buffer, container, file or list the built-in had
// looked up: the built-in finishes with a clean error or a defined result, never touching freed
// memory. Beside them: a nested key text inside a JSON walk, events dispatched with a struct as
// self, variadic built-ins called with no arguments, and the copy-on-write option.
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameRun.h"
#include "kit/FontWriter.h"
#include "kit/SpriteWriter.h"

namespace ScriptFrees_game {

namespace {

using namespace games;

std::string Global(const std::string& name) { return "push.v global." + name + "\n"; }
std::string SetGlobal(const std::string& name, const std::string& value) { return value + "pop.v.v global." + name + "\n"; }
// A struct whose toString is script n (unbound: the struct is its self).
std::string Freer(int script) { return Struct({{"toString", Method(ScriptIndex(script))}}); }

// The scripts the toString members run: each frees one target kept in a global and returns "x".
struct Target {
    const char* script;
    std::string free;
    std::string value = Str("x");  // what the toString gives back
};
const std::vector<Target>& Targets() {
    static const std::vector<Target> targets = {
        {"scr_buffer", Drop(Invoke("buffer_delete", {Global("b")}))},
        {"scr_list", Drop(Invoke("ds_list_destroy", {Global("l")}))},
        {"scr_stack", Drop(Invoke("ds_stack_destroy", {Global("st")}))},
        {"scr_queue", Drop(Invoke("ds_queue_destroy", {Global("q")}))},
        {"scr_priority", Drop(Invoke("ds_priority_destroy", {Global("p")}))},
        {"scr_map", Drop(Invoke("ds_map_destroy", {Global("m")}))},
        {"scr_file", Drop(Invoke("file_text_close", {Global("f")}))},
        {"scr_grid", Drop(Invoke("ds_grid_destroy", {Global("g")}))},
        {"scr_ini", Drop(Invoke("ini_close"))},
        {"scr_nested", Drop(Invoke("ds_list_destroy", {Global("jl")}))},
        {"scr_camera", Drop(Invoke("camera_destroy", {Global("c")}))},
        {"scr_font", Drop(Invoke("font_delete", {Num(0)}))},
        {"scr_grid_grow", Drop(Invoke("ds_grid_resize", {Global("g"), Num(64), Num(64)}))},
        // Gives "all" (-3) as a collision target after destroying the list the hits go to.
        {"scr_list_all", Drop(Invoke("ds_list_destroy", {Global("l")})), Num(-3)},
        // Grows the grid and gives back no number at all: the conversion fails after the script ran.
        {"scr_grid_grow_array", Drop(Invoke("ds_grid_resize", {Global("g"), Num(64), Num(64)})), Array({})},
    };
    return targets;
}
enum { kBuffer, kList, kStack, kQueue, kPriority, kMap, kFile, kGrid, kIni, kNested, kCamera, kFont, kGridGrow, kListAll, kGridGrowArray };

kit::Package FreeingGame(const std::string& create) {
    kit::Package game = kit::SingleRoomGame(WithLabelOffsets(create + EndGame(0) + "exit.i"));
    game.code[0].locals = 1;
    for (const Target& t : Targets())
        game.scripts.push_back({t.script, game.AddCode(t.script, t.free + t.value + "ret.v\n", 0, 0)});
    return game;
}

// One case: make the target, call the built-in with the freeing struct inside a try, say it is done.
struct Case {
    const char* tag;
    std::string make;
    std::string call;
};

TEST(ScriptFreesGame, ABuiltInWhoseArgumentFreesItsTargetEndsCleanly) {
    const std::string buffer = SetGlobal("b", Invoke("buffer_create", {Num(16), Num(1), Num(1)}));
    const Case cases[] = {
        {"write", buffer, Invoke("buffer_write", {Global("b"), Num(11), Freer(kBuffer)})},
        {"poke", buffer, Invoke("buffer_poke", {Global("b"), Num(0), Num(11), Freer(kBuffer)})},
        {"fill", buffer, Invoke("buffer_fill", {Global("b"), Num(0), Num(11), Freer(kBuffer), Num(8)})},
        {"base64", buffer, Invoke("buffer_base64_decode_ext", {Global("b"), Freer(kBuffer), Num(0)})},
        {"save_async", buffer, Invoke("buffer_save_async", {Global("b"), Freer(kBuffer), Num(0), Num(4)})},
        {"load_async", buffer, Invoke("buffer_load_async", {Global("b"), Freer(kBuffer), Num(0), Num(4)})},
        {"seek", buffer, Invoke("buffer_seek", {Global("b"), Num(0), Freer(kBuffer)})},
        {"md5", buffer, Invoke("buffer_md5", {Global("b"), Num(0), Freer(kBuffer)})},
        {"list_read", SetGlobal("l", Invoke("ds_list_create")), Invoke("ds_list_read", {Global("l"), Freer(kList)})},
        {"list_insert", SetGlobal("l", Invoke("ds_list_create")),
         Invoke("ds_list_insert", {Global("l"), Freer(kList), Num(5)})},
        {"stack_read", SetGlobal("st", Invoke("ds_stack_create")), Invoke("ds_stack_read", {Global("st"), Freer(kStack)})},
        {"queue_read", SetGlobal("q", Invoke("ds_queue_create")), Invoke("ds_queue_read", {Global("q"), Freer(kQueue)})},
        {"priority_read", SetGlobal("p", Invoke("ds_priority_create")),
         Invoke("ds_priority_read", {Global("p"), Freer(kPriority)})},
        {"map_read", SetGlobal("m", Invoke("ds_map_create")), Invoke("ds_map_read", {Global("m"), Freer(kMap)})},
        {"grid_set", SetGlobal("g", Invoke("ds_grid_create", {Num(2), Num(2)})),
         Invoke("ds_grid_set", {Global("g"), Freer(kGrid), Num(0), Num(1)})},
        {"grid_region", SetGlobal("g", Invoke("ds_grid_create", {Num(2), Num(2)})),
         Invoke("ds_grid_get_sum", {Global("g"), Num(0), Num(0), Freer(kGrid), Num(1)})},
        {"file", SetGlobal("f", Invoke("file_text_open_write", {Str("freed.txt")})),
         Invoke("file_text_write_string", {Global("f"), Freer(kFile)})},
        {"ini", Drop(Invoke("ini_open", {Str("freed.ini")})), Invoke("ini_read_string", {Freer(kIni), Str("k"), Str("d")})},
    };
    std::string create;
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        create += c.make + TryShowMessage(c.tag, Drop(c.call)) + Show(Str(std::string("done ") + c.tag));
        expected.push_back(std::string("done ") + c.tag);
    }
    // Each target is gone once its built-in returned.
    create += Show(Invoke("buffer_exists", {Global("b")})) + Show(Invoke("ds_exists", {Global("l"), Num(2)}));
    expected.insert(expected.end(), {"0", "0"});
    kit::Package game = FreeingGame(create);
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, expected));
    // A read is refused once its file was closed under it: a clean error, caught.
    EXPECT_TRUE(run.Has("caught ini")) << run.output;
}

// The same fault beyond text: a number argument whose conversion runs script that destroys or
// reshapes the camera, font, buffer, grid or list the built-in had already found.
TEST(ScriptFreesGame, ANumberArgumentThatFreesTheTargetEndsCleanly) {
    const std::string camera = SetGlobal("c", Invoke("camera_create"));
    const std::string grid = SetGlobal("g", Invoke("ds_grid_create", {Num(2), Num(2)}));
    const std::string keyFreesBuffer = SetGlobal("b", Invoke("buffer_create", {Num(16), Num(1), Num(1)})) +
                                       SetGlobal("hm", Invoke("ds_map_create")) +
                                       Drop(Invoke("ds_map_add", {Global("hm"), Freer(kBuffer), Num(1)}));
    // A 16-entry matrix whose first entry destroys the camera (entries pushed last to first).
    std::string matrix;
    for (int i = 15; i > 0; --i) matrix += Num(i % 5 == 0 ? 1 : 0);
    matrix += Freer(kCamera) + "call.i @@NewVSLArray@@, 16\n";
    const Case cases[] = {
        {"view_pos", camera, Invoke("camera_set_view_pos", {Global("c"), Freer(kCamera), Num(0)})},
        {"view_size", camera, Invoke("camera_set_view_size", {Global("c"), Num(8), Freer(kCamera)})},
        {"view_speed", camera, Invoke("camera_set_view_speed", {Global("c"), Freer(kCamera), Num(0)})},
        {"view_border", camera, Invoke("camera_set_view_border", {Global("c"), Freer(kCamera), Num(0)})},
        {"view_angle", camera, Invoke("camera_set_view_angle", {Global("c"), Freer(kCamera)})},
        {"view_target", camera, Invoke("camera_set_view_target", {Global("c"), Freer(kCamera)})},
        {"view_mat", camera, Invoke("camera_set_view_mat", {Global("c"), matrix})},
        {"glyph", "", Invoke("font_cache_glyph", {Num(0), Freer(kFont)})},
        {"uniform_buffer", SetGlobal("b", Invoke("buffer_create", {Num(16), Num(1), Num(1)})),
         Invoke("shader_set_uniform_f_buffer", {Num(0), Global("b"), Freer(kBuffer), Num(1)})},
        {"grid_multiply", grid, Invoke("ds_grid_multiply", {Global("g"), Num(1), Num(1), Freer(kGridGrow)})},
        {"grid_multiply_region", grid,
         Invoke("ds_grid_multiply_region", {Global("g"), Num(0), Num(0), Num(1), Num(1), Freer(kGridGrow)})},
        {"grid_multiply_cell", grid + Drop(Invoke("ds_grid_set", {Global("g"), Num(0), Num(0), Freer(kGridGrow)})),
         Invoke("ds_grid_multiply", {Global("g"), Num(0), Num(0), Num(2)})},
        {"grid_sum_cell", grid + Drop(Invoke("ds_grid_set", {Global("g"), Num(0), Num(0), Freer(kGridGrowArray)})),
         Invoke("ds_grid_get_sum", {Global("g"), Num(0), Num(0), Num(1), Num(1)})},
        // A map key's toString in the walk deletes the buffer the map goes to, or the body buffer.
        {"secure_save_buffer", keyFreesBuffer, Invoke("ds_map_secure_save_buffer", {Global("hm"), Global("b")})},
        {"http_request", keyFreesBuffer,
         Invoke("http_request", {Str("http://127.0.0.1:9/"), Str("POST"), Global("hm"), Global("b")})},
        {"position_list", SetGlobal("l", Invoke("ds_list_create")),
         Invoke("instance_position_list", {"push.v self.x\n", "push.v self.y\n", Freer(kListAll), Global("l"), Num(0)})},
        {"place_list", SetGlobal("l", Invoke("ds_list_create")),
         Invoke("instance_place_list", {"push.v self.x\n", "push.v self.y\n", Freer(kListAll), Global("l"), Num(0)})},
    };
    // The instance shows a 16x16 sprite, so a point or place query at its position finds it.
    std::string create = Num(0) + "pop.v.v self.sprite_index\n";
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        create += c.make + TryShowMessage(c.tag, Drop(c.call)) + Show(Str(std::string("done ") + c.tag));
        expected.push_back(std::string("done ") + c.tag);
    }
    // The grid grew under the multiplication and kept its size; the camera and the font are gone.
    create += Show(Invoke("ds_grid_width", {Global("g")})) + Show(Invoke("font_exists", {Num(0)})) +
              Show(Invoke("camera_get_view_x", {Global("c")}));
    expected.insert(expected.end(), {"64", "0", "-1"});
    kit::Package game = FreeingGame(create);
    const std::vector<kit::GlyphDef> glyphs = {{.code = 65, .x = 1, .y = 1, .width = 5, .height = 9, .shift = 6}};
    const int32_t sheet = kit::AddFontSheet(game, 16, 16, glyphs);
    kit::AddFonts(game, {{.name = "fnt_main", .face = "Main", .size = 12, .first = 65, .last = 65, .entry = sheet,
                          .glyphs = glyphs}});
    const std::vector<int32_t> frames = kit::AddSpriteFrames(game, 16, 16, 1, {0xFF0000FFu});
    kit::AddSprites(game, {{.name = "spr_box", .width = 16, .height = 16, .bboxRight = 15, .bboxBottom = 15,
                            .frames = frames}});
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, expected)) << run.output;
}

TEST(ScriptFreesGame, AKeyWhoseTextFreesTheListBeingEncodedLeavesTheWalkWhole) {
    // m1 = { a: list jl }, jl = [ map m2, 7 ], m2 = { <struct key whose toString destroys jl>: 1 }.
    const std::string create =
        SetGlobal("m1", Invoke("ds_map_create")) + SetGlobal("jl", Invoke("ds_list_create")) +
        SetGlobal("m2", Invoke("ds_map_create")) + Drop(Invoke("ds_map_add", {Global("m2"), Freer(kNested), Num(1)})) +
        Drop(Invoke("ds_list_add", {Global("jl"), Global("m2")})) + Drop(Invoke("ds_list_mark_as_map", {Global("jl"), Num(0)})) +
        Drop(Invoke("ds_list_add", {Global("jl"), Num(7)})) +
        Drop(Invoke("ds_map_add_list", {Global("m1"), Str("a"), Global("jl")})) +
        Show(Invoke("json_encode", {Global("m1")})) + Show(Invoke("ds_exists", {Global("jl"), Num(2)})) +
        // A second walk with a plain struct key: its text is made inside the walk of the outer map.
        SetGlobal("m3", Invoke("ds_map_create")) + SetGlobal("m4", Invoke("ds_map_create")) +
        Drop(Invoke("ds_map_add", {Global("m4"), Struct({{"n", Num(5)}}), Num(2)})) +
        Drop(Invoke("ds_map_add_map", {Global("m3"), Str("inner"), Global("m4")})) +
        Show(Invoke("json_encode", {Global("m3")})) +
        Show(Invoke("ds_map_secure_save", {Global("m3"), Str("secure.dat")}));
    kit::Package game = FreeingGame(create);
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"{ \"a\": [ { \"x\": 1.0 }, 7.0 ] }", "0", "{ \"inner\": { \"{ n : 5 }\": 2.0 } }"}));
    EXPECT_FALSE(run.OutputContains("This should not happen")) << run.output;
}

TEST(ScriptFreesGame, AnEventDispatchedWithAStructAsSelfIsRefused) {
    // method({}, scr_event)() where scr_event calls event_user(0), then event_perform(ev_other, 10).
    for (const char* call : {"event_user", "event_perform"}) {
        const std::string dispatch = std::string(call) == "event_user" ? Invoke("event_user", {Num(0)})
                                                                       : Invoke("event_perform", {Num(7), Num(10)});
        kit::Package game = GameWithScripts(
            "push.i -1\nconv.i.v\n" + Invoke("method", {Struct({{"n", Num(1)}}), ScriptIndex(0)}) + "call.v 0\npopz.v\n" +
                Show(Str("after")),
            {{"scr_event", Drop(dispatch) + Num(0) + "ret.v\n"}});
        const GameResult run = RunGame(game);
        EXPECT_EQ(run.signal, 0) << call << "\n" << run.errors;
        EXPECT_TRUE(run.OutputContains("Attempt to dispatch event on non-instance object")) << call << "\n" << run.output;
    }
}

TEST(ScriptFreesGame, VariadicBuiltInsCalledWithNoArgumentsSeeUndefined) {
    // f = ds_list_add; f(); method_call(string_split, []); string_join() through a method value.
    kit::Package game = GameWithScripts(
        SetSelf("f", BuiltinIndex("ds_list_add")) +
            TryShowMessage("add", Drop("push.i -1\nconv.i.v\n" + Self("f") + "call.v 0\n")) +
            TryShowMessage("split", Drop(Invoke("method_call", {BuiltinIndex("string_split"), Array({})}))) +
            TryShowMessage("uniform", Drop(Invoke("method_call", {BuiltinIndex("shader_set_uniform_f"), Array({})}))) +
            Show(Invoke("method_call", {BuiltinIndex("string_join"), Array({})})) + Show(Str("still running")),
        {});
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    // ds_list_add reads its list index as a number: an error. string_split reads undefined as its
    // text and shader_set_uniform_f finds no shader: defined results, no error.
    EXPECT_TRUE(LinesInOrder(run, {"caught add", "still running"}));
    EXPECT_FALSE(run.Has("caught split")) << run.output;
    EXPECT_TRUE(run.OutputContains("ds_list_add argument 1 incorrect type (undefined) expecting a Number (PZGI32)"))
        << run.output;
}

// The array owner compiled code names at the start of a scope (break -5).
std::string SetOwner(int owner) { return "push.i " + std::to_string(owner) + "\nbreak.e -5\n"; }

// Instance code (owner 1) makes an array; a struct's method (owner 2) writes the struct's copy of it.
kit::Package CopyOnWriteGame(bool copyOnWrite) {
    kit::Package game = GameWithScripts(
        SetOwner(1) + SetSelf("a", Array({Num(1), Num(2), Num(3)})) + SetGlobal("s", Struct({{"n", Num(0)}})) +
            Drop(Invoke("variable_struct_set", {Global("s"), Str("b"), Self("a")})) + "push.i -1\nconv.i.v\n" +
            Invoke("method", {Global("s"), ScriptIndex(0)}) + "call.v 0\npopz.v\n" + Show(Self("a")) +
            Show(Invoke("variable_struct_get", {Global("s"), Str("b")})),
        {{"scr_write", SetOwner(2) + Num(99) + "pushi.e 0\npop.v.v self.b[]\n" + Num(0) + "ret.v\n"}});
    game.options->flags = copyOnWrite ? 1u << 29 : 0u;
    return game;
}

TEST(ScriptFreesGame, CopyOnWriteGivesTheWriterItsOwnArray) {
    kit::Package withCopies = CopyOnWriteGame(true);
    const GameResult on = RunGame(withCopies);
    EXPECT_TRUE(ExitedWith(on, 0)) << on.output;
    EXPECT_TRUE(LinesInOrder(on, {"[ 1,2,3 ]", "[ 99,2,3 ]"}));
    kit::Package shared = CopyOnWriteGame(false);
    const GameResult off = RunGame(shared);
    EXPECT_TRUE(ExitedWith(off, 0)) << off.output;
    EXPECT_TRUE(LinesInOrder(off, {"[ 99,2,3 ]", "[ 99,2,3 ]"}));
}

}  // namespace

}  // namespace ScriptFrees_game
