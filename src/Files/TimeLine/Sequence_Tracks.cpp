// Instance and audio tracks: the track-path maps of a sequence instance, their builders and the
// object override, the per-frame hooks, the releases, and the drawing of instance, clip-mask and
// text tracks.
#include "Files/TimeLine/Sequence_Tracks.h"

#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "Files/Base/TStringList.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Graphics_API/CommonOpenGL/ShapesM.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Command.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sound/Audio_Emitter.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/TimeLine/Sequence_Main.h"
#include "Files/TimeLine/Sequence_Play.h"
#include "Platform/FrameRateTimer.h"
#include "Platform/GC.h"
#include "Platform/Instance.h"
#include "Platform/MemoryManager.h"

SequenceDrawGuard g_SequenceDrawGuard;
uint32_t g_SequenceScriptRuns = 0;
int32_t g_SequenceClipMaskLevel = 0;

namespace {

// Flags a sequence sets on the game instances it drives.
constexpr uint32_t kControlled = 0x20000, kOfSequence = 0x800000;
constexpr uint32_t kGoneOrAsleep = INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED | INSTFLAG_DEFERRED_DESTROY;
constexpr int32_t kNoInstance = -4;
constexpr int32_t kEveryObject = -3;
constexpr int32_t kFirstInstanceId = 10000;

// ---- map storage --------------------------------------------------------------------------------

void** CopyPath(void* const* path, int32_t length) {
    if (length <= 0) return nullptr;
    auto* copy = static_cast<void**>(MM_Alloc(sizeof(void*) * size_t(length)));
    if (copy) std::memcpy(copy, path, sizeof(void*) * size_t(length));
    return copy;
}

// A hash of 0 marks an empty slot: a path hashing to 0 is kept under 1 (TrackPathMap_Hash does so).
uint32_t HomeOf(uint32_t hash, int32_t capacity) { return hash & uint32_t(capacity - 1); }

// Robin Hood placement of a slot whose path the map already owns.
void Place(TrackPathMap& map, TrackPathSlot slot) {
    const uint32_t mask = uint32_t(map.capacity) - 1;
    uint32_t index = HomeOf(slot.hash, map.capacity);
    uint32_t distance = 0;
    for (;;) {
        TrackPathSlot& here = map.slots[index];
        if (here.hash == 0) {
            here = slot;
            return;
        }
        const uint32_t theirs = (index - HomeOf(here.hash, map.capacity)) & mask;
        if (theirs < distance) {
            std::swap(here, slot);
            distance = theirs;
        }
        index = (index + 1) & mask;
        ++distance;
    }
}

bool Grow(TrackPathMap& map) {
    const int32_t capacity = map.capacity == 0 ? 8 : map.capacity * 2;
    if (capacity <= map.capacity) return false;
    auto* slots = static_cast<TrackPathSlot*>(MM_Alloc(sizeof(TrackPathSlot) * size_t(capacity)));
    if (!slots) return false;
    for (int32_t i = 0; i < capacity; ++i) slots[i] = TrackPathSlot{};
    TrackPathSlot* old = map.slots;
    const int32_t oldCapacity = map.capacity;
    map.slots = slots;
    map.capacity = capacity;
    for (int32_t i = 0; i < oldCapacity; ++i)
        if (old[i].hash != 0) Place(map, old[i]);
    MM_Free(old);
    return true;
}

}  // namespace

void TrackPathMap_ReleaseValue(void* value) { MM_Free(value); }

bool TrackPathMap_Insert(TrackPathMap& map, void* const* path, int32_t length, void* value, TrackPathRelease release) {
    if (length < 0) length = 0;
    const int32_t found = TrackPathMap_FindIndex(map, path, length);
    if (found >= 0) {
        if (release) release(map.slots[found].node);
        map.slots[found].node = value;
        return true;
    }
    if ((map.capacity == 0 || float(map.count + 1) > 0.6f * float(map.capacity)) && !Grow(map)) {
        if (release) release(value);
        return false;
    }
    void** copy = CopyPath(path, length);
    if (length > 0 && !copy) {
        if (release) release(value);
        return false;
    }
    Place(map, TrackPathSlot{TrackPathMap_Hash(path, length), length, copy, value});
    ++map.count;
    return true;
}

void TrackPathMap_RemoveAt(TrackPathMap& map, int32_t index, TrackPathRelease release) {
    if (index < 0 || index >= map.capacity || map.slots[index].hash == 0) return;
    if (release) release(map.slots[index].node);
    MM_Free(const_cast<void**>(map.slots[index].path));
    const uint32_t mask = uint32_t(map.capacity) - 1;
    uint32_t hole = uint32_t(index);
    for (;;) {
        const uint32_t next = (hole + 1) & mask;
        const TrackPathSlot& n = map.slots[next];
        if (n.hash == 0 || ((next - HomeOf(n.hash, map.capacity)) & mask) == 0) break;
        map.slots[hole] = n;
        hole = next;
    }
    map.slots[hole] = TrackPathSlot{};
    --map.count;
}

void TrackPathMap_Free(TrackPathMap& map, TrackPathRelease release) {
    for (int32_t i = 0; i < map.capacity; ++i) {
        TrackPathSlot& s = map.slots[i];
        if (s.hash == 0) continue;
        if (release) release(s.node);
        MM_Free(const_cast<void**>(s.path));
    }
    MM_Free(map.slots);
    map = TrackPathMap{};
}

void* TrackPathMap_Find(const TrackPathMap& map, void* const* path, int32_t length) {
    const int32_t index = TrackPathMap_FindIndex(map, path, length);
    return index >= 0 ? map.slots[index].node : nullptr;
}

namespace {

// The track path as it stands (a push past failed storage leaves it incomplete: no key then).
bool CurrentPath(void* const** path, int32_t* length) {
    if (g_TrackPath.count > g_TrackPath.capacity) return false;
    *path = g_TrackPath.items + g_TrackPath.base;
    *length = g_TrackPath.count - g_TrackPath.base;
    return true;
}

SequenceInstanceEntry* InstanceEntryAtPath(CSequenceInstance* s) {
    void* const* path;
    int32_t length;
    if (!CurrentPath(&path, &length)) return nullptr;
    return static_cast<SequenceInstanceEntry*>(TrackPathMap_Find(s->instanceMap, path, length));
}

SequenceAudioEntry* AudioEntryAtPath(CSequenceInstance* s) {
    void* const* path;
    int32_t length;
    if (!CurrentPath(&path, &length)) return nullptr;
    return static_cast<SequenceAudioEntry*>(TrackPathMap_Find(s->audioMap, path, length));
}

template <class T>
bool InsertAtPath(TrackPathMap& map, void* const* path, int32_t length, const T& value) {
    auto* record = static_cast<T*>(MM_Alloc(sizeof(T)));
    if (!record) return false;
    *record = value;
    return TrackPathMap_Insert(map, path, length, record, TrackPathMap_ReleaseValue);
}

// ---- deferred creation --------------------------------------------------------------------------

// What a builder walk decided, carried out once the walk is over (each step may run script).
struct PendingAction {
    enum Kind { kDestroy, kCreateNew, kCreateOverride } kind;
    std::vector<void*> path;
    CSequenceKeyframeData* data = nullptr;
    int32_t object = -1;      // the object type to create
    int32_t instanceId = -1;  // kDestroy
};

struct BuildWalk {
    CSequenceInstance* instance;
    int32_t override, replacement, layerId;
    std::vector<PendingAction> actions;
};

std::vector<void*> PathCopy() {
    void* const* path;
    int32_t length;
    if (!CurrentPath(&path, &length)) return {};
    return std::vector<void*>(path, path + length);
}

template <class F>
void ForEachData(CSequenceKeyframe* key, F&& f) {
    if (!key || !key->channels) return;
    for (auto& e : *key->channels)
        if (e.value) f(e.value);
}

// The walk the builders share: every track of a tree the package or a script shaped (the lists,
// the mask and subject of a clip mask, the trees of nested sequences), with the track path kept as
// it goes; `leaf` takes each keyframe data of the tracks of `leafKind` that names something, the
// path standing at the data. Bounded as the evaluation walk is, in depth and in tracks visited (a
// sequence nesting itself twice would double them per level).
template <class Leaf>
class TreeWalk {
public:
    TreeWalk(int32_t leafKind, Leaf& leaf) : m_leafKind(leafKind), m_leaf(leaf) {}

    void List(CSequenceTrack* lastTrack) {
        if (m_depth >= kSequenceMaxDepth) return;
        ++m_depth;
        for (CSequenceTrack* t = lastTrack; t; t = t->prev) Track(t);
        --m_depth;
    }

private:
    void Track(CSequenceTrack* track) {
        if (++m_visited > kSequenceMaxNodes) return;
        TrackPath_Push(track);
        CSequenceKeyframeStore* store = track->GetKeyframeStore();
        if (track->kind == SEQ_TRACK_SEQUENCE && store) {
            for (int32_t k = 0; k < store->count; ++k) {
                CSequenceKeyframe* key = store->keys[k];
                ForEachData(key, [&](CSequenceKeyframeData* data) {
                    CSequence* nested = KeyframeData_Sequence(data);
                    if (!nested) return;
                    TrackPath_Push(key);
                    TrackPath_Push(data);
                    TrackPath_Push(nested);
                    List(nested->lastTrack);
                    TrackPath_Pop();
                    TrackPath_Pop();
                    TrackPath_Pop();
                });
            }
        } else if (track->kind == SEQ_TRACK_CLIPMASK) {
            if (track->mask) Track(track->mask);
            if (track->subject) Track(track->subject);
        } else if (track->kind == m_leafKind && store) {
            for (int32_t k = 0; k < store->count; ++k) {
                CSequenceKeyframe* key = store->keys[k];
                TrackPath_Push(key);
                ForEachData(key, [&](CSequenceKeyframeData* data) {
                    if (data->index == -1) return;
                    TrackPath_Push(data);
                    m_leaf(data);
                    TrackPath_Pop();
                });
                TrackPath_Pop();
            }
        }
        if (track->lastSub) List(track->lastSub);
        TrackPath_Pop();
    }

    int32_t m_leafKind;
    Leaf& m_leaf;
    int32_t m_depth = 0;
    int32_t m_visited = 0;
};

template <class Leaf>
void WalkTree(CSequenceTrack* lastTrack, int32_t leafKind, Leaf&& leaf) {
    TreeWalk<std::remove_reference_t<Leaf>> walk(leafKind, leaf);
    walk.List(lastTrack);
}

// An instance key's data: its entry made, overridden or queued for creation.
void BuildInstanceLeaf(BuildWalk& w, CSequenceKeyframeData* data) {
    void* const* path;
    int32_t length;
    if (!CurrentPath(&path, &length)) return;
    TrackPathMap& map = w.instance->instanceMap;
    const int32_t at = TrackPathMap_FindIndex(map, path, length);
    auto* e = at >= 0 ? static_cast<SequenceInstanceEntry*>(map.slots[at].node) : nullptr;
    if (w.override == kEveryObject || (w.override != -1 && data->index == w.override)) {
        if (e && e->owned && e->instanceId >= 0)
            w.actions.push_back({PendingAction::kDestroy, {}, nullptr, -1, e->instanceId});
        if (at >= 0) TrackPathMap_RemoveAt(map, at, TrackPathMap_ReleaseValue);
        const bool byType = w.replacement < kFirstInstanceId;
        SequenceInstanceEntry entry{data, byType ? w.replacement : -1, byType ? -1 : w.replacement, byType};
        InsertAtPath(map, path, length, entry);
    } else if (e) {
        if (e->overrideObject != -1 && e->instanceId == -1 && e->pending == 0)
            w.actions.push_back({PendingAction::kCreateOverride, PathCopy(), data, e->overrideObject});
    } else {
        w.actions.push_back({PendingAction::kCreateNew, PathCopy(), data, data->index});
    }
}

bool InstanceLive(const CSequenceInstance* s) {
    return s && s->index >= 0 && SequenceManager_GetInstance(s->index) == s;
}

// Tickets of the entries whose instance is being created.
uint32_t s_NextTicket = 0;

uint32_t NewTicket() {
    if (++s_NextTicket == 0) ++s_NextTicket;
    return s_NextTicket;
}

// Carries the queued actions out. The sequence instance is held as a root for the collector, and
// it is asked again after every event whether it still plays. What a creation is for is decided
// just before it, from the entry standing at the key's path then (an event run by an earlier
// creation may have overridden the key), and the entry is marked before the create event runs, so
// a build that event starts neither creates for it again nor has its own entry filled by this one.
void RunActions(BuildWalk& w) {
    if (w.actions.empty()) return;
    ++g_SequenceScriptRuns;
    CSequenceInstance* s = w.instance;
    GCRootScope root(s);
    // The create events run here: the path of the walk that queued these is not theirs.
    const FreshTrackPath fresh;
    for (PendingAction& a : w.actions) {
        if (a.kind == PendingAction::kDestroy) {
            if (CInstance* i = Instance_Find(a.instanceId)) Command_InstanceDestroy(i);
            continue;
        }
        if (!InstanceLive(s)) break;
        void* const* path = a.path.data();
        const int32_t length = int32_t(a.path.size());
        if (length == 0) continue;
        auto* e = static_cast<SequenceInstanceEntry*>(TrackPathMap_Find(s->instanceMap, path, length));
        int32_t object = -1;
        if (!e) {
            if (a.kind != PendingAction::kCreateNew) continue;
            if (!InsertAtPath(s->instanceMap, path, length, SequenceInstanceEntry{a.data, -1, -1, true}))
                continue;
            e = static_cast<SequenceInstanceEntry*>(TrackPathMap_Find(s->instanceMap, path, length));
            if (!e) continue;
            object = a.object;
        } else if (e->overrideObject != -1 && e->instanceId == -1 && e->pending == 0) {
            object = e->overrideObject;
        } else {
            continue;
        }
        const uint32_t ticket = NewTicket();
        e->pending = ticket;
        CInstance* made = w.layerId == -1
                              ? Command_InstanceCreateDepth(object, 0, s, nullptr, 0, 0)
                              : Command_InstanceCreateLayer(object, w.layerId, s, nullptr, 0, 0);
        // The events may have ended the sequence instance or replaced the entry meanwhile: an
        // instance nobody holds would be left under sequence control for good.
        e = InstanceLive(s) ? static_cast<SequenceInstanceEntry*>(TrackPathMap_Find(s->instanceMap, path, length))
                            : nullptr;
        const bool ours = e && e->pending == ticket;
        if (ours) e->pending = 0;
        if (!made) continue;
        const int32_t id = made->id;
        if (ours && e->instanceId == -1) {
            e->instanceId = id;
            e->owned = true;
        } else if (CInstance* i = Instance_Find(id)) {
            Command_InstanceDestroy(i);
        }
        if (!InstanceLive(s)) break;
    }
}

// An audio key's data: an emitter for the entry at its path, when it has none yet.
void BuildAudioLeaf(CSequenceInstance* s) {
    void* const* path;
    int32_t length;
    if (!CurrentPath(&path, &length) || TrackPathMap_Find(s->audioMap, path, length)) return;
    const int32_t emitter = Audio_CreateEmitter();
    if (emitter != -1 && !InsertAtPath(s->audioMap, path, length, SequenceAudioEntry{-1, 1, emitter}))
        Audio_FreeEmitter(emitter);
}

// ---- releases -----------------------------------------------------------------------------------

std::vector<int32_t> s_ReleasedOwned;

template <class T, class F>
void ForEachEntry(TrackPathMap& map, F&& f) {
    for (int32_t i = 0; i < map.capacity; ++i)
        if (map.slots[i].hash != 0 && map.slots[i].node) f(*static_cast<T*>(map.slots[i].node));
}

}  // namespace

bool SequenceInstance_BuildInstanceTracks(CSequenceInstance* instance, CSequenceTrack* lastTrack, int32_t override,
                                          int32_t replacement, int32_t layerId) {
    if (!instance) return false;
    BuildWalk w{instance, override, replacement, layerId, {}};
    WalkTree(lastTrack, SEQ_TRACK_INSTANCE, [&w](CSequenceKeyframeData* data) { BuildInstanceLeaf(w, data); });
    // Script runs from here on: the track path is no longer read.
    RunActions(w);
    return !w.actions.empty();
}

void SequenceInstance_BuildAudioTracks(CSequenceInstance* instance, CSequenceTrack* lastTrack) {
    if (!instance) return;
    WalkTree(lastTrack, SEQ_TRACK_AUDIO, [instance](CSequenceKeyframeData*) { BuildAudioLeaf(instance); });
}

bool SequenceInstance_OverrideObject(CSequenceInstance* instance, CSequenceTrack* lastTrack, int32_t object,
                                     int32_t replacement) {
    return SequenceInstance_BuildInstanceTracks(instance, lastTrack, object, replacement, -1);
}

void SequenceInstance_SetInstancesControlled(CSequenceInstance* s, bool controlled) {
    if (!s) return;
    ForEachEntry<SequenceInstanceEntry>(s->instanceMap, [&](SequenceInstanceEntry& e) {
        CInstance* i = e.instanceId >= 0 ? Instance_Find(e.instanceId) : nullptr;
        if (!i) return;
        if (controlled) {
            i->instFlags |= kControlled;
            i->sequenceInstance = s;
            GC_WriteBarrier(i, s);
        } else {
            i->instFlags &= ~kControlled;
            i->sequenceInstance = nullptr;
        }
    });
}

void SequenceInstance_ReleaseInstances(CSequenceInstance* s, bool destroyOwned) {
    if (!s) return;
    std::vector<int32_t> owned;
    ForEachEntry<SequenceInstanceEntry>(s->instanceMap, [&](SequenceInstanceEntry& e) {
        if (CInstance* i = e.instanceId >= 0 ? Instance_Find(e.instanceId) : nullptr) {
            i->instFlags &= ~(kOfSequence | kControlled);
            i->sequenceInstance = nullptr;
            if (e.owned) owned.push_back(e.instanceId);
        }
        e.instanceId = -1;
    });
    if (!destroyOwned) {
        s_ReleasedOwned.insert(s_ReleasedOwned.end(), owned.begin(), owned.end());
        return;
    }
    if (!owned.empty()) ++g_SequenceScriptRuns;
    for (int32_t id : owned)
        if (CInstance* i = Instance_Find(id)) Command_InstanceDestroy(i);
}

void SequenceTracks_DestroyReleased() {
    if (s_ReleasedOwned.empty()) return;
    std::vector<int32_t> ids;
    ids.swap(s_ReleasedOwned);
    ++g_SequenceScriptRuns;
    for (int32_t id : ids)
        if (CInstance* i = Instance_Find(id)) Command_InstanceDestroy(i);
}

void SequenceTracks_ClearReleased() { std::vector<int32_t>().swap(s_ReleasedOwned); }

void SequenceInstance_ReleaseAudio(CSequenceInstance* s) {
    if (!s) return;
    ForEachEntry<SequenceAudioEntry>(s->audioMap, [](SequenceAudioEntry& e) {
        if (e.emitter < 0) return;
        if (e.voice != -1) Audio_StopSound(e.voice);
        Audio_FreeEmitter(e.emitter);
        e.voice = e.emitter = -1;
    });
}

void SequenceInstance_StopAudio(CSequenceInstance* s) {
    if (!s) return;
    ForEachEntry<SequenceAudioEntry>(s->audioMap, [](SequenceAudioEntry& e) {
        if (e.voice != -1) Audio_StopSound(e.voice);
        e.voice = -1;
    });
}

void SequenceInstance_PauseAudio(CSequenceInstance* s, bool pause) {
    if (!s) return;
    ForEachEntry<SequenceAudioEntry>(s->audioMap, [pause](SequenceAudioEntry& e) {
        if (e.voice == -1) return;
        const bool paused = Audio_IsPaused(e.voice);
        if (pause && !paused) Audio_PauseSound(e.voice);
        else if (!pause && paused) Audio_ResumeSound(e.voice);
    });
}

void SequenceInstance_FreeAudio(CSequenceInstance* s) {
    if (!s) return;
    SequenceInstance_ReleaseAudio(s);
    TrackPathMap_Free(s->audioMap, TrackPathMap_ReleaseValue);
}

void SequenceInstance_FreeMaps(CSequenceInstance* s) {
    if (!s) return;
    SequenceInstance_FreeAudio(s);
    TrackPathMap_Free(s->instanceMap, TrackPathMap_ReleaseValue);
}

void SequenceInstance_MarkMaps(CSequenceInstance* s) {
    ForEachEntry<SequenceInstanceEntry>(s->instanceMap, [](SequenceInstanceEntry& e) {
        if (e.data) GC_MarkObject(e.data, false);
    });
}

// ---- hooks --------------------------------------------------------------------------------------

namespace {

bool HasParameter(const SequenceEvalValues& v, int32_t id) { return (v.parameterMask & (1 << id)) != 0; }

int32_t Truncate255(float v) {
    if (!(v > 0)) return 0;
    return v >= 255 ? 255 : int32_t(v);
}

// The image of an instance whose sprite plays its own frame sequence, at the node's stored position.
void FollowSpriteSequence(CInstance* i, const SequenceEvalValues& v, const CSequence* playing) {
    CSprite* sprite = Sprite_Get(i->spriteIndex);
    if (!sprite || !sprite->HasSequence() || !(v.frameOffset >= 0)) return;
    bool perSecond = false;
    const float speed = SpriteSequence_PlaybackSpeed(i->spriteIndex, &perSecond);
    double rate = playing->playbackSpeed != 0 && std::isfinite(playing->playbackSpeed)
                      ? double(speed) / double(playing->playbackSpeed)
                      : 1.0;
    if (!perSecond) rate *= g_GameTimer.GetFPS();
    float p = float(rate * double(v.frameOffset));
    if (!std::isfinite(p)) p = 0;
    float direction = 1;
    SpriteSequence_WrapHead(i->spriteIndex, &p, &direction);
    if (SpriteSequence_KeyframeCount(i->spriteIndex) > 0) i->imageIndex = float(SpriteSequence_FrameAt(i->spriteIndex, p));
}

void ApplyActive(CSequenceElement* element, const CSequence* sequence, const SequenceEvalValues& v, CInstance* i,
                 const float* m, float angle, float sx, float sy) {
    const CLayer* layer = element ? element->layer : nullptr;
    const int32_t changes = element ? element->changeFlags : 0;
    if (HasParameter(v, SEQ_PARAM_POSITION) || (changes & 0x4000) || (layer && (layer->xOffset != 0 || layer->yOffset != 0)))
        i->SetPosition(m[12], m[13]);
    if (HasParameter(v, SEQ_PARAM_ROTATION) || (changes & 0x100)) i->SetImageAngle(angle);
    if (HasParameter(v, SEQ_PARAM_SCALE) || (changes & 0x8000)) {
        i->SetImageXScale(sx);
        i->SetImageYScale(sy);
    }
    const uint32_t elementColour = element ? uint32_t(element->colour) & 0xFFFFFFu : 0xFFFFFFu;
    const float elementAlpha = element ? element->alpha : 1;
    if (HasParameter(v, SEQ_PARAM_BLEND_MULTIPLY) || elementColour != 0xFFFFFFu || elementAlpha != 1) {
        uint32_t blend = 0;
        for (int32_t c = 0; c < 3; ++c) {
            float value = v.colourMultiply[c] * 255;
            if (elementColour != 0xFFFFFFu) value = (float((elementColour >> (8 * c)) & 0xFF) / 255) * value;
            blend |= uint32_t(Truncate255(value)) << (8 * c);
        }
        i->imageBlend = blend;
        i->imageAlpha = v.colourMultiply[3] * elementAlpha;
        const bool plain = i->imageXScale == 1 && i->imageYScale == 1 && i->imageAngle == 0 && blend == 0xFFFFFFu &&
                           i->imageAlpha == 1;
        if (plain) i->instFlags |= INSTFLAG_UNTRANSFORMED;
        else i->instFlags &= ~INSTFLAG_UNTRANSFORMED;
    }
    if (HasParameter(v, SEQ_PARAM_IMAGE_SPEED)) {
        i->imageSpeed = v.imageSpeed;
        if (!HasParameter(v, SEQ_PARAM_IMAGE_INDEX)) FollowSpriteSequence(i, v, sequence);
    }
    if (HasParameter(v, SEQ_PARAM_IMAGE_INDEX)) i->imageIndex = v.imageIndex;
}

}  // namespace

void SequenceManager_EvaluateInstanceTrack(CSequenceElement* element, CSequence* sequence,
                                           CSequenceInstance* instance, CSequenceEvalNode* node,
                                           const float* m, CSequenceTrack* track, float head) {
    node->kindValues.instanceId = kNoInstance;
    CSequenceKeyframeStore* store = track->GetKeyframeStore();
    if (!store || store->count == 0) return;
    float angle = -std::atan2(m[1], m[0]) * 57.2957763671875f;
    float sx = std::sqrt(m[0] * m[0] + m[1] * m[1]);
    float sy = std::sqrt(m[4] * m[4] + m[5] * m[5]);
    if (m[0] * m[5] - m[1] * m[4] < 0) {
        // A mirrored matrix: the flip goes on the axis that keeps the node's own rotation.
        if (std::fabs(angle - node->values.rotation) <= 0.0001f) {
            sy = -sy;
        } else {
            sx = -sx;
            // Half a turn off the measured angle; atan2 gives +180 or -180 for a plain flip by the
            // sign of a zero, and either must come out as no turn at all.
            angle -= 180;
            if (angle <= -180) angle += 360;
        }
    }
    const int32_t active = store->FindActiveKey(head, sequence->length);
    for (int32_t k = 0; k < store->count; ++k) {
        CSequenceKeyframe* key = store->keys[k];
        TrackPath_Push(key);
        ForEachData(key, [&](CSequenceKeyframeData* data) {
            TrackPath_Push(data);
            const SequenceInstanceEntry* e = InstanceEntryAtPath(instance);
            CInstance* i = e && e->instanceId >= 0 ? Instance_Find(e->instanceId) : nullptr;
            if (i) {
                i->instFlags |= kOfSequence | kControlled;
                i->sequenceInstance = instance;
                GC_WriteBarrier(i, instance);
                if (k != active) {
                    i->instFlags &= ~INSTFLAG_VISIBLE;
                } else {
                    node->kindValues.instanceId = i->id;
                    i->instFlags |= INSTFLAG_VISIBLE;
                    ApplyActive(element, sequence, node->values, i, m, angle, sx, sy);
                }
            }
            TrackPath_Pop();
        });
        TrackPath_Pop();
    }
}

void SequenceManager_EvaluateAudioTrack(CSequence* sequence, CSequenceInstance* instance, CSequenceEvalNode* node,
                                        const float* m, CSequenceTrack* track, float head, float lastHead,
                                        float direction) {
    node->kindValues.audio.emitterIndex = -1;
    node->kindValues.audio.soundIndex = -1;
    CSequenceKeyframeStore* store = track->GetKeyframeStore();
    if (!store) return;
    const int32_t active = instance->finished || instance->paused || track->HasTag(TRACK_TAG_HIDDEN)
                               ? -1
                               : store->FindActiveKey(head, sequence->length);
    const SequenceEvalValues& v = node->values;
    const float gain = v.gain * instance->volume * sequence->volume;
    for (int32_t k = 0; k < store->count; ++k) {
        CSequenceKeyframe* key = store->keys[k];
        TrackPath_Push(key);
        ForEachData(key, [&](CSequenceKeyframeData* data) {
            TrackPath_Push(data);
            SequenceAudioEntry* a = AudioEntryAtPath(instance);
            if (a && k != active) {
                if (a->voice != -1) Audio_StopSound(a->voice);
                a->voice = -1;
            } else if (a) {
                const bool keep = a->voice != -1 && float(a->direction) * direction > 0 &&
                                  (head - lastHead) * float(a->direction) >= 0;
                if (!keep) {
                    if (a->voice != -1) Audio_StopSound(a->voice);
                    a->voice = -1;
                    a->direction = std::isfinite(direction) ? int32_t(direction) : 1;
                    AudioPlayParams params;
                    params.InitOnEmitter(a->emitter, data->index, data->playbackMode == 0, 1);
                    a->voice = Audio_PlaySound(params);
                    float offset = a->direction >= 1 ? head - key->time : key->time + key->length - 1 - head;
                    if (!(offset > 0)) offset = 0;
                    // Keys are in sequence frames; a per-frame speed counts them per game frame.
                    float speed = sequence->playbackSpeed * instance->speedScale;
                    if (sequence->playbackSpeedType == 1) speed *= float(g_GameTimer.GetFPS());
                    if (a->voice != -1) Audio_SetTrackPos(a->voice, speed > 0 ? offset / speed : offset);
                }
                if (a->voice != -1) {
                    Audio_EmitterGain(a->emitter, gain);
                    Audio_EmitterPitch(a->emitter, v.pitch);
                    Audio_EmitterPosition(a->emitter, m[12], m[13], 0);
                }
                node->kindValues.audio.emitterIndex = a->emitter;
                node->kindValues.audio.soundIndex = a->voice;
            }
            TrackPath_Pop();
        });
        TrackPath_Pop();
    }
}

// ---- drawing ------------------------------------------------------------------------------------

namespace {

bool DrawGuardHolds() {
    SequenceDrawGuard& g = g_SequenceDrawGuard;
    if (g.abandoned) return false;
    if (SequenceStamp_Get() != g.stamp || SequenceManager_GetInstance(g.instanceIndex) != g.instance ||
        !InstanceLive(g.instance) || !CurrentRoom || !Layer_FindElement(CurrentRoom, g.elementId, nullptr)) {
        g.abandoned = true;
        return false;
    }
    return true;
}

void DrawOneInstance(CInstance* i) {
    if (i->object && i->object->HasEvent(EVENT_DRAW, 0)) {
        CInstance* saved = g_InstanceBeingDrawn;
        g_InstanceBeingDrawn = i;
        const FreshTrackPath fresh;
        PerformEvent_Instance(i, i, EVENT_DRAW, 0);
        g_InstanceBeingDrawn = saved;
        return;
    }
    CSprite* sprite = Sprite_Get(i->spriteIndex);
    if (!sprite) return;
    if (i->instFlags & INSTFLAG_UNTRANSFORMED) sprite->DrawInstanceSimple(i);
    else sprite->DrawInstance(i);
}

class WorldIdentity {
public:
    WorldIdentity() {
        GR_D3D_GetMatrix(GR_MATRIX_WORLD, m_saved);
        float identity[16];
        Matrix_BuildIdentity(identity);
        GR_D3D_SetMatrix(GR_MATRIX_WORLD, identity);
    }
    ~WorldIdentity() { GR_D3D_SetMatrix(GR_MATRIX_WORLD, m_saved); }

private:
    float m_saved[16];
};

}  // namespace

void SequenceTrack_DrawInstances(CSequenceElement* element, CSequenceTrack* track, const CSequence* drawn,
                                 float head) {
    CSequenceKeyframeStore* store = track->GetKeyframeStore();
    const int32_t k = store ? store->FindActiveKey(head, drawn->length) : -1;
    if (k < 0) return;
    CSequenceInstance* instance = SequenceManager_GetInstance(element->instanceId);
    if (!instance) return;
    // The ids first, without script; then each drawn, its draw event free to change anything.
    std::vector<int32_t> ids;
    CSequenceKeyframe* key = store->keys[k];
    TrackPath_Push(key);
    ForEachData(key, [&](CSequenceKeyframeData* data) {
        TrackPath_Push(data);
        if (const SequenceInstanceEntry* e = InstanceEntryAtPath(instance))
            if (e->instanceId >= 0) ids.push_back(e->instanceId);
        TrackPath_Pop();
    });
    TrackPath_Pop();
    if (ids.empty()) return;
    WorldIdentity world;
    for (int32_t id : ids) {
        if (!DrawGuardHolds()) return;
        CInstance* i = Instance_Find(id);
        if (!i || !(i->instFlags & INSTFLAG_VISIBLE) || (i->instFlags & kGoneOrAsleep) ||
            !(i->instFlags & INSTFLAG_DRAWN_BY_SEQUENCE))
            continue;
        DrawOneInstance(i);
    }
    DrawGuardHolds();
}

namespace {

// The render state around the clip-mask passes: saved when the outermost clip mask begins, put back
// on every way out of it (a walk stopped inside one leaves no stencil count and no state behind).
class ClipMaskScope {
public:
    ClipMaskScope() : m_outermost(g_SequenceClipMaskLevel == 0), m_level(g_SequenceClipMaskLevel) {
        if (m_outermost) g_RenderStateManager.SaveState();
    }
    ~ClipMaskScope() {
        g_SequenceClipMaskLevel = m_level;
        if (m_outermost) g_RenderStateManager.RestoreState();
    }
    bool Outermost() const { return m_outermost; }

private:
    bool m_outermost;
    int32_t m_level;
};

void Set(int32_t state, int32_t value) { g_RenderStateManager.SetRenderState(state, value); }

void ZeroStencil() {
    WorldIdentity world;
    Set(RS_STENCILENABLE, 1);
    Set(RS_STENCILFUNC, 8);  // always
    Set(RS_STENCILPASS, 2);  // zero
    Set(RS_COLORWRITEENABLE, 0);
    Set(RS_ZWRITEENABLE, 0);
    Set(RS_ZENABLE, 0);
    Set(RS_ALPHATESTENABLE, 0);
    constexpr float kFar = 1e7f;
    GR_Draw_RectangleColour(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, false, -kFar, -kFar, kFar, kFar);
    GR_Batch_Flush();
}

}  // namespace

void SequenceTrack_DrawClipMask(CLayer* layer, CSequenceElement* element, CSequenceEvalNode* node,
                                CSequenceTrack* track, const CSequence* drawn, float head, float lastHead,
                                float direction, int32_t depth, SequenceDrawTracksFn drawTracks) {
    // The mask and the subject among the sub-tracks, each with its node (the walk gives a node to
    // every enabled sub-track of a kind other than the parameter kinds).
    CSequenceTrack *mask = nullptr, *subject = nullptr;
    CSequenceEvalNode *maskNode = nullptr, *subjectNode = nullptr;
    CSequenceEvalNode* cursor = node ? node->firstChild : nullptr;
    for (CSequenceTrack* t = track->lastSub; t && cursor && !(mask && subject); t = t->prev) {
        if ((t->kind >= SEQ_TRACK_REAL && t->kind <= SEQ_TRACK_STRING) || t->HasTag(TRACK_TAG_DISABLED)) continue;
        if (t->kind == SEQ_TRACK_CLIPMASK_MASK && !mask) mask = t, maskNode = cursor;
        if (t->kind == SEQ_TRACK_CLIPMASK_SUBJECT && !subject) subject = t, subjectNode = cursor;
        cursor = cursor->nextSibling;
    }
    // Without both there is nothing to clip to and nothing to show: no stencil or level is touched.
    if (!mask || !subject) return;
    ClipMaskScope scope;
    const int32_t level = g_SequenceClipMaskLevel;
    // The states the passes change, as the enclosing subject (or the layer) drew with them: the
    // subject draws with their colour, depth and alpha states, and whatever follows this clip mask
    // with all of them, so a nested clip mask narrows its own subject and nothing after it.
    constexpr int32_t kPassStates[9] = {RS_COLORWRITEENABLE, RS_ZWRITEENABLE,  RS_ALPHATESTENABLE,
                                        RS_ALPHAREF,         RS_ALPHAFUNC,     RS_STENCILENABLE,
                                        RS_STENCILFUNC,      RS_STENCILREF,    RS_STENCILPASS};
    int32_t outer[9];
    for (int32_t s = 0; s < 9; ++s) outer[s] = g_RenderStateManager.GetRenderState(kPassStates[s]);
    auto drawMask = [&] {
        TrackPath_Push(mask);
        if (mask->lastSub) drawTracks(layer, element, maskNode->firstChild, mask->lastSub, drawn, head, lastHead, direction, depth + 1);
        TrackPath_Pop();
    };
    Set(RS_ALPHATESTENABLE, 1);
    Set(RS_ALPHAREF, 0);
    Set(RS_ALPHAFUNC, 5);
    Set(RS_STENCILENABLE, 1);
    Set(RS_STENCILFUNC, 3);
    Set(RS_COLORWRITEENABLE, 0);
    Set(RS_ZWRITEENABLE, 0);
    Set(RS_STENCILREF, level);
    Set(RS_STENCILPASS, 7);
    g_SequenceClipMaskLevel = level + 1;
    drawMask();
    g_SequenceClipMaskLevel = level;
    for (int32_t s = 0; s < 5; ++s) Set(kPassStates[s], outer[s]);
    Set(RS_STENCILREF, level + 1);
    Set(RS_STENCILPASS, 1);
    if (!g_SequenceDrawGuard.abandoned) {
        // A clip mask in the subject counts on from this one's level.
        g_SequenceClipMaskLevel = level + 1;
        TrackPath_Push(subject);
        if (subject->lastSub)
            drawTracks(layer, element, subjectNode->firstChild, subject->lastSub, drawn, head, lastHead, direction,
                       depth + 1);
        TrackPath_Pop();
        g_SequenceClipMaskLevel = level;
    }
    // The mask again, counting its stencil back down; done even when the walk was stopped, as long
    // as the tracks are still there to draw, so no count is left behind.
    Set(RS_STENCILPASS, 8);
    Set(RS_COLORWRITEENABLE, 0);
    Set(RS_ZWRITEENABLE, 0);
    Set(RS_ALPHATESTENABLE, 1);
    Set(RS_ALPHAREF, 0);
    Set(RS_ALPHAFUNC, 5);
    g_SequenceClipMaskLevel = level + 1;
    if (!g_SequenceDrawGuard.abandoned) drawMask();
    g_SequenceClipMaskLevel = level;
    // A walk stopped by a draw event cannot draw the masks again (what they were may be gone): the
    // outermost clip mask zeroes the stencil instead, as the clean-up passes would have left it.
    if (g_SequenceDrawGuard.abandoned && level == 0) ZeroStencil();
    for (int32_t s = 0; s < 9; ++s) Set(kPassStates[s], outer[s]);
}

namespace {

// Nine render states of a text clip, 0xCAFEBABE leaving one as it is.
constexpr int32_t kUnchanged = int32_t(0xCAFEBABE);
constexpr int32_t kStencilStates[9] = {RS_STENCILREF, RS_STENCILENABLE, RS_STENCILFUNC,
                                       RS_STENCILPASS, RS_COLORWRITEENABLE, RS_ZWRITEENABLE,
                                       RS_ALPHATESTENABLE, RS_ALPHAREF, RS_ALPHAFUNC};
struct StencilState {
    int32_t values[9];
};
void StencilState_Apply(const StencilState& s) {
    for (int32_t k = 0; k < 9; ++k)
        if (s.values[k] != kUnchanged) Set(kStencilStates[k], s.values[k]);
}

void ElementColour(const CSequenceElement* element, const SequenceEvalValues& v, uint32_t* colour, float* alpha) {
    const uint32_t c = uint32_t(element->colour);
    uint32_t out = 0;
    for (int32_t k = 0; k < 3; ++k)
        out |= uint32_t(Truncate255((v.colourMultiply[k] + v.colourAdd[k]) * float((c >> (8 * k)) & 0xFF))) << (8 * k);
    *colour = out;
    float a = (v.colourMultiply[3] + v.colourAdd[3]) * element->alpha;
    if (!(a == a)) a = 0;
    *alpha = a > 1 ? 1 : a;
}

void ClipQuad(float w, float h) {
    GR_Draw_RectangleColour(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, false, 0, 0, w + 1, h + 1);
    GR_Batch_Flush();
}

int32_t FrameInt(float v) { return std::isfinite(v) && std::fabs(v) < 1e9f ? int32_t(v) : -1; }

}  // namespace

void SequenceTrack_DrawText(CSequenceElement* element, CSequenceEvalNode* node, CSequenceTrack* track,
                            const CSequence* drawn, float head) {
    CSequenceKeyframeStore* store = track->GetKeyframeStore();
    const int32_t k = store ? store->FindActiveKey(head, drawn->length) : -1;
    if (k < 0) return;
    const CSequenceKeyframeData* data = store->keys[k]->FirstData();
    if (!data || !data->text) return;
    const int32_t savedFont = GR_Text_GetFont();
    const uint32_t savedColour = GR_Draw_GetColour();
    const float savedAlpha = GR_Draw_GetAlpha();
    GR_Text_SetFont(data->index);
    uint32_t colour;
    float alpha;
    ElementColour(element, node->values, &colour, &alpha);
    GR_Draw_SetColour(colour);
    GR_Draw_SetAlpha(alpha);
    const SequenceEvalValues& v = node->values;
    const auto& t = node->kindValues.text;
    const bool sized = HasParameter(v, SEQ_PARAM_FRAME_SIZE);
    const int32_t frameW = sized ? FrameInt(t.frameSizeX) : -1, frameH = sized ? FrameInt(t.frameSizeY) : -1;
    const float charSpacing = HasParameter(v, SEQ_PARAM_CHARACTER_SPACING) ? t.characterSpacing : 0;
    const float lineSpacing = HasParameter(v, SEQ_PARAM_LINE_SPACING) ? t.lineSpacing : 0;
    const float paraSpacing = HasParameter(v, SEQ_PARAM_PARAGRAPH_SPACING) ? t.paragraphSpacing : 0;
    TStringList lines;
    float width = 0, height = 0;
    Text_LayoutBlock(data->text, &lines, frameW, frameH, data->alignment, data->wrap, &width, &height, charSpacing,
                     lineSpacing, paraSpacing);
    // A frame side of -1 (none given) does not clip along it.
    const bool clip = data->wrap && ((frameW >= 0 && width > float(frameW) + 2) ||
                                     (frameH >= 0 && height > float(frameH) + 2));
    StencilState saved{};
    bool alphaTestWasOff = false;
    constexpr float kUnbounded = 1e7f;
    const float qw = frameW >= 0 ? float(frameW) : kUnbounded, qh = frameH >= 0 ? float(frameH) : kUnbounded;
    // Inside a clip mask's subject the stencil holds that mask's count where the subject may show:
    // the frame counts one up from it, the text draws where both hold, and the frame counts back
    // down, so the mask's counts are left as they were.
    const int32_t level = g_SequenceClipMaskLevel;
    if (clip) {
        for (int32_t s = 0; s < 9; ++s) saved.values[s] = g_RenderStateManager.GetRenderState(kStencilStates[s]);
        alphaTestWasOff = saved.values[6] == 0;
        Set(RS_STENCILENABLE, 1);
        StencilState_Apply({{level, kUnchanged, 3, 7, 0, 0, kUnchanged, kUnchanged, kUnchanged}});
        if (alphaTestWasOff) StencilState_Apply({{kUnchanged, kUnchanged, kUnchanged, kUnchanged, kUnchanged,
                                                  kUnchanged, 1, 0, 5}});
        ClipQuad(qw, qh);
        Set(RS_STENCILREF, level + 1);
        Set(RS_STENCILPASS, 1);
        Set(RS_COLORWRITEENABLE, saved.values[4]);
        Set(RS_ZWRITEENABLE, saved.values[5]);
        if (alphaTestWasOff)
            for (int32_t s = 6; s < 9; ++s) Set(kStencilStates[s], saved.values[s]);
    }
    GR_Text_DrawLines(&lines, 0, 0, charSpacing);
    if (clip) {
        if (alphaTestWasOff) StencilState_Apply({{kUnchanged, kUnchanged, kUnchanged, kUnchanged, kUnchanged,
                                                  kUnchanged, 1, 0, 5}});
        Set(RS_STENCILPASS, 8);
        Set(RS_COLORWRITEENABLE, 0);
        Set(RS_ZWRITEENABLE, 0);
        ClipQuad(qw, qh);
        StencilState_Apply(saved);
    }
    GR_Text_SetFont(savedFont);
    GR_Draw_SetColour(savedColour);
    GR_Draw_SetAlpha(savedAlpha);
}
