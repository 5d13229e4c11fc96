// The video player's clock on the game's frames at a game speed of 60 frames a second: the position
// after n frames is n sixtieths of a second to the microsecond, a seek starts the count afresh, and
// a 2-second clip drawn every frame ends on its 120th frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Files/Code/Code_Guard.h"
#include "Files/Runner/Runner_GameData.h"
#include "Files/Support/Support_AsyncQueue.h"
#include "Files/Video/Video_Main.h"
#include "Platform/FrameRateTimer.h"
#include "Platform/PlatformPaths.h"
#include "games/VideoFixtures.h"

namespace VideoClock_test {

namespace {

class VideoClock : public ::testing::Test {
protected:
    void SetUp() override {
        // The game's speed, whatever game an earlier test left loaded.
        savedNewFormat = g_GameHeader.newFormat;
        savedTimer = g_GameTimer;
        g_GameHeader.newFormat = true;
        g_GameTimer.Init(60);
        folder = std::filesystem::path(videotest::FixturePath("clip.mp4")).parent_path().string() + "/";
        Platform_SetBundlePath(folder.c_str());
        Video_Open("clip.mp4");
        for (int i = 0; i < 100 && Video_GetState() != VIDEO_PLAYING; ++i) Video_Tick();
    }
    void TearDown() override {
        Video_Close();
        // The clip's "video_start" and "video_end" events wait for a game frame's event walk, which
        // these frames do not run: they go with the test, as a game's end takes them.
        AsyncQueue_Clear();
        Platform_SetBundlePath(nullptr);
        g_GameHeader.newFormat = savedNewFormat;
        g_GameTimer = savedTimer;
    }
    // One game frame that draws the video, as a game showing it does.
    void Frame() {
        Video_Tick();
        Video_WriteFrame(pixels.data(), 64, 48);
        ++frames;
    }
    bool savedNewFormat = false;
    FrameRateTimer savedTimer;
    std::string folder;
    std::vector<uint8_t> pixels = std::vector<uint8_t>(64 * 48 * 4);
    int frames = 0;
};

TEST_F(VideoClock, SixtyFramesASecondKeepExactTime) {
    ASSERT_EQ(Video_GetState(), VIDEO_PLAYING);
    EXPECT_EQ(Video_GetPosition(), 0);
    // The position in ms is the microsecond clock in single-precision seconds times 1000.
    for (const int at : {1, 3, 59, 60, 61, 119}) {
        while (frames < at) Frame();
        EXPECT_NEAR(Video_GetPosition(), at * 1000.0 / 60.0, 0.002) << at << " frames";
    }
    EXPECT_EQ(Video_GetState(), VIDEO_PLAYING);
    Frame();
    EXPECT_EQ(Video_GetState(), VIDEO_CLOSED) << "the clip's 2 s end on frame 120";
}

TEST_F(VideoClock, ASeekStartsTheCountAgainFromItsTime) {
    ASSERT_EQ(Video_GetState(), VIDEO_PLAYING);
    Frame();
    Video_SeekTo(500);
    EXPECT_NEAR(Video_GetPosition(), 500, 0.002);
    for (int i = 0; i < 59; ++i) Frame();
    EXPECT_NEAR(Video_GetPosition(), 500 + 59 * 1000.0 / 60.0, 0.002);
}


// A built-in that found the video holds it: script it runs closes the video at once (its sound goes,
// nothing names it) but the player and its decoder stay until the built-in returns.
TEST_F(VideoClock, AVideoClosedUnderABuiltinThatFoundItGoesWhenTheBuiltinReturns) {
    ASSERT_EQ(Video_GetState(), VIDEO_PLAYING);
    {
        BuiltinGuard running;
        EXPECT_GT(Video_GetDuration(), 0) << "found the video";
        Video_Close();
        EXPECT_EQ(Video_GetState(), VIDEO_CLOSED);
        EXPECT_EQ(Video_GetDuration(), 0) << "nothing names it any more";
        EXPECT_EQ(Guard_Pending(), 1) << "the player waits";
    }
    EXPECT_EQ(Guard_Pending(), 0);
}

}  // namespace

}  // namespace VideoClock_test
