// Where the dialogs and the on-screen keyboard get their answers: the window host's hooks (a native
// message box, the window title, one host tick for a modal wait) and the window events it hands on,
// or, without a window, the scripted answers read from a file.
//
// The host's part: install the hooks at start (runTick also without a window, so that a scripted
// wait can tick); call DialogHost_Update once a tick outside the game frame; hand text input and the
// Return, Escape, Backspace and Tab keys to DialogHost_TextInput and DialogHost_KeyDown before the
// game sees them; a tick can tell whether it runs nested in a modal box (DialogHost_InModalWait).
// The view's set-up makes the keyboard controller (RunnerKeyboard_Init,
// ios/RunnerKeyboardController.h); the orientation requests and the forced turn are in
// ios/RunnerViewController.h.
#pragma once
#include <cstdint>
#include <string>

// ---- Hooks the host installs ----
struct DialogHostHooks {
    // Runs one host tick (events, then the frame driver's tick). A modal box's wait runs it until the
    // box is answered; the tick may run game frames, so everything the caller holds may change. Null:
    // no tick can run, and a wait ends at once.
    void (*runTick)() = nullptr;
    // A native message box over the window, blocking until a button is pressed: the index of that
    // button, -1 when no box could be shown. Null means there is no window (scripted answers).
    int32_t (*showMessageBox)(const char* title, const char* text, const char* const* buttons, int32_t count) = nullptr;
    // Shows a text in the window's title bar; null asks for the window's own title back.
    void (*setTitle)(const char* text) = nullptr;
};

// Replaces the hooks (a copy is kept); null removes them all.
void DialogHost_Install(const DialogHostHooks* hooks);
const DialogHostHooks& DialogHost_Hooks();
// A native message box can be shown (a window exists).
bool DialogHost_HasWindow();
// A modal message box is waiting for its button: ticks that run meanwhile are nested inside it.
bool DialogHost_InModalWait();

// Once per host tick, outside any game frame: in a window, shows the native box that the dialog on
// screen waits for (a message or a question) and hands its button to the dialog. A box is never
// opened inside a game frame, where the request list may be locked.
void DialogHost_Update();

// ---- Window events the host hands on ----
// Text typed into the window (UTF-8): taken by the input box or login on screen, else by the
// on-screen keyboard while it shows. False when nothing took it (the game's own keys then).
bool DialogHost_TextInput(const char* utf8);
enum DialogHostKey : int32_t { DIALOG_KEY_RETURN, DIALOG_KEY_ESCAPE, DIALOG_KEY_BACKSPACE, DIALOG_KEY_TAB };
// A key pressed in the window; false when no dialog or keyboard took it.
bool DialogHost_KeyDown(DialogHostKey key);

// ---- Scripted answers (no window) ----
// The script is the file named by the environment variable "VANTLE_DIALOG_ANSWERS", else
// "dialog_answers.txt" beside the game package (the bundle's "games" folder), read when the first
// answer is wanted. One answer a line, taken in order by the dialogs (the modal message box among
// them) as they come on screen:
//   ok | button N        a message box's button (0 is OK)
//   yes | no             a question
//   text TEXT            an input box's OK with the text (the rest of the line, may be empty)
//   login USER PASSWORD  a login's OK: the user name runs to the first space, the password is the rest
//   cancel               a login's Cancel
//   wait N               the next answer arrives after N host ticks (modal message boxes)
//   keyboard TEXT        typed into the on-screen keyboard the next time it shows
// Blank lines and lines starting with '#' are passed over.
enum DialogAnswerKind : int32_t { ANSWER_BUTTON, ANSWER_TEXT, ANSWER_LOGIN, ANSWER_CANCEL };
struct DialogAnswer {
    DialogAnswerKind kind = ANSWER_BUTTON;
    int32_t button = 0;        // ANSWER_BUTTON: 0 OK or yes, 1 no
    std::string text;          // ANSWER_TEXT; ANSWER_LOGIN: the user name
    std::string password;      // ANSWER_LOGIN
    int32_t waitTicks = 0;     // host ticks before the answer arrives
    std::string line;          // the script line, for messages
};
// Takes the next dialog answer; false when the script has none left (or there is no script).
bool DialogScript_Next(DialogAnswer* out);
// Takes the next text for the on-screen keyboard; false when none is left.
bool DialogScript_NextKeyboardText(std::string* out);
// Uses the given text as the script (tests; null forgets it and reads the file again when needed).
void DialogScript_SetText(const char* text);
