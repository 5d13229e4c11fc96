// The input state: range checks of every query and setter, what a clear keeps, the double-click
// rule, buttons derived from the raw masks frame by frame, and the key and text queue (one event
// per key per frame in order, the typed-text edits, the key map, the on-screen keyboard's text).
#include "Files/IO/IO_Main.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace IO_Main_test {

namespace {

int64_t s_Now = 0;
int64_t FakeClock() { return s_Now; }

class InputState : public ::testing::Test {
protected:
    void SetUp() override {
        for (int32_t d = 0; d < IO_MOUSE_DEVICES; ++d) IO_SetRawButtons(d, 0);
        s_Now = 1000000;
        IO_SetClock(FakeClock);
        IO_Init();
        IO_Update();  // forgets masks a test before left behind
    }
    void TearDown() override {
        for (int32_t d = 0; d < IO_MOUSE_DEVICES; ++d) IO_SetRawButtons(d, 0);
        IO_End();
        IO_SetClock(nullptr);
    }
    // One frame's update, `micros` after the previous one.
    static void Frame(int64_t micros = 16000) {
        s_Now += micros;
        IO_Update();
    }
    // Device 0's buttons 1 ... 3 as "down/pressed/released" letters, e.g. "1d 1p".
    static std::string Buttons(int32_t device = 0) {
        std::string out;
        for (int32_t b = 1; b <= 3; ++b) {
            if (IO_ButtonDown(b, device)) out += std::to_string(b) + "d ";
            if (IO_ButtonPressed(b, device)) out += std::to_string(b) + "p ";
            if (IO_ButtonReleased(b, device)) out += std::to_string(b) + "r ";
        }
        return out;
    }
    static std::string Key(int32_t key) {
        std::string out;
        if (IO_KeyDown(key)) out += "d";
        if (IO_KeyPressed(key)) out += "p";
        if (IO_KeyReleased(key)) out += "r";
        return out;
    }
    static void Type(const std::vector<int32_t>& codes) {
        for (int32_t c : codes) IO_QueueKeyEvent(IO_KEY_EVENT_DOWN, c, c);
    }
};

TEST_F(InputState, OutOfRangeKeysButtonsAndDevicesNeverReadDownAndWritesAreIgnored) {
    for (int32_t d = 0; d < IO_MOUSE_DEVICES; ++d) IO_SetRawButtons(d, 7);
    IO_SetRawButtons(10, 7);
    IO_SetRawButtons(-1, 7);
    for (int32_t k : {256, -1, 1000}) IO_QueueKeyEvent(IO_KEY_EVENT_DOWN, k, 0);
    Frame();
    struct Case {
        int32_t button, device;
    };
    for (const Case& c : std::vector<Case>{{0, 0}, {6, 0}, {1, 10}, {1, -1}, {-1, 0}}) {
        EXPECT_FALSE(IO_ButtonDown(c.button, c.device)) << c.button << "/" << c.device;
        EXPECT_FALSE(IO_ButtonPressed(c.button, c.device)) << c.button << "/" << c.device;
    }
    EXPECT_TRUE(IO_ButtonDown(1, 9));
    for (int32_t k : {256, -1, 1000}) EXPECT_EQ(Key(k), "") << k;
    EXPECT_FALSE(IO_WheelUp(10));
    EXPECT_EQ(IO_GetRawButtons(10), 0);

    IO_SetCurrentKey(12);
    IO_SetCurrentKey(300);
    IO_SetCurrentKey(-1);
    EXPECT_EQ(IO_GetCurrentKey(), 12);
    IO_SetMouseButton(2, 3);
    IO_SetMouseButton(6, 3);
    IO_SetMouseButton(0, 3);
    IO_SetMouseButton(2, 10);
    EXPECT_EQ(IO_GetMouseButton(3), 2);
    EXPECT_EQ(IO_GetMouseButton(10), 0);
    // A finger on the screen is no mouse_button.
    EXPECT_EQ(IO_GetMouseButton(0), 0);
    EXPECT_EQ(IO_KeyMapGet(300), 300);
    IO_KeyMapSet(300, 1);
    IO_KeyMapSet(-1, 1);
    EXPECT_EQ(IO_KeyMapGet(-1), -1);
}

TEST_F(InputState, AClearLetsGoOfDeviceZeroOnlyAndAHeldFingerReadsDownAgainWithoutAPress) {
    IO_SetRawButtons(0, 1);
    IO_SetRawButtons(1, 1);
    Frame();
    IO_SetMouseButton(1, 0);
    IO_QueueKeyEvent(IO_KEY_EVENT_DOWN, 65, 65);
    Frame();
    ASSERT_EQ(Key(65), "dp");
    IO_Clear();
    EXPECT_EQ(Buttons(0), "");
    EXPECT_EQ(Buttons(1), "1d ");
    EXPECT_EQ(Key(65), "");
    EXPECT_STREQ(IO_GetKeyboardString(), "");
    EXPECT_EQ(IO_GetLastChar(), 0);
    EXPECT_EQ(IO_GetMouseButton(0), 0);
    Frame();
    EXPECT_EQ(Buttons(0), "1d ") << "down again, no new press";
    EXPECT_EQ(Key(65), "") << "no release of a key cleared away";
    // The working values come back with the update, the typed text does not.
    EXPECT_EQ(IO_GetLastChar(), 65);
    EXPECT_STREQ(IO_GetKeyboardString(), "");
}

TEST_F(InputState, AQuickSecondTapIsARightPressForAsLongAsItLasts) {
    struct Case {
        int64_t gap;
        const char* second;
    };
    for (const Case& c : {Case{299999, "2p "}, Case{300000, "1p "}, Case{0, "2p "}}) {
        SCOPED_TRACE(c.gap);
        IO_Init();
        IO_SetRawButtons(0, 1);
        Frame(1000000);
        EXPECT_EQ(Buttons(), "1d 1p ");
        IO_SetRawButtons(0, 0);
        Frame(c.gap / 2);
        IO_SetRawButtons(0, 1);
        Frame(c.gap - c.gap / 2);
        std::string pressed = Buttons();
        EXPECT_NE(pressed.find(c.second), std::string::npos) << pressed;
        IO_SetRawButtons(0, 0);
        Frame();
    }
    // The double-click rule can be switched off.
    IO_SetDoubleClickEnabled(false);
    IO_SetRawButtons(0, 1);
    Frame();
    IO_SetRawButtons(0, 0);
    Frame();
    IO_SetRawButtons(0, 1);
    Frame();
    EXPECT_EQ(Buttons(), "1d 1p ");
}

TEST_F(InputState, TheFirstPressOfARunIsNeverTakenForADoubleClick) {
    // A clock that starts at 0: the first press is 0 µs after "no press yet".
    s_Now = 0;
    IO_Init();
    IO_SetRawButtons(0, 1);
    IO_Update();
    EXPECT_EQ(Buttons(), "1d 1p ");
}

TEST_F(InputState, AHeldTouchIsPressedOnceDownThroughoutAndReleasedTheFrameAfter) {
    std::vector<std::string> frames;
    for (int32_t mask : {1, 1, 1, 0, 0}) {
        IO_SetRawButtons(2, mask);
        Frame();
        frames.push_back(Buttons(2));
    }
    EXPECT_EQ(frames, (std::vector<std::string>{"1d 1p ", "1d ", "1d ", "1r ", ""}));
}

TEST_F(InputState, MouseChecksTakeNoneAndAnyButton) {
    struct Case {
        int32_t mask, button, device;
        bool down;
    };
    const Case cases[] = {{0, 0, 0, true}, {0, -1, 0, false}, {1, -1, 0, true}, {1, 0, 0, false},
                          {2, 2, 0, true}, {1, 6, 0, false}, {1, 1, 10, false}, {1, -1, -1, false}};
    for (const Case& c : cases) {
        IO_SetRawButtons(0, c.mask);
        Frame();
        EXPECT_EQ(Mouse_CheckButton(c.button, c.device), c.down) << c.mask << " " << c.button << " " << c.device;
    }
}

TEST_F(InputState, APressAndReleaseInOneStepSpanTwoFrames) {
    IO_QueueKeyEvent(IO_KEY_EVENT_DOWN, 65, 65);
    IO_QueueKeyEvent(IO_KEY_EVENT_UP, 65, 65);
    Frame();
    EXPECT_EQ(Key(65), "dp");
    Frame();
    EXPECT_EQ(Key(65), "r");
    Frame();
    EXPECT_EQ(Key(65), "");
    // keyboard_key_press gives one frame of down: the next frame reports the key released.
    IO_QueueKeyEvent(IO_KEY_EVENT_DOWN, 66, 66);
    Frame();
    Frame();
    EXPECT_EQ(Key(66), "r");
}

TEST_F(InputState, EventsPutOffToTheNextFrameKeepTheirOrder) {
    Type({'a', 'a', 'b', 'b'});
    Frame();
    EXPECT_STREQ(IO_GetKeyboardString(), "ab");
    // Queued later, behind the two put off: this frame's 'a' is the put-off one, the new one waits.
    Type({'a', 'c'});
    Frame();
    EXPECT_STREQ(IO_GetKeyboardString(), "ababc");
    Frame();
    EXPECT_STREQ(IO_GetKeyboardString(), "ababca");
}

TEST_F(InputState, KeysEditTheTypedText) {
    struct Case {
        std::vector<int32_t> codes;  // each pressed as (down, code, code)
        const char* text;
        int32_t lastChar;
    };
    const Case cases[] = {
        {{65}, "A", 65},
        {{72, 73, 8}, "H", 8},
        {{8}, "", 8},  // nothing to delete: an ordinary control character, not stored
        {{72, 13}, "H", 13},
        {{72, 27, 9}, "H", 9},
    };
    for (const Case& c : cases) {
        IO_Clear();
        // One event per key per frame: each code in its own frame.
        for (int32_t code : c.codes) {
            Type({code});
            Frame();
        }
        EXPECT_STREQ(IO_GetKeyboardString(), c.text);
        EXPECT_EQ(IO_GetLastChar(), c.lastChar);
        // The last key and current key do not follow presses.
        EXPECT_EQ(IO_GetLastKey(), 0);
    }
}

TEST_F(InputState, AFullTextIsCutBackToItsLastCharacterBeforeTheNextOne) {
    std::vector<uint32_t> text(1023, 'x');
    text.back() = 'y';
    IO_SetTypedText(text.data(), int32_t(text.size()));
    Frame();
    ASSERT_EQ(std::string(IO_GetKeyboardString()).size(), 1023u);
    Type({'z'});
    Frame();
    EXPECT_STREQ(IO_GetKeyboardString(), "yz");
}

TEST_F(InputState, AMappedKeyGoesDownUnderItsNewCodeWithItsOwnCharacter) {
    IO_KeyMapSet(65, 66);
    IO_QueueKeyEvent(IO_KEY_EVENT_DOWN, 65, 65);
    Frame();
    EXPECT_EQ(Key(66), "dp");
    EXPECT_EQ(Key(65), "");
    EXPECT_EQ(IO_GetLastChar(), 65);
    IO_KeyMapReset();
    EXPECT_EQ(IO_KeyMapGet(65), 65);
}

TEST_F(InputState, CodesOutsideTheKeyTableTypeButTouchNoKey) {
    IO_QueueKeyEvent(IO_KEY_EVENT_DOWN, -1, 'q');
    IO_QueueKeyEvent(IO_KEY_EVENT_DOWN, -1, 'r');
    IO_QueueKeyEvent(IO_KEY_EVENT_DOWN, 300, 's');
    IO_QueueKeyEvent(IO_KEY_EVENT_UP, 300, 0);
    Frame();
    EXPECT_STREQ(IO_GetKeyboardString(), "qrs");
    for (int32_t k = 0; k < IO_KEYS; ++k) ASSERT_EQ(Key(k), "") << k;
}

TEST_F(InputState, TheOnScreenKeyboardsTextSetsTheLastCharacterKeyAndCurrentKey) {
    const std::vector<uint32_t> text = {'h', 0xE9, 'y'};
    IO_SetTypedText(text.data(), 3);
    EXPECT_STREQ(IO_GetKeyboardString(), "") << "it reaches the game at the next update";
    Frame();
    EXPECT_STREQ(IO_GetKeyboardString(), "h\xC3\xA9y");
    EXPECT_EQ(IO_GetLastChar(), 'y');
    EXPECT_EQ(IO_GetLastKey(), 'y');
    EXPECT_EQ(IO_GetCurrentKey(), 'y');
    // An empty text keeps the last character, and the keys take it.
    IO_SetLastChar(5);
    IO_SetTypedText(nullptr, 0);
    Frame();
    EXPECT_STREQ(IO_GetKeyboardString(), "");
    EXPECT_EQ(IO_GetLastChar(), 'y');
    EXPECT_EQ(IO_GetCurrentKey(), 'y');
    // A key released that is the current key clears it.
    IO_QueueKeyEvent(IO_KEY_EVENT_UP, 'y', 0);
    Frame();
    EXPECT_EQ(IO_GetCurrentKey(), 0);
    // Game-set values last until the next update.
    IO_SetLastKey(77);
    EXPECT_EQ(IO_GetLastKey(), 77);
    Frame();
    EXPECT_EQ(IO_GetLastKey(), 'y');
}

TEST_F(InputState, TheKeyboardStringSetterKeepsWholeCharactersUpToTheLimit) {
    struct Case {
        std::string in;
        size_t characters;
    };
    const std::string e = "\xC3\xA9";
    std::string many;
    for (int i = 0; i < 1100; ++i) many += e;
    const Case cases[] = {{"abc", 3}, {many, 1024}, {"ab\xE2\x82", 2}, {"", 0}};
    for (const Case& c : cases) {
        IO_SetKeyboardString(c.in.c_str());
        const std::string got = IO_GetKeyboardString();
        size_t count = 0;
        for (unsigned char ch : got) count += (ch & 0xC0) != 0x80;
        EXPECT_EQ(count, c.characters) << c.in.substr(0, 8);
        // The queue's copy follows: the next update keeps it.
        Frame();
        EXPECT_EQ(std::string(IO_GetKeyboardString()), got);
    }
    IO_SetKeyboardString(nullptr);
    EXPECT_STREQ(IO_GetKeyboardString(), "");
}

}  // namespace

}  // namespace IO_Main_test
