// The writer of the rollback state buffer: one managed instance record with its members and
// everything they reach, shared arrays and structs written once and referred to afterwards, animation
// curves with their channels and points in full.
#include <algorithm>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Math.h"
#include "Files/Motion/Motion_Instance.h"
#include "Files/Multiplayer/Multiplayer_Class.h"
#include "Files/Run/Run_SaveRecord.h"
#include "Files/TimeLine/Sequence_Class.h"
#include "Platform/Instance.h"
#include "Platform/Instance_Collision.h"
#include "Platform/MethodObject.h"
#include "Platform/ScriptArray.h"

namespace {

// Where the instance is filed (a layer's element, the collision tree) is the running game's
// business, not the saved state's.
constexpr uint32_t kSerializeNotSaved = 0x400 | INSTFLAG_IN_TREE;

// Patches a placeholder s32 written earlier at `at`.
void PatchS32(IBuffer* b, int32_t at, int32_t value) {
    const int32_t end = b->m_position;
    b->m_position = at;
    Save_S32(b, value);
    b->m_position = end;
}

// A point's six floats in field order: position, value, the handle in, the handle out. A missing
// point (a slot nothing filled) is written as a point at the origin, keeping the count true.
void WriteCurvePoint(IBuffer* b, const CCurvePoint* p) {
    const float fields[6] = {p ? p->posx : 0, p ? p->value : 0, p ? p->inX : 0,
                             p ? p->inY : 0,  p ? p->outX : 0, p ? p->outY : 0};
    for (float f : fields) Save_F32(b, f);
}

// Refuses a chain of arrays and structs deeper than the reader takes.
struct Nesting {
    explicit Nesting(int32_t* depth) : m_depth(depth) { ++*m_depth; }
    ~Nesting() { --*m_depth; }
    bool TooDeep() const { return *m_depth > ROLLBACK_MAX_NESTING; }
    int32_t* m_depth;
};

}  // namespace

RollbackSerializer::RollbackSerializer(const std::vector<CInstance*>& instances) {
    m_refIds.reserve(instances.size() * 4 + 16);  // a few arrays and structs an instance, no rehashing
    for (size_t i = 0; i < instances.size(); ++i) m_indexOfId[instances[i]->id] = static_cast<int32_t>(i);
}

int RollbackSerializer::WriteInstance(IBuffer* b, CInstance* in) {
    if (in->instFlags & INSTFLAG_BBOX_DIRTY) Compute_BoundingBox(in, true);
    Save_U32(b, in->instFlags & ~kSerializeNotSaved);
    Save_S32(b, in->objectIndex);
    Save_S32(b, in->spriteIndex);
    for (float f : {in->seqHead, in->seqHeadPrevious, in->seqHeadDirection, in->imageIndex, in->imageSpeed,
                    in->imageXScale, in->imageYScale, in->imageAngle, in->imageAlpha})
        Save_F32(b, f);
    Save_U32(b, in->imageBlend);
    Save_S32(b, in->maskIndex);
    for (float f : {in->depth, in->sortedDepth, in->x, in->y, in->xstart, in->ystart, in->xprevious, in->yprevious,
                    in->direction, in->speed, in->friction, in->gravityDirection, in->gravity, in->hspeed, in->vspeed,
                    in->bboxLeft, in->bboxRight, in->bboxTop, in->bboxBottom})
        Save_F32(b, f);
    Save_S32(b, (in->instFlags & INSTFLAG_PERSISTENT) ? 1 : 0);
    for (int32_t a : in->alarm) Save_S32(b, a);
    Save_S32(b, in->pathRecord ? 1 : 0);
    if (const CPathAndTimeline* p = in->pathRecord) {
        Save_S32(b, p->pathIndex);
        for (float f : {p->position, p->positionPrevious, p->pathSpeed, p->scale, p->orientation}) Save_F32(b, f);
        Save_S32(b, p->endAction);
        Save_F32(b, p->startX);
        Save_F32(b, p->startY);
        Save_S32(b, p->timelineIndex);
        for (float f : {p->timelinePositionPrevious, p->timelinePosition, p->timelineSpeed}) Save_F32(b, f);
    }
    Save_S16(b, in->mouseState);
    Save_F32(b, in->lastFrameCount);
    const int32_t countAt = b->m_position;
    Save_S32(b, 0);
    int32_t count = 0;
    if (in->members && WriteMembers(b, in, in, &count)) PatchS32(b, countAt, count);
    return 1;
}

int RollbackSerializer::WriteMembers(IBuffer* b, CInstance* root, CScriptObject* object, int32_t* count) {
    // Sorted by id, so equal states give equal bytes whatever the map's slot order. The list is
    // taken whole before any value is written: writing runs no script, but nested objects reuse
    // the scratch vector, so each level keeps its own copy.
    std::vector<std::pair<int32_t, const RValue*>> list;
    if (object->members)
        for (auto& e : *object->members)
            if (e.value && e.value->Kind() != KIND_UNSET) list.emplace_back(e.key, e.value);
    std::stable_sort(list.begin(), list.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    *count = static_cast<int32_t>(list.size());
    for (const auto& member : list) {
        Save_S32(b, member.first);
        if (!WriteValue(b, root, member.second)) return 0;
    }
    return 1;
}

int RollbackSerializer::WriteObjectRef(IBuffer* b, CInstance* root, CScriptObject* object) {
    if (root && object == root) {
        Save_U8(b, REFERENCE_ROOT);
        return 1;
    }
    auto found = m_refIds.find(object);
    if (found != m_refIds.end()) {
        Save_U8(b, REFERENCE_EXISTING);
        Save_S32(b, found->second);
        return 1;
    }
    const int32_t refId = m_nextRefId++;
    Save_U8(b, REFERENCE_NEW);
    Save_S32(b, refId);
    m_refIds.emplace(object, refId);
    return 0;
}

int RollbackSerializer::WriteValue(IBuffer* b, CInstance* root, const RValue* v) {
    const uint32_t kind = v->Kind();
    if (kind == KIND_REF) {
        const int32_t id = static_cast<int32_t>(static_cast<uint32_t>(v->v64));
        if (m_indexOfId.empty()) {
            Save_U32(b, v->kind);
            Save_S32(b, id);
        } else if (auto found = m_indexOfId.find(id); found != m_indexOfId.end()) {
            Save_U32(b, v->kind);
            Save_S32(b, found->second);
        } else {
            Save_S32(b, KIND_UNDEFINED);  // not saved: it comes back undefined
        }
        return 1;
    }
    Save_U32(b, v->kind);
    switch (kind) {
    case KIND_REAL:
    case KIND_BOOL: Save_F64(b, v->val); return 1;
    case KIND_STRING: Save_Text(b, RValue_GetText(v)); return 1;
    case KIND_ARRAY: {
        CScriptArray* array = v->pArray;
        if (!array) {
            Save_U8(b, REFERENCE_UNTRACKED);
            Save_S32(b, 0);
            return 1;
        }
        Nesting nesting(&m_depth);
        if (nesting.TooDeep()) {
            Error_Report("Can't serialize RValue nested more than %d deep.", ROLLBACK_MAX_NESTING);
            return 0;
        }
        if (WriteObjectRef(b, root, array)) return 1;
        const int32_t length = array->length;
        Save_S32(b, length);
        // Elements are read by index each time: writing runs no script, yet the array is the
        // running game's and the loop must not hold its element block across anything.
        for (int32_t i = 0; i < length && i < array->length; ++i)
            if (!WriteValue(b, root, &array->elements[i])) return 0;
        return 1;
    }
    case KIND_PTR:
    case KIND_INT64: Save_U64(b, static_cast<uint64_t>(v->v64)); return 1;
    case KIND_UNDEFINED:
    case KIND_NULL: return 1;
    case KIND_OBJECT: return WriteStruct(b, root, v);
    case KIND_INT32: Save_S32(b, v->v32); return 1;
    default:
        Error_Report("Can't serialize RValue with kind=%d (%s).", static_cast<int32_t>(v->kind), RValue_KindName(v));
        return 1;  // caught silently: the next value follows
    }
}

int RollbackSerializer::WriteStruct(IBuffer* b, CInstance* root, const RValue* v) {
    CScriptObject* object = v->pObj;
    Save_S32(b, object ? 0 : 1);
    if (!object) return 1;
    Save_S32(b, object->kind);
    if (object->kind == OBJECT_KIND_INSTANCE) {
        auto* instance = static_cast<CInstance*>(object);
        Save_S32(b, instance == root ? -1 : instance->id);
        Save_S32(b, instance->objectIndex);
        return 1;
    }
    Nesting nesting(&m_depth);
    if (nesting.TooDeep()) {
        Error_Report("Can't serialize RValue nested more than %d deep.", ROLLBACK_MAX_NESTING);
        return 0;
    }
    if (WriteObjectRef(b, root, object)) return 1;
    if (object->kind == OBJECT_KIND_METHOD) {
        auto* method = static_cast<CMethodObject*>(object);
        Save_S32(b, Method_GetIndex(v));
        const bool hasSelf = method->boundSelf.Kind() != KIND_UNSET;
        Save_S32(b, hasSelf ? 1 : 0);
        if (hasSelf && !WriteValue(b, root, &method->boundSelf)) return 0;
    } else if (object->kind == OBJECT_KIND_ANIMCURVE) {
        const auto* curve = static_cast<const CAnimationCurve*>(object);
        const int32_t channels = curve->channels ? curve->channelCount : 0;
        Save_Text(b, curve->name);
        Save_S32(b, channels);
        Save_S32(b, curve->fromPackage ? 1 : 0);
        for (int32_t i = 0; i < channels; ++i) WriteCurveChannel(b, curve->channels[i]);
    } else if (object->kind == OBJECT_KIND_ANIMCURVECHANNEL) {
        WriteCurveChannel(b, static_cast<const CAnimationCurveChannel*>(object));
    } else if (object->kind == OBJECT_KIND_CURVEPOINT) {
        WriteCurvePoint(b, static_cast<const CCurvePoint*>(object));
    }
    const int32_t countAt = b->m_position;
    Save_S32(b, 0);
    int32_t count = 0;
    if (object->members) {
        if (!WriteMembers(b, root, object, &count)) return 0;
        PatchS32(b, countAt, count);
    }
    return 1;
}

int RollbackSerializer::WriteCurveChannel(IBuffer* b, const CAnimationCurveChannel* channel) {
    if (!channel) {
        // A slot nothing filled: an empty channel keeps the curve's count true.
        Save_Text(b, "");
        Save_S32(b, ANIMCURVE_LINEAR);
        Save_S32(b, 0);
        Save_S32(b, 0);
        return 1;
    }
    const int32_t points = channel->points ? channel->pointCount : 0;
    Save_Text(b, channel->name);
    Save_S32(b, channel->curveType);
    Save_S32(b, channel->iterations);
    Save_S32(b, points);
    for (int32_t i = 0; i < points; ++i) WriteCurvePoint(b, channel->points[i]);
    return 1;
}
