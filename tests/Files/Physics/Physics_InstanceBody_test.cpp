// An instance's physics fixture built from its object type's data in a kit-built game: polygons
// scaled and mirrored with their winding kept, circles scaled with their offset, the circle and
// missing-vertex reports, offset-mode binds and a world that takes its bodies with it.
#include <gtest/gtest.h>

#include <string>

#include "../Code/VM_TestSupport.h"
#include "../Motion/InstanceGameUtil.h"
#include "Files/Code/Code_Guard.h"
#include "Files/Physics/Physics_World.h"
#include "Platform/OutputChannel.h"

namespace Physics_InstanceBody_test {

namespace {

std::string g_Console;

class PhysicsBodyTest : public instgame::InstanceGame {
protected:
    void SetUp() override {
        instgame::InstanceGame::SetUp();
        g_Console.clear();
        OutputChannel_SetCaptureSink([](const char* text) { g_Console += text; });
    }
    void TearDown() override {
        OutputChannel_SetCaptureSink(nullptr);
        instgame::InstanceGame::TearDown();
    }

    // An instance of a physics object type with the given shape and vertices, at the given scale.
    CInstance* Body(int32_t shape, std::vector<std::pair<float, float>> vertices, float xscale, float yscale) {
        kit::ObjectDef def;
        def.name = "o_body";
        def.usesPhysics = true;
        def.physicsShape = shape;
        def.vertices = std::move(vertices);
        package.objects.push_back(def);
        LoadGame();
        CInstance* i = Make(0);
        i->SetImageXScale(xscale);
        i->SetImageYScale(yscale);
        return i;
    }

    // The error the fixture building raises, "" when none.
    static std::string BuildError(CInstance* i, PhysicsFixture** fixture) {
        float ox, oy;
        *fixture = nullptr;
        try {
            *fixture = Physics_BuildInstanceFixture(i, 0.1f, &ox, &oy);
        } catch (const PZVSLException& e) {
            return vmtest::MessageOf(e);
        }
        return "";
    }
};

TEST_F(PhysicsBodyTest, PolygonVerticesScaledAndMirroredKeepTheirWinding) {
    CInstance* i = Body(2, {{0, 0}, {10, 0}, {10, 20}}, -1, 2);
    float ox = 9, oy = 9;
    PhysicsFixture* f = Physics_BuildInstanceFixture(i, 0.5f, &ox, &oy);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ShapeKind(), int32_t(b2Shape::e_polygon));
    ASSERT_EQ(f->pointCount, 3);
    // Mirrored in x and listed backwards.
    const float expected[3][2] = {{-5, 20}, {-5, 0}, {0, 0}};
    for (int k = 0; k < 3; ++k) {
        EXPECT_FLOAT_EQ(f->points[k].x, expected[k][0]) << k;
        EXPECT_FLOAT_EQ(f->points[k].y, expected[k][1]) << k;
    }
    EXPECT_EQ(ox, 0);
    EXPECT_EQ(oy, 0);
    // The object type's settings (the kit writes density 0.5, restitution 0.1, damping 0.1 and 0.1,
    // friction 0.2, awake, not kinematic).
    EXPECT_FLOAT_EQ(f->def.density, 0.5f);
    EXPECT_FLOAT_EQ(f->def.restitution, 0.1f);
    EXPECT_FLOAT_EQ(f->linearDamping, 0.1f);
    EXPECT_FLOAT_EQ(f->def.friction, 0.2f);
    EXPECT_TRUE(f->awake);
    EXPECT_FALSE(f->kinematic);
    const int32_t id = f->id;
    EXPECT_EQ(PhysicsFixture::Find(id), f);
    EXPECT_TRUE(PhysicsFixture::Delete(id));
    EXPECT_EQ(PhysicsFixture::Find(id), nullptr);
    EXPECT_FALSE(PhysicsFixture::Delete(id));
}

TEST_F(PhysicsBodyTest, CirclesScaleTheirRadiusAndOffset) {
    CInstance* i = Body(0, {{4, 6}, {8, 0}}, 2, 2);
    float ox, oy;
    PhysicsFixture* f = Physics_BuildInstanceFixture(i, 0.1f, &ox, &oy);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ShapeKind(), int32_t(b2Shape::e_circle));
    EXPECT_FLOAT_EQ(f->def.shape->m_radius, 2 * 0.1f * 8);
    EXPECT_FLOAT_EQ(ox, -8);
    EXPECT_FLOAT_EQ(oy, -12);
    PhysicsFixture::Delete(f->id);
}

TEST_F(PhysicsBodyTest, RefusedShapesMakeNoFixture) {
    struct Case {
        const char* label;
        int32_t shape;
        std::vector<std::pair<float, float>> vertices;
        float xscale, yscale;
        std::string error, console;
    } cases[] = {
        {"a circle scaled unevenly", 0, {{0, 0}, {5, 0}}, 2, 1, "Image scale for physics object using circle collision should not vary across axes: o_body", ""},
        {"a circle of one vertex", 0, {{0, 0}}, 1, 1, "Corrupt shape data for o_body", ""},
        {"no vertices", 1, {}, 1, 1, "", "Physics data with no vertices found, ignoring\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        g_Console.clear();
        CInstance* i = Body(c.shape, c.vertices, c.xscale, c.yscale);
        PhysicsFixture* f = nullptr;
        const std::string error = BuildError(i, &f);
        EXPECT_EQ(f, nullptr);
        if (c.error.empty()) {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
        EXPECT_EQ(g_Console.find(c.console) != std::string::npos, true) << g_Console;
        EndGame();
    }
}

TEST_F(PhysicsBodyTest, NoBodyWithoutAWorldOrWithoutPhysics) {
    CInstance* i = Body(1, {{0, 0}, {4, 0}, {4, 4}}, 1, 1);
    i->CreatePhysicsBody(nullptr);
    EXPECT_EQ(i->physicsBody, nullptr);
    i->RecreatePhysicsBody(nullptr);
    EXPECT_EQ(i->physicsBody, nullptr);
}

// Offset mode: the body starts at the instance position less the offset turned by the body angle,
// and each step puts the instance at the body position plus that turned offset.
TEST_F(PhysicsBodyTest, AnOffsetBindPutsTheBodyAtTheTurnedOffsetAndTheStepBringsTheInstanceBack) {
    CInstance* i = Body(1, {{0, 0}, {4, 0}, {4, 4}}, 1, 1);
    i->x = 100, i->y = 100;
    i->SetImageAngle(90);
    auto* world = new PhysicsWorld(60, 0.1f);
    world->SetGravity(0, 0);
    PhysicsFixture* f = PhysicsFixture::Create();
    f->SetBoxShape(0.5f, 0.5f);
    f->def.density = 1;
    EXPECT_EQ(world->BindFixture(f, i, true, 10, 0), 0);
    ASSERT_NE(i->physicsBody, nullptr);
    const b2Body* b = i->physicsBody->m_pBody;
    EXPECT_NEAR(b->GetPosition().x, 10.0f, 1e-4f);
    EXPECT_NEAR(b->GetPosition().y, 11.0f, 1e-4f);
    EXPECT_NEAR(b->GetAngle(), -b2_pi / 2, 1e-5f);
    EXPECT_EQ(b->GetType(), b2_dynamicBody);
    // A second fixture takes the next index and leaves the body type alone.
    f->def.density = 0;
    EXPECT_EQ(world->BindFixture(f, i, true, 0, 0), 1);
    EXPECT_EQ(b->GetType(), b2_dynamicBody);
    PhysicsWorldUpdate(world, 60, false);
    EXPECT_NEAR(i->x, 100.0f, 1e-3f);
    EXPECT_NEAR(i->y, 100.0f, 1e-3f);
    EXPECT_NEAR(i->imageAngle, 90.0f, 1e-3f);
    PhysicsFixture::Delete(f->id);
    Instance_DeletePhysicsBody(i);
    EXPECT_EQ(world->m_pWorld->GetBodyCount(), 0);
    Guard_Destroy(world);
}

// The world's destruction releases the bodies made in it, whichever room is current.
TEST_F(PhysicsBodyTest, AWorldTakesItsBodiesWithIt) {
    CInstance* i = Body(1, {{0, 0}, {4, 0}, {4, 4}}, 1, 1);
    auto* world = new PhysicsWorld(60, 0.1f);
    PhysicsFixture* f = PhysicsFixture::Create();
    f->SetCircleShape(1);
    EXPECT_EQ(world->BindFixture(f, i, false, 0, 0), 0);
    EXPECT_NE(i->physicsBody, nullptr);
    Guard_Destroy(world);
    EXPECT_EQ(i->physicsBody, nullptr);
    PhysicsFixture::Delete(f->id);
}

// An instance's body dropped while a built-in that found it runs (an instance_change inside an
// argument's conversion) leaves the instance at once but stays in its world, library body and all,
// until the built-in returns: the built-in works on it safely, and no joint is made on it. A world
// destroyed meanwhile waits too, and goes after the body.
TEST_F(PhysicsBodyTest, ABodyDroppedUnderABuiltInWaitsForItAndTakesNoJoint) {
    CInstance* a = Body(1, {{0, 0}, {4, 0}, {4, 4}}, 1, 1);
    CInstance* b = Make(0);
    struct Case {
        const char* what;
        bool worldDestroyed;
    };
    for (const Case& c : {Case{"the world stays", false}, Case{"the world goes first", true}}) {
        SCOPED_TRACE(c.what);
        auto* world = new PhysicsWorld(60, 0.1f);
        PhysicsFixture* f = PhysicsFixture::Create();
        f->SetCircleShape(1);
        f->def.density = 1;
        ASSERT_EQ(world->BindFixture(f, a, false, 0, 0), 0);
        ASSERT_EQ(world->BindFixture(f, b, false, 0, 0), 0);
        PhysicsFixture::Delete(f->id);
        {
            BuiltinGuard running;
            b2Body* held = Physics_BodyOf(a)->m_pBody;
            Instance_DeletePhysicsBody(a);
            EXPECT_EQ(a->physicsBody, nullptr);
            EXPECT_EQ(world->m_pWorld->GetBodyCount(), 2);
            held->ApplyLinearImpulseToCenter(b2Vec2(1, 0), true);
            b2DistanceJointDef d;
            d.Initialize(held, b->physicsBody->m_pBody, held->GetPosition(), b->physicsBody->m_pBody->GetPosition());
            g_Console.clear();
            std::string raised;
            try {
                Physics_CreateJoint(world, &d, 3);
            } catch (const PZVSLException& e) {
                raised = vmtest::MessageOf(e);
            }
            EXPECT_NE(raised.find("does not have an associated physics representation"), std::string::npos) << raised;
            EXPECT_EQ(world->m_pWorld->GetJointCount(), 0);
            if (c.worldDestroyed) {
                Guard_Destroy(world);
                world = nullptr;
                EXPECT_NE(b->physicsBody, nullptr);
            }
            EXPECT_EQ(Guard_Pending(), c.worldDestroyed ? 2 : 1);
        }
        EXPECT_EQ(Guard_Pending(), 0);
        if (c.worldDestroyed) {
            EXPECT_EQ(b->physicsBody, nullptr);
        }
        if (world) {
            EXPECT_EQ(world->m_pWorld->GetBodyCount(), 1);
            Guard_Destroy(world);
        }
    }
}

}  // namespace

}  // namespace Physics_InstanceBody_test
