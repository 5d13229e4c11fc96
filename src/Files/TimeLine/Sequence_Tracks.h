// Instance and audio tracks of playing sequences: the two maps a sequence instance keeps, keyed by
// track path, of the game instances it made and the voices and emitters its audio keys play on;
// their builders, the object override, the per-frame hooks, the releases; and the drawing of
// instance, clip-mask and text tracks.
//
// Creating or destroying a game instance runs script (pre-create, create, destroy events), which
// may destroy the sequence element, its layer, its instance, the sequence or its tracks. The
// builders therefore walk the tracks first without running anything, queue what is to be created
// or destroyed under a copy of its path, and carry the queue out afterwards, looking every entry up
// again by path after each event. Entries keep game instance ids, never pointers.
#pragma once
#include <cstdint>

#include "Files/Room/Room_Draw.h"

class CLayer;
class CSequence;
class CSequenceEvalNode;
class CSequenceInstance;
class CSequenceKeyframeData;
class CSequenceTrack;
struct CSequenceElement;

// ---- track-path maps ----------------------------------------------------------------------------

struct SequenceInstanceEntry {
    CSequenceKeyframeData* data = nullptr;  // compared and marked, never read through
    int32_t overrideObject = -1;            // -1 none
    int32_t instanceId = -1;                // -1 none
    bool owned = false;                     // made by the sequence instance, destroyed by it
    uint32_t pending = 0;                   // non-zero while its instance is being created
};
struct SequenceAudioEntry {
    int32_t voice = -1;
    int32_t direction = 1;
    int32_t emitter = -1;
};

using TrackPathRelease = void (*)(void* value);
// Inserts a copy of the path with `value` (an MM_Alloc'd record the map then owns). A path already
// present keeps its slot and count: its old value goes to `release` first. False (value released)
// when no storage can be had.
bool TrackPathMap_Insert(TrackPathMap& map, void* const* path, int32_t length, void* value, TrackPathRelease release);
// Removes the slot's entry (value to `release`, path freed) and closes the gap behind it.
void TrackPathMap_RemoveAt(TrackPathMap& map, int32_t index, TrackPathRelease release);
// Every entry released, the storage freed: the map is left empty, without storage.
void TrackPathMap_Free(TrackPathMap& map, TrackPathRelease release);
// The value of the path's entry, null for none.
void* TrackPathMap_Find(const TrackPathMap& map, void* const* path, int32_t length);
void TrackPathMap_ReleaseValue(void* value);

// Counts the times the builders and releases ran script (made or destroyed game instances): a
// caller holding records across them looks them up again when it moved.
extern uint32_t g_SequenceScriptRuns;

// ---- builders and the override ------------------------------------------------------------------

// Override object: -1 none, -3 every object type. Replacement: an object type below 10000, else a
// game instance id. Layer -1 creates at depth 0. The track path holds the chain down to the list.
// True when game instances were made or destroyed (script ran: look everything up again).
bool SequenceInstance_BuildInstanceTracks(CSequenceInstance* instance, CSequenceTrack* lastTrack, int32_t override,
                                          int32_t replacement, int32_t layerId);
void SequenceInstance_BuildAudioTracks(CSequenceInstance* instance, CSequenceTrack* lastTrack);
// sequence_instance_override_object's work: the sequence is on the track path.
bool SequenceInstance_OverrideObject(CSequenceInstance* instance, CSequenceTrack* lastTrack, int32_t object,
                                     int32_t replacement);

// ---- hooks of the evaluation walk ---------------------------------------------------------------

void SequenceManager_EvaluateInstanceTrack(CSequenceElement* element, CSequence* sequence,
                                           CSequenceInstance* instance, CSequenceEvalNode* node,
                                           const float* matrix, CSequenceTrack* track, float head);
void SequenceManager_EvaluateAudioTrack(CSequence* sequence, CSequenceInstance* instance, CSequenceEvalNode* node,
                                        const float* matrix, CSequenceTrack* track, float head, float lastHead,
                                        float direction);

// ---- releases -----------------------------------------------------------------------------------

void SequenceInstance_SetInstancesControlled(CSequenceInstance* instance, bool controlled);
// Leaves every game instance to itself; the owned ones are destroyed (their events run) when
// `destroyOwned`, else only queued for SequenceTracks_DestroyReleased.
void SequenceInstance_ReleaseInstances(CSequenceInstance* instance, bool destroyOwned);
void SequenceInstance_ReleaseAudio(CSequenceInstance* instance);
void SequenceInstance_StopAudio(CSequenceInstance* instance);
// Pauses the voices of the audio keys that sound (or resumes those paused).
void SequenceInstance_PauseAudio(CSequenceInstance* s, bool pause);
void SequenceInstance_FreeAudio(CSequenceInstance* instance);
void SequenceInstance_FreeMaps(CSequenceInstance* instance);
void SequenceInstance_MarkMaps(CSequenceInstance* instance);
// Destroys the owned game instances that sequence instances let go of while no script could run
// (a layer torn down); run from the sequence step.
void SequenceTracks_DestroyReleased();
// End of a game: the queue is dropped (the instances go with the room).
void SequenceTracks_ClearReleased();

// ---- drawing ------------------------------------------------------------------------------------

// Set while a walk of one element is under way; a draw event that changed the sequence objects,
// the element or its instance stops the rest of that element's walk.
struct SequenceDrawGuard {
    int32_t elementId = -1;
    int32_t instanceIndex = -1;
    CSequenceInstance* instance = nullptr;
    int32_t stamp = 0;
    bool abandoned = false;
};
extern SequenceDrawGuard g_SequenceDrawGuard;

// The clip-mask level of the drawing (0 outside every clip mask).
extern int32_t g_SequenceClipMaskLevel;

using SequenceDrawTracksFn = void (*)(CLayer* layer, CSequenceElement* element, CSequenceEvalNode* node,
                                      CSequenceTrack* lastTrack, const CSequence* drawn, float head, float lastHead,
                                      float direction, int32_t depth);
void SequenceTrack_DrawInstances(CSequenceElement* element, CSequenceTrack* track, const CSequence* drawn,
                                 float head);
void SequenceTrack_DrawClipMask(CLayer* layer, CSequenceElement* element, CSequenceEvalNode* node,
                                CSequenceTrack* track, const CSequence* drawn, float head, float lastHead,
                                float direction, int32_t depth, SequenceDrawTracksFn drawTracks);
void SequenceTrack_DrawText(CSequenceElement* element, CSequenceEvalNode* node, CSequenceTrack* track,
                            const CSequence* drawn, float head);
