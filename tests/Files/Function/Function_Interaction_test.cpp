// The interaction built-ins over a loaded game: their registration by data format, the any-key and
// any-button checks, the deprecated dialogs' text under the display name, the text a default
// offers, show_error's text taken as it is, and the in-app purchase notice.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/IO/IO_Replay.h"
#include "Files/Debug/InputQuery.h"
#include "Files/IO/IO_Main.h"
#include "Files/Motion/InstanceGameUtil.h"
#include "Files/Support/Support_AsyncQueue.h"
#include "ios/DialogHost.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue_TestUtil.h"

namespace Function_Interaction_test {

namespace {

using namespace instgame;

// Where the capture sink puts its text. The sink captures nothing and cannot reach the fixture, so
// it goes through this pointer, which is null whenever no Interaction test is running.
std::vector<std::string>* s_Lines = nullptr;

// A test first calls LoadNamed, which loads the game whose built-ins are then found by name, and
// after that uses Call or Number. Input state, the output sink and the dialog queue are global, so
// SetUp and TearDown reset them around each test.
class Interaction : public InstanceGame {
protected:
    // The text captured during this test. Loading a game may print too, so a test that counts
    // lines clears this first.
    std::vector<std::string> lines;
    void SetUp() override {
        InstanceGame::SetUp();
        // Raw button state is global and could still hold a press from an earlier test.
        for (int32_t d = 0; d < IO_MOUSE_DEVICES; ++d) IO_SetRawButtons(d, 0);
        s_Lines = &lines;
        OutputChannel_SetCaptureSink([](const char* text) {
            // The text is copied into a std::string, so it stays valid after the sink returns.
            if (s_Lines) s_Lines->push_back(text);
        });
    }
    void TearDown() override {
        // The sink goes first and the pointer second. Both are gone before the fixture, and the
        // vector the pointer refers to, is destroyed.
        OutputChannel_SetCaptureSink(nullptr);
        s_Lines = nullptr;
        for (int32_t d = 0; d < IO_MOUSE_DEVICES; ++d) IO_SetRawButtons(d, 0);
        IO_End();
        AsyncQueue_Clear();
        InstanceGame::TearDown();
    }
    // The display name and major version are written into the package before LoadGame reads it.
    // The major version decides the data format: 1 gives the old one and 2 the new one.
    void LoadNamed(const char* display, int32_t major = 2) {
        package.gen8.display = display;
        package.gen8.major = major;
        LoadGame();
        IO_Init();
    }
    // Calls the built-in with real or text arguments; its result as a real (text results as text).
    static RValue Call(const char* name, std::vector<RValue> args) {
        // Stays null when the name is unknown. The check below then fails the test, and the call
        // is skipped instead of going through a null pointer.
        BuiltinRoutine routine = nullptr;
        int32_t argc = 0;
        RValue result{};
        result.kind = KIND_UNDEFINED;
        EXPECT_TRUE(Function_GetInfo(Function_Find(name), nullptr, &routine, &argc)) << name;
        // Freed also when the built-in raises.
        struct Release {
            std::vector<RValue>& args;
            ~Release() {
                for (RValue& a : args) RValue_Free(&a);
            }
        } release{args};
        // The routine gets no calling instance and exactly the arguments given, with no padding up
        // to the registered count, so a test has to pass as many as the built-in reads.
        if (routine) routine(&result, nullptr, nullptr, int32_t(args.size()), args.data());
        return result;
    }
    static RValue Real(double v) {
        RValue r{};
        RValue_SetReal(&r, v);
        return r;
    }
    // Call frees every argument it is handed, so a value made here should go into one call only.
    static RValue Text(const char* t) {
        RValue r{};
        r.kind = KIND_UNDEFINED;
        RValue_SetString(&r, t);
        return r;
    }
    static double Number(const char* name, std::vector<RValue> args) {
        RValue r = Call(name, std::move(args));
        // The number is read before the value is freed.
        const double v = RValue_ToReal(&r);
        RValue_Free(&r);
        return v;
    }
};

TEST_F(Interaction, KeyAndButtonChecksWithTheirAnyAndNoneCodes) {
    LoadNamed("");
    IO_Update();
    struct Case {
        double key;
        double idle, held;  // no key down; key 70 down
    };
    // Codes outside the key range, 300 and -5, answer 0. Code 0 means no key is down and 1 means
    // some key is, so these two swap when key 70 goes down, while 71 stays 0.
    const Case keys[] = {{300, 0, 0}, {-5, 0, 0}, {0, 1, 0}, {1, 0, 1}, {70, 0, 1}, {71, 0, 0}};
    for (const Case& c : keys) EXPECT_EQ(Number("keyboard_check", {Real(c.key)}), c.idle) << c.key;
    IO_QueueKeyEvent(IO_KEY_EVENT_DOWN, 70, 70);
    // A queued event counts only from the next update.
    IO_Update();
    for (const Case& c : keys) {
        EXPECT_EQ(Number("keyboard_check", {Real(c.key)}), c.held) << c.key;
        // The key went down in this very update, so pressed and held agree for every code,
        // including 0, which answers 0 in both.
        EXPECT_EQ(Number("keyboard_check_pressed", {Real(c.key)}), c.held) << c.key;
    }
    // Buttons use -1 for any button and 0 for none, unlike keys, where any is 1. Code 6 is out of
    // range. Raw state 1 sets the lowest bit, which is button 1, so button 2 stays up.
    const Case buttons[] = {{6, 0, 0}, {-1, 0, 1}, {0, 1, 0}, {1, 0, 1}, {2, 0, 0}};
    for (const Case& c : buttons) EXPECT_EQ(Number("mouse_check_button", {Real(c.key)}), c.idle) << c.key;
    IO_SetRawButtons(0, 1);
    IO_Update();
    for (const Case& c : buttons) EXPECT_EQ(Number("mouse_check_button", {Real(c.key)}), c.held) << c.key;
    // mouse_clear(-1) lets go of all of device 0's buttons.
    Call("mouse_clear", {Real(-1)});
    // No update runs between the clear and this check, so the clear acts at once although the raw
    // state is still 1.
    EXPECT_EQ(Number("mouse_check_button", {Real(0)}), 1);
}

TEST_F(Interaction, DialogsCarryTheDisplayNameAndOfferTheDefaultsText) {
    LoadNamed("Star Game");
    // A window's message boxes stay on screen until the host's next tick.
    DialogHostHooks hooks;
    hooks.showMessageBox = [](const char*, const char*, const char* const*, int32_t) { return 0; };
    DialogHost_Install(&hooks);
    // A null prompt means the number itself is passed as the message.
    struct Expect {
        const char* builtin;
        const char* prompt;
        double value;
        DialogKind kind;
        std::string first, second, third;
    };
    // A whole default is offered without decimals, 42 as "42", and any other with two, 1.5 as
    // "1.50".
    const Expect expected[] = {
        {"show_message", "x", 0, DIALOG_MESSAGE, "Star Game",
         "'show_message' has been deprecated on this platform.\nPlease use 'show_message_async' instead.", ""},
        {"get_string_async", "age?", 42, DIALOG_INPUT, "Star Game", "age?", "42"},
        {"get_integer_async", "size?", 1.5, DIALOG_INPUT, "Star Game", "size?", "1.50"},
        {"show_message_async", nullptr, 7, DIALOG_MESSAGE, "Star Game", "7", ""},
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.builtin);
        if (!e.prompt) Call(e.builtin, {Real(e.value)});
        else if (e.kind == DIALOG_INPUT) Call(e.builtin, {Text(e.prompt), Real(e.value)});
        else Call(e.builtin, {Text(e.prompt)});
        // Exactly one, because the queue is emptied at the end of each round.
        ASSERT_EQ(Dialog_QueueCount(), 1);
        Dialog_ShowNext();
        DialogRequest* shown = Dialog_OnScreen();
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->kind, e.kind);
        // A std::string cannot be built from a null pointer, so a missing text is compared as
        // empty.
        EXPECT_EQ(std::string(shown->first ? shown->first : ""), e.first);
        EXPECT_EQ(std::string(shown->second ? shown->second : ""), e.second);
        EXPECT_EQ(std::string(shown->third ? shown->third : ""), e.third);
        AsyncQueue_Clear();
        CurrentDialogId = -1;
    }
    // hooks is a local, so it is uninstalled before it goes out of scope.
    DialogHost_Install(nullptr);
}

TEST_F(Interaction, TheOnScreenKeyboardNamesComeOnlyWithTheNewDataFormat) {
    struct Case {
        int32_t major;
        bool keyboard, gestures;
    };
    for (const Case& c : {Case{1, false, false}, Case{2, true, true}}) {
        SCOPED_TRACE(c.major);
        LoadNamed("", c.major);
        EXPECT_EQ(Function_Find("keyboard_virtual_show") >= 0, c.keyboard);
        EXPECT_EQ(Function_Find("keyboard_virtual_height") >= 0, c.keyboard);
        EXPECT_EQ(Function_Find("gesture_drag_time") >= 0, c.gestures);
        EXPECT_GE(Function_Find("browser_input_capture"), 0);
        // The new format registers four more names between these two, 45 against 41, which matches
        // the four keyboard_virtual names: show, hide, status and height.
        EXPECT_EQ(Function_Find("browser_input_capture") - Function_Find("show_message"), c.keyboard ? 45 : 41);
        EndGame();
    }
}

TEST_F(Interaction, ShowErrorReportsItsTextUnchangedAndIapNamesOnlyPrint) {
    LoadNamed("");
    // The per cent signs would be altered or misread if the text were ever used as a format
    // string.
    EXPECT_RAISES(Call("show_error", {Text("50% %s done"), Real(0)}), "50% %s done");
    lines.clear();
    RValue ignored = Call("iap_status", {});
    RValue_Free(&ignored);
    ASSERT_EQ(lines.size(), 1u);
    // With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
    EXPECT_EQ(lines[0].rfind("IAP routine has been deprecated. Please see Helpdesk for more details.", 0), 0u);
    EXPECT_EQ(lines[0].back(), '\n');
}

// draw_highscore's arguments are any int32 a script passes: the row step, the rows' y and the
// score's left edge must not overflow.
TEST_F(Interaction, DrawHighscoreAtTheInt32EndsDoesNotOverflow) {
    LoadNamed("");
    // The second and fourth values lie 4294967294 apart, about twice what an int32 holds. Nothing
    // is asserted: the test passes when the calls finish without a fault.
    Call("draw_highscore", {Real(0), Real(-2147483647.0), Real(0), Real(2147483647.0)});
    Call("draw_highscore", {Real(0), Real(2147483000.0), Real(-2147483647.0), Real(2147483647.0)});
}

// Every interaction and gesture built-in with arguments of every hostile kind (no numbers,
// infinities, huge, negative, texts where numbers go, undefined): each either works or raises a
// run-time error, with no fault. The time setters and draw_highscore have reproducers of their own.
TEST_F(Interaction, HostileArgumentsToEveryInteractionBuiltIn) {
    LoadNamed("");
    IO_Update();
    const char* const names[] = {
        "show_message", "show_question", "show_message_async", "show_question_async", "show_info", "load_info",
        "highscore_clear", "highscore_add", "highscore_value", "highscore_name", "get_integer", "get_integer_async",
        "get_string", "get_string_async", "get_login_async", "get_open_filename", "get_save_filename",
        "get_open_filename_ext", "get_save_filename_ext", "keyboard_get_numlock", "keyboard_set_numlock",
        "keyboard_key_press", "keyboard_key_release", "keyboard_set_map", "keyboard_get_map", "keyboard_unset_map",
        "keyboard_check", "keyboard_check_pressed", "keyboard_check_released", "keyboard_check_direct",
        "mouse_check_button", "mouse_check_button_pressed", "mouse_check_button_released", "mouse_wheel_up",
        "mouse_wheel_down", "keyboard_virtual_show", "keyboard_virtual_hide", "keyboard_virtual_status",
        "keyboard_virtual_height", "keyboard_clear", "mouse_clear", "io_clear", "device_mouse_dbclick_enable",
        "browser_input_capture", "gesture_drag_distance", "gesture_flick_speed", "gesture_double_tap_distance",
        "gesture_pinch_distance", "gesture_pinch_angle_towards", "gesture_pinch_angle_away", "gesture_rotate_angle",
        "gesture_tap_count", "iap_activate", "iap_acquire", "iap_product_details", "wvc_record_input_playback"};
    // Includes the first whole numbers beyond each end of int32, and a fraction just above the
    // largest byte.
    const double reals[] = {NAN, INFINITY, -INFINITY, 1e300, -1e300, -1, 2147483648.0, -2147483649.0, 255.5};
    for (const char* name : names) {
        if (Function_Find(name) < 0) continue;
        BuiltinRoutine routine = nullptr;
        int32_t argc = 0;
        ASSERT_TRUE(Function_GetInfo(Function_Find(name), nullptr, &routine, &argc)) << name;
        // A negative count marks a built-in taking a varying number of arguments, which gets two
        // here.
        const int32_t n = argc < 0 ? 2 : argc;
        // Eleven rounds: 0 to 8 take the nine reals, 9 a text full of format codes, and 10
        // undefined.
        for (int32_t kind = 0; kind < int32_t(std::size(reals)) + 2; ++kind) {
            // One element more than is passed, so that data() points at a real element even for a
            // built-in without arguments.
            std::vector<RValue> args(size_t(n) + 1);
            for (RValue& a : args) {
                a = RValue{};
                if (kind < int32_t(std::size(reals))) RValue_SetReal(&a, reals[kind]);
                else if (kind == int32_t(std::size(reals))) RValue_SetString(&a, "%s%n%d");
                else a.kind = KIND_UNDEFINED;
            }
            RValue result{};
            result.kind = KIND_UNDEFINED;
            try {
                routine(&result, nullptr, nullptr, n, args.data());
            } catch (const PZVSLException&) {
            }
            // Reached after a normal return and after a caught error alike. The result starts as
            // undefined, so it can be freed even if the routine never wrote it.
            RValue_Free(&result);
            for (RValue& a : args) RValue_Free(&a);
        }
        // Processes input the calls may have queued, such as key presses, before the next built-in
        // runs.
        IO_Update();
    }
    IO_Update();
    IO_Update();
    // Ends any input recording or playback the last built-in in the list may have begun, so it
    // does not run on into later tests.
    InputReplay_End();
}

}  // namespace

}  // namespace Function_Interaction_test
