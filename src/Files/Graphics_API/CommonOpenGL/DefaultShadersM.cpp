// The default programs: their GLSL sources put together from defines, a common part and a main
// part; building and forgetting them with the device; choosing one per draw from the vertex layout
// and the fog, alpha-test and lighting states; their uniforms and attribute arrays; the light state.
#include "Files/Graphics_API/CommonOpenGL/DefaultShadersM.h"

#include <GLES2/gl2.h>

#include <cstdio>
#include <cstring>

#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexFormatM.h"
#include "Platform/MemoryManager.h"

// GR_CreateDefaultPrograms takes -1 in a group's first slot to mean "not built yet", so the slots
// must start at -1. A zero would pass for program-table index 0.
int32_t GR_DefaultPrograms[GR_DEFAULT_PROGRAM_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
GR_LightStateRecord GR_LightState;

namespace {

// ---- sources -----------------------------------------------------------------------------------

constexpr const char* kVertexPrefix = "#define LOWPREC lowp\n";
// GLSL ES gives fragment shaders no default float precision, so the precision line must come
// before the first float declaration. Vertex shaders do have a default, which is why their prefix
// lacks it.
constexpr const char* kFragmentPrefix = "precision mediump float;\n#define HIGHPREC highp\n#define LOWPREC lowp\n";

// The fog factor is linear and unclamped: with start 100 and range 200 a view depth of 150 gives
// 50 * 0.005 = 0.25. DoFog clamps it per pixel, after interpolation. Lighting negates the normal
// because light vectors run from the light towards the surface, so a face turned against the light
// gets a positive dot product. Point lights do not fade, they cut off at their range. Ambient is
// added after the vertex colour has been multiplied in, and alpha comes from the vertex unlit. The
// #ifndef lets the MAX_VS_LIGHTS that GR_BuildShaderSource puts in front win.
constexpr const char* kVertexCommon = R"(#define MATRIX_VIEW 0
#define MATRIX_PROJECTION 1
#define MATRIX_WORLD 2
#define MATRIX_WORLD_VIEW 3
#define MATRIX_WORLD_VIEW_PROJECTION 4
#define MATRICES_MAX 5
uniform mat4 vt_Matrices[MATRICES_MAX];
uniform bool vt_LightingEnabled;
uniform bool vt_VS_FogEnabled;
uniform float vt_FogStart;
uniform float vt_RcpFogRange;
#ifndef MAX_VS_LIGHTS
#define MAX_VS_LIGHTS 8
#endif
struct LightEnv {
    vec4 ambientcol;
    vec4 m_dirLights_dir[MAX_VS_LIGHTS];
    vec4 m_dirLights_diffusecol[MAX_VS_LIGHTS];
    vec4 m_pointLights_posrange[MAX_VS_LIGHTS];
    vec4 m_pointLights_diffusecol[MAX_VS_LIGHTS];
};
uniform LightEnv u_LightEnv;
float CalcFogFactor(vec4 pos) {
#ifdef USE_FOG
    vec4 viewpos = vt_Matrices[MATRIX_WORLD_VIEW] * pos;
    return (viewpos.z - vt_FogStart) * vt_RcpFogRange;
#else
    return 0.0;
#endif
}
vec4 DoDirLight(vec3 ws_normal, vec4 dir, vec4 diffusecol) {
    return max(0.0, dot(ws_normal, dir.xyz)) * diffusecol;
}
vec4 DoPointLight(vec3 ws_pos, vec3 ws_normal, vec4 posrange, vec4 diffusecol) {
    vec3 diffvec = ws_pos - posrange.xyz;
    float veclen = length(diffvec);
    diffvec /= veclen;
    float atten = veclen < posrange.w ? 1.0 : 0.0;
    return max(0.0, dot(ws_normal, diffvec)) * atten * diffusecol;
}
vec4 DoLighting(vec4 vertexcolour, vec4 objectspacepos, vec3 objectspacenormal) {
    vec3 ws_normal = -normalize((vt_Matrices[MATRIX_WORLD] * vec4(objectspacenormal, 0.0)).xyz);
    vec3 ws_pos = (vt_Matrices[MATRIX_WORLD] * objectspacepos).xyz;
    vec4 accumcol = vec4(0.0);
    for (int i = 0; i < MAX_VS_LIGHTS; i++)
        accumcol += DoDirLight(ws_normal, u_LightEnv.m_dirLights_dir[i], u_LightEnv.m_dirLights_diffusecol[i]);
    for (int i = 0; i < MAX_VS_LIGHTS; i++)
        accumcol += DoPointLight(ws_pos, ws_normal, u_LightEnv.m_pointLights_posrange[i],
                                 u_LightEnv.m_pointLights_diffusecol[i]);
    accumcol *= vertexcolour;
    accumcol += u_LightEnv.ambientcol;
    accumcol = min(vec4(1.0), accumcol);
    accumcol.a = vertexcolour.a;
    return accumcol;
}
)";

// Needs kVertexCommon in front of it for vt_Matrices and CalcFogFactor. gl_PointSize is set
// because the same program may draw points, whose size is undefined when the shader leaves it
// unwritten.
constexpr const char* kVertexTextured = R"(attribute vec3 in_Position;
attribute LOWPREC vec4 in_Colour;
attribute vec2 in_TextureCoord;
varying vec2 v_vTexcoord;
varying vec4 v_vColour;
varying float v_fFog;
void main() {
    vec4 pos = vec4(in_Position, 1.0);
    gl_Position = vt_Matrices[MATRIX_WORLD_VIEW_PROJECTION] * pos;
    gl_PointSize = 1.0;
    v_vColour = in_Colour;
    v_vTexcoord = in_TextureCoord;
    v_fFog = CalcFogFactor(pos);
}
)";

constexpr const char* kVertexUntextured = R"(attribute vec3 in_Position;
attribute LOWPREC vec4 in_Colour;
varying vec4 v_vColour;
varying float v_fFog;
void main() {
    vec4 pos = vec4(in_Position, 1.0);
    gl_Position = vt_Matrices[MATRIX_WORLD_VIEW_PROJECTION] * pos;
    gl_PointSize = 1.0;
    v_vColour = in_Colour;
    v_fFog = CalcFogFactor(pos);
}
)";

// The one vertex main that reads in_Normal and calls DoLighting. Its varyings match those of
// kVertexTextured, so both link with kFragmentTextured.
constexpr const char* kVertexLit = R"(attribute vec3 in_Position;
attribute vec3 in_Normal;
attribute LOWPREC vec4 in_Colour;
attribute vec2 in_TextureCoord;
varying vec2 v_vTexcoord;
varying vec4 v_vColour;
varying float v_fFog;
void main() {
    vec4 pos = vec4(in_Position, 1.0);
    gl_Position = vt_Matrices[MATRIX_WORLD_VIEW_PROJECTION] * pos;
    gl_PointSize = 1.0;
    v_vColour = DoLighting(in_Colour, pos, in_Normal);
    v_vTexcoord = in_TextureCoord;
    v_fFog = CalcFogFactor(pos);
}
)";

// A pixel whose alpha equals the reference is discarded too, since the test is <=. Fog changes
// red, green and blue but not alpha. Both features are switched by defines, so a variant without
// one does no work for it; a uniform that a program does not use has location -1 in GL, hence the
// >= 0 tests before the uploads.
constexpr const char* kFragmentCommon = R"(uniform sampler2D vt_BaseTexture;
uniform bool vt_PS_FogEnabled;
uniform LOWPREC vec4 vt_FogColour;
uniform bool vt_AlphaTestEnabled;
uniform LOWPREC float vt_AlphaRefValue;
void DoAlphaTest(vec4 col) {
#ifdef USE_ALPHATEST
    if (col.a <= vt_AlphaRefValue) discard;
#endif
}
void DoFog(inout vec4 col, float fogval) {
#ifdef USE_FOG
    col.rgb = mix(col.rgb, vt_FogColour.rgb, clamp(fogval, 0.0, 1.0));
#endif
}
)";

// Texture coordinates ask for highp because mediump can be too coarse to pick single texels on a
// large texture. The alpha test runs before the fog, on the product of vertex colour and texel.
constexpr const char* kFragmentTextured = R"(varying HIGHPREC vec2 v_vTexcoord;
varying vec4 v_vColour;
varying float v_fFog;
void main() {
    vec4 col = v_vColour * texture2D(vt_BaseTexture, v_vTexcoord);
    DoAlphaTest(col);
    DoFog(col, v_fFog);
    gl_FragColor = col;
}
)";

constexpr const char* kFragmentUntextured = R"(varying vec4 v_vColour;
varying float v_fFog;
void main() {
    vec4 col = v_vColour;
    DoAlphaTest(col);
    DoFog(col, v_fFog);
    gl_FragColor = col;
}
)";

// One group of default programs: its first index, how many, and its sources.
struct ProgramGroup {
    // The loop counter over count doubles as the flags for GR_BuildShaderSource, so 4 programs
    // cover fog and alpha test, and 16 cover those times four light buckets. The ranges must not
    // overlap and must stay below GR_DEFAULT_PROGRAM_COUNT.
    int32_t first, count;
    const char* vertexMain;
    const char* fragmentMain;
    bool withLights;
};
// Built in this order.
constexpr ProgramGroup kGroups[] = {
    {0, 4, kVertexTextured, kFragmentTextured, false},
    {4, 4, kVertexTextured, kFragmentTextured, false},
    {12, 16, kVertexLit, kFragmentTextured, true},
    {8, 4, kVertexUntextured, kFragmentUntextured, false},
};

// ---- choice ------------------------------------------------------------------------------------

// Program light capacity and bucket by light count 0..8.
constexpr int32_t kLightCapacity[9] = {1, 1, 2, 4, 4, 8, 8, 8, 8};
// Must stay in step with kLightCapacity: the capacity is 1 << bucket, the same shift
// GR_BuildShaderSource uses for MAX_VS_LIGHTS. Three lights give bucket 2 and capacity 4. If the
// tables disagreed, the uploads would no longer match the length of the shader's arrays.
constexpr int32_t kLightBucket[9] = {0, 0, 1, 2, 2, 3, 3, 3, 3};

// One bit per kind of vertex input. A default program is chosen by comparing the whole set for
// equality, so each kind needs a bit of its own.
enum Inputs : uint32_t { IN_POSITION = 1, IN_COLOUR = 2, IN_NORMAL = 4, IN_TEXCOORD = 8 };
constexpr uint32_t kAllInputs = IN_POSITION | IN_COLOUR | IN_NORMAL | IN_TEXCOORD;

// Locations switched on for the current draw, so that GR_DisableDrawAttributes can switch off
// exactly those.
int32_t s_Enabled[32];
int32_t s_EnabledCount = 0;

void EnableArray(int32_t location) {
    // A negative location means the program has no such attribute. Once the table is full further
    // arrays stay off, because they could not be recorded for switching off later.
    if (location < 0 || s_EnabledCount >= int32_t(sizeof s_Enabled / sizeof s_Enabled[0])) return;
    glEnableVertexAttribArray(GLuint(location));
    s_Enabled[s_EnabledCount++] = location;
}

// The built-in attribute location for a vertex-format usage, -1 for none.
int32_t LocationOfUsage(const ShaderProgram* p, int32_t usage) {
    switch (usage) {
        case 1: return p->inPosition;
        case 2: return p->inColour;
        case 3: return p->inNormal;
        case 4: return p->inTextureCoord;
        default: return -1;
    }
}

// The element of a format with this usage and usage index, or -1.
int32_t ElementOf(const VertexFormat* f, int32_t usage, int32_t usageIndex) {
    // elements and glInfo run in parallel: the usage sits in one and the usage index in the other,
    // under the same e. The first match wins.
    for (int32_t e = 0; e < f->count; ++e)
        if (f->elements[e].usage == usage && f->glInfo[e].usageIndex == usageIndex) return e;
    return -1;
}

// These three codes are tested before VertexFormat_Find is asked, so a registered format must not
// have the id 16, 24 or 36: its vertices would be read as the built-in layout.
bool IsBuiltinLayout(int32_t format) {
    return format == GR_LAYOUT_COLOUR || format == GR_LAYOUT_TEXTURED || format == GR_LAYOUT_NORMAL;
}

void Pointer(int32_t location, int32_t components, uint32_t type, bool normalised, int32_t stride, const void* base,
             int32_t offset) {
    if (location < 0) return;
    // With a buffer object bound the base is 0 and the pointer is an offset into it.
    const void* at = reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(base) + uintptr_t(offset));
    glVertexAttribPointer(GLuint(location), components, type, normalised ? GL_TRUE : GL_FALSE, stride, at);
}

}  // namespace

// The defines go between prefix and common because the common part tests them with #ifdef. Flags
// 13 (binary 1101) with lights gives USE_FOG, no USE_ALPHATEST and MAX_VS_LIGHTS 1 << 3 = 8.
char* GR_BuildShaderSource(int32_t flags, const char* prefix, const char* common, const char* main, bool withLights) {
    // The three lines need at most 16 + 22 + 24 = 62 characters. snprintf returns the length it
    // wanted, not what fitted, so used could pass the end if longer defines were added without
    // enlarging this.
    char defines[128] = "";
    size_t used = 0;
    if (flags & 1) used += size_t(std::snprintf(defines + used, sizeof defines - used, "#define USE_FOG\n"));
    if (flags & 2) used += size_t(std::snprintf(defines + used, sizeof defines - used, "#define USE_ALPHATEST\n"));
    if (withLights)
        std::snprintf(defines + used, sizeof defines - used, "#define MAX_VS_LIGHTS %d\n", 1 << ((flags >> 2) & 3));
    const size_t a = std::strlen(prefix), b = std::strlen(defines), c = std::strlen(common), d = std::strlen(main);
    auto* text = static_cast<char*>(MM_Alloc(a + b + c + d + 1));
    std::memcpy(text, prefix, a);
    std::memcpy(text + a, defines, b);
    std::memcpy(text + a + b, common, c);
    // The extra byte copies the terminator of the main part, which ends the whole text.
    std::memcpy(text + a + b + c, main, d + 1);
    return text;
}

void GR_CreateDefaultPrograms() {
    for (const ProgramGroup& g : kGroups) {
        // Makes a repeated call harmless: a group whose first slot is filled is left alone.
        // GR_D3D_InitDevice calls this on every device start.
        if (GR_DefaultPrograms[g.first] != -1) continue;
        for (int32_t i = 0; i < g.count; ++i) {
            char* vs = GR_BuildShaderSource(i, kVertexPrefix, kVertexCommon, g.vertexMain, g.withLights);
            char* fs = GR_BuildShaderSource(i, kFragmentPrefix, kFragmentCommon, g.fragmentMain, g.withLights);
            // Most games draw with a few of the 28: each builds on its first draw, not at start.
            GR_DefaultPrograms[g.first + i] = ShaderProgram_AddDeferred(vs, fs);
            // The texts belong to this loop and end here although the program is built later, so
            // this relies on ShaderProgram_AddDeferred not holding on to the two pointers.
            MM_Free(vs);
            MM_Free(fs);
        }
    }
}

// Drops the indices without freeing any program; the caller sees to that. Without this step the
// next GR_CreateDefaultPrograms would skip every group and draws would use stale indices.
void GR_ForgetDefaultPrograms() {
    for (int32_t& p : GR_DefaultPrograms) p = -1;
}

// Reduces the layout to a set of inputs, takes the current shader or else a default program, then
// sets uniforms and enables arrays. A draw passes the returned program and the same format to
// GR_SetAttributePointers, and ends with GR_DisableDrawAttributes.
ShaderProgram* GR_SelectDrawProgram(int32_t format) {
    // Empties the list without touching GL, so the previous draw must already have disabled its
    // arrays.
    s_EnabledCount = 0;
    const VertexFormat* custom = IsBuiltinLayout(format) ? nullptr : VertexFormat_Find(format);
    // A code that is neither a built-in layout nor a registered format has no layout to read the
    // vertices with: nothing is drawn.
    if (!custom && !IsBuiltinLayout(format)) return nullptr;
    uint32_t inputs = 0;
    if (custom) {
        for (int32_t e = 0; e < custom->count; ++e) {
            switch (custom->elements[e].usage) {
                case 1: inputs |= IN_POSITION; break;
                case 2: inputs |= IN_COLOUR; break;
                case 3: inputs |= IN_NORMAL; break;
                case 4: inputs |= IN_TEXCOORD; break;
                // Other usages do not count towards the choice, so a format with extra elements
                // still gets a default program if its known inputs fit one.
                default: break;
            }
        }
    } else if (format == GR_LAYOUT_COLOUR) {
        inputs = IN_POSITION | IN_COLOUR;
    } else if (format == GR_LAYOUT_TEXTURED) {
        inputs = IN_POSITION | IN_COLOUR | IN_TEXCOORD;
    } else {
        inputs = kAllInputs;
    }

    ShaderProgram* p = ShaderProgram_Get(ShaderProgram_CurrentIndex());
    int32_t lightCapacity = 0;
    if (p) {
        // A current shader without a usable GL program drops the draw; it does not fall back to a
        // default program.
        if (p->program < 0) return nullptr;
        ShaderProgram_Use(p->program);
    } else {
        // Fog alone gives 1, alpha test alone 2, both 3.
        const int32_t v = (GR_Mirrors.fog ? 1 : 0) | (GR_Mirrors.alphaTest ? 2 : 0);
        int32_t index;
        if (inputs == kAllInputs) {
            if (GR_Mirrors.lighting) {
                const int32_t count = GR_LightState.count < 0 ? 0 : GR_LightState.count > 8 ? 8 : GR_LightState.count;
                // Shift binds tighter than |. With fog on, alpha test off and three lights the
                // bucket is 2, so this is 12 + (1 | 8) = 21, a program built for 4 lights of each
                // kind.
                index = 12 + (v | kLightBucket[count] << 2);
                lightCapacity = kLightCapacity[count];
            } else {
                // Same sources as programs 0 to 3: the normal is in the vertices but the shader
                // does not read it.
                index = 4 + v;
            }
        } else if (inputs == (IN_POSITION | IN_COLOUR | IN_TEXCOORD)) {
            index = v;
        } else if (inputs == (IN_POSITION | IN_COLOUR)) {
            index = 8 + v;
        } else {
            // Any other set, such as position and texture coordinate without colour, has no
            // default program.
            return nullptr;
        }
        p = ShaderProgram_Get(GR_DefaultPrograms[index]);
        // Default programs are added deferred, so readiness is asked before p->program is used. A
        // program that is not ready means no draw.
        if (!ShaderProgram_Ready(p)) return nullptr;
        ShaderProgram_Use(p->program);
        // GL keeps uniform values per program, so each program remembers the matrix version it
        // last received. Switching back to a program costs no upload unless the matrices have
        // changed since.
        if (p->matrixVersion != int64_t(GR_MatrixVersion)) {
            if (p->uniforms[SU_MATRICES] >= 0)
                glUniformMatrix4fv(p->uniforms[SU_MATRICES], GR_MATRIX_COUNT, GL_FALSE, GR_D3D_GetMatrices());
            p->matrixVersion = int64_t(GR_MatrixVersion);
        }
    }

    if (GR_Mirrors.fog) GR_SetFogUniforms(p);
    if (GR_Mirrors.alphaTest) {
        if (p->uniforms[SU_ALPHA_TEST_ENABLED] >= 0) glUniform1i(p->uniforms[SU_ALPHA_TEST_ENABLED], 1);
        if (p->uniforms[SU_ALPHA_REF_VALUE] >= 0) glUniform1f(p->uniforms[SU_ALPHA_REF_VALUE], GR_Mirrors.alphaRef);
    }
    // The capacity stays 0 unless a lit default program was chosen above, so the other programs
    // skip this.
    if (lightCapacity > 0) GR_SetLightUniforms(p, lightCapacity);

    // With an attribute list, attributes and elements are matched by usage and usage index, which
    // lets a shader read two elements of the same usage. Otherwise the four built-in locations
    // serve.
    if (custom && p->attributes) {
        for (int32_t a = 0; a < p->attributeCount; ++a) {
            const ShaderAttribute& at = p->attributes[a];
            // An attribute the format does not supply stays disabled, and GL then feeds the shader
            // a constant instead of reading memory past the vertex.
            if (at.location >= 0 && ElementOf(custom, at.usage, at.usageIndex) >= 0) EnableArray(at.location);
        }
    } else {
        if (inputs & IN_POSITION) EnableArray(p->inPosition);
        if (inputs & IN_NORMAL) EnableArray(p->inNormal);
        if (inputs & IN_COLOUR) EnableArray(p->inColour);
        if (inputs & IN_TEXCOORD) EnableArray(p->inTextureCoord);
    }
    return p;
}

// Must choose between attribute list and built-in locations just as GR_SelectDrawProgram does. An
// array enabled there but given no pointer here would read from wherever an earlier draw left it.
void GR_SetAttributePointers(const ShaderProgram* p, int32_t format, const void* data) {
    if (!IsBuiltinLayout(format)) {
        const VertexFormat* f = VertexFormat_Find(format);
        if (!f) return;
        if (p->attributes) {
            for (int32_t a = 0; a < p->attributeCount; ++a) {
                const ShaderAttribute& at = p->attributes[a];
                const int32_t e = ElementOf(f, at.usage, at.usageIndex);
                if (e < 0) continue;
                const VertexFormatGLInfo& g = f->glInfo[e];
                Pointer(at.location, g.components, g.glType, g.normalised, f->stride, data, f->elements[e].offset);
            }
            return;
        }
        // From the last element to the first, so that of two with one usage the first declared wins.
        for (int32_t e = f->count - 1; e >= 0; --e) {
            const VertexFormatGLInfo& g = f->glInfo[e];
            Pointer(LocationOfUsage(p, f->elements[e].usage), g.components, g.glType, g.normalised, f->stride, data,
                    f->elements[e].offset);
        }
        return;
    }
    const int32_t stride = format;
    Pointer(p->inPosition, 3, GL_FLOAT, false, stride, data, 0);
    // The 36 bytes are position 0 to 11, normal 12 to 23, colour 24 to 27 and texture coordinate
    // 28 to 35.
    if (format == GR_LAYOUT_NORMAL) {
        Pointer(p->inNormal, 3, GL_FLOAT, false, stride, data, 12);
        Pointer(p->inColour, 4, GL_UNSIGNED_BYTE, true, stride, data, 24);
        Pointer(p->inTextureCoord, 2, GL_FLOAT, false, stride, data, 28);
    } else {
        // Without a normal the colour follows the position directly, as in GR_Vertex16 and
        // GR_Vertex24. Its four bytes are normalised, so 255 reaches the shader as 1.0.
        Pointer(p->inColour, 4, GL_UNSIGNED_BYTE, true, stride, data, 12);
        if (format == GR_LAYOUT_TEXTURED) Pointer(p->inTextureCoord, 2, GL_FLOAT, false, stride, data, 16);
    }
}

// An array left enabled would still be fetched by the next draw, through a pointer to vertices
// that may be gone.
void GR_DisableDrawAttributes() {
    for (int32_t i = 0; i < s_EnabledCount; ++i) glDisableVertexAttribArray(GLuint(s_Enabled[i]));
    s_EnabledCount = 0;
}

void GR_SetFogUniforms(ShaderProgram* p) {
    const int32_t* u = p->uniforms;
    const int32_t on = GR_Mirrors.fog ? 1 : 0;
    if (u[SU_VS_FOG_ENABLED] >= 0) glUniform1i(u[SU_VS_FOG_ENABLED], on);
    if (u[SU_PS_FOG_ENABLED] >= 0) glUniform1i(u[SU_PS_FOG_ENABLED], on);
    if (u[SU_FOG_START] >= 0) glUniform1f(u[SU_FOG_START], GR_Mirrors.fogStart);
    const float range = GR_Mirrors.fogEnd - GR_Mirrors.fogStart;
    // Start 100 and end 300 give 0.005. An empty or reversed range gives 1 instead of a division
    // by zero or a negative slope, so fog goes from none to full within one unit past the start.
    if (u[SU_RCP_FOG_RANGE] >= 0) glUniform1f(u[SU_RCP_FOG_RANGE], range > 0.0f ? 1.0f / range : 1.0f);
    if (u[SU_FOG_COLOUR] >= 0) glUniform4fv(u[SU_FOG_COLOUR], 1, GR_Mirrors.fogColour);
}

// Packs the enabled lights, which may sit in any of the eight slots, into two gapless arrays, one
// per kind. Capacity must be the MAX_VS_LIGHTS the program was compiled with.
void GR_SetLightUniforms(ShaderProgram* p, int32_t capacity) {
    const int32_t k = capacity < 1 ? 1 : capacity > 8 ? 8 : capacity;
    float dir[8][4], dirColour[8][4], pos[8][4], posColour[8][4];
    int32_t directional = 0, point = 0;
    for (int32_t i = 0; i < 8; ++i) {
        if (!(GR_LightState.enabled & (1u << i))) continue;
        const GR_Light& l = GR_LightState.lights[i];
        float(*slot)[4] = nullptr;
        float(*colour)[4] = nullptr;
        // Lights beyond the capacity are skipped. That does not happen for a capacity chosen by
        // GR_SelectDrawProgram, because it covers the larger of the two counts.
        if (l.type == 0 && directional < k) {
            slot = &dir[directional];
            colour = &dirColour[directional++];
        } else if (l.type == 1 && point < k) {
            slot = &pos[point];
            colour = &posColour[point++];
        } else {
            continue;
        }
        (*slot)[0] = l.position[0];
        (*slot)[1] = l.position[1];
        (*slot)[2] = l.position[2];
        (*slot)[3] = l.range;
        std::memcpy(*colour, l.colour, sizeof *colour);
    }
    // The shader loops over its whole array, so unused slots are filled too: the black colour
    // makes them add nothing. Without this, uninitialised stack values would be uploaded.
    for (int32_t i = directional; i < k; ++i) {
        const float empty[4] = {0, 1, 0, 1};
        std::memcpy(dir[i], empty, sizeof empty);
        std::memset(dirColour[i], 0, sizeof dirColour[i]);
    }
    for (int32_t i = point; i < k; ++i) {
        const float empty[4] = {0, 1, 0, 1};
        std::memcpy(pos[i], empty, sizeof empty);
        std::memset(posColour[i], 0, sizeof posColour[i]);
    }
    const int32_t* u = p->uniforms;
    if (u[SU_LIGHT_AMBIENT] >= 0) glUniform4fv(u[SU_LIGHT_AMBIENT], 1, GR_LightState.ambient);
    // k counts vec4 elements, not floats, here and in the three uploads after it.
    if (u[SU_LIGHT_DIR] >= 0) glUniform4fv(u[SU_LIGHT_DIR], k, &dir[0][0]);
    if (u[SU_LIGHT_DIR_COLOUR] >= 0) glUniform4fv(u[SU_LIGHT_DIR_COLOUR], k, &dirColour[0][0]);
    if (u[SU_LIGHT_POS_RANGE] >= 0) glUniform4fv(u[SU_LIGHT_POS_RANGE], k, &pos[0][0]);
    if (u[SU_LIGHT_POS_COLOUR] >= 0) glUniform4fv(u[SU_LIGHT_POS_COLOUR], k, &posColour[0][0]);
}

// ---- light state -------------------------------------------------------------------------------

namespace {
// Red is the lowest byte: 0x0000FF becomes (1, 0, 0, 1). The top byte is ignored and alpha is
// always 1.
void ColourOf(float out[4], uint32_t colour) {
    out[0] = float(colour & 0xFF) / 255.0f;
    out[1] = float((colour >> 8) & 0xFF) / 255.0f;
    out[2] = float((colour >> 16) & 0xFF) / 255.0f;
    out[3] = 1.0f;
}
// A light that changes kind while enabled changes the counts too.
void Recount();
// Runs the reset during static initialisation, so the light state has its start values before any
// game code runs.
[[maybe_unused]] const bool s_LightsReset = (GR_Light_Reset(), true);
}  // namespace

void GR_Light_Reset() {
    GR_LightState = GR_LightStateRecord{};
    GR_LightState.ambient[3] = 1.0f;
    GR_LightState.lights[0].colour[0] = 1.0f;
}

void GR_Light_SetAmbient(uint32_t colour) { ColourOf(GR_LightState.ambient, colour); }

// The index wraps, so 8 addresses light 0. Setting a light does not enable it. The vector is
// stored as given and the shader does not normalise it, so its length scales the brightness.
void GR_Light_SetDirectional(int32_t index, uint32_t colour, float x, float y, float z) {
    GR_Light& l = GR_LightState.lights[index & 7];
    ColourOf(l.colour, colour);
    l.position[0] = x;
    l.position[1] = y;
    l.position[2] = z;
    l.position[3] = 0.0f;
    // DoDirLight does not read the range; it merely fills the w of the uploaded vector.
    l.range = 1000000.0f;
    l.type = 0;
    Recount();
}

void GR_Light_SetPoint(int32_t index, uint32_t colour, float x, float y, float z, float range) {
    GR_Light& l = GR_LightState.lights[index & 7];
    ColourOf(l.colour, colour);
    l.position[0] = x;
    l.position[1] = y;
    l.position[2] = z;
    l.position[3] = 1.0f;
    // Zero, negative and NaN ranges all fail the comparison and become 0.001, so the range is
    // always positive.
    l.range = range > 0.0f ? range : 0.001f;
    l.type = 1;
    Recount();
}

void GR_Light_Enable(int32_t index, bool on) {
    const uint8_t bit = uint8_t(1u << (index & 7));
    GR_LightState.enabled = on ? uint8_t(GR_LightState.enabled | bit) : uint8_t(GR_LightState.enabled & ~bit);
    Recount();
}

namespace {
// Counts from scratch, so it is right after any change of kind or enable bit. Each kind has its
// own shader array, so the larger count decides: three directional and two point lights give 3.
void Recount() {
    int32_t directional = 0, point = 0;
    for (int32_t i = 0; i < 8; ++i) {
        if (!(GR_LightState.enabled & (1u << i))) continue;
        directional += GR_LightState.lights[i].type == 0;
        point += GR_LightState.lights[i].type == 1;
    }
    GR_LightState.count = directional > point ? directional : point;
}
}  // namespace
