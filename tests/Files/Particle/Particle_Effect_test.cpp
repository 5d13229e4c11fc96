// The ready-made effects on seeded runs: the time scale from the speed and the measured rate, the
// lives and speeds it gives, the sizes, the particle counts of each kind, kinds outside the twelve,
// clearing, the reset that forgets the effect systems, and the depth walk of legacy rooms.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Particle/BuiltinImages.h"
#include "Files/Particle/Particle_Draw.h"
#include "Files/Particle/Particle_Effect.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Runner/Runner_GameData.h"
#include "Platform/Random.h"

namespace Particle_Effect_test {

namespace {

class Effects : public ::testing::Test {
protected:
    void SetUp() override {
        Particle_Reset();
        Random_SetSeed(99);
        // The header flag and the rate are globals shared with other tests, so they are kept here
        // before being overwritten and put back in TearDown.
        savedFormat = g_GameHeader.newFormat;
        savedFps = g_Fps;
        g_GameHeader.newFormat = false;
        room.speed = 30;
        room.width = 640;
        room.height = 480;
        CurrentRoom = &room;
        g_Fps = 30;
    }
    void TearDown() override {
        // The global points at a member of this fixture, so it is cleared before the room goes
        // away.
        CurrentRoom = nullptr;
        g_Fps = savedFps;
        g_GameHeader.newFormat = savedFormat;
        Particle_FreeAll();
    }
    static int32_t Count(bool below) { return ParticleSystem_ParticleCount(Effect_System(below)); }
    static const CParticle& Particle(bool below, int32_t i) {
        // The index is not checked, and the reference is into an array that can be replaced when
        // it grows, so fetch it again after a create or an update.
        return ParticleSystem_Get(Effect_System(below))->particles[i];
    }
    CRoom room;
    bool savedFormat = false;
    int32_t savedFps = 0;
};

TEST_F(Effects, TheTimeScaleFollowsTheRoomSpeedAndTheMeasuredRate) {
    struct Case {
        int32_t speed, fps;
        double f;
    } cases[] = {{60, 60, 0.5}, {30, 60, 1}, {60, 30, 1}, {20, 20, 1}, {60, 45, 30.0 / 45}, {60, 55, 0.5}};
    // At speed 60 a measured rate of 45 gives 30 / 45, but 55 still gives 30 / 60 = 0.5: a small
    // shortfall is ignored. Speeds of 20 and 30 stay at 1, even with a rate of 60.
    for (const Case& c : cases) {
        room.speed = c.speed;
        g_Fps = c.fps;
        EXPECT_DOUBLE_EQ(Effect_TimeScale(), c.f) << c.speed << " " << c.fps;
    }
    // Without a room there is no speed to go by, and the scale is 1.
    CurrentRoom = nullptr;
    EXPECT_EQ(Effect_TimeScale(), 1);
}

TEST_F(Effects, ASmallExplosionAtHalfScaleLivesTwiceAsLongAndMovesOnePixelAStep) {
    room.speed = 60;
    g_Fps = 60;
    Effect_Create(false, 0, 0, 0x123456, 50, 60);
    // 20 particles in the colour asked for, then one of a second type, which the checks find at
    // index 20.
    ASSERT_EQ(Count(false), 21);
    EXPECT_EQ(Count(true), 0);
    for (int32_t i = 0; i < 20; ++i) {
        const CParticle& p = Particle(false, i);
        // At scale 1 the life would be 10 to 15 steps; divided by the scale of 0.5 it becomes 20
        // to 30.
        EXPECT_GE(p.life, 20);
        EXPECT_LE(p.life, 30);
        EXPECT_FLOAT_EQ(p.speed, 1);
        EXPECT_EQ(p.colour, 0x123456);
    }
    // The last particle is black whatever colour was passed in, and its life is a fixed 30.
    EXPECT_EQ(Particle(false, 20).colour, 0);
    EXPECT_EQ(Particle(false, 20).life, 30);
    // The systems lie at the legacy depths, below and above everything.
    EXPECT_EQ(ParticleSystem_Get(Effect_System(true))->depth, 100000);
    // The depth walk goes from the greatest depth down, so 100000 comes first and -100000 last.
    EXPECT_EQ(ParticleSystem_Get(Effect_System(false))->depth, -100000);
}

TEST_F(Effects, SizesOtherThanSmallAndLargeAreMediumAndCountsFollowTheSize) {
    for (int32_t size : {5, -1, 1}) {
        Effect_Clear();
        // 5 and -1 must configure the same type as 1 does. The type is inspected and not the
        // particles, because its life range shows the size without a random draw.
        Effect_Create(true, 0, size, 0, 0, 0);
        EXPECT_EQ(ParticleType_Get(Effect_Type(2))->lifeMin, 12) << size;  // the medium first type
        EXPECT_EQ(ParticleType_Get(Effect_Type(2))->lifeMax, 17) << size;
    }
    struct Case {
        int32_t kind, size, count;
    } cases[] = {{3, 0, 75},  {3, 1, 150}, {3, 2, 250}, {4, 0, 6},   {5, 2, 16}, {1, 1, 1},
                 {2, 1, 1},   {6, 0, 1},   {7, 1, 1},   {8, 2, 1},   {9, 0, 1},  {10, 0, 2},
                 {10, 2, 9},  {11, 1, 3},  {11, 2, 7},  {12, 0, 0},  {-1, 0, 0}};
    for (const Case& c : cases) {
        // Without this the particles of earlier cases would be counted again, as every case fills
        // the same system.
        Effect_Clear();
        Effect_Create(true, c.kind, c.size, 0, 100, 100);
        EXPECT_EQ(Count(true), c.count) << c.kind << " " << c.size;
    }
}

TEST_F(Effects, AnUnknownKindMakesTheSystemsAndTypesButNoParticles) {
    // 12 is the first number past the last kind. Setup does not depend on the kind, so a later
    // test uses the same call to get the systems and types with no particles in them.
    Effect_Create(false, 12, 0, 0, 0, 0);
    EXPECT_TRUE(ParticleSystem_Exists(Effect_System(true)));
    EXPECT_TRUE(ParticleSystem_Exists(Effect_System(false)));
    for (int32_t i = 0; i < EFFECT_TYPE_COUNT; ++i) EXPECT_TRUE(ParticleType_Exists(Effect_Type(i))) << i;
    EXPECT_EQ(Count(true) + Count(false), 0);
}

TEST_F(Effects, RainLivesAFifthOfTheRoomHeightAndFallsFromAboveIt) {
    room.height = 480;
    Effect_Create(true, 10, 0, 0, 5, 5);
    ASSERT_EQ(Count(true), 2);
    for (int32_t i = 0; i < 2; ++i) {
        const CParticle& p = Particle(true, i);
        // 480 / 5 = 96 steps. The position passed in, (5, 5), plays no part: x is drawn over 1.2
        // room widths, up to 768, and y from the band 10 to 30 pixels above the top edge.
        EXPECT_EQ(p.life, 96);
        EXPECT_GE(p.x, 0);
        EXPECT_LT(p.x, 640 * 1.2);
        EXPECT_GE(p.y, -30);
        EXPECT_LT(p.y, -10);
    }
    // With no room rain and snow make nothing.
    CurrentRoom = nullptr;
    // The two drops made above would otherwise still be in the count.
    Effect_Clear();
    Effect_Create(true, 11, 2, 0, 0, 0);
    EXPECT_EQ(Count(true), 0);
}

TEST_F(Effects, ClearEmptiesBothAndAResetForgetsTheSystemsSoAGameSystemStaysItsOwn) {
    Effect_Create(true, 6, 0, 0, 0, 0);
    Effect_Create(false, 6, 0, 0, 0, 0);
    Effect_Clear();
    EXPECT_EQ(Count(true) + Count(false), 0);
    // The remembered ids must go together with the tables. Numbering starts again from the lowest
    // slot, so a stale id could name the system that the game creates next.
    Particle_Reset();
    EXPECT_EQ(Effect_System(true), -1);
    EXPECT_EQ(Effect_System(false), -1);
    const int32_t own = ParticleSystem_Create(-1, true);
    Effect_Create(true, 6, 0, 0, 0, 0);
    // If the old id had been kept, the effect would have gone into the game's system instead of a
    // new one.
    EXPECT_NE(Effect_System(true), own);
    EXPECT_EQ(ParticleSystem_ParticleCount(own), 0);
    Effect_Clear();
    const int32_t t = ParticleType_Create();
    // The game's system now holds particles, so the last clear has something to lose if it reached
    // the wrong system.
    ParticleSystem_CreateParticles(own, t, 3, 0, 0);
    Effect_Clear();
    EXPECT_EQ(ParticleSystem_ParticleCount(own), 3);
}

// A game that destroys an effect system and type by number and makes its own in their slots keeps
// them: the next effect makes new ones, neither configures nor fills the game's, effect_clear
// leaves them alone.
TEST_F(Effects, SlotsTheGameTookFromDestroyedEffectSystemsAndTypesStayTheGames) {
    Effect_Create(true, 12, 0, 0, 0, 0);
    // The numbers are read before the destroys, to be compared with the ones handed out
    // afterwards.
    const int32_t system = Effect_System(true), type = Effect_Type(2);
    ParticleSystem_Destroy(system);
    ParticleType_Destroy(type);
    const int32_t mySystem = ParticleSystem_Create(-1, true), myType = ParticleType_Create();
    // The test rests on the freed slots being handed out again. With other numbers the checks
    // below would pass without proving anything.
    ASSERT_EQ(mySystem, system);
    ASSERT_EQ(myType, type);
    // A life of 7 serves as a mark: an effect that configured this type would overwrite it.
    ParticleType_Life(myType, 7, 7);
    ParticleSystem_CreateParticles(mySystem, myType, 3, 0, 0);
    Effect_Create(true, 0, 1, 0, 0, 0);  // the medium explosion: types 2 and 3
    EXPECT_NE(Effect_System(true), mySystem);
    EXPECT_NE(Effect_Type(2), myType);
    EXPECT_TRUE(ParticleType_Exists(Effect_Type(2)));
    EXPECT_EQ(ParticleType_Get(myType)->lifeMin, 7);
    // The new particles are all in the effect's own new system, while the game's keeps its three.
    EXPECT_EQ(Count(true), 21);
    Effect_Clear();
    EXPECT_EQ(Count(true), 0);
    EXPECT_EQ(ParticleSystem_ParticleCount(mySystem), 3);
}

TEST_F(Effects, TheDepthWalkVisitsEachSystemOnceAndSkipsThoseNotDrawnAutomatically) {
    // The walk moves down in steps of 0.01, so -0.005 is taken together with 0 and gets no visit
    // of its own, while -0.012 is far enough away to get one.
    const float depths[] = {10, 0, -0.005f, -0.012f, -10};
    for (float d : depths) ParticleSystem_Depth(ParticleSystem_Create(-1, true), d);
    ParticleSystem_AutomaticDraw(ParticleSystem_Create(-1, true), false);  // depth 0, not drawn
    // A NaN compares false with every number, so this system must neither become the maximum nor
    // hold up the walk.
    ParticleSystem_Depth(ParticleSystem_Create(-1, true), std::nanf(""));
    std::vector<float> visited;
    // When nothing lies lower, the next depth is -1e9, below the bound of -1e8, and the loop ends.
    for (float d = ParticleSystem_GetMaxDepth(); d > -1e8f; d = ParticleSystem_GetNextDepth(d)) visited.push_back(d);
    EXPECT_EQ(visited, (std::vector<float>{10, 0, -0.012f, -10}));
    // System 0 loses its depth of 10 in the clear and system 4 takes -10 away with it, so 0 is now
    // the greatest depth and nothing is left under -0.012.
    ParticleSystem_Clear(0, false);
    ParticleSystem_Destroy(4);
    EXPECT_EQ(ParticleSystem_GetMaxDepth(), 0);
    EXPECT_EQ(ParticleSystem_GetNextDepth(-0.012f), -1e9f);
    // Depths where a float step of 0.01 is lost, and the infinity: the walk still ends.
    ParticleSystem_Depth(ParticleSystem_Create(-1, true), 1e8f);
    ParticleSystem_Depth(ParticleSystem_Create(-1, true), INFINITY);
    int32_t steps = 0;
    // The limit of 100 makes a walk that gets stuck fail the check below instead of hanging the
    // run.
    for (float d = ParticleSystem_GetMaxDepth(); d > -1e8f && steps < 100; d = ParticleSystem_GetNextDepth(d)) ++steps;
    EXPECT_EQ(steps, 4);  // FLT_MAX, 1e8, 0 (with -0.005), -0.012
}

TEST(ParticleShapes, TheSixteenTexturesGoWithTheParticles) {
    BuiltinImages_Register(g_BuiltinImageTable);
    Particle_Reset();
    // Other textures may exist already, so only the difference is checked.
    const int32_t before = Texture_Count();
    ParticleShapes_CreateTextures();
    EXPECT_EQ(Texture_Count(), before + 16);  // 14 shapes, the white square and image 16
    // The 15 slots are the 14 shapes and the white square; the texture of image 16 is seen only in
    // the count.
    for (int32_t slot = 0; slot < 15; ++slot) EXPECT_NE(ParticleShapes_Texture(slot), nullptr) << slot;
    Particle_FreeAll();
    EXPECT_EQ(Texture_Count(), before);
    // The slots are emptied along with the textures, so no pointer to a freed one is left behind.
    EXPECT_EQ(ParticleShapes_Texture(0), nullptr);
}

}  // namespace

}  // namespace Particle_Effect_test
