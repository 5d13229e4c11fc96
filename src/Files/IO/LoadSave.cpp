// The save-area and bundle path rules, whole-file reads and writes, and the existence tests.
#include "Files/IO/LoadSave.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "Files/Buffer/Buffer_Class.h"
#include "Platform/MemoryManager.h"
#include "Platform/PlatformPaths.h"
#include "Platform/RValue.h"

namespace {

char* s_workingDirectory = nullptr;

// An empty working directory counts as none.
const char* Working() { return s_workingDirectory && *s_workingDirectory ? s_workingDirectory : nullptr; }

bool StartsWith(const char* text, const char* prefix) {
    return prefix && *prefix && strncmp(text, prefix, strlen(prefix)) == 0;
}

// A memory-manager copy of the name with every '\\' turned into '/'.
char* CopyWithSlashes(const char* name) {
    size_t n = strlen(name);
    char* copy = static_cast<char*>(MM_Alloc(n + 1));
    if (!copy) return nullptr;
    for (size_t i = 0; i <= n; ++i) copy[i] = name[i] == '\\' ? '/' : name[i];
    return copy;
}

struct OwnedText {
    char* text;
    explicit OwnedText(char* t) : text(t) {}
    ~OwnedText() { MM_Free(text); }
    OwnedText(const OwnedText&) = delete;
    OwnedText& operator=(const OwnedText&) = delete;
};

// Appends n bytes at *used; false when they and a terminator do not fit.
bool Append(char* dest, size_t destSize, size_t* used, const char* text, size_t n) {
    if (*used + n + 1 > destSize) return false;
    memcpy(dest + *used, text, n);
    *used += n;
    dest[*used] = 0;
    return true;
}

bool Refuse(char* dest, size_t destSize) {
    if (dest && destSize) dest[0] = 0;
    return false;
}

// Walks the components of a '/'-separated path, resolving "." and "..". The components go to dest
// one '/' apart, after the fixed prefix already in dest[0..base). A ".." at the base either stays
// at the base (clamp, as for an absolute path) or fails.
bool ResolveComponents(const char* path, char* dest, size_t destSize, size_t base, bool clampAtBase,
                       bool keepTrailing) {
    size_t used = base;
    dest[used] = 0;
    const char* p = path;
    bool trailing = false;
    while (*p) {
        while (*p == '/') ++p;
        if (!*p) break;
        const char* end = strchr(p, '/');
        size_t n = end ? size_t(end - p) : strlen(p);
        trailing = end != nullptr;
        if (n == 1 && p[0] == '.') {
        } else if (n == 2 && p[0] == '.' && p[1] == '.') {
            if (used == base) {
                if (!clampAtBase) return false;
            } else {
                while (used > base && dest[used - 1] != '/') --used;
                if (used > base) --used;  // the separator before the dropped component
                dest[used] = 0;
            }
        } else {
            bool needSlash = used > base || (base > 0 && dest[base - 1] != '/');
            if (needSlash && !Append(dest, destSize, &used, "/", 1)) return false;
            if (!Append(dest, destSize, &used, p, n)) return false;
        }
        p += n;
    }
    if (keepTrailing && trailing && used > base && !Append(dest, destSize, &used, "/", 1)) return false;
    return true;
}

void Fold(char* text) {
    for (char* c = text; *c; ++c) {
        if (*c >= 'A' && *c <= 'Z') *c = char(*c - 'A' + 'a');
        else if (*c == ' ') *c = '_';
    }
}

bool IsRegularFile(const char* path) {
    struct stat info;
    return path[0] && stat(path, &info) == 0 && S_ISREG(info.st_mode) && access(path, R_OK) == 0;
}

}  // namespace

void LoadSave_SetWorkingDirectory(const char* directory) {
    MM_Free(s_workingDirectory);
    s_workingDirectory = directory ? String_Duplicate(directory) : nullptr;
}

const char* LoadSave_GetWorkingDirectory() { return s_workingDirectory; }

bool LoadSave_ResolveRelative(const char* name, char* dest, size_t destSize) {
    if (!name || !dest || destSize == 0) return false;
    OwnedText copy(CopyWithSlashes(name));
    if (!copy.text || copy.text[0] == '/') return Refuse(dest, destSize);
    if (!ResolveComponents(copy.text, dest, destSize, 0, false, true)) return Refuse(dest, destSize);
    return true;
}

int32_t LoadSave_MapSavePath(char* dest, const char* name) {
    if (!dest) return -1;
    const size_t destSize = LOADSAVE_PATH_SIZE;
    dest[0] = 0;
    const char* save = Platform_GetSaveDirectory();
    if (!name || !save) return -1;
    OwnedText copy(CopyWithSlashes(name));
    if (!copy.text) return -1;
    const char* rest = copy.text;
    if (rest[0] == '/') {
        const char* base = Working() ? Working() : Platform_GetBundleDirectory();
        if (StartsWith(rest, save)) rest += strlen(save);
        else if (StartsWith(rest, base)) rest += strlen(base);
        else return -1;  // an absolute path elsewhere on the device is never written
    }
    size_t used = 0;
    if (!Append(dest, destSize, &used, save, strlen(save)) ||
        !ResolveComponents(rest, dest, destSize, used, false, true)) {
        dest[0] = 0;
        return -1;
    }
    return 0;
}

int32_t LoadSave_MapBundlePath(char* dest, const char* name) {
    if (!dest) return -1;
    const size_t destSize = LOADSAVE_PATH_SIZE;
    dest[0] = 0;
    if (!name) return -1;
    const char* bundle = Platform_GetBundleDirectory();
    if (!bundle) return 0;
    const char* working = Working();
    // Separators are unified before resolving, so that "..\\" climbs like "../".
    OwnedText copy(CopyWithSlashes(name));
    if (!copy.text) return -1;

    char resolved[LOADSAVE_PATH_SIZE];
    size_t used = 0;
    resolved[0] = 0;
    if (copy.text[0] != '/') {
        const char* base = working ? working : bundle;
        if (!Append(resolved, sizeof resolved, &used, base, strlen(base))) return 0;
    }
    {
        // Join and standardise: the whole absolute path is walked, ".." clamping at the root.
        size_t joinedSize = used + strlen(copy.text) + 2;
        OwnedText joined(static_cast<char*>(MM_Alloc(joinedSize)));
        if (!joined.text) return 0;
        snprintf(joined.text, joinedSize, "%s%s%s", resolved,
                 (used > 0 && resolved[used - 1] != '/') ? "/" : "", copy.text);
        resolved[0] = '/';
        resolved[1] = 0;
        if (!ResolveComponents(joined.text, resolved, sizeof resolved, 1, true, false)) return 0;
    }
    const char* r = resolved;

    size_t out = 0;
    auto emit = [&](const char* text, size_t n, bool fold) {
        size_t start = out;
        if (!Append(dest, destSize, &out, text, n)) return false;
        if (fold) Fold(dest + start);
        return true;
    };
    bool ok;
    if (StartsWith(r, bundle)) {
        const char* below = r + strlen(bundle);
        if (!working) {
            ok = emit(bundle, strlen(bundle), false) && emit(below, strlen(below), true);
        } else if (StartsWith(r, working)) {
            size_t w = strlen(working);
            ok = emit(r, w, false) && emit(r + w, strlen(r + w), true);
        } else {
            size_t w = strlen(working);
            ok = emit(working, w, false) && (working[w - 1] == '/' || emit("/", 1, false)) &&
                 emit(below, strlen(below), true);
        }
    } else if (working && StartsWith(r, working)) {
        size_t w = strlen(working);
        ok = emit(r, w, false) && emit(r + w, strlen(r + w), true);
    } else {
        ok = false;  // never read outside the two roots
    }
    if (!ok) dest[0] = 0;
    return 0;
}

uint8_t* LoadSave_ReadWholeFile(const char* path, uint32_t* outLength) {
    if (outLength) *outLength = 0;
    int64_t length = 0;
    uint8_t* block = Buffer_ReadWholeFile(path, &length);
    if (block && length > int64_t(UINT32_MAX)) {
        MM_Free(block);
        return nullptr;
    }
    if (block && outLength) *outLength = uint32_t(length);
    return block;
}

uint8_t* LoadSave_ReadSaveFile(const char* name, uint32_t* outLength) {
    char path[LOADSAVE_PATH_SIZE];
    LoadSave_MapSavePath(path, name);
    return LoadSave_ReadWholeFile(path, outLength);
}

uint8_t* LoadSave_ReadBundleFile(const char* name, uint32_t* outLength) {
    char path[LOADSAVE_PATH_SIZE];
    LoadSave_MapBundlePath(path, name);
    return LoadSave_ReadWholeFile(path, outLength);
}

int32_t LoadSave_WriteFile(const char* name, const void* data, uint32_t count) {
    char path[LOADSAVE_PATH_SIZE];
    if (LoadSave_MapSavePath(path, name) != 0) return 0;
    File_CreateDirectoryForPath(path);
    return Buffer_WriteWholeFile(path, data, count);
}

bool LoadSave_SaveFileExists(const char* name) {
    char path[LOADSAVE_PATH_SIZE];
    return LoadSave_MapSavePath(path, name) == 0 && IsRegularFile(path);
}

bool LoadSave_BundleFileExists(const char* name) {
    char path[LOADSAVE_PATH_SIZE];
    LoadSave_MapBundlePath(path, name);
    return IsRegularFile(path);
}

bool File_CreateDirectoryForPath(const char* path) {
    if (!path) return false;
    const char* cut = strrchr(path, '\\');
    if (!cut) cut = strrchr(path, '/');
    if (!cut) return false;
    size_t n = size_t(cut - path);
    OwnedText directory(static_cast<char*>(MM_Alloc(n + 1)));
    if (!directory.text) return false;
    memcpy(directory.text, path, n);
    directory.text[n] = 0;
    return Path_CreateDirectories(directory.text);
}

IniFile* LoadSave_ApplyOptions(IniFile* options) { return options; }
