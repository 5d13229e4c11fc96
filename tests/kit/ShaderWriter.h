// Test kit: the SHDR chunk (shader records with their GLSL ES sources, attribute names and the
// optional extra block) and a few GLSL ES sources the tests and games build their shaders from.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/PackageWriter.h"

namespace kit {

struct ShaderDef {
    std::string name;
    uint32_t type = 2;                      // bits 0-30 of the type word
    std::optional<std::string> vertex;      // nullopt: offset 0
    std::optional<std::string> fragment;
    std::vector<std::string> attributes;    // "" writes offset 0
    std::optional<int32_t> blockVersion;    // set: bit 31 of the type and an extra block of this version
    bool absent = false;                    // a 0 offset in the table
};

// Where the entries landed (package offsets), filled in when the package is built.
struct ShaderLayout {
    uint32_t chunk = 0;              // the chunk's data
    std::vector<uint32_t> entry;     // each entry's first word (0 when absent)
};

// Adds an SHDR chunk holding the shaders (after the built-in chunks). layout, when given, must
// outlive Build().
void AddShaders(Package& package, std::vector<ShaderDef> shaders, ShaderLayout* layout = nullptr);

// GLSL ES sources. The vertex stage draws the built-in textured layout (position, colour, texture
// coordinate) through vt_Matrices; the fragment stages are named by what they output.
extern const char* const kShaderVertex;
// uniform vec4 u_colour: the colour as it is.
extern const char* const kShaderUniformColour;
// vt_BaseTexture times the vertex colour.
extern const char* const kShaderTextured;
// Two samplers, u_first and u_second, and no vt_BaseTexture: drawn from u_second alone.
extern const char* const kShaderTwoSamplers;
// vt_BaseTexture and the two samplers above: drawn from vt_BaseTexture.
extern const char* const kShaderThreeSamplers;
// The sum of vt_Lights_Colour[0..3] (a vec4[4]) with alpha 1.
extern const char* const kShaderLightsColour;

// A shader def with the kit vertex stage and this fragment stage.
ShaderDef Shader(const std::string& name, const std::string& fragment);

}  // namespace kit
