// The view's state that outlives a case: the allowed orientations, the status bar's orientation and
// whether it is fixed, the layout and orientation check the next tick would run, the window bounds,
// the display scale, the text-field lift and the gesture mode. A case that turns any of it puts it
// back with ResetViewState (and one that reads it starts from it): a request left pending is run by
// whichever later case ticks the view, and pins the status bar to that case's display.
#pragma once
#include "ios/RunnerViewController.h"

namespace viewtest {

inline void ResetViewState() {
    if (RunnerViewController_InTextField()) RunnerViewController_TextFieldDidEndEditing();
    g_AllowedOrientations = 0;
    g_OrientationRefreshRequested = false;
    g_OrientationCheckRequested = false;
    View_SetOrientationFixed(false);
    View_SetStatusBarOrientation(0);
    View_SetWindowBounds(nullptr);
    View_SetDisplayScale(1);
    Platform_SetSystemGestureMode(false);
}

}  // namespace viewtest
