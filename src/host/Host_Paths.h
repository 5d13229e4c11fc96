// The host's file-system places: the bundle directory (where "games/" lies) and the per-game save
// area under the user's data directory.
#pragma once
#include <cstddef>

// The bundle directory of a game file: the folder above "games/" when the file lies in one, else the
// file's own folder. Writes an absolute path without a trailing '/'; false when it does not fit.
bool Host_BundleDirectoryForGame(const char* gameFile, char* out, size_t size);
// The bundle directory when the host was given none: the current directory.
bool Host_DefaultBundleDirectory(char* out, size_t size);
// The save area of the game in bundleDirectory: $XDG_DATA_HOME/vantle/<bundle folder name>, or
// ~/.local/share/vantle/<name> without it. No trailing '/'; false when no home is known.
bool Host_DefaultSaveDirectory(const char* bundleDirectory, char* out, size_t size);
// The running program's own path.
bool Host_GetExecutablePath(char* out, size_t size);
