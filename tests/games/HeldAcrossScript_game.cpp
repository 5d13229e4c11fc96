// Script that built-ins run (an argument's toString, a new instance's create event, a callback) and what
// it frees or makes: freed at once unless the built-in still holds a record, never taking a slot the
// built-in is about to use.
#include <cmath>
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameRun.h"
#include "kit/SpriteWriter.h"

namespace HeldAcrossScript_game {

namespace {

using namespace games;

std::string Global(const std::string& name) { return "push.v global." + name + "\n"; }
std::string SetGlobal(const std::string& name, const std::string& value) { return value + "pop.v.v global." + name + "\n"; }
std::string MemoryInUse() {
    return Invoke("variable_struct_get", {Invoke("debug_event", {Str("DumpMemory"), Num(1)}), Str("totalUsed")});
}
// A struct whose toString and valueOf are script n.
std::string Conv(int script) {
    return Struct({{"toString", Method(ScriptIndex(script))}, {"valueOf", Method(ScriptIndex(script))}});
}

// global.outer * 10,000 ds_map create/destroy pairs; returns the most memory-manager bytes in use
// above the start, sampled every 10,000 pairs.
std::string PairsScript() {
    return SetGlobal("base", MemoryInUse()) + SetGlobal("peak", Num(0)) + SetGlobal("o", Num(0)) + "outer:\n" +
           Global("o") + Global("outer") + "cmp.v.v lt\nbf done\n" + SetGlobal("i", Num(0)) + "inner:\n" + Global("i") +
           Num(10000) + "cmp.v.v lt\nbf sample\n" + SetGlobal("h", Invoke("ds_map_create")) +
           Drop(Invoke("ds_map_destroy", {Global("h")})) + SetGlobal("i", Global("i") + Num(1) + "add.v.v\n") +
           "b inner\nsample:\n" +
           SetGlobal("peak", Invoke("max", {Global("peak"), MemoryInUse() + Global("base") + "sub.v.v\n"})) +
           SetGlobal("o", Global("o") + Num(1) + "add.v.v\n") + "b outer\ndone:\n" + Global("peak") + "ret.v\n";
}

double MB(const GameResult& run, const std::string& marker) { return run.NumberOnLineAfter(marker) / (1024.0 * 1024.0); }

}  // namespace

// One loop of ds_map pairs in four places: the room's create event, an array_sort comparator, and
// the create events of two instances made by instance_create_depth, of an object with a sprite and
// of one without. Making the instance resolves its sprite through the guarded table, which marks
// instance_create_depth as holding, and the new instance's create event runs inside it.
TEST(HeldAcrossScriptGame, CreateEventOfAnInstanceMadeByABuiltinFreesAtOnce) {
    const int outer = 20;  // 200,000 pairs
    kit::Package p = kit::SingleRoomGame(WithLabelOffsets(
        SetGlobal("outer", Num(outer)) + Show(Str("room_event")) + Show(CallScript(0)) + Show(Str("comparator")) +
        Drop(Invoke("array_sort", {Array({Num(2), Num(1)}), ScriptIndex(1)})) + Show(Global("cmp")) +
        Show(Str("plain_child")) + Drop(Invoke("instance_create_depth", {Num(0), Num(0), Num(0), Num(2)})) +
        Show(Global("child")) + Show(Str("sprite_child")) +
        Drop(Invoke("instance_create_depth", {Num(0), Num(0), Num(0), Num(1)})) + Show(Global("child")) +
        Show(Str("layer_child")) +
        Drop(Invoke("instance_create_layer", {Num(0), Num(0), Invoke("layer_create", {Num(7)}), Num(2)})) +
        Show(Global("child")) + EndGame(0) + "exit.i"));
    const auto frames = kit::AddSpriteFrames(p, 4, 4, 1, {0xFF0000FFu});
    kit::AddSprites(p, {kit::SpriteDef{.name = "spr_red", .width = 4, .height = 4, .bboxRight = 3, .bboxBottom = 3,
                                       .frames = frames, .extended = true}});
    p.scripts.push_back({"scr_pairs", p.AddCode("scr_pairs", PairsScript(), 0, 0)});
    p.scripts.push_back({"scr_cmp", p.AddCode("scr_cmp", SetGlobal("cmp", CallScript(0)) + Num(0) + "ret.v\n", 0, 2)});
    const std::string childCreate = SetGlobal("child", CallScript(0)) + "exit.i";
    kit::ObjectDef withSprite{.name = "o_sprite", .sprite = 0};
    withSprite.events.push_back({0, 0, p.AddCode("vsl_Object_o_sprite_Create_0", childCreate)});
    kit::ObjectDef plain{.name = "o_plain"};
    plain.events.push_back({0, 0, p.AddCode("vsl_Object_o_plain_Create_0", childCreate)});
    p.objects.push_back(withSprite);
    p.objects.push_back(plain);
    const GameResult run = RunGame(p, {.timeoutSeconds = 600});
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    const double event = MB(run, "room_event"), cmp = MB(run, "comparator"), plainChild = MB(run, "plain_child"),
                 spriteChild = MB(run, "sprite_child"), layerChild = MB(run, "layer_child");
    std::printf("peak MB: room event %.2f, comparator %.2f, plain child %.2f, sprite child %.2f, plain child on a layer "
                "%.2f; peak RSS %ld kB\n",
                event, cmp, plainChild, spriteChild, layerChild, run.peakKilobytes);
    EXPECT_LE(layerChild, 2 * event + 1) << "instance_create_layer's create event held every pair's map";
    EXPECT_LE(cmp, 2 * event + 1);
    EXPECT_LE(plainChild, 2 * event + 1);
    EXPECT_LE(spriteChild, 2 * event + 1) << "the sprite child's create event held every pair's map";
}

// file_text_open_write takes its slot before it converts the name: a name whose toString opens
// another text file gets the same slot, and the outer open writes over it (the inner file's handle
// and path are lost, and both handles name one slot).
TEST(HeldAcrossScriptGame, TextFileOpenTakesItsSlotAfterTheName) {
    for (const char* open : {"file_text_open_write", "file_text_open_append", "file_text_open_read"}) {
        const std::string inner = SetGlobal("inner", Invoke("file_text_open_write", {Str("inner.txt")})) + Str("outer.txt") +
                                  "ret.v\n";
        std::string create = std::string(open) == "file_text_open_read"
                                 ? Drop(Invoke("file_text_close", {Invoke("file_text_open_write", {Str("outer.txt")})}))
                                 : "";
        create += SetGlobal("outer", Invoke(open, {Conv(0)})) + Show(Str("inner")) + Show(Global("inner")) + Show(Str("outer")) +
                  Show(Global("outer")) +
                  Drop(Invoke("file_text_close", {Global("outer")})) + Drop(Invoke("file_text_close", {Global("inner")})) +
                  Show(Str("end"));
        kit::Package game = GameWithScripts(create, {{"scr_open_inner", inner}});
        const GameResult run = RunGame(game);
        ASSERT_TRUE(ExitedWith(run, 0)) << open << "\n" << run.output << run.errors;
        ASSERT_TRUE(run.Has("end")) << run.output;
        // The two opens are two files: two different handles.
        EXPECT_NE(run.LineAfter("inner"), run.LineAfter("outer")) << open << " gave both files one handle\n" << run.output;
    }
}

}  // namespace HeldAcrossScript_game

namespace HeldAcrossScript_game {

// layer_depth(l, d) where d's valueOf destroys l and makes another layer (which may take its id).
TEST(HeldAcrossScriptGame, LayerDepthWhoseDepthDestroysAndRemakesTheLayer) {
    for (const std::string& depth : {Num(0), Num(5), Str("1")}) {
        // The first call destroys and remakes; every call answers depth.
        const std::string remake = Global("done") + "conv.v.b\nbt answered\n" + SetGlobal("done", Num(1)) +
                                   Drop(Invoke("layer_destroy", {Global("l")})) +
                                   SetGlobal("l2", Invoke("layer_create", {Num(0)})) + "answered:\n" + depth + "ret.v\n";
        const std::string create = SetGlobal("done", Num(0)) + Drop(Invoke("layer_create", {Num(100)})) +
                                   Drop(Invoke("layer_create", {Num(-100)})) + Drop(Invoke("layer_create", {Num(1)})) +
                                   SetGlobal("l", Invoke("layer_create", {Num(0)})) + Show(Global("l")) +
                                   Drop(Invoke("layer_depth", {Global("l"), Conv(0)})) + Show(Global("l2")) +
                                   Show(Invoke("layer_get_depth", {Global("l2")})) + Show(Str("end"));
        kit::Package game = GameWithScripts(create, {{"scr_remake", remake}});
        const GameResult run = RunGame(game, {.timeoutSeconds = 30});
        ASSERT_TRUE(ExitedWith(run, 0)) << depth << "\n" << run.output << run.errors;
        EXPECT_TRUE(run.Has("end")) << run.output;
    }
}

}  // namespace HeldAcrossScript_game

namespace HeldAcrossScript_game {

// Step 2 converts a 100-number array to text 200,000 times (string_length); the memory in use is
// printed before that step, right after it, and five steps later.
TEST(HeldAcrossScriptGame, FrameTextArenaGivesBackAHeavyFrame) {
    std::string arr;
    for (int i = 0; i < 100; ++i) arr += Num(123456.789 + i);
    arr += "call.i @@NewVSLArray@@, 100\n";
    const std::string heavy = SetGlobal("a", arr) + SetGlobal("i", Num(0)) + "loop:\n" + Global("i") + Num(200000) +
                              "cmp.v.v lt\nbf done\n" + Drop(Invoke("string_length", {Global("a")})) +
                              SetGlobal("i", Global("i") + Num(1) + "add.v.v\n") + "b loop\ndone:\n";
    const std::string step =
        CountStepsToEnd(9, Global("steps") + Num(2) + "cmp.v.v eq\nbf notheavy\n" + Show(Str("before")) + Show(MemoryInUse()) +
                               heavy + Show(Str("after")) + Show(MemoryInUse()) + "notheavy:\n" + Global("steps") + Num(8) +
                               "cmp.v.v eq\nbf notlate\n" + Show(Str("later")) + Show(MemoryInUse()) + "notlate:\n") +
        "exit.i";
    kit::Package p = kit::SingleRoomGame(SetGlobal("steps", Num(0)) + "exit.i", WithLabelOffsets(step));
    const GameResult run = RunGame(p, {.timeoutSeconds = 600});
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    const double before = run.NumberOnLineAfter("before"), after = run.NumberOnLineAfter("after"),
                 later = run.NumberOnLineAfter("later");
    std::printf("memory in use: before %.1f MB, right after %.1f MB, six steps later %.1f MB\n", before / 1048576.0,
                after / 1048576.0, later / 1048576.0);
    EXPECT_LT(later - before, 8.0 * 1048576.0);
}

}  // namespace HeldAcrossScript_game

namespace HeldAcrossScript_game {

// The layer_depth case again, in the second room (after room_goto_next), as the handle sweep meets it.
TEST(HeldAcrossScriptGame, LayerDepthAfterARoomChange) {
    const std::string remake = Global("done") + "conv.v.b\nbt answered\n" + SetGlobal("done", Num(1)) +
                               Drop(Invoke("layer_destroy", {Global("l")})) +
                               SetGlobal("l2", Invoke("layer_create", {Num(0)})) + "answered:\n" + Str("1") + "ret.v\n";
    const std::string second = SetGlobal("done", Num(0)) + SetGlobal("l", Invoke("layer_create", {Num(0)})) +
                               Show(Global("l")) + Drop(Invoke("layer_depth", {Global("l"), Conv(0)})) +
                               Show(Invoke("layer_get_depth", {Global("l2")})) + Show(Str("end")) + EndGame(0);
    const std::string create = Invoke("variable_global_exists", {Str("n")}) + "conv.v.b\nbt secondroom\n" + SetGlobal("n", Num(1)) +
                               SetGlobal("l", Invoke("layer_create", {Num(0)})) + Drop(Invoke("layer_destroy", {Global("l")})) +
                               Drop(Invoke("room_goto_next")) + "b out\nsecondroom:\n" + second + "out:\nexit.i";
    kit::Package game = kit::SingleRoomGame(WithLabelOffsets(SetGlobal("n", Num(0)) + "exit.i"));
    game.code[0].locals = 1;
    game.objects[0].events.clear();
    game.objects[0].events.push_back({0, 0, game.AddCode("vsl_Object_o_game_Create_1", WithLabelOffsets(create))});
    game.scripts.push_back({"scr_remake", game.AddCode("scr_remake", WithLabelOffsets(remake), 0, 2)});
    game.rooms.push_back({.name = "rm_second", .speed = 60, .instances = {{.x = 0, .y = 0, .object = 0, .id = 100002}}});
    game.gen8.roomOrder = {0, 1};
    game.gen8.lastInstanceId = 100002;
    const GameResult run = RunGame(game, {.timeoutSeconds = 30});
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(run.Has("end")) << run.output;
}

}  // namespace HeldAcrossScript_game

namespace HeldAcrossScript_game {

// The same loop in the Destroy event of an instance (a plain object on a layer of its own) that
// instance_destroy(id) destroys, and in a user event event_user runs.
TEST(HeldAcrossScriptGame, DestroyAndUserEventsRunByBuiltInsFreeAtOnce) {
    kit::Package p = kit::SingleRoomGame(WithLabelOffsets(
        SetGlobal("outer", Num(20)) + Show(Str("room_event")) + Show(CallScript(0)) +
        SetGlobal("c", Invoke("instance_create_layer", {Num(0), Num(0), Invoke("layer_create", {Num(7)}), Num(1)})) +
        Show(Str("destroy_event")) + Drop(Invoke("instance_destroy", {Global("c")})) + Show(Global("child")) +
        Show(Str("user_event")) + Drop(Invoke("event_user", {Num(0)})) + Show(Global("child")) + EndGame(0) + "exit.i"));
    p.scripts.push_back({"scr_pairs", p.AddCode("scr_pairs", PairsScript(), 0, 0)});
    const std::string pairs = SetGlobal("child", CallScript(0)) + "exit.i";
    p.objects[0].events.push_back({7, 10, p.AddCode("vsl_Object_o_game_Other_10", pairs)});
    kit::ObjectDef victim{.name = "o_victim"};
    victim.events.push_back({1, 0, p.AddCode("vsl_Object_o_victim_Destroy_0", pairs)});
    p.objects.push_back(victim);
    const GameResult run = RunGame(p, {.timeoutSeconds = 600});
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    const double event = MB(run, "room_event"), destroy = MB(run, "destroy_event"), user = MB(run, "user_event");
    std::printf("peak MB: room event %.2f, destroy event %.2f, user event %.2f\n", event, destroy, user);
    EXPECT_LE(destroy, 2 * event + 1);
    EXPECT_LE(user, 2 * event + 1);
}

}  // namespace HeldAcrossScript_game
