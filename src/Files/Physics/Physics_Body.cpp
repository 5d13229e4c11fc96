// Fixtures (script-made templates of library fixtures), binding them to instances as bodies, and the
// operations on a body. Every check the library would make with an abort and that a script can
// reach is made here first and reported as a run-time error; the call is then skipped.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "Files/Code/Code_Debug.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Guard.h"
#include "Files/Object/Object_Class.h"
#include "Files/Physics/Physics_World.h"
#include "Files/Room/Room_Class.h"
#include "Files/Runner/Runner_GameData.h"
#include "Platform/FrameRateTimer.h"
#include "Platform/Instance.h"
#include "Platform/OutputChannel.h"

namespace {

// Allocated once and not deleted, so the table stays usable while other static objects are being
// destroyed at exit. It owns the fixtures in it; Delete and DeleteAll hand them to Guard_Destroy
// when they leave it.
std::unordered_map<int32_t, PhysicsFixture*>& Fixtures() {
    static auto* table = new std::unordered_map<int32_t, PhysicsFixture*>(1024);
    return *table;
}
// Incremented before use, so the first fixture gets id 1. DeleteAll leaves it running, so an id
// held from before does not come to mean a newer fixture.
int32_t s_lastFixtureId = 0;

bool Finite(float v) { return std::isfinite(v); }
bool Finite(b2Vec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }

const char* ObjectName(const CInstance* instance) {
    const char* name = Object_GetName(instance->objectIndex);
    return name ? name : "<undefined>";
}

// The library's polygon hull: points closer than half the linear slop are welded, then the hull is
// wrapped from the rightmost point. Returns the hull's point count (below 3: refused) into out.
int32_t Hull(const b2Vec2* in, int32_t count, b2Vec2* out) {
    // Room for the library's limit of vertices; the loop below stops there too, so further input
    // points are ignored.
    b2Vec2 ps[b2_maxPolygonVertices];
    int32_t n = 0;
    for (int32_t i = 0; i < count && i < b2_maxPolygonVertices; ++i) {
        // A point is compared with the kept points, not with the whole input, so the first of a
        // cluster survives and the result depends on the input order.
        bool unique = true;
        for (int32_t j = 0; j < n; ++j)
            if (b2DistanceSquared(in[i], ps[j]) < (0.5f * b2_linearSlop) * (0.5f * b2_linearSlop)) unique = false;
        if (unique) ps[n++] = in[i];
    }
    // The wrap needs a triangle at least. The caller gets the small count, and out is left
    // unwritten.
    if (n < 3) return n;
    int32_t i0 = 0;
    float x0 = ps[0].x;
    for (int32_t i = 1; i < n; ++i) {
        const float x = ps[i].x;
        // The rightmost point, the lower y winning a tie, is certain to be a corner of the hull.
        // Starting from an inner point, the wrap would not come back to its start.
        if (x > x0 || (x == x0 && ps[i].y < ps[i0].y)) i0 = i, x0 = x;
    }
    int32_t hull[b2_maxPolygonVertices];
    int32_t m = 0, ih = i0;
    for (;;) {
        if (m >= b2_maxPolygonVertices) return 0;  // no closed wrap (a non-finite point)
        hull[m] = ih;
        int32_t ie = 0;
        for (int32_t j = 1; j < n; ++j) {
            // The candidate may not be the current corner itself, as the edge r would have no
            // length and the cross products would tell nothing. The next point takes its place.
            if (ie == ih) {
                ie = j;
                continue;
            }
            const b2Vec2 r = ps[ie] - ps[hull[m]], v = ps[j] - ps[hull[m]];
            const float c = b2Cross(r, v);
            // A negative cross product puts j to the right of the line to the candidate, so j
            // takes over and the finished hull runs counter-clockwise. For the unit square the
            // start is (1,0); with candidate (0,0), r is (-1,0) and v to (1,1) is (0,1), giving
            // -1, so (1,1) is the next corner.
            if (c < 0.0f) ie = j;
            // Among points on one line the farthest wins, which drops points lying in the middle
            // of an edge.
            if (c == 0.0f && v.LengthSquared() > r.LengthSquared()) ie = j;
        }
        ++m;
        ih = ie;
        if (ie == i0) break;
    }
    for (int32_t i = 0; i < m; ++i) out[i] = ps[hull[i]];
    return m;
}

// The area the library computes for a polygon's mass and centroid (it refuses one at or below epsilon).
float PolygonArea(const b2Vec2* v, int32_t n) {
    // Sums a fan of triangles from v[0], so the result is signed: positive for counter-clockwise
    // points. For (0,0), (2,0), (2,1), (0,1) the two middle rounds add 1 each, giving 2; the first
    // and last add nothing because one of their edges has no length. Measuring from v[0] loses
    // less precision than measuring from the origin.
    float area = 0;
    for (int32_t i = 0; i < n; ++i) {
        const b2Vec2 e1 = v[i] - v[0], e2 = (i + 1 < n ? v[i + 1] : v[0]) - v[0];
        area += 0.5f * b2Cross(e1, e2);
    }
    return area;
}

PhysicsFilter* FilterOf(b2Fixture* f) { return reinterpret_cast<PhysicsFilter*>(f->GetUserData().pointer); }

void DestroyFixture(b2Body* body, b2Fixture* f) {
    // The pointer must be read out before the library frees f. The library does not own user data,
    // so the filter made with the fixture in MakeFixtures has to be deleted here.
    PhysicsFilter* filter = FilterOf(f);
    body->DestroyFixture(f);
    delete filter;
}

b2Vec2 Rotate(float x, float y, float a) { return b2Vec2(x * cosf(a) - y * sinf(a), x * sinf(a) + y * cosf(a)); }

}  // namespace

int32_t Physics_Hull(const b2Vec2* in, int32_t count, b2Vec2* out) { return Hull(in, count, out); }
float Physics_PolygonArea(const b2Vec2* v, int32_t n) { return PolygonArea(v, n); }

// ---- the mass the library will compute ----

bool PhysicsMassSum::Add(const b2Shape* shape, float density) {
    // A fixture of no density takes no part in the library's mass sum, so its shape is not tested
    // either.
    if (!shape || density == 0.0f) return true;
    if (shape->m_type == b2Shape::e_polygon) {
        // Moved far from the body's origin, a small polygon's points round together and its area goes.
        const auto* p = static_cast<const b2PolygonShape*>(shape);
        if (!Physics_Check(PolygonArea(p->m_vertices, p->m_count) > 2 * b2_epsilon, L"area > b2_epsilon")) return false;
    }
    b2MassData md;
    shape->ComputeMass(&md, density);
    mass += md.mass;
    // Until Check divides it by the mass, centre holds a mass-weighted sum and is not a position.
    // The inertia is likewise summed about the body's origin.
    centre += md.mass * md.center;
    inertia += md.I;
    return true;
}

bool PhysicsMassSum::Check(bool fixedRotation) const {
    b2Vec2 c = centre;
    // Works on a copy, so the sums stay as they were. Masses of 1 at x = 1 and x = 3 give a sum of
    // 4 and a centre of 2; the test below then takes 2 * 2 * 2 = 8 from the inertia about the
    // origin. With no mass there is nothing to divide by, and the sum is used as it is.
    if (mass > 0.0f) c *= 1.0f / mass;
    // The library centres the inertia on the centre of mass: an overflowed mass makes it NaN, and a
    // small shape far from the origin cancels it to nothing.
    if (inertia > 0.0f && !fixedRotation && !Physics_Check(inertia - mass * b2Dot(c, c) > 0.0f, L"m_I > 0.0f"))
        return false;
    return Physics_Check(std::isfinite(mass) && Finite(c), L"b2IsValid(m_mass)");
}

// ---- fixtures ----

PhysicsFixture* PhysicsFixture::Create() {
    // Returns null when there is no memory for the record, but lets the exception through when the
    // table cannot grow, so a caller has two kinds of failure to expect.
    auto* f = new (std::nothrow) PhysicsFixture();
    if (!f) return nullptr;
    f->id = ++s_lastFixtureId;
    f->def.friction = 0.2f;
    try {
        Fixtures()[f->id] = f;
    } catch (...) {
        delete f;  // a refused entry raises: the fixture, in no table, goes
        throw;
    }
    return f;
}

// An unknown id goes through Guard_Resolved as null, by the same path as a found fixture.
PhysicsFixture* PhysicsFixture::Find(int32_t id) {
    auto it = Fixtures().find(id);
    return Guard_Resolved(it == Fixtures().end() ? nullptr : it->second);
}

bool PhysicsFixture::Delete(int32_t id) {
    auto it = Fixtures().find(id);
    if (it == Fixtures().end()) return false;
    PhysicsFixture* f = it->second;
    // The entry leaves the table before the record is given up, so Find no longer resolves the id
    // even while the record is still waiting to be freed.
    Fixtures().erase(it);
    // A built-in may hold the fixture below the script deleting it: the record waits for it.
    Guard_Destroy(f);
    return true;
}

void PhysicsFixture::DeleteAll() {
    for (auto& entry : Fixtures()) Guard_Destroy(entry.second);
    Fixtures().clear();
}

PhysicsFixture::~PhysicsFixture() { ClearShape(); }

void PhysicsFixture::ClearShape() {
    // The fixture owns its shape and its points; bodies hold the library's own clones, so
    // replacing the shape does not alter what is already bound. pointCount keeps its value here:
    // the polygon and chain setters zero it, the edge setter sets it along with its points, and
    // circles and boxes do not use it.
    delete def.shape;
    def.shape = nullptr;
    std::free(points);
    points = nullptr;
    pointCapacity = 0;
}

void PhysicsFixture::SetCircleShape(float radius) {
    ClearShape();
    auto* c = new b2CircleShape();
    // The radius is stored as given; FinaliseShape tests it when the fixture is bound.
    c->m_radius = radius;
    def.shape = c;
}

void PhysicsFixture::SetBoxShape(float hw, float hh) {
    ClearShape();
    auto* p = new b2PolygonShape();
    // Takes half extents, so 16 by 8 makes a box 32 wide and 16 high. The points array stays null,
    // which is how AddPoint and FinaliseShape tell a box from a polygon built of points.
    p->SetAsBox(hw, hh);
    def.shape = p;
}

void PhysicsFixture::SetEdgeShape(float x1, float y1, float x2, float y2) {
    ClearShape();
    auto* e = new b2EdgeShape();
    e->SetTwoSided(b2Vec2(x1, y1), b2Vec2(x2, y2));
    def.shape = e;
    // Binding reads the end points from the edge shape itself, so the fixture can still be bound
    // when this allocation fails.
    points = static_cast<b2Vec2*>(std::malloc(2 * sizeof(b2Vec2)));
    if (!points) return;
    points[0] = b2Vec2(x1, y1), points[1] = b2Vec2(x2, y2);
    pointCount = pointCapacity = 2;
}

void PhysicsFixture::SetPolygonShape() {
    ClearShape();
    def.shape = new b2PolygonShape();
    points = static_cast<b2Vec2*>(std::malloc(8 * sizeof(b2Vec2)));
    pointCount = 0;
    // If the allocation failed, points is null: AddPoint then refuses points, and FinaliseShape
    // refuses the empty polygon by its vertex count.
    pointCapacity = points ? 8 : 0;
}

void PhysicsFixture::SetChainShape(bool loop) {
    ClearShape();
    // Serves as a type tag; no vertices are put into it. The points stay in the array, and
    // MakeFixtures turns them into edges at bind time.
    def.shape = new b2ChainShape();
    closedLoop = loop;
    points = static_cast<b2Vec2*>(std::malloc(8 * sizeof(b2Vec2)));
    pointCount = 0;
    pointCapacity = points ? 8 : 0;
}

// Returns whether the point was accepted. Chains grow as needed, polygons stop at 8 points, and an
// edge or a circle takes none.
bool PhysicsFixture::AddPoint(float x, float y) {
    if (!def.shape) {
        Error_Report("physics_fixture_add_point called without shape having been set");
        return false;
    }
    // A box is a polygon without a points array: it takes no points.
    if (!points) return false;
    if (def.shape->m_type == b2Shape::e_chain) {
        if (pointCount == pointCapacity) {
            if (pointCount >= 1 << 20) return false;
            // Grows by half: 8, 12, 18, 27. This relies on the starting capacity of 8, since a
            // capacity of 1 would stay 1. The limit above keeps the multiplication far from
            // overflow.
            const int32_t grown = pointCount * 3 / 2;
            auto* p = static_cast<b2Vec2*>(std::realloc(points, size_t(grown) * sizeof(b2Vec2)));
            if (!p) return false;
            // The old block is replaced only after realloc succeeds, so on failure the points so
            // far are still held and counted.
            points = p;
            pointCapacity = grown;
        }
        points[pointCount++] = b2Vec2(x, y);
        return true;
    }
    if (def.shape->m_type != b2Shape::e_polygon) return false;
    // Matches the 8 points SetPolygonShape allocates, so a polygon's array does not have to grow.
    if (pointCount >= 8) return false;
    points[pointCount++] = b2Vec2(x, y);
    // The point is already stored when this test runs, so it stays in the array even when false is
    // returned. Fewer than three points have no winding to test.
    if (pointCount >= 3) {
        for (int32_t i = 0; i < pointCount; ++i) {
            const b2Vec2 e = points[(i + 1) % pointCount] - points[i];
            for (int32_t k = 0; k < pointCount; ++k) {
                if (k == i || k == (i + 1) % pointCount) continue;
                const b2Vec2 r = points[k] - points[i];
                // Each other point must lie on the positive side of each edge, with a little slack
                // for points nearly in line. With (0,0), (1,0), (1,1) the first edge gives 1 * 1 -
                // 0 * 1 = 1 and passes; with the last two swapped it gives 1 * 0 - 1 * 1 = -1 and
                // fails. The test is written negated so that NaN fails too.
                if (!(e.x * r.y - e.y * r.x > -0.00001f)) {
                    ConsoleChannel.Printf("ERROR: The polygon shape for fixture %d is concave or ordered anti-clockwise\n", id);
                    return false;
                }
            }
        }
    }
    return true;
}

// ---- binding ----

namespace {

// Builds the library shape from the points; false (reported) when the library would refuse it.
bool FinaliseShape(PhysicsFixture* f, const CInstance* instance) {
    // A missing shape passes here because BindFixture reports it with its own message straight
    // after.
    if (!f->def.shape) return true;
    if (f->def.shape->m_type == b2Shape::e_polygon) {
        // Casting const away is allowed because the shape setters created the object as non-const.
        auto* poly = static_cast<b2PolygonShape*>(const_cast<b2Shape*>(f->def.shape));
        if (f->points) {
            if (f->pointCount <= 2) {
                Error_Report("Too few vertices in polygon shape fixture for %s", ObjectName(instance));
                return false;
            }
            b2Vec2 hull[b2_maxPolygonVertices];
            // A trial run of the hull the library will build, made because Set would abort on a
            // bad one. The hull is used just for the tests; Set gets the original points and welds
            // and wraps them itself.
            const int32_t m = Hull(f->points, f->pointCount, hull);
            if (!Physics_Check(m >= 3, L"n >= 3")) return false;
            if (!Physics_Check(PolygonArea(hull, m) > 2 * b2_epsilon, L"area > b2_epsilon")) return false;
            poly->Set(f->points, f->pointCount);
        } else if (!Physics_Check(poly->m_count >= 3 && PolygonArea(poly->m_vertices, poly->m_count) > 2 * b2_epsilon,
                                  L"area > b2_epsilon")) {
            return false;
        } else if (!Physics_Check(poly->m_count == 4 && poly->m_vertices[2].x > poly->m_vertices[0].x &&
                                      poly->m_vertices[2].y > poly->m_vertices[0].y,
                                  L"hx > 0.0f && hy > 0.0f")) {
            // A box of two negative half extents has a positive area but its normals point inwards:
            // the contact solver pushes bodies into it.
            return false;
        }
        // Runs after Set, so it sees the vertices that will be bound, for boxes and point-built
        // polygons alike.
        for (int32_t i = 0; i < poly->m_count; ++i)
            if (!Physics_Check(Physics_WithinReach(poly->m_vertices[i]), L"b2IsValid(vertex)")) return false;
    } else if (f->def.shape->m_type == b2Shape::e_chain) {
        if (!Physics_Check(f->pointCount >= (f->closedLoop ? 3 : 2), L"count >= 2")) return false;
        for (int32_t i = 0; i < f->pointCount; ++i)
            if (!Physics_Check(Physics_WithinReach(f->points[i]), L"b2IsValid(vertex)")) return false;
        // Every segment made into an edge, a loop's closing one too, must have a length.
        for (int32_t i = f->closedLoop ? 0 : 1; i < f->pointCount; ++i) {
            // For a loop of 4 points, i = 0 compares point 3 with point 0, the closing segment; an
            // open chain starts at i = 1 and skips it.
            const b2Vec2 before = f->points[i > 0 ? i - 1 : f->pointCount - 1];
            if (!Physics_Check(b2DistanceSquared(before, f->points[i]) > b2_linearSlop * b2_linearSlop,
                               L"b2DistanceSquared(v1, v2) > b2_linearSlop * b2_linearSlop"))
                return false;
        }
    } else if (f->def.shape->m_type == b2Shape::e_circle) {
        const float r = f->def.shape->m_radius;
        // A radius of 0 is accepted. NaN fails the first comparison.
        if (!Physics_Check(r >= 0.0f && Physics_WithinReach(r), L"b2IsValid(radius) && radius >= 0.0f")) return false;
    } else if (f->def.shape->m_type == b2Shape::e_edge) {
        const auto* e = static_cast<const b2EdgeShape*>(f->def.shape);
        if (!Physics_Check(Physics_WithinReach(e->m_vertex1) && Physics_WithinReach(e->m_vertex2),
                           L"b2IsValid(vertex)"))
            return false;
        // As for a chain's segments: an edge of no length has no normal.
        if (!Physics_Check(b2DistanceSquared(e->m_vertex1, e->m_vertex2) > b2_linearSlop * b2_linearSlop,
                           L"b2DistanceSquared(v1, v2) > b2_linearSlop * b2_linearSlop"))
            return false;
    }
    return true;
}

// A copy of the shape moved by d, made as segments for a chain (one two-sided edge per segment).
void MakeFixtures(b2Body* body, PhysicsFixture* f, b2Vec2 d, const PhysicsFilter& filter, b2Fixture** out,
                  int32_t* count) {
    *count = 0;
    // The template's definition is copied, so the shape and user data set for one body do not leak
    // into the fixture or into its next bind.
    b2FixtureDef def = f->def;
    auto make = [&](const b2Shape* shape) {
        def.shape = shape;
        // Each library fixture gets a filter of its own, because DestroyFixture and the body's
        // destructor free them one by one.
        auto* side = new PhysicsFilter(filter);
        def.userData.pointer = reinterpret_cast<uintptr_t>(side);
        // CreateFixture clones the shape, so the shapes below can be locals. The caller must size
        // out for the number of segments; nothing here checks it.
        out[(*count)++] = body->CreateFixture(&def);
    };
    switch (f->def.shape->m_type) {
        case b2Shape::e_circle: {
            b2CircleShape c = *static_cast<const b2CircleShape*>(f->def.shape);
            c.m_p += d;
            make(&c);
            break;
        }
        case b2Shape::e_polygon: {
            b2PolygonShape p = *static_cast<const b2PolygonShape*>(f->def.shape);
            // A move leaves the normals as they are, so only the vertices and the centroid need
            // shifting. Calling Set again would weld and wrap the points anew.
            for (int32_t i = 0; i < p.m_count; ++i) p.m_vertices[i] += d;
            p.m_centroid += d;
            make(&p);
            break;
        }
        case b2Shape::e_edge: {
            b2EdgeShape e = *static_cast<const b2EdgeShape*>(f->def.shape);
            e.SetTwoSided(e.m_vertex1 + d, e.m_vertex2 + d);
            make(&e);
            break;
        }
        default: {
            // Chains come here. Four points make 3 edges, or 4 for a loop, where the modulo joins
            // point 3 to point 0. BindFixture sizes its list with the same formula, so the two
            // must change together.
            const int32_t n = f->pointCount, segments = f->closedLoop ? n : n - 1;
            for (int32_t i = 0; i < segments; ++i) {
                b2EdgeShape e;
                e.SetTwoSided(f->points[i] + d, f->points[(i + 1) % n] + d);
                make(&e);
            }
        }
    }
}

// Whether the library can take the mass of a dynamic body once the shape of f, moved by d, is made
// on it (body null: a new body); false (reported) before anything is made. The new fixture goes to
// the head of the body's list, so the sum runs in the library's order.
bool MassAfterBind(const b2Body* body, const PhysicsFixture* f, b2Vec2 d) {
    // Without density the new fixture adds no mass, and the library does not recompute the body's
    // mass for it.
    if (f->def.density <= 0.0f) return true;
    PhysicsMassSum sum;
    const b2Shape* shape = f->def.shape;
    // Circles and polygons have an area and so a mass; edges and chain segments add nothing to the
    // sum.
    if (shape->m_type == b2Shape::e_circle) {
        b2CircleShape c = *static_cast<const b2CircleShape*>(shape);
        c.m_p += d;
        if (!sum.Add(&c, f->def.density)) return false;
    } else if (shape->m_type == b2Shape::e_polygon) {
        b2PolygonShape p = *static_cast<const b2PolygonShape*>(shape);
        for (int32_t i = 0; i < p.m_count; ++i) p.m_vertices[i] += d;
        p.m_centroid += d;
        if (!sum.Add(&p, f->def.density)) return false;
    }
    // A new body is made with rotation free, so the inertia test applies to it.
    if (!body) return sum.Check(false);
    for (const b2Fixture* g = body->GetFixtureList(); g; g = g->GetNext())
        if (!sum.Add(g->GetShape(), g->GetDensity())) return false;
    return sum.Check(body->IsFixedRotation());
}

}  // namespace

// Runs in two stages: everything that can be refused is tested first, then the fixtures are made.
// Returns the index by which the body's methods know this bind, or -1 when it is refused.
int32_t PhysicsWorld::BindFixture(PhysicsFixture* fixture, CInstance* instance, bool offsetMode, float ox, float oy) {
    if (!FinaliseShape(fixture, instance)) return -1;
    if (!fixture->def.shape) {
        Error_Report("No fixture shape data present for %s\n", ObjectName(instance));
        return -1;
    }
    // The categories as they were: on every way out, a bind refused below included, the fixtures whose
    // bits the category look-up changed take them.
    struct SpreadCategories {
        PhysicsWorld* world;
        PhysicsCategory before[32];
        bool made;
        ~SpreadCategories() { world->AfterBind(before, made); }
    } spread{this, {}, false};
    // Must come before GetCategory, which may change the table; a later copy would show AfterBind
    // no difference.
    std::memcpy(spread.before, m_categories, sizeof spread.before);
    const int32_t slot = GetCategory(instance->objectIndex);
    PhysicsFilter filter;
    filter.category = slot >= 0 ? uint32_t(m_categories[slot].category) : 0;
    filter.mask = slot >= 0 ? uint32_t(m_categories[slot].mask) : 0;
    filter.group = fixture->filter.group;
    // Density decides first: above 0 the body is dynamic even if the fixture is marked kinematic.
    // The mark counts only without density.
    const b2BodyType type = fixture->def.density > 0 ? b2_dynamicBody
                            : fixture->kinematic     ? b2_kinematicBody
                                                     : b2_staticBody;
    const float s = m_pixelToMetre;
    // Degrees become radians with the sign turned: an image angle of 90 gives -pi/2. An offset of
    // (10,0) then rotates to (0,-10), still in pixels until multiplied by s.
    const float a = instance->imageAngle * -b2_pi / 180.0f;
    const b2Vec2 rotated = (ox != 0.0f || oy != 0.0f) ? Rotate(ox, oy, a) : b2Vec2(ox, oy);
    if (!Physics_Check(Physics_WithinReach(s * rotated), L"b2IsValid(offset)")) return -1;
    if (!Physics_Check(fixture->def.density >= 0.0f && Finite(fixture->def.density) && fixture->def.friction >= 0.0f,
                       L"b2IsValid(density) && density >= 0.0f"))
        return -1;
    // An object's physics fields in the package reach here unchecked too.
    if (!Physics_Check(Finite(fixture->def.friction), L"b2IsValid(friction) && friction >= 0.0f") ||
        !Physics_Check(Finite(fixture->def.restitution), L"b2IsValid(restitution)"))
        return -1;
    int32_t segments = fixture->def.shape->m_type == b2Shape::e_chain
                           ? (fixture->closedLoop ? fixture->pointCount : fixture->pointCount - 1)
                           : 1;
    if (PhysicsBody* record = Physics_BodyOf(instance)) {
        b2Body* body = record->m_pBody;
        // Mirrors the making stage below: a body that has fixtures keeps its type, while one whose
        // fixtures were all removed takes the type of this fixture.
        const b2BodyType after = body->GetFixtureList() ? body->GetType() : type;
        if (after == b2_dynamicBody && !MassAfterBind(body, fixture, s * rotated)) return -1;
    } else if (type == b2_dynamicBody && !MassAfterBind(nullptr, fixture, offsetMode ? b2Vec2(0, 0) : s * rotated)) {
        return -1;
    }
    // A check below leaves by a run-time error: the list frees itself on every way out.
    std::vector<b2Fixture*> made(size_t(segments > 0 ? segments : 1));
    int32_t count = 0, index;
    if (PhysicsBody* record = Physics_BodyOf(instance)) {
        b2Body* body = record->m_pBody;
        // Called after the last check that can refuse the bind and before anything is made, on
        // this branch and the one for a new body.
        BeforeBindMakes();
        spread.made = true;
        if (!body->GetFixtureList()) body->SetType(type);
        // Every fixture of a body holds its body's slot's bits, the slot of its first bind.
        if (record->m_category >= 0) {
            filter.category = uint32_t(m_categories[record->m_category].category);
            filter.mask = uint32_t(m_categories[record->m_category].mask);
        }
        MakeFixtures(body, fixture, s * rotated, filter, made.data(), &count);
        // The pieces of a chain go in as one entry, so the script handles them by a single index.
        index = record->AddFixtures(made.data(), count);
    } else {
        b2BodyDef bd;
        bd.type = type;
        bd.angle = a;
        bd.linearDamping = fixture->linearDamping;
        bd.angularDamping = fixture->angularDamping;
        bd.allowSleep = true;
        bd.awake = fixture->awake != 0;
        bd.userData.pointer = reinterpret_cast<uintptr_t>(instance);
        b2Vec2 shift(0, 0);
        if (offsetMode) {
            // With s = 0.1, an instance at (100,50), angle 0 and offset (10,0), offset mode puts
            // the body at (9,5) with the shape at its origin. The other mode puts the body at
            // (10,5) and moves the shape by (1,0).
            bd.position = b2Vec2((instance->x - rotated.x) * s, (instance->y - rotated.y) * s);
        } else {
            bd.position = b2Vec2(instance->x * s, instance->y * s);
            shift = s * rotated;
        }
        if (!Physics_Check(Finite(bd.position) && Finite(bd.angle), L"bd->position.IsValid()") ||
            !Physics_Check(Finite(bd.linearDamping) && bd.linearDamping >= 0.0f && Finite(bd.angularDamping) &&
                               bd.angularDamping >= 0.0f,
                           L"b2IsValid(bd->linearDamping) && bd->linearDamping >= 0.0f"))
            return -1;
        BeforeBindMakes();
        spread.made = true;
        b2Body* body = m_pWorld->CreateBody(&bd);
        MakeFixtures(body, fixture, shift, filter, made.data(), &count);
        auto* made_record = new PhysicsBody();
        made_record->m_pBody = body;
        made_record->m_world = this;
        // Kept in pixels and unrotated, as the caller gave them.
        if (offsetMode) made_record->m_offsetX = ox, made_record->m_offsetY = oy;
        made_record->m_previous = body->GetPosition();
        // Later binds to this body read their category and mask bits through this slot.
        made_record->m_category = slot;
        instance->physicsBody = made_record;
        index = made_record->AddFixtures(made.data(), count);
    }
    return index;
}

// ---- bodies ----

PhysicsBody::~PhysicsBody() {
    // A world that is no longer live has taken its bodies with it, so m_pBody must not be touched
    // then. The record's own lists are freed either way.
    if (m_pBody && m_world && Physics_WorldLive(m_world)) {
        m_world->RemoveBodyFromContacts(m_pBody);
        // Joints go before the body, because DestroyBody would destroy the library's joints
        // itself.
        Physics_DeleteBodyJoints(m_world, m_pBody);
        // The filters are reached through the fixture list, which DestroyBody frees, so this loop
        // has to come first. It walks the body's list and not the entries, and so also covers
        // fixtures that AddFixtures had no memory to record.
        for (b2Fixture* f = m_pBody->GetFixtureList(); f; f = f->GetNext()) delete FilterOf(f);
        m_world->m_pWorld->DestroyBody(m_pBody);
    }
    for (int32_t i = 0; i < m_entryCount; ++i) std::free(m_entries[i].fixtures);
    std::free(m_entries);
}

int32_t PhysicsBody::AddFixtures(b2Fixture** fixtures, int32_t count) {
    // The index is used up even if nothing gets recorded. When memory runs out, the fixtures stay
    // on the body but the index finds no entry: getters give 0 and setters do nothing.
    const int32_t index = m_nextFixtureIndex++;
    if (count < 1) return index;
    if (m_entryCount == m_entryCapacity) {
        const int32_t grown = m_entryCapacity ? m_entryCapacity * 2 : 4;
        auto* e = static_cast<PhysicsFixtureEntry*>(std::realloc(m_entries, size_t(grown) * sizeof(PhysicsFixtureEntry)));
        if (!e) return index;
        m_entries = e;
        m_entryCapacity = grown;
    }
    auto* list = static_cast<b2Fixture**>(std::malloc(size_t(count) * sizeof(b2Fixture*)));
    if (!list) return index;
    // Copied because the caller's list is temporary.
    for (int32_t i = 0; i < count; ++i) list[i] = fixtures[i];
    m_entries[m_entryCount++] = {index, count, list};
    return index;
}

// Searches in a line, since RemoveFixture does not keep the entries in order. The pointer returned
// points into the array and is void after AddFixtures or RemoveFixture.
const PhysicsFixtureEntry* PhysicsBody::FindEntry(int32_t index) const {
    for (int32_t i = 0; i < m_entryCount; ++i)
        if (m_entries[i].index == index) return &m_entries[i];
    return nullptr;
}

bool PhysicsBody::RemoveFixture(int32_t index) {
    for (int32_t i = 0; i < m_entryCount; ++i) {
        if (m_entries[i].index != index) continue;
        for (int32_t k = 0; k < m_entries[i].count; ++k) {
            // Contacts drop the fixture before it is destroyed, so that they do not keep a pointer
            // to freed memory.
            if (m_world) m_world->RemoveFixtureFromContacts(m_entries[i].fixtures[k]);
            DestroyFixture(m_pBody, m_entries[i].fixtures[k]);
        }
        std::free(m_entries[i].fixtures);
        // The last entry fills the gap: removing index 0 from 0, 1, 2 leaves 2, 1. The body itself
        // stays, even without fixtures, and the next bind may then set its type.
        m_entries[i] = m_entries[--m_entryCount];
        return true;
    }
    return false;
}

float PhysicsBody::GetFriction(int32_t index) const {
    const PhysicsFixtureEntry* e = FindEntry(index);
    // The first fixture answers for the whole bind, as the setters write the same value to each
    // piece. AddFixtures records no entry with fewer than one fixture, so element 0 exists.
    return e ? e->fixtures[0]->GetFriction() : 0.0f;
}
float PhysicsBody::GetDensity(int32_t index) const {
    const PhysicsFixtureEntry* e = FindEntry(index);
    return e ? e->fixtures[0]->GetDensity() : 0.0f;
}
float PhysicsBody::GetRestitution(int32_t index) const {
    const PhysicsFixtureEntry* e = FindEntry(index);
    return e ? e->fixtures[0]->GetRestitution() : 0.0f;
}
// The contact solver multiplies by both: an infinite friction or restitution gives NaN impulses.
void PhysicsBody::SetFriction(int32_t index, float v) {
    const PhysicsFixtureEntry* e = FindEntry(index);
    if (!e || !Physics_Check(Finite(v) && v >= 0.0f, L"b2IsValid(friction) && friction >= 0.0f")) return;
    for (int32_t k = 0; k < e->count; ++k) e->fixtures[k]->SetFriction(v);
}
void PhysicsBody::SetRestitution(int32_t index, float v) {
    const PhysicsFixtureEntry* e = FindEntry(index);
    if (!e || !Physics_Check(Finite(v), L"b2IsValid(restitution)")) return;
    for (int32_t k = 0; k < e->count; ++k) e->fixtures[k]->SetRestitution(v);
}
void PhysicsBody::SetDensity(int32_t index, float v) {
    const PhysicsFixtureEntry* e = FindEntry(index);
    if (!e || !Physics_Check(Finite(v) && v >= 0.0f, L"b2IsValid(density) && density >= 0.0f")) return;
    // A mass the library would refuse (a polygon of no area, an overflow) leaves the body as it was.
    if (m_pBody->GetType() == b2_dynamicBody) {
        PhysicsMassSum sum;
        for (b2Fixture* f = m_pBody->GetFixtureList(); f; f = f->GetNext()) {
            // The sum uses the new density for the fixtures of this entry and the present one for
            // the rest, giving the mass as it would be after the change.
            bool inEntry = false;
            for (int32_t k = 0; k < e->count && !inEntry; ++k) inEntry = e->fixtures[k] == f;
            if (!sum.Add(f->GetShape(), inEntry ? v : f->GetDensity())) return;
        }
        if (!sum.Check(m_pBody->IsFixedRotation())) return;
    }
    for (int32_t k = 0; k < e->count; ++k) e->fixtures[k]->SetDensity(v);
    // SetDensity alone leaves the body's mass as it was. The reset recomputes it from the
    // fixtures, which also replaces values given through SetMassData.
    m_pBody->ResetMassData();
}

void PhysicsBody::SetPosition(float x, float y) {
    if (!Physics_Check(std::isfinite(x) && std::isfinite(y), L"position.IsValid()")) return;
    // The position is in the library's metres, not pixels. Setting a transform does not wake a
    // sleeping body, hence the call after it.
    m_pBody->SetTransform(b2Vec2(x, y), m_pBody->GetAngle());
    m_pBody->SetAwake(true);
}

void PhysicsBody::SetRotation(float degrees) {
    // The sign is kept, unlike in BindFixture, so 90 becomes +pi/2. The finite test is on the
    // result, which also catches a product that overflowed.
    const float a = degrees * b2_pi / 180.0f;
    if (!Physics_Check(std::isfinite(a), L"b2IsValid(angle)")) return;
    m_pBody->SetTransform(m_pBody->GetPosition(), a);
    m_pBody->SetAwake(true);
}

void PhysicsBody::SetLinearVelocity(float vx, float vy) {
    if (!Physics_Check(std::isfinite(vx) && std::isfinite(vy), L"v.IsValid()")) return;
    // Measured in double because the squares of large finite floats would overflow.
    if (!Physics_Check(std::hypot(double(vx), double(vy)) <= kMostSpeed, L"b2IsValid(velocity)")) return;
    // The library ignores velocity on a static body, so a speed other than zero makes it
    // kinematic. A zero velocity leaves it static.
    if (vx * vx + vy * vy > 0 && m_pBody->GetType() == b2_staticBody) m_pBody->SetType(b2_kinematicBody);
    if (m_pBody->GetType() != b2_staticBody) {
        m_pBody->SetAwake(true);
        m_pBody->SetLinearVelocity(b2Vec2(vx, vy));
    }
    m_pBody->SetAwake(true);
}

void PhysicsBody::SetAngularVelocity(float degreesPerSecond) {
    const float w = degreesPerSecond * b2_pi / 180.0f;
    if (!Physics_Check(std::isfinite(w), L"b2IsValid(w)")) return;
    if (!Physics_Check(std::fabs(double(w)) <= kMostSpeed, L"b2IsValid(velocity)")) return;
    // Unlike SetLinearVelocity, this does not change the type: a static body stays static and
    // takes no spin.
    if (m_pBody->GetType() != b2_staticBody) {
        if (w != 0) m_pBody->SetAwake(true);
        m_pBody->SetAngularVelocity(w);
    }
    m_pBody->SetAwake(true);
}

void PhysicsBody::SetMassData(float mass, float cx, float cy, float inertia) {
    b2MassData md;
    md.mass = mass;
    md.center = b2Vec2(cx, cy);
    md.I = inertia;
    if (m_pBody->GetType() == b2_dynamicBody && !m_pBody->IsFixedRotation() && inertia > 0.0f) {
        // The library replaces a mass of zero or less by 1, so the test has to use the same value.
        // The inertia is given about the body's origin: mass 2, centre (3,0) and inertia 20 leave
        // 20 - 18 = 2 and pass, while inertia 18 leaves nothing and is refused.
        const float m = mass <= 0.0f ? 1.0f : mass;
        if (!Physics_Check(inertia - m * b2Dot(md.center, md.center) > 0.0f, L"m_I > 0.0f")) return;
    }
    if (!Physics_Check(std::isfinite(mass) && Finite(md.center), L"b2IsValid(massData->mass)")) return;
    m_pBody->SetMassData(&md);
}

namespace {
// Wakes the body as well as testing its type, so the callers put it last in their conditions: a
// push refused by an earlier check does not wake the body.
bool Dynamic(b2Body* b) {
    if (b->GetType() != b2_dynamicBody) return false;
    b->SetAwake(true);
    return true;
}
bool Valid4(float a, float b, float c, float d) {
    return Physics_Check(std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d),
                         L"b2IsValid(value)");
}

// Whether a push of the body (a linear part at a world point and a torque), divided by its mass and
// inertia, stays within the most speed: an impulse is added to the velocity at once and a force
// over a step of at most a second. Past that the velocity overflows, and the step turns it to NaN.
bool PushWithinSpeed(const b2Body* b, b2Vec2 linear, b2Vec2 point, float torque) {
    const double mass = b->GetMass();
    const b2Vec2 c = b->GetWorldCenter(), local = b->GetLocalCenter();
    // The inertia about the centre of mass (the library's own; none with a fixed rotation).
    const double inertia = b->IsFixedRotation() ? 0.0 : b->GetInertia() - mass * b2Dot(local, local);
    const double lx = linear.x, ly = linear.y;
    // The torque plus the cross product of the arm and the push. A push of (0,3) at a point 2 to
    // the right of the centre gives 2 * 3 = 6.
    const double turn = torque + (double(point.x) - c.x) * ly - (double(point.y) - c.y) * lx;
    // Static and kinematic bodies have no mass and get 0 here; Dynamic turns them away afterwards.
    const double dv = mass > 0 ? std::hypot(lx, ly) / mass : 0.0;
    const double dw = inertia > 0 ? std::fabs(turn) / inertia : 0.0;
    const b2Vec2 v = b->GetLinearVelocity();
    // Adds magnitudes without regard to direction, which is the worst case: a body at speed 3
    // pushed by 4 counts as 7 even when the push would slow it.
    return Physics_Check(std::hypot(double(v.x), double(v.y)) + dv <= PhysicsBody::kMostSpeed &&
                             std::fabs(double(b->GetAngularVelocity())) + dw <= PhysicsBody::kMostSpeed,
                         L"b2IsValid(velocity)");
}
}  // namespace

void PhysicsBody::ApplyForce(float px, float py, float fx, float fy) {
    if (Valid4(px, py, fx, fy) && PushWithinSpeed(m_pBody, b2Vec2(fx, fy), b2Vec2(px, py), 0) && Dynamic(m_pBody))
        m_pBody->ApplyForce(b2Vec2(fx, fy), b2Vec2(px, py), true);
}
void PhysicsBody::ApplyImpulse(float px, float py, float ix, float iy) {
    if (Valid4(px, py, ix, iy) && PushWithinSpeed(m_pBody, b2Vec2(ix, iy), b2Vec2(px, py), 0) && Dynamic(m_pBody))
        m_pBody->ApplyLinearImpulse(b2Vec2(ix, iy), b2Vec2(px, py), true);
}
void PhysicsBody::ApplyLocalForce(float px, float py, float fx, float fy) {
    if (!Valid4(px, py, fx, fy)) return;
    // Turns the push and its point from the body's own axes to the world's. Finite inputs can
    // still overflow in this, so the results are tested again before use.
    const b2Vec2 f = m_pBody->GetWorldVector(b2Vec2(fx, fy)), p = m_pBody->GetWorldPoint(b2Vec2(px, py));
    if (Physics_Check(Finite(f) && Finite(p), L"b2IsValid(value)") && PushWithinSpeed(m_pBody, f, p, 0) &&
        Dynamic(m_pBody))
        m_pBody->ApplyForce(f, p, true);
}
void PhysicsBody::ApplyLocalImpulse(float px, float py, float ix, float iy) {
    if (!Valid4(px, py, ix, iy)) return;
    const b2Vec2 i = m_pBody->GetWorldVector(b2Vec2(ix, iy)), p = m_pBody->GetWorldPoint(b2Vec2(px, py));
    if (Physics_Check(Finite(i) && Finite(p), L"b2IsValid(value)") && PushWithinSpeed(m_pBody, i, p, 0) &&
        Dynamic(m_pBody))
        m_pBody->ApplyLinearImpulse(i, p, true);
}
void PhysicsBody::ApplyTorque(float t) {
    // Placing the push at the centre of mass makes the arm zero, so only the torque counts towards
    // the turn. The zeros passed to Valid4 are fillers that pass its test.
    if (Valid4(t, 0, 0, 0) && PushWithinSpeed(m_pBody, b2Vec2(0, 0), m_pBody->GetWorldCenter(), t) && Dynamic(m_pBody))
        m_pBody->ApplyTorque(t, true);
}
void PhysicsBody::ApplyAngularImpulse(float j) {
    if (Valid4(j, 0, 0, 0) && PushWithinSpeed(m_pBody, b2Vec2(0, 0), m_pBody->GetWorldCenter(), j) &&
        Dynamic(m_pBody))
        m_pBody->ApplyAngularImpulse(j, true);
}

bool PhysicsWorld::TestOverlap(CInstance* instance, CInstance* other, float x, float y, float angle) const {
    PhysicsBody* mine = Physics_BodyOf(instance);
    PhysicsBody* theirs = Physics_BodyOf(other);
    if (!mine || !theirs) return false;
    b2Body *a = mine->m_pBody, *b = theirs->m_pBody;
    if (!a->GetFixtureList() || !b->GetFixtureList()) return false;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(angle)) return false;
    // A trial placement: the first body is tested as if it stood here, in metres and radians,
    // without being moved. The other is tested where it is now.
    const b2Transform xa(b2Vec2(x, y), b2Rot(angle));
    for (b2Fixture* fa = a->GetFixtureList(); fa; fa = fa->GetNext())
        for (b2Fixture* fb = b->GetFixtureList(); fb; fb = fb->GetNext())
            for (int32_t ca = 0; ca < fa->GetShape()->GetChildCount(); ++ca)
                for (int32_t cb = 0; cb < fb->GetShape()->GetChildCount(); ++cb)
                    if (b2TestOverlap(fa->GetShape(), ca, fb->GetShape(), cb, xa, b->GetTransform())) return true;
    return false;
}

// The debugger's record of an instance's body, in the units the phy_* variables read.
bool Debug_GetPhysicsFields(CInstance* instance, DebugPhysicsFields* out) {
    PhysicsBody* record = instance->physicsBody;
    PhysicsWorld* world = Room_GetPhysicsWorld(Room_GetCurrent());
    // Also refuses a scale of 0, by which the fields below are divided.
    if (!record || !record->m_pBody || !world || world->m_pixelToMetre == 0.0f) return false;
    const b2Body* b = record->m_pBody;
    const float s = world->m_pixelToMetre;
    const double steps = g_GameHeader.newFormat ? g_GameTimer.GetFPS() : Room_GetSpeed(Room_GetCurrent());
    // Turns speeds per second into speeds per step. With s = 0.1, a velocity of 3 metres a second
    // is 30 pixels a second, and at 30 steps a second speedX is 1. Without a step rate the speeds
    // read 0.
    const float perStep = steps != 0 ? float(1.0 / steps) : 0.0f;
    out->active = b->IsEnabled();
    out->fixedRotation = b->IsFixedRotation();
    out->rotation = b->GetAngle() * 180.0f / 3.1415927f;
    out->linearVelocityX = b->GetLinearVelocity().x / s;
    out->linearVelocityY = b->GetLinearVelocity().y / s;
    out->speedX = out->linearVelocityX * perStep;
    out->speedY = out->linearVelocityY * perStep;
    out->positionX = b->GetPosition().x / s;
    out->positionY = b->GetPosition().y / s;
    out->angularVelocity = b->GetAngularVelocity() * 180.0f / 3.1415927f;
    out->bullet = b->IsBullet();
    out->comX = b->GetWorldCenter().x / s;
    out->comY = b->GetWorldCenter().y / s;
    out->dynamic = b->GetType() == b2_dynamicBody;
    out->kinematic = b->GetType() == b2_kinematicBody;
    // Inertia and mass are passed on in the library's units, while positions and velocities are
    // converted to pixels and angles to degrees.
    out->inertia = b->GetInertia();
    out->mass = b->GetMass();
    out->sleeping = !b->IsAwake();
    return true;
}
