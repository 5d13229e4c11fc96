// The particle engine: the type and system tables, particles and emitters of a system, and the
// once-per-frame update. Ids are table slots; an id out of range or naming an empty slot makes every
// operation do nothing (and return its failure value). Main thread only.
#pragma once
#include <cstdint>

#include "Files/Particle/Particle_Class.h"

// A system holds at most this many particles: creates, bursts and spawns stop there. A million is
// far past what a device draws in a frame (64 MB of records), and filling it stays a short pause.
constexpr int32_t PARTICLE_SYSTEM_MAX_PARTICLES = 1 << 20;
constexpr int32_t PARTICLE_SHAPE_COUNT = 14;

// ---- Types ----
int32_t ParticleType_Create();
void ParticleType_Clear(int32_t id);
void ParticleType_Destroy(int32_t id);
bool ParticleType_Exists(int32_t id);
// The record of a type, null for a bad id.
CPartType* ParticleType_Get(int32_t id);
void ParticleType_Shape(int32_t id, int32_t shape);
void ParticleType_Sprite(int32_t id, int32_t sprite, bool animate, bool stretch, bool random);
void ParticleType_Size(int32_t id, float min, float max, float increment, float wiggle);
void ParticleType_Scale(int32_t id, float x, float y);
void ParticleType_Life(int32_t id, int32_t min, int32_t max);
void ParticleType_Step(int32_t id, int32_t number, int32_t type);
void ParticleType_Death(int32_t id, int32_t number, int32_t type);
void ParticleType_Speed(int32_t id, float min, float max, float increment, float wiggle);
void ParticleType_Direction(int32_t id, float min, float max, float increment, float wiggle);
void ParticleType_Orientation(int32_t id, float min, float max, float increment, float wiggle, bool relative);
void ParticleType_Gravity(int32_t id, float amount, float direction);
// Colour mode `mode` (0..5) with its parameters (unused ones keep their values).
void ParticleType_Colour(int32_t id, int32_t mode, const int32_t* values, int32_t valueCount);
void ParticleType_Alpha1(int32_t id, float a);
void ParticleType_Alpha2(int32_t id, float start, float end);
void ParticleType_Alpha3(int32_t id, float start, float middle, float end);
void ParticleType_Blend(int32_t id, bool additive);

// ---- Systems ----
// -1 when the system's layer element cannot be made.
int32_t ParticleSystem_Create(int32_t layerId, bool persistent);
void ParticleSystem_Clear(int32_t id, bool reattach);
void ParticleSystem_Destroy(int32_t id);
bool ParticleSystem_Exists(int32_t id);
CPartSystem* ParticleSystem_Get(int32_t id);
void ParticleSystem_DrawOrder(int32_t id, bool oldToNew);
// Sets the depth and queues the system for moving to a layer of that depth.
void ParticleSystem_Depth(int32_t id, float depth);
void ParticleSystem_Position(int32_t id, float x, float y);
void ParticleSystem_AutomaticUpdate(int32_t id, bool on);
void ParticleSystem_AutomaticDraw(int32_t id, bool on);
// One step of the system: life, death and step spawning; motion; size, colour and alpha; streams.
void ParticleSystem_Update(int32_t id);
// Updates every system with automatic update on, in id order (the last pass of the game step).
void ParticleSystem_UpdateAll();

// ---- Particles and emitters of a system ----
void ParticleSystem_CreateParticles(int32_t system, int32_t type, int32_t number, float x, float y);
void ParticleSystem_CreateParticlesColour(int32_t system, int32_t type, int32_t colour, int32_t number, float x, float y);
void ParticleSystem_ClearParticles(int32_t system);
int32_t ParticleSystem_ParticleCount(int32_t system);
int32_t ParticleEmitter_Create(int32_t system);
void ParticleEmitter_Destroy(int32_t system, int32_t emitter);
void ParticleEmitter_DestroyAll(int32_t system);
bool ParticleEmitter_Exists(int32_t system, int32_t emitter);
void ParticleEmitter_Clear(int32_t system, int32_t emitter);
void ParticleEmitter_Region(int32_t system, int32_t emitter, float xMin, float xMax, float yMin, float yMax,
                            int32_t shape, int32_t distribution);
void ParticleEmitter_Burst(int32_t system, int32_t emitter, int32_t type, int32_t number);
void ParticleEmitter_Stream(int32_t system, int32_t emitter, int32_t type, int32_t number);

// A draw of the region distribution (0 linear and any other value, 1 Gaussian, 2 inverse Gaussian)
// between min and max.
float Particle_RandomRange(int32_t distribution, float min, float max);

// ---- Debug counts ----
// The number in use; *highest = the highest id in use (-1 when none), *length = the table length.
int32_t ParticleType_Count(int32_t* highest, int32_t* length);
int32_t ParticleSystem_Count(int32_t* highest, int32_t* length);
// Emitters in use across all systems.
int32_t ParticleEmitter_Total();

// ---- Start-up and shutdown ----
// Frees all types and systems (pre-initialisation).
void Particle_Reset();
// Frees every system's particles and emitters, then all types and systems, the shape textures and
// the saved layer names, and forgets the effect systems and types (end of game).
void Particle_FreeAll();
