// The time-source tree: its three roots and id registry, configuration and validation, the per-frame
// update and expiry walk, and the operations of the time_source_* built-ins and call_later.
#include "Files/TimeLine/TimeSource_Main.h"

#include <cmath>
#include <limits>
#include <unordered_map>

#include "Files/Code/Code_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Object/Object_Event.h"
#include "Files/TimeLine/TimeSource_Class.h"
#include "Platform/GC.h"
#include "Platform/MethodObject.h"
#include "Platform/OutputChannel.h"
#include "Platform/ScriptArray.h"

namespace {

// Nesting deeper than this is refused at creation: the walks recurse once per level.
constexpr int32_t kMaxDepth = 1000;
constexpr double kLargestPeriod = 9223372036854774784.0;  // the largest double below 2^63

std::unordered_map<int32_t, CTimeSource*>& Registry() {
    static auto* registry = new std::unordered_map<int32_t, CTimeSource*>();
    return *registry;
}

// Ids are never reused: once every id a script can hold is taken, creation fails.
int64_t s_NextId = 0;

struct Roots {
    CTimeSource* real;      // 0: real time, stateless
    CTimeSource* game;      // 1: game-step time, can be paused
    CTimeSource* deferred;  // 2: real time, parent of every call_later source
};

// The roots live for the whole process: sources survive game restarts.
Roots& TheRoots() {
    static Roots roots = [] {
        Roots r;
        r.real = new CTimeSource(TIMESOURCE_ROOT_STATELESS, 0, nullptr);
        r.game = new CTimeSource(TIMESOURCE_ROOT_STATEFUL, 1, nullptr);
        r.deferred = new CTimeSource(TIMESOURCE_ROOT_STATELESS, 2, nullptr);
        s_NextId = 3;
        return r;
    }();
    return roots;
}

// The registry's one look-up: the running built-in holds what it finds.
CTimeSource* ById(int32_t id) {
    TheRoots();
    auto it = Registry().find(id);
    return it == Registry().end() ? nullptr : Guard_Resolved(it->second);
}

bool IsScriptKind(const CTimeSource* n) { return n->kind == TIMESOURCE_SCRIPT || n->kind == TIMESOURCE_CALL_LATER; }

// The sources the time_source_* operations reach: under roots 0 and 1, not marked.
CTimeSource* Find(int32_t id, bool quiet = false) {
    CTimeSource* n = ById(id);
    if (n && ((IsScriptKind(n) && n->marked) || n->Root() == TheRoots().deferred)) n = nullptr;
    if (!n && !quiet) ConsoleChannel.Printf("Error: Index %d does not correspond to an existing time source\n", id);
    return n;
}

bool Configure(CTimeSource* n, int32_t units, const RValue* callback, const RValue* arguments, int64_t repetitions,
               int32_t expiryRule, double period) {
    if (units != TIMESOURCE_SECONDS && units != TIMESOURCE_FRAMES) {
        Error_Report("Illegal time source unit type: %d", units);
        // Only reached when errors are caught silently.
        ConsoleChannel.Printf("Error: Time source units were invalid and so the period could not be validated.\n");
        Error_Report("Illegal time source unit type: %d", units);
        return false;
    }
    if (units == TIMESOURCE_FRAMES) {
        if (period < 1)
            ConsoleChannel.Printf("Warning: Frame-based time source period was too low and will be clipped (min: 1).\n");
        else if (period != std::floor(period))
            ConsoleChannel.Printf("Warning: Non-integral period for a frame-based time source will be converted to an integer.\n");
    } else if (period < 1e-6) {
        ConsoleChannel.Printf("Warning: Second-based time source period was too low and will be clipped (min: 1e-6).\n");
    }
    if (!callback || !VM_IsCallableValue(callback)) {
        Error_Report("Time source callback must be a method or function");
        return false;
    }
    if (arguments && (arguments->Kind() != KIND_ARRAY || !arguments->pArray ||
                      (!arguments->pArray->elements && arguments->pArray->length > 0))) {
        Error_Report("Time source callback arguments must be an array");
        return false;
    }
    if (repetitions == 0 || repetitions < -1) {
        Error_Report("Illegal time source repetition value: %lld", static_cast<long long>(repetitions));
        return false;
    }
    if (expiryRule != 0 && expiryRule != 1) {
        Error_Report("Illegal time source expiry type: %d", expiryRule);
        return false;
    }

    double p;
    if (std::isnan(period)) p = 1;
    else if (units == TIMESOURCE_FRAMES) p = std::max(period, 1.0);
    else p = std::max(period, 1e-6) * 1000000.0;
    p = std::min(p, kLargestPeriod);
    // Never 0: the period divides the elapsed time when a source fires late.
    n->period = std::max<int64_t>(static_cast<int64_t>(p), 1);
    n->units = units;
    n->repetitions = repetitions;
    n->expiryRule = expiryRule;

    n->ReleaseScriptValues();
    if (callback->Kind() == KIND_OBJECT && callback->pObj) {
        n->callbackHolder = new CTimeSourceRef(callback->pObj);
        ObjectSet_AddGlobal(n->callbackHolder);
        n->callback.kind = KIND_OBJECT;
        n->callback.flags = 0;
        n->callback.pObj = callback->pObj;
    } else {
        RValue_Copy(&n->callback, callback);
    }
    if (arguments && arguments->pArray->elements) {
        CScriptArray* source = arguments->pArray;
        source->IncRef();  // the clone takes one reference of its source
        CScriptArray* clone = CScriptArray::Clone(source, reinterpret_cast<int64_t>(n), 0, ARRAY_ALL_ELEMENTS);
        ObjectSet_AddGlobal(clone);
        RValue_SetArrayAdopt(&n->argumentCopy, clone);
    }
    n->SetStateAll(TIMESOURCE_INITIAL);
    n->elapsed = 0;
    n->remaining = repetitions;
    n->fireCount = 0;
    return true;
}

CTimeSource* MakeSource(CTimeSource* parent, int32_t kind, int32_t units, const RValue* callback,
                        const RValue* arguments, int64_t repetitions, int32_t expiryRule, double period) {
    if (parent->depth >= kMaxDepth || s_NextId > INT32_MAX) {
        ConsoleChannel.Printf("Error: Failed to create the time source\n");
        return nullptr;
    }
    auto* n = new CTimeSource(kind, int32_t(s_NextId), parent);
    ++s_NextId;
    struct Unlinked {
        CTimeSource* node;
        ~Unlinked() { TimeSource_Discard(node); }
    } pending{n};
    if (!Configure(n, units, callback, arguments, repetitions, expiryRule, period)) return nullptr;
    pending.node = nullptr;
    if (kind == TIMESOURCE_CALL_LATER) n->state = TIMESOURCE_ACTIVE;
    parent->AddChild(n);
    return n;
}

bool ExpiresNow(const CTimeSource* c) {
    const __int128 remaining = static_cast<__int128>(c->period) - c->elapsed;
    if (remaining <= 0) return true;
    return c->expiryRule == 0 && c->units == TIMESOURCE_SECONDS && 2 * remaining < c->pendingDelta;
}

// Visits the children in list order; sources made meanwhile wait for the next walk. Nothing here
// needs looking up again after a callback: while a source fires, it and every node this walk is
// visiting count as busy (`AnyFiring`), so destruction only marks them; siblings removed meanwhile
// leave holes, and the list is not squeezed while this node is walked, so positions hold.
void Walk(CTimeSource* node) {
    node->walking = true;
    const size_t end = node->children.size();
    for (size_t i = 0; i < end; ++i) {
        CTimeSource* c = node->children[i];
        if (!c) continue;
        if (c->marked) {
            node->RemoveChild(c);
            continue;
        }
        if (c->state == TIMESOURCE_ACTIVE && ExpiresNow(c)) c->Fire();
        if (!c->children.empty()) Walk(c);
        if (c->marked) node->RemoveChild(c);
    }
    node->walking = false;
    if (node->holes) node->Compact();
}

void ForEach(CTimeSource* n, void (*f)(CTimeSource*)) {
    f(n);
    for (CTimeSource* c : n->children)
        if (c) ForEach(c, f);
}

void CountInto(const CTimeSource* n, int32_t* count) {
    for (const CTimeSource* c : n->children) {
        if (!c) continue;
        ++*count;
        CountInto(c, count);
    }
}

const char kStateless[] = "Error: Cannot change the state of a stateless built-in time source\n";

bool HasState(const CTimeSource* n) {
    if (n->kind == TIMESOURCE_ROOT_STATEFUL || n->kind == TIMESOURCE_SCRIPT) return true;
    ConsoleChannel.Printf("%s", kStateless);
    return false;
}

bool IsMadeByScript(const CTimeSource* n, const char* refusal) {
    if (IsScriptKind(n)) return true;
    ConsoleChannel.Printf("%s", refusal);
    return false;
}

// Seconds sources count microseconds; scripts see seconds.
double InUnits(const CTimeSource* n, int64_t value) {
    return n->units == TIMESOURCE_SECONDS ? double(value) / 1000000.0 : double(value);
}

}  // namespace

void TimeSource_Register(CTimeSource* node) { Registry()[node->id] = node; }
// A node is taken out when it is discarded, before its destructor runs; ids are never reused.
void TimeSource_Unregister(CTimeSource* node) {
    auto it = Registry().find(node->id);
    if (it != Registry().end() && it->second == node) Registry().erase(it);
}

void TimeSource_AddRealTime(int64_t microseconds) {
    Roots& r = TheRoots();
    r.real->pendingDelta += microseconds;
    r.deferred->pendingDelta += microseconds;
}

void TimeSource_AddGameTime(int64_t microseconds) { TheRoots().game->pendingDelta += microseconds; }

void TimeSource_DispatchExpired() {
    Roots& r = TheRoots();
    // The callbacks run in no event: an error one raises must not be reported against whatever event
    // set the context last.
    const EventContextScope context;
    context.EnterPlace(ERROR_EVENT_TIME_SOURCE);
    r.real->UpdateChildren();
    r.deferred->UpdateChildren();
    r.game->UpdateChildren();
    Walk(r.real);
    Walk(r.deferred);
    Walk(r.game);
}

int32_t TimeSource_Count() {
    Roots& r = TheRoots();
    int32_t count = 0;
    CountInto(r.real, &count);
    CountInto(r.game, &count);
    CountInto(r.deferred, &count);
    return count;
}

// Kept by the resource-count report under its own name.
int32_t TimeSource_GetCount() { return TimeSource_Count(); }

void TimeSource_ReleaseScriptValues() {
    Roots& r = TheRoots();
    auto drop = [](CTimeSource* n) {
        if (n->callbackHolder || n->argumentCopy.Kind() == KIND_ARRAY) n->ReleaseScriptValues();
    };
    ForEach(r.real, drop);
    ForEach(r.game, drop);
    ForEach(r.deferred, drop);
}

int32_t TimeSource_Create(int32_t parentId, int32_t units, const RValue* callback, const RValue* arguments,
                          int64_t repetitions, int32_t expiryRule, double period) {
    CTimeSource* parent = Find(parentId);
    if (!parent) return -1;
    CTimeSource* n = MakeSource(parent, TIMESOURCE_SCRIPT, units, callback, arguments, repetitions, expiryRule, period);
    return n ? n->id : -1;
}

int32_t CallLater_Create(int32_t units, const RValue* callback, bool loop, double period) {
    CTimeSource* n =
        MakeSource(TheRoots().deferred, TIMESOURCE_CALL_LATER, units, callback, nullptr, loop ? -1 : 1, 1, period);
    return n ? n->id : -1;
}

void TimeSource_Destroy(int32_t id) {
    CTimeSource* n = Find(id);
    if (!n || !IsMadeByScript(n, "Error: Cannot destroy a built-in time source\n")) return;
    if (n->ChildCount() != 0) {
        ConsoleChannel.Printf("Error: Cannot destroy the time source (index %d) until its children have been destroyed\n", id);
        return;
    }
    if (n->firing || n->walking) n->marked = true;
    else n->parent->RemoveChild(n);
}

void TimeSource_DestroyTree(int32_t id) {
    CTimeSource* n = Find(id);
    if (!n) return;
    if (n->AnyFiring()) {
        if (n->IsRoot()) {
            for (CTimeSource* c : n->children)
                if (c) c->MarkAll();
        } else {
            n->MarkAll();
        }
    } else if (n->IsRoot()) {
        n->RemoveAllChildren();
    } else {
        n->parent->RemoveChild(n);
    }
}

void CallLater_Cancel(int32_t id) {
    CTimeSource* n = ById(id);
    if (!n || n->Root() != TheRoots().deferred) {
        ConsoleChannel.Printf("Error: Index %d does not correspond to an existing time source\n", id);
        return;
    }
    if (n->IsRoot()) {
        ConsoleChannel.Printf("Error: Cannot destroy a built-in time source\n");
        return;
    }
    if (n->firing || n->walking) n->marked = true;
    else n->parent->RemoveChild(n);
}

void TimeSource_Start(int32_t id) {
    CTimeSource* n = Find(id);
    if (!n || !HasState(n)) return;
    // Every source of the subtree is started as if on its own: one that has used up its repetitions
    // restarts them, else it would fire again with none left.
    ForEach(n, [](CTimeSource* s) {
        if (s->kind == TIMESOURCE_SCRIPT && s->remaining == 0) {
            s->elapsed = 0;
            s->remaining = s->repetitions;
        }
        s->state = TIMESOURCE_ACTIVE;
    });
}

void TimeSource_Stop(int32_t id) {
    CTimeSource* n = Find(id);
    if (!n || !IsMadeByScript(n, "Error: Cannot stop a built-in time source\n")) return;
    ForEach(n, [](CTimeSource* s) {
        if (s->state != TIMESOURCE_INITIAL && s->remaining != 0) {
            s->state = TIMESOURCE_STOPPED;
            s->elapsed = 0;
        }
    });
}

void TimeSource_Pause(int32_t id) {
    CTimeSource* n = Find(id);
    if (!n || !HasState(n)) return;
    ForEach(n, [](CTimeSource* s) {
        if (s->state == TIMESOURCE_ACTIVE) s->state = TIMESOURCE_PAUSED;
    });
}

void TimeSource_Resume(int32_t id) {
    CTimeSource* n = Find(id);
    if (!n || !HasState(n)) return;
    ForEach(n, [](CTimeSource* s) {
        if (s->state == TIMESOURCE_PAUSED) s->state = TIMESOURCE_ACTIVE;
    });
}

void TimeSource_Reset(int32_t id) {
    CTimeSource* n = Find(id);
    if (!n || !IsMadeByScript(n, "Error: Cannot reset a built-in time source\n")) return;
    n->SetStateAll(TIMESOURCE_INITIAL);
    n->elapsed = 0;
    n->remaining = n->repetitions;
    n->fireCount = 0;
}

void TimeSource_Reconfigure(int32_t id, int32_t units, const RValue* callback, const RValue* arguments,
                            int64_t repetitions, int32_t expiryRule, double period) {
    CTimeSource* n = Find(id);
    if (!n || !IsMadeByScript(n, "Error: Cannot reset a built-in time source\n")) return;
    Configure(n, units, callback, arguments, repetitions, expiryRule, period);
}

double TimeSource_GetPeriod(int32_t id) {
    CTimeSource* n = Find(id);
    return n && !n->IsRoot() ? InUnits(n, n->period) : -1;
}

int64_t TimeSource_GetRepsCompleted(int32_t id) {
    CTimeSource* n = Find(id);
    return n && !n->IsRoot() ? n->fireCount : -1;
}

int64_t TimeSource_GetRepsRemaining(int32_t id) {
    CTimeSource* n = Find(id);
    return n && !n->IsRoot() ? n->remaining : -1;
}

int32_t TimeSource_GetUnits(int32_t id) {
    CTimeSource* n = Find(id);
    return n && !n->IsRoot() ? n->units : -1;
}

double TimeSource_GetTimeRemaining(int32_t id) {
    CTimeSource* n = Find(id);
    if (!n || n->IsRoot()) return -1;
    const __int128 left = static_cast<__int128>(n->period) - n->elapsed;
    if (left <= 0) return 0;
    return n->units == TIMESOURCE_SECONDS ? double(left) / 1000000.0 : double(left);
}

int32_t TimeSource_GetState(int32_t id) {
    CTimeSource* n = Find(id);
    return n && (n->kind == TIMESOURCE_ROOT_STATEFUL || n->kind == TIMESOURCE_SCRIPT) ? n->state : -1;
}

int32_t TimeSource_GetParent(int32_t id) {
    CTimeSource* n = Find(id);
    return n ? n->parent->id : -1;
}

bool TimeSource_GetChildren(int32_t id, std::vector<int32_t>* ids) {
    CTimeSource* n = Find(id);
    if (!n) return false;
    ids->clear();
    for (const CTimeSource* c : n->children)
        if (c) ids->push_back(c->id);
    return true;
}

bool TimeSource_Exists(int32_t id) { return Find(id, true) != nullptr; }

int64_t TimeSource_SetNextIdForTest(int64_t next) {
    TheRoots();
    const int64_t previous = s_NextId;
    s_NextId = next;
    return previous;
}

double Time_SecondsToBPM(double x) { return x > 0 ? 60.0 / x : std::numeric_limits<double>::infinity(); }
double Time_BPMToSeconds(double x) { return x > 0 ? 60.0 / x : std::numeric_limits<double>::infinity(); }
