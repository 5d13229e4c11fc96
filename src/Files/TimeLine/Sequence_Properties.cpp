// The script face of the sequence objects: one static property table per class, built into a
// shared prototype by the first object of the class, and the getters and setters behind them.
// Setters check a whole value before they change anything: a bad list entry drops the whole write.
#include "Files/TimeLine/Sequence_Properties.h"

#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <utility>
#include <strings.h>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "Files/Support/Support_AsyncQueue.h"
#include "Files/TimeLine/Sequence_Class.h"
#include "Files/TimeLine/Sequence_Events.h"
#include "Files/TimeLine/Sequence_Play.h"
#include "Platform/GC.h"
#include "Platform/MemoryManager.h"
#include "Platform/MethodObject.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"
#include "Platform/RValue_Containers.h"
#include "Platform/ScriptArray.h"

namespace {

using Property = CScriptObject::NativeProperty;

// Accessors receive their object as `CInstance*`, although it is a script object. The cast goes
// back to `CScriptObject` first and then down to `T`, so the second step is a real class
// conversion. Nothing is tested here: the object's kind must already have been checked, by the
// Checked wrappers or by IsStore.
template <class T>
T* As(CInstance* self) {
    return static_cast<T*>(reinterpret_cast<CScriptObject*>(self));
}

// Getters and setters have different argument layouts: a getter's index is `args[0]`, while a
// setter has the new value there and the index in `args[1]`. The index is taken from the raw
// 64-bit field without conversion, and a missing argument means the whole property.
int64_t GetIndex(RValue** args) { return args && args[0] ? args[0]->v64 : PROPERTY_INDEX_WHOLE; }
// The setter's counterpart of GetIndex. Mixing the two up would read the written value as an
// index.
int64_t SetIndex(RValue** args) { return args && args[1] ? args[1]->v64 : PROPERTY_INDEX_WHOLE; }

// A scalar property takes no element index.
bool Scalar(int64_t index) {
    if (index == PROPERTY_INDEX_WHOLE) return true;
    // The accessor then returns without touching its result or its object, because the callers do
    // their work only when this function returns true.
    Error_Report("trying to index a property which is not an array");
    return false;
}

// Values that are already real skip the conversion. Other kinds go through RValue_ToReal, which
// may run script, so setters that keep an object pointer call this before they fetch it.
double Real(const RValue* v) { return v->Kind() == KIND_REAL ? v->val : RValue_ToReal(v); }

// Scripts see a missing object as the number -1, not as undefined. The object getters here rely on
// this for null pointers.
void SetObjectOrNone(RValue* result, CScriptObject* object) {
    if (object) RValue_SetObject(result, object);
    else RValue_SetReal(result, -1);
}

// A fresh array of `count` struct references (each read again from `at`), or one element of it.
template <class At>
void GetObjectList(RValue* result, int64_t index, int32_t count, At at, const char* outOfRange) {
    if (index == PROPERTY_INDEX_WHOLE) {
        // The fill loop is bounded by the new array's own length as well as by `count`, so an
        // array shorter than the one asked for is not overrun.
        CScriptArray* array = ScriptArray_NewWithLength(count);
        for (int32_t i = 0; i < count && i < array->length; ++i) SetObjectOrNone(&array->elements[i], at(i));
        RValue_SetArrayAdopt(result, array);
        return;
    }
    const int32_t i = static_cast<int32_t>(index);
    // With a count of 3, indices 0 to 2 are valid, while -1 and 3 are reported and `result` stays
    // as the caller passed it.
    if (i < 0 || i >= count) {
        // The text is used as a format, so `outOfRange` must have exactly two integer fields: the
        // index first, then the count.
        Error_Report(outOfRange, i, count);
        return;
    }
    SetObjectOrNone(result, at(i));
}

// Both texts take the index and then the count, as GetObjectList passes them. They differ only in
// wording, which is what a script author sees in the error.
constexpr const char* kIndexFrom = "trying to access index %d from an array with %d elements";
constexpr const char* kEntryIn = "Trying to access entry %d in an array with %d elements";

// A list linked through `next` from `first`, read as GetObjectList does and walked once: counted,
// then followed along by a cursor (GetObjectList asks for the elements in order).
template <class T, class Next>
void GetLinkedList(RValue* result, int64_t index, T* first, Next next) {
    // The count has to be known before the array is made, so the list is walked once for it and
    // once more by the cursor.
    int32_t count = 0;
    for (T* t = first; t; t = next(t)) ++count;
    T* cursor = first;
    int32_t at = 0;
    // The cursor only moves forward: asked for 0 and then 2, it follows two links. A smaller index
    // than the last would return the current item, so `follow` works only for ascending requests.
    // It returns null if the list ends early.
    const auto follow = [&](int32_t i) {
        for (; cursor && at < i; ++at) cursor = next(cursor);
        return cursor;
    };
    GetObjectList(result, index, count, follow, kIndexFrom);
}

// The array of a whole-list write; null (the write is ignored) for anything that is not an array.
// An array of entries without storage is refused with `invalid` (when given).
CScriptArray* ListValue(const RValue* v, const char* invalid, bool* refused) {
    *refused = false;
    // Anything but an array gives null with `refused` still false. The setters then return without
    // an error, so such a write has no effect.
    if (v->Kind() != KIND_ARRAY || !v->pArray) return nullptr;
    CScriptArray* array = v->pArray;
    // An empty array may have no element storage and is still a valid value: it empties the list.
    // Only a positive length without storage is refused.
    if (array->length > 0 && !array->elements) {
        // The message is passed as an argument of "%s", so a percent sign in it would not be read
        // as a format field.
        if (invalid) Error_Report("%s", invalid);
        *refused = true;
        return nullptr;
    }
    return array;
}

// The index of the first entry that is not a struct of `objectKind`, or -1 when all are.
int32_t FirstEntryNotOfKind(const CScriptArray* array, int32_t objectKind) {
    // Null references count as bad entries too. After a result of -1 the callers may cast each
    // `pObj` to the class of that kind without another test; an empty array also gives -1.
    for (int32_t i = 0; i < array->length; ++i) {
        const RValue& e = array->elements[i];
        if (e.Kind() != KIND_OBJECT || !e.pObj || e.pObj->kind != objectKind) return i;
    }
    return -1;
}

// List properties are replaced as a whole. Getters accept an element index, but a write with one
// stops here, before the value is looked at.
bool ListWriteAllowed(int64_t index, const char* property) {
    if (index == PROPERTY_INDEX_WHOLE) return true;
    Error_Report("Can't currently set an individual element of the %s property", property);
    return false;
}

// The conversion works on a copy of the value, so the caller's argument is not the operand. The
// returned text belongs to the caller: the setters store it in a field whose former text they
// release with MM_Free.
char* ValueText(const RValue* v) {
    RValue copy = *v;
    return Sequence_CopyText(PZGS(&copy, 0));
}

// Enumerated fields take only their listed values; another is logged and leaves the field.
void SetEnum(int32_t* field, const RValue* v, uint32_t last, const char* line) {
    // The unsigned comparison covers both bounds: -1 becomes 4294967295, which is above any small
    // `last`, so negative values are refused like values that are too large.
    const int32_t value = RValue_ToInt32(v);
    if (static_cast<uint32_t>(value) <= last) *field = value;
    else ConsoleChannel.Printf(line, Real(v));
}

// ---- generic scalar accessors -------------------------------------------------------------------

template <class T, float T::*F>
void GetFloat(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    // The field is a template argument, so each use becomes a plain function that fits the
    // property table and needs no extra data to know its field.
    if (Scalar(GetIndex(args))) RValue_SetReal(result, double(As<T>(self)->*F));
}
// Writes the field and nothing more. For keyframes and their data the change mark follows in
// CheckedSet; classes that need other follow-up work have their own setters.
template <class T, float T::*F>
void SetFloat(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    if (Scalar(SetIndex(args))) As<T>(self)->*F = static_cast<float>(Real(args[0]));
}
// Integer fields are returned as reals, so a script reads them as ordinary numbers.
template <class T, int32_t T::*F>
void GetInt(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    if (Scalar(GetIndex(args))) RValue_SetReal(result, double(As<T>(self)->*F));
}
template <class T, int32_t T::*F>
void SetInt(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    if (Scalar(SetIndex(args))) As<T>(self)->*F = RValue_ToInt32(args[0]);
}
// A flag reads as the number 1 or 0, not as a separate boolean kind.
template <class T, bool T::*F>
void GetBool(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    if (Scalar(GetIndex(args))) RValue_SetReal(result, As<T>(self)->*F ? 1 : 0);
}
template <class T, bool T::*F>
void SetBool(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    if (Scalar(SetIndex(args))) As<T>(self)->*F = RValue_ToBool(args[0]);
}
template <class T, char* T::*F>
void GetText(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    if (!Scalar(GetIndex(args))) return;
    // A field that was never given a text may be null. It reads as an empty string, so scripts do
    // not see the difference.
    const char* text = As<T>(self)->*F;
    RValue_SetString(result, text ? text : "");
}
template <class T, char* T::*F>
void SetText(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    if (!Scalar(SetIndex(args))) return;
    char* text = ValueText(args[0]);  // may run script: the object is looked at only afterwards
    T* object = As<T>(self);
    // The old text is released only after the new copy exists, so a value taken from the old text
    // has been read by then. The field owns its text, and the next write frees it here.
    MM_Free(object->*F);
    object->*F = text;
}

// ---- curve points, channels, curves -------------------------------------------------------------

void SetPointFloat(CInstance* self, RValue** args, float CCurvePoint::*field) {
    // Shared by the two point setters, with the member pointer choosing the field. The generic
    // SetFloat would not do, because CheckedSet marks only keyframes and key data, so a curve
    // point must mark itself.
    if (!Scalar(SetIndex(args))) return;
    // The value is converted before the point is fetched, because a conversion may run script.
    const float value = static_cast<float>(Real(args[0]));
    CCurvePoint* point = As<CCurvePoint>(self);
    point->*field = value;
    point->MarkChanged();
}
void SetPointPosX(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) { SetPointFloat(self, args, &CCurvePoint::posx); }
void SetPointValue(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) { SetPointFloat(self, args, &CCurvePoint::value); }

// The tables are constants with static storage because Checked takes them by reference as template
// arguments, and its wrappers look entries up in them by position.
constexpr Property kCurvePointProperties[] = {
    {"posx", GetFloat<CCurvePoint, &CCurvePoint::posx>, SetPointPosX},
    {"value", GetFloat<CCurvePoint, &CCurvePoint::value>, SetPointValue},
};

// The new text is made before the channel is touched, since converting the value may run script
// that changes the channel.
void SetChannelName(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    if (!Scalar(SetIndex(args))) return;
    char* text = ValueText(args[0]);
    auto* channel = As<CAnimationCurveChannel>(self);
    // A rename refreshes the samples and keeps them, whereas SetChannelInt throws them away. The
    // refresh comes before this write adds its own change mark.
    channel->UpdateSamples();
    MM_Free(channel->name);
    channel->name = text;
    channel->MarkChanged();
}
// Shared by the curve type and the iteration count. The number is stored as given, without a range
// check.
void SetChannelInt(CInstance* self, RValue** args, int32_t CAnimationCurveChannel::*field) {
    if (!Scalar(SetIndex(args))) return;
    const int32_t value = RValue_ToInt32(args[0]);
    auto* channel = As<CAnimationCurveChannel>(self);
    channel->*field = value;
    // With the count at zero none of the old samples remain in use. They were made with the former
    // type or iteration count and would no longer match the channel.
    channel->sampleCount = 0;
    channel->MarkChanged();
}
void SetChannelType(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    SetChannelInt(self, args, &CAnimationCurveChannel::curveType);
}
void SetChannelIterations(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    SetChannelInt(self, args, &CAnimationCurveChannel::iterations);
}
void GetChannelPoints(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    auto* channel = As<CAnimationCurveChannel>(self);
    // The lambda reads the channel's list again for each element, so GetObjectList needs no
    // knowledge of how the class stores its points.
    GetObjectList(result, GetIndex(args), channel->pointCount, [channel](int32_t i) { return channel->points[i]; }, kEntryIn);
}
void SetChannelPoints(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    if (!ListWriteAllowed(SetIndex(args), "points")) return;
    bool refused;
    // No message is given here, so an array without storage is ignored silently, just like a value
    // that is not an array.
    CScriptArray* array = ListValue(args[0], nullptr, &refused);
    if (!array) return;
    // Every entry is checked before anything is allocated or changed, so one wrong entry leaves
    // the old points as they were.
    const int32_t bad = FirstEntryNotOfKind(array, OBJECT_KIND_CURVEPOINT);
    if (bad >= 0) {
        Error_Report("Entry %d in array passed to points property is not a point", bad);
        return;
    }
    // An empty array still allocates one slot. The size is then never zero, and a null result can
    // only mean that the allocation failed.
    auto** list = static_cast<CCurvePoint**>(MM_Alloc(sizeof(CCurvePoint*) * size_t(array->length > 0 ? array->length : 1)));
    if (!list) return;
    for (int32_t i = 0; i < array->length; ++i) list[i] = static_cast<CCurvePoint*>(array->elements[i].pObj);
    // The finished list goes to SetPoints together with its length and is not freed here. The
    // script's array itself is not kept, only the point references copied from it.
    As<CAnimationCurveChannel>(self)->SetPoints(list, array->length);
}

constexpr Property kChannelProperties[] = {
    {"name", GetText<CAnimationCurveChannel, &CAnimationCurveChannel::name>, SetChannelName},
    {"type", GetInt<CAnimationCurveChannel, &CAnimationCurveChannel::curveType>, SetChannelType},
    {"iterations", GetInt<CAnimationCurveChannel, &CAnimationCurveChannel::iterations>, SetChannelIterations},
    {"points", GetChannelPoints, SetChannelPoints},
};

void SetCurveName(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    if (!Scalar(SetIndex(args))) return;
    char* text = ValueText(args[0]);
    auto* curve = As<CAnimationCurve>(self);
    MM_Free(curve->name);
    curve->name = text;
    // The stamp passed is the one the curve has before MarkChanged runs. SetCurveChannels ends
    // with the same two calls in the same order.
    curve->EnsureUpToDate(curve->m_changeStamp);
    curve->MarkChanged();
}
void GetCurveChannels(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    auto* curve = As<CAnimationCurve>(self);
    GetObjectList(result, GetIndex(args), curve->channelCount, [curve](int32_t i) { return curve->channels[i]; }, kEntryIn);
}
void SetCurveChannels(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    if (!ListWriteAllowed(SetIndex(args), "channels")) return;
    bool refused;
    CScriptArray* array = ListValue(args[0], nullptr, &refused);
    if (!array) return;
    // A struct of another class cannot get into the list, so later readers may treat each stored
    // pointer as a channel.
    const int32_t bad = FirstEntryNotOfKind(array, OBJECT_KIND_ANIMCURVECHANNEL);
    if (bad >= 0) {
        Error_Report("Entry %d in array passed to channels property is not an animation curve channel", bad);
        return;
    }
    auto** list = static_cast<CAnimationCurveChannel**>(
        MM_Alloc(sizeof(CAnimationCurveChannel*) * size_t(array->length > 0 ? array->length : 1)));
    // The new list is allocated before the old one is released, so a failed allocation leaves the
    // curve with its former channels.
    if (!list) return;
    auto* curve = As<CAnimationCurve>(self);
    // The replaced channels are dropped, never deleted here: a script or another curve may hold them.
    MM_Free(curve->channels);
    for (int32_t i = 0; i < array->length; ++i) {
        list[i] = static_cast<CAnimationCurveChannel*>(array->elements[i].pObj);
        // The curve is a garbage-collected object that now refers to this channel. The barrier
        // tells the collector about the new reference; a direct pointer store would go unnoticed.
        GC_WriteBarrier(curve, list[i]);
    }
    curve->channels = list;
    // An empty array gives a count of 0 with a one-slot list behind it, so readers must go by the
    // count and not by whether the pointer is null.
    curve->channelCount = array->length;
    curve->EnsureUpToDate(curve->m_changeStamp);
    curve->MarkChanged();
}

constexpr Property kCurveProperties[] = {
    {"name", GetText<CAnimationCurve, &CAnimationCurve::name>, SetCurveName},
    {"channels", GetCurveChannels, SetCurveChannels},
};

// ---- keyframe stores and keyframes --------------------------------------------------------------

void GetStoreKeys(RValue* result, int64_t index, CSequenceKeyframeStore* store) {
    // Used for a store's own property, a track's keyframes and a sequence's two key lists. The
    // keys come back in stored order, which is the order SetStoreKeys wrote them in.
    GetObjectList(result, index, store->count, [store](int32_t i) { return store->keys[i]; }, kIndexFrom);
}

// Replaces a store's keys by an array of keyframes, in the array's order.
void SetStoreKeys(CSequenceKeyframeStore* store, const RValue* value) {
    bool refused;
    CScriptArray* array = ListValue(value, nullptr, &refused);
    if (!array) return;
    // Checked before the store is grown or written. The message does not name the entry, unlike
    // those for points and channels.
    if (FirstEntryNotOfKind(array, OBJECT_KIND_KEYFRAME) >= 0) {
        Error_Report("Invalid value found in keyframe array passed to keyframes property");
        return;
    }
    const int32_t length = array->length;
    // The buffer only grows. A shorter list reuses the storage and lowers `count`, so slots past
    // `count` may still hold old pointers and must not be read.
    if (length > store->capacity) {
        // Rounds up to a power of two: for a length of 5 the capacity goes 1, 2, 4, 8.
        int32_t capacity = 1;
        while (capacity < length) capacity <<= 1;
        // The result goes to a separate variable first. If the allocation fails, `store->keys`
        // still points to the old block and the store is unchanged.
        auto** grown = static_cast<CSequenceKeyframe**>(MM_ReAlloc(store->keys, sizeof(CSequenceKeyframe*) * size_t(capacity)));
        if (!grown) return;
        store->keys = grown;
        store->capacity = capacity;
    }
    // The replaced keys are dropped, never deleted here: a script or another store may hold them.
    for (int32_t i = 0; i < length; ++i) {
        store->keys[i] = static_cast<CSequenceKeyframe*>(array->elements[i].pObj);
        // Each key is reported to the collector as a new reference of the store, since the store
        // may be older than the keys it now holds.
        GC_WriteBarrier(store, store->keys[i]);
    }
    store->count = length;
    // The keys that left are in no refresh any more: the store itself says it changed.
    store->MarkChanged();
}

// The store's accessors are installed by KeyframeStore_InitFace and not through a Checked table,
// so they have to test their receiver themselves.
bool IsStore(const CScriptObject* o) { return o && o->kind == OBJECT_KIND_KEYFRAMESTORE; }

void GetStoreOwnKeys(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    // For any other object the read leaves `result` untouched, which matches what CheckedGet does
    // for the other classes.
    if (!IsStore(reinterpret_cast<CScriptObject*>(self))) return;
    GetStoreKeys(result, GetIndex(args), As<CSequenceKeyframeStore>(self));
}
void SetStoreOwnKeys(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    // The receiver is tested before the index, so a write through a foreign object changes nothing
    // and raises no error either.
    if (!IsStore(reinterpret_cast<CScriptObject*>(self))) return;
    if (ListWriteAllowed(SetIndex(args), "keyframes")) SetStoreKeys(As<CSequenceKeyframeStore>(self), args[0]);
}

// The map entries in iteration order.
template <class Visit>
void ForEachChannel(const CSequenceKeyframe* key, Visit visit) {
    // The map is created by the first write of channels, so a key may have none. That counts as an
    // empty list.
    if (!key->channels) return;
    for (auto& e : *key->channels)
        if (e.value) visit(e.value);
}

void GetKeyChannels(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    auto* key = As<CSequenceKeyframe>(self);
    const int64_t index = GetIndex(args);
    // The map's own count sets the bound for indices and the length of the array.
    const int32_t count = key->channels ? key->channels->Count() : 0;
    if (index != PROPERTY_INDEX_WHOLE) {
        const int32_t i = static_cast<int32_t>(index);
        if (i < 0 || i >= count) {
            Error_Report(kIndexFrom, i, count);
            return;
        }
        int32_t at = 0;
        CSequenceKeyframeData* found = nullptr;
        // `at` goes up with each entry visited, so `found` is the entry visited after `i` others.
        // The visit continues to the end, but the comparison holds only once.
        ForEachChannel(key, [&](CSequenceKeyframeData* d) {
            if (at++ == i) found = d;
        });
        // If the visit passed fewer entries than the count because null ones were skipped, `found`
        // stays null and the script gets -1.
        SetObjectOrNone(result, found);
        return;
    }
    CScriptArray* array = ScriptArray_NewWithLength(count);
    int32_t n = 0;
    ForEachChannel(key, [&](CSequenceKeyframeData* d) {
        // `n` counts the entries really stored. The sort below reads `pObj` from those alone, as
        // null map entries are skipped and could leave slots at the end unfilled.
        if (n < array->length) RValue_SetObject(&array->elements[n++], d);
    });
    // Stable: data of one channel keep their map order.
    for (int32_t pass = 0; pass + 1 < n; ++pass)
        for (int32_t i = 0; i + 1 < n - pass; ++i) {
            auto* a = static_cast<CSequenceKeyframeData*>(array->elements[i].pObj);
            auto* b = static_cast<CSequenceKeyframeData*>(array->elements[i + 1].pObj);
            // Only a strictly greater channel is swapped, which keeps equal ones in order.
            // Channels 3, 1, 2 become 1, 3, 2 and then 1, 2, 3 in the first pass; the second pass
            // finds nothing to swap.
            if (a->channel > b->channel) {
                RValue t = array->elements[i];
                array->elements[i] = array->elements[i + 1];
                array->elements[i + 1] = t;
            }
        }
    RValue_SetArrayAdopt(result, array);
}

// The whole array is validated before the map is cleared, so a refused write leaves the key with
// its old data.
void SetKeyChannels(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    if (!ListWriteAllowed(SetIndex(args), "channels")) return;
    bool refused;
    CScriptArray* array = ListValue(args[0], "Invalid array passed to channels property", &refused);
    if (!array) return;
    const int32_t bad = FirstEntryNotOfKind(array, OBJECT_KIND_KEYFRAMEDATA);
    if (bad >= 0) {
        Error_Report("Entry %d in array passed to channels property is not an keyframe channel", bad);
        return;
    }
    auto* key = As<CSequenceKeyframe>(self);
    // The map is made on demand, here with the smallest starting size. ForEachChannel and
    // GetKeyChannels both accept a key that never got one.
    if (!key->channels) key->channels = new KeyframeChannelMap(1);
    // The replaced data are dropped, never deleted here: a script or another key may hold them.
    key->channels->Clear();
    for (int32_t i = 0; i < array->length; ++i) {
        auto* d = static_cast<CSequenceKeyframeData*>(array->elements[i].pObj);
        // Removing an entry first leaves one datum per channel number, and the later one wins:
        // data for channels 0, 1 and 0 give two entries, with the third array element under
        // channel 0.
        key->channels->Delete(d->channel);
        key->channels->Insert(d->channel, d);
        // The key holds its data through the map, so the new reference is reported against the key
        // itself.
        GC_WriteBarrier(key, d);
    }
}

// The script name "frame" stands for the field `time`. These entries can use the plain generic
// setters because CheckedSet marks a keyframe as changed after each write.
constexpr Property kKeyframeProperties[] = {
    {"frame", GetFloat<CSequenceKeyframe, &CSequenceKeyframe::time>, SetFloat<CSequenceKeyframe, &CSequenceKeyframe::time>},
    {"length", GetFloat<CSequenceKeyframe, &CSequenceKeyframe::length>, SetFloat<CSequenceKeyframe, &CSequenceKeyframe::length>},
    {"stretch", GetBool<CSequenceKeyframe, &CSequenceKeyframe::stretch>, SetBool<CSequenceKeyframe, &CSequenceKeyframe::stretch>},
    {"disabled", GetBool<CSequenceKeyframe, &CSequenceKeyframe::disabled>, SetBool<CSequenceKeyframe, &CSequenceKeyframe::disabled>},
    {"channels", GetKeyChannels, SetKeyChannels},
};

// ---- keyframe data ------------------------------------------------------------------------------

using Data = CSequenceKeyframeData;

// Kept as one constant so that every key data table starts with the same entry, whatever kind of
// data it describes.
constexpr Property kChannelProperty = {"channel", GetInt<Data, &Data::channel>, SetInt<Data, &Data::channel>};

// The sequence a value names (the struct or a table index), only while it is in the table: a
// destroyed one is named by no index.
CSequence* LiveSequenceOf(const RValue* v) {
    // A struct is accepted only if its kind is a sequence; any other value is converted to a table
    // index. An object of another class leaves the pointer null and so fails as an unknown index
    // does.
    CSequence* sequence = nullptr;
    if (v->Kind() == KIND_OBJECT && v->pObj && v->pObj->kind == OBJECT_KIND_SEQUENCE)
        sequence = static_cast<CSequence*>(v->pObj);
    else if (v->Kind() != KIND_OBJECT)
        sequence = g_SequenceManager.GetSequence(RValue_ToInt32(v));
    // A script can still hold a destroyed sequence's struct. Looking its id up again shows whether
    // the slot still holds this same object; an empty slot, or one taken by another sequence,
    // gives null.
    if (sequence && g_SequenceManager.GetSequence(sequence->id) != sequence) return nullptr;
    return sequence;
}

// The data keep a name for the sequence, so it is looked up at each read. If nothing is found the
// script gets -1.
void GetDataSequence(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    if (Scalar(GetIndex(args))) SetObjectOrNone(result, KeyframeData_Sequence(As<Data>(self)));
}
void SetDataSequence(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    if (!Scalar(SetIndex(args))) return;
    CSequence* sequence = LiveSequenceOf(args[0]);
    if (!sequence) {
        Error_Report("Invalid sequence passed to sequence property of keyframe channel");
        return;
    }
    Data* data = As<Data>(self);
    // The data store the sequence by its table id. LiveSequenceOf has just confirmed that this id
    // leads back to the same object.
    KeyframeData_NameSequence(data, sequence->id);
    GC_WriteBarrier(data, sequence);
}

// The two alignments share one integer: the horizontal one in the low byte, the vertical one above
// it. A value of 0x0201 reads as vertical 2 and horizontal 1.
void GetDataAlignmentV(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    if (Scalar(GetIndex(args))) RValue_SetInt32(result, As<Data>(self)->alignment >> 8);
}
void SetDataAlignmentV(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    if (!Scalar(SetIndex(args))) return;
    const int32_t v = RValue_ToInt32(args[0]);
    Data* data = As<Data>(self);
    // Only the low byte of the written value is kept, and the horizontal byte is carried over:
    // writing 2 over 0x0001 gives 0x0201. A value of -1 is stored as 0xFF and reads back as 255.
    data->alignment = ((v & 0xFF) << 8) | (data->alignment & 0xFF);
}
void GetDataAlignmentH(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    if (Scalar(GetIndex(args))) RValue_SetInt32(result, As<Data>(self)->alignment & 0xFF);
}
void SetDataAlignmentH(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    if (!Scalar(SetIndex(args))) return;
    const int32_t v = RValue_ToInt32(args[0]);
    Data* data = As<Data>(self);
    // Clears and refills the low byte only, so the vertical part above it is preserved.
    data->alignment = (data->alignment & ~0xFF) | (v & 0xFF);
}

// A plain value or colour and a curve exclude each other: writing the former drops both ways of
// naming a curve, the embedded one and the listed one. The curve itself is not deleted, since
// others may hold it.
void DetachCurve(Data* data) {
    data->hasEmbeddedCurve = 0;
    KeyframeData_NameCurve(data, -1);
    data->embeddedCurve = nullptr;
}

void SetDataRealValue(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    if (!Scalar(SetIndex(args))) return;
    // Converted before the data are fetched, as the conversion may run script.
    const float value = static_cast<float>(Real(args[0]));
    Data* data = As<Data>(self);
    data->value = value;
    // Without this the key would still name its old curve, and reading "curve" would return it
    // although a constant was written.
    DetachCurve(data);
}

// Gives one element of the four-part array that scripts see. Element 0 is the top byte, and
// elements 1, 2 and 3 are bits 0-7, 8-15 and 16-23. For 0x80FF4000 the elements are about 0.502,
// 0, 0.251 and 1.
double ColourComponent(uint32_t c, int32_t element) {
    switch (element) {
        case 0: return double(float(c >> 24) / 255.0f);
        case 1: return double(float(c & 0xFF) / 255.0f);
        case 2: return double(float((c >> 8) & 0xFF) / 255.0f);
        default: return double(float((c >> 16) & 0xFF) / 255.0f);
    }
}

void GetDataColour(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    const uint32_t c = As<Data>(self)->colour;
    const int64_t index = GetIndex(args);
    if (index == PROPERTY_INDEX_WHOLE) {
        CScriptArray* array = ScriptArray_NewWithLength(4);
        // Uses the same helper as an indexed read, so the whole array and a single element always
        // agree.
        for (int32_t i = 0; i < 4 && i < array->length; ++i) RValue_SetReal(&array->elements[i], ColourComponent(c, i));
        RValue_SetArrayAdopt(result, array);
        return;
    }
    const int32_t i = static_cast<int32_t>(index);
    if (i < 0 || i > 3) {
        Error_Report("trying to access index %d from an array with 4 elements", i);
        return;
    }
    RValue_SetReal(result, ColourComponent(c, i));
}

// Takes either an array of four components or a single number. The complete word is worked out
// first and the data are changed at the end, so a failure on the way leaves both colour and curve
// alone.
void SetDataColour(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    if (!Scalar(SetIndex(args))) return;
    const RValue* v = args[0];
    uint32_t word;
    if (v->Kind() == KIND_ARRAY) {
        const CScriptArray* array = v->pArray;
        // Exactly four elements are needed; a three-part colour without the top component is
        // refused.
        if (!array || !array->elements || array->length != 4) {
            Error_Report("Invalid array passed to color property");
            return;
        }
        double components[4];
        for (int32_t i = 0; i < 4; ++i) {
            const RValue& e = array->elements[i];
            if (e.Kind() != KIND_REAL) {
                // Converting may run script, which may change the array: read it again after each.
                RValue copy = e;
                components[i] = RValue_ToReal(&copy);
                // A conversion that resized or emptied the array ends the write silently. Going on
                // would read elements that may no longer exist.
                if (!v->pArray || v->pArray->length != 4 || !v->pArray->elements) return;
            } else {
                components[i] = e.val;
            }
            // The next round takes its element from the array the value holds now, not from a
            // pointer fetched before the conversion.
            array = v->pArray;
        }
        word = KeyframeColour_FromComponents(components);
    } else {
        // A number is taken as the stored word itself, with its bytes in the order ColourComponent
        // reads them. No bytes are swapped.
        word = static_cast<uint32_t>(RValue_ToInt32(v));
    }
    Data* data = As<Data>(self);
    data->colour = word;
    // As with a real value, a fixed colour replaces any curve that drove this key.
    DetachCurve(data);
}

void GetDataCurve(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    if (!Scalar(GetIndex(args))) return;
    Data* data = As<Data>(self);
    // A curve held by the data themselves comes first. Otherwise the one named by list index is
    // looked up, and if that fails too the script gets -1.
    if (data->hasEmbeddedCurve && data->embeddedCurve) RValue_SetObject(result, data->embeddedCurve);
    else SetObjectOrNone(result, KeyframeData_ListCurve(data));
}
// Accepts a curve struct or a list index. An object that is not a curve leaves the pointer null
// and ends in the error below.
void SetDataCurve(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    if (!Scalar(SetIndex(args))) return;
    const RValue* v = args[0];
    CAnimationCurve* curve = nullptr;
    if (v->Kind() == KIND_OBJECT) {
        if (v->pObj && v->pObj->kind == OBJECT_KIND_ANIMCURVE) curve = static_cast<CAnimationCurve*>(v->pObj);
    } else {
        curve = CurveList_Get(RValue_ToInt32(v));
    }
    // A listed curve, or a free-standing one (never listed, so the data hold it themselves); one
    // that left the list is named by no index.
    if (curve && curve->id != -1 && CurveList_Get(curve->id) != curve) curve = nullptr;
    if (!curve) {
        Error_Report("Invalid curve passed to curve property of keyframe channel");
        return;
    }
    Data* data = As<Data>(self);
    // An id of -1 marks a curve that is not in the list. Such a curve cannot be found again by
    // index, so the data must keep the pointer.
    const bool freeStanding = curve->id == -1;
    data->hasEmbeddedCurve = freeStanding ? 1 : 0;
    data->embeddedCurve = freeStanding ? curve : nullptr;
    // For a free-standing curve this passes -1, which clears any earlier list name. After the
    // write the curve is known in one way only, embedded or listed.
    KeyframeData_NameCurve(data, curve->id);
    GC_WriteBarrier(data, curve);
}

void GetDataEvents(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    Data* data = As<Data>(self);
    const int64_t index = GetIndex(args);
    if (index == PROPERTY_INDEX_WHOLE) {
        CScriptArray* array = ScriptArray_NewWithLength(data->eventCount);
        // A null entry reads as an empty string, as with the other text getters.
        for (int32_t i = 0; i < data->eventCount && i < array->length; ++i)
            RValue_SetString(&array->elements[i], data->events[i] ? data->events[i] : "");
        RValue_SetArrayAdopt(result, array);
        return;
    }
    const int32_t i = static_cast<int32_t>(index);
    if (i < 0 || i >= data->eventCount) {
        Error_Report(kEntryIn, i, data->eventCount);
        return;
    }
    RValue_SetString(result, data->events[i] ? data->events[i] : "");
}
void SetDataEvents(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    if (!ListWriteAllowed(SetIndex(args), "events")) return;
    bool refused;
    const CScriptArray* array = ListValue(args[0], "Invalid array passed to events property", &refused);
    if (!array) return;
    for (int32_t i = 0; i < array->length; ++i) {
        // All entries must already be strings; numbers are not converted here. The full check
        // comes before any allocation, so a bad entry leaves the old events in place and nothing
        // to release.
        const RValue& e = array->elements[i];
        if (e.Kind() != KIND_STRING || !e.pString) {
            Error_Report("Entry %d in array passed to events property is not a string", i);
            return;
        }
    }
    // Zeroed memory, so that no slot holds a random pointer before its copy is stored. One slot is
    // allocated even for an empty array, so a null result means failure.
    auto** events = static_cast<char**>(MM_AllocZero(sizeof(char*) * size_t(array->length > 0 ? array->length : 1)));
    if (!events) return;
    // The data get their own copies of the texts and do not depend on the script's array
    // afterwards.
    for (int32_t i = 0; i < array->length; ++i) events[i] = Sequence_CopyText(PZGS(array->elements, i));
    Data* data = As<Data>(self);
    // Each old text is released before the table that points to them. This happens after the new
    // copies were made, so a list built from the old events has already been read.
    for (int32_t i = 0; i < data->eventCount; ++i) MM_Free(data->events[i]);
    MM_Free(data->events);
    // An empty list is kept as a null table with a count of 0. The one-slot block allocated for it
    // is released on the next line.
    data->events = array->length > 0 ? events : nullptr;
    if (array->length == 0) MM_Free(events);
    data->eventCount = array->length;
}

// The sprite, object, sound, font and image indices all live in the same field, `index`. Each
// table publishes it under the name that suits its kind of data, and DataFace picks the table.
constexpr Property kGraphicData[] = {kChannelProperty, {"spriteIndex", GetInt<Data, &Data::index>, SetInt<Data, &Data::index>}};
constexpr Property kInstanceData[] = {kChannelProperty, {"objectIndex", GetInt<Data, &Data::index>, SetInt<Data, &Data::index>}};
constexpr Property kSequenceData[] = {kChannelProperty, {"sequence", GetDataSequence, SetDataSequence}};
constexpr Property kAudioData[] = {
    kChannelProperty,
    {"soundIndex", GetInt<Data, &Data::index>, SetInt<Data, &Data::index>},
    {"emitterIndex", GetInt<Data, &Data::emitterIndex>, SetInt<Data, &Data::emitterIndex>},
    {"playbackMode", GetInt<Data, &Data::playbackMode>, SetInt<Data, &Data::playbackMode>},
};
// "alignmentV" and "alignmentH" are two views of one packed field. "fontIndex" is the shared
// `index` field again.
constexpr Property kTextData[] = {
    kChannelProperty,
    {"text", GetText<Data, &Data::text>, SetText<Data, &Data::text>},
    {"wrap", GetBool<Data, &Data::wrap>, SetBool<Data, &Data::wrap>},
    {"alignmentV", GetDataAlignmentV, SetDataAlignmentV},
    {"alignmentH", GetDataAlignmentH, SetDataAlignmentH},
    {"fontIndex", GetInt<Data, &Data::index>, SetInt<Data, &Data::index>},
};
constexpr Property kSpriteFramesData[] = {kChannelProperty, {"imageIndex", GetInt<Data, &Data::index>, SetInt<Data, &Data::index>}};
constexpr Property kBoolData[] = {kChannelProperty, {"value", GetBool<Data, &Data::boolValue>, SetBool<Data, &Data::boolValue>}};
constexpr Property kStringData[] = {kChannelProperty, {"value", GetText<Data, &Data::text>, SetText<Data, &Data::text>}};
// Both spellings lead to the same accessors. "colour" and "curve" influence each other: writing a
// colour detaches the curve.
constexpr Property kColourData[] = {
    kChannelProperty,
    {"color", GetDataColour, SetDataColour},
    {"colour", GetDataColour, SetDataColour},
    {"curve", GetDataCurve, SetDataCurve},
};
// "value" is read by the generic getter but written by its own setter, because the write must also
// detach a curve.
constexpr Property kRealData[] = {
    kChannelProperty,
    {"value", GetFloat<Data, &Data::value>, SetDataRealValue},
    {"curve", GetDataCurve, SetDataCurve},
};
constexpr Property kMessageData[] = {kChannelProperty, {"events", GetDataEvents, SetDataEvents}};
// Only the common entry is published. DataFace also falls back to this table for any data kind it
// does not list.
constexpr Property kMomentData[] = {kChannelProperty};

// ---- tracks -------------------------------------------------------------------------------------

using PropertiesTrack = CSequenceTrack;

void GetTrackType(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    if (Scalar(GetIndex(args))) RValue_SetReal(result, As<PropertiesTrack>(self)->kind);
}
void GetTrackSubType(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    if (Scalar(GetIndex(args))) RValue_SetReal(result, As<PropertiesTrack>(self)->subType);
}
// The name is more than a label: it also decides which parameter the track drives, so a rename can
// change `subType`.
void SetTrackName(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    if (!Scalar(SetIndex(args))) return;
    char* text = ValueText(args[0]);
    PropertiesTrack* track = As<PropertiesTrack>(self);
    MM_Free(track->name);
    track->name = text;
    // The sub-type is derived again at every rename. A name that is not in the parameter list
    // gives 0.
    track->subType = SequenceTrack_ParameterFromName(text);
}
void GetTrackTraits(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    if (Scalar(GetIndex(args))) RValue_SetInt32(result, As<PropertiesTrack>(self)->traits);
}

// A track's sub-tracks are read from the first one along `next`. A sequence's own list is read
// from the other end, see GetSequenceTracks.
void GetTrackTracks(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    GetLinkedList(result, GetIndex(args), As<PropertiesTrack>(self)->firstSub,
                  [](PropertiesTrack* t) { return t->next; });
}

// Takes a track out of the list it is in: its parent's sub-tracks or a sequence's tracks.
void UnlinkTrack(PropertiesTrack* t) {
    // The sequence's ends are considered only for a track without a parent, since a sub-track
    // belongs to its parent's list.
    CSequence* owner = t->parent ? nullptr : t->sequence;
    // Without a predecessor the head pointer is moved only if it really points to this track. A
    // track that is in no list therefore leaves other lists alone, and unlinking it twice does no
    // harm.
    if (t->prev) t->prev->next = t->next;
    else if (t->parent && t->parent->firstSub == t) t->parent->firstSub = t->next;
    else if (owner && owner->firstTrack == t) owner->firstTrack = t->next;
    // The same for the other end: either the next track is joined to the previous one, or the
    // list's last pointer steps back.
    if (t->next) t->next->prev = t->prev;
    else if (t->parent && t->parent->lastSub == t) t->parent->lastSub = t->prev;
    else if (owner && owner->lastTrack == t) owner->lastTrack = t->prev;
    // Clearing all links matters to SetTrackList, which recognises a track it has already placed
    // by its neighbours.
    t->prev = t->next = nullptr;
    t->parent = nullptr;
    t->sequence = nullptr;
}

// Checks a "tracks" write: every entry a track, none that would hold the list's owner (itself or
// one of its parents). -1 when the write may go on; else the bad entry's index.
int32_t FirstBadTrackEntry(const CScriptArray* array, const PropertiesTrack* owner) {
    const int32_t bad = FirstEntryNotOfKind(array, OBJECT_KIND_SEQUENCETRACK);
    if (bad >= 0) return bad;
    // Stops a track from becoming its own descendant. If A contains B and a script writes A into
    // B's tracks, the climb from B reaches A and returns that entry's index. For a sequence
    // `owner` is null and the climb is skipped.
    for (int32_t i = 0; owner && i < array->length; ++i)
        for (const PropertiesTrack* up = owner; up; up = up->parent)
            if (array->elements[i].pObj == up) return i;
    return -1;
}

// A "tracks" write of a sequence (`sequence` set) or of a track.
void SetTrackList(CSequence* sequence, PropertiesTrack* owner, const RValue* value) {
    // Exactly one of `sequence` and `owner` is set, and that choice also decides the order of
    // linking. All checks come first; from the unlinking on, the write cannot fail.
    bool refused;
    CScriptArray* array = ListValue(value, "Invalid array passed to tracks property", &refused);
    if (!array) return;
    const int32_t bad = FirstBadTrackEntry(array, owner);
    if (bad >= 0) {
        Error_Report("Entry %d in array passed to tracks property is not a track", bad);
        return;
    }
    // The new tracks leave their old lists first, so that deleting the tracks dropped below (with
    // their sub-tracks) cannot reach one of them.
    for (int32_t i = 0; i < array->length; ++i) UnlinkTrack(static_cast<PropertiesTrack*>(array->elements[i].pObj));
    // Read only after the new tracks were unlinked, because one of them may have been the head of
    // this very list.
    PropertiesTrack* first = sequence ? sequence->firstTrack : owner->firstSub;
    if (sequence) sequence->firstTrack = sequence->lastTrack = nullptr;
    else owner->firstSub = owner->lastSub = nullptr;
    for (PropertiesTrack* t = first; t;) {
        // The successor is saved first, since the next line clears the link the loop needs to go
        // on.
        PropertiesTrack* next = t->next;
        t->prev = t->next = nullptr;
        // Tracks in a sequence's own list have no parent, so there is nothing to clear for them.
        if (!sequence) t->parent = nullptr;
        t->sequence = nullptr;  // dropped, not deleted: a script or a clip-mask track may hold it
        t = next;
    }
    // A sequence's list is read from its last track back (the loader appends the records in file
    // order, and a read gives the last first): the array's elements are appended in order, so a
    // read gives them reversed. A track's list reads from its first sub-track: the elements are put
    // in front from the last to the first, so a read gives the array's order.
    auto link = [&](PropertiesTrack* t) {
        if (sequence) {
            // Sequence case: the track goes to the end, behind the current last one, and becomes
            // the list's head too if the list was empty.
            t->prev = sequence->lastTrack;
            t->next = nullptr;
            if (sequence->lastTrack) sequence->lastTrack->next = t;
            else sequence->firstTrack = t;
            sequence->lastTrack = t;
            t->sequence = sequence;
            GC_WriteBarrier(sequence, t);
            // Both directions are reported because each object now refers to the other: the list
            // holds the track and the track names its sequence.
            GC_WriteBarrier(t, sequence);
            return;
        }
        // Track case: the new element goes to the front. The first one placed stays at the end and
        // is recorded as `lastSub`.
        t->next = owner->firstSub;
        t->prev = nullptr;
        if (owner->firstSub) owner->firstSub->prev = t;
        else owner->lastSub = t;
        owner->firstSub = t;
        t->parent = owner;
        GC_WriteBarrier(owner, t);
        GC_WriteBarrier(t, owner);
    };
    const int32_t n = array->length;
    for (int32_t k = 0; k < n; ++k) {
        // For [A, B, C] a sequence appends A, B, C and reads back C, B, A. A track list takes C,
        // B, A and puts each in front, which reads back as A, B, C.
        PropertiesTrack* t = static_cast<PropertiesTrack*>(array->elements[sequence ? k : n - 1 - k].pObj);
        // A track already placed has a neighbour or is the list's only element, so a repeated one
        // is skipped; linking it again would break the chain. For [A, B, A] a sequence keeps A, B
        // and a track list keeps B, A.
        if (t->prev || t->next || (sequence ? sequence->firstTrack == t : owner->firstSub == t)) continue;  // repeated
        link(t);
    }
}

void SetTrackTracks(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    if (ListWriteAllowed(SetIndex(args), "tracks")) SetTrackList(nullptr, As<PropertiesTrack>(self), args[0]);
}

// Tags are flags kept as map entries: an entry's presence is the state. The early return keeps
// repeated writes from making a second tag and guarantees below that an entry to be removed
// exists.
void SetTrackTag(PropertiesTrack* track, int32_t tagKind, bool present) {
    if (track->HasTag(tagKind) == present) return;
    if (!track->tags) track->tags = new IntHashMap<TrackTag*>(8);
    if (present) {
        // The tag is owned by the map entry and carries -1 as its linked id, as these flags refer
        // to no other track.
        track->tags->Insert(tagKind, new TrackTag{tagKind, -1});
    } else {
        // The tag is deleted while the map can still find it; removing the entry first would lose
        // the pointer.
        delete track->tags->Get(tagKind, nullptr);
        track->tags->Delete(tagKind);
    }
}
// The tag says hidden while the property says visible, so both the getter and the setter invert
// it. A track without the tag is visible.
void GetTrackVisible(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    if (Scalar(GetIndex(args))) RValue_SetReal(result, As<PropertiesTrack>(self)->HasTag(TRACK_TAG_HIDDEN) ? 0 : 1);
}
void SetTrackVisible(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    if (Scalar(SetIndex(args))) SetTrackTag(As<PropertiesTrack>(self), TRACK_TAG_HIDDEN, !RValue_ToBool(args[0]));
}
// Inverted like "visible": the absence of the disabled tag means enabled, which is the state of a
// track without tags.
void GetTrackEnabled(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    if (Scalar(GetIndex(args))) RValue_SetReal(result, As<PropertiesTrack>(self)->HasTag(TRACK_TAG_DISABLED) ? 0 : 1);
}
void SetTrackEnabled(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    if (Scalar(SetIndex(args))) SetTrackTag(As<PropertiesTrack>(self), TRACK_TAG_DISABLED, !RValue_ToBool(args[0]));
}

// The link is an id, resolved at each call. A track whose tag names an id that is no longer found
// counts as not linked, for both "linked" and "linkedTrack".
PropertiesTrack* LinkedTrack(PropertiesTrack* track) {
    const TrackTag* link = track->Tag(TRACK_TAG_LINK);
    return link ? g_SequenceManager.FindTrack(link->linkedId) : nullptr;
}
void GetTrackLinked(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    if (Scalar(GetIndex(args))) RValue_SetReal(result, LinkedTrack(As<PropertiesTrack>(self)) ? 1 : 0);
}
void GetTrackLinkedTrack(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    if (Scalar(GetIndex(args))) SetObjectOrNone(result, LinkedTrack(As<PropertiesTrack>(self)));
}
void GetTrackKeyframes(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    CSequenceKeyframeStore* store = As<PropertiesTrack>(self)->GetKeyframeStore();
    // A track without a key store gives -1, whereas one with an empty store gives an empty array.
    if (!store) {
        if (Scalar(GetIndex(args))) RValue_SetReal(result, -1);
        return;
    }
    GetStoreKeys(result, GetIndex(args), store);
}
void SetTrackKeyframes(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    if (!ListWriteAllowed(SetIndex(args), "keyframes")) return;
    CSequenceKeyframeStore* store = As<PropertiesTrack>(self)->GetKeyframeStore();
    // Reading such a track is allowed and gives -1, but a write has nowhere to put the keys and is
    // reported as an error.
    if (!store) {
        Error_Report("Track data is corrupted");
        return;
    }
    SetStoreKeys(store, args[0]);
}

void GetTrackMask(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    if (Scalar(GetIndex(args))) SetObjectOrNone(result, As<PropertiesTrack>(self)->mask);
}
void GetTrackSubject(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    if (Scalar(GetIndex(args))) SetObjectOrNone(result, As<PropertiesTrack>(self)->subject);
}
// Null unless the value is a track of exactly this kind. Both clip-mask setters use it, so a mask
// cannot be stored as a subject or the other way round.
PropertiesTrack* TrackOfKind(const RValue* v, int32_t kind) {
    if (v->Kind() != KIND_OBJECT || !v->pObj || v->pObj->kind != OBJECT_KIND_SEQUENCETRACK) return nullptr;
    auto* t = static_cast<PropertiesTrack*>(v->pObj);
    return t->kind == kind ? t : nullptr;
}
void SetTrackMask(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    if (!Scalar(SetIndex(args))) return;
    PropertiesTrack* t = TrackOfKind(args[0], SEQ_TRACK_CLIPMASK_MASK);
    if (!t) {
        Error_Report("Attempting to set mask track to an invalid value");
        return;
    }
    // Only the reference is set. The track is not moved into or out of any list, which is why
    // SetTrackList has to allow for a clip-mask track holding a track it drops.
    As<PropertiesTrack>(self)->mask = t;
    GC_WriteBarrier(As<PropertiesTrack>(self), t);
}
void SetTrackSubject(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    if (!Scalar(SetIndex(args))) return;
    PropertiesTrack* t = TrackOfKind(args[0], SEQ_TRACK_CLIPMASK_SUBJECT);
    if (!t) {
        Error_Report("Attempting to set subject track to an invalid value");
        return;
    }
    As<PropertiesTrack>(self)->subject = t;
    // The subject is held by pointer alone, so the collector must learn of it here as it does for
    // the mask.
    GC_WriteBarrier(As<PropertiesTrack>(self), t);
}
void GetTrackInterpolation(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    if (Scalar(GetIndex(args)))
        RValue_SetReal(result, static_cast<CSequenceParameterTrack*>(As<PropertiesTrack>(self))->interpolation);
}
void SetTrackInterpolation(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    if (!Scalar(SetIndex(args))) return;
    // The values 0 and 1 are accepted. Anything else is written to the console and the old setting
    // stays.
    SetEnum(&static_cast<CSequenceParameterTrack*>(As<PropertiesTrack>(self))->interpolation, args[0], 1,
            "Trying to set interpolation property of track to out-of-bounds value %f\n");
}

// Shared by the three track tables so they cannot drift apart. Entries with a null setter stay
// read-only: CheckTable passes the null on instead of wrapping it.
#define TRACK_COMMON_PROPERTIES                                                                                \
    {"type", GetTrackType, nullptr}, {"name", GetText<PropertiesTrack, &PropertiesTrack::name>, SetTrackName}, \
        {"subType", GetTrackSubType, nullptr},                                                                 \
        {"traits", GetTrackTraits, SetInt<PropertiesTrack, &PropertiesTrack::traits>},                         \
        {"tracks", GetTrackTracks, SetTrackTracks}, {"visible", GetTrackVisible, SetTrackVisible},             \
        {"enabled", GetTrackEnabled, SetTrackEnabled}, {"linked", GetTrackLinked, nullptr},                    \
        {"linkedTrack", GetTrackLinkedTrack, nullptr}, {                                                       \
        "keyframes", GetTrackKeyframes, SetTrackKeyframes                                                      \
    }

constexpr Property kTrackProperties[] = {TRACK_COMMON_PROPERTIES};
// Used for both real and colour tracks. The table is the same, but each of the two has its own
// face and therefore its own prototype.
constexpr Property kParameterTrackProperties[] = {TRACK_COMMON_PROPERTIES,
                                              {"interpolation", GetTrackInterpolation, SetTrackInterpolation}};
constexpr Property kClipMaskTrackProperties[] = {TRACK_COMMON_PROPERTIES,
                                             {"mask", GetTrackMask, SetTrackMask},
                                             {"subject", GetTrackSubject, SetTrackSubject}};
#undef TRACK_COMMON_PROPERTIES

// ---- sequences ----------------------------------------------------------------------------------

void SetSequenceLoopMode(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    // Loop modes 0, 1 and 2 are accepted; another value is logged and the present mode is kept.
    if (Scalar(SetIndex(args)))
        SetEnum(&As<CSequence>(self)->loopMode, args[0], 2,
                "Trying to set loopmode property of sequence to out-of-bounds value %f\n");
}
void SetSequenceSpeedType(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    // Two speed types exist, 0 and 1, with the same treatment of other values.
    if (Scalar(SetIndex(args)))
        SetEnum(&As<CSequence>(self)->playbackSpeedType, args[0], 1,
                "Trying to set playbackSpeedType property of sequence to out-of-bounds value %f\n");
}
// Not below 0 (not-a-number included).
void SetNonNegative(float* field, RValue** args) {
    if (!Scalar(SetIndex(args))) return;
    const double v = Real(args[0]);
    *field = v > 0 ? static_cast<float>(v) : 0.0f;
}
// Shares SetNonNegative with the volume: writing -5 stores 0, so a length set by a script is never
// below zero.
void SetSequenceLength(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    SetNonNegative(&As<CSequence>(self)->length, args);
}
void SetSequenceVolume(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    SetNonNegative(&As<CSequence>(self)->volume, args);
}

// The keyframe arrays of a sequence take no index at all.
void GetSequenceStore(RValue* result, RValue** args, CSequenceKeyframeStore* store) {
    if (!Scalar(GetIndex(args))) return;
    // The index was already checked as absent, so the list is always returned whole. A missing
    // store gives -1.
    if (store) GetStoreKeys(result, PROPERTY_INDEX_WHOLE, store);
    else RValue_SetReal(result, -1);
}
// Used for message and moment keys alike, which is why the index error speaks of "keyframes"
// whichever property was written.
void SetSequenceStore(RValue** args, CSequenceKeyframeStore* store) {
    if (!ListWriteAllowed(SetIndex(args), "keyframes")) return;
    if (!store) {
        Error_Report("Sequence data is corrupted");
        return;
    }
    SetStoreKeys(store, args[0]);
}
void GetSequenceMessages(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    GetSequenceStore(result, args, As<CSequence>(self)->messageStore);
}
void SetSequenceMessages(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    SetSequenceStore(args, As<CSequence>(self)->messageStore);
}
void GetSequenceMoments(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    GetSequenceStore(result, args, As<CSequence>(self)->momentStore);
}
void SetSequenceMoments(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    SetSequenceStore(args, As<CSequence>(self)->momentStore);
}
void GetSequenceTracks(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    // Starts at the last track and follows `prev`, the direction SetTrackList's order of appending
    // is made for.
    GetLinkedList(result, GetIndex(args), As<CSequence>(self)->lastTrack, [](PropertiesTrack* t) { return t->prev; });
}
void SetSequenceTracks(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    if (ListWriteAllowed(SetIndex(args), "tracks")) SetTrackList(As<CSequence>(self), nullptr, args[0]);
}

// Loop mode, speed type, length and volume have their own setters because they limit their values.
// The speed and the origins accept any number.
constexpr Property kSequenceProperties[] = {
    {"name", GetText<CSequence, &CSequence::name>, SetText<CSequence, &CSequence::name>},
    {"loopmode", GetInt<CSequence, &CSequence::loopMode>, SetSequenceLoopMode},
    {"playbackSpeed", GetFloat<CSequence, &CSequence::playbackSpeed>, SetFloat<CSequence, &CSequence::playbackSpeed>},
    {"playbackSpeedType", GetInt<CSequence, &CSequence::playbackSpeedType>, SetSequenceSpeedType},
    {"length", GetFloat<CSequence, &CSequence::length>, SetSequenceLength},
    {"xorigin", GetFloat<CSequence, &CSequence::xorigin>, SetFloat<CSequence, &CSequence::xorigin>},
    {"yorigin", GetFloat<CSequence, &CSequence::yorigin>, SetFloat<CSequence, &CSequence::yorigin>},
    {"volume", GetFloat<CSequence, &CSequence::volume>, SetSequenceVolume},
    {"messageEventKeyframes", GetSequenceMessages, SetSequenceMessages},
    {"momentKeyframes", GetSequenceMoments, SetSequenceMoments},
    {"tracks", GetSequenceTracks, SetSequenceTracks},
};

// ---- evaluation nodes ---------------------------------------------------------------------------

using Node = CSequenceEvalNode;

// Bits of `valueFlags`. They mark origin, image speed and image index as present, which a plain
// number could not show, since 0 is a valid setting for each.
constexpr uint8_t NODE_FLAG_XORIGIN = 0x1, NODE_FLAG_YORIGIN = 0x2, NODE_FLAG_IMAGESPEED = 0x4,
                  NODE_FLAG_IMAGEINDEX = 0x8;

// Starts from identity and uses only the separate values, so it replaces a matrix that a script
// wrote directly. Writing `matrix` does not update those values, so a later write of posx brings
// the composed transform back.
void RebuildMatrix(Node* node) {
    SequenceEvalValues& v = node->values;
    Matrix_BuildIdentity(v.matrix);
    SequenceEvalNode_ComposeMatrix(v.matrix, v.posx, v.posy, v.scalex, v.scaley, v.rotation, v.xorigin, v.yorigin);
}

template <float SequenceEvalValues::*F>
void GetNodeValue(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    if (Scalar(GetIndex(args))) RValue_SetReal(result, double(As<Node>(self)->values.*F));
}
// `matrix` rebuilds the transform; `flag` marks the value present.
template <float SequenceEvalValues::*F, bool Matrix, uint8_t Flag>
void SetNodeValue(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    if (!Scalar(SetIndex(args))) return;
    const float value = static_cast<float>(Real(args[0]));
    Node* node = As<Node>(self);
    node->values.*F = value;
    // With a flag of 0 this changes nothing, so one template serves values that have a presence
    // bit and those that do not.
    node->values.valueFlags |= Flag;
    // Done after the new value is stored, because the matrix is computed from the fields. Audio
    // and image values do not take part in it and skip the work.
    if (Matrix) RebuildMatrix(node);
}

void GetNodeMatrix(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    const float* m = As<Node>(self)->values.matrix;
    const int64_t index = GetIndex(args);
    if (index == PROPERTY_INDEX_WHOLE) {
        CScriptArray* array = ScriptArray_NewWithLength(16);
        // The matrix is a flat list of 16 numbers. As composed here, the translation is in
        // elements 12 and 13.
        for (int32_t i = 0; i < 16 && i < array->length; ++i) RValue_SetReal(&array->elements[i], double(m[i]));
        RValue_SetArrayAdopt(result, array);
        return;
    }
    const int32_t i = static_cast<int32_t>(index);
    if (i < 0 || i > 15) {
        Error_Report("trying to access index %d from an array with 16 elements", i);
        return;
    }
    RValue_SetReal(result, double(m[i]));
}

// The reals of a number array of exactly `n` elements; false when it is not one (or a conversion
// changed it under us).
bool ReadNumberArray(const RValue* v, int32_t n, double* out) {
    for (int32_t i = 0; i < n; ++i) {
        // Checked again before each element, because the conversion in the previous round may have
        // run script that replaced or resized the array.
        if (v->Kind() != KIND_ARRAY || !v->pArray || !v->pArray->elements || v->pArray->length != n) return false;
        // The element is copied before conversion, so script that changes the array does not
        // change the operand in use.
        RValue e = v->pArray->elements[i];
        out[i] = Real(&e);
    }
    // Repeats the test once more for the conversion of the last element, which no further loop
    // round would follow.
    return v->Kind() == KIND_ARRAY && v->pArray && v->pArray->length == n;
}

// The parameters that the matrix stands for. A direct matrix write sets all three bits, since it
// settles rotation, position and scale at once.
constexpr int32_t NODE_MASK_MATRIX = (1 << SEQ_PARAM_ROTATION) | (1 << SEQ_PARAM_POSITION) | (1 << SEQ_PARAM_SCALE);

void SetNodeMatrix(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    const int64_t index = SetIndex(args);
    if (index != PROPERTY_INDEX_WHOLE) {
        const auto i = static_cast<int32_t>(index);
        // The unsigned comparison also rejects negative indices: -1 becomes a very large number.
        if (static_cast<uint32_t>(i) > 15) {
            Error_Report("Trying to access index %d from an array with 16 elements", i);
            return;
        }
        const float value = static_cast<float>(Real(args[0]));
        Node* node = As<Node>(self);
        node->values.matrix[i] = value;
        node->values.parameterMask |= NODE_MASK_MATRIX;
        return;
    }
    // The numbers are collected in a local array first, so a bad or changing array leaves the
    // node's matrix as it was.
    double m[16];
    if (!ReadNumberArray(args[0], 16, m)) {
        Error_Report("Invalid array passed to matrix property");
        return;
    }
    Node* node = As<Node>(self);
    for (int32_t i = 0; i < 16; ++i) node->values.matrix[i] = static_cast<float>(m[i]);
    node->values.parameterMask |= NODE_MASK_MATRIX;
}

// The node keeps red, green, blue, alpha; scripts see alpha first.
int32_t ColourSlot(int32_t element) { return element == 0 ? 3 : element - 1; }

template <bool Multiply>
void GetNodeColour(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    const float* c = Multiply ? As<Node>(self)->values.colourMultiply : As<Node>(self)->values.colourAdd;
    const int64_t index = GetIndex(args);
    if (index == PROPERTY_INDEX_WHOLE) {
        CScriptArray* array = ScriptArray_NewWithLength(4);
        // ColourSlot translates the script's order: element 0 comes from slot 3, and elements 1 to
        // 3 come from slots 0 to 2.
        for (int32_t i = 0; i < 4 && i < array->length; ++i) RValue_SetReal(&array->elements[i], double(c[ColourSlot(i)]));
        RValue_SetArrayAdopt(result, array);
        return;
    }
    const int32_t i = static_cast<int32_t>(index);
    if (i < 0 || i > 3) {
        Error_Report("trying to access index %d from an array with 4 elements", i);
        return;
    }
    RValue_SetReal(result, double(c[ColourSlot(i)]));
}

template <bool Multiply>
void SetNodeColour(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    // An indexed write changes one component. A whole write takes either four numbers or one
    // packed integer and marks the parameter as set.
    const int64_t index = SetIndex(args);
    if (index != PROPERTY_INDEX_WHOLE) {
        const int32_t i = static_cast<int32_t>(index);
        if (i < 0 || i > 3) {
            Error_Report("Trying to access index %d from an array with 4 elements", i);
            return;
        }
        const float value = static_cast<float>(Real(args[0]));
        Node* node = As<Node>(self);
        (Multiply ? node->values.colourMultiply : node->values.colourAdd)[ColourSlot(i)] = value;
        return;
    }
    double argb[4];
    const RValue* v = args[0];
    if (v->Kind() == KIND_ARRAY) {
        if (!ReadNumberArray(v, 4, argb)) {
            Error_Report(Multiply ? "Invalid array passed to colorMultiply property" : "Invalid array passed to colorAdd property");
            return;
        }
    } else {
        // Here the bytes of an integer run from alpha at the top through red and green to blue.
        // For 0xFF804020 that gives alpha 1, red about 0.502, green 0.251 and blue 0.125.
        // ColourComponent uses another order for key data, where bits 16-23 are element 3.
        const auto c = static_cast<uint32_t>(RValue_ToInt32(v));
        argb[0] = double(c >> 24) / 255.0;
        argb[1] = double((c >> 16) & 0xFF) / 255.0;
        argb[2] = double((c >> 8) & 0xFF) / 255.0;
        argb[3] = double(c & 0xFF) / 255.0;
    }
    Node* node = As<Node>(self);
    float* c = Multiply ? node->values.colourMultiply : node->values.colourAdd;
    // The array is in script order, alpha first, and ColourSlot puts alpha into the node's last
    // slot.
    for (int32_t i = 0; i < 4; ++i) c[ColourSlot(i)] = static_cast<float>(argb[i]);
    // The bit records that this parameter has a value, with separate bits for multiply and add.
    node->values.parameterMask |= 1 << (Multiply ? SEQ_PARAM_BLEND_MULTIPLY : SEQ_PARAM_BLEND_ADD);
}

// Gives 0 for a node without a track. The getters below ask for this first, because each part of
// `kindValues` has a meaning only for its own kind of track.
int32_t NodeTrackKind(const Node* node) { return node->track ? node->track->kind : 0; }

void GetNodeSpriteIndex(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    const Node* n = As<Node>(self);
    // On a node of any other kind the property still exists and reads -1, as all evaluation nodes
    // share one table.
    if (Scalar(GetIndex(args))) RValue_SetReal(result, NodeTrackKind(n) == SEQ_TRACK_GRAPHIC ? n->kindValues.spriteIndex : -1);
}
void GetNodeEmitterIndex(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    const Node* n = As<Node>(self);
    if (Scalar(GetIndex(args))) RValue_SetReal(result, NodeTrackKind(n) == SEQ_TRACK_AUDIO ? n->kindValues.audio.emitterIndex : -1);
}
void GetNodeSoundIndex(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    const Node* n = As<Node>(self);
    if (Scalar(GetIndex(args))) RValue_SetReal(result, NodeTrackKind(n) == SEQ_TRACK_AUDIO ? n->kindValues.audio.soundIndex : -1);
}
void GetNodeInstanceId(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    const Node* n = As<Node>(self);
    // The value for "no instance" is -4, not the -1 used by the other ids.
    if (Scalar(GetIndex(args))) RValue_SetReal(result, NodeTrackKind(n) == SEQ_TRACK_INSTANCE ? n->kindValues.instanceId : -4);
}
void GetNodeSequenceId(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    const Node* n = As<Node>(self);
    if (Scalar(GetIndex(args))) RValue_SetReal(result, NodeTrackKind(n) == SEQ_TRACK_SEQUENCE ? n->nestedSequenceId : -1);
}
void GetNodeSequence(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    const Node* n = As<Node>(self);
    // Gives the struct itself, while "sequenceID" gives its number; both read -1 for a node that
    // is not a nested sequence.
    if (Scalar(GetIndex(args))) SetObjectOrNone(result, NodeTrackKind(n) == SEQ_TRACK_SEQUENCE ? n->nestedSequence : nullptr);
}

template <int32_t Slot>
void GetNodeText(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    const Node* n = As<Node>(self);
    // Slots are counted in floats from `frameSizeX`, so the five text values must stay neighbours
    // in the order used by the table: frame width, frame height, character, line and paragraph
    // spacing.
    const float* t = &n->kindValues.text.frameSizeX;
    if (Scalar(GetIndex(args))) RValue_SetReal(result, NodeTrackKind(n) == SEQ_TRACK_TEXT ? double(t[Slot]) : -1);
}
template <int32_t Slot, int32_t Bit>
void SetNodeText(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    if (!Scalar(SetIndex(args))) return;
    const float value = static_cast<float>(Real(args[0]));
    Node* n = As<Node>(self);
    // A write to a node that is not a text node is dropped without an error, which keeps the other
    // kinds' values from being overwritten.
    if (NodeTrackKind(n) != SEQ_TRACK_TEXT) return;
    (&n->kindValues.text.frameSizeX)[Slot] = value;
    // `Bit` is a parameter number, not a mask. Both frame sizes use the same one, so setting
    // either marks the frame size as given.
    n->values.parameterMask |= 1 << Bit;
}

void GetNodeTrack(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    if (Scalar(GetIndex(args))) SetObjectOrNone(result, As<Node>(self)->track);
}
void GetNodeParent(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    if (Scalar(GetIndex(args))) SetObjectOrNone(result, As<Node>(self)->parentNode);
}
void GetNodeActiveTracks(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    // Only the direct children are listed. Deeper levels are reached through each child's own
    // "activeTracks".
    GetLinkedList(result, GetIndex(args), As<Node>(self)->firstChild, [](Node* c) { return c->nextSibling; });
}

using V = SequenceEvalValues;
// The second template argument tells which values rebuild the matrix: position, rotation, scale
// and origin. Ids and links to other nodes have no setter, as they come from the evaluation.
constexpr Property kEvalNodeProperties[] = {
    {"posx", GetNodeValue<&V::posx>, SetNodeValue<&V::posx, true, 0>},
    {"posy", GetNodeValue<&V::posy>, SetNodeValue<&V::posy, true, 0>},
    {"rotation", GetNodeValue<&V::rotation>, SetNodeValue<&V::rotation, true, 0>},
    {"scalex", GetNodeValue<&V::scalex>, SetNodeValue<&V::scalex, true, 0>},
    {"scaley", GetNodeValue<&V::scaley>, SetNodeValue<&V::scaley, true, 0>},
    {"xorigin", GetNodeValue<&V::xorigin>, SetNodeValue<&V::xorigin, true, NODE_FLAG_XORIGIN>},
    {"yorigin", GetNodeValue<&V::yorigin>, SetNodeValue<&V::yorigin, true, NODE_FLAG_YORIGIN>},
    {"gain", GetNodeValue<&V::gain>, SetNodeValue<&V::gain, false, 0>},
    {"pitch", GetNodeValue<&V::pitch>, SetNodeValue<&V::pitch, false, 0>},
    {"falloff", GetNodeValue<&V::falloff>, SetNodeValue<&V::falloff, false, 0>},
    {"imageindex", GetNodeValue<&V::imageIndex>, SetNodeValue<&V::imageIndex, false, NODE_FLAG_IMAGEINDEX>},
    {"imagespeed", GetNodeValue<&V::imageSpeed>, SetNodeValue<&V::imageSpeed, false, NODE_FLAG_IMAGESPEED>},
    {"matrix", GetNodeMatrix, SetNodeMatrix},
    {"colormultiply", GetNodeColour<true>, SetNodeColour<true>},
    {"colourmultiply", GetNodeColour<true>, SetNodeColour<true>},
    {"coloradd", GetNodeColour<false>, SetNodeColour<false>},
    {"colouradd", GetNodeColour<false>, SetNodeColour<false>},
    {"spriteIndex", GetNodeSpriteIndex, nullptr},
    {"emitterIndex", GetNodeEmitterIndex, nullptr},
    {"soundIndex", GetNodeSoundIndex, nullptr},
    {"instanceID", GetNodeInstanceId, nullptr},
    {"sequenceID", GetNodeSequenceId, nullptr},
    {"sequence", GetNodeSequence, nullptr},
    {"frameSizeX", GetNodeText<0>, SetNodeText<0, SEQ_PARAM_FRAME_SIZE>},
    {"frameSizeY", GetNodeText<1>, SetNodeText<1, SEQ_PARAM_FRAME_SIZE>},
    {"characterSpacing", GetNodeText<2>, SetNodeText<2, SEQ_PARAM_CHARACTER_SPACING>},
    {"lineSpacing", GetNodeText<3>, SetNodeText<3, SEQ_PARAM_LINE_SPACING>},
    {"paragraphSpacing", GetNodeText<4>, SetNodeText<4, SEQ_PARAM_PARAGRAPH_SPACING>},
    {"track", GetNodeTrack, nullptr},
    {"parent", GetNodeParent, nullptr},
    {"activeTracks", GetNodeActiveTracks, nullptr},
};

// ---- sequence instances -------------------------------------------------------------------------

using Instance = CSequenceInstance;

void GetInstanceSequence(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    // `Sequence()` is null once the played sequence has left its slot, so the script then reads -1
    // and not a stale struct.
    if (Scalar(GetIndex(args))) SetObjectOrNone(result, As<Instance>(self)->Sequence());
}
void SetInstanceSequence(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    if (!Scalar(SetIndex(args))) return;
    CSequence* sequence = LiveSequenceOf(args[0]);
    if (!sequence) {
        // An invalid sequence is only logged and the instance keeps its present one. The same
        // mistake on key data goes through Error_Report instead.
        ConsoleChannel.Printf("Trying to set sequence property of sequence instance to an invalid sequence\n");
        return;
    }
    // Goes through SetSequence rather than setting the field, because the slot's generation has to
    // be stored along with the index.
    As<Instance>(self)->SetSequence(sequence->id);
}
// Clamped to the sequence's length; the last head moves with it, so the jump passes no key.
void SetInstanceHead(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    if (!Scalar(SetIndex(args))) return;
    Instance* instance = As<Instance>(self);
    const CSequence* sequence = instance->Sequence();
    // Without a sequence the length counts as 0, so any position written ends up at 0.
    const float length = sequence ? sequence->length : 0.0f;
    const double v = Real(args[0]);
    // For a length of 60, writing 75 gives 60 and writing -3 gives 0. Not-a-number fails the first
    // comparison and gives 0 as well.
    const float head = v > 0 ? (v < double(length) ? float(v) : length) : 0.0f;
    instance->headPosition = instance->lastHeadPosition = head;
}
void SetInstanceDirection(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    if (!Scalar(SetIndex(args))) return;
    const double v = Real(args[0]);
    // Only the sign counts: 0.5 becomes 1 and -3 becomes -1. Zero and not-a-number match neither
    // test and leave the direction as it is, so this cannot be used to stop the head.
    if (v > 0) As<Instance>(self)->headDirection = 1;
    else if (v < 0) As<Instance>(self)->headDirection = -1;
}
void GetInstanceTracks(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    // The top-level nodes of the tree, linked as siblings. It is empty while the instance has no
    // nodes.
    GetLinkedList(result, GetIndex(args), As<Instance>(self)->rootNodes, [](Node* c) { return c->nextSibling; });
}
// The value is global and the same for every instance, so the receiver goes unused here. The
// wrapper still insists on a sequence instance.
void GetInstanceAsyncLoad(CInstance*, CInstance*, RValue* result, int32_t, RValue** args) {
    if (Scalar(GetIndex(args))) RValue_SetReal(result, g_AsyncLoadMap);
}
void GetInstanceEventData(CInstance*, CInstance*, RValue* result, int32_t, RValue** args) {
    if (Scalar(GetIndex(args))) RValue_SetReal(result, Sequence_EventDataMap());
}

// "paused" and "finished" can only be read, so a script cannot change the play state by writing a
// flag.
constexpr Property kInstanceProperties[] = {
    {"sequence", GetInstanceSequence, SetInstanceSequence},
    {"headPosition", GetFloat<Instance, &Instance::headPosition>, SetInstanceHead},
    {"headDirection", GetFloat<Instance, &Instance::headDirection>, SetInstanceDirection},
    {"speedScale", GetFloat<Instance, &Instance::speedScale>, SetFloat<Instance, &Instance::speedScale>},
    {"volume", GetFloat<Instance, &Instance::volume>, SetFloat<Instance, &Instance::volume>},
    {"paused", GetBool<Instance, &Instance::paused>, nullptr},
    {"finished", GetBool<Instance, &Instance::finished>, nullptr},
    {"activeTracks", GetInstanceTracks, nullptr},
    {"elementID", GetInt<Instance, &Instance::elementId>, nullptr},
    {"async_load", GetInstanceAsyncLoad, nullptr},
    {"event_data", GetInstanceEventData, nullptr},
};

// ---- the receiver check -------------------------------------------------------------------------

// Accessors are shared members of a class's prototype, so a script can reach them through any
// object: the prototype itself (static_get, and its toString prints every property), a struct given
// that prototype, or an object of another class. Each accessor runs only for an object of its own
// class; for anything else a read gives undefined and a write changes nothing.
using IsFn = bool (*)(const CScriptObject*);

// A template rather than a function with an argument, so that each kind gives a function address
// that fits `IsFn` and can itself be a template argument.
template <int32_t Kind>
bool IsKind(const CScriptObject* o) { return o && o->kind == Kind; }
bool IsAnyTrack(const CScriptObject* o) { return IsKind<OBJECT_KIND_SEQUENCETRACK>(o); }
// A track's kind alone is not enough here, because only these two kinds may be cast to the
// parameter track class that holds `interpolation`.
bool IsParameterTrack(const CScriptObject* o) {
    if (!IsAnyTrack(o)) return false;
    const int32_t kind = static_cast<const PropertiesTrack*>(o)->kind;  // the kind chose the C++ class
    return kind == SEQ_TRACK_REAL || kind == SEQ_TRACK_COLOUR;
}
// The order of the tests matters: the object must be known to be a track before its track kind can
// be read. The other checks follow the same pattern.
bool IsClipMaskTrack(const CScriptObject* o) {
    return IsAnyTrack(o) && static_cast<const PropertiesTrack*>(o)->kind == SEQ_TRACK_CLIPMASK;
}

// One function is generated per class check, table and entry, since the position in the table is a
// template argument. A failed check simply returns, so `result` keeps what the caller put there.
template <IsFn Is, const auto& Table, size_t I>
void CheckedGet(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args) {
    if (Is(reinterpret_cast<CScriptObject*>(self))) Table[I].getter(self, other, result, argc, args);
}
template <IsFn Is, const auto& Table, size_t I>
void CheckedSet(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args) {
    auto* object = reinterpret_cast<CScriptObject*>(self);
    if (!Is(object)) return;
    // The mark below comes after the setter, so the new value is in place by then. It is set even
    // when the setter refused the value, which costs at most a refresh.
    Table[I].setter(self, other, result, argc, args);
    // A key or key data written while its sequence plays is played from the next evaluation: the
    // mark reaches the track's cached samples through its store's refresh.
    if (object->kind == OBJECT_KIND_KEYFRAME || object->kind == OBJECT_KIND_KEYFRAMEDATA)
        static_cast<CSequenceBaseClass*>(object)->MarkChanged();
}
// Through a parameter: tested in place, a table entry's known function address is never null and
// the compiler says so for every entry.
constexpr bool Present(TRoutineByRef accessor) { return accessor != nullptr; }
// Builds a copy of the table at compile time with the names unchanged. An accessor that is null
// stays null and is not wrapped, so read-only properties remain recognisable.
template <IsFn Is, const auto& Table, size_t... I>
constexpr std::array<Property, sizeof...(I)> CheckTable(std::index_sequence<I...>) {
    return {{Property{Table[I].name, Present(Table[I].getter) ? &CheckedGet<Is, Table, I> : nullptr,
                      Present(Table[I].setter) ? &CheckedSet<Is, Table, I> : nullptr}...}};
}
// The table as the prototype carries it: every accessor behind the receiver check.
template <IsFn Is, const auto& Table>
constexpr auto Checked = CheckTable<Is, Table>(std::make_index_sequence<std::size(Table)>());

// ---- the class table ----------------------------------------------------------------------------

struct Face {
    // Together with the prototype's name this goes to InitNativeClass. It is the class name, while
    // the prototype is registered under a name of its own.
    const char* name;
    const char* prototypeName;
    // Points into a static checked table, which lives as long as the program; the face owns
    // nothing.
    const Property* properties;
    int32_t count;
    // Null at the start. InitNativeClass gets its address, so one prototype is shared by all
    // objects that use this face.
    CScriptObject* prototype;
};

// The entry count comes from the array's type and cannot disagree with the table. Only arrays with
// static storage may be passed, because the face keeps a pointer to the data.
template <size_t N>
constexpr Face MakeFace(const char* name, const char* prototypeName, const std::array<Property, N>& table) {
    return Face{name, prototypeName, table.data(), static_cast<int32_t>(N), nullptr};
}

// The faces are deliberately not constant: each one's prototype pointer is filled in while the
// program runs.
Face g_SequenceFace = MakeFace("Sequence", "SequencePrototype", Checked<IsKind<OBJECT_KIND_SEQUENCE>, kSequenceProperties>);
Face g_TrackFace = MakeFace("SequenceTrack", "SequenceTrackPrototype", Checked<IsAnyTrack, kTrackProperties>);
// The real and colour faces share table and check, but as separate objects they keep separate
// prototypes and class names.
Face g_RealTrackFace = MakeFace("SequenceRealTrack", "SequenceRealTrackPrototype", Checked<IsParameterTrack, kParameterTrackProperties>);
Face g_ColourTrackFace = MakeFace("SequenceColourTrack", "SequenceColourPrototype", Checked<IsParameterTrack, kParameterTrackProperties>);
Face g_ClipMaskTrackFace = MakeFace("SequenceClipMaskTrack", "SequenceClipMaskTrackPrototype", Checked<IsClipMaskTrack, kClipMaskTrackProperties>);
Face g_CurveFace = MakeFace("AnimationCurve", "AnimationCurvePrototype", Checked<IsKind<OBJECT_KIND_ANIMCURVE>, kCurveProperties>);
Face g_ChannelFace = MakeFace("AnimationCurveChannel", "AnimationCurveChannelPrototype", Checked<IsKind<OBJECT_KIND_ANIMCURVECHANNEL>, kChannelProperties>);
Face g_PointFace = MakeFace("CurvePoint", "CurvePointPrototype", Checked<IsKind<OBJECT_KIND_CURVEPOINT>, kCurvePointProperties>);
Face g_KeyframeFace = MakeFace("SequenceKeyframe", "SequenceKeyframePrototype", Checked<IsKind<OBJECT_KIND_KEYFRAME>, kKeyframeProperties>);
Face g_InstanceFace = MakeFace("SequenceInstance", "SequenceInstancePrototype", Checked<IsKind<OBJECT_KIND_SEQUENCEINSTANCE>, kInstanceProperties>);
Face g_NodeFace = MakeFace("SequenceEvalNode", "SequenceEvalNodePrototype", Checked<IsKind<OBJECT_KIND_EVALNODE>, kEvalNodeProperties>);
// All key data faces use the same check on the object kind. That is enough for the casts, since
// every kind of data is the one class `CSequenceKeyframeData`.
Face g_MomentDataFace = MakeFace("SequenceKeyframeData", "SequenceKeyframeDataPrototype", Checked<IsKind<OBJECT_KIND_KEYFRAMEDATA>, kMomentData>);
Face g_GraphicDataFace = MakeFace("SequenceGraphicKeyframeData", "SequenceGraphicKeyframeDataPrototype", Checked<IsKind<OBJECT_KIND_KEYFRAMEDATA>, kGraphicData>);
Face g_AudioDataFace = MakeFace("SequenceAudioKeyframeData", "SequenceAudioKeyframeDataPrototype", Checked<IsKind<OBJECT_KIND_KEYFRAMEDATA>, kAudioData>);
Face g_RealDataFace = MakeFace("SequenceRealKeyframeData", "SequenceRealKeyframeDataPrototype", Checked<IsKind<OBJECT_KIND_KEYFRAMEDATA>, kRealData>);
Face g_ColourDataFace = MakeFace("SequenceColourKeyframeData", "SequenceColourKeyframeDataPrototype", Checked<IsKind<OBJECT_KIND_KEYFRAMEDATA>, kColourData>);
Face g_BoolDataFace = MakeFace("SequenceBoolKeyframeData", "SequenceBoolKeyframeDataPrototype", Checked<IsKind<OBJECT_KIND_KEYFRAMEDATA>, kBoolData>);
Face g_StringDataFace = MakeFace("SequenceStringKeyframeData", "SequenceStringKeyframeDataPrototype", Checked<IsKind<OBJECT_KIND_KEYFRAMEDATA>, kStringData>);
Face g_SequenceDataFace = MakeFace("SequenceSequenceKeyframeData", "SequenceSequenceKeyframeDataPrototype", Checked<IsKind<OBJECT_KIND_KEYFRAMEDATA>, kSequenceData>);
Face g_SpriteFramesDataFace =
    MakeFace("SequenceSpriteFramesKeyframeData", "SequenceSpriteFramesKeyframeDataPrototype", Checked<IsKind<OBJECT_KIND_KEYFRAMEDATA>, kSpriteFramesData>);
Face g_InstanceDataFace = MakeFace("SequenceInstanceKeyframeData", "SequenceInstanceKeyframeDataPrototype", Checked<IsKind<OBJECT_KIND_KEYFRAMEDATA>, kInstanceData>);
Face g_MessageDataFace =
    MakeFace("SequenceMessageEventKeyframeData", "SequenceMessageEventKeyframeDataPrototype", Checked<IsKind<OBJECT_KIND_KEYFRAMEDATA>, kMessageData>);
Face g_TextDataFace = MakeFace("SequenceTextKeyframeData", "SequenceTextKeyframeDataPrototype", Checked<IsKind<OBJECT_KIND_KEYFRAMEDATA>, kTextData>);

// Chosen by the kind of data, because the object kind is the same for all of them. Kinds without a
// case get the face that has only "channel".
Face* DataFace(int32_t dataKind) {
    switch (dataKind) {
        case SEQ_TRACK_GRAPHIC: return &g_GraphicDataFace;
        case SEQ_TRACK_AUDIO: return &g_AudioDataFace;
        case SEQ_TRACK_REAL: return &g_RealDataFace;
        case SEQ_TRACK_COLOUR: return &g_ColourDataFace;
        case SEQ_TRACK_BOOL: return &g_BoolDataFace;
        case SEQ_TRACK_STRING: return &g_StringDataFace;
        case SEQ_TRACK_SEQUENCE: return &g_SequenceDataFace;
        case SEQ_TRACK_SPRITEFRAMES: return &g_SpriteFramesDataFace;
        case SEQ_TRACK_INSTANCE: return &g_InstanceDataFace;
        case SEQ_KEYS_MESSAGE: return &g_MessageDataFace;
        case SEQ_TRACK_TEXT: return &g_TextDataFace;
        default: return &g_MomentDataFace;
    }
}

// Only the tracks with extra properties have a face of their own; the rest share the common one.
Face* TrackFace(int32_t kind) {
    switch (kind) {
        case SEQ_TRACK_REAL: return &g_RealTrackFace;
        case SEQ_TRACK_COLOUR: return &g_ColourTrackFace;
        case SEQ_TRACK_CLIPMASK: return &g_ClipMaskTrackFace;
        default: return &g_TrackFace;
    }
}

Face* FaceOf(CSequenceBaseClass* object) {
    switch (object->kind) {
        case OBJECT_KIND_SEQUENCE: return &g_SequenceFace;
        // Reads the track's kind, so the kind must be set before the face is attached. The same
        // goes for `dataKind` further down.
        case OBJECT_KIND_SEQUENCETRACK: return TrackFace(static_cast<PropertiesTrack*>(object)->kind);
        case OBJECT_KIND_ANIMCURVE: return &g_CurveFace;
        case OBJECT_KIND_ANIMCURVECHANNEL: return &g_ChannelFace;
        case OBJECT_KIND_CURVEPOINT: return &g_PointFace;
        case OBJECT_KIND_KEYFRAME: return &g_KeyframeFace;
        case OBJECT_KIND_KEYFRAMEDATA: return DataFace(static_cast<Data*>(object)->dataKind);
        case OBJECT_KIND_EVALNODE: return &g_NodeFace;
        case OBJECT_KIND_SEQUENCEINSTANCE: return &g_InstanceFace;
        // Objects of other kinds, keyframe stores among them, have no face.
        // SequenceObject_InitFace then leaves them alone.
        default: return nullptr;
    }
}

}  // namespace

void SequenceObject_InitFace(CSequenceBaseClass* object) {
    // Passes the address of the face's prototype pointer, not its value, so that the prototype
    // made for the first object is found by the later ones.
    Face* face = FaceOf(object);
    if (face) object->InitNativeClass(&face->prototype, face->name, face->prototypeName, face->properties, face->count);
}

// A store gets its property as a member of its own object and not through a shared prototype. That
// is why its accessors check the receiver themselves.
void KeyframeStore_InitFace(CSequenceKeyframeStore* store) {
    RValue self{};
    // Object_InitStruct takes a script value, so the store is wrapped in a temporary one for the
    // call. This comes before the property is added.
    RValue_SetObject(&self, store);
    Object_InitStruct(&self);
    store->className = "SequenceKeyframeStore";
    store->AddMemberProperty("keyframes", false, GetStoreOwnKeys, SetStoreOwnKeys, 0);
    // The member can be found only under the same id it was added with: the built-in variable's id
    // if there is one, otherwise the general variable id.
    int32_t id = BuiltinVariable_Find("keyframes");  // as the member was added
    if (id < 0) id = Variable_GetID("keyframes");
    const RValue* member = store->FindMember(id);
    // Keeps a direct reference to the accessor object behind "keyframes", but only if the member
    // was found and really is an object.
    if (member && member->Kind() == KIND_OBJECT) store->keyframesAccessor = member->pObj;
}

// Multiplies origin shift, scale, rotation and position in this order, and puts the given matrix
// in front of the product. With scalex 2, xorigin 10 and posx 100 and no rotation, the x
// translation is -10 * 2 + 100 = 80, so local x 10 lands on 100.
void SequenceEvalNode_ComposeMatrix(float* matrix, float posx, float posy, float scalex, float scaley, float rotation,
                                    float xorigin, float yorigin) {
    // Each product has its own array, so no multiplication writes into one of its operands.
    float o[16], s[16], r[16], t[16], os[16], osr[16], osrt[16], out[16];
    Matrix_BuildIdentity(o);
    // Without an origin the matrix stays identity. Elements 12 and 13 are the x and y translation,
    // negated so that the origin point moves to zero before scaling and rotating.
    if (xorigin != 0 || yorigin != 0) {
        o[12] = -xorigin;
        o[13] = -yorigin;
    }
    Matrix_BuildIdentity(s);
    s[0] = scalex;
    s[5] = scaley;
    Matrix_BuildRotationZ(r, rotation);
    Matrix_BuildIdentity(t);
    t[12] = posx;
    t[13] = posy;
    Matrix_MultiplyInto(os, o, s);
    Matrix_MultiplyInto(osr, os, r);
    Matrix_MultiplyInto(osrt, osr, t);
    // `matrix` is both an operand and the destination, so the result goes to `out` first and is
    // then copied back.
    Matrix_MultiplyInto(out, matrix, osrt);
    std::memcpy(matrix, out, sizeof(out));
}

// Turns a track name into the parameter number kept in `subType`. Several spellings share a
// number: "rotation" and "image_angle" both give 8, "frameSize" and "frame_size" both give 20.
// Letter case does not matter.
int32_t SequenceTrack_ParameterFromName(const char* name) {
    static const struct {
        const char* name;
        int32_t id;
    } kNames[] = {
        {"position", 14}, {"scale", 15}, {"gain", 5}, {"pitch", 6}, {"falloff", 7}, {"rotation", 8},
        {"blend_add", 9}, {"blend_multiply", 10}, {"mask", 12}, {"subject", 13}, {"origin", 16},
        {"image_speed", 17}, {"image_index", 18}, {"image_angle", 8}, {"image_blend", 10}, {"frameSize", 20},
        {"characterSpacing", 21}, {"lineSpacing", 22}, {"paragraphSpacing", 23}, {"frame_size", 20},
        {"character_spacing", 21}, {"line_spacing", 22}, {"paragraph_spacing", 23},
    };
    // A track may have no name. It gets 0, the same result as a name that is not listed.
    if (!name) return 0;
    for (const auto& n : kNames)
        if (strcasecmp(name, n.name) == 0) return n.id;
    return 0;
}

// The reverse of ColourComponent, with the same element order. {1, 0, 0.5, 0.25} gives the bytes
// 255, 0, 127 and 63, which are packed as 0xFF3F7F00.
uint32_t KeyframeColour_FromComponents(const double components[4]) {
    auto byte = [](double c) -> uint32_t {
        // Scaling and truncating means 0.5 gives 127.5 and then 127; nothing is rounded up.
        const double scaled = c * 255.0;
        // Through a 64-bit integer: any finite value in its range truncates toward zero; NaN and
        // values beyond it give 0.
        if (!(scaled > -9.2e18 && scaled < 9.2e18)) return 0;
        // Keeps the low byte only, so components outside 0 to 1 wrap and are not clamped: 2.0
        // scales to 510 and gives 254. Going through a signed integer first makes negative values
        // well defined: -1.0 becomes -255 and gives 1.
        return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(scaled)) & 0xFF);
    };
    // Component 0 goes to the top byte and component 1 to the lowest, so the last three are in
    // reverse order within the word.
    return byte(components[0]) << 24 | byte(components[3]) << 16 | byte(components[2]) << 8 | byte(components[1]);
}
