// The walk over a target's instances used by the instance and motion built-ins. It reads the room's
// list as it is at each step, so an instance removed from the room is never reached.
#pragma once
#include "Files/Run/Run_Query.h"
#include "Platform/Instance.h"

// Self or other as an instance, or null when it is a struct running a method (or nothing). Every
// built-in that moves, measures or changes the calling instance goes through this one check.
inline CInstance* Builtin_Instance(CInstance* self) { return Query_IsInstance(self) ? self : nullptr; }

// Calls visit for every instance of the target (-1 self, -2 other, -3 all, an instance id of
// 100,000 or more, else an object index with its descendants) that is not destroyed, deactivated or
// deferred-destroyed, in the target's iteration order; visit returns false to stop the walk. Self or
// other that is not an instance (a struct running a method) is not visited. Each position is looked
// up afresh, so instances that a visit creates or destroys are seen as a with-block sees them; the
// look-up continues from the previous position, so the walk stays linear.
template <typename Visit>
void Instance_ForEachOfTarget(int32_t target, CInstance* self, CInstance* other, Visit&& visit) {
    auto live = [](CInstance* i) { return Builtin_Instance(i) != nullptr && !i->Skipped(); };
    if (target == -1 || target == -2) {
        CInstance* i = target == -1 ? self : other;
        if (live(i)) visit(i);
        return;
    }
    if (target >= 100000) {
        CInstance* i = Instance_Find(target);
        if (live(i)) visit(i);
        return;
    }
    if (target != -3 && target < 0) return;
    for (int32_t n = 0; n < Instance_LiveCount(); ++n) {
        CInstance* i = Instance_LiveAt(n);
        if (!live(i)) continue;
        if (target != -3 && !(i->object && Object_IsDescendant(i->object, target))) continue;
        if (!visit(i)) return;
    }
}
