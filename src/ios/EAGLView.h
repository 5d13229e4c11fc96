// The display view: owns the renderer and the tick source that drives it. A tick comes from the
// display link (the display's refresh divided by the frame interval) or, while the game asks for
// sleep timing, from a timer every 1/120 s.
#pragma once
#include <cstdint>

#include "ios/ES2Renderer.h"

class EAGLView {
public:
    // Set-up; null when there is no display to render to.
    static EAGLView* initWithCoder();
    ~EAGLView();
    EAGLView(const EAGLView&) = delete;
    EAGLView& operator=(const EAGLView&) = delete;

    // Resizes the render target to the display and runs one tick at once.
    void layoutSubviews();
    void startAnimation();
    void stopAnimation();
    void setAnimationFrameInterval(int64_t interval);
    int64_t animationFrameInterval() const { return m_animationFrameInterval; }
    bool isAnimating() const { return m_animating; }
    bool displayLinkSupported() const { return m_displayLinkSupported; }
    // One tick.
    void drawView();
    ES2Renderer* renderer() { return m_renderer; }
    // Points to pixels.
    float displayScale() const { return m_displayScale; }

    // What the display link was last asked for: frames per second, 0 while the timer ticks.
    int32_t preferredFramesPerSecond() const { return m_preferredFramesPerSecond; }

private:
    EAGLView() = default;
    ES2Renderer* m_renderer = nullptr;
    bool m_animating = false;
    bool m_displayLinkSupported = false;
    int64_t m_animationFrameInterval = 1;
    int32_t m_preferredFramesPerSecond = 0;
    float m_displayScale = 1.0f;
};

// The process-wide view (null before launch).
extern EAGLView* g_pEAGLView;

// The device kind of the machine's model, asked once while the view is set up (0 before that):
// what os_device answers and the display density falls back on.
extern int32_t g_DeviceType;

// Requests the view handles at its next tick: lay the view out again (the allowed orientations
// changed) and enforce the allowed orientations.
extern bool g_OrientationRefreshRequested;
extern bool g_OrientationCheckRequested;
