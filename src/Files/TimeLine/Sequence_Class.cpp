// Construction, ownership and collector marking of the sequence objects; keyframe insertion and
// the play-head range searches of stores; the sequence and curve tables.
#include "Files/TimeLine/Sequence_Class.h"
#include "Files/TimeLine/Sequence_Play.h"
#include "Files/TimeLine/Sequence_Properties.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "Platform/GC.h"
#include "Platform/MemoryManager.h"
#include "Platform/MethodObject.h"

// Builds, frees and marks the objects that make up sequences, and keeps the slot tables that give
// sequences and curves their ids. Ownership has two modes: with the collector enabled, destructors
// free only plain memory and GCMark keeps the referenced objects alive; with it off, destructors
// delete the objects they own. Changes are pulled upward by stamp, as EnsureUpToDate runs Refresh
// and Refresh takes over the newest stamp found below. Keyframe data name a sequence or curve by
// slot index plus the slot's generation, so that a reused slot is not taken for its former holder.
// The play-head searches bisect, and depend on AddKeyframe keeping the keys sorted by time.
int32_t SequenceStampCounter = 1;
CSequenceManager g_SequenceManager;

// The CSequence constructor adds each of these names as a script member with the value -1.
const char* const kSequenceEventMembers[8] = {"event_create",     "event_destroy",      "event_clean_up",
                                              "event_step",       "event_step_begin",   "event_step_end",
                                              "event_async_system", "event_broadcast_message"};

// Asked again at each decision, so a destructor follows the collector's state at that moment and
// not the state when the object was made.
bool Sequence_CollectorOwns() { return g_GC.enabled != 0; }

// The caller owns the copy and gives it back with MM_Free. A null text and a failed allocation
// both return null.
char* Sequence_CopyText(const char* text) {
    if (!text) return nullptr;
    const size_t n = std::strlen(text);
    auto* copy = static_cast<char*>(MM_Alloc(n + 1));
    if (copy) std::memcpy(copy, text, n + 1);
    return copy;
}

namespace {

// Grows an array of pointers to hold one more, doubling from 1.
template <class T>
bool GrowPointers(T**& items, int32_t count, int32_t& capacity) {
    if (count < capacity) return true;
    // Capacities run 1, 2, 4, 8. The slot tables pass their capacity as the count too, which
    // forces a growth on each such call.
    const int32_t grown = capacity == 0 ? 1 : capacity * 2;
    auto* bigger = static_cast<T**>(MM_ReAlloc(items, sizeof(T*) * size_t(grown)));
    if (!bigger) return false;
    // The table code takes a null entry for a free slot, so the new part must not hold leftover
    // bytes.
    for (int32_t i = capacity; i < grown; ++i) bigger[i] = nullptr;
    // Written only after the allocation succeeded: on failure the caller still has its old pointer
    // and capacity.
    items = bigger;
    capacity = grown;
    return true;
}

// Accepts null, so the GCMark methods can pass optional links without testing them.
void Mark(CScriptObject* object) {
    if (object) GC_MarkObject(object, false);
}

}  // namespace

// ---- the base -----------------------------------------------------------------------------------

CSequenceBaseClass::CSequenceBaseClass(int32_t objectKind) : CScriptObject(0, KIND_UNSET) {
    Register(objectKind);
    // Both stamps start from the same fresh value, so whoever compares with an older stamp sees a
    // new object as changed.
    m_changeStamp = m_refreshStamp = SequenceStamp_Next();
}

CSequenceBaseClass::~CSequenceBaseClass() {
    if (gcSlot >= 0) GC_UnregisterObject(this);
}

// PrepareFree comes first because its overrides take a curve or a track out of the tables, which
// needs the object whole. Nothing may touch the object after the delete.
void CSequenceBaseClass::Free(bool flag) {
    PrepareFree();
    FreeMembers(this, flag, nullptr);
    delete this;
}

// Unlike Free this does not call PrepareFree, so no table is left from here.
void CSequenceBaseClass::FreeOnGCThread(bool flag, GCDeferredContext* context) {
    FreeMembers(this, flag, context);
    delete this;
}

// Refreshes at most once per value of the global stamp, then tells whether the object changed
// after the caller's stamp. With the global stamp at 9, an object refreshed at 7 is refreshed
// again; if its change stamp is then 8, a caller passing 5 gets true and one passing 8 gets false.
bool CSequenceBaseClass::EnsureUpToDate(int32_t stamp) {
    if (m_refreshStamp < SequenceStamp_Get()) {
        Refresh();
        m_refreshStamp = SequenceStamp_Get();
    }
    return stamp < m_changeStamp;
}

void SequenceObject_Delete(CSequenceBaseClass* object) {
    if (object) CScriptObject::Destroy(object, false);
}

// Takes away only the global root. The object is not deleted, and with the collector off nothing
// happens.
void SequenceObject_LeaveTable(CSequenceBaseClass* object) {
    if (object && Sequence_CollectorOwns()) ObjectSet_RemoveGlobal(object);
}

// The counterpart for objects without a table: deleted at once when the collector is off,
// otherwise left for it to reclaim.
void SequenceObject_Release(CSequenceBaseClass* object) {
    if (object && !Sequence_CollectorOwns()) SequenceObject_Delete(object);
}

// ---- curves -------------------------------------------------------------------------------------

CCurvePoint::CCurvePoint() : CSequenceBaseClass(OBJECT_KIND_CURVEPOINT) { SequenceObject_InitFace(this); }

CAnimationCurveChannel::CAnimationCurveChannel() : CSequenceBaseClass(OBJECT_KIND_ANIMCURVECHANNEL) {
    SequenceObject_InitFace(this);
}

CAnimationCurveChannel::~CAnimationCurveChannel() {
    if (!Sequence_CollectorOwns())
        for (int32_t i = 0; i < pointCount; ++i) SequenceObject_Delete(points[i]);
    // The arrays and the name are plain memory, not collector objects, so they are freed in both
    // modes.
    MM_Free(points);
    MM_Free(samples);
    MM_Free(name);
}

bool CAnimationCurveChannel::GCMark(uint32_t* reachable, int32_t capacity) {
    if (!CScriptObject::GCMark(reachable, capacity)) return false;
    for (int32_t i = 0; i < pointCount; ++i) Mark(points[i]);
    return true;
}

// Takes over the list itself, not a copy. It must come from the MM allocator, because the next
// SetPoints or the destructor frees it with MM_Free.
void CAnimationCurveChannel::SetPoints(CCurvePoint** list, int32_t count) {
    // The replaced points are dropped, never deleted here: a script or another channel may hold them.
    MM_Free(points);
    points = list;
    pointCount = count;
    // The collector is told of each new reference, as a channel it has already visited would
    // otherwise hide the points from it.
    for (int32_t i = 0; i < count; ++i) GC_WriteBarrier(this, points[i]);
    // The samples belong to the replaced points. A zero count discards them while the buffer is
    // kept.
    sampleCount = 0;
    MarkChanged();
}

CAnimationCurve::CAnimationCurve() : CSequenceBaseClass(OBJECT_KIND_ANIMCURVE) { SequenceObject_InitFace(this); }

CAnimationCurve::~CAnimationCurve() {
    if (!Sequence_CollectorOwns())
        for (int32_t i = 0; i < channelCount; ++i) SequenceObject_Delete(channels[i]);
    MM_Free(channels);
    MM_Free(name);
}

bool CAnimationCurve::GCMark(uint32_t* reachable, int32_t capacity) {
    if (!CScriptObject::GCMark(reachable, capacity)) return false;
    for (int32_t i = 0; i < channelCount; ++i) Mark(channels[i]);
    return true;
}

// The curve gives up its slot before it is freed, so the list is not left with a dangling pointer.
void CAnimationCurve::PrepareFree() {
    CurveList_ForgetSlot(this);
    CScriptObject::PrepareFree();
}

// The curve ends with the newest stamp among itself and its channels: a curve at 5 with channels
// at 9 and 7 ends at 9. The stamp is only raised here.
void CAnimationCurve::Refresh() {
    for (int32_t i = 0; i < channelCount; ++i)
        if (channels[i] && channels[i]->EnsureUpToDate(m_changeStamp) && channels[i]->m_changeStamp > m_changeStamp)
            m_changeStamp = channels[i]->m_changeStamp;
}

namespace {

// Puts a new curve in the lowest free slot, which becomes its id. A curve that is not `rooted` is
// kept alive only by what marks it, such as a track or keyframe data.
CAnimationCurve* AddToCurveList(bool rooted) {
    CSequenceManager& m = g_SequenceManager;
    // The generations must grow first, while the capacity is still the old one, since GrowPointers
    // raises it. In the other order, growing from 4 would make the second call fill entries 8 to
    // 15 and leave 4 to 7 unset. If only the generations grow, the capacity still bounds their use
    // and the next attempt fills the new part again.
    if (m.curveUsed == m.curveCapacity &&
        (!SequenceSlots_GrowGenerations(m.curveGenerations, m.curveCapacity, m.curveCapacity ? m.curveCapacity * 2 : 1) ||
         !GrowPointers(m.curves, m.curveCapacity, m.curveCapacity)))
        return nullptr;
    int32_t slot = 0;
    while (slot < m.curveCapacity && m.curves[slot]) ++slot;
    if (slot == m.curveCapacity) return nullptr;
    auto* curve = new CAnimationCurve;
    m.curves[slot] = curve;
    curve->id = slot;
    ++m.curveUsed;
    if (rooted && Sequence_CollectorOwns()) ObjectSet_AddGlobal(curve);
    return curve;
}

}  // namespace

CAnimationCurve* CurveList_Add() { return AddToCurveList(true); }

// Adds no global root: the caller has to attach the curve to something that marks it before the
// collector can run over it.
CAnimationCurve* CurveList_AddHeld() { return AddToCurveList(false); }

// An index outside the table, -1 included, gives null, so callers can pass the result of
// KeyframeData_CurveIndex unchecked.
CAnimationCurve* CurveList_Get(int32_t index) {
    const CSequenceManager& m = g_SequenceManager;
    return index >= 0 && index < m.curveCapacity ? m.curves[index] : nullptr;
}

// Compares addresses without reading the object, so it can be asked about a pointer whose object
// may already be freed. Null is in no slot and gives false.
bool CurveList_Contains(const CScriptObject* object) {
    const CSequenceManager& m = g_SequenceManager;
    for (int32_t i = 0; object && i < m.curveCapacity; ++i)
        if (m.curves[i] == object) return true;
    return false;
}

// Used while the curve is being freed. The slot must really hold this curve: its id alone could
// name a slot that has passed to another one.
void CurveList_ForgetSlot(CAnimationCurve* curve) {
    CSequenceManager& m = g_SequenceManager;
    if (curve && curve->id >= 0 && curve->id < m.curveCapacity && m.curves[curve->id] == curve) {
        m.curves[curve->id] = nullptr;
        --m.curveUsed;
        // Vacating the slot is what stops keyframe data that named this curve from matching the
        // slot's next holder.
        SequenceSlots_Vacate(m.curveGenerations, m.curveCapacity, curve->id);
        // CSequenceKeyframe::Refresh compares with this stamp to count the curve's departure as a
        // change of the key.
        m.curveLeftStamp = SequenceStamp_Next();
        curve->id = SEQUENCE_ID_GONE;
    }
}

// Searches by pointer instead of relying on the id, and has no break, so each slot that holds the
// curve is cleared, counted down and vacated.
void CurveList_Remove(CAnimationCurve* curve) {
    if (!curve || !CurveList_Contains(curve)) return;
    CSequenceManager& m = g_SequenceManager;
    for (int32_t i = 0; i < m.curveCapacity; ++i)
        if (m.curves[i] == curve) {
            m.curves[i] = nullptr;
            --m.curveUsed;
            SequenceSlots_Vacate(m.curveGenerations, m.curveCapacity, i);
            m.curveLeftStamp = SequenceStamp_Next();
        }
    curve->id = SEQUENCE_ID_GONE;
    // Comes last: without its root the curve lives only as long as something else marks it.
    SequenceObject_LeaveTable(curve);
}

void CurveList_Clear() {
    CSequenceManager& m = g_SequenceManager;
    for (int32_t i = 0; i < m.curveCapacity; ++i) {
        CAnimationCurve* curve = m.curves[i];
        if (!curve) continue;
        m.curves[i] = nullptr;
        --m.curveUsed;
        curve->id = SEQUENCE_ID_GONE;
        SequenceObject_LeaveTable(curve);
    }
    MM_Free(m.curves);
    m.curves = nullptr;
    // Emptied with the game: nothing that named a slot outlives it to be read again.
    MM_Free(m.curveGenerations);
    m.curveGenerations = nullptr;
    // The capacity has to drop to zero with the arrays, because CurveList_Get and
    // CurveList_Contains check nothing else before they index.
    m.curveUsed = m.curveCapacity = m.curveLoadedCount = 0;
}

// ---- keyframe data and keyframes ----------------------------------------------------------------


CSequenceKeyframeData::CSequenceKeyframeData(int32_t kind)
    : CSequenceBaseClass(OBJECT_KIND_KEYFRAMEDATA), dataKind(kind) {
    SequenceObject_InitFace(this);
    if (kind == SEQ_KEYS_MOMENT) {
        AddMemberReal("event", -1, 0);
    }
}

CSequenceKeyframeData::~CSequenceKeyframeData() {
    // Only the embedded curve belongs to the data. A list curve is named by index and stays with
    // the list.
    if (embeddedCurve && !Sequence_CollectorOwns()) SequenceObject_Delete(embeddedCurve);
    MM_Free(text);
    for (int32_t i = 0; i < eventCount; ++i) MM_Free(events[i]);
    MM_Free(events);
    MM_Free(scriptName);
}

bool CSequenceKeyframeData::GCMark(uint32_t* reachable, int32_t capacity) {
    if (!CScriptObject::GCMark(reachable, capacity)) return false;
    Mark(embeddedCurve);
    // What the data name keeps living while it is still theirs (a held curve has no other root).
    if (dataKind == SEQ_TRACK_SEQUENCE) Mark(KeyframeData_Sequence(this));
    if (dataKind == SEQ_TRACK_REAL || dataKind == SEQ_TRACK_COLOUR) Mark(KeyframeData_ListCurve(this));
    return true;
}

namespace {

// Gives 0 for an index outside the table, both when a name is recorded and when it is checked.
// Slots made before sealing also start at 0, so data may name a slot that does not exist yet.
uint32_t SlotGeneration(const uint32_t* generations, int32_t capacity, int32_t slot) {
    return generations && slot >= 0 && slot < capacity ? generations[slot] : 0;
}

}  // namespace

bool SequenceSlots_GrowGenerations(uint32_t*& generations, int32_t from, int32_t to) {
    if (to <= from) return true;
    auto* bigger = static_cast<uint32_t*>(MM_ReAlloc(generations, sizeof(uint32_t) * size_t(to)));
    if (!bigger) return false;
    // Slots made after sealing start at 1 and so do not match names recorded with 0. If data name
    // index 12 while the table has 8 slots, they match slot 12 when it is made before sealing, but
    // not when it is made after.
    const uint32_t fresh = g_SequenceManager.slotsSealed ? 1 : 0;
    for (int32_t i = from; i < to; ++i) bigger[i] = fresh;
    generations = bigger;
    return true;
}

// Ends the time in which a name may come before its object. Filling a slot leaves its generation
// alone, so a name given to an empty slot holds once the slot is filled; vacating the slots still
// empty here makes such names stale. Runs once, since a repeat would vacate slots again.
void SequenceSlots_Seal() {
    CSequenceManager& m = g_SequenceManager;
    if (m.slotsSealed) return;
    m.slotsSealed = true;
    for (int32_t i = 0; i < m.capacity; ++i)
        if (!m.sequences[i]) SequenceSlots_Vacate(m.sequenceGenerations, m.capacity, i);
    for (int32_t i = 0; i < m.curveCapacity; ++i)
        if (!m.curves[i]) SequenceSlots_Vacate(m.curveGenerations, m.curveCapacity, i);
}

// Index and generation have to be recorded together. Writing the index alone would compare the new
// slot with the generation of the old one.
void KeyframeData_NameSequence(CSequenceKeyframeData* d, int32_t index) {
    const CSequenceManager& m = g_SequenceManager;
    d->index = index;
    d->sequenceGeneration = SlotGeneration(m.sequenceGenerations, m.capacity, index);
}

void KeyframeData_NameCurve(CSequenceKeyframeData* d, int32_t index) {
    const CSequenceManager& m = g_SequenceManager;
    d->curveIndex = index;
    d->curveGeneration = SlotGeneration(m.curveGenerations, m.curveCapacity, index);
}

// Gives the recorded index while the slot still has the generation seen at naming, otherwise -1.
int32_t KeyframeData_SequenceIndex(const CSequenceKeyframeData* d) {
    const CSequenceManager& m = g_SequenceManager;
    // Only sequence data name a sequence: another kind's index (a sprite, an object) that a script
    // put in a sequence key through "channels" is no sequence.
    if (!d || d->dataKind != SEQ_TRACK_SEQUENCE || d->index == -1) return -1;
    return SlotGeneration(m.sequenceGenerations, m.capacity, d->index) == d->sequenceGeneration ? d->index : -1;
}

int32_t KeyframeData_CurveIndex(const CSequenceKeyframeData* d) {
    const CSequenceManager& m = g_SequenceManager;
    // Only real and colour data name a list curve. The -1 test stands before the generation test,
    // because "no curve" must not be looked up as a slot.
    if (!d || (d->dataKind != SEQ_TRACK_REAL && d->dataKind != SEQ_TRACK_COLOUR) || d->curveIndex == -1) return -1;
    return SlotGeneration(m.curveGenerations, m.curveCapacity, d->curveIndex) == d->curveGeneration ? d->curveIndex
                                                                                                     : -1;
}

// A stale name becomes -1, which GetSequence answers with null, so this needs no test of its own.
CSequence* KeyframeData_Sequence(const CSequenceKeyframeData* d) {
    return g_SequenceManager.GetSequence(KeyframeData_SequenceIndex(d));
}

CAnimationCurve* KeyframeData_ListCurve(const CSequenceKeyframeData* d) {
    return CurveList_Get(KeyframeData_CurveIndex(d));
}

bool CSequenceKeyframeData::HasCurve() const { return embeddedCurve != nullptr || KeyframeData_CurveIndex(this) != -1; }

// The map is deleted in both modes, but the keyframe data in it only when the collector is off.
void KeyframeChannelMap_Release(KeyframeChannelMap* map) {
    if (!map) return;
    if (!Sequence_CollectorOwns())
        for (auto& e : *map) SequenceObject_Delete(e.value);
    delete map;
}

CSequenceKeyframe::CSequenceKeyframe(int32_t kind)
    : CSequenceBaseClass(OBJECT_KIND_KEYFRAME), keyKind(kind), channels(new KeyframeChannelMap(1)) {
    // A constructor that throws runs no destructor of its own: what it made is given back here.
    try {
        SequenceObject_InitFace(this);
    } catch (...) {
        KeyframeChannelMap_Release(channels);
        channels = nullptr;
        throw;
    }
}

CSequenceKeyframe::~CSequenceKeyframe() {
    KeyframeChannelMap_Release(channels);
    channels = nullptr;
}

bool CSequenceKeyframe::GCMark(uint32_t* reachable, int32_t capacity) {
    if (!CScriptObject::GCMark(reachable, capacity)) return false;
    if (channels)
        for (auto& e : *channels) Mark(e.value);
    return true;
}

void CSequenceKeyframe::Refresh() {
    if (!channels) return;
    // Kept from before the loop, so that each source is measured against the same stamp even after
    // an earlier one has raised m_changeStamp.
    const int32_t since = m_changeStamp;
    for (auto& e : *channels) {
        CSequenceKeyframeData* d = e.value;
        if (!d) continue;
        // A key whose list curve left the list now evaluates without it: it changed when the curve
        // left, whichever curve a later refresh finds in the slot (real and colour keys alike).
        const bool listCurveNamed = (keyKind == SEQ_TRACK_REAL && !d->hasEmbeddedCurve) ||
                                    (keyKind == SEQ_TRACK_COLOUR && !d->embeddedCurve);
        // An index other than -1 that KeyframeData_CurveIndex turns into -1 is a stale name. A key
        // at stamp 5 whose curve left at 9 moves to 9; later refreshes leave it there, since 9 is
        // not greater than 9.
        if (listCurveNamed && d->curveIndex != -1 && KeyframeData_CurveIndex(d) == -1 &&
            g_SequenceManager.curveLeftStamp > m_changeStamp)
            m_changeStamp = g_SequenceManager.curveLeftStamp;
        // The data themselves (a script's write marks them) and the curve the track samples for
        // them, embedded or listed: a change to either is a change of what the key plays.
        Follow(d, since);
        if (keyKind != SEQ_TRACK_REAL && keyKind != SEQ_TRACK_COLOUR) continue;
        // Real keys go by the flag and colour keys by the pointer. A real key with the flag set
        // but no embedded curve therefore follows none, not even a listed one.
        const bool embedded = keyKind == SEQ_TRACK_REAL ? d->hasEmbeddedCurve != 0 : d->embeddedCurve != nullptr;
        if (CAnimationCurve* curve = embedded ? d->embeddedCurve : KeyframeData_ListCurve(d)) Follow(curve, since);
    }
}

// Both tests are needed. With `since` 5, a first source at 9 raises the key to 9; a second at 7 is
// newer than 5 but must not pull the key back to 7.
void CSequenceKeyframe::Follow(CSequenceBaseClass* source, int32_t since) {
    if (source->EnsureUpToDate(since) && source->m_changeStamp > m_changeStamp) m_changeStamp = source->m_changeStamp;
}

// First in the order the map yields its entries, which need not be the lowest channel number.
CSequenceKeyframeData* CSequenceKeyframe::FirstData() const {
    if (channels)
        for (auto& e : *channels)
            if (e.value) return e.value;
    return nullptr;
}

CSequenceKeyframeData* CSequenceKeyframe::Data(int32_t channel) const {
    return channels ? channels->Get(channel, nullptr) : nullptr;
}

// ---- stores -------------------------------------------------------------------------------------

CSequenceKeyframeStore::CSequenceKeyframeStore(int32_t kind)
    : CSequenceBaseClass(OBJECT_KIND_KEYFRAMESTORE), storeKind(kind) {
    KeyframeStore_InitFace(this);
}

CSequenceKeyframeStore::~CSequenceKeyframeStore() {
    if (!Sequence_CollectorOwns()) {
        for (int32_t i = 0; i < count; ++i) SequenceObject_Delete(keys[i]);
        if (keyframesAccessor) CScriptObject::Destroy(keyframesAccessor, false);
    }
    MM_Free(keys);
}

bool CSequenceKeyframeStore::GCMark(uint32_t* reachable, int32_t cap) {
    if (!CScriptObject::GCMark(reachable, cap)) return false;
    for (int32_t i = 0; i < count; ++i) Mark(keys[i]);
    return true;
}

void CSequenceKeyframeStore::Refresh() {
    const int32_t since = m_changeStamp;
    // Entries below `count` are used without a null test, so whatever fills the array must keep
    // them non-null, as AddKeyframe does.
    for (int32_t i = 0; i < count; ++i)
        if (keys[i]->EnsureUpToDate(since) && keys[i]->m_changeStamp > m_changeStamp) m_changeStamp = keys[i]->m_changeStamp;
}

// Inserts a key in time order and returns 1, after which the key owns `channels`. It returns 0 for
// a time that is not finite, a time already taken or a failed growth, and the map then stays with
// the caller.
int CSequenceKeyframeStore::AddKeyframe(bool stretch, bool disabled, KeyframeChannelMap* channels, float time,
                                        float length) {
    // A key at no finite time has no place in the order the searches bisect: refused.
    if (!std::isfinite(time)) return 0;
    // Keys mostly arrive in time order: a time past the last key's needs no search.
    int32_t at = count;
    // A time equal to the last key's also goes through the search, so that the duplicate is caught
    // below.
    if (count > 0 && !(time > keys[count - 1]->time)) {
        // With keys at 0, 10 and 20, time 15 ends at position 2 and is inserted there. Time 10
        // also ends at 2, and the test of key 1 then finds it taken.
        int32_t lo = 0, hi = count;  // the first key later than time
        while (lo < hi) {
            const int32_t mid = lo + (hi - lo) / 2;
            if (keys[mid]->time > time) hi = mid;
            else lo = mid + 1;
        }
        at = lo;
        // Keys before `at` are not later than the time and the order is strict, so a duplicate can
        // only be the one just before.
        if (at > 0 && keys[at - 1]->time == time) return 0;
    }
    // The key is made before the store changes: a `new` that throws (memory ran out) leaves the
    // store as it was and the channels still the caller's.
    auto* key = new CSequenceKeyframe(storeKind);
    if (!GrowPointers(keys, count, capacity)) {
        SequenceObject_Delete(key);
        return 0;
    }
    // GrowPointers has made room for one more. When the key goes last the moved size is zero.
    std::memmove(keys + at + 1, keys + at, sizeof(CSequenceKeyframe*) * size_t(count - at));
    ++count;
    key->time = time;
    key->length = length;
    key->stretch = stretch;
    key->disabled = disabled;
    if (channels) {
        // The map made by the key's constructor is replaced. With null `channels` the key keeps
        // that one.
        delete key->channels;
        key->channels = channels;
        // The data were put in the map before this key owned it, so the collector is told of each
        // one now.
        for (auto& e : *channels) GC_WriteBarrier(key, e.value);
    }
    keys[at] = key;
    GC_WriteBarrier(this, key);
    key->MarkChanged();
    MarkChanged();
    return 1;
}

// A stretched key lasts until the next key starts, and the last one without end. A plain key at 0
// with length 5 ends at 5 even if the next starts at 10.
float CSequenceKeyframeStore::KeyEnd(int32_t i) const {
    const CSequenceKeyframe* k = keys[i];
    if (!k->stretch) return k->time + k->length;
    return i + 1 < count ? keys[i + 1]->time : __builtin_inff();
}

// The end is exclusive, so where one key ends as the next begins only the later one covers that
// time.
bool CSequenceKeyframeStore::Covers(int32_t i, float x) const { return keys[i]->time <= x && x < KeyEnd(i); }

// Bisects for the key that covers the play head and gives -1 in a gap. With keys at 0, 10, 20 and
// 30 of length 5, head 27 narrows to key 2, which ends at 25, so the result is -1.
int32_t CSequenceKeyframeStore::FindActiveKey(float head, float length) const {
    if (count <= 0) return -1;
    int32_t lo = 0, hi = count, mid = count / 2;
    while (lo != mid) {
        if (Covers(mid, head)) return mid;
        if (head < keys[mid]->time) hi = mid;
        else lo = mid;
        mid = (lo + hi) / 2;
    }
    if (Covers(lo, head)) return lo;
    // With the head exactly at the sequence's end, a last key that also ends there still counts,
    // although Covers excludes its end. At length 60, a key at 50 with length 10 stays active at
    // head 60.
    if (lo == count - 1 && head == length && KeyEnd(lo) == length) return lo;
    return -1;
}

namespace {

// The index of the last key whose time is <= x (inclusive) or < x, -1 when none; keys sorted.
int32_t LastAtOrBefore(const CSequenceKeyframeStore& s, float x, bool inclusive) {
    // With times 0, 10 and 20 and x = 10, the inclusive search gives 1 and the exclusive one 0.
    int32_t lo = 0, hi = s.count;  // answer in [lo - 1, hi - 1]
    while (lo < hi) {
        const int32_t mid = (lo + hi) / 2;
        const float t = s.keys[mid]->time;
        if (inclusive ? t <= x : t < x) lo = mid + 1;
        else hi = mid;
    }
    return lo - 1;
}

}  // namespace

// Finds the keys met by one straight move of the play head. Indices come in play order, so `first`
// is the larger when `from` is greater than `to`. On false the outputs are left as they were.
bool CSequenceKeyframeStore::FindIndexRange(int32_t* first, int32_t* last, bool atEndInclusive, float from, float to,
                                            float delta, float endMark) const {
    if (count <= 0) return false;
    const float hi = from > to ? from : to;
    const float lo = from > to ? to : from;
    bool loInclusive, hiInclusive;
    // The edge the move leaves from is included and the edge it reaches is left to the next move.
    // Going 0 to 10 and then 10 to 20, a key at 10 is met by the second move only.
    if (delta > 0) {
        loInclusive = true;
        // Arriving at the end mark can include that edge as well, since no later move may start
        // from it. Backward play does the same at 0.
        hiInclusive = atEndInclusive && hi == endMark;
    } else {
        hiInclusive = true;
        loInclusive = atEndInclusive && lo == 0;
    }
    const float firstTime = keys[0]->time;
    // The keys are sorted, so if the first one starts beyond the range no key can be in it.
    if (hiInclusive ? firstTime > hi : firstTime >= hi) return false;
    const CSequenceKeyframe* lastKey = keys[count - 1];
    const float lastEnd = lastKey->time + lastKey->length;
    if (!lastKey->stretch && (loInclusive ? lastEnd < lo : lastEnd <= lo)) return false;
    // A key that started before the range still counts if its length reaches into it, so the
    // search begins with the last key starting at or before the low edge.
    int32_t f = LastAtOrBefore(*this, lo, true);
    if (f < 0) {
        f = 0;
    } else {
        const float end = keys[f]->time + keys[f]->length;
        // For keys at 0 and 10 of length 5 and a forward move from 7 to 12, key 0 ended at 5 and
        // is skipped, leaving key 1 as both first and last.
        if (loInclusive ? end < lo : end <= lo) ++f;
    }
    const int32_t l = LastAtOrBefore(*this, hi, hiInclusive);
    // The range lies in a gap. With the same keys, a move from 6 to 9 gives f = 1 and l = 0.
    if (l < f) return false;
    if (from > to) {
        *first = l;
        *last = f;
    } else {
        *first = f;
        *last = l;
    }
    return true;
}

// Splits a step of the play head into one or two straight moves. Entry 0 holds the move up to a
// wrap or turn and entry 1 the move after it; an entry stays -1 where nothing was searched or
// found.
bool CSequenceKeyframeStore::FindKeyframesInRange(int32_t loopMode, int32_t first[2], int32_t last[2],
                                                  bool atEndInclusive, int32_t forceWrap, float inverseSpeed,
                                                  float length, float previous, float now, float delta) const {
    first[0] = first[1] = last[0] = last[1] = -1;
    // Only the lowest bit of `forceWrap` counts here.
    const bool wrap = (forceWrap & 1) != 0;
    bool found = false;
    switch (loopMode) {
        case 0: return FindIndexRange(&first[0], &last[0], atEndInclusive, previous, now, delta, length);
        case 1:
            // The head moved the way `delta` points and no wrap is forced, so one range covers the
            // step.
            if ((delta > 0 && !wrap && now >= previous) || (delta <= 0 && !wrap && now <= previous))
                return FindIndexRange(&first[0], &last[0], atEndInclusive, previous, now, delta, length);
            if (delta > 0) {
                // A step that starts at the very end skips the first part, because the step that
                // arrived there already included the end. Otherwise, with length 60, going from 55
                // to 5 searches 55 to 60 and then 0 to 5.
                if (!(atEndInclusive && previous == length))
                    found |= FindIndexRange(&first[0], &last[0], atEndInclusive, previous, length, delta, length);
                found |= FindIndexRange(&first[1], &last[1], atEndInclusive, 0, now, delta, length);
            } else {
                if (!(atEndInclusive && previous == 0))
                    found |= FindIndexRange(&first[0], &last[0], atEndInclusive, previous, 0, delta, length);
                found |= FindIndexRange(&first[1], &last[1], atEndInclusive, length, now, delta, length);
            }
            return found;
        case 2: {
            // The shortest move still taken as a straight one. At inverse speed 1 this is 0.99:
            // going from 3 to 5 is one range, while 3 to 3.5 with positive `delta` is treated as a
            // turn at 0, searched as 3 to 0 and then 0 to 3.5.
            const float r = inverseSpeed > 0 ? 0.99f / inverseSpeed : 0.0f;
            if (delta > 0) {
                if (!wrap && now >= previous && now - previous >= r)
                    return FindIndexRange(&first[0], &last[0], false, previous, now, delta, -1);
                // Before the turn the head moved the other way, hence `-delta`. The turning point
                // is excluded from this part and included as the start of the next one.
                if (!(atEndInclusive && previous <= 0))
                    found |= FindIndexRange(&first[0], &last[0], false, previous, 0, -delta, -1);
                found |= FindIndexRange(&first[1], &last[1], atEndInclusive, 0, now, delta, length);
            } else {
                if (!wrap && now <= previous && previous - now >= r)
                    return FindIndexRange(&first[0], &last[0], false, previous, now, delta, -1);
                // The same turn mirrored: forward play up to `length`, then backward from there to
                // `now`.
                if (!(atEndInclusive && previous >= length))
                    found |= FindIndexRange(&first[0], &last[0], false, previous, length, -delta, -1);
                found |= FindIndexRange(&first[1], &last[1], atEndInclusive, length, now, delta, length);
            }
            return found;
        }
        default: return false;
    }
}

// ---- tracks -------------------------------------------------------------------------------------

CSequenceTrack::CSequenceTrack() : CSequenceBaseClass(OBJECT_KIND_SEQUENCETRACK) {
    CSequenceManager& m = g_SequenceManager;
    if (!m.trackIdMap) m.trackIdMap = new IntHashMap<CSequenceTrack*>(128);
    trackId = m.trackIdCounter++;
    // The map holds a bare pointer, so the entry has to be removed before the track is freed;
    // LeaveTablesAndCurves does that.
    m.trackIdMap->Insert(trackId, this);
    // A link that named this id while no track had it can now resolve, so ends remembered as open
    // need another look.
    SequenceTrack_LinksChanged();
    className = "SequenceTrack";
}

void CSequenceTrack::LeaveTablesAndCurves() {
    // Reached from PrepareFree, from the destructor and from AbandonSubTracks, but the work must
    // be done once.
    if (m_leftTables) return;
    m_leftTables = true;
    CSequenceManager& m = g_SequenceManager;
    for (int32_t i = 0; i < curveCount; ++i) {
        CAnimationCurve* curve = curves[i];
        curves[i] = nullptr;
        // A curve still in the list is alive; one that left it may already be freed (the collector
        // frees a dead track and its dead curves in one sweep), so it is not touched. A listed one
        // leaves the list as animcurve_destroy takes it out: every slot, its id, its root.
        if (curve && CurveList_Contains(curve)) CurveList_Remove(curve);
    }
    curveCount = 0;
    // Only this track's own entry: after a restart the id may name a track of the next game.
    if (m.trackIdMap && m.trackIdMap->Get(trackId, nullptr) == this) {
        m.trackIdMap->Delete(trackId);
        // Other tracks may remember this one as the end of their link chain. Cutting the links
        // voids those pointers before the track goes away.
        SequenceTrack_LinksCut();
    }
}

CSequenceTrack::~CSequenceTrack() {
    const bool owner = !Sequence_CollectorOwns();
    // With the collector on, the destructor stays out of the tables and curves; that work belongs
    // to PrepareFree.
    if (owner) LeaveTablesAndCurves();
    MM_Free(curves);
    if (tags) {
        // Tags are plain objects that the collector does not know, so they are deleted in both
        // modes.
        for (auto& e : *tags) delete e.value;
        delete tags;
    }
    if (owner) {
        // The sub-tracks a script nested may go any depth: they are taken off one by one, each
        // track's own sub-tracks detached before it is deleted, so no destructor reaches another.
        std::vector<CSequenceTrack*> pending;
        for (CSequenceTrack* t = lastSub; t; t = t->prev) {
            t->parent = nullptr;
            pending.push_back(t);
        }
        firstSub = lastSub = nullptr;
        while (!pending.empty()) {
            CSequenceTrack* t = pending.back();
            pending.pop_back();
            for (CSequenceTrack* sub = t->lastSub; sub; sub = sub->prev) {
                sub->parent = nullptr;
                pending.push_back(sub);
            }
            t->firstSub = t->lastSub = nullptr;
            SequenceObject_Delete(t);
        }
        SequenceObject_Delete(store);
    }
    MM_Free(name);
}

void CSequenceTrack::PrepareFree() {
    LeaveTablesAndCurves();
    CScriptObject::PrepareFree();
}

bool CSequenceTrack::GCMark(uint32_t* reachable, int32_t capacity) {
    if (!CScriptObject::GCMark(reachable, capacity)) return false;
    for (int32_t i = 0; i < curveCount; ++i) Mark(curves[i]);
    Mark(parent);
    Mark(sequence);
    // From both ends: a list a script cut still keeps every track either end reaches.
    for (CSequenceTrack* t = lastSub; t; t = t->prev) Mark(t);
    for (CSequenceTrack* t = firstSub; t; t = t->next) Mark(t);
    Mark(prev);
    Mark(next);
    Mark(store);
    // A linked track plays the store of its chain's end, which therefore has to stay alive with
    // it. The call may walk the chain and rewrite the remembered ends while marking.
    if (CSequenceTrack* end = LinkEnd()) {
        Mark(end);
        Mark(end->GetOwnKeyframeStore());
    }
    // A linked track reads its target's, but its own fields take writes all the same: whatever a
    // setter can store here is kept.
    Mark(mask);
    Mark(subject);
    return true;
}

void CSequenceTrack::InitProperties() { SequenceObject_InitFace(this); }

bool CSequenceTrack::HasTag(int32_t tagKind) const { return tags && tags->Contains(tagKind); }

const TrackTag* CSequenceTrack::Tag(int32_t tagKind) const { return tags ? tags->Get(tagKind, nullptr) : nullptr; }

bool CSequenceTrack::LinkEndKnown() const {
    const CSequenceManager& m = g_SequenceManager;
    // A cut may have broken any chain, so it voids each remembered end, open or closed.
    if (m_linkCutEpoch != m.linkCutEpoch) return false;
    // An open end stands behind a link naming no track. A new track may take that id, so the
    // answer holds only until the grow epoch moves.
    if (m_linkOpen) return m_linkGrowEpoch == m.linkGrowEpoch;
    // A closed end stays the end until it gains a link itself.
    return !m_linkEnd || !m_linkEnd->HasTag(TRACK_TAG_LINK);
}

// Gives the track whose own store is played. If track 5 links to 6 and 6 to 7, which has no link,
// all three remember 7. A track without a link is its own end, and null means the chain is a
// cycle.
CSequenceTrack* CSequenceTrack::LinkEnd() {
    if (LinkEndKnown()) return m_linkEnd;
    CSequenceManager& m = g_SequenceManager;
    // When the counter wraps round to 0 it is raised again, because 0 marks a track as being on no
    // walk.
    const uint32_t walk = ++m.linkWalk ? m.linkWalk : ++m.linkWalk;
    // Follow the chain to its end, a track whose end is known, a link naming no track, or a track
    // met before on this walk (a cycle); every track passed then remembers the answer, so each
    // chain is walked once however many tracks share it.
    CSequenceTrack* end = nullptr;
    bool open = false;
    for (CSequenceTrack* t = this;;) {
        if (t != this && t->LinkEndKnown()) {
            end = t->m_linkEnd;
            open = t->m_linkOpen;
            break;
        }
        if (t->m_linkWalk == walk) break;  // a cycle: no end
        t->m_linkWalk = walk;
        const TrackTag* link = t->Tag(TRACK_TAG_LINK);
        CSequenceTrack* target = link ? m.FindTrack(link->linkedId) : nullptr;
        if (!target) {
            end = t;
            // The end is open when it has a link whose target does not exist, and closed when it
            // has no link.
            open = link != nullptr;
            break;
        }
        t = target;
    }
    for (CSequenceTrack* t = this; t && t->m_linkWalk == walk;) {
        // Clearing the mark also ends this second pass in a cycle, since a track already handled
        // no longer matches `walk`. A track whose end was known beforehand was not marked and
        // stops it too.
        t->m_linkWalk = 0;
        t->m_linkEnd = end;
        t->m_linkOpen = open;
        t->m_linkCutEpoch = m.linkCutEpoch;
        t->m_linkGrowEpoch = m.linkGrowEpoch;
        const TrackTag* link = t->Tag(TRACK_TAG_LINK);
        t = link ? m.FindTrack(link->linkedId) : nullptr;
    }
    return end;
}

// Null both for a cycle and for an end that has no store, so callers must test the result.
CSequenceKeyframeStore* CSequenceTrack::GetKeyframeStore() {
    CSequenceTrack* end = LinkEnd();
    return end ? end->GetOwnKeyframeStore() : nullptr;
}

int32_t CSequenceTrack::GetNumKeyframes() {
    CSequenceKeyframeStore* s = GetKeyframeStore();
    return s ? s->GetCount() : 0;
}

CAnimationCurve* CSequenceTrack::FindCurve(int32_t id) const {
    for (int32_t i = 0; i < curveCount; ++i)
        if (curves[i] && curves[i]->id == id) return curves[i];
    return nullptr;
}

// A null curve or a failed growth leaves the track as it was.
void CSequenceTrack::AddCurve(CAnimationCurve* curve) {
    if (!curve || !GrowPointers(curves, curveCount, curveCapacity)) return;
    curves[curveCount++] = curve;
    curve->heldByTrack = true;
    GC_WriteBarrier(this, curve);
}

// The sub-track must not be in another list, as its links are simply overwritten.
void CSequenceTrack::AppendSubTrack(CSequenceTrack* sub) {
    sub->parent = this;
    sub->prev = lastSub;
    sub->next = nullptr;
    if (lastSub) lastSub->next = sub;
    else firstSub = sub;
    lastSub = sub;
    // Both directions are reported, because parent and sub-track each mark the other.
    GC_WriteBarrier(this, sub);
    GC_WriteBarrier(sub, this);
}

// Takes the whole subtree out of the id map and its curves out of the curve list without deleting
// a track. The sibling links are left intact, and the loop depends on them.
void CSequenceTrack::AbandonSubTracks() {
    for (CSequenceTrack* sub = firstSub; sub; sub = sub->next) {
        sub->parent = nullptr;
        sub->LeaveTablesAndCurves();
        sub->AbandonSubTracks();
    }
}

CSequenceParameterTrack::~CSequenceParameterTrack() {
    for (int32_t i = 0; i < rowCount; ++i) MM_Free(rows[i]);
    MM_Free(rows);
    MM_Free(sampleCounts);
    MM_Free(sampleCapacities);
}

void CSequenceRealTrack::InitProperties() { SequenceObject_InitFace(this); }
void CSequenceColourTrack::InitProperties() { SequenceObject_InitFace(this); }

namespace {

class CSequenceClipMaskTrack : public CSequenceTrack {
public:
    void InitProperties() override { SequenceObject_InitFace(this); }
};

// Group, clip-mask, mask and subject tracks hold no keys of their own.
bool KindHasStore(int32_t kind) {
    switch (kind) {
        case SEQ_TRACK_GRAPHIC: case SEQ_TRACK_AUDIO: case SEQ_TRACK_REAL: case SEQ_TRACK_COLOUR:
        case SEQ_TRACK_BOOL: case SEQ_TRACK_STRING: case SEQ_TRACK_SEQUENCE: case SEQ_TRACK_SPRITEFRAMES:
        case SEQ_TRACK_INSTANCE: case SEQ_TRACK_TEXT: return true;
        default: return false;
    }
}

}  // namespace

CSequenceTrack* SequenceTrack_New(int32_t kind) {
    CSequenceTrack* t;
    switch (kind) {
        case SEQ_TRACK_REAL: t = new CSequenceRealTrack; break;
        case SEQ_TRACK_COLOUR: t = new CSequenceColourTrack; break;
        case SEQ_TRACK_CLIPMASK: t = new CSequenceClipMaskTrack; break;
        case SEQ_TRACK_GRAPHIC: case SEQ_TRACK_AUDIO: case SEQ_TRACK_BOOL: case SEQ_TRACK_STRING:
        case SEQ_TRACK_SEQUENCE: case SEQ_TRACK_CLIPMASK_MASK: case SEQ_TRACK_CLIPMASK_SUBJECT: case SEQ_TRACK_GROUP:
        case SEQ_TRACK_SPRITEFRAMES: case SEQ_TRACK_INSTANCE: case SEQ_TRACK_TEXT: t = new CSequenceTrack; break;
        default: return nullptr;
    }
    t->kind = kind;
    if (KindHasStore(kind)) {
        t->store = new CSequenceKeyframeStore(kind);
        GC_WriteBarrier(t, t->store);
    }
    // Called after construction, since a virtual call inside the CSequenceTrack constructor would
    // not reach the derived class. Kind and store are set by then.
    t->InitProperties();
    return t;
}

// ---- evaluation nodes ---------------------------------------------------------------------------

CSequenceEvalNode::CSequenceEvalNode() : CSequenceBaseClass(OBJECT_KIND_EVALNODE) { SequenceObject_InitFace(this); }

bool CSequenceEvalNode::GCMark(uint32_t* reachable, int32_t capacity) {
    if (!CScriptObject::GCMark(reachable, capacity)) return false;
    Mark(track);
    Mark(nestedSequence);
    Mark(nextSibling);
    Mark(parentNode);
    Mark(firstChild);
    return true;
}

// ---- sequences ----------------------------------------------------------------------------------

CSequence::CSequence()
    : CSequenceBaseClass(OBJECT_KIND_SEQUENCE), messageStore(nullptr), momentStore(nullptr), eventScripts(nullptr) {
    // A constructor that throws (memory ran out) runs no destructor of its own: what it made is
    // given back here, as the destructor would.
    try {
        messageStore = new CSequenceKeyframeStore(SEQ_KEYS_MESSAGE);
        momentStore = new CSequenceKeyframeStore(SEQ_KEYS_MOMENT);
        eventScripts = new IntHashMap<int32_t>(128);
        SequenceObject_InitFace(this);
        for (const char* member : kSequenceEventMembers) AddMemberReal(member, -1, 0);
    } catch (...) {
        // With the collector on, the stores are left for it to reclaim.
        if (!Sequence_CollectorOwns()) {
            if (messageStore) SequenceObject_Delete(messageStore);
            if (momentStore) SequenceObject_Delete(momentStore);
        }
        delete eventScripts;
        throw;
    }
    GC_WriteBarrier(this, messageStore);
    GC_WriteBarrier(this, momentStore);
}

CSequence::~CSequence() {
    if (!Sequence_CollectorOwns()) {
        SequenceObject_Delete(messageStore);
        SequenceObject_Delete(momentStore);
        for (CSequenceTrack* t = lastTrack; t;) {
            // Read before the track is deleted. Clearing `sequence` keeps the track from pointing
            // at a sequence that is itself being destroyed.
            CSequenceTrack* previous = t->prev;
            t->sequence = nullptr;
            SequenceObject_Delete(t);
            t = previous;
        }
    }
    delete eventScripts;
    MM_Free(name);
}

bool CSequence::GCMark(uint32_t* reachable, int32_t capacity) {
    if (!CScriptObject::GCMark(reachable, capacity)) return false;
    Mark(messageStore);
    Mark(momentStore);
    for (CSequenceTrack* t = lastTrack; t; t = t->prev) Mark(t);
    for (CSequenceTrack* t = firstTrack; t; t = t->next) Mark(t);
    return true;
}

// A null parent with a sequence set makes this a top-level track. As with sub-tracks, the old
// sibling links are overwritten.
void CSequence::AppendTrack(CSequenceTrack* track) {
    track->parent = nullptr;
    track->sequence = this;
    track->prev = lastTrack;
    track->next = nullptr;
    if (lastTrack) lastTrack->next = track;
    else firstTrack = track;
    lastTrack = track;
    GC_WriteBarrier(this, track);
    GC_WriteBarrier(track, this);
}

namespace {

// The keyframe data of a key ordered by channel number.
void DataByChannel(const CSequenceKeyframe* key, std::vector<CSequenceKeyframeData*>& out) {
    out.clear();
    if (!key || !key->channels) return;
    for (auto& e : *key->channels)
        if (e.value) out.push_back(e.value);
    std::stable_sort(out.begin(), out.end(),
                     [](const CSequenceKeyframeData* a, const CSequenceKeyframeData* b) { return a->channel < b->channel; });
}

}  // namespace

// Lists the distinct object indices used by the instance tracks of this sequence and the sequences
// nested in it, in walk order. The caller frees the array with MM_Free; with nothing found, or no
// memory, the result is null and the count 0.
int32_t* CSequence::ListObjects(int32_t* count) const {
    std::vector<int32_t> found;
    std::unordered_set<int32_t> known;
    // Scripts can link tracks and sequences into cycles (a sequence track naming its own sequence,
    // a mask track holding its clip-mask track): each is walked once, and the walk keeps its own
    // stack, so neither a cycle nor a deep tree can run it away.
    std::unordered_set<const void*> walked;
    std::vector<const CSequenceTrack*> pending;  // popped from the back: pushed in reverse order
    std::vector<const CSequenceTrack*> children;
    std::vector<CSequenceKeyframeData*> data;
    auto pushTracksOf = [&](const CSequence* s) {
        if (!s || !walked.insert(s).second) return;
        // From the first top-level track to the last, so the last is popped first.
        for (const CSequenceTrack* t = s->firstTrack; t; t = t->next) pending.push_back(t);
    };
    pushTracksOf(this);
    while (!pending.empty()) {
        const CSequenceTrack* t = pending.back();
        pending.pop_back();
        // Null can be on the stack, because a clip-mask track pushes its mask and subject without
        // testing them.
        if (!t || !walked.insert(t).second) continue;
        children.clear();
        // Reads the track's own store and not that of its link end, so a linked track adds nothing
        // from its target here.
        CSequenceKeyframeStore* store = t->store;
        if (store && (t->kind == SEQ_TRACK_INSTANCE || t->kind == SEQ_TRACK_SEQUENCE)) {
            for (int32_t k = 0; k < store->count; ++k) {
                DataByChannel(store->keys[k], data);
                for (CSequenceKeyframeData* d : data) {
                    if (t->kind == SEQ_TRACK_INSTANCE) {
                        if (d->index != -1 && known.insert(d->index).second) found.push_back(d->index);
                    } else if (const CSequence* nested = KeyframeData_Sequence(d)) {
                        if (walked.count(nested)) continue;
                        // Marked as soon as its tracks are queued, so a second key naming the same
                        // sequence does not queue them again.
                        walked.insert(nested);
                        // Walked right after this track, before its own children, last track first.
                        for (const CSequenceTrack* n = nested->lastTrack; n; n = n->prev) children.push_back(n);
                    }
                }
            }
        }
        if (t->kind == SEQ_TRACK_CLIPMASK) {
            children.push_back(t->mask);
            children.push_back(t->subject);
        }
        for (const CSequenceTrack* sub = t->firstSub; sub; sub = sub->next) children.push_back(sub);
        // Pushed backwards, so the first child collected is the first one popped.
        for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
    }
    *count = static_cast<int32_t>(found.size());
    if (found.empty()) return nullptr;
    auto* out = static_cast<int32_t*>(MM_Alloc(sizeof(int32_t) * found.size()));
    if (!out) {
        *count = 0;
        return nullptr;
    }
    std::memcpy(out, found.data(), sizeof(int32_t) * found.size());
    return out;
}

// ---- the manager --------------------------------------------------------------------------------

CSequence* CSequenceManager::NewSequence() {
    // The generations grow before GrowPointers raises the capacity, for the same reason as in the
    // curve list.
    if (used == capacity &&
        (!SequenceSlots_GrowGenerations(sequenceGenerations, capacity, capacity ? capacity * 2 : 1) ||
         !GrowPointers(sequences, capacity, capacity)))
        return nullptr;
    int32_t slot = 0;
    while (slot < capacity && sequences[slot]) ++slot;
    if (slot == capacity) return nullptr;
    auto* s = new CSequence;
    sequences[slot] = s;
    s->id = slot;
    ++used;
    // A sequence in the table is a global root, so it survives even when nothing else refers to
    // it.
    if (Sequence_CollectorOwns()) ObjectSet_AddGlobal(s);
    return s;
}

CSequence* CSequenceManager::GetSequence(int32_t id) const {
    return id >= 0 && id < capacity ? sequences[id] : nullptr;
}

// The comparison is case-sensitive, and of several sequences with the same name the one in the
// lowest slot is returned.
CSequence* CSequenceManager::FindSequence(const char* text) const {
    if (!text) return nullptr;
    for (int32_t i = 0; i < capacity; ++i)
        if (sequences[i] && sequences[i]->name && std::strcmp(sequences[i]->name, text) == 0) return sequences[i];
    return nullptr;
}

bool CSequenceManager::ContainsSequence(const CScriptObject* object) const {
    for (int32_t i = 0; object && i < capacity; ++i)
        if (sequences[i] == object) return true;
    return false;
}

void CSequenceManager::DestroySequence(CSequence* sequence) {
    // Its instances play nothing from now on: the game instances they drive go back to the game.
    SequenceManager_ReleasePlayersOf(sequence);
    for (int32_t i = 0; i < capacity; ++i)
        if (sequences[i] == sequence) {
            sequences[i] = nullptr;
            --used;
            // Sequence keys that named this slot stop matching, so they do not start playing
            // whatever sequence takes it next.
            SequenceSlots_Vacate(sequenceGenerations, capacity, i);
            break;
        }
    sequence->id = SEQUENCE_ID_GONE;
    // The object is not deleted here. With the collector on it loses its root and can be reclaimed
    // once nothing marks it.
    SequenceObject_LeaveTable(sequence);
}

// The map is made with the first track, so before that any id gives null.
CSequenceTrack* CSequenceManager::FindTrack(int32_t id) const {
    return trackIdMap ? trackIdMap->Get(id, nullptr) : nullptr;
}
