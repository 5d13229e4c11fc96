// The shader manager. The program layer: linked GL programs with the locations of the built-in
// attribute and uniform names, their sampler, uniform and attribute tables, the current and pending
// program (bound at the next batch flush) and the cache of the GL program last bound; the default
// programs are made through it as well. The shader layer on top: one record per shader of the game
// package, the selected shader, the uploads of the built-in uniforms when a shader is applied, and
// the uniform setters the shader built-ins use.
#pragma once
#include <cstdint>

struct SamplerInfo {
    char* name;  // owned
    int32_t location;
    int32_t unit;
};

// A vertex attribute of a package shader, matched to vertex-format elements by usage.
struct ShaderAttribute {
    int32_t location;
    int32_t usage;  // 1 position, 2 colour, 3 normal, 4 texture coordinate
    int32_t usageIndex;
};

// The built-in uniform names whose locations every program records.
enum ShaderUniform : int32_t {
    SU_MATRICES,
    SU_BASE_TEXTURE,
    SU_LIGHTING_ENABLED,
    SU_VS_FOG_ENABLED,
    SU_FOG_START,
    SU_RCP_FOG_RANGE,
    SU_PS_FOG_ENABLED,
    SU_FOG_COLOUR,
    SU_ALPHA_TEST_ENABLED,
    SU_ALPHA_REF_VALUE,
    SU_LIGHT_AMBIENT,
    SU_LIGHT_DIR,
    SU_LIGHT_DIR_COLOUR,
    SU_LIGHT_POS_RANGE,
    SU_LIGHT_POS_COLOUR,
    SU_COUNT,
};

// An active uniform that is not a sampler; script handles are indices into a program's table.
struct UniformInfo {
    char* name;  // owned, as GL reports it
    int32_t location;
    uint32_t type;
    int32_t components, columns, floatsPerElement;
    int32_t arraySize;
};

struct ShaderProgram {
    int32_t vertexShader, fragmentShader, program;  // GL names; -1 once the device objects are released
    char* vertexSource;                              // owned copies, kept for relinking
    char* fragmentSource;
    SamplerInfo* samplers;  // indexed by texture unit
    int32_t samplerCount;
    int32_t inPosition, inNormal, inTextureCoord, inColour;  // attribute locations, -1 when absent
    ShaderAttribute* attributes;  // null when the program was made without attribute names
    int32_t attributeCount;
    int32_t uniforms[SU_COUNT];  // locations, -1 when absent
    UniformInfo* uniformTable;   // indexed by script handle
    int32_t uniformCount;
    int64_t matrixVersion;       // last matrix version uploaded, -1 none
    bool deferred;               // sources kept, compiled and linked on first use (ShaderProgram_Ready)
};

// Compiles and links a program and appends it to the table: its index, or -1. On failure the log
// (or the reason) becomes *errorOut (owned by the caller, MM_Free) and *fragmentFailedOut says
// whether the fragment stage was the one that failed; either output may be null.
int32_t ShaderProgram_Add(const char* vertexSource, const char* fragmentSource, char** errorOut,
                          uint8_t* fragmentFailedOut, int32_t attributeCount, const char* const* attributeNames);
// Appends a program whose compile and link wait for its first use: its index. The slot is taken at
// once, so the table's numbering is the same as with ShaderProgram_Add.
int32_t ShaderProgram_AddDeferred(const char* vertexSource, const char* fragmentSource);
// Compiles and links a deferred program now (once); true when it has a GL program. May leave no
// program bound: the caller binds the one it draws with.
bool ShaderProgram_Ready(ShaderProgram* program);
ShaderProgram* ShaderProgram_Get(int32_t index);
int32_t ShaderProgram_Count();
// glUseProgram only when the name differs from the one bound last.
void ShaderProgram_Use(int32_t glProgram);
// The GL program bound last through ShaderProgram_Use (-1 before the first bind).
int32_t ShaderProgram_Bound();

// The program a game selected (-1: the default programs are chosen per draw) and the one waiting
// for the next batch flush.
int32_t ShaderProgram_CurrentIndex();
int32_t ShaderProgram_PendingIndex();
void ShaderProgram_SetPending(int32_t index);
// True while a program change waits for the next flush.
bool ShaderProgram_ChangePending();
void ShaderProgram_ApplyPending();
// Uploads the five matrices to the current program, if there is one.
void ShaderProgram_UploadMatrices();

void ShaderProgram_ReleaseAll();
void ShaderProgram_RestoreAll();
void ShaderProgram_FreeAll();
void ShaderProgram_Destroy(ShaderProgram* program);

// The texture stage the batch binds its texture on (0 without a shader; -1: the shader has none).
extern int32_t Shader_BaseTextureStage;

// ---- shader records ------------------------------------------------------------------------------

struct PackageSpan;

// One shader of the game package. Texts point into the package.
struct Shader {
    int32_t index;
    const char* name;
    int32_t type;               // bits 0-30 of the record's type word (nothing here reads it)
    const char* sources[8];     // [0] vertex, [1] fragment GLSL ES; null for none
    uint32_t otherSources[6];   // package offsets of the sources for other targets (not used here)
    uint32_t blockOffsets[4];   // the extra block's (offset, length) pairs and two more offsets,
    uint32_t blockLengths[4];   // kept as read, not used here
    uint32_t blockMore[2];
    char* error;                // owned; null while the shader is good
    uint8_t fragmentFailed;
    int32_t attributeCount;
    const char** attributeNames;  // owned array; entries point into the package (null for none)
    int32_t program;              // program-table index, -1 none
    // The base texture unit and the uniform handles of the built-in uniforms (-1: absent); 0 until
    // the shader is loaded.
    int32_t baseTextureUnit;
    int32_t matrices, lightsDirection, lightsPosRange, lightsColour, ambientColour, lightingEnabled;
};

// The SHDR chunk: a record per entry, each compiled and linked now. False (the load fails, naming
// the chunk) when an offset, count or text of a record lies outside the package.
bool Shaders_Load(uint8_t* data, uint32_t size, const PackageSpan& package);
// Frees every record and forgets the selection (the package they point into is going).
void Shaders_Free();
bool Shader_Load(Shader* shader);
int32_t Shader_Count();
Shader* Shader_Get(int32_t index);
bool Shader_Exists(int32_t index);
int32_t Shader_Find(const char* name);
const char* Shader_GetName(int32_t index);

Shader* Shader_Current();
Shader* Shader_Pending();
// True while a selection waits for Shader_Apply.
bool Shader_Dirty();
void Shader_SetPending(Shader* shader);
void Shader_Apply();
void Shader_SelectProgram(Shader* shader);

int32_t Shader_GetUniform(Shader* shader, const char* name);
int32_t Shader_GetSamplerIndex(Shader* shader, const char* name);
// Setters on the program of the current shader; true when a uniform was reached.
bool Shader_SetUniformI(int32_t handle, int32_t given, const double values[4]);
bool Shader_SetUniformF(int32_t handle, int32_t given, const double values[4]);
bool Shader_SetUniformIArray(int32_t handle, int32_t count, const int32_t* values);
// values holds count floats and four more (zero) for a partial last element.
bool Shader_SetUniformFArray(int32_t handle, int32_t count, const float* values);
bool Shader_SetUniformMatrix(int32_t handle, int32_t matrices, const float* values);

// The light table user shaders receive when applied: one global set, changed by the light built-ins.
struct ShaderLightsRecord {
    float direction[8][4];  // negated unit direction, w 1 (directional lights)
    float posRange[8][4];   // x, y, z, range (point lights)
    float colour[8][4];     // red, green, blue, 1
    float enabled[8];       // 1 or 0
    int32_t kind[8];        // 0 directional, 1 point
    uint8_t lightingEnabled;
    uint32_t ambient;  // red in the lowest byte, alpha in the highest
};
extern ShaderLightsRecord ShaderLights;
// Back to the start: everything zero, the ambient colour 0xFFFFFFFF.
void ShaderLights_Reset();
