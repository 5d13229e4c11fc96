// The surface games run short of memory: one object, o_main, whose create, step and draw events a
// game gives, in a 64 x 48 room, run with the memory the run may take capped and a screenshot taken.
#pragma once
#include <string>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace games::surface {

// show_debug_message(label + " " + string(value)).
inline std::string Said(const std::string& label, const std::string& value) {
    using namespace gamecode;
    return Show(Add(Str(label + " "), Call("string", {value})));
}

// The game of o_main, its one instance (id 100001) in room r_main, with these events' code.
inline kit::Package MainObjectGame(const std::string& create, const std::string& step, const std::string& draw) {
    constexpr int32_t kCreate = 0, kStep = 3, kDraw = 8;
    kit::Package p = RoomZeroPackage(100001);
    kit::ObjectDef main{.name = "o_main"};
    main.events = {{kCreate, 0, p.AddCode("main_create", create + "exit.i")},
                   {kStep, 0, p.AddCode("main_step", step + "exit.i")},
                   {kDraw, 0, p.AddCode("main_draw", draw + "exit.i")}};
    p.objects = {main};
    kit::RoomDef room{.name = "r_main", .width = 64, .height = 48};
    room.instances = {{.object = 0, .id = 100001}};
    p.rooms = {room};
    return p;
}

// The run, with no more than `megabytes` of memory, on a 64 x 48 display.
inline Screenshot RunShortOfMemory(kit::Package& game, int megabytes) {
    RunOptions options;
    options.memoryCapMegabytes = megabytes;
    return RunScreenshot(game, "64x48", options);
}

}  // namespace games::surface
