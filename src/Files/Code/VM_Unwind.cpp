// Releasing what abandoned frames hold when a run-time error unwinds them: the slot layout of a
// frame's operand stack at an instruction, found by walking the bytecode's stack effects, and the
// release of the counted values in it.
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Exec.h"

namespace {

// One slot of an operand stack, as the bytecode's types give it: a plain 4-byte or 8-byte slot, a
// string slot (a counted SharedString*), or a variable (a whole RValue). A slot that may hold a
// string but is not sure to is taken as plain: leaving a reference is safe, releasing a number is not.
constexpr char kPlain4 = 'i', kPlain8 = 'd', kString = 's', kVariable = 'v';

int32_t SlotBytes(char c) { return c == kPlain4 ? 4 : c == kVariable ? 16 : 8; }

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
        case -3: return s.Pop(kPlain4) && s.Pop(kVariable) && s.Pop(kVariable);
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
    case eVM_NEG: case eVM_NOT: return VM_Mode(word) == 0 && a <= eVMT_STRING && a != eVMT_STRING && s.Pop(SlotOf(a));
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

// The slots the instruction pushes once its operands are off (sources of a duplicate included).
bool PushResults(uint32_t word, Shape& before, Shape& s) {
    if (VM_IsBreak(word)) {
        switch (VM_Immediate(word)) {
        case -6: case -10: s.Push(kPlain4); return true;
        case -2: case -4: return true;  // the variable slot below the index is rewritten in place
        default: return true;
        }
    }
    uint32_t a = VM_TypeA(word), b = VM_TypeB(word);
    switch (VM_Opcode(word)) {
    case eVM_PUSH:
        if (a == eVMT_IMMEDIATE) s.Push(kPlain4);
        else if (a == eVMT_DEBUGSTRING) s.Push(kString);
        else if (a <= eVMT_STRING) s.Push(SlotOf(a));
        return true;
    case eVM_PUSHLOC: case eVM_PUSHGLB: case eVM_PUSHBUILTIN: s.Push(kVariable); return true;
    case eVM_PUSHI: s.Push(kPlain4); return true;
    case eVM_POP: if (a == eVMT_VARIABLE && b == eVMT_DELETE) s.Push(kVariable); return true;
    case eVM_DUP: {
        int32_t count = (int32_t)(word & 0x7FFF) + 1;
        int32_t bytes = count * (int32_t)g_VMSlotWidth[a];
        // The duplicated bytes must be whole slots; variables and strings are copied with their own
        // references, plain bytes as they are (a plain copy of a counted slot owns nothing).
        int32_t taken = 0;
        size_t n = before.slots.size();
        while (taken < bytes && n > 0) taken += SlotBytes(before.slots[--n]);
        if (taken != bytes) return false;
        for (size_t i = n; i < before.slots.size(); ++i) {
            char c = before.slots[i];
            if (a == eVMT_VARIABLE) { if (c != kVariable) return false; }
            else if (a == eVMT_STRING) { if (SlotBytes(c) != 8 || c == kVariable) return false; c = kString; }
            else if (c == kVariable || c == kString) return false;
            s.Push(c);
        }
        return true;
    }
    case eVM_CONV: s.Push(b == eVMT_STRING ? kPlain8 : SlotOf(b)); return b <= eVMT_STRING;
    case eVM_MUL: case eVM_DIV: case eVM_REM: case eVM_MOD: case eVM_ADD: case eVM_SUB: case eVM_AND:
    case eVM_OR: case eVM_XOR: case eVM_SHL: case eVM_SHR: {
        // The dynamic modes (as the operators read them) leave a variable, as a variable operand does.
        uint32_t opcode = VM_Opcode(word), mode = VM_Mode(word);
        bool dynamic = mode != 0;
        if (opcode == eVM_REM) dynamic = false;
        else if (opcode == eVM_SUB || opcode == eVM_MUL || opcode == eVM_DIV || opcode == eVM_MOD) dynamic = mode == 1;
        if (dynamic || a == eVMT_VARIABLE || b == eVMT_VARIABLE) s.Push(kVariable);
        else if ((a == eVMT_INT || a == eVMT_BOOL) && (b == eVMT_INT || b == eVMT_BOOL)) s.Push(kPlain4);
        else s.Push(kPlain8);  // a double, an int64 or (with a string operand) a string or a double
        return true;
    }
    case eVM_SET: s.Push(kPlain4); return true;
    case eVM_NEG: case eVM_NOT: s.Push(SlotOf(a)); return true;
    case eVM_CALL: s.Push(kVariable); return true;
    default: return true;
    }
}

bool EndsFlow(uint32_t word) {
    uint32_t op = VM_Opcode(word);
    return !VM_IsBreak(word) && (op == eVM_B || op == eVM_RET || op == eVM_EXIT);
}

bool Branches(uint32_t word) {
    uint32_t op = VM_Opcode(word);
    return !VM_IsBreak(word) && (op == eVM_B || op == eVM_BT || op == eVM_BF || op == eVM_PUSHENV || op == eVM_POPENV);
}

// The shape of the operand stack before the instruction at 'target' (or, for the code's size, where
// the code runs off its end), by walking every path from the code's start; false when a path into it
// passes an instruction of unknown effect or two paths disagree.
bool ShapeAt(const VMBuffer* buffer, int32_t start, int32_t target, Shape* out) {
    const uint8_t* words = buffer->m_pBuffer;
    int32_t size = buffer->m_size & ~3;
    const int32_t* map = buffer->m_pJumpBuffer;
    if (!words || !map || start < 0 || start >= size || target < 0 || target > size || (target < size && map[target / 4] < 0))
        return false;
    // Per instruction start (by 4-byte position), and one past the end: 0 unseen, 1 known, 2 unknown.
    std::vector<uint8_t> state((size_t)size / 4 + 1, 0);
    std::vector<std::string> shapes((size_t)size / 4 + 1);
    std::vector<int32_t> work;
    auto reach = [&](int32_t at, const std::string* shape) {
        if (at < 0 || at > size || (at & 3) || (at < size && map[at / 4] < 0)) return;
        uint8_t& st = state[(size_t)at / 4];
        if (st == 2) return;
        if (!shape) {
            st = 2;
            work.push_back(at);
            return;
        }
        if (st == 1) {
            if (shapes[(size_t)at / 4] != *shape) {
                st = 2;
                work.push_back(at);
            }
            return;
        }
        st = 1;
        shapes[(size_t)at / 4] = *shape;
        work.push_back(at);
    };
    std::string empty;
    reach(start, &empty);
    while (!work.empty()) {
        int32_t at = work.back();
        work.pop_back();
        if (at == size) continue;  // the end leads nowhere
        uint32_t word = VM_Read<uint32_t>(words + at);
        int32_t next = at + (int32_t)VM_InstrLength(word);
        if (next > size) continue;
        bool known = state[(size_t)at / 4] == 1;
        uint32_t op = VM_Opcode(word);
        if (EndsFlow(word)) {  // a return goes nowhere in this code; a branch only to its target
            if (op == eVM_B) reach(at + 4 * VM_BranchOffset(word), known ? &shapes[(size_t)at / 4] : nullptr);
            continue;
        }
        Shape s{shapes[(size_t)at / 4]};
        Shape before = s;
        known = known && PopOperands(word, words + at + 4, s) && PushResults(word, before, s);
        const std::string* result = known ? &s.slots : nullptr;
        reach(next, result);
        if (Branches(word)) reach(at + 4 * VM_BranchOffset(word), result);
    }
    if (state[(size_t)target / 4] != 1) return false;
    out->slots = shapes[(size_t)target / 4];
    return true;
}

int32_t Bytes(const std::string& slots) {
    int32_t n = 0;
    for (char c : slots) n += SlotBytes(c);
    return n;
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
    Shape s;
    if (!ShapeAt(buffer, start, offset, &s)) return;
    // The layout must fill the region exactly as it stands on the stack; otherwise nothing is touched.
    if (spBefore && header - Bytes(s.slots) != spBefore) return;
    Shape base = s;
    if (offset < (buffer->m_size & ~3)) {
        uint32_t word = VM_Read<uint32_t>(buffer->m_pBuffer + offset);
        if (!PopOperands(word, buffer->m_pBuffer + offset + 4, base)) return;
    }
    if (operandsEnd && header - Bytes(base.slots) != operandsEnd) return;
    if (!spBefore && !operandsEnd) return;
    // The instruction's own operands are its handler's to release: only the slots below them go.
    uint8_t* p = header;
    for (char c : base.slots) {
        p -= SlotBytes(c);
        if (keepFrom && p >= keepFrom) continue;
        if (c == kVariable) {
            RValue v = VM_ReadValue(p);
            if (RValue_IsCounted(&v)) RValue_Free(&v);
            VM_WriteValue(p, RValue{{0}, 0, KIND_UNDEFINED});
        } else if (c == kString) {
            SharedString* text = VM_Read<SharedString*>(p);
            if (text) SharedString_Release(text);
            VM_Write<SharedString*>(p, nullptr);
        }
    }
}
