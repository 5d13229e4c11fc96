// The field-by-field report of how two rollback states differ: both are read back into
// free-standing instances and compared from the instance fields down through their values.
#include <cstdarg>
#include <cstring>
#include <string>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Function/Function_Math.h"
#include "Files/Motion/Motion_Instance.h"
#include "Files/Multiplayer/Multiplayer_Class.h"
#include "Files/Multiplayer/Multiplayer_Main.h"
#include "Files/Object/Object_Class.h"
#include "Files/TimeLine/Sequence_Class.h"
#include "Platform/GC.h"
#include "Platform/Instance.h"
#include "Platform/MethodObject.h"
#include "Platform/OutputChannel.h"
#include "Platform/ScriptArray.h"

namespace {

using Visited = std::unordered_set<const void*>;

// What one report compares: the instance's position and its object's name.
struct Who {
    int32_t i;
    // Borrowed, not copied: the pointer must stay valid until the last line about this instance is
    // printed.
    const char* name;
};

// One console entry per line.
void Line(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The text is formatted first and handed on through "%s", so a percent sign inside a name or a
// script string is not read as a format again. Text past 1199 characters is cut, the closing
// newline with it.
void Line(const char* format, ...) {
    char text[1200];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ConsoleChannel.Printf("%s", text);
}

// As in the helpers below, the first value is the base state's and the second the rollback
// state's. Equal values print nothing.
void DiffU(const Who& w, const char* label, uint32_t a, uint32_t b) {
    if (a != b) Line("Instance %d (%s) diff in %s: %u %u\n", w.i, w.name, label, a, b);
}
void DiffD(const Who& w, const char* label, int32_t a, int32_t b) {
    if (a != b) Line("Instance %d (%s) diff in %s: %d %d\n", w.i, w.name, label, a, b);
}
// Zero and negative zero count as equal, since the bytes are looked at only once the values
// compare unequal.
void DiffF(const Who& w, const char* label, float a, float b) {
    // Compared as stored: NaN against NaN with the same bits is no difference.
    if (a != b && memcmp(&a, &b, sizeof a) != 0) Line("Instance %d (%s) diff in %s: %f %f\n", w.i, w.name, label, a, b);
}

// Struct and array chains are followed no deeper than a state may nest them.
int32_t s_depth = 0;
// The constructor counts the level being entered and the destructor gives it back on every way
// out, early returns included. The count is raised before the test: with a limit of 3, the third
// nested level is still walked and the fourth is refused.
struct DiffDepth {
    DiffDepth() { ++s_depth; }
    ~DiffDepth() { --s_depth; }
    bool TooDeep() const { return s_depth > ROLLBACK_MAX_NESTING; }
};

// Declared ahead because the walk is mutually recursive: values lead to structs and arrays, whose
// members and elements are values again.
void DiffValue(Visited* visited, const Who& w, const std::string& label, const RValue* a, const RValue* b, bool track);

// An id without a name is written in digits, as in "varMap.100012", because a std::string must not
// be built from a null pointer.
std::string MemberLabel(const std::string& label, int32_t id) {
    const char* name = Variable_GetName(id);
    return label + "." + (name ? std::string(name) : std::to_string(id));
}

// Lists the entries in the map's own iteration order and leaves out those without a value. The
// pointers go to the live values, so the object's members must not change while the list is in
// use.
std::vector<std::pair<int32_t, const RValue*>> Entries(const CScriptObject* object) {
    std::vector<std::pair<int32_t, const RValue*>> list;
    if (object->members)
        for (auto& e : *object->members)
            if (e.value) list.emplace_back(e.key, e.value);
    return list;
}

// Pairs the entries by position, not by key: the same variables stored in another order show up as
// differing ids.
void DiffMembers(Visited* visited, const Who& w, const std::string& label, const CScriptObject* a,
                 const CScriptObject* b) {
    const auto base = Entries(a), rollback = Entries(b);
    for (size_t k = 0;; ++k) {
        const bool baseEnd = k >= base.size(), rollbackEnd = k >= rollback.size();
        if (baseEnd && rollbackEnd) return;
        // The two numbers say whether each side still has an entry here; they are not counts. With
        // 3 base entries and 5 rollback entries, the first three pairs are compared, then "0 1" is
        // printed and the walk ends.
        if (baseEnd || rollbackEnd) {
            Line("Diff in number of hashmap elements [%d]: orig iter state: %u rollback iter state: %u\n", w.i,
                 baseEnd ? 0u : 1u, rollbackEnd ? 0u : 1u);
            return;
        }
        // Both lists have an entry at k from here on. The label takes the base's id, also when the
        // rollback's id differs.
        const std::string member = MemberLabel(label, base[k].first);
        if (base[k].first != rollback[k].first)
            Line("Instance %d (%s) diff in variable ids %s: %d %d\n", w.i, w.name, member.c_str(), base[k].first,
                 rollback[k].first);
        else
            DiffValue(visited, w, member, base[k].second, rollback[k].second, true);
    }
}

void DiffArray(Visited* visited, const Who& w, const std::string& label, const CScriptArray* a, const CScriptArray* b) {
    if (!a || !b) {
        if (a || b) Line("Instance %d (%s) diff in %s arrays: %d %d\n", w.i, w.name, label.c_str(), a ? 1 : 0, b ? 1 : 0);
        return;
    }
    // Arrays of different lengths get this one line and none for their elements.
    if (a->length != b->length) {
        Line("Instance %d (%s) diff in %s array lengths: %d %d\n", w.i, w.name, label.c_str(), a->length, b->length);
        return;
    }
    // Arrays and structs share one depth count, so an array inside a struct takes two levels. Past
    // the limit the walk turns back without printing a line.
    DiffDepth depth;
    if (depth.TooDeep()) return;
    for (int32_t k = 0; k < a->length && k < b->length; ++k)
        DiffValue(visited, w, label + "[" + std::to_string(k) + "]", &a->elements[k], &b->elements[k], true);
}

void DiffS(const Who& w, const char* label, const char* a, const char* b) {
    // A missing name compares as the empty one.
    if (strcmp(a ? a : "", b ? b : "") != 0)
        Line("Instance %d (%s) diff in %s: %s %s\n", w.i, w.name, label, a ? a : "", b ? b : "");
}

// All six fields report under the point's label, so a line shows the two values but not which
// field they belong to. A pair with a missing point is passed over.
void DiffCurvePoint(const Who& w, const std::string& label, const CCurvePoint* a, const CCurvePoint* b) {
    if (!a || !b) return;
    for (float CCurvePoint::*field : {&CCurvePoint::posx, &CCurvePoint::value, &CCurvePoint::inX, &CCurvePoint::inY,
                                      &CCurvePoint::outX, &CCurvePoint::outY})
        DiffF(w, label.c_str(), a->*field, b->*field);
}

void DiffCurveChannel(const Who& w, const std::string& label, const CAnimationCurveChannel* a,
                      const CAnimationCurveChannel* b) {
    if (!a || !b) return;
    // A count without its array is taken as zero, so the loop below does not index a null pointer.
    const int32_t pointsA = a->points ? a->pointCount : 0, pointsB = b->points ? b->pointCount : 0;
    DiffS(w, label.c_str(), a->name, b->name);
    DiffD(w, label.c_str(), a->curveType, b->curveType);
    DiffD(w, label.c_str(), a->iterations, b->iterations);
    DiffD(w, label.c_str(), pointsA, pointsB);
    // Points are paired by index, which needs equal counts: 3 against 4 prints the count line and
    // compares no point.
    if (pointsA != pointsB) return;
    for (int32_t k = 0; k < pointsA; ++k)
        DiffCurvePoint(w, label + ".points[" + std::to_string(k) + "]", a->points[k], b->points[k]);
}

// Both curves must be non-null; DiffStruct has checked that before it casts. Channels follow the
// same rule as points: a missing array counts as zero, and unequal counts end the comparison.
void DiffCurve(const Who& w, const std::string& label, const CAnimationCurve* a, const CAnimationCurve* b) {
    const int32_t channelsA = a->channels ? a->channelCount : 0, channelsB = b->channels ? b->channelCount : 0;
    DiffS(w, label.c_str(), a->name, b->name);
    DiffD(w, label.c_str(), channelsA, channelsB);
    DiffD(w, label.c_str(), a->fromPackage ? 1 : 0, b->fromPackage ? 1 : 0);
    if (channelsA != channelsB) return;
    for (int32_t k = 0; k < channelsA; ++k)
        DiffCurveChannel(w, label + ".channels[" + std::to_string(k) + "]", a->channels[k], b->channels[k]);
}

// The checks run in a fixed order: null, kind, instance, depth, then the contents. The casts
// further down look only at a's kind and rely on the kinds having been found equal.
void DiffStruct(Visited* visited, const Who& w, const std::string& label, const RValue* va, const RValue* vb) {
    CScriptObject* a = va->pObj;
    CScriptObject* b = vb->pObj;
    if (!a || !b) {
        if (a || b) Line("Instance %d (%s) diff in %s ojbs: %d %d\n", w.i, w.name, label.c_str(), a ? 1 : 0, b ? 1 : 0);
        return;
    }
    if (a->kind != b->kind) {
        Line("Instance %d (%s) diff in %s kind: %u %u\n", w.i, w.name, label.c_str(), static_cast<uint32_t>(a->kind),
             static_cast<uint32_t>(b->kind));
        return;
    }
    // An instance held as a struct is its own record: it is compared by id, not walked again.
    if (a->kind == OBJECT_KIND_INSTANCE) {
        DiffD(w, label.c_str(), static_cast<CInstance*>(a)->id, static_cast<CInstance*>(b)->id);
        return;
    }
    // Taken only after the instance case, which compares two ids and goes no deeper, so a held
    // instance uses up no level.
    DiffDepth depth;
    if (depth.TooDeep()) return;
    if (a->kind == OBJECT_KIND_METHOD) {
        // Both results start out as undefined, so they hold a defined kind before the call fills
        // them in.
        RValue selfA{}, selfB{};
        selfA.kind = selfB.kind = KIND_UNDEFINED;
        RValue argA = *va, argB = *vb;
        F_MethodGetSelf(&selfA, nullptr, nullptr, 1, &argA);
        F_MethodGetSelf(&selfB, nullptr, nullptr, 1, &argB);
        // The two temporaries have no lasting address: they take no part in the sharing check.
        DiffValue(visited, w, label, &selfA, &selfB, false);
        // Freed only after the comparison, which may walk into what the two values hold. The
        // argument copies are not freed here.
        RValue_Free(&selfA);
        RValue_Free(&selfB);
    } else if (a->kind == OBJECT_KIND_ANIMCURVE) {
        DiffCurve(w, label, static_cast<CAnimationCurve*>(a), static_cast<CAnimationCurve*>(b));
    } else if (a->kind == OBJECT_KIND_ANIMCURVECHANNEL) {
        DiffCurveChannel(w, label, static_cast<CAnimationCurveChannel*>(a), static_cast<CAnimationCurveChannel*>(b));
    } else if (a->kind == OBJECT_KIND_CURVEPOINT) {
        DiffCurvePoint(w, label, static_cast<CCurvePoint*>(a), static_cast<CCurvePoint*>(b));
    }
    // Reached for methods and curve objects too, after their own fields. Each struct level adds
    // ".varMap": member bar of a struct held in variable foo is reported as
    // "varMap.foo.varMap.bar".
    if (a->members && b->members) {
        DiffMembers(visited, w, label + ".varMap", a, b);
    } else if (a->members || b->members) {
        Line("Instance %d (%s) diff in %s obj varmaps: 0x%x 0x%x\n", w.i, w.name, label.c_str(), a->members ? 1u : 0u,
             b->members ? 1u : 0u);
    }
}

// The stored kind fields are compared first, and a difference alone does not end the walk: the
// payload is still compared if Kind() agrees on both sides.
void DiffValue(Visited* visited, const Who& w, const std::string& label, const RValue* a, const RValue* b, bool track) {
    if (a->kind != b->kind) {
        Line("Instance %d (%s) diff in kind of rvalues of %s: %d %d\n", w.i, w.name, label.c_str(),
             static_cast<int32_t>(a->kind), static_cast<int32_t>(b->kind));
    }
    // The set holds the addresses of value slots from both states. It ends the walk on a struct
    // that contains itself and shows where sharing differs. Say x and y hold one struct with
    // member hp in the base, but two separate structs in the rollback: under y, the base's hp slot
    // has been seen and the rollback's has not, which prints "1 0".
    if (track) {
        if (visited->count(a)) {
            if (visited->count(b)) return;
            // Marking the unseen side as well means the same pair is reported once: the next
            // meeting finds both seen and returns.
            visited->insert(b);
            Line("Instance %d (%s) diff in graph structure: orig instance seen: %u rollback instance seens: %u\n", w.i,
                 w.name, 1u, 0u);
            return;
        }
        visited->insert(a);
        if (visited->count(b)) {
            Line("Instance %d (%s) diff in graph structure: orig instance seen: %u rollback instance seens: %u\n", w.i,
                 w.name, 0u, 1u);
            return;
        }
        visited->insert(b);
    }
    const uint32_t bk = b->Kind();
    // A payload of another kind means nothing as this one: the kind line said it all (a string
    // shows its text against an empty one).
    if (bk != a->Kind() && a->Kind() != KIND_STRING) return;
    switch (a->Kind()) {
    case KIND_REAL: DiffF(w, label.c_str(), static_cast<float>(a->val), static_cast<float>(b->val)); break;
    case KIND_STRING: {
        // A missing text (or a rollback value that is no string) shows as empty, after the kind line.
        const char* ta = RValue_GetText(a);
        const char* tb = bk == KIND_STRING ? RValue_GetText(b) : nullptr;
        if (strcmp(ta ? ta : "", tb ? tb : "") != 0)
            Line("Instance %d (%s) diff in %s: %s %s\n", w.i, w.name, label.c_str(), ta ? ta : "", tb ? tb : "");
        break;
    }
    case KIND_ARRAY: DiffArray(visited, w, label, a->pArray, b->pArray); break;
    // These kinds are compared by their whole 64-bit payload and printed unsigned, so a negative
    // int64 shows as a very large number.
    case KIND_PTR:
    case KIND_INT64:
    case KIND_REF:
        if (a->v64 != b->v64)
            Line("Instance %d (%s) diff in %s: %lu %lu\n", w.i, w.name, label.c_str(), static_cast<unsigned long>(a->v64),
                 static_cast<unsigned long>(b->v64));
        break;
    // Neither kind has a payload to compare.
    case KIND_UNDEFINED:
    case KIND_NULL: break;
    case KIND_OBJECT: DiffStruct(visited, w, label, a, b); break;
    case KIND_INT32: DiffD(w, label.c_str(), a->v32, b->v32); break;
    case KIND_BOOL: DiffD(w, label.c_str(), static_cast<int32_t>(a->val), static_cast<int32_t>(b->val)); break;
    default: Error_Report("Type unknown\n"); break;
    }
}

void DiffPaths(const Who& w, const CInstance* a, const CInstance* b) {
    const CPathAndTimeline* p = a->pathRecord;
    const CPathAndTimeline* q = b->pathRecord;
    if (!p && !q) return;
    // One record missing prints two presence flags, and the fields are not read.
    if (!p || !q) {
        Line("Diff in paths %d: orig path exists: %d rollback path exists: %d\n", w.i, p ? 1 : 0, q ? 1 : 0);
        return;
    }
    DiffD(w, "pPath->i_pathindex", p->pathIndex, q->pathIndex);
    DiffF(w, "pPath->i_pathposition", p->position, q->position);
    DiffF(w, "pPath->i_pathpositionprevious", p->positionPrevious, q->positionPrevious);
    DiffF(w, "pPath->i_pathspeed", p->pathSpeed, q->pathSpeed);
    DiffF(w, "pPath->i_pathscale", p->scale, q->scale);
    DiffF(w, "pPath->i_pathorientation", p->orientation, q->orientation);
    DiffD(w, "pPath->i_pathend", p->endAction, q->endAction);
    DiffF(w, "pPath->i_pathxstart", p->startX, q->startX);
    DiffF(w, "pPath->i_pathystart", p->startY, q->startY);
    DiffD(w, "pPath->i_timelineindex", p->timelineIndex, q->timelineIndex);
    DiffF(w, "pPath->i_timelineprevposition", p->timelinePositionPrevious, q->timelinePositionPrevious);
    DiffF(w, "pPath->i_timelineposition", p->timelinePosition, q->timelinePosition);
    DiffF(w, "pPath->i_timelinespeed", p->timelineSpeed, q->timelineSpeed);
}

void DiffInstance(Visited* visited, int32_t i, CInstance* a, CInstance* b) {
    // The name comes from the base instance and is used in the lines even when the two object
    // indices differ.
    const char* name = Object_Lookup(a->objectIndex) ? Object_GetName(a->objectIndex) : nullptr;
    const Who w{i, name ? name : "<undefined>"};
    DiffU(w, "m_Instflags", a->instFlags, b->instFlags);
    DiffD(w, "i_objectindex", a->objectIndex, b->objectIndex);
    DiffD(w, "i_spriteindex", a->spriteIndex, b->spriteIndex);
    // Each row pairs the printed label with a pointer to the member, so the same loop reads the
    // field from both instances.
    const struct {
        const char* label;
        float CInstance::*field;
    } images[] = {{"i_sequencePos", &CInstance::seqHead},   {"i_lastSequencePos", &CInstance::seqHeadPrevious},
                  {"i_sequenceDir", &CInstance::seqHeadDirection}, {"i_imageindex", &CInstance::imageIndex},
                  {"i_imagespeed", &CInstance::imageSpeed}, {"i_imagescalex", &CInstance::imageXScale},
                  {"i_imagescaley", &CInstance::imageYScale}, {"i_imageangle", &CInstance::imageAngle},
                  {"i_imagealpha", &CInstance::imageAlpha}};
    for (const auto& f : images) DiffF(w, f.label, a->*f.field, b->*f.field);
    DiffU(w, "i_imageblend", a->imageBlend, b->imageBlend);
    DiffD(w, "i_maskindex", a->maskIndex, b->maskIndex);
    const struct {
        const char* label;
        float CInstance::*field;
    } places[] = {{"i_depth", &CInstance::depth},         {"i_currentdepth", &CInstance::sortedDepth},
                  {"i_x", &CInstance::x},                 {"i_y", &CInstance::y},
                  {"i_xstart", &CInstance::xstart},       {"i_ystart", &CInstance::ystart},
                  {"i_xprevious", &CInstance::xprevious}, {"i_yprevious", &CInstance::yprevious},
                  {"i_direction", &CInstance::direction}, {"i_speed", &CInstance::speed},
                  {"i_friction", &CInstance::friction},   {"i_gravitydir", &CInstance::gravityDirection},
                  {"i_gravity", &CInstance::gravity},     {"i_hspeed", &CInstance::hspeed},
                  {"i_vspeed", &CInstance::vspeed},       {"i_bbox.left", &CInstance::bboxLeft},
                  {"i_bbox.right", &CInstance::bboxRight}, {"i_bbox.top", &CInstance::bboxTop},
                  {"i_bbox.bottom", &CInstance::bboxBottom}};
    for (const auto& f : places) DiffF(w, f.label, a->*f.field, b->*f.field);
    // This bit is also part of the flags compared above, so a difference in it prints two lines.
    DiffD(w, "persistent", (a->instFlags & INSTFLAG_PERSISTENT) ? 1 : 0, (b->instFlags & INSTFLAG_PERSISTENT) ? 1 : 0);
    // The alarms share one label; the line does not tell which alarm differed.
    for (int32_t k = 0; k < INSTANCE_ALARM_COUNT; ++k) DiffD(w, "timer[]", a->alarm[k], b->alarm[k]);
    DiffPaths(w, a, b);
    DiffD(w, "m_nMouseOver", a->mouseState, b->mouseState);
    DiffF(w, "i_lastImageNumber", a->lastFrameCount, b->lastFrameCount);
    if (a->members && b->members)
        DiffMembers(visited, w, "varMap", a, b);
    else if (a->members || b->members)
        Line("Diff in varMaps [%d]: orig varMap exists: %u rollback varMap exists: %u\n", i, a->members ? 1u : 0u,
             b->members ? 1u : 0u);
}

}  // namespace

// The set is not cleared here, so it should arrive empty: an address left from an earlier report
// could match a new value placed in the same memory. It serves all instances of the report, so
// sharing between instances is noticed too.
void Rollback_DiffStates(std::unordered_set<const void*>* visited, const uint8_t* base, int32_t baseLength,
                         const uint8_t* rollback, int32_t rollbackLength) {
    Line("============= Diff =============\n");
    const int32_t common = baseLength < rollbackLength ? baseLength : rollbackLength;
    int32_t at = 0;
    while (at < common && base[at] == rollback[at]) ++at;
    // This is the first differing byte, or the shorter length if there is none within it: two
    // identical states of 500 bytes print 500.
    Line("Diff at byte position %d\n", common > 0 ? at : 0);
    RollbackCursor a(base, baseLength, 0), b(rollback, rollbackLength, 0);
    const uint64_t frameA = a.U64(), frameB = b.U64();
    if (frameA != frameB)
        Line("Diff in current frame: base: %llu rollback: %llu\n", static_cast<unsigned long long>(frameA),
             static_cast<unsigned long long>(frameB));
    if (baseLength != rollbackLength) Line("Diff in state len: base: %d rollback: %d\n", baseLength, rollbackLength);
    // The free-standing instances stay roots until the report ends, also when an error leaves it.
    RollbackRootDepth roots;
    // Plain pointers: Rollback_ReadInstanceList pushes a root for each instance it makes, so the
    // root guard has to exist before the lists are filled.
    std::vector<CInstance*> listA, listB;
    LocalBuffer bufferA(const_cast<uint8_t*>(base), baseLength, buffer_fixed, 1, false);
    LocalBuffer bufferB(const_cast<uint8_t*>(rollback), rollbackLength, buffer_fixed, 1, false);
    // Skips the header, 8 bytes of frame and 4 of room, to reach the instance count. A shorter
    // state is placed at its end instead of beyond it.
    bufferA.m_position = baseLength >= 12 ? 12 : baseLength;
    bufferB.m_position = rollbackLength >= 12 ? 12 : rollbackLength;
    // A failed read does not end the report. The list keeps the instances read so far, including
    // the one whose record failed, and they are still compared if the counts match.
    if (!Rollback_ReadInstanceList(&bufferA, &listA)) Line("Couldn't deserialize orig instances\n");
    if (!Rollback_ReadInstanceList(&bufferB, &listB)) Line("Couldn't deserialize rollback instances\n");
    // Instances are paired by their position in the list, so with unequal counts no pair is
    // compared.
    if (listA.size() != listB.size()) {
        Line("Diff in number of instances: %d != %d\n", static_cast<int32_t>(listA.size()), static_cast<int32_t>(listB.size()));
    } else {
        // The number in the lines is this position, not the instance's id.
        for (size_t i = 0; i < listA.size(); ++i) DiffInstance(visited, static_cast<int32_t>(i), listA[i], listB[i]);
    }
    Line("=========== End Diff ===========\n");
}
