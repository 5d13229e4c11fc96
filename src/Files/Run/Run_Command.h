// The runner's command line: word splitting with double-quote toggling, the 37 options and the
// parameter list that parameter_count / parameter_string read.
#pragma once
#include <cstdint>

// Option variables. Flags are bytes, numbers ints, texts owned memory-manager copies (null when unset).
struct RunCommandLine {
    bool debug, trace, vmTrace, extensionsOff, newExecutor = true, audioOff, inAWindow;
    bool miniDump, fullMiniDump, outputDebugString, record, playback, platformService, software;
    bool intelFlag1, intelFlag2, networkDebug, vanillaGfx, output, debugOutput, headless, noDialog;
    bool noSplash, sleepMarginGiven, vertexBuffer, vertexBufferMulti, vertexBufferNone;
    bool compressTextures, manualVsync, noDirectInput, runTest, platformRestart = true, wallpaper;
    int32_t debugLevel;  // bit set: 2 frame-rate line, 0x10 audio state
    int32_t sleepMargin, profileFrames;
    char *gameFile, *exitFile, *miniDumpDir, *workingDir, *debugPath, *recordFile, *outputFile;
    char *debugOutputFile, *profileFile;
};
extern RunCommandLine g_CommandLine;

// Parses the whole text (null: only the reset of the per-start flags).
void Runner_ParseCommandLine(const char* text);

// The parameter list: every word of the last parse, options and arguments alike.
constexpr int32_t RUN_MAX_PARAMETERS = 100;
constexpr int32_t RUN_MAX_WORD = 4096;
int32_t Run_ParameterCount();
const char* Run_Parameter(int32_t index);  // null outside 0 .. count-1

// True when a game-switch target (or its launch parameters) can be carried through the command
// line: a double quote would end the quoted argument early and let the rest read as options.
bool Run_IsSafeSwitchText(const char* text);

// Frees the owned texts and the parameter list (process end, tests).
void Runner_FreeCommandLine();
