// The headless display: each tick rebinds the display framebuffer and presents only when the frame
// asked for it; kept frames are what the framebuffer held, top row first; the PNG writer's output
// decodes to the same pixels, opaque.
#include "host/Host_Display.h"

#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Files/Graphics_API/CommonOpenGL/GLTestContext.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_RoomCommand.h"
#include "Platform/PlatformPaths.h"
#include "Vantle.h"
#include "host/Host_Frame.h"
#include "ios/RunnerViewController.h"
#include "kit/PackageWriter.h"

namespace Host_Display_test {

namespace {

using gltest::GLTest;

// The keep-frames switch belongs to the display, not to the fixture object, so it is turned off
// after each test, while the base fixture is still set up.
class HostDisplayTest : public GLTest {
protected:
    void TearDown() override {
        Host_Display_SetKeepFrames(false);
        GLTest::TearDown();
    }
};

// ClearingFrame takes no arguments, so the tests steer it through these two variables. They keep
// their values from one test to the next: a test that depends on one sets it first.
bool s_Present = true;
// Red is the lowest byte and alpha the highest: 0xFF0000FF is read back as the bytes 255, 0, 0,
// 255.
uint32_t s_Colour = 0xFF0000FF;

int32_t ClearingFrame() {
    Start_Frame();
    GR_Draw_Clear(s_Colour);
    End_Frame(s_Present);
    return 60;
}

TEST_F(HostDisplayTest, EveryTickPresentsOnlyWhenTheFrameAskedForIt) {
    // The count is compared with its value at the start, so frames presented earlier do not
    // matter: five presenting ticks add 5, the three after them add nothing.
    const int64_t before = Host_Display_PresentCount();
    s_Present = true;
    for (int i = 0; i < 5; ++i) Host_Display_RenderTheScene(ClearingFrame);
    EXPECT_EQ(Host_Display_PresentCount(), before + 5);
    s_Present = false;
    for (int i = 0; i < 3; ++i) Host_Display_RenderTheScene(ClearingFrame);
    EXPECT_EQ(Host_Display_PresentCount(), before + 5);
    EXPECT_GE(Host_Display_LastPresentMicros(), 0);
}

TEST_F(HostDisplayTest, ATickBindsTheDisplayFramebufferAgain) {
    // Moves the target away from the display's 1024 by 768 first; otherwise a tick that rebinds
    // nothing could pass.
    SetFrameBuffer(0, 10, 10);
    s_Present = true;
    Host_Display_RenderTheScene([] {
        EXPECT_EQ(RenderTarget_CurrentFrameBuffer(), Host_Display_FrameBuffer());
        EXPECT_EQ(GR_TargetWidth, 1024);
        EXPECT_EQ(GR_TargetHeight, 768);
        EXPECT_FALSE(GR_D3D_PresentRequested()) << "the view clears the request before the frame";
        return 60;
    });
    // Asks GL itself, as the checks inside the frame see only the runner's own record of the
    // target.
    EXPECT_EQ(Int(GL_FRAMEBUFFER_BINDING), GLint(Host_Display_FrameBuffer()));
}

TEST_F(HostDisplayTest, KeptFramesHoldTheLastPresentedPixelsTopRowFirst) {
    int32_t w = 0, h = 0;
    Host_Display_SetKeepFrames(true);
    EXPECT_EQ(Host_Display_LastFrame(&w, &h), nullptr) << "nothing presented yet";
    s_Present = true;
    s_Colour = 0xFF0000FF;
    Host_Display_RenderTheScene([] {
        Start_Frame();
        GR_Draw_Clear(0xFF0000FF);
        // The second clear is confined to this viewport, so rows 0 to 9 turn green and the rest
        // stays red. The two halves differ in height and colour so that an image kept bottom row
        // first, as GL reads it, fails the checks.
        GR_D3D_SetViewport(0, 0, 1024, 10);
        GR_Draw_Clear(0xFF00FF00);
        End_Frame(true);
        return 60;
    });
    const uint8_t* frame = Host_Display_LastFrame(&w, &h);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 768);
    // Four bytes a pixel, rows without padding: (1023, 9) starts at byte (9 * 1024 + 1023) * 4 =
    // 40956.
    auto at = [&](int x, int y) {
        const uint8_t* p = frame + (size_t(y) * w + x) * 4;
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(at(0, 0), (std::vector<int>{0, 255, 0, 255}));
    EXPECT_EQ(at(1023, 9), (std::vector<int>{0, 255, 0, 255}));
    EXPECT_EQ(at(0, 10), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(at(1023, 767), (std::vector<int>{255, 0, 0, 255}));
    // A frame that does not present leaves the kept one as it was.
    s_Present = false;
    // Blue, a colour the kept frame does not hold, so a copy taken without a present would show.
    s_Colour = 0xFFFF0000;
    Host_Display_RenderTheScene(ClearingFrame);
    // Reads through the pointer fetched before this tick, so it also relies on the kept buffer
    // staying in place.
    EXPECT_EQ(at(0, 767), (std::vector<int>{255, 0, 0, 255}));
}

TEST_F(HostDisplayTest, PngFilesDecodeToTheSamePixelsMadeOpaque) {
    const int w = 3, h = 2;
    // Alpha runs from 0 to 255 over differing colours: a writer that multiplied colour by alpha,
    // or dropped the colour of transparent pixels, would change the bytes compared below.
    const uint8_t rgba[w * h * 4] = {255, 0, 0, 0,   0, 255, 0, 10,  0, 0, 255, 128,
                                     1,   2, 3, 4,   250, 251, 252, 253, 9, 8, 7, 255};
    char path[] = "/tmp/vantle_png_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // mkstemp is used only for a unique name; the writer opens the path itself.
    close(fd);
    ASSERT_TRUE(Host_Display_WritePNG(path, rgba, w, h));
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path));
    EXPECT_EQ(image.width, png_uint_32(w));
    EXPECT_EQ(image.height, png_uint_32(h));
    // Set after the header is read, since that call fills in the file's own format. libpng then
    // converts to RGBA, giving alpha 255 where the file has none, so the check accepts a file with
    // or without an alpha channel.
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    for (int i = 0; i < w * h; ++i) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(pixels[i * 4 + c], rgba[i * 4 + c]) << i;
        EXPECT_EQ(pixels[i * 4 + 3], 255) << i;
    }
    remove(path);
    EXPECT_FALSE(Host_Display_WritePNG("/nonexistent-folder/x.png", rgba, w, h));
    EXPECT_FALSE(Host_Display_WritePNG(path, rgba, 0, h));
}

TEST_F(HostDisplayTest, TheDisplayReportsItsShape) {
    EXPECT_EQ(GR_D3D_GetDisplayWidth(), 1024);
    EXPECT_EQ(GR_D3D_GetDisplayHeight(), 768);
    EXPECT_EQ(GetDisplayOrientation(), 0);
    EXPECT_EQ(Host_Display_RefreshRate(), 60.0f);
    DisplaySetUIVisibility(1);
    // A width of zero is refused with a reason that names the size, and no display counts as
    // created afterwards.
    EXPECT_FALSE(Host_Display_Create(0, 768));
    EXPECT_NE(std::string(Host_Display_LastError()).find("the display size"), std::string::npos);
    EXPECT_FALSE(Host_Display_IsCreated());
}

}  // namespace

// The runner started, finished and started again on one display, as the shell's driver does for a
// restart: each start-up makes the white textures once, each clean-up frees them, and the frames of
// both runs are presented on the display's framebuffer.
TEST(HostDisplayRunnerTest, ARunnerStartedAgainMakesTheWhiteTexturesOnceMore) {
    // Both variables go before the display is created, so that no window system named in the
    // environment is picked up.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    ASSERT_TRUE(Host_Display_Create(64, 48)) << "no GL context: " << Host_Display_LastError();
    char pattern[] = "/tmp/vantle_restart_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    std::filesystem::create_directories(dir / "bundle" / "games");
    std::filesystem::create_directories(dir / "save");
    kit::Package game = kit::SingleRoomGame("exit.i", "exit.i");
    game.WriteFile((dir / "bundle" / "games" / "game.ios").string());
    Platform_SetBundlePath((dir / "bundle").c_str());
    Platform_SetSavePath((dir / "save").c_str());
    Runner_SetBundleDir((dir / "bundle").c_str());
    const std::string line = "-game \"" + (dir / "bundle" / "games" / "game.ios").string() + "\"";
    Runner_SetCommandLine(line.c_str());

    // Both baselines are taken once, before the first start, so whatever a round leaves behind
    // shows in that round or the next.
    const int32_t made = WhiteTexture_CreateCount();
    const int32_t textures = Texture_Count();
    for (int round = 1; round <= 2; ++round) {
        // The request is a global that outlives a run, so each round clears it before starting.
        g_GameEndRequested = false;
        ASSERT_TRUE(InitRunner()) << round;
        // Round 1 expects made + 1 and round 2 made + 2: a start that makes the textures twice, or
        // a restart that skips them, breaks the equality.
        EXPECT_EQ(WhiteTexture_CreateCount(), made + round);
        EXPECT_NE(GR_WhiteTexture, -1);
        EXPECT_EQ(RenderTarget_CurrentFrameBuffer(), Host_Display_FrameBuffer());
        // Read after start-up, so only the presents of the three frames are counted.
        const int64_t presents = Host_Display_PresentCount();
        const HostFrameResult run = Host_RunFrames(3, true);
        EXPECT_EQ(run.frames, 3);
        EXPECT_EQ(Host_Display_PresentCount(), presents + 3);
        Runner_Finish();
        EXPECT_EQ(GR_WhiteTexture, -1);
        EXPECT_EQ(WhiteTexture(), nullptr);
        EXPECT_EQ(Texture_Count(), textures) << "a texture object outlived the game";
    }
    // The display goes only after the last round, because both runs draw on it.
    Host_Display_Destroy();
    std::filesystem::remove_all(dir);
}

}  // namespace Host_Display_test
