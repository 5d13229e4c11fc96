// A world's particles: the wrapper's units, slots and exports, deletion that waits for the step,
// the simulation (water settling in a box, a rigid group landing whole, walls, fast particles and
// thin edges, a jet pushing a box, groups the step empties) and the built-ins' messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Platform/OutputChannel.h"
#include "PhysicsWorldGame.h"

namespace Physics_Particles_test {

namespace {

class PhysicsParticles : public physicstest::WorldGame {
protected:
    void SetUp() override {
        physicstest::WorldGame::SetUp();
        AddObject("o_a", {});
        LoadGame();
    }
    void TearDown() override {
        DropWorld();
        for (int32_t b : buffers_) Buffer_Free(b);
        physicstest::WorldGame::TearDown();
    }
    void MakeWorld(float scale, bool inRoom = true) {
        world = new PhysicsWorld(60, scale);
        if (inRoom) EnterRoom();
    }
    void Step(int32_t n = 1) {
        for (int32_t i = 0; i < n; ++i) PhysicsWorldUpdate(world, 60, false);
    }
    int32_t NewBuffer(int32_t size) {
        const int32_t b = Buffer_Create(size, 0, 1);
        buffers_.push_back(b);
        return b;
    }
    static double Builtin(const char* name, std::initializer_list<double> args) {
        return WorldGame::Builtin(name, nullptr, args);
    }
    static void ExpectFinite(const b2Body* body) {
        const b2Vec2 p = body->GetPosition(), v = body->GetLinearVelocity();
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(v.x) && std::isfinite(v.y))
            << p.x << "," << p.y << " v " << v.x << "," << v.y;
    }
    // A static body of edges around the box (metres) from (x0, y0) to (x1, y1).
    b2Body* Container(float x0, float y0, float x1, float y1) {
        b2BodyDef def;
        b2Body* b = world->m_pWorld->CreateBody(&def);
        const b2Vec2 c[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        for (int i = 0; i < 4; ++i) {
            b2EdgeShape e;
            e.SetTwoSided(c[i], c[(i + 1) % 4]);
            b->CreateFixture(&e, 0);
        }
        return b;
    }
    b2Body* Box(b2BodyType type, float x, float y, float hw, float hh, float density = 1) {
        b2BodyDef def;
        def.type = type;
        def.position.Set(x, y);
        b2Body* b = world->m_pWorld->CreateBody(&def);
        b2PolygonShape p;
        p.SetAsBox(hw, hh);
        b->CreateFixture(&p, density);
        return b;
    }
    // A group through the world's interface: room units (scale 1 unless made otherwise).
    int32_t Group(uint32_t flags, uint32_t groupFlags, float x, float y, float hw, float hh, float vx = 0, float vy = 0) {
        world->BeginParticleGroup(flags, groupFlags, x, y, 0, vx, vy, 0, 0xFFFFFF, 1, 1, 0);
        world->SetParticleGroupBox(hw, hh);
        return world->EndParticleGroup();
    }

    std::vector<int32_t> buffers_;
};

// ---- the wrapper ----

TEST_F(PhysicsParticles, TheWrapperWorksInRoomUnitsAndDegrees) {
    MakeWorld(0.1f);
    world->BeginParticleGroup(0, 0, 10, 20, 30, 0, 0, 0, 0, 1, 1, 0);
    // A zero half width is taken as 1 before the scale.
    world->SetParticleGroupBox(0, 5);
    EXPECT_FLOAT_EQ(world->m_groupDef.points[2].x, 0.1f);
    EXPECT_FLOAT_EQ(world->m_groupDef.points[2].y, 0.5f);
    const int32_t g = world->EndParticleGroup();
    ASSERT_EQ(g, 0);
    EXPECT_NEAR(world->GetParticleGroupAngle(g), -30.0f, 1e-4f);
    EXPECT_NEAR(world->GetParticleGroupX(g), 10.0f, 1e-4f);
    EXPECT_NEAR(world->GetParticleGroupY(g), 20.0f, 1e-4f);
    // The radius goes in and out through the scale; a radius that is not a finite positive number is refused.
    world->SetParticleRadius(2);
    EXPECT_FLOAT_EQ(world->m_pParticles->GetRadius(), 0.2f);
    EXPECT_FLOAT_EQ(world->GetParticleRadius(), 2.0f);
    for (float bad : {0.0f, -1.0f, NAN, INFINITY}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Raised([&] { world->SetParticleRadius(bad); }).find("radius > 0.0f"), 0u);
        EXPECT_FLOAT_EQ(world->GetParticleRadius(), 2.0f);
    }
    // The density, damping and gravity-scale built-ins refuse what the simulation cannot use, with the
    // same kind of error, and keep the value they had.
    struct Setting {
        const char *set, *get, *message;
        double bad;
    } settings[] = {{"physics_particle_set_density", "physics_particle_get_density", "b2IsValid(density)", NAN},
                    {"physics_particle_set_density", "physics_particle_get_density", "b2IsValid(density)", -1},
                    {"physics_particle_set_damping", "physics_particle_get_damping", "b2IsValid(damping)", INFINITY},
                    {"physics_particle_set_damping", "physics_particle_get_damping", "b2IsValid(damping)", -2},
                    {"physics_particle_set_gravity_scale", "physics_particle_get_gravity_scale",
                     "b2IsValid(gravityScale)", NAN}};
    for (const Setting& s : settings) {
        SCOPED_TRACE(std::string(s.set) + " " + std::to_string(s.bad));
        Builtin(s.set, {0.5});
        EXPECT_EQ(Raised([&] { Builtin(s.set, {s.bad}); }).find(s.message), 0u);
        EXPECT_DOUBLE_EQ(Builtin(s.get, {}), 0.5);
    }
    // Free and out-of-range slots read 0.
    EXPECT_EQ(world->GetParticleGroupCount(7), 0);
    EXPECT_EQ(world->GetParticleGroupMass(-1), 0.0f);
}

TEST_F(PhysicsParticles, GroupSlotsReuseTheFirstFreeAndGrowByHalf) {
    MakeWorld(1);
    std::vector<int32_t> sizes;
    world->BeginParticleGroup(0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0);
    world->SetParticleGroupCircle(1);
    EXPECT_EQ(world->EndParticleGroup(), 0);
    EXPECT_EQ(world->EndParticleGroup(), 1);
    world->DeleteParticleGroup(0);
    EXPECT_EQ(world->EndParticleGroup(), 0);
    for (int32_t i = 0; i < 8; ++i) {
        world->EndParticleGroup();
        sizes.push_back(world->m_particleGroupCount);
    }
    EXPECT_EQ(sizes, (std::vector<int32_t>{3, 6, 6, 6, 10, 10, 10, 10}));
    // The end keeps the definition: every group got the same particles.
    EXPECT_EQ(world->GetParticleGroupCount(1), world->GetParticleGroupCount(5));
}

TEST_F(PhysicsParticles, ExportsWriteTheChosenFieldsAndLeaveThePosition) {
    MakeWorld(0.5f);
    world->CreateParticle(4, 10, 20, 2, 4, 255, 0.5f, -7);
    world->CreateParticle(0, 30, 40, 0, 0, 0x00FF00, 1, 3);
    const int32_t id = NewBuffer(256);
    IBuffer* b = Buffer_Get(id);
    b->Seek(0, 8);
    struct Case {
        uint32_t fields;
        int32_t perParticle;
    } cases[] = {{2 | 16, 12}, {31, 28}, {1, 4}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields);
        const int32_t before = b->m_usedSize;
        world->GetParticleData(b, c.fields);
        EXPECT_EQ(b->m_position, 8);
        EXPECT_EQ(std::max(before, b->m_usedSize), std::max(before, 8 + 2 * c.perParticle));
    }
    // All fields of particle 0, in their order.
    world->GetParticleDataOne(0, b, 31);
    const uint8_t* d = b->m_data + 8;
    uint32_t flags, colour;
    float x, y, vx, vy;
    int32_t category;
    std::memcpy(&flags, d, 4), std::memcpy(&x, d + 4, 4), std::memcpy(&y, d + 8, 4);
    std::memcpy(&vx, d + 12, 4), std::memcpy(&vy, d + 16, 4), std::memcpy(&colour, d + 20, 4);
    std::memcpy(&category, d + 24, 4);
    EXPECT_EQ(flags, 4u);
    EXPECT_FLOAT_EQ(x, 10);
    EXPECT_FLOAT_EQ(y, 20);
    EXPECT_FLOAT_EQ(vx, 2);
    EXPECT_FLOAT_EQ(vy, 4);
    EXPECT_EQ(colour, 0x7FFF0000u);
    EXPECT_EQ(category, -7);
    // An index equal to the count, or a negative one, writes nothing.
    std::memset(b->m_data, 0, 256);
    const int32_t used = b->m_usedSize;
    world->GetParticleDataOne(2, b, 31);
    world->GetParticleDataOne(-1, b, 31);
    world->GetParticleGroupData(0, b, 31);
    EXPECT_EQ(b->m_usedSize, used);
    EXPECT_EQ(b->m_data[8], 0);
}

TEST_F(PhysicsParticles, AlphaBytesKeepTheLowEightBitsAndNaNOrHugeGiveZero) {
    struct Case {
        float alpha;
        uint8_t byte;
    } cases[] = {{0.5f, 127}, {1, 255}, {1.5f, 126}, {-0.5f, 0x81}, {NAN, 0}, {1e12f, 0}, {-1e12f, 0}, {INFINITY, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alpha);
        EXPECT_EQ(Physics_ParticleColour(0x123456, c.alpha).a, c.byte);
        EXPECT_EQ(Physics_ParticleColour(0x123456, c.alpha).r, 0x56);
        EXPECT_EQ(Physics_ParticleColour(0x123456, c.alpha).b, 0x12);
    }
}

// ---- deletion ----

TEST_F(PhysicsParticles, DeletionWaitsForTheStepAndRegionsTakeWhatIsInside) {
    MakeWorld(1);
    world->SetGravity(0, 0);
    for (int32_t i = 0; i < 10; ++i) world->CreateParticle(0, float(i) * 10, 0, 0, 0, 0, 1, 0);
    world->DeleteParticle(0);
    EXPECT_EQ(world->GetParticleCount(), 10);
    Step();
    EXPECT_EQ(world->GetParticleCount(), 9);
    // PhysicsParticles at x = 10 .. 90: a circle of radius 25 about 50 holds 30, 40, 50, 60, 70.
    world->DeleteParticlesInCircle(50, 0, 25);
    world->DeleteParticlesInBox(10, 0, 0, 0);  // a zero box holds none
    Step();
    EXPECT_EQ(world->GetParticleCount(), 4);
    std::vector<float> left;
    for (int32_t i = 0; i < world->GetParticleCount(); ++i)
        left.push_back(std::round(world->m_pParticles->Positions()[i].x));
    EXPECT_EQ(left, (std::vector<float>{10, 20, 80, 90}));
    // A polygon of two points is refused like the library's check; three points take what is inside.
    const float two[4] = {0, 0, 100, 0};
    EXPECT_EQ(Raised([&] { world->DeleteParticlesInPolygon(two, 2); }).find("3 <= count"), 0u);
    const float three[6] = {0, -10, 50, -10, 0, 10};
    world->DeleteParticlesInPolygon(three, 3);
    Step();
    EXPECT_EQ(world->GetParticleCount(), 2);
}

TEST_F(PhysicsParticles, TheMaximumCountRefusesCreatesAndStopsGroups) {
    MakeWorld(1);
    world->SetParticleMaxCount(10);
    int32_t refused = 0;
    for (int32_t i = 0; i < 15; ++i) refused += world->CreateParticle(0, 0, float(i), 0, 0, 0, 1, 0) < 0;
    EXPECT_EQ(refused, 5);
    world->SetParticleMaxCount(20);
    const int32_t g = Group(0, 0, 0, 50, 20, 20);
    EXPECT_EQ(world->GetParticleGroupCount(g), 10);
    EXPECT_EQ(world->GetParticleCount(), 20);
}

TEST_F(PhysicsParticles, GroupsTheStepEmptiesOrJoinsLeaveTheTable) {
    MakeWorld(1);
    world->SetGravity(0, 0);
    const int32_t a = Group(0, 0, 0, 0, 3, 3), b = Group(0, 0, 100, 0, 3, 3), c = Group(0, 0, 200, 0, 3, 3);
    // The grid is laid in world coordinates: equal boxes at other places may hold other counts.
    const int32_t na = world->GetParticleGroupCount(a), nb = world->GetParticleGroupCount(b);
    const int32_t nc = world->GetParticleGroupCount(c);
    ASSERT_GT(na, 0);
    // Joining a slot into itself changes nothing.
    world->JoinParticleGroups(a, a);
    EXPECT_EQ(world->GetParticleGroupCount(a), na);
    world->JoinParticleGroups(c, a);
    EXPECT_EQ(world->ParticleGroupAt(a), nullptr);
    EXPECT_EQ(world->GetParticleGroupCount(c), na + nc);
    // One range: the export of the joined group holds exactly its particles.
    const ParticleGroup* joined = world->ParticleGroupAt(c);
    for (int32_t i = 0; i < world->GetParticleCount(); ++i)
        EXPECT_EQ(world->m_pParticles->GroupOf(i) == joined, i >= joined->first && i < joined->first + joined->count);
    // Emptied by a region, the group's slot is null after the step.
    world->DeleteParticlesInCircle(100, 0, 20);
    EXPECT_NE(world->ParticleGroupAt(b), nullptr);
    Step();
    EXPECT_EQ(world->ParticleGroupAt(b), nullptr);
    EXPECT_EQ(world->GetParticleCount(), na + nc);
    EXPECT_GT(nb, 0);
}

// ---- motion ----

double MeanSpeed(const PhysicsWorld* w) {
    double sum = 0;
    const int32_t n = w->GetParticleCount();
    for (int32_t i = 0; i < n; ++i) sum += w->m_pParticles->Velocities()[i].Length();
    return n ? sum / n : 0;
}

TEST_F(PhysicsParticles, WaterStaysInAStaticBoxAndSettles) {
    MakeWorld(1);
    world->SetParticleRadius(0.25f);
    Container(0, 0, 10, 10);
    Group(0, 0, 5, 4, 3, 3);
    double peak = 0, last = 0;
    for (int32_t s = 0; s < 300; ++s) {
        Step();
        last = MeanSpeed(world);
        peak = std::max(peak, last);
    }
    EXPECT_GT(peak, 0.5);
    EXPECT_LT(last, peak / 10);
    for (int32_t i = 0; i < world->GetParticleCount(); ++i) {
        const b2Vec2 p = world->m_pParticles->Positions()[i];
        EXPECT_TRUE(p.x > 0 && p.x < 10 && p.y > 0 && p.y < 10) << p.x << "," << p.y;
    }
}

TEST_F(PhysicsParticles, ARigidGroupLandsWholeAndWallsStay) {
    MakeWorld(1);
    world->SetParticleRadius(0.25f);
    Box(b2_staticBody, 0, 10, 20, 0.5f);
    const int32_t g = Group(0, PARTICLE_GROUP_RIGID, 0, 2, 1.5f, 1);
    world->CreateParticle(PARTICLE_WALL, 8, 3, 5, 5, 0, 1, 0);
    const int32_t n = world->GetParticleGroupCount(g);
    ASSERT_GT(n, 10);
    auto distances = [&] {
        std::vector<float> d;
        const ParticleGroup* group = world->ParticleGroupAt(g);
        for (int32_t i = group->first; i < group->first + group->count; ++i)
            for (int32_t j = i + 1; j < group->first + group->count; ++j)
                d.push_back((world->m_pParticles->Positions()[i] - world->m_pParticles->Positions()[j]).Length());
        return d;
    };
    const std::vector<float> before = distances();
    Step(180);
    const std::vector<float> after = distances();
    ASSERT_EQ(before.size(), after.size());
    for (size_t k = 0; k < before.size(); ++k) ASSERT_NEAR(after[k], before[k], before[k] * 0.01f) << k;
    // Landed: resting on the floor's top at y = 9.5.
    EXPECT_GT(world->GetParticleGroupCentreY(g), 7.5f);
    EXPECT_LT(world->GetParticleGroupCentreY(g), 9.5f);
    const int32_t wall = world->GetParticleCount() - 1;
    EXPECT_FLOAT_EQ(world->m_pParticles->Positions()[wall].x, 8);
    EXPECT_FLOAT_EQ(world->m_pParticles->Positions()[wall].y, 3);
}

TEST_F(PhysicsParticles, FastParticlesNeverPassAThinEdge) {
    MakeWorld(1);
    world->SetGravity(0, 0);
    world->SetParticleRadius(0.5f);
    Box(b2_staticBody, 10, 0, 0.05f, 20);
    for (int32_t i = 0; i < 20; ++i) world->CreateParticle(0, 0, float(i) - 10, 50, 0, 0, 1, 0);
    Step(60);
    for (int32_t i = 0; i < world->GetParticleCount(); ++i) EXPECT_LT(world->m_pParticles->Positions()[i].x, 10);
}

TEST_F(PhysicsParticles, AJetMovesAFreeBox) {
    MakeWorld(1);
    world->SetGravity(0, 0);
    world->SetParticleRadius(0.25f);
    b2Body* box = Box(b2_dynamicBody, 10, 0, 1, 1, 0.5f);
    for (int32_t s = 0; s < 120; ++s) {
        for (int32_t k = -2; k <= 2; ++k) world->CreateParticle(0, 2, float(k) * 0.3f, 20, 0, 0, 1, 0);
        Step();
    }
    EXPECT_GT(box->GetPosition().x, 10.5f);
}

// ---- built-ins ----

TEST_F(PhysicsParticles, BuiltinsAreRegisteredAndReportWithoutAWorld) {
    int32_t argc = -1;
    BuiltinFunction* entry = nullptr;
    ASSERT_TRUE(Function_GetInfo(Function_Find("physics_particle_get_data_particle"), &entry, nullptr, nullptr));
    argc = entry->argc;
    EXPECT_EQ(argc, 3);
    struct Case {
        const char* name;
        int32_t args;
        const char* label;
    } cases[] = {
        {"physics_particle_create", 8, "physics_particle_create"},
        {"physics_particle_count", 0, "physics_particle_count"},
        {"physics_particle_draw", 4, "physics_particles_draw"},
        {"physics_particle_get_data", 2, "physics_particle_data"},
        {"physics_particle_get_max_count", 0, "physics_particle_max_count"},
        {"physics_particle_get_radius", 0, "physics_particle_radius"},
        {"physics_particle_get_density", 0, "physics_particle_density"},
        {"physics_particle_get_damping", 0, "physics_particle_damping"},
        {"physics_particle_get_gravity_scale", 0, "physics_particle_gravity_scale"},
        {"physics_particle_group_end", 0, "physics_particle_group_end"},
        {"physics_particle_group_get_ang_vel", 1, "physics_particle_group_get_ang_vel"},
        {"physics_particle_set_density", 1, "physics_particle_set_density"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> zeros(size_t(c.args), 0.0);
        double result = 0;
        const std::string message = Raised([&] {
            const int32_t index = Function_Find(c.name);
            BuiltinRoutine routine = nullptr;
            ASSERT_TRUE(Function_GetInfo(index, nullptr, &routine, nullptr));
            std::vector<RValue> slots(zeros.size());
            for (size_t k = 0; k < zeros.size(); ++k) slots[k].kind = KIND_UNDEFINED, RValue_SetReal(&slots[k], 0);
            RValue r;
            r.kind = KIND_UNDEFINED;
            RValue_SetReal(&r, 5);
            routine(&r, nullptr, nullptr, int32_t(slots.size()), slots.data());
            result = r.val;
        });
        EXPECT_EQ(message, std::string(c.label) + "() The current room does not have a physics world representation");
    }
}

TEST_F(PhysicsParticles, BuiltinsReportBadBuffersAndListsAndReturnMinusOne) {
    MakeWorld(1);
    Builtin("physics_particle_create", {0, 1, 2, 0, 0, 255, 1, 0});
    const int32_t id = NewBuffer(64);
    EXPECT_EQ(Builtin("physics_particle_get_data", {double(id), 2}), -1);
    float x;
    std::memcpy(&x, Buffer_Get(id)->m_data, 4);
    EXPECT_FLOAT_EQ(x, 1);
    EXPECT_EQ(Raised([&] { Builtin("physics_particle_get_data", {999, 2}); }), "Illegal Buffer Index");
    EXPECT_EQ(Raised([&] { Builtin("physics_particle_group_get_data", {0, -1, 2}); }), "Illegal Buffer Index");
    EXPECT_EQ(Raised([&] { Builtin("physics_particle_delete_region_poly", {12345}); }),
              "Data structure with index does not exist.");
    const double list = Builtin("ds_list_create", {});
    for (double v : {0.0, 0.0, 10.0, 0.0}) Builtin("ds_list_add", {list, v});
    EXPECT_EQ(Raised([&] { Builtin("physics_particle_delete_region_poly", {list}); }).find("3 <= count"), 0u);
    Builtin("ds_list_destroy", {list});
    EXPECT_EQ(Builtin("physics_particle_count", {}), 1);
    EXPECT_EQ(Builtin("physics_particle_group_count", {3}), 0);
    EXPECT_EQ(Builtin("physics_particle_get_group_flags", {3}), 0);
}


// ---- faults found in review ----

// A particle's mass comes from the density and the radius. The density setter refuses NaN,
// infinite and negative numbers; a huge finite density or a radius so large that its square
// overflows still make the mass infinite, and that mass must take none of the push (the body takes
// it all) rather than send a NaN impulse into the library's body.
TEST_F(PhysicsParticles, ABadDensityOrRadiusNeverPutsNaNIntoABody) {
    struct Case {
        const char* name;
        float density, radius;
    } cases[] = {{"NaN density", NAN, 0.25f},
                 {"infinite density", INFINITY, 0.25f},
                 {"negative density", -1.0f, 0.25f},
                 {"huge density", 3e38f, 0.25f},
                 {"huge radius", 1.0f, 1e30f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeWorld(1);
        b2Body* box = Box(b2_dynamicBody, 0, 5, 1, 1);
        EXPECT_EQ(world->m_pParticles->SetDensity(c.density), std::isfinite(c.density) && c.density >= 0);
        EXPECT_TRUE(std::isfinite(world->m_pParticles->GetDensity()));
        world->SetParticleRadius(c.radius);
        for (int32_t i = 0; i < 5; ++i) world->CreateParticle(0, float(i) * 0.2f - 0.4f, 3.9f, 0, 10, 0, 1, 0);
        Step(10);
        ExpectFinite(box);
        DropWorld();
    }
}

// NaN, infinite and negative dampings and non-finite gravity scales are refused; huge finite ones
// make particle velocities overflow in the pair forces, and those must never reach the fixtures'
// push (speeds are limited to a diameter a step before it), whose impulse would make the box NaN.
TEST_F(PhysicsParticles, BadGravityScalesAndDampingsNeverPutNaNIntoABody) {
    struct Case {
        const char* name;
        float gravityScale, damping;
    } cases[] = {{"NaN gravity scale", NAN, 1},   {"infinite gravity scale", INFINITY, 1},
                 {"huge gravity scale", 1e38f, 1}, {"NaN damping", 1, NAN},
                 {"infinite damping", 1, INFINITY}, {"huge negative damping", 1, -1e38f},
                 {"huge damping", 1, 3e38f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeWorld(1);
        world->SetGravity(0, 10);
        b2Body* box = Box(b2_dynamicBody, 0, 5, 1, 1);
        EXPECT_EQ(world->m_pParticles->SetGravityScale(c.gravityScale), std::isfinite(c.gravityScale));
        EXPECT_EQ(world->m_pParticles->SetDamping(c.damping), std::isfinite(c.damping) && c.damping >= 0);
        world->SetParticleRadius(0.25f);
        for (int32_t i = 0; i < 5; ++i) world->CreateParticle(0, float(i) * 0.2f - 0.4f, 3.5f, 0, 20, 0, 1, 0);
        for (int32_t i = 0; i < 5; ++i) world->CreateParticle(0, float(i) * 0.2f - 0.4f, 3.3f, 0, 20, 0, 1, 0);
        Step(20);
        ExpectFinite(box);
        DropWorld();
    }
}

// Random creation, deletion, joins and steps: the table, the groups' ranges and the particles'
// groups must agree after every operation (the sanitizers catch a stale group).
TEST_F(PhysicsParticles, RandomGroupOperationsKeepTheTableAndRangesInStep) {
    MakeWorld(1);
    world->SetGravity(0, 0);
    uint32_t seed = 12345;
    auto next = [&](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    for (int32_t op = 0; op < 1500; ++op) {
        const int32_t slots = std::max(world->m_particleGroupCount, 1);
        switch (next(9)) {
        case 0:
        case 1:
            Group(next(2) ? PARTICLE_SPRING : 0, next(3) == 0 ? PARTICLE_GROUP_RIGID : 0, float(next(200)),
                  float(next(200)), float(next(4)), float(next(4)));
            break;
        case 2: world->JoinParticleGroups(int32_t(next(uint32_t(slots))), int32_t(next(uint32_t(slots)))); break;
        case 3: world->DeleteParticleGroup(int32_t(next(uint32_t(slots)))); break;
        case 4: world->DeleteParticle(int32_t(next(uint32_t(world->GetParticleCount() + 1)))); break;
        case 5: world->DeleteParticlesInCircle(float(next(200)), float(next(200)), float(next(30))); break;
        case 6: world->CreateParticle(next(2) ? PARTICLE_SPRING : 0, float(next(200)), float(next(200)), 0, 0, 0, 1, 0); break;
        default: Step(); break;
        }
        const int32_t n = world->GetParticleCount();
        for (int32_t s = 0; s < world->m_particleGroupCount; ++s) {
            const ParticleGroup* g = world->ParticleGroupAt(s);
            if (!g) continue;
            ASSERT_GE(g->first, 0);
            ASSERT_LE(g->first + g->count, n);
            for (int32_t i = g->first; i < g->first + g->count; ++i) ASSERT_EQ(world->m_pParticles->GroupOf(i), g);
        }
    }
}

// Exports into a fixed buffer near its end write what fits and never past it.
TEST_F(PhysicsParticles, ExportsNearTheEndOfAFixedBufferStayInside) {
    MakeWorld(1);
    for (int32_t i = 0; i < 50; ++i) world->CreateParticle(0, float(i), 0, 1, 2, 255, 1, 3);
    for (int32_t type : {0, 1, 2, 3}) {
        SCOPED_TRACE(type);
        const int32_t id = Buffer_Create(64, type, 1);
        buffers_.push_back(id);
        IBuffer* b = Buffer_Get(id);
        for (int32_t at : {0, 60, 62, 63}) {
            b->Seek(0, at);
            world->GetParticleData(b, 31);
            world->GetParticleDataOne(49, b, 31);
        }
    }
}

// A spring group's springs join its own particles only, found among them alone: particles already
// in the world where it is made (a pile, here) change nothing.
TEST_F(PhysicsParticles, ASpringGroupsSpringsAreTheSameAmongOtherParticles) {
    MakeWorld(1);
    world->SetGravity(0, 0);
    Group(PARTICLE_SPRING, 0, 0, 0, 3, 3);
    const size_t alone = world->m_pParticles->PairCount();
    ASSERT_GT(alone, 0u);
    DropWorld();
    MakeWorld(1);
    world->SetGravity(0, 0);
    for (int32_t i = 0; i < 2000; ++i) world->CreateParticle(PARTICLE_SPRING, 0, 0, 0, 0, 0, 1, 0);
    Group(PARTICLE_SPRING, 0, 0, 0, 3, 3);
    EXPECT_EQ(world->m_pParticles->PairCount(), alone);
}

// Particles piled on one point: every one is within a diameter of every other. The contacts a step
// keeps stay within a fixed number a particle (the search was quadratic, and kept 128 a particle: a
// million particles took over 3 GB and minutes a step), and the pile still spreads.
TEST_F(PhysicsParticles, ParticlesPiledOnOnePointKeepTheStepBounded) {
    MakeWorld(1);
    world->SetGravity(0, 0);
    constexpr int32_t kPile = 100000;
    for (int32_t i = 0; i < kPile; ++i) world->CreateParticle(0, 0, 0, 0, 0, 0, 1, 0);
    Step();
    EXPECT_EQ(world->GetParticleCount(), kPile);
    EXPECT_GT(world->m_pParticles->ContactCount(), 0u);
    EXPECT_LE(world->m_pParticles->ContactCount(), ParticleSystem::kMaxKept * size_t(kPile));
}

}  // namespace

}  // namespace Physics_Particles_test
