// Drawing a world's particles on a real device, read back from the vertex batch: which particles a
// type mask and a category draw, the quads of the frame at its natural size, the scaled and turned
// quads of the ext form with one colour, thousands of particles in full batches, and the debug
// drawing's outlined circle per particle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "Files/Graphics/TexturePackage.h"
#include "Files/Graphics_API/CommonOpenGL/ShapesM.h"
#include "Files/Physics/Physics_World.h"
#include "Files/Sprite/Sprite_Main.h"
#include "kit/SpriteWriter.h"

namespace Physics_ParticleDraw_test {

namespace {

struct V24 {
    float x, y, z;
    uint32_t colour;
    float u, v;
};

class PhysicsParticleDraw : public texfix::TextureTest {
protected:
    void SetUp() override {
        texfix::TextureTest::SetUp();
        Sprite_Init();
        kit::Package p;
        const auto frames = kit::AddSpriteFrames(p, 8, 8, 2, {0xFFFFFFFFu, 0xFF0000FFu});
        auto chunk = kit::AddSprites(p, {{.name = "spr_dot", .width = 8, .height = 8, .bboxRight = 7, .bboxBottom = 7,
                                          .xOrigin = 4, .yOrigin = 2, .frames = frames}});
        ASSERT_TRUE(Load(p)) << Code_LastLoadError();
        const PackageSpan span{g_GamePackage.base, g_GamePackage.size};
        ASSERT_TRUE(Sprite_Load(g_GamePackage.base + chunk->chunk, chunk->chunkSize, span, chunk->wroteNewFormat));
        world.reset(new PhysicsWorld(60, 0.5f));
        GR_Batch_Flush();
    }
    void TearDown() override {
        world.reset();
        GR_Batch_Reset();
        Sprite_Free();
        texfix::TextureTest::TearDown();
    }
    static const V24* Verts() { return reinterpret_cast<const V24*>(GR_Batch.buffer); }

    // A world is freed only through the guard.
    struct WorldDeleter {
        void operator()(PhysicsWorld* w) const { Guard_Destroy(w); }
    };
    std::unique_ptr<PhysicsWorld, WorldDeleter> world;
};

TEST_F(PhysicsParticleDraw, MasksAndCategoriesPickTheParticles) {
    world->CreateParticle(0, 10, 10, 0, 0, 0x0000FF, 1, 0);
    world->CreateParticle(4, 20, 10, 0, 0, 0x00FF00, 1, 7);
    world->CreateParticle(32, 30, 10, 0, 0, 0xFF0000, 1, 0);
    struct Case {
        uint32_t mask;
        int32_t category;
        int32_t quads;
    } cases[] = {{0xFFFFFFFF, 0, 3}, {4, 0, 2}, {0, 0, 1}, {32, 7, 0}, {4, 7, 1}, {0, 7, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.mask << " " << c.category);
        GR_Batch_Flush();
        world->DrawParticles(c.mask, c.category, 0, 0);
        EXPECT_EQ(GR_Batch.primitive == 4 ? GR_Batch.count : 0, c.quads * 6);
    }
    // A missing sprite draws nothing, silently.
    GR_Batch_Flush();
    world->DrawParticles(1, 0, 5, 0);
    world->DrawParticlesExt(1, 0, -1, 0, 1, 1, 0, 0, 1);
    EXPECT_EQ(GR_Batch.count, 0);
}

TEST_F(PhysicsParticleDraw, QuadsAreTheFrameAtItsSizeInTheParticlesColour) {
    world->CreateParticle(0, 100, 50, 0, 0, 0x3366FF, 0.5f, 0);
    world->DrawParticles(0, 0, 0, 3);  // frame 3 of 2 is frame 1
    ASSERT_EQ(GR_Batch.count, 6);
    const V24* v = Verts();
    // Left top at the position less the origin; (left, top), (right, top), (right, bottom) ...
    const float xs[6] = {96, 104, 104, 104, 96, 96}, ys[6] = {48, 48, 56, 56, 56, 48};
    for (int k = 0; k < 6; ++k) {
        EXPECT_FLOAT_EQ(v[k].x, xs[k]) << k;
        EXPECT_FLOAT_EQ(v[k].y, ys[k]) << k;
        EXPECT_EQ(v[k].colour, 0x7F3366FFu) << k;  // bytes r, g, b, a
    }
    EXPECT_LT(v[0].u, v[1].u);
    EXPECT_LT(v[0].v, v[2].v);
}

TEST_F(PhysicsParticleDraw, TheExtFormScalesTurnsAndTakesOneColour) {
    world->CreateParticle(0, 100, 100, 0, 0, 0x0000FF, 1, 0);
    world->DrawParticlesExt(1, 0, 0, 0, 2, 1, float(M_PI / 2), 0x00FF00, 0.5f);
    ASSERT_EQ(GR_Batch.count, 6);
    const V24* v = Verts();
    // Corner offsets before turning: left -8, top -2, right 8, bottom 6; turned by 90 degrees
    // (ox, oy) becomes (oy, -ox).
    const float xs[6] = {98, 98, 106, 106, 106, 98}, ys[6] = {108, 92, 92, 92, 108, 108};
    for (int k = 0; k < 6; ++k) {
        EXPECT_NEAR(v[k].x, xs[k], 1e-4f) << k;
        EXPECT_NEAR(v[k].y, ys[k], 1e-4f) << k;
        EXPECT_EQ(v[k].colour, 0x7F00FF00u) << k;
    }
}

TEST_F(PhysicsParticleDraw, ThousandsOfParticlesFillWholeBatches) {
    for (int32_t i = 0; i < 3000; ++i) world->CreateParticle(0, float(i % 100), float(i / 100), 0, 0, 0xFFFFFF, 1, 0);
    const int64_t before = GR_Batch_VerticesDrawn;
    world->DrawParticles(1, 0, 0, 0);
    GR_Batch_Flush();
    EXPECT_EQ(GR_Batch_VerticesDrawn - before, 18000);
}

TEST_F(PhysicsParticleDraw, DebugDrawingOutlinesEachParticleInItsColour) {
    world->CreateParticle(0, 50, 50, 0, 0, 0x20C040, 1, 0);
    GR_Batch_Flush();
    world->DrawDebug(16);
    EXPECT_EQ(GR_Batch.count, 0);
    world->DrawDebug(1);
    ASSERT_GT(GR_Batch.count, 0);
    // Colour-only vertices {x, y, z, colour}; the circle is about the particle, 2 px (1 m) round.
    const auto* f = reinterpret_cast<const float*>(GR_Batch.buffer);
    uint32_t colour;
    std::memcpy(&colour, f + 3, 4);
    EXPECT_EQ(colour & 0xFFFFFFu, 0x20C040u);
    EXPECT_NEAR(std::hypot(f[0] - 50, f[1] - 50), 2, 0.6f);
}

}  // namespace

}  // namespace Physics_ParticleDraw_test
