// draw_sprite_ext through bytecode: one instance whose step event calls it 10,000 times in a loop
// (frames of a 32 x 32 sprite across the 1024 x 768 headless display), one Run_Frame per iteration,
// which ends by flushing the batch. Wall time: the GL driver renders on threads of its own.
#include <benchmark/benchmark.h>

#include <string>

#include "BenchDevice.h"
#include "BenchGame.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Object/Object_Event.h"
#include "kit/SpriteWriter.h"

namespace SpriteBuiltins_bench {

namespace {

constexpr int32_t kCalls = 10000;

// self.i counts the calls; x = i mod 1000, y = 100 + (i mod 7) * 80, frame = i (wrapped by the sprite).
const std::string kStep =
    "push.d 0\nconv.d.v\npop.v.v self.i\n"
    "loop:\n"
    "push.d 1\nconv.d.v\n"            // alpha
    "push.d 16777215\nconv.d.v\n"     // colour
    "push.v self.i\n"                 // angle
    "push.d 1\nconv.d.v\n"            // y scale
    "push.d 1\nconv.d.v\n"            // x scale
    "push.v self.i\npush.d 7\nmod.d.v\npush.d 80\nmul.d.v\npush.d 100\nadd.d.v\n"  // y
    "push.v self.i\npush.d 1000\nmod.d.v\n"                                   // x
    "push.v self.i\n"                 // frame
    "push.d 0\nconv.d.v\n"            // sprite
    "call.i draw_sprite_ext, 9\npopz.v\n"
    "push.v self.i\npush.d 1\nadd.d.v\npop.v.v self.i\n"
    "push.v self.i\npush.d " + std::to_string(kCalls) + "\ncmp.d.v lt\nbt loop\n"
    "exit.i";

bool StartGame() {
    if (!Bench_OpenDevice(1024, 768)) return false;
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.gen8.roomOrder = {0};
    p.gen8.lastInstanceId = 100001;
    p.options = kit::OptionsDef{};
    const auto frames = kit::AddSpriteFrames(p, 32, 32, 4, {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu});
    kit::AddSprites(p, {{.name = "spr_bench", .xOrigin = 16, .yOrigin = 16, .frames = frames}});
    const int step = p.AddCode("vsl_Object_o_drawer_Step_0", kStep);
    p.objects = {{.name = "o_drawer", .events = {{EVENT_STEP, 0, step}}}};
    kit::RoomDef room{.name = "rm_bench", .width = 1024, .height = 768, .speed = 60};
    room.instances = {{.x = 0, .y = 0, .object = 0, .id = 100001}};
    p.rooms = {room};
    return Bench_StartGame(p);
}

void BM_DrawSpriteExt10000ThroughBytecode(benchmark::State& state) {
    static const bool started = StartGame();
    const double frames = Bench_RunFrames(state, started, 1);
    state.counters["calls/s"] = benchmark::Counter(frames * kCalls, benchmark::Counter::kIsRate);
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DrawSpriteExt10000ThroughBytecode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace SpriteBuiltins_bench
