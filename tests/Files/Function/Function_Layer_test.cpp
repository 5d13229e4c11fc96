// The layer family's built-ins called on kit-built rooms: the registrar's names and counts, the
// layer frame (names, ids, the target room, missing layers and elements), the element members'
// presets, tilemap cells by pixel, masks and resizes, the tile word, and the two walks whose script
// runs can pull the layer or the instance away.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Function/FunctionTestUtil.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Room/RoomTestUtil.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Tilemap.h"
#include "Files/Run/Run_Frame.h"
#include "Platform/OutputChannel.h"
#include "kit/BackgroundWriter.h"
#include "kit/SpriteWriter.h"

namespace Function_Layer_test {

namespace {

using roomtest::RoomFixture;

// The names in registration order with their counts.
const char* const kOrder[] = {
    "layer_get_id/1", "layer_get_id_at_depth/1", "layer_get_depth/1", "layer_create/2", "layer_destroy/1",
    "layer_destroy_instances/1", "layer_add_instance/2", "layer_has_instance/2", "layer_set_visible/2",
    "layer_get_visible/1", "layer_exists/1", "layer_x/2", "layer_y/2", "layer_get_x/1", "layer_get_y/1",
    "layer_hspeed/2", "layer_vspeed/2", "layer_get_hspeed/1", "layer_get_vspeed/1", "layer_script_begin/2",
    "layer_script_end/2", "layer_shader/2", "layer_get_script_begin/1", "layer_get_script_end/1",
    "layer_get_shader/1", "layer_set_target_room/1", "layer_get_target_room/0", "layer_reset_target_room/0",
    "layer_get_all/0", "layer_get_all_elements/1", "layer_get_name/1", "layer_depth/2",
    "layer_get_element_layer/1", "layer_get_element_type/1", "layer_element_move/2", "layer_force_draw_depth/2",
    "layer_is_draw_depth_forced/0", "layer_get_forced_depth/0",
    "layer_background_get_id/1", "layer_background_exists/2", "layer_background_create/2",
    "layer_background_destroy/1", "layer_background_visible/2", "layer_background_htiled/2",
    "layer_background_vtiled/2", "layer_background_stretch/2", "layer_background_xscale/2",
    "layer_background_yscale/2", "layer_background_blend/2", "layer_background_alpha/2", "layer_background_index/2",
    "layer_background_speed/2", "layer_background_sprite/2", "layer_background_change/2",
    "layer_background_get_visible/1", "layer_background_get_sprite/1", "layer_background_get_htiled/1",
    "layer_background_get_vtiled/1", "layer_background_get_stretch/1", "layer_background_get_xscale/1",
    "layer_background_get_yscale/1", "layer_background_get_blend/1", "layer_background_get_alpha/1",
    "layer_background_get_index/1", "layer_background_get_speed/1", "layer_sprite_get_id/2",
    "layer_sprite_exists/2", "layer_sprite_create/4", "layer_sprite_destroy/1", "layer_sprite_change/2",
    "layer_sprite_index/2", "layer_sprite_speed/2", "layer_sprite_xscale/2", "layer_sprite_yscale/2",
    "layer_sprite_angle/2", "layer_sprite_blend/2", "layer_sprite_alpha/2", "layer_sprite_x/2", "layer_sprite_y/2",
    "layer_sprite_get_sprite/1", "layer_sprite_get_index/1", "layer_sprite_get_speed/1",
    "layer_sprite_get_xscale/1", "layer_sprite_get_yscale/1", "layer_sprite_get_angle/1",
    "layer_sprite_get_blend/1", "layer_sprite_get_alpha/1", "layer_sprite_get_x/1", "layer_sprite_get_y/1",
    "instance_activate_layer/1", "instance_deactivate_layer/1",
    "layer_tilemap_get_id/1", "layer_tilemap_exists/2", "layer_tilemap_create/6", "layer_tilemap_destroy/1",
    "tilemap_tileset/2", "tilemap_x/2", "tilemap_y/2", "tilemap_set/4", "tilemap_set_at_pixel/4",
    "tileset_get_texture/1", "tileset_get_uvs/1", "tileset_get_name/1", "tileset_get_info/1",
    "tilemap_get_tileset/1", "tilemap_get_tile_width/1", "tilemap_get_tile_height/1", "tilemap_get_width/1",
    "tilemap_get_height/1", "tilemap_set_width/2", "tilemap_set_height/2", "tilemap_get_x/1", "tilemap_get_y/1",
    "tilemap_get/3", "tilemap_get_at_pixel/3", "tilemap_get_cell_x_at_pixel/3", "tilemap_get_cell_y_at_pixel/3",
    "tilemap_clear/2", "draw_tilemap/3", "draw_tile/5", "tilemap_set_global_mask/1", "tilemap_get_global_mask/0",
    "tilemap_set_mask/2", "tilemap_get_mask/1", "tilemap_get_frame/1", "tile_set_empty/1", "tile_set_index/2",
    "tile_set_flip/2", "tile_set_mirror/2", "tile_set_rotate/2", "tile_get_empty/1", "tile_get_index/1",
    "tile_get_flip/1", "tile_get_mirror/1", "tile_get_rotate/1",
    "layer_tile_exists/2", "layer_tile_create/8", "layer_tile_destroy/1", "layer_tile_change/2",
    "layer_tile_xscale/2", "layer_tile_yscale/2", "layer_tile_blend/2", "layer_tile_alpha/2", "layer_tile_x/2",
    "layer_tile_y/2", "layer_tile_visible/2", "layer_tile_region/5", "layer_tile_get_sprite/1",
    "layer_tile_get_xscale/1", "layer_tile_get_yscale/1", "layer_tile_get_blend/1", "layer_tile_get_alpha/1",
    "layer_tile_get_x/1", "layer_tile_get_y/1", "layer_tile_get_visible/1", "layer_tile_get_region/1",
    "layer_instance_get_instance/1", "layer_sequence_create/4", "layer_sequence_destroy/1",
    "layer_sequence_exists/2", "layer_sequence_x/2", "layer_sequence_y/2", "layer_sequence_angle/2",
    "layer_sequence_xscale/2", "layer_sequence_yscale/2", "layer_sequence_headpos/2", "layer_sequence_headdir/2",
    "layer_sequence_pause/1", "layer_sequence_play/1", "layer_sequence_speedscale/2", "layer_sequence_get_x/1",
    "layer_sequence_get_y/1", "layer_sequence_get_angle/1", "layer_sequence_get_xscale/1",
    "layer_sequence_get_yscale/1", "layer_sequence_get_headpos/1", "layer_sequence_get_headdir/1",
    "layer_sequence_get_sequence/1", "layer_sequence_get_instance/1", "layer_sequence_is_paused/1",
    "layer_sequence_is_finished/1", "layer_sequence_get_speedscale/1", "layer_sequence_get_length/1",
    "sequence_instance_exists/1",
};

std::string& Printed() {
    static std::string text;
    return text;
}
void Keep(const char* text) { Printed() += text; }

// Calls a member of the family by name, the running built-in set as the interpreter sets it.
Val Call(const char* name, std::vector<Val> args = {}) {
    int32_t count = 0;
    const LayerBuiltin* all = Layer_Builtins(&count);
    for (int32_t i = 0; i < count; ++i) {
        if (std::strcmp(all[i].name, name) != 0) continue;
        std::vector<RValue> raw;
        for (Val& a : args) raw.push_back(a.v);
        BuiltinFunction entry{};
        std::snprintf(entry.name, sizeof entry.name, "%s", name);
        BuiltinFunction* previous = g_pCurrentBuiltin;
        g_pCurrentBuiltin = &entry;
        Val result;
        all[i].routine(&result.v, nullptr, nullptr, int32_t(raw.size()), raw.data());
        g_pCurrentBuiltin = previous;
        return result;
    }
    ADD_FAILURE() << "no member " << name;
    return Val();
}
double R(const char* name, std::vector<Val> args = {}) { return Call(name, std::move(args)).Real(); }
Val N(double d) { return Val::Real(d); }
Val S(const char* text) { return Val::Str(text); }

class LayerBuiltinsTest : public RoomFixture {
protected:
    kit::Package p{17};

    void SetUp() override {
        RoomFixture::SetUp();
        Printed().clear();
        OutputChannel_SetCaptureSink(Keep);
        g_LayerTargetRoom = -1;
    }
    void TearDown() override {
        g_LayerTargetRoom = -1;
        g_LayerForceDrawDepth = false;
        g_LayerForcedDepth = 0;
        g_TileGlobalMask = 0x7FFFFFFF;
        RoomFixture::TearDown();
    }
    // Object 0 "thing" (with object 1 "child" below it); object 2 runs `destroyCode` when destroyed.
    void Objects(const std::string& destroyCode = "exit.i") {
        kit::ObjectDef thing{.name = "thing"};
        kit::ObjectDef child{.name = "child", .parent = 0};
        kit::ObjectDef hook{.name = "hook"};
        hook.events = {{1, 0, p.AddCode("vsl_Object_hook_Destroy_0", destroyCode)}};
        p.objects = {thing, child, hook};
    }
    CRoom* Enter(const std::vector<kit::RoomLayerDef>& layers, std::vector<kit::RoomInstanceDef> instances = {},
                 std::vector<kit::RoomLayerDef> otherLayers = {}) {
        if (p.objects.empty()) Objects();
        kit::RoomDef r{.name = "r_one", .flags = kit::kRoomLayered};
        r.layers = layers;
        r.instances = std::move(instances);
        kit::RoomDef r2{.name = "r_two", .flags = kit::kRoomLayered};
        r2.layers = std::move(otherLayers);
        p.rooms = {r, r2};
        p.gen8.roomOrder = {0, 1};
        p.gen8.lastInstanceId = 100100;
        EXPECT_TRUE(Load(p)) << Code_LastLoadError();
        Run_Start();
        Printed().clear();
        return CurrentRoom;
    }
    // A 16 x 16 tile set of 4 tiles (tile set 0).
    void TileSet() {
        const auto frames = kit::AddSpriteFrames(p, 64, 16, 1, {0xFF0000FFu});
        kit::AddSprites(p, {{.name = "spr_four", .width = 16, .height = 16, .frames = {frames[0], frames[0], frames[0], frames[0]}}});
        kit::AddBackgrounds(p, {{.name = "ts", .entry = 0, .version = 2, .tileWidth = 16, .tileHeight = 16,
                                 .tileColumns = 4, .framesPerTile = 1, .tileCount = 4, .frames = {0, 1, 2, 3}}});
    }
};

TEST(LayerRegistrar, NamesAndCountsInOrderWithOneSharedEntry) {
    int32_t count = 0;
    const LayerBuiltin* all = Layer_Builtins(&count);
    ASSERT_EQ(count, int32_t(std::size(kOrder)));
    ASSERT_EQ(count, 184);
    std::map<void*, int> routines;
    for (int32_t i = 0; i < count; ++i) {
        EXPECT_EQ(std::string(all[i].name) + "/" + std::to_string(all[i].argc), kOrder[i]) << "at " << i;
        ++routines[reinterpret_cast<void*>(all[i].routine)];
    }
    // Only layer_background_sprite and layer_background_change share a routine.
    int32_t shared = 0;
    for (const auto& r : routines) shared += r.second - 1;
    EXPECT_EQ(shared, 1);
    EXPECT_EQ(all[52].routine, all[53].routine);
}

TEST(LayerRegistrar, TheWordBuiltinsPackAndUnpackTheTileWord) {
    EXPECT_EQ(R("tile_set_flip", {N(5), N(0.5)}), 5);
    EXPECT_EQ(R("tile_set_flip", {N(5), N(0.6)}), 536870917);
    EXPECT_EQ(R("tile_set_index", {N(0x20000000), N(5)}), 0x20000005);
    EXPECT_EQ(R("tile_get_index", {N(0x20000005)}), 5);
    EXPECT_EQ(R("tile_get_flip", {N(0x20000005)}), 1);
    EXPECT_EQ(R("tile_set_empty", {N(0x20000005)}), 0x20000000);
    EXPECT_EQ(R("tile_get_empty", {N(0x20000000)}), 1);
    EXPECT_EQ(R("tile_set_rotate", {N(-1), N(0)}), double(int32_t(0xBFFFFFFF)));
    EXPECT_RAISES(Call("tile_get_flip", {}), "tilemap_tile_get_flip() - wrong number of arguments");
}

TEST_F(LayerBuiltinsTest, LayersByNameAndIdAndTheDepthList) {
    CRoom* room = Enter({{.name = "Background", .id = 20, .depth = 100},
                         {.name = "background", .id = 21, .depth = 50},
                         {.name = "5", .id = 25, .depth = 7}});
    EXPECT_EQ(R("layer_get_id", {S("BACKGROUND")}), 21);  // the smaller depth comes first
    EXPECT_EQ(R("layer_get_depth", {S("5")}), 7);
    EXPECT_EQ(R("layer_get_depth", {N(25)}), 7);
    EXPECT_EQ(R("layer_get_depth", {S("25")}), -1);  // a numeric string is a name
    EXPECT_EQ(Printed(), "layer_get_depth() - layer not found in current room\n");
    // Run-time layer ids count on above every data layer the process has loaded (26 in a fresh one).
    const int32_t next = Layer_NextRuntimeId();
    EXPECT_GE(next, 26);
    char name[32];
    std::snprintf(name, sizeof name, "_layer_%x", unsigned(next));
    const double made = R("layer_create", {N(100)});
    EXPECT_EQ(made, next);
    EXPECT_EQ(Call("layer_get_name", {N(made)}).Text(), name);
    // A dynamic layer at a depth is not listed.
    CInstance* i = room->CreateInstanceAtDepth(300, 0, 0, 0);
    ASSERT_TRUE(Layer_FindById(room, i->layerId)->dynamic);
    EXPECT_EQ(RealsOf(Call("layer_get_id_at_depth", {N(300)})), (std::vector<double>{-1}));
    EXPECT_EQ(RealsOf(Call("layer_get_all")), (std::vector<double>{25, 21, 20, double(next)}));
    EXPECT_RAISES(Call("layer_get_all", {N(1)}), "layer_get_all() - doesn't take any arguments");
    Call("layer_force_draw_depth", {Val::Bool(true), N(20000)});
    EXPECT_EQ(R("layer_get_forced_depth"), 16000);
    EXPECT_EQ(R("layer_is_draw_depth_forced"), 1);
}

// What each member does when the layer is missing: silent, a line, or an error.
TEST_F(LayerBuiltinsTest, MissingLayerOutcomes) {
    Enter({{.name = "a", .id = 1}});
    struct Row {
        const char* name;
        int32_t argc;
        double result;
        const char* printed;  // null: raises `raised`
        const char* raised;
    };
    const Row rows[] = {
        {"layer_exists", 1, 0, "", nullptr},
        {"layer_get_x", 1, 0, "", nullptr},
        {"layer_x", 2, -1, "", nullptr},
        {"layer_get_visible", 1, 0, "layer_get_visible() - could not find specified layer in current room\n", nullptr},
        {"layer_destroy", 1, -1, "layer_destroy() - layer not found in current room\n", nullptr},
        {"layer_destroy_instances", 1, -1, "layer_destroy_instances() - can't find specified layer\n", nullptr},
        {"layer_get_all_elements", 1, -1, "layer_get_all_elements() - can't find specified layer\n", nullptr},
        {"layer_depth", 2, -1, "layer_depth() - can't find specified layer\n", nullptr},
        {"layer_has_instance", 2, 0, "layer_has_instance() - could not find specified layer in current room\n", nullptr},
        {"layer_add_instance", 2, -1, nullptr, "layer_add_instance() - could not find specified layer in current room"},
        {"layer_background_create", 2, -1, nullptr,
         "layer_background_create() - could not find specified layer in current room"},
        {"layer_tilemap_create", 6, -1, nullptr,
         "layer_tilemap_create() - could not find specified layer in current room\n"},
        {"layer_tile_create", 8, -1, "layer_tile_create() - could not find specified layer in current room\n", nullptr},
    };
    for (const Row& row : rows) {
        Printed().clear();
        std::vector<Val> args(size_t(row.argc), N(0));
        args[0] = N(99);
        if (row.printed) {
            EXPECT_EQ(R(row.name, args), row.result) << row.name;
            EXPECT_EQ(Printed(), row.printed) << row.name;
        } else {
            EXPECT_RAISES(Call(row.name, args), row.raised);
        }
    }
}

TEST_F(LayerBuiltinsTest, InstancesOnLayersByIdAndParentAndATargetRoom) {
    CRoom* room = Enter({{.name = "inst", .id = 1, .kind = 2, .depth = 0, .instances = {100005}},
                         {.name = "other", .id = 2, .kind = 2, .depth = 10}},
                        {{.object = 1, .id = 100005}}, {{.name = "far", .id = 30, .depth = 0}});
    EXPECT_EQ(Call("layer_has_instance", {N(1), N(100005)}).v.Kind(), uint32_t(KIND_BOOL));
    EXPECT_TRUE(Call("layer_has_instance", {N(1), N(100005)}).v.val != 0);
    EXPECT_FALSE(Call("layer_has_instance", {N(2), N(100005)}).v.val != 0);
    EXPECT_TRUE(Call("layer_has_instance", {N(1), N(0)}).v.val != 0);  // the parent object
    EXPECT_FALSE(Call("layer_has_instance", {N(1), N(100099)}).v.val != 0);
    EXPECT_EQ(Printed(), "layer_has_instance() - could not find specified instance\n");
    // A target room that does not exist: the current room.
    Call("layer_set_target_room", {N(40)});
    EXPECT_EQ(R("layer_get_target_room"), 40);
    EXPECT_EQ(R("layer_exists", {N(1)}), 1);
    // The other room: its layers, not the current room's.
    Call("layer_set_target_room", {N(1)});
    EXPECT_EQ(R("layer_exists", {N(1)}), 0);
    EXPECT_EQ(R("layer_exists", {N(30)}), 1);
    Call("layer_reset_target_room");
    // Moving to another layer, then adding again to the one it is on: nothing changes.
    Call("layer_add_instance", {N(2), N(100005)});
    CInstance* i = Instance_Find(100005);
    EXPECT_EQ(i->layerId, 2);
    Call("layer_add_instance", {N(2), N(100005)});
    EXPECT_EQ(i->layerId, 2);
    EXPECT_EQ(Layer_FindById(room, 2)->elementCount, 1);
    EXPECT_EQ(Layer_FindById(room, 1)->elementCount, 0);
}

// Adding an instance to the dynamic layer it is alone on would take it off (destroying the layer)
// and link it into the pooled record.
TEST_F(LayerBuiltinsTest, AddingToTheDynamicLayerItIsAloneOnKeepsTheLayer) {
    CRoom* room = Enter({{.name = "a", .id = 1}}, {}, {{.name = "far", .id = 30, .kind = 2}});
    CInstance* i = room->CreateInstanceAtDepth(300, 0, 0, 0);
    const int32_t dynamicId = i->layerId;
    Call("layer_add_instance", {N(dynamicId), N(i->id)});
    CLayer* layer = Layer_FindById(room, dynamicId);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->elementCount, 1);
    EXPECT_EQ(i->layerId, dynamicId);
    EXPECT_EQ(RealsOf(Call("layer_get_all_elements", {N(dynamicId)})).size(), 1u);
    // In a target room the same: the id's element stays where it is, unbound.
    Call("layer_set_target_room", {N(1)});
    CRoom* other = Room_Get(1);
    Call("layer_add_instance", {N(30), N(100050)});
    Call("layer_add_instance", {N(30), N(100050)});
    EXPECT_EQ(Layer_FindById(other, 30)->elementCount, 1);
    EXPECT_NE(other->instanceElementLookup.Find(100050), nullptr);
    EXPECT_RAISES(Call("layer_add_instance", {N(2), N(100050)}),
                  "layer_add_instance() - could not find specified layer in current room");
}

// A destroy event that destroys the next instance, or the layer itself, while the layer's instances
// are destroyed one by one.
std::string CallCode(const char* function, double argument) {
    return "push.d " + std::to_string(argument) + "\nconv.d.v\ncall.i " + function + ", 1\npopz.v\n";
}

TEST_F(LayerBuiltinsTest, DestroyInstancesSurvivesAnEventThatDestroysTheNextInstance) {
    Objects(CallCode("instance_destroy", 100007) + CallCode("instance_destroy", 100008) + "exit.i");
    CRoom* room = Enter({{.name = "inst", .id = 1, .kind = 2, .instances = {100008, 100007, 100006}},
                         {.name = "art", .id = 2, .kind = 3, .sprites = {{.sprite = 0}}}},
                        {{.object = 0, .id = 100008}, {.object = 0, .id = 100007}, {.object = 2, .id = 100006}});
    Call("layer_destroy_instances", {N(1)});
    for (int32_t id : {100006, 100007, 100008}) {
        CInstance* i = Instance_Find(id);
        EXPECT_TRUE(!i || (i->instFlags & INSTFLAG_DESTROYED)) << id;
    }
    CLayer* layer = Layer_FindById(room, 1);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->elementCount, 0);
    EXPECT_EQ(Layer_FindById(room, 2)->elementCount, 1);  // other elements stay
}

TEST_F(LayerBuiltinsTest, DestroyInstancesStopsWhenAnEventDestroysTheLayer) {
    Objects(CallCode("layer_destroy", 1) + "exit.i");
    CRoom* room = Enter({{.name = "inst", .id = 1, .kind = 2, .instances = {100007, 100006}}},
                        {{.object = 0, .id = 100007}, {.object = 2, .id = 100006}});
    Call("layer_destroy_instances", {N(1)});
    EXPECT_EQ(Layer_FindById(room, 1), nullptr);
    CInstance* i = Instance_Find(100007);
    EXPECT_TRUE(!i || (i->instFlags & INSTFLAG_DESTROYED));
}

// ---- Elements ----

TEST_F(LayerBuiltinsTest, MissingElementGettersGiveTheirSecondPreset) {
    Enter({{.name = "a", .id = 1}});
    const std::pair<const char*, double> rows[] = {
        {"layer_background_get_visible", 1}, {"layer_background_get_xscale", 1}, {"layer_sprite_get_yscale", 1},
        {"layer_background_get_index", -1},  {"layer_sprite_get_sprite", -1},    {"layer_sprite_get_x", 0},
        {"layer_tile_get_x", 0},             {"layer_tile_get_sprite", -1},      {"layer_tile_get_xscale", 1},
        {"layer_background_get_blend", 0},   {"layer_sequence_get_x", -1},       {"layer_instance_get_instance", -4},
    };
    for (const auto& row : rows) EXPECT_EQ(R(row.first, {N(12345)}), row.second) << row.first;
    EXPECT_EQ(Printed(), "");
    EXPECT_RAISES(Call("layer_background_change", {N(0), N(0), N(0)}),
                  "layer_background_sprite() - wrong number of arguments");
    EXPECT_RAISES(Call("layer_tile_x", {N(0)}), "\"layer_tile_x\"() - wrong number of arguments");
    EXPECT_RAISES(Call("layer_tile_exists", {}), "layer_tile_exists() - takes one or two parameters");
}

TEST_F(LayerBuiltinsTest, BackgroundAndSpriteElements) {
    const auto frames = kit::AddSpriteFrames(p, 16, 16, 4, {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu});
    kit::AddSprites(p, {{.name = "spr_four", .width = 16, .height = 16, .frames = frames}});
    CRoom* room = Enter({{.name = "sky", .id = 1, .kind = 3, .sprites = {{.name = "sky", .sprite = 0}}},
                         {.name = "art", .id = 2, .depth = 10}});
    const double bg = R("layer_background_create", {N(2), N(0)});
    ASSERT_GE(bg, 0);
    EXPECT_EQ(R("layer_background_get_blend", {N(bg)}), 4294967295.0);
    Call("layer_background_index", {N(bg), N(7.5)});
    EXPECT_EQ(R("layer_background_get_index", {N(bg)}), 3.5);
    Call("layer_background_index", {N(bg), N(-1)});
    EXPECT_EQ(R("layer_background_get_index", {N(bg)}), 3);
    // The element named as the layer is a sprite: no background id, though one follows.
    Call("layer_background_create", {N(1), N(0)});
    EXPECT_EQ(R("layer_background_get_id", {N(1)}), -1);
    double skyId = -1;
    for (CLayerElement* e = Layer_FindById(room, 1)->first; e; e = e->next)
        if (e->kind == LAYER_ELEMENT_SPRITE) skyId = e->id;
    EXPECT_EQ(R("layer_sprite_get_id", {N(1), S("SKY")}), skyId);
    const double sp = R("layer_sprite_create", {N(2), N(4), N(5), N(0)});
    Call("layer_sprite_index", {N(sp), N(5)});  // no frame sequence: unwrapped
    EXPECT_EQ(R("layer_sprite_get_index", {N(sp)}), 5);
    EXPECT_EQ(R("layer_sprite_get_x", {N(sp)}), 4);
    // A setter of the wrong kind is silent and changes nothing.
    Call("layer_background_xscale", {N(sp), N(3)});
    EXPECT_EQ(R("layer_sprite_get_xscale", {N(sp)}), 1);
    // The legacy tile members see any kind by id alone, only tiles on a layer.
    EXPECT_EQ(R("layer_tile_exists", {N(sp)}), 1);
    EXPECT_EQ(R("layer_tile_exists", {N(2), N(sp)}), 0);
    const double tile = R("layer_tile_create", {N(2), N(0), N(0), N(0), N(0), N(0), N(16), N(16)});
    Call("layer_tile_visible", {N(tile), N(0)});
    EXPECT_EQ(R("layer_tile_get_visible", {N(tile)}), 0);
    Call("layer_tile_visible", {N(tile), N(0.5)});
    EXPECT_EQ(R("layer_tile_get_visible", {N(tile)}), 1);
    EXPECT_EQ(RealsOf(Call("layer_tile_get_region", {N(tile)})), (std::vector<double>{0, 0, 16, 16}));
    Call("layer_sequence_x", {N(tile), N(3)});
    EXPECT_EQ(Printed(), "layer_sequence_x() - invalid sequence element specified\n");
    EXPECT_EQ(R("layer_get_element_type", {N(tile)}), LAYER_ELEMENT_TILE);
}

TEST_F(LayerBuiltinsTest, DestroyingATilemapByAnyIdDropsItsEmptiedDynamicLayer) {
    CRoom* room = Enter({{.name = "a", .id = 1}});
    CInstance* i = room->CreateInstanceAtDepth(300, 0, 0, 0);
    const int32_t dynamicId = i->layerId;
    const double t = R("layer_tilemap_create", {N(dynamicId), N(0), N(0), N(0), N(2), N(2)});
    ASSERT_GE(t, 0);
    Call("layer_element_move", {N(t), N(1)});  // a moved element leaves its dynamic layer as it is
    Call("layer_element_move", {N(t), N(dynamicId)});
    i->instFlags |= INSTFLAG_DESTROYED;  // destroyed this step, still on its layer
    EXPECT_EQ(RealsOf(Call("layer_get_all_elements", {N(dynamicId)})), (std::vector<double>{t}));
    Layer_RemoveInstance(room, i);
    Call("layer_sprite_destroy", {N(t)});
    EXPECT_EQ(Layer_FindById(room, dynamicId), nullptr);
}

TEST_F(LayerBuiltinsTest, SequenceElementsAreListedWithoutAnInstance) {
    Enter({{.name = "seq", .id = 1, .kind = 3, .sequences = {{.sprite = 3}}}});
    EXPECT_TRUE(Call("sequence_instance_exists", {N(3)}).v.val != 0);
    EXPECT_FALSE(Call("sequence_instance_exists", {N(4)}).v.val != 0);
    const double id = Layer_FindById(CurrentRoom, 1)->first->id;
    Call("layer_sequence_x", {N(id), N(12)});
    EXPECT_EQ(R("layer_sequence_get_x", {N(id)}), 12);
    EXPECT_EQ(static_cast<CSequenceElement*>(Layer_FindById(CurrentRoom, 1)->first)->changeFlags & 0x4000, 0x4000);
    Call("layer_sequence_destroy", {N(id)});
    EXPECT_FALSE(Call("sequence_instance_exists", {N(3)}).v.val != 0);
}

// ---- Tilemaps ----

TEST_F(LayerBuiltinsTest, CellsUnderRoomPointsInSinglePrecision) {
    TileSet();
    Enter({{.name = "ground", .id = 1, .xOffset = 8}});
    const double t = R("layer_tilemap_create", {N(1), N(32), N(0), N(0), N(10), N(4)});
    const std::pair<double, double> columns[] = {{40, 0}, {55.9, 0}, {56, 1}, {39.9, -1}, {200, -1}};
    for (const auto& c : columns)
        EXPECT_EQ(R("tilemap_get_cell_x_at_pixel", {N(t), N(c.first), N(5)}), c.second) << c.first;
    EXPECT_EQ(R("tilemap_get_cell_y_at_pixel", {N(t), N(40), N(63.9)}), 3);
    EXPECT_EQ(R("tilemap_get_cell_y_at_pixel", {N(t), N(40), N(64)}), -1);
    // Outside and off the map: false and silent.
    EXPECT_FALSE(Call("tilemap_set", {N(t), N(1), N(10), N(0)}).v.val != 0);
    EXPECT_EQ(Printed(), "");
    // An index equal to the tile count is refused; with the global mask 0 every index passes.
    EXPECT_FALSE(Call("tilemap_set", {N(t), N(4), N(1), N(0)}).v.val != 0);
    EXPECT_EQ(Printed(), "tilemap_set() - tile index outside tile set size\n");
    Call("tilemap_set_global_mask", {N(0)});
    EXPECT_TRUE(Call("tilemap_set", {N(t), N(4), N(1), N(0)}).v.val != 0);
    EXPECT_EQ(R("tilemap_get", {N(t), N(1), N(0)}), 4);
    Call("tilemap_set_global_mask", {N(0x7FFFFFFF)});
    EXPECT_TRUE(Call("tilemap_set_at_pixel", {N(t), N(0x20000003), N(60), N(20)}).v.val != 0);
    EXPECT_EQ(R("tilemap_get_at_pixel", {N(t), N(60), N(20)}), 0x20000003);
    EXPECT_EQ(R("tilemap_get", {N(t), N(1), N(1)}), 0x20000003);
    // The mask hides, the stored words stay.
    Call("tilemap_set_mask", {N(t), N(0)});
    EXPECT_EQ(R("tilemap_get_mask", {N(t)}), 0);
    EXPECT_EQ(R("tilemap_get", {N(t), N(1), N(1)}), 0x20000003);
}

TEST_F(LayerBuiltinsTest, ResizesKeepTheTopLeftAndBadSizesAllocateNothing) {
    TileSet();
    CRoom* room = Enter({{.name = "ground", .id = 1}, {.name = "art", .id = 2, .kind = 3, .sprites = {{.sprite = 0}}}});
    const double t = R("layer_tilemap_create", {N(1), N(0), N(0), N(0), N(3), N(2)});
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) Call("tilemap_set", {N(t), N(1 + x), N(x), N(y)});
    Call("tilemap_set_width", {N(t), N(0)});
    EXPECT_EQ(R("tilemap_get_width", {N(t)}), 1);
    EXPECT_EQ(R("tilemap_get_height", {N(t)}), 2);
    EXPECT_EQ(R("tilemap_get", {N(t), N(0), N(1)}), 1);
    // Too many cells: the tilemap stays as it was.
    Call("tilemap_set_height", {N(t), N(0x7FFFFFFF)});
    EXPECT_EQ(R("tilemap_get_height", {N(t)}), 2);
    Call("tilemap_set_width", {N(t), N(70000)});
    Call("tilemap_set_height", {N(t), N(70000)});
    EXPECT_EQ(R("tilemap_get_height", {N(t)}), 2);
    for (const auto& size : {std::pair{-1, 4}, std::pair{4, -1}, std::pair{65536, 65536}}) {
        Printed().clear();
        EXPECT_EQ(R("layer_tilemap_create", {N(1), N(0), N(0), N(0), N(size.first), N(size.second)}), -1);
        EXPECT_NE(Printed().find("layer_tilemap_create() - invalid tilemap size"), std::string::npos);
    }
    EXPECT_EQ(Layer_FindById(room, 1)->elementCount, 1);
    // A sprite's id is no tilemap.
    Printed().clear();
    EXPECT_EQ(R("tilemap_get_frame", {N(Layer_FindById(room, 2)->first->id)}), -1);
    EXPECT_EQ(Printed(), "tilemap_get_frame() - couldn't find specified tilemap\n");
}


// ---- Faults found in review (failing ones DISABLED_, each says what it shows) ----

// instance_create_layer(0, 0, layer, object) as event code.
std::string CreateOnLayer(double layer, double object) {
    return "push.d " + std::to_string(object) + "\nconv.d.v\npush.d " + std::to_string(layer) +
           "\nconv.d.v\npush.d 0\nconv.d.v\npush.d 0\nconv.d.v\ncall.i instance_create_layer, 4\npopz.v\n";
}

// An instance a destroy event puts on the same layer (linked at the head) is not one the walk
// started with: it is left alone.
TEST_F(LayerBuiltinsTest, DestroyInstancesLeavesAnInstanceMadeByAnEventAlone) {
    Objects(CreateOnLayer(1, 0) + "exit.i");
    CRoom* room = Enter({{.name = "inst", .id = 1, .kind = 2, .instances = {100006}}}, {{.object = 2, .id = 100006}});
    Call("layer_destroy_instances", {N(1)});
    CLayer* layer = Layer_FindById(room, 1);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->elementCount, 1) << "the instance made by the destroy event was destroyed too";
}

// A destroy event that makes another instance of its own object on the layer: a walk that took the
// new ones too would never end; it visits only the elements that were on the layer.
TEST_F(LayerBuiltinsTest, DestroyInstancesEndsWhenEachEventMakesAReplacement) {
    Objects(CreateOnLayer(1, 2) + "exit.i");
    CRoom* room = Enter({{.name = "inst", .id = 1, .kind = 2, .instances = {100006}}}, {{.object = 2, .id = 100006}});
    Call("layer_destroy_instances", {N(1)});
    ASSERT_NE(Layer_FindById(room, 1), nullptr);
    EXPECT_EQ(Layer_FindById(room, 1)->elementCount, 1);
}

// An event that changes the target room does not send the walk on to a layer with the same id in the
// other room: the named layer's instances all go and the other room's layer keeps its element.
TEST_F(LayerBuiltinsTest, DestroyInstancesStaysInItsRoomWhenAnEventRetargets) {
    Objects(CallCode("layer_set_target_room", 1) + "exit.i");
    CRoom* room = Enter({{.name = "inst", .id = 1, .kind = 2, .instances = {100007, 100006}}},
                        {{.object = 0, .id = 100007}, {.object = 2, .id = 100006}},
                        {{.name = "inst", .id = 1, .kind = 2}});
    CRoom* other = Room_Get(1);
    ASSERT_NE(other, room);
    Call("layer_set_target_room", {N(1)});
    Call("layer_add_instance", {N(1), N(100050)});
    ASSERT_EQ(Layer_FindById(other, 1)->elementCount, 1);
    Call("layer_reset_target_room");
    Call("layer_destroy_instances", {N(1)});
    Call("layer_reset_target_room");
    EXPECT_EQ(Layer_FindById(other, 1)->elementCount, 1) << "the other room's layer lost its element";
    CInstance* i = Instance_Find(100007);
    EXPECT_TRUE(!i || (i->instFlags & INSTFLAG_DESTROYED)) << "an instance of the named layer survived";
}

// layer_add_instance on a room that is not the current one takes an element id of its own: the
// next element made gets another, and each is found by its id.
TEST_F(LayerBuiltinsTest, AnInstanceAddedToATargetRoomHasAnIdOfItsOwn) {
    Enter({{.name = "a", .id = 1}}, {}, {{.name = "far", .id = 30, .kind = 2}});
    Call("layer_set_target_room", {N(1)});
    Call("layer_add_instance", {N(30), N(100050)});
    const double sprite = R("layer_sprite_create", {N(30), N(0), N(0), N(0)});
    const std::vector<double> ids = RealsOf(Call("layer_get_all_elements", {N(30)}));
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_NE(ids[0], ids[1]) << "two elements share id " << ids[0];
    EXPECT_EQ(R("layer_get_element_type", {N(sprite)}), LAYER_ELEMENT_SPRITE);
    // Destroying the sprite by its id must leave the instance element.
    Call("layer_sprite_destroy", {N(sprite)});
    EXPECT_EQ(Layer_FindById(Room_Get(1), 30)->elementCount, 1);
    EXPECT_EQ(Layer_FindById(Room_Get(1), 30)->first->kind, LAYER_ELEMENT_INSTANCE);
}

// A NaN room point, or a NaN layer offset, is outside: every comparison with NaN is false, so a
// range test that let it through would convert floor(NaN) to int32 and write the clamped cell 0.
TEST_F(LayerBuiltinsTest, NaNPointsAreOutsideTheTilemap) {
    TileSet();
    Enter({{.name = "ground", .id = 1}});
    const double t = R("layer_tilemap_create", {N(1), N(0), N(0), N(0), N(4), N(4)});
    const double nan = std::nan("");
    EXPECT_EQ(R("tilemap_get_cell_x_at_pixel", {N(t), N(nan), N(5)}), -1);
    EXPECT_EQ(R("tilemap_get_cell_y_at_pixel", {N(t), N(5), N(nan)}), -1);
    EXPECT_EQ(R("tilemap_get_at_pixel", {N(t), N(nan), N(nan)}), -1);
    EXPECT_FALSE(Call("tilemap_set_at_pixel", {N(t), N(1), N(nan), N(5)}).v.val != 0);
    EXPECT_EQ(R("tilemap_get", {N(t), N(0), N(0)}), 0);
    Call("layer_x", {N(1), N(nan)});
    EXPECT_EQ(R("tilemap_get_cell_x_at_pixel", {N(t), N(5), N(5)}), -1);
}

// Infinities and huge points are outside too.
TEST_F(LayerBuiltinsTest, InfiniteAndHugePointsAreOutsideTheTilemap) {
    TileSet();
    Enter({{.name = "ground", .id = 1}});
    const double t = R("layer_tilemap_create", {N(1), N(0), N(0), N(0), N(4), N(4)});
    for (double v : {HUGE_VAL, -HUGE_VAL, 1e300, -1e300, 3e38}) {
        EXPECT_EQ(R("tilemap_get_cell_x_at_pixel", {N(t), N(v), N(5)}), -1) << v;
        EXPECT_EQ(R("tilemap_get_cell_y_at_pixel", {N(t), N(5), N(v)}), -1) << v;
        EXPECT_FALSE(Call("tilemap_set_at_pixel", {N(t), N(1), N(v), N(v)}).v.val != 0) << v;
    }
    // The far edge of the last column in single precision stays in the last cell.
    EXPECT_EQ(R("tilemap_get_at_pixel", {N(t), N(63.99999), N(5)}), 0);
    EXPECT_TRUE(Call("tilemap_set_at_pixel", {N(t), N(2), N(std::nextafter(64.0f, 0.0f)), N(63.9)}).v.val != 0);
    EXPECT_EQ(R("tilemap_get", {N(t), N(3), N(3)}), 2);
}


// layer_destroy with a destroy event that puts an instance on the layer being destroyed: the new one
// goes with the layer (no event of its own), and the destroy ends.
TEST_F(LayerBuiltinsTest, LayerDestroyEndsWhenAnEventAddsToTheLayer) {
    Objects(CreateOnLayer(1, 2) + "exit.i");
    CRoom* room = Enter({{.name = "inst", .id = 1, .kind = 2, .instances = {100006}}}, {{.object = 2, .id = 100006}});
    Call("layer_destroy", {N(1)});
    EXPECT_EQ(Layer_FindById(room, 1), nullptr);
}


// Random calls across the whole family (fixed seeds) on a room with instances, a tilemap, sprites and
// a second room to target: argument counts, kinds and values (NaN, infinities, huge, negative, ids
// of every layer and element made so far) that no member may turn into a memory fault, undefined
// behaviour or a hang. Raised errors are expected and ignored. The drawing members are left out (no
// frame is being drawn here).
TEST_F(LayerBuiltinsTest, RandomCallsAcrossTheFamilyStaySound) {
    TileSet();
    Objects(CallCode("layer_destroy", 2) + "exit.i");
    Enter({{.name = "inst", .id = 1, .kind = 2, .instances = {100007, 100006}},
           {.name = "art", .id = 2, .kind = 3, .depth = 10, .sprites = {{.name = "art", .sprite = 0}}},
           {.name = "ground", .id = 3, .depth = 20}},
          {{.object = 0, .id = 100007}, {.object = 2, .id = 100006}}, {{.name = "far", .id = 30, .kind = 2}});
    int32_t count = 0;
    const LayerBuiltin* all = Layer_Builtins(&count);
    std::vector<double> ids = {0, 1, 2, 3, 30, 100006, 100007};
    // VANTLE_LAYER_SEED picks another sequence (for longer runs by hand).
    const char* seed = std::getenv("VANTLE_LAYER_SEED");
    uint64_t state = 0x9E3779B97F4A7C15ull ^ (seed ? std::strtoull(seed, nullptr, 10) * 0x100000001B3ull : 0);
    auto next = [&state]() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    const double odd[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, -1e300, 2147483648.0, -2147483649.0,
                          4294967295.0, 0.5, -0.5, 65536, 268435457, -1, 0, 1};
    const char* texts[] = {"inst", "ART", "", "5", "ground", "far"};
    for (int32_t n = 0; n < 60000; ++n) {
        const LayerBuiltin& b = all[next() % uint64_t(count)];
        if (std::strncmp(b.name, "draw_", 5) == 0) continue;
        int32_t argc = next() % 10 == 0 ? int32_t(next() % 9) : b.argc;
        std::vector<Val> args;
        for (int32_t a = 0; a < argc; ++a) {
            const uint64_t pick = next() % 10;
            if (pick < 5)
                args.push_back(N(ids[next() % ids.size()]));
            else if (pick < 7)
                args.push_back(N(odd[next() % std::size(odd)]));
            else if (pick < 8)
                args.push_back(S(texts[next() % std::size(texts)]));
            else if (pick < 9)
                args.push_back(Val::Bool(next() % 2 != 0));
            else
                args.push_back(N(double(int32_t(next() % 40)) - 4));
        }
        // Widths and heights stay small enough that a fixed-seed run does not allocate gigabytes.
        if (std::strcmp(b.name, "layer_tilemap_create") == 0 && argc == 6) {
            args[4] = N(double(next() % 70));
            args[5] = N(double(next() % 70));
        }
        if ((std::strcmp(b.name, "tilemap_set_width") == 0 || std::strcmp(b.name, "tilemap_set_height") == 0) &&
            argc == 2)
            args[1] = N(double(int32_t(next() % 300)) - 20);
        if (std::strcmp(b.name, "layer_set_target_room") == 0 && argc >= 1)
            args[0] = N(double(int32_t(next() % 4)) - 1);
        // As the interpreter calls a built-in: missing arguments padded with undefined up to the
        // registered count.
        while (int32_t(args.size()) < b.argc) args.push_back(Val());
        bool exact = false;
        Val result;
        RaisedMessage([&] { result = Call(b.name, args); }, &exact);
        if (result.v.Kind() == KIND_REAL && result.v.val >= 0 && result.v.val < 1e7 && ids.size() < 400)
            ids.push_back(result.v.val);
        if (n % 5000 == 0 && CurrentRoom == nullptr) break;
    }
    Call("layer_reset_target_room");
    SUCCEED();
}


// A target that names the current room acts on the running room, not on the package record it was
// made from: a layer made there is in the running room, and layer_add_instance moves the live instance.
TEST_F(LayerBuiltinsTest, TargetingTheCurrentRoomActsOnTheCurrentRoom) {
    CRoom* room = Enter({{.name = "inst", .id = 1, .kind = 2, .instances = {100005}}, {.name = "b", .id = 2}},
                        {{.object = 0, .id = 100005}});
    Call("layer_set_target_room", {N(0)});
    const double made = R("layer_create", {N(5), S("Made")});
    Call("layer_add_instance", {N(2), N(100005)});
    Call("layer_reset_target_room");
    EXPECT_NE(Layer_FindById(room, int32_t(made)), nullptr) << "the layer went into room 0's package record";
    EXPECT_EQ(Instance_Find(100005)->layerId, 2);
}


// Instance elements of a room other than the current one hold bare ids: layer_destroy_instances (and
// layer_destroy) on that room removes the elements and leaves the current room's instance with the id.
TEST_F(LayerBuiltinsTest, DestroyingAnotherRoomsInstancesLeavesTheCurrentRoomAlone) {
    Enter({{.name = "inst", .id = 1, .kind = 2, .instances = {100005}}}, {{.object = 0, .id = 100005}},
          {{.name = "far", .id = 30, .kind = 2}});
    Call("layer_set_target_room", {N(1)});
    Call("layer_add_instance", {N(30), N(100005)});
    Call("layer_destroy_instances", {N(30)});
    EXPECT_EQ(Layer_FindById(Room_Get(1), 30)->elementCount, 0);
    Call("layer_add_instance", {N(30), N(100005)});
    Call("layer_destroy", {N(30)});
    EXPECT_EQ(Layer_FindById(Room_Get(1), 30), nullptr);
    Call("layer_reset_target_room");
    CInstance* i = Instance_Find(100005);
    ASSERT_NE(i, nullptr);
    EXPECT_FALSE(i->instFlags & INSTFLAG_DESTROYED) << "an instance of the current room was destroyed";
    EXPECT_EQ(i->layerId, 1);
}

}  // namespace

}  // namespace Function_Layer_test
