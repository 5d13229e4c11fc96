// The physics world with instances of a kit-built game: the library steps a game step is cut into,
// collision events of resting and sensor contacts, the collision point queries across manifolds,
// collision categories past 16 bits and groups, polygon points, joint values, and the checks the
// library would abort on reported as run-time errors.
#include <gtest/gtest.h>

#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#endif
#endif

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>

#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Platform/OutputChannel.h"
#include "PhysicsWorldGame.h"

namespace Physics_World_test {

namespace {

// Whether the instance's body has a finite position, angle and speeds.
bool BodyFinite(const CInstance* i) {
    const b2Body* body = i->physicsBody->m_pBody;
    return std::isfinite(body->GetPosition().x) && std::isfinite(body->GetPosition().y) &&
           std::isfinite(body->GetAngle()) && std::isfinite(body->GetLinearVelocity().x) &&
           std::isfinite(body->GetLinearVelocity().y) && std::isfinite(body->GetAngularVelocity());
}

std::string g_Console;
constexpr int32_t kCollision = 4;

class PhysicsWorldTest : public physicstest::WorldGame {
protected:
    void SetUp() override {
        physicstest::WorldGame::SetUp();
        g_Console.clear();
        OutputChannel_SetCaptureSink([](const char* text) { g_Console += text; });
    }
    void TearDown() override {
        OutputChannel_SetCaptureSink(nullptr);
        physicstest::WorldGame::TearDown();
    }

    // The world most cases step (1/60 s a step, 0.1 m a pixel), falling at 10 m/s² where `falling`,
    // made the current room's.
    void MakeWorldInRoom(bool falling) {
        world = new PhysicsWorld(60, 0.1f);
        if (falling) world->SetGravity(0, 10);
        EnterRoom();
    }
    // A falling world with o_box (object 0), of the given density, resting on o_ground (object 1).
    void PlaceBoxOnGround(float boxDensity, CInstance** box, CInstance** ground) {
        MakeWorldInRoom(true);
        *ground = Make(1, 100, 110);
        *box = Make(0, 100, 100.8f);
        BindBox(*ground, 5, 0.5f, 0);
        BindBox(*box, 0.45f, 0.45f, boxDensity);
    }

    // A box resting on the ground, each with a collision event against the other that calls the hook
    // (defined with the hook below).
    void BoxOnGroundCallingTheHook(CInstance** box, CInstance** ground);

    // A fixture of the given box half extents (metres) and density bound to the instance.
    int32_t BindBox(CInstance* i, float hw, float hh, float density, bool sensor = false) {
        PhysicsFixture* f = PhysicsFixture::Create();
        f->SetBoxShape(hw, hh);
        f->def.density = density;
        f->def.isSensor = sensor;
        const int32_t index = world->BindFixture(f, i, false, 0, 0);
        PhysicsFixture::Delete(f->id);
        bodies_.push_back(i);
        return index;
    }
};

TEST_F(PhysicsWorldTest, AGameStepIsCutIntoLibrarySteps) {
    // Falling from rest under g = 10 with no damping: one step of h moves g h^2, two steps of h / 2
    // move 3/4 g h^2; every case below spends 1/60 s.
    struct Case {
        int32_t updateSpeed, roomSpeed;
        float expected;
    } cases[] = {{60, 60, 10.0f / 3600}, {30, 60, 10.0f / 3600}, {120, 60, 0.75f * 10.0f / 3600}};
    AddObject("o_box", {});
    LoadGame();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.updateSpeed);
        world = new PhysicsWorld(c.updateSpeed, 1.0f);
        CInstance* i = Make(0, 0, 0);
        BindBox(i, 0.5f, 0.5f, 1);
        PhysicsWorldUpdate(world, c.roomSpeed, false);
        EXPECT_NEAR(i->y, c.expected, 1e-6f);
        // Below a room speed of 1 nothing moves; a paused world keeps its bodies where they are.
        PhysicsWorldUpdate(world, 0, false);
        world->m_paused = true;
        PhysicsWorldUpdate(world, 60, false);
        EXPECT_NEAR(i->y, c.expected, 1e-6f);
        Instance_DeletePhysicsBody(i);
        bodies_.clear();
        Guard_Destroy(world);
        world = nullptr;
    }
}

TEST_F(PhysicsWorldTest, ARestingContactRaisesEventsEveryStepASensorOnlyWhereItBegins) {
    // o_box (0) counts its collisions with o_ground (1) through the probe.
    AddObject("o_box", {{kCollision, 1, "push.d 1\nconv.d.v\ncall.i probe, 1\npopz.v\n"}});
    AddObject("o_ground", {});
    LoadGame();
    for (const bool sensor : {false, true}) {
        SCOPED_TRACE(sensor);
        instgame::g_Probes.clear();
        world = new PhysicsWorld(60, 0.1f);
        world->SetGravity(0, sensor ? 0 : 10);
        if (!room_) EnterRoom();
        room_->physics = world;
        CInstance* ground = Make(1, 100, 110);
        CInstance* box = Make(0, 100, 100.8f);  // sunk 0.03 m into the ground
        BindBox(ground, 5, 0.5f, 0);
        BindBox(box, 0.45f, 0.45f, 1, sensor);
        for (int step = 0; step < 5; ++step) PhysicsWorldUpdate(world, 60, false);
        EXPECT_EQ(instgame::g_Probes.size(), sensor ? 1u : 5u);
        for (CInstance* i : bodies_) Instance_DeletePhysicsBody(i);
        bodies_.clear();
        room_->physics = nullptr;
        Guard_Destroy(world);
        world = nullptr;
    }
}

TEST_F(PhysicsWorldTest, CollisionPointsAreNumberedAcrossTheManifolds) {
    AddObject("o_a", {});
    LoadGame();
    world = new PhysicsWorld(60, 0.5f);
    CInstance* a = Make(0);
    CInstance* b = Make(0);
    BindBox(a, 1, 1, 1);
    BindBox(b, 1, 1, 1);
    EXPECT_EQ(world->GetCollisionPointCount(a), 0);  // outside a collision event
    PhysicsContactStack c{};
    c.manifoldCount = 2;
    c.fixtureA = a->physicsBody->m_pBody->GetFixtureList();
    c.fixtureB = b->physicsBody->m_pBody->GetFixtureList();
    c.manifolds[0].pointCount = 2;
    c.manifolds[1].pointCount = 1;
    c.worldManifolds[0].points[0] = {1, 2}, c.worldManifolds[0].points[1] = {3, 4};
    c.worldManifolds[1].points[0] = {5, 6};
    c.worldManifolds[0].normal = {0, 1}, c.worldManifolds[1].normal = {1, 0};
    world->m_pCurrentContact = &c;
    EXPECT_EQ(world->GetCollisionPointCount(a), 3);
    float x = -1, y = -1;
    EXPECT_TRUE(world->GetCollisionPoint(b, 2, &x, &y));
    EXPECT_FLOAT_EQ(x, 10);  // the second manifold's point 0 over the scale
    EXPECT_FLOAT_EQ(y, 12);
    EXPECT_TRUE(world->GetCollisionNormal(a, 2, &x, &y));
    EXPECT_FLOAT_EQ(x, 1);
    EXPECT_FLOAT_EQ(y, 0);
    EXPECT_FALSE(world->GetCollisionPoint(a, 3, &x, &y));
    // A body destroyed during the events clears its fixtures from the recorded contact.
    world->m_pContacts[0] = c;
    world->m_contactCount = 1;
    Instance_DeletePhysicsBody(b);
    EXPECT_EQ(world->m_pContacts[0].fixtureB, nullptr);
    world->m_contactCount = 0;
    world->m_pCurrentContact = nullptr;
}

TEST_F(PhysicsWorldTest, CategoriesPastSixteenBitsCollideAndASharedNegativeGroupNever) {
    const int32_t a = AddObject("o_a", {{kCollision, 1, ""}});
    const int32_t b = AddObject("o_b", {});
    LoadGame();
    world = new PhysicsWorld(60, 0.1f);
    // Slots 0-16 and 18-30 are taken, so the two get slots 17 and 31.
    for (int32_t k = 0; k < 31; ++k)
        if (k != 17) world->m_categories[k].objectIndex = 1000 + k;
    CInstance* ia = Make(a);
    CInstance* ib = Make(b);
    BindBox(ia, 1, 1, 1);
    BindBox(ib, 1, 1, 1);
    EXPECT_EQ(ia->physicsBody->m_category, 17);
    EXPECT_EQ(ib->physicsBody->m_category, 31);
    b2Fixture* fa = ia->physicsBody->m_pBody->GetFixtureList();
    b2Fixture* fb = ib->physicsBody->m_pBody->GetFixtureList();
    PhysicsContactFilter filter;
    EXPECT_TRUE(filter.ShouldCollide(fa, fb));
    reinterpret_cast<PhysicsFilter*>(fa->GetUserData().pointer)->group = -3;
    reinterpret_cast<PhysicsFilter*>(fb->GetUserData().pointer)->group = -3;
    EXPECT_FALSE(filter.ShouldCollide(fa, fb));
    reinterpret_cast<PhysicsFilter*>(fb->GetUserData().pointer)->group = 3;
    EXPECT_TRUE(filter.ShouldCollide(fa, fb));  // different groups: the categories decide
    // With every slot taken, the next owner is refused.
    world->m_categories[31].objectIndex = 2000;
    world->m_categories[17].objectIndex = 2001;
    EXPECT_NE(Raised([&] { world->GetCategory(a); }).find("Unable to assign a collision category for object o_a."),
              std::string::npos);
}

TEST_F(PhysicsWorldTest, PolygonPointsMustRunClockwiseOnTheScreenAndABoxTakesNone) {
    PhysicsFixture* f = PhysicsFixture::Create();
    f->SetPolygonShape();
    EXPECT_TRUE(f->AddPoint(0, 0));
    EXPECT_TRUE(f->AddPoint(10, 0));
    EXPECT_TRUE(f->AddPoint(10, 10));
    f->SetPolygonShape();
    EXPECT_TRUE(f->AddPoint(0, 0));
    EXPECT_TRUE(f->AddPoint(10, 10));
    EXPECT_FALSE(f->AddPoint(10, 0));
    EXPECT_NE(g_Console.find("ERROR: The polygon shape for fixture " + std::to_string(f->id) +
                             " is concave or ordered anti-clockwise"),
              std::string::npos)
        << g_Console;
    f->SetBoxShape(1, 1);
    EXPECT_FALSE(f->AddPoint(0, 0));
    f->SetChainShape(false);
    for (int k = 0; k < 9; ++k) EXPECT_TRUE(f->AddPoint(float(k), 0));
    EXPECT_EQ(f->pointCapacity, 12);
    PhysicsFixture* none = PhysicsFixture::Create();
    EXPECT_EQ(Raised([&] { none->AddPoint(0, 0); }), "physics_fixture_add_point called without shape having been set");
}

TEST_F(PhysicsWorldTest, ChecksTheLibraryWouldAbortOnAreReportedAndTheCallSkipped) {
    AddObject("o_a", {});
    LoadGame();
    MakeWorldInRoom(false);
    CInstance* a = Make(0, 100, 100);
    CInstance* b = Make(0, 200, 100);
    struct Case {
        const char* label;
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {"collinear points",
         [&] {
             PhysicsFixture* f = PhysicsFixture::Create();
             f->SetPolygonShape();
             f->AddPoint(0, 0), f->AddPoint(1, 0), f->AddPoint(2, 0);
             world->BindFixture(f, a, false, 0, 0);
         },
         "n >= 3"},
        {"a chain point within the slop",
         [&] {
             PhysicsFixture* f = PhysicsFixture::Create();
             f->SetChainShape(false);
             f->AddPoint(0, 0), f->AddPoint(0.001f, 0);
             world->BindFixture(f, a, false, 0, 0);
         },
         "b2DistanceSquared(v1, v2) > b2_linearSlop * b2_linearSlop"},
        {"a box of no area with density",
         [&] {
             PhysicsFixture* f = PhysicsFixture::Create();
             f->SetBoxShape(0, 1);
             f->def.density = 1;
             world->BindFixture(f, a, false, 0, 0);
         },
         "area > b2_epsilon"},
        {"negative density", [&] { Builtin("physics_fixture_set_density", a, {double(PhysicsFixture::Create()->id), -1}); },
         "b2IsValid(density) && density >= 0.0f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Raised(c.call).find(c.message), 0u);
        EXPECT_EQ(a->physicsBody, nullptr);
    }
    BindBox(a, 1, 1, 1);
    BindBox(b, 1, 1, 1);
    EXPECT_EQ(Raised([&] { a->physicsBody->SetMassData(2, 1, 1, 3); }).find("m_I > 0.0f"), 0u);
    // Joints: one body at both ends, limits the wrong way round, a pulley ratio of 0.
    EXPECT_EQ(Raised([&] { Builtin("physics_joint_distance_create", a, {-1, -1, 0, 0, 10, 0, 0}); })
                  .find("def->bodyA != def->bodyB"),
              0u);
    EXPECT_EQ(Raised([&] { Builtin("physics_joint_revolute_create", a, {-1, double(b->id), 0, 0, 10, 5, 1, 0, 0, 0, 0}); })
                  .find("lower <= upper"),
              0u);
    EXPECT_EQ(Raised([&] {
                  Builtin("physics_joint_pulley_create", a, {-1, double(b->id), 0, 0, 10, 0, 0, 0, 0, 0, 0, 0});
              }).find("ratio > b2_epsilon"),
              0u);
    EXPECT_EQ(world->m_pWorld->GetJointCount(), 0);
}

TEST_F(PhysicsWorldTest, JointValuesGearsAndDeletion) {
    AddObject("o_a", {});
    LoadGame();
    world = new PhysicsWorld(60, 0.1f);
    CInstance* a = Make(0, 100, 100);
    CInstance* b = Make(0, 164, 100);
    BindBox(a, 0.5f, 0.5f, 1);
    BindBox(b, 0.5f, 0.5f, 1);
    // The joint built-ins need the current room's world: the creators are called on the world here.
    b2DistanceJointDef d;
    d.Initialize(a->physicsBody->m_pBody, b->physicsBody->m_pBody, b2Vec2(10, 10), b2Vec2(16.4f, 10));
    PhysicsJoint* distance = Physics_CreateJoint(world, &d, 3);
    ASSERT_NE(distance, nullptr);
    EXPECT_NEAR(distance->GetValue(15), 64, 1e-3);
    distance->SetValue(15, 64);
    EXPECT_NEAR(static_cast<b2DistanceJoint*>(distance->m_pJoint)->GetLength(), 64, 1e-3);
    EXPECT_NEAR(distance->GetValue(15), 640, 1e-2);
    EXPECT_EQ(distance->GetValue(7), 0);  // no motor on a distance joint

    b2WeldJointDef w;
    w.Initialize(a->physicsBody->m_pBody, b->physicsBody->m_pBody, b2Vec2(12, 10));
    PhysicsJoint* weld = Physics_CreateJoint(world, &w, 8);
    b2RevoluteJointDef r;
    r.Initialize(a->physicsBody->m_pBody, b->physicsBody->m_pBody, b2Vec2(12, 10));
    r.lowerAngle = 0, r.upperAngle = b2_pi / 2;
    PhysicsJoint* revolute = Physics_CreateJoint(world, &r, 1);
    revolute->SetValue(19, 45);
    EXPECT_NEAR(revolute->GetValue(19), 45, 1e-3);
    EXPECT_NEAR(static_cast<b2RevoluteJoint*>(revolute->m_pJoint)->GetLowerLimit(), b2_pi / 4, 1e-5);
    EXPECT_EQ(Raised([&] { revolute->SetValue(19, 120); }).find("lower <= upper"), 0u);
    // A gear over a revolute joint goes when that joint goes; destroying a body takes its joints.
    b2GearJointDef g;
    g.bodyA = a->physicsBody->m_pBody, g.bodyB = b->physicsBody->m_pBody;
    g.joint1 = revolute->m_pJoint, g.joint2 = revolute->m_pJoint;
    g.ratio = 1;
    PhysicsJoint* gear = Physics_CreateJoint(world, &g, 6);
    const int32_t gearId = gear->m_id, revoluteId = revolute->m_id, weldId = weld->m_id;
    EXPECT_TRUE(Physics_DeleteJoint(world, revoluteId));
    EXPECT_EQ(PhysicsJoint::Find(gearId), nullptr);
    EXPECT_FALSE(Physics_DeleteJoint(world, revoluteId));
    Instance_DeletePhysicsBody(b);
    EXPECT_EQ(PhysicsJoint::Find(weldId), nullptr);
    EXPECT_EQ(world->m_pWorld->GetJointCount(), 0);
}

TEST_F(PhysicsWorldTest, BuiltinsBindEveryInstanceOfAnObjectAndGearOnlyRevoluteOrPrismaticJoints) {
    AddObject("o_a", {});
    LoadGame();
    int32_t registered = 0;
    for (const char* name : {"physics_world_create", "physics_joint_delete", "physics_particle_count",
                             "physics_particle_get_group_flags", "physics_test_overlap"})
        registered += Function_Find(name) >= 0;
    EXPECT_EQ(registered, 5);
    MakeWorldInRoom(false);
    CInstance* a = Make(0, 100, 100);
    CInstance* b = Make(0, 200, 100);
    CInstance* c = Make(0, 300, 100);
    bodies_ = {a, b, c};
    const double fx = Builtin("physics_fixture_create", a, {});
    Builtin("physics_fixture_set_box_shape", a, {fx, 5, 5});
    Builtin("physics_fixture_set_density", a, {fx, 1});
    Builtin("physics_fixture_bind", a, {fx, -1});
    EXPECT_EQ(Builtin("physics_fixture_bind", a, {fx, -1}), 1);  // the next index of a's body
    EXPECT_EQ(Builtin("physics_fixture_bind", a, {fx, double(b->id)}), 0);
    EXPECT_EQ(Builtin("physics_fixture_bind", a, {fx, double(c->id)}), 0);
    EXPECT_EQ(Builtin("physics_get_friction", a, {7}), 0);      // an index the body does not have
    EXPECT_EQ(Raised([&] { Builtin("physics_fixture_delete", a, {fx + 100}); }), "The physics fixture does not exist");
    const double w1 = Builtin("physics_joint_weld_create", a, {-1, double(b->id), 150, 100, 0, 0, 0, 0});
    const double w2 = Builtin("physics_joint_weld_create", a, {double(b->id), double(c->id), 250, 100, 0, 0, 0, 0});
    EXPECT_EQ(Builtin("physics_joint_gear_create", a, {-1, double(c->id), w1, w2, 1}), -1);
    const double r = Builtin("physics_joint_revolute_create", a, {-1, double(c->id), 200, 100, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(Raised([&] { Builtin("physics_joint_gear_create", a, {-1, double(c->id), w1, r, 1}); }),
              "m_typeA == e_revoluteJoint || m_typeA == e_prismaticJoint  ");
    // A gear whose joints' second bodies cannot move is refused, not handed to the library to abort on.
    c->physicsBody->m_pBody->SetType(b2_staticBody);
    EXPECT_EQ(Raised([&] { Builtin("physics_joint_gear_create", a, {-1, double(b->id), r, r, 1}); }),
              "m_bodyA->m_type == b2_dynamicBody ");
    const double r2 = Builtin("physics_joint_revolute_create", a, {double(c->id), -1, 200, 100, 0, 0, 0, 0, 0, 0, 0});
    c->physicsBody->m_pBody->SetType(b2_dynamicBody);
    a->physicsBody->m_pBody->SetType(b2_kinematicBody);
    EXPECT_EQ(Raised([&] { Builtin("physics_joint_gear_create", a, {-1, double(b->id), r, r2, 1}); }),
              "m_bodyB->m_type == b2_dynamicBody ");
    a->physicsBody->m_pBody->SetType(b2_dynamicBody);
    EXPECT_GE(Builtin("physics_joint_gear_create", a, {-1, double(b->id), r, r2, 1}), 0);
    EXPECT_EQ(Raised([&] { Builtin("physics_joint_revolute_create", a, {-1, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0}); }),
              "Unable to find instance: 7");
    EXPECT_EQ(Raised([&] { Builtin("physics_joint_get_value", a, {999, 0}); }), "A joint does not exist");
}

TEST(PhysicsDebugColour, ComponentsAreTimes256TruncatedAndCapped) {
    EXPECT_EQ(Physics_DebugColour(b2Color(1, 0, 0)), GR_MakeColour(255, 0, 0));
    EXPECT_EQ(Physics_DebugColour(b2Color(0.5f, 0.9f, 0)), GR_MakeColour(128, 230, 0));
}

// ---- faults found in review, each mended: hostile sizes, densities and counts, events that destroy ----

std::function<void(CInstance*)> g_Hook;
void HookBuiltin(RValue* result, CInstance* self, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, 0);
    if (g_Hook) g_Hook(self);
}
void RegisterProbeAndHook() {
    instgame::RegisterProbe();
    Function_Register("review_hook", HookBuiltin, -1);
}

void PhysicsWorldTest::BoxOnGroundCallingTheHook(CInstance** box, CInstance** ground) {
    const std::string hook = "call.i review_hook, 0\npopz.v\n";
    AddObject("o_box", {{kCollision, 1, hook}});
    AddObject("o_ground", {{kCollision, 0, hook}});
    ASSERT_TRUE(Load(package, RegisterProbeAndHook)) << Code_LastLoadError();
    ObjectLists_Rebuild();
    PlaceBoxOnGround(1, box, ground);
}

// A circle of a large radius with a huge but finite density overflows the mass to infinity, where
// the library's mass reset would compute a NaN inertia and abort on "m_I > 0.0f": the bind is
// refused with that check's text and makes no body.
TEST_F(PhysicsWorldTest, AHugeCircleWithDensityIsRefusedNotAnAbort) {
    AddObject("o_a", {});
    LoadGame();
    world = new PhysicsWorld(60, 0.1f);
    CInstance* a = Make(0, 100, 100);
    bodies_.push_back(a);
    PhysicsFixture* f = PhysicsFixture::Create();
    f->SetCircleShape(Physics_kMostReach);  // metres: physics_fixture_set_circle_shape(f, 1e7) at 0.1
    f->def.density = 1e30f;
    EXPECT_EQ(Raised([&] { world->BindFixture(f, a, false, 0, 0); }).find("m_I > 0.0f"), 0u);
    EXPECT_EQ(a->physicsBody, nullptr);
    PhysicsFixture::Delete(f->id);
}

// physics_world_update_speed(1 << 30) in a room of speed 1: counted down in a float the step count
// never ended (c - 1 == c). The speed is held to the most this run-time steps, and counted in integers.
TEST_F(PhysicsWorldTest, AHugeUpdateSpeedDoesNotHangTheStep) {
    AddObject("o_a", {});
    LoadGame();
    MakeWorldInRoom(false);
    EXPECT_EXIT(
        {
            alarm(20);
            Builtin("physics_world_update_speed", nullptr, {double(1 << 30)});
            if (world->m_updateRate != PhysicsWorld::kMaxUpdateSpeed) std::_Exit(1);
            PhysicsWorldUpdate(world, 1, false);
            // A speed from the package (the game's speed) does not pass the setter: the step holds to it.
            world->m_updateRate = 1 << 30;
            PhysicsWorldUpdate(world, 1, false);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A body destroyed by the first collision event of a pair (an object change, physics_remove_fixture)
// is cleared from the contact being dispatched too: the second event never sees its freed fixture
// through phy_collision_*.
TEST_F(PhysicsWorldTest, ABodyDestroyedInTheFirstCollisionEventLeavesNoFreedFixtureToTheSecond) {
    CInstance *box = nullptr, *ground = nullptr;
    ASSERT_NO_FATAL_FAILURE(BoxOnGroundCallingTheHook(&box, &ground));
    b2Fixture* destroyed = nullptr;
    int calls = 0;
    bool dangling = false;
    g_Hook = [&](CInstance* self) {
        if (++calls == 1) {
            // As instance_change does to the instance's own body.
            destroyed = self->physicsBody->m_pBody->GetFixtureList();
            Instance_DeletePhysicsBody(self);
            return;
        }
        const PhysicsContactStack* c = world->m_pCurrentContact;
        if (c && (c->fixtureA == destroyed || c->fixtureB == destroyed)) dangling = true;
    };
    for (int step = 0; step < 3 && calls == 0; ++step) PhysicsWorldUpdate(world, 60, false);
    g_Hook = nullptr;
    EXPECT_GE(calls, 1);
    EXPECT_FALSE(dangling) << "the second event's current contact holds the fixture freed by the first";
}

// Finite but huge impulses make a body's velocity overflow: the step must go on without an abort
// in the library's contact solver.
TEST_F(PhysicsWorldTest, AHugeImpulseOnABoxRestingOnTheGroundIsNoAbort) {
    AddObject("o_box", {{kCollision, 1, ""}});
    AddObject("o_ground", {});
    LoadGame();
    CInstance* box = nullptr;
    CInstance* ground = nullptr;
    PlaceBoxOnGround(0.001f, &box, &ground);
    for (int step = 0; step < 3; ++step) PhysicsWorldUpdate(world, 60, false);
    EXPECT_EXIT(
        {
            try {
                Builtin("physics_apply_impulse", box, {1000, 1000, 1e38, 1e38});
                for (int step = 0; step < 10; ++step) PhysicsWorldUpdate(world, 60, false);
            } catch (...) {
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A huge box with density (an infinite area) steps on without an abort.
TEST_F(PhysicsWorldTest, AHugeBoxWithDensityStepsWithoutAnAbort) {
    AddObject("o_a", {});
    LoadGame();
    world = new PhysicsWorld(60, 0.1f);
    CInstance* a = Make(0, 100, 100);
    CInstance* g = Make(0, 100, 200);
    bodies_.push_back(a);
    EXPECT_EXIT(
        {
            try {
                BindBox(g, 5, 0.5f, 0);
                BindBox(a, 1e20f, 1e20f, 1);
                for (int step = 0; step < 5; ++step) PhysicsWorldUpdate(world, 60, false);
            } catch (...) {
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The library runs its solvers the iteration count times per island per step: 2147483647 would
// stall the game for minutes, so the count is held to the most this run-time runs.
TEST_F(PhysicsWorldTest, AHugeIterationCountDoesNotStallTheStep) {
    AddObject("o_box", {{kCollision, 1, ""}});
    AddObject("o_ground", {});
    LoadGame();
    CInstance* box = nullptr;
    CInstance* ground = nullptr;
    PlaceBoxOnGround(1, &box, &ground);
    EXPECT_EXIT(
        {
            alarm(10);
            Builtin("physics_world_update_iterations", box, {2147483647.0});
            PhysicsWorldUpdate(world, 60, false);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Every way a script gives a dynamic body a mass the library would abort on is refused with the
// check's text and leaves the body as it was: a huge fixture density at bind, physics_set_density on
// the bound circle, and a small circle bound far from the body's origin (its inertia about the
// centre of mass cancels to nothing).
TEST_F(PhysicsWorldTest, AMassTheLibraryWouldAbortOnIsRefusedOnEveryPath) {
    AddObject("o_a", {});
    LoadGame();
    MakeWorldInRoom(false);
    CInstance* a = Make(0, 100, 100);
    bodies_.push_back(a);
    {
        const double f = Builtin("physics_fixture_create", a, {});
        Builtin("physics_fixture_set_circle_shape", a, {f, 100});
        Builtin("physics_fixture_set_density", a, {f, 1e38});
        EXPECT_EQ(Raised([&] { Builtin("physics_fixture_bind", a, {f, -1}); }).find("m_I > 0.0f"), 0u);
        EXPECT_EQ(a->physicsBody, nullptr);
        Builtin("physics_fixture_set_density", a, {f, 1});
        const double index = Builtin("physics_fixture_bind", a, {f, -1});
        ASSERT_NE(a->physicsBody, nullptr);
        const float mass = a->physicsBody->m_pBody->GetMass();
        EXPECT_EQ(Raised([&] { Builtin("physics_set_density", a, {index, 1e38}); }).find("m_I > 0.0f"), 0u);
        EXPECT_EQ(a->physicsBody->m_pBody->GetMass(), mass);
        EXPECT_EQ(a->physicsBody->GetDensity(int32_t(index)), 1.0f);
        // A tiny circle 1e5 px off the origin of the same body: its inertia is lost to rounding.
        const double tiny = Builtin("physics_fixture_create", a, {});
        Builtin("physics_fixture_set_circle_shape", a, {tiny, 0.001});
        Builtin("physics_fixture_set_density", a, {tiny, 1});
        Instance_DeletePhysicsBody(a);
        EXPECT_EQ(Raised([&] { Builtin("physics_fixture_bind_ext", a, {tiny, -1, 1e5, 1e5}); }).find("m_I > 0.0f"), 0u);
        EXPECT_EQ(a->physicsBody, nullptr);
        Builtin("physics_fixture_delete", a, {f});
        Builtin("physics_fixture_delete", a, {tiny});
    }
}

// A run-time error leaves the built-in by an exception: a body refused after the made-fixture list
// exists (here a negative linear damping, as an object's physics fields in the package can give it)
// leaks nothing. physics_fixture_set_linear_damping itself refuses a negative damping.
TEST_F(PhysicsWorldTest, ARefusedBodyLeaksNothing) {
    AddObject("o_a", {});
    LoadGame();
    MakeWorldInRoom(false);
    CInstance* a = Make(0, 100, 100);
    const double f = Builtin("physics_fixture_create", a, {});
    Builtin("physics_fixture_set_box_shape", a, {f, 5, 5});
    EXPECT_EQ(Raised([&] { Builtin("physics_fixture_set_linear_damping", a, {f, -1}); }).find("b2IsValid(linearDamping)"), 0u);
    EXPECT_EQ(Raised([&] { Builtin("physics_fixture_set_angular_damping", a, {f, -1}); }).find("b2IsValid(angularDamping)"), 0u);
    EXPECT_EQ(PhysicsFixture::Find(int32_t(f))->linearDamping, 0.0f);
    PhysicsFixture::Find(int32_t(f))->linearDamping = -1;
    EXPECT_EQ(Raised([&] { Builtin("physics_fixture_bind", a, {f, -1}); }).find("b2IsValid(bd->linearDamping)"), 0u);
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found the made-fixture list";
#endif
#endif
}

// Destroyed instances get no collision event, and the check is made again between the pair's two
// events: an instance destroyed by the first (instance_destroy(other)) runs no event of its own.
TEST_F(PhysicsWorldTest, AnInstanceDestroyedByTheFirstCollisionEventGetsNoSecond) {
    CInstance *box = nullptr, *ground = nullptr;
    ASSERT_NO_FATAL_FAILURE(BoxOnGroundCallingTheHook(&box, &ground));
    std::vector<CInstance*> ran;
    g_Hook = [&](CInstance* self) {
        ran.push_back(self);
        if (ran.size() == 1) {
            CInstance* other = self == box ? ground : box;
            other->instFlags |= INSTFLAG_DESTROYED;  // as instance_destroy marks it
        }
    };
    for (int step = 0; step < 3 && ran.empty(); ++step) PhysicsWorldUpdate(world, 60, false);
    g_Hook = nullptr;
    ASSERT_FALSE(ran.empty());
    EXPECT_EQ(ran.size(), 1u) << "the destroyed instance ran its collision event";
    box->instFlags &= ~INSTFLAG_DESTROYED, ground->instFlags &= ~INSTFLAG_DESTROYED;
}

// Values a script passes that would leave a shape, joint or body degenerate or at NaN are refused
// with the check's text and make or change nothing: a world scale that is not a positive number,
// finite arguments whose scaled value overflows, a sliding joint along no axis, a spring of an
// infinite stiffness or a negative damping, an infinite friction or restitution, a box turned
// inside out, an edge of no length, and a push or velocity past the most speed. An axis too long
// for the library's float length is normalised here. The world then steps with every body finite.
TEST_F(PhysicsWorldTest, ValuesThatWouldLeaveAShapeJointOrBodyDegenerateOrNaNAreRefused) {
    AddObject("o_a", {});
    LoadGame();
    MakeWorldInRoom(true);
    CInstance* a = Make(0, 100, 100);
    CInstance* b = Make(0, 164, 100);
    CInstance* c = Make(0, 300, 100);
    CInstance* ground = Make(0, 100, 200);
    const double ia = BindBox(a, 0.5f, 0.5f, 1);
    BindBox(b, 0.5f, 0.5f, 1);
    BindBox(ground, 20, 0.5f, 0);
    bodies_.push_back(c);
    const double bid = b->id;
    const double fixture = Builtin("physics_fixture_create", a, {});
    auto bindShape = [&](const char* setter, std::initializer_list<double> args) {
        Builtin(setter, c, args);
        Builtin("physics_fixture_bind", c, {fixture, -1});
    };
    const double inf = INFINITY;
    struct Case {
        const char* label;
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {"a world scale of zero", [&] { Builtin("physics_world_create", a, {0}); }, "b2IsValid(pixelToMetre)"},
        {"a negative world scale", [&] { Builtin("physics_world_create", a, {-1}); }, "b2IsValid(pixelToMetre)"},
        {"a NaN world scale", [&] { Builtin("physics_world_create", a, {NAN}); }, "b2IsValid(pixelToMetre)"},
        {"a weld's reference angle past the float range",
         [&] { Builtin("physics_joint_weld_create", a, {-1, bid, 130, 100, 1e37, 0, 0, 0}); }, "b2IsValid(value)"},
        {"a pulley's ratio times its length past the float range",
         [&] { Builtin("physics_joint_pulley_create", a, {-1, bid, 100, 0, 164, 0, 0, 0, 0, 0, 3e38, 0}); },
         "b2IsValid(value)"},
        {"a prismatic joint along no axis",
         [&] { Builtin("physics_joint_prismatic_create", a, {-1, bid, 130, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0}); },
         "axis.Length() > b2_epsilon"},
        {"a weld spring of a huge frequency",
         [&] { Builtin("physics_joint_weld_create", a, {-1, bid, 130, 100, 0, 1e30, 0, 0}); }, "b2IsValid(stiffness)"},
        {"a wheel spring of a negative damping",
         [&] { Builtin("physics_joint_wheel_create", a, {-1, bid, 130, 100, 0, 1, 0, 0, 0, 5, -1, 0}); },
         "b2IsValid(stiffness)"},
        {"an infinite friction on a bound fixture", [&] { Builtin("physics_set_friction", a, {ia, inf}); },
         "b2IsValid(friction) && friction >= 0.0f"},
        {"an infinite restitution on a bound fixture", [&] { Builtin("physics_set_restitution", a, {ia, inf}); },
         "b2IsValid(restitution)"},
        {"an infinite friction on a fixture", [&] { Builtin("physics_fixture_set_friction", a, {fixture, inf}); },
         "b2IsValid(friction) && friction >= 0.0f"},
        {"an infinite restitution on a fixture", [&] { Builtin("physics_fixture_set_restitution", a, {fixture, inf}); },
         "b2IsValid(restitution)"},
        {"a box of two negative half extents", [&] { bindShape("physics_fixture_set_box_shape", {fixture, -5, -5}); },
         "hx > 0.0f && hy > 0.0f"},
        {"an edge of no length", [&] { bindShape("physics_fixture_set_edge_shape", {fixture, 1, 1, 1, 1}); },
         "b2DistanceSquared(v1, v2) > b2_linearSlop * b2_linearSlop"},
        // Finite, but past the reach the library's collision tests can square without overflow.
        {"a box a hundred million kilometres tall",
         [&] { bindShape("physics_fixture_set_box_shape", {fixture, 10, 1e30}); }, "b2IsValid(vertex)"},
        {"a circle of a radius past the reach",
         [&] { bindShape("physics_fixture_set_circle_shape", {fixture, 1e12}); }, "b2IsValid(radius) && radius >= 0.0f"},
        {"an edge ending past the reach",
         [&] { bindShape("physics_fixture_set_edge_shape", {fixture, 0, 0, 1e12, 0}); }, "b2IsValid(vertex)"},
        {"a shape bound at an offset past the reach",
         [&] {
             Builtin("physics_fixture_set_box_shape", c, {fixture, 5, 5});
             Builtin("physics_fixture_bind_ext", c, {fixture, -1, 1e12, 0});
         },
         "b2IsValid(offset)"},
        {"a loop closing on its first point",
         [&] {
             Builtin("physics_fixture_set_chain_shape", c, {fixture, 1});
             const double points[][2] = {{0, 0}, {50, 0}, {50, 50}, {0, 0}};
             for (const auto& p : points) Builtin("physics_fixture_add_point", c, {fixture, p[0], p[1]});
             Builtin("physics_fixture_bind", c, {fixture, -1});
         },
         "b2DistanceSquared(v1, v2) > b2_linearSlop * b2_linearSlop"},
        {"an impulse past the most speed", [&] { Builtin("physics_apply_impulse", a, {100, 100, 1e38, 0}); },
         "b2IsValid(velocity)"},
        {"a torque on a body of a tiny inertia",
         [&] {
             Builtin("physics_mass_properties", b, {1, 0, 0, 1e-30});
             Builtin("physics_apply_torque", b, {1e30});
         },
         "b2IsValid(velocity)"},
        {"a velocity past the most speed", [&] { a->physicsBody->SetLinearVelocity(1e35f, 0); }, "b2IsValid(velocity)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        EXPECT_EQ(Raised(k.call).find(k.message), 0u);
    }
    EXPECT_EQ(world->m_pixelToMetre, 0.1f);
    EXPECT_EQ(world->m_pWorld->GetJointCount(), 0);
    EXPECT_EQ(c->physicsBody, nullptr);
    EXPECT_EQ(a->physicsBody->GetFriction(int32_t(ia)), 0.2f);
    EXPECT_EQ(a->physicsBody->GetRestitution(int32_t(ia)), 0.0f);
    // An axis of 1e30 (its float length overflows, which the library would make a zero axis).
    const double wheel = Builtin("physics_joint_wheel_create", a, {-1, bid, 130, 100, 1e30, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_GE(wheel, 0);
    const b2Vec2 axis = static_cast<b2WheelJoint*>(PhysicsJoint::Find(int32_t(wheel))->m_pJoint)->GetLocalAxisA();
    EXPECT_FLOAT_EQ(axis.x, 1);
    EXPECT_FLOAT_EQ(axis.y, 0);
    for (int step = 0; step < 30; ++step) PhysicsWorldUpdate(world, 60, false);
    for (CInstance* i : {a, b, ground}) EXPECT_TRUE(BodyFinite(i)) << "instance " << i->id;
}


// A body of a tiny inertia (physics_mass_properties takes 1e-30) joined to another by a revolute
// joint anchored 100 km from its centre, within every check, makes the solver's effective mass
// overflow at every step. Undoing that step for every body of the world held the whole world still
// for good: a box falling far away, touching neither, never fell. The pair stays finite, the line
// is said once a world, and the box falls as it would alone (a sensor overlapping both in between),
// with the game step cut into one library step, two, or one and a part.
TEST_F(PhysicsWorldTest, APairThatGoesBadAtEveryStepHoldsOnlyItselfStill) {
    AddObject("o_a", {{kCollision, 0, ""}});  // so that the sensor's contacts are made
    LoadGame();
    for (const int32_t updateSpeed : {60, 120, 90}) {
        SCOPED_TRACE(updateSpeed);
        g_Console.clear();
        MakeWorldInRoom(true);
        world->m_updateRate = updateSpeed;
        CInstance* a = Make(0, 100, 100);
        CInstance* b = Make(0, 164, 100);
        CInstance* faraway = Make(0, 5000, 100);
        for (CInstance* i : {a, b, faraway}) BindBox(i, 0.5f, 0.5f, 1);
        // A falling sensor overlapping the pair and the far box joins nothing: the library solves
        // neither with the other.
        BindBox(Make(0, 2550, 100), 250, 0.5f, 1, true);
        Builtin("physics_mass_properties", a, {1, 0, 0, 1e-30});
        ASSERT_GE(Builtin("physics_joint_revolute_create", a, {-1, double(b->id), 100, 1e6, 0, 0, 0, 0, 0, 0, 0}), 0);
        for (int step = 0; step < 30; ++step) PhysicsWorldUpdate(world, 60, false);
        // Half a second at 10 m/s² from rest: about 1.25 m, 12.5 px.
        EXPECT_NEAR(faraway->y, 112.5, 0.5) << "the undone pair held a body it never touched still";
        for (CInstance* i : {a, b}) EXPECT_TRUE(BodyFinite(i)) << "instance " << i->id;
        const std::string line = "physics: a step left a body at NaN or infinity and was undone";
        size_t said = 0;
        for (size_t at = 0; (at = g_Console.find(line, at)) != std::string::npos; ++at) ++said;
        EXPECT_EQ(said, 1u) << g_Console;
        for (CInstance* i : bodies_) Instance_DeletePhysicsBody(i);
        bodies_.clear();
        DropWorld();
    }
}

// The pair that goes bad at every step once made every step of the world run without the impulses
// the joints and contacts remember (warm starting), which the undo turns off for the step after:
// a stack of twelve boxes on the ground elsewhere, standing without the pair, toppled within ten
// seconds. It stands.
TEST_F(PhysicsWorldTest, APairThatGoesBadAtEveryStepLeavesAStackElsewhereStanding) {
    AddObject("o_a", {{kCollision, 0, ""}});
    LoadGame();
    MakeWorldInRoom(true);
    BindBox(Make(0, 1000, 200), 10, 0.5f, 0);
    std::vector<CInstance*> stack;
    for (int k = 0; k < 12; ++k) {
        stack.push_back(Make(0, 1000, 190 - 10.0f * float(k)));
        BindBox(stack.back(), 0.5f, 0.5f, 1);
    }
    CInstance* a = Make(0, 3000, 100);
    CInstance* b = Make(0, 3064, 100);
    BindBox(a, 0.5f, 0.5f, 1);
    BindBox(b, 0.5f, 0.5f, 1);
    Builtin("physics_mass_properties", a, {1, 0, 0, 1e-30});
    ASSERT_GE(Builtin("physics_joint_revolute_create", a, {-1, double(b->id), 3000, 1e6, 0, 0, 0, 0, 0, 0, 0}), 0);
    for (int step = 0; step < 600; ++step) PhysicsWorldUpdate(world, 60, false);
    EXPECT_NE(g_Console.find("physics: a step left a body at NaN or infinity and was undone"), std::string::npos);
    // Standing, the top box rests at about 79 px, right above the bottom one.
    EXPECT_NEAR(stack.back()->x, 1000, 1) << "the stack toppled";
    EXPECT_LT(stack.back()->y, 85) << "the stack toppled";
}

// A static body has no mass, yet the solver writes back every body of the group it solves, and a
// NaN impulse times no mass is NaN: a static body jointed to a body of a tiny inertia far from its
// centre was left at NaN by the step the undo put its partner back from, and never moved again.
// Both stay where they were, and a static body touching nothing is left alone.
TEST_F(PhysicsWorldTest, AStaticBodyInAGroupThatGoesBadIsPutBackToo) {
    AddObject("o_a", {});
    LoadGame();
    MakeWorldInRoom(true);
    CInstance* wall = Make(0, 100, 100);
    CInstance* b = Make(0, 164, 100);
    CInstance* alone = Make(0, 400, 400);
    BindBox(wall, 0.5f, 0.5f, 0);
    BindBox(b, 0.5f, 0.5f, 1);
    BindBox(alone, 0.5f, 0.5f, 0);
    Builtin("physics_mass_properties", b, {1, 0, 0, 1e-30});
    ASSERT_GE(Builtin("physics_joint_revolute_create", wall, {double(wall->id), double(b->id), 164, 1e6, 0, 0, 0, 0, 0,
                                                              0, 0}),
              0);
    for (int step = 0; step < 10; ++step) PhysicsWorldUpdate(world, 60, false);
    EXPECT_NE(g_Console.find("physics: a step left a body at NaN or infinity and was undone"), std::string::npos);
    for (CInstance* i : {wall, b, alone}) EXPECT_TRUE(BodyFinite(i)) << "instance " << i->id;
    EXPECT_EQ(wall->x, 100);
    EXPECT_EQ(wall->y, 100);
    EXPECT_EQ(alone->x, 400);
    EXPECT_EQ(alone->y, 400);
}

// The contacts a step records for its collision events are those of the bodies it left at NaN too:
// a box resting on the ground, given a tiny inertia and jointed far from its centre so that every
// step leaves it at NaN, had its collision events raised with NaN points and normals from the
// undone step.
TEST_F(PhysicsWorldTest, AnUndoneStepRaisesNoCollisionEventAtNaN) {
    CInstance *box = nullptr, *ground = nullptr;
    ASSERT_NO_FATAL_FAILURE(BoxOnGroundCallingTheHook(&box, &ground));
    for (int step = 0; step < 3; ++step) PhysicsWorldUpdate(world, 60, false);
    CInstance* partner = Make(1, 300, 100);
    BindBox(partner, 0.5f, 0.5f, 1);
    Builtin("physics_mass_properties", box, {1, 0, 0, 1e-30});
    ASSERT_GE(
        Builtin("physics_joint_revolute_create", box, {-1, double(partner->id), 100, 1e6, 0, 0, 0, 0, 0, 0, 0}), 0);
    int events = 0, atNaN = 0;
    g_Hook = [&](CInstance* self) {
        ++events;
        const int32_t n = world->GetCollisionPointCount(self);
        for (int32_t i = 0; i < n; ++i) {
            float x = 0, y = 0, nx = 0, ny = 0;
            world->GetCollisionPoint(self, i, &x, &y);
            world->GetCollisionNormal(self, i, &nx, &ny);
            if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(nx) || !std::isfinite(ny)) ++atNaN;
        }
    };
    for (int step = 0; step < 3; ++step) PhysicsWorldUpdate(world, 60, false);
    g_Hook = nullptr;
    EXPECT_NE(g_Console.find("physics: a step left a body at NaN or infinity and was undone"), std::string::npos);
    EXPECT_EQ(atNaN, 0) << "of " << events << " collision events";
}

// The library solves its groups one after another, and a group left at NaN writes NaN into the
// static ground it rests on, which every group solved after it reads: a box sliding along the same
// ground as a pair that goes bad went bad with them. Putting the ground back by making it static
// again dropped its contacts, so it was not kept before the next step, which left it at NaN for
// good; and the sliding box, slept and stopped with the pair, never slid again. The ground stays
// where it is, the pair sleeps, and the box slides on, two steps behind a world without the pair.
TEST_F(PhysicsWorldTest, AGroupLeftBadThroughTheGroundItSharesWithAPairThatGoesBadSlidesOn) {
    AddObject("o_a", {{kCollision, 0, ""}});
    LoadGame();
    float slid[2] = {};
    for (const bool bad : {false, true}) {
        SCOPED_TRACE(bad);
        g_Console.clear();
        MakeWorldInRoom(true);
        CInstance* ground = Make(0, 1000, 110);
        BindBox(ground, 100, 0.5f, 0);
        CInstance* slider = Make(0, 500, 100);
        BindBox(slider, 0.5f, 0.5f, 1);
        for (int step = 0; step < 20; ++step) PhysicsWorldUpdate(world, 60, false);
        slider->physicsBody->m_pBody->SetLinearVelocity(b2Vec2(5, 0));
        // Made after the box, the pair is solved first.
        CInstance* a = Make(0, 1500, 100);
        CInstance* b = Make(0, 1564, 100);
        BindBox(a, 0.5f, 0.5f, 1);
        BindBox(b, 0.5f, 0.5f, 1);
        if (bad) {
            Builtin("physics_mass_properties", a, {1, 0, 0, 1e-30});
            ASSERT_GE(Builtin("physics_joint_revolute_create", a, {-1, double(b->id), 1500, 1e6, 0, 0, 0, 0, 0, 0, 0}),
                      0);
        }
        const float x0 = slider->x;
        for (int step = 0; step < 30; ++step) PhysicsWorldUpdate(world, 60, false);
        slid[bad] = slider->x - x0;
        EXPECT_EQ(g_Console.find("physics: a step left a body at NaN or infinity and was undone") != std::string::npos,
                  bad);
        EXPECT_EQ(ground->x, 1000);
        EXPECT_EQ(ground->y, 110);
        EXPECT_TRUE(slider->physicsBody->m_pBody->IsAwake());
        if (bad) {
            EXPECT_FALSE(a->physicsBody->m_pBody->IsAwake()) << "the pair went on going bad";
        }
        for (CInstance* i : bodies_) Instance_DeletePhysicsBody(i);
        bodies_.clear();
        DropWorld();
    }
    // 5 m/s less friction: about 22 px in half a second, 0.8 px a step.
    EXPECT_GT(slid[0], 20);
    EXPECT_NEAR(slid[1], slid[0], 2);
}

// A static body jointed to a body that goes bad is put back without touching its contacts: making
// it static again to clear the speed the solver left it dropped them, which woke a box asleep on
// it, raised the collision events of the box's resting contact again, began the contact of the
// wall's sensor with it a second time, and woke the bad body too, to go bad at every step. The box
// sleeps on with no event after its first, and so does the bad body.
TEST_F(PhysicsWorldTest, PuttingBackAStaticBodyWakesNothingAndBeginsNoContactAgain) {
    AddObject("o_box", {{kCollision, 1, "push.d 1\nconv.d.v\ncall.i probe, 1\npopz.v\n"}});
    AddObject("o_wall", {});
    AddObject("o_bad", {});
    LoadGame();
    instgame::g_Probes.clear();
    MakeWorldInRoom(true);
    CInstance* wall = Make(1, 100, 110);
    BindBox(wall, 5, 0.5f, 0);
    BindBox(wall, 1, 1, 0, true);  // a sensor the box rests in
    CInstance* box = Make(0, 100, 100.8f);
    BindBox(box, 0.45f, 0.45f, 1);
    for (int step = 0; step < 30; ++step) PhysicsWorldUpdate(world, 60, false);
    box->physicsBody->m_pBody->SetAwake(false);
    PhysicsWorldUpdate(world, 60, false);
    const size_t events = instgame::g_Probes.size();
    ASSERT_GE(events, 1u);
    CInstance* bad = Make(2, 164, 110);
    BindBox(bad, 0.5f, 0.5f, 1);
    Builtin("physics_mass_properties", bad, {1, 0, 0, 1e-30});
    ASSERT_GE(Builtin("physics_joint_revolute_create", wall, {double(wall->id), double(bad->id), 164, 1e6, 0, 0, 0, 0,
                                                              0, 0, 0}),
              0);
    bool woke = false;
    for (int step = 0; step < 10; ++step) {
        PhysicsWorldUpdate(world, 60, false);
        woke = woke || box->physicsBody->m_pBody->IsAwake();
    }
    EXPECT_NE(g_Console.find("physics: a step left a body at NaN or infinity and was undone"), std::string::npos);
    EXPECT_EQ(instgame::g_Probes.size(), events);
    EXPECT_FALSE(woke);
    EXPECT_FALSE(bad->physicsBody->m_pBody->IsAwake()) << "the bad body went on going bad";
    EXPECT_EQ(wall->x, 100);
    EXPECT_EQ(wall->y, 110);
}

// The joints of a step that is undone keep the impulses it left them, NaN, until they are solved
// again, and a group that goes bad twice sleeps: a game reading the joint's reaction force or
// torque after the step read NaN for as long as the pair slept. They read what no step gave, 0.
TEST_F(PhysicsWorldTest, AJointOfAnUndoneStepReadsNoNaN) {
    AddObject("o_a", {});
    LoadGame();
    MakeWorldInRoom(true);
    CInstance* a = Make(0, 100, 100);
    CInstance* b = Make(0, 164, 100);
    BindBox(a, 0.5f, 0.5f, 1);
    BindBox(b, 0.5f, 0.5f, 1);
    Builtin("physics_mass_properties", a, {1, 0, 0, 1e-30});
    const double joint =
        Builtin("physics_joint_revolute_create", a, {-1, double(b->id), 100, 1e6, 0, 0, 0, 0, 0, 1, 1});
    ASSERT_GE(joint, 0);
    for (int step = 0; step < 5; ++step) {
        PhysicsWorldUpdate(world, 60, false);
        for (const int field : {4, 5, 6, 9}) {
            const double value = Builtin("physics_joint_get_value", a, {joint, double(field)});
            EXPECT_TRUE(std::isfinite(value)) << "step " << step << ", field " << field << ": " << value;
        }
    }
    EXPECT_NE(g_Console.find("physics: a step left a body at NaN or infinity and was undone"), std::string::npos);
}

}  // namespace

}  // namespace Physics_World_test
