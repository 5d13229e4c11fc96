// Virtual keys: the table filling up, the hit test of touches against the rectangles (edges,
// hidden keys, entries that never react), keys and device-0 buttons driven frame by frame, the
// built-ins' handle check, and the saved-game section (its marker, oversized and negative counts).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Pazu_Input.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/IO/IO_Main.h"
#include "Files/Room/Room_Views.h"
#include "Files/Run/Run_SaveRecord.h"
#include "Platform/RValue.h"

namespace IO_VirtualKeys_test {

namespace {

class VirtualKeys : public ::testing::Test {
protected:
    void SetUp() override {
        for (int32_t d = 0; d < IO_MOUSE_DEVICES; ++d) IO_SetRawButtons(d, 0);
        // Window and display of one size, as the display makes them, and no GUI size: GUI space is
        // window space.
        GR_Window_SetWindowSize(GR_D3D_GetDisplayWidth(), GR_D3D_GetDisplayHeight());
        GUI_ResetSettings();
        IO_Init();
        IO_Update();
    }
    void TearDown() override { IO_End(); }
    // A live touch-list record at a window position; the update's hit test clears it.
    static void Touch(int32_t x, int32_t y) {
        IOTouchRecord* list = IO_TouchList();
        int32_t i = 0;
        while (i < IO_TOUCH_RECORDS - 1 && (uint32_t(list[i].flags) & IO_TOUCH_LIVE)) ++i;
        list[i] = IOTouchRecord{int32_t(IO_TOUCH_LIVE | 3), x, y, 0};
    }
    static std::string Key(int32_t key) {
        std::string out;
        if (IO_KeyDown(key)) out += "d";
        if (IO_KeyPressed(key)) out += "p";
        if (IO_KeyReleased(key)) out += "r";
        return out;
    }
    static std::string Button(int32_t button) {
        std::string out;
        if (IO_ButtonDown(button, 0)) out += "d";
        if (IO_ButtonPressed(button, 0)) out += "p";
        if (IO_ButtonReleased(button, 0)) out += "r";
        return out;
    }
    // Runs a built-in with integer arguments; whether it raised an error.
    static bool Raises(void (*builtin)(RValue*, CInstance*, CInstance*, int32_t, RValue*), std::vector<double> args) {
        std::vector<RValue> values;
        for (double a : args) {
            RValue v;
            RValue_SetReal(&v, a);
            values.push_back(v);
        }
        RValue result;
        RValue_SetUndefined(&result);
        ErrorSilentScope silent;
        Error_ClearFlag();
        builtin(&result, nullptr, nullptr, int32_t(values.size()), values.data());
        const bool raised = Error_GetFlag();
        Error_ClearFlag();
        return raised;
    }
};

TEST_F(VirtualKeys, TheTableHoldsOneHundredAndTwentyEightKeys) {
    for (int32_t i = 1; i <= IO_VIRTUAL_KEYS; ++i) ASSERT_EQ(IO_VirtualKeyAdd(0, 0, 1, 1, 65), i);
    EXPECT_EQ(IO_VirtualKeyAdd(0, 0, 1, 1, 65), -1);
    EXPECT_EQ(IO_VirtualKeyFindFree(), nullptr);
    IO_VirtualKeyDelete(4);
    EXPECT_EQ(IO_VirtualKeyAdd(0, 0, 1, 1, 65), 5);
    IO_VirtualKeysClear();
    EXPECT_EQ(IO_VirtualKeyAdd(0, 0, 1, 1, 65), 1);
    // Without a table there is nothing to add to.
    IO_End();
    EXPECT_EQ(IO_VirtualKeyAdd(0, 0, 1, 1, 65), -1);
    IO_Init();
}

TEST_F(VirtualKeys, HandlesOutsideOneToOneHundredAndTwentyEightAreRefused) {
    const int32_t handle = IO_VirtualKeyAdd(0, 0, 10, 10, 65);
    for (double h : {0.0, 129.0, -1.0}) {
        EXPECT_TRUE(Raises(F_VirtualKeyDelete, {h})) << h;
        EXPECT_TRUE(Raises(F_VirtualKeyShow, {h})) << h;
        EXPECT_TRUE(Raises(F_VirtualKeyHide, {h})) << h;
    }
    EXPECT_FALSE(Raises(F_VirtualKeyShow, {double(handle)}));
    EXPECT_EQ(IO_VirtualKey(0)->flags, IO_VKEY_IN_USE | IO_VKEY_SHOWN);
    EXPECT_FALSE(Raises(F_VirtualKeyHide, {double(handle)}));
    EXPECT_EQ(IO_VirtualKey(0)->flags, IO_VKEY_IN_USE);
    // Showing a deleted key draws it without making it react, and its entry is no longer free.
    EXPECT_FALSE(Raises(F_VirtualKeyDelete, {double(handle)}));
    EXPECT_FALSE(Raises(F_VirtualKeyShow, {double(handle)}));
    EXPECT_EQ(IO_VirtualKey(0)->flags, IO_VKEY_SHOWN);
    EXPECT_EQ(IO_VirtualKeyAdd(0, 0, 1, 1, 66), 2);
    Touch(5, 5);
    IO_Update();
    EXPECT_EQ(Key(65), "");
}

TEST_F(VirtualKeys, ATouchHitsTheRectangleWithItsRightAndBottomEdgesOutside) {
    IO_VirtualKeyAdd(0, 0, 100, 100, 65);
    struct Case {
        int32_t x, y;
        bool hit;
    };
    for (const Case& c : {Case{99, 99, true}, Case{0, 0, true}, Case{100, 50, false}, Case{50, 100, false},
                          Case{-1, 5, false}}) {
        IO_Update();  // lets go of the last frame's key
        Touch(c.x, c.y);
        IO_Update();
        EXPECT_EQ(IO_KeyDown(65), c.hit) << c.x << "," << c.y;
        EXPECT_EQ(IO_TouchList()[0].flags, 0) << "the hit test used the record up";
    }
}

TEST_F(VirtualKeys, AHeldKeyIsPressedOnceDownThroughoutAndReleasedTheFrameAfter) {
    IO_VirtualKeyAdd(10, 10, 20, 20, 37);  // hidden: it still reacts
    std::vector<std::string> frames;
    for (bool held : {true, true, true, false, false}) {
        if (held) Touch(15, 15);
        IO_Update();
        frames.push_back(Key(37));
    }
    EXPECT_EQ(frames, (std::vector<std::string>{"dp", "d", "d", "r", ""}));
}

TEST_F(VirtualKeys, OnlyTheFirstThirtyTwoEntriesReact) {
    for (int32_t i = 0; i < 32; ++i) IO_VirtualKeyAdd(1000, 1000, 1, 1, 66);
    IO_VirtualKeyAdd(0, 0, 10, 10, 65);  // entry 32
    Touch(5, 5);
    IO_Update();
    EXPECT_EQ(Key(65), "");
    IO_VirtualKeyDelete(0);
    IO_VirtualKeyAdd(0, 0, 10, 10, 67);  // entry 0 again
    Touch(5, 5);
    IO_Update();
    EXPECT_EQ(Key(67), "dp");
}

// A saved section: marker, count, then per entry flags, index and ten words.
IBuffer* Section(IBuffer* b, int32_t count, const std::vector<std::vector<int32_t>>& entries, int32_t after) {
    Save_S32(b, SAVE_FORMAT_MARK);
    Save_S32(b, count);
    for (const auto& e : entries) {
        Save_S16(b, e[0]);
        Save_S16(b, e[1]);
        for (size_t w = 2; w < 12; ++w) Save_S32(b, e[w]);
    }
    Save_S32(b, after);
    b->Seek(0, 0);
    return b;
}

TEST_F(VirtualKeys, AKeyLoadedWithAButtonDrivesThatButtonOfDeviceZero) {
    struct Case {
        int32_t button;
        std::vector<std::string> frames;
    };
    for (const Case& c : {Case{1, {"p", "d", "d", "r"}}, Case{4, {"p", "d", "d", "r"}}, Case{0, {"", "", "", ""}},
                          Case{6, {"", "", "", ""}}}) {
        SCOPED_TRACE(c.button);
        IO_Init();
        LocalBuffer b;
        //            flags idx x1 y1 x2  y2  w   h  spare spare key button
        Section(&b, 1, {{1, 0, 0, 0, 50, 50, 50, 50, 0, 0, 0, c.button}}, 0);
        ASSERT_TRUE(IO_VirtualKeysLoad(&b));
        std::vector<std::string> frames;
        for (bool held : {true, true, true, false}) {
            if (held) Touch(10, 10);
            IO_Update();
            frames.push_back(Button(c.button < 1 || c.button > 5 ? 1 : c.button));
        }
        EXPECT_EQ(frames, c.frames);
        // The button lets go: not stuck down.
        IO_Update();
        EXPECT_EQ(Button(c.button < 1 || c.button > 5 ? 1 : c.button), "");
    }
}

TEST_F(VirtualKeys, SavedKeysComeBackWithTheirShownState) {
    IO_VirtualKeyAdd(1, 2, 3, 4, 65);
    IO_VirtualKeyAdd(5, 6, 7, 8, 66);
    IO_VirtualKey(1)->flags |= IO_VKEY_SHOWN;
    LocalBuffer b;
    IO_VirtualKeysSave(&b);
    Save_S32(&b, 4242);
    IO_VirtualKeysClear();
    b.Seek(0, 0);
    ASSERT_TRUE(IO_VirtualKeysLoad(&b));
    EXPECT_EQ(Load_S32(&b), 4242) << "the load reads exactly its section";
    const VirtualKey* k = IO_VirtualKey(1);
    EXPECT_EQ(k->flags, IO_VKEY_IN_USE | IO_VKEY_SHOWN);
    EXPECT_EQ(k->x1, 5);
    EXPECT_EQ(k->x2, 12);
    EXPECT_EQ(k->y2, 14);
    EXPECT_EQ(k->key, 66);
    EXPECT_EQ(IO_VirtualKey(0)->flags, IO_VKEY_IN_USE);
    EXPECT_EQ(IO_VirtualKey(2)->flags, 0);
}

TEST_F(VirtualKeys, ASectionLoadsNoMoreEntriesThanTheTableHolds) {
    struct Case {
        int32_t count;
        int32_t entries;
        uint16_t lastFlags;  // entry 127 after the load
    };
    for (const Case& c : {Case{200, 200, 1}, Case{-5, 0, 0}, Case{0, 0, 0}}) {
        SCOPED_TRACE(c.count);
        IO_VirtualKeysClear();
        LocalBuffer b;
        // Each entry claims index 7: an entry keeps its own index, from which its handle comes.
        std::vector<std::vector<int32_t>> entries(size_t(c.entries), {1, 7, 0, 0, 1, 1, 1, 1, 0, 0, 65, 0});
        Section(&b, c.count, entries, 4242);
        ASSERT_TRUE(IO_VirtualKeysLoad(&b));
        EXPECT_EQ(Load_S32(&b), 4242) << "what follows the section still loads";
        EXPECT_EQ(IO_VirtualKey(127)->flags, c.lastFlags);
        EXPECT_EQ(IO_VirtualKey(127)->index, 127);
    }
    // Without the marker nothing more is read.
    LocalBuffer b;
    Save_S32(&b, 851);
    Save_S32(&b, 4242);
    b.Seek(0, 0);
    EXPECT_FALSE(IO_VirtualKeysLoad(&b));
    EXPECT_EQ(Load_S32(&b), 4242);
}

}  // namespace

}  // namespace IO_VirtualKeys_test
