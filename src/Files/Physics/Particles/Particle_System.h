// The particle system of a physics world: fluid and soft-body particles simulated beside the
// rigid-body library, stepped with it, pushed out of its fixtures and pushing back on dynamic bodies.
// Particles live in parallel arrays addressed by index; an index holds until the next step, which
// removes the particles marked for deletion and keeps each group one contiguous range.
#pragma once
#include <box2d/box2d.h>

#include <cstdint>
#include <vector>

// Particle flags (games pass the numbers).
constexpr uint32_t PARTICLE_WATER = 0, PARTICLE_ZOMBIE = 2, PARTICLE_WALL = 4, PARTICLE_SPRING = 8,
                   PARTICLE_ELASTIC = 16, PARTICLE_VISCOUS = 32, PARTICLE_POWDER = 64, PARTICLE_TENSILE = 128,
                   PARTICLE_COLOUR_MIXING = 256;
// Group flags.
constexpr uint32_t PARTICLE_GROUP_SOLID = 1, PARTICLE_GROUP_RIGID = 2;

struct ParticleColour {
    uint8_t r, g, b, a;
};

struct ParticleDef {
    uint32_t flags = 0;
    b2Vec2 position{0, 0}, velocity{0, 0};
    ParticleColour colour{0, 0, 0, 0};
    intptr_t userData = 0;
};

struct ParticleGroupDef {
    uint32_t flags = 0, groupFlags = 0;
    b2Vec2 position{0, 0};
    float angle = 0;
    b2Vec2 linearVelocity{0, 0};
    float angularVelocity = 0;
    ParticleColour colour{0, 0, 0, 0};
    float strength = 1;
    bool destroyAutomatically = true;
    intptr_t userData = 0;
};

class ParticleSystem;

class ParticleGroup {
public:
    int32_t first = 0, count = 0;
    uint32_t flags = 0;  // group flags
    b2Transform transform;
    float strength = 1;
    bool destroyAutomatically = true;
    intptr_t userData = 0;

    // Statistics, computed from the particles when read.
    float GetMass() const;
    float GetInertia() const;
    b2Vec2 GetCenter() const;
    b2Vec2 GetLinearVelocity() const;
    float GetAngularVelocity() const;

private:
    friend class ParticleSystem;
    explicit ParticleGroup(const ParticleSystem* system) : m_system(system) {}
    const ParticleSystem* m_system;
};

// Told when the system frees a group of its own accord (its last particle went).
class ParticleGroupListener {
public:
    virtual ~ParticleGroupListener() = default;
    virtual void GroupGone(ParticleGroup* group) = 0;
};

class ParticleSystem {
public:
    // Never more particles than this, whatever the maximum count says.
    static constexpr int32_t kHardLimit = 1 << 20;
    // Contacts a particle keeps of its own in a step (so never more than this times the count).
    static constexpr size_t kMaxKept = 8;

    explicit ParticleSystem(b2World* world) : m_world(world) {}
    ~ParticleSystem();
    ParticleSystem(const ParticleSystem&) = delete;
    ParticleSystem& operator=(const ParticleSystem&) = delete;

    // -1 when the maximum count (or the hard limit) is reached.
    int32_t CreateParticle(const ParticleDef& def);
    // Marks the particle for removal at the next step (out of range: nothing).
    void DestroyParticle(int32_t index);
    // A group filled with particles on a grid over the shape (placed at the definition's transform).
    // The shape is a circle or a valid polygon. Null only when the group record cannot be made.
    ParticleGroup* CreateGroup(const ParticleGroupDef& def, const b2Shape& shape);
    // Moves b's particles into a (one contiguous range) and frees b.
    void JoinGroups(ParticleGroup* a, ParticleGroup* b);
    // Marks the group's particles for removal; the group goes at the next step.
    void DestroyGroupParticles(ParticleGroup* group);
    // Marks every particle inside; the number marked.
    int32_t DestroyInCircle(b2Vec2 centre, float radius);
    int32_t DestroyInBox(b2Vec2 centre, float halfWidth, float halfHeight);
    int32_t DestroyInPolygon(const b2PolygonShape& polygon);

    void Step(float dt);

    int32_t GetCount() const { return int32_t(m_flags.size()); }
    int32_t GetMaxCount() const { return m_maxCount; }
    void SetMaxCount(int32_t n) { m_maxCount = n < 0 ? 0 : n; }
    float GetRadius() const { return m_radius; }
    // False (unchanged) for a radius that is not a finite positive number.
    bool SetRadius(float r);
    // The settings below refuse (unchanged, false) a number that is not finite: every value that
    // reaches the rigid-body library from here must stay finite. A negative density or damping is
    // refused too (a negative mass or damping adds energy at every contact).
    float GetDensity() const { return m_density; }
    bool SetDensity(float d);
    float GetDamping() const { return m_damping; }
    bool SetDamping(float d);
    float GetGravityScale() const { return m_gravityScale; }
    bool SetGravityScale(float g);
    // Spacing of a group's grid and the mass each particle carries.
    float Stride() const { return 0.75f * 2.0f * m_radius; }
    float ParticleMass() const { return m_density * Stride() * Stride(); }

    void SetGroupListener(ParticleGroupListener* l) { m_listener = l; }

    // The arrays, count long.
    uint32_t* Flags() { return m_flags.data(); }
    const b2Vec2* Positions() const { return m_position.data(); }
    const b2Vec2* Velocities() const { return m_velocity.data(); }
    const ParticleColour* Colours() const { return m_colour.data(); }
    const intptr_t* UserData() const { return m_user.data(); }
    ParticleGroup* GroupOf(int32_t i) const { return m_group[size_t(i)]; }
    // Contacts found in the last step.
    size_t ContactCount() const { return m_contacts.size(); }
    // Springs kept between particles of spring and elastic groups.
    size_t PairCount() const { return m_pairs.size(); }

private:
    friend class ParticleGroup;
    struct Contact {
        int32_t a, b;
        float w;
        b2Vec2 n;  // from a to b
    };
    struct Pair {
        int32_t a, b;
        float rest;
    };
    struct Body {
        b2Fixture* fixture;
        int32_t child;
        b2AABB box;
    };

    bool Room() const;
    int32_t Append(const ParticleDef& def, ParticleGroup* group);
    // Rebuilds the arrays in the given order of old indices (particles left out go) and fixes the
    // groups' ranges and the pairs.
    void Reorder(const std::vector<int32_t>& order);
    void Compact();
    // The contacts among the particles [from, to) (each kept by the one found first).
    void FindContacts(int32_t from, int32_t to, std::vector<Contact>* out) const;
    void AddPairs(int32_t from, int32_t to);
    void SolvePairs(float dt);
    void SolveRigid(float dt);
    void SolveBodies(float dt, const std::vector<Body>& bodies);
    void Move(float dt, const std::vector<Body>& bodies);
    // Velocities that are not finite stop, and none is faster than a diameter a step.
    void LimitVelocities(float dt);
    void GatherBodies(float dt, std::vector<Body>* bodies) const;

    b2World* m_world;
    ParticleGroupListener* m_listener = nullptr;
    std::vector<uint32_t> m_flags;
    std::vector<b2Vec2> m_position, m_velocity;
    std::vector<ParticleColour> m_colour;
    std::vector<intptr_t> m_user;
    std::vector<ParticleGroup*> m_group;
    std::vector<ParticleGroup*> m_groups;
    std::vector<Contact> m_contacts;
    std::vector<Pair> m_pairs;
    std::vector<float> m_weight;
    float m_radius = 1, m_density = 1, m_damping = 1, m_gravityScale = 1;
    int32_t m_maxCount = 0;
};
