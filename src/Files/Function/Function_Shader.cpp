// The shader built-ins: argument checks, then the shader manager's selection, lookups and setters.
#include "Files/Function/Function_Shader.h"

#include <cstring>
#include <vector>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Graphics/Graphics_CopiedValues.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Platform/RValue.h"
#include "Platform/ScriptArray.h"
#include "Files/Function/Function_Variadic.h"

namespace {

// Room for the converted elements of an array argument and four zeros after them. Small arrays
// stay on the stack; a large one goes to the heap, never onto the stack at its own size.
template <class T>
class Scratch {
public:
    explicit Scratch(size_t n) {
        if (n + 4 <= kSmall) {
            m_data = m_small;
        } else {
            m_big.assign(n + 4, T{});
            m_data = m_big.data();
        }
        for (size_t i = n; i < n + 4; ++i) m_data[i] = T{};
    }
    T* Data() { return m_data; }

private:
    static constexpr size_t kSmall = 260;
    T m_small[kSmall];
    std::vector<T> m_big;
    T* m_data;
};

// The selection rule of shader_set and shader_reset: the choice becomes pending, and is applied when
// it changes what is current or an earlier change still waits.
void Select(Shader* shader) {
    if (shader != Shader_Pending()) Shader_SetPending(shader);
    if (Shader_Dirty()) Shader_Apply();
}

// A pending selection reaches GL before a setter writes to the current shader's program.
void Prepare() {
    GR_Batch_Flush();
    if (Shader_Dirty()) Shader_Apply();
}

// The shader of a handle argument, or null after raising "Illegal shader handle".
Shader* ShaderArg(const RValue* args) {
    Shader* shader = Shader_Get(PZGI32(args, 0));
    if (!shader) Error_Report("Illegal shader handle");
    return shader;
}

// The array of argument 1, or null after raising the argument errors of the array setters.
CScriptArray* ArrayArg(RValue* args, int32_t least) {
    if (args[1].Kind() != KIND_ARRAY || !args[1].pArray) {
        Error_Report("Illegal argument type");
        return nullptr;
    }
    if (args[1].pArray->length < least) {
        Error_Report("Illegal array count");
        return nullptr;
    }
    return args[1].pArray;
}

void F_ShaderSet(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0);
    Shader* shader = nullptr;
    if (index != -1) {
        shader = Shader_Get(index);
        if (!shader) {
            Error_Report("Illegal shader handle");
            return;
        }
    }
    Select(shader);
}

void F_ShaderGetName(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetUndefined(result);
    const int32_t index = PZGI32(args, 0);
    if (!Shader_Exists(index)) {
        Error_Report("Illegal shader index %d", index);
        return;
    }
    RValue_SetString(result, Shader_GetName(index));
}

void F_ShaderReset(RValue*, CInstance*, CInstance*, int32_t, RValue*) {
    GR_Batch_Flush();
    Select(nullptr);
}

void F_ShaderCurrent(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, -1.0);
    const Shader* pending = Shader_Pending();
    for (int32_t i = 0; pending && i < Shader_Count(); ++i)
        if (Shader_Get(i) == pending) RValue_SetReal(result, double(i));
}

// The name is converted before the shader is looked up: its toString may run script.
void F_ShaderGetUniform(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, -1.0);
    const char* name = PZGS(args, 1);
    Shader* shader = ShaderArg(args);
    if (!shader) return;
    RValue_SetReal(result, double(Shader_GetUniform(shader, name)));
}

void F_ShaderGetSamplerIndex(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, -1.0);
    const char* name = PZGS(args, 1);
    Shader* shader = ShaderArg(args);
    if (!shader) return;
    RValue_SetReal(result, double(Shader_GetSamplerIndex(shader, name)));
}

// shader_set_uniform_i / _f: the handle, then up to four numbers (missing ones 0).
template <bool Float>
void F_SetUniform(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc < 1) return;
    const int32_t handle = PZGI32(args, 0);
    double values[4] = {};
    for (int32_t i = 1; i < argc && i <= 4; ++i) values[i - 1] = PZGR(args, i);
    Prepare();
    if (Float) Shader_SetUniformF(handle, argc - 1, values);
    else Shader_SetUniformI(handle, argc - 1, values);
}

// The elements are copied before the first is converted (an element's valueOf may resize or clear
// the array), and the handle converted before the array is read.
void F_SetUniformIArray(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t handle = PZGI32(args, 0);
    CScriptArray* array = ArrayArg(args, 1);
    if (!array) return;
    const CopiedValues copies(array, array->length);
    const int32_t n = copies.Count();
    Scratch<int32_t> values{size_t(n)};
    for (int32_t i = 0; i < n; ++i) values.Data()[i] = PZGI32(copies.Data(), i);
    Prepare();
    Shader_SetUniformIArray(handle, n, values.Data());
}

void F_SetUniformFArray(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t handle = PZGI32(args, 0);
    CScriptArray* array = ArrayArg(args, 1);
    if (!array) return;
    const CopiedValues copies(array, array->length);
    const int32_t n = copies.Count();
    Scratch<float> values{size_t(n)};
    for (int32_t i = 0; i < n; ++i) values.Data()[i] = PZGF(copies.Data(), i);
    Prepare();
    Shader_SetUniformFArray(handle, n, values.Data());
}

void F_SetUniformFBuffer(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    // Every argument before the buffer is looked up: a struct argument's valueOf may delete it.
    const int32_t handle = PZGI32(args, 0), bufferIndex = PZGI32(args, 1), offset = PZGI32(args, 2),
                  count = PZGI32(args, 3);
    IBuffer* buffer = Buffer_Get(bufferIndex);
    if (!buffer) {
        Error_Report("Illegal Buffer Index %d", bufferIndex);
        return;
    }
    if (offset < 0) {
        Error_Report("Illegal Buffer Offset %d", offset);
        return;
    }
    // In 64 bits: four bytes a value past 2^29 values would wrap a 32-bit sum.
    if (count <= 0 || int64_t(offset) + 4 * int64_t(count) > int64_t(buffer->m_size)) {
        Error_Report("Illegal Buffer Count %d. Trying to read outside of the buffer.", count);
        return;
    }
    Prepare();
    Scratch<float> values{size_t(count)};
    // The range was checked against the buffer's size; the read position does not move.
    std::memcpy(values.Data(), buffer->m_data + offset, size_t(count) * sizeof(float));
    Shader_SetUniformFArray(handle, count, values.Data());
}

void F_SetUniformMatrix(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    Prepare();
    float world[16];
    GR_D3D_GetMatrix(GR_MATRIX_WORLD, world);
    Shader_SetUniformMatrix(PZGI32(args, 0), 1, world);
}

void F_SetUniformMatrixArray(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t handle = PZGI32(args, 0);
    CScriptArray* array = ArrayArg(args, 16);
    if (!array) return;
    const int32_t matrices = array->length / 16;
    const CopiedValues copies(array, matrices * 16);
    Scratch<float> values{size_t(matrices) * 16};
    for (int32_t i = 0; i < matrices * 16; ++i) values.Data()[i] = PZGF(copies.Data(), i);
    Prepare();
    Shader_SetUniformMatrix(handle, matrices, values.Data());
}

void F_ShaderIsCompiled(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetBool(result, false);
    const Shader* shader = ShaderArg(args);
    if (!shader) return;
    RValue_SetBool(result, shader->error == nullptr);
}

void F_ShadersAreSupported(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetBool(result, GR_ShaderPipeline == 1);
}

// A script texture value: a page index, or the address of a page entry the page code knows. The
// resident page it names, or -1. *fallback is set when the value names no texture at all (-1, or a
// page that is not resident), so that the white texture stands in.
int32_t ResolvePage(int64_t value, bool* fallback) {
    *fallback = false;
    if (value >= 0 && value < GR_Texture_Count()) {
        if (GR_Texture_Prepare(int32_t(value), 0, 0, 0, 1)) return int32_t(value);
        *fallback = true;
        return -1;
    }
    if (value == -1) {
        *fallback = true;
        return -1;
    }
    // Anything else is an entry's address only when the page code knows that entry.
    const TexturePageEntry* entry = GR_TPE_FromAddress(uint64_t(value));
    if (!entry || GR_TPE_IsUnmapped(entry)) return -1;
    return GR_Texture_Prepare(entry->page, 0, 0, 0, 1) ? entry->page : -1;
}

void F_TextureSetStage(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    // Both arguments before the texture is resolved: the stage's valueOf may free the surface or
    // sprite the texture belongs to.
    const int64_t value = Arg_GetPointerOrInt(args, 1);
    const int32_t stage = PZGI32(args, 0);
    GR_Batch_Flush();
    bool fallback = false;
    const int32_t page = ResolvePage(value, &fallback);
    TextureObject* texture = nullptr;
    if (page >= 0) texture = GR_TexturePage_Texture(GR_Texture_Get(page, 0, 0, 0, 1));
    else if (!fallback) return;
    SetTexture(stage, texture ? texture : WhiteTexture());
}

template <bool Width>
void F_TexelSize(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 1.0);
    bool fallback = false;
    const int32_t page = ResolvePage(Arg_GetPointerOrInt(args, 0), &fallback);
    if (page < 0) return;
    const TexturePage* p = GR_Texture_Get(page, 0, 0, 0, 1);
    if (p) RValue_SetReal(result, double(Width ? p->texelWidth : p->texelHeight));
}

const struct {
    const char* name;
    BuiltinRoutine entry;
    int32_t argc;
} kShaderRegistrations[] = {
    {"shader_set", F_ShaderSet, 1},
    {"shader_get_name", F_ShaderGetName, 1},
    {"shader_reset", F_ShaderReset, 1},
    {"shader_current", F_ShaderCurrent, 0},
    {"shader_get_uniform", F_ShaderGetUniform, 2},
    {"shader_get_sampler_index", F_ShaderGetSamplerIndex, 2},
    {"shader_set_uniform_i", Function_Variadic<F_SetUniform<false>>, -1},
    {"shader_set_uniform_i_array", F_SetUniformIArray, 2},
    {"shader_set_uniform_f", Function_Variadic<F_SetUniform<true>>, -1},
    {"shader_set_uniform_f_array", F_SetUniformFArray, 2},
    {"shader_set_uniform_f_buffer", F_SetUniformFBuffer, 4},
    {"shader_set_uniform_matrix", F_SetUniformMatrix, 1},
    {"shader_set_uniform_matrix_array", F_SetUniformMatrixArray, 2},
    {"shader_is_compiled", F_ShaderIsCompiled, 1},
    {"shaders_are_supported", F_ShadersAreSupported, 0},
    {"texture_set_stage", F_TextureSetStage, 2},
    {"texture_get_texel_width", F_TexelSize<true>, 1},
    {"texture_get_texel_height", F_TexelSize<false>, 1},
};

}  // namespace

void Function_Shader_Init() {
    for (const auto& r : kShaderRegistrations) Function_Register(r.name, r.entry, r.argc);
}
