// Sequence instances and their table, the per-step update of the sequence elements of a room and
// the evaluation walk that builds each instance's node tree.
#include "Files/TimeLine/Sequence_Play.h"

#include <cmath>
#include <cstring>

#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/TimeLine/Sequence_Events.h"
#include "Files/TimeLine/Sequence_Properties.h"
#include "Files/TimeLine/Sequence_Tracks.h"
#include "Platform/FrameRateTimer.h"
#include "Platform/GC.h"
#include "Platform/MemoryManager.h"
#include "Platform/MethodObject.h"
#include "Platform/OutputChannel.h"

SequenceInstanceTable g_SequenceInstances;
TrackPathStack g_TrackPath;

namespace {

constexpr uint8_t kNodeXOriginGiven = 0x1, kNodeYOriginGiven = 0x2;

uint32_t SequenceSlotGeneration(int32_t index) {
    const CSequenceManager& m = g_SequenceManager;
    return m.sequenceGenerations && index >= 0 && index < m.capacity ? m.sequenceGenerations[index] : 0;
}

// Nodes the instance alone holds, deleted with it while the collector is off. Without recursion:
// a node's children are spliced into the chain in its place before it goes.
void DeleteNodes(CSequenceEvalNode* node) {
    while (node) {
        CSequenceEvalNode* next = node->nextSibling;
        if (CSequenceEvalNode* child = node->firstChild) {
            CSequenceEvalNode* last = child;
            while (last->nextSibling) last = last->nextSibling;
            last->nextSibling = next;
            next = child;
        }
        node->firstChild = node->nextSibling = nullptr;
        SequenceObject_Delete(node);
        node = next;
    }
}

// The depth and node count of the running evaluation walk, against the tree's bounds.
struct WalkBudget {
    int32_t depth = 0, nodes = 0;
};
WalkBudget s_Walk;

void ReportBound(CSequenceInstance* instance, const CSequence* sequence) {
    if (!instance || instance->boundReported) return;
    instance->boundReported = true;
    ConsoleChannel.Printf("Sequence %s: tracks nest deeper than %d levels or past %d nodes; the rest is not played\n",
                          sequence && sequence->name ? sequence->name : "<unnamed>", kSequenceMaxDepth,
                          kSequenceMaxNodes);
}

void PlayMark(CScriptObject* object) {
    if (object) GC_MarkObject(object, false);
}

float PlayFramesPerSecond() {
    const double fps = g_GameTimer.GetFPS();
    return std::isfinite(fps) && fps > 0 ? float(fps) : 0.0f;
}

// The advance of one step in sequence frames: per second speeds are divided by the frame rate. A
// speed that is no finite number (a package's, or a script's) does not move the head.
float StepOf(const CSequence* s) {
    if (!std::isfinite(s->playbackSpeed)) return 0;
    if (s->playbackSpeedType != 0) return s->playbackSpeed;
    const float fps = PlayFramesPerSecond();
    if (!(fps > 0)) return 0;
    return float(double(s->playbackSpeed) / double(fps));
}

// -1 when the sequence's speed, scaled by the instance's (a scale of 0 leaving it as it is), is
// negative, so the head moves against its direction; else 1. The key collection reads the same.
float MotionTurn(const CSequence* s, const CSequenceInstance* i) {
    const float scaled = i->speedScale != 0 ? s->playbackSpeed * i->speedScale : s->playbackSpeed;
    return scaled < 0 ? -1.0f : 1.0f;
}

}  // namespace

// ---- instances ----------------------------------------------------------------------------------

CSequenceInstance::CSequenceInstance() : CSequenceBaseClass(OBJECT_KIND_SEQUENCEINSTANCE) { SequenceObject_InitFace(this); }

CSequenceInstance::~CSequenceInstance() {
    if (!Sequence_CollectorOwns()) DeleteNodes(rootNodes);
    rootNodes = nullptr;
    SequenceInstance_FreeMaps(this);
}

bool CSequenceInstance::GCMark(uint32_t* reachable, int32_t capacity) {
    if (!CScriptObject::GCMark(reachable, capacity)) return false;
    PlayMark(Sequence());
    PlayMark(rootNodes);
    SequenceInstance_MarkMaps(this);
    return true;
}

CSequence* CSequenceInstance::Sequence() const {
    CSequence* s = g_SequenceManager.GetSequence(sequence);
    return s && SequenceSlotGeneration(sequence) == sequenceGeneration ? s : nullptr;
}

void CSequenceInstance::SetSequence(int32_t value) {
    sequence = value;
    sequenceGeneration = SequenceSlotGeneration(value);
}

void CSequenceInstance::Pause() {
    if (paused) return;
    paused = true;
    SequenceInstance_SetInstancesControlled(this, false);
    SequenceInstance_PauseAudio(this, true);
}

void CSequenceInstance::Resume() {
    if (!paused) return;
    paused = false;
    SequenceInstance_PauseAudio(this, false);
}

CSequenceInstance* SequenceManager_NewInstance() {
    SequenceInstanceTable& t = g_SequenceInstances;
    if (t.used == t.capacity) {
        const int32_t grown = t.capacity == 0 ? 1 : t.capacity * 2;
        if (grown <= t.capacity) return nullptr;
        auto* bigger = static_cast<CSequenceInstance**>(MM_ReAlloc(t.items, sizeof(CSequenceInstance*) * size_t(grown)));
        if (!bigger) return nullptr;
        for (int32_t i = t.capacity; i < grown; ++i) bigger[i] = nullptr;
        t.items = bigger;
        t.capacity = grown;
    }
    int32_t slot = 0;
    while (slot < t.capacity && t.items[slot]) ++slot;
    if (slot == t.capacity) return nullptr;
    auto* instance = new CSequenceInstance;
    instance->index = slot;
    t.items[slot] = instance;
    ++t.used;
    if (Sequence_CollectorOwns()) ObjectSet_AddGlobal(instance);
    return instance;
}

void SequenceManager_DeleteInstance(CSequenceInstance* instance) {
    if (!instance) return;
    SequenceInstanceTable& t = g_SequenceInstances;
    if (instance->index >= 0 && instance->index < t.capacity && t.items[instance->index] == instance) {
        t.items[instance->index] = nullptr;
        --t.used;
    }
    // Called while layers are torn down, where no script may run: owned game instances are
    // destroyed by the next sequence step.
    SequenceInstance_ReleaseInstances(instance, false);
    SequenceInstance_ReleaseAudio(instance);
    instance->index = -1;
    instance->elementId = -1;
    // With the collector off the instance is not deleted: layer_sequence_get_instance may have
    // handed it to a script that reads it still. Detached, it plays no more, and its memory goes
    // when the process ends, as that of every sequence object that leaves its owner does then.
    SequenceObject_LeaveTable(instance);
}

void SequenceManager_ReleasePlayersOf(const CSequence* sequence) {
    if (!sequence) return;
    const SequenceInstanceTable& t = g_SequenceInstances;
    for (int32_t i = 0; i < t.capacity; ++i) {
        CSequenceInstance* instance = t.items[i];
        if (!instance || instance->Sequence() != sequence) continue;
        SequenceInstance_ReleaseInstances(instance, false);
        SequenceInstance_ReleaseAudio(instance);
    }
}

CSequenceInstance* SequenceManager_GetInstance(int32_t index) {
    const SequenceInstanceTable& t = g_SequenceInstances;
    return index >= 0 && index < t.capacity ? t.items[index] : nullptr;
}

void SequenceManager_ClearInstances() {
    SequenceInstanceTable& t = g_SequenceInstances;
    for (int32_t i = 0; i < t.capacity; ++i)
        if (CSequenceInstance* instance = t.items[i]) SequenceManager_DeleteInstance(instance);
    MM_Free(t.items);
    t.items = nullptr;
    t.used = t.capacity = 0;
    SequenceTracks_ClearReleased();
}

// ---- the track path -----------------------------------------------------------------------------

void TrackPath_Push(void* object) {
    TrackPathStack& p = g_TrackPath;
    if (p.count == p.capacity) {
        const int32_t grown = p.capacity == 0 ? 1 : p.capacity * 2;
        auto* bigger = static_cast<void**>(MM_ReAlloc(p.items, sizeof(void*) * size_t(grown)));
        // A path that cannot grow keeps counting, so every pop still matches its push; the entries
        // past the storage are not recorded.
        if (bigger) {
            p.items = bigger;
            p.capacity = grown;
        }
    }
    if (p.count < p.capacity) p.items[p.count] = object;
    ++p.count;
}

void TrackPath_Pop() {
    if (g_TrackPath.count > g_TrackPath.base) --g_TrackPath.count;
}

// ---- evaluation ---------------------------------------------------------------------------------

float Sequence_NestedRate(float nestedSpeed, const CSequence* outer) {
    if (!outer || outer->playbackSpeed == 0 || !std::isfinite(outer->playbackSpeed)) return 1;
    const float rate = outer->playbackSpeedType == 0 ? nestedSpeed / outer->playbackSpeed : nestedSpeed;
    return std::isfinite(rate) ? rate : 1;
}

namespace {

// The graphic track's sprite at the head; its origin joins the node's on a re-evaluation only,
// so a node left as it was keeps the origin it had.
void EvaluateGraphicTrack(CSequenceEvalNode* node, CSequenceInstance* instance, CSequenceTrack* track, float head,
                          float lastHead, float direction, float length, bool evaluated) {
    node->kindValues.spriteIndex = -1;
    CSequenceKeyframeStore* store = track->GetKeyframeStore();
    const int32_t k = store ? store->FindActiveKey(head, length) : -1;
    if (k < 0) return;
    const CSequenceKeyframeData* data = store->keys[k]->FirstData();
    if (!data || !Sprite_Exists(data->index)) return;
    node->kindValues.spriteIndex = data->index;
    GraphicKey_CollectSpriteMessages(&node->values, instance, data->index, store, PlayFramesPerSecond(), head, lastHead,
                                     direction);
    if (!evaluated) return;
    const CSprite* sprite = Sprite_Get(data->index);
    if (!(node->values.valueFlags & kNodeXOriginGiven)) node->values.xorigin += float(sprite->m_OriginX);
    if (!(node->values.valueFlags & kNodeYOriginGiven)) node->values.yorigin += float(sprite->m_OriginY);
}

// The end of key i of a nested-sequence track: a stretched last key lasts to the outer length.
float NestedKeyEnd(const CSequenceKeyframeStore* store, int32_t i, float outerLength) {
    const CSequenceKeyframe* k = store->keys[i];
    if (!k->stretch) return k->time + k->length;
    return i + 1 < store->count ? store->keys[i + 1]->time : outerLength;
}

// A nested-sequence track: phase 0 (before the node's matrix is built) adds the nested sequence's
// origin, phase 1 evaluates the nested sequence's tracks at its local head into the node's children.
void EvaluateSequenceTrack(int32_t phase, CSequenceElement* element, CSequence* outer, CSequenceInstance* instance,
                           CSequenceEvalNode* node, float* matrix, CSequenceTrack* track, float head, float lastHead,
                           bool evaluated) {
    if (phase == 1) {
        node->nestedSequence = nullptr;
        node->nestedSequenceId = -1;
    }
    CSequenceKeyframeStore* store = track->GetKeyframeStore();
    if (!store || store->count == 0) return;
    const float direction = lastHead > head ? -1.0f : 1.0f;
    const float whole = std::isfinite(head) ? std::trunc(head) : 0.0f;
    for (int32_t i = 0; i < store->count; ++i) {
        CSequenceKeyframe* key = store->keys[i];
        const float start = key->time, end = NestedKeyEnd(store, i, outer->length);
        if (!(start <= whole && whole < end)) continue;
        CSequenceKeyframeData* data = key->FirstData();
        CSequence* nested = data ? KeyframeData_Sequence(data) : nullptr;
        if (!nested) continue;
        TrackPath_Push(key);
        TrackPath_Push(data);
        TrackPath_Push(nested);
        if (phase == 0) {
            if (evaluated) {
                if (!(node->values.valueFlags & kNodeXOriginGiven)) node->values.xorigin += nested->xorigin;
                if (!(node->values.valueFlags & kNodeYOriginGiven)) node->values.yorigin += nested->yorigin;
            }
        } else {
            node->nestedSequence = nested;
            node->nestedSequenceId = nested->id;
            GC_WriteBarrier(node, nested);
            const float rate = Sequence_NestedRate(nested->playbackSpeed, outer);
            float q = (std::fmin(std::fmax(head, start), end) - start) * rate;
            const float last = (std::fmin(std::fmax(lastHead, start), end) - start) * rate;
            float localDirection = direction;
            bool finished = false, wrapped = false;
            nested->WrapHeadPosition(&q, &localDirection, &finished, &wrapped);
            SequenceManager_EvaluateTracks(element, nested, instance, &node->firstChild, node, matrix, track, q, last,
                                           localDirection, nested->lastTrack, evaluated);
        }
        TrackPath_Pop();
        TrackPath_Pop();
        TrackPath_Pop();
    }
}

// A child's parameters with its parent's: a value only the parent holds is taken, one both hold
// is combined (multipliers multiply, offsets add).
void CombineWithParent(SequenceEvalValues& v, const SequenceEvalValues& p) {
    const int32_t mp = p.parameterMask, mn = v.parameterMask;
    v.parameterMask = mp | mn;
    auto has = [](int32_t mask, int32_t id) { return (mask & (1 << id)) != 0; };
    auto combine = [&](int32_t id, float* mine, const float* theirs, int32_t n, bool multiply) {
        if (!has(mp, id) && !has(mn, id)) return;
        for (int32_t k = 0; k < n; ++k) {
            if (has(mp, id) && !has(mn, id)) mine[k] = theirs[k];
            else mine[k] = multiply ? mine[k] * theirs[k] : mine[k] + theirs[k];
        }
    };
    combine(SEQ_PARAM_BLEND_MULTIPLY, v.colourMultiply, p.colourMultiply, 4, true);
    combine(SEQ_PARAM_BLEND_ADD, v.colourAdd, p.colourAdd, 4, false);
    combine(SEQ_PARAM_GAIN, &v.gain, &p.gain, 1, true);
    combine(SEQ_PARAM_PITCH, &v.pitch, &p.pitch, 1, true);
    combine(SEQ_PARAM_FALLOFF, &v.falloff, &p.falloff, 1, true);
    combine(SEQ_PARAM_IMAGE_SPEED, &v.imageSpeed, &p.imageSpeed, 1, true);
    combine(SEQ_PARAM_IMAGE_INDEX, &v.imageIndex, &p.imageIndex, 1, false);
}

}  // namespace

void SequenceManager_EvaluateTracks(CSequenceElement* element, CSequence* sequence, CSequenceInstance* instance,
                                    CSequenceEvalNode** nodes, CSequenceEvalNode* parentNode, float* matrix,
                                    CSequenceTrack* parentTrack, float head, float lastHead, float direction,
                                    CSequenceTrack* lastTrack, bool force) {
    if (s_Walk.depth >= kSequenceMaxDepth) {
        ReportBound(instance, sequence);
        return;
    }
    ++s_Walk.depth;
    CSequenceEvalNode** place = nodes;
    CScriptObject* holder = parentNode ? static_cast<CScriptObject*>(parentNode) : instance;
    for (CSequenceTrack* track = lastTrack; track; track = track->prev) {
        if ((track->kind >= SEQ_TRACK_REAL && track->kind <= SEQ_TRACK_STRING) || track->HasTag(TRACK_TAG_DISABLED))
            continue;
        if (++s_Walk.nodes > kSequenceMaxNodes) {
            ReportBound(instance, sequence);
            break;
        }
        TrackPath_Push(track);
        CSequenceEvalNode* node = *place;
        if (!node) {
            node = new CSequenceEvalNode;
            node->parentNode = parentNode;
            *place = node;
            GC_WriteBarrier(holder, node);
        }
        if (node->track != track) {
            node->track = track;
            GC_WriteBarrier(node, track);
            // A node moved to another track starts again.
            node->values.lastHead = -1;
            force = true;
        }
        SequenceEvalValues& v = node->values;
        const bool evaluated = force || v.lastHead != head;
        if (evaluated) {
            const int32_t keep = parentNode ? parentNode->values.retainedMask | ~parentNode->values.parameterMask : ~0;
            if (track->kind == SEQ_TRACK_TEXT)
                track->EvaluateParameters(&v, keep, head, sequence->length, &node->kindValues.text.frameSizeX);
            else
                track->EvaluateParameters(&v, keep, head, sequence->length);
            v.lastHead = head;
        }
        if (track->kind == SEQ_TRACK_SEQUENCE)
            EvaluateSequenceTrack(0, element, sequence, instance, node, matrix, track, head, lastHead, evaluated);
        if (track->kind == SEQ_TRACK_GRAPHIC)
            EvaluateGraphicTrack(node, instance, track, head, lastHead, direction, sequence->length, evaluated);
        if (evaluated) {
            Matrix_BuildIdentity(v.matrix);
            SequenceEvalNode_ComposeMatrix(v.matrix, v.posx, v.posy, v.scalex, v.scaley, v.rotation, v.xorigin,
                                           v.yorigin);
            if (parentNode) {
                if (!(parentTrack && (parentTrack->traits & 1))) {
                    v.matrix[12] += parentNode->values.xorigin;
                    v.matrix[13] += parentNode->values.yorigin;
                }
                CombineWithParent(v, parentNode->values);
            }
        }
        float saved[16];
        std::memcpy(saved, matrix, sizeof saved);
        Matrix_MultiplyInto(matrix, v.matrix, saved);
        if (track->kind == SEQ_TRACK_AUDIO)
            SequenceManager_EvaluateAudioTrack(sequence, instance, node, matrix, track, head, lastHead, direction);
        if (track->kind == SEQ_TRACK_INSTANCE)
            SequenceManager_EvaluateInstanceTrack(element, sequence, instance, node, matrix, track, head);
        if (track->kind == SEQ_TRACK_SEQUENCE)
            EvaluateSequenceTrack(1, element, sequence, instance, node, matrix, track, head, lastHead, evaluated);
        if (track->lastSub)
            SequenceManager_EvaluateTracks(element, sequence, instance, &node->firstChild, node, matrix, track, head,
                                           lastHead, direction, track->lastSub, evaluated);
        std::memcpy(matrix, saved, sizeof saved);
        TrackPath_Pop();
        place = &node->nextSibling;
    }
    --s_Walk.depth;
}

// ---- stepping -----------------------------------------------------------------------------------

namespace {

// The first update's build of the instance and audio maps. Creating the game instances runs their
// events, which may take the element, its layer, the instance or the sequence away: false when the
// element no longer plays this instance of this sequence afterwards.
bool BuildTracks(CSequenceElement* element, CSequenceInstance* instance, CSequence* sequence) {
    const int32_t elementId = element->id, index = instance->index;
    const uint32_t generation = instance->sequenceGeneration;
    const int32_t layerId = element->layer ? element->layer->id : -1;
    TrackPath_Push(sequence);
    const bool scriptRan = SequenceInstance_BuildInstanceTracks(instance, sequence->lastTrack, -1, -1, layerId);
    TrackPath_Pop();
    if (scriptRan) {
        if (!CurrentRoom || Layer_FindElement(CurrentRoom, elementId, nullptr) != element ||
            element->instanceId != index || SequenceManager_GetInstance(index) != instance ||
            instance->Sequence() != sequence || instance->sequenceGeneration != generation)
            return false;
    }
    TrackPath_Push(sequence);
    SequenceInstance_BuildAudioTracks(instance, sequence->lastTrack);
    TrackPath_Pop();
    return true;
}

}  // namespace

void SequenceManager_UpdateElement(CSequenceElement* element, bool noAdvance) {
    if (!element) return;
    CSequenceInstance* instance = SequenceManager_GetInstance(element->instanceId);
    if (!instance) return;
    if (element->changeFlags == 0 && (noAdvance || (instance->paused && instance->tracksBuilt) || instance->finished))
        return;
    instance->wrappedThisFrame = false;
    CSequence* sequence = instance->Sequence();
    if (!instance->tracksBuilt) {
        instance->tracksBuilt = true;
        if (sequence && !BuildTracks(element, instance, sequence)) return;
    }
    if (!sequence) return;
    TrackPath_Push(sequence);
    instance->lastHeadPosition = instance->headPosition;
    const bool moving = !noAdvance && !instance->paused && !instance->finished;
    if (moving) {
        // A speed scale that is no finite number (or a product too large for a float) would leave
        // the head no number for good: such a step does not move it.
        const float step = StepOf(sequence) * (instance->headDirection * instance->speedScale);
        if (std::isfinite(step)) instance->headPosition += step;
    }
    bool finished = false, wrapped = false;
    // The ends are met in the way the head moves, which a negative speed turns against its
    // direction: wrapped in that way, else a play-once head backed into 0 by a negative scale would
    // never finish and a ping-pong head would turn back at 0 every other step.
    const float turn = MotionTurn(sequence, instance);
    float way = instance->headDirection * turn;
    sequence->WrapHeadPosition(&instance->headPosition, &way, &finished, &wrapped);
    instance->headDirection = way * turn;
    instance->wrappedThisFrame = wrapped;

    float m[16];
    Matrix_BuildIdentity(m);
    const CLayer* layer = element->layer;
    const float lx = layer ? layer->xOffset : 0, ly = layer ? layer->yOffset : 0;
    if (sequence->xorigin != 0 || sequence->yorigin != 0 || element->x != 0 || element->y != 0 ||
        element->angle != 0 || element->xscale != 1 || element->yscale != 1 || lx != 0 || ly != 0)
        SequenceEvalNode_ComposeMatrix(m, element->x + lx, element->y + ly, element->xscale, element->yscale,
                                       element->angle, sequence->xorigin, sequence->yorigin);
    s_Walk.nodes = 0;
    SequenceManager_EvaluateTracks(element, sequence, instance, &instance->rootNodes, nullptr, m, nullptr,
                                   instance->headPosition, instance->lastHeadPosition, instance->headDirection,
                                   sequence->lastTrack, false);
    // The tracks' hooks ran script-free, so the instance is still the element's.
    if (moving) {
        const float fps = PlayFramesPerSecond();
        SequenceInstance_CollectMessageEvents(instance, sequence, element->id, fps);
        SequenceInstance_CollectMomentEvents(instance, sequence, fps);
    }
    if (finished) {
        SequenceInstance_SetInstancesControlled(instance, false);
        SequenceInstance_StopAudio(instance);
    }
    instance->finished = finished;
    element->changeFlags = 0;
    TrackPath_Pop();
}

void SequenceManager_StepRoom(CRoom* room) {
    SequenceTracks_DestroyReleased();
    if (!room) return;
    SequenceManager_ClearStepEvents();
    for (int32_t i = 0; i < room->sequenceElementCount; ++i) {
        CLayerElement* e = Layer_FindElement(room, room->sequenceElements[i], nullptr);
        if (e && e->kind == LAYER_ELEMENT_SEQUENCE) SequenceManager_UpdateElement(static_cast<CSequenceElement*>(e), false);
    }
    // Scripts run from here on: the walk above is over.
    SequenceManager_DispatchMessageEvents();
    SequenceManager_DispatchMomentEvents();
}
