// The asynchronous event dispatcher: the request list's walk delivers through HandleAsyncEvent,
// which walks the per-event object list of the subtype with the pass counter advanced.
#include "Files/Run/Run_AsyncEvents.h"

#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Gate.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Support/Support_AsyncQueue.h"
#include "Platform/Instance.h"

extern int64_t g_PassCounter;

namespace {

const char* const kAsyncNames[16] = {"Image Loaded", "Sound Loaded", "HTTP",          "Dialog",
                                     nullptr,        nullptr,        "IAP",           "Cloud",
                                     "Networking",   "Steam",        "Social",        "Push",
                                     "Save-Load",    "Audio Recording", "Audio Playback", "System Event"};

}  // namespace

__attribute__((weak)) void SequenceManager_PerformEvent(int32_t, int32_t) {}

const char* AsyncEvent_Name(int32_t subtype) {
    const int32_t index = subtype - ASYNC_EVENT_FIRST;
    const char* name = index >= 0 && index < 16 ? kAsyncNames[index] : nullptr;
    return name ? name : "<unknown>";
}

// Event names in messages and the debugger ("Async Event: %s") read the same table.
const char* Gate_AsyncEventName(int32_t index) { return AsyncEvent_Name(ASYNC_EVENT_FIRST + index); }

void HandleAsyncEvent(int32_t subtype) {
    if (!AsyncQueue_IsDeliverable(subtype)) return;
    SequenceManager_PerformEvent(EVENT_OTHER, subtype);
    const int64_t passStart = g_PassCounter++;
    const int32_t count = g_EventObjectCounts[EVENT_OTHER][subtype];
    const int32_t* objects = g_EventObjectLists[EVENT_OTHER][subtype].items;
    for (int32_t k = 0; k < count; ++k) {
        CObject* object = Object_Get(objects[k]);
        if (!object) continue;
        // The next node is read before the event runs: the event may destroy its own instance.
        for (ObjectInstanceNode *node = object->m_Instances.first, *next; node; node = next) {
            next = node->next;
            CInstance* instance = node->instance;
            if (!instance || (instance->instFlags & INSTANCE_SKIP_MASK) || instance->passStamp > passStart) continue;
            PerformEvent(instance, instance, object->m_Index, EVENT_OTHER, subtype);
        }
    }
}

void Run_AsyncHTTP() {
    AsyncQueue_SetDeliverer(HandleAsyncEvent);
    AsyncQueue_Drain();
}
