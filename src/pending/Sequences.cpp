// STAND-IN for what sequences and animation do not have yet: the package's time lines are not
// read, so no time line has a moment; sequences are read (src/Files/TimeLine) but none plays, and no
// time source exists. An instance told to run a time line says once that time lines are missing. The
// sequences module replaces this file.
#include "pending/Sequences.h"

#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_Pending.h"
#include "Files/Run/Run_AsyncEvents.h"
#include "Files/Variable/Variable_Instance.h"

// Called only for an instance whose time line runs: the game asked for one.
int32_t TimeLine_MomentCount(int32_t) {
    Pending_Notice("timeline_running");
    return 0;
}
int32_t TimeLine_MomentTime(int32_t, int32_t) { return 0; }
void PerformEvent_Timeline(CInstance*, int32_t, int32_t) {}
const char* TimeLine_GetName(int32_t) { return "<undefined>"; }
int32_t TimeLine_GetCount() { return 0; }
// No time line is known, so no name finds one.
int32_t TimeLine_Find(const char*) { return -1; }

void TimeSource_AddRealTime(int64_t) {}
void TimeSource_AddGameTime(int64_t) {}
void TimeSource_DispatchExpired() {}
int32_t TimeSource_GetCount() { return 0; }

void Sequence_UpdateInstances() {}
void Sequence_DispatchBroadcasts() {}
void SequenceManager_PerformEvent(int32_t, int32_t) {}
int32_t Sequence_EventDataMap() { return -1; }

// Sprite messages are queued for playback, which is not built: none is raised.
void SpriteSequence_QueueMessages(CInstance*, float, float) {}

// No sequence plays, so a sequence element shows nothing.
void SequenceElement_Draw(const RoomViewRect&, CLayer*, CSequenceElement*) {}

// No sprite has a frame sequence yet: a sprite element's image index is stored as given.
int32_t SpriteSequence_FrameKeyCount(int32_t) { return 0; }
void SpriteSequence_FrameKey(int32_t, int32_t, float* time, float* length) {
    *time = 0;
    *length = 0;
}
// No sequence element has an instance yet, so there is no destroy event to run.
void SequenceElement_PerformDestroyEvent(CSequenceElement*) {}
