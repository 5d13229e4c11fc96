// Game-wide options: the "OPTN" chunk (flag layout and the older field layout), its named options,
// and the runner settings of options.ini.
#pragma once
#include <cstdint>

#include "Files/Code/Code_Main.h"

class IniFile;

struct OptionStore {
    bool fullScreen, showCursor, newAudio, abortOnErrors, integerCollisions, arrayCopyOnWrite;
    uint32_t windowColour;   // alpha forced to 0xFF
    uint32_t drawColour;     // the game's default draw colour ("@@DrawColour")
    bool stored[32];         // flags kept by bit number that nothing reads on this platform
    uint32_t value16, value36, value40;
    bool value56;
    const uint8_t* packagePointer;
    int32_t namedCount;
    char** names;
    char** values;
    int32_t versionMajor, versionMinor;
    int32_t sleepMargin;
};
extern OptionStore g_Options;

// Settings of options.ini beside the package.
struct IniSettings {
    int64_t splashTime = 500000;  // microseconds
    bool orientLandscape, orientLandscapeFlipped, orientPortrait, orientPortraitFlipped;
    bool homeIndicatorDefer;
    float textureScale = 1.0f;
    char debugAddress[256];  // empty: loopback
    int32_t debugPort = 6502;
    bool debug, trace, newDebugger;
    int32_t clickOnTap;
};
extern IniSettings g_IniSettings;

void Option_Reset();
// Reads "OPTN". False when the flag layout's format is not 2 (the store keeps its reset values) or
// when the chunk is cut short or names text outside the package (a clear load error).
bool Option_Load(uint8_t* chunk, uint32_t size, const PackageSpan& package, int32_t gameDataVersion);
// Applies the runner settings of a parsed options.ini: the splash time, the home-indicator
// deferral, the allowed orientations (the view turns to one of them; after the first start the
// orientation is checked at once), the debugger options and the tap setting.
void Options_ReadIniFile(IniFile* ini);
// Frees the named options.
void Option_Free();
