// The on-screen keyboard: a hidden text view that is the first responder while the keyboard is
// wanted. It follows the platform's four keyboard notifications, reports every status change to the
// game as a "virtual keyboard status" event, and hands every change of its text to the typed text.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ios/RunnerViewController.h"

enum KeyboardStatus : int32_t { KEYBOARD_HIDING = 0, KEYBOARD_HIDDEN = 1, KEYBOARD_SHOWING = 2, KEYBOARD_VISIBLE = 3 };
enum KeyboardNotification : int32_t { KEYBOARD_WILL_SHOW, KEYBOARD_DID_SHOW, KEYBOARD_WILL_HIDE, KEYBOARD_DID_HIDE };

struct RunnerKeyboardController {
    int32_t m_keyboardStatus = KEYBOARD_HIDDEN;
    ViewRect m_keyboardRect{};      // the keyboard's frame, points, in the window
    double m_keyboardHeight = 0.0;  // the part inside the window, pixels
    bool m_predictiveTextEnabled = false;
    bool firstResponder = false;
    bool autocorrection = false;
    int32_t keyboardType = 0;       // 0 default, 1 ASCII capable ... 6 name-phone pad
    int32_t returnKeyType = 0;      // 0 default, 1 Go ... 11 emergency call
    int32_t autocapitalization = 0; // 0 none, 1 words, 2 sentences, 3 all characters
    std::string text;               // UTF-8
};

// The view's set-up: makes the controller when there is none. Until then every keyboard function
// does nothing and answers 0 or false.
void RunnerKeyboard_Init();
// Forgets the controller (the view is gone).
void RunnerKeyboard_Destroy();
// The controller, null before RunnerKeyboard_Init.
RunnerKeyboardController* RunnerKeyboard_Get();

// Bit 0 of show set: show the keyboard with the types and text (UTF-32 code points), else hide it.
void VirtualKeyboard_Toggle(int32_t show, int32_t keyboardType, int32_t returnKey, int32_t capitalization, bool predictive,
                            const uint32_t* text, int32_t length);
// Showing or visible.
bool VirtualKeyboard_IsVisible();
// The height inside the window, whole pixels.
int32_t VirtualKeyboard_GetHeight();
// The game set its typed text (UTF-8): further typing edits it.
void VirtualKeyboard_SetText(const char* utf8);

// A platform keyboard notification with the keyboard's end frame in window points.
void RunnerKeyboard_Notify(KeyboardNotification notification, const ViewRect& endFrame);
// The part of the keyboard frame inside the window, in pixels.
double RunnerKeyboard_CalculateSize(const ViewRect& keyboard);
// The text changed: it goes to the typed text as UTF-32.
void RunnerKeyboard_TextDidChange();
// Typing into the keyboard while it is the first responder (window text input); false otherwise.
bool RunnerKeyboard_InsertText(const char* utf8);
bool RunnerKeyboard_DeleteBackward();

// UTF-8 as code points, one per position; a broken sequence gives U+FFFD.
std::vector<uint32_t> Keyboard_UTF8ToUTF32(const std::string& utf8);
std::string Keyboard_UTF32ToUTF8(const uint32_t* codes, int32_t length);
