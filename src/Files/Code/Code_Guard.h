// Keeps every resource record alive while a built-in may still hold it. A built-in resolves a
// handle to its record and may then run script (an argument's toString or valueOf, a getter, a
// callback, a dispose, an event it triggers) which destroys that handle, or destroys it and makes a
// new one that takes the same index. So while a built-in that holds a record runs, a table's destroy
// takes the record out of its table at once (every look-up misses it, its index may be reused) but
// hands the record itself to the guard: it is freed when the outermost holding built-in returns. A
// built-in that wrote into a record that died meanwhile wrote into a dead record that nobody can
// reach, freed with it.
//
// A built-in holds records from the first one it resolves: every table's look-up passes what it
// found through Guard_Resolved (or calls Guard_Hold), which marks the innermost running built-in as
// holding. A built-in that resolved nothing (a sort, a foreach, string(), script_execute, a
// conversion) holds nothing back, so script it runs, making and freeing a million records, frees
// each one at once. Every built-in call path enters a BuiltinGuard (the interpreter's calls, calls
// through function values and method values, built-ins that call others by name).
//
// A record reached by a handle, an instance or another record derives from GuardedRecord, whose
// destructor no table can call: Guard_Destroy is the one way to free it.
#pragma once
#include <cstdint>
#include <type_traits>
#include <vector>

#include "Files/Code/Code_Function.h"

// Every built-in call enters and leaves a guard, so both are inline: the depth is this thread's
// (built-ins run on the main thread; another thread is at depth 0 and frees at once), and only the
// main thread ever queues.
struct GuardRelease {
    void (*release)(void*);
    void* record;
};
inline thread_local int32_t g_GuardDepth = 0;
inline std::vector<GuardRelease> g_GuardPending;
// Runs every pending release (the outermost guard has ended).
void Guard_RunPending();

// A counted guard for native code that holds records without being a built-in entry (Held, in
// Support_Hold.h); every Guard_Enter is matched by one Guard_Leave, which runs the pending releases
// when it is the outermost.
inline void Guard_Enter() { ++g_GuardDepth; }
inline void Guard_Leave() {
    if (--g_GuardDepth == 0 && !g_GuardPending.empty()) Guard_RunPending();
}

// A running built-in: whether it has resolved a record yet. The frames of this thread's running
// built-ins form a stack through `outer`.
struct BuiltinFrame {
    BuiltinFrame* outer;
    bool holding;
    bool holdsNothing;  // Guard_HoldsNothing: its look-ups hold nothing
};
inline thread_local BuiltinFrame* g_BuiltinTop = nullptr;

// The innermost running built-in now holds a record: frees wait until it returns. Outside any
// built-in it does nothing (native walks that run script hold their records with Held).
inline void Guard_Hold() {
    BuiltinFrame* f = g_BuiltinTop;
    if (f && !f->holding && !f->holdsNothing) {
        f->holding = true;
        Guard_Enter();
    }
}

// For a built-in that uses what it resolves only before it runs script, and only collected objects
// after (instance creation: the object's sprite and the layer are read to make the instance, then its
// create event runs): its look-ups hold nothing, so frees in the events it runs are not held back.
// Called first thing in the built-in. A built-in that calls it must not touch a resolved record after
// any script it runs.
inline void Guard_HoldsNothing() {
    if (BuiltinFrame* f = g_BuiltinTop) f->holdsNothing = true;
}

class BuiltinGuard {
public:
    BuiltinGuard() : m_frame{g_BuiltinTop, false, false} { g_BuiltinTop = &m_frame; }
    ~BuiltinGuard() {
        g_BuiltinTop = m_frame.outer;
        if (m_frame.holding) Guard_Leave();
    }
    BuiltinGuard(const BuiltinGuard&) = delete;
    BuiltinGuard& operator=(const BuiltinGuard&) = delete;

private:
    BuiltinFrame m_frame;
};

// True while a record's free would wait (a holding built-in or a Held runs on this thread).
inline bool Guard_Active() { return g_GuardDepth > 0; }

// A record that handles, instances or other records reach. Its destructor is protected in every
// derived record (a record's own destructor is declared protected too), so nothing but the guard can
// free it: Guard_Destroy.
class GuardedRecord {
protected:
    GuardedRecord() = default;
    virtual ~GuardedRecord() = default;

private:
    friend void Guard_Destroy(GuardedRecord* record);
};

// True for a record type only the guard can free: a GuardedRecord whose destructor is not public.
template <class T>
inline constexpr bool kGuardedRecord = std::is_base_of_v<GuardedRecord, T> && !std::is_destructible_v<T>;

// What a table's look-up found, marking the running built-in as holding it. Only records the guard
// alone can free pass through here: a type with a public destructor does not compile.
template <class T>
inline T* Guard_Resolved(T* record) {
    static_assert(kGuardedRecord<T>, "a resolved record derives from GuardedRecord and keeps its destructor protected");
    if (record) Guard_Hold();
    return record;
}

// Frees a record through the guard: at once when no holding built-in runs, else when the outermost
// one returns.
void Guard_Destroy(GuardedRecord* record);

// Runs release(record) now when no built-in runs on this thread; otherwise when the outermost one
// returns, in the order the releases were asked for. A release that itself releases (a layer
// freeing its elements) is run in the same pass. Releases must not throw; a script error raised by
// one (a dispose) is reported on the console and the remaining releases still run.
void Guard_Release(void (*release)(void*), void* record);

// Guard_Release of a record made with new.
template <class T>
void Guard_Delete(T* record) {
    if (record) Guard_Release([](void* p) { delete static_cast<T*>(p); }, record);
}

// Guard_Release of a block from the memory manager.
void Guard_Free(void* block);

// Releases asked for and not yet run (tests; 0 whenever no built-in runs).
int32_t Guard_Pending();
