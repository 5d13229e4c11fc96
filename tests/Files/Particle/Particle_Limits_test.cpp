// The particle engine at its limits: spawns cut by the particle maximum, spawns of spawns that wait
// for the next update, and values outside a field's range. Faults found here that are not mended yet
// are DISABLED_ with a note saying what goes wrong.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Files/Code/Code_Error.h"
#include "Files/Particle/Particle_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/Random.h"

namespace Particle_Limits_test {

namespace {

std::string g_Console;
void Collect(const char* text) { g_Console += text; }

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

class ParticleLimits : public ::testing::Test {
protected:
    void SetUp() override {
        Particle_Reset();
        Random_SetSeed(99);
        g_Console.clear();
        OutputChannel_SetCaptureSink(Collect);
    }
    void TearDown() override {
        OutputChannel_SetCaptureSink(nullptr);
        Particle_FreeAll();
        Error_SetSilent(false);
        Error_ClearFlag();
    }
};

// The maximum is named once a call, an update counting as one: 50 particles stepping 2^31 - 1 into
// a second type are cut 50 times in one update (a system of 4 million stepping particles would be
// cut once per particle, every frame) and print a single line.
TEST_F(ParticleLimits, SpawnsCutByTheMaximumPrintOneLineAnUpdate) {
    const int32_t s = ParticleSystem_Create(-1, true), a = ParticleType_Create(), b = ParticleType_Create();
    ParticleType_Step(a, INT32_MAX, b);
    ParticleSystem_CreateParticles(s, a, 50, 0, 0);
    ParticleSystem_Update(s);
    EXPECT_EQ(ParticleSystem_ParticleCount(s), PARTICLE_SYSTEM_MAX_PARTICLES);
    EXPECT_LE(Occurrences(g_Console, "holds at most"), 1u) << "lines printed by one update";
}

// A full system whose particles all die into one particle each ends full of the spawns: the dead
// still hold their slots while pass 1 runs, yet count as free for the spawns made there, and the
// maximum is named at most once.
size_t g_CapLines = 0;
void CountCapLines(const char* text) {
    if (std::string(text).find("holds at most") != std::string::npos) ++g_CapLines;
}
TEST_F(ParticleLimits, DeathSpawnsOfAFullSystemTakeTheSlotsOfTheDead) {
    OutputChannel_SetCaptureSink(CountCapLines);
    g_CapLines = 0;
    const int32_t s = ParticleSystem_Create(-1, true), dying = ParticleType_Create(), spawn = ParticleType_Create();
    ParticleType_Life(dying, 1, 1);
    ParticleType_Death(dying, 1, spawn);
    ParticleSystem_CreateParticles(s, dying, PARTICLE_SYSTEM_MAX_PARTICLES, 0, 0);
    ParticleSystem_Update(s);
    EXPECT_EQ(ParticleSystem_ParticleCount(s), PARTICLE_SYSTEM_MAX_PARTICLES);
    EXPECT_LE(g_CapLines, 1u);
}

// A particle spawned by a spawn in the same update is not aged in it (its age stays 0); the colour
// pass must not take it for a new particle and draw its random colour a second time, losing the
// colour it was created with and drawing three more numbers from the game's generator. Seeded:
// a (life 10) steps b, b (life 1) dies into c, c takes a random RGB colour.
TEST_F(ParticleLimits, ASpawnOfASpawnKeepsTheColourItWasCreatedWith) {
    const int32_t s = ParticleSystem_Create(-1, true);
    const int32_t a = ParticleType_Create(), b = ParticleType_Create(), c = ParticleType_Create();
    ParticleType_Life(a, 10, 10);
    ParticleType_Step(a, 1, b);
    ParticleType_Life(b, 1, 1);
    ParticleType_Death(b, 1, c);
    const int32_t rgb[6] = {0, 255, 0, 255, 0, 255};
    ParticleType_Colour(c, 3, rgb, 6);
    // A spawn of the first round, aged in its update, keeps the colour of its first three draws.
    auto rgbOf = [](int skip) {
        Random_SetSeed(77);
        for (int i = 0; i < skip; ++i) Random_Next();
        const int32_t r = int32_t(Random_Real(1) * 255.0), g = int32_t(Random_Real(1) * 255.0),
                      bl = int32_t(Random_Real(1) * 255.0);
        return r + g * 256 + bl * 65536;
    };
    const int32_t direct = ParticleType_Create(), control = ParticleSystem_Create(-1, true);
    ParticleType_Life(direct, 1, 1);
    ParticleType_Death(direct, 1, c);
    ParticleSystem_CreateParticles(control, direct, 1, 0, 0);
    Random_SetSeed(77);
    ParticleSystem_Update(control);
    ASSERT_EQ(ParticleSystem_ParticleCount(control), 1);
    EXPECT_EQ(ParticleSystem_Get(control)->particles[0].colour, rgbOf(0));

    ParticleSystem_CreateParticles(s, a, 1, 0, 0);
    Random_SetSeed(77);
    ParticleSystem_Update(s);
    ASSERT_EQ(ParticleSystem_ParticleCount(s), 2);  // a, and c in place of b
    const CParticle& made = ParticleSystem_Get(s)->particles[1];
    ASSERT_EQ(made.type, c);
    EXPECT_EQ(made.age, 0);

    // The draws of that update: b's wiggle offset, then c's red, green and blue.
    EXPECT_EQ(made.colour, rgbOf(1));
}

// A shape is one of 14 (0..13); the drawing picks its texture by it, so any other value must not be
// stored, or it would reach whatever indexes the shape textures with it.
TEST_F(ParticleLimits, AShapeOutsideItsRangeIsNotStored) {
    const int32_t t = ParticleType_Create();
    ParticleType_Shape(t, 13);
    for (int32_t shape : {-1, 14, 1000, INT32_MIN, INT32_MAX}) {
        ParticleType_Shape(t, shape);
        const int32_t stored = ParticleType_Get(t)->shape;
        EXPECT_TRUE(stored >= 0 && stored < PARTICLE_SHAPE_COUNT) << shape << " stored as " << stored;
        EXPECT_EQ(stored, 13) << "the shape before " << shape;
    }
}

// A particle array that cannot grow (the system refuses the block) keeps its particles and its
// capacity: the particles asked for are not made, rather than written through the null the growth
// gave, in a plain create, a burst and the spawns of an update alike. With memory back the system grows.
const MemoryManager::SystemAllocator kRefusesLargeBlocks{
    [](size_t bytes, bool zero) -> void* {
        if (bytes >= (size_t(1) << 20)) return nullptr;
        return zero ? calloc(1, bytes) : malloc(bytes);
    },
    free};

TEST_F(ParticleLimits, AnArrayThatCannotGrowMakesNoParticles) {
    const int32_t s = ParticleSystem_Create(-1, true), a = ParticleType_Create(), b = ParticleType_Create();
    ParticleSystem_CreateParticles(s, a, 10, 0, 0);
    const int32_t capacity = ParticleSystem_Get(s)->capacity;
    const int32_t many = int32_t((size_t(4) << 20) / sizeof(CParticle));  // 4 MiB of particles
    MemoryManager::SetSystemAllocator(&kRefusesLargeBlocks);
    ParticleSystem_CreateParticles(s, a, many, 0, 0);
    const int32_t afterCreate = ParticleSystem_ParticleCount(s), capacityAfter = ParticleSystem_Get(s)->capacity;
    ParticleType_Step(a, many, b);  // each of the ten spawns `many` in the update
    ParticleSystem_Update(s);
    const int32_t afterUpdate = ParticleSystem_ParticleCount(s);
    MemoryManager::SetSystemAllocator(nullptr);
    EXPECT_EQ(afterCreate, 10);
    EXPECT_EQ(capacityAfter, capacity);
    EXPECT_LE(afterUpdate, 10);
    ParticleType_Step(a, 0, b);
    ParticleSystem_Clear(s, false);
    ParticleSystem_CreateParticles(s, a, many, 0, 0);
    EXPECT_EQ(ParticleSystem_ParticleCount(s), many);
}

}  // namespace

}  // namespace Particle_Limits_test
