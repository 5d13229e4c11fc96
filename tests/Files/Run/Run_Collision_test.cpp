// The collision pass over kit-built games: collision events (run as bytecode) for overlapping
// instances over a table of shapes, one pair per pass, solid instances moved back and re-stepped,
// inherited events, instances deactivated mid-pass, the lists instances join and leave, and the
// lazy filling of the tree by queries.
#include "Files/Run/Run_Collision.h"

#include <string>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Function.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Option/Option_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/CollisionTestUtil.h"
#include "Files/Run/Run_CollisionTree.h"
#include "Platform/GC.h"
#include "Platform/Instance_Collision.h"
#include "Files/Sprite/SpriteFixture.h"
#include "kit/ScopedBuiltins.h"

namespace Run_Collision_test {

namespace {

struct Hit {
    int32_t self, other, object, value;
    float x;  // self's x when the event ran
};
std::vector<Hit> g_Hits;
std::vector<CInstance*> g_Bystanders;  // what probe_deactivate_rest deactivates

void ProbeHit(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    g_Hits.push_back({self ? self->id : -1, other ? other->id : -1, g_CurrentEvent.object, PZGI32(args, 0),
                      self ? self->x : 0});
    RValue_SetUndefined(result);
}

// Deactivates every bystander that is neither self nor other.
void ProbeDeactivateRest(RValue* result, CInstance* self, CInstance* other, int32_t, RValue*) {
    g_Hits.push_back({self->id, other->id, g_CurrentEvent.object, 0, self->x});
    for (CInstance* i : g_Bystanders)
        if (i != self && i != other) i->SetDeactivated(true);
    RValue_SetUndefined(result);
}

void RegisterProbes() {
    Function_Register("probe_hit", ProbeHit, 1);
    Function_Register("probe_deactivate_rest", ProbeDeactivateRest, 0);
}

std::string HitCode(int value) {
    return "push.d " + std::to_string(value) + "\nconv.d.v\ncall.i probe_hit, 1\npopz.v\nexit.i";
}

class CollisionPassTest : public runtest::RoomInstancesFixture {
protected:
    kit::ScopedBuiltins builtins;  // the stand-ins registered for the test go with it
    int32_t box = -1, ring = -1, rotated = -1, animated = -1;
    std::vector<uint8_t> ringPixels;

    void SetUp() override {
        g_Hits.clear();
        g_Bystanders.clear();
        ringPixels.assign(32 * 32, 1);
        for (int y = 8; y < 24; ++y)
            for (int x = 8; x < 24; ++x) ringPixels[size_t(y * 32 + x)] = 0;
        box = spritefix::Add({.originX = 16, .originY = 16});
        ring = spritefix::Add({.originX = 16, .originY = 16, .precise = true, .pixels = ringPixels.data()});
        rotated = spritefix::Add({.originX = 16, .originY = 16, .rotatedRect = true});
        animated = spritefix::Add({.originX = 16, .originY = 16, .frames = 2, .precise = true, .maskCount = 2});
    }
    void Start(kit::Package& p) { RoomInstancesFixture::Start(p, RegisterProbes); }
};

// A collides with B (code 1) and with the solid W (code 2); B answers A (code 3); N has no events.
kit::Package Game() {
    kit::Package p(17);
    const int aWithB = p.AddCode("a_b", HitCode(1));
    const int aWithW = p.AddCode("a_w", HitCode(2));
    const int bWithA = p.AddCode("b_a", HitCode(3));
    p.objects = {
        {.name = "A", .events = {{EVENT_COLLISION, 1, aWithB}, {EVENT_COLLISION, 2, aWithW}}},
        {.name = "B", .events = {{EVENT_COLLISION, 0, bWithA}}},
        {.name = "W", .solid = true},
        {.name = "N"},
        {.name = "B2", .parent = 1},  // inherits B's event and receives A's
    };
    return p;
}

TEST_F(CollisionPassTest, EventsFireForOverlappingShapes) {
    struct Case {
        const char* what;
        int32_t spriteA, spriteB;
        float xb, yb, scaleB, angleA, angleB;
        bool integer;
        bool hit;
    } const cases[] = {
        {"overlapping boxes", 0, 0, 120, 110, 1, 0, 0, false, true},
        {"touching edges", 0, 0, 132, 100, 1, 0, 0, false, false},
        {"touching edges, whole pixels", 0, 0, 132, 100, 1, 0, 0, true, false},
        {"sharing a pixel column, whole pixels", 0, 0, 131, 100, 1, 0, 0, true, true},
        {"apart", 0, 0, 300, 300, 1, 0, 0, false, false},
        {"a scaled box reaches", 0, 0, 145, 100, 2, 0, 0, false, true},
        {"unscaled it does not", 0, 0, 145, 100, 1, 0, 0, false, false},
        {"mirrored and scaled", 0, 0, 145, 100, -2, 0, 0, false, true},
        {"rotated boxes meet", 0, 0, 140, 140, 1, 45, 45, false, true},
        {"rotated-box masks miss", 2, 2, 140, 140, 1, 45, 45, false, false},
        {"box in the ring's hole", 1, 0, 100, 100, 0.25f, 0, 0, false, false},
        {"box on the ring", 1, 0, 90, 90, 0.25f, 0, 0, false, true},
        {"no sprite", -1, 0, 100, 100, 1, 0, 0, false, false},
    };
    const int32_t sprites[] = {box, ring, rotated};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kit::Package p = Game();
        Start(p);
        g_Options.integerCollisions = c.integer;
        CInstance* a = Make(0, 100, 100);
        CInstance* b = Make(1, c.xb, c.yb);
        a->SetSprite(c.spriteA < 0 ? -1 : sprites[c.spriteA]);
        a->SetImageAngle(c.angleA);
        b->SetSprite(sprites[c.spriteB]);
        b->SetImageXScale(c.scaleB);
        b->SetImageYScale(c.scaleB);
        b->SetImageAngle(c.angleB);
        g_Hits.clear();
        HandleCollision();
        EXPECT_EQ(Collision_Stats().collisions, c.hit ? 1 : 0);
        if (c.hit) {
            // One pair, from the side of b (changed last, so first in the candidate list); both
            // events run as bytecode, the mover's first: B's with A (self b), then A's with B (self a).
            ASSERT_EQ(g_Hits.size(), 2u);
            EXPECT_EQ(g_Hits[0].self, b->id);
            EXPECT_EQ(g_Hits[0].other, a->id);
            EXPECT_EQ(g_Hits[0].value, 3);
            EXPECT_EQ(g_Hits[0].object, 1);
            EXPECT_EQ(g_Hits[1].self, a->id);
            EXPECT_EQ(g_Hits[1].other, b->id);
            EXPECT_EQ(g_Hits[1].value, 1);
            EXPECT_EQ(g_Hits[1].object, 0);
        } else {
            EXPECT_TRUE(g_Hits.empty());
        }
        // Instances in contact stay candidates and meet again next pass; apart ones are not searched.
        HandleCollision();
        EXPECT_EQ(Collision_Stats().collisions, c.hit ? 1 : 0);
        EXPECT_EQ(Collision_Stats().tests, c.hit ? 2 : 0);  // each mover meets itself too
        TearDown();
        SetUp();
    }
}

TEST_F(CollisionPassTest, SolidInstancesGoBackAndStepAgain) {
    struct Case {
        float hspeed;
        float endX;  // where a ends
    } const cases[] = {
        {5, 65},   // stepped clear of the wall
        {40, 60},  // the step lands in the wall again: back to the previous position
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hspeed);
        kit::Package p = Game();
        Start(p);
        CInstance* wall = Make(2, 125, 100);
        CInstance* a = Make(0, 60, 100);
        for (CInstance* i : {wall, a}) i->SetSprite(box);
        HandleCollision();
        ASSERT_EQ(Collision_Stats().collisions, 0);
        a->xprevious = 60;
        a->hspeed = c.hspeed;
        a->SetPosition(100, 100);  // moved into the wall
        HandleCollision();
        ASSERT_EQ(Collision_Stats().collisions, 1);
        ASSERT_EQ(g_Hits.size(), 1u);
        EXPECT_EQ(g_Hits[0].value, 2);
        EXPECT_EQ(g_Hits[0].x, 60);  // the event saw a back at its previous position
        EXPECT_EQ(a->x, c.endX);
        EXPECT_EQ(wall->x, 125);  // its speed is 0: it stays
        TearDown();
        SetUp();
    }
}

TEST_F(CollisionPassTest, InheritedEventsAndOnePairPerPass) {
    kit::Package p = Game();
    Start(p);
    CInstance* a = Make(0, 100, 100);
    CInstance* child = Make(4, 110, 100);  // B2: a B by descent
    CInstance* other = Make(1, 90, 100);
    for (CInstance* i : {a, child, other}) i->SetSprite(box);
    HandleCollision();
    // a meets both; child and other overlap each other too, but B has no event with B.
    EXPECT_EQ(Collision_Stats().collisions, 2);
    ASSERT_EQ(g_Hits.size(), 4u);
    int fromA = 0, toA = 0;
    for (const Hit& h : g_Hits) {
        if (h.self == a->id) {
            ++fromA;
            EXPECT_EQ(h.object, 0);
        } else {
            ++toA;
            EXPECT_EQ(h.other, a->id);
            EXPECT_EQ(h.object, 1);  // B2 runs the event B defines
        }
    }
    EXPECT_EQ(fromA, 2);
    EXPECT_EQ(toA, 2);
}

TEST_F(CollisionPassTest, AnInstanceDeactivatedByAnEventTakesPartInNoLaterPair) {
    kit::Package p(17);
    const int rest = p.AddCode("rest", "call.i probe_deactivate_rest, 0\npopz.v\nexit.i");
    p.objects = {{.name = "A", .events = {{EVENT_COLLISION, 1, rest}}}, {.name = "B"}};
    Start(p);
    CInstance* a = Make(0, 100, 100);
    CInstance* b1 = Make(1, 110, 100);
    CInstance* b2 = Make(1, 90, 100);
    for (CInstance* i : {a, b1, b2}) i->SetSprite(box);
    g_Bystanders = {b1, b2};
    HandleCollision();
    ASSERT_EQ(g_Hits.size(), 1u);  // the second pair found its B deactivated
    EXPECT_EQ(g_Hits[0].self, a->id);
    EXPECT_EQ(Collision_Stats().collisions, 1);
}

TEST_F(CollisionPassTest, ListsInstancesJoinAndLeave) {
    kit::Package p = Game();
    p.objects.push_back({.name = "S", .solid = true});  // solid, named by no collision event
    Start(p);
    CInstance* plain = Make(3, 0, 0);  // N: no events, not solid
    CInstance* wall = Make(5, 0, 0);
    CInstance* a = Make(0, 0, 0);
    plain->SetPosition(5, 5);
    EXPECT_FALSE(CollisionList_Contains(&g_CollisionCandidates, plain, COLLISION_LINK_CANDIDATE));
    EXPECT_FALSE(CollisionList_Contains(&g_CollisionDirtyBoxes, plain, COLLISION_LINK_DIRTY));
    wall->SetSprite(box);
    wall->SetPosition(5, 5);  // solid: its box is kept up to date, but it is no mover
    EXPECT_TRUE(CollisionList_Contains(&g_CollisionDirtyBoxes, wall, COLLISION_LINK_DIRTY));
    EXPECT_FALSE(CollisionList_Contains(&g_CollisionCandidates, wall, COLLISION_LINK_CANDIDATE));
    a->SetPosition(5, 5);
    EXPECT_TRUE(CollisionList_Contains(&g_CollisionCandidates, a, COLLISION_LINK_CANDIDATE));
    EXPECT_EQ(g_CollisionCandidates.head.next, &a->links[COLLISION_LINK_CANDIDATE]);  // joins at the head
    a->SetSprite(animated);  // precise, two masks
    HandleCollision();
    EXPECT_TRUE(g_CollisionDirtyBoxes.Empty());
    // The animated precise instance stays a candidate while it stands still; others leave.
    EXPECT_TRUE(CollisionList_Contains(&g_CollisionCandidates, a, COLLISION_LINK_CANDIDATE));
    HandleCollision();
    EXPECT_TRUE(CollisionList_Contains(&g_CollisionCandidates, a, COLLISION_LINK_CANDIDATE));
    a->SetSprite(box);
    HandleCollision();
    EXPECT_FALSE(CollisionList_Contains(&g_CollisionCandidates, a, COLLISION_LINK_CANDIDATE));
    // Removal takes it out of the tree and both lists.
    a->SetPosition(7, 7);
    Collision_UpdateDirtyBoxes();
    EXPECT_TRUE(a->instFlags & INSTFLAG_IN_TREE);
    Collision_RemoveInstance(a);
    EXPECT_FALSE(a->instFlags & INSTFLAG_IN_TREE);
    EXPECT_FALSE(CollisionList_Contains(&g_CollisionCandidates, a, COLLISION_LINK_CANDIDATE));
    int32_t found = 0;
    g_pCollisionTree->Search({-100, -100, 100, 100}, &found, nullptr, nullptr);
    EXPECT_EQ(found, 1);  // the wall
}

TEST_F(CollisionPassTest, QueriesFillTheTreePerObjectType) {
    kit::Package p = Game();
    p.objects.push_back({.name = "Q"});
    p.objects.push_back({.name = "QChild", .parent = 5});
    p.objects.push_back({.name = "Empty"});
    Start(p);
    CInstance* q = Make(5, 10, 10);
    CInstance* qc = Make(6, 20, 20);
    CInstance* n = Make(3, 30, 30);
    for (CInstance* i : {q, qc, n}) i->SetSprite(box);
    Collision_UpdateDirtyBoxes();
    EXPECT_FALSE(q->instFlags & INSTFLAG_IN_TREE);
    CObject* found = nullptr;
    EXPECT_EQ(Collision_PrepareTarget(7, &found), -1);  // no instances: nothing is filled
    EXPECT_FALSE(Object_Get(7)->m_Flags & OBJECT_QUERY_TARGET);
    EXPECT_EQ(Collision_PrepareTarget(99, &found), -1);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(Collision_PrepareTarget(5, &found), 1);
    EXPECT_EQ(found, Object_Get(5));
    EXPECT_TRUE(q->instFlags & INSTFLAG_IN_TREE);
    EXPECT_TRUE(qc->instFlags & INSTFLAG_IN_TREE);  // descendants come along
    EXPECT_TRUE(Object_Get(6)->m_Flags & OBJECT_QUERY_TARGET);
    EXPECT_FALSE(n->instFlags & INSTFLAG_IN_TREE);
    EXPECT_EQ(Collision_PrepareTarget(6, &found), 1);  // already marked: used at once
    EXPECT_EQ(Collision_PrepareTarget(100001, &found), 2);
    // A moved query target follows in the tree once dirty boxes are brought up to date.
    q->SetPosition(500, 500);
    Collision_UpdateDirtyBoxes();
    int32_t hits = 0;
    g_pCollisionTree->Search({480, 480, 520, 520}, &hits, nullptr, nullptr);
    EXPECT_EQ(hits, 1);
    EXPECT_EQ(Collision_PrepareTarget(-3, &found), 1);
    EXPECT_TRUE(g_CollisionHoldsEveryInstance);
    EXPECT_TRUE(n->instFlags & INSTFLAG_IN_TREE);
    // A rebuild with the marks reset keeps only what belongs without queries.
    g_CollisionHoldsEveryInstance = false;
    Collision_RebuildTree(true);
    EXPECT_FALSE(Object_Get(5)->m_Flags & OBJECT_QUERY_TARGET);
    EXPECT_FALSE(q->instFlags & INSTFLAG_IN_TREE);
    EXPECT_FALSE(n->instFlags & INSTFLAG_IN_TREE);
}

}  // namespace

}  // namespace Run_Collision_test
