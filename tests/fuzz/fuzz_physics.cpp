// The physics built-ins driven by the input: a physics room with three instances (the first two with
// collision events for each other) runs; each record of the input picks one of the world, fixture,
// body and joint built-ins, the calling instance and the arguments from a table of hostile numbers
// (0, ±1, NaN, ±infinity, huge, instance ids, object indices), and every few calls a frame runs.
// Nothing may abort or trip a sanitizer; run-time errors end only the call that raised them. Every
// body's position, angle and velocities stay finite after each call and frame: a value a script
// passes that leaves a body at NaN or infinity must have been refused.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Physics/Physics_World.h"
#include "Platform/Instance.h"
#include "fuzz/FuzzBuiltins.h"
#include "kit/RuntimeState.h"

namespace {

// The order is part of the input format and of the code below: a record's first byte modulo the
// table's length picks the entry, CallAs knows fixture creation as entry 6 and the joint built-ins
// as 41 to 53, and the input loop knows the gear joint as 47. Adding or moving an entry above any
// of these means changing those numbers, and it gives saved inputs another meaning.
const struct {
    const char* name;
    // Also the number of input bytes a record spends on arguments, one for each. The longest entry
    // has 13, so a record takes at most 15 bytes.
    int argc;
} kNames[] = {
    {"physics_world_create", 1}, {"physics_world_gravity", 2}, {"physics_world_update_speed", 1},
    {"physics_world_update_iterations", 1}, {"physics_world_draw_debug", 1}, {"physics_pause_enable", 1},
    {"physics_fixture_create", 0}, {"physics_fixture_delete", 1}, {"physics_fixture_set_kinematic", 1},
    {"physics_fixture_set_awake", 2}, {"physics_fixture_set_density", 2}, {"physics_fixture_set_restitution", 2},
    {"physics_fixture_set_friction", 2}, {"physics_fixture_set_collision_group", 2}, {"physics_fixture_set_sensor", 2},
    {"physics_fixture_set_linear_damping", 2}, {"physics_fixture_set_angular_damping", 2},
    {"physics_fixture_set_circle_shape", 2}, {"physics_fixture_set_box_shape", 3}, {"physics_fixture_set_edge_shape", 5},
    {"physics_fixture_set_polygon_shape", 1}, {"physics_fixture_set_chain_shape", 2}, {"physics_fixture_add_point", 3},
    {"physics_fixture_bind", 2}, {"physics_fixture_bind_ext", 4}, {"physics_apply_force", 4},
    {"physics_apply_impulse", 4}, {"physics_apply_local_force", 4}, {"physics_apply_local_impulse", 4},
    {"physics_apply_torque", 1}, {"physics_apply_angular_impulse", 1}, {"physics_mass_properties", 4},
    {"physics_draw_debug", 0}, {"physics_test_overlap", 4}, {"physics_remove_fixture", 2},
    {"physics_get_friction", 1}, {"physics_get_density", 1}, {"physics_get_restitution", 1},
    {"physics_set_friction", 2}, {"physics_set_density", 2}, {"physics_set_restitution", 2},
    {"physics_joint_distance_create", 7}, {"physics_joint_rope_create", 8}, {"physics_joint_revolute_create", 11},
    {"physics_joint_prismatic_create", 13}, {"physics_joint_pulley_create", 12}, {"physics_joint_wheel_create", 12},
    {"physics_joint_gear_create", 5}, {"physics_joint_weld_create", 8}, {"physics_joint_friction_create", 7},
    {"physics_joint_enable_motor", 2}, {"physics_joint_get_value", 2}, {"physics_joint_set_value", 3},
    {"physics_joint_delete", 1},
    {"physics_particle_create", 8}, {"physics_particle_delete", 1}, {"physics_particle_delete_region_circle", 3},
    {"physics_particle_delete_region_box", 4}, {"physics_particle_delete_region_poly", 1},
    {"physics_particle_set_flags", 2}, {"physics_particle_set_category_flags", 2}, {"physics_particle_draw", 4},
    {"physics_particle_draw_ext", 9}, {"physics_particle_count", 0}, {"physics_particle_get_data", 2},
    {"physics_particle_get_data_particle", 3}, {"physics_particle_get_max_count", 0},
    {"physics_particle_get_radius", 0}, {"physics_particle_get_density", 0}, {"physics_particle_get_damping", 0},
    {"physics_particle_get_gravity_scale", 0}, {"physics_particle_set_max_count", 1},
    {"physics_particle_set_radius", 1}, {"physics_particle_set_density", 1}, {"physics_particle_set_damping", 1},
    {"physics_particle_set_gravity_scale", 1}, {"physics_particle_group_begin", 12},
    {"physics_particle_group_circle", 2}, {"physics_particle_group_box", 3}, {"physics_particle_group_polygon", 1},
    {"physics_particle_group_add_point", 3}, {"physics_particle_group_end", 0}, {"physics_particle_group_join", 2},
    {"physics_particle_group_delete", 1}, {"physics_particle_group_count", 1}, {"physics_particle_group_get_data", 3},
    {"physics_particle_group_get_mass", 1}, {"physics_particle_group_get_inertia", 1},
    {"physics_particle_group_get_centre_x", 1}, {"physics_particle_group_get_centre_y", 1},
    {"physics_particle_group_get_vel_x", 1}, {"physics_particle_group_get_vel_y", 1},
    {"physics_particle_group_get_ang_vel", 1}, {"physics_particle_group_get_x", 1}, {"physics_particle_group_get_y", 1},
    {"physics_particle_group_get_angle", 1}, {"physics_particle_set_group_flags", 2},
    {"physics_particle_get_group_flags", 1},
};
constexpr int kNameCount = int(sizeof kNames / sizeof kNames[0]);
// Stops the build when an entry is added or removed, as a prompt to check the positions 6, 41 to
// 53 and 47 used below. It cannot notice two entries changing places.
static_assert(kNameCount == 98);
// Past this many particles an input's particles are dropped: a step of a million particles takes
// seconds under the sanitizers.
constexpr int32_t kMostParticles = 20000;

const double kInf = std::numeric_limits<double>::infinity();
// 32 entries, picked by a byte modulo 32: byte 16 gives NaN, byte 19 the first instance's id.
// 1e300 is finite as a double but outside the range of a float, so it tests checks made before a
// value is narrowed. The small whole numbers also name objects, buffers and lists.
const double kValues[] = {0,   1,    -1,  2,      3,      10,     -10,    0.5,    64,     100,    1000, 1e9,
                          -1e9, 1e30, -1e30, 1e300, NAN,   kInf,   -kInf,  100001, 100002, 100003, -2,   0.001,
                          5,   24,   15,  22,     19,     20,     7,      8};

CInstance* s_instances[3];
// The latest fixture and joint ids: ids are never reused, so the input names them relative to these.
double s_lastFixture = 0, s_lastJoint = 0;

// Tells whether the first argument is a fixture id. The 16 characters compared are the whole
// prefix with its last underscore, so physics_remove_fixture does not match and takes its
// arguments from kValues alone.
bool TakesFixture(const char* name) {
    return std::strncmp(name, "physics_fixture_", 16) == 0 && std::strcmp(name, "physics_fixture_create") != 0;
}
// The create calls are left out because their first argument is not a joint. The gear joint takes
// joints as its third and fourth arguments, which the input loop handles by itself.
bool TakesJoint(const char* name) {
    return std::strcmp(name, "physics_joint_enable_motor") == 0 || std::strcmp(name, "physics_joint_get_value") == 0 ||
           std::strcmp(name, "physics_joint_set_value") == 0 || std::strcmp(name, "physics_joint_delete") == 0;
}

// The ids and object indices here are repeated elsewhere: kValues lists 100001 to 100003 so that
// arguments can hit real instances, and LLVMFuzzerInitialize looks the same three ids up.
kit::Package PhysicsHost() {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.gen8.lastInstanceId = 100003;
    p.gen8.roomOrder = {0};
    p.options = kit::OptionsDef{};
    // A collision event that reads the contact: the queries run while the contact is current.
    const std::string read = "push.v self.phy_collision_points\npopz.v\npush.i 0\npush.v self.phy_collision_x[]\npopz.v\n"
                             "push.i 1\npush.v self.phy_col_normal_y[]\npopz.v\nexit.i";
    // An object's place in this list is its index. In each event the 4 is the collision type and
    // the next number the other object's index, so o_a listens for 1 and o_b for 0.
    p.objects = {{.name = "o_a", .events = {{4, 1, p.AddCode("vsl_Object_o_a_Collision_1", read)}}},
                 {.name = "o_b", .events = {{4, 0, p.AddCode("vsl_Object_o_b_Collision_0", read)}}},
                 {.name = "o_c"}};
    kit::RoomDef room{.name = "rm_physics", .width = 320, .height = 240, .speed = 60};
    room.physics = true;
    room.instances = {{.x = 100, .y = 100, .object = 0, .id = 100001},
                      {.x = 110, .y = 140, .object = 1, .id = 100002},
                      {.x = 200, .y = 200, .object = 2, .id = 100003}};
    p.rooms = {room};
    return p;
}

// For set-up only: it passes no calling instance, so it suits built-ins that need none. A missing
// built-in aborts, as that is a broken harness and not a finding about the input. A result that is
// not a real number comes back as -1.
double CallByName(const char* name, std::initializer_list<double> args) {
    BuiltinRoutine routine = nullptr;
    if (!Function_GetInfo(Function_Find(name), nullptr, &routine, nullptr) || !routine) abort();
    std::vector<RValue> slots(args.size());
    size_t k = 0;
    for (double a : args) RValue_SetReal(&slots[k++], a);
    RValue result;
    result.kind = KIND_UNDEFINED;
    routine(&result, nullptr, nullptr, int32_t(slots.size()), slots.empty() ? nullptr : slots.data());
    const double v = result.kind == KIND_REAL ? result.val : -1;
    RValue_Free(&result);
    return v;
}

// Makes one call with the instance as both self and other, then remembers the id of a fixture or
// joint it created so that later records can refer to it.
void CallAs(CInstance* self, int which, const std::vector<double>& values) {
    const int32_t index = Function_Find(kNames[which].name);
    BuiltinFunction* entry = nullptr;
    BuiltinRoutine routine = nullptr;
    if (index < 0 || !Function_GetInfo(index, &entry, &routine, nullptr) || !routine) abort();
    std::vector<RValue> slots(values.size());
    for (size_t i = 0; i < values.size(); ++i) RValue_SetReal(&slots[i], values[i]);
    RValue result;
    result.kind = KIND_UNDEFINED;
    // Frees the result and arguments in a destructor, so they are released even when the routine
    // leaves by an exception. Freeing them after the call instead would leak on each run-time
    // error, and the leak would be reported as a finding.
    struct Release {
        RValue& r;
        std::vector<RValue>& slots;
        ~Release() {
            RValue_Free(&r);
            for (RValue& v : slots) RValue_Free(&v);
        }
    } release{result, slots};
    routine(&result, self, self, int32_t(slots.size()), slots.empty() ? nullptr : slots.data());
    // Results below 1 are not taken as new ids, so a create call that returns such a value leaves
    // the last good id in place.
    if (result.kind == KIND_REAL && result.val >= 1) {
        // The range keeps out physics_world_create and physics_particle_create, which also contain
        // "_create". The name test keeps out entries 50 to 53, such as physics_joint_get_value,
        // whose result would otherwise be stored as a joint id.
        if (which == 6) s_lastFixture = result.val;
        else if (std::strstr(kNames[which].name, "_create") && which >= 41 && which < 54) s_lastJoint = result.val;
    }
}

// Aborts (a finding) when a body of the current world is not finite.
void CheckBodiesFinite(const char* after) {
    PhysicsWorld* w = Room_GetPhysicsWorld(Room_GetCurrent());
    if (!w) return;
    // One bad component is enough to fail. The values are printed before the abort because the
    // stack alone would not show which of them went bad, or after which built-in.
    for (const b2Body* b = w->m_pWorld->GetBodyList(); b; b = b->GetNext()) {
        const b2Vec2 p = b->GetPosition(), v = b->GetLinearVelocity();
        if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(b->GetAngle()) && std::isfinite(v.x) &&
            std::isfinite(v.y) && std::isfinite(b->GetAngularVelocity()))
            continue;
        fprintf(stderr, "fuzz_physics: a body is not finite after %s: position %g %g angle %g velocity %g %g %g\n", after,
                p.x, p.y, b->GetAngle(), v.x, v.y, b->GetAngularVelocity());
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietConsole();
    bool ok = false;
    // ok starts as false and is set only when StartGame returns, so an error that ends this block
    // early is still caught by the check further down.
    fuzz::Guarded([&] {
        ok = fuzz::StartGame(PhysicsHost().Build(), fuzz::FreshDir("bundle"), fuzz::FreshDir("save"));
        fuzz::RunFrames(1);
    });
    for (int i = 0; i < 3; ++i) s_instances[i] = Instance_Find(100001 + i);
    // Small fixed buffers (indices 0 and 1) for the exports, and lists (0: three values, 1: six
    // values, 2: none) for the region polygon.
    fuzz::Guarded([] {
        // Creation order matters: these calls give the indices 0, 1 and 2 that arguments from
        // kValues can name. The buffers hold only 4 and 16 bytes, so an export soon meets their
        // end.
        CallByName("buffer_create", {4, 0, 1});
        CallByName("buffer_create", {16, 0, 1});
        const double three = CallByName("ds_list_create", {}), six = CallByName("ds_list_create", {});
        CallByName("ds_list_create", {});
        for (double v : {10.0, 10.0, 200.0}) CallByName("ds_list_add", {three, v});
        // Three x, y pairs: the triangle (0, 0), (300, 0), (150, 240). The list of three values
        // above ends in half a point.
        for (double v : {0.0, 0.0, 300.0, 0.0, 150.0, 240.0}) CallByName("ds_list_add", {six, v});
    });
    if (!ok || !s_instances[0] || !s_instances[1] || !s_instances[2]) {
        fprintf(stderr, "fuzz_physics: the host game did not start\n");
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return -1;
    kit::ResetErrorState();
    size_t at = 0;
    // Past the end it yields zeros, so a record cut short still gets all its arguments.
    auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    // 256 records of the longest kind take 3840 bytes, which fits the 4096 allowed.
    for (int call = 0; at < size && call < 256; ++call) {
        const int which = next() % kNameCount;
        CInstance* self = s_instances[next() % 3];
        std::vector<double> values;
        for (int a = 0; a < kNames[which].argc; ++a) {
            const uint8_t pick = next();
            // For example, byte 70 gives entry 6, which is -10. Byte 5 as the first argument of a
            // fixture call is replaced below by the last fixture id minus 2. Bytes from 64 up keep
            // the table's value, so bad ids are still tried.
            double v = kValues[pick % (sizeof kValues / sizeof kValues[0])];
            // Low picks name a recent fixture or joint.
            if (pick < 64 && a == 0 && TakesFixture(kNames[which].name)) v = s_lastFixture - pick % 3;
            if (pick < 64 && a == 0 && TakesJoint(kNames[which].name)) v = s_lastJoint - pick % 3;
            if (pick < 64 && (a == 2 || a == 3) && which == 47) v = s_lastJoint - pick % 3;
            values.push_back(v);
        }
        fuzz::Guarded([&] { CallAs(self, which, values); });
        // Checked after every call, not just at the end, so that the report names the built-in
        // that did the damage.
        CheckBodiesFinite(kNames[which].name);
        // The world is fetched again each time because the call just made may have changed it.
        // Dropping the particles here comes before the next frame has to step them.
        if (PhysicsWorld* w = Room_GetPhysicsWorld(Room_GetCurrent()))
            if (w->GetParticleCount() > kMostParticles) w->ResetParticles();
        // Calls 7, 15, 23 and so on are followed by a frame, which lets forces, contacts and
        // joints from several calls act together.
        if (call % 8 == 7) {
            fuzz::Guarded([] { fuzz::RunFrames(1); });
            CheckBodiesFinite("a frame");
        }
    }
    // Inputs with fewer than eight calls reach no frame in the loop, so these are the ones that
    // step their bodies.
    fuzz::Guarded([] { fuzz::RunFrames(2); });
    CheckBodiesFinite("the last frames");
    // Nothing outlives the input: the bodies (with their joints), the fixtures, the world's settings.
    for (CInstance* i : s_instances) Instance_DeletePhysicsBody(i);
    PhysicsFixture::DeleteAll();
    if (PhysicsWorld* w = Room_GetPhysicsWorld(Room_GetCurrent())) {
        // Scripts can change these settings through the physics_world and pause built-ins. Without
        // the reset, a result would depend on the inputs run before it and could not be reproduced
        // alone.
        w->SetGravity(0, 10);
        w->m_paused = false;
        w->m_updateRate = 60;
        w->m_iterations = 10;
        w->m_pixelToMetre = 0.1f;
        w->ResetParticles();
    }
    // The simulation moves and turns the instances, so they get a fixed position and angle for the
    // next input.
    for (CInstance* i : s_instances) i->x = 100, i->y = 100, i->SetImageAngle(0);
    return 0;
}
