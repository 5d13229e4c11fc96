// The host's program entry: runs a game bundle (the folder holding games/game.ios) in a window
// when a window system is there, else headless, printing the console channel, until game_end or a
// frame limit.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "Files/Code/Code_Error.h"
#include "Files/IO/LoadSave.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Sound/Audio_Main.h"
#include "Platform/OutputChannel.h"
#include "Platform/PlatformPaths.h"
#include "Vantle.h"
#include "host/Host_Display.h"
#include "host/Host_Audio.h"
#include "host/Host_Frame.h"
#include "host/Host_Gamepad.h"
#include "host/Host_Signals.h"
#include "host/Host_Info.h"
#include "host/Host_Window.h"
#include "ios/DialogHost.h"
#include "ios/EAGLView.h"
#include "ios/EAGLView_Touch.h"
#include "ios/RunnerKeyboardController.h"
#include "ios/RunnerViewController.h"
#include "host/Host_InputScript.h"
#include "Files/IO/IO_Main.h"
#include "Platform/UTF8.h"
#include "ios/iPad_RunnerAppDelegate.h"
#include "Files/Multiplayer/Multiplayer_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_RoomCommand.h"
#include "host/Host_CommandLine.h"
#include "host/Host_Log.h"
#include "host/Host_Paths.h"

namespace {

// Writes the last presented frame; says why when there is none or it cannot be written.
bool WriteScreenshot(const char* path) {
    int32_t w = 0, h = 0;
    const uint8_t* frame = Host_Display_LastFrame(&w, &h);
    if (!frame) {
        fprintf(stderr, "vantle: no frame was presented, so there is no screenshot to write to %s\n", path);
        return false;
    }
    if (!Host_Display_WritePNG(path, frame, w, h)) {
        fprintf(stderr, "vantle: the screenshot could not be written to %s\n", path);
        return false;
    }
    return true;
}

// A game's uncaught error ends the process from inside a frame, past the end of main: the sound
// device still closes (its mixer thread stops and a --audio wav: file is written) and the frame
// kept by then is still written.
const char* s_screenshot = nullptr;
std::string s_wavPath;
bool s_mainFinished = false;
void FinishOnErrorExit() {
    if (s_mainFinished) return;
    Audio_Quit();
    Host_Audio_Finish();
    if (Host_Audio_WavFailed()) fprintf(stderr, "vantle: the audio could not be written to %s\n", s_wavPath.c_str());
    if (s_screenshot) WriteScreenshot(s_screenshot);
}

void TerminateApplication() {
    static bool terminated = false;
    if (terminated || !g_pAppDelegate) return;
    terminated = true;
    g_pAppDelegate->applicationWillTerminate();
    Host_RunLoop_Quit(0);
}

// The driver's calls into the runner, wrapped with what ends a run on this host: the frame limit,
// game_end, a game loop that stops without leaving a next game, a runner that does not start.
long long s_frameLimit = -1;
long long s_framesRun = 0;
bool s_fast = false;
bool s_runnerActive = false;
bool s_initFailed = false;
std::string s_bundle;

int32_t StartRunner() {
    const int32_t started = InitRunner();
    if (!started) {
        // The reason went to the console last; it is repeated here for whoever reads only stderr.
        char reason[1024];
        Host_Log_LastEntry(reason, sizeof reason);
        fprintf(stderr, "vantle: the game in %s could not be started: %s\n", s_bundle.c_str(),
                reason[0] ? reason : "see the messages above");
        s_initFailed = true;
        Host_RunLoop_Quit(1);
        return started;
    }
    s_runnerActive = true;
    if (s_frameLimit == 0) Host_RunLoop_Quit(0);
    return started;
}

int32_t RunGameFrame() {
    // A tick from inside a frame (a modal wait) runs no frame: the runner's frame guard returns.
    static int depth = 0;
    if (depth > 0) return Runner_DoFrame();
    ++depth;
    const int32_t rate = Runner_DoFrame();
    --depth;
    ++s_framesRun;
    Host_Audio_FrameDone();
    if (g_GameRunning && !g_GameEndRequested) Rollback_AfterFrame(s_framesRun);
    // On the device the run-time never quits: game_end's line ends the run here, with its code.
    if (g_GameEndRequested) {
        Host_RunLoop_Quit(g_ExitCode);
    } else if (!g_GameRunning) {
        // The device would start the same game again from the same command line, forever: only a
        // switch to another package (or the exit package) carries on.
        if (!Runner_GameSwitchPending() && !g_CommandLine.exitFile) {
            fprintf(stderr, "vantle: the game loop stopped without game_end and without a next game\n");
            Host_RunLoop_Quit(1);
        }
    } else if (s_frameLimit >= 0 && s_framesRun >= s_frameLimit) {
        Host_RunLoop_Quit(0);
    }
    return rate;
}

// What the driver presents before a game frame runs (the splash, ticks inside the runner's
// start-up) is shown but neither counted as a game frame nor kept for the screenshot.
int64_t s_splashPresents = 0;
void PresentDisplay() {
    if (RendererState == RENDERER_RUNNING) {
        Host_Display_Present();
        return;
    }
    ++s_splashPresents;
    Host_Display_SetKeepFrames(false);
    Host_Display_Present();
    Host_Display_SetKeepFrames(s_screenshot != nullptr);
}

void PresentToWindow() {
    PresentDisplay();
    Host_Window_Present(Host_Display_FrameBuffer(), Host_Display_Width(), Host_Display_Height());
}

// A key of the window: an editing key or the text it typed goes first to a dialog or the on-screen
// keyboard on screen; while the keyboard is the first responder it takes every key; else the key
// goes to the game's key queue with its character (the text typed, else the control character of
// Backspace, Tab, Return and Escape, else 0). A release goes to the game only when its press did.
// The next character of terminated UTF-8 text. A byte that does not start a whole sequence (a stray
// continuation byte, a lead byte cut short by the terminator or followed by anything but
// continuation bytes) stands for nothing (0) and is stepped over alone, so the walk never reads
// past the terminator and the bytes after a broken sequence still count.
uint32_t NextCharacter(const char** cursor) {
    const auto* p = reinterpret_cast<const uint8_t*>(*cursor);
    const int32_t step = UTF8_StepLength(p[0]);
    bool whole = p[0] < 0x80 || (p[0] >= 0xC0 && p[0] < 0xF8);
    for (int32_t i = 1; whole && i < step; ++i) whole = (p[i] & 0xC0) == 0x80;
    if (!whole) {
        ++*cursor;
        return 0;
    }
    return UTF8_DecodeNext(cursor);
}

bool s_keyToGame[IO_KEYS] = {};
DialogHostKey DialogKey(HostWindowKey key) {
    switch (key) {
        case HOST_KEY_RETURN: return DIALOG_KEY_RETURN;
        case HOST_KEY_ESCAPE: return DIALOG_KEY_ESCAPE;
        case HOST_KEY_BACKSPACE: return DIALOG_KEY_BACKSPACE;
        case HOST_KEY_TAB: return DIALOG_KEY_TAB;
    }
    return DIALOG_KEY_RETURN;
}
void WindowKey(const HostKeyEvent& event) {
    const bool coded = event.code >= 0 && event.code < IO_KEYS;
    if (!event.down) {
        if (coded && s_keyToGame[event.code]) IO_QueueKeyEvent(IO_KEY_EVENT_UP, event.code, 0);
        if (coded) s_keyToGame[event.code] = false;
        return;
    }
    if (event.editing >= 0 && DialogHost_KeyDown(DialogKey(HostWindowKey(event.editing)))) return;
    if (event.text[0] && DialogHost_TextInput(event.text)) return;
    const RunnerKeyboardController* keyboard = RunnerKeyboard_Get();
    if (keyboard && keyboard->firstResponder) return;
    int32_t character = 0;
    if (event.text[0]) {
        const char* cursor = event.text;
        character = int32_t(NextCharacter(&cursor));
    } else if (event.code == 8 || event.code == 9 || event.code == 13 || event.code == 27) {
        character = event.code;
    }
    // A key outside the table that typed nothing (a modifier) is nothing to the game.
    if (!coded && character == 0) return;
    IO_QueueKeyEvent(IO_KEY_EVENT_DOWN, event.code, character);
    if (coded) s_keyToGame[event.code] = true;
}

// Text typed with no key of its own (an input method): a dialog or the on-screen keyboard takes
// it, else each character goes to the typed text without a key event (code -1 has no key flags).
void WindowText(const char* utf8) {
    if (DialogHost_TextInput(utf8)) return;
    const RunnerKeyboardController* keyboard = RunnerKeyboard_Get();
    if (keyboard && keyboard->firstResponder) return;
    for (const char* cursor = utf8; *cursor;)
        if (const uint32_t character = NextCharacter(&cursor)) IO_QueueKeyEvent(IO_KEY_EVENT_DOWN, -1, int32_t(character));
}

// The window's events as the device's life-cycle calls.
void PollWindow() {
    static const HostWindowEvents events = {
        [] {
            View_HostPointersCancel();
            g_pAppDelegate->applicationWillResignActive();
        },
        [] { g_pAppDelegate->applicationDidBecomeActive(); },
        [] { g_pAppDelegate->applicationDidEnterBackground(); },
        [] { g_pAppDelegate->applicationWillEnterForeground(); },
        TerminateApplication,
        WindowText,
        nullptr,  // the editing keys come through WindowKey
        WindowKey,
        View_HostPointerDown,
        View_HostPointerMove,
        View_HostPointerUp,
    };
    if (g_pAppDelegate) Host_Window_PollEvents(events);
}

// Each turn of the run loop, before its tick and outside any game frame: the window's events, then
// the native box a dialog on screen waits for.
void PollHost() {
    if (Host_Signals_TerminateRequested()) TerminateApplication();
    if (Host_InputScript_Active()) Host_InputScript_Push(s_framesRun);
    if (Host_Window_IsOpen() || Host_InputScript_Active()) PollWindow();
    DialogHost_Update();
}

// The dialogs' way to the host: a modal box's wait turns the run loop (its ticks only present
// while the runner starts, and run no frame inside a frame); in a window, native boxes and the
// title bar.
void InstallDialogHost(bool windowed) {
    DialogHostHooks hooks;
    hooks.runTick = Host_RunLoop_RunOnce;
    if (windowed) {
        hooks.showMessageBox = Host_Window_MessageBox;
        hooks.setTitle = Host_Window_SetTitle;
    }
    DialogHost_Install(&hooks);
}

void FinishRunner() {
    s_runnerActive = false;
    Runner_Finish();
}

// The longest bundle or save folder path: the run-time's path buffers (LOADSAVE_PATH_SIZE bytes) keep
// room below it for the names of the files a game reads and writes.
constexpr size_t kLongestFolderPath = LOADSAVE_PATH_SIZE - 512;

// Says why a path an option names cannot be used, before anything of the game has run.
bool PathRefused(const char* option, const char* path, const std::string& why) {
    if (why.empty()) return false;
    fprintf(stderr, "vantle: %s %s cannot be used: %s\n", option, path, why.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    HostOptions options;
    std::string mistake;
    // First of all, before any thread or file: the signals every later thread inherits blocked, and
    // closed standard streams given /dev/null.
    Host_Signals_Install();
    switch (Host_ParseCommandLine(argc, argv, &options, &mistake)) {
        case HostCommand::Help: fputs(Host_UsageText(), stdout); return 0;
        case HostCommand::Version: fputs(Host_VersionText(), stdout); return 0;
        case HostCommand::Mistake: fprintf(stderr, "%s\n", mistake.c_str()); return 2;
        case HostCommand::Run: break;
    }
    const char* bundle = options.bundle;
    const char* save = options.save;
    const long long frames = options.frames;
    const bool fast = options.fast;
    const char* screenshot = options.screenshot;
    int32_t displayWidth = options.displayWidth, displayHeight = options.displayHeight;
    const bool sizeGiven = options.sizeGiven;
    const HostAudioMode audio = options.audio;
    const std::string& wavPath = options.wavPath;
    const char* playbackFile = options.playbackFile;
    // Played back, the input is not recorded: the record file is neither checked nor written.
    const char* recordFile = playbackFile ? nullptr : options.recordFile;
    const char* profileFile = options.profileFile;
    if (options.rollbackCheckFrame > 0) Rollback_SetCheckFrame(options.rollbackCheckFrame);

    char dir[PATH_MAX];
    if (!realpath(bundle, dir)) {
        fprintf(stderr, "vantle: the bundle folder %s does not exist\n", bundle);
        return 1;
    }
    // The package itself named (BUNDLE/games/game.ios) stands for its bundle.
    {
        struct stat named;
        const std::string path = dir;
        const std::string tail = "/games/game.ios";
        if (stat(dir, &named) == 0 && S_ISREG(named.st_mode) && path.size() > tail.size() &&
            path.compare(path.size() - tail.size(), tail.size(), tail) == 0)
            dir[path.size() - tail.size()] = '\0';
    }
    // The run-time names the files of the bundle and the save area in buffers of LOADSAVE_PATH_SIZE
    // bytes; a folder whose own path leaves too little room for the names below it is refused here,
    // not cut short later.
    if (std::strlen(dir) > kLongestFolderPath) {
        fprintf(stderr, "vantle: the bundle folder %s is %zu bytes long; the longest the run-time takes is %zu\n", dir,
                std::strlen(dir), kLongestFolderPath);
        return 1;
    }
    // The command line quotes the package path; a double quote in it could not be carried.
    if (std::strchr(dir, '"')) {
        fprintf(stderr, "vantle: the bundle path %s holds a double quote, which the command line cannot carry\n", dir);
        return 1;
    }
    char package[PATH_MAX + 32];
    snprintf(package, sizeof package, "%s/games/game.ios", dir);
    struct stat info;
    if (stat(package, &info) != 0 || !S_ISREG(info.st_mode)) {
        fprintf(stderr, "vantle: no game package at %s\n", package);
        return 1;
    }
    // Every file and folder the options name is checked before the game starts: a run that would
    // lose its recording, its sound or its screenshot at the end is refused at the start instead.
    if ((playbackFile && PathRefused("--playback", playbackFile, Host_CheckPlaybackFile(playbackFile))) ||
        (recordFile && PathRefused("--record", recordFile, Host_CheckWritableFile(recordFile))) ||
        (audio == HostAudioMode::Wav && PathRefused("--audio", ("wav:" + wavPath).c_str(), Host_CheckWritableFile(wavPath.c_str()))) ||
        (screenshot && PathRefused("--screenshot", screenshot, Host_CheckWritableFile(screenshot))) ||
        (profileFile && PathRefused("--profiledump", profileFile, Host_CheckWritableFile(profileFile))) ||
        (save && PathRefused("--save", save, Host_CheckSaveFolder(save))))
        return 1;

    s_bundle = dir;
    // The save folder is made by the game's first write into it, not here.
    // A save folder named relative to the caller's folder is made absolute: the run-time knows a
    // name it has already mapped into the save area by its leading '/', and would map a relative one
    // again on every write.
    char saveDir[PATH_MAX];
    std::string saveAbsolute;
    if (save) {
        std::error_code failed;
        // As the kernel reads it: the links of the part that exists followed, the rest as written.
        const std::filesystem::path absolute = std::filesystem::absolute(save, failed);
        if (!failed) saveAbsolute = std::filesystem::weakly_canonical(absolute, failed).string();
        if (failed || saveAbsolute.size() > kLongestFolderPath) {
            fprintf(stderr, "vantle: --save %s cannot be used: %s\n", save,
                    failed ? "the current folder cannot be found" : "the path is too long");
            return 1;
        }
        while (saveAbsolute.size() > 1 && saveAbsolute.back() == '/') saveAbsolute.pop_back();
    }
    if (save) snprintf(saveDir, sizeof saveDir, "%s", saveAbsolute.c_str());
    else if (!Host_DefaultSaveDirectory(dir, saveDir, sizeof saveDir)) snprintf(saveDir, sizeof saveDir, "%s", dir);
    Platform_SetBundlePath(dir);
    Platform_SetSavePath(saveDir);
    Runner_SetBundleDir(dir);

    Host_Audio_Configure(audio, wavPath);
    s_wavPath = wavPath;
    // As the shell builds it, plus -debugoutput so the start-up step labels reach the output.
    std::string line = "-game \"" + std::string(package) + "\" -debugoutput \"\"";
    if (audio == HostAudioMode::Off) line += " -noaudio";
    if (options.headless) line += " -headless";
    if (options.debugger) line += " -debugger";
    // The runner's own options; the game's working directory is not the caller's, so the paths
    // are made absolute here.
    for (const auto& [option, file] : {std::pair{"-record", recordFile}, std::pair{"-playback", playbackFile},
                                       std::pair{"-profiledump", profileFile}}) {
        if (!file) continue;
        std::string path = file;
        if (path[0] != '/') {
            char cwd[PATH_MAX];
            if (!getcwd(cwd, sizeof cwd)) {
                fprintf(stderr, "vantle: the current folder cannot be found, so %s cannot be made absolute\n", file);
                return 1;
            }
            path = std::string(cwd) + "/" + path;
        }
        if (path.find('"') != std::string::npos) {
            fprintf(stderr, "vantle: the path %s holds a double quote, which the command line cannot carry\n", file);
            return 1;
        }
        line += std::string(" ") + option + " \"" + path + "\"";
        if (file == profileFile) line += " " + std::to_string(options.profileSeconds);
    }
    Runner_SetCommandLine(line.c_str());

    Host_Info_Load(dir);
    // The device starts in an orientation the bundle's settings allow: a bundle that allows no
    // landscape starts portrait. Later the game's options may turn it (the display's sides swap
    // and the window follows), unless --display fixed its size.
    View_SetOrientationFixed(sizeGiven);
    if (!sizeGiven) {
        const int32_t allowed = AppDelegate_OrientationMaskFromInfo();
        if (allowed && !(allowed & (ORIENT_LANDSCAPE_LEFT | ORIENT_LANDSCAPE_RIGHT))) std::swap(displayWidth, displayHeight);
    }
    // The display exists before the game starts: "Init Graphics" finds its framebuffer bound.
    if (!Host_Display_Create(displayWidth, displayHeight)) {
        fprintf(stderr, "vantle: no display: %s\n", Host_Display_LastError());
        return 1;
    }
    Host_Display_SetKeepFrames(screenshot != nullptr);
    s_screenshot = screenshot;
    // A window when a window system is there and gives a GL ES 2 context; else headless.
    if (options.window && Host_Window_SystemPresent()) {
        if (!Host_Window_Open("vantle", displayWidth, displayHeight))
            fprintf(stderr, "vantle: no window (%s): running headless\n", Host_Window_LastError());
    } else if (options.window) {
        fprintf(stderr, "vantle: no window (no window system: DISPLAY and WAYLAND_DISPLAY are unset): running headless\n");
    }
    const bool windowed = Host_Window_IsOpen();
    Host_Clock_SetHeadless(!windowed);
    // Touches arrive in window points; the view turns them into pixels.
    View_SetDisplayScale(Host_Window_DisplayScale());
    Host_Gamepad_Install();
    if (!Host_InputScript_Load()) {
        Host_Window_Close();
        Host_Display_Destroy();
        return 1;
    }
    if (Host_InputScript_Active() && !windowed && !Host_Window_OpenEvents(displayWidth, displayHeight)) {
        fprintf(stderr, "vantle: the input script needs SDL's event queue: %s\n", Host_Window_LastError());
        Host_Display_Destroy();
        return 1;
    }
    if (windowed) {
        ConsoleChannel.Printf("Window: %dx%d at %g Hz\n", int(displayWidth), int(displayHeight), Host_Window_RefreshRate());
        Host_Ticks_SetDisplayRefreshRate(Host_Window_RefreshRate());
    }
    Host_RunLoop_SetPollHook(PollHost);
    InstallDialogHost(windowed);

    // The shell: the view ticks the driver, which shows the splash, measures the refresh, starts the
    // runner and runs its frames; the run loop below fires the ticks until the run ends.
    s_frameLimit = frames;
    s_fast = fast;
    g_FramePacing = fast ? 0 : 1;
    EAGLView* view = EAGLView::initWithCoder();
    if (!view) {
        fprintf(stderr, "vantle: no display view could be made\n");
        Host_Display_Destroy();
        return 1;
    }
    RendererCalls calls = Renderer_DefaultCalls();
    calls.initRunner = StartRunner;
    calls.doFrame = RunGameFrame;
    calls.finish = FinishRunner;
    calls.halted = Host_RunLoop_Quitting;
    calls.present = windowed ? PresentToWindow : PresentDisplay;
    Renderer_SetCalls(calls);
    std::atexit(FinishOnErrorExit);
    auto* app = new iPad_RunnerAppDelegate;
    app->glView = view;
    app->didFinishLaunchingWithOptions(nullptr);
    // The launch orientation among those the settings allow (portrait or upside down).
    View_EnforceOrientation();
    app->applicationDidBecomeActive();
    int status = Host_RunLoop_Run(HostRunLoopOptions{fast});
    app->glView->stopAnimation();
    if (s_runnerActive) FinishRunner();
    delete app;
    DebugChannel.Printf("Display: %lld frames presented\n", static_cast<long long>(Host_Display_PresentCount() - s_splashPresents));
    s_mainFinished = true;  // what the error exit would do is done below
    if (s_initFailed) {
        Host_Display_Destroy();
        return 1;
    }
    Host_Audio_Finish();
    if (Host_Audio_WavFailed()) {
        fprintf(stderr, "vantle: the audio could not be written to %s\n", wavPath.c_str());
        status = status ? status : 1;
    }
    if (screenshot && !WriteScreenshot(screenshot)) status = status ? status : 1;
    if (Output_FileWriteFailures() > 0) status = status ? status : 1;
    Host_Gamepad_Quit();
    Host_Window_Close();
    Host_Display_Destroy();
    return Error_ProcessStatus(status);
}
