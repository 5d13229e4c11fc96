// Uniform setting through the shader built-ins on the headless display (llvmpipe): a package shader
// is current and each frame sets 10,000 uniforms through shader_set_uniform_f (four numbers on a
// vec4) and through shader_set_uniform_f_array (a vec4[4] from a 16-element array), then draws one
// quad with it and finishes the frame on the GPU. An iteration is a frame: the time is milliseconds
// per frame. Wall time: the driver renders on threads of its own.
#include <benchmark/benchmark.h>

#include <GLES2/gl2.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "BenchDevice.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Function/Function_Shader.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Platform/RValue.h"
#include "Platform/ScriptArray.h"
#include "kit/ShaderWriter.h"

namespace Shader_bench {

namespace {

constexpr int32_t kSets = 10000;

const char* const kFragment = R"(precision mediump float;
uniform vec4 u_colour;
uniform vec4 u_list[4];
varying vec4 v_colour;
varying vec2 v_uv;
void main() {
    gl_FragColor = u_colour + (u_list[0] + u_list[1] + u_list[2] + u_list[3]) * 0.000001;
}
)";

std::vector<uint8_t> s_Package;

bool Ready() {
    static const bool ready = [] {
        if (!Bench_OpenDevice(256, 256)) return false;
        return Bench_LoadShader(s_Package, "sh_bench", kFragment);
    }();
    return ready;
}

BuiltinRoutine Builtin(const char* name) {
    if (Function_Find(name) < 0) Function_Shader_Init();
    BuiltinRoutine routine = nullptr;
    Function_GetInfo(Function_Find(name), nullptr, &routine, nullptr);
    return routine;
}

struct V24 {
    float x, y, z;
    uint32_t colour;
    float u, v;
};

void Quad() {
    auto* v = static_cast<V24*>(GR_Batch_AllocVerts(5, nullptr, GR_LAYOUT_TEXTURED, 4));
    v[0] = {0, 0, 0, 0xFFFFFFFFu, 0, 0};
    v[1] = {256, 0, 0, 0xFFFFFFFFu, 1, 0};
    v[2] = {0, 256, 0, 0xFFFFFFFFu, 0, 1};
    v[3] = {256, 256, 0, 0xFFFFFFFFu, 1, 1};
}

// One frame: the sets, a quad through the shader, and the GPU finished.
template <class Set>
void Frames(benchmark::State& state, Set&& set) {
    if (!Ready()) {
        state.SkipWithError("no GL context or the shader did not build");
        return;
    }
    RValue args[2] = {};
    RValue result = {};
    RValue_SetReal(&args[0], 0.0);
    const BuiltinRoutine select = Builtin("shader_set");
    select(&result, nullptr, nullptr, 1, args);
    for (auto _ : state) {
        Start_Frame();
        set();
        Quad();
        End_Frame(false);
        glFinish();
    }
    RValue_SetReal(&args[0], -1.0);
    select(&result, nullptr, nullptr, 1, args);
}

void BM_TenThousandVectorSetsAFrame(benchmark::State& state) {
    if (!Ready()) {
        state.SkipWithError("no GL context or the shader did not build");
        return;
    }
    const BuiltinRoutine set = Builtin("shader_set_uniform_f");
    RValue args[5] = {};
    RValue result = {};
    RValue_SetReal(&args[0], double(Shader_GetUniform(Shader_Get(0), "u_colour")));
    Frames(state, [&] {
        for (int32_t i = 0; i < kSets; ++i) {
            RValue_SetReal(&args[1], double(i & 0xFF) / 255.0);
            RValue_SetReal(&args[2], 0.5);
            RValue_SetReal(&args[3], 0.25);
            RValue_SetReal(&args[4], 1.0);
            set(&result, nullptr, nullptr, 5, args);
        }
    });
}

void BM_TenThousandArraySetsAFrame(benchmark::State& state) {
    if (!Ready()) {
        state.SkipWithError("no GL context or the shader did not build");
        return;
    }
    const BuiltinRoutine set = Builtin("shader_set_uniform_f_array");
    RValue args[2] = {};
    RValue result = {};
    RValue_SetReal(&args[0], double(Shader_GetUniform(Shader_Get(0), "u_list")));
    CScriptArray* array = CScriptArray::New();
    array->Resize(16);
    for (int i = 0; i < 16; ++i) RValue_SetReal(&array->elements[i], i / 16.0);
    RValue_SetArrayAdopt(&args[1], array);
    Frames(state, [&] {
        for (int32_t i = 0; i < kSets; ++i) set(&result, nullptr, nullptr, 2, args);
    });
    RValue_Free(&args[1]);
}

BENCHMARK(BM_TenThousandVectorSetsAFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TenThousandArraySetsAFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace Shader_bench
