// Pre-decoding of bytecode into handler arrays, the decode cache that shares them between code
// entries with the same instruction words, and the debug line tables of source texts.
#include "Files/Code/VMBuffer.h"
#include "Files/Code/Code_Verify.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Fast.h"
#include "Platform/HashMap.h"
#include "Platform/MemoryManager.h"
#include <cstdlib>
#include <cstring>

const uint8_t g_VMOperandSize[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};
const uint8_t g_VMSlotWidth[16] = {8, 4, 4, 8, 4, 16, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};

const VMOpHandler g_VMOpTable[32] = {
    DoPush, DoPushLoc, DoPushGlb, DoPushBuiltin, DoPushI, DoPop, DoDup, DoConv,
    DoMul, DoDiv, DoRem, DoMod, DoAdd, DoSub, DoAnd, DoOr,
    DoXor, DoNeg, DoNot, DoShl, DoShr, DoSet, DoB, DoBt,
    DoBf, DoCall, DoPushEnv, DoPopEnv, DoRet, DoExit, DoPopNull, DoPopNull,
};

namespace {

// Keys of the decode cache and of the line-table cache: addresses, each map with its own hash.
struct DecodeKey {
    using Key = const void*;
    static uint32_t Hash(const void* a) { return (uint32_t)(((uintptr_t)a + 1) & 0x7FFFFFFF); }
    static bool Equal(const void* a, const void* b) { return a == b; }
};
struct LineKey {
    using Key = const void*;
    static uint32_t Hash(const void* a) { return (uint32_t)((((uintptr_t)a >> 8) + 1) & 0x7FFFFFFF); }
    static bool Equal(const void* a, const void* b) { return a == b; }
};

// Decoded arrays shared by every buffer over the same words and size (a package may name one
// stretch of code from several entries). Whoever decoded them first is no owner: the arrays live
// while any buffer still holds them, so buffers may go in any order.
struct SharedDecode {
    int32_t size;
    int32_t holders;
    VMOpHandler* converted;
    VMOpHandler* fast;
    int32_t* jumps;
    VMInstr* instrs;
    int32_t frameCells;
    int32_t holdFrom;
};

// Never destroyed: code still held at exit keeps its entries, and buffers freed during exit still
// find the map.
HashMap<DecodeKey, SharedDecode*>& DecodeCache() {
    static auto* cache = new HashMap<DecodeKey, SharedDecode*>(8);
    return *cache;
}

void FreeArrays(VMBuffer* b) {
    MM_Free(b->m_pConvertedBuffer);
    MM_Free(b->m_pFastBuffer);
    MM_Free(b->m_pJumpBuffer);
    MM_Free(b->m_pInstrs);
}

}  // namespace

int32_t VMBuffer_CacheCount() { return DecodeCache().Count(); }

VMBuffer::~VMBuffer() {
    FreeDecoded(this);
    if (m_ownsWords) MM_Free(m_pBuffer);
}

// The handler for one instruction: the specialised handlers take the commonest shapes.
static VMOpHandler ChooseHandler(uint32_t w) {
    switch (VM_Opcode(w)) {
    case eVM_POP:
        // Store into a local: extra operand, both types variable, selector -7.
        if ((w & 0x40FFFFFF) == 0x4055FFF9) return DoPopLocalFast;
        break;
    case eVM_CONV:
        // int32 -> variable, typed mode.
        if ((w & 0xFF0F00) == 0x520000) return DoConvIntToVarFast;
        // double -> variable, typed mode (a double constant passed as a value).
        if ((w & 0xFF0F00) == 0x500000) return DoConvDoubleToVarFast;
        break;
    case eVM_CALL:
        // The id-based specialisation needs the operand; handled by the caller.
        break;
    default:
        break;
    }
    return g_VMOpTable[VM_Opcode(w)];
}

// ---------------------------------------------------------------------------------------------
// The fast loop's handler array. A joined run calls the handlers of its instructions one after the
// other exactly as the loop would (program counter, instruction offset and ordinal advanced, the
// stack margin and a pending unwinding checked in between), minus the loop's indirect call; when
// anything stands in the way (a branch taken, an error, a thin stack) it returns after the part it
// ran and the loop goes on from there. Jumps into the middle of a run reach that instruction's own
// entry, so joining changes nothing but the number of calls.

namespace {

// Runs the next instruction with Next when the previous one left the program counter where the
// loop would read the next instruction.
template <VMOpHandler Next>
inline uint8_t* ThenRun(uint8_t* sp, VMExec* vm, int32_t expectedPc) {
    if (vm->pc != expectedPc || expectedPc >= vm->codeSize || g_VMUnwind.active || sp - vm->pStack < VM_STACK_MARGIN)
        return sp;
    int32_t at = expectedPc;
    vm->curOffset = at;
    vm->pInstrSp = sp;
    uint32_t word;
    memcpy(&word, vm->pWords + at, 4);
    vm->pc = at + (int32_t)VM_InstrLength(word);
    ++vm->nextOrdinal;
    return Next(word, sp, vm->pWords + at + 4, vm);
}

template <VMOpHandler First, VMOpHandler Next>
uint8_t* Joined(uint32_t word, uint8_t* sp, uint8_t* operand, VMExec* vm) {
    int32_t expected = vm->pc;
    sp = First(word, sp, operand, vm);
    return ThenRun<Next>(sp, vm, expected);
}

struct Join {
    VMOpHandler first, second, third;  // third null for a pair
    VMOpHandler joined;
};

#define JOIN2(a, b) {a, b, nullptr, &Joined<a, b>}
#define JOIN3(a, b, c) {a, b, c, &Joined<a, &Joined<b, c>>}

// The shapes compiled loops and calls are made of: operand pushes feeding an operator, an operator
// feeding a local store, a comparison feeding a branch.
const Join kJoins[] = {
    JOIN3(DoPushI, DoSet, DoBt), JOIN3(DoPushI, DoSet, DoBf), JOIN3(DoPush, DoSet, DoBt), JOIN3(DoPush, DoSet, DoBf),
    JOIN3(DoPushLocFast, DoSet, DoBt), JOIN3(DoPushLocFast, DoSet, DoBf),
    JOIN3(DoPushI, DoAdd, DoPopLocalPlain), JOIN3(DoPushI, DoSub, DoPopLocalPlain),
    JOIN3(DoPushLocFast, DoAdd, DoPopLocalPlain), JOIN3(DoPushLocFast, DoSub, DoPopLocalPlain),
    JOIN3(DoPushLocFast, DoMul, DoPopLocalPlain),
    JOIN3(DoPushArgFast, DoPushI, DoSet), JOIN3(DoPushArgFast, DoPushI, DoSub), JOIN3(DoPushArgFast, DoPushI, DoAdd),
    JOIN2(DoSet, DoBt), JOIN2(DoSet, DoBf),
    JOIN2(DoPushI, DoAdd), JOIN2(DoPushI, DoSub), JOIN2(DoPushI, DoMul), JOIN2(DoPushI, DoDiv), JOIN2(DoPushI, DoMod),
    JOIN2(DoPushI, DoSet),
    JOIN2(DoPush, DoAdd), JOIN2(DoPush, DoSub), JOIN2(DoPush, DoMul), JOIN2(DoPush, DoDiv), JOIN2(DoPush, DoMod),
    JOIN2(DoPush, DoSet),
    JOIN2(DoPushLocFast, DoPushLocFast), JOIN2(DoPushLocFast, DoAdd), JOIN2(DoPushLocFast, DoSub),
    JOIN2(DoPushLocFast, DoMul), JOIN2(DoPushLocFast, DoDiv), JOIN2(DoPushLocFast, DoMod),
    JOIN2(DoPushLocFast, DoSet), JOIN2(DoPushLocFast, DoPushI), JOIN2(DoPushLocFast, DoPush),
    JOIN2(DoPushArgFast, DoPushArgFast), JOIN2(DoPushArgFast, DoPushI), JOIN2(DoPushArgFast, DoPushLocFast),
    JOIN2(DoAdd, DoPopLocalPlain), JOIN2(DoSub, DoPopLocalPlain), JOIN2(DoMul, DoPopLocalPlain),
    JOIN2(DoDiv, DoPopLocalPlain), JOIN2(DoMod, DoPopLocalPlain),
    JOIN2(DoAdd, DoRet), JOIN2(DoAdd, DoAdd), JOIN2(DoMul, DoAdd), JOIN2(DoMod, DoAdd),
};

#undef JOIN2
#undef JOIN3

// The plain-value form of an instruction's handler, where there is one.
VMOpHandler FastForm(VMOpHandler h, uint32_t w) {
    if (h == DoPopLocalFast) return DoPopLocalPlain;
    if (h == DoPushLoc && (w & VM_EXTRA_OPERAND)) return DoPushLocFast;
    // A variable read through the argument selector (-13).
    if (h == DoPush && (w & VM_EXTRA_OPERAND) && VM_TypeA(w) == eVMT_VARIABLE && VM_Immediate(w) == -13) return DoPushArgFast;
    return h;
}

// The kind of a push (read) or pop (whole store) of a variable named in the operand bits: a member of
// self or of the struct on top, without an index, the selector in the word, nothing
// written through it, a user id (built-in variables have readers and writers of their own); or, read
// only, an element of a local array, read or pushed as a reference for a nested store (the write
// access that pops its index). Anything else stays generic.
void VariableRecord(VMInstr& r, bool read, uint32_t bits) {
    constexpr uint32_t shape = vmfast::kOperandWrite | vmfast::kOperandImmediateSelector | vmfast::kOperandInstanceId |
                               vmfast::kOperandNoIndex;
    int32_t id = (int32_t)(bits & vmfast::kOperandIdMask);
    int32_t selector = VM_Immediate(r.word);
    if ((bits & shape) == (vmfast::kOperandImmediateSelector | vmfast::kOperandNoIndex) && id >= 100000 &&
        (selector == -1 || selector == -9)) {
        r.kind = read ? eVMI_PUSHMEMBER : eVMI_POPMEMBER;
        r.a = id;
        r.b = selector;
    } else if (read && selector == -7 && (bits & shape) == vmfast::kOperandImmediateSelector) {
        r.kind = eVMI_PUSHELEM;
        r.a = id;
    } else if (read && selector == -7 &&
               (bits & shape) == (vmfast::kOperandWrite | vmfast::kOperandImmediateSelector | vmfast::kOperandNoIndex)) {
        r.kind = eVMI_PUSHELEMREF;
        r.a = id;
    }
}

// The threaded loop's record of one instruction, from its plain-form handler. The shapes a kind
// stands for are fixed here, once: a kind's inline code checks only what can change between runs
// (the kinds of the values, the room on the stack, the step budget).
VMInstr MakeRecord(const VMBuffer* b, VMOpHandler h, int32_t pc, int32_t size) {
    const uint8_t* words = b->m_pBuffer;
    uint32_t w;
    memcpy(&w, words + pc, 4);
    uint32_t length = VM_InstrLength(w);
    VMInstr r = {};
    r.kind = eVMI_GENERIC;
    r.length = (uint16_t)length;
    r.offset = pc;
    r.word = w;
    r.handler = h;
    if (h == DoMalformed) return r;
    bool extra = (w & VM_EXTRA_OPERAND) != 0;
    uint32_t bits = 0;
    if (extra && pc + 8 <= size) memcpy(&bits, words + pc + 4, 4);
    if (h == DoPushI) {
        r.kind = eVMI_PUSH4;
        r.a = VM_Immediate(w);
    } else if (h == DoPush) {
        switch (VM_TypeA(w)) {
        case eVMT_FLOAT: case eVMT_INT: case eVMT_BOOL:
            if (!extra) break;
            r.kind = eVMI_PUSH4;
            memcpy(&r.a, words + pc + 4, 4);
            break;
        case eVMT_DOUBLE: case eVMT_LONG:
            if (!extra) break;
            r.kind = eVMI_PUSH8;
            memcpy(&r.b, words + pc + 4, 8);
            break;
        case eVMT_IMMEDIATE:
            r.kind = eVMI_PUSH4;
            r.a = VM_Immediate(w);
            break;
        case eVMT_VARIABLE:
            if (extra) VariableRecord(r, true, bits);
            break;
        default:
            break;
        }
    } else if (h == DoPushLocFast) {
        r.kind = eVMI_PUSHLOC;
        r.a = (int32_t)(bits & vmfast::kOperandIdMask);
    } else if (h == DoPushArgFast) {
        int32_t n = vmfast::PlainArgument(w, bits);
        if (n >= 0) {
            r.kind = eVMI_PUSHARG;
            r.a = n;
        }
    } else if (h == DoPopLocalPlain) {
        if (vmfast::PlainLocalStore(bits)) {
            r.kind = eVMI_POPLOC;
            r.a = (int32_t)(bits & vmfast::kOperandIdMask);
        } else if ((bits & (vmfast::kOperandImmediateSelector | vmfast::kOperandNoIndex)) == vmfast::kOperandImmediateSelector) {
            r.kind = eVMI_POPELEM;
            r.a = (int32_t)(bits & vmfast::kOperandIdMask);
        }
    } else if (h == DoDup && (w & 0x000FFFFFu) == ((uint32_t)eVMT_VARIABLE << 16)) {
        r.kind = eVMI_DUPV;
    } else if (h == DoPushGlb && extra && VM_TypeA(w) == eVMT_VARIABLE) {
        r.kind = eVMI_PUSHGLOBAL;
        r.a = (int32_t)(bits & vmfast::kOperandIdMask);
    } else if (h == DoConvIntToVarFast) {
        r.kind = eVMI_CONVIV;
    } else if (h == DoConvDoubleToVarFast) {
        r.kind = eVMI_CONVDV;
    } else if (h == DoConv && (w & 0x00FF0300u) == 0x00250000u) {
        r.kind = eVMI_CONVVI;
    } else if (h == DoAdd) {
        r.kind = eVMI_ADD;
    } else if (h == DoSub) {
        r.kind = eVMI_SUB;
    } else if (h == DoMul) {
        r.kind = eVMI_MUL;
    } else if (h == DoDiv) {
        r.kind = eVMI_DIV;
    } else if (h == DoMod) {
        r.kind = eVMI_MOD;
    } else if (h == DoSet) {
        r.kind = eVMI_SET;
    } else if (h == DoCallScript) {
        int32_t id = 0;
        memcpy(&id, words + pc + 4, 4);
        r.kind = eVMI_CALLSCRIPT;
        r.a = id - 100000;
    } else if (h == DoCallBuiltin) {
        memcpy(&r.a, words + pc + 4, 4);
        r.kind = eVMI_CALLBUILTIN;
    } else if (h == DoCall && VM_TypeA(w) == eVMT_VARIABLE) {
        r.kind = eVMI_CALLVALUE;
        r.a = (int32_t)(w & 0xFFFF);
    } else if (h == DoRet && ((w >> 16) & 0xFF) == eVMT_VARIABLE) {
        r.kind = eVMI_RETVALUE;
    } else if (h == DoExit) {
        r.kind = eVMI_EXIT;
    } else if (h == DoPopNull && !VM_IsBreak(w) && VM_TypeA(w) == eVMT_VARIABLE) {
        r.kind = eVMI_POPZ;
    } else if (h == DoPopNull && VM_IsBreak(w) && VM_Immediate(w) == -2) {
        r.kind = eVMI_ELEMREAD;
    } else if (h == DoPopNull && VM_IsBreak(w) && VM_Immediate(w) == -3) {
        r.kind = eVMI_ELEMSTORE;
    } else if (h == DoPop && extra && VM_TypeA(w) == eVMT_VARIABLE && VM_TypeB(w) == eVMT_VARIABLE) {
        VariableRecord(r, false, bits);
    } else if (h == DoPopEnv && ((w >> 16) & 0xFF) != 0xF0) {
        // Only the step to the next instance of a list inline, back to a body inside the code; the
        // leave form, and the body's end that restores self and other, go through the handler.
        int32_t target = pc + 4 * VM_BranchOffset(w);
        if (target >= 0 && target < size && !(target & 3) && b->m_pJumpBuffer[target / 4] >= 0) {
            r.kind = eVMI_POPENV;
            r.a = b->m_pJumpBuffer[target / 4];
        }
    } else if (h == DoB || h == DoBt || h == DoBf) {
        // Only a branch to an instruction inside the code runs inline; one to the end or outside
        // it goes through the handler (which ends the code or reports it), as does a backward one
        // that drops the variables catch entries left (the handler knows how).
        int32_t target = pc + 4 * VM_BranchOffset(w);
        if (target >= 0 && target < size && !(target & 3) && b->m_pJumpBuffer[target / 4] >= 0 &&
            !(target <= pc && Code_FloorDrop(words, pc, nullptr))) {
            r.kind = h == DoB ? eVMI_B : h == DoBt ? eVMI_BT : eVMI_BF;
            r.a = b->m_pJumpBuffer[target / 4];
            r.b = target <= pc ? 1 : 0;
        }
    }
    return r;
}

bool IsValue(const VMInstr& r) { return r.base == eVMI_PUSHLOC || r.base == eVMI_PUSHARG; }
bool IsOperator(const VMInstr& r) { return r.base >= eVMI_ADD && r.base <= eVMI_MOD; }
bool HasShape(const VMInstr& r, uint32_t shape) { return (r.word & vmfast::kShapeMask) == shape; }

// The register of the value r reads, its load added to loads when new (-1 when all the value
// registers are taken).
int32_t ValueRegister(VMExprOp* loads, int32_t& count, const VMInstr& r) {
    const bool local = r.base == eVMI_PUSHLOC;
    const int32_t k = local ? (int32_t)r.b : r.a;
    for (int32_t i = 0; i < count; ++i)
        if (loads[i].kind == (local ? eVMX_LOCAL : eVMX_ARG) && loads[i].k == k && loads[i].a == r.a) return loads[i].d;
    if (count == VM_EXPR_DEPTH) return -1;
    loads[count] = VMExprOp{local ? eVMX_LOCAL : eVMX_ARG, (uint8_t)count, 0, 0, k, r.a};
    return count++;
}

// Whether an operator on two registers (kind first) and an operator with a constant right after it
// (kind then) make one of the eVMX_PAIR records.
bool Pairs(uint8_t first, uint8_t then) {
    return first >= eVMX_ADD && first <= eVMX_MUL && (then == eVMX_ADDK || then == eVMX_SUBK || then == eVMX_MULK || then == eVMX_MODK);
}

bool IsTestOf(const VMInstr* r, uint32_t shape);

// Two locals read one after the other are read by one operator (the loads are code.op[0..loaded)).
void JoinLocalReads(VMExprCode& code, int32_t loaded) {
    for (int32_t i = 0; i + 1 < loaded; i += 2)
        if (code.op[i].kind == eVMX_LOCAL && code.op[i + 1].kind == eVMX_LOCAL) code.op[i].kind = eVMX_LOCAL2;
    if (code.op[0].kind == eVMX_LOCAL2 && code.op[0].d == 0 && code.op[1].d == 1 && code.stored != 1) code.op[0].kind = eVMX_FIRST2;
}

// The records of the expression run that starts at r[0] (up to and including its store), 0 when
// none does; code receives its register form. It takes at least two operators: a shorter one is one
// of the runs below. An operator's result goes to the register of the depth of its left operand
// (past the values), so the last one's lands in v[VM_EXPR_DEPTH]. In place of the store, a comparison
// of the whole expression with an int32 or a double constant or a value, and a conditional branch on
// it, may end the run after one operator or more (up to and including the branch).
int32_t ExpressionAt(const VMInstr* r, int32_t left, VMExprCode& code) {
    if (!IsValue(r[0])) return 0;
    VMExprOp loads[VM_EXPR_DEPTH], ops[VM_EXPR_OPS];
    int32_t loaded = 0;
    bool isInt[VM_EXPR_DEPTH];     // which entries of the run's stack are int32 constants
    int32_t where[VM_EXPR_DEPTH];  // each entry's register (a constant's value)
    int32_t depth = 0, operators = 0, seen = 0;  // operator records, operators of the bytecode
    bool elements = false;                       // an element is read
    // An element read and a remainder by a register make no run: the remainder may leave the run to go
    // instruction by instruction after the read cleared what element reads clear, where the bytecode
    // reaches the read later.
    auto readsAndDivides = [&] {
        if (!elements) return false;
        for (int32_t i = 0; i < operators; ++i)
            if (ops[i].kind == eVMX_MOD) return true;
        return false;
    };
    // The run's code: its loads and operators, the first value read the first load, storing into the
    // local named (its id and frame cell; -1 and VM_FRAME_CELLS: no local), none of its reads that local.
    auto startCode = [&](int32_t storeId, int32_t storeCell) {
        code = VMExprCode{};
        code.first = 0;
        code.stored = VM_EXPR_DEPTH;
        code.storeId = storeId;
        code.storeCell = storeCell;
        for (int32_t i = 0; i < loaded; ++i) code.op[i] = loads[i];
        for (int32_t i = 0; i < operators; ++i) code.op[loaded + i] = ops[i];
    };
    // The run's store into an element (eVMX_END_ELEM, eVMX_END_ELEM2) of the local array the access
    // record names, of the value at depth 0, at the index registers given.
    auto elementStore = [&](uint8_t kind, const VMInstr& access, int32_t index, int32_t second) {
        startCode(-1, VM_FRAME_CELLS);
        code.op[loaded + operators] =
            VMExprOp{kind, (uint8_t)where[0], (uint8_t)index, (uint8_t)second, (int32_t)access.b, access.a, 0, 0};
        JoinLocalReads(code, loaded);
    };
    for (int32_t n = 0; n < left; ++n) {
        const VMInstr& x = r[n];
        // An index read from a value and converted for an element access of a local array: a read
        // (of one dimension, or of two through the row read), or a store that ends the run (of one
        // dimension, or through the row's write access). Its value is a load; a store's value is the
        // whole expression (or the one value read).
        if (IsValue(x) && n + 2 < left && r[n + 1].base == eVMI_CONVVI) {
            const VMInstr& access = r[n + 2];
            const bool second = n + 5 < left && IsValue(r[n + 3]) && r[n + 4].base == eVMI_CONVVI;
            if (access.base == eVMI_PUSHELEM) {
                const bool two = second && r[n + 5].base == eVMI_ELEMREAD;
                if (depth == VM_EXPR_DEPTH) return 0;
                int32_t index = ValueRegister(loads, loaded, x);
                int32_t column = index >= 0 && two ? ValueRegister(loads, loaded, r[n + 3]) : 0;
                if (index < 0 || column < 0 || loaded == VM_EXPR_DEPTH) return 0;
                int32_t made = loaded;
                if (depth == 0) {
                    // The first value pushed keeps register 0, whose flags word the result takes (and the
                    // stores read it there): the element takes it, the loads of its indices (the only ones
                    // made yet) move up a register each. Registers then differ from the loads' order.
                    for (int32_t i = 0; i < loaded; ++i) ++loads[i].d;
                    ++index;
                    if (two) ++column;
                    made = 0;
                }
                loads[loaded++] = VMExprOp{(uint8_t)(two ? eVMX_ELEM2 : eVMX_ELEM), (uint8_t)made, (uint8_t)index,
                                           (uint8_t)column, (int32_t)access.b, access.a, 0, 0};
                where[depth] = made;
                isInt[depth++] = false;
                elements = true;
                n += two ? 5 : 2;
                continue;
            }
            const bool rowStore = access.base == eVMI_PUSHELEMREF && second && r[n + 5].base == eVMI_ELEMSTORE;
            if ((access.base != eVMI_POPELEM && !rowStore) || depth != 1 || isInt[0]) return 0;
            if (readsAndDivides()) return 0;
            const int32_t index = ValueRegister(loads, loaded, x);
            const int32_t column = index >= 0 && rowStore ? ValueRegister(loads, loaded, r[n + 3]) : 0;
            if (index < 0 || column < 0) return 0;
            elementStore(rowStore ? eVMX_END_ELEM2 : eVMX_END_ELEM, access, index, column);
            return n + (rowStore ? 6 : 3);
        }
        if (depth == 1 && seen >= 1 && n + 2 < left) {
            uint8_t test = eVMX_END;
            double c = 0;
            int32_t y = 0, nanAlone = 0;
            if (x.base == eVMI_PUSH4 && IsTestOf(r + n + 1, vmfast::kShapeVI)) {
                test = eVMX_TEST_K;
                c = (double)x.a;
            } else if (x.base == eVMI_PUSH8 && IsTestOf(r + n + 1, vmfast::kShapeVD)) {
                test = eVMX_TEST_K;
                memcpy(&c, &x.b, 8);
                nanAlone = 1;
            } else if (IsValue(x) && IsTestOf(r + n + 1, vmfast::kShapeVV)) {
                y = ValueRegister(loads, loaded, x);
                if (y >= 0) test = eVMX_TEST_V;
            }
            if (test != eVMX_END && readsAndDivides()) return 0;
            if (test != eVMX_END) {
                startCode(-1, VM_FRAME_CELLS);  // nothing stored
                // The outcomes the branch is taken on: those of the comparison for bt, the others
                // (NaN too) for bf.
                const VMInstr& branch = r[n + 2];
                const uint32_t taken = vmfast::BranchOutcomes(r[n + 1].word, branch.base == eVMI_BT);
                const int32_t how = (int32_t)taken | (branch.b ? VM_TEST_BACKWARD : 0) | (nanAlone ? VM_TEST_NAN_ALONE : 0);
                code.op[loaded + operators] = VMExprOp{test, 0, (uint8_t)where[0], (uint8_t)y, how, n + 2, branch.a, c};
                JoinLocalReads(code, loaded);
                return n + 3;
            }
        }
        if (IsValue(x) || x.base == eVMI_PUSH4) {
            // A constant only as the right operand of the operator right after it.
            if (x.base == eVMI_PUSH4 && (n + 1 >= left || !IsOperator(r[n + 1]) || !HasShape(r[n + 1], vmfast::kShapeVI)))
                return 0;
            if (depth == VM_EXPR_DEPTH) return 0;
            where[depth] = x.base == eVMI_PUSH4 ? x.a : ValueRegister(loads, loaded, x);
            if (x.base != eVMI_PUSH4 && where[depth] < 0) return 0;
            isInt[depth++] = x.base == eVMI_PUSH4;
        } else if (IsOperator(x)) {
            if (depth < 2 || isInt[depth - 2]) return 0;
            if (isInt[depth - 1] ? !HasShape(x, vmfast::kShapeVI) : !HasShape(x, vmfast::kShapeVV)) return 0;
            if (operators == VM_EXPR_OPS) return 0;
            ++seen;
            const bool constant = isInt[depth - 1];
            const uint8_t op = (uint8_t)((constant ? eVMX_ADDK : eVMX_ADD) + (x.base - eVMI_ADD));
            // A remainder by 0 is the handler's error, and one by -1 (of the most negative integer) its
            // case too: such a run goes instruction by instruction.
            if (op == eVMX_MODK && (where[depth - 1] == 0 || where[depth - 1] == -1)) return 0;
            const int32_t d = VM_EXPR_DEPTH + depth - 2;
            VMExprOp* last = operators ? &ops[operators - 1] : nullptr;
            if (last && Pairs(last->kind, op) && last->d == where[depth - 2]) {
                // The previous operator's result is this one's left operand: one record for both.
                last->kind = (uint8_t)(eVMX_PAIR + 4 * (last->kind - eVMX_ADD) + (op == eVMX_MODK ? 3 : op - eVMX_ADDK));
                last->k = where[depth - 1];
            } else {
                ops[operators++] = VMExprOp{op, (uint8_t)d, (uint8_t)where[depth - 2], (uint8_t)(constant ? 0 : where[depth - 1]),
                                            constant ? where[depth - 1] : 0, 0};
            }
            where[depth - 2] = d;
            isInt[--depth - 1] = false;
        } else if (x.base == eVMI_POPLOC && depth == 1) {
            // (One operator and no element is a shorter run's.)
            if (seen < (elements ? 1 : 2) || readsAndDivides()) return 0;
            startCode(x.a, (int32_t)x.b);
            for (int32_t i = 0; i < loaded; ++i)
                if (loads[i].kind == eVMX_LOCAL && loads[i].k == (int32_t)x.b && loads[i].a == x.a) code.stored = loads[i].d;
            // Which store ends the run is known here: the cell read first, another cell read, or
            // one looked up when the run stores.
            code.op[loaded + operators].kind = code.stored == code.first        ? eVMX_END_FIRST
                                               : code.stored < VM_EXPR_DEPTH ? eVMX_END_READ
                                                                             : eVMX_END;
            JoinLocalReads(code, loaded);
            return n + 1;
        } else {
            return 0;
        }
    }
    return 0;
}

// Whether r[0] is a typed comparison of the operand shape given (the types of its word) whose kind the
// inline comparison decides, and r[1] a conditional branch on its result.
bool IsTestOf(const VMInstr* r, uint32_t shape) {
    if (r[0].base != eVMI_SET) return false;
    const uint32_t kind = VM_Mode(r[0].word);
    return (r[0].word & vmfast::kShapeTypes) == shape && kind >= vmfast::CMP_LT && kind <= vmfast::CMP_GT && !(r[0].word & 0xF000) &&
           (r[1].base == eVMI_BT || r[1].base == eVMI_BF);
}

// Whether r[1..3] are an int32 constant, a comparison of it with the variable below whose kind the
// inline comparison decides, and a conditional branch on its result; with r[0] a value, a run.
bool IsConstantTest(const VMInstr* r) { return r[1].base == eVMI_PUSH4 && IsTestOf(r + 2, vmfast::kShapeVI); }

// A value a comparison run reads: a local, an argument, or a member of self.
bool IsTestValue(const VMInstr& r) { return IsValue(r) || (r.base == eVMI_PUSHMEMBER && r.b == -1); }
bool IsComparisonRun(const VMInstr* r) { return IsTestValue(r[0]) && IsConstantTest(r); }

// Whether r[0..3] are the test of a counted loop's step on the local r[0] reads: that local against
// an int32 or a double constant or a value (its bound), compared by a kind the inline comparison
// decides, and a conditional branch on the result.
bool IsStepTest(const VMInstr* r) {
    if (r[0].base != eVMI_PUSHLOC) return false;
    return IsConstantTest(r) || (r[1].base == eVMI_PUSH8 && IsTestOf(r + 2, vmfast::kShapeVD)) ||
           (IsTestValue(r[1]) && IsTestOf(r + 2, vmfast::kShapeVV));
}

// The kind of the run that starts at records[k] (its own kind when none does). A run is only made of
// instructions whose inline forms need nothing the run does not check first, so it can always go on
// from its first instruction's own kind when its operands turn out to have other shapes.
uint8_t RunAt(VMInstr* r, int32_t k, int32_t count, VMExprCode& code) {
    const int32_t left = count - k;
    // (Before the expression runs, which would take the same six records from a local or an argument
    // as a run of one operator and a test: this one reads no registers. A remainder by 0 is the
    // handler's error, and one by -1 (of the most negative integer) its case: those go as RUN_VCA.)
    if (left >= 6 && IsTestValue(r[0]) && r[1].base == eVMI_PUSH4 && IsOperator(r[2]) && HasShape(r[2], vmfast::kShapeVI) &&
        !(r[2].base == eVMI_MOD && (r[1].a == 0 || r[1].a == -1)) && IsConstantTest(r + 2))
        return eVMI_RUN_VCACSB;
    if (int32_t n = ExpressionAt(r, left, code)) {
        r[0].entry = n;
        return eVMI_RUN_EXPR;
    }
    if (left >= 4 && r[0].base == eVMI_PUSHMEMBER && r[0].b == -1 && r[3].base == eVMI_POPMEMBER && r[3].b == -1 &&
        r[3].a == r[0].a && IsOperator(r[2]) &&
        ((IsValue(r[1]) && HasShape(r[2], vmfast::kShapeVV)) || (r[1].base == eVMI_PUSH4 && HasShape(r[2], vmfast::kShapeVI))))
        return eVMI_RUN_MEMBER;
    if (left >= 4 && r[0].base == eVMI_PUSHLOC && r[1].base == eVMI_PUSHLOC && r[1].a == r[0].a &&
        r[2].base == eVMI_PUSHMEMBER && r[2].b == -9 && r[3].base == eVMI_CALLVALUE)
        return eVMI_RUN_METHOD;
    if (left >= 3 && IsValue(r[0]) && r[1].base == eVMI_CONVVI) {
        if (r[2].base == eVMI_PUSHELEM) return eVMI_RUN_INDEX;
        if (r[2].base == eVMI_ELEMREAD) return eVMI_RUN_INDEXREAD;
        if (r[2].base == eVMI_PUSHELEMREF) return eVMI_RUN_INDEXREF;
        if (r[2].base == eVMI_ELEMSTORE) return eVMI_RUN_INDEXSTORE;
        if (r[2].base == eVMI_POPELEM) return eVMI_RUN_INDEXPOP;
    }
    if (left >= 4 && IsValue(r[0]) && r[1].base == eVMI_PUSH4) {
        if (IsOperator(r[2]) && HasShape(r[2], vmfast::kShapeVI) && r[3].base == eVMI_POPLOC) {
            // The step of a counted loop: the local just stored is the one the test reads.
            r[0].entry = (r[0].base == eVMI_PUSHLOC && r[0].a == r[3].a ? VM_STEP_OWN_LOCAL : 0) |
                         (r[2].base == eVMI_ADD ? VM_STEP_ADD : 0);
            if (left >= 8 && r[4].base == eVMI_PUSHLOC && r[4].a == r[3].a && IsStepTest(r + 4)) {
                if (VM_Mode(r[6].word) == vmfast::CMP_LT && r[7].base == eVMI_BT) r[0].entry |= VM_STEP_WHILE_BELOW;
                if (r[5].base != eVMI_PUSH4) r[0].entry |= VM_STEP_OTHER_BOUND;
                return eVMI_RUN_STEP;
            }
            return eVMI_RUN_VCAP;
        }
    }
    if (left >= 4 && IsComparisonRun(r)) return eVMI_RUN_VCSB;
    if (left >= 4 && IsTestValue(r[0]) && IsTestValue(r[1]) && IsTestOf(r + 2, vmfast::kShapeVV)) return eVMI_RUN_VVSB;
    // (A double constant: the comparison's top type says the eight bytes are one.)
    if (left >= 4 && IsTestValue(r[0]) && r[1].base == eVMI_PUSH8 && IsTestOf(r + 2, vmfast::kShapeVD))
        return eVMI_RUN_VDSB;
    if (left >= 3 && ((r[0].base == eVMI_PUSH4 && IsTestOf(r + 1, vmfast::kShapeVI)) ||
                      (r[0].base == eVMI_PUSH8 && IsTestOf(r + 1, vmfast::kShapeVD)) ||
                      (IsTestValue(r[0]) && IsTestOf(r + 1, vmfast::kShapeVV))))
        return eVMI_RUN_CSB;
    if (left >= 4 && r[0].base == eVMI_DUPV && IsConstantTest(r)) return eVMI_RUN_DUPTEST;
    if (left >= 3 && IsValue(r[0])) {
        if (IsValue(r[1]) && IsOperator(r[2]) && HasShape(r[2], vmfast::kShapeVV)) {
            // (An expression of one operator stored into a local: the store joins the run, into the
            // cell the first value reads when that is the local stored.)
            r[0].entry = left >= 4 && r[3].base == eVMI_POPLOC ? VM_VVA_STORE : 0;
            if (r[0].entry && r[0].base == eVMI_PUSHLOC && r[0].a == r[3].a) r[0].entry |= VM_VVA_STORE_OWN;
            if (r[2].base == eVMI_ADD) r[0].entry |= VM_VVA_ADD;
            return eVMI_RUN_VVA;
        }
        if (r[1].base == eVMI_PUSH4 && IsOperator(r[2]) && HasShape(r[2], vmfast::kShapeVI)) {
            r[0].entry = r[2].base == eVMI_MOD && r[1].a != 0 && r[1].a != -1 ? VM_VCA_MODK : 0;
            return eVMI_RUN_VCA;
        }
    }
    if (left >= 2) {
        if (r[0].base == eVMI_PUSH4 && IsOperator(r[1]) && HasShape(r[1], vmfast::kShapeVI)) return eVMI_RUN_CA;
        if (IsOperator(r[0]) && r[1].base == eVMI_POPLOC) return eVMI_RUN_AP;
    }
    return r[0].base;
}

// When the record after the expression run at records[k] is the step of a counted loop whose branch
// leads back to that run, the run's store goes on to the step (eVMX_STEP), which loops to the run's
// first operator: nothing between them can change what the run's checks found. The step's bound is
// an int32 constant (eVMX_STEP) or a local (eVMX_STEP_LOCAL, the local named by the op after it).
void LoopThroughStep(const VMInstr* records, int32_t k, VMExprCode& code) {
    const VMInstr* step = records + k + records[k].entry;
    if (step->kind != eVMI_RUN_STEP || step[7].a != k || !step[7].b) return;
    const bool localBound = step->entry == (VM_STEP_COUNTER | VM_STEP_OTHER_BOUND) && step[5].base == eVMI_PUSHLOC;
    if (step->entry != VM_STEP_COUNTER && !localBound) return;
    VMExprOp* store = code.op;
    while (store->kind != eVMX_END && store->kind != eVMX_END_FIRST && store->kind != eVMX_END_READ &&
           store->kind != eVMX_END_ELEM && store->kind != eVMX_END_ELEM2)
        ++store;
    static_assert(eVMX_END_ELEM2_STEP == eVMX_END_ELEM_STEP + 1 && eVMX_END_ELEM2_STEP_LOCAL == eVMX_END_ELEM_STEP_LOCAL + 1,
                  "each element store that goes on to a step lies where the one that ends the run does");
    static_assert(eVMX_END_FIRST_STEP == eVMX_END_STEP + 1 && eVMX_END_READ_STEP == eVMX_END_STEP + 2 &&
                      eVMX_END_FIRST_STEP_LOCAL == eVMX_END_STEP_LOCAL + 1 && eVMX_END_READ_STEP_LOCAL == eVMX_END_STEP_LOCAL + 2,
                  "each store that goes on to a step lies where the one that ends the run does, counted from the first");
    if (store->kind == eVMX_END_ELEM || store->kind == eVMX_END_ELEM2) {
        store->kind = (uint8_t)((localBound ? eVMX_END_ELEM_STEP_LOCAL : eVMX_END_ELEM_STEP) + (store->kind - eVMX_END_ELEM));
    } else {
        store->kind = (uint8_t)((localBound ? eVMX_END_STEP_LOCAL : eVMX_END_STEP) +
                                (store->kind == eVMX_END_FIRST ? 1 : store->kind == eVMX_END_READ ? 2 : 0));
    }
    store[1] = VMExprOp{eVMX_STEP, 0, 0, 0, (int32_t)step->b, step->a, step[1].a, (double)step[5].a};
    if (localBound) {
        store[1].kind = eVMX_STEP_LOCAL;
        store[1].c = 0;
        store[2] = VMExprOp{eVMX_END, 0, 0, 0, (int32_t)step[5].b, step[5].a, 0, 0};
    }
}

// Numbers the locals of the inline reads and stores for the frame's cell table (VMInstr.b); answers
// how many entries of the table the records use.
int32_t NumberLocals(VMInstr* records, int32_t count) {
    int32_t ids[VM_FRAME_CELLS];
    int32_t used = 0;
    for (int32_t k = 0; k < count; ++k) {
        VMInstr& r = records[k];
        if (r.kind != eVMI_PUSHLOC && r.kind != eVMI_POPLOC && r.kind != eVMI_PUSHELEM && r.kind != eVMI_POPELEM &&
            r.kind != eVMI_PUSHELEMREF)
            continue;
        int32_t n = 0;
        while (n < used && ids[n] != r.a) ++n;
        if (n == used && used < VM_FRAME_CELLS) ids[used++] = r.a;
        r.b = n;  // VM_FRAME_CELLS when the table is full
    }
    return used;
}

// Gives each record its own kind as its base and the kind of the run starting there, if any. Answers
// the records (moved) followed by the register forms of the expression runs, each run's first
// record holding the offset of its own.
VMInstr* JoinRuns(VMInstr* records, int32_t count, int32_t* frameCells) {
    *frameCells = NumberLocals(records, count);
    for (int32_t k = 0; k < count; ++k) records[k].base = records[k].kind;
    // A conditional branch on the comparison right before it keeps the outcomes it is taken on
    // (vmfast::Outcome's bits: those of the comparison for bt, the others, NaN too, for bf), which
    // the comparison runs test (CompareBranch).
    for (int32_t k = 1; k < count; ++k)
        if (records[k - 1].base == eVMI_SET && (records[k].base == eVMI_BT || records[k].base == eVMI_BF))
            records[k].entry = (int32_t)vmfast::BranchOutcomes(records[k - 1].word, records[k].base == eVMI_BT);
    VMExprCode* codes = nullptr;
    int32_t made = 0, room = 0;
    for (int32_t k = 0; k < count; ++k) {
        VMExprCode code;
        records[k].kind = RunAt(records + k, k, count, code);
        if (records[k].kind != eVMI_RUN_EXPR) continue;
        if (made == room) {
            room = room ? room * 2 : 4;
            VMExprCode* grown = nullptr;
            try {
                grown = (VMExprCode*)MM_Alloc(sizeof(VMExprCode) * (size_t)room);
            } catch (...) {  // a failed growth may raise: the records stay the caller's
                MM_Free(codes);
                throw;
            }
            if (!grown) {
                MM_Free(codes);
                return nullptr;
            }
            if (made) memcpy(grown, codes, sizeof(VMExprCode) * (size_t)made);
            MM_Free(codes);
            codes = grown;
        }
        records[k].expr = (uint32_t)made;
        codes[made++] = code;
    }
    // (A run that ends in a test and a branch has no store to go on from.)
    for (int32_t k = 0; k < count; ++k) {
        if (records[k].kind != eVMI_RUN_EXPR) continue;
        const uint8_t last = records[k + records[k].entry - 1].base;
        if (last == eVMI_POPLOC || last == eVMI_POPELEM || last == eVMI_ELEMSTORE) LoopThroughStep(records, k, codes[records[k].expr]);
    }
    if (!made) return records;
    const size_t recordBytes = sizeof(VMInstr) * (size_t)(count + 1);
    uint8_t* joined = nullptr;
    try {
        joined = (uint8_t*)MM_Alloc(recordBytes + sizeof(VMExprCode) * (size_t)made);
    } catch (...) {
        MM_Free(codes);
        throw;
    }
    if (!joined) {
        MM_Free(codes);
        return nullptr;
    }
    memcpy(joined, records, recordBytes);
    memcpy(joined + recordBytes, codes, sizeof(VMExprCode) * (size_t)made);
    MM_Free(codes);
    MM_Free(records);
    auto* moved = (VMInstr*)joined;
    for (int32_t k = 0; k < count; ++k) {
        if (moved[k].kind != eVMI_RUN_EXPR) continue;
        moved[k].expr = (uint32_t)(recordBytes + sizeof(VMExprCode) * moved[k].expr - sizeof(VMInstr) * (size_t)k);
    }
    return moved;
}

void BuildFastHandlers(VMBuffer* b, int32_t count) {
    // Held here until the buffer takes them: a failed allocation may raise at any step.
    struct Owned {
        VMOpHandler* fast = nullptr;
        VMInstr* records = nullptr;
        ~Owned() {
            MM_Free(fast);
            MM_Free(records);
        }
    } owned;
    VMOpHandler* fast = owned.fast = (VMOpHandler*)MM_AllocZero(sizeof(VMOpHandler) * (size_t)(count + 1));
    VMInstr* records = owned.records = (VMInstr*)MM_AllocZero(sizeof(VMInstr) * (size_t)(count + 1));
    if (!fast || !records) return;  // memory ran out (reported): the buffer stays without them
    const uint8_t* words = b->m_pBuffer;
    int32_t size = b->m_size > 0 ? (b->m_size & ~3) : 0;
    int32_t ordinal = 0;
    int32_t pc = 0;
    bool loops = false;
    // Past the last call that makes the caller's locals object (a built-in's), and past the last call
    // of any kind; the script calls and calls through values past the first.
    int32_t madeFrom = 0, callsFrom = 0, tableCalls = 0;
    for (; ordinal < count; ++ordinal) {
        uint32_t w = *(const uint32_t*)(words + pc);
        const VMOpHandler h = b->m_pConvertedBuffer[ordinal];
        if ((h == DoB || h == DoBt || h == DoBf || h == DoPopEnv) && VM_BranchOffset(w) <= 0) loops = true;
        fast[ordinal] = FastForm(h, w);
        records[ordinal] = MakeRecord(b, fast[ordinal], pc, size);
        pc += (int32_t)VM_InstrLength(w);
        if (h == DoCall || h == DoCallBuiltin || h == DoCallScript) callsFrom = pc;
        if (h == DoCallBuiltin) {
            madeFrom = pc;
            tableCalls = 0;
        } else if (h == DoCall || h == DoCallScript) {
            ++tableCalls;
        }
    }
    // A script call or a call through a value out of a frame that holds stores gives the callee a
    // table of its own and takes it back on the return (some 20 instructions a call, whatever it
    // holds); the object costs some 300 once. So the stores are held before such calls too while
    // there are few of them; else only past them.
    const int32_t holdFrom = tableCalls <= 12 ? madeFrom : callsFrom;
    records[count] = VMInstr{};
    records[count].kind = eVMI_END;
    records[count].base = eVMI_END;
    records[count].offset = size;
    VMInstr* joinedRecords = JoinRuns(records, count, &b->m_frameCells);
    if (!joinedRecords) return;  // memory ran out (reported): the records are freed with the rest
    records = joinedRecords;
    owned.records = nullptr;  // joined (the old block freed) or returned as it was
    b->m_pInstrs = records;
    b->m_holdFrom = loops ? INT32_MAX : holdFrom;
    // Join runs on the plain forms; each entry keeps its own handler for jumps that land on it.
    VMOpHandler* joined = (VMOpHandler*)MM_AllocZero(sizeof(VMOpHandler) * (size_t)(count + 1));
    if (!joined) return;  // the records the buffer holds go with the undone decode
    for (int32_t k = 0; k < count; ++k) {
        joined[k] = fast[k];
        for (const Join& j : kJoins) {
            if (j.first != fast[k] || k + 1 >= count || j.second != fast[k + 1]) continue;
            if (j.third && (k + 2 >= count || j.third != fast[k + 2])) continue;
            joined[k] = j.joined;
            break;
        }
    }
    owned.fast = nullptr;
    MM_Free(fast);
    b->m_pFastBuffer = joined;
}

}  // namespace

void VMBuffer::Decode(VMBuffer* b) {
    if (!b || b->m_pConvertedBuffer) return;
    auto& cache = DecodeCache();
    SharedDecode** hit = cache.Find(b->m_pBuffer);
    // Records and the jump map are bounded by the size they were decoded for: a buffer naming the
    // same words with another size decodes its own (and keeps them to itself).
    if (hit && (*hit)->size == b->m_size) {
        SharedDecode* d = *hit;
        ++d->holders;
        b->m_pConvertedBuffer = d->converted;
        b->m_pFastBuffer = d->fast;
        b->m_pJumpBuffer = d->jumps;
        b->m_pInstrs = d->instrs;
        b->m_frameCells = d->frameCells;
        b->m_holdFrom = d->holdFrom;
        return;
    }

    const uint8_t* words = b->m_pBuffer;
    int32_t size = b->m_size > 0 ? (b->m_size & ~3) : 0;
    int32_t count = 0;
    for (int32_t pc = 0; pc + 4 <= size; pc += (int32_t)VM_InstrLength(*(const uint32_t*)(words + pc))) ++count;

    // A decode a failed allocation stopped (by raising, or with a block missing) leaves the buffer
    // undecoded, as it was, with nothing of it kept: a later run decodes it again.
    struct Undo {
        VMBuffer* b;
        bool done = false;
        ~Undo() {
            if (done) return;
            FreeArrays(b);
            b->m_pConvertedBuffer = nullptr;
            b->m_pFastBuffer = nullptr;
            b->m_pJumpBuffer = nullptr;
            b->m_pInstrs = nullptr;
        }
    } undo{b};
    b->m_pConvertedBuffer = (VMOpHandler*)MM_AllocZero(sizeof(VMOpHandler) * (size_t)(count + 1));
    size_t mapBytes = (size_t)(size / 4) * 4 + 4;
    b->m_pJumpBuffer = (int32_t*)MM_Alloc(mapBytes);
    if (!b->m_pConvertedBuffer || !b->m_pJumpBuffer) return;
    memset(b->m_pJumpBuffer, 0xFF, mapBytes);

    int32_t ordinal = 0;
    for (int32_t pc = 0; pc + 4 <= size;) {
        uint32_t w = *(const uint32_t*)(words + pc);
        uint32_t len = VM_InstrLength(w);
        b->m_pJumpBuffer[pc / 4] = ordinal;
        VMOpHandler h = pc + (int32_t)len > size ? DoMalformed : ChooseHandler(w);
        if (VM_Opcode(w) == eVM_CALL && VM_TypeA(w) == eVMT_INT && (w & VM_EXTRA_OPERAND) && pc + 8 <= size) {
            int32_t id = *(const int32_t*)(words + pc + 4);
            if (id < 100000) h = DoCallBuiltin;
            else if (id <= 500000 && id != 499999) h = DoCallScript;
        }
        // A drop of a variable under the variables catch entries left on some paths drops them too.
        if (h == DoPopNull && !VM_IsBreak(w) && VM_TypeA(w) == eVMT_VARIABLE && Code_FloorDrop(words, pc, nullptr))
            h = DoPopFloor;
        b->m_pConvertedBuffer[ordinal++] = h;
        pc += (int32_t)len;
    }
    BuildFastHandlers(b, count);
    if (!b->m_pFastBuffer || !b->m_pInstrs) return;
    undo.done = true;
    if (hit) return;
    // Not shared when no entry can be had: FreeDecoded frees an unlisted decode on its own.
    auto* d = (SharedDecode*)MM_AllocZero(sizeof(SharedDecode));
    if (!d) return;
    d->size = b->m_size;
    d->holders = 1;
    d->converted = b->m_pConvertedBuffer;
    d->fast = b->m_pFastBuffer;
    d->jumps = b->m_pJumpBuffer;
    d->instrs = b->m_pInstrs;
    d->frameCells = b->m_frameCells;
    d->holdFrom = b->m_holdFrom;
    try {
        cache.Insert(b->m_pBuffer, d);
    } catch (...) {
        MM_Free(d);
        throw;
    }
}

void VMBuffer::FreeDecoded(VMBuffer* b) {
    if (!b || !b->m_pConvertedBuffer) return;
    VM_ForgetKeptCallees();
    auto& cache = DecodeCache();
    SharedDecode** hit = cache.Find(b->m_pBuffer);
    if (hit && (*hit)->converted == b->m_pConvertedBuffer) {
        SharedDecode* d = *hit;
        if (--d->holders == 0) {
            FreeArrays(b);
            cache.Delete(b->m_pBuffer);
            MM_Free(d);
        }
    } else {
        FreeArrays(b);  // decoded for another size: never shared
    }
    b->m_pConvertedBuffer = nullptr;
    b->m_pFastBuffer = nullptr;
    b->m_pJumpBuffer = nullptr;
    b->m_pInstrs = nullptr;
    b->m_frameCells = 0;
    b->m_holdFrom = 0;
}

// ---------------------------------------------------------------------------------------------
// Debug information and line tables

const VMDebugInfoEntry* DebugInfo_Find(const VMBuffer* info, int32_t offset) {
    if (!info || !info->m_pBuffer || info->m_size < (int32_t)sizeof(VMDebugInfoEntry)) return nullptr;
    const VMDebugInfoEntry* e = (const VMDebugInfoEntry*)info->m_pBuffer;
    int32_t n = info->m_size / (int32_t)sizeof(VMDebugInfoEntry);
    if (offset < e[0].offset) return nullptr;
    int32_t lo = 0, hi = n - 1;  // last entry with offset <= the given one
    while (lo < hi) {
        int32_t mid = (lo + hi + 1) / 2;
        if (e[mid].offset <= offset) lo = mid;
        else hi = mid - 1;
    }
    return &e[lo];
}

namespace {

struct LineEntry {
    int32_t position;  // character position where the line starts (its newline, for all but the first)
    int32_t line;
    const char* fileName;
};

struct LineTable {
    LineEntry* entries;
    int32_t count;
    char** names;       // file names the "#line" directives introduced, freed with the table
    int32_t nameCount;
};

HashMap<LineKey, LineTable*>& LineCache() {
    static HashMap<LineKey, LineTable*> cache(128);
    return cache;
}

// Decodes one UTF-8 code point and returns the number of bytes it took (at least 1).
int Utf8Step(const char* p) {
    unsigned char c = (unsigned char)*p;
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    for (int i = 1; i < n; ++i)
        if (((unsigned char)p[i] & 0xC0) != 0x80) return i;
    return n;
}

LineTable* BuildLineTable(const char* text) {
    int32_t newlines = 0;
    for (const char* p = text; *p; p += Utf8Step(p))
        if (*p == '\n') ++newlines;

    LineTable* t = (LineTable*)MM_AllocZero(sizeof(LineTable));
    t->entries = (LineEntry*)MM_AllocZero(sizeof(LineEntry) * (size_t)(newlines + 2));
    t->names = (char**)MM_AllocZero(sizeof(char*) * (size_t)(newlines + 1));
    t->entries[0] = {0, 1, nullptr};
    int32_t n = 1;
    int32_t line = 1;
    const char* file = nullptr;
    int32_t pos = 0;
    for (const char* p = text; *p; p += Utf8Step(p), ++pos) {
        if (*p != '\n') continue;
        int32_t next = line + 1;
        // A "#line file number" directive renames the file and renumbers the following lines.
        // Compilers differ on whether it starts right after the newline or one character later.
        const char* d = p + 1;
        if (strncmp(d, "#line ", 6) != 0 && *d) d += Utf8Step(d);
        if (strncmp(d, "#line ", 6) == 0) {
            const char* name = d + 6;
            size_t len = strcspn(name, " \t\r\n");
            char* copy = (char*)MM_Alloc(len + 1);
            memcpy(copy, name, len);
            copy[len] = 0;
            t->names[t->nameCount++] = copy;
            file = copy;
            next = atoi(name + len);
        }
        t->entries[n++] = {pos, next, file};
        line = next;
    }
    t->entries[n++] = {0x7FFFFFFF, line + 1, file};  // closes the last range
    t->count = n;
    return t;
}

const LineTable* GetLineTable(const char* text) {
    auto& cache = LineCache();
    if (LineTable** hit = cache.Find(text)) return *hit;
    LineTable* t = BuildLineTable(text);
    cache.Insert(text, t);
    return t;
}

const LineEntry* FindLine(const LineTable* t, int32_t position) {
    int32_t lo = 0, hi = t->count - 2;  // the last entry only closes the final range
    while (lo < hi) {
        int32_t mid = (lo + hi + 1) / 2;
        if (t->entries[mid].position <= position) lo = mid;
        else hi = mid - 1;
    }
    return &t->entries[lo];
}

}  // namespace

int32_t LineInfo_Get(const VMDebugInfoEntry* entry, const char* source, char** fileName) {
    if (fileName) *fileName = nullptr;
    if (!entry || !source) return -1;
    const LineEntry* l = FindLine(GetLineTable(source), entry->position);
    if (fileName && l->fileName) {
        size_t len = strlen(l->fileName);
        *fileName = (char*)MM_Alloc(len + 1);
        if (*fileName) memcpy(*fileName, l->fileName, len + 1);
    }
    return l->line;
}

const char* SourceLine_Get(const VMDebugInfoEntry* entry, const char* source) {
    static char s_line[256];
    if (!entry || !source) return "<unknown source line>";
    // Walk to the character position by code points, back to the line start, forward to its end.
    const char* p = source;
    for (int32_t i = 0; i < entry->position && *p; ++i) p += Utf8Step(p);
    const char* start = p;
    while (start > source && start[-1] != '\n') --start;
    if (*start == '\n') ++start;
    size_t len = strcspn(start, "\r\n");
    if (len > sizeof(s_line) - 1) len = sizeof(s_line) - 1;
    memcpy(s_line, start, len);
    s_line[len] = 0;
    return s_line;
}

void LineInfo_FreeAll() {
    auto& cache = LineCache();
    for (auto& e : cache) {
        LineTable* t = e.value;
        for (int32_t i = 0; i < t->nameCount; ++i) MM_Free(t->names[i]);
        MM_Free(t->names);
        MM_Free(t->entries);
        MM_Free(t);
    }
    cache = HashMap<LineKey, LineTable*>(128);
}
