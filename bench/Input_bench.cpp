// The mouse pass over 10,000 instances of an object type with at-point, global, pressed, released
// and enter/leave mouse events (sprites of 32 × 32 pixels spread over a 4,000 × 4,000 room, device 0
// touching, lifting and moving every frame): one input update and one mouse pass per iteration.
// The time per iteration is the pass's cost per frame.
#include <benchmark/benchmark.h>

#include "BenchCrowd.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Object_Event.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Platform/Instance.h"
#include "Files/Sprite/Sprite_Main.h"
#include "kit/SpriteWriter.h"

namespace Input_bench {

namespace {

bool Start() {
    static const bool s_started =
        Bench_StartCrowd("vsl_Object_o_target_Mouse", EVENT_MOUSE, {0, 3, 4, 7, 10, 11, 12, 13, 50, 53, 56});
    return s_started;
}

void BM_HandleMouse10000(benchmark::State& state) {
    if (!Start()) {
        state.SkipWithError("the game did not start");
        return;
    }
    int64_t frame = 0;
    for (auto _ : state) {
        // Down for two frames, up for two, moving over the room.
        IO_SetRawButtons(0, (frame & 2) ? 0 : 1);
        IO_UpdateMousePos(0, int32_t((frame * 97) % 4000), int32_t((frame * 89) % 4000));
        IO_Update();
        HandleMouse();
        ++frame;
    }
}
BENCHMARK(BM_HandleMouse10000)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace Input_bench
