// The particle built-ins called in any order with hostile arguments: each step of the input picks one
// of the names (or the frame's update of every system, or the depth walk of a room's drawing) and its
// arguments from ids -1 to 3, the int extremes, huge values, NaN and the infinities, so wild numbers,
// missing ids, spawn chains, bad effect kinds, draws of wild particles and the particle maximum meet. It must end without a hang, an abort or a sanitizer report.
#include <cmath>
#include <limits>

#include "Files/Particle/Particle_Draw.h"
#include "Files/Particle/Particle_Main.h"
#include "fuzz/FuzzBuiltins.h"
#include "kit/RuntimeState.h"

namespace {

struct Name {
    const char* name;
    int argc;
};
const Name kNames[] = {
    {"part_type_create", 0}, {"part_type_destroy", 1}, {"part_type_exists", 1}, {"part_type_clear", 1},
    {"part_type_shape", 2}, {"part_type_sprite", 5}, {"part_type_size", 5}, {"part_type_scale", 3},
    {"part_type_life", 3}, {"part_type_step", 3}, {"part_type_death", 3}, {"part_type_speed", 5},
    {"part_type_direction", 5}, {"part_type_orientation", 6}, {"part_type_gravity", 3},
    {"part_type_color_mix", 3}, {"part_type_color_rgb", 7}, {"part_type_color_hsv", 7}, {"part_type_color1", 2},
    {"part_type_color2", 3}, {"part_type_color3", 4}, {"part_type_colour_mix", 3}, {"part_type_colour_rgb", 7},
    {"part_type_colour_hsv", 7}, {"part_type_colour1", 2}, {"part_type_colour2", 3}, {"part_type_colour3", 4},
    {"part_type_alpha1", 2}, {"part_type_alpha2", 3}, {"part_type_alpha3", 4}, {"part_type_blend", 2},
    {"part_system_create", 0}, {"part_system_destroy", 1}, {"part_system_exists", 1}, {"part_system_clear", 1},
    {"part_system_draw_order", 2}, {"part_system_depth", 2}, {"part_system_position", 3},
    {"part_system_automatic_update", 2}, {"part_system_automatic_draw", 2}, {"part_system_update", 1},
    {"part_particles_create", 5}, {"part_particles_create_color", 6}, {"part_particles_create_colour", 6},
    {"part_particles_clear", 1}, {"part_particles_count", 1}, {"part_emitter_create", 1},
    {"part_emitter_destroy", 2}, {"part_emitter_destroy_all", 1}, {"part_emitter_exists", 2},
    {"part_emitter_clear", 2}, {"part_emitter_region", 8}, {"part_emitter_burst", 4}, {"part_emitter_stream", 4},
    {"part_system_drawit", 1}, {"part_system_create_layer", 2}, {"part_system_get_layer", 1},
    {"part_system_layer", 2}, {"effect_create_below", 5}, {"effect_create_above", 5}, {"effect_clear", 0},
};
constexpr int kNameCount = int(sizeof kNames / sizeof kNames[0]);
static_assert(kNameCount == 61);

const double kValues[] = {-1, 0, 1, 2, 3, -2147483648.0, 2147483647.0, std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                          5, -4, 0.5, 100, 14, 12, 1e30, -1e30};
constexpr int kValueCount = int(sizeof kValues / sizeof kValues[0]);

// The particles the input has had alive after its calls, summed: past half a full system the input
// ends. A maximal create still meets the cap (and ends the input), and an update of a system half
// full whose particles spawn can still fill it; under the sanitizers a full system costs seconds to
// create and again to update, so more would let one input run for tens of seconds.
constexpr int64_t kParticleBudget = int64_t(1) << 21;

int64_t LiveParticles() {
    int64_t live = 0;
    for (int32_t system = 0; system <= 3; ++system) live += ParticleSystem_ParticleCount(system);
    return live;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartHostGame("fuzz_particles");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return -1;
    Particle_Reset();
    kit::ResetErrorState();
    size_t at = 0;
    int64_t work = 0;
    auto next = [&]() -> uint32_t { return at < size ? data[at++] : 0; };
    while (at < size) {
        const uint32_t op = next() % uint32_t(kNameCount + 2);
        fuzz::Guarded([&] {
            if (op == uint32_t(kNameCount)) {
                ParticleSystem_UpdateAll();
                return;
            }
            if (op == uint32_t(kNameCount + 1)) {
                for (float d = ParticleSystem_GetMaxDepth(); d > -1e8f; d = ParticleSystem_GetNextDepth(d))
                    ParticleSystem_DrawAtDepth(d);
                return;
            }
            const Name& n = kNames[op];
            fuzz::Value args[8];
            for (int i = 0; i < n.argc; ++i) args[i] = fuzz::Value(kValues[next() % kValueCount]);
            switch (n.argc) {
                case 0: fuzz::Call(n.name); break;
                case 1: fuzz::Call(n.name, {args[0]}); break;
                case 2: fuzz::Call(n.name, {args[0], args[1]}); break;
                case 3: fuzz::Call(n.name, {args[0], args[1], args[2]}); break;
                case 4: fuzz::Call(n.name, {args[0], args[1], args[2], args[3]}); break;
                case 5: fuzz::Call(n.name, {args[0], args[1], args[2], args[3], args[4]}); break;
                case 6: fuzz::Call(n.name, {args[0], args[1], args[2], args[3], args[4], args[5]}); break;
                case 7: fuzz::Call(n.name, {args[0], args[1], args[2], args[3], args[4], args[5], args[6]}); break;
                default: fuzz::Call(n.name, {args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7]});
            }
        });
        kit::ResetErrorState();
        work += LiveParticles();
        if (work > kParticleBudget) break;
    }
    Particle_Reset();
    return 0;
}
