// Render and sampler states on a real GL ES context: the dirty-bit rule, what GL holds after a
// flush for the translated codes, the mirrors, the saved-state stack and its messages, and the
// sampler states reaching the texture bound on their stage.
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <bit>
#include <climits>
#include <cstring>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Graphics_API/CommonOpenGL/GLTestContext.h"

namespace RenderStateManager_test {

namespace {

using gltest::ConsoleLines;
using gltest::GLTest;

class RenderStateTest : public GLTest {
protected:
    RenderStateManager& rs = g_RenderStateManager;
};

TEST_F(RenderStateTest, ChangingAStateBackBeforeAFlushLeavesNothingToApply) {
    // Empties the dirty masks, so the bits seen below come from this test's own calls.
    rs.Flush();
    ASSERT_EQ(rs.AnyDirty(), 0u);
    // GL is told otherwise behind the manager's back, so a GL call would show.
    glDisable(GL_BLEND);
    // The applied value is 1, so 0 sets the dirty bit and going back to 1 clears it again. The
    // flush then has nothing to send, and blending stays off as GL was told directly.
    rs.SetRenderState(RS_ALPHABLENDENABLE, 0);
    EXPECT_NE(rs.AnyDirty(), 0u);
    rs.SetRenderState(RS_ALPHABLENDENABLE, 1);
    EXPECT_EQ(rs.RenderDirtyMask(), 0u);
    EXPECT_EQ(rs.AnyDirty(), 0u);
    rs.Flush();
    EXPECT_FALSE(glIsEnabled(GL_BLEND)) << "a state equal to its applied value reached GL";
    // A forced flush sends the states whether dirty or not, which brings GL back in line with the
    // manager's value of 1.
    rs.ForceFlush();
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    // Sampler states follow the same rule on their own mask.
    rs.SetSamplerState(3, SS_ADDRESSU, 0);
    // The result is 1 for stage 3 as well, so it does not carry a bit at the stage's position.
    EXPECT_EQ(rs.AnyDirty(), 1u);
    rs.SetSamplerState(3, SS_ADDRESSU, 1);
    EXPECT_EQ(rs.AnyDirty(), 0u);
    // Out of range: ignored, and reads give 0.
    rs.SetSamplerState(8, 0, 5);
    // Stages run from 0 to 7 and sampler states from 0 to 9, so 8 and 10 are the first values past
    // the end, as 36 is for render states.
    rs.SetSamplerState(0, 10, 5);
    rs.SetRenderState(36, 5);
    EXPECT_EQ(rs.AnyDirty(), 0u);
    EXPECT_EQ(rs.GetRenderState(36), 0);
    EXPECT_EQ(rs.GetSamplerState(8, 0), 0);
    EXPECT_EQ(rs.GetAppliedSamplerState(0, 10), 0);
}

TEST_F(RenderStateTest, CodesAreTranslatedAsGLReadsThemBack) {
    // One code can mean different factors: 3 is GL_SRC_COLOR for colour but GL_SRC_ALPHA for
    // alpha. The table also holds codes at the ends of the ranges, such as 0 and 12 for blending,
    // which both give GL_ZERO, and 0 for a stencil function, which gives GL_ALWAYS.
    struct Case {
        int32_t state, value;
        GLenum query;
        GLint expected;
    } cases[] = {
        {RS_SRCBLEND, 0, GL_BLEND_SRC_RGB, GL_ZERO},
        {RS_DESTBLEND, 12, GL_BLEND_DST_RGB, GL_ZERO},
        {RS_SRCBLEND, 3, GL_BLEND_SRC_RGB, GL_SRC_COLOR},
        {RS_SRCBLENDALPHA, 3, GL_BLEND_SRC_ALPHA, GL_SRC_ALPHA},
        {RS_DESTBLENDALPHA, 10, GL_BLEND_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA},
        {RS_DESTBLEND, 10, GL_BLEND_DST_RGB, GL_ONE_MINUS_DST_COLOR},
        {RS_ZFUNC, 9, GL_DEPTH_FUNC, GL_ALWAYS},
        {RS_ZFUNC, 2, GL_DEPTH_FUNC, GL_LESS},
        {RS_STENCILFAIL, 0, GL_STENCIL_FAIL, GL_KEEP},
        {RS_STENCILZFAIL, 7, GL_STENCIL_PASS_DEPTH_FAIL, GL_INCR},
        {RS_STENCILPASS, 3, GL_STENCIL_PASS_DEPTH_PASS, GL_REPLACE},
        {RS_STENCILFUNC, 0, GL_STENCIL_FUNC, GL_ALWAYS},
        {RS_STENCILFUNC, 6, GL_STENCIL_FUNC, GL_NOTEQUAL},
        {RS_STENCILREF, 7, GL_STENCIL_REF, 7},
        {RS_STENCILMASK, 0x0F, GL_STENCIL_VALUE_MASK, 0x0F},
        {RS_STENCILWRITEMASK, 0x3, GL_STENCIL_WRITEMASK, 0x3},
    };
    for (const Case& c : cases) {
        // The rows build on one another, since nothing is reset between them. The checks after the
        // loop rely on this: the source factors set by earlier rows must survive the later changes
        // to the destination factors.
        rs.SetRenderState(c.state, c.value);
        rs.Flush();
        EXPECT_EQ(Int(c.query), c.expected) << "state " << c.state << " = " << c.value;
    }
    // The blend states keep their companions: one change re-issues all four factors.
    EXPECT_EQ(Int(GL_BLEND_SRC_RGB), GL_SRC_COLOR);
    EXPECT_EQ(Int(GL_BLEND_SRC_ALPHA), GL_SRC_ALPHA);
    // The value is a bit mask with red in bit 0: 5 is binary 0101, so red and blue are written
    // while green and alpha are not.
    rs.SetRenderState(RS_COLORWRITEENABLE, 5);
    rs.SetRenderState(RS_ZWRITEENABLE, 0);
    rs.Flush();
    GLboolean mask[4], depth;
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depth);
    EXPECT_TRUE(mask[0] && !mask[1] && mask[2] && !mask[3]);
    EXPECT_FALSE(depth);
}

TEST_F(RenderStateTest, CullModesFollowTheTargetsYDirection) {
    struct Case {
        int32_t sign, mode;
        bool culling;
        // The winding that counts as front swaps with the sign, because flipping y mirrors the
        // triangles and reverses their order. The 0 in the row for mode 0 is not compared, as
        // culling is off there.
        GLint front;
    } cases[] = {{1, 2, true, GL_CW}, {-1, 2, true, GL_CCW}, {1, 1, true, GL_CCW}, {-1, 1, true, GL_CW}, {1, 0, false, 0}};
    for (const Case& c : cases) {
        GR_TargetYSign = c.sign;
        rs.SetRenderState(RS_CULLMODE, c.mode);
        // A plain flush would not do. From the first row to the second the mode stays 2 and just
        // the sign changes, which sets no dirty bit, so GL would keep the old front face.
        rs.ForceFlush();
        EXPECT_EQ(glIsEnabled(GL_CULL_FACE) != 0, c.culling) << c.sign << " " << c.mode;
        if (c.culling) {
            EXPECT_EQ(Int(GL_FRONT_FACE), c.front) << c.sign << " " << c.mode;
        }
        // The mirror holds the mode as it was set, not the winding derived from it.
        EXPECT_EQ(GR_Mirrors.cullMode, c.mode);
    }
}

TEST_F(RenderStateTest, MirrorsHoldWhatTheProgramsRead) {
    // Red is the low byte of the colour, so 0x0000FF becomes (1, 0, 0, 1). The alpha is 1 even
    // though the top byte is 0.
    rs.SetRenderState(RS_FOGCOLOR, 0x0000FF);
    rs.SetRenderState(RS_FOGENABLE, 1);
    // Render states are 32-bit integers, so a float travels as its bit pattern. Converting it as a
    // number would cut 2.5 down to 2.
    rs.SetRenderState(RS_FOGSTART, std::bit_cast<int32_t>(2.5f));
    rs.SetRenderState(RS_FOGEND, std::bit_cast<int32_t>(9.0f));
    rs.SetRenderState(RS_ALPHATESTENABLE, 1);
    // The reference is given in 0 to 255 and mirrored in 0 to 1: 51 / 255 = 0.2.
    rs.SetRenderState(RS_ALPHAREF, 51);
    GR_D3D_SetLighting(true);
    rs.Flush();
    EXPECT_EQ((std::vector<float>(GR_Mirrors.fogColour, GR_Mirrors.fogColour + 4)), (std::vector<float>{1, 0, 0, 1}));
    EXPECT_TRUE(GR_Mirrors.fog && GR_Mirrors.alphaTest && GR_Mirrors.lighting);
    EXPECT_FLOAT_EQ(GR_Mirrors.fogStart, 2.5f);
    EXPECT_FLOAT_EQ(GR_Mirrors.fogEnd, 9.0f);
    EXPECT_FLOAT_EQ(GR_Mirrors.alphaRef, 0.2f);
}

TEST_F(RenderStateTest, BlendModesSetBothFactorPairs) {
    struct Case {
        // Mode 7 gives the same factors as mode 0, the pair 5 and 6.
        int32_t mode, src, dest;
    } cases[] = {{1, 5, 2}, {2, 5, 4}, {3, 1, 4}, {0, 5, 6}, {7, 5, 6}};
    for (const Case& c : cases) {
        GR_D3D_SetBlendMode(c.mode);
        // No flush comes before these reads: the getter returns the value that was set, whether or
        // not GL has it yet.
        EXPECT_EQ(rs.GetRenderState(RS_SRCBLEND), c.src) << c.mode;
        EXPECT_EQ(rs.GetRenderState(RS_SRCBLENDALPHA), c.src) << c.mode;
        EXPECT_EQ(rs.GetRenderState(RS_DESTBLEND), c.dest) << c.mode;
        EXPECT_EQ(rs.GetRenderState(RS_DESTBLENDALPHA), c.dest) << c.mode;
    }
}

TEST_F(RenderStateTest, TheThirtySecondSaveOverflowsAndTheNextRestoreGivesTheThirtyFirst) {
    ConsoleLines console;
    // Save number i stores the reference value i, so the value read back later tells which entry
    // it came from.
    for (int32_t i = 1; i <= 31; ++i) {
        rs.SetRenderState(RS_STENCILREF, i);
        rs.SaveState();
    }
    EXPECT_TRUE(console.Lines().empty()) << console.All();
    EXPECT_EQ(rs.StackDepth(), 31);
    // The value 32 is set but its save finds the stack full. The depth stays 31 and the top entry
    // still holds 31, so the restore below brings back 31 and 32 is lost.
    rs.SetRenderState(RS_STENCILREF, 32);
    rs.SaveState();
    EXPECT_TRUE(console.Has("GPU state stack has run out of space")) << console.All();
    EXPECT_EQ(rs.StackDepth(), 31);
    EXPECT_EQ(rs.PeekPrevState(RS_STENCILREF), 31);
    rs.RestoreState();
    EXPECT_EQ(rs.GetRenderState(RS_STENCILREF), 31);
    // The restore took the top entry off, so the peek now sees the one before it.
    EXPECT_EQ(rs.PeekPrevState(RS_STENCILREF), 30);
    EXPECT_EQ(rs.PeekPrevState(99), 0);
}

TEST_F(RenderStateTest, AnEmptyStackLogsOnRestoreAndPeekAndRestoresEntryZero) {
    rs.SetRenderState(RS_ZFUNC, 7);
    rs.SetSamplerState(2, SS_MAGFILTER, 0);
    // Saving and restoring once leaves the stack empty, but entry 0 keeps the values it was given:
    // 7 for the depth function and 0 for the magnification filter.
    rs.SaveState();
    rs.RestoreState();
    // The live values are moved away from those in entry 0, so that a restore from it can be seen.
    rs.SetRenderState(RS_ZFUNC, 3);
    rs.SetSamplerState(2, SS_MAGFILTER, 1);
    ConsoleLines console;
    // Peeking at an empty stack gives 0, not the 7 still held in entry 0.
    EXPECT_EQ(rs.PeekPrevState(RS_ZFUNC), 0);
    EXPECT_TRUE(console.Has("RenderStateManager::PeekPrevState() - state stack is empty so nothing to read"));
    // The depth stops at 0 instead of going negative. The restore still loads entry 0, so the
    // depth function goes from 3 back to 7, and the sampler state comes back with it.
    rs.RestoreState();
    EXPECT_TRUE(console.Has("Attempting to drop below bottom of GPU state stack"));
    EXPECT_EQ(rs.StackDepth(), 0);
    EXPECT_EQ(rs.GetRenderState(RS_ZFUNC), 7);
    EXPECT_EQ(rs.GetSamplerState(2, SS_MAGFILTER), 0);
}

TEST_F(RenderStateTest, WriteStatesGivesThirtyFiveLittleEndianWords) {
    // Four different bytes make the byte order visible: the low byte 4 has to come out first.
    rs.SetRenderState(RS_STENCILREF, 0x01020304);
    // The buffer starts with no room at all, so the write works only if the buffer grows to the
    // 140 bytes needed.
    LocalBuffer buffer(0, buffer_grow, 1);
    EXPECT_EQ(rs.WriteStates(&buffer), 35);
    // Writing moved the position to the end of the data, so it goes back to the start before
    // reading.
    buffer.Seek(0, 0);
    std::vector<uint8_t> bytes;
    RValue v;
    // 35 words of 4 bytes make 140 single-byte reads, and a read returns 0 when it succeeds.
    for (int i = 0; i < 140; ++i) {
        ASSERT_EQ(buffer.Read(buffer_u8, &v), 0) << i;
        bytes.push_back(uint8_t(RValue_ToReal(&v)));
    }
    // State 1 (depth test, default 0) first; state 30 at (30 - 1) * 4.
    EXPECT_EQ((std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4)), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ((std::vector<uint8_t>(bytes.begin() + 116, bytes.begin() + 120)), (std::vector<uint8_t>{4, 3, 2, 1}));
    // State 31 (stencil read mask) is all bits.
    EXPECT_EQ((std::vector<uint8_t>(bytes.begin() + 120, bytes.begin() + 124)), (std::vector<uint8_t>{255, 255, 255, 255}));
}

TEST_F(RenderStateTest, SamplerStatesReachTheTextureOnTheirStageOnce) {
    // A null texture puts the white texture on the stage, so the stage is not left empty.
    SetTexture(0, nullptr);
    TextureObject* white = WhiteTexture();
    ASSERT_NE(white, nullptr);
    ASSERT_EQ(TextureStage_Get(0), white);
    // GL's texture queries answer for the active unit, so stage 0 has to be selected before its
    // binding and parameters are read.
    SetActiveTextureStage(0);
    EXPECT_EQ(Int(GL_TEXTURE_BINDING_2D), GLint(white->texture));
    const int32_t binds = Texture_BindCount();
    SetTexture(0, nullptr);
    EXPECT_EQ(Texture_BindCount(), binds) << "the same texture twice is bound once";

    GR_D3D_SetInterpolation(false);
    // Address code 0 means repeat. The V direction is left alone and reads back as clamped below,
    // which shows that the two directions are set separately.
    rs.SetSamplerState(0, SS_ADDRESSU, 0);
    const int32_t generation = GR_Mirrors.samplerGeneration;
    rs.Flush();
    EXPECT_GT(GR_Mirrors.samplerGeneration, generation);
    EXPECT_FALSE(GR_D3D_GetInterpolation());
    GLint mag = 0, min = 0, wrapS = 0, wrapT = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
    EXPECT_EQ(mag, GL_NEAREST);
    EXPECT_EQ(min, GL_NEAREST);
    EXPECT_EQ(wrapS, GL_REPEAT);
    EXPECT_EQ(wrapT, GL_CLAMP_TO_EDGE);
    // The texture carries the generation its parameters were applied at. Being equal to the
    // current one marks it as up to date.
    EXPECT_EQ(white->samplerGeneration, GR_Mirrors.samplerGeneration);

    GR_D3D_SetInterpolation(true);
    rs.Flush();
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
    EXPECT_EQ(mag, GL_LINEAR);
    EXPECT_TRUE(GR_D3D_GetInterpolation());
}

TEST_F(RenderStateTest, MipModeOneRemakesATextureWithMipLevelsAndAnisotropy) {
    // The texture is 4 by 1 at 4 bytes a pixel, which matches the 16 bytes copied in below.
    TextureObject* t = AllocateTexture(4, 1, 0, 0, 6);
    const uint8_t px[16] = {10, 20, 30, 40, 30, 40, 50, 60, 100, 0, 0, 255, 200, 0, 0, 255};
    std::memcpy(t->pixels, px, sizeof px);
    SetTexture(1, t);
    EXPECT_FALSE(t->flags & TEX_HAS_MIPS);
    rs.SetSamplerState(1, SS_MIPENABLE, 1);
    rs.SetSamplerState(1, SS_MIPFILTER, 2);
    // 64 is more than the 16 expected from GL further down, so the value has to be clamped on its
    // way there.
    rs.SetSamplerState(1, SS_MAXANISO, 64);
    rs.Flush();
    // The stage still holds it: a bind of the same texture costs nothing and changes nothing.
    SetTexture(1, t);
    EXPECT_FALSE(t->flags & TEX_HAS_MIPS);
    // Putting another texture on the stage first makes the next call a real bind, and it is during
    // that bind that the texture is made again with mip levels.
    SetTexture(1, nullptr);
    SetTexture(1, t);
    EXPECT_TRUE(t->flags & TEX_HAS_MIPS);
    GLint min = 0;
    GLfloat aniso = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
    glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, &aniso);
    EXPECT_EQ(min, GL_NEAREST_MIPMAP_LINEAR) << "point minification (no interpolation) with mip filter 2";
    EXPECT_EQ(aniso, 16.0f) << "clamped to the device's maximum";
    // Back to mode 0: made again without levels on the next bind.
    rs.SetSamplerState(1, SS_MIPENABLE, 0);
    rs.Flush();
    SetTexture(1, nullptr);
    SetTexture(1, t);
    EXPECT_FALSE(t->flags & TEX_HAS_MIPS);
    // The texture is freed while stage 1 still holds it. The stage must drop its pointer, or it
    // would be left pointing at a freed object.
    FreeTexture(t);
    EXPECT_EQ(TextureStage_Get(1), nullptr);
}

// The sampler generation grows with every applied sampler state (80 per forced flush, every frame),
// so a long run reaches the end of its range: it wraps instead of overflowing, and never lands on
// -1, the mark of a texture object whose parameters were never applied.
TEST_F(RenderStateTest, TheSamplerGenerationWrapsWithoutOverflowAndSkipsNever) {
    // The forced flush adds 80 steps, far more than the 10 left before the maximum, so the counter
    // must come out negative.
    GR_Mirrors.samplerGeneration = INT32_MAX - 10;
    rs.ForceFlush();
    EXPECT_LT(GR_Mirrors.samplerGeneration, 0);
    // One applied sampler state would step from -2 to -1, the reserved mark, so the counter has to
    // move past it.
    GR_Mirrors.samplerGeneration = -2;
    rs.SetSamplerState(0, SS_ADDRESSU, 0);
    rs.Flush();
    EXPECT_NE(GR_Mirrors.samplerGeneration, -1);
    // A texture made now still gets the stage's parameters on its first bind.
    TextureObject* t = AllocateTexture(4, 4, 0, 0, 6);
    SetTexture(0, t);
    GLint wrapS = 0, wrapT = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
    EXPECT_EQ(wrapS, GL_REPEAT);
    // This is the check that tells: a new GL texture repeats in both directions by default, so the
    // S result would look right even if nothing had been applied, while the clamp on T has to come
    // from the stage.
    EXPECT_EQ(wrapT, GL_CLAMP_TO_EDGE) << "the parameters were taken as applied already";
    FreeTexture(t);
}

}  // namespace

}  // namespace RenderStateManager_test
