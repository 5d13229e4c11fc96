// Services of sequences and animation (sequences, the legacy time lines and time sources) that the
// frame, the sprites and the error texts call. This run-time has no sequences, time lines or time
// sources yet: src/pending/Sequences.cpp holds their stand-ins.
#pragma once
#include <cstdint>

class CInstance;

// ---- Time lines ----
int32_t TimeLine_MomentCount(int32_t index);  // 0 when the time line does not exist
int32_t TimeLine_MomentTime(int32_t index, int32_t moment);
void PerformEvent_Timeline(CInstance* instance, int32_t timeline, int32_t moment);
const char* TimeLine_GetName(int32_t index);
int32_t TimeLine_GetCount();

// ---- Look-ups by name (asset_get_index): -1 while the package's time lines, sequences and
// animation curves are not read ----
int32_t TimeLine_Find(const char* name);
int32_t Sequence_Find(const char* name);
int32_t AnimCurve_Find(const char* name);

// ---- Time sources ----
// The three root time sources: the real-time pair gets the frame's elapsed time, the game root
// delta_time in the step; expired sources run their callbacks.
void TimeSource_AddRealTime(int64_t microseconds);
void TimeSource_AddGameTime(int64_t microseconds);
void TimeSource_DispatchExpired();

// ---- Sequences ----
void Sequence_UpdateInstances();
void Sequence_DispatchBroadcasts();
// Sprites whose frames come from a sequence: the keyframes of the sprite's sprite-frames track
// (its first track), false when the sprite has no sequence or the first track is another kind.
bool SpriteSequence_Keyframe(int32_t sprite, int32_t keyframe, float* time, float* length);
int32_t SpriteSequence_KeyframeCount(int32_t sprite);
// The frame the track shows at head (the keyframe whose start <= head < start + length), -1 for none.
int32_t SpriteSequence_FrameAt(int32_t sprite, float head);
// The sequence's playback speed; perSecond is set when it counts per second.
float SpriteSequence_PlaybackSpeed(int32_t sprite, bool* perSecond);
// Applies the loop mode to head (may turn direction); true when the end was passed.
bool SpriteSequence_WrapHead(int32_t sprite, float* head, float* direction);
// Queues the sequence's messages passed between two heads for the instance's sequence element.
void SpriteSequence_QueueMessages(CInstance* instance, float from, float to);

// The sequence embedded in a sprite record (a SEQN-layout record at the offset); null when none
// could be made. Its origin replaces the sprite's.
class CSequence;
struct PackageSpan;
CSequence* Sequence_LoadFromSpriteRecord(const PackageSpan& package, uint32_t offset);
bool Sequence_GetOrigin(const CSequence* sequence, float* x, float* y);
void Sequence_Delete(CSequence* sequence);

// A layer's sequence element, drawn in its place in the layer walk.
class CLayer;
struct CSequenceElement;
struct RoomViewRect;
void SequenceElement_Draw(const RoomViewRect& view, CLayer* layer, CSequenceElement* element);
