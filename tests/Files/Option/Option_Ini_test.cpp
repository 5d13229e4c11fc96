// options.ini's shell settings reach the shell: the four orientation keys become the allowed mask
// with a layout request (and, after the first start, an orientation check), and the home-indicator
// deferral sets the system-gesture mode.
#include <gtest/gtest.h>

#include "Files/Base/IniFile.h"
#include "Files/Option/Option_Main.h"
#include "Vantle.h"
#include "ios/RunnerViewController.h"
#include "ios/ViewTestUtil.h"
#include "ios/iPad_RunnerAppDelegate.h"

namespace Option_Ini_test {

namespace {

class OptionIni : public ::testing::Test {
protected:
    void TearDown() override {
        g_FirstStart = true;
        viewtest::ResetViewState();
    }
    static void Read(const char* text) {
        IniFile ini(text);
        Options_ReadIniFile(&ini);
    }
};

TEST_F(OptionIni, TheOrientationKeysSetTheAllowedMaskAndALaterStartChecksIt) {
    const struct {
        const char* text;
        bool firstStart;
        int32_t mask;
    } cases[] = {
        {"[iOS]\nOrientPortrait=True\nOrientLandscape=False\n", true, 4},
        {"[iOS]\nOrientPortrait=True\nOrientPortraitFlipped=1\n", false, 12},
        {"[iOS]\nOrientLandscape=True\nOrientLandscapeFlipped=True\n", false, 3},
        {"[iOS]\nOrientLandscape=False\n", true, 15},  // none allowed: every one
        {"[General]\nOrientPortrait=True\n", false, 15},  // another section's keys do not count
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        g_OrientationRefreshRequested = g_OrientationCheckRequested = false;
        g_FirstStart = c.firstStart;
        Read(c.text);
        EXPECT_EQ(g_AllowedOrientations, c.mask);
        EXPECT_TRUE(g_OrientationRefreshRequested);
        EXPECT_EQ(g_OrientationCheckRequested, !c.firstStart);
    }
    // A later game's options are its own: keys it leaves out are not carried over.
    Read("[iOS]\nOrientPortrait=True\n");
    Read("[iOS]\nOrientPortraitFlipped=True\n");
    EXPECT_EQ(g_AllowedOrientations, 8);
}

TEST_F(OptionIni, TheHomeIndicatorDeferralSetsTheSystemGestureMode) {
    Read("[iOS]\niosHomeIndicatorDefer=1\n");
    EXPECT_FALSE(RunnerViewController_PrefersHomeIndicatorAutoHidden());
    EXPECT_EQ(RunnerViewController_PreferredScreenEdgesDeferringSystemGestures(), 15);
    // Without the key the mode stays as it was.
    Read("[iOS]\n");
    EXPECT_EQ(RunnerViewController_PreferredScreenEdgesDeferringSystemGestures(), 15);
    Read("[iOS]\niosHomeIndicatorDefer=0\n");
    EXPECT_TRUE(RunnerViewController_PrefersHomeIndicatorAutoHidden());
    EXPECT_EQ(RunnerViewController_PreferredScreenEdgesDeferringSystemGestures(), 0);
}

}  // namespace

}  // namespace Option_Ini_test
