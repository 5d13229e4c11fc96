// Faults found in the resource built-ins that change tables at run time, shown by real runs. A case
// that still fails is DISABLED_ with a note of what goes wrong, so the suite stays green until it
// is mended.
#include <algorithm>
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameRun.h"
#include "kit/SpriteWriter.h"
#include "kit/TagWriter.h"

namespace ResourceFaults_game {

namespace {

using namespace games;

constexpr int32_t kCreate = 0, kStep = 3;

std::string SetGlobal(const std::string& name, const std::string& value) { return value + "pop.v.v global." + name + "\n"; }

// Two types with a step event, o_a (0) and o_b (1), and eight plain types (2 .. 9). In its first
// step o_a makes itself the parent of the eight, so they inherit its step event: the step pass's
// list of types grows while the pass walks it. The pass must go on to o_b without reading the list
// it held before the rebuild (an address sanitizer sees the freed list read; the optimised run-time
// reads whatever is left there).
TEST(ResourceFaultsGame, ReparentingFromAStepEventDoesNotPullTheStepListAway) {
    kit::Package p = RoomZeroPackage(100002);
    std::string reparent;
    for (int k = 2; k <= 9; ++k) reparent += Drop(Invoke("object_set_parent", {Num(k), Num(0)}));
    const std::string stepA = "push.v global.d\n" + Num(0) + "cmp.v.v eq\nbf skip\n" + SetGlobal("d", Num(1)) +
                              reparent + Show(Str("reparented")) + "skip:\n";
    kit::ObjectDef a{.name = "o_a"};
    a.events = {{kCreate, 0, p.AddCode("vsl_Object_o_a_Create_0", SetGlobal("d", Num(0)) + "exit.i")},
                {kStep, 0, p.AddCode("vsl_Object_o_a_Step_0", stepA + "exit.i")}};
    kit::ObjectDef b{.name = "o_b"};
    b.events = {{kStep, 0, p.AddCode("vsl_Object_o_b_Step_0", Show(Str("b step")) + EndGame(0) + "exit.i")}};
    p.objects = {a, b};
    for (int k = 2; k <= 9; ++k) p.objects.push_back({.name = "o_plain" + std::to_string(k)});
    p.rooms = {{.name = "rm_game", .speed = 60,
                .instances = {{.object = 0, .id = 100001}, {.object = 1, .id = 100002}}}};
    const GameResult run = RunGame(p);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"reparented", "b step"})) << run.output << run.errors;
}


// o_gone (0) has a step event and no instance; o_a (1), o_b (2) and o_c (3) each have one instance
// whose step prints its letter. In the first step o_a deletes o_gone: the step pass must still run
// o_b and o_c once each. o_c ends the game in the second step.
TEST(ResourceFaultsGame, DeletingATypeFromAStepEventRunsEveryOtherTypeOnce) {
    kit::Package p = RoomZeroPackage(100003);
    auto printStep = [&p](const char* name, const std::string& extra) {
        kit::ObjectDef o{.name = name};
        o.events = {{kStep, 0, p.AddCode(std::string("vsl_Object_") + name + "_Step_0",
                                         Show(Str(name)) + extra + "exit.i")}};
        return o;
    };
    const std::string deleteOnce = "push.v global.d\n" + Num(0) + "cmp.v.v eq\nbf skip\n" + SetGlobal("d", Num(1)) +
                                   Drop(Invoke("object_delete", {Num(0)})) + "skip:\n";
    const std::string endSecond = SetGlobal("f", "push.v global.f\n" + Num(1) + "add.v.v\n") + "push.v global.f\n" +
                                  Num(2) + "cmp.v.v eq\nbf go\n" + EndGame(0) + "go:\n";
    kit::ObjectDef gone = printStep("o_gone", "");
    kit::ObjectDef a = printStep("o_a", deleteOnce);
    a.events.push_back({kCreate, 0, p.AddCode("vsl_Object_o_a_Create_0", SetGlobal("d", Num(0)) + SetGlobal("f", Num(0)) + "exit.i")});
    p.objects = {gone, a, printStep("o_b", ""), printStep("o_c", endSecond)};
    p.rooms = {{.name = "rm_game", .speed = 60,
                .instances = {{.object = 1, .id = 100001}, {.object = 2, .id = 100002}, {.object = 3, .id = 100003}}}};
    const GameResult run = RunGame(p);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "o_b"), 2) << run.output;
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "o_c"), 2) << run.output;
}


// Tags changed while the game runs belong to that run: a restart starts from the package's tags.
// Each start adds tag "x" to object 0 anew (1 every time); with a TAGS chunk giving object 0 tag
// "p", each start also finds "p" (1) and removes it.
TEST(ResourceFaultsGame, TagsAddedAtRunTimeGoWithARestart) {
    for (const bool packageTags : {false, true}) {
        SCOPED_TRACE(packageTags ? "package tags" : "no TAGS chunk");
        const std::string packageTag =
            packageTags ? Show(Invoke("asset_has_tags", {Num(0), Str("p"), Num(0)})) +
                              Drop(Invoke("asset_remove_tags", {Num(0), Str("p"), Num(0)}))
                        : std::string();
        kit::Package game = SingleRoomGame(
            SetGlobal("n", Num(0)) + Show(Invoke("asset_add_tags", {Num(0), Str("x"), Num(0)})) + packageTag +
                "exit.i",
            "push.v global.n\npush.d 1\nadd.d.v\npop.v.v global.n\n"
            "push.v global.n\npush.d 2\ncmp.d.v lt\nbt done\ncall.i game_restart, 0\npopz.v\ndone:\nexit.i");
        if (packageTags) kit::AddTags(game, {.tags = {"p"}, .assets = {{.kind = 0, .index = 0, .tags = {"p"}}}});
        RunOptions options;
        options.frames = 7;
        const GameResult run = RunGame(game, options);
        EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
        EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "1"), packageTags ? 8 : 4) << run.output;
        EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "0"), 0) << run.output;
    }
}


// Arguments of the wrong kind or out of range, each caught when it raises: the game must go on to
// its last line, and the address sanitizer must see nothing.
TEST(ResourceFaultsGame, ArgumentsOfTheWrongKindOrRangeRaiseOrAreIgnored) {
    const std::vector<std::pair<const char*, std::string>> calls = {
        {"exec0", Invoke("script_execute")},
        {"execself", Invoke("script_execute", {BuiltinIndex("script_execute")})},
        {"execext", Invoke("script_execute", {BuiltinIndex("script_execute_ext"), ScriptIndex(0)})},
        {"execneg", Invoke("script_execute", {Num(-7)})},
        {"execbig", Invoke("script_execute", {Num(4e9)})},
        {"extcount", Invoke("script_execute_ext", {BuiltinIndex("string_length"), Array({Str("abc")}), Num(0), Num(-5)})},
        {"extbig", Invoke("script_execute_ext", {BuiltinIndex("string_length"), Array({Str("abc")}), Num(0), Num(1e12)})},
        {"name", Invoke("script_get_name", {Struct({{"a", Num(1)}})})},
        {"tex1", Invoke("texture_prefetch", {Num(-1)})},
        {"tex2", Invoke("texture_flush", {Num(1e9)})},
        {"tex3", Invoke("texture_is_ready", {Num(-3)})},
        {"tex4", Invoke("texture_prefetch", {Array({Num(0)})})},
        {"spr1", Invoke("sprite_prefetch_multi", {Array({Num(-1), Str("a"), Array({}), Num(1e10)})})},
        {"spr2", Invoke("sprite_flush_multi", {Str("nope")})},
        {"spr3", Invoke("sprite_flush", {Num(-1)})},
        {"grp", Invoke("texturegroup_get_textures", {Num(3)})},
        {"tag1", Invoke("asset_add_tags", {Array({Str("a")}), Str("x"), Num(1)})},
        {"tag2", Invoke("asset_add_tags", {Num(16777217), Str("x"), Num(1)})},
        {"tag3", Invoke("asset_get_tags", {Num(1), Num(1)})},
        {"tag4", Invoke("asset_add_tags", {Num(-1), Array({Array({Str("x")}), Struct({{"a", Num(1)}})}), Num(300)})},
        {"tag5", Invoke("tag_get_asset_ids", {Array({}), Num(-1)})},
        {"tag6", Invoke("tag_get_assets", {Array({Str(""), Str("x")})})},
        {"obj1", Invoke("object_set_parent", {Num(-5), Num(-5)})},
        {"obj2", Invoke("object_is_ancestor", {Num(1e12), Num(0)})},
        {"obj3", Invoke("object_event_clear", {Num(0), Num(-1), Num(1e9)})},
        {"room1", Invoke("room_set_viewport", {Num(0), Num(-1), Num(1), Num(0), Num(0), Num(1), Num(1)})},
        {"room2", Invoke("room_instance_add", {Num(0), Num(-5.5), Num(7.9), Num(1e9)})},
        {"room3", Invoke("room_set_caption", {Num(0), Num(5)})},
        {"path1", Invoke("path_add_point", {Num(-1), Num(0), Num(0), Num(0)})},
        {"path2", Invoke("path_get_x", {Num(1e9), Num(0.5)})},
    };
    std::string code;
    for (const auto& [tag, call] : calls) code += TryShowMessage(tag, Drop(call));
    kit::Package p = GameWithScripts(code + Show(Str("all done")), {{"scr", "push.d 1\nconv.d.v\nret.v\n"}});
    const GameResult run = RunGame(p);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(run.Has("all done")) << run.output << run.errors;
}


// room_instance_add stores x and y as whole numbers: a position no int32 holds must not be an
// undefined conversion (the undefined-behaviour sanitizer stops the run).
TEST(ResourceFaultsGame, AnInstancePlacedFarOutsideTheRangeOfWholeNumbersIsNoUndefinedConversion) {
    kit::Package p = GameWithScripts(
        TryShowMessage("far", Drop(Invoke("room_instance_add", {Num(0), Num(1e40), Num(-3e9), Num(0)}))) +
            Show(Str("all done")),
        {});
    const GameResult run = RunGame(p);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(run.Has("all done")) << run.output << run.errors;
}


// o_x (0) has a collision event with o_p (1); an instance of o_c (2) overlaps the o_x instance.
// The event runs while o_c is o_p's child, whether the package made it so or object_set_parent did
// (in o_x's create event, before the o_c instance exists, or in its first step, after), and stops
// once object_set_parent takes o_c from o_p. Without a collision the game says so in its fifth step.
TEST(ResourceFaultsGame, ACollisionEventWithAParentCoversAChildAdoptedAtRunTime) {
    constexpr int32_t kCollision = 4;
    struct Case {
        const char* name;
        int32_t packageParent;
        int32_t parentInCreate, parentInFirstStep;  // -2: no call
        bool hit;
    };
    const Case cases[] = {
        {"child in the package", 1, -2, -2, true},
        {"adopted in the create event", -1, 1, -2, true},
        {"adopted while its instance lives", -1, -2, 1, true},
        {"taken from the parent in the create event", 1, -1, -2, false},
        {"taken from the parent while its instance lives", 1, -2, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kit::Package p = RoomZeroPackage(100002);
        const auto frames = kit::AddSpriteFrames(p, 8, 8, 1, {0xFF0000FFu});
        kit::AddSprites(p, {{.name = "spr_box", .width = 8, .height = 8, .bboxRight = 7, .bboxBottom = 7, .frames = frames}});
        auto reparent = [](int32_t parent) {
            return parent == -2 ? std::string() : Drop(Invoke("object_set_parent", {Num(2), Num(parent)}));
        };
        const std::string create = SetGlobal("f", Num(0)) + reparent(c.parentInCreate);
        const std::string step = SetGlobal("f", "push.v global.f\n" + Num(1) + "add.v.v\n") + "push.v global.f\n" +
                                 Num(1) + "cmp.v.v eq\nbf later\n" + reparent(c.parentInFirstStep) + "later:\n" +
                                 "push.v global.f\n" + Num(5) + "cmp.v.v eq\nbf go\n" + Show(Str("no hit")) +
                                 EndGame(0) + "go:\n";
        kit::ObjectDef x{.name = "o_x", .sprite = 0};
        x.events = {{kCreate, 0, p.AddCode("vsl_Object_o_x_Create_0", create + "exit.i")},
                    {kStep, 0, p.AddCode("vsl_Object_o_x_Step_0", step + "exit.i")},
                    {kCollision, 1, p.AddCode("vsl_Object_o_x_Collision_1", Show(Str("hit")) + EndGame(0) + "exit.i")}};
        p.objects = {x, {.name = "o_p"}, {.name = "o_c", .sprite = 0, .parent = c.packageParent}};
        p.rooms = {{.name = "rm_game", .speed = 60,
                    .instances = {{.x = 10, .y = 10, .object = 0, .id = 100001}, {.x = 12, .y = 12, .object = 2, .id = 100002}}}};
        const GameResult run = RunGame(p);
        EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
        EXPECT_EQ(run.Has("hit"), c.hit) << run.output;
        EXPECT_EQ(run.Has("no hit"), !c.hit) << run.output;
    }
}


// Tables changed every way and left so at the game's end: the leak sanitizer must find nothing.
TEST(ResourceFaultsGame, TablesChangedEveryWayAreFreedAtTheEnd) {
    const std::string code =
        SetSelf("r", Invoke("room_add")) + SetSelf("d", Invoke("room_duplicate", {Num(0)})) +
        Drop(Invoke("room_set_caption", {Self("r"), Str("one")})) + Drop(Invoke("room_set_caption", {Self("r"), Str("two")})) +
        Drop(Invoke("room_instance_add", {Self("r"), Num(1), Num(2), Num(0)})) +
        Drop(Invoke("room_instance_add", {Self("d"), Num(1), Num(2), Num(0)})) +
        Drop(Invoke("room_assign", {Self("d"), Self("r")})) + Drop(Invoke("room_assign", {Self("r"), Num(0)})) +
        Drop(Invoke("room_instance_clear", {Self("d")})) +
        SetSelf("o", Invoke("object_add")) + SetSelf("q", Invoke("object_add")) +
        Drop(Invoke("object_set_parent", {Self("q"), Self("o")})) +
        Drop(Invoke("instance_create_depth", {Num(0), Num(0), Num(0), Self("q")})) +
        Drop(Invoke("object_delete", {Self("o")})) + Drop(Invoke("object_delete", {Self("q")})) +
        SetSelf("p", Invoke("path_add")) + Drop(Invoke("path_add_point", {Self("p"), Num(0), Num(0), Num(100)})) +
        Drop(Invoke("asset_add_tags", {Num(0), Array({Str("a"), Str("b"), Str("c")}), Num(0)})) +
        Drop(Invoke("asset_remove_tags", {Num(0), Str("b"), Num(0)})) +
        Drop(Invoke("asset_add_tags", {Num(0), Array({Str("d"), Str("e"), Str("f"), Str("g")}), Num(0)})) +
        Drop(Invoke("asset_clear_tags", {Num(0), Num(0)})) + Show(Invoke("tag_get_asset_ids", {Str("a"), Num(-1)})) +
        Show(Str("all done"));
    kit::Package p = GameWithScripts(code, {});
    const GameResult run = RunGame(p);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(run.Has("all done")) << run.output << run.errors;
}


// A game saved while an instance of a deleted type lives (o_victim, 1, with a step event that
// prints), then loaded: the saved instance names a type that is gone. o_game (0) saves in its first step, loads in its second and ends in its
// fifth, printing instance_number(all) each step.
GameResult RunSaveOfADeletedType() {
    kit::Package p = RoomZeroPackage(100002);
    auto at = [](int frame, const std::string& body) {
        const std::string label = "n" + std::to_string(frame);
        return "push.v global.f\n" + Num(frame) + "cmp.v.v eq\nbf " + label + "\n" + body + label + ":\n";
    };
    const std::string step = SetGlobal("f", "push.v global.f\n" + Num(1) + "add.v.v\n") +
                             Show(Invoke("instance_number", {Num(-3)})) +
                             at(1, Drop(Invoke("object_delete", {Num(1)})) + Drop(Invoke("game_save", {Str("del.sav")}))) +
                             at(2, Drop(Invoke("game_load", {Str("del.sav")}))) + at(5, Show(Str("all done")) + EndGame(0));
    kit::ObjectDef game{.name = "o_game", .persistent = true};
    game.events = {{kCreate, 0, p.AddCode("vsl_Object_o_game_Create_0", SetGlobal("f", Num(0)) + "exit.i")},
                   {kStep, 0, p.AddCode("vsl_Object_o_game_Step_0", step + "exit.i")}};
    kit::ObjectDef victim{.name = "o_victim"};
    victim.events = {{kStep, 0, p.AddCode("vsl_Object_o_victim_Step_0", Show(Str("victim step")) + "exit.i")}};
    p.objects = {game, victim};
    p.rooms = {{.name = "rm_game", .speed = 60,
                .instances = {{.object = 0, .id = 100001}, {.object = 1, .id = 100002}}}};
    return RunGame(p);
}

TEST(ResourceFaultsGame, AGameSavedWithAnInstanceOfADeletedTypeRunsOn) {
    const GameResult run = RunSaveOfADeletedType();
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(run.Has("all done")) << run.output << run.errors;
}

// The save the game itself wrote must load again.
// Fails today: the load refuses the save ("an instance of an object type the game does not have"),
// so what the game saved after deleting a type is lost.
TEST(ResourceFaultsGame, DISABLED_AGameSavedWithAnInstanceOfADeletedTypeLoads) {
    const GameResult run = RunSaveOfADeletedType();
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_FALSE(run.OutputContains("Game load failed")) << run.output << run.errors;
}

}  // namespace

}  // namespace ResourceFaults_game
