// The frame driver on a fake clock with a counting runner: the splash states, the refresh
// measurement, the runner start with its nested first frame, presenting, game switches, ticks
// arriving inside the runner's start-up, and the tick source the view picks.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Files/Run/Run_Frame.h"
#include "host/Host_Display.h"
#include "host/Host_Frame.h"
#include "ios/EAGLView.h"
#include "ios/ES2Renderer.h"
#include "ios/ViewTestUtil.h"

namespace FrameDriver_test {

namespace {

// Stands in for clock, game and screen at once. Time is in seconds and moves only when a test
// moves it, so measured rates do not depend on the speed of the machine.
struct FakeRunner {
    double now = 100.0;
    int inits = 0, frames = 0, finishes = 0, clears = 0, presents = 0;
    bool running = false;
    bool presentFlag = false;
    bool frameDraws = true;       // the frame asks for a present
    bool endGameAtFrame = false;  // the next frame stops the game loop
    // The -1 tells "no nested tick happened" apart from 0, "a nested tick ran and drew no game
    // frame".
    int framesDuringInit = -1;    // frames seen by a tick nested inside InitRunner
    bool tickInsideInit = false;  // InitRunner waits in a modal box that ticks once
    std::vector<int> presentStates;
};
// The calls handed to the renderer capture nothing and reach the current fixture's fake through
// this pointer.
FakeRunner* s_Fake = nullptr;

class FrameDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        ASSERT_TRUE(Host_Display_Create(64, 48)) << Host_Display_LastError();
        // Set before the calls are installed, since each one that uses the fake goes through this
        // pointer unchecked.
        s_Fake = &fake;
        Renderer_ResetDriver();
        g_TimingMethod = 1;
        g_SwapInterval = 1;
        RendererCalls calls;
        calls.timeInSeconds = [] { return s_Fake->now; };
        // Both clocks come from the same reading, so they cannot drift apart: 100.016667 s is
        // 100016667 microseconds. Rounding matters because plain truncation could lose a
        // microsecond to floating-point error.
        calls.microseconds = [] { return int64_t(std::llround(s_Fake->now * 1e6)); };
        calls.initRunner = [] {
            ++s_Fake->inits;
            // The nested tick runs before the game is marked running, as it would while a modal
            // box holds up the start. The difference in frames shows whether that tick got as far
            // as a game frame.
            if (s_Fake->tickInsideInit) {
                const int before = s_Fake->frames;
                g_pEAGLView->drawView();
                s_Fake->framesDuringInit = s_Fake->frames - before;
            }
            s_Fake->running = true;
            return 1;
        };
        calls.doFrame = [] {
            ++s_Fake->frames;
            // Each frame sets the request anew from frameDraws, so a frame that draws nothing also
            // withdraws an earlier request.
            s_Fake->presentFlag = s_Fake->frameDraws;
            // The game stops during the frame, so the driver can notice it only after doFrame
            // returns, still inside the same tick.
            if (s_Fake->endGameAtFrame) s_Fake->running = false;
            return 60;
        };
        calls.finish = [] { ++s_Fake->finishes; };
        calls.gameRunning = [] { return s_Fake->running; };
        calls.clearFirstStart = [] { ++s_Fake->clears; };
        calls.bindDisplay = [] {};
        calls.setPresentRequest = [](bool on) { s_Fake->presentFlag = on; };
        calls.presentRequested = [] { return s_Fake->presentFlag; };
        // The state is stored at the moment of presenting, which lets a test see states that are
        // already over when the tick returns.
        calls.present = [] {
            ++s_Fake->presents;
            s_Fake->presentStates.push_back(RendererState);
        };
        calls.halted = [] { return false; };
        Renderer_SetCalls(calls);
        view = EAGLView::initWithCoder();
        ASSERT_NE(view, nullptr);
        // The global is set as well because initRunner ticks the view through it, not through the
        // fixture.
        g_pEAGLView = view;
    }
    void TearDown() override {
        delete view;
        // The default calls replace the fake's before s_Fake is cleared at the end, so nothing can
        // call into the fake through a null pointer.
        Renderer_SetCalls(Renderer_DefaultCalls());
        Renderer_ResetDriver();
        g_TimingMethod = 1;
        g_SwapInterval = 1;
        // Measuring writes the display rate, so it is set back to 60 for the tests that start from
        // that value.
        g_DisplayRefreshRate = 60.0f;
        // A tick runs the layout and orientation check it finds pending, which turn the view.
        viewtest::ResetViewState();
        Host_Display_Destroy();
        s_Fake = nullptr;
    }

    // One tick after `micros` more microseconds; the state the tick ended in.
    int Tick(int64_t micros) {
        // The clock moves before the tick, so the tick sees the full interval: 16667 microseconds
        // add 0.016667 s.
        fake.now += double(micros) / 1e6;
        view->drawView();
        return RendererState;
    }
    // Ticks until the machine reaches the running state; the state-1 ticks it took.
    int MeasureWith(const std::vector<int64_t>& intervals, int64_t after) {
        // A freshly reset driver needs exactly two ticks to reach measuring. These are not part of
        // the returned count.
        EXPECT_EQ(Tick(16667), RENDERER_SPLASH);
        EXPECT_EQ(Tick(16667), RENDERER_MEASURE);
        int ticks = 0;
        // The limit of 1000 keeps a measurement that never completes from hanging the test. The
        // tick that leaves the state is counted too.
        while (RendererState == RENDERER_MEASURE && ticks < 1000) {
            Tick(ticks < int(intervals.size()) ? intervals[size_t(ticks)] : after);
            ++ticks;
        }
        return ticks;
    }

    FakeRunner fake;
    EAGLView* view = nullptr;
};

TEST_F(FrameDriverTest, SixtyHertzTicksWalkTheStatesAndTheNextTickStartsTheRunnerWithItsFirstFrame) {
    EXPECT_EQ(RendererState, RENDERER_VIDEO_CHECK);
    EXPECT_EQ(MeasureWith({}, 16667), 20) << "ten settling ticks, then ten counted intervals";
    EXPECT_EQ(RendererState, RENDERER_START_RUNNER);
    EXPECT_NEAR(MeasuredRefreshRate, 60.0, 0.01);
    EXPECT_NEAR(g_DisplayRefreshRate, 60.0, 0.01);
    EXPECT_EQ(fake.inits, 0);
    // Starting takes a tick of its own: the measurement ends with the driver ready to start, and
    // the runner is still untouched at that point.
    EXPECT_EQ(Tick(16667), RENDERER_RUNNING);
    EXPECT_EQ(fake.inits, 1);
    EXPECT_EQ(fake.frames, 1) << "the first frame runs nested in the tick that started the runner";
    Tick(16667);
    EXPECT_EQ(fake.frames, 2);
}

TEST_F(FrameDriverTest, OnlyShortIntervalsAfterTheTenthTickCount) {
    // The odd microsecond in 50001 keeps the interval on the long side of 0.05 s; with exactly
    // 50000 the rounding of the summed clock could fall either way.
    const int64_t ms16 = 16667, ms50 = 50001, ms60 = 60000;
    struct Case {
        const char* what;
        std::vector<int64_t> intervals;
        int64_t after;
        int ticksInState1;
    };
    // Ten counted intervals are needed after ten settling ticks. Five long ones add five ticks, 10
    // + 5 + 10 = 25. With long and short alternating, the tenth short one comes on tick 10 + 20 =
    // 30. The rate stays near 60 because skipped intervals do not enter it.
    const Case cases[] = {
        {"the first ten are never counted, however short", {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}, ms16, 20},
        {"0.05 s and more is too long", {ms16, ms16, ms16, ms16, ms16, ms16, ms16, ms16, ms16, ms16, ms50, ms50, ms50, ms50, ms50}, ms16, 25},
        {"long and short alternating: only the short count",
         {ms16, ms16, ms16, ms16, ms16, ms16, ms16, ms16, ms16, ms16, ms60, ms16, ms60, ms16, ms60, ms16, ms60, ms16, ms60, ms16,
          ms60, ms16, ms60, ms16, ms60, ms16, ms60, ms16, ms60, ms16},
         ms16, 30},
    };
    bool first = true;
    for (const Case& c : cases) {
        // The fixture is rebuilt by hand so that each case starts from a reset driver; the first
        // set-up and the last tear-down are the framework's own. The fake keeps its clock and
        // counters, which this test does not compare.
        if (!first) {
            TearDown();
            SetUp();
        }
        first = false;
        EXPECT_EQ(MeasureWith(c.intervals, c.after), c.ticksInState1) << c.what;
        EXPECT_NEAR(MeasuredRefreshRate, 60.0, 0.01) << c.what;
    }
}

TEST_F(FrameDriverTest, A120HertzDisplayIsMeasuredAndTheNextLinkAsksForItOverTheFrameInterval) {
    view->startAnimation();
    EXPECT_EQ(view->preferredFramesPerSecond(), 60);
    MeasureWith({}, 8333);
    EXPECT_NEAR(MeasuredRefreshRate, 120.0, 0.1);
    EXPECT_EQ(view->preferredFramesPerSecond(), 60) << "a running link keeps its rate until it is made again";
    // Changing the interval while animating makes the link again, and only then does the measured
    // 120 take effect. A call with the same interval would change nothing.
    view->setAnimationFrameInterval(2);
    EXPECT_TRUE(view->isAnimating());
    EXPECT_TRUE(Host_Ticks_IsDisplayLink());
    EXPECT_EQ(view->preferredFramesPerSecond(), 60) << "(int)(120 + 0.5) / 2";
    EXPECT_NEAR(Host_Ticks_Period(), 1.0 / 60.0, 1e-9);
    view->setAnimationFrameInterval(1);
    // The link now asks for 120 / 1 = 120 ticks a second, but the period stays at that of the 60
    // Hz display, the faster of the two limits being out of reach.
    EXPECT_EQ(view->preferredFramesPerSecond(), 120);
    EXPECT_NEAR(Host_Ticks_Period(), 1.0 / 60.0, 1e-9) << "the headless display refreshes at 60";
    view->stopAnimation();
}

TEST_F(FrameDriverTest, TheGamesTimingMethodPicksTheTickSourceAndTheSwapIntervalTheFrameInterval) {
    view->startAnimation();
    EXPECT_TRUE(Host_Ticks_IsDisplayLink());
    // The change is picked up by the next tick, without restarting the animation. The view moves
    // from the display link to a timer running 120 times a second.
    g_TimingMethod = 0;
    Tick(16667);
    EXPECT_FALSE(DisplayLinkInUse);
    EXPECT_TRUE(view->isAnimating());
    EXPECT_FALSE(Host_Ticks_IsDisplayLink());
    EXPECT_NEAR(Host_Ticks_Period(), 1.0 / 120.0, 1e-12);
    EXPECT_FALSE(g_DisplayLinkRunning) << "the frame body paces itself on the timer";
    g_TimingMethod = 1;
    g_SwapInterval = 3;
    Tick(16667);
    EXPECT_TRUE(DisplayLinkInUse);
    EXPECT_TRUE(Host_Ticks_IsDisplayLink());
    EXPECT_EQ(view->animationFrameInterval(), 3);
    // 60 / 3 = 20: the swap interval became the frame interval in the same tick that brought the
    // display link back.
    EXPECT_EQ(view->preferredFramesPerSecond(), 20);
    // Intervals below 1 and the current one change nothing.
    view->setAnimationFrameInterval(0);
    view->setAnimationFrameInterval(3);
    EXPECT_EQ(view->animationFrameInterval(), 3);
    view->stopAnimation();
    EXPECT_FALSE(Host_Ticks_Running());
}

TEST_F(FrameDriverTest, EveryTickBeforeTheGamePresentsAndAGameFrameOnlyWhenItDrew) {
    MeasureWith({}, 16667);
    EXPECT_EQ(fake.presents, 22) << "two splash ticks and twenty measuring ticks";
    Tick(16667);  // the runner starts; its first frame draws and presents once
    EXPECT_EQ(fake.presents, 23);
    // Once the game runs, presenting depends on the frame's own request, so two frames that draw
    // nothing leave the count at 23.
    fake.frameDraws = false;
    Tick(16667);
    Tick(16667);
    EXPECT_EQ(fake.presents, 23);
    fake.frameDraws = true;
    Tick(16667);
    EXPECT_EQ(fake.presents, 24);
    EXPECT_EQ(fake.presentStates.back(), RENDERER_RUNNING);
}

TEST_F(FrameDriverTest, AnEndedGameIsFinishedInItsTickAndStartedAgainInTheNext) {
    MeasureWith({}, 16667);
    Tick(16667);
    ASSERT_EQ(fake.inits, 1);
    fake.endGameAtFrame = true;
    EXPECT_EQ(Tick(16667), RENDERER_START_RUNNER);
    EXPECT_EQ(fake.finishes, 1);
    EXPECT_EQ(fake.clears, 1);
    EXPECT_EQ(fake.inits, 1) << "the next game starts in the next tick";
    // Lowered before the next tick, because the new game's first frame runs inside that tick and
    // would end it at once.
    fake.endGameAtFrame = false;
    EXPECT_EQ(Tick(16667), RENDERER_RUNNING);
    EXPECT_EQ(fake.inits, 2);
    EXPECT_EQ(fake.finishes, 1);
    // One frame at the first start, one that ended the game, and one at the second start make
    // three.
    EXPECT_EQ(fake.frames, 3) << "each start runs its first frame at once";
}

TEST_F(FrameDriverTest, ATickInsideTheRunnersStartUpOnlyPresents) {
    fake.tickInsideInit = true;
    MeasureWith({}, 16667);
    const int presents = fake.presents;
    Tick(16667);
    EXPECT_EQ(fake.inits, 1) << "no second start from inside the first";
    EXPECT_EQ(fake.framesDuringInit, 0);
    // Guards the indexing that follows. Entry number `presents` is the first one added by the
    // starting tick, and it belongs to the nested tick, made while the runner was still starting.
    ASSERT_GE(fake.presentStates.size(), size_t(presents + 1));
    EXPECT_EQ(fake.presentStates[size_t(presents)], RENDERER_STARTING);
    EXPECT_EQ(RendererState, RENDERER_RUNNING);
    EXPECT_EQ(fake.frames, 1);
}

// The sides' ratio picks the folder whichever way the screen is turned, and a height greater than
// the width picks the portrait file. Where sizes exist, these rows get one no smaller than the
// long side: 2208 takes 2560 and 3840 takes 4096. A square matches no listed ratio, counts as
// landscape and lands in the 19.5x9 folder.
TEST(SplashVideoPathTest, TheScreenPicksTheAspectFolderAndSize) {
    const struct {
        int32_t w, h;
        const char* path;
    } cases[] = {
        {768, 1024, "R/games/h265/4x3/4x3_portrait.mp4"},
        {2388, 1668, "R/games/h265/4.3x3/4.3x3_landscape.mp4"},
        {1170, 2532, "R/games/h265/19.5x9/19.5x9_portrait.mp4"},
        {2560, 1600, "R/games/h265/16x10/2880_2560_2304/16x10_landscape_2880.mp4"},
        {1440, 900, "R/games/h265/16x10/1440_1280/16x10_landscape_1440.mp4"},
        {2208, 1242, "R/games/h265/16x9/2560_2208/16x9_landscape_2560.mp4"},
        {1920, 1080, "R/games/h265/16x9/1920_1366_1334_1136/16x9_landscape_1920.mp4"},
        {1080, 1920, "R/games/h265/16x9/1920_1366_1334_1136/16x9_portrait_1920.mp4"},
        {3840, 2160, "R/games/h265/16x9/4096_3840/16x9_landscape_4096.mp4"},
        {5120, 2880, "R/games/h265/16x9/5120_and_higher/16x9_landscape_5120.mp4"},
        {500, 500, "R/games/h265/19.5x9/19.5x9_landscape.mp4"},
    };
    for (const auto& c : cases) EXPECT_EQ(GetSplashVideoPath(c.w, c.h, "R"), c.path) << c.w << "x" << c.h;
}

// The first flag chooses between the plain portrait name and the "-landscape" ending; the second
// switches to the images shown after the video. The two work independently, so the four rows cover
// every combination.
TEST(SplashVideoPathTest, SplashImageNamesFollowOrientationAndVideo) {
    EXPECT_STREQ(GetSplashFileNameForDevice(true, false), "launchscreen");
    EXPECT_STREQ(GetSplashFileNameForDevice(false, false), "launchscreen-landscape");
    EXPECT_STREQ(GetSplashFileNameForDevice(true, true), "games/postvideosplash/pzgpostvideo_launchscreen");
    EXPECT_STREQ(GetSplashFileNameForDevice(false, true), "games/postvideosplash/pzgpostvideo_launchscreen-landscape");
}

}  // namespace

}  // namespace FrameDriver_test
