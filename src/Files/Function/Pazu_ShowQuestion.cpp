// The yes/no question view of the dialog queue.
#include "Files/Function/Pazu_ShowQuestion.h"

#include "Files/Debug/InputQuery.h"
#include "Platform/RValue.h"

namespace {

PZShowQuestion s_View;

void Answer(int32_t value, const char* text) {
    // Only the question on screen is answered: another kind of dialog keeps waiting for its own.
    if (CurrentDialogId >= 0 && s_View.visible) {
        InputQuery_SetResult(CurrentDialogId, value, String_Duplicate(text));
        CurrentDialogId = -1;
        s_View.visible = false;
    }
    s_View.result = value;
}

}  // namespace

PZShowQuestion& PZShowQuestion_View() { return s_View; }

void PZShowQuestion_Show(const char* title, const char* text, int32_t id) {
    CurrentDialogId = id;
    s_View.labelTitle = title ? title : "";
    s_View.labelPrompt = text ? text : "";
    s_View.visible = true;
}

void PZShowQuestion_YesPressed() { Answer(1, "1"); }
void PZShowQuestion_NoPressed() { Answer(0, "0"); }

void Dialog_ShowQuestion(const char* first, const char* second, int32_t id) { PZShowQuestion_Show(first, second, id); }
