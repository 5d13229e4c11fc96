// STAND-IN for what sequences and animation do not have yet: sequence elements play their
// instances (src/Files/TimeLine/Sequence_Play), but no sequence event, moment, broadcast or
// sprite message is raised, and a sprite element's image index follows no frame sequence. The
// sequences module replaces this file.
#include "pending/Sequences.h"

#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_Pending.h"
#include "Files/Run/Run_AsyncEvents.h"
#include "Files/Variable/Variable_Instance.h"

void Sequence_DispatchBroadcasts() {}
void SequenceManager_PerformEvent(int32_t, int32_t) {}
int32_t Sequence_EventDataMap() { return -1; }

// Sprite messages are queued for playback, which is not built: none is raised.
void SpriteSequence_QueueMessages(CInstance*, float, float) {}


// No sprite has a frame sequence yet: a sprite element's image index is stored as given.
int32_t SpriteSequence_FrameKeyCount(int32_t) { return 0; }
void SpriteSequence_FrameKey(int32_t, int32_t, float* time, float* length) {
    *time = 0;
    *length = 0;
}
// Sequence events are not raised yet, so an element's instance has no destroy event to run.
void SequenceElement_PerformDestroyEvent(CSequenceElement*) {}
