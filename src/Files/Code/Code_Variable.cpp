// Variable names and ids, and the VARI chunk reader that patches the bytecode's variable operands.
#include "Files/Code/Code_Variable.h"

#include <cstdlib>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Platform/GC.h"
#include "Platform/HashMap.h"
#include "Platform/MemoryManager.h"
#include "Platform/MethodObject.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"

namespace {

const char kUnknownVariable[] = "<unknown variable>";

// Name to id; the keys are copies owned by the map.
StringHashMap<int32_t>* s_pNameMap = nullptr;

// Slot n holds the name of id 100000 + n (new layouts).
struct NameArray {
    int32_t capacity = 0;
    int32_t count = 0;
    char** items = nullptr;
};
NameArray s_Instance;

// Slot n holds the name of id 100000 + n (old layouts); grown one entry per name.
char** s_pLegacyNames = nullptr;
int32_t s_LegacyCount = 0;
bool s_Legacy = false;

int32_t s_GlobalCount = 0, s_InstanceCount = 0, s_MaxLocals = 0;
// More global or instance variables than any game declares (each is a 16-byte slot of every object).
constexpr int32_t kMaxVariableSlots = 1 << 18;

void FreeMapKey(const char** key, int32_t*) { MM_Free(const_cast<char*>(*key)); }

void FreeNames() {
    for (int32_t i = 0; i < s_Instance.count; ++i) MM_Free(s_Instance.items[i]);
    MM_Free(s_Instance.items);
    s_Instance = NameArray{};
    for (int32_t i = 0; i < s_LegacyCount; ++i) MM_Free(s_pLegacyNames[i]);
    MM_Free(s_pLegacyNames);
    s_pLegacyNames = nullptr;
    s_LegacyCount = 0;
}

// Moves on whenever a name may stop naming the id it named (the map made anew, a name given another
// id): what keeps an id found by name checks it (Variable_NamesGeneration).
uint32_t s_variableNamesGeneration = 1;

void NewMap() {
    ++s_variableNamesGeneration;
    if (s_pNameMap) s_pNameMap->Clear();  // frees the key copies
    delete s_pNameMap;
    s_pNameMap = nullptr;  // a refused new below leaves no freed map behind
    s_pNameMap = new StringHashMap<int32_t>(128);
    s_pNameMap->SetDeleteFn(&FreeMapKey);
}

StringHashMap<int32_t>& Map() {
    if (!s_pNameMap) NewMap();
    return *s_pNameMap;
}

// What a name's look-up gives when memory ran out while it was being added (the tables as they were).
constexpr int32_t kNoMemoryForName = -2;

// A new user id for the name: the next slot of the instance-name array, entered in the map.
int32_t AddUserName(const char* name) {
    if (s_Instance.count == s_Instance.capacity) {
        // The capacity changes only once the array has grown: -1, the array as it was, when memory
        // ran out.
        const int32_t capacity = s_Instance.capacity + 8;
        auto* items = static_cast<char**>(MM_ReAlloc(s_Instance.items, sizeof(char*) * static_cast<size_t>(capacity)));
        if (!items) return kNoMemoryForName;
        s_Instance.items = items;
        s_Instance.capacity = capacity;
    }
    // A failed allocation may also raise: what was made for the name goes with it, and the name
    // is counted only once the map holds it.
    char* kept = nullptr;
    char* key = nullptr;
    const int32_t slot = s_Instance.count;
    const int32_t id = VARIABLE_FIRST_USER_ID + slot;
    try {
        kept = String_Duplicate(name);
        key = String_Duplicate(name);
        if (!kept || !key) {
            MM_Free(kept);
            MM_Free(key);
            return kNoMemoryForName;
        }
        if (!Map().InsertAndGet(key, id)) {
            // The map could not grow and had no room left: the name is not known, nor counted.
            MM_Free(kept);
            MM_Free(key);
            return kNoMemoryForName;
        }
    } catch (...) {
        MM_Free(kept);
        MM_Free(key);
        throw;
    }
    s_Instance.items[slot] = kept;
    s_Instance.count = slot + 1;
    return id;
}

[[noreturn]] void UnresolvedVariable(const char* name) {
    Error_Report("Error on load\nUnable to find variable %s\n", name);
    std::exit(1);
}

// Patches one occurrence chain: each operand word (the word after the instruction) takes the id in
// bits 0-26, keeps bits 27-31, and its old low bits (sign-extended from distanceBits - 1) give the
// byte distance to the next instruction. Every step is checked against the package.
bool VariPatchChain(const PackageSpan& pkg, const char* name, int32_t id, uint32_t count, uint32_t first,
                int distanceBits) {
    if (count > pkg.size / 8)
        return Code_LoadFailed("VARI: %u occurrences of variable %s cannot fit a package of %u bytes", count,
                               name, pkg.size);
    int64_t pos = first;
    const int shift = 32 - distanceBits;
    for (uint32_t k = 0; k < count; ++k) {
        if (pos < 0 || !pkg.Has(static_cast<uint32_t>(pos), 8))
            return Code_LoadFailed("VARI: the occurrence chain of variable %s runs outside the package "
                                   "(occurrence %u of %u at offset %lld)",
                                   name, k + 1, count, static_cast<long long>(pos));
        uint32_t at = static_cast<uint32_t>(pos) + 4;
        uint32_t word = pkg.U32(at);
        pkg.SetU32(at, (word & 0xF8000000u) | (static_cast<uint32_t>(id) & 0x07FFFFFFu));
        pos += static_cast<int32_t>(word << shift) >> shift;
    }
    return true;
}

bool VariCheckChunk(const PackageSpan& pkg, const uint8_t* chunk, uint32_t size) {
    if (!pkg.base || !pkg.Contains(chunk, size))
        return Code_LoadFailed("VARI: the chunk (%u bytes) does not lie inside the package", size);
    return true;
}

}  // namespace

void Variable_InitTables(int32_t globalCount, int32_t nameCapacity, int32_t maxLocals) {
    FreeNames();
    if (nameCapacity > 0) {
        // Memory ran out: the array starts empty and grows as names come.
        s_Instance.items = static_cast<char**>(MM_AllocZero(sizeof(char*) * static_cast<size_t>(nameCapacity)));
        if (s_Instance.items) s_Instance.capacity = nameCapacity;
    }
    NewMap();
}

int32_t Variable_FindOrAdd(const char* name, int32_t) {
    if (int32_t* id = Map().Find(name)) return *id;
    int32_t builtin = BuiltinVariable_Find(name);
    if (builtin >= 0) return builtin;
    return AddUserName(name);
}

int32_t Variable_FindOrAddLegacy(const char* name) {
    int32_t builtin = BuiltinVariable_Find(name);
    if (builtin >= 0) return builtin;
    for (int32_t i = 0; i < s_LegacyCount; ++i)
        if (std::strcmp(s_pLegacyNames[i], name) == 0) return VARIABLE_FIRST_USER_ID + i;
    auto* names = static_cast<char**>(MM_ReAlloc(s_pLegacyNames, sizeof(char*) * static_cast<size_t>(s_LegacyCount + 1)));
    if (!names) return kNoMemoryForName;
    s_pLegacyNames = names;
    char* kept = String_Duplicate(name);
    if (!kept) return kNoMemoryForName;  // the array keeps its extra room unused
    s_pLegacyNames[s_LegacyCount] = kept;
    return VARIABLE_FIRST_USER_ID + s_LegacyCount++;
}

int32_t Variable_GetID(const char* name) {
    if (!name || !s_pNameMap) return -1;
    int32_t* id = s_pNameMap->Find(name);
    return id ? *id : -1;
}

int32_t Variable_LookupName(const char* name) { return Variable_GetID(name); }

int32_t Variable_GetOrAddID(const char* name) {
    if (!name) return -1;
    if (int32_t* id = Map().Find(name)) return *id;
    int32_t builtin = BuiltinVariable_Find(name);
    if (builtin >= 0) return builtin;
    return AddUserName(name);
}

uint32_t Variable_NamesGeneration() { return s_variableNamesGeneration; }

void Variable_AddName(const char* name, int32_t id) {
    if (!name) return;
    if (int32_t* value = Map().Find(name)) {
        if (*value != id) ++s_variableNamesGeneration;
        *value = id;
    }
    else Map().Insert(String_Duplicate(name), id);
}

int32_t Variable_FindForScope(const char* name, int32_t scopeKind) {
    int32_t builtin = BuiltinVariable_Find(name);
    if (builtin >= 0) return builtin;
    if (scopeKind == 0 || scopeKind == 1 || scopeKind == 2 || scopeKind == 4) return Variable_GetID(name);
    return -1;
}

const char* Variable_GetName(int32_t id) {
    if (id < VARIABLE_FIRST_USER_ID) return BuiltinVariable_GetName(id);
    int32_t slot = id - VARIABLE_FIRST_USER_ID;
    if (s_Legacy) return slot < s_LegacyCount ? s_pLegacyNames[slot] : kUnknownVariable;
    if (slot < s_Instance.count && s_Instance.items[slot]) return s_Instance.items[slot];
    if (s_pNameMap)
        for (auto& entry : *s_pNameMap)
            if (entry.value == id) return entry.key;
    // A slot beyond the array gives the unknown text too, never a null name.
    return kUnknownVariable;
}

void Variable_Free() {}

int32_t Variable_GlobalCount() { return s_GlobalCount; }

CScriptObject* Variable_CreateGlobalObject() {
    const int32_t slots = s_GlobalCount > s_InstanceCount ? s_GlobalCount : s_InstanceCount;
    CScriptObject* globals = CScriptObject::NewPooled(uint32_t(slots), KIND_UNSET, OBJECT_KIND_STRUCT, true);
    // Set before the object set joins it, so the barrier sees the globals in the oldest generation.
    GC_SetGlobalObject(globals);
    ObjectSet_CreateGlobal(globals);
    return globals;
}

int32_t Variable_InstanceCount() { return s_InstanceCount; }
int32_t Variable_MaxLocals() { return s_MaxLocals; }

namespace {

// The two entry layouts: where the fields sit, how wide the chain distances are, how names resolve.
struct VariLayout {
    uint32_t header, entrySize, countAt, firstAt;
    int distanceBits;
    int32_t (*resolve)(const char* name, int32_t scope);
};
int32_t ResolveLegacy(const char* name, int32_t) { return Variable_FindOrAddLegacy(name); }
constexpr VariLayout kVariNew = {12, 20, 12, 16, 28, &Variable_FindOrAdd};
constexpr VariLayout kVariOld = {0, 12, 4, 8, 29, &ResolveLegacy};

bool ReadEntries(const PackageSpan& pkg, uint32_t at, uint32_t size, const VariLayout& layout) {
    for (uint32_t off = layout.header; size - off >= layout.entrySize; off += layout.entrySize) {
        const uint32_t entry = at + off;
        const uint32_t nameOffset = pkg.U32(entry);
        if (nameOffset == 0) break;
        const char* name = pkg.Text(nameOffset);
        if (!name)
            return Code_LoadFailed("VARI: entry %u names offset %u, which holds no text inside the package",
                                   (off - layout.header) / layout.entrySize, nameOffset);
        const int32_t id = layout.resolve(name, static_cast<int32_t>(pkg.U32(entry + 4)));
        if (id == kNoMemoryForName) return Code_LoadFailed("VARI: no memory for the name of variable %.60s", name);
        if (id < 0) UnresolvedVariable(name);
        if (!VariPatchChain(pkg, name, id, pkg.U32(entry + layout.countAt), pkg.U32(entry + layout.firstAt),
                        layout.distanceBits))
            return false;
    }
    return true;
}

}  // namespace

bool VARI_Load(uint8_t* chunk, uint32_t size, uint8_t* base, uint32_t packageSize) {
    const PackageSpan pkg{base, packageSize};
    if (!VariCheckChunk(pkg, chunk, size)) return false;
    s_Legacy = false;
    if (size <= 31) {
        s_GlobalCount = s_InstanceCount = s_MaxLocals = 0;
        Variable_InitTables(0, 0, 0);
        return true;
    }
    const uint32_t at = pkg.OffsetOf(chunk);
    s_GlobalCount = static_cast<int32_t>(pkg.U32(at) & 0x7FFFFFFF);
    s_InstanceCount = static_cast<int32_t>(pkg.U32(at + 4) & 0x7FFFFFFF);
    if (s_InstanceCount == 0) s_InstanceCount = 2;
    s_MaxLocals = static_cast<int32_t>(pkg.U32(at + 8) & 0x7FFFFFFF);
    // The counts size the global object and the locals of every code run: a damaged header would
    // ask for gigabytes, or for a huge block at every call. A code entry holds at most 0xFFFF locals.
    if (s_GlobalCount > kMaxVariableSlots || s_InstanceCount > kMaxVariableSlots || s_MaxLocals > 0xFFFF) {
        Code_LoadFailed("VARI: %d global, %d instance and %d local variables are more than a game can have",
                        s_GlobalCount, s_InstanceCount, s_MaxLocals);
        s_GlobalCount = s_InstanceCount = s_MaxLocals = 0;
        return false;
    }
    Variable_InitTables(s_GlobalCount, static_cast<int32_t>((size + 7) / 20), s_MaxLocals);
    return ReadEntries(pkg, at, size, kVariNew);
}

bool VARI_LoadLegacy(uint8_t* chunk, uint32_t size, uint8_t* base, uint32_t packageSize) {
    const PackageSpan pkg{base, packageSize};
    if (!VariCheckChunk(pkg, chunk, size)) return false;
    s_Legacy = true;
    // The old layout has no header: nothing sizes the globals or locals, instances start with 2 slots.
    s_GlobalCount = 0;
    s_InstanceCount = 2;
    s_MaxLocals = 0;
    Variable_InitTables(0, 0, 0);
    return ReadEntries(pkg, pkg.OffsetOf(chunk), size, kVariOld);
}

