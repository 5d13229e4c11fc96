// The view's set-up, its tick source and the per-tick steps around the renderer.
#include "ios/EAGLView.h"

#include "Files/Function/Pazu_Functions.h"
#include "Files/Run/Run_Frame.h"
#include "Platform/OutputChannel.h"
#include "host/Host_Display.h"
#include "host/Host_Frame.h"
#include "ios/EAGLView_Touch.h"
#include "ios/RunnerViewController.h"

EAGLView* g_pEAGLView = nullptr;
int32_t g_DeviceType = 0;
bool g_OrientationRefreshRequested = false;
bool g_OrientationCheckRequested = false;

namespace {

void Tick(void* view) { static_cast<EAGLView*>(view)->drawView(); }

// The timer's period: twice the usual display rate, so a game sleeping for its own rate is never
// held back by the timer.
constexpr double kTimerPeriod = 1.0 / 120.0;

}  // namespace

EAGLView* EAGLView::initWithCoder() {
    EAGLView* view = new EAGLView;
    view->m_renderer = new ES2Renderer;
    if (!view->m_renderer->init()) {
        delete view;
        return nullptr;
    }
    view->m_renderer->setView(view);
    g_DeviceType = Device_GetType();
    View_ResetTouches();
    view->m_animating = false;
    view->m_displayLinkSupported = false;
    view->m_animationFrameInterval = 1;
    MeasuredRefreshRate = 60.0f;
    // The host's system version is always past the first one with a display link.
    view->m_displayLinkSupported = true;
    DisplayLinkInUse = true;
    ConsoleChannel.Printf("Screen size is %f,%f\n", double(Host_Display_Width()), double(Host_Display_Height()));
    return view;
}

EAGLView::~EAGLView() {
    stopAnimation();
    View_ResetTouches();
    delete m_renderer;
    if (g_pEAGLView == this) g_pEAGLView = nullptr;
}

void EAGLView::layoutSubviews() {
    m_renderer->resizeFromLayer();
    drawView();
}

void EAGLView::startAnimation() {
    if (m_animating) return;
    if (m_displayLinkSupported && DisplayLinkInUse) {
        m_preferredFramesPerSecond = int32_t(MeasuredRefreshRate + 0.5f) / int32_t(m_animationFrameInterval);
        Host_Ticks_StartDisplayLink(Tick, this, m_preferredFramesPerSecond);
    } else {
        m_preferredFramesPerSecond = 0;
        Host_Ticks_StartTimer(Tick, this, kTimerPeriod);
    }
    m_animating = true;
    g_DisplayLinkRunning = DisplayLinkInUse;
}

void EAGLView::stopAnimation() {
    if (!m_animating) return;
    Host_Ticks_Stop();
    m_animating = false;
    g_DisplayLinkRunning = false;
}

void EAGLView::setAnimationFrameInterval(int64_t interval) {
    if (interval < 1 || interval == m_animationFrameInterval) return;
    m_animationFrameInterval = interval;
    if (m_animating) {
        stopAnimation();
        startAnimation();
    }
}

void EAGLView::drawView() {
    View_CollectTouches();
    // The game picks the tick source: sleep timing runs on the timer, vertical sync on the link.
    if (g_TimingMethod == 0 && DisplayLinkInUse) {
        DisplayLinkInUse = false;
        if (m_animating) {
            stopAnimation();
            startAnimation();
        }
    } else if (g_TimingMethod == 1 && m_displayLinkSupported && !DisplayLinkInUse) {
        DisplayLinkInUse = true;
        if (m_animating) {
            stopAnimation();
            startAnimation();
        }
    }
    if (DisplayLinkInUse) {
        const int64_t wanted = g_SwapInterval < 2 ? 1 : g_SwapInterval;
        if (wanted != m_animationFrameInterval) setAnimationFrameInterval(wanted);
    }
    m_renderer->render();
    if (g_OrientationRefreshRequested) {
        g_OrientationRefreshRequested = false;
        m_renderer->resizeFromLayer();
        // Laid out again, the view is asked which orientations it allows, and the platform turns
        // the interface to one of them when the one it shows is not among them.
        View_EnforceOrientation();
    }
    if (g_OrientationCheckRequested) {
        g_OrientationCheckRequested = false;
        View_EnforceOrientation();
    }
}
