// The renderer behind the view: owns the display's render target and, in renderTheScene, the frame
// driver's state machine: splash video check, splash image, refresh measurement, runner start, then
// one game frame per tick, starting the runner again when a game ends.
#pragma once
#include <cstdint>
#include <string>

// States of the frame driver.
enum : int32_t {
    RENDERER_MEASURE = 1,        // measuring the display refresh
    RENDERER_VIDEO_CHECK = 2,    // looking for a splash video (the first state)
    RENDERER_SPLASH = 3,         // the splash image was drawn
    RENDERER_START_RUNNER = 4,   // InitRunner on this tick
    RENDERER_STARTING = 5,       // InitRunner is running (ticks from a modal wait land here)
    RENDERER_VIDEO = 7,          // the splash video plays
    RENDERER_VIDEO_FADE = 8,     // the post-video splash image fades in
    RENDERER_RUNNING = 9,        // one game frame per tick
};

// Process-wide state of the frame driver.
extern int32_t RendererState;
extern bool DisplayLinkInUse;
extern float MeasuredRefreshRate;

// What the driver calls outside itself. The defaults are the runner, the display and the host
// clock; tests put counting stand-ins here.
struct RendererCalls {
    double (*timeInSeconds)();
    int64_t (*microseconds)();
    int32_t (*initRunner)();
    int32_t (*doFrame)();
    void (*finish)();
    bool (*gameRunning)();
    void (*clearFirstStart)();
    // Makes the display the render target at the back-buffer size.
    void (*bindDisplay)();
    void (*setPresentRequest)(bool on);
    bool (*presentRequested)();
    void (*present)();
    // True when the host is ending the run: no runner start and no game frame, ticks only present.
    bool (*halted)();
};
RendererCalls Renderer_DefaultCalls();
void Renderer_SetCalls(const RendererCalls& calls);

// Splash video path for a published window size (the file need not exist). resourcePath has no
// trailing '/'.
std::string GetSplashVideoPath(int32_t width, int32_t height, const std::string& resourcePath);
// The splash image's bundle-relative name without its ".png".
const char* GetSplashFileNameForDevice(bool portrait, bool afterVideo);

class EAGLView;

class ES2Renderer {
public:
    // Publishes the display's names and sizes. False when there is no display to draw on.
    bool init();
    // One tick.
    void render() { renderTheScene(); }
    void renderTheScene();
    // Publishes the display size as window and back-buffer size; true when the target is complete.
    bool resizeFromLayer();
    double GetTimeInSeconds();

    void InitSplashScreen();
    std::string GetSplashVideoPath();
    void iCadeProcess();

    void setView(EAGLView* view) { m_view = view; }
    int32_t backingWidth = 1024, backingHeight = 768;

private:
    EAGLView* m_view = nullptr;
    bool m_iCadeSetUp = false;
};

// Driver state besides RendererState, for tests and the host.
struct RendererDriverState {
    int32_t refreshFrameCounter;
    int32_t refreshSampleCount;
    double meanFrameInterval;
    double lastTickTime;
    bool presentRequested;
    int64_t lastPresentMicros;
    bool splashVideoShown;
    int64_t splashStartMicros;
    float splashColour[3];
    int32_t splashFill;
    bool splashHeld;  // a splash image is held
};
RendererDriverState Renderer_GetDriverState();
// Back to the state of a fresh process (tests).
void Renderer_ResetDriver();
