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

struct BuiltinFunction;

class BuiltinGuard {
public:
    // `entry` (may be null: counted) is the built-in the guard is for.
    explicit BuiltinGuard(const BuiltinFunction* entry = nullptr);
    ~BuiltinGuard();
    BuiltinGuard(const BuiltinGuard&) = delete;
    BuiltinGuard& operator=(const BuiltinGuard&) = delete;

private:
    bool m_counted;
};

// True for a built-in that only runs script and holds no record across it (its guard does not count).
bool Guard_PassesThrough(const BuiltinFunction* entry);
// The same by name: the built-in table sets each entry's flag from it as the entry is registered.
bool Guard_NamePassesThrough(const char* name);

// A counted guard for native code that holds records without being a built-in entry (Held, in
// Support_Hold.h); every Guard_Enter is matched by one Guard_Leave, which runs the pending releases
// when it is the outermost.
void Guard_Enter();
void Guard_Leave();

// True while a built-in runs on this thread (the main thread: built-ins never run elsewhere).
bool Guard_Active();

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

// Releases asked for and not yet run (tests; 0 whenever no built-in runs).
int32_t Guard_Pending();
