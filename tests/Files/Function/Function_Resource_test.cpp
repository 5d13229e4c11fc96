// The resource family's registrar: every name in its fixed order, the new-format names only for
// new-format packages; a name not built yet raises its own message; the font members.
#include "FunctionTestUtil.h"
#include "../Code/VM_TestSupport.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Runner/Runner_GameData.h"

namespace Function_Resource_test {

namespace {

// One row of the expected table. The rows stand in registration order, and the flag decides
// whether a row is expected when the package is in the legacy format.
struct Name {
    const char* name;
    // False means that the name is registered for both formats, not that it is for legacy packages
    // alone.
    bool newFormatOnly;
};

// The flagged names are scattered between the others, so leaving them out moves what follows.
// sprite_get_nineslice, for instance, is at index 38 in a new-format table and at 35 in a legacy
// one, because the three sprite speed names before it are gone. A new name must be put at the
// place where the registrar adds it, with its flag, and the total of 210 raised.
const Name kNames[] = {
    {"sprite_exists", false}, {"sprite_get_name", false}, {"sprite_get_number", false}, {"sprite_get_width", false},
    {"sprite_get_height", false}, {"sprite_get_xoffset", false}, {"sprite_get_yoffset", false},
    {"sprite_get_bbox_mode", false}, {"sprite_get_bbox_left", false}, {"sprite_get_bbox_right", false},
    {"sprite_get_bbox_top", false}, {"sprite_get_bbox_bottom", false}, {"sprite_collision_mask", false},
    {"sprite_set_offset", false}, {"sprite_set_bbox_mode", false}, {"sprite_set_bbox", false},
    {"sprite_set_alpha_from_sprite", false}, {"sprite_add", false}, {"sprite_create_from_surface", false},
    {"sprite_add_from_surface", false}, {"sprite_replace", false}, {"sprite_save_strip", false},
    {"sprite_delete", false}, {"sprite_duplicate", false}, {"sprite_assign", false}, {"sprite_merge", false},
    {"sprite_save", false}, {"sprite_set_cache_size", false}, {"sprite_set_cache_size_ext", false},
    {"font_set_cache_size", false}, {"sprite_get_tpe", false}, {"sprite_prefetch", false},
    {"sprite_prefetch_multi", false}, {"sprite_flush", false}, {"sprite_flush_multi", false},
    {"sprite_set_speed", true}, {"sprite_get_speed_type", true}, {"sprite_get_speed", true},
    {"sprite_get_nineslice", false}, {"sprite_set_nineslice", false}, {"sprite_nineslice_create", false},
    {"texture_is_ready", true}, {"texture_prefetch", true}, {"texture_flush", true},
    {"texturegroup_get_textures", true}, {"texturegroup_get_sprites", true}, {"texturegroup_get_fonts", true},
    {"texturegroup_get_tilesets", true}, {"texturegroup_load", true}, {"texturegroup_unload", true},
    {"texturegroup_get_status", true}, {"texturegroup_set_mode", true}, {"texture_debug_messages", true},
    {"font_exists", false}, {"font_get_name", false}, {"font_get_fontname", false}, {"font_get_size", false},
    {"font_get_bold", false}, {"font_get_italic", false}, {"font_get_first", false}, {"font_get_last", false},
    {"font_add_enable_aa", false}, {"font_add_get_enable_aa", false}, {"font_add", false},
    {"font_add_sprite", false}, {"font_add_sprite_ext", false}, {"font_replace_sprite", false},
    {"font_replace_sprite_ext", false}, {"font_delete", false}, {"script_exists", false},
    {"script_get_name", false}, {"script_execute", false}, {"script_execute_ext", false}, {"path_exists", false},
    {"path_get_name", false}, {"path_get_length", false}, {"path_get_kind", false}, {"path_get_closed", false},
    {"path_get_precision", false}, {"path_get_number", false}, {"path_get_point_x", false},
    {"path_get_point_y", false}, {"path_get_point_speed", false}, {"path_get_x", false}, {"path_get_y", false},
    {"path_get_speed", false}, {"path_set_kind", false}, {"path_set_closed", false}, {"path_set_precision", false},
    {"path_add", false}, {"path_duplicate", false}, {"path_assign", false}, {"path_append", false},
    {"path_delete", false}, {"path_add_point", false}, {"path_insert_point", false}, {"path_change_point", false},
    {"path_delete_point", false}, {"path_clear_points", false}, {"path_reverse", false}, {"path_mirror", false},
    {"path_flip", false}, {"path_rotate", false}, {"path_rescale", false}, {"path_shift", false},
    {"timeline_exists", false}, {"timeline_get_name", false}, {"timeline_add", false}, {"timeline_delete", false},
    {"timeline_moment_clear", false}, {"timeline_clear", false}, {"timeline_moment_add", false},
    {"timeline_moment_add_script", false}, {"timeline_size", false}, {"timeline_max_moment", false},
    {"object_exists", false}, {"object_get_name", false}, {"object_get_sprite", false}, {"object_get_solid", false},
    {"object_get_visible", false}, {"object_get_persistent", false}, {"object_get_mask", false},
    {"object_get_parent", false}, {"object_get_physics", false}, {"object_is_ancestor", false},
    {"object_set_sprite", false}, {"object_set_solid", false}, {"object_set_visible", false},
    {"object_set_persistent", false}, {"object_set_mask", false}, {"object_set_parent", false},
    {"object_add", false}, {"object_delete", false}, {"object_event_clear", false}, {"object_event_add", false},
    {"room_exists", false}, {"room_get_name", false}, {"room_set_width", false}, {"room_set_height", false},
    {"room_set_caption", false}, {"room_set_persistent", false}, {"room_set_background_color", false},
    {"room_set_background_colour", false}, {"room_set_viewport", true}, {"room_get_viewport", true},
    {"room_set_view_enabled", false}, {"room_add", false}, {"room_duplicate", false}, {"room_assign", false},
    {"room_instance_add", false}, {"room_instance_clear", false}, {"room_get_camera", true},
    {"room_set_camera", true}, {"asset_get_index", false}, {"asset_get_type", false}, {"sequence_length", true},
    {"sequence_fps", true}, {"sequence_loopmode", true}, {"sequence_name", true}, {"sequence_get_length", true},
    {"sequence_get_fps", true}, {"sequence_get_loopmode", true}, {"sequence_get_name", true},
    {"sequence_get_tracks", true}, {"sequence_track_get_name", true}, {"sequence_track_get_type", true},
    {"sequence_track_get_animcurves", true}, {"sequence_track_get_numkeyframes", true},
    {"sequence_track_get_keyframe", true}, {"sequence_track_get_tracks", true}, {"animcurve_get", true},
    {"animcurve_get_channel", true}, {"animcurve_get_channel_index", true}, {"animcurve_channel_evaluate", true},
    {"sequence_create", true}, {"sequence_destroy", true}, {"sequence_get", true}, {"sequence_exists", true},
    {"animcurve_create", true}, {"animcurve_destroy", true}, {"animcurve_exists", true},
    {"animcurve_channel_new", true}, {"animcurve_point_new", true}, {"sequence_keyframe_new", true},
    {"sequence_keyframedata_new", true}, {"sequence_track_new", true}, {"sequence_get_objects", true},
    {"sequence_instance_override_object", true}, {"fx_create", true}, {"fx_get_name", true},
    {"fx_get_parameter_names", true}, {"fx_get_parameter", true}, {"fx_get_parameters", true},
    {"fx_get_single_layer", true}, {"fx_set_parameter", true}, {"fx_set_parameters", true},
    {"fx_set_single_layer", true}, {"layer_set_fx", true}, {"layer_get_fx", true}, {"layer_clear_fx", true},
    {"layer_enable_fx", true}, {"layer_fx_is_enabled", true}, {"tag_get_asset_ids", false},
    {"tag_get_assets", false}, {"asset_get_tags", false}, {"asset_add_tags", false}, {"asset_remove_tags", false},
    {"asset_has_tags", false}, {"asset_has_any_tag", false}, {"asset_clear_tags", false},
};

// Registers nothing itself: it looks after the format flag, and the tests decide when the table is
// filled and for which format.
class ResourceRegistrar : public BuiltinTest {
protected:
    // The flag is read after the base has been set up, so the value put back later is the one that
    // was in force when the test body began.
    void SetUp() override {
        BuiltinTest::SetUp();
        newFormat_ = g_GameHeader.newFormat;
    }
    // Runs after a failed ASSERT too, so a test that stops halfway through the legacy pass does
    // not leave its format to the next one.
    void TearDown() override {
        g_GameHeader.newFormat = newFormat_;
        BuiltinTest::TearDown();
    }
    bool newFormat_ = false;
};

// The expected table for each format comes from the same list, so the order of the shared names is
// checked twice. The fixed total catches a row lost or added by accident, which the comparison
// with the registrar might otherwise report at a confusing index.
TEST_F(ResourceRegistrar, RegistersEveryNameInOrderAndTheNewFormatOnesOnlyForNewFormatPackages) {
    ASSERT_EQ(std::size(kNames), 210u);
    for (bool format : {true, false}) {
        // Adds the format to failure messages, since the same checks run in both passes.
        SCOPED_TRACE(format);
        g_GameHeader.newFormat = format;
        // The flag must be set before the registrar runs, and the table emptied before that.
        // Without this the legacy names would be added behind the 210 already there and the count
        // would not match.
        Function_Free();
        Function_Resource_Init();
        std::vector<const char*> expected;
        for (const Name& n : kNames)
            if (format || !n.newFormatOnly) expected.push_back(n.name);
        // Ends the test when the sizes differ, because the next loop runs to g_BuiltinCount and
        // would otherwise read past the end of the expected list.
        ASSERT_EQ(g_BuiltinCount, int32_t(expected.size()));
        // Compares the characters; the two pointers come from different tables and need not be
        // equal. The index is printed so that the first shifted row can be found.
        for (int32_t i = 0; i < g_BuiltinCount; ++i) EXPECT_STREQ(g_pBuiltins[i].name, expected[size_t(i)]) << i;
        // Repeats the format rule through the lookup that callers use, with one name from the
        // effect group and one from the sequence group. A name that was left out has a negative
        // index.
        EXPECT_EQ(Function_Find("fx_create") >= 0, format);
        EXPECT_EQ(Function_Find("sequence_create") >= 0, format);
        // The tag names come after the long new-format run near the end of the list. They must be
        // there in both passes, so skipping that run may not cut off the rest.
        EXPECT_GE(Function_Find("tag_get_assets"), 0);
        // A few argument counts that hold in both formats. script_execute has -1 in place of a
        // fixed number, font_add_get_enable_aa takes nothing, and the others have exact counts up
        // to 6.
        struct Count {
            const char* name;
            int32_t argc;
        } counts[] = {{"font_add", 6}, {"font_replace_sprite_ext", 5}, {"font_add_get_enable_aa", 0},
                      {"script_execute", -1}, {"room_set_background_colour", 3}, {"path_insert_point", 5}};
        for (const Count& c : counts) {
            const int32_t index = Function_Find(c.name);
            // An index below zero would read in front of the table, so the test stops here and
            // names the missing entry.
            ASSERT_GE(index, 0) << c.name;
            EXPECT_EQ(g_pBuiltins[index].argc, c.argc) << c.name;
        }
    }
}

// The font members on an empty table, then on fonts added from nothing but a failed file.
TEST_F(ResourceRegistrar, FontMembersGiveNeutralValuesForMissingFontsAndRaiseWhereTheyMust) {
    // Starts the font table without any fonts, so id 0 is a missing font in every query that
    // follows. The font names are registered for both formats, so the test leaves the format flag
    // as it finds it.
    Font_Init();
    Function_Resource_Init();
    EXPECT_EQ(Call("font_exists", {Val::Real(0)}).Real(), 0.0);
    // The neutral answers differ by member: the name is the text <undefined>, the font name is
    // empty, and size, bold and italic are 0. The first and last characters are -1, because 0
    // could be taken for a character code.
    EXPECT_EQ(Call("font_get_name", {Val::Real(0)}).Text(), "<undefined>");
    EXPECT_EQ(Call("font_get_fontname", {Val::Real(0)}).Text(), "");
    EXPECT_EQ(Call("font_get_size", {Val::Real(0)}).Real(), 0.0);
    EXPECT_EQ(Call("font_get_bold", {Val::Real(0)}).Real(), 0.0);
    EXPECT_EQ(Call("font_get_italic", {Val::Real(0)}).Real(), 0.0);
    EXPECT_EQ(Call("font_get_first", {Val::Real(0)}).Real(), -1.0);
    EXPECT_EQ(Call("font_get_last", {Val::Real(0)}).Real(), -1.0);
    // The setting needs no font and starts switched on. It is turned off to show that the getter
    // follows the setter, then on again so that the rest of the test runs with the starting value.
    EXPECT_EQ(Call("font_add_get_enable_aa").Real(), 1.0);
    Call("font_add_enable_aa", {Val::Bool(false)});
    EXPECT_EQ(Call("font_add_get_enable_aa").Real(), 0.0);
    Call("font_add_enable_aa", {Val::Bool(true)});
    // The calls that have to raise where the queries above give a neutral answer. In the two
    // replace rows font 0 and sprite 5 are both missing, yet the message is about the font, so the
    // font has to be checked before the sprite.
    struct Raise {
        const char* name;
        std::vector<Val> args;
        const char* message;
    } raises[] = {
        {"font_add_sprite", {Val::Real(5), Val::Real(32), Val::Bool(true), Val::Real(0)},
         "Trying to create font from non-existing sprite."},
        {"font_add_sprite_ext", {Val::Real(5), Val::Str("ab"), Val::Bool(true), Val::Real(0)},
         "Trying to create font from non-existing sprite."},
        {"font_replace_sprite", {Val::Real(0), Val::Real(5), Val::Real(32), Val::Bool(true), Val::Real(0)},
         "Trying to replace non-existing font."},
        {"font_replace_sprite_ext", {Val::Real(0), Val::Real(5), Val::Str("a"), Val::Bool(true), Val::Real(0)},
         "Trying to replace non-existing font."},
        {"font_delete", {Val::Real(0)}, "Trying to delete non-existing font."},
    };
    // The message starts out empty for each row, so a call that returns without raising fails the
    // comparison like one with the wrong text. An exception of another type is not caught here and
    // fails the test by itself.
    for (Raise& r : raises) {
        std::string message;
        try {
            BuiltinTest::CallWith(r.name, r.args);
        } catch (const PZVSLException& e) {
            message = vmtest::MessageOf(e);
        }
        EXPECT_EQ(message, r.message) << r.name;
    }
    // Pairs with Font_Init. The checks in between carry on after a failure, so the table is
    // released even when some of them do not hold.
    Font_Free();
}

}  // namespace

}  // namespace Function_Resource_test
