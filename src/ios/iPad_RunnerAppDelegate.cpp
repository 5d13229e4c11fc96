// The application delegate. The host's window events arrive here as the device's life-cycle calls:
// focus lost and gained are resign and become active, minimise and restore are background and
// foreground, closing is terminate.
#include "ios/iPad_RunnerAppDelegate.h"

#include <cstdlib>
#include <cstring>

#include "Files/Base/IniFile.h"
#include "Files/Function/Function_File.h"
#include "Files/Function/Pazu_Functions.h"
#include "Files/Sound/DIZezaDU/AL.h"
#include "Files/Support/Support_AsyncQueue.h"
#include "Platform/OutputChannel.h"
#include "Vantle.h"
#include "host/Host_Device.h"
#include "host/Host_Info.h"
#include "ios/EAGLView.h"
#include "ios/RunnerViewController.h"

// Turns the host's window events into the calls a device application gets, and passes most of them
// on to the registered extensions by selector name. Launch sets the allowed orientations, starts
// the view, installs the root view controller and then sets up the audio session. Losing and
// gaining focus stop and start the view's animation, and gaining it also posts a resume event to
// the game. Audio interruptions run through a replaceable table of calls. Settings missing from
// the host's information are looked up in the loaded options.
std::vector<ShellExtension*>* g_pExtensionList = nullptr;
int32_t g_AllowedOrientations = 0;
AudioSession g_AudioSession;
iPad_RunnerAppDelegate* g_pAppDelegate = nullptr;

namespace {

constexpr int32_t kAppDelegateSystemEvent = 75;

AppDelegateAudioCalls s_Audio = AppDelegate_DefaultAudioCalls();
// Borrowed: nothing here deletes it, so it must stay valid for as long as it is set.
IniFile* s_LoadedOptions = nullptr;

void SuspendRunnerAudio(bool full) { Runner_AudioSuspend(full); }

}  // namespace

AppDelegateAudioCalls AppDelegate_DefaultAudioCalls() {
    return AppDelegateAudioCalls{SuspendRunnerAudio, alcResumeDevice, Runner_AudioResume};
}

// All three entries must be set, because handleInterruption calls them without a test.
void AppDelegate_SetAudioCalls(const AppDelegateAudioCalls& calls) { s_Audio = calls; }

int32_t AppDelegate_OrientationMaskFromInfo() {
    static const struct {
        const char* name;
        int32_t bit;
    } kNames[] = {
        {"UIInterfaceOrientationPortrait", ORIENT_PORTRAIT},
        {"UIInterfaceOrientationPortraitUpsideDown", ORIENT_PORTRAIT_UPSIDE_DOWN},
        {"UIInterfaceOrientationLandscapeLeft", ORIENT_LANDSCAPE_LEFT},
        {"UIInterfaceOrientationLandscapeRight", ORIENT_LANDSCAPE_RIGHT},
    };
    int32_t mask = 0;
    // Without the setting the mask stays 0. Unknown names are skipped, and a name listed twice
    // changes nothing because the bits are joined with OR.
    if (auto entries = Host_Info_GetStringArray("UISupportedInterfaceOrientations")) {
        for (const std::string& entry : *entries)
            for (const auto& name : kNames)
                if (entry == name.name) mask |= name.bit;
    }
    return mask;
}

void Display_SetAllowedOrientations(bool landscape, bool portrait, bool landscapeFlipped, bool portraitFlipped) {
    int32_t mask = (landscape ? ORIENT_LANDSCAPE_LEFT : 0) | (portrait ? ORIENT_PORTRAIT : 0) |
                   (landscapeFlipped ? ORIENT_LANDSCAPE_RIGHT : 0) | (portraitFlipped ? ORIENT_PORTRAIT_UPSIDE_DOWN : 0);
    // Switching all four off would leave nothing to turn to, so it allows all four instead: 8 + 4
    // + 2 + 1 = 15.
    g_AllowedOrientations = mask ? mask : 15;
    g_OrientationRefreshRequested = true;
}

void Display_RequestOrientationCheck() { g_OrientationCheckRequested = true; }

iPad_RunnerAppDelegate::iPad_RunnerAppDelegate() = default;

iPad_RunnerAppDelegate::~iPad_RunnerAppDelegate() {
    // The delegate owns the view and deletes it.
    delete glView;
    // The global is cleared only when it still points here, so a newer delegate keeps its place.
    if (g_pAppDelegate == this) g_pAppDelegate = nullptr;
}

bool iPad_RunnerAppDelegate::didFinishLaunchingWithOptions(const char* options) {
    g_pAppDelegate = this;
    // Set before the view starts and the controller is installed, so whatever they run already
    // finds the launch's mask.
    g_AllowedOrientations = AppDelegate_OrientationMaskFromInfo();
    g_pEAGLView = glView;
    if (glView) glView->startAnimation();
    Shell_InstallRootViewController(glView);
    ConsoleChannel.Printf(" * * * * * * Register  audio Interruption callback * * * *\n");
    initAVAudioSession();
    // A launch without options leaves launchOptions as it was.
    if (options) launchOptions = options;
    return true;
}

void iPad_RunnerAppDelegate::initAVAudioSession() {
    AudioSession& session = g_AudioSession;
    // The ambient category mixes with audio that is already playing, while solo ambient silences
    // other applications. The choice is made from the state at this call and is not followed
    // later.
    session.category = session.otherAudioPlaying ? "AVAudioSessionCategoryAmbient" : "AVAudioSessionCategorySoloAmbient";
    session.preferredSampleRate = 44100;
    session.active = true;
}

void iPad_RunnerAppDelegate::handleInterruption(int64_t type) {
    // Only the low byte selects the case, so 0x101 counts as a begin just as 1 does.
    switch (type & 0xff) {
        case 1:
            ConsoleChannel.Printf("Session interrupted > --- %s ---\n", "Begin Interruption");
            // Suspends through the table with the full flag set; the matching resume comes with
            // type 0.
            s_Audio.suspend(true);
            ConsoleChannel.Printf("AudioPauseAll\n");
            break;
        case 0:
            ConsoleChannel.Printf("Session interrupted > --- %s ---\n", "End Interruption");
            // The device is resumed before the runner's audio, which plays through it.
            s_Audio.resumeDevice();
            ConsoleChannel.Printf("AudioResumeAll\n");
            s_Audio.resume();
            break;
        // Other types are printed as an end, but nothing is resumed.
        default:
            ConsoleChannel.Printf("Session interrupted > --- %s ---\n", "End Interruption");
            break;
    }
}

void iPad_RunnerAppDelegate::handleRouteChange(int32_t reason, const char* previousRoute) {
    ConsoleChannel.Printf("Route change:\n");
    // The route change is only printed; neither the session nor the playing audio is touched.
    switch (reason) {
        case 1: ConsoleChannel.Printf("     NewDeviceAvailable\n"); break;
        case 2: ConsoleChannel.Printf("     OldDeviceUnavailable\n"); break;
        case 3:
            ConsoleChannel.Printf("     CategoryChange\n");
            ConsoleChannel.Printf(" New Category: %s\n", g_AudioSession.category.c_str());
            break;
        case 4: ConsoleChannel.Printf("     Override\n"); break;
        case 6: ConsoleChannel.Printf("     WakeFromSleep\n"); break;
        case 7: ConsoleChannel.Printf("     NoSuitableRouteForCategory\n"); break;
        default: ConsoleChannel.Printf("     ReasonUnknown\n"); break;
    }
    ConsoleChannel.Printf("Previous route:\n");
    // A null route prints as an empty line, since "%s" must not be given a null pointer.
    ConsoleChannel.Printf("%s\n", previousRoute ? previousRoute : "");
}

void iPad_RunnerAppDelegate::forward(const char* selector, const ShellCallArgs& args) {
    if (!g_pExtensionList) return;
    // An extension may change the list from inside its call: the count is read again every step.
    for (size_t i = 0; i < g_pExtensionList->size(); ++i) {
        ShellExtension* extension = (*g_pExtensionList)[i];
        // Empty slots are skipped, and an extension gets only the selectors it says it responds
        // to.
        if (extension && extension->respondsTo(selector)) extension->send(selector, args);
        // The call may also have removed the whole list, which the loop's condition would then
        // read through a null pointer.
        if (!g_pExtensionList) return;
    }
}

void iPad_RunnerAppDelegate::applicationWillResignActive() {
    // The pause is registered and the animation stopped before the extensions are told, so their
    // onPause runs with the view already halted.
    OS_RegisterPauseEvent();
    if (glView) glView->stopAnimation();
    forward("onPause");
}

void iPad_RunnerAppDelegate::applicationDidBecomeActive() {
    if (glView) glView->startAnimation();
    // Before the first game has registered its built-ins there is no map to carry the event, and
    // no game to hear it.
    const int32_t map = DsMap_CallCreate();
    // A negative map means no event is posted, but the extensions still get onResume and the badge
    // is still cleared.
    if (map >= 0) {
        DsMap_CallAddString(map, "event_type", "onResume");
        PostAsyncEvent(map, kAppDelegateSystemEvent);
    }
    forward("onResume");
    applicationIconBadgeNumber = 0;
}

void iPad_RunnerAppDelegate::applicationWillTerminate() {
    ConsoleChannel.Printf("appWillTerminate!\n");
    if (glView) glView->stopAnimation();
    forward("onStop");
}

bool iPad_RunnerAppDelegate::openURL(const char* url, const char* sourceApplication, const char* annotation) {
    ShellCallArgs args;
    args.url = url;
    args.sourceApplication = sourceApplication;
    // The annotation travels in the general text field of the arguments.
    args.text = annotation;
    forward("onOpenURL:sourceApplication:annotation:", args);
    // The address counts as handled whether or not an extension responded.
    return true;
}

// These calls do nothing but forward. The trailing colon is part of the selector, so an extension
// has to match the name with it.
void iPad_RunnerAppDelegate::applicationDidEnterBackground() { forward("applicationDidEnterBackground:"); }
void iPad_RunnerAppDelegate::applicationWillEnterForeground() { forward("applicationWillEnterForeground:"); }
void iPad_RunnerAppDelegate::applicationProtectedDataDidBecomeAvailable() {
    forward("applicationProtectedDataDidBecomeAvailable:");
}
void iPad_RunnerAppDelegate::applicationProtectedDataWillBecomeUnavailable() {
    forward("applicationProtectedDataWillBecomeUnavailable:");
}
void iPad_RunnerAppDelegate::applicationDidReceiveMemoryWarning() { forward("applicationDidReceiveMemoryWarning:"); }
void iPad_RunnerAppDelegate::applicationSignificantTimeChange() { forward("applicationSignificantTimeChange:"); }

// ---- Platform services ----

void Platform_SetLoadedOptionsIni(IniFile* options) { s_LoadedOptions = options; }

void Platform_OnFatalError() {}

std::optional<std::string> Platform_GetInfoPlistString(const char* key) {
    std::optional<std::string> info = Host_Info_GetString(key);
    // A non-empty host value wins over the options.
    if (info && !info->empty()) return info;
    // Without options or a key the host's answer goes back as it is, which may be an empty text or
    // no value at all.
    if (!s_LoadedOptions || !key) return info;
    const IniKey* entry = s_LoadedOptions->FindKey("iOS", key);
    if (!entry) return info;
    std::string value = entry->value ? entry->value : "";
    // Strips one pair of enclosing quotes: a value of five characters, "abc" with its quotes,
    // becomes the three inside. The size test keeps a lone quote whole and stops size() - 2 from
    // wrapping around.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
}

// The copy comes from strdup, so the caller has to release it with free.
char* Device_GetUniqueIdentifier() { return strdup(Host_Device_GetID()); }

int32_t AudioSession_SetPlayAndRecord() {
    // Replaces the category chosen at launch; the rate and active flag stay as they are.
    g_AudioSession.category = "AVAudioSessionCategoryPlayAndRecord";
    return 0;
}

// The path is handed back unchanged, as the same pointer and not a copy.
const char* Platform_OnGameLoaded(const char* path) { return path; }
