// The room table and order from kit-built packages: loading entries (empty slots, physics fields by
// version, gravity truncation, views and backgrounds, rooms without instances), refused corrupt
// entries, adding, duplicating and assigning rooms, and the order's neighbours.
#include <gtest/gtest.h>

#include <cmath>

#include "Files/Physics/Physics_World.h"
#include "Files/Room/RoomTestUtil.h"

namespace Room_Main_test {

namespace {

using roomtest::RoomFixture;

class RoomTableTest : public RoomFixture {};

TEST_F(RoomTableTest, EntriesLoadWithTheirFieldsAndEmptySlots) {
    for (uint8_t version : {uint8_t(5), uint8_t(17)}) {
        SCOPED_TRACE(int(version));
        kit::Package p(version);
        p.gen8.major = version > 14 ? 2 : 1;
        kit::RoomDef r{.name = "r_big", .caption = "Big", .width = 1024, .height = 768, .speed = 50, .colour = 0x123456,
                       .showColour = 0, .flags = 1 | 4, .physics = true, .gravityX = 9.8f, .gravityY = -0.5f,
                       .pixelsToMetres = 0.25f};
        r.backgrounds = {{.visible = true, .index = 3, .x = 5, .y = -6, .htiled = true, .hspeed = 2}};
        r.views = {{.visible = true, .xview = 10, .wview = 320, .hview = 240, .wport = 960, .object = 4}};
        r.tiles = {{.x = 1, .y = 2, .depth = 1000, .id = 7, .colour = 0x80FF0000u}};
        p.rooms = {r, {.absent = true}, {.name = "r_empty"}};
        ASSERT_TRUE(Load(p)) << Code_LastLoadError();

        ASSERT_EQ(Room_Count(), 3);
        EXPECT_FALSE(Room_Exists(1));
        EXPECT_EQ(Room_Get(1), nullptr);
        EXPECT_STREQ(Room_GetName(1), "<undefined>");
        EXPECT_STREQ(Room_GetName(7), "<undefined>");
        EXPECT_EQ(Room_CountExisting(), 2);
        CRoom* room = Room_Get(0);
        ASSERT_NE(room, nullptr);
        EXPECT_STREQ(room->caption, "Big");
        EXPECT_EQ(room->width, 1024);
        EXPECT_EQ(room->speed, 50);
        EXPECT_EQ(room->colour, 0x123456);
        EXPECT_FALSE(room->showColour);
        EXPECT_TRUE(room->enableViews);
        EXPECT_FALSE(room->clearViewBackground);  // flag 4 says do not clear
        EXPECT_TRUE(room->backgrounds[0]->visible);
        EXPECT_EQ(room->backgrounds[0]->index, 3);
        EXPECT_EQ(room->backgrounds[0]->y, -6.0f);
        EXPECT_EQ(room->backgrounds[1]->index, -1);
        EXPECT_EQ(room->views[0]->wview, 320.0f);
        EXPECT_EQ(room->views[0]->wport, 960);
        EXPECT_EQ(room->views[0]->object, 4);
        EXPECT_EQ(room->views[1]->hborder, 32);
        EXPECT_EQ(room->tileCount, 1);
        // Physics fields only after version 5; gravity truncated toward zero.
        EXPECT_EQ(room->physicsWorld, version > 5);
        if (version > 5) {
            EXPECT_EQ(room->gravityX, 9);
            EXPECT_EQ(room->gravityY, 0);
            EXPECT_FLOAT_EQ(room->pixelsToMetres, 0.25f);
        }
        // A room without placed instances has no instance table.
        EXPECT_EQ(Room_Get(2)->instanceRecords, nullptr);
        Runner_FreeAll();
    }
}

// A physics room's scale multiplies every size and position of its world: one that is not a
// positive number (shapes inside out or of no size, bodies at NaN) gives way to the usual 0.1.
TEST_F(RoomTableTest, APhysicsScaleThatIsNotAPositiveNumberGivesWayToTheUsualOne) {
    for (const float scale : {0.0f, -0.5f, NAN, INFINITY}) {
        SCOPED_TRACE(scale);
        kit::Package p(17);
        p.gen8.major = 2;
        p.rooms = {{.name = "r_physics", .physics = true, .pixelsToMetres = scale}};
        ASSERT_TRUE(Load(p)) << Code_LastLoadError();
        CRoom* room = Room_Get(0);
        ASSERT_NE(room, nullptr);
        EXPECT_EQ(room->pixelsToMetres, 0.1f);
        ASSERT_NE(room->physics, nullptr);
        EXPECT_EQ(room->physics->m_pixelToMetre, 0.1f);
        Runner_FreeAll();
    }
}

TEST_F(RoomTableTest, CorruptEntriesAreRefusedWithAClearError) {
    struct Case {
        const char* what;
        void (*bend)(kit::Package&);
        const char* message;
    };
    const Case cases[] = {
        {"instance code index", [](kit::Package& p) { p.rooms[0].instances[0].creationCode = 999; }, "code entry 999"},
        {"room code index", [](kit::Package& p) { p.rooms[0].creationCode = 12345; }, "code entry 12345"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kit::Package p(17);
        p.objects = {{.name = "o"}};
        p.rooms = {{.name = "r", .instances = {{.object = 0, .id = 100001}}}};
        c.bend(p);
        EXPECT_FALSE(Load(p));
        EXPECT_NE(std::string(Code_LastLoadError()).find(c.message), std::string::npos) << Code_LastLoadError();
        Runner_FreeAll();
    }
    // An entry offset past the package.
    kit::Package p(17);
    p.rooms = {{.name = "r"}};
    p.AddChunk("ROOM", [](kit::Out& o) {
        o.U32(1);
        o.U32(0x7FFFFFF0u);
    });
    p.rooms.clear();
    EXPECT_FALSE(Load(p));
    EXPECT_NE(std::string(Code_LastLoadError()).find("lies outside the package"), std::string::npos);
}

TEST_F(RoomTableTest, AddDuplicateFindAndAssign) {
    kit::Package p(17);
    p.objects = {{.name = "o"}};
    for (int i = 0; i < 5; ++i) p.rooms.push_back({.name = "room" + std::to_string(i)});
    p.rooms[2].instances = {{.x = 3, .object = 0, .id = 100001}};
    p.gen8.lastInstanceId = 100001;
    ASSERT_TRUE(Load(p)) << Code_LastLoadError();

    EXPECT_EQ(Room_Add(), 5);
    EXPECT_STREQ(Room_GetName(5), "__newroom5");
    EXPECT_EQ(Room_Add(), 6);
    EXPECT_EQ(Room_Get(6)->speed, 30);
    EXPECT_EQ(Room_Duplicate(2), 7);
    EXPECT_STREQ(Room_GetName(7), "__newroom7");
    EXPECT_EQ(Room_Duplicate(-1), -1);
    EXPECT_EQ(Room_Duplicate(99), -1);
    // The duplicate has its own copy of the instance records.
    CRoom* dup = Room_Get(7);
    ASSERT_NE(dup->instanceRecords, nullptr);
    EXPECT_NE(dup->instanceRecords, Room_Get(2)->instanceRecords);
    EXPECT_EQ(dup->instanceRecords->count, 1u);

    EXPECT_EQ(Room_Find("room3"), 3);
    EXPECT_EQ(Room_Find("ROOM3"), -1);
    EXPECT_EQ(Room_Find("__newroom6"), 6);

    // room_instance_add on a room without records makes a one-record table and the next id.
    EXPECT_EQ(Room_Get(5)->AddInstanceRecord(4.7f, 9.2f, 0), 100002);
    ASSERT_EQ(Room_Get(5)->instanceRecords->count, 1u);

    // Assigning a room to itself leaves it as it was.
    CRoom* two = Room_Get(2);
    RoomRecordTable* records = two->instanceRecords;
    EXPECT_TRUE(Room_AssignFrom(2, 2));
    EXPECT_EQ(Room_Get(2), two);
    EXPECT_EQ(two->instanceRecords, records);
    EXPECT_FALSE(Room_AssignFrom(1, 99));
    EXPECT_TRUE(Room_AssignFrom(1, 2));
    EXPECT_NE(Room_Get(1)->instanceRecords, nullptr);
}

TEST_F(RoomTableTest, OrderNeighbours) {
    kit::Package p(17);
    for (int i = 0; i < 5; ++i) p.rooms.push_back({.name = "room" + std::to_string(i)});
    p.gen8.roomOrder = {3, 1, 4};
    ASSERT_TRUE(Load(p)) << Code_LastLoadError();
    const int32_t extra = Room_Add();
    struct Row {
        int32_t room, previous, next;
    };
    for (Row r : {Row{4, 1, 1}, Row{1, 3, 4}, Row{3, 1, 1}, Row{extra, 1, 1}}) {
        SCOPED_TRACE(r.room);
        EXPECT_EQ(Room_Previous(r.room), r.previous);
        EXPECT_EQ(Room_Next(r.room), r.next);
    }
    EXPECT_EQ(Room_First(), 3);
    EXPECT_EQ(Room_Last(), 4);
    Runner_FreeAll();

    kit::Package one(9);
    one.gen8.major = 1;
    one.rooms = {{.name = "only"}};
    one.gen8.roomOrder = {0};
    ASSERT_TRUE(Load(one)) << Code_LastLoadError();
    EXPECT_EQ(Room_First(), 0);
    EXPECT_EQ(Room_Previous(0), -1);
    EXPECT_EQ(Room_Next(0), -1);
}

}  // namespace

}  // namespace Room_Main_test
