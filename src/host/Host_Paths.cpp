// Headless file-system places for Linux: bundle from the game file or the current directory, save
// area under the XDG data directory, the executable from /proc.
#include "host/Host_Paths.h"
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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

// The length of the whole UTF-8 sequence of two to four bytes at p (no overlong forms, no
// surrogates, nothing past U+10FFFF), else 0.
size_t WholeSequence(const unsigned char* p) {
    const unsigned char c = p[0];
    size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    for (size_t i = 1; i < n; ++i)
        if ((p[i] & 0xC0) != 0x80) return 0;
    if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] > 0x9F) || (c == 0xF0 && p[1] < 0x90) ||
        (c == 0xF4 && p[1] > 0x8F))
        return 0;
    return n;
}

// The save folder's name for a bundle folder's name. Printable ASCII and whole UTF-8 characters
// stay as they are, so the folder reads as the game's; control characters, bytes of broken UTF-8
// and '%' itself become "%XX", so no two names meet in one folder. A name that would grow past
// 200 bytes is cut there (on a character) and ends in "~" and a hash of the whole name, which keeps
// it within a file system's 255 and still apart from the others. "", "." and ".." give "game".
void SaveFolderName(const char* folder, char* out, size_t size) {
    constexpr size_t kKept = 200;
    std::string name;
    const auto* p = reinterpret_cast<const unsigned char*>(folder);
    uint64_t hash = 14695981039346656037ull;
    for (const unsigned char* h = p; *h; ++h) hash = (hash ^ *h) * 1099511628211ull;
    bool cut = false;
    while (*p) {
        std::string piece;
        if (*p >= 0x20 && *p < 0x7F && *p != '%' && *p != '/') {
            piece.assign(1, char(*p));
            ++p;
        } else if (const size_t n = WholeSequence(p)) {
            piece.assign(reinterpret_cast<const char*>(p), n);
            p += n;
        } else {
            char escaped[4];
            snprintf(escaped, sizeof escaped, "%%%02X", unsigned(*p));
            piece = escaped;
            ++p;
        }
        if (name.size() + piece.size() > kKept) {
            cut = true;
            break;
        }
        name += piece;
    }
    if (cut) {
        char tail[24];
        snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(hash));
        name += tail;
    }
    if (name.empty() || name == "." || name == "..") name = "game";
    snprintf(out, size, "%s", name.c_str());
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

    // The game's folder name as one path component, different names kept different.
    char name[256] = "game";
    if (bundleDirectory && *bundleDirectory) {
        char folder[PATH_MAX];
        if (Copy(bundleDirectory, folder, sizeof folder)) {
            StripTrailingSlash(folder);
            const char* last = strrchr(folder, '/');
            SaveFolderName(last ? last + 1 : folder, name, sizeof name);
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
