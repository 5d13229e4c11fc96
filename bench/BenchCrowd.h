// The input benchmarks' game: 10,000 instances of one object type with the events under test (code
// that does nothing), wearing a 32 x 32 box sprite and spread over a 4,000 x 4,000 room.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "BenchGame.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/Instance.h"
#include "kit/SpriteWriter.h"

constexpr int32_t kBenchCrowd = 10000;

// Starts the game with o_target's events (type, each subtype) running the empty code `codeName`.
// GCC's flow analysis loses track of the package's empty options in this large function and warns
// that their destructor may read uninitialised memory; they are default-constructed (disengaged).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
inline bool Bench_StartCrowd(const char* codeName, int32_t type, std::initializer_list<int32_t> subtypes) {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options.emplace();  // default options
    const int empty = p.AddCode(codeName, "exit.i");
    kit::ObjectDef target{.name = "o_target"};
    for (int32_t subtype : subtypes) target.events.push_back({type, subtype, empty});
    p.objects = {target};
    kit::RoomDef room{.name = "r_many", .width = 4000, .height = 4000};
    for (int32_t i = 0; i < kBenchCrowd; ++i)
        room.instances.push_back({.x = (i * 37) % 4000, .y = (i * 53) % 4000, .object = 0, .id = 100001 + i});
    p.rooms = {room};
    p.gen8.roomOrder = {0};
    p.gen8.lastInstanceId = 100001 + kBenchCrowd;
    // One 32 x 32 box sprite, read from the package.
    kit::AddSprites(p, {{.name = "spr_box", .frames = {-1}}});
    if (!Bench_StartGame(p)) return false;
    const int32_t box = Sprite_Find("spr_box");
    if (box < 0) return false;
    for (CInstance* i = Room_FirstActive(Room_GetCurrent()); i; i = i->nextInRoom) i->SetSprite(box);
    return true;
}
#pragma GCC diagnostic pop
