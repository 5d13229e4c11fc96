// The program table: compiling and linking with their logs, the locations of the built-in names,
// the sampler and attribute tables, the deferred program binding, and release and relinking with
// the device.
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"

#include <GLES2/gl2.h>

#include <cstring>
#include <initializer_list>

#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"

int32_t Shader_BaseTextureStage = 0;

namespace {

ShaderProgram** s_Programs = nullptr;
int32_t s_Count = 0;
int32_t s_Current = -1;
int32_t s_Pending = -1;
bool s_Dirty = false;
int32_t s_Bound = -1;

constexpr const char* kUniformNames[SU_COUNT] = {
    "vt_Matrices",
    "vt_BaseTexture",
    "vt_LightingEnabled",
    "vt_VS_FogEnabled",
    "vt_FogStart",
    "vt_RcpFogRange",
    "vt_PS_FogEnabled",
    "vt_FogColour",
    "vt_AlphaTestEnabled",
    "vt_AlphaRefValue",
    "u_LightEnv.ambientcol",
    "u_LightEnv.m_dirLights_dir",
    "u_LightEnv.m_dirLights_diffusecol",
    "u_LightEnv.m_pointLights_posrange",
    "u_LightEnv.m_pointLights_diffusecol",
};

void SetError(char** errorOut, const char* text) {
    if (!errorOut) return;
    ConsoleChannel.Printf("Copying error %s\n", text);
    MM_Free(*errorOut);
    *errorOut = pz_strdup(text);
}

// A GL info log; GL that reports no length still gets a buffer to write into.
char* InfoLog(GLuint object, bool program) {
    GLint length = 0;
    program ? glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length) : glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    if (length <= 1) length = 1024;
    auto* log = static_cast<char*>(MM_AllocZero(size_t(length) + 1));
    program ? glGetProgramInfoLog(object, length, nullptr, log) : glGetShaderInfoLog(object, length, nullptr, log);
    return log;
}

// A compiled shader of a stage, or 0.
GLuint CompileStage(GLenum kind, const char* source, char** errorOut) {
    const GLuint shader = glCreateShader(kind);
    if (!shader) {
        SetError(errorOut, "Could not create GL shader object\n");
        return 0;
    }
    char* withExtension = nullptr;
    if (kind == GL_FRAGMENT_SHADER && GR_Capabilities.derivatives) {
        static const char kDerivatives[] = "#extension GL_OES_standard_derivatives : enable\n";
        const size_t n = std::strlen(source);
        withExtension = static_cast<char*>(MM_Alloc(sizeof kDerivatives + n));
        std::memcpy(withExtension, kDerivatives, sizeof kDerivatives - 1);
        std::memcpy(withExtension + sizeof kDerivatives - 1, source, n + 1);
    }
    const char* text = withExtension ? withExtension : source;
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint compiled = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (!compiled) {
        char* log = InfoLog(shader, false);
        ConsoleChannel.Printf("Error compiling shader:\n%s\n", log);
        ConsoleChannel.Printf("\n%s\n", text);
        SetError(errorOut, log);
        MM_Free(log);
        glDeleteShader(shader);
        MM_Free(withExtension);
        return 0;
    }
    MM_Free(withExtension);
    return shader;
}

int32_t AttributeUsage(const char* name) {
    if (!std::strcmp(name, "in_Position")) return 1;
    if (!std::strcmp(name, "in_Normal")) return 3;
    for (const char* colour : {"in_Colour", "in_Color"}) {
        const size_t n = std::strlen(colour);
        if (std::strncmp(name, colour, n) != 0) continue;
        const char* digits = name + n;
        if (!*digits) return 2;
        // 0 to 16, written without leading zeros.
        if (digits[0] == '0' && !digits[1]) return 2;
        if (digits[0] >= '1' && digits[0] <= '9') {
            if (!digits[1]) return 2;
            if (digits[0] == '1' && digits[1] >= '0' && digits[1] <= '6' && !digits[2]) return 2;
        }
    }
    return 4;
}

void BindAttributes(ShaderProgram* p, int32_t count, const char* const* names) {
    p->attributes = static_cast<ShaderAttribute*>(MM_AllocZero(sizeof(ShaderAttribute) * size_t(count)));
    p->attributeCount = count;
    for (int32_t i = 0; i < count; ++i) {
        const char* name = names[i] ? names[i] : "";
        const int32_t usage = AttributeUsage(name);
        int32_t index = 0;
        for (int32_t k = 0; k < i; ++k) index += p->attributes[k].usage == usage;
        p->attributes[i] = ShaderAttribute{glGetAttribLocation(GLuint(p->program), name), usage, index};
    }
}

// Every 2D sampler gets a texture unit: vt_BaseTexture unit 0, the others the next free ones in
// active-uniform order.
void BuildSamplerTable(ShaderProgram* p) {
    ShaderProgram_Use(p->program);
    GLint active = 0;
    glGetProgramiv(GLuint(p->program), GL_ACTIVE_UNIFORMS, &active);
    char name[128];
    bool hasBase = false;
    int32_t samplers = 0;
    for (GLint i = 0; i < active; ++i) {
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(GLuint(p->program), GLuint(i), sizeof name, nullptr, &size, &type, name);
        if (type != GL_SAMPLER_2D) continue;
        ++samplers;
        hasBase |= !std::strcmp(name, "vt_BaseTexture");
    }
    for (int32_t i = 0; i < p->samplerCount; ++i) MM_Free(p->samplers[i].name);
    MM_Free(p->samplers);
    p->samplers = static_cast<SamplerInfo*>(MM_AllocZero(sizeof(SamplerInfo) * size_t(samplers ? samplers : 1)));
    p->samplerCount = samplers;
    int32_t next = hasBase ? 1 : 0;
    for (GLint i = 0; i < active; ++i) {
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(GLuint(p->program), GLuint(i), sizeof name, nullptr, &size, &type, name);
        if (type != GL_SAMPLER_2D) continue;
        const int32_t unit = !std::strcmp(name, "vt_BaseTexture") ? 0 : next++;
        if (unit >= samplers) continue;
        const GLint location = glGetUniformLocation(GLuint(p->program), name);
        p->samplers[unit] = SamplerInfo{pz_strdup(name), location, unit};
        glUniform1i(location, unit);
    }
    if (s_Bound > 0) ShaderProgram_Use(0);
}

// Compiles and links the program's kept sources into fresh GL objects.
bool Link(ShaderProgram* p, char** errorOut, uint8_t* fragmentFailedOut, int32_t attributeCount,
          const char* const* attributeNames) {
    if (fragmentFailedOut) *fragmentFailedOut = 0;
    const GLuint vs = CompileStage(GL_VERTEX_SHADER, p->vertexSource, errorOut);
    if (!vs) return false;
    p->vertexShader = int32_t(vs);
    const GLuint fs = CompileStage(GL_FRAGMENT_SHADER, p->fragmentSource, errorOut);
    if (!fs) {
        if (fragmentFailedOut) *fragmentFailedOut = 1;
        return false;
    }
    p->fragmentShader = int32_t(fs);
    const GLuint program = glCreateProgram();
    if (!program) {
        if (errorOut) SetError(errorOut, "Could not create GL program object\n");
        else ConsoleChannel.Printf("Copying error %s\n", "Could not create GL program object\n");
        return false;
    }
    p->program = int32_t(program);
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        char* log = InfoLog(program, true);
        ConsoleChannel.Printf("Error linking program:\n%s\n", log);
        SetError(errorOut, log);
        MM_Free(log);
        return false;
    }
    p->inPosition = glGetAttribLocation(program, "in_Position");
    p->inNormal = glGetAttribLocation(program, "in_Normal");
    p->inTextureCoord = glGetAttribLocation(program, "in_TextureCoord");
    p->inColour = glGetAttribLocation(program, "in_Colour");
    for (int32_t u = 0; u < SU_COUNT; ++u) p->uniforms[u] = glGetUniformLocation(program, kUniformNames[u]);
    BuildSamplerTable(p);
    if (attributeCount > 0 && attributeNames) BindAttributes(p, attributeCount, attributeNames);
    return true;
}

void DeleteGL(ShaderProgram* p) {
    if (p->program > 0) glDeleteProgram(GLuint(p->program));
    if (p->vertexShader > 0) glDeleteShader(GLuint(p->vertexShader));
    if (p->fragmentShader > 0) glDeleteShader(GLuint(p->fragmentShader));
    p->program = p->vertexShader = p->fragmentShader = -1;
}

}  // namespace

int32_t ShaderProgram_Add(const char* vertexSource, const char* fragmentSource, char** errorOut,
                          uint8_t* fragmentFailedOut, int32_t attributeCount, const char* const* attributeNames) {
    if (!vertexSource || !*vertexSource || !fragmentSource || !*fragmentSource) return -1;
    auto* p = static_cast<ShaderProgram*>(MM_AllocZero(sizeof(ShaderProgram)));
    p->inPosition = p->inNormal = p->inTextureCoord = p->inColour = -1;
    for (int32_t& u : p->uniforms) u = -1;
    p->matrixVersion = -1;
    p->vertexSource = pz_strdup(vertexSource);
    p->fragmentSource = pz_strdup(fragmentSource);
    if (!Link(p, errorOut, fragmentFailedOut, attributeCount, attributeNames)) {
        ShaderProgram_Destroy(p);
        return -1;
    }
    s_Programs = static_cast<ShaderProgram**>(MM_ReAlloc(s_Programs, sizeof(ShaderProgram*) * size_t(s_Count + 1)));
    s_Programs[s_Count] = p;
    return s_Count++;
}

ShaderProgram* ShaderProgram_Get(int32_t index) { return index >= 0 && index < s_Count ? s_Programs[index] : nullptr; }
int32_t ShaderProgram_Count() { return s_Count; }

void ShaderProgram_Use(int32_t glProgram) {
    if (glProgram == s_Bound) return;
    glUseProgram(GLuint(glProgram < 0 ? 0 : glProgram));
    s_Bound = glProgram;
}

int32_t ShaderProgram_Bound() { return s_Bound; }
int32_t ShaderProgram_CurrentIndex() { return s_Current; }
int32_t ShaderProgram_PendingIndex() { return s_Pending; }

void ShaderProgram_SetPending(int32_t index) {
    if (index == s_Pending) return;
    s_Dirty = index != s_Current;
    s_Pending = index;
}

bool ShaderProgram_ChangePending() { return s_Dirty; }

void ShaderProgram_ApplyPending() {
    if (!s_Dirty) return;
    if (ShaderProgram* p = ShaderProgram_Get(s_Pending)) {
        s_Current = s_Pending;
        ShaderProgram_Use(p->program);
    } else {
        s_Current = -1;
    }
    s_Dirty = false;
}

void ShaderProgram_UploadMatrices() {
    ShaderProgram* p = ShaderProgram_Get(s_Current);
    if (!p || p->program < 0 || p->uniforms[SU_MATRICES] < 0) return;
    ShaderProgram_Use(p->program);
    glUniformMatrix4fv(p->uniforms[SU_MATRICES], GR_MATRIX_COUNT, GL_FALSE, GR_D3D_GetMatrices());
}

void ShaderProgram_ReleaseAll() {
    if (s_Bound > 0) ShaderProgram_Use(0);
    for (int32_t i = 0; i < s_Count; ++i) DeleteGL(s_Programs[i]);
}

void ShaderProgram_RestoreAll() {
    for (int32_t i = 0; i < s_Count; ++i) {
        ShaderProgram* p = s_Programs[i];
        if (p->program != -1) continue;
        p->vertexShader = p->fragmentShader = -1;
        if (!Link(p, nullptr, nullptr, 0, nullptr)) DeleteGL(p);
        // Uniform values went with the old GL program.
        p->matrixVersion = -1;
    }
    if (s_Current != -1) {
        if (ShaderProgram* p = ShaderProgram_Get(s_Current)) ShaderProgram_Use(p->program);
        else s_Current = -1;
    }
    s_Pending = s_Current;
    s_Dirty = false;
}

void ShaderProgram_FreeAll() {
    for (int32_t i = 0; i < s_Count; ++i) ShaderProgram_Destroy(s_Programs[i]);
    MM_Free(s_Programs);
    s_Programs = nullptr;
    s_Count = 0;
    // Indices into the old table mean nothing now.
    s_Current = s_Pending = -1;
    s_Dirty = false;
}

void ShaderProgram_Destroy(ShaderProgram* p) {
    if (!p) return;
    DeleteGL(p);
    MM_Free(p->vertexSource);
    MM_Free(p->fragmentSource);
    for (int32_t i = 0; i < p->samplerCount; ++i) MM_Free(p->samplers[i].name);
    MM_Free(p->samplers);
    MM_Free(p->attributes);
    MM_Free(p);
}
