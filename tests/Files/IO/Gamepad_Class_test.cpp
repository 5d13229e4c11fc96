// Gamepad slots fed by a fake controller source and the iCade callbacks, read through the gamepad
// built-ins: the stick sums, the profiles' button and axis sets, the pause pulse, a controller
// leaving and a new one taking its slot, the dead zone, axes read as buttons; mapping strings:
// parsing and writing back, files of lines, the start-up list read once per start.
#include <cstring>
#include <string>
#include <vector>

#include "../Function/FunctionTestUtil.h"
#include "Files/Code/Code_Error.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/Support/Support_AsyncQueue.h"
#include "Platform/OutputChannel.h"

namespace Gamepad_Class_test {

namespace {

// The controllers the fake source reports. A test edits this list and calls Gamepad_Update to make
// a controller arrive, change its readings or leave. It outlives a single test, so SetUp empties
// it.
std::vector<GamepadReading> g_Pads;
// Each pause handler installation as controller id and player number. Nothing removes duplicates,
// so the size counts the installations.
std::vector<std::pair<uint64_t, int32_t>> g_Handlers;

// Copies at most max readings in g_Pads order and returns how many were written, so a surplus is
// dropped and out is never overrun.
int32_t List(GamepadReading* out, int32_t max) {
    int32_t n = 0;
    for (const GamepadReading& r : g_Pads)
        if (n < max) out[n++] = r;
    return n;
}
// Answers from the recorded installations. This is what lets a test see whether repeated updates
// install a second handler for the same id.
bool HasHandler(uint64_t id) {
    for (const auto& h : g_Handlers)
        if (h.first == id) return true;
    return false;
}
void Install(uint64_t id, int32_t player) { g_Handlers.push_back({id, player}); }
// The entries are matched to GamepadSource's members by position, so their order matters. The
// object is static because Gamepad_SetSource is handed its address.
const GamepadSource kFake = {List, HasHandler, Install};

// Sets just the identity and profile; a test fills in the controls it needs after placing the
// reading in g_Pads.
GamepadReading Pad(uint64_t id, int32_t profile) {
    GamepadReading r;
    r.id = id;
    r.profile = profile;
    return r;
}

// Text accumulates over calls, so a test that compares the whole output has to clear it first.
std::string g_Console;
void Collect(const char* text) { g_Console += text; }

// Runs the gamepad code on the fakes above. The usual path is to change g_Pads or send an event,
// call Gamepad_Update, then read the result through a built-in called by its script name.
class Gamepads : public BuiltinTest {
protected:
    void SetUp() override {
        BuiltinTest::SetUp();
        g_Pads.clear();
        g_Handlers.clear();
        g_Console.clear();
        // The sink and the source go in before Gamepad_Init, so anything start-up prints or lists
        // already meets the fakes.
        OutputChannel_SetCaptureSink(Collect);
        Gamepad_SetSource(&kFake);
        Gamepad_Init();
    }
    void TearDown() override {
        // Shutdown comes while the fake source is still set; the source and sink are detached
        // after it. The queue is emptied because a controller leaving adds an event that would
        // otherwise reach a later test.
        Gamepad_Shutdown();
        Gamepad_SetSource(nullptr);
        OutputChannel_SetCaptureSink(nullptr);
        AsyncQueue_Clear();
        BuiltinTest::TearDown();
    }
    static double R(const char* name, std::initializer_list<Val> args) { return Call(name, args).Real(); }
    static Val N(double d) { return Val::Real(d); }
};

TEST_F(Gamepads, TheICadeStickSumsItsDirectionsAndItsVerticalCodeReadsUpNegative) {
    Gamepad_ICadeEvent(2, true);
    Gamepad_ICadeEvent(8, true);
    Gamepad_Update();
    EXPECT_EQ(R("gamepad_axis_value", {N(0), N(0x8011)}), 0.0);
    // Direction 2 is still held from the first update, so the sum goes from 1 - 1 = 0 to 1. Held
    // directions last across updates until their release event.
    Gamepad_ICadeEvent(8, false);
    Gamepad_Update();
    EXPECT_EQ(R("gamepad_axis_value", {N(0), N(0x8011)}), 1.0);
    Gamepad_ICadeEvent(2, false);
    Gamepad_ICadeEvent(8, true);
    Gamepad_Update();
    EXPECT_EQ(R("gamepad_axis_value", {N(0), N(0x8011)}), -1.0);
    Gamepad_ICadeEvent(1, true);
    Gamepad_Update();
    EXPECT_EQ(R("gamepad_axis_value", {N(0), N(0x8012)}), -1.0);
    // Bit 32 is face button 1; slot 0 is never "connected", but its buttons read.
    Gamepad_ICadeEvent(32, true);
    Gamepad_Update();
    EXPECT_EQ(R("gamepad_button_check_pressed", {N(0), N(0x8001)}), 1.0);
    EXPECT_EQ(R("gamepad_is_connected", {N(0)}), 0.0);
    EXPECT_EQ(R("gamepad_button_count", {N(0)}), 0.0);
}

TEST_F(Gamepads, ProfilesGiveTheirButtonAndAxisSetsAndCodesWithoutAControlReadMinusOne) {
    g_Pads = {Pad(10, GAMEPAD_PROFILE_STANDARD), Pad(11, GAMEPAD_PROFILE_EXTENDED), Pad(12, GAMEPAD_PROFILE_NONE)};
    g_Pads[0].leftTrigger.value = 1.0f;  // a standard pad has no trigger: never read
    Gamepad_Update();
    EXPECT_EQ(R("gamepad_button_count", {N(1)}), 21.0);
    EXPECT_EQ(R("gamepad_axis_count", {N(1)}), 0.0);
    EXPECT_EQ(R("gamepad_button_count", {N(2)}), 26.0);
    EXPECT_EQ(R("gamepad_axis_count", {N(2)}), 4.0);
    EXPECT_EQ(Call("gamepad_get_description", {N(1)}).Text(), "iOS Standard Controller");
    EXPECT_EQ(Call("gamepad_get_description", {N(2)}).Text(), "iOS Extended Controller");
    EXPECT_EQ(Call("gamepad_get_description", {N(3)}).Text(), "Unrecognised Controller");
    EXPECT_EQ(R("gamepad_is_connected", {N(3)}), 1.0);
    struct Case {
        // Expected indices, with -1 for a code that has no control. One column is checked per row:
        // axis for codes 0x8011 to 0x8014, button for the others. So {1, 5, 5, 5} shows that a
        // plain number passes through the button translation unchanged.
        int32_t slot, code, button, axis;
    } cases[] = {
        {1, 0x8001, 11, -1}, {1, 0x8007, -1, -1}, {1, 0x8008, -1, -1}, {1, 0x800A, 6, -1}, {1, 0x8011, -1, -1},
        {1, 0x8014, -1, -1}, {2, 0x8007, 21, -1}, {2, 0x8012, -1, 1},  {2, 0x800B, 24, -1}, {2, 0x8009, 25, -1},
        {3, 0x8001, -1, -1}, {0, 0x8009, -1, -1}, {0, 0x8008, 7, -1},  {0, 0x8012, -1, 0x8001}, {1, 5, 5, 5},
        {7, 0x8001, -1, -1}, {2, 0x8015, -1, -1},
    };
    for (const Case& c : cases) {
        // Packs slot and code into one number for the failure message: slot 2 with 0x8012 gives
        // 0x28012, printed as 163858.
        SCOPED_TRACE(c.slot * 0x10000 + c.code);
        if (c.code >= 0x8011 && c.code <= 0x8014) {
            EXPECT_EQ(Gamepad_TranslateAxis(c.slot, c.code), c.axis);
        } else {
            EXPECT_EQ(Gamepad_TranslateButton(c.slot, c.code), c.button);
        }
    }
    // A code that translates to -1 still reads as a resting axis, not as an error.
    EXPECT_EQ(R("gamepad_axis_value", {N(1), N(0x8011)}), 0.0);
}

TEST_F(Gamepads, APausePressReadsAsStartForExactlyOneFrame) {
    g_Pads = {Pad(10, GAMEPAD_PROFILE_STANDARD)};
    Gamepad_Update();
    ASSERT_EQ(g_Handlers.size(), 1u);
    // The player number recorded at installation is what identifies the controller to the pause
    // callback.
    Gamepad_PausePressed(g_Handlers[0].second);
    Gamepad_Update();
    EXPECT_EQ(R("gamepad_button_check", {N(1), N(0x800A)}), 1.0);
    // The press was used up by the previous update, so this one releases the button without any
    // release event.
    Gamepad_Update();
    EXPECT_EQ(R("gamepad_button_check", {N(1), N(0x800A)}), 0.0);
    EXPECT_EQ(g_Handlers.size(), 1u);  // installed once
}

TEST_F(Gamepads, AControllerThatLeavesFreesItsSlotForTheNextOne) {
    g_Pads = {Pad(10, GAMEPAD_PROFILE_EXTENDED), Pad(11, GAMEPAD_PROFILE_EXTENDED)};
    g_Pads[1].a = {1.0f, true};
    Gamepad_Update();
    EXPECT_EQ(R("gamepad_button_check", {N(2), N(0x8001)}), 1.0);
    // Arrivals may have queued events too, so the count is taken here and just the departure is
    // measured.
    const int32_t queued = AsyncQueue_Count();
    g_Pads.pop_back();
    Gamepad_Update();
    EXPECT_EQ(AsyncQueue_Count(), queued + 1);  // "gamepad lost" for slot 2
    EXPECT_EQ(R("gamepad_is_connected", {N(2)}), 0.0);
    EXPECT_EQ(R("gamepad_button_value", {N(2), N(0x8001)}), 0.0);
    EXPECT_EQ(Call("gamepad_get_description", {N(2)}).Text(), "");
    g_Pads.push_back(Pad(12, GAMEPAD_PROFILE_STANDARD));
    g_Pads.push_back(Pad(13, GAMEPAD_PROFILE_STANDARD));
    Gamepad_Update();
    // The first newcomer takes the freed slot 2 and the next one goes to 3, while controller 10
    // keeps slot 1: slots do not shift when a neighbour leaves.
    EXPECT_EQ(Gamepad_Get(2)->controller, 12u);
    EXPECT_EQ(Gamepad_Get(3)->controller, 13u);
    EXPECT_EQ(Gamepad_Get(1)->controller, 10u);
}

TEST_F(Gamepads, TheDeadZoneRescalesAxesAndAxesReadAsHalfButtons) {
    g_Pads = {Pad(10, GAMEPAD_PROFILE_EXTENDED)};
    g_Pads[0].leftX = 0.2f;
    g_Pads[0].rightX = 0.625f;
    g_Pads[0].leftY = 0.8f;  // up: the slot stores -0.8
    Gamepad_Update();
    // Set after the update, yet it affects the reads below, so it is applied on reading. A value v
    // beyond the zone becomes (|v| - 0.25) / 0.75 with its sign kept: 0.625 gives 0.5, -0.8 gives
    // about -0.733, and 0.2 lies inside and gives 0.
    Call("gamepad_set_axis_deadzone", {N(1), N(0.25)});
    EXPECT_EQ(R("gamepad_axis_value", {N(1), N(0x8011)}), 0.0);
    EXPECT_FLOAT_EQ(float(R("gamepad_axis_value", {N(1), N(0x8013)})), 0.5f);
    EXPECT_FLOAT_EQ(float(R("gamepad_axis_value", {N(1), N(0x8012)})), -0.8f / 0.75f + 0.25f / 0.75f);
    // 0x3000: the negative half of axis 1, as a button.
    EXPECT_EQ(R("gamepad_button_check", {N(1), N(0x3001)}), 1.0);
    EXPECT_EQ(R("gamepad_button_check", {N(1), N(0x1001)}), 0.0);
    // The half axis gives the stored magnitude, 0.8, without the dead zone's rescaling.
    EXPECT_FLOAT_EQ(float(R("gamepad_button_value", {N(1), N(0x3001)})), 0.8f);
    EXPECT_EQ(R("gamepad_button_check", {N(1), N(-5)}), 0.0);
}

TEST_F(Gamepads, ThresholdAndDeadZoneOutsideTheRangeRaiseAndChangeNothing) {
    EXPECT_RAISES(Call("gamepad_set_button_threshold", {N(0), N(1.5)}), "Button threshold is outside the accepted range");
    // The rejected 1.5 was not stored: the default is still in place.
    EXPECT_EQ(R("gamepad_get_button_threshold", {N(0)}), 0.5);
    EXPECT_RAISES(Call("gamepad_set_axis_deadzone", {N(0), N(-0.1)}), "Axis dead zone is outside the accepted range");
    EXPECT_EQ(R("gamepad_get_axis_deadzone", {N(0)}), 0.0);
    // An index past the five slots returns a text here instead of raising; a valid slot with no
    // controller has its own text.
    EXPECT_EQ(Call("gamepad_get_guid", {N(7)}).Text(), "device index out of range");
    EXPECT_EQ(Call("gamepad_get_guid", {N(1)}).Text(), "none");
    EXPECT_EQ(Call("gamepad_get_mapping", {N(7)}).Text(), "device index out of range");
    EXPECT_EQ(Call("gamepad_get_mapping", {N(1)}).Text(), "no mapping");
    EXPECT_EQ(R("gamepad_get_device_count", {}), 5.0);
    EXPECT_EQ(Call("gamepad_set_option", {N(1), Val::Str("rumble"), N(1)}).Kind(), uint32_t(KIND_BOOL));
    EXPECT_NE(g_Console.find("Failed to set option 'rumble' for gamepad 1."), std::string::npos);
}

TEST_F(Gamepads, AMappingParsesAndWritesBackInTableOrder) {
    const char* text = "030000005e040000,Pad,platform:Linux,a:b0,leftx:a0~,dpup:h0.1,";
    GamepadMapping* m = GamepadMapping_Parse(text);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->platform, 6);
    EXPECT_EQ(m->entries[16].kind, 1);
    EXPECT_EQ(m->entries[16].flags, 4);
    EXPECT_EQ(m->entries[12].kind, 3);
    EXPECT_EQ(m->entries[12].hatMask, 1);
    // Entries sit at fixed table positions, so dpup (12) comes before leftx (16) whatever the
    // input order. The platform name comes back in lower case and the trailing ~ is not written.
    EXPECT_EQ(GamepadMapping_ToString(m), "030000005e040000,Pad,platform:linux,a:b0,dpup:h0.1,leftx:a0,");
    // The caller owns what GamepadMapping_Parse returns.
    delete m;
    // The flag and the mask follow the digits, however many there are; a bare letter reads index 0.
    struct Case {
        const char* value;
        // Kinds are 1 for a, 2 for b and 3 for h. The mask is -1 unless a hat gives one, and the
        // flags are 1 for +, 2 for - and 4 for ~.
        int32_t kind, index, mask, flags;
    } cases[] = {{"a10~", 1, 10, -1, 4}, {"h10.4", 3, 10, 4, 0}, {"a", 1, 0, -1, 0}, {"-a3", 1, 3, -1, 2}, {"+b12", 2, 12, -1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        GamepadMapping* one = GamepadMapping_Parse((std::string("g,n,a:") + c.value).c_str());
        ASSERT_NE(one, nullptr);
        const GamepadMappingEntry& e = one->entries[0];
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.index, c.index);
        EXPECT_EQ(e.hatMask, c.mask);
        EXPECT_EQ(e.flags, c.flags);
        delete one;
    }
    // The GUID and the name must each end in a comma; with one comma there is no mapping and the
    // result is null.
    EXPECT_EQ(GamepadMapping_Parse("guid,only one comma"), nullptr);
}

TEST_F(Gamepads, HardwareMappingsFromTextAndTheStartUpListReadOncePerStart) {
    // The list lives for the process: start from an empty one whatever ran before.
    Gamepad_ClearHardwareMappings();
    EXPECT_EQ(Call("gamepad_get_hardware_mappings", {}).Text(), "");
    Call("gamepad_add_hardware_mapping_from_string", {Val::Str("broken,line")});
    EXPECT_NE(g_Console.find("Unable to parse mapping string - broken,line"), std::string::npos);
    const std::string lines = "a1,One,a:b0\n# comment\n\na2,Two,b:b1\r\nbad\na3,Three,x:b2\n";
    g_Console.clear();
    // Of the six lines, the comment and the blank one are skipped silently, "bad" is reported, and
    // three are added, including the one ending in \r\n.
    EXPECT_EQ(Gamepad_AddMappingsFromText(lines.data(), lines.size()), 3);
    EXPECT_EQ(g_Console, "Unable to parse mapping string - bad\n");
    const std::string listed = Call("gamepad_get_hardware_mappings", {}).Text();
    // The latest addition is listed first, so the text must begin with a3.
    EXPECT_EQ(listed.rfind("a3,Three,", 0), 0u) << listed;
    // A start-up source read at two starts is listed once; what the game added stays.
    setenv("SDL_GAMECONTROLLERCONFIG", "e1,Env,a:b3", 1);
    Gamepad_Shutdown();
    Gamepad_Init();
    Gamepad_Shutdown();
    Gamepad_Init();
    // Removed before the checks so that no later start reads it.
    unsetenv("SDL_GAMECONTROLLERCONFIG");
    const std::string again = Call("gamepad_get_hardware_mappings", {}).Text();
    EXPECT_EQ(again.find("e1,Env,"), 0u) << again;
    // Searching from position 1 passes over the entry at the front, so a hit would be a second
    // copy.
    EXPECT_EQ(again.find("e1,Env,", 1), std::string::npos) << again;
    EXPECT_NE(again.find("a3,Three,"), std::string::npos) << again;
    // The test's mappings leave the process-wide list.
    Gamepad_ClearHardwareMappings();
    // Restarts with the variable gone and leaves the gamepad code started, ready for the shutdown
    // in TearDown.
    Gamepad_Shutdown();
    Gamepad_Init();
}

}  // namespace

}  // namespace Gamepad_Class_test
