// The on-screen keyboard: its status through the four notifications (one event each), the height
// inside the window, showing and hiding with the types asked for, and the typed text as code points.
#include "../Files/Debug/DialogFixture.h"
#include "Files/Graphics_API/CommonOpenGL/GLTestContext.h"
#include "ios/RunnerKeyboardController.h"
#include "ios/RunnerViewController.h"
#include "ios/ViewTestUtil.h"
#include "Files/IO/IO_Main.h"

namespace RunnerKeyboardController_test {

namespace {

using namespace dialogtest;

// The keyboard string as the game reads it: the text view's text reaches it at the next input update.
const char* Typed() {
    IO_ApplyKeyQueue();
    return IO_GetKeyboardString();
}

class Keyboard : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        RunnerKeyboard_Init();
        View_SetWindowBounds(&m_window);
        View_SetDisplayScale(2);
        IO_SetKeyboardString("");
    }
    void TearDown() override {
        RunnerKeyboard_Destroy();
        viewtest::ResetViewState();
        IO_SetKeyboardString("");
        DialogFixture::TearDown();
    }
    ViewRect m_window{0, 0, 1024, 768};
};

TEST_F(Keyboard, FourNotificationsGiveFourStatusEvents) {
    gltest::ConsoleLines console;
    const ViewRect half{0, 768 - 130, 1024, 260};  // half of it below the window
    const struct {
        KeyboardNotification notification;
        int32_t status;
        const char* name;
        bool visible;
    } steps[] = {{KEYBOARD_WILL_SHOW, 2, "showing", true},
                 {KEYBOARD_DID_SHOW, 3, "visible", true},
                 {KEYBOARD_WILL_HIDE, 0, "hiding", false},
                 {KEYBOARD_DID_HIDE, 1, "hidden", false}};
    for (auto s : steps) {
        RunnerKeyboard_Notify(s.notification, half);
        EXPECT_EQ(RunnerKeyboard_Get()->m_keyboardStatus, s.status);
        EXPECT_EQ(VirtualKeyboard_IsVisible(), s.visible);
        EXPECT_EQ(VirtualKeyboard_GetHeight(), 260);
    }
    EXPECT_TRUE(console.Has("[VK] Keyboard rect updated. Origin: 0.0 638.0. Size: 1024.0 260.0."));
    AsyncQueue_Drain();
    ASSERT_EQ(g_Events.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(g_Events[i].subtype, 75);
        EXPECT_EQ(g_Events[i].fields["event_type"], "virtual keyboard status");
        EXPECT_EQ(g_Events[i].fields["keyboard_status"], steps[i].name);
        EXPECT_EQ(g_Events[i].fields["screen_height"], "260");
    }
}

TEST_F(Keyboard, TheHeightIsThePartInsideTheWindowInPixels) {
    const struct {
        ViewRect keyboard;
        double pixels;
    } cases[] = {
        {{0, 768 - 300, 1024, 300}, 600},  // wholly inside
        {{0, 768 - 100, 1024, 200}, 200},  // half below
        {{0, -100, 1024, 200}, 200},       // half above
        {{0, 768, 1024, 300}, 0},          // below
        {{0, 900, 1024, 300}, 0},          // far below: never negative
        {{0, -100, 1024, 1000}, 1536},     // past both edges
    };
    for (auto c : cases) EXPECT_EQ(RunnerKeyboard_CalculateSize(c.keyboard), c.pixels) << c.keyboard.y;
}

TEST_F(Keyboard, ShowingSetsTheTypesAndTheTextAndHidingResigns) {
    const std::u32string text = U"héllo";
    VirtualKeyboard_Toggle(3, 7, 10, 2, false, reinterpret_cast<const uint32_t*>(text.data()), int32_t(text.size()));
    RunnerKeyboardController& k = *RunnerKeyboard_Get();
    EXPECT_TRUE(k.firstResponder);
    EXPECT_EQ(k.keyboardType, 0);     // 7 is no type: the default
    EXPECT_EQ(k.returnKeyType, 10);   // Continue
    EXPECT_EQ(k.autocapitalization, 2);
    EXPECT_TRUE(k.autocorrection);
    EXPECT_TRUE(k.m_predictiveTextEnabled);
    EXPECT_EQ(k.text, "héllo");
    // No host keyboard covers the window.
    EXPECT_TRUE(VirtualKeyboard_IsVisible());
    EXPECT_EQ(VirtualKeyboard_GetHeight(), 0);
    VirtualKeyboard_Toggle(0, 0, 0, 0, false, nullptr, 0);
    EXPECT_FALSE(k.firstResponder);
    EXPECT_FALSE(VirtualKeyboard_IsVisible());
    AsyncQueue_Drain();
    ASSERT_EQ(g_Events.size(), 4u);
    EXPECT_EQ(g_Events[3].fields["keyboard_status"], "hidden");
    EXPECT_EQ(g_Events[3].fields["screen_height"], "0");
}

TEST_F(Keyboard, TypedTextReplacesTheKeyboardString) {
    DialogScript_SetText("keyboard héllo\n");
    VirtualKeyboard_Toggle(1, 0, 0, 0, true, nullptr, 0);
    EXPECT_STREQ(Typed(), "héllo");
    // The game sets the text; typing then edits it.
    VirtualKeyboard_SetText("ab");
    EXPECT_TRUE(DialogHost_TextInput("c"));
    EXPECT_STREQ(Typed(), "abc");
    EXPECT_TRUE(DialogHost_KeyDown(DIALOG_KEY_BACKSPACE));
    EXPECT_TRUE(DialogHost_KeyDown(DIALOG_KEY_BACKSPACE));
    EXPECT_STREQ(Typed(), "a");
    EXPECT_FALSE(DialogHost_KeyDown(DIALOG_KEY_RETURN));
    VirtualKeyboard_Toggle(0, 0, 0, 0, true, nullptr, 0);
    // Hidden, it takes nothing.
    EXPECT_FALSE(DialogHost_TextInput("z"));
    EXPECT_FALSE(DialogHost_KeyDown(DIALOG_KEY_BACKSPACE));
    EXPECT_STREQ(Typed(), "a");
}

TEST_F(Keyboard, TextBecomesOneCodePointPerPosition) {
    const struct {
        const char* utf8;
        std::vector<uint32_t> codes;
    } cases[] = {
        {"\xC3\xA9", {0xE9}},                                 // precomposed é
        {"e\xCC\x81", {0x65, 0x301}},                         // e + combining acute
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", {0x1F44D, 0x1F3FD}},  // thumbs up + skin tone
        {"a\xE2\x82", {0x61, 0xFFFD, 0xFFFD}},                // cut short at the end
        {"\xC0\xAF", {0xFFFD, 0xFFFD}},                       // overlong
        {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},           // a surrogate
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Keyboard_UTF8ToUTF32(c.utf8), c.codes) << c.utf8;
        if (c.codes.empty() || c.codes.back() != 0xFFFD) {
            EXPECT_EQ(Keyboard_UTF32ToUTF8(c.codes.data(), int32_t(c.codes.size())), c.utf8);
        }
    }
    const uint32_t bad[] = {0x110000, 0xD800};
    EXPECT_EQ(Keyboard_UTF32ToUTF8(bad, 2), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(Keyboard, WithoutTheViewEveryFunctionDoesNothing) {
    RunnerKeyboard_Destroy();
    VirtualKeyboard_Toggle(1, 0, 0, 0, false, nullptr, 0);
    EXPECT_FALSE(VirtualKeyboard_IsVisible());
    EXPECT_EQ(VirtualKeyboard_GetHeight(), 0);
    VirtualKeyboard_SetText("x");
    RunnerKeyboard_Notify(KEYBOARD_DID_SHOW, {0, 0, 10, 10});
    EXPECT_FALSE(DialogHost_TextInput("x"));
    AsyncQueue_Drain();
    EXPECT_TRUE(g_Events.empty());
}

}  // namespace

}  // namespace RunnerKeyboardController_test
