// The instance built-in variables: position and motion, alarms, state flags and depth, bounding box,
// sprite and image, paths and time lines, event data, physics and layers, registered in their fixed
// order. Every setter checks the kind of the value before it uses it and refuses what is no number.
#include <climits>
#include <cmath>
#include <cstring>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Pending.h"
#include "Files/IO/IO_Gesture.h"
#include "Files/Motion/Motion_Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Physics/Physics_World.h"
#include "Files/Room/Room_Class.h"
#include "Files/Runner/Runner_GameData.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/FrameRateTimer.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Support/Support_AsyncQueue.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Files/Variable/Variable_Instance.h"
#include "Platform/Instance.h"
#include "Platform/Instance_Collision.h"

namespace {

// Gives every row of the table at the end a getter and, where scripts may write, a setter, all
// with one shared signature so that the registrar can add them in a plain loop. A getter fills out
// and returns true; a setter first passes the value through InstanceNumber and returns false
// before it touches the instance if that fails. The values live in CInstance, in its bits of
// instFlags, in its path record or in its physics body. Physics values in room pixels also need
// the current room's world, whose scale converts between pixels and the body's units.
constexpr uint32_t kFlagInCollisionTree = 0x8000;
// These bits share instFlags with the INSTFLAG_ constants, so a new one here must not overlap a
// bit already taken there.
constexpr uint32_t kFlagOnLayer = 0x400;
constexpr uint32_t kFlagTimelineRunning = 0x800;
constexpr uint32_t kFlagTimelineLoop = 0x1000;
constexpr uint32_t kFlagInSequence = 0x20000;

// Returns true so that a getter can store its result and report success in a single return
// statement.
bool InstanceReal(RValue* out, double v) {
    RValue_SetReal(out, v);
    return true;
}

// An undefined result still counts as a successful read, which is why this returns true as well.
bool Undefined(RValue* out) {
    RValue_SetUndefined(out);
    return true;
}

// A false result means the value was refused; the setters below then return at once, leaving the
// instance unchanged.
bool InstanceNumber(const char* name, const RValue* v, double* out) { return BuiltinVariable_Number(name, v, out); }
int32_t InstanceRound(double v) { return BuiltinVariable_Round(v); }
int32_t Trunc(double v) { return BuiltinVariable_Trunc(v); }

// The alarm an index names: 0 for no index or one outside 0 ... 11.
int32_t AlarmIndex(int32_t index) { return index >= 0 && index < INSTANCE_ALARM_COUNT ? index : 0; }

// ---- Float fields ----

template <float CInstance::*Field>
bool GetField(CInstance* i, int32_t, RValue* out) {
    // The field is a template argument, so each table row gets its own function from this one
    // body. The float is widened to double, so a script that stored 0.1 reads back about
    // 0.1000000015.
    return InstanceReal(out, i->*Field);
}

// For fields that are plain storage: the number is narrowed to float and stored, and nothing else
// is updated. A field whose change must reach other state belongs with CALL_SETTER instead, which
// goes through a CInstance method.
#define FLOAT_SETTER(fn, varname, field)                       \
    bool fn(CInstance* i, int32_t, RValue* value) {            \
        double v;                                              \
        if (!InstanceNumber(varname, value, &v)) return false; \
        i->field = (float)v;                                   \
        return true;                                           \
    }
FLOAT_SETTER(SetXPrevious, "xprevious", xprevious)
FLOAT_SETTER(SetYPrevious, "yprevious", yprevious)
FLOAT_SETTER(SetXStart, "xstart", xstart)
FLOAT_SETTER(SetYStart, "ystart", ystart)
FLOAT_SETTER(SetFriction, "friction", friction)
FLOAT_SETTER(SetGravity, "gravity", gravity)
FLOAT_SETTER(SetGravityDirection, "gravity_direction", gravityDirection)
FLOAT_SETTER(SetImageIndex, "image_index", imageIndex)
FLOAT_SETTER(SetImageSpeed, "image_speed", imageSpeed)
#undef FLOAT_SETTER

// Setters that hand the value to an instance operation as a float.
#define CALL_SETTER(fn, varname, call)                         \
    bool fn(CInstance* i, int32_t, RValue* value) {            \
        double v;                                              \
        if (!InstanceNumber(varname, value, &v)) return false; \
        const float f = (float)v;                              \
        call;                                                  \
        return true;                                           \
    }
CALL_SETTER(SetX, "x", i->SetPosition(f, i->y))
CALL_SETTER(SetY, "y", i->SetPosition(i->x, f))
CALL_SETTER(SetHSpeed, "hspeed", i->SetHSpeed(f))
CALL_SETTER(SetVSpeed, "vspeed", i->SetVSpeed(f))
CALL_SETTER(SetDirection, "direction", i->SetDirection(f))
CALL_SETTER(SetSpeed, "speed", i->SetSpeed(f))
CALL_SETTER(SetImageXScale, "image_xscale", i->SetImageXScale(f))
CALL_SETTER(SetImageYScale, "image_yscale", i->SetImageYScale(f))
CALL_SETTER(SetImageAngle, "image_angle", i->SetImageAngle(f))
#undef CALL_SETTER

// ---- Identity and alarms ----

template <uint32_t Flag>
bool GetFlag(CInstance* i, int32_t, RValue* out) {
    // Yields exactly 1 or 0 instead of the masked bits; without the choice, in_sequence would read
    // as 131072 (0x20000) when set.
    return InstanceReal(out, (i->instFlags & Flag) ? 1.0 : 0.0);
}

bool GetObjectIndex(CInstance* i, int32_t, RValue* out) { return InstanceReal(out, i->objectIndex); }

// An instance whose class name is exactly "Object" answers with the plain number -1, and others
// with a reference to their id. The null test must come first because strcmp cannot take a null
// name.
bool GetId(CInstance* i, int32_t, RValue* out) {
    if (i->className && strcmp(i->className, "Object") == 0) return InstanceReal(out, -1);
    RValue_SetRef(out, i->id);
    return true;
}

bool GetAlarm(CInstance* i, int32_t index, RValue* out) { return InstanceReal(out, i->GetAlarm(AlarmIndex(index))); }

bool SetAlarm(CInstance* i, int32_t index, RValue* value) {
    double v;
    if (!InstanceNumber("alarm", value, &v)) return false;
    i->SetAlarm(AlarmIndex(index), Trunc(v));
    return true;
}

// ---- State flags and depth ----

// Sets the flag when the rounded value is not 0 (so -1 sets it).
bool FlagNonZero(const char* name, CInstance* i, RValue* value, uint32_t flag) {
    // Works on the rounded number, so 0.4 clears the flag and 0.6 sets it. FlagPositive treats
    // negative values the other way round, so the two helpers are not interchangeable.
    double v;
    if (!InstanceNumber(name, value, &v)) return false;
    if (InstanceRound(v) != 0) i->instFlags |= flag;
    else i->instFlags &= ~flag;
    return true;
}

// Changes the flag and the instance's place among the collision candidates together; setting the
// bit alone would leave the collision code unaware of the instance.
bool SetSolid(CInstance* i, int32_t, RValue* value) {
    double v;
    if (!InstanceNumber("solid", value, &v)) return false;
    if (InstanceRound(v) != 0) {
        // Both bits are in place before the collision code gets the instance, and the dirty bit
        // makes the next bounding box read recompute the edges.
        i->instFlags |= INSTFLAG_SOLID | INSTFLAG_BBOX_DIRTY;
        Collision_AddInstance(i);
        return true;
    }
    i->instFlags &= ~INSTFLAG_SOLID;
    // An instance of an object type that takes part in collision events stays a candidate.
    const bool collides = i->object && (Object_GetFlags(i->object) & OBJECTFLAG_COLLIDES);
    // The instance is taken out only when nothing else needs it there: neither the mode that holds
    // every instance nor its object type's collision flag. An instance without an object counts as
    // not colliding.
    if (!g_CollisionHoldsEveryInstance && !collides) Collision_RemoveInstance(i);
    return true;
}

bool SetVisible(CInstance* i, int32_t, RValue* value) { return FlagNonZero("visible", i, value, INSTFLAG_VISIBLE); }
bool SetPersistent(CInstance* i, int32_t, RValue* value) {
    return FlagNonZero("persistent", i, value, INSTFLAG_PERSISTENT);
}

bool GetDepth(CInstance* i, int32_t, RValue* out) { return InstanceReal(out, i->depth); }

// Stores the new depth at once and puts the instance on g_InstanceDepthChanged, so that whoever
// works through that list can see that its order may have changed.
bool SetDepth(CInstance* i, int32_t, RValue* value) {
    double v;
    if (!InstanceNumber("depth", value, &v)) return false;
    const float d = (float)v;
    // The comparison is made after narrowing to float. Writing 0.1 twice therefore queues the
    // instance once; compared as a double, 0.1 would differ from the stored float every time.
    if (d != i->depth) {
        i->depth = d;
        InstanceArray_Append(&g_InstanceDepthChanged, i);
    }
    return true;
}

// ---- Bounding box ----

template <float CInstance::*Edge>
bool GetBBox(CInstance* i, int32_t, RValue* out) {
    // The edges are computed on demand, so several changes in a row cost one computation at the
    // next read. Code that alters the box has to set INSTFLAG_BBOX_DIRTY, or this returns the old
    // edge.
    if (i->instFlags & INSTFLAG_BBOX_DIRTY) Compute_BoundingBox(i, true);
    return InstanceReal(out, i->*Edge);
}

// ---- Sprite and image ----

bool GetSpriteIndex(CInstance* i, int32_t, RValue* out) { return InstanceReal(out, i->spriteIndex); }

bool SetSpriteIndex(CInstance* i, int32_t, RValue* value) {
    double v;
    if (!InstanceNumber("sprite_index", value, &v)) return false;
    // The index is converted from the value itself by RValue_ToInt32; v only serves the number
    // check, and the rounding used for mask_index is not applied here.
    i->SetSprite(RValue_ToInt32(value));
    return true;
}

// Reads through the CInstance method, whereas SetImageIndex stores straight into the field, so a
// read is not simply the raw field.
bool GetImageIndex(CInstance* i, int32_t, RValue* out) { return InstanceReal(out, i->GetImageIndex()); }

bool GetImageSingle(CInstance* i, int32_t, RValue* out) {
    // Reports -1 while the image is animating, that is for any speed other than exactly 0, and the
    // current image once it stands still.
    return InstanceReal(out, i->imageSpeed != 0.0f ? -1.0 : (double)i->GetImageIndex());
}

bool SetImageSingle(CInstance* i, int32_t, RValue* value) {
    double v;
    if (!InstanceNumber("image_single", value, &v)) return false;
    // A negative value restarts the animation at speed 1 and leaves the image index where it was.
    // Zero or more freezes on that image: writing 3 sets index 3 and speed 0, after which
    // image_single no longer reads as -1.
    if (v < 0) {
        i->imageSpeed = 1.0f;
    } else {
        i->imageIndex = (float)v;
        i->imageSpeed = 0.0f;
    }
    return true;
}

bool GetImageNumber(CInstance* i, int32_t, RValue* out) { return InstanceReal(out, i->GetImageNumber()); }

// Sprite extents scaled by the instance's image scale; 0 without a sprite.
enum SpriteMeasure { kWidth, kHeight, kOriginX, kOriginY };
// The scale keeps its sign, so a sprite 32 wide at image_xscale -2 has a sprite_width of -64. The
// measure is a template argument, which leaves a single case of the switch in use for each table
// row.
template <SpriteMeasure M>
bool GetSpriteMeasure(CInstance* i, int32_t, RValue* out) {
    const CSprite* s = Sprite_Get(i->spriteIndex);
    // An index that names no sprite is not an error: all four measures then read as 0.
    if (!s) return InstanceReal(out, 0);
    switch (M) {
    case kWidth: return InstanceReal(out, i->imageXScale * (float)s->m_Width);
    case kHeight: return InstanceReal(out, i->imageYScale * (float)s->m_Height);
    case kOriginX: return InstanceReal(out, i->imageXScale * (float)s->m_OriginX);
    // The y origin is the default case so that each path through the switch returns a value; a new
    // measure needs its own case above, or it would silently read as the y origin.
    default: return InstanceReal(out, i->imageYScale * (float)s->m_OriginY);
    }
}

// The alpha is stored as given, without limiting it to 0 ... 1.
bool SetImageAlpha(CInstance* i, int32_t, RValue* value) {
    double v;
    if (!InstanceNumber("image_alpha", value, &v)) return false;
    i->imageAlpha = (float)v;
    // Has to follow the store, as it does in SetImageBlend, so that the update works from the new
    // value.
    i->UpdateUntransformed();
    return true;
}

bool GetImageBlend(CInstance* i, int32_t, RValue* out) { return InstanceReal(out, i->imageBlend); }

bool SetImageBlend(CInstance* i, int32_t, RValue* value) {
    double v;
    if (!InstanceNumber("image_blend", value, &v)) return false;
    // The blend is taken from the value itself through PZGU32; v is only the proof that it is a
    // number.
    i->imageBlend = PZGU32(value, 0);
    i->UpdateUntransformed();
    return true;
}

bool GetMaskIndex(CInstance* i, int32_t, RValue* out) { return InstanceReal(out, i->maskIndex); }

bool SetMaskIndex(CInstance* i, int32_t, RValue* value) {
    double v;
    if (!InstanceNumber("mask_index", value, &v)) return false;
    i->SetMaskIndex(InstanceRound(v));
    return true;
}

// ---- Paths and time lines ----

bool GetPathIndex(CInstance* i, int32_t, RValue* out) {
    // Reading does not ask for a path record to be made: an instance without one simply reports
    // -1, meaning no path.
    return InstanceReal(out, i->pathRecord ? i->pathRecord->pathIndex : -1);
}

// Missing is what an instance without a path record reads as. The table passes 0 for the path
// values and -1 for the time line's position and speed, so the default is chosen per row and not
// by the field's type.
template <float CPathAndTimeline::*Field, int Missing>
bool GetRecordFloat(CInstance* i, int32_t, RValue* out) {
    return InstanceReal(out, i->pathRecord ? (double)(i->pathRecord->*Field) : (double)Missing);
}

bool GetPathEndAction(CInstance* i, int32_t, RValue* out) {
    return InstanceReal(out, i->pathRecord ? i->pathRecord->endAction : 0);
}
bool GetTimelineIndex(CInstance* i, int32_t, RValue* out) {
    return InstanceReal(out, i->pathRecord ? i->pathRecord->timelineIndex : -1);
}

// The position goes through a CInstance method, as does the previous position, instead of being
// written into the record as RECORD_FLOAT_SETTER does.
bool SetPathPosition(CInstance* i, int32_t, RValue* value) {
    double v;
    if (!InstanceNumber("path_position", value, &v)) return false;
    i->SetPathPosition((float)v);
    return true;
}

bool SetPathPositionPrevious(CInstance* i, int32_t, RValue* value) {
    double v;
    if (!InstanceNumber("path_positionprevious", value, &v)) return false;
    i->SetPathPositionPrevious((float)v);
    return true;
}

// The record is fetched only after the value has passed the number check, so a refused value does
// not reach PathRecord_Get. Without a record the write fails and returns false.
#define RECORD_FLOAT_SETTER(fn, varname, field)                  \
    bool fn(CInstance* i, int32_t, RValue* value) {              \
        double v;                                                \
        if (!InstanceNumber(varname, value, &v)) return false;   \
        CPathAndTimeline* r = PathRecord_Get(i);                 \
        if (!r) return false;                                    \
        r->field = (float)v;                                     \
        return true;                                             \
    }
RECORD_FLOAT_SETTER(SetPathSpeed, "path_speed", pathSpeed)
RECORD_FLOAT_SETTER(SetPathScale, "path_scale", scale)
RECORD_FLOAT_SETTER(SetPathOrientation, "path_orientation", orientation)
RECORD_FLOAT_SETTER(SetTimelinePosition, "timeline_position", timelinePosition)
RECORD_FLOAT_SETTER(SetTimelineSpeed, "timeline_speed", timelineSpeed)
#undef RECORD_FLOAT_SETTER

bool SetPathEndAction(CInstance* i, int32_t, RValue* value) {
    double v;
    if (!InstanceNumber("path_endaction", value, &v)) return false;
    CPathAndTimeline* r = PathRecord_Get(i);
    if (!r) return false;
    r->endAction = InstanceRound(v);
    return true;
}

bool SetTimelineIndex(CInstance* i, int32_t, RValue* value) {
    double v;
    if (!InstanceNumber("timeline_index", value, &v)) return false;
    CPathAndTimeline* r = PathRecord_Get(i);
    if (!r) return false;
    r->timelineIndex = InstanceRound(v);
    return true;
}

// Sets the flag when the value rounded in double precision is above 0 (so -1 clears it).
bool FlagPositive(const char* name, CInstance* i, RValue* value, uint32_t flag) {
    double v;
    if (!InstanceNumber(name, value, &v)) return false;
    // With the usual rounding mode nearbyint sends halves to the even neighbour: 0.5 becomes 0 and
    // clears the flag, 0.6 becomes 1 and sets it. Rounding as a double also keeps values beyond
    // the int32_t range correct.
    if (nearbyint(v) > 0) i->instFlags |= flag;
    else i->instFlags &= ~flag;
    return true;
}
bool SetTimelineRunning(CInstance* i, int32_t, RValue* value) {
    return FlagPositive("timeline_running", i, value, kFlagTimelineRunning);
}
bool SetTimelineLoop(CInstance* i, int32_t, RValue* value) {
    return FlagPositive("timeline_loop", i, value, kFlagTimelineLoop);
}

// ---- Event data ----

bool GetAsyncLoad(CInstance*, int32_t, RValue* out) { return InstanceReal(out, g_AsyncLoadMap); }
// A gesture event's map while one runs, else the sequence event's.
bool GetEventData(CInstance*, int32_t, RValue* out) {
    // A negative id means that no gesture event is running. Map id 0 is valid, so the test below
    // must be >= 0 and not > 0.
    const int32_t gesture = Gesture_EventDataMap();
    return InstanceReal(out, gesture >= 0 ? gesture : Sequence_EventDataMap());
}
bool GetIapData(CInstance*, int32_t, RValue* out) { return InstanceReal(out, IAP_DataMap()); }

// ---- Physics ----
// Without a body (or, for the values in room pixels, without a room or world) a read gives
// undefined and a write is refused with its message.

PhysicsWorld* CurrentWorld() {
    CRoom* room = Room_GetCurrent();
    return room ? Room_GetPhysicsWorld(room) : nullptr;
}

// The rate that turns speeds per second into speeds per step: the game timer's rate for the new
// format, else the room's own speed. It is reached only once a world has been found through the
// current room, so there is a room to ask.
double StepsPerSecond() {
    if (g_GameHeader.newFormat) return g_GameTimer.GetFPS();
    return Room_GetSpeed(Room_GetCurrent());
}

using BodyRead = double (*)(PhysicsBody*, b2Body*, float scale);

// For readers that ignore the scale, which is passed as 1. A reader that returns a position or a
// linear velocity must use GetScaledBodyValue, or scripts would see the body's own units instead
// of pixels.
template <BodyRead Read>
bool GetBodyValue(CInstance* i, int32_t, RValue* out) {
    if (!i->physicsBody || !i->physicsBody->m_pBody) return Undefined(out);
    return InstanceReal(out, Read(i->physicsBody, i->physicsBody->m_pBody, 1.0f));
}

// As GetBodyValue, but the world must exist too, because its m_pixelToMetre is what the reader
// divides by.
template <BodyRead Read>
bool GetScaledBodyValue(CInstance* i, int32_t, RValue* out) {
    PhysicsWorld* w = CurrentWorld();
    if (!i->physicsBody || !i->physicsBody->m_pBody || !w) return Undefined(out);
    return InstanceReal(out, Read(i->physicsBody, i->physicsBody->m_pBody, w->m_pixelToMetre));
}

// Turns metres into pixels: at 0.1 metres per pixel, 3.2 metres give about 32 pixels. A scale of 0
// gives 0 instead of an infinite or undefined quotient.
double Div(double v, float s) { return s != 0.0f ? v / s : 0.0; }
// The library keeps angles in radians while scripts see degrees: 1.5707964 reads as about 90.
double ReadRotation(PhysicsBody*, b2Body* b, float) { return b->GetAngle() * 180.0 / 3.1415927; }
double ReadX(PhysicsBody*, b2Body* b, float s) { return Div(b->GetPosition().x, s); }
double ReadY(PhysicsBody*, b2Body* b, float s) { return Div(b->GetPosition().y, s); }
// m_previous is divided by the scale like the live position, so it has to be kept in metres and
// not in pixels.
double ReadXPrevious(PhysicsBody* r, b2Body*, float s) { return Div(r->m_previous.x, s); }
double ReadYPrevious(PhysicsBody* r, b2Body*, float s) { return Div(r->m_previous.y, s); }
double ReadAngularVelocity(PhysicsBody*, b2Body* b, float) { return b->GetAngularVelocity() * 180.0 / 3.1415927; }
double ReadVX(PhysicsBody*, b2Body* b, float s) { return Div(b->GetLinearVelocity().x, s); }
double ReadVY(PhysicsBody*, b2Body* b, float s) { return Div(b->GetLinearVelocity().y, s); }
// Converts a rate per second to one per step: 300 pixels per second at 60 steps per second is 5. A
// step rate of 0 gives 0 and avoids the division.
double PerStep(double v) {
    const double steps = StepsPerSecond();
    return steps != 0 ? v / steps : 0.0;
}
double ReadSpeedX(PhysicsBody* r, b2Body* b, float s) { return PerStep(ReadVX(r, b, s)); }
double ReadSpeedY(PhysicsBody* r, b2Body* b, float s) { return PerStep(ReadVY(r, b, s)); }
// The length of the per-step velocity, already in pixels: components 3 and 4 give 5.
double ReadSpeed(PhysicsBody* r, b2Body* b, float s) {
    const double x = ReadSpeedX(r, b, s), y = ReadSpeedY(r, b, s);
    return std::sqrt(x * x + y * y);
}
double ReadAngularDamping(PhysicsBody*, b2Body* b, float) { return b->GetAngularDamping(); }
double ReadLinearDamping(PhysicsBody*, b2Body* b, float) { return b->GetLinearDamping(); }
double ReadBullet(PhysicsBody*, b2Body* b, float) { return b->IsBullet(); }
double ReadFixedRotation(PhysicsBody*, b2Body* b, float) { return b->IsFixedRotation(); }
double ReadActive(PhysicsBody*, b2Body* b, float) { return b->IsEnabled(); }
double ReadMass(PhysicsBody*, b2Body* b, float) { return b->GetMass(); }
double ReadInertia(PhysicsBody*, b2Body* b, float) { return b->GetInertia(); }
// Uses the centre of mass in world coordinates, so after scaling it is a room position and not an
// offset from the body's origin.
double ReadComX(PhysicsBody*, b2Body* b, float s) { return Div(b->GetWorldCenter().x, s); }
double ReadComY(PhysicsBody*, b2Body* b, float s) { return Div(b->GetWorldCenter().y, s); }
double ReadDynamic(PhysicsBody*, b2Body* b, float) { return b->GetType() == b2_dynamicBody; }
double ReadKinematic(PhysicsBody*, b2Body* b, float) { return b->GetType() == b2_kinematicBody; }
// The library reports being awake, so the answer is inverted; like the other yes-or-no readers it
// becomes 1 or 0 when widened to double.
double ReadSleeping(PhysicsBody*, b2Body* b, float) { return !b->IsAwake(); }

// Reports the error and returns false, so a setter can return this call directly. The fallback
// text keeps a null name from reaching the %s.
bool RefuseWithoutBody(CInstance* i) {
    const char* name = Object_GetName(i->objectIndex);
    Error_Report("Can not set the physics property for object \"%s\", as physics have not been enabled for this object.",
                 name ? name : "<undefined>");
    return false;
}

using BodyWrite = void (*)(PhysicsBody*, b2Body*, double value);

// The name is a template argument so that each row's function can pass its own variable name to
// the number check. The body is tested after the value, so a value that is no number is refused
// first even on an instance without physics.
template <PendingName Name, BodyWrite Write>
bool SetBodyValue(CInstance* i, int32_t, RValue* value) {
    double v;
    if (!InstanceNumber(Name.text, value, &v)) return false;
    if (!i->physicsBody || !i->physicsBody->m_pBody) return RefuseWithoutBody(i);
    Write(i->physicsBody, i->physicsBody->m_pBody, v);
    return true;
}

// The angle is passed on in the script's unit; unlike ReadRotation, nothing is converted here, so
// PhysicsBody::SetRotation receives v itself, narrowed to float.
void WriteRotation(PhysicsBody* r, b2Body*, double v) { r->SetRotation(float(v)); }
void WriteAngularVelocity(PhysicsBody* r, b2Body*, double v) { r->SetAngularVelocity(float(v)); }
void WriteAngularDamping(PhysicsBody*, b2Body* b, double v) {
    // Finiteness is tested after narrowing, because that is the number the library gets: 1e39 is a
    // finite double but an infinite float. When the check fails the old damping stays, though the
    // setter still returns true because a BodyWrite has no result.
    if (Physics_Check(std::isfinite(float(v)) && v >= 0, L"b2IsValid(angularDamping) && angularDamping >= 0.0f"))
        b->SetAngularDamping(float(v));
}
void WriteLinearDamping(PhysicsBody*, b2Body* b, double v) {
    if (Physics_Check(std::isfinite(float(v)) && v >= 0, L"b2IsValid(linearDamping) && linearDamping >= 0.0f"))
        b->SetLinearDamping(float(v));
}
// Above 0.5 means on, so exactly 0.5 is off. The writers for fixed rotation and active use the
// same threshold.
void WriteBullet(PhysicsBody*, b2Body* b, double v) { b->SetBullet(v > 0.5); }
// Freeing the rotation makes the library take the body's inertia again: one it would abort on
// leaves the body fixed.
void WriteFixedRotation(PhysicsBody*, b2Body* b, double v) {
    const bool fixed = v > 0.5;
    // The check is needed only when a dynamic body goes from fixed to free; in the other cases the
    // flag is set directly.
    if (!fixed && b->IsFixedRotation() && b->GetType() == b2_dynamicBody) {
        PhysicsMassSum sum;
        // Adds up the mass of every fixture in advance. A shape that Add refuses, or a total that
        // Check refuses, returns before SetFixedRotation, so the body keeps its fixed rotation.
        for (const b2Fixture* f = b->GetFixtureList(); f; f = f->GetNext())
            if (!sum.Add(f->GetShape(), f->GetDensity())) return;
        if (!sum.Check(false)) return;
    }
    b->SetFixedRotation(fixed);
}
void WriteActive(PhysicsBody* r, b2Body* b, double v) {
    // A disabled body leaves the broad phase: its fixtures leave the recorded contacts first.
    if (!(v > 0.5) && r->m_world) r->m_world->RemoveBodyFromContacts(b);
    b->SetEnabled(v > 0.5);
}

using ScaledWrite = void (*)(PhysicsBody*, b2Body*, double value, float scale);

// Position and velocity writes: accepted without a current room, refused without a world.
template <PendingName Name, ScaledWrite Write>
bool SetScaledBodyValue(CInstance* i, int32_t, RValue* value) {
    double v;
    if (!InstanceNumber(Name.text, value, &v)) return false;
    // Without a room the value is dropped but the write counts as done, so no error is raised.
    // This must come before the world test, since CurrentWorld is null in that case too and would
    // report one.
    if (!Room_GetCurrent()) return true;
    PhysicsWorld* w = CurrentWorld();
    if (!w) {
        Error_Report("Can not set any physics properties as physics has not been in this room.");
        return false;
    }
    // The body is tested last, so in a room without physics the message names the room as the
    // cause and not the object.
    if (!i->physicsBody || !i->physicsBody->m_pBody) return RefuseWithoutBody(i);
    Write(i->physicsBody, i->physicsBody->m_pBody, v, w->m_pixelToMetre);
    return true;
}

// Multiplies pixels by the scale to get metres, the reverse of Div: 32 pixels at 0.1 become 3.2.
// The call sets both coordinates at once, so the other one is read back from the body to keep it
// unchanged; WriteY and the velocity writers do likewise.
void WriteX(PhysicsBody* r, b2Body* b, double v, float s) { r->SetPosition(float(v * s), b->GetPosition().y); }
void WriteY(PhysicsBody* r, b2Body* b, double v, float s) { r->SetPosition(b->GetPosition().x, float(v * s)); }
void WriteVX(PhysicsBody* r, b2Body* b, double v, float s) { r->SetLinearVelocity(float(v * s), b->GetLinearVelocity().y); }
void WriteVY(PhysicsBody* r, b2Body* b, double v, float s) { r->SetLinearVelocity(b->GetLinearVelocity().x, float(v * s)); }
// Scripts give pixels per step: 5 at 60 steps per second is 300 pixels per second, which WriteVX
// turns into 30 metres per second at a scale of 0.1.
void WriteSpeedX(PhysicsBody* r, b2Body* b, double v, float s) { WriteVX(r, b, v * StepsPerSecond(), s); }
void WriteSpeedY(PhysicsBody* r, b2Body* b, double v, float s) { WriteVY(r, b, v * StepsPerSecond(), s); }

// Contact data of the collision being reported to the instance: a negative index is an error; no
// such point leaves the value as handed in.
template <PendingName Name, bool kNormal, bool kY>
bool GetContactValue(CInstance* i, int32_t index, RValue* out) {
    // Tested before the world is looked up, so a negative index is an error even in a room without
    // physics, where other indexes read as undefined.
    if (index < 0) {
        Error_Report("Invalid index passed to %s %d", Name.text, index);
        return false;
    }
    PhysicsWorld* w = CurrentWorld();
    if (!w) return Undefined(out);
    float x, y;
    // kNormal selects the contact's normal over its point, and kY picks the component below. The
    // values are passed on without dividing by the scale here, unlike body positions.
    const bool found = kNormal ? w->GetCollisionNormal(i, index, &x, &y) : w->GetCollisionPoint(i, index, &x, &y);
    // x and y hold something only when a point was found, so they must not be read otherwise. The
    // read returns true either way.
    if (found) RValue_SetReal(out, kY ? y : x);
    return true;
}

bool GetCollisionPoints(CInstance* i, int32_t, RValue* out) {
    PhysicsWorld* w = CurrentWorld();
    if (!w) return Undefined(out);
    return InstanceReal(out, w->GetCollisionPointCount(i));
}

// ---- Display and layers ----

// The display is drawn without multisampling.
bool GetDisplayAA(CInstance*, int32_t, RValue* out) { return InstanceReal(out, 0); }
bool GetDeltaTime(CInstance*, int32_t, RValue* out) { return InstanceReal(out, (double)g_DeltaTime); }
bool GetWebGLEnabled(CInstance*, int32_t, RValue* out) { return InstanceReal(out, 1); }

bool GetLayer(CInstance* i, int32_t, RValue* out) {
    // The flag decides, not layerId, which can still hold an id that SetLayer stored without
    // finding such a layer.
    if (!(i->instFlags & kFlagOnLayer)) return InstanceReal(out, -1);
    const CLayer* layer = Layer_FindById(CurrentRoom, i->layerId);
    // A dynamic layer is hidden from scripts: an instance on one reads as -1, just like an
    // instance on no layer.
    return InstanceReal(out, layer && !layer->dynamic ? layer->id : -1);
}

// The id is stored whether or not the room has such a layer; without one the instance is on none.
bool SetLayer(CInstance* i, int32_t, RValue* value) {
    double v;
    if (!InstanceNumber("layer", value, &v)) return false;
    // The instance leaves its old layer before the flag and id are overwritten, so the layer code
    // still sees the old membership when it removes it.
    if (CurrentRoom) Layer_RemoveInstance(CurrentRoom, i);
    i->instFlags &= ~kFlagOnLayer;
    // The fraction is cut off, so 2.9 names layer 2. With no current room, storing this id is all
    // that remains of the write.
    i->layerId = Trunc(v);
    if (CurrentRoom)
        if (CLayer* layer = Layer_FindById(CurrentRoom, i->layerId)) Layer_AddInstanceToLayer(CurrentRoom, layer, i);
    return true;
}

// Gives the sequence's object itself, or undefined when the instance has none; in_sequence is a
// separate flag and is not consulted.
bool GetSequenceInstance(CInstance* i, int32_t, RValue* out) {
    if (!i->sequenceInstance) return Undefined(out);
    RValue_SetObject(out, i->sequenceInstance);
    return true;
}

bool SetDrawnBySequence(CInstance* i, int32_t, RValue* value) {
    double v;
    if (!InstanceNumber("drawn_by_sequence", value, &v)) return false;
    // The truth value comes from the value itself through PZGB, not from rounding v as the other
    // flag setters do, so the rule for fractions is the one PZGB applies.
    if (PZGB(value, 0)) i->instFlags |= INSTFLAG_DRAWN_BY_SEQUENCE;
    else i->instFlags &= ~INSTFLAG_DRAWN_BY_SEQUENCE;
    return true;
}

// One row of the table. A null setter marks a variable that has no write function, and the
// registrar hands it on unchanged.
struct InstanceEntry {
    const char* name;
    BuiltinGetter getter;
    BuiltinSetter setter;
};

// Registration order is part of the variable ids a package was compiled against.
const InstanceEntry kInstanceVariables[] = {
    {"x", GetField<&CInstance::x>, SetX},
    {"y", GetField<&CInstance::y>, SetY},
    {"xprevious", GetField<&CInstance::xprevious>, SetXPrevious},
    {"yprevious", GetField<&CInstance::yprevious>, SetYPrevious},
    {"xstart", GetField<&CInstance::xstart>, SetXStart},
    {"ystart", GetField<&CInstance::ystart>, SetYStart},
    {"hspeed", GetField<&CInstance::hspeed>, SetHSpeed},
    {"vspeed", GetField<&CInstance::vspeed>, SetVSpeed},
    {"direction", GetField<&CInstance::direction>, SetDirection},
    {"speed", GetField<&CInstance::speed>, SetSpeed},
    {"friction", GetField<&CInstance::friction>, SetFriction},
    {"gravity", GetField<&CInstance::gravity>, SetGravity},
    {"gravity_direction", GetField<&CInstance::gravityDirection>, SetGravityDirection},
    {"in_collision_tree", GetFlag<kFlagInCollisionTree>, nullptr},
    {"object_index", GetObjectIndex, nullptr},
    {"id", GetId, nullptr},
    {"alarm", GetAlarm, SetAlarm},
    {"solid", GetFlag<INSTFLAG_SOLID>, SetSolid},
    {"visible", GetFlag<INSTFLAG_VISIBLE>, SetVisible},
    {"managed", GetFlag<INSTFLAG_MANAGED>, nullptr},
    {"persistent", GetFlag<INSTFLAG_PERSISTENT>, SetPersistent},
    {"depth", GetDepth, SetDepth},
    {"bbox_left", GetBBox<&CInstance::bboxLeft>, nullptr},
    {"bbox_right", GetBBox<&CInstance::bboxRight>, nullptr},
    {"bbox_top", GetBBox<&CInstance::bboxTop>, nullptr},
    {"bbox_bottom", GetBBox<&CInstance::bboxBottom>, nullptr},
    {"sprite_index", GetSpriteIndex, SetSpriteIndex},
    {"image_index", GetImageIndex, SetImageIndex},
    {"image_single", GetImageSingle, SetImageSingle},
    {"image_number", GetImageNumber, nullptr},
    {"sprite_width", GetSpriteMeasure<kWidth>, nullptr},
    {"sprite_height", GetSpriteMeasure<kHeight>, nullptr},
    {"sprite_xoffset", GetSpriteMeasure<kOriginX>, nullptr},
    {"sprite_yoffset", GetSpriteMeasure<kOriginY>, nullptr},
    {"image_xscale", GetField<&CInstance::imageXScale>, SetImageXScale},
    {"image_yscale", GetField<&CInstance::imageYScale>, SetImageYScale},
    {"image_angle", GetField<&CInstance::imageAngle>, SetImageAngle},
    {"image_alpha", GetField<&CInstance::imageAlpha>, SetImageAlpha},
    {"image_blend", GetImageBlend, SetImageBlend},
    {"image_speed", GetField<&CInstance::imageSpeed>, SetImageSpeed},
    {"mask_index", GetMaskIndex, SetMaskIndex},
    {"path_index", GetPathIndex, nullptr},
    {"path_position", GetRecordFloat<&CPathAndTimeline::position, 0>, SetPathPosition},
    {"path_positionprevious", GetRecordFloat<&CPathAndTimeline::positionPrevious, 0>, SetPathPositionPrevious},
    {"path_speed", GetRecordFloat<&CPathAndTimeline::pathSpeed, 0>, SetPathSpeed},
    {"path_scale", GetRecordFloat<&CPathAndTimeline::scale, 0>, SetPathScale},
    {"path_orientation", GetRecordFloat<&CPathAndTimeline::orientation, 0>, SetPathOrientation},
    {"path_endaction", GetPathEndAction, SetPathEndAction},
    {"timeline_index", GetTimelineIndex, SetTimelineIndex},
    {"timeline_position", GetRecordFloat<&CPathAndTimeline::timelinePosition, -1>, SetTimelinePosition},
    {"timeline_speed", GetRecordFloat<&CPathAndTimeline::timelineSpeed, -1>, SetTimelineSpeed},
    {"timeline_running", GetFlag<kFlagTimelineRunning>, SetTimelineRunning},
    {"timeline_loop", GetFlag<kFlagTimelineLoop>, SetTimelineLoop},
    {"async_load", GetAsyncLoad, nullptr},
    {"event_data", GetEventData, nullptr},
    {"iap_data", GetIapData, nullptr},
    {"phy_rotation", GetBodyValue<ReadRotation>, SetBodyValue<"phy_rotation", WriteRotation>},
    {"phy_position_x", GetScaledBodyValue<ReadX>, SetScaledBodyValue<"phy_position_x", WriteX>},
    {"phy_position_y", GetScaledBodyValue<ReadY>, SetScaledBodyValue<"phy_position_y", WriteY>},
    {"phy_angular_velocity", GetBodyValue<ReadAngularVelocity>, SetBodyValue<"phy_angular_velocity", WriteAngularVelocity>},
    {"phy_linear_velocity_x", GetScaledBodyValue<ReadVX>, SetScaledBodyValue<"phy_linear_velocity_x", WriteVX>},
    {"phy_linear_velocity_y", GetScaledBodyValue<ReadVY>, SetScaledBodyValue<"phy_linear_velocity_y", WriteVY>},
    {"phy_speed_x", GetScaledBodyValue<ReadSpeedX>, SetScaledBodyValue<"phy_speed_x", WriteSpeedX>},
    {"phy_speed_y", GetScaledBodyValue<ReadSpeedY>, SetScaledBodyValue<"phy_speed_y", WriteSpeedY>},
    {"phy_angular_damping", GetBodyValue<ReadAngularDamping>, SetBodyValue<"phy_angular_damping", WriteAngularDamping>},
    {"phy_linear_damping", GetBodyValue<ReadLinearDamping>, SetBodyValue<"phy_linear_damping", WriteLinearDamping>},
    {"phy_bullet", GetBodyValue<ReadBullet>, SetBodyValue<"phy_bullet", WriteBullet>},
    {"phy_fixed_rotation", GetBodyValue<ReadFixedRotation>, SetBodyValue<"phy_fixed_rotation", WriteFixedRotation>},
    {"phy_active", GetBodyValue<ReadActive>, SetBodyValue<"phy_active", WriteActive>},
    {"phy_mass", GetBodyValue<ReadMass>, nullptr},
    {"phy_inertia", GetBodyValue<ReadInertia>, nullptr},
    {"phy_com_x", GetScaledBodyValue<ReadComX>, nullptr},
    {"phy_com_y", GetScaledBodyValue<ReadComY>, nullptr},
    {"phy_speed", GetScaledBodyValue<ReadSpeed>, nullptr},
    {"phy_dynamic", GetBodyValue<ReadDynamic>, nullptr},
    {"phy_kinematic", GetBodyValue<ReadKinematic>, nullptr},
    {"phy_sleeping", GetBodyValue<ReadSleeping>, nullptr},
    {"phy_position_xprevious", GetScaledBodyValue<ReadXPrevious>, nullptr},
    {"phy_position_yprevious", GetScaledBodyValue<ReadYPrevious>, nullptr},
    {"phy_collision_points", GetCollisionPoints, nullptr},
    {"phy_collision_x", GetContactValue<"phy_collision_x", false, false>, nullptr},
    {"phy_collision_y", GetContactValue<"phy_collision_y", false, true>, nullptr},
    {"phy_col_normal_x", GetContactValue<"phy_col_normal_x", true, false>, nullptr},
    {"phy_col_normal_y", GetContactValue<"phy_col_normal_y", true, true>, nullptr},
    {"display_aa", GetDisplayAA, nullptr},
    {"delta_time", GetDeltaTime, nullptr},
    {"webgl_enabled", GetWebGLEnabled, nullptr},
    {"layer", GetLayer, SetLayer},
    {"in_sequence", GetFlag<kFlagInSequence>, nullptr},
    {"sequence_instance", GetSequenceInstance, nullptr},
    {"drawn_by_sequence", GetFlag<INSTFLAG_DRAWN_BY_SEQUENCE>, SetDrawnBySequence},
};

}  // namespace

// Taken from the size of the table, so it follows when a row is added and cannot drift from what
// BuiltinVariable_RegisterInstance adds.
int32_t BuiltinVariable_InstanceCount() { return int32_t(sizeof kInstanceVariables / sizeof kInstanceVariables[0]); }

// Adds the rows from top to bottom, one call each. It has to run before
// BuiltinVariable_RegisterGlobal, because the global variables are registered after these entries
// and a changed order would shift the ids.
void BuiltinVariable_RegisterInstance() {
    for (const InstanceEntry& e : kInstanceVariables) BuiltinVariable_Add(e.name, e.getter, e.setter);
}
