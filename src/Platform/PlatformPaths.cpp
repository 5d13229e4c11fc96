// Bundle and save-area prefixes, the executable path, path splitting and directory creation.
#include "Platform/PlatformPaths.h"
#include "Files/IO/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "host/Host_Http.h"
#include "host/Host_Log.h"
#include "host/Host_Paths.h"
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {
constexpr size_t kPathText = 2048;
// A pending game path longer than this leaves room for no file name after it.
constexpr size_t kPendingLimit = 2038;

char s_executable[kPathText];
char s_bundlePrefix[kPathText];
char s_savePrefix[kPathText];
char s_bundleSetting[kPathText];
char s_saveSetting[kPathText];
char s_pendingGame[kPathText];
bool s_pendingTooLong = false;
bool s_prefixesReady = false;

char* NewText(const char* text, size_t n) {
    char* copy = static_cast<char*>(MM_Alloc(n + 1));
    if (!copy) return nullptr;
    memcpy(copy, text, n);
    copy[n] = 0;
    return copy;
}

char* NewText(const char* text) { return NewText(text ? text : "", text ? strlen(text) : 0); }

// The last '/' or '\\' (bytes of a UTF-8 text: neither occurs inside a multi-byte sequence).
const char* LastSeparator(const char* path) {
    const char* last = nullptr;
    for (const char* c = path; *c; ++c)
        if (*c == '/' || *c == '\\') last = c;
    return last;
}

bool SetText(char* target, const char* text) {
    if (!text) text = "";
    size_t n = strlen(text);
    if (n >= kPathText) return false;
    memcpy(target, text, n + 1);
    return true;
}

// The directory as a prefix: made absolute when it exists, ending with one '/'.
bool MakePrefix(const char* directory, char* prefix) {
    char full[PATH_MAX];
    const char* source = realpath(directory, full) ? full : directory;
    size_t n = strlen(source);
    while (n > 1 && source[n - 1] == '/') --n;
    bool root = n == 1 && source[0] == '/';
    if (n + (root ? 1 : 2) > kPathText) return false;
    memcpy(prefix, source, n);
    if (!root) prefix[n++] = '/';
    prefix[n] = 0;
    return true;
}

bool IsDirectory(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool ComputePrefixes() {
    if (s_pendingTooLong) {
        Platform_Log("Path error attempting to set save pre pend.");
        return false;
    }
    if (s_pendingGame[0]) {
        const char* slash = strrchr(s_pendingGame, '/');
        size_t n = slash ? size_t(slash - s_pendingGame) + 1 : 0;
        memcpy(s_bundlePrefix, s_pendingGame, n);
        s_bundlePrefix[n] = 0;
        memcpy(s_savePrefix, s_bundlePrefix, n + 1);
        return true;
    }
    char bundle[kPathText];
    if (s_bundleSetting[0]) strcpy(bundle, s_bundleSetting);
    else if (!Host_DefaultBundleDirectory(bundle, sizeof bundle)) strcpy(bundle, ".");
    if (!MakePrefix(bundle, s_bundlePrefix)) return false;

    char save[kPathText];
    if (s_saveSetting[0]) strcpy(save, s_saveSetting);
    else if (!Host_DefaultSaveDirectory(s_bundlePrefix, save, sizeof save)) strcpy(save, s_bundlePrefix);
    // Not made here: the game's first write makes it (its writers make a file's folders), so a run
    // that writes nothing leaves nothing behind.
    return MakePrefix(save, s_savePrefix);
}
}  // namespace

const char* Platform_GetBundleDirectory() {
    if (!s_prefixesReady) {
        if (!ComputePrefixes()) return nullptr;
        s_prefixesReady = true;
    }
    return s_bundlePrefix;
}

const char* Platform_GetSaveDirectory() { return Platform_GetBundleDirectory() ? s_savePrefix : nullptr; }

const char* Platform_GetExecutablePath() {
    if (!s_executable[0] && !Host_GetExecutablePath(s_executable, sizeof s_executable)) s_executable[0] = 0;
    return s_executable;
}

void Platform_SetBundlePath(const char* directory) {
    SetText(s_bundleSetting, directory);
    s_prefixesReady = false;
}

void Platform_SetSavePath(const char* directory) {
    SetText(s_saveSetting, directory);
    s_prefixesReady = false;
}

void Platform_SetPendingGamePath(const char* path) {
    s_pendingTooLong = path && strlen(path) > kPendingLimit;
    if (!SetText(s_pendingGame, s_pendingTooLong ? "" : path)) s_pendingGame[0] = 0;
    s_prefixesReady = false;
}

void Platform_ClearPathCache() { s_prefixesReady = false; }

char* Platform_GetTempDirectory() { return nullptr; }

// Through the two mapping rules, so a name never reaches a file outside the two roots.
bool Platform_FileExists(const char* name) {
    if (!name || !*name) return false;
    return LoadSave_SaveFileExists(name) || LoadSave_BundleFileExists(name);
}

char* Platform_GetEnvironmentVariable(const char* name) {
    const char* value = name ? getenv(name) : nullptr;
    return value ? NewText(value) : nullptr;
}

char* Platform_GetDrive(const char* path) { return NewText(path); }

char* Path_GetDirectory(const char* path, int includeSeparator) {
    const char* separator = path ? LastSeparator(path) : nullptr;
    if (!separator) return NewText("");
    return NewText(path, size_t(separator - path) + (includeSeparator ? 1 : 0));
}

char* Path_GetFileName(const char* path) {
    if (!path) return NewText("");
    const char* separator = LastSeparator(path);
    return NewText(separator ? separator + 1 : path);
}

char* Path_GetExtension(const char* path) {
    const char* dot = path ? strrchr(path, '.') : nullptr;
    return NewText(dot ? dot : "");
}

bool Path_CreateDirectories(const char* path) {
    if (!path || !*path) return false;
    size_t n = strlen(path);
    // Both texts are freed however the walk ends (a refused allocation raises).
    const MMOwned<char> owned(NewText(path, n));
    char* own = owned.get();
    if (!own) return false;
    if (n > 1 && (own[n - 1] == '/' || own[n - 1] == '\\')) own[--n] = 0;
    bool result = true;
    MMOwned<char> ownedParent;
    if (n >= 3 && !IsDirectory(own)) {
        ownedParent.reset(Path_GetDirectory(own, 0));
        char* parent = ownedParent.get();
        if (parent && strcmp(parent, own) != 0) {
            bool parentMade = parent[0] ? Path_CreateDirectories(parent) : true;
            if (IsDirectory(own)) result = parentMade;
            else result = mkdir(own, 0775) == 0 || IsDirectory(own);
        }
    }
    return result;
}

void Platform_RemoveDirectory(const char*) {}
void Platform_Init() {}
// The game's requests end with it: none reports into the next game, or past the process's end.
void Platform_Shutdown() { Host_Http_EndAll(kHostHttpEndWaitMilliseconds); }
bool VertexFormat_NeedsConversion() { return false; }

uint32_t NextPowerOfTwo(uint32_t n) {
    if (n == 0) return 0;
    --n;
    n |= n >> 1;
    n |= n >> 2;
    n |= n >> 4;
    n |= n >> 8;
    n |= n >> 16;
    return n + 1;
}
