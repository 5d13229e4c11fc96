// Arithmetic and bitwise instruction handlers: DoAdd DoSub DoMul DoDiv DoRem DoMod DoAnd DoOr DoXor
// DoShl DoShr DoNeg DoNot, in their typed mode (pair tables below) and their dynamic modes.
#include "Files/Code/VM_Arith.h"
#include "Files/Code/VM_Fast.h"

#include <climits>
#include <cmath>

#include "Files/Code/Code_Error.h"
#include "Platform/MemoryManager.h"
#include "Platform/SharedStringRecord.h"

// ---------------------------------------------------------------------------------------------
// Operands shared with the conversion and comparison handlers

int64_t VM_TruncI64(double d) {
    // A double outside the int64 range has undefined behaviour when cast, so NaN and both ends are
    // settled before the cast. The constant 9223372036854775807.0 rounds up to 2^63 as a double,
    // so the test must be >=: 2^63 itself gives INT64_MAX, while the next double below it (2^63 -
    // 1024) still fits and is cast.
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return (int64_t)d;
}

// Forwards to the truncation of the inline paths, so a value is cut to int32 the same way whether
// an instruction runs fast or through the pair rules.
int32_t VM_TruncI32(double d) { return vmfast::TruncI32(d); }

// Reads one stack slot into o and returns the slot's width, which the caller adds to sp to reach
// the operand below. With an int32 on top of a variable the widths are 4 and 16, so the operands
// end at sp + 20. The operand then counts as taken off the stack, and the caller has to hand it to
// VM_ReleaseOperand.
int32_t VM_TypedLoad(const uint8_t* p, uint32_t nibble, VMOperand& o) {
    o.nibble = nibble;
    o.s = nullptr;
    o.str = nullptr;
    o.l = 0;
    switch (nibble) {
    case eVMT_DOUBLE: o.type = VMR_D; o.d = VM_Read<double>(p); return 8;
    case eVMT_FLOAT: o.type = VMR_F; o.f = VM_Read<float>(p); return 4;
    case eVMT_INT: o.type = VMR_I; o.i = VM_Read<int32_t>(p); return 4;
    case eVMT_LONG: o.type = VMR_L; o.l = VM_Read<int64_t>(p); return 8;
    case eVMT_BOOL: o.type = VMR_B; o.i = VM_Read<int32_t>(p); return 4;
    // The text is reached through o.s and the reference to give back is kept in o.str. A string
    // inside a variable fills in o.s alone, because there o.var holds the reference; setting both
    // would release it twice.
    case eVMT_STRING: o.type = VMR_S; o.s = o.str = VM_Read<SharedString*>(p); return 8;
    case eVMT_VARIABLE: {
        // A variable is refined by the kind it holds at run time, so the pair rules see the same
        // type codes for it as for plain slots.
        o.var = VM_ReadValue(p);
        o.kind = o.var.Kind();
        switch (o.kind) {
        // A bool held in a variable counts as a double, so it can be added or subtracted. A bool
        // slot keeps its own type VMR_B, which the arithmetic operators refuse and Bitwise handles
        // apart.
        case KIND_REAL: case KIND_BOOL: o.type = VMR_D; o.d = o.var.val; break;
        case KIND_INT32: o.type = VMR_I; o.i = o.var.v32; break;
        case KIND_INT64: o.type = VMR_L; o.l = o.var.v64; break;
        case KIND_STRING: o.type = VMR_S; o.s = o.var.pString; break;
        // o.kind stays set beside VMR_BAD, since TypedBinary needs it to choose the message for an
        // array, a pointer, undefined or another kind.
        default: o.type = VMR_BAD; break;
        }
        return 16;
    }
    // Types without a loadable slot take no stack bytes, so the width is 0 and the next operand
    // starts at the same address.
    default: o.type = VMR_NONE; return 0;
    }
}

// Gives back the reference an operand took from its slot. Marking the nibble eVMT_DELETE at the
// end makes a second call do nothing, which lets a handler release early and still keep a release
// guard on the same operand.
void VM_ReleaseOperand(VMOperand& o) {
    if (o.nibble == eVMT_STRING) {
        // The pointer is null when AppendInPlace has turned this operand's reference into the
        // result's.
        if (o.str) SharedString_Release(o.str);
    } else if (o.nibble == eVMT_VARIABLE) {
        RValue_Free(&o.var);
    }
    o.nibble = eVMT_DELETE;
}

const char* VM_OperandText(const VMOperand& o) {
    // A missing record or text reads as an empty string, so callers can pass the pointer on
    // without a null test.
    return (o.s && o.s->text) ? o.s->text : "";
}

// Index into a handler's message row for a variable operand that has no refined type.
static int BadKindIndex(uint32_t kind) {
    // The numbers returned follow the order of the four-message rows (array, pointer, undefined,
    // other kind) in OpInfo, kNegBad and kNotBad. Changing one order means changing them together.
    switch (kind) {
    case KIND_ARRAY: return 0;
    case KIND_PTR: return 1;
    case KIND_UNDEFINED: return 2;
    default: return 3;
    }
}

// Puts the result directly below base, the address just past the consumed operands, and returns
// its address as the new sp. Two int32 slots end at sp + 8, so an int32 result lands at sp + 4 and
// an int64 result at sp. A string result hands its reference over to the slot.
uint8_t* VM_WriteResult(uint8_t* base, const VMResult& r, bool asVariable) {
    if (asVariable) {
        uint8_t* p = base - 16;
        RValue v = VM_ReadValue(p);  // the flags word stays as it was
        // Clearing the whole payload first keeps old bytes out of the upper half when just the
        // 32-bit v32 is stored.
        v.v64 = 0;
        switch (r.type) {
        case VMR_D: v.val = r.d; v.kind = KIND_REAL; break;
        case VMR_I: v.v32 = r.i; v.kind = KIND_INT32; break;
        case VMR_L: v.v64 = r.l; v.kind = KIND_INT64; break;
        // A bool in a variable is kept as the real 1.0 or 0.0, the form in which VM_TypedLoad
        // reads KIND_BOOL back.
        case VMR_B: v.val = r.i ? 1.0 : 0.0; v.kind = KIND_BOOL; break;
        case VMR_S: v.pString = r.s; v.kind = KIND_STRING; break;
        default: v.kind = KIND_UNDEFINED; break;
        }
        VM_WriteValue(p, v);
        return p;
    }
    switch (r.type) {
    // Outside variables the slot is as wide as the result type: 4 bytes for int32 and bool, 8 for
    // the others. The code that follows must expect that width, or later slots are read at wrong
    // addresses.
    case VMR_I: case VMR_B: VM_Write<int32_t>(base - 4, r.i); return base - 4;
    case VMR_L: VM_Write<int64_t>(base - 8, r.l); return base - 8;
    case VMR_S: VM_Write<SharedString*>(base - 8, r.s); return base - 8;
    default: VM_Write<double>(base - 8, r.d); return base - 8;
    }
}

// ---------------------------------------------------------------------------------------------
// Typed mode: per-handler messages and pair functions

namespace {

// The messages of one operator. TypedBinary indexes the two rows with BadKindIndex, and
// ParseString picks between the last two texts by the side of the operand that failed.
struct OpInfo {
    const char* name;
    const char* rightBad[4];  // array, pointer, undefined, other kind
    const char* leftBad[4];
    const char* execError;
    const char* stringRight;  // a string that does not parse, right-hand / left-hand
    const char* stringLeft;
};

// Expands to two initialisers, the rightBad row (:1:) and then the leftBad row (:2:), so it has to
// stand right after the name. The argument must be a string literal, because the texts are made by
// joining adjacent literals.
#define BAD_ROWS(n)                                                                                   \
    {n " :1: illegal array use", n " :1: illegal pointer use", n " :1: undefined value",              \
     n " :1: Malformed variable"},                                                                    \
    {n " :2: illegal array use", n " :2: illegal pointer use", n " :2: undefined value",              \
     n " :2: Malformed variable"}
#define STR_ERR(n) n " :: Execution Engine - Cannot operate on string type"

const OpInfo kAdd = {"DoAdd", BAD_ROWS("DoAdd"), "DoAdd :: Execution Error", STR_ERR("DoAdd"), STR_ERR("DoAdd")};
const OpInfo kSub = {"DoSub", BAD_ROWS("DoSub"), "DoSub:: Execution Error", STR_ERR("DoSub"), STR_ERR("DoSub")};
// The rows are written out because these texts carry neither the handler's name nor a side number,
// which BAD_ROWS would add.
const OpInfo kMul = {"DoMul",
                     {"illegal array use", "illegal pointer use", "undefined value", "Variable is malformed"},
                     {"Variable is malformed", "illegal pointer use", "undefined value", "Variable is malformed"},
                     "DoMul :: Execution Error", STR_ERR("DoMul"), STR_ERR("DoMul")};
const OpInfo kDiv = {"DoDiv", BAD_ROWS("DoDiv"), "DoDiv :: Execution Error",
                     "DoDiv :1: Execution Engine - Cannot operate on string type", STR_ERR("DoDiv")};
const OpInfo kRem = {"DoRem", BAD_ROWS("DoRem"), "DoRem :: Execution Error", STR_ERR("DoRem"),
                     "DoRem :1: Execution Engine - Cannot operate on string type"};
const OpInfo kMod = {"DoMod", BAD_ROWS("DoMod"), "DoMod :: Execution Error", STR_ERR("DoMod"), STR_ERR("DoMod")};
const OpInfo kAnd = {"DoAnd", BAD_ROWS("DoAnd"), "DoAnd :: Execution Error", STR_ERR("DoAnd"), STR_ERR("DoAnd")};
const OpInfo kOr = {"DoOr", BAD_ROWS("DoOr"), "DoOr :: Execution Error", STR_ERR("DoOr"), STR_ERR("DoOr")};
const OpInfo kXor = {"DoXor", BAD_ROWS("DoXor"), "DoXor :: Execution Error", STR_ERR("DoXor"), STR_ERR("DoXor")};
const OpInfo kShl = {"DoShl",
                     {"DoShl :: illegal array use", "DoShl :: illegal pointer use", "DoShl :: undefined value",
                      "DoShl :: Malformed variable"},
                     {"DoShl :2: illegal array use", "DoShl :2: illegal pointer use", "DoShl :2: undefined value",
                      "DoShl :2: Malformed variable"},
                     "DoShl :: Execution Error", STR_ERR("DoShl"), STR_ERR("DoShl")};
const OpInfo kShr = {"DoShr", BAD_ROWS("DoShr"), "DoShr :: Execution Error", STR_ERR("DoShr"), STR_ERR("DoShr")};

// The pair code: left refined type in the high four bits, right in the low four.
constexpr uint32_t Pair(uint32_t l, uint32_t r) { return (l << 4) | r; }

// Whatever is neither double nor int64 is read from o.i, so callers check with IsNum first. An
// int64 beyond 2^53 may be rounded here.
inline double AsD(const VMOperand& o) {
    return o.type == VMR_D ? o.d : o.type == VMR_L ? (double)o.l : (double)o.i;
}
// Doubles lose their fraction and saturate at the int64 limits; int32 values are sign-extended, so
// the low 32 bits of a later bitwise result are right for int32 as well.
inline int64_t AsL(const VMOperand& o) {
    return o.type == VMR_D ? VM_TruncI64(o.d) : o.type == VMR_L ? o.l : (int64_t)o.i;
}
// Bool and float slots are left out on purpose of the pair rules: Bitwise has separate cases for
// bool, and TypedBinary refuses float before an operator sees it.
inline bool IsNum(uint32_t t) { return t == VMR_D || t == VMR_I || t == VMR_L; }

// Integer arithmetic wraps in its width.
inline int32_t WrapAdd32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
// Signed overflow is undefined in C++, so the sum is done on unsigned values and converted back:
// INT32_MIN - 1 gives INT32_MAX.
inline int32_t WrapSub32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }
inline int32_t WrapMul32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a * (uint32_t)b); }
inline int64_t WrapAdd64(int64_t a, int64_t b) { return (int64_t)((uint64_t)a + (uint64_t)b); }
inline int64_t WrapSub64(int64_t a, int64_t b) { return (int64_t)((uint64_t)a - (uint64_t)b); }
inline int64_t WrapMul64(int64_t a, int64_t b) { return (int64_t)((uint64_t)a * (uint64_t)b); }
// The quotient of the most negative integer by -1 is that integer; the remainder is 0.
inline int32_t Quot32(int32_t a, int32_t b) { return (b == -1) ? WrapSub32(0, a) : a / b; }
// The case of -1 is taken out because dividing the most negative integer by it overflows, which is
// undefined and traps on some processors. A zero divisor is not handled here; SubDiv and RemOp
// reject it before they call.
inline int64_t Quot64(int64_t a, int64_t b) { return (b == -1) ? WrapSub64(0, a) : a / b; }
// The % operator overflows for the same operands as the division, hence the same special case.
// ModOp has to exclude a zero divisor first.
inline int32_t Rem32(int32_t a, int32_t b) { return (b == -1) ? 0 : a % b; }
inline int64_t Rem64(int64_t a, int64_t b) { return (b == -1) ? 0 : a % b; }

// The result type of a numeric pair: double when either is a double, else int64 when either is one.
inline uint32_t NumResult(uint32_t l, uint32_t r) {
    // Meant for types that passed IsNum: anything that is neither double nor int64 is taken as
    // int32. An int32 with an int64 gives int64, and an int64 with a double gives double.
    if (l == VMR_D || r == VMR_D) return VMR_D;
    if (l == VMR_L || r == VMR_L) return VMR_L;
    return VMR_I;
}

// Turns a string operand into a double (operators other than DoAdd and DoMul). False after an
// error that returned (silent mode).
bool ParseString(const OpInfo& op, VMOperand& o, bool right, VMExec* vm) {
    // Only the refined type and value of the operand change. Its nibble and its string reference
    // stay, so VM_ReleaseOperand still frees the string after the text has become a number.
    bool failed = false;
    double d = String_ToRealChecked(VM_OperandText(o), 1, &failed);
    if (failed) {
        // When the error call returns, the false travels through Arith to TypedBinary, which
        // leaves a 0 as the result.
        VM_FatalError(vm, "%s", right ? op.stringRight : op.stringLeft);
        return false;
    }
    o.type = VMR_D;
    o.d = d;
    return true;
}

bool Arith(const OpInfo& op, uint32_t opcode, uint32_t word, VMOperand& l, VMOperand& r, VMResult& out, VMExec* vm);

// Longest text a string repetition may build; beyond it the script gets an error, not a crash.
constexpr size_t kMaxRepeatBytes = 0x40000000;
// A string's byte length, kept by its record (every record's length is its text's strlen, bit 31
// aside), so that a long string grown by '+' is not walked once more at every step. 0 without a text.
inline size_t RecordLength(const SharedString* s) {
    return (s && s->text) ? size_t(uint32_t(s->length) & ~uint32_t(SHAREDSTRING_NOT_OWNED)) : 0;
}

// s + t where s's record is referenced by this operand alone (a string just built, as the middle
// step of a + b + c is): its text grows where it is and the record becomes the result, instead of
// a new record and a copy of s. A record anything else still holds (a count above 1), a text the
// record does not own, or a failed resize leaves it to the copying path. Null when not taken.
SharedString* AppendInPlace(VMOperand& l, const VMOperand& r, size_t la, size_t lb) {
    SharedString* s = l.s;
    // With the same record on both sides the resize could move the text that the right-hand
    // pointer still refers to, so s + s goes to the copying path.
    if (!s || !s->text || s == r.s || (s->length & SHAREDSTRING_NOT_OWNED)) return nullptr;
    // A count of 1 means that this operand holds the sole reference, so no other holder can see
    // the text change.
    if (s->refCount.load(std::memory_order_acquire) != 1) return nullptr;
    // The reference can be handed on just from the two operand forms that own one, a string slot
    // or a variable.
    if (l.nibble != eVMT_STRING && l.nibble != eVMT_VARIABLE) return nullptr;
    const char* b = VM_OperandText(r);
    // One byte more than both lengths leaves room for the terminator. For "ab" + "cd" that is 5
    // bytes: "cd" is copied to index 2 and the zero goes to index 4.
    char* text = (char*)MM_ReAllocNoFill(const_cast<char*>(s->text), la + lb + 1);
    if (!text) return nullptr;  // the old text is as it was
    if (lb) memcpy(text + la, b, lb);
    text[la + lb] = 0;
    s->text = text;
    // The length is written without the SHAREDSTRING_NOT_OWNED bit, so the record goes on owning
    // its text. Add has already checked the sum against SHAREDSTRING_MAX_LENGTH.
    s->length = (int32_t)(la + lb);
    // The operand's reference is now the result's.
    if (l.nibble == eVMT_STRING) l.str = nullptr;
    else l.var = RValue{{0}, 0, KIND_UNDEFINED};
    // The operand no longer names the record, so releasing it later cannot drop the reference that
    // the result now carries.
    l.s = nullptr;
    return s;
}

// Numbers are added in the wider of their types and two strings are joined. A number takes a
// string on its right, whose text is read as a number; a string on the left with a number on the
// right ends in the execution error.
bool Add(const OpInfo& op, VMOperand& l, VMOperand& r, VMResult& out, VMExec* vm) {
    uint32_t pair = Pair(l.type, r.type);
    if (IsNum(l.type) && IsNum(r.type)) {
        out.type = NumResult(l.type, r.type);
        if (out.type == VMR_D) out.d = AsD(l) + AsD(r);
        else if (out.type == VMR_L) out.l = WrapAdd64(AsL(l), AsL(r));
        else out.i = WrapAdd32(l.i, r.i);
        return true;
    }
    bool failed = false;
    switch (pair) {
    case Pair(VMR_D, VMR_S): {
        double v = String_ToRealChecked(VM_OperandText(r), 1, &failed);
        out.type = VMR_D;
        // The parsed number is cut to an int32 before the sum: 1.5 plus a text read as 2.7 gives
        // 3.5, not 4.2.
        out.d = l.d + (double)VM_TruncI32(v);
        return !failed;
    }
    case Pair(VMR_I, VMR_S): {
        int64_t v = String_ToInt64Checked(VM_OperandText(r), 1, &failed);
        out.type = VMR_I;
        // The text is read as an int64 and its low 32 bits are added, so a text of 4294967297 adds
        // 1 to an int32.
        out.i = WrapAdd32(l.i, (int32_t)v);
        return !failed;
    }
    case Pair(VMR_L, VMR_S): {
        int64_t v = String_ToInt64Checked(VM_OperandText(r), 1, &failed);
        out.type = VMR_L;
        out.l = WrapAdd64(l.l, v);
        return !failed;
    }
    case Pair(VMR_S, VMR_S): {
        size_t la = RecordLength(l.s), lb = RecordLength(r.s);
        // This test has to come before both ways of joining, since AppendInPlace stores the sum in
        // a 32-bit length without checking it again.
        if (la + lb > SHAREDSTRING_MAX_LENGTH) {
            VM_FatalError(vm, "DoAdd :: string concatenation of %zu bytes is too long", la + lb);
            return false;
        }
        out.type = VMR_S;
        // The assignment inside the condition is intended: a null means the left record could not
        // be grown, and a new record is then built from both texts.
        if ((out.s = AppendInPlace(l, r, la, lb))) return true;
        out.s = SharedString_NewJoined(VM_OperandText(l), la, VM_OperandText(r), lb);
        return true;
    }
    default:
        VM_FatalError(vm, "%s", op.execError);
        return false;
    }
}

// Multiplies numbers in the wider type, or repeats a string when a double or int32 stands on its
// left. The other order, and an int64 count, end in the execution error.
bool Mul(const OpInfo& op, VMOperand& l, VMOperand& r, VMResult& out, VMExec* vm) {
    if (IsNum(l.type) && IsNum(r.type)) {
        out.type = NumResult(l.type, r.type);
        if (out.type == VMR_D) out.d = AsD(l) * AsD(r);
        else if (out.type == VMR_L) out.l = WrapMul64(AsL(l), AsL(r));
        else out.i = WrapMul32(l.i, r.i);
        return true;
    }
    if ((l.type == VMR_D || l.type == VMR_I) && r.type == VMR_S) {
        // A double count loses its fraction, so 2.9 times "ab" gives "abab".
        int32_t n = l.type == VMR_D ? VM_TruncI32(l.d) : l.i;
        const char* t = VM_OperandText(r);
        size_t len = strlen(t);
        // Negative counts become 0 before the cast to size_t below, which would turn them into
        // huge numbers. The result is then a new empty string, not an error.
        if (n < 1 || len == 0) n = 0;
        // Dividing the limit avoids a product that could overflow. The limit is 1073741824 bytes,
        // so a text of 3 bytes may be repeated up to 357913941 times.
        if (len && (size_t)n > kMaxRepeatBytes / len) {
            VM_FatalError(vm, "DoMul :: string repetition of %d times %zu bytes is too long", n, len);
            return false;
        }
        size_t total = (size_t)n * len;
        char* text = (char*)MM_Alloc(total + 1);
        for (int32_t k = 0; k < n; ++k) memcpy(text + (size_t)k * len, t, len);
        text[total] = 0;
        out.type = VMR_S;
        // The new record starts with one reference, which the result slot takes over. Its length
        // has no SHAREDSTRING_NOT_OWNED bit, so the record owns the text allocated above, and the
        // limit keeps the length within int32.
        out.s = new SharedString;
        out.s->text = text;
        out.s->refCount = 1;
        out.s->length = (int32_t)total;
        return true;
    }
    VM_FatalError(vm, "%s", op.execError);
    return false;
}

// Subtraction and division share the type rules. Strings were turned into doubles by Arith, so
// anything not numeric here is an error.
bool SubDiv(const OpInfo& op, bool div, VMOperand& l, VMOperand& r, VMResult& out, VMExec* vm) {
    if (!IsNum(l.type) || !IsNum(r.type)) {
        VM_FatalError(vm, "%s", op.execError);
        return false;
    }
    out.type = NumResult(l.type, r.type);
    if (!div) {
        if (out.type == VMR_D) out.d = AsD(l) - AsD(r);
        else if (out.type == VMR_L) out.l = WrapSub64(AsL(l), AsL(r));
        else out.i = WrapSub32(l.i, r.i);
        return true;
    }
    // A division with a double on either side skips the zero test and follows floating-point
    // rules: 1.0 / 0 gives infinity and 0.0 / 0 gives NaN.
    if (out.type == VMR_D) { out.d = AsD(l) / AsD(r); return true; }
    int64_t divisor = AsL(r);
    if (divisor == 0) {
        VM_FatalError(vm, "DoDiv :: Divide by zero");
        return false;
    }
    // Integer division stays in its integer type and cuts toward zero: 7 / 2 gives 3 and -7 / 2
    // gives -3.
    if (out.type == VMR_L) out.l = Quot64(AsL(l), divisor);
    else out.i = Quot32(l.i, r.i);
    return true;
}

// Computes the whole-number quotient, not what is left over; ModOp does that. Double operands lose
// their fraction before the division, so 7.9 by 2.5 becomes 7 / 2 and gives 3.0.
bool RemOp(const OpInfo& op, VMOperand& l, VMOperand& r, VMResult& out, VMExec* vm) {
    if (!IsNum(l.type) || !IsNum(r.type)) {
        VM_FatalError(vm, "%s", op.execError);
        return false;
    }
    // The divisor is tested after truncation because that is how it is used: 0.5 becomes 0 and
    // would reach an integer division by zero.
    bool zero = r.type == VMR_D ? VM_TruncI32(std::fabs(r.d)) == 0 : AsL(r) == 0;
    if (zero) {
        VM_FatalError(vm, "DoRem :: Divide by zero");
        return false;
    }
    // The result types differ from NumResult, which is why the pairs are listed: a double by an
    // int64 gives an int64, while a double by an int32 gives a double.
    switch (Pair(l.type, r.type)) {
    case Pair(VMR_D, VMR_D): out.type = VMR_D; out.d = (double)Quot64(VM_TruncI64(l.d), VM_TruncI64(r.d)); break;
    case Pair(VMR_D, VMR_I): out.type = VMR_D; out.d = (double)Quot64(VM_TruncI64(l.d), r.i); break;
    case Pair(VMR_D, VMR_L): out.type = VMR_L; out.l = Quot64(VM_TruncI64(l.d), r.l); break;
    // An int32 on the left divides in 32 bits, so the double divisor is cut to int32 here and not
    // to int64.
    case Pair(VMR_I, VMR_D): out.type = VMR_D; out.d = (double)Quot32(l.i, VM_TruncI32(r.d)); break;
    case Pair(VMR_I, VMR_I): out.type = VMR_I; out.i = Quot32(l.i, r.i); break;
    case Pair(VMR_L, VMR_D): out.type = VMR_D; out.d = (double)Quot64(l.l, VM_TruncI64(r.d)); break;
    default: out.type = VMR_L; out.l = Quot64(AsL(l), AsL(r)); break;  // i,l  l,i  l,l
    }
    return true;
}

// Unlike RemOp, the operands keep their fractions when either is a double, so a divisor such as
// 0.5 is accepted here.
bool ModOp(const OpInfo& op, VMOperand& l, VMOperand& r, VMResult& out, VMExec* vm) {
    if (!IsNum(l.type) || !IsNum(r.type)) {
        VM_FatalError(vm, "%s", op.execError);
        return false;
    }
    // Only a divisor near zero stops the script: a NaN divisor gives a NaN remainder, as fmod has it.
    bool zero = r.type == VMR_D ? std::fabs(r.d) < 1e-10 : AsL(r) == 0;
    if (zero) {
        VM_FatalError(vm, "DoMod :: Divide by zero");
        return false;
    }
    out.type = NumResult(l.type, r.type);
    if (out.type == VMR_D) out.d = VM_ModReal(AsD(l), AsD(r));
    else if (out.type == VMR_L) out.l = Rem64(AsL(l), AsL(r));
    else out.i = Rem32(l.i, r.i);
    return true;
}

enum class Bit { And, Or, Xor };

bool Bitwise(const OpInfo& op, Bit kind, VMOperand& l, VMOperand& r, VMResult& out, VMExec* vm) {
    if (IsNum(l.type) && IsNum(r.type)) {
        out.type = NumResult(l.type, r.type);
        // The operation runs in 64 bits whatever the types, and the result is then narrowed to the
        // pair's type. With 6.9 and 3.0, And works on 6 and 3 and gives 2.0.
        int64_t a = AsL(l), b = AsL(r);
        int64_t v = kind == Bit::And ? (a & b) : kind == Bit::Or ? (a | b) : (a ^ b);
        if (out.type == VMR_D) out.d = (double)v;
        else if (out.type == VMR_L) out.l = v;
        else out.i = (int32_t)v;
        return true;
    }
    uint32_t pair = Pair(l.type, r.type);
    if (pair == Pair(VMR_B, VMR_B)) {
        // Two bool slots combine logically: a nonzero value counts as true, so 2 and 1 give true
        // under And, where the bits alone would give 0. The result stays a bool.
        bool a = l.i != 0, b = r.i != 0;
        out.type = VMR_B;
        out.i = kind == Bit::And ? (a && b) : kind == Bit::Or ? (a || b) : (a != b);
        return true;
    }
    // Xor is left out of the mixed case, so a double with a bool goes on to the execution error.
    if (kind != Bit::Xor && (pair == Pair(VMR_D, VMR_B) || pair == Pair(VMR_B, VMR_D))) {
        // With a double, DoAnd takes a bool as its int32 value; DoOr counts only exactly 1 as 1.
        const VMOperand& d = l.type == VMR_D ? l : r;
        const VMOperand& b = l.type == VMR_B ? l : r;
        int64_t bv = kind == Bit::And ? (int64_t)b.i : (b.i == 1 ? 1 : 0);
        int64_t dv = VM_TruncI64(d.d);
        out.type = VMR_D;
        out.d = (double)(kind == Bit::And ? (dv & bv) : (dv | bv));
        return true;
    }
    VM_FatalError(vm, "%s", op.execError);
    return false;
}

// The shift is 32 bits wide for an int32 on the left with an int32 or double count, and 64 bits
// wide for the other numeric pairs, including an int32 shifted by an int64 count.
bool Shift(const OpInfo& op, bool right, uint32_t word, VMOperand& l, VMOperand& r, VMResult& out, VMExec* vm) {
    if (!IsNum(l.type) || !IsNum(r.type)) {
        VM_FatalError(vm, "%s", op.execError);
        return false;
    }
    // Bit 15 lies above the mode bits 8-11, so a word can carry it and still be in typed mode.
    bool unsignedShift = right && (word & 0x8000);
    int64_t count = AsL(r);
    if (l.type == VMR_I && (r.type == VMR_I || r.type == VMR_D)) {
        // 32-bit shift of the int32 left operand.
        uint32_t n = (uint32_t)count & 31;
        // The count was masked to 0-31, because a shift by the full width or more is undefined; a
        // count of 33 shifts by 1. Left shifts go through unsigned so that bits may pass into and
        // beyond the sign.
        int32_t v = right ? (l.i >> n) : (int32_t)((uint32_t)l.i << n);
        if (unsignedShift) v &= 0x7FFFFFFF;
        // The type of the count decides the type of the result. After a right shift by a double
        // count the bits are read as unsigned: -8 shifted by 1.0 has the bits of -4 and gives
        // 4294967292.0.
        if (r.type == VMR_I) { out.type = VMR_I; out.i = v; }
        else { out.type = VMR_D; out.d = right ? (double)(uint32_t)v : (double)v; }
        return true;
    }
    uint32_t n = (uint32_t)count & 63;
    int64_t a = AsL(l);
    int64_t v = right ? (a >> n) : (int64_t)((uint64_t)a << n);
    if (unsignedShift) v &= INT64_MAX;
    // The pairs that NumResult would call int32 returned above, so the type here is double or
    // int64 and the else branch below may write out.l.
    out.type = NumResult(l.type, r.type);
    if (out.type == VMR_D) out.d = right ? (double)(uint64_t)v : (double)v;
    else out.l = v;
    return true;
}

// Sends refined operands to the routine of the opcode. A false return means that no result was
// produced, and TypedBinary then puts a zero in its place.
bool Arith(const OpInfo& op, uint32_t opcode, uint32_t word, VMOperand& l, VMOperand& r, VMResult& out, VMExec* vm) {
    // Every operator but DoAdd and DoMul reads strings as numbers first.
    if (opcode != eVM_ADD && opcode != eVM_MUL) {
        // The right operand is parsed first, so when neither text is a number the right-hand
        // message is the one raised.
        if (r.type == VMR_S && !ParseString(op, r, true, vm)) return false;
        if (l.type == VMR_S && !ParseString(op, l, false, vm)) return false;
    }
    switch (opcode) {
    case eVM_ADD: return Add(op, l, r, out, vm);
    case eVM_MUL: return Mul(op, l, r, out, vm);
    case eVM_SUB: return SubDiv(op, false, l, r, out, vm);
    case eVM_DIV: return SubDiv(op, true, l, r, out, vm);
    case eVM_REM: return RemOp(op, l, r, out, vm);
    case eVM_MOD: return ModOp(op, l, r, out, vm);
    case eVM_AND: return Bitwise(op, Bit::And, l, r, out, vm);
    case eVM_OR: return Bitwise(op, Bit::Or, l, r, out, vm);
    case eVM_XOR: return Bitwise(op, Bit::Xor, l, r, out, vm);
    case eVM_SHL: return Shift(op, false, word, l, r, out, vm);
    case eVM_SHR: return Shift(op, true, word, l, r, out, vm);
    default: return false;
    }
}

// The typed binary operator: refine both operands, look up the pair, write the result slot.
uint8_t* TypedBinary(const OpInfo& op, uint32_t opcode, uint32_t word, uint8_t* sp, VMExec* vm) {
    // Type A describes the top slot, which is the right operand because it was pushed last; type B
    // describes the left operand below it.
    uint32_t ta = VM_TypeA(word), tb = VM_TypeB(word);
    VMOperand r, l;
    // For types above string nothing is loaded and the width is 0. The nibble is still set,
    // because the release code tests it and would otherwise read an uninitialised field.
    int32_t wa = ta <= eVMT_STRING ? VM_TypedLoad(sp, ta, r) : (r.type = VMR_NONE, r.nibble = ta, 0);
    int32_t wb = tb <= eVMT_STRING ? VM_TypedLoad(sp + wa, tb, l) : (l.type = VMR_NONE, l.nibble = tb, 0);
    // The guard gives back both operands when an error raised below leaves this function early. On
    // the normal path the explicit releases have already marked them done.
    VMOperandsRelease release{r, l};
    // Starting as a double 0 means that an error call that returns still leaves a valid value to
    // write, so the stack keeps its shape.
    VMResult res{};
    res.type = VMR_D;
    // Bad kinds are reported before missing or float types, and the right operand before the left,
    // so two bad operands raise one message.
    if (r.type == VMR_BAD) VM_FatalError(vm, "%s", op.rightBad[BadKindIndex(r.kind)]);
    else if (l.type == VMR_BAD) VM_FatalError(vm, "%s", op.leftBad[BadKindIndex(l.kind)]);
    else if (r.type == VMR_NONE || l.type == VMR_NONE || r.type == VMR_F || l.type == VMR_F)
        VM_FatalError(vm, "%s", op.execError);
    else if (!Arith(op, opcode, word, l, r, res, vm)) {
        if (res.type == VMR_S) res.type = VMR_D;  // never leave a half-built string behind
        res.d = 0;
    }
    // r and l are copies of the slots, so they are released before the result overwrites the stack
    // bytes they came from.
    VM_ReleaseOperand(r);
    VM_ReleaseOperand(l);
    // One variable among the operands makes the result a whole variable; otherwise it takes the
    // plain slot of its type.
    return VM_WriteResult(sp + wa + wb, res, ta == eVMT_VARIABLE || tb == eVMT_VARIABLE);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Dynamic modes: operands become values and go through the struct run-time's conversions

int32_t VM_DynamicLoad(const uint8_t* p, uint32_t nibble, RValue& v, bool& present) {
    // Unlike VM_TypedLoad, plain numbers become reals here, so an int64 beyond 2^53 may be
    // rounded. The present flag tells an operand without a value from undefined, which counts as
    // present and takes no stack bytes.
    present = true;
    v.flags = 0;
    v.v64 = 0;
    switch (nibble) {
    case eVMT_DOUBLE: v.kind = KIND_REAL; v.val = VM_Read<double>(p); return 8;
    case eVMT_FLOAT: v.kind = KIND_REAL; v.val = VM_Read<float>(p); return 4;
    case eVMT_INT: v.kind = KIND_REAL; v.val = VM_Read<int32_t>(p); return 4;
    case eVMT_LONG: v.kind = KIND_REAL; v.val = (double)VM_Read<int64_t>(p); return 8;
    case eVMT_BOOL: v.kind = KIND_BOOL; v.val = VM_Read<int32_t>(p); return 4;
    case eVMT_VARIABLE: v = VM_ReadValue(p); present = v.Kind() != KIND_UNSET; return 16;
    // The slot's reference moves into v, so the caller releases the value and leaves the slot
    // alone.
    case eVMT_STRING: v.kind = KIND_STRING; v.pString = VM_Read<SharedString*>(p); return 8;
    case eVMT_UNDEFINED: v.kind = KIND_UNDEFINED; return 0;
    default: v.kind = KIND_UNSET; present = false; return 0;
    }
}

namespace {

// The first two texts are for a left or right operand without a value, the other two for a failed
// conversion on that side.
struct DynInfo {
    const char* before;
    const char* after;
    const char* convLeft;
    const char* convRight;
};

// Indexed by opcode - eVM_MUL (DoAdd's two modes are chosen apart).
const DynInfo kDyn[] = {
    /* DoMul */ {"could not find lhs variable on multiply", "could not find lhs variable on multiply",
                 "Could not convert left-hand-side of '*' operator to a number",
                 "Could not convert right-hand-side of '*' operator to a number"},
    /* DoDiv */ {"could not find lhs variable on div", "could not find lhs variable on div",
                 "Could not convert left-hand-side of '/' operator to a number",
                 "Could not convert right-hand-side of '/' operator to a number"},
    /* DoRem */ {nullptr, nullptr, nullptr, nullptr},
    /* DoMod */ {"could not find lhs variable on mod", "could not find lhs variable on mod",
                 "Could not convert left-hand-side of '%' operator to a number",
                 "Could not convert right-hand-side of '%' operator to a number"},
    /* DoAdd */ {"could not find variable before '+'", "could not find variable after '+'",
                 "Could not convert left-hand-side of add operator to a number # 2",
                 "Could not convert right-hand-side of add operator to a number # 2"},
    /* DoSub */ {"could not find variable before '-'", "could not find variable after '-'",
                 "Could not convert left-hand-side of subtraction operator to a number",
                 "Could not convert right-hand-side of subtraction operator to a number"},
    /* DoAnd */ {"could not find variable before '&'", "could not find variable after '&'",
                 "DoAnd - could not convert lhs expr to a number", "DoAnd - could not convert rhs expr to a number"},
    /* DoOr  */ {"could not find variable before '|'", "could not find variable after '|'",
                 "DoOr - could not convert lhs expr to a number", "DoOr - could not convert rhs expr to a number"},
    /* DoXor */ {"could not find variable before '^'", "could not find variable after '^'",
                 "DoXor - could not convert lhs expr to a number", "DoXor - could not convert rhs expr to a number"},
    /* DoNeg */ {nullptr, nullptr, nullptr, nullptr},
    /* DoNot */ {nullptr, nullptr, nullptr, nullptr},
    /* DoShl */ {"could not find variable before '<<'", "could not find variable after '<<'",
                 "DoShl - could not convert lhs expr to a number", "DoShl - could not convert rhs expr to a number"},
    /* DoShr */ {"could not find variable before '>>'", "could not find variable after '>>'",
                 "DoShr - could not convert lhs expr to a number", "DoShr - could not convert rhs expr to a number"},
};
// Used for DoAdd in mode 1 alone; its other nonzero modes take the DoAdd row of the table above.
const DynInfo kAddMode1 = {"could not find variable before '+' operator", "could not find variable after '+' operator",
                           "Could not convert left-hand-side of add operator to a number",
                           "Could not convert right-hand-side of add operator to a number"};

// Runs one conversion; on failure raises the message (1) or leaves the pending exception (2).
bool Convert(int status, const char* message) {
    if (status == 0) return true;
    if (status == 1) JS_RaiseError(message);
    return false;
}

double EcmaRemainder(double a, double b) {
    // Follows the remainder of ECMAScript: no exception for a zero divisor but NaN, a finite value
    // by infinity gives that value back, and a zero on the left keeps its sign. The result has the
    // sign of a, so -7 by 3 gives -1.
    if (std::isnan(a) || std::isnan(b) || std::isinf(a) || b == 0) return NAN;
    if (std::isinf(b) || a == 0) return a;
    return std::fmod(a, b);
}

uint8_t* DynamicBinary(uint32_t opcode, uint32_t word, uint8_t* sp, VMExec* vm) {
    uint32_t mode = VM_Mode(word);
    // eVM_MUL is 8, so DoAdd (12) finds its texts in row 4. The null rows stand for opcodes that
    // do not come here and keep the later rows in step.
    const DynInfo& info = (opcode == eVM_ADD && mode == 1) ? kAddMode1 : kDyn[opcode - eVM_MUL];
    RValue r, l;
    bool rp, lp;
    int32_t wa = VM_DynamicLoad(sp, VM_TypeA(word), r, rp);
    int32_t wb = VM_DynamicLoad(sp + wa, VM_TypeB(word), l, lp);
    uint8_t* base = sp + wa + wb;
    RValue res;
    res.flags = 0;
    res.kind = KIND_REAL;
    res.val = 0;
    bool ok = false;
    // These receive the converted operands. They start unset so that the guard finds no reference
    // in them when a conversion did not run.
    RValue a{}, b{};
    a.kind = b.kind = KIND_UNSET;
    VMValuesRelease release{&r, &l, &a, &b};

    // The left operand is checked first here, the opposite of the typed mode.
    if (!lp) JS_ThrowReferenceError(info.before);
    else if (!rp) JS_ThrowReferenceError(info.after);
    else if (opcode == eVM_ADD && mode == 1) {
        // The left side is converted before the right, and && stops at the first failure, so a
        // second conversion cannot run over a pending exception.
        if (Convert(F_JS_ToPrimitive(&a, &l, 0), "Could not convert left-hand-side of add operator to a primitive") &&
            Convert(F_JS_ToPrimitive(&b, &r, 0), "Could not convert right-hand-side of add operator to a primitive")) {
            // One string is enough to make this a join: 1 + "2" gives "12", while two numbers take
            // the branch below and are summed.
            if (a.Kind() == KIND_STRING || b.Kind() == KIND_STRING) {
                RValue sa{}, sb{};
                sa.kind = sb.kind = KIND_UNSET;
                VMValuesRelease texts{&sa, &sb};
                if (Convert(JS_ToString(&sa, &a), info.convLeft) && Convert(JS_ToString(&sb, &b), info.convRight)) {
                    // pString is meaningful just for the string kind, so another kind counts as
                    // length 0.
                    size_t la = sa.Kind() == KIND_STRING ? RecordLength(sa.pString) : 0;
                    size_t lb = sb.Kind() == KIND_STRING ? RecordLength(sb.pString) : 0;
                    if (la + lb > SHAREDSTRING_MAX_LENGTH) {
                        VM_FatalError(vm, "DoAdd :: string concatenation of %zu bytes is too long", la + lb);
                    } else {
                        const char* ta = RValue_GetText(&sa);
                        const char* tb = RValue_GetText(&sb);
                        // res is not in a release guard, because its reference goes to the stack
                        // slot written at the end. The two source texts are released by their own
                        // guard.
                        res.kind = KIND_STRING;
                        res.pString = SharedString_NewJoined(ta ? ta : "", la, tb ? tb : "", lb);
                    }
                    ok = true;  // after the error, a 0 in the result's place, as the typed '+' leaves
                }
            } else {
                RValue na{}, nb{};
                na.kind = nb.kind = KIND_UNSET;
                VMValuesRelease numbers{&na, &nb};
                if (Convert(JS_ToNumber(&na, &a, false), info.convLeft) &&
                    Convert(JS_ToNumber(&nb, &b, false), info.convRight)) {
                    res.val = RValue_ToReal(&na) + RValue_ToReal(&nb);
                    ok = true;
                }
            }
        }
    } else if (opcode == eVM_AND || opcode == eVM_OR || opcode == eVM_XOR || opcode == eVM_SHL || opcode == eVM_SHR) {
        // With bit 15 set, DoShr shifts in zeros. The left operand is then converted to uint32: -8
        // becomes 4294967288 and shifted by 1 gives 2147483644, where the plain shift gives -4.
        bool logical = opcode == eVM_SHR && (word & 0x8000);
        auto toLeft = logical ? JS_ToUint32 : JS_ToInt32;
        auto toRight = opcode == eVM_SHR ? JS_ToUint32 : JS_ToInt32;
        if (Convert(toLeft(&a, &l), info.convLeft) && Convert(toRight(&b, &r), info.convRight)) {
            int64_t x = VM_TruncI64(a.val), y = VM_TruncI64(b.val);
            // Passing through uint32 keeps the low 32 bits, so a value from either conversion ends
            // up as the same int32 pattern.
            int32_t xi = (int32_t)(uint32_t)x;
            uint32_t n = (uint32_t)y & 31;
            switch (opcode) {
            case eVM_AND: res.val = (double)(xi & (int32_t)y); break;
            case eVM_OR: res.val = (double)(xi | (int32_t)y); break;
            case eVM_XOR: res.val = (double)(xi ^ (int32_t)y); break;
            case eVM_SHL: res.val = (double)(int32_t)((uint32_t)xi << n); break;
            default: res.val = logical ? (double)((uint32_t)x >> n) : (double)(xi >> n); break;
            }
            ok = true;
        }
    } else {
        // Handles DoSub, DoMul, DoDiv, DoMod and the modes of DoAdd other than 1, in doubles
        // throughout. A zero divisor raises no error here: division gives infinity or NaN, and the
        // remainder gives NaN.
        if (Convert(JS_ToNumber(&a, &l, false), info.convLeft) && Convert(JS_ToNumber(&b, &r, false), info.convRight)) {
            double x = RValue_ToReal(&a), y = RValue_ToReal(&b);
            switch (opcode) {
            case eVM_ADD: res.val = x + y; break;
            case eVM_SUB: res.val = x - y; break;
            case eVM_MUL: res.val = x * y; break;
            case eVM_DIV: res.val = x / y; break;
            default: res.val = EcmaRemainder(x, y); break;
            }
            ok = true;
        }
    }
    if (!ok) return base;  // operands removed, nothing pushed: the exception unwinds
    // A dynamic result is written as a 16-byte variable whatever the operand slots were, in
    // contrast to the typed mode.
    VM_WriteValue(base - 16, res);
    return base - 16;
}

uint8_t* Binary(const OpInfo& op, uint32_t opcode, uint32_t word, uint8_t* sp, VMExec* vm) {
    // DoAdd, the bitwise operators and the shifts treat a nonzero mode as dynamic. The tests below
    // narrow this for the others, so DoSub with mode 2 runs typed.
    uint32_t mode = VM_Mode(word);
    bool dynamic = mode != 0;
    // DoSub, DoMul, DoDiv and DoMod know only mode 1 as dynamic; DoRem has no dynamic mode.
    if (opcode == eVM_REM) dynamic = false;
    else if (opcode == eVM_SUB || opcode == eVM_MUL || opcode == eVM_DIV || opcode == eVM_MOD) dynamic = mode == 1;
    return dynamic ? DynamicBinary(opcode, word, sp, vm) : TypedBinary(op, opcode, word, sp, vm);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The operators: the fast paths of loops' shapes (VM_Fast.h), else the pair rules above.

double VM_ModReal(double a, double b) { return vmfast::ModReal(a, b); }

// The fast path answers null for shapes it does not take, and the instruction then starts over in
// Binary from the same sp. It is not given the context, so errors are raised by the slower path.
VM_HANDLER(DoAdd) {
    if (uint8_t* r = vmfast::Add(word, sp)) return r;
    return Binary(kAdd, eVM_ADD, word, sp, vm);
}

VM_HANDLER(DoSub) {
    if (uint8_t* r = vmfast::Sub(word, sp)) return r;
    return Binary(kSub, eVM_SUB, word, sp, vm);
}

VM_HANDLER(DoMul) {
    if (uint8_t* r = vmfast::Mul(word, sp)) return r;
    return Binary(kMul, eVM_MUL, word, sp, vm);
}

VM_HANDLER(DoDiv) {
    if (uint8_t* r = vmfast::Div(word, sp)) return r;
    return Binary(kDiv, eVM_DIV, word, sp, vm);
}

// DoRem goes straight to the pair rules; like the bitwise and shift handlers below, it tries no
// fast path first.
VM_HANDLER(DoRem) { return Binary(kRem, eVM_REM, word, sp, vm); }

VM_HANDLER(DoMod) {
    if (uint8_t* r = vmfast::Mod(word, sp)) return r;
    return Binary(kMod, eVM_MOD, word, sp, vm);
}
VM_HANDLER(DoAnd) { return Binary(kAnd, eVM_AND, word, sp, vm); }
VM_HANDLER(DoOr) { return Binary(kOr, eVM_OR, word, sp, vm); }
VM_HANDLER(DoXor) { return Binary(kXor, eVM_XOR, word, sp, vm); }
VM_HANDLER(DoShl) { return Binary(kShl, eVM_SHL, word, sp, vm); }
VM_HANDLER(DoShr) { return Binary(kShr, eVM_SHR, word, sp, vm); }

// ---------------------------------------------------------------------------------------------
// Unary operators: typed mode changes the operand in place

namespace {

// Both rows are indexed by BadKindIndex and must keep its order: array, pointer, undefined, other
// kind.
const char* const kNegBad[4] = {"DoNeg :1: illegal array use", "DoNeg :1: illegal pointer use",
                                "DoNeg :1: undefined value", "DoNeg :1: Malformed variable"};
const char* const kNotBad[4] = {"DoNot :: illegal array use", "DoNot :: Malformed variable",
                                "DoNot :: Malformed variable", "DoNot :: Malformed variable"};

// The bits are flipped on the truncated integer: 5.7 becomes 5 and gives -6.0.
inline double NotD(double d) { return (double)~VM_TruncI64(d); }

// The result has the width of the operand and overwrites it, so sp comes back unchanged except for
// a string slot, which grows into a variable.
uint8_t* TypedUnary(bool neg, uint32_t word, uint8_t* sp, VMExec* vm) {
    const char* name = neg ? "DoNeg" : "DoNot";
    switch (VM_TypeA(word)) {
    case eVMT_DOUBLE: { double d = VM_Read<double>(sp); VM_Write<double>(sp, neg ? -d : NotD(d)); return sp; }
    case eVMT_FLOAT: {
        float f = VM_Read<float>(sp);
        VM_Write<float>(sp, neg ? -f : (float)~VM_TruncI32(f));
        return sp;
    }
    // Negation wraps, so INT32_MIN stays INT32_MIN.
    case eVMT_INT: { int32_t i = VM_Read<int32_t>(sp); VM_Write<int32_t>(sp, neg ? WrapSub32(0, i) : ~i); return sp; }
    case eVMT_LONG: { int64_t i = VM_Read<int64_t>(sp); VM_Write<int64_t>(sp, neg ? WrapSub64(0, i) : ~i); return sp; }
    // DoNot on a bool slot is logical, turning 1 into 0, whereas on an int32 slot it flips the
    // bits and turns 1 into -2.
    case eVMT_BOOL: { int32_t i = VM_Read<int32_t>(sp); VM_Write<int32_t>(sp, neg ? WrapSub32(0, i) : (i == 0)); return sp; }
    case eVMT_STRING: {
        // A text that does not parse raises from the parse: the operand is released however the
        // instruction ends, since the unwinding releases only the slots below an instruction's own.
        VMOperand o, none;
        // The guard takes two operands, and this one stands in for the second. Its nibble has to
        // be set to eVMT_DELETE so that releasing it does nothing.
        none.nibble = eVMT_DELETE;
        VM_TypedLoad(sp, eVMT_STRING, o);
        VMOperandsRelease release{o, none};
        bool failed = false;
        double d = String_ToRealChecked(VM_OperandText(o), 1, &failed);
        VM_ReleaseOperand(o);
        // The 8-byte string slot becomes a 16-byte real variable: the stack grows by 8 bytes.
        RValue v;
        v.flags = 0;
        v.kind = KIND_REAL;
        v.val = neg ? -d : NotD(d);
        VM_WriteValue(sp - 8, v);
        // The error comes last, when the string is released and the real is in place, so a call
        // that returns leaves a complete variable at the new sp.
        if (failed) VM_FatalError(vm, "%s :: Execution Engine - Cannot operate on string type", name);
        return sp - 8;
    }
    case eVMT_VARIABLE: {
        RValue v = VM_ReadValue(sp);
        switch (v.Kind()) {
        case KIND_REAL: case KIND_BOOL: v.val = neg ? -v.val : NotD(v.val); break;
        case KIND_INT32: v.v32 = neg ? WrapSub32(0, v.v32) : ~v.v32; break;
        case KIND_INT64: v.v64 = neg ? WrapSub64(0, v.v64) : ~v.v64; break;
        case KIND_STRING: {
            VMValuesRelease release{&v};  // released by a parse that raises too
            bool failed = false;
            const char* t = RValue_GetText(&v);
            double d = String_ToRealChecked(t ? t : "", 1, &failed);
            // The reference is dropped here and v turns into a real, so the guard finds no string
            // left to release when the block ends.
            VMValuesRelease::Release(v);
            v.kind = KIND_REAL;
            v.val = neg ? -d : NotD(d);
            VM_WriteValue(sp, v);
            if (failed) VM_FatalError(vm, "%s :: Execution Engine - Cannot operate on string type", name);
            return sp;
        }
        default: {
            // An array has no negation: its reference is let go, and the slot left undefined, first.
            const char* message = (neg ? kNegBad : kNotBad)[BadKindIndex(v.Kind())];
            // The message was chosen from the old kind just above, so this step has to stay after
            // that choice. Writing undefined back keeps the slot from naming a value whose
            // reference is gone.
            VMValuesRelease::Release(v);
            v.kind = KIND_UNDEFINED;
            VM_WriteValue(sp, v);
            VM_FatalError(vm, "%s", message);
            return sp;
        }
        }
        VM_WriteValue(sp, v);
        return sp;
    }
    default:
        return sp;  // nibbles 7 and above are left untouched
    }
}

// Removes the operand by stepping to base, converts it and pushes the result below base. When the
// value is missing or its conversion fails, base is returned with nothing pushed.
uint8_t* DynamicUnary(bool neg, uint32_t word, uint8_t* sp, VMExec* vm) {
    uint32_t mode = VM_Mode(word);
    RValue v;
    bool present;
    uint8_t* base = sp + VM_DynamicLoad(sp, VM_TypeA(word), v, present);
    RValue out{};
    out.kind = KIND_UNSET;
    // The guard covers the operand and its converted form, so the early return of the logical not
    // releases them too.
    VMValuesRelease release{&v, &out};
    bool ok = false;
    RValue res;
    res.flags = 0;
    res.kind = KIND_REAL;
    if (neg) {
        if (!present) JS_ThrowReferenceError(mode == 1 ? "could not find lhs variable in unary-"
                                                       : "could not find lhs variable in unary - #2");
        else if (Convert(JS_ToNumber(&out, &v, false), "Unary - could not convert expr to a number")) {
            double d = RValue_ToReal(&out);
            // Mode 1 negates; the other nonzero modes give the converted number itself, which is
            // what a unary plus does.
            res.val = mode == 1 ? -d : d;
            ok = true;
        }
    } else if (mode == 1) {
        if (!present) JS_ThrowReferenceError("could not find lhs variable in logical not");
        else if (JS_ToBoolean(&out, &v) == 0) {
            // The logical not pushes a 4-byte bool slot instead of a variable, so it returns here
            // and skips the common write at the end. A value that converts to 0 gives 1.
            int32_t b = RValue_ToReal(&out) != 0 ? 0 : 1;
            VM_Write<int32_t>(base - 4, b);
            return base - 4;
        }
    } else {
        if (!present) JS_ThrowReferenceError("could not find lhs variable in binary not");
        else if (Convert(JS_ToInt32(&out, &v), "Unary ~ could not convert expr to a number")) {
            // The conversion cuts the value to 32 bits before the flip, so 5 gives -6 as a real.
            res.val = (double)~(int32_t)(uint32_t)VM_TruncI64(RValue_ToReal(&out));
            ok = true;
        }
    }
    if (!ok) return base;
    VM_WriteValue(base - 16, res);
    return base - 16;
}

}  // namespace

// A nonzero mode selects the dynamic form for both unary operators, without the restriction to
// mode 1 that Binary applies to some operators.
VM_HANDLER(DoNeg) { return VM_Mode(word) ? DynamicUnary(true, word, sp, vm) : TypedUnary(true, word, sp, vm); }
// DoNot therefore has three meanings: mode 0 follows the slot type, mode 1 is the logical not, and
// the other modes are the 32-bit bitwise not.
VM_HANDLER(DoNot) { return VM_Mode(word) ? DynamicUnary(false, word, sp, vm) : TypedUnary(false, word, sp, vm); }
