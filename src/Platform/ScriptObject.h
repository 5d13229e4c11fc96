// CScriptObject, the collected base of every script-visible object (structs, methods, arrays, weak
// references, instances, engine objects), its per-kind free lists, native classes and RValuePool.
#pragma once
#include <cstdint>

#include "Files/Code/Code_Variable.h"
#include "Platform/HashMap.h"
#include "Platform/RValue.h"

class CInstance;
class CWeakRef;
struct GCDeferredContext;

enum OBJECT_KIND : int32_t {
    OBJECT_KIND_STRUCT = 0,
    OBJECT_KIND_INSTANCE = 1,
    OBJECT_KIND_SCRIPTPROPERTY = 2,
    OBJECT_KIND_METHOD = 3,
    OBJECT_KIND_PROPERTY = 4,
    OBJECT_KIND_ARRAY = 5,
    OBJECT_KIND_WEAKREF = 6,
    OBJECT_KIND_NATIVE = 7,
    OBJECT_KIND_COUNT = 26,
};

// CScriptObject::flags
constexpr uint32_t OBJFLAG_EXTENSIBLE = 0x1;
constexpr uint32_t OBJFLAG_DISPOSED = 0x2;
constexpr uint32_t OBJFLAG_CONSTRUCTOR = 0x4;
constexpr uint32_t OBJFLAG_GREY = 0x10;

// The property hooks of the struct run-time.
using JSGetOwnPropertyFn = void (*)(CScriptObject* object, RValue* out, const char* name);
using JSDeletePropertyFn = void (*)(CScriptObject* object, RValue* out, const char* name, bool strict);
using JSDefineOwnPropertyFn = int (*)(CScriptObject* object, const char* name, RValue* value, bool throwFlag);

// Built-in entry (result, self, other, argc, args) and the by-reference native entry that property
// getters and setters use (self, other, result, argc, argument addresses).
using TRoutine = void (*)(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
using TRoutineByRef = void (*)(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args);

using MemberMap = IntHashMap<RValue*>;

class CScriptObject {
public:
    RValue* slots;
    CScriptObject* poolNext;
    CScriptObject* poolPrev;
    CScriptObject* prototype;
    const char* className;
    JSGetOwnPropertyFn getOwnProperty;
    JSDeletePropertyFn deleteProperty;
    JSDefineOwnPropertyFn defineOwnProperty;
    MemberMap* members;
    CWeakRef** weakRefs;
    uint32_t weakRefCount;
    uint32_t slotCount;
    uint32_t flags;
    uint32_t slotCapacity;
    uint32_t markEpoch;
    int32_t generation;
    int32_t creationEpoch;
    int32_t gcSlot;
    int32_t kind;
    int32_t defaultMemberKind;

    explicit CScriptObject(uint32_t slotCount = 0, int32_t defaultMemberKind = KIND_UNSET);
    virtual ~CScriptObject();
    CScriptObject(const CScriptObject&) = delete;
    CScriptObject& operator=(const CScriptObject&) = delete;

    // Own map, then the prototype chain, else a new own member. A native property reads as its getter's value.
    virtual RValue* GetInheritedMember(int32_t id);
    // Own map only; the member is created when absent.
    virtual RValue* GetOwnMember(int32_t id);
    // Collector marking: true when newly marked this epoch.
    virtual bool GCMark(uint32_t* reachable, int32_t capacity);
    virtual bool GCMarkSelf(uint32_t* reachable, int32_t capacity);
    virtual void GCMarkChildren(uint32_t* reachable, int32_t capacity);
    // Frees the members on the main thread (subclasses then delete themselves).
    virtual void Free(bool flag);
    // Frees the members on the collector thread, leaving main-thread-only releases to the context.
    virtual void FreeOnGCThread(bool flag, GCDeferredContext* context);
    // Detaches the weak references that point here.
    virtual void PrepareFree();
    // The "@@Dispose@@" member when it holds an object, else null.
    virtual RValue* FindDisposeMember();

    // Registers a newly built object with the collector (slot, generation, epoch) and sets its kind.
    void Register(int32_t objectKind);

    // An object from the kind's free list (else a new one), registered, with the given prototype (the
    // caller's write barrier for it follows the registration).
    static CScriptObject* NewPooled(uint32_t slotCount, int32_t defaultMemberKind, int32_t objectKind, bool makeSlots,
                                    CScriptObject* prototype = nullptr);
    static void Destroy(CScriptObject* object, bool onThread);
    static void FreeMembers(CScriptObject* object, bool flag, GCDeferredContext* context);
    static void FreePooled();

    // Member access by variable id.
    RValue* FindMember(int32_t id) const;
    RValue* FindOrAllocMember(int32_t id);
    // Member access by name (through variable ids).
    RValue* GetMemberByKnownName(const char* name);
    RValue* GetMemberByName(const char* name);
    bool HasMember(const char* name) const;
    bool IsExtensible() const { return (flags & OBJFLAG_EXTENSIBLE) != 0; }

    // Member setters; each does nothing on an object that is not extensible.
    void AddMemberObject(const char* name, CScriptObject* value, uint32_t attributes);
    void AddMemberBool(const char* name, bool value, uint32_t attributes);
    void AddMemberInt(const char* name, int32_t value, uint32_t attributes);
    void AddMemberReal(const char* name, double value, uint32_t attributes);
    void AddMemberInt64(const char* name, int64_t value, uint32_t attributes);
    void AddMemberPointer(const char* name, void* value, uint32_t attributes);
    void AddMemberString(const char* name, const char* value, uint32_t attributes);
    void AddMemberValue(const char* name, const RValue* value, uint32_t attributes);
    // A member holding a native property bound to this object (or to nothing when shared). 0 on failure.
    int AddMemberProperty(const char* name, bool shared, TRoutineByRef getter, TRoutineByRef setter, uint32_t attributes);
    void AddWeakRef(CWeakRef* weakRef);

    struct NativeProperty {
        const char* name;
        TRoutineByRef getter;
        TRoutineByRef setter;
    };
    // Makes an engine object a script-visible struct with a shared prototype of native properties.
    void InitNativeClass(CScriptObject** prototypeCache, const char* name, const char* prototypeName,
                         const NativeProperty* properties, int32_t count);

private:
    RValue* CellByName(const char* name);
};

// Empties the prototype holders of native classes (the next object of each class builds a new one):
// their members are keyed by variable ids, which the next game renumbers.
void ScriptObject_ForgetNativePrototypes();

// Property read of a member: a native property runs its getter, anything else reads as it is.
// Calls a method object with a self; set by the interpreter. The stand-in runs native methods only.
using MethodCallHook = void (*)(CScriptObject* method, CScriptObject* self, RValue* result, int32_t argc, RValue* args);
extern MethodCallHook g_pCallMethod;
void Method_Call(CScriptObject* method, CScriptObject* self, RValue* result, int32_t argc, RValue* args);

// A value cell in the current call frame's scratch space for computed member reads.
RValue* VM_AllocScratchValue();

// ---- RValuePool: the 16-byte cells of every struct member, in 1 MiB slabs ----
constexpr int32_t RVALUEPOOL_CELLS_PER_BLOCK = 65535;
constexpr size_t RVALUEPOOL_BLOCK_SIZE = (1u << 20) + 32;

RValue* RValuePool_Alloc();           // recycled first, then fresh, then a new block
void RValuePool_Release(RValue* cell);  // onto the recycled list (no ownership check)
int RValuePool_ReleaseChecked(RValue* cell);  // 1 when the cell lies in one of the blocks, else 0
// Splices a chain of cells (linked through their payload) in front of the recycled list.
void RValuePool_SpliceRecycled(RValue* head, RValue* tail, int32_t count);
void RValuePool_Verify();
int64_t RValuePool_GetFreeBytes();
int32_t RValuePool_InUse();
int32_t RValuePool_BlockCount();
// Cells link through their payload while they sit on a pool list.
inline RValue*& RValuePool_Next(RValue* cell) { return *reinterpret_cast<RValue**>(&cell->ptr); }

// Per-kind free lists of recycled plain objects (kinds 0, 2, 4 are pooled).
extern CScriptObject* g_ObjectFreeList[OBJECT_KIND_COUNT];
bool ObjectKind_IsPooled(int32_t kind);
int32_t ObjectPool_FreeCount(int32_t kind);
// The frame's spare time: deletes waiting objects, kind 0 to 25, reading the clock after every 8th
// deletion of a list; stops once more than `budget` microseconds passed. Returns the time left.
int64_t ObjectPool_DeleteForBudget(int64_t budget);

// Interned variable id of "@@Dispose@@": the member an object's disposal calls. The cache is
// forgotten at the end of a game, when the variable tables are rebuilt.
int32_t ScriptObject_DisposeId();
void ScriptObject_ForgetCachedIds();
// The plain "dispose" member of a struct without a slot array, found through the property hooks,
// when it holds a method; else null. Freeing the struct calls it.
CScriptObject* ScriptObject_PlainDisposeMethod(CScriptObject* object);
// Calls a dispose method with the object as self and no arguments, dropping the result.
void ScriptObject_CallDispose(CScriptObject* method, CScriptObject* self);
// Set while no script table exists (before the first load, after the table is freed): a method
// value then still holds the address of a script record that is gone, so collections call only
// dispose methods that run native code.
void ScriptObject_SetScriptsGone(bool gone);
// Whether a dispose method can be called now (see ScriptObject_SetScriptsGone).
bool ScriptObject_CanCallDispose(const CScriptObject* method);

// ---- Services of neighbouring modules ----
void JS_GetOwnPropertyDefault(CScriptObject* object, RValue* out, const char* name);
void JS_DeletePropertyDefault(CScriptObject* object, RValue* out, const char* name, bool strict);
int JS_DefineOwnPropertyDefault(CScriptObject* object, const char* name, RValue* value, bool throwFlag);

// The object's kind (OBJECT_KIND_INSTANCE for an instance), 0 for none.
int32_t ScriptObject_Kind(CScriptObject* object);
