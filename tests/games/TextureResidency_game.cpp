// The built-ins that steer texture residency, in real runs: prefetching and flushing sprites (one or
// an array), pages and groups, the texture debug lines of a page flushed and drawn again, the load
// manager's modes, and the debug overlay's texture-group panel, which leaves out the run-time's own
// "__PZ__" groups.
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameRun.h"
#include "kit/SpriteWriter.h"
#include "kit/TextureWriter.h"
#include "kit/VectorWriter.h"

namespace TextureResidency_game {

namespace {

using namespace games;

// These go first in the entries of `o.events` in Game, to say which event a code entry runs for.
constexpr int32_t kCreate = 0, kStep = 3, kDraw = 8;

// Sprites: 0 spr_bmp (4 x 4, texture 0, page 1 once loaded: page 0 is the run-time's own), 1
// spr_vec (vector), 2 spr_ext (16 x 16 on texture 1, page 2, external, in group "grp_ext" of load
// type 2). Groups: "Default" (page 0, sprite 0), "grp_ext", "grp_empty".
void AddAssets(kit::Package& p) {
    // This has to come before the external page is pushed: the bitmap's texture takes index 0, and
    // the entry added below names texture 1 by number.
    const auto frames = kit::AddSpriteFrames(p, 4, 4, 1, {0xFF0000FFu});
    // An external page has no image bytes here, just its size of 16 x 16; the pixels come from the
    // file that WriteExternalPage writes.
    p.textures.push_back({{}, 0, 0, 16, 16, 0});
    // The last number is the texture's index in the package, so 1 here, while the running game
    // reports the same texture as page 2.
    p.pageEntries.push_back({0, 0, 16, 16, 0, 0, 16, 16, 16, 16, 1});
    kit::SpriteDef vector{.name = "spr_vec", .width = 16, .height = 16, .bboxRight = 15, .bboxBottom = 15};
    vector.extended = true;
    vector.type = kit::kSpriteVector;
    vector.vector.version = 4;
    vector.vector.data = kit::WriteVectorData(kit::SolidSquareSprite(16, 0xFF00FF00u));
    // The order of this list fixes the sprite ids the tests pass as Num(0), Num(1) and Num(2).
    // spr_ext takes the last page entry as its frame, so no other entry may be pushed between that
    // one and this call.
    kit::AddSprites(p, {{.name = "spr_bmp", .width = 4, .height = 4, .bboxRight = 3, .bboxBottom = 3, .frames = frames},
                        vector,
                        {.name = "spr_ext", .width = 16, .height = 16, .bboxRight = 15, .bboxBottom = 15,
                         .frames = {int32_t(p.pageEntries.size() - 1)}}});
    // The first index list holds package textures and the second holds sprites. The strings of
    // "grp_ext" are the folder and extension found again in the path WriteExternalPage writes, so
    // change both together.
    p.textureGroups = {{"Default", "", "", 0, {0}, {0}, {}, {}},
                       {"grp_ext", "tex", ".pzt", 2, {1}, {2}, {}, {}},
                       {"grp_empty", "", "", 0, {}, {}, {}, {}}};
}

// Serves as the `prepare` callback of a run. The image must keep the 16 x 16 size declared in
// AddAssets. The pixels are a temporary, which lives until the whole statement ends, so data()
// stays valid through both calls.
void WriteExternalPage(const std::string& bundle) {
    kit::WriteSideFile(bundle, "games/tex/grp_ext_0.pzt",
                       kit::PngImage(kit::SolidPixels(16, 16, 0xFFFF0000u).data(), 16, 16));
}

// A game of one object: `create` once, `draw` in each Draw event, `step` in each step; the step of
// frame `frames` ends it (global.f counts the steps).
kit::Package Game(const std::string& create, const std::string& step = "", const std::string& draw = "",
                  int frames = 3) {
    // The same id, 100001, is given to the room's one instance below; keep the two equal.
    kit::Package p = RoomZeroPackage(100001);
    AddAssets(p);
    kit::ObjectDef o{.name = "o_game"};
    kit::CodeEntry e;
    e.name = "vsl_Object_o_game_Create_0";
    // The counter is set to 0 ahead of `create`, because the first Step already reads it and adds
    // to it.
    e.code = kit::Assemble(WithLabelOffsets("push.d 0\nconv.d.v\npop.v.v global.f\n" + create + "exit.i"));
    e.locals = 1;
    // Counting comes first in the Step code, so `step` sees 1 in the first step, 2 in the second
    // and so on.
    const std::string count = "push.v global.f\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.f\n";
    // While global.f is less than `frames` the branch skips EndGame. With 3 frames, steps 1 and 2
    // jump to `go` and step 3 ends the game. This check is placed after `step`, so the last step
    // still runs the test's code.
    const std::string end = "push.v global.f\npush.d " + std::to_string(frames) + "\nconv.d.v\ncmp.v.v lt\nbt go\n" +
                            EndGame(0) + "go:\n";
    o.events = {{kCreate, 0, p.AddCode(e)},
                {kStep, 0, p.AddCode("vsl_Object_o_game_Step_0", count + step + end + "exit.i")}};
    if (!draw.empty()) o.events.push_back({kDraw, 0, p.AddCode("vsl_Object_o_game_Draw_0", draw + "exit.i")});
    p.objects = {o};
    p.rooms = {{.name = "rm_game", .width = 64, .height = 48, .speed = 60, .instances = {{.object = 0, .id = 100001}}}};
    return p;
}

// `code` runs in the Create event and `lines` is what it must print, in order. A built-in's
// message stands before its result, since Show can print the result only once the call has
// returned.
struct Case {
    const char* what;
    std::string code;
    std::vector<std::string> lines;
};

TEST(TextureResidencyGame, SpritesArePrefetchedAndFlushedOneByOneOrByArray) {
    // Two kinds of bad id are told apart: an unknown sprite gives a message and 0, a vector sprite
    // gives a message and -1. The array forms keep to this, return 0 for an empty array, and
    // answer -1 with their own message when given a number in place of an array.
    const Case cases[] = {
        {"one sprite",
         Show(Invoke("sprite_prefetch", {Num(99)})) + Show(Invoke("sprite_prefetch", {Num(1)})) +
             Show(Invoke("sprite_prefetch", {Num(0)})) + Show(Invoke("sprite_flush", {Num(99)})) +
             Show(Invoke("sprite_flush", {Num(1)})) + Show(Invoke("sprite_flush", {Num(0)})),
         {"sprite_prefetch: Sprite id 99 not found", "0", "sprite_prefetch: not supported for vector sprites (sprite id 1)",
          "-1", "0", "sprite_flush: Sprite id 99 not found", "0",
          "sprite_flush: not supported for vector sprites (sprite id 1)", "-1", "0"}},
        {"arrays",
         Show(Invoke("sprite_prefetch_multi", {Array({})})) +
             Show(Invoke("sprite_prefetch_multi", {Array({Num(99), Num(0)})})) +
             Show(Invoke("sprite_prefetch_multi", {Array({Num(1), Num(0)})})) +
             Show(Invoke("sprite_prefetch_multi", {Num(0)})) +
             Show(Invoke("sprite_flush_multi", {Array({Num(0), Num(1), Num(99)})})),
         {"0", "sprite_prefetch_multi: Sprite id 99 not found", "0",
          "sprite_prefetch_multi: not supported for vector sprites (sprite id 1)", "-1",
          "sprite_prefetch_multi: parameter should be array of sprite indices", "-1",
          "sprite_flush_multi: not supported for vector sprites (sprite id 1)", "-1"}},
        {"speed and the cache no-ops",
         Drop(Invoke("sprite_set_speed", {Num(0), Num(12), Num(1)})) + Show(Invoke("sprite_get_speed", {Num(0)})) +
             Show(Invoke("sprite_get_speed_type", {Num(0)})) + Show(Invoke("sprite_get_speed", {Num(99)})) +
             Show(Invoke("sprite_set_cache_size", {Num(0), Num(5)})) + Show(Invoke("sprite_get_tpe", {Num(0), Num(0)})) +
             Show(Invoke("font_set_cache_size", {Num(0), Num(5)})) +
             Show(Invoke("sprite_set_cache_size_ext", {Num(0), Num(1), Num(5)})),
         {"12", "1", "Sprite id 99 not found", "-1", "0", "0", "0", "0"}},
    };
    // A new package and run for each case keep residency and sprite speed from carrying over to
    // the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kit::Package p = Game(c.code);
        const GameResult run = RunGame(p);
        EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
        EXPECT_TRUE(LinesInOrder(run, c.lines)) << run.output;
        // The walk stops at the vector sprite: the missing one after it is never looked at.
        EXPECT_FALSE(run.Has("sprite_flush_multi: Sprite id 99 not found")) << run.output;
    }
}

// Flushing releases only the GPU copy: the next draw uploads the page again. The debug lines name
// the group of a grouped page from level 1, and a page of no group from level 2.
TEST(TextureResidencyGame, AFlushedPageIsUploadedAgainWhenDrawn) {
    // The page is reported as ID 1 although it is texture 0 of the package, because page 0 belongs
    // to the run-time. Empty strings mark the case in which nothing may be logged: a page of no
    // group at level 1.
    const struct {
        int level;
        bool grouped;
        std::string flushed, unpacked;
    } cases[] = {
        {1, true, "Texture flushed - Group: \"Default\", Texture ID: 1, Width: 4, Height 4",
         "Texture unpacked - Group: \"Default\", Texture ID: 1, Width: 4, Height 4"},
        {2, false, "Texture flushed - Group: None, Texture ID: 1, Width: 4, Height 4",
         "Texture unpacked - Group: None, Texture ID: 1, Width: 4, Height 4"},
        {1, false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        // The flush runs just in the step where global.f is 2. By then the sprite has been drawn
        // once, so there is an upload to release, and the game goes on to step 4, which leaves
        // room for the page to be drawn again.
        const std::string flush = "push.v global.f\npush.d 2\nconv.d.v\ncmp.v.v eq\nbf keep\n" +
                                  Show(Invoke("sprite_flush", {Num(0)})) + "keep:\n";
        // The debug level is set in Create, before the first draw, so that the first upload is
        // logged too.
        kit::Package p = Game(Drop(Invoke("texture_debug_messages", {Num(c.level)})), flush,
                              Drop(Invoke("draw_sprite", {Num(0), Num(0), Num(4), Num(4)})), 4);
        // Dropping the group list leaves the textures and sprites as they are, so the same page is
        // drawn but now belongs to no group.
        if (!c.grouped) p.textureGroups.clear();
        const GameResult run = RunGame(p);
        EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
        // Matching on the prefix rules out a line about any page, not just page 1.
        if (c.flushed.empty()) {
            EXPECT_FALSE(run.HasPrefix("Texture flushed")) << run.output;
            EXPECT_FALSE(run.HasPrefix("Texture unpacked")) << run.output;
        } else {
            // The "0" is what sprite_flush returned, printed in the same step; the second unpacked
            // line after it shows that a later draw brought the page back.
            EXPECT_TRUE(LinesInOrder(run, {c.unpacked, c.flushed, "0", c.unpacked})) << run.output;
        }
    }
}

TEST(TextureResidencyGame, PagesAndGroupsAreAskedAboutLoadedAndFlushed) {
    // A group with no textures counts as ready, while an unknown group or page gives 0. Both lists
    // of "grp_ext" print [ 2 ] for different reasons: package texture 1 is page 2 once loaded,
    // whereas spr_ext simply is sprite 2. An unknown group gives an empty list, but a second
    // argument throws, and TryShowMessage prints the caught text.
    const Case cases[] = {
        {"readiness",
         Show(Invoke("texture_is_ready", {Str("nope")})) + Show(Invoke("texture_is_ready", {Str("grp_empty")})) +
             Show(Invoke("texture_is_ready", {Num(2)})) + Show(Invoke("texture_is_ready", {Num(99)})) +
             Show(Invoke("texture_prefetch", {Str("nope")})) + Show(Invoke("texture_flush", {Str("nope")})),
         {"texture_is_ready(): Texture group nope not found", "0", "1", "0", "0",
          "texture_prefetch(): Texture group nope not found", "-1", "texture_flush(): Texture group nope not found", "-1"}},
        {"group lists",
         Show(Invoke("texturegroup_get_textures", {Str("grp_ext")})) +
             Show(Invoke("texturegroup_get_sprites", {Str("grp_ext")})) +
             Show(Invoke("texturegroup_get_fonts", {Str("Default")})) +
             Show(Invoke("texturegroup_get_sprites", {Str("nope")})) +
             TryShowMessage("two", Drop(Invoke("texturegroup_get_sprites", {Str("Default"), Num(1)}))),
         {"[ 2 ]", "[ 2 ]", "[  ]", "[  ]", "caught two", "texturegroup_get_sprites() - needs the name of the texture group"}},
        {"status, unloading and modes",
         Show(Invoke("texturegroup_get_status", {Str("Default")})) +
             Show(Invoke("texturegroup_get_status", {Str("grp_ext")})) +
             Show(Invoke("texturegroup_get_status", {Str("nope")})) +
             Show(Invoke("texturegroup_unload", {Str("Default")})) + Show(Invoke("texturegroup_load", {Num(3)})) +
             Show(Invoke("texturegroup_set_mode", {Num(0), Num(0), Num(12345)})),
         {"2", "0", "texturegroup_get_status(): Texture group nope not found", "-1",
          "TextureLoadManager::UnloadGroup(): Texture group Default is in WAD and can't be unloaded", "-1", "-1",
          "texturegroup_mode: Specified sprite 12345 does not exist, switching back to default", "-1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kit::Package p = Game(c.code);
        // No `prepare` callback is needed: the cases ask about "grp_ext" but do not request its
        // page, so its file is not written.
        const GameResult run = RunGame(p);
        EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
        EXPECT_TRUE(LinesInOrder(run, c.lines)) << run.output;
    }
}

// A prefetched group becomes ready over the next frames; flushed at once, its queued requests are
// cancelled and it never does; in explicit mode drawing its sprite does not load it either, in
// automatic mode it does.
TEST(TextureResidencyGame, QueuedLoadsAreCancelledByFlushAndNotMadeInExplicitMode) {
    // `ready` tells whether some step must see the group loaded. The second case differs from the
    // first by the flush alone, and the last two differ by the mode alone.
    const struct {
        const char* what;
        std::string create;
        bool draws;
        bool ready;
    } cases[] = {
        {"prefetched", Drop(Invoke("texture_prefetch", {Str("grp_ext")})), false, true},
        {"prefetched and flushed",
         Drop(Invoke("texture_prefetch", {Str("grp_ext")})) + Drop(Invoke("texture_flush", {Str("grp_ext")})), false,
         false},
        {"drawn in explicit mode", Drop(Invoke("texturegroup_set_mode", {Num(1)})), true, false},
        {"drawn in automatic mode", "", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Readiness is printed in every step, giving 12 answers in a run of 12. The `create` and
        // `draw` code drop their results, so a "0" or "1" in the output comes from here.
        const std::string step = Show(Invoke("texture_is_ready", {Str("grp_ext")}));
        const std::string draw = c.draws ? Drop(Invoke("draw_sprite", {Num(2), Num(0), Num(0), Num(0)})) : "";
        kit::Package p = Game(c.create, step, draw, 12);
        RunOptions options;
        // The page file is written in all four cases, so a group that stays unready does so
        // because of the flush or the mode, not because its file is absent.
        options.prepare = WriteExternalPage;
        const GameResult run = RunGame(p, options);
        EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
        // At least one step must find the group not ready, even where it loads later: this shows
        // that the load is queued and not finished inside the request.
        EXPECT_TRUE(run.Has("0")) << run.output;
        EXPECT_EQ(run.Has("1"), c.ready) << run.output;
    }
}

// texturegroup_set_mode(false, true) shows the texture-group panel alone: a group named "__PZ__..."
// adds no line to it, another group does.
TEST(TextureResidencyGame, TheTextureGroupPanelLeavesOutTheRunTimesOwnGroups) {
    // Runs the game with some added groups and returns the picture's pixels. The added groups hold
    // no textures or sprites, so the package differs in nothing but the group list. The checks
    // inside are EXPECT, since ASSERT cannot be used in a lambda that returns a value.
    auto shot = [](const std::vector<std::string>& extraGroups, bool debug) {
        kit::Package p = Game(Drop(Invoke("texturegroup_set_mode", {Num(0), Num(debug ? 1 : 0)})));
        for (const std::string& name : extraGroups) p.textureGroups.push_back({name, "", "", 0, {}, {}, {}, {}});
        Screenshot s = RunScreenshot(p, "320x240");
        EXPECT_TRUE(ExitedWith(s.run, 0)) << s.run.output << s.run.errors;
        EXPECT_TRUE(s.image.ok) << s.run.output << s.run.errors;
        return s.image.rgba;
    };
    // The picture the others are held against: the panel with the three groups of AddAssets.
    const auto plain = shot({}, true);
    EXPECT_EQ(shot({"__PZ__own"}, true), plain);
    // Without this the equality above would prove little, as it would also hold if added groups
    // never changed the picture.
    EXPECT_NE(shot({"grp_more"}, true), plain);
    // With the panel off the picture must differ, which shows that the panel was drawn at all in
    // the plain shot.
    EXPECT_NE(shot({}, false), plain);
}

}  // namespace

}  // namespace TextureResidency_game
