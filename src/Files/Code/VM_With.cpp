// With-blocks: DoPushEnv resolves an instance target and leaves a with record on the VM stack,
// DoPopEnv steps to the next instance or restores self and other; the WithIterator cursor that
// built-ins use for the same targets.
#include <cstring>
#include <vector>

#include "Files/Code/VM_With.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Verify.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Variable/Variable_Access.h"
#include "Platform/GC.h"
#include "Platform/HashMap.h"
#include "Platform/Instance.h"
#include "Platform/MemoryManager.h"

namespace {

inline CInstance* AsInstance(CScriptObject* o) { return reinterpret_cast<CInstance*>(o); }

// Moves to the instruction a branch word names (its own signed word offset).
void Branch(VMExec* vm, uint32_t word) {
    int32_t target = vm->curOffset + 4 * VM_BranchOffset(word);
    if (target < 0 || target > vm->codeSize || (target & 3) || (target < vm->codeSize && vm->pJumpMap[target / 4] < 0)) {
        VM_FatalError(vm, "with :: branch to %d outside the code (length %d)", target, vm->codeSize);
        return;
    }
    vm->pc = target;
    if (target < vm->codeSize) vm->nextOrdinal = vm->pJumpMap[target / 4];
}

// The instance lists of the with-blocks running now, innermost last. A with record holds its list by
// address; the list is freed when the walk ends, or here when the record is abandoned (an exception
// unwinds past it, a return leaves it, the context ends) so that it does not leak.
struct OpenList {
    VMExec* vm;
    int32_t recordPos;
    CInstance** array;
};
std::vector<OpenList> s_openLists;

void FreeList(CInstance** array) {
    for (size_t i = s_openLists.size(); i-- > 0;) {
        if (s_openLists[i].array == array) {
            s_openLists.erase(s_openLists.begin() + (ptrdiff_t)i);
            break;
        }
    }
    MM_Free(array);
}

inline uint8_t* Push64(uint8_t* sp, uint64_t v) {
    sp -= 8;
    VM_Write<uint64_t>(sp, v);
    return sp;
}

// [0, saved other, saved self]: a single instance (or none).
uint8_t* PushSingle(uint8_t* sp, VMExec* vm) {
    sp = Push64(sp, (uint64_t)(uintptr_t)vm->pSelf);
    sp = Push64(sp, (uint64_t)(uintptr_t)vm->pOther);
    return Push64(sp, 0);
}

void Enter(VMExec* vm, CInstance* self) {
    vm->pOther = vm->pSelf;
    vm->pSelf = self;
    VM_SetCurrentSelf(self);
}

bool Eligible(const CInstance* i) { return i && !(i->instFlags & INSTANCE_SKIP_MASK); }

bool MatchesObject(const CInstance* i, int32_t target) {
    return i->objectIndex == target || (i->object && Object_IsDescendant(i->object, target));
}

// The instances a with-block found, in the order found.
struct Found {
    CInstance** items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
    void Add(CInstance* i) {
        if (count == capacity) {
            capacity = capacity ? capacity * 2 : 16;
            items = (CInstance**)MM_ReAlloc(items, sizeof(CInstance*) * (size_t)(capacity + 1));
        }
        items[count++] = i;
    }
};

// Collects the instances a target names (all, or an object and its descendants), each once: an
// instance listed both in the room and in a pending-change list keeps its first place. The set of
// instances already taken is sized once for the whole walk, so it never grows per instance.
void Collect(Found* found, int32_t target) {
    // A running room's active list is linked through the instances, so it holds each one once: with
    // no pending change to read after it, nothing can come twice and no set is needed.
    const bool pending = target >= 0 && (g_InstanceObjectChanged.count > 0 || g_InstanceActivationChanged.count > 0);
    if (CurrentRoom && !pending) {
        for (int32_t n = 0, c = Instance_LiveCount(); n < c; ++n) {
            CInstance* i = Instance_LiveAt(n);
            if (Eligible(i) && (target == -3 || MatchesObject(i, target))) found->Add(i);
        }
        return;
    }
    int32_t bound = Instance_LiveCount();
    if (target >= 0) bound += g_InstanceObjectChanged.count + g_InstanceActivationChanged.count;
    PtrHashMap<uint8_t, CInstance> taken(bound * 2 + 8);
    auto take = [&](CInstance* i) {
        bool inserted = false;
        taken.FindOrInsert(i, 0, &inserted);
        if (inserted) found->Add(i);
    };
    for (int32_t n = 0, c = Instance_LiveCount(); n < c; ++n) {
        CInstance* i = Instance_LiveAt(n);
        if (Eligible(i) && (target == -3 || MatchesObject(i, target))) take(i);
    }
    if (target < 0) return;
    for (const InstanceArray* pending : {&g_InstanceObjectChanged, &g_InstanceActivationChanged})
        for (int32_t n = 0; n < pending->count; ++n) {
            CInstance* i = pending->items[n];
            if (Eligible(i) && MatchesObject(i, target)) take(i);
        }
}

}  // namespace

VM_HANDLER(DoPushEnv) {
    (void)operand;
    if (word & 0x800000) {
        RValue top = VM_ReadValue(sp);
        if (top.Kind() != KIND_OBJECT || !top.pObj) {
            VM_FatalError(vm, "FOo");
            return sp;
        }
        sp += 16;
        RValue_Free(&top);  // the object stays alive as self through the frame
        sp = PushSingle(sp, vm);
        Enter(vm, AsInstance(top.pObj));
        return sp;
    }
    int32_t target = VM_Read<int32_t>(sp);
    if (target == -9 && !Code_SelectorProved(vm->pWords, vm->curOffset)) {
        // Only a -9 the load-time check proved takes the value below it as the target.
        VM_FatalError(vm, "with :: target -9 taken from the stack");
        return sp;
    }
    sp += 4;
    if (target == -9) {
        RValue v = VM_ReadValue(sp);
        sp += 16;
        switch (v.Kind()) {
        case KIND_REAL: case KIND_STRING: case KIND_INT32: case KIND_INT64: case KIND_BOOL: case KIND_REF:
            target = RValue_ToInt32(&v);
            RValue_Free(&v);
            break;
        case KIND_UNDEFINED:
            sp = PushSingle(sp, vm);
            Branch(vm, word);
            return sp;
        case KIND_OBJECT:
            sp = PushSingle(sp, vm);
            Enter(vm, AsInstance(v.pObj));
            RValue_Free(&v);
            return sp;
        default:
            RValue_Free(&v);
            // The with-block is left at once, record and all, as after a target with no instance;
            // the error returns here in the silent mode.
            sp = PushSingle(sp, vm);
            Branch(vm, word);
            Error_Report("invalid with reference");
            return sp;
        }
    }
    switch (target) {
    case -1: case -6:
        sp = PushSingle(sp, vm);
        vm->pOther = vm->pSelf;
        return sp;
    case -2:
        sp = PushSingle(sp, vm);
        Enter(vm, vm->pOther);
        return sp;
    case -7: VM_FatalError(vm, "Cannot use local in with statement"); return sp;
    case -5: VM_FatalError(vm, "Cannot use global in with statement"); return sp;
    case -4:
        sp = PushSingle(sp, vm);
        Branch(vm, word);
        return sp;
    default: break;
    }
    Found found;
    if (target >= 100000) {
        CInstance* i = Instance_Find(target);
        if (Eligible(i)) found.Add(i);
    } else if (target == -3 || target >= 0) {
        Collect(&found, target);
    }
    if (found.count == 0) {
        MM_Free(found.items);
        sp = PushSingle(sp, vm);
        Branch(vm, word);
        return sp;
    }
    // A stack that cannot grow raises: the list found goes with the error too.
    try {
        sp = VM_StackReserve(vm, sp, 48);
    } catch (...) {
        MM_Free(found.items);
        throw;
    }
    if (!sp) {
        MM_Free(found.items);
        return sp;
    }
    if (found.count == 1) {
        sp = PushSingle(sp, vm);
        Enter(vm, found.items[0]);
    } else if (found.count == 2) {
        sp = Push64(sp, (uint64_t)(uintptr_t)vm->pSelf);
        sp = Push64(sp, (uint64_t)(uintptr_t)vm->pOther);
        sp = Push64(sp, 0);
        sp = Push64(sp, (uint64_t)(uintptr_t)found.items[1]);
        Enter(vm, found.items[0]);
    } else {
        // A null first entry, then every instance but the last found, which runs first.
        CInstance** array = (CInstance**)MM_Alloc(sizeof(CInstance*) * (size_t)found.count);
        array[0] = nullptr;
        memcpy(array + 1, found.items, sizeof(CInstance*) * (size_t)(found.count - 1));
        sp = Push64(sp, (uint64_t)(uintptr_t)vm->pSelf);
        sp = Push64(sp, (uint64_t)(uintptr_t)vm->pOther);
        sp = Push64(sp, (uint64_t)(uintptr_t)array);
        sp = Push64(sp, (uint64_t)(uintptr_t)(array + found.count));
        sp = Push64(sp, (uint64_t)-1);
        s_openLists.push_back({vm, vm->ToPos(sp), array});
        Enter(vm, found.items[found.count - 1]);
    }
    MM_Free(found.items);
    return sp;
}

VM_HANDLER(DoPopEnv) {
    (void)operand;
    int64_t head = VM_Read<int64_t>(sp);
    bool leave = ((word >> 16) & 0xFF) == 0xF0;
    CInstance* next = nullptr;
    if (head == -1) {
        CInstance** array = (CInstance**)(uintptr_t)VM_Read<uint64_t>(sp + 16);
        if (!leave) {
            CInstance** cursor = (CInstance**)(uintptr_t)VM_Read<uint64_t>(sp + 8) - 1;
            while (*cursor && !Eligible(*cursor)) --cursor;  // destroyed or deactivated by the body
            VM_Write<uint64_t>(sp + 8, (uint64_t)(uintptr_t)cursor);
            next = *cursor;
        }
        if (!next) {
            FreeList(array);
            sp += 24;  // now the [other, self] tail of the record
            vm->pOther = (CInstance*)(uintptr_t)VM_Read<uint64_t>(sp);
            vm->pSelf = (CInstance*)(uintptr_t)VM_Read<uint64_t>(sp + 8);
            VM_SetCurrentSelf(vm->pSelf);
            return sp + 16;
        }
    } else if (head != 0) {
        sp += 8;  // the waiting instance leaves the record: [0, other, self] remains
        if (!leave) next = (CInstance*)(uintptr_t)head;
    }
    if (next) {
        vm->pSelf = next;
        VM_SetCurrentSelf(next);
        Branch(vm, word);
        return sp;
    }
    vm->pOther = (CInstance*)(uintptr_t)VM_Read<uint64_t>(sp + 8);
    vm->pSelf = (CInstance*)(uintptr_t)VM_Read<uint64_t>(sp + 16);
    VM_SetCurrentSelf(vm->pSelf);
    return sp + 24;
}

void VM_ReleaseWithRecords(VMExec* vm, int32_t keepPos) {
    for (size_t i = s_openLists.size(); i-- > 0;) {
        if (s_openLists[i].vm != vm || (keepPos >= 0 && s_openLists[i].recordPos <= keepPos)) continue;
        MM_Free(s_openLists[i].array);
        s_openLists.erase(s_openLists.begin() + (ptrdiff_t)i);
    }
}

// ---------------------------------------------------------------------------------------------
// WithIterator

namespace {

constexpr int32_t kPhaseAll = -2, kPhaseSingle = -1, kPhaseObject = 0, kPhaseObjectChanged = 1,
                  kPhaseActivationChanged = 2, kPhaseDeactivated = 3, kPhaseDone = 4;

bool InPending(const InstanceArray& list, const CInstance* i) {
    for (int32_t n = 0; n < list.count; ++n)
        if (list.items[n] == i) return true;
    return false;
}

// Whether the instance sits in the list the room walk reads (the running room's active list, or the
// registered instances when no room runs): the walk has given it already.
bool InLiveList(const CInstance* i) {
    if (!CurrentRoom) return Instance_Find(i->id) == i;
    if (i->instFlags & INSTFLAG_IN_DEACTIVATED_LIST) return false;
    return i->prevInRoom || i->nextInRoom || CurrentRoom->active.first == i;
}

// The instance of a pending-change list that a phase gives: one the walks before it have not given.
bool PendingGives(int32_t phase, const CInstance* i, int32_t target) {
    if (!i || (target != -3 && !MatchesObject(i, target))) return false;
    if (phase == kPhaseObjectChanged) return !InLiveList(i);
    // Activation changes count only for instances still held in the deactivated list, and only once.
    if (!(i->instFlags & INSTFLAG_IN_DEACTIVATED_LIST)) return false;
    return !InPending(g_InstanceObjectChanged, i);
}

// The deactivated list's instances: all of them for all instances; for an object type those that
// its pending-list phases have not given.
bool DeactivatedGives(const CInstance* i, int32_t target) {
    if (target == -3) return true;
    if (!MatchesObject(i, target)) return false;
    return !InPending(g_InstanceObjectChanged, i) && !InPending(g_InstanceActivationChanged, i);
}

CInstance* DeactivatedAt(int32_t position) {
    if (!CurrentRoom || position < 0) return nullptr;
    CInstance* i = CurrentRoom->deactivated.first;
    for (int32_t at = 0; i && at < position; ++at) i = i->nextInRoom;
    return i;
}

}  // namespace

void WithIterator_Init(WithIterator* it, int32_t target, CInstance* self, CInstance* other, bool includeDeactivated) {
    *it = WithIterator{0, 0, nullptr, target, kPhaseDone, includeDeactivated ? 1 : 0};
    switch (target) {
    case -1: case -6: it->single = self; it->phase = kPhaseSingle; return;
    case -2: it->single = other; it->phase = kPhaseSingle; return;
    case -5: it->single = AsInstance(GC_GetGlobalObject()); it->phase = kPhaseSingle; return;
    case -3: it->phase = kPhaseAll; return;
    default: break;
    }
    if (target >= 100000) {
        it->single = Instance_Find(target);
        it->phase = kPhaseSingle;
    } else if (target >= 0) {  // an object index that names no type matches no instance
        it->phase = kPhaseObject;
    }
}

CInstance* WithIterator::Current() {
    for (;;) {
        switch (phase) {
        case kPhaseSingle: return single;
        case kPhaseAll:
        case kPhaseObject: {
            for (int32_t c = Instance_LiveCount(); position < c; ++position) {
                CInstance* i = Instance_LiveAt(position);
                if (i && (phase == kPhaseAll || MatchesObject(i, target))) return i;
            }
            // All instances of the room are the active list (and the deactivated one when asked).
            position = 0;
            phase = phase == kPhaseAll ? (includeDeactivated ? kPhaseDeactivated : kPhaseDone) : kPhaseObjectChanged;
            pending = 0;
            break;
        }
        case kPhaseObjectChanged:
        case kPhaseActivationChanged: {
            const InstanceArray& list = phase == kPhaseObjectChanged ? g_InstanceObjectChanged : g_InstanceActivationChanged;
            for (; pending < list.count; ++pending)
                if (PendingGives(phase, list.items[pending], target)) return list.items[pending];
            if (phase == kPhaseActivationChanged) {
                phase = includeDeactivated ? kPhaseDeactivated : kPhaseDone;
                position = 0;
                break;
            }
            phase = kPhaseActivationChanged;
            pending = 0;
            break;
        }
        case kPhaseDeactivated: {
            // Walked by position: events may relink the list between two steps.
            for (CInstance* i = DeactivatedAt(position); i; i = i->nextInRoom, ++position)
                if (DeactivatedGives(i, target)) return i;
            phase = kPhaseDone;
            return nullptr;
        }
        default: return nullptr;
        }
    }
}

void WithIterator::Next() {
    switch (phase) {
    case kPhaseSingle: single = nullptr; break;
    case kPhaseAll: case kPhaseObject: case kPhaseDeactivated: ++position; break;
    case kPhaseObjectChanged: case kPhaseActivationChanged: ++pending; break;
    default: break;
    }
}

CInstance* WithIterator_First(int32_t target, CInstance* self, CInstance* other) {
    WithIterator it;
    WithIterator_Init(&it, target, self, other, false);
    for (CInstance* i = it.Current(); i; it.Next(), i = it.Current()) {
        // Self, other and the global object are taken as they are; an instance named by its id
        // may be deactivated; listed instances must be live.
        if (it.phase == kPhaseSingle) {
            if (target < 100000) return i;
            if (!(i->instFlags & INSTANCE_COLLISION_SKIP_MASK)) return i;
            continue;
        }
        if (Eligible(i)) return i;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Instance selectors of variable access

CInstance* Instance_FirstForSelector(int32_t selector) {
    if (selector != -3 && selector < 0) return nullptr;
    return WithIterator_First(selector, nullptr, nullptr);
}

bool Instance_ForEachForSelector(int32_t selector, bool (*visit)(CInstance*, void*), void* user, int32_t* found) {
    *found = 0;
    if (selector < 0 && selector != -3) return false;
    if (selector == -3 && !CurrentRoom && Instance_RegisteredCount() == 0) return false;
    // The instances are taken first and visited after: a visit may run script (a property's setter)
    // that creates or destroys instances, so each is checked again when its turn comes.
    Found taken;
    if (selector >= 100000) {
        bool dead = false;
        if (CInstance* i = Instance_FindById(selector, &dead)) {
            ++*found;
            if (!dead) taken.Add(i);
        }
    } else {
        WithIterator it;
        WithIterator_Init(&it, selector, nullptr, nullptr, false);
        for (CInstance* i = it.Current(); i; it.Next(), i = it.Current()) {
            bool pending = it.phase == kPhaseObjectChanged || it.phase == kPhaseActivationChanged;
            // A pending instance counts as found even when it is not live; a listed one only when it is.
            if (pending) ++*found;
            if (!Eligible(i)) continue;
            if (!pending) ++*found;
            taken.Add(i);
        }
    }
    for (int32_t n = 0; n < taken.count; ++n) {
        CInstance* i = taken.items[n];
        bool live = selector >= 100000 ? !(i->instFlags & INSTANCE_COLLISION_SKIP_MASK) : Eligible(i);
        if (live && !visit(i, user)) break;
    }
    MM_Free(taken.items);
    return true;
}

CInstance* Instance_FindById(int32_t id, bool* dead) {
    CInstance* i = Instance_Find(id);
    *dead = i && (i->instFlags & INSTANCE_COLLISION_SKIP_MASK);
    return i;
}

const char* Instance_ObjectName(CInstance* instance) {
    return instance && instance->object ? instance->object->m_pName : nullptr;
}
