// Binding fixtures in a world of many bodies: the library is asked to look at fixtures' pairs again
// (its broad phase's move buffer) for the fixtures a bind makes, for every fixture once in a step
// that binds twice or more or changes a category, and never once per bind for every fixture; every
// fixture of a body holds its slot's bits afterwards, and a pair a category change lets collide
// touches at the next step. A step that finds instances destroyed takes their bodies in one walk.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Files/Physics/Physics_BroadPhase.h"
#include "PhysicsWorldGame.h"
#include "kit/PhysicsBoxes.h"

namespace Physics_Binding_test {

namespace {

constexpr int32_t kCollision = 4;

int32_t Moves(const PhysicsWorld* world) { return Physics_MoveCount(world->m_pWorld); }

class PhysicsBindingTest : public physicstest::WorldGame {
protected:
    // A 1 m box of density 1 bound to a new instance of `object` at (x, y) pixels.
    CInstance* BoxAt(int32_t object, float x, float y) {
        CInstance* i = Make(object, x, y);
        EXPECT_EQ(kit::BindBoxes(world, 1, [i](int32_t) { return i; }, 0.5f, 0.5f, 1), 0);
        bodies_.push_back(i);
        return i;
    }
    // Every fixture of every body holds its body's slot's bits; the number of fixtures looked at.
    int32_t ExpectFiltersHoldTheirSlots() const {
        int32_t seen = 0;
        for (b2Body* b = world->m_pWorld->GetBodyList(); b; b = b->GetNext()) {
            const auto* i = reinterpret_cast<const CInstance*>(b->GetUserData().pointer);
            const int32_t slot = i->physicsBody->m_category;
            for (b2Fixture* f = b->GetFixtureList(); f; f = f->GetNext(), ++seen) {
                const auto* filter = reinterpret_cast<const PhysicsFilter*>(f->GetUserData().pointer);
                EXPECT_EQ(filter->category, slot >= 0 ? uint32_t(world->m_categories[slot].category) : 0u);
                EXPECT_EQ(filter->mask, slot >= 0 ? uint32_t(world->m_categories[slot].mask) : 0u);
            }
        }
        return seen;
    }
    bool Touching(const CInstance* a, const CInstance* b) const {
        for (b2ContactEdge* e = a->physicsBody->m_pBody->GetContactList(); e; e = e->next)
            if (e->other == b->physicsBody->m_pBody && e->contact->IsTouching()) return true;
        return false;
    }
};

TEST_F(PhysicsBindingTest, BindingManyBodiesAsksTheLibraryOnceForEachNewFixture) {
    // o_a collides with itself: every bind finds its slot, and none changes it after the first.
    AddObject("o_a", {{kCollision, 0, ""}});
    LoadGame();
    world = new PhysicsWorld(60, 0.1f);
    constexpr int32_t kBodies = 3000;
    for (int32_t k = 0; k < kBodies; ++k) BoxAt(0, 20.0f * float(k % 100), 20.0f * float(k / 100));
    // Each bind made one proxy; the first, which made the slot, looked at its fixture again.
    EXPECT_EQ(Moves(world), kBodies + 1);
    EXPECT_EQ(ExpectFiltersHoldTheirSlots(), kBodies);
    PhysicsWorldUpdate(world, 60, false);
    EXPECT_EQ(Moves(world), 0);
}

TEST_F(PhysicsBindingTest, AStepBindingOnceAsksForItsFixtureAloneAndOneBindingTwiceForEveryFixtureOnce) {
    // o_a and o_b collide with each other; o_c with itself.
    const int32_t a = AddObject("o_a", {{kCollision, 1, ""}});
    const int32_t b = AddObject("o_b", {{kCollision, 0, ""}});
    const int32_t c = AddObject("o_c", {{kCollision, 2, ""}});
    LoadGame();
    world = new PhysicsWorld(60, 0.1f);
    world->SetGravity(0, 0);
    // An o_a and an o_b overlapping, and 40 o_c away from them.
    CInstance* ia = BoxAt(a, 100, 100);
    CInstance* ib = BoxAt(b, 105, 100);
    for (int32_t k = 0; k < 40; ++k) BoxAt(c, 300 + 20.0f * float(k), 300);
    PhysicsWorldUpdate(world, 60, false);
    ASSERT_TRUE(Touching(ia, ib));
    constexpr int32_t kFixtures = 42;
    struct Case {
        const char* label;
        bool unlink;        // the o_a and o_b slots made to know nothing of each other first
        int32_t binds;      // of o_a, in one step
        int32_t moves;      // then
    } cases[] = {
        // One bind that changes nothing: its new fixture alone.
        {"one bind", false, 1, 1},
        // A second bind in the step looks at every fixture once (the first bind's too), before
        // making its own.
        {"two binds", false, 2, 1 + (kFixtures + 1) + 1},
        // A bind that joins the slots again looks at every fixture (its own too), and the pair the
        // cut stopped touches again.
        {"slots joined again", true, 1, 1 + kFixtures + 1},
    };
    float x = 100;
    int32_t fixtures = kFixtures;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        const int32_t slotA = ia->physicsBody->m_category, slotB = ib->physicsBody->m_category;
        if (k.unlink) {
            // As though the slots had been made before their objects had events for each other: the
            // step drops the pair, which no longer passes the filter.
            world->m_categories[slotA].mask = 0;
            world->m_categories[slotB].mask = 0;
            for (b2Body* body = world->m_pWorld->GetBodyList(); body; body = body->GetNext()) {
                const int32_t slot =
                    reinterpret_cast<const CInstance*>(body->GetUserData().pointer)->physicsBody->m_category;
                if (slot != slotA && slot != slotB) continue;
                for (b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) {
                    reinterpret_cast<PhysicsFilter*>(f->GetUserData().pointer)->mask = 0;
                    f->Refilter();
                }
            }
            PhysicsWorldUpdate(world, 60, false);
            ASSERT_FALSE(Touching(ia, ib));
        }
        ASSERT_EQ(Moves(world), 0);
        // The earlier cases' binds count in the fixtures looked at.
        const int32_t extra = fixtures - kFixtures;
        for (int32_t n = 0; n < k.binds; ++n) {
            x += 200;
            BoxAt(a, x, 500);
        }
        EXPECT_EQ(Moves(world), k.moves + (k.binds > 1 || k.unlink ? extra : 0));
        fixtures += k.binds;
        EXPECT_EQ(ExpectFiltersHoldTheirSlots(), fixtures);
        PhysicsWorldUpdate(world, 60, false);
        EXPECT_TRUE(Touching(ia, ib));
    }
}

TEST_F(PhysicsBindingTest, AStepTakesTheBodiesOfEveryDestroyedInstanceAndStepsTheRest) {
    AddObject("o_a", {{kCollision, 0, ""}});
    LoadGame();
    world = new PhysicsWorld(60, 0.1f);
    std::vector<CInstance*> made;
    for (int32_t k = 0; k < 200; ++k) made.push_back(BoxAt(0, 20.0f * float(k % 20), 20.0f * float(k / 20)));
    PhysicsWorldUpdate(world, 60, false);
    // Every other one, and a run of ten together, the world's first and last bodies among them.
    std::vector<bool> destroyed(made.size());
    for (size_t k = 0; k < made.size(); ++k) destroyed[k] = k % 2 == 0 || (k >= 100 && k < 110) || k == 199;
    for (size_t k = 0; k < made.size(); ++k)
        if (destroyed[k]) made[k]->instFlags |= INSTFLAG_DESTROYED;
    const float before = made[1]->y;
    PhysicsWorldUpdate(world, 60, false);
    int32_t left = 0;
    for (size_t k = 0; k < made.size(); ++k) {
        EXPECT_EQ(made[k]->physicsBody == nullptr, bool(destroyed[k])) << k;
        left += !destroyed[k];
    }
    EXPECT_EQ(world->m_pWorld->GetBodyCount(), left);
    EXPECT_GT(made[1]->y, before);  // the rest fell
    for (CInstance* i : made) i->instFlags &= ~INSTFLAG_DESTROYED;
}

// Adds up the move buffer's count at each fixture the library destroys: the entries it scans to take
// that fixture's out.
struct ScanCounter : b2DestructionListener {
    b2World* world = nullptr;
    int64_t scanned = 0;
    int32_t fixtures = 0;
    void SayGoodbye(b2Joint*) override {}
    void SayGoodbye(b2Fixture*) override {
        scanned += Physics_MoveCount(world);
        ++fixtures;
    }
};

TEST_F(PhysicsBindingTest, DestroyingBodiesInTheStepTheyWereBoundScansNoMovesAndKeepsTheOthersPairs) {
    AddObject("o_a", {{kCollision, 0, ""}});
    LoadGame();
    world = new PhysicsWorld(60, 0.1f);
    world->SetGravity(0, 0);
    ScanCounter counter;
    counter.world = world->m_pWorld;
    world->m_pWorld->SetDestructionListener(&counter);
    // Overlapping pairs, bound in this step: the first of each pair destroyed in every third pair, the
    // rest left to find their pairs at the step.
    constexpr int32_t kPairs = 300;
    std::vector<CInstance*> first, second;
    for (int32_t k = 0; k < kPairs; ++k) {
        const float x = 40.0f * float(k % 30), y = 40.0f * float(k / 30);
        first.push_back(BoxAt(0, x, y));
        second.push_back(BoxAt(0, x + 5, y));
    }
    ASSERT_GT(Moves(world), 2 * kPairs - 1);
    int32_t gone = 0;
    for (int32_t k = 0; k < kPairs; k += 3, ++gone) first[size_t(k)]->instFlags |= INSTFLAG_DESTROYED;
    PhysicsWorldUpdate(world, 60, false);
    EXPECT_EQ(counter.fixtures, gone);
    EXPECT_EQ(counter.scanned, 0);
    EXPECT_EQ(world->m_pWorld->GetBodyCount(), 2 * kPairs - gone);
    int32_t touching = 0;
    for (int32_t k = 0; k < kPairs; ++k) {
        if (k % 3 == 0) {
            EXPECT_EQ(first[size_t(k)]->physicsBody, nullptr) << k;
            continue;
        }
        EXPECT_TRUE(Touching(first[size_t(k)], second[size_t(k)])) << k;
        ++touching;
    }
    EXPECT_EQ(touching, kPairs - gone);
    for (int32_t k = 0; k < kPairs; k += 3) first[size_t(k)]->instFlags &= ~INSTFLAG_DESTROYED;

    // Leaving the room in the step its bodies were bound: the world goes without scanning either.
    for (int32_t k = 0; k < kPairs; ++k) BoxAt(0, 40.0f * float(k % 30), 1000 + 40.0f * float(k / 30));
    ASSERT_GE(Moves(world), kPairs);
    counter.scanned = 0, counter.fixtures = 0;
    DropWorld();
    EXPECT_EQ(counter.fixtures, 2 * kPairs - gone + kPairs);
    EXPECT_EQ(counter.scanned, 0);
}

}  // namespace

}  // namespace Physics_Binding_test
