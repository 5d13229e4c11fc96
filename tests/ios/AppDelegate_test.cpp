// The application delegate: the orientation mask and settings look-up from Info.json (with the
// options.ini fall-back), audio interruptions, the forwarding of life-cycle calls to extensions,
// the allowed-orientation setter, the pause signal, and a kit game that hears its resume event and
// sees os_is_paused for exactly one frame after the application resigned active.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Files/Base/IniFile.h"
#include "Files/Function/Pazu_Functions.h"
#include "Files/Graphics_API/CommonOpenGL/GLTestContext.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_RoomCommand.h"
#include "Platform/PlatformPaths.h"
#include "Vantle.h"
#include "games/GameExpr.h"
#include "games/GameRun.h"
#include "host/Host_Display.h"
#include "host/Host_Frame.h"
#include "host/Host_Info.h"
#include "ios/EAGLView.h"
#include "ios/ES2Renderer.h"
#include "ios/ViewTestUtil.h"
#include "ios/iPad_RunnerAppDelegate.h"

namespace AppDelegate_test {

namespace {

using namespace gamecode;

// Names add up as bits: the first row gives 2 + 4 = 6, and the second 1 + 8 = 9. The unknown name
// "Sideways" and the number 4 in that row add nothing. An empty list, a bare string in place of
// the list and a missing key each give 0, not a default orientation.
TEST(AppDelegateInfoTest, SupportedOrientationsMakeTheMask) {
    const struct {
        const char* json;
        int32_t mask;
    } cases[] = {
        {R"({"UISupportedInterfaceOrientations": ["UIInterfaceOrientationPortrait", "UIInterfaceOrientationLandscapeLeft"]})", 6},
        {R"({"UISupportedInterfaceOrientations": ["UIInterfaceOrientationLandscapeRight", "UIInterfaceOrientationPortraitUpsideDown", "Sideways", 4]})", 9},
        {R"({"UISupportedInterfaceOrientations": []})", 0},
        {R"({"UISupportedInterfaceOrientations": "UIInterfaceOrientationPortrait"})", 0},
        {R"({})", 0},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Host_Info_LoadText(c.json)) << c.json;
        EXPECT_EQ(AppDelegate_OrientationMaskFromInfo(), c.mask) << c.json;
    }
    // An array is well-formed JSON, yet the loader takes only an object at the top level. The mask
    // reads 0 after the refusal, as it did after the empty object loaded just before.
    EXPECT_FALSE(Host_Info_LoadText("[1, 2]")) << "the settings are an object";
    EXPECT_EQ(AppDelegate_OrientationMaskFromInfo(), 0);
    // The loaded settings are shared by the whole process, so they are dropped here to keep them
    // from reaching a later test.
    Host_Info_Clear();
}

TEST(AppDelegateInfoTest, SettingsFallBackOnTheOptionsIOSSectionWithoutTheirQuotes) {
    // Values as the options reader keeps them (its own text form may treat quotes itself).
    IniFile options("[iOS]\nPlain=xyz\n");
    ASSERT_EQ(options.WriteString("iOS", "Quoted", "\"abc\""), 1);
    // A lone quote is both the first and the last character of its value. It must come back
    // unchanged, since stripping needs a pair.
    ASSERT_EQ(options.WriteString("iOS", "Quote", "\""), 1);
    // A non-empty Info value wins. When it is empty or absent the options section is asked, so an
    // empty "Quoted" yields abc. If the options have nothing either, an empty Info value stays an
    // empty string and an absent key gives no value at all. A JSON number comes back as its text:
    // 7 becomes "7".
    const struct {
        const char* json;
        bool optionsLoaded;
        const char* key;
        const char* expected;  // null: none
    } cases[] = {
        {R"({"Quoted": ""})", true, "Quoted", "abc"},
        {R"({})", true, "Quote", "\""},
        {R"({})", true, "Plain", "xyz"},
        {R"({"Plain": "from info"})", true, "Plain", "from info"},
        {R"({"Quoted": ""})", false, "Quoted", ""},
        {R"({})", false, "Quoted", nullptr},
        {R"({})", true, "Missing", nullptr},
        {R"({"Missing": ""})", true, "Missing", ""},
        {R"({"Number": 7})", true, "Number", "7"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Host_Info_LoadText(c.json));
        // Platform code is handed a pointer to this test's local options, so it has to be taken
        // back before the test returns.
        Platform_SetLoadedOptionsIni(c.optionsLoaded ? &options : nullptr);
        const std::optional<std::string> value = Platform_GetInfoPlistString(c.key);
        // No value and an empty string are different answers, so the null rows check for absence
        // and the others check the text.
        if (!c.expected) {
            EXPECT_FALSE(value.has_value()) << c.key;
        } else {
            ASSERT_TRUE(value.has_value()) << c.key;
            EXPECT_EQ(*value, c.expected) << c.key;
        }
    }
    Platform_SetLoadedOptionsIni(nullptr);
    Host_Info_Clear();
}

struct AudioLog {
    int suspends = 0, fullSuspends = 0, deviceResumes = 0, resumes = 0;
};
// The audio callbacks below capture nothing and find the running test's log through this pointer.
// It must be set before they can be called.
AudioLog* s_AudioLog = nullptr;

TEST(AppDelegateAudioTest, InterruptionsReadTheLowByte) {
    AudioLog log;
    s_AudioLog = &log;
    AppDelegate_SetAudioCalls({[](bool full) {
                                   ++s_AudioLog->suspends;
                                   // Adding the bool counts 1 for a full suspend and 0 for any
                                   // other, so fullSuspends never exceeds suspends.
                                   s_AudioLog->fullSuspends += full;
                               },
                               [] { ++s_AudioLog->deviceResumes; }, [] { ++s_AudioLog->resumes; }});
    iPad_RunnerAppDelegate app;
    gltest::ConsoleLines lines;
    // 257 is 0x101 and its low byte is 1, the value that begins an interruption. Comparing the
    // whole number with 1 would miss it.
    app.handleInterruption(257);  // began, with bits above the low byte
    EXPECT_EQ(log.suspends, 1);
    EXPECT_EQ(log.fullSuspends, 1);
    EXPECT_EQ(log.resumes, 0);
    app.handleInterruption(0);
    EXPECT_EQ(log.deviceResumes, 1);
    EXPECT_EQ(log.resumes, 1);
    // Type 2 prints the same end line as type 0 but resumes nothing, which is why the expected
    // output closes with an end line that no AudioResumeAll follows.
    app.handleInterruption(2);
    EXPECT_EQ(log.suspends, 1);
    EXPECT_EQ(log.resumes, 1) << "another type only logs";
    EXPECT_EQ(lines.Lines(), (std::vector<std::string>{
                                 "Session interrupted > --- Begin Interruption ---", "AudioPauseAll",
                                 "Session interrupted > --- End Interruption ---", "AudioResumeAll",
                                 "Session interrupted > --- End Interruption ---"}));
    // The default calls go back in before the pointer is cleared, so no recording callback is left
    // installed that would go through a null log.
    AppDelegate_SetAudioCalls(AppDelegate_DefaultAudioCalls());
    s_AudioLog = nullptr;
}

// An extension answering some calls; records what it was sent. An action may run inside a call.
class RecordingExtension : public ShellExtension {
public:
    explicit RecordingExtension(std::vector<std::string> answers) : m_answers(std::move(answers)) {}
    // Selectors are compared as whole strings, colons included; "onPause:" would not match an
    // answer of "onPause".
    bool respondsTo(const char* selector) const override {
        for (const auto& a : m_answers)
            if (a == selector) return true;
        return false;
    }
    // The call is recorded before onSend runs, so the record stands even when the action changes
    // the extension list that is being walked.
    void send(const char* selector, const ShellCallArgs& args) override {
        received.push_back(selector);
        // Calls that carry no URL leave this null, and urls then holds entries from openURL alone.
        if (args.url) urls.push_back(args.url);
        if (onSend) onSend();
    }
    std::vector<std::string> received;
    std::vector<std::string> urls;
    std::function<void()> onSend;

private:
    std::vector<std::string> m_answers;
};

// The order here is the order the recorded selectors are checked in. Termination comes last, and
// openURL must answer true whether or not an extension list is set.
void AllLifeCycleCalls(iPad_RunnerAppDelegate& app) {
    app.applicationWillResignActive();
    app.applicationDidBecomeActive();
    app.applicationDidEnterBackground();
    app.applicationWillEnterForeground();
    app.applicationProtectedDataDidBecomeAvailable();
    app.applicationProtectedDataWillBecomeUnavailable();
    app.applicationDidReceiveMemoryWarning();
    app.applicationSignificantTimeChange();
    EXPECT_TRUE(app.openURL("vantle://x", "source", "note"));
    app.applicationWillTerminate();
}

TEST(AppDelegateForwardingTest, EachExtensionGetsOnlyTheCallsItAnswers) {
    iPad_RunnerAppDelegate app;
    // No list: only the delegate's own steps, and openURL still answers yes.
    ASSERT_EQ(g_pExtensionList, nullptr);
    // Starting from 3 makes the reset visible: the delegate brings the badge to 0 by itself, with
    // no extension present.
    app.applicationIconBadgeNumber = 3;
    AllLifeCycleCalls(app);
    EXPECT_EQ(app.applicationIconBadgeNumber, 0);

    RecordingExtension memory({"applicationDidReceiveMemoryWarning:"});
    RecordingExtension foreground({"applicationWillEnterForeground:"});
    // The expected record follows the order of the life-cycle calls, not of this list: onStop
    // stands third here but arrives last, after the URL, because it comes from termination.
    RecordingExtension all({"onPause", "onResume", "onStop", "onOpenURL:sourceApplication:annotation:"});
    std::vector<ShellExtension*> list{&memory, &foreground, &all};
    g_pExtensionList = &list;
    AllLifeCycleCalls(app);
    EXPECT_EQ(memory.received, (std::vector<std::string>{"applicationDidReceiveMemoryWarning:"}));
    EXPECT_EQ(foreground.received, (std::vector<std::string>{"applicationWillEnterForeground:"}));
    EXPECT_EQ(all.received, (std::vector<std::string>{"onPause", "onResume", "onOpenURL:sourceApplication:annotation:",
                                                      "onStop"}));
    EXPECT_EQ(all.urls, (std::vector<std::string>{"vantle://x"}));
    // The global points at a vector and extensions on this test's stack, so it must be null again
    // before they go out of scope.
    g_pExtensionList = nullptr;
}

// An extension may change the list from inside its own call, so the walk cannot keep an iterator
// or a size taken at the start: push_back can move the vector's storage, and clear leaves nothing
// to step to.
TEST(AppDelegateForwardingTest, TheListIsReadAgainAtEveryStep) {
    iPad_RunnerAppDelegate app;
    RecordingExtension first({"onPause"});
    RecordingExtension late({"onPause"});
    std::vector<ShellExtension*> list{&first};
    // The first extension adds another while it is called: the walk reaches it.
    first.onSend = [&] {
        // The size check lets the list grow once only, from one entry to two, however often the
        // action runs.
        if (list.size() == 1) list.push_back(&late);
    };
    g_pExtensionList = &list;
    app.applicationWillResignActive();
    EXPECT_EQ(late.received.size(), 1u);
    // An extension that empties the list ends the walk without reading past it.
    RecordingExtension clearing({"onPause"});
    RecordingExtension after({"onPause"});
    list = {&clearing, &after};
    // Clearing happens while entry 0 of 2 is being called. The walk must then see a size of 0 and
    // stop, so the second extension hears nothing.
    clearing.onSend = [&] { list.clear(); };
    app.applicationWillResignActive();
    EXPECT_EQ(clearing.received.size(), 1u);
    EXPECT_TRUE(after.received.empty());
    g_pExtensionList = nullptr;
}

// The cases below turn the view's state (the mask, requests the next tick would run; the game's
// launch and frames too): each puts it back.
class AppDelegateView : public ::testing::Test {
protected:
    void TearDown() override { viewtest::ResetViewState(); }
};
using AppDelegateOrientationTest = AppDelegateView;
using AppDelegateGameTest = AppDelegateView;

// The bits do not follow the argument order: landscape is 2, portrait 4, flipped landscape 1 and
// flipped portrait 8. Landscape with portrait gives 2 + 4 = 6. With no flag set the result is 15,
// every orientation, unlike the Info.json look-up, where an empty list gives 0.
TEST_F(AppDelegateOrientationTest, TheSetterMapsFlagsToTheMaskAndAsksForALayout) {
    const struct {
        bool landscape, portrait, landscapeFlipped, portraitFlipped;
        int32_t mask;
    } cases[] = {
        {true, false, false, false, 2}, {false, true, false, false, 4}, {false, false, true, false, 1},
        {false, false, false, true, 8}, {true, true, false, false, 6}, {false, false, false, false, 15},
    };
    for (const auto& c : cases) {
        // Lowered before each call, so a true value afterwards can come only from the setter under
        // test.
        g_OrientationRefreshRequested = false;
        Display_SetAllowedOrientations(c.landscape, c.portrait, c.landscapeFlipped, c.portraitFlipped);
        EXPECT_EQ(g_AllowedOrientations, c.mask);
        EXPECT_TRUE(g_OrientationRefreshRequested);
    }
    g_OrientationRefreshRequested = false;
    g_OrientationCheckRequested = false;
    Display_RequestOrientationCheck();
    EXPECT_TRUE(g_OrientationCheckRequested);
}

// The pause signal outlives a test: a pause an earlier case registered (the delegate's resign-active
// step) would show in the next case's first frame. Two frames let it go.
void LetGoOfAnyPause() {
    // The first update turns a registered pause into the current frame's pause, and the second
    // ends it. One update alone could leave the pause showing.
    OS_UpdatePauseEvent();
    OS_UpdatePauseEvent();
}

TEST(PauseSignalTest, APauseShowsForExactlyOneFrame) {
    LetGoOfAnyPause();
    gltest::ConsoleLines lines;
    OS_UpdatePauseEvent();
    EXPECT_FALSE(OS_IsPausedThisFrame());
    OS_RegisterPauseEvent();
    OS_RegisterPauseEvent();  // twice before a frame is still one pause
    EXPECT_FALSE(OS_IsPausedThisFrame()) << "not before the next frame";
    OS_UpdatePauseEvent();
    EXPECT_TRUE(OS_IsPausedThisFrame());
    OS_UpdatePauseEvent();
    EXPECT_FALSE(OS_IsPausedThisFrame());
    // An update with nothing pending and nothing showing prints nothing. The seven calls to the
    // signal thus give just two lines, one for registering and one for the end.
    OS_UpdatePauseEvent();
    EXPECT_EQ(lines.Lines(), (std::vector<std::string>{"Pause event has been registered for this frame",
                                                       "Pause event has been unregistered"}));
}

// The real runner under the delegate and the view, on the headless display, ticked by the run loop.
TEST_F(AppDelegateGameTest, AResumedGameHearsOnResumeAndSeesThePauseForOneFrame) {
    // This has to come before the console capture starts, or the end of a leftover pause would be
    // counted among this test's lines.
    LetGoOfAnyPause();
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    ASSERT_TRUE(Host_Display_Create(64, 48)) << Host_Display_LastError();
    const std::filesystem::path dir = games::FreshDir("delegate");
    std::filesystem::create_directories(dir / "bundle" / "games");
    std::filesystem::create_directories(dir / "save");
    kit::Package game = games::SingleRoomGame(
        "exit.i", Show(Add(Str("paused "), Call("string", {Call("os_is_paused")}))) + "exit.i");
    // The game prints the event_type it finds in async_load, which turns the resume notice into a
    // console line the test can count. The event must be added before the package is written to
    // disk.
    game.objects[0].events.push_back(
        {7, 75, game.AddCode("vsl_Object_o_game_Other_75",
                             Show(Add(Str("system event "),
                                      Call("ds_map_find_value", {"push.v builtin.async_load\n", Str("event_type")}))) +
                                 "exit.i")});
    game.WriteFile((dir / "bundle" / "games" / "game.ios").string());
    Platform_SetBundlePath((dir / "bundle").c_str());
    Platform_SetSavePath((dir / "save").c_str());
    Runner_SetBundleDir((dir / "bundle").c_str());
    // The path is quoted because the directory may contain spaces, which would split the argument.
    const std::string line = "-game \"" + (dir / "bundle" / "games" / "game.ios").string() + "\" -noaudio";
    Runner_SetCommandLine(line.c_str());
    Renderer_ResetDriver();
    Host_RunLoop_Reset();
    Host_RunLoop_SetFast(true);
    g_FramePacing = 0;

    gltest::ConsoleLines lines;
    auto* app = new iPad_RunnerAppDelegate;
    app->glView = EAGLView::initWithCoder();
    ASSERT_NE(app->glView, nullptr);
    ASSERT_TRUE(app->didFinishLaunchingWithOptions(nullptr));
    // The final count of one resume event also covers this call: had it reached the game, there
    // would be two.
    app->applicationDidBecomeActive();  // before any game: no event
    // The limit of 100 passes turns a start-up that never completes into a failed assertion
    // instead of an endless loop.
    for (int i = 0; i < 100 && RendererState != RENDERER_RUNNING; ++i) Host_RunLoop_RunOnce();
    ASSERT_EQ(RendererState, RENDERER_RUNNING);
    Host_RunLoop_RunOnce();
    app->applicationWillResignActive();
    EXPECT_FALSE(app->glView->isAnimating());
    // The run loop is still turned once while inactive, and an unchanged count shows that the
    // view's tick source really stopped.
    const int64_t ticks = Host_RunLoop_TickCount();
    Host_RunLoop_RunOnce();
    EXPECT_EQ(Host_RunLoop_TickCount(), ticks) << "no ticks while inactive";
    app->applicationDidBecomeActive();
    // One pass shows the pause and the following ones show it gone, so a pause that lasted longer
    // than a frame would print "paused 1" again.
    for (int i = 0; i < 3; ++i) Host_RunLoop_RunOnce();
    app->glView->stopAnimation();
    // The game is finished while the view and the display still exist; the delegate and then the
    // display go after it.
    Runner_Finish();
    delete app;
    Host_Display_Destroy();
    g_FramePacing = 1;

    int paused = 0, resumes = 0;
    for (const auto& l : lines.Lines()) {
        paused += l == "paused 1";
        resumes += l == "system event onResume";
    }
    EXPECT_EQ(paused, 1) << lines.All();
    EXPECT_EQ(resumes, 1) << lines.All();
    std::vector<std::string> order;
    // Only the lines that matter are kept, in the order they were printed. The rfind call with
    // position 0 tests for the prefix "Pause event".
    for (const auto& l : lines.Lines())
        if (l == "paused 1" || l == "system event onResume" || l.rfind("Pause event", 0) == 0) order.push_back(l);
    // The pause is registered on resigning, before any tick. In the first frame back the game
    // prints its paused state before it hears the resume event, and the next frame's update ends
    // the pause.
    EXPECT_EQ(order, (std::vector<std::string>{"Pause event has been registered for this frame", "paused 1",
                                               "system event onResume", "Pause event has been unregistered"}))
        << lines.All();
    std::filesystem::remove_all(dir);
}

}  // namespace

}  // namespace AppDelegate_test
