// The generational, incremental garbage collector of script objects: object table, generations and
// remembered sets, write barrier, root stack, dispose pass, and the "GC Thread" that frees what the
// sweep hands over, with the main thread's end-of-collection flush.
#pragma once
#include <atomic>
#include <cstdint>

#include "Platform/HashMap.h"
#include "Platform/RValue.h"

class CScriptObject;

constexpr int32_t GC_GENERATION_COUNT = 5;
constexpr int32_t GC_OBJECT_KIND_COUNT = 26;

// Every registered object has a slot here (CScriptObject::gcSlot).
struct GCObjectTable {
    CScriptObject** entries;
    int32_t capacity;
    int32_t count;
    int32_t lowestFreeHint;
    int32_t* freeSlots;
    int32_t freeSlotCount;
    int32_t freeSlotCapacity;
    // The first parkedCount listed slots lie inside the range the running collection walks
    // [parkedLow, parkedHigh), where no new object may go: set aside, not dropped, until the range
    // changes or closes. Never more than freeSlotCount: whatever empties the list clears it too.
    int32_t parkedCount;
    int32_t parkedLow;
    int32_t parkedHigh;
};

struct GCGeneration {
    PtrHashMap<CScriptObject*, CScriptObject>* rememberedSet;
    CScriptObject** roots;
    int32_t rootCount;
    int32_t rootCapacity;
    int32_t lowestSlot;
    int32_t highestSlot;
    int32_t lastCollection;
    int32_t baselineMarked;
    int32_t baselineFreed;
    int32_t lastMarked;   // "objects_touched"
    int32_t lastFreed;    // "objects_collected"
    float baselineFreeRatio;
    int32_t baselineAge;
    int32_t maxRememberedAge;
    int32_t baselineGeneration;
    int64_t traversalTime;  // microseconds, "traversal_time"
};

// What the collector thread leaves for the main thread: value cells it emptied (to rejoin the pool)
// and the string and array references it must not drop itself.
struct GCDeferredContext {
    RValue* cellHead;
    RValue* cellTail;
    int32_t cellCount;
    RValue* deferred;  // values moved out of freed cells, slots and elements
    int32_t deferredCount;
    int32_t deferredCapacity;
};
// Collector thread: moves a string or array value into the context (the source becomes undefined).
void GCDeferredContext_Defer(GCDeferredContext* context, RValue* value);
// Collector thread: an emptied member cell goes back to the pool at the next flush.
void GCDeferredContext_ReturnCell(GCDeferredContext* context, RValue* cell);

struct GCGreyEntry {
    CScriptObject* object;
    uint8_t forced;
};

struct GCState {
    uint8_t enabled;
    uint8_t autoCollect;
    uint8_t collectRequested;
    uint8_t useThread;
    uint8_t useThreadPending;
    uint8_t forceMark;
    uint8_t collectedThisFrame;
    int64_t timeBudget;  // microseconds per incremental step
    int32_t checkInterval;
    uint32_t epoch;
    int32_t maxMarkGeneration;
    int32_t inProgress;
    int32_t collectingGeneration;
    int32_t rangeLow;
    int32_t rangeHigh;
    int32_t nextGeneration;
    int32_t lastGeneration;   // "generation_collected"
    int32_t collectionNumber; // "gc_frame"
    int32_t markedCount;
    uint32_t* reachable;
    int32_t reachableWords;
    int32_t reachableClearedWords;
    GCGreyEntry* grey;
    int32_t greyCount;
    int32_t greyCapacity;
    int32_t greyNext;
    int32_t previousObjectCount;
    float averageNewObjects;
    int32_t minimumItems;
    int32_t trackedRememberedAge;
    int32_t seenLimit;
    int64_t runStart;
    int64_t deadline;
    CScriptObject** rootStack;
    // Past rootStackCapacity the count goes on for pushes the stack could not grow for: those
    // entries have no storage and are read as an unnamed container.
    int32_t rootStackCount;
    int32_t rootStackCapacity;
    int32_t allocGeneration;
    // Thread hand-off: each counter has one writer.
    std::atomic<int32_t> workRequested;
    std::atomic<int32_t> workDone;
    CScriptObject** threadObjects;
    int32_t threadObjectCount;
    int32_t threadObjectCapacity;
    int32_t threadSnapshotCount;
    GCDeferredContext context;
    std::atomic<int64_t> collectionTime;  // "collection_time"
    CScriptObject* threadListHead[GC_OBJECT_KIND_COUNT];
    CScriptObject* threadListTail[GC_OBJECT_KIND_COUNT];
    int32_t threadListCount[GC_OBJECT_KIND_COUNT];
    // The frame period the collector thread paces itself by, published by the main thread at each
    // collection step (the thread reads no frame state of its own).
    std::atomic<int64_t> framePeriod;
    // Set while the objects kept for their dispose call are marked: that marking does not clear
    // the disposed flag, so their dispose is not called a second time.
    uint8_t keepingDisposed;
};

extern GCState g_GC;
extern GCObjectTable g_GCObjectTable;
extern GCGeneration g_GCGenerations[GC_GENERATION_COUNT];

// ---- Object table ----
int32_t GCObjectTable_Insert(GCObjectTable* table, CScriptObject* object);
void GCObjectTable_Remove(GCObjectTable* table, CScriptObject* object);

// ---- Registration ----
int32_t GC_GetAllocGeneration();
void GC_SetAllocGeneration(int32_t generation);
void GCGeneration_ExtendSlotRange(int32_t generation, int32_t slot);
// Slot, generation and creation epoch for a newly constructed object.
void GC_RegisterObject(CScriptObject* object);
void GC_UnregisterObject(CScriptObject* object);

// ---- Barrier, marking, roots ----
void GC_WriteBarrier(CScriptObject* container, CScriptObject* object);
// Barrier for a value stored into a container: objects, arrays and accessors only.
void GC_WriteBarrierValue(CScriptObject* container, const RValue* value);
void GC_MarkValue(const RValue* value);
void GC_MarkObject(CScriptObject* object, bool forced);
// Pushed whether the collector is on or not: every caller pops what it pushed, and a collector turned
// on or off between the two (gc_enable from a built-in or a callback) must not make a pop take an outer
// scope's root. The barrier and the marking read the stack only while the collector is on. Inline, as
// the interpreter pushes a marker on every built-in call: the call is made only to grow the stack.
// A push the stack cannot grow for still counts (it stands for an unnamed container, see
// GC_TopRoot), so the depth a caller saved is the depth it restores.
void GC_PushRootGrowing(CScriptObject* container);
inline void GC_PushRoot(CScriptObject* container) {
    if (g_GC.rootStackCount < g_GC.rootStackCapacity) g_GC.rootStack[g_GC.rootStackCount++] = container;
    else GC_PushRootGrowing(container);
}
void GC_PopRoots(int32_t n);
CScriptObject* GC_TopRoot();
// The root stack's depth, and its restoration on a way out that skipped the pops (a script
// exception): an entry left behind would name a container that may be freed meanwhile.
// Inline, as every VM_Execute and every interpreter loop saves and restores it.
inline int32_t GC_RootDepth() { return g_GC.rootStackCount; }
inline void GC_RestoreRootDepth(int32_t depth) {
    if (depth >= 0 && depth < g_GC.rootStackCount) g_GC.rootStackCount = depth;
}
// Pushes a container for its scope and restores the depth on every way out.
class GCRootScope {
public:
    explicit GCRootScope(CScriptObject* container) : m_depth(GC_RootDepth()) { GC_PushRoot(container); }
    ~GCRootScope() { GC_RestoreRootDepth(m_depth); }
    GCRootScope(const GCRootScope&) = delete;
    GCRootScope& operator=(const GCRootScope&) = delete;

private:
    int32_t m_depth;
};
void GC_RemoveFromGenerations(CScriptObject* object);
// Engine globals (callback instances and the like) that are roots of every collection. The slot is
// read at each collection start, so its owner may change or clear the pointer freely.
void GC_AddEngineRoot(CScriptObject** slot);
void GC_RemoveEngineRoot(CScriptObject** slot);
// The same for an engine global that holds a whole value (the exception being thrown or caught):
// when it holds a struct, array or accessor at a collection's start, that object is a root.
void GC_AddValueRoot(const RValue* slot);
void GC_RemoveValueRoot(const RValue* slot);
// The same for an engine array of values that grows and shrinks (the exceptions finally blocks
// hold): the array's address and its count are read at each collection start, so the owner may
// move it and change the count freely. Registered once; false when the table cannot grow.
bool GC_AddValueArrayRoot(RValue* const* values, const int32_t* count);

// ---- Collections ----
// generation >= 0: a complete collection of generations 0..generation; -1: the next automatic step.
void GC_Collect(int32_t generation);
// Whether the frame loop keeps the game's speed (true, the default) or runs frames back to back.
// Unpaced, the collector thread paces itself on the frames that actually run, and an automatic
// collection waits for the thread's last batch instead of staying open for it: a collection left
// open while frames keep coming makes every object they create take a slot above its range, so
// the table and the young generation's range would grow for as long as the thread lagged.
void GC_SetFramesPaced(bool paced);
void GC_CollectAllAndDispose();
void GC_FlushDeferred();
// Waits until the thread freed its last batch, then flushes.
void GC_WaitForThread();
// True while the sweep frees objects (explicit destruction outside it tidies remembered sets itself).
// No script runs then: dispose calls have their own pass before it.
bool GC_Sweeping();

// ---- Global objects the collector keeps alive ----
// The global-variables struct: a root through generation 4's remembered set.
void GC_SetGlobalObject(CScriptObject* globals);
CScriptObject* GC_GetGlobalObject();

// ---- Life cycle ----
void GC_Init();           // object table and generations; idempotent
void GC_StartThread();    // starts the "GC Thread" once
void GC_StopThread();     // asks the thread to end and joins it
bool GC_ThreadRunning();
void GC_ReleaseGlobals();
void GC_Reset();
// Headless runs skip the final full collection.
extern bool g_GCHeadless;
