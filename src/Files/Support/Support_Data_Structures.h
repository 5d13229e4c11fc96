// What every ds_* container shares: container kinds and nesting marks, the ds precision and the value
// comparison, the grid value operations, the value layouts of the container texts and the text frame,
// the index-to-container slot tables, storing into containers, the nesting cascade and "DsMutex";
// then the stack, queue, list and priority containers.
#pragma once
#include <pthread.h>

#include <atomic>
#include <climits>
#include <cstdint>

#include "Files/Code/Code_Guard.h"
#include "Files/Support/Support_Stream.h"
#include "Platform/MemoryManager.h"
#include "Platform/RValue.h"

class Mutex;
class CDsGCProxy;
class CDsMap;
class CDsGrid;

// ---- Kinds and marks ----
enum DsKind : int32_t {
    DS_KIND_MAP = 1,
    DS_KIND_LIST = 2,
    DS_KIND_STACK = 3,
    DS_KIND_QUEUE = 4,
    DS_KIND_GRID = 5,
    DS_KIND_PRIORITY = 6,
};
// On the kind word of a real held by a map or list: the real is the index of a nested map / list.
constexpr uint32_t DS_MARK_MAP = 0x80000000u;
constexpr uint32_t DS_MARK_LIST = 0x40000000u;
constexpr uint32_t DS_MARKS = DS_MARK_MAP | DS_MARK_LIST;

// "DsMutex": recursive, made on first use. Guards the map and list tables and the nesting cascade.
// Any thread but the game thread that asks for it first makes the game thread take it too (below).
Mutex* Ds_GetMutex();

// The lock a ds built-in holds: "DsMutex", or nothing while no other thread has touched ds data.
//
// Ds data is shared through "DsMutex" alone: every thread other than the game thread reaches a table or
// a published container only under it, and so only through Ds_GetMutex (the async queue, HTTP, JSON,
// registry, debugger and socket code all take it that way; a container still being built is private to
// its builder). The game thread is the first thread to take a ds lock. While no other thread has asked
// for the mutex, the game thread is the only one touching ds data and its built-ins skip the system's
// recursive mutex (some 90 instructions a call). The first time another thread asks, Ds_GetMutex marks
// the data shared and waits until the game thread is outside every lock-free section; from then on the
// game thread takes the mutex as every thread does. The mark and the game thread's "inside" flag are a
// sequentially consistent pair (each side writes its own, then reads the other's), so the two never both
// go ahead: either the game thread sees the mark and takes the mutex, or the other thread sees it inside
// and waits for its release store, which publishes everything the section did. A lock-free section that
// nests (a built-in whose script calls another) stays lock-free: no other thread has got past the wait.
// The mark stays for the life of the process.
struct DsLockState {
    std::atomic<const void*> gameThread{nullptr};
    std::atomic<bool> shared{false};
    std::atomic<bool> gameInside{false};
    int32_t gameDepth = 0;  // the game thread's own: lock-free sections it is in
};
extern DsLockState g_DsLockState;
// Tells the live threads apart. Not a thread-local variable of ours: adding one (the program's own
// thread-local block grew by a word) made ds_list about 20 % slower at the same instruction count. On
// x86-64 Linux the first word of the thread's control block, at %fs:0, points to that block itself:
// what pthread_self gives, read in one instruction in place of a call into the C library on every ds
// lock.
__attribute__((always_inline)) inline const void* Ds_ThisThread() {
#if defined(__x86_64__) && defined(__linux__)
    const void* self;
    asm("movq %%fs:0, %0" : "=r"(self));
    return self;
#else
    return reinterpret_cast<const void*>(pthread_self());
#endif
}

// Inline on every path: the map built-ins take one on each call, and the slot tables' own use of it
// must not tip the compiler into calling it out of line there.
class DsLock {
public:
    __attribute__((always_inline)) DsLock() {
        if (g_DsLockState.gameThread.load(std::memory_order_relaxed) == Ds_ThisThread() && EnterLockFree()) {
            m_lockFree = true;
            return;
        }
        LockMutex();
    }
    __attribute__((always_inline)) ~DsLock() {
        if (m_lockFree) {
            if (--g_DsLockState.gameDepth == 0) g_DsLockState.gameInside.store(false, std::memory_order_release);
            return;
        }
        UnlockMutex();
    }
    DsLock(const DsLock&) = delete;
    DsLock& operator=(const DsLock&) = delete;

private:
    // On the game thread: true when the section may go without the mutex.
    __attribute__((always_inline)) static bool EnterLockFree() {
        DsLockState& s = g_DsLockState;
        if (s.gameDepth > 0) {
            ++s.gameDepth;
            return true;
        }
        s.gameInside.store(true, std::memory_order_seq_cst);
        if (!s.shared.load(std::memory_order_seq_cst)) {
            s.gameDepth = 1;
            return true;
        }
        s.gameInside.store(false, std::memory_order_release);
        return false;
    }
    // Claims the game thread when there is none yet (then goes lock-free when it may), else "DsMutex".
    void LockMutex();
    static void UnlockMutex();
    bool m_lockFree = false;
};

// For tests whose other threads have all ended: the data counts as the game thread's alone again, and
// the next thread to take a ds lock is the game thread.
void Ds_ForgetOtherThreads();

// ---- Precision and comparison ----
// The epsilon every container compares with (1e-08 at start); stores |precision|.
void Ds_SetPrecision(double precision);
double Ds_GetPrecision();
// Three-way comparison: 0 equal, -1 a less, 1 a greater or unordered, -2 undefined against a real,
// bool, int32, int64, ref or struct (either order). An unset side reports "Cannot compare unset variables".
int32_t RValue_Compare(const RValue* a, const RValue* b, double epsilon);

// Grid cell operations: 1 set, 2 add, 3 multiply; the target changes in place.
enum DsGridOp : int32_t { DS_OP_SET = 1, DS_OP_ADD = 2, DS_OP_MULTIPLY = 3 };
void DsGrid_ApplyOp(int32_t op, RValue* target, const RValue* operand);

// ---- Values in container texts ----
enum DsValueLayout : int32_t {
    DS_LAYOUT_CURRENT = 0,  // identifiers ending in 3
    DS_LAYOUT_LEGACY = 1,   // the reader's legacy flag
    DS_LAYOUT_FIRST = 2,    // identifiers ending in 1
    DS_LAYOUT_SECOND = 3,   // identifiers ending in 2
};
// Writes the value in the current layout (kind: low 24 bits; marks are not written).
void WriteValue(CStream* stream, const RValue* value);
// Releases the value, then reads one value in the given layout. A count beyond the data, a length cut
// short or arrays nested too deeply mark the stream overrun; the value is then undefined or partial.
void ReadValue(RValue* value, CStream* stream, int32_t mode);
// Arrays in a text nest at most this deep; deeper texts are refused.
constexpr int32_t DS_MAX_VALUE_NESTING = 256;

// ---- The container text frame (used by every kind's WriteText / ReadText) ----
// A stream holding the int32 identifier family * 100 + 3, ready for the body.
void DsText_Begin(CStream* stream, int32_t family);
// Decodes the text and reads the identifier: family * 100 + 1, 2 or 3 give the layout to read the body
// with (or the legacy layout when asked for); any other identifier gives -1 and nothing is reported.
int32_t DsText_Open(CStream* stream, const char* text, int32_t family, bool legacy);
// Whether `items` values can still follow in the stream (each takes 4 bytes at least). When not, a
// console line names the reader and the count, and the caller refuses the text.
bool DsText_CheckCount(CStream* stream, int64_t items, const char* reader);
// Reads `count` values into a new block (MM_Free after Ds_ReleaseValues), or null with a console line
// when the text ends early or lies about a count; nothing is kept then.
RValue* DsText_ReadValues(CStream* stream, int32_t count, int32_t layout, const char* reader);
// Console line for a text refused for another reason.
void DsText_Refuse(const char* reader, const char* reason);
// Releases `count` values and frees the block.
void Ds_ReleaseValues(RValue* values, int32_t count);

// Sorts an index permutation of `values` by RValue_Compare times direction (+1 ascending, -1
// descending); scratch holds n indices. Stays within its arrays whatever the comparison answers.
void Ds_SortIndices(int32_t* order, int32_t* scratch, int32_t n, const RValue* values, int32_t direction, double epsilon);

// ---- Slot tables ----
// "Data structure with index does not exist." through Error_Report.
void Ds_ReportMissing();

// An array a slot table outgrew (below). On the game thread it is freed, with every array kept before
// (the game thread is reading none of them then); on another thread it is kept.
void Ds_RetireSlots(void* outgrown);
// The outgrown arrays kept, of every table.
int32_t Ds_RetiredSlotsCount();

// One per container kind. Slots at and above count are never read; a destroyed container's slot is
// emptied and the lowest empty slot is reused first. Tables never shrink.
//
// Changed under the ds lock only (TakeSlot and Detach take it), read without one: the built-ins of
// lists, stacks, queues, priorities and grids look their container up with no lock at all, on the game
// thread, while another thread may add a map or a list under the mutex (JSON decoding, event maps). So
// the count, the array and each slot are atomic, and a grown array never frees the one it replaces
// while the game thread may be inside a look-up on it. A look-up reads the count (acquire), then the
// array (acquire), which is at least as new as the count's: the array is published before any count
// that needs it. The outgrown array is freed at once when the game thread itself grows a table (no
// look-up of its own is running then, and no other thread reads a table without the mutex), else at
// the game thread's next growth of any table. Arrays double, so what is kept of a table is less than
// its live array. A slot is published with release and read with acquire: a container built on
// another thread is seen whole. On x86 these are the plain loads a look-up made before.
//
// The container a look-up finds stays the caller's concern: today only the game thread destroys
// containers, and other threads reach maps and lists under the mutex.
template <class T>
struct DsSlotTable {
    int32_t capacity = 0;
    std::atomic<T**> slots{nullptr};
    std::atomic<int32_t> count{0};
    // No slot below it is empty: the search starts there, so a frame that makes thousands of
    // containers does not walk the table once for each of them.
    int32_t firstFree = 0;

    static std::atomic_ref<T*> Slot(T** array, int32_t index) { return std::atomic_ref<T*>(array[index]); }

    // The lowest empty slot, else a new one at the end (the array doubles, from 16). The slot stays
    // empty for the caller to fill. -1 when memory ran out.
    int32_t TakeSlot() {
        DsLock lock;
        T** array = slots.load(std::memory_order_relaxed);
        const int32_t n = count.load(std::memory_order_relaxed);
        for (int32_t i = firstFree; i < n; ++i)
            if (!Slot(array, i).load(std::memory_order_relaxed)) {
                firstFree = i + 1;
                return i;
            }
        firstFree = n;
        if (n >= capacity) {
            if (capacity > INT32_MAX / 2) return -1;
            const int32_t grown = capacity ? capacity * 2 : 16;
            T** block = (T**)MM_Alloc(sizeof(T*) * (size_t)grown);
            if (!block) return -1;
            for (int32_t i = 0; i < n; ++i) block[i] = Slot(array, i).load(std::memory_order_relaxed);
            slots.store(block, std::memory_order_release);
            capacity = grown;
            Ds_RetireSlots(array);
            array = block;
        }
        Slot(array, n).store(nullptr, std::memory_order_relaxed);
        firstFree = n + 1;
        count.store(n + 1, std::memory_order_release);
        return n;
    }
    int32_t Add(T* container) {
        DsLock lock;
        int32_t index = TakeSlot();
        if (index >= 0) Slot(slots.load(std::memory_order_relaxed), index).store(container, std::memory_order_release);
        return index;
    }
    // The live container at the index, or null. The table's one look-up: the running built-in holds
    // what it finds (Code_Guard.h), so script its conversions run cannot free it under it. Stacks,
    // queues, lists and priorities are guarded records; maps and grids, which keep their layout
    // without virtual operations, are held and freed through Guard_Release (Ds_Dispose).
    T* Get(int32_t index) const {
        if (index < 0 || index >= count.load(std::memory_order_acquire)) return nullptr;
        T* container = Slot(slots.load(std::memory_order_acquire), index).load(std::memory_order_acquire);
        if constexpr (kGuardedRecord<T>) {
            return Guard_Resolved(container);
        } else {
            if (container) Guard_Hold();
            return container;
        }
    }
    // As Get, reporting a missing container.
    T* Resolve(int32_t index) const {
        T* container = Get(index);
        if (!container) Ds_ReportMissing();
        return container;
    }
    // Empties the slot and hands its container over (null when there was none).
    T* Detach(int32_t index) {
        DsLock lock;
        T* container = Get(index);
        if (container) {
            Slot(slots.load(std::memory_order_relaxed), index).store(nullptr, std::memory_order_release);
            if (index < firstFree) firstFree = index;
        }
        return container;
    }
    // Number of live containers; the highest live index (-1 when none) and the table count.
    int32_t GetUsage(int32_t* highest, int32_t* tableCount) const {
        const int32_t n = count.load(std::memory_order_acquire);
        T** array = slots.load(std::memory_order_acquire);
        int32_t live = 0, top = -1;
        for (int32_t i = 0; i < n; ++i)
            if (Slot(array, i).load(std::memory_order_acquire)) ++live, top = i;
        if (highest) *highest = top;
        if (tableCount) *tableCount = n;
        return live;
    }
};

class CDsStack;
class CDsQueue;
class CDsList;
class CDsPriority;
extern DsSlotTable<CDsStack> g_DsStacks;
extern DsSlotTable<CDsQueue> g_DsQueues;
extern DsSlotTable<CDsList> g_DsLists;
extern DsSlotTable<CDsPriority> g_DsPriorities;
extern DsSlotTable<CDsMap> g_DsMaps;
extern DsSlotTable<CDsGrid> g_DsGrids;

// ---- Storing ----
// Arrays, structs and methods, accessors: the values a container keeps alive through its proxy.
inline bool Ds_NeedsProxy(const RValue* value) {
    uint32_t k = value->Kind();
    return k == KIND_ARRAY || k == KIND_OBJECT || k == KIND_ACCESSOR;
}
// A real, int, bool or undefined: nothing counted, nothing owned, nothing for the collector. Copying
// one over a slot that holds no such thing either is a copy of its sixteen bytes.
inline bool Ds_IsPlain(const RValue* value) {
    constexpr uint32_t kPlainKinds = (1u << KIND_REAL) | (1u << KIND_UNDEFINED) | (1u << KIND_INT32) |
                                     (1u << KIND_INT64) | (1u << KIND_BOOL);
    const uint32_t k = value->Kind();
    return k < 32 && ((1u << k) & kPlainKinds) != 0;
}
// Copies the value into a container slot with its flags and whole kind word (marks too): makes the
// container's proxy first when the value needs one, and keeps the proxy a collector root for the store.
void Ds_StoreCopy(CDsGCProxy** proxy, int32_t kind, void* container, RValue* slot, const RValue* value);
inline void Ds_StoreValue(CDsGCProxy** proxy, int32_t kind, void* container, RValue* slot, const RValue* value) {
    if (Ds_IsPlain(value) && Ds_IsPlain(slot)) {
        *slot = *value;
        return;
    }
    Ds_StoreCopy(proxy, kind, container, slot, value);
}
// The most values a list, stack, queue or priority holds (2 GiB of values, as many as a grid's cells).
constexpr int64_t DS_MAX_VALUE_SLOTS = int64_t(1) << 27;
// The slots to grow to for `needed` values with `spare` more room where the limit allows.
inline int64_t Ds_GrownSlots(int64_t needed, int64_t spare) {
    if (needed >= DS_MAX_VALUE_SLOTS) return needed;  // refused by the growth
    return needed + spare < DS_MAX_VALUE_SLOTS ? needed + spare : DS_MAX_VALUE_SLOTS;
}
// Resizes a container's value array to `slots`, releasing the values a shrink drops; new slots read as
// real 0. False (array unchanged) when memory ran out, or for more than DS_MAX_VALUE_SLOTS (raised
// through Ds_RefuseGrowth, which returns only when errors are not raised).
void Ds_RefuseGrowth(int64_t slots);
bool Ds_ResizeValues(RValue** values, int32_t oldSlots, int32_t slots);
// Makes a container's value array a slot-for-slot copy of the source's (values, marks and the proxy
// rule included); the container's own values are released first. False when memory ran out.
bool Ds_CopyValueArray(CDsGCProxy** proxy, int32_t kind, void* container, RValue** values, int32_t* capacity,
                       const RValue* source, int32_t sourceCapacity, bool sourceHasProxy);
// The result copy of a stored value (counted payloads gain a reference); with stripMarks the marks go.
void Ds_CopyOutAny(RValue* result, const RValue* stored, bool stripMarks);
inline void Ds_CopyOut(RValue* result, const RValue* stored, bool stripMarks) {
    if (Ds_IsPlain(stored) && Ds_IsPlain(result)) {
        *result = *stored;
        if (stripMarks) result->kind &= ~DS_MARKS;
        return;
    }
    Ds_CopyOutAny(result, stored, stripMarks);
}

// ---- The nesting cascade ----
// A marked value met while a map or list is cleared names a nested container to destroy with it (the
// map mark wins when both are set). Its slot is emptied at once, before anything else, and the container
// is destroyed when the outermost clear ends, one at a time and without recursion. So a cascade always
// ends, a container is never destroyed twice, and marks that form cycles are harmless. A container being
// cleared in place (its slot kept) is never destroyed by its own cascade.
void Ds_DestroyMarked(const RValue* value);

// Held by every cascading clear. The outermost one destroys the containers queued meanwhile. The
// container given (null for none) is being cleared in place and is skipped by the cascade.
class DsCascadeScope {
public:
    explicit DsCascadeScope(const void* clearedInPlace);
    ~DsCascadeScope();
    DsCascadeScope(const DsCascadeScope&) = delete;
    DsCascadeScope& operator=(const DsCascadeScope&) = delete;

private:
    DsLock m_lock;  // first: held until the queued containers are gone
    const void* m_previousInPlace;
};

// Destroys a container already taken out of its slot: now, or when the last built-in holding it
// (Support_Hold.h) returns, since a script it ran may be what destroyed it.
void Ds_Dispose(int32_t kind, void* container);

// Destroys a map the cascade detached from its slot (its own cascading clear, then its storage), now.
// Only the guard's release (Ds_Dispose, DsMap_Discard) calls it. Provided by the map module.
void DsMap_DeleteDetached(CDsMap* map);
// Destroys a grid taken out of its slot, now; only the guard's release calls it.
void DsGrid_DeleteDetached(CDsGrid* grid);
// Frees a map that never had a slot (its publishing failed), through the guard.
void DsMap_Discard(CDsMap* map);

// ---- Collector marking (the proxy calls these) ----
// Marks every stored value of a container of the given kind. Maps and grids register theirs.
using DsMarkValuesFn = void (*)(void* container);
void Ds_SetMarker(int32_t kind, DsMarkValuesFn marker);
DsMarkValuesFn Ds_GetMarker(int32_t kind);
// Greys what a value refers to (arrays, structs, accessors); the collector's service.
void Ds_MarkValue(const RValue* value);

// ---- Containers ----
class CDsStack : public GuardedRecord {
public:
    int32_t count = 0;
    int32_t capacity = 0;
    RValue* values = nullptr;  // bottom first
    CDsGCProxy* proxy = nullptr;

    CDsStack() = default;
    CDsStack(const CDsStack&) = delete;
    CDsStack& operator=(const CDsStack&) = delete;

    void Push(const RValue* value);
    RValue* Pop();  // the popped slot (valid until the next push) or null
    RValue* Top();
    bool IsEmpty() const { return count == 0; }
    int32_t Size() const { return count; }
    void Clear();
    void CopyFrom(const CDsStack* source);
    char* WriteText() const;
    bool ReadText(const char* text, bool legacy);
    void MarkValues() const;

protected:
    ~CDsStack() override;
};

class CDsQueue : public GuardedRecord {
public:
    int32_t tail = 0;
    int32_t head = 0;
    int32_t capacity = 0;
    RValue* values = nullptr;  // live: head .. tail - 1
    CDsGCProxy* proxy = nullptr;

    CDsQueue() = default;
    CDsQueue(const CDsQueue&) = delete;
    CDsQueue& operator=(const CDsQueue&) = delete;

    void Enqueue(const RValue* value);
    RValue* Dequeue();  // the removed slot (valid until the next enqueue) or null
    RValue* Head();
    RValue* Tail();
    bool IsEmpty() const { return head == tail; }
    int32_t Size() const { return tail - head; }
    void Clear();
    void CopyFrom(const CDsQueue* source);
    char* WriteText() const;
    bool ReadText(const char* text, bool legacy);
    void MarkValues() const;

protected:
    ~CDsQueue() override;
};

class CDsList : public GuardedRecord {
public:
    int32_t count = 0;
    int32_t capacity = 0;
    RValue* values = nullptr;
    CDsGCProxy* proxy = nullptr;
    // A container being cleared in place when this list was destroyed: its own cascade, which may
    // run later (a holding built-in was running), spares it as that clear's cascade would.
    const void* cascadeSkip = nullptr;

    CDsList() = default;
    CDsList(const CDsList&) = delete;
    CDsList& operator=(const CDsList&) = delete;

    void Add(const RValue* value);
    void Insert(int32_t position, const RValue* value);
    // A negative position reports "DS_LIST index is negative (%d)\n" and stops.
    void Set(int32_t position, const RValue* value, RValue* previous);
    void Replace(int32_t position, const RValue* value);
    void Delete(int32_t position);
    int32_t FindIndex(const RValue* value) const;
    RValue* At(int32_t position) const { return position >= 0 && position < count ? &values[position] : nullptr; }
    bool IsEmpty() const { return count == 0; }
    int32_t Size() const { return count; }
    void Sort(bool ascending);
    void Shuffle();
    // Destroys the nested containers its marked values name, then empties the list.
    void Clear();
    void CopyFrom(const CDsList* source);
    char* WriteText() const;
    bool ReadText(const char* text, bool legacy);
    void MarkValues() const;

protected:
    ~CDsList() override;  // the cascading clear (sparing cascadeSkip), then the storage

private:
    void ClearInPlace(const void* clearedInPlace);
    bool Grow(int64_t slots);
};

class CDsPriority : public GuardedRecord {
public:
    int32_t count = 0;
    int32_t valueCapacity = 0;
    RValue* values = nullptr;
    int32_t priorityCapacity = 0;
    RValue* priorities = nullptr;
    CDsGCProxy* proxy = nullptr;

    CDsPriority() = default;
    CDsPriority(const CDsPriority&) = delete;
    CDsPriority& operator=(const CDsPriority&) = delete;

    void Add(const RValue* value, const RValue* priority);
    void ChangePriority(const RValue* value, const RValue* priority);
    RValue* FindPriority(const RValue* value) const;
    void DeleteValue(const RValue* value);
    void DeleteMin(RValue* out);
    void DeleteMax(RValue* out);
    RValue* FindMin() const;
    RValue* FindMax() const;
    bool IsEmpty() const { return count == 0; }
    int32_t Size() const { return count; }
    void Clear();
    void CopyFrom(const CDsPriority* source);
    char* WriteText() const;
    bool ReadText(const char* text, bool legacy);
    void MarkValues() const;

protected:
    ~CDsPriority() override;

private:
    int32_t FindEntry(const RValue* value) const;
    int32_t Extreme(bool greatest) const;
    void RemoveEntry(int32_t entry);
};

// A list no slot names, for a native caller's own use (collecting results); freed through the guard
// as every list is.
class DsLocalList {
public:
    DsLocalList() : m_list(new CDsList) {}
    ~DsLocalList() { Guard_Destroy(m_list); }
    DsLocalList(const DsLocalList&) = delete;
    DsLocalList& operator=(const DsLocalList&) = delete;
    CDsList* get() const { return m_list; }
    operator CDsList&() const { return *m_list; }

private:
    CDsList* m_list;
};

// ---- Slot-table entry points for the other modules ----
int32_t DsStack_Create();
int32_t DsStack_GetUsage(int32_t* highest, int32_t* count);
CDsStack** DsStack_GetTable(int32_t* count);
int32_t DsQueue_Create();
int32_t DsQueue_GetUsage(int32_t* highest, int32_t* count);
CDsQueue** DsQueue_GetTable(int32_t* count);
// A free list index (slot rule): JSON decoding stores its own list there.
int32_t DsList_NewSlot();
// The list, or null after reporting "Data structure with index does not exist.".
CDsList* DsList_Get(int32_t index);
int32_t DsList_GetUsage(int32_t* highest, int32_t* count);
int32_t DsPriority_GetUsage(int32_t* highest, int32_t* count);
CDsPriority** DsPriority_GetTable(int32_t* count);
