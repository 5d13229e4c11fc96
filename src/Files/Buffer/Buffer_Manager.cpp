// The buffer table (slot search, growth, deletion), the engine-facing buffer operations, the 41 buffer
// built-ins and the asynchronous save/load groups that report through the "Save-Load" event.
#include "Files/Buffer/Buffer_Manager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/IO/LoadSave.h"
#include "Files/Code/Code_Guard.h"
#include "Files/Support/Support_Hold.h"
#include "Files/Support/Support_Registry.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"

Mutex* g_pBufferMutex = nullptr;

namespace {

// ---------------------------------------------------------------------------------------------
// The table
// ---------------------------------------------------------------------------------------------

IBuffer** s_table = nullptr;
int32_t s_capacity = 0;
// No slot below it is empty (changed under the allocation mutex): the search starts there, so a
// frame that makes thousands of buffers does not walk the table once for each of them.
int32_t s_firstFree = 0;

constexpr int32_t kFirstCapacity = 32;
constexpr int32_t kAsyncEventSaveLoad = 72;
// A slot being filled holds this, so that a concurrent slot search passes it by.
IBuffer* const kPlaceholder = reinterpret_cast<IBuffer*>(uintptr_t(1));

Mutex* AllocMutex() {
    static Mutex* s_mutex = new Mutex("Buffer_Alloc");
    return s_mutex;
}

// The lowest empty slot, holding the placeholder on return; -1 when the table cannot grow.
int32_t TakeSlot() {
    MutexLock lock(AllocMutex());
    for (int32_t i = s_firstFree; i < s_capacity; ++i) {
        if (s_table[i] == nullptr) {
            s_table[i] = kPlaceholder;
            s_firstFree = i + 1;
            return i;
        }
    }
    if (s_capacity > INT32_MAX / 2) return -1;
    int32_t grown = s_capacity == 0 ? kFirstCapacity : s_capacity * 2;
    auto** bigger = static_cast<IBuffer**>(MM_ReAlloc(s_table, sizeof(IBuffer*) * size_t(grown)));
    if (bigger == nullptr) return -1;
    memset(bigger + s_capacity, 0, sizeof(IBuffer*) * size_t(grown - s_capacity));
    s_table = bigger;
    int32_t slot = s_capacity;
    s_capacity = grown;
    s_table[slot] = kPlaceholder;
    s_firstFree = slot + 1;
    return slot;
}

// Stores a finished buffer in a new slot; the buffer is deleted and -1 given when no slot is free.
int32_t Publish(IBuffer* buffer) {
    if (buffer == nullptr) return -1;
    int32_t slot = TakeSlot();
    if (slot < 0) {
        Guard_Destroy(buffer);
        return -1;
    }
    s_table[slot] = buffer;
    return slot;
}

bool IsKnownType(int32_t type) { return type >= buffer_fixed && type <= buffer_vbuffer; }

void ReportUnknownType() {
    Error_Report("Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, buffer_vbuffer");
}

// Buffers their owners let go of while holders kept them, until the last holder releases each.
std::vector<IBuffer*>& s_detached = *new std::vector<IBuffer*>;

// A built-in that looked the buffer up may still be running below the script that deleted it.
void DisposeBuffer(IBuffer* buffer) { Guard_Destroy(buffer); }

// Empties the slot; the buffer that was in it (null for an empty or filling slot).
IBuffer* TakeOut(int32_t index) {
    if (index < 0 || index >= s_capacity) return nullptr;
    MutexLock lock(AllocMutex());
    IBuffer* buffer = s_table[index];
    if (buffer == nullptr || buffer == kPlaceholder) return nullptr;
    s_table[index] = nullptr;
    if (index < s_firstFree) s_firstFree = index;
    return buffer;
}

IBuffer* NewBuffer(int32_t size, int32_t type, int32_t alignment) {
    if (type == buffer_fast) return new CFastBuffer(size, alignment);
    return new CBuffer(size, type, alignment);
}

// ---------------------------------------------------------------------------------------------
// Argument helpers
// ---------------------------------------------------------------------------------------------

void SetReal(RValue* result, double value) { RValue_SetReal(result, value); }

// The buffer an index argument names, held until the built-in returns: the conversions of its other
// arguments may run script (toString, valueOf) that deletes it. Raises "Illegal Buffer Index %d" (or
// the given message) and gives an empty hold for a bad one.
Held<IBuffer> ArgBuffer(const RValue* args, int32_t index, const char* message = "Illegal Buffer Index %d") {
    int32_t which = PZGI32(args, index);
    Held<IBuffer> buffer(Buffer_Get(which));
    if (!buffer) Error_Report(message, which);
    return buffer;
}

// The slot named by an argument of a kind that can name one, without any error; -1 otherwise.
int32_t QuietIndex(const RValue* arg) {
    switch (arg->Kind()) {
    case KIND_REAL:
    case KIND_BOOL: {
        double d = arg->val;
        return d >= 0 && d < double(INT32_MAX) ? int32_t(d) : -1;
    }
    case KIND_INT32: return arg->v32;
    case KIND_INT64:
    case KIND_REF: return int32_t(uint32_t(uint64_t(arg->v64)));
    case KIND_STRING: {
        const char* text = RValue_GetText(arg);
        if (!text) return -1;
        char* end = nullptr;
        double d = strtod(text, &end);
        return end != text && d >= 0 && d < double(INT32_MAX) ? int32_t(d) : -1;
    }
    default: return -1;
    }
}

Held<IBuffer> QuietBuffer(const RValue* args) { return Held<IBuffer>(Buffer_Get(QuietIndex(&args[0]))); }

// The path a buffer reads a game file from: the save area when the file is there, else the bundle
// when it is there. False when it is in neither.
bool FindReadPath(const char* name, char* path) {
    path[0] = 0;
    if (name == nullptr) return false;
    if (LoadSave_SaveFileExists(name)) return LoadSave_MapSavePath(path, name) == 0;
    if (LoadSave_BundleFileExists(name)) return LoadSave_MapBundlePath(path, name) == 0 && path[0] != 0;
    return false;
}

// The save-area path a buffer writes to, with its directory made; false (console line) when the
// name is refused.
bool PrepareSavePath(const char* name, char* path, const char* builtin) {
    if (LoadSave_MapSavePath(path, name) != 0) {
        ConsoleChannel.Printf("%s: refused to write %s outside the save area\n", builtin, name ? name : "(null)");
        return false;
    }
    File_CreateDirectoryForPath(path);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Asynchronous group state (main thread)
// ---------------------------------------------------------------------------------------------

struct GroupOptions {
    char* subtitle = nullptr;
    char* ps4TitleId = nullptr;
    char* ps4Fingerprint = nullptr;
    char* ps5TitleId = nullptr;
    char* ps5Fingerprint = nullptr;
    char* slotTitle = nullptr;
    bool showDialog = true;
    int32_t savePadIndex = -1;
    int32_t saveSlotSize = -1;
    int32_t vitaOutOfSpaceMessage = 0;
    int32_t accountIndex = -1;
    int32_t psCreateBackup = 0;
    bool ps5NoSpaceDialog = true;
    bool ps5RetrySaveWhenNoSpace = true;
};

char* s_groupName = nullptr;
AsyncSaveLoadItem* s_pendingSaves = nullptr;
AsyncSaveLoadItem* s_pendingLoads = nullptr;
GroupOptions s_options;
// The retained file-name texts ("temprloc"); they live for the whole run.
char** s_retained = nullptr;
int32_t s_retainedCount = 0;

void FreeItems(AsyncSaveLoadItem* item) {
    while (item) {
        AsyncSaveLoadItem* next = item->next;
        MM_Free(item->fileName);
        MM_Free(item->data);
        MM_Free(item);
        item = next;
    }
}

// Ends the reference a pending load took on its buffer, with the console lines for an index that no
// longer names it (its owner let it go meanwhile; a later buffer may have taken the index, and its
// count is not this load's to lower).
void ReleaseLoadReference(AsyncSaveLoadItem* item) {
    const int32_t index = item->buffer;
    if (index < 0 || index >= s_capacity)
        ConsoleChannel.Printf("Attempting to dec buffer ref count on buffer with invalid index %d\n", index);
    else if (!Buffer_IsAt(index, item->target))
        ConsoleChannel.Printf("Attempting to dec buffer ref count on buffer that doesn't exist index: %d\n", index);
    IBuffer* buffer = item->target;
    item->target = nullptr;
    if (buffer) Buffer_Release(buffer);
}

void ReleaseLoadReferences(AsyncSaveLoadItem* item) {
    for (; item; item = item->next) ReleaseLoadReference(item);
}

AsyncSaveLoadItem* NewItem(const char* fileName) {
    auto* item = static_cast<AsyncSaveLoadItem*>(MM_AllocZero(sizeof(AsyncSaveLoadItem)));
    if (!item) return nullptr;
    try {
        item->fileName = String_Duplicate(fileName ? fileName : "");
    } catch (...) {
        MM_Free(item);  // a refused copy raises: the item, on no list, goes
        throw;
    }
    return item;
}

// Hands the pending list of the kind to a new request; the request id, or -1 (with *mixedRoots set)
// when a load group mixes bundle and save-area files.
int32_t QueueGroup(bool save, const char* groupName, bool* mixedRoots) {
    *mixedRoots = false;
    AsyncSaveLoadItem* items = save ? s_pendingSaves : s_pendingLoads;
    s_pendingSaves = nullptr;
    s_pendingLoads = nullptr;
    if (!save) {
        int32_t count = 0;
        for (AsyncSaveLoadItem* item = items; item; item = item->next) ++count;
        if (count > 1) {
            int32_t bundleFiles = 0;
            for (AsyncSaveLoadItem* item = items; item; item = item->next) {
                ConsoleChannel.Printf("LOAD: checking file %s\n", item->fileName);
                if (LoadSave_BundleFileExists(item->fileName)) {
                    bundleFiles = 1;
                    break;
                }
            }
            ConsoleChannel.Printf("LOAD: numFiles %d, numBundleFiles %d\n", count, bundleFiles);
            if (bundleFiles) {
                ReleaseLoadReferences(items);
                FreeItems(items);
                *mixedRoots = true;
                return -1;
            }
        }
    }
    // The name is copied before the entry joins the request list (a copy refused there would leave
    // the list a freed entry); a refusal raises, and the group's files stay pending as they were.
    char* name = nullptr;
    ASYNC_SAVE_LOAD_REQ_CONTEXT* request = nullptr;
    try {
        name = String_Duplicate(groupName);
        request = new ASYNC_SAVE_LOAD_REQ_CONTEXT(items, name, save);
    } catch (...) {
        MM_Free(name);
        (save ? s_pendingSaves : s_pendingLoads) = items;
        throw;
    }
    return request->id;
}

void RaiseMixedRoots() { Error_Report("Do not mix buffer loads from bundle and savedata in one group."); }

// Outside a group a single call forms the group "default" and is queued at once.
void QueueDefaultGroup(RValue* result, bool save) {
    bool mixed = false;
    int32_t id = QueueGroup(save, "default", &mixed);
    if (mixed) {
        RaiseMixedRoots();
        return;
    }
    SetReal(result, id);
}

void ResetGroup() {
    MM_Free(s_groupName);
    s_groupName = nullptr;
    FreeItems(s_pendingSaves);
    s_pendingSaves = nullptr;
    ReleaseLoadReferences(s_pendingLoads);
    FreeItems(s_pendingLoads);
    s_pendingLoads = nullptr;
}

// Reads a group file: the save area when it is there (a failed read is not retried elsewhere),
// else the bundle. Null when neither gives it.
uint8_t* ReadGroupFile(const char* name, uint32_t* length, bool* triedSave) {
    *triedSave = LoadSave_SaveFileExists(name);
    if (*triedSave) return LoadSave_ReadSaveFile(name, length);
    // The bundle is only one of the places tried (a grouped name falls back to the bare one): a file
    // that is not there is no failure to print.
    if (!LoadSave_BundleFileExists(name)) return nullptr;
    return LoadSave_ReadBundleFile(name, length);
}

void ProcessSave(ASYNC_SAVE_LOAD_REQ_CONTEXT* request) {
    char directory[LOADSAVE_PATH_SIZE];
    const bool grouped = request->groupName && request->groupName[0];
    if (grouped && LoadSave_MapSavePath(directory, request->groupName) != 0) {
        request->groupStatus = 0;
        return;
    }
    for (AsyncSaveLoadItem* item = request->items; item; item = item->next) {
        char name[LOADSAVE_PATH_SIZE];
        // The file name is mapped again by the writer: one that climbs out of the save area is refused.
        int n = grouped ? snprintf(name, sizeof(name), "%s/%s", directory, item->fileName)
                        : snprintf(name, sizeof(name), "%s", item->fileName);
        if (n < 0 || n >= int(sizeof(name)) ||
            !LoadSave_WriteFile(name, item->data, uint32_t(item->size > 0 ? item->size : 0)))
            request->groupStatus = 0;
    }
}

void ProcessLoad(ASYNC_SAVE_LOAD_REQ_CONTEXT* request) {
    const bool grouped = request->groupName && request->groupName[0];
    for (AsyncSaveLoadItem* item = request->items; item; item = item->next) {
        uint32_t length = 0;
        uint8_t* bytes = nullptr;
        bool triedSave = false;
        if (grouped) {
            char name[LOADSAVE_PATH_SIZE];
            int n = snprintf(name, sizeof(name), "%s/%s", request->groupName, item->fileName);
            if (n >= 0 && n < int(sizeof(name))) bytes = ReadGroupFile(name, &length, &triedSave);
            if (bytes == nullptr && triedSave) {
                request->groupStatus = 0;
                continue;
            }
        }
        if (bytes == nullptr) bytes = ReadGroupFile(item->fileName, &length, &triedSave);
        if (bytes == nullptr) {
            request->groupStatus = 0;
            continue;
        }
        // A buffer its engine owner let go of while the load waited is passed over.
        if (item->target && Buffer_IsAt(item->buffer, item->target))
            item->target->CopyMemoryIn(bytes, int32_t(length), 0, item->size, item->offset, true, false, false);
        MM_Free(bytes);
    }
}

// ---------------------------------------------------------------------------------------------
// Built-ins
// ---------------------------------------------------------------------------------------------

#define BUILTIN(name) void name(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)

BUILTIN(F_BUFFER_Create) {
    (void)argc;
    SetReal(result, -1);
    int32_t size = PZGI32(args, 0);
    if (size < 0) {
        Error_Report("buffer_create: Illegal size %d", size);
        return;
    }
    int32_t alignment = PZGI32(args, 2);
    if (alignment < 1 || alignment > 1024) {
        Error_Report("buffer_create: Illegal alignment size %d", alignment);
        return;
    }
    SetReal(result, Buffer_Create(size, PZGI32(args, 1), alignment));
}

BUILTIN(F_BUFFER_Delete) {
    (void)result, (void)argc;
    int32_t index = PZGI32(args, 0);
    IBuffer* buffer = Buffer_Get(index);
    if (!buffer) return;
    if (buffer->m_refCount > 0) {
        Error_Report("Cannot delete buffer, it's in use by %d others", buffer->m_refCount);
        return;
    }
    Buffer_Free(index);
}

BUILTIN(F_BUFFER_Write) {
    (void)argc;
    SetReal(result, -1);
    if (Held<IBuffer> buffer = ArgBuffer(args, 0)) SetReal(result, buffer->Write(PZGI32(args, 1), &args[2]));
}

BUILTIN(F_BUFFER_Read) {
    (void)argc;
    SetReal(result, 0);
    Held<IBuffer> buffer = ArgBuffer(args, 0);
    if (!buffer) return;
    if (buffer->Read(PZGI32(args, 1), result) == 0) return;
    bool outside = result->Kind() == KIND_REAL && result->val == BUFFER_READ_OUTSIDE;
    SetReal(result, 0);
    if (outside) Error_Report("Attempting to read from outside the buffer, returning 0");
}

BUILTIN(F_BUFFER_Poke) {
    (void)result, (void)argc;
    if (Held<IBuffer> buffer = ArgBuffer(args, 0)) buffer->Poke(PZGI32(args, 1), PZGI32(args, 2), &args[3]);
}

BUILTIN(F_BUFFER_Peek) {
    (void)argc;
    if (Held<IBuffer> buffer = ArgBuffer(args, 0)) buffer->Peek(PZGI32(args, 1), PZGI32(args, 2), result);
}

BUILTIN(F_BUFFER_Seek) {
    (void)argc;
    SetReal(result, -1);
    if (Held<IBuffer> buffer = ArgBuffer(args, 0)) SetReal(result, buffer->Seek(PZGI32(args, 1), PZGI32(args, 2)));
}

void SaveRange(const RValue* args, int32_t offset, int32_t size, const char* builtin) {
    Held<IBuffer> buffer = ArgBuffer(args, 0);
    if (!buffer) return;
    char path[LOADSAVE_PATH_SIZE];
    if (PrepareSavePath(PZGS(args, 1), path, builtin)) buffer->Save(path, offset, size);
}

BUILTIN(F_BUFFER_Save) {
    (void)argc;
    SetReal(result, 0);
    SaveRange(args, 0, -1, "buffer_save");
}

BUILTIN(F_BUFFER_Save_Ext) {
    (void)result, (void)argc;
    SaveRange(args, PZGI32(args, 2), PZGI32(args, 3), "buffer_save_ext");
}

BUILTIN(F_BUFFER_Load) {
    (void)argc;
    SetReal(result, -1);
    const char* name = PZGS(args, 0);
    auto* buffer = new CBuffer();
    char path[LOADSAVE_PATH_SIZE];
    bool loaded = false;
    try {
        buffer->InitEmpty();
        loaded = FindReadPath(name, path) && buffer->Load(path, 0, -1, 0);
    } catch (...) {
        Guard_Destroy(buffer);  // a refused allocation raises: the buffer, in no slot, goes
        throw;
    }
    if (!loaded) {
        Guard_Destroy(buffer);
        ConsoleChannel.Printf("ERROR!!! :: Failed to open file: %s for buffer_load()\n", name);
        return;
    }
    SetReal(result, Publish(buffer));
}

void LoadInto(const RValue* args, int32_t srcOffset, int32_t srcSize, int32_t destOffset) {
    Held<IBuffer> buffer = ArgBuffer(args, 0);
    if (!buffer) return;
    char path[LOADSAVE_PATH_SIZE];
    if (FindReadPath(PZGS(args, 1), path)) buffer->Load(path, srcOffset, srcSize, destOffset);
}

BUILTIN(F_BUFFER_Load_Ext) {
    (void)result, (void)argc;
    LoadInto(args, 0, -1, PZGI32(args, 2));
}

BUILTIN(F_BUFFER_Load_Partial) {
    (void)result, (void)argc;
    LoadInto(args, PZGI32(args, 2), PZGI32(args, 3), PZGI32(args, 4));
}

BUILTIN(F_BUFFER_Save_Async) {
    (void)argc;
    SetReal(result, -1);
    if (s_pendingLoads) {
        Error_Report("mixing async save and loads in the same group");
        return;
    }
    Held<IBuffer> buffer = ArgBuffer(args, 0);
    if (!buffer) return;
    const char* name = PZGS(args, 1);
    int32_t offset = PZGI32(args, 2), size = PZGI32(args, 3);
    int32_t used = buffer->m_usedSize > 0 ? buffer->m_usedSize : 0;
    int32_t start = offset < 0 ? 0 : (offset > used ? used : offset);
    int32_t length = (size < 0 || int64_t(offset) + size > used) ? used - start : size;
    // A negative offset is clamped to 0 while the size was measured from it: keep inside the data.
    if (length > used - start) length = used - start;
    AsyncSaveLoadItem* item = NewItem(name);
    if (item == nullptr) return;
    item->buffer = -1;
    try {
        item->data = static_cast<uint8_t*>(MM_Alloc(size_t(length > 0 ? length : 1)));
    } catch (...) {
        FreeItems(item);  // a refused copy raises: the item, on no list yet, goes
        throw;
    }
    if (length > 0 && item->data) memcpy(item->data, buffer->m_data + start, size_t(length));
    item->size = length;
    item->offset = start;
    item->next = s_pendingSaves;
    s_pendingSaves = item;
    if (s_groupName == nullptr) QueueDefaultGroup(result, true);
}

BUILTIN(F_BUFFER_Load_Async) {
    (void)argc;
    SetReal(result, -1);
    if (s_pendingSaves) {
        Error_Report("mixing async save and loads in the same group");
        return;
    }
    // The item keeps the index, not the buffer: every argument is converted (which may run script
    // that deletes or replaces the buffer) before the index is looked up and counted.
    int32_t index = PZGI32(args, 0);
    const char* name = PZGS(args, 1);
    int32_t offset = PZGI32(args, 2);
    int32_t size = PZGI32(args, 3);
    IBuffer* buffer = Buffer_Get(index);
    if (buffer == nullptr) {
        Error_Report("Illegal Buffer Index %d", index);
        return;
    }
    AsyncSaveLoadItem* item = NewItem(name);
    if (item == nullptr) return;
    item->buffer = index;
    item->target = buffer;
    item->offset = offset;
    item->size = size;
    Buffer_AddRef(buffer);
    item->next = s_pendingLoads;
    s_pendingLoads = item;
    if (s_groupName == nullptr) QueueDefaultGroup(result, false);
}

BUILTIN(F_BUFFER_Async_Group_Begin) {
    (void)result, (void)argc;
    if (s_groupName) {
        Error_Report("only one buffer group at a time");
        return;
    }
    const char* name = PZGS(args, 0);
    if (strpbrk(name, " \t\r\n\\/")) {
        Error_Report("Group name should not contain whitespace or slash characters.");
        return;
    }
    s_groupName = String_Duplicate(name);
}

BUILTIN(F_BUFFER_Async_Group_End) {
    (void)argc, (void)args;
    SetReal(result, -1);
    if (s_groupName == nullptr) {
        Error_Report("no matching buffer_group_begin");
        return;
    }
    bool save;
    if (s_pendingLoads) save = false;
    else if (s_pendingSaves) save = true;
    else {
        Error_Report("no content in group to save");
        return;
    }
    bool mixed = false;
    SetReal(result, QueueGroup(save, s_groupName, &mixed));
    s_options.accountIndex = -1;
    MM_Free(s_groupName);
    s_groupName = nullptr;
    if (mixed) RaiseMixedRoots();
}

// Text options: a copy of the value's text; the "keep none when empty" ones drop empty texts.
struct TextOption {
    const char* name;
    char* GroupOptions::* field;
    bool dropEmpty;
};
const TextOption kTextOptions[] = {
    {"subtitle", &GroupOptions::subtitle, false},         {"ps4_titleid", &GroupOptions::ps4TitleId, true},
    {"ps4_fingerprint", &GroupOptions::ps4Fingerprint, true}, {"ps5_titleid", &GroupOptions::ps5TitleId, true},
    {"ps5_fingerprint", &GroupOptions::ps5Fingerprint, true}, {"slottitle", &GroupOptions::slotTitle, false},
};
// Number options; flags keep "value != 0".
struct NumberOption {
    const char* name;
    int32_t GroupOptions::* integer;
    bool GroupOptions::* flag;
};
const NumberOption kNumberOptions[] = {
    {"savepadindex", &GroupOptions::savePadIndex, nullptr},
    {"saveslotsize", &GroupOptions::saveSlotSize, nullptr},
    {"vita_outofspace_msg", &GroupOptions::vitaOutOfSpaceMessage, nullptr},
    {"accountindex", &GroupOptions::accountIndex, nullptr},
    {"ps_create_backup", &GroupOptions::psCreateBackup, nullptr},
    {"ps5_nospace_dialog", nullptr, &GroupOptions::ps5NoSpaceDialog},
    {"ps5_retrysavewhennospace", nullptr, &GroupOptions::ps5RetrySaveWhenNoSpace},
};

BUILTIN(F_BUFFER_Async_Group_Option) {
    (void)argc;
    SetReal(result, 0);
    if (args[0].Kind() != KIND_STRING || RValue_GetText(&args[0]) == nullptr) return;
    const char* name = RValue_GetText(&args[0]);
    for (const TextOption& option : kTextOptions) {
        if (strcmp(name, option.name) != 0) continue;
        const char* text = PZGS(args, 1);
        char*& slot = s_options.*option.field;
        // The copy is had before the old text goes: a refused copy raises, leaving no freed text.
        char* copy = (option.dropEmpty && text[0] == 0) ? nullptr : String_Duplicate(text);
        MM_Free(slot);
        slot = copy;
        SetReal(result, 1);
        return;
    }
    if (strcmp(name, "showdialog") == 0) {
        s_options.showDialog = PZGB(args, 1);
        SetReal(result, 1);
        return;
    }
    if (strcmp(name, "temprloc") == 0) {
        auto** grown = static_cast<char**>(MM_ReAlloc(s_retained, sizeof(char*) * size_t(s_retainedCount + 1)));
        if (grown) {
            s_retained = grown;
            s_retained[s_retainedCount++] = String_Duplicate(PZGS(args, 1));
        }
        return;
    }
    for (const NumberOption& option : kNumberOptions) {
        if (strcmp(name, option.name) != 0) continue;
        int32_t value = PZGI32(args, 1);
        if (option.integer) s_options.*option.integer = value;
        else s_options.*option.flag = value != 0;
        return;
    }
    ConsoleChannel.Printf("unknown option %s passed to F_BUFFER_Async_Group_Option\n", name);
}

BUILTIN(F_BUFFER_Copy) {
    (void)argc;
    SetReal(result, 0);
    // Every number is converted once, before the buffers are looked up and held.
    const int32_t sourceIndex = PZGI32(args, 0), offset = PZGI32(args, 1), size = PZGI32(args, 2);
    const int32_t destIndex = PZGI32(args, 3), destOffset = PZGI32(args, 4);
    Held<IBuffer> source(Buffer_Get(sourceIndex));
    if (!source) {
        Error_Report("Illegal Source Buffer Index %d", sourceIndex);
        return;
    }
    Held<IBuffer> dest(Buffer_Get(destIndex));
    if (!dest) {
        Error_Report("Illegal Destination Buffer Index %d", destIndex);
        return;
    }
    if (sourceIndex == destIndex) {
        Error_Report("Source and Destination buffers can't be the same");
        return;
    }
    source->CopyTo(offset, size, dest.get(), destOffset);
}

BUILTIN(F_BUFFER_Exists) {
    (void)argc;
    RValue_SetBool(result, bool(QuietBuffer(args)));
}

BUILTIN(F_BUFFER_Get_Type) {
    (void)argc;
    SetReal(result, -1);
    if (Held<IBuffer> buffer = QuietBuffer(args)) SetReal(result, buffer->m_type);
}

BUILTIN(F_BUFFER_Get_Alignment) {
    (void)argc;
    SetReal(result, -1);
    if (Held<IBuffer> buffer = QuietBuffer(args)) SetReal(result, buffer->m_alignment);
}

BUILTIN(F_BUFFER_Fill) {
    (void)result, (void)argc;
    if (Held<IBuffer> buffer = ArgBuffer(args, 0))
        buffer->Fill(PZGI32(args, 1), PZGI32(args, 4), PZGI32(args, 2), &args[3], 0, true);
}

BUILTIN(F_BUFFER_Get_Size) {
    (void)argc;
    SetReal(result, -1);
    if (Held<IBuffer> buffer = ArgBuffer(args, 0)) SetReal(result, buffer->m_size);
}

BUILTIN(F_BUFFER_Tell) {
    (void)argc;
    SetReal(result, -1);
    if (Held<IBuffer> buffer = ArgBuffer(args, 0)) SetReal(result, buffer->m_position);
}

BUILTIN(F_BUFFER_Resize) {
    (void)result, (void)argc;
    // The size first: its valueOf may give the buffer a holder, which the check below must see.
    const int32_t index = PZGI32(args, 0), size = PZGI32(args, 1);
    IBuffer* buffer = Buffer_Get(index);
    if (!buffer) return Error_Report("Illegal Buffer Index %d", index);
    // A holder (a buffer sound plays from the bytes) would be left pointing at the old block.
    if (buffer->m_refCount > 0) {
        Error_Report("Cannot resize buffer, it's in use by %d others", buffer->m_refCount);
        return;
    }
    buffer->Resize(size);
}

BUILTIN(F_BUFFER_MD5) {
    (void)argc;
    if (Held<IBuffer> buffer = ArgBuffer(args, 0)) buffer->MD5(result, PZGI32(args, 1), PZGI32(args, 2));
}

BUILTIN(F_BUFFER_SHA1) {
    (void)argc;
    if (Held<IBuffer> buffer = ArgBuffer(args, 0)) buffer->SHA1(result, PZGI32(args, 1), PZGI32(args, 2));
}

BUILTIN(F_BUFFER_CRC32) {
    (void)argc;
    if (Held<IBuffer> buffer = ArgBuffer(args, 0)) buffer->CRC32(result, PZGI32(args, 1), PZGI32(args, 2));
}

BUILTIN(F_BUFFER_Base64_Encode) {
    (void)argc;
    if (Held<IBuffer> buffer = ArgBuffer(args, 0)) buffer->Base64Encode(result, PZGI32(args, 1), PZGI32(args, 2));
}

BUILTIN(F_BUFFER_Base64_Decode) {
    (void)argc;
    SetReal(result, -1);
    auto* buffer = new CBuffer();
    bool decoded = false;
    try {
        buffer->InitEmpty();
        decoded = buffer->Base64Decode(PZGS(args, 0), 0, -1);
    } catch (...) {
        Guard_Destroy(buffer);  // a refused allocation raises: the buffer, in no slot, goes
        throw;
    }
    if (!decoded) {
        Guard_Destroy(buffer);
        return;
    }
    SetReal(result, Publish(buffer));
}

BUILTIN(F_BUFFER_Base64_Decode_Ext) {
    (void)result, (void)argc;
    if (Held<IBuffer> buffer = ArgBuffer(args, 0)) buffer->Base64Decode(PZGS(args, 1), PZGI32(args, 2), -1);
}

BUILTIN(F_BUFFER_Sizeof) {
    (void)argc;
    SetReal(result, Buffer_SizeOfType(PZGI32(args, 0)));
}

BUILTIN(F_BUFFER_Get_Address) {
    (void)argc;
    if (Held<IBuffer> buffer = ArgBuffer(args, 0)) RValue_SetPtr(result, buffer->m_data);
}

// The buffer and the surface of the two surface transfers; null after an error. Every argument is
// converted first: the offset's valueOf may free the surface that was checked.
IBuffer* SurfaceTransfer(const RValue* args, int32_t* surface, int32_t* offset) {
    const int32_t index = PZGI32(args, 0);
    *surface = PZGI32(args, 1);
    *offset = PZGI32(args, 2);
    IBuffer* buffer = Buffer_Get(index);
    if (!buffer) {
        Error_Report("Illegal Buffer Index %d", index);
        return nullptr;
    }
    if (!Buffer_SurfaceExists(*surface)) {
        Error_Report("surface does not exist %d", *surface);
        return nullptr;
    }
    return buffer;
}

BUILTIN(F_BUFFER_Get_Surface) {
    (void)result, (void)argc;
    int32_t surface = -1, offset = 0;
    if (IBuffer* buffer = SurfaceTransfer(args, &surface, &offset)) {
        buffer->Seek(0, offset);
        buffer->GetSurface(surface);
    }
}

BUILTIN(F_BUFFER_Set_Surface) {
    (void)result, (void)argc;
    int32_t surface = -1, offset = 0;
    if (IBuffer* buffer = SurfaceTransfer(args, &surface, &offset)) buffer->SetSurface(surface, offset);
}

BUILTIN(F_BUFFER_Set_Used_Size) {
    (void)result, (void)argc;
    Held<IBuffer> buffer = ArgBuffer(args, 0);
    if (!buffer) return;
    int32_t size = PZGI32(args, 1);
    if (size < 0) {
        Error_Report("Illegal size passed to buffer_set_used_size %d", size);
        return;
    }
    int32_t used = size > buffer->m_usedSize ? size : buffer->m_usedSize;
    buffer->m_usedSize = used < buffer->m_size ? used : buffer->m_size;
}

// ---- Vertex buffers ----

BufferVertexSourceFn s_vertexSource = nullptr;

// The checks the vertex-buffer built-ins share, in their order; each failure raises prefix + its
// message. Null texts skip a check.
struct VertexMessages {
    const char* missing;
    const char* frozen;
    const char* empty;
    const char* alignment;  // null: no alignment argument
};

bool CheckVertexBuffer(int32_t index, int32_t alignment, const VertexMessages& messages, BufferVertexData& vb) {
    vb = {nullptr, 0, false, -1};
    if (s_vertexSource == nullptr || !s_vertexSource(index, &vb)) {
        Error_ReportText(messages.missing);
        return false;
    }
    if (vb.frozen) {
        Error_ReportText(messages.frozen);
        return false;
    }
    if (vb.vertexCount <= 0 || vb.vertexSize <= 0 || vb.data == nullptr) {
        Error_ReportText(messages.empty);
        return false;
    }
    if (messages.alignment && (alignment < 1 || alignment > 1024)) {
        Error_ReportText(messages.alignment);
        return false;
    }
    return true;
}

// The vertex range [first, first + count) cut to the buffer, in bytes; false (raised) when the count
// or first vertex is out of range or the byte count passes the 32-bit range.
bool VertexRange(const BufferVertexData& vb, int32_t first, int32_t count, const char* badCount, const char* badFirst,
                 int64_t* offset, int64_t* bytes) {
    if (count < 1) {
        Error_ReportText(badCount);
        return false;
    }
    if (first < 0 || first >= vb.vertexCount) {
        Error_ReportText(badFirst);
        return false;
    }
    if (count > vb.vertexCount - first) count = vb.vertexCount - first;
    *offset = int64_t(first) * vb.vertexSize;
    *bytes = int64_t(count) * vb.vertexSize;
    return true;
}

void CreateFromVertices(RValue* result, const BufferVertexData& vb, int64_t offset, int64_t bytes, int32_t type,
                        int32_t alignment) {
    if (bytes > INT32_MAX - 1024) {
        Error_Report("buffer_create_from_vertex_buffer: Error occurred created buffer");
        return;
    }
    int32_t index = Buffer_Create(int32_t(bytes), type, alignment);
    IBuffer* buffer = Buffer_Get(index);
    if (buffer == nullptr) {
        if (IsKnownType(type)) Error_Report("buffer_create_from_vertex_buffer: Error occurred created buffer");
        return;
    }
    buffer->CopyMemoryIn(vb.data + offset, int32_t(bytes), 0, int32_t(bytes), 0, false, false, false);
    SetReal(result, index);
}

BUILTIN(F_BUFFER_Create_From_Vertex_Buffer) {
    (void)argc;
    SetReal(result, -1);
    static const VertexMessages kMessages = {
        "buffer_create_from_vertex_buffer: Specified vertex buffer doesn't exist.",
        "buffer_create_from_vertex_buffer: Can't create buffer from frozen vertex buffer.",
        "buffer_create_from_vertex_buffer: Can't create buffer from empty vertex buffer.",
        "buffer_create_from_vertex_buffer: Illegal alignment size",
    };
    BufferVertexData vb;
    // Every argument is converted before the vertex data is looked up: a conversion may run script.
    int32_t vertexBuffer = PZGI32(args, 0), type = PZGI32(args, 1), alignment = PZGI32(args, 2);
    if (!CheckVertexBuffer(vertexBuffer, alignment, kMessages, vb)) return;
    CreateFromVertices(result, vb, 0, int64_t(vb.vertexCount) * vb.vertexSize, type, alignment);
}

BUILTIN(F_BUFFER_Create_From_Vertex_Buffer_Ext) {
    (void)argc;
    SetReal(result, -1);
    static const VertexMessages kMessages = {
        "buffer_create_from_vertex_buffer_ext: Specified vertex buffer doesn't exist.",
        "buffer_create_from_vertex_buffer_ext: Can't create buffer from frozen vertex buffer.",
        "buffer_create_from_vertex_buffer_ext: Can't create buffer from empty vertex buffer.",
        "buffer_create_from_vertex_buffer_ext: Illegal alignment size",
    };
    BufferVertexData vb;
    int32_t vertexBuffer = PZGI32(args, 0), type = PZGI32(args, 1), alignment = PZGI32(args, 2);
    int32_t first = PZGI32(args, 3), count = PZGI32(args, 4);
    if (!CheckVertexBuffer(vertexBuffer, alignment, kMessages, vb)) return;
    int64_t offset = 0, bytes = 0;
    if (!VertexRange(vb, first, count,
                     "buffer_create_from_vertex_buffer_ext: Specified number of verts invalid.",
                     "buffer_create_from_vertex_buffer_ext: Specified start vertex out of range.", &offset, &bytes))
        return;
    CreateFromVertices(result, vb, offset, bytes, type, alignment);
}

BUILTIN(F_BUFFER_Copy_From_Vertex_Buffer) {
    (void)result, (void)argc;
    static const VertexMessages kMessages = {
        "buffer_copy_from_vertex_buffer: Illegal Vertex Buffer Index",
        "buffer_copy_from_vertex_buffer: Can't copy from frozen vertex buffer.",
        "buffer_copy_from_vertex_buffer: Can't copy from empty vertex buffer.",
        nullptr,
    };
    BufferVertexData vb;
    int32_t vertexBuffer = PZGI32(args, 0), first = PZGI32(args, 1), count = PZGI32(args, 2);
    int32_t destIndex = PZGI32(args, 3), destOffset = PZGI32(args, 4);
    if (!CheckVertexBuffer(vertexBuffer, 1, kMessages, vb)) return;
    int64_t offset = 0, bytes = 0;
    if (!VertexRange(vb, first, count, "buffer_copy_from_vertex_buffer: Specified number of verts invalid.",
                     "buffer_copy_from_vertex_buffer: Specified start vertex out of range.", &offset, &bytes))
        return;
    IBuffer* dest = Buffer_Get(destIndex);
    if (dest == nullptr) {
        Error_Report("buffer_copy_from_vertex_buffer: Illegal Destination Buffer Index");
        return;
    }
    if (bytes > INT32_MAX) return;
    dest->CopyMemoryIn(vb.data + offset, int32_t(bytes), 0, int32_t(bytes), destOffset, true, dest->IsWrap(), false);
}

// ---- Compression ----

void PublishBlock(RValue* result, IBuffer* source, uint8_t* block, int32_t length) {
    if (block == nullptr || length <= 0) {
        MM_Free(block);
        return;
    }
    SetReal(result, Buffer_CreateFromData(block, length, true, source->m_type, source->m_alignment));
}

BUILTIN(F_BUFFER_Compress) {
    (void)argc;
    SetReal(result, -1);
    Held<IBuffer> buffer(Buffer_Get(PZGI32(args, 0)));
    if (!buffer) {
        Error_Report("Error in buffer_compress(): Illegal Buffer Index");
        return;
    }
    int32_t offset = PZGI32(args, 1), size = PZGI32(args, 2);
    int32_t length = 0;
    uint8_t* block = buffer->Compress(offset, size, &length);
    PublishBlock(result, buffer.get(), block, length);
}

BUILTIN(F_BUFFER_Decompress) {
    (void)argc;
    SetReal(result, -1);
    IBuffer* buffer = Buffer_Get(PZGI32(args, 0));
    if (buffer == nullptr) {
        Error_Report("Error in buffer_decompress(): Illegal Buffer Index");
        return;
    }
    int32_t length = 0;
    uint8_t* block = buffer->Decompress(&length);
    PublishBlock(result, buffer, block, length);
}

#undef BUILTIN

struct BufferRegistration {
    const char* name;
    BuiltinRoutine entry;
    int32_t argc;
};

const BufferRegistration kRegistrations[] = {
    {"buffer_create", F_BUFFER_Create, 3},
    {"buffer_delete", F_BUFFER_Delete, 1},
    {"buffer_write", F_BUFFER_Write, 3},
    {"buffer_read", F_BUFFER_Read, 2},
    {"buffer_poke", F_BUFFER_Poke, 4},
    {"buffer_peek", F_BUFFER_Peek, 3},
    {"buffer_seek", F_BUFFER_Seek, 3},
    {"buffer_save", F_BUFFER_Save, 2},
    {"buffer_save_ext", F_BUFFER_Save_Ext, 4},
    {"buffer_load", F_BUFFER_Load, 1},
    {"buffer_load_ext", F_BUFFER_Load_Ext, 3},
    {"buffer_load_partial", F_BUFFER_Load_Partial, 5},
    {"buffer_save_async", F_BUFFER_Save_Async, 4},
    {"buffer_load_async", F_BUFFER_Load_Async, 4},
    {"buffer_async_group_begin", F_BUFFER_Async_Group_Begin, 1},
    {"buffer_async_group_end", F_BUFFER_Async_Group_End, 0},
    {"buffer_async_group_option", F_BUFFER_Async_Group_Option, 2},
    {"buffer_copy", F_BUFFER_Copy, 5},
    {"buffer_exists", F_BUFFER_Exists, 1},
    {"buffer_get_type", F_BUFFER_Get_Type, 1},
    {"buffer_get_alignment", F_BUFFER_Get_Alignment, 1},
    {"buffer_fill", F_BUFFER_Fill, 5},
    {"buffer_get_size", F_BUFFER_Get_Size, 1},
    {"buffer_tell", F_BUFFER_Tell, 1},
    {"buffer_resize", F_BUFFER_Resize, 2},
    {"buffer_md5", F_BUFFER_MD5, 3},
    {"buffer_sha1", F_BUFFER_SHA1, 3},
    {"buffer_crc32", F_BUFFER_CRC32, 3},
    {"buffer_base64_encode", F_BUFFER_Base64_Encode, 3},
    {"buffer_base64_decode", F_BUFFER_Base64_Decode, 1},
    {"buffer_base64_decode_ext", F_BUFFER_Base64_Decode_Ext, 3},
    {"buffer_sizeof", F_BUFFER_Sizeof, 1},
    {"buffer_get_address", F_BUFFER_Get_Address, 1},
    {"buffer_get_surface", F_BUFFER_Get_Surface, 3},
    {"buffer_set_surface", F_BUFFER_Set_Surface, 3},
    {"buffer_set_used_size", F_BUFFER_Set_Used_Size, 2},
    {"buffer_create_from_vertex_buffer", F_BUFFER_Create_From_Vertex_Buffer, 3},
    {"buffer_create_from_vertex_buffer_ext", F_BUFFER_Create_From_Vertex_Buffer_Ext, 5},
    {"buffer_copy_from_vertex_buffer", F_BUFFER_Copy_From_Vertex_Buffer, 5},
    {"buffer_compress", F_BUFFER_Compress, 3},
    {"buffer_decompress", F_BUFFER_Decompress, 1},
};
static_assert(sizeof(kRegistrations) / sizeof(kRegistrations[0]) == 41, "the buffer family has 41 members");

}  // namespace

// ---------------------------------------------------------------------------------------------
// Engine-facing operations
// ---------------------------------------------------------------------------------------------

IBuffer* Buffer_Get(int32_t index) {
    if (index < 0 || index >= s_capacity) return nullptr;
    IBuffer* buffer = s_table[index];
    return buffer == kPlaceholder ? nullptr : Guard_Resolved(buffer);
}

int32_t Buffer_Create(int32_t size, int32_t type, int32_t alignment) {
    if (!IsKnownType(type)) {
        ReportUnknownType();
        return -1;
    }
    int32_t slot = TakeSlot();
    if (slot < 0) return -1;
    s_table[slot] = NewBuffer(size, type, alignment);
    return slot;
}

int32_t Buffer_CreateFromData(void* bytes, int32_t count, bool owns, int32_t type, int32_t alignment) {
    if (!IsKnownType(type)) {
        if (owns) MM_Free(bytes);
        ReportUnknownType();
        return -1;
    }
    if (count < 0) count = 0;
    IBuffer* buffer;
    if (type == buffer_fast) {
        buffer = new CFastBuffer(count, alignment);
        if (count > 0) buffer->WriteBlock(buffer_u8, bytes, count);
        if (owns) MM_Free(bytes);
    } else {
        buffer = new CBuffer(bytes, count, type, alignment, owns);
    }
    buffer->m_usedSize = buffer->m_size < count ? buffer->m_size : count;
    return Publish(buffer);
}

void Buffer_Free(int32_t index) {
    IBuffer* buffer = TakeOut(index);
    if (buffer == nullptr) return;
    // A buffer sound may still play the bytes (a voice chat plays the buffer of a networking event,
    // which the event's clean-up lets go of): the last holder's release deletes it.
    if (buffer->m_refCount > 0) {
        buffer->m_detached = 1;
        s_detached.push_back(buffer);
        return;
    }
    DisposeBuffer(buffer);
}

void Buffer_AddRef(IBuffer* buffer) {
    if (buffer) ++buffer->m_refCount;
}

void Buffer_Release(IBuffer* buffer) {
    if (buffer == nullptr) return;
    if (buffer->m_refCount <= 0) {
        ConsoleChannel.Printf("Decrementing buffer ref count to less than zero\n");
        return;
    }
    if (--buffer->m_refCount > 0 || !buffer->m_detached) return;
    auto at = std::find(s_detached.begin(), s_detached.end(), buffer);
    if (at != s_detached.end()) s_detached.erase(at);
    DisposeBuffer(buffer);
}

bool Buffer_IsAt(int32_t index, const IBuffer* buffer) {
    return buffer != nullptr && index >= 0 && index < s_capacity && s_table[index] == buffer;
}

uint64_t Buffer_SerialAt(int32_t index) {
    const IBuffer* buffer = Buffer_Get(index);
    return buffer ? buffer->m_serial : 0;
}

int32_t Buffer_DetachedCount() { return int32_t(s_detached.size()); }

void Buffer_FreeAll() {
    ResetGroup();
    for (int32_t i = 0; i < s_capacity; ++i)
        if (IBuffer* buffer = TakeOut(i)) DisposeBuffer(buffer);
    // Whatever still holds one goes with the game and never touches it again.
    std::vector<IBuffer*> detached;
    detached.swap(s_detached);
    for (IBuffer* buffer : detached) DisposeBuffer(buffer);
}

int32_t Buffer_GetUsage(int32_t* lastUsed, int32_t* capacity) {
    int32_t used = 0, last = -1;
    for (int32_t i = 0; i < s_capacity; ++i) {
        if (s_table[i] == nullptr) continue;
        ++used;
        last = i;
    }
    if (lastUsed) *lastUsed = last;
    if (capacity) *capacity = s_capacity;
    return used;
}

int32_t Buffer_WriteBytes(int32_t index, const void* bytes, int32_t count) {
    IBuffer* buffer = Buffer_Get(index);
    if (buffer == nullptr) {
        Error_Report("Illegal Buffer Index %d", index);
        return -1;
    }
    return buffer->WriteBlock(buffer_u8, bytes, count);
}

int32_t Buffer_WriteValue(int32_t index, int32_t type, const RValue* value) {
    IBuffer* buffer = Buffer_Get(index);
    if (buffer == nullptr) {
        Error_Report("Illegal Buffer Index %d", index);
        return -1;
    }
    return buffer->Write(type, value);
}

void Buffer_SetVertexSource(BufferVertexSourceFn source) { s_vertexSource = source; }

void Buffer_Manager_Init() {
    if (g_pBufferMutex == nullptr) g_pBufferMutex = new Mutex("g_pBufferMutex");
    AllocMutex();
    for (const BufferRegistration& r : kRegistrations) Function_Register(r.name, r.entry, r.argc);
}

// ---------------------------------------------------------------------------------------------
// Asynchronous requests
// ---------------------------------------------------------------------------------------------

ASYNC_SAVE_LOAD_REQ_CONTEXT::ASYNC_SAVE_LOAD_REQ_CONTEXT(AsyncSaveLoadItem* list, char* group, bool save)
    : HTTP_REQ_CONTEXT(nullptr, 0, AsyncSaveLoad_Complete, nullptr, nullptr, false),
      items(list),
      groupName(group),
      saveFlag(save ? 1 : 0) {
    process = Process;
}

ASYNC_SAVE_LOAD_REQ_CONTEXT::~ASYNC_SAVE_LOAD_REQ_CONTEXT() {
    FreeItems(items);
    items = nullptr;
    MM_Free(groupName);
    groupName = nullptr;
}

void ASYNC_SAVE_LOAD_REQ_CONTEXT::Process(HTTP_REQ_CONTEXT* entry) {
    auto* request = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(entry);
    if (request->status.load() == HTTP_STATUS_FINISHED) return;
    if (request->saveFlag) ProcessSave(request);
    else ProcessLoad(request);
    request->SetStatus(HTTP_STATUS_FINISHED);
}

int32_t AsyncSaveLoad_Complete(HTTP_REQ_CONTEXT* entry, void*, int32_t* asyncMap) {
    auto* request = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(entry);
    if (!request->saveFlag) ReleaseLoadReferences(request->items);
    *asyncMap = DsMap_Build(3, "id", double(request->id), (const char*)nullptr, "status", double(request->groupStatus),
                            (const char*)nullptr, "error", double(request->groupError), (const char*)nullptr);
    return kAsyncEventSaveLoad;
}
