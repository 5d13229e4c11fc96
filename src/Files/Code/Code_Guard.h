// Keeps every resource record alive while a built-in may still hold it. A built-in resolves a
// handle to its record and may then run script (an argument's toString or valueOf, a getter, a
// callback, a dispose, an event it triggers) which destroys that handle, or destroys it and makes a
// new one that takes the same index. So while any built-in runs, a table's destroy takes the record
// out of its table at once (every look-up misses it, its index may be reused) but hands the record
// itself to Guard_Release: it is freed when the outermost built-in returns. A built-in that wrote
// into a record that died meanwhile wrote into a dead record that nobody can reach, freed with it.
//
// Every built-in call path enters a BuiltinGuard (the interpreter's calls, calls through function
// values and method values, built-ins that call others by name): a table need only route the free
// of its records through Guard_Release / Guard_Delete.
//
// A few built-ins exist to run script and hold no record across it (script_execute, method_call,
// the array callbacks, event_perform, instance creation): script they run frees as if they were not
// there, so a level built in a create event or an array_foreach callback, making and freeing large
// buffers, does not keep every one of them until it returns. Their guard does not count.
#pragma once
#include <cstdint>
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

// True for a built-in that only runs script and holds no record across it (its guard does not count).
inline bool Guard_PassesThrough(const BuiltinFunction* entry) { return entry && entry->passesThrough; }
// The same by name: the built-in table sets each entry's flag from it as the entry is registered.
bool Guard_NamePassesThrough(const char* name);

class BuiltinGuard {
public:
    // `entry` (may be null: counted) is the built-in the guard is for.
    explicit BuiltinGuard(const BuiltinFunction* entry = nullptr) : m_counted(!Guard_PassesThrough(entry)) {
        if (m_counted) Guard_Enter();
    }
    ~BuiltinGuard() {
        if (m_counted) Guard_Leave();
    }
    BuiltinGuard(const BuiltinGuard&) = delete;
    BuiltinGuard& operator=(const BuiltinGuard&) = delete;

private:
    bool m_counted;
};

// True while a built-in runs on this thread (the main thread: built-ins never run elsewhere).
inline bool Guard_Active() { return g_GuardDepth > 0; }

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
