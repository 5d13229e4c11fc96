// A full-target layer filter on the headless display (llvmpipe): each frame draws into a 1024 x 768
// target surface and runs the filter host's "layer_end" pass over it (a copy through the filter
// shader into a pooled temporary surface and back), then the effects manager's step sweeps the pool;
// the GPU is finished every frame. An iteration is a frame: the time is milliseconds per pass. The
// counter "surfaces" is how many temporary surfaces the pool made over the run (1: the pass reuses
// its surface frame after frame). Wall time: the driver renders on threads of its own. About 14 ms a
// pass with surfaces = 1 over 100 frames on the 8-core build machine under load (load average ~39).
#include <benchmark/benchmark.h>

#include <GLES2/gl2.h>

#include <cstring>
#include <vector>

#include "BenchDevice.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Object/Object_Event.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Effects.h"
#include "Platform/GC.h"
#include "kit/ShaderWriter.h"

namespace LayerFilter_bench {

namespace {

const char* const kInvert = R"(precision mediump float;
uniform sampler2D vt_BaseTexture;
uniform float vt_vTime;
varying vec2 v_uv;
void main() {
    vec4 c = texture2D(vt_BaseTexture, v_uv);
    gl_FragColor = vec4(vec3(1.0) - c.rgb, c.a) + vt_vTime * 0.0;
}
)";

std::vector<uint8_t> s_Package;

bool Ready() {
    static const bool ready = [] {
        if (!Bench_OpenDevice(1024, 768)) return false;
        GC_Init();
        Variable_InitTables(64, 1024, 16);
        return Bench_LoadShader(s_Package, "fx_bench_shader", kInvert);
    }();
    return ready;
}

void BM_FullTargetFilter1024x768(benchmark::State& state) {
    if (!Ready()) {
        state.SkipWithError("no GL context or the shader did not build");
        return;
    }
    static EffectDescription description;
    description.kind = EFFECT_KIND_FILTER;
    auto* host = new FilterHost(Shader_Get(0), &description);
    GC_AddEngineRoot(reinterpret_cast<CScriptObject**>(&host));
    CRoom room;
    CRoom* saved = CurrentRoom;
    CurrentRoom = &room;
    const int32_t target = GR_Surface_Create(1024, 768, -1);
    const EventContext event = g_CurrentEvent;
    g_CurrentEvent.type = 8;
    g_CurrentEvent.number = 0;
    int32_t made = 0, seen = -1;
    for (auto _ : state) {
        Start_Frame();
        GR_Surface_PushTarget(0, target);
        GR_Draw_Clear(0xFF336699u);
        host->LayerEnd();
        GR_Surface_PopTarget();
        End_Frame(false);
        glFinish();
        g_EffectsManager.Step(nullptr);
        const TempSurface* t = g_EffectsManager.TempSurfaceAt(0);
        if (t && t->surface != seen) {
            seen = t->surface;
            ++made;
        }
    }
    state.counters["surfaces"] = double(made);
    g_CurrentEvent = event;
    g_EffectsManager.Shutdown();
    GR_Surface_Free(target, true);
    CurrentRoom = saved;
    GC_RemoveEngineRoot(reinterpret_cast<CScriptObject**>(&host));
}
BENCHMARK(BM_FullTargetFilter1024x768)->Unit(benchmark::kMillisecond)->Iterations(100)->UseRealTime();

}  // namespace

}  // namespace LayerFilter_bench
