// The display and window built-ins of the graphics family (with draw_enable_drawevent and the
// vector-sprite antialiasing switches): argument reading and one call into the window state.
#pragma once
#include <cstdint>

struct RValue;
class CInstance;

#define WINDOW_BUILTIN(name) void name(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
WINDOW_BUILTIN(F_DisplayGetWidth);
WINDOW_BUILTIN(F_DisplayGetHeight);
WINDOW_BUILTIN(F_DisplayGetFrequency);
WINDOW_BUILTIN(F_DisplayGetOrientation);
WINDOW_BUILTIN(F_DisplayReset);
WINDOW_BUILTIN(F_DisplayMouseGetX);
WINDOW_BUILTIN(F_DisplayMouseGetY);
WINDOW_BUILTIN(F_DisplayMouseSet);
WINDOW_BUILTIN(F_DrawEnableDrawEvent);
WINDOW_BUILTIN(F_DisplaySetWindowsAlternateSync);
WINDOW_BUILTIN(F_DisplaySetUIVisibility);
WINDOW_BUILTIN(F_DisplaySetTimingMethod);
WINDOW_BUILTIN(F_DisplayGetTimingMethod);
WINDOW_BUILTIN(F_DisplaySetSleepMargin);
WINDOW_BUILTIN(F_DisplayGetSleepMargin);
// Setters with no effect here and getters of fixed answers.
WINDOW_BUILTIN(F_WindowNoEffect);
WINDOW_BUILTIN(F_WindowGetZero);
WINDOW_BUILTIN(F_WindowGetOne);
WINDOW_BUILTIN(F_WindowSetCaption);
WINDOW_BUILTIN(F_WindowGetCaption);
WINDOW_BUILTIN(F_WindowSetCursor);
WINDOW_BUILTIN(F_WindowSetColour);
WINDOW_BUILTIN(F_WindowGetColour);
WINDOW_BUILTIN(F_WindowSetMinWidth);
WINDOW_BUILTIN(F_WindowSetMaxWidth);
WINDOW_BUILTIN(F_WindowSetMinHeight);
WINDOW_BUILTIN(F_WindowSetMaxHeight);
WINDOW_BUILTIN(F_WindowGetWidth);
WINDOW_BUILTIN(F_WindowGetHeight);
WINDOW_BUILTIN(F_WindowGetVisibleRects);
WINDOW_BUILTIN(F_WindowMouseGetX);
WINDOW_BUILTIN(F_WindowMouseGetY);
WINDOW_BUILTIN(F_WindowViewMouseGetX);
WINDOW_BUILTIN(F_WindowViewMouseGetY);
WINDOW_BUILTIN(F_WindowViewsMouseGetX);
WINDOW_BUILTIN(F_WindowViewsMouseGetY);
WINDOW_BUILTIN(F_DrawEnableSwfAA);
WINDOW_BUILTIN(F_DrawSetSwfAALevel);
WINDOW_BUILTIN(F_DrawGetSwfAALevel);
#undef WINDOW_BUILTIN
