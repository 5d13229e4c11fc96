// The built-in guard: the depth of running built-ins and the records whose free waits for the
// outermost one to return.
#include "Files/Code/Code_Guard.h"

#include <cstring>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Exec.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"
#include "Platform/ScriptSemantics.h"

namespace {

void ReleaseReportingErrors(const GuardRelease& r) {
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

}  // namespace

// Runs every pending release, those that releases add included. The depth stays raised meanwhile,
// so a release that frees (or runs script that frees) queues behind the others instead of recursing.
void Guard_RunPending() {
    ++g_GuardDepth;
    for (size_t i = 0; i < g_GuardPending.size(); ++i) {
        const GuardRelease r = g_GuardPending[i];  // a copy: the vector may grow under the call
        ReleaseReportingErrors(r);
    }
    g_GuardPending.clear();
    --g_GuardDepth;
}

void Guard_Release(void (*release)(void*), void* record) {
    if (!release) return;
    if (g_GuardDepth == 0) {
        release(record);
        return;
    }
    g_GuardPending.push_back({release, record});
}

void Guard_Destroy(GuardedRecord* record) {
    if (record) Guard_Release([](void* p) { delete static_cast<GuardedRecord*>(p); }, record);
}

void Guard_Free(void* block) {
    if (block) Guard_Release([](void* p) { MM_Free(p); }, block);
}

int32_t Guard_Pending() { return (int32_t)g_GuardPending.size(); }
