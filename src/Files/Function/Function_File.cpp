// The file built-ins: binary and text file slots over buffered handles, file and directory
// management, wildcard search over both roots, file names, parameters, INI files, zip and CSV.
#include "Files/Function/Function_File.h"
#include "Files/Code/Code_Guard.h"

#include <dirent.h>
#include <glob.h>
#include <iconv.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

#include "Files/Base/IniFile.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/IO/LoadSave.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Support/Support_AsyncQueue.h"
#include "Files/Support/Support_Http.h"
#include "Files/Support/Support_Json.h"
#include "Files/Support/Support_Zip.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/PlatformPaths.h"
#include "Platform/RValue.h"

namespace {

// Slots 1 to 31 are usable, so 31 binary files and, in a separate array, 31 text files can be open
// at once.
constexpr int32_t kFileSlots = 32;  // slot 0 is never used

// The slot owns its path and its handle. A slot can be in use with a null handle, after a rewrite
// that could not reopen the file, so users test the handle as well as the open flag.
struct BinaryFileSlot {
    char* path;
    int32_t mode;  // 0 read, 1 write, 2 read and write
    LoadSaveFile* handle;
};

// Owns the path copy and the handle; both are released by file_text_close, or when the built-ins
// are set up again.
struct TextFileSlot {
    char* path;  // or the label of a file made from a string
    LoadSaveFile* handle;
};

// A text slot is open for one direction. TextHandle compares this state with the one the built-in
// needs, so reading from a file opened for writing raises an error.
enum TextState : int32_t { TEXT_CLOSED = 0, TEXT_READING = 1, TEXT_WRITING = 2 };

// The one search in progress. It owns the array and every name in it, and current is the index of
// the name handed out last.
struct FileFindList {
    int32_t current;
    int32_t count;
    char** names;
    bool active;
};

BinaryFileSlot s_binary[kFileSlots];
// Set as the last step of a successful open. Until then TakeBinarySlot can give out the same slot
// again, which is why a failed open needs no undoing.
uint8_t s_binaryOpen[kFileSlots];
TextFileSlot s_text[kFileSlots];
int32_t s_textState[kFileSlots];
FileFindList s_find;
int32_t s_parameterCount = 0;
// Array and texts are memory-manager copies owned here; s_parameterCount tells how many entries
// are filled.
char** s_parameters = nullptr;
// The one open INI file, owned here. Opening another closes it first, and script run by an
// argument conversion may replace or delete it.
IniFile* s_ini = nullptr;

// ---------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------

void SetReal(RValue* result, double value) { RValue_SetReal(result, value); }

// Stores a memory-manager text as the result and frees it.
void SetOwnedText(RValue* result, char* text) {
    const MMOwned<char> owned(text);  // freed however the string's making ends (it may raise)
    // A null is possible, for instance from Parameter_GetString for an index outside the list, and
    // the script then gets an empty text.
    RValue_SetString(result, text ? text : "");
}

// The text of a path argument; null for undefined, null, or a string without text.
const char* PathArg(const RValue* args, int32_t index) {
    // These two kinds are caught before PZGS so that a missing path is not treated as a file name.
    // Callers test for null and do not free the text.
    uint32_t kind = args[index].Kind();
    if (kind == KIND_UNDEFINED || kind == KIND_NULL) return nullptr;
    if (kind == KIND_STRING) return RValue_GetText(&args[index]);
    return PZGS(args, index);
}

// Grows a memory-manager text byte by byte (the text readers).
struct FileTextBuilder {
    // Used by the two line readers. The text belongs to the builder and is freed with it, so it
    // has to be handed to the result before the builder goes out of scope.
    char* text = nullptr;
    size_t length = 0;
    size_t capacity = 0;
    ~FileTextBuilder() { MM_Free(text); }
    bool Put(char c) {
        // Room for the new character and the terminator behind it, so the text is a complete
        // string after each successful Put.
        if (length + 2 > capacity) {
            // Grows by half: 1024, 1536, 2304 and so on, which keeps the number of reallocations
            // low for long lines.
            size_t grown = capacity ? capacity + capacity / 2 : 1024;
            char* bigger = static_cast<char*>(MM_ReAlloc(text, grown));
            // text still holds the earlier block here, so the characters gathered so far stay
            // usable and the destructor can free them.
            if (!bigger) return false;
            text = bigger;
            capacity = grown;
        }
        text[length++] = c;
        text[length] = 0;
        return true;
    }
    const char* Text() const { return text ? text : ""; }
};

// The lowest free slot from 1 to 31, with any leftover released; -1 (raised) when all are in use.
int32_t TakeBinarySlot() {
    // Finds a slot but does not reserve it; the caller does that once the file is open. No script
    // may run in between, or it could be given the same slot.
    for (int32_t i = 1; i < kFileSlots; ++i) {
        if (s_binaryOpen[i]) continue;
        if (s_binary[i].handle) LoadSave_FClose(s_binary[i].handle);
        MM_Free(s_binary[i].path);
        s_binary[i] = {};
        return i;
    }
    Error_Report("Cannot open another file (maximum exceeded).");
    return -1;
}

// Works like TakeBinarySlot, with TEXT_CLOSED as the sign of a free slot. OpenText sets the state
// that reserves it.
int32_t TakeTextSlot() {
    for (int32_t i = 1; i < kFileSlots; ++i) {
        if (s_textState[i] != TEXT_CLOSED) continue;
        if (s_text[i].handle) LoadSave_FClose(s_text[i].handle);
        MM_Free(s_text[i].path);
        s_text[i] = {};
        return i;
    }
    Error_Report("Cannot open another file (maximum exceeded).");
    return -1;
}

// The save-area path when the file is there, else the bundle path when it is there. False (the
// destination holding the save-area path, or empty when refused) when it is in neither.
bool FindExisting(const char* name, char* path) {
    // The save area is asked first, so a file written by the game hides a bundled one of the same
    // name.
    if (LoadSave_SaveFileExists(name)) return LoadSave_MapSavePath(path, name) == 0;
    if (LoadSave_BundleFileExists(name)) {
        LoadSave_MapBundlePath(path, name);
        return true;
    }
    // Filled in although nothing was found, because a caller about to create the file needs to
    // know where it goes.
    LoadSave_MapSavePath(path, name);
    return false;
}

// An empty path is what a refused mapping leaves, and it is rejected before stat. stat follows
// links, so a link to a directory counts as one.
bool IsDirectoryPath(const char* path) {
    struct stat info;
    return path[0] && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// Writes a handle back; a write-back that failed is reported on the console.
// Closes the slot's handle, which is cleared first: the close's write-back may raise when memory runs
// out, and the slot must not keep the handle the close freed.
void CloseHandle(LoadSaveFile*& handle, const char* path) {
    LoadSaveFile* closing = handle;
    handle = nullptr;
    if (closing && !LoadSave_FClose(closing)) ConsoleChannel.Printf("Error writing file %s\n", path ? path : "");
}

// ---------------------------------------------------------------------------------------------
// Binary files
// ---------------------------------------------------------------------------------------------

// The open slot the argument names, or -1 after raising the message.
int32_t BinarySlotArg(const RValue* args, const char* message) {
    // The range is tested before the number is used as an index. Slot 0 and closed slots get the
    // caller's message.
    int32_t file = PZGI32(args, 0);
    if (file < 1 || file >= kFileSlots || !s_binaryOpen[file]) {
        Error_ReportText(message);
        return -1;
    }
    return file;
}

void F_FileBinOpen(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The result stays -1 unless the end of the function is reached.
    SetReal(result, -1);
    const char* name = PathArg(args, 0);
    int32_t mode = PZGI32(args, 1);
    int32_t slot = TakeBinarySlot();
    // A missing name may return after the slot was taken, since the slot is not marked as used
    // yet.
    if (slot < 0 || !name) return;
    char path[LOADSAVE_PATH_SIZE];
    // The return value is not needed: a new file to be written is in neither root yet, and for
    // reading a missing file shows up as a failed open.
    FindExisting(name, path);
    if (!path[0]) {
        ConsoleChannel.Printf("Error opening binary file %s\n", name);
        return;
    }
    const char* modeText = mode == 0 ? "rb" : mode == 1 ? "wb" : "rw";
    if (mode != 0) {
        // Writes land in the save area: its folder is made there, never in the bundle.
        char savePath[LOADSAVE_PATH_SIZE];
        if (LoadSave_MapSavePath(savePath, path) != 0) {
            ConsoleChannel.Printf("Error opening binary file %s\n", name);
            return;
        }
        // The folder has to be there before the open that creates the file in it.
        File_CreateDirectoryForPath(savePath);
    }
    LoadSaveFile* handle = LoadSave_FOpen(path, modeText);
    if (!handle) {
        ConsoleChannel.Printf("Error opening binary file %s\n", name);
        return;
    }
    s_binary[slot] = {String_Duplicate(path), mode, handle};
    s_binaryOpen[slot] = 1;
    SetReal(result, slot);
}

// Empties an open file in place: the handle is closed and the same path is opened again with its
// contents discarded, while the slot number stays valid for the script.
void F_FileBinRewrite(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    int32_t file = BinarySlotArg(args, "Trying to rewrite unopened file.");
    if (file < 0) return;
    BinaryFileSlot& slot = s_binary[file];
    CloseHandle(slot.handle, slot.path);
    // May give null. The slot then stays in use without a handle: position, size and seek do
    // nothing, reading a byte raises and writing is dropped.
    slot.handle = LoadSave_FOpen(slot.path, "wb+");
    // From now on the slot counts as write-only, so reading a byte raises an error.
    slot.mode = 1;
}

void F_FileBinClose(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    int32_t file = BinarySlotArg(args, "Trying to close unopened file.");
    if (file < 0) return;
    BinaryFileSlot& slot = s_binary[file];
    // Comes before the path is freed, since a failed write-back is reported with that path.
    CloseHandle(slot.handle, slot.path);
    MM_Free(slot.path);
    slot = {};
    s_binaryOpen[file] = 0;
}

void F_FileBinPosition(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    int32_t file = BinarySlotArg(args, "File is not opened.");
    // Without a handle the result is left as it came in.
    if (file < 0 || !s_binary[file].handle) return;
    SetReal(result, LoadSave_FTell(s_binary[file].handle));
}

void F_FileBinSize(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    int32_t file = BinarySlotArg(args, "File is not opened.");
    if (file < 0 || !s_binary[file].handle) return;
    LoadSaveFile* handle = s_binary[file].handle;
    int32_t was = LoadSave_FTell(handle);
    // Seeking to the end (origin 2) returns the position there, which is the size. The old
    // position, saved above, is then restored from the start (origin 0), so asking for the size
    // does not disturb reading or writing.
    int32_t size = LoadSave_FSeek(handle, 0, 2);
    LoadSave_FSeek(handle, was, 0);
    SetReal(result, size);
}

// The value arguments are converted before the file is looked up: a conversion may run script that
// closes the file.
void F_FileBinSeek(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    int32_t position = PZGI32(args, 1);
    int32_t file = BinarySlotArg(args, "File is not opened.");
    if (file < 0 || !s_binary[file].handle) return;
    // Negative positions are taken as 0; the origin 0 means from the start of the file.
    LoadSave_FSeek(s_binary[file].handle, position < 0 ? 0 : position, 0);
}

void F_FileBinReadByte(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    int32_t file = BinarySlotArg(args, "File is not opened.");
    if (file < 0) return;
    // Set ahead of the checks, so a read that raises leaves 0 as the result.
    SetReal(result, 0);
    BinaryFileSlot& slot = s_binary[file];
    // Three cases raise the same error: a write-only slot, a slot whose reopening failed, and a
    // position at the end of the file.
    if (slot.mode == 1 || !slot.handle || LoadSave_FEof(slot.handle)) {
        Error_Report("Error reading byte.");
        return;
    }
    // The handle's reader gives -1 for byte 0xFF, the same as for the end. The end was ruled out
    // above, so the mask turns that -1 back into 255.
    SetReal(result, LoadSave_FGetc(slot.handle) & 0xFF);
}

void F_FileBinWriteByte(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    // Keeps the low eight bits: 256 is written as 0 and -1 as 255.
    uint8_t byte = uint8_t(PZGI32(args, 1));
    int32_t file = BinarySlotArg(args, "File is not opened.");
    if (file < 0) return;
    BinaryFileSlot& slot = s_binary[file];
    // A slot opened for reading ignores the write without raising an error.
    if (slot.mode != 0 && slot.handle) LoadSave_FWrite(&byte, 1, 1, slot.handle);
}

// ---------------------------------------------------------------------------------------------
// Text files
// ---------------------------------------------------------------------------------------------

LoadSaveFile* TextHandle(const RValue* args, int32_t state) {
    // Common entry of the text built-ins. The slot has to be in range, in the wanted state and
    // have a handle; otherwise the error fits the direction asked for and null tells the caller to
    // stop.
    int32_t file = PZGI32(args, 0);
    if (file < 1 || file >= kFileSlots || s_textState[file] != state || !s_text[file].handle) {
        Error_ReportText(state == TEXT_READING ? "File is not opened for reading." : "File not opened for writing.");
        return nullptr;
    }
    return s_text[file].handle;
}

// Last step of the four text openers. It takes over the handle, stores a copy of the path, and
// only then marks the slot as in use and returns its number.
void OpenText(RValue* result, int32_t slot, const char* path, LoadSaveFile* handle, int32_t state) {
    char* copy = nullptr;
    try {
        copy = String_Duplicate(path);
    } catch (...) {
        // A refused copy raises: the handle, in no slot, closes without storing anything.
        handle->writing = false;
        LoadSave_FClose(handle);
        throw;
    }
    // Written after the copy succeeded, so a raised error leaves the slot closed and empty.
    s_text[slot] = {copy, handle};
    s_textState[slot] = state;
    SetReal(result, slot);
}

void F_FileTextOpenFromString(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetReal(result, -1);
    int32_t slot = TakeTextSlot();
    if (slot < 0) return;
    if (args[0].Kind() != KIND_STRING) {
        ConsoleChannel.Print("ERROR!!! :: wrong type for filename\n");
        return;
    }
    const char* text = RValue_GetText(&args[0]);
    if (!text) text = "";
    // The length comes from strlen, so the file ends at the text's first zero byte.
    LoadSaveFile* handle = LoadSave_FOpenMemory(text, strlen(text));
    // The label takes the place of a path in messages. The state is reading, so the write
    // built-ins refuse this slot.
    if (handle) OpenText(result, slot, "FileFromString", handle, TEXT_READING);
}

void F_FileTextOpenRead(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetReal(result, -1);
    // The name first: its toString may open a text file itself, which takes the slot free now.
    const char* name = PathArg(args, 0);
    int32_t slot = TakeTextSlot();
    if (slot < 0 || !name) return;
    char path[LOADSAVE_PATH_SIZE];
    // A file in neither root fails here with the name the script gave, whereas a file that is
    // there but does not open is reported below with its full path.
    if (!FindExisting(name, path)) {
        ConsoleChannel.Printf("ERROR!!! :: Failed to open file: %s\n", name);
        return;
    }
    LoadSaveFile* handle = LoadSave_FOpen(path, "rt");
    if (!handle) {
        ConsoleChannel.Printf("ERROR!!! :: Failed to open file: %s\n", path);
        return;
    }
    OpenText(result, slot, path, handle, TEXT_READING);
}

void F_FileTextOpenWrite(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetReal(result, -1);
    // The name first: its toString may open a text file itself, which takes the slot free now.
    const char* name = PathArg(args, 0);
    int32_t slot = TakeTextSlot();
    if (slot < 0 || !name) return;
    char path[LOADSAVE_PATH_SIZE];
    LoadSaveFile* handle = nullptr;
    // A refused mapping leaves handle null, so it shares the error branch below with a failed
    // open.
    if (LoadSave_MapSavePath(path, name) == 0) {
        File_CreateDirectoryForPath(path);
        handle = LoadSave_FOpen(path, "w");
    }
    if (!handle) {
        // The path is empty when the mapping was refused, and the name is printed instead.
        ConsoleChannel.Printf("ERROR!!! :: Failed to open file: %s\n", path[0] ? path : name);
        return;
    }
    OpenText(result, slot, path, handle, TEXT_WRITING);
}

void F_FileTextOpenAppend(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetReal(result, -1);
    // The name first: its toString may open a text file itself, which takes the slot free now.
    const char* name = PathArg(args, 0);
    int32_t slot = TakeTextSlot();
    if (slot < 0 || !name) return;
    char path[LOADSAVE_PATH_SIZE];
    LoadSaveFile* handle = nullptr;
    if (LoadSave_MapSavePath(path, name) == 0) {
        // A file only in the bundle is copied to the save area first, then appended to there.
        if (!LoadSave_SaveFileExists(name) && LoadSave_BundleFileExists(name)) {
            char bundlePath[LOADSAVE_PATH_SIZE];
            LoadSave_MapBundlePath(bundlePath, name);
            uint32_t length = 0;
            // If the bundled file gives no bytes, the copy is skipped and the appending open below
            // proceeds without the bundled content.
            uint8_t* bytes = LoadSave_ReadWholeFile(bundlePath, &length);
            // Has to come before the open: an appending open would create an empty file, and the
            // bundled text would be missing from its start.
            if (bytes) LoadSave_WriteFile(path, bytes, length);
            MM_Free(bytes);
        }
        File_CreateDirectoryForPath(path);
        handle = LoadSave_FOpen(path, "a+");
    }
    if (!handle) {
        ConsoleChannel.Printf("ERROR!!! :: Failed to open file: %s\n", path[0] ? path : name);
        return;
    }
    // Marked for writing even though the mode string allows reading as well, so the text readers
    // raise an error for this slot.
    OpenText(result, slot, path, handle, TEXT_WRITING);
}

// Raises for a number outside 1 to 31, while closing a slot in range that is already closed does
// nothing.
void F_FileTextClose(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    int32_t file = PZGI32(args, 0);
    if (file < 1 || file >= kFileSlots) {
        Error_Report("Trying to close text file that has not been opened.");
        return;
    }
    if (s_textState[file] == TEXT_READING || s_textState[file] == TEXT_WRITING) {
        CloseHandle(s_text[file].handle, s_text[file].path);
        MM_Free(s_text[file].path);
        // Cleared at once, so that a later open or the set-up does not free the same path again.
        s_text[file] = {};
    }
    s_textState[file] = TEXT_CLOSED;
}

// Reads up to a CR or LF (left unread) or the end.
void F_FileTextReadString(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // For a file holding "ab", a line end and "cd", the first call gives "ab" and a second gives
    // an empty text, since it stops at the same line end. file_text_readln has to consume that
    // line end before "cd" can be read.
    LoadSaveFile* handle = TextHandle(args, TEXT_READING);
    if (!handle) return;
    FileTextBuilder text;
    while (!LoadSave_FEof(handle)) {
        int32_t c = LoadSave_FGetc(handle);
        if (c == '\r' || c == '\n') {
            // One step back from the current position (origin 1) puts the line end in front of the
            // next reader.
            LoadSave_FSeek(handle, -1, 1);
            break;
        }
        if (c != -1 && !text.Put(char(c))) break;  // 0xFF is the end marker and never stored
    }
    RValue_SetString(result, text.Text());
}

// The rest of the line with its line end.
void F_FileTextReadln(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Unlike the string reader, this consumes the line end, and a carriage return is stored like
    // any other character: after "ab" was read, a CR LF pair comes back as a two-character text.
    LoadSaveFile* handle = TextHandle(args, TEXT_READING);
    if (!handle) return;
    FileTextBuilder text;
    while (!LoadSave_FEof(handle)) {
        int32_t c = LoadSave_FGetc(handle);
        // Stored before the test for the line feed, so the result includes it. If memory runs out,
        // the line is returned as far as it was gathered.
        if (c != -1 && !text.Put(char(c))) break;
        if (c == '\n') break;
    }
    RValue_SetString(result, text.Text());
}

void F_FileTextReadReal(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    LoadSaveFile* handle = TextHandle(args, TEXT_READING);
    if (!handle) return;
    // The value handed back if the reader stores no number.
    double value = 0.0;
    LoadSave_FReadReal(handle, &value);
    SetReal(result, value);
}

void F_FileTextEof(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // When the slot is not open for reading, TextHandle raises the error and the result is left
    // untouched.
    LoadSaveFile* handle = TextHandle(args, TEXT_READING);
    if (handle) SetReal(result, LoadSave_FEof(handle) ? 1 : 0);
}

void F_FileTextEoln(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    LoadSaveFile* handle = TextHandle(args, TEXT_READING);
    if (handle) SetReal(result, LoadSave_FEoln(handle) ? 1 : 0);
}

// The value is converted before the file is looked up: its toString may close the file.
void F_FileTextWriteString(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    // Strings are used directly, and other kinds are converted to text.
    const char* text = args[1].Kind() == KIND_STRING ? RValue_GetText(&args[1]) : PZGS(args, 1);
    LoadSaveFile* handle = TextHandle(args, TEXT_WRITING);
    if (!handle) return;
    if (text) LoadSave_FPuts(handle, text);
}

void F_FileTextWriteReal(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    char text[64];
    // The trailing space separates numbers written one after another. %g keeps six significant
    // digits: 0.5 is written as "0.5 " and 1234567 as "1.23457e+06 ". The longest such text is far
    // shorter than the buffer.
    snprintf(text, sizeof text, "%g ", PZGR(args, 1));
    LoadSaveFile* handle = TextHandle(args, TEXT_WRITING);
    if (!handle) return;
    LoadSave_FPuts(handle, text);
}

void F_FileTextWriteln(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    LoadSaveFile* handle = TextHandle(args, TEXT_WRITING);
    // A single line feed, which is where file_text_readln ends a line.
    if (handle) LoadSave_FPuts(handle, "\n");
}

// ---------------------------------------------------------------------------------------------
// Files and directories
// ---------------------------------------------------------------------------------------------

void F_FileExists(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* name = PathArg(args, 0);
    // Either root will do, so a bundled file exists for the script although file_delete cannot
    // remove it.
    SetReal(result, name && (LoadSave_BundleFileExists(name) || LoadSave_SaveFileExists(name)) ? 1 : 0);
}

void F_FileDelete(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetReal(result, 0);
    const char* name = PathArg(args, 0);
    char path[LOADSAVE_PATH_SIZE];
    // Looks in the save area alone. When a bundled file has the same name, deleting the saved one
    // makes the bundled one visible again.
    if (name && LoadSave_SaveFileExists(name) && LoadSave_MapSavePath(path, name) == 0)
        SetReal(result, remove(path) == 0 ? 1 : 0);
}

void F_FileRename(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* from = PathArg(args, 0);
    const char* to = PathArg(args, 1);
    // A source that is missing from the save area leaves the result untouched, while a failure
    // after this point gives 0.
    if (!from || !LoadSave_SaveFileExists(from)) return;
    char fromPath[LOADSAVE_PATH_SIZE], toPath[LOADSAVE_PATH_SIZE];
    // Both names are mapped into the save area, so a bundled file cannot be moved. rename replaces
    // a file that already has the new name.
    bool ok = to && LoadSave_MapSavePath(fromPath, from) == 0 && LoadSave_MapSavePath(toPath, to) == 0 &&
              rename(fromPath, toPath) == 0;
    SetReal(result, ok ? 1 : 0);
}

void F_FileCopy(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The result is -1 for failure and 0 for success, not the 0 and 1 of delete and rename.
    SetReal(result, -1);
    const char* source = PathArg(args, 0);
    const char* destination = PathArg(args, 1);
    if (!source || !destination) return;
    char sourcePath[LOADSAVE_PATH_SIZE];
    uint32_t length = 0;
    uint8_t* bytes = nullptr;
    if (FindExisting(source, sourcePath)) bytes = LoadSave_ReadWholeFile(sourcePath, &length);
    // Second attempt for a source found in neither root or whose bytes could not be read: the
    // bundle is asked by the original name.
    if (!bytes) bytes = LoadSave_ReadBundleFile(source, &length);
    if (!bytes) {
        ConsoleChannel.Printf("Unable to open source file %s\n", source);
        return;
    }
    const MMOwned<uint8_t> owned(bytes);  // freed however the write ends (it may raise)
    // The copy replaces the destination only once it is whole.
    if (LoadSave_WriteFile(destination, bytes, length)) SetReal(result, 0);
    else ConsoleChannel.Printf("Unable to open destination file %s\n", destination);
}

void F_DirectoryExists(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* name = PathArg(args, 0);
    char path[LOADSAVE_PATH_SIZE];
    bool found = false;
    if (name) {
        found = LoadSave_MapSavePath(path, name) == 0 && IsDirectoryPath(path);
        // The bundle is tried when the save area has no such directory or its mapping was refused.
        if (!found) {
            LoadSave_MapBundlePath(path, name);
            found = IsDirectoryPath(path);
        }
    }
    SetReal(result, found ? 1 : 0);
}

void F_DirectoryCreate(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* name = PathArg(args, 0);
    char path[LOADSAVE_PATH_SIZE];
    // Each step needs the one before it: && keeps path from being used when the name is missing or
    // its mapping was refused. The last test confirms that a directory, not a file, stands at the
    // path.
    bool made = name && LoadSave_MapSavePath(path, name) == 0 && Path_CreateDirectories(path) && IsDirectoryPath(path);
    SetReal(result, made ? 1 : 0);
}

// Maps the name and removes nothing: directories of the save area are never destroyed.
void F_DirectoryDestroy(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* name = PathArg(args, 0);
    char path[LOADSAVE_PATH_SIZE];
    if (name) LoadSave_MapSavePath(path, name);
}

// Resets the count along with the pointers, so a second call, such as closing a search twice,
// finds nothing to free.
void ClearFindList() {
    for (int32_t i = 0; i < s_find.count; ++i) MM_Free(s_find.names[i]);
    MM_Free(s_find.names);
    s_find = {};
}

// Found names in composed UTF-8 (the file system may hand them over decomposed).
struct NameComposer {
    // The macOS file system may store an accented letter as a base letter plus a mark, which would
    // not compare equal to a script's text. Without this converter, names pass through unchanged.
    iconv_t converter = iconv_open("UTF-8", "UTF-8-MAC");
    ~NameComposer() {
        if (converter != iconv_t(-1)) iconv_close(converter);
    }
    // Gives a new memory-manager text that the caller has to free, or null when memory runs out.
    char* Compose(const char* name) {
        size_t n = strlen(name);
        if (converter == iconv_t(-1)) return String_Duplicate(name);
        // Three bytes of room for each input byte, plus one that is held back from iconv below for
        // the terminator.
        size_t room = n * 3 + 1;
        char* out = static_cast<char*>(MM_Alloc(room));
        if (!out) return nullptr;
        char* in = const_cast<char*>(name);
        char* at = out;
        size_t inLeft = n, outLeft = room - 1;
        // Returns the converter to its initial state, as one converter serves all names of a
        // search and an earlier name may have failed halfway.
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
        if (iconv(converter, &in, &inLeft, &at, &outLeft) == size_t(-1)) {
            // Part of the name may be converted by now, so the buffer is dropped and the name is
            // listed exactly as the file system gave it.
            MM_Free(out);
            return String_Duplicate(name);
        }
        *at = 0;
        return out;
    }
};

// The root a search walks: the wildcard matcher opens only directories that stay inside it, and
// never hands back "." or "..", so no pattern climbs out (".?" cannot match "..").
bool (*s_searchInside)(const char* path) = nullptr;
// An error the root's check raised (memory running out) may not cross the matcher's frames: the
// directory is refused, and the error is raised again once the matcher has returned.
std::exception_ptr s_searchRaised;

void* SearchOpenDirectory(const char* path) {
    bool inside = false;
    try {
        inside = s_searchInside && s_searchInside(path);
    } catch (...) {
        s_searchRaised = std::current_exception();
    }
    if (!inside) {
        // glob treats this as an unreadable directory and, as no flag asks it to stop on errors,
        // goes on with the others.
        errno = EACCES;
        return nullptr;
    }
    return opendir(path);
}

struct dirent* SearchReadDirectory(void* directory) {
    for (;;) {
        struct dirent* entry = readdir(static_cast<DIR*>(directory));
        if (!entry) return nullptr;
        const char* n = entry->d_name;
        // Rejects exactly "." and ".."; other names with leading dots, such as "..a", pass.
        if (!(n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))) return entry;
    }
}

// glob passes its directories around as untyped pointers; this one came from opendir in
// SearchOpenDirectory.
void SearchCloseDirectory(void* directory) { closedir(static_cast<DIR*>(directory)); }
int SearchLstat(const char* __restrict path, struct stat* __restrict info) { return lstat(path, info); }
int SearchStat(const char* __restrict path, struct stat* __restrict info) { return stat(path, info); }

// Adds the last path component of each accepted match to s_find. It is called once per root, and
// names that are already listed are skipped, so the order of the calls decides the order of the
// list.
void AddFoundNames(const char* pattern, bool (*inside)(const char*), NameComposer& composer) {
    // An empty pattern is what a refused mapping leaves, so that root contributes nothing.
    if (!pattern[0]) return;
    glob_t found{};
    found.gl_opendir = SearchOpenDirectory;
    found.gl_readdir = SearchReadDirectory;
    found.gl_closedir = SearchCloseDirectory;
    found.gl_lstat = SearchLstat;
    found.gl_stat = SearchStat;
    // The matcher's callbacks receive no context of ours, so the root check reaches them through
    // this variable. It is set just for the duration of glob.
    s_searchInside = inside;
    int rc = glob(pattern, GLOB_ALTDIRFUNC, nullptr, &found);
    s_searchInside = nullptr;
    // Frees the matches on each way out of the function, including the rethrow just below and a
    // raise while a name is composed.
    struct Found {
        glob_t* found;
        ~Found() { globfree(found); }
    } freeFound{&found};
    // exchange empties the stored error before raising it; otherwise the next search would raise
    // it again.
    if (s_searchRaised) std::rethrow_exception(std::exchange(s_searchRaised, nullptr));
    // A non-zero code includes the ordinary case of no match, which is not an error here.
    if (rc == 0) {
        for (size_t i = 0; i < found.gl_pathc; ++i) {
            const char* match = found.gl_pathv[i];
            // A match that is a link out of the root, or the temporary file of a write, is not listed.
            if (!inside(match) || LoadSave_IsWriteTemporary(match)) continue;
            const char* slash = strrchr(match, '/');
            char* name = composer.Compose(slash ? slash + 1 : match);
            if (!name) continue;
            bool skip = strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
            // Compares the composed names, so a file that is in both the save area and the bundle
            // appears once.
            for (int32_t k = 0; k < s_find.count && !skip; ++k) skip = strcmp(s_find.names[k], name) == 0;
            MMOwned<char> owned(name);  // freed if the list's growth raises
            // A duplicate does not grow the list: grown stays null, the loop moves on and owned
            // frees the name.
            char** grown = skip ? nullptr : static_cast<char**>(MM_ReAlloc(s_find.names, sizeof(char*) * size_t(s_find.count + 1)));
            if (!grown) continue;
            s_find.names = grown;
            // Ownership passes to the list only after the array has room for the name.
            s_find.names[s_find.count++] = owned.release();
        }
    }
}

void F_FileFindFirst(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetString(result, "");
    // Drops the results of the previous search, so that a search without matches leaves no old
    // names for file_find_next.
    ClearFindList();
    const char* pattern = PathArg(args, 0);
    PZGI32(args, 1);  // the attributes are read and not used
    if (!pattern) return;
    char savePattern[LOADSAVE_PATH_SIZE], bundlePattern[LOADSAVE_PATH_SIZE];
    LoadSave_MapSavePath(savePattern, pattern);
    LoadSave_MapBundlePath(bundlePattern, pattern);
    NameComposer composer;
    // The save area comes first, so its names lead the list. Each root is paired with its own
    // check, because a path inside one root need not be inside the other.
    AddFoundNames(savePattern, LoadSave_InsideSaveArea, composer);
    AddFoundNames(bundlePattern, LoadSave_InsideBundle, composer);
    if (s_find.count > 0) {
        s_find.active = true;
        s_find.current = 0;
        RValue_SetString(result, s_find.names[0]);
    }
}

void F_FileFindNext(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetString(result, "");
    // With three names, current goes from 0 to 1 and 2; further calls give an empty text and leave
    // it at 2. After a close, active is false.
    if (!s_find.active || s_find.current + 1 >= s_find.count) return;
    RValue_SetString(result, s_find.names[++s_find.current]);
}

void F_FileFindClose(RValue*, CInstance*, CInstance*, int32_t, RValue*) { ClearFindList(); }

void F_FileAttributes(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { SetReal(result, 0); }

// ---------------------------------------------------------------------------------------------
// File names
// ---------------------------------------------------------------------------------------------

void F_FilenameName(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetOwnedText(result, Path_GetFileName(PathArg(args, 0)));
}

void F_FilenameDrive(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* path = PathArg(args, 0);
    // A missing path gives an empty text.
    SetOwnedText(result, path ? Platform_GetDrive(path) : nullptr);
}

void F_FilenameExt(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetOwnedText(result, Path_GetExtension(PathArg(args, 0)));
}

// The directory part of a bare name: that of its save-area path when the file is there, else of
// its bundle path when it is there, else the empty text.
char* DirectoryOfExisting(const char* name) {
    // Returns an owned text in both cases, so the callers can treat it like the result of
    // Path_GetDirectory.
    char path[LOADSAVE_PATH_SIZE];
    if (!FindExisting(name, path)) return String_Duplicate("");
    return Path_GetDirectory(path, 1);
}

void F_FilenamePath(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* path = PathArg(args, 0);
    if (!path) {
        // Raises the error and leaves the result unset, whereas an empty path below is accepted
        // and gives an empty text.
        Error_Report("null string passed to filename_path");
        return;
    }
    if (!*path) {
        RValue_SetString(result, "");
        return;
    }
    char* directory = Path_GetDirectory(path, 1);
    // No directory in the path means a bare file name, which is then looked up in the two roots.
    // The empty text is freed before its pointer is replaced.
    if (directory && !directory[0]) {
        MM_Free(directory);
        directory = DirectoryOfExisting(path);
    }
    size_t n = directory ? strlen(directory) : 0;
    // The result ends in a separator, so a file name can be appended directly: "saves" becomes
    // "saves/". An empty directory stays empty, as a slash would turn it into the root.
    if (n > 0 && directory[n - 1] != '/' && directory[n - 1] != '\\') {
        // Room for the slash and the terminator. If the growth fails, the directory is returned
        // without the slash.
        char* longer = static_cast<char*>(MM_ReAlloc(directory, n + 2));
        if (longer) {
            directory = longer;
            directory[n] = '/';
            directory[n + 1] = 0;
        }
    }
    SetOwnedText(result, directory);
}

void F_FilenameDir(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* path = PathArg(args, 0);
    if (!path) {
        Error_Report("null string passed to filename_dir");
        return;
    }
    char* directory = Path_GetDirectory(path, 0);
    if (directory && !directory[0]) {
        MM_Free(directory);
        // An empty path is not looked up in the roots.
        directory = *path ? DirectoryOfExisting(path) : String_Duplicate("");
    }
    size_t n = directory ? strlen(directory) : 0;
    // Removes one closing separator, the opposite of filename_path. The length test keeps a lone
    // "/" as it is.
    if (n >= 2 && (directory[n - 1] == '/' || directory[n - 1] == '\\')) directory[n - 1] = 0;
    SetOwnedText(result, directory);
}

void F_FilenameChangeExt(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* path = PathArg(args, 0);
    if (!path) {
        RValue_SetString(result, "");
        return;
    }
    const char* extension = PathArg(args, 1);
    if (!extension) extension = "";
    const char* dot = strrchr(path, '.');
    size_t keep = dot ? size_t(dot - path) : strlen(path);
    // "save" with "bak" has no dot, so one is added: 4 + 1 + 3 = 8 characters, "save.bak".
    // "save.txt" with ".bak" keeps 4 characters, and the extension brings its own dot.
    bool addDot = !dot && extension[0] && extension[0] != '.';
    size_t n = keep + (addDot ? 1 : 0) + strlen(extension);
    char* text = static_cast<char*>(MM_Alloc(n + 1));
    if (!text) return;
    // The precision in %.*s copies just the kept part of the path.
    snprintf(text, n + 1, "%.*s%s%s", int(keep), path, addDot ? "." : "", extension);
    SetOwnedText(result, text);
}

// ---------------------------------------------------------------------------------------------
// Parameters and environment
// ---------------------------------------------------------------------------------------------

void F_ParameterCount(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { SetReal(result, s_parameterCount); }

void F_ParameterString(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    char* text = nullptr;
    // An index outside the list gives null, which SetOwnedText turns into an empty text.
    Parameter_GetString(&text, PZGI32(args, 0));
    SetOwnedText(result, text);
}

void F_EnvironmentGetVariable(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetOwnedText(result, Platform_GetEnvironmentVariable(PZGS(args, 0)));
}

// ---------------------------------------------------------------------------------------------
// INI files
// ---------------------------------------------------------------------------------------------

void CloseIni() {
    if (!s_ini) return;
    // WriteText returns a text that ini_close gives to the script; nobody needs it here, so it is
    // freed. The call has to come before the object is deleted.
    MM_Free(s_ini->WriteText());
    delete s_ini;
    s_ini = nullptr;
}

// Raises the given message when no INI file is open, and still returns null, so callers have to
// test the result.
IniFile* IniOrRaise(const char* message) {
    if (!s_ini) Error_ReportText(message);
    return s_ini;
}

constexpr const char* kIniRead = "Trying to read from undefined INI file";
constexpr const char* kIniWrite = "Trying to write to undefined INI file";
constexpr const char* kIniChange = "Trying to change undefined INI file";

void F_IniOpen(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* name = PathArg(args, 0);
    // A missing or empty name leaves the INI file that is open now untouched.
    if (!name || !*name) return;
    // Runs after the name was converted and accepted, so the previous file is finished before the
    // new one is loaded.
    CloseIni();
    s_ini = new IniFile(name, true);
}

void F_IniOpenFromString(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* text = PathArg(args, 0);
    // Here the open file is closed even if the text is missing, and an INI file with empty content
    // takes its place.
    CloseIni();
    s_ini = new IniFile(text ? text : "");
}

void F_IniClose(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    if (!s_ini) {
        // Closing without an open file is not an error; the script gets an empty text.
        RValue_SetString(result, "");
        return;
    }
    SetOwnedText(result, s_ini->WriteText());
    delete s_ini;
    s_ini = nullptr;
}

// The ini built-ins convert their arguments before they look at the open file: a toString may close it.
void F_IniReadString(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The first test avoids running conversions when nothing is open. The second, after them,
    // fetches the pointer afresh, because a pointer taken now could be deleted by the time it is
    // used.
    if (!IniOrRaise(kIniRead)) return;
    const char* section = PZGS(args, 0);
    const char* name = PZGS(args, 1);
    const char* fallback = PZGS(args, 2);
    IniFile* ini = IniOrRaise(kIniRead);
    if (!ini) return;
    IniKey* key = ini->FindKey(section, name);
    // An empty value still counts as found: the fallback is used only when the key itself is
    // missing.
    RValue_SetString(result, key ? key->value : fallback);
}

void F_IniReadReal(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    if (!IniOrRaise(kIniRead)) {
        // Reached after the error was raised. The fallback is still stored, unlike in the string
        // reader, which leaves its result untouched.
        SetReal(result, PZGR(args, 2));
        return;
    }
    const char* section = PZGS(args, 0);
    const char* name = PZGS(args, 1);
    double fallback = PZGR(args, 2);
    IniFile* ini = IniOrRaise(kIniRead);
    if (!ini) return;
    IniKey* key = ini->FindKey(section, name);
    // atof reads the leading number and gives 0 when there is none, so a key holding "abc" yields
    // 0 and not the fallback.
    SetReal(result, key ? atof(key->value) : fallback);
}

// Shared by the two writers. It looks up the INI file itself, because its arguments were converted
// just before the call and may have closed the file.
void WriteIni(const char* section, const char* key, const char* value) {
    IniFile* ini = IniOrRaise(kIniWrite);
    if (!ini) return;
    if (!ini->WriteString(section, key, value)) {
        // Asked after the failure just to name the reason. When the texts are storable, lack of
        // memory is what remains.
        const char* why = IniFile_CheckStorable(section, key, value);
        ConsoleChannel.Printf("INI: [%s] %s not written: %s\n", section, key, why ? why : "out of memory");
    }
}

void F_IniWriteString(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    if (!IniOrRaise(kIniWrite)) return;
    WriteIni(PZGS(args, 0), PZGS(args, 1), PZGS(args, 2));
}

void F_IniWriteReal(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    if (!IniOrRaise(kIniWrite)) return;
    char text[512];
    // Fixed notation with six decimals: 1.5 is stored as "1.500000". The largest double has 309
    // digits before the point, so the buffer holds any value.
    snprintf(text, sizeof text, "%f", PZGR(args, 2));
    WriteIni(PZGS(args, 0), PZGS(args, 1), text);
}

void F_IniKeyExists(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    if (!IniOrRaise(kIniRead)) return;
    const char* section = PZGS(args, 0);
    const char* name = PZGS(args, 1);
    // The file is looked up again after the conversions; if it is gone, the error is raised and
    // the result left untouched.
    if (IniFile* ini = IniOrRaise(kIniRead)) SetReal(result, ini->FindKey(section, name) ? 1 : 0);
}

void F_IniSectionExists(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    if (!IniOrRaise(kIniRead)) return;
    const char* section = PZGS(args, 0);
    if (IniFile* ini = IniOrRaise(kIniRead)) SetReal(result, ini->FindSection(section) ? 1 : 0);
}

void F_IniKeyDelete(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    if (!IniOrRaise(kIniChange)) return;
    const char* section = PZGS(args, 0);
    const char* name = PZGS(args, 1);
    // Uses the pointer fetched after both conversions, for the same reason as the readers.
    if (IniFile* ini = IniOrRaise(kIniChange)) ini->DeleteKey(section, name);
}

void F_IniSectionDelete(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    if (!IniOrRaise(kIniChange)) return;
    const char* section = PZGS(args, 0);
    if (IniFile* ini = IniOrRaise(kIniChange)) ini->DeleteSection(section);
}

// ---------------------------------------------------------------------------------------------
// Zip and CSV
// ---------------------------------------------------------------------------------------------

void F_ZipUnzip(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetReal(result, 0);
    const char* archive = PathArg(args, 0);
    const char* destination = PathArg(args, 1);
    if (!archive || !destination) return;
    char archivePath[LOADSAVE_PATH_SIZE], destinationPath[LOADSAVE_PATH_SIZE];
    // The archive may be in either root. If it is in neither, the save-area path goes on to the
    // unzip call, whose result reports the outcome.
    FindExisting(archive, archivePath);
    // Extraction goes into the save area; a refused destination leaves the result at 0.
    if (LoadSave_MapSavePath(destinationPath, destination) != 0) {
        ConsoleChannel.Printf("Unable to unzip into %s\n", destination);
        return;
    }
    SetReal(result, Run_UnzipFile(archivePath, destinationPath, 0, 0, nullptr));
}

void F_LoadCsv(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetReal(result, -1);
    if (args[0].Kind() != KIND_STRING) {
        Error_Report("load_csv - parameter should be a filename");
        return;
    }
    SetReal(result, Csv_LoadToGrid(RValue_GetText(&args[0])));
}

// ---------------------------------------------------------------------------------------------
// The HTTP settings without effect here
// ---------------------------------------------------------------------------------------------

void F_HttpGetRequestCrossorigin(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetString(result, "");
}

void F_HttpSetRequestCrossorigin(RValue*, CInstance*, CInstance*, int32_t, RValue*) {}

struct FileRegistration {
    const char* name;
    BuiltinRoutine entry;
    int32_t argc;
};

// The order fixes the members' indices in the built-in table.
const FileRegistration kFileRegistrations[] = {
    {"file_bin_open", F_FileBinOpen, 2},
    {"file_bin_rewrite", F_FileBinRewrite, 1},
    {"file_bin_close", F_FileBinClose, 1},
    {"file_bin_position", F_FileBinPosition, 1},
    {"file_bin_size", F_FileBinSize, 1},
    {"file_bin_seek", F_FileBinSeek, 2},
    {"file_bin_read_byte", F_FileBinReadByte, 1},
    {"file_bin_write_byte", F_FileBinWriteByte, 2},
    {"file_text_open_from_string", F_FileTextOpenFromString, 1},
    {"file_text_open_read", F_FileTextOpenRead, 1},
    {"file_text_open_write", F_FileTextOpenWrite, 1},
    {"file_text_open_append", F_FileTextOpenAppend, 1},
    {"file_text_close", F_FileTextClose, 1},
    {"file_text_read_string", F_FileTextReadString, 1},
    {"file_text_read_real", F_FileTextReadReal, 1},
    {"file_text_readln", F_FileTextReadln, 1},
    {"file_text_eof", F_FileTextEof, 1},
    {"file_text_eoln", F_FileTextEoln, 1},
    {"file_text_write_string", F_FileTextWriteString, 2},
    {"file_text_write_real", F_FileTextWriteReal, 2},
    {"file_text_writeln", F_FileTextWriteln, 1},
    {"file_exists", F_FileExists, 1},
    {"file_delete", F_FileDelete, 1},
    {"file_rename", F_FileRename, 2},
    {"file_copy", F_FileCopy, 2},
    {"directory_exists", F_DirectoryExists, 1},
    {"directory_create", F_DirectoryCreate, 1},
    {"directory_destroy", F_DirectoryDestroy, 1},
    {"file_find_first", F_FileFindFirst, 2},
    {"file_find_next", F_FileFindNext, 0},
    {"file_find_close", F_FileFindClose, 0},
    {"file_attributes", F_FileAttributes, 2},
    {"filename_name", F_FilenameName, 1},
    {"filename_path", F_FilenamePath, 1},
    {"filename_dir", F_FilenameDir, 1},
    {"filename_drive", F_FilenameDrive, 1},
    {"filename_ext", F_FilenameExt, 1},
    {"filename_change_ext", F_FilenameChangeExt, 2},
    {"parameter_count", F_ParameterCount, 0},
    {"parameter_string", F_ParameterString, 1},
    {"environment_get_variable", F_EnvironmentGetVariable, 1},
    {"ini_open", F_IniOpen, 1},
    {"ini_open_from_string", F_IniOpenFromString, 1},
    {"ini_close", F_IniClose, 0},
    {"ini_read_string", F_IniReadString, 3},
    {"ini_read_real", F_IniReadReal, 3},
    {"ini_write_string", F_IniWriteString, 3},
    {"ini_write_real", F_IniWriteReal, 3},
    {"ini_key_exists", F_IniKeyExists, 2},
    {"ini_section_exists", F_IniSectionExists, 1},
    {"ini_key_delete", F_IniKeyDelete, 2},
    {"ini_section_delete", F_IniSectionDelete, 1},
    {"http_get", F_HttpGet, 1},
    {"http_post_string", F_HttpPostString, 2},
    {"http_get_file", F_HttpGetFile, 2},
    {"http_request", F_HttpRequest, 4},
    {"http_get_request_crossorigin", F_HttpGetRequestCrossorigin, 0},
    {"http_set_request_crossorigin", F_HttpSetRequestCrossorigin, 1},
    {"json_encode", F_JsonEncode, 1},
    {"json_decode", F_JsonDecode, 1},
    {"json_stringify", F_JsonStringify, 1},
    {"json_parse", F_JsonParse, 1},
    {"zip_unzip", F_ZipUnzip, 2},
    {"load_csv", F_LoadCsv, 1},
};
// Guards the built-in indices: a row added or removed here would shift every name registered after
// it, so the build stops until the count is changed on purpose.
static_assert(sizeof kFileRegistrations / sizeof kFileRegistrations[0] == 64, "the family has 64 names");

// Calls a registered built-in by name; false when it is not registered.
bool CallBuiltin(const char* name, RValue* result, int32_t argc, RValue* args) {
    // Looks the name up in the built-in table on each call, so the map routines are reached
    // without a direct dependency on them. On false, the result has not been touched.
    int32_t index = Function_Find(name);
    BuiltinRoutine routine = nullptr;
    BuiltinFunction* entry = nullptr;
    if (index < 0 || !Function_GetInfo(index, &entry, &routine, nullptr) || !routine) return false;
    BuiltinGuard guard;
    BuiltinFunction* previous = g_pCurrentBuiltin;
    // The called built-in becomes the current one while it runs. Restore puts the previous one
    // back even if the routine raises.
    g_pCurrentBuiltin = entry;
    struct Restore {
        BuiltinFunction* previous;
        ~Restore() { g_pCurrentBuiltin = previous; }
    } restore{previous};
    // Called without instances, so this suits built-ins that do not use self or other.
    routine(result, nullptr, nullptr, argc, args);
    return true;
}

void CallMapAdd(int32_t map, const char* key, RValue* value) {
    RValue args[3] = {};
    RValue_SetReal(&args[0], map);
    args[1].kind = KIND_UNDEFINED;
    RValue_SetString(&args[1], key ? key : "");
    // A plain copy of the value's fields that is not freed here; the caller keeps ownership and
    // releases the value after the call.
    args[2] = *value;
    RValue result{};
    result.kind = KIND_UNDEFINED;
    CallBuiltin("ds_map_add", &result, 3, args);
    // Frees what this function made, the result and the key text. The map number is a real and
    // holds nothing to free.
    RValue_Free(&result);
    RValue_Free(&args[1]);
}

}  // namespace

void Function_File_Init() {
    // Starts at slot 0, although it is not handed out, to bring the whole arrays to the same empty
    // state.
    for (int32_t i = 0; i < kFileSlots; ++i) {
        // Handles left from an earlier game are dropped as they are; binary files were written
        // back by the game-end clean-up.
        if (s_binary[i].handle) {
            // With writing off, the close stores nothing, so data from the earlier game cannot
            // reach its file at this point.
            s_binary[i].handle->writing = false;
            LoadSave_FClose(s_binary[i].handle);
        }
        if (s_text[i].handle) {
            s_text[i].handle->writing = false;
            LoadSave_FClose(s_text[i].handle);
        }
        MM_Free(s_binary[i].path);
        MM_Free(s_text[i].path);
        s_binary[i] = {};
        s_text[i] = {};
        s_binaryOpen[i] = 0;
        s_textState[i] = TEXT_CLOSED;
    }
    ClearFindList();
    // Writes cut short by a crash or a kill leave their temporary files; no game code runs yet.
    LoadSave_RemoveWriteOrphans();
    // Comes last, so the names can be called only once the slots and the search list are empty.
    for (const FileRegistration& r : kFileRegistrations) Function_Register(r.name, r.entry, r.argc);
}

void File_CloseAll() {
    for (int32_t i = 0; i < kFileSlots; ++i) {
        // Writes back and closes each open binary file. Text slots are not touched here;
        // Function_File_Init drops their handles without writing.
        if (s_binaryOpen[i] && s_binary[i].handle) CloseHandle(s_binary[i].handle, s_binary[i].path);
        s_binary[i].handle = nullptr;
        MM_Free(s_binary[i].path);
        s_binary[i].path = nullptr;
        s_binaryOpen[i] = 0;
    }
    AsyncQueue_Clear();
}

// Replaces the whole list with copies, so the caller keeps its own texts. A count below 1 or a
// null array just empties the list.
void Parameter_SetList(int32_t count, const char* const* texts) {
    for (int32_t i = 0; i < s_parameterCount; ++i) MM_Free(s_parameters[i]);
    MM_Free(s_parameters);
    s_parameters = nullptr;
    // Reset before the early returns below, so the count does not promise entries that were freed.
    s_parameterCount = 0;
    if (count < 1 || !texts) return;
    // Zeroed, so entries past the count are null until their copies are made.
    s_parameters = static_cast<char**>(MM_AllocZero(sizeof(char*) * size_t(count)));
    if (!s_parameters) return;
    // Counted as each copy is had: a refused copy raises, and the list then holds what it made.
    for (int32_t i = 0; i < count; ++i) {
        s_parameters[i] = String_Duplicate(texts[i] ? texts[i] : "");
        s_parameterCount = i + 1;
    }
}

int32_t Parameter_GetCount() { return s_parameterCount; }

// The returned pointer and *out are the same copy, which the caller frees once. An index outside
// the list gives null in both.
char* Parameter_GetString(char** out, int32_t index) {
    char* text = index >= 0 && index < s_parameterCount ? String_Duplicate(s_parameters[index]) : nullptr;
    if (out) *out = text;
    return text;
}

int32_t DsMap_CallCreate() {
    RValue result{};
    result.kind = KIND_UNDEFINED;
    // -1 tells the caller that no map was made because the built-in is not registered.
    if (!CallBuiltin("ds_map_create", &result, 0, nullptr)) return -1;
    int32_t map = RValue_ToInt32(&result);
    RValue_Free(&result);
    return map;
}

// A real owns no memory, so the value needs no release after the call, unlike in the string
// version.
void DsMap_CallAddReal(int32_t map, const char* key, double value) {
    RValue v{};
    RValue_SetReal(&v, value);
    CallMapAdd(map, key, &v);
}

void DsMap_CallAddString(int32_t map, const char* key, const char* text) {
    RValue v{};
    v.kind = KIND_UNDEFINED;
    RValue_SetString(&v, text ? text : "");
    CallMapAdd(map, key, &v);
    // Freed only after the call has returned, since the argument list inside CallMapAdd refers to
    // the same text.
    RValue_Free(&v);
}
