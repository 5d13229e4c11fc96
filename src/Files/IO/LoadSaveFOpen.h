// Buffered file handles: a game file read whole into a grow buffer when opened, read, written and
// seeked in memory with fopen-like calls, and written back whole to the save area when closed.
#pragma once
#include <cstddef>
#include <cstdint>

class IBuffer;

struct LoadSaveFile {
    IBuffer* contents;    // the file's bytes; its position and size are the handle's
    bool textMode;        // 't' was in the open mode
    char* writeBackName;  // the name as given (mapped with the save-area rule at close); null when read-only
    bool writing;         // 'w', 'a' or '+' was in the open mode
};

// Mode letters: 'r' and 'a' read the existing file (the bundle first, then the save area); 'w', 'a'
// and '+' make the handle writable; 't' skips a leading UTF-8 byte-order mark when reading; every
// other letter is ignored. Null when a file opened only for reading is in neither root.
LoadSaveFile* LoadSave_FOpen(const char* name, const char* mode);
// A read-only handle over a copy of the bytes (no byte-order-mark check).
LoadSaveFile* LoadSave_FOpenMemory(const void* bytes, size_t count);
// Writes a writable handle back (bytes 0 .. used size - 1 as the whole file) and frees the handle.
// 1 when nothing had to be written or the write succeeded; 0 when the write-back failed (the old
// file is then left as it was).
int32_t LoadSave_FClose(LoadSaveFile* file);

int32_t LoadSave_FTell(LoadSaveFile* file);
// whence 0 start, 1 current, 2 end (a positive offset moves back from the end); returns the position.
int32_t LoadSave_FSeek(LoadSaveFile* file, int32_t offset, int32_t whence);
bool LoadSave_FEof(LoadSaveFile* file);
// At the end, or on a CR or LF byte.
bool LoadSave_FEoln(LoadSaveFile* file);
// The next byte sign-extended (-128..127); -1 at the end, where the position still moves one on.
int32_t LoadSave_FGetc(LoadSaveFile* file);
// Skips white space, then parses one number (0 when none); returns the characters parsed.
int32_t LoadSave_FReadReal(LoadSaveFile* file, double* out);
int64_t LoadSave_FRead(void* dest, int64_t elementSize, int64_t count, LoadSaveFile* file);
// Writes the text with every LF not preceded by CR written as CR LF; returns the bytes written.
int64_t LoadSave_FPuts(LoadSaveFile* file, const char* text);
int64_t LoadSave_FWrite(const void* src, int64_t elementSize, int64_t count, LoadSaveFile* file);

// Reads the file whole from the bundle and hands the block (null when missing; the callback owns
// it), its length and the user value to the callback. False, calling nothing, without a name or callback.
using LoadSaveReadCallback = void (*)(uint8_t* block, uint32_t length, void* user);
bool LoadSave_ReadBundleFileThen(const char* name, LoadSaveReadCallback callback, void* user);
