// Fast paths of the typed operators for the shapes loops are made of: two variables holding reals,
// a real variable with an int32 slot (either side on top), two int32 slots. Each gives exactly what
// the general pair rules give (a variable result keeps the flags word of the slot it lands on);
// every other shape, and every shape whose rule could raise an error (a zero divisor, a NaN
// difference), answers null and the caller takes the general handler. The handlers and the
// threaded loop share these, so the two can never differ.
#pragma once
#include <cmath>
#include <cstdint>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "Files/Code/VM_Exec.h"
#include "Platform/Saturate.h"

// The register form of an expression run (eVMI_RUN_EXPR), made when the run is decoded: each
// distinct value of the run read once into its register (v[0..VM_EXPR_DEPTH)), then the run's
// operators in order, each v[d] = v[x] op v[y] (or v[x] op the int32 constant k), a result going to
// the register of the depth its left operand had (v[VM_EXPR_DEPTH + depth]), so the last one's ends
// in v[VM_EXPR_DEPTH]; then the store (eVMX_END and the kinds after it), which may be followed by
// the counted step the run loops through (eVMX_STEP), or the test and branch that end the run
// (eVMX_TEST_K, eVMX_TEST_V).
constexpr int32_t VM_EXPR_OPS = 16;
enum VMExprOpKind : uint8_t {
    eVMX_END = 0,
    eVMX_ADD, eVMX_SUB, eVMX_MUL, eVMX_DIV, eVMX_MOD,       // two registers
    eVMX_ADDK, eVMX_SUBK, eVMX_MULK, eVMX_DIVK, eVMX_MODK,  // a register and the constant
    eVMX_LOCAL,  // v[d] = the real in local a (k: its entry in the frame's cell table)
    eVMX_ARG,    // v[d] = the real in argument k of the running call
    eVMX_LOCAL2, // an eVMX_LOCAL, and the eVMX_LOCAL after it
    // The stores: into the local looked up when the run stores (eVMX_END), into the local read first
    // (its cell in the first register's), into a local read as another value (its cell in register
    // stored). Each ends the run, or with _STEP goes on to the eVMX_STEP after it.
    eVMX_END_FIRST, eVMX_END_READ,
    eVMX_END_STEP, eVMX_END_FIRST_STEP, eVMX_END_READ_STEP,
    // The step of a counted loop right after the store (the record after the run's, a RUN_STEP
    // whose entry is VM_STEP_COUNTER and whose backward branch leads to the run's own record): local
    // a (entry k) plus aux, and the run again while the sum is below the bound c.
    eVMX_STEP,
    // The same step whose bound is a local: the op after it names that local (a, entry k). The stores
    // that go on to it, in the order of those above.
    eVMX_STEP_LOCAL,
    eVMX_END_STEP_LOCAL, eVMX_END_FIRST_STEP_LOCAL, eVMX_END_READ_STEP_LOCAL,
    // The first two values, both locals, into registers 0 and 1, keeping only the first one's cell
    // (the second is not the local stored).
    eVMX_FIRST2,
    // An operator on two registers whose result is at once the left operand of an operator with the
    // constant k: v[d] = (v[x] op v[y]) opk k. In the order of op (ADD, SUB, MUL), then of opk (ADDK,
    // SUBK, MULK, MODK).
    eVMX_PAIR,
    eVMX_PAIR_LAST = eVMX_PAIR + 11,
    // In place of a store, a comparison of the result (v[x]) and a conditional branch on it, which end
    // the run: against the constant c (an int32 constant, or a double one, whose NaN difference the
    // general comparison decides instead: VM_TEST_NAN_ALONE), or against register y. The branch is the
    // record a past the run's first, its target the record of ordinal aux; k holds the outcomes
    // (vmfast::Outcome) for which the branch is taken, and the VM_TEST_ bits.
    eVMX_TEST_K,
    eVMX_TEST_V,
    // Loads of an element of the array in local a (k: its entry in the frame's cell table), where the
    // bytecode reads one through an index converted from a value (value; conv.v.i; push of the local's
    // element): v[d] = the real element at the index v[x] truncates to; or, with a second such index
    // (value; conv.v.i; break -2), the real element at v[y] of the array element at v[x] (a row).
    eVMX_ELEM,
    eVMX_ELEM2,
    // Stores into an element in place of the store into a local: of the value in v[d] into the array
    // in local a (entry k) at the index v[x] truncates to (value; conv.v.i; pop into the local's
    // element), or at v[y] of its row v[x] (value; conv.v.i; the row's write access; value; conv.v.i;
    // break -3). Each ends the run, or goes on to the step after it as the local stores do.
    eVMX_END_ELEM, eVMX_END_ELEM2,
    eVMX_END_ELEM_STEP, eVMX_END_ELEM2_STEP,
    eVMX_END_ELEM_STEP_LOCAL, eVMX_END_ELEM2_STEP_LOCAL,
    eVMX_KIND_COUNT
};
// The bits of a test's k past its four outcomes: its branch is a backward one (which takes a step
// of the budget: through the handler while anything is watched), and a NaN difference goes
// instruction by instruction.
constexpr int32_t VM_TEST_OUTCOMES = 0xF, VM_TEST_BACKWARD = 0x10, VM_TEST_NAN_ALONE = 0x20;
struct VMExprOp {
    uint8_t kind;
    uint8_t d, x, y;
    int32_t k;
    int32_t a;
    int32_t aux;
    double c;
};
struct VMExprCode {
    uint8_t first;   // the register of the value the bytecode pushes first (always 0: the stores read register 0
                     // for it): the result takes its flags word
    uint8_t stored;  // the register of a value read from the local stored, VM_EXPR_DEPTH when none is
    int32_t storeId, storeCell;  // the local stored and its entry in the frame's cell table
    VMExprOp op[VM_EXPR_DEPTH + VM_EXPR_OPS + 3];  // the loads, the operators, the store, the step and its bound
};

// What the decoder found of a step (RUN_VCAP, RUN_STEP), kept in the entry of its first record: the
// value it reads is the local it stores; its operator is an addition; its test is "less than" and
// the branch taken while it holds; its bound (what the comparison reads second) is other than an
// int32 constant: a double constant or a value, which may hold something other than a real.
constexpr int32_t VM_STEP_OWN_LOCAL = 1, VM_STEP_ADD = 2, VM_STEP_WHILE_BELOW = 4, VM_STEP_OTHER_BOUND = 8;
// The counted loop's usual step: the first three at once, tested as one word (an int32 bound).
constexpr int32_t VM_STEP_COUNTER = VM_STEP_OWN_LOCAL | VM_STEP_ADD | VM_STEP_WHILE_BELOW;

// A RUN_VVA whose operator's result is stored into a local by the record after it (kept in the
// run's entry): the store runs with it. With VM_VVA_STORE_OWN too, the local stored is the one the
// first value reads (sum = sum + i): the store goes into the cell that read found, a real, which
// keeps its flags word. VM_VVA_ADD: the operator is an addition (the commonest, taken without the
// switch over the operators).
constexpr int32_t VM_VVA_STORE = 1, VM_VVA_STORE_OWN = 2, VM_VVA_ADD = 4;

// A RUN_VCA whose operator is a remainder by a constant other than 0 and -1 (kept in the run's entry):
// vmfast::ModInt takes it, as it does an expression run's.
constexpr int32_t VM_VCA_MODK = 1;

namespace vmfast {

// The bits of a variable reference (the extra operand of a push or pop of a variable).
constexpr uint32_t kOperandIdMask = 0x07FFFFFFu;
constexpr uint32_t kOperandWrite = 1u << 28;
constexpr uint32_t kOperandImmediateSelector = 1u << 29;
constexpr uint32_t kOperandInstanceId = 1u << 30;
constexpr uint32_t kOperandNoIndex = 1u << 31;

// A read of argument n of the running call: no index, selector -13 in the word, nothing written.
// Answers n, or -1 for any other reference.
inline int32_t PlainArgument(uint32_t word, uint32_t bits) {
    constexpr uint32_t mask = kOperandWrite | kOperandImmediateSelector | kOperandInstanceId | kOperandNoIndex | 0xFF00u;
    if ((bits & mask) != (kOperandImmediateSelector | kOperandNoIndex) || VM_Immediate(word) != -13) return -1;
    return (int32_t)(bits & 0xFF);
}

// A store of a whole value into a local named in the operand (no index, selector in the word).
inline bool PlainLocalStore(uint32_t bits) {
    return (bits & (kOperandNoIndex | kOperandImmediateSelector)) == (kOperandNoIndex | kOperandImmediateSelector);
}

// The shape of a typed binary word: type B, type A and the mode nibble; its two types alone.
constexpr uint32_t kShapeMask = 0x00FF0F00u;
constexpr uint32_t kShapeTypes = 0x00FF0000u;
constexpr uint32_t kShapeVV = 0x00550000u;  // variable below, variable on top
constexpr uint32_t kShapeVI = 0x00520000u;  // variable below, int32 on top
constexpr uint32_t kShapeIV = 0x00250000u;  // int32 below, variable on top
constexpr uint32_t kShapeII = 0x00220000u;  // int32 below, int32 on top
constexpr uint32_t kShapeVD = 0x00500000u;  // variable below, double on top

// Integer arithmetic wraps in its width.
inline int32_t WrapAdd32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
inline int32_t WrapSub32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }
inline int32_t WrapMul32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a * (uint32_t)b); }
// The remainder of the most negative integer by -1 is 0.
inline int32_t Rem32(int32_t a, int32_t b) { return (b == -1) ? 0 : a % b; }

inline bool IsRealAt(const uint8_t* slot) { return (VM_Read<uint32_t>(slot + 12) & KIND_MASK) == KIND_REAL; }

// Writes a real variable result ending at base (the 16 bytes below it), its flags word untouched.
inline uint8_t* RealResult(uint8_t* base, double d) {
    uint8_t* p = base - 16;
    VM_Write<double>(p, d);
    VM_Write<uint32_t>(p + 12, KIND_REAL);
    return p;
}

// Reads the operands of a real-producing shape: false when the shape or the kinds do not fit.
inline bool RealOperands(uint32_t word, const uint8_t* sp, double& l, double& r, int32_t& width) {
    switch (word & kShapeMask) {
    case kShapeVV:
        if (!IsRealAt(sp) || !IsRealAt(sp + 16)) return false;
        r = VM_Read<double>(sp);
        l = VM_Read<double>(sp + 16);
        width = 32;
        return true;
    case kShapeVI:
        if (!IsRealAt(sp + 4)) return false;
        r = (double)VM_Read<int32_t>(sp);
        l = VM_Read<double>(sp + 4);
        width = 20;
        return true;
    case kShapeIV:
        if (!IsRealAt(sp)) return false;
        r = VM_Read<double>(sp);
        l = (double)VM_Read<int32_t>(sp + 16);
        width = 20;
        return true;
    default:
        return false;
    }
}

// The remainder of reals as fmod gives it. Integral operands take the exact integer remainder, with
// the sign of a kept on a zero result (-14 mod 7 is -0, as fmod has it); the integral test is a
// round trip through the integer (a library trunc call per operand costs more than the division).
// One range test covers both operands (below 2^53 every integral real converts exactly); NaN and the
// infinities fail it and go to fmod. Operands inside the int32 range (the dividend never its most
// negative, whose remainder by -1 would trap) take the cheaper 32-bit division.
inline double ModReal(double a, double b) {
    constexpr double kExact = 9007199254740992.0;
    // The sum is below 2^53 only when both are (rounding keeps it at 2^53 or above otherwise).
    if (!(std::fabs(a) + std::fabs(b) < kExact)) return std::fmod(a, b);
    const int64_t ia = (int64_t)a, ib = (int64_t)b;
    if ((double)ia != a || (double)ib != b || ib == 0) return std::fmod(a, b);
    int64_t r;
    if ((uint64_t)(ia + 0x7FFFFFFF) <= 0xFFFFFFFEu && (uint64_t)(ib + 0x80000000) <= 0xFFFFFFFFu)
        r = (int32_t)ia % (int32_t)ib;
    else
        r = ia % ib;
    return r == 0 ? std::copysign(0.0, a) : (double)r;
}

// ModReal(a, k) for an int32 constant k other than 0 and -1. Every integral real below 2^63 in size
// converts exactly, and its remainder is the one fmod gives; the conversion's own answer for what
// it cannot convert (NaN, the infinities, anything past int64) fails the round trip, except -2^63
// itself, which converts exactly and whose remainder by any k but -1 is defined.
inline double ModInt(double a, int32_t k) {
#if defined(__x86_64__)
    const int64_t ia = _mm_cvttsd_si64(_mm_set_sd(a));
#else
    if (!(std::fabs(a) < 9223372036854775808.0)) return std::fmod(a, (double)k);
    const int64_t ia = (int64_t)a;
#endif
    if ((double)ia != a) return std::fmod(a, (double)k);
    // A dividend inside the int32 range (never its most negative) takes the cheaper 32-bit division,
    // as ModReal does.
    const int64_t r = (uint64_t)ia + 0x7FFFFFFFu <= 0xFFFFFFFEu ? (int64_t)((int32_t)ia % k) : ia % k;
    return r == 0 ? std::copysign(0.0, a) : (double)r;
}

inline uint8_t* Add(uint32_t word, uint8_t* sp) {
    double l, r;
    int32_t width;
    if (RealOperands(word, sp, l, r, width)) return RealResult(sp + width, l + r);
    if ((word & kShapeMask) == kShapeII) {
        VM_Write<int32_t>(sp + 4, WrapAdd32(VM_Read<int32_t>(sp + 4), VM_Read<int32_t>(sp)));
        return sp + 4;
    }
    return nullptr;
}

inline uint8_t* Sub(uint32_t word, uint8_t* sp) {
    double l, r;
    int32_t width;
    if (RealOperands(word, sp, l, r, width)) return RealResult(sp + width, l - r);
    if ((word & kShapeMask) == kShapeII) {
        VM_Write<int32_t>(sp + 4, WrapSub32(VM_Read<int32_t>(sp + 4), VM_Read<int32_t>(sp)));
        return sp + 4;
    }
    return nullptr;
}

inline uint8_t* Mul(uint32_t word, uint8_t* sp) {
    double l, r;
    int32_t width;
    if (RealOperands(word, sp, l, r, width)) return RealResult(sp + width, l * r);
    if ((word & kShapeMask) == kShapeII) {
        VM_Write<int32_t>(sp + 4, WrapMul32(VM_Read<int32_t>(sp + 4), VM_Read<int32_t>(sp)));
        return sp + 4;
    }
    return nullptr;
}

// A real quotient has no zero check (x / 0 is an infinity or NaN); an int32 one does.
inline uint8_t* Div(uint32_t word, uint8_t* sp) {
    double l, r;
    int32_t width;
    if (RealOperands(word, sp, l, r, width)) return RealResult(sp + width, l / r);
    return nullptr;
}

// The zero checks of the pair rules: a real divisor below 1e-10 in size (or NaN), an int32 0.
inline uint8_t* Mod(uint32_t word, uint8_t* sp) {
    double l, r;
    int32_t width;
    if (RealOperands(word, sp, l, r, width) && std::fabs(r) >= 1e-10) return RealResult(sp + width, ModReal(l, r));
    if ((word & kShapeMask) == kShapeII) {
        int32_t divisor = VM_Read<int32_t>(sp);
        if (divisor != 0) {
            VM_Write<int32_t>(sp + 4, Rem32(VM_Read<int32_t>(sp + 4), divisor));
            return sp + 4;
        }
    }
    return nullptr;
}

// The real result of the operator of kind op (an eVMI_ADD..eVMI_MOD record kind) on l and r, as the
// operators above give it for reals: false where they take the general path (a remainder by a
// divisor below 1e-10 in size or NaN).
inline bool RealOperator(uint8_t op, double l, double r, double& out) {
    switch (op) {
    case eVMI_ADD: out = l + r; return true;
    case eVMI_SUB: out = l - r; return true;
    case eVMI_MUL: out = l * r; return true;
    case eVMI_DIV: out = l / r; return true;
    case eVMI_MOD:
        if (!(std::fabs(r) >= 1e-10)) return false;
        out = ModReal(l, r);
        return true;
    default: return false;
    }
}

// The comparison kinds of DoSet's mode nibble.
enum CmpKind { CMP_LT = 1, CMP_LE, CMP_EQ, CMP_NE, CMP_GE, CMP_GT };

// The six typed comparisons of a difference against the epsilon.
inline bool Decide(int32_t kind, double d, double e) {
    switch (kind) {
    case CMP_LT: return d < -e;
    case CMP_LE: return d <= e;
    case CMP_EQ: return d >= -e && d <= e;
    case CMP_NE: return d < -e || d > e;
    case CMP_GE: return d >= -e;
    case CMP_GT: return d > e;
    default: return false;
    }
}

// Decide as a table look-up: where a difference lies against the epsilon, as two bits (bit 0 "not
// below", d >= -e; bit 1 "not above", d <= e): 2 below, 3 within, 1 above, 0 NaN. With the epsilon
// positive (it always is: math_set_epsilon keeps it in (0, 1)), below and above never hold at once.
inline uint32_t Outcome(double d, double e) { return (uint32_t)(d >= -e) | ((uint32_t)(d <= e) << 1); }
// The outcomes for which a comparison of the kind holds, a bit each: Decide(kind, d, e) is
// (OutcomeMask(kind) >> Outcome(d, e)) & 1. NaN holds for none.
inline uint32_t OutcomeMask(int32_t kind) {
    switch (kind) {
    case CMP_LT: return 1u << 2;
    case CMP_LE: return 1u << 2 | 1u << 3;
    case CMP_EQ: return 1u << 3;
    case CMP_NE: return 1u << 2 | 1u << 1;
    case CMP_GE: return 1u << 3 | 1u << 1;
    case CMP_GT: return 1u << 1;
    default: return 0;
    }
}
// The outcomes a conditional branch on a comparison (its word given) is taken on: those for which the
// comparison holds for bt, the others (NaN among them) for bf.
inline uint32_t BranchOutcomes(uint32_t comparisonWord, bool onTrue) {
    const uint32_t holds = OutcomeMask((int32_t)VM_Mode(comparisonWord));
    return onTrue ? holds : holds ^ VM_TEST_OUTCOMES;
}

// The difference a comparison decides on for two reals, below minus top; false when it is NaN (two
// infinities, a NaN), which the general comparison's special cases decide instead.
inline bool RealDifference(double below, double top, double& d) {
    d = below - top;
    return !std::isnan(d);
}

// The difference for a real and an int32, below minus top: never a special case (a NaN real is
// unordered against any int32, as the general comparison has it).
inline double RealIntDifference(double below, int32_t top) { return below - (double)top; }

// The typed comparisons of loops: two real variables, a real variable with a double or an int32
// slot, two int32 slots. The difference is the one the general comparison takes for these pairs; two reals
// whose difference is NaN (infinities, NaNs) take the general path with its special cases.
inline uint8_t* Set(uint32_t word, uint8_t* sp) {
    int32_t kind = (int32_t)VM_Mode(word);
    if (kind < CMP_LT || kind > CMP_GT || (word & 0xF000)) return nullptr;
    double d;
    int32_t width;
    switch (word & kShapeTypes) {
    case kShapeVV:
        if (!IsRealAt(sp) || !IsRealAt(sp + 16)) return nullptr;
        if (!RealDifference(VM_Read<double>(sp + 16), VM_Read<double>(sp), d)) return nullptr;
        width = 32;
        break;
    case kShapeVD:  // double on top, real variable below
        if (!IsRealAt(sp + 8)) return nullptr;
        if (!RealDifference(VM_Read<double>(sp + 8), VM_Read<double>(sp), d)) return nullptr;
        width = 24;
        break;
    case kShapeVI:  // int32 on top, real variable below
        if (!IsRealAt(sp + 4)) return nullptr;
        d = RealIntDifference(VM_Read<double>(sp + 4), VM_Read<int32_t>(sp));
        width = 20;
        break;
    case kShapeIV:  // real variable on top, int32 below
        if (!IsRealAt(sp)) return nullptr;
        d = (double)VM_Read<int32_t>(sp + 16) - VM_Read<double>(sp);
        width = 20;
        break;
    case kShapeII:
        d = (double)((int64_t)VM_Read<int32_t>(sp + 4) - (int64_t)VM_Read<int32_t>(sp));
        width = 8;
        break;
    default:
        return nullptr;
    }
    uint8_t* p = sp + width - 4;
    VM_Write<int32_t>(p, Decide(kind, d, g_VMEpsilon) ? 1 : 0);
    return p;
}

// A real to int32 as the typed conversion gives it: clamped to the range, NaN to 0. The processor's
// truncation gives the same for every real strictly inside the range; it answers the most negative
// int32 for all the others (and for the reals that truncate to it), which take the clamping.
inline int32_t TruncI32(double d) {
#if defined(__x86_64__)
    const int32_t i = _mm_cvttsd_si32(_mm_set_sd(d));
    if (__builtin_expect(i != INT32_MIN, 1)) return i;
#endif
    return Saturate_Int32(d);
}

// int32 -> variable in typed mode: the int becomes a real.
inline uint8_t* ConvIntToVar(uint8_t* sp) {
    RValue v;
    v.val = (double)VM_Read<int32_t>(sp);
    v.flags = 0;
    v.kind = KIND_REAL;
    VM_WriteValue(sp - 12, v);
    return sp - 12;
}

// double -> variable in typed mode: the double becomes a real, the flags word is what the slot it
// lands on held (the double's low half, which the general conversion leaves there too).
inline uint8_t* ConvDoubleToVar(uint8_t* sp) {
    const double d = VM_Read<double>(sp);
    VM_Write<double>(sp - 8, d);
    VM_Write<uint32_t>(sp + 4, KIND_REAL);
    return sp - 8;
}

// Copied byte for byte: not counted, not a pointer (a copy drops its ownership flag), not unset.
inline bool IsPlainKind(uint32_t kindWord) {
    uint32_t k = kindWord & KIND_MASK;
    // One bit test for the low kinds (the counted ones and the pointer), unset above them.
    return k < 32 ? ((1u << k) & (KIND_COUNTED_MASK | (1u << KIND_PTR))) == 0 : k != KIND_UNSET;
}

}  // namespace vmfast
