// Bytecode of one code entry: the instruction format, the opcode table, the one-time pre-decoding
// into handler arrays (shared between entries with the same words) and the debug line tables.
#pragma once
#include <cstddef>
#include <cstdint>

struct VMExec;

// Every handler has this one shape: (instruction word, VM stack pointer, pointer to the word after
// the instruction, context) -> new stack pointer. The stack grows downward; sp addresses the top slot.
using VMOpHandler = uint8_t* (*)(uint32_t word, uint8_t* sp, uint8_t* operand, VMExec* vm);

// ---------------------------------------------------------------------------------------------
// Instruction word (32 bits, little-endian; bit 0 least significant)
//
//   bits 31-24 | opcode byte: bits 24-28 opcode index (table below), 0xFF marks a break
//   bit  30    | an extra operand of type A follows the word (size by type, table below)
//   bits 23-20 | type B: slot type of the second operand (below the top) / target of a conversion
//   bits 19-16 | type A: slot type of the top operand / source of a conversion / type of the operand
//   bits 15-8  | mode (bits 8-11): 0 typed, else dynamic semantics; comparison kind of DoSet
//   bits 15-0  | 16-bit immediate: instance selector, call argument count, DoPushI value,
//              | break sub-code (signed), DoDup counts
//   bits 22-0  | branch offset of DoB/DoBt/DoBf/DoPushEnv/DoPopEnv: signed, in words, relative
//              | to the instruction's own position
//
// Slot types (type A / type B), their width on the VM stack and the extra operand's size:
//   type | slot                          | stack bytes | operand bytes
//   0    | double                        | 8           | 8
//   1    | float                         | 4           | 4
//   2    | int32                         | 4           | 4
//   3    | int64                         | 8           | 8
//   4    | bool (int32 0/1)              | 4           | 4
//   5    | variable (a whole RValue)     | 16          | 4 (variable reference)
//   6    | string (SharedString*)        | 8           | 4 (string-table index)
//   7    | debugger condition string     | -           | 4 (push only)
//   8-14 | none                          | 0           | 0
//   15   | 16-bit immediate              | 0           | 0
//   (9 is "undefined" in the dynamic modes and takes no stack bytes)
//
// Opcodes (index: handler):
//    0 DoPush       8 DoMul     16 DoXor   24 DoBf
//    1 DoPushLoc    9 DoDiv     17 DoNeg   25 DoCall
//    2 DoPushGlb   10 DoRem     18 DoNot   26 DoPushEnv
//    3 DoPushBuiltin 11 DoMod   19 DoShl   27 DoPopEnv
//    4 DoPushI     12 DoAdd     20 DoShr   28 DoRet
//    5 DoPop       13 DoSub     21 DoSet   29 DoExit
//    6 DoDup       14 DoAnd     22 DoB     30 DoPopNull
//    7 DoConv      15 DoOr      23 DoBt    31 DoPopNull (0xFF byte: DoBreak)
// ---------------------------------------------------------------------------------------------

enum VMOpcode : uint32_t {
    eVM_PUSH = 0, eVM_PUSHLOC, eVM_PUSHGLB, eVM_PUSHBUILTIN, eVM_PUSHI, eVM_POP, eVM_DUP, eVM_CONV,
    eVM_MUL, eVM_DIV, eVM_REM, eVM_MOD, eVM_ADD, eVM_SUB, eVM_AND, eVM_OR,
    eVM_XOR, eVM_NEG, eVM_NOT, eVM_SHL, eVM_SHR, eVM_SET, eVM_B, eVM_BT,
    eVM_BF, eVM_CALL, eVM_PUSHENV, eVM_POPENV, eVM_RET, eVM_EXIT, eVM_POPNULL, eVM_POPNULL2,
};

enum VMSlotType : uint32_t {
    eVMT_DOUBLE = 0, eVMT_FLOAT = 1, eVMT_INT = 2, eVMT_LONG = 3, eVMT_BOOL = 4,
    eVMT_VARIABLE = 5, eVMT_STRING = 6, eVMT_DEBUGSTRING = 7, eVMT_DELETE = 8, eVMT_UNDEFINED = 9,
    eVMT_IMMEDIATE = 15,
};

constexpr uint32_t VM_EXTRA_OPERAND = 0x40000000u;
constexpr uint32_t VM_BREAK_BYTE = 0xFFu;

inline uint32_t VM_Opcode(uint32_t w) { return (w >> 24) & 0x1F; }
inline uint32_t VM_TypeA(uint32_t w) { return (w >> 16) & 0xF; }
inline uint32_t VM_TypeB(uint32_t w) { return (w >> 20) & 0xF; }
inline uint32_t VM_Mode(uint32_t w) { return (w >> 8) & 0xF; }
inline int32_t VM_Immediate(uint32_t w) { return (int16_t)(w & 0xFFFF); }
inline int32_t VM_BranchOffset(uint32_t w) { return (int32_t)(w << 9) >> 9; }
inline bool VM_IsBreak(uint32_t w) { return (w >> 24) == VM_BREAK_BYTE; }

// Size of the extra operand by type A, and width of each slot type on the VM stack.
extern const uint8_t g_VMOperandSize[16];
extern const uint8_t g_VMSlotWidth[16];

// Length in bytes of the instruction that starts with this word.
inline uint32_t VM_InstrLength(uint32_t w) {
    return 4u + ((w & VM_EXTRA_OPERAND) ? g_VMOperandSize[VM_TypeA(w)] : 0u);
}

// The opcode table, indexed by bits 24-28 (the debugger-aware loop dispatches through it).
extern const VMOpHandler g_VMOpTable[32];

// What the threaded loop runs: one record per instruction, made when the code is first decoded.
// Kinds other than generic are run inline by the loop while their operands have the shapes it
// knows (plain values, reals, int32 slots, a branch inside the code); any other case, and every
// generic instruction, goes to the handler with the context brought up to date first.
enum VMInstrKind : uint8_t {
    eVMI_GENERIC = 0,
    eVMI_END,      // past the last instruction (the record after it)
    eVMI_PUSH4,    // a 4-byte constant slot (a)
    eVMI_PUSH8,    // an 8-byte constant slot (the bits of b)
    eVMI_PUSHLOC,  // local a (b: its entry in the frame's cell table)
    eVMI_PUSHARG,  // argument a of the running call
    eVMI_POPLOC,   // a value stored whole into local a (b: its entry in the frame's cell table)
    eVMI_CONVIV,   // int32 -> real variable
    eVMI_ADD, eVMI_SUB, eVMI_MUL, eVMI_DIV, eVMI_MOD,
    eVMI_SET,      // a typed comparison
    eVMI_B, eVMI_BT, eVMI_BF,  // to the instruction of ordinal a; b is 1 for a backward branch
    // Runs of the kinds above joined at decode time: the record of a run's first instruction carries
    // the run's kind, the records after it stay as they are (a branch may land on them). A value is
    // a local or an argument (PUSHLOC, PUSHARG), a constant an int32 PUSH4, an operator one of
    // ADD..MOD with the shape the run needs (checked when the run is made).
    eVMI_RUN_VVA,   // value; value; operator on two variables (and the store into a local after it: VM_VVA_STORE*)
    eVMI_RUN_VCA,   // value; constant; operator on a variable and an int32
    eVMI_RUN_VCAP,  // value; constant; operator; store into a local
    eVMI_RUN_VCSB,  // value; constant; comparison; conditional branch
    eVMI_RUN_CA,    // constant; operator on a variable and an int32
    eVMI_RUN_AP,    // operator; store into a local
    // Calls and returns that need no locals object, constructor or padding enter and leave frames
    // inline; member reads and stores of self (and reads of a struct on top) go through the kept cells.
    eVMI_CALLSCRIPT,  // call of script a (its index) with the count in the word
    eVMI_CALLVALUE,   // call through a function value with a arguments
    eVMI_RETVALUE,    // return of the variable on top
    eVMI_EXIT,        // return of undefined
    eVMI_POPZ,        // a variable dropped
    eVMI_PUSHMEMBER,  // member a of self (b = -1) or of the struct on top (b = -9) pushed
    eVMI_POPMEMBER,   // a variable stored whole into member a of self (b = -1) or of the struct on top (b = -9)
    // An element of the array in local a read (a plain value or a struct) or stored, the int32 index on
    // top (b: the local's entry in the frame's cell table).
    eVMI_PUSHELEM,
    eVMI_POPELEM,
    eVMI_CONVVI,  // variable -> int32 in typed mode
    // A whole expression of values, int32 constants and operators (each constant the right operand
    // of the operator that follows it, every other operand a variable) stored into a local: entry
    // holds the number of records from the first to the store. Its values never stand deeper than
    // VM_EXPR_DEPTH on the stack.
    eVMI_RUN_EXPR,
    // A RUN_VCAP whose store is the local the RUN_VCSB right after it reads (the step and the test of
    // a counted loop): the comparison takes the value just stored.
    eVMI_RUN_STEP,
    // A read of member a of self, a value or an int32 constant, an operator and a store into the same
    // member (self.x += v): the member's cell, found once, serves the read and the store.
    eVMI_RUN_MEMBER,
    // A method called on the struct a local holds (pushloc c; pushloc c; push.v stacktop.m; call.v):
    // the function and self slots are never written, the frame takes their place at once.
    eVMI_RUN_METHOD,
    // The variable on top duplicated (dup.v 0: a switch keeps its subject for the next case).
    eVMI_DUPV,
    // dup.v 0; an int32 constant; a comparison; a conditional branch: a switch's test of one case, the
    // subject left on top as it was.
    eVMI_RUN_DUPTEST,
    // Comparisons feeding a conditional branch, beside RUN_VCSB (whose value may also be a member of
    // self, as may these): value; value; comparison of two variables; branch. Value; double constant
    // (PUSH8); comparison; branch. And an int32 or a double constant or a value compared with the
    // variable already on top (an operator's result); branch.
    eVMI_RUN_VVSB,
    eVMI_RUN_VDSB,
    eVMI_RUN_CSB,
    eVMI_CONVDV,  // double -> real variable
    eVMI_PUSHGLOBAL,  // global variable a pushed
    // An element read out of the array value below the int32 index on top (break -2): a row of a
    // nested array read by the element read before it, or any other array value on the stack.
    eVMI_ELEMREAD,
    // A nested store's two steps: the element of the array in local a (b: the local's entry in the
    // frame's cell table) at the int32 index on top, pushed as a reference for a store into it (a write
    // access); and a value stored at the index on top into the array such a reference names (break -3).
    eVMI_PUSHELEMREF,
    eVMI_ELEMSTORE,
    // An index read from a value and converted (value; conv.v.i) for the element read after it: of the
    // array in a local (PUSHELEM) or of the array value below (ELEMREAD).
    eVMI_RUN_INDEX,
    eVMI_RUN_INDEXREAD,
    // The end of a with-block's body that goes on to the next instance of its list (not a leave):
    // back to the body's first record, of ordinal a.
    eVMI_POPENV,
    // The index of a nested store's two steps read from a value and converted (value; conv.v.i): for
    // the write access to the element of the array in a local (PUSHELEMREF), and for the store
    // through the reference below it (ELEMSTORE).
    eVMI_RUN_INDEXREF,
    eVMI_RUN_INDEXSTORE,
    // The index of an element store into the array in a local (POPELEM) read from a value and
    // converted (value; conv.v.i): the value on top stored with no index pushed.
    eVMI_RUN_INDEXPOP,
    eVMI_CALLBUILTIN,  // call of built-in a (its index in the table) with the count in the word
    // A value (as RUN_VCSB reads one), an int32 constant, an operator on them, an int32 constant, a
    // comparison of the two and a conditional branch on it: the test of an if on a remainder or a
    // sum (i % 3 == 0), decided without the stack.
    eVMI_RUN_VCACSB,
    eVMI_KIND_COUNT
};

// The locals a code reads and stores inline are numbered in the order they first appear, up to
// VM_FRAME_CELLS; the threaded loop keeps their cells by that number while the frame runs. Locals
// past the table share the entry VM_FRAME_CELLS, which is never filled.
constexpr int32_t VM_FRAME_CELLS = 32;
constexpr int32_t VM_EXPR_DEPTH = 8;

struct VMInstr {
    uint8_t kind;        // what the loop dispatches on: the instruction's own kind or its run's
    uint8_t base;        // the instruction's own kind (a run that cannot go inline goes on with it)
    uint16_t length;     // bytes of the instruction
    int32_t offset;      // byte offset of the instruction in the code
    uint32_t word;
    int32_t a;
    // A direct script call keeps its callee (the code in b, the ordinal of its first record in
    // entry) once it has found it fit for an inline entry; the keep holds while g_VMScriptEpoch
    // equals epoch (0: nothing kept). The loop fills these in records it otherwise only reads.
    // An expression run's first record keeps its register form in expr: the byte offset of its
    // VMExprCode (VM_Fast.h) from the record.
    union {
        uint32_t epoch;
        uint32_t expr;
    };
    // An expression run's first record: the records in the run (store included). A step's (RUN_VCAP,
    // RUN_STEP): what the decoder found of it (the VM_STEP_ bits, VM_Fast.h).
    int32_t entry;
    int64_t b;
    VMOpHandler handler; // the instruction's own handler (never a joined run)
};

// Moves on (never to 0) whenever a script's code could stop being what a kept callee names: code
// records made or destroyed, decoded instructions freed, the script look-up replaced.
extern uint32_t g_VMScriptEpoch;
void VM_ForgetKeptCallees();

// Bytecode of a code entry and its pre-decoded form.
struct VMBuffer {
    int32_t m_size = 0;              // byte length of the instructions
    uint16_t m_numLocals = 0;
    uint16_t m_numArgs = 0;          // the entry's 16-bit argument field (count and flags)
    uint8_t* m_pBuffer = nullptr;    // the instruction words
    VMOpHandler* m_pConvertedBuffer = nullptr;  // one handler per instruction + a final null
    // What the fast loop dispatches through: the handlers above with the plain-value forms of the
    // local and argument accesses, and runs of two or three instructions joined into one call.
    VMOpHandler* m_pFastBuffer = nullptr;
    int32_t* m_pJumpBuffer = nullptr;           // per 4 bytes: ordinal of the instruction there, or -1
    VMInstr* m_pInstrs = nullptr;               // one record per instruction + the end record
    int32_t m_frameCells = 0;                   // entries of the frame's cell table the records use
    // Where a frame of this code entered without its locals object may hold its plain stores beside
    // the context (the threaded loop's stores at this offset or past it): past the code's last call
    // of a built-in, which makes the object first (holding them would only add the move); past its
    // last call of any kind when its script calls, each of which gives the callee a table of held
    // stores and takes it back, would cost more than the object; and nowhere in code that branches
    // back (a loop, or a with-block's next turn), whose joined runs use the object's cells and whose
    // records may run many times over.
    int32_t m_holdFrom = 0;
    bool m_ownsWords = false;        // words were allocated for us (not inside the loaded package)

    VMBuffer() = default;
    ~VMBuffer();
    VMBuffer(const VMBuffer&) = delete;
    VMBuffer& operator=(const VMBuffer&) = delete;

    static void Decode(VMBuffer* buffer);
    static void FreeDecoded(VMBuffer* buffer);
};

// Number of buffers in the decode cache (for tests and statistics).
int32_t VMBuffer_CacheCount();

// Debug information: {byte offset of an instruction, character position in the source}, ascending.
struct VMDebugInfoEntry {
    int32_t offset;
    int32_t position;
};
// The debug information of a code entry is a VMBuffer whose words are VMDebugInfoEntry records.
const VMDebugInfoEntry* DebugInfo_Find(const VMBuffer* debugInfo, int32_t offset);
// Line number of the entry's position in the source (-1 for no entry). When fileName is given and
// the line carries a "#line" file name, *fileName receives a copy the caller frees with MM_Free.
int32_t LineInfo_Get(const VMDebugInfoEntry* entry, const char* source, char** fileName);
// The source line holding the entry's position, in one static buffer overwritten by the next call.
const char* SourceLine_Get(const VMDebugInfoEntry* entry, const char* source);
// Releases the cached line tables (end of program).
void LineInfo_FreeAll();
