// Releasing what abandoned frames hold when a run-time error unwinds them or a return leaves
// operands behind: the slot layout of a frame's operand stack at an instruction, as the load-time
// check found it, and the release of the counted values in it.
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Verify.h"
#include "Files/Code/VM_Exec.h"

namespace {

// One slot of an operand stack, as the bytecode's types give it: a plain 4-byte or 8-byte slot, a
// string slot (a counted SharedString*), or a variable (a whole RValue). A slot that may hold a
// string but is not sure to is taken as plain: leaving a reference is safe, releasing a number is not.
// A with record's width is the run time's (its first word says which kind it is): 0 here. A floor
// is none or more variables, as many as lie between the slots above it and the slots below it
// (which hold no with record, so their widths give where the floor ends): 0 here too.
constexpr char kPlain4 = 'i', kPlain8 = 'd', kString = 's', kVariable = 'v', kWith = 'W', kFloor = 'F';
// An array element reference: a 16-byte slot that holds nothing counted once made. A
// preparation that failed (its error caught, or silenced) leaves its operand in the slot, so the
// slot is released like a variable: a reference itself releases nothing.
constexpr char kPointer = 'p';

int32_t SlotBytes(char c) {
    return c == kWith || c == kFloor ? 0 : c == kPlain4 ? 4 : (c == kVariable || c == kPointer) ? 16 : 8;
}

// The bytes of the with record whose first word (the one nearest sp) is at p: a walk of a list
// (five words, the first -1), one instance (three, the first 0), or one with the next instance
// waiting in its first word (four).
int32_t WithBytes(const uint8_t* p) {
    const int64_t head = VM_Read<int64_t>(p);
    return head == -1 ? 40 : head == 0 ? 24 : 32;
}

// The slot a slot type makes on the stack; 0 for none (types 7-15 take no bytes), -1 unknown.
char SlotOf(uint32_t type) {
    switch (type) {
    case eVMT_DOUBLE: case eVMT_LONG: return kPlain8;
    case eVMT_FLOAT: case eVMT_INT: case eVMT_BOOL: return kPlain4;
    case eVMT_VARIABLE: return kVariable;
    case eVMT_STRING: return kString;
    default: return 0;
    }
}

// A stack shape, bottom first (the slot nearest the frame header is first).
struct Shape {
    std::string slots;
    bool Pop(char expected) {
        if (slots.empty()) return false;
        char top = slots.back();
        // A string slot consumed as a plain 8-byte one (or the reverse) keeps its width.
        bool same = top == expected || (SlotBytes(top) == 8 && SlotBytes(expected) == 8 && expected != kVariable);
        if (!same) return false;
        slots.pop_back();
        return true;
    }
    bool PopType(uint32_t type) {
        char c = SlotOf(type);
        return c == 0 ? type >= 7 && type <= 15 && type != 7 : Pop(c);
    }
    void Push(char c) { if (c) slots.push_back(c); }
};

constexpr uint32_t kWrite = 1u << 28, kImmediateSelector = 1u << 29, kInstanceId = 1u << 30, kNoIndex = 1u << 31;

// The operands a variable access pops (index, selector, target, key); false when they depend on a
// value only known at run time (a selector taken from the stack).
bool PopAccess(uint32_t word, const uint8_t* operand, Shape& s) {
    uint32_t bits = (word & VM_EXTRA_OPERAND) ? VM_Read<uint32_t>(operand) : (kNoIndex | kImmediateSelector);
    bool grow = (bits & kNoIndex) && (bits & kWrite);
    if ((!(bits & kNoIndex) || grow) && !s.Pop(kPlain4)) return false;
    if (!(bits & kImmediateSelector)) return false;
    if (bits & kInstanceId) return true;
    int32_t selector = VM_Immediate(word);
    if (selector == -9) return s.Pop(kVariable);
    if (selector == -10) return s.Pop(kVariable) && s.Pop(kVariable);
    return true;
}

// What an instruction leaves below its own operands, and what it pushes. False for an instruction
// whose stack effect is not known from its word (with-blocks, shuffles, dynamic conversions ...).
bool PopOperands(uint32_t word, const uint8_t* operand, Shape& s) {
    if (VM_IsBreak(word)) {
        switch (VM_Immediate(word)) {
        case -1: case -7: case -8: case -9: case -6: case -10: return true;
        case -2: case -4: case -5: return s.Pop(kPlain4);
        case -3: return s.Pop(kPlain4) && (s.Pop(kPointer) || s.Pop(kVariable)) && s.Pop(kVariable);
        default: return false;
        }
    }
    uint32_t a = VM_TypeA(word), b = VM_TypeB(word);
    switch (VM_Opcode(word)) {
    case eVM_PUSH: return a != eVMT_VARIABLE || PopAccess(word, operand, s);
    case eVM_PUSHLOC: case eVM_PUSHGLB: case eVM_PUSHBUILTIN: case eVM_PUSHI: case eVM_B: return true;
    case eVM_POP: {
        if (a == eVMT_INT) return s.PopType(b) && PopAccess(word, operand, s);
        if (a == eVMT_VARIABLE) {
            if (!PopAccess(word, operand, s)) return false;
            return b == eVMT_DELETE || b == eVMT_UNDEFINED || (SlotOf(b) && s.Pop(SlotOf(b)));
        }
        return false;
    }
    case eVM_DUP: return !(word & 0x8000) && a <= eVMT_STRING;  // duplicates leave their source
    case eVM_CONV: return !(word & 0x300) && a <= eVMT_STRING && s.Pop(SlotOf(a));
    case eVM_MUL: case eVM_DIV: case eVM_REM: case eVM_MOD: case eVM_ADD: case eVM_SUB: case eVM_AND:
    case eVM_OR: case eVM_XOR: case eVM_SHL: case eVM_SHR: case eVM_SET:
        return a <= eVMT_STRING && b <= eVMT_STRING && s.Pop(SlotOf(a)) && s.Pop(SlotOf(b));
    case eVM_NEG: case eVM_NOT: return VM_Mode(word) == 0 && a <= eVMT_STRING && s.Pop(SlotOf(a));
    case eVM_BT: case eVM_BF: return s.Pop(kPlain4);
    case eVM_CALL: {
        int32_t argc = (int32_t)(word & 0xFFFF);
        if (a == eVMT_VARIABLE) argc += 2;  // the function value and the self below it
        else if (a != eVMT_INT) return false;
        for (int32_t i = 0; i < argc; ++i)
            if (!s.Pop(kVariable)) return false;
        return true;
    }
    case eVM_POPNULL: case eVM_POPNULL2: return a <= eVMT_STRING ? s.Pop(SlotOf(a)) : a >= 7;
    case eVM_EXIT: return true;
    case eVM_RET: return ((word >> 16) & 0xFF) == 15 || (a <= eVMT_STRING && s.Pop(SlotOf(a)));
    default: return false;  // with-blocks
    }
}

// The shape of the operand stack before the instruction at 'target' (or, for the code's size, where
// the code runs off its end), from what the load-time check kept of the unit: a look-up and a copy
// of the slots, whatever the unit's size. False when the check did not see the code or never reached
// the instruction.
bool ShapeAt(const VMBuffer* buffer, int32_t target, Shape* out) {
    if (!buffer->m_pBuffer || target < 0 || target > (buffer->m_size & ~3)) return false;
    std::string checked;
    if (!Code_StackShape(buffer->m_pBuffer, target, &checked)) return false;
    out->slots.clear();
    for (char c : checked) {
        switch (c) {
        case '4': out->slots.push_back(kPlain4); break;
        case '8': out->slots.push_back(kPlain8); break;
        case 's': out->slots.push_back(kString); break;
        case 'v': out->slots.push_back(kVariable); break;
        case 'p': out->slots.push_back(kPointer); break;
        case 'W': out->slots.push_back(kWith); break;
        case 'F': out->slots.push_back(kFloor); break;
        default: return false;
        }
    }
    return true;
}

// Lays the slots (bottom first) on the stack upward from 'low', the top slot's first byte, with
// every with record as wide as its first word says and a floor as wide as the room left between the
// slots above it and those below it: true when they end exactly at 'high' (the frame header), with
// each slot's address in *at (bottom first; a floor's is its lowest byte, its variables reach the
// address of the slot below it, or 'high').
bool Lay(const std::string& slots, const uint8_t* low, const uint8_t* high, std::vector<uint8_t*>* at) {
    at->assign(slots.size(), nullptr);
    const uint8_t* p = low;
    for (size_t i = slots.size(); i-- > 0;) {
        int32_t width = SlotBytes(slots[i]);
        if (slots[i] == kWith) {
            if (high - p < 8) return false;
            width = WithBytes(p);
        } else if (slots[i] == kFloor) {
            int64_t below = 0;
            for (size_t k = 0; k < i; ++k) {
                if (slots[k] == kWith || slots[k] == kFloor) return false;
                below += SlotBytes(slots[k]);
            }
            const int64_t room = (high - p) - below;
            if (room < 0 || room % 16) return false;
            width = (int32_t)room;
        }
        if (high - p < width) return false;
        (*at)[i] = const_cast<uint8_t*>(p);
        p += width;
    }
    return p == high;
}

// Releases one variable slot's value and leaves it undefined.
void ReleaseVariable(uint8_t* p) {
    RValue v = VM_ReadValue(p);
    if (RValue_IsCounted(&v)) RValue_Free(&v);
    VM_WriteValue(p, RValue{{0}, 0, KIND_UNDEFINED});
}

}  // namespace

int32_t VM_InstructionEndingAt(const VMBuffer* buffer, int32_t pc) {
    if (!buffer || !buffer->m_pJumpBuffer || !buffer->m_pBuffer) return -1;
    int32_t size = buffer->m_size & ~3;
    for (int32_t back = 8; back >= 4; back -= 4) {
        int32_t at = pc - back;
        if (at < 0 || at >= size || buffer->m_pJumpBuffer[at / 4] < 0) continue;
        if ((int32_t)VM_InstrLength(VM_Read<uint32_t>(buffer->m_pBuffer + at)) == back) return at;
    }
    return -1;
}

void VM_ReleaseOperands(const VMBuffer* buffer, int32_t start, int32_t offset, uint8_t* header, const uint8_t* spBefore,
                        const uint8_t* operandsEnd, const uint8_t* keepFrom) {
    if (!buffer || !header || offset < 0) return;
    (void)start;  // the check's shapes hold for every entry of the unit
    Shape s;
    if (!ShapeAt(buffer, offset, &s)) return;
    Shape base = s;
    if (offset < (buffer->m_size & ~3)) {
        uint32_t word = VM_Read<uint32_t>(buffer->m_pBuffer + offset);
        if (!PopOperands(word, buffer->m_pBuffer + offset + 4, base)) return;
    }
    // The layout must fill the region exactly as it stands on the stack; otherwise nothing is touched.
    // It is laid from the low end: a with record's width is read from its first word.
    std::vector<uint8_t*> at;
    if (spBefore) {
        if (!Lay(s.slots, spBefore, header, &at)) return;
        at.resize(base.slots.size());  // base is the bottom of the same slots
        const uint8_t* baseLow = at.empty() ? header : at.back();
        if (operandsEnd && baseLow != operandsEnd) return;
    } else if (operandsEnd) {
        if (!Lay(base.slots, operandsEnd, header, &at)) return;
    } else {
        return;
    }
    // The instruction's own operands are its handler's to release: only the slots below them go.
    for (size_t i = 0; i < base.slots.size(); ++i) {
        const char c = base.slots[i];
        uint8_t* p = at[i];
        if (keepFrom && p >= keepFrom) continue;
        if (c == kVariable || c == kPointer) {
            ReleaseVariable(p);
        } else if (c == kFloor) {
            const uint8_t* end = i > 0 ? at[i - 1] : header;
            for (uint8_t* v = p; v < end; v += 16)
                if (!keepFrom || v < keepFrom) ReleaseVariable(v);
        } else if (c == kString) {
            SharedString* text = VM_Read<SharedString*>(p);
            if (text) SharedString_Release(text);
            VM_Write<SharedString*>(p, nullptr);
        }
        // A with record's instance list is freed with the record's walk (see VM_With).
    }
}
