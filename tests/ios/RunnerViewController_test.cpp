// The view controller: allowed orientations as the platform's mask, the forced turn (and the display
// turning with it), the text-field lift, and the gesture preferences.
#include <gtest/gtest.h>

#include "Files/Graphics_API/CommonOpenGL/GLTestContext.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "ios/RunnerKeyboardController.h"
#include "ios/RunnerViewController.h"
#include "ios/ViewTestUtil.h"

namespace RunnerViewController_test {

namespace {

// Drives the view controller through its free functions and checks what they leave in shared
// globals such as the allowed mask and the status bar orientation. The first fixture makes no
// display of its own and saves the device's two sides around a case, because a forced turn swaps
// them and the state reset does not put them back. The second fixture makes a display of 768 by
// 1024, so a turn can be followed into the host display and a presented frame. Turn cases set the
// mask and the current orientation first and then enforce, since the result depends on both.
class ViewController : public ::testing::Test {
protected:
    void SetUp() override {
        m_width = GR_D3D_GetDisplayWidth();
        m_height = GR_D3D_GetDisplayHeight();
        Reset();
    }
    void TearDown() override {
        Reset();
        GR_D3D_SetDisplaySize(m_width, m_height);
    }
    int32_t m_width = 0, m_height = 0;
    static void Reset() { viewtest::ResetViewState(); }
};

// The platform mask has bit N set for orientation N, so game bits 1, 2, 4 and 8 become 8, 16, 2
// and 4. Mask 5 is 1 + 4 and gives 8 + 2 = 10.
TEST_F(ViewController, TheAllowedMaskBecomesThePlatformMask) {
    const struct {
        int32_t mask, platform;
    } cases[] = {{5, 10}, {15, 30}, {2, 16}, {8, 4}, {0, 0}};
    for (auto c : cases) {
        g_AllowedOrientations = c.mask;
        EXPECT_EQ(RunnerViewController_SupportedInterfaceOrientations(), c.platform) << c.mask;
    }
}

// Mask 4 allows orientation 1 alone. The first check follows the status bar's orientation, while
// the second follows its argument, where values outside 1 to 4 (here 0 and 7) are let through.
TEST_F(ViewController, AutorotationFollowsTheMask) {
    g_AllowedOrientations = 4;
    View_SetStatusBarOrientation(1);
    EXPECT_TRUE(RunnerViewController_ShouldAutorotate(1));
    View_SetStatusBarOrientation(3);
    EXPECT_FALSE(RunnerViewController_ShouldAutorotate(1));
    const struct {
        int32_t orientation;
        bool allowed;
    } cases[] = {{1, true}, {2, false}, {3, false}, {4, false}, {0, true}, {7, true}};
    for (auto c : cases) EXPECT_EQ(RunnerViewController_ShouldAutorotateTo(c.orientation), c.allowed) << c.orientation;
}

TEST_F(ViewController, AForcedTurnPicksAnAllowedOrientation) {
    // Without a display the turn still swaps the device's sides.
    const struct {
        int32_t mask, current, turned, gameOrientation;
    } cases[] = {
        {2, 1, 4, 0},   // landscape left only while portrait
        {8, 3, 2, 3},   // upside down only while landscape
        {1, 1, 3, 2},   // landscape right only
        {4, 4, 1, 1},   // portrait only while landscape
        {12, 2, 2, 3},  // already allowed: nothing happens
        {0, 3, 3, 2},   // nothing allowed: stays
    };
    for (auto c : cases) {
        g_AllowedOrientations = c.mask;
        View_SetStatusBarOrientation(c.current);
        View_EnforceOrientation();
        EXPECT_EQ(View_StatusBarOrientation(), c.turned) << c.mask << " " << c.current;
        EXPECT_EQ(GetDisplayOrientation(), c.gameOrientation) << c.mask << " " << c.current;
    }
}

// Mask 4 would turn orientation 4 to 1, as in the table above. The same call is made twice so that
// the fixed flag is the one thing that differs.
TEST_F(ViewController, AFixedOrientationIsNeverTurned) {
    View_SetOrientationFixed(true);
    g_AllowedOrientations = 4;
    View_SetStatusBarOrientation(4);
    View_EnforceOrientation();
    EXPECT_EQ(View_StatusBarOrientation(), 4);
    View_SetOrientationFixed(false);
    View_EnforceOrientation();
    EXPECT_EQ(View_StatusBarOrientation(), 1);
}

TEST_F(ViewController, ATextFieldLiftsTheViewAndEndingPutsItBack) {
    ViewRect window{0, 0, 1024, 768};
    View_SetWindowBounds(&window);
    // A field at 153.6, a fifth of the 768 window height, is the edge where no lift is needed; one
    // above it gives 0, not a negative lift. Near the bottom the lift stops at 162, and 400 falls
    // between with 93.
    const struct {
        double y, height, lift;
    } cases[] = {{400, 40, 93}, {0, 40, 0}, {760, 40, 162}, {153.6, 0, 0}};
    for (auto c : cases) {
        RunnerViewController_TextFieldDidBeginEditing({100, c.y, 300, c.height});
        EXPECT_TRUE(RunnerViewController_InTextField());
        EXPECT_EQ(RunnerViewController_AnimatedDistance(), c.lift) << c.y;
        // For a lift of 0 this compares with -0.0, which equals 0.
        EXPECT_EQ(View_Frame().y, -c.lift);
        // A rotation while editing runs the lift again, to the same place for the same geometry.
        RunnerViewController_ShouldAutorotateTo(1);
        EXPECT_EQ(View_Frame().y, -c.lift);
        RunnerViewController_TextFieldDidEndEditing();
        EXPECT_EQ(View_Frame().y, 0);
        EXPECT_EQ(View_Frame().height, 768);
    }
}

TEST_F(ViewController, InstallingTheControllerLoadsItWithTheKeyboardAndShowsIt) {
    gltest::ConsoleLines console;
    // Turned on first so that the later home indicator check proves something: with the mode on
    // the indicator would not hide, so installing must have switched it off.
    Platform_SetSystemGestureMode(true);
    Shell_InstallRootViewController(nullptr);
    EXPECT_NE(RunnerKeyboard_Get(), nullptr);
    EXPECT_EQ(RunnerKeyboard_Get()->m_keyboardStatus, KEYBOARD_HIDDEN);
    EXPECT_TRUE(RunnerViewController_PrefersHomeIndicatorAutoHidden());
    RunnerViewController_ViewDidDisappear();
    EXPECT_EQ(console.Lines(), (std::vector<std::string>{"View did appear", "View did disappear"}));
    // The state reset does not remove the keyboard that loading created, so the case does it.
    RunnerKeyboard_Destroy();
}

TEST_F(ViewController, SystemGestureModeDecidesTheHomeIndicatorAndEdges) {
    RunnerViewController_ViewDidLoad();
    RunnerKeyboard_Destroy();
    EXPECT_TRUE(RunnerViewController_PrefersHomeIndicatorAutoHidden());
    // The edges are a bit set: 0 defers on no edge, 15 (1 + 2 + 4 + 8) on all four.
    EXPECT_EQ(RunnerViewController_PreferredScreenEdgesDeferringSystemGestures(), 0);
    Platform_SetSystemGestureMode(true);
    EXPECT_FALSE(RunnerViewController_PrefersHomeIndicatorAutoHidden());
    EXPECT_EQ(RunnerViewController_PreferredScreenEdgesDeferringSystemGestures(), 15);
    Platform_SetSystemGestureMode(false);
    EXPECT_TRUE(RunnerViewController_PrefersStatusBarHidden());
    // These three values are exact in binary, so the narrowing to float loses nothing and plain
    // equality holds.
    RunnerViewController_DidAccelerate(0.5, -0.25, 1.0);
    EXPECT_EQ(Accelerometer_X(), 0.5f);
    EXPECT_EQ(Accelerometer_Y(), -0.25f);
    EXPECT_EQ(Accelerometer_Z(), 1.0f);
}

// A portrait display that the game wants in landscape.
class PortraitDisplay : public gltest::GLTest {
protected:
    int32_t Width() const override { return 768; }
    int32_t Height() const override { return 1024; }
    void SetUp() override {
        viewtest::ResetViewState();
        gltest::GLTest::SetUp();
    }
    void TearDown() override {
        viewtest::ResetViewState();
        gltest::GLTest::TearDown();
    }
};

TEST_F(PortraitDisplay, ATurnToLandscapeSwapsTheDisplaysSides) {
    EXPECT_EQ(GetDisplayOrientation(), 1);
    g_AllowedOrientations = 2;
    View_EnforceOrientation();
    EXPECT_EQ(View_StatusBarOrientation(), 4);
    EXPECT_EQ(Host_Display_Width(), 1024);
    EXPECT_EQ(Host_Display_Height(), 768);
    EXPECT_EQ(GR_D3D_GetDisplayWidth(), 1024);
    EXPECT_EQ(GR_D3D_GetDisplayHeight(), 768);
    EXPECT_EQ(View_WindowBounds().width, 1024);
    // The turned display draws and presents at its new size.
    Host_Display_SetKeepFrames(true);
    Host_Display_RenderTheScene([] {
        Start_Frame();
        GR_Draw_Clear(0xFF00FF00);
        End_Frame(true);
        return 60;
    });
    int32_t w = 0, h = 0;
    const uint8_t* frame = Host_Display_LastFrame(&w, &h);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 768);
    // The last pixel, index 767 * 1024 + 1023 = 786431, lies in a column that a 768 wide frame
    // does not have, so it is green only if the drawing used the new width. Byte 1 is green
    // whether red or blue comes first.
    const uint8_t* corner = frame + (size_t(h - 1) * w + (w - 1)) * 4;
    EXPECT_EQ(corner[1], 255);
    Host_Display_SetKeepFrames(false);
    // Turning between two landscapes keeps the sides.
    g_AllowedOrientations = 1;
    View_EnforceOrientation();
    EXPECT_EQ(View_StatusBarOrientation(), 3);
    EXPECT_EQ(Host_Display_Width(), 1024);
}

}  // namespace

}  // namespace RunnerViewController_test
