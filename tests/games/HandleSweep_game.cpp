// Every built-in that takes a resource handle, called with a valid handle and, in each other argument,
// a struct whose toString (and valueOf) destroys that handle, or destroys it and makes another of the
// same kind (which takes the freed index). Script runs inside any built-in that converts an argument,
// so whatever the built-in does with the handle after the conversion must find it gone, never freed
// memory. The built-ins come from the registered table itself, read in-process, so one added later is
// swept without anyone listing it: a built-in joins a kind by its name. Each case sits in a try block
// of its own, many to a game; a game that stops early (a sanitizer's report, a signal, a time-out or
// an uncaught error) names the case it was in, and the sweep goes on from the next built-in.
#include <gtest/gtest-spi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Runner/Runner_GameData.h"
#include "Vantle.h"
#include "games/GameCode.h"
#include "games/GameRun.h"
#include "kit/BackgroundWriter.h"
#include "kit/ScopedBuiltins.h"
#include "kit/SpriteWriter.h"

namespace HandleSweep_game {

namespace {

using namespace games;

// ---- The registered table ----------------------------------------------------------------------

struct Builtin {
    std::string name;
    int32_t argc;  // as registered; -1 for any number
};

// The table as the run-time registers it when it starts a new-format game: the camera built-ins at
// pre-initialisation, then every registration group. Names registered twice are called by name, which
// finds the first entry, so each name is kept once.
const std::vector<Builtin>& RegisteredBuiltins() {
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

// A variadic built-in is called with this many arguments.
constexpr int32_t kVariadicArgs = 6;
// Every other argument: 1 is a valid size, step, count, index, type or flag for most built-ins, so
// they go on past their checks to the handle (with 0 many stop at a zero size or step).
constexpr double kPlainArgument = 1;

// Built-ins no test can run: they end or restart the game, leave the room, wait on the network or
// another program, or open windows. Each is named with why.
const std::map<std::string, std::string>& Exclusions() {
    static const std::map<std::string, std::string> excluded = {
        {"network_connect", "connects a socket and waits for the peer"},
        {"network_connect_raw", "connects a socket and waits for the peer"},
    };
    return excluded;
}

// ---- Resource kinds ----------------------------------------------------------------------------

// A snippet of statements working on the handle kept in global `g` (other globals it needs are named
// after g).
using Snippet = std::function<std::string(const std::string& g)>;

std::string G(const std::string& name) { return "push.v global." + name + "\n"; }
std::string SetG(const std::string& name, const std::string& value) { return value + "pop.v.v global." + name + "\n"; }
std::string Call(const std::string& name, std::initializer_list<std::string> args = {}) {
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
};

Snippet Make(const std::string& creator, std::vector<std::string> args = {}) {
    return [creator, args](const std::string& g) {
        std::string pushed;
        for (auto it = args.rbegin(); it != args.rend(); ++it) pushed += *it;
        return SetG(g, pushed + "call.i " + creator + ", " + std::to_string(args.size()) + "\n");
    };
}
Snippet Free(const std::string& destroyer) {
    return [destroyer](const std::string& g) { return Call(destroyer, {G(g)}); };
}

// Elements of a layer made for them; destroyed element first and then the layer, or (the `ByLayer`
// kinds) the layer alone, which takes its elements with it.
Snippet ElementOnNewLayer(const std::string& creator, std::vector<std::string> rest) {
    return [creator, rest](const std::string& g) {
        std::string pushed;
        for (auto it = rest.rbegin(); it != rest.rend(); ++it) pushed += *it;
        return SetG(g + "_l", Invoke("layer_create", {Num(0)})) +
               SetG(g, pushed + G(g + "_l") + "call.i " + creator + ", " + std::to_string(rest.size() + 1) + "\n");
    };
}
Snippet ElementAndLayerFree(const std::string& destroyer) {
    return [destroyer](const std::string& g) { return Call(destroyer, {G(g)}) + Call("layer_destroy", {G(g + "_l")}); };
}
Snippet LayerFree() {
    return [](const std::string& g) { return Call("layer_destroy", {G(g + "_l")}); };
}

// The element built-ins every kind of element also takes.
std::vector<std::string> WithElementUsers(std::vector<std::string> users) {
    users.insert(users.end(), {"layer_element_", "layer_get_element_"});
    return users;
}

// The package's fixtures: sprite 0 (4 x 4), tile set 0 (4 x 4 tiles); the game's create event first
// makes global.sw_sb (a buffer), global.sw_snd (a buffer sound of it), global.sw_fmt (a vertex format),
// global.sw_seq (a sequence) and one of each resource a built-in needs beside its handle (sw_grid,
// sw_path, sw_dsgrid, sw_buf, sw_surf, sw_spr, sw_layer, sw_el, sw_ps, sw_pt, sw_em, sw_vb, sw_queue,
// sw_aem, sw_sg, sw_sock), for the "|K=NAME" entries of the users.
const std::vector<Kind>& Kinds() {
    static const std::vector<Kind> kinds = [] {
        const Snippet buffer = Make("buffer_create", {Num(256), Num(1), Num(1)});
        const Snippet bufferSound = [](const std::string& g) {
            return SetG(g + "_b", Invoke("buffer_create", {Num(4096), Num(0), Num(1)})) +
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
             // Two bodies (instances of object 1) a joint can join.
             SetG("sw_b1", Invoke("instance_create_depth", {Num(0), Num(0), Num(0), Num(1)})) +
                 SetG("sw_b2", Invoke("instance_create_depth", {Num(16), Num(16), Num(0), Num(1)})) +
                 SetG("sw_fx", Invoke("physics_fixture_create")) +
                 Call("physics_fixture_set_box_shape", {G("sw_fx"), Num(2), Num(2)}) +
                 Call("physics_fixture_set_density", {G("sw_fx"), Num(1)}) +
                 Call("physics_fixture_bind", {G("sw_fx"), G("sw_b1")}) + Call("physics_fixture_bind", {G("sw_fx"), G("sw_b2")}),
             true},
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
            {"ini", {"ini_"}, [](const std::string&) { return Call("ini_open", {Str("sweep.ini")}); },
             [](const std::string&) { return Call("ini_close"); }, true},
        };
        return k;
    }();
    return kinds;
}

// ---- Cases ---------------------------------------------------------------------------------------

struct Case {
    int32_t builtin;  // index into RegisteredBuiltins()
    int32_t argc;     // arguments passed
    int32_t handle;   // position of the handle, -1 for none
    int32_t freer;    // position of the struct
    int32_t mode;     // 1: destroys the handle; 2: destroys it and makes another
    std::map<int32_t, std::string> fixed;  // other arguments given a fixture
};

// What a kind gives a built-in from its longest matching user entry "PREFIX[@POSITIONS][|K=VALUE,...]":
// the handle's positions (0 when none are given; none when no entry matches) and, for other
// arguments, a fixture's global ("K=sw_grid") or a number ("K=#0") in place of the plain argument,
// where the built-in would otherwise stop before the handle at a missing grid, system or buffer.
struct Use {
    std::vector<int32_t> positions;
    std::map<int32_t, std::string> fixed;  // argument position: the value's code
};

Use UseOf(const Kind& kind, const std::string& name) {
    size_t best = 0;
    Use use;
    for (const std::string& user : kind.users) {
        const size_t bar = user.find('|');
        const std::string head = user.substr(0, bar);
        const size_t at = head.find('@');
        const std::string prefix = head.substr(0, at);
        if (name.rfind(prefix, 0) != 0 || prefix.size() < best) continue;
        best = prefix.size();
        use = {};
        if (at == std::string::npos) {
            use.positions.push_back(0);
        } else {
            std::stringstream list(head.substr(at + 1));
            for (std::string n; std::getline(list, n, ',');) use.positions.push_back(std::stoi(n));
        }
        if (bar == std::string::npos) continue;
        std::stringstream list(user.substr(bar + 1));
        for (std::string item; std::getline(list, item, ',');) {
            const size_t eq = item.find('=');
            const std::string value = item.substr(eq + 1);
            use.fixed[std::stoi(item.substr(0, eq))] = value[0] == '#' ? Num(std::stod(value.substr(1))) : G(value);
        }
    }
    return use;
}

struct Sweep {
    std::vector<Case> cases;
    int32_t builtins = 0, positions = 0;
};

Sweep CasesOf(const Kind& kind) {
    Sweep sweep;
    const auto& table = RegisteredBuiltins();
    for (int32_t b = 0; b < int32_t(table.size()); ++b) {
        if (Exclusions().count(table[size_t(b)].name)) continue;
        const Use use = UseOf(kind, table[size_t(b)].name);
        std::vector<int32_t> handles = use.positions;
        if (handles.empty()) continue;
        const int32_t argc = table[size_t(b)].argc < 0 ? kVariadicArgs : table[size_t(b)].argc;
        if (kind.global) handles = {-1};
        int32_t pairs = 0;
        for (int32_t h : handles) {
            if (h >= argc) continue;
            if (kind.structInside) {
                ++pairs;
                for (int32_t mode : {1, 2}) sweep.cases.push_back({b, argc, h, -1, mode, use.fixed});
                continue;
            }
            for (int32_t p = 0; p < argc; ++p) {
                if (p == h) continue;
                ++pairs;
                for (int32_t mode : {1, 2}) sweep.cases.push_back({b, argc, h, p, mode, use.fixed});
            }
        }
        if (pairs == 0) continue;
        ++sweep.builtins;
        sweep.positions += pairs;
    }
    return sweep;
}

std::string Describe(const Case& c) {
    return RegisteredBuiltins()[size_t(c.builtin)].name + "(handle at " + (c.handle < 0 ? "-" : std::to_string(c.handle)) +
           (c.freer < 0 ? ", struct inside" : ", struct at " + std::to_string(c.freer)) + (c.mode == 1 ? ", destroys" : ", destroys and remakes") + ")";
}

// ---- The game ------------------------------------------------------------------------------------

// try { body } catch (e) {}: the code entry needs one local; `tag` keeps the labels apart.
std::string Quietly(const std::string& tag, const std::string& body) {
    return "push.i %qf_" + tag + "\nconv.i.v\npush.i %qc_" + tag + "\nconv.i.v\ncall.i @@try_hook@@, 2\npopz.v\n" + body +
           "call.i @@try_unhook@@, 0\npopz.v\nb qe_" + tag + "\nqc_" + tag +
           ":\npop.v.v local.e\npopz.v\npopz.v\ncall.i @@finish_catch@@, 0\npopz.v\nb qe_" + tag + "\nqf_" + tag +
           ":\npopz.v\npopz.v\npopz.v\nqe_" + tag + ":\ncall.i @@finish_finally@@, 0\npopz.v\n";
}
// if (global.name == value) body
std::string IfGlobal(const std::string& tag, const std::string& name, int value, const std::string& body) {
    return G(name) + "push.i " + std::to_string(value) + "\ncmp.i.v eq\nbf if_" + tag + "\n" + body + "if_" + tag + ":\n";
}

// Script 0, every struct's toString and valueOf: the first call destroys the handle (and in mode 2
// makes another into global.sw_h2); every call answers "1", which reads as a number too.
std::string FreerScript(const Kind& kind) {
    return IfGlobal("dead", "sw_dead", 0,
                    SetG("sw_dead", Num(1)) + Quietly("destroy", kind.destroy("sw_h")) +
                        IfGlobal("mode", "sw_mode", 2, SetG("sw_made", Num(1)) + Quietly("remake", kind.create("sw_h2")))) +
           Str("1") + "ret.v\n";
}

std::string CaseCode(const Kind& kind, const Case& c, size_t index) {
    const std::string tag = std::to_string(index);
    std::vector<std::string> args(size_t(c.argc), Num(kPlainArgument));
    for (const auto& [at, value] : c.fixed)
        if (at < c.argc) args[size_t(at)] = value;
    if (c.handle >= 0) args[size_t(c.handle)] = G("sw_h");
    if (c.freer >= 0) args[size_t(c.freer)] = G("sw_s");
    std::string call;
    for (auto it = args.rbegin(); it != args.rend(); ++it) call += *it;
    call += "call.i " + RegisteredBuiltins()[size_t(c.builtin)].name + ", " + std::to_string(c.argc) + "\npopz.v\n";
    std::string code = Show(Str("@" + tag)) + SetG("sw_dead", Num(0)) + SetG("sw_made", Num(0)) +
                       SetG("sw_mode", Num(c.mode)) +
                       Quietly("make" + tag, kind.create("sw_h") + SetG("sw_made_ok", G("sw_made_ok") + Num(1) + "add.v.v\n")) +
                       Quietly("call" + tag, call) + SetG("sw_ran", G("sw_ran") + G("sw_dead") + "add.v.v\n") +
                       IfGlobal("alive" + tag, "sw_dead", 0, Quietly("free" + tag, kind.destroy("sw_h"))) +
                       IfGlobal("made" + tag, "sw_made", 1, Quietly("freemade" + tag, kind.destroy("sw_h2")));
    if (!kind.after.empty()) code += Quietly("after" + tag, kind.after);
    return code;
}

kit::Package SweepGame(const Kind& kind, const std::vector<Case>& cases, size_t first, size_t last) {
    std::string create =
        SetG("sw_dead", Num(1)) + SetG("sw_made_ok", Num(0)) + SetG("sw_ran", Num(0)) + SetG("sw_sb", Invoke("buffer_create", {Num(4096), Num(0), Num(1)})) +
        SetG("sw_snd", Invoke("audio_create_buffer_sound", {G("sw_sb"), Num(4), Num(44100), Num(0), Num(4096), Num(0)})) +
        Call("vertex_format_begin") + Call("vertex_format_add_position") + Call("vertex_format_add_colour") +
        SetG("sw_fmt", Invoke("vertex_format_end")) + SetG("sw_seq", Invoke("sequence_create")) +
        Quietly("fixtures", SetG("sw_grid", Invoke("mp_grid_create", {Num(0), Num(0), Num(4), Num(4), Num(8), Num(8)})) +
                                SetG("sw_path", Invoke("path_add")) + Call("path_add_point", {G("sw_path"), Num(0), Num(0), Num(100)}) +
                                SetG("sw_dsgrid", Invoke("ds_grid_create", {Num(4), Num(4)})) +
                                SetG("sw_buf", Invoke("buffer_create", {Num(4096), Num(1), Num(1)})) +
                                SetG("sw_surf", Invoke("surface_create", {Num(16), Num(16)})) +
                                SetG("sw_spr", Invoke("sprite_duplicate", {Num(0)})) +
                                SetG("sw_layer", Invoke("layer_create", {Num(0)})) +
                                SetG("sw_el", Invoke("layer_sprite_create", {G("sw_layer"), Num(0), Num(0), Num(0)})) +
                                SetG("sw_ps", Invoke("part_system_create")) + SetG("sw_pt", Invoke("part_type_create")) +
                                SetG("sw_em", Invoke("part_emitter_create", {G("sw_ps")})) +
                                SetG("sw_vb", Invoke("vertex_create_buffer")) +
                                SetG("sw_queue", Invoke("audio_create_play_queue", {Num(4), Num(44100), Num(0)})) +
                                SetG("sw_aem", Invoke("audio_emitter_create")) +
                                SetG("sw_sg", Invoke("audio_create_sync_group", {Num(1)})) +
                                SetG("sw_sock", Invoke("network_create_socket", {Num(1)}))) +
        SetG("sw_s", Struct({{"toString", Method(ScriptIndex(0))}, {"valueOf", Method(ScriptIndex(0))}}));
    if (!kind.setup.empty()) create += Quietly("setup", kind.setup);
    for (size_t i = first; i < last; ++i) create += CaseCode(kind, cases[i], i);
    create += Show(Str("sweep made")) + Show(G("sw_made_ok")) + Show(Str("sweep ran")) + Show(G("sw_ran")) +
              Show(Str("sweep end")) + EndGame(0) + "exit.i";

    kit::Package game = kit::SingleRoomGame(WithLabelOffsets(create));
    game.code[0].locals = 1;
    game.gen8.major = 2;  // tile-set fields are read for new-format data
    game.scripts.push_back({"scr_sweep_free", game.AddCode("scr_sweep_free", WithLabelOffsets(FreerScript(kind)), 1, 0)});
    game.scripts.push_back({"scr_sweep_tick", game.AddCode("scr_sweep_tick", Num(0) + "ret.v\n", 0, 0)});
    const auto frames = kit::AddSpriteFrames(game, 4, 4, 1, {0xFF0000FFu});
    kit::AddSprites(game, {{.name = "spr_sweep", .width = 4, .height = 4, .bboxRight = 3, .bboxBottom = 3, .frames = frames}});
    const uint32_t pixels[8 * 4] = {};
    const int16_t page = int16_t(game.textures.size());
    game.textures.push_back({kit::RawImage(reinterpret_cast<const uint8_t*>(pixels), 8, 4)});
    game.pageEntries.push_back({0, 0, 8, 4, 0, 0, 8, 4, 8, 4, page});
    if (kind.physicsRoom) {
        game.rooms[0].physics = true;
        game.rooms[0].pixelsToMetres = 0.1f;
        game.objects.push_back({.name = "o_body"});
    }
    kit::AddBackgrounds(game, {{.name = "ts_sweep", .entry = int32_t(game.pageEntries.size()) - 1, .version = 2,
                                .tileWidth = 4, .tileHeight = 4, .tileColumns = 2, .framesPerTile = 1, .tileCount = 2,
                                .frames = {0, 1}}});
    return game;
}

// ---- Running and reading what went wrong ---------------------------------------------------------

struct Finding {
    std::string kind, builtin, what;
    Case at{};
    bool atEnd = false;  // the game failed after its cases had run (at its end)
    std::vector<std::string> use, freed;  // the sanitizer's top frames
};

// "function file:line" of a sanitizer's stack frame, the folders before src/ dropped; empty for the
// allocator's, the sanitizer's and the interpreter's own frames, which every report shares.
std::string FrameText(const std::string& line) {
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

void ReadSanitizerReport(const std::string& errors, Finding& f) {
    std::istringstream in(errors);
    std::vector<std::string>* stack = nullptr;
    for (std::string line; std::getline(in, line);) {
        if (f.what.empty()) {
            const size_t at = line.find("ERROR: AddressSanitizer: ");
            const size_t ub = line.find(": runtime error: ");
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
std::vector<std::string> LastLines(const std::string& text, size_t n) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '@') lines.push_back(line);
    if (lines.size() > n) lines.erase(lines.begin(), lines.end() - long(n));
    return lines;
}

struct BatchRun {
    bool ok = false;
    long made = 0, ran = 0;  // of a game that ran to its end: cases whose handle was made, whose struct's script ran
    long lastCase = -1;  // the last case the game started; -1 when it started none
    bool ended = false;  // it printed its end line
    Finding finding;
};

BatchRun RunBatch(const Kind& kind, const std::vector<Case>& cases, size_t first, size_t last) {
    kit::Package game = SweepGame(kind, cases, first, last);
    RunOptions options;
    options.frames = 30;
    options.timeoutSeconds = 60;
    // A mixing device: with --audio off the audio built-ins return before they read their arguments.
    options.extraArgs = {"--audio", "wav:" + FreshDir("sweep_wav") + "/mix.wav"};
    GameResult run;
    {
        // The harness fails the case on a sanitizer's report, quoting the whole output; the sweep
        // reports each finding itself, with its frames.
        ::testing::TestPartResultArray quiet;
        ::testing::ScopedFakeTestPartResultReporter intercept(::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                                                              &quiet);
        run = RunGame(game, options);
    }
    BatchRun batch;
    for (const std::string& line : run.lines) {
        if (line.size() > 1 && line[0] == '@') batch.lastCase = std::strtol(line.c_str() + 1, nullptr, 10);
        if (line == "sweep end") batch.ended = true;
    }
    // Counted only for a game that ran to its end (NaN otherwise).
    const double made = run.NumberOnLineAfter("sweep made"), ran = run.NumberOnLineAfter("sweep ran");
    batch.made = std::isfinite(made) ? long(made) : 0;
    batch.ran = std::isfinite(ran) ? long(ran) : 0;
    Finding& f = batch.finding;
    ReadSanitizerReport(run.errors + "\n" + run.output, f);
    if (f.what.empty()) {
        if (run.timedOut) f.what = "time-out";
        else if (run.signal) f.what = std::string("signal ") + strsignal(run.signal);
        else if (run.exitCode != 0 || !batch.ended) {
            f.what = "exit " + std::to_string(run.exitCode);
        }
        // The last lines it printed say why it stopped (an uncaught error's message).
        if (!f.what.empty() && !run.timedOut && !run.signal)
            for (const std::string* text : {&run.output, &run.errors}) {
                const std::vector<std::string> lines = LastLines(*text, 3);
                for (const std::string& line : lines) f.what += " | " + line.substr(0, 200);
            }
    }
    batch.ok = f.what.empty();
    f.kind = kind.name;
    return batch;
}

// The first case after `at` of another built-in.
size_t NextBuiltin(const std::vector<Case>& cases, size_t at) {
    size_t next = at + 1;
    while (next < cases.size() && cases[next].builtin == cases[at].builtin) ++next;
    return next;
}

struct Progress {
    size_t batch = 0;
    int32_t runs = 0;
    long completed = 0, made = 0, ran = 0;  // over the games that ran to their end
    std::vector<Finding> findings;
};

// Runs cases [first, last) in games of at most `batch` cases. A game that stops inside a case is
// a finding for that case's built-in, whose other cases are skipped; one that fails after its
// cases ran is split by built-in until the built-in is found.
void RunCases(const Kind& kind, const std::vector<Case>& cases, size_t first, size_t last, Progress& progress) {
    for (size_t start = first; start < last;) {
        const size_t end = std::min(last, start + progress.batch);
        BatchRun run = RunBatch(kind, cases, start, end);
        ++progress.runs;
        std::printf("[ sweep    ] %s: cases %zu-%zu of %zu%s\n", kind.name.c_str(), start, end - 1, cases.size(),
                    run.ok ? "" : (" failed: " + run.finding.what.substr(0, 120)).c_str());
        std::fflush(stdout);
        if (run.ok) {
            progress.completed += long(end - start);
            progress.made += run.made;
            progress.ran += run.ran;
            start = end;
            continue;
        }
        if (!run.ended && run.lastCase >= long(start) && run.lastCase < long(end)) {
            const Case& c = cases[size_t(run.lastCase)];
            run.finding.at = c;
            run.finding.builtin = RegisteredBuiltins()[size_t(c.builtin)].name;
            progress.findings.push_back(run.finding);
            start = NextBuiltin(cases, size_t(run.lastCase));
            continue;
        }
        if (cases[start].builtin == cases[end - 1].builtin || run.lastCase < long(start)) {
            // One built-in's cases (or a game that failed before its first case): named as they are.
            run.finding.at = cases[start];
            run.finding.builtin = RegisteredBuiltins()[size_t(cases[start].builtin)].name;
            run.finding.atEnd = true;
            progress.findings.push_back(run.finding);
            start = end;
            continue;
        }
        // Split at a built-in's first case near the middle.
        size_t mid = start + (end - start) / 2;
        while (mid > start && cases[mid].builtin == cases[mid - 1].builtin) --mid;
        if (mid == start) mid = NextBuiltin(cases, start);
        RunCases(kind, cases, start, mid, progress);
        RunCases(kind, cases, mid, end, progress);
        start = end;
    }
}

std::string FindingText(const Finding& f) {
    std::string text = f.kind + ": " + Describe(f.at) + (f.atEnd ? " [after its cases]" : "") + ": " + f.what;
    if (!f.use.empty()) {
        text += "\n    use:";
        for (const auto& s : f.use) text += "\n      " + s;
    }
    if (!f.freed.empty()) {
        text += "\n    freed:";
        for (const auto& s : f.freed) text += "\n      " + s;
    }
    return text;
}

// Cases per game: a game starts in about a second under the sanitizers, and a case costs well
// under a millisecond; a game that stops early runs its remaining cases again, so batches stay
// moderate. VANTLE_SWEEP_BATCH overrides it.
size_t BatchSize() {
    const char* size = std::getenv("VANTLE_SWEEP_BATCH");
    return size && std::atoi(size) > 0 ? size_t(std::atoi(size)) : 400;
}

class HandleSweepGame : public ::testing::TestWithParam<size_t> {};

TEST_P(HandleSweepGame, NoBuiltInUsesAHandleItsArgumentsDestroyed) {
    const Kind& kind = Kinds()[GetParam()];
    const Sweep sweep = CasesOf(kind);
    // A kind no built-in joins has lost its names: the sweep would pass without testing anything.
    ASSERT_GT(sweep.builtins, 0) << kind.name;
    Progress progress;
    progress.batch = BatchSize();
    RunCases(kind, sweep.cases, 0, sweep.cases.size(), progress);
    std::set<std::string> failing;
    for (const Finding& f : progress.findings) failing.insert(f.builtin);
    const std::string summary = kind.name + ": " + std::to_string(sweep.builtins) + " built-ins, " +
                                std::to_string(sweep.positions) + " argument positions, " +
                                std::to_string(sweep.cases.size()) + " cases in " + std::to_string(progress.runs) +
                                " games; " + std::to_string(failing.size()) + " built-ins failing; of " +
                                std::to_string(progress.completed) + " cases in games that ended, the handle was made in " +
                                std::to_string(progress.made) + " and the struct's script ran in " +
                                std::to_string(progress.ran);
    std::printf("[ sweep    ] %s\n", summary.c_str());
    RecordProperty("summary", summary);
    // VANTLE_SWEEP_LOG=FILE appends the summary and the findings (for collecting them over kinds).
    if (const char* log = std::getenv("VANTLE_SWEEP_LOG"); log && *log) {
        std::ofstream out(log, std::ios::app);
        out << "SUMMARY " << summary << "\n";
        for (const Finding& f : progress.findings) out << FindingText(f) << "\n";
    }
    for (const Finding& f : progress.findings) ADD_FAILURE() << FindingText(f);
    // A kind whose handle cannot be made, or whose struct no built-in reads, tests nothing.
    EXPECT_EQ(progress.made, progress.completed) << kind.name << ": the handle could not be made in every case";
    if (progress.findings.empty()) {
        EXPECT_GT(progress.ran, 0) << kind.name << ": no built-in ran the struct's script";
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, HandleSweepGame, ::testing::Range(size_t(0), Kinds().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return Kinds()[info.param].name; });

}  // namespace

}  // namespace HandleSweep_game
