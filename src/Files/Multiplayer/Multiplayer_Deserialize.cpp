// The reader of the rollback state buffer, through a bounded cursor: instance records into
// instances, values, arrays, structs, methods and animation curves rebuilt once per buffer,
// instance references resolved after the last record. And the walk that checks bytes from
// elsewhere before anything is read for real.
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Math.h"
#include "Files/Motion/Motion_Instance.h"
#include "Files/Multiplayer/Multiplayer_Class.h"
#include "Files/Multiplayer/Multiplayer_Main.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Command.h"
#include "Files/TimeLine/Sequence_Class.h"
#include "Platform/GC.h"
#include "Platform/Instance.h"
#include "Platform/Instance_Collision.h"
#include "Platform/MemoryManager.h"
#include "Platform/MethodObject.h"
#include "Platform/ScriptArray.h"

namespace {

// Flags that describe where the running game keeps an instance (lists, layer, tree, a pending
// change or destroy, life): a record never changes them on an instance of the room.
constexpr uint32_t kRunningFlags = INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED | 0x400 | INSTFLAG_IN_TREE |
                                   INSTFLAG_OBJECT_CHANGE | INSTFLAG_IN_DEACTIVATED_LIST | INSTFLAG_DEFERRED_DESTROY |
                                   INSTFLAG_MANAGED;
constexpr uint32_t kNotSaved = 0x400 | INSTFLAG_IN_TREE;

struct Depth {
    explicit Depth(int32_t* depth) : m_depth(depth) { ++*m_depth; }
    ~Depth() { --*m_depth; }
    bool TooDeep() const { return *m_depth > ROLLBACK_MAX_NESTING; }
    int32_t* m_depth;
};

float Clamp01(float v) { return v != v ? 0.0f : (v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v)); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Cursor

bool RollbackCursor::Take(int32_t n, void* out) {
    if (m_bad || n < 0 || n > m_size - m_pos) {
        Fail();
        memset(out, 0, static_cast<size_t>(n > 0 ? n : 0));
        return false;
    }
    memcpy(out, m_data + m_pos, static_cast<size_t>(n));
    m_pos += n;
    return true;
}

void RollbackCursor::Fail() {
    if (m_bad) return;
    m_bad = true;
    m_failedAt = m_pos;
}

uint8_t RollbackCursor::U8() {
    uint8_t v;
    Take(1, &v);
    return v;
}
int32_t RollbackCursor::S16() {
    int16_t v;
    Take(2, &v);
    return v;
}
int32_t RollbackCursor::S32() {
    int32_t v;
    Take(4, &v);
    return v;
}
uint32_t RollbackCursor::U32() {
    uint32_t v;
    Take(4, &v);
    return v;
}
uint64_t RollbackCursor::U64() {
    uint64_t v;
    Take(8, &v);
    return v;
}
float RollbackCursor::F32() {
    float v;
    Take(4, &v);
    return v;
}
double RollbackCursor::F64() {
    double v;
    Take(8, &v);
    return v;
}

const char* RollbackCursor::Text() {
    if (m_bad) return nullptr;
    const void* end = memchr(m_data + m_pos, 0, static_cast<size_t>(m_size - m_pos));
    if (!end) {
        Fail();
        return nullptr;
    }
    const char* text = reinterpret_cast<const char*>(m_data + m_pos);
    m_pos = static_cast<int32_t>(static_cast<const uint8_t*>(end) - m_data) + 1;
    return text;
}

bool RollbackCursor::Skip(int32_t bytes) {
    if (m_bad || bytes < 0 || bytes > m_size - m_pos) {
        Fail();
        return false;
    }
    m_pos += bytes;
    return true;
}

bool RollbackCursor::Fits(int32_t count, int32_t least) {
    if (!m_bad && count >= 0 && static_cast<int64_t>(count) * least <= m_size - m_pos) return true;
    Fail();
    return false;
}

// ---------------------------------------------------------------------------------------------
// Reader

RollbackDeserializer::RollbackDeserializer(RollbackCursor* in, std::vector<int32_t> mapping, bool untrusted)
    : m_in(in), m_mapping(std::move(mapping)), m_untrusted(untrusted) {
    m_refs.reserve(m_mapping.size() * 4 + 16);
}

bool RollbackDeserializer::Stop() { return m_in->Bad() || m_malformed; }

int RollbackDeserializer::ReadInstance(CInstance* in, bool bindObject) {
    m_root = in;
    RollbackCursor& c = *m_in;
    const uint32_t flags = c.U32();
    const int32_t objectIndex = c.S32();
    if (c.Bad()) return 0;
    // An instance of the room keeps the flags that say where the game files it; a free-standing
    // one (id 0, for reports) takes the record's.
    const bool freeStanding = in->id == 0;
    if (bindObject) {
        if (freeStanding) {
            // Filed in no object's list: it keeps the index alone (its name is looked up by it).
            in->objectIndex = objectIndex;
        } else {
            in->BindObject(objectIndex, !(in->instFlags & INSTFLAG_DEACTIVATED));
        }
    }
    const uint32_t before = in->instFlags;
    in->instFlags = freeStanding ? flags & ~kNotSaved : (flags & ~kRunningFlags) | (before & kRunningFlags);
    // A destroy asked for after the saved frame did not happen in it: the record undoes it. (A
    // record never asks for one: that stays with the destroy built-ins.)
    // Every instance a state holds was active when it was saved (saves walk the active list): one
    // deactivated since is active again, through the room's own change of lists at the next
    // settling (the flag alone would leave it in the deactivated list). A record never deactivates:
    // no later save or load would reach the instance again.
    if (!freeStanding && (before & INSTFLAG_DEACTIVATED)) in->Activate();
    if (!freeStanding && (before & INSTFLAG_DEFERRED_DESTROY) && !(flags & INSTFLAG_DEFERRED_DESTROY)) {
        in->instFlags &= ~(INSTFLAG_DEFERRED_DESTROY | INSTFLAG_DESTROY_EVENT_ON_DEFERRED);
        in->deferredDestroyFrame = -1;
        if (g_DeferredDestroyCount > 0) --g_DeferredDestroyCount;
    }
    in->spriteIndex = c.S32();
    for (float* f : {&in->seqHead, &in->seqHeadPrevious, &in->seqHeadDirection, &in->imageIndex, &in->imageSpeed,
                     &in->imageXScale, &in->imageYScale, &in->imageAngle, &in->imageAlpha})
        *f = c.F32();
    in->imageBlend = c.U32();
    in->maskIndex = c.S32();
    const float listedDepth = in->sortedDepth;
    for (float* f : {&in->depth, &in->sortedDepth, &in->x, &in->y, &in->xstart, &in->ystart, &in->xprevious,
                     &in->yprevious, &in->direction, &in->speed, &in->friction, &in->gravityDirection, &in->gravity,
                     &in->hspeed, &in->vspeed, &in->bboxLeft, &in->bboxRight, &in->bboxTop, &in->bboxBottom})
        *f = c.F32();
    // The depth a listed instance is kept under changed in place: the depth index of the list that
    // holds it no longer matches it, and the placing walks until that list empties.
    if (!freeStanding && std::memcmp(&listedDepth, &in->sortedDepth, sizeof listedDepth) != 0)
        Room_ForgetActiveDepthIndexes();
    in->instFlags = c.S32() > 0 ? in->instFlags | INSTFLAG_PERSISTENT : in->instFlags & ~INSTFLAG_PERSISTENT;
    for (int32_t& a : in->alarm) a = c.S32();
    const int32_t hasPath = c.S32();
    if (hasPath != 0 && hasPath != 1) c.Fail();
    if (c.Bad()) return 0;
    if (hasPath == 1) {
        CPathAndTimeline scratch = {};
        CPathAndTimeline* p = PathRecord_Get(in);
        if (!p) p = &scratch;  // no memory: the block is read past all the same
        p->pathIndex = c.S32();
        p->position = Clamp01(c.F32());
        p->positionPrevious = Clamp01(c.F32());
        for (float* f : {&p->pathSpeed, &p->scale, &p->orientation}) *f = c.F32();
        p->endAction = c.S32();
        p->startX = c.F32();
        p->startY = c.F32();
        p->timelineIndex = c.S32();
        for (float* f : {&p->timelinePositionPrevious, &p->timelinePosition, &p->timelineSpeed}) *f = c.F32();
    }
    in->mouseState = static_cast<int16_t>(c.S16());
    in->lastFrameCount = c.F32();
    // The box came with the record; one of the room goes back through its tree update on next use.
    if (!freeStanding) in->instFlags |= INSTFLAG_BBOX_DIRTY;
    const int r = ReadMembers(in);
    return r;
}

int RollbackDeserializer::ReadMembers(CScriptObject* container) {
    const int32_t count = m_in->S32();
    if (!m_in->Fits(count, ROLLBACK_MEMBER_BYTES)) return 0;
    int32_t lastId = -1;
    for (int32_t i = 0; i < count; ++i)
        if (!ReadMember(container, &lastId)) return 0;
    return 1;
}

int RollbackDeserializer::ReadMember(CScriptObject* container, int32_t* lastId) {
    const int32_t id = m_in->S32();
    if (m_in->Bad()) return 0;
    // Ids rise strictly: a slot given twice would be freed under a reference still waiting for
    // its instance.
    if (id < 0 || id <= *lastId) {
        m_in->Fail();
        return 0;
    }
    *lastId = id;
    RValue* slot = container->FindOrAllocMember(id);
    if (!slot) {
        m_in->Fail();
        return 0;
    }
    if (RValue_IsCounted(slot) || slot->Kind() == KIND_PTR) RValue_Free(slot);  // an owned pointer too
    slot->v64 = 0;
    slot->kind = KIND_UNDEFINED;
    GCRootScope root(container);
    return ReadValue(container, slot);
}

int RollbackDeserializer::ReadValue(CScriptObject* container, RValue* dest) {
    RollbackCursor& c = *m_in;
    const uint32_t kindWord = c.U32();
    if (c.Bad()) return 0;
    dest->v64 = 0;
    dest->kind = kindWord;
    // The slot's attributes stay; it never owns what a payload from the bytes points at.
    dest->flags &= ~RVALUE_FLAG_OWNED;
    switch (kindWord & KIND_MASK) {
    case KIND_REAL:
    case KIND_BOOL: dest->val = c.F64(); break;
    case KIND_STRING: {
        const char* text = c.Text();
        dest->kind = KIND_UNDEFINED;
        if (!text) return 0;
        RValue_SetString(dest, text);
        break;
    }
    case KIND_ARRAY: return ReadArray(container, dest);
    case KIND_PTR:
        dest->v64 = static_cast<int64_t>(c.U64());
        // An address from another process is never made a pointer.
        if (m_untrusted) RValue_SetUndefined(dest);
        break;
    case KIND_INT64: dest->v64 = static_cast<int64_t>(c.U64()); break;
    case KIND_UNDEFINED:
    case KIND_NULL: break;
    case KIND_OBJECT: return ReadStruct(container, dest);
    case KIND_INT32: dest->v32 = c.S32(); break;
    case KIND_REF: {
        const int32_t v = c.S32();
        int32_t id = v;
        if (!m_mapping.empty()) {
            const int32_t size = static_cast<int32_t>(m_mapping.size());
            if (v >= 0 && v < size) {
                id = m_mapping[static_cast<size_t>(v)];
            } else {
                Error_Report(
                    "Instance mapping is enabled but we tried to deserialise an out of range index. %d is not in "
                    "[0, %d].",
                    v, size);
            }
        }
        dest->v64 = static_cast<int64_t>(RVALUE_REF_TAG | static_cast<uint32_t>(id));
        break;
    }
    default:
        dest->kind = KIND_UNDEFINED;
        Error_Report("Invalid RValue in deserialisation.");
        m_malformed = true;  // its payload has no known length: nothing after it can be read
        return 0;
    }
    return c.Bad() ? 0 : 1;
}

int RollbackDeserializer::ReadArray(CScriptObject* container, RValue* dest) {
    dest->pArray = nullptr;
    Depth depth(&m_depth);
    if (depth.TooDeep()) {
        m_in->Fail();
        return 0;
    }
    CScriptObject* object = nullptr;
    const int follows = ReadObjectRef(container, &object, OBJECT_KIND_ARRAY);
    if (Stop()) return 0;
    auto* array = static_cast<CScriptArray*>(object);
    if (follows) {
        dest->pArray = array;
        if (array) {
            array->IncRef();
            GC_WriteBarrier(container, array);
        }
        return 1;
    }
    if (!array) return 0;
    dest->pArray = array;  // takes the new array's first count
    GC_WriteBarrier(container, array);
    const int32_t length = m_in->S32();
    if (!m_in->Fits(length, ROLLBACK_ELEMENT_BYTES)) return 0;
    if (!array->Resize(length)) {
        m_malformed = true;
        return 0;
    }
    GCRootScope root(array);
    for (int32_t i = 0; i < length && i < array->length; ++i) {
        RValue* element = &array->elements[i];
        element->v64 = 0;
        element->flags = 0;
        element->kind = KIND_UNDEFINED;
        if (!ReadValue(array, element)) return 0;
    }
    return 1;
}

bool Rollback_MakeObject(int32_t objectKind, uint8_t reference, CScriptObject** made) {
    if (made) *made = nullptr;
    switch (objectKind) {
    case OBJECT_KIND_STRUCT:
        if (made) {
            CScriptObject* object = CScriptObject::NewPooled(0, KIND_UNSET, OBJECT_KIND_STRUCT, false);
            RValue value{};
            value.pObj = object;
            value.kind = KIND_OBJECT;
            Object_InitStruct(&value);
            object->className = "___struct___";
            *made = object;
        }
        return true;
    case OBJECT_KIND_ARRAY:
        if (made) *made = CScriptArray::New();
        return true;
    case OBJECT_KIND_METHOD:
        // Its function index follows a new reference, and the reader binds it from there; an
        // untracked method carries none.
        return reference == REFERENCE_NEW;
    case OBJECT_KIND_ANIMCURVE:
        // Listed like every curve, but held only by the values that refer to it: a curve each
        // load made and rooted for the whole game would pile up frame after frame.
        if (made) *made = CurveList_AddHeld();
        return true;
    case OBJECT_KIND_ANIMCURVECHANNEL:
        if (made) *made = new CAnimationCurveChannel;
        return true;
    case OBJECT_KIND_CURVEPOINT:
        if (made) *made = new CCurvePoint;
        return true;
    default:
        return false;
    }
}

bool RollbackDeserializer::CreateObject(int32_t objectKind, uint8_t reference, CScriptObject* container,
                                        CScriptObject** made) {
    if (!Rollback_MakeObject(objectKind, reference, made)) {
        Error_Report("No idea how to create OBJECT_KIND=%d.", objectKind);
        return false;
    }
    if (made && !*made && objectKind == OBJECT_KIND_ANIMCURVE) {
        m_malformed = true;  // the curve list has no slot left: nothing after it can be kept
        return false;
    }
    if (made && container) GC_WriteBarrier(container, *made);
    return true;
}

int RollbackDeserializer::ReadObjectRef(CScriptObject* container, CScriptObject** out, int32_t objectKind) {
    RollbackCursor& c = *m_in;
    *out = nullptr;
    const uint8_t reference = c.U8();
    if (c.Bad()) return 1;
    const bool wantArray = objectKind == OBJECT_KIND_ARRAY;
    switch (reference) {
    case REFERENCE_NEW: {
        const int32_t refId = c.S32();
        if (c.Bad()) return 1;
        CScriptObject* made = nullptr;
        if (!CreateObject(objectKind, REFERENCE_NEW, container, &made)) return 0;
        if (objectKind == OBJECT_KIND_METHOD) {
            const int32_t function = c.S32();
            if (c.Bad()) return 1;
            if (!Method_IndexNamesFunction(function)) {
                c.Fail();
                return 1;
            }
            RValue args[2] = {};
            args[0].kind = KIND_UNDEFINED;
            if (container && container->kind != OBJECT_KIND_ARRAY) {
                args[0].pObj = container;
                args[0].kind = KIND_OBJECT;
            }
            args[1].val = function;
            args[1].kind = KIND_REAL;
            RValue result{};
            result.kind = KIND_UNDEFINED;
            F_Method(&result, nullptr, nullptr, 2, args);
            if (result.Kind() != KIND_OBJECT || !result.pObj || result.pObj->kind != OBJECT_KIND_METHOD) {
                RValue_Free(&result);
                c.Fail();
                return 1;
            }
            auto* method = static_cast<CMethodObject*>(result.pObj);
            if (container) GC_WriteBarrier(container, method);
            m_refs[refId] = {method, OBJECT_KIND_METHOD};
            GCRootScope root(method);
            const int32_t hasSelf = c.S32();
            if (hasSelf == 1) {
                if (RValue_IsCounted(&method->boundSelf)) RValue_Free(&method->boundSelf);
                method->boundSelf.v64 = 0;
                method->boundSelf.kind = KIND_UNDEFINED;
                const int read = ReadValue(method, &method->boundSelf);
                // A method is bound to a struct or an instance, which the collector keeps; a counted
                // self from the bytes (a text, an array) would outlive it, since a method never
                // releases its self.
                const uint32_t self = method->boundSelf.Kind();
                if (self == KIND_STRING || self == KIND_ARRAY) {
                    RValue_Free(&method->boundSelf);
                    method->boundSelf.v64 = 0;
                    method->boundSelf.kind = KIND_UNSET;
                }
                if (!read) {
                    *out = method;
                    return 1;
                }
            } else if (hasSelf == 0) {
                if (RValue_IsCounted(&method->boundSelf)) RValue_Free(&method->boundSelf);
                method->boundSelf.v64 = 0;
                method->boundSelf.kind = KIND_UNSET;
            } else {
                c.Fail();
            }
            *out = method;
            return c.Bad() ? 1 : 0;
        }
        m_refs[refId] = {made, objectKind};
        *out = made;
        return 0;
    }
    case REFERENCE_EXISTING: {
        const int32_t refId = c.S32();
        if (c.Bad()) return 1;
        auto found = m_refs.find(refId);
        if (found == m_refs.end()) {
            Error_Report("RefID %d has no object (malformed input?).", refId);
            return 1;
        }
        // An array where a struct is read, or the reverse, would be taken for what it is not.
        if ((found->second.kind == OBJECT_KIND_ARRAY) != wantArray) {
            c.Fail();
            return 1;
        }
        *out = found->second.object;
        return 1;
    }
    case REFERENCE_ROOT:
        if (!m_root || wantArray) {
            c.Fail();
            return 1;
        }
        *out = m_root;
        return 1;
    case REFERENCE_UNTRACKED:
        CreateObject(objectKind, REFERENCE_UNTRACKED, container, out);
        return 0;
    default:
        Error_Report("Invalid ReferenceKind %d (malformed input?).", reference);
        m_malformed = true;  // what follows has no known form
        return 1;
    }
}

int RollbackDeserializer::ReadCurve(CAnimationCurve* curve) {
    RollbackCursor& c = *m_in;
    const char* name = c.Text();
    const int32_t channels = c.S32();
    const int32_t fromPackage = c.S32();
    if (!c.Fits(channels, ROLLBACK_CHANNEL_BYTES)) return 0;
    // The curve is a new one (made for this reference): nothing of it is replaced.
    curve->name = Sequence_CopyText(name);
    curve->fromPackage = fromPackage != 0;
    if (channels > 0) {
        curve->channels = static_cast<CAnimationCurveChannel**>(MM_AllocZero(sizeof(void*) * size_t(channels)));
        if (!curve->channels) {
            m_malformed = true;
            return 0;
        }
    }
    // Each channel is filed (and counted) as soon as it is made: the curve's mark reaches it.
    for (int32_t i = 0; i < channels; ++i) {
        auto* channel = new CAnimationCurveChannel;
        curve->channels[i] = channel;
        curve->channelCount = i + 1;
        GC_WriteBarrier(curve, channel);
        if (!ReadCurveChannel(channel)) return 0;
    }
    curve->MarkChanged();
    return 1;
}

int RollbackDeserializer::ReadCurveChannel(CAnimationCurveChannel* channel) {
    RollbackCursor& c = *m_in;
    const char* name = c.Text();
    const int32_t curveType = c.S32();
    const int32_t iterations = c.S32();
    const int32_t points = c.S32();
    if (!c.Fits(points, ROLLBACK_POINT_BYTES)) return 0;
    // A new channel, as the curve's are.
    channel->name = Sequence_CopyText(name);
    channel->curveType = curveType;
    channel->iterations = iterations;
    if (points > 0) {
        channel->points = static_cast<CCurvePoint**>(MM_AllocZero(sizeof(void*) * size_t(points)));
        if (!channel->points) {
            m_malformed = true;
            return 0;
        }
    }
    // Each point is filed (and counted) as soon as it is made: the channel's mark reaches it.
    for (int32_t i = 0; i < points; ++i) {
        auto* point = new CCurvePoint;
        channel->points[i] = point;
        channel->pointCount = i + 1;
        GC_WriteBarrier(channel, point);
        if (!ReadCurvePoint(point)) return 0;
    }
    channel->MarkChanged();
    return 1;
}

int RollbackDeserializer::ReadCurvePoint(CCurvePoint* point) {
    RollbackCursor& c = *m_in;
    // A point is whole or refused where it starts, as the walk of bytes from elsewhere refuses it.
    if (!c.Fits(1, ROLLBACK_POINT_BYTES)) return 0;
    for (float* f : {&point->posx, &point->value, &point->inX, &point->inY, &point->outX, &point->outY}) *f = c.F32();
    point->MarkChanged();
    return c.Bad() ? 0 : 1;
}

int RollbackDeserializer::ReadStruct(CScriptObject* container, RValue* dest) {
    RollbackCursor& c = *m_in;
    dest->pObj = nullptr;
    const int32_t isNull = c.S32();
    if (c.Bad()) return 0;
    if (isNull == 1) return 1;
    if (isNull != 0) {
        c.Fail();
        return 0;
    }
    const int32_t objectKind = c.S32();
    if (c.Bad()) return 0;
    if (objectKind == OBJECT_KIND_INSTANCE) {
        const int32_t id = c.S32();
        const int32_t objectIndex = c.S32();
        if (c.Bad()) return 0;
        CInstance* instance = nullptr;
        if (id == -1) {
            if (!m_root) {
                c.Fail();
                return 0;
            }
            instance = m_root;
        } else {
            instance = Instance_Find(id);
        }
        if (instance) {
            dest->pObj = instance;
            if (container) GC_WriteBarrier(container, instance);
        } else if (m_scratchDepth == 0) {
            m_pending.push_back({container, dest, id, objectIndex});
        }
        return 1;
    }
    // Arrays are array values, never struct values.
    if (objectKind == OBJECT_KIND_ARRAY) {
        c.Fail();
        return 0;
    }
    Depth depth(&m_depth);
    if (depth.TooDeep()) {
        c.Fail();
        return 0;
    }
    CScriptObject* object = nullptr;
    const int follows = ReadObjectRef(container, &object, objectKind);
    if (Stop()) return 0;
    if (follows) {
        dest->pObj = object;
        if (object && container) GC_WriteBarrier(container, object);
        return 1;
    }
    if (!object) {
        // Reported already (a kind the reader cannot make): the members are read into a struct
        // that is dropped, keeping the bytes in step, and the value holds nothing.
        CScriptObject* scratch = nullptr;
        CreateObject(OBJECT_KIND_STRUCT, REFERENCE_UNTRACKED, nullptr, &scratch);
        GCRootScope root(scratch);
        ++m_scratchDepth;
        const int r = ReadMembers(scratch);
        --m_scratchDepth;
        return r;
    }
    dest->pObj = object;
    if (container) GC_WriteBarrier(container, object);
    int read = 1;
    if (objectKind == OBJECT_KIND_ANIMCURVE) read = ReadCurve(static_cast<CAnimationCurve*>(object));
    else if (objectKind == OBJECT_KIND_ANIMCURVECHANNEL) read = ReadCurveChannel(static_cast<CAnimationCurveChannel*>(object));
    else if (objectKind == OBJECT_KIND_CURVEPOINT) read = ReadCurvePoint(static_cast<CCurvePoint*>(object));
    return read ? ReadMembers(object) : 0;
}

void RollbackDeserializer::ResolvePendingInstances() {
    std::vector<Pending> pending;
    pending.swap(m_pending);
    for (const Pending& p : pending) {
        if (CInstance* instance = Instance_Find(p.id)) {
            p.destination->pObj = instance;
            if (p.container) GC_WriteBarrier(p.container, instance);
            continue;
        }
        const char* name = Object_Lookup(p.objectIndex) ? Object_GetName(p.objectIndex) : nullptr;
        Error_Report("Couldn't find instance %d of object %d (%s) referenced in rollback data.", p.id, p.objectIndex,
                     name ? name : "<undefined>");
    }
}

// ---------------------------------------------------------------------------------------------
// The walk of bytes from elsewhere

namespace {

class StateCheck {
public:
    StateCheck(const uint8_t* data, int32_t size, int32_t position, bool withRoot)
        : m_in(data, size, position), m_withRoot(withRoot) {}

    bool Instances() {
        const int32_t count = m_in.S32();
        if (!m_in.Fits(count, ROLLBACK_RECORD_BYTES)) return Report();
        for (int32_t i = 0; i < count && Ok(); ++i) Record();
        return Report();
    }
    bool OneValue() {
        Value();
        return Report();
    }
    int32_t End() const { return m_in.Position(); }

private:
    bool Ok() const { return !m_in.Bad() && !m_message; }

    bool Report() {
        if (m_message) {
            Error_ReportText(m_text);
            return false;
        }
        if (m_in.Bad()) {
            Error_Report("Malformed rollback state at byte %d.", m_in.FailedAt());
            return false;
        }
        return true;
    }

    void Message(const char* format, int32_t value) {
        if (m_message) return;
        m_message = true;
        snprintf(m_text, sizeof m_text, format, value);
    }

    void Record() {
        m_in.Skip(4 * 3 + 4 * 9 + 4 * 2 + 4 * 19 + 4 + 4 * INSTANCE_ALARM_COUNT);
        const int32_t hasPath = m_in.S32();
        if (hasPath != 0 && hasPath != 1) m_in.Fail();
        if (hasPath == 1) m_in.Skip(52);
        m_in.Skip(2 + 4);
        Members();
    }

    void Members() {
        const int32_t count = m_in.S32();
        if (!m_in.Fits(count, ROLLBACK_MEMBER_BYTES)) return;
        int32_t last = -1;
        for (int32_t i = 0; i < count && Ok(); ++i) {
            const int32_t id = m_in.S32();
            if (id < 0 || id <= last) m_in.Fail();
            last = id;
            Value();
        }
    }

    void Value() {
        if (!Ok()) return;
        const uint32_t kind = m_in.U32() & KIND_MASK;
        switch (kind) {
        case KIND_REAL:
        case KIND_BOOL:
        case KIND_PTR:
        case KIND_INT64: m_in.Skip(8); break;
        case KIND_STRING: m_in.Text(); break;
        case KIND_ARRAY: Array(); break;
        case KIND_UNDEFINED:
        case KIND_NULL: break;
        case KIND_OBJECT: Struct(); break;
        case KIND_INT32:
        case KIND_REF: m_in.Skip(4); break;
        default:
            if (!m_in.Bad()) Message("Invalid RValue in deserialisation.", 0);
            break;
        }
    }

    // 1: nothing follows, 0: the contents follow, -1: stop.
    int Ref(int32_t objectKind) {
        const uint8_t reference = m_in.U8();
        if (!Ok()) return -1;
        const bool wantArray = objectKind == OBJECT_KIND_ARRAY;
        switch (reference) {
        case REFERENCE_NEW: {
            const int32_t refId = m_in.S32();
            if (!Makes(objectKind, reference)) return -1;
            if (objectKind == OBJECT_KIND_METHOD) {
                if (!Method_IndexNamesFunction(m_in.S32())) m_in.Fail();
                const int32_t hasSelf = m_in.S32();
                if (hasSelf == 1) Value();
                else if (hasSelf != 0) m_in.Fail();
                m_made[refId] = false;
                return Ok() ? 0 : -1;
            }
            m_made[refId] = wantArray;
            return Ok() ? 0 : -1;
        }
        case REFERENCE_EXISTING: {
            const int32_t refId = m_in.S32();
            if (!Ok()) return -1;
            auto found = m_made.find(refId);
            if (found == m_made.end()) {
                Message("RefID %d has no object (malformed input?).", refId);
                return -1;
            }
            if (found->second != wantArray) m_in.Fail();
            return Ok() ? 1 : -1;
        }
        case REFERENCE_ROOT:
            if (!m_withRoot || wantArray) m_in.Fail();
            return Ok() ? 1 : -1;
        case REFERENCE_UNTRACKED: return Makes(objectKind, reference) ? 0 : -1;
        default: Message("Invalid ReferenceKind %d (malformed input?).", reference); return -1;
        }
    }

    void Array() {
        Depth depth(&m_depth);
        if (depth.TooDeep()) m_in.Fail();
        const int r = Ref(OBJECT_KIND_ARRAY);
        if (r != 0) return;
        const int32_t length = m_in.S32();
        if (!m_in.Fits(length, ROLLBACK_ELEMENT_BYTES)) return;
        for (int32_t i = 0; i < length && Ok(); ++i) Value();
    }

    void Struct() {
        const int32_t isNull = m_in.S32();
        if (isNull == 1 || !Ok()) return;
        if (isNull != 0) {
            m_in.Fail();
            return;
        }
        const int32_t objectKind = m_in.S32();
        if (objectKind == OBJECT_KIND_INSTANCE) {
            const int32_t id = m_in.S32();
            m_in.S32();
            if (id == -1 && !m_withRoot) m_in.Fail();
            return;
        }
        if (objectKind == OBJECT_KIND_ARRAY) m_in.Fail();
        Depth depth(&m_depth);
        if (depth.TooDeep()) m_in.Fail();
        const int r = Ref(objectKind);
        if (r != 0) return;
        if (objectKind == OBJECT_KIND_ANIMCURVE) {
            m_in.Text();
            const int32_t channels = m_in.S32();
            m_in.S32();
            if (!m_in.Fits(channels, ROLLBACK_CHANNEL_BYTES)) return;
            for (int32_t i = 0; i < channels && Ok(); ++i) Channel();
        } else if (objectKind == OBJECT_KIND_ANIMCURVECHANNEL) {
            Channel();
        } else if (objectKind == OBJECT_KIND_CURVEPOINT) {
            m_in.Skip(ROLLBACK_POINT_BYTES);
        }
        Members();
    }

    // What the reader makes, asked of the reader's own maker: the two can never disagree.
    bool Makes(int32_t objectKind, uint8_t reference) {
        if (!Ok()) return false;
        if (Rollback_MakeObject(objectKind, reference, nullptr)) return true;
        Message("No idea how to create OBJECT_KIND=%d.", objectKind);
        return false;
    }

    void Channel() {
        m_in.Text();
        m_in.S32();
        m_in.S32();
        const int32_t points = m_in.S32();
        if (m_in.Fits(points, ROLLBACK_POINT_BYTES)) m_in.Skip(points * ROLLBACK_POINT_BYTES);
    }

    RollbackCursor m_in;
    bool m_withRoot;
    int32_t m_depth = 0;
    std::unordered_map<int32_t, bool> m_made;  // RefID -> an array
    bool m_message = false;
    char m_text[160] = {};
};

}  // namespace

bool Rollback_CheckInstances(const uint8_t* data, int32_t size, int32_t position, int32_t* end, bool withRoot) {
    StateCheck check(data, size, position, withRoot);
    const bool ok = check.Instances();
    if (end) *end = check.End();
    return ok;
}

bool Rollback_CheckValue(const uint8_t* data, int32_t size, int32_t position, int32_t* end) {
    StateCheck check(data, size, position, false);
    const bool ok = check.OneValue();
    if (end) *end = check.End();
    return ok;
}
