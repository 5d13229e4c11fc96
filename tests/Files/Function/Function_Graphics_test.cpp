// The graphics family's registrar: every name in its fixed order whatever the package format, with
// the argument counts callers rely on; a name not built yet raises its own message.
#include "FunctionTestUtil.h"
#include "../Code/VM_TestSupport.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Runner/Runner_GameData.h"

namespace Function_Graphics_test {

namespace {

// The expected table, compared slot by slot, so a name's position here is its index in
// g_pBuiltins: display_get_width is 0 and display_get_height is 1. The color and colour spellings
// are separate entries with a slot each. A name added to the registrar has to be added here at the
// same place. One put in the middle moves every later name up by one, and the comparison then
// fails from that point to the end.
const char* const kNames[] = {
    "display_get_width", "display_get_height", "display_get_frequency", "display_get_orientation", "display_reset",
    "display_mouse_get_x", "display_mouse_get_y", "display_mouse_set", "draw_enable_drawevent",
    "display_set_windows_alternate_sync", "display_set_ui_visibility", "display_set_timing_method",
    "display_get_timing_method", "display_set_sleep_margin", "display_get_sleep_margin", "window_set_visible",
    "window_get_visible", "window_set_fullscreen", "window_get_fullscreen", "window_set_showborder",
    "window_get_showborder", "window_set_showicons", "window_get_showicons", "window_set_stayontop",
    "window_get_stayontop", "window_set_sizeable", "window_get_sizeable", "window_set_caption", "window_get_caption",
    "window_set_cursor", "window_get_cursor", "window_set_color", "window_set_colour", "window_get_color",
    "window_get_colour", "window_set_min_width", "window_set_max_width", "window_set_min_height",
    "window_set_max_height", "window_set_position", "window_set_size", "window_set_rectangle", "window_center",
    "window_default", "window_get_x", "window_get_y", "window_get_width", "window_get_height",
    "window_get_visible_rects", "window_mouse_get_x", "window_mouse_get_y", "window_mouse_set",
    "window_view_mouse_get_x", "window_view_mouse_get_y", "window_view_mouse_set", "window_views_mouse_get_x",
    "window_views_mouse_get_y", "window_views_mouse_set", "draw_enable_swf_aa", "draw_set_swf_aa_level",
    "draw_get_swf_aa_level",
    "screen_save", "screen_save_part", "draw_getpixel", "draw_getpixel_ext", "draw_set_color", "draw_set_colour",
    "draw_set_alpha", "draw_get_color", "draw_get_colour", "draw_get_alpha", "make_color_rgb", "make_colour_rgb",
    "make_color_hsv", "make_colour_hsv", "color_get_red", "colour_get_red", "color_get_green", "colour_get_green",
    "color_get_blue", "colour_get_blue", "color_get_hue", "colour_get_hue", "color_get_saturation",
    "colour_get_saturation", "color_get_value", "colour_get_value", "merge_color", "merge_colour", "draw_clear",
    "draw_clear_alpha", "draw_point", "draw_line", "draw_line_width", "draw_rectangle", "draw_roundrect",
    "draw_roundrect_ext", "draw_triangle", "draw_circle", "draw_ellipse", "draw_arrow", "draw_button",
    "draw_healthbar", "draw_path", "draw_point_color", "draw_point_colour", "draw_line_color", "draw_line_colour",
    "draw_line_width_color", "draw_line_width_colour", "draw_rectangle_color", "draw_rectangle_colour",
    "draw_roundrect_color", "draw_roundrect_colour", "draw_roundrect_color_ext", "draw_roundrect_colour_ext",
    "draw_triangle_color", "draw_triangle_colour", "draw_circle_color", "draw_circle_colour", "draw_ellipse_color",
    "draw_ellipse_colour", "draw_get_circle_precision", "draw_set_circle_precision", "draw_primitive_begin",
    "draw_primitive_begin_texture", "draw_primitive_end", "draw_vertex", "draw_vertex_color", "draw_vertex_colour",
    "draw_vertex_texture", "draw_vertex_texture_color", "draw_vertex_texture_colour",
    "sprite_get_uvs", "font_get_uvs", "font_get_info", "font_cache_glyph", "sprite_get_texture", "sprite_get_info",
    "font_get_texture", "font_enable_sdf", "font_get_sdf_enabled", "texture_get_width", "texture_get_height",
    "texture_preload", "texture_set_priority", "draw_get_font", "draw_set_font", "draw_get_halign", "draw_set_halign",
    "draw_get_valign", "draw_set_valign", "string_width", "string_height", "string_width_ext", "string_height_ext",
    "draw_text", "draw_text_ext", "draw_text_transformed", "draw_text_ext_transformed", "draw_text_color",
    "draw_text_colour", "draw_text_transformed_color", "draw_text_transformed_colour", "draw_text_ext_color",
    "draw_text_ext_colour", "draw_text_ext_transformed_color", "draw_text_ext_transformed_colour", "draw_self",
    "draw_sprite", "draw_sprite_ext", "draw_sprite_pos", "draw_sprite_stretched", "draw_sprite_stretched_ext",
    "draw_sprite_part", "draw_sprite_part_ext", "draw_sprite_general", "draw_sprite_tiled", "draw_sprite_tiled_ext",
    "texture_global_scale", "texture_get_uvs", "skeleton_animation_set", "skeleton_animation_get",
    "skeleton_animation_mix", "skeleton_animation_set_ext", "skeleton_animation_get_ext",
    "skeleton_animation_get_duration", "skeleton_animation_get_frames", "skeleton_animation_clear",
    "skeleton_skin_set", "skeleton_skin_get", "skeleton_skin_create", "skeleton_attachment_set",
    "skeleton_attachment_get", "skeleton_attachment_create", "skeleton_attachment_create_colour",
    "skeleton_attachment_create_color", "skeleton_attachment_replace", "skeleton_attachment_replace_colour",
    "skeleton_attachment_replace_color", "skeleton_attachment_destroy", "skeleton_attachment_exists",
    "skeleton_collision_draw_set", "skeleton_bone_data_get", "skeleton_bone_data_set", "skeleton_bone_state_get",
    "skeleton_bone_state_set", "draw_skeleton", "draw_skeleton_time", "draw_skeleton_instance",
    "draw_skeleton_collision", "draw_enable_skeleton_blendmodes", "draw_get_enable_skeleton_blendmodes",
    "skeleton_animation_list", "skeleton_skin_list", "skeleton_bone_list", "skeleton_slot_list", "skeleton_slot_data",
    "skeleton_slot_data_instance", "skeleton_slot_colour_set", "skeleton_slot_color_set", "skeleton_slot_colour_get",
    "skeleton_slot_color_get", "skeleton_slot_alpha_get", "skeleton_animation_get_frame",
    "skeleton_animation_set_frame", "skeleton_animation_is_looping", "skeleton_animation_is_finished",
    "skeleton_animation_get_position", "skeleton_animation_set_position", "skeleton_animation_get_event_frames",
    "skeleton_get_minmax", "skeleton_get_num_bounds", "skeleton_get_bounds", "skeleton_find_slot",
    "shader_enable_corner_id", "surface_create", "surface_create_ext", "surface_resize", "surface_free",
    "surface_exists", "surface_get_width", "surface_get_height", "surface_get_texture", "surface_get_target",
    "surface_set_target", "surface_get_target_ext", "surface_set_target_ext", "surface_reset_target",
    "surface_depth_disable", "surface_get_depth_disable", "draw_surface", "draw_surface_ext",
    "draw_surface_stretched", "draw_surface_stretched_ext", "draw_surface_part", "draw_surface_part_ext",
    "draw_surface_general", "draw_surface_tiled", "draw_surface_tiled_ext", "surface_save", "surface_save_part",
    "surface_getpixel", "surface_getpixel_ext", "surface_copy", "surface_copy_part",
};

// Runs the registrar once for each value of the format flag and holds both results against the
// same kNames. A name registered under only one of the formats therefore breaks the count in one
// of the two passes.
TEST(GraphicsRegistrar, RegistersEveryNameInOrderInBothPackageFormats) {
    // g_GameHeader is global and outlives this test, so its flag is kept here and put back after
    // the loop.
    const bool newFormat = g_GameHeader.newFormat;
    for (bool format : {false, true}) {
        // The flag is set before the registrar runs, so that anything in the registrar that
        // depends on it shows in the table built by this pass.
        g_GameHeader.newFormat = format;
        // The count checked below covers the whole table, not just what this pass added. Names
        // left by the first pass, or by an earlier test, would be counted as well and would push
        // the graphics names off their indices.
        Function_Free();
        Function_Graphics_Init();
        // This has to be an ASSERT: the loop below runs to g_BuiltinCount and indexes kNames with
        // it, so a longer table would read past the end of the array.
        ASSERT_EQ(g_BuiltinCount, int32_t(std::size(kNames))) << format;
        // Compares the text of the names and not their addresses. The index is printed on failure,
        // and the lowest one reported is where a name was inserted, dropped or swapped.
        for (int32_t i = 0; i < g_BuiltinCount; ++i) EXPECT_STREQ(g_pBuiltins[i].name, kNames[i]) << i;
        // A sample of names with the argument count each must be registered with, from none for
        // surface_get_target to 16 for draw_sprite_general.
        struct Count {
            const char* name;
            // The registered count tells a caller how many values the routine may read. The sprite
            // tests, for example, pad a shorter argument list with empty values up to this number
            // before they call, so a count that is too low would let a routine read past the list.
            int32_t argc;
        } counts[] = {{"draw_skeleton_instance", 11}, {"draw_surface_general", 15}, {"surface_copy_part", 8},
                      {"draw_surface_part_ext", 11}, {"surface_get_target", 0}, {"draw_sprite_general", 16}};
        for (const Count& c : counts) {
            // Looked up by name and not by a fixed index, so the pass also shows that
            // Function_Find works on the table just built.
            const int32_t index = Function_Find(c.name);
            // A name that is not found gives a negative index, which must not reach the array
            // access below, hence ASSERT again.
            ASSERT_GE(index, 0) << c.name;
            EXPECT_EQ(g_pBuiltins[index].argc, c.argc) << c.name;
        }
    }
    // Restored only after both passes, since each pass overwrites the flag.
    g_GameHeader.newFormat = newFormat;
    // Leaves the built-in table empty, so that a later test does not find the graphics names
    // registered here.
    Function_Free();
}

}  // namespace

}  // namespace Function_Graphics_test
