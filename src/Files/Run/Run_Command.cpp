// The runner's command line: word splitting, the option table and the parameter list.
#include "Files/Run/Run_Command.h"

#include <cstdlib>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Platform/GC.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"

// Turns the command line text into settings in g_CommandLine and a few global switches. NextWord
// cuts the text into words and records each in the parameter list; the parser looks every word up
// in the option table, and an option that takes a value pulls further words from the same text.
// Options act in the order they are written, so a later one can override an earlier one. The
// setting texts and the parameters are owned copies, released by Runner_FreeCommandLine.
RunCommandLine g_CommandLine;

namespace {

char* s_Parameters[RUN_MAX_PARAMETERS];
int32_t s_ParameterCount = 0;

// A separator is any byte that, read as signed, is below 33: blanks, controls and every byte from
// 0x80 up (so unquoted non-ASCII text splits words).
bool IsSeparator(char c) { return static_cast<int8_t>(c) < 33; }

// The old text is freed before the new one is copied, so text must not point into the slot's
// current value.
void ReplaceText(char** slot, const char* text) {
    MM_Free(*slot);
    *slot = pz_strdup(text);
}

// Reads the next word into word (at most RUN_MAX_WORD - 1 bytes; longer words are cut) and appends
// it to the parameter list while there is room. Returns false at the end of the text.
bool NextWord(const char*& p, char* word) {
    while (*p && IsSeparator(*p)) ++p;
    // Tested after the separators are skipped, so trailing blanks do not yield an empty last word.
    // An empty pair of quotes does yield one.
    if (!*p) return false;
    int32_t n = 0;
    bool quoted = false;
    for (; *p; ++p) {
        if (*p == '"') {
            // Quotes are dropped and may start or end inside a word: a"b c"d becomes ab cd. An
            // unclosed quote runs to the end of the text.
            quoted = !quoted;
            continue;
        }
        if (!quoted && IsSeparator(*p)) break;
        // Bytes beyond the limit are still consumed, so the tail of a long word does not turn up
        // as a word of its own.
        if (n < RUN_MAX_WORD - 1) word[n++] = *p;
    }
    word[n] = '\0';
    // Option names and their values are recorded alike. When the list is full, words still act as
    // options but are no longer listed.
    if (s_ParameterCount < RUN_MAX_PARAMETERS) s_Parameters[s_ParameterCount++] = pz_strdup(word);
    return true;
}

// None takes no further word, Text takes one, and ProfileDump takes two, a file and a frame count.
// The parser handles ProfileDump itself, so that row has no act function.
enum class Arg { None, Text, ProfileDump };

struct OptionRow {
    const char* name;
    Arg arg;
    void (*act)(const char* value);
};

RunCommandLine& C = g_CommandLine;

// The option table, matched in this order as whole, case-sensitive words.
const OptionRow kOptions[] = {
    {"-debug", Arg::None, [](const char*) {
         if (C.gameFile) return;  // only before the game file is named
         C.debug = true;
         // Replaces the whole level, whereas -audiodebug adds a bit: -debug followed by
         // -audiodebug gives 0x12.
         C.debugLevel = 2;
     }},
    {"-trace", Arg::None, [](const char*) { C.trace = true; }},
    {"-debugger", Arg::None, [](const char*) { Debug_RequestServer(true); }},
    {"-vmtrace", Arg::None, [](const char*) { C.vmTrace = true; }},
    {"-ext", Arg::None, [](const char*) { C.extensionsOff = true; }},
    {"-noerrors", Arg::None, [](const char*) { g_ErrorOptions.showErrors = false; }},
    {"-oldexec", Arg::None, [](const char*) { C.newExecutor = false; }},
    {"-noaudio", Arg::None, [](const char*) { C.audioOff = true; }},
    {"-inawindow", Arg::None, [](const char*) { C.inAWindow = true; }},
    {"-minidump", Arg::None, [](const char*) { C.miniDump = true; C.fullMiniDump = false; }},
    {"-fullminidump", Arg::None, [](const char*) { C.miniDump = true; C.fullMiniDump = true; }},
    {"-outputdebugstring", Arg::None, [](const char*) { C.outputDebugString = true; }},
    {"-minidumpdir", Arg::Text, [](const char* v) { ReplaceText(&C.miniDumpDir, v); }},
    {"-game", Arg::Text, [](const char* v) { ReplaceText(&C.gameFile, v); }},
    {"-exit", Arg::Text, [](const char* v) { ReplaceText(&C.exitFile, v); }},
    {"-dir", Arg::Text, [](const char* v) { ReplaceText(&C.workingDir, v); }},
    {"-pzdebugpath", Arg::Text, [](const char* v) { ReplaceText(&C.debugPath, v); }},
    {"-record", Arg::Text, [](const char* v) { C.record = true; ReplaceText(&C.recordFile, v); }},
    {"-steam", Arg::None, [](const char*) { C.platformService = true; }},
    {"-software", Arg::None, [](const char*) { C.software = true; }},
    {"-intel", Arg::None, [](const char*) { C.intelFlag1 = C.intelFlag2 = true; }},
    {"-audiodebug", Arg::None, [](const char*) { C.debugLevel |= 0x10; }},
    {"-networkdebug", Arg::None, [](const char*) { C.networkDebug = true; }},
    {"-vanillaGFX", Arg::None, [](const char*) { C.vanillaGfx = true; }},
    {"-playback", Arg::Text, [](const char* v) { C.playback = true; ReplaceText(&C.recordFile, v); }},
    {"-output", Arg::Text, [](const char* v) { C.output = true; ReplaceText(&C.outputFile, v); }},
    {"-debugoutput", Arg::Text, [](const char* v) {
         OutputChannel_SetDebugOutput(true);
         C.debugOutput = true;
         ReplaceText(&C.debugOutputFile, v);
     }},
    {"-headless", Arg::None, [](const char*) {
         C.headless = C.noDialog = C.noSplash = true;
         g_ErrorOptions.noDialog = true;
         // Sets the same pair as -minidump, so a -fullminidump written after -headless still takes
         // effect, while one before it is undone.
         C.miniDump = true;
         C.fullMiniDump = false;
         g_GCHeadless = true;
         g_GC.enabled = 0;
     }},
    {"-profiledump", Arg::ProfileDump, nullptr},
    {"-sleepmargin", Arg::Text, [](const char* v) { C.sleepMargin = atoi(v); C.sleepMarginGiven = true; }},
    {"-multivb", Arg::None, [](const char*) { C.vertexBuffer = true; C.vertexBufferMulti = false; }},
    {"-novb", Arg::None, [](const char*) { C.vertexBuffer = true; C.vertexBufferNone = true; }},
    {"-compresstextures", Arg::None, [](const char*) { C.compressTextures = true; }},
    {"-manualvsync", Arg::None, [](const char*) { C.manualVsync = true; }},
    {"-nodirectinput", Arg::None, [](const char*) { C.noDirectInput = true; }},
    {"-runTest", Arg::None, [](const char*) { C.runTest = true; }},
    {"-nosteamrestart", Arg::None, [](const char*) { C.platformRestart = false; }},
    {"-wallpaper", Arg::None, [](const char*) { C.wallpaper = true; }},
};
// Stops the build when a row is added or lost without this count being changed.
static_assert(sizeof(kOptions) / sizeof(kOptions[0]) == 38);

// Pointers handed out earlier by Run_Parameter are invalid after this.
void ClearParameters() {
    for (int32_t i = 0; i < s_ParameterCount; ++i) MM_Free(s_Parameters[i]);
    s_ParameterCount = 0;
}

}  // namespace

// Resets just the settings listed here; the others, texts included, keep what an earlier parse
// gave them. Null text leaves the parameter list as it was, while empty text clears it.
void Runner_ParseCommandLine(const char* text) {
    C.debug = C.extensionsOff = C.record = C.playback = C.audioOff = C.inAWindow = false;
    C.debugLevel = 0;
    C.newExecutor = true;
    if (!text) return;
    ClearParameters();
    if (!*text) return;

    // The word buffer is large and the parse rare: keep it off the stack.
    char* word = static_cast<char*>(MM_Alloc(RUN_MAX_WORD));
    char* value = static_cast<char*>(MM_Alloc(RUN_MAX_WORD));
    const char* p = text;
    while (NextWord(p, word)) {
        for (const OptionRow& row : kOptions) {
            if (std::strcmp(word, row.name) != 0) continue;
            if (row.arg == Arg::None) {
                row.act(nullptr);
            } else {
                // The next word is the value whatever it looks like: -game -debug names a game
                // file "-debug" and does not turn debugging on. At the end of the text the value
                // is empty and the option still acts.
                if (!NextWord(p, value)) value[0] = '\0';
                if (row.arg == Arg::Text) {
                    row.act(value);
                } else {
                    ReplaceText(&C.profileFile, value);
                    if (!NextWord(p, value)) value[0] = '\0';
                    // A missing or non-numeric count gives 0.
                    C.profileFrames = atoi(value);
                }
            }
            // A word matches at most one row. Words that match none have no effect here but remain
            // in the parameter list.
            break;
        }
    }
    MM_Free(value);
    MM_Free(word);
}

int32_t Run_ParameterCount() { return s_ParameterCount; }

// The text belongs to the list and lasts until the list is next cleared, by a parse or by
// Runner_FreeCommandLine.
const char* Run_Parameter(int32_t index) {
    return index >= 0 && index < s_ParameterCount ? s_Parameters[index] : nullptr;
}

// NextWord has no escape for a quote, so text containing one cannot pass through it unchanged,
// even inside quotes. Null counts as having none.
bool Run_IsSafeSwitchText(const char* text) { return !text || std::strchr(text, '"') == nullptr; }

void Runner_FreeCommandLine() {
    ClearParameters();
    Debug_RequestServer(false);
    // Each text is nulled as well as freed, because ReplaceText frees whatever the slot holds and
    // -debug tests gameFile for null.
    for (char** t : {&C.gameFile, &C.exitFile, &C.miniDumpDir, &C.workingDir, &C.debugPath, &C.recordFile,
                     &C.outputFile, &C.debugOutputFile, &C.profileFile}) {
        MM_Free(*t);
        *t = nullptr;
    }
}
