// The graphics device on a real GL ES context: capability detection (Mesa's and fed strings), clears
// read back as pixels under the viewport and scissor rules, start-up sizes, pixel read-back at and
// beyond the framebuffer's edges, the frame's present request, a restart's white texture, and the
// clear that draws a quad.
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"

#include <climits>
#include <cstring>

#include "Files/Graphics_API/CommonOpenGL/GLTestContext.h"
#include "Files/Run/Run_Command.h"
#include "Files/Support/Support_DsMap.h"
#include "Platform/MemoryManager.h"
#include "Platform/RValue.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/ShapesM.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_DebugOverlay.h"
#include "ios/RunnerViewController.h"

namespace Graphics_FunctionsM_test {

namespace {

using gltest::ConsoleLines;
using gltest::GLTest;
using Colour = std::vector<int>;

// Channels run r, g, b, a, as Pixel returns them. The packed colour arguments hold red in the
// lowest byte, so 0xFF0000FF reads back as kRed and 0xFFFF0000 as kBlue.
const Colour kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255}, kBlack{0, 0, 0, 255};

// Keeps the default 1024x768 display, and the edge coordinates and clamped sizes written into its
// tests rely on that size.
class DeviceTest : public GLTest {};

TEST_F(DeviceTest, MesaIsDetectedAsThreeTwoWithEveryCapabilityLine) {
    ConsoleLines console;
    // SetUp has already started the device, so detection runs a second time here to get its lines
    // into the capture.
    GR_OpenGL_DetectCapabilities();
    EXPECT_EQ(GR_Capabilities.major, 3);
    EXPECT_EQ(GR_Capabilities.minor, 2);
    EXPECT_TRUE(GR_Capabilities.vbo && GR_Capabilities.npot && GR_Capabilities.depth24);
    EXPECT_TRUE(GR_Capabilities.packedDepthStencil && GR_Capabilities.stencil8 && GR_Capabilities.derivatives);
    EXPECT_TRUE(GR_Capabilities.anisotropy);
    EXPECT_EQ(GR_Capabilities.maxAnisotropy, 16);
    EXPECT_GE(GR_Capabilities.maxTextureSize, 2048);
    // The order matters, and the non-power-of-two capability is reported twice: once near the
    // start and once more, through the extension, at the end.
    const std::vector<std::string> expected = {
        "OpenGL: VBOs supported",
        "OpenGL: Non-power-of-two textures supported",
        "OpenGL: 24bit depth supported",
        "OpenGL: packed 24bit depth/8bit stencil supported",
        "OpenGL: seperate 8bit stencil supported",
        "Anisotropic filtering supported, max aniso 16",
        "OpenGL: Non-power-of-two textures supported (through extension)",
    };
    const auto& lines = console.Lines();
    // ASSERT rather than EXPECT, because the indexing and the begin() + 3 below would run past the
    // end of a shorter list.
    ASSERT_GE(lines.size(), 3u + expected.size()) << console.All();
    // rfind with position 0 can only match at the start, so this is a prefix test; the driver's
    // text after it may vary.
    EXPECT_EQ(lines[0].rfind("OpenGL: version string OpenGL ES 3.2 Mesa", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("OpenGL: vendor string ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("OpenGL GLSL: version string ", 0), 0u) << lines[2];
    // Comparing the whole tail makes an extra, repeated or reordered line fail as well as a
    // missing one.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()), expected) << console.All();
}

// Detection is fed strings instead of asking GL, so versions the host does not have can be tried.
// The 3.1 string is expected to come out as 1.0 with neither capability line, while 3.2 keeps its
// own numbers.
TEST_F(DeviceTest, FedVersionStringsGiveTheirVersionsAndOnlyTheirLines) {
    struct Case {
        const char* version;
        const char* glsl;
        int major, minor;
        bool vboLine, npotLine;
    } cases[] = {
        {"OpenGL ES-CM 1.1", "1.0", 1, 1, true, false},
        {"OpenGL ES 2.0 Apple", "OpenGL ES GLSL ES 1.00", 2, 0, true, true},
        {"OpenGL ES 3.1", "OpenGL ES GLSL ES 3.10", 1, 0, false, false},
        {"OpenGL ES 3.2 Mesa 22", nullptr, 3, 2, true, true},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case, so a line printed for an earlier string cannot satisfy
        // this one.
        ConsoleLines console;
        // The null extension string is a case of its own: detection has to cope with it and report
        // nothing from extensions.
        GR_OpenGL_DetectCapabilitiesFrom({c.version, "Vendor", c.glsl, nullptr, 4096});
        EXPECT_EQ(GR_Capabilities.major, c.major) << c.version;
        EXPECT_EQ(GR_Capabilities.minor, c.minor) << c.version;
        EXPECT_EQ(console.Has("OpenGL: VBOs supported"), c.vboLine) << c.version;
        EXPECT_EQ(console.Has("OpenGL: Non-power-of-two textures supported"), c.npotLine) << c.version;
        EXPECT_EQ(GR_Capabilities.npot, c.npotLine) << c.version;
        // Without an extension string nothing comes from extensions.
        EXPECT_FALSE(GR_Capabilities.depth24 || GR_Capabilities.anisotropy || GR_Capabilities.derivatives) << c.version;
        EXPECT_EQ(GR_Capabilities.maxTextureSize, 4096);
        if (!c.glsl) {
            EXPECT_TRUE(console.Has("Error finding GLSL version, using 0")) << console.All();
            EXPECT_STREQ(GR_Capabilities.glslVersion, "0");
        } else {
            EXPECT_TRUE(console.Has(std::string("OpenGL GLSL: version string ") + c.glsl));
        }
    }
    // The separate stencil comes from the extension on a version 1 context.
    GR_OpenGL_DetectCapabilitiesFrom({"OpenGL ES-CM 1.1", "V", "1", "GL_OES_stencil8 GL_OES_depth24", 2048});
    EXPECT_TRUE(GR_Capabilities.stencil8 && GR_Capabilities.depth24);
    // Neither version 1.1 nor the two extensions listed bring non-power-of-two textures.
    EXPECT_FALSE(GR_Capabilities.npot);
}

TEST_F(DeviceTest, ClearAlphaClampsAndLandsInTheTopByte) {
    // The colour carries no alpha byte; alpha comes from the second argument, where 1.7 is clamped
    // to 1 and stored as 255.
    GR_Draw_ClearAlpha(0x0000FF, 1.7f);
    EXPECT_EQ(Pixel(0, 0), kRed);
    EXPECT_EQ(Pixel(1023, 767), kRed);
    GR_Draw_ClearAlpha(0xFF0000, -1.0f);
    // The extra parentheses are needed because the macro would otherwise split its arguments at
    // the commas inside the braces.
    EXPECT_EQ(Pixel(500, 400), (Colour{0, 0, 255, 0}));
    GR_Draw_ClearAlpha(0x00FF00, 0.5f);
    // 0.5 * 255 = 127.5 is cut down to 127, not rounded up to 128.
    EXPECT_EQ(Pixel(5, 5), (Colour{0, 255, 0, 127}));
}

TEST_F(DeviceTest, AViewportThatMissesColumnsKeepsThemScissored) {
    GR_Draw_Clear(0xFF0000FF);
    // This viewport spans columns 10 to 1033, so it runs past the right edge yet leaves columns 0
    // to 9 uncovered. The clear must stay inside it, although its width equals the display's.
    GR_D3D_SetViewport(10, 0, 1024, 768);
    GR_Draw_Clear(0xFFFF0000);
    // Columns 9 and 10 are the two sides of the boundary, so a scissor that is off by one shows
    // here.
    for (int x : {0, 5, 9}) EXPECT_EQ(Pixel(x, 300), kRed) << x;
    for (int x : {10, 500, 1023}) EXPECT_EQ(Pixel(x, 300), kBlue) << x;
}

TEST_F(DeviceTest, AViewportOverTheTopHalfClearsTheTopRows) {
    GR_Draw_Clear(0xFF0000FF);
    // Viewport y counts from the top while GL counts from the bottom, so the GL rectangle starts
    // at 768 - 0 - 384 = 384. Without the flip the lower half would turn blue.
    GR_D3D_SetViewport(0, 0, 1024, 384);
    GR_Draw_Clear(0xFFFF0000);
    EXPECT_EQ(Pixel(0, 0), kBlue);
    EXPECT_EQ(Pixel(700, 383), kBlue);
    EXPECT_EQ(Pixel(700, 384), kRed);
    EXPECT_EQ(Pixel(0, 767), kRed);
}

TEST_F(DeviceTest, ClearWithNoFlagsOrNoDeviceDoesNothingNotEvenAFlush) {
    GR_Draw_Clear(0xFF0000FF);
    // Leaves a change pending in the manager without applying it; whether it is still pending
    // later shows whether a flush took place.
    g_RenderStateManager.SetRenderState(RS_ZFUNC, 2);
    ASSERT_NE(g_RenderStateManager.AnyDirty(), 0u);
    GR_D3D_Clear(0xFFFF0000, 0, 0, 1.0f);
    EXPECT_NE(g_RenderStateManager.AnyDirty(), 0u) << "a flush applied the pending state";

    GR_DeviceReady = false;
    // The flags are nonzero here, so only the cleared ready flag can stop this call.
    GR_D3D_Clear(0xFFFF0000, 0, 7, 1.0f);
    GR_Draw_ClearAlpha(0xFF0000, 1.0f);
    // Set again before the pixel read and TearDown, which need the device.
    GR_DeviceReady = true;
    EXPECT_NE(g_RenderStateManager.AnyDirty(), 0u);
    // GL still holds the earlier depth function, since the pending value 2, which becomes GL_LESS
    // below, has not been applied.
    EXPECT_EQ(Int(GL_DEPTH_FUNC), GL_LEQUAL);
    EXPECT_EQ(Pixel(3, 3), kRed);
    // A real clear flushes first, and its own states go back on the stack's pop.
    GR_D3D_Clear(0xFF000000, 0, 1, 1.0f);
    EXPECT_EQ(Int(GL_DEPTH_FUNC), GL_LESS);
    // Blending is on again and the state stack is empty, so the clear's pushes and pops balance.
    EXPECT_EQ(g_RenderStateManager.GetRenderState(RS_ALPHABLENDENABLE), 1);
    EXPECT_EQ(g_RenderStateManager.StackDepth(), 0);
    EXPECT_EQ(Pixel(3, 3), kBlack);
}

TEST_F(DeviceTest, InitClampsTheRenderSizeButCoversTheWholeDisplay) {
    struct Case {
        // Each axis is clamped by itself: 3000x100 becomes 1024x100, and 2000x2000 becomes
        // 1024x768. Sizes that fit are kept.
        int32_t w, h, renderW, renderH;
    } cases[] = {{2000, 2000, 1024, 768}, {640, 480, 640, 480}, {1024, 768, 1024, 768}, {3000, 100, 1024, 100}};
    for (const Case& c : cases) {
        ASSERT_TRUE(GR_D3D_Init(nullptr, c.w, c.h, 0));
        int32_t w, h, vx, vy, vw, vh;
        GR_D3D_GetRenderSize(&w, &h);
        EXPECT_EQ(w, c.renderW) << c.w;
        EXPECT_EQ(h, c.renderH) << c.h;
        GR_D3D_GetViewport(&vx, &vy, &vw, &vh);
        // The viewport, view and target follow the display, not the render size, so they stay at
        // 1024x768 even for the 640x480 case.
        EXPECT_EQ((std::vector<int>{vx, vy, vw, vh}), (std::vector<int>{0, 0, 1024, 768}));
        float view[5];
        GR_D3D_GetCurrentView(view);
        EXPECT_EQ((std::vector<float>(view, view + 5)), (std::vector<float>{0, 0, 1024, 768, 0}));
        EXPECT_EQ(GR_TargetWidth, 1024);
        EXPECT_EQ(GR_TargetHeight, 768);
        GR_D3D_Finish();
    }
}

TEST_F(DeviceTest, RenderSizeChangesMoveTheViewportAndTheSameSizeDoesNothing) {
    GR_D3D_Finish();
    // Restarts at a size below the display's, so that the next call can ask for exactly the
    // current size.
    GR_D3D_Init(nullptr, 640, 480, 0);
    g_RenderStateManager.SetRenderState(RS_ZFUNC, 2);
    GR_D3D_SetRenderSize(640, 480);
    EXPECT_NE(g_RenderStateManager.AnyDirty(), 0u) << "the same size flushed";
    // The width fits and is taken as given; the height of 2000 is clamped to the display's 768.
    GR_D3D_SetRenderSize(320, 2000);
    int32_t w, h, vx, vy, vw, vh;
    GR_D3D_GetRenderSize(&w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 768);
    GR_D3D_GetViewport(&vx, &vy, &vw, &vh);
    EXPECT_EQ((std::vector<int>{vx, vy, vw, vh}), (std::vector<int>{0, 0, 320, 768}));
    // A real size change flushes, so the depth function left pending above has now been applied.
    EXPECT_EQ(g_RenderStateManager.AnyDirty(), 0u);
}

TEST_F(DeviceTest, ReadScreenPixelsRefusesEmptyAndHugeBlocksAndZeroesWhatLiesOutside) {
    // The large pairs guard the size calculation: 0x10000 * 0x10000 is 2^32, which wraps to 0 in
    // 32 bits and would look like a tiny block.
    for (auto [w, h] : {std::pair{0, 5}, {5, 0}, {-1, 4}, {4, -7}, {0x10000, 0x10000}, {0x7FFFFFFF, 0x7FFFFFFF}})
        EXPECT_EQ(GR_D3D_ReadScreenPixels(0, 0, w, h), nullptr) << w << "x" << h;
    GR_Draw_Clear(0xFF0000FF);
    // A 4x4 block over the top-left corner: only its bottom-right 2x2 lies on the display.
    uint8_t* p = GR_D3D_ReadScreenPixels(-2, -2, 4, 4);
    ASSERT_NE(p, nullptr);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // Four bytes a pixel and four pixels a row: block pixel (2, 2) starts at byte (2 * 4 +
            // 2) * 4 = 40.
            const uint8_t* q = p + (y * 4 + x) * 4;
            // The block starts at -2, so block column 2 is display column 0; columns and rows 0
            // and 1 lie outside and must be zero in all four channels.
            const bool inside = x >= 2 && y >= 2;
            EXPECT_EQ((Colour{q[0], q[1], q[2], q[3]}), inside ? kRed : (Colour{0, 0, 0, 0})) << x << "," << y;
        }
    // The caller owns the returned block and has to release it with MM_Free.
    MM_Free(p);
    // Wholly outside: all zero, and the single pixel reads 0.
    p = GR_D3D_ReadScreenPixels(2000, 2000, 3, 3);
    ASSERT_NE(p, nullptr);
    // 3 x 3 pixels of 4 bytes make 36 bytes.
    for (int i = 0; i < 36; ++i) EXPECT_EQ(p[i], 0);
    MM_Free(p);
    EXPECT_EQ(GR_D3D_ReadScreenPixel(-1, 0), 0u);
    EXPECT_EQ(GR_D3D_ReadScreenPixel(1023, 767), 0xFF0000FFu);
}

TEST_F(DeviceTest, ReadScreenPixelsGivesRowsTopDown) {
    GR_Draw_Clear(0xFF0000FF);
    // A viewport one row high makes only display row 0 blue, so two rows read from the top must
    // come back blue first, then red. glReadPixels delivers rows bottom first, so they have to be
    // reversed on the way.
    GR_D3D_SetViewport(0, 0, 1024, 1);
    GR_Draw_Clear(0xFFFF0000);
    uint8_t* p = GR_D3D_ReadScreenPixels(100, 0, 1, 2);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((Colour{p[0], p[1], p[2], p[3]}), kBlue);
    EXPECT_EQ((Colour{p[4], p[5], p[6], p[7]}), kRed);
    MM_Free(p);
}

TEST_F(DeviceTest, FramesOpenAndCloseTheSceneAndOnlyAPresentingEndRequestsAPresent) {
    EXPECT_TRUE(Start_Frame());
    EXPECT_TRUE(GR_D3D_SceneOpen());
    EXPECT_FALSE(GR_D3D_PresentRequested()) << "the scene's start clears the request";
    EXPECT_EQ(TextureStage_Get(0), WhiteTexture()) << "the white texture is bound on the current stage";
    EXPECT_TRUE(End_Frame(false));
    EXPECT_FALSE(GR_D3D_SceneOpen());
    EXPECT_FALSE(GR_D3D_PresentRequested());
    // Closing the frame leaves no stage current on the manager's side, and GL itself goes back to
    // unit 0.
    EXPECT_EQ(TextureStage_Active(), -1);
    EXPECT_EQ(Int(GL_ACTIVE_TEXTURE), GL_TEXTURE0);
    Start_Frame();
    EXPECT_TRUE(End_Frame(true));
    EXPECT_TRUE(GR_D3D_PresentRequested());
    // Closing a closed scene is ignored; without a device nothing happens and the answer is false.
    GR_D3D_EndScene();
    GR_DeviceReady = false;
    EXPECT_FALSE(Start_Frame());
    EXPECT_FALSE(GR_D3D_SceneOpen());
    EXPECT_FALSE(End_Frame(true));
    // Restored so that TearDown finishes and releases a device that counts as ready.
    GR_DeviceReady = true;
}

TEST_F(DeviceTest, ARestartedDeviceMakesTheWhiteTexturesOnceMore) {
    // Counts are taken relative to what SetUp and earlier tests in the same process have already
    // made.
    const int32_t made = WhiteTexture_CreateCount();
    ASSERT_NE(GR_WhiteTexture, -1);
    ASSERT_NE(GR_WhiteTexturePage, nullptr);
    const int32_t textures = Texture_Count();
    for (int round = 1; round <= 2; ++round) {
        // Shutdown takes two steps: Finish drops the white texture's handle, and
        // ReleaseDeviceObjects must follow before the texture count is checked.
        GR_D3D_Finish();
        EXPECT_EQ(GR_WhiteTexture, -1);
        GR_D3D_ReleaseDeviceObjects();
        EXPECT_EQ(Texture_Count(), textures - 2) << "the 16x16 white texture and the 1x1 white page go";
        EXPECT_EQ(WhiteTexture(), nullptr);
        ASSERT_TRUE(GR_D3D_Init(nullptr, 640, 480, 0));
        // Exactly one more creation for each restart: a second one would show as a count that is
        // too high, a skipped one as too low.
        EXPECT_EQ(WhiteTexture_CreateCount(), made + round);
        EXPECT_NE(GR_WhiteTexture, -1);
        EXPECT_NE(GR_WhiteTexturePage, nullptr);
        EXPECT_EQ(Texture_Count(), textures);
    }
}

TEST_F(DeviceTest, AStartUpWithoutTheCleanUpMakesTheWhitePageAfresh) {
    const int32_t textures = Texture_Count();
    for (int i = 0; i < 3; ++i) {
        // Init runs again with no Finish or release in between, so it has to dispose of the
        // previous white page itself or the count would grow each round.
        ASSERT_TRUE(GR_D3D_Init(nullptr, 640, 480, 0));
        EXPECT_EQ(Texture_Count(), textures) << "the old white page's texture was left behind";
        ASSERT_NE(GR_WhiteTexturePage, nullptr);
        // The handle must lead to the new page; a stale entry would still give the old one.
        EXPECT_EQ(GR_Texture_Get(GR_WhiteTexture, 0, 0, 0, 1), GR_WhiteTexturePage);
    }
}

TEST_F(DeviceTest, DisplayResetClearsAndReappliesEveryState) {
    GR_Draw_Clear(0xFF0000FF);
    glDisable(GL_BLEND);  // behind the manager's back: only a forced flush puts it back
    EXPECT_TRUE(GR_D3D_Reset());
    EXPECT_EQ(Pixel(10, 10), (Colour{0, 0, 0, 0}));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
}

TEST_F(DeviceTest, InfoMapGetsTheGLStringsAndTheTextureSizeLimit) {
    // A null map must be accepted without a crash.
    GR_D3D_GetInfo(nullptr);
    CDsMap* map = new CDsMap();
    GR_D3D_GetInfo(map);
    EXPECT_EQ(map->Size(), 6);
    RValue key;
    RValue_InitString(&key, "GL_VERSION");
    DsMapEntry* e = map->Find(&key);
    // EXPECT lets the test carry on after a failure, so the key and the map are still released.
    EXPECT_NE(e, nullptr);
    RValue_Free(&key);
    RValue_InitString(&key, "GL_MAX_TEXTURE_SIZE");
    EXPECT_NE(map->Find(&key), nullptr);
    RValue_Free(&key);
    DsMap_Discard(map);
}

// With -intel the target is cleared by drawing a quad: colour alone leaves the depth buffer as it
// was, depth goes in only when asked for, and the matrices, states and program come back unchanged.
class QuadClearTest : public GLTest {
protected:
    int32_t Width() const override { return 32; }
    int32_t Height() const override { return 32; }
    void SetUp() override {
        GLTest::SetUp();
        // Set after the base SetUp, so the device starts with the flags off and only the test body
        // clears by quad.
        g_CommandLine.intelFlag1 = g_CommandLine.intelFlag2 = true;
    }
    void TearDown() override {
        // The command line is global to the process; left on, the flags would change how later
        // tests clear.
        g_CommandLine.intelFlag1 = g_CommandLine.intelFlag2 = false;
        GLTest::TearDown();
    }
    // A blue rectangle over the top-left corner at draw depth 0, kept only where it passes LEQUAL.
    static void DepthTestedRectangle() {
        // The rectangle covers (5, 5) but not (20, 20), so the callers can use the second point as
        // an untouched control.
        GR_SetDepth(0);
        GR_Draw_SetAlpha(1);
        g_RenderStateManager.SetRenderState(RS_ZENABLE, 1);
        GR_Draw_SetColour(0xFF0000);
        GR_Draw_Rectangle(false, 0, 0, 9, 9);
        // Submits the rectangle while the depth test is still on; the second flush below comes
        // after it is switched off.
        GR_Batch_Flush();
        g_RenderStateManager.SetRenderState(RS_ZENABLE, 0);
        GR_Batch_Flush();
    }
};

TEST_F(QuadClearTest, ColourOnlyLeavesTheDepthBufferAsItWas) {
    struct Case {
        uint32_t flags;
        Colour expected;  // at (5, 5) after the depth-tested rectangle
    } cases[] = {
        // Depth 1.0 from the first clear stays: the rectangle (window depth 0.75) passes.
        {1, kBlue},
        // The quad's depth 0 (window depth 0.5) is written: the rectangle fails against it.
        {3, kRed},
    };
    for (const Case& c : cases) {
        // Resets colour and depth to black and 1.0 for each case, so the depth written by one case
        // cannot decide the next.
        GR_D3D_Clear(0xFF000000u, 0, 3, 1.0f);
        EXPECT_EQ(Pixel(5, 5), kBlack);
        // Depth 0.0 is passed in both cases, but only flags 3 may store it. With flags 1 the
        // rectangle compares 0.75 <= 1.0 and draws; with flags 3 it compares 0.75 <= 0.5 and is
        // rejected.
        GR_D3D_Clear(0xFF0000FFu, 0, c.flags, 0.0f);
        EXPECT_EQ(Pixel(5, 5), kRed) << c.flags;
        EXPECT_EQ(Pixel(31, 31), kRed) << "the quad covers the whole target";
        DepthTestedRectangle();
        EXPECT_EQ(Pixel(5, 5), c.expected) << "flags " << c.flags;
        EXPECT_EQ(Pixel(20, 20), kRed);
    }
}

TEST_F(QuadClearTest, DepthOnlyWritesNoColourAndEverythingComesBack) {
    GR_D3D_Clear(0xFF0000FFu, 0, 3, 1.0f);
    float view[16], projection[16];
    GR_D3D_GetMatrix(GR_MATRIX_VIEW, view);
    GR_D3D_GetMatrix(GR_MATRIX_PROJECTION, projection);
    g_RenderStateManager.SetRenderState(RS_FOGENABLE, 1);
    g_RenderStateManager.SetRenderState(RS_FOGCOLOR, 0x00FF00);
    GR_Batch_Flush();
    // Green is passed although the flags ask for depth alone, so a quad that wrote colour would
    // show at once. The 7 is the stencil value tested below.
    GR_D3D_Clear(0xFF00FF00u, 7, 2, 0.0f);
    EXPECT_EQ(Pixel(5, 5), kRed) << "no colour was written";
    // Drawn at window depth 0.75 against the quad's 0.5, so it is rejected and the red stays.
    DepthTestedRectangle();
    EXPECT_EQ(Pixel(5, 5), kRed) << "the depth was written";
    // The stencil took the value with the depth: only pixels holding 7 pass an EQUAL test.
    g_RenderStateManager.SetRenderState(RS_FOGENABLE, 0);
    g_RenderStateManager.SetRenderState(RS_STENCILENABLE, 1);
    g_RenderStateManager.SetRenderState(RS_STENCILFUNC, 3);
    g_RenderStateManager.SetRenderState(RS_STENCILREF, 7);
    GR_Draw_SetColour(0x00FF00);
    GR_Draw_Rectangle(false, 20, 20, 25, 25);
    GR_Batch_Flush();
    // Green shows only if the stencil already holds 7 here; any other value would leave this pixel
    // red.
    EXPECT_EQ(Pixel(22, 22), (Colour{0, 255, 0, 255}));
    g_RenderStateManager.SetRenderState(RS_STENCILENABLE, 0);
    GR_Batch_Flush();

    float after[16];
    GR_D3D_GetMatrix(GR_MATRIX_VIEW, after);
    // A byte comparison: the matrices must be put back exactly, not recomputed to nearly the same
    // values.
    EXPECT_EQ(0, std::memcmp(after, view, sizeof after));
    GR_D3D_GetMatrix(GR_MATRIX_PROJECTION, after);
    EXPECT_EQ(0, std::memcmp(after, projection, sizeof after));
    // 15 has the bits of all four colour channels set, so the mask that kept the quad from writing
    // colour is gone.
    EXPECT_EQ(g_RenderStateManager.GetRenderState(RS_COLORWRITEENABLE), 15);
    EXPECT_EQ(g_RenderStateManager.StackDepth(), 0);
    EXPECT_EQ(ShaderProgram_CurrentIndex(), -1);
}

// Viewports come from room and view data: rectangles far off the display must not overflow the y
// flip (GL clamps what it is given), and the stored rectangle stays as asked.
TEST_F(DeviceTest, ViewportsAtTheEndsOfTheIntegerRangeFlipWithoutOverflow) {
    struct Case {
        // The flip works out 768 - y - h. For y = INT32_MIN and h = 16 that is 2147484400, past
        // the 32-bit maximum of 2147483647; INT32_MAX + 1 in the last case overflows if y and h
        // are added first.
        int32_t x, y, w, h;
    } cases[] = {{0, INT32_MIN, 16, 16}, {0, 10, 16, INT32_MIN}, {0, -10, 16, INT32_MAX}, {INT32_MAX, INT32_MAX, 1, 1}};
    for (const Case& c : cases) {
        GR_D3D_SetViewport(c.x, c.y, c.w, c.h);
        int32_t x, y, w, h;
        GR_D3D_GetAppliedViewport(&x, &y, &w, &h);
        EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{c.x, c.y, c.w, c.h}));
    }
    // A negative size makes glViewport raise an error; the queue is emptied so that it does not
    // linger for later checks.
    while (glGetError() != GL_NO_ERROR) {
    }
    // After the extreme values an ordinary viewport must still work and cover the whole display.
    GR_D3D_SetViewport(0, 0, 1024, 768);
    GR_Draw_Clear(0xFF0000FF);
    EXPECT_EQ(Pixel(512, 384), kRed);
}

// A portrait display whose viewport is given the landscape way still counts as covering it.
class PortraitDeviceTest : public GLTest {
protected:
    int32_t Width() const override { return 320; }
    int32_t Height() const override { return 480; }
};

TEST_F(PortraitDeviceTest, ASwappedWholeViewportClearsEverything) {
    GR_D3D_SetViewport(0, 0, 320, 480);
    GR_Draw_Clear(0xFF0000FF);
    // Taken literally, 480x320 covers only rows 0 to 319 of this 320x480 display, so a scissored
    // clear would leave the bottom corners at row 479 red.
    GR_D3D_SetViewport(0, 0, 480, 320);
    GR_Draw_Clear(0xFFFF0000);
    for (auto [x, y] : {std::pair{0, 0}, {319, 0}, {0, 479}, {319, 479}, {160, 200}})
        EXPECT_EQ(Pixel(x, y), kBlue) << x << "," << y;
    EXPECT_EQ(GetDisplayOrientation(), 1);
}

}  // namespace

}  // namespace Graphics_FunctionsM_test
