// The dialog queue: one dialog on screen at a time in the order asked, the answers of each kind as
// "Dialog" event maps, answers that find no request, the end of a game under a dialog, and the modal
// message box beside an asynchronous one.
#include <deque>

#include "DialogFixture.h"
#include "Files/Graphics_API/CommonOpenGL/GLTestContext.h"

namespace InputQuery_test {

namespace {

using namespace dialogtest;
using gltest::ConsoleLines;

// A window whose message boxes answer from a list (none left: -1, no box) and whose title is kept.
struct FakeWindow {
    // Each box takes one press from the front. A press is the index of the button, so for "Yes,No"
    // 0 is Yes and 1 is No.
    std::deque<int32_t> presses;
    std::vector<std::string> boxes;  // "title|text|buttons"
    std::string title;
    int32_t ticks = 0;
};
// The fake functions get no context argument and reach the window through this pointer. They use
// it unchecked, so it must be set for as long as they are installed.
FakeWindow* s_Window = nullptr;

int32_t FakeBox(const char* title, const char* text, const char* const* buttons, int32_t count) {
    std::string shown = std::string(title) + "|" + text + "|";
    for (int32_t i = 0; i < count; ++i) shown += std::string(i ? "," : "") + buttons[i];
    // The box is recorded before the press is looked up, so one that gets no press still counts as
    // shown.
    s_Window->boxes.push_back(shown);
    if (s_Window->presses.empty()) return -1;
    const int32_t press = s_Window->presses.front();
    s_Window->presses.pop_front();
    return press;
}
// A null text means the window's own title is back. The marker makes that visible to a test.
void FakeTitle(const char* text) { s_Window->title = text ? text : "<own title>"; }
void FakeTick() { ++s_Window->ticks; }

class Dialogs : public DialogFixture {
protected:
    // A test that skips this runs with the null host from SetUp, where answers come from the
    // script text instead of button presses.
    void InstallWindow() {
        s_Window = &m_window;
        DialogHostHooks hooks;
        hooks.showMessageBox = FakeBox;
        hooks.setTitle = FakeTitle;
        hooks.runTick = FakeTick;
        DialogHost_Install(&hooks);
    }
    void TearDown() override {
        // The base teardown uninstalls the hooks first. Clearing the pointer before that would
        // leave the fakes installed with no window behind them.
        DialogFixture::TearDown();
        s_Window = nullptr;
    }
    FakeWindow m_window;
};

TEST_F(Dialogs, MessagesShowOneAtATimeAndArriveInOrderWithAscendingIds) {
    InstallWindow();
    const int32_t a = Dialog_ShowMessageAsync("Game", "first");
    const int32_t b = Dialog_ShowMessageAsync("Game", "second");
    const int32_t c = Dialog_ShowMessageAsync("Game", "third");
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_EQ(CurrentDialogId, a);
    EXPECT_EQ(Dialog_QueueCount(), 3);
    size_t shown = 0;
    for (int32_t id : {a, b, c}) {
        // The box opens on the host's tick, never inside a frame.
        EXPECT_EQ(CurrentDialogId, id);
        // Before its tick a dialog has opened no box, so the count equals the dialogs already
        // answered: 0, 1, then 2.
        EXPECT_EQ(m_window.boxes.size(), shown++);
        m_window.presses.push_back(0);
        DialogHost_Update();
        // The answer takes the dialog off the screen, but the ones behind it do not move up yet.
        EXPECT_EQ(CurrentDialogId, -1);
        EXPECT_EQ(StatusOf(id), HTTP_STATUS_FINISHED);
        // The next one waits until this one's event has gone out.
        AsyncQueue_Drain();
    }
    ASSERT_EQ(m_window.boxes.size(), 3u);
    EXPECT_EQ(m_window.boxes[0], "Game|first|OK");
    EXPECT_EQ(m_window.boxes[2], "Game|third|OK");
    ASSERT_EQ(g_Events.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(g_Events[i].subtype, 63);
        EXPECT_EQ(g_Events[i].fields["id"], std::to_string(std::vector<int32_t>{a, b, c}[i]));
        EXPECT_EQ(g_Events[i].fields["status"], "0");
        // The two keys are id and status. A message carries no result or value.
        EXPECT_EQ(g_Events[i].fields["#keys"], "2");
    }
    EXPECT_EQ(Dialog_QueueCount(), 0);
    EXPECT_EQ(AsyncQueue_Count(), 0);
}

// One dialog with the script line that answers it. The three texts go to the opening call in
// order: a login takes its name and password from the first two, and only an input box uses the
// third. Only the keys in expected are compared.
struct ScriptedCase {
    DialogKind kind;
    const char* first;
    const char* second;
    const char* third;
    const char* script;
    std::map<std::string, std::string> expected;
};

TEST_F(Dialogs, ScriptedAnswersBecomeTheEventMaps) {
    // An input's value is the number its text starts with: "12abc" gives 12, while "abc" and an
    // empty text give 0. In the login rows the status is one more than the length of the name, so
    // "bob" gives 4, and an empty name gives 0, just as cancel does. The two spaces in "login
    // secret" stand for an empty name. The message row needs no script line to complete.
    const ScriptedCase cases[] = {
        {DIALOG_INPUT, "Game", "How many?", "3", "text 12abc", {{"result", "12abc"}, {"value", "12"}, {"status", "1"}}},
        {DIALOG_INPUT, "Game", "Name?", "", "text abc", {{"result", "abc"}, {"value", "0"}, {"status", "1"}}},
        {DIALOG_INPUT, "Game", "Empty?", "x", "text", {{"result", ""}, {"value", "0"}, {"status", "1"}}},
        {DIALOG_QUESTION, "Game", "Sure?", nullptr, "no", {{"result", "0"}, {"value", "0"}, {"status", "0"}}},
        {DIALOG_QUESTION, "Game", "Sure?", nullptr, "yes", {{"result", "1"}, {"value", "1"}, {"status", "1"}}},
        {DIALOG_MESSAGE, "Game", "Hello", nullptr, "", {{"status", "0"}, {"#keys", "2"}}},
        {DIALOG_LOGIN, "user", "pw", nullptr, "login bob pa#ss",
         {{"username", "bob"}, {"password", "pa#ss"}, {"status", "4"}}},
        {DIALOG_LOGIN, "user", "pw", nullptr, "login  secret", {{"username", ""}, {"password", "secret"}, {"status", "0"}}},
        {DIALOG_LOGIN, "user", "pw", nullptr, "login bob", {{"username", "bob"}, {"password", ""}, {"status", "4"}}},
        {DIALOG_LOGIN, "user", "pw", nullptr, "cancel", {{"username", ""}, {"password", ""}, {"status", "0"}}},
    };
    for (const ScriptedCase& c : cases) {
        SCOPED_TRACE(c.script);
        g_Events.clear();
        DialogScript_SetText(c.script);
        int32_t id = -1;
        switch (c.kind) {
            case DIALOG_INPUT: id = Dialog_GetStringAsync(c.first, c.second, c.third); break;
            case DIALOG_QUESTION: id = Dialog_ShowQuestionAsync(c.first, c.second); break;
            case DIALOG_MESSAGE: id = Dialog_ShowMessageAsync(c.first, c.second); break;
            case DIALOG_LOGIN: id = Dialog_GetLoginAsync(c.first, c.second); break;
        }
        // With no window the answer is applied inside the opening call, so the dialog is already
        // gone before the queue is drained.
        EXPECT_EQ(CurrentDialogId, -1);
        AsyncQueue_Drain();
        // Stops the test here when the event is absent, since the checks below index the first
        // element.
        ASSERT_EQ(g_Events.size(), 1u);
        EXPECT_EQ(g_Events[0].subtype, 63);
        EXPECT_EQ(g_Events[0].fields["id"], std::to_string(id));
        for (const auto& [key, value] : c.expected) EXPECT_EQ(g_Events[0].fields[key], value) << key;
        EXPECT_EQ(Dialog_QueueCount(), 0);
    }
}

TEST_F(Dialogs, WithoutAnAnswerADialogStaysOnScreenAndTheNextWaits) {
    ConsoleLines console;
    // "text first" answers A and "yes" answers B. The comment, the blank line and the bogus line
    // are passed over on the way, which leaves nothing for C.
    DialogScript_SetText("text first\n# a comment\n\nbogus line\nyes\n");
    const int32_t input = Dialog_GetStringAsync("Game", "A", "");
    const int32_t question = Dialog_ShowQuestionAsync("Game", "B");
    const int32_t input2 = Dialog_GetStringAsync("Game", "C", "");
    // One drain is enough for two events: delivering A's event shows B, which the script answers
    // at once, and B's event in turn shows C.
    AsyncQueue_Drain();
    ASSERT_EQ(g_Events.size(), 2u);
    EXPECT_EQ(g_Events[0].fields["id"], std::to_string(input));
    EXPECT_EQ(g_Events[1].fields["id"], std::to_string(question));
    EXPECT_EQ(g_Events[1].fields["result"], "1");
    // The script ran out: the third input box waits on screen.
    EXPECT_EQ(CurrentDialogId, input2);
    EXPECT_TRUE(Dialog_InputView().visible);
    EXPECT_EQ(Dialog_InputView().labelTitle, "C");
    EXPECT_TRUE(console.Has("Dialog answers: passing over \"bogus line\""));
    EXPECT_TRUE(console.Has("Dialog answers: none for dialog " + std::to_string(input2) + ", which stays on screen"));
    // Pressing OK answers it with the field's text.
    Dialog_InputView().textInput = "7 dwarves";
    PZInputQuery_OkPressed();
    EXPECT_TRUE(Dialog_InputView().finished);
    EXPECT_FALSE(Dialog_InputView().visible);
    AsyncQueue_Drain();
    ASSERT_EQ(g_Events.size(), 3u);
    EXPECT_EQ(g_Events[2].fields["value"], "7");
}

TEST_F(Dialogs, AnAnswerOfTheWrongKindLeavesTheDialogOpen) {
    ConsoleLines console;
    // Neither line fits a login, so the dialog must stay up with the name and password it was
    // opened with.
    DialogScript_SetText("yes\ntext x");
    const int32_t id = Dialog_GetLoginAsync("u", "p");
    EXPECT_EQ(CurrentDialogId, id);
    EXPECT_TRUE(Dialog_LoginView().visible);
    EXPECT_EQ(Dialog_LoginView().textUsername, "u");
    EXPECT_EQ(Dialog_LoginView().textPassword, "p");
    EXPECT_TRUE(console.Has("Dialog answers: \"yes\" does not answer the login of dialog " + std::to_string(id)));
    // Cancel is a real answer: it completes the request and sends an event, with status 0.
    LoginDialog_CancelPressed();
    AsyncQueue_Drain();
    ASSERT_EQ(g_Events.size(), 1u);
    EXPECT_EQ(g_Events[0].fields["status"], "0");
}

TEST_F(Dialogs, AnswersThatFindNoPendingDialogChangeNothing) {
    // An unknown id, and the id of a request that is not a dialog.
    HTTP_REQ_CONTEXT* event = PostAsyncEvent(DsMap_Build(1, "n", 1.0, (const char*)nullptr), 70);
    // A dialog awaiting its answer has this same status, so the status alone cannot be what makes
    // the answers below miss.
    event->SetStatus(HTTP_STATUS_STARTED);
    InputQuery_SetResult(event->id, 1, String_Duplicate("stolen"));
    InputQuery_SetLoginResult(event->id, 3, String_Duplicate("bob#x"));
    InputQuery_SetResult(123456, 1, String_Duplicate("nobody"));
    InputQuery_SetLoginResult(-1, 0, String_Duplicate(""));
    EXPECT_EQ(event->status.load(), HTTP_STATUS_STARTED);
    // The text was not stored in the request either.
    EXPECT_EQ(event->receive, nullptr);
    // A button pressed with no question pending only keeps the answer.
    PZShowQuestion_NoPressed();
    EXPECT_EQ(PZShowQuestion_View().result, 0);
    PZShowQuestion_YesPressed();
    EXPECT_EQ(PZShowQuestion_View().result, 1);
    // The one queued event is the one posted above. None of the answers or button presses added
    // another.
    EXPECT_EQ(AsyncQueue_Count(), 1);
}

TEST_F(Dialogs, TheQuestionButtonsAnswerOnlyAQuestionOnScreen) {
    const int32_t input = Dialog_GetStringAsync("Game", "Name", "");
    // The view keeps the pressed answer, but the input box on screen must not take it as its own.
    PZShowQuestion_YesPressed();
    EXPECT_EQ(CurrentDialogId, input);
    EXPECT_EQ(StatusOf(input), HTTP_STATUS_STARTED);
    EXPECT_EQ(PZShowQuestion_View().result, 1);
}

TEST_F(Dialogs, ALoginLengthPastTheTextTakesTheWholeTextAsTheName) {
    const int32_t id = Dialog_GetLoginAsync("", "");
    // The second argument is the length of the name within the text. 99 is cut to the two
    // characters of "ab", which leaves no password and gives status 3, one more than the length
    // used.
    InputQuery_SetLoginResult(id, 99, String_Duplicate("ab"));
    AsyncQueue_Drain();
    ASSERT_EQ(g_Events.size(), 1u);
    EXPECT_EQ(g_Events[0].fields["username"], "ab");
    EXPECT_EQ(g_Events[0].fields["password"], "");
    EXPECT_EQ(g_Events[0].fields["status"], "3");
}

TEST_F(Dialogs, QuestionsShowOneAfterTheOtherAndEachAnswerCompletesItsOwnId) {
    InstallWindow();
    const int32_t first = Dialog_ShowQuestionAsync("My Game", "Save?");
    const int32_t second = Dialog_ShowQuestionAsync("My Game", "Quit?");
    EXPECT_TRUE(PZShowQuestion_View().visible);
    EXPECT_EQ(PZShowQuestion_View().labelTitle, "My Game");
    EXPECT_EQ(PZShowQuestion_View().labelPrompt, "Save?");
    // The first press answers "Save?" with No, the second answers "Quit?" with Yes.
    m_window.presses = {1, 0};
    DialogHost_Update();
    EXPECT_FALSE(PZShowQuestion_View().visible);
    EXPECT_EQ(StatusOf(first), HTTP_STATUS_FINISHED);
    // A dialog waiting behind another already counts as started, so this status does not tell
    // whether it is on screen.
    EXPECT_EQ(StatusOf(second), HTTP_STATUS_STARTED);
    // Nothing more is asked until the first answer has been delivered.
    DialogHost_Update();
    // A press is still in the list, so a second box would have been answered. The count shows that
    // none opened.
    EXPECT_EQ(m_window.boxes.size(), 1u);
    // Delivering the first event is what brings up the second question.
    AsyncQueue_Drain();
    EXPECT_EQ(PZShowQuestion_View().labelPrompt, "Quit?");
    DialogHost_Update();
    AsyncQueue_Drain();
    ASSERT_EQ(m_window.boxes.size(), 2u);
    EXPECT_EQ(m_window.boxes[0], "My Game|Save?|Yes,No");
    ASSERT_EQ(g_Events.size(), 2u);
    EXPECT_EQ(g_Events[0].fields["id"], std::to_string(first));
    EXPECT_EQ(g_Events[0].fields["result"], "0");
    EXPECT_EQ(g_Events[1].fields["id"], std::to_string(second));
    EXPECT_EQ(g_Events[1].fields["status"], "1");
}

TEST_F(Dialogs, InAWindowTheInputBoxAndLoginTakeTypedTextShownInTheTitle) {
    InstallWindow();
    const int32_t input = Dialog_GetStringAsync("Game", "Age", "4");
    const int32_t login = Dialog_GetLoginAsync("", "");
    // The title shows the prompt, the text so far and a cursor mark. Typing adds to the default
    // "4" instead of replacing it.
    EXPECT_EQ(m_window.title, "Age: 4_");
    EXPECT_TRUE(DialogHost_TextInput("2"));
    EXPECT_TRUE(DialogHost_TextInput("é"));
    EXPECT_EQ(m_window.title, "Age: 42é_");
    // One press must remove the whole "é", although it takes two bytes in UTF-8. The result "42"
    // below depends on it.
    EXPECT_TRUE(DialogHost_KeyDown(DIALOG_KEY_BACKSPACE));
    EXPECT_TRUE(DialogHost_KeyDown(DIALOG_KEY_ESCAPE));  // the input box has no cancel
    EXPECT_EQ(CurrentDialogId, input);
    EXPECT_TRUE(DialogHost_KeyDown(DIALOG_KEY_RETURN));
    EXPECT_EQ(m_window.title, "<own title>");
    // Nothing on screen takes text until the next dialog shows.
    EXPECT_FALSE(DialogHost_TextInput("x"));
    AsyncQueue_Drain();
    EXPECT_EQ(CurrentDialogId, login);
    EXPECT_EQ(m_window.title, "User name: _");
    DialogHost_TextInput("bob");
    // The first Return only moves on from the name to the password. The second one completes the
    // login.
    DialogHost_KeyDown(DIALOG_KEY_RETURN);
    DialogHost_TextInput("pa#ss");
    // The password appears as one star per character: five for "pa#ss".
    EXPECT_EQ(m_window.title, "Password: *****_");
    DialogHost_KeyDown(DIALOG_KEY_RETURN);
    AsyncQueue_Drain();
    ASSERT_EQ(g_Events.size(), 2u);
    EXPECT_EQ(g_Events[0].fields["result"], "42");
    EXPECT_EQ(g_Events[0].fields["value"], "42");
    EXPECT_EQ(g_Events[1].fields["username"], "bob");
    EXPECT_EQ(g_Events[1].fields["password"], "pa#ss");
    EXPECT_EQ(g_Events[1].fields["status"], "4");
    // Typed dialogs use the title alone and open no message box.
    EXPECT_TRUE(m_window.boxes.empty());
}

TEST_F(Dialogs, EscapeCancelsALoginInAWindow) {
    InstallWindow();
    Dialog_GetLoginAsync("me", "secret");
    DialogHost_TextInput("x");
    EXPECT_TRUE(DialogHost_KeyDown(DIALOG_KEY_ESCAPE));
    AsyncQueue_Drain();
    ASSERT_EQ(g_Events.size(), 1u);
    // Escape drops both the default "me" and the typed "x" instead of sending them as the name.
    EXPECT_EQ(g_Events[0].fields["username"], "");
    EXPECT_EQ(g_Events[0].fields["status"], "0");
    EXPECT_FALSE(Dialog_LoginView().visible);
}

TEST_F(Dialogs, TheModalBoxButtonEndsOnlyItsOwnWait) {
    InstallWindow();
    ConsoleLines console;
    const int32_t id = Dialog_ShowMessageAsync("Game", "pending");
    // There is a single press for two waiting boxes, so the checks below show which of them took
    // it.
    m_window.presses = {0};
    ShowMessage("Failed to prepare Sequences");
    EXPECT_TRUE(console.Has("Vantle: Failed to prepare Sequences"));
    ASSERT_EQ(m_window.boxes.size(), 1u);
    EXPECT_EQ(m_window.boxes[0], "Made with Vantle|Failed to prepare Sequences|OK");
    // The asynchronous message still waits for its own button.
    EXPECT_EQ(CurrentDialogId, id);
    EXPECT_EQ(StatusOf(id), HTTP_STATUS_STARTED);
    // Nothing is delivered, because the pending message has not been answered.
    AsyncQueue_Drain();
    EXPECT_TRUE(g_Events.empty());
    m_window.presses = {0};
    DialogHost_Update();
    AsyncQueue_Drain();
    EXPECT_EQ(g_Events.size(), 1u);
}

// Headless: a scripted wait runs host ticks inside the box; a dialog answered meanwhile keeps its
// own answer, and the box's button reaches only the box.
int32_t s_Ticks = 0;
// Modal depth as seen by the latest tick. It has to be read inside the tick, while the box is
// still waiting.
int32_t s_NestedDepth = 0;
void CountingTick() {
    ++s_Ticks;
    s_NestedDepth = UIMessage_ModalDepth();
}

TEST_F(Dialogs, AHeadlessModalWaitRunsHostTicks) {
    s_Ticks = 0;
    // Only the tick hook is set. With no message box hook the modal box takes its answer from the
    // script.
    DialogHostHooks hooks;
    hooks.runTick = CountingTick;
    DialogHost_Install(&hooks);
    // Opened before the script is set, so this dialog cannot use up the lines meant for the modal
    // box.
    const int32_t id = Dialog_GetStringAsync("Game", "typed", "");  // no answer for it: stays up
    // A wait line belongs to the answer after it: three ticks run, then the box returns button 2.
    DialogScript_SetText("wait 3\nbutton 2\n");
    EXPECT_EQ(CurrentDialogId, id);
    EXPECT_EQ(UIMessage_ShowModal("stop"), 2);
    EXPECT_EQ(s_Ticks, 3);
    EXPECT_EQ(s_NestedDepth, 1);
    EXPECT_FALSE(DialogHost_InModalWait());
    EXPECT_EQ(StatusOf(id), HTTP_STATUS_STARTED);
    // With no answers at all the box gets OK at once.
    EXPECT_EQ(UIMessage_ShowModal("again"), 0);
    // The script is used up, so the second box returned without running a tick and the count stays
    // at 3.
    EXPECT_EQ(s_Ticks, 3);
}

TEST_F(Dialogs, TheEndOfAGameEmptiesTheQueueUnderTheDialogOnScreen) {
    const int32_t onScreen = Dialog_GetStringAsync("Game", "Name", "");
    Dialog_ShowMessageAsync("Game", "behind");
    EXPECT_EQ(CurrentDialogId, onScreen);
    // The count includes the dialog on screen as well as the one behind it.
    EXPECT_EQ(Dialog_QueueCount(), 2);
    // Clearing the event queue drops both dialogs and also closes the visible input box, without
    // sending an event for either.
    AsyncQueue_Clear();
    EXPECT_EQ(Dialog_QueueCount(), 0);
    EXPECT_EQ(CurrentDialogId, -1);
    EXPECT_FALSE(Dialog_InputView().visible);
    // The late answer finds nothing; the next game's first dialog shows at once.
    InputQuery_SetResult(onScreen, 1, String_Duplicate("late"));
    PZInputQuery_OkPressed();
    // Set only after the late answers, so that the new dialog is the one to read it.
    DialogScript_SetText("text fresh");
    const int32_t next = Dialog_GetStringAsync("Game", "Again", "");
    AsyncQueue_Drain();
    // A single event proves that neither the late answer nor the message behind it was delivered.
    ASSERT_EQ(g_Events.size(), 1u);
    EXPECT_EQ(g_Events[0].fields["id"], std::to_string(next));
    EXPECT_EQ(g_Events[0].fields["result"], "fresh");
}

TEST_F(Dialogs, TheAnswerScriptComesFromTheEnvironmentAndReadsSafely) {
    const std::string path = ::testing::TempDir() + "dialog_answers_test.txt";
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The lines end in carriage return and newline. The checks for "pw" and "typed" fail if the
    // carriage return stays in the text.
    fputs("keyboard typed\r\nlogin ann pw\r\n", f);
    fclose(f);
    setenv("VANTLE_DIALOG_ANSWERS", path.c_str(), 1);
    // A null text makes the script come from the file named by the environment variable, so the
    // variable must be set first. An empty string, as in SetUp, means no answers.
    DialogScript_SetText(nullptr);
    DialogAnswer answer;
    // The login is found although a keyboard line comes before it. That line is not lost: the
    // keyboard reader still gets it below.
    ASSERT_TRUE(DialogScript_Next(&answer));
    EXPECT_EQ(answer.kind, ANSWER_LOGIN);
    EXPECT_EQ(answer.text, "ann");
    EXPECT_EQ(answer.password, "pw");
    std::string typed;
    ASSERT_TRUE(DialogScript_NextKeyboardText(&typed));
    EXPECT_EQ(typed, "typed");
    EXPECT_FALSE(DialogScript_Next(&answer));
    unsetenv("VANTLE_DIALOG_ANSWERS");
    // Waits add up without overflowing; a count that is no number is no wait.
    DialogScript_SetText("wait 999999999\nwait 999999999\nwait 2\nok\nwait -1\nwait x\nbutton 3\n");
    ASSERT_TRUE(DialogScript_Next(&answer));
    // The three waits add up to 2000000000, but the total is capped at 999999999.
    EXPECT_EQ(answer.waitTicks, 999999999);
    ASSERT_TRUE(DialogScript_Next(&answer));
    // The total starts again at zero for each answer, and neither -1 nor x adds to it.
    EXPECT_EQ(answer.waitTicks, 0);
    EXPECT_EQ(answer.button, 3);
    remove(path.c_str());
}

}  // namespace

}  // namespace InputQuery_test
