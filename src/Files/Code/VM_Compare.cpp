// Conversion and comparison instruction handlers: DoConv (typed, bool and number modes) with its fast
// int32-to-variable form, DoSet (typed kinds with the comparison epsilon, script-object kinds), and
// VM_IsCallableValue.
#include <cinttypes>
#include <cstdarg>
#include <cmath>
#include <cstdio>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Arith.h"
#include "Files/Code/VM_Fast.h"
#include "Platform/MemoryManager.h"

double g_VMEpsilon = 1e-05;

// ---------------------------------------------------------------------------------------------
// DoConv

namespace {

SharedString* FormatRecord(const char* format, ...) __attribute__((format(printf, 1, 2)));
SharedString* FormatRecord(const char* format, ...) {
    char buf[64];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return SharedString_New(buf);
}

// Refines a variable source of DoConv: false (after the error) when the kind has no conversion.
// undefined and null refine to VMR_UNDEF, which converts to bool only.
bool RefineConvSource(VMOperand& o, VMExec* vm, bool& leaveStack) {
    leaveStack = false;
    switch (o.kind) {
    case KIND_REF: o.type = VMR_I; o.i = o.var.v32; return true;
    case KIND_PTR: case KIND_OBJECT: o.type = VMR_L; o.l = o.var.v64; return true;
    case KIND_UNDEFINED: case KIND_NULL: o.type = VMR_UNDEF; return true;
    case KIND_ARRAY: VM_FatalError(vm, "DoConv :1: illegal array use"); return false;
    case KIND_UNSET: VM_FatalError(vm, "DoConv :1: Could not find variable"); leaveStack = true; return false;
    default: VM_FatalError(vm, "DoConv :1: Malformed variable"); return false;
    }
}

// A value of the source converted to each target, by the refined source type.
struct Converted {
    double d;
    int64_t l;    // int64 target
    int32_t i;    // int32 target: doubles clamp, int64 and parsed texts keep the low 32 bits
    bool b;
};

bool ConvertNumber(const VMOperand& o, uint32_t target, Converted& c, VMExec* vm) {
    bool failed = false;
    switch (o.type) {
    case VMR_D: c.d = o.d; c.l = VM_TruncI64(o.d); c.i = VM_TruncI32(o.d); c.b = o.d > 0.5; return true;
    case VMR_F:
        // A float widens to double through its int32 truncation.
        c.d = target == eVMT_DOUBLE ? (double)VM_TruncI32(o.f) : o.f;
        c.l = VM_TruncI64(o.f);
        c.i = VM_TruncI32(o.f);
        c.b = o.f > 0.5f;
        return true;
    case VMR_I: c.d = o.i; c.l = o.i; c.i = o.i; c.b = o.i > 0; return true;
    case VMR_L: c.d = (double)o.l; c.l = o.l; c.i = (int32_t)o.l; c.b = o.l > 0; return true;
    case VMR_B: c.d = o.i ? 1.0 : 0.0; c.l = c.i = o.i ? 1 : 0; c.b = o.i != 0; return true;
    case VMR_S: {
        const char* t = VM_OperandText(o);
        if (target == eVMT_BOOL) c.b = String_ToBoolChecked(t, 1, &failed);
        else if (target == eVMT_INT || target == eVMT_LONG) c.i = (int32_t)(c.l = String_ToInt64Checked(t, 1, &failed));
        else c.d = String_ToRealChecked(t, 1, &failed);
        return !failed;
    }
    case VMR_UNDEF:
        if (target == eVMT_BOOL) { c.b = false; return true; }
        VM_FatalError(vm, "DoConv :1: illegal undefined/null use");
        return false;
    default: return false;
    }
}

uint8_t* TypedConv(uint32_t word, uint8_t* sp, VMExec* vm) {
    uint32_t src = VM_TypeA(word), dst = VM_TypeB(word);
    if (src > eVMT_STRING || dst > eVMT_STRING) {
        VM_FatalError(vm, "DoConv :: Execution Error");
        return sp;
    }
    VMOperand o;
    int32_t ws = VM_TypedLoad(sp, src, o);
    // A text that does not convert, or a kind with no conversion (an array), raises with the operand
    // still counted: it is released however the instruction ends (releasing twice does nothing),
    // unless its reference moved to the result.
    struct Release {
        VMOperand* o;
        ~Release() {
            if (o) VM_ReleaseOperand(*o);
        }
    } release{&o};
    if (src == eVMT_VARIABLE && o.type == VMR_BAD) {
        bool leave;
        if (!RefineConvSource(o, vm, leave) && leave) {
            release.o = nullptr;  // an unset variable holds nothing; it stays for the silent run's end
            return sp;
        }
    }
    uint8_t* base = sp + ws;
    VMResult r{};

    // Moves of a string, and string targets, keep or build a record.
    if (dst == eVMT_STRING || dst == eVMT_VARIABLE) {
        bool variable = dst == eVMT_VARIABLE;
        if (o.type == VMR_S) {
            // The reference moves from the source slot to the target.
            release.o = nullptr;
            r.type = VMR_S;
            r.s = o.s;
            return VM_WriteResult(base, r, variable);
        }
        if (variable) {
            switch (o.type) {
            case VMR_D: r.type = VMR_D; r.d = o.d; break;
            case VMR_F: r.type = VMR_D; r.d = o.f; break;
            case VMR_I: r.type = VMR_D; r.d = o.i; break;  // a real, not an int32
            case VMR_L: r.type = VMR_L; r.l = o.l; break;
            case VMR_B: r.type = VMR_B; r.i = o.i != 0; break;
            case VMR_UNDEF: VM_FatalError(vm, "DoConv :1: illegal undefined/null use"); r.type = VMR_D; r.d = 0; break;
            default: r.type = VMR_D; r.d = 0; break;
            }
            VM_ReleaseOperand(o);
            return VM_WriteResult(base, r, true);
        }
        r.type = VMR_S;
        switch (o.type) {
        case VMR_D: r.s = FormatRecord("%g", o.d); break;
        case VMR_F: r.s = FormatRecord("%g", (double)o.f); break;
        case VMR_I: r.s = FormatRecord("%d", o.i); break;
        case VMR_L: r.s = FormatRecord("%" PRId64, o.l); break;
        case VMR_B: r.s = FormatRecord("%s", o.i ? "true" : "false"); break;
        case VMR_UNDEF: VM_FatalError(vm, "DoConv :1: illegal undefined/null use"); r.s = SharedString_New(""); break;
        default: r.s = SharedString_New(""); break;
        }
        VM_ReleaseOperand(o);
        return VM_WriteResult(base, r, false);
    }

    Converted c{};
    ConvertNumber(o, dst, c, vm);
    VM_ReleaseOperand(o);
    switch (dst) {
    case eVMT_DOUBLE: VM_Write<double>(base - 8, c.d); return base - 8;
    case eVMT_FLOAT: VM_Write<float>(base - 4, (float)c.d); return base - 4;
    case eVMT_INT: VM_Write<int32_t>(base - 4, c.i); return base - 4;
    case eVMT_LONG: VM_Write<int64_t>(base - 8, c.l); return base - 8;
    default: VM_Write<int32_t>(base - 4, c.b ? 1 : 0); return base - 4;  // bool
    }
}

uint8_t* DynamicConv(uint32_t word, uint8_t* sp, VMExec* vm) {
    RValue v;
    bool present;
    uint8_t* base = sp + VM_DynamicLoad(sp, VM_TypeA(word), v, present);
    RValue out{};
    out.kind = KIND_UNSET;
    // Freed however the instruction ends, a conversion that raises included.
    struct Free {
        RValue& a;
        RValue& b;
        ~Free() {
            RValue_Free(&a);
            RValue_Free(&b);
        }
    } release{out, v};
    uint8_t* ret = base;
    if (word & 0x100) {
        if (!present) JS_ThrowReferenceError("could not find lhs variable on conv");
        else if (JS_ToBoolean(&out, &v) == 0) {
            VM_Write<int32_t>(base - 4, RValue_ToReal(&out) != 0 ? 1 : 0);
            ret = base - 4;
        }
    } else {
        int status = JS_ToNumber(&out, &v, false);
        if (status == 1) JS_RaiseError("DoConv - could not convert expr to a number");
        if (status == 0) {
            RValue res;
            res.flags = 0;
            res.kind = KIND_REAL;
            res.val = RValue_ToReal(&out);
            VM_WriteValue(base - 16, res);
            ret = base - 16;
        }
    }
    return ret;
}

}  // namespace

VM_HANDLER(DoConv) {
    return (word & 0x300) ? DynamicConv(word, sp, vm) : TypedConv(word, sp, vm);
}

// int32 on top becomes a real variable (the stack grows by 12 bytes).
VM_HANDLER(DoConvIntToVarFast) { return vmfast::ConvIntToVar(sp); }
// A double on top becomes a real variable (the stack grows by 8 bytes).
VM_HANDLER(DoConvDoubleToVarFast) { return vmfast::ConvDoubleToVar(sp); }

// ---------------------------------------------------------------------------------------------
// DoSet

namespace {

using vmfast::CMP_LT;
using vmfast::CMP_LE;
using vmfast::CMP_EQ;
using vmfast::CMP_NE;
using vmfast::CMP_GE;
using vmfast::CMP_GT;
using vmfast::Decide;

// Refines a DoSet operand; false (after the error) for a kind that cannot be compared.
bool RefineSetOperand(VMOperand& o, const char* malformed, VMExec* vm) {
    if (o.nibble != eVMT_VARIABLE) return o.type != VMR_NONE;
    switch (o.kind) {
    case KIND_REF: o.type = VMR_I; o.i = o.var.v32; return true;
    case KIND_PTR: case KIND_OBJECT: case KIND_ARRAY: o.type = VMR_REF; o.p = o.var.ptr; return true;
    case KIND_UNDEFINED: o.type = VMR_UNDEF; return true;
    default:
        if (o.type != VMR_BAD) return true;
        VM_FatalError(vm, "%s", malformed);
        return false;
    }
}

inline bool IsInt(uint32_t t) { return t == VMR_I || t == VMR_L || t == VMR_B; }
inline int64_t IntOf(const VMOperand& o) { return o.type == VMR_L ? o.l : (int64_t)o.i; }

// Parses a string operand against a number of the other side's type. False when the text does not
// parse; kinds 3 and 4 then decide without a report.
bool ParseAgainst(VMOperand& s, uint32_t otherType, int32_t kind) {
    bool failed = false;
    int report = (kind == CMP_EQ || kind == CMP_NE) ? 0 : 1;
    const char* t = VM_OperandText(s);
    switch (otherType) {
    case VMR_D: case VMR_F: s.d = String_ToRealChecked(t, report, &failed); s.type = VMR_D; break;
    case VMR_I: case VMR_L: s.l = String_ToInt64Checked(t, report, &failed); s.type = VMR_L; break;
    default: s.i = String_ToBoolChecked(t, report, &failed) ? 1 : 0; s.type = VMR_B; break;
    }
    return !failed;
}

bool TypedCompare(int32_t kind, VMOperand& l, VMOperand& r) {
    double e = g_VMEpsilon;
    // A number against a string: the string reads as a number of the number's side.
    bool lNum = l.type == VMR_D || l.type == VMR_F || IsInt(l.type);
    bool rNum = r.type == VMR_D || r.type == VMR_F || IsInt(r.type);
    // A float slot compares only with a string.
    if ((l.type == VMR_F || r.type == VMR_F) && l.type != VMR_S && r.type != VMR_S) return kind == CMP_NE;
    if (lNum && r.type == VMR_S) {
        if (!ParseAgainst(r, l.type, kind)) return kind == CMP_NE;
    } else if (rNum && l.type == VMR_S) {
        if (!ParseAgainst(l, r.type, kind)) return kind == CMP_NE;
    }
    if (l.type == VMR_F) { l.type = VMR_D; l.d = l.f; }
    if (r.type == VMR_F) { r.type = VMR_D; r.d = r.f; }

    double d;
    if (l.type == VMR_D && r.type == VMR_D) {
        if (!vmfast::RealDifference(l.d, r.d, d)) {
            if (std::isinf(l.d) && std::isinf(r.d)) d = 0;
            else if (std::isnan(l.d) && std::isnan(r.d)) d = 2 * e;
        }
    } else if (l.type == VMR_D && (r.type == VMR_I || r.type == VMR_L)) {
        d = l.d - (double)IntOf(r);
    } else if ((l.type == VMR_I || l.type == VMR_L) && r.type == VMR_D) {
        d = (double)IntOf(l) - r.d;
    } else if (IsInt(l.type) && IsInt(r.type)) {
        d = (double)((__int128)IntOf(l) - (__int128)IntOf(r));
    } else if (l.type == VMR_D && r.type == VMR_B) {
        d = VM_TruncI32(l.d - r.i);
    } else if (l.type == VMR_B && r.type == VMR_D) {
        d = VM_TruncI32(l.i - r.d);
    } else if (l.type == VMR_S && r.type == VMR_S) {
        const char* a = l.s ? l.s->text : nullptr;
        const char* b = r.s ? r.s->text : nullptr;
        int c = strcmp(a ? a : "", b ? b : "");
        d = c < 0 ? -1 : c > 0 ? 1 : 0;
        e = 0;
    } else if (l.type == VMR_REF && r.type == VMR_REF) {
        d = l.p < r.p ? -1 : l.p > r.p ? 1 : 0;
        e = 0;
    } else if (l.type == VMR_UNDEF && r.type == VMR_UNDEF) {
        d = 0;
        e = 0;
    } else {
        return kind == CMP_NE;  // not comparable
    }
    return Decide(kind, d, e);
}

uint8_t* TypedSet(uint32_t word, uint8_t* sp, VMExec* vm) {
    int32_t kind = (int32_t)VM_Mode(word);
    uint32_t ta = VM_TypeA(word), tb = VM_TypeB(word);
    VMOperand r, l;
    int32_t wa = ta <= eVMT_STRING ? VM_TypedLoad(sp, ta, r) : (r.type = VMR_NONE, r.nibble = ta, 0);
    int32_t wb = tb <= eVMT_STRING ? VM_TypedLoad(sp + wa, tb, l) : (l.type = VMR_NONE, l.nibble = tb, 0);
    VMOperandsRelease release{r, l};
    bool result = false;
    if (RefineSetOperand(r, "DoSet :1: Malformed variable", vm) && RefineSetOperand(l, "DoSet :2: Malformed variable", vm)) {
        // Arrays compare only with arrays and undefined, except for equality.
        bool eqKind = kind == CMP_EQ || kind == CMP_NE;
        bool lArr = l.nibble == eVMT_VARIABLE && l.kind == KIND_ARRAY;
        bool rArr = r.nibble == eVMT_VARIABLE && r.kind == KIND_ARRAY;
        bool rOk = r.type == VMR_UNDEF || rArr;
        bool lOk = l.type == VMR_UNDEF || lArr;
        if (!eqKind && ((lArr && !rOk) || (rArr && !lOk))) VM_FatalError(vm, "illegal array use");
        else result = TypedCompare(kind, l, r);
    }
    VM_ReleaseOperand(r);
    VM_ReleaseOperand(l);
    uint8_t* p = sp + wa + wb - 4;
    VM_Write<int32_t>(p, result ? 1 : 0);
    return p;
}

uint8_t* ScriptSet(uint32_t word, uint8_t* sp, VMExec* vm) {
    int32_t kind = (int32_t)VM_Mode(word);
    RValue r, l;
    bool rp, lp;
    int32_t wa = VM_DynamicLoad(sp, VM_TypeA(word), r, rp);
    int32_t wb = VM_DynamicLoad(sp + wa, VM_TypeB(word), l, lp);
    uint8_t* base = sp + wa + wb;
    RValue out{};
    out.kind = KIND_UNSET;
    VMValuesRelease release{&out, &r, &l};
    int32_t result = 0;
    bool ok = false;
    switch (kind) {
    case 7: case 8: case 9: case 10: {
        if (!lp || !rp) { JS_ThrowReferenceError("could not find lhs variable on assignment"); break; }
        bool leftFirst = kind == 7 || kind == 10;
        int status = leftFirst ? JS_RelationalCompare(&out, &l, &r, true) : JS_RelationalCompare(&out, &r, &l, false);
        if (status != 0) break;
        ok = true;
        if (out.Kind() == KIND_UNDEFINED) break;  // NaN: every ordering is false
        bool less = RValue_ToReal(&out) != 0;
        result = (kind == 7 || kind == 8) ? less : !less;
        break;
    }
    case 11: {
        if (!rp) { JS_ThrowReferenceError("could not find variable after 'in'"); break; }
        if (r.Kind() != KIND_OBJECT) { JS_RaiseError("right-hand side of in operator must be an object"); break; }
        if (!lp) { JS_ThrowReferenceError("could not find variable before 'in'"); break; }
        int status = JS_ToString(&out, &l);
        if (status == 1) JS_RaiseError("could not convert left-hand side of in operator to a string");
        if (status != 0) break;
        RValue found{};
        found.kind = KIND_UNSET;
        const char* name = RValue_GetText(&out);
        if (r.pObj && name) JS_GetPropertyByName(r.pObj, &found, name);
        result = found.Kind() != KIND_UNSET;
        ok = true;
        break;
    }
    case 12: case 13:
        if (!lp) { JS_ThrowReferenceError("could not find variable before comparison"); break; }
        if (!rp) { JS_ThrowReferenceError("could not find variable after comparison"); break; }
        if (JS_LooseEquals(&out, &l, &r) != 0) break;
        result = (RValue_ToReal(&out) != 0) == (kind == 12);
        ok = true;
        break;
    case 14: case 15:
        if (!lp) { JS_ThrowReferenceError("could not find variable before '==='/'!=='"); break; }
        if (!rp) { JS_ThrowReferenceError("could not find variable after '==='/'!=='"); break; }
        result = (JS_StrictEquals(&l, &r) != 0) == (kind == 14);
        ok = true;
        break;
    default:
        ok = true;
        break;
    }
    if (!ok) return base;  // nothing pushed: the pending exception unwinds
    VM_Write<int32_t>(base - 4, result);
    return base - 4;
}

}  // namespace

VM_HANDLER(DoSet) {
    if (uint8_t* r = vmfast::Set(word, sp)) return r;
    return VM_Mode(word) >= 7 ? ScriptSet(word, sp, vm) : TypedSet(word, sp, vm);
}

// ---------------------------------------------------------------------------------------------

bool VM_IsCallableValue(const RValue* v) {
    switch (v->Kind()) {
    case KIND_OBJECT: return v->pObj && JS_IsMethodObject(v->pObj);
    case KIND_REAL: case KIND_INT32: case KIND_INT64: case KIND_BOOL: {
        int32_t id = RValue_ToInt32(v);
        if (id >= 0 && id < g_BuiltinCount) return true;
        return id >= 100000 && VM_ScriptCode(id - 100000) != nullptr;
    }
    default: return false;
    }
}
