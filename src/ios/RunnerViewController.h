// The root view controller: which interface orientations are allowed and the forced turn to one of
// them, the lift of the view while a dialog's text field is edited, the accelerometer, the system
// gesture preferences, and the view's appearance.
#pragma once
#include <cstdint>

struct ViewRect {
    double x = 0, y = 0, width = 0, height = 0;
};

// ---- Orientations ----
// The allowed-orientation mask (1 landscape right, 2 landscape left, 4 portrait, 8 upside down),
// which the launch sets from the bundle's settings (0 there allows every turn) and the game's
// setter replaces; the requests the view's tick consumes: lay the view out again, and run
// View_EnforceOrientation. All three belong to the application delegate and the view.
extern int32_t g_AllowedOrientations;
extern bool g_OrientationRefreshRequested;
extern bool g_OrientationCheckRequested;

// The interface orientation the status bar shows: 1 portrait, 2 upside down, 3 landscape right,
// 4 landscape left. Until a turn sets it, it follows the display's shape (landscape left when at least
// as wide as tall, else portrait).
int32_t View_StatusBarOrientation();
// The platform turned the interface (no side swap: the host already resized); 0 follows the display's
// shape again.
void View_SetStatusBarOrientation(int32_t orientation);
// The game's display orientation: 0 landscape, 1 portrait, 2 landscape flipped, 3 portrait flipped.
int32_t GetDisplayOrientation();

// The interface orientations allowed as a platform mask (2 portrait, 4 upside down, 8 landscape
// right, 16 landscape left).
int32_t RunnerViewController_SupportedInterfaceOrientations();
// Device orientation 5 and 6 are face up and face down.
bool RunnerViewController_ShouldAutorotate(int32_t deviceOrientation);
bool RunnerViewController_ShouldAutorotateTo(int32_t interfaceOrientation);
// When the interface shows an orientation the mask does not allow, turns it to one it does; a turn
// between portrait and landscape swaps the display's sides and lays the view out again. Nothing
// turns while the orientation is fixed.
void View_EnforceOrientation();
// Fixes the interface in the orientation it shows (the host's display size was given by the
// user): no check or refresh turns it. Off by default.
void View_SetOrientationFixed(bool fixed);
bool View_OrientationFixed();

// ---- Geometry ----
// Points to pixels: 1, or the screen's scale.
double View_DisplayScale();
void View_SetDisplayScale(double scale);
// The window's bounds in points: the display's size over the scale unless set.
ViewRect View_WindowBounds();
void View_SetWindowBounds(const ViewRect* bounds);  // null: follow the display again
// The view's frame in window points (moved by the text-field lift).
ViewRect View_Frame();

// ---- Text-field lift ----
void RunnerViewController_TextFieldDidBeginEditing(const ViewRect& fieldInWindow);
void RunnerViewController_TextFieldDidEndEditing();
void RunnerViewController_TextFieldAnimate();
bool RunnerViewController_InTextField();
double RunnerViewController_AnimatedDistance();

// The delegate installs the controller as the root view controller of the view's window: it loads
// (the keyboard controller is made with it) and appears.
class EAGLView;
void Shell_InstallRootViewController(EAGLView* view);

// ---- Accelerometer, system gestures, appearance ----
void RunnerViewController_DidAccelerate(double x, double y, double z);
float Accelerometer_X();
float Accelerometer_Y();
float Accelerometer_Z();
void Platform_SetSystemGestureMode(bool on);
bool RunnerViewController_PrefersHomeIndicatorAutoHidden();
int32_t RunnerViewController_PreferredScreenEdgesDeferringSystemGestures();
bool RunnerViewController_PrefersStatusBarHidden();
void RunnerViewController_ViewDidLoad();
void RunnerViewController_ViewDidAppear();
void RunnerViewController_ViewDidDisappear();
