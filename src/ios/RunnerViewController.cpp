// The root view controller's orientation rules, forced turns, text-field lift, accelerometer and
// gesture preferences.
#include "ios/RunnerViewController.h"

#include <cmath>
#include <utility>

#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Sound/Audio_Voice.h"
#include "Platform/OutputChannel.h"
#include "host/Host_Display.h"
#include "ios/RunnerKeyboardController.h"

namespace {

// Decides which way the interface faces, how large the window is and where the view sits in it,
// all from the file-level state below. An orientation stored in s_StatusBar wins over the one read
// from the display's shape, and View_EnforceOrientation checks it against g_AllowedOrientations
// and may replace it. View_Frame answers the window bounds until the text-field lift moves the
// frame. A change of bounds or a turn between portrait and landscape drops that moved frame.
// Loading the controller makes the keyboard controller, and appearing and disappearing resume and
// pause the audio.
int32_t s_StatusBar = 0;  // 0: follow the display's shape
bool s_OrientationFixed = false;
double s_Scale = 1.0;
bool s_BoundsSet = false;
ViewRect s_Bounds;
bool s_FrameMoved = false;
ViewRect s_Frame;

bool s_InTextField = false;
double s_AnimatedDistance = 0.0;
ViewRect s_OriginalFrame;
ViewRect s_TextFieldRect;

float s_Acceleration[3] = {};
bool s_SystemGestureMode = false;

// The four values must stay a run from 1 to 4: the range tests below compare against the first and
// the last of them.
constexpr int32_t kPortrait = 1, kUpsideDown = 2, kLandscapeRight = 3, kLandscapeLeft = 4;

// The mask bit that allows an interface orientation 1 ... 4.
int32_t MaskBitOf(int32_t orientation) {
    // The mask's bits are in another order than the orientations, so no plain shift gives them:
    // portrait is 1 but has bit 4, landscape right is 3 but has bit 1.
    switch (orientation) {
        case kPortrait: return 4;
        case kUpsideDown: return 8;
        case kLandscapeRight: return 1;
        case kLandscapeLeft: return 2;
    }
    // With no bit, the mask test of an unknown orientation comes out as not allowed.
    return 0;
}

bool IsPortrait(int32_t orientation) { return orientation == kPortrait || orientation == kUpsideDown; }

}  // namespace

// ---- Orientations ----

int32_t View_StatusBarOrientation() {
    if (s_StatusBar) return s_StatusBar;
    return GR_D3D_GetDisplayWidth() >= GR_D3D_GetDisplayHeight() ? kLandscapeLeft : kPortrait;
}

void View_SetStatusBarOrientation(int32_t orientation) {
    // Values outside 0 to 4 are ignored and the orientation stays as it was.
    if (orientation >= 0 && orientation <= kLandscapeLeft) s_StatusBar = orientation;
}

int32_t GetDisplayOrientation() {
    switch (View_StatusBarOrientation()) {
        case kPortrait: return 1;
        case kUpsideDown: return 3;
        case kLandscapeRight: return 2;
        case kLandscapeLeft: return 0;
    }
    return -1;
}

int32_t RunnerViewController_SupportedInterfaceOrientations() {
    int32_t mask = 0;
    // The platform's bit is 1 shifted by the orientation's number. A game mask of 6 (portrait 4,
    // landscape left 2) becomes 2 + 16 = 18.
    if (g_AllowedOrientations & 4) mask |= 2;
    if (g_AllowedOrientations & 8) mask |= 4;
    if (g_AllowedOrientations & 1) mask |= 8;
    if (g_AllowedOrientations & 2) mask |= 16;
    return mask;
}

bool RunnerViewController_ShouldAutorotate(int32_t deviceOrientation) {
    // The lift is worked out again from the saved frame, so repeated questions during editing do
    // not add up.
    if (s_InTextField) RunnerViewController_TextFieldAnimate();
    const int32_t current = View_StatusBarOrientation();
    if (current >= kPortrait && current <= kLandscapeLeft) return (g_AllowedOrientations & MaskBitOf(current)) != 0;
    return deviceOrientation != 5 && deviceOrientation != 6;
}

bool RunnerViewController_ShouldAutorotateTo(int32_t interfaceOrientation) {
    if (s_InTextField) RunnerViewController_TextFieldAnimate();
    if (interfaceOrientation >= kPortrait && interfaceOrientation <= kLandscapeLeft)
        return (g_AllowedOrientations & MaskBitOf(interfaceOrientation)) != 0;
    return true;
}

void View_SetOrientationFixed(bool fixed) { s_OrientationFixed = fixed; }
bool View_OrientationFixed() { return s_OrientationFixed; }

void View_EnforceOrientation() {
    if (s_OrientationFixed) return;
    const int32_t current = View_StatusBarOrientation();
    const int32_t mask = g_AllowedOrientations;
    // An orientation that is already allowed stays, even when the order below would prefer
    // another.
    if (mask & MaskBitOf(current)) return;
    int32_t turned = current;
    // Landscape left is preferred, then landscape right, then portrait; upside down is taken only
    // when it alone is allowed. With mask 5 and landscape left showing, the turn goes to landscape
    // right. With none of the four bits set the orientation stays as it is.
    if (mask & 7) turned = (mask & 2) ? kLandscapeLeft : (mask & 1) ? kLandscapeRight : kPortrait;
    else if (mask & 8) turned = kUpsideDown;
    // Stored before the shape test, because a turn within landscape or within portrait needs
    // nothing more than this.
    s_StatusBar = turned;
    if (IsPortrait(turned) == IsPortrait(current)) return;
    // Between portrait and landscape the display's sides swap, and the view is laid out again.
    const int32_t width = Host_Display_IsCreated() ? Host_Display_Width() : GR_D3D_GetDisplayWidth();
    const int32_t height = Host_Display_IsCreated() ? Host_Display_Height() : GR_D3D_GetDisplayHeight();
    if (Host_Display_IsCreated()) {
        // The old height goes in as the new width: 1024 x 768 turns to 768 x 1024. A failed resize
        // is only printed; the stored orientation stays turned.
        if (!Host_Display_Resize(height, width))
            ConsoleChannel.Printf("The display could not turn to %d x %d: %s\n", height, width, Host_Display_LastError());
    } else {
        GR_D3D_SetDisplaySize(height, width);
    }
    // Bounds that were set by hand do not follow the display, so their sides are swapped here.
    // Derived bounds pick up the new size by themselves.
    if (s_BoundsSet) std::swap(s_Bounds.width, s_Bounds.height);
    s_FrameMoved = false;
}

// ---- Geometry ----

double View_DisplayScale() { return s_Scale; }
// The scale divides the display's size in View_WindowBounds, so zero, negative and NaN values
// become 1.
void View_SetDisplayScale(double scale) { s_Scale = scale > 0 ? scale : 1.0; }

ViewRect View_WindowBounds() {
    if (s_BoundsSet) return s_Bounds;
    ViewRect r;
    // Pixels to points: a display 2048 wide at scale 2 is 1024 points wide.
    r.width = GR_D3D_GetDisplayWidth() / s_Scale;
    r.height = GR_D3D_GetDisplayHeight() / s_Scale;
    return r;
}

void View_SetWindowBounds(const ViewRect* bounds) {
    s_BoundsSet = bounds != nullptr;
    if (bounds) s_Bounds = *bounds;
    s_FrameMoved = false;
}

ViewRect View_Frame() { return s_FrameMoved ? s_Frame : View_WindowBounds(); }

// ---- Text-field lift ----

void RunnerViewController_TextFieldDidBeginEditing(const ViewRect& fieldInWindow) {
    // Must be read before the lift writes s_Frame, since every lift is measured from this frame.
    s_OriginalFrame = View_Frame();
    s_TextFieldRect = fieldInWindow;
    s_InTextField = true;
    RunnerViewController_TextFieldAnimate();
}

void RunnerViewController_TextFieldAnimate() {
    // The view's bounds in the window: its frame as laid out before the lift.
    const ViewRect v = s_OriginalFrame;
    const ViewRect& f = s_TextFieldRect;
    double fraction = 0.0;
    // Measures how far the field's middle lies between 20% and 80% of the view's height. In a view
    // 1000 high at y 0, a field at y 530 with height 40 has its middle at 550, so (550 - 200) /
    // 600 gives about 0.583 and a lift of 94. A view without height keeps 0 and is not divided by.
    if (v.height > 0) fraction = (f.y + f.height * 0.5 - v.y + v.height * -0.2) / (v.height * 0.6000000000000001);
    if (fraction < 0) fraction = 0;
    if (fraction > 1) fraction = 1;
    s_AnimatedDistance = std::floor(fraction * 162.0);
    // Starting from the saved frame, not the moved one, makes the call repeatable.
    s_Frame = s_OriginalFrame;
    s_Frame.y -= s_AnimatedDistance;
    s_FrameMoved = true;
}

void RunnerViewController_TextFieldDidEndEditing() {
    s_InTextField = false;
    // Puts the saved frame back but keeps it as an explicit frame: View_Frame goes on answering it
    // until the bounds are set or a turn swaps the sides.
    s_Frame = s_OriginalFrame;
    s_FrameMoved = true;
}

bool RunnerViewController_InTextField() { return s_InTextField; }
double RunnerViewController_AnimatedDistance() { return s_AnimatedDistance; }

// ---- Accelerometer, gestures, appearance ----

void RunnerViewController_DidAccelerate(double x, double y, double z) {
    s_Acceleration[0] = float(x);
    s_Acceleration[1] = float(y);
    s_Acceleration[2] = float(z);
}
float Accelerometer_X() { return s_Acceleration[0]; }
float Accelerometer_Y() { return s_Acceleration[1]; }
float Accelerometer_Z() { return s_Acceleration[2]; }

// One flag drives both preferences below: while it is on, the home indicator is not hidden
// automatically and the screen edges are deferred.
void Platform_SetSystemGestureMode(bool on) { s_SystemGestureMode = on; }
bool RunnerViewController_PrefersHomeIndicatorAutoHidden() { return !s_SystemGestureMode; }
int32_t RunnerViewController_PreferredScreenEdgesDeferringSystemGestures() { return s_SystemGestureMode ? 15 : 0; }
bool RunnerViewController_PrefersStatusBarHidden() { return true; }

void RunnerViewController_ViewDidLoad() {
    Platform_SetSystemGestureMode(false);
    RunnerKeyboard_Init();
}

void Shell_InstallRootViewController(EAGLView*) {
    // Loading comes first, so the keyboard controller exists before the view appears and audio
    // resumes.
    RunnerViewController_ViewDidLoad();
    RunnerViewController_ViewDidAppear();
}

void RunnerViewController_ViewDidAppear() {
    ConsoleChannel.Printf("View did appear\n");
    Audio_ResumeAll();
}

void RunnerViewController_ViewDidDisappear() {
    ConsoleChannel.Printf("View did disappear\n");
    Audio_PauseAll();
}
