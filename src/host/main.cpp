// The headless host's program entry: runs a game bundle (the folder holding games/game.ios)
// without a window, printing the console channel, until game_end or a frame limit.
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/Run/Run_Frame.h"
#include "Platform/PlatformPaths.h"
#include "Vantle.h"
#include "host/Host_Audio.h"
#include "host/Host_Frame.h"
#include "host/Host_Paths.h"

namespace {

int Usage() {
    fprintf(stderr, "usage: vantle [--frames N] [--fast] [--save DIR] [--audio MODE] BUNDLE_DIR\n"
                    "  BUNDLE_DIR  the folder holding games/game.ios\n"
                    "  --frames N  stop after N frames (default: run until the game ends)\n"
                    "  --fast      run frames back to back instead of at the game's frame rate\n"
                    "  --save DIR  the save area (default: the per-user data directory)\n"
                    "  --audio MODE  sdl (default: the SDL2 output, else silence), silent (mix, play\n"
                    "              nothing), off (no audio: -noaudio), wav:FILE (render each frame's\n"
                    "              sound on a frame clock into the WAV file FILE)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const char* bundle = nullptr;
    const char* save = nullptr;
    long long frames = -1;
    bool fast = false;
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

    if (!InitRunner()) {
        fprintf(stderr, "vantle: the game in %s could not be started (see the messages above)\n", dir);
        return 1;
    }
    // On the device the run-time never quits; here the game's game_end (or the frame limit) ends
    // the process, with game_end's code as the exit status.
    const HostFrameResult run = Host_RunFrames(frames, fast);
    const bool aborted = !run.gameEnded && !g_GameRunning && g_PendingRoom == ROOM_PENDING_ABORT;
    Runner_Finish();
    if (run.gameEnded) return run.exitCode;
    return aborted ? 1 : 0;
}
