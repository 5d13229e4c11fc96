// The splash image on the headless display: a 2:1 launchscreen.png on a 4:3 display, drawn with the
// bundle's Info.json background colour and fill mode, read back pixel by pixel.
#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Vantle.h"
#include "games/GameRun.h"
#include "host/Host_Display.h"
#include "host/Host_Info.h"
#include "ios/ES2Renderer.h"
#include "kit/InfoJson.h"

namespace Splash_test {

namespace {

class SplashTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        ASSERT_TRUE(Host_Display_Create(1024, 768)) << Host_Display_LastError();
        bundle = games::FreshDir("splash");
        // 2:1, solid red: its edges stay red however the texture is filtered.
        std::vector<uint8_t> red(64 * 32 * 4);
        for (size_t i = 0; i < red.size(); i += 4) red[i] = 255, red[i + 3] = 255;
        ASSERT_TRUE(Host_Display_WritePNG((bundle + "/launchscreen.png").c_str(), red.data(), 64, 32));
        Runner_SetBundleDir(bundle.c_str());
        Renderer_ResetDriver();
    }
    void TearDown() override {
        Renderer_ResetDriver();
        Host_Info_Clear();
        Host_Display_Destroy();
        std::filesystem::remove_all(bundle);
    }
    // Red, green, blue at (x, y), top-left origin.
    static std::vector<int> Pixel(int x, int y) {
        uint8_t rgba[4] = {};
        glBindFramebuffer(GL_FRAMEBUFFER, Host_Display_FrameBuffer());
        glReadPixels(x, 767 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return {rgba[0], rgba[1], rgba[2]};
    }
    std::string bundle;
};

TEST_F(SplashTest, FillOneLeavesBarsInTheBackgroundColourAndTheOthersCover) {
    const std::vector<int> red{255, 0, 0}, blue{0, 0, 255};
    const struct {
        int fill;
        int barRows;  // rows of background above and below the image
    } cases[] = {{1, 128}, {0, 0}, {2, 0}};
    for (const auto& c : cases) {
        kit::InfoSettings info;
        info.red = 0, info.green = 0, info.blue = 1, info.fill = c.fill;
        ASSERT_TRUE(Host_Info_LoadText(kit::InfoJsonText(info).c_str()));
        Renderer_ResetDriver();
        ES2Renderer renderer;
        renderer.InitSplashScreen();
        EXPECT_TRUE(Renderer_GetDriverState().splashHeld);
        for (int x : {0, 512, 1023}) {
            if (c.barRows) {
                EXPECT_EQ(Pixel(x, 0), blue) << "fill " << c.fill;
                EXPECT_EQ(Pixel(x, c.barRows - 1), blue) << "fill " << c.fill;
                EXPECT_EQ(Pixel(x, 767 - (c.barRows - 1)), blue) << "fill " << c.fill;
            }
            EXPECT_EQ(Pixel(x, c.barRows), red) << "fill " << c.fill << " x " << x;
            EXPECT_EQ(Pixel(x, 384), red) << "fill " << c.fill;
            EXPECT_EQ(Pixel(x, 767 - c.barRows), red) << "fill " << c.fill << " x " << x;
        }
    }
}

TEST_F(SplashTest, WithoutAnImageNothingIsDrawnOrHeld) {
    std::filesystem::remove(bundle + "/launchscreen.png");
    ES2Renderer renderer;
    renderer.InitSplashScreen();
    EXPECT_FALSE(Renderer_GetDriverState().splashHeld);
    // A file that is no PNG is held but draws only the background.
    {
        std::FILE* f = std::fopen((bundle + "/launchscreen.png").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("not a png", f);
        std::fclose(f);
    }
    kit::InfoSettings info;
    info.red = 0, info.green = 1, info.blue = 0;
    ASSERT_TRUE(Host_Info_LoadText(kit::InfoJsonText(info).c_str()));
    renderer.InitSplashScreen();
    EXPECT_EQ(Pixel(512, 384), (std::vector<int>{0, 255, 0}));
}

// Info.json numbers that are NaN, infinite or beyond the type they are read into count as absent:
// the splash keeps its white background and fill 0. Numbers that fit are taken, a fill truncated
// toward zero.
TEST_F(SplashTest, InfoNumbersThatAreNotFiniteOrDoNotFitCountAsAbsent) {
    const struct {
        const char* json;
        float red;
        int32_t fill;
    } cases[] = {
        {R"({"PZLaunchScreenBackgroundFill": 1e300, "PZLaunchScreenBackgroundRed": 1e300})", 1, 0},
        {R"({"PZLaunchScreenBackgroundFill": -1e10, "PZLaunchScreenBackgroundRed": -1e39})", 1, 0},
        {R"({"PZLaunchScreenBackgroundFill": "nan", "PZLaunchScreenBackgroundRed": "NaN"})", 1, 0},
        {R"({"PZLaunchScreenBackgroundFill": "-inf", "PZLaunchScreenBackgroundRed": "infinity"})", 1, 0},
        {R"({"PZLaunchScreenBackgroundFill": "1e999", "PZLaunchScreenBackgroundRed": "-1e999"})", 1, 0},
        {R"({"PZLaunchScreenBackgroundFill": 2147483648, "PZLaunchScreenBackgroundRed": 0.25})", 0.25f, 0},
        {R"({"PZLaunchScreenBackgroundFill": -2147483649})", 1, 0},
        {R"({"PZLaunchScreenBackgroundFill": 2147483647.9, "PZLaunchScreenBackgroundRed": 3e38})", 3e38f, 2147483647},
        {R"({"PZLaunchScreenBackgroundFill": -1.9})", 1, -1},
        {R"({"PZLaunchScreenBackgroundFill": "2"})", 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        ASSERT_TRUE(Host_Info_LoadText(c.json));
        Renderer_ResetDriver();
        ES2Renderer renderer;
        renderer.InitSplashScreen();
        EXPECT_TRUE(Renderer_GetDriverState().splashHeld);
        EXPECT_EQ(Renderer_GetDriverState().splashColour[0], c.red);
        EXPECT_EQ(Renderer_GetDriverState().splashFill, c.fill);
    }
}

// The splash drawn on one display, then on a display made after it (its own GL context): the image
// shows on both. A program kept from the first display would be a name the second's context never
// had: the second display would show the background alone, blue where red belongs.
TEST_F(SplashTest, TheSplashDrawsOnADisplayMadeAfterAnEarlierOne) {
    kit::InfoSettings info;
    info.red = 0, info.green = 0, info.blue = 1, info.fill = 0;
    ASSERT_TRUE(Host_Info_LoadText(kit::InfoJsonText(info).c_str()));
    for (int display = 0; display < 2; ++display) {
        SCOPED_TRACE(display ? "the second display" : "the first display");
        if (display) {
            Renderer_ResetDriver();
            Host_Display_Destroy();
            ASSERT_TRUE(Host_Display_Create(1024, 768)) << Host_Display_LastError();
        }
        ES2Renderer renderer;
        renderer.InitSplashScreen();
        ASSERT_TRUE(Renderer_GetDriverState().splashHeld);
        EXPECT_EQ(Pixel(512, 384), (std::vector<int>{255, 0, 0}));
    }
}

}  // namespace

}  // namespace Splash_test
