// The resource kinds the handle sweep (HandleSweep_game.cpp) calls the built-ins of: how a kind's
// handle is made, destroyed, seen to be live, resized, and which built-ins take it. A kind's `destroy`
// may destroy what owns the handle instead of the handle (a layer taking its elements, a joint's
// bodies, a time source's parent), so records freed as a side effect are swept too. The boundary
// sweep (BoundarySweep_game.cpp) takes the same kinds as its live fixtures, and both sweeps share the
// rest of this file: the registered table, what their games make before their cases, and how a game
// that failed is read.
#pragma once
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Runner/Runner_GameData.h"
#include "Vantle.h"
#include "games/GameCode.h"
#include "games/GameRun.h"
#include "games/VideoFixtures.h"
#include "kit/BackgroundWriter.h"
#include "kit/ScopedBuiltins.h"
#include "kit/SpriteWriter.h"

namespace handlesweep {

using games::Invoke;
using games::Num;
using games::Str;
using games::Drop;

// A snippet of statements working on the handle kept in global `g` (other globals it needs are named
// after g).
using Snippet = std::function<std::string(const std::string& g)>;

inline std::string G(const std::string& name) { return "push.v global." + name + "\n"; }
inline std::string SetG(const std::string& name, const std::string& value) { return value + "pop.v.v global." + name + "\n"; }
inline std::string Call(const std::string& name, std::initializer_list<std::string> args = {}) {
    return Drop(Invoke(name, args));
}

struct Kind {
    std::string name;
    // The built-ins of the kind: a name prefix, with "@i,j" the positions the handle takes (0 when
    // none are given). A built-in takes its positions from its longest matching prefix.
    std::vector<std::string> users;
    Snippet create;   // makes a handle into global g
    Snippet destroy;  // destroys the handle in global g (and what create made for it)
    // A resource the run-time keeps one of, named by no argument (an open ini file): every argument
    // position gets the struct and none the handle.
    bool global = false;
    std::string after;  // run after each case (in a try block of its own)
    std::string setup;  // run once at the start of each game (in a try block)
    bool physicsRoom = false;  // the room has a physics world
    // The struct is held by the handle's container (a map's value, a list's entry), not passed: every
    // built-in of the kind is called with the handle alone and plain arguments, and the struct is
    // converted (or not) as the built-in walks the container.
    bool structInside = false;

    // Set after the table (Kinds() below), by name:
    // A value that is true only while the handle in g is live (an *_exists built-in, or a read only
    // a live handle answers); every case checks its fixture with it right after making it.
    Snippet live;
    // Resizes, shrinks or clears the record in g instead of destroying it: the resize variant.
    Snippet resize;
    // The record belongs to the room: the room-change variant (the struct changes room; the room's
    // records go at the frame's end, and the built-in is called again with the handle next room).
    bool roomBound = false;
    // Statements run after each case whatever it destroyed (what an owner kind's destroy leaves).
    Snippet cleanup;
    // Package fixtures the kind needs: a skeletal sprite on the game's instance, the video clip.
    bool skeleton = false, video = false;
    // "name@position": built-ins whose cases with the struct at that position (of a kind holding the
    // struct, the handle's position) must run its script (a built-in known to convert that argument);
    // a case among them that does not fails the kind.
    std::vector<std::string> mustRead;
    // The record holds this many values the built-in reads as arguments of its own (a polygon's
    // coordinates in a list): the boundary sweep puts its values in each of them in turn too, with
    // putValue(g, at, value code).
    int32_t values = 0;
    std::function<std::string(const std::string& g, int32_t at, const std::string& value)> putValue;
};

// A kind's live check: fn(g), fn(layer of g, g), a ds_exists of a type, or any value made of g.
inline Snippet Exists(const std::string& fn) {
    return [fn](const std::string& g) { return Invoke(fn, {G(g)}); };
}
inline Snippet ExistsOnLayer(const std::string& fn) {
    return [fn](const std::string& g) { return Invoke(fn, {G(g + "_l"), G(g)}); };
}
inline Snippet DsExists(int type) {
    return [type](const std::string& g) { return Invoke("ds_exists", {G(g), Num(type)}); };
}
// value > 0 (a size, a width or a count only a live record answers).
inline Snippet Positive(const std::string& fn) {
    return [fn](const std::string& g) { return Invoke(fn, {G(g)}) + Num(0) + "cmp.v.v gt\nconv.b.v\n"; };
}

inline Snippet Make(const std::string& creator, std::vector<std::string> args = {}) {
    return [creator, args](const std::string& g) {
        std::string pushed;
        for (auto it = args.rbegin(); it != args.rend(); ++it) pushed += *it;
        return SetG(g, pushed + "call.i " + creator + ", " + std::to_string(args.size()) + "\n");
    };
}
inline Snippet Free(const std::string& destroyer) {
    return [destroyer](const std::string& g) { return Call(destroyer, {G(g)}); };
}

// Elements of a layer made for them; destroyed element first and then the layer, or (the `ByLayer`
// kinds) the layer alone, which takes its elements with it.
inline Snippet ElementOnNewLayer(const std::string& creator, std::vector<std::string> rest) {
    return [creator, rest](const std::string& g) {
        std::string pushed;
        for (auto it = rest.rbegin(); it != rest.rend(); ++it) pushed += *it;
        return SetG(g + "_l", Invoke("layer_create", {Num(0)})) +
               SetG(g, pushed + G(g + "_l") + "call.i " + creator + ", " + std::to_string(rest.size() + 1) + "\n");
    };
}
inline Snippet ElementAndLayerFree(const std::string& destroyer) {
    return [destroyer](const std::string& g) { return Call(destroyer, {G(g)}) + Call("layer_destroy", {G(g + "_l")}); };
}
inline Snippet LayerFree() {
    return [](const std::string& g) { return Call("layer_destroy", {G(g + "_l")}); };
}

// The element built-ins every kind of element also takes.
inline std::vector<std::string> WithElementUsers(std::vector<std::string> users) {
    users.insert(users.end(), {"layer_element_", "layer_get_element_"});
    return users;
}

// The package's fixtures: sprite 0 (4 x 4), tile set 0 (4 x 4 tiles); the game's create event first
// makes global.sw_sb (a buffer), global.sw_snd (a buffer sound of it), global.sw_fmt (a vertex format),
// global.sw_seq (a sequence) and one of each resource a built-in needs beside its handle (sw_grid,
// sw_path, sw_dsgrid, sw_buf, sw_surf, sw_spr, sw_layer, sw_el, sw_ps, sw_pt, sw_em, sw_vb, sw_queue,
// sw_aem, sw_sg, sw_sock), for the "|K=NAME" entries of the users.
// with (target) { body }; each use numbers its labels apart (a snippet is written once per case).
inline std::string With(const std::string& name, const std::string& target, const std::string& body) {
    static int s_uses = 0;
    const std::string tag = name + "_" + std::to_string(s_uses++);
    return target + "conv.v.i\npushenv wend_" + tag + "\nwbody_" + tag + ":\n" + body + "wend_" + tag + ":\npopenv wbody_" + tag + "\n";
}

// The game's instance (global.sw_inst) given the skeletal sprite 1 and an animation.
inline std::string SkeletonOn(const std::string& g) {
    return SetG(g, G("sw_inst")) + Call("variable_instance_set", {G(g), Str("sprite_index"), Num(1)}) +
           With("anim" + g, G(g), Call("skeleton_animation_set", {Str("move")}));
}

// A loopback port for the server a client socket connects to.
constexpr int kLoopbackPort = 47311;

// Two bodies (instances of object 2, in a physics room) a joint can join, and a fixture to bind.
inline const std::string kBodies =
    SetG("sw_b1", Invoke("instance_create_depth", {Num(0), Num(0), Num(0), Num(2)})) +
    SetG("sw_b2", Invoke("instance_create_depth", {Num(16), Num(16), Num(0), Num(2)})) +
    SetG("sw_fx", Invoke("physics_fixture_create")) + Call("physics_fixture_set_box_shape", {G("sw_fx"), Num(2), Num(2)}) +
    Call("physics_fixture_set_density", {G("sw_fx"), Num(1)}) + Call("physics_fixture_bind", {G("sw_fx"), G("sw_b1")}) +
    Call("physics_fixture_bind", {G("sw_fx"), G("sw_b2")});

inline const std::vector<Kind>& Kinds() {
    static const std::vector<Kind> kinds = [] {
        using games::ScriptIndex;
        const std::vector<std::string> textureUsers = {"texture_", "texture_set_stage@1", "draw_primitive_begin_texture@1",
                                                       "vertex_submit@2|0=sw_vb"};
        // script_execute_ext and method_call take a script (1: a script that answers 0) and a method.
        const std::vector<std::string> arrayUsers = {
            "array_", "script_execute_ext@1|0=#100001", "method_call@1|0=sw_m", "weak_ref_any_alive", "gpu_set_fog",
            "gpu_set_blendmode_ext", "gpu_set_blendmode_ext_sepalpha", "gpu_set_colourwriteenable",
            "gpu_set_colorwriteenable", "matrix_set@1", "matrix_multiply@0,1", "matrix_transform_vertex",
            "string_join_ext@1", "ds_list_read"};
        const Snippet buffer = Make("buffer_create", {Num(256), Num(1), Num(1)});
        // A buffer sound needs written bytes: an unwritten buffer is refused (-1).
        const Snippet bufferSound = [](const std::string& g) {
            return SetG(g + "_b", Invoke("buffer_create", {Num(4096), Num(0), Num(1)})) +
                   Call("buffer_fill", {G(g + "_b"), Num(0), Num(1), Num(128), Num(4096)}) +
                   SetG(g, Invoke("audio_create_buffer_sound", {G(g + "_b"), Num(4), Num(44100), Num(0), Num(4096), Num(0)}));
        };
        // Sounds (buffer sounds, queues, voices), emitters and sync groups all go by "audio_".
        const std::vector<std::string> sounds = {"audio_", "audio_play_sound_on@1|0=sw_aem", "audio_play_in_sync_group@1|0=sw_sg"};
        const std::vector<std::string> emitters = {"audio_", "audio_play_sound_on|1=sw_snd"};
        const std::vector<std::string> groups = {"audio_", "audio_play_in_sync_group|1=sw_snd"};
        std::vector<Kind> k = {
            {"path",
             {"path_", "draw_path", "mp_linear_path", "mp_potential_path", "mp_grid_path@1|0=sw_grid", "path_append@0,1",
              "path_assign@0,1"},
             [](const std::string& g) {
                 return SetG(g, Invoke("path_add")) + Call("path_add_point", {G(g), Num(0), Num(0), Num(100)}) +
                        Call("path_add_point", {G(g), Num(32), Num(32), Num(100)});
             },
             Free("path_delete")},
            {"mp_grid", {"mp_grid_", "mp_grid_path|1=sw_path", "mp_grid_to_ds_grid|1=sw_dsgrid"}, Make("mp_grid_create", {Num(0), Num(0), Num(4), Num(4), Num(8), Num(8)}),
             Free("mp_grid_destroy")},
            {"ds_list",
             {"ds_list_", "ds_exists", "ds_list_copy@0,1", "ds_map_add_list@2", "ds_map_replace_list@2",
              "instance_position_list@3", "instance_place_list@3", "collision_point_list@5", "collision_rectangle_list@7",
              "collision_circle_list@6", "collision_line_list@7", "collision_ellipse_list@7"},
             Make("ds_list_create"), Free("ds_list_destroy")},
            {"ds_map",
             {"ds_map_", "ds_exists", "ds_map_copy@0,1", "ds_map_add_map@0,2", "ds_map_replace_map@0,2", "json_encode",
              "gpu_set_state", "http_request@2"},
             Make("ds_map_create"), Free("ds_map_destroy")},
            {"ds_grid",
             {"ds_grid_", "ds_exists", "ds_grid_copy@0,1", "ds_grid_set_grid_region@0,1", "ds_grid_add_grid_region@0,1",
              "ds_grid_multiply_grid_region@0,1", "mp_grid_to_ds_grid@1|0=sw_grid"},
             Make("ds_grid_create", {Num(4), Num(4)}), Free("ds_grid_destroy")},
            {"ds_stack", {"ds_stack_", "ds_exists", "ds_stack_copy@0,1"}, Make("ds_stack_create"), Free("ds_stack_destroy")},
            {"ds_queue", {"ds_queue_", "ds_exists", "ds_queue_copy@0,1"}, Make("ds_queue_create"), Free("ds_queue_destroy")},
            {"ds_priority", {"ds_priority_", "ds_exists", "ds_priority_copy@0,1"}, Make("ds_priority_create"),
             Free("ds_priority_destroy")},
            {"buffer",
             {"buffer_", "buffer_copy@0,3", "buffer_copy_from_vertex_buffer@3", "audio_create_buffer_sound",
              "audio_queue_sound@1|0=sw_queue", "network_send_packet@1|0=sw_sock", "network_send_raw@1|0=sw_sock",
              "network_send_broadcast@2|0=sw_sock", "network_send_udp@3|0=sw_sock,1=#0", "network_send_udp_raw@3|0=sw_sock,1=#0",
              "ds_map_secure_save_buffer@1", "ds_map_secure_load_buffer", "vertex_create_buffer_from_buffer|1=sw_fmt",
              "vertex_create_buffer_from_buffer_ext|1=sw_fmt", "buffer_get_surface|1=sw_surf", "buffer_set_surface|1=sw_surf",
              "shader_set_uniform_f_buffer@1", "http_request@3", "game_save_buffer", "game_load_buffer"},
             buffer, Free("buffer_delete")},
            {"surface",
             {"surface_", "draw_surface", "surface_copy@0,3", "surface_copy_part@0,3", "surface_set_target_ext@1",
              "buffer_get_surface@1|0=sw_buf", "buffer_set_surface@1|0=sw_buf", "sprite_create_from_surface",
              "sprite_add_from_surface@1|0=sw_spr",
              "view_set_surface_id@1", "gif_add_surface@1"},
             Make("surface_create", {Num(16), Num(16)}), Free("surface_free"), false, Call("surface_reset_target")},
            {"sprite",
             {"sprite_", "draw_sprite", "font_add_sprite", "font_add_sprite_ext", "font_replace_sprite@1",
              "font_replace_sprite_ext@1", "layer_sprite_create@3|0=sw_layer", "layer_sprite_change@1", "layer_background_create@1|0=sw_layer",
              "layer_background_sprite@1", "layer_background_change@1", "part_type_sprite@1|0=sw_pt", "object_set_sprite@1|0=#0",
              "object_set_mask@1|0=#0", "sprite_add_from_surface|1=sw_surf", "sprite_merge@0,1", "sprite_assign@0,1", "sprite_set_alpha_from_sprite@0,1"},
             Make("sprite_duplicate", {Num(0)}), Free("sprite_delete")},
            {"font", {"font_", "draw_set_font"}, Make("font_add_sprite", {Num(0), Num(65), Num(1), Num(1)}),
             Free("font_delete")},
            {"layer",
             {"layer_", "instance_create_layer@2", "instance_activate_layer", "instance_deactivate_layer",
              "part_system_create_layer", "part_system_layer@1|0=sw_ps", "instance_create_layer@2|3=#0",
              "layer_element_move@1|0=sw_el"},
             Make("layer_create", {Num(0)}), Free("layer_destroy")},
            {"background", WithElementUsers({"layer_background_", "layer_background_exists@1"}),
             ElementOnNewLayer("layer_background_create", {Num(0)}), ElementAndLayerFree("layer_background_destroy")},
            {"background_by_layer", WithElementUsers({"layer_background_", "layer_background_exists@1"}),
             ElementOnNewLayer("layer_background_create", {Num(0)}), LayerFree()},
            {"sprite_element", WithElementUsers({"layer_sprite_", "layer_sprite_exists@1"}),
             ElementOnNewLayer("layer_sprite_create", {Num(0), Num(0), Num(0)}), ElementAndLayerFree("layer_sprite_destroy")},
            {"sprite_element_by_layer", WithElementUsers({"layer_sprite_", "layer_sprite_exists@1"}),
             ElementOnNewLayer("layer_sprite_create", {Num(0), Num(0), Num(0)}), LayerFree()},
            {"tilemap", WithElementUsers({"layer_tilemap_", "layer_tilemap_exists@1", "tilemap_", "draw_tilemap"}),
             ElementOnNewLayer("layer_tilemap_create", {Num(0), Num(0), Num(0), Num(4), Num(4)}),
             ElementAndLayerFree("layer_tilemap_destroy")},
            {"tilemap_by_layer", WithElementUsers({"layer_tilemap_", "layer_tilemap_exists@1", "tilemap_", "draw_tilemap"}),
             ElementOnNewLayer("layer_tilemap_create", {Num(0), Num(0), Num(0), Num(4), Num(4)}), LayerFree()},
            {"tile", WithElementUsers({"layer_tile_", "layer_tile_exists@1"}),
             ElementOnNewLayer("layer_tile_create", {Num(0), Num(0), Num(0), Num(0), Num(0), Num(4), Num(4)}),
             ElementAndLayerFree("layer_tile_destroy")},
            {"sequence_element", WithElementUsers({"layer_sequence_", "layer_sequence_exists@1"}),
             ElementOnNewLayer("layer_sequence_create", {Num(0), Num(0), G("sw_seq")}),
             ElementAndLayerFree("layer_sequence_destroy")},
            {"sequence_element_by_layer", WithElementUsers({"layer_sequence_", "layer_sequence_exists@1"}),
             ElementOnNewLayer("layer_sequence_create", {Num(0), Num(0), G("sw_seq")}), LayerFree()},
            {"part_system", {"part_system_", "part_particles_", "part_emitter_"}, Make("part_system_create"),
             Free("part_system_destroy")},
            {"part_type",
             {"part_type_", "part_type_death@0,1", "part_type_step@0,1", "part_particles_create@3|0=sw_ps",
              "part_particles_create_color@3|0=sw_ps", "part_particles_create_colour@3|0=sw_ps",
              "part_emitter_burst@2|0=sw_ps,1=sw_em", "part_emitter_stream@2|0=sw_ps,1=sw_em"},
             Make("part_type_create"), Free("part_type_destroy")},
            {"part_emitter", {"part_emitter_@1|0=sw_h_p"},
             [](const std::string& g) {
                 return SetG(g + "_p", Invoke("part_system_create")) + SetG(g, Invoke("part_emitter_create", {G(g + "_p")}));
             },
             [](const std::string& g) {
                 return Call("part_emitter_destroy", {G(g + "_p"), G(g)}) + Call("part_system_destroy", {G(g + "_p")});
             }},
            {"sequence", {"sequence_", "layer_sequence_create@3|0=sw_layer"}, Make("sequence_create"), Free("sequence_destroy")},
            {"animcurve", {"animcurve_"}, Make("animcurve_create"), Free("animcurve_destroy")},
            {"time_source", {"time_source_"}, Make("time_source_create", {Num(1), Num(1), Num(1), ScriptIndex(1)}),
             Free("time_source_destroy")},
            {"vertex_buffer",
             {"vertex_", "buffer_create_from_vertex_buffer", "buffer_create_from_vertex_buffer_ext",
              "buffer_copy_from_vertex_buffer"},
             [](const std::string& g) { return SetG(g, Invoke("vertex_create_buffer")) + Call("vertex_begin", {G(g), G("sw_fmt")}); },
             Free("vertex_delete_buffer")},
            {"vertex_format",
             {"vertex_format_delete", "vertex_begin@1|0=sw_vb", "vertex_create_buffer_from_buffer@1|0=sw_buf",
              "vertex_create_buffer_from_buffer_ext@1|0=sw_buf"},
             [](const std::string& g) {
                 return Call("vertex_format_begin") + Call("vertex_format_add_position") + SetG(g, Invoke("vertex_format_end"));
             },
             Free("vertex_format_delete")},
            {"buffer_sound", sounds, bufferSound,
             [](const std::string& g) { return Call("audio_free_buffer_sound", {G(g)}) + Call("buffer_delete", {G(g + "_b")}); }},
            {"buffer_sound_buffer", sounds, bufferSound,
             [](const std::string& g) { return Call("buffer_delete", {G(g + "_b")}) + Call("audio_free_buffer_sound", {G(g)}); }},
            {"play_queue", sounds, Make("audio_create_play_queue", {Num(4), Num(44100), Num(0)}), Free("audio_free_play_queue")},
            {"voice", sounds, Make("audio_play_sound", {G("sw_snd"), Num(0), Num(1)}), Free("audio_stop_sound")},
            {"audio_emitter", emitters, Make("audio_emitter_create"), Free("audio_emitter_free")},
            {"sync_group", groups, Make("audio_create_sync_group", {Num(1)}), Free("audio_destroy_sync_group")},
            {"socket", {"network_"}, Make("network_create_socket", {Num(0)}), Free("network_destroy")},
            {"text_file", {"file_text_"}, Make("file_text_open_write", {Str("sweep.txt")}), Free("file_text_close")},
            {"binary_file", {"file_bin_"}, Make("file_bin_open", {Str("sweep.bin"), Num(2)}), Free("file_bin_close")},
            {"camera", {"camera_", "view_set_camera@1", "room_set_camera@2"}, Make("camera_create"),
             Free("camera_destroy")},
            {"physics_fixture", {"physics_fixture_"}, Make("physics_fixture_create"), Free("physics_fixture_delete")},
            {"timeline", {"timeline_"}, Make("timeline_add"), Free("timeline_delete")},
            {"physics_joint", {"physics_joint_"},
             Make("physics_joint_distance_create", {G("sw_b1"), G("sw_b2"), Num(0), Num(0), Num(8), Num(8), Num(0)}),
             Free("physics_joint_delete"), false, "",
             kBodies,
             true},
            // A revolute joint (g) and a prismatic joint (g_p) between the two bodies, the second body
            // of each the other, so that a gear couples them with a body on each side.
            {"physics_joint_revolute", {"physics_joint_", "physics_joint_gear_create@2|0=sw_b1,1=sw_b2,3=sw_h_p"},
             [](const std::string& g) {
                 return SetG(g, Invoke("physics_joint_revolute_create", {G("sw_b1"), G("sw_b2"), Num(8), Num(8), Num(-45), Num(45),
                                                                          Num(1), Num(10), Num(1), Num(1), Num(0)})) +
                        SetG(g + "_p", Invoke("physics_joint_prismatic_create", {G("sw_b2"), G("sw_b1"), Num(8), Num(8), Num(1),
                                                                                 Num(0), Num(-8), Num(8), Num(1), Num(10), Num(1), Num(1),
                                                                                 Num(0)}));
             },
             [](const std::string& g) { return Call("physics_joint_delete", {G(g)}) + Call("physics_joint_delete", {G(g + "_p")}); },
             false, "", kBodies, true},
            {"ds_map_holding", {"ds_map_", "gpu_set_state", "json_encode"},
             [](const std::string& g) {
                 std::string code = SetG(g, Invoke("ds_map_create"));
                 for (const char* key : {"blendenable", "zfunc", "alphatestref", "cullmode", "texfilter", "colorwriteenable"})
                     code += Call("ds_map_add", {G(g), Str(key), G("sw_s")});
                 return code;
             },
             Free("ds_map_destroy"), false, "", "", false, true},
            {"ds_grid_holding", {"ds_grid_"},
             [](const std::string& g) {
                 return SetG(g, Invoke("ds_grid_create", {Num(2), Num(2)})) +
                        Call("ds_grid_set", {G(g), Num(0), Num(0), G("sw_s")}) + Call("ds_grid_set", {G(g), Num(1), Num(1), G("sw_s")});
             },
             Free("ds_grid_destroy"), false, "", "", false, true},
            // A polygon's coordinates in a list, the struct among them: the built-in reads them as
            // numbers one by one.
            {"physics_polygon_holding", {"physics_particle_delete_region_poly"},
             [](const std::string& g) {
                 std::string code = SetG(g, Invoke("ds_list_create"));
                 for (const std::string& v : {Num(0), Num(0), Num(32), G("sw_s"), Num(32), Num(32), Num(0), Num(32)})
                     code += Call("ds_list_add", {G(g), v});
                 return code;
             },
             Free("ds_list_destroy"), false, "", "", true, true},
            {"ini", {"ini_"}, [](const std::string&) { return Call("ini_open", {Str("sweep.ini")}); },
             [](const std::string&) { return Call("ini_close"); }, true},

            // The game's own instance with a skeletal sprite (sprite 1): its skeleton state goes when
            // its sprite_index is set to a plain sprite, or when it changes object (to object 1, whose
            // sprite is the plain sprite 0).
            {"skeleton_state", {"skeleton_", "draw_skeleton_instance|0=sw_inst"}, SkeletonOn,
             [](const std::string& g) { return Call("variable_instance_set", {G(g), Str("sprite_index"), Num(0)}); }, true},
            {"skeleton_state_by_change", {"skeleton_", "draw_skeleton_instance|0=sw_inst"}, SkeletonOn,
             [](const std::string& g) { return With("chg" + g, G(g), Call("instance_change", {Num(1), Num(0)})); }, true},
            // Textures: a sprite's own page (made from a surface), a surface's; freeing the sprite or
            // surface frees the texture.
            {"texture_of_sprite", textureUsers,
             [](const std::string& g) {
                 return SetG(g + "_f", Invoke("surface_create", {Num(4), Num(4)})) +
                        SetG(g + "_s", Invoke("sprite_create_from_surface",
                                              {G(g + "_f"), Num(0), Num(0), Num(4), Num(4), Num(0), Num(0), Num(0), Num(0)})) +
                        Call("surface_free", {G(g + "_f")}) + SetG(g, Invoke("sprite_get_texture", {G(g + "_s"), Num(0)}));
             },
             [](const std::string& g) { return Call("sprite_delete", {G(g + "_s")}); }},
            {"texture_of_surface", textureUsers,
             [](const std::string& g) {
                 return SetG(g + "_s", Invoke("surface_create", {Num(16), Num(16)})) +
                        SetG(g, Invoke("surface_get_texture", {G(g + "_s")}));
             },
             [](const std::string& g) { return Call("surface_free", {G(g + "_s")}); }},
            {"instance",
             {"instance_exists", "instance_destroy", "instance_activate_object", "instance_deactivate_object",
              "variable_instance_", "layer_add_instance@1|0=sw_layer", "place_meeting@2", "position_meeting@2",
              "collision_point@2", "collision_rectangle@4", "collision_circle@3", "collision_line@4", "instance_place@2",
              "instance_position@2", "distance_to_object", "move_towards_point", "event_perform_object"},
             Make("instance_create_depth", {Num(0), Num(0), Num(0), Num(1)}), Free("instance_destroy")},
            // The current render target and the current font: named by no argument, every drawing
            // built-in reads them.
            {"render_target", {"draw_", "gpu_", "surface_get_target", "surface_reset_target", "shader_reset"},
             [](const std::string& g) {
                 return SetG(g, Invoke("surface_create", {Num(16), Num(16)})) + Call("surface_set_target", {G(g)});
             },
             // The remade target sits on the first (freed) one: both come off.
             Free("surface_free"), true, Call("surface_reset_target") + Call("surface_reset_target")},
            {"current_font", {"draw_text", "string_width", "string_height", "draw_get_font", "draw_set_font"},
             [](const std::string& g) {
                 return SetG(g, Invoke("font_add_sprite", {Num(0), Num(65), Num(1), Num(1)})) + Call("draw_set_font", {G(g)});
             },
             Free("font_delete"), true, Call("draw_set_font", {Num(-1)})},
            {"video", {"video_"}, [](const std::string& g) { return SetG(g, Num(1)) + Call("video_open", {Str("clip.mp4")}); },
             [](const std::string&) { return Call("video_close"); }, true},
            // Owners destroyed instead of the handle.
            {"part_system_by_layer", {"part_system_", "part_particles_", "part_emitter_"},
             [](const std::string& g) {
                 return SetG(g + "_l", Invoke("layer_create", {Num(0)})) +
                        SetG(g, Invoke("part_system_create_layer", {G(g + "_l"), Num(0)}));
             },
             LayerFree()},
            {"physics_joint_by_bodies", {"physics_joint_"},
             [](const std::string& g) {
                 return SetG(g + "_b1", Invoke("instance_create_depth", {Num(0), Num(0), Num(0), Num(2)})) +
                        SetG(g + "_b2", Invoke("instance_create_depth", {Num(16), Num(16), Num(0), Num(2)})) +
                        Call("physics_fixture_bind", {G("sw_fx"), G(g + "_b1")}) +
                        Call("physics_fixture_bind", {G("sw_fx"), G(g + "_b2")}) +
                        SetG(g, Invoke("physics_joint_distance_create",
                                       {G(g + "_b1"), G(g + "_b2"), Num(0), Num(0), Num(8), Num(8), Num(0)}));
             },
             [](const std::string& g) { return Call("instance_destroy", {G(g + "_b1")}) + Call("instance_destroy", {G(g + "_b2")}); },
             false, "", kBodies, true},
            {"tile_by_layer", WithElementUsers({"layer_tile_", "layer_tile_exists@1"}),
             ElementOnNewLayer("layer_tile_create", {Num(0), Num(0), Num(0), Num(0), Num(0), Num(4), Num(4)}), LayerFree()},
            {"sequence_element_by_sequence", WithElementUsers({"layer_sequence_", "layer_sequence_exists@1"}),
             [](const std::string& g) {
                 return SetG(g + "_s", Invoke("sequence_create")) + SetG(g + "_l", Invoke("layer_create", {Num(0)})) +
                        SetG(g, Invoke("layer_sequence_create", {G(g + "_l"), Num(0), Num(0), G(g + "_s")}));
             },
             [](const std::string& g) { return Call("sequence_destroy", {G(g + "_s")}); }},
            {"time_source_by_parent", {"time_source_"},
             [](const std::string& g) {
                 return SetG(g + "_p", Invoke("time_source_create", {Num(1), Num(1), Num(1), ScriptIndex(1)})) +
                        SetG(g, Invoke("time_source_create", {G(g + "_p"), Num(1), Num(1), ScriptIndex(1)}));
             },
             [](const std::string& g) { return Call("time_source_destroy", {G(g + "_p"), Num(1)}); }},
            {"play_queue_by_buffer", sounds,
             [](const std::string& g) {
                 return SetG(g + "_b", Invoke("buffer_create", {Num(4096), Num(0), Num(1)})) +
                        Call("buffer_fill", {G(g + "_b"), Num(0), Num(1), Num(128), Num(4096)}) +
                        SetG(g, Invoke("audio_create_play_queue", {Num(4), Num(44100), Num(0)})) +
                        Call("audio_queue_sound", {G(g), G(g + "_b"), Num(0), Num(4096)});
             },
             [](const std::string& g) { return Call("buffer_delete", {G(g + "_b")}); }},
            // A client socket connected to a loopback server; the struct destroys the server.
            {"socket_by_server", {"network_"},
             [](const std::string& g) {
                 return SetG(g + "_v", Invoke("network_create_server", {Num(0), Num(kLoopbackPort), Num(2)})) +
                        SetG(g, Invoke("network_create_socket", {Num(0)})) +
                        Call("network_connect_async", {G(g), Str("127.0.0.1"), Num(kLoopbackPort)});
             },
             [](const std::string& g) { return Call("network_destroy", {G(g + "_v")}); }},
            // Arrays: passed (the struct in another argument), and holding the struct as elements (as
            // the state and matrix built-ins take them). An array is never destroyed: the struct drops
            // the only reference the game keeps, or resizes it.
            {"array", arrayUsers,
             [](const std::string& g) { return SetG(g, Invoke("array_create", {Num(4), Num(1)})); },
             [](const std::string& g) { return SetG(g, Num(0)); }},
            {"array_holding", arrayUsers,
             [](const std::string& g) {
                 return SetG(g, Invoke("array_create", {Num(16), G("sw_s")}));
             },
             [](const std::string& g) { return SetG(g, Num(0)); }, false, "", "", false, true},
        };
        const auto at = [&k](const std::string& name) -> Kind& {
            for (Kind& kind : k)
                if (kind.name == name) return kind;
            throw std::logic_error("no kind " + name);
        };
        const auto set = [&](std::initializer_list<const char*> names, const std::function<void(Kind&)>& change) {
            for (const char* name : names) change(at(name));
        };
        // Live checks.
        set({"path"}, [](Kind& x) { x.live = Exists("path_exists"); });
        set({"mp_grid"}, [](Kind& x) {
            x.live = [](const std::string& g) { return Invoke("mp_grid_get_cell", {G(g), Num(0), Num(0)}) + Num(0) + "cmp.v.v eq\nconv.b.v\n"; };
        });
        set({"ds_map", "ds_map_holding"}, [](Kind& x) { x.live = DsExists(1); });
        set({"ds_list", "physics_polygon_holding"}, [](Kind& x) { x.live = DsExists(2); });
        set({"ds_stack"}, [](Kind& x) { x.live = DsExists(3); });
        set({"ds_queue"}, [](Kind& x) { x.live = DsExists(4); });
        set({"ds_grid", "ds_grid_holding"}, [](Kind& x) { x.live = DsExists(5); });
        set({"ds_priority"}, [](Kind& x) { x.live = DsExists(6); });
        set({"buffer"}, [](Kind& x) { x.live = Exists("buffer_exists"); });
        set({"surface"}, [](Kind& x) { x.live = Exists("surface_exists"); });
        set({"sprite"}, [](Kind& x) { x.live = Exists("sprite_exists"); });
        set({"font"}, [](Kind& x) { x.live = Exists("font_exists"); });
        set({"layer"}, [](Kind& x) { x.live = Exists("layer_exists"); });
        set({"background", "background_by_layer"}, [](Kind& x) { x.live = ExistsOnLayer("layer_background_exists"); });
        set({"sprite_element", "sprite_element_by_layer"}, [](Kind& x) { x.live = ExistsOnLayer("layer_sprite_exists"); });
        set({"tilemap", "tilemap_by_layer"}, [](Kind& x) { x.live = ExistsOnLayer("layer_tilemap_exists"); });
        set({"tile", "tile_by_layer"}, [](Kind& x) { x.live = ExistsOnLayer("layer_tile_exists"); });
        set({"sequence_element", "sequence_element_by_layer", "sequence_element_by_sequence"},
            [](Kind& x) { x.live = ExistsOnLayer("layer_sequence_exists"); });
        set({"part_system", "part_system_by_layer"}, [](Kind& x) { x.live = Exists("part_system_exists"); });
        set({"part_type"}, [](Kind& x) { x.live = Exists("part_type_exists"); });
        set({"part_emitter"}, [](Kind& x) {
            x.live = [](const std::string& g) { return Invoke("part_emitter_exists", {G(g + "_p"), G(g)}); };
        });
        set({"sequence"}, [](Kind& x) { x.live = Exists("sequence_exists"); });
        set({"animcurve"}, [](Kind& x) { x.live = Exists("animcurve_exists"); });
        set({"time_source", "time_source_by_parent"}, [](Kind& x) { x.live = Exists("time_source_exists"); });
        set({"vertex_buffer"}, [](Kind& x) {
            x.live = [](const std::string& g) { return Invoke("vertex_get_number", {G(g)}) + Num(0) + "cmp.v.v ge\nconv.b.v\n"; };
        });
        set({"vertex_format"}, [](Kind& x) {
            // A vertex buffer begun with it (a dead format raises, leaving the check false).
            x.live = [](const std::string& g) {
                return Call("vertex_begin", {G("sw_vb"), G(g)}) + Call("vertex_end", {G("sw_vb")}) + Num(1);
            };
        });
        set({"buffer_sound", "buffer_sound_buffer", "play_queue", "voice", "play_queue_by_buffer"},
            [](Kind& x) { x.live = Exists("audio_exists"); });
        set({"audio_emitter"}, [](Kind& x) { x.live = Exists("audio_emitter_exists"); });
        set({"sync_group"}, [](Kind& x) {
            x.live = [](const std::string& g) { return Invoke("audio_sync_group_get_track_pos", {G(g)}) + Num(0) + "cmp.v.v ge\nconv.b.v\n"; };
        });
        set({"socket", "socket_by_server"}, [](Kind& x) {
            x.live = [](const std::string& g) { return G(g) + Num(0) + "cmp.v.v ge\nconv.b.v\n"; };
        });
        set({"text_file"}, [](Kind& x) {
            x.live = [](const std::string& g) { return G(g) + Num(0) + "cmp.v.v ge\nconv.b.v\n"; };
        });
        set({"binary_file"}, [](Kind& x) {
            x.live = [](const std::string& g) { return Invoke("file_bin_size", {G(g)}) + Num(0) + "cmp.v.v ge\nconv.b.v\n"; };
        });
        set({"camera"}, [](Kind& x) {
            x.live = [](const std::string& g) { return Invoke("camera_get_view_width", {G(g)}) + Num(-1) + "cmp.v.v ne\nconv.b.v\n"; };
        });
        set({"physics_fixture"}, [](Kind& x) {
            x.live = [](const std::string& g) { return G(g) + Num(0) + "cmp.v.v ge\nconv.b.v\n"; };
        });
        set({"timeline"}, [](Kind& x) { x.live = Exists("timeline_exists"); });
        set({"physics_joint", "physics_joint_by_bodies"}, [](Kind& x) {
            x.live = [](const std::string& g) { return Invoke("is_numeric", {Invoke("physics_joint_get_value", {G(g), Num(0)})}); };
        });
        // Both joints live, and a gear made over them (and deleted again): what the kind is for.
        at("physics_joint_revolute").live = [](const std::string& g) {
            return SetG(g + "_g", Invoke("physics_joint_gear_create", {G("sw_b1"), G("sw_b2"), G(g), G(g + "_p"), Num(1)})) +
                   Call("physics_joint_delete", {G(g + "_g")}) + Invoke("is_numeric", {Invoke("physics_joint_get_value", {G(g), Num(0)})}) +
                   Invoke("is_numeric", {Invoke("physics_joint_get_value", {G(g + "_p"), Num(0)})}) + "and.v.v\n" + G(g + "_g") + Num(0) +
                   "cmp.v.v ge\nconv.b.v\nand.v.v\n";
        };
        set({"ini"}, [](Kind& x) {
            x.live = [](const std::string&) { return Invoke("ini_section_exists", {Str("none")}) + Num(0) + "cmp.v.v eq\nconv.b.v\n"; };
        });
        set({"skeleton_state", "skeleton_state_by_change"}, [](Kind& x) {
            x.live = [](const std::string&) { return Invoke("skeleton_animation_get") + Str("move") + "cmp.v.v eq\nconv.b.v\n"; };
            x.skeleton = true;
            x.mustRead = {"skeleton_animation_set_frame@0", "skeleton_animation_set_frame@1"};
        });
        set({"texture_of_sprite", "texture_of_surface"}, [](Kind& x) { x.live = Positive("texture_get_width"); });
        at("texture_of_surface").mustRead = {"texture_set_stage@0"};
        set({"instance"}, [](Kind& x) { x.live = Exists("instance_exists"); });
        set({"render_target"}, [](Kind& x) {
            x.live = [](const std::string& g) { return Invoke("surface_get_target") + G(g) + "cmp.v.v eq\nconv.b.v\n"; };
        });
        set({"current_font"}, [](Kind& x) {
            x.live = [](const std::string& g) { return Invoke("draw_get_font") + G(g) + "cmp.v.v eq\nconv.b.v\n"; };
        });
        set({"video"}, [](Kind& x) {
            x.live = [](const std::string&) { return Invoke("video_get_status") + Num(0) + "cmp.v.v gt\nconv.b.v\n"; };
            x.video = true;
        });
        set({"array", "array_holding"}, [](Kind& x) {
            x.live = [](const std::string& g) { return Invoke("is_array", {G(g)}); };
            x.resize = [](const std::string& g) { return Call("array_resize", {G(g), Num(0)}); };
        });
        // The matrix's elements are converted one by one (the six arguments the sweep passes are the
        // wrong count for the fog's array form, which then reads none).
        at("array_holding").mustRead = {"matrix_set@1"};
        // What owner kinds leave behind.
        at("sequence_element_by_sequence").cleanup = [](const std::string& g) { return Call("layer_destroy", {G(g + "_l")}); };
        at("play_queue_by_buffer").cleanup = [](const std::string& g) {
            return Call("audio_free_play_queue", {G(g)}) + Call("buffer_delete", {G(g + "_b")});
        };
        at("socket_by_server").cleanup = [](const std::string& g) { return Call("network_destroy", {G(g)}); };
        // Resizing, shrinking or clearing instead of destroying.
        set({"ds_list", "physics_polygon_holding"}, [](Kind& x) {
            x.resize = [](const std::string& g) { return Call("ds_list_clear", {G(g)}); };
        });
        at("physics_polygon_holding").mustRead = {"physics_particle_delete_region_poly@0"};
        set({"ds_map", "ds_map_holding"}, [](Kind& x) {
            x.resize = [](const std::string& g) { return Call("ds_map_clear", {G(g)}); };
        });
        set({"ds_grid", "ds_grid_holding"}, [](Kind& x) {
            x.resize = [](const std::string& g) { return Call("ds_grid_resize", {G(g), Num(1), Num(1)}); };
        });
        at("buffer").resize = [](const std::string& g) { return Call("buffer_resize", {G(g), Num(1)}); };
        set({"tilemap", "tilemap_by_layer"}, [](Kind& x) {
            x.resize = [](const std::string& g) {
                return Call("tilemap_set_width", {G(g), Num(1)}) + Call("tilemap_set_height", {G(g), Num(1)});
            };
            x.mustRead = {"tilemap_set@1"};
        });
        at("path").resize = [](const std::string& g) { return Call("path_clear_points", {G(g)}); };
        at("surface").resize = [](const std::string& g) { return Call("surface_resize", {G(g), Num(1), Num(1)}); };
        // What the room owns, swept across a room change too.
        set({"layer", "background", "sprite_element", "tilemap", "tile", "sequence_element", "part_system_by_layer",
             "instance", "physics_joint", "physics_joint_revolute"},
            [](Kind& x) { x.roomBound = true; });
        // Built-ins known to convert that argument after finding the handle.
        // (A voice is no sound to play: audio_play_sound refuses it before its other arguments.)
        // Its loop flag (position 2) is read as true/false, which takes a struct as true without its script.
        set({"buffer_sound", "play_queue"}, [](Kind& x) { x.mustRead = {"audio_play_sound@1"}; });
        at("ds_list").mustRead = {"ds_list_find_value@1"};
        at("ds_grid").mustRead = {"ds_grid_get@1"};
        at("buffer").mustRead = {"buffer_peek@1"};
        return k;
    }();
    return kinds;
}

// ---- What the sweeps share: the registered table, their games' fixtures, reading a failed game --

struct Builtin {
    std::string name;
    int32_t argc;  // as registered; -1 for any number
};

// The table as the run-time registers it when it starts a new-format game: the camera built-ins at
// pre-initialisation, then every registration group. Names registered twice are called by name, which
// finds the first entry, so each name is kept once.
inline const std::vector<Builtin>& RegisteredBuiltins() {
    static const std::vector<Builtin> table = [] {
        kit::ScopedBuiltins keep;
        Function_Free();
        const bool newFormat = g_GameHeader.newFormat;
        g_GameHeader.newFormat = true;
        Camera_Init();
        InitVSLFunctions();
        g_GameHeader.newFormat = newFormat;
        std::vector<Builtin> all;
        std::set<std::string> seen;
        for (int32_t i = 0; i < g_BuiltinCount; ++i)
            if (seen.insert(g_pBuiltins[i].name).second) all.push_back({g_pBuiltins[i].name, g_pBuiltins[i].argc});
        return all;
    }();
    return table;
}

// A kind's user entry "PREFIX[@POSITIONS][|K=VALUE,...]": the positions the handle takes (0 when none
// are given) and, for other arguments, a fixture's global ("K=sw_grid") or a number ("K=#0") in place
// of the plain argument, where the built-in would otherwise stop before the handle at a missing grid,
// system or buffer.
struct UserEntry {
    std::string prefix;
    std::vector<int32_t> positions;
    std::map<int32_t, std::string> fixed;  // argument position: the value's code
};
inline UserEntry ParseUser(const std::string& user) {
    UserEntry entry;
    const size_t bar = user.find('|');
    const std::string head = user.substr(0, bar);
    const size_t at = head.find('@');
    entry.prefix = head.substr(0, at);
    if (at == std::string::npos) {
        entry.positions.push_back(0);
    } else {
        std::stringstream list(head.substr(at + 1));
        for (std::string n; std::getline(list, n, ',');) entry.positions.push_back(std::stoi(n));
    }
    if (bar == std::string::npos) return entry;
    std::stringstream list(user.substr(bar + 1));
    for (std::string item; std::getline(list, item, ',');) {
        const size_t eq = item.find('=');
        const std::string value = item.substr(eq + 1);
        entry.fixed[std::stoi(item.substr(0, eq))] = value[0] == '#' ? Num(std::stod(value.substr(1))) : G(value);
    }
    return entry;
}

// The kind a sweep gives a built-in a live handle of (its index in the sweep's kinds; -1 for none),
// the positions the handle takes and the other arguments given a fixture, as the sweep picks them
// from the kinds' user entries.
struct KindUse {
    int32_t kind = -1;
    std::vector<int32_t> positions;
    std::map<int32_t, std::string> fixed;
};

// try { body } catch (e) {}: the code entry needs one local; `tag` keeps the labels apart.
inline std::string Quietly(const std::string& tag, const std::string& body) {
    return "push.i %qf_" + tag + "\nconv.i.v\npush.i %qc_" + tag + "\nconv.i.v\ncall.i @@try_hook@@, 2\npopz.v\n" + body +
           "call.i @@try_unhook@@, 0\npopz.v\nb qe_" + tag + "\nqc_" + tag +
           ":\npop.v.v local.e\npopz.v\npopz.v\ncall.i @@finish_catch@@, 0\npopz.v\nb qe_" + tag + "\nqf_" + tag +
           ":\npopz.v\npopz.v\npopz.v\nqe_" + tag + ":\ncall.i @@finish_finally@@, 0\npopz.v\n";
}

// The console cuts long lines: a game shows its per-case flags (and clears them) every kFlagsPerLine
// cases.
constexpr size_t kFlagsPerLine = 500;
inline std::string ShowFlags() { return games::Show(Str("=flags ") + G("sw_flags") + "add.v.v\n") + SetG("sw_flags", Str("")); }

// What a game makes once, before its cases, for the "|K=NAME" entries of the users and the kinds that
// need them: a buffer sound (global.sw_snd of sw_sb), a vertex format, a sequence, and one of each
// resource a built-in needs beside its handle.
inline std::string GameFixtures() {
    return Quietly("fixtures",
                   SetG("sw_sb", Invoke("buffer_create", {Num(4096), Num(0), Num(1)})) +
                       Call("buffer_fill", {G("sw_sb"), Num(0), Num(1), Num(128), Num(4096)}) +
                       SetG("sw_snd", Invoke("audio_create_buffer_sound", {G("sw_sb"), Num(4), Num(44100), Num(0), Num(4096), Num(0)})) +
                       Call("vertex_format_begin") + Call("vertex_format_add_position") + Call("vertex_format_add_colour") +
                       SetG("sw_fmt", Invoke("vertex_format_end")) + SetG("sw_seq", Invoke("sequence_create")) +
                       SetG("sw_grid", Invoke("mp_grid_create", {Num(0), Num(0), Num(4), Num(4), Num(8), Num(8)})) +
                       SetG("sw_path", Invoke("path_add")) + Call("path_add_point", {G("sw_path"), Num(0), Num(0), Num(100)}) +
                       SetG("sw_dsgrid", Invoke("ds_grid_create", {Num(4), Num(4)})) +
                       SetG("sw_buf", Invoke("buffer_create", {Num(4096), Num(1), Num(1)})) +
                       SetG("sw_surf", Invoke("surface_create", {Num(16), Num(16)})) + SetG("sw_spr", Invoke("sprite_duplicate", {Num(0)})) +
                       SetG("sw_ps", Invoke("part_system_create")) + SetG("sw_pt", Invoke("part_type_create")) +
                       SetG("sw_em", Invoke("part_emitter_create", {G("sw_ps")})) + SetG("sw_vb", Invoke("vertex_create_buffer")) +
                       SetG("sw_queue", Invoke("audio_create_play_queue", {Num(4), Num(44100), Num(0)})) +
                       SetG("sw_aem", Invoke("audio_emitter_create")) + SetG("sw_sg", Invoke("audio_create_sync_group", {Num(1)})) +
                       SetG("sw_sock", Invoke("network_create_socket", {Num(1)})));
}
// Made at each entry of the room: a layer and a sprite element on it, which the room owns.
inline std::string RoomFixtures() {
    return Quietly("roomfixtures", SetG("sw_layer", Invoke("layer_create", {Num(0)})) +
                                       SetG("sw_el", Invoke("layer_sprite_create", {G("sw_layer"), Num(0), Num(0), Num(0)})));
}

// The skeletal sprite's data: a root and an arm over a 16 x 16 page, with one animation.
inline const char* const kSweepAtlas = "page.png\nsize: 16, 16\nred\n  xy: 0, 0\n  size: 8, 16\n";
inline const char* const kSweepSkeleton = R"({
  "bones":[{"name":"root"},{"name":"arm","parent":"root"}],
  "slots":[{"name":"body","bone":"root","attachment":"red"},{"name":"hit","bone":"arm","attachment":"box"}],
  "skins":[{"name":"default","attachments":{
     "body":{"red":{"width":8,"height":16}},
     "hit":{"box":{"type":"boundingbox","vertices":[-4,-4,4,-4,4,4,-4,4]}}}}],
  "animations":{"move":{"bones":{"arm":{"translate":[{"time":0,"x":0},{"time":1,"x":20}]}}}}})";

// What a game's package needs for its kinds, after its object 1 (o_plain) and before its sprites are
// added (sprite 0 first in `sprites`): a physics room and object 2, the bodies; the skeletal sprite 1.
inline void AddKindFixtures(kit::Package& game, std::vector<kit::SpriteDef>& sprites, bool physicsRoom, bool skeleton) {
    if (physicsRoom) {
        game.rooms[0].physics = true;
        game.rooms[0].pixelsToMetres = 0.1f;
        game.objects.push_back({.name = "o_body"});
    }
    if (!skeleton) return;
    const std::vector<uint32_t> red(16 * 16, 0xFF0000FFu);
    const int16_t page = int16_t(game.textures.size());
    game.textures.push_back({kit::RawImage(reinterpret_cast<const uint8_t*>(red.data()), 16, 16)});
    game.pageEntries.push_back({0, 0, 16, 16, 0, 0, 16, 16, 16, 16, page});
    kit::SpriteDef skel{.name = "spr_skel", .extended = true, .type = kit::kSpriteSkeletal};
    skel.skeletal.entries = {int32_t(game.pageEntries.size()) - 1};
    skel.skeletal.format = 2;
    skel.skeletal.skeleton = kSweepSkeleton;
    skel.skeletal.atlas = kSweepAtlas;
    skel.skeletal.pages = {{16, 16, 0}};
    sprites.push_back(skel);
}

// The package of a boundary or allocation sweep's game: one room whose create event (one local, for
// the try blocks' catches) runs `create`, with what the cases' built-ins and kinds work on, and a
// physics room or the skeletal sprite where `physicsRoom` or `skeleton` asks for them.
inline kit::Package SweepPackage(const std::string& create, bool physicsRoom, bool skeleton) {
    // The try hooks' "%LABEL" operands are the labels' byte offsets, which the assembler fills in.
    kit::Package game = kit::SingleRoomGame(create);
    game.code[0].locals = 1;
    game.gen8.major = 2;
    // 64 pixels square: the tiled drawers at an ordinary scale of 1 cover the room with a few hundred
    // tiles, not the tens of thousands a tiny sprite takes (a second a call under the sanitizers).
    const auto frames = kit::AddSpriteFrames(game, 64, 64, 1, {0xFF0000FFu});
    std::vector<kit::SpriteDef> sprites = {{.name = "spr_sweep", .width = 64, .height = 64, .bboxRight = 63, .bboxBottom = 63, .frames = frames}};
    // The new audio engine: without it every audio built-in returns at once.
    game.options->flags = 4;
    // Scripts 0 and 1, answering 0: the callbacks the time source kind runs.
    for (const char* name : {"scr_sweep_zero", "scr_sweep_tick"})
        game.scripts.push_back({name, game.AddCode(name, Num(0) + "ret.v\n", 0, 0)});
    // Object 1: the plain instances the instance kind makes. Tile set 0: the tile maps' and tiles'.
    game.objects.push_back({.name = "o_plain", .sprite = 0});
    // Object 2 and the physics world, or sprite 1 the skeletal sprite, for the kinds needing them.
    AddKindFixtures(game, sprites, physicsRoom, skeleton);
    kit::AddSprites(game, sprites);
    const uint32_t pixels[8 * 4] = {};
    const int16_t page = int16_t(game.textures.size());
    game.textures.push_back({kit::RawImage(reinterpret_cast<const uint8_t*>(pixels), 8, 4)});
    game.pageEntries.push_back({0, 0, 8, 4, 0, 0, 8, 4, 8, 4, page});
    kit::AddBackgrounds(game, {{.name = "ts_sweep", .entry = int32_t(game.pageEntries.size()) - 1, .version = 2, .tileWidth = 4,
                                .tileHeight = 4, .tileColumns = 2, .framesPerTile = 1, .tileCount = 2, .frames = {0, 1}}});
    return game;
}

// The video kind's clip, put in the bundle before the game runs.
inline void PrepareVideo(games::RunOptions& options) {
    options.prepare = [](const std::string& bundle) {
        std::filesystem::copy_file(videotest::FixturePath("clip.mp4"), bundle + "/games/clip.mp4");
    };
}

// Why a game stopped, from its run: a sanitizer's report with its top frames (the run-time's own,
// past the allocator's, the sanitizer's and the interpreter's, which every report shares), a
// time-out, a signal, or an exit before its end line with the last lines it printed.
struct Failure {
    std::string what;
    std::vector<std::string> use, freed;  // the sanitizer's top frames
};

// "function file:line" of a sanitizer's stack frame, the folders before src/ dropped; empty for the
// frames every report shares.
inline std::string FrameText(const std::string& line) {
    const size_t in = line.find(" in ");
    if (in == std::string::npos) return "";
    const std::string text = line.substr(in + 4);
    for (const char* shared : {"compiler-rt", "libsanitizer", "asan", "MemoryManager.cpp", "VM_Exec.cpp", "VM_Native.h",
                               "VM_Call.cpp", "Code_Main.cpp", "Object_Event.cpp", "libc.so", "libstdc++", "operator delete", "operator new"})
        if (text.find(shared) != std::string::npos) return "";
    const size_t src = text.find(" src/") != std::string::npos ? text.find(" src/") : text.find("/src/");
    if (src == std::string::npos) return "";
    std::string function = text.substr(0, src);
    if (function.rfind("(anonymous namespace)::", 0) == 0) function = function.substr(23);
    function = function.substr(0, function.find('('));
    std::string file = text.substr(src + 1);
    if (file.rfind("/src/", 0) == 0 || file[0] == '/') file = file.substr(file.find("src/"));
    if (const size_t colon = file.find(':'); colon != std::string::npos && file.find(':', colon + 1) != std::string::npos)
        file = file.substr(0, file.find(':', colon + 1));
    return function + " " + file;
}

// A sanitizer's report in `errors`, into f (left empty without one). `rssText` names the memory limit
// a run was given (hard_rss_limit_mb), for the sanitizer's report of going past it.
inline void ReadSanitizerReport(const std::string& errors, Failure& f, const std::string& rssText = "") {
    std::istringstream in(errors);
    std::vector<std::string>* stack = nullptr;
    for (std::string line; std::getline(in, line);) {
        if (f.what.empty()) {
            const size_t at = line.find("ERROR: AddressSanitizer: ");
            const size_t ub = line.find(": runtime error: ");
            if (line.find("hard rss limit exhausted") != std::string::npos) {
                f.what = rssText.empty() ? "past the memory limit" : rssText;
                continue;
            }
            if (at != std::string::npos) {
                std::string kind = line.substr(at + 25);
                f.what = kind.substr(0, kind.find(' '));
                stack = &f.use;
            } else if (line.find("ERROR: LeakSanitizer: ") != std::string::npos) {
                f.what = "memory leak";
                stack = &f.use;
            } else if (ub != std::string::npos) {
                f.what = "undefined behaviour: " + line.substr(ub + 17);
                const std::string where = line.substr(0, ub);
                f.use.push_back(where.find("src/") != std::string::npos ? where.substr(where.find("src/")) : where);
                stack = &f.use;
            }
            continue;
        }
        if (line.find("freed by thread") != std::string::npos) stack = &f.freed;
        else if (line.find("previously allocated by") != std::string::npos || line.find("SUMMARY") == 0) stack = nullptr;
        if (!stack || line.find("    #") != 0) continue;
        const std::string frame = FrameText(line);
        if (!frame.empty() && stack->size() < 4) stack->push_back(frame);
    }
}

// The last `n` lines of a text that are not case markers.
inline std::vector<std::string> LastLines(const std::string& text, size_t n) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '@') lines.push_back(line);
    if (lines.size() > n) lines.erase(lines.begin(), lines.end() - long(n));
    return lines;
}

// Why a game that printed its end line or not (`ended`) failed; empty when it did not.
inline void ReadFailure(const games::GameResult& run, bool ended, Failure& f, const std::string& rssText = "") {
    ReadSanitizerReport(run.errors + "\n" + run.output, f, rssText);
    if (!f.what.empty()) return;
    if (run.timedOut) f.what = "time-out";
    else if (run.signal) f.what = std::string("signal ") + strsignal(run.signal);
    else if (run.exitCode != 0 || !ended) f.what = "exit " + std::to_string(run.exitCode);
    // The last lines it printed say why it stopped (an uncaught error's message).
    if (!f.what.empty() && !run.timedOut && !run.signal)
        for (const std::string* text : {&run.output, &run.errors})
            for (const std::string& line : LastLines(*text, 3)) f.what += " | " + line.substr(0, 200);
}

// The first case after `at` of another built-in.
template <typename C>
size_t NextBuiltin(const std::vector<C>& cases, size_t at) {
    size_t next = at + 1;
    while (next < cases.size() && cases[next].builtin == cases[at].builtin) ++next;
    return next;
}

// Where to split cases [start, end) of a failed game: at a built-in's first case near the middle.
template <typename C>
size_t SplitAt(const std::vector<C>& cases, size_t start, size_t end) {
    size_t mid = start + (end - start) / 2;
    while (mid > start && cases[mid].builtin == cases[mid - 1].builtin) --mid;
    return mid == start ? NextBuiltin(cases, start) : mid;
}

// The frames of a finding, under a heading each.
inline std::string FramesText(const Failure& f, const std::string& useHeading) {
    std::string text;
    if (!f.use.empty()) {
        text += "\n    " + useHeading + ":";
        for (const auto& s : f.use) text += "\n      " + s;
    }
    if (!f.freed.empty()) {
        text += "\n    freed:";
        for (const auto& s : f.freed) text += "\n      " + s;
    }
    return text;
}

}  // namespace handlesweep
