// The video games' shared game: at 10 frames a second, a create event that opens a clip or a
// playlist, and at frame 10 the player's status and video_draw's first value printed.
#pragma once
#include <string>

#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace videotest {

// `create` runs first (and sets nothing of global.f, which counts the frames); frame 10 prints
// "status", video_get_status() and video_draw()[0], and ends the game with 0.
inline kit::Package StatusAtFrameTen(const std::string& create) {
    using namespace gamecode;
    const std::string step = SetGlobal("f", Add(Global("f"), Num(1))) +
                             IfEq(Global("f"), Num(10),
                                  games::Print("status") + Show(Call("video_get_status")) +
                                      Show(Call("array_get", {Call("video_draw"), Num(0)})) + games::EndGame(0));
    kit::Package p = games::SingleRoomGame(SetGlobal("f", Num(0)) + create, step);
    p.gen8.gameSpeed = 10;
    p.rooms[0].speed = 10;
    return p;
}

}  // namespace videotest
