// Hostile use of the extension classes and gamepad slots: classes registered after the extension
// objects were made, NaN readings from a controller source, and every gamepad and other-platform
// built-in called with every argument shape.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../Function/FunctionTestUtil.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "ExtensionTestUtil.h"
#include "Files/Extension/Extension_Class.h"
#include "Files/Function/Pazu_Functions.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/Support/Support_AsyncQueue.h"
#include "Platform/OutputChannel.h"
#include "host/Host_Info.h"
#include "kit/ExtensionWriter.h"
#include "kit/PackageWriter.h"

namespace Extension_review_test {

namespace {

using exttest::Build;
using exttest::Built;

const ExtensionClass kCounter = {
    "Counter",
    nullptr,
    nullptr,
    {{"twice:", "d", {"d"}, [](ExtensionObject*, const ExtensionValue* a, ExtensionValue* r) { r->d = 2 * a[0].d; }}},
};

std::vector<std::string> g_Names;

// A class registered after SetupExtensions must not move the class records the extension objects
// use (it did once: each object kept a pointer into a growable vector, and the next call walked the
// freed record). A cleared registry leaves objects that answer nothing.
TEST(ExtensionReview, AClassRegisteredAfterTheObjectsWereMadeLeavesThemValid) {
    ExtensionClass_Register(kCounter);
    ASSERT_TRUE(Host_Info_LoadText(R"({"PZNumExtensionClasses": 1, "PZExtensionClass0": "Counter"})"));
    SetupExtensions();
    ASSERT_NE(g_pExtensionList, nullptr);
    // More classes: a plug-in registered late, or simply many classes compiled in.
    g_Names.clear();
    for (int i = 0; i < 64; ++i) g_Names.push_back("Late" + std::to_string(i));
    for (const std::string& name : g_Names) ExtensionClass_Register({name.c_str(), nullptr, nullptr, {}});
    kit::ExtensionDef p{.origin = "a", .name = "C", .className = "Counter"};
    p.files = {{.fileName = "c.ext", .functions = {{.name = "twice", .externalName = "twice", .id = 1, .argKinds = {2}}}}};
    Built b = Build({p});
    ASSERT_TRUE(b.Load());
    RValue arg{};
    RValue_SetReal(&arg, 21);
    RValue r{};
    r.kind = KIND_UNDEFINED;
    Extension_CallFunction(nullptr, nullptr, 1, 1, &arg, &r);
    EXPECT_EQ(r.val, 42.0);
    ExtensionClass_ClearRegistry();
    ASSERT_NE(g_pExtensionList, nullptr);
    EXPECT_FALSE((*g_pExtensionList)[0]->respondsTo("twice:"));
    r.kind = KIND_UNDEFINED;
    Extension_CallFunction(nullptr, nullptr, 1, 1, &arg, &r);
    EXPECT_EQ(r.val, 0.0);
    Extension_Free();
    Extension_FreeObjects();
    Host_Info_Clear();
}

// A life-cycle send has three values to give; a method declaring more is not sent (it once read past
// the three-value array), as a call by name with the wrong count finds no method.
double g_Sixth = 0;
const ExtensionClass kGreedy = {
    "Greedy",
    nullptr,
    nullptr,
    {{"Init", "v", {"d", "d", "d", "d", "d", "d"},
      [](ExtensionObject*, const ExtensionValue* a, ExtensionValue*) { g_Sixth = a[5].d; }}},
};

TEST(ExtensionReview, ALifeCycleMethodWithMoreArgumentsThanTheSendGivesReadsNothingBeyondThem) {
    ExtensionClass_Register(kGreedy);
    ASSERT_TRUE(Host_Info_LoadText(R"({"PZNumExtensionClasses": 1, "PZExtensionClass0": "Greedy"})"));
    SetupExtensions();
    EXPECT_EQ(g_Sixth, 0.0);
    Extension_FreeObjects();
    ExtensionClass_ClearRegistry();
    Host_Info_Clear();
}

// An EXTN chunk whose package, file and function lists all point at one shared record each: a few
// hundred bytes of offsets.
std::vector<uint8_t> SharedRecordsChunk(uint32_t n, uint32_t* chunkAt, uint32_t* chunkSize) {
    std::vector<uint8_t> b(8, 0);
    auto u32 = [&b](uint32_t v) {
        const size_t at = b.size();
        b.resize(at + 4);
        std::memcpy(&b[at], &v, 4);
    };
    auto set = [&b](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    *chunkAt = 8;
    u32(n);
    const size_t pkgOffsets = b.size();
    for (uint32_t i = 0; i < n; ++i) u32(0);
    const uint32_t pkg = uint32_t(b.size());
    u32(0), u32(0), u32(0);
    const size_t pkgFiles = b.size();
    u32(0), u32(0);
    const uint32_t fileList = uint32_t(b.size());
    u32(n);
    const size_t fileOffsets = b.size();
    for (uint32_t i = 0; i < n; ++i) u32(0);
    const uint32_t file = uint32_t(b.size());
    const size_t fileName = b.size();
    u32(0), u32(0), u32(0), u32(0), u32(n);
    const size_t fnOffsets = b.size();
    for (uint32_t i = 0; i < n; ++i) u32(0);
    const uint32_t fn = uint32_t(b.size());
    const size_t fnName = b.size();
    u32(0), u32(1), u32(0), u32(2), u32(0), u32(0);
    const uint32_t text = uint32_t(b.size());
    for (char c : std::string("a.ext")) b.push_back(uint8_t(c));
    b.push_back(0);
    while (b.size() % 4) b.push_back(0);
    *chunkSize = uint32_t(b.size()) - 8;
    for (uint32_t i = 0; i < n; ++i) set(pkgOffsets + 4 * i, pkg), set(fileOffsets + 4 * i, file), set(fnOffsets + 4 * i, fn);
    set(pkgFiles, fileList);
    set(fileName, text);
    set(fnName, text);
    return b;
}

// Offsets may all name one shared record, and every reference is read into a copy of its own:
// package x file x function references would multiply (n = 64, about 800 bytes of offsets, made
// 262,144 function records; 12 KB would make 10^9). Records read can be only as many as the
// chunk's bytes can carry: a package whose lists name more is refused.
TEST(ExtensionReview, SharedRecordsCannotMultiplyTheTablesBeyondTheChunk) {
    uint32_t at = 0, size = 0;
    std::vector<uint8_t> bytes = SharedRecordsChunk(64, &at, &size);
    Code_ClearLoadError();
    const bool loaded = Extension_Load(bytes.data() + at, size, bytes.data(), uint32_t(bytes.size()));
    size_t functions = 0;
    for (int32_t i = 0; i < Extension_PackageCount(); ++i)
        if (const ExtensionPackage* p = Extension_GetPackage(i))
            for (const ExtensionFile& f : p->files) functions += f.functions.size();
    // Each function record takes at least 24 bytes of the chunk.
    EXPECT_TRUE(!loaded || functions <= size / 24) << functions << " function records from a chunk of " << size << " bytes";
    Extension_Free();
}

// ---- Gamepads ----
std::vector<GamepadReading> g_Pads;
int32_t List(GamepadReading* out, int32_t max) {
    int32_t n = 0;
    for (const GamepadReading& r : g_Pads)
        if (n < max) out[n++] = r;
    return n;
}
const GamepadSource kFake = {List, nullptr, nullptr};

class GamepadReview : public BuiltinTest {
protected:
    void SetUp() override {
        BuiltinTest::SetUp();
        g_Pads.clear();
        Gamepad_SetSource(&kFake);
        Gamepad_Init();
        Function_OtherPlatforms_Init();
    }
    void TearDown() override {
        Gamepad_Shutdown();
        Gamepad_SetSource(nullptr);
        AsyncQueue_Clear();
        Error_ClearFlag();
        BuiltinTest::TearDown();
    }
};

// A NaN stick reading from the controller source would make every comparison of the game false
// ("axis < -0.5" silently fails): it reads 0, with or without a dead zone; an infinite one reads
// the end of the range.
TEST_F(GamepadReview, ANaNStickReadingReadsZero) {
    GamepadReading r;
    r.id = 5;
    r.profile = GAMEPAD_PROFILE_EXTENDED;
    r.leftX = std::numeric_limits<float>::quiet_NaN();
    r.leftY = std::numeric_limits<float>::infinity();
    g_Pads = {r};
    Gamepad_Update();
    EXPECT_EQ(Call("gamepad_axis_value", {Val::Real(1), Val::Real(0x8011)}).Real(), 0.0);
    EXPECT_EQ(Call("gamepad_button_value", {Val::Real(1), Val::Real(0x1000)}).Real(), 0.0);
    Call("gamepad_set_axis_deadzone", {Val::Real(1), Val::Real(0.25)});
    EXPECT_EQ(Call("gamepad_axis_value", {Val::Real(1), Val::Real(0x8011)}).Real(), 0.0);
    // An infinite reading is at the end of its range.
    EXPECT_EQ(Call("gamepad_axis_value", {Val::Real(1), Val::Real(0x8012)}).Real(), -1.0);
}

// The half-axis rule reads the positive half of an axis as a (slightly negative) when a > -dead
// zone: a stick held right (axis as button 0x1000) that springs back to a small negative rest inside
// the dead zone is released, not taken for "no such control".
TEST_F(GamepadReview, AnAxisButtonIsReleasedWhenTheStickRestsJustBelowZeroInsideTheDeadZone) {
    GamepadReading r;
    r.id = 5;
    r.profile = GAMEPAD_PROFILE_EXTENDED;
    r.leftX = 0.9f;
    g_Pads = {r};
    Gamepad_Update();
    Call("gamepad_set_axis_deadzone", {Val::Real(1), Val::Real(0.25)});
    Gamepad_Update();
    EXPECT_EQ(Call("gamepad_button_check", {Val::Real(1), Val::Real(0x1000)}).Real(), 1.0);
    g_Pads[0].leftX = -0.1f;  // back at rest, inside the dead zone
    Gamepad_Update();
    EXPECT_EQ(Call("gamepad_button_check", {Val::Real(1), Val::Real(0x1000)}).Real(), 0.0);
    EXPECT_EQ(Call("gamepad_button_check_released", {Val::Real(1), Val::Real(0x1000)}).Real(), 1.0);
}

// A controller's pause press reaches that controller whatever its list position: after an earlier
// controller leaves, the remaining one's press is seen, and the next to arrive reads no START press
// it never made.
std::vector<std::pair<uint64_t, int32_t>> g_Handlers;
bool HasHandler(uint64_t id) {
    for (const auto& h : g_Handlers)
        if (h.first == id) return true;
    return false;
}
void Install(uint64_t id, int32_t player) { g_Handlers.push_back({id, player}); }
const GamepadSource kWithHandlers = {List, HasHandler, Install};

TEST_F(GamepadReview, APausePressReachesItsOwnControllerAfterAnEarlierOneLeft) {
    Gamepad_SetSource(&kWithHandlers);
    g_Handlers.clear();
    GamepadReading a, b, c;
    a.id = 1, b.id = 2, c.id = 3;
    a.profile = b.profile = c.profile = GAMEPAD_PROFILE_STANDARD;
    g_Pads = {a, b};
    Gamepad_Update();  // a in slot 1 (handler 0), b in slot 2 (handler 1)
    g_Pads = {b};
    Gamepad_Update();  // a leaves
    ASSERT_EQ(g_Handlers.size(), 2u);
    Gamepad_PausePressed(g_Handlers[1].second);  // b's START
    Gamepad_Update();
    EXPECT_EQ(Call("gamepad_button_check", {Val::Real(2), Val::Real(0x800A)}).Real(), 1.0);
    g_Pads = {b, c};
    Gamepad_Update();  // c arrives in slot 1 and pressed nothing
    EXPECT_EQ(Call("gamepad_button_check", {Val::Real(1), Val::Real(0x800A)}).Real(), 0.0);
}

// The one other-platform name of 64 characters fits its table entry, so a game naming it binds.
TEST_F(GamepadReview, TheLongestOtherPlatformNameIsRegistered) {
    EXPECT_GE(Function_Find("switch_irsensor_moment_config_set_preprocess_intensity_threshold"), 0);
}

// Every gamepad built-in and a sample of other platforms' names take every argument shape without
// a fault: slots and codes NaN, ±inf, huge, negative, strings, undefined; mapping texts long or cut.
TEST_F(GamepadReview, EveryArgumentShapeIsSafe) {
    GamepadReading r;
    r.id = 5;
    r.profile = GAMEPAD_PROFILE_EXTENDED;
    g_Pads = {r};
    Gamepad_Update();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<Val> shapes = {Val::Real(std::nan("")), Val::Real(inf), Val::Real(-inf), Val::Real(1e300), Val::Real(-1),
                               Val::Real(4.99), Val::Real(5), Val::Real(2147483648.0), Val::Real(0x7FFFFFFF),
                               Val::Real(0x9001), Val::Real(0x3FFF), Val::Str("x"), Val()};
    const char* names[] = {"gamepad_is_connected", "gamepad_get_description", "gamepad_get_button_threshold",
                           "gamepad_set_button_threshold", "gamepad_get_axis_deadzone", "gamepad_set_axis_deadzone",
                           "gamepad_button_count", "gamepad_button_check", "gamepad_button_check_pressed",
                           "gamepad_button_check_released", "gamepad_button_value", "gamepad_axis_count",
                           "gamepad_axis_value", "gamepad_hat_value", "gamepad_hat_count", "gamepad_remove_mapping",
                           "gamepad_get_mapping", "gamepad_get_guid", "gamepad_set_vibration", "gamepad_set_colour",
                           "gamepad_set_option", "gamepad_get_option", "xboxone_fire_event", "switch_show_store",
                           "achievement_login", "extension_stubfunc_string"};
    for (const char* name : names) {
        for (const Val& a : shapes)
            for (const Val& b : shapes) {
                std::vector<Val> args = {a, b, b};
                // A wrong kind may raise the getter's run-time error: that is an answer, not a fault.
                try {
                    BuiltinTest::CallWith(name, args);
                } catch (...) {
                }
                Error_ClearFlag();
            }
    }
    // Mapping texts: long, with huge indices and masks, lone letters and flags, no commas at all.
    const std::string longName(100000, 'n');
    const std::vector<std::string> texts = {
        "", ",", "g,n", "g,n,", "g,n,a", "g,n,a:", "g,n,a:a", "g,n,a:+", "g,n,a:-a~", "g,n,leftx:a99999999999999999999~",
        "g,n,dpup:h4294967296.99999999999", "g,n,dpup:h.", "g,n,dpup:h", "g," + longName + ",a:b1," + longName + ":b2,",
        std::string(70000, ','), "g,n,platform:,a:b0", "g,n,:,a:b0"};
    for (const std::string& t : texts) {
        SCOPED_TRACE(t.substr(0, 40));
        Call("gamepad_test_mapping", {Val::Real(1), Val::Str(t.c_str())});
        Call("gamepad_get_mapping", {Val::Real(1)});
        // The hardware list lives for the process: parse and write back without adding to it.
        if (GamepadMapping* m = GamepadMapping_Parse(t.c_str())) {
            GamepadMapping_ToString(m);
            delete m;
        }
    }
    Call("gamepad_test_mapping", {Val::Real(1), Val::Str("g,n,leftx:a10~,dpup:h10.4,")});
    EXPECT_EQ(Call("gamepad_get_mapping", {Val::Real(1)}).Text(), "g,n,platform:Windows,dpup:h10.4,leftx:a10,");
}

}  // namespace

}  // namespace Extension_review_test
