// The script table: SCPT and GLOB loading, preparation, look-ups, static structs and Script_Perform.
#include "Files/Script/Script_Main.h"

#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_NameGeneration.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Run/Run_Frame.h"
#include "Platform/GC.h"
#include "Platform/GC_GameEnd.h"
#include "Platform/HashMap.h"
#include "Platform/MemoryManager.h"
#include "Platform/MethodObject.h"
#include "Platform/OutputChannel.h"

namespace {

// Four values describe one table: s_scripts and s_names are parallel arrays of s_count slots, and
// a script's slot number is its index. An empty slot is null in both, so a loop over the table
// tests the pointer before using it.
CScript** s_scripts = nullptr;
char** s_names = nullptr;
int32_t s_count = 0;
int32_t s_capacity = 0;

int32_t* s_globIndices = nullptr;
int32_t s_globCount = 0;
// Holds a record for each global script that Script_Prepare has started, so s_globCodeCount can be
// lower than s_globCount when the run stops early.
CCode** s_globCode = nullptr;
int32_t s_globCodeCount = 0;

// Maps the index behind a function id to its static struct. It fills on demand in
// Function_GetStaticObject and goes with the tables, because another package uses the same indices
// for other functions.
IntHashMap<CScriptObject*>* s_staticCache = nullptr;
char* s_errorText = nullptr;

constexpr size_t kPrefixLength = 11;  // strlen(SCRIPT_NAME_PREFIX)

// Script ids are the slot number plus 100000, and callers may pass either form: 100005 and 5 both
// give 5.
int32_t ToIndex(int32_t indexOrId) { return indexOrId >= 100000 ? indexOrId - 100000 : indexOrId; }

CCode* LookupScriptCode(int32_t index) {
    CScript* s = Script_Get(index);
    return s ? s->code : nullptr;
}

void FreeTables() {
    // Method values may still name these records: collections from now on call no script dispose.
    ScriptObject_SetScriptsGone(true);
    for (int32_t i = 0; i < s_count; ++i) {
        // The root is the address of a field inside the record, so it has to be withdrawn before
        // the record is deleted, or the collector would be left with a pointer into freed memory.
        if (s_scripts[i]) GC_RemoveEngineRoot(&s_scripts[i]->staticObject);
        delete s_scripts[i];
        MM_Free(s_names[i]);
    }
    MM_Free(s_scripts);
    MM_Free(s_names);
    s_scripts = nullptr;
    s_names = nullptr;
    s_count = s_capacity = 0;
    delete s_staticCache;
    s_staticCache = nullptr;
    Function_NamesChanged();
}

}  // namespace

void Script_SetErrorText(const char* text) {
    char* copy = String_Duplicate(text);  // had before the old text goes (a refused copy raises)
    MM_Free(s_errorText);
    s_errorText = copy;
}

int32_t Script_Count() { return s_count; }
int32_t Script_GlobalInitCount() { return s_globCount; }

// Empties the script table only. The global scripts' list and code records stay until Script_Free
// or the next GLOB_Load and Script_Prepare replace them.
void Script_Init() {
    DebugChannel.Printf("Script_Init called with Script_Main_number %d\n", s_count);
    FreeTables();
}

bool Script_Load(uint8_t* chunk, uint32_t size, uint8_t* base, uint32_t packageSize) {
    PackageSpan pkg{base, packageSize};
    if (!pkg.Contains(chunk, size) || size < 4) return Code_LoadFailed("SCPT chunk is outside the package");
    uint32_t at = pkg.OffsetOf(chunk);
    uint32_t count = pkg.U32(at);
    // Dividing the size instead of multiplying the count keeps a huge count from overflowing: a
    // 12-byte chunk has room for (12 - 4) / 4 = 2 offsets, so a count of 3 is refused. The old
    // table is still whole at this point.
    if (count > (size - 4) / 4) return Code_LoadFailed("SCPT chunk lists %u scripts but holds fewer", count);
    FreeTables();
    ScriptObject_SetScriptsGone(false);
    // A game whose end was cut short before the collector's reset still gets its disposes.
    GC_OpenDisposes();
    s_capacity = (int32_t)count;
    // A count of 0 still allocates one slot, so an empty chunk does not ask for a block of zero
    // bytes.
    s_scripts = (CScript**)MM_AllocZero(sizeof(CScript*) * (count ? count : 1));
    s_names = (char**)MM_AllocZero(sizeof(char*) * (count ? count : 1));
    // Set before the entries are read: the slots start as null, so after a bad entry FreeTables
    // can release a half-filled table.
    s_count = (int32_t)count;
    auto readEntries = [&]() -> bool {
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t entry = pkg.U32(at + 4 + 4 * i);
            // The slot stays null but keeps its number, so the indices of the scripts after it do
            // not shift.
            if (entry == 0) continue;
            if (!pkg.Has(entry, 8)) return Code_LoadFailed("SCPT entry %u is outside the package", i);
            const char* name = pkg.Text(pkg.U32(entry));
            if (!name) return Code_LoadFailed("SCPT entry %u has no name", i);
            uint32_t second = pkg.U32(entry + 4);
            // Bit 31 is a flag, not part of the index: 0x80000003 names code entry 3.
            if (Code_IsPresent() && int64_t(second & 0x7FFFFFFF) >= Code_EntryCount())
                return Code_LoadFailed("SCPT entry %u (%s) names code entry %u of %d", i, name,
                                       second & 0x7FFFFFFF, Code_EntryCount());
            // Without code the second word addresses a text of its own.
            const char* text = Code_IsPresent() ? nullptr : pkg.Text(second);
            // The second word is stored with its flag bit, which Script_Prepare later splits off.
            // The name still points into the package, so the package must outlive the record.
            s_scripts[i] = new CScript(name, (int32_t)second, text);
            s_names[i] = String_Duplicate(name);
        }
        return true;
    };
    const bool read = readEntries();
    // The names read can be looked up from here on: all of them, or those before a bad entry.
    Function_NamesChanged();
    return read;
}

bool GLOB_Load(uint8_t* chunk, uint32_t size, uint8_t* base, uint32_t packageSize) {
    PackageSpan pkg{base, packageSize};
    if (!pkg.Contains(chunk, size) || size < 4) return Code_LoadFailed("GLOB chunk is outside the package");
    uint32_t at = pkg.OffsetOf(chunk);
    uint32_t count = pkg.U32(at);
    if (count > (size - 4) / 4) return Code_LoadFailed("GLOB chunk lists %u entries but holds fewer", count);
    // Had before the old list goes: a failed allocation may raise, and leaves the old list whole.
    auto* indices = (int32_t*)MM_AllocZero(sizeof(int32_t) * (count ? count : 1));
    if (!indices) return Code_LoadFailed("GLOB chunk: memory ran out for %u entries", count);
    MM_Free(s_globIndices);
    s_globIndices = indices;
    // Stays 0 until every entry has passed its check, so after a bad entry Script_Prepare finds no
    // global scripts to run.
    s_globCount = 0;
    for (uint32_t i = 0; i < count; ++i) {
        s_globIndices[i] = (int32_t)pkg.U32(at + 4 + 4 * i);
        if (Code_IsPresent() && (s_globIndices[i] & 0x7FFFFFFF) >= Code_EntryCount())
            return Code_LoadFailed("GLOB entry %u names code entry %d of %d", i, s_globIndices[i] & 0x7FFFFFFF,
                                   Code_EntryCount());
    }
    s_globCount = (int32_t)count;
    return true;
}

bool Script_Prepare() {
    Method_GetPrototype();
    for (int32_t i = 0; i < s_count; ++i) {
        CScript* s = s_scripts[i];
        // Skipping records that already have code lets a repeated call keep them instead of
        // creating a second record.
        if (!s || s->code) continue;
        if (!Code_IsPresent()) {
            Error_Report("COMPILATION ERROR in Script: %s\n%s", s->name, s_errorText ? s_errorText : "");
            return false;
        }
        // For a codeIndex of 0x80000007 this passes entry 7 and the flag 1.
        s->code = CCode_Create(s->codeIndex & 0x7FFFFFFF, (s->codeIndex >> 31) & 1);
        // The sign bit of the entry marks constructor code: calls swap self's prototype for it.
        if (s->codeIndex < 0) s->code->i_flags |= CODE_FLAG_CONSTRUCTOR;
    }
    // From here the VM can turn a script index into its code record, so this has to come before
    // the global scripts run, as they may call scripts.
    VM_SetScriptLookup(LookupScriptCode);
    // A game started for a debugger runs no script before the debugger has sent its breakpoints.
    Debug_WaitForDebugger();
    // A game prepared again without its scripts freed in between (a second package in one process)
    // replaces the global scripts' code of the first.
    auto* globCode = (CCode**)MM_AllocZero(sizeof(CCode*) * (size_t)(s_globCount ? s_globCount : 1));
    if (!globCode) return false;
    for (int32_t i = 0; i < s_globCodeCount; ++i) CCode_Destroy(s_globCode[i]);
    MM_Free(s_globCode);
    s_globCode = globCode;
    s_globCodeCount = 0;
    CInstance* global = reinterpret_cast<CInstance*>(GC_GetGlobalObject());
    // The pending room is tested before each script, so once one of them leaves g_PendingRoom at
    // -100 the rest neither run nor get a code record.
    for (int32_t i = 0; i < s_globCount && g_PendingRoom != -100; ++i) {
        CCode* code = CCode_Create(s_globIndices[i] & 0x7FFFFFFF, (s_globIndices[i] >> 31) & 1);
        // Recorded before it runs, so the list owns the record and Script_Free destroys it however
        // the run ends.
        s_globCode[s_globCodeCount++] = code;
        RValue result = {{0}, 0, KIND_UNDEFINED};
        Code_Run(global, global, code, &result, 0);
        RValue_Free(&result);
    }
    return true;
}

void Script_Free() {
    DebugChannel.Printf("Script_Free called with %d and global %d\n", s_count, s_globCount);
    FreeTables();
    for (int32_t i = 0; i < s_globCodeCount; ++i) CCode_Destroy(s_globCode[i]);
    MM_Free(s_globCode);
    MM_Free(s_globIndices);
    s_globCode = nullptr;
    s_globIndices = nullptr;
    s_globCount = s_globCodeCount = 0;
    VM_SetScriptLookup(nullptr);
}

// Compares the full stored name, prefix included, and returns a slot number rather than an id. The
// search runs backwards, so of two scripts with the same name the later slot wins.
int32_t Script_Find(const char* name) {
    if (!name) return -1;
    for (int32_t i = s_count - 1; i >= 0; --i)
        if (s_names[i] && strcmp(s_names[i], name) == 0) return i;
    return -1;
}

// Returns an id and accepts the name with or without its prefix: "vsl_Script_jump" in slot 3 is
// found as "jump" too, giving 100003. Both forms are tested slot by slot, so a later slot wins
// over an earlier one whichever form matched.
int32_t Script_FindId(const char* name) {
    if (!name) return -1;
    for (int32_t i = s_count - 1; i >= 0; --i) {
        const char* n = s_names[i];
        if (!n) continue;
        if (strcmp(n, name) == 0) return 100000 + i;
        if (strncmp(n, SCRIPT_NAME_PREFIX, kPrefixLength) == 0 && strcmp(n + kPrefixLength, name) == 0) return 100000 + i;
    }
    return -1;
}

CScript* Script_Get(int32_t index) { return index >= 0 && index < s_count ? s_scripts[index] : nullptr; }

bool Script_Exists(int32_t indexOrId) { return Script_Get(ToIndex(indexOrId)) != nullptr; }

// The result points into the package or at a literal, so callers must not free it.
const char* Script_GetName(int32_t indexOrId) {
    CScript* s = Script_Get(ToIndex(indexOrId));
    if (!s || !s->name) return "<undefined>";
    return strncmp(s->name, SCRIPT_NAME_PREFIX, kPrefixLength) == 0 ? s->name + kPrefixLength : s->name;
}

// Looks at created code records, so it finds nothing until Script_Prepare has made them. Unlike
// the name look-ups, it returns the first match.
CScript* Script_FindByCodeIndex(int32_t codeIndex) {
    for (int32_t i = 0; i < s_count; ++i)
        if (s_scripts[i] && s_scripts[i]->code && s_scripts[i]->code->i_CodeIndex == codeIndex) return s_scripts[i];
    return nullptr;
}

// The number behind the id is tried as a script slot first and as a code index second: 100012
// means script 12 or, if that slot is empty or beyond the table, the live code record with index
// 12.
CScriptObject* Function_GetStaticObject(int32_t functionId) {
    if (functionId < 100000) return nullptr;
    int32_t index = functionId - 100000;
    if (!s_staticCache) s_staticCache = new IntHashMap<CScriptObject*>(8);
    if (CScriptObject** hit = s_staticCache->Find(index)) return *hit;
    CScriptObject* statics = nullptr;
    if (CScript* s = Script_Get(index)) {
        statics = Method_GetStaticStruct(s);
    } else {
        for (CCode* c = Code_FirstLive(); c; c = c->m_pNext) {
            if (c->i_CodeIndex != index) continue;
            if (!c->i_pStatic) c->i_pStatic = Method_CreatePrototype();
            statics = c->i_pStatic;
            break;
        }
    }
    // A miss is not cached, so a function whose code record appears later can still be found.
    if (statics) s_staticCache->InsertAndGet(index, statics);
    return statics;
}

CScriptObject* Method_GetStaticStruct(CScript* script) {
    if (!script) return nullptr;
    if (!script->staticObject) {
        CScriptObject* statics = script->code ? script->code->i_pStatic : nullptr;
        if (!statics) statics = Method_CreatePrototype();
        // Named after the function, so instanceof finds it on a prototype chain.
        statics->className = script->name;
        script->staticObject = statics;
        GC_AddEngineRoot(&script->staticObject);
    }
    // Also covers a static struct made before the script had code: the record created later then
    // shares it.
    if (script->code && !script->code->i_pStatic) script->code->i_pStatic = script->staticObject;
    return script->staticObject;
}

int32_t Script_IndexOf(const CScript* script) {
    if (!script) return -1;
    for (int32_t i = s_count - 1; i >= 0; --i)
        if (s_scripts[i] == script) return i;
    return -1;
}

// False means only that there is no such script. When it runs code it consumes the arguments: they
// are freed afterwards and the caller's slots become undefined.
bool Script_Perform(int32_t script, CInstance* self, CInstance* other, int32_t argc, RValue* result, RValue* args) {
    CScript* s = Script_Get(ToIndex(script));
    if (!s) return false;
    CCode* code = s->code;
    // A script with nothing to execute counts as performed, and result keeps what the caller put
    // there.
    if (!code || !code->i_pVM || code->i_pVM->m_size == 0) return true;
    RValue* savedArgs = g_pArgumentArray;
    int32_t savedCount = g_ArgumentCount;
    g_pArgumentArray = args;
    g_ArgumentCount = argc;
    // Doing this in a destructor covers every way out of the call, an exception included. The
    // outer script then sees its own arguments again, which nested calls depend on.
    struct Restore {
        RValue* args;
        int32_t argc;
        RValue* savedArgs;
        int32_t savedCount;
        ~Restore() {
            for (int32_t i = 0; i < argc; ++i) {
                RValue_Free(&args[i]);
                args[i] = RValue{{0}, 0, KIND_UNDEFINED};
            }
            g_pArgumentArray = savedArgs;
            g_ArgumentCount = savedCount;
        }
    } restore{args, argc, savedArgs, savedCount};
    Code_RunScript(self, other, code, result, 0);
    return true;
}
