// The physics built-ins: world settings, fixtures and binding, body operations, joints and debug
// drawing, and the world's particles.
#include <algorithm>
#include <cmath>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_ArgNumbers.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Instance_Walk.h"
#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Object/Object_Class.h"
#include "Files/Physics/Physics_World.h"
#include "Files/Room/Room_Class.h"
#include "Files/Runner/Runner_GameData.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/FrameRateTimer.h"
#include "Platform/Instance.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"

namespace {

// Implements the script-callable physics functions as thin handlers over the current room's
// PhysicsWorld and its fixtures, bodies, joints and particles. A handler usually turns its
// arguments into plain numbers first, because reading one may run script, and then looks up the
// object it works on, so that no pointer is held across such a read. Lookup helpers report the
// error themselves and return null or false, so callers just stop. Rigid-body positions and sizes
// are mostly scaled from pixels to metres here, whereas particle values go to the world as given.
// The table near the end ties names to handlers, and Function_Physics_Init registers it.
constexpr const char* kNoWorld = "The current room does not have a physics world representation";
constexpr const char* kNoBody = "The instance does not have an associated physics representation";
constexpr const char* kNoFixture = "The physics fixture does not exist";
constexpr const char* kNoJoint = "A joint does not exist";
constexpr const char* kNoBindWorld = "Cannot bind a fixture if no physics world exists for the current room";

// Null means either that there is no current room or that the room has no physics world; callers
// that need to tell the two apart test the room themselves.
PhysicsWorld* World() {
    CRoom* room = Room_GetCurrent();
    return room ? Room_GetPhysicsWorld(room) : nullptr;
}

// Callers test ranges on the float this returns, not on the script's number, since the narrowed
// value is what the library receives. A number that fits a double but not a float is therefore
// caught by their finiteness checks.
float F(const RValue* args, int32_t i) { return float(PZGR(args, i)); }

// The steps per second a new world starts with: the game timer's whole frame rate for the new
// format, otherwise the current room's speed. The second path passes the current room on without a
// test, so F_WorldCreate makes sure there is one before calling this.
int32_t UpdateSpeed() {
    if (g_GameHeader.newFormat) return int32_t(g_GameTimer.GetWholeFPS());
    return Room_GetSpeed(Room_GetCurrent());
}

// ---- world ----

void F_WorldCreate(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    // The scale is metres per pixel: with 0.1, a length of 100 pixels becomes 10 metres in the
    // library.
    const float scale = F(args, 0);
    CRoom* room = Room_GetCurrent();
    if (!room) return Error_Report("No room is available to create a physics world for");
    // Every size and position is multiplied by the scale: zero, a negative or a non-finite one turns
    // shapes inside out or to nothing and bodies to NaN.
    if (!Physics_Check(Physics_ScaleValid(scale), L"b2IsValid(pixelToMetre) && pixelToMetre > 0.0f")) return;
    // Calling this again in the same room keeps the existing world with its bodies and joints.
    // Just the scale and the update rate change, so a rate chosen earlier with
    // physics_world_update_speed is lost, and lengths already handed to the library in metres are
    // not converted to the new scale.
    if (room->physics) {
        room->physics->m_pixelToMetre = scale;
        room->physics->m_updateRate = UpdateSpeed();
    } else {
        room->physics = new PhysicsWorld(UpdateSpeed(), scale);
    }
}

// Used by the world settings, which give a missing room its own message. A null return means that
// an error has been reported, so the caller does nothing more.
PhysicsWorld* SetterWorld() {
    if (!Room_GetCurrent()) {
        Error_Report("No room is available to create a physics world for");
        return nullptr;
    }
    PhysicsWorld* w = World();
    if (!w) Error_Report("%s", kNoWorld);
    return w;
}

// Gravity is handed over without scaling, unlike positions. The world is looked up before the
// values are tested, so a room without one gets the missing-world error even when the numbers are
// bad too. A refused vector leaves the old gravity in place.
void F_WorldGravity(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const float x = F(args, 0), y = F(args, 1);
    if (PhysicsWorld* w = SetterWorld())
        if (Physics_Check(std::isfinite(x) && std::isfinite(y), L"gravity.IsValid()")) w->SetGravity(x, y);
}
// A count past what a frame can run is held to the most, with a line saying so.
int32_t Bounded(const char* name, int32_t v, int32_t most) {
    // Just the top is held: with a most of 100, 250 becomes 100 with a line on the console, while
    // 100, 0 and -3 come back unchanged and silently.
    if (v <= most) return v;
    ConsoleChannel.Printf("%s: %d is more than this run-time runs, %d is used\n", name, v, most);
    return most;
}
void F_WorldUpdateSpeed(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t v = PZGI32(args, 0);
    if (PhysicsWorld* w = SetterWorld())
        w->m_updateRate = Bounded("physics_world_update_speed", v, PhysicsWorld::kMaxUpdateSpeed);
}
void F_WorldUpdateIterations(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t v = PZGI32(args, 0);
    // The library's solver loops run this many times: a negative count runs none.
    if (PhysicsWorld* w = SetterWorld())
        w->m_iterations = Bounded("physics_world_update_iterations", v, PhysicsWorld::kMaxIterations);
}
// Looks the world up with World() rather than SetterWorld(), so a missing room and a room without
// physics give the same message. The flags are PhysicsWorld::DrawDebug's own numbers, not the
// library's draw bits.
void F_WorldDrawDebug(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const uint32_t flags = PZGU32(args, 0);
    PhysicsWorld* w = World();
    if (!w) return Error_Report("%s", kNoWorld);
    w->DrawDebug(flags);
}
// Stores the flag and nothing else: the world, its bodies and their velocities are left as they
// are, so passing false later carries on from the same state.
void F_PauseEnable(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const bool pause = PZGB(args, 0);
    PhysicsWorld* w = World();
    if (!w) return Error_Report("physics_pause_enable() %s", kNoWorld);
    w->m_paused = pause;
}

// ---- fixtures ----


// Every argument of the fixture members is a number: all are converted before the fixture is
// looked up, so no read after it runs script that could delete or reshape it.
PhysicsFixture* Fixture(int32_t argc, RValue* args) {
    // The conversion leaves plain numbers in args, so the setters can go on reading args[1] and
    // later after this returns and still hold a live fixture. Null means that the error has been
    // reported and the setter simply skips its work.
    Arg_NumbersFirst(args, argc);
    PhysicsFixture* f = PhysicsFixture::Find(PZGI32(args, 0));
    if (!f) Error_Report("%s", kNoFixture);
    return f;
}

// The id is what scripts keep and pass back; handlers turn it into a pointer again on each call. A
// fixture that could not be made gives -1.
void F_FixtureCreate(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    PhysicsFixture* f = PhysicsFixture::Create();
    RValue_SetReal(result, f ? f->id : -1);
}
void F_FixtureDelete(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    if (!PhysicsFixture::Delete(PZGI32(args, 0))) Error_Report("%s", kNoFixture);
}
// Takes no value and can just turn the property on; passing the fixture again changes nothing.
void F_FixtureSetKinematic(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (PhysicsFixture* f = Fixture(argc, args)) f->kinematic = true;
}
void F_FixtureSetAwake(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (PhysicsFixture* f = Fixture(argc, args)) f->awake = PZGB(args, 1) ? 1 : 0;
}
void F_FixtureSetDensity(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (PhysicsFixture* f = Fixture(argc, args)) {
        const float d = F(args, 1);
        // Zero is allowed. NaN, infinity and negatives are refused with the error, and the fixture
        // keeps the density it had.
        if (Physics_Check(std::isfinite(d) && d >= 0.0f, L"b2IsValid(density) && density >= 0.0f"))
            f->def.density = d;
    }
}
// The contact solver multiplies by both: an infinite friction or restitution gives NaN impulses.
void F_FixtureSetRestitution(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (PhysicsFixture* f = Fixture(argc, args)) {
        // Negative values pass here, since finiteness is the one condition.
        const float v = F(args, 1);
        if (Physics_Check(std::isfinite(v), L"b2IsValid(restitution)")) f->def.restitution = v;
    }
}
void F_FixtureSetFriction(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (PhysicsFixture* f = Fixture(argc, args)) {
        const float v = F(args, 1);
        // Bad low values are turned into zero rather than refused, and the check is shaped to let
        // them through: -0.5, minus infinity and NaN all satisfy !(v > 0) and are stored as 0.
        // Plus infinity fails both halves and is reported, leaving the friction as it was.
        if (Physics_Check(std::isfinite(v) || !(v > 0), L"b2IsValid(friction) && friction >= 0.0f"))
            f->def.friction = v > 0 ? v : 0;
    }
}
void F_FixtureSetCollisionGroup(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // The library's group index has 16 bits, so larger numbers wrap: 40000 is stored as -25536,
    // which also turns a positive group into a negative one. In the library, fixtures sharing a
    // positive group always collide and those sharing a negative one never do.
    if (PhysicsFixture* f = Fixture(argc, args)) f->filter.group = int16_t(PZGI32(args, 1));
}
void F_FixtureSetSensor(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (PhysicsFixture* f = Fixture(argc, args)) f->def.isSensor = PZGB(args, 1);
}
// The library takes a damping that is finite and not negative, as it checks a body's.
void F_FixtureSetLinearDamping(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (PhysicsFixture* f = Fixture(argc, args)) {
        // In the library damping belongs to a body, not to a fixture, so the value is kept in the
        // fixture record itself and not in def, where density and friction go.
        const float v = F(args, 1);
        if (Physics_Check(std::isfinite(v) && v >= 0.0f, L"b2IsValid(linearDamping) && linearDamping >= 0.0f"))
            f->linearDamping = v;
    }
}
void F_FixtureSetAngularDamping(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (PhysicsFixture* f = Fixture(argc, args)) {
        // Same rule as for the linear damping: zero is accepted, and a refused value leaves the
        // stored one alone.
        const float v = F(args, 1);
        if (Physics_Check(std::isfinite(v) && v >= 0.0f, L"b2IsValid(angularDamping) && angularDamping >= 0.0f"))
            f->angularDamping = v;
    }
}

// The fixture and the world's scale for the shape setters that take sizes.
bool SizedFixture(int32_t argc, RValue* args, PhysicsFixture** f, float* s) {
    *f = Fixture(argc, args);
    // *f is written in either case but *s just on success, so callers must not use the scale after
    // a false. A missing fixture is reported ahead of a missing world, and one call never reports
    // both.
    if (!*f) return false;
    PhysicsWorld* w = World();
    if (!w) {
        Error_Report("%s", kNoWorld);
        return false;
    }
    *s = w->m_pixelToMetre;
    return true;
}

// The radius is turned into metres at this moment: 16 pixels at a scale of 0.1 arrive as 1.6.
// Changing the world's scale afterwards does not come back to this fixture, so the scale should be
// settled before shapes are given.
void F_FixtureSetCircle(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    PhysicsFixture* f;
    float s;
    if (SizedFixture(argc, args, &f, &s)) f->SetCircleShape(F(args, 1) * s);
}
// Both extents are scaled by the same factor, so the box keeps its proportions.
void F_FixtureSetBox(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    PhysicsFixture* f;
    float s;
    if (SizedFixture(argc, args, &f, &s)) f->SetBoxShape(F(args, 1) * s, F(args, 2) * s);
}
// The four numbers are two points, x before y, all scaled to metres.
void F_FixtureSetEdge(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    PhysicsFixture* f;
    float s;
    if (SizedFixture(argc, args, &f, &s)) f->SetEdgeShape(F(args, 1) * s, F(args, 2) * s, F(args, 3) * s, F(args, 4) * s);
}
// This call has no lengths to scale, so unlike the circle, box and edge it works in a room without
// a physics world. The points come afterwards through physics_fixture_add_point, which does need
// one.
void F_FixtureSetPolygon(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (PhysicsFixture* f = Fixture(argc, args)) f->SetPolygonShape();
}
// Like the polygon, the chain is begun without points and without needing a world; its one
// argument is a yes or no passed on to SetChainShape.
void F_FixtureSetChain(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (PhysicsFixture* f = Fixture(argc, args)) f->SetChainShape(PZGB(args, 1));
}
void F_FixtureAddPoint(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    PhysicsFixture* f;
    float s;
    if (!SizedFixture(argc, args, &f, &s)) return;
    // A false from AddPoint does not say which condition failed, so the one message lists them
    // together. The point is already in metres when it gets there.
    if (!f->AddPoint(F(args, 1) * s, F(args, 2) * s))
        Error_Report("The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points");
}

// Attaches one fixture to each instance the target names. The result is what BindFixture returned
// for the last instance visited, so binding to an object with three instances gives the third
// one's value, and a target matching nothing leaves -1. The offsets are passed on unscaled, and
// are zero for the call without them.
void Bind(RValue* result, CInstance* self, int32_t argc, RValue* args, bool withOffset) {
    RValue_SetReal(result, -1);
    const int32_t id = PZGI32(args, 0), target = PZGI32(args, 1);
    const float ox = withOffset ? F(args, 2) : 0.0f, oy = withOffset ? F(args, 3) : 0.0f;
    (void)argc;
    // These two lookups serve to report errors once, before the walk starts. The pointer found
    // here is not used for the binding, which goes by id inside the loop.
    PhysicsFixture* f = PhysicsFixture::Find(id);
    if (!f) return Error_Report("%s", kNoFixture);
    if (!World()) return Error_Report("%s", kNoBindWorld);
    int32_t last = -1;
    Instance_ForEachOfTarget(target, self, self, [&](CInstance* i) {
        // A bind may run no script, but the world and fixture are looked up again all the same.
        PhysicsWorld* w = World();
        PhysicsFixture* fx = PhysicsFixture::Find(id);
        // Losing the world or the fixture part way ends the walk, and the result is that of the
        // instance bound last before it.
        if (!w || !fx) return false;
        last = w->BindFixture(fx, i, false, ox, oy);
        return true;
    });
    RValue_SetReal(result, last);
}
void F_FixtureBind(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    Bind(result, self, argc, args, false);
}
void F_FixtureBindExt(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    Bind(result, self, argc, args, true);
}

// ---- bodies ----

PhysicsBody* SelfBody(CInstance* self) {
    PhysicsBody* b = Physics_BodyOf(Builtin_Instance(self));
    if (!b) Error_Report("%s", kNoBody);
    return b;
}
// For calls that need the scale as well as the body. A missing body is reported before a missing
// world, and *s is written just when a body is returned.
PhysicsBody* SelfBodyAndWorld(CInstance* self, float* s) {
    PhysicsBody* b = SelfBody(self);
    if (!b) return nullptr;
    PhysicsWorld* w = World();
    if (!w) {
        Error_Report("%s", kNoWorld);
        return nullptr;
    }
    *s = w->m_pixelToMetre;
    return b;
}

// One handler for the four force and impulse calls, which share a signature and differ in the
// member function given as the template argument. The first two numbers are a point and are
// scaled, so x = 50 at a scale of 0.1 becomes 5; the last two are the force or impulse vector and
// go through as given.
template <void (PhysicsBody::*Apply)(float, float, float, float)>
void F_Apply(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
    const float v0 = F(args, 0), v1 = F(args, 1), v2 = F(args, 2), v3 = F(args, 3);
    float s;
    if (PhysicsBody* b = SelfBodyAndWorld(self, &s)) (b->*Apply)(v0 * s, v1 * s, v2, v3);
}
// A torque has no position to scale, so this needs a body but does not look for a world.
void F_ApplyTorque(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
    const float torque = F(args, 0);
    if (PhysicsBody* b = SelfBody(self)) b->ApplyTorque(torque);
}
// Nothing here is scaled either, but unlike the torque call it refuses to run when the current
// room has no world.
void F_ApplyAngularImpulse(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
    const float impulse = F(args, 0);
    float s;
    if (PhysicsBody* b = SelfBodyAndWorld(self, &s)) b->ApplyAngularImpulse(impulse);
}
// Only the centre of mass is a position and is scaled; the mass and the rotational inertia are
// taken as given, so the inertia must already be in the library's units.
void F_MassProperties(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
    const float mass = F(args, 0), cx = F(args, 1), cy = F(args, 2), inertia = F(args, 3);
    float s;
    if (PhysicsBody* b = SelfBodyAndWorld(self, &s)) b->SetMassData(mass, cx * s, cy * s, inertia);
}
// An instance without a body is passed over silently, where the other body calls report an error.
// The body draws in pixels and so gets the inverse scale: 0.1 gives 10 pixels per metre. A zero
// scale gives 0 instead of a division by zero.
void F_DrawDebug(RValue*, CInstance* self, CInstance*, int32_t, RValue*) {
    PhysicsBody* b = Physics_BodyOf(Builtin_Instance(self));
    if (!b) return;
    PhysicsWorld* w = World();
    if (!w) return Error_Report("%s", kNoWorld);
    b->DrawDebug(w->m_pixelToMetre != 0 ? 1.0f / w->m_pixelToMetre : 0.0f);
}
// Asks whether the caller's body, placed at the given position and angle, would overlap an
// instance of the target. The position is scaled to metres and the angle goes from degrees to
// radians, so 90 becomes about 1.571. The result starts as 0, which is also what a missing body or
// world leaves.
void F_TestOverlap(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    RValue_SetReal(result, 0);
    const float x = F(args, 0), y = F(args, 1), angle = F(args, 2);
    const int32_t target = PZGI32(args, 3);
    float s;
    // Checks that both exist and fetches the scale. The body pointer is not kept, because the loop
    // looks the world and the body up again for each instance.
    if (!SelfBodyAndWorld(self, &s)) return;
    bool hit = false;
    Instance_ForEachOfTarget(target, self, other, [&](CInstance* i) {
        PhysicsWorld* w = World();
        if (!w || !Physics_BodyOf(self)) return false;
        hit = w->TestOverlap(self, i, x * s, y * s, angle * b2_pi / 180.0f);
        // One overlap settles the answer, so the walk goes on just while there is none. Without
        // this a later miss would overwrite an earlier hit.
        return !hit;
    });
    RValue_SetReal(result, hit ? 1 : 0);
}
// Removes the fixture at the same index from each target instance that has a body. The result is 1
// or 0 for the last such instance: if the first fails and the second succeeds, it is 1. Instances
// without a body do not touch it, so -1 means that no body was found.
void F_RemoveFixture(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    RValue_SetReal(result, -1);
    const int32_t target = PZGI32(args, 0), index = PZGI32(args, 1);
    if (!World()) return Error_Report("%s", kNoBindWorld);
    Instance_ForEachOfTarget(target, self, other, [&](CInstance* i) {
        if (PhysicsBody* body = Physics_BodyOf(i)) RValue_SetReal(result, body->RemoveFixture(index) ? 1 : 0);
        return true;
    });
}
// Shared by the friction, density and restitution getters. The result is set to -1 first, so a
// caller without a body gets that along with the error; the index goes to the body's getter as it
// is.
template <float (PhysicsBody::*Get)(int32_t) const>
void F_BodyGet(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, -1);
    const int32_t index = PZGI32(args, 0);
    if (PhysicsBody* b = SelfBody(self)) RValue_SetReal(result, (b->*Get)(index));
}
// The second template argument asks for values to be held at zero or above: it is set for friction
// and clear for density and restitution, whose values go on unchanged. With it set, NaN becomes 0
// too, since !(v > 0) is true for NaN. The result becomes 0 on success and is left untouched
// without a body.
template <void (PhysicsBody::*Set)(int32_t, float), bool kNonNegative>
void F_BodySet(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0);
    float v = F(args, 1);
    if (kNonNegative && !(v > 0)) v = 0;
    PhysicsBody* b = SelfBody(self);
    if (!b) return;
    (b->*Set)(index, v);
    RValue_SetReal(result, 0);
}

// ---- joints ----

// The instance of a joint argument: -1 the caller, -2 the other, an object index's first instance,
// or an instance id.
CInstance* JointInstance(int32_t arg, CInstance* self, CInstance* other) {
    // Numbers from 100000 up are instance ids and smaller non-negative ones are object indexes. An
    // object stands for just its first instance, so a joint to an object with many instances holds
    // one of them. Negatives other than -1 and -2 match no branch and end in the error, as does an
    // object with no instances.
    CInstance* found = nullptr;
    if (arg == -1) found = Builtin_Instance(self);
    else if (arg == -2) found = Builtin_Instance(other);
    else if (arg >= 100000) found = Instance_Find(arg);
    else if (arg >= 0) {
        CObject* object = Object_Get(arg);
        if (object && object->m_Instances.first) found = object->m_Instances.first->instance;
    }
    if (!found) Error_Report("Unable to find instance: %d", arg);
    return found;
}

// Both bodies and the world of a joint creator, or false with the creator's message reported.
bool JointBodies(const char* name, CInstance* self, CInstance* other, const RValue* args, b2Body** a, b2Body** b,
                 PhysicsWorld** w) {
    // The instances are found one after the other, so a bad first argument is the one error
    // reported. On success both bodies are woken, because creating a joint does not wake them in
    // the library and sleeping bodies would not react to it. They are woken even if the creator
    // then refuses its other numbers.
    CInstance* ia = JointInstance(PZGI32(args, 0), self, other);
    if (!ia) return false;
    CInstance* ib = JointInstance(PZGI32(args, 1), self, other);
    if (!ib) return false;
    *w = World();
    PhysicsBody* bodyA = Physics_BodyOf(ia);
    PhysicsBody* bodyB = Physics_BodyOf(ib);
    // The world is fetched before this test so that the message can name the real cause: without a
    // world, a missing body is no surprise and the world is what gets reported.
    if (!bodyA || !bodyB) {
        if (*w) Error_Report("%s: An instance does not have an associated physics representation", name);
        else Error_Report("%s", kNoWorld);
        return false;
    }
    // Reached when both instances have bodies but the current room has no world to put the joint
    // in.
    if (!*w) {
        Error_Report("%s", kNoWorld);
        return false;
    }
    *a = bodyA->m_pBody;
    *b = bodyB->m_pBody;
    (*a)->SetAwake(true);
    (*b)->SetAwake(true);
    return true;
}

// Tests the half-open range [from, to): (2, 6) covers arguments 2 to 5 and leaves 6 alone. It
// stops at the first bad number, so one error is reported at most, and an empty range passes. The
// creators call it before filling in a definition, so that no NaN gets into the library's solver.
bool AllFinite(const RValue* args, int32_t from, int32_t to) {
    for (int32_t i = from; i < to; ++i)
        if (!std::isfinite(F(args, i))) return Physics_Check(false, L"b2IsValid(value)");
    return true;
}

// The common ending of the joint creators: a joint that was refused is null and gives the script
// -1.
void Created(RValue* result, PhysicsJoint* j) { RValue_SetReal(result, j ? j->m_id : -1); }

// A rigid rod between two room positions, one anchor on each body. Initialize works out the local
// anchors and takes the distance between the points as the length, so the rod keeps whatever
// separation they have now. Zero stiffness and damping leave out the spring, and kind 3 is what
// debug drawing goes by.
void F_JointDistance(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    Arg_NumbersFirst(args, argc);
    b2Body *a, *b;
    PhysicsWorld* w;
    if (!JointBodies("physics_joint_distance_create", self, other, args, &a, &b, &w) || !AllFinite(args, 2, 6)) return;
    const float s = w->m_pixelToMetre;
    b2DistanceJointDef d;
    d.Initialize(a, b, b2Vec2(F(args, 2) * s, F(args, 3) * s), b2Vec2(F(args, 4) * s, F(args, 5) * s));
    d.stiffness = 0, d.damping = 0;
    d.collideConnected = PZGB(args, 6);
    Created(result, Physics_CreateJoint(w, &d, 3));
}
// Shares the library's distance joint with the rod, but does not call Initialize, which would fix
// the length at the present distance. The anchors are converted to each body's local frame by hand
// and the maximum comes from argument 6: 100 pixels at a scale of 0.1 give 10 metres. Kind 10
// keeps ropes apart from rods, kind 3, in the joint records.
void F_JointRope(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    Arg_NumbersFirst(args, argc);
    b2Body *a, *b;
    PhysicsWorld* w;
    if (!JointBodies("physics_rope_distance_create", self, other, args, &a, &b, &w) || !AllFinite(args, 2, 7)) return;
    const float s = w->m_pixelToMetre;
    b2DistanceJointDef d;
    d.bodyA = a, d.bodyB = b;
    d.localAnchorA = a->GetLocalPoint(b2Vec2(F(args, 2) * s, F(args, 3) * s));
    d.localAnchorB = b->GetLocalPoint(b2Vec2(F(args, 4) * s, F(args, 5) * s));
    // A rope: slack down to the library's slop, taut at its maximum length, no spring.
    d.maxLength = d.length = F(args, 6) * s;
    d.minLength = b2_linearSlop;
    d.stiffness = 0, d.damping = 0;
    d.collideConnected = PZGB(args, 7);
    Created(result, Physics_CreateJoint(w, &d, 10));
}
// Both bodies turn around one shared room position. Limits arrive in degrees and are stored in
// radians, so -45 becomes about -0.785; they are measured from the angle between the bodies at
// creation, which Initialize records. The motor's torque and speed are passed on unconverted.
void F_JointRevolute(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    Arg_NumbersFirst(args, argc);
    b2Body *a, *b;
    PhysicsWorld* w;
    if (!JointBodies("physics_joint_revolute_create", self, other, args, &a, &b, &w) || !AllFinite(args, 2, 9)) return;
    const float s = w->m_pixelToMetre;
    b2RevoluteJointDef d;
    d.Initialize(a, b, b2Vec2(F(args, 2) * s, F(args, 3) * s));
    d.lowerAngle = F(args, 4) * b2_pi / 180.0f;
    d.upperAngle = F(args, 5) * b2_pi / 180.0f;
    d.enableLimit = PZGB(args, 6);
    d.maxMotorTorque = F(args, 7);
    d.motorSpeed = F(args, 8);
    d.enableMotor = PZGB(args, 9);
    d.collideConnected = PZGB(args, 10);
    // The order of the limits is tested even when the limit is switched off, so that it can be
    // enabled later with a valid pair. Equal limits are accepted.
    if (!Physics_Check(d.lowerAngle <= d.upperAngle, L"lower <= upper")) return;
    Created(result, Physics_CreateJoint(w, &d, 1));
}
// Lets the bodies slide along one axis. The two axis numbers are a direction, so they are made
// into a unit vector and not scaled: the library reads translations along it as metres, and a
// longer vector would stretch them. The translation limits are lengths and are scaled; the motor's
// force and speed are not.
void F_JointPrismatic(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    Arg_NumbersFirst(args, argc);
    b2Body *a, *b;
    PhysicsWorld* w;
    if (!JointBodies("physics_joint_prismatic_create", self, other, args, &a, &b, &w) || !AllFinite(args, 2, 12)) return;
    const float s = w->m_pixelToMetre;
    b2Vec2 axis;
    // The axis is settled before the definition is filled in, so a direction that cannot be made a
    // unit vector creates nothing and leaves the result at -1.
    if (!Physics_UnitAxis(F(args, 4), F(args, 5), &axis)) return;
    b2PrismaticJointDef d;
    d.Initialize(a, b, b2Vec2(F(args, 2) * s, F(args, 3) * s), axis);
    d.lowerTranslation = F(args, 6) * s;
    d.upperTranslation = F(args, 7) * s;
    d.enableLimit = PZGB(args, 8);
    d.maxMotorForce = F(args, 9);
    d.motorSpeed = F(args, 10);
    d.enableMotor = PZGB(args, 11);
    d.collideConnected = PZGB(args, 12);
    if (!Physics_Check(d.lowerTranslation <= d.upperTranslation, L"lower <= upper")) return;
    Created(result, Physics_CreateJoint(w, &d, 2));
}
// Arguments 2 to 5 are the two fixed ground points in room pixels. Initialize measures the present
// rope length on each side, and the joint then keeps length A plus ratio times length B constant.
// With a ratio of 2, side A has to give up 2 metres for side B to gain 1.
void F_JointPulley(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    Arg_NumbersFirst(args, argc);
    b2Body *a, *b;
    PhysicsWorld* w;
    if (!JointBodies("physics_joint_pulley_create", self, other, args, &a, &b, &w) || !AllFinite(args, 2, 11)) return;
    const float s = w->m_pixelToMetre, ratio = F(args, 10);
    // Has to come before Initialize, which asserts the same condition, and not just before the
    // joint is created.
    if (!Physics_Check(ratio > b2_epsilon, L"ratio > b2_epsilon")) return;
    b2PulleyJointDef d;
    d.Initialize(a, b, b2Vec2(F(args, 2) * s, F(args, 3) * s), b2Vec2(F(args, 4) * s, F(args, 5) * s),
                 a->GetWorldPoint(b2Vec2(F(args, 6), F(args, 7))), b->GetWorldPoint(b2Vec2(F(args, 8), F(args, 9))),
                 ratio);
    d.collideConnected = PZGB(args, 11);
    Created(result, Physics_CreateJoint(w, &d, 4));
}
// A wheel body that turns freely and slides along the axis on a spring. The axis and the spring
// numbers are tested before the definition is built; if the axis fails, the spring is not looked
// at, so one error is reported. The motor here is rotational, which is why it has a torque where
// the prismatic one has a force.
void F_JointWheel(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    Arg_NumbersFirst(args, argc);
    b2Body *a, *b;
    PhysicsWorld* w;
    if (!JointBodies("physics_joint_wheel_create", self, other, args, &a, &b, &w) || !AllFinite(args, 2, 11)) return;
    const float s = w->m_pixelToMetre;
    b2Vec2 axis;
    if (!Physics_UnitAxis(F(args, 4), F(args, 5), &axis) || !Physics_SpringValid(7, F(args, 9), F(args, 10), a, b))
        return;
    b2WheelJointDef d;
    d.Initialize(a, b, b2Vec2(F(args, 2) * s, F(args, 3) * s), axis);
    d.enableMotor = PZGB(args, 6);
    d.maxMotorTorque = F(args, 7);
    d.motorSpeed = F(args, 8);
    d.collideConnected = PZGB(args, 11);
    PhysicsJoint* j = Physics_CreateJoint(w, &d, 7);
    // The library's 2.4 series takes stiffness and damping, not a frequency and a damping ratio,
    // so the definition is created without a spring and the script's two numbers are kept on the
    // joint's record. SetValue is given just the frequency, so the damping must be on the record
    // before it is called.
    if (j) {
        j->m_frequency = F(args, 9), j->m_damping = F(args, 10);
        j->SetValue(18, j->m_frequency);
    }
    Created(result, j);
}
// Joins two bodies at one room position so that they move as one, with an optional springy give.
// As with the wheel, the frequency and damping are tested before anything is made.
void F_JointWeld(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    Arg_NumbersFirst(args, argc);
    b2Body *a, *b;
    PhysicsWorld* w;
    if (!JointBodies("physics_joint_weld_create", self, other, args, &a, &b, &w) || !AllFinite(args, 2, 7)) return;
    const float s = w->m_pixelToMetre;
    if (!Physics_SpringValid(8, F(args, 5), F(args, 6), a, b)) return;
    b2WeldJointDef d;
    d.Initialize(a, b, b2Vec2(F(args, 2) * s, F(args, 3) * s));
    d.referenceAngle = F(args, 4) * -180.0f / b2_pi;
    d.collideConnected = PZGB(args, 7);
    PhysicsJoint* j = Physics_CreateJoint(w, &d, 8);
    // Same order as for the wheel: both numbers go on the record first, then SetValue is called. A
    // refused joint is null and skips this, leaving -1 as the result.
    if (j) {
        j->m_frequency = F(args, 5), j->m_damping = F(args, 6);
        j->SetValue(18, j->m_frequency);
    }
    Created(result, j);
}
// Resists sliding and turning between two bodies up to a maximum force and torque, neither of
// which is scaled.
void F_JointFriction(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    Arg_NumbersFirst(args, argc);
    b2Body *a, *b;
    PhysicsWorld* w;
    if (!JointBodies("physics_joint_friction_create", self, other, args, &a, &b, &w) || !AllFinite(args, 2, 6)) return;
    const float s = w->m_pixelToMetre;
    b2FrictionJointDef d;
    d.Initialize(a, b, b2Vec2(F(args, 2) * s, F(args, 3) * s));
    d.maxForce = F(args, 4);
    d.maxTorque = F(args, 5);
    d.collideConnected = PZGB(args, 6);
    // Zero is allowed for both, and means no resistance of that sort. The one message covers a
    // negative torque as well as a negative force. NaN and infinity have already been stopped by
    // AllFinite.
    if (!Physics_Check(d.maxForce >= 0.0f && d.maxTorque >= 0.0f, L"b2IsValid(force) && force >= 0.0f")) return;
    Created(result, Physics_CreateJoint(w, &d, 9));
}
// Ties the movement of two existing joints together by a ratio. It has no anchor points, so it
// skips AllFinite and tests the ratio by itself. The library's gear keeps pointers to both joints,
// so it must be destroyed before either of them.
void F_JointGear(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    Arg_NumbersFirst(args, argc);
    b2Body *a, *b;
    PhysicsWorld* w;
    if (!JointBodies("physics_joint_gear_create", self, other, args, &a, &b, &w)) return;
    // Every number is read before the joints are looked up: reading one may run script that
    // deletes a joint.
    const int32_t id1 = PZGI32(args, 2), id2 = PZGI32(args, 3);
    const float ratio = F(args, 4);
    PhysicsJoint* j1 = PhysicsJoint::Find(id1);
    PhysicsJoint* j2 = PhysicsJoint::Find(id2);
    if (!j1 || !j2) return Error_Report("%s", kNoJoint);
    // Kinds 1 and 2 are the revolute and prismatic joints, the two the library can gear. The
    // library asserts this, so it is tested here first.
    auto geared = [](const PhysicsJoint* j) { return j->m_kind == 1 || j->m_kind == 2; };
    // When neither joint can be geared the call ends quietly with -1; when just one cannot, the
    // checks below report which.
    if (!geared(j1) && !geared(j2)) return;
    if (!Physics_Check(geared(j1), L"m_typeA == e_revoluteJoint || m_typeA == e_prismaticJoint ")) return;
    if (!Physics_Check(geared(j2), L"m_typeB == e_revoluteJoint || m_typeB == e_prismaticJoint ")) return;
    // The library reads the bodies of both joints: those must still be in this world.
    if (!Physics_Check(j1->m_world == w && j2->m_world == w, L"joint1->GetWorld() == world")) return;
    // The second body of each geared joint is the one the gear drives: the library aborts unless it moves.
    if (!Physics_Check(j1->m_pJoint->GetBodyB()->GetType() == b2_dynamicBody, L"m_bodyA->m_type == b2_dynamicBody"))
        return;
    if (!Physics_Check(j2->m_pJoint->GetBodyB()->GetType() == b2_dynamicBody, L"m_bodyB->m_type == b2_dynamicBody"))
        return;
    b2GearJointDef d;
    d.bodyA = a, d.bodyB = b;
    d.joint1 = j1->m_pJoint, d.joint2 = j2->m_pJoint;
    d.ratio = ratio;
    if (!Physics_Check(std::isfinite(d.ratio), L"b2IsValid(ratio)")) return;
    Created(result, Physics_CreateJoint(w, &d, 6));
}
// Turns a script's joint id into its record, reporting the error when there is none. Ids may
// outlive their joints, so each call looks them up afresh.
PhysicsJoint* Joint(int32_t id) {
    PhysicsJoint* j = PhysicsJoint::Find(id);
    if (!j) Error_Report("%s", kNoJoint);
    return j;
}
// The switch is read before the joint is looked up, as reading it may run script that deletes that
// joint.
void F_JointEnableMotor(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t id = PZGI32(args, 0);
    const bool on = PZGB(args, 1);
    if (PhysicsJoint* j = Joint(id)) j->EnableMotor(on);
}
// The code chooses which property of the joint is read and is interpreted by the joint, not here.
// Without a joint the result is left as it was and the error is reported.
void F_JointGetValue(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t id = PZGI32(args, 0), code = PZGI32(args, 1);
    if (PhysicsJoint* j = Joint(id)) RValue_SetReal(result, j->GetValue(code));
}
// The counterpart of the getter, with the new value as a third number. It is not tested or scaled
// here, so any rule about its range belongs to PhysicsJoint::SetValue.
void F_JointSetValue(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t id = PZGI32(args, 0), code = PZGI32(args, 1);
    const float v = F(args, 2);
    if (PhysicsJoint* j = Joint(id)) j->SetValue(code, v);
}
void F_JointDelete(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    PhysicsWorld* w = World();
    if (!w) return Error_Report("%s", kNoWorld);
    Physics_DeleteJoint(w, PZGI32(args, 0));
}

// ---- particles ----

// The world of a particle built-in, or null with "<label>() ..." reported.
PhysicsWorld* ParticleWorld(const char* label) {
    // The label starts the error text, so a script sees which call failed. Null means that the
    // error has been reported.
    PhysicsWorld* w = World();
    if (!w) Error_Report("%s() %s", label, kNoWorld);
    return w;
}
// Called after the other arguments have been read and immediately before the buffer is used, so no
// script can run in between and free it.
IBuffer* BufferOrRaise(int32_t index) {
    IBuffer* b = Buffer_Get(index);
    if (!b) Error_Report("Illegal Buffer Index");
    return b;
}

// Positions and velocities are passed on in the script's own units: unlike the fixture setters,
// the particle calls do no scaling here. The result is what CreateParticle returns, or -1 without
// a world.
void F_ParticleCreate(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, -1);
    const uint32_t flags = PZGU32(args, 0);
    const float x = F(args, 1), y = F(args, 2), vx = F(args, 3), vy = F(args, 4);
    const int32_t colour = PZGI32(args, 5);
    const float alpha = F(args, 6);
    const int32_t category = PZGI32(args, 7);
    if (PhysicsWorld* w = ParticleWorld("physics_particle_create"))
        RValue_SetReal(result, w->CreateParticle(flags, x, y, vx, vy, colour, alpha, category));
}
void F_ParticleDelete(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0);
    if (PhysicsWorld* w = ParticleWorld("physics_particle_delete")) w->DeleteParticle(index);
}
// The centre and radius are not scaled here; the world gets the room values, as it does for the
// box below.
void F_ParticleDeleteCircle(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const float x = F(args, 0), y = F(args, 1), r = F(args, 2);
    if (PhysicsWorld* w = ParticleWorld("physics_particle_delete_region_circle")) w->DeleteParticlesInCircle(x, y, r);
}
void F_ParticleDeleteBox(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const float x = F(args, 0), y = F(args, 1), hw = F(args, 2), hh = F(args, 3);
    if (PhysicsWorld* w = ParticleWorld("physics_particle_delete_region_box")) w->DeleteParticlesInBox(x, y, hw, hh);
}
// Deletes the particles inside a polygon whose corners come from a script list as x, y, x, y. At
// most 16 values are read, the library's limit of 8 corners, and the rest are ignored. An odd
// value at the end is dropped: a list of 7 gives 7 / 2 = 3 points.
void F_ParticleDeletePoly(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t id = PZGI32(args, 0);
    if (!ParticleWorld("physics_particle_delete_region_poly")) return;
    CDsList* list = DsList_Get(id);
    if (!list) return;
    // The values are read one by one and the list looked up again after each: reading a value as
    // a number may run script that changes or frees the list.
    const int32_t n = std::min(list->Size(), 2 * b2_maxPolygonVertices);
    if (n < 1) return;
    float values[2 * b2_maxPolygonVertices];
    int32_t read = 0;
    for (; read < n; ++read) {
        CDsList* l = DsList_Get(id);
        // A list freed part way abandons the call with nothing deleted, while one that merely
        // shrank ends the loop below and the values read so far are used.
        if (!l) return;
        RValue* v = l->At(read);
        if (!v) break;
        values[read] = float(PZGR(v, 0));
    }
    // The world is fetched again here because the loop above may have run script since the first
    // test; that first call serves just to report a missing world before any list work.
    if (PhysicsWorld* w = ParticleWorld("physics_particle_delete_region_poly")) w->DeleteParticlesInPolygon(values, read / 2);
}
void F_ParticleSetFlags(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0);
    const uint32_t flags = PZGU32(args, 1);
    if (PhysicsWorld* w = ParticleWorld("physics_particle_set_flags")) w->SetParticleFlags(index, flags);
}
// Works on a category where the call above works on a single particle's index; in both, the flags
// are handed to the world untouched.
void F_ParticleSetCategoryFlags(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t category = PZGI32(args, 0);
    const uint32_t flags = PZGU32(args, 1);
    if (PhysicsWorld* w = ParticleWorld("physics_particle_set_category_flags")) w->SetParticleCategoryFlags(category, flags);
}
void F_ParticleDraw(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const uint32_t mask = PZGU32(args, 0);
    const int32_t category = PZGI32(args, 1), sprite = PZGI32(args, 2), sub = PZGI32(args, 3);
    if (PhysicsWorld* w = ParticleWorld("physics_particles_draw")) w->DrawParticles(mask, category, sprite, sub);
}
// Adds scale, rotation, colour and opacity to the plain drawing call. The angle arrives in degrees
// and goes on in radians, so 180 becomes about 3.142; the other numbers go through as they are.
void F_ParticleDrawExt(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const uint32_t mask = PZGU32(args, 0);
    const int32_t category = PZGI32(args, 1), sprite = PZGI32(args, 2), sub = PZGI32(args, 3);
    const float xs = F(args, 4), ys = F(args, 5), angle = F(args, 6);
    const int32_t colour = PZGI32(args, 7);
    const float alpha = F(args, 8);
    if (PhysicsWorld* w = ParticleWorld("physics_particle_draw_ext"))
        w->DrawParticlesExt(mask, category, sprite, sub, xs, ys, angle * b2_pi / 180.0f, colour, alpha);
}
void F_ParticleCount(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, -1);
    if (PhysicsWorld* w = ParticleWorld("physics_particle_count")) RValue_SetReal(result, w->GetParticleCount());
}
// The particle data goes into the buffer and not into the result, which stays at -1 whether or not
// something was written. The fields argument is a bit mask passed on to the world.
void F_ParticleGetData(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, -1);
    const int32_t buffer = PZGI32(args, 0);
    const uint32_t fields = PZGU32(args, 1);
    PhysicsWorld* w = ParticleWorld("physics_particle_data");
    if (!w) return;
    if (IBuffer* b = BufferOrRaise(buffer)) w->GetParticleData(b, fields);
}
// Registered with the three arguments it reads: a short call gets the getter's own error.
void F_ParticleGetDataOne(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, -1);
    // All three numbers are read before the world and the buffer are looked up, so neither pointer
    // is held while script might run.
    const int32_t index = PZGI32(args, 0), buffer = PZGI32(args, 1);
    const uint32_t fields = PZGU32(args, 2);
    PhysicsWorld* w = ParticleWorld("physics_particle_get_data_particle");
    if (!w) return;
    if (IBuffer* b = BufferOrRaise(buffer)) w->GetParticleDataOne(index, b, fields);
}
// Shared by the particle getters without arguments. Get is a plain function rather than a member
// pointer, because some values come from the world and others from its particle system.
template <const char* kLabel, float (*Get)(const PhysicsWorld*)>
void F_ParticleGet(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, -1);
    if (PhysicsWorld* w = ParticleWorld(kLabel)) RValue_SetReal(result, Get(w));
}
// The setter counterpart. Range checks are left to the Set function, since each property has its
// own rule: density and damping must not be negative, but a gravity scale may be.
template <const char* kLabel, void (*Set)(PhysicsWorld*, float)>
void F_ParticleSet(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const float v = F(args, 0);
    if (PhysicsWorld* w = ParticleWorld(kLabel)) Set(w, v);
}
// Named arrays because a string literal cannot be a template argument: the templates need an
// object with static storage to point to.
constexpr char kMaxCount[] = "physics_particle_max_count", kRadius[] = "physics_particle_radius",
               kDensity[] = "physics_particle_density", kDamping[] = "physics_particle_damping",
               kGravity[] = "physics_particle_gravity_scale", kSetRadius[] = "physics_particle_set_radius",
               kSetDensity[] = "physics_particle_set_density", kSetDamping[] = "physics_particle_set_damping",
               kSetGravity[] = "physics_particle_set_gravity_scale";
// The conversion to float is exact up to 16777216; larger counts may be rounded.
float GetMaxCount(const PhysicsWorld* w) { return float(w->GetParticleMaxCount()); }
float GetRadius(const PhysicsWorld* w) { return w->GetParticleRadius(); }
float GetDensity(const PhysicsWorld* w) { return w->m_pParticles->GetDensity(); }
float GetDamping(const PhysicsWorld* w) { return w->m_pParticles->GetDamping(); }
float GetGravity(const PhysicsWorld* w) { return w->m_pParticles->GetGravityScale(); }
void SetRadius(PhysicsWorld* w, float v) { w->SetParticleRadius(v); }
// Like the world's own pre-checks: a value the simulation cannot use is refused with the error.
void SetDensity(PhysicsWorld* w, float v) {
    if (Physics_Check(std::isfinite(v) && v >= 0.0f, L"b2IsValid(density) && density >= 0.0f"))
        w->m_pParticles->SetDensity(v);
}
// Zero switches the damping off and is valid; a negative value would add speed instead of removing
// it, so it is refused and the old one stays.
void SetDamping(PhysicsWorld* w, float v) {
    if (Physics_Check(std::isfinite(v) && v >= 0.0f, L"b2IsValid(damping) && damping >= 0.0f"))
        w->m_pParticles->SetDamping(v);
}
// A plain multiplier, so negative values are valid: 0 makes the particles ignore gravity and -1
// makes them fall upwards.
void SetGravity(PhysicsWorld* w, float v) {
    if (Physics_Check(std::isfinite(v), L"b2IsValid(gravityScale)")) w->m_pParticles->SetGravityScale(v);
}
// Reads a whole number and so does not go through F_ParticleSet, whose float would lose digits
// above 16777216.
void F_ParticleSetMaxCount(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t n = PZGI32(args, 0);
    if (PhysicsWorld* w = ParticleWorld("physics_particle_set_max_count")) w->SetParticleMaxCount(n);
}

// Begins a group that later calls complete: a circle, box or polygon call gives the shape,
// add_point supplies a polygon's corners, and physics_particle_group_end makes the particles. The
// description is kept by the world between those calls, so they must be made in that order and in
// the same room. The angle is passed on as given, without the conversion to radians that drawing
// does.
void F_GroupBegin(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const uint32_t flags = PZGU32(args, 0), groupFlags = PZGU32(args, 1);
    const float x = F(args, 2), y = F(args, 3), angle = F(args, 4), vx = F(args, 5), vy = F(args, 6), av = F(args, 7);
    const int32_t colour = PZGI32(args, 8);
    const float alpha = F(args, 9), strength = F(args, 10);
    const int32_t category = PZGI32(args, 11);
    if (PhysicsWorld* w = ParticleWorld("physics_particle_group_begin"))
        w->BeginParticleGroup(flags, groupFlags, x, y, angle, vx, vy, av, colour, alpha, strength, category);
}
void F_GroupCircle(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const float r = F(args, 0);
    if (PhysicsWorld* w = ParticleWorld("physics_particle_group_circle")) w->SetParticleGroupCircle(r);
}
void F_GroupBox(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const float hw = F(args, 0), hh = F(args, 1);
    if (PhysicsWorld* w = ParticleWorld("physics_particle_group_box")) w->SetParticleGroupBox(hw, hh);
}
// Takes no size: the outline comes from the add_point calls that follow.
void F_GroupPolygon(RValue*, CInstance*, CInstance*, int32_t, RValue*) {
    if (PhysicsWorld* w = ParticleWorld("physics_particle_group_polygon")) w->SetParticleGroupPolygon();
}
void F_GroupAddPoint(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const float x = F(args, 0), y = F(args, 1);
    if (PhysicsWorld* w = ParticleWorld("physics_particle_group_add_point")) w->AddParticleGroupPoint(x, y);
}
// Completes the group described since physics_particle_group_begin and gives the script what the
// world returns for it, the value the other group calls then take. Without a world the result is
// -1.
void F_GroupEnd(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, -1);
    if (PhysicsWorld* w = ParticleWorld("physics_particle_group_end")) RValue_SetReal(result, w->EndParticleGroup());
}
void F_GroupJoin(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t to = PZGI32(args, 0), from = PZGI32(args, 1);
    if (PhysicsWorld* w = ParticleWorld("physics_particle_group_join")) w->JoinParticleGroups(to, from);
}
void F_GroupDelete(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t g = PZGI32(args, 0);
    if (PhysicsWorld* w = ParticleWorld("physics_particle_group_delete")) w->DeleteParticleGroup(g);
}
// As with the particle data calls, the data goes to the buffer and the result stays at -1. The
// group number is not tested here.
void F_GroupGetData(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, -1);
    const int32_t group = PZGI32(args, 0), buffer = PZGI32(args, 1);
    const uint32_t fields = PZGU32(args, 2);
    PhysicsWorld* w = ParticleWorld("physics_particle_group_get_data");
    if (!w) return;
    if (IBuffer* b = BufferOrRaise(buffer)) w->GetParticleGroupData(group, b, fields);
}
// One handler for the ten group getters that return a float, with the member function as a
// template argument. -1 is the answer without a world, but a velocity or coordinate may also be
// -1, so scripts cannot take it as proof of failure.
template <const char* kLabel, float (PhysicsWorld::*Get)(int32_t) const>
void F_GroupGet(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, -1);
    const int32_t g = PZGI32(args, 0);
    if (PhysicsWorld* w = ParticleWorld(kLabel)) RValue_SetReal(result, (w->*Get)(g));
}
void F_GroupCount(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, -1);
    const int32_t g = PZGI32(args, 0);
    if (PhysicsWorld* w = ParticleWorld("physics_particle_group_count")) RValue_SetReal(result, w->GetParticleGroupCount(g));
}
void F_GroupSetFlags(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t g = PZGI32(args, 0);
    const uint32_t flags = PZGU32(args, 1);
    if (PhysicsWorld* w = ParticleWorld("physics_particle_set_group_flags")) w->SetParticleGroupFlags(g, flags);
}
// The flags come back as a script number, so they can be changed and handed to the setter again.
void F_GroupGetFlags(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, -1);
    const int32_t g = PZGI32(args, 0);
    if (PhysicsWorld* w = ParticleWorld("physics_particle_get_group_flags")) RValue_SetReal(result, w->GetParticleGroupFlags(g));
}
constexpr char kGMass[] = "physics_particle_group_get_mass", kGInertia[] = "physics_particle_group_get_inertia",
               kGCx[] = "physics_particle_group_get_centre_x", kGCy[] = "physics_particle_group_get_centre_y",
               kGVx[] = "physics_particle_group_get_vel_x", kGVy[] = "physics_particle_group_get_vel_y",
               kGAv[] = "physics_particle_group_get_ang_vel", kGX[] = "physics_particle_group_get_x",
               kGY[] = "physics_particle_group_get_y", kGAngle[] = "physics_particle_group_get_angle";

// The handlers index args without looking at the count, so argc must be at least one more than the
// highest index read: F_JointPrismatic reads args[12] and is registered with 13. When a handler
// gains an argument, its row has to change with it.
const struct {
    const char* name;
    BuiltinRoutine entry;
    int32_t argc;
} kBuiltins[] = {
    {"physics_world_create", F_WorldCreate, 1},
    {"physics_world_gravity", F_WorldGravity, 2},
    {"physics_world_update_speed", F_WorldUpdateSpeed, 1},
    {"physics_world_update_iterations", F_WorldUpdateIterations, 1},
    {"physics_world_draw_debug", F_WorldDrawDebug, 1},
    {"physics_pause_enable", F_PauseEnable, 1},
    {"physics_fixture_create", F_FixtureCreate, 0},
    {"physics_fixture_delete", F_FixtureDelete, 1},
    {"physics_fixture_set_kinematic", F_FixtureSetKinematic, 1},
    {"physics_fixture_set_awake", F_FixtureSetAwake, 2},
    {"physics_fixture_set_density", F_FixtureSetDensity, 2},
    {"physics_fixture_set_restitution", F_FixtureSetRestitution, 2},
    {"physics_fixture_set_friction", F_FixtureSetFriction, 2},
    {"physics_fixture_set_collision_group", F_FixtureSetCollisionGroup, 2},
    {"physics_fixture_set_sensor", F_FixtureSetSensor, 2},
    {"physics_fixture_set_linear_damping", F_FixtureSetLinearDamping, 2},
    {"physics_fixture_set_angular_damping", F_FixtureSetAngularDamping, 2},
    {"physics_fixture_set_circle_shape", F_FixtureSetCircle, 2},
    {"physics_fixture_set_box_shape", F_FixtureSetBox, 3},
    {"physics_fixture_set_edge_shape", F_FixtureSetEdge, 5},
    {"physics_fixture_set_polygon_shape", F_FixtureSetPolygon, 1},
    {"physics_fixture_set_chain_shape", F_FixtureSetChain, 2},
    {"physics_fixture_add_point", F_FixtureAddPoint, 3},
    {"physics_fixture_bind", F_FixtureBind, 2},
    {"physics_fixture_bind_ext", F_FixtureBindExt, 4},
    {"physics_apply_force", F_Apply<&PhysicsBody::ApplyForce>, 4},
    {"physics_apply_impulse", F_Apply<&PhysicsBody::ApplyImpulse>, 4},
    {"physics_apply_local_force", F_Apply<&PhysicsBody::ApplyLocalForce>, 4},
    {"physics_apply_local_impulse", F_Apply<&PhysicsBody::ApplyLocalImpulse>, 4},
    {"physics_apply_torque", F_ApplyTorque, 1},
    {"physics_apply_angular_impulse", F_ApplyAngularImpulse, 1},
    {"physics_mass_properties", F_MassProperties, 4},
    {"physics_draw_debug", F_DrawDebug, 0},
    {"physics_test_overlap", F_TestOverlap, 4},
    {"physics_remove_fixture", F_RemoveFixture, 2},
    {"physics_get_friction", F_BodyGet<&PhysicsBody::GetFriction>, 1},
    {"physics_get_density", F_BodyGet<&PhysicsBody::GetDensity>, 1},
    {"physics_get_restitution", F_BodyGet<&PhysicsBody::GetRestitution>, 1},
    {"physics_set_friction", F_BodySet<&PhysicsBody::SetFriction, true>, 2},
    {"physics_set_density", F_BodySet<&PhysicsBody::SetDensity, false>, 2},
    {"physics_set_restitution", F_BodySet<&PhysicsBody::SetRestitution, false>, 2},
    {"physics_joint_distance_create", F_JointDistance, 7},
    {"physics_joint_rope_create", F_JointRope, 8},
    {"physics_joint_revolute_create", F_JointRevolute, 11},
    {"physics_joint_prismatic_create", F_JointPrismatic, 13},
    {"physics_joint_pulley_create", F_JointPulley, 12},
    {"physics_joint_wheel_create", F_JointWheel, 12},
    {"physics_joint_gear_create", F_JointGear, 5},
    {"physics_joint_weld_create", F_JointWeld, 8},
    {"physics_joint_friction_create", F_JointFriction, 7},
    {"physics_joint_enable_motor", F_JointEnableMotor, 2},
    {"physics_joint_get_value", F_JointGetValue, 2},
    {"physics_joint_set_value", F_JointSetValue, 3},
    {"physics_joint_delete", F_JointDelete, 1},
    {"physics_particle_create", F_ParticleCreate, 8},
    {"physics_particle_delete", F_ParticleDelete, 1},
    {"physics_particle_delete_region_circle", F_ParticleDeleteCircle, 3},
    {"physics_particle_delete_region_box", F_ParticleDeleteBox, 4},
    {"physics_particle_delete_region_poly", F_ParticleDeletePoly, 1},
    {"physics_particle_set_flags", F_ParticleSetFlags, 2},
    {"physics_particle_set_category_flags", F_ParticleSetCategoryFlags, 2},
    {"physics_particle_draw", F_ParticleDraw, 4},
    {"physics_particle_draw_ext", F_ParticleDrawExt, 9},
    {"physics_particle_count", F_ParticleCount, 0},
    {"physics_particle_get_data", F_ParticleGetData, 2},
    {"physics_particle_get_data_particle", F_ParticleGetDataOne, 3},
    {"physics_particle_get_max_count", F_ParticleGet<kMaxCount, GetMaxCount>, 0},
    {"physics_particle_get_radius", F_ParticleGet<kRadius, GetRadius>, 0},
    {"physics_particle_get_density", F_ParticleGet<kDensity, GetDensity>, 0},
    {"physics_particle_get_damping", F_ParticleGet<kDamping, GetDamping>, 0},
    {"physics_particle_get_gravity_scale", F_ParticleGet<kGravity, GetGravity>, 0},
    {"physics_particle_set_max_count", F_ParticleSetMaxCount, 1},
    {"physics_particle_set_radius", F_ParticleSet<kSetRadius, SetRadius>, 1},
    {"physics_particle_set_density", F_ParticleSet<kSetDensity, SetDensity>, 1},
    {"physics_particle_set_damping", F_ParticleSet<kSetDamping, SetDamping>, 1},
    {"physics_particle_set_gravity_scale", F_ParticleSet<kSetGravity, SetGravity>, 1},
    {"physics_particle_group_begin", F_GroupBegin, 12},
    {"physics_particle_group_circle", F_GroupCircle, 2},
    {"physics_particle_group_box", F_GroupBox, 3},
    {"physics_particle_group_polygon", F_GroupPolygon, 1},
    {"physics_particle_group_add_point", F_GroupAddPoint, 3},
    {"physics_particle_group_end", F_GroupEnd, 0},
    {"physics_particle_group_join", F_GroupJoin, 2},
    {"physics_particle_group_delete", F_GroupDelete, 1},
    {"physics_particle_group_count", F_GroupCount, 1},
    {"physics_particle_group_get_data", F_GroupGetData, 3},
    {"physics_particle_group_get_mass", F_GroupGet<kGMass, &PhysicsWorld::GetParticleGroupMass>, 1},
    {"physics_particle_group_get_inertia", F_GroupGet<kGInertia, &PhysicsWorld::GetParticleGroupInertia>, 1},
    {"physics_particle_group_get_centre_x", F_GroupGet<kGCx, &PhysicsWorld::GetParticleGroupCentreX>, 1},
    {"physics_particle_group_get_centre_y", F_GroupGet<kGCy, &PhysicsWorld::GetParticleGroupCentreY>, 1},
    {"physics_particle_group_get_vel_x", F_GroupGet<kGVx, &PhysicsWorld::GetParticleGroupVelX>, 1},
    {"physics_particle_group_get_vel_y", F_GroupGet<kGVy, &PhysicsWorld::GetParticleGroupVelY>, 1},
    {"physics_particle_group_get_ang_vel", F_GroupGet<kGAv, &PhysicsWorld::GetParticleGroupAngularVelocity>, 1},
    {"physics_particle_group_get_x", F_GroupGet<kGX, &PhysicsWorld::GetParticleGroupX>, 1},
    {"physics_particle_group_get_y", F_GroupGet<kGY, &PhysicsWorld::GetParticleGroupY>, 1},
    {"physics_particle_group_get_angle", F_GroupGet<kGAngle, &PhysicsWorld::GetParticleGroupAngle>, 1},
    {"physics_particle_set_group_flags", F_GroupSetFlags, 2},
    {"physics_particle_get_group_flags", F_GroupGetFlags, 1},
};

}  // namespace

// The one function here that can be reached from outside; the physics names exist for scripts once
// it has run. A new built-in needs just a handler and a row in the table.
void Function_Physics_Init() {
    for (const auto& b : kBuiltins) Function_Register(b.name, b.entry, b.argc);
}
