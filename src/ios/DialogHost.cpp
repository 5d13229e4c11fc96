// The dialogs' answer sources: the window host's hooks and events, and the answer script.
#include "ios/DialogHost.h"

#include <cstdlib>
#include <deque>

#include "Files/IO/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "ios/RunnerKeyboardController.h"
#include "ios/RunnerViewController_Dialogs.h"

namespace {

// Keeps two things for the dialogs: the window host's hooks, and a script of prepared answers. The
// script is loaded lazily: the first request for an answer or keyboard text runs LoadScript, which
// hands the file's text to ParseScript, and that fills two queues which the DialogScript calls
// empty from the front. Typed text and keys take another path, offered to the dialog first and
// then to the on-screen keyboard. All state is file-wide and has no lock.
DialogHostHooks s_Hooks;

// Dialog answers and keyboard texts queue separately, so the script's order holds within each
// queue but not between them.
struct Script {
    bool loaded = false;
    std::deque<DialogAnswer> answers;
    std::deque<std::string> keyboard;
};
Script s_Script;

constexpr const char* kScriptVariable = "VANTLE_DIALOG_ANSWERS";
constexpr const char* kScriptBundleFile = "dialog_answers.txt";
constexpr int32_t kMostTicks = 999999999;

// A whole non-negative count; false for anything else.
bool ParseCount(const std::string& text, int32_t* out) {
    // Nine digits at most keep the sum below within int32_t, so the loop needs no overflow check.
    if (text.empty() || text.size() > 9) return false;
    int32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    *out = value;
    return true;
}

void ParseScript(const std::string& text) {
    int32_t wait = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // After a last line without a newline this lands past the end of the text, which ends the
        // loop.
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const size_t space = line.find(' ');
        const std::string word = line.substr(0, space);
        const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
        DialogAnswer answer;
        answer.line = line;
        int32_t count = 0;
        // A keyboard line leaves a pending wait alone; the wait goes to the next dialog answer.
        if (word == "keyboard") {
            s_Script.keyboard.push_back(rest);
            continue;
        }
        // "wait 5", "wait 10", "no" queue one answer with button 1 and waitTicks 15.
        if (word == "wait" && ParseCount(rest, &count)) {
            // Waits add up, held below the largest count.
            wait = count > kMostTicks - wait ? kMostTicks : wait + count;
            continue;
        }
        if ((word == "ok" || word == "yes") && rest.empty()) {
            answer.button = 0;
        } else if (word == "no" && rest.empty()) {
            answer.button = 1;
        } else if (word == "button" && ParseCount(rest, &count)) {
            answer.button = count;
        } else if (word == "text") {
            answer.kind = ANSWER_TEXT;
            answer.text = rest;
        } else if (word == "login") {
            answer.kind = ANSWER_LOGIN;
            const size_t split = rest.find(' ');
            // "login ann my pass" gives the user name "ann" and the password "my pass"; without a
            // second space the password is empty.
            answer.text = rest.substr(0, split);
            answer.password = split == std::string::npos ? std::string() : rest.substr(split + 1);
        } else if (word == "cancel" && rest.empty()) {
            answer.kind = ANSWER_CANCEL;
        } else {
            // A known word with a bad argument, such as "ok now" or "wait x", ends here too. Any
            // wait gathered so far carries over to the next answer.
            ConsoleChannel.Printf("Dialog answers: passing over \"%s\"\n", line.c_str());
            continue;
        }
        answer.waitTicks = wait;
        wait = 0;
        s_Script.answers.push_back(std::move(answer));
    }
}

void LoadScript() {
    if (s_Script.loaded) return;
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    if (const char* path = std::getenv(kScriptVariable); path && *path) {
        // Set before the read, so a file that can't be read is not tried again, nor is the
        // bundle's file used in its place.
        s_Script.loaded = true;
        bytes = LoadSave_ReadWholeFile(path, &length);
    } else if (LoadSave_BundleFileExists(kScriptBundleFile)) {
        // Looked for again until found: a box shown before the game's folder is known must not
        // hide the file from the dialogs after it.
        s_Script.loaded = true;
        bytes = LoadSave_ReadBundleFile(kScriptBundleFile, &length);
    }
    if (!bytes) return;
    // The length is passed because the string must not depend on a terminating zero. Parsing
    // copies what it keeps, so the buffer can be freed right after.
    ParseScript(std::string(reinterpret_cast<const char*>(bytes), length));
    MM_Free(bytes);
}

}  // namespace

void DialogHost_Install(const DialogHostHooks* hooks) { s_Hooks = hooks ? *hooks : DialogHostHooks{}; }
const DialogHostHooks& DialogHost_Hooks() { return s_Hooks; }
bool DialogHost_HasWindow() { return s_Hooks.showMessageBox != nullptr; }
bool DialogHost_InModalWait() { return UIMessage_ModalDepth() > 0; }

bool DialogHost_TextInput(const char* utf8) {
    if (!utf8 || !*utf8) return false;
    if (Dialog_TypeText(utf8)) return true;
    return RunnerKeyboard_InsertText(utf8);
}

bool DialogHost_KeyDown(DialogHostKey key) {
    if (Dialog_TypeKey(key)) return true;
    // Of the keys no dialog took, only Backspace means anything to the on-screen keyboard.
    if (key == DIALOG_KEY_BACKSPACE) return RunnerKeyboard_DeleteBackward();
    return false;
}

bool DialogScript_Next(DialogAnswer* out) {
    LoadScript();
    if (s_Script.answers.empty()) return false;
    *out = std::move(s_Script.answers.front());
    s_Script.answers.pop_front();
    return true;
}

bool DialogScript_NextKeyboardText(std::string* out) {
    LoadScript();
    if (s_Script.keyboard.empty()) return false;
    *out = std::move(s_Script.keyboard.front());
    s_Script.keyboard.pop_front();
    return true;
}

void DialogScript_SetText(const char* text) {
    // Drops unused answers and clears the loaded flag, which is what makes a null text lead to a
    // fresh read.
    s_Script = Script{};
    if (!text) return;
    // Keeps LoadScript from adding the file's answers behind these.
    s_Script.loaded = true;
    ParseScript(text);
}

void DialogHost_Update() { Dialog_ShowNativeBox(); }
