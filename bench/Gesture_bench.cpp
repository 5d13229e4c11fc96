// The gesture pass over 10,000 instances of an object type with drag events of its own and the global
// dragging event (sprites of 32 × 32 pixels spread over a 4,000 × 4,000 room): device 0 goes down,
// drags 40 pixels a frame for 30 frames and lifts for two, on a 60 frames-a-second clock. Each
// iteration is one input update and one gesture pass (tracks, recognisers, target collection at a
// drag's start, the dispatch to the targets and to every instance with the global event). The time
// per iteration is the pass's cost per frame.
#include <benchmark/benchmark.h>

#include "BenchCrowd.h"
#include "Files/IO/IO_Gesture.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Object_Event.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/Instance.h"
#include "kit/SpriteWriter.h"

namespace Gesture_bench {

namespace {

int64_t s_Now = 0;
int64_t FrameClock() { return s_Now; }

bool Start() {
    static const bool s_started = [] {
        if (!Bench_StartCrowd("vsl_Object_o_target_Gesture", EVENT_GESTURE,
                              {GESTURE_DRAG_START, GESTURE_DRAGGING, GESTURE_DRAG_END, GESTURE_FLICK,
                               GESTURE_DRAGGING + GESTURE_GLOBAL}))
            return false;
        IO_SetDoubleClickEnabled(false);
        Gesture_SetClock(FrameClock);
        return true;
    }();
    return s_started;
}

void BM_GestureDrag10000(benchmark::State& state) {
    if (!Start()) {
        state.SkipWithError("the game did not start");
        return;
    }
    int64_t frame = 0;
    for (auto _ : state) {
        const int64_t phase = frame % 32;
        s_Now += 16667;
        IO_SetRawButtons(0, phase < 30 ? 1 : 0);
        IO_UpdateMousePos(0, int32_t((100 + phase * 40 + frame) % 4000), int32_t((frame * 89) % 4000));
        IO_Update();
        Gesture_ProcessFrame();
        ++frame;
    }
}
BENCHMARK(BM_GestureDrag10000)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace Gesture_bench
