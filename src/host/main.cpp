// The headless host's program entry: runs a game bundle (the folder holding games/game.ios)
// without a window, printing the console channel, until game_end or a frame limit.
#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/Run/Run_Frame.h"
#include "Files/Sound/Audio_Main.h"
#include "Platform/OutputChannel.h"
#include "Platform/PlatformPaths.h"
#include "Vantle.h"
#include "host/Host_Display.h"
#include "host/Host_Audio.h"
#include "host/Host_Frame.h"
#include "host/Host_Paths.h"

namespace {

int Usage() {
    fprintf(stderr, "usage: vantle [--frames N] [--fast] [--save DIR] [--display WxH] [--screenshot FILE] [--audio MODE]\n"
                    "       BUNDLE_DIR\n"
                    "  BUNDLE_DIR         the folder holding games/game.ios\n"
                    "  --frames N         stop after N frames (default: run until the game ends)\n"
                    "  --fast             run frames back to back instead of at the game's frame rate\n"
                    "  --save DIR         the save area (default: the per-user data directory)\n"
                    "  --display WxH      the display size in pixels (default: 1024x768)\n"
                    "  --screenshot FILE  write the last presented frame to FILE as a PNG at the end\n"
                    "  --audio MODE       sdl (default: the SDL2 output, else silence), silent (mix, play\n"
                    "                     nothing), off (no audio: -noaudio), wav:FILE (render each frame's\n"
                    "                     sound on a frame clock into the WAV file FILE)\n");
    return 2;
}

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
bool s_mainFinished = false;
void FinishOnErrorExit() {
    if (s_mainFinished) return;
    Audio_Quit();
    if (s_screenshot) WriteScreenshot(s_screenshot);
}

// "WxH" with both sides from 1 to 16384, written in digits only (strtol alone would also take
// leading blanks and signs).
bool ParseSize(const char* text, int32_t* width, int32_t* height) {
    if (!isdigit(static_cast<unsigned char>(*text))) return false;
    char* end;
    const long w = strtol(text, &end, 10);
    if (end == text || (*end != 'x' && *end != 'X')) return false;
    const char* rest = end + 1;
    if (!isdigit(static_cast<unsigned char>(*rest))) return false;
    const long h = strtol(rest, &end, 10);
    if (end == rest || *end || w < 1 || h < 1 || w > 16384 || h > 16384) return false;
    *width = int32_t(w);
    *height = int32_t(h);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const char* bundle = nullptr;
    const char* save = nullptr;
    long long frames = -1;
    bool fast = false;
    const char* screenshot = nullptr;
    int32_t displayWidth = 1024, displayHeight = 768;
    HostAudioMode audio = HostAudioMode::Platform;
    std::string wavPath;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--frames") && i + 1 < argc) {
            char* end;
            frames = strtoll(argv[++i], &end, 10);
            if (*end || frames < 0) return Usage();
        } else if (!std::strcmp(argv[i], "--fast")) {
            fast = true;
        } else if (!std::strcmp(argv[i], "--save") && i + 1 < argc) {
            save = argv[++i];
        } else if (!std::strcmp(argv[i], "--screenshot") && i + 1 < argc) {
            screenshot = argv[++i];
        } else if (!std::strcmp(argv[i], "--display") && i + 1 < argc) {
            if (!ParseSize(argv[++i], &displayWidth, &displayHeight)) return Usage();
        } else if (!std::strcmp(argv[i], "--audio") && i + 1 < argc) {
            if (!Host_Audio_ParseMode(argv[++i], &audio, &wavPath)) return Usage();
        } else if (argv[i][0] == '-' || bundle) {
            return Usage();
        } else {
            bundle = argv[i];
        }
    }
    if (!bundle) return Usage();

    char dir[PATH_MAX];
    if (!realpath(bundle, dir)) {
        fprintf(stderr, "vantle: the bundle folder %s does not exist\n", bundle);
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

    char saveDir[PATH_MAX];
    if (save) snprintf(saveDir, sizeof saveDir, "%s", save);
    else if (!Host_DefaultSaveDirectory(dir, saveDir, sizeof saveDir)) snprintf(saveDir, sizeof saveDir, "%s", dir);
    Path_CreateDirectories(saveDir);
    Platform_SetBundlePath(dir);
    Platform_SetSavePath(saveDir);
    Runner_SetBundleDir(dir);

    Host_Audio_Configure(audio, wavPath);
    // As the shell builds it, plus -debugoutput so the start-up step labels reach the output.
    char line[PATH_MAX + 96];
    snprintf(line, sizeof line, "-game \"%s\" -debugoutput \"\"%s", package,
             audio == HostAudioMode::Off ? " -noaudio" : "");
    Runner_SetCommandLine(line);

    // The display exists before the game starts: "Init Graphics" finds its framebuffer bound.
    if (!Host_Display_Create(displayWidth, displayHeight)) {
        fprintf(stderr, "vantle: no display: %s\n", Host_Display_LastError());
        return 1;
    }
    Host_Display_SetKeepFrames(screenshot != nullptr);
    s_screenshot = screenshot;

    if (!InitRunner()) {
        fprintf(stderr, "vantle: the game in %s could not be started (see the messages above)\n", dir);
        Host_Display_Destroy();
        return 1;
    }
    std::atexit(FinishOnErrorExit);
    // On the device the run-time never quits; here the game's game_end (or the frame limit) ends
    // the process, with game_end's code as the exit status.
    const HostFrameResult run = Host_RunFrames(frames, fast);
    const bool aborted = !run.gameEnded && !g_GameRunning && g_PendingRoom == ROOM_PENDING_ABORT;
    Runner_Finish();
    DebugChannel.Printf("Display: %lld frames presented\n", static_cast<long long>(Host_Display_PresentCount()));
    int status = run.gameEnded ? run.exitCode : aborted ? 1 : 0;
    s_mainFinished = true;  // what the error exit would do is done below
    if (Host_Audio_WavFailed()) {
        fprintf(stderr, "vantle: the audio could not be written to %s\n", wavPath.c_str());
        status = status ? status : 1;
    }
    if (screenshot && !WriteScreenshot(screenshot)) status = status ? status : 1;
    Host_Display_Destroy();
    return status;
}
