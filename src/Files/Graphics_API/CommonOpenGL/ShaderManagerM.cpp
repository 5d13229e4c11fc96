// The program table: compiling and linking with their logs, the locations of the built-in names,
// the sampler, uniform and attribute tables, the deferred program binding, and release and relinking
// with the device. The shader records of the package on top: reading SHDR, selection and applying
// with the uploads of the built-in uniforms, and the uniform setters.
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"

#include <GLES2/gl2.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "Files/Code/Code_Error.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "Files/Runner/Runner_PackageReader.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/Saturate.h"

// Two tables work together here: programs, which own GL objects and the sources to rebuild them,
// and shader records, which refer to a program by index. Choosing a shader only marks it pending;
// Shader_Apply draws what is queued, makes it current, passes its program index on as pending, and
// uploads the built-in uniforms once that program is bound. Uniform setters go through Target,
// which flushes the batch and binds the program before anything is written. On device loss
// ShaderProgram_ReleaseAll drops the GL objects but keeps sources and indices, and
// ShaderProgram_RestoreAll links them again and sends the current shader's built-ins.
int32_t Shader_BaseTextureStage = 0;

namespace {

// The built-in uniforms of the current shader sent again to its relinked program.
void ReuploadCurrentShader();

// A program's position is its identity for the rest of the code, so entries are only appended, and
// they leave the table all at once in ShaderProgram_FreeAll.
ShaderProgram** s_Programs = nullptr;
int32_t s_Count = 0;
int32_t s_Current = -1;
// Index that the next ShaderProgram_ApplyPending will make current; s_Dirty tells whether it
// differs from s_Current.
int32_t s_Pending = -1;
bool s_Dirty = false;
// The GL name last passed to glUseProgram, not a table index. The initial -1 matches no real name,
// so the first binding always reaches GL.
int32_t s_Bound = -1;

// The order must match the SU_ indices, because Link stores each location under the same position.
// A name that the program lacks gets location -1.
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

// The old message is freed before the new one is copied, so *errorOut must be null or an MM
// string, and text must not be that same string.
void SetError(char** errorOut, const char* text) {
    if (!errorOut) return;
    ConsoleChannel.Printf("Copying error %s\n", text);
    MM_Free(*errorOut);
    *errorOut = pz_strdup(text);
}

// A GL info log; GL that reports no length still gets a buffer to write into.
char* InfoLog(GLuint object, bool program) {
    // The caller frees the log. The extra zeroed byte keeps the text terminated even when GL
    // writes nothing.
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
    // The extension line goes in front because GLSL wants such directives before any other code.
    if (kind == GL_FRAGMENT_SHADER && GR_Capabilities.derivatives) {
        static const char kDerivatives[] = "#extension GL_OES_standard_derivatives : enable\n";
        const size_t n = std::strlen(source);
        // sizeof already counts one terminator, so this is the exact size: the prefix without its
        // zero, then n + 1 bytes of source with its own.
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
        // SetError makes its own copy, so the log is freed here whether or not the caller asked
        // for it.
        SetError(errorOut, log);
        MM_Free(log);
        // The failed object is deleted here because the caller receives 0 and has no name left to
        // release.
        glDeleteShader(shader);
        MM_Free(withExtension);
        return 0;
    }
    MM_Free(withExtension);
    return shader;
}

// Classifies by name alone: 1 position, 2 colour, 3 normal, 4 anything else. in_Colour7 and
// in_Color16 are colours, while in_Colour17 and in_Colour07 fall to 4.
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

// The array is assigned without freeing an earlier one, so p must have none yet. The relinking
// paths pass no names and never get here.
void BindAttributes(ShaderProgram* p, int32_t count, const char* const* names) {
    p->attributes = static_cast<ShaderAttribute*>(MM_AllocZero(sizeof(ShaderAttribute) * size_t(count)));
    p->attributeCount = count;
    // Each attribute's index is the number of earlier ones of its usage (1 to 4), counted as the
    // list is walked: a package may list hundreds of thousands of names.
    int32_t seen[5] = {};
    for (int32_t i = 0; i < count; ++i) {
        const char* name = names[i] ? names[i] : "";
        const int32_t usage = AttributeUsage(name);
        // For in_Position, in_TextureCoord, in_Extra the usage and index pairs are (1, 0), (4, 0),
        // (4, 1). A name that the program does not use has location -1 but still takes up its
        // index.
        p->attributes[i] = ShaderAttribute{glGetAttribLocation(GLuint(p->program), name), usage, seen[usage]++};
    }
}

// Components and columns of a GL uniform type.
void ShapeOf(GLenum type, int32_t* components, int32_t* columns) {
    // Columns above 1 tell the setters to use a matrix call; vectors and scalars have one column.
    // Types not listed are treated as four-component vectors.
    switch (type) {
        case GL_INT: case GL_FLOAT: case GL_BOOL: *components = 1; *columns = 1; return;
        case GL_FLOAT_VEC2: case GL_INT_VEC2: case GL_BOOL_VEC2: *components = 2; *columns = 1; return;
        case GL_FLOAT_VEC3: case GL_INT_VEC3: case GL_BOOL_VEC3: *components = 3; *columns = 1; return;
        case GL_FLOAT_MAT2: *components = 2; *columns = 2; return;
        case GL_FLOAT_MAT3: *components = 3; *columns = 3; return;
        case GL_FLOAT_MAT4: *components = 4; *columns = 4; return;
        default: *components = 4; *columns = 1; return;
    }
}

// Pointers and counts are reset as well as freed, so the tables can be built again or freed twice
// without harm.
void FreeTables(ShaderProgram* p) {
    for (int32_t i = 0; i < p->samplerCount; ++i) MM_Free(p->samplers[i].name);
    MM_Free(p->samplers);
    p->samplers = nullptr;
    p->samplerCount = 0;
    for (int32_t i = 0; i < p->uniformCount; ++i) MM_Free(p->uniformTable[i].name);
    MM_Free(p->uniformTable);
    p->uniformTable = nullptr;
    p->uniformCount = 0;
}

// Every 2D sampler gets a texture unit: vt_BaseTexture unit 0, the others the next free ones in
// active-uniform order. Every other uniform (cube samplers aside) gets the next script handle.
void BuildUniformTables(ShaderProgram* p) {
    // The program has to be in use because glUniform1i below writes to whichever program is bound.
    ShaderProgram_Use(p->program);
    GLint active = 0;
    glGetProgramiv(GLuint(p->program), GL_ACTIVE_UNIFORMS, &active);
    char name[128];
    bool hasBase = false;
    int32_t samplers = 0, uniforms = 0;
    for (GLint i = 0; i < active; ++i) {
        GLint size = 0;
        GLenum type = 0;
        name[0] = '\0';
        glGetActiveUniform(GLuint(p->program), GLuint(i), sizeof name, nullptr, &size, &type, name);
        if (type == GL_SAMPLER_2D) {
            ++samplers;
            // The first walk must find the base texture before units are handed out, since it may
            // come late in GL's order. Samplers a, vt_BaseTexture, b get units 1, 0, 2; without
            // vt_BaseTexture, a and b get 0 and 1.
            hasBase |= !std::strcmp(name, "vt_BaseTexture");
        } else if (type != GL_SAMPLER_CUBE) {
            ++uniforms;
        }
    }
    FreeTables(p);
    // At least one element is allocated, so a program with no samplers or uniforms still has
    // non-null tables; HandleOf and Target take a null uniform table to mean there is nothing to
    // look up.
    p->samplers = static_cast<SamplerInfo*>(MM_AllocZero(sizeof(SamplerInfo) * size_t(samplers ? samplers : 1)));
    p->samplerCount = samplers;
    p->uniformTable = static_cast<UniformInfo*>(MM_AllocZero(sizeof(UniformInfo) * size_t(uniforms ? uniforms : 1)));
    int32_t next = hasBase ? 1 : 0;
    for (GLint i = 0; i < active; ++i) {
        GLint size = 0;
        GLenum type = 0;
        name[0] = '\0';
        glGetActiveUniform(GLuint(p->program), GLuint(i), sizeof name, nullptr, &size, &type, name);
        // Cube samplers get neither a unit nor a handle, just as the first walk left them out of
        // both counts.
        if (type == GL_SAMPLER_CUBE) continue;
        const GLint location = glGetUniformLocation(GLuint(p->program), name);
        if (type == GL_SAMPLER_2D) {
            const int32_t unit = !std::strcmp(name, "vt_BaseTexture") ? 0 : next++;
            // Keeps the write inside the table, which is sized from the first walk.
            if (unit >= samplers) continue;
            p->samplers[unit] = SamplerInfo{pz_strdup(name), location, unit};
            // The unit is stored in the program once, here, so drawing only has to bind textures
            // to the right units.
            glUniform1i(location, unit);
            continue;
        }
        // GL may report fewer uniforms on the second walk than on the first; never past the table.
        if (p->uniformCount >= uniforms) continue;
        UniformInfo& u = p->uniformTable[p->uniformCount++];
        u.name = pz_strdup(name);
        u.location = location;
        u.type = type;
        ShapeOf(type, &u.components, &u.columns);
        // A mat3 gives 9 floats and a vec3 gives 3; the array setters divide by this to count
        // whole matrices.
        u.floatsPerElement = u.components * u.columns;
        u.arraySize = size;
    }
    // Linking ends with program 0 in use, so code that needs a program afterwards has to bind it
    // again.
    if (s_Bound > 0) ShaderProgram_Use(0);
}

// Compiles and links the program's kept sources into fresh GL objects.
bool Link(ShaderProgram* p, char** errorOut, uint8_t* fragmentFailedOut, int32_t attributeCount,
          const char* const* attributeNames) {
    // GL names are stored in p as soon as they exist, so after a failure the caller can release
    // whatever was made with DeleteGL or ShaderProgram_Destroy. The output byte separates a
    // fragment failure from a vertex or link failure.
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
        // SetError prints nothing without an output slot, so the message is printed directly in
        // that case.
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
    // Locations exist only after a successful link and may change with each one, so a relink reads
    // them all again.
    p->inPosition = glGetAttribLocation(program, "in_Position");
    p->inNormal = glGetAttribLocation(program, "in_Normal");
    p->inTextureCoord = glGetAttribLocation(program, "in_TextureCoord");
    p->inColour = glGetAttribLocation(program, "in_Colour");
    for (int32_t u = 0; u < SU_COUNT; ++u) p->uniforms[u] = glGetUniformLocation(program, kUniformNames[u]);
    BuildUniformTables(p);
    if (attributeCount > 0 && attributeNames) BindAttributes(p, attributeCount, attributeNames);
    return true;
}

// The tests above zero let both a fresh zeroed record and an already released one pass through.
// The -1 left behind is what ShaderProgram_RestoreAll looks for.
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
    // Location 0 is a valid one, so absent attributes and uniforms must be -1 and not the zero
    // from the allocation.
    p->inPosition = p->inNormal = p->inTextureCoord = p->inColour = -1;
    for (int32_t& u : p->uniforms) u = -1;
    p->matrixVersion = -1;
    // The sources are copied and kept for the life of the program because a lost device means
    // compiling them again.
    p->vertexSource = pz_strdup(vertexSource);
    p->fragmentSource = pz_strdup(fragmentSource);
    if (!Link(p, errorOut, fragmentFailedOut, attributeCount, attributeNames)) {
        ShaderProgram_Destroy(p);
        return -1;
    }
    auto* programs = static_cast<ShaderProgram**>(MM_ReAlloc(s_Programs, sizeof(ShaderProgram*) * size_t(s_Count + 1)));
    if (!programs) {  // memory ran out: the table as it was
        ShaderProgram_Destroy(p);
        return -1;
    }
    s_Programs = programs;
    s_Programs[s_Count] = p;
    // The index handed out is the old count, and it stays valid until ShaderProgram_FreeAll.
    return s_Count++;
}

// Makes no GL call, so it works before a context exists. The caller gets an index at once, and
// errors in the source show only at the first ShaderProgram_Ready.
int32_t ShaderProgram_AddDeferred(const char* vertexSource, const char* fragmentSource) {
    if (!vertexSource || !*vertexSource || !fragmentSource || !*fragmentSource) return -1;
    auto* p = static_cast<ShaderProgram*>(MM_AllocZero(sizeof(ShaderProgram)));
    if (!p) return -1;
    p->vertexShader = p->fragmentShader = p->program = -1;
    p->inPosition = p->inNormal = p->inTextureCoord = p->inColour = -1;
    for (int32_t& u : p->uniforms) u = -1;
    p->matrixVersion = -1;
    p->vertexSource = pz_strdup(vertexSource);
    p->fragmentSource = pz_strdup(fragmentSource);
    p->deferred = true;
    auto* programs = static_cast<ShaderProgram**>(MM_ReAlloc(s_Programs, sizeof(ShaderProgram*) * size_t(s_Count + 1)));
    if (!programs) {  // memory ran out: the table as it was
        ShaderProgram_Destroy(p);
        return -1;
    }
    s_Programs = programs;
    s_Programs[s_Count] = p;
    return s_Count++;
}

bool ShaderProgram_Ready(ShaderProgram* p) {
    if (!p) return false;
    if (p->deferred) {
        // The flag is cleared before linking so that a program that fails is tried once and not at
        // every use.
        p->deferred = false;
        // A program that does not build stays without GL objects, as one whose relink failed.
        if (!Link(p, nullptr, nullptr, 0, nullptr)) DeleteGL(p);
        p->matrixVersion = -1;
    }
    return p->program >= 0;
}

ShaderProgram* ShaderProgram_Get(int32_t index) { return index >= 0 && index < s_Count ? s_Programs[index] : nullptr; }
int32_t ShaderProgram_Count() { return s_Count; }

// Skips the GL call when the name is unchanged, which holds only if every program switch goes
// through here; a direct glUseProgram would leave s_Bound stale. A negative name binds 0 but is
// remembered as given.
void ShaderProgram_Use(int32_t glProgram) {
    if (glProgram == s_Bound) return;
    glUseProgram(GLuint(glProgram < 0 ? 0 : glProgram));
    s_Bound = glProgram;
}

int32_t ShaderProgram_Bound() { return s_Bound; }
int32_t ShaderProgram_CurrentIndex() { return s_Current; }
int32_t ShaderProgram_PendingIndex() { return s_Pending; }

// Going back to the current program before it is applied cancels the change: with 3 current,
// setting 5 marks it dirty and setting 3 clears that again.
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
        // With no valid pending program, such as index -1, only the index is reset; the program
        // bound in GL stays as it is.
        s_Current = -1;
    }
    s_Dirty = false;
}

// Works on the current program, not the pending one, so a pending change has to be applied first.
// Programs without vt_Matrices are skipped.
void ShaderProgram_UploadMatrices() {
    ShaderProgram* p = ShaderProgram_Get(s_Current);
    if (!p || p->program < 0 || p->uniforms[SU_MATRICES] < 0) return;
    ShaderProgram_Use(p->program);
    glUniformMatrix4fv(p->uniforms[SU_MATRICES], GR_MATRIX_COUNT, GL_FALSE, GR_D3D_GetMatrices());
}

void ShaderProgram_ReleaseAll() {
    // GL puts off deleting a program that is still in use, so it is unbound first.
    if (s_Bound > 0) ShaderProgram_Use(0);
    for (int32_t i = 0; i < s_Count; ++i) DeleteGL(s_Programs[i]);
}

void ShaderProgram_RestoreAll() {
    for (int32_t i = 0; i < s_Count; ++i) {
        ShaderProgram* p = s_Programs[i];
        // One never used is still waiting for its first use: it builds then, on the new context.
        if (p->program != -1 || p->deferred) continue;
        p->vertexShader = p->fragmentShader = -1;
        if (!Link(p, nullptr, nullptr, 0, nullptr)) DeleteGL(p);
        // Uniform values went with the old GL program.
        p->matrixVersion = -1;
    }
    // Linking may have left program 0 in use, so the current one is bound again before its
    // uniforms are sent below.
    if (s_Current != -1) {
        if (ShaderProgram* p = ShaderProgram_Get(s_Current)) ShaderProgram_Use(p->program);
        else s_Current = -1;
    }
    s_Pending = s_Current;
    s_Dirty = false;
    // A relinked program starts with every uniform 0: without its matrices it would draw nothing.
    ReuploadCurrentShader();
}

// Afterwards old indices find nothing, and new programs start again from 0, so indices kept
// elsewhere must be dropped too.
void ShaderProgram_FreeAll() {
    for (int32_t i = 0; i < s_Count; ++i) ShaderProgram_Destroy(s_Programs[i]);
    MM_Free(s_Programs);
    s_Programs = nullptr;
    s_Count = 0;
    // Indices into the old table mean nothing now.
    s_Current = s_Pending = -1;
    s_Dirty = false;
}

// Does not take p out of the table, so it suits programs never added or a caller that discards the
// whole table.
void ShaderProgram_Destroy(ShaderProgram* p) {
    if (!p) return;
    DeleteGL(p);
    MM_Free(p->vertexSource);
    MM_Free(p->fragmentSource);
    FreeTables(p);
    MM_Free(p->attributes);
    MM_Free(p);
}

// ---- shader records ------------------------------------------------------------------------------

ShaderLightsRecord ShaderLights;

// Ambient is the one field that does not start at zero: all bits set gives 1.0 in each channel,
// full white.
void ShaderLights_Reset() {
    ShaderLights = ShaderLightsRecord{};
    ShaderLights.ambient = 0xFFFFFFFFu;
}

namespace {

// Runs the reset during static initialisation. ShaderLights is defined earlier in the same file,
// so it already exists by then.
[[maybe_unused]] const bool s_ShaderLightsReset = (ShaderLights_Reset(), true);

Shader** s_Shaders = nullptr;
int32_t s_ShaderCount = 0;
// Current and pending point into the records of s_Shaders, so they must be cleared whenever those
// are freed.
Shader* s_CurrentShader = nullptr;
Shader* s_PendingShader = nullptr;
bool s_ShaderDirty = false;

// Name, source and attribute texts come from the package reader and are not owned by the record.
// Only the error, the array of name pointers and the record are freed, while the compiled program
// stays in the program table.
void FreeShader(Shader* s) {
    if (!s) return;
    MM_Free(s->error);
    MM_Free(s->attributeNames);
    MM_Free(s);
}

// One SHDR entry read and checked; null (the reader failed) when anything lies outside the package.
// attributeBudget is how many more attribute names the chunk may still list: entries may share one
// record, and without a bound a few kilobytes of entries naming one long attribute table would each
// copy it (gigabytes from a small package).
Shader* ReadShader(PackageReader& chunk, uint32_t at, uint64_t& attributeBudget) {
    PackageReader e = chunk.Rest(at);
    auto* s = static_cast<Shader*>(MM_AllocZero(sizeof(Shader)));
    // Set before anything can fail, since 0 would be a valid program index.
    s->program = -1;
    s->name = e.Text(e.U32(), "shader name");
    const uint32_t type = e.U32();
    // The low 31 bits are the type and the top bit says that a versioned block follows: 0x80000001
    // is type 1 with the block.
    s->type = int32_t(type & 0x7FFFFFFFu);
    s->sources[0] = e.Text(e.U32(), "vertex source");
    s->sources[1] = e.Text(e.U32(), "fragment source");
    const uint32_t packageSize = e.Package().size;
    // Sources for other targets are not compiled here; they need only point into the package.
    for (uint32_t& other : s->otherSources) {
        other = e.U32();
        if (e.Ok() && other >= packageSize) e.Fail("shader source offset %u lies outside the package", other);
    }
    const uint32_t count = e.U32();
    if (e.Ok() && count > attributeBudget)
        e.Fail("shader attribute names (%u more) exceed the %u words of the package", count, packageSize / 4);
    if (e.Count(count, 4, "attribute name offsets")) {
        // The budget is shared by the whole chunk, so each record reduces what later ones may
        // list.
        attributeBudget -= count;
        s->attributeCount = int32_t(count);
        s->attributeNames = static_cast<const char**>(MM_AllocZero(sizeof(const char*) * (size_t(count) + 1)));
        for (uint32_t i = 0; i < count && e.Ok(); ++i) s->attributeNames[i] = e.Text(e.U32(), "attribute name");
    }
    if (type & 0x80000000u) {
        const int32_t version = e.S32();
        // Version 1 has four offset and length pairs. Later versions add three words, of which the
        // middle one is skipped.
        if (version >= 1) {
            for (int i = 0; i < 4; ++i) {
                s->blockOffsets[i] = e.U32();
                s->blockLengths[i] = e.U32();
            }
            if (version != 1) {
                s->blockMore[0] = e.U32();
                e.Skip(4);
                s->blockMore[1] = e.U32();
            }
        }
    }
    // The reader remembers a failure, so one check at the end covers the field reads above and the
    // partly filled record is freed.
    if (!e.Ok()) {
        FreeShader(s);
        return nullptr;
    }
    return s;
}

// Looks a uniform up by location: an array's name with or without "[0]" gives the same handle.
int32_t HandleOf(const ShaderProgram* p, const char* name) {
    // The handle is a position in the uniform table, not a GL location. A sampler has a location
    // but no entry in that table, so it also ends as -1.
    if (!p || !p->uniformTable || p->program <= 0 || !name) return -1;
    const GLint location = glGetUniformLocation(GLuint(p->program), name);
    if (location < 0) return -1;
    for (int32_t i = 0; i < p->uniformCount; ++i)
        if (p->uniformTable[i].location == location) return i;
    return -1;
}

// The uniform a setter reaches on the current shader's program, bound and ready; null for none.
const UniformInfo* Target(int32_t handle) {
    if (GR_ShaderPipeline != 1 || handle < 0 || !s_CurrentShader) return nullptr;
    ShaderProgram* p = ShaderProgram_Get(s_CurrentShader->program);
    if (!p || p->program <= 0 || !p->uniformTable || handle >= p->uniformCount) return nullptr;
    // The order matters: queued vertices must be drawn with the old uniform values, and the flush
    // may bind another program, so binding comes last.
    GR_Batch_Flush();
    ShaderProgram_Use(p->program);
    return &p->uniformTable[handle];
}

void FloatVectors(GLint location, int32_t components, GLsizei count, const float* v) {
    switch (components) {
        case 1: glUniform1fv(location, count, v); break;
        case 2: glUniform2fv(location, count, v); break;
        case 3: glUniform3fv(location, count, v); break;
        default: glUniform4fv(location, count, v); break;
    }
}

void IntVectors(GLint location, int32_t components, GLsizei count, const GLint* v) {
    switch (components) {
        case 1: glUniform1iv(location, count, v); break;
        case 2: glUniform2iv(location, count, v); break;
        case 3: glUniform3iv(location, count, v); break;
        default: glUniform4iv(location, count, v); break;
    }
}

// Transposing stays off because GLES 2 accepts nothing else.
void Matrices(GLint location, int32_t columns, GLsizei count, const float* v) {
    switch (columns) {
        case 2: glUniformMatrix2fv(location, count, GL_FALSE, v); break;
        case 3: glUniformMatrix3fv(location, count, GL_FALSE, v); break;
        default: glUniformMatrix4fv(location, count, GL_FALSE, v); break;
    }
}

// Float vectors from values of which count are given (the buffer holds four more, zero); with
// clamp, more than the uniform holds is cut to what it holds instead of raising.
bool FloatArray(int32_t handle, int32_t count, const float* values, bool clamp) {
    // False means there was no uniform to reach, while an empty list counts as success and sends
    // nothing.
    const UniformInfo* u = Target(handle);
    if (!u) return false;
    if (count <= 0) return true;
    if (u->columns < 2) {
        // For a vec3 array of two the capacity is 6 floats, so a seventh either raises or is cut
        // off. The product is taken in 64 bits so that a large array cannot overflow it.
        const int64_t capacity = int64_t(u->components) * u->arraySize;
        if (count > capacity) {
            if (!clamp) {
                Error_Report("shader_set_uniform_f_array: Array too large for shader");
                return false;
            }
            count = int32_t(capacity);
        }
        // A partial last element is rounded up: 5 floats for vec3 become 2 elements, so GL reads a
        // sixth. That is why callers must supply padding behind the values.
        const int32_t elements = count / u->components + (count % u->components ? 1 : 0);
        if (elements > 0) FloatVectors(u->location, u->components, elements, values);
        return true;
    }
    // Matrices round down instead: 20 floats for a mat4 send one matrix and drop the last four.
    int32_t elements = count / u->floatsPerElement;
    if (clamp && elements > u->arraySize) elements = u->arraySize;
    if (elements > 0) Matrices(u->location, u->columns, elements, values);
    return true;
}

uint32_t ChannelOf(uint32_t colour, int shift) { return (colour >> shift) & 0xFFu; }

// The built-in uniforms of the shader just made current (its program is bound by now).
void UploadBuiltins(const Shader* s) {
    if (s->matrices >= 0) {
        const ShaderProgram* p = ShaderProgram_Get(s->program);
        const UniformInfo& u = p->uniformTable[s->matrices];
        // As many of the five as the uniform holds: more would make GL refuse the whole upload.
        const int32_t n = u.arraySize < GR_MATRIX_COUNT ? u.arraySize : GR_MATRIX_COUNT;
        // Skips a uniform whose elements are not four components high, since the data is laid out
        // as 4x4 matrices.
        if (u.components == 4) Shader_SetUniformMatrix(s->matrices, n, GR_D3D_GetMatrices());
    }
    if (s->ambientColour >= 0) {
        const uint32_t c = ShaderLights.ambient;
        // Red is the low byte, so 0xFF0000FF becomes (1, 0, 0, 1). The last four floats stay zero
        // as the padding FloatArray asks for.
        const float ambient[8] = {float(ChannelOf(c, 0)) / 255.0f, float(ChannelOf(c, 8)) / 255.0f,
                                  float(ChannelOf(c, 16)) / 255.0f, float(ChannelOf(c, 24)) / 255.0f};
        FloatArray(s->ambientColour, 4, ambient, true);
    }
    // Light arrays declared shorter than eight get as many lights as they hold.
    float lights[36] = {};
    if (s->lightsDirection >= 0) {
        std::memcpy(lights, ShaderLights.direction, sizeof ShaderLights.direction);
        FloatArray(s->lightsDirection, 32, lights, true);
    }
    if (s->lightsColour >= 0) {
        // An enabled value of 0 multiplies the colour to black, so shaders need no separate switch
        // for each light. The buffer's last four floats are never written and remain the zero
        // padding.
        for (int i = 0; i < 8; ++i)
            for (int k = 0; k < 4; ++k) lights[i * 4 + k] = ShaderLights.colour[i][k] * ShaderLights.enabled[i];
        FloatArray(s->lightsColour, 32, lights, true);
    }
    if (s->lightsPosRange >= 0) {
        std::memcpy(lights, ShaderLights.posRange, sizeof ShaderLights.posRange);
        FloatArray(s->lightsPosRange, 32, lights, true);
    }
    if (s->lightingEnabled >= 0) {
        const double on[4] = {ShaderLights.lightingEnabled ? 1.0 : 0.0, 0, 0, 0};
        Shader_SetUniformI(s->lightingEnabled, 1, on);
    }
}

void ReuploadCurrentShader() {
    // Only when the shader's program is the one bound: a built-in program may be current instead,
    // and the uploads would then switch away from it.
    if (!s_CurrentShader || s_CurrentShader->program < 0 || s_CurrentShader->program != s_Current) return;
    UploadBuiltins(s_CurrentShader);
}

}  // namespace

bool Shaders_Load(uint8_t* data, uint32_t size, const PackageSpan& package) {
    PackageReader r = PackageReader::Chunk(package, "SHDR", data, size);
    const uint32_t count = r.U32();
    // Checks the count against the data before it sizes the allocation below.
    if (!r.Count(count, 4, "shader entry offsets")) return false;
    // Every record is read and checked before any is kept, so a refused chunk leaves no records.
    Shader** read = static_cast<Shader**>(MM_AllocZero(sizeof(Shader*) * (size_t(count) + 1)));
    int32_t kept = 0;
    // Records that do not share their bytes cannot list more attribute names than the package has
    // words to hold their offsets.
    uint64_t attributeBudget = package.size / 4;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = r.U32();
        // A zero offset is an empty entry and takes no index: offsets a, 0, b give shaders 0 and
        // 1.
        if (at == 0) continue;
        Shader* s = ReadShader(r, at, attributeBudget);
        if (!s) {
            for (int32_t k = 0; k < kept; ++k) FreeShader(read[k]);
            MM_Free(read);
            return false;
        }
        s->index = kept;
        read[kept++] = s;
    }
    // The old records go only once the whole new chunk has been read, so a refused chunk leaves
    // the previous shaders in place.
    Shaders_Free();
    s_Shaders = read;
    s_ShaderCount = kept;
    for (int32_t i = 0; i < kept; ++i) {
        Shader* s = read[i];
        // A shader that does not compile does not fail the load. It keeps its index with program
        // -1 and an error text, either the GL log or this general one.
        if (!Shader_Load(s) && !s->error) {
            ConsoleChannel.Printf("Invalid shader (is it marked as incompatible type for this target?) \"%s\":\n",
                                  s->name ? s->name : "");
            s->error = pz_strdup("Invalid shader");
        }
    }
    return true;
}

void Shaders_Free() {
    for (int32_t i = 0; i < s_ShaderCount; ++i) FreeShader(s_Shaders[i]);
    MM_Free(s_Shaders);
    s_Shaders = nullptr;
    s_ShaderCount = 0;
    // A selection would point at freed records, so the program choice and the texture stage are
    // reset with it. The programs themselves stay in their table.
    if (s_CurrentShader || s_PendingShader) {
        ShaderProgram_SetPending(-1);
        Shader_BaseTextureStage = 0;
    }
    s_CurrentShader = s_PendingShader = nullptr;
    s_ShaderDirty = false;
}

bool Shader_Load(Shader* s) {
    if (GR_ShaderPipeline != 1) {
        if (GR_ShaderPipeline == 0) ConsoleChannel.Printf("NOGL2!!! Shader_Load\n");
        return false;
    }
    // Without a device there is no GL context to compile in.
    if (!GR_DeviceReady) return false;
    // The compile log is written straight into the record, which owns it and frees it in
    // FreeShader.
    const int32_t program = ShaderProgram_Add(s->sources[0], s->sources[1], &s->error, &s->fragmentFailed,
                                              s->attributeCount, s->attributeNames);
    s->program = program;
    if (program < 0) return false;
    const ShaderProgram* p = ShaderProgram_Get(program);
    // The lookups are done once here and cached, with -1 for a name the program lacks. Apart from
    // this texture unit they are handles into the uniform table, not the locations that Link keeps
    // for the SU_ names.
    s->baseTextureUnit = Shader_GetSamplerIndex(s, "vt_BaseTexture");
    s->matrices = HandleOf(p, "vt_Matrices");
    s->lightsDirection = HandleOf(p, "vt_Lights_Direction");
    s->lightsPosRange = HandleOf(p, "vt_Lights_PosRange");
    s->lightsColour = HandleOf(p, "vt_Lights_Colour");
    s->ambientColour = HandleOf(p, "vt_AmbientColour");
    s->lightingEnabled = HandleOf(p, "vt_LightingEnabled");
    return true;
}

int32_t Shader_Count() { return s_ShaderCount; }
Shader* Shader_Get(int32_t index) { return index >= 0 && index < s_ShaderCount ? s_Shaders[index] : nullptr; }
bool Shader_Exists(int32_t index) { return Shader_Get(index) != nullptr; }

// With duplicate names the lowest index wins.
int32_t Shader_Find(const char* name) {
    if (!name) return -1;
    for (int32_t i = 0; i < s_ShaderCount; ++i)
        if (s_Shaders[i]->name && !std::strcmp(s_Shaders[i]->name, name)) return i;
    return -1;
}

const char* Shader_GetName(int32_t index) {
    const Shader* s = Shader_Get(index);
    return s && s->name ? s->name : "<undefined>";
}

Shader* Shader_Current() { return s_CurrentShader; }
Shader* Shader_Pending() { return s_PendingShader; }
bool Shader_Dirty() { return s_ShaderDirty; }

// Follows the same rule as the programs: choosing the current shader again before applying cancels
// the change.
void Shader_SetPending(Shader* shader) {
    if (shader == s_PendingShader) return;
    s_ShaderDirty = shader != s_CurrentShader;
    s_PendingShader = shader;
}

void Shader_SelectProgram(Shader* shader) { ShaderProgram_SetPending(shader ? shader->program : -1); }

void Shader_Apply() {
    // What is queued so far belongs to the old shader, so it is drawn before the selection
    // changes.
    GR_Batch_Flush();
    s_ShaderDirty = false;
    s_CurrentShader = s_PendingShader;
    Shader_SelectProgram(s_CurrentShader);
    if (!s_CurrentShader) {
        Shader_BaseTextureStage = 0;
        return;
    }
    Shader_BaseTextureStage = s_CurrentShader->baseTextureUnit;
    // A shader that failed to build still becomes current, with program -1, but has nothing to
    // upload to.
    if (GR_ShaderPipeline != 1 || !ShaderProgram_Get(s_CurrentShader->program)) return;
    // The uploads reach the program being applied: it is bound by this flush.
    GR_Batch_Flush();
    UploadBuiltins(s_CurrentShader);
}

int32_t Shader_GetUniform(Shader* shader, const char* name) {
    if (GR_ShaderPipeline != 1 || !shader) return -1;
    return HandleOf(ShaderProgram_Get(shader->program), name);
}

// Returns the texture unit assigned at link time, not a position in GL's list. The name must match
// GL's exactly, with no lookup by location as uniforms have.
int32_t Shader_GetSamplerIndex(Shader* shader, const char* name) {
    if (GR_ShaderPipeline != 1 || !shader || !name) return -1;
    const ShaderProgram* p = ShaderProgram_Get(shader->program);
    if (!p) return -1;
    for (int32_t i = 0; i < p->samplerCount; ++i)
        if (p->samplers[i].name && !std::strcmp(p->samplers[i].name, name)) return p->samplers[i].unit;
    return -1;
}

// Every component of the uniform is sent, the ones not given as 0: GL refuses a vector call whose
// size differs from the uniform's.
bool Shader_SetUniformI(int32_t handle, int32_t given, const double values[4]) {
    const UniformInfo* u = Target(handle);
    if (!u) return false;
    if (given <= 0) return true;
    GLint v[4] = {};
    // Saturating matters because converting a double outside the int range is undefined in C++.
    for (int i = 0; i < 4 && i < given; ++i) v[i] = Saturate_Int32(values[i]);
    IntVectors(u->location, u->components, 1, v);
    return true;
}

// Giving 1 and 2 to a vec4 sends (1, 2, 0, 0).
bool Shader_SetUniformF(int32_t handle, int32_t given, const double values[4]) {
    const UniformInfo* u = Target(handle);
    if (!u) return false;
    if (given <= 0) return true;
    float v[4] = {};
    for (int i = 0; i < 4 && i < given; ++i) v[i] = float(values[i]);
    FloatVectors(u->location, u->components, 1, v);
    return true;
}

bool Shader_SetUniformIArray(int32_t handle, int32_t count, const int32_t* values) {
    const UniformInfo* u = Target(handle);
    if (!u) return false;
    if (count <= 0) return true;
    if (u->columns < 2) {
        // Rounds down, unlike the float version: 7 values for an ivec3 send two elements and drop
        // the last, so nothing is read past count.
        const int32_t elements = count / u->components;
        if (elements > 0) IntVectors(u->location, u->components, elements, values);
        return true;
    }
    const int32_t elements = count / u->floatsPerElement;
    if (elements <= 0) return true;
    const size_t n = size_t(elements) * size_t(u->floatsPerElement);
    // GL has no integer matrix call, so the values are converted to floats. Up to 64, which is
    // four mat4, fit on the stack, and a longer list uses the heap.
    float small[64];
    float* floats = n <= 64 ? small : static_cast<float*>(MM_Alloc(n * sizeof(float)));
    for (size_t i = 0; i < n; ++i) floats[i] = float(values[i]);
    Matrices(u->location, u->columns, elements, floats);
    if (floats != small) MM_Free(floats);
    return true;
}

// Too many values for a vector uniform raise an error here. A partial last element is rounded up,
// so up to three floats past count must be readable.
bool Shader_SetUniformFArray(int32_t handle, int32_t count, const float* values) {
    return FloatArray(handle, count, values, false);
}

// The count is in whole 4x4 matrices, 16 floats each, and is not checked against the array size.
// True means the uniform was found, even when its shape does not fit and nothing is sent.
bool Shader_SetUniformMatrix(int32_t handle, int32_t matrices, const float* values) {
    const UniformInfo* u = Target(handle);
    if (!u) return false;
    if (u->components == 4 && matrices > 0) glUniformMatrix4fv(u->location, matrices, GL_FALSE, values);
    return true;
}
