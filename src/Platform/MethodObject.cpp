// Method objects, native and script properties, weak references, object sets, and the text forms
// "function name" and "{ a : 1, b : 2 }".
#include "Platform/MethodObject.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Platform/GC.h"
#include "Platform/GC_Barrier.h"
#include "Platform/MemoryManager.h"
#include "Platform/RValue_Containers.h"

#if defined(__SANITIZE_ADDRESS__)
#define METHOD_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define METHOD_POOL_ASAN 1
#endif
#endif

#ifdef METHOD_POOL_ASAN
#include <sanitizer/asan_interface.h>
#define METHOD_POOL_POISON(p, n) __asan_poison_memory_region((p), (n))
#define METHOD_POOL_UNPOISON(p, n) __asan_unpoison_memory_region((p), (n))
#else
#define METHOD_POOL_POISON(p, n) ((void)(p), (void)(n))
#define METHOD_POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

CScriptObject* g_pFunctionPrototype = nullptr;
void (*g_pObjectConstructor)(RValue*, CInstance*, CInstance*, int32_t, RValue*) = nullptr;
CObjectSet* g_pObjectContainer = nullptr;
void (*g_pInstanceReleasePhysics)(CScriptObject*) = nullptr;

namespace {

inline void SetRaw(RValue* v, uint32_t kind, int64_t bits, uint32_t flags) {
    v->v64 = bits;
    v->flags = flags;
    v->kind = kind;
}

inline void SetDefaultHooks(CScriptObject* o) {
    o->getOwnProperty = JS_GetOwnPropertyDefault;
    o->deleteProperty = JS_DeletePropertyDefault;
    o->defineOwnProperty = JS_DefineOwnPropertyDefault;
}

// A plain struct kept for the life of the program: a root of every collection and a member of the
// global set once that exists.
CScriptObject* MakeSharedPrototype(CScriptObject** slot, const char* className, TRoutine toString) {
    CScriptObject* proto = CScriptObject::NewPooled(0, KIND_UNSET, OBJECT_KIND_STRUCT, false);
    proto->className = className;
    proto->getOwnProperty = JS_GetOwnPropertyDefault;
    *slot = proto;
    GC_AddEngineRoot(slot);
    proto->AddMemberObject("toString", JS_CreateBuiltinFunction(toString, 0, false),
                           RVALUE_ATTR_CONFIGURABLE | RVALUE_ATTR_WRITABLE);
    ObjectSet_AddGlobal(proto);
    return proto;
}

CScriptObject* s_methodPrototype = nullptr;
CScriptObject* s_objectPrototype = nullptr;

// ---- The method value pool ----
// A slot is the value followed by a word that says where its memory came from, so a free needs no
// search: a pool slot goes back to the pool, anything else to the program-wide allocator. The
// pool's regions (or, where the system has no large pages, chunks of the allocator) are kept for
// the life of the program, as the allocator's own pools keep theirs.
constexpr uint64_t kFromPool = 0x4D4554484F44504FULL;
constexpr uint64_t kFromHeap = 0x4D45544848454150ULL;
constexpr size_t kValueSize = sizeof(CMethodObject);
constexpr size_t kSlotSize = (kValueSize + sizeof(uint64_t) + 15) & ~size_t(15);
constexpr int32_t kSlotsPerChunk = 256;
static_assert(kValueSize % alignof(uint64_t) == 0, "the mark follows the value at its own alignment");

#ifdef VANTLE_SANITIZE
constexpr bool kPoolByDefault = false;
#else
constexpr bool kPoolByDefault = true;
#endif

struct FreeSlot {
    FreeSlot* next;
};

struct MethodPool {
    FreeSlot* free;  // the owner's list
    unsigned char* fresh;
    unsigned char* freshEnd;
    void** chunks;  // the allocator's chunks the pool took (regions are found by the leak checker alone)
    int32_t chunkCount;
    int32_t chunkCapacity;
    std::atomic<FreeSlot*> remote;  // slots other threads freed (the collector thread's sweep)
};

MethodPool s_methodPool{nullptr, nullptr, nullptr, nullptr, 0, 0, {nullptr}};
std::atomic<bool> s_poolOn{kPoolByDefault};
std::atomic<bool> s_poolClaimed{false};
// 1 on the thread that owns the pool, -1 on a thread that asked after it was claimed.
thread_local int8_t t_poolRole = 0;

inline uint64_t* MarkOf(void* value) { return reinterpret_cast<uint64_t*>(static_cast<unsigned char*>(value) + kValueSize); }

bool ClaimPool() {
    if (t_poolRole == 0) {
        bool expected = false;
        t_poolRole = s_poolClaimed.compare_exchange_strong(expected, true, std::memory_order_acq_rel) ? 1 : -1;
    }
    return t_poolRole > 0;
}

// Fresh space comes from large reserved regions the system may back with 2 MiB pages, as the
// allocator's pool chunks do: a loop that makes a million values writes hundreds of megabytes no
// one used before, and a fault per 4 KiB page cost more than making the values.
constexpr size_t kRegionSize = size_t(32) << 20;

bool GrowPool() {
    if (auto* region = static_cast<unsigned char*>(MemoryManager::ReserveLargePageRegion(kRegionSize))) {
        const size_t slots = kRegionSize / kSlotSize;
        METHOD_POOL_POISON(region, slots * kSlotSize);
        s_methodPool.fresh = region;
        s_methodPool.freshEnd = region + slots * kSlotSize;
        return true;
    }
    if (s_methodPool.chunkCount == s_methodPool.chunkCapacity) {
        int32_t capacity = s_methodPool.chunkCapacity ? s_methodPool.chunkCapacity * 2 : 16;
        auto* grown = static_cast<void**>(MM_ReAlloc(s_methodPool.chunks, sizeof(void*) * size_t(capacity)));
        if (!grown) return false;
        s_methodPool.chunks = grown;
        s_methodPool.chunkCapacity = capacity;
    }
    auto* chunk = static_cast<unsigned char*>(MM_Alloc(kSlotSize * kSlotsPerChunk));
    if (!chunk) return false;
    s_methodPool.chunks[s_methodPool.chunkCount++] = chunk;
    METHOD_POOL_POISON(chunk, kSlotSize * kSlotsPerChunk);
    s_methodPool.fresh = chunk;
    s_methodPool.freshEnd = chunk + kSlotSize * kSlotsPerChunk;
    return true;
}

// A slot for the owner thread: the list first, then what other threads freed, then fresh space.
void* TakeSlot() {
    FreeSlot* slot = s_methodPool.free;
    // Looked at before it is taken: the exchange is a locked instruction, and the list is empty
    // whenever no collector thread freed a value since the last take.
    if (!slot && s_methodPool.remote.load(std::memory_order_relaxed)) slot = s_methodPool.remote.exchange(nullptr, std::memory_order_acquire);
    if (slot) {
        s_methodPool.free = slot->next;
        METHOD_POOL_UNPOISON(slot, kSlotSize);
        return slot;
    }
    if (s_methodPool.fresh == s_methodPool.freshEnd && !GrowPool()) return nullptr;
    void* fresh = s_methodPool.fresh;
    s_methodPool.fresh += kSlotSize;
    METHOD_POOL_UNPOISON(fresh, kSlotSize);
    return fresh;
}

void GiveSlot(void* p) {
    auto* slot = static_cast<FreeSlot*>(p);
    // Poisoned before it is listed: once on the shared list, the owner may hand it out at once.
    METHOD_POOL_POISON(static_cast<unsigned char*>(p) + sizeof(FreeSlot), kSlotSize - sizeof(FreeSlot));
    if (t_poolRole > 0) {
        slot->next = s_methodPool.free;
        s_methodPool.free = slot;
    } else {
        FreeSlot* head = s_methodPool.remote.load(std::memory_order_relaxed);
        do {
            slot->next = head;
        } while (!s_methodPool.remote.compare_exchange_weak(head, slot, std::memory_order_release, std::memory_order_relaxed));
    }
}

}  // namespace

void* CMethodObject::operator new(size_t size) {
    // The class is final: every value is kValueSize bytes.
    if (size == kValueSize && s_poolOn.load(std::memory_order_relaxed) && ClaimPool()) {
        if (void* p = TakeSlot()) {
            *MarkOf(p) = kFromPool;
            return p;
        }
    }
    void* p = ::operator new(kValueSize + sizeof(uint64_t));
    *MarkOf(p) = kFromHeap;
    return p;
}

void CMethodObject::operator delete(void* p) {
    if (!p) return;
    const uint64_t mark = *MarkOf(p);
    if (mark != kFromPool && mark != kFromHeap) {
        // Freed twice, or not a method value's memory: giving it to either side would corrupt it.
        std::fprintf(stderr, "method value freed twice or never made (%p)\n", p);
        std::abort();
    }
    *MarkOf(p) = 0;  // a second free of the same value reads neither mark
    if (mark == kFromPool) GiveSlot(p);
    else ::operator delete(p);
}

void MethodPool_SetEnabled(bool on) { s_poolOn.store(on, std::memory_order_relaxed); }

bool MethodPool_Enabled() { return s_poolOn.load(std::memory_order_relaxed); }

int32_t MethodPool_FreeCount() {
    int32_t n = int32_t((s_methodPool.freshEnd - s_methodPool.fresh) / ptrdiff_t(kSlotSize));
    for (FreeSlot* s = s_methodPool.free; s; s = s->next) ++n;
    return n;
}

// ---------------------------------------------------------------------------------------------
// CMethodObject

CMethodObject::CMethodObject(uint32_t slotCountArg, int32_t defaultMemberKindArg)
    : CScriptObject(slotCountArg, defaultMemberKindArg),
      script(nullptr),
      nativeFunction(nullptr),
      nativeFunctionByRef(nullptr),
      constructorPrototype(nullptr),
      hasInstance(nullptr),
      construct(nullptr),
      name(nullptr) {
    SetRaw(&scope, KIND_UNSET, 0, 0);
    SetRaw(&boundSelf, KIND_UNSET, 0, 0);
    // The shared prototype before the object joins the collector's table: making it may throw when
    // memory runs out, and the new expression then frees an object nothing may still list.
    CScriptObject* shared = Method_GetPrototype();
    Register(OBJECT_KIND_METHOD);
    prototype = shared;
    GC_WriteBarrierInline(this, prototype);
}

CMethodObject::~CMethodObject() = default;

bool CMethodObject::GCMark(uint32_t* reachable, int32_t capacity) {
    if (!CScriptObject::GCMark(reachable, capacity)) return false;
    GC_MarkValue(&scope);
    GC_MarkValue(&boundSelf);
    if (constructorPrototype) GC_MarkObject(constructorPrototype, false);
    return true;
}

void CMethodObject::Free(bool flag) {
    PrepareFree();
    FreeMembers(this, flag, nullptr);
    delete this;
}

void CMethodObject::FreeOnGCThread(bool flag, GCDeferredContext* context) {
    FreeMembers(this, flag, context);
    delete this;
}

CScriptObject* Method_GetPrototype() {
    if (!s_methodPrototype) MakeSharedPrototype(&s_methodPrototype, "[[Method]]", Method_ToString);
    return s_methodPrototype;
}

void MethodObject_ForgetShared() {
    s_methodPrototype = nullptr;
    s_objectPrototype = nullptr;
    ScriptObject_ForgetNativePrototypes();
}

CScriptObject* Method_CreatePrototype() {
    CScriptObject* proto = CScriptObject::NewPooled(0, KIND_UNSET, OBJECT_KIND_STRUCT, false);
    proto->className = "[[Method]]";
    proto->AddMemberObject("toString", JS_CreateBuiltinFunction(Struct_ToString, 0, false),
                           RVALUE_ATTR_CONFIGURABLE | RVALUE_ATTR_WRITABLE);
    return proto;
}

CMethodObject* JS_CreateBuiltinFunction(TRoutine function, int32_t argc, bool isConstructor) {
    auto* m = new CMethodObject(0, KIND_UNSET);
    m->className = "Function";
    if (g_pFunctionPrototype) {
        m->prototype = g_pFunctionPrototype;
        GC_WriteBarrier(m, g_pFunctionPrototype);
    }
    m->flags |= OBJFLAG_EXTENSIBLE;
    if (isConstructor) m->flags |= OBJFLAG_CONSTRUCTOR;
    SetDefaultHooks(m);
    m->nativeFunction = function;
    m->hasInstance = JS_HasInstance;
    m->construct = isConstructor ? g_pObjectConstructor : nullptr;
    m->AddMemberReal("length", static_cast<double>(argc), 0);
    return m;
}

int JS_HasInstance(CScriptObject* method, const RValue* value) {
    if (value->Kind() != KIND_OBJECT || !value->pObj) return 0;
    RValue* protoCell = method->FindMember(0);
    if (!protoCell || protoCell->Kind() != KIND_OBJECT || !protoCell->pObj) return 2;
    for (CScriptObject* p = value->pObj->prototype; p; p = p->prototype)
        if (p == protoCell->pObj) return 1;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Properties

CScriptObject* Accessor_Create(CScriptObject* boundSelf, TRoutineByRef getter, TRoutineByRef setter) {
    CScriptObject* p = CScriptObject::NewPooled(3, KIND_UNSET, OBJECT_KIND_PROPERTY, false);
    p->prototype = nullptr;
    p->className = "Property";
    p->flags |= OBJFLAG_EXTENSIBLE;
    SetDefaultHooks(p);
    SetRaw(p->FindOrAllocMember(0), KIND_PTR, reinterpret_cast<intptr_t>(boundSelf), 0);
    SetRaw(p->FindOrAllocMember(1), KIND_PTR, reinterpret_cast<intptr_t>(getter), 0);
    SetRaw(p->FindOrAllocMember(2), KIND_PTR, reinterpret_cast<intptr_t>(setter), 0);
    return p;
}

CScriptObject* ScriptProperty_Create(const RValue* getter, const RValue* setter) {
    CScriptObject* p = CScriptObject::NewPooled(2, KIND_UNSET, OBJECT_KIND_SCRIPTPROPERTY, false);
    SetDefaultHooks(p);
    const RValue* methods[2] = {getter, setter};
    for (int32_t i = 0; i < 2; ++i) {
        RValue* cell = p->FindOrAllocMember(i);
        if (methods[i] && methods[i]->Kind() == KIND_OBJECT && methods[i]->pObj) {
            SetRaw(cell, KIND_ACCESSOR, reinterpret_cast<intptr_t>(methods[i]->pObj), 0);
            GC_WriteBarrier(p, methods[i]->pObj);
        }
    }
    return p;
}

namespace {
// The property's member `id` as a raw pointer, or null.
inline void* PropertyPointer(CScriptObject* property, int32_t id) {
    RValue* cell = property->FindMember(id);
    return (cell && cell->Kind() == KIND_PTR) ? cell->ptr : nullptr;
}

CScriptObject* PropertySelf(CScriptObject* property, CScriptObject* self) {
    auto* bound = static_cast<CScriptObject*>(PropertyPointer(property, 0));
    return bound ? bound : self;
}
}  // namespace

void Accessor_GetValue(RValue* result, const RValue* source, CScriptObject* self, int32_t index) {
    if (RValue_IsNativeProperty(source)) {
        CScriptObject* property = source->pObj;
        auto getter = reinterpret_cast<TRoutineByRef>(PropertyPointer(property, 1));
        if (!getter) {
            Error_Report("Unable to get property");
            return;
        }
        CScriptObject* target = PropertySelf(property, self);
        if (!target) {
            Error_Report("Dynamically bound property called with NULL self");
            return;
        }
        RValue indexValue;
        SetRaw(&indexValue, KIND_INT64, index, 0);
        RValue* argv[1] = {&indexValue};
        auto* inst = reinterpret_cast<CInstance*>(target);
        getter(inst, inst, result, 1, argv);
        GC_WriteBarrierValue(GC_TopRoot(), result);
        return;
    }
    if (result != source) RValue_Copy(result, source);
}

void Accessor_SetValue(RValue* destination, const RValue* value, CScriptObject* self, int32_t index) {
    if (RValue_IsNativeProperty(destination)) {
        CScriptObject* property = destination->pObj;
        auto setter = reinterpret_cast<TRoutineByRef>(PropertyPointer(property, 2));
        if (!setter) {
            Error_Report("Unable to set property");
            return;
        }
        CScriptObject* target = PropertySelf(property, self);
        if (!target) {
            Error_Report("Dynamically bound property called with NULL self");
            return;
        }
        RValue scratch, indexValue;
        SetRaw(&scratch, KIND_UNDEFINED, 0, 0);
        SetRaw(&indexValue, KIND_INT64, index, 0);
        RValue* argv[2] = {const_cast<RValue*>(value), &indexValue};
        auto* inst = reinterpret_cast<CInstance*>(target);
        setter(inst, inst, &scratch, 1, argv);
        RValue_Free(&scratch);
        return;
    }
    if (destination != value) RValue_Copy(destination, value);
}

// ---------------------------------------------------------------------------------------------
// CWeakRef

namespace {
void WeakRef_GetRef(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    int64_t index = (args && args[0]) ? args[0]->v64 : INT32_MIN;
    if (index != INT32_MIN) {
        Error_Report("trying to index a property which is not an array");
        return;
    }
    auto* weakRef = reinterpret_cast<CWeakRef*>(self);
    RValue_Free(result);
    if (weakRef->target)
        SetRaw(result, KIND_OBJECT, reinterpret_cast<intptr_t>(weakRef->target), 0);
    else
        SetRaw(result, KIND_UNDEFINED, 0, 0);
}

void RemoveWeakRefFrom(CScriptObject* target, CWeakRef* weakRef) {
    for (uint32_t i = 0; i < target->weakRefCount; ++i) {
        if (target->weakRefs[i] != weakRef) continue;
        target->weakRefs[i] = target->weakRefs[--target->weakRefCount];
        return;
    }
}
}  // namespace

CWeakRef::CWeakRef() : CScriptObject(0, KIND_UNSET), target(nullptr) {
    Register(OBJECT_KIND_WEAKREF);
    InitStruct();
}

CWeakRef::~CWeakRef() = default;

void CWeakRef::InitStruct() {
    RValue self;
    SetRaw(&self, KIND_OBJECT, reinterpret_cast<intptr_t>(this), 0);
    Object_InitStruct(&self);
    className = "WeakRef";
    AddMemberProperty("ref", false, WeakRef_GetRef, nullptr, 0);
}

void CWeakRef::SetTarget(CScriptObject* object) {
    if (target == object) return;
    if (target) RemoveWeakRefFrom(target, this);
    target = object;
    // The target lists its weak references so that its freeing can clear them.
    if (object) object->AddWeakRef(this);
}

void CWeakRef::PrepareFree() {
    if (target) RemoveWeakRefFrom(target, this);
    target = nullptr;
    CScriptObject::PrepareFree();
}

void CWeakRef::Free(bool flag) {
    PrepareFree();
    FreeMembers(this, flag, nullptr);
    delete this;
}

void CWeakRef::FreeOnGCThread(bool flag, GCDeferredContext* context) {
    // The sweep already detached it on the main thread; the target may still be alive.
    FreeMembers(this, flag, context);
    delete this;
}

// ---------------------------------------------------------------------------------------------
// CObjectSet

CObjectSet::CObjectSet() : CScriptObject(0, KIND_UNSET), objects(new PtrHashMap<CScriptObject*, CScriptObject>(8)) {
    Register(OBJECT_KIND_NATIVE);
}

CObjectSet::~CObjectSet() {
    delete objects;
    objects = nullptr;
}

bool CObjectSet::GCMark(uint32_t* reachable, int32_t capacity) {
    if (!CScriptObject::GCMark(reachable, capacity)) return false;
    for (auto& e : *objects) GC_MarkObject(e.key, false);
    return true;
}

void CObjectSet::Free(bool flag) {
    PrepareFree();
    FreeMembers(this, flag, nullptr);
    delete this;
}

void CObjectSet::FreeOnGCThread(bool flag, GCDeferredContext* context) {
    FreeMembers(this, flag, context);
    delete this;
}

void CObjectSet::Add(CScriptObject* object) {
    if (!object) return;
    objects->Insert(object, object);
    GC_WriteBarrier(this, object);
}

void CObjectSet::Remove(CScriptObject* object) {
    objects->Delete(object);
    if (objects->Count() * 4 < objects->Capacity()) objects->ShrinkToFit(8);
}

bool CObjectSet::Contains(CScriptObject* object) const { return objects->Contains(object); }

CObjectSet* ObjectSet_CreateGlobal(CScriptObject* globals) {
    g_pObjectContainer = new CObjectSet();
    if (globals) globals->AddMemberObject("ObjectContainer", g_pObjectContainer, 0);
    return g_pObjectContainer;
}

void ObjectSet_AddGlobal(CScriptObject* object) {
    if (g_pObjectContainer) g_pObjectContainer->Add(object);
}

void ObjectSet_RemoveGlobal(CScriptObject* object) {
    if (object && object->kind == OBJECT_KIND_INSTANCE && g_pInstanceReleasePhysics) g_pInstanceReleasePhysics(object);
    if (g_pObjectContainer) g_pObjectContainer->Remove(object);
}

// ---------------------------------------------------------------------------------------------
// Struct face and text forms

void Object_InitStruct(RValue* value) {
    if (value->Kind() != KIND_OBJECT || !value->pObj) return;
    CScriptObject* object = value->pObj;
    object->flags |= OBJFLAG_EXTENSIBLE;
    object->className = "Object";
    SetDefaultHooks(object);
    if (!s_objectPrototype) MakeSharedPrototype(&s_objectPrototype, "[[Object]]", Struct_ToString);
    object->prototype = s_objectPrototype;
    GC_WriteBarrier(object, s_objectPrototype);
}

bool JS_IsMethodObject(CScriptObject* object) { return object && object->kind == OBJECT_KIND_METHOD; }

void Method_ToString(RValue* result, CInstance* self, CInstance*, int32_t, RValue*) {
    auto* object = reinterpret_cast<CScriptObject*>(self);
    const char* name = (object && object->kind == OBJECT_KIND_METHOD) ? static_cast<CMethodObject*>(object)->name : nullptr;
    if (!name) {
        RValue_SetString(result, "function");
        return;
    }
    size_t n = std::strlen(name);
    auto* text = static_cast<char*>(MM_Alloc(n + 10));
    std::memcpy(text, "function ", 9);
    std::memcpy(text + 9, name, n + 1);
    const MMOwned<char> ownedText(text);  // freed however the string's making ends (it may raise)
    RValue_SetString(result, text);
}

namespace {

// The struct text under construction. Member values print as elements of a container (strings
// quoted) whether the writer called the toString or a script did.
struct TextBuilder {
    char* buffer = nullptr;
    char* pos = nullptr;
    int32_t capacity = 0;

    TextBuilder() {
        capacity = 64;
        buffer = pos = static_cast<char*>(MM_Alloc(static_cast<size_t>(capacity)));
        *pos = 0;
    }
    ~TextBuilder() { MM_Free(buffer); }
    TextBuilder(const TextBuilder&) = delete;
    TextBuilder& operator=(const TextBuilder&) = delete;
    void Append(const char* text) { RValue_AppendRaw(&pos, &buffer, &capacity, text); }
    void AppendValue(const RValue* v) { RValue_AppendElementText(&pos, &buffer, &capacity, v); }
};

// One member to print: the object whose own map holds it and its variable id.
struct MemberRef {
    CScriptObject* owner;
    int32_t id;
};

// The members are listed before any is printed: a member's toString may add or remove members of
// the struct being printed (growing or shrinking its map), so each is looked up again by id when
// its turn comes, and one removed meanwhile is skipped.
class MemberList {
public:
    ~MemberList() { MM_Free(m_items); }
    void AddOwn(CScriptObject* object) {
        if (!object->members) return;
        for (auto& e : *object->members) {
            if (m_count == m_capacity) {
                const int32_t capacity = m_capacity ? m_capacity * 2 : 16;
                auto* grown = static_cast<MemberRef*>(MM_ReAlloc(m_items, sizeof(MemberRef) * static_cast<size_t>(capacity)));
                if (!grown) return;  // memory ran out: the members listed so far are printed
                m_items = grown;
                m_capacity = capacity;
            }
            m_items[m_count++] = MemberRef{object, static_cast<int32_t>(e.key)};
        }
    }
    int32_t Count() const { return m_count; }
    const MemberRef& operator[](int32_t i) const { return m_items[i]; }

private:
    MemberRef* m_items = nullptr;
    int32_t m_count = 0;
    int32_t m_capacity = 0;
};

// Appends "name : value" for each listed member that is still set.
void AppendMembers(TextBuilder& out, const MemberList& members, CScriptObject* self) {
    bool first = true;
    for (int32_t i = 0; i < members.Count(); ++i) {
        RValue* cell = members[i].owner->FindMember(members[i].id);
        if (!cell || cell->Kind() == KIND_UNSET) continue;
        if (!first) out.Append(", ");
        first = false;
        const char* name = Variable_GetName(members[i].id);
        out.Append(name ? name : "<unknown variable>");
        out.Append(" : ");
        if (cell->Kind() == KIND_UNDEFINED) {
            out.Append("undefined");
        } else if (cell->Kind() == KIND_OBJECT && cell->pObj && (cell->pObj == self || VisitedSet_Contains(cell->pObj))) {
            out.Append("\"Warning: recursive struct found\"");
        } else {
            // A copy: printing it runs script that may overwrite or remove the member's cell.
            RValue read;
            SetRaw(&read, KIND_UNDEFINED, 0, 0);
            struct Release {
                RValue* v;
                ~Release() { RValue_Free(v); }
            } release{&read};
            Accessor_GetValue(&read, cell, self, INT32_MIN);
            out.AppendValue(&read);
        }
    }
}

void StructText(RValue* result, CScriptObject* object, bool withPrototypes) {
    if (!object) {
        RValue_SetString(result, "{  }");
        return;
    }
    MemberList members;
    members.AddOwn(object);
    if (withPrototypes)
        for (CScriptObject* p = object->prototype; p; p = p->prototype) members.AddOwn(p);
    TextBuilder out;
    out.Append("{ ");
    // The value writer keeps the visited set of the structs it is printing; this object is on it when
    // the writer called here, and a member that points back at it prints the warning.
    AppendMembers(out, members, object);
    out.Append(" }");
    RValue_SetString(result, out.buffer);
}

}  // namespace

void Struct_ToString(RValue* result, CInstance* self, CInstance*, int32_t, RValue*) {
    StructText(result, reinterpret_cast<CScriptObject*>(self), false);
}

void NativeStruct_ToString(RValue* result, CInstance* self, CInstance*, int32_t, RValue*) {
    StructText(result, reinterpret_cast<CScriptObject*>(self), true);
}

// ---------------------------------------------------------------------------------------------
// Values made by the value core

void RValue_NewStruct(RValue* v) {
    v->kind = KIND_OBJECT;
    v->pObj = CScriptObject::NewPooled(static_cast<uint32_t>(Variable_InstanceCount()), KIND_UNSET, OBJECT_KIND_STRUCT, false);
    // Structs that built-ins hand to scripts behave as struct literals do: they print their members.
    Object_InitStruct(v);
}

void RValue_NewMethodObject(RValue* v) {
    v->kind = KIND_OBJECT;
    v->pObj = new CMethodObject(static_cast<uint32_t>(Variable_InstanceCount()), KIND_UNSET);
}

bool ScriptObject_CallToString(CScriptObject* object, RValue* result) {
    int32_t id = Variable_GetID("toString");
    if (!object || id < 0) return false;
    for (CScriptObject* o = object; o; o = o->prototype) {
        RValue* cell = o->FindMember(id);
        if (!cell || cell->Kind() == KIND_UNSET) continue;
        if (cell->Kind() != KIND_OBJECT || !cell->pObj || cell->pObj->kind != OBJECT_KIND_METHOD) return false;
        Method_Call(cell->pObj, object, result, 0, nullptr);
        return true;
    }
    return false;
}

#undef METHOD_POOL_POISON
#undef METHOD_POOL_UNPOISON
#undef METHOD_POOL_ASAN
