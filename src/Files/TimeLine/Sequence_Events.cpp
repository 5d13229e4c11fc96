// Sequence events and the keys a play head passed. Every script run here may destroy the element,
// its layer, the room's instances or the sequence itself: the walks go by ids and indices read
// again after each script, and the objects a pending key names are roots of the collector until
// their list is emptied (a script may drop the last other reference to them meanwhile).
#include "Files/TimeLine/Sequence_Events.h"

#include <cmath>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Object/Object_Event.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_Step.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_DsMap.h"
#include "Files/TimeLine/Sequence_Class.h"
#include "Files/TimeLine/Sequence_Main.h"
#include "Files/TimeLine/Sequence_Play.h"
#include "Platform/FrameRateTimer.h"
#include "Platform/GC.h"
#include "Platform/Instance.h"
#include "Platform/MemoryManager.h"
#include "Platform/MethodObject.h"
#include "Platform/ScriptSemantics.h"

namespace {

constexpr int32_t kOtherBroadcast = 76;
constexpr int32_t kOtherAsyncSystem = 75;

// ---- calling members ----------------------------------------------------------------------------

// The member an event runs, -1 for an event sequences do not take.
int32_t MemberOf(int32_t type, int32_t subtype) {
    switch (type) {
        case EVENT_CREATE: return 0;
        case EVENT_DESTROY: return 1;
        case EVENT_CLEANUP: return 2;
        case EVENT_STEP:
            return subtype == STEP_NORMAL ? 3 : subtype == STEP_BEGIN ? 4 : subtype == STEP_END ? 5 : -1;
        case EVENT_OTHER: return subtype == kOtherAsyncSystem ? 6 : subtype == kOtherBroadcast ? 7 : -1;
        default: return -1;
    }
}

bool HoldsMethod(const RValue* v) { return v->Kind() == KIND_OBJECT && v->pObj && JS_IsMethodObject(v->pObj); }

RValue ObjectValue(CScriptObject* object) {
    RValue v{};
    v.pObj = object;
    v.flags = 0;
    v.kind = KIND_OBJECT;
    return v;
}

// Calls a method held by `holder`'s member with `self`; a member that holds no method does
// nothing. The method runs with the given self: its bound self is cleared first. It runs as the
// event (type, subtype) of no object: event_type and an error's text name that event, not the last
// instance event that ran.
void CallMethodMember(CScriptObject* holder, const char* name, CScriptObject* self, int32_t type, int32_t subtype) {
    if (!holder || !self) return;
    RValue* cell = holder->GetMemberByKnownName(name);
    if (!cell || !HoldsMethod(cell)) return;
    auto* method = static_cast<CMethodObject*>(cell->pObj);
    RValue_Free(&method->boundSelf);
    RValue_SetReal(&method->boundSelf, 0);
    const EventContextScope context;
    EventContextScope::Enter({type, subtype, -1});
    try {
        JS_CallMethodMember(holder, cell, reinterpret_cast<CInstance*>(self), 0, nullptr);
    } catch (const PZVSLException& e) {
        Exception_HandleUncaught(e.value);
    }
}

bool Playing(const CSequenceInstance* instance) { return instance && !instance->paused && !instance->finished; }

// ---- object lists kept alive ----------------------------------------------------------------------

// Object values a list names, registered as roots of every collection; the count is what is live.
struct RootedValues {
    RValue* values = nullptr;
    int32_t count = 0, capacity = 0;
    bool registered = false;

    bool Add(CScriptObject* object) {
        if (!object) return true;
        if (!registered) registered = GC_AddValueArrayRoot(&values, &count);
        if (count == capacity) {
            const int32_t grown = capacity == 0 ? 8 : capacity * 2;
            if (grown <= capacity) return false;
            auto* bigger = static_cast<RValue*>(MM_ReAlloc(values, sizeof(RValue) * size_t(grown)));
            if (!bigger) return false;
            values = bigger;
            capacity = grown;
        }
        values[count++] = ObjectValue(object);
        return true;
    }
};

// ---- deferred create and clean-up ---------------------------------------------------------------

struct DeferredEvent {
    int32_t type;
    int32_t elementId;  // the instance's element when the event was asked for
};
struct Deferred {
    RootedValues instances;
    DeferredEvent* types = nullptr;
    int32_t typeCapacity = 0;
    int32_t next = 0;  // the first entry not run yet
    int32_t depth = 0;
};
Deferred s_Deferred;

// ---- pending keys ---------------------------------------------------------------------------------

// A passed key: the key, the sequence whose store held it (the key must still be there when it is
// dispatched: a script may have replaced the store's keys), the owner (element id, instance id or
// sequence instance index) and, for moments, the sequence instance.
struct PendingKey {
    CSequenceKeyframe* key;
    CSequence* sequence;
    CSequenceInstance* instance;
    int32_t owner;
    int32_t hint;  // the key's index in its store when it was collected
};

struct PendingList {
    PendingKey* items = nullptr;
    int32_t count = 0, capacity = 0;
    RootedValues alive;

    void Clear() {
        count = 0;
        alive.count = 0;
    }
    void Add(const PendingKey& k) {
        if (count == capacity) {
            const int32_t grown = capacity == 0 ? 1 : capacity * 2;
            if (grown <= capacity) return;
            auto* bigger = static_cast<PendingKey*>(MM_ReAlloc(items, sizeof(PendingKey) * size_t(grown)));
            if (!bigger) return;
            items = bigger;
            capacity = grown;
        }
        if (!alive.Add(k.key) || !alive.Add(k.sequence) || !alive.Add(k.instance)) return;
        items[count++] = k;
    }
};

PendingList s_Messages, s_Moments, s_SpriteMessages;
int32_t s_EventData = -1;

// The key still in the store it was collected from, or null.
CSequenceKeyframe* StillHeld(const CSequenceKeyframeStore* store, const PendingKey& k) {
    if (!store || !k.key) return nullptr;
    if (k.hint >= 0 && k.hint < store->count && store->keys[k.hint] == k.key) return k.key;
    for (int32_t i = 0; i < store->count; ++i)
        if (store->keys[i] == k.key) return k.key;
    return nullptr;
}

float FramesPerSecond() {
    const double fps = g_GameTimer.GetFPS();
    return std::isfinite(fps) && fps > 0 ? float(fps) : 0.0f;
}

// The passed keys of a store between two heads, appended to a list in the order they were passed.
void CollectPassed(PendingList& list, CSequenceKeyframeStore* store, CSequence* sequence, CSequenceInstance* instance,
                   int32_t owner, float fps, float speedFactor, bool factorIsScale, float direction, bool wrapped,
                   float previousHead, float head) {
    if (!store || store->count == 0 || !sequence) return;
    float speed = sequence->playbackSpeed;
    if (sequence->playbackSpeedType == 0) speed = fps > 0 ? float(double(speed) / double(fps)) : 0.0f;
    const float scaled = factorIsScale ? (speedFactor != 0 ? speed * speedFactor : speed) : speed * speedFactor;
    if (scaled < 0) direction = -direction;
    const float tolerance = scaled != 0 && std::isfinite(scaled) ? 1.0f / std::fabs(scaled) : 0.0f;
    int32_t first[2], last[2];
    store->FindKeyframesInRange(sequence->loopMode, first, last, true, wrapped ? 1 : 0, tolerance, sequence->length,
                                previousHead, head, direction);
    for (int32_t r = 0; r < 2; ++r) {
        if (first[r] < 0 || last[r] < 0) continue;
        const int32_t step = last[r] >= first[r] ? 1 : -1;
        for (int32_t i = first[r];; i += step) {
            if (i >= 0 && i < store->count)
                list.Add(PendingKey{store->keys[i], sequence, instance, owner, i});
            if (i == last[r]) break;
        }
    }
}

// One broadcast of a message: the map event_data reads, the playing sequences' member, then every
// instance with a broadcast event that exists when the broadcast starts.
void Broadcast(const char* eventType, int32_t owner, const char* message) {
    auto* map = new CDsMap();
    map->AddStringOrReal("event_type", eventType, 0);
    map->AddStringOrReal("element_id", nullptr, double(owner));
    map->AddStringOrReal("message", message, 0);
    const uint64_t serial = map->Serial();
    const int32_t index = DsMap_Publish(map);
    if (index < 0) {
        DsMap_Discard(map);
        return;
    }
    const int32_t outer = s_EventData;
    s_EventData = index;
    struct Restore {
        int32_t index, outer;
        uint64_t serial;
        ~Restore() {
            DsMap_DestroyIfSame(index, serial);
            s_EventData = outer;
        }
    } restore{index, outer, serial};
    SequenceManager_PerformEvent(EVENT_OTHER, kOtherBroadcast);
    Run_EventPass(EVENT_OTHER, kOtherBroadcast, [](CInstance* instance, void*) {
        PerformEvent_Instance(instance, instance, EVENT_OTHER, kOtherBroadcast);
    }, nullptr);
}

// Each message of each listed key, in order. The key's data is read again for every message: a
// handler may rewrite the key's messages.
void DispatchMessages(PendingList& list, const char* eventType) {
    for (int32_t i = 0; i < list.count; ++i) {
        const PendingKey k = list.items[i];
        for (int32_t m = 0;; ++m) {
            CSequenceKeyframe* key = StillHeld(k.sequence ? k.sequence->messageStore : nullptr, k);
            const CSequenceKeyframeData* data = key ? key->FirstData() : nullptr;
            if (!data || m >= data->eventCount || !data->events) break;
            Broadcast(eventType, k.owner, data->events[m] ? data->events[m] : "");
        }
    }
}

}  // namespace

// ---- event members ----------------------------------------------------------------------------------

void SequenceManager_PerformEvent(int32_t type, int32_t subtype) {
    const int32_t member = MemberOf(type, subtype);
    if (member < 0) return;
    if (type == EVENT_STEP) SequenceEvents_RunDeferred();
    for (int32_t i = 0;; ++i) {
        // The room, its list and the element are read again for every element: the last script
        // may have changed any of them.
        CRoom* room = Room_GetCurrent();
        if (!room || i >= room->sequenceElementCount) break;
        CLayerElement* e = Layer_FindElement(room, room->sequenceElements[i], nullptr);
        if (!e || e->kind != LAYER_ELEMENT_SEQUENCE) continue;
        CSequenceInstance* instance = SequenceManager_GetInstance(static_cast<CSequenceElement*>(e)->instanceId);
        if (!Playing(instance)) continue;
        CallMethodMember(instance->Sequence(), kSequenceEventMembers[member], instance, type, subtype);
    }
}

void SequenceManager_PerformInstanceEvent(CSequenceInstance* instance, int32_t type, int32_t subtype) {
    const int32_t member = MemberOf(type, subtype);
    if (member < 0 || !instance) return;
    CallMethodMember(instance->Sequence(), kSequenceEventMembers[member], instance, type, subtype);
}

void SequenceEvents_Defer(CSequenceInstance* instance, int32_t type) {
    Deferred& d = s_Deferred;
    if (!instance) return;
    if (d.instances.count == d.typeCapacity) {
        const int32_t grown = d.typeCapacity == 0 ? 8 : d.typeCapacity * 2;
        auto* bigger = static_cast<DeferredEvent*>(MM_ReAlloc(d.types, sizeof(DeferredEvent) * size_t(grown)));
        if (!bigger) return;
        d.types = bigger;
        d.typeCapacity = grown;
    }
    const int32_t at = d.instances.count;
    if (!d.instances.Add(instance)) return;
    d.types[at] = DeferredEvent{type, instance->elementId};
}

void SequenceEvents_RunDeferred() {
    Deferred& d = s_Deferred;
    ++d.depth;
    struct Leave {
        Deferred& d;
        ~Leave() {
            // Emptied only by the outermost run, once every entry ran (a script inside may have
            // added more, which this same loop took).
            if (--d.depth == 0 && d.next >= d.instances.count) d.next = d.instances.count = 0;
        }
    } leave{d};
    while (d.next < d.instances.count) {
        const int32_t at = d.next++;
        auto* instance = static_cast<CSequenceInstance*>(d.instances.values[at].pObj);
        const DeferredEvent event = d.types[at];
        // A clean-up runs after its instance left the table: it still reads the element it had.
        if (instance->index < 0) instance->elementId = event.elementId;
        SequenceManager_PerformInstanceEvent(instance, event.type, 0);
        if (instance->index < 0) instance->elementId = -1;
    }
}

void SequenceEvents_Clear() {
    s_Deferred.next = s_Deferred.instances.count = 0;
    s_Messages.Clear();
    s_Moments.Clear();
    s_SpriteMessages.Clear();
}

void SequenceElement_PerformDestroyEvent(CSequenceElement* element) {
    if (!element) return;
    CSequenceInstance* instance = SequenceManager_GetInstance(element->instanceId);
    if (!instance || instance->destroyEventRun) return;
    instance->destroyEventRun = true;
    SequenceManager_PerformInstanceEvent(instance, EVENT_DESTROY, 0);
}

// ---- passed keys ------------------------------------------------------------------------------------

int32_t Sequence_EventDataMap() { return s_EventData; }

void SequenceManager_ClearStepEvents() {
    s_Messages.Clear();
    s_Moments.Clear();
}

void SequenceInstance_CollectMessageEvents(CSequenceInstance* instance, CSequence* sequence, int32_t elementId,
                                           float fps) {
    if (!instance || !sequence) return;
    CollectPassed(s_Messages, sequence->messageStore, sequence, nullptr, elementId, fps, instance->speedScale, true,
                  instance->headDirection, instance->wrappedThisFrame, instance->lastHeadPosition,
                  instance->headPosition);
}

void SequenceInstance_CollectMomentEvents(CSequenceInstance* instance, CSequence* sequence, float fps) {
    if (!instance || !sequence) return;
    CollectPassed(s_Moments, sequence->momentStore, sequence, instance, instance->index, fps, instance->speedScale,
                  true, instance->headDirection, instance->wrappedThisFrame, instance->lastHeadPosition,
                  instance->headPosition);
}

void Sequence_CollectMessageEvents(CSequence* sequence, int32_t owner, float fps, float speedFactor, float direction,
                                   float previousHead, float head) {
    if (!sequence) return;
    CollectPassed(s_SpriteMessages, sequence->messageStore, sequence, nullptr, owner, fps, speedFactor, false,
                  direction, false, previousHead, head);
}

void SequenceManager_DispatchMessageEvents() { DispatchMessages(s_Messages, "sequence event"); }

void SequenceManager_DispatchMomentEvents() {
    for (int32_t i = 0; i < s_Moments.count; ++i) {
        const PendingKey k = s_Moments.items[i];
        // An instance whose element went (an earlier script destroyed it) plays no more moments.
        if (!k.instance || k.instance->index < 0) continue;
        CSequenceKeyframe* key = StillHeld(k.sequence ? k.sequence->momentStore : nullptr, k);
        CSequenceKeyframeData* data = key ? key->FirstData() : nullptr;
        // A moment runs in the sequences' update, just before the step: it counts as that step.
        if (data) CallMethodMember(data, "event", k.instance, EVENT_STEP, STEP_NORMAL);
    }
}

void Sequence_DispatchBroadcasts() {
    DispatchMessages(s_SpriteMessages, "sprite event");
    s_SpriteMessages.Clear();
}

void SpriteSequence_QueueMessages(CInstance* instance, float from, float to) {
    if (!instance) return;
    const CSprite* sprite = Sprite_Get(instance->spriteIndex);
    CSequence* sequence = sprite ? sprite->m_pSequence : nullptr;
    if (!sequence) return;
    Sequence_CollectMessageEvents(sequence, instance->id, FramesPerSecond(), instance->imageSpeed,
                                  instance->seqHeadDirection, from, to);
}

void GraphicKey_CollectSpriteMessages(const SequenceEvalValues* node, CSequenceInstance* instance, int32_t spriteIndex,
                                      const CSequenceKeyframeStore* store, float fps, float head, float lastHead,
                                      float direction) {
    constexpr uint8_t kImageIndexGiven = 0x8;
    const CSprite* sprite = Sprite_Get(spriteIndex);
    CSequence* own = sprite ? sprite->m_pSequence : nullptr;
    if (!own || !instance || !store || store->count == 0) return;
    if (node && (node->valueFlags & kImageIndexGiven)) return;
    // A head that did not move (a draw's re-evaluation) passes no key.
    if (head == lastHead) return;
    const int32_t k = store->FindActiveKey(head, own->length);
    if (k < 0 || Sprite_GetFrameCount(spriteIndex) < 2) return;
    const CSequenceKeyframe* key = store->keys[k];
    float duration = key->length;
    if (key->stretch) duration = (k + 1 < store->count ? store->keys[k + 1]->time : own->length) - key->time - 1;
    float u = std::fmax(head, key->time);
    u = std::fmin(u, key->time + duration);
    float p = u - key->time;
    if (own->playbackSpeedType == 1) p *= fps;
    const float L = own->length;
    switch (own->loopMode) {
        case 0:
            if (p <= 0) p = 0;
            else if (p >= L) p = L;
            break;
        case 1:
            if ((p < 0 || p >= L) && L > 0) p = std::fmod(std::fmod(p, L) + L, L);
            break;
        case 2:
            if ((p < 0 || p >= L) && L > 0) {
                const float a = std::fabs(p);
                const float whole = std::trunc(a / L);
                const float r = std::fmod(a, L);
                p = std::fmod(whole, 2.0f) == 0 ? r : L - r;
            }
            break;
        default: break;
    }
    if (!Sequence_FramesTrack(own)) return;
    Sequence_CollectMessageEvents(own, instance->index, fps, own->playbackSpeed, direction, lastHead, p);
}

// ---- sprite elements --------------------------------------------------------------------------------

int32_t SpriteSequence_FrameKeyCount(int32_t sprite) { return SpriteSequence_KeyframeCount(sprite); }

void SpriteSequence_FrameKey(int32_t sprite, int32_t index, float* time, float* length) {
    if (!SpriteSequence_Keyframe(sprite, index, time, length)) *time = *length = 0;
}

// ---- a room's sequences -----------------------------------------------------------------------------

void SequenceManager_AddRoomSequences(CRoom* room, const uint8_t* list) {
    if (!room || !list) return;
    uint32_t count;
    std::memcpy(&count, list, 4);
    if (count < 1) return;
    CLayer* layer = Layer_Create(room, 0, "Sequence");
    for (uint32_t i = 0; i < count; ++i) {
        int32_t index;
        std::memcpy(&index, list + 4 + 4 * size_t(i), 4);
        if (!g_SequenceManager.GetSequence(index)) continue;
        auto* e = static_cast<CSequenceElement*>(Layer_NewSequenceElement());
        e->sequence = index;
        e->instanceId = -1;
        e->x = e->y = 0;
        Layer_AddElement(room, layer, e, false);
    }
}
