// The built-in guard: the depth of running built-ins and the records whose free waits for the
// outermost one to return.
#include "Files/Code/Code_Guard.h"

#include <cstring>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Exec.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"
#include "Platform/ScriptSemantics.h"

namespace {
struct PendingRelease {
    void (*release)(void*);
    void* record;
};

// Built-ins run on the main thread; a thread of its own (a decoder, a request worker) is at depth 0
// and frees at once, so only the main thread ever queues.
thread_local int32_t t_depth = 0;
std::vector<PendingRelease> s_pending;

// Built-ins that run script (a script, a callback, an event) and resolve no record that they use
// after it: what they are given are values, arrays and instances, which the collector keeps.
constexpr const char* kPassThrough[] = {
    "script_execute",   "script_execute_ext", "method_call",     "array_foreach",   "array_map",
    "array_map_ext",    "array_filter",       "array_filter_ext", "array_reduce",   "array_find_index",
    "array_any",        "array_all",          "array_create_ext", "array_copy_while", "array_get_index",
    "array_contains_ext", "event_perform",    "event_perform_object", "event_user", "event_inherited",
    "instance_create_depth", "instance_create_layer",
};

void ReleaseReportingErrors(const PendingRelease& r) {
    try {
        r.release(r.record);
    } catch (const PZVSLException& e) {
        RValue text = {{0}, 0, KIND_UNDEFINED};
        const char* message = "";
        if (JS_ToString(&text, &e.value) == JS_OK && text.Kind() == KIND_STRING) message = RValue_GetText(&text);
        ConsoleChannel.Printf("Error: while freeing a record: %s\n", message ? message : "");
        RValue_Free(&text);
    } catch (const VMUnwinding&) {
        // Script a release ran threw to a handler: the unwinding goes on without this release's rest.
    }
}

// Runs every pending release, those that releases add included. The depth stays raised meanwhile,
// so a release that frees (or runs script that frees) queues behind the others instead of recursing.
void RunPending() {
    ++t_depth;
    for (size_t i = 0; i < s_pending.size(); ++i) {
        const PendingRelease r = s_pending[i];  // a copy: the vector may grow under the call
        ReleaseReportingErrors(r);
    }
    s_pending.clear();
    --t_depth;
}
}  // namespace

bool Guard_NamePassesThrough(const char* name) {
    for (const char* n : kPassThrough)
        if (std::strcmp(n, name) == 0) return true;
    return false;
}

bool Guard_PassesThrough(const BuiltinFunction* entry) { return entry && entry->passesThrough; }

void Guard_Enter() { ++t_depth; }

void Guard_Leave() {
    if (--t_depth == 0 && !s_pending.empty()) RunPending();
}

BuiltinGuard::BuiltinGuard(const BuiltinFunction* entry) : m_counted(!Guard_PassesThrough(entry)) {
    if (m_counted) Guard_Enter();
}

BuiltinGuard::~BuiltinGuard() {
    if (m_counted) Guard_Leave();
}

bool Guard_Active() { return t_depth > 0; }

void Guard_Release(void (*release)(void*), void* record) {
    if (!release) return;
    if (t_depth == 0) {
        release(record);
        return;
    }
    s_pending.push_back({release, record});
}

int32_t Guard_Pending() { return (int32_t)s_pending.size(); }
