// The library's broad phase keeps the proxies it pairs up at its next step in a private list (its move
// buffer). Binding orders that list, and destroying many bodies sets it aside: the library scans the
// whole list for every fixture it destroys. The layout these rely on is the 2.4 series'.
#pragma once
#include <box2d/box2d.h>

// A private member of the library's, named by a member pointer. An explicit instantiation may name a
// private member: `template struct physics_private::PrivateMember<Tag, &b2Body::m_member>;` hands its
// pointer to the friend function `PrivateMemberOf(Tag)`, which `Tag` declares with the member's type
// (`friend T b2Body::*PrivateMemberOf(Tag);`) and a call finds through its argument, `Tag{}`. A
// friend belongs to the namespace of the class declaring it, so each tag is declared in this one.
namespace physics_private {
template <typename Tag, auto Member>
struct PrivateMember {
    friend decltype(Member) PrivateMemberOf(Tag) { return Member; }
};
}  // namespace physics_private

// The list's entries (proxy ids; e_nullProxy for one taken out) and their count.
int32* Physics_MoveBuffer(b2World* world);
int32& Physics_MoveCount(b2World* world);
