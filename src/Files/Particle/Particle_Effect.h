// The twelve ready-made effects: two engine-owned systems (one below everything, one above) and 35
// engine-owned types configured anew for each effect, with times written for 30 steps a second and
// scaled to the game's real speed.
#pragma once
#include <cstdint>

constexpr int32_t EFFECT_TYPE_COUNT = 35;

// Makes kind 0..11 (explosion, ring, ellipse, firework, smoke, smoke rising, star, spark, flare,
// cloud, rain, snow) at size 0 small, 2 large, else medium; other kinds only make the systems and types.
void Effect_Create(bool below, int32_t kind, int32_t size, int32_t colour, float x, float y);
// Empties both effect systems (the effect built-in and every room change).
void Effect_Clear();
void Effect_Init();
void Effect_CreateTypes();
// A system or type destroyed by the game stops being the effects' own: its slot may next hold one of
// the game's, which the effects must never fill or empty. The next effect makes a new one.
void Effect_ForgetSystem(int32_t id);
void Effect_ForgetType(int32_t id);
// Forgets the systems and types (they are freed with the particle tables).
void Effect_Reset();
// The time scale f of the current speed and the measured frame rate.
double Effect_TimeScale();
// The effect systems (-1 before the first effect or once destroyed) and type `index` (-1 before, or
// once destroyed).
int32_t Effect_System(bool below);
int32_t Effect_Type(int32_t index);
