// The built-in guard: the depth of running built-ins and the records whose free waits for the
// outermost one to return.
#include "Files/Code/Code_Guard.h"

#include <cstring>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_NameGeneration.h"
#include "Files/Code/VM_Exec.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"
#include "Platform/ScriptSemantics.h"

namespace {
struct PendingRelease {
    void (*release)(void*);
    void* record;
};

// Built-ins run on the main thread; a thread of its own (a decoder, a request worker) frees at once.
thread_local int32_t t_depth = 0;
thread_local std::vector<PendingRelease> t_pending;

// Built-ins that run script (a script, a callback, an event) and resolve no record that they use
// after it: what they are given are values, arrays and instances, which the collector keeps.
constexpr const char* kPassThrough[] = {
    "script_execute",   "script_execute_ext", "method_call",     "array_foreach",   "array_map",
    "array_map_ext",    "array_filter",       "array_filter_ext", "array_reduce",   "array_find_index",
    "array_any",        "array_all",          "array_create_ext", "array_copy_while", "array_get_index",
    "array_contains_ext", "event_perform",    "event_perform_object", "event_user", "event_inherited",
    "instance_create_depth", "instance_create_layer",
};

// One flag per table entry, made again whenever the table's names change.
std::vector<uint8_t> s_passThrough;
uint32_t s_passThroughGeneration = 0;

void BuildPassThrough() {
    s_passThrough.assign((size_t)g_BuiltinCount, 0);
    for (int32_t i = 0; i < g_BuiltinCount; ++i)
        for (const char* name : kPassThrough)
            if (std::strcmp(g_pBuiltins[i].name, name) == 0) s_passThrough[(size_t)i] = 1;
    s_passThroughGeneration = Function_NamesGeneration();
}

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
    for (size_t i = 0; i < t_pending.size(); ++i) {
        const PendingRelease r = t_pending[i];  // a copy: the vector may grow under the call
        ReleaseReportingErrors(r);
    }
    t_pending.clear();
    --t_depth;
}
}  // namespace

bool Guard_PassesThrough(const BuiltinFunction* entry) {
    if (!entry || !g_pBuiltins || entry < g_pBuiltins || entry >= g_pBuiltins + g_BuiltinCount) return false;
    if (s_passThroughGeneration != Function_NamesGeneration()) BuildPassThrough();
    const size_t index = (size_t)(entry - g_pBuiltins);
    return index < s_passThrough.size() && s_passThrough[index] != 0;
}

void Guard_Enter() { ++t_depth; }

void Guard_Leave() {
    if (--t_depth == 0 && !t_pending.empty()) RunPending();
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
    t_pending.push_back({release, record});
}

int32_t Guard_Pending() { return (int32_t)t_pending.size(); }
