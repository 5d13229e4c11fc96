// The display and window built-ins. The game owns the whole screen on this platform: the window
// cannot be moved, resized, decorated or given a cursor, so those setters do nothing and their
// getters give fixed answers.
#include "Files/Function/Function_Window.h"

#include "Files/Code/Code_Args.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/IO/IO_Pointer.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_RoomCommand.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"
#include "Platform/ScriptArray.h"
#include "host/Host_Display.h"
#include "ios/RunnerViewController.h"

// Each routine reads its script arguments by position, passes them to the display, window or
// pointer layer, and writes any answer into result. Nothing is stored here: settings go to globals
// such as g_TimingMethod and g_DrawEventsEnabled or to the GR_Window_ functions, and the getters
// for timing method, sleep margin, caption, colour and antialiasing level read back from the same
// place. Most setters leave result untouched.
void F_DisplayGetWidth(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, GR_D3D_GetDisplayWidth());
}

void F_DisplayGetHeight(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, GR_D3D_GetDisplayHeight());
}

void F_DisplayGetFrequency(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, g_DisplayRefreshRate);
}

void F_DisplayGetOrientation(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, GetDisplayOrientation());
}

// The antialiasing level has nowhere to go on this device; the reset itself (surfaces freed, every
// render state applied again) happens before the next frame starts.
void F_DisplayReset(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    GR_D3D_SetAntialiasing(PZGI32(args, 0));
    const bool vsync = PZGB(args, 1);
    // The same flag goes to the graphics layer and into g_VSyncInterval as 1 or 0; change both
    // together or they disagree.
    GR_D3D_SetVSync(vsync);
    g_VSyncInterval = vsync ? 1 : 0;
    // This only arms the reset. Calling again before it runs stores 1 again, so repeated calls do
    // not add up to several resets.
    g_DisplayResetCountdown = 1;
}

void F_DisplayMouseGetX(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, GR_Display_GetMouseX());
}

void F_DisplayMouseGetY(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, GR_Display_GetMouseY());
}

// The arguments are never read, so values of any type are accepted without an error.
void F_DisplayMouseSet(RValue*, CInstance*, CInstance*, int32_t, RValue*) {}

void F_DrawEnableDrawEvent(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    g_DrawEventsEnabled = PZGB(args, 0);
}

// Answers 0 whatever was asked, and ignores the argument.
void F_DisplaySetWindowsAlternateSync(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, 0);
}

void F_DisplaySetUIVisibility(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Logged before the argument is read, so the line appears even when reading the argument
    // raises an error.
    ConsoleChannel.Printf("Calling DisplaySetUIVisibility\n");
    DisplaySetUIVisibility(PZGI32(args, 0));
    RValue_SetReal(result, 0);
}

// 0 paces frames by sleeping, 1 by the display's refreshes; other values are ignored.
void F_DisplaySetTimingMethod(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t method = PZGI32(args, 0);
    if (method == 0 || method == 1) g_TimingMethod = method;
}

void F_DisplayGetTimingMethod(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    // Any stored value other than 0 reads as 1, so a script sees only the two values the setter
    // accepts.
    RValue_SetReal(result, g_TimingMethod == 0 ? 0 : 1);
}

void F_DisplaySetSleepMargin(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    GR_Window_SetSleepMargin(PZGI32(args, 0));
}

void F_DisplayGetSleepMargin(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, GR_Window_GetSleepMargin());
}

// Touches neither the arguments nor result, so one routine can stand behind any setter that has
// nothing to do, whatever its argument count.
void F_WindowNoEffect(RValue*, CInstance*, CInstance*, int32_t, RValue*) {}

void F_WindowGetZero(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(result, 0); }

void F_WindowGetOne(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(result, 1); }

void F_WindowSetCaption(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    GR_Window_SetCaption(PZGS(args, 0));
}

void F_WindowGetCaption(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    const char* caption = GR_Window_GetCaption();
    // A null caption becomes an empty string, so the script gets a string either way.
    RValue_SetString(result, caption ? caption : "");
}

void F_WindowSetCursor(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    GR_Window_SetCursor(PZGI32(args, 0));
}

void F_WindowSetColour(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    GR_Window_SetColour(PZGU32(args, 0));
}

void F_WindowGetColour(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    // Keeps the low 24 bits and drops the top byte: 0xFF336699 comes back as 0x336699, which is
    // 3368601. The mask also keeps the answer from being negative.
    RValue_SetReal(result, GR_Window_GetColour() & 0xFFFFFFu);
}

void F_WindowSetMinWidth(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    // The first argument picks the limit: 0 minimum width, 1 maximum width, 2 minimum height, 3
    // maximum height. The four setters differ only in this number, so a wrong one would quietly
    // change another limit.
    GR_Window_SetSizeLimit(0, PZGI32(args, 0));
}

void F_WindowSetMaxWidth(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    GR_Window_SetSizeLimit(1, PZGI32(args, 0));
}

void F_WindowSetMinHeight(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    GR_Window_SetSizeLimit(2, PZGI32(args, 0));
}

void F_WindowSetMaxHeight(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    GR_Window_SetSizeLimit(3, PZGI32(args, 0));
}

// The window is the display.
void F_WindowGetWidth(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    // Asks the same function as F_DisplayGetWidth, so the window and display widths come from one
    // source.
    RValue_SetReal(result, GR_D3D_GetDisplayWidth());
}

void F_WindowGetHeight(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, GR_D3D_GetDisplayHeight());
}

// No other window can cover the game's: the list of visible rectangles is empty.
void F_WindowGetVisibleRects(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The values are thrown away; the reads are there for the getter's type check, so a wrong
    // argument still raises an error although the answer does not depend on it.
    for (int32_t i = 0; i < 4; ++i) PZGR(args, i);
    // Result adopts the new array, so it must not be released here.
    RValue_SetArrayAdopt(result, CScriptArray::New());
}

void F_WindowMouseGetX(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    // Takes the raw pointer position, whereas F_DisplayMouseGetX asks the display layer; the two
    // need not use the same coordinates.
    RValue_SetReal(result, IO_MouseRawX(0));
}

void F_WindowMouseGetY(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, IO_MouseRawY(0));
}

void F_WindowViewMouseGetX(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The script chooses the view with its first argument; F_WindowViewsMouseGetX takes none from
    // the script and passes a fixed 0.
    RValue_SetReal(result, GR_Window_ViewMouseX(PZGI32(args, 0)));
}

void F_WindowViewMouseGetY(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, GR_Window_ViewMouseY(PZGI32(args, 0)));
}

void F_WindowViewsMouseGetX(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, GR_Window_ViewsMouseX(0));
}

void F_WindowViewsMouseGetY(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, GR_Window_ViewsMouseY(0));
}

void F_DrawEnableSwfAA(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { GR_Window_SetSwfAA(PZGB(args, 0)); }

void F_DrawSetSwfAALevel(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    // Read as a real, unlike the integer settings above, so a fractional level is passed on
    // without rounding.
    GR_Window_SetSwfAALevel(PZGR(args, 0));
}

void F_DrawGetSwfAALevel(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, GR_Window_GetSwfAALevel());
}
