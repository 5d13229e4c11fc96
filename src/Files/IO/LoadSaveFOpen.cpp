// Buffered file handles over grow buffers: open (whole-file read), in-memory reads, writes and
// seeks, and the whole-file write-back on close.
#include "Files/IO/LoadSaveFOpen.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/IO/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "Platform/RValue.h"

namespace {

// Takes the contents: they go with a handle that cannot be had (a refused one may also raise).
LoadSaveFile* NewHandle(IBuffer* contents) {
    LoadSaveFile* file = nullptr;
    try {
        file = static_cast<LoadSaveFile*>(MM_AllocZero(sizeof(LoadSaveFile)));
    } catch (...) {
        Guard_Destroy(contents);
        throw;
    }
    if (!file) {
        Guard_Destroy(contents);
        return nullptr;
    }
    file->contents = contents;
    return file;
}

// A grow buffer holding a copy of the bytes; the spare alignment byte after them stays 0.
IBuffer* BufferOf(const void* bytes, uint32_t count) {
    IBuffer* buffer = new (std::nothrow) CBuffer(int32_t(count), buffer_grow, 1);
    if (!buffer) return nullptr;
    if (count > 0 && buffer->m_size != int32_t(count)) {
        Guard_Destroy(buffer);
        return nullptr;
    }
    if (count > 0) memcpy(buffer->m_data, bytes, count);
    buffer->m_usedSize = int32_t(count);
    buffer->m_position = 0;
    return buffer;
}

bool HasUtf8Mark(const IBuffer* b) {
    return b->m_size >= 3 && b->m_data[0] == 0xEF && b->m_data[1] == 0xBB && b->m_data[2] == 0xBF;
}

// Bytes that may belong to the text of a number (digits, signs, '.', exponent and hexadecimal
// letters, "inf" and "nan" words): the parse never needs to look past them.
bool MayBePartOfNumber(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' ||
           c == '-';
}

bool IsPosixSpace(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

LoadSaveFile* LoadSave_FOpen(const char* name, const char* mode) {
    if (!name || !mode) return nullptr;
    const bool text = strchr(mode, 't') != nullptr;
    const bool read = strchr(mode, 'r') != nullptr;
    const bool append = strchr(mode, 'a') != nullptr;
    const bool writable = strchr(mode, 'w') || append || strchr(mode, '+');

    IBuffer* contents = nullptr;
    if (read || append) {
        uint32_t length = 0;
        // Each root is asked whether it has the file before it is read, so a file found in the save
        // area prints no failed attempt at the bundle.
        uint8_t* block = nullptr;
        if (LoadSave_BundleFileExists(name)) block = LoadSave_ReadBundleFile(name, &length);
        if (!block && LoadSave_SaveFileExists(name)) block = LoadSave_ReadSaveFile(name, &length);
        if (block) {
            const MMOwned<uint8_t> owned(block);  // freed however the copy ends (it may raise)
            contents = BufferOf(block, length);
            if (!contents) return nullptr;
            if (text && HasUtf8Mark(contents)) contents->m_position = 3;
            if (!writable) {
                LoadSaveFile* file = NewHandle(contents);
                if (file) file->textMode = text;
                return file;
            }
            if (append) contents->Seek(2, 0);
        }
    }
    if (!contents) {
        if (!writable) return nullptr;
        contents = BufferOf(nullptr, 0);
        if (!contents) return nullptr;
    }
    int32_t used = contents->m_usedSize > contents->m_position ? contents->m_usedSize : contents->m_position;
    contents->m_usedSize = used < contents->m_size ? used : contents->m_size;

    LoadSaveFile* file = NewHandle(contents);
    if (!file) return nullptr;
    try {
        file->writeBackName = String_Duplicate(name);
    } catch (...) {
        Guard_Destroy(file->contents);  // a refused copy raises: the handle goes with its contents
        MM_Free(file);
        throw;
    }
    if (!file->writeBackName) {
        Guard_Destroy(file->contents);
        MM_Free(file);
        return nullptr;
    }
    file->writing = true;
    file->textMode = text;
    return file;
}

LoadSaveFile* LoadSave_FOpenMemory(const void* bytes, size_t count) {
    if (count > size_t(INT32_MAX) - 512 || (count > 0 && !bytes)) return nullptr;
    IBuffer* contents = BufferOf(bytes, uint32_t(count));
    return contents ? NewHandle(contents) : nullptr;
}

int32_t LoadSave_FClose(LoadSaveFile* file) {
    if (!file) return 0;
    // The handle goes whether or not its write-back raises (memory running out): its owner has let
    // go of it before the close.
    struct Release {
        LoadSaveFile* file;
        ~Release() {
            MM_Free(file->writeBackName);
            Guard_Destroy(file->contents);
            MM_Free(file);
        }
    } release{file};
    int32_t result = 1;
    if (file->writing && file->writeBackName) {
        const IBuffer* b = file->contents;
        result = LoadSave_WriteFile(file->writeBackName, b->m_data, uint32_t(b->m_usedSize > 0 ? b->m_usedSize : 0));
    }
    return result;
}

int32_t LoadSave_FTell(LoadSaveFile* file) { return file->contents->m_position; }

int32_t LoadSave_FSeek(LoadSaveFile* file, int32_t offset, int32_t whence) {
    if (whence >= 0 && whence <= 2) file->contents->Seek(whence, offset);
    return file->contents->m_position;
}

bool LoadSave_FEof(LoadSaveFile* file) { return file->contents->m_position >= file->contents->m_size; }

bool LoadSave_FEoln(LoadSaveFile* file) {
    if (LoadSave_FEof(file)) return true;
    uint8_t c = file->contents->m_data[file->contents->m_position];
    return c == '\r' || c == '\n';
}

int32_t LoadSave_FGetc(LoadSaveFile* file) {
    IBuffer* b = file->contents;
    if (b->m_position < 0 || b->m_position >= b->m_size) {
        b->Seek(1, 1);
        return -1;
    }
    return int32_t(int8_t(b->m_data[b->m_position++]));
}

int32_t LoadSave_FReadReal(LoadSaveFile* file, double* out) {
    IBuffer* b = file->contents;
    *out = 0.0;
    if (b->m_position < 0) b->m_position = 0;
    while (b->m_position < b->m_size && IsPosixSpace(b->m_data[b->m_position])) ++b->m_position;
    // The number is parsed from a terminated copy of the bytes that can belong to it, so the parse
    // never runs past the end of the data.
    int32_t span = 0;
    while (b->m_position + span < b->m_size && MayBePartOfNumber(b->m_data[b->m_position + span])) ++span;
    if (span == 0) return 0;
    char small[128];
    char* copy = span < int32_t(sizeof small) ? small : static_cast<char*>(MM_Alloc(size_t(span) + 1));
    if (!copy) return 0;
    memcpy(copy, b->m_data + b->m_position, size_t(span));
    copy[span] = 0;
    char* end = copy;
    double value = strtod(copy, &end);
    int32_t parsed = int32_t(end - copy);
    if (copy != small) MM_Free(copy);
    if (parsed > 0) *out = value;
    b->m_position += parsed;
    return parsed;
}

int64_t LoadSave_FRead(void* dest, int64_t elementSize, int64_t count, LoadSaveFile* file) {
    return file->contents->ReadRaw(dest, elementSize, count);
}

int64_t LoadSave_FPuts(LoadSaveFile* file, const char* text) {
    if (!text || !*text) return 0;
    int64_t written = 0;
    const char* run = text;
    for (const char* c = text; *c; ++c) {
        if (*c == '\n' && (c == text || c[-1] != '\r')) {
            written += file->contents->WriteRaw(run, 1, c - run);
            written += file->contents->WriteRaw("\r\n", 1, 2);
            run = c + 1;
        }
    }
    written += file->contents->WriteRaw(run, 1, int64_t(strlen(run)));
    return written;
}

int64_t LoadSave_FWrite(const void* src, int64_t elementSize, int64_t count, LoadSaveFile* file) {
    return file->contents->WriteRaw(src, elementSize, count);
}

bool LoadSave_ReadBundleFileThen(const char* name, LoadSaveReadCallback callback, void* user) {
    if (!name || !callback) return false;
    uint32_t length = 0;
    uint8_t* block = LoadSave_ReadBundleFile(name, &length);
    callback(block, length, user);
    return true;
}
