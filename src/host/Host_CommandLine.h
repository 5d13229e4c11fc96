// The vantle program's command line: its options read into one record, each mistake told in one line
// that names it, and the files and folders the options name checked before the game starts.
#pragma once
#include <cstdint>
#include <string>

#include "host/Host_Audio.h"

struct HostOptions {
    const char* bundle = nullptr;
    const char* save = nullptr;
    long long frames = -1;  // -1: until the game ends
    bool fast = false;
    bool window = true;
    bool headless = false;
    bool debugger = false;
    const char* screenshot = nullptr;
    int32_t displayWidth = 1024, displayHeight = 768;
    bool sizeGiven = false;
    HostAudioMode audio = HostAudioMode::Platform;
    std::string wavPath;
    const char* recordFile = nullptr;
    const char* playbackFile = nullptr;
    const char* profileFile = nullptr;
    long profileSeconds = 0;
    long long rollbackCheckFrame = 0;  // 0: no check
};

// What the command line asks for.
enum class HostCommand { Run, Help, Version, Mistake };
// Reads argv into `options`. A mistake (an unknown option, a missing or wrong argument, no bundle
// folder or two) leaves its one line, starting "vantle: " and naming what was wrong, in `mistake`.
HostCommand Host_ParseCommandLine(int argc, char** argv, HostOptions* options, std::string* mistake);

// The usage text `vantle --help` prints, and the version line of `vantle --version`.
const char* Host_UsageText();
const char* Host_VersionText();

// The checks made before the game starts: "" when the path can be used, else why not (a phrase to
// follow the path, as in "FILE cannot be written: the folder DIR does not exist"). None creates
// anything that stays.
// A file the run writes at some point (a recording, a WAV file, a screenshot, a profile): an existing
// file that can be opened for writing, or a new one that can be made in an existing folder.
std::string Host_CheckWritableFile(const char* path);
// The save folder: an existing folder the program can write into, or one that can be made (its
// nearest existing ancestor is a folder it can write into). It is not made here.
std::string Host_CheckSaveFolder(const char* path);
// A playback file: a readable regular file holding at least one whole input record, whose first
// record is one the recorder could have written.
std::string Host_CheckPlaybackFile(const char* path);
