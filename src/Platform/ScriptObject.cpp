// CScriptObject: members by variable id, prototype chains, member setters, native classes, pooled
// creation with per-kind free lists, destruction, and RValuePool, the slab pool of member cells.
#include "Platform/ScriptObject.h"
#include "Files/Code/Code_Guard.h"

#include <algorithm>
#include <cstring>

#include "Files/Code/VM_MemberCells.h"
#include "Platform/GC.h"
#include "Platform/GC_GameEnd.h"
#include "Platform/MemoryManager.h"
#include "Platform/MethodObject.h"
#include "Platform/OutputChannel.h"
#include "Platform/Timing.h"

// ---------------------------------------------------------------------------------------------
// RValuePool

namespace {

// Implements script objects and the memory behind them. Member values live in fixed cells taken
// from a slab pool and found through a per-object map by variable id, while low ids may use a flat
// slot array instead; lookups fall back along the prototype chain. Objects of the pooled kinds are
// registered with the collector, and when destroyed they drop their contents and wait on a free
// list per kind for the next creation. Destruction unregisters first, then may run a dispose
// method, then releases members, and that order matters. The pool state and the free lists are
// plain globals changed without a lock here.
struct RValuePoolState {
    uint8_t* lastBlock;
    RValue* fresh;
    int32_t freshLeft;
    int32_t inUse;
    RValue* recycled;
    int32_t recycledCount;
    int32_t blockCount;
};
RValuePoolState s_pool;

// Adds one block's cells to the fresh list. The block's first bytes link to the previous block and
// the cells start at offset 32. When the allocation fails the pool stays as it was, and the caller
// sees an empty fresh list.
void RValuePool_NewBlock() {
    auto* block = static_cast<uint8_t*>(MM_Alloc(RVALUEPOOL_BLOCK_SIZE));
    if (!block) return;
    // The fill must come before the cells are chained, because it would overwrite the links stored
    // in them. Starting at offset 16 keeps it clear of the block link.
    if (MemoryManager::kFillFreshBlocks) std::memset(block + 16, 0x78, 1u << 20);
    *reinterpret_cast<uint8_t**>(block) = s_pool.lastBlock;
    s_pool.lastBlock = block;
    ++s_pool.blockCount;
    // Chain the cells so that the one at the highest address is handed out first.
    auto* cells = reinterpret_cast<RValue*>(block + 32);
    RValue* next = s_pool.fresh;
    for (int32_t i = 0; i < RVALUEPOOL_CELLS_PER_BLOCK; ++i) {
        RValuePool_Next(&cells[i]) = next;
        next = &cells[i];
    }
    s_pool.fresh = next;
    s_pool.freshLeft += RVALUEPOOL_CELLS_PER_BLOCK;
}

// Walks every block, so the cost grows with the block count. It tests only that the address falls
// in a block's cell area, not that it is the start of a cell or that the cell is in use.
bool RValuePool_InBlocks(const RValue* cell) {
    auto* p = reinterpret_cast<const uint8_t*>(cell);
    for (uint8_t* b = s_pool.lastBlock; b; b = *reinterpret_cast<uint8_t**>(b))
        if (p >= b + 32 && p < b + 32 + RVALUEPOOL_CELLS_PER_BLOCK * sizeof(RValue)) return true;
    return false;
}

}  // namespace

// Prefers released cells over fresh ones and takes a new block only when both lists are empty. The
// cell comes back with stale contents, including its old list link, so the caller must set
// payload, flags and kind before anything reads it. Null means that no block could be had.
RValue* RValuePool_Alloc() {
    RValue* cell = s_pool.recycled;
    if (cell) {
        s_pool.recycled = RValuePool_Next(cell);
        --s_pool.recycledCount;
    } else {
        if (!s_pool.fresh) RValuePool_NewBlock();
        cell = s_pool.fresh;
        if (!cell) return nullptr;
        s_pool.fresh = RValuePool_Next(cell);
        --s_pool.freshLeft;
    }
    ++s_pool.inUse;
    return cell;
}

// The list link is written into the cell itself, so whatever the cell held must have been released
// before this call. A cell released twice would link the list into a loop.
void RValuePool_Release(RValue* cell) {
    RValuePool_Next(cell) = s_pool.recycled;
    s_pool.recycled = cell;
    ++s_pool.recycledCount;
    --s_pool.inUse;
}

// For a pointer that may not be a pool cell: returns 0 and leaves the pool alone when it is null
// or outside the blocks, and 1 once released. The block walk makes it slower than the plain
// release.
int RValuePool_ReleaseChecked(RValue* cell) {
    if (!cell || !RValuePool_InBlocks(cell)) return 0;
    RValuePool_Release(cell);
    return 1;
}

// Returns a whole chain in constant time. The cells must already be linked from head to tail, and
// count must be their exact number, since it is not checked. With 10 recycled and 50 in use, a
// chain of 4 leaves 14 and 46.
void RValuePool_SpliceRecycled(RValue* head, RValue* tail, int32_t count) {
    if (!head) return;
    RValuePool_Next(tail) = s_pool.recycled;
    s_pool.recycled = head;
    s_pool.recycledCount += count;
    s_pool.inUse -= count;
}

// Aborts on the first fresh cell whose address lies in no block, a sign that a link was
// overwritten. Recycled cells are not examined.
void RValuePool_Verify() {
    for (RValue* c = s_pool.fresh; c; c = RValuePool_Next(c)) {
        if (!RValuePool_InBlocks(c)) {
            ConsoleChannel.Printf("RValuePool: fresh cell %p lies outside every block\n", static_cast<void*>(c));
            abort();
        }
    }
}

// Counts fresh and recycled cells alike and widens before adding, so the sum cannot overflow 32
// bits. With cells of 16 bytes, 100 fresh and 28 recycled cells give 2048.
int64_t RValuePool_GetFreeBytes() {
    return (static_cast<int64_t>(s_pool.freshLeft) + s_pool.recycledCount) * static_cast<int64_t>(sizeof(RValue));
}
int32_t RValuePool_InUse() { return s_pool.inUse; }
int32_t RValuePool_BlockCount() { return s_pool.blockCount; }

// ---------------------------------------------------------------------------------------------
// Free lists and small helpers

CScriptObject* g_ObjectFreeList[OBJECT_KIND_COUNT];

bool ObjectKind_IsPooled(int32_t kind) {
    return kind == OBJECT_KIND_STRUCT || kind == OBJECT_KIND_SCRIPTPROPERTY || kind == OBJECT_KIND_PROPERTY;
}

// Walks the list, so it takes time in proportion to the number of pooled objects. The kind indexes
// the list table unchecked and must lie below OBJECT_KIND_COUNT.
int32_t ObjectPool_FreeCount(int32_t kind) {
    int32_t n = 0;
    for (CScriptObject* o = g_ObjectFreeList[kind]; o; o = o->poolNext) ++n;
    return n;
}

namespace {

inline bool IsStringOrArray(const RValue* v) {
    uint32_t k = v->Kind();
    return k == KIND_STRING || k == KIND_ARRAY;
}

// Overwrites without releasing: only for a cell whose old value is already released, handed over
// or was never set.
inline void SetUndefinedRaw(RValue* v) {
    v->v64 = 0;
    v->flags = 0;
    v->kind = KIND_UNDEFINED;
}

// Releases a value that is being dropped with its container. On the collector thread, strings and
// arrays go to the context: their counts belong to the main thread.
inline void ReleaseDropped(RValue* v, GCDeferredContext* context) {
    if (context && IsStringOrArray(v))
        GCDeferredContext_Defer(context, v);
    else
        RValue_Free(v);
    // The slot or cell no longer owns the value after either branch, so clearing it keeps a later
    // pass from releasing the same value again.
    SetUndefinedRaw(v);
}

// Gives a pool cell a zero payload and the wanted kind, which clears the list link that the pool
// left in it.
RValue* NewCell(int32_t kind) {
    RValue* cell = RValuePool_Alloc();
    cell->v64 = 0;
    cell->flags = 0;
    cell->kind = static_cast<uint32_t>(kind);
    return cell;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CScriptObject

CScriptObject::CScriptObject(uint32_t slotCountArg, int32_t defaultMemberKindArg)
    : slots(nullptr),
      poolNext(nullptr),
      poolPrev(nullptr),
      prototype(nullptr),
      className(nullptr),
      getOwnProperty(nullptr),
      deleteProperty(nullptr),
      defineOwnProperty(nullptr),
      members(nullptr),
      weakRefs(nullptr),
      weakRefCount(0),
      slotCount(slotCountArg),
      flags(OBJFLAG_EXTENSIBLE),
      slotCapacity(0),
      markEpoch(0),
      generation(0),
      creationEpoch(static_cast<int32_t>(g_GC.epoch)),
      gcSlot(-1),
      kind(OBJECT_KIND_STRUCT),
      defaultMemberKind(defaultMemberKindArg) {}

CScriptObject::~CScriptObject() {
    // Still listed only when a derived constructor was left by an exception (a failed allocation
    // raises) after the object joined the collector: the table must not keep the freed object.
    if (gcSlot >= 0) {
        GC_RemoveFromGenerations(this);
        GC_UnregisterObject(this);
    }
    // Comes before any cell goes back to the pool, where its address may be given to another
    // object's member.
    VM_ForgetMemberCells();
    if (members) {
        for (auto& e : *members) {
            RValue_Free(e.value);
            SetUndefinedRaw(e.value);
            RValuePool_Release(e.value);
        }
        delete members;
        members = nullptr;
    }
    if (slots) {
        // Runs to slotCapacity rather than slotCount: a reused object can have fewer slots in use
        // than were set up, and all of the set up ones hold valid values.
        for (uint32_t i = 0; i < slotCapacity; ++i) RValue_Free(&slots[i]);
        MM_Free(slots);
        slots = nullptr;
    }
    MM_Free(weakRefs);
    weakRefs = nullptr;
    weakRefCount = 0;
    prototype = nullptr;
}

void CScriptObject::Register(int32_t objectKind) {
    kind = objectKind;
    GC_RegisterObject(this);
}

// Creates the member when it is missing, with the object's default kind. FindMember is the lookup
// that leaves the object unchanged.
RValue* CScriptObject::GetOwnMember(int32_t id) { return FindOrAllocMember(id); }

// An own member wins, then the nearest prototype that has the id; when none has it, a new own
// member of the default kind is added. The result for an inherited member is the prototype's own
// cell, not a copy, so writing through it changes the value for every object sharing that
// prototype.
RValue* CScriptObject::GetInheritedMember(int32_t id) {
    if (!members) members = new MemberMap(8);
    RValue* cell = nullptr;
    if (RValue** own = members->Find(id)) {
        cell = *own;
    } else {
        for (CScriptObject* p = prototype; p; p = p->prototype) {
            if (!p->members) continue;
            if (RValue** found = p->members->Find(id)) {
                cell = *found;
                break;
            }
        }
        if (!cell) {
            cell = NewCell(defaultMemberKind);
            members->Insert(id, cell);
        }
    }
    // A property accessor is evaluated instead of returned. It runs with this object as self even
    // when it was found on a prototype, and the result lands in a scratch value, so a write to
    // that does not reach the member. INT32_MIN stands for no index.
    if (cell->Kind() == KIND_OBJECT && cell->pObj && cell->pObj->kind == OBJECT_KIND_PROPERTY) {
        RValue* out = VM_AllocScratchValue();
        Accessor_GetValue(out, cell, this, INT32_MIN);
        return out;
    }
    return cell;
}

RValue* CScriptObject::FindMember(int32_t id) const {
    if (!members) return nullptr;
    RValue** cell = members->Find(id);
    return cell ? *cell : nullptr;
}

RValue* CScriptObject::FindOrAllocMember(int32_t id) {
    if (!members) members = new MemberMap(8);
    bool inserted = false;
    // One lookup serves both cases: the entry is inserted empty and filled at once. The cell, not
    // the map entry, is what callers get, so their pointer does not depend on where the map keeps
    // its entries.
    RValue** cell = members->FindOrInsert(id, nullptr, &inserted);
    if (inserted) *cell = NewCell(defaultMemberKind);
    return *cell;
}

// Registers the name when it has no id yet. An id below slotCount goes to the flat slots when the
// object has them, any other to the member map.
RValue* CScriptObject::CellByName(const char* name) {
    int32_t id = Variable_GetOrAddID(name);
    if (slots && id >= 0 && static_cast<uint32_t>(id) < slotCount) return &slots[id];
    return FindOrAllocMember(id);
}

// Returns null for a name without an id instead of registering one. For a known name it still
// creates a missing member, as CellByName does.
RValue* CScriptObject::GetMemberByKnownName(const char* name) {
    int32_t id = Variable_GetID(name);
    if (id < 0) return nullptr;
    if (slots && static_cast<uint32_t>(id) < slotCount) return &slots[id];
    return FindOrAllocMember(id);
}

RValue* CScriptObject::GetMemberByName(const char* name) { return CellByName(name); }

// A cell of kind unset counts as absent, so a member that a lookup created with that default kind
// does not make this true. Neither the name nor the cell is created here, and prototypes are not
// searched.
bool CScriptObject::HasMember(const char* name) const {
    if (!members) return false;
    int32_t id = Variable_GetID(name);
    if (id < 0) return false;
    RValue* cell = FindMember(id);
    return cell && cell->Kind() != KIND_UNSET;
}

namespace {
// Releases the old value, then writes the new bits as they are, without taking a reference for
// them. It therefore suits objects, numbers and pointers, while strings and general values go
// through their own init and copy calls.
inline void StoreBits(RValue* cell, uint32_t kind, int64_t bits, uint32_t attributes) {
    RValue_Free(cell);
    cell->v64 = bits;
    cell->flags = attributes;
    cell->kind = kind;
}
inline int64_t RealBits(double d) {
    int64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}
}  // namespace

void CScriptObject::AddMemberObject(const char* name, CScriptObject* value, uint32_t attributes) {
    if (!IsExtensible()) return;
    StoreBits(CellByName(name), KIND_OBJECT, reinterpret_cast<intptr_t>(value), attributes);
    // Needed after each store of an object into another: the raw write in StoreBits does not tell
    // the collector about the new link.
    GC_WriteBarrier(this, value);
}

void CScriptObject::AddMemberBool(const char* name, bool value, uint32_t attributes) {
    if (!IsExtensible()) return;
    // Booleans carry a double as their payload, so true is stored as the bits of 1.0 and not as
    // the integer 1.
    StoreBits(CellByName(name), KIND_BOOL, RealBits(value ? 1.0 : 0.0), attributes);
}

void CScriptObject::AddMemberInt(const char* name, int32_t value, uint32_t attributes) {
    if (!IsExtensible()) return;
    StoreBits(CellByName(name), KIND_REAL, RealBits(static_cast<double>(value)), attributes);
}

void CScriptObject::AddMemberReal(const char* name, double value, uint32_t attributes) {
    if (!IsExtensible()) return;
    StoreBits(CellByName(name), KIND_REAL, RealBits(value), attributes);
}

void CScriptObject::AddMemberInt64(const char* name, int64_t value, uint32_t attributes) {
    if (!IsExtensible()) return;
    StoreBits(CellByName(name), KIND_INT64, value, attributes);
}

void CScriptObject::AddMemberPointer(const char* name, void* value, uint32_t attributes) {
    if (!IsExtensible()) return;
    StoreBits(CellByName(name), KIND_PTR, reinterpret_cast<intptr_t>(value), attributes);
}

void CScriptObject::AddMemberString(const char* name, const char* value, uint32_t attributes) {
    if (!IsExtensible()) return;
    RValue* cell = CellByName(name);
    RValue_Free(cell);
    // The old payload has just been released, so it is cleared before the string is set up and no
    // stale pointer stays behind in the cell.
    SetUndefinedRaw(cell);
    RValue_InitString(cell, value);
    cell->flags = attributes;
}

void CScriptObject::AddMemberValue(const char* name, const RValue* value, uint32_t attributes) {
    if (!IsExtensible()) return;
    RValue* cell = CellByName(name);
    {
        GCRootScope root(this);
        RValue_Copy(cell, value);
    }
    // Set after the copy, so that the attributes given here replace whatever flags the copy left.
    cell->flags = attributes;
}

// Binds a getter and setter to a name, using a built-in variable's id when one has that name and a
// general id otherwise. A shared property gets no owner, which lets one accessor on a prototype
// serve many objects. Returns 1 when the accessor is stored, 0 when there is no id or it could not
// be created.
int CScriptObject::AddMemberProperty(const char* name, bool shared, TRoutineByRef getter, TRoutineByRef setter,
                                     uint32_t attributes) {
    int32_t id = BuiltinVariable_Find(name);
    if (id < 0) id = Variable_GetOrAddID(name);
    if (id < 0) return 0;
    CScriptObject* property = Accessor_Create(shared ? nullptr : this, getter, setter);
    if (!property) return 0;
    RValue* cell = (slots && static_cast<uint32_t>(id) < slotCount) ? &slots[id] : FindOrAllocMember(id);
    StoreBits(cell, KIND_OBJECT, reinterpret_cast<intptr_t>(property), attributes);
    GC_WriteBarrier(this, property);
    return 1;
}

void CScriptObject::AddWeakRef(CWeakRef* weakRef) {
    auto** grown = static_cast<CWeakRef**>(MM_ReAlloc(weakRefs, sizeof(CWeakRef*) * (weakRefCount + 1)));
    // The old array is still valid when growing fails, so the pointer is replaced only after
    // success.
    if (!grown) return;
    weakRefs = grown;
    weakRefs[weakRefCount++] = weakRef;
    GC_WriteBarrier(this, reinterpret_cast<CScriptObject*>(weakRef));
}

// Marks this object and what it holds, once per collection: the epoch stamp ends cycles and repeat
// visits. Returns true only when this call did the marking, and false for an object already marked
// or in a generation above the one being collected.
bool CScriptObject::GCMark(uint32_t* reachable, int32_t capacity) {
    bool forced = g_GC.forceMark != 0;
    // The force request is used up by the first object that reads it. Left set, it would also
    // carry the objects marked below past the generation test.
    g_GC.forceMark = 0;
    if (!forced && generation > g_GC.maxMarkGeneration) return false;
    if (markEpoch == g_GC.epoch) return false;
    markEpoch = g_GC.epoch;
    ++g_GC.markedCount;
    // Found reachable again: its dispose may run when it next dies. Objects kept alive only for
    // their dispose call keep the flag.
    if (!g_GC.keepingDisposed) flags &= ~OBJFLAG_DISPOSED;
    // One bit per table slot, 32 to a word: slot 70 sets bit 6 of word 2. The capacity test keeps
    // an object registered beyond the bitmap's size from writing past its end.
    if (gcSlot >= 0 && gcSlot < capacity) reachable[gcSlot >> 5] |= 1u << (gcSlot & 31);
    if (prototype) GC_MarkObject(prototype, false);
    if (members)
        for (auto& e : *members) GC_MarkValue(e.value);
    if (slots)
        for (uint32_t i = 0; i < slotCount; ++i) GC_MarkValue(&slots[i]);
    // A live object keeps its weak reference objects alive, because PrepareFree later writes
    // through these pointers to clear their targets.
    for (uint32_t i = 0; i < weakRefCount; ++i) GC_MarkObject(reinterpret_cast<CScriptObject*>(weakRefs[i]), false);
    return true;
}

// Stamps and flags this object alone, without its members, and ignores generations and the force
// request.
bool CScriptObject::GCMarkSelf(uint32_t* reachable, int32_t capacity) {
    if (markEpoch >= g_GC.epoch) return false;
    markEpoch = g_GC.epoch;
    if (gcSlot >= 0 && gcSlot < capacity) reachable[gcSlot >> 5] |= 1u << (gcSlot & 31);
    return true;
}

// Goes one level deep: the prototype and directly held objects are marked themselves, but their
// own members are not followed. Arrays and strings are passed over.
void CScriptObject::GCMarkChildren(uint32_t* reachable, int32_t capacity) {
    if (prototype) prototype->GCMarkSelf(reachable, capacity);
    auto markHeld = [&](const RValue* v) {
        uint32_t k = v->Kind();
        if ((k == KIND_OBJECT || k == KIND_ACCESSOR) && v->pObj) v->pObj->GCMarkSelf(reachable, capacity);
    };
    if (members)
        for (auto& e : *members) markHeld(e.value);
    if (slots)
        for (uint32_t i = 0; i < slotCount; ++i) markHeld(&slots[i]);
}

// Clears the target of each weak reference so that none of them points at an object that is going
// away. A second call does nothing, since the count is then 0.
void CScriptObject::PrepareFree() {
    for (uint32_t i = 0; i < weakRefCount; ++i) weakRefs[i]->target = nullptr;
    MM_Free(weakRefs);
    weakRefs = nullptr;
    weakRefCount = 0;
}

void CScriptObject::Free(bool flag) {
    PrepareFree();
    FreeMembers(this, flag, nullptr);
}

// Leaves out PrepareFree, so weak references keep their targets unless it was called beforehand.
// With a context, strings, arrays and cells are handed to it instead of being released here.
void CScriptObject::FreeOnGCThread(bool flag, GCDeferredContext* context) { FreeMembers(this, flag, context); }

namespace {
int32_t s_disposeId = -1;
bool s_scriptsGone = false;
}  // namespace

void ScriptObject_SetScriptsGone(bool gone) { s_scriptsGone = gone; }

// Once scripts are gone, only methods without a script may still run, which leaves the native
// ones. The argument must be a method object, because it is cast without a test.
bool ScriptObject_CanCallDispose(const CScriptObject* method) {
    if (GC_DisposesClosed()) return false;
    return !s_scriptsGone || static_cast<const CMethodObject*>(method)->script == nullptr;
}

int32_t ScriptObject_DisposeId() {
    // Only a found id is kept: the name may get its id after the first look.
    if (s_disposeId < 0) s_disposeId = Variable_GetID("@@Dispose@@");
    return s_disposeId;
}

// Must follow any renumbering of variable ids, or the dispose lookup would go on using the old
// number.
void ScriptObject_ForgetCachedIds() { s_disposeId = -1; }

// Looks at the object's own slots and members, not its prototypes, and creates nothing. Any held
// object qualifies, so the caller still has to check that it is a method.
RValue* CScriptObject::FindDisposeMember() {
    int32_t id = ScriptObject_DisposeId();
    if (id < 0) return nullptr;
    RValue* cell = (slots && static_cast<uint32_t>(id) < slotCount) ? &slots[id] : FindMember(id);
    return (cell && cell->Kind() == KIND_OBJECT) ? cell : nullptr;
}

// Empties an object without freeing the object itself. Slots go first, then the map's values and
// cells. The flag allows a small map to stay for the next use.
void CScriptObject::FreeMembers(CScriptObject* object, bool flag, GCDeferredContext* context) {
    VM_ForgetMemberCells();
    if (object->slots) {
        for (uint32_t i = 0; i < object->slotCapacity; ++i) ReleaseDropped(&object->slots[i], context);
        MM_Free(object->slots);
        object->slots = nullptr;
    }
    object->slotCount = object->slotCapacity = 0;
    if (MemberMap* map = object->members) {
        for (auto& e : *map) {
            RValue* cell = e.value;
            ReleaseDropped(cell, context);
            if (context)
                GCDeferredContext_ReturnCell(context, cell);
            else
                RValuePool_Release(cell);
        }
        // A map still at the small starting size is emptied and kept, sparing a pooled object a
        // new allocation; at a capacity of 16, say, it is deleted so that idle objects do not hold
        // large tables. Either way its entries must go, because their cells have already been
        // returned.
        if (flag && map->Capacity() < 9) {
            map->Clear();
        } else {
            delete map;
            object->members = nullptr;
        }
    }
    object->prototype = nullptr;
}

// Takes an object from the kind's free list or allocates one, then resets it and registers it with
// the collector. Without makeSlots a fresh object can have a slotCount above 0 and no slot array,
// which is why lookups test slots before comparing ids.
CScriptObject* CScriptObject::NewPooled(uint32_t slotCountArg, int32_t defaultKind, int32_t objectKind, bool makeSlots,
                                        CScriptObject* prototype) {
    CScriptObject* object = g_ObjectFreeList[objectKind];
    if (object) {
        g_ObjectFreeList[objectKind] = object->poolNext;
        if (object->poolNext) object->poolNext->poolPrev = nullptr;
    } else {
        object = new CScriptObject(slotCountArg, defaultKind);
    }
    object->slotCount = slotCountArg;
    if (slotCountArg > object->slotCapacity && (makeSlots || object->slots)) {
        auto* grown = static_cast<RValue*>(MM_ReAlloc(object->slots, sizeof(RValue) * slotCountArg));
        if (grown) {
            // Only the added slots are set up, as the grown memory holds arbitrary bytes; the
            // earlier ones already contain valid values.
            for (uint32_t i = object->slotCapacity; i < slotCountArg; ++i) SetUndefinedRaw(&grown[i]);
            object->slots = grown;
            object->slotCapacity = slotCountArg;
        }
    }
    if (object->slots && defaultKind != KIND_UNDEFINED)
        for (uint32_t i = 0; i < slotCountArg && i < object->slotCapacity; ++i) object->slots[i].kind = defaultKind;
    object->defaultMemberKind = defaultKind;
    object->poolNext = object->poolPrev = nullptr;
    object->prototype = prototype;
    // A pooled object may come back from any kind of use: whatever its last owner gave it (a class
    // name, property hooks, flags such as disposed or constructor) must not reach the new one.
    object->className = nullptr;
    object->getOwnProperty = nullptr;
    object->deleteProperty = nullptr;
    object->defineOwnProperty = nullptr;
    object->flags = OBJFLAG_EXTENSIBLE;
    // Registration comes last, when the prototype, hooks and flags are already in their final
    // state.
    object->Register(objectKind);
    return object;
}

// Finds the dispose method of a struct without slots by asking the property hooks, from the object
// up its prototypes. The first answer that is not unset ends the search, so an own "dispose" that
// is not a method hides an inherited one and gives null.
CScriptObject* ScriptObject_PlainDisposeMethod(CScriptObject* object) {
    if (object->kind != OBJECT_KIND_STRUCT || (object->slotCount != 0 && object->slots)) return nullptr;
    RValue found;
    found.v64 = 0;
    found.flags = 0;
    found.kind = KIND_UNSET;
    for (CScriptObject* o = object; o; o = o->prototype) {
        if (!o->getOwnProperty) continue;
        o->getOwnProperty(o, &found, "dispose");
        if (found.Kind() != KIND_UNSET) break;
    }
    // The hooks hand out the cell's bits uncounted: nothing to release.
    CScriptObject* method = found.Kind() == KIND_OBJECT ? found.pObj : nullptr;
    return method && method->kind == OBJECT_KIND_METHOD && ScriptObject_CanCallDispose(method) ? method : nullptr;
}

void ScriptObject_CallDispose(CScriptObject* method, CScriptObject* self) {
    RValue result;
    result.v64 = 0;
    result.flags = 0;
    result.kind = KIND_UNDEFINED;
    Method_Call(method, self, &result, 0, nullptr);
    // The method's return value is not used, but it may hold a counted reference that has to be
    // released.
    RValue_Free(&result);
}

// Takes the object off the collector's lists, runs its dispose method unless a sweep is in
// progress, frees its contents and puts a pooled kind on its free list. Null is ignored.
void CScriptObject::Destroy(CScriptObject* object, bool onThread) {
    if (!object) return;
    // A deleted object must not stay in a remembered set; the sweep has done this for its own.
    if (!ObjectKind_IsPooled(object->kind) && !GC_Sweeping()) GC_RemoveFromGenerations(object);
    // Methods are not pooled and run no dispose. Weak references are cleared explicitly, because
    // the base destructor frees only their array and not their targets.
    if (object->kind == OBJECT_KIND_METHOD) {
        GC_UnregisterObject(object);
        object->PrepareFree();
        delete object;
        return;
    }
    GC_UnregisterObject(object);
    // The sweep runs no script: the collector's dispose pass called this member before it.
    if (!GC_Sweeping())
        if (CScriptObject* dispose = ScriptObject_PlainDisposeMethod(object)) ScriptObject_CallDispose(dispose, object);
    object->prototype = nullptr;
    object->className = nullptr;
    object->flags = OBJFLAG_EXTENSIBLE;
    // Read before Free, which is virtual: afterwards only an object of a pooled kind is touched
    // again.
    int32_t kind = object->kind;
    object->Free(onThread);
    if (ObjectKind_IsPooled(kind)) {
        CScriptObject* head = g_ObjectFreeList[kind];
        object->poolPrev = nullptr;
        object->poolNext = head;
        if (head) head->poolPrev = object;
        g_ObjectFreeList[kind] = object;
    }
}

// Deletes pooled objects for about budget microseconds and returns the time left, or 0 when it ran
// out. The clock is read after every 8 deletions within a kind, so the limit can be overrun: with
// a budget of 500 and 620 elapsed at the eighth, it stops there. Objects not yet deleted stay
// listed for a later call.
int64_t ObjectPool_DeleteForBudget(int64_t budget) {
    if (budget <= 0) return 0;
    const int64_t start = Timing_GetMicroseconds();
    for (int32_t k = 0; k < OBJECT_KIND_COUNT; ++k) {
        int32_t deleted = 0;
        CScriptObject* o = g_ObjectFreeList[k];
        while (o) {
            CScriptObject* next = o->poolNext;
            delete o;
            o = next;
            if (++deleted % 8 == 0 && Timing_GetMicroseconds() - start > budget) {
                // The objects before this one are deleted, so the list must start here and the new
                // head must lose its back link.
                g_ObjectFreeList[k] = o;
                if (o) o->poolPrev = nullptr;
                return 0;
            }
        }
        g_ObjectFreeList[k] = nullptr;
    }
    return std::max<int64_t>(0, start + budget - Timing_GetMicroseconds());
}

void CScriptObject::FreePooled() {
    for (int32_t k = 0; k < OBJECT_KIND_COUNT; ++k) {
        CScriptObject* o = g_ObjectFreeList[k];
        while (o) {
            CScriptObject* next = o->poolNext;
            delete o;
            o = next;
        }
        g_ObjectFreeList[k] = nullptr;
    }
}

namespace {
// The prototype holders native classes filled: forgotten together when variable ids are renumbered.
constexpr int32_t kMaxNativeHolders = 64;
CScriptObject** s_nativeHolders[kMaxNativeHolders];
int32_t s_nativeHolderCount = 0;
}  // namespace

// Sets each recorded holder to null, so the next InitNativeClass through that holder builds a new
// prototype whose members use the current ids.
void ScriptObject_ForgetNativePrototypes() {
    for (int32_t i = 0; i < s_nativeHolderCount; ++i) *s_nativeHolders[i] = nullptr;
    s_nativeHolderCount = 0;
}

// Sets the class name and property hooks on this object, then attaches the prototype shared
// through the holder. The first call for a holder builds that prototype; later calls reuse it and
// ignore prototypeName and the properties. A null holder means no shared prototype, and the
// object's prototype stays as it is.
void CScriptObject::InitNativeClass(CScriptObject** prototypeCache, const char* name, const char* prototypeName,
                                    const NativeProperty* properties, int32_t count) {
    flags |= OBJFLAG_EXTENSIBLE;
    className = name;
    getOwnProperty = JS_GetOwnPropertyDefault;
    deleteProperty = JS_DeletePropertyDefault;
    defineOwnProperty = JS_DefineOwnPropertyDefault;
    if (!prototypeCache) return;
    if (!*prototypeCache) {
        CScriptObject* proto = NewPooled(0, KIND_UNSET, OBJECT_KIND_STRUCT, false);
        proto->className = prototypeName;
        proto->flags |= OBJFLAG_EXTENSIBLE;
        proto->AddMemberObject("toString", JS_CreateBuiltinFunction(NativeStruct_ToString, 0, false),
                               RVALUE_ATTR_CONFIGURABLE | RVALUE_ATTR_WRITABLE);
        proto->getOwnProperty = JS_GetOwnPropertyDefault;
        for (int32_t i = 0; i < count; ++i)
            proto->AddMemberProperty(properties[i].name, true, properties[i].getter, properties[i].setter, 0);
        // The prototype is added to the global set because objects of the class come and go, while
        // the holder expects it to last between them.
        ObjectSet_AddGlobal(proto);
        *prototypeCache = proto;
        if (s_nativeHolderCount < kMaxNativeHolders) s_nativeHolders[s_nativeHolderCount++] = prototypeCache;
        // Rooted through its holder too: a class set up before the global set exists keeps it.
        GC_AddEngineRoot(prototypeCache);
    }
    prototype = *prototypeCache;
    GC_WriteBarrier(this, prototype);
}

// ---------------------------------------------------------------------------------------------
// Method calls

MethodCallHook g_pCallMethod = nullptr;

// Calls a method object and does nothing for null or another kind, leaving the result as the
// caller set it. An installed hook takes over the whole call, including the choice of self; the
// code below it serves only native functions.
void Method_Call(CScriptObject* method, CScriptObject* self, RValue* result, int32_t argc, RValue* args) {
    if (!method || method->kind != OBJECT_KIND_METHOD) return;
    if (g_pCallMethod) {
        g_pCallMethod(method, self, result, argc, args);
        return;
    }
    auto* m = static_cast<CMethodObject*>(method);
    // An object bound to the method takes precedence over the self that the caller passed.
    if (m->boundSelf.Kind() == KIND_OBJECT && m->boundSelf.pObj) self = m->boundSelf.pObj;
    auto* inst = reinterpret_cast<CInstance*>(self);
    BuiltinGuard guard;
    if (m->nativeFunction) {
        m->nativeFunction(result, inst, inst, argc, args);
    } else if (m->nativeFunctionByRef) {
        // This form wants the address of each argument. The table holds 16, so a call with 20
        // arguments passes the first 16 and reports that number to the function.
        RValue* addresses[16];
        int32_t n = argc < 16 ? argc : 16;
        for (int32_t i = 0; i < n; ++i) addresses[i] = &args[i];
        m->nativeFunctionByRef(inst, inst, result, n, addresses);
    }
}

// The object's kind, for callers that only hold the built-in table's view of script objects.
int32_t ScriptObject_Kind(CScriptObject* object) { return object ? object->kind : 0; }
