// The two roots of every game file: the read-only bundle and the writable save area. Turns the
// names games give into full paths under either root, and reads, writes and tests whole files.
#pragma once
#include <cstddef>
#include <cstdint>

class IniFile;

// Size of the destination areas mapped paths are written into (terminator included).
constexpr int32_t LOADSAVE_PATH_SIZE = 2048;

// The working directory (the built-in variable working_directory): the folder of the game package
// with its final '/'. Null until start-up sets it; the interpreter sets it when it finds the package.
void LoadSave_SetWorkingDirectory(const char* directory);
const char* LoadSave_GetWorkingDirectory();

// Save-area rule. A relative name goes below the save directory; an absolute name below the working
// directory (the bundle directory while none is set) is re-rooted there; an absolute name that is
// already under the save directory stays. Every '\\' becomes '/', and "." and ".." are resolved
// inside the save area. Every other name (absolute elsewhere, one whose ".." would climb out of
// the save directory, one through a symbolic link that leads out of it, or too long for the
// destination) is refused: empty destination and -1.
// A null name: empty destination and -1. Every file, directory, buffer, INI, archive destination,
// digest and asynchronous-group name goes through this rule. dest holds LOADSAVE_PATH_SIZE bytes.
int32_t LoadSave_MapSavePath(char* dest, const char* name);

// Bundle rule. The name is resolved against the working directory (the bundle directory while none
// is set) with ".", ".." and repeated separators removed; the part below the root is folded (A-Z to
// lower case, spaces to '_'). A result outside the bundle and the working directory (or too long,
// or through a symbolic link that leads out of them) is the empty path, which no reader can open. 0; -1 (empty destination) for a null name.
// dest holds LOADSAVE_PATH_SIZE bytes.
int32_t LoadSave_MapBundlePath(char* dest, const char* name);

// A relative path with '/' separators and "." and ".." resolved; repeated separators collapse and a
// trailing '/' stays. False when a ".." would leave the start, or the result does not fit. A name
// beginning with a separator is refused too. Used to keep archive entries inside their destination.
bool LoadSave_ResolveRelative(const char* name, char* dest, size_t destSize);

// The whole file at a full path, as a new memory-manager block with one NUL byte after the data;
// *outLength (when given) is the number of bytes actually read. Null, with the console line
// "Unable to open file %s (%s)\n", when it cannot be opened; anything but a regular file (a pipe,
// a device) is refused the same way rather than read.
uint8_t* LoadSave_ReadWholeFile(const char* path, uint32_t* outLength);
uint8_t* LoadSave_ReadSaveFile(const char* name, uint32_t* outLength);
uint8_t* LoadSave_ReadBundleFile(const char* name, uint32_t* outLength);

// Writes a whole file in the save area, creating the missing directories. The old file is replaced
// only once the new one is whole. 1 written; 0 when the name is refused or any byte failed.
int32_t LoadSave_WriteFile(const char* name, const void* data, uint32_t count);

// Whether the path, with every symbolic link on it followed, still lies inside the save area (or
// inside the bundle or the working directory). A link that leads elsewhere, or that leads nowhere,
// is refused. Both mapping rules apply these checks, so no file built-in follows a link out of its
// root; file_find_first applies them to every match.
bool LoadSave_InsideSaveArea(const char* path);
bool LoadSave_InsideBundle(const char* path);

// A new file written beside its target under a temporary name and moved over the target only when
// it is whole and synced to the disk. The temporary file is removed when the writer is dropped
// without Commit. Interrupted writes leave such files behind: LoadSave_RemoveWriteOrphans removes
// them at start-up, and file_find_first never lists them.
class LoadSaveTempFile {
public:
    explicit LoadSaveTempFile(const char* path);
    ~LoadSaveTempFile();
    LoadSaveTempFile(const LoadSaveTempFile&) = delete;
    LoadSaveTempFile& operator=(const LoadSaveTempFile&) = delete;
    bool IsOpen() const { return m_fd >= 0; }
    bool Write(const void* data, int64_t count);
    // Syncs the bytes, renames the file over the target and syncs its directory; true when done.
    // Without `sync`, only renames: for many files written at once, which then call
    // LoadSave_SyncFileSystemOf once for all of them.
    bool Commit(bool sync = true);
    // The two halves of a commit for many files written together: Close ends the writing (the file
    // stays under its temporary name, no descriptor held; false when a write failed, and the file
    // is then removed); Publish renames it over the target. Between them the caller syncs all the
    // files at once. A file closed but never published is removed by the destructor.
    bool Close();
    bool Publish();
    const char* TemporaryPath() const { return m_temp; }

private:
    int m_fd = -1;
    char* m_temp = nullptr;
    char* m_path = nullptr;
    bool m_failed = false;
    bool m_closed = false;  // written whole and closed, waiting for Publish
};

// Writes every file of the file system that holds the path (a file or a directory) to the disk:
// the one sync after many files were committed without one. False when it could not be done.
bool LoadSave_SyncFileSystemOf(const char* path);

// Whether a file name (its last component) is that of a write's temporary file.
bool LoadSave_IsWriteTemporary(const char* name);
// Removes the temporary files that interrupted writes left in the save area (a temporary file that
// another running game is still writing is left alone). Returns how many were removed.
int32_t LoadSave_RemoveWriteOrphans();

// Whether the mapped path names a regular file that opens for reading (directories do not count).
bool LoadSave_SaveFileExists(const char* name);
bool LoadSave_BundleFileExists(const char* name);

// Creates the directory part of a path (up to its last '\\', else its last '/') and every missing
// parent, mode 0775. Nothing when the path holds no separator. True when the directory exists.
bool File_CreateDirectoryForPath(const char* path);

// The hook for settings of options.ini: none apply here; returns its argument.
IniFile* LoadSave_ApplyOptions(IniFile* options);
