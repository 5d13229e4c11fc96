// The particle engine: type and system tables (a new entry takes the lowest empty slot), particle
// creation, emitters and the four passes of a system's update. Every draw comes from the seeded
// game generator in a fixed order, so a seed repeats a run.
#include "Files/Particle/Particle_Main.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Guard.h"
#include "Files/Function/Function_Colour.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Particle/Particle_Draw.h"
#include "Files/Particle/Particle_Effect.h"
#include "Files/Run/Run_Step.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/Random.h"

namespace {

// Each table: its slots, the length ids are checked against, the room allocated, and the lowest
// slot that may be empty (every slot below it is taken).
CPartType** s_MainTypes = nullptr;
int32_t s_TypeLength = 0, s_TypeCapacity = 0, s_TypeFirstFree = 0;
CPartSystem** s_Systems = nullptr;
int32_t s_SystemLength = 0, s_SystemCapacity = 0, s_SystemFirstFree = 0;
int32_t s_EmitterTotal = 0;
// Whether the particle maximum has been named since the current call or update began: a cut is
// named once, however many spawns of that call or update it cuts.
bool s_CutNamed = false;

// A round of pass 1 of an update. Its dead keep their slots until it ends, yet count as free for the
// spawns made in it: a spawn that finds the array physically full waits in `overflow`, to be appended
// behind the survivors once the dead are packed out.
struct Round {
    bool active = false;
    int64_t dead = 0;
    CParticle* overflow = nullptr;
    int32_t overflowCount = 0, overflowCapacity = 0;
};
Round s_Round;

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegrees = kPi / 180.0;

const CPartType kTypeDefaults = {
    -1, 1, 0, 0, 0,                       // sprite, animate, stretch, random image, shape
    1, 1, 0, 0,                           // size
    1, 1,                                 // scale
    100, 100,                             // life
    0, 0, 0, 0,                           // death type and number, step type and number
    0, 0, 0, 0,                           // speed
    0, 0, 0, 0,                           // direction
    0, 270,                               // gravity
    0, 0, 0, 0, 0,                        // orientation and relative
    0, {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0, 0, 0},
    1, 1, 1,                              // alphas
    0,                                    // additive
};

// A double as an int32, truncated toward zero and held to the int32 range (NaN gives 0): drawn
// values of wild ranges must not make the conversion undefined.
int32_t Truncate(double value) {
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

double Uniform(double min, double max) {
    if (!(max - min > 0)) return min;
    return min + Random_Real(1) * (max - min);
}

// Room for `need` records in an array of `capacity`, doubling (from 16) so that a run of creates
// copies the array a logarithmic number of times.
int32_t Grown(int32_t capacity, int32_t need) {
    return int32_t(std::min<int64_t>(std::max<int64_t>({int64_t(need), int64_t(capacity) * 2, 16}), INT32_MAX));
}

// The lowest empty slot of a table of pointers, past its end when none is (the caller fills it).
// The walk starts at the lowest slot that may be empty, so creates do not walk the taken slots again.
template <class T>
int32_t TakeSlot(T**& table, int32_t& length, int32_t& capacity, int32_t& firstFree) {
    while (firstFree < length && table[firstFree]) ++firstFree;
    if (firstFree == length) {
        if (length == capacity) {
            const int32_t grown = Grown(capacity, length + 1);
            auto* moved = static_cast<T**>(MM_ReAlloc(table, sizeof(T*) * size_t(grown)));
            if (!moved) return -1;  // memory ran out: no slot
            table = moved;
            capacity = grown;
        }
        table[length++] = nullptr;
    }
    return firstFree++;
}

// The one look-up of a system: a memory-manager block, held by the running built-in.
CPartSystem* System(int32_t id) {
    CPartSystem* s = id >= 0 && id < s_SystemLength ? s_Systems[id] : nullptr;
    if (s) Guard_Hold();
    return s;
}
CPartEmitter* Emitter(CPartSystem* s, int32_t e) {
    return s && e >= 0 && e < s->emitterCount && s->emitters[e].inUse ? &s->emitters[e] : nullptr;
}

void SetSystemDefaults(CPartSystem* s) {
    s->drawOldToNew = 1;
    s->depth = 0;
    s->x = s->y = 0;
    s->automaticUpdate = s->automaticDraw = 1;
}

void FreeParticles(CPartSystem* s) {
    MM_Free(s->particles);
    s->particles = nullptr;
    s->capacity = s->count = 0;
}

void FreeEmitters(CPartSystem* s) {
    for (int32_t i = 0; i < s->emitterCount; ++i)
        if (s->emitters[i].inUse) --s_EmitterTotal;
    // A built-in may hold an emitter of the array below the script that cleared the system.
    Guard_Free(s->emitters);
    s->emitters = nullptr;
    s->emitterCount = s->emitterCapacity = s->emitterFirstFree = 0;
}

// Room for `need` particles in all (need <= the system maximum). The array grows geometrically
// past the step of 100 so that large creates do not copy the array once per hundred particles.
// False (the array as it was) when memory ran out.
[[nodiscard]] bool Reserve(CPartSystem* s, int64_t need) {
    if (need <= s->capacity) return true;
    int64_t grown = std::max<int64_t>(need, std::max<int64_t>(int64_t(s->count) + 100, int64_t(s->capacity) * 2));
    grown = std::min<int64_t>(grown, PARTICLE_SYSTEM_MAX_PARTICLES);
    auto* particles = static_cast<CParticle*>(MM_ReAllocNoFill(s->particles, sizeof(CParticle) * size_t(grown)));
    if (!particles) return false;
    s->particles = particles;
    s->capacity = int32_t(grown);
    return true;
}

// How many of `wanted` particles still fit; the first cut of a call or update prints one console line.
int32_t Fitting(const CPartSystem* s, int64_t wanted, const char* caller) {
    int64_t room = int64_t(PARTICLE_SYSTEM_MAX_PARTICLES) - s->count;
    if (s_Round.active) room += s_Round.dead - s_Round.overflowCount;
    if (wanted <= room) return int32_t(wanted);
    if (!s_CutNamed)
        ConsoleChannel.Printf("%s :: a particle system holds at most %d particles\n", caller,
                              PARTICLE_SYSTEM_MAX_PARTICLES);
    s_CutNamed = true;
    return int32_t(std::max<int64_t>(room, 0));
}

// The colour a particle is created with (modes 3 to 5 draw it).
void FirstColour(CParticle* p, const CPartType* t) {
    const int32_t* c = t->colour;
    switch (t->colourMode) {
        case 0: case 1: case 2: p->colour = c[0]; break;
        case 3: {
            const int64_t r = Truncate(Uniform(c[0], c[1]));
            const int64_t g = Truncate(Uniform(c[2], c[3]));
            const int64_t b = Truncate(Uniform(c[4], c[5]));
            p->colour = int32_t(uint32_t(uint64_t(r + g * 256 + b * 65536)));
            break;
        }
        case 4: {
            float h = float(Truncate(Uniform(c[0], c[1])));
            float sat = float(Truncate(Uniform(c[2], c[3])));
            float v = float(Truncate(Uniform(c[4], c[5])));
            Colour_ClampHSV(&h, &sat, &v);
            p->colour = Colour_FromHSV(h, sat, v);
            break;
        }
        case 5: p->colour = Colour_Merge(c[0], c[1], float(Random_Real(1))); break;
        default: break;
    }
}

// The colour of a particle at its current age: only the two blends change it after its creation, and
// nothing here draws, so a particle not aged yet (a spawn of a spawn) keeps the colour it was made with.
void AgedColour(CParticle* p, const CPartType* t) {
    if (p->age < 1 || p->life <= 0) return;
    const int32_t* c = t->colour;
    if (t->colourMode == 1) {
        p->colour = Colour_Merge(c[0], c[1], std::min(float(p->age) / float(p->life), 1.0f));
    } else if (t->colourMode == 2) {
        const float f = std::min(2.0f * float(p->age) / float(p->life), 2.0f);
        p->colour = f < 1 ? Colour_Merge(c[0], c[1], f) : Colour_Merge(c[1], c[2], f - 1);
    }
}

// Sets every field of the record.
void Init(CParticle* p, int32_t typeId, const CPartType* t, float x, float y) {
    p->alive = 1;
    p->type = typeId;
    p->x = p->previousX = x;
    p->y = p->previousY = y;
    p->speed = float(Uniform(t->speedMin, t->speedMax));
    p->direction = float(Uniform(t->directionMin, t->directionMax));
    p->angle = float(Uniform(t->orientationMin, t->orientationMax));
    p->life = Truncate(Uniform(t->lifeMin, t->lifeMax));
    p->age = 0;
    FirstColour(p, t);
    p->alpha = t->alphaStart;
    p->size = float(Uniform(t->sizeMin, t->sizeMax));
    p->imageStart = t->randomImage ? int32_t(Random_Int(10000)) : 0;
    p->wiggleOffset = int32_t(Random_Int(100000));
}

// Appends `number` particles of an existing type (the caller checked both ids); stops at the maximum.
// In a round of pass 1, those that find the array full go to the round's overflow, in order.
void Append(CPartSystem* s, int32_t typeId, int64_t number, float x, float y, const char* caller) {
    if (number <= 0) return;
    const int32_t n = Fitting(s, number, caller);
    if (n <= 0) return;
    const int32_t inArray = std::min(n, PARTICLE_SYSTEM_MAX_PARTICLES - s->count);
    if (!Reserve(s, int64_t(s->count) + inArray)) return;
    const CPartType* t = s_MainTypes[typeId];
    for (int32_t i = 0; i < inArray; ++i) Init(&s->particles[s->count++], typeId, t, x, y);
    const int32_t rest = n - inArray;
    if (rest <= 0) return;
    Round& r = s_Round;
    if (int64_t(r.overflowCount) + rest > r.overflowCapacity) {
        const int64_t grown = std::min<int64_t>(std::max<int64_t>(int64_t(r.overflowCount) + rest,
                                                                  std::max<int64_t>(1024, int64_t(r.overflowCapacity) * 2)),
                                                PARTICLE_SYSTEM_MAX_PARTICLES);
        auto* overflow = static_cast<CParticle*>(MM_ReAllocNoFill(r.overflow, sizeof(CParticle) * size_t(grown)));
        if (!overflow) return;  // those that found the array full are not made
        r.overflow = overflow;
        r.overflowCapacity = int32_t(grown);
    }
    for (int32_t i = 0; i < rest; ++i) Init(&r.overflow[r.overflowCount++], typeId, t, x, y);
}

// n > 0 gives n; n < 0 gives one with chance 1/|n| (the truncated Random_Real(1) x |n| must be 0).
int64_t SpawnNumber(int32_t n) {
    if (n > 0) return n;
    if (n < 0) return int64_t(Random_Real(1) * -double(n)) == 0 ? 1 : 0;
    return 0;
}

// Age, death and step spawning of the particle in slot i.
void LifeStep(CPartSystem* s, int32_t i) {
    CParticle* p = &s->particles[i];
    if (!p->alive) return;
    p->age = p->age < INT32_MAX ? p->age + 1 : INT32_MAX;
    const CPartType* t = ParticleType_Get(p->type);
    if (p->age >= p->life) {
        p->alive = 0;
        if (s_Round.active) ++s_Round.dead;
        if (t) {
            const int32_t deathType = t->deathType;
            const int64_t n = SpawnNumber(t->deathNumber);
            const float x = p->x, y = p->y;
            if (n > 0 && ParticleType_Exists(deathType)) Append(s, deathType, n, x, y, "part_system_update");
        }
        return;
    }
    if (!t) return;
    const int32_t stepType = t->stepType, ownType = p->type;
    const int64_t n = SpawnNumber(t->stepNumber);
    if (n <= 0) return;
    if (stepType == ownType) {
        Error_Report("Error: a particle cannot spawn another of the same type");
        return;
    }
    const float x = p->x, y = p->y;
    if (ParticleType_Exists(stepType)) Append(s, stepType, n, x, y, "part_system_update");
}

// Moves the live particles to the front in their order (those before `from` are all live).
void Pack(CPartSystem* s, int32_t from = 0) {
    int32_t live = from;
    for (int32_t i = from; i < s->count; ++i)
        if (s->particles[i].alive) {
            if (live != i) s->particles[live] = s->particles[i];
            ++live;
        }
    s->count = live;
}

// Age and offset are never negative, and their sum stays below 2^32.
float Wiggle(uint32_t phase, uint32_t period, float scale) {
    float w = float(phase % period) / scale;
    if (w > 2) w = 4 - w;
    return w - 1;
}

// The gravity vector of a type, worked out once for a run of particles of that type.
struct Gravity {
    const CPartType* type = nullptr;
    float x = 0, y = 0;
    void For(const CPartType* t) {
        if (t == type) return;
        type = t;
        const double gd = double(t->gravityDirection) * kDegrees;
        x = float(double(t->gravityAmount) * std::cos(gd));
        y = float(double(t->gravityAmount) * std::sin(gd));
    }
};

constexpr float kDegreesF = float(kDegrees);

// An angle in degrees reduced into [0, 360) (NaN and the infinities stay NaN).
float Turn(float degrees) {
    if (degrees >= 0 && degrees < 360) return degrees;
    return float(double(degrees) - std::floor(double(degrees) / 360) * 360);
}

void Move(CParticle* p, const CPartType* t, Gravity& gravity) {
    p->previousX = p->x;
    p->previousY = p->y;
    p->speed = std::max(0.0f, p->speed + t->speedIncrement);
    p->direction += t->directionIncrement;
    p->angle += t->orientationIncrement;
    // Single precision, on an angle reduced to one turn first: a direction that grows by its
    // increment every step keeps its accuracy, and the walk over every particle stays cheap.
    const float g = t->gravityAmount;
    if (g != 0) {
        gravity.For(t);
        const float d = Turn(p->direction) * kDegreesF;
        const float vx = p->speed * std::cos(d) + gravity.x;
        const float vy = -(p->speed * std::sin(d)) - gravity.y;
        p->speed = std::sqrt(vx * vx + vy * vy);
        float direction;
        if (vx == 0) {
            direction = vy > 0 ? 270 : 90;
        } else {
            const float a = std::atan2(vy, vx) / kDegreesF;
            direction = a > 0 ? 360 - a : -a;
        }
        p->direction = direction - std::floor(direction / 360) * 360;
    }
    const uint32_t age = uint32_t(p->age), offset = uint32_t(p->wiggleOffset);
    const float a = Wiggle(age + 3 * offset, 24, 6), b = Wiggle(age + 4 * offset, 20, 5);
    const float speed = p->speed + t->speedWiggle * b;
    const float direction = Turn(p->direction + t->directionWiggle * a) * kDegreesF;
    p->x += speed * std::cos(direction);
    p->y -= speed * std::sin(direction);
}

void Fade(CParticle* p, const CPartType* t) {
    p->size = std::max(0.0f, p->size + t->sizeIncrement);
    AgedColour(p, t);
    if (p->life < 1) {
        p->alpha = t->alphaMiddle;
        return;
    }
    const float f = 2.0f * float(p->age) / float(p->life);
    p->alpha = f < 1 ? (1 - f) * t->alphaStart + f * t->alphaMiddle : (2 - f) * t->alphaMiddle + (f - 1) * t->alphaEnd;
}

// Ends a round of pass 1: packs out the dead from `from` on, then appends the round's overflow, which
// fits now (the maximum was counted against the live).
void EndRound(CPartSystem* s, int32_t from) {
    Round& r = s_Round;
    r.active = false;
    Pack(s, from);
    if (r.overflowCount > 0) {
        // Should the array not grow, the round's spawns that did not fit are lost, not written past it.
        if (Reserve(s, int64_t(s->count) + r.overflowCount)) {
            std::memcpy(&s->particles[s->count], r.overflow, sizeof(CParticle) * size_t(r.overflowCount));
            s->count += r.overflowCount;
        }
    }
    MM_Free(r.overflow);
    r = Round();
}

// Visits the particles in [from, to) with LifeStep as one round; returns where the round's spawns
// begin once it has ended.
int32_t RunRound(CPartSystem* s, int32_t from, int32_t to) {
    s_Round = Round();
    s_Round.active = true;
    try {
        for (int32_t i = from; i < to; ++i) LifeStep(s, i);
    } catch (...) {
        EndRound(s, from);
        throw;
    }
    const int32_t survivors = to - int32_t(s_Round.dead);
    EndRound(s, from);
    return survivors;
}

void BurstFrom(CPartSystem* s, const CPartEmitter* e, int32_t type, int32_t number, const char* caller) {
    int64_t n = number;
    if (n < 0) {
        if (Random_Int(number) != 0) return;
        n = 1;
    }
    if (n == 0) return;
    if (!ParticleType_Exists(type)) {
        ConsoleChannel.Printf("part_particles_create :: particle type does not exist!\n");
        return;
    }
    n = Fitting(s, n, caller);
    if (!Reserve(s, int64_t(s->count) + n)) return;
    const float xMin = e->xMin, xMax = e->xMax, yMin = e->yMin, yMax = e->yMax;
    const int32_t distribution = e->distribution, shape = e->shape;
    for (int64_t i = 0; i < n; ++i) {
        float u, v;
        for (;;) {
            u = Particle_RandomRange(distribution, 0, 1);
            v = Particle_RandomRange(distribution, 0, 1);
            if (distribution == 2 && shape != 3) {
                if (Random_Real(1) < 0.5)
                    u = float(Random_Real(1));
                else
                    v = float(Random_Real(1));
            }
            if (shape == 1 && (u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f) > 0.25f) continue;
            if (shape == 2 && std::fabs(u - 0.5f) + std::fabs(v - 0.5f) > 0.5f) continue;
            break;
        }
        const float t = shape == 3 ? u : v;
        Append(s, type, 1, xMin + u * (xMax - xMin), yMin + t * (yMax - yMin), caller);
    }
}

void ClearSystem(CPartSystem* s) {
    FreeParticles(s);
    FreeEmitters(s);
    SetSystemDefaults(s);
}

// A type or system record leaves its table at once; a built-in may still hold it below the script
// that destroyed it, so its memory waits for the built-in to return.
void FreeRecordLater(void* record) {
    Guard_Free(record);
}

}  // namespace

// ---- Types ----

int32_t ParticleType_Create() {
    const int32_t id = TakeSlot(s_MainTypes, s_TypeLength, s_TypeCapacity, s_TypeFirstFree);
    if (id < 0) return -1;
    auto* t = static_cast<CPartType*>(MM_Alloc(sizeof(CPartType)));
    *t = kTypeDefaults;
    s_MainTypes[id] = t;
    return id;
}

CPartType* ParticleType_Get(int32_t id) {
    CPartType* t = id >= 0 && id < s_TypeLength ? s_MainTypes[id] : nullptr;
    if (t) Guard_Hold();
    return t;
}
bool ParticleType_Exists(int32_t id) { return ParticleType_Get(id) != nullptr; }

void ParticleType_Clear(int32_t id) {
    CPartType* t = ParticleType_Get(id);
    if (!t) return;
    const uint8_t additive = t->additive;
    const int32_t kept[3] = {t->colour[3], t->colour[4], t->colour[5]};
    *t = kTypeDefaults;
    t->additive = additive;
    std::memcpy(&t->colour[3], kept, sizeof kept);
}

void ParticleType_Destroy(int32_t id) {
    CPartType* t = ParticleType_Get(id);
    if (!t) return;
    Effect_ForgetType(id);
    s_MainTypes[id] = nullptr;
    FreeRecordLater(t);
    s_TypeFirstFree = std::min(s_TypeFirstFree, id);
}

#define WITH_TYPE(id)                \
    CPartType* t = ParticleType_Get(id); \
    if (!t) return

void ParticleType_Shape(int32_t id, int32_t shape) {
    WITH_TYPE(id);
    // The drawing picks a shape's texture by it: a value outside the shapes changes nothing.
    if (shape < 0 || shape >= PARTICLE_SHAPE_COUNT) return;
    t->shape = shape;
    t->sprite = -1;
}
void ParticleType_Sprite(int32_t id, int32_t sprite, bool animate, bool stretch, bool random) {
    WITH_TYPE(id);
    t->sprite = sprite;
    t->animate = animate, t->stretch = stretch, t->randomImage = random;
}
void ParticleType_Size(int32_t id, float min, float max, float increment, float wiggle) {
    WITH_TYPE(id);
    t->sizeMin = min, t->sizeMax = max, t->sizeIncrement = increment, t->sizeWiggle = wiggle;
}
void ParticleType_Scale(int32_t id, float x, float y) {
    WITH_TYPE(id);
    t->xScale = x, t->yScale = y;
}
void ParticleType_Life(int32_t id, int32_t min, int32_t max) {
    WITH_TYPE(id);
    t->lifeMin = min, t->lifeMax = max;
}
void ParticleType_Step(int32_t id, int32_t number, int32_t type) {
    WITH_TYPE(id);
    t->stepNumber = number, t->stepType = type;
}
void ParticleType_Death(int32_t id, int32_t number, int32_t type) {
    WITH_TYPE(id);
    t->deathNumber = number, t->deathType = type;
}
void ParticleType_Speed(int32_t id, float min, float max, float increment, float wiggle) {
    WITH_TYPE(id);
    t->speedMin = min, t->speedMax = max, t->speedIncrement = increment, t->speedWiggle = wiggle;
}
void ParticleType_Direction(int32_t id, float min, float max, float increment, float wiggle) {
    WITH_TYPE(id);
    t->directionMin = min, t->directionMax = max, t->directionIncrement = increment, t->directionWiggle = wiggle;
}
void ParticleType_Orientation(int32_t id, float min, float max, float increment, float wiggle, bool relative) {
    WITH_TYPE(id);
    t->orientationMin = min, t->orientationMax = max, t->orientationIncrement = increment;
    t->orientationWiggle = wiggle, t->orientationRelative = relative;
}
void ParticleType_Gravity(int32_t id, float amount, float direction) {
    WITH_TYPE(id);
    t->gravityAmount = amount, t->gravityDirection = direction;
}
void ParticleType_Colour(int32_t id, int32_t mode, const int32_t* values, int32_t valueCount) {
    WITH_TYPE(id);
    t->colourMode = mode;
    for (int32_t i = 0; i < valueCount && i < 6; ++i) t->colour[i] = values[i];
}
void ParticleType_Alpha1(int32_t id, float a) {
    WITH_TYPE(id);
    t->alphaStart = t->alphaMiddle = t->alphaEnd = a;
}
void ParticleType_Alpha2(int32_t id, float start, float end) {
    WITH_TYPE(id);
    t->alphaStart = start, t->alphaMiddle = (start + end) / 2, t->alphaEnd = end;
}
void ParticleType_Alpha3(int32_t id, float start, float middle, float end) {
    WITH_TYPE(id);
    t->alphaStart = start, t->alphaMiddle = middle, t->alphaEnd = end;
}
void ParticleType_Blend(int32_t id, bool additive) {
    WITH_TYPE(id);
    t->additive = additive;
}
#undef WITH_TYPE

// ---- Systems ----

int32_t ParticleSystem_Create(int32_t layerId, bool persistent) {
    // The element comes first: a layer that is not there makes no system.
    int32_t element = -1;
    bool onLayer = false;
    float layerDepth = 0;
    if (!ParticleSystem_MakeElement(layerId, &element, &onLayer, &layerDepth)) return -1;
    const int32_t id = TakeSlot(s_Systems, s_SystemLength, s_SystemCapacity, s_SystemFirstFree);
    if (id < 0) return -1;  // memory ran out; the element made above stays bound to no system
    auto* s = static_cast<CPartSystem*>(MM_AllocZero(sizeof(CPartSystem)));
    SetSystemDefaults(s);
    s->elementId = element;
    s->destroyAtRoomEnd = !persistent;
    if (onLayer) s->depth = layerDepth;
    s_Systems[id] = s;
    ParticleSystem_BindElement(id);
    return id;
}

CPartSystem* ParticleSystem_Get(int32_t id) { return System(id); }
bool ParticleSystem_Exists(int32_t id) { return System(id) != nullptr; }

void ParticleSystem_Clear(int32_t id, bool reattach) {
    CPartSystem* s = System(id);
    if (!s) return;
    ClearSystem(s);
    if (reattach) ParticleSystem_Reattach(id);
}

void ParticleSystem_Destroy(int32_t id) {
    CPartSystem* s = System(id);
    if (!s) return;
    ClearSystem(s);
    ParticleSystem_RemoveElement(id);
    // Nothing that names the slot may outlive the system: the next system made there is another.
    Run_ForgetParticleSystem(id);
    ParticleSystem_ForgetLayerName(id);
    Effect_ForgetSystem(id);
    s_Systems[id] = nullptr;
    FreeRecordLater(s);
    s_SystemFirstFree = std::min(s_SystemFirstFree, id);
}

void ParticleSystem_DrawOrder(int32_t id, bool oldToNew) {
    if (CPartSystem* s = System(id)) s->drawOldToNew = oldToNew;
}
void ParticleSystem_Depth(int32_t id, float depth) {
    CPartSystem* s = System(id);
    if (!s) return;
    s->depth = depth;
    Run_QueueParticleRelayer(id);
}
void ParticleSystem_Position(int32_t id, float x, float y) {
    if (CPartSystem* s = System(id)) s->x = x, s->y = y;
}
void ParticleSystem_AutomaticUpdate(int32_t id, bool on) {
    if (CPartSystem* s = System(id)) s->automaticUpdate = on;
}
void ParticleSystem_AutomaticDraw(int32_t id, bool on) {
    if (CPartSystem* s = System(id)) s->automaticDraw = on;
}

void ParticleSystem_Update(int32_t id) {
    CPartSystem* s = System(id);
    if (!s) return;
    s_CutNamed = false;
    // Pass 1 visits the particles present at its start and those they spawn; what those spawn in
    // turn waits for the next update, so no chain of spawns (a type dying into itself, two types
    // stepping into each other) keeps the pass from ending. Each of the two rounds packs out its dead
    // as it ends, so their slots go to the round's spawns (a full system dying into as many keeps
    // them all), and an error raised by a step spawn ends it with the dead already packed out, so
    // none is visited (and spawns) twice.
    const int32_t firstSpawn = RunRound(s, 0, s->count);
    RunRound(s, firstSpawn, s->count);
    // Motion, then size, colour and alpha: neither reads what the other writes, and neither draws a
    // random number (a colour is drawn once, at creation; a spawn of a spawn, not aged yet, keeps it),
    // so one walk does both.
    const int32_t count = s->count;
    Gravity gravity;
    for (int32_t i = 0; i < count; ++i) {
        CParticle* p = &s->particles[i];
        if (const CPartType* t = ParticleType_Get(p->type)) {
            Move(p, t, gravity);
            Fade(p, t);
        }
    }
    for (int32_t e = 0; e < s->emitterCount; ++e) {
        const CPartEmitter em = s->emitters[e];
        if (em.inUse && em.streamNumber != 0) BurstFrom(s, &em, em.type, em.streamNumber, "part_system_update");
    }
}

void ParticleSystem_UpdateAll() {
    // A system destroyed or created while the update raised is seen through the table each time.
    for (int32_t id = 0; id < s_SystemLength; ++id) {
        const CPartSystem* s = s_Systems[id];
        if (s && s->automaticUpdate) ParticleSystem_Update(id);
    }
}

// ---- Particles and emitters ----

void ParticleSystem_CreateParticles(int32_t system, int32_t type, int32_t number, float x, float y) {
    CPartSystem* s = System(system);
    if (!s) {
        ConsoleChannel.Printf("part_particles_create :: particle system does not exist!\n");
        return;
    }
    if (!ParticleType_Exists(type)) {
        ConsoleChannel.Printf("part_particles_create :: particle type does not exist!\n");
        return;
    }
    s_CutNamed = false;
    Append(s, type, number, x, y, "part_particles_create");
}

void ParticleSystem_CreateParticlesColour(int32_t system, int32_t type, int32_t colour, int32_t number, float x,
                                          float y) {
    CPartSystem* s = System(system);
    const int32_t before = s ? s->count : 0;
    ParticleSystem_CreateParticles(system, type, number, x, y);
    if (!s) return;
    for (int32_t i = before; i < s->count; ++i) s->particles[i].colour = colour;
}

void ParticleSystem_ClearParticles(int32_t system) {
    if (CPartSystem* s = System(system)) FreeParticles(s);
}

int32_t ParticleSystem_ParticleCount(int32_t system) {
    const CPartSystem* s = System(system);
    return s ? s->count : 0;
}

int32_t ParticleEmitter_Create(int32_t system) {
    CPartSystem* s = System(system);
    if (!s) return -1;
    // The lowest slot not in use, the walk starting at the lowest that may be free.
    int32_t e = s->emitterFirstFree;
    while (e < s->emitterCount && s->emitters[e].inUse) ++e;
    if (e == s->emitterCount) {
        if (e == s->emitterCapacity) {
            // A new array, the old one freed through the guard: a built-in below the script that
            // made this emitter may hold one of the old array's.
            const int32_t capacity = Grown(s->emitterCapacity, e + 1);
            auto* grown = static_cast<CPartEmitter*>(MM_Alloc(sizeof(CPartEmitter) * size_t(capacity)));
            if (s->emitterCount > 0) std::memcpy(grown, s->emitters, sizeof(CPartEmitter) * size_t(s->emitterCount));
            Guard_Free(s->emitters);
            s->emitters = grown;
            s->emitterCapacity = capacity;
        }
        ++s->emitterCount;
    }
    s->emitterFirstFree = e + 1;
    std::memset(&s->emitters[e], 0, sizeof(CPartEmitter));
    s->emitters[e].inUse = 1;
    ++s_EmitterTotal;
    return e;
}

void ParticleEmitter_Destroy(int32_t system, int32_t emitter) {
    // Only an emitter in use leaves the total: destroying one twice must not count it twice.
    if (CPartEmitter* e = Emitter(System(system), emitter)) {
        e->inUse = 0;
        --s_EmitterTotal;
        CPartSystem* s = System(system);
        s->emitterFirstFree = std::min(s->emitterFirstFree, emitter);
    }
}

void ParticleEmitter_DestroyAll(int32_t system) {
    if (CPartSystem* s = System(system)) FreeEmitters(s);
}

bool ParticleEmitter_Exists(int32_t system, int32_t emitter) { return Emitter(System(system), emitter) != nullptr; }

void ParticleEmitter_Clear(int32_t system, int32_t emitter) {
    if (CPartEmitter* e = Emitter(System(system), emitter)) {
        std::memset(e, 0, sizeof *e);
        e->inUse = 1;
    }
}

void ParticleEmitter_Region(int32_t system, int32_t emitter, float xMin, float xMax, float yMin, float yMax,
                            int32_t shape, int32_t distribution) {
    if (CPartEmitter* e = Emitter(System(system), emitter)) {
        e->xMin = xMin, e->xMax = xMax, e->yMin = yMin, e->yMax = yMax;
        e->shape = shape, e->distribution = distribution;
    }
}

void ParticleEmitter_Burst(int32_t system, int32_t emitter, int32_t type, int32_t number) {
    CPartSystem* s = System(system);
    const CPartEmitter* e = Emitter(s, emitter);
    if (!e) return;
    const CPartEmitter region = *e;
    s_CutNamed = false;
    BurstFrom(s, &region, type, number, "part_emitter_burst");
}

void ParticleEmitter_Stream(int32_t system, int32_t emitter, int32_t type, int32_t number) {
    CPartSystem* s = System(system);
    if (!s) {
        ConsoleChannel.Printf("part_emitter_stream :: particle system does not exist!\n");
        return;
    }
    // A negative index is out of range as much as one past the slots.
    if (emitter < 0 || emitter >= s->emitterCount) {
        ConsoleChannel.Printf("part_emitter_stream :: specified emitter does not exist\n");
        return;
    }
    s->emitters[emitter].type = type;
    s->emitters[emitter].streamNumber = number;
}

float Particle_RandomRange(int32_t distribution, float min, float max) {
    if (!(max - min > 0)) return min;
    if (distribution != 1 && distribution != 2) return float(Uniform(min, max));
    double d;
    do {
        d = (Random_Real(1) - 0.5) * 6;
    } while (!(Random_Real(1) < std::exp(-d * d / 2)));
    if (distribution == 1) return float(double(min) + double(max - min) * (d + 3) / 6);
    const double folded = d < 0 ? d + 6 : d;
    return float(double(min) + double(max - min) * folded / 6);
}

// ---- Debug counts ----

namespace {
template <class T>
int32_t Usage(T* const* table, int32_t length, int32_t* highest, int32_t* allocated) {
    int32_t inUse = 0, top = -1;
    for (int32_t i = 0; i < length; ++i)
        if (table[i]) ++inUse, top = i;
    if (highest) *highest = top;
    if (allocated) *allocated = length;
    return inUse;
}
}  // namespace

int32_t ParticleType_Count(int32_t* highest, int32_t* length) {
    return Usage(s_MainTypes, s_TypeLength, highest, length);
}
int32_t ParticleSystem_Count(int32_t* highest, int32_t* length) {
    return Usage(s_Systems, s_SystemLength, highest, length);
}
int32_t ParticleEmitter_Total() { return s_EmitterTotal; }
int32_t ParticleType_GetUsage(int32_t* highest, int32_t* count) { return ParticleType_Count(highest, count); }
int32_t ParticleSystem_GetUsage(int32_t* highest, int32_t* count) { return ParticleSystem_Count(highest, count); }
int32_t ParticleEmitter_GetCount() { return s_EmitterTotal; }

// ---- Start-up and shutdown ----

void Particle_FreeAll() {
    Effect_Reset();
    ParticleSystem_FreeLayerNames();
    ParticleShapes_FreeTextures();
    for (int32_t i = 0; i < s_SystemLength; ++i)
        if (CPartSystem* s = s_Systems[i]) {
            Run_ForgetParticleSystem(i);
            FreeParticles(s);
            FreeEmitters(s);
            Guard_Free(s);
        }
    for (int32_t i = 0; i < s_TypeLength; ++i) Guard_Free(s_MainTypes[i]);
    MM_Free(s_Systems);
    MM_Free(s_MainTypes);
    s_Systems = nullptr;
    s_MainTypes = nullptr;
    s_SystemLength = s_TypeLength = 0;
    s_SystemCapacity = s_TypeCapacity = 0;
    s_SystemFirstFree = s_TypeFirstFree = 0;
    s_EmitterTotal = 0;
}

void Particle_Reset() { Particle_FreeAll(); }
