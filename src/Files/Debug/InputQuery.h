// The game's asynchronous dialogs: each one a request of the shared request list, queued so that
// only the oldest is on screen, answered by its view and delivered as a "Dialog" event (63).
#pragma once
#include <cstdint>

#include "Files/Support/Support_AsyncQueue.h"

enum DialogKind : int32_t { DIALOG_INPUT = 0, DIALOG_QUESTION = 1, DIALOG_MESSAGE = 2, DIALOG_LOGIN = 3 };

// A dialog request: the request-list entry (its status value is the answer's status, its receive
// block the answer's text, owned) with the dialog's three texts. Destroying it takes it out of the
// dialog queue too; when it was on screen, its view is withdrawn and no dialog is current.
class DialogRequest : public HTTP_REQ_CONTEXT {
public:
    DialogRequest(DialogKind kind, const char* first, const char* second, const char* third);
    ~DialogRequest() override;

    DialogRequest* dialogNext = nullptr;  // the next older request in the dialog queue
    char* first = nullptr;                // owned; each may be null
    char* second = nullptr;
    char* third = nullptr;
    DialogKind kind;
};

// The id of the request whose view is on screen, -1 when none. Main thread.
extern int32_t CurrentDialogId;

// Queue a dialog and return its request id. The caption is the game's dialog caption.
int32_t Dialog_GetStringAsync(const char* caption, const char* message, const char* defaultText);
int32_t Dialog_ShowQuestionAsync(const char* caption, const char* question);
int32_t Dialog_ShowMessageAsync(const char* caption, const char* message);
int32_t Dialog_GetLoginAsync(const char* defaultUser, const char* defaultPassword);

// Shows the oldest queued request (nothing when the queue is empty).
void Dialog_ShowNext();
// The request on screen, null when none; requests in the dialog queue (tests).
DialogRequest* Dialog_OnScreen();
int32_t Dialog_QueueCount();

// Complete the pending request with the id (no request: the text is freed and nothing changes).
// The text is a memory-manager block the request then owns; null stands for no text.
void InputQuery_SetResult(int32_t id, int32_t value, char* text);
// A login answer: the user name and password joined by '#', the user name's byte length first.
void InputQuery_SetLoginResult(int32_t id, int32_t userLength, char* text);
