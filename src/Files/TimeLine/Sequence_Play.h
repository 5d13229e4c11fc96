// Playing sequences: the instances that sequence elements own (their table, pause and resume),
// the per-step advance of their play heads by loop mode, and the walk that turns a sequence's
// tracks into a tree of evaluation nodes at a head; the track path every descent records.
#pragma once
#include <cstdint>

#include "Files/Room/Room_Draw.h"
#include "Files/TimeLine/Sequence_Class.h"

class CRoom;
struct CSequenceElement;

class CSequenceInstance : public CSequenceBaseClass {
public:
    CSequenceInstance();
    ~CSequenceInstance() override;
    bool GCMark(uint32_t* reachable, int32_t capacity) override;

    // The sequence played, null once the one named left its slot (a script destroyed it): the
    // slot's generation is kept with the index, so a later occupant is never played by mistake.
    CSequence* Sequence() const;
    void SetSequence(int32_t index);
    void Pause();
    void Resume();

    int32_t index = -1;
    CSequenceEvalNode* rootNodes = nullptr;
    int32_t sequence = -1;
    uint32_t sequenceGeneration = 0;
    float headPosition = 0, lastHeadPosition = 0;
    float headDirection = 1;
    float speedScale = 1;
    float volume = 1;
    bool paused = false, finished = false, tracksBuilt = false, wrappedThisFrame = false;
    // The console has been told that part of the tree lies past the walk's bounds.
    bool boundReported = false;
    // The destroy event ran: one that destroys its own element does not run it again.
    bool destroyEventRun = false;
    int32_t elementId = -1;
    // Keyed by track path: the game instances of instance keys, the emitters and voices of audio keys.
    TrackPathMap instanceMap, audioMap;
};

struct SequenceInstanceTable {
    CSequenceInstance** items = nullptr;
    int32_t used = 0, capacity = 0;
};
extern SequenceInstanceTable g_SequenceInstances;

// A new instance in the first empty slot (the table doubles from 1 when full); null when no slot
// can be had.
CSequenceInstance* SequenceManager_NewInstance();
// Empties the instance's slot and lets go of it (null does nothing): the collector frees it once
// nothing holds it; with the collector off it is never freed while the game runs.
void SequenceManager_DeleteInstance(CSequenceInstance* instance);
CSequenceInstance* SequenceManager_GetInstance(int32_t index);
// End of a game: every instance leaves the table.
void SequenceManager_ClearInstances();
// A sequence about to be destroyed: every instance playing it lets go of its game instances (those
// its keys made are destroyed at the next sequence step) and its voices, as when its element goes.
void SequenceManager_ReleasePlayersOf(const CSequence* sequence);

// One step of every sequence element of the room, in the room's list order.
void SequenceManager_StepRoom(CRoom* room);
// Advances (unless noAdvance) and evaluates an element's instance.
void SequenceManager_UpdateElement(CSequenceElement* element, bool noAdvance);
// The tree a walk follows (sub-tracks and nested sequences) is the package's or a script's to
// shape: a sequence may nest itself, a chain may be any length. Each list of tracks entered is one
// level; what lies deeper than this is neither evaluated nor drawn (the walks recurse per level).
constexpr int32_t kSequenceMaxDepth = 256;
// And no walk of one instance makes or visits more nodes than this (a sequence nesting itself
// twice would otherwise double them per level).
constexpr int32_t kSequenceMaxNodes = 65536;

// The walk over a list of tracks (from the newest end) into a node chain at a head.
void SequenceManager_EvaluateTracks(CSequenceElement* element, CSequence* sequence, CSequenceInstance* instance,
                                    CSequenceEvalNode** nodes, CSequenceEvalNode* parentNode, float* matrix,
                                    CSequenceTrack* parentTrack, float head, float lastHead, float direction,
                                    CSequenceTrack* lastTrack, bool force);

// Rate of a nested sequence or sprite against the sequence drawing it: 1 when the drawing
// sequence's speed is 0 or not a number (a division would give no finite frame).
float Sequence_NestedRate(float nestedSpeed, const CSequence* outer);

// ---- the track path ----
// The objects from a sequence down to what a walk stands at, the key of an instance's entries.
// The path in use is the part from `base` up; what lies below belongs to walks further out.
struct TrackPathStack {
    void** items = nullptr;
    int32_t count = 0, capacity = 0;
    int32_t base = 0;
};
extern TrackPathStack g_TrackPath;
void TrackPath_Push(void* object);
void TrackPath_Pop();

// Script run in the middle of a walk gets a fresh, empty path: a walk it starts (a build, a draw,
// an override) keys its entries from the sequence it walks, not from the outer walk's position.
// The outer walk's path is put back as it was on every way out, whatever the script left above it.
class FreshTrackPath {
public:
    FreshTrackPath() : m_base(g_TrackPath.base), m_count(g_TrackPath.count) { g_TrackPath.base = g_TrackPath.count; }
    ~FreshTrackPath() {
        g_TrackPath.base = m_base;
        g_TrackPath.count = m_count;
    }
    FreshTrackPath(const FreshTrackPath&) = delete;
    FreshTrackPath& operator=(const FreshTrackPath&) = delete;

private:
    int32_t m_base, m_count;
};
