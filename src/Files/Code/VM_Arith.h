// Operand reading shared by the arithmetic, conversion and comparison handlers: stack slots refined
// to typed operands (typed mode) or loaded as values (dynamic modes), and the result slot writer.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "Files/Code/VM_Exec.h"

// Refined operand types; the numbers match the slot nibbles so that pair codes read naturally.
enum VMRefined : uint32_t {
    VMR_D = 0, VMR_F = 1, VMR_I = 2, VMR_L = 3, VMR_B = 4, VMR_S = 6,
    VMR_REF = 7,    // array, pointer or struct compared by identity (comparisons only)
    VMR_UNDEF = 9,  // undefined (comparisons only)
    VMR_BAD = 14,   // a variable of a kind with no refined type
    VMR_NONE = 15,  // a nibble that carries no operand
};

struct VMOperand {
    uint32_t nibble;  // slot type on the stack
    uint32_t type;    // refined type
    uint32_t kind;    // a variable's kind
    union {
        double d;
        float f;
        int32_t i;
        int64_t l;
        SharedString* s;
        void* p;
    };
    RValue var;         // the whole variable when nibble is 5
    SharedString* str;  // the record a string slot owns (kept when the operand is parsed)
};

struct VMResult {
    uint32_t type;
    union {
        double d;
        int32_t i;
        int64_t l;
        SharedString* s;
    };
};

// Reads the slot at p of the given nibble (0-6) and refines it; returns the slot's width.
int32_t VM_TypedLoad(const uint8_t* p, uint32_t nibble, VMOperand& o);
// Releases what the consumed slot owned (a string reference, a variable's counted payload).
void VM_ReleaseOperand(VMOperand& o);
// Releases both operands of a typed binary instruction however it ends: an error raised for a bad
// pair leaves the instruction with its operands still counted (releasing twice does nothing).
struct VMOperandsRelease {
    VMOperand& r;
    VMOperand& l;
    ~VMOperandsRelease() {
        VM_ReleaseOperand(r);
        VM_ReleaseOperand(l);
    }
};
// Releases the values a dynamic-mode handler loaded from its operand slots, and those it made from
// them, however it ends: a conversion or look-up that raises leaves the instruction with them still
// counted, and the unwinding releases only the slots below the instruction's own. A released value
// is left unset, so releasing it again before the end does nothing.
class VMValuesRelease {
public:
    VMValuesRelease(std::initializer_list<RValue*> values) {
        for (RValue* v : values)
            if (m_count < kMax) m_values[m_count++] = v;
    }
    ~VMValuesRelease() {
        for (int i = 0; i < m_count; ++i) Release(*m_values[i]);
    }
    VMValuesRelease(const VMValuesRelease&) = delete;
    VMValuesRelease& operator=(const VMValuesRelease&) = delete;
    static void Release(RValue& v) {
        RValue_Free(&v);
        v.v64 = 0;
        v.flags = 0;
        v.kind = KIND_UNSET;
    }

private:
    static constexpr int kMax = 8;
    RValue* m_values[kMax];
    int m_count = 0;
};
// The text of a string operand; "" for a null record or text.
const char* VM_OperandText(const VMOperand& o);
// Writes the result so that it ends at base: a variable (16 bytes) or a bare slot of its width.
uint8_t* VM_WriteResult(uint8_t* base, const VMResult& r, bool asVariable);
// Loads a slot as a value for the dynamic modes: int, long and float become reals, a bool slot a
// bool value, nibble 9 undefined; present is false for a missing operand or an unset variable.
int32_t VM_DynamicLoad(const uint8_t* p, uint32_t nibble, RValue& v, bool& present);

// The remainder of the typed DoMod for reals: fmod's result, integral operands computed exactly
// without it.
double VM_ModReal(double a, double b);

// Truncation toward zero that clamps to the range and gives 0 for NaN.
int64_t VM_TruncI64(double d);
int32_t VM_TruncI32(double d);
