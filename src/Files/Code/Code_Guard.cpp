// The built-in guard: the depth of running built-ins and the records whose free waits for the
// outermost one to return.
#include "Files/Code/Code_Guard.h"

#include <vector>

#include "Files/Code/Code_Error.h"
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

BuiltinGuard::BuiltinGuard() { ++t_depth; }

BuiltinGuard::~BuiltinGuard() {
    if (--t_depth == 0 && !t_pending.empty()) RunPending();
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
