// The application delegate: the launch (orientation mask, the view's ticks, the audio session), the
// life-cycle calls with their pause and resume signals, each forwarded to the extension objects,
// and four small platform services (settings look-up, device identifier, play-and-record, the
// game-loaded hook).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class EAGLView;
class IniFile;

// The arguments a forwarded life-cycle call carries (the application is the one delegate).
struct ShellCallArgs {
    const char* url = nullptr;
    const char* sourceApplication = nullptr;
    const char* text = nullptr;  // annotation, activity type, request ...
};

// A native extension object as the delegate sees it: asked whether it answers a call, then sent it.
class ShellExtension {
public:
    virtual ~ShellExtension() = default;
    virtual bool respondsTo(const char* selector) const = 0;
    virtual void send(const char* selector, const ShellCallArgs& args) = 0;
};

// The extension objects; null until the extension set-up makes the list. May change during a call.
extern std::vector<ShellExtension*>* g_pExtensionList;

// Allowed interface orientations: 1 landscape right, 2 landscape left, 4 portrait, 8 upside down.
enum : int32_t {
    ORIENT_LANDSCAPE_RIGHT = 1,
    ORIENT_LANDSCAPE_LEFT = 2,
    ORIENT_PORTRAIT = 4,
    ORIENT_PORTRAIT_UPSIDE_DOWN = 8,
};
extern int32_t g_AllowedOrientations;
// Sets the allowed mask from the four flags (landscape 2, portrait 4, landscape flipped 1, portrait
// flipped 8; none allows all four) and asks the view to lay itself out again.
void Display_SetAllowedOrientations(bool landscape, bool portrait, bool landscapeFlipped, bool portraitFlipped);
// Asks the view to enforce the allowed orientations at its next tick.
void Display_RequestOrientationCheck();
// The mask of the UISupportedInterfaceOrientations setting: 0 when absent.
int32_t AppDelegate_OrientationMaskFromInfo();

// What the delegate does to the game's audio; tests count these.
struct AppDelegateAudioCalls {
    void (*suspend)(bool full);
    void (*resumeDevice)();
    void (*resume)();
};
AppDelegateAudioCalls AppDelegate_DefaultAudioCalls();
void AppDelegate_SetAudioCalls(const AppDelegateAudioCalls& calls);

// The shared audio session of the host: nothing else plays, so games get SoloAmbient.
struct AudioSession {
    bool otherAudioPlaying = false;
    std::string category;
    double preferredSampleRate = 0;
    bool active = false;
};
extern AudioSession g_AudioSession;

class iPad_RunnerAppDelegate {
public:
    iPad_RunnerAppDelegate();
    ~iPad_RunnerAppDelegate();
    iPad_RunnerAppDelegate(const iPad_RunnerAppDelegate&) = delete;
    iPad_RunnerAppDelegate& operator=(const iPad_RunnerAppDelegate&) = delete;

    // The launch; the view must exist (glView). Returns true.
    bool didFinishLaunchingWithOptions(const char* launchOptions);
    int32_t supportedInterfaceOrientationsForWindow() const { return 30; }
    bool shouldAutorotateToInterfaceOrientation(int32_t orientation) const { return orientation == 1; }

    void initAVAudioSession();
    // The interruption type as the notification carries it; its low 8 bits count.
    void handleInterruption(int64_t type);
    void handleRouteChange(int32_t reason, const char* previousRoute);

    void applicationWillResignActive();
    void applicationDidBecomeActive();
    void applicationWillTerminate();
    bool openURL(const char* url, const char* sourceApplication, const char* annotation);
    void applicationDidEnterBackground();
    void applicationWillEnterForeground();
    void applicationProtectedDataDidBecomeAvailable();
    void applicationProtectedDataWillBecomeUnavailable();
    void applicationDidReceiveMemoryWarning();
    void applicationSignificantTimeChange();

    // Services extensions may call.
    void installChallengeHandler() {}
    void OnRotate(int32_t) {}
    int32_t AdDisplayWidth() const { return 0; }
    int32_t AdDisplayHeight() const { return 0; }
    bool AdInterstitialAvailable() const { return false; }
    bool AdInterstitialDisplay() { return false; }

    EAGLView* glView = nullptr;
    // The icon badge the application shows; cleared on becoming active.
    int32_t applicationIconBadgeNumber = 0;
    std::optional<std::string> launchOptions;

private:
    void forward(const char* selector, const ShellCallArgs& args = {});
};

// The process-wide delegate (null before launch).
extern iPad_RunnerAppDelegate* g_pAppDelegate;

// The Info settings value of a key, else the options.ini "iOS" value (outer double quotes removed)
// when options are loaded; none when neither has it.
std::optional<std::string> Platform_GetInfoPlistString(const char* key);
// Called by the error path before a fatal error ends the game; the shell has nothing to add here.
void Platform_OnFatalError();
// The options.ini the look-up falls back on (not owned; null: none loaded).
void Platform_SetLoadedOptionsIni(IniFile* options);
// The device identifier as a new malloc'd UTF-8 text the caller frees with free.
char* Device_GetUniqueIdentifier();
// The shared session's category becomes play-and-record; the error code, 0 on success.
int32_t AudioSession_SetPlayAndRecord();
const char* Platform_OnGameLoaded(const char* path);
