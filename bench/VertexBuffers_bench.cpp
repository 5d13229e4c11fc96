// Vertex buffers and vector sprites on the headless display (llvmpipe): 100,000 vertices written a
// frame through the vertex_* writers (checked, then the fast forms of release mode), ended and
// submitted as a triangle list; and 100 vector sprites a frame, each a 2,000-triangle mesh with an
// anti-aliasing fringe. Reports vertices per second and sprite draws per second. Wall time: the
// driver renders on threads of its own.
#include <benchmark/benchmark.h>

#include <GLES2/gl2.h>

#include <vector>

#include "BenchDevice.h"
#include "BenchGame.h"
#include "Files/Buffer/Buffer_Vertex.h"
#include "Files/Code/Code_Function.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexFormatM.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Platform/RValue.h"
#include "kit/VectorWriter.h"

namespace VertexBuffers_bench {

namespace {

constexpr int32_t kVertices = 100000;
constexpr int32_t kSprites = 100;

// Holds a built-in looked up once, with arguments that persist between calls, so the vertex loop
// neither searches by name for each vertex nor refills values that stay the same. The routine must
// not be null, as Call does not test it.
struct Writer {
    BuiltinRoutine routine;
    RValue args[3] = {};
    void Call() {
        RValue result;
        RValue_SetUndefined(&result);
        routine(&result, nullptr, nullptr, 3, args);
    }
};

// Set once by MeshReady and then shared by both vertex benchmarks; MeshFrame takes no parameters
// and reads them from here.
int32_t s_Buffer = -1, s_Format = -1;

int32_t MeshFrame() {
    Start_Frame();
    GR_Draw_Clear(0xFF000000);
    RValue args[3] = {};
    RValue_SetReal(&args[0], s_Buffer);
    RValue_SetReal(&args[1], s_Format);
    RValue result = {};
    Bench_Routine("vertex_begin")(&result, nullptr, nullptr, 2, args);
    // The built-ins are looked up anew in each frame, after Vertices has chosen between the
    // checked and fast forms. The buffer and colour arguments are set here because only the
    // position changes inside the loop.
    Writer position{Bench_Routine("vertex_position"), {}}, colour{Bench_Routine("vertex_colour"), {}};
    RValue_SetReal(&position.args[0], s_Buffer);
    RValue_SetReal(&colour.args[0], s_Buffer);
    RValue_SetReal(&colour.args[1], 0xFFFFFF);
    RValue_SetReal(&colour.args[2], 1);
    // Each vertex is one position followed by one colour, the order in which MeshReady adds the
    // format's elements. For i = 200 the position is 1400 % 1024 = 376 and 2600 % 768 = 296.
    for (int32_t i = 0; i < kVertices; ++i) {
        RValue_SetReal(&position.args[1], double((i * 7) % 1024));
        RValue_SetReal(&position.args[2], double((i * 13) % 768));
        position.Call();
        colour.Call();
    }
    Bench_Routine("vertex_end")(&result, nullptr, nullptr, 1, args);
    // The argument array is reused: slot 0 still holds the buffer, while slot 1 changes from the
    // format to the primitive kind, here the triangle list.
    RValue_SetReal(&args[1], 4);
    RValue_SetReal(&args[2], -1);
    Bench_Routine("vertex_submit")(&result, nullptr, nullptr, 3, args);
    End_Frame(true);
    glFinish();
    return 60;
}

bool MeshReady() {
    static const bool ready = [] {
        if (!Bench_OpenDevice(1024, 768)) return false;
        Buffer_Vertex_Init();
        VertexFormat* f = VertexFormat_Create();
        VertexFormat_AddElement(f, 2, 1, 1);
        VertexFormat_AddElement(f, 5, 2, 2);
        s_Format = VertexFormat_Register(f);
        s_Buffer = VertexBuffer_Create(32768);
        return true;
    }();
    return ready;
}

void Vertices(benchmark::State& state, bool checked) {
    if (!MeshReady()) {
        state.SkipWithError(Host_Display_LastError());
        return;
    }
    // The choice outlasts this function, so each benchmark makes its own before drawing its first
    // frame.
    VertexBuilder_SelectCheckedFunctions(checked);
    Host_Display_SetKeepFrames(false);
    // This frame is drawn outside the timed loop, so first-use work such as growing the buffer is
    // not counted.
    Host_Display_RenderTheScene(MeshFrame);
    for (auto _ : state) Host_Display_RenderTheScene(MeshFrame);
    state.counters["vertices_per_s"] =
        benchmark::Counter(double(state.iterations()) * kVertices, benchmark::Counter::kIsRate);
}

void BM_100kVerticesCheckedWriters(benchmark::State& state) { Vertices(state, true); }
void BM_100kVerticesFastWriters(benchmark::State& state) { Vertices(state, false); }

// A 50 x 20 grid of quads (2,000 triangles) with a fringe on its outline.
kit::VectorDataDef FringedMesh() {
    // Starts from a ready-made sprite definition and swaps in a new mesh, so the surrounding
    // structure need not be built by hand.
    kit::VectorDataDef d = kit::SolidSquareSprite(100, 0xFF3080F0u, 6);
    kit::VectorMeshDef& m = d.items[0].subShapes[0].meshes[0];
    m.vertices.clear();
    m.triangles.clear();
    constexpr int32_t kW = 50, kH = 20;
    // Both bounds are inclusive because 50 x 20 quads need 51 x 21 = 1,071 vertices. Each vertex
    // gets a matching pair of offsets that point outwards on the outline and are zero inside: the
    // corner at x = 0, y = 0 gets -1, -1.
    for (int32_t y = 0; y <= kH; ++y)
        for (int32_t x = 0; x <= kW; ++x) {
            m.vertices.push_back(float(x) * 40);
            m.vertices.push_back(float(y) * 100);
            m.fillAAOffsets.push_back(x == 0 ? -1.0f : x == kW ? 1.0f : 0.0f);
            m.fillAAOffsets.push_back(y == 0 ? -1.0f : y == kH ? 1.0f : 0.0f);
        }
    // Vertices were added row by row, kW + 1 to a row, so at(3, 2) is 2 * 51 + 3 = 105. Changing
    // the loop order above would break this.
    auto at = [](int32_t x, int32_t y) { return uint32_t(y * (kW + 1) + x); };
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
            // The two triangles share the diagonal from a to c and wind the same way. The first
            // quad has a = 0, b = 1, c = 52, e = 51, giving 0, 1, 52 and 52, 51, 0.
            const uint32_t a = at(x, y), b = at(x + 1, y), c = at(x + 1, y + 1), e = at(x, y + 1);
            m.triangles.insert(m.triangles.end(), {a, b, c, c, e, a});
        }
    // Indices go in as pairs, one pair for each outline segment, and run around the outline in one
    // direction: the top row left to right, the bottom row right to left. For x = 0 that is 0, 1
    // and 1021, 1020. The sides follow below, making 140 segments in all.
    for (int32_t x = 0; x < kW; ++x) m.fillAAEdges.insert(m.fillAAEdges.end(), {at(x, 0), at(x + 1, 0), at(x + 1, kH), at(x, kH)});
    for (int32_t y = 0; y < kH; ++y) m.fillAAEdges.insert(m.fillAAEdges.end(), {at(0, y + 1), at(0, y), at(kW, y), at(kW, y + 1)});
    return d;
}

CSprite* s_Sprite = nullptr;

int32_t SpriteFrame() {
    Start_Frame();
    GR_Draw_Clear(0xFF000000);
    // Places the sprites ten to a row, 100 apart across and 70 down; i = 37 lands at 700, 210. The
    // division is done on integers before the cast, which keeps a row level.
    for (int32_t i = 0; i < kSprites; ++i)
        s_Sprite->DrawVector(0, 0xFFFFFF, 0, 0, float((i % 10) * 100), float((i / 10) * 70), 1, 1, float(i), 1);
    End_Frame(true);
    glFinish();
    return 60;
}

void BM_100FringedVectorSprites(benchmark::State& state) {
    static const bool ready = [] {
        if (!Bench_OpenDevice(1024, 768)) return false;
        s_Sprite = new CSprite;
        const std::vector<uint8_t> bytes = kit::WriteVectorData(FringedMesh());
        char error[320];
        return VectorSprite_Parse(s_Sprite, bytes.data(), uint32_t(bytes.size()), error, sizeof error);
    }();
    if (!ready) {
        state.SkipWithError("the vector sprite did not load");
        return;
    }
    GR_Window_SetSwfAA(true);
    Host_Display_SetKeepFrames(false);
    Host_Display_RenderTheScene(SpriteFrame);
    // The running total is read after the untimed frame, so the difference belongs to the timed
    // frames. The meshes alone come to 100 x 2,000 = 200,000 triangles a frame.
    const int64_t triangles = g_VectorTrianglesDrawn;
    for (auto _ : state) Host_Display_RenderTheScene(SpriteFrame);
    state.counters["draws_per_s"] = benchmark::Counter(double(state.iterations()) * kSprites, benchmark::Counter::kIsRate);
    state.counters["triangles_per_frame"] =
        double(g_VectorTrianglesDrawn - triangles) / double(state.iterations());
}

BENCHMARK(BM_100kVerticesCheckedWriters)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_100kVerticesFastWriters)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_100FringedVectorSprites)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace VertexBuffers_bench
