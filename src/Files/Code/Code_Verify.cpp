// The bytecode verifier. A unit is walked from every entry start (and every catch and finally
// offset its try hooks name) with an abstract operand stack: one slot per value, of the kinds the
// handlers leave (plain 4 or 8 bytes, a counted string, a whole variable, a with record). Every
// path into an instruction must bring the same slots; every instruction must find the slots it
// reads. Constants pushed by the code are followed far enough to know the selectors, with targets
// and try offsets that the handlers read from the stack.
#include "Files/Code/Code_Verify.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_Builtin.h"

namespace {

// Slot kinds of the abstract stack.
constexpr char kPlain4 = '4', kPlain8 = '8', kString = 's', kVariable = 'v', kWith = 'W';

struct Slot {
    char kind;
    bool known;    // the value is a constant of the code
    double value;
    bool operator==(const Slot& o) const { return kind == o.kind && known == o.known && (!known || value == o.value); }
};
using State = std::vector<Slot>;

// The largest with record (three or more instances) counts for the depth bound.
int32_t SlotBytes(char kind) {
    switch (kind) {
    case kPlain4: return 4;
    case kPlain8: case kString: return 8;
    case kVariable: return 16;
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
    default: return "nothing";
    }
}

std::string Describe(const State& s) {
    if (s.empty()) return "an empty stack";
    std::string out;
    for (const Slot& slot : s) out += slot.kind;
    return "stack [" + out + "]";
}

constexpr uint32_t kWrite = 1u << 28, kImmediateSelector = 1u << 29, kInstanceId = 1u << 30, kNoIndex = 1u << 31;
constexpr uint32_t kIdMask = 0x07FFFFFFu;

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

int32_t TryHookId() {
    int32_t id = -1;
    if (!Function_Lookup("@@try_hook@@", &id) || id < 0 || id >= FUNCTION_ID_SCRIPT_BASE) return -1;
    return id;
}

// The walk over one unit.
class Verifier {
public:
    Verifier(const uint8_t* words, int32_t length, const VerifyContext& context)
        : m_words(words), m_length(length), m_context(context), m_tryHook(TryHookId()) {}

    bool Run(const int32_t* starts, int32_t startCount, char* error, size_t errorSize);

private:
    uint32_t Word(int32_t at) const {
        uint32_t w;
        std::memcpy(&w, m_words + at, 4);
        return w;
    }
    bool IsStart(int32_t at) const {
        return at >= 0 && at < m_length && (at & 3) == 0 && m_start[(size_t)at / 4];
    }
    bool Fail(int32_t at, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // Brings a state to an instruction (or to the end of the code); false after a refusal.
    bool Reach(int32_t at, const State& s, int32_t from);
    // Runs the straight-line code from a label until the path ends or reaches the next label.
    bool Walk(int32_t label);
    // One instruction: its effect on s; *falls when control goes on to the next instruction.
    bool Step(int32_t at, uint32_t word, State& s, bool* falls);

    bool Pop(int32_t at, State& s, char kind, Slot* out = nullptr);
    bool PopNibble(int32_t at, State& s, uint32_t nibble, bool allowUndefined);
    bool Push(int32_t at, State& s, char kind, bool known = false, double value = 0);
    bool Access(int32_t at, uint32_t word, State& s, bool hasOperand, uint32_t bits);
    bool CheckVariable(int32_t at, uint32_t bits, int32_t selector);
    bool Dup(int32_t at, uint32_t word, State& s);
    bool Shuffle(int32_t at, uint32_t word, State& s);
    bool Call(int32_t at, uint32_t word, State& s);
    bool Break(int32_t at, uint32_t word, State& s);
    // Takes the top slots whose widths add up to exactly 'bytes', top first; false when they do not.
    bool TakeBytes(const State& s, size_t fromTop, int32_t bytes, size_t* count) const;

    const uint8_t* m_words;
    int32_t m_length;
    const VerifyContext& m_context;
    int32_t m_tryHook;
    std::vector<uint8_t> m_start;     // per 4 bytes: an instruction starts here
    std::vector<uint8_t> m_label;     // per 4 bytes: a state is kept here
    std::vector<uint8_t> m_has;       // per 4 bytes: the kept state is set
    std::vector<State> m_states;
    std::vector<int32_t> m_work;
    bool m_newLabel = false;          // a try offset became a label: the walk starts again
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

bool Verifier::Pop(int32_t at, State& s, char kind, Slot* out) {
    if (s.empty()) return Fail(at, "the instruction %08x reads %s from an empty stack", Word(at), KindName(kind));
    if (s.back().kind != kind)
        return Fail(at, "the instruction %08x reads %s where the stack holds %s", Word(at), KindName(kind),
                    KindName(s.back().kind));
    if (out) *out = s.back();
    s.pop_back();
    return true;
}

bool Verifier::PopNibble(int32_t at, State& s, uint32_t nibble, bool allowUndefined) {
    if (nibble <= eVMT_STRING) return Pop(at, s, KindOf(nibble));
    if (nibble == eVMT_UNDEFINED && allowUndefined) return true;
    return Fail(at, "the instruction %08x has the operand type %u, which it cannot read", Word(at), nibble);
}

bool Verifier::Push(int32_t at, State& s, char kind, bool known, double value) {
    s.push_back(Slot{kind, known, value});
    int64_t bytes = 0;
    for (const Slot& slot : s) bytes += SlotBytes(slot.kind);
    if (bytes > VM_STACK_MAX) return Fail(at, "the operand stack grows past %d bytes", VM_STACK_MAX);
    return true;
}

bool Verifier::TakeBytes(const State& s, size_t fromTop, int32_t bytes, size_t* count) const {
    size_t n = 0;
    int32_t taken = 0;
    while (taken < bytes && fromTop + n < s.size()) taken += SlotBytes(s[s.size() - 1 - fromTop - n++].kind);
    *count = n;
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
        // A selector computed at run time is taken as an ordinary target.
        selector = popped.known ? (int32_t)popped.value : -1;
    }
    if (bits & kInstanceId) selector += VARIABLE_FIRST_USER_ID;
    if (hasOperand && !CheckVariable(at, bits, selector)) return false;
    if (selector == -9) return Pop(at, s, kVariable);
    if (selector == -10) return Pop(at, s, kVariable) && Pop(at, s, kVariable);
    return true;
}

bool Verifier::Dup(int32_t at, uint32_t word, State& s) {
    uint32_t type = VM_TypeA(word);
    if (type > eVMT_STRING) return Fail(at, "dup of operand type %u", type);
    int32_t width = g_VMSlotWidth[type];
    // A duplicate copies whole slots of its type's class; plain slots of either width go together.
    auto fits = [&](char kind) {
        if (type == eVMT_VARIABLE) return kind == kVariable;
        if (type == eVMT_STRING) return kind == kString;
        return kind == kPlain4 || kind == kPlain8;
    };
    if (word & 0x8000) {
        if (type != eVMT_INT && type != eVMT_VARIABLE) return Fail(at, "swap of operand type %u", type);
        int32_t k = (int32_t)(word & 0x7FF), c = (int32_t)((word >> 11) & 0xF);
        if (!k || !c) return true;
        size_t top, below;
        if (!TakeBytes(s, 0, k * width, &top) || !TakeBytes(s, top, c * width, &below))
            return Fail(at, "swap of %d and %d slots that do not match the stack's slots (%s)", k, c, Describe(s).c_str());
        for (size_t i = s.size() - top - below; i < s.size(); ++i)
            if (!fits(s[i].kind)) return Fail(at, "swap over %s", KindName(s[i].kind));
        State moved(s.end() - (ptrdiff_t)top, s.end());
        State under(s.end() - (ptrdiff_t)(top + below), s.end() - (ptrdiff_t)top);
        s.resize(s.size() - top - below);
        s.insert(s.end(), moved.begin(), moved.end());
        s.insert(s.end(), under.begin(), under.end());
        return true;
    }
    int32_t count = (int32_t)(word & 0x7FFF) + 1;
    size_t n;
    if (!TakeBytes(s, 0, count * width, &n))
        return Fail(at, "dup of %d bytes that do not match the stack's slots (%s)", count * width, Describe(s).c_str());
    size_t first = s.size() - n;
    for (size_t i = first; i < first + n; ++i) {
        if (!fits(s[i].kind)) return Fail(at, "dup over %s", KindName(s[i].kind));
        Slot copy = s[i];
        if (!Push(at, s, copy.kind, copy.known, copy.value)) return false;
    }
    return true;
}

bool Verifier::Shuffle(int32_t at, uint32_t word, State& s) {
    uint32_t typeB = VM_TypeB(word);
    if (typeB > eVMT_STRING) return Fail(at, "stack shuffle of operand type %u", typeB);
    int32_t o = (int32_t)(int8_t)(word & 0xFF) * 4;
    int32_t move = (int32_t)(int8_t)((word >> 8) & 0xFF) * 4;
    if (o < 0 || move < 0) return Fail(at, "stack shuffle with a negative offset");
    if (s.empty() || s.back().kind != KindOf(typeB))
        return Fail(at, "stack shuffle of %s over %s", KindName(KindOf(typeB)), Describe(s).c_str());
    size_t n;
    if (o > 0) {
        if (!TakeBytes(s, 1, o, &n)) return Fail(at, "stack shuffle over %d bytes that are not whole slots", o);
        for (size_t i = s.size() - 1 - n; i < s.size() - 1; ++i)
            if (s[i].kind == kWith) return Fail(at, "stack shuffle over a with record");
        Slot top = s.back();
        s.pop_back();
        s.insert(s.end() - (ptrdiff_t)n, top);
    }
    if (move > 0) {
        if (!TakeBytes(s, 0, move, &n)) return Fail(at, "stack shuffle drops %d bytes that are not whole slots", move);
        for (size_t i = 0; i < n; ++i)
            if (s[s.size() - 1 - i].kind == kWith) return Fail(at, "stack shuffle drops a with record");
        s.resize(s.size() - n);
    }
    return true;
}

bool Verifier::Call(int32_t at, uint32_t word, State& s) {
    int32_t argc = (int32_t)(word & 0xFFFF);
    uint32_t type = VM_TypeA(word);
    if (type == eVMT_VARIABLE) argc += 2;  // the function value and the self below it
    else if (type != eVMT_INT) return Fail(at, "call with operand type %u", type);
    else {
        if (!(word & VM_EXTRA_OPERAND)) return Fail(at, "call without its function operand");
        int32_t id;
        std::memcpy(&id, m_words + at + 4, 4);
        if (id < 0) return Fail(at, "call of function id %d", id);
        if (id < FUNCTION_ID_SCRIPT_BASE) {
            if (!Function_GetInfo(id, nullptr, nullptr, nullptr)) return Fail(at, "call of built-in %d, which does not exist", id);
        } else if (id == FUNCTION_ID_SCRIPT_BY_ARGUMENT) {
            if (argc < 1) return Fail(at, "call by script id without the script argument");
        } else if (id <= FUNCTION_ID_EXTENSION_BASE) {
            if (m_context.scriptCount >= 0 && id - FUNCTION_ID_SCRIPT_BASE >= m_context.scriptCount)
                return Fail(at, "call of script %d; the package has %d scripts", id - FUNCTION_ID_SCRIPT_BASE, m_context.scriptCount);
        }
        if (id == m_tryHook) {
            // The catch and finally offsets: constants of the code, checked like branch targets. The
            // catch resumes with the exception pushed where the stack stood before the hook's
            // arguments; the finally block resumes at that depth itself.
            if (argc != 2 || s.size() < 2 || s[s.size() - 1].kind != kVariable || s[s.size() - 2].kind != kVariable)
                return Fail(at, "try hook without its two offsets on the stack");
            const Slot& c = s[s.size() - 1];
            const Slot& f = s[s.size() - 2];
            auto offset = [](const Slot& slot, int32_t* out) {
                if (!slot.known || slot.value != std::trunc(slot.value) || std::fabs(slot.value) > 2147483647.0) return false;
                *out = (int32_t)slot.value;
                return true;
            };
            int32_t catchAt, finallyAt;
            if (!offset(c, &catchAt) || !offset(f, &finallyAt))
                return Fail(at, "try hook whose offsets are not constants of the code");
            State base(s.begin(), s.end() - 2);
            for (int32_t target : {catchAt, finallyAt}) {
                if (target == -1) continue;
                if (!IsStart(target))
                    return Fail(at, "try hook %s offset %d is not an instruction start inside the unit",
                                target == catchAt ? "catch" : "finally", target);
                State entry = base;
                if (target == catchAt && !Push(at, entry, kVariable)) return false;
                if (!m_label[(size_t)target / 4]) {
                    m_label[(size_t)target / 4] = 1;
                    m_newLabel = true;
                }
                if (!Reach(target, entry, at)) return false;
            }
        }
    }
    for (int32_t i = 0; i < argc; ++i)
        if (!Pop(at, s, kVariable)) return Fail(at, "call with %d arguments on a stack that holds fewer", argc);
    return Push(at, s, kVariable);
}

bool Verifier::Break(int32_t at, uint32_t word, State& s) {
    int32_t sub = VM_Immediate(word);
    auto top = [&](char kind) {
        if (s.empty() || s.back().kind != kind)
            return Fail(at, "break %d needs %s on top of %s", sub, KindName(kind), Describe(s).c_str());
        return true;
    };
    switch (sub) {
    case -1: return top(kPlain4);
    case -2: case -4: return Pop(at, s, kPlain4) && top(kVariable);
    case -3: return Pop(at, s, kPlain4) && Pop(at, s, kVariable) && Pop(at, s, kVariable);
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
    auto branch = [&](const State& to) { return Reach(at + 4 * VM_BranchOffset(word), to, at); };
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
        case eVMT_VARIABLE: return Access(at, word, s, true, operand) && Push(at, s, kVariable);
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
        if (s.empty() || s.back().kind != KindOf(a))
            return Fail(at, "unary operator on %s where the stack holds %s", KindName(KindOf(a)), Describe(s).c_str());
        s.back().known = false;
        return true;
    case eVM_SET:
        if (!PopNibble(at, s, a, true) || !PopNibble(at, s, b, true)) return false;
        return Push(at, s, kPlain4);
    case eVM_B:
        *falls = false;
        return branch(s);
    case eVM_BT: case eVM_BF:
        return Pop(at, s, kPlain4) && branch(s);
    case eVM_CALL: return Call(at, word, s);
    case eVM_PUSHENV: {
        if (word & 0x800000) {
            if (!Pop(at, s, kVariable)) return false;
        } else {
            Slot target;
            if (!Pop(at, s, kPlain4, &target)) return false;
            if (target.known && target.value == -9 && !Pop(at, s, kVariable)) return false;
        }
        if (!Push(at, s, kWith)) return false;
        return branch(s);  // no instance: straight to the popenv, record and all
    }
    case eVM_POPENV: {
        if (s.empty() || s.back().kind != kWith)
            return Fail(at, "popenv without the record of its pushenv on top of %s", Describe(s).c_str());
        bool leave = ((word >> 16) & 0xFF) == 0xF0;
        if (!leave && !branch(s)) return false;
        s.pop_back();
        return true;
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
        return Pop(at, s, KindOf(a));
    default: return Fail(at, "unknown instruction %08x", word);
    }
}

bool Verifier::Reach(int32_t at, const State& s, int32_t from) {
    if (at == m_length) {
        // The code ends here: what it leaves on top becomes its result, read as a whole variable.
        if (!s.empty() && s.back().kind != kVariable)
            return Fail(from, "the code ends with %s on top of the stack, not a variable", KindName(s.back().kind));
        return true;
    }
    if (!IsStart(at))
        return Fail(from, "control goes to byte %d, which is not an instruction start inside the unit (length %d)", at,
                    m_length);
    size_t i = (size_t)at / 4;
    if (!m_label[i]) return Fail(from, "internal: byte %d is not a label", at);
    if (!m_has[i]) {
        m_has[i] = 1;
        m_states[i] = s;
        m_work.push_back(at);
        return true;
    }
    State& kept = m_states[i];
    bool same = kept.size() == s.size();
    for (size_t k = 0; same && k < s.size(); ++k) same = kept[k].kind == s[k].kind;
    if (!same)
        return Fail(at, "paths meet here with different stacks: %s and %s", Describe(kept).c_str(), Describe(s).c_str());
    bool changed = false;
    for (size_t k = 0; k < s.size(); ++k)
        if (kept[k].known && !(kept[k] == s[k])) {
            kept[k].known = false;
            changed = true;
        }
    if (changed) m_work.push_back(at);
    return true;
}

bool Verifier::Walk(int32_t label) {
    State s = m_states[(size_t)label / 4];
    for (int32_t at = label;;) {
        uint32_t word = Word(at);
        bool falls;
        if (!Step(at, word, s, &falls)) return false;
        if (m_newLabel) return true;
        if (!falls) return true;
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
    m_start.assign(cells, 0);
    m_label.assign(cells, 0);
    for (int32_t at = 0; at < m_length;) {
        if (m_length - at < 4) return Fail(at, "a partial instruction word ends the unit");
        uint32_t word = Word(at);
        int32_t next = at + (int32_t)VM_InstrLength(word);
        if (next > m_length) return Fail(at, "the instruction %08x runs past the end of the unit", word);
        m_start[(size_t)at / 4] = 1;
        at = next;
    }
    // Labels: entry starts and branch targets; try offsets are added as the walk finds them.
    for (int32_t at = 0; at < m_length; at += (int32_t)VM_InstrLength(Word(at))) {
        uint32_t word = Word(at);
        uint32_t op = VM_Opcode(word);
        if (VM_IsBreak(word)) continue;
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
    for (;;) {
        m_newLabel = false;
        m_has.assign(cells, 0);
        m_states.assign(cells, State());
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

bool Code_VerifyBlock(const uint8_t* words, int32_t length, const int32_t* starts, int32_t startCount,
                      const VerifyContext& context, char* error, size_t errorSize) {
    if (error && errorSize) error[0] = '\0';
    if (length > 0 && (!words || (reinterpret_cast<uintptr_t>(words) & 3))) {
        std::snprintf(error, errorSize, "byte 0: the bytecode is not 4-aligned");
        return false;
    }
    Verifier v(words, length, context);
    return v.Run(starts, startCount, error, errorSize);
}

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
    for (int32_t i = 0; i < count; ++i) {
        CodeEntryInfo e;
        if (!Code_GetEntry(i, &e)) continue;
        Unit* unit = nullptr;
        for (Unit& u : units)
            if (u.words == e.words) unit = &u;
        if (unit && unit->length != e.length) {
            const char* name = e.name ? e.name : "<unnamed>";
            return Code_LoadFailed("code unit %s (entry %d): byte 0: it shares its bytecode with entry %d but gives its "
                                   "length as %d, not %d",
                                   name, i, unit->firstEntry, e.length, unit->length);
        }
        if (!unit) {
            units.push_back(Unit{e.words, e.length, i, {}});
            unit = &units.back();
        }
        unit->starts.push_back(e.start);
    }
    char error[512];
    for (const Unit& u : units) {
        if (Code_VerifyBlock(u.words, u.length, u.starts.data(), (int32_t)u.starts.size(), context, error, sizeof error))
            continue;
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
