// Every registered built-in called with each argument in turn at a boundary value (the ends and
// just past the ends of a 32-bit integer, 2^53, +-1e10, NaN, the infinities, -0), its other arguments
// ordinary: a live container, buffer, surface or path where the built-in works on one, a live handle
// of the handle sweep's kinds where it takes one of those, 1 elsewhere. The built-ins whose fixture
// needs a room of its own (a physics world, the skeletal sprite, the video clip) run in games of it.
// No call may end the game, raise a sanitizer's report or a signal, or run longer than a stated time,
// and a container a call worked on must still agree with itself afterwards: its last element is read
// where its size says it is, and it is written out and destroyed, which walks all of its storage.
// The built-ins come from the registered table itself, read in-process, so one added later is swept
// without anyone listing it. Each call sits in a try block of its own, many to a game; a game that
// stops early names the case it was in, and the sweep goes on from the next built-in.
#include <gtest/gtest-spi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "games/GameCode.h"
#include "games/GameRun.h"
#include "games/HandleSweepKinds.h"

namespace BoundarySweep_game {

namespace {

using namespace games;

// ---- The registered table ----------------------------------------------------------------------

using handlesweep::Builtin;
using handlesweep::Call;
using handlesweep::G;
using handlesweep::KindUse;
using handlesweep::Quietly;
using handlesweep::RegisteredBuiltins;
using handlesweep::SetG;
using handlesweep::ShowFlags;

// A variadic built-in is called with this many arguments.
constexpr int32_t kVariadicArgs = 4;
// VANTLE_BOUNDARY_PLAIN=v gives the ordinary arguments v instead (large ones, so that two arguments
// that each pass their checks may be summed past what the sum is held in).
double PlainArgument() {
    static const double plain = [] {
        const char* value = std::getenv("VANTLE_BOUNDARY_PLAIN");
        return value && *value ? std::strtod(value, nullptr) : 1.0;
    }();
    return plain;
}

// The values each argument takes in turn.
const std::vector<double>& Boundaries() {
    static const std::vector<double> values = {2147483647.0,
                                               -2147483648.0,
                                               -1.0,
                                               2147483648.0,
                                               9007199254740992.0,
                                               1e10,
                                               -1e10,
                                               std::numeric_limits<double>::quiet_NaN(),
                                               std::numeric_limits<double>::infinity(),
                                               -std::numeric_limits<double>::infinity(),
                                               -0.0};
    // VANTLE_BOUNDARY_VALUES="a,b,..." sweeps those values instead (to try others than the usual ones).
    static const std::vector<double> chosen = [] {
        std::vector<double> out;
        if (const char* list = std::getenv("VANTLE_BOUNDARY_VALUES"); list && *list) {
            std::stringstream in(list);
            for (std::string item; std::getline(in, item, ',');)
                if (!item.empty()) out.push_back(std::strtod(item.c_str(), nullptr));
        }
        return out;
    }();
    static const std::vector<double> int64s = [] {
        std::vector<double> out;
        if (const char* list = std::getenv("VANTLE_BOUNDARY_INT64_TEXTS"); list && *list) {
            std::stringstream in(list);
            for (std::string item; std::getline(in, item, ',');)
                if (!item.empty()) out.push_back(std::strtod(item.c_str(), nullptr));
        }
        return out;
    }();
    if (!int64s.empty()) return int64s;
    return chosen.empty() ? values : chosen;
}

// No call may take longer than this: 30 s (under the sanitizers, on a machine shared with other
// builds; the slowest call that does only what it is asked, a 1.4 GB buffer_create, takes 2 s alone
// and up to 9 s on a loaded machine, so a tighter limit fails for load alone, while the faults the
// limit is for, a loop over a wrapped size, run for minutes). A game is killed past kGameSeconds.
// VANTLE_BOUNDARY_SLOW_US lowers it to find where a slow game spends its time.
double CallMicroseconds() {
    const char* limit = std::getenv("VANTLE_BOUNDARY_SLOW_US");
    return limit && std::atof(limit) > 0 ? std::atof(limit) : 30e6;
}
constexpr int kGameSeconds = 90;
// A call that takes more memory than this is stopped by the sanitizer (and reported): a game asking
// for a huge size must be refused or fail cleanly, never have it committed. An allocation the
// allocator cannot make returns null, as it does outside the sanitizer build, so that the way the
// run-time handles it is what is tested.
constexpr int kGameMegabytes = 2048;

// Built-ins no test can run, each with why. Prefixes end in '_'.
const std::map<std::string, std::string>& Exclusions() {
    static const std::map<std::string, std::string> excluded = {
        {"game_end", "ends the game"},
        {"game_restart", "restarts the game"},
        {"game_load", "replaces the running game with a saved one"},
        {"game_load_buffer", "replaces the running game with a saved one"},
        {"room_goto", "leaves the room, ending the create event's sweep"},
        {"room_goto_next", "leaves the room"},
        {"room_goto_previous", "leaves the room"},
        {"room_restart", "restarts the room"},
        {"show_error", "ends the game when asked to abort (any non-zero second argument)"},
        {"show_message", "opens a dialog and waits for it"},
        {"show_question", "opens a dialog and waits for it"},
        {"get_string", "opens a dialog and waits for it"},
        {"get_integer", "opens a dialog and waits for it"},
        {"get_open_filename", "opens a dialog and waits for it"},
        {"get_open_filename_ext", "opens a dialog and waits for it"},
        {"get_save_filename", "opens a dialog and waits for it"},
        {"get_save_filename_ext", "opens a dialog and waits for it"},
        {"network_connect", "connects a socket and waits for the peer"},
        {"network_connect_raw", "connects a socket and waits for the peer"},
        {"sleep", "waits as long as it is asked to, by design"},
        {"url_open", "opens a browser"},
        {"url_open_ext", "opens a browser"},
        {"url_open_full", "opens a browser"},
        {"external_define", "loads a native library and calls into it"},
        {"external_call", "calls native code"},
        {"instance_destroy", "destroys the instance running the sweep"},
        {"script_execute", "runs the sweep's scripts with arbitrary arguments"},
        {"call_later", "its callback (the ordinary value 1 is a function index) runs after the sweep, with no arguments"},
    };
    return excluded;
}

// ---- Families: what a built-in's ordinary arguments are ------------------------------------------

using handlesweep::Snippet;
std::string Sub1(const std::string& value) { return value + Num(1) + "sub.v.v\n"; }

struct Family {
    std::string name;
    // "PREFIX[@POSITIONS][|K=VALUE,...]": built-ins of the family, the positions its value takes (0
    // when none are given), and other arguments given a fixture (handlesweep::ParseUser). A built-in
    // takes its positions from its longest matching prefix over all families.
    std::vector<std::string> users;
    Snippet create;   // makes the value into global g
    Snippet check;    // reads it where its size says its last element is, and walks it
    Snippet destroy;  // frees it (a walk of its storage too)
};

const std::vector<Family>& Families() {
    static const std::vector<Family> families = [] {
        std::vector<Family> f = {
            {"ds_list",
             {"ds_list_", "ds_list_copy@0,1"},
             [](const std::string& g) {
                 return SetG(g, Invoke("ds_list_create")) + Call("ds_list_add", {G(g), Num(1), Num(2), Num(3)});
             },
             [](const std::string& g) {
                 return Call("ds_list_find_value", {G(g), Sub1(Invoke("ds_list_size", {G(g)}))}) + Call("ds_list_write", {G(g)});
             },
             [](const std::string& g) { return Call("ds_list_destroy", {G(g)}); }},
            {"ds_map",
             {"ds_map_", "ds_map_copy@0,1", "json_encode"},
             [](const std::string& g) {
                 return SetG(g, Invoke("ds_map_create")) + Call("ds_map_add", {G(g), Num(1), Num(2)}) +
                        Call("ds_map_add", {G(g), Str("k"), Num(3)});
             },
             [](const std::string& g) { return Call("ds_map_size", {G(g)}) + Call("ds_map_write", {G(g)}); },
             [](const std::string& g) { return Call("ds_map_destroy", {G(g)}); }},
            {"ds_grid",
             {"ds_grid_", "ds_grid_copy@0,1", "ds_grid_set_grid_region@0,1", "ds_grid_add_grid_region@0,1",
              "ds_grid_multiply_grid_region@0,1"},
             [](const std::string& g) { return SetG(g, Invoke("ds_grid_create", {Num(4), Num(4)})); },
             [](const std::string& g) {
                 return Call("ds_grid_get", {G(g), Sub1(Invoke("ds_grid_width", {G(g)})), Sub1(Invoke("ds_grid_height", {G(g)}))}) +
                        Call("ds_grid_write", {G(g)});
             },
             [](const std::string& g) { return Call("ds_grid_destroy", {G(g)}); }},
            {"ds_stack", {"ds_stack_", "ds_stack_copy@0,1"},
             [](const std::string& g) { return SetG(g, Invoke("ds_stack_create")) + Call("ds_stack_push", {G(g), Num(1), Num(2)}); },
             [](const std::string& g) { return Call("ds_stack_size", {G(g)}) + Call("ds_stack_write", {G(g)}); },
             [](const std::string& g) { return Call("ds_stack_destroy", {G(g)}); }},
            {"ds_queue", {"ds_queue_", "ds_queue_copy@0,1"},
             [](const std::string& g) { return SetG(g, Invoke("ds_queue_create")) + Call("ds_queue_enqueue", {G(g), Num(1), Num(2)}); },
             [](const std::string& g) { return Call("ds_queue_size", {G(g)}) + Call("ds_queue_write", {G(g)}); },
             [](const std::string& g) { return Call("ds_queue_destroy", {G(g)}); }},
            {"ds_priority", {"ds_priority_", "ds_priority_copy@0,1"},
             [](const std::string& g) {
                 return SetG(g, Invoke("ds_priority_create")) + Call("ds_priority_add", {G(g), Num(1), Num(1)}) +
                        Call("ds_priority_add", {G(g), Num(2), Num(2)});
             },
             [](const std::string& g) { return Call("ds_priority_size", {G(g)}) + Call("ds_priority_write", {G(g)}); },
             [](const std::string& g) { return Call("ds_priority_destroy", {G(g)}); }},
            {"buffer",
             {"buffer_", "buffer_copy@0,3", "game_save_buffer"},
             [](const std::string& g) { return SetG(g, Invoke("buffer_create", {Num(64), Num(1), Num(1)})); },
             // Its last byte, where its size says it ends, and a checksum of its start: a size wrapped
             // from 1e10 makes a buffer of 1.4 GB, which a whole checksum would walk for many seconds.
             [](const std::string& g) {
                 return Call("buffer_peek", {G(g), Sub1(Invoke("buffer_get_size", {G(g)})), Num(1)}) +
                        Call("buffer_crc32", {G(g), Num(0), Invoke("min", {Invoke("buffer_get_size", {G(g)}), Num(65536)})});
             },
             [](const std::string& g) { return Call("buffer_delete", {G(g)}); }},
            // A map and the list it is given (global g_l), which the map takes when it is added.
            {"ds_map_list",
             {"ds_map_add_list|2=sw_h_l", "ds_map_replace_list|2=sw_h_l"},
             [](const std::string& g) {
                 return SetG(g, Invoke("ds_map_create")) + Call("ds_map_add", {G(g), Num(1), Num(2)}) +
                        SetG(g + "_l", Invoke("ds_list_create")) + Call("ds_list_add", {G(g + "_l"), Num(1), Num(2), Num(3)});
             },
             [](const std::string& g) { return Call("ds_map_size", {G(g)}) + Call("ds_map_write", {G(g)}); },
             // The map takes the list with it where it holds it; otherwise the list's index is still
             // its own (nothing was made since), and it goes too.
             [](const std::string& g) {
                 static int s_uses = 0;
                 const std::string label = "mlfree_" + std::to_string(s_uses++);
                 return Call("ds_map_destroy", {G(g)}) + Invoke("ds_exists", {G(g + "_l"), Num(2)}) + "conv.v.b\nbf " + label + "\n" +
                        Call("ds_list_destroy", {G(g + "_l")}) + label + ":\n";
             }},
            {"array",
             {"array_", "array_copy@0,2", "array_contains_ext@0,1", "string_concat_ext", "string_join_ext@1"},
             [](const std::string& g) { return SetG(g, Array({Num(1), Num(2), Num(3), Num(4), Num(5), Num(6), Num(7), Num(8), Num(9), Num(10)})); },
             [](const std::string& g) {
                 return Call("array_get", {G(g), Sub1(Invoke("array_length", {G(g)}))}) + Call("json_stringify", {G(g)});
             },
             [](const std::string& g) { return SetG(g, Num(0)); }},
            {"string", {"string_", "ansi_char", "chr", "ord", "real", "base64_", "md5_string_", "sha1_string_", "json_parse",
                        "string_ext|1=sw_array", "string_split_ext|1=sw_array", "show_debug_message_ext|1=sw_array"},
             [](const std::string& g) { return SetG(g, Str("boundary sweep")); },
             [](const std::string&) { return std::string(); }, [](const std::string&) { return std::string(); }},
            {"surface", {"surface_", "draw_surface", "surface_copy@0,3", "surface_copy_part@0,3"},
             [](const std::string& g) { return SetG(g, Invoke("surface_create", {Num(16), Num(16)})); },
             [](const std::string& g) { return Call("surface_getpixel", {G(g), Num(15), Num(15)}); },
             [](const std::string& g) { return Call("surface_reset_target") + Call("surface_free", {G(g)}); }},
            {"path", {"path_", "draw_path", "path_append@0,1", "path_assign@0,1"},
             [](const std::string& g) {
                 return SetG(g, Invoke("path_add")) + Call("path_add_point", {G(g), Num(0), Num(0), Num(100)}) +
                        Call("path_add_point", {G(g), Num(32), Num(32), Num(100)});
             },
             [](const std::string& g) {
                 return Call("path_get_point_x", {G(g), Sub1(Invoke("path_get_number", {G(g)}))}) + Call("path_get_length", {G(g)});
             },
             [](const std::string& g) { return Call("path_delete", {G(g)}); }},
            {"mp_grid", {"mp_grid_"},
             [](const std::string& g) { return SetG(g, Invoke("mp_grid_create", {Num(0), Num(0), Num(4), Num(4), Num(8), Num(8)})); },
             [](const std::string& g) { return Call("mp_grid_get_cell", {G(g), Num(3), Num(3)}); },
             [](const std::string& g) { return Call("mp_grid_destroy", {G(g)}); }},
            {"sprite", {"sprite_", "draw_sprite"},
             [](const std::string& g) { return SetG(g, Invoke("sprite_duplicate", {Num(0)})); },
             [](const std::string& g) { return Call("sprite_get_width", {G(g)}); },
             [](const std::string& g) { return Call("sprite_delete", {G(g)}); }},
        };
        return f;
    }();
    return families;
}

// Built-ins of a family's prefix whose arguments are all numbers.
const std::set<std::string>& NumbersOnly() {
    static const std::set<std::string> names = {"string_format", "date_create_datetime", "date_valid_datetime"};
    return names;
}

// ---- Cases ---------------------------------------------------------------------------------------

struct Case {
    int32_t builtin;   // index into RegisteredBuiltins()
    int32_t argc;      // arguments passed
    int32_t family;    // index into Families(), -1 for none
    std::vector<int32_t> holds;  // positions given the family's value
    int32_t position;  // the argument at a boundary; from argc on, the value (position - argc) the kind's fixture holds
    int32_t value;     // index into Boundaries()
    // A built-in no family covers, but whose handle the handle sweep knows how to make: that kind's
    // index into Kinds() (-1 for none). With a kind or a family, the other arguments its entry fixes
    // (a grid, a system, a buffer the built-in looks for before its handle; an array of strings).
    int32_t kind = -1;
    std::map<int32_t, std::string> fixed;
};

// What a case's game must have beside the plain room: a physics world (joints, the world's own
// built-ins), the skeletal sprite, the video clip. The cases needing one run in games of their own, so
// that the games of the shards stay as they are.
enum Room : int32_t { kPlainRoom = 0, kPhysicsRoom, kSkeletonRoom, kVideoRoom, kRooms };
const char* RoomName(int32_t room) {
    static const char* const names[kRooms] = {"plain", "physics", "skeleton", "video"};
    return names[room];
}

// The handle sweep's kinds, and the physics world, which the room has and no handle names: its
// built-ins, and those needing a body (a joint's creators are given the two bodies the physics kinds'
// setup makes; the sweep's own instance is given a body too, for the built-ins acting on it).
const std::vector<handlesweep::Kind>& Kinds() {
    static const std::vector<handlesweep::Kind> kinds = [] {
        std::vector<handlesweep::Kind> k = handlesweep::Kinds();
        handlesweep::Kind world{"physics_world",
                                {"physics_world_", "physics_pause_enable", "physics_particle_", "physics_draw_debug",
                                 "physics_test_overlap", "physics_apply_", "physics_mass_properties", "physics_remove_fixture"},
                                [](const std::string& g) { return SetG(g, Num(0)); },
                                [](const std::string&) { return std::string(); },
                                true,
                                "",
                                handlesweep::kBodies + Call("physics_fixture_bind", {G("sw_fx"), G("sw_inst")}),
                                true};
        for (const char* joint : {"distance", "rope", "revolute", "prismatic", "pulley", "wheel", "weld", "friction"})
            world.users.push_back(std::string("physics_joint_") + joint + "_create|0=sw_b1,1=sw_b2");
        // Live while the room's world takes a setting (without a world it raises).
        world.live = [](const std::string&) { return Call("physics_world_gravity", {Num(0), Num(10)}) + Num(1); };
        k.push_back(world);
        // A polygon in a list (x0, y0, x1, y1, ... in pixels, a square around a particle it deletes):
        // the boundary values go into its coordinates as well as in place of the list.
        handlesweep::Kind polygon{"physics_polygon", {"physics_particle_delete_region_poly"},
                                  [](const std::string& g) {
                                      std::string code = SetG(g, Invoke("ds_list_create")) +
                                                         Call("physics_particle_create", {Num(0), Num(16), Num(16), Num(0), Num(0),
                                                                                          Num(0xFFFFFF), Num(1), Num(0)});
                                      for (const double v : {0, 0, 32, 0, 32, 32, 0, 32}) code += Call("ds_list_add", {G(g), Num(v)});
                                      return code;
                                  },
                                  [](const std::string& g) {
                                      return Call("ds_list_destroy", {G(g)}) +
                                             Call("physics_particle_delete_region_box", {Num(16), Num(16), Num(64), Num(64)});
                                  }};
        polygon.physicsRoom = true;
        polygon.live = [](const std::string& g) { return Invoke("ds_list_size", {G(g)}) + Num(8) + "cmp.v.v eq\nconv.b.v\n"; };
        polygon.values = 8;
        polygon.putValue = [](const std::string& g, int32_t at, const std::string& value) {
            return Call("ds_list_replace", {G(g), Num(at), value});
        };
        k.push_back(polygon);
        // A polygon fixture with two points: the case's call adds the third, boundary values in its
        // coordinates, and the fixture is then bound to a body of its own, which builds the shape
        // from the points.
        handlesweep::Kind polygonFixture{"physics_polygon_fixture", {"physics_fixture_add_point"},
                                         [](const std::string& g) {
                                             return SetG(g, Invoke("physics_fixture_create")) +
                                                    Call("physics_fixture_set_polygon_shape", {G(g)}) +
                                                    Call("physics_fixture_add_point", {G(g), Num(0), Num(0)}) +
                                                    Call("physics_fixture_add_point", {G(g), Num(16), Num(0)});
                                         },
                                         handlesweep::Free("physics_fixture_delete"),
                                         false,
                                         SetG("sw_pb", Invoke("instance_create_depth", {Num(0), Num(0), Num(0), Num(2)})) +
                                             Call("physics_fixture_bind", {G("sw_h"), G("sw_pb")})};
        polygonFixture.physicsRoom = true;
        polygonFixture.live = [](const std::string& g) { return G(g) + Num(0) + "cmp.v.v ge\nconv.b.v\n"; };
        polygonFixture.cleanup = [](const std::string&) { return Call("instance_destroy", {G("sw_pb")}); };
        k.push_back(polygonFixture);
        // The skeleton's lists are written into a list, of the skeletal sprite (sprite 1) where one is
        // named.
        for (handlesweep::Kind& kind : k) {
            if (kind.name != "skeleton_state") continue;
            for (const char* list : {"animation", "skin", "bone", "slot"})
                kind.users.push_back(std::string("skeleton_") + list + "_list|0=#1,1=sw_list");
            kind.users.insert(kind.users.end(), {"skeleton_slot_data|0=#1,1=sw_list", "skeleton_slot_data_instance|0=sw_list",
                                                 "skeleton_find_slot|2=sw_list"});
        }
        return k;
    }();
    return kinds;
}

int32_t RoomOf(const handlesweep::Kind& kind) {
    return kind.physicsRoom ? kPhysicsRoom : kind.skeleton ? kSkeletonRoom : kind.video ? kVideoRoom : kPlainRoom;
}

// The kinds a boundary case can take as its live fixture: those made one a case. Left off: a
// container holding a struct (the handle sweep's own subject), the owner variants (the same built-ins
// as their plain kind), and the current render target and font (every drawing built-in would take
// them). A kind the run-time keeps one of (an open ini file, the video, the instance's skeleton, the
// physics world) is made for the case, no argument naming it.
bool KindFits(const handlesweep::Kind& kind) {
    static const std::set<std::string> held = {"ini", "video", "skeleton_state", "physics_world"};
    return kind.live && !kind.structInside && kind.name.find("_by_") == std::string::npos && (!kind.global || held.count(kind.name));
}

// The kind of a built-in and the positions its handle takes, from the kind's longest matching user
// entry (handlesweep::ParseUser) over all kinds that fit and give one of the built-in's `argc`
// arguments the handle. At a length, the entry giving more arguments a fixture wins (an emitter's
// built-ins take its system and the emitter), then the first kind.
KindUse KindOf(const std::string& name, int32_t argc) {
    KindUse found;
    size_t best = 0, bestGiven = 0;
    const auto& kinds = Kinds();
    for (int32_t k = 0; k < int32_t(kinds.size()); ++k) {
        const handlesweep::Kind& kind = kinds[size_t(k)];
        if (!KindFits(kind)) continue;
        for (const std::string& user : kind.users) {
            handlesweep::UserEntry entry = handlesweep::ParseUser(user);
            if (name.rfind(entry.prefix, 0) != 0) continue;
            std::erase_if(entry.positions, [&](int32_t p) { return p >= argc || kind.global; });
            std::erase_if(entry.fixed, [&](const auto& item) { return item.first >= argc; });
            if (entry.positions.empty() && !kind.global) continue;
            const size_t given = entry.positions.size() + entry.fixed.size();
            if (entry.prefix.size() < best || (entry.prefix.size() == best && given <= bestGiven)) continue;
            best = entry.prefix.size();
            bestGiven = given;
            found = {k, std::move(entry.positions), std::move(entry.fixed)};
        }
    }
    return found;
}

// The family, positions and fixed arguments of a built-in: its longest matching prefix over every
// family.
struct FamilyUse {
    int32_t family = -1;
    std::vector<int32_t> positions;
    std::map<int32_t, std::string> fixed;
};
FamilyUse FamilyOf(const std::string& name) {
    size_t best = 0;
    FamilyUse found;
    for (int32_t k = 0; k < int32_t(Families().size()); ++k)
        for (const std::string& user : Families()[size_t(k)].users) {
            handlesweep::UserEntry entry = handlesweep::ParseUser(user);
            if (name.rfind(entry.prefix, 0) != 0 || entry.prefix.size() <= best) continue;
            best = entry.prefix.size();
            found = {k, std::move(entry.positions), std::move(entry.fixed)};
        }
    return found;
}

struct Sweep {
    std::vector<Case> cases;
    int32_t builtins = 0, positions = 0, excluded = 0, withFamily = 0, withKind = 0;
};

// The cases of the built-ins whose game needs `room`: of a plain room, those whose index modulo
// `shards` is `shard`; of another, all.
Sweep CasesOf(size_t shard, size_t shards, int32_t room = kPlainRoom) {
    Sweep sweep;
    const auto& table = RegisteredBuiltins();
    for (int32_t b = 0; b < int32_t(table.size()); ++b) {
        if (room == kPlainRoom && size_t(b) % shards != shard) continue;
        const std::string& name = table[size_t(b)].name;
        if (name.rfind("@@", 0) == 0) continue;  // the compiler's own entries, not called by name
        if (Exclusions().count(name)) {
            ++sweep.excluded;
            continue;
        }
        const int32_t argc = table[size_t(b)].argc < 0 ? kVariadicArgs : table[size_t(b)].argc;
        if (argc == 0) continue;
        FamilyUse familyUse = FamilyOf(name);
        int32_t family = familyUse.family;
        std::vector<int32_t> holds = std::move(familyUse.positions);
        if (NumbersOnly().count(name)) family = -1;
        holds.erase(std::remove_if(holds.begin(), holds.end(), [&](int32_t p) { return p >= argc; }), holds.end());
        if (holds.empty()) family = -1;
        KindUse use;
        if (family < 0) {
            use = KindOf(name, argc);
            holds = use.positions;
        }
        if ((use.kind >= 0 ? RoomOf(Kinds()[size_t(use.kind)]) : kPlainRoom) != room) continue;
        ++sweep.builtins;
        if (family >= 0) ++sweep.withFamily;
        if (use.kind >= 0) ++sweep.withKind;
        // A kind's fixture may hold values read as arguments of their own: positions past argc.
        const int32_t values = use.kind >= 0 ? Kinds()[size_t(use.kind)].values : 0;
        const std::map<int32_t, std::string>& fixed = family >= 0 ? familyUse.fixed : use.fixed;
        for (int32_t p = 0; p < argc + values; ++p) {
            ++sweep.positions;
            for (int32_t v = 0; v < int32_t(Boundaries().size()); ++v)
                sweep.cases.push_back({b, argc, family, holds, p, v, use.kind, fixed});
        }
    }
    return sweep;
}

std::string ValueText(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

std::string Describe(const Case& c) {
    std::string text = RegisteredBuiltins()[size_t(c.builtin)].name + "(";
    for (int32_t p = 0; p < c.argc; ++p) {
        if (p) text += ", ";
        if (p == c.position) text += ValueText(Boundaries()[size_t(c.value)]);
        else if (c.family >= 0 && std::count(c.holds.begin(), c.holds.end(), p)) text += Families()[size_t(c.family)].name;
        else if (c.kind >= 0 && std::count(c.holds.begin(), c.holds.end(), p)) text += Kinds()[size_t(c.kind)].name;
        else if (c.fixed.count(p)) text += "fixture";
        else text += ValueText(PlainArgument());
    }
    text += ")";
    if (c.position >= c.argc)
        text += " with value " + std::to_string(c.position - c.argc) + " of " + Kinds()[size_t(c.kind)].name + " " +
                ValueText(Boundaries()[size_t(c.value)]);
    return text;
}

// ---- The game ------------------------------------------------------------------------------------

// VANTLE_BOUNDARY_INT64_TEXTS="t,..." sweeps 64-bit integers instead, each made by int64() from its
// text, so that values no double holds (2^63 - 1) reach the built-ins exactly.
const std::vector<std::string>& Int64Texts() {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> out;
        if (const char* list = std::getenv("VANTLE_BOUNDARY_INT64_TEXTS"); list && *list) {
            std::stringstream in(list);
            for (std::string item; std::getline(in, item, ',');)
                if (!item.empty()) out.push_back(item);
        }
        return out;
    }();
    return texts;
}

std::string BoundaryArgument(int32_t value) {
    if (!Int64Texts().empty()) return Invoke("int64", {Str(Int64Texts()[size_t(value)])});
    return Num(Boundaries()[size_t(value)]);
}

// The call of a case, its value left on the stack.
std::string CallOf(const Case& c) {
    std::vector<std::string> args(size_t(c.argc), Num(PlainArgument()));
    for (const auto& [p, value] : c.fixed)
        if (p < c.argc) args[size_t(p)] = value;
    if (c.family >= 0 || c.kind >= 0)
        for (int32_t p : c.holds) args[size_t(p)] = G("sw_h");
    if (c.position < c.argc) args[size_t(c.position)] = BoundaryArgument(c.value);
    std::string call;
    for (auto it = args.rbegin(); it != args.rend(); ++it) call += *it;
    return call + "call.i " + RegisteredBuiltins()[size_t(c.builtin)].name + ", " + std::to_string(c.argc) + "\n";
}

// The errors that stop a call at its argument checks: a handle naming nothing, an argument of the
// wrong kind. A call that returned, or raised anything else, got past them into the built-in's body.
const std::vector<std::string>& CheckErrors() {
    static const std::vector<std::string> errors = {"does not exist", "is not a"};
    return errors;
}

// Each case: "@N" first; the family's value or the kind's handle made (counted in sw_made; a kind's
// only once its live check passes), the call timed (counted in sw_reached as it starts, in
// sw_returned when it returns, "slow N T" printed past the limit), the value checked and freed, each
// in a try block of its own. A case with a live fixture adds "1" to global.sw_flags when its call got
// past the argument checks and "0" when it did not, one whose fixture was not live "-"; a case without
// a fixture adds "+" past the checks and "." stopped by them.
std::string CaseCode(const Case& c, size_t index) {
    const std::string tag = std::to_string(index);
    std::string code = Show(Str("@" + tag)) + SetG("sw_live", Num(0)) + SetG("sw_ok", Num(0)) + Num(0) + "pop.v.v local.e\n";
    const Family* family = c.family >= 0 ? &Families()[size_t(c.family)] : nullptr;
    const handlesweep::Kind* kind = c.kind >= 0 ? &Kinds()[size_t(c.kind)] : nullptr;
    const std::string made = SetG("sw_made", G("sw_made") + Num(1) + "add.v.v\n") + SetG("sw_live", Num(1));
    if (family) code += Quietly("make" + tag, family->create("sw_h") + made);
    // A boundary value in the fixture's own values goes in once the fixture is seen live.
    const std::string put = kind && c.position >= c.argc ? kind->putValue("sw_h", c.position - c.argc, Num(Boundaries()[size_t(c.value)])) : "";
    if (kind)
        code += Quietly("make" + tag, kind->create("sw_h") + kind->live("sw_h") + "conv.v.b\nbf nolive_" + tag + "\n" + made + put +
                                          "nolive_" + tag + ":\n");
    code += SetG("sw_t", Invoke("get_timer")) +
            Quietly("call" + tag, SetG("sw_reached", G("sw_reached") + Num(1) + "add.v.v\n") + Drop(CallOf(c)) +
                                      SetG("sw_returned", G("sw_returned") + Num(1) + "add.v.v\n") + SetG("sw_ok", Num(1))) +
            SetG("sw_dt", Invoke("get_timer") + G("sw_t") + "sub.v.v\n") + G("sw_dt") + Num(CallMicroseconds()) +
            "cmp.v.v gt\nbf fast_" + tag + "\n" + Show(Str("slow " + tag)) + Show(G("sw_dt")) + "fast_" + tag + ":\n";
    // Past the checks: returned, or raised an error that is not one of theirs.
    code += SetG("sw_past", G("sw_ok")) + G("sw_ok") + "conv.v.b\nbt past_" + tag + "\n" + SetG("sw_past", Num(1)) +
            SetG("sw_es", Invoke("string", {"pushloc.v local.e\n"}));
    for (size_t i = 0; i < CheckErrors().size(); ++i) {
        const std::string label = "chk" + std::to_string(i) + "_" + tag;
        code += Invoke("string_pos", {Str(CheckErrors()[i]), G("sw_es")}) + Num(0) + "cmp.v.v gt\nbf " + label + "\n" +
                SetG("sw_past", Num(0)) + label + ":\n";
    }
    code += "past_" + tag + ":\n";
    if (family || kind)
        code += G("sw_live") + "conv.v.b\nbf nofx_" + tag + "\n" + SetG("sw_flags", G("sw_flags") + Invoke("string", {G("sw_past")}) + "add.v.v\n") +
                "b fxd_" + tag + "\nnofx_" + tag + ":\n" + SetG("sw_flags", G("sw_flags") + Str("-") + "add.v.v\n") + "fxd_" + tag + ":\n";
    else
        code += G("sw_past") + "conv.v.b\nbf stop_" + tag + "\n" + SetG("sw_flags", G("sw_flags") + Str("+") + "add.v.v\n") + "b fxd_" +
                tag + "\nstop_" + tag + ":\n" + SetG("sw_flags", G("sw_flags") + Str(".") + "add.v.v\n") + "fxd_" + tag + ":\n";
    if ((index + 1) % handlesweep::kFlagsPerLine == 0) code += ShowFlags();
    if (kind) {
        if (!kind->after.empty()) code += Quietly("after" + tag, kind->after);
        code += Quietly("free" + tag, kind->destroy("sw_h"));
        if (kind->cleanup) code += Quietly("clean" + tag, kind->cleanup("sw_h"));
    }
    if (family) {
        const std::string checked = family->check("sw_h");
        if (!checked.empty())
            code += Quietly("check" + tag, checked + SetG("sw_checked", G("sw_checked") + Num(1) + "add.v.v\n"));
        code += Quietly("free" + tag, family->destroy("sw_h"));
    }
    return code;
}

// The room the cases' game needs (one room for all: CasesOf keeps them apart).
int32_t RoomOf(const std::vector<Case>& cases, size_t first, size_t last) {
    for (size_t i = first; i < last; ++i)
        if (cases[i].kind >= 0 && RoomOf(Kinds()[size_t(cases[i].kind)]) != kPlainRoom) return RoomOf(Kinds()[size_t(cases[i].kind)]);
    return kPlainRoom;
}

// What the cases' kinds need beside their handles (the "|K=NAME" values of their users, the format a
// vertex buffer is begun with, the sound a voice plays), made once at the game's start as the handle
// sweep makes them, and each kind's setup (the bodies a joint joins) once.
std::string FixtureCode(const std::vector<Case>& cases, size_t first, size_t last) {
    // sw_array: the array of strings the string family's "|K=sw_array" entries take.
    std::string code = SetG("sw_inst", "push.v self.id\n") + SetG("sw_array", Array({Str(" "), Str("e")})) + handlesweep::GameFixtures() +
                       handlesweep::RoomFixtures();
    // The list the skeleton's built-ins fill (made in its games alone: a list in every game would be
    // the one a boundary case's ds_list_destroy(0) names).
    if (RoomOf(cases, first, last) == kSkeletonRoom) code += SetG("sw_list", Invoke("ds_list_create"));
    std::set<std::string> setups;
    for (size_t i = first; i < last; ++i)
        if (cases[i].kind >= 0 && !Kinds()[size_t(cases[i].kind)].setup.empty()) setups.insert(Kinds()[size_t(cases[i].kind)].setup);
    int32_t n = 0;
    for (const std::string& setup : setups) code += Quietly("setup" + std::to_string(n++), setup);
    return code;
}

kit::Package SweepGame(const std::vector<Case>& cases, size_t first, size_t last) {
    // An instance of the sweep's own object (object 0, which a wrapped index names) runs no sweep.
    std::string create = Invoke("variable_global_exists", {Str("sw_started")}) + Num(1) + "cmp.v.v eq\nbf sweep_go\nexit.i\nsweep_go:\n" +
                         SetG("sw_started", Num(1)) + SetG("sw_made", Num(0)) + SetG("sw_reached", Num(0)) + SetG("sw_returned", Num(0)) +
                         SetG("sw_checked", Num(0)) + SetG("sw_h", Num(0)) + SetG("sw_flags", Str("")) + FixtureCode(cases, first, last);
    for (size_t i = first; i < last; ++i) create += CaseCode(cases[i], i);
    create += Show(Str("sweep made")) + Show(G("sw_made")) + Show(Str("sweep reached")) + Show(G("sw_reached")) +
              Show(Str("sweep returned")) + Show(G("sw_returned")) + Show(Str("sweep checked")) + Show(G("sw_checked")) + ShowFlags() +
              Show(Str("sweep end")) + EndGame(0) + "exit.i";
    const int32_t room = RoomOf(cases, first, last);
    return handlesweep::SweepPackage(create, room == kPhysicsRoom, room == kSkeletonRoom);
}

// ---- Running and reading what went wrong ---------------------------------------------------------

struct Finding : handlesweep::Failure {
    std::string builtin;
    Case at{};
    bool atEnd = false;  // the game failed after its cases had run (at its end)
};

struct BatchRun {
    bool ok = false;
    long made = 0, reached = 0, returned = 0, checked = 0;  // of a game that ran to its end
    // Of a game that ran to its end: per case, "1"/"0" past its checks or not, "-" its fixture not live,
    // "+"/"." past its checks or not without a fixture.
    std::string flags;
    long lastCase = -1;  // the last case the game started; -1 when it started none
    bool ended = false;  // it printed its end line
    std::vector<std::pair<long, std::string>> slow;  // cases over the time limit, with their time
    Finding finding;
    double cpuSeconds = 0;
};

double ChildCpuSeconds();

BatchRun RunBatch(const std::vector<Case>& cases, size_t first, size_t last) {
    kit::Package game = SweepGame(cases, first, last);
    RunOptions options;
    options.frames = 30;
    options.timeoutSeconds = kGameSeconds;
    options.extraArgs = {"--audio", "wav:" + FreshDir("boundary_wav") + "/mix.wav"};
    if (RoomOf(cases, first, last) == kVideoRoom) handlesweep::PrepareVideo(options);
    GameResult run;
    const double cpuBefore = ChildCpuSeconds();
    {
        // The harness fails the case on a sanitizer's report, quoting the whole output; the sweep
        // reports each finding itself, with its frames.
        ::testing::TestPartResultArray quiet;
        ::testing::ScopedFakeTestPartResultReporter intercept(::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                                                              &quiet);
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        const std::string saved = sanitizer ? sanitizer : "";
        setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "allocator_may_return_null=1:hard_rss_limit_mb=" + std::to_string(kGameMegabytes)).c_str(), 1);
        run = RunGame(game, options);
        if (sanitizer) setenv("ASAN_OPTIONS", saved.c_str(), 1);
        else unsetenv("ASAN_OPTIONS");
    }
    BatchRun batch;
    batch.cpuSeconds = ChildCpuSeconds() - cpuBefore;
    for (size_t i = 0; i < run.lines.size(); ++i) {
        const std::string& line = run.lines[i];
        if (line.size() > 1 && line[0] == '@') batch.lastCase = std::strtol(line.c_str() + 1, nullptr, 10);
        if (line == "sweep end") batch.ended = true;
        if (line.rfind("slow ", 0) == 0)
            batch.slow.push_back({std::strtol(line.c_str() + 5, nullptr, 10), i + 1 < run.lines.size() ? run.lines[i + 1] : ""});
    }
    auto count = [&](const char* marker) {
        const double n = run.NumberOnLineAfter(marker);
        return std::isfinite(n) ? long(n) : 0;
    };
    batch.made = count("sweep made");
    batch.reached = count("sweep reached");
    batch.returned = count("sweep returned");
    batch.checked = count("sweep checked");
    for (const std::string& line : run.lines)
        if (line.rfind("=flags ", 0) == 0) batch.flags += line.substr(7);
    handlesweep::ReadFailure(run, batch.ended, batch.finding, "more than " + std::to_string(kGameMegabytes) + " MB resident");
    batch.ok = batch.finding.what.empty();
    return batch;
}

double ChildCpuSeconds() {
    struct rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

using handlesweep::NextBuiltin;

struct Progress {
    size_t batch = 0;
    int32_t runs = 0;
    long completed = 0, made = 0, reached = 0, returned = 0, checked = 0, familyCases = 0, checkedCases = 0;  // cases with a container, and with a check
    long kindCases = 0, kindMade = 0, fixtureLive = 0, past = 0;  // cases with a kind's handle, those made live; of all live fixtures, those past the checks
    std::map<int32_t, std::pair<std::string, std::string>> flags;  // built-in: its cases' flags, and its kind or family
    double cpuSeconds = 0;
    std::vector<Finding> findings;
};

std::string FindingText(const Finding& f);

// A finding is printed as it is made, so that a long sweep shows what it has found so far.
void Found(Progress& progress, const Finding& f) {
    std::printf("[ boundary ] found: %s\n", FindingText(f).c_str());
    std::fflush(stdout);
    progress.findings.push_back(f);
}

// Runs cases [first, last) in games of at most `batch` cases. A game that stops inside a case is a
// finding for that case's built-in, whose other cases are skipped; one that fails after its cases
// ran is split by built-in until the built-in is found.
void RunCases(const std::vector<Case>& cases, size_t first, size_t last, Progress& progress, const std::string& shard) {
    for (size_t start = first; start < last;) {
        const size_t end = std::min(last, start + progress.batch);
        BatchRun run = RunBatch(cases, start, end);
        ++progress.runs;
        progress.cpuSeconds += run.cpuSeconds;
        std::printf("[ boundary ] %s: cases %zu-%zu of %zu (%.1f s CPU)%s\n", shard.c_str(), start, end - 1, cases.size(), run.cpuSeconds,
                    run.ok ? "" : (" failed: " + run.finding.what.substr(0, 120)).c_str());
        std::fflush(stdout);
        for (const auto& [at, time] : run.slow) {
            if (at < long(start) || at >= long(end)) continue;
            Finding slow;
            slow.at = cases[size_t(at)];
            slow.builtin = RegisteredBuiltins()[size_t(slow.at.builtin)].name;
            slow.what = "call took " + time + " us";
            Found(progress, slow);
        }
        if (run.ok) {
            progress.completed += long(end - start);
            progress.made += run.made;
            progress.reached += run.reached;
            progress.returned += run.returned;
            progress.checked += run.checked;
            if (run.flags.size() != end - start)
                ADD_FAILURE() << shard << ": cases " << start << "-" << end - 1 << ": " << run.flags.size() << " flags, not " << end - start;
            for (size_t i = start; i < end && run.flags.size() == end - start; ++i) {
                const char flag = run.flags[i - start];
                auto& entry = progress.flags[cases[i].builtin];
                entry.first += flag;
                entry.second = cases[i].kind >= 0 ? Kinds()[size_t(cases[i].kind)].name
                                                  : cases[i].family >= 0 ? Families()[size_t(cases[i].family)].name : "";
                if (flag == '0' || flag == '1') ++progress.fixtureLive;
                if (flag == '1') ++progress.past;
                if (cases[i].kind >= 0) {
                    ++progress.kindCases;
                    progress.kindMade += flag == '0' || flag == '1';
                }
            }
            for (size_t i = start; i < end; ++i) {
                if (cases[i].family < 0) continue;
                ++progress.familyCases;
                if (!Families()[size_t(cases[i].family)].check("sw_h").empty()) ++progress.checkedCases;
            }
            start = end;
            continue;
        }
        if (!run.ended && run.lastCase >= long(start) && run.lastCase < long(end)) {
            const Case& c = cases[size_t(run.lastCase)];
            run.finding.at = c;
            run.finding.builtin = RegisteredBuiltins()[size_t(c.builtin)].name;
            Found(progress, run.finding);
            start = NextBuiltin(cases, size_t(run.lastCase));
            continue;
        }
        if (cases[start].builtin == cases[end - 1].builtin || run.lastCase < long(start)) {
            run.finding.at = cases[start];
            run.finding.builtin = RegisteredBuiltins()[size_t(cases[start].builtin)].name;
            run.finding.atEnd = true;
            Found(progress, run.finding);
            start = end;
            continue;
        }
        const size_t mid = handlesweep::SplitAt(cases, start, end);
        RunCases(cases, start, mid, progress, shard);
        RunCases(cases, mid, end, progress, shard);
        start = end;
    }
}

std::string FindingText(const Finding& f) {
    return Describe(f.at) + (f.atEnd ? " [after its cases]" : "") + ": " + f.what + handlesweep::FramesText(f, "at");
}

// Cases per game: a game starts in about a second under the sanitizers and a case costs well under
// a millisecond, so games are large; VANTLE_BOUNDARY_BATCH overrides it.
size_t BatchSize() {
    const char* size = std::getenv("VANTLE_BOUNDARY_BATCH");
    return size && std::atoi(size) > 0 ? size_t(std::atoi(size)) : 600;
}

// The table is swept in shards (built-in index modulo the count), so that the test runner can run
// them side by side and a shard's time stays short: about 65 built-ins and 1,700 cases in 3 games,
// some 7 s of processor time under the sanitizers (under 3 s of it writing the games), under a minute
// on a machine loaded 2.5 times over.
constexpr size_t kShards = 32;

// The share of the cases with a live fixture whose call must get past the argument checks, in percent
// (85-97 % per shard when it was set).
constexpr long kPastPercent = 75;
// The share of the cases with a kind's handle whose handle was live when made, in percent.
constexpr long kKindLivePercent = 90;

// Runs a shard's cases and checks what they reached.
void SweepShard(const Sweep& sweep, const std::string& shard) {
    Progress progress;
    progress.batch = BatchSize();
    // VANTLE_BOUNDARY_CASES=FIRST-LAST runs only those cases of the shard (to look into one game).
    size_t first = 0, last = sweep.cases.size();
    if (const char* range = std::getenv("VANTLE_BOUNDARY_CASES"); range && std::strchr(range, '-')) {
        first = std::min(last, size_t(std::strtoul(range, nullptr, 10)));
        last = std::min(last, size_t(std::strtoul(std::strchr(range, '-') + 1, nullptr, 10)) + 1);
    }
    RunCases(sweep.cases, first, std::max(first, last), progress, shard);
    std::set<std::string> failing;
    for (const Finding& f : progress.findings) failing.insert(f.builtin);
    char cpu[32];
    std::snprintf(cpu, sizeof cpu, "%.1f", progress.cpuSeconds);
    const std::string summary = shard + ": " + std::to_string(sweep.builtins) + " built-ins (" + std::to_string(sweep.withFamily) +
                                " on a live container or resource, " + std::to_string(sweep.withKind) + " on a live handle of another kind), " + std::to_string(sweep.positions) + " argument positions, " +
                                std::to_string(sweep.cases.size()) + " cases in " + std::to_string(progress.runs) + " games, " + cpu +
                                " s CPU; " + std::to_string(failing.size()) + " built-ins failing; of " +
                                std::to_string(progress.completed) + " cases in games that ended, " +
                                std::to_string(progress.reached) + " reached the built-in, " + std::to_string(progress.returned) +
                                " returned, " + std::to_string(progress.made) + " had their container made and " +
                                std::to_string(progress.checked) + " checked";
    std::printf("[ boundary ] %s\n", summary.c_str());
    ::testing::Test::RecordProperty("summary", summary);
    if (const char* log = std::getenv("VANTLE_BOUNDARY_LOG"); log && *log) {
        std::ofstream out(log, std::ios::app);
        out << "SUMMARY " << summary << "\n";
        for (const Finding& f : progress.findings) out << FindingText(f) << "\n";
    }
    for (const Finding& f : progress.findings) ADD_FAILURE() << FindingText(f);
    // Every case of a game that ended reached its built-in and had its container made: fixtures that
    // cannot be made would test nothing. A check may fail where the call emptied or destroyed the
    // container, but most must run.
    // Per built-in, its cases in order (position by position, each through the boundary values): with
    // a fixture 1 past the argument checks, 0 stopped by them, - its fixture not live; without one +
    // past them, . stopped. A built-in none of whose cases got past tests only its checks.
    for (const auto& [b, entry] : progress.flags) {
        const long past = long(std::count_if(entry.first.begin(), entry.first.end(), [](char f) { return f == '1' || f == '+'; }));
        std::printf("[ boundary ] %s on %s: %ld of %zu cases past their checks: %s\n", RegisteredBuiltins()[size_t(b)].name.c_str(),
                    entry.second.empty() ? "no fixture" : entry.second.c_str(), past, entry.first.size(), entry.first.c_str());
    }
    std::printf("[ boundary ] %s: %d built-ins on a handle sweep kind's live handle; %ld cases with a live fixture, %ld past their "
                "argument checks; %ld of %ld kind cases had their handle live\n",
                shard.c_str(), sweep.withKind, progress.fixtureLive, progress.past, progress.kindMade, progress.kindCases);
    std::fflush(stdout);
    EXPECT_EQ(progress.reached, progress.completed);
    EXPECT_EQ(progress.made, progress.familyCases + progress.kindMade);
    // A kind's handle is live when made (a dead fixture would stop every call at the handle check
    // again), but for what an earlier case of the game took away: sprite_delete(-0) deletes sprite 0,
    // from which the font kind is made. Of the cases with a live fixture a stated share got into the
    // built-in's body: the boundary value at the handle's own position, and some at a position checked
    // as a handle or a kind, are stopped by the checks by design.
    EXPECT_GE(progress.kindMade * 100, progress.kindCases * kKindLivePercent);
    EXPECT_GE(progress.past * 100, progress.fixtureLive * kPastPercent);
    if (progress.checkedCases > 0) {
        EXPECT_GT(progress.checked * 2, progress.checkedCases);
    }
}

class BoundarySweepGame : public ::testing::TestWithParam<size_t> {};

TEST_P(BoundarySweepGame, NoBuiltInFailsAtABoundaryValue) {
    const Sweep sweep = CasesOf(GetParam(), kShards);
    // A shard with no built-in has lost the table: it would pass without testing anything.
    ASSERT_GT(sweep.builtins, 0);
    ASSERT_GT(sweep.withFamily, 0);
    SweepShard(sweep, "shard " + std::to_string(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Shards, BoundarySweepGame, ::testing::Range(size_t(0), kShards));

// The built-ins whose fixture needs a room of its own (a physics world, the skeletal sprite, the
// video clip), all of them in games of that room.
class BoundarySweepRoomGame : public ::testing::TestWithParam<int32_t> {};

TEST_P(BoundarySweepRoomGame, NoBuiltInFailsAtABoundaryValue) {
    const Sweep sweep = CasesOf(0, 1, GetParam());
    ASSERT_GT(sweep.builtins, 0);
    SweepShard(sweep, std::string(RoomName(GetParam())) + " room");
}

INSTANTIATE_TEST_SUITE_P(Rooms, BoundarySweepRoomGame, ::testing::Range(int32_t(kPhysicsRoom), int32_t(kRooms)),
                         [](const ::testing::TestParamInfo<int32_t>& info) { return std::string(RoomName(info.param)); });

}  // namespace

}  // namespace BoundarySweep_game
