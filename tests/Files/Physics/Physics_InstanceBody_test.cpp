// An instance's physics fixture built from its object type's data in a kit-built game: polygons
// scaled and mirrored with their winding kept, circles scaled with their offset, the circle and
// missing-vertex reports, and a physics world that reports itself as not yet available.
#include <gtest/gtest.h>

#include <string>

#include "../Code/VM_TestSupport.h"
#include "../Motion/InstanceGameUtil.h"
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
    EXPECT_EQ(f->shape, PHYSICS_SHAPE_POLYGON);
    ASSERT_EQ(f->pointCount, 3);
    // Mirrored in x and listed backwards.
    const float expected[3][2] = {{-5, 20}, {-5, 0}, {0, 0}};
    for (int k = 0; k < 3; ++k) {
        EXPECT_FLOAT_EQ(f->points[k][0], expected[k][0]) << k;
        EXPECT_FLOAT_EQ(f->points[k][1], expected[k][1]) << k;
    }
    EXPECT_EQ(ox, 0);
    EXPECT_EQ(oy, 0);
    // The object type's settings (the kit writes density 0.5, restitution 0.1, damping 0.1 and 0.1,
    // friction 0.2, awake, not kinematic).
    EXPECT_FLOAT_EQ(f->density, 0.5f);
    EXPECT_FLOAT_EQ(f->restitution, 0.1f);
    EXPECT_FLOAT_EQ(f->linearDamping, 0.1f);
    EXPECT_FLOAT_EQ(f->friction, 0.2f);
    EXPECT_TRUE(f->awake);
    EXPECT_FALSE(f->kinematic);
    const int32_t id = f->id;
    EXPECT_EQ(PhysicsFixture_Get(id), f);
    PhysicsFixture_Delete(id);
    EXPECT_EQ(PhysicsFixture_Get(id), nullptr);
}

TEST_F(PhysicsBodyTest, CirclesScaleTheirRadiusAndOffset) {
    CInstance* i = Body(0, {{4, 6}, {8, 0}}, 2, 2);
    float ox, oy;
    PhysicsFixture* f = Physics_BuildInstanceFixture(i, 0.1f, &ox, &oy);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->shape, PHYSICS_SHAPE_CIRCLE);
    EXPECT_FLOAT_EQ(f->radius, 2 * 0.1f * 8);
    EXPECT_FLOAT_EQ(ox, -8);
    EXPECT_FLOAT_EQ(oy, -12);
    PhysicsFixture_Delete(f->id);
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
        if (c.error.empty()) EXPECT_EQ(error, "");
        else EXPECT_NE(error.find(c.error), std::string::npos) << error;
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

// Until the physics module exists, a room with a world stops with an error at its first use instead
// of running as a room without physics.
TEST_F(PhysicsBodyTest, TheWorldReportsItselfAsNotYetSupported) {
    CInstance* i = Body(1, {{0, 0}, {4, 0}, {4, 4}}, 1, 1);
    PhysicsWorld world(60, 0.1f);
    EXPECT_FLOAT_EQ(world.m_pixelToMetre, 0.1f);
    PhysicsWorld copy(world);
    EXPECT_EQ(copy.m_updateRate, 60);
    std::string update, create;
    try {
        PhysicsWorldUpdate(&world, 60, false);
    } catch (const PZVSLException& e) {
        update = vmtest::MessageOf(e);
    }
    PhysicsFixture* f = PhysicsFixture_New();
    try {
        world.CreateBody(f, i, 1, 0, 0);
    } catch (const PZVSLException& e) {
        create = vmtest::MessageOf(e);
    }
    PhysicsFixture_Delete(f->id);
    EXPECT_NE(update.find("PhysicsWorldUpdate :: not yet available in this run-time"), std::string::npos) << update;
    EXPECT_NE(create.find("PhysicsWorld::CreateBody :: not yet available in this run-time"), std::string::npos) << create;
    EXPECT_EQ(i->physicsBody, nullptr);
}

}  // namespace

}  // namespace Physics_InstanceBody_test
