// Entering, leaving and switching rooms in kit-built games: the order of creation events, game
// start, room creation code and room start; room end and the freeing of instances; persistent
// instances and rooms across switches; a room change asked for while the first room starts; game
// end and restart.
#include <gtest/gtest.h>

#include "../../Platform/RValue_TestUtil.h"
#include "Files/Code/Code_Function.h"
#include "Files/Object/Object_Class.h"
#include "Files/Physics/Physics_World.h"
#include "Files/Room/RoomTestUtil.h"
#include "Files/Room/Room_Switch.h"
#include "Files/Run/Run_Frame.h"

namespace Room_Switch_test {

namespace {

using roomtest::Lines;
using roomtest::Member;
using roomtest::RoomFixture;
using roomtest::Say;
using roomtest::SetAndSay;
using Strings = std::vector<std::string>;

constexpr int32_t OTHER = EVENT_OTHER, GAME_START = 2, GAME_END = 3, ROOM_START = 4, ROOM_END = 5;

void ProbeGoto(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    g_PendingRoom = int32_t(args[0].val);
    RValue_SetUndefined(result);
}
void RegisterProbes() { Function_Register("probe_goto", ProbeGoto, 1); }

// Objects: 0 "a" (depth 10), 1 "b" (depth -5), 2 "p" (persistent), each printing its events.
// Rooms: 0 with a, b and p placed (with creation code), 1 with one b, 2 persistent with one a.
class RoomSwitchTest : public RoomFixture {
protected:
    kit::Package p{17};
    // withJumper: object 3 asks for room 1 in its create event and room 0 places one.
    void Build(bool withJumper = false) {
        for (const char* name : {"a", "b", "p"}) {
            kit::ObjectDef d;
            d.name = name;
            const std::string n = name;
            d.events = {On(p, EVENT_PRECREATE, 0, n + " precreate"),
                        {EVENT_CREATE, 0, p.AddCode("create_" + n, SetAndSay("hp", 7, n + " create"))},
                        On(p, EVENT_DESTROY, 0, n + " destroy"),
                        On(p, EVENT_CLEANUP, 0, n + " cleanup"),
                        On(p, OTHER, GAME_START, n + " gamestart"),
                        On(p, OTHER, GAME_END, n + " gameend"),
                        On(p, OTHER, ROOM_START, n + " roomstart"),
                        {OTHER, ROOM_END, p.AddCode("roomend_" + n, SetAndSay("hp", 42, n + " roomend"))}};
            p.objects.push_back(d);
        }
        p.objects[0].depth = 10;
        p.objects[1].depth = -5;
        p.objects[2].persistent = true;
        if (withJumper)
            p.objects.push_back({.name = "jumper",
                                 .events = {{EVENT_CREATE, 0,
                                             p.AddCode("jump", "push.d 1\nconv.d.v\ncall.i probe_goto, 1\npopz.v\nexit.i")}}});

        kit::RoomDef r0{.name = "r_first", .creationCode = p.AddCode("room0_code", Say("room0 code"))};
        r0.instances = {
            {.x = 10, .y = 20, .object = 0, .id = 100001, .creationCode = p.AddCode("a1_code", Say("a1 code")),
             .preCreateCode = p.AddCode("a1_pre", Say("a1 precode"))},
            {.x = 30, .y = 40, .object = 1, .id = 100002, .creationCode = p.AddCode("b1_code", Say("b1 code"))},
            {.object = 2, .id = 100003},
        };
        if (withJumper) r0.instances.push_back({.object = 3, .id = 100006});
        kit::RoomDef r1{.name = "r_second", .creationCode = p.AddCode("room1_code", Say("room1 code"))};
        r1.instances = {{.object = 1, .id = 100004}};
        kit::RoomDef r2{.name = "r_kept", .persistent = true, .creationCode = p.AddCode("room2_code", Say("room2 code"))};
        r2.instances = {{.x = 5, .object = 0, .id = 100005}};
        p.rooms = {r0, r1, r2};
        p.gen8.roomOrder = {0, 1, 2};
        p.gen8.lastInstanceId = 100006;
        ASSERT_TRUE(Load(p, RegisterProbes)) << Code_LastLoadError();
    }
};

TEST_F(RoomSwitchTest, FirstRoomRunsCreationEventsThenGameStartRoomCodeAndRoomStart) {
    Build();
    Run_Start();
    EXPECT_TRUE(g_GameRunning);
    ASSERT_NE(CurrentRoom, nullptr);
    EXPECT_EQ(CurrentRoomIndex, 0);
    // Creation events in definition order, each instance's events and codes together; game start,
    // then the room's code, then room start, the last two passes in depth order (b, p, a).
    EXPECT_EQ(Lines(), (Strings{"a precreate", "a1 precode", "a create", "a1 code",   //
                                "b precreate", "b create", "b1 code",                 //
                                "p precreate", "p create",                            //
                                "b gamestart", "p gamestart", "a gamestart", "room0 code",
                                "b roomstart", "p roomstart", "a roomstart"}));
    CInstance* a = Instance_Find(100001);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->x, 10.0f);
    EXPECT_EQ(a->y, 20.0f);
    EXPECT_TRUE(a->instFlags & INSTFLAG_CREATED);
    EXPECT_EQ(Member(a, "hp"), 7);
    EXPECT_EQ(CurrentRoom->active.count, 3);
    EXPECT_EQ(CurrentRoom->active.first, Instance_Find(100002));  // depth -5 first
    EXPECT_EQ(CurrentRoom->active.last, a);
}

TEST_F(RoomSwitchTest, SwitchEndsTheRoomFreesItsInstancesAndCarriesThePersistentOne) {
    Build();
    Run_Start();
    CInstance* carried = Instance_Find(100003);
    Lines().clear();
    SwitchRoom(1);
    // Room end for every instance, then clean-up for those that die with the room.
    EXPECT_EQ(Lines(), (Strings{"b roomend", "p roomend", "a roomend", "b cleanup", "a cleanup",  //
                                "b precreate", "b create", "room1 code", "b roomstart", "p roomstart"}));
    EXPECT_EQ(CurrentRoomIndex, 1);
    EXPECT_EQ(Instance_Find(100001), nullptr);
    EXPECT_EQ(Instance_Find(100002), nullptr);
    // The persistent instance is the same instance, with the state it had.
    EXPECT_EQ(Instance_Find(100003), carried);
    EXPECT_EQ(Member(carried, "hp"), 42);
    EXPECT_EQ(CurrentRoom->active.count, 2);
    EXPECT_EQ(RunningRooms.items[0], nullptr);  // the first room was not persistent

    // Back in the first room, whose definition places the persistent instance: the carried one
    // stands for it and gets no creation events.
    Lines().clear();
    SwitchRoom(0);
    EXPECT_EQ(Lines(), (Strings{"b roomend", "p roomend", "b cleanup",  //
                                "a precreate", "a1 precode", "a create", "a1 code", "b precreate", "b create",
                                "b1 code", "room0 code", "b roomstart", "p roomstart", "a roomstart"}));
    CInstance* again = Instance_Find(100003);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Member(again, "hp"), 42);
    EXPECT_EQ(CurrentRoom->active.count, 3);
}

TEST_F(RoomSwitchTest, PersistentRoomKeepsItsInstancesAndRunsOnlyRoomStartAgain) {
    Build();
    Run_Start();
    SwitchRoom(2);
    CInstance* kept = Instance_Find(100005);
    ASSERT_NE(kept, nullptr);
    kept->x = 99;
    SwitchRoom(1);
    ASSERT_NE(RunningRooms.items[2], nullptr);
    EXPECT_EQ(Instance_Find(100005), nullptr);  // out of the id map while its room rests
    Lines().clear();
    SwitchRoom(2);
    EXPECT_EQ(Lines(), (Strings{"b roomend", "p roomend", "b cleanup", "p roomstart", "a roomstart"}));
    EXPECT_EQ(Instance_Find(100005), kept);
    EXPECT_EQ(kept->x, 99.0f);
    EXPECT_EQ(Member(kept, "hp"), 42);  // its room-end event ran when room 2 was left
}

TEST_F(RoomSwitchTest, RoomChangeAskedForWhileTheFirstRoomStartsSwitchesRightAfter) {
    Build(true);
    Run_Start();
    EXPECT_EQ(CurrentRoomIndex, 1);
    // With a change pending, the events sent to the whole room (game start, room start) do not run,
    // not even for the persistent instance; the room's own creation code still does.
    EXPECT_EQ(Lines(), (Strings{"a precreate", "a1 precode", "a create", "a1 code", "b precreate", "b create",
                                "b1 code", "p precreate", "p create", "room0 code", "b roomend", "p roomend",
                                "a roomend", "b cleanup", "a cleanup", "b precreate", "b create", "room1 code",
                                "b roomstart", "p roomstart"}));
}

TEST_F(RoomSwitchTest, GameEndRunsRoomEndGameEndAndCleansUpPersistentInstancesThenRestarts) {
    Build();
    Run_Start();
    Lines().clear();
    Run_EndGame();
    EXPECT_EQ(Lines(), (Strings{"b roomend", "p roomend", "a roomend", "b gameend", "p gameend", "a gameend",
                                "p cleanup", "b cleanup", "a cleanup"}));
    EXPECT_EQ(CurrentRoom, nullptr);
    EXPECT_EQ(RunningRooms.count, 0);
    EXPECT_EQ(Instance_Find(100001), nullptr);

    // A restart starts from the first room with fresh instances and game start again.
    Lines().clear();
    g_PendingRoom = -200;
    ASSERT_TRUE(Run_StartFirstRoom());
    EXPECT_EQ(CurrentRoomIndex, 0);
    EXPECT_EQ(Lines().front(), "a precreate");
    EXPECT_NE(std::find(Lines().begin(), Lines().end(), "p create"), Lines().end());
    EXPECT_NE(std::find(Lines().begin(), Lines().end(), "a gamestart"), Lines().end());
    EXPECT_EQ(PersistentInstanceCount, 0);
}

TEST_F(RoomSwitchTest, GameEndedBeforeTheFirstRoomEntersNone) {
    Build();
    g_PendingRoom = -100;
    Run_Start();
    EXPECT_FALSE(g_GameRunning);
    EXPECT_EQ(CurrentRoom, nullptr);
    EXPECT_TRUE(Lines().empty());
}

}  // namespace

namespace roomphysics {

class PhysicsRoomTest : public roomtest::RoomFixture {};

// A physics room's world takes the room's gravity (truncated, as the record keeps it) and, in a
// new-format package, the game speed as its update speed; the played copy has a world of its own
// with the same settings.
TEST_F(PhysicsRoomTest, APhysicsRoomsWorldTakesItsGravityAndTheGameSpeed) {
    kit::Package p{17};
    p.gen8.gameSpeed = 50;
    p.objects.push_back({.name = "body"});
    kit::RoomDef plain{.name = "r_plain"};
    kit::RoomDef physics{.name = "r_physics", .speed = 30, .physics = true, .gravityX = 2.5f, .gravityY = 9.8f, .pixelsToMetres = 0.05f};
    p.rooms = {plain, physics};
    p.gen8.roomOrder = {0, 1};
    ASSERT_TRUE(Load(p, nullptr)) << Code_LastLoadError();
    Run_Start();
    ASSERT_NE(CurrentRoom, nullptr);
    EXPECT_EQ(Room_GetPhysicsWorld(CurrentRoom), nullptr);
    g_PendingRoom = 1;
    Run_Frame();
    ASSERT_EQ(CurrentRoomIndex, 1);
    PhysicsWorld* world = Room_GetPhysicsWorld(CurrentRoom);
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(world->GetGravity().x, 2.0f);
    EXPECT_EQ(world->GetGravity().y, 9.0f);
    EXPECT_EQ(world->m_updateRate, 50);
    EXPECT_FLOAT_EQ(world->m_pixelToMetre, 0.05f);
    EXPECT_EQ(world->m_iterations, 10);
    Run_Frame();
}

}  // namespace roomphysics

namespace roomorder {

class RoomOrderBuiltins : public roomtest::RoomFixture {};

// room_previous and room_next answer from the room order: -1 past either end and for a room index
// that names no room.
TEST_F(RoomOrderBuiltins, NeighboursInTheRoomOrder) {
    kit::Package p{17};
    p.objects.push_back({.name = "o"});
    p.rooms = {kit::RoomDef{.name = "r0"}, kit::RoomDef{.name = "r1"}, kit::RoomDef{.name = "r2"}};
    p.gen8.roomOrder = {2, 0, 1};
    ASSERT_TRUE(Load(p, nullptr)) << Code_LastLoadError();
    auto ask = [](const char* name, double room) {
        const int32_t index = Function_Find(name);
        EXPECT_GE(index, 0) << name;
        RValue result{}, arg{};
        RValue_SetReal(&arg, room);
        g_pBuiltins[index].entry(&result, nullptr, nullptr, 1, &arg);
        return result.val;
    };
    const struct {
        const char* name;
        double room, expected;
    } rows[] = {
        {"room_next", 2, 0},      {"room_next", 0, 1},     {"room_next", 1, -1},  // the last room
        {"room_previous", 1, 0},  {"room_previous", 0, 2}, {"room_previous", 2, -1},  // the first room
        {"room_next", 7, -1},     {"room_previous", -3, -1},  // no such room
    };
    for (const auto& row : rows) EXPECT_EQ(ask(row.name, row.room), row.expected) << row.name << " " << row.room;
}

}  // namespace roomorder

}  // namespace Room_Switch_test
