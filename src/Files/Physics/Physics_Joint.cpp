// Joints between bodies: the joint table, deletion (gears over a joint go first: a gear keeps
// pointers to the joints it couples), the motor switch and the numbered values.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <unordered_map>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Guard.h"
#include "Files/Physics/Physics_World.h"
#include "Platform/Instance.h"

namespace {

std::unordered_map<int32_t, PhysicsJoint*>& Joints() {
    static auto* table = new std::unordered_map<int32_t, PhysicsJoint*>(512);
    return *table;
}
int32_t s_lastJointId = 0;

constexpr int32_t kRevolute = 1, kPrismatic = 2, kDistance = 3, kPulley = 4, kWheel = 7, kWeld = 8,
                  kFriction = 9, kRope = 10;

PhysicsJoint* RecordOf(const b2Joint* j) { return reinterpret_cast<PhysicsJoint*>(const_cast<b2Joint*>(j)->GetUserData().pointer); }

void Wake(b2Joint* j) {
    j->GetBodyA()->SetAwake(true);
    j->GetBodyB()->SetAwake(true);
}

// Takes the record out of the table and destroys its library joint at once (the world's bodies may
// go next); the record itself is freed through the guard, a detached record with no library joint
// for a built-in that found it before script deleted it.
void Detach(PhysicsJoint* record) {
    Joints().erase(record->m_id);
    record->m_pJoint = nullptr;
    Guard_Destroy(record);
}

// Destroys the record's library joint, after every gear that couples it, and frees the records. A
// gear joins the second bodies of its two joints, so it is among the joints of the joint's own
// bodies: those are looked through, not the world's every joint (bodies destroyed by the thousand
// with their joints would cost each other's).
void DeleteWithGears(PhysicsJoint* record) {
    b2World* w = record->m_world->m_pWorld;
    b2Joint* joint = record->m_pJoint;
    std::vector<b2GearJoint*> gears;
    for (b2Body* body : {joint->GetBodyA(), joint->GetBodyB()})
        for (b2JointEdge* e = body->GetJointList(); e; e = e->next) {
            if (e->joint->GetType() != e_gearJoint) continue;
            auto* gear = static_cast<b2GearJoint*>(e->joint);
            if (gear->GetJoint1() != joint && gear->GetJoint2() != joint) continue;
            if (std::find(gears.begin(), gears.end(), gear) == gears.end()) gears.push_back(gear);
        }
    // Which goes first leaves nothing different: the joints left keep their order.
    for (b2GearJoint* gear : gears) {
        PhysicsJoint* g = RecordOf(gear);
        w->DestroyJoint(gear);
        if (g) Detach(g);
    }
    w->DestroyJoint(joint);
    Detach(record);
}

// The library's spring of a frequency and damping ratio: a weld's turns, the others' pull.
void Spring(int32_t kind, float frequency, float ratio, b2Body* a, b2Body* b, float* stiffness, float* damping) {
    if (kind == kWeld) b2AngularStiffness(*stiffness, *damping, frequency, ratio, a, b);
    else b2LinearStiffness(*stiffness, *damping, frequency, ratio, a, b);
}

// Whether every value of the definition the solver works with is finite: a script's finite numbers
// times the world's scale (or degrees to radians) can still overflow. Anchors and lengths are also
// within reach.
bool DefinitionFinite(const b2JointDef* def) {
    auto ok = [](std::initializer_list<float> values) {
        for (float v : values)
            if (!std::isfinite(v)) return false;
        return true;
    };
    auto okv = [](std::initializer_list<b2Vec2> values) {
        for (b2Vec2 v : values)
            if (!Physics_WithinReach(v)) return false;
        return true;
    };
    auto reach = [](std::initializer_list<float> values) {
        for (float v : values)
            if (!Physics_WithinReach(v)) return false;
        return true;
    };
    switch (def->type) {
        case e_distanceJoint: {
            const auto* d = static_cast<const b2DistanceJointDef*>(def);
            return okv({d->localAnchorA, d->localAnchorB}) && reach({d->length, d->minLength, d->maxLength}) &&
                   ok({d->stiffness, d->damping});
        }
        case e_revoluteJoint: {
            const auto* d = static_cast<const b2RevoluteJointDef*>(def);
            return okv({d->localAnchorA, d->localAnchorB}) &&
                   ok({d->referenceAngle, d->lowerAngle, d->upperAngle, d->motorSpeed, d->maxMotorTorque});
        }
        case e_prismaticJoint: {
            const auto* d = static_cast<const b2PrismaticJointDef*>(def);
            return okv({d->localAnchorA, d->localAnchorB, d->localAxisA}) &&
                   ok({d->referenceAngle, d->lowerTranslation, d->upperTranslation, d->maxMotorForce, d->motorSpeed});
        }
        case e_pulleyJoint: {
            const auto* d = static_cast<const b2PulleyJointDef*>(def);
            // The library keeps lengthA + ratio * lengthB as the rope's constant.
            return okv({d->groundAnchorA, d->groundAnchorB, d->localAnchorA, d->localAnchorB}) &&
                   reach({d->lengthA, d->lengthB}) && ok({d->ratio, d->lengthA + d->ratio * d->lengthB});
        }
        case e_wheelJoint: {
            const auto* d = static_cast<const b2WheelJointDef*>(def);
            return okv({d->localAnchorA, d->localAnchorB, d->localAxisA}) &&
                   ok({d->lowerTranslation, d->upperTranslation, d->maxMotorTorque, d->motorSpeed, d->stiffness,
                       d->damping});
        }
        case e_weldJoint: {
            const auto* d = static_cast<const b2WeldJointDef*>(def);
            return okv({d->localAnchorA, d->localAnchorB}) && ok({d->referenceAngle, d->stiffness, d->damping});
        }
        case e_frictionJoint: {
            const auto* d = static_cast<const b2FrictionJointDef*>(def);
            return okv({d->localAnchorA, d->localAnchorB}) && ok({d->maxForce, d->maxTorque});
        }
        case e_gearJoint: return std::isfinite(static_cast<const b2GearJointDef*>(def)->ratio);
        default: return true;
    }
}

// The axis a prismatic or wheel joint slides along: the library normalises it and leaves a zero one
// zero, a joint that holds nothing along either direction.
bool AxisUnit(const b2JointDef* def) {
    b2Vec2 axis(1, 0);
    if (def->type == e_prismaticJoint) axis = static_cast<const b2PrismaticJointDef*>(def)->localAxisA;
    else if (def->type == e_wheelJoint) axis = static_cast<const b2WheelJointDef*>(def)->localAxisA;
    return axis.LengthSquared() > 0.25f;
}

void ApplySpring(PhysicsJoint* j) {
    b2Joint* lj = j->m_pJoint;
    float stiffness = 0, damping = 0;
    Spring(j->m_kind, j->m_frequency, j->m_damping, lj->GetBodyA(), lj->GetBodyB(), &stiffness, &damping);
    if (j->m_kind == kWeld) {
        static_cast<b2WeldJoint*>(lj)->SetStiffness(stiffness);
        static_cast<b2WeldJoint*>(lj)->SetDamping(damping);
        return;
    }
    if (j->m_kind == kDistance) {
        static_cast<b2DistanceJoint*>(lj)->SetStiffness(stiffness);
        static_cast<b2DistanceJoint*>(lj)->SetDamping(damping);
    } else if (j->m_kind == kWheel) {
        static_cast<b2WheelJoint*>(lj)->SetStiffness(stiffness);
        static_cast<b2WheelJoint*>(lj)->SetDamping(damping);
    }
}

}  // namespace

bool Physics_UnitAxis(float x, float y, b2Vec2* axis) {
    const double length = std::hypot(double(x), double(y));
    if (!Physics_Check(length > 0.0 && std::isfinite(length), L"axis.Length() > b2_epsilon")) return false;
    *axis = b2Vec2(float(x / length), float(y / length));
    return true;
}

bool Physics_SpringValid(int32_t kind, float frequency, float damping, b2Body* a, b2Body* b) {
    float stiffness = 0, dampingCoefficient = 0;
    Spring(kind, frequency, damping, a, b, &stiffness, &dampingCoefficient);
    // A negative damping feeds the spring energy every step until the bodies' velocities overflow.
    return Physics_Check(std::isfinite(stiffness) && stiffness >= 0.0f && std::isfinite(dampingCoefficient) &&
                             dampingCoefficient >= 0.0f,
                         L"b2IsValid(stiffness) && stiffness >= 0.0f && b2IsValid(damping) && damping >= 0.0f");
}

namespace {
// Whether the body is still its instance's: one whose instance changed or lost it while a built-in
// ran waits to leave the world, and no joint is made on it.
bool JointBodyLive(b2Body* body) {
    auto* instance = reinterpret_cast<CInstance*>(body->GetUserData().pointer);
    return instance && instance->physicsBody && instance->physicsBody->m_pBody == body;
}
}  // namespace

PhysicsJoint* Physics_CreateJoint(PhysicsWorld* world, const b2JointDef* def, int32_t kind) {
    if (!Physics_WorldLive(world) || !JointBodyLive(def->bodyA) || !JointBodyLive(def->bodyB)) {
        Error_Report("An instance does not have an associated physics representation");
        return nullptr;
    }
    if (!Physics_Check(def->bodyA != def->bodyB, L"def->bodyA != def->bodyB")) return nullptr;
    if (!Physics_Check(DefinitionFinite(def), L"b2IsValid(value)")) return nullptr;
    if (!Physics_Check(AxisUnit(def), L"axis.Length() > b2_epsilon")) return nullptr;
    auto* record = new PhysicsJoint(world, ++s_lastJointId, kind);
    record->m_pJoint = world->m_pWorld->CreateJoint(def);
    record->m_pJoint->GetUserData().pointer = reinterpret_cast<uintptr_t>(record);
    Joints()[record->m_id] = record;
    return record;
}

bool Physics_DeleteJoint(PhysicsWorld*, int32_t id) {
    PhysicsJoint* record = PhysicsJoint::Find(id);
    if (!record) return false;
    DeleteWithGears(record);
    return true;
}

void Physics_DeleteBodyJoints(PhysicsWorld* world, b2Body* body) {
    for (b2JointEdge* e = body->GetJointList(); e; e = body->GetJointList()) {
        PhysicsJoint* record = RecordOf(e->joint);
        if (record) DeleteWithGears(record);
        else world->m_pWorld->DestroyJoint(e->joint);
    }
}

PhysicsJoint* PhysicsJoint::Find(int32_t id) {
    auto it = Joints().find(id);
    return Guard_Resolved(it == Joints().end() ? nullptr : it->second);
}

PhysicsJoint* PhysicsJoint::FindByLibraryJoint(const b2Joint* joint) { return joint ? RecordOf(joint) : nullptr; }

void PhysicsJoint::DeleteAll() {
    for (auto& entry : Joints()) Guard_Destroy(entry.second);
    Joints().clear();
}

void PhysicsJoint::EnableMotor(bool on) {
    if (!m_pJoint) return;
    switch (m_kind) {
        case kWheel: Wake(m_pJoint), static_cast<b2WheelJoint*>(m_pJoint)->EnableMotor(on); break;
        case kPrismatic: Wake(m_pJoint), static_cast<b2PrismaticJoint*>(m_pJoint)->EnableMotor(on); break;
        case kRevolute: Wake(m_pJoint), static_cast<b2RevoluteJoint*>(m_pJoint)->EnableMotor(on); break;
        default: break;
    }
}

float PhysicsJoint::GetValue(int32_t code) const {
    if (!m_pJoint) return 0;
    const float s = m_world->m_pixelToMetre, inv = s != 0 ? 1.0f / s : 0.0f;
    const float invDt = m_world->m_updateRate != 0 ? 1.0f / float(m_world->m_updateRate) : 0.0f;
    b2Joint* j = m_pJoint;
    // Each cast is made only once the kind is known.
    auto rev = [j] { return static_cast<b2RevoluteJoint*>(j); };
    auto pri = [j] { return static_cast<b2PrismaticJoint*>(j); };
    auto whl = [j] { return static_cast<b2WheelJoint*>(j); };
    // A step that left a body at NaN is undone, but its joints keep the NaN impulses it gave them
    // until they are solved again (never, while the bodies sleep): those read as no impulse at all,
    // what the next step starts from.
    auto impulse = [](float v) { return std::isfinite(v) ? v : 0.0f; };
    switch (code) {
        case 0: return j->GetAnchorA().x * inv;
        case 1: return j->GetAnchorA().y * inv;
        case 2: return j->GetAnchorB().x * inv;
        case 3: return j->GetAnchorB().y * inv;
        case 4: return impulse(j->GetReactionForce(invDt).x);
        case 5: return impulse(j->GetReactionForce(invDt).y);
        case 6: return impulse(j->GetReactionTorque(invDt));
        case 7:
            if (m_kind == kRevolute) return rev()->GetMotorSpeed();
            if (m_kind == kPrismatic) return pri()->GetMotorSpeed();
            if (m_kind == kWheel) return whl()->GetMotorSpeed();
            return 0;
        case 8:
            if (m_kind == kRevolute) return rev()->GetJointAngle();
            if (m_kind == kWeld) return static_cast<b2WeldJoint*>(j)->GetReferenceAngle();
            return 0;
        case 9:
            if (m_kind == kRevolute) return impulse(rev()->GetMotorTorque(invDt));
            if (m_kind == kWheel) return impulse(whl()->GetMotorTorque(invDt));
            return 0;
        case 10:
            if (m_kind == kRevolute) return rev()->GetMaxMotorTorque();
            if (m_kind == kWheel) return whl()->GetMaxMotorTorque();
            return 0;
        case 11:
            if (m_kind == kPrismatic) return pri()->GetJointTranslation() * inv;
            if (m_kind == kWheel) return whl()->GetJointTranslation() * inv;
            return 0;
        case 12:
            if (m_kind == kPrismatic) return pri()->GetJointSpeed();
            if (m_kind == kWheel) return whl()->GetJointLinearSpeed();
            return 0;
        case 13: return m_kind == kPrismatic ? impulse(pri()->GetMotorForce(invDt)) : 0;
        case 14: return m_kind == kPrismatic ? pri()->GetMaxMotorForce() : 0;
        case 15:
            if (m_kind == kDistance) return static_cast<b2DistanceJoint*>(j)->GetLength() * inv;
            if (m_kind == kPulley) return static_cast<b2PulleyJoint*>(j)->GetLengthA() * inv;
            return 0;
        case 16: return m_kind == kPulley ? static_cast<b2PulleyJoint*>(j)->GetLengthB() * inv : 0;
        case 17: return (m_kind == kDistance || m_kind == kWheel || m_kind == kWeld) ? m_damping : 0;
        case 18: return (m_kind == kDistance || m_kind == kWheel || m_kind == kWeld) ? m_frequency : 0;
        case 19: return m_kind == kRevolute ? rev()->GetLowerLimit() * 180.0f / b2_pi : 0;
        case 20: return m_kind == kRevolute ? rev()->GetUpperLimit() * 180.0f / b2_pi : 0;
        case 21: return m_kind == kRevolute ? (rev()->IsLimitEnabled() ? 1.0f : 0.0f) : 0;
        case 22: return m_kind == kRope ? static_cast<b2DistanceJoint*>(j)->GetMaxLength() * inv : 0;
        case 23: return m_kind == kFriction ? static_cast<b2FrictionJoint*>(j)->GetMaxTorque() : 0;
        case 24: return m_kind == kFriction ? static_cast<b2FrictionJoint*>(j)->GetMaxForce() : 0;
        default: return 0;
    }
}

void PhysicsJoint::SetValue(int32_t code, float v) {
    b2Joint* j = m_pJoint;
    if (!j) return;
    auto rev = [j] { return static_cast<b2RevoluteJoint*>(j); };
    if (!Physics_Check(std::isfinite(v), L"b2IsValid(value)")) return;
    switch (code) {
        case 7:
            if (m_kind == kRevolute) Wake(j), rev()->SetMotorSpeed(v);
            else if (m_kind == kPrismatic) Wake(j), static_cast<b2PrismaticJoint*>(j)->SetMotorSpeed(v);
            else if (m_kind == kWheel) Wake(j), static_cast<b2WheelJoint*>(j)->SetMotorSpeed(v);
            break;
        case 10:
            if (m_kind == kRevolute) rev()->SetMaxMotorTorque(v);
            else if (m_kind == kWheel) static_cast<b2WheelJoint*>(j)->SetMaxMotorTorque(v);
            break;
        case 14:
            if (m_kind == kPrismatic) static_cast<b2PrismaticJoint*>(j)->SetMaxMotorForce(v);
            break;
        case 15:
            if (m_kind == kDistance && Physics_Check(Physics_WithinReach(v), L"b2IsValid(value)")) {
                auto* d = static_cast<b2DistanceJoint*>(j);
                d->SetLength(v);
                // Min and max follow in the order that keeps min <= max on the way.
                if (v > d->GetMaxLength()) d->SetMaxLength(v), d->SetMinLength(v);
                else d->SetMinLength(v), d->SetMaxLength(v);
            }
            break;
        case 17:
        case 18:
            if (m_kind == kDistance || m_kind == kWheel || m_kind == kWeld) {
                const float frequency = code == 18 ? v : m_frequency, damping = code == 17 ? v : m_damping;
                if (!Physics_SpringValid(m_kind, frequency, damping, j->GetBodyA(), j->GetBodyB())) break;
                m_frequency = frequency, m_damping = damping;
                ApplySpring(this);
            }
            break;
        case 19:
        case 20:
            if (m_kind == kRevolute) {
                const float lower = code == 19 ? v * b2_pi / 180.0f : rev()->GetLowerLimit();
                const float upper = code == 20 ? v * b2_pi / 180.0f : rev()->GetUpperLimit();
                if (Physics_Check(lower <= upper, L"lower <= upper")) rev()->SetLimits(lower, upper);
            }
            break;
        case 21:
            if (m_kind == kRevolute) rev()->EnableLimit(v > 0.5f);
            break;
        case 22:
            if (m_kind == kRope && Physics_Check(Physics_WithinReach(v), L"b2IsValid(value)"))
                static_cast<b2DistanceJoint*>(j)->SetMaxLength(v);
            break;
        case 23:
            if (m_kind == kFriction && Physics_Check(v >= 0.0f, L"b2IsValid(torque) && torque >= 0.0f"))
                static_cast<b2FrictionJoint*>(j)->SetMaxTorque(v);
            break;
        case 24:
            if (m_kind == kFriction && Physics_Check(v >= 0.0f, L"b2IsValid(force) && force >= 0.0f"))
                static_cast<b2FrictionJoint*>(j)->SetMaxForce(v);
            break;
        default: break;
    }
}
