// The bytecode verifier. A unit is walked from every entry start (and every catch and finally
// offset its try hooks name) with an abstract operand stack: one slot per value, of the kinds the
// handlers leave (plain 4 or 8 bytes, a counted string, a whole variable, a with record). Every
// path into an instruction must bring the same slots; every instruction must find the slots it
// reads. Constants pushed by the code are followed far enough to know the selectors, with targets
// and try offsets that the handlers read from the stack.
#include "Files/Code/Code_Verify.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <new>
#include <unordered_map>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_NameGeneration.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_Builtin.h"

namespace {

// Slot kinds of the abstract stack.
constexpr char kPlain4 = '4', kPlain8 = '8', kString = 's', kVariable = 'v', kWith = 'W';
// A catch or finally block starts with the try hook's two argument slots still on the stack and
// the exception below them: variables like any other, except that a path may leave them there and
// meet a path that never had them (the one that ran without an exception). Only these meet at
// another depth: they become a floor, which stands for none or more of them. Nothing may read or
// move a floor; the run time releases the variables it stands for by their count between the
// slots above it and those below.
constexpr char kCatchSlot = 'c', kFloor = 'F';
// A reference to an array element, left by break -4 and by a write-access push for the nested store
// that follows: only the array sub-codes take it. It is never copied (two handles to one element),
// stored, converted, called, returned or taken as a target, self or with target.
constexpr char kPointer = 'p';

// What a hash map holds for each entry: its node (the value, the link to the next node and the
// cached hash, behind the allocator's header) and its bucket.
template <class Map>
constexpr int64_t MapEntryBytes() {
    return (int64_t)(sizeof(typename Map::value_type) + 4 * sizeof(void*));
}

struct Slot {
    char kind;
    bool known;    // the value is a constant of the code
    double value;
    bool operator==(const Slot& o) const { return kind == o.kind && known == o.known && (!known || value == o.value); }
};

// A try block that is live on a path: the depth (in slots) its catch resumes at, and whether its
// catch block is running (the catch ends it at @@finish_catch@@).
// Its finally offset names its try statement: the run time keeps what that statement's finally
// block holds by it (kMixedFinally: paths that met here were inside different try statements with a
// finally block, which the merge of their stacks alone would not see).
constexpr int32_t kMixedFinally = -2;
struct TryBlock {
    int32_t base;
    bool inCatch;
    bool hasFinally;  // its try statement has a finally block: a jump out of it runs a copy of that code
    int32_t finallyAt = -1;  // not compared: paths meet alike in any try statement of the same shape
    bool operator==(const TryBlock& o) const { return base == o.base && inCatch == o.inCatch && hasFinally == o.hasFinally; }
};

// What a direct call of @@try_unhook@@ does on a path. A finally block that the unwinder resumed
// at begins after its try block has ended (the unwinder ended it), yet compiled code may end that
// try block again as the block begins, in code it shares with the path that ran without an
// exception. Such a call ends nothing: the check marks it, and the run time lets it pass. That holds
// from the block's start to the first branch or call of a try built-in (a block left by a jump
// before it ends nothing again: the next unhook is the enclosing try statement's own).
enum UnhookOnPath : uint8_t {
    kUnhookPops,        // it ends the innermost live try block
    kUnhookEndsNothing, // the unwinder already ended the block it names
    kUnhookEither,      // paths of both kinds meet: it ends the innermost live block, as on the first kind
};

// An abstract stack is a node of a shared tree: paths that pushed the same slots share them, so a
// state kept at a label costs one index, and two states that meet compare only where they differ.
struct State {
    int32_t top = -1;               // node of the top slot; -1 for an empty stack
    std::vector<TryBlock> tries;    // innermost last
    uint8_t unhook = kUnhookPops;   // an UnhookOnPath
    // The finally blocks running on the path, by their try statement's finally offset, the latest
    // last: what the run time holds for them. A @@finish_finally@@ ends the latest; one left by a
    // jump (break, continue) stays until the end of a block it ran inside, or until its try
    // statement begins again. Where paths meet, only the blocks running on each path stay: the
    // others were left by a jump on the path that has them.
    std::vector<int32_t> finallys;
    bool leftOnSome = false;        // paths met here with blocks that only some of them run
};

struct Node {
    Slot slot;
    int32_t parent;
    int32_t depth;   // slots up to and including this one
};

// The largest with record (three or more instances) counts for the depth bound.
int32_t SlotBytes(char kind) {
    switch (kind) {
    case kPlain4: return 4;
    case kPlain8: case kString: return 8;
    case kVariable: case kCatchSlot: case kPointer: return 16;
    case kFloor: return 1 << 30;  // no run of whole slots ends inside it
    default: return 40;
    }
}

// The slot a type nibble takes on the stack; 0 for none.
char KindOf(uint32_t nibble) {
    switch (nibble) {
    case eVMT_DOUBLE: case eVMT_LONG: return kPlain8;
    case eVMT_FLOAT: case eVMT_INT: case eVMT_BOOL: return kPlain4;
    case eVMT_VARIABLE: return kVariable;
    case eVMT_STRING: return kString;
    default: return 0;
    }
}

const char* KindName(char kind) {
    switch (kind) {
    case kPlain4: return "a 4-byte value";
    case kPlain8: return "an 8-byte value";
    case kString: return "a string";
    case kVariable: return "a variable";
    case kWith: return "a with record";
    case kCatchSlot: return "a variable";
    case kFloor: return "the variables a catch or finally block left (their count differs by path)";
    case kPointer: return "an array element reference";
    default: return "nothing";
    }
}

constexpr uint32_t kWrite = 1u << 28, kImmediateSelector = 1u << 29, kInstanceId = 1u << 30, kNoIndex = 1u << 31;
constexpr uint32_t kIdMask = 0x07FFFFFFu;

// Bounds of the check itself, so that a hostile unit cannot make the load hang or exhaust memory:
// the slots one path may hold (an array literal of this many elements still loads), and the
// work (slots made and compared) per instruction of the unit, beyond a fixed allowance.
constexpr int32_t kMaxDepth = 1 << 17;
// Within that many slots the stack stays inside the largest VM stack, so no path adds up widths.
static_assert(int64_t(kMaxDepth) * 40 <= VM_STACK_MAX, "the deepest checked stack must fit the VM stack");
constexpr int64_t kWorkPerInstruction = 32;
constexpr int64_t kWorkAllowance = 1 << 20;
// A label whose kept constants changed this often forgets them all at the next change.
constexpr int32_t kMaxRefinements = 8;

// Typed results of the binary operators on bare slots, as the handlers compute them: 'D' double,
// 'I' int32, 'L' int64, 'B' bool, 'S' string, 0 for a pair the operator refuses (a fatal error).
char Refine(uint32_t nibble) {
    switch (nibble) {
    case eVMT_DOUBLE: return 'D';
    case eVMT_INT: return 'I';
    case eVMT_LONG: return 'L';
    case eVMT_BOOL: return 'B';
    case eVMT_STRING: return 'S';
    default: return 0;  // float and the nibbles without a slot stop the typed operators
    }
}
bool IsNum(char t) { return t == 'D' || t == 'I' || t == 'L'; }
char NumResult(char l, char r) { return (l == 'D' || r == 'D') ? 'D' : (l == 'L' || r == 'L') ? 'L' : 'I'; }

char TypedBinaryResult(uint32_t opcode, char l, char r) {
    if (!l || !r) return 0;
    if (opcode != eVM_ADD && opcode != eVM_MUL) {  // strings are read as numbers first
        if (l == 'S') l = 'D';
        if (r == 'S') r = 'D';
    }
    bool num = IsNum(l) && IsNum(r);
    switch (opcode) {
    case eVM_ADD:
        if (num) return NumResult(l, r);
        if (r == 'S' && (l == 'D' || l == 'I' || l == 'L')) return l;
        return l == 'S' && r == 'S' ? 'S' : 0;
    case eVM_MUL:
        if (num) return NumResult(l, r);
        return r == 'S' && (l == 'D' || l == 'I') ? 'S' : 0;
    case eVM_SUB: case eVM_DIV: case eVM_MOD: return num ? NumResult(l, r) : 0;
    case eVM_REM:
        if (!num) return 0;
        if (l == 'D' && r == 'L') return 'L';
        if (l == 'D' || r == 'D') return 'D';
        return NumResult(l, r);
    case eVM_AND: case eVM_OR: case eVM_XOR:
        if (num) return NumResult(l, r);
        if (l == 'B' && r == 'B') return 'B';
        if (opcode != eVM_XOR && ((l == 'D' && r == 'B') || (l == 'B' && r == 'D'))) return 'D';
        return 0;
    case eVM_SHL: case eVM_SHR:
        if (!num) return 0;
        if (l == 'I' && r == 'I') return 'I';
        if (l == 'I' && r == 'D') return 'D';
        return NumResult(l, r);
    default: return 0;
    }
}

char SlotOfResult(char t) { return t == 'I' || t == 'B' ? kPlain4 : t == 'S' ? kString : kPlain8; }

// Whether a binary opcode runs in a dynamic mode (as the handlers choose it).
bool DynamicBinary(uint32_t opcode, uint32_t mode) {
    if (opcode == eVM_REM) return false;
    if (opcode == eVM_SUB || opcode == eVM_MUL || opcode == eVM_DIV || opcode == eVM_MOD) return mode == 1;
    return mode != 0;
}

int32_t BuiltinId(const char* name) {
    int32_t id = -1;
    if (!Function_Lookup(name, &id) || id < 0 || id >= FUNCTION_ID_SCRIPT_BASE) return -1;
    return id;
}
// The try hook's id, asked at every try a game enters: kept with the count of name changes it was
// looked up at, and looked up again (script, extension function, first built-in of the name) only
// after a script, extension or built-in name has come or gone, so a try costs no name search.
int32_t TryHookId() {
    // The count in the high half, the id in the low half: one load reads a matching pair.
    static std::atomic<uint64_t> s_kept{0};
    const uint32_t generation = Function_NamesGeneration();
    const uint64_t kept = s_kept.load(std::memory_order_relaxed);
    if ((uint32_t)(kept >> 32) == generation) return (int32_t)(uint32_t)kept;
    const int32_t id = BuiltinId("@@try_hook@@");
    s_kept.store(((uint64_t)generation << 32) | (uint32_t)id, std::memory_order_relaxed);
    return id;
}

// The walk over one unit.
class Verifier {
public:
    Verifier(const uint8_t* words, int32_t length, const VerifyContext& context, int64_t memoryLimit)
        : m_words(words), m_length(length), m_context(context), m_tryHook(TryHookId()),
          m_tryUnhook(BuiltinId("@@try_unhook@@")), m_finishCatch(BuiltinId("@@finish_catch@@")),
          m_finishFinally(BuiltinId("@@finish_finally@@")),
          m_memoryLimit(memoryLimit) {}

    bool Run(const int32_t* starts, int32_t startCount, char* error, size_t errorSize);
    // What the interpreter keeps: the proofs and the stack shapes (within the memory limit).
    bool Keep(CheckedUnit* out);

private:
    enum : uint8_t { kUnseen = 0, kProved = 1, kUnproved = 2 };
    static constexpr int32_t kUnreached = -2;

    uint32_t Word(int32_t at) const {
        uint32_t w;
        std::memcpy(&w, m_words + at, 4);
        return w;
    }
    bool IsStart(int32_t at) const {
        return at >= 0 && at < m_length && (at & 3) == 0 && m_start[(size_t)at / 4];
    }
    bool Fail(int32_t at, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // The abstract stack.
    int32_t Depth(const State& s) const { return s.top < 0 ? 0 : m_nodes[(size_t)s.top].depth; }
    const Slot* Top(const State& s) const { return s.top < 0 ? nullptr : &m_nodes[(size_t)s.top].slot; }
    // The slot n below the top (0 the top); the caller has checked the depth.
    const Slot& Below(const State& s, int32_t n) {
        int32_t i = s.top;
        while (n-- > 0) i = m_nodes[(size_t)i].parent;
        m_steps += 1;
        return m_nodes[(size_t)i].slot;
    }
    // The depth under which the live try blocks keep the stack as their catch expects it.
    int32_t Floor(const State& s) const { return s.tries.empty() ? 0 : s.tries.back().base; }
    std::string Describe(const State& s) const;

    // Brings a state to an instruction (or to the end of the code); false after a refusal.
    bool Reach(int32_t at, const State& s, int32_t from);
    // The state that covers both paths meeting at 'at' (*changed: it differs from kept); false after
    // a refusal.
    bool Merge(int32_t at, const State& kept, const State& in, State* out, bool* changed, bool forgetAll);
    bool MergeStacks(int32_t at, const State& kept, const State& in, State* out, bool* changed, bool forgetAll);
    // The merge of two stacks that agree but for where their floors and catch slots lie: a floor
    // at each place either has some (false when they do not so agree).
    bool MergeFloorsApart(int32_t at, const std::vector<Slot>& ks, const std::vector<Slot>& is,
                          const std::vector<TryBlock>& keptTries, const std::vector<TryBlock>& inTries, bool forgetAll,
                          State* merged);
    // Where the stacks do not agree with each one's variables all kept apart, the alignment of the
    // two that keeps apart the most variables they share, each other one going into a floor under a
    // catch slot or floor of its own path, with the fewest floors (false when none fits).
    bool AlignFloors(const std::vector<Slot>& ks, const std::vector<Slot>& is, const std::vector<TryBlock>& keptTries,
                     const std::vector<TryBlock>& inTries, bool forgetAll, size_t shared, std::vector<Slot>* slots,
                     std::vector<TryBlock>* tries);
    // Runs the straight-line code from a label until the path ends or reaches the next label.
    bool Walk(int32_t label);
    // One instruction: its effect on s; *falls when control goes on to the next instruction.
    bool Step(int32_t at, uint32_t word, State& s, bool* falls);

    bool Pop(int32_t at, State& s, char kind, Slot* out = nullptr);
    bool PopNibble(int32_t at, State& s, uint32_t nibble, bool allowUndefined);
    bool Push(int32_t at, State& s, char kind, bool known = false, double value = 0);
    bool PushSlot(int32_t at, State& s, const Slot& slot) { return Push(at, s, slot.kind, slot.known, slot.value); }
    // Refuses a change of the slot 'index' (from the bottom) under a live try block.
    bool Touch(int32_t at, const State& s, int32_t index);
    bool Access(int32_t at, uint32_t word, State& s, bool hasOperand, uint32_t bits);
    bool CheckVariable(int32_t at, uint32_t bits, int32_t selector);
    void Prove(int32_t at, bool proved) {
        uint8_t& p = m_proof[(size_t)at / 4];
        p = proved && p != kUnproved ? kProved : kUnproved;
    }
    // A variable dropped where a floor is on top (a switch's selector, dropped at the switch's end
    // after a case whose try statement's catch left the hook's slots above it): the run time cuts
    // the stack back to the slots below that variable, whose widths it is given (no with record or
    // floor may lie there). Once an instruction is known to do that, it does on every path (the
    // walk starts again), so every path must bring only variables and floors above those bytes.
    bool DropIntoFloor(int32_t at, State& s);
    bool NoFloorInCondition(int32_t at, const State& s);
    // Where no such cut fits every path (a floor or with record lies under the variable, or paths
    // disagree on the bytes below it), the instruction is the plain drop of the top slot on every
    // path (the walk starts again): a variable, or one of a floor's on top, or the variable under a
    // floor that holds none. What is left of the floor and that variable is one floor.
    bool MakePlainDrop(int32_t at, State& s);
    bool DropTopOfFloor(int32_t at, State& s);
    // A finally block begins on the path (its try or catch block ended, or the unwinder resumed at
    // it); its try statement beginning again ends what an earlier one held; a @@finish_finally@@
    // ends the latest one running (those above it were left by jumps).
    bool BeginFinally(int32_t at, State& s, int32_t finallyAt);
    void DropFinally(State& s, int32_t finallyAt);
    bool FinishFinally(int32_t at, State& s);
    // How many finally blocks the forward branch at 'at' leaves by jumping over their ends: the
    // compiler closes each finally block with its own @@finish_finally@@ even where nothing reaches
    // it (a block that always jumps out), so a jump over code nothing reaches that holds such an end
    // leaves the block. 0 when the code jumped over is reached, or holds no such end.
    int32_t LeftByJump(int32_t at);
    // The walk of every path from the starts, until the kept states hold for every path.
    bool Walks(const int32_t* starts, int32_t startCount);
    bool Dup(int32_t at, uint32_t word, State& s);
    bool Shuffle(int32_t at, uint32_t word, State& s);
    bool Call(int32_t at, uint32_t word, State& s);
    bool Break(int32_t at, uint32_t word, State& s);
    // The top slots whose widths add up to exactly 'bytes', skipping 'fromTop' slots, in stack order
    // (lowest first); false when they do not.
    bool TakeBytes(const State& s, int32_t fromTop, int32_t bytes, std::vector<Slot>* out);
    // Bytes the walk holds now (what the vectors have room for); Reserve grows one of them within
    // the memory limit, or refuses the unit.
    int64_t Footprint() const;
    template <class T>
    bool Reserve(int32_t at, std::vector<T>& v);
    bool OverMemory(int32_t at) {
        Fail(at, "checking the unit needs more than the %lld MB of memory the check of its package may still hold",
             (long long)((m_memoryLimit + (1 << 20) - 1) >> 20));
        return false;
    }
    bool OverBudget(int32_t at) {
        if (m_steps <= m_budget) return false;
        Fail(at, "the unit is too complex to check (more than %lld steps)", (long long)m_budget);
        return true;
    }

    const uint8_t* m_words;
    int32_t m_length;
    const VerifyContext& m_context;
    int32_t m_tryHook, m_tryUnhook, m_finishCatch, m_finishFinally;
    std::vector<uint8_t> m_start;     // per 4 bytes: an instruction starts here
    std::vector<uint8_t> m_label;     // per 4 bytes: a state is kept here
    std::vector<int32_t> m_kept;      // per 4 bytes: 1 + the kept state's index in m_states; 0 none yet
    std::vector<uint8_t> m_refined;   // per 4 bytes: times the kept state lost constants
    std::vector<uint8_t> m_proof;     // per 4 bytes: kUnseen, kProved, kUnproved
    std::vector<uint8_t> m_unhookEndsNothing;  // per 4 bytes: an unhook call that ends no try block
    // per 4 bytes: whether an unhook or catch-end call ends a try block that has a finally block
    enum : uint8_t { kEndsUnseen, kEndsNoFinally, kEndsFinally };
    std::vector<uint8_t> m_endsFinally;
    // Drops of a variable with a floor on top, by offset: the bytes kept below it, or kPlainDrop.
    std::unordered_map<int32_t, int32_t> m_floorPops;
    // Per @@finish_finally@@ reached: the finally offset of the try statement whose finally block it
    // ends, or kEndsNone.
    std::unordered_map<int32_t, int32_t> m_closes;
    static constexpr int32_t kEndsNone = -1;
    // Forward branches taken with finally blocks running (the first walk), and those of them that
    // leave blocks with the count they leave (the second walk applies them). Where that second walk
    // finds a @@finish_finally@@ with no block left to end, the layout was not of that kind: the
    // first walk's findings stand.
    std::unordered_map<int32_t, int32_t> m_jumpsOut;
    bool m_leaveMode = false;
    bool m_leaveUnderflow = false;
    static constexpr int32_t kPlainDrop = -1;
    std::vector<int32_t> m_shape;     // per 4 bytes and the end: the top node on arrival; kUnreached
    std::vector<State> m_states;
    std::vector<Node> m_nodes;
    std::vector<int32_t> m_work;
    std::vector<Slot> m_scratch;
    int64_t m_steps = 0;
    int64_t m_budget = 0;
    int64_t m_memoryLimit;
    int64_t m_tryBytes = 0;           // held by the kept states' try lists
    bool m_newLabel = false;          // a try offset became a label: the walk starts again
    bool m_atEnd = false;             // the paths that meet are those that run off the code's end
    char* m_error = nullptr;
    size_t m_errorSize = 0;
};

bool Verifier::Fail(int32_t at, const char* format, ...) {
    char text[400];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::snprintf(m_error, m_errorSize, "byte %d: %s", at, text);
    return false;
}

int64_t Verifier::Footprint() const {
    auto held = [](const auto& v) { return (int64_t)(v.capacity() * sizeof(v[0])); };
    return held(m_start) + held(m_label) + held(m_kept) + held(m_refined) + held(m_proof) + held(m_unhookEndsNothing) +
           held(m_endsFinally) + (int64_t)m_floorPops.size() * MapEntryBytes<decltype(m_floorPops)>() +
           (int64_t)(m_closes.size() + m_jumpsOut.size()) * MapEntryBytes<decltype(m_closes)>() +
           held(m_shape) + held(m_states) +
           held(m_nodes) + held(m_work) + held(m_scratch) + m_tryBytes;
}

template <class T>
bool Verifier::Reserve(int32_t at, std::vector<T>& v) {
    // Doubles as the vector would, but only as far as the limit allows: while the content moves,
    // the old block (part of the footprint) and the new one are both held.
    const int64_t room = m_memoryLimit - Footprint();
    size_t want = std::max<size_t>(v.capacity() * 2, 1024);
    const size_t fit = room > 0 ? (size_t)(room / (int64_t)sizeof(T)) : 0;
    if (want > fit) want = fit;
    if (want <= v.size()) return OverMemory(at);
    v.reserve(want);
    return true;
}

bool Verifier::Keep(CheckedUnit* out) {
    // The nodes that some instruction's shape stands on, numbered again in their order (a node is
    // made after the one below it, so its new number is known when it is reached). The walk is
    // over: the depth field holds the mark, then the new number.
    // A floor with another under it in the same run of variables is published as that one: the frame's
    // release takes the run from the lowest floor to the highest for one floor, the variables between
    // included (every slot of it a variable, of a count it works out from the slots around).
    if (Footprint() + (int64_t)m_nodes.size() * 4 > m_memoryLimit) return OverMemory(0);
    std::vector<int32_t> lowestFloor(m_nodes.size(), -1);  // per node: the lowest floor of its run of variables
    auto isVariable = [](char kind) { return kind == kVariable || kind == kCatchSlot || kind == kFloor; };
    for (size_t i = 0; i < m_nodes.size(); ++i) {
        const Node& n = m_nodes[i];
        if (!isVariable(n.slot.kind)) continue;
        if (n.parent >= 0 && isVariable(m_nodes[(size_t)n.parent].slot.kind)) lowestFloor[i] = lowestFloor[(size_t)n.parent];
        if (n.slot.kind == kFloor && lowestFloor[i] < 0) lowestFloor[i] = (int32_t)i;
    }
    auto published = [&](int32_t i) { return i >= 0 && m_nodes[(size_t)i].slot.kind == kFloor ? lowestFloor[(size_t)i] : i; };
    for (Node& n : m_nodes) n.depth = -1;
    int64_t count = 0;
    for (int32_t top : m_shape)
        for (int32_t i = published(top); i >= 0 && m_nodes[(size_t)i].depth == -1; i = published(m_nodes[(size_t)i].parent)) {
            m_nodes[(size_t)i].depth = -2;
            ++count;
        }
    const size_t cells = m_shape.size();
    if (Footprint() + (int64_t)m_nodes.size() * 4 + (int64_t)cells * 5 + count * 5 > m_memoryLimit) return OverMemory(0);
    out->proved.assign(cells, 0);
    for (size_t i = 0; i < cells; ++i)
        out->proved[i] = (uint8_t)((m_proof[i] == kProved ? CODE_FACT_SELECTOR_PROVED : 0) |
                                   (m_unhookEndsNothing[i] ? CODE_FACT_UNHOOK_ENDS_NOTHING : 0) |
                                   (m_endsFinally[i] == kEndsNoFinally ? CODE_FACT_ENDS_NO_FINALLY : 0));
    // What each @@finish_finally@@ ends (kept within the bound like the rest).
    if (Footprint() + (int64_t)m_closes.size() * MapEntryBytes<decltype(out->finallyEnds)>() > m_memoryLimit) return OverMemory(0);
    out->finallyEnds.clear();
    out->finallyEnds.reserve(m_closes.size());
    for (const auto& end : m_closes) out->finallyEnds.emplace(end.first, end.second);
    out->below.clear();
    out->kind.clear();
    out->below.reserve((size_t)count);
    out->kind.reserve((size_t)count);
    int32_t next = 0;
    for (Node& n : m_nodes) {
        if (n.depth != -2) continue;
        const int32_t parent = published(n.parent);
        out->below.push_back(parent >= 0 ? m_nodes[(size_t)parent].depth : -1);
        out->kind.push_back(n.slot.kind == kCatchSlot ? kVariable : n.slot.kind);
        n.depth = next++;
    }
    out->top.assign(cells, kUnreached);
    for (size_t i = 0; i < cells; ++i) out->top[i] = m_shape[i] >= 0 ? m_nodes[(size_t)published(m_shape[i])].depth : m_shape[i];
    lowestFloor = std::vector<int32_t>();
    // Backward branches into a floor (the marks above are done with; depth is the new number).
    out->floorDrops.clear();
    std::unordered_map<int32_t, std::pair<int64_t, int32_t>> measured;  // floor node: bytes and slots below it
    // Whether the check would hold more than its limit with that many measured floors and one more drop.
    auto tooBig = [&](size_t floors) {
        return (int64_t)floors * MapEntryBytes<decltype(measured)>() +
                   (int64_t)((out->floorDrops.size() + 1) * sizeof(out->floorDrops[0])) + Footprint() >
               m_memoryLimit;
    };
    for (int32_t at = 0; at < m_length; at += (int32_t)VM_InstrLength(Word(at))) {
        const uint32_t word = Word(at);
        const uint32_t op = VM_Opcode(word);
        if (auto pop = m_floorPops.find(at); pop != m_floorPops.end()) {
            if (pop->second == kPlainDrop) continue;  // the plain handler's
            if (tooBig(measured.size()))
                return OverMemory(at);
            out->floorDrops.emplace_back(at, pop->second);
            continue;
        }
        if (VM_IsBreak(word) || (op != eVM_B && op != eVM_BT && op != eVM_BF)) continue;
        const int32_t target = at + 4 * VM_BranchOffset(word);
        if (target > at || target < 0 || !m_kept[(size_t)target / 4]) continue;
        const State& head = m_states[(size_t)m_kept[(size_t)target / 4] - 1];
        if (head.top < 0 || m_nodes[(size_t)head.top].slot.kind != kFloor) continue;
        // Heads share their floor's node: each is measured once, whatever the number of branches
        // back to it (making the node cost the check as many steps as it has slots below).
        auto known = measured.find(head.top);
        if (known == measured.end()) {
            int64_t bytes = 0;
            int32_t slots = 0;
            for (int32_t i = m_nodes[(size_t)head.top].parent; i >= 0; i = m_nodes[(size_t)i].parent, ++slots)
                bytes += SlotBytes(m_nodes[(size_t)i].slot.kind);
            if (tooBig(measured.size() + 1))
                return OverMemory(at);
            known = measured.emplace(head.top, std::make_pair(bytes, slots)).first;
        }
        const int64_t below = known->second.first;
        const int32_t slotsBelow = known->second.second;
        // A floor under a live try block's stack stays: the block's catch and finally resume at the
        // position its hook's arguments had, above the floor's variables as they were then. (The
        // nodes' depth fields hold their new numbers here: the floor's index is counted.)
        if (Floor(head) > slotsBelow) continue;
        if (below > VM_STACK_MAX) continue;
        if (tooBig(measured.size()))
            return OverMemory(at);
        out->floorDrops.emplace_back(at, (int32_t)below);
    }
    return true;
}

std::string Verifier::Describe(const State& s) const {
    if (s.top < 0) return "an empty stack";
    std::string out;
    int32_t i = s.top;
    for (int32_t n = 0; i >= 0 && n < 32; ++n, i = m_nodes[(size_t)i].parent) out.insert(out.begin(), m_nodes[(size_t)i].slot.kind);
    return "stack [" + std::string(i >= 0 ? "..." : "") + out + "]";
}

bool Verifier::Pop(int32_t at, State& s, char kind, Slot* out) {
    const Slot* top = Top(s);
    if (!top) return Fail(at, "the instruction %08x reads %s from an empty stack", Word(at), KindName(kind));
    if (top->kind != kind && !(kind == kVariable && top->kind == kCatchSlot))
        return Fail(at, "the instruction %08x reads %s where the stack holds %s", Word(at), KindName(kind), KindName(top->kind));
    if (!Touch(at, s, Depth(s) - 1)) return false;
    if (out) *out = *top;
    s.top = m_nodes[(size_t)s.top].parent;
    return true;
}

bool Verifier::Touch(int32_t at, const State& s, int32_t index) {
    if (index < Floor(s))
        return Fail(at, "the instruction %08x changes the stack below the depth %d a live try block resumes at (%s)", Word(at),
                    Floor(s), Describe(s).c_str());
    return true;
}

bool Verifier::PopNibble(int32_t at, State& s, uint32_t nibble, bool allowUndefined) {
    if (nibble <= eVMT_STRING) return Pop(at, s, KindOf(nibble));
    if (nibble == eVMT_UNDEFINED && allowUndefined) return true;
    return Fail(at, "the instruction %08x has the operand type %u, which it cannot read", Word(at), nibble);
}

bool Verifier::Push(int32_t at, State& s, char kind, bool known, double value) {
    int32_t depth = s.top < 0 ? 1 : m_nodes[(size_t)s.top].depth + 1;
    if (depth > kMaxDepth) return Fail(at, "the operand stack grows past %d values", kMaxDepth);
    if (++m_steps > m_budget) return !OverBudget(at);
    if (m_nodes.size() == m_nodes.capacity() && !Reserve(at, m_nodes)) return false;
    m_nodes.push_back(Node{Slot{kind, known, known ? value : 0}, s.top, depth});
    s.top = (int32_t)m_nodes.size() - 1;
    return true;
}

bool Verifier::TakeBytes(const State& s, int32_t fromTop, int32_t bytes, std::vector<Slot>* out) {
    out->clear();
    int32_t i = s.top;
    for (int32_t n = 0; n < fromTop && i >= 0; ++n) i = m_nodes[(size_t)i].parent;
    int32_t taken = 0;
    while (taken < bytes && i >= 0) {
        out->push_back(m_nodes[(size_t)i].slot);
        taken += SlotBytes(m_nodes[(size_t)i].slot.kind);
        i = m_nodes[(size_t)i].parent;
    }
    m_steps += (int64_t)out->size() + fromTop;
    std::reverse(out->begin(), out->end());
    return taken == bytes;
}

bool Verifier::CheckVariable(int32_t at, uint32_t bits, int32_t selector) {
    // Selector -13 keeps an argument number and a scope depth in the id bits.
    if (selector == -13) return true;
    int32_t id = (int32_t)(bits & kIdMask);
    if (id < VARIABLE_FIRST_USER_ID && id >= g_BuiltinVariableCount)
        return Fail(at, "variable id %d is neither a built-in variable nor a user variable", id);
    return true;
}

bool Verifier::Access(int32_t at, uint32_t word, State& s, bool hasOperand, uint32_t bits) {
    if (!hasOperand) bits = kNoIndex | kImmediateSelector;
    bool grow = (bits & kNoIndex) && (bits & kWrite);
    if ((!(bits & kNoIndex) || grow) && !Pop(at, s, kPlain4)) return false;
    int32_t selector = VM_Immediate(word);
    if (!(bits & kImmediateSelector)) {
        Slot popped;
        if (!Pop(at, s, kPlain4, &popped)) return false;
        // A selector computed at run time is taken as an ordinary target; the run time refuses -9
        // and -10 from the stack where this check has not proved them.
        selector = popped.known ? (int32_t)popped.value : -1;
        if (bits & kInstanceId) selector += VARIABLE_FIRST_USER_ID;
        Prove(at, popped.known && (selector == -9 || selector == -10));
    } else if (bits & kInstanceId) {
        selector += VARIABLE_FIRST_USER_ID;
    }
    if (hasOperand && !CheckVariable(at, bits, selector)) return false;
    if (selector == -9) return Pop(at, s, kVariable);
    if (selector == -10) return Pop(at, s, kVariable) && Pop(at, s, kVariable);
    return true;
}

// A breakpoint condition keeps no record of what this check learned about its drops, so the run time
// would cut nothing there: a condition whose paths meet with counts of slots that differ, or that drops
// a variable from under slots it keeps, is refused rather than left to hold slots the check took as gone.
bool Verifier::NoFloorInCondition(int32_t at, const State& s) {
    if (!m_context.condition) return true;
    for (int32_t i = s.top; i >= 0; i = m_nodes[(size_t)i].parent)
        if (m_nodes[(size_t)i].slot.kind == kFloor)
            return Fail(at, "paths meet here with counts of slots that differ, in a breakpoint condition");
    return true;
}

bool Verifier::DropIntoFloor(int32_t at, State& s) {
    if (m_context.condition)
        return Fail(at, "the instruction %08x drops a variable from under slots it keeps, in a breakpoint condition", Word(at));
    auto known = m_floorPops.find(at);
    if (known != m_floorPops.end() && known->second == kPlainDrop) return DropTopOfFloor(at, s);
    const int32_t depth = Depth(s);
    auto refuse = [&]() {
        return Fail(at, "the instruction %08x drops a variable from %s, which may hold none", Word(at), Describe(s).c_str());
    };
    // The run time cuts the stack at a number of bytes above the frame, so that is what every path
    // must agree on, not a number of slots: a path whose floor moved up over the variable holds that
    // variable one slot lower, the floor standing for the one it had above.
    m_scratch.clear();
    for (int32_t i = s.top; i >= 0; i = m_nodes[(size_t)i].parent) {
        if (!Reserve(at, m_scratch)) return false;
        m_scratch.push_back(m_nodes[(size_t)i].slot);
    }
    m_steps += (int64_t)m_scratch.size();
    if (OverBudget(at)) return false;
    std::reverse(m_scratch.begin(), m_scratch.end());
    // The variable: on the first path, the one under the catch entries' slots and floors on top
    // (the switch's selector, which the cases left them above), or failing such a variable the slot
    // under the floor on top; on the others, the slot those bytes end under. Below it: slots of
    // known widths (no with record or floor).
    int32_t target = depth - 1;
    if (known == m_floorPops.end()) {
        while (target >= 0 && (m_scratch[(size_t)target].kind == kCatchSlot || m_scratch[(size_t)target].kind == kFloor))
            --target;
        if (target < 0 || m_scratch[(size_t)target].kind != kVariable) target = depth - 2;
        if (target < 0) return refuse();
        // Slots a catch or finally entry left before the switch began (a floor, or a catch's own
        // slots with a floor under them) end at no fixed place: the cut goes under them too, which
        // nothing reads again. Variables the code pushed before them stay.
        bool floorBelow = false;
        for (int32_t i = 0; i < target; ++i) floorBelow = floorBelow || m_scratch[(size_t)i].kind == kFloor;
        if (floorBelow)
            while (target > Floor(s) &&
                   (m_scratch[(size_t)target - 1].kind == kCatchSlot || m_scratch[(size_t)target - 1].kind == kFloor))
                --target;
    }
    int32_t keep = 0;
    int64_t bytes = 0;
    bool fixed = true;  // the slots below the cut have widths of their own
    for (; keep < depth; ++keep) {
        if (known == m_floorPops.end() ? keep == target : bytes >= known->second) break;
        const char k = m_scratch[(size_t)keep].kind;
        if (k == kWith || k == kFloor) {
            fixed = false;
            break;
        }
        bytes += SlotBytes(k);
    }
    // Where no cut at a fixed place fits this path, the instruction drops the top slot on every path.
    if (!fixed || keep >= depth || (known != m_floorPops.end() && bytes != known->second)) return MakePlainDrop(at, s);
    const char dropped = m_scratch[(size_t)keep].kind;
    if (dropped != kVariable && dropped != kCatchSlot && dropped != kFloor)
        return Fail(at, "the instruction %08x drops a variable where the stack holds %s (%s)", Word(at), KindName(dropped),
                    Describe(s).c_str());
    // Above the cut: variables and floors only, and at least one variable (a floor may hold none).
    bool variable = false;
    for (int32_t index = keep; index < depth; ++index) {
        const char kind = m_scratch[(size_t)index].kind;
        if (kind != kVariable && kind != kCatchSlot && kind != kFloor)
            return Fail(at, "the instruction %08x drops %s with the variables above the one it drops (%s)", Word(at),
                        KindName(kind), Describe(s).c_str());
        variable = variable || kind != kFloor;
    }
    // No cut under a live try block's stack.
    if (!variable || keep < Floor(s)) return MakePlainDrop(at, s);
    if (known == m_floorPops.end()) {
        if (bytes > VM_STACK_MAX) return refuse();
        if (Footprint() + MapEntryBytes<decltype(m_floorPops)>() > m_memoryLimit) return OverMemory(at);
        m_floorPops.emplace(at, (int32_t)bytes);
        // Paths walked before took it for a plain drop: they go again.
        m_newLabel = true;
    }
    int32_t below = s.top;
    for (int32_t n = depth - keep; n > 0; --n) below = m_nodes[(size_t)below].parent;
    m_steps += depth - keep;
    s.top = below;
    return true;
}

bool Verifier::MakePlainDrop(int32_t at, State& s) {
    auto known = m_floorPops.find(at);
    if (known == m_floorPops.end()) {
        if (Footprint() + MapEntryBytes<decltype(m_floorPops)>() > m_memoryLimit) return OverMemory(at);
        m_floorPops.emplace(at, kPlainDrop);
    } else {
        if (known->second == kPlainDrop) return DropTopOfFloor(at, s);
        known->second = kPlainDrop;
    }
    // Paths walked before took it for a cut at a fixed place (or found none yet): they go again.
    m_newLabel = true;
    return DropTopOfFloor(at, s);
}

bool Verifier::DropTopOfFloor(int32_t at, State& s) {
    if (m_context.condition)
        return Fail(at, "the instruction %08x drops a variable from under slots it keeps, in a breakpoint condition", Word(at));
    const Slot* top = Top(s);
    if (!top || top->kind == kVariable) return Pop(at, s, kVariable);
    // The top slot goes, whatever variable it is: one of the catch slots or floors on top, or the
    // variable under them where the floors hold none. The variable under them (the switch's selector
    // the code drops) and what is left above it are one floor: which of them went, no path knows.
    int32_t i = s.top, index = Depth(s) - 1;
    for (; i >= 0 && (m_nodes[(size_t)i].slot.kind == kFloor || m_nodes[(size_t)i].slot.kind == kCatchSlot);
         i = m_nodes[(size_t)i].parent)
        --index;
    m_steps += Depth(s) - index;
    if (i < 0 || m_nodes[(size_t)i].slot.kind != kVariable) {
        if (top->kind == kCatchSlot) return Pop(at, s, kVariable);  // no variable under them: the top one goes
        return Fail(at, "the instruction %08x drops a variable from %s, which may hold none", Word(at), Describe(s).c_str());
    }
    if (!Touch(at, s, index)) return false;
    s.top = m_nodes[(size_t)i].parent;
    return Push(at, s, kFloor);
}

bool Verifier::Dup(int32_t at, uint32_t word, State& s) {
    uint32_t type = VM_TypeA(word);
    if (type > eVMT_STRING) return Fail(at, "dup of operand type %u", type);
    int32_t width = g_VMSlotWidth[type];
    // A duplicate copies whole slots of its type's class; plain slots of either width go together. An
    // element reference may be copied (a compound store reads through one copy and stores through
    // the other): it names the array and the index, looked up again at every use.
    auto fits = [&](char kind) {
        if (type == eVMT_VARIABLE) return kind == kVariable || kind == kCatchSlot || kind == kPointer;
        if (type == eVMT_STRING) return kind == kString;
        return kind == kPlain4 || kind == kPlain8;
    };
    if (word & 0x8000) {
        if (type != eVMT_INT && type != eVMT_VARIABLE) return Fail(at, "swap of operand type %u", type);
        int32_t k = (int32_t)(word & 0x7FF), c = (int32_t)((word >> 11) & 0xF);
        if (!k || !c) return true;
        std::vector<Slot> moved, under;
        if (!TakeBytes(s, 0, k * width, &moved) || !TakeBytes(s, (int32_t)moved.size(), c * width, &under))
            return Fail(at, "swap of %d and %d slots that do not match the stack's slots (%s)", k, c, Describe(s).c_str());
        for (const std::vector<Slot>* part : {&moved, &under})
            for (const Slot& slot : *part)
                if (!fits(slot.kind)) return Fail(at, "swap over %s", KindName(slot.kind));
        if (!Touch(at, s, Depth(s) - (int32_t)(moved.size() + under.size()))) return false;
        for (size_t i = 0; i < moved.size() + under.size(); ++i) s.top = m_nodes[(size_t)s.top].parent;
        for (const Slot& slot : moved)
            if (!PushSlot(at, s, slot)) return false;
        for (const Slot& slot : under)
            if (!PushSlot(at, s, slot)) return false;
        return true;
    }
    int32_t count = (int32_t)(word & 0x7FFF) + 1;
    std::vector<Slot> copy;
    if (!TakeBytes(s, 0, count * width, &copy))
        return Fail(at, "dup of %d bytes that do not match the stack's slots (%s)", count * width, Describe(s).c_str());
    for (const Slot& slot : copy) {
        if (!fits(slot.kind)) return Fail(at, "dup over %s", KindName(slot.kind));
        if (!PushSlot(at, s, slot)) return false;
    }
    return true;
}

bool Verifier::Shuffle(int32_t at, uint32_t word, State& s) {
    uint32_t typeB = VM_TypeB(word);
    if (typeB > eVMT_STRING) return Fail(at, "stack shuffle of operand type %u", typeB);
    int32_t o = (int32_t)(int8_t)(word & 0xFF) * 4;
    int32_t move = (int32_t)(int8_t)((word >> 8) & 0xFF) * 4;
    if (o < 0 || move < 0) return Fail(at, "stack shuffle with a negative offset");
    if (!Top(s) || Top(s)->kind != KindOf(typeB))
        return Fail(at, "stack shuffle of %s over %s", KindName(KindOf(typeB)), Describe(s).c_str());
    std::vector<Slot> over;
    if (o > 0) {
        if (!TakeBytes(s, 1, o, &over)) return Fail(at, "stack shuffle over %d bytes that are not whole slots", o);
        for (const Slot& slot : over)
            if (slot.kind == kWith) return Fail(at, "stack shuffle over a with record");
        if (!Touch(at, s, Depth(s) - 1 - (int32_t)over.size())) return false;
        Slot top = *Top(s);
        for (size_t i = 0; i <= over.size(); ++i) s.top = m_nodes[(size_t)s.top].parent;
        if (!PushSlot(at, s, top)) return false;
        for (const Slot& slot : over)
            if (!PushSlot(at, s, slot)) return false;
    }
    if (move > 0) {
        std::vector<Slot> dropped;
        if (!TakeBytes(s, 0, move, &dropped)) return Fail(at, "stack shuffle drops %d bytes that are not whole slots", move);
        for (const Slot& slot : dropped)
            if (slot.kind == kWith) return Fail(at, "stack shuffle drops a with record");
        if (!Touch(at, s, Depth(s) - (int32_t)dropped.size())) return false;
        for (size_t i = 0; i < dropped.size(); ++i) s.top = m_nodes[(size_t)s.top].parent;
    }
    return true;
}

bool Verifier::Call(int32_t at, uint32_t word, State& s) {
    int32_t argc = (int32_t)(word & 0xFFFF);
    uint32_t type = VM_TypeA(word);
    int32_t id = -1;
    if (type == eVMT_VARIABLE) argc += 2;  // the function value and the self below it
    else if (type != eVMT_INT) return Fail(at, "call with operand type %u", type);
    else {
        if (!(word & VM_EXTRA_OPERAND)) return Fail(at, "call without its function operand");
        std::memcpy(&id, m_words + at + 4, 4);
        if (id < 0) return Fail(at, "call of function id %d", id);
        if (id < FUNCTION_ID_SCRIPT_BASE) {
            // Fewer arguments than registered are allowed: optional arguments are counted in the
            // registration (move_and_collide(dx, dy, obj) is registered with 5), and every call path
            // pads a built-in's arguments to its registered count.
            if (!Function_GetInfo(id, nullptr, nullptr, nullptr)) return Fail(at, "call of built-in %d, which does not exist", id);
        } else if (id == FUNCTION_ID_SCRIPT_BY_ARGUMENT) {
            if (argc < 1) return Fail(at, "call by script id without the script argument");
        } else if (id <= FUNCTION_ID_EXTENSION_BASE) {
            if (m_context.scriptCount >= 0 && id - FUNCTION_ID_SCRIPT_BASE >= m_context.scriptCount)
                return Fail(at, "call of script %d; the package has %d scripts", id - FUNCTION_ID_SCRIPT_BASE, m_context.scriptCount);
        }
    }
    if (Depth(s) < argc) return Fail(at, "call with %d arguments on a stack that holds fewer", argc);
    const int32_t base = Depth(s) - argc;
    int32_t hookFinally = -1;
    if (id >= 0 && id == m_tryHook) {
        // The catch and finally offsets: constants of the code, checked like branch targets. Both
        // resume with the hook's two argument slots still on the stack (whole variables again) and
        // the exception pushed below them; at the catch the try block stays live until its catch
        // finishes, at the finally it is gone.
        if (argc != 2 || Below(s, 0).kind != kVariable || Below(s, 1).kind != kVariable)
            return Fail(at, "try hook without its two offsets on the stack");
        const Slot c = Below(s, 0);
        const Slot f = Below(s, 1);
        auto offset = [](const Slot& slot, int32_t* out) {
            if (!slot.known || slot.value != std::trunc(slot.value) || std::fabs(slot.value) > 2147483647.0) return false;
            *out = (int32_t)slot.value;
            return true;
        };
        int32_t catchAt, finallyAt;
        if (!offset(c, &catchAt) || !offset(f, &finallyAt)) return Fail(at, "try hook whose offsets are not constants of the code");
        hookFinally = finallyAt;
        // The same try statement beginning again (a loop's next turn) ends what its finally block
        // held, as the run time does: that block was left by a jump.
        if (finallyAt != -1) DropFinally(s, finallyAt);
        State entry = s;
        entry.top = m_nodes[(size_t)m_nodes[(size_t)s.top].parent].parent;
        for (int32_t target : {catchAt, finallyAt}) {
            if (target == -1) continue;
            if (!IsStart(target))
                return Fail(at, "try hook %s offset %d is not an instruction start inside the unit",
                            target == catchAt ? "catch" : "finally", target);
            State resume = entry;
            if (target == catchAt) resume.tries.push_back(TryBlock{base, true, finallyAt != -1, finallyAt});
            else if (!BeginFinally(at, resume, finallyAt)) return false;
            // A catch begins with its try block live (its end ends it); a finally block begins with
            // it ended by the unwinder.
            resume.unhook = target == catchAt ? kUnhookPops : kUnhookEndsNothing;
            for (int32_t slot = 0; slot < 3; ++slot)
                if (!Push(at, resume, kCatchSlot)) return false;
            if (!m_label[(size_t)target / 4]) {
                m_label[(size_t)target / 4] = 1;
                m_newLabel = true;
            }
            if (!Reach(target, resume, at)) return false;
        }
    }
    for (int32_t i = 0; i < argc; ++i)
        if (!Pop(at, s, kVariable)) return Fail(at, "call with %d arguments on a stack that holds fewer", argc);
    if (id >= 0 && (id == m_tryHook || id == m_tryUnhook || id == m_finishCatch || id == m_finishFinally)) {
        const uint8_t unhook = s.unhook;
        s.unhook = kUnhookPops;
        // Whether a block the call ends has a finally block (on any path that reaches it): a jump
        // out of a try statement ends its try or catch block with this call and then runs a copy of
        // the finally code; one out of a statement without a finally block runs none.
        // The block it ends begins its finally block (its code follows, or a copy of it).
        auto ends = [&](const TryBlock* block) {
            uint8_t& mark = m_endsFinally[(size_t)at / 4];
            mark = block && block->hasFinally ? (uint8_t)kEndsFinally : std::max(mark, (uint8_t)kEndsNoFinally);
            return !block || !block->hasFinally || BeginFinally(at, s, block->finallyAt);
        };
        if (id == m_tryHook) s.tries.push_back(TryBlock{base, false, hookFinally != -1, hookFinally});
        else if (id == m_tryUnhook) {
            // Where paths of both kinds meet, the call ends the innermost block on each (the paths
            // brought the same blocks here), as it always did.
            m_unhookEndsNothing[(size_t)at / 4] = unhook == kUnhookEndsNothing;
            if (unhook == kUnhookEndsNothing) {
                // Only the package's units keep the mark the run time reads.
                if (m_context.condition) return Fail(at, "@@try_unhook@@ at a finally block's start in a breakpoint condition");
                ends(nullptr);
            } else if (!s.tries.empty()) {
                const TryBlock ended = s.tries.back();
                s.tries.pop_back();
                if (!ends(&ended)) return false;
            } else {
                ends(nullptr);
            }
        } else if (id == m_finishCatch) {
            size_t i = s.tries.size();
            while (i > 0 && !s.tries[i - 1].inCatch) --i;
            const TryBlock ended = i > 0 ? s.tries[i - 1] : TryBlock{0, false, false};
            if (i > 0) s.tries.resize(i - 1);
            if (!ends(i > 0 ? &ended : nullptr)) return false;
        } else if (id == m_finishFinally) {
            if (!FinishFinally(at, s)) return false;
        }
    }
    return Push(at, s, kVariable);
}

void Verifier::DropFinally(State& s, int32_t finallyAt) {
    m_steps += (int64_t)s.finallys.size();
    s.finallys.erase(std::remove(s.finallys.begin(), s.finallys.end(), finallyAt), s.finallys.end());
}

bool Verifier::BeginFinally(int32_t at, State& s, int32_t finallyAt) {
    // One entry per try statement: the run time finds a block's entry by its finally offset.
    DropFinally(s, finallyAt);
    if (s.finallys.size() >= (size_t)kMaxDepth) return Fail(at, "more than %d finally blocks run at once", kMaxDepth);
    s.finallys.push_back(finallyAt);
    return true;
}

bool Verifier::FinishFinally(int32_t at, State& s) {
    if (s.finallys.empty()) {
        // The second walk took a jump for one out of a block that it was not: its findings go.
        if (m_leaveMode) {
            m_leaveUnderflow = true;
            return true;
        }
        // Some path into it runs a block it would end, another none: which is not known.
        if (s.leftOnSome)
            return Fail(at, "@@finish_finally@@ ends a finally block on some paths into it and none on others");
        m_closes[at] = kEndsNone;  // hand-laid: a block of another frame, or none, ends here
        return true;
    }
    const int32_t finallyAt = s.finallys.back();
    s.finallys.pop_back();
    if (finallyAt == kMixedFinally) {
        if (m_leaveMode) {
            m_leaveUnderflow = true;
            return true;
        }
        return Fail(at, "@@finish_finally@@ ends the finally blocks of different try statements on different paths into it");
    }
    m_closes[at] = finallyAt;
    return true;
}

int32_t Verifier::LeftByJump(int32_t at) {
    const uint32_t word = Word(at);
    const int32_t target = at + 4 * VM_BranchOffset(word);
    // The instructions jumped over, none of them reached: each @@finish_finally@@ among them that
    // nothing among them opens (a try statement with a finally block, or the end of a try or catch
    // block, whose finally code or copy of it it would close) is the end of a block the jump leaves.
    int32_t open = 0, left = 0;
    double pushed[2] = {0, 0};
    int32_t known = 0;
    for (int32_t q = at + (int32_t)VM_InstrLength(word); q < target; q += (int32_t)VM_InstrLength(Word(q))) {
        if (++m_steps > m_budget || m_shape[(size_t)q / 4] != kUnreached) return 0;
        const uint32_t w = Word(q);
        const uint32_t op = VM_Opcode(w);
        int32_t id = -1;
        if (!VM_IsBreak(w) && op == eVM_CALL && VM_TypeA(w) == eVMT_INT && (w & VM_EXTRA_OPERAND) && VM_InstrLength(w) >= 8)
            std::memcpy(&id, m_words + q + 4, 4);
        if (id >= 0 && id == m_tryHook) {
            if (known == 2 && pushed[0] != -1) ++open;
        } else if (id >= 0 && (id == m_tryUnhook || id == m_finishCatch)) {
            ++open;  // may begin a copy of finally code
        } else if (id >= 0 && id == m_finishFinally) {
            if (open > 0) --open;
            else ++left;
        }
        // The constants pushed last (a try hook's offsets are such), the latest last.
        const auto push = [&](double v) {
            pushed[0] = known > 0 ? pushed[1] : 0;
            pushed[1] = v;
            known = std::min(known + 1, 2);
        };
        if (id >= 0 || VM_IsBreak(w)) {
            known = 0;
        } else if (op == eVM_PUSHI || (op == eVM_PUSH && VM_TypeA(w) == eVMT_IMMEDIATE)) {
            push(VM_Immediate(w));
        } else if (op == eVM_PUSH && (w & VM_EXTRA_OPERAND) && VM_TypeA(w) == eVMT_INT) {
            int32_t v;
            std::memcpy(&v, m_words + q + 4, 4);
            push(v);
        } else if (op == eVM_PUSH && (w & VM_EXTRA_OPERAND) && VM_TypeA(w) == eVMT_DOUBLE) {
            double v;
            std::memcpy(&v, m_words + q + 4, 8);
            push(v);
        } else if (op != eVM_CONV) {
            known = 0;
        }
    }
    return left;
}

bool Verifier::Break(int32_t at, uint32_t word, State& s) {
    int32_t sub = VM_Immediate(word);
    auto top = [&](char kind) {
        if (!Top(s) || Top(s)->kind != kind)
            return Fail(at, "break %d needs %s on top of %s", sub, KindName(kind), Describe(s).c_str());
        return true;
    };
    // The array operand of -2 and -4: an array variable, or a reference to an element holding one.
    auto array = [&]() {
        if (!Top(s) || (Top(s)->kind != kVariable && Top(s)->kind != kPointer))
            return Fail(at, "break %d needs an array variable or element reference on top of %s", sub, Describe(s).c_str());
        return Pop(at, s, Top(s)->kind);
    };
    switch (sub) {
    case -1: return top(kPlain4);
    case -2: return Pop(at, s, kPlain4) && array() && Push(at, s, kVariable);
    case -4: return Pop(at, s, kPlain4) && array() && Push(at, s, kPointer);
    case -3: return Pop(at, s, kPlain4) && Pop(at, s, kPointer) && Pop(at, s, kVariable);
    case -5: return Pop(at, s, kPlain4);
    case -6: return Push(at, s, kPlain4);
    case -7: case -8: case -9: return true;
    case -10: return top(kVariable) && Push(at, s, kPlain4);
    default: return Fail(at, "break instruction with sub-code %d", sub);
    }
}

bool Verifier::Step(int32_t at, uint32_t word, State& s, bool* falls) {
    *falls = true;
    const bool extra = (word & VM_EXTRA_OPERAND) != 0;
    uint32_t operand = 0;
    if (extra && VM_InstrLength(word) >= 8) std::memcpy(&operand, m_words + at + 4, 4);
    const uint32_t a = VM_TypeA(word), b = VM_TypeB(word), mode = VM_Mode(word);
    if (VM_IsBreak(word)) return Break(at, word, s);
    const uint32_t opcode = VM_Opcode(word);
    auto branch = [&](const State& to) {
        const int32_t target = at + 4 * VM_BranchOffset(word);
        if (!to.finallys.empty() && target > at) {
            if (!m_leaveMode) {
                m_jumpsOut.emplace(at, 0);
            } else if (auto left = m_jumpsOut.find(at); left != m_jumpsOut.end() && left->second > 0) {
                State out = to;
                out.finallys.resize(out.finallys.size() - std::min(out.finallys.size(), (size_t)left->second));
                return Reach(target, out, at);
            }
        }
        return Reach(target, to, at);
    };
    switch (opcode) {
    case eVM_PUSH:
        if (a <= eVMT_DEBUGSTRING && !extra) return Fail(at, "push without its operand");
        switch (a) {
        case eVMT_DOUBLE: {
            double d;
            std::memcpy(&d, m_words + at + 4, 8);
            return Push(at, s, kPlain8, std::isfinite(d), std::isfinite(d) ? d : 0);
        }
        case eVMT_LONG: {
            int64_t l;
            std::memcpy(&l, m_words + at + 4, 8);
            return Push(at, s, kPlain8, true, (double)l);
        }
        case eVMT_FLOAT: return Push(at, s, kPlain4);
        case eVMT_INT: case eVMT_BOOL: return Push(at, s, kPlain4, true, (double)(int32_t)operand);
        case eVMT_IMMEDIATE: return Push(at, s, kPlain4, true, VM_Immediate(word));
        case eVMT_STRING:
            if (m_context.stringCount >= 0 && (int32_t)operand >= m_context.stringCount)
                return Fail(at, "string %d; the package has %d strings", (int32_t)operand, m_context.stringCount);
            if ((int32_t)operand < 0) return Fail(at, "string %d", (int32_t)operand);
            return Push(at, s, kString);
        case eVMT_VARIABLE:
            // A write access leaves a reference to the element for the store that follows.
            return Access(at, word, s, true, operand) && Push(at, s, (operand & kWrite) ? kPointer : kVariable);
        case eVMT_DEBUGSTRING:
            // Only a breakpoint condition has a condition string table; its push leaves a string.
            if (!m_context.condition) return Fail(at, "push of a debugger condition string outside a condition");
            return Push(at, s, kString);
        default: return Fail(at, "push of operand type %u", a);
        }
    case eVM_PUSHLOC: case eVM_PUSHGLB: case eVM_PUSHBUILTIN:
        if (!extra || a != eVMT_VARIABLE) return Fail(at, "variable push without its variable operand");
        if (!CheckVariable(at, operand, 0)) return false;
        return Push(at, s, kVariable);
    case eVM_PUSHI: return Push(at, s, kPlain4, true, VM_Immediate(word));
    case eVM_POP:
        if (a == eVMT_IMMEDIATE) return Shuffle(at, word, s);
        if (a == eVMT_INT) {
            if (b > eVMT_STRING || b == eVMT_FLOAT) return Fail(at, "store of operand type %u", b);
            return Pop(at, s, KindOf(b)) && Access(at, word, s, extra, operand);
        }
        if (a == eVMT_VARIABLE) {
            if (!Access(at, word, s, extra, operand)) return false;
            if (b == eVMT_DELETE) return Push(at, s, kVariable);
            if (b == eVMT_UNDEFINED) return true;
            if (b > eVMT_STRING || b == eVMT_FLOAT) return Fail(at, "store of operand type %u", b);
            return Pop(at, s, KindOf(b));
        }
        return Fail(at, "store with operand type %u", a);
    case eVM_DUP: return Dup(at, word, s);
    case eVM_CONV:
        if (word & 0x300) {
            if (!PopNibble(at, s, a, true)) return false;
            return Push(at, s, (word & 0x100) ? kPlain4 : kVariable);
        } else {
            if (a > eVMT_STRING || b > eVMT_STRING) return Fail(at, "conversion from type %u to type %u", a, b);
            Slot from;
            if (!Pop(at, s, KindOf(a), &from)) return false;
            bool numeric = a != eVMT_STRING && b != eVMT_STRING && b != eVMT_BOOL && a != eVMT_FLOAT && b != eVMT_FLOAT;
            return Push(at, s, KindOf(b), numeric && from.known, from.value);
        }
    case eVM_MUL: case eVM_DIV: case eVM_REM: case eVM_MOD: case eVM_ADD: case eVM_SUB: case eVM_AND:
    case eVM_OR: case eVM_XOR: case eVM_SHL: case eVM_SHR: {
        if (!PopNibble(at, s, a, true) || !PopNibble(at, s, b, true)) return false;
        if (DynamicBinary(opcode, mode) || a == eVMT_VARIABLE || b == eVMT_VARIABLE) return Push(at, s, kVariable);
        char result = TypedBinaryResult(opcode, Refine(b), Refine(a));
        if (!result) {  // the handler stops the code with its execution error
            *falls = false;
            return true;
        }
        return Push(at, s, SlotOfResult(result));
    }
    case eVM_NEG: case eVM_NOT:
        if (mode) {
            if (!PopNibble(at, s, a, true)) return false;
            return Push(at, s, opcode == eVM_NOT && mode == 1 ? kPlain4 : kVariable);
        }
        if (a == eVMT_STRING) return Pop(at, s, kString) && Push(at, s, kVariable);
        if (a > eVMT_STRING) return Fail(at, "unary operator on operand type %u", a);
        {
            Slot operandSlot;
            if (!Top(s) || Top(s)->kind != KindOf(a))
                return Fail(at, "unary operator on %s where the stack holds %s", KindName(KindOf(a)), Describe(s).c_str());
            if (!Pop(at, s, KindOf(a), &operandSlot)) return false;
            return Push(at, s, operandSlot.kind);
        }
    case eVM_SET:
        if (!PopNibble(at, s, a, true) || !PopNibble(at, s, b, true)) return false;
        return Push(at, s, kPlain4);
    case eVM_B:
        *falls = false;
        s.unhook = kUnhookPops;
        return branch(s);
    case eVM_BT: case eVM_BF:
        s.unhook = kUnhookPops;
        return Pop(at, s, kPlain4) && branch(s);
    case eVM_CALL: return Call(at, word, s);
    case eVM_PUSHENV: {
        s.unhook = kUnhookPops;
        if (word & 0x800000) {
            if (!Pop(at, s, kVariable)) return false;
        } else {
            Slot target;
            if (!Pop(at, s, kPlain4, &target)) return false;
            // A -9 computed at run time is refused there: only a constant of the code takes the value below.
            Prove(at, target.known && target.value == -9);
            if (target.known && target.value == -9 && !Pop(at, s, kVariable)) return false;
        }
        if (!Push(at, s, kWith)) return false;
        return branch(s);  // no instance: straight to the popenv, record and all
    }
    case eVM_POPENV: {
        if (!Top(s) || Top(s)->kind != kWith)
            return Fail(at, "popenv without the record of its pushenv on top of %s", Describe(s).c_str());
        bool leave = ((word >> 16) & 0xFF) == 0xF0;
        s.unhook = kUnhookPops;
        if (!leave && !branch(s)) return false;
        return Pop(at, s, kWith);
    }
    case eVM_RET:
        *falls = false;
        switch ((word >> 16) & 0xFF) {
        case eVMT_VARIABLE: return Pop(at, s, kVariable);
        case eVMT_IMMEDIATE: return true;  // returns undefined
        default: return Fail(at, "return of type %u (a returned value is a variable)", (word >> 16) & 0xFF);
        }
    case eVM_EXIT:
        *falls = false;
        return true;
    case eVM_POPNULL: case eVM_POPNULL2:
        if (a > eVMT_STRING) return Fail(at, "drop of operand type %u", a);
        if (a == eVMT_VARIABLE && ((Top(s) && Top(s)->kind == kFloor) || m_floorPops.count(at))) return DropIntoFloor(at, s);
        return Pop(at, s, KindOf(a));
    default: return Fail(at, "unknown instruction %08x", word);
    }
}

bool Verifier::Merge(int32_t at, const State& kept, const State& in, State* out, bool* changed, bool forgetAll) {
    if (!MergeStacks(at, kept, in, out, changed, forgetAll)) return false;
    // The try statements of the live try blocks: where paths bring different ones, the finally
    // block such a block begins is not one block.
    if (out->tries.size() == kept.tries.size() && out->tries.size() == in.tries.size())
        for (size_t j = 0; j < out->tries.size(); ++j) {
            const int32_t k = kept.tries[j].finallyAt, i = in.tries[j].finallyAt;
            const int32_t want = k == i ? k : kMixedFinally;
            if (want != k) *changed = true;
            out->tries[j].finallyAt = want;
        }
    // The finally blocks every path runs, in their order; the others were left by jumps. Paths that
    // run them in different orders leave no one block the latest: an end there could not be told
    // which it ends (the run time takes held entries newest first).
    std::vector<int32_t> both, inOrder;
    for (int32_t key : kept.finallys)
        if (std::find(in.finallys.begin(), in.finallys.end(), key) != in.finallys.end()) both.push_back(key);
    for (int32_t key : in.finallys)
        if (std::find(kept.finallys.begin(), kept.finallys.end(), key) != kept.finallys.end()) inOrder.push_back(key);
    m_steps += (int64_t)(2 * kept.finallys.size() * in.finallys.size());
    if (both != inOrder) return Fail(at, "paths meet here running the same finally blocks in different orders");
    const bool left = kept.leftOnSome || in.leftOnSome || both.size() != kept.finallys.size() || both.size() != in.finallys.size();
    if (both != kept.finallys || left != kept.leftOnSome) *changed = true;
    out->finallys = std::move(both);
    out->leftOnSome = left;
    return true;
}

bool Verifier::MergeStacks(int32_t at, const State& kept, const State& in, State* out, bool* changed, bool forgetAll) {
    // What an unhook does: where the paths differ, it ends a live block.
    const uint8_t unhook = kept.unhook == in.unhook ? kept.unhook : (uint8_t)kUnhookEither;
    *changed = unhook != kept.unhook;
    if (Depth(kept) == Depth(in) && kept.tries == in.tries) {
        // Walk both down to the slots they share; the kinds must agree, constants that differ are
        // forgotten.
        m_scratch.clear();
        bool sameKinds = true, slotsChanged = false;
        int32_t a = kept.top, b = in.top;
        while (a != b) {
            const Slot& ka = m_nodes[(size_t)a].slot;
            const Slot& kb = m_nodes[(size_t)b].slot;
            if (ka.kind != kb.kind) {
                sameKinds = false;
                break;
            }
            Slot merged = ka;
            if (ka.known && (forgetAll || !(ka == kb))) {
                merged.known = false;
                merged.value = 0;
                slotsChanged = true;
            }
            m_scratch.push_back(merged);
            a = m_nodes[(size_t)a].parent;
            b = m_nodes[(size_t)b].parent;
            if (++m_steps > m_budget) return !OverBudget(at);
        }
        if (sameKinds) {
            *out = kept;
            out->unhook = unhook;
            *changed = *changed || slotsChanged;
            if (!slotsChanged) return true;
            out->top = a;
            for (size_t k = m_scratch.size(); k-- > 0;) {
                const Slot slot = m_scratch[k];
                if (!PushSlot(at, *out, slot)) return false;
            }
            return true;
        }
    }
    // The stacks differ. They may still agree at the bottom and at the top, with only what catch
    // and finally entries left (or a floor already) between: that part becomes one floor. Below it
    // no with record may lie (the run time finds where the floor ends from the bottom up, by the
    // slots' widths); above it anything the two paths share.
    auto slots = [&](const State& st, std::vector<Slot>* v) {
        v->clear();
        for (int32_t i = st.top; i >= 0; i = m_nodes[(size_t)i].parent) v->push_back(m_nodes[(size_t)i].slot);
        std::reverse(v->begin(), v->end());
        m_steps += (int64_t)v->size();
    };
    // A floor (none or more variables) with a variable above it stands for the same stacks as that
    // variable with the floor above it, one or more variables either way, so a floor may move up over
    // the variables above it, which are then no longer known constants (a path that left the floor
    // below a switch's selector meets one that left it above). The floor stays where a live try block's stack begins above it.
    auto floorUp = [&](const State& st, std::vector<Slot>* v) {
        for (size_t i = 0; i + 1 < v->size(); ++i) {
            if ((*v)[i].kind != kFloor || ((*v)[i + 1].kind != kVariable && (*v)[i + 1].kind != kCatchSlot)) continue;
            bool base = false;
            for (const TryBlock& t : st.tries) base = base || (size_t)t.base == i + 1;
            if (base) continue;
            (*v)[i] = Slot{(*v)[i + 1].kind, false, 0};
            (*v)[i + 1] = Slot{kFloor, false, 0};
        }
    };
    std::vector<Slot> ks, is;
    slots(kept, &ks);
    slots(in, &is);
    if (m_steps > m_budget) return !OverBudget(at);
    auto differ = [&]() {
        return Fail(at, "paths meet here with different stacks: %s and %s", Describe(kept).c_str(), Describe(in).c_str());
    };
    size_t prefix = 0, suffix = 0;
    // Whether the slots between the shared bottom (p slots) and the shared top (q slots) can become
    // one floor, with every try block of the two paths resuming at one place of the merged stack.
    // 0: yes (tries filled in); 1: the stacks differ; 2: the try blocks differ.
    std::vector<TryBlock> tries;
    bool absorbedFloor = false;  // the middle went into the floor that ends the shared bottom
    auto align = [&](size_t p, size_t q) -> int {
        const size_t keptMiddle = ks.size() - p - q, inMiddle = is.size() - p - q;
        // A floor in the shared bottom: only variables between it and the part that becomes a floor,
        // so that the frame's release finds one run of variables of a count it works out, whatever
        // the counts of its floors.
        for (size_t i = p; i-- > 0;) {
            if (ks[i].kind == kFloor) break;
            if (ks[i].kind != kVariable && ks[i].kind != kCatchSlot) {
                for (size_t k = i; k-- > 0;)
                    if (ks[k].kind == kFloor) return 1;
                break;
            }
        }
        // A catch or finally entry's slots may lie over variables the path pushed before them (a
        // switch's selector, which the drop at the switch's end then leaves under what remains of
        // them when no other path taught that drop to cut under them): those go into the floor too,
        // but never variables alone, nor variables pushed above such slots.
        for (const std::vector<Slot>* v : {&ks, &is}) {
            bool entrySlots = false;
            for (size_t i = p; i < v->size() - q; ++i) {
                const char kind = (*v)[i].kind;
                if (kind == kVariable ? entrySlots : (kind != kCatchSlot && kind != kFloor)) return 1;
                entrySlots = entrySlots || kind != kVariable;
            }
            if (v->size() - q > p && !entrySlots) return 1;
        }
        const bool withFloor = keptMiddle + inMiddle > 0;
        if (!withFloor && ks.size() != is.size()) return 1;
        // A shared bottom that ends in a floor takes the part in the middle into that floor (so that a
        // loop whose turns leave more never piles up floors), unless a try block begins between.
        bool absorbed = withFloor && p > 0 && ks[p - 1].kind == kFloor;
        if (kept.tries.size() != in.tries.size()) return 2;
        for (size_t j = 0; j < kept.tries.size(); ++j)
            absorbed = absorbed && (size_t)kept.tries[j].base != p && (size_t)in.tries[j].base != p;
        // The try blocks: the same ones, each resuming either on the shared bottom (the same depth) or
        // on the shared top (the same distance from the top).
        const size_t size = p + (withFloor && !absorbed ? 1 : 0) + q;
        tries.clear();
        if (kept.tries.size() != in.tries.size()) return 2;
        for (size_t j = 0; j < kept.tries.size(); ++j) {
            const TryBlock& k = kept.tries[j];
            const TryBlock& i = in.tries[j];
            if (k.inCatch != i.inCatch || k.hasFinally != i.hasFinally) return 2;
            if (k.base == i.base && (size_t)k.base <= p) {
                tries.push_back(k);
            } else if ((size_t)k.base >= ks.size() - q && (size_t)i.base >= is.size() - q &&
                       ks.size() - (size_t)k.base == is.size() - (size_t)i.base) {
                tries.push_back(TryBlock{(int32_t)(size - (ks.size() - (size_t)k.base)), k.inCatch, k.hasFinally});
            } else if (withFloor && (size_t)k.base >= p && (size_t)k.base <= ks.size() - q && (size_t)i.base >= p &&
                       (size_t)i.base <= is.size() - q) {
                // The block resumes inside the part that becomes the floor (a loop head that gained a
                // floor of its own meets a join inside the block): its base goes just above the floor,
                // which nothing may touch anyway; its record keeps the real position.
                tries.push_back(TryBlock{(int32_t)p + (absorbed ? 0 : 1), k.inCatch, k.hasFinally});
            } else {
                return 2;
            }
        }
        absorbedFloor = absorbed;
        return 0;
    };
    // -1: over the budget.
    // Whether the shared bottom may hold floors (then the new floor lies in one run of variables with
    // the last of them).
    bool floorsBelow = false;
    auto search = [&]() -> int {
        prefix = 0;
        while (prefix < ks.size() && prefix < is.size() && ks[prefix].kind == is[prefix].kind &&
               (floorsBelow || ks[prefix].kind != kFloor) && ks[prefix].kind != kWith)
            ++prefix;
        suffix = 0;
        while (suffix < ks.size() - prefix && suffix < is.size() - prefix &&
               ks[ks.size() - 1 - suffix].kind == is[is.size() - 1 - suffix].kind && ks[ks.size() - 1 - suffix].kind != kFloor)
            ++suffix;
        // The longest shared bottom and top first. Catch slots all look alike, so the longest shared
        // top may pair one path's slots with the other's that belong to another try statement (a block
        // whose body ended in a return left a catch's slots where the other path has a deeper catch's):
        // then a shorter one lets more of them into the floor, and the block's base with them.
        int verdict = align(prefix, suffix);
        for (size_t p = prefix + 1; verdict != 0 && p-- > 0;)
            for (size_t q = (p == prefix ? suffix : std::min(ks.size(), is.size()) - p) + 1; verdict != 0 && q-- > 0;) {
                if (p == prefix && q == suffix) continue;
                if (p + q > std::min(ks.size(), is.size())) continue;
                bool shared = true;
                for (size_t n = 0; shared && n < q; ++n)
                    shared = ks[ks.size() - 1 - n].kind == is[is.size() - 1 - n].kind && ks[ks.size() - 1 - n].kind != kFloor;
                if (!shared) continue;
                m_steps += (int64_t)(ks.size() + is.size());
                if (m_steps > m_budget) return -1;
                if (align(p, q) == 0) {
                    prefix = p;
                    suffix = q;
                    verdict = 0;
                }
            }
        return verdict;
    };
    int verdict = search();
    // Failing that, with a floor left under variables that stay (a switch's selector pushed over the
    // slots an earlier catch left, maybe inside a try block that began above them): a second floor
    // above them. A label refined often takes the floors moved up first (one floor, no second).
    auto withFloorsBelow = [&]() {
        if (verdict <= 0) return;
        floorsBelow = true;
        verdict = search();
        floorsBelow = false;
    };
    if (!forgetAll) withFloorsBelow();
    if (verdict > 0) {
        // Failing that, with the floors moved up over the variables above them.
        // The top slots both paths share stay on top (a catch or finally entry's slots never go into
        // the floor).
        size_t sharedTop = 0;
        while (sharedTop < ks.size() && sharedTop < is.size() &&
               ks[ks.size() - 1 - sharedTop].kind == is[is.size() - 1 - sharedTop].kind &&
               ks[ks.size() - 1 - sharedTop].kind != kFloor)
            ++sharedTop;
        const std::vector<Slot> keptSlots = ks, inSlots = is;
        floorUp(kept, &ks);
        floorUp(in, &is);
        if (ks != keptSlots || is != inSlots) verdict = search();
        if (verdict == 0 && suffix < sharedTop) verdict = 1;
        if (verdict > 0) {
            ks = keptSlots;
            is = inSlots;
        }
    }
    if (forgetAll) withFloorsBelow();
    auto mergedSlot = [&](const Slot& a, const Slot& b) {
        Slot slot = a;
        if (slot.known && (forgetAll || !(a == b))) {
            slot.known = false;
            slot.value = 0;
        }
        return slot;
    };
    State merged;
    merged.unhook = unhook;
    bool apart = false;
    if (verdict > 0) {
        // Failing that, floors on either path wherever they lie between the same other slots: paths
        // that left catch slots or floors below a switch's selector, or above it, or both, meet as
        // the selector with a floor on each side (a catch's slots go into a floor too).
        if (!MergeFloorsApart(at, ks, is, kept.tries, in.tries, forgetAll, &merged)) {
            if (m_steps > m_budget) return !OverBudget(at);
            return verdict == 1 ? differ() : Fail(at, "paths meet here inside different try blocks");
        }
        apart = true;
    }
    if (verdict < 0) return !OverBudget(at);
    if (!apart) {
        const bool floor = ks.size() - prefix - suffix + is.size() - prefix - suffix > 0;
        merged.tries = tries;
        for (size_t i = 0; i < prefix; ++i)
            if (!PushSlot(at, merged, mergedSlot(ks[i], is[i]))) return false;
        if (floor && !absorbedFloor && !Push(at, merged, kFloor)) return false;
        for (size_t n = suffix; n-- > 0;)
            if (!PushSlot(at, merged, mergedSlot(ks[ks.size() - 1 - n], is[is.size() - 1 - n]))) return false;
    }
    // Whether that is the kept state again.
    *changed = Depth(merged) != Depth(kept) || merged.tries != kept.tries || merged.unhook != kept.unhook;
    for (int32_t a = merged.top, b = kept.top; !*changed && a != b;
         a = m_nodes[(size_t)a].parent, b = m_nodes[(size_t)b].parent)
        *changed = !(m_nodes[(size_t)a].slot == m_nodes[(size_t)b].slot) || m_nodes[(size_t)a].slot.kind != m_nodes[(size_t)b].slot.kind;
    *out = *changed ? merged : kept;
    return true;
}

bool Verifier::MergeFloorsApart(int32_t at, const std::vector<Slot>& ks, const std::vector<Slot>& is,
                                const std::vector<TryBlock>& keptTries, const std::vector<TryBlock>& inTries, bool forgetAll,
                                State* merged) {
    // Each stack as its other slots and the places its live try blocks resume at, in order, with
    // the gaps between them (gap g under the g-th) that hold floors or catch slots.
    struct Token {
        int32_t tryIndex;  // a try block's place; -1 a slot
        Slot slot;
    };
    // The top slots both paths share stay as they are (a catch or finally entry's own slots among them).
    size_t shared = 0;
    while (shared < ks.size() && shared < is.size() && ks[ks.size() - 1 - shared].kind == is[is.size() - 1 - shared].kind &&
           ks[ks.size() - 1 - shared].kind != kFloor)
        ++shared;
    bool variablesToo = false;
    auto tokens = [&](const std::vector<Slot>& v, const std::vector<TryBlock>& tries, std::vector<Token>* out,
                      std::vector<uint8_t>* gap) {
        auto other = [&](size_t i) {
            return i >= v.size() - shared ||
                   (v[i].kind != kFloor && v[i].kind != kCatchSlot && (!variablesToo || v[i].kind != kVariable));
        };
        out->clear();
        gap->assign(1, 0);
        size_t j = 0;
        for (size_t i = 0; i <= v.size(); ++i) {
            for (; j < tries.size() && (size_t)tries[j].base == i; ++j) {
                out->push_back(Token{(int32_t)j, Slot{}});
                gap->push_back(0);
            }
            if (i == v.size()) break;
            if (other(i)) {
                out->push_back(Token{-1, v[i]});
                gap->push_back(0);
            } else if (v[i].kind != kVariable) {
                // 1: floors or catch slots; 2: variables under them; 4: a variable with none above it
                // (pushed above them or alone), which never goes into a floor.
                gap->back() = (uint8_t)((gap->back() | 1 | ((gap->back() & 4) ? 2 : 0)) & ~4);
            } else {
                gap->back() |= 4;
            }
        }
        return j == tries.size();
    };
    if (keptTries.size() != inTries.size()) return false;
    const size_t sharedTop = shared;
    std::vector<Slot> slots;
    std::vector<TryBlock> tries(keptTries.size());
    auto allOrNothing = [&](bool variables) {
        std::vector<Token> kt, it;
        std::vector<uint8_t> kg, ig;
        variablesToo = variables;
        shared = sharedTop;
        slots.clear();
        m_steps += (int64_t)(ks.size() + is.size());
        if (!tokens(ks, keptTries, &kt, &kg) || !tokens(is, inTries, &it, &ig) || kt.size() != it.size()) return false;
        for (size_t g = 0; g < kg.size() && g < ig.size() && shared > 0; ++g)
            if ((kg[g] | ig[g]) & 4) {
                // A variable under catch slots the paths share on top: those go into the floor with it.
                shared = 0;
                m_steps += (int64_t)(ks.size() + is.size());
                if (!tokens(ks, keptTries, &kt, &kg) || !tokens(is, inTries, &it, &ig) || kt.size() != it.size()) return false;
                break;
            }
        for (size_t g = 0; g <= kt.size(); ++g) {
            // Variables only under a catch's slots or a floor, never alone nor pushed above them.
            // (Where the code ends nothing is read again: any variables go.)
            if (((kg[g] | ig[g]) & 4) && !m_atEnd) return false;
            if (kg[g] || ig[g]) slots.push_back(Slot{kFloor, false, 0});
            if (g == kt.size()) break;
            const Token& k = kt[g];
            const Token& i = it[g];
            if (k.tryIndex != i.tryIndex) return false;
            if (k.tryIndex >= 0) {
                const TryBlock& kb = keptTries[(size_t)k.tryIndex];
                const TryBlock& ib = inTries[(size_t)k.tryIndex];
                if (kb.inCatch != ib.inCatch || kb.hasFinally != ib.hasFinally) return false;
                tries[(size_t)k.tryIndex] = TryBlock{(int32_t)slots.size(), kb.inCatch, kb.hasFinally};
                continue;
            }
            if (k.slot.kind != i.slot.kind) return false;
            Slot slot = k.slot;
            if (slot.known && (forgetAll || !(k.slot == i.slot))) {
                slot.known = false;
                slot.value = 0;
            }
            slots.push_back(slot);
        }
        return true;
    };
    // The floors in one run of variables with no with record under it (the frame's release works out
    // one such run).
    auto floorsInOneRun = [&]() {
        size_t first = slots.size(), last = 0;
        for (size_t i = 0; i < slots.size(); ++i)
            if (slots[i].kind == kFloor) {
                first = std::min(first, i);
                last = i;
            }
        for (size_t i = 0; i < slots.size() && first < slots.size(); ++i) {
            if (i < first && slots[i].kind == kWith) return false;
            if (i > first && i < last && slots[i].kind != kVariable && slots[i].kind != kFloor) return false;
        }
        return true;
    };
    // First with the variables the code pushed kept apart; failing that, the alignment that keeps
    // apart the most of them (a path that left a catch or finally entry's slots over variables it
    // pushed before them, a switch's selector or a finally block's own slots, meets one whose floor
    // lies elsewhere, with a variable both pushed between), the catch slots both paths have on top
    // staying there or, failing that, going into the floor too; failing that (stacks too deep to
    // align within the check's bounds), with every variable in the floors (nothing reads a floor: a
    // path that reads one of them again is refused there).
    bool merges = allOrNothing(false) && floorsInOneRun();
    if (!merges && m_steps <= m_budget)
        merges = AlignFloors(ks, is, keptTries, inTries, forgetAll, sharedTop, &slots, &tries) && floorsInOneRun();
    if (!merges && sharedTop > 0 && m_steps <= m_budget)
        merges = AlignFloors(ks, is, keptTries, inTries, forgetAll, 0, &slots, &tries) && floorsInOneRun();
    if (!merges && m_steps <= m_budget) merges = allOrNothing(true) && floorsInOneRun();
    if (!merges) return false;
    merged->tries = tries;
    merged->top = -1;
    for (const Slot& slot : slots)
        if (!PushSlot(at, *merged, slot)) return false;
    return true;
}

bool Verifier::AlignFloors(const std::vector<Slot>& ks, const std::vector<Slot>& is, const std::vector<TryBlock>& keptTries,
                           const std::vector<TryBlock>& inTries, bool forgetAll, size_t shared, std::vector<Slot>* slots,
                           std::vector<TryBlock>* tries) {
    // Each stack as a sequence of its slots with the places its live try blocks resume at among them.
    // A try block's place, a slot of the top both paths share, and any slot but a variable, a catch
    // slot or a floor are kept apart and pair with the other path's of the same kind, in order; a
    // floor or catch slot below the shared top goes into the floor between the two pairs it lies
    // between; a variable either pairs or goes into that floor, where a catch slot or floor of its
    // own path must lie above it (nothing above it would be read as it on that path alone). Where the
    // code ends nothing is read again: any variable goes.
    struct Element {
        int32_t tryIndex;  // a try block's place; -1 a slot
        Slot slot;
        bool pairs, floors;  // it may pair with the other path's; it may go into a floor
    };
    auto elements = [&](const std::vector<Slot>& v, const std::vector<TryBlock>& blocks, std::vector<Element>* out) {
        out->clear();
        size_t j = 0;
        for (size_t i = 0; i <= v.size(); ++i) {
            for (; j < blocks.size() && (size_t)blocks[j].base == i; ++j) out->push_back(Element{(int32_t)j, Slot{}, true, false});
            if (i == v.size()) break;
            const char kind = v[i].kind;
            const bool top = i >= v.size() - shared;
            const bool floors = !top && (kind == kVariable || kind == kCatchSlot || kind == kFloor);
            const bool pairs = top ? kind != kFloor : (kind != kCatchSlot && kind != kFloor);
            out->push_back(Element{-1, v[i], pairs, floors});
        }
        return j == blocks.size();
    };
    std::vector<Element> a, b;
    if (!elements(ks, keptTries, &a) || !elements(is, inTries, &b)) return false;
    auto pair = [&](const Element& x, const Element& y) {
        if (!x.pairs || !y.pairs || x.tryIndex != y.tryIndex) return false;
        if (x.tryIndex < 0) return x.slot.kind == y.slot.kind;
        const TryBlock& kb = keptTries[(size_t)x.tryIndex];
        const TryBlock& ib = inTries[(size_t)x.tryIndex];
        return kb.inCatch == ib.inCatch && kb.hasFinally == ib.hasFinally;
    };
    // States: the elements taken from each path, whether the floor being gathered holds anything, and
    // on each path whether it has a variable on top (it may not end so). The most pairs wins, then
    // the fewest floors.
    const size_t n = a.size(), m = b.size();
    // Stacks too deep to align within what the check may still spend go on to the merge without it.
    const int64_t states = (int64_t)(n + 1) * (int64_t)(m + 1) * 8;
    if (states > m_budget - m_steps || Footprint() + states * (int64_t)(sizeof(int64_t) + 1) > m_memoryLimit) return false;
    m_steps += states;
    const int64_t pairWorth = (int64_t)(n + m + 2);  // more than the floors any alignment makes
    std::vector<int64_t> best((size_t)states, INT64_MIN);
    // The move into each state (1 a's slot into the floor, 2 b's, 3 a pair) and the state before.
    std::vector<uint8_t> how((size_t)states, 0);
    auto index = [&](size_t i, size_t j, int f) { return ((i * (m + 1) + j) << 3) | (size_t)f; };
    constexpr int kAOpen = 2, kBOpen = 1, kFloorOpen = 4;
    best[0] = 0;
    for (size_t i = 0; i <= n; ++i)
        for (size_t j = 0; j <= m; ++j)
            for (int f = 0; f < 8; ++f) {
                const int64_t score = best[index(i, j, f)];
                if (score == INT64_MIN) continue;
                auto relax = [&](size_t ti, size_t tj, int tf, int64_t to, int move) {
                    const size_t t = index(ti, tj, tf);
                    if (to <= best[t]) return;
                    best[t] = to;
                    how[t] = (uint8_t)(move | (f << 2));
                };
                if (i < n && j < m && !(f & (kAOpen | kBOpen)) && pair(a[i], b[j]))
                    relax(i + 1, j + 1, 0, score + pairWorth - ((f & kFloorOpen) ? 1 : 0), 3);
                if (i < n && a[i].floors)
                    relax(i + 1, j, kFloorOpen | (a[i].slot.kind == kVariable ? kAOpen : 0) | (f & kBOpen), score, 1);
                if (j < m && b[j].floors)
                    relax(i, j + 1, kFloorOpen | (f & kAOpen) | (b[j].slot.kind == kVariable ? kBOpen : 0), score, 2);
            }
    int end = -1;
    int64_t endScore = INT64_MIN;
    for (int f = 0; f < 8; ++f) {
        const int64_t score = best[index(n, m, f)];
        if (score == INT64_MIN || (!m_atEnd && (f & (kAOpen | kBOpen)))) continue;
        if (score - ((f & kFloorOpen) ? 1 : 0) > endScore) {
            endScore = score - ((f & kFloorOpen) ? 1 : 0);
            end = f;
        }
    }
    if (end < 0) return false;
    // The moves back from the end, then the merged stack from the bottom up.
    std::vector<uint8_t> moves;
    for (size_t i = n, j = m; i + j > 0;) {
        const uint8_t h = how[index(i, j, end)];
        moves.push_back(h & 3);
        end = h >> 2;
        if (h & 1) --i;
        if (h & 2) --j;
    }
    m_steps += (int64_t)moves.size();
    slots->clear();
    tries->assign(keptTries.size(), TryBlock{});
    bool floor = false;
    size_t i = 0, j = 0;
    for (size_t k = moves.size(); k-- > 0;) {
        const uint8_t move = moves[k];
        if (move != 3) {
            floor = true;
            i += move == 1 ? 1 : 0;
            j += move == 2 ? 1 : 0;
            continue;
        }
        if (floor) slots->push_back(Slot{kFloor, false, 0});
        floor = false;
        const Element& x = a[i++];
        const Element& y = b[j++];
        if (x.tryIndex >= 0) {
            const TryBlock& kb = keptTries[(size_t)x.tryIndex];
            (*tries)[(size_t)x.tryIndex] = TryBlock{(int32_t)slots->size(), kb.inCatch, kb.hasFinally};
            continue;
        }
        Slot slot = x.slot;
        if (slot.known && (forgetAll || !(x.slot == y.slot))) {
            slot.known = false;
            slot.value = 0;
        }
        slots->push_back(slot);
    }
    if (floor) slots->push_back(Slot{kFloor, false, 0});
    return true;
}

bool Verifier::Reach(int32_t at, const State& s, int32_t from) {
    if (at == m_length) {
        // The code ends here: what it leaves on top becomes its result, read as a whole variable
        // (under a floor, the slot below it is read when the floor holds none).
        for (int32_t i = s.top; i >= 0; i = m_nodes[(size_t)i].parent) {
            const char kind = m_nodes[(size_t)i].slot.kind;
            if (kind == kFloor) continue;
            if (kind != kVariable && kind != kCatchSlot)
                return Fail(from, "the code ends with %s on top of the stack, not a variable", KindName(kind));
            break;
        }
        // Paths that end with different stacks keep one shape for the release of what they leave.
        int32_t& shape = m_shape[(size_t)at / 4];
        if (shape == kUnreached) {
            shape = s.top;
            return true;
        }
        State kept;
        kept.top = shape;
        kept.tries = s.tries;
        State merged;
        bool changed;
        m_atEnd = true;
        const bool met = Merge(from, kept, s, &merged, &changed, false);
        m_atEnd = false;
        if (!met || !NoFloorInCondition(from, merged)) return false;
        shape = merged.top;
        return true;
    }
    if (!IsStart(at))
        return Fail(from, "control goes to byte %d, which is not an instruction start inside the unit (length %d)", at,
                    m_length);
    size_t i = (size_t)at / 4;
    if (!m_label[i]) return Fail(from, "internal: byte %d is not a label", at);
    if (!m_kept[i]) {
        if ((m_states.size() == m_states.capacity() && !Reserve(at, m_states)) ||
            (m_work.size() == m_work.capacity() && !Reserve(at, m_work)))
            return false;
        m_tryBytes += (int64_t)(s.tries.size() * sizeof(TryBlock) + s.finallys.size() * sizeof(int32_t));
        if (Footprint() > m_memoryLimit) return OverMemory(at);
        m_states.push_back(s);
        m_kept[i] = (int32_t)m_states.size();
        m_work.push_back(at);
        return true;
    }
    State merged;
    bool changed;
    if (!Merge(at, m_states[(size_t)m_kept[i] - 1], s, &merged, &changed, m_refined[i] >= kMaxRefinements)) return false;
    if (!NoFloorInCondition(at, merged)) return false;
    if (!changed) return true;
    if (m_refined[i] < 255) ++m_refined[i];
    m_states[(size_t)m_kept[i] - 1] = merged;
    if (m_work.size() == m_work.capacity() && !Reserve(at, m_work)) return false;
    m_work.push_back(at);
    return true;
}

bool Verifier::Walk(int32_t label) {
    State s = m_states[(size_t)m_kept[(size_t)label / 4] - 1];
    for (int32_t at = label;;) {
        // Every path into an instruction brings the slots of its label's kept state, which only
        // grows more general (constants forgotten, variables gathered into a floor): the last walk
        // leaves the shape that holds for every path.
        m_shape[(size_t)at / 4] = s.top;
        uint32_t word = Word(at);
        bool falls;
        if (!Step(at, word, s, &falls)) return false;
        if (m_newLabel) return true;
        if (!falls) return true;
        if (++m_steps > m_budget) return !OverBudget(at);
        int32_t next = at + (int32_t)VM_InstrLength(word);
        if (next >= m_length || m_label[(size_t)next / 4]) return Reach(next, s, at);
        at = next;
    }
}

bool Verifier::Run(const int32_t* starts, int32_t startCount, char* error, size_t errorSize) {
    m_error = error;
    m_errorSize = errorSize;
    if (m_length < 0 || (m_length & 3)) return Fail(0, "the unit's length %d is not a whole number of words", m_length);
    size_t cells = (size_t)m_length / 4 + 1;
    // Per 4 bytes: an instruction start, a label, a kept state, its refinements, a proof, an unhook
    // mark and a shape.
    if ((int64_t)cells * 15 > m_memoryLimit) return OverMemory(0);
    m_start.assign(cells, 0);
    m_label.assign(cells, 0);
    m_budget = kWorkAllowance + kWorkPerInstruction * (int64_t)(m_length / 4);
    for (int32_t at = 0; at < m_length;) {
        if (m_length - at < 4) return Fail(at, "a partial instruction word ends the unit");
        uint32_t word = Word(at);
        int32_t next = at + (int32_t)VM_InstrLength(word);
        if (next > m_length) return Fail(at, "the instruction %08x runs past the end of the unit", word);
        m_start[(size_t)at / 4] = 1;
        at = next;
    }
    // Labels: entry starts, branch targets, and every instruction start that a constant of the code
    // names (a try hook's offsets are such constants), so that the walk need not start again when it
    // meets a try hook.
    for (int32_t at = 0; at < m_length; at += (int32_t)VM_InstrLength(Word(at))) {
        uint32_t word = Word(at);
        uint32_t op = VM_Opcode(word);
        if (VM_IsBreak(word)) continue;
        if (op == eVM_PUSH && (word & VM_EXTRA_OPERAND) && VM_InstrLength(word) >= 8) {
            double value = 0;
            uint32_t a = VM_TypeA(word);
            if (a == eVMT_DOUBLE) std::memcpy(&value, m_words + at + 4, 8);
            else if (a == eVMT_LONG) {
                int64_t l;
                std::memcpy(&l, m_words + at + 4, 8);
                value = (double)l;
            } else if (a == eVMT_INT) {
                int32_t v;
                std::memcpy(&v, m_words + at + 4, 4);
                value = v;
            }
            if (value >= 0 && value < m_length && value == std::trunc(value) && IsStart((int32_t)value))
                m_label[(size_t)value / 4] = 1;
        }
        if (op == eVM_PUSHI || (op == eVM_PUSH && VM_TypeA(word) == eVMT_IMMEDIATE)) {
            int32_t value = VM_Immediate(word);
            if (IsStart(value)) m_label[(size_t)value / 4] = 1;
        }
        if (op == eVM_B || op == eVM_BT || op == eVM_BF || op == eVM_PUSHENV || op == eVM_POPENV) {
            int32_t target = at + 4 * VM_BranchOffset(word);
            if (op == eVM_POPENV && ((word >> 16) & 0xFF) == 0xF0) continue;
            if (target == m_length) continue;
            if (!IsStart(target))
                return Fail(at, "branch to byte %d, which is not an instruction start inside the unit (length %d)", target,
                            m_length);
            m_label[(size_t)target / 4] = 1;
        }
    }
    for (int32_t i = 0; i < startCount; ++i) {
        if (!IsStart(starts[i]) && !(m_length == 0 && starts[i] == 0))
            return Fail(starts[i], "the entry starts inside another instruction or outside the unit");
        if (starts[i] < m_length) m_label[(size_t)starts[i] / 4] = 1;
    }
    // The first walk ends every finally block where it is the latest running; jumps over the
    // unreached ends of blocks found then leave them on the second.
    m_leaveMode = false;
    if (!Walks(starts, startCount)) return false;
    bool leaves = false;
    for (auto& jump : m_jumpsOut) leaves = (jump.second = LeftByJump(jump.first)) > 0 || leaves;
    if (!leaves) return true;
    m_leaveMode = true;
    m_leaveUnderflow = false;
    if (Walks(starts, startCount) && !m_leaveUnderflow) return true;
    m_leaveMode = false;
    if (m_errorSize) m_error[0] = '\0';
    return Walks(starts, startCount);
}

bool Verifier::Walks(const int32_t* starts, int32_t startCount) {
    const size_t cells = (size_t)m_length / 4 + 1;
    m_steps = 0;
    for (;;) {
        m_newLabel = false;
        m_closes.clear();
        m_kept.assign(cells, 0);
        m_refined.assign(cells, 0);
        m_proof.assign(cells, kUnseen);
        m_unhookEndsNothing.assign(cells, 0);
        m_endsFinally.assign(cells, kEndsUnseen);
        m_shape.assign(cells, kUnreached);
        m_states.clear();
        m_tryBytes = 0;
        m_nodes.clear();
        m_work.clear();
        for (int32_t i = 0; i < startCount; ++i)
            if (!Reach(starts[i], State(), starts[i])) return false;
        while (!m_work.empty() && !m_newLabel) {
            int32_t at = m_work.back();
            m_work.pop_back();
            if (!Walk(at)) return false;
        }
        if (!m_newLabel) return true;
    }
}

}  // namespace

namespace {
// What the check kept of each unit of the loaded package, by the unit's words (entries that share
// a block share its unit; blocks that overlap otherwise are refused at load).
std::unordered_map<const uint8_t*, CheckedUnit> g_CheckedUnits;

// What keeping a unit costs besides its tables: the map's node (key, the four vectors, the hash link)
// and an allocation header for each table, rounded up. Without it a package of many tiny units would
// keep several times the bound while counting a few bytes each.
constexpr int64_t kKeptUnitOverhead = 256;

int64_t HeldBytes(const CheckedUnit& u) {
    return kKeptUnitOverhead + (int64_t)(u.proved.capacity() + u.top.capacity() * 4 + u.below.capacity() * 4 +
                                         u.kind.capacity() + u.floorDrops.capacity() * sizeof(u.floorDrops[0])) +
           (int64_t)u.finallyEnds.size() * MapEntryBytes<decltype(u.finallyEnds)>() +
           (int64_t)u.finallyEnds.bucket_count() * (int64_t)sizeof(void*);
}

const CheckedUnit* CheckedCell(const uint8_t* words, int32_t offset, size_t* cell) {
    auto it = g_CheckedUnits.find(words);
    if (it == g_CheckedUnits.end() || offset < 0 || (offset & 3)) return nullptr;
    *cell = (size_t)offset / 4;
    return *cell < it->second.top.size() ? &it->second : nullptr;
}

// Whether the check found the fact (a CODE_FACT_ bit) of the instruction at this offset.
bool HasFact(const uint8_t* words, int32_t offset, uint8_t fact) {
    size_t cell;
    const CheckedUnit* u = CheckedCell(words, offset, &cell);
    return u && cell < u->proved.size() && (u->proved[cell] & fact);
}
}  // namespace

bool Code_VerifyBlock(const uint8_t* words, int32_t length, const int32_t* starts, int32_t startCount,
                      const VerifyContext& context, char* error, size_t errorSize, CheckedUnit* facts, int64_t memoryLimit) {
    if (error && errorSize) error[0] = '\0';
    if (length > 0 && (!words || (reinterpret_cast<uintptr_t>(words) & 3))) {
        std::snprintf(error, errorSize, "byte 0: the bytecode is not 4-aligned");
        return false;
    }
    if (memoryLimit < 0) memoryLimit = CODE_CHECK_MEMORY_LIMIT;
    try {
        Verifier v(words, length, context, memoryLimit);
        if (!v.Run(starts, startCount, error, errorSize)) return false;
        return !facts || v.Keep(facts);
    } catch (const std::bad_alloc&) {
        // The bound is below what a device holds; this is a device with less free than that.
        std::snprintf(error, errorSize, "byte 0: out of memory checking the unit");
        return false;
    }
}

bool Code_SelectorProved(const uint8_t* words, int32_t offset) {
    return HasFact(words, offset, CODE_FACT_SELECTOR_PROVED);
}

bool Code_UnhookEndsNothing(const uint8_t* words, int32_t offset) {
    return HasFact(words, offset, CODE_FACT_UNHOOK_ENDS_NOTHING);
}

bool Code_EndsNoFinally(const uint8_t* words, int32_t offset) {
    return HasFact(words, offset, CODE_FACT_ENDS_NO_FINALLY);
}

bool Code_FinallyEnded(const uint8_t* words, int32_t offset, int32_t* finallyAt) {
    auto it = g_CheckedUnits.find(words);
    if (it == g_CheckedUnits.end()) return false;
    const auto& ends = it->second.finallyEnds;
    auto end = ends.find(offset);
    if (end == ends.end()) return false;
    *finallyAt = end->second;
    return true;
}

bool Code_StackShape(const uint8_t* words, int32_t offset, std::string* slots) {
    size_t cell;
    const CheckedUnit* u = CheckedCell(words, offset, &cell);
    if (!u || u->top[cell] < -1) return false;
    slots->clear();
    for (int32_t i = u->top[cell]; i >= 0; i = u->below[(size_t)i]) slots->push_back(u->kind[(size_t)i]);
    std::reverse(slots->begin(), slots->end());
    return true;
}

bool Code_FloorDrop(const uint8_t* words, int32_t offset, int32_t* bytesBelow) {
    size_t cell;
    const CheckedUnit* u = CheckedCell(words, offset, &cell);
    if (!u || u->floorDrops.empty()) return false;
    auto it = std::lower_bound(u->floorDrops.begin(), u->floorDrops.end(), std::make_pair(offset, INT32_MIN));
    if (it == u->floorDrops.end() || it->first != offset) return false;
    if (bytesBelow) *bytesBelow = it->second;
    return true;
}

void Code_ForgetCheckedUnits() { g_CheckedUnits.clear(); }

bool Code_VerifyPackage() {
    VerifyContext context;
    context.scriptCount = Script_Count() > 0 ? Script_Count() : -1;
    context.stringCount = Code_StringCount();
    const int32_t count = Code_EntryCount();
    struct Unit {
        const uint8_t* words;
        int32_t length;
        int32_t firstEntry;
        std::vector<int32_t> starts;
    };
    std::vector<Unit> units;
    std::unordered_map<const uint8_t*, size_t> unitOf;
    for (int32_t i = 0; i < count; ++i) {
        CodeEntryInfo e;
        if (!Code_GetEntry(i, &e)) continue;
        auto found = unitOf.find(e.words);
        Unit* unit = found == unitOf.end() ? nullptr : &units[found->second];
        if (unit && unit->length != e.length) {
            const char* name = e.name ? e.name : "<unnamed>";
            return Code_LoadFailed("code unit %s (entry %d): byte 0: it shares its bytecode with entry %d but gives its "
                                   "length as %d, not %d",
                                   name, i, unit->firstEntry, e.length, unit->length);
        }
        if (!unit) {
            unitOf[e.words] = units.size();
            units.push_back(Unit{e.words, e.length, i, {}});
            unit = &units.back();
        }
        unit->starts.push_back(e.start);
    }
    char error[512];
    Code_ForgetCheckedUnits();
    // One bound for the whole package: what is kept of the units checked so far counts against it.
    int64_t held = 0;
    for (const Unit& u : units) {
        CheckedUnit facts;
        if (Code_VerifyBlock(u.words, u.length, u.starts.data(), (int32_t)u.starts.size(), context, error, sizeof error,
                             &facts, CODE_CHECK_MEMORY_LIMIT - held)) {
            held += HeldBytes(facts);
            g_CheckedUnits[u.words] = std::move(facts);
            continue;
        }
        Code_ForgetCheckedUnits();
        CodeEntryInfo e;
        Code_GetEntry(u.firstEntry, &e);
        return Code_LoadFailed("code unit %s (entry %d): %s", e.name ? e.name : "<unnamed>", u.firstEntry, error);
    }
    return true;
}

bool Code_VerifyCondition(const uint8_t* bytes, uint32_t length, char* error, size_t errorSize) {
    if (length > 0x7FFFFFFFu) {
        std::snprintf(error, errorSize, "byte 0: the condition is too long");
        return false;
    }
    VerifyContext context;
    context.condition = true;
    context.scriptCount = Script_Count() > 0 ? Script_Count() : -1;
    context.stringCount = Code_StringCount();
    const int32_t start = 0;
    return Code_VerifyBlock(bytes, (int32_t)length, &start, length ? 1 : 0, context, error, errorSize);
}

bool Code_IsDirectTryHook(const uint8_t* at, int32_t bytesLeft) {
    if (!at || bytesLeft < 8) return false;
    uint32_t word;
    int32_t id;
    std::memcpy(&word, at, 4);
    std::memcpy(&id, at + 4, 4);
    return !VM_IsBreak(word) && VM_Opcode(word) == eVM_CALL && VM_TypeA(word) == eVMT_INT &&
           (word & VM_EXTRA_OPERAND) && id >= 0 && id == TryHookId();
}
