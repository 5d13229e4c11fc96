// The frame driver's state machine and the splash steps. Every tick: bind the display, run the
// state, present unless a game frame said it drew nothing.
#include "ios/ES2Renderer.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Run/Run_Frame.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Vantle.h"
#include "host/Host_Display.h"
#include "host/Host_Frame.h"
#include "host/Host_Info.h"
#include "ios/EAGLView.h"
#include "ios/EAGLView_Touch.h"
#include "Files/Video/Video_Decoder.h"

int32_t RendererState = RENDERER_VIDEO_CHECK;
bool DisplayLinkInUse = false;
float MeasuredRefreshRate = 60.0f;

namespace {

// The ramp of the post-video fade and the length of its state, in microseconds.
constexpr double kFadeRampMicros = 2330000.0;
constexpr int64_t kFadeStateMicros = 2350000;
// Frame intervals at or above this are not a display refresh (a stall, a pause).
constexpr double kLongestCountedInterval = 0.05;
// Samples taken plus one at which the measurement ends: ten intervals.
constexpr int32_t kSamplesToTake = 11;
// The state-1 tick from which intervals count: the first ten settle first.
constexpr int32_t kFirstCountedTick = 11;

struct Driver {
    int32_t refreshFrameCounter = 1;
    int32_t refreshSampleCount = 1;
    double meanFrameInterval = 0;
    double lastTickTime = -1;
    bool presentRequested = false;
    int64_t lastPresentMicros = 0;
    uint8_t* splashImage = nullptr;
    int32_t splashSize = 0;
    int64_t splashStartMicros = 0;
    float splashColour[3] = {1, 1, 1};
    int32_t splashFill = 0;
    bool splashVideoShown = false;
    // The splash video's player (its own decoder, apart from the game's video) and its start.
    std::shared_ptr<VideoDecoder> splashPlayer;
    int64_t splashVideoStartMicros = -1;  // set when the player is first ready
    std::vector<uint8_t> splashFrame;
};
Driver s_Driver;

int32_t RealInitRunner() { return InitRunner(); }
int32_t RealDoFrame() { return Runner_DoFrame(); }
void RealFinish() { Runner_Finish(); }
bool RealGameRunning() { return g_GameRunning; }
void RealClearFirstStart() { g_FirstStart = false; }
void RealBindDisplay() { Host_Display_ResizeFromLayer(); }
void RealPresent() { Host_Display_Present(); }
bool NeverHalted() { return false; }

RendererCalls s_Calls = Renderer_DefaultCalls();

void FreeSplashImage() {
    if (!s_Driver.splashImage) return;
    FreeSplash(s_Driver.splashImage);
    s_Driver.splashImage = nullptr;
    s_Driver.splashSize = 0;
}

bool FileExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string ResourcePath() {
    std::string dir = Runner_GetBundleDir();
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// One tick of the splash video: its frame for the time since it started, drawn over the display.
// False once it has ended, cannot play, or touch device 0 holds a touch.
bool SplashVideoPlays(Driver& d) {
    if (!d.splashPlayer) return false;
    for (int32_t slot = 0; slot < VIEW_TOUCH_SLOTS; ++slot)
        if (View_TouchSlotState(slot) != 0 && View_TouchSlotDevice(slot) == 0) return false;
    VideoDecoder& player = *d.splashPlayer;
    if (player.WaitPhase(2000000) != VideoDecoder::Phase::Ready) return false;
    // The video's clock starts when it can first show a frame: opening the media libraries and the
    // file takes no part of it.
    if (d.splashVideoStartMicros < 0) d.splashVideoStartMicros = s_Calls.microseconds();
    const int64_t time = s_Calls.microseconds() - d.splashVideoStartMicros;
    if (player.Finished(time)) return false;
    const int32_t w = player.Width(), h = player.Height();
    d.splashFrame.resize(size_t(w) * size_t(h) * 4);
    if (player.CopyFrame(time, d.splashFrame.data(), w, h, 250000)) DrawSplashVideoFrame(d.splashFrame.data(), w, h);
    return true;
}

}  // namespace

RendererCalls Renderer_DefaultCalls() {
    return RendererCalls{Host_Clock_Seconds, Host_Clock_Microseconds, RealInitRunner,   RealDoFrame,
                         RealFinish,         RealGameRunning,         RealClearFirstStart, RealBindDisplay,
                         GR_D3D_SetPresentRequest, GR_D3D_PresentRequested, RealPresent, NeverHalted};
}

void Renderer_SetCalls(const RendererCalls& calls) { s_Calls = calls; }

RendererDriverState Renderer_GetDriverState() {
    const Driver& d = s_Driver;
    return RendererDriverState{d.refreshFrameCounter, d.refreshSampleCount, d.meanFrameInterval,
                               d.lastTickTime,        d.presentRequested,   d.lastPresentMicros,
                               d.splashVideoShown,    d.splashStartMicros,
                               {d.splashColour[0], d.splashColour[1], d.splashColour[2]},
                               d.splashFill,          d.splashImage != nullptr};
}

void Renderer_ResetDriver() {
    FreeSplashImage();
    FreeSplashGL();
    s_Driver = Driver{};
    RendererState = RENDERER_VIDEO_CHECK;
    DisplayLinkInUse = false;
    MeasuredRefreshRate = 60.0f;
}

std::string GetSplashVideoPath(int32_t width, int32_t height, const std::string& resourcePath) {
    const int32_t longer = std::max(width, height), shorter = std::max(1, std::min(width, height));
    const double ratio = double(longer) / double(shorter);
    const char* orientation = height > width ? "portrait" : "landscape";
    struct Row {
        double target;
        const char* aspect;
    };
    const Row rows[] = {{4.0 / 3.0, "4x3"}, {2388.0 / 1668.0, "4.3x3"}, {16.0 / 9.0, "16x9"}, {1.6, "16x10"}};
    const char* aspect = "19.5x9";
    for (const Row& row : rows) {
        if (std::fabs(ratio - row.target) < 0.01) {
            aspect = row.aspect;
            break;
        }
    }
    const std::string base = resourcePath + "/games/h265/" + aspect + "/";
    const char* folder = nullptr;
    const char* tag = nullptr;
    if (std::string(aspect) == "16x9") {
        if (longer >= 5120) folder = "5120_and_higher", tag = "5120";
        else if (longer >= 3840) folder = "4096_3840", tag = "4096";
        else if (longer >= 2208) folder = "2560_2208", tag = "2560";
        else folder = "1920_1366_1334_1136", tag = "1920";
    } else if (std::string(aspect) == "16x10") {
        if (longer >= 2304) folder = "2880_2560_2304", tag = "2880";
        else folder = "1440_1280", tag = "1440";
    }
    if (!folder) return base + aspect + "_" + orientation + ".mp4";
    return base + folder + "/" + aspect + "_" + orientation + "_" + tag + ".mp4";
}

const char* GetSplashFileNameForDevice(bool portrait, bool afterVideo) {
    if (afterVideo)
        return portrait ? "games/postvideosplash/pzgpostvideo_launchscreen"
                        : "games/postvideosplash/pzgpostvideo_launchscreen-landscape";
    return portrait ? "launchscreen" : "launchscreen-landscape";
}

bool ES2Renderer::init() {
    if (!Host_Display_IsCreated()) return false;
    return resizeFromLayer();
}

bool ES2Renderer::resizeFromLayer() {
    if (!Host_Display_IsCreated()) return false;
    backingWidth = Host_Display_Width();
    backingHeight = Host_Display_Height();
    Host_Display_ResizeFromLayer();
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        ConsoleChannel.Printf("Failed to make complete framebuffer object %x\n", unsigned(status));
        return false;
    }
    return true;
}

double ES2Renderer::GetTimeInSeconds() { return s_Calls.timeInSeconds(); }

std::string ES2Renderer::GetSplashVideoPath() {
    return ::GetSplashVideoPath(GR_D3D_GetDisplayWidth(), GR_D3D_GetDisplayHeight(), ResourcePath());
}

void ES2Renderer::iCadeProcess() {
    // The iCade reader is a hidden text view of the device; the host has no such controller.
    m_iCadeSetUp = true;
}

void ES2Renderer::InitSplashScreen() {
    FreeSplashImage();
    // Landscape only in a compact-height size class, which a phone has; the host's display, as a
    // tablet's, is regular both ways.
    const bool portrait = true;
    const std::string path =
        ResourcePath() + "/" + GetSplashFileNameForDevice(portrait, s_Driver.splashVideoShown) + ".png";
    if (FileExists(path)) {
        ConsoleChannel.Printf("ES2 rendering %s\n", path.c_str());
        uint32_t size = 0;
        s_Driver.splashImage = Runner_ReadFile(path.c_str(), &size);
        s_Driver.splashSize = s_Driver.splashImage ? int32_t(size) : 0;
    }
    if (s_Driver.splashImage) {
        const char* keys[] = {"PZLaunchScreenBackgroundRed", "PZLaunchScreenBackgroundGreen",
                              "PZLaunchScreenBackgroundBlue"};
        for (int i = 0; i < 3; ++i)
            if (auto value = Host_Info_GetFloat(keys[i])) s_Driver.splashColour[i] = *value;
        if (auto fill = Host_Info_GetInt32("PZLaunchScreenBackgroundFill")) s_Driver.splashFill = *fill;
        DrawSplash(s_Driver.splashImage, s_Driver.splashSize, s_Driver.splashFill, s_Driver.splashColour[0],
                   s_Driver.splashColour[1], s_Driver.splashColour[2], 1.0f);
    }
    s_Driver.splashStartMicros = s_Calls.microseconds();
}

namespace {

// Clears the display to transparent black whatever colour mask the game left.
void ClearForSplash() {
    if (!Host_Display_IsCreated()) return;
    GLboolean mask[4];
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glColorMask(mask[0], mask[1], mask[2], mask[3]);
}

}  // namespace

void ES2Renderer::renderTheScene() {
    Driver& d = s_Driver;
    const double now = GetTimeInSeconds();
    if (d.lastTickTime < 0) d.lastTickTime = now;
    s_Calls.bindDisplay();
    d.presentRequested = true;
    s_Calls.setPresentRequest(true);

    switch (RendererState) {
        case RENDERER_VIDEO_CHECK: {
            const std::string video = GetSplashVideoPath();
            if (FileExists(video)) {
                ConsoleChannel.Printf("Found video splash directory - enabling flow\n");
                d.splashPlayer = std::make_shared<VideoDecoder>(video);
                d.splashVideoStartMicros = -1;
                RendererState = RENDERER_VIDEO;
                break;
            }
            RendererState = RENDERER_SPLASH;
            ClearForSplash();
            InitSplashScreen();
            break;
        }
        case RENDERER_SPLASH:
            RendererState = RENDERER_MEASURE;
            break;
        case RENDERER_MEASURE: {
            const double dt = now - d.lastTickTime;
            if (d.refreshFrameCounter >= kFirstCountedTick && dt > 0 && dt < kLongestCountedInterval) {
                const double share = 1.0 / double(d.refreshSampleCount);
                d.meanFrameInterval = dt * share + d.meanFrameInterval * (1.0 - share);
                ++d.refreshSampleCount;
            }
            ++d.refreshFrameCounter;
            if (d.refreshSampleCount >= kSamplesToTake) {
                if (d.meanFrameInterval > 0) {
                    MeasuredRefreshRate = float(1.0 / d.meanFrameInterval);
                    g_DisplayRefreshRate = MeasuredRefreshRate;
                }
                RendererState = RENDERER_START_RUNNER;
            }
            break;
        }
        case RENDERER_START_RUNNER:
            if (s_Calls.halted()) break;
            RendererState = RENDERER_STARTING;
            ConsoleChannel.Printf("InitRunner\n");
            FreeSplashImage();
            s_Calls.initRunner();
            RendererState = RENDERER_RUNNING;
            // The first running tick, nested in this one. It presented what its frame drew: this
            // tick has nothing more to show.
            if (m_view) m_view->layoutSubviews();
            d.presentRequested = false;
            break;
        case RENDERER_VIDEO: {
            d.splashVideoShown = true;
            if (SplashVideoPlays(d)) break;
            // Ended, failed, or the player touched the screen.
            d.splashPlayer.reset();
            d.splashFrame.clear();
            d.splashFrame.shrink_to_fit();
            FreeSplashVideo();
            RendererState = RENDERER_VIDEO_FADE;
            ClearForSplash();
            InitSplashScreen();
            break;
        }
        case RENDERER_VIDEO_FADE: {
            const int64_t elapsed = s_Calls.microseconds() - d.splashStartMicros;
            if (d.splashImage) {
                const float brightness = float(std::min(double(elapsed) / kFadeRampMicros, 1.0));
                DrawSplash(d.splashImage, d.splashSize, d.splashFill, d.splashColour[0], d.splashColour[1],
                           d.splashColour[2], brightness);
            } else {
                RendererState = RENDERER_MEASURE;
            }
            if (elapsed > kFadeStateMicros) RendererState = RENDERER_MEASURE;
            break;
        }
        case RENDERER_RUNNING:
            if (s_Calls.halted()) {
                d.presentRequested = false;  // no frame ran: nothing new to show
                break;
            }
            iCadeProcess();
            d.presentRequested = false;
            s_Calls.setPresentRequest(false);
            s_Calls.doFrame();
            d.presentRequested = s_Calls.presentRequested();
            if (!s_Calls.gameRunning()) {
                RendererState = RENDERER_START_RUNNER;
                s_Calls.finish();
                s_Calls.clearFirstStart();
            }
            break;
        default:  // RENDERER_STARTING and anything else: present only
            break;
    }

    if (d.presentRequested) {
        const int64_t start = s_Calls.microseconds();
        s_Calls.present();
        d.lastPresentMicros = s_Calls.microseconds() - start;
    } else {
        d.lastPresentMicros = 0;
    }
    d.lastTickTime = now;
}
