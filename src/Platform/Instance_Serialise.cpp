// An instance's record in a saved game: writing it, reading it back into an instance, and checking
// one before anything is read for real.
#include <cmath>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Motion/Motion_Instance.h"
#include "Files/Run/Run_SaveRecord.h"
#include "Platform/Instance.h"
#include "Platform/Instance_Collision.h"

namespace {

// Flag bits a record may set. The rest describe the running game, not the saved one (on a layer,
// in the deactivated list, a pending object change or deferred destroy, managed by its object
// type, the box out of date), and are set by whatever places the instance.
constexpr uint32_t kSavedFlags = INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED | INSTFLAG_CREATED | INSTFLAG_VISIBLE |
                                 INSTFLAG_SOLID | INSTFLAG_PERSISTENT | INSTFLAG_CLEANED_UP | INSTFLAG_UNTRANSFORMED |
                                 INSTFLAG_DRAWN_BY_SEQUENCE;
// The one bit Deserialise carries over from the instance being filled. Its value in the record is
// masked away, because layer membership belongs to the running game.
constexpr uint32_t kOnLayer = 0x400;

// Member ids of a record: a variable id.
constexpr int32_t kFirstVariableId = 0;
// Members one record may carry (each takes 8 bytes at least).
constexpr int32_t kMaxMembers = 1 << 20;

// NaN is tested first because comparisons with it are false, so it would otherwise come through
// unchanged. For example, 1.25 gives 1, -0.5 gives 0 and NaN gives 0.
float Clamp01(float v) { return std::isnan(v) ? 0.0f : (v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v)); }

}  // namespace

// The fields carry no tags, so their order is the format. Deserialise and Instance_CheckRecord
// walk the same sequence, and a field added, removed or moved here must change in both of them
// too.
void CInstance::Serialise(IBuffer* b) {
    // Runs before any field is written, so that the flags and the four box edges below describe
    // the current position.
    if (instFlags & INSTFLAG_BBOX_DIRTY) Compute_BoundingBox(this, true);
    Save_S32(b, id);
    Save_U32(b, instFlags);
    Save_S32(b, objectIndex);
    Save_S32(b, spriteIndex);
    for (float f : {imageIndex, imageSpeed, imageXScale, imageYScale, imageAngle, imageAlpha}) Save_F32(b, f);
    Save_U32(b, imageBlend);
    Save_S32(b, maskIndex);
    for (float f : {depth, x, y, xstart, ystart, xprevious, yprevious, direction, speed, friction, gravityDirection,
                    gravity, hspeed, vspeed, bboxLeft, bboxRight, bboxTop, bboxBottom})
        Save_F32(b, f);
    Save_S32(b, (instFlags & INSTFLAG_PERSISTENT) ? 1 : 0);
    for (int32_t a : alarm) Save_S32(b, a);
    // A 1 here announces 13 more values; after a 0 the layer id follows directly.
    Save_S32(b, pathRecord ? 1 : 0);
    if (const CPathAndTimeline* p = pathRecord) {
        Save_S32(b, p->pathIndex);
        for (float f : {p->position, p->positionPrevious, p->pathSpeed, p->scale, p->orientation}) Save_F32(b, f);
        Save_S32(b, p->endAction);
        Save_F32(b, p->startX);
        Save_F32(b, p->startY);
        Save_S32(b, p->timelineIndex);
        for (float f : {p->timelinePositionPrevious, p->timelinePosition, p->timelineSpeed}) Save_F32(b, f);
    }
    Save_S32(b, layerId);
    Save_S32(b, members ? members->Count() : 0);
    if (members)
        for (auto& e : *members) {
            Save_S32(b, e.key);
            Save_Value(b, e.value);
        }
}

// Expects a record that Instance_CheckRecord has accepted, since the object index and member count
// are used as they are read.
void CInstance::Deserialise(IBuffer* b, bool addToList) {
    id = Load_S32(b);
    instFlags = (instFlags & kOnLayer) | (Load_U32(b) & kSavedFlags);
    // The flags must already be loaded here, because a deactivated instance is bound without being
    // added to the list, whatever addToList says.
    BindObject(Load_S32(b), addToList && !(instFlags & INSTFLAG_DEACTIVATED));
    lastFrameCount = -1;
    spriteIndex = Load_S32(b);
    for (float* f : {&imageIndex, &imageSpeed, &imageXScale, &imageYScale, &imageAngle, &imageAlpha}) *f = Load_F32(b);
    imageBlend = Load_U32(b);
    maskIndex = Load_S32(b);
    for (float* f : {&depth, &x, &y, &xstart, &ystart, &xprevious, &yprevious, &direction, &speed, &friction,
                     &gravityDirection, &gravity, &hspeed, &vspeed, &bboxLeft, &bboxRight, &bboxTop, &bboxBottom})
        *f = Load_F32(b);
    // Persistence is stored twice, in the flags and as this separate value; this later one
    // decides.
    instFlags = Load_Bool(b) ? instFlags | INSTFLAG_PERSISTENT : instFlags & ~INSTFLAG_PERSISTENT;
    for (int32_t& a : alarm) a = Load_S32(b);
    if (Load_Bool(b)) {
        CPathAndTimeline scratch = {};
        CPathAndTimeline* p = PathRecord_Get(this);
        if (!p) p = &scratch;  // no memory: the record is read past all the same
        p->pathIndex = Load_S32(b);
        for (float* f : {&p->position, &p->positionPrevious, &p->pathSpeed, &p->scale, &p->orientation}) *f = Load_F32(b);
        // Both path positions are fractions held to 0..1, while the timeline positions below are
        // taken as stored.
        p->position = Clamp01(p->position);
        p->positionPrevious = Clamp01(p->positionPrevious);
        p->endAction = Load_S32(b);
        p->startX = Load_F32(b);
        p->startY = Load_F32(b);
        p->timelineIndex = Load_S32(b);
        for (float* f : {&p->timelinePositionPrevious, &p->timelinePosition, &p->timelineSpeed}) *f = Load_F32(b);
    }
    layerId = Load_S32(b);
    const int32_t n = Load_S32(b);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t member = Load_S32(b);
        RValue* cell = FindOrAllocMember(member);
        if (cell) {
            // The cell may already hold a value, so that is released before the new one is loaded.
            // If an id occurs twice in a record, the later value wins.
            RValue_Free(cell);
            cell->kind = KIND_UNDEFINED;
            Load_Value(b, cell);
        } else {
            // Without a cell the value must still be read, or the next member would start in the
            // middle of this one.
            RValue discard = {};
            Load_Value(b, &discard);
            RValue_Free(&discard);
        }
    }
    // The loaded box edges are provisional: with this bit set, the next
    // Instance_ComputeBoundingBox derives them afresh.
    instFlags |= INSTFLAG_BBOX_DIRTY;
}

// Walks the record in the order Serialise writes it, without touching an instance.
bool Instance_CheckRecord(SaveCheck& check) {
    check.InstanceId(check.S32());
    check.U32();
    const int32_t object = check.S32();
    // The lookup is skipped once a read has failed, as the index would then mean nothing.
    if (check.Ok() && !Object_Lookup(object)) check.Fail("an instance of an object type the game does not have");
    check.S32();
    for (int i = 0; i < 6; ++i) check.F32();
    check.U32();
    check.S32();
    // The 18 floats from depth to the bottom box edge; the count must follow the list in
    // Serialise.
    for (int i = 0; i < 18; ++i) check.F32();
    check.S32();
    for (int i = 0; i < INSTANCE_ALARM_COUNT; ++i) check.S32();
    const int32_t hasPath = check.S32();
    if (hasPath != 0 && hasPath != 1) check.Fail("a path flag that is neither 0 nor 1");
    if (hasPath == 1) {
        check.S32();
        for (int i = 0; i < 5; ++i) check.F32();
        check.S32();
        check.F32();
        check.F32();
        check.S32();
        for (int i = 0; i < 3; ++i) check.F32();
    }
    check.S32();
    const int32_t n = check.S32();
    // Tested before the loop, so a count above 1048576 is turned down without reading a member.
    if (!check.Count(n, kMaxMembers, 8)) return false;
    // Stops at the first failure instead of running through the remaining count.
    for (int32_t i = 0; i < n && check.Ok(); ++i) {
        if (check.S32() < kFirstVariableId) check.Fail("a member with an impossible variable id");
        check.Value();
    }
    return check.Ok();
}
