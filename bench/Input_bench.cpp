// The mouse pass over 10,000 instances of an object type with at-point, global, pressed, released
// and enter/leave mouse events (sprites of 32 × 32 pixels spread over a 4,000 × 4,000 room, device 0
// touching, lifting and moving every frame): one input update and one mouse pass per iteration.
// The time per iteration is the pass's cost per frame.
#include <benchmark/benchmark.h>

#include "BenchGame.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Object_Event.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Platform/Instance.h"
#include "Files/Sprite/Sprite_Main.h"
#include "kit/SpriteWriter.h"

namespace {

constexpr int32_t kInstances = 10000;

bool Start() {
    static const bool s_started = [] {
        kit::Package p(17);
        p.gen8.debugDisabled = 1;
        p.options = kit::OptionsDef{};
        const int empty = p.AddCode("gml_Object_o_target_Mouse", "exit.i");
        kit::ObjectDef target{.name = "o_target"};
        for (int32_t subtype : {0, 3, 4, 7, 10, 11, 12, 13, 50, 53, 56}) target.events.push_back({EVENT_MOUSE, subtype, empty});
        p.objects = {target};
        kit::RoomDef room{.name = "r_many", .width = 4000, .height = 4000};
        for (int32_t i = 0; i < kInstances; ++i)
            room.instances.push_back({.x = (i * 37) % 4000, .y = (i * 53) % 4000, .object = 0, .id = 100001 + i});
        p.rooms = {room};
        p.gen8.roomOrder = {0};
        p.gen8.lastInstanceId = 100001 + kInstances;
        // One 32 x 32 box sprite, read from the package.
        kit::AddSprites(p, {{.name = "spr_box", .frames = {-1}}});
        if (!Bench_StartGame(p)) return false;
        const int32_t box = Sprite_Find("spr_box");
        if (box < 0) return false;
        for (CInstance* i = Room_FirstActive(Room_GetCurrent()); i; i = i->nextInRoom) i->SetSprite(box);
        return true;
    }();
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

BENCHMARK_MAIN();
