// Room records under script that runs inside a built-in: a tilemap an argument's valueOf shrinks
// before the cell is written, a layer element whose layer an argument destroys (and whose pooled
// record the next create would take), a room record room_assign replaces under a room setter, a
// particle system and its emitters cleared under an emitter built-in, collision queries from a room's creation code (whose self is no instance), and a game
// that ends on an error in a room with a tilemap layer (nothing left allocated).
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "games/GameRun.h"
#include "kit/BackgroundWriter.h"
#include "kit/SpriteWriter.h"
#include "kit/TextureWriter.h"

namespace RoomRecordsHeld_game {

namespace {

using namespace gamecode;

constexpr int32_t kCreate = 0, kStep = 3;

// A struct whose valueOf (and toString) is script n.
std::string Conv(int script) {
    const std::string method = games::Method(games::ScriptIndex(script));
    return games::Struct({{"valueOf", method}, {"toString", method}});
}
std::string Labelled(const std::string& label, const std::string& value) {
    return Show(Add(Str(label), Call("string", {value})));
}

// A layered room (64 x 64) with an instance layer holding o_main's instance and a 20 x 20 tilemap
// layer "Ground" of tile set 0 (two 16 x 16 tiles), the scripts beside it (no arguments, SCPT order). o_main runs
// `code` in its create event or in its first step (the room's layers are all there by then).
kit::Package TilemapRoomGame(const std::string& code, const std::vector<std::pair<std::string, std::string>>& scripts,
                             int32_t event = kStep) {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.gen8.major = 2;  // tilemap layers are read as new-format data
    p.options = kit::OptionsDef{};
    const uint32_t blue = 0xFFFF0000u, pixels[4] = {0, blue, blue, 0};
    const auto px = kit::QuadrantPixels(32, 16, pixels);
    const int16_t page = int16_t(p.textures.size());
    p.textures.push_back({kit::RawImage(px.data(), 32, 16)});
    p.pageEntries.push_back({0, 0, 32, 16, 0, 0, 32, 16, 32, 16, page});
    kit::AddBackgrounds(p, {{.name = "ts_blue", .preload = true, .entry = int32_t(p.pageEntries.size()) - 1, .version = 2,
                             .tileWidth = 16, .tileHeight = 16, .tileColumns = 2, .framesPerTile = 1, .tileCount = 2,
                             .frames = {0, 1}}});
    kit::ObjectDef main{.name = "o_main"};
    main.events = {{event, 0, p.AddCode(event == kCreate ? "vsl_Object_o_main_Create_0" : "vsl_Object_o_main_Step_0",
                                        code + "exit.i")}};
    p.objects = {main};
    for (const auto& [name, source] : scripts) p.scripts.push_back({name, p.AddCode(name, source, 0, 0)});
    kit::RoomDef room{.name = "r_main", .width = 64, .height = 64, .flags = kit::kRoomLayered};
    room.instances = {{.object = 0, .id = 100001}};
    room.layers = {{.name = "Instances", .id = 1, .kind = 2, .depth = 0, .instances = {100001}},
                   {.name = "Ground", .id = 2, .kind = 4, .depth = 100, .tileset = 0, .width = 20, .height = 20,
                    .cells = std::vector<uint32_t>(400, 0)}};
    p.rooms = {room};
    p.gen8.roomOrder = {0};
    p.gen8.lastInstanceId = 100001;
    return p;
}

// The tilemap built-ins read every argument before the tilemap's size and cells: a valueOf that
// shrinks the tilemap to 1 x 1 (and gives 1) leaves the cell (10, 10) or (1, 10) outside it,
// whichever argument it is.
TEST(RoomRecordsHeldGame, ATilemapShrunkByAnArgumentIsNeverWrittenPastItsCells) {
    const std::string shrink = Do("tilemap_set_width", {Global("t"), Num(1)}) +
                               Do("tilemap_set_height", {Global("t"), Num(1)}) + Show(Str("shrunk")) + Num(1) +
                               "ret.v\n";
    struct Case {
        const char* tag;
        std::string call;
        const char* result;  // what the call gives once the tilemap is 1 x 1
    };
    const Case cases[] = {
        {"set word", Call("tilemap_set", {Global("t"), Conv(0), Num(10), Num(10)}), "0"},
        {"set column", Call("tilemap_set", {Global("t"), Num(3), Conv(0), Num(10)}), "0"},
        {"get row", Call("tilemap_get", {Global("t"), Num(10), Conv(0)}), "-1"},
        {"clear", Call("tilemap_clear", {Global("t"), Conv(0)}), "-1"},
    };
    std::string create = SetGlobal("t", Call("layer_tilemap_get_id", {Str("Ground")}));
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        create += Do("tilemap_set_width", {Global("t"), Num(20)}) + Do("tilemap_set_height", {Global("t"), Num(20)}) +
                  Labelled("width ", Call("tilemap_get_width", {Global("t")})) + Labelled(std::string(c.tag) + " ", c.call) +
                  Labelled("now ", Call("tilemap_get_width", {Global("t")}));
        expected.insert(expected.end(), {"width 20", "shrunk", std::string(c.tag) + " " + c.result, "now 1"});
    }
    // The cleared 1 x 1 tilemap holds the word the struct gave.
    create += Labelled("cell ", Call("tilemap_get", {Global("t"), Num(0), Num(0)})) + games::EndGame(0);
    expected.push_back("cell 1");
    kit::Package game = TilemapRoomGame(create, {{"scr_shrink", shrink}});
    const games::GameResult run = games::RunGame(game);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, expected)) << run.output;
}

// An element setter's argument destroys the element's layer and makes a new layer and element,
// which takes the pooled record the destroyed one gave back: the setter must not write into it.
// The same with a background's alpha and a tilemap's mask.
TEST(RoomRecordsHeldGame, AnElementWhoseLayerAnArgumentDestroysIsNotTheNextElementMade) {
    struct Case {
        const char* tag;
        std::string make;    // makes global.e on layer global.L
        std::string set;     // the setter of global.e, its value a struct running script 0
        std::string remake;  // makes global.f on layer global.M, the value read after
        std::string read;    // reads global.f's value
        const char* value;
    };
    const Case cases[] = {
        {"sprite", Call("layer_sprite_create", {Global("L"), Num(5), Num(5), Num(-1)}),
         Do("layer_sprite_x", {Global("e"), Conv(0)}), Call("layer_sprite_create", {Global("M"), Num(7), Num(7), Num(-1)}),
         Call("layer_sprite_get_x", {Global("f")}), "7"},
        {"background", Call("layer_background_create", {Global("L"), Num(-1)}),
         Do("layer_background_alpha", {Global("e"), Conv(0)}), Call("layer_background_create", {Global("M"), Num(-1)}),
         Call("layer_background_get_alpha", {Global("f")}), "1"},
        {"tilemap", Call("layer_tilemap_create", {Global("L"), Num(0), Num(0), Num(0), Num(2), Num(2)}),
         Do("tilemap_set_mask", {Global("e"), Conv(0)}),
         Call("layer_tilemap_create", {Global("M"), Num(0), Num(0), Num(0), Num(2), Num(2)}),
         Call("tilemap_get_mask", {Global("f")}), "2147483647"},
    };
    std::vector<std::pair<std::string, std::string>> scripts;
    std::string create;
    std::vector<std::string> expected;
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        // script k: layer_destroy(global.L); global.M = layer_create(-20); global.f = <remake>; return 99
        scripts.push_back({"scr_replace_" + std::to_string(k),
                           Do("layer_destroy", {Global("L")}) + SetGlobal("M", Call("layer_create", {Num(-20)})) +
                               SetGlobal("f", c.remake) + Show(Str("replaced")) + Num(99) + "ret.v\n"});
        std::string set = c.set;
        const std::string marker = games::ScriptIndex(0);
        const std::string mine = games::ScriptIndex(int(k));
        for (size_t at = set.find(marker); at != std::string::npos; at = set.find(marker, at + mine.size()))
            set.replace(at, marker.size(), mine);
        create += SetGlobal("L", Call("layer_create", {Num(-10)})) + SetGlobal("e", c.make) +
                  Labelled(std::string(c.tag) + " live ", Call("layer_exists", {Global("L")})) + set +
                  Labelled(std::string(c.tag) + " fresh ", c.read) +
                  Labelled(std::string(c.tag) + " gone ", Call("layer_exists", {Global("L")})) +
                  Do("layer_destroy", {Global("M")});
        expected.insert(expected.end(), {std::string(c.tag) + " live 1", "replaced",
                                         std::string(c.tag) + " fresh " + c.value, std::string(c.tag) + " gone 0"});
    }
    create += games::EndGame(0);
    kit::Package game = TilemapRoomGame(create, scripts);
    const games::GameResult run = games::RunGame(game);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, expected)) << run.output;
}

// An emitter built-in whose argument clears every emitter of the system (freeing their array) and
// makes new ones (growing a new array): the emitter written is looked up after the arguments.
TEST(RoomRecordsHeldGame, EmittersClearedAndRemadeByAnArgumentAreNotWrittenThroughTheOldArray) {
    // script 0: part_emitter_destroy_all(global.ps); make 40 emitters; return 4
    std::string remake = Do("part_emitter_destroy_all", {Global("ps")});
    for (int i = 0; i < 40; ++i) remake += Do("part_emitter_create", {Global("ps")});
    remake += Show(Str("remade")) + Num(4) + "ret.v\n";
    const std::string create =
        SetGlobal("ps", Call("part_system_create", {})) + SetGlobal("pt", Call("part_type_create", {})) +
        SetGlobal("em", Call("part_emitter_create", {Global("ps")})) +
        Labelled("exists ", Call("part_emitter_exists", {Global("ps"), Global("em")})) +
        Do("part_emitter_region", {Global("ps"), Global("em"), Num(0), Conv(0), Num(0), Num(4), Num(0), Num(0)}) +
        Do("part_emitter_burst", {Global("ps"), Global("em"), Global("pt"), Conv(0)}) +
        Labelled("count ", Call("part_particles_count", {Global("ps")})) +
        Labelled("emitters ", Call("part_emitter_exists", {Global("ps"), Num(39)})) + games::EndGame(0);
    kit::Package game = TilemapRoomGame(create, {{"scr_remake", remake}});
    const games::GameResult run = games::RunGame(game);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"exists 1", "remade", "remade", "count 4", "emitters 1"})) << run.output;
}

// A room record replaced by room_assign inside an argument of a room setter: the setter reads its
// arguments first and writes the record that is there then, never the one the assign freed.
TEST(RoomRecordsHeldGame, ARoomRecordAnArgumentReplacesIsNotWrittenAfterItsFree) {
    // script 0: room_assign(global.r, global.s); return 99
    const std::string assign = Do("room_assign", {Global("r"), Global("s")}) + Show(Str("assigned")) + Num(99) + "ret.v\n";
    const char* setters[] = {"room_set_width", "room_set_height", "room_set_caption"};
    std::string code = SetGlobal("r", Call("room_add", {})) + SetGlobal("s", Call("room_add", {}));
    std::vector<std::string> expected;
    for (const char* setter : setters) {
        code += Labelled(std::string(setter) + " exists ", Call("room_exists", {Global("r")})) +
                Do(setter, {Global("r"), Conv(0)});
        expected.insert(expected.end(), {std::string(setter) + " exists 1", "assigned"});
    }
    code += Labelled("added ", Call("room_instance_add", {Global("r"), Conv(0), Num(0), Num(0)})) + games::EndGame(0);
    expected.push_back("assigned");
    kit::Package game = TilemapRoomGame(code, {{"scr_assign", assign}});
    const games::GameResult run = games::RunGame(game);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, expected)) << run.output;
    EXPECT_TRUE(run.HasPrefix("added ")) << run.output;
}

// Collision queries from a room's creation code, where self is no instance: notme leaves nothing
// out, and the instance the query names is found.
TEST(RoomRecordsHeldGame, CollisionQueriesFromRoomCreationCodeFindTheInstance) {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    const auto frames = kit::AddSpriteFrames(p, 16, 16, 1, {0xFF0000FFu});
    kit::AddSprites(p, {{.name = "spr_box", .width = 16, .height = 16, .bboxRight = 15, .bboxBottom = 15,
                         .frames = {frames[0]}}});
    kit::ObjectDef box{.name = "o_box", .sprite = 0};
    box.events = {{kStep, 0, p.AddCode("vsl_Object_o_box_Step_0", games::EndGame(0) + "exit.i")}};
    p.objects = {box};
    struct Case {
        const char* tag;
        std::string call;
    };
    const std::string id = Num(100001);
    const Case cases[] = {
        {"point", Call("collision_point", {Num(8), Num(8), id, Num(0), Num(1)})},
        {"rectangle", Call("collision_rectangle", {Num(0), Num(0), Num(20), Num(20), id, Num(0), Num(1)})},
        {"circle", Call("collision_circle", {Num(8), Num(8), Num(4), id, Num(0), Num(1)})},
        {"ellipse", Call("collision_ellipse", {Num(0), Num(0), Num(20), Num(20), id, Num(0), Num(1)})},
        {"line", Call("collision_line", {Num(0), Num(8), Num(30), Num(8), id, Num(0), Num(1)})},
        {"object", Call("collision_point", {Num(8), Num(8), Num(0), Num(0), Num(1)})},
    };
    std::string code;
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        code += Labelled(std::string(c.tag) + " ", c.call);
        expected.push_back(std::string(c.tag) + " ref 100001");
    }
    kit::RoomDef room{.name = "r_main", .width = 64, .height = 64, .creationCode = p.AddCode("room_create", code + "exit.i"),
                      .instances = {{.x = 0, .y = 0, .object = 0, .id = 100001}}};
    p.rooms = {room};
    p.gen8.roomOrder = {0};
    p.gen8.lastInstanceId = 100001;
    const games::GameResult run = games::RunGame(p);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, expected)) << run.output;
}

// An error ends the game with the room standing: its tilemap's cells (a copy the running room made)
// and a tilemap the game made are freed all the same (the sanitizer's leak check fails the run
// otherwise), whether the error is raised in a create event or in a step.
TEST(RoomRecordsHeldGame, AnErrorEndingTheGameInARoomWithATilemapLeavesNothingAllocated) {
    const std::string code =
        Labelled("ground ", Call("tilemap_get_width", {Call("layer_tilemap_get_id", {Str("Ground")})})) +
        SetGlobal("u", Call("layer_tilemap_create", {Str("Ground"), Num(0), Num(0), Num(0), Num(8), Num(8)})) +
        Labelled("made ", Call("tilemap_get_width", {Global("u")})) + Do("real", {Str("xyz")});
    for (int32_t event : {kCreate, kStep}) {
        kit::Package game = TilemapRoomGame(code, {}, event);
        const games::GameResult run = games::RunGame(game);
        const std::string all = run.output + run.errors;
        EXPECT_EQ(run.signal, 0) << all;
        EXPECT_FALSE(games::ExitedWith(run, 0)) << all;
        EXPECT_TRUE(games::LinesInOrder(run, {"ground 20", "made 8"})) << run.output;
        EXPECT_NE(all.find("xyz"), std::string::npos) << all;
        EXPECT_EQ(all.find("LeakSanitizer"), std::string::npos) << all;
    }
}

}  // namespace

}  // namespace RoomRecordsHeld_game
