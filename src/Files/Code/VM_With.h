// The instance cursor of with-blocks and of built-ins that take an instance target: all instances of
// the room, an object type with its descendants, one instance by id, self, other or the global object.
#pragma once
#include <cstdint>

class CInstance;
struct VMExec;

// Frees the instance lists of with-blocks left open on a context's stack by an exception thrown out
// of their bodies, a return from inside them or the end of the context: those whose records lie
// deeper than keepPos (a stack position, as VMExec::ToPos gives it), or all of them for -1.
void VM_ReleaseWithRecords(VMExec* vm, int32_t keepPos);

// Visits the instances a target names one at a time, without a VM stack. It does not skip
// destroyed or deactivated instances itself (the lists it reads hold only what they hold); callers
// test the instance flags.
struct WithIterator {
    int32_t position;      // cursor in the room's active list (all, or the object's own instances), then its deactivated list
    int32_t pending;       // cursor in the current pending-change list
    CInstance* single;     // phase -1: the one instance, null once visited
    int32_t target;
    int32_t phase;         // -2 all, -1 single, 0 the object's instances, 1 object-changed, 2 activation-changed,
                           // 3 the room's deactivated list (only with includeDeactivated), 4 done
    int32_t includeDeactivated;

    // The instance the cursor stands on, moving over list ends as they run out; null at the end.
    CInstance* Current();
    void Next();
};

void WithIterator_Init(WithIterator* it, int32_t target, CInstance* self, CInstance* other, bool includeDeactivated);
// The first instance a target names that is neither destroyed nor deactivated (an instance id may be
// deactivated), or null.
CInstance* WithIterator_First(int32_t target, CInstance* self, CInstance* other);
