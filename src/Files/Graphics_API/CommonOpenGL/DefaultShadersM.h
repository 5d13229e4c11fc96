// The 28 default programs that stand in for the fixed-function pipeline (vertex colour times
// texture, alpha test, linear fog, per-vertex lights), their sources, the choice of one per draw
// with the uniforms it needs, and the fixed-function light state behind them.
#pragma once
#include <cstdint>

struct ShaderProgram;

// Program-table indices of the default programs, -1 until built. A variant v (0..3) is fog (bit 0)
// plus alpha test (bit 1): 0 + v textured, 4 + v textured for the normal layout, 8 + v untextured,
// 12 + (v | b << 2) lit with 1 << b lights.
constexpr int32_t GR_DEFAULT_PROGRAM_COUNT = 28;
extern int32_t GR_DefaultPrograms[GR_DEFAULT_PROGRAM_COUNT];

void GR_CreateDefaultPrograms();
void GR_ForgetDefaultPrograms();
// prefix + the defines of flags (bit 0 fog, bit 1 alpha test, bits 2-3 the light bucket when
// withLights) + common + main; the caller frees the text (MM_Free).
char* GR_BuildShaderSource(int32_t flags, const char* prefix, const char* common, const char* main, bool withLights);

// Chooses and binds the program for a vertex layout (a built-in code or a custom format id), sets
// its uniforms and enables its attribute arrays; null when no program fits (nothing is drawn).
ShaderProgram* GR_SelectDrawProgram(int32_t format);
// Points the program's attributes at the vertices (data, or offsets from 0 with a buffer bound).
void GR_SetAttributePointers(const ShaderProgram* program, int32_t format, const void* data);
// The attribute arrays GR_SelectDrawProgram enabled; the draw disables them afterwards.
void GR_DisableDrawAttributes();
void GR_SetFogUniforms(ShaderProgram* program);
void GR_SetLightUniforms(ShaderProgram* program, int32_t capacity);

struct GR_Light {
    float colour[4];
    float position[4];  // w = 0 for a direction, 1 for a position
    float range;
    int32_t type;  // 0 directional, 1 point
};
struct GR_LightStateRecord {
    float ambient[4];
    GR_Light lights[8];
    uint8_t enabled;
    int32_t count;  // the larger of the enabled directional and point counts
};
extern GR_LightStateRecord GR_LightState;

void GR_Light_SetAmbient(uint32_t colour);
void GR_Light_SetDirectional(int32_t index, uint32_t colour, float x, float y, float z);
void GR_Light_SetPoint(int32_t index, uint32_t colour, float x, float y, float z, float range);
void GR_Light_Enable(int32_t index, bool on);
// Back to the start: black ambient, every light off and zero but light 0's red.
void GR_Light_Reset();
