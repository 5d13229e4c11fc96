// The save-area and bundle path rules, whole-file reads and writes, and the existence tests.
#include "Files/IO/LoadSave.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/IO/IO_Limits.h"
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
bool LoadSaveAppend(char* dest, size_t destSize, size_t* used, const char* text, size_t n) {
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
            if (needSlash && !LoadSaveAppend(dest, destSize, &used, "/", 1)) return false;
            if (!LoadSaveAppend(dest, destSize, &used, p, n)) return false;
        }
        p += n;
    }
    if (keepTrailing && trailing && used > base && !LoadSaveAppend(dest, destSize, &used, "/", 1)) return false;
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

// ---------------------------------------------------------------------------------------------
// Symbolic links: where a path really leads

// The real path of the deepest part of the path that exists. False when a part exists but does not
// resolve (a link that leads nowhere, a loop of links) or the path cannot be examined.
bool ResolveExisting(const char* path, char* out) {
    char work[PATH_MAX];
    size_t n = strlen(path);
    if (n == 0 || n >= sizeof work) return false;
    memcpy(work, path, n + 1);
    for (;;) {
        if (realpath(work, out)) return true;
        if (errno != ENOENT && errno != ENOTDIR) return false;
        struct stat info;
        if (lstat(work, &info) == 0) return false;  // there, yet it leads nowhere
        char* slash = strrchr(work, '/');
        if (!slash) return false;
        if (slash == work) slash[1] = 0;
        else *slash = 0;
    }
}

bool IsBelow(const char* resolved, const char* root) {
    size_t n = strlen(root);
    if (n == 1 && root[0] == '/') return true;
    return strncmp(resolved, root, n) == 0 && (resolved[n] == 0 || resolved[n] == '/');
}

// Whether the path, links followed, stays below one of the roots. A root that does not exist (yet)
// holds nothing a link could lead out of, so the lexical check of the mapping rule is enough there.
bool StaysBelow(const char* path, std::initializer_list<const char*> roots) {
    if (!path || !*path) return false;
    char resolved[PATH_MAX];
    bool haveResolved = false;
    for (const char* root : roots) {
        if (!root || !*root) continue;
        char real[PATH_MAX];
        if (!realpath(root, real)) {
            if (StartsWith(path, root)) return true;
            continue;
        }
        if (!haveResolved) {
            if (!ResolveExisting(path, resolved)) return false;
            haveResolved = true;
        }
        if (IsBelow(resolved, real)) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Temporary files of whole-file writes

// Appended to the target's name; mkstemp fills the six X.
constexpr char kTempMark[] = ".~wr";
constexpr char kTempSuffix[] = ".~wr" "XXXXXX";

void SyncDirectoryOf(const char* path) {
    const char* slash = strrchr(path, '/');
    if (!slash) return;
    std::string directory(path, slash == path ? 1 : size_t(slash - path));
    int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

bool LoadSave_InsideSaveArea(const char* path) { return StaysBelow(path, {Platform_GetSaveDirectory()}); }

bool LoadSave_InsideBundle(const char* path) {
    return StaysBelow(path, {Platform_GetBundleDirectory(), Working()});
}

LoadSaveTempFile::LoadSaveTempFile(const char* path) {
    if (!path || !*path) return;
    size_t n = strlen(path);
    m_path = String_Duplicate(path);
    try {
        m_temp = static_cast<char*>(MM_Alloc(n + sizeof kTempSuffix));
    } catch (...) {
        // A refused block raises; the destructor does not run for a constructor left so.
        MM_Free(m_path);
        m_path = nullptr;
        throw;
    }
    if (!m_path || !m_temp) return;
    // The lock tells the start-up clean-up of another running game that this file is in use; a
    // clean-up that removed it in the moment before the lock is noticed, and a new name is taken.
    for (int attempt = 0; attempt < 4 && m_fd < 0; ++attempt) {
        memcpy(m_temp, path, n);
        memcpy(m_temp + n, kTempSuffix, sizeof kTempSuffix);
        int fd = mkstemp(m_temp);
        if (fd < 0) return;
        struct stat info;
        bool locked = flock(fd, LOCK_EX) == 0;
        bool linked = fstat(fd, &info) == 0 && info.st_nlink > 0;
        if (locked && linked) {
            fchmod(fd, 0664);
            m_fd = fd;
            break;
        }
        if (linked) unlink(m_temp);
        close(fd);
    }
}

LoadSaveTempFile::~LoadSaveTempFile() {
    if (m_fd >= 0) {
        unlink(m_temp);
        close(m_fd);
    }
    if (m_closed) unlink(m_temp);
    MM_Free(m_temp);
    MM_Free(m_path);
}

bool LoadSaveTempFile::Write(const void* data, int64_t count) {
    if (m_fd < 0 || m_failed) return false;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (count > 0) {
        ssize_t w = write(m_fd, p, static_cast<size_t>(count < (1 << 30) ? count : (1 << 30)));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            m_failed = true;
            return false;
        }
        p += w;
        count -= w;
    }
    return true;
}

bool LoadSaveTempFile::Commit(bool sync) {
    if (m_fd < 0 || m_failed) return false;
    // The bytes reach the disk before the name does, so a crash leaves the old file or the new one.
    bool ok = !sync || fsync(m_fd) == 0;
    if (ok) ok = rename(m_temp, m_path) == 0;
    if (!ok) unlink(m_temp);
    close(m_fd);
    m_fd = -1;
    if (ok && sync) SyncDirectoryOf(m_path);
    return ok;
}

bool LoadSaveTempFile::Close() {
    if (m_fd < 0) return false;
    const bool ok = !m_failed && close(m_fd) == 0;
    if (m_failed) close(m_fd);
    m_fd = -1;
    if (!ok) unlink(m_temp);
    m_closed = ok;
    return ok;
}

bool LoadSaveTempFile::Publish() {
    if (!m_closed) return false;
    m_closed = false;
    // Closed, the file no longer holds its lock: another game's start-up clean-up may have taken it,
    // and the rename then fails, leaving the target as it was.
    if (rename(m_temp, m_path) == 0) return true;
    unlink(m_temp);
    return false;
}

bool LoadSave_SyncFileSystemOf(const char* path) {
    if (!path || !*path) return false;
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    const bool ok = syncfs(fd) == 0;
    close(fd);
    return ok;
}

bool LoadSave_IsWriteTemporary(const char* name) {
    if (!name) return false;
    const char* slash = strrchr(name, '/');
    if (slash) name = slash + 1;
    size_t n = strlen(name), mark = sizeof kTempMark - 1;
    if (n < mark + 6 + 1) return false;  // a target name, the mark, six characters
    const char* at = name + n - 6 - mark;
    if (memcmp(at, kTempMark, mark) != 0) return false;
    for (const char* c = at + mark; *c; ++c)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9'))) return false;
    return true;
}

namespace {
// Removes the write temporaries under `dir`, whose entries lie `depth` folders below the save area.
// Links are not followed: only files of the save area itself are looked at. A failed allocation
// throws out of here to the caller (the library's own walker would end the process instead).
void RemoveWriteOrphansIn(const std::string& dir, int32_t depth, int32_t* removed) {
    DIR* folder = opendir(dir.c_str());
    if (!folder) return;  // unreadable folders are passed over
    struct Closer {
        DIR* folder;
        ~Closer() { closedir(folder); }
    } closer{folder};
    while (const dirent* entry = readdir(folder)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        const std::string path = dir + "/" + entry->d_name;
        struct stat info;
        if (lstat(path.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            if (depth < IO_MAX_ORPHAN_SCAN_DEPTH) RemoveWriteOrphansIn(path, depth + 1, removed);
            continue;
        }
        if (!S_ISREG(info.st_mode) || !LoadSave_IsWriteTemporary(path.c_str())) continue;
        int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        // A writer holds its lock until its rename: a file still locked is being written.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && unlink(path.c_str()) == 0) ++*removed;
        close(fd);
    }
}
}  // namespace

int32_t LoadSave_RemoveWriteOrphans() {
    const char* save = Platform_GetSaveDirectory();
    if (!save) return 0;
    int32_t removed = 0;
    RemoveWriteOrphansIn(save, 0, &removed);
    return removed;
}

void LoadSave_SetWorkingDirectory(const char* directory) {
    char* copy = directory ? String_Duplicate(directory) : nullptr;  // had first: a refused copy raises
    MM_Free(s_workingDirectory);
    s_workingDirectory = copy;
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
    if (!LoadSaveAppend(dest, destSize, &used, save, strlen(save)) ||
        !ResolveComponents(rest, dest, destSize, used, false, true) || !LoadSave_InsideSaveArea(dest) ||
        LoadSave_IsWriteTemporary(dest)) {
        // Names of the write temporaries' form are the run time's own: the start-up clean-up takes
        // such a file for an interrupted write and removes it, so a game never makes or reads one.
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
        if (!LoadSaveAppend(resolved, sizeof resolved, &used, base, strlen(base))) return 0;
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
        if (!LoadSaveAppend(dest, destSize, &out, text, n)) return false;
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
    if (!ok || !LoadSave_InsideBundle(dest)) dest[0] = 0;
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
