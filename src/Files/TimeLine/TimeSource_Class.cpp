// Time-source nodes and the method holder: counting, firing, subtree state and removal. The tree's
// look-ups and the operations of the built-ins are TimeSource_Main.cpp.
#include "Files/TimeLine/TimeSource_Class.h"

#include <algorithm>

#include "Files/Code/VM_Exec.h"
#include "Platform/GC.h"
#include "Platform/MethodObject.h"
#include "Platform/ScriptArray.h"

// The id registry lives with the operations; nodes enter and leave it as they are made and deleted.
void TimeSource_Register(CTimeSource* node);
void TimeSource_Unregister(CTimeSource* node);

CTimeSourceRef::CTimeSourceRef(CScriptObject* held) : CScriptObject(0, KIND_UNSET), method(held) {
    Register(OBJECT_KIND_NATIVE);
}

// The held method is marked only when the base call returns true; that mark keeps the method
// reachable for as long as its holder is.
bool CTimeSourceRef::GCMark(uint32_t* reachable, int32_t capacity) {
    if (!CScriptObject::GCMark(reachable, capacity)) return false;
    if (method) GC_MarkObject(method, false);
    return true;
}

void CTimeSourceRef::Free(bool flag) {
    FreeMembers(this, flag, nullptr);
    delete this;
}

void CTimeSourceRef::FreeOnGCThread(bool flag, GCDeferredContext* context) {
    FreeMembers(this, flag, context);
    delete this;
}

// A node made without a parent becomes its own parent at depth 0, so parent is never null here and
// Root() can end its climb on that self-link.
CTimeSource::CTimeSource(int32_t k, int32_t i, CTimeSource* p) : kind(k), id(i), parent(p ? p : this) {
    callback.kind = KIND_UNSET;
    argumentCopy.kind = KIND_UNSET;
    depth = p ? p->depth + 1 : 0;
    if (kind == TIMESOURCE_ROOT_STATEFUL) state = TIMESOURCE_ACTIVE;
    TimeSource_Register(this);
}

CTimeSource::~CTimeSource() {
    ReleaseScriptValues();
    RemoveAllChildren();
    TimeSource_Unregister(this);
}

namespace {
// The whole subtree leaves the id registry before the node goes to Guard_Destroy, so no look-up
// finds a discarded node. The destructor unregisters again, so TimeSource_Unregister has to accept
// a node that is already out.
void UnregisterTree(CTimeSource* node) {
    TimeSource_Unregister(node);
    for (CTimeSource* c : node->children)
        if (c) UnregisterTree(c);
}
}  // namespace

void TimeSource_Discard(CTimeSource* node) {
    if (!node) return;
    UnregisterTree(node);
    Guard_Destroy(node);
}

namespace {

void DropHolder(CTimeSourceRef* holder) {
    if (holder) ObjectSet_RemoveGlobal(holder);
}

// The global hold on the array is given up before the value is freed, while pArray can still be
// read. The kind left behind makes a second call find no array.
void DropArguments(RValue* copy) {
    if (copy->Kind() == KIND_ARRAY && copy->pArray) ObjectSet_RemoveGlobal(copy->pArray);
    RValue_Free(copy);
    copy->kind = KIND_UNSET;
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
    int64_t sum;
    // A sum can only overflow when both operands have the same sign, so the sign of b tells which
    // limit was passed: INT64_MAX plus 1 stays INT64_MAX.
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

}  // namespace

void CTimeSource::ReleaseScriptValues() {
    // While the callback runs, the method and the argument array it was given stay held.
    if (firing) {
        if (callbackHolder) retiredHolders.push_back(callbackHolder);
        if (argumentCopy.Kind() == KIND_ARRAY) {
            retiredArguments.push_back(argumentCopy);
            // The retired list has taken over the array, so the field forgets it; otherwise both
            // would release it.
            argumentCopy.kind = KIND_UNSET;
            argumentCopy.pArray = nullptr;
        }
    } else {
        DropHolder(callbackHolder);
        DropArguments(&argumentCopy);
    }
    callbackHolder = nullptr;
    RValue_Free(&callback);
    callback.kind = KIND_UNSET;
}

void CTimeSource::Update(int64_t delta) {
    pendingDelta = delta;
    // Sources in seconds advance by the delta, the others by 1 per call whatever the delta.
    // Inactive nodes keep their elapsed value but still pass the update on to their children.
    if (state == TIMESOURCE_ACTIVE) elapsed = SaturatingAdd(elapsed, units == TIMESOURCE_SECONDS ? delta : 1);
    for (CTimeSource* c : children)
        if (c) c->Update(delta);
}

void CTimeSource::UpdateChildren() {
    for (CTimeSource* c : children)
        if (c) c->Update(pendingDelta);
    pendingDelta = 0;
}

void CTimeSource::Fire() {
    ++fireCount;
    // A negative count is never lowered, so such a source repeats without end; a count of 1 drops
    // to 0 and takes the finishing branch.
    if (remaining > 0) --remaining;
    if (remaining != 0) {
        // The overshoot carries into the next round: with period 10, elapsed 25 leaves 5, and the
        // extra whole period causes no second call. Fired early at 7, it becomes -3, so the next
        // round is 3 longer.
        elapsed = elapsed >= period ? elapsed % period : elapsed - period;
    } else {
        elapsed = period;
        if (kind == TIMESOURCE_SCRIPT) state = TIMESOURCE_STOPPED;
        else marked = true;
    }
    if (callback.Kind() == KIND_UNSET) return;

    // The callback may reconfigure, reset or destroy this source (destruction is deferred by
    // marking while `firing` is set); what it replaces is released once it returns.
    RValue function = callback;
    std::vector<RValue*> arguments;
    if (argumentCopy.Kind() == KIND_ARRAY && argumentCopy.pArray) {
        CScriptArray* a = argumentCopy.pArray;
        arguments.reserve(size_t(a->length));
        // These point into the array's own elements, which is why ReleaseScriptValues retires the
        // array instead of dropping it while firing is set.
        for (int32_t i = 0; i < a->length; ++i) arguments.push_back(&a->elements[i]);
    }
    // Being a destructor, this clean-up also runs when the callback leaves by an exception.
    struct Guard {
        CTimeSource* node;
        ~Guard() {
            node->firing = false;
            for (CTimeSourceRef* h : node->retiredHolders) DropHolder(h);
            node->retiredHolders.clear();
            for (RValue& v : node->retiredArguments) DropArguments(&v);
            node->retiredArguments.clear();
        }
    } guard{this};
    firing = true;
    CInstance* global = VM_GetGlobalObject();
    RValue result{};
    result.kind = KIND_UNDEFINED;
    Method_Invoke(global, global, &result, int32_t(arguments.size()), &function,
                  arguments.empty() ? nullptr : arguments.data());
    RValue_Free(&result);
}

void CTimeSource::AddChild(CTimeSource* child) {
    child->slot = children.size();
    children.push_back(child);
}

void CTimeSource::RemoveChild(CTimeSource* child) {
    if (!child || child->parent != this || child->slot >= children.size() || children[child->slot] != child) return;
    // The slot is emptied, not erased, so the siblings keep their slot numbers and a walk in
    // progress keeps its place.
    children[child->slot] = nullptr;
    ++holes;
    TimeSource_Discard(child);
    // Compaction waits until more than half the slots are holes: of 8 slots, 4 holes stay and the
    // fifth triggers it.
    if (!walking && holes * 2 > children.size()) Compact();
}

void CTimeSource::Compact() {
    size_t kept = 0;
    for (CTimeSource* c : children) {
        if (!c) continue;
        c->slot = kept;
        // The write position never passes the read position, so packing in place loses no child
        // and keeps their order.
        children[kept++] = c;
    }
    children.resize(kept);
    holes = 0;
    if (children.empty()) children.shrink_to_fit();
}

void CTimeSource::RemoveAllChildren() {
    // Detach first: a child's destructor must not find itself in a list being emptied.
    std::vector<CTimeSource*> old;
    old.swap(children);
    holes = 0;
    for (CTimeSource* c : old) TimeSource_Discard(c);
}

bool CTimeSource::AnyFiring() const {
    if (firing || walking) return true;
    for (const CTimeSource* c : children)
        if (c && c->AnyFiring()) return true;
    return false;
}

void CTimeSource::SetStateAll(int32_t value) {
    state = value;
    for (CTimeSource* c : children)
        if (c) c->SetStateAll(value);
}

void CTimeSource::MarkAll() {
    marked = true;
    for (CTimeSource* c : children)
        if (c) c->MarkAll();
}

CTimeSource* CTimeSource::Root() {
    CTimeSource* n = this;
    while (n->parent != n) n = n->parent;
    return n;
}
