// The asynchronous event dispatcher: the request list's walk delivers through HandleAsyncEvent,
// which runs one event pass over the objects listed for the subtype.
#include "Files/Run/Run_AsyncEvents.h"

#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Gate.h"
#include "Files/Run/Run_Step.h"
#include "Files/Support/Support_AsyncQueue.h"
#include "Platform/Instance.h"

namespace {

const char* const kAsyncNames[16] = {"Image Loaded", "Sound Loaded", "HTTP",          "Dialog",
                                     nullptr,        nullptr,        "IAP",           "Cloud",
                                     "Networking",   "Steam",        "Social",        "Push",
                                     "Save-Load",    "Audio Recording", "Audio Playback", "System Event"};

}  // namespace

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
    // Delivered straight to the instance's own event, without the gate of the step passes.
    Run_EventPass(EVENT_OTHER, subtype, [](CInstance* instance, void* user) {
        PerformEvent(instance, instance, instance->objectIndex, EVENT_OTHER, *static_cast<int32_t*>(user));
    }, &subtype);
}

void Run_AsyncHTTP() {
    AsyncQueue_SetDeliverer(HandleAsyncEvent);
    AsyncQueue_Drain();
}
