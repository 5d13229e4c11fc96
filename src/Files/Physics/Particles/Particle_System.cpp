// The particle simulation: a hash grid finds the neighbours within a diameter, and each step works
// on velocities (gravity, pressure, damping, the flags' forces, rigid groups moving as one body,
// solid groups kept apart, fixtures pushing particles out) before the particles move, at most one
// diameter a step, ray-cast against the fixtures so that none passes through a thin one.
#include "Files/Physics/Particles/Particle_System.h"

#include <algorithm>
#include <cmath>

#include "Platform/OutputChannel.h"

namespace {

// Strengths of the flags' forces, as fractions of the largest change a step allows.
constexpr float kPressure = 0.05f, kViscous = 0.25f, kPowder = 0.5f, kTensile = 0.2f, kSpring = 0.25f,
                kElastic = 0.25f, kEjection = 0.25f, kMaxWeight = 5.0f, kMinWeight = 1.0f;
// Grid points a group's shape may cover: past this the shape is refused (a huge shape would take
// minutes to scan even where it holds few particles).
constexpr int64_t kMaxGridPoints = int64_t(1) << 24;
constexpr int32_t kCellLimit = 1 << 29;
// The contact search is bounded for particles piled on one point (otherwise quadratic, and a million
// of them would keep over a hundred million contacts): each particle looks at no more than kMaxScan
// others in each of its two rows and keeps at most kMaxKept contacts of its own. A fluid at rest
// keeps two or three a particle.
constexpr size_t kMaxScan = 32;

bool Finite(b2Vec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }

int32_t Cell(float v, float size) {
    const float c = std::floor(v / size);
    if (!(c > -float(kCellLimit))) return -kCellLimit;  // NaN too
    if (c > float(kCellLimit)) return kCellLimit;
    return int32_t(c);
}

uint64_t Key(int32_t x, int32_t y) {
    return (uint64_t(uint32_t(y + 2 * kCellLimit)) << 32) | uint64_t(uint32_t(x + 2 * kCellLimit));
}

b2Vec2 Closest(b2Vec2 p, b2Vec2 a, b2Vec2 b) {
    const b2Vec2 e = b - a;
    const float l = b2Dot(e, e);
    float t = l > 0 ? b2Dot(p - a, e) / l : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    return a + t * e;
}

// Signed distance from p to the fixture's child shape (negative inside a polygon or circle) and the
// outward normal at the nearest point. False for shapes of no area and no edge.
bool Distance(const b2Fixture* f, int32_t child, b2Vec2 p, float* d, b2Vec2* n) {
    const b2Transform& xf = f->GetBody()->GetTransform();
    const b2Shape* shape = f->GetShape();
    switch (shape->GetType()) {
    case b2Shape::e_circle: {
        const auto* c = static_cast<const b2CircleShape*>(shape);
        const b2Vec2 centre = b2Mul(xf, c->m_p), r = p - centre;
        const float len = r.Length();
        *n = len > b2_epsilon ? (1.0f / len) * r : b2Vec2(0, -1);
        *d = len - c->m_radius;
        return true;
    }
    case b2Shape::e_polygon: {
        const auto* poly = static_cast<const b2PolygonShape*>(shape);
        if (poly->m_count < 3) return false;
        const b2Vec2 local = b2MulT(xf, p);
        float maxSep = -b2_maxFloat;
        int32_t edge = 0;
        for (int32_t i = 0; i < poly->m_count; ++i) {
            const float s = b2Dot(poly->m_normals[i], local - poly->m_vertices[i]);
            if (s > maxSep) maxSep = s, edge = i;
        }
        if (maxSep <= 0) {
            *d = maxSep;
            *n = b2Mul(xf.q, poly->m_normals[edge]);
            return true;
        }
        float best = b2_maxFloat;
        b2Vec2 nearest = local;
        for (int32_t i = 0; i < poly->m_count; ++i) {
            const b2Vec2 q = Closest(local, poly->m_vertices[i], poly->m_vertices[(i + 1) % poly->m_count]);
            const float dd = b2DistanceSquared(local, q);
            if (dd < best) best = dd, nearest = q;
        }
        const float len = std::sqrt(best);
        *d = len;
        *n = b2Mul(xf.q, len > b2_epsilon ? (1.0f / len) * (local - nearest) : poly->m_normals[edge]);
        return true;
    }
    case b2Shape::e_edge:
    case b2Shape::e_chain: {
        b2EdgeShape edge;
        if (shape->GetType() == b2Shape::e_edge) edge = *static_cast<const b2EdgeShape*>(shape);
        else static_cast<const b2ChainShape*>(shape)->GetChildEdge(&edge, child);
        const b2Vec2 a = b2Mul(xf, edge.m_vertex1), b = b2Mul(xf, edge.m_vertex2);
        const b2Vec2 q = Closest(p, a, b), r = p - q;
        const float len = r.Length();
        *d = len;
        if (len > b2_epsilon) *n = (1.0f / len) * r;
        else {
            const b2Vec2 e = b - a;
            *n = b2Vec2(e.y, -e.x);
            n->Normalize();
        }
        return true;
    }
    default:
        return false;
    }
}

bool Inside(const b2AABB& box, b2Vec2 p) {
    return p.x >= box.lowerBound.x && p.x <= box.upperBound.x && p.y >= box.lowerBound.y && p.y <= box.upperBound.y;
}

}  // namespace

// ---- groups ----

float ParticleGroup::GetMass() const { return float(count) * m_system->ParticleMass(); }

b2Vec2 ParticleGroup::GetCenter() const {
    if (count <= 0) return b2Vec2(0, 0);
    b2Vec2 c(0, 0);
    for (int32_t i = first; i < first + count; ++i) c += m_system->m_position[size_t(i)];
    return (1.0f / float(count)) * c;
}

b2Vec2 ParticleGroup::GetLinearVelocity() const {
    if (count <= 0) return b2Vec2(0, 0);
    b2Vec2 v(0, 0);
    for (int32_t i = first; i < first + count; ++i) v += m_system->m_velocity[size_t(i)];
    return (1.0f / float(count)) * v;
}

float ParticleGroup::GetInertia() const {
    const b2Vec2 c = GetCenter();
    float sum = 0;
    for (int32_t i = first; i < first + count; ++i) sum += (m_system->m_position[size_t(i)] - c).LengthSquared();
    return sum * m_system->ParticleMass();
}

float ParticleGroup::GetAngularVelocity() const {
    const b2Vec2 c = GetCenter(), v = GetLinearVelocity();
    float l = 0, inertia = 0;
    for (int32_t i = first; i < first + count; ++i) {
        const b2Vec2 r = m_system->m_position[size_t(i)] - c;
        l += b2Cross(r, m_system->m_velocity[size_t(i)] - v);
        inertia += r.LengthSquared();
    }
    return inertia > 0 ? l / inertia : 0.0f;
}

// ---- the system ----

ParticleSystem::~ParticleSystem() {
    for (ParticleGroup* g : m_groups) delete g;
}

bool ParticleSystem::SetRadius(float r) {
    if (!(r > 0) || !std::isfinite(r)) return false;
    m_radius = r;
    return true;
}

bool ParticleSystem::SetDensity(float d) {
    if (!std::isfinite(d) || d < 0) return false;
    m_density = d;
    return true;
}

bool ParticleSystem::SetDamping(float d) {
    if (!std::isfinite(d) || d < 0) return false;
    m_damping = d;
    return true;
}

bool ParticleSystem::SetGravityScale(float g) {
    if (!std::isfinite(g)) return false;
    m_gravityScale = g;
    return true;
}

bool ParticleSystem::Room() const {
    const int32_t limit = m_maxCount > 0 ? std::min(m_maxCount, kHardLimit) : kHardLimit;
    return GetCount() < limit;
}

int32_t ParticleSystem::Append(const ParticleDef& def, ParticleGroup* group) {
    if (!Room()) return -1;
    m_flags.push_back(def.flags);
    m_position.push_back(def.position);
    m_velocity.push_back(def.velocity);
    m_colour.push_back(def.colour);
    m_user.push_back(def.userData);
    m_group.push_back(group);
    return GetCount() - 1;
}

int32_t ParticleSystem::CreateParticle(const ParticleDef& def) { return Append(def, nullptr); }

void ParticleSystem::DestroyParticle(int32_t index) {
    if (index >= 0 && index < GetCount()) m_flags[size_t(index)] |= PARTICLE_ZOMBIE;
}

ParticleGroup* ParticleSystem::CreateGroup(const ParticleGroupDef& def, const b2Shape& shape) {
    auto* g = new ParticleGroup(this);
    g->first = GetCount();
    g->flags = def.groupFlags;
    g->transform.Set(def.position, def.angle);
    g->strength = def.strength;
    g->destroyAutomatically = def.destroyAutomatically;
    g->userData = def.userData;
    m_groups.push_back(g);
    const b2Transform xf = g->transform;
    b2AABB box;
    shape.ComputeAABB(&box, xf, 0);
    const float stride = Stride();
    const float x0 = std::floor(box.lowerBound.x / stride) * stride, y0 = std::floor(box.lowerBound.y / stride) * stride;
    const float nx = std::floor((box.upperBound.x - x0) / stride) + 1, ny = std::floor((box.upperBound.y - y0) / stride) + 1;
    if (!(nx >= 1 && ny >= 1 && nx * ny <= float(kMaxGridPoints))) {
        ConsoleChannel.Print("physics particle group: the shape is too large to fill, the group is empty\n");
        return g;
    }
    const int32_t cols = int32_t(nx), rows = int32_t(ny);
    for (int32_t row = 0; row < rows && Room(); ++row) {
        for (int32_t col = 0; col < cols; ++col) {
            const b2Vec2 p(x0 + float(col) * stride, y0 + float(row) * stride);
            if (!shape.TestPoint(xf, p)) continue;
            ParticleDef d;
            d.flags = def.flags;
            d.position = p;
            d.velocity = def.linearVelocity + b2Cross(def.angularVelocity, p - def.position);
            d.colour = def.colour;
            d.userData = def.userData;
            if (Append(d, g) < 0) break;
            ++g->count;
        }
    }
    if (def.flags & (PARTICLE_SPRING | PARTICLE_ELASTIC)) AddPairs(g->first, g->first + g->count);
    return g;
}

// Springs between neighbours of a new range, at their distance now. Only the range is searched: a
// search of every particle would make many small groups among many particles quadratic, and let
// other particles take a new particle's share of kept contacts.
void ParticleSystem::AddPairs(int32_t from, int32_t to) {
    std::vector<Contact> contacts;
    FindContacts(from, to, &contacts);
    for (const Contact& c : contacts) {
        if (!(m_flags[size_t(c.a)] & m_flags[size_t(c.b)] & (PARTICLE_SPRING | PARTICLE_ELASTIC))) continue;
        m_pairs.push_back({c.a, c.b, (m_position[size_t(c.b)] - m_position[size_t(c.a)]).Length()});
    }
}

void ParticleSystem::Reorder(const std::vector<int32_t>& order) {
    const size_t n = order.size();
    std::vector<int32_t> remap(m_flags.size(), -1);
    std::vector<uint32_t> flags(n);
    std::vector<b2Vec2> position(n), velocity(n);
    std::vector<ParticleColour> colour(n);
    std::vector<intptr_t> user(n);
    std::vector<ParticleGroup*> group(n);
    for (size_t k = 0; k < n; ++k) {
        const size_t i = size_t(order[k]);
        remap[i] = int32_t(k);
        flags[k] = m_flags[i], position[k] = m_position[i], velocity[k] = m_velocity[i];
        colour[k] = m_colour[i], user[k] = m_user[i], group[k] = m_group[i];
    }
    m_flags.swap(flags), m_position.swap(position), m_velocity.swap(velocity);
    m_colour.swap(colour), m_user.swap(user), m_group.swap(group);
    for (ParticleGroup* g : m_groups) g->count = 0, g->first = int32_t(n);
    for (size_t k = 0; k < n; ++k)
        if (ParticleGroup* g = m_group[k]) {
            if (g->count == 0) g->first = int32_t(k);
            ++g->count;
        }
    size_t kept = 0;
    for (const Pair& p : m_pairs) {
        const int32_t a = remap[size_t(p.a)], b = remap[size_t(p.b)];
        if (a >= 0 && b >= 0) m_pairs[kept++] = {a, b, p.rest};
    }
    m_pairs.resize(kept);
}

void ParticleSystem::JoinGroups(ParticleGroup* a, ParticleGroup* b) {
    if (!a || !b || a == b) return;
    const int32_t n = GetCount();
    std::vector<int32_t> order;
    order.reserve(size_t(n));
    auto appendB = [&] {
        for (int32_t i = b->first; i < b->first + b->count; ++i) order.push_back(i);
    };
    const int32_t lastOfA = a->count > 0 ? a->first + a->count - 1 : -1;
    for (int32_t i = 0; i < n; ++i) {
        if (m_group[size_t(i)] == b) continue;
        order.push_back(i);
        if (i == lastOfA) appendB();
    }
    if (lastOfA < 0) appendB();
    for (int32_t i = b->first; i < b->first + b->count; ++i) m_group[size_t(i)] = a;
    a->flags |= b->flags;
    Reorder(order);
    m_groups.erase(std::remove(m_groups.begin(), m_groups.end(), b), m_groups.end());
    delete b;
}

void ParticleSystem::DestroyGroupParticles(ParticleGroup* group) {
    if (!group) return;
    for (int32_t i = group->first; i < group->first + group->count; ++i) m_flags[size_t(i)] |= PARTICLE_ZOMBIE;
}

int32_t ParticleSystem::DestroyInCircle(b2Vec2 c, float r) {
    int32_t n = 0;
    for (int32_t i = 0; i < GetCount(); ++i)
        if (b2DistanceSquared(m_position[size_t(i)], c) < r * r && r > 0) m_flags[size_t(i)] |= PARTICLE_ZOMBIE, ++n;
    return n;
}

int32_t ParticleSystem::DestroyInBox(b2Vec2 c, float hw, float hh) {
    int32_t n = 0;
    for (int32_t i = 0; i < GetCount(); ++i) {
        const b2Vec2 d = m_position[size_t(i)] - c;
        if (std::fabs(d.x) < hw && std::fabs(d.y) < hh) m_flags[size_t(i)] |= PARTICLE_ZOMBIE, ++n;
    }
    return n;
}

int32_t ParticleSystem::DestroyInPolygon(const b2PolygonShape& polygon) {
    b2Transform xf;
    xf.SetIdentity();
    int32_t n = 0;
    for (int32_t i = 0; i < GetCount(); ++i)
        if (Finite(m_position[size_t(i)]) && polygon.TestPoint(xf, m_position[size_t(i)]))
            m_flags[size_t(i)] |= PARTICLE_ZOMBIE, ++n;
    return n;
}

void ParticleSystem::Compact() {
    bool any = false;
    for (uint32_t f : m_flags)
        if (f & PARTICLE_ZOMBIE) {
            any = true;
            break;
        }
    if (any) {
        std::vector<int32_t> order;
        order.reserve(m_flags.size());
        for (int32_t i = 0; i < GetCount(); ++i)
            if (!(m_flags[size_t(i)] & PARTICLE_ZOMBIE)) order.push_back(i);
        Reorder(order);
    }
    // Groups left empty go (a group made empty, by a shape too small to hold a particle, too).
    for (size_t k = 0; k < m_groups.size();) {
        ParticleGroup* g = m_groups[k];
        if (g->count == 0 && g->destroyAutomatically) {
            m_groups.erase(m_groups.begin() + std::ptrdiff_t(k));
            if (m_listener) m_listener->GroupGone(g);
            delete g;
            continue;
        }
        ++k;
    }
}

void ParticleSystem::FindContacts(int32_t from, int32_t to, std::vector<Contact>* out) const {
    out->clear();
    from = std::max(from, 0), to = std::min(to, GetCount());
    if (from >= to) return;
    const int32_t n = to - from;
    const float diameter = 2 * m_radius;
    struct Proxy {
        uint64_t key;
        int32_t i, x, y;
    };
    std::vector<Proxy> proxies(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) {
        const int32_t i = from + k;
        const b2Vec2 p = m_position[size_t(i)];
        const int32_t x = Cell(p.x, diameter), y = Cell(p.y, diameter);
        proxies[size_t(k)] = {Key(x, y), i, x, y};
    }
    std::sort(proxies.begin(), proxies.end(), [](const Proxy& a, const Proxy& b) { return a.key < b.key; });
    const float d2 = diameter * diameter;
    size_t kept = 0;  // of the particle being searched
    auto test = [&](int32_t a, int32_t b) {
        const b2Vec2 r = m_position[size_t(b)] - m_position[size_t(a)];
        const float dd = b2Dot(r, r);
        if (!(dd < d2)) return;
        const float len = std::sqrt(dd);
        Contact c{a, b, 1.0f - len / diameter, len > b2_epsilon ? (1.0f / len) * r : b2Vec2(1, 0)};
        out->push_back(c);
        ++kept;
    };
    for (size_t k = 0; k < proxies.size(); ++k) {
        const Proxy& p = proxies[k];
        kept = 0;
        const uint64_t rightEnd = Key(p.x + 1, p.y);
        const size_t rowEnd = std::min(proxies.size(), k + 1 + kMaxScan);
        for (size_t j = k + 1; j < rowEnd && proxies[j].key <= rightEnd && kept < kMaxKept; ++j)
            test(p.i, proxies[j].i);
        if (p.y >= kCellLimit || kept >= kMaxKept) continue;
        const uint64_t lo = Key(p.x - 1, p.y + 1), hi = Key(p.x + 1, p.y + 1);
        auto it = std::lower_bound(proxies.begin() + std::ptrdiff_t(k), proxies.end(), lo,
                                   [](const Proxy& a, uint64_t key) { return a.key < key; });
        for (size_t n = 0; it != proxies.end() && it->key <= hi && n < kMaxScan && kept < kMaxKept; ++it, ++n)
            test(p.i, it->i);
    }
}

void ParticleSystem::SolvePairs(float dt) {
    const int32_t n = GetCount();
    const float cv = 2 * m_radius / dt;
    m_weight.assign(size_t(n), 0.0f);
    for (const Contact& c : m_contacts) m_weight[size_t(c.a)] += c.w, m_weight[size_t(c.b)] += c.w;
    auto moves = [&](int32_t i) { return !(m_flags[size_t(i)] & PARTICLE_WALL); };
    auto apply = [&](const Contact& c, b2Vec2 dv) {  // dv pushes b along, a back
        const bool ma = moves(c.a), mb = moves(c.b);
        if (ma && mb) m_velocity[size_t(c.a)] -= dv, m_velocity[size_t(c.b)] += dv;
        else if (ma) m_velocity[size_t(c.a)] -= 2.0f * dv;
        else if (mb) m_velocity[size_t(c.b)] += 2.0f * dv;
    };
    for (const Contact& c : m_contacts) {
        const uint32_t fa = m_flags[size_t(c.a)], fb = m_flags[size_t(c.b)], both = fa | fb;
        const float ha = std::max(0.0f, std::min(m_weight[size_t(c.a)], kMaxWeight) - kMinWeight);
        const float hb = std::max(0.0f, std::min(m_weight[size_t(c.b)], kMaxWeight) - kMinWeight);
        apply(c, kPressure * cv * c.w * (ha + hb) * c.n);
        const b2Vec2 rv = m_velocity[size_t(c.b)] - m_velocity[size_t(c.a)];
        const float vn = b2Dot(rv, c.n);
        // Damping of approach: by the overlap, and at least half of a fast approach, shared equally.
        if (vn < 0) apply(c, -0.5f * std::max(m_damping * c.w, std::min(-m_damping * vn, 0.5f)) * vn * c.n);
        if (both & PARTICLE_VISCOUS) apply(c, -0.5f * kViscous * c.w * rv);
        if (both & PARTICLE_POWDER) apply(c, kPowder * cv * std::max(0.0f, c.w - 0.5f) * c.n);
        if ((fa & fb) & PARTICLE_TENSILE) apply(c, -kTensile * cv * c.w * (1 - c.w) * 0.1f * c.n);
        if ((fa & fb) & PARTICLE_COLOUR_MIXING) {
            ParticleColour &a = m_colour[size_t(c.a)], &b = m_colour[size_t(c.b)];
            auto mix = [](uint8_t& x, uint8_t& y) {
                const int32_t d = (int32_t(y) - int32_t(x)) / 4;
                x = uint8_t(int32_t(x) + d), y = uint8_t(int32_t(y) - d);
            };
            mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), mix(a.a, b.a);
        }
        const ParticleGroup *ga = m_group[size_t(c.a)], *gb = m_group[size_t(c.b)];
        if (ga != gb && ((ga && (ga->flags & PARTICLE_GROUP_SOLID)) || (gb && (gb->flags & PARTICLE_GROUP_SOLID))))
            apply(c, kEjection * cv * c.w * c.n);
    }
    for (const Pair& p : m_pairs) {
        const b2Vec2 d = m_position[size_t(p.b)] - m_position[size_t(p.a)];
        const float len = d.Length();
        if (!(len > b2_epsilon)) continue;
        const uint32_t f = m_flags[size_t(p.a)] | m_flags[size_t(p.b)];
        const float k = (f & PARTICLE_ELASTIC) ? kElastic : kSpring;
        const b2Vec2 dv = (k / dt * (p.rest - len) / len * 0.5f) * d;
        if (moves(p.a)) m_velocity[size_t(p.a)] -= dv;
        if (moves(p.b)) m_velocity[size_t(p.b)] += dv;
    }
}

void ParticleSystem::SolveRigid(float dt) {
    for (ParticleGroup* g : m_groups) {
        if (!(g->flags & PARTICLE_GROUP_RIGID) || g->count <= 0) continue;
        const b2Vec2 c = g->GetCenter(), v = g->GetLinearVelocity();
        const float w = g->GetAngularVelocity();
        if (!Finite(c) || !Finite(v) || !std::isfinite(w)) continue;
        for (int32_t i = g->first; i < g->first + g->count; ++i)
            if (!(m_flags[size_t(i)] & PARTICLE_WALL))
                m_velocity[size_t(i)] = v + b2Cross(w, m_position[size_t(i)] - c);
        // The group's transform follows the motion: turned about the centre, then carried along.
        const b2Rot turn(w * dt);
        const b2Vec2 p = c + dt * v + b2Mul(turn, g->transform.p - c);
        g->transform.Set(p, g->transform.q.GetAngle() + w * dt);
    }
}

void ParticleSystem::GatherBodies(float dt, std::vector<Body>* bodies) const {
    b2AABB all;
    bool any = false;
    for (const b2Vec2& p : m_position) {
        if (!Finite(p)) continue;
        if (!any) all.lowerBound = all.upperBound = p, any = true;
        else all.lowerBound = b2Min(all.lowerBound, p), all.upperBound = b2Max(all.upperBound, p);
    }
    if (!any) return;
    const float margin = 4 * m_radius;
    all.lowerBound -= b2Vec2(margin, margin);
    all.upperBound += b2Vec2(margin, margin);
    struct Query : b2QueryCallback {
        std::vector<Body>* out;
        float margin;
        bool ReportFixture(b2Fixture* f) override {
            if (f->IsSensor()) return true;
            for (int32_t c = 0; c < f->GetShape()->GetChildCount(); ++c) {
                b2AABB box;
                f->GetShape()->ComputeAABB(&box, f->GetBody()->GetTransform(), c);
                box.lowerBound -= b2Vec2(margin, margin);
                box.upperBound += b2Vec2(margin, margin);
                out->push_back({f, c, box});
            }
            return true;
        }
    } query;
    query.out = bodies;
    query.margin = margin;
    (void)dt;
    m_world->QueryAABB(&query, all);
}

// Fixtures hold particles off by a radius: the approach speed is cut so that the particle stops at
// its radius from the surface, and one inside is sent out; the friction cuts the sliding speed by the
// same amount. A dynamic body takes the opposite impulse.
void ParticleSystem::SolveBodies(float dt, const std::vector<Body>& bodies) {
    if (bodies.empty()) return;
    // A huge radius can make the mass overflow: an infinite mass takes none of the change (the body
    // takes it all); a mass of zero pushes nothing.
    const float mass = ParticleMass();
    const bool pushes = mass > 0;
    const float invMass = std::isinf(mass) ? 0.0f : 1.0f / mass;
    for (int32_t i = 0; i < GetCount(); ++i) {
        if (m_flags[size_t(i)] & PARTICLE_WALL) continue;
        const b2Vec2 p = m_position[size_t(i)];
        if (!Finite(p) || !Finite(m_velocity[size_t(i)])) continue;
        for (const Body& body : bodies) {
            if (!Inside(body.box, p)) continue;
            float d;
            b2Vec2 n;
            if (!Distance(body.fixture, body.child, p, &d, &n)) continue;
            b2Body* b = body.fixture->GetBody();
            b2Vec2& v = m_velocity[size_t(i)];
            const b2Vec2 bv = b->GetLinearVelocityFromWorldPoint(p);
            const b2Vec2 rel = v - bv;
            const float vn = b2Dot(rel, n);
            // Approach no faster than the gap allows. A particle inside is put back out by half its
            // depth (its position, not its speed: a push by speed would add energy at every wall);
            // one of a rigid group is sent out by speed, the group's motion carrying it.
            const ParticleGroup* group = m_group[size_t(i)];
            const bool rigid = group && (group->flags & PARTICLE_GROUP_RIGID);
            float target = (m_radius - d) / dt;
            if (target > 0) {
                if (rigid) target *= 0.5f;
                else {
                    m_position[size_t(i)] += (0.5f * (m_radius - d)) * n;
                    target = 0;
                }
            }
            if (!(vn < target)) continue;
            const float dvn = target - vn;
            b2Vec2 tangent = rel - vn * n;
            const float vt = tangent.Length();
            b2Vec2 dv = dvn * n;
            if (vt > b2_epsilon) {
                const float cut = std::min(vt, body.fixture->GetFriction() * dvn);
                dv -= (cut / vt) * tangent;
            }
            if (!Finite(dv)) continue;
            if (pushes && b->GetType() == b2_dynamicBody && b->GetMass() > 0) {
                // The effective mass of the pair along the normal shares the change.
                const b2Vec2 r = p - b->GetWorldCenter();
                const float rn = b2Cross(r, n);
                const float invBody = 1.0f / b->GetMass() + (b->GetInertia() > 0 ? rn * rn / b->GetInertia() : 0);
                const float invPair = invMass + invBody;
                if (!(invPair > 0) || !std::isfinite(invPair)) continue;
                const b2Vec2 impulse = (1.0f / invPair) * dv;
                dv *= invMass / invPair;
                // Nothing but a finite impulse goes into the library.
                if (!Finite(impulse) || !Finite(dv)) continue;
                b->ApplyLinearImpulse(-impulse, p, true);
            }
            v += dv;
        }
    }
}

void ParticleSystem::LimitVelocities(float dt) {
    const float most = 2 * m_radius / dt;
    for (b2Vec2& v : m_velocity) {
        if (!Finite(v)) {
            v.SetZero();
            continue;
        }
        const float speed = v.Length();
        if (speed > most && std::isfinite(speed)) v *= most / speed;
        else if (!std::isfinite(speed)) v.SetZero();
    }
}

void ParticleSystem::Move(float dt, const std::vector<Body>& bodies) {
    const float most = 2 * m_radius / dt;
    const int32_t n = GetCount();
    // The fraction of its move each particle makes before a fixture, and the fixture's normal there.
    std::vector<float> fraction(size_t(n), 1.0f);
    std::vector<b2Vec2> normal(size_t(n), b2Vec2(0, 0));
    for (int32_t i = 0; i < n; ++i) {
        b2Vec2& v = m_velocity[size_t(i)];
        if (m_flags[size_t(i)] & PARTICLE_WALL) {
            v.SetZero();
            fraction[size_t(i)] = 0;
            continue;
        }
        if (!Finite(v)) v.SetZero();
        const float speed = v.Length();
        if (speed > most) v *= most / speed;
        const b2Vec2 p = m_position[size_t(i)], to = p + dt * v;
        if (bodies.empty() || !Finite(p)) continue;
        b2AABB seg;
        seg.lowerBound = b2Min(p, to), seg.upperBound = b2Max(p, to);
        const b2RayCastInput in{p, to, 1.0f};
        for (const Body& body : bodies) {
            if (seg.lowerBound.x > body.box.upperBound.x || seg.upperBound.x < body.box.lowerBound.x ||
                seg.lowerBound.y > body.box.upperBound.y || seg.upperBound.y < body.box.lowerBound.y)
                continue;
            b2RayCastOutput out;
            if (body.fixture->RayCast(&out, in, body.child) && out.fraction < fraction[size_t(i)])
                fraction[size_t(i)] = out.fraction, normal[size_t(i)] = out.normal;
        }
    }
    // A rigid group moves as far as its first particle to reach a fixture, all of it together.
    for (const ParticleGroup* g : m_groups) {
        if (!(g->flags & PARTICLE_GROUP_RIGID) || g->count <= 0) continue;
        int32_t first = -1;
        for (int32_t i = g->first; i < g->first + g->count; ++i)
            if (!(m_flags[size_t(i)] & PARTICLE_WALL) && (first < 0 || fraction[size_t(i)] < fraction[size_t(first)]))
                first = i;
        if (first < 0 || fraction[size_t(first)] >= 1.0f) continue;
        const b2Vec2 hit = normal[size_t(first)];
        const float f = fraction[size_t(first)];
        for (int32_t i = g->first; i < g->first + g->count; ++i) {
            if (m_flags[size_t(i)] & PARTICLE_WALL) continue;
            m_position[size_t(i)] += (f * dt) * m_velocity[size_t(i)];
            b2Vec2& v = m_velocity[size_t(i)];
            const float vn = b2Dot(v, hit);
            if (vn < 0) v -= vn * hit;
            fraction[size_t(i)] = -1;  // moved
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        const float f = fraction[size_t(i)];
        if (f < 0) continue;
        b2Vec2& p = m_position[size_t(i)];
        b2Vec2& v = m_velocity[size_t(i)];
        if (f >= 1.0f) {
            p += dt * v;
            continue;
        }
        const b2Vec2 hit = normal[size_t(i)];
        p += (f * dt) * v;
        p += b2_linearSlop * hit;
        const float vn = b2Dot(v, hit);
        if (vn < 0) v -= vn * hit;
    }
}

void ParticleSystem::Step(float dt) {
    Compact();
    if (!(dt > 0) || GetCount() == 0) return;
    const b2Vec2 g = dt * m_gravityScale * m_world->GetGravity();
    for (int32_t i = 0; i < GetCount(); ++i)
        if (!(m_flags[size_t(i)] & PARTICLE_WALL)) m_velocity[size_t(i)] += g;
    FindContacts(0, GetCount(), &m_contacts);
    SolvePairs(dt);
    // The fixtures' push sees only finite speeds no faster than the move allows: what a particle
    // passes on to a dynamic body stays finite.
    LimitVelocities(dt);
    std::vector<Body> bodies;
    GatherBodies(dt, &bodies);
    SolveBodies(dt, bodies);
    SolveRigid(dt);
    Move(dt, bodies);
}
