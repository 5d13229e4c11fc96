// Rollback input and the manager's session events in a loaded game: the default definition's
// layout, the packed values of axes, triggers and window positions and their read-back, a label on
// two keys, the definition errors, idle gamepad inputs, the player range, mock input; event 1020
// reaching other event 78 and event 1005's wait; preferences larger than their record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_Pointer.h"
#include "Files/Multiplayer/Rollback_Input.h"
#include "Files/Multiplayer/Rollback_Manager.h"
#include "Files/Room/RoomTestUtil.h"
#include "Platform/FrameRateTimer.h"
#include "Platform/RValue_TestUtil.h"
#include "Platform/ScriptArray.h"
#include "Platform/ScriptObject.h"
#include "Platform/Timing.h"

namespace Rollback_Input_test {

namespace {

using roomtest::Lines;
using roomtest::RoomFixture;

// Each test runs against a loaded one-room game whose watcher object has handlers for other events
// 78 and 77. Input tests define labels, size the blocks with RollbackInput_Resize, run Frame to
// fill and shift a block, then read it back through Get or RollbackInput_PreviousBlock.
class RollbackInput : public RoomFixture {
protected:
    kit::Package p{17};
    void SetUp() override {
        RoomFixture::SetUp();
        p.objects = {{.name = "watcher",
                      .events = {On(p, EVENT_OTHER, 78, "event 78"), On(p, EVENT_OTHER, 77, "event 77")}}};
        p.rooms = {{.name = "r0", .speed = 60, .instances = {{.object = 0, .id = 100001}}}};
        p.gen8.roomOrder = {0};
        p.gen8.lastInstanceId = 100001;
        ASSERT_TRUE(Load(p)) << Code_LastLoadError();
        Run_Start();
        // Start-up output is dropped here, so a test that compares Lines() sees just what its own
        // events wrote.
        Lines().clear();
        IO_Init();
        IO_Update();
    }
    void TearDown() override {
        // Session state is global, so the game is ended before input and the room are torn down,
        // in the reverse order of SetUp.
        Rollback_EndGame();
        IO_End();
        RoomFixture::TearDown();
    }
    // One frame of input: the keys held, then the local input packed as a one-player session
    // would synchronise it.
    static void Frame(std::initializer_list<int32_t> held) {
        // Keys are queued as down events with no matching up event. A key left out of the next
        // frame counts as released, so a key that stays held must be queued again every frame.
        for (int32_t k : held) IO_QueueKeyEvent(IO_KEY_EVENT_DOWN, k, 0);
        IO_Update();
        int32_t n = 0, m = 0;
        const uint8_t* local = RollbackInput_Gather(&n);
        uint8_t* block = RollbackInput_CurrentBlock(&m);
        // The local bytes are one player's share and the block holds all players, so n may be
        // smaller than m. The check guards the memcpy below.
        ASSERT_LE(n, m);
        std::memcpy(block, local, size_t(n));  // player 0's bytes
        // After the shift the bytes just written are the previous block, which is where the tests
        // look for them.
        RollbackInput_Shift();
    }
    struct Value {
        RValue v{};
        ~Value() { RValue_Free(&v); }
        // A missing member gives -99.0, a value no test expects, so a wrong label fails instead of
        // passing as an idle 0.
        double operator[](const char* name) {
            RValue* cell = v.pObj ? v.pObj->GetMemberByName(name) : nullptr;
            return cell ? RValue_ToReal(cell) : -99.0;
        }
    };
    static void Get(Value* out, int32_t player = 0, bool syncTest = false) {
        RollbackInput_Get(&out->v, player, syncTest);
    }
};

// {label: code or [codes]} as a struct value.
struct Definition {
    RValue v{};
    Definition(std::initializer_list<std::pair<const char*, std::vector<int32_t>>> entries) {
        RValue_NewStruct(&v);
        for (const auto& e : entries) {
            // A lone code is stored as a plain number and several codes as an array, so both
            // accepted forms of a definition get exercised.
            if (e.second.size() == 1) {
                v.pObj->AddMemberReal(e.first, e.second[0], 7);
                continue;
            }
            RValue array{};
            CScriptArray* a = CScriptArray::New();
            RValue_SetArrayAdopt(&array, a);
            a->Resize(int32_t(e.second.size()));
            for (size_t i = 0; i < e.second.size(); ++i) RValue_SetReal(&a->elements[i], e.second[i]);
            v.pObj->AddMemberValue(e.first, &array, 7);
            RValue_Free(&array);
        }
    }
    ~Definition() { RValue_Free(&v); }
};

TEST_F(RollbackInput, TheDefaultDefinitionTakesTwoBytesInKeyCodeOrder) {
    RollbackInput_SetDefaults();
    EXPECT_EQ(RollbackInput_Size(), 2);
    RollbackInput_Resize(1);
    // Bit positions follow ascending key code across the bytes: 32 is bit 0, 37 bit 1, 87 bit 9
    // (byte 1, bit 1) and 90 bit 11 (byte 1, bit 3).
    const struct {
        int32_t key;
        int32_t byte, bit;
    } cases[] = {{32, 0, 0}, {90, 1, 3}, {37, 0, 1}, {87, 1, 1}};
    for (const auto& c : cases) {
        Frame({c.key});
        int32_t n = 0;
        const uint8_t* block = RollbackInput_PreviousBlock(&n);
        ASSERT_EQ(n, 2);
        // Whole bytes are compared, so a bit left over from the previous case's key fails as
        // surely as a missing one.
        for (int32_t byte = 0; byte < 2; ++byte)
            EXPECT_EQ(block[byte], byte == c.byte ? 1 << c.bit : 0) << "key " << c.key << " byte " << byte;
    }
}

TEST_F(RollbackInput, AnalogueValuesPackAndReadBack) {
    // Axis values map to (v + 1) * 250, so -1, 0 and 1 become 0, 250 and 500, which needs 9 bits.
    // The trigger case fits v * 250, where 0.5 becomes 125 and 8 bits are enough.
    const struct {
        float value;
        bool axis;
        uint32_t packed;
        double back;
    } cases[] = {{-1.0f, true, 0, -1.0}, {0.0f, true, 250, 0.0}, {1.0f, true, 500, 1.0}, {0.5f, false, 125, 0.5}};
    Definition d({{"stick", {32785}}, {"trigger", {32775}}});
    RollbackInput_Define(&d.v);
    RollbackInput_Resize(1);
    for (const auto& c : cases) {
        const uint32_t packed = c.axis ? RollbackInput_PackAxis(c.value) : RollbackInput_PackTrigger(c.value);
        EXPECT_EQ(packed, c.packed);
        int32_t n = 0;
        uint8_t* block = RollbackInput_CurrentBlock(&n);
        ASSERT_EQ(n, 3);  // 8 + 9 bits
        // Blocks are reused between cases, so clearing this one keeps the bits of an earlier value
        // out of the result.
        std::memset(block, 0, 3);
        // Sorted by code: the trigger (32775) first, 8 bits, then the axis.
        RollbackInput_WriteBits(block, c.axis ? 8 : 0, c.axis ? 9 : 8, packed);
        RollbackInput_Shift();
        Value v;
        Get(&v);
        EXPECT_NEAR(v[c.axis ? "stick" : "trigger"], c.back, 1e-6);
    }
}

// Sorted by code, the button takes bit 0, the trigger bits 1 to 8 and the axis bits 9 to 17.
TEST_F(RollbackInput, IdleGamepadInputsReadZero) {
    Definition d({{"jump", {32769}}, {"throttle", {32776}}, {"steer", {32786}}});
    RollbackInput_Define(&d.v);
    RollbackInput_Resize(1);
    Frame({});
    int32_t n = 0;
    const uint8_t* local = RollbackInput_Gather(&n);
    // An axis at rest packs to the middle of its range, not to zero; zero bits would read back as
    // -1.0, a full push to one side.
    EXPECT_EQ(RollbackInput_ReadBits(local, 9, 9), 250u);  // the axis at rest
    Value v;
    Get(&v);
    EXPECT_EQ(v["jump"], 0.0);
    EXPECT_EQ(v["throttle"], 0.0);
    EXPECT_EQ(v["steer"], 0.0);
}

// Fourteen bits hold 0 to 16383, so 20000 wraps to 20000 - 16384 = 3616, both in the packed bits
// and in the value read back.
TEST_F(RollbackInput, AWindowPositionKeepsItsLowFourteenBits) {
    Definition d({{"px", {40962}}});
    RollbackInput_Define(&d.v);
    RollbackInput_Resize(1);
    IO_UpdateMousePos(0, 20000, 0);
    Frame({});
    int32_t n = 0;
    EXPECT_EQ(RollbackInput_ReadBits(RollbackInput_PreviousBlock(&n), 0, 14), 3616u);
    Value v;
    Get(&v);
    EXPECT_EQ(v["px"], 3616.0);
    // The pointer position outlives the test, so it is put back to the origin.
    IO_UpdateMousePos(0, 0, 0);
}

TEST_F(RollbackInput, ALabelOnTwoKeysIsPressedWheneverEitherGoesDown) {
    Definition d({{"go", {37, 65}}});
    RollbackInput_Define(&d.v);
    RollbackInput_Resize(1);
    // Edges are tracked per key and then combined. In the second frame 65 goes down while 37 is
    // held, so pressed is 1 again; in the third 37 goes up while 65 keeps go at 1, so released is
    // 1 together with go.
    const struct {
        std::vector<int32_t> held;
        double go, pressed, released;
    } frames[] = {{{37}, 1, 1, 0}, {{37, 65}, 1, 1, 0}, {{65}, 1, 0, 1}, {{}, 0, 0, 1}};
    int frame = 0;
    for (const auto& f : frames) {
        // Frame takes an initializer list, which a vector cannot become, so the keys are queued
        // here and Frame adds none of its own.
        for (int32_t k : f.held) IO_QueueKeyEvent(IO_KEY_EVENT_DOWN, k, 0);
        Frame({});
        Value v;
        Get(&v);
        EXPECT_EQ(v["go"], f.go) << "frame " << frame;
        EXPECT_EQ(v["go_pressed"], f.pressed) << "frame " << frame;
        EXPECT_EQ(v["go_released"], f.released) << "frame " << frame;
        ++frame;
    }
}

TEST_F(RollbackInput, DefinitionErrorsAndThePlayerRange) {
    // The repeated constant sits under two different labels, so the duplicate check has to span
    // the whole definition and not one label's array.
    Definition twice({{"a", {32}}, {"b", {40, 32}}});
    EXPECT_RAISES(RollbackInput_Define(&twice.v), "Input definition contains constant 32 twice which is not allowed.");
    RValue none{};
    none.kind = KIND_UNDEFINED;
    EXPECT_RAISES(RollbackInput_Define(&none), "Empty input definition.");
    Definition fine({{"a", {32}}, {"b", {40}}});
    RollbackInput_Define(&fine.v);
    // Two one-bit keys round up to a whole byte, and the two refused definitions before this one
    // leave nothing behind in the size.
    EXPECT_EQ(RollbackInput_Size(), 1);
    RollbackInput_Resize(2);
    Value v;
    // With two players the valid ids are 0 and 1, so 2 is the first one past the end.
    EXPECT_RAISES(Get(&v, 2), "Input player_id 2 is out of range.");
}

TEST_F(RollbackInput, MockInputForTheWheelReadsTheKeyboard) {
    Definition d({{"wheel", {40964}}});
    RollbackInput_Define(&d.v);
    Definition mock({{"wheel", {40964}}});
    RollbackInput_DefineMock(1, &mock.v);
    RollbackInput_Resize(2);
    Frame({});
    Value v;
    // Player 1 is read with the sync test flag set, which brings in the mock definition; Frame
    // copied bytes for player 0 alone.
    Get(&v, 1, true);
    RValue* cell = v.v.pObj->GetMemberByName("wheel");
    ASSERT_NE(cell, nullptr);
    // The kind is what shows a key was read: a wheel at rest would also compare equal to 0.0, but
    // not as a bool.
    EXPECT_EQ(cell->Kind(), KIND_BOOL);
    EXPECT_EQ(RValue_ToReal(cell), 0.0);
}

TEST_F(RollbackInput, AnUnknownEventCodeStillReachesOtherEvent78) {
    RollbackEvent event{};
    event.code = 1020;
    Rollback_Callbacks()->OnEvent(&event);
    // Exactly one line is expected, so the watcher's event 77 must stay quiet as well.
    EXPECT_EQ(Lines(), std::vector<std::string>{"event 78"});
    EXPECT_EQ(g_Rollback.lastEventId, 1020);
    ASSERT_NE(Rollback_LastEventStruct(), nullptr);
    // A struct without members may have no member table at all, so null counts as zero members.
    EXPECT_EQ(Rollback_LastEventStruct()->members ? Rollback_LastEventStruct()->members->Count() : 0, 0);
}

TEST_F(RollbackInput, Event1005WaitsItsFramesInSixtyFourBits) {
    // At 60 frames a second, 2 frames last 2 * 1000000 / 60 = 33333 microseconds. For 3000 frames
    // the product is 3000000000, beyond a signed 32-bit integer, so the second case fails if the
    // sum is done in 32 bits.
    const struct {
        int32_t frames;
        int64_t micros;
    } cases[] = {{2, 33333}, {3000, 50000000}};
    g_GameTimer.Init(60.0);
    ASSERT_EQ(Run_GetFrameRate(), 60);
    for (const auto& c : cases) {
        RollbackEvent event{};
        event.code = 1005;
        event.value = c.frames;
        // The handler reads the clock somewhere between these two readings, so the deadline is
        // bounded from both sides instead of compared exactly.
        const int64_t before = Timing_GetMicroseconds();
        Rollback_Callbacks()->OnEvent(&event);
        const int64_t after = Timing_GetMicroseconds();
        EXPECT_GE(Rollback_WaitUntil(), before + c.micros);
        EXPECT_LE(Rollback_WaitUntil(), after + c.micros);
    }
    EXPECT_TRUE(Lines().empty());  // no event 78
    // The timer is global, so the 60 set above is not left for later tests.
    g_GameTimer.Init(0.0);
}

// With errors caught silently the refused count goes no further: no session, nothing frozen.
TEST_F(RollbackInput, APlayerCountOutOfRangeMakesNoGameEvenWhenErrorsAreSilent) {
    BuiltinRoutine routine = nullptr;
    BuiltinFunction* entry = nullptr;
    int32_t argc = 0;
    // The routine is looked up by its script name and called directly with one argument, so its
    // own range check is what gets tested.
    ASSERT_TRUE(Function_GetInfo(Function_Find("rollback_create_game"), &entry, &routine, &argc));
    Error_SetSilent(true);
    for (double players : {0.0, 7.0, -1.0}) {
        RValue result{}, args[1]{};
        RValue_SetReal(&args[0], players);
        routine(&result, nullptr, nullptr, 1, args);
    }
    // Silent mode and the recorded error are both cleared, or they would carry over into later
    // tests.
    Error_SetSilent(false);
    kit::ResetErrorState();
    EXPECT_EQ(g_RollbackSession, nullptr);
    EXPECT_FALSE(g_Rollback.created);
    EXPECT_EQ(g_Rollback.mode, ROLLBACK_MODE_NONE);
}

TEST_F(RollbackInput, PreferencesLargerThanTheirRecordAreRefused) {
    RValue big{};
    big.kind = KIND_UNDEFINED;
    RValue_SetString(&big, std::string(900, 'p').c_str());
    PlayerPrefs prefs{};
    EXPECT_RAISES(Rollback_StructToPrefs(&big, &prefs), "Player preferences of ");
    // A refused value must leave the record marked as absent, so the same prefs can be filled
    // again below.
    EXPECT_EQ(prefs.present, 0);
    RValue_Free(&big);

    RValue small{};
    RValue_NewStruct(&small);
    small.pObj->AddMemberReal("volume", 7, 7);
    ASSERT_TRUE(Rollback_StructToPrefs(&small, &prefs));
    // The source struct is freed before the read-back, so the 7 has to come from the record
    // itself.
    RValue_Free(&small);
    RValue back{};
    Rollback_PrefsToStruct(prefs, &back);
    ASSERT_EQ(back.Kind(), KIND_OBJECT);
    EXPECT_EQ(RValue_ToReal(back.pObj->GetMemberByName("volume")), 7.0);
    RValue_Free(&back);
}

}  // namespace

}  // namespace Rollback_Input_test
