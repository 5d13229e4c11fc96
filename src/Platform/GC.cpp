// The garbage collector: object table, generations with remembered sets, write barrier, grey list,
// incremental marking against a time budget, dispose pass, sweep, promotion and compaction, the
// choice of the next generation, and the "GC Thread" with its hand-off and the main-thread flush.
#include "Platform/GC.h"
#include "Platform/GC_GameEnd.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>

#include "Platform/FrameRateTimer.h"
#include "Platform/MemoryManager.h"
#include "Platform/MethodObject.h"
#include "Platform/OutputChannel.h"
#include "Platform/ScriptArray.h"
#include "Platform/ScriptObject.h"
#include "Platform/Thread.h"
#include "Platform/Timing.h"

GCState g_GC;
GCObjectTable g_GCObjectTable;
GCGeneration g_GCGenerations[GC_GENERATION_COUNT];
bool g_GCHeadless = false;

namespace {

constexpr int32_t kEmptyLow = 0x7FFFFFFF;
constexpr int32_t kEmptyHigh = -1;
constexpr int32_t kInitialTableCapacity = 128;
constexpr int32_t kRememberedSetCapacity = 16;

bool s_initialised = false;
CScriptObject* s_globals = nullptr;

// Engine globals that are roots of every collection.
CScriptObject*** s_engineRoots = nullptr;
int32_t s_engineRootCount = 0;
int32_t s_engineRootCapacity = 0;
const RValue** s_valueRoots = nullptr;
int32_t s_valueRootCount = 0;
int32_t s_valueRootCapacity = 0;
struct ValueArrayRoot {
    RValue* const* values;
    const int32_t* count;
};
ValueArrayRoot* s_valueArrayRoots = nullptr;
int32_t s_valueArrayRootCount = 0;
int32_t s_valueArrayRootCapacity = 0;

// Arrays the main-thread sweep emptied; deleted once the sweep is over, so that releases made by
// other dead objects in the same sweep never reach freed memory.
CScriptArray** s_sweptArrays = nullptr;
int32_t s_sweptArrayCount = 0;
int32_t s_sweptArrayCapacity = 0;

// Arrays the collector thread emptied; deleted in its next pass, after the main thread released the
// references that still pointed at them.
CScriptArray** s_threadArrays = nullptr;
int32_t s_threadArrayCount = 0;
int32_t s_threadArrayCapacity = 0;

// Set by the frame loop; see GC_SetFramesPaced. s_lastStepTime: when the previous automatic step
// began (0 before the first), which gives the real frame period of unpaced frames.
bool s_framesPaced = true;
int64_t s_lastStepTime = 0;

Thread* s_thread = nullptr;
std::atomic<bool> s_threadRunning{false};
// The thread's sleep between passes ends early on the stop request: a game's end joins the thread
// without waiting out the rest of a frame's sleep. Never destroyed: a run that ends by exit() with
// the thread still sleeping (a refused package, an uncaught error) must not have them torn down under
// it by the exit handlers.
struct SleepWake {
    std::mutex lock;
    std::condition_variable wake;
};
SleepWake& s_sleep = *new SleepWake;
bool s_sweeping = false;

template <class T>
bool GrowArray(T*& array, int32_t& capacity, int32_t needed) {
    if (needed <= capacity) return true;
    int32_t newCapacity = capacity > 0 ? capacity : 1;
    while (newCapacity < needed) newCapacity *= 2;
    auto* grown = static_cast<T*>(MM_ReAlloc(array, sizeof(T) * static_cast<size_t>(newCapacity)));
    if (!grown) return false;
    array = grown;
    capacity = newCapacity;
    return true;
}

void ResetGeneration(GCGeneration& g) {
    g.rootCount = 0;
    g.lowestSlot = kEmptyLow;
    g.highestSlot = kEmptyHigh;
    g.lastCollection = -1;
    g.baselineMarked = g.baselineFreed = 0;
    g.lastMarked = g.lastFreed = 0;
    g.baselineFreeRatio = 4096.0f;
    g.baselineAge = g.maxRememberedAge = 0;
    g.baselineGeneration = 0;
    g.traversalTime = 0;
}

inline bool InCollectedRange(const CScriptObject* o) { return o->gcSlot >= g_GC.rangeLow && o->gcSlot < g_GC.rangeHigh; }
inline bool MarkedNow(const CScriptObject* o) { return o->markEpoch == g_GC.epoch; }
inline bool UsingThread() { return g_GC.useThread && s_threadRunning.load(std::memory_order_acquire); }
inline int32_t BitCapacity() { return g_GC.reachableWords * 32; }

void PushGrey(CScriptObject* object, bool forced) {
    if (!GrowArray(g_GC.grey, g_GC.greyCapacity, g_GC.greyCount + 1)) return;
    g_GC.grey[g_GC.greyCount++] = {object, static_cast<uint8_t>(forced)};
    object->flags |= OBJFLAG_GREY;
}

void ClearGreyList() {
    for (int32_t i = g_GC.greyNext; i < g_GC.greyCount; ++i) g_GC.grey[i].object->flags &= ~OBJFLAG_GREY;
    g_GC.greyCount = g_GC.greyNext = 0;
}

void AbandonCollection() {
    if (!g_GC.inProgress) return;
    ClearGreyList();
    g_GC.inProgress = 0;
    g_GC.rangeLow = g_GC.rangeHigh = 0;
    g_GC.maxMarkGeneration = GC_GENERATION_COUNT;
}

void ShrinkRememberedSetsBelow(int32_t h) {
    for (int32_t g = 0; g < h && g < GC_GENERATION_COUNT; ++g) {
        auto* set = g_GCGenerations[g].rememberedSet;
        if (set->Capacity() > kRememberedSetCapacity && set->Count() * 16 < set->Capacity())
            set->ShrinkToFit(kRememberedSetCapacity);
    }
}

// ---- The collector thread's share ----

void DeleteThreadArrays() {
    for (int32_t i = s_threadArrayCount - 1; i >= 0; --i) {
        if (!s_threadArrays[i]) {
            ConsoleChannel.Printf("NULL array found in free list\n");
            continue;
        }
        delete s_threadArrays[i];
    }
    s_threadArrayCount = 0;
}

void FreeThreadBatch() {
    DeleteThreadArrays();
    GCDeferredContext* context = &g_GC.context;
    for (int32_t i = 0; i < g_GC.threadSnapshotCount; ++i) {
        CScriptObject* object = g_GC.threadObjects[i];
        int32_t kind = object->kind;
        object->FreeOnGCThread(false, context);
        if (kind == OBJECT_KIND_ARRAY) {
            if (GrowArray(s_threadArrays, s_threadArrayCapacity, s_threadArrayCount + 1))
                s_threadArrays[s_threadArrayCount++] = static_cast<CScriptArray*>(object);
        } else if (ObjectKind_IsPooled(kind)) {
            // (NewPooled clears what the last owner left: class name, hooks, flags.)
            object->poolPrev = nullptr;
            object->poolNext = g_GC.threadListHead[kind];
            if (object->poolNext) object->poolNext->poolPrev = object;
            else g_GC.threadListTail[kind] = object;
            g_GC.threadListHead[kind] = object;
            ++g_GC.threadListCount[kind];
        }
    }
}

void SleepUnlessStopped(Thread* thread, int64_t microseconds) {
    std::unique_lock<std::mutex> hold(s_sleep.lock);
    s_sleep.wake.wait_for(hold, std::chrono::microseconds(microseconds), [thread] { return thread->StopRequested(); });
}

void ThreadLoop(Thread* thread) {
    pthread_setname_np(pthread_self(), "GC Thread");
    bool firstPass = true, firstTimed = true;
    int64_t previous = 0;
    double estimate = 0.0;
    while (!thread->StopRequested()) {
        int64_t now = Timing_GetMicroseconds();
        bool pending = g_GC.workDone.load(std::memory_order_relaxed) < g_GC.workRequested.load(std::memory_order_acquire);
        int64_t deadline = -1;
        if (!firstPass) {
            int64_t period = g_GC.framePeriod.load(std::memory_order_relaxed);
            if (period <= 0) period = 1000000;
            int64_t interval = pending ? now - previous : period;
            if (interval > period) interval = period;
            deadline = now + std::min<int64_t>(interval, 40000);
        }
        firstPass = false;
        previous = now;
        if (pending) {
            FreeThreadBatch();
            g_GC.workDone.fetch_add(1, std::memory_order_release);
        }
        if (deadline >= 0) {
            int64_t end = Timing_GetMicroseconds();
            g_GC.collectionTime.store(end - now, std::memory_order_relaxed);
            double left = static_cast<double>(deadline - end);
            if (firstTimed) {
                estimate = 0.0;
                firstTimed = false;
            } else if (0.7 * left < estimate) {
                estimate = 0.7 * left;
            } else {
                estimate += (left - estimate) * 0.02;
            }
            if (estimate < 0.0) estimate = 0.0;
            if (estimate >= 1.0)
                SleepUnlessStopped(thread, static_cast<int64_t>(estimate));
            else
                sched_yield();
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Deferred-release context (collector thread side)

void GCDeferredContext_Defer(GCDeferredContext* context, RValue* value) {
    if (GrowArray(context->deferred, context->deferredCapacity, context->deferredCount + 1)) {
        context->deferred[context->deferredCount++] = *value;
    } else {
        // Without room the reference is kept rather than dropped on the wrong thread.
        ConsoleChannel.Printf("GC: deferred release list full, a reference is kept\n");
    }
    value->v64 = 0;
    value->flags = 0;
    value->kind = KIND_UNDEFINED;
}

void GCDeferredContext_ReturnCell(GCDeferredContext* context, RValue* cell) {
    RValuePool_Next(cell) = nullptr;
    if (context->cellTail)
        RValuePool_Next(context->cellTail) = cell;
    else
        context->cellHead = cell;
    context->cellTail = cell;
    ++context->cellCount;
}

// ---------------------------------------------------------------------------------------------
// Initialisation

void GC_Init() {
    if (s_initialised) return;
    s_initialised = true;
    g_GC.enabled = g_GCHeadless ? 0 : 1;  // -headless may be parsed before the first object is made
    g_GC.autoCollect = 1;
    g_GC.collectRequested = 0;
    g_GC.useThread = 1;
    g_GC.useThreadPending = 1;
    g_GC.timeBudget = 100;
    g_GC.checkInterval = 32;
    g_GC.epoch = 1;
    g_GC.maxMarkGeneration = GC_GENERATION_COUNT;
    g_GC.previousObjectCount = -1;
    g_GC.allocGeneration = 0;

    GCObjectTable& t = g_GCObjectTable;
    t.capacity = kInitialTableCapacity;
    t.entries = static_cast<CScriptObject**>(MM_AllocZero(sizeof(CScriptObject*) * kInitialTableCapacity));
    t.freeSlotCapacity = kInitialTableCapacity;
    t.freeSlots = static_cast<int32_t*>(MM_Alloc(sizeof(int32_t) * kInitialTableCapacity));
    for (int32_t i = 0; i < kInitialTableCapacity; ++i) t.freeSlots[i] = kInitialTableCapacity - 1 - i;
    t.freeSlotCount = kInitialTableCapacity;
    t.count = 0;
    t.lowestFreeHint = 0;
    t.parkedCount = t.parkedLow = t.parkedHigh = 0;

    for (auto& g : g_GCGenerations) {
        g.rememberedSet = new PtrHashMap<CScriptObject*, CScriptObject>(kRememberedSetCapacity);
        g.roots = nullptr;
        g.rootCapacity = 0;
        ResetGeneration(g);
    }
}

// ---------------------------------------------------------------------------------------------
// Object table

// Slots freed by removals wait on the free-slot list and are taken first. Past them, slots are taken
// in ascending order by a scan from lowestFreeHint, which marks where the slots never used since the
// table last grew or was compacted begin: the slots a growth adds are not listed one by one, so a
// program making a million objects keeps no second table of them. A removal whose slot is listed
// leaves the hint where it is, so that taking the next fresh slot does not rescan the occupied
// slots below it.
// A listed slot inside a running collection's range is parked at the bottom of the list instead of
// dropped: dropped, it would be found again only by the scan (which walks every slot past the hint
// and wraps around), once per insertion while the range stays open. Parked, each such slot is looked
// at once per range, and it is offered again as soon as the range moves or the collection ends.
int32_t GCObjectTable_Insert(GCObjectTable* t, CScriptObject* object) {
    int32_t lo = g_GC.inProgress ? g_GC.rangeLow : 0;
    int32_t hi = g_GC.inProgress ? g_GC.rangeHigh : 0;
    auto usable = [&](int32_t s) { return (s < lo || s >= hi) && t->entries[s] == nullptr; };
    if (lo != t->parkedLow || hi != t->parkedHigh) {
        t->parkedCount = 0;
        t->parkedLow = lo;
        t->parkedHigh = hi;
    }
    int32_t slot = -1;
    while (t->freeSlotCount > t->parkedCount) {
        int32_t s = t->freeSlots[--t->freeSlotCount];
        if (s >= t->capacity || t->entries[s] != nullptr) continue;  // taken since it was listed
        if (usable(s)) {
            slot = s;
            break;
        }
        // In the walked range: it swaps places with the lowest unparked entry and joins the parked.
        t->freeSlots[t->freeSlotCount++] = t->freeSlots[t->parkedCount];
        t->freeSlots[t->parkedCount++] = s;
    }
    if (slot >= 0) {
        t->entries[slot] = object;
        ++t->count;
        return slot;
    }
    // A full table has nothing to scan for: without this, each growth of a table that only ever
    // filled up would be preceded by a walk of every slot.
    if (t->count < t->capacity) {
        int32_t start = std::clamp(t->lowestFreeHint, 0, t->capacity);
        for (int32_t s = start; s < t->capacity && slot < 0; ++s)
            if (usable(s)) slot = s;
        for (int32_t s = 0; s < start && slot < 0; ++s)
            if (usable(s)) slot = s;
    }
    if (slot < 0) {
        int32_t oldCapacity = t->capacity;
        int32_t newCapacity = (oldCapacity + (hi - lo)) * 3 / 2;
        if (newCapacity <= oldCapacity) newCapacity = oldCapacity + 1;
        auto* grown = static_cast<CScriptObject**>(MM_ReAllocNoFill(t->entries, sizeof(CScriptObject*) * static_cast<size_t>(newCapacity)));
        if (!grown) return -1;
        std::memset(static_cast<void*>(grown + oldCapacity), 0, sizeof(CScriptObject*) * static_cast<size_t>(newCapacity - oldCapacity));
        t->entries = grown;
        t->capacity = newCapacity;
        slot = oldCapacity;
    }
    t->entries[slot] = object;
    ++t->count;
    t->lowestFreeHint = slot + 1;  // the slots never used begin past the one just taken
    return slot;
}

void GCObjectTable_Remove(GCObjectTable* t, CScriptObject* object) {
    int32_t slot = object->gcSlot;
    if (slot < 0 || slot >= t->capacity) return;
    if (t->entries[slot] == object) {
        t->entries[slot] = nullptr;
        if (GrowArray(t->freeSlots, t->freeSlotCapacity, t->freeSlotCount + 1)) t->freeSlots[t->freeSlotCount++] = slot;
        else t->lowestFreeHint = std::min(t->lowestFreeHint, slot);  // unlisted: the scan must find it
        --t->count;
    }
    object->gcSlot = -1;
}

// ---------------------------------------------------------------------------------------------
// Registration

int32_t GC_GetAllocGeneration() { return g_GC.allocGeneration; }
void GC_SetAllocGeneration(int32_t generation) { g_GC.allocGeneration = std::clamp(generation, 0, GC_GENERATION_COUNT - 1); }

void GCGeneration_ExtendSlotRange(int32_t generation, int32_t slot) {
    GCGeneration& g = g_GCGenerations[generation];
    if (slot < g.lowestSlot) g.lowestSlot = slot;
    if (slot > g.highestSlot) g.highestSlot = slot;
}

void GC_RegisterObject(CScriptObject* object) {
    if (!s_initialised) GC_Init();
    // The common case of a loop that makes objects and frees none: no slot is listed free, and the
    // one after the last taken is empty and outside the range a running collection walks. That is
    // the slot GCObjectTable_Insert's scan would find first; it is taken here without the scan's
    // set-up (the listed slots' parking has nothing to set aside while none is listed).
    GCObjectTable* t = &g_GCObjectTable;
    const int32_t next = t->lowestFreeHint;
    if (t->freeSlotCount == 0 && next >= 0 && next < t->capacity && t->entries[next] == nullptr &&
        !(g_GC.inProgress && next >= g_GC.rangeLow && next < g_GC.rangeHigh)) {
        t->entries[next] = object;
        ++t->count;
        t->lowestFreeHint = next + 1;
        object->gcSlot = next;
    } else {
        object->gcSlot = GCObjectTable_Insert(t, object);
    }
    object->generation = g_GC.allocGeneration;
    object->creationEpoch = static_cast<int32_t>(g_GC.epoch);
    if (g_GC.enabled && object->gcSlot >= 0) GCGeneration_ExtendSlotRange(object->generation, object->gcSlot);
}

void GC_UnregisterObject(CScriptObject* object) {
    if (object->gcSlot >= 0) GCObjectTable_Remove(&g_GCObjectTable, object);
    object->generation = 0;
}

// ---------------------------------------------------------------------------------------------
// Barrier, marking, roots

namespace {

// The barrier's work once it may have some: a collection runs, or the container is older.
__attribute__((noinline)) void WriteBarrierWork(CScriptObject* container, CScriptObject* object) {
    bool greyed = false;
    bool collectable = false;
    if (g_GC.inProgress) {
        collectable = InCollectedRange(object) && !MarkedNow(object) && object->generation <= g_GC.collectingGeneration;
        if (collectable && (MarkedNow(container) || !InCollectedRange(container))) {
            GC_MarkObject(object, false);
            greyed = true;
        }
    }
    if (container->generation > object->generation) {
        g_GCGenerations[object->generation].rememberedSet->Insert(object, object);
        if (collectable && !greyed) GC_MarkObject(object, false);
        for (int32_t g = object->generation + 1; g < container->generation; ++g)
            g_GCGenerations[g].rememberedSet->Insert(container, container);
    }
}

}  // namespace

void GC_WriteBarrier(CScriptObject* container, CScriptObject* object) {
    if (!g_GC.enabled || !container || !object) return;
    // Nothing to grey and nothing to remember: the common case (a new object's first members) is
    // answered here, without the frame the work below sets up.
    if (!g_GC.inProgress && container->generation <= object->generation) return;
    WriteBarrierWork(container, object);
}

void GC_WriteBarrierValue(CScriptObject* container, const RValue* value) {
    uint32_t k = value->Kind();
    if (k == KIND_OBJECT || k == KIND_ARRAY || k == KIND_ACCESSOR) GC_WriteBarrier(container, value->pObj);
}

void GC_MarkValue(const RValue* value) {
    uint32_t k = value->Kind();
    if (k != KIND_ARRAY && k != KIND_OBJECT && k != KIND_ACCESSOR) return;
    CScriptObject* o = value->pObj;
    if (!o || (o->flags & OBJFLAG_GREY) || MarkedNow(o) || o->generation > g_GC.maxMarkGeneration) return;
    PushGrey(o, false);
}

void GC_MarkObject(CScriptObject* object, bool forced) {
    if (!object || (object->flags & OBJFLAG_GREY) || MarkedNow(object)) return;
    if (!forced && object->generation > g_GC.maxMarkGeneration) return;
    PushGrey(object, forced);
}

// A push that found the stack full: the stack grows first. When it cannot, the push is still
// counted, as an entry past the capacity that names no container: every pop and every depth saved
// and restored stays in step, and a later pop never takes an outer scope's root. No growth is tried
// while such entries stand: they must be popped before real entries can sit above the capacity again.
void GC_PushRootGrowing(CScriptObject* container) {
    if (g_GC.rootStackCount < g_GC.rootStackCapacity ||
        (g_GC.rootStackCount == g_GC.rootStackCapacity &&
         GrowArray(g_GC.rootStack, g_GC.rootStackCapacity, g_GC.rootStackCount + 1))) {
        g_GC.rootStack[g_GC.rootStackCount++] = container;
        return;
    }
    ++g_GC.rootStackCount;
}

void GC_PopRoots(int32_t n) { g_GC.rootStackCount = std::max(0, g_GC.rootStackCount - n); }

// A top entry the stack had no room for stands for a container nobody can name: the globals, the
// oldest object, stand in, so that a young object copied meanwhile is remembered (and greyed while a
// collection runs) as if any container held it. It may live longer than it needs; it is never freed
// while held.
CScriptObject* GC_TopRoot() {
    if (g_GC.rootStackCount <= 0) return nullptr;
    if (g_GC.rootStackCount > g_GC.rootStackCapacity) return s_globals;
    return g_GC.rootStack[g_GC.rootStackCount - 1];
}

void GC_RemoveFromGenerations(CScriptObject* object) {
    if (!object || !s_initialised) return;
    int32_t top = std::min(object->generation, GC_GENERATION_COUNT - 1);
    for (int32_t g = 0; g <= top; ++g) g_GCGenerations[g].rememberedSet->Delete(object);
}

void GC_AddEngineRoot(CScriptObject** slot) {
    for (int32_t i = 0; i < s_engineRootCount; ++i)
        if (s_engineRoots[i] == slot) return;
    if (GrowArray(s_engineRoots, s_engineRootCapacity, s_engineRootCount + 1)) s_engineRoots[s_engineRootCount++] = slot;
}

void GC_RemoveEngineRoot(CScriptObject** slot) {
    for (int32_t i = 0; i < s_engineRootCount; ++i) {
        if (s_engineRoots[i] != slot) continue;
        s_engineRoots[i] = s_engineRoots[--s_engineRootCount];
        return;
    }
}

void GC_AddValueRoot(const RValue* slot) {
    for (int32_t i = 0; i < s_valueRootCount; ++i)
        if (s_valueRoots[i] == slot) return;
    if (GrowArray(s_valueRoots, s_valueRootCapacity, s_valueRootCount + 1)) s_valueRoots[s_valueRootCount++] = slot;
}

bool GC_AddValueArrayRoot(RValue* const* values, const int32_t* count) {
    for (int32_t i = 0; i < s_valueArrayRootCount; ++i)
        if (s_valueArrayRoots[i].values == values) return true;
    if (!GrowArray(s_valueArrayRoots, s_valueArrayRootCapacity, s_valueArrayRootCount + 1)) return false;
    s_valueArrayRoots[s_valueArrayRootCount++] = ValueArrayRoot{values, count};
    return true;
}

void GC_RemoveValueRoot(const RValue* slot) {
    for (int32_t i = 0; i < s_valueRootCount; ++i) {
        if (s_valueRoots[i] != slot) continue;
        s_valueRoots[i] = s_valueRoots[--s_valueRootCount];
        return;
    }
}

void GC_SetGlobalObject(CScriptObject* globals) {
    GC_Init();
    if (s_globals && s_globals != globals) GC_RemoveFromGenerations(s_globals);
    s_globals = globals;
    if (!globals) return;
    // The globals live in the oldest generation, whose remembered set makes them a root of every
    // complete collection; the barrier puts them in younger sets as they gain members.
    if (globals->generation != GC_GENERATION_COUNT - 1) {
        globals->generation = GC_GENERATION_COUNT - 1;
        if (globals->gcSlot >= 0) GCGeneration_ExtendSlotRange(globals->generation, globals->gcSlot);
    }
    g_GCGenerations[GC_GENERATION_COUNT - 1].rememberedSet->Insert(globals, globals);
}

CScriptObject* GC_GetGlobalObject() { return s_globals; }

// ---------------------------------------------------------------------------------------------
// Flush and thread hand-off (main thread)

void GC_FlushDeferred() {
    for (int32_t k = 0; k < GC_OBJECT_KIND_COUNT; ++k) {
        CScriptObject* head = g_GC.threadListHead[k];
        if (!head) continue;
        CScriptObject* tail = g_GC.threadListTail[k];
        tail->poolNext = g_ObjectFreeList[k];
        if (g_ObjectFreeList[k]) g_ObjectFreeList[k]->poolPrev = tail;
        g_ObjectFreeList[k] = head;
        g_GC.threadListHead[k] = g_GC.threadListTail[k] = nullptr;
        g_GC.threadListCount[k] = 0;
    }
    GCDeferredContext& c = g_GC.context;
    for (int32_t i = c.deferredCount - 1; i >= 0; --i) {
        RValue* v = &c.deferred[i];
        switch (v->Kind()) {
            case KIND_STRING:
                RValue_Free(v);
                break;
            case KIND_ARRAY:
                if (v->pArray) v->pArray->DecRef();
                break;
            default:
                ConsoleChannel.Printf("Invalid rval found in decref list\n");
                break;
        }
    }
    c.deferredCount = 0;
    RValuePool_SpliceRecycled(c.cellHead, c.cellTail, c.cellCount);
    c.cellHead = c.cellTail = nullptr;
    c.cellCount = 0;
    g_GC.threadObjectCount = 0;
    g_GC.threadSnapshotCount = 0;
}

void GC_WaitForThread() {
    while (g_GC.workDone.load(std::memory_order_acquire) < g_GC.workRequested.load(std::memory_order_relaxed)) {
        if (!s_threadRunning.load(std::memory_order_acquire)) {
            // No thread to do it: free the batch here.
            FreeThreadBatch();
            g_GC.workDone.fetch_add(1, std::memory_order_release);
            break;
        }
        sched_yield();
    }
    GC_FlushDeferred();
}

// ---------------------------------------------------------------------------------------------
// The collector

namespace {

void QueueForThread(CScriptObject* object) {
    if (!GrowArray(g_GC.threadObjects, g_GC.threadObjectCapacity, g_GC.threadObjectCount + 1)) return;
    g_GC.threadObjects[g_GC.threadObjectCount++] = object;
}

void FreeDead(CScriptObject* object, bool usingThread) {
    // The interpreter's notes of the array last written through, and of the one a nested store
    // saved, must not outlive the array (a later sub-code would root or read a freed array).
    if (object == g_pLastWrittenArray) g_pLastWrittenArray = nullptr;
    if (object == g_pSavedArray) g_pSavedArray = nullptr;
    if (usingThread) {
        object->PrepareFree();
        GCObjectTable_Remove(&g_GCObjectTable, object);
        QueueForThread(object);
        return;
    }
    if (object->kind == OBJECT_KIND_ARRAY) {
        auto* array = static_cast<CScriptArray*>(object);
        GC_UnregisterObject(array);
        array->PrepareFree();
        array->ReleaseContents(nullptr);
        if (GrowArray(s_sweptArrays, s_sweptArrayCapacity, s_sweptArrayCount + 1))
            s_sweptArrays[s_sweptArrayCount++] = array;
        return;
    }
    CScriptObject::Destroy(object, false);
}

// Objects the dispose pass called (or, after a dispose raised, would have called): the collection
// keeps them, and what they reach, alive for one more collection. The slot is kept beside the
// pointer so that an entry whose object went meanwhile is recognised without reading it.
struct KeptObject {
    CScriptObject* object;
    int32_t slot;
};
KeptObject* s_kept = nullptr;
int32_t s_keptCount = 0;
int32_t s_keptCapacity = 0;
bool s_collecting = false;
// See GC_DisposesClosed.
bool s_disposesClosed = false;

void Keep(CScriptObject* object, int32_t slot) {
    if (GrowArray(s_kept, s_keptCapacity, s_keptCount + 1)) s_kept[s_keptCount++] = {object, slot};
}


// Marks the next object of the grey list.
void MarkNextGrey() {
    GCGreyEntry entry = g_GC.grey[g_GC.greyNext++];
    if (entry.forced) g_GC.forceMark = 1;
    entry.object->GCMark(g_GC.reachable, BitCapacity());
    g_GC.forceMark = 0;
    entry.object->flags &= ~OBJFLAG_GREY;
}

// Marks from the grey list until it is empty.
void DrainGrey() {
    while (g_GC.greyNext < g_GC.greyCount) {
        MarkNextGrey();
    }
    g_GC.greyCount = g_GC.greyNext = 0;
}

// Calls the dispose members of the unreachable objects of the collection, each once: the disposed
// flag is set before the call, so a dispose that raises is not called again. Nothing is freed while
// script runs here. The first exception stops further calls (the objects still waiting are kept for
// the next collection) and is returned for the caller to raise once the collection is complete.
std::exception_ptr DisposePass(int32_t h, bool usingThread) {
    std::exception_ptr failure;
    s_keptCount = 0;
    // Script may add objects (outside the range) and grow the table: every bound is read again.
    for (int32_t slot = g_GC.rangeLow; slot < g_GC.rangeHigh; ++slot) {
        if (slot >= g_GCObjectTable.capacity) break;
        if (slot < BitCapacity() && (g_GC.reachable[slot >> 5] & (1u << (slot & 31)))) continue;
        CScriptObject* object = g_GCObjectTable.entries[slot];
        if (!object || object->generation > h || (object->flags & OBJFLAG_DISPOSED)) continue;
        // Made reachable again by an earlier dispose of this pass: it is not garbage.
        if ((object->flags & OBJFLAG_GREY) || MarkedNow(object)) continue;
        RValue* member = object->FindDisposeMember();
        CScriptObject* special = member && member->pObj && member->pObj->kind == OBJECT_KIND_METHOD ? member->pObj : nullptr;
        if (special && !ScriptObject_CanCallDispose(special)) special = nullptr;
        CScriptObject* plain = usingThread ? nullptr : ScriptObject_PlainDisposeMethod(object);
        if (!special && !plain) continue;
        Keep(object, slot);
        if (failure) continue;
        object->flags |= OBJFLAG_DISPOSED;
        try {
            if (special) ScriptObject_CallDispose(special, object);
            // The first call may have changed the struct: the plain member is looked up again.
            if (plain && (plain = ScriptObject_PlainDisposeMethod(object)) != nullptr) ScriptObject_CallDispose(plain, object);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (s_keptCount == 0) return failure;
    // The kept objects and everything they reach survive this collection; so does whatever a
    // dispose stored into a live container (the write barrier greyed it). Their disposed flags stay.
    g_GC.maxMarkGeneration = h;
    for (int32_t i = 0; i < s_keptCount; ++i) {
        const KeptObject& k = s_kept[i];
        if (k.slot < g_GCObjectTable.capacity && g_GCObjectTable.entries[k.slot] == k.object) GC_MarkObject(k.object, true);
    }
    g_GC.keepingDisposed = 1;
    DrainGrey();
    g_GC.keepingDisposed = 0;
    g_GC.maxMarkGeneration = GC_GENERATION_COUNT;
    s_keptCount = 0;
    return failure;
}

void Sweep(int32_t h, bool usingThread) {
    s_sweeping = true;
    GCGeneration& gen = g_GCGenerations[h];
    gen.lastFreed = 0;
    int32_t seen = 0;
    const int32_t limit = g_GC.seenLimit;
    const int32_t high = std::min(g_GC.rangeHigh, std::min(BitCapacity(), g_GCObjectTable.capacity));
    for (int32_t word = g_GC.rangeLow >> 5; word * 32 < high && seen < limit; ++word) {
        uint32_t bits = g_GC.reachable[word];
        if (bits == 0xFFFFFFFFu) {
            seen += 32;
            continue;
        }
        for (int32_t b = 0; b < 32 && seen < limit; ++b) {
            int32_t slot = word * 32 + b;
            if (slot < g_GC.rangeLow || slot >= high) continue;
            if (bits & (1u << b)) {
                ++seen;
                continue;
            }
            CScriptObject* object = g_GCObjectTable.entries[slot];
            if (!object) continue;
            ++seen;
            if (object->generation > h) continue;
            if (object->gcSlot != slot)
                ConsoleChannel.Printf("Entry in wrong slot - entry = %d, actual = %d\n", slot, object->gcSlot);
            for (int32_t g = 0; g < h; ++g) g_GCGenerations[g].rememberedSet->Delete(object);
            FreeDead(object, usingThread);
            ++gen.lastFreed;
        }
    }
    for (int32_t i = 0; i < s_sweptArrayCount; ++i) delete s_sweptArrays[i];
    s_sweptArrayCount = 0;
    s_sweeping = false;
}

void PromoteAndCompact(int32_t h) {
    for (int32_t g = h - 2; g >= 0; --g) {
        auto* from = g_GCGenerations[g].rememberedSet;
        auto* to = g_GCGenerations[g + 1].rememberedSet;
        for (auto& e : *from) to->Insert(e.key, e.key);
        from->Clear();
    }
    int32_t lo = kEmptyLow, hi = kEmptyHigh;
    for (int32_t g = 0; g <= h; ++g) {
        lo = std::min(lo, g_GCGenerations[g].lowestSlot);
        hi = std::max(hi, g_GCGenerations[g].highestSlot);
        g_GCGenerations[g].lowestSlot = kEmptyLow;
        g_GCGenerations[g].highestSlot = kEmptyHigh;
    }
    GCObjectTable& t = g_GCObjectTable;
    hi = std::min(hi, t.capacity - 1);
    int32_t placed = lo - 1;
    for (int32_t slot = lo; slot <= hi; ++slot) {
        CScriptObject* object = t.entries[slot];
        if (!object) continue;
        if (object->generation < h - 1) ++object->generation;
        int32_t dest = placed + 1;
        if (dest < slot) {
            t.entries[dest] = object;
            t.entries[slot] = nullptr;
            object->gcSlot = dest;
        } else {
            dest = slot;
        }
        placed = dest;
        GCGeneration_ExtendSlotRange(object->generation, dest);
    }
    t.freeSlotCount = 0;
    t.parkedCount = 0;  // nothing listed, so nothing held back either
    if (lo <= hi) t.lowestFreeHint = placed + 1;
}

void UpdateStatistics(int32_t h, int32_t number) {
    GCGeneration& gen = g_GCGenerations[h];
    if (gen.lastCollection == -1) {
        gen.baselineMarked = g_GC.markedCount;
        gen.baselineFreed = gen.lastFreed;
        gen.baselineGeneration = h;
    } else if (gen.lastCollection + 1 < number) {
        gen.baselineGeneration = h;
        for (int32_t j = h + 1; j < GC_GENERATION_COUNT; ++j) {
            GCGeneration& older = g_GCGenerations[j];
            if (older.lastCollection <= gen.lastCollection) continue;
            older.baselineMarked = g_GC.markedCount;
            older.baselineFreeRatio = g_GC.markedCount ? static_cast<float>(older.lastFreed) / static_cast<float>(g_GC.markedCount) : 4096.0f;
            older.baselineAge = older.maxRememberedAge;
            older.baselineGeneration = j;
        }
    }
    gen.maxRememberedAge = g_GC.trackedRememberedAge;
    gen.lastCollection = number;
    gen.lastMarked = g_GC.markedCount;
    gen.traversalTime += Timing_GetMicroseconds() - g_GC.runStart;
    g_GC.inProgress = 0;
    g_GC.rangeLow = g_GC.rangeHigh = 0;
    g_GC.collectedThisFrame = 1;
}

void ChooseNextGeneration(int32_t e) {
    GCGeneration& gen = g_GCGenerations[e];
    g_GC.lastGeneration = e;
    const int32_t B = gen.baselineMarked, BF = gen.baselineFreed, M = gen.lastMarked, F = gen.lastFreed;
    const int64_t T = gen.traversalTime;
    if (B == 0 || (M <= 200 && T <= 500)) {
        g_GC.nextGeneration = 0;
        return;
    }
    bool escalate = false;
    if (B - BF >= 1 && static_cast<double>(M - F) / static_cast<double>(B - BF) > 2.0) {
        escalate = true;
    } else if (e <= 2 && M >= 1) {
        float& R = gen.baselineFreeRatio;
        if (R == 0.0f) {
            g_GC.nextGeneration = e + 1;
            return;
        }
        if (R > 0.0f) {
            double ratio = static_cast<double>(F) / static_cast<double>(M);
            escalate = ratio < 4.0 && ratio / R < 0.5;
            R *= 1.1f;
        }
    }
    if (escalate) {
        if (e > 2) {
            g_GC.nextGeneration = 3;
            g_GCGenerations[3].baselineMarked = g_GCGenerations[3].lastMarked;
        } else {
            g_GC.nextGeneration = e + 1;
        }
        return;
    }
    if ((e == 1 || e == 2) && g_GCGenerations[e - 1].traversalTime >= 1 &&
        static_cast<double>(T) / static_cast<double>(g_GCGenerations[e - 1].traversalTime) > 2.0) {
        g_GC.nextGeneration = e + 1;
        return;
    }
    g_GC.nextGeneration = 0;
}

// The exception a dispose raised, if any, for the caller to raise once the collection is over.
std::exception_ptr RunCollector(int32_t h, int32_t number, bool complete) {
    GCObjectTable& t = g_GCObjectTable;
    int32_t words = (t.capacity + 31) / 32;
    if (words > g_GC.reachableWords) {
        auto* grown = static_cast<uint32_t*>(MM_ReAlloc(g_GC.reachable, sizeof(uint32_t) * static_cast<size_t>(words)));
        if (!grown) return nullptr;
        std::memset(grown + g_GC.reachableWords, 0, sizeof(uint32_t) * static_cast<size_t>(words - g_GC.reachableWords));
        g_GC.reachable = grown;
        g_GC.reachableWords = words;
    }
    GCGeneration& gen = g_GCGenerations[h];
    g_GC.runStart = Timing_GetMicroseconds();
    // A game may ask for any budget (gc_target_frame_time saturates at the 64-bit top): the deadline
    // stops there too.
    g_GC.deadline = g_GC.timeBudget > INT64_MAX - g_GC.runStart ? INT64_MAX : g_GC.runStart + g_GC.timeBudget;
    if (!g_GC.inProgress) {
        std::memset(g_GC.reachable, 0, sizeof(uint32_t) * static_cast<size_t>(g_GC.reachableWords));
        ++g_GC.epoch;
        g_GC.collectingGeneration = h;
        gen.traversalTime = 0;
        int32_t lo = kEmptyLow, hi = kEmptyHigh;
        for (int32_t g = 0; g <= h; ++g) {
            lo = std::min(lo, g_GCGenerations[g].lowestSlot);
            hi = std::max(hi, g_GCGenerations[g].highestSlot);
        }
        g_GC.rangeLow = lo <= hi ? lo : 0;
        g_GC.rangeHigh = lo <= hi ? hi + 1 : 0;
        ClearGreyList();
        g_GC.inProgress = 1;
        g_GC.markedCount = 0;
        g_GC.maxMarkGeneration = h;
        g_GC.seenLimit = t.count;
        int32_t age = 0;
        for (auto& e : *gen.rememberedSet) {
            CScriptObject* o = e.key;
            if (o->generation == h) age = std::max(age, static_cast<int32_t>(g_GC.epoch) - o->creationEpoch);
            GC_MarkObject(o, true);
        }
        g_GC.trackedRememberedAge = age;
    } else {
        g_GC.trackedRememberedAge = 0;
        g_GC.seenLimit = t.count;
    }
    gen.rootCount = 0;
    for (int32_t i = 0; i < s_engineRootCount; ++i) {
        CScriptObject* root = *s_engineRoots[i];
        if (!root) continue;
        if (GrowArray(gen.roots, gen.rootCapacity, gen.rootCount + 1)) gen.roots[gen.rootCount++] = root;
        GC_MarkObject(root, true);
    }
    auto markValueRoot = [&gen](const RValue* v) {
        const uint32_t k = v->Kind();
        CScriptObject* root = (k == KIND_OBJECT || k == KIND_ARRAY || k == KIND_ACCESSOR) ? v->pObj : nullptr;
        if (!root) return;
        if (GrowArray(gen.roots, gen.rootCapacity, gen.rootCount + 1)) gen.roots[gen.rootCount++] = root;
        GC_MarkObject(root, true);
    };
    for (int32_t i = 0; i < s_valueRootCount; ++i) markValueRoot(s_valueRoots[i]);
    for (int32_t i = 0; i < s_valueArrayRootCount; ++i) {
        const RValue* values = *s_valueArrayRoots[i].values;
        const int32_t n = *s_valueArrayRoots[i].count;
        for (int32_t j = 0; values && j < n; ++j) markValueRoot(&values[j]);
    }

    if (g_GC.previousObjectCount >= 0) {
        float added = static_cast<float>(std::max(0, t.count - g_GC.previousObjectCount));
        g_GC.averageNewObjects = 3.0f * added * 0.02f + g_GC.averageNewObjects * 0.98f;
        g_GC.minimumItems = static_cast<int32_t>(g_GC.averageNewObjects);
    } else {
        g_GC.minimumItems = 0;
    }
    g_GC.previousObjectCount = t.count;

    int32_t processed = 0;
    const int32_t interval = g_GC.checkInterval > 0 ? g_GC.checkInterval : 32;
    while (g_GC.greyNext < g_GC.greyCount) {
        MarkNextGrey();
        ++processed;
        if (!complete && processed >= g_GC.minimumItems && processed % interval == 0) {
            int64_t now = Timing_GetMicroseconds();
            if (now > g_GC.deadline) {
                gen.traversalTime += now - g_GC.runStart;
                return nullptr;
            }
        }
    }
    g_GC.greyCount = g_GC.greyNext = 0;

    if (UsingThread()) {
        if (!complete && s_framesPaced &&
            g_GC.workDone.load(std::memory_order_acquire) < g_GC.workRequested.load(std::memory_order_relaxed)) {
            gen.traversalTime += Timing_GetMicroseconds() - g_GC.runStart;
            return nullptr;
        }
        GC_WaitForThread();
    }
    g_GC.useThread = g_GC.useThreadPending;
    g_GC.maxMarkGeneration = GC_GENERATION_COUNT;
    bool usingThread = UsingThread();

    std::exception_ptr failure = DisposePass(h, usingThread);
    Sweep(h, usingThread);
    if (usingThread) {
        if (g_GC.threadObjectCount > 0) {
            g_GC.threadSnapshotCount = g_GC.threadObjectCount;
            g_GC.workRequested.fetch_add(1, std::memory_order_release);
        } else {
            g_GC.collectionTime.store(0, std::memory_order_relaxed);
        }
    }
    if (h >= 2) PromoteAndCompact(h);
    UpdateStatistics(h, number);
    return failure;
}

}  // namespace

void GC_Collect(int32_t n) {
    GC_Init();
    g_GC.collectedThisFrame = 0;
    // A dispose running inside a collection cannot start another one.
    if (s_collecting) return;
    if (!g_GC.enabled || (!g_GC.autoCollect && !g_GC.collectRequested)) return;
    double fps = g_GameTimer.GetFPS();
    int64_t period = static_cast<int64_t>(1000000.0 / (fps < 2.0 ? 1.0 : fps));
    if (n < 0) {
        // Frames run back to back come faster than the game's speed: the thread keeps their pace.
        const int64_t now = Timing_GetMicroseconds();
        const int64_t between = now - s_lastStepTime;
        if (!s_framesPaced && s_lastStepTime > 0 && between >= 1 && between < period) period = between;
        s_lastStepTime = now;
    }
    g_GC.framePeriod.store(period, std::memory_order_relaxed);
    int32_t h;
    bool complete;
    if (g_GC.collectRequested || n >= 0) {
        AbandonCollection();
        g_GC.collectRequested = 0;
        h = n >= 0 ? n : g_GC.nextGeneration;
        g_GC.nextGeneration = h;
        complete = true;
        if (h >= GC_GENERATION_COUNT) return;
        ShrinkRememberedSetsBelow(h);
    } else {
        complete = false;
        if (g_GC.inProgress) {
            h = g_GC.collectingGeneration;
        } else {
            h = g_GC.nextGeneration;
            if (h >= GC_GENERATION_COUNT) return;
            ShrinkRememberedSetsBelow(h);
        }
    }
    s_collecting = true;
    std::exception_ptr failure;
    try {
        failure = RunCollector(h, g_GC.collectionNumber, complete);
    } catch (...) {
        s_collecting = false;
        throw;
    }
    s_collecting = false;
    if (!g_GC.inProgress) {
        ChooseNextGeneration(h);
        ++g_GC.collectionNumber;
    }
    // A dispose that raised is reported now, with the collection complete.
    if (failure) std::rethrow_exception(failure);
}

void GC_SetFramesPaced(bool paced) { s_framesPaced = paced; }

bool GC_DisposesClosed() { return s_disposesClosed; }
void GC_OpenDisposes() { s_disposesClosed = false; }

void GC_DisposeAlive() {
    if (!g_GC.enabled || g_GCHeadless || s_collecting) return;
    GC_WaitForThread();
    // No collection runs while the dispose functions do: an object whose dispose is running (or
    // waiting its turn) is never freed under it. Script may add objects and grow the table: the
    // table is read again every step, but the walk ends at the slots that were in use when it began,
    // so a dispose that makes another disposable struct every time cannot keep the game from ending.
    s_collecting = true;
    struct Done {
        ~Done() { s_collecting = false; }
    } done;
    const int32_t end = g_GCObjectTable.capacity;
    for (int32_t slot = 0; slot < end && slot < g_GCObjectTable.capacity; ++slot) {
        CScriptObject* object = g_GCObjectTable.entries[slot];
        if (!object || object == s_globals || (object->flags & OBJFLAG_DISPOSED)) continue;
        RValue* member = object->FindDisposeMember();
        CScriptObject* special = member && member->pObj && member->pObj->kind == OBJECT_KIND_METHOD ? member->pObj : nullptr;
        if (special && !ScriptObject_CanCallDispose(special)) special = nullptr;
        CScriptObject* plain = ScriptObject_PlainDisposeMethod(object);
        if (!special && !plain) continue;
        // Set before the call: a dispose that raises is not called again by a later collection.
        object->flags |= OBJFLAG_DISPOSED;
        if (special) ScriptObject_CallDispose(special, object);
        if (plain && (plain = ScriptObject_PlainDisposeMethod(object)) != nullptr) ScriptObject_CallDispose(plain, object);
    }
    // What those disposes made and the walk did not reach gets none: the collections after this one
    // run with the globals gone, where no script can run soundly.
    for (int32_t slot = 0; slot < g_GCObjectTable.capacity; ++slot)
        if (CScriptObject* object = g_GCObjectTable.entries[slot]) object->flags |= OBJFLAG_DISPOSED;
    // The flags alone do not hold: marking clears them on whatever is still reachable (a script's
    // statics until the script table goes), and such a struct dying in a later collection would be
    // disposed after the tables its dispose fills were emptied. No dispose runs until GC_Reset.
    s_disposesClosed = true;
}

void GC_CollectAllAndDispose() {
    if (!g_GC.enabled || g_GCHeadless) return;
    uint8_t saved = g_GC.autoCollect;
    g_GC.autoCollect = 1;
    struct Finish {
        uint8_t saved;
        ~Finish() {
            GC_WaitForThread();
            g_GC.autoCollect = saved;
        }
    } finish{saved};
    GC_Collect(GC_GENERATION_COUNT - 1);
}

// ---------------------------------------------------------------------------------------------
// Thread and life cycle

void GC_StartThread() {
    GC_Init();
    if (s_thread) return;
    s_thread = new Thread();
    s_threadRunning.store(true, std::memory_order_release);
    if (!s_thread->Start(ThreadLoop, nullptr, "GC Thread", 1)) {
        // Without the thread the main thread frees everything itself.
        s_threadRunning.store(false, std::memory_order_release);
        delete s_thread;
        s_thread = nullptr;
    }
}

void GC_StopThread() {
    if (!s_thread) return;
    s_thread->RequestStop();
    {
        // Taken once: a thread between its check of the request and its wait is in the wait now.
        std::lock_guard<std::mutex> hold(s_sleep.lock);
    }
    s_sleep.wake.notify_all();
    s_thread->Join();
    delete s_thread;
    s_thread = nullptr;
    s_threadRunning.store(false, std::memory_order_release);
    GC_WaitForThread();
    DeleteThreadArrays();
}

bool GC_Sweeping() { return s_sweeping; }

bool GC_ThreadRunning() { return s_threadRunning.load(std::memory_order_acquire); }

void GC_ReleaseGlobals() {
    GC_Init();
    GC_WaitForThread();
    if (s_globals) GC_RemoveFromGenerations(s_globals);
    s_globals = nullptr;
    g_pObjectContainer = nullptr;
    g_pFunctionPrototype = nullptr;
    // Variable ids are renumbered for the next game: shared prototypes keyed by them are rebuilt.
    MethodObject_ForgetShared();
    ScriptObject_ForgetCachedIds();
}

void GC_Reset() {
    GC_Init();
    GC_WaitForThread();
    AbandonCollection();
    s_disposesClosed = false;
    g_GC.nextGeneration = 0;
    g_GC.collectionNumber = 0;
    for (auto& g : g_GCGenerations) {
        g.rememberedSet->Clear();
        ResetGeneration(g);
    }
    // Objects that survived keep their slots: give their generations their ranges back.
    for (int32_t s = 0; s < g_GCObjectTable.capacity; ++s)
        if (CScriptObject* o = g_GCObjectTable.entries[s]) GCGeneration_ExtendSlotRange(o->generation, s);
    if (s_globals) g_GCGenerations[GC_GENERATION_COUNT - 1].rememberedSet->Insert(s_globals, s_globals);
}
