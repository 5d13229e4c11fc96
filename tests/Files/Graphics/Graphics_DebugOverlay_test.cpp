// The debug overlay on a real GL context: the rectangle and text printers pixel by pixel and by
// their advances, the marker pool and stack under overload, the fps the "Total" marker measures, and
// the tap sequences of the about panel.
#include "Files/Graphics/Graphics_DebugOverlay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "Files/Font/Font_Class.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/GLTestContext.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"

namespace Graphics_DebugOverlay_test {

namespace graphics_debug_overlay_test {

class Overlay : public gltest::GLTest {
protected:
    int32_t Width() const override { return 200; }
    int32_t Height() const override { return 100; }
    void TearDown() override {
        GR_DebugOverlayFlags = 0;
        GR_Batch_Reset();
        gltest::GLTest::TearDown();
    }
    static int32_t GlyphWidth(char c) { return g_DebugFontGlyphs[uint8_t(c) - DEBUG_FONT_FIRST].width; }
};

TEST_F(Overlay, DebugRectanglesCoverExactlyTheirPixels) {
    GR_D3D_Clear(0xFF000000u, 0, 7, 1.0f);
    GR_Overlay_Begin();
    GR_Draw_DebugRect(0xFFFFFFFFu, 10, 20, 5, 5);
    GR_Overlay_End();
    const auto px = Pixels(8, 18, 9, 9);
    ASSERT_EQ(px.size(), 81u);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x) {
            const bool inside = x >= 2 && x < 7 && y >= 2 && y < 7;
            EXPECT_EQ(px[size_t(y * 9 + x)][0], inside ? 255 : 0) << x + 8 << ", " << y + 18;
        }
}

TEST_F(Overlay, TextAdvancesWidthsTabsAndCodesOutsideTheTable) {
    GR_Overlay_Begin();
    EXPECT_EQ(GR_DebugText_Width("AB", 1), GlyphWidth('A'));
    EXPECT_EQ(GR_DebugText_Width("AB", 9), GlyphWidth('A') + GlyphWidth('B'));
    const struct {
        const char* text;
        float x;
        int32_t advance;
    } cases[] = {
        {"\t", 65, 128 - 65},                // to the next multiple of 64
        {"\t", 64, 0},                       // already on one
        {"\x01\x1F\x89\xF0", 3, 0},          // below 32 (not a tab) and above 136: no advance
        {" ", 0, GlyphWidth(' ')},           // a space advances and draws nothing
        {"A\tB", 0, 64 + GlyphWidth('B')},
    };
    for (const auto& c : cases) EXPECT_EQ(GR_DebugText_Draw(0xFFFFFFFFu, c.text, 99, c.x, 0, 1, 1), c.advance) << c.x;
    // Formatted text is cut at 2047 bytes; the outlined printer adds 2.
    const std::string longText(3000, 'A');
    EXPECT_EQ(GR_DebugText_Printf(0xFF000000u, 0xFFFFFFFFu, 0, 0, "%s", longText.c_str()), 2047 * GlyphWidth('A') + 2);
    EXPECT_EQ(GR_DebugText_LineHeight(), 15);
    GR_Overlay_End();
}

TEST_F(Overlay, MarkerOverloadIsIgnoredAndTheFrameStillMeasures) {
    const int32_t frames = GR_DebugOverlay_FrameCount();
    GR_TimingBar_StartFrame();
    for (int i = 0; i < 1100; ++i) {
        GR_TimingBar_Begin(0xFFFFFFFFu, "m");
        GR_TimingBar_End();
    }
    for (int i = 0; i < 25; ++i) GR_TimingBar_Begin(0xFF00FF00u, "nested");
    for (int i = 0; i < 30; ++i) GR_TimingBar_End();
    GR_DebugOverlayFlags = GR_OVERLAY_BARS | GR_OVERLAY_ABOUT;
    GR_DebugOverlay_EndFrame();
    EXPECT_EQ(GR_DebugOverlay_FrameCount(), frames + 1);

    // The fps is 10^6 over the "Total" span: a frame of at least 20 ms measures at most 50.
    GR_DebugOverlayFlags = 0;
    GR_TimingBar_StartFrame();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    GR_DebugOverlay_EndFrame();
    EXPECT_GT(GR_DebugOverlay_GetFPS(), 0.0f);
    EXPECT_LE(GR_DebugOverlay_GetFPS(), 50.0f);
}

// Taps in the middle of each grid cell of a 200 x 100 client area.
void Tap(int32_t cx, int32_t cy) { GR_DebugOverlay_HandleRelease(cx * 20 + 10, cy * 10 + 5, 200, 100); }

TEST_F(Overlay, TapSequencesOpenAndUnlockThePanelAndCloseClearsBoth) {
    GR_DebugOverlayFlags = 0;
    // A wrong tap in the middle restarts the sequence.
    for (int i = 0; i < 3; ++i) Tap(GR_OpenSequence[i].x, GR_OpenSequence[i].y);
    EXPECT_EQ(GR_DebugOverlay_SequenceStep(), 3);
    Tap(5, 5);
    EXPECT_EQ(GR_DebugOverlay_SequenceStep(), 0);
    // Taps outside the grid are ignored, not wrong.
    GR_DebugOverlay_HandleRelease(-50, 5, 200, 100);
    for (const GR_TapStep& s : GR_OpenSequence) Tap(s.x, s.y);
    EXPECT_EQ(GR_DebugOverlayFlags, GR_OVERLAY_ABOUT);
    for (const GR_TapStep& s : GR_UnlockSequence) Tap(s.x, s.y);
    EXPECT_EQ(GR_DebugOverlayFlags, GR_OVERLAY_ABOUT | GR_OVERLAY_UNLOCKED);
    // The toggles: FPS at y 11-25, AUDIO at 31-45, x 11-73.
    GR_DebugOverlay_HandleRelease(20, 15, 200, 100);
    GR_DebugOverlay_HandleRelease(20, 35, 200, 100);
    EXPECT_EQ(GR_DebugOverlayFlags, GR_OVERLAY_ABOUT | GR_OVERLAY_UNLOCKED | GR_OVERLAY_BARS | GR_OVERLAY_AUDIO);
    // CLOSE: W - 80 < x < W - 16, 81 <= y <= 95.
    GR_DebugOverlay_HandleRelease(150, 90, 200, 100);
    EXPECT_EQ(GR_DebugOverlayFlags, GR_OVERLAY_BARS | GR_OVERLAY_AUDIO);
}

}  // namespace graphics_debug_overlay_test

}  // namespace Graphics_DebugOverlay_test
