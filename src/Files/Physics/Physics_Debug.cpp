// Debug drawing of the physics state in room pixels: the library's callbacks for the whole world,
// and one body's fixtures and joints drawn directly.
#include <cmath>

#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/ShapesM.h"
#include "Files/Physics/Physics_World.h"

namespace {

// Turns physics positions, held in metres, into room pixels by multiplying them by the inverse of
// the world's scale, and passes them to the graphics calls. PhysicsWorld::DrawDebug picks the
// layers, lets the library call back into PhysicsDebugDraw, then draws the particles itself.
// PhysicsBody::DrawDebug uses no callbacks: it walks one body's fixtures and joints and takes the
// pixel factor from its caller. A scale of zero gives a factor of zero, which collapses the
// drawing onto the origin instead of dividing by zero.
float Inv(const PhysicsWorld* w) { return w->m_pixelToMetre != 0 ? 1.0f / w->m_pixelToMetre : 0.0f; }

// Written as !(v > 0) so that NaN gives 0 too. The upper bound is tested before the cast because
// converting an out-of-range float is undefined: 0.5 gives 128, 0.9 gives 230 and 1.0, which would
// be 256, gives 255.
int32_t Byte(float c) {
    const float v = c * 256.0f;
    if (!(v > 0)) return 0;
    return v >= 255.0f ? 255 : int32_t(v);
}

void SetColour(const b2Color& c) { GR_Draw_SetColour(Physics_DebugColour(c)); }

}  // namespace

uint32_t Physics_DebugColour(const b2Color& c) { return GR_MakeColour(Byte(c.r), Byte(c.g), Byte(c.b)); }

void PhysicsDebugDraw::DrawPolygon(const b2Vec2* v, int32 count, const b2Color& colour) {
    if (count < 1) return;
    SetColour(colour);
    const float k = Inv(m_world);
    for (int32 i = 0; i < count; ++i) {
        // The modulo joins the last vertex back to the first, closing the outline.
        const b2Vec2 a = v[i], b = v[(i + 1) % count];
        GR_Draw_Line(a.x * k, a.y * k, b.x * k, b.y * k);
    }
}

void PhysicsDebugDraw::DrawSolidPolygon(const b2Vec2* v, int32 count, const b2Color& colour) {
    if (count < 3) return;
    SetColour(colour);
    const float k = Inv(m_world);
    // A fan around v[0], right for convex outlines such as the library's polygons: four vertices
    // give triangles 0-1-2 and 0-2-3.
    for (int32 i = 1; i + 1 < count; ++i)
        GR_Draw_Triangle(false, v[0].x * k, v[0].y * k, v[i].x * k, v[i].y * k, v[i + 1].x * k, v[i + 1].y * k);
}

void PhysicsDebugDraw::DrawCircle(const b2Vec2& c, float r, const b2Color& colour) {
    SetColour(colour);
    const float k = Inv(m_world);
    GR_Draw_Ellipse(true, (c.x - r) * k, (c.y - r) * k, (c.x + r) * k, (c.y + r) * k);
}

void PhysicsDebugDraw::DrawSolidCircle(const b2Vec2& c, float r, const b2Vec2&, const b2Color& colour) {
    SetColour(colour);
    const float k = Inv(m_world);
    GR_Draw_Ellipse(false, (c.x - r) * k, (c.y - r) * k, (c.x + r) * k, (c.y + r) * k);
}

void PhysicsDebugDraw::DrawParticles(const b2Vec2* centres, float r, const ParticleColour* colours, int32_t count) {
    const float k = Inv(m_world);
    for (int32_t i = 0; i < count; ++i) {
        GR_Draw_SetColour(GR_MakeColour(colours[i].r, colours[i].g, colours[i].b));
        const b2Vec2 c = centres[i];
        GR_Draw_Ellipse(true, (c.x - r) * k, (c.y - r) * k, (c.x + r) * k, (c.y + r) * k);
    }
}

void PhysicsDebugDraw::DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour) {
    SetColour(colour);
    const float k = Inv(m_world);
    GR_Draw_Line(p1.x * k, p1.y * k, p2.x * k, p2.y * k);
}

void PhysicsDebugDraw::DrawTransform(const b2Transform& xf) {
    const float k = Inv(m_world);
    const b2Vec2 p = xf.p, a = p + 0.4f * xf.q.GetXAxis(), b = p + 0.4f * xf.q.GetYAxis();
    GR_Draw_SetColour(0x0000FF);
    GR_Draw_Line(p.x * k, p.y * k, a.x * k, a.y * k);
    GR_Draw_SetColour(0xFF0000);
    GR_Draw_Line(a.x * k, a.y * k, b.x * k, b.y * k);
}

// The flag values are translated because they differ from the library's own bits: 4 asks for
// centres of mass here, while the library's 4 means bounding boxes. Flags of 5 draw shapes and
// centres of mass; 16 and 32 are ignored.
void PhysicsWorld::DrawDebug(uint32_t flags) {
    uint32 bits = 0;
    if (flags & 1) bits |= b2Draw::e_shapeBit;
    if (flags & 2) bits |= b2Draw::e_jointBit;
    if (flags & 4) bits |= b2Draw::e_centerOfMassBit;
    if (flags & 8) bits |= b2Draw::e_aabbBit;
    if (flags & 64) bits |= b2Draw::e_pairBit;
    m_pDebugDraw->SetFlags(bits);
    m_pWorld->DebugDraw();
    // The particles go with the shapes: the rigid-body library knows nothing of them.
    if ((bits & b2Draw::e_shapeBit) && m_pParticles && m_pParticles->GetCount() > 0)
        m_pDebugDraw->DrawParticles(m_pParticles->Positions(), m_pParticles->GetRadius(), m_pParticles->Colours(),
                                    m_pParticles->GetCount());
    m_pDebugDraw->SetFlags(0);
}

// k is pixels per metre. No colour is set, so the current drawing colour applies. Polygons and
// circles are drawn; other fixture types are passed over.
void PhysicsBody::DrawDebug(float k) {
    if (!m_pBody) return;
    const b2Vec2 p = m_pBody->GetPosition();
    const b2Rot q(m_pBody->GetAngle());
    for (b2Fixture* f = m_pBody->GetFixtureList(); f; f = f->GetNext()) {
        if (f->GetType() == b2Shape::e_polygon) {
            const auto* poly = static_cast<const b2PolygonShape*>(f->GetShape());
            for (int32 i = 0; i < poly->m_count; ++i) {
                const b2Vec2 a = p + b2Mul(q, poly->m_vertices[i]);
                const b2Vec2 b = p + b2Mul(q, poly->m_vertices[(i + 1) % poly->m_count]);
                GR_Draw_Line(a.x * k, a.y * k, b.x * k, b.y * k);
            }
        } else if (f->GetType() == b2Shape::e_circle) {
            const float r = f->GetShape()->m_radius;
            GR_Draw_Ellipse(true, (p.x - r) * k, (p.y - r) * k, (p.x + r) * k, (p.y + r) * k);
        }
    }
    for (b2JointEdge* e = m_pBody->GetJointList(); e; e = e->next) {
        b2Joint* j = e->joint;
        const PhysicsJoint* record = PhysicsJoint::FindByLibraryJoint(j);
        // A joint with no record gets kind 0, which matches no branch and draws nothing. The
        // numbers are those given to Physics_CreateJoint: 1 revolute, 2 prismatic, 3 distance, 4
        // pulley.
        const int32_t kind = record ? record->m_kind : 0;
        const b2Vec2 a = j->GetAnchorA(), b = j->GetAnchorB();
        if (kind == 1) {
            // The cross is sized in pixels, so it stays 4 across at any scale.
            const float x = a.x * k, y = a.y * k;
            GR_Draw_Line(x - 2, y - 2, x + 2, y + 2);
            GR_Draw_Line(x - 2, y + 2, x + 2, y - 2);
        } else if (kind == 2) {
            GR_Draw_Line(a.x * k, a.y * k, p.x * k, p.y * k);
        } else if (kind == 3) {
            GR_Draw_Line(a.x * k, a.y * k, b.x * k, b.y * k);
        } else if (kind == 4) {
            // This cast relies on kind 4 being recorded for pulley joints alone.
            auto* pj = static_cast<b2PulleyJoint*>(j);
            // The body may be either end of the pulley, so its own rope is drawn from the matching
            // anchor.
            const bool first = j->GetBodyA() == m_pBody;
            const b2Vec2 mine = first ? a : b, ground = first ? pj->GetGroundAnchorA() : pj->GetGroundAnchorB();
            GR_Draw_Line(mine.x * k, mine.y * k, ground.x * k, ground.y * k);
            GR_Draw_Line(pj->GetGroundAnchorA().x * k, pj->GetGroundAnchorA().y * k, pj->GetGroundAnchorB().x * k,
                         pj->GetGroundAnchorB().y * k);
        }
    }
}
