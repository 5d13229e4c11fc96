// The built-in function table: registration, rebinding, look-up and the current built-in.
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_NameGeneration.h"
#include "Files/Code/Code_Guard.h"

#include <atomic>
#include <cstring>

#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Files/Extension/Extension_Class.h"

// Built-ins live in one growable array, and a built-in's index there is also its function id.
// Registration appends, searches scan from the front, and registering or freeing moves a
// generation number on so that kept look-ups can tell they are stale. Entry pointers,
// g_pCurrentBuiltin included, point into the array and hold only until it next grows or is freed.
BuiltinFunction* g_pBuiltins = nullptr;
int32_t g_BuiltinCount = 0;
int32_t g_BuiltinCapacity = 0;
BuiltinFunction* g_pCurrentBuiltin = nullptr;

const char* Function_CurrentName() { return g_pCurrentBuiltin ? g_pCurrentBuiltin->name : "<unknown>"; }

namespace {
// 0 stands for "never looked up" in a kept look-up, so the count starts at 1 and skips 0 on wrapping.
std::atomic<uint32_t> s_namesGeneration{1};
}  // namespace

uint32_t Function_NamesGeneration() { return s_namesGeneration.load(std::memory_order_acquire); }
void Function_NamesChanged() {
    // The load and the store are separate steps, so changes must come from one thread at a time.
    // After 4294967295 the sum wraps to 0 and 1 is stored.
    const uint32_t next = s_namesGeneration.load(std::memory_order_relaxed) + 1;
    s_namesGeneration.store(next ? next : 1, std::memory_order_release);
}

int32_t Function_Register(const char* name, BuiltinRoutine entry, int32_t argc, bool /*flag*/) {
    if (name == nullptr || name[0] == 0 || entry == nullptr) {
        ConsoleChannel.Printf("Function_Register: refused a built-in without a name or entry point\n");
        return -1;
    }
    // The name is copied into a fixed field: a longer name would be cut to a different name (and
    // might shadow another) or overrun the field, so it is refused.
    size_t length = strnlen(name, BUILTIN_NAME_SIZE);
    // strnlen stops at 80, so 80 means no terminator was found in the field's width; 79 characters
    // still fit.
    if (length >= (size_t)BUILTIN_NAME_SIZE) {
        ConsoleChannel.Printf("Function_Register: built-in name longer than %d characters refused: %.*s...\n",
                              BUILTIN_NAME_SIZE - 1, BUILTIN_NAME_SIZE - 1, name);
        return -1;
    }
    if (g_BuiltinCount >= g_BuiltinCapacity) {
        int32_t capacity = g_BuiltinCapacity + BUILTIN_TABLE_GROWTH;
        // The result goes to a local first, so a failed growth leaves the table pointer and
        // capacity as they were.
        void* grown = MemoryManager::ReAlloc(g_pBuiltins, (size_t)capacity * sizeof(BuiltinFunction),
                                             "Files/Code/Code_Function", 72);
        if (grown == nullptr) return -1;
        g_pBuiltins = (BuiltinFunction*)grown;
        g_BuiltinCapacity = capacity;
    }
    BuiltinFunction& f = g_pBuiltins[g_BuiltinCount];
    memcpy(f.name, name, length);
    // The copy left out the terminator; this fill supplies it, with at least one zero byte since
    // length is at most 79.
    memset(f.name + length, 0, BUILTIN_NAME_SIZE - length);
    f.entry = entry;
    f.argc = argc;
    f.id = -1;
    ++g_BuiltinCount;
    Function_NamesChanged();
    return g_BuiltinCount - 1;
}

int32_t Function_Find(const char* name) {
    if (name == nullptr) return -1;
    for (int32_t i = 0; i < g_BuiltinCount; ++i)
        if (strcmp(g_pBuiltins[i].name, name) == 0) return i;
    return -1;
}

// The name keeps its index, so ids already resolved reach the new routine and the generation stays
// put.
void Function_Rebind(const char* name, BuiltinRoutine entry) {
    int32_t index = Function_Find(name);
    if (index >= 0) g_pBuiltins[index].entry = entry;
}

// Script 3 gives 100003 and extension function 2 gives 500002, while built-in 7 stays 7. A script
// therefore hides a built-in of the same name.
bool Function_Lookup(const char* name, int32_t* id) {
    *id = -1;
    if (name == nullptr || name[0] == 0) return false;
    int32_t script = Script_Find(name);
    if (script >= 0) {
        *id = FUNCTION_ID_SCRIPT_BASE + script;
        return true;
    }
    int32_t extension = Extension_FindFunction(name);
    if (extension >= 0) {
        *id = FUNCTION_ID_EXTENSION_BASE + extension;
        return true;
    }
    int32_t builtin = Function_Find(name);
    if (builtin >= 0) {
        *id = builtin;
        return true;
    }
    return false;
}

bool Function_GetInfo(int32_t index, BuiltinFunction** entry, BuiltinRoutine* routine, int32_t* argc) {
    if (index < 0 || index >= g_BuiltinCount) return false;
    BuiltinFunction& f = g_pBuiltins[index];
    if (entry) *entry = &f;
    if (routine) *routine = f.entry;
    if (argc) *argc = f.argc;
    return true;
}

void Function_Free() {
    MM_Free(g_pBuiltins);
    g_pBuiltins = nullptr;
    g_BuiltinCount = 0;
    g_BuiltinCapacity = 0;
    // The current entry pointed into the freed block, so Function_CurrentName would read freed
    // memory without this.
    g_pCurrentBuiltin = nullptr;
    Function_NamesChanged();
}
