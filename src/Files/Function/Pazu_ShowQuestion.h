// The yes/no question view: shows the question on screen and completes its dialog request with the
// button pressed.
#pragma once
#include <cstdint>
#include <string>

struct PZShowQuestion {
    bool visible = false;
    std::string labelTitle;
    std::string labelPrompt;
    int32_t result = 0;  // the last answer: 1 yes, 0 no
};

// The view (one per process, hidden until a question shows).
PZShowQuestion& PZShowQuestion_View();
// Makes the id the dialog on screen and shows the title (empty when null) and the question.
void PZShowQuestion_Show(const char* title, const char* text, int32_t id);
// The buttons: with a question on screen, complete it with (1, "1") or (0, "0") and hide the view.
void PZShowQuestion_YesPressed();
void PZShowQuestion_NoPressed();
// The dialog queue's entry: the same as PZShowQuestion_Show.
void Dialog_ShowQuestion(const char* first, const char* second, int32_t id);
