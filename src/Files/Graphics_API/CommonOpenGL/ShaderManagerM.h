// The program layer of the shader manager: linked GL programs with the locations of the built-in
// attribute and uniform names, their sampler and attribute tables, the current and pending program
// (bound at the next batch flush) and the cache of the GL program last bound. The default programs
// are made through it as well; the shader records of the game package will sit on top of it.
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
    int64_t matrixVersion;       // last matrix version uploaded, -1 none
};

// Compiles and links a program and appends it to the table: its index, or -1. On failure the log
// (or the reason) becomes *errorOut (owned by the caller, MM_Free) and *fragmentFailedOut says
// whether the fragment stage was the one that failed; either output may be null.
int32_t ShaderProgram_Add(const char* vertexSource, const char* fragmentSource, char** errorOut,
                          uint8_t* fragmentFailedOut, int32_t attributeCount, const char* const* attributeNames);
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
