// Game-wide options: the "OPTN" reader in both layouts, the named options, and options.ini.
#include "Files/Option/Option_Main.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Base/IniFile.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Run/Run_Command.h"
#include "Files/Runner/Runner_PackageReader.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/ScriptArray.h"
#include "Vantle.h"
#include "ios/RunnerViewController.h"
#include "ios/iPad_RunnerAppDelegate.h"

// Fills g_Options from the package's option chunk and g_IniSettings from a parsed options.ini,
// passing values on to the window, command line, error options and array layer as it goes.
// Option_Load picks one of two layouts by the sign of the first word, reads its fields at fixed
// offsets and hands the tail to LoadNamed. The named list belongs to this code and is released
// through FreeNamed before it is replaced. Option_Reset supplies the values that stand when a
// chunk is refused early.
OptionStore g_Options;
IniSettings g_IniSettings;

namespace {

// Flag bits of the flag layout that are only stored.
constexpr int kStoredBits[] = {1, 3, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 22, 24, 25, 28};

// Leaves null arrays and a count of 0, the state from which LoadNamed starts to append.
void FreeNamed() {
    for (int32_t i = 0; i < g_Options.namedCount; ++i) {
        MM_Free(g_Options.names[i]);
        MM_Free(g_Options.values[i]);
    }
    MM_Free(g_Options.names);
    MM_Free(g_Options.values);
    g_Options.names = g_Options.values = nullptr;
    g_Options.namedCount = 0;
}

// The named options: n pairs of {name offset, value offset} at the reader's position, both texts
// checked before anything is kept.
bool LoadNamed(PackageReader& r) {
    const uint32_t n = r.U32();
    if (!r.Count(n, 8, "named options")) return false;
    // Remembered because the loop below moves the reader on, while text() goes back to the pairs
    // by position.
    const uint32_t pairs = r.Position();
    for (uint32_t i = 0; i < 2 * n; ++i) r.Text(r.U32(), "a named option's text");
    if (!r.Ok()) return false;
    // An offset of 0 is an empty text.
    auto text = [&](uint32_t i, uint32_t which) -> const char* {
        // Each pair takes 8 bytes, with the name at 0 and the value at 4: the value of pair 2 is
        // at pairs + 20.
        const uint32_t offset = r.U32At(pairs + 8 * i + which);
        return offset ? r.Package().Text(offset) : "";
    };
    // The first pass applies the two "@@" settings and counts the rest, which sizes the arrays
    // exactly: five pairs with both settings among them keep three.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const char* name = text(i, 0);
        const char* value = text(i, 4);
        if (!std::strcmp(name, "@@SleepMargin")) {
            g_Options.sleepMargin = atoi(value);
            g_CommandLine.sleepMargin = g_Options.sleepMargin;
            GR_Window_SetSleepMargin(g_Options.sleepMargin);
        } else if (!std::strcmp(name, "@@DrawColour")) {
            // Base 0 lets the value be written in decimal or, with a 0x prefix, in hexadecimal.
            g_Options.drawColour = static_cast<uint32_t>(strtoul(value, nullptr, 0));
        } else {
            ++kept;
        }
    }
    // The old list goes only now that the new texts have passed, so a refused chunk leaves it in
    // place.
    FreeNamed();
    if (kept) {
        g_Options.names = static_cast<char**>(MM_AllocZero(sizeof(char*) * kept));
        g_Options.values = static_cast<char**>(MM_AllocZero(sizeof(char*) * kept));
    }
    for (uint32_t i = 0; i < n; ++i) {
        const char* name = text(i, 0);
        const char* value = text(i, 4);
        // Must skip the same names as the first pass, or the writes would run past the kept slots.
        if (!std::strcmp(name, "@@SleepMargin") || !std::strcmp(name, "@@DrawColour")) continue;
        g_Options.names[g_Options.namedCount] = pz_strdup(name);
        g_Options.values[g_Options.namedCount] = pz_strdup(value);
        ++g_Options.namedCount;
        // The version options are parsed here and also stay in the list under their names.
        if (!std::strcmp(name, "VersionMajor")) g_Options.versionMajor = atoi(value);
        if (!std::strcmp(name, "VersionMinor")) g_Options.versionMinor = atoi(value);
    }
    return true;
}

// The two words match only in this exact spelling. Other text goes through atoi, so "1" is true
// while "true" gives 0 and is false.
bool IniBool(const char* value) {
    if (!std::strcmp(value, "True")) return true;
    if (!std::strcmp(value, "False")) return false;
    return atoi(value) != 0;
}

// Null stands for both a missing key and a key without a value, so callers have one test to make.
const char* IniValue(IniFile* ini, const char* section, const char* key) {
    IniKey* k = ini->FindKey(section, key);
    return k && k->value ? k->value : nullptr;
}

}  // namespace

void Option_Reset() {
    OptionStore& o = g_Options;
    o.fullScreen = false;
    o.showCursor = true;
    o.windowColour = 0xFFFFFF;
    o.abortOnErrors = false;
    g_ErrorOptions.abortOnErrors = false;
    g_ErrorOptions.showErrors = true;
    for (int bit : {9, 10, 11, 12, 13, 14, 16, 18}) o.stored[bit] = true;
    for (int bit : {1, 3, 5, 6, 8, 15, 17, 20, 22}) o.stored[bit] = false;
    o.value16 = 100;
    o.value36 = o.value40 = 0;
    o.value56 = true;  // reset to 255, kept as a flag
    FreeNamed();
}

bool Option_Load(uint8_t* chunk, uint32_t size, const PackageSpan& pkg, int32_t gameDataVersion) {
    OptionStore& o = g_Options;
    PackageReader r = PackageReader::Chunk(pkg, "OPTN", chunk, size);
    if (!r.Need(4, "the layout word")) return false;
    // The top bit of the first word marks the flag layout. In the field layout the same word is
    // the full-screen flag.
    if (r.S32At(0) < 0) {
        // The named options' count is the word at 60, so 64 bytes cover every fixed read up to it.
        // The field layout has its count at 140 and needs 144.
        if (!r.Need(64, "the flag layout")) return false;
        if (r.U32At(4) != 2) return false;
        const uint32_t flags = r.U32At(8);
        auto bit = [flags](int b) { return (flags >> b & 1u) != 0; };
        // The command line's window setting wins over the game's full-screen option.
        o.fullScreen = bit(0) && !g_CommandLine.inAWindow;
        o.newAudio = bit(2);
        o.showCursor = bit(4);
        o.abortOnErrors = bit(21);
        // Game data of version 4 or lower leaves this flag as it was.
        if (gameDataVersion > 4) o.stored[23] = bit(23);
        o.integerCollisions = bit(27);
        o.arrayCopyOnWrite = bit(29);
        // The array layer decides every foreign write by its own flag: a game that asks for copies
        // gets them from here on.
        g_fArrayCopyOnWrite = o.arrayCopyOnWrite;
        for (int b : kStoredBits) o.stored[b] = bit(b);
        o.value16 = r.U32At(16);
        // Opaque alpha is forced on: 0x00204060 is kept as 0xFF204060.
        o.windowColour = r.U32At(20) | 0xFF000000u;
        GR_Window_SetColour(o.windowColour);
        o.value36 = r.U32At(36);
        o.value40 = r.U32At(40);
        const uint32_t pointer = r.U32At(52);
        // An offset of 0, or one at or past the package's end, gives null.
        o.packagePointer = pointer && pointer < pkg.size ? pkg.base + pointer : nullptr;
        o.value56 = r.U32At(56) != 0;
        if (!r.Seek(60) || !LoadNamed(r)) return false;
    } else {
        if (!r.Need(144, "the field layout")) return false;
        auto flag = [&](uint32_t off) { return r.U32At(off) != 0; };
        o.fullScreen = flag(0) && !g_CommandLine.inAWindow;
        o.stored[1] = flag(4);
        o.newAudio = flag(8);
        o.stored[3] = flag(12);
        o.showCursor = flag(16);
        o.value16 = r.U32At(20);
        o.stored[5] = flag(24);
        o.stored[6] = flag(28);
        o.windowColour = r.U32At(32) | 0xFF000000u;
        GR_Window_SetColour(o.windowColour);
        o.stored[8] = flag(52);
        o.value36 = r.U32At(56);
        // Six consecutive words from offset 60 on: flag 12 is read at 60 + 4 * 3 = 72.
        for (int b = 9; b <= 14; ++b) o.stored[b] = flag(60 + 4 * uint32_t(b - 9));
        o.value40 = r.U32At(84);
        o.stored[15] = flag(88);
        o.stored[16] = flag(92);
        const uint32_t pointer = r.U32At(104);
        o.packagePointer = pointer && pointer < pkg.size ? pkg.base + pointer : nullptr;
        o.stored[17] = flag(108);
        o.value56 = flag(112);
        o.stored[18] = flag(116);
        o.stored[20] = flag(124);
        o.abortOnErrors = flag(128);
        o.stored[22] = flag(132);
        if (gameDataVersion > 4) o.stored[23] = flag(136);
        o.stored[24] = o.stored[25] = false;
        if (!r.Seek(140) || !LoadNamed(r)) return false;
    }
    // Reached only when the whole chunk was accepted; the error handler keeps its earlier setting
    // otherwise.
    g_ErrorOptions.abortOnErrors = o.abortOnErrors;
    return true;
}

void Options_ReadIniFile(IniFile* ini) {
    IniSettings& s = g_IniSettings;
    // Half a second, set before the null check so that it holds without an options.ini too.
    s.splashTime = 500000;
    if (!ini) return;
    const char* v;
    if ((v = IniValue(ini, "tvOS", "SplashTime"))) s.splashTime = int64_t(atoi(v)) * 1000000;
    // Read after the tvOS key, so it wins when both are there. Whole seconds become microseconds,
    // and the int64_t cast comes first because 3000 seconds would already overflow 32 bits.
    if ((v = IniValue(ini, "iOS", "iosSplashTime"))) s.splashTime = int64_t(atoi(v)) * 1000000;
    if ((v = IniValue(ini, "iOS", "iosHomeIndicatorDefer"))) {
        s.homeIndicatorDefer = atoi(v) != 0;
        Platform_SetSystemGestureMode(s.homeIndicatorDefer);
    }
    // This game's own set: a key it leaves out is not allowed, whatever a game before it said.
    struct {
        const char* key;
        bool* flag;
    } const orient[] = {{"OrientLandscape", &s.orientLandscape},
                        {"OrientLandscapeFlipped", &s.orientLandscapeFlipped},
                        {"OrientPortrait", &s.orientPortrait},
                        {"OrientPortraitFlipped", &s.orientPortraitFlipped}};
    for (const auto& o : orient) {
        v = IniValue(ini, "iOS", o.key);
        *o.flag = v && IniBool(v);
    }
    // The argument order differs from the table above: both upright settings come before the
    // flipped ones.
    Display_SetAllowedOrientations(s.orientLandscape, s.orientPortrait, s.orientLandscapeFlipped, s.orientPortraitFlipped);
    // At the first start the platform turns the view when the refresh asks it again; a later start
    // (another game, or this one again) checks the orientation it finds.
    if (!g_FirstStart) Display_RequestOrientationCheck();
    if ((v = IniValue(ini, "iOS", "Debug"))) {
        s.debug = atoi(v) != 0;
        // A Debug of 0 clears only the ini setting; debugging turned on from the command line
        // stays on.
        if (s.debug) {
            g_CommandLine.debug = true;
            g_CommandLine.debugLevel = 2;
        }
    }
    if ((v = IniValue(ini, "iOS", "Trace"))) s.trace = g_CommandLine.trace = atoi(v) != 0;
    if ((v = IniValue(ini, "iOS", "NewDebugger"))) s.newDebugger = IniBool(v);
    // The text is cut to fit the buffer. "host:7000" gives the address "host" and port 7000, and
    // switches the new debugger on even if the NewDebugger key said no. Without a colon, port and
    // debugger choice stay as they are.
    if ((v = IniValue(ini, "iOS", "debugIP"))) {
        snprintf(s.debugAddress, sizeof s.debugAddress, "%s", v);
        // The port is after the last ':' (a host may hold colons of its own).
        if (char* colon = std::strrchr(s.debugAddress, ':')) {
            *colon = '\0';
            s.debugPort = atoi(colon + 1);
            s.newDebugger = true;
        }
        DebugChannel.Printf("debugIP=%s Port=%d\n", s.debugAddress, s.debugPort);
    }
    if ((v = IniValue(ini, "IPAD_OPTIONS", "CLICK_ON_TAP"))) s.clickOnTap = atoi(v);
}

// Only the named list is released; the plain values in g_Options remain readable.
void Option_Free() { FreeNamed(); }
