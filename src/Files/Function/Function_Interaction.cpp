// The interaction built-ins: keyboard and mouse checks, clearing input, the asynchronous dialogs, the
// legacy high-score table, and the names kept only so that older games still run (synchronous
// dialogs, file dialogs, in-app purchases). Argument reading and one call into the input, dialog or
// high-score unit each.
#include "Files/Function/Function_Interaction.h"

#include <cstdio>
#include <cstring>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Debug/InputQuery.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_String.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/IO_Gesture.h"
#include "Files/IO/IO_Main.h"
#include "Files/Run/Run_HighScore.h"
#include "Files/Runner/Runner_GameData.h"
#include "Files/Variable/Variable_Instance.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"
#include "ios/RunnerKeyboardController.h"

namespace {

constexpr const char* kDefaultCaption = "Made with Vantle";
// Starts with the default so Caption() has a title to give even before Function_Interaction_Init
// runs. That function overwrites it, and a display name longer than 255 characters is cut to leave
// room for the terminator.
char s_Caption[256] = "Made with Vantle";
// One buffer shared by the deprecated dialogs: each call overwrites the text of the call before,
// and snprintf cuts whatever does not fit.
char s_Deprecation[512];

// The title every dialog carries: the window caption once a game set one, else the display name
// copied at registration.
const char* Caption() {
    // Asked again for every dialog, so a caption set in the middle of the game shows up in the
    // next one. Only null falls back to s_Caption; an empty caption that was set is used as it is.
    const char* set = GR_Window_GetCaption();
    return set ? set : s_Caption;
}

// The synchronous dialogs cannot block the main thread here: the player is told what to call instead.
void Deprecated(const char* name, const char* replacement) {
    snprintf(s_Deprecation, sizeof s_Deprecation, "'%s' has been deprecated on this platform.\nPlease use '%s' instead.",
             name, replacement);
    Dialog_ShowMessageAsync(Caption(), s_Deprecation);
    // Input is cleared once the dialog has been requested, as in the message and question dialogs
    // below. The string and login requests leave it alone.
    IO_Clear();
}

// Names points at a pair: the name the script called, then the one to use instead. Each pair gives
// its own instantiation, so one body serves four names and still has the plain shape of a
// built-in. It reads no argument and sets no result. The pairs must stay at namespace scope,
// because a template argument needs an object with static storage.
template <const char* const* Names>
void F_Deprecated(RValue*, CInstance*, CInstance*, int32_t, RValue*) {
    Deprecated(Names[0], Names[1]);
}
constexpr const char* kShowMessage[] = {"show_message", "show_message_async"};
constexpr const char* kShowQuestion[] = {"show_question", "show_question_async"};
constexpr const char* kGetInteger[] = {"get_integer", "get_integer_async"};
constexpr const char* kGetString[] = {"get_string", "get_string_async"};

// The text is built with AppendValue rather than read as a string, so a script can pass a number
// or another value. The result is the id the dialog unit gave the request, not the player's
// answer: the call does not wait for one.
void F_ShowMessageAsync(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    TextBuilder text;
    text.AppendValue(&args[0]);
    const int32_t id = Dialog_ShowMessageAsync(Caption(), text.Text());
    IO_Clear();
    RValue_SetReal(result, id);
}

void F_ShowQuestionAsync(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    TextBuilder text;
    text.AppendValue(&args[0]);
    const int32_t id = Dialog_ShowQuestionAsync(Caption(), text.Text());
    IO_Clear();
    RValue_SetReal(result, id);
}

// Registered with two arguments, but only the first, the message, is read.
void F_ShowError(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    // The text is the message as it stands: a percent sign in it is no format.
    Error_ReportText(PZGS(args, 0));
    // Only reached when errors are caught silently.
    if (g_GameHeader.newFormat && !g_GameHeader.debugDisabled && Debug_MessagesEnabled())
        Debug_AddMessage(1, "Show error");
}

void F_ShowInfo(RValue*, CInstance*, CInstance*, int32_t, RValue*) {
    ConsoleChannel.Printf("show_info(str) not supported\n");
    IO_Clear();
}

// Answers 0, so a script that stores or tests the value still gets a number.
void F_LoadInfo(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    ConsoleChannel.Printf("load_info(str) not supported\n");
    RValue_SetReal(result, 0.0);
}

void F_HighscoreClear(RValue*, CInstance*, CInstance*, int32_t, RValue*) { HighScore_Clear(); }
void F_HighscoreAdd(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    HighScore_Add(PZGS(args, 0), PZGI32(args, 1));
}
void F_HighscoreValue(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, HighScore_GetValue(PZGI32(args, 0)));
}
// A place without a name answers an empty string, so the script gets a string whatever place it
// asks for.
void F_HighscoreName(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* name = HighScore_GetName(PZGI32(args, 0));
    RValue_SetString(result, name ? name : "");
}

// Draws ten places between y1 and y2, the names from x1 and the scores ending at x2. A row is a
// tenth of the height in whole pixels: with y1 = 100 and y2 = 300 the step is 20 and the rows
// start at 100, 120 ... 280, so the last row still has its own step above y2. With y2 above y1 the
// step is negative and the list runs upwards.
void F_DrawHighscore(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t x1 = PZGI32(args, 0), y1 = PZGI32(args, 1), x2 = PZGI32(args, 2), y2 = PZGI32(args, 3);
    // Any int32 a script passes: the step, the rows and the score's left edge are worked out in
    // int64, where they cannot overflow.
    const int64_t step = (int64_t(y2) - int64_t(y1)) / 10;
    // Both columns are placed by their left edge whatever alignment the game set.
    const int32_t align = GR_Text_GetHAlign();
    // The alignment belongs to the game's own drawing state. It is put back after the loop, so any
    // early return added in between must restore it too.
    GR_Text_SetHAlign(0);
    int64_t y = y1;
    for (int32_t place = 1; place <= 10; ++place, y += step) {
        const char* name = HighScore_GetName(place);
        // A place with no name draws an empty one; its score is drawn all the same.
        GR_Text_Draw(name ? name : "", -1, -1, float(x1), float(y));
        // The longest int32, -2147483648, takes 11 characters and the terminator, so 16 are
        // enough.
        char score[16];
        snprintf(score, sizeof score, "%d", HighScore_GetValue(place));
        // Right-aligns by hand: the width is measured and taken off x2. A score 36 wide with x2 =
        // 400 starts at 364.
        GR_Text_Draw(score, -1, -1, float(int64_t(x2) - int64_t(GR_Text_Width(score, -1, -1))), float(y));
    }
    GR_Text_SetHAlign(align);
}

// Serves both get_string_async and get_integer_async. The offered value goes through AppendValue,
// so a number is offered as text as well, and nothing here checks what the player types.
void F_GetStringAsync(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    TextBuilder offered;
    offered.AppendValue(&args[1]);
    RValue_SetReal(result, Dialog_GetStringAsync(Caption(), PZGS(args, 0), offered.Text()));
}

// Unlike the other dialogs this one is not handed the caption.
void F_GetLoginAsync(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, Dialog_GetLoginAsync(PZGS(args, 0), PZGS(args, 1)));
}

// No file dialog on this platform.
void F_NoFileDialog(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    // The same empty answer for all four file dialog names, whether registered with two or four
    // arguments; none of them is read.
    RValue_SetString(result, "");
    IO_Clear();
}

// Shared by names that must exist for a script to call them but have nothing to do here. It does
// not touch the result.
void F_InteractionNothing(RValue*, CInstance*, CInstance*, int32_t, RValue*) {}

void F_KeyboardKeyPress(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t key = PZGI32(args, 0);
    // The press goes into the event queue instead of being written to the key state here. The
    // release below takes the same path, so a press followed by a release is queued in that order.
    IO_QueueKeyEvent(IO_KEY_EVENT_DOWN, key, key);
}
void F_KeyboardKeyRelease(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t key = PZGI32(args, 0);
    IO_QueueKeyEvent(IO_KEY_EVENT_UP, key, key);
}
void F_KeyboardSetMap(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    IO_KeyMapSet(PZGI32(args, 0), PZGI32(args, 1));
}
void F_KeyboardGetMap(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, IO_KeyMapGet(PZGI32(args, 0)));
}
void F_KeyboardUnsetMap(RValue*, CInstance*, CInstance*, int32_t, RValue*) { IO_KeyMapReset(); }

// 0 "no key": none of 0 ... 255 set; 1 "any key": one of them set; 2 ... 255 that key; else false.
template <bool (*Flag)(int32_t)>
void F_KeyboardCheck(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t key = PZGI32(args, 0);
    bool answer = false;
    if (key == 0 || key == 1) {
        bool any = false;
        // Stops at the first key that is set. Keys 0 and 1 always give opposite answers: with
        // nothing held, any stays false, so key 0 answers true and key 1 false.
        for (int32_t k = 0; k < IO_KEYS && !any; ++k) any = Flag(k);
        answer = key == 1 ? any : !any;
    } else if (key >= 2 && key < IO_KEYS) {
        answer = Flag(key);
    }
    RValue_SetReal(result, answer ? 1.0 : 0.0);
}

// One body for the three button checks. The second argument is fixed at 0, the same value the
// wheel and button-clear calls here pass.
template <bool (*Check)(int32_t, int32_t)>
void F_MouseCheck(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, Check(PZGI32(args, 0), 0) ? 1.0 : 0.0);
}

void F_MouseWheelUp(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, IO_WheelUp(0) ? 1.0 : 0.0);
}
void F_MouseWheelDown(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, IO_WheelDown(0) ? 1.0 : 0.0);
}

void F_KeyboardVirtualShow(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    int32_t length = 0;
    // Fetched before the keyboard is toggled, because the call fills in length as well. The text
    // typed so far is passed along with its length in 32-bit units; it is not freed here.
    const uint32_t* text = IO_GetTypedText(&length);
    VirtualKeyboard_Toggle(1, PZGI32(args, 0), PZGI32(args, 1), PZGI32(args, 2), PZGB(args, 3), text, length);
}
void F_KeyboardVirtualHide(RValue*, CInstance*, CInstance*, int32_t, RValue*) {
    // Hiding uses the same entry as showing, with 0 first; the keyboard settings and the text are
    // passed as zero, false and null.
    VirtualKeyboard_Toggle(0, 0, 0, 0, false, nullptr, 0);
}
void F_KeyboardVirtualStatus(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetBool(result, VirtualKeyboard_IsVisible());
}
void F_KeyboardVirtualHeight(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, VirtualKeyboard_GetHeight());
}

// Each clear first pumps the platform's messages: there are none to pump here.
void F_KeyboardClear(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { IO_KeyClear(PZGI32(args, 0)); }
void F_MouseClear(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t button = PZGI32(args, 0);
    // -1 stands for every button. Buttons count from 1, so the loop runs from 1 up to and
    // including IO_BUTTONS. Any other number is passed on as given.
    if (button == -1) {
        for (int32_t b = 1; b <= IO_BUTTONS; ++b) IO_ButtonClear(b, 0);
    } else {
        IO_ButtonClear(button, 0);
    }
}
void F_IoClear(RValue*, CInstance*, CInstance*, int32_t, RValue*) { IO_Clear(); }
void F_DeviceMouseDbclickEnable(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    IO_SetDoubleClickEnabled(PZGB(args, 0));
}

// One row of the registration table: the script name, its routine and the argument count handed to
// Function_Register.
struct InteractionRegistration {
    const char* name;
    BuiltinRoutine entry;
    int32_t argc;
    // Rows with this set are skipped by Function_Interaction_Init when the game is not in the new
    // format, so the name does not get registered there.
    bool newFormatOnly;
};

// Rows are registered from top to bottom. Several names may share a routine, each with its own
// argument count.
const InteractionRegistration kInteractionRegistrations[] = {
    {"show_message", F_Deprecated<kShowMessage>, 1, false},
    {"show_question", F_Deprecated<kShowQuestion>, 1, false},
    {"show_message_async", F_ShowMessageAsync, 1, false},
    {"show_question_async", F_ShowQuestionAsync, 1, false},
    {"show_error", F_ShowError, 2, false},
    {"show_info", F_ShowInfo, 0, false},
    {"load_info", F_LoadInfo, 1, false},
    {"highscore_clear", F_HighscoreClear, 0, false},
    {"highscore_add", F_HighscoreAdd, 2, false},
    {"highscore_value", F_HighscoreValue, 1, false},
    {"highscore_name", F_HighscoreName, 1, false},
    {"draw_highscore", F_DrawHighscore, 4, false},
    {"get_integer", F_Deprecated<kGetInteger>, 2, false},
    {"get_integer_async", F_GetStringAsync, 2, false},
    {"get_string", F_Deprecated<kGetString>, 2, false},
    {"get_string_async", F_GetStringAsync, 2, false},
    {"get_login_async", F_GetLoginAsync, 2, false},
    {"get_open_filename", F_NoFileDialog, 2, false},
    {"get_save_filename", F_NoFileDialog, 2, false},
    {"get_open_filename_ext", F_NoFileDialog, 4, false},
    {"get_save_filename_ext", F_NoFileDialog, 4, false},
    {"keyboard_get_numlock", F_InteractionNothing, 0, false},
    {"keyboard_set_numlock", F_InteractionNothing, 1, false},
    {"keyboard_key_press", F_KeyboardKeyPress, 1, false},
    {"keyboard_key_release", F_KeyboardKeyRelease, 1, false},
    {"keyboard_set_map", F_KeyboardSetMap, 2, false},
    {"keyboard_get_map", F_KeyboardGetMap, 1, false},
    {"keyboard_unset_map", F_KeyboardUnsetMap, 0, false},
    {"keyboard_check", F_KeyboardCheck<IO_KeyDown>, 1, false},
    {"keyboard_check_pressed", F_KeyboardCheck<IO_KeyPressed>, 1, false},
    {"keyboard_check_released", F_KeyboardCheck<IO_KeyReleased>, 1, false},
    {"keyboard_check_direct", F_InteractionNothing, 1, false},
    {"mouse_check_button", F_MouseCheck<Mouse_CheckButton>, 1, false},
    {"mouse_check_button_pressed", F_MouseCheck<Mouse_CheckButtonPressed>, 1, false},
    {"mouse_check_button_released", F_MouseCheck<Mouse_CheckButtonReleased>, 1, false},
    {"mouse_wheel_up", F_MouseWheelUp, 0, false},
    {"mouse_wheel_down", F_MouseWheelDown, 0, false},
    {"keyboard_virtual_show", F_KeyboardVirtualShow, 4, true},
    {"keyboard_virtual_hide", F_KeyboardVirtualHide, 0, true},
    {"keyboard_virtual_status", F_KeyboardVirtualStatus, 0, true},
    {"keyboard_virtual_height", F_KeyboardVirtualHeight, 0, true},
    {"keyboard_clear", F_KeyboardClear, 1, false},
    {"mouse_clear", F_MouseClear, 1, false},
    {"io_clear", F_IoClear, 0, false},
    {"device_mouse_dbclick_enable", F_DeviceMouseDbclickEnable, 1, false},
    {"browser_input_capture", F_InteractionNothing, 1, false},
};

// Reads no argument and sets no result, which is why one routine can stand behind names of any
// argument count.
void F_IapDeprecated(RValue*, CInstance*, CInstance*, int32_t, RValue*) {
    ConsoleChannel.Printf("IAP routine has been deprecated. Please see Helpdesk for more details. %s\n",
                          "https://help.vantle.example/iap");
}

// Only name and count are stored: the routine is the same for all eight.
const struct {
    const char* name;
    int32_t argc;
} kIapNames[] = {
    {"iap_activate", 1},          {"iap_status", 0},      {"iap_acquire", 2},         {"iap_consume", 1},
    {"iap_enumerate_products", 1}, {"iap_restore_all", 0}, {"iap_product_details", 2}, {"iap_purchase_details", 2},
};

}  // namespace

void Function_Interaction_Init() {
    const char* name = g_GameHeader.displayName;
    // Copied through "%s", so a percent sign in the display name stays plain text. A null or empty
    // name takes the default caption.
    snprintf(s_Caption, sizeof s_Caption, "%s", name && name[0] ? name : kDefaultCaption);
    for (const InteractionRegistration& r : kInteractionRegistrations)
        if (!r.newFormatOnly || g_GameHeader.newFormat) Function_Register(r.name, r.entry, r.argc);
    if (g_GameHeader.newFormat) Gesture_RegisterBuiltins();
}

void Function_IAP_Init() {
    for (const auto& entry : kIapNames) Function_Register(entry.name, F_IapDeprecated, entry.argc);
}

// Gives other units the same title rule as the dialogs here, while Caption() itself stays local to
// the file.
const char* Interaction_DialogCaption() { return Caption(); }

// No in-app purchases on this platform: the purchase event has no data map.
int32_t IAP_DataMap() { return -1; }
