// A world's particles as scripts see them: single particles by index, groups built with begin,
// shape and end and kept in the world's group table, deletion by region, flags, exports into a
// buffer, the system's settings and the drawing of particles with a sprite frame.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Physics/Physics_World.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"

namespace {

// Turns metres back into pixels for values leaving the particle system: a scale of 0.5 gives 2. A
// scale of 0 gives 0, so positions and sizes read as 0 rather than infinity.
float ParticlesInv(const PhysicsWorld* w) { return w->m_pixelToMetre != 0 ? 1.0f / w->m_pixelToMetre : 0.0f; }

}  // namespace

// The colour holds red in its low byte, then green, then blue, and alpha runs from 0 to 1. The
// fraction is cut off: alpha 0.5 gives 127.5, stored as 127.
ParticleColour Physics_ParticleColour(int32_t colour, float alpha) {
    const float a = alpha * 255.0f;
    // The int conversion is defined only inside the int range; NaN fails the test too.
    const int32_t whole = (a > -2147483648.0f && a < 2147483648.0f) ? int32_t(a) : 0;
    // Alpha keeps the low byte of the whole number and is not clamped: 2.0 gives 510, stored as
    // 254. DrawParticlesExt clamps its own alpha instead.
    return ParticleColour{uint8_t(colour & 0xFF), uint8_t((colour >> 8) & 0xFF), uint8_t((colour >> 16) & 0xFF),
                          uint8_t(uint32_t(whole) & 0xFFu)};
}

// Runs at the end of Init, since the system is built on m_pWorld. Both constructors come through
// here, so a copied world starts with an empty group table.
void PhysicsWorld::InitParticles() {
    m_pParticles = new ParticleSystem(m_pWorld);
    // Set before the listener is handed over, because GroupGone reaches the table through this
    // pointer.
    m_groupListener.world = this;
    m_pParticles->SetGroupListener(&m_groupListener);
    m_groupDef = PhysicsParticleGroupPending{};
    m_pParticleGroups = nullptr;
    m_particleGroupCount = 0;
}

// The destructor calls this first, while the library world the system was built on still exists.
void PhysicsWorld::FreeParticles() {
    for (int32_t i = 0; i < m_particleGroupCount; ++i) {
        if (m_pParticleGroups[i]) m_pParticles->DestroyGroupParticles(m_pParticleGroups[i]);
        m_pParticleGroups[i] = nullptr;
    }
    MM_Free(m_pParticleGroups);
    m_pParticleGroups = nullptr;
    // Zeroed before the system is deleted: a group reported gone during the delete then finds no
    // slots to scan, and the freed table is not touched.
    m_particleGroupCount = 0;
    delete m_pParticles;
    m_pParticles = nullptr;
}

// A group the system frees by itself leaves the table.
void PhysicsWorld::GroupListener::GroupGone(ParticleGroup* group) {
    // The slot is emptied, not closed up, so the indices of the other groups stay as scripts know
    // them. EndParticleGroup fills such slots again.
    for (int32_t i = 0; i < world->m_particleGroupCount; ++i)
        if (world->m_pParticleGroups[i] == group) world->m_pParticleGroups[i] = nullptr;
}

// Gives null both for an index outside the table and for an emptied slot. The group methods below
// lean on this: setters then do nothing and getters return 0.
ParticleGroup* PhysicsWorld::ParticleGroupAt(int32_t index) const {
    return index >= 0 && index < m_particleGroupCount ? m_pParticleGroups[index] : nullptr;
}

// Position and velocity come in pixels and are stored in metres. Returns the index the system
// gives the particle.
int32_t PhysicsWorld::CreateParticle(uint32_t flags, float x, float y, float vx, float vy, int32_t colour,
                                     float alpha, int32_t category) {
    const float s = m_pixelToMetre;
    ParticleDef d;
    d.flags = flags;
    d.position = b2Vec2(x * s, y * s);
    d.velocity = b2Vec2(vx * s, vy * s);
    d.colour = Physics_ParticleColour(colour, alpha);
    // The category travels as the particle's user data, where SetParticleCategoryFlags, the export
    // and the drawing filter read it back.
    d.userData = intptr_t(category);
    return m_pParticles->CreateParticle(d);
}

void PhysicsWorld::DeleteParticle(int32_t index) { m_pParticles->DestroyParticle(index); }

// Only fills the pending definition; EndParticleGroup makes the group. The pending shape is not
// touched here, so one set for an earlier group holds until a shape call replaces it.
void PhysicsWorld::BeginParticleGroup(uint32_t flags, uint32_t groupFlags, float x, float y, float angle, float vx,
                                      float vy, float angularVelocity, int32_t colour, float alpha, float strength,
                                      int32_t category) {
    const float s = m_pixelToMetre;
    ParticleGroupDef& d = m_groupDef.def;
    d.flags = flags;
    d.groupFlags = groupFlags;
    d.position = b2Vec2(x * s, y * s);
    // Degrees become radians with the sign turned: 90 gives about -1.571. The angular velocity
    // below is converted with its sign kept.
    d.angle = angle * -b2_pi / 180.0f;
    d.linearVelocity = b2Vec2(vx * s, vy * s);
    d.angularVelocity = angularVelocity * b2_pi / 180.0f;
    d.colour = Physics_ParticleColour(colour, alpha);
    d.strength = strength;
    // Lets the system free the group by itself once it is empty; GroupGone then clears its slot.
    d.destroyAutomatically = true;
    d.userData = intptr_t(category);
}

// The sign of the radius is dropped, so -8 and 8 give the same circle. With this shape pending,
// AddParticleGroupPoint ignores its points.
void PhysicsWorld::SetParticleGroupCircle(float radius) {
    m_groupDef.shape = PHYSICS_SHAPE_CIRCLE;
    m_groupDef.pointCount = 0;
    m_groupDef.radius = std::fabs(radius * m_pixelToMetre);
}

// The sizes are half extents around the group's position: w = 10 at a scale of 0.1 spans -1 to 1
// metre, which is 20 pixels across.
void PhysicsWorld::SetParticleGroupBox(float w, float h) {
    // A side of 0 would leave a polygon without area, which MakePolygon refuses, so it becomes one
    // pixel before scaling.
    if (w == 0) w = 1;
    if (h == 0) h = 1;
    w *= m_pixelToMetre, h *= m_pixelToMetre;
    m_groupDef.shape = PHYSICS_SHAPE_POLYGON;
    // The shape is an ordinary polygon from here on: points added later join these four corners
    // until the limit is reached.
    m_groupDef.pointCount = 4;
    m_groupDef.points[0] = b2Vec2(-w, -h);
    m_groupDef.points[1] = b2Vec2(w, -h);
    m_groupDef.points[2] = b2Vec2(w, h);
    m_groupDef.points[3] = b2Vec2(-w, h);
}

// Starts an empty outline. At least three AddParticleGroupPoint calls must follow, or
// EndParticleGroup reports an error and returns -1.
void PhysicsWorld::SetParticleGroupPolygon() {
    m_groupDef.shape = PHYSICS_SHAPE_POLYGON;
    m_groupDef.pointCount = 0;
}

void PhysicsWorld::AddParticleGroupPoint(float x, float y) {
    // Points past the library's limit are dropped silently. This bound is what keeps MakePolygon's
    // fixed hull array large enough.
    if (m_groupDef.shape != PHYSICS_SHAPE_POLYGON || m_groupDef.pointCount >= b2_maxPolygonVertices) return;
    m_groupDef.points[m_groupDef.pointCount++] = b2Vec2(x * m_pixelToMetre, y * m_pixelToMetre);
}

namespace {

// The polygon the library would build from the points, or false with its check reported.
bool MakePolygon(const b2Vec2* points, int32_t count, b2PolygonShape* out) {
    // Only the lower bound is tested, whatever the message says. Callers must keep count within
    // b2_maxPolygonVertices, as AddParticleGroupPoint and the clamp in DeleteParticlesInPolygon
    // do.
    if (!Physics_Check(count >= 3, L"3 <= count && count <= b2_maxPolygonVertices")) return false;
    for (int32_t i = 0; i < count; ++i)
        if (!Physics_Check(std::isfinite(points[i].x) && std::isfinite(points[i].y), L"b2IsValid(vertex)"))
            return false;
    b2Vec2 hull[b2_maxPolygonVertices];
    const int32_t m = Physics_Hull(points, count, hull);
    // Points that coincide or lie on one line can pass the count test and still leave fewer than
    // three hull corners.
    if (!Physics_Check(m >= 3, L"n >= 3")) return false;
    // The library divides by the area to find the centroid, so a sliver has to be turned away
    // before Set.
    if (!Physics_Check(Physics_PolygonArea(hull, m) > 2 * b2_epsilon, L"area > b2_epsilon")) return false;
    out->Set(hull, m);
    return true;
}

}  // namespace

// Returns the group's slot in the table, which scripts use as its index, or -1 on failure. The
// pending definition is read and not cleared, so a second call makes another group from the same
// settings.
int32_t PhysicsWorld::EndParticleGroup() {
    const PhysicsParticleGroupPending& p = m_groupDef;
    const ParticleGroupDef& d = p.def;
    b2CircleShape circle;
    b2PolygonShape polygon;
    const b2Shape* shape = nullptr;
    if (p.shape == PHYSICS_SHAPE_POLYGON) {
        // A bad outline leaves before the table is looked at, so nothing has changed.
        if (!MakePolygon(p.points, p.pointCount, &polygon)) return -1;
        shape = &polygon;
    } else if (p.shape == PHYSICS_SHAPE_CIRCLE) {
        circle.m_radius = p.radius;
        shape = &circle;
    }
    // A slot for the group first: a full table past its bound refuses before any particle is made.
    int32_t slot = -1;
    // The lowest empty slot is taken, so the index of a deleted group can later name a new one.
    for (int32_t i = 0; i < m_particleGroupCount && slot < 0; ++i)
        if (!m_pParticleGroups[i]) slot = i;
    if (slot < 0) {
        // Grows by about half, always by at least one: 0, 1, 3, 6, 10. The sum is made in 64 bits
        // so that tripling the count cannot overflow before the bound is tested.
        const int64_t n = m_particleGroupCount, grown = (n * 3 + 3) / 2;
        if (grown > kMaxParticleGroups) {
            ConsoleChannel.Printf("physics_particle_group_end: more than %d particle groups\n", kMaxParticleGroups);
            return -1;
        }
        // Zeroed memory makes the added slots null, which is what marks them free.
        auto* table = static_cast<ParticleGroup**>(MM_AllocZero(sizeof(ParticleGroup*) * size_t(grown)));
        // The old table is still in place here, so a failed allocation loses no groups.
        if (!table) return -1;
        if (m_pParticleGroups) std::memcpy(table, m_pParticleGroups, sizeof(ParticleGroup*) * size_t(n));
        MM_Free(m_pParticleGroups);
        m_pParticleGroups = table;
        m_particleGroupCount = int32_t(grown);
        // The first added slot sits just past the old entries.
        slot = int32_t(n);
    }
    ParticleGroup* g;
    if (shape) g = m_pParticles->CreateGroup(d, *shape);
    else {
        // No shape: an empty group, which the next step frees.
        b2CircleShape none;
        none.m_radius = 0;
        g = m_pParticles->CreateGroup(d, none);
    }
    m_pParticleGroups[slot] = g;
    return slot;
}

// The particles of the second group pass to the first, and the second index stops naming a group.
void PhysicsWorld::JoinParticleGroups(int32_t to, int32_t from) {
    ParticleGroup *a = ParticleGroupAt(to), *b = ParticleGroupAt(from);
    // A slot joined into itself would lose its group: nothing happens.
    if (!a || !b || a == b) return;
    m_pParticles->JoinGroups(a, b);
    m_pParticleGroups[from] = nullptr;
}

void PhysicsWorld::DeleteParticleGroup(int32_t index) {
    ParticleGroup* g = ParticleGroupAt(index);
    if (!g) return;
    m_pParticles->DestroyGroupParticles(g);
    // Emptied at once, so later calls with this index find no group even if the system frees it
    // only at a later step.
    m_pParticleGroups[index] = nullptr;
}

void PhysicsWorld::DeleteParticlesInCircle(float x, float y, float r) {
    const float s = m_pixelToMetre;
    m_pParticles->DestroyInCircle(b2Vec2(x * s, y * s), r * s);
}

void PhysicsWorld::DeleteParticlesInBox(float x, float y, float w, float h) {
    const float s = m_pixelToMetre;
    m_pParticles->DestroyInBox(b2Vec2(x * s, y * s), w * s, h * s);
}

// Points are x, y pairs in pixels. Pairs past the library's limit are ignored, and a negative
// count becomes 0, which MakePolygon reports and refuses, so nothing is deleted.
void PhysicsWorld::DeleteParticlesInPolygon(const float* points, int32_t pairCount) {
    const int32_t n = std::clamp(pairCount, 0, b2_maxPolygonVertices);
    b2Vec2 v[b2_maxPolygonVertices];
    for (int32_t i = 0; i < n; ++i) v[i] = b2Vec2(points[2 * i] * m_pixelToMetre, points[2 * i + 1] * m_pixelToMetre);
    b2PolygonShape polygon;
    if (MakePolygon(v, n, &polygon)) m_pParticles->DestroyInPolygon(polygon);
}

void PhysicsWorld::SetParticleFlags(int32_t index, uint32_t flags) {
    // The new flags replace the old ones whole; a caller who wants to add one must pass the others
    // too.
    if (index >= 0 && index < m_pParticles->GetCount()) m_pParticles->Flags()[index] = flags;
}

void PhysicsWorld::SetParticleCategoryFlags(int32_t category, uint32_t flags) {
    const int32_t n = m_pParticles->GetCount();
    const intptr_t* user = m_pParticles->UserData();
    uint32_t* f = m_pParticles->Flags();
    // Category 0 stands for all particles, so particles stored with category 0 cannot be picked
    // out alone.
    for (int32_t i = 0; i < n; ++i)
        if (category == 0 || int32_t(user[i]) == category) f[i] = flags;
}

void PhysicsWorld::SetParticleGroupFlags(int32_t group, uint32_t flags) {
    if (ParticleGroup* g = ParticleGroupAt(group)) g->flags = flags;
}

uint32_t PhysicsWorld::GetParticleGroupFlags(int32_t group) const {
    const ParticleGroup* g = ParticleGroupAt(group);
    // A missing group reads as 0, the same as a group with no flags set.
    return g ? g->flags : 0;
}

// Writes the particles from first up to but not including end, one after another, each with its
// chosen fields in the fixed order below. A bad range writes nothing. So does a world with no
// particles, since first < count fails.
void PhysicsWorld::ExportParticles(IBuffer* buffer, uint32_t fields, int32_t first, int32_t end) const {
    const int32_t count = m_pParticles->GetCount();
    if (!buffer || !(first >= 0 && first < count && first <= end && end <= count)) return;
    const float inv = ParticlesInv(this);
    // Kept so that the position can be put back at the end and a script can read from where the
    // data begins.
    const int32_t start = buffer->m_position;
    const uint32_t* flags = m_pParticles->Flags();
    const b2Vec2* pos = m_pParticles->Positions();
    const b2Vec2* vel = m_pParticles->Velocities();
    const ParticleColour* col = m_pParticles->Colours();
    const intptr_t* user = m_pParticles->UserData();
    RValue v{};
    // The buffer takes its values as RValues, so each goes through one real. A double holds 32-bit
    // integers exactly, so flags and colours lose no bits.
    auto put = [&](int32_t type, double value) {
        RValue_SetReal(&v, value);
        buffer->Write(type, &v);
    };
    for (int32_t i = first; i < end; ++i) {
        if (fields & 1) put(5, double(flags[i]));
        if (fields & 2) put(8, double(pos[i].x * inv)), put(8, double(pos[i].y * inv));
        if (fields & 4) put(8, double(vel[i].x * inv)), put(8, double(vel[i].y * inv));
        // Alpha is the high byte, then red, green and blue: opaque red is 0xFFFF0000. Emit packs
        // red and blue the other way round for its vertices.
        if (fields & 8)
            put(5, double(uint32_t(col[i].a) << 24 | uint32_t(col[i].r) << 16 | uint32_t(col[i].g) << 8 | col[i].b));
        if (fields & 16) put(6, double(int32_t(user[i])));
    }
    buffer->Seek(0, start);
}

void PhysicsWorld::GetParticleData(IBuffer* buffer, uint32_t fields) const {
    ExportParticles(buffer, fields, 0, m_pParticles->GetCount());
}

void PhysicsWorld::GetParticleDataOne(int32_t index, IBuffer* buffer, uint32_t fields) const {
    // Tested before index + 1 is formed, so the largest int cannot overflow.
    if (index < 0 || index >= m_pParticles->GetCount()) return;
    ExportParticles(buffer, fields, index, index + 1);
}

void PhysicsWorld::GetParticleGroupData(int32_t group, IBuffer* buffer, uint32_t fields) const {
    // A group's particles lie side by side in the system's arrays, so first and count describe
    // them fully.
    if (const ParticleGroup* g = ParticleGroupAt(group)) ExportParticles(buffer, fields, g->first, g->first + g->count);
}

int32_t PhysicsWorld::GetParticleGroupCount(int32_t group) const {
    const ParticleGroup* g = ParticleGroupAt(group);
    return g ? g->count : 0;
}
// No pixel scale is applied here or to the inertia below: both stay in the system's own units.
float PhysicsWorld::GetParticleGroupMass(int32_t group) const {
    const ParticleGroup* g = ParticleGroupAt(group);
    return g ? g->GetMass() : 0.0f;
}
float PhysicsWorld::GetParticleGroupInertia(int32_t group) const {
    const ParticleGroup* g = ParticleGroupAt(group);
    return g ? g->GetInertia() : 0.0f;
}
// The centre is worked out from the particles, while GetParticleGroupX reads the origin of the
// group's transform; the two can differ.
float PhysicsWorld::GetParticleGroupCentreX(int32_t group) const {
    const ParticleGroup* g = ParticleGroupAt(group);
    return g ? g->GetCenter().x * ParticlesInv(this) : 0.0f;
}
float PhysicsWorld::GetParticleGroupCentreY(int32_t group) const {
    const ParticleGroup* g = ParticleGroupAt(group);
    return g ? g->GetCenter().y * ParticlesInv(this) : 0.0f;
}
float PhysicsWorld::GetParticleGroupVelX(int32_t group) const {
    const ParticleGroup* g = ParticleGroupAt(group);
    return g ? g->GetLinearVelocity().x * ParticlesInv(this) : 0.0f;
}
float PhysicsWorld::GetParticleGroupVelY(int32_t group) const {
    const ParticleGroup* g = ParticleGroupAt(group);
    return g ? g->GetLinearVelocity().y * ParticlesInv(this) : 0.0f;
}
float PhysicsWorld::GetParticleGroupAngularVelocity(int32_t group) const {
    const ParticleGroup* g = ParticleGroupAt(group);
    // Radians a second become degrees a second: pi gives 180.
    return g ? g->GetAngularVelocity() * 180.0f / b2_pi : 0.0f;
}
float PhysicsWorld::GetParticleGroupX(int32_t group) const {
    const ParticleGroup* g = ParticleGroupAt(group);
    return g ? g->transform.p.x * ParticlesInv(this) : 0.0f;
}
float PhysicsWorld::GetParticleGroupY(int32_t group) const {
    const ParticleGroup* g = ParticleGroupAt(group);
    return g ? g->transform.p.y * ParticlesInv(this) : 0.0f;
}
float PhysicsWorld::GetParticleGroupAngle(int32_t group) const {
    const ParticleGroup* g = ParticleGroupAt(group);
    return g ? g->transform.q.GetAngle() * 180.0f / b2_pi : 0.0f;
}

float PhysicsWorld::GetParticleRadius() const { return m_pParticles->GetRadius() * ParticlesInv(this); }

void PhysicsWorld::SetParticleRadius(float radius) {
    const float r = radius * m_pixelToMetre;
    // The test is on the scaled radius, so a zero pixel scale is refused as well as a zero,
    // negative or NaN radius. A refused value is reported and the old radius stays.
    if (Physics_Check(std::isfinite(r) && r > 0.0f, L"radius > 0.0f")) m_pParticles->SetRadius(r);
}

// ---- drawing ----

namespace {

// What Emit and the two draw methods need of one sprite frame: the texture, the edges of its
// rectangle there, and the crop, offset and origin in pixels.
struct Frame {
    const TexturePageEntry* entry;
    TextureObject* texture;
    float u0, v0, u1, v1;
    float width, height;  // the crop, 1 at least
    float xOffset, yOffset, xOrigin, yOrigin;
};

// The frame is filled in only after all lookups have succeeded. On false it is left unset and the
// callers draw nothing.
bool FrameOf(int32_t sprite, int32_t subImage, Frame* f) {
    CSprite* s = Sprite_Exists(sprite) ? Sprite_Get(sprite) : nullptr;
    if (!s || s->m_NumFrames <= 0) return false;
    int32_t frame = subImage % s->m_NumFrames;
    // The remainder keeps the sign of subImage: with 4 frames, -1 gives -1 and becomes frame 3.
    if (frame < 0) frame += s->m_NumFrames;
    const TexturePageEntry* e = s->Entry(frame);
    if (!e) return false;
    TexturePage* page = GR_Texture_Get(e->page, 0, 0, 0, 1);
    if (!page || !page->texture) return false;
    f->entry = e;
    f->texture = page->texture;
    // Page pixels become texture coordinates: x = 64 with a texel width of 1/256 gives 0.25.
    f->u0 = float(e->x) * page->texelWidth, f->v0 = float(e->y) * page->texelHeight;
    f->u1 = float(e->x + e->width) * page->texelWidth, f->v1 = float(e->y + e->height) * page->texelHeight;
    f->width = e->cropWidth != 0 ? float(e->cropWidth) : 1.0f;
    f->height = e->cropHeight != 0 ? float(e->cropHeight) : 1.0f;
    f->xOffset = float(e->xOffset), f->yOffset = float(e->yOffset);
    f->xOrigin = float(s->m_OriginX), f->yOrigin = float(s->m_OriginY);
    return true;
}

// A particle without flags passes any mask; others need one bit in common. Flags 4 pass mask 6 but
// not mask 3. Category 0 lets all categories through.
bool Drawn(uint32_t flags, intptr_t user, uint32_t mask, int32_t category) {
    return (flags == 0 || (mask & flags) != 0) && (category == 0 || int32_t(user) == category);
}

// Writes the quads of the drawn particles, as many to a batch as it holds; corner offsets (left,
// top, right, bottom) turned already when rotated, and one colour when single is set.
void Emit(const ParticleSystem* ps, float inv, uint32_t mask, int32_t category, const Frame& f, const b2Vec2 corner[4],
          bool single, uint32_t colour) {
    const int32_t n = ps->GetCount();
    const uint32_t* flags = const_cast<ParticleSystem*>(ps)->Flags();
    const intptr_t* user = ps->UserData();
    const b2Vec2* pos = ps->Positions();
    const ParticleColour* col = ps->Colours();
    int32_t total = 0;
    // Counted first, so that each batch can be asked for at exactly the size it will be filled to.
    for (int32_t i = 0; i < n; ++i) total += Drawn(flags[i], user[i], mask, category) ? 1 : 0;
    if (total == 0) return;
    const int32_t perBatch = GR_Batch_MaxVerts() / 6;
    // Two triangles to a quad, six vertices over four corners: top left, top right, bottom right,
    // then bottom right, bottom left, top left.
    static constexpr int kCorner[6] = {0, 1, 2, 2, 3, 0};
    // Listed in the same order as the corners, so one index picks both the position and its
    // texture coordinate.
    const float us[4] = {f.u0, f.u1, f.u1, f.u0}, vs[4] = {f.v0, f.v0, f.v1, f.v1};
    const float z = GR_DrawDepth;
    int32_t i = 0;
    while (total > 0) {
        const int32_t quads = std::min(total, perBatch);
        auto* v = static_cast<GR_Vertex24*>(GR_Batch_AllocVerts(4, f.texture, GR_LAYOUT_TEXTURED, quads * 6));
        // Without room the rest of the particles are left undrawn; batches already filled stand.
        if (!v) return;
        // i runs on from batch to batch while q counts only drawn particles. i needs no bound of
        // its own because total came from the same test over the same arrays; changing one test
        // without the other would run past the end.
        for (int32_t q = 0; q < quads; ++i) {
            if (!Drawn(flags[i], user[i], mask, category)) continue;
            const float x = pos[i].x * inv, y = pos[i].y * inv;
            const uint32_t c = single ? colour
                                      : (uint32_t(col[i].a) << 24 | uint32_t(col[i].b) << 16 |
                                         uint32_t(col[i].g) << 8 | uint32_t(col[i].r));
            for (int k = 0; k < 6; ++k) {
                const int m = kCorner[k];
                *v++ = GR_Vertex24{x + corner[m].x, y + corner[m].y, z, c, us[m], vs[m]};
            }
            ++q;
        }
        total -= quads;
    }
}

}  // namespace

void PhysicsWorld::DrawParticles(uint32_t typeMask, int32_t category, int32_t sprite, int32_t subImage) {
    Frame f;
    if (!FrameOf(sprite, subImage, &f)) return;
    // The crop's corner relative to the sprite's origin: an offset of 2 and an origin of 16 put
    // the left edge 14 pixels left of the particle.
    const float left = f.xOffset - f.xOrigin, top = f.yOffset - f.yOrigin;
    const b2Vec2 corner[4] = {{left, top}, {left + f.width, top}, {left + f.width, top + f.height},
                              {left, top + f.height}};
    Emit(m_pParticles, ParticlesInv(this), typeMask, category, f, corner, false, 0);
}

void PhysicsWorld::DrawParticlesExt(uint32_t typeMask, int32_t category, int32_t sprite, int32_t subImage,
                                    float xscale, float yscale, float angle, int32_t colour, float alpha) {
    Frame f;
    if (!FrameOf(sprite, subImage, &f)) return;
    // Scaling is about the origin: offset 2, origin 16 and xscale 2 give left = -28, and a width
    // of 10 gives right = -8. A negative scale mirrors the quad.
    const float left = -xscale * (f.xOrigin - f.xOffset), top = -yscale * (f.yOrigin - f.yOffset);
    const float right = left + f.width * xscale, bottom = top + f.height * yscale;
    b2Vec2 corner[4] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
    // The angle is in radians here. One this small is skipped, which leaves the corners exactly
    // square.
    if (std::fabs(angle) >= 0.001f) {
        const float c = std::cos(angle), s = std::sin(angle);
        // Corners are turned once for all particles. With y pointing down a positive angle turns
        // anticlockwise: a quarter turn takes (10, 0) to (0, -10).
        for (b2Vec2& o : corner) o = b2Vec2(o.x * c + o.y * s, -o.x * s + o.y * c);
    }
    float a = alpha * 255.0f;
    // Clamped to a byte: alpha 0.5 gives 127, 2 gives 255 and a negative value 0.
    const uint32_t byte = a >= 255.0f ? 255u : (a > 0 ? uint32_t(a) : 0u);  // NaN: 0
    // One colour covers all the quads, so the particles' own colours are not used. The top byte of
    // colour is masked off to make room for alpha.
    Emit(m_pParticles, ParticlesInv(this), typeMask, category, f, corner, true,
         byte << 24 | (uint32_t(colour) & 0xFFFFFFu));
}
