// The gesture pass over 10,000 instances of an object type with drag events of its own and the global
// dragging event (sprites of 32 × 32 pixels spread over a 4,000 × 4,000 room): device 0 goes down,
// drags 40 pixels a frame for 30 frames and lifts for two, on a 60 frames-a-second clock. Each
// iteration is one input update and one gesture pass (tracks, recognisers, target collection at a
// drag's start, the dispatch to the targets and to every instance with the global event). The time
// per iteration is the pass's cost per frame.
#include <benchmark/benchmark.h>

#include "BenchGame.h"
#include "Files/IO/IO_Gesture.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Object_Event.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/Instance.h"
#include "kit/SpriteWriter.h"

namespace {

constexpr int32_t kInstances = 10000;
int64_t s_Now = 0;
int64_t FrameClock() { return s_Now; }

bool Start() {
    static const bool s_started = [] {
        kit::Package p(17);
        p.gen8.debugDisabled = 1;
        p.options = kit::OptionsDef{};
        const int empty = p.AddCode("gml_Object_o_target_Gesture", "exit.i");
        kit::ObjectDef target{.name = "o_target"};
        for (int32_t subtype : {int32_t(GESTURE_DRAG_START), int32_t(GESTURE_DRAGGING), int32_t(GESTURE_DRAG_END), int32_t(GESTURE_FLICK),
                                int32_t(GESTURE_DRAGGING + GESTURE_GLOBAL)})
            target.events.push_back({EVENT_GESTURE, subtype, empty});
        p.objects = {target};
        kit::RoomDef room{.name = "r_many", .width = 4000, .height = 4000};
        for (int32_t i = 0; i < kInstances; ++i)
            room.instances.push_back({.x = (i * 37) % 4000, .y = (i * 53) % 4000, .object = 0, .id = 100001 + i});
        p.rooms = {room};
        p.gen8.roomOrder = {0};
        p.gen8.lastInstanceId = 100001 + kInstances;
        kit::AddSprites(p, {{.name = "spr_box", .frames = {-1}}});
        if (!Bench_StartGame(p)) return false;
        const int32_t box = Sprite_Find("spr_box");
        if (box < 0) return false;
        for (CInstance* i = Room_FirstActive(Room_GetCurrent()); i; i = i->nextInRoom) i->SetSprite(box);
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

BENCHMARK_MAIN();
