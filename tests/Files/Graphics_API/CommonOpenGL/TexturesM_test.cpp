// Texture objects on the real headless GL device, checked by reading pixels back: encoded sources
// of every kind, mip levels in the three mip modes, the stage cache, sizes without
// non-power-of-two support, render targets and their stack, and the pixel transfers.
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../ImageFixtures.h"
#include "Files/Code/Code_Guard.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/Image_Main.h"
#include "GLTestContext.h"
#include "Platform/MemoryManager.h"
#include "kit/QOIFWriter.h"

namespace TexturesM_test {

namespace {

using Px = std::vector<int>;

class Textures : public gltest::GLTest {
protected:
    int32_t Width() const override { return 64; }
    int32_t Height() const override { return 64; }
    void TearDown() override {
        for (TextureObject* t : m_made) FreeTexture(t);
        g_TextureGlobalScale = 1;
        gltest::GLTest::TearDown();
    }

    // The texture object frees its source: hand it a block of the memory manager.
    TextureObject* FromData(const std::vector<uint8_t>& bytes, bool mayScale = false, TextureInfo* info = nullptr) {
        auto* data = static_cast<uint8_t*>(MM_Alloc(bytes.size()));
        std::memcpy(data, bytes.data(), bytes.size());
        TextureInfo local;
        return Keep(CreateTextureFromData(data, uint32_t(bytes.size()), info ? info : &local, 6, mayScale));
    }
    TextureObject* FromRGBA(const std::vector<uint8_t>& rgba, int32_t w, int32_t h) {
        TextureInfo info;
        return Keep(CreateTextureFromRGBA(rgba.data(), w, h, &info));
    }
    TextureObject* Keep(TextureObject* t) {
        m_made.push_back(t);
        return t;
    }
    void Free(TextureObject* t) {
        std::erase(m_made, t);
        FreeTexture(t);
    }

    static void SetMipMode(int32_t mode) {
        g_RenderStateManager.SetSamplerState(0, SS_MIPENABLE, mode);
        g_RenderStateManager.Flush();
    }

    // A level of a texture's GL image through a framebuffer, rows top to bottom.
    static std::vector<Px> ReadLevel(const TextureObject* t, int32_t level, int32_t w, int32_t h) {
        GLuint fb = 0;
        glGenFramebuffers(1, &fb);
        glBindFramebuffer(GL_FRAMEBUFFER, fb);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->texture, level);
        std::vector<uint8_t> raw(size_t(w) * h * 4, 0xEE);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE)
            glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
        glBindFramebuffer(GL_FRAMEBUFFER, RenderTarget_CurrentFrameBuffer());
        glDeleteFramebuffers(1, &fb);
        return Split(raw.data(), w * h);
    }
    static std::vector<Px> Split(const uint8_t* p, int32_t n) {
        std::vector<Px> out;
        for (int32_t i = 0; i < n; ++i) out.push_back({p[i * 4], p[i * 4 + 1], p[i * 4 + 2], p[i * 4 + 3]});
        return out;
    }
    static std::vector<Px> Read(TextureObject* t, int32_t x, int32_t y, int32_t w, int32_t h) {
        uint8_t* p = GR_Texture_ReadPixels(t, x, y, w, h);
        if (!p) return {};
        auto out = Split(p, w * h);
        MM_Free(p);
        return out;
    }
    // Px i is (i, 2i, 3i, 255).
    static std::vector<uint8_t> Ramp(int32_t n) {
        std::vector<uint8_t> px(size_t(n) * 4);
        for (int32_t i = 0; i < n; ++i) {
            px[size_t(i) * 4] = uint8_t(i);
            px[size_t(i) * 4 + 1] = uint8_t(2 * i);
            px[size_t(i) * 4 + 2] = uint8_t(3 * i);
            px[size_t(i) * 4 + 3] = 255;
        }
        return px;
    }
    static std::vector<uint8_t> Raw(uint32_t w, uint32_t h, uint32_t kind, const std::vector<uint8_t>& pixels) {
        std::vector<uint8_t> b = {'R', 'A', 'W', ' '};
        for (uint32_t v : {w, h, kind})
            for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
        b.insert(b.end(), pixels.begin(), pixels.end());
        return b;
    }

    std::vector<TextureObject*> m_made;
};

TEST_F(Textures, FourByOneGetsAveragedLevelsDownToOnePixel) {
    const std::vector<uint8_t> px = {10, 20, 30, 255, 20, 40, 61, 255, 100, 0, 0, 0, 201, 3, 0, 255};
    TextureObject* t = Keep(AllocateTexture(4, 1, 0, 0, 6));
    std::memcpy(t->pixels, px.data(), px.size());
    SetMipMode(1);
    SetTexture(0, t);
    ASSERT_TRUE(t->flags & TEX_HAS_MIPS);
    const std::vector<Px> level1 = ReadLevel(t, 1, 2, 1), level2 = ReadLevel(t, 2, 1, 1);
    EXPECT_EQ(level1[0], (Px{15, 30, 45, 255}));
    EXPECT_EQ(level1[1], (Px{150, 1, 0, 127}));
    EXPECT_EQ(level2[0], (Px{82, 15, 22, 191}));
}

TEST_F(Textures, MipModeTwoThenZeroRecreatesWithoutLevels) {
    const auto px = Ramp(16);
    TextureObject* t = FromData(imagefix::EncodePNGRGBA(px.data(), 4, 4));
    t->flags |= TEX_HAS_PREBUILT_MIPS;
    SetMipMode(2);
    SetTexture(0, t);
    EXPECT_TRUE(t->flags & TEX_HAS_MIPS);
    EXPECT_EQ(Int(GL_TEXTURE_BINDING_2D), GLint(t->texture));
    SetMipMode(0);
    SetTexture(0, t, true);
    EXPECT_FALSE(t->flags & TEX_HAS_MIPS);
    EXPECT_EQ(Read(t, 0, 0, 4, 4), Split(px.data(), 16));
    // Mode 1 mips whatever was made from 8-bit pixels; mode 2 without prebuilt levels does not.
    t->flags &= ~TEX_HAS_PREBUILT_MIPS;
    SetMipMode(2);
    SetTexture(0, t, true);
    EXPECT_FALSE(t->flags & TEX_HAS_MIPS);
    SetMipMode(1);
    RefreshTextureMips(t);
    EXPECT_TRUE(t->flags & TEX_HAS_MIPS);
}

TEST_F(Textures, TheStageCacheBindsOnceAndNullBindsWhite) {
    TextureObject* t = FromRGBA(Ramp(4), 2, 2);
    SetTexture(0, t);
    const int32_t binds = Texture_BindCount();
    SetTexture(0, t);
    EXPECT_EQ(Texture_BindCount(), binds);
    EXPECT_EQ(Int(GL_TEXTURE_BINDING_2D), GLint(t->texture));
    SetTexture(0, nullptr);
    EXPECT_EQ(Texture_BindCount(), binds + 1);
    EXPECT_EQ(TextureStage_Get(0), WhiteTexture());
    EXPECT_EQ(Int(GL_TEXTURE_BINDING_2D), GLint(WhiteTexture()->texture));
    // Freeing a bound texture takes it off every stage and out of the batch.
    SetTexture(3, t);
    GR_Batch.texture = t;
    Free(t);
    EXPECT_EQ(TextureStage_Get(3), nullptr);
    EXPECT_EQ(GR_Batch.texture, nullptr);
}

TEST_F(Textures, AFreeUnderAHoldingBuiltInLeavesTheListAtOnceAndTheMemoryWhenItReturns) {
    TextureObject* t = FromRGBA(Ramp(4), 2, 2);
    std::erase(m_made, t);
    const int32_t before = Texture_Count();
    {
        BuiltinGuard builtin;
        Guard_Hold();
        SetTexture(2, t);
        FreeTexture(t);
        // Out of the list and off every stage at once; the object itself waits.
        EXPECT_EQ(Texture_Count(), before - 1);
        EXPECT_EQ(TextureStage_Get(2), nullptr);
        EXPECT_EQ(Guard_Pending(), 1);
        // The built-in binds what it resolved before the script freed it: still a live object.
        SetTexture(5, t);
        EXPECT_EQ(TextureStage_Get(5), t);
        EXPECT_EQ(Int(GL_TEXTURE_BINDING_2D), GLint(t->texture));
    }
    // Freed when the built-in returned, and forgotten where the built-in had bound it.
    EXPECT_EQ(Guard_Pending(), 0);
    EXPECT_EQ(TextureStage_Get(5), nullptr);
    // Without a holding built-in the free is immediate.
    TextureObject* u = FromRGBA(Ramp(4), 2, 2);
    std::erase(m_made, u);
    {
        BuiltinGuard builtin;
        FreeTexture(u);
        EXPECT_EQ(Guard_Pending(), 0);
    }
}

TEST_F(Textures, RawImagesOfBothKinds) {
    SetMipMode(1);
    // Kind 1: 4-4-4-4, never mip-mapped, and no pixels to read.
    const std::vector<uint8_t> p4444 = {0xF0, 0x0F, 0x0F, 0xF0, 0x00, 0xFF, 0xFF, 0x00};  // 2 x 2
    TextureInfo info;
    TextureObject* t = FromData(Raw(2, 2, 1, std::vector<uint8_t>(p4444.begin(), p4444.end())), false, &info);
    EXPECT_EQ(info.format, 11);
    EXPECT_EQ(info.bitsPerPixel, 16);
    EXPECT_EQ(info.width, 2);
    SetTexture(0, t);
    EXPECT_EQ(t->format, 11);
    EXPECT_FALSE(t->flags & (TEX_HAS_MIPS | TEX_FROM_RGBA8));
    EXPECT_NE(t->texture, GL_NAME_NONE);
    EXPECT_EQ(Read(t, 0, 0, 1, 1), (std::vector<Px>{{0, 255, 255, 0}}));  // 0x0FF0: r 0, g f, b f, a 0
    TexturePixelsRelease release;
    int32_t w, h;
    EXPECT_EQ(GetTexturePixels(t, &release, &w, &h), nullptr);
    g_TextureGlobalScale = 2;  // the read goes through the source, which has none to give
    EXPECT_EQ(GR_Texture_ReadPixels(t, 0, 0, 1, 1), nullptr);
    g_TextureGlobalScale = 1;

    // Other kinds: 8-bit RGBA from offset 16, mip-mapped in mode 1, pixels read from the source.
    const auto px = Ramp(4);
    TextureObject* u = FromData(Raw(2, 2, 0, px), false, &info);
    EXPECT_EQ(info.format, 6);
    SetTexture(0, u);
    EXPECT_TRUE(u->flags & TEX_HAS_MIPS);
    EXPECT_EQ(Read(u, 0, 0, 2, 2), Split(px.data(), 4));
    uint8_t* pixels = GetTexturePixels(u, &release, &w, &h);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels, u->source + 16);
    EXPECT_EQ(release, TexturePixelsRelease::Nothing);

    // Data shorter than header plus pixels are refused: no GL texture.
    gltest::ConsoleLines lines;
    TextureObject* cut = FromData(Raw(2, 2, 0, std::vector<uint8_t>(px.begin(), px.end() - 1)));
    SetTexture(0, cut);
    // A failed upload binds a transparent stand-in and is not tried again.
    EXPECT_TRUE(cut->flags & TEX_UPLOAD_FAILED);
    EXPECT_TRUE(lines.Has("UploadTexture :: raw image data are shorter than their header says (31 bytes)")) << lines.All();
    EXPECT_EQ(GetTexturePixels(cut, &release, &w, &h), nullptr);
    TextureObject* huge = FromData(Raw(0xFFFFFFFFu, 0xFFFFFFFFu, 0, px));
    SetTexture(0, huge);
    EXPECT_TRUE(huge->flags & TEX_UPLOAD_FAILED);
}

// Raw headers a package may hold that promise no pixel bytes or rows GL would pad: neither may make
// the upload read past the data.
TEST_F(Textures, RawSizesNeverReadPastTheData) {
    SetMipMode(1);
    for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{0, 8}, {8, 0}, {0x80000000u, 0}}) {
        TextureObject* t = FromData(Raw(w, h, 0, {}));
        SetTexture(0, t);
        EXPECT_FALSE(t->flags & TEX_HAS_MIPS) << w << " x " << h;
    }
    // 4-4-4-4 rows of an odd width are not a multiple of four bytes: 3 x 3 is 18 bytes, no padding.
    std::vector<uint8_t> p4444(18);
    for (size_t i = 0; i < p4444.size(); ++i) p4444[i] = uint8_t(i * 17);
    TextureObject* odd = FromData(Raw(3, 3, 1, p4444));
    SetTexture(0, odd);
    ASSERT_NE(odd->texture, GL_NAME_NONE);
    // Pixel 8 is bytes 16 and 17 (0x10, 0x21): 0x2110 is r 2, g 1, b 1, a 0. Padded rows would
    // have taken bytes 20 and 21 and read two bytes past the data.
    EXPECT_EQ(Read(odd, 2, 2, 1, 1), (std::vector<Px>{{34, 17, 17, 0}}));
}

TEST_F(Textures, EncodedSourcesAndTheirMessages) {
    const auto px = Ramp(6 * 4);
    TextureInfo info;
    TextureObject* q = FromData(kit::PackQOIF(kit::EncodeQOIF(px.data(), 6, 4)), true, &info);
    EXPECT_EQ(info.width, 6);
    EXPECT_EQ(info.height, 4);
    EXPECT_EQ(Read(q, 0, 0, 6, 4), Split(px.data(), 24));  // read from the source: no GL texture yet
    SetTexture(0, q);
    EXPECT_TRUE(q->flags & TEX_NPOT);
    EXPECT_EQ(Read(q, 1, 1, 2, 2), (std::vector<Px>{Split(px.data(), 24)[7], Split(px.data(), 24)[8],
                                                       Split(px.data(), 24)[13], Split(px.data(), 24)[14]}));

    // A PNG page halved for the texture scale still reads back at full size from its source.
    g_TextureGlobalScale = 2;
    TextureObject* p = FromData(imagefix::EncodePNGRGBA(px.data(), 6, 4), true, &info);
    EXPECT_EQ(info.width, 6);
    SetTexture(0, p);
    EXPECT_EQ(p->width, 3);
    EXPECT_EQ(p->height, 2);
    EXPECT_EQ(Read(p, 4, 2, 3, 1), (std::vector<Px>{Split(px.data(), 24)[16], Split(px.data(), 24)[17], {0, 0, 0, 0}}));
    // ... unless it may not be scaled.
    TextureObject* whole = FromData(imagefix::EncodePNGRGBA(px.data(), 6, 4), false);
    SetTexture(0, whole);
    EXPECT_EQ(whole->width, 6);
    g_TextureGlobalScale = 1;

    gltest::ConsoleLines lines;
    TextureObject* unknown = FromData({'J', 'U', 'N', 'K', 1, 2, 3});
    EXPECT_EQ(unknown->width, 0);
    SetTexture(0, unknown);
    TexturePixelsRelease release;
    int32_t w, h;
    EXPECT_EQ(GetTexturePixels(unknown, &release, &w, &h), nullptr);
    std::vector<uint8_t> badPNG = imagefix::EncodePNGRGBA(px.data(), 6, 4);
    badPNG.resize(badPNG.size() - 20);
    TextureObject* png = FromData(badPNG);
    SetTexture(0, png);
    std::vector<uint8_t> badQ = kit::EncodeQOIF(px.data(), 6, 4);
    badQ.resize(14);
    TextureObject* qoif = FromData(badQ);
    SetTexture(0, qoif);
    std::vector<uint8_t> pvr(52 + 8 * 8 / 2, 0);
    pvr[4] = pvr[8] = 8;
    std::memcpy(&pvr[44], "PVR!", 4);
    TextureObject* pv = FromData(pvr, false, &info);
    EXPECT_EQ(info.width, 8);
    SetTexture(0, pv);
    EXPECT_TRUE(pv->flags & TEX_UPLOAD_FAILED);
    EXPECT_TRUE(png->flags & TEX_UPLOAD_FAILED);
    EXPECT_EQ(lines.Lines(), (std::vector<std::string>{
                                 "FAILED: Unknown texture format. 4b4e554a",
                                 "FAILED",
                                 "ReadPNG :: a PNG error occured",
                                 "LoadTextureFromPNG :: a PNG error occured",
                                 "LoadTextureFromQOIF :: a QOIF error occured",
                                 "UploadTexture :: PVRTC textures are not supported by this device",
                             }));
}

TEST_F(Textures, ReleasedTexturesAreMadeAgainOnTheirNextBind) {
    const auto px = Ramp(4);
    TextureObject* t = FromRGBA(px, 2, 2);
    SetTexture(0, t);
    EXPECT_TRUE(t->flags & TEX_FETCHED);
    ReleaseTextureGL(t);
    EXPECT_EQ(t->texture, GL_NAME_NONE);
    EXPECT_FALSE(t->flags & TEX_FETCHED);
    EXPECT_EQ(TextureStage_Get(0), nullptr);
    SetTexture(0, t);
    EXPECT_TRUE(t->flags & TEX_FETCHED);
    EXPECT_EQ(Read(t, 0, 0, 2, 2), Split(px.data(), 4));
}

TEST_F(Textures, SizesWithoutNonPowerOfTwoSupport) {
    const GR_CapabilitiesRecord saved = GR_Capabilities;
    GR_Capabilities.npot = false;
    GR_Capabilities.maxTextureSize = 4096;
    const struct {
        int32_t w, h, ew, eh;
        bool npot;
    } cases[] = {{300, 200, 300, 200, true}, {3000, 100, 1500, 100, true}, {5000, 2048, 2048, 2048, false}, {256, 64, 256, 64, false}};
    for (const auto& c : cases) {
        TextureObject* t = Keep(AllocateTexture(c.w, c.h, 0, ALLOC_RENDER_TARGET, 6));
        EXPECT_EQ(t->width, c.ew) << c.w;
        EXPECT_EQ(t->height, c.eh) << c.w;
        EXPECT_EQ(bool(t->flags & TEX_NPOT), c.npot) << c.w;
    }
    GR_Capabilities.npot = saved.npot;
    GR_Capabilities.maxTextureSize = saved.maxTextureSize;
}

TEST_F(Textures, ARenderTargetClearsAndReadsBack) {
    TextureObject* t = Keep(AllocateTexture(8, 4, 0, ALLOC_RENDER_TARGET | ALLOC_WITH_DEPTH, 6));
    EXPECT_EQ(t->flags & (TEX_DEPTH | TEX_DEPTH2), uint32_t(TEX_DEPTH | TEX_DEPTH2));
    if (GR_Capabilities.packedDepthStencil) {
        glBindRenderbuffer(GL_RENDERBUFFER, t->depthBuffer);
        GLint format = 0;
        glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_INTERNAL_FORMAT, &format);
        EXPECT_EQ(format, GL_DEPTH24_STENCIL8_OES);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
    }
    // Made cleared to transparent black.
    EXPECT_EQ(Read(t, 0, 0, 1, 1), (std::vector<Px>{{0, 0, 0, 0}}));
    const uint32_t screen = RenderTarget_CurrentFrameBuffer();
    ASSERT_TRUE(PushRenderTarget());
    ASSERT_TRUE(SetRenderTarget(0, t));
    EXPECT_EQ(GR_TargetYSign, -1);
    EXPECT_EQ(Int(GL_FRAMEBUFFER_BINDING), GLint(t->framebuffer));
    EXPECT_EQ(GR_TargetWidth, 8);
    GR_D3D_SetViewport(0, 0, 8, 4);
    GR_D3D_Clear(0xFF204080u, 0, 7, 1.0f);
    uint8_t* p = GR_Surface_ReadPixels(t, 7, 3, 1, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Split(p, 1)[0], (Px{0x80, 0x40, 0x20, 0xFF}));
    MM_Free(p);
    EXPECT_EQ(Int(GL_FRAMEBUFFER_BINDING), GLint(t->framebuffer));
    ASSERT_TRUE(PopRenderTarget());
    EXPECT_EQ(GR_TargetYSign, 1);
    EXPECT_EQ(RenderTarget_CurrentFrameBuffer(), screen);
    EXPECT_EQ(Int(GL_FRAMEBUFFER_BINDING), GLint(screen));
    EXPECT_EQ(GR_TargetWidth, 64);
    EXPECT_EQ(Read(t, 2, 1, 1, 1), (std::vector<Px>{{0x80, 0x40, 0x20, 0xFF}}));
    // An empty texture object and slots past the first change nothing.
    TextureObject* empty = Keep(AllocateTexture(0, 0, 0, 0, 6));
    EXPECT_TRUE(SetRenderTarget(0, empty));
    EXPECT_FALSE(SetRenderTarget(1, t));
    EXPECT_EQ(RenderTarget_CurrentFrameBuffer(), screen);
}

TEST_F(Textures, TheHundredthPushIsRefused) {
    for (int i = 0; i < 99; ++i) ASSERT_TRUE(PushRenderTarget()) << i;
    EXPECT_EQ(RenderTarget_CurrentIndex(), 99);
    EXPECT_FALSE(PushRenderTarget());
    for (int i = 0; i < 99; ++i) ASSERT_TRUE(PopRenderTarget()) << i;
    EXPECT_FALSE(PopRenderTarget());
    EXPECT_EQ(RenderTarget_CurrentIndex(), 0);
}

TEST_F(Textures, WritePixelsClipsToTheTexture) {
    TextureObject* t = FromRGBA(std::vector<uint8_t>(16 * 2 * 4, 0), 16, 2);
    SetTexture(0, t);
    const auto src = Ramp(4 * 2);  // 4 x 2: row 0 is pixels 0-3, row 1 pixels 4-7
    const auto s = Split(src.data(), 8);
    const Px zero = {0, 0, 0, 0};
    GR_Texture_WritePixels(src.data(), t, -2, 0, 4, 2);
    auto got = Read(t, 0, 0, 3, 2);
    EXPECT_EQ(got, (std::vector<Px>{s[2], s[3], zero, s[6], s[7], zero}));
    GR_Texture_WritePixels(src.data(), t, 14, -1, 4, 2);  // right and top edges
    got = Read(t, 13, 0, 3, 2);
    EXPECT_EQ(got, (std::vector<Px>{zero, s[4], s[5], zero, zero, zero}));
    GR_Texture_WritePixels(src.data(), t, 5, 0, 4, 2);  // whole, one call
    EXPECT_EQ(Read(t, 5, 1, 4, 1), (std::vector<Px>{s[4], s[5], s[6], s[7]}));
    GR_Texture_WritePixels(src.data(), t, 16, 0, 4, 2);  // nothing visible
    GR_Texture_WritePixels(src.data(), t, -4, 0, 4, 2);
    EXPECT_EQ(Read(t, 0, 0, 1, 1), (std::vector<Px>{s[2]}));
}

TEST_F(Textures, CPUPixelsCopiesAndRegions) {
    TextureObject* t = Keep(AllocateTexture(4, 2, 0, 0, 6));
    std::memset(t->pixels, 0x77, 4 * 2 * 4);
    const auto src = Ramp(3);  // one row of three: the rest is cleared
    EXPECT_TRUE(CopyPixelsToTexture(t, 3, 1, src.data()));
    ASSERT_NE(t->texture, GL_NAME_NONE);
    const Px zero = {0, 0, 0, 0};
    const auto s = Split(src.data(), 3);
    EXPECT_EQ(Read(t, 0, 0, 4, 2), (std::vector<Px>{s[0], s[1], s[2], zero, zero, zero, zero, zero}));
    t->pixels[(1 * 4 + 3) * 4] = 99;  // pixel (3, 1)
    t->pixels[0] = 42;
    UpdateTextureRegion(t, 2, 1, 10, 10);
    const auto got = Read(t, 0, 0, 4, 2);
    EXPECT_EQ(got[7], (Px{99, 0, 0, 0}));
    EXPECT_EQ(got[0], s[0]);  // outside the region: not sent again
    EXPECT_EQ(GR_Texture_ReadPixels(t, 0, 0, 0, 1), nullptr);
}

}  // namespace

}  // namespace TexturesM_test
