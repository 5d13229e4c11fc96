// Collision and instance queries and the placement commands in a running room: tree searches agree
// with testing every instance, targets (all, object with descendants, id, notme), instance_place
// leaves the caller as it was, nearest and furthest ties, instance_number, the list built-ins with
// their ordering, place_free/place_empty, move_snap, move_contact, move_outside and move_bounce.
#include "Files/Run/Run_Query.h"

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Collision.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/CollisionTestUtil.h"
#include "Files/Run/Run_Collision.h"
#include "Files/Run/Run_CollisionTree.h"
#include "Files/Run/Run_Placement.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/GC.h"
#include "Platform/Instance_Collision.h"
#include "Files/Sprite/SpriteFixture.h"

namespace Run_Query_test {

namespace {

enum { O = 0, P = 1, S = 2, N = 3 };  // P descends from O; S is solid; N has nothing

class QueryTest : public runtest::RoomInstancesFixture {
protected:
    int32_t box = -1, small = -1;

    void SetUp() override {
        box = spritefix::Add({.originX = 16, .originY = 16});
        small = spritefix::Add({.width = 8, .height = 8, .originX = 4, .originY = 4, .bboxRight = 7, .bboxBottom = 7});
        kit::Package p(17);
        p.objects = {{.name = "O"}, {.name = "P", .parent = O}, {.name = "S", .solid = true}, {.name = "N"}};
        Start(p);
    }

    static std::set<int32_t> Ids(CDsList& list) {
        std::set<int32_t> ids;
        for (int32_t k = 0; k < list.Size(); ++k) ids.insert(static_cast<CInstance*>(list.At(k)->ptr)->id);
        return ids;
    }
};

TEST_F(QueryTest, TreeQueriesAgreeWithTestingEveryInstance) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> pos(0, 1000), scale(0.5f, 2.0f), angle(0, 360);
    for (int k = 0; k < 300; ++k) {
        CInstance* i = Make(k % 4, pos(rng), pos(rng), k % 3 ? box : small);
        i->SetImageXScale(scale(rng));
        if (k % 5 == 0) i->SetImageAngle(angle(rng));
    }
    for (int32_t target : {-3, int32_t(O), int32_t(P), int32_t(S), 100010}) {
        for (int q = 0; q < 40; ++q) {
            const float x1 = pos(rng), y1 = pos(rng), x2 = pos(rng), y2 = pos(rng);
            const bool line = q % 2 == 1;
            // Rectangles stay small so that a query finds a handful, not all.
            const float rx2 = line ? x2 : x1 + (x2 - x1) / 8, ry2 = line ? y2 : y1 + (y2 - y1) / 8;
            DsLocalList list;
            if (line) Command_CollisionLine(nullptr, target, false, false, list.get(), x1, y1, rx2, ry2);
            else Command_CollisionRectangle(nullptr, target, false, false, list.get(), x1, y1, rx2, ry2);
            std::set<int32_t> expect;
            for (int32_t k = 0; k < count; ++k) {
                CInstance* i = made[k];
                if (!Query_MatchesTarget(i, target)) continue;
                if (line ? i->CollisionLine(false, x1, y1, rx2, ry2) : i->CollisionRectangle(false, x1, y1, rx2, ry2))
                    expect.insert(i->id);
            }
            EXPECT_EQ(Ids(list), expect) << "target " << target << (line ? " line " : " rectangle ") << q;
            // The first-hit form returns one of them, or none.
            CInstance* first = line ? Command_CollisionLine(nullptr, target, false, false, nullptr, x1, y1, rx2, ry2)
                                    : Command_CollisionRectangle(nullptr, target, false, false, nullptr, x1, y1, rx2, ry2);
            EXPECT_EQ(first != nullptr, !expect.empty());
            if (first) {
                EXPECT_TRUE(expect.count(first->id));
            }
        }
    }
}

TEST_F(QueryTest, TargetsSwappedCornersAndNotme) {
    CInstance* o = Make(O, 100, 100, box);
    CInstance* p = Make(P, 110, 100, box);
    Make(N, 120, 100, box);
    DsLocalList list;
    Command_CollisionRectangle(nullptr, O, false, false, list.get(), 80, 80, 130, 130);
    EXPECT_EQ(Ids(list), (std::set<int32_t>{o->id, p->id}));  // P is an O by descent
    DsLocalList swapped;
    Command_CollisionRectangle(nullptr, O, false, false, swapped.get(), 130, 130, 80, 80);
    EXPECT_EQ(Ids(swapped), Ids(list));
    DsLocalList reversed, forward;
    Command_CollisionLine(nullptr, -3, false, false, forward.get(), 0, 90, 200, 110);
    Command_CollisionLine(nullptr, -3, false, false, reversed.get(), 200, 110, 0, 90);
    EXPECT_EQ(Ids(forward).size(), 3u);
    EXPECT_EQ(Ids(reversed), Ids(forward));
    // notme with the caller's own id finds nothing; without it the caller finds itself.
    EXPECT_EQ(Command_CollisionPoint(o, o->id, false, true, nullptr, 100, 100), nullptr);
    EXPECT_EQ(Command_CollisionPoint(o, o->id, false, false, nullptr, 100, 100), o);
    EXPECT_EQ(Command_CollisionRectangle(o, o->id, false, true, nullptr, 90, 90, 95, 95), nullptr);
    EXPECT_EQ(Command_CollisionEllipse(p, P, false, true, nullptr, 100, 90, 120, 110), nullptr);
    EXPECT_EQ(Command_InstancePosition(P, nullptr, 112, 100), p);
    EXPECT_EQ(Command_InstancePosition(7, nullptr, 112, 100), nullptr);  // no such object
}

TEST_F(QueryTest, InstancePlaceLeavesTheCallerAsItWas) {
    CInstance* self = Make(N, 0, 0, box);
    CInstance* target = Make(O, 200, 200, box);
    for (bool viaTree : {false, true}) {
        SCOPED_TRACE(viaTree);
        CObject* found = nullptr;
        if (viaTree) Collision_PrepareTarget(O, &found);
        Instance_ComputeBoundingBox(self);
        const float before[6] = {self->x, self->y, self->bboxLeft, self->bboxTop, self->bboxRight, self->bboxBottom};
        EXPECT_EQ(Command_InstancePlace(self, O, nullptr, 190, 190), target);
        EXPECT_EQ(Command_InstancePlace(self, O, nullptr, 500, 500), nullptr);
        const float after[6] = {self->x, self->y, self->bboxLeft, self->bboxTop, self->bboxRight, self->bboxBottom};
        for (int k = 0; k < 6; ++k) EXPECT_EQ(after[k], before[k]) << k;
        EXPECT_TRUE(Command_PlaceMeeting(self, O, 190, 190));
        EXPECT_FALSE(Command_PlaceEmpty(self, -3, 190, 190));
        EXPECT_TRUE(Command_PlaceEmpty(self, S, 190, 190));
        EXPECT_EQ(self->x, 0);
    }
    // The caller never meets itself.
    EXPECT_EQ(Command_InstancePlace(self, -3, nullptr, 0, 0), nullptr);
}

TEST_F(QueryTest, NearestFurthestAndNumber) {
    CInstance* a = Make(O, 10, 0, box);
    CInstance* b = Make(O, -10, 0, box);  // the same distance from the origin
    CInstance* c = Make(P, 0, 50, box);
    Make(N, 0, 0, box);
    EXPECT_EQ(Command_InstanceNearest(O, 0, 0), room.active.first == b ? b : a);
    EXPECT_EQ(Command_InstanceFurthest(O, 0, 0), c);
    EXPECT_EQ(Command_InstanceFurthest(O, 0, 50), room.active.first == b ? b : a);
    // Only one instance: it is also the furthest, even at the point itself.
    EXPECT_EQ(Command_InstanceFurthest(P, 0, 50), c);
    EXPECT_EQ(Command_InstanceNearest(a->id, 0, 0), nullptr);  // ids are no target here
    EXPECT_EQ(Command_InstanceNumber(-3), 4);
    EXPECT_EQ(Command_InstanceNumber(O), 3);
    EXPECT_EQ(Command_InstanceNumber(P), 1);
    EXPECT_EQ(Command_InstanceNumber(a->id), 1);
    EXPECT_EQ(Command_InstanceNumber(99), 0);
    b->instFlags |= INSTFLAG_DESTROYED;
    EXPECT_EQ(Command_InstanceNumber(O), 2);
    // Changed into P earlier in this step: counted before the object lists catch up.
    a->ChangeObject(P);
    EXPECT_EQ(Command_InstanceNumber(P), 2);
    a->ApplyObjectChange();
    InstanceArray_Clear(&g_InstanceObjectChanged);
    EXPECT_EQ(Command_InstanceNumber(P), 2);
}

TEST_F(QueryTest, ListBuiltinsCountAndOrderByDistance) {
    Make(O, 300, 100, box);
    Make(O, 100, 100, box);
    Make(O, 200, 100, box);
    const int32_t index = g_DsLists.Add(new CDsList());
    CDsList* list = DsList_Get(index);
    ASSERT_NE(list, nullptr);
    RValue args[9] = {}, result = {{0}, 0, KIND_UNDEFINED};
    const double values[9] = {0, 90, 400, 110, O, 0, 0, double(index), 1};
    for (int k = 0; k < 9; ++k) RValue_SetReal(&args[k], values[k]);
    F_CollisionRectangleList(&result, nullptr, nullptr, 9, args);
    EXPECT_EQ(result.val, 3.0);
    ASSERT_EQ(list->Size(), 3);
    // Ordered from the rectangle's centre (200, 100).
    EXPECT_EQ(list->At(0)->Kind(), uint32_t(KIND_REF));
    EXPECT_EQ(int32_t(list->At(0)->v64 & 0xFFFFFFFF), 100003);
    RValue point[5] = {};
    const double pointValues[5] = {100, 100, O, 0, 0};
    for (int k = 0; k < 5; ++k) RValue_SetReal(&point[k], pointValues[k]);
    F_CollisionPoint(&result, nullptr, nullptr, 5, point);
    EXPECT_EQ(result.Kind(), uint32_t(KIND_REF));
    RValue_SetReal(&point[0], 1000);
    F_CollisionPoint(&result, nullptr, nullptr, 5, point);
    EXPECT_EQ(result.val, -4.0);  // noone
}

TEST_F(QueryTest, PlacementCommands) {
    CInstance* self = Make(N, 100, 100, box);
    CInstance* wall = Make(S, 200, 100, box);  // its box: 184 .. 216
    // Contact: moves right one unit at a time until the next step would touch the wall.
    Command_MoveContact(self, 0, 0, false);
    EXPECT_EQ(self->x, 168);  // its box ends where the wall's begins
    EXPECT_FALSE(Command_PlaceFree(self, self->x + 1, self->y));
    // Starting inside a solid instance does not move.
    self->SetPosition(190, 100);
    Command_MoveContact(self, 0, 50, false);
    EXPECT_EQ(self->x, 190);
    // Outside: leaves the wall going left and stops at the first free place.
    Command_MoveOutside(self, 180, 0, false);
    EXPECT_EQ(self->x, 168);
    Command_MoveOutside(self, 180, 0, false);  // already free: no move
    EXPECT_EQ(self->x, 168);
    // Limited distance.
    self->SetPosition(100, 100);
    Command_MoveContact(self, 0, 10, false);
    EXPECT_EQ(self->x, 110);
    // The _all forms see non-solid instances too.
    wall->instFlags &= ~INSTFLAG_SOLID;
    self->SetPosition(100, 100);
    Command_MoveContact(self, 0, 0, false);
    EXPECT_EQ(self->x, 1100);  // nothing solid: the full 1000 steps
    self->SetPosition(100, 100);
    Command_MoveContact(self, 0, 0, true);
    EXPECT_EQ(self->x, 168);
    wall->instFlags |= INSTFLAG_SOLID;

    self->SetPosition(24, 40);
    Command_MoveSnap(self, 16, 16);
    EXPECT_EQ(self->x, 32);
    EXPECT_EQ(self->y, 32);
    Command_MoveSnap(self, 0, 10);
    EXPECT_EQ(self->x, 32);

    Command_MoveTowardsPoint(self, 32, 132, 4);
    EXPECT_NEAR(self->vspeed, 4, 1e-4);
    EXPECT_NEAR(self->hspeed, 0, 1e-4);
}

TEST_F(QueryTest, BounceReversesTheBlockedComponents) {
    Make(S, 200, 100, box);  // a wall to the right: 184 .. 216
    CInstance* self = Make(N, 165, 100, box);
    self->SetHSpeed(5);
    self->SetVSpeed(2);
    Command_MoveBounce(self, false, false);
    EXPECT_EQ(self->hspeed, -5);
    EXPECT_EQ(self->vspeed, 2);
    // In a corner: both blocked, both reversed.
    Make(S, 165, 132, box);  // a floor just below: 116 .. 148
    self->SetHSpeed(5);
    self->SetVSpeed(2);
    Command_MoveBounce(self, false, false);
    EXPECT_EQ(self->hspeed, -5);
    EXPECT_EQ(self->vspeed, -2);
}

TEST_F(QueryTest, CommandsFromSomethingThatIsNoInstance) {
    std::string message;
    try {
        Command_PlaceMeeting(nullptr, O, 0, 0);
    } catch (const PZVSLException&) {
        message = "raised";
    }
    EXPECT_EQ(message, "raised");
}

}  // namespace

}  // namespace Run_Query_test
