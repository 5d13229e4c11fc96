// Resource built-ins in real runs: a game tags its assets and lists them, reparents an object type,
// adds a room with an instance and enters it, and waits for a texture group it prefetched; asset
// look-up by name, the tag built-ins against a package's TAGS chunk (and corrupt chunks refused),
// scripts called indirectly, object types and rooms changed at run time, and paths.
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameRun.h"
#include "kit/BackgroundWriter.h"
#include "kit/SpriteWriter.h"
#include "kit/TagWriter.h"
#include "kit/TextureWriter.h"

namespace Resources_game {

namespace {

using namespace games;

constexpr int32_t kCreate = 0, kStep = 3;

// An object type whose create event (and step event, when given) runs the code; each ends itself.
kit::ObjectDef ObjectWith(kit::Package& p, const std::string& name, const std::string& create,
                          const std::string& step = "", int32_t locals = 1) {
    kit::ObjectDef o{.name = name};
    if (!create.empty()) {
        kit::CodeEntry e;
        e.name = "vsl_Object_" + name + "_Create_0";
        e.code = kit::Assemble(WithLabelOffsets(create + "exit.i"));
        e.locals = uint16_t(locals);
        o.events.push_back({kCreate, 0, p.AddCode(e)});
    }
    if (!step.empty()) o.events.push_back({kStep, 0, p.AddCode("vsl_Object_" + name + "_Step_0", step + "exit.i")});
    return o;
}

// if (value == 1) { body }
std::string IfOne(const std::string& value, const std::string& body, const std::string& label) {
    return value + Num(1) + "cmp.v.v eq\nbf " + label + "\n" + body + label + ":\n";
}

// ---- the game of the issue -------------------------------------------------------------------------

// o_game tags spr_a and lists the assets tagged "enemy", makes o_child a child of o_parent, adds a
// room holding an o_spawn instance, asks whether the external group is ready, prefetches it and goes
// to the new room; o_spawn says so when it is created and, each step, whether the group is ready,
// ending the game once it is.
TEST(ResourcesGame, AGameTagsReparentsAddsARoomAndWaitsForATextureGroup) {
    kit::Package p = RoomZeroPackage(100001);
    const auto frames = kit::AddSpriteFrames(p, 4, 4, 1, {0xFF0000FFu});
    kit::AddSprites(p, {{.name = "spr_a", .width = 4, .height = 4, .bboxRight = 3, .bboxBottom = 3, .frames = frames}});
    const int32_t external = int32_t(p.textures.size());
    p.textures.push_back({{}, 0, 0, 16, 16, 0});
    p.textureGroups = {{"Default", "", "", 0, {0}, {}, {}, {}}, {"grp_ext", "tex", ".pzt", 2, {external}, {}, {}, {}}};
    const std::string create =
        Drop(Invoke("asset_add_tags", {Str("spr_a"), Array({Str("enemy"), Str("level1")})})) +
        Show(Invoke("tag_get_assets", {Str("enemy")})) +
        Drop(Invoke("object_set_parent", {Num(2), Num(1)})) +
        Show(Invoke("object_is_ancestor", {Num(2), Num(1)})) +
        SetSelf("r", Invoke("room_add")) +
        Drop(Invoke("room_instance_add", {Self("r"), Num(10), Num(20), Num(3)})) +
        Show(Invoke("texture_is_ready", {Str("grp_ext")})) +
        Drop(Invoke("texture_prefetch", {Str("grp_ext")})) +
        Drop(Invoke("room_goto", {Self("r")}));
    const std::string ready = SetSelf("k", Invoke("texture_is_ready", {Str("grp_ext")}));
    const std::string step = ready + Show(Self("k")) + IfOne(Self("k"), EndGame(0), "done");
    p.objects = {ObjectWith(p, "o_game", create), ObjectWith(p, "o_parent", ""), ObjectWith(p, "o_child", ""),
                 ObjectWith(p, "o_spawn", Show(Str("spawned")), step)};
    p.rooms = {{.name = "rm_start", .speed = 60, .instances = {{.object = 0, .id = 100001}}}};
    RunOptions options;
    options.prepare = [](const std::string& bundle) {
        kit::WriteSideFile(bundle, "games/tex/grp_ext_0.pzt", kit::PngImage(kit::SolidPixels(16, 16, 0xFFFF0000u).data(), 16, 16));
    };
    const GameResult run = RunGame(p, options);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"[ \"spr_a\" ]", "1", "0", "spawned", "1"})) << run.output;
}

// ---- look-up ---------------------------------------------------------------------------------------------

// A name shared by an object and a room finds the object; a script gives its function id; a
// background is a tile set in new-format data and a background in old; an unknown name finds none.
TEST(ResourcesGame, AssetLookUpTriesTheKindsInItsOrder) {
    for (const int32_t major : {2, 1}) {
        SCOPED_TRACE(major);
        std::string create;
        for (const char* name : {"thing", "scr_b", "bg_sky", "nothing", "rm_start"})
            create += Show(Invoke("asset_get_index", {Str(name)})) + Show(Invoke("asset_get_type", {Str(name)}));
        kit::Package p = GameWithScripts(create, {{"scr_a", "exit.i"}, {"scr_b", "exit.i"}});
        p.gen8.major = major;
        p.objects[0].name = "o_first";
        p.objects.push_back({.name = "thing"});
        p.rooms[0].name = "rm_start";
        p.rooms.push_back({.name = "thing"});
        p.textures.push_back({kit::RawImage(kit::SolidPixels(8, 8, 0xFFFFFFFFu).data(), 8, 8)});
        p.pageEntries.push_back({0, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0});
        kit::AddBackgrounds(p, {{.name = "bg_sky", .entry = 0, .version = 1}});
        const GameResult run = RunGame(p);
        EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
        EXPECT_TRUE(LinesInOrder(run, {"1", "0", "100001", "6", "0", major > 1 ? "9" : "4", "-1", "-1", "0", "3"}))
            << run.output;
    }
}

// ---- tags --------------------------------------------------------------------------------------------------

// The tag built-ins case by case on a game without a TAGS chunk (sprites 0 and 1, object 0).
TEST(ResourcesGame, TagBuiltInsAddRemoveQueryAndClear) {
    const struct {
        const char* what;
        std::string code;
        std::vector<std::string> lines;
    } cases[] = {
        {"no chunk: nothing tagged, adding creates the tag",
         Show(Invoke("tag_get_assets", {Str("x")})) + Show(Invoke("asset_add_tags", {Str("spr_a"), Str("x")})) +
             Show(Invoke("asset_get_tags", {Str("spr_a")})),
         {"[  ]", "1", "[ \"x\" ]"}},
        {"a repeated tag is added once, a second add adds nothing",
         Show(Invoke("asset_add_tags", {Num(0), Array({Str("a"), Str("a"), Str("b")}), Num(1)})) +
             Show(Invoke("asset_add_tags", {Num(0), Array({Str("a"), Str("a"), Str("b")}), Num(1)})) +
             Show(Invoke("asset_get_tags", {Num(0), Num(1)})),
         {"1", "0", "[ \"a\",\"b\" ]"}},
        {"empty texts and numbers are passed over",
         Show(Invoke("asset_add_tags", {Num(0), Array({Str(""), Num(5), Str("c")}), Num(1)})) +
             Show(Invoke("asset_get_tags", {Num(0), Num(1)})),
         {"1", "[ \"c\" ]"}},
        {"all of the tags, or any of them",
         Drop(Invoke("asset_add_tags", {Num(0), Str("a"), Num(1)})) +
             Show(Invoke("asset_has_tags", {Num(0), Array({Str("a"), Str("unknown")}), Num(1)})) +
             Show(Invoke("asset_has_any_tag", {Num(0), Array({Str("a"), Str("unknown")}), Num(1)})) +
             Show(Invoke("asset_has_tags", {Num(0), Array({Str("a")}), Num(1)})),
         {"0", "1", "1"}},
        {"removing moves the last tag into the gap",
         Drop(Invoke("asset_add_tags", {Num(0), Array({Str("a"), Str("b"), Str("c")}), Num(1)})) +
             Show(Invoke("asset_remove_tags", {Num(0), Str("a"), Num(1)})) +
             Show(Invoke("asset_get_tags", {Num(0), Num(1)})) +
             Show(Invoke("asset_remove_tags", {Num(0), Str("zzz"), Num(1)})),
         {"1", "[ \"c\",\"b\" ]", "0"}},
        {"clearing keeps the entry; an asset never tagged has none",
         Drop(Invoke("asset_add_tags", {Num(0), Str("a"), Num(1)})) +
             Show(Invoke("asset_clear_tags", {Num(0), Num(1)})) + Show(Invoke("asset_get_tags", {Num(0), Num(1)})) +
             Show(Invoke("asset_clear_tags", {Num(0), Num(1)})) + Show(Invoke("asset_clear_tags", {Num(1), Num(1)})),
         {"1", "[  ]", "1", "0"}},
        {"ids by tag, of every kind or of one",
         Drop(Invoke("asset_add_tags", {Str("spr_b"), Str("enemy")})) +
             Drop(Invoke("asset_add_tags", {Str("o_game"), Str("enemy")})) +
             Show(Invoke("array_length", {Invoke("tag_get_asset_ids", {Str("enemy"), Num(-1)})})) +
             Show(Invoke("tag_get_asset_ids", {Str("enemy"), Num(0)})) +
             Show(Invoke("tag_get_asset_ids", {Array({Str("enemy")}), Num(1)})),
         {"2", "[ 0 ]", "[ 1 ]"}},
        {"a number without its kind, and three arguments, raise",
         TryShowMessage("kind", Drop(Invoke("asset_get_tags", {Num(3)}))) +
             TryShowMessage("count", Drop(Invoke("asset_get_tags", {Str("spr_a"), Num(1), Num(2)}))),
         {"caught kind", "asset_get_tags() - asset type argument is required", "caught count",
          "asset_get_tags() - wrong number of arguments"}},
        {"a struct is no tag argument",
         Show(Invoke("asset_add_tags", {Str("spr_a"), Struct({{"x", Num(1)}})})),
         {"asset_add_tags: parameter 2 should be string or array of strings", "0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kit::Package p = GameWithScripts(c.code, {});
        const auto frames = kit::AddSpriteFrames(p, 4, 4, 2, {0xFF0000FFu});
        kit::AddSprites(p, {{.name = "spr_a", .width = 4, .height = 4, .bboxRight = 3, .bboxBottom = 3, .frames = {frames[0]}},
                            {.name = "spr_b", .width = 4, .height = 4, .bboxRight = 3, .bboxBottom = 3, .frames = {frames[1]}}});
        const GameResult run = RunGame(p);
        EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
        std::vector<std::string> lines;
        for (const std::string& l : c.lines) lines.push_back(l);
        EXPECT_TRUE(LinesInOrder(run, lines)) << run.output;
    }
}

// A package's tags: texts offset 0 and texts the list lacks; another version is ignored; chunks
// whose counts or offsets leave the package stop the load naming TAGS.
TEST(ResourcesGame, APackagesTagsAreReadAndBadChunksRefused) {
    const std::string create = Show(Invoke("tag_get_assets", {Str("enemy")})) +
                               Show(Invoke("asset_get_tags", {Str("spr_a")})) +
                               Show(Invoke("asset_has_tags", {Str("spr_a"), Str("boss")})) +
                               Show(Invoke("asset_add_tags", {Str("spr_a"), Str("enemy")}));
    for (const int32_t version : {1, 2}) {
        SCOPED_TRACE(version);
        kit::Package p = GameWithScripts(create, {});
        const auto frames = kit::AddSpriteFrames(p, 4, 4, 1, {0xFF0000FFu});
        kit::AddSprites(p, {{.name = "spr_a", .width = 4, .height = 4, .bboxRight = 3, .bboxBottom = 3, .frames = frames}});
        kit::AddTags(p, {.version = version,
                         .tags = {"enemy", "", "level1"},
                         .assets = {{.kind = 1, .index = 0, .tags = {"enemy", "", "boss"}},
                                    {.kind = 0, .index = 0, .tags = {"level1"}}}});
        const GameResult run = RunGame(p);
        EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
        if (version == 1) {
            EXPECT_TRUE(LinesInOrder(run, {"[ \"spr_a\" ]", "[ \"enemy\",\"boss\" ]", "1", "0"})) << run.output;
        } else {
            EXPECT_TRUE(LinesInOrder(run, {"unknown TAGS_VERSION:2 expected:1", "[  ]", "[  ]", "0", "1"})) << run.output;
        }
    }
    const struct {
        const char* what;
        std::vector<uint32_t> words;
    } bad[] = {
        {"tag count past the chunk", {1, 0x10000000u}},
        {"tag text outside the package", {1, 1, 0x7FFFFFF0u, 0}},
        {"asset entry outside the package", {1, 0, 1, 0x7FFFFFF0u}},
        {"asset entry count past the chunk", {1, 0, 0x4000000u}},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        kit::Package p = SingleRoomGame(Print("created") + "exit.i");
        const std::vector<uint32_t> words = c.words;
        p.AddChunk("TAGS", [words](kit::Out& o) {
            for (uint32_t w : words) o.U32(w);
        });
        RunOptions options;
        options.frames = 30;
        const GameResult run = RunGame(p, options);
        EXPECT_TRUE(ExitedWith(run, 1)) << run.output << run.errors;
        EXPECT_TRUE(run.OutputContains("TAGS:")) << run.output << run.errors;
        EXPECT_FALSE(run.Has("created"));
    }
}

}  // namespace

}  // namespace Resources_game
