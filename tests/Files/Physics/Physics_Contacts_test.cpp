// The contact stack a step fills: one entry per fixture pair in the order pairs first touch, a
// pair's later contacts adding manifolds to its entry (either fixture first), and an entry whose
// fixture was cleared never taken again for its pair; the same for a stack of many pairs.
#include <gtest/gtest.h>

#include <vector>

#include "PhysicsWorldGame.h"

namespace Physics_Contacts_test {

namespace {

constexpr int32_t kCollision = 4;

class PhysicsContactsTest : public physicstest::WorldGame {
protected:
    // `count` 1 m boxes in a row, each overlapping the next by 0.3 m, in a world without gravity;
    // the library's first step finds their contacts, and the stack is emptied.
    std::vector<b2Contact*> Row(int32_t count) {
        // A collision event for its own kind, so that the boxes' fixtures collide.
        AddObject("o_box", {{kCollision, 0, ""}});
        LoadGame();
        world = new PhysicsWorld(60, 0.1f);
        world->SetGravity(0, 0);
        for (int32_t k = 0; k < count; ++k) {
            CInstance* i = Make(0, 100 + 7.0f * float(k), 100);
            PhysicsFixture* f = PhysicsFixture::Create();
            f->SetBoxShape(0.5f, 0.5f);
            f->def.density = 1;
            world->BindFixture(f, i, false, 0, 0);
            PhysicsFixture::Delete(f->id);
            bodies_.push_back(i);
        }
        world->m_pWorld->Step(1.0f / 60, 1, 1);
        world->m_contactCount = 0;
        std::vector<b2Contact*> touching;
        for (b2Contact* c = world->m_pWorld->GetContactList(); c; c = c->GetNext())
            if (c->IsTouching()) touching.push_back(c);
        return touching;
    }
    static bool EntryIs(const PhysicsContactStack& e, const b2Contact* c) {
        return e.fixtureA == c->GetFixtureA() && e.fixtureB == c->GetFixtureB();
    }
};

TEST_F(PhysicsContactsTest, APairsLaterContactsAddManifoldsAndAClearedEntryIsNotTakenAgain) {
    const std::vector<b2Contact*> touching = Row(3);
    ASSERT_EQ(touching.size(), 2u);
    b2Contact* first = touching[0];
    b2Contact* second = touching[1];
    world->Push(first);
    world->Push(second);
    world->Push(first);
    ASSERT_EQ(world->m_contactCount, 2);
    EXPECT_TRUE(EntryIs(world->m_pContacts[0], first));
    EXPECT_TRUE(EntryIs(world->m_pContacts[1], second));
    EXPECT_EQ(world->m_pContacts[0].manifoldCount, 2);
    EXPECT_EQ(world->m_pContacts[1].manifoldCount, 1);

    // The first pair's entry loses its fixture that is not the middle box's: that pair's next
    // contact makes a new entry, which takes the contacts after it.
    b2Fixture* a = first->GetFixtureA();
    const bool shared = a == second->GetFixtureA() || a == second->GetFixtureB();
    world->RemoveFixtureFromContacts(shared ? first->GetFixtureB() : a);
    world->Push(first);
    world->Push(first);
    world->Push(second);
    ASSERT_EQ(world->m_contactCount, 3);
    EXPECT_EQ(world->m_pContacts[0].manifoldCount, 2);
    EXPECT_TRUE(EntryIs(world->m_pContacts[2], first));
    EXPECT_EQ(world->m_pContacts[2].manifoldCount, 2);
    EXPECT_EQ(world->m_pContacts[1].manifoldCount, 2);
    world->m_contactCount = 0;
}

TEST_F(PhysicsContactsTest, ManyPairsKeepTheirFirstTouchOrderAndOneEntryEach) {
    const std::vector<b2Contact*> touching = Row(600);
    ASSERT_EQ(touching.size(), 599u);
    for (int32_t round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Forwards, then backwards: each pair's entry stays where its first contact put it.
        for (b2Contact* c : touching) world->Push(c);
        for (auto it = touching.rbegin(); it != touching.rend(); ++it) world->Push(*it);
        ASSERT_EQ(world->m_contactCount, 599);
        for (int32_t k = 0; k < 599; ++k) {
            EXPECT_TRUE(EntryIs(world->m_pContacts[k], touching[size_t(k)])) << k;
            EXPECT_EQ(world->m_pContacts[k].manifoldCount, 2) << k;
        }
        // An emptied stack starts over: the next round's entries are new ones.
        world->m_contactCount = 0;
    }
}

}  // namespace

}  // namespace Physics_Contacts_test
