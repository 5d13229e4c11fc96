// Kit-built games the fuzz targets start from: seeds of the package corpora, the host game of the
// targets that call built-ins, and the games the mutated-package test changes. Each uses a different
// part of the interpreter (rooms and events, loops, scripts, with-blocks, try/catch, containers,
// saves), so mutations reach far.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Multiplayer/Multiplayer_Main.h"
#include "Files/Run/Run_GameSave.h"
#include "kit/Assembler.h"
#include "kit/BackgroundWriter.h"
#include "kit/ExtensionWriter.h"
#include "kit/FontWriter.h"
#include "kit/PackageWriter.h"
#include "kit/ShaderWriter.h"
#include "kit/SpriteWriter.h"
#include "kit/TagWriter.h"
#include "kit/TextureWriter.h"
#include "kit/TimeLineWriter.h"

namespace fuzz {

inline std::string Print(const std::string& text) {
    return "push.s \"" + text + "\"\nconv.s.v\ncall.i show_debug_message, 1\npopz.v\n";
}
inline std::string PrintTop() { return "call.i show_debug_message, 1\npopz.v\n"; }
inline std::string EndGame(int code) {
    return "push.d " + std::to_string(code) + "\nconv.d.v\ncall.i game_end, 1\npopz.v\n";
}
inline std::string SetSelf(const std::string& name, double value) {
    return "push.d " + std::to_string(value) + "\nconv.d.v\npop.v.v self." + name + "\n";
}
inline std::string CallWith(const std::string& function, const std::string& text) {
    return "push.s \"" + text + "\"\nconv.s.v\ncall.i " + function + ", 1\n";
}
// Replaces each "@LABEL" operand by the label's byte offset in the assembled code (the try hook's
// catch and finally offsets are numbers in compiled code).
template <class Replace>
void ForEachLabelOperand(std::string& source, Replace replace) {
    for (size_t at = 0; (at = source.find('@', at)) != std::string::npos;) {
        if (source.compare(at, 2, "@@") == 0) {
            at = source.find("@@", at + 2) + 2;  // a hook's name, not a label
            continue;
        }
        const size_t end = source.find_first_of(" \n", at);
        const std::string by = replace(source.substr(at + 1, end - at - 1));
        source.replace(at, end - at, by);
        at += by.size();
    }
}
inline std::string WithOffsets(std::string source) {
    std::string probe = source;
    ForEachLabelOperand(probe, [](const std::string&) { return std::string("0"); });
    const kit::Code code = kit::Assemble(probe);
    ForEachLabelOperand(source, [&](const std::string& label) { return std::to_string(code.Label(label)); });
    return source;
}

// A try block around body whose catch stores the exception in local.e, joining the finally block.
inline std::string TryCatch(const std::string& body, const std::string& afterCatch = "") {
    return "push.d @fin\nconv.d.v\npush.d @catch\nconv.d.v\ncall.i @@try_hook@@, 2\npopz.v\n" + body +
           "call.i @@try_unhook@@, 0\npopz.v\nb fin\ncatch:\npop.v.v local.e\ncall.i @@finish_catch@@, 0\npopz.v\n" +
           afterCatch + "fin:\ncall.i @@finish_finally@@, 0\npopz.v\n";
}

using kit::SingleRoomGame;

// The running game's state as game_save writes it.
inline std::vector<uint8_t> SaveBytes() {
    const int32_t index = Buffer_Create(1024, buffer_grow, 1);
    Game_SaveToBuffer(index);
    IBuffer* b = Buffer_Get(index);
    std::vector<uint8_t> bytes(b->m_data, b->m_data + b->m_position);
    Buffer_Free(index);
    return bytes;
}

// Managed objects for the rollback state: a ball that moves and holds a shared array, a struct with
// a bound and an unbound method and a reference to a managed peer; a persistent managed keeper that
// refers to an unmanaged instance.
inline kit::Package ManagedGame() {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.gen8.lastInstanceId = 100004;
    p.gen8.roomOrder = {0};
    p.options = kit::OptionsDef{};
    const std::string find = "push.d 0\nconv.d.v\npush.d %d\nconv.d.v\ncall.i instance_find, 2\n";
    auto findObject = [&find](int object) {
        std::string code = find;
        code.replace(code.find("%d"), 2, std::to_string(object));
        return code;
    };
    const std::string ballCreate =
        "push.s \"two\"\nconv.s.v\npush.d 2\nconv.d.v\npush.d 1\nconv.d.v\ncall.i @@NewVSLArray@@, 3\npop.v.v self.shared\n"
        "push.v self.shared\npop.v.v self.again\n"
        "push.i fn:abs\nconv.i.v\npush.i -1\nconv.i.v\ncall.i method, 2\npush.s \"me\"\nconv.s.v\n"
        "push.i fn:show_debug_message\nconv.i.v\npush.i -16\nconv.i.v\ncall.i method, 2\npush.s \"act\"\nconv.s.v\n"
        "push.v self.shared\npush.s \"items\"\nconv.s.v\ncall.i @@NewObject@@, 6\npop.v.v self.held\n" +
        findObject(0) + "pop.v.v self.peer\nexit.i";
    const std::string ballStep = "push.v self.x\npush.d 4\nadd.d.v\npop.v.v self.x\nexit.i";
    const std::string keeperCreate = findObject(2) + "pop.v.v self.target\n" + SetSelf("count", 3) + "exit.i";
    const int ballC = p.AddCode("vsl_Object_oBall_Create_0", ballCreate);
    const int ballS = p.AddCode("vsl_Object_oBall_Step_0", ballStep);
    const int keeperC = p.AddCode("vsl_Object_oKeeper_Create_0", keeperCreate);
    p.objects = {{.name = "oPeer", .managed = true},
                 {.name = "oBall", .managed = true, .events = {{0, 0, ballC}, {3, 0, ballS}}},
                 {.name = "oPlain"},
                 {.name = "oKeeper", .managed = true, .persistent = true, .events = {{0, 0, keeperC}}}};
    p.rooms = {{.name = "rm_rollback", .speed = 60,
                .instances = {{.x = 8, .y = 8, .object = 0, .id = 100001},
                              {.x = 0, .y = 16, .object = 2, .id = 100002},
                              {.x = 24, .y = 0, .object = 3, .id = 100003},
                              {.x = 0, .y = 0, .object = 1, .id = 100004}}}};
    return p;
}

// The running game's managed state as a rollback frame save writes it.
inline std::vector<uint8_t> RollbackStateBytes(int64_t frame) {
    uint8_t* bytes = nullptr;
    int32_t length = 0, idBytes = 0;
    int32_t* ids = nullptr;
    if (!Rollback_WriteFrameState(frame, &bytes, &length, &ids, &idBytes)) return {};
    std::vector<uint8_t> out(bytes, bytes + length);
    Rollback_FreeBuffer(bytes);
    Rollback_FreeBuffer(ids);
    return out;
}

// Two rooms, a persistent controller with several events, movers, a solid wall, a parent chain and
// a game-end script.
inline kit::Package RoomsGame() {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.gen8.lastInstanceId = 100010;
    p.gen8.roomOrder = {0, 1};
    p.options = kit::OptionsDef{};
    const std::string countSteps = "push.v self.steps\npush.d 1\nadd.d.v\npop.v.v self.steps\n";
    const int create = p.AddCode("vsl_Object_o_controller_Create_0", Print("controller") + SetSelf("steps", 0) + "exit.i");
    const int start = p.AddCode("vsl_Object_o_controller_Other_4", Print("room start") + "exit.i");
    const int step = p.AddCode("vsl_Object_o_controller_Step_0",
                               countSteps + "push.v self.steps\npush.d 4\ncmp.d.v eq\nbf stay\n" +
                                   "call.i room_goto_next, 0\npopz.v\nstay:\n" +
                                   "push.v self.steps\npush.d 9\ncmp.d.v eq\nbf go_on\n" + EndGame(2) + "go_on:\nexit.i");
    const int ballCreate = p.AddCode("vsl_Object_o_ball_Create_0", SetSelf("hspeed", 4) + SetSelf("vspeed", -1) + "exit.i");
    const int ballHit = p.AddCode("vsl_Object_o_ball_Collision_o_wall", Print("hit") + "push.d -4\nconv.d.v\npop.v.v self.hspeed\nexit.i");
    const int ballOut = p.AddCode("vsl_Object_o_ball_Other_0", "call.i instance_destroy, 0\npopz.v\nexit.i");
    const int childStep = p.AddCode("vsl_Object_o_child_Step_2", "call.i event_inherited, 0\npopz.v\nexit.i");
    const int endScript = p.AddCode("vsl_GameEnd_0", Print("game end") + "exit.i");
    p.objects = {
        {.name = "o_controller", .persistent = true,
         .events = {{0, 0, create}, {7, 4, start}, {3, 0, step}}},
        {.name = "o_ball", .events = {{0, 0, ballCreate}, {4, 2, ballHit}, {7, 0, ballOut}}},
        {.name = "o_wall", .solid = true},
        {.name = "o_child", .parent = 1, .events = {{3, 2, childStep}}},
    };
    p.rooms = {
        {.name = "rm_a", .width = 200, .height = 100, .speed = 60,
         .instances = {{.x = 10, .y = 10, .object = 0, .id = 100001},
                       {.x = 40, .y = 50, .object = 1, .id = 100002},
                       {.x = 60, .y = 50, .object = 2, .id = 100003},
                       {.x = 20, .y = 50, .object = 3, .id = 100004}}},
        {.name = "rm_b", .width = 200, .height = 100, .speed = 30, .persistent = true,
         .instances = {{.x = 5, .y = 5, .object = 3, .id = 100005}}},
    };
    p.AddChunk("VTEN", [endScript](kit::Out& out) {
        out.U32(1);
        out.U32(uint32_t(endScript));
    });
    return p;
}

// Loops, a script with arguments called from a loop, a with-block over every instance, try/catch
// around a throw, and a loop that never ends (the step budget stops it).
inline kit::Package CodeGame(bool loopForEver) {
    kit::Package p = SingleRoomGame("", "");
    p.code.clear();
    const int twice = p.AddCode("vsl_Script_twice", "push.v builtin.argument0\npush.d 2\nmul.d.v\nret.v", 0, 1);
    p.scripts = {{"twice", twice}};
    const std::string loop =
        "push.d 0\nconv.d.v\npop.v.v local.n\ntop:\npushloc.v local.n\npush.d 5\nconv.d.v\ncmp.v.v lt\nbf done\n"
        "pushloc.v local.n\ncall.i twice, 1\npop.v.v self.last\n"
        "pushloc.v local.n\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v local.n\nb top\ndone:\n";
    const std::string with = "pushi.e -3\npushenv end\nbody:\npush.d 1\nconv.d.v\npop.v.v self.seen\nend:\npopenv body\n";
    const std::string thrown = TryCatch("push.d 7\nconv.d.v\ncall.i @@throw@@, 1\npopz.v\n") +
                               "pushloc.v local.e\n" + PrintTop();
    const std::string forever = loopForEver ? "spin:\nb spin\n" : "";
    const int create = p.AddCode("vsl_Object_o_game_Create_0",
                                 WithOffsets(loop + with + thrown + "push.v self.last\n" + PrintTop() + forever + "exit.i"), 2);
    const int step = p.AddCode("vsl_Object_o_game_Step_0", Print("step") + EndGame(0) + "exit.i");
    p.objects[0].events = {{0, 0, create}, {3, 0, step}};
    return p;
}

// Containers and texts made by code: a list, a map and a grid written and read back, JSON, a buffer,
// game_save and game_load.
inline kit::Package DataGame() {
    const std::string create =
        "call.i ds_list_create, 0\npop.v.v self.l\n"
        "push.d 3\nconv.d.v\npush.v self.l\ncall.i ds_list_add, 2\npopz.v\n"
        "push.v self.l\ncall.i ds_list_write, 1\npop.v.v self.t\n"
        "push.v self.t\npush.v self.l\ncall.i ds_list_read, 2\npopz.v\n"
        "call.i ds_map_create, 0\npop.v.v self.m\n" +
        CallWith("json_decode", "{\"a\": [1, 2, {\"b\": null}], \"c\": \"d\"}") + "pop.v.v self.j\n" +
        "push.v self.j\ncall.i json_encode, 1\n" + PrintTop() +
        "push.d 2\nconv.d.v\npush.d 2\nconv.d.v\ncall.i ds_grid_create, 2\npop.v.v self.g\n"
        "push.v self.g\ncall.i ds_grid_write, 1\n" + PrintTop() +
        CallWith("game_save", "slot.sav") + "popz.v\n" + SetSelf("hp", 3) + CallWith("game_load", "slot.sav") + "popz.v\n" +
        "exit.i";
    const std::string step = "push.v self.hp\n" + PrintTop() + EndGame(0) + "exit.i";
    return SingleRoomGame(create, step);
}

// The seed games, by name.
inline std::vector<std::pair<std::string, kit::Package>> SeedGames() {
    std::vector<std::pair<std::string, kit::Package>> games;
    games.emplace_back("hello", SingleRoomGame(Print("hello") + "exit.i", Print("step") + EndGame(3) + "exit.i"));
    games.emplace_back("rooms", RoomsGame());
    {
        // A physics room: the instance binds a dynamic box and falls for a few steps.
        const std::string fixture = "call.i physics_fixture_create, 0\npop.v.v self.fx\n";
        const std::string box = "push.d 8\nconv.d.v\npush.d 8\nconv.d.v\npush.v self.fx\n"
                                "call.i physics_fixture_set_box_shape, 3\npopz.v\n"
                                "push.d 1\nconv.d.v\npush.v self.fx\ncall.i physics_fixture_set_density, 2\npopz.v\n"
                                "push.d -1\nconv.d.v\npush.v self.fx\ncall.i physics_fixture_bind, 2\npopz.v\n";
        kit::Package physics = SingleRoomGame(fixture + box + "exit.i", "push.v self.phy_speed_y\npopz.v\nexit.i");
        physics.rooms[0].physics = true;
        games.emplace_back("physics", physics);
    }
    games.emplace_back("code", CodeGame(false));
    games.emplace_back("forever", CodeGame(true));
    games.emplace_back("data", DataGame());
    // Texture chunks for the readers: an embedded page, an external one in a group, page entries
    // (one naming no texture) and an embedded image.
    kit::Package textures = SingleRoomGame(Print("pages") + "exit.i", EndGame(0) + "exit.i");
    const std::vector<uint8_t> pixels(4 * 4 * 4, 0xFF);
    textures.textures = {{kit::PngImage(pixels.data(), 4, 4)}, {{}, 0, 0, 64, 32, 1}};
    textures.pageEntries = {{0, 0, 4, 4, 1, 2, 4, 4, 6, 8, 0}, {0, 0, 64, 32, 0, 0, 64, 32, 64, 32, 1},
                            {0, 0, 4, 4, 0, 0, 4, 4, 4, 4, 7}};
    textures.textureGroups = {{"level", "tex", ".pzt", 2, {1}, {}, {}, {}}};
    textures.embeddedImages = {{"fallbacktexture", 0}};
    games.emplace_back("textures", textures);
    // Asset tags for the TAGS reader: a tag list with a text of offset 0, entries of two kinds, one
    // naming a text the list lacks.
    kit::Package tagged = SingleRoomGame(Print("tags") + "exit.i", EndGame(0) + "exit.i");
    kit::AddTags(tagged, {.tags = {"enemy", "", "level1"},
                          .assets = {{.kind = 0, .index = 0, .tags = {"enemy", "level1"}},
                                     {.kind = 1, .index = 3, .tags = {"", "boss"}}}});
    games.emplace_back("tags", tagged);
    // Extension packages for the EXTN reader: the maker's own, a native file with options and a
    // function of two arguments, a VSL file, an empty package name; the game reads an option.
    kit::Package extended = SingleRoomGame(
        CallWith("extension_exists", "Tools") + "popz.v\nexit.i", EndGame(0) + "exit.i");
    kit::ExtensionDef tools{.origin = "maker", .name = "Tools", .className = "ToolsClass"};
    tools.files = {{.fileName = "tools.ext", .initName = "", .functions = {{.name = "t_add", .externalName = "add", .id = 2, .argKinds = {2, 1}}}},
                   {.fileName = "more.vsl", .functions = {{.name = "t_script", .id = 3}}}};
    tools.options = {{"on", "True", 0}, {"rate", "0.5", 1}, {"title", "T", 2}};
    kit::ExtensionDef own{.origin = "PazuGames", .name = ""};
    own.files = {{.fileName = "own", .functions = {{.name = "own_fn", .id = 1}}}};
    kit::AddExtensions(extended, {own, tools});
    games.emplace_back("extensions", extended);
    // Time lines for the TMLN reader: moments with and without action lists, a gap, a record without
    // a name; the instance plays the first.
    kit::Package timed = SingleRoomGame(
        "push.d 0\nconv.d.v\npop.v.v self.timeline_index\npush.d 1\nconv.d.v\npop.v.v self.timeline_running\nexit.i",
        "push.v self.timeline_position\n" + PrintTop() + "exit.i");
    const int timedMoment = timed.AddCode("vsl_Timeline_tl_run_2", Print("moment") + EndGame(0) + "exit.i");
    kit::AddTimeLines(timed, {{.name = "tl_run", .moments = {{0, -1}, {2, timedMoment}}},
                              {.absent = true},
                              {.moments = {{7, timedMoment}}}});
    games.emplace_back("timelines", timed);
    // Shader records for the SHDR reader: sources, attribute names, a gap, an extra block.
    kit::Package shaders = SingleRoomGame(Print("shaders") + "exit.i", EndGame(0) + "exit.i");
    kit::ShaderDef gap;
    gap.absent = true;
    kit::ShaderDef extra = kit::Shader("sh_extra", kit::kShaderTextured);
    extra.blockVersion = 2;
    kit::AddShaders(shaders, {kit::Shader("sh_colour", kit::kShaderUniformColour), gap, extra});
    games.emplace_back("shaders", shaders);
    // Font records for the FONT reader: a sheet entry, glyphs with kerning pairs, a gap.
    kit::Package fonts = SingleRoomGame(Print("fonts") + "exit.i", EndGame(0) + "exit.i");
    const std::vector<kit::GlyphDef> glyphs = {{.code = 32, .shift = 4},
                                               {.code = 65, .x = 1, .y = 1, .width = 5, .height = 9, .shift = 6},
                                               {.code = 86, .x = 7, .y = 1, .width = 5, .height = 9, .shift = 6,
                                                .kerning = {{65, -2}}}};
    const int32_t sheet = kit::AddFontSheet(fonts, 16, 16, glyphs);
    kit::AddFonts(fonts, {{.name = "fnt_a", .face = "Face", .size = 12, .antialias = 1, .entry = sheet,
                           .glyphs = glyphs},
                          {.absent = true},
                          {.name = "fnt_b", .face = "Other", .glyphs = glyphs}});
    games.emplace_back("fonts", fonts);
    // Background records for the BGND reader: an image, a tile set with its frame table, a gap and
    // a background without an image.
    kit::Package backgrounds = SingleRoomGame(Print("backgrounds") + "exit.i", EndGame(0) + "exit.i");
    const uint32_t corners[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
    const auto quadrants = kit::QuadrantPixels(16, 16, corners);
    backgrounds.textures.push_back({kit::RawImage(quadrants.data(), 16, 16)});
    backgrounds.pageEntries.push_back({0, 0, 16, 16, 0, 0, 16, 16, 16, 16, 0});
    kit::AddBackgrounds(backgrounds, {{.name = "bg_image", .entry = 0, .version = 1},
                                      {.name = "ts_tiles", .entry = 0, .version = 2, .tileWidth = 8, .tileHeight = 8,
                                       .tileColumns = 2, .framesPerTile = 2, .tileCount = 4, .frameLength = 100000,
                                       .frames = {0, 0, 1, 2, 2, 3, 3, 0}},
                                      {.absent = true},
                                      {.name = "bg_none", .version = 0}});
    games.emplace_back("backgrounds", backgrounds);
    // Sprites for the SPRT reader: a legacy record with a mask and an extended one of three frames;
    // the code asks about them.
    kit::Package sprites = SingleRoomGame(
        "push.d 0\nconv.d.v\ncall.i sprite_get_width, 1\n" + PrintTop() + "exit.i",
        "push.d 1\nconv.d.v\ncall.i sprite_get_number, 1\n" + PrintTop() + EndGame(0) + "exit.i");
    const std::vector<int32_t> one = kit::AddSpriteFrames(sprites, 8, 8, 1, {0xFF0000FFu});
    const std::vector<int32_t> three = kit::AddSpriteFrames(sprites, 16, 8, 3, {0xFF00FF00u, 0xFFFF0000u, 0x80FFFFFFu});
    kit::SpriteDef masked{.name = "spr_masked", .width = 8, .height = 8, .bboxRight = 7, .bboxBottom = 7,
                          .collision = kit::kCollisionPrecise, .frames = one};
    masked.masks = {kit::FullMask(8, 8)};
    kit::AddSprites(sprites, {masked,
                              {.name = "spr_strip", .width = 16, .height = 8, .bboxRight = 15, .bboxBottom = 7,
                               .xOrigin = 8, .yOrigin = 4, .frames = three, .extended = true}});
    sprites.objects[0].sprite = 0;
    games.emplace_back("sprites", sprites);
    // Skeletal records for the SPRT reader and the Spine data: format 2 with two atlas pages on two
    // frame entries, format 3 with two prepared pages on one entry list, format 1 with its page
    // inline as PNG, format 0 without entries or image, and format 4
    // (no layout: reported); the instance draws the first. A second package holds a record with
    // more atlas pages than frame entries, which refuses it.
    {
        const std::string atlas =
            "page.png\nsize: 16, 16\nred\n  xy: 0, 0\n  size: 8, 16\n\n"
            "second.png\nsize: 16, 16\nblue\n  xy: 8, 0\n  size: 8, 16\n";
        const std::string rig = R"({
          "bones":[{"name":"root"},{"name":"arm","parent":"root","x":4,"transform":"noScale"}],
          "slots":[{"name":"cut","bone":"root","attachment":"clip"},
                   {"name":"body","bone":"root","attachment":"red","color":"ff8080ff","dark":"102030"},
                   {"name":"hand","bone":"arm","attachment":"m","blend":"additive"},
                   {"name":"hit","bone":"root","attachment":"box"}],
          "skins":[{"name":"default","attachments":{
             "cut":{"clip":{"type":"clipping","vertices":[-6,-6,6,-6,6,6,-6,6],"end":"hand"}},
             "body":{"red":{"width":8,"height":16}},
             "hand":{"m":{"type":"mesh","path":"blue","vertices":[0,0,8,0,8,8],"uvs":[0,0,1,0,1,1],
                          "triangles":[0,1,2]}},
             "hit":{"box":{"type":"boundingbox","vertices":[-4,-4,4,-4,4,4,-4,4]}}}}],
          "events":{"ping":{"string":"hey"}},
          "animations":{"move":{"bones":{"arm":{"rotate":[{"time":0,"angle":0},{"time":1,"angle":90}]}},
                                "slots":{"body":{"color":[{"time":0,"color":"ffffffff","curve":"stepped"}]}},
                                "events":[{"time":0.5,"name":"ping"}]}}})";
        auto skeletal = [&](const char* name, uint32_t format, std::vector<int32_t> entries,
                            std::vector<kit::SkeletalPageDef> pages) {
            kit::SpriteDef d{.name = name, .extended = true, .type = kit::kSpriteSkeletal};
            d.skeletal.entries = std::move(entries);
            d.skeletal.format = format;
            d.skeletal.skeleton = rig;
            d.skeletal.atlas = atlas;
            d.skeletal.pages = std::move(pages);
            return d;
        };
        std::vector<uint32_t> halves(16 * 16);
        for (int i = 0; i < 256; ++i) halves[size_t(i)] = i % 16 < 8 ? 0xFF0000FFu : 0xFFFF0000u;
        const auto* bytes = reinterpret_cast<const uint8_t*>(halves.data());
        auto withPages = [&](const std::string& code) {
            kit::Package p = SingleRoomGame(Print("skeletal") + "exit.i", code);
            p.textures.push_back({kit::RawImage(bytes, 16, 16)});
            p.pageEntries.push_back({0, 0, 16, 16, 0, 0, 16, 16, 16, 16, 0});
            p.pageEntries.push_back({0, 0, 16, 16, 0, 0, 16, 16, 16, 16, 0});
            return p;
        };
        kit::Package records = withPages("call.i skeleton_animation_get, 0\n" + PrintTop() +
                                         EndGame(0) + "exit.i");
        kit::SpriteDef inlinePage = skeletal("spr_inline", 1, {}, {});
        inlinePage.skeletal.pageWidth = inlinePage.skeletal.pageHeight = 16;
        inlinePage.skeletal.pageImage = kit::PngImage(bytes, 16, 16);
        kit::SpriteDef bare = skeletal("spr_bare", 0, {}, {});
        kit::AddSprites(records, {skeletal("spr_two", 2, {0, 1}, {{16, 16, 0}, {16, 16, 0}}),
                                  skeletal("spr_three", 3, {0, 1}, {{16, 16, 0}, {16, 16, 0}}), inlinePage, bare,
                                  skeletal("spr_later", 4, {0}, {})});
        records.objects[0].sprite = 0;
        games.emplace_back("skeletal", records);
        kit::Package refused = withPages(EndGame(0) + "exit.i");
        kit::AddSprites(refused, {skeletal("spr_past", 2, {0}, {{16, 16, 0}, {16, 16, 0}})});
        games.emplace_back("skeletal_pages_past_entries", refused);
    }
    // Sequences and curves for the SEQN and ACRV readers: curves of the three types (one slot
    // empty), a sequence with message and moment keys, event scripts and tracks of several kinds
    // (a link, tags, a track curve, keys with embedded curves, sub-tracks), and a sprite whose
    // frames come from its embedded sequence.
    kit::Package sequences = SingleRoomGame(Print("sequences") + "exit.i", EndGame(0) + "exit.i");
    kit::CurveDef curveGap;
    curveGap.absent = true;
    const kit::CurveDef linear{"curve_linear", {{"x", 0, 16, {{0, 0}, {1, 1}}}}, false};
    const kit::CurveDef smooth{"curve_smooth",
                               {{"y", 1, 8, {{0, 0}, {0.5f, 1}, {1, 0}}},
                                {"z", 2, 4, {{0, 0, 0, 0, 0.2f, 0.5f}, {1, 1, -0.2f, 0, 0, 0}}}},
                               false};
    kit::AddCurves(sequences, {linear, curveGap, smooth});
    kit::SequenceDef walk;
    walk.name = "seq_walk";
    walk.loopMode = 2;
    walk.length = 30;
    walk.messages = {kit::MessageKey(0, {"start"}), kit::MessageKey(29.9999f, {"end", "again"})};
    kit::KeyDef moment;
    moment.time = 10;
    moment.channels.push_back({});
    moment.channels[0].script = "no_script";
    walk.moments = {moment};
    walk.scripts = {{0, "show_debug_message"}, {-1, "nothing"}};
    kit::TrackDef graphic{.model = "GraphicTrack", .name = "body", .keys = {kit::FrameKey(0, 10, 0), kit::FrameKey(10, 0, 0, true)}};
    kit::TrackDef position{.model = "RealTrack", .subType = 14, .keys = {kit::RealKey(0, 0, 1), kit::RealKey(5, 4, 2)}};
    position.keys[1].channels[0].curve = kit::CurveDef{"", {{"c", 1, 4, {{0, 0}, {1, 1}}}}, false};
    position.keys[1].channels.push_back({.channel = 1, .value = 3, .curveIndex = 0});
    kit::TrackDef tint{.model = "ColourTrack", .subType = 10, .keys = {kit::FrameKey(0, 3, 0)}};
    tint.keys[0].channels[0].colour = 0xFF8040C0u;
    graphic.subTracks = {position, tint};
    graphic.curves = {kit::CurveDef{"", {{"k", 0, 16, {{0, 0}}}}, false}};
    graphic.tags = {{2, 0}, {1, 0}};
    kit::TrackDef linked{.model = "GraphicTrack", .tags = {{0, 0}}, .keys = {kit::FrameKey(20, 1, 0)}};
    kit::TrackDef text{.model = "TextTrack"};
    text.keys = {kit::FrameKey(0, 1, 0)};
    text.keys[0].channels[0].text = "hello";
    text.keys[0].channels[0].wrap = 1;
    walk.tracks = {graphic, linked, text, {.model = "GroupTrack", .subTracks = {{.model = "ClipMaskTrack"}}}};
    kit::SequenceDef none;
    none.absent = true;
    kit::AddSequences(sequences, {walk, none});
    const std::vector<int32_t> cycle = kit::AddSpriteFrames(sequences, 4, 4, 3, {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u});
    kit::SpriteDef animated{.name = "spr_cycle", .width = 4, .height = 4, .bboxRight = 3, .bboxBottom = 3,
                            .frames = cycle, .extended = true};
    animated.sequenceRecord = kit::SequenceDef{.loopMode = 1, .speed = 1, .speedType = 1, .length = 3,
                                               .messages = {kit::MessageKey(1, {"tick"})},
                                               .tracks = {{.model = "SpriteFramesTrack",
                                                           .keys = {kit::FrameKey(0, 1, 2), kit::FrameKey(1, 1, 0),
                                                                    kit::FrameKey(2, 1, 1)}}}};
    kit::AddSprites(sequences, {animated});
    sequences.objects[0].sprite = 0;
    games.emplace_back("sequences", sequences);
    // Sounds for the SOND, AGRP and AUDO readers: a sound in memory, one in a second group, a
    // streamed one, a gap and an absent audio entry.
    kit::Package sounds = SingleRoomGame(
        "push.d 0\nconv.d.v\ncall.i audio_sound_length, 1\n" + PrintTop() + "exit.i", EndGame(0) + "exit.i");
    sounds.options->flags = 4;
    const std::vector<uint8_t> wav = kit::WavFile(1, 16, 22050, kit::Samples16({100, -100, 2000, -2000, 0, 50}));
    sounds.audioGroups = {"audiogroup_default", "audiogroup_music"};
    sounds.sounds = {{.name = "snd_click"},
                     {.name = "snd_music", .kind = kit::kSoundWav, .volume = 0.5f, .group = 1, .audioIndex = 1},
                     {.name = "snd_stream", .kind = kit::kSoundStreamed, .file = "stream.ogg"},
                     {.absent = true}};
    sounds.audio = {wav, wav, std::nullopt};
    games.emplace_back("sounds", sounds);
    // Languages for the LANG reader, read back by the code.
    kit::Package languages = SingleRoomGame(Print("languages") + "exit.i", EndGame(0) + "exit.i");
    languages.writeLang = true;
    languages.languageEntries = {"hello", "bye"};
    languages.languages = {{"English", "en", {"Hello", "Bye"}}, {"Deutsch", "de", {"Hallo", "Tschuess"}}};
    games.emplace_back("languages", languages);
    // Global scripts (GLOB) run before the first room, one of them raising inside a try block.
    kit::Package globals = SingleRoomGame("push.v global.ready\n" + PrintTop() + "exit.i", EndGame(0) + "exit.i");
    globals.globalInit.push_back(globals.AddCode("vsl_GlobalScript_init", "push.d 1\nconv.d.v\npop.v.v global.ready\nexit.i"));
    globals.globalInit.push_back(globals.AddCode(
        "vsl_GlobalScript_second",
        WithOffsets(TryCatch("push.s \"early\"\nconv.s.v\ncall.i @@throw@@, 1\npopz.v\n") + "exit.i"), 1));
    games.emplace_back("globals", globals);
    // Room layers for the layer reader: a background, instances, assets (tiles and a sprite), a
    // tilemap and an effect layer, in a room of the layered version.
    kit::Package layers = SingleRoomGame(
        "push.v self.layer\n" + PrintTop() + "exit.i", EndGame(0) + "exit.i");
    kit::RoomDef& room = layers.rooms[0];
    room.flags = kit::kRoomLayered;
    room.layers = {
        {.name = "Actors", .id = 5, .kind = 2, .depth = 0, .instances = {100001}},
        {.name = "Back", .id = 6, .kind = 1, .depth = 100, .background = {.colour = 0xFF203040u}},
        {.name = "Assets", .id = 7, .kind = 3, .depth = 50, .tiles = {{.x = 4, .y = 4, .id = 10000001}},
         .sprites = {{.name = "graphic_1", .x = 10, .y = 12}}},
        {.name = "Ground", .id = 8, .kind = 4, .depth = 60, .tileset = -1, .width = 2, .height = 2, .cells = {0, 1, 2, 3}},
        {.name = "Effect", .id = 9, .kind = 6, .depth = 70, .effectType = "_filter_tintfilter",
         .effectParams = {{.type = 1, .name = "g_TintCol", .value = "0xFF00FF00"}}},
    };
    games.emplace_back("layers", layers);
    kit::Package old(14);
    old.gen8.debugDisabled = 1;
    old.gen8.roomOrder = {0};
    old.gen8.lastInstanceId = 100001;
    kit::ObjectDef object{.name = "o_old"};
    object.events.push_back({0, 0, old.AddCode("vsl_Object_o_old_Create_0", Print("old layout") + EndGame(0) + "exit.i")});
    old.objects = {object};
    old.rooms = {{.name = "rm_old", .instances = {{.x = 0, .y = 0, .object = 0, .id = 100001}}}};
    games.emplace_back("old_layout", std::move(old));
    return games;
}

}  // namespace fuzz
