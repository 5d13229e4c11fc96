// Time sources: the scheduling timers of the game's scripts. A tree of nodes under three built-in
// roots; each node counts microseconds or frames and calls a script function or method when its
// period has elapsed. The operations the built-ins and the game runner call are TimeSource_Main.h.
#pragma once
#include <cstdint>
#include <vector>

#include "Files/Code/Code_Guard.h"
#include "Platform/RValue.h"
#include "Platform/ScriptObject.h"

class CScriptArray;

enum TimeSourceKind : int32_t {
    TIMESOURCE_ROOT_STATELESS = 0,
    TIMESOURCE_ROOT_STATEFUL = 1,
    TIMESOURCE_SCRIPT = 2,      // time_source_create
    TIMESOURCE_CALL_LATER = 3,  // call_later
};
enum TimeSourceState : int32_t {
    TIMESOURCE_INITIAL = 0,
    TIMESOURCE_ACTIVE = 1,
    TIMESOURCE_PAUSED = 2,
    TIMESOURCE_STOPPED = 3,
};
enum TimeSourceUnits : int32_t { TIMESOURCE_SECONDS = 0, TIMESOURCE_FRAMES = 1 };

// Holds a method callback in the global object set so that the collector keeps the method alive.
class CTimeSourceRef : public CScriptObject {
public:
    explicit CTimeSourceRef(CScriptObject* method);
    CScriptObject* method;
    bool GCMark(uint32_t* reachable, int32_t capacity) override;
    void Free(bool flag) override;
    void FreeOnGCThread(bool flag, GCDeferredContext* context) override;
};

// A guarded record (Code_Guard.h): the registry's look-up holds it for the running built-in, and a
// node leaves the tree through TimeSource_Discard, which takes it and its subtree out of the registry
// at once and frees it through the guard.
class CTimeSource : public GuardedRecord {
public:
    CTimeSource(int32_t kind, int32_t id, CTimeSource* parent);
    CTimeSource(const CTimeSource&) = delete;
    CTimeSource& operator=(const CTimeSource&) = delete;

    int64_t pendingDelta = 0;            // roots: time added for this frame; others: this frame's delta
    // Owned, creation order. A removed child leaves a null entry (a hole) so that removal never shifts
    // the list; the holes are squeezed out once they are the larger part of it and no walk of this
    // node's children is under way (a walk visits entries by position).
    std::vector<CTimeSource*> children;
    size_t holes = 0;
    size_t slot = 0;  // this node's entry in its parent's list
    int32_t kind;
    int32_t id;
    int32_t state = TIMESOURCE_INITIAL;
    int64_t elapsed = 0;
    int64_t period = 1;
    bool marked = false;
    CTimeSource* parent;  // the root itself for a root
    CTimeSourceRef* callbackHolder = nullptr;
    RValue callback{};      // function index or method object; unset when none
    RValue argumentCopy{};  // the private copy of the argument array (an array value), else unset
    int32_t units = TIMESOURCE_SECONDS;
    int64_t repetitions = 1;
    int64_t remaining = 1;
    int64_t fireCount = 0;
    int32_t expiryRule = 1;
    bool firing = false;
    bool walking = false;  // the expiry walk is visiting this node's children
    int32_t depth = 0;  // roots 0
    // Script values replaced while the callback ran: released once it returns.
    std::vector<CTimeSourceRef*> retiredHolders;
    std::vector<RValue> retiredArguments;

    bool IsRoot() const { return kind == TIMESOURCE_ROOT_STATELESS || kind == TIMESOURCE_ROOT_STATEFUL; }
    // Adds the delta to elapsed when active (1 for frames) and passes it on to the children.
    void Update(int64_t delta);
    // Roots: passes the pending delta to every child and clears it.
    void UpdateChildren();
    // Counts the call, moves the period on and calls the callback (which may change the tree).
    void Fire();
    // Drops the callback and the argument copy (deferred while the callback runs).
    void ReleaseScriptValues();
    // Removes (and deletes) a child with its subtree.
    void RemoveChild(CTimeSource* child);
    void RemoveAllChildren();
    void AddChild(CTimeSource* child);
    size_t ChildCount() const { return children.size() - holes; }
    // Drops the holes (positions change: not while walking).
    void Compact();
    // A callback of this node or a descendant is running, or a walk is visiting them: deleting any of
    // them now would pull the tree from under that walk, so destruction marks instead.
    bool AnyFiring() const;
    void SetStateAll(int32_t value);
    void MarkAll();
    CTimeSource* Root();

protected:
    ~CTimeSource() override;
};

// Takes the node and every node under it out of the id registry (no look-up finds them from now on),
// then frees the node through the guard; its destructor discards its children the same way.
void TimeSource_Discard(CTimeSource* node);
