// The particle built-ins. Every id that is out of range or names an empty slot makes the call do
// nothing.
#include "Files/Function/Function_Particle.h"

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Particle/Particle_Draw.h"
#include "Files/Particle/Particle_Effect.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Runner/Runner_GameData.h"
#include "Platform/RValue.h"

namespace {

using ParticleArgs = RValue*;

// Script calls on particle types, systems, emitters and effects are turned into calls on the
// particle engine. Each handler converts its arguments from args, passes them on, and writes a
// result through Number only when the call has one. Setters that take the same kinds of argument
// share a template whose parameter is the engine function, so each use is a separate routine that
// fits the table. Function_Particle_Init walks that table and registers the handlers, some of them
// only for games in the new format.
void Number(RValue* result, double value) { RValue_SetReal(result, value); }

void F_TypeCreate(RValue* r, CInstance*, CInstance*, int32_t, ParticleArgs) { Number(r, ParticleType_Create()); }
void F_TypeDestroy(RValue*, CInstance*, CInstance*, int32_t, ParticleArgs a) { ParticleType_Destroy(PZGI32(a, 0)); }
void F_TypeExists(RValue* r, CInstance*, CInstance*, int32_t, ParticleArgs a) {
    Number(r, ParticleType_Exists(PZGI32(a, 0)) ? 1 : 0);
}
void F_TypeClear(RValue*, CInstance*, CInstance*, int32_t, ParticleArgs a) { ParticleType_Clear(PZGI32(a, 0)); }
void F_TypeShape(RValue*, CInstance*, CInstance*, int32_t, ParticleArgs a) {
    // Reading into locals first fixes the order of conversion to the script's order; within a
    // single call's argument list C++ leaves that order open.
    const int32_t id = PZGI32(a, 0), shape = PZGI32(a, 1);
    ParticleType_Shape(id, shape);
}
void F_TypeSprite(RValue*, CInstance*, CInstance*, int32_t, ParticleArgs a) {
    const int32_t id = PZGI32(a, 0), sprite = PZGI32(a, 1);
    // The three booleans follow the sprite in the order animate, stretch, random.
    const bool animate = PZGB(a, 2), stretch = PZGB(a, 3), random = PZGB(a, 4);
    ParticleType_Sprite(id, sprite, animate, stretch, random);
}

// The setters of four floats after the type id.
template <void (*Set)(int32_t, float, float, float, float)>
void F_Four(RValue*, CInstance*, CInstance*, int32_t, ParticleArgs a) {
    // Serves size, speed and direction; with the id that makes five script arguments.
    const int32_t id = PZGI32(a, 0);
    const float v1 = PZGF(a, 1), v2 = PZGF(a, 2), v3 = PZGF(a, 3), v4 = PZGF(a, 4);
    Set(id, v1, v2, v3, v4);
}
// For setters of two floats after the id: scale, gravity and the two-value alpha.
template <void (*Set)(int32_t, float, float)>
void F_TwoFloats(RValue*, CInstance*, CInstance*, int32_t, ParticleArgs a) {
    const int32_t id = PZGI32(a, 0);
    const float v1 = PZGF(a, 1), v2 = PZGF(a, 2);
    Set(id, v1, v2);
}
// For setters of two whole numbers after the id: life, step and death. The values are converted to
// integers, so these cannot share the float version.
template <void (*Set)(int32_t, int32_t, int32_t)>
void F_TwoInts(RValue*, CInstance*, CInstance*, int32_t, ParticleArgs a) {
    const int32_t id = PZGI32(a, 0), v1 = PZGI32(a, 1), v2 = PZGI32(a, 2);
    Set(id, v1, v2);
}
// Four floats as in F_Four, but the boolean at the end needs a handler of its own.
void F_TypeOrientation(RValue*, CInstance*, CInstance*, int32_t, ParticleArgs a) {
    const int32_t id = PZGI32(a, 0);
    const float v1 = PZGF(a, 1), v2 = PZGF(a, 2), v3 = PZGF(a, 3), v4 = PZGF(a, 4);
    const bool relative = PZGB(a, 5);
    ParticleType_Orientation(id, v1, v2, v3, v4, relative);
}

// Colour mode `Mode` with `Count` integer parameters after the type id.
template <int32_t Mode, int32_t Count>
void F_Colour(RValue*, CInstance*, CInstance*, int32_t, ParticleArgs a) {
    const int32_t id = PZGI32(a, 0);
    // Count is a template argument, so the array has a fixed size and must have at least one
    // element.
    int32_t values[Count];
    // Argument 0 is the type id, so value i comes from argument i + 1. With Count 6, arguments 1
    // to 6 fill values 0 to 5, and the table registers 7 arguments.
    for (int32_t i = 0; i < Count; ++i) values[i] = PZGI32(a, i + 1);
    ParticleType_Colour(id, Mode, values, Count);
}
void F_Alpha1(RValue*, CInstance*, CInstance*, int32_t, ParticleArgs a) {
    const int32_t id = PZGI32(a, 0);
    const float v = PZGF(a, 1);
    ParticleType_Alpha1(id, v);
}
// The only setter of three floats, hence no template; the two-value form goes through F_TwoFloats.
void F_Alpha3(RValue*, CInstance*, CInstance*, int32_t, ParticleArgs a) {
    const int32_t id = PZGI32(a, 0);
    const float v1 = PZGF(a, 1), v2 = PZGF(a, 2), v3 = PZGF(a, 3);
    ParticleType_Alpha3(id, v1, v2, v3);
}
void F_Blend(RValue*, CInstance*, CInstance*, int32_t, ParticleArgs a) {
    const int32_t id = PZGI32(a, 0);
    const bool additive = PZGB(a, 1);
    ParticleType_Blend(id, additive);
}

void F_SystemCreate(RValue* r, CInstance*, CInstance*, int32_t, ParticleArgs) {
    // The same two parameters are the layer id and the persistent flag in F_SystemCreateLayer:
    // here there is no layer, and the system is persistent.
    Number(r, ParticleSystem_Create(-1, true));
}
void F_SystemDestroy(RValue*, CInstance*, CInstance*, int32_t, ParticleArgs a) { ParticleSystem_Destroy(PZGI32(a, 0)); }
void F_SystemExists(RValue* r, CInstance*, CInstance*, int32_t, ParticleArgs a) {
    Number(r, ParticleSystem_Exists(PZGI32(a, 0)) ? 1 : 0);
}
void F_SystemClear(RValue*, CInstance*, CInstance*, int32_t, ParticleArgs a) {
    ParticleSystem_Clear(PZGI32(a, 0), true);
}
// For the on or off settings of a system: draw order, automatic update and automatic draw.
template <void (*Set)(int32_t, bool)>
void F_SystemFlag(RValue*, CInstance*, CInstance*, int32_t, ParticleArgs a) {
    const int32_t id = PZGI32(a, 0);
    const bool on = PZGB(a, 1);
    Set(id, on);
}
void F_SystemDepth(RValue*, CInstance*, CInstance*, int32_t, ParticleArgs a) {
    const int32_t id = PZGI32(a, 0);
    const float depth = PZGF(a, 1);
    ParticleSystem_Depth(id, depth);
}
void F_SystemPosition(RValue*, CInstance*, CInstance*, int32_t, ParticleArgs a) {
    const int32_t id = PZGI32(a, 0);
    const float x = PZGF(a, 1), y = PZGF(a, 2);
    ParticleSystem_Position(id, x, y);
}
void F_SystemUpdate(RValue*, CInstance*, CInstance*, int32_t, ParticleArgs a) { ParticleSystem_Update(PZGI32(a, 0)); }
void F_SystemDrawIt(RValue*, CInstance*, CInstance*, int32_t, ParticleArgs a) { ParticleSystem_Draw(PZGI32(a, 0)); }

// A string names a layer, anything else is an id, both in the room layer built-ins act on.
CLayer* LayerArgument(const RValue* arg) { return layerfn::FindLayer(Layer_GetTargetRoom(), arg); }

// Unlike F_SystemCreate, this puts the system on a layer of the target room and makes it
// persistent only on request.
void F_SystemCreateLayer(RValue* r, CInstance*, CInstance*, int32_t argc, ParticleArgs a) {
    // The layer argument is read on its own before the flag, which keeps the conversions in script
    // order; the lookup comes after both.
    const layerfn::LayerKey key = layerfn::ReadLayer(&a[0]);
    // The count is tested first, so argument 1 is not read when it was not given, and the system
    // is then not persistent.
    const bool persistent = layerfn::GivenCount(argc, a, 1) >= 2 && PZGB(a, 1);
    const CLayer* layer = layerfn::FindLayer(Layer_GetTargetRoom(), key);
    // No system is created when the layer is not found, and the script gets -1 in place of an id.
    if (!layer) return Number(r, -1);
    const int32_t layerId = layer->id;
    Number(r, ParticleSystem_Create(layerId, persistent));
}
void F_SystemGetLayer(RValue* r, CInstance*, CInstance*, int32_t, ParticleArgs a) {
    Number(r, ParticleSystem_GetLayer(PZGI32(a, 0)));
}
// Moves a system to a layer of the target room, named by string or id.
void F_SystemLayer(RValue* r, CInstance*, CInstance*, int32_t, ParticleArgs a) {
    // Written first and not replaced later, so the result is -1 whether or not the layer was
    // found.
    Number(r, -1);
    const int32_t system = PZGI32(a, 0);
    // A layer that is not found leaves the system where it was.
    if (const CLayer* layer = LayerArgument(&a[1])) ParticleSystem_SetLayer(system, layer->id);
}

// Common body of the two effect calls. The extra parameter means it does not fit BuiltinRoutine,
// so the table names the two wrappers below instead.
void F_EffectCreate(RValue*, CInstance*, CInstance*, int32_t, ParticleArgs a, bool below) {
    const int32_t kind = PZGI32(a, 0);
    const float x = PZGF(a, 1), y = PZGF(a, 2);
    const int32_t size = PZGI32(a, 3), colour = PZGI32(a, 4);
    // The engine takes the position last, while the script gives it right after the kind.
    Effect_Create(below, kind, size, colour, x, y);
}
void F_EffectBelow(RValue* r, CInstance* s, CInstance* o, int32_t n, ParticleArgs a) {
    F_EffectCreate(r, s, o, n, a, true);
}
void F_EffectAbove(RValue* r, CInstance* s, CInstance* o, int32_t n, ParticleArgs a) {
    F_EffectCreate(r, s, o, n, a, false);
}
void F_EffectClear(RValue*, CInstance*, CInstance*, int32_t, ParticleArgs) { Effect_Clear(); }

// The script's order is system, x, y, type, number; the engine call takes the position last.
void F_ParticlesCreate(RValue*, CInstance*, CInstance*, int32_t, ParticleArgs a) {
    const int32_t system = PZGI32(a, 0);
    const float x = PZGF(a, 1), y = PZGF(a, 2);
    const int32_t type = PZGI32(a, 3), number = PZGI32(a, 4);
    ParticleSystem_CreateParticles(system, type, number, x, y);
}
void F_ParticlesCreateColour(RValue*, CInstance*, CInstance*, int32_t, ParticleArgs a) {
    const int32_t system = PZGI32(a, 0);
    const float x = PZGF(a, 1), y = PZGF(a, 2);
    // The colour comes before the number, so the number moves from argument 4 in the plain call to
    // argument 5 here.
    const int32_t type = PZGI32(a, 3), colour = PZGI32(a, 4), number = PZGI32(a, 5);
    ParticleSystem_CreateParticlesColour(system, type, colour, number, x, y);
}
void F_ParticlesClear(RValue*, CInstance*, CInstance*, int32_t, ParticleArgs a) {
    ParticleSystem_ClearParticles(PZGI32(a, 0));
}
void F_ParticlesCount(RValue* r, CInstance*, CInstance*, int32_t, ParticleArgs a) {
    Number(r, ParticleSystem_ParticleCount(PZGI32(a, 0)));
}

// The new emitter belongs to the given system. The emitter calls below therefore take the system
// id first and the emitter id second, apart from the one that destroys all of a system's emitters.
void F_EmitterCreate(RValue* r, CInstance*, CInstance*, int32_t, ParticleArgs a) {
    Number(r, ParticleEmitter_Create(PZGI32(a, 0)));
}
void F_EmitterDestroy(RValue*, CInstance*, CInstance*, int32_t, ParticleArgs a) {
    const int32_t system = PZGI32(a, 0), emitter = PZGI32(a, 1);
    ParticleEmitter_Destroy(system, emitter);
}
void F_EmitterDestroyAll(RValue*, CInstance*, CInstance*, int32_t, ParticleArgs a) {
    ParticleEmitter_DestroyAll(PZGI32(a, 0));
}
void F_EmitterExists(RValue* r, CInstance*, CInstance*, int32_t, ParticleArgs a) {
    const int32_t system = PZGI32(a, 0), emitter = PZGI32(a, 1);
    Number(r, ParticleEmitter_Exists(system, emitter) ? 1 : 0);
}
void F_EmitterClear(RValue*, CInstance*, CInstance*, int32_t, ParticleArgs a) {
    const int32_t system = PZGI32(a, 0), emitter = PZGI32(a, 1);
    ParticleEmitter_Clear(system, emitter);
}
void F_EmitterRegion(RValue*, CInstance*, CInstance*, int32_t, ParticleArgs a) {
    const int32_t system = PZGI32(a, 0), emitter = PZGI32(a, 1);
    // Both x bounds come before both y bounds, not corner by corner: a region from 10, 20 to 50,
    // 80 is passed as 10, 50, 20, 80.
    const float x1 = PZGF(a, 2), x2 = PZGF(a, 3), y1 = PZGF(a, 4), y2 = PZGF(a, 5);
    const int32_t shape = PZGI32(a, 6), distribution = PZGI32(a, 7);
    ParticleEmitter_Region(system, emitter, x1, x2, y1, y2, shape, distribution);
}
// Burst and stream take the same four whole numbers and differ only in the engine function called.
template <void (*Emit)(int32_t, int32_t, int32_t, int32_t)>
void F_Emit(RValue*, CInstance*, CInstance*, int32_t, ParticleArgs a) {
    const int32_t system = PZGI32(a, 0), emitter = PZGI32(a, 1), type = PZGI32(a, 2), number = PZGI32(a, 3);
    Emit(system, emitter, type, number);
}

// One row of the table below: a script name and how to register it.
struct ParticleRegistration {
    const char* name;
    BuiltinRoutine entry;
    // Counts every argument, ids included. Most handlers read their arguments without looking at
    // the count, so it must cover the highest index they use: F_EmitterRegion reads up to argument
    // 7 and is registered with 8.
    int32_t argc;
    // When true, the name is registered only if the game header says the game is in the new
    // format.
    bool newFormatOnly;
};

// Both spellings of colour have rows pointing to the same handler, so a change to one must be made
// to the other. For F_Colour the first number is the mode passed to the engine and the second the
// count of values: the calls ending in 1, 2 and 3 use modes 0, 1 and 2, then rgb 3, hsv 4 and mix
// 5. The registered count is one more than the number of values.
const ParticleRegistration kParticleBuiltins[] = {
    {"part_type_create", F_TypeCreate, 0, false},
    {"part_type_destroy", F_TypeDestroy, 1, false},
    {"part_type_exists", F_TypeExists, 1, false},
    {"part_type_clear", F_TypeClear, 1, false},
    {"part_type_shape", F_TypeShape, 2, false},
    {"part_type_sprite", F_TypeSprite, 5, false},
    {"part_type_size", F_Four<ParticleType_Size>, 5, false},
    {"part_type_scale", F_TwoFloats<ParticleType_Scale>, 3, false},
    {"part_type_life", F_TwoInts<ParticleType_Life>, 3, false},
    {"part_type_step", F_TwoInts<ParticleType_Step>, 3, false},
    {"part_type_death", F_TwoInts<ParticleType_Death>, 3, false},
    {"part_type_speed", F_Four<ParticleType_Speed>, 5, false},
    {"part_type_direction", F_Four<ParticleType_Direction>, 5, false},
    {"part_type_orientation", F_TypeOrientation, 6, false},
    {"part_type_gravity", F_TwoFloats<ParticleType_Gravity>, 3, false},
    {"part_type_color_mix", F_Colour<5, 2>, 3, false},
    {"part_type_color_rgb", F_Colour<3, 6>, 7, false},
    {"part_type_color_hsv", F_Colour<4, 6>, 7, false},
    {"part_type_color1", F_Colour<0, 1>, 2, false},
    {"part_type_color2", F_Colour<1, 2>, 3, false},
    {"part_type_color3", F_Colour<2, 3>, 4, false},
    {"part_type_colour_mix", F_Colour<5, 2>, 3, false},
    {"part_type_colour_rgb", F_Colour<3, 6>, 7, false},
    {"part_type_colour_hsv", F_Colour<4, 6>, 7, false},
    {"part_type_colour1", F_Colour<0, 1>, 2, false},
    {"part_type_colour2", F_Colour<1, 2>, 3, false},
    {"part_type_colour3", F_Colour<2, 3>, 4, false},
    {"part_type_alpha1", F_Alpha1, 2, false},
    {"part_type_alpha2", F_TwoFloats<ParticleType_Alpha2>, 3, false},
    {"part_type_alpha3", F_Alpha3, 4, false},
    {"part_type_blend", F_Blend, 2, false},
    {"part_system_create", F_SystemCreate, 0, false},
    {"part_system_destroy", F_SystemDestroy, 1, false},
    {"part_system_exists", F_SystemExists, 1, false},
    {"part_system_clear", F_SystemClear, 1, false},
    {"part_system_draw_order", F_SystemFlag<ParticleSystem_DrawOrder>, 2, false},
    {"part_system_depth", F_SystemDepth, 2, false},
    {"part_system_position", F_SystemPosition, 3, false},
    {"part_system_automatic_update", F_SystemFlag<ParticleSystem_AutomaticUpdate>, 2, false},
    {"part_system_automatic_draw", F_SystemFlag<ParticleSystem_AutomaticDraw>, 2, false},
    {"part_system_update", F_SystemUpdate, 1, false},
    {"part_system_drawit", F_SystemDrawIt, 1, false},
    {"part_system_create_layer", F_SystemCreateLayer, 2, true},
    {"part_system_get_layer", F_SystemGetLayer, 1, true},
    {"part_system_layer", F_SystemLayer, 2, true},
    {"part_particles_create", F_ParticlesCreate, 5, false},
    {"part_particles_create_color", F_ParticlesCreateColour, 6, false},
    {"part_particles_create_colour", F_ParticlesCreateColour, 6, false},
    {"part_particles_clear", F_ParticlesClear, 1, false},
    {"part_particles_count", F_ParticlesCount, 1, false},
    {"part_emitter_create", F_EmitterCreate, 1, false},
    {"part_emitter_destroy", F_EmitterDestroy, 2, false},
    {"part_emitter_destroy_all", F_EmitterDestroyAll, 1, false},
    {"part_emitter_exists", F_EmitterExists, 2, false},
    {"part_emitter_clear", F_EmitterClear, 2, false},
    {"part_emitter_region", F_EmitterRegion, 8, false},
    {"part_emitter_burst", F_Emit<ParticleEmitter_Burst>, 4, false},
    {"part_emitter_stream", F_Emit<ParticleEmitter_Stream>, 4, false},
    {"effect_create_below", F_EffectBelow, 5, false},
    {"effect_create_above", F_EffectAbove, 5, false},
    {"effect_clear", F_EffectClear, 0, false},
};

}  // namespace

// The game header must be filled in before this runs, because the format is tested here and not
// when a script makes the call. For a game in the older format the three layer calls are left out
// and the other rows are registered.
void Function_Particle_Init() {
    for (const ParticleRegistration& r : kParticleBuiltins)
        if (!r.newFormatOnly || g_GameHeader.newFormat) Function_Register(r.name, r.entry, r.argc);
}
