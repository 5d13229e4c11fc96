// The view controller's dialog views (input box, login, message alert), the modal message box, and
// how each dialog on screen gets its answer: a native box or typed text in a window, the answer
// script without one.
#pragma once
#include <cstdint>
#include <string>

#include "ios/DialogHost.h"

class DialogRequest;

struct PZInputQuery {
    bool visible = false;
    std::string labelTitle;
    std::string textInput;
    bool finished = false;
};

struct LoginDialog {
    bool visible = false;
    std::string textUsername;
    std::string textPassword;
};

// The message alert on screen: the request it answers, -1 when none.
struct PZShowMessage {
    int32_t alertId = -1;
    std::string title;
    std::string message;
};

PZInputQuery& Dialog_InputView();
LoginDialog& Dialog_LoginView();
PZShowMessage& Dialog_MessageView();

// The caption of the game's dialogs: its display name.
const char* Dialog_Caption();

// Showing, called by the dialog queue with the oldest request.
void Dialog_ShowInputQuery(DialogRequest* request);
void Dialog_ShowMessageAlert(DialogRequest* request);
void Dialog_ShowLogin(DialogRequest* request);
// Asks the answer source for the dialog just shown.
void Dialog_AnswerFromHost(int32_t id, int32_t kind);
// The request with the id is gone: its view, if up, is hidden without an answer.
void Dialog_Withdraw(int32_t id);

// The view actions.
void PZInputQuery_OkPressed();
void LoginDialog_OkPressed();
void LoginDialog_CancelPressed();
void PZShowMessage_ClickedButton(int32_t index);

// The modal message box: prints "Vantle: TEXT", shows the box and waits for its button, running
// host ticks meanwhile. Returns the button index. Its button ends only its own wait.
void ShowMessage(const char* text);
int32_t UIMessage_ShowModal(const char* text);
int32_t UIMessage_ModalDepth();

// Window events for the input box and login on screen (typed text shown in the title bar).
bool Dialog_TypeText(const char* utf8);
bool Dialog_TypeKey(DialogHostKey key);
// In a window: the native box for the message or question on screen, when one waits.
void Dialog_ShowNativeBox();
