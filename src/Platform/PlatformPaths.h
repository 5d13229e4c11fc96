// Where the program finds its files (the bundle, the save area, its own executable) and how it takes
// paths apart. Texts are UTF-8; both '/' and '\\' separate. Returned texts are new memory-manager
// blocks owned by the caller, except the three kept paths (executable, bundle and save prefixes).
#pragma once
#include <cstdint>

// The prefixes end with '/'. They are computed on first use and after a game switch; null when a
// pending game path is too long.
const char* Platform_GetBundleDirectory();
const char* Platform_GetSaveDirectory();
const char* Platform_GetExecutablePath();

// Set by the host before the first use: the bundle directory (default: the current directory) and
// an explicit save area (default: the per-game folder under the user's data directory).
void Platform_SetBundlePath(const char* directory);
void Platform_SetSavePath(const char* directory);
// A game switch: both prefixes follow the folder of the pending package from the next use on.
// Null or empty clears it. Either call makes the prefixes be computed again.
void Platform_SetPendingGamePath(const char* path);
void Platform_ClearPathCache();

char* Platform_GetTempDirectory();  // no temporary directory on this platform: null
bool Platform_FileExists(const char* name);
char* Platform_GetEnvironmentVariable(const char* name);  // null when not set
char* Platform_GetDrive(const char* path);                 // the whole path: no drive part here

// The path up to its last separator, with or without it; "" when there is none or nothing before it.
char* Path_GetDirectory(const char* path, int includeSeparator);
char* Path_GetFileName(const char* path);   // after the last separator; the whole path without one
char* Path_GetExtension(const char* path);  // from the last '.' (separators not considered); "" without
// True when the directory exists afterwards (parents are created too, mode 0775).
bool Path_CreateDirectories(const char* path);
void Platform_RemoveDirectory(const char* path);  // does nothing on this platform

void Platform_Init();
void Platform_Shutdown();
bool VertexFormat_NeedsConversion();  // never on this platform
uint32_t NextPowerOfTwo(uint32_t n);  // 0 for 0; n when it is a power of two
