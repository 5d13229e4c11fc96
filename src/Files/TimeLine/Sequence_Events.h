// Sequence events: the event members a sequence runs for its playing instances, the keys a play
// head passed (messages, moments, the messages of sprites' own sequences) turned into broadcasts
// and moment calls, and the rooms' own sequence lists.
#pragma once
#include <cstdint>

class CInstance;
class CRoom;
class CSequence;
class CSequenceInstance;
struct CSequenceElement;

// ---- event members ----
// Runs the event's member ("event_step", "event_broadcast_message" ...) of the sequence of every
// playing (not paused, not finished) sequence element of the current room, in the room's order,
// the sequence instance as self. Each element is found again by id after every script.
void SequenceManager_PerformEvent(int32_t type, int32_t subtype);
// The event's member with the instance as self, paused or not (create, destroy, clean-up).
void SequenceManager_PerformInstanceEvent(CSequenceInstance* instance, int32_t type, int32_t subtype);
// Create and clean-up are asked for while layers are walked (a room starting, a layer going):
// they wait, in order, for the next safe point. The instance is kept alive until its event ran.
void SequenceEvents_Defer(CSequenceInstance* instance, int32_t type);
// A safe point: the waiting events run (and those their scripts ask for).
void SequenceEvents_RunDeferred();
// End of a game: what still waits is dropped, and the pending keys with it.
void SequenceEvents_Clear();
// layer_sequence_destroy's destroy event, before the element goes. A destroy event that destroys
// its own element runs once.
void SequenceElement_PerformDestroyEvent(CSequenceElement* element);

// ---- passed keys ----
// The map index that event_data reads while a message is broadcast, -1 otherwise.
int32_t Sequence_EventDataMap();
// Start of a room's step: the sequence messages and moments of the last step are gone.
void SequenceManager_ClearStepEvents();
void SequenceInstance_CollectMessageEvents(CSequenceInstance* instance, CSequence* sequence, int32_t elementId,
                                           float fps);
void SequenceInstance_CollectMomentEvents(CSequenceInstance* instance, CSequence* sequence, float fps);
// The messages a sprite's own sequence passed between two heads, for the owner (an instance id,
// or a sequence instance's index) to broadcast after the step.
void Sequence_CollectMessageEvents(CSequence* sequence, int32_t owner, float fps, float speedFactor, float direction,
                                   float previousHead, float head);
// Each message a sequence element passed, as a "sequence event" broadcast; then its moments.
void SequenceManager_DispatchMessageEvents();
void SequenceManager_DispatchMomentEvents();
// After the step events: the sprite messages as "sprite event" broadcasts, then the list empties.
void Sequence_DispatchBroadcasts();
// Messages of an instance's sprite sequence between two heads.
void SpriteSequence_QueueMessages(CInstance* instance, float from, float to);
// A graphic key showing a sprite with its own sequence: that sequence's messages at the key's
// position are queued as if it played (owner: the sequence instance).
void GraphicKey_CollectSpriteMessages(const struct SequenceEvalValues* node, CSequenceInstance* instance,
                                      int32_t sprite, const class CSequenceKeyframeStore* store, float fps, float head,
                                      float lastHead, float direction);

// ---- sprite elements ----
// The frames track of a sprite's own frame sequence: its keyframe count (0 without one) and the
// time and length of keyframe `index`.
int32_t SpriteSequence_FrameKeyCount(int32_t sprite);
void SpriteSequence_FrameKey(int32_t sprite, int32_t index, float* time, float* length);

// ---- a room's sequences ----
// A package room's sequence list (u32 count, count u32 sequence indices): a "Sequence" layer with
// one element per index that names a sequence. Run once the package's sequences exist.
void SequenceManager_AddRoomSequences(CRoom* room, const uint8_t* list);
