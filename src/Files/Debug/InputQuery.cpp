// The dialog queue: requests on the shared request list, shown oldest first, answered by id and
// turned into "Dialog" event maps by the request list's walk.
#include "Files/Debug/InputQuery.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/Function/Pazu_ShowQuestion.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Support/Support_Registry.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Platform/RValue.h"
#include "ios/RunnerViewController_Dialogs.h"

int32_t CurrentDialogId = -1;

namespace {

constexpr int32_t kDialogEvent = 63;

// Newest at the head; the tail is the one on screen. Main thread only.
DialogRequest* s_Queue = nullptr;

DialogRequest* Oldest() {
    DialogRequest* r = s_Queue;
    while (r && r->dialogNext) r = r->dialogNext;
    return r;
}

void Unqueue(DialogRequest* request) {
    for (DialogRequest** link = &s_Queue; *link; link = &(*link)->dialogNext) {
        if (*link == request) {
            *link = request->dialogNext;
            request->dialogNext = nullptr;
            return;
        }
    }
}

// The answer's text as stored: its first `received` bytes, never past the block.
std::string ResultText(const HTTP_REQ_CONTEXT* r, int32_t length) {
    if (!r->receive || length <= 0) return {};
    const size_t limit = size_t(length < r->receiveCapacity ? length : r->receiveCapacity);
    const char* text = reinterpret_cast<const char*>(r->receive);
    return std::string(text, strnlen(text, limit));
}

// The leading decimal number of the text as strtod reads it; 0 when there is none.
double LeadingNumber(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    return end == text.c_str() ? 0.0 : value;
}

// Ends the request's time in the queue and shows the next one; the map goes out as the event.
int32_t Finish(HTTP_REQ_CONTEXT* entry, int32_t map, int32_t* asyncMap) {
    auto* request = static_cast<DialogRequest*>(entry);
    Unqueue(request);
    if (CurrentDialogId == request->id) CurrentDialogId = -1;
    Dialog_ShowNext();
    *asyncMap = map;
    return kDialogEvent;
}

int32_t InputDone(HTTP_REQ_CONTEXT* entry, void*, int32_t* asyncMap) {
    const std::string result = ResultText(entry, entry->received);
    const int32_t map = DsMap_Build(4, "id", double(entry->id), (const char*)nullptr, "result", 0.0, result.c_str(), "value",
                                    LeadingNumber(result), (const char*)nullptr, "status", double(entry->httpStatus),
                                    (const char*)nullptr);
    return Finish(entry, map, asyncMap);
}

int32_t MessageDone(HTTP_REQ_CONTEXT* entry, void*, int32_t* asyncMap) {
    const int32_t map = DsMap_Build(2, "id", double(entry->id), (const char*)nullptr, "status", double(entry->httpStatus),
                                    (const char*)nullptr);
    return Finish(entry, map, asyncMap);
}

int32_t LoginDone(HTTP_REQ_CONTEXT* entry, void*, int32_t* asyncMap) {
    // The user name is the first `received` bytes; the password starts after the separator.
    const int32_t n = entry->received;
    const std::string user = ResultText(entry, n);
    std::string password;
    if (entry->receive && n >= 0 && entry->receiveCapacity > n + 1) {
        const char* text = reinterpret_cast<const char*>(entry->receive) + n + 1;
        password.assign(text, strnlen(text, size_t(entry->receiveCapacity - n - 1)));
    }
    const int32_t map = DsMap_Build(4, "id", double(entry->id), (const char*)nullptr, "username", 0.0, user.c_str(), "password",
                                    0.0, password.c_str(), "status", double(entry->httpStatus), (const char*)nullptr);
    return Finish(entry, map, asyncMap);
}

HttpCompletionFn CompletionOf(DialogKind kind) {
    switch (kind) {
        case DIALOG_INPUT:
        case DIALOG_QUESTION: return InputDone;
        case DIALOG_MESSAGE: return MessageDone;
        case DIALOG_LOGIN: return LoginDone;
    }
    return MessageDone;
}

int32_t Queue(DialogKind kind, const char* first, const char* second, const char* third) {
    GR_D3D_BeforeMessage();
    auto* request = new DialogRequest(kind, first, second, third);
    const bool wasEmpty = s_Queue == nullptr;
    request->dialogNext = s_Queue;
    s_Queue = request;
    const int32_t id = request->id;
    // Showing may answer at once (scripted answers); the request stays listed until the walk.
    if (wasEmpty) Dialog_ShowNext();
    return id;
}

// The request with the id on the request list, under "HttpMutex"; null when none.
HTTP_REQ_CONTEXT* FindRequest(int32_t id) {
    for (HTTP_REQ_CONTEXT* r = g_pHttpRequests; r; r = r->next)
        if (r->id == id) return r;
    return nullptr;
}

// Only a request of the dialog queue takes a dialog answer: an HTTP request or posted event that
// happens to have the id is left alone.
bool IsQueued(const HTTP_REQ_CONTEXT* r) {
    for (DialogRequest* d = s_Queue; d; d = d->dialogNext)
        if (d == r) return true;
    return false;
}

void Complete(HTTP_REQ_CONTEXT* r, int32_t value, char* text, int32_t size, int32_t length) {
    MM_Free(r->receive);
    r->receive = reinterpret_cast<uint8_t*>(text);
    r->receiveCapacity = size;
    r->received = length;
    r->httpStatus = value;
    r->SetStatus(HTTP_STATUS_FINISHED);
}

}  // namespace

DialogRequest::DialogRequest(DialogKind dialogKind, const char* a, const char* b, const char* c)
    : HTTP_REQ_CONTEXT(nullptr, 0, CompletionOf(dialogKind), nullptr, nullptr, false), kind(dialogKind) {
    first = String_Duplicate(a);
    second = String_Duplicate(b);
    third = String_Duplicate(c);
}

DialogRequest::~DialogRequest() {
    // The end of a game deletes the whole request list: the queue must not keep what is gone, and a
    // view must not stay up for an answer nobody can take.
    Unqueue(this);
    if (CurrentDialogId == id) {
        CurrentDialogId = -1;
        Dialog_Withdraw(id);
    }
    MM_Free(first);
    MM_Free(second);
    MM_Free(third);
}

int32_t Dialog_GetStringAsync(const char* caption, const char* message, const char* defaultText) {
    return Queue(DIALOG_INPUT, caption, message, defaultText);
}
int32_t Dialog_ShowQuestionAsync(const char* caption, const char* question) {
    return Queue(DIALOG_QUESTION, caption, question, nullptr);
}
int32_t Dialog_ShowMessageAsync(const char* caption, const char* message) {
    return Queue(DIALOG_MESSAGE, caption, message, nullptr);
}
int32_t Dialog_GetLoginAsync(const char* defaultUser, const char* defaultPassword) {
    return Queue(DIALOG_LOGIN, defaultUser, defaultPassword, nullptr);
}

void Dialog_ShowNext() {
    DialogRequest* request = Oldest();
    if (!request) return;
    switch (request->kind) {
        case DIALOG_INPUT: Dialog_ShowInputQuery(request); break;
        case DIALOG_QUESTION: Dialog_ShowQuestion(request->first, request->second, request->id); break;
        case DIALOG_MESSAGE: Dialog_ShowMessageAlert(request); break;
        case DIALOG_LOGIN: Dialog_ShowLogin(request); break;
    }
    Dialog_AnswerFromHost(request->id, request->kind);
}

DialogRequest* Dialog_OnScreen() {
    DialogRequest* request = Oldest();
    return request && request->id == CurrentDialogId ? request : nullptr;
}

int32_t Dialog_QueueCount() {
    int32_t n = 0;
    for (DialogRequest* r = s_Queue; r; r = r->dialogNext) ++n;
    return n;
}

void InputQuery_SetResult(int32_t id, int32_t value, char* text) {
    MutexLock http(Http_GetMutex());
    HTTP_REQ_CONTEXT* r = FindRequest(id);
    if (!r || !IsQueued(r)) {
        MM_Free(text);
        return;
    }
    const int32_t size = text ? int32_t(strlen(text)) + 1 : 0;
    Complete(r, value, text, size, size);
}

void InputQuery_SetLoginResult(int32_t id, int32_t userLength, char* text) {
    MutexLock http(Http_GetMutex());
    HTTP_REQ_CONTEXT* r = FindRequest(id);
    if (!r || !IsQueued(r)) {
        MM_Free(text);
        return;
    }
    const int32_t size = text ? int32_t(strlen(text)) + 1 : 1;
    // A length past the text would put the separator outside it: the whole text is then the name.
    int32_t n = userLength < 0 ? 0 : userLength;
    if (n > size - 1) n = size - 1;
    int32_t value = n;
    if (n != 0 && text) {
        text[n] = 0;
        value = n + 1;
    }
    Complete(r, value, text, size, n);
}
