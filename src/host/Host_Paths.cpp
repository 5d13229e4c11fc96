// Headless file-system places for Linux: bundle from the game file or the current directory, save
// area under the XDG data directory, the executable from /proc.
#include "host/Host_Paths.h"
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

namespace {
bool Copy(const char* text, char* out, size_t size) {
    size_t n = strlen(text);
    if (n + 1 > size) return false;
    memcpy(out, text, n + 1);
    return true;
}

void StripTrailingSlash(char* path) {
    size_t n = strlen(path);
    while (n > 1 && path[n - 1] == '/') path[--n] = 0;
}
}  // namespace

bool Host_BundleDirectoryForGame(const char* gameFile, char* out, size_t size) {
    if (!gameFile || !*gameFile) return false;
    char full[PATH_MAX];
    if (!realpath(gameFile, full)) {
        if (!Copy(gameFile, full, sizeof full)) return false;
    }
    char* slash = strrchr(full, '/');
    if (!slash) return Host_DefaultBundleDirectory(out, size);
    *slash = 0;  // the file's folder
    char* parent = strrchr(full, '/');
    if (parent && strcmp(parent + 1, "games") == 0) *parent = 0;
    if (!*full) strcpy(full, "/");
    return Copy(full, out, size);
}

bool Host_DefaultBundleDirectory(char* out, size_t size) {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return false;
    return Copy(cwd, out, size);
}

bool Host_DefaultSaveDirectory(const char* bundleDirectory, char* out, size_t size) {
    char base[PATH_MAX];
    const char* xdg = getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') {
        if (!Copy(xdg, base, sizeof base)) return false;
    } else {
        const char* home = getenv("HOME");
        if (!home || home[0] != '/') {
            passwd* user = getpwuid(getuid());
            home = user ? user->pw_dir : nullptr;
        }
        if (!home || home[0] != '/') return false;
        if (snprintf(base, sizeof base, "%s/.local/share", home) >= int(sizeof base)) return false;
    }
    StripTrailingSlash(base);

    // The game's folder name, made safe as one path component.
    char name[256] = "game";
    if (bundleDirectory && *bundleDirectory) {
        char folder[PATH_MAX];
        if (Copy(bundleDirectory, folder, sizeof folder)) {
            StripTrailingSlash(folder);
            const char* last = strrchr(folder, '/');
            last = last ? last + 1 : folder;
            size_t n = 0;
            for (const char* c = last; *c && n + 1 < sizeof name; ++c) {
                bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                             *c == '.' || *c == '-' || *c == '_';
                name[n++] = plain ? *c : '_';
            }
            name[n] = 0;
            if (n == 0 || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) strcpy(name, "game");
        }
    }
    return snprintf(out, size, "%s/vantle/%s", base, name) < int(size);
}

bool Host_GetExecutablePath(char* out, size_t size) {
    if (size == 0) return false;
    ssize_t n = readlink("/proc/self/exe", out, size - 1);
    if (n <= 0) return false;
    out[n] = 0;
    return true;
}
