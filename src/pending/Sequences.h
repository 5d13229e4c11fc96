// Services of playing sequences that the frame and the sprites call and this run-time does not
// have yet (events, broadcasts, sprite messages, the frame keys sprite elements follow):
// src/pending/Sequences.cpp holds their stand-ins (the sequence data, the playing of sequence
// elements and the time lines are src/Files/TimeLine).
#pragma once
#include <cstdint>

class CInstance;

// ---- Sequences ----
void Sequence_DispatchBroadcasts();
// Queues the sequence's messages passed between two heads for the instance's sequence element.
void SpriteSequence_QueueMessages(CInstance* instance, float from, float to);

struct CSequenceElement;

// The frames track of a sprite's own frame sequence: its keyframe count (0 when the sprite has no
// frame sequence or its track has no keyframes) and the time and length of keyframe `index`.
int32_t SpriteSequence_FrameKeyCount(int32_t sprite);
void SpriteSequence_FrameKey(int32_t sprite, int32_t index, float* time, float* length);
// The sequence's destroy event for the instance of a layer's sequence element (nothing without one).
void SequenceElement_PerformDestroyEvent(CSequenceElement* element);
