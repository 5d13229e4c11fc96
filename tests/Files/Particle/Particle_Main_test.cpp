// The particle engine on seeded runs: type defaults and clearing, life, alpha and colour over a
// particle's life, step and death spawning (including the chains that must end), gravity, bursts and
// their regions, emitters, the particle maximum and slot reuse.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Colour.h"
#include "Files/Particle/Particle_Main.h"
#include "Platform/OutputChannel.h"
#include "Platform/Random.h"
#include "Platform/RValue_TestUtil.h"

namespace Particle_Main_test {

namespace {

std::string g_Console;
// The sink is a plain function without a context argument, so the text it gathers has to be
// global.
void Collect(const char* text) { g_Console += text; }

class Particles : public ::testing::Test {
protected:
    void SetUp() override {
        // Both the tables and the generator start from a known state: ids count up from 0 and the
        // random draws repeat from run to run.
        Particle_Reset();
        Random_SetSeed(1234);
        g_Console.clear();
        OutputChannel_SetCaptureSink(Collect);
    }
    void TearDown() override {
        // The sink, the silent mode and the error flag are global, so all are put back even if a
        // test stopped halfway.
        OutputChannel_SetCaptureSink(nullptr);
        Particle_FreeAll();
        Error_SetSilent(false);
        Error_ClearFlag();
    }
    // The system must exist and hold a particle; neither is checked here.
    static const CParticle& First(int32_t system) { return ParticleSystem_Get(system)->particles[0]; }
};

TEST_F(Particles, ANewTypeHasTheDefaultsAndClearKeepsAdditiveAndTheLastThreeColourParameters) {
    const int32_t t = ParticleType_Create();
    // The pointer is kept across the calls below, as the setters and the clear change the type in
    // place.
    const CPartType* d = ParticleType_Get(t);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->sprite, -1);
    EXPECT_EQ(d->animate, 1);
    EXPECT_EQ(d->lifeMin, 100);
    EXPECT_EQ(d->lifeMax, 100);
    EXPECT_EQ(d->gravityDirection, 270);
    EXPECT_EQ(d->sizeMin, 1);
    EXPECT_EQ(d->colour[0], 0xFFFFFF);
    EXPECT_EQ(d->colour[2], 0xFFFFFF);
    // Of the six colour parameters only the first three start as white; the others start at 0.
    EXPECT_EQ(d->colour[3], 0);
    EXPECT_EQ(d->alphaEnd, 1);

    // Fields of several kinds are moved off their defaults, so that the checks after the clear can
    // tell what is reset from what is kept.
    ParticleType_Blend(t, true);
    const int32_t rgb[6] = {1, 2, 3, 4, 5, 6};
    ParticleType_Colour(t, 3, rgb, 6);
    ParticleType_Life(t, 5, 9);
    ParticleType_Sprite(t, 7, false, true, true);
    ParticleType_Clear(t);
    EXPECT_EQ(d->additive, 1);
    EXPECT_EQ(d->colourMode, 0);
    EXPECT_EQ(d->colour[0], 0xFFFFFF);
    EXPECT_EQ(d->colour[2], 0xFFFFFF);
    // The clear writes only the first three parameters, so 4, 5 and 6 from the array above are
    // still there, and the blend mode stays additive too.
    EXPECT_EQ(d->colour[3], 4);
    EXPECT_EQ(d->colour[5], 6);
    EXPECT_EQ(d->lifeMin, 100);
    EXPECT_EQ(d->sprite, -1);
    EXPECT_EQ(d->randomImage, 0);
}

TEST_F(Particles, LifeZeroDiesInTheFirstUpdate) {
    const int32_t t = ParticleType_Create(), s = ParticleSystem_Create(-1, true);
    ParticleType_Life(t, 0, 0);
    ParticleSystem_CreateParticles(s, t, 5, 0, 0);
    // A life of 0 does not stop the creation: the five exist, and would be drawn, until an update
    // looks at their age.
    EXPECT_EQ(ParticleSystem_ParticleCount(s), 5);
    ParticleSystem_Update(s);
    EXPECT_EQ(ParticleSystem_ParticleCount(s), 0);
}

TEST_F(Particles, AlphaTwoReachesItsMiddleAtHalfTheLife) {
    const int32_t t = ParticleType_Create(), s = ParticleSystem_Create(-1, true);
    ParticleType_Life(t, 10, 10);
    ParticleType_Alpha2(t, 1, 0);
    // With two values given, the middle one is their mean, (1 + 0) / 2.
    EXPECT_FLOAT_EQ(ParticleType_Get(t)->alphaMiddle, 0.5f);
    ParticleSystem_CreateParticles(s, t, 1, 0, 0);
    for (int i = 0; i < 5; ++i) ParticleSystem_Update(s);
    EXPECT_EQ(First(s).age, 5);
    EXPECT_FLOAT_EQ(First(s).alpha, 0.5f);
    for (int i = 0; i < 4; ++i) ParticleSystem_Update(s);
    // Nine of ten steps is a share of 0.9. The second half runs from 0.5 down to 0, and 0.9 lies
    // 0.8 of the way along it: 0.5 - 0.5 * 0.8 = 0.1.
    EXPECT_NEAR(First(s).alpha, 0.1f, 1e-6);
}

TEST_F(Particles, TwoColoursMergeByTheShareOfLifeThreeColoursByTwiceIt) {
    const int32_t two = ParticleType_Create(), three = ParticleType_Create(), s = ParticleSystem_Create(-1, true);
    const int32_t c1 = 0x0000FF, c2 = 0xFF0000, c3 = 0x00FF00;
    const int32_t pair[2] = {c1, c2}, triple[3] = {c1, c2, c3};
    ParticleType_Colour(two, 1, pair, 2);
    ParticleType_Colour(three, 2, triple, 3);
    ParticleType_Life(two, 20, 20);
    ParticleType_Life(three, 20, 20);
    ParticleSystem_CreateParticles(s, two, 1, 0, 0);
    ParticleSystem_CreateParticles(s, three, 1, 0, 0);
    // The first colour is set at creation, before any update has run.
    EXPECT_EQ(ParticleSystem_Get(s)->particles[0].colour, c1);
    for (int i = 0; i < 10; ++i) ParticleSystem_Update(s);
    EXPECT_EQ(ParticleSystem_Get(s)->particles[0].colour, Colour_Merge(c1, c2, 0.5f));
    // After 10 of 20 steps the share is 0.5. Two colours are then halfway, while three colours use
    // twice the share, 1, which is exactly the second colour.
    EXPECT_EQ(ParticleSystem_Get(s)->particles[1].colour, c2);
    for (int i = 0; i < 5; ++i) ParticleSystem_Update(s);
    // At 15 of 20 steps twice the share is 1.5, so the particle is 0.5 of the way from the second
    // colour to the third.
    EXPECT_EQ(ParticleSystem_Get(s)->particles[1].colour, Colour_Merge(c2, c3, 0.5f));
}

TEST_F(Particles, ANegativeStepNumberSpawnsInAboutThatShareOfSteps) {
    const int32_t parent = ParticleType_Create(), child = ParticleType_Create(), s = ParticleSystem_Create(-1, true);
    // Lives far beyond the 4000 updates keep parent and children alive, so the final count is the
    // number of spawns plus the parent.
    ParticleType_Life(parent, 1000000, 1000000);
    ParticleType_Step(parent, -4, child);
    ParticleType_Life(child, 1000000, 1000000);
    ParticleSystem_CreateParticles(s, parent, 1, 0, 0);
    for (int i = 0; i < 4000; ++i) ParticleSystem_Update(s);
    const int32_t alive = ParticleSystem_ParticleCount(s) - 1;
    // A chance of 1 in 4 over 4000 updates gives 1000 on average with a standard deviation of
    // about 27, so 100 is a wide margin; the seed makes the result repeatable as well.
    EXPECT_NEAR(alive, 1000, 100);
}

TEST_F(Particles, SpawnsAreAgedOnceInTheUpdateThatMakesThem) {
    const int32_t parent = ParticleType_Create(), child = ParticleType_Create(), s = ParticleSystem_Create(-1, true);
    ParticleType_Life(parent, 1, 1);
    ParticleType_Death(parent, 3, child);
    ParticleType_Life(child, 50, 50);
    ParticleSystem_CreateParticles(s, parent, 1, 0, 0);
    ParticleSystem_Update(s);
    ASSERT_EQ(ParticleSystem_ParticleCount(s), 3);
    // The parent dies at the end of its one step and its three children go through the ageing of
    // that same update, so they are at 1 and not 0.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ParticleSystem_Get(s)->particles[i].age, 1);
}

TEST_F(Particles, ChainsOfSpawnsWaitForTheNextUpdate) {
    // A life-0 type dying into itself, and two types stepping into each other, must not keep one
    // update from ending: what the spawns spawn waits for the next update.
    const int32_t self = ParticleType_Create(), s = ParticleSystem_Create(-1, true);
    ParticleType_Life(self, 0, 0);
    ParticleType_Death(self, 1, self);
    // One particle must stay one: in each update the old one dies and leaves a single successor,
    // which is not allowed to die in its turn until the next update.
    ParticleSystem_CreateParticles(s, self, 1, 0, 0);
    for (int i = 0; i < 5; ++i) {
        ParticleSystem_Update(s);
        EXPECT_EQ(ParticleSystem_ParticleCount(s), 1);
    }

    const int32_t a = ParticleType_Create(), b = ParticleType_Create(), s2 = ParticleSystem_Create(-1, true);
    // From one a the first update makes a b, and that b makes another a, which waits: 1 + 1 + 1 =
    // 3. The next gives 3 + 3 + 3 = 9. The default life of 100 keeps deaths out of the count.
    ParticleType_Step(a, 1, b);
    ParticleType_Step(b, 1, a);
    ParticleSystem_CreateParticles(s2, a, 1, 0, 0);
    const int32_t expected[] = {3, 9, 27};  // each live particle adds one, each spawn adds one more
    for (int32_t want : expected) {
        ParticleSystem_Update(s2);
        EXPECT_EQ(ParticleSystem_ParticleCount(s2), want);
    }
}

TEST_F(Particles, SteppingIntoTheOwnTypeRaisesOrIsSkippedWhenCaughtSilently) {
    const int32_t t = ParticleType_Create(), s = ParticleSystem_Create(-1, true);
    ParticleType_Life(t, 10, 10);
    ParticleType_Step(t, 1, t);
    ParticleSystem_CreateParticles(s, t, 2, 0, 0);
    EXPECT_RAISES(ParticleSystem_Update(s), "Error: a particle cannot spawn another of the same type");
    // The error adds no particle and removes none.
    EXPECT_EQ(ParticleSystem_ParticleCount(s), 2);
    {
        // The silent mode lasts for this block only; the update then skips the spawn and carries
        // on.
        ErrorSilentScope silent;
        ParticleSystem_Update(s);
    }
    EXPECT_EQ(ParticleSystem_ParticleCount(s), 2);
    // Both updates aged the particle, the one that raised the error included.
    EXPECT_EQ(First(s).age, 2);
}

TEST_F(Particles, GravityFromRestAddsUpStepByStep) {
    const int32_t t = ParticleType_Create(), s = ParticleSystem_Create(-1, true);
    ParticleType_Gravity(t, 1, 270);
    ParticleSystem_CreateParticles(s, t, 1, 0, 0);
    // The speed grows by 1 before each move, so the steps are 1, 2 and 3 long and y, which grows
    // downwards, reaches 1, 3 and 6.
    const float ys[] = {1, 3, 6};
    for (float y : ys) {
        ParticleSystem_Update(s);
        EXPECT_NEAR(First(s).y, y, 1e-4);
        EXPECT_NEAR(First(s).x, 0, 1e-4);
    }
    // A particle at rest takes its direction from the gravity that sets it moving.
    EXPECT_FLOAT_EQ(First(s).direction, 270);
}

TEST_F(Particles, BurstsOfMinusOneMakeExactlyOneAndEllipsesKeepTheirParticlesInside) {
    const int32_t t = ParticleType_Create(), s = ParticleSystem_Create(-1, true);
    const int32_t e = ParticleEmitter_Create(s);
    ParticleEmitter_Region(s, e, 100, 300, 50, 150, 0, 0);
    // A negative number -n means one particle with a chance of 1 in n, so -1 is a certain one and
    // 20 bursts make 20.
    for (int i = 0; i < 20; ++i) ParticleEmitter_Burst(s, e, t, -1);
    EXPECT_EQ(ParticleSystem_ParticleCount(s), 20);

    ParticleSystem_ClearParticles(s);
    // The bounds 100 to 300 and 50 to 150 put the centre at (200, 100) with half axes of 100 and
    // 50, the numbers used in the check below.
    ParticleEmitter_Region(s, e, 100, 300, 50, 150, 1, 2);
    ParticleEmitter_Burst(s, e, t, 10000);
    ASSERT_EQ(ParticleSystem_ParticleCount(s), 10000);
    int outside = 0;
    for (int32_t i = 0; i < 10000; ++i) {
        const CParticle& p = ParticleSystem_Get(s)->particles[i];
        const float u = (p.x - 200) / 100, v = (p.y - 100) / 50;
        // Inside the ellipse the sum is at most 1, and the small excess allows for float rounding.
        // A corner of the box such as (300, 150) would give 2 and be counted.
        if (u * u + v * v > 1.0001f) ++outside;
    }
    EXPECT_EQ(outside, 0);
}

TEST_F(Particles, EmittersAreCountedOnceAndStreamsCheckTheirIndex) {
    const int32_t s = ParticleSystem_Create(-1, true), t = ParticleType_Create();
    const int32_t e0 = ParticleEmitter_Create(s), e1 = ParticleEmitter_Create(s);
    EXPECT_EQ(ParticleEmitter_Total(), 2);
    ParticleEmitter_Destroy(s, e0);
    // The second destroy and the one of -1 hit no live emitter, so the total must go down only
    // once.
    ParticleEmitter_Destroy(s, e0);
    ParticleEmitter_Destroy(s, -1);
    EXPECT_EQ(ParticleEmitter_Total(), 1);
    EXPECT_FALSE(ParticleEmitter_Exists(s, e0));
    EXPECT_EQ(ParticleEmitter_Create(s), e0);  // the first slot not in use

    ParticleEmitter_Stream(s, -1, t, 5);
    // Slots 0 and 1 are in use, so 2 is the first index past the table. Each of the three bad
    // calls prints its line and changes nothing.
    ParticleEmitter_Stream(s, 2, t, 5);
    ParticleEmitter_Stream(9, 0, t, 5);
    EXPECT_EQ(g_Console,
              "part_emitter_stream :: specified emitter does not exist\n"
              "part_emitter_stream :: specified emitter does not exist\n"
              "part_emitter_stream :: particle system does not exist!\n");
    ParticleEmitter_Stream(s, e1, t, 5);
    ParticleSystem_Update(s);
    // Only the stream set on e1 produces anything: the rejected calls must not have left a stream
    // on another emitter.
    EXPECT_EQ(ParticleSystem_ParticleCount(s), 5);
    ParticleEmitter_DestroyAll(s);
    EXPECT_EQ(ParticleEmitter_Total(), 0);
    // Creating on a system that does not exist gives -1 and no emitter.
    EXPECT_EQ(ParticleEmitter_Create(ParticleSystem_Create(-1, true) + 5), -1);
}

TEST_F(Particles, CreatesStopAtTheMaximumWithOneLine) {
    const int32_t s = ParticleSystem_Create(-1, true), t = ParticleType_Create();
    // The count is cut to 1048576 instead of being refused, so the system ends up exactly full.
    ParticleSystem_CreateParticles(s, t, 2000000000, 0, 0);
    EXPECT_EQ(ParticleSystem_ParticleCount(s), PARTICLE_SYSTEM_MAX_PARTICLES);
    const int32_t e = ParticleEmitter_Create(s);
    ParticleEmitter_Burst(s, e, t, INT32_MAX);
    // The size of INT32_MIN, 2147483648, does not fit an int32_t, so the chance cannot be had by
    // simply negating the number.
    ParticleEmitter_Burst(s, e, t, INT32_MIN);  // one with chance 1 / 2^31
    EXPECT_EQ(ParticleSystem_ParticleCount(s), PARTICLE_SYSTEM_MAX_PARTICLES);
    // One line per call that was cut, however many particles were asked for. The burst by chance
    // adds no line.
    EXPECT_EQ(g_Console,
              "part_particles_create :: a particle system holds at most 1048576 particles\n"
              "part_emitter_burst :: a particle system holds at most 1048576 particles\n");
}

TEST_F(Particles, MissingSystemsAndTypesAreNamedOnTheConsole) {
    const int32_t s = ParticleSystem_Create(-1, true);
    // Both the system and the type are missing here, but only the system is named, as it is
    // checked first.
    ParticleSystem_CreateParticles(s + 1, 0, 1, 0, 0);
    ParticleSystem_CreateParticles(s, 0, 1, 0, 0);
    ParticleSystem_CreateParticles(s, -1, 1, 0, 0);
    EXPECT_EQ(g_Console,
              "part_particles_create :: particle system does not exist!\n"
              "part_particles_create :: particle type does not exist!\n"
              "part_particles_create :: particle type does not exist!\n");
    EXPECT_EQ(ParticleSystem_ParticleCount(s), 0);
}

TEST_F(Particles, DestroyedIdsAreReusedLowestFirstAndCountedForTheReport) {
    const int32_t s0 = ParticleSystem_Create(-1, true), s1 = ParticleSystem_Create(-1, true);
    const int32_t s2 = ParticleSystem_Create(-1, true);
    ParticleSystem_Destroy(s1);
    ParticleSystem_Destroy(s0);
    int32_t highest = 0, length = 0;
    // One system is alive, yet the length still counts the two emptied slots, so length and live
    // count must not be mixed up.
    EXPECT_EQ(ParticleSystem_Count(&highest, &length), 1);
    EXPECT_EQ(highest, s2);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(ParticleSystem_Create(-1, true), s0);
    EXPECT_EQ(ParticleSystem_Create(-1, true), s1);
    const int32_t t0 = ParticleType_Create();
    // A second type behind t0 makes the freed slot a hole in the table rather than its end.
    ParticleType_Create();
    ParticleType_Destroy(t0);
    EXPECT_FALSE(ParticleType_Exists(t0));
    EXPECT_EQ(ParticleType_Create(), t0);
    EXPECT_EQ(ParticleSystem_Get(s0)->elementId, -1);
}

// The tables grow in steps and remember where their lowest empty slot may be: past a few growths,
// destroyed ids still come back lowest first, then the table grows at its end; an emptied emitter
// table starts again at 0.
TEST_F(Particles, TablesGrownInStepsStillReuseTheLowestSlot) {
    // Only the emitters need a system to live in; the creators of types and systems ignore the
    // argument.
    const int32_t host = ParticleSystem_Create(-1, true);
    struct Table {
        const char* name;
        int32_t (*create)(int32_t);
        void (*destroy)(int32_t, int32_t);
    };
    const Table tables[] = {
        {"types", [](int32_t) { return ParticleType_Create(); }, [](int32_t, int32_t id) { ParticleType_Destroy(id); }},
        {"systems", [](int32_t) { return ParticleSystem_Create(-1, true); },
         [](int32_t, int32_t id) { ParticleSystem_Destroy(id); }},
        {"emitters", [](int32_t s) { return ParticleEmitter_Create(s); },
         [](int32_t s, int32_t id) { ParticleEmitter_Destroy(s, id); }},
    };
    for (const Table& table : tables) {
        SCOPED_TRACE(table.name);
        // The first id differs by table: the host already holds a system slot, so systems start
        // one higher. All checks are therefore relative to it.
        const int32_t first = table.create(host);
        for (int32_t i = 1; i < 70; ++i) ASSERT_EQ(table.create(host), first + i);
        // Destroyed in the order 50, 3, 17 and expected back as 3, 17, 50, so neither the oldest
        // nor the latest freed slot would pass for the lowest.
        for (int32_t id : {first + 50, first + 3, first + 17}) table.destroy(host, id);
        table.destroy(host, first + 3);  // twice: still one empty slot
        EXPECT_EQ(table.create(host), first + 3);
        EXPECT_EQ(table.create(host), first + 17);
        EXPECT_EQ(table.create(host), first + 50);
        // All 70 slots are full again, so the next id is a new one at the end.
        EXPECT_EQ(table.create(host), first + 70);
    }
    // 70 made, 3 destroyed and 4 made again is 71; the repeated destroy must not have lowered the
    // total.
    EXPECT_EQ(ParticleEmitter_Total(), 71);
    ParticleEmitter_DestroyAll(host);
    EXPECT_EQ(ParticleEmitter_Total(), 0);
    EXPECT_EQ(ParticleEmitter_Create(host), 0);
    EXPECT_EQ(ParticleEmitter_Create(host), 1);
}

TEST_F(Particles, ASeedRepeatsARun) {
    auto run = [] {
        // Resetting the tables as well as the seed gives both runs the same ids and the same
        // draws.
        Particle_Reset();
        Random_SetSeed(99);
        const int32_t t = ParticleType_Create(), s = ParticleSystem_Create(-1, true);
        ParticleType_Speed(t, 1, 4, 0, 0.5f);
        ParticleType_Direction(t, 0, 360, 1, 10);
        const int32_t rgb[6] = {0, 255, 0, 255, 0, 255};
        ParticleType_Colour(t, 3, rgb, 6);
        ParticleType_Life(t, 5, 30);
        const int32_t e = ParticleEmitter_Create(s);
        ParticleEmitter_Region(s, e, 0, 100, 0, 100, 2, 1);
        ParticleEmitter_Stream(s, e, t, -2);
        ParticleEmitter_Burst(s, e, t, 50);
        std::string trace;
        for (int i = 0; i < 40; ++i) {
            ParticleSystem_Update(s);
            const CPartSystem* sys = ParticleSystem_Get(s);
            trace += std::to_string(sys->count) + ":";
            // Particle 0 is read only when there is one. Its position and colour depend on the
            // draws, so a draw more or less in either run would soon make the traces differ.
            if (sys->count) trace += std::to_string(sys->particles[0].x) + "," + std::to_string(sys->particles[0].colour) + ";";
        }
        return trace;
    };
    EXPECT_EQ(run(), run());
}

TEST_F(Particles, ADistributionDrawStaysInItsRange) {
    // Distribution 7 is tried next to 0, 1 and 2 to show that an unlisted number keeps to the
    // range too.
    for (int32_t distribution : {0, 1, 2, 7}) {
        for (int i = 0; i < 2000; ++i) {
            const float v = Particle_RandomRange(distribution, 2, 5);
            ASSERT_GE(v, 2) << distribution;
            ASSERT_LE(v, 5) << distribution;
        }
        // With the bounds reversed no range is left to draw from, and the first bound comes back
        // exactly.
        EXPECT_EQ(Particle_RandomRange(distribution, 5, 2), 5);
    }
}

}  // namespace

}  // namespace Particle_Main_test
