// The signed-distance-field text bracket: fonts rasterised as distance fields are drawn with the
// game's shader named "__pz_sdf_shader" (when it has one) under linear filtering.
#pragma once
#include <cstdint>

// Looks the shader up again; called after the package's shaders are loaded.
void Font_InitSDFShader();
// Selects the distance-field shader unless a game shader is set, there is none, or it already is.
void Font_BeginSDF();
// Back to the default shaders and the filtering that was in force, when Font_BeginSDF switched.
void Font_EndSDF();
bool Font_SDFActive();
