// The dialog views of the view controller and their answer sources: native boxes and title-bar
// typing in a window, the answer script without one; and the modal message box.
#include "ios/RunnerViewController_Dialogs.h"

#include "Files/Debug/InputQuery.h"
#include "Files/Function/Pazu_ShowQuestion.h"
#include "Files/Runner/Runner_GameData.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"

namespace {

// Takes one queued dialog at a time from its request to its result. A show function fills a view
// and makes the request current, then Dialog_AnswerFromHost either plays the script's answer at
// once, marks a native box to be opened, or starts typing in the title bar. The button functions
// send the result to the input query code and clear CurrentDialogId. They first compare it with
// the id their own view was shown for, so a late or second press sends no result. The modal
// message box stands apart and returns its button straight to the caller.
PZInputQuery s_Input;
int32_t s_InputId = -1;
LoginDialog s_Login;
int32_t s_LoginId = -1;
PZShowMessage s_Message;
// A count, not a flag, because a host tick run during one modal wait can open another box.
int32_t s_ModalDepth = 0;

// In a window: the message or question on screen that waits for its native box.
int32_t s_NativeId = -1;
int32_t s_NativeKind = -1;

// In a window: the input box or login that takes typed text, shown in the title bar.
struct Typing {
    int32_t id = -1;
    int32_t kind = -1;
    int32_t field = 0;  // login: 0 user name, 1 password
};
Typing s_Typing;

void StopTyping() {
    // Only a dialog that was being typed into has changed the title, so otherwise the hook is left
    // alone.
    if (s_Typing.id < 0) return;
    s_Typing = Typing{};
    if (DialogHost_Hooks().setTitle) DialogHost_Hooks().setTitle(nullptr);
}

void ShowTypingTitle() {
    if (!DialogHost_Hooks().setTitle) return;
    std::string title;
    if (s_Typing.kind == DIALOG_INPUT) {
        // The trailing underscore stands in for a text cursor.
        title = s_Input.labelTitle + ": " + s_Input.textInput + "_";
    } else if (s_Typing.field == 0) {
        title = "User name: " + s_Login.textUsername + "_";
    } else {
        // The password itself stays out of the title: one star is shown for each byte of its UTF-8
        // text.
        title = "Password: " + std::string(s_Login.textPassword.size(), '*') + "_";
    }
    DialogHost_Hooks().setTitle(title.c_str());
}

std::string* TypingField() {
    // Typing counts only while its dialog is still the current one; with a stale id there is no
    // field and the window events answer false.
    if (s_Typing.id < 0 || s_Typing.id != CurrentDialogId) return nullptr;
    if (s_Typing.kind == DIALOG_INPUT) return &s_Input.textInput;
    return s_Typing.field == 0 ? &s_Login.textUsername : &s_Login.textPassword;
}

// Removes the last whole UTF-8 character.
void EraseLastCharacter(std::string* text) {
    while (!text->empty()) {
        const unsigned char c = static_cast<unsigned char>(text->back());
        text->pop_back();
        // Bytes of the form 10xxxxxx continue a character, so the loop goes on until it has
        // removed the lead byte. For C3 A9 it drops A9, goes on, drops C3 and stops. An empty text
        // is left as it is.
        if ((c & 0xC0) != 0x80) break;
    }
}

void NotFitting(const DialogAnswer& answer, const char* what, int32_t id) {
    ConsoleChannel.Printf("Dialog answers: \"%s\" does not answer the %s of dialog %d\n", answer.line.c_str(), what, id);
}

void AnswerFromScript(int32_t id, int32_t kind) {
    DialogAnswer answer;
    const bool scripted = DialogScript_Next(&answer);
    if (kind == DIALOG_MESSAGE) {
        // A message has nothing to decide: without a fitting answer it is acknowledged at once.
        if (scripted && answer.kind != ANSWER_BUTTON) NotFitting(answer, "message", id);
        // PZShowMessage_ClickedButton does not look at the index, so any button acknowledges the
        // message.
        PZShowMessage_ClickedButton(scripted && answer.kind == ANSWER_BUTTON ? answer.button : 0);
        return;
    }
    // Unlike a message, these kinds need a decision, so nothing is made up and the request stays
    // current.
    if (!scripted) {
        ConsoleChannel.Printf("Dialog answers: none for dialog %d, which stays on screen\n", id);
        return;
    }
    switch (kind) {
        case DIALOG_QUESTION:
            // Only buttons 0 (yes) and 1 (no) answer a question; anything else is printed and
            // presses nothing.
            if (answer.kind == ANSWER_BUTTON && answer.button == 0) PZShowQuestion_YesPressed();
            else if (answer.kind == ANSWER_BUTTON && answer.button == 1) PZShowQuestion_NoPressed();
            else NotFitting(answer, "question", id);
            break;
        case DIALOG_INPUT:
            if (answer.kind != ANSWER_TEXT) {
                NotFitting(answer, "input box", id);
                break;
            }
            // The answer goes into the view first, because the OK action reads its text from
            // there, just as if it had been typed.
            s_Input.textInput = answer.text;
            PZInputQuery_OkPressed();
            break;
        case DIALOG_LOGIN:
            if (answer.kind == ANSWER_LOGIN) {
                s_Login.textUsername = answer.text;
                s_Login.textPassword = answer.password;
                LoginDialog_OkPressed();
            } else if (answer.kind == ANSWER_CANCEL) {
                // A scripted cancel fits only the login, as the input box has no cancel action.
                LoginDialog_CancelPressed();
            } else {
                NotFitting(answer, "login", id);
            }
            break;
        default: break;
    }
}

}  // namespace

PZInputQuery& Dialog_InputView() { return s_Input; }
LoginDialog& Dialog_LoginView() { return s_Login; }
PZShowMessage& Dialog_MessageView() { return s_Message; }

// Only a null name falls back to the fixed caption; an empty one is used as it is.
const char* Dialog_Caption() { return g_GameHeader.displayName ? g_GameHeader.displayName : "Made with Vantle"; }

// ---- Showing ----

void Dialog_ShowInputQuery(DialogRequest* request) {
    CurrentDialogId = request->id;
    // The same id is kept twice: CurrentDialogId says what is on screen, s_InputId which request
    // this view belongs to. The OK action reports only while the two agree.
    s_InputId = request->id;
    // The caption (first text) is not shown: the title is the message.
    s_Input.labelTitle = request->second ? request->second : "";
    s_Input.textInput = request->third ? request->third : "";
    s_Input.visible = true;
}

void Dialog_ShowMessageAlert(DialogRequest* request) {
    CurrentDialogId = request->id;
    s_Message.alertId = request->id;
    s_Message.title = request->first ? request->first : "";
    s_Message.message = request->second ? request->second : "";
}

void Dialog_ShowLogin(DialogRequest* request) {
    CurrentDialogId = request->id;
    s_LoginId = request->id;
    // For a login the first two texts are the user name and password to start with, not a caption
    // and message.
    s_Login.textUsername = request->first ? request->first : "";
    s_Login.textPassword = request->second ? request->second : "";
    s_Login.visible = true;
}

void Dialog_AnswerFromHost(int32_t id, int32_t kind) {
    // The request may have been answered or replaced since it was shown; then there is nothing to
    // ask for.
    if (CurrentDialogId != id) return;
    if (!DialogHost_HasWindow()) {
        // The script answers within this call, so the dialog can already be finished when it
        // returns.
        AnswerFromScript(id, kind);
        return;
    }
    if (kind == DIALOG_MESSAGE || kind == DIALOG_QUESTION) {
        // Only marks the box as waiting; Dialog_ShowNativeBox opens it later.
        s_NativeId = id;
        s_NativeKind = kind;
        return;
    }
    // Typing starts in field 0, which for a login is the user name.
    s_Typing = Typing{id, kind, 0};
    ShowTypingTitle();
}

void Dialog_Withdraw(int32_t) {
    // At most one view is up, and it is the one the gone request was on screen in.
    s_Input.visible = false;
    s_InputId = -1;
    s_Login.visible = false;
    s_LoginId = -1;
    s_Message.alertId = -1;
    PZShowQuestion_View().visible = false;
    s_NativeId = -1;
    StopTyping();
}

// ---- View actions ----

void PZInputQuery_OkPressed() {
    if (CurrentDialogId >= 0 && CurrentDialogId == s_InputId) {
        // The result is sent while CurrentDialogId still holds the request's id; clearing it first
        // would send -1.
        InputQuery_SetResult(CurrentDialogId, 1, String_Duplicate(s_Input.textInput.c_str()));
        CurrentDialogId = -1;
        s_InputId = -1;
        s_Input.visible = false;
        StopTyping();
    }
    // Set on every press, also on one that no longer matches a request.
    s_Input.finished = true;
}

void LoginDialog_OkPressed() {
    if (CurrentDialogId < 0 || CurrentDialogId != s_LoginId) return;
    const std::string joined = s_Login.textUsername + "#" + s_Login.textPassword;
    // The user name's length in bytes goes along because the name may itself hold a '#': "a#b" and
    // "pw" join to "a#b#pw" with length 3, which still splits in the right place.
    InputQuery_SetLoginResult(CurrentDialogId, int32_t(s_Login.textUsername.size()), String_Duplicate(joined.c_str()));
    CurrentDialogId = -1;
    s_LoginId = -1;
    s_Login.visible = false;
    StopTyping();
}

void LoginDialog_CancelPressed() {
    if (CurrentDialogId < 0 || CurrentDialogId != s_LoginId) return;
    // A cancel sends an empty text without the '#'. OK with both fields empty sends "#", so the
    // two can be told apart.
    InputQuery_SetLoginResult(CurrentDialogId, 0, String_Duplicate(""));
    CurrentDialogId = -1;
    s_LoginId = -1;
    s_Login.visible = false;
    StopTyping();
}

void PZShowMessage_ClickedButton(int32_t) {
    if (CurrentDialogId >= 0 && CurrentDialogId == s_Message.alertId) {
        InputQuery_SetResult(CurrentDialogId, 0, String_Duplicate("OK"));
        CurrentDialogId = -1;
    }
    // Cleared even when the id did not match, so the alert never stays tied to an old request.
    s_Message.alertId = -1;
}

// ---- The modal message box ----

void ShowMessage(const char* text) {
    if (!text) text = "";
    ConsoleChannel.Printf("Vantle: %s\n", text);
    UIMessage_ShowModal(text);
}

int32_t UIMessage_ShowModal(const char* text) {
    const DialogHostHooks& hooks = DialogHost_Hooks();
    // Raised before the box opens and lowered after its wait, so code run by the ticks in between
    // sees the box as open.
    ++s_ModalDepth;
    int32_t selectItem = -1;
    if (hooks.showMessageBox) {
        const char* const buttons[] = {"OK"};
        selectItem = hooks.showMessageBox(Dialog_Caption(), text ? text : "", buttons, 1);
        // A failed box counts as its only button, so the caller gets 0 rather than a negative
        // index.
        if (selectItem < 0) selectItem = 0;
    } else {
        DialogAnswer answer;
        int32_t button = 0;
        int32_t wait = 0;
        if (DialogScript_Next(&answer)) {
            if (answer.kind == ANSWER_BUTTON) button = answer.button;
            else NotFitting(answer, "message box", -1);
            wait = answer.waitTicks;
        }
        // The box waits as the platform's run loop would: host ticks keep coming, and whatever they
        // run may change anything the caller holds. The answer ends only this wait.
        for (int32_t tick = 0; tick < wait && DialogHost_Hooks().runTick; ++tick) DialogHost_Hooks().runTick();
        // The button was read before the wait, so a nested box that takes further answers cannot
        // change it.
        selectItem = button;
    }
    --s_ModalDepth;
    return selectItem;
}

int32_t UIMessage_ModalDepth() { return s_ModalDepth; }

// ---- Window events ----

bool Dialog_TypeText(const char* utf8) {
    std::string* field = TypingField();
    // False tells the caller that no dialog took the text.
    if (!field || !utf8) return false;
    field->append(utf8);
    ShowTypingTitle();
    return true;
}

bool Dialog_TypeKey(DialogHostKey key) {
    std::string* field = TypingField();
    if (!field) return false;
    switch (key) {
        case DIALOG_KEY_BACKSPACE: EraseLastCharacter(field); break;
        case DIALOG_KEY_TAB:
            // Flips between 0 and 1, user name and password. The input box has one field, so the
            // key changes nothing there.
            if (s_Typing.kind == DIALOG_LOGIN) s_Typing.field ^= 1;
            break;
        case DIALOG_KEY_ESCAPE:
            // The input box has no cancel.
            if (s_Typing.kind == DIALOG_LOGIN) LoginDialog_CancelPressed();
            break;
        case DIALOG_KEY_RETURN:
            // For a login, Return on the user name moves to the password, and only Return on the
            // password confirms.
            if (s_Typing.kind == DIALOG_INPUT) PZInputQuery_OkPressed();
            else if (s_Typing.field == 0) s_Typing.field = 1;
            else LoginDialog_OkPressed();
            break;
    }
    // OK and cancel end the typing and reset the id; drawing the title again then would bring back
    // a finished dialog.
    if (s_Typing.id >= 0) ShowTypingTitle();
    return true;
}

void Dialog_ShowNativeBox() {
    const DialogHostHooks& hooks = DialogHost_Hooks();
    if (s_NativeId < 0 || !hooks.showMessageBox) return;
    // The dialog went away before its box was opened, so the mark is dropped without showing
    // anything.
    if (s_NativeId != CurrentDialogId) {
        s_NativeId = -1;
        return;
    }
    const int32_t kind = s_NativeKind;
    // Cleared before the box opens, so a call made while it is up finds nothing waiting and does
    // not open it twice.
    s_NativeId = -1;
    if (kind == DIALOG_MESSAGE) {
        const char* const buttons[] = {"OK"};
        const int32_t pressed = hooks.showMessageBox(s_Message.title.c_str(), s_Message.message.c_str(), buttons, 1);
        PZShowMessage_ClickedButton(pressed < 0 ? 0 : pressed);
        return;
    }
    const PZShowQuestion& view = PZShowQuestion_View();
    const char* const buttons[] = {"Yes", "No"};
    const int32_t pressed = hooks.showMessageBox(view.labelTitle.c_str(), view.labelPrompt.c_str(), buttons, 2);
    // A result other than the two buttons gives no answer. The mark is already cleared, so this
    // function does not open the box again for that request.
    if (pressed == 0) PZShowQuestion_YesPressed();
    else if (pressed == 1) PZShowQuestion_NoPressed();
    else ConsoleChannel.Printf("The question of dialog %d could not be shown\n", CurrentDialogId);
}
