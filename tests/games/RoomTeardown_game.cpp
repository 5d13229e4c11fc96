// Leaving rooms and ending the game in a real run, with events that queue depth changes and destroy
// instances while the room goes: the order of room-end, destroy and clean-up events across a plain
// room, a persistent room and the game's end, with a persistent instance carried through them all.
#include "games/GameRun.h"

namespace RoomTeardown_game {

namespace {

using games::EndGame;
using games::Print;

constexpr int32_t kCreate = 0, kDestroy = 1, kStep = 3, kOther = 7, kCleanUp = 12;
constexpr int32_t kRoomStart = 4, kRoomEnd = 5, kGameEnd = 3;

// self.depth = value, then show_debug_message("text").
std::string DepthAndSay(double depth, const std::string& text) {
    return "push.d " + std::to_string(depth) + "\nconv.d.v\npop.v.v self.depth\n" + Print(text) + "exit.i";
}
std::string Say(const std::string& text) { return Print(text) + "exit.i"; }
std::string Destroy(int32_t id) { return "push.d " + std::to_string(id) + "\nconv.d.v\ncall.i instance_destroy, 1\npopz.v\n"; }
std::string Goto(int32_t room) { return "push.d " + std::to_string(room) + "\nconv.d.v\ncall.i room_goto, 1\npopz.v\n"; }

// Each object prints its events under its name; every room-end and clean-up event also moves the
// instance to another depth, so the pending depth changes hold instances as their room goes.
kit::ObjectDef Printer(kit::Package& p, const std::string& name, int32_t depth, double endDepth, double cleanUpDepth,
                       const std::string& roomEndFirst = "") {
    kit::ObjectDef d{.name = name, .depth = depth};
    d.events = {{kDestroy, 0, p.AddCode(name + "_destroy", Say(name + " destroy"))},
                {kCleanUp, 0, p.AddCode(name + "_cleanup", DepthAndSay(cleanUpDepth, name + " cleanup"))},
                {kOther, kRoomStart, p.AddCode(name + "_roomstart", Say(name + " roomstart"))},
                {kOther, kGameEnd, p.AddCode(name + "_gameend", Say(name + " gameend"))},
                {kOther, kRoomEnd, p.AddCode(name + "_roomend", roomEndFirst + DepthAndSay(endDepth, name + " roomend"))}};
    return d;
}

// Rooms: 0 "r_start" (a, b, c and the persistent p), 1 "r_kept" (persistent: d and e), 2 "r_plain"
// (f). The controller, persistent and silent, walks r_start -> r_kept -> r_plain -> r_kept and ends
// the game there.
kit::Package TeardownGame() {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    // a destroys b in its room-end event (b's destroy and clean-up run there and then); d destroys e.
    p.objects = {Printer(p, "a", 10, 3, 11, Destroy(100002)), Printer(p, "b", -5, 1, -7), Printer(p, "c", 0, 2, 6),
                 Printer(p, "p", 0, 4, 5), Printer(p, "d", 3, -1, 8, Destroy(100006)), Printer(p, "e", -3, 7, 9),
                 Printer(p, "f", 1, 0, -2)};
    p.objects[3].persistent = true;
    kit::ObjectDef controller{.name = "ctl", .persistent = true, .depth = 100};
    const std::string step = "push.v global.step\npush.d 1\nadd.d.v\npop.v.v global.step\n";
    auto at = [](int32_t n, const std::string& then) {
        const std::string skip = "not" + std::to_string(n);
        return "push.v global.step\npush.d " + std::to_string(n) + "\ncmp.d.v eq\nbf " + skip + "\n" + then + skip + ":\n";
    };
    controller.events = {
        {kCreate, 0, p.AddCode("ctl_create", "push.d 0\nconv.d.v\npop.v.v global.step\nexit.i")},
        {kStep, 0,
         p.AddCode("ctl_step", step + at(1, Print("-> r_kept") + Goto(1)) + at(2, Print("-> r_plain") + Goto(2)) +
                                   at(3, Print("-> r_kept") + Goto(1)) + at(4, Print("-> end") + EndGame(0)) + "exit.i")}};
    p.objects.push_back(controller);
    kit::RoomDef start{.name = "r_start"};
    start.instances = {{.object = 0, .id = 100001}, {.object = 1, .id = 100002}, {.object = 2, .id = 100003},
                       {.object = 3, .id = 100004}, {.object = 7, .id = 100009}};
    kit::RoomDef kept{.name = "r_kept", .persistent = true};
    kept.instances = {{.object = 4, .id = 100005}, {.object = 5, .id = 100006}};
    kit::RoomDef plain{.name = "r_plain"};
    plain.instances = {{.object = 6, .id = 100007}};
    p.rooms = {start, kept, plain};
    p.gen8.roomOrder = {0, 1, 2};
    p.gen8.lastInstanceId = 100009;
    return p;
}

TEST(RoomTeardownGame, RoomEndDestroyAndCleanUpKeepTheirOrderAcrossPlainAndPersistentRooms) {
    kit::Package p = TeardownGame();
    const games::GameResult run = games::RunGame(p);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    const std::vector<std::string> expected = {
        // r_start
        "b roomstart", "c roomstart", "p roomstart", "a roomstart",
        // r_start ends: room end by depth (a destroys b on its turn); then the clean-up of what dies with
        // the room, in the order the depth changes of room end left the list; p is carried along.
        "-> r_kept", "b roomend", "c roomend", "p roomend", "b destroy", "b cleanup", "a roomend", "c cleanup",
        "a cleanup",
        // r_kept
        "e roomstart", "d roomstart", "p roomstart",
        // r_kept rests: room end only (d destroys e first, which goes for good); nothing else is cleaned up
        "-> r_plain", "e roomend", "e destroy", "e cleanup", "d roomend", "p roomend",
        // r_plain
        "f roomstart", "p roomstart",
        // r_plain ends
        "-> r_kept", "f roomend", "p roomend", "f cleanup",
        // r_kept again, with its instances as they were left
        "d roomstart", "p roomstart",
        // the game ends in r_kept: room end, game end, then the clean-up of every instance left
        "-> end", "d roomend", "p roomend", "d gameend", "p gameend", "p cleanup", "d cleanup"};
    std::vector<std::string> seen;
    // The events' lines ("x event", one letter and a word) and the controller's ("-> room").
    for (const auto& line : run.lines)
        if ((line.size() > 2 && line[0] >= 'a' && line[0] <= 'z' && line[1] == ' ') || line.rfind("-> ", 0) == 0)
            seen.push_back(line);
    EXPECT_EQ(seen, expected) << run.output;
}

}  // namespace

}  // namespace RoomTeardown_game
