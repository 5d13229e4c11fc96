// Test kit: the SHDR chunk writer and the kit's GLSL ES sources.
#include "kit/ShaderWriter.h"

#include <memory>

namespace kit {

namespace {

// Writes the text with its NUL here and patches the word at `at` with where it went.
void Text(Out& o, uint32_t at, const std::string& text) {
    // The offset must be taken before the bytes go out, so that it names the first character.
    o.Patch32(at, o.Pos());
    o.Raw(std::vector<uint8_t>(text.begin(), text.end()));
    o.U8(0);
}

}  // namespace

// The callback keeps the shaders by value but the layout by pointer, so a layout that is passed in
// must outlive the building of the package. Null means the caller needs no offsets.
void AddShaders(Package& package, std::vector<ShaderDef> shaders, ShaderLayout* layout) {
    package.AddChunk("SHDR", [shaders = std::move(shaders), layout](Out& o) {
        if (layout) {
            layout->chunk = o.Pos();
            layout->entry.assign(shaders.size(), 0);
        }
        o.U32(uint32_t(shaders.size()));
        const uint32_t table = o.Pos();
        o.Zeros(4 * shaders.size());
        struct Pending {
            uint32_t at;
            std::string text;
        };
        // Texts wait here with the position of the word that will point to them, so that the
        // entries follow one another without strings in between.
        std::vector<Pending> texts;
        for (size_t i = 0; i < shaders.size(); ++i) {
            const ShaderDef& s = shaders[i];
            if (s.absent) continue;
            const uint32_t entry = o.Pos();
            if (layout) layout->entry[i] = entry;
            o.Patch32(table + uint32_t(4 * i), entry);
            // The position is noted before the placeholder is written; the other way round, the
            // patch would hit the next word.
            texts.push_back({o.Pos(), s.name});
            o.U32(0);
            // The top bit says that the block part follows the attributes, so the type keeps 31
            // bits: type 1 with a block gives 0x80000001.
            o.U32((s.type & 0x7FFFFFFFu) | (s.blockVersion ? 0x80000000u : 0u));
            for (const auto* source : {&s.vertex, &s.fragment}) {
                // A source that is not set leaves offset 0, while an empty one gets an offset to a
                // lone NUL.
                if (*source) texts.push_back({o.Pos(), **source});
                o.U32(0);
            }
            o.Zeros(6 * 4);
            o.U32(uint32_t(s.attributes.size()));
            for (const std::string& a : s.attributes) {
                if (!a.empty()) texts.push_back({o.Pos(), a});
                o.U32(0);
            }
            if (s.blockVersion) {
                o.U32(uint32_t(*s.blockVersion));
                // Four (offset, length) pairs and the words 9 to 11, all naming nothing.
                o.Zeros(11 * 4);
            }
        }
        for (const Pending& t : texts) Text(o, t.at, t.text);
        // The texts can end at any byte, so the chunk is padded back to a multiple of 4.
        o.Align(4);
    });
}

ShaderDef Shader(const std::string& name, const std::string& fragment) {
    ShaderDef s;
    s.name = name;
    s.vertex = kShaderVertex;
    s.fragment = fragment;
    // These names must match the attributes that kShaderVertex declares.
    s.attributes = {"in_Position", "in_Colour", "in_TextureCoord"};
    return s;
}

// Fragment sources used with it must declare v_colour and v_uv with these types to read them. Only
// element 4 of the matrix array affects the position.
const char* const kShaderVertex = R"(attribute vec3 in_Position;
attribute vec4 in_Colour;
attribute vec2 in_TextureCoord;
uniform mat4 vt_Matrices[5];
varying vec4 v_colour;
varying vec2 v_uv;
void main() {
    gl_Position = vt_Matrices[4] * vec4(in_Position, 1.0);
    v_colour = in_Colour;
    v_uv = in_TextureCoord;
}
)";

const char* const kShaderUniformColour = R"(precision mediump float;
uniform vec4 u_colour;
varying vec4 v_colour;
varying vec2 v_uv;
void main() {
    gl_FragColor = u_colour;
}
)";

const char* const kShaderTextured = R"(precision mediump float;
uniform sampler2D vt_BaseTexture;
varying vec4 v_colour;
varying vec2 v_uv;
void main() {
    gl_FragColor = v_colour * texture2D(vt_BaseTexture, v_uv);
}
)";

// The result is practically u_second. The small share of u_first keeps that sampler in use, as a
// GLSL compiler may drop a uniform that does not affect the output; 0.001 is under half an 8-bit
// step (about 0.002).
const char* const kShaderTwoSamplers = R"(precision mediump float;
uniform sampler2D u_first;
uniform sampler2D u_second;
varying vec4 v_colour;
varying vec2 v_uv;
void main() {
    gl_FragColor = texture2D(u_second, v_uv) + texture2D(u_first, v_uv) * 0.001;
}
)";

const char* const kShaderThreeSamplers = R"(precision mediump float;
uniform sampler2D vt_BaseTexture;
uniform sampler2D u_first;
uniform sampler2D u_second;
varying vec4 v_colour;
varying vec2 v_uv;
void main() {
    gl_FragColor = texture2D(vt_BaseTexture, v_uv) + (texture2D(u_first, v_uv) + texture2D(u_second, v_uv)) * 0.001;
}
)";

// Adds up the four elements, so each one shows in the result: red 0.25 in all four gives 1.0.
// Alpha is fixed at 1 whatever the array holds.
const char* const kShaderLightsColour = R"(precision mediump float;
uniform vec4 vt_Lights_Colour[4];
varying vec4 v_colour;
varying vec2 v_uv;
void main() {
    vec3 sum = vt_Lights_Colour[0].rgb + vt_Lights_Colour[1].rgb + vt_Lights_Colour[2].rgb + vt_Lights_Colour[3].rgb;
    gl_FragColor = vec4(sum, 1.0);
}
)";

}  // namespace kit
