// The VSL interpreter: execution contexts, frame headers, the pooled growing VM stacks, the fast and
// the debugger-aware loops, script frames and returns, and the declarations of every opcode handler.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Files/Code/VMBuffer.h"
#include "Platform/RValue.h"
#include "Platform/ScriptObject.h"
#include "Platform/ScriptSemantics.h"

class CCode;
class CInstance;
class CScriptObject;

// ---------------------------------------------------------------------------------------------
// Stack layout
//
// A context's VM stack grows downward from its end. VM_Execute lays the argument values (16 bytes
// each, argument 0 lowest) just below the top and the first frame header below them; script calls
// push further headers below their arguments. Positions that must survive a growth of the stack
// (frame links, argument arrays, try records) are kept as distances from the stack's end.

constexpr uint32_t VM_FRAME_MAGIC = 0xAABBCCDDu;
constexpr int32_t VM_STACK_INITIAL = 0x4000;     // bytes of a pool stack a context starts with
constexpr int32_t VM_STACK_GROWTH = 0x4000;      // each growth adds this much
constexpr int32_t VM_STACK_MARGIN = 1024;        // grow when sp comes this close to the base
// A runaway recursion stops at g_VMStackLimit bytes of VM stack (default VM_STACK_MAX) with a
// script error instead of exhausting memory. Growth copies the stack, so the limit is kept modest.
constexpr int32_t VM_STACK_MAX = 8 * 1024 * 1024;
// Script run from native code inside script run from native code ... (callbacks of built-ins,
// toString, method_call) nests native frames: at most g_VMNestingLimit (default VM_NESTING_MAX)
// VM_Execute calls run one inside another.
constexpr int32_t VM_NESTING_MAX = 256;

// One active try block (made by the try hook, linked from the frame that runs it).
struct VMTryRecord {
    VMTryRecord* pPrev;
    CInstance* pSelf;
    CInstance* pOther;
    // Distance from the stack's end of the hook's arguments (the two offsets). Resuming writes the
    // exception just below them; the try block's own stack ends above them (stackPos - 32).
    int32_t stackPos;
    int32_t catchPC;     // -1 none
    int32_t finallyPC;   // -1 none
    int32_t argc;
    int32_t argsPos;     // distance from the stack's end of the argument array
    bool inCatch;        // its catch block is running; @@finish_catch@@ ends the record
};

// Frame header, immediately below a frame's arguments (rounded down to 16 bytes). The saved
// pointers lie in the order of the context's fields they come from (VMExec), so that a call and a
// return move them in wide copies. The caller's code name, debug information and source text are
// those of its code (Name, DebugInfo, Source).
struct VMFrame {
    uint32_t magic;
    int32_t savedPC;
    int32_t savedArgc;
    int32_t prevFrame;        // distance from the stack's end; -1 for a context's first frame
    int32_t savedLocalsSupplied;
    int32_t savedArgs;        // distance from the stack's end of the caller's argument array
    // The ordinal of the caller's record the return resumes at, plus one; 0 when not known (it is
    // then found from savedPC). Only the threaded loop's inline calls know it.
    int32_t resumeOrdinal;
    CScriptObject* pLocals;
    CInstance* pSelf;
    CInstance* pOther;
    CCode* pCode;             // null marks a context's first frame
    VMBuffer* pBuffer;
    VMTryRecord* pTry;
    CScriptObject* pSelfPrototype;
    uint64_t savedLocalsUse;  // the caller's VMExec.localsUse
    // The profiler's open sections when the frame began, -1 when it was entered unprofiled: the
    // frame closes down to it however it is left (a return, or an unwinding throw whose built-in's
    // section is still on top).
    int32_t profileDepth;
    // When the caller held stores for its locals object still to be made (VMExec.pHeld) as it made
    // this call: the place of the table given to this frame in the shared stack, plus one (the table
    // names the caller's); 0 when it held none. The return gives the caller its table back.
    int32_t heldTable;
    // Unused room that keeps the header at its size (the stack's margins, and so the depth a
    // recursion reaches before the stack grows or overflows, count on it).
    void* reserved[1];

    const char* Name() const;         // null for a context's first frame
    VMBuffer* DebugInfo() const;
    const char* Source() const;
};
constexpr int32_t VM_FRAME_SIZE = (int32_t)((sizeof(VMFrame) + 15) & ~(size_t)15);
static_assert(VM_FRAME_SIZE == 112, "frames keep their size: the stack margins count on it");

// One entry of a context's local-cell cache: the member cell that holds a local of a locals object,
// by (use of the object, variable id). Locals are user variables (ids from 100000), so without it
// every local read or store of a loop is a member-map search. Entries stay valid across calls and
// returns (a caller's locals object and its cells outlive its callees); they go, all at once, when
// the epoch moves on (the table's key, VMExec.localCellsEpoch).
struct VMLocalCell {
    uint64_t use;  // the VMExec.localsUse of the frame that found the cell
    int32_t id;
    RValue* cell;
};
// Moves on whenever a member cell could go: a member removed from any object, a supplied locals
// object freed. Never 0 (the mark of an empty entry).
extern uint32_t g_VMLocalEpoch;
// Numbers every time a locals object comes into use by a frame (made for it or supplied), never
// twice (64 bits do not wrap): cached cells are keyed by this number rather than by the object's
// address, which a locals object made after a freed one may reuse. So a callee's locals object,
// made and freed, leaves its caller's cached cells valid. A frame's own locals object taken back
// from the pool with every cell where its last frame left it (the same slot count, the member map
// kept) comes back with that frame's number: each cell cached under it is still the cell of its
// id in that object, now unset.
extern uint64_t g_VMLocalsUses;
constexpr int32_t VM_LOCAL_CELLS = 16;
// Direct-mapped by the id and the use, so that the same local of a recursion's frames (one id, a use
// each) falls in different entries.
inline int32_t VM_LocalCellEntry(int32_t id, uint64_t use) { return (int32_t)((uint32_t)id + (uint32_t)use) & (VM_LOCAL_CELLS - 1); }

// The local stores of a frame entered without its locals object that the threaded loop keeps beside
// the context (VMExec.pHeld) rather than make the object for them.
constexpr int32_t VM_PENDING_VALUES = 8;
static_assert(VM_PENDING_VALUES <= 32, "the held stores are bits of one 32-bit mask");
static_assert(VM_PENDING_VALUES <= VM_FRAME_CELLS, "a held store is numbered as its frame cell");

// A table of held stores: the plain values, by their number (VMInstr.b), their locals' ids, and
// the numbers as first stored (the object's cells are made in that order when it is made). Which
// entries are set is the context's pendingMask.
struct VMHeldStores {
    int32_t ids[VM_PENDING_VALUES];
    uint8_t order[VM_PENDING_VALUES];
    RValue values[VM_PENDING_VALUES];
    // A table given to a callee whose caller holds stores in another: that table and its mask, the
    // caller's again when the callee returns.
    VMHeldStores* pCaller;
    uint32_t callerMask;
};

// Execution context: one per VM_Execute, living in its native stack frame.
struct VMExec {
    VMExec* pChild;
    VMExec* pParent;
    uint8_t* pStack;            // base (lowest address) of this context's VM stack block
    int32_t localsSupplied;     // 1: the current frame's locals belong to someone else
    CScriptObject* pLocals;
    uint64_t localsUse;         // the current frame's use of pLocals (g_VMLocalsUses), when it has one
    CInstance* pSelf;
    CInstance* pOther;
    CCode* pCode;
    RValue* pArgs;
    int32_t argc;
    uint8_t* pWords;            // instruction words of the current code
    uint8_t* pFrame;            // current frame header
    VMBuffer* pBuffer;
    int32_t stackSize;          // bytes
    int32_t pc;                 // byte offset of the next instruction
    int32_t nextOrdinal;        // index of the next handler in the pre-decoded array
    int32_t callDepth;          // script frames above the context's first frame
    int32_t firstCallPos;       // while callDepth > 0: the oldest script frame (ToPos), where the
                                // context's first code called (an error's action number reads it)
    int32_t codeSize;
    int32_t curOffset;          // offset of the instruction being executed
    VMOpHandler* pHandlers;
    int32_t* pJumpMap;
    const VMInstr* pInstrs;     // the threaded loop's records of the current code
    bool abandoned;             // the code was ended by an error: it leaves no result
    // The local-cell table holds entries of this epoch (g_VMLocalEpoch) alone: any other value (0 in
    // a new context, whose table is left as the native stack had it) makes the next miss clear it.
    // So a call from native code pays nothing for a table most such calls never use.
    uint32_t localCellsEpoch;
    VMLocalCell localCells[VM_LOCAL_CELLS];
    // The threaded loop's cells of the current frame's locals, by their number in the code's records
    // (VMInstr.b): valid for these records, this locals object and this epoch, which the loop checks
    // whenever it comes back from out-of-line work (nothing it runs inline can change them).
    RValue* frameCells[VM_FRAME_CELLS + 1];
    const VMInstr* frameCellsCode;
    uint64_t frameCellsUse;
    uint32_t frameCellsEpoch;
    // The plain values the current frame stored while its locals object was still to be made (the
    // threaded loop's stores by the first VM_PENDING_VALUES numbers of the frame cell table): the
    // entries of pHeld that pendingMask names. They belong to the frame at pendingFrame alone, while
    // it runs with its object pending: a frame entered pending or left empties them; a frame that
    // calls out while it holds some keeps them in its table and gives the callee a table of its own
    // when an inline record makes the call (the callee's return gives the caller's back), and has its
    // object made first for any other call; anything but the loop's inline records finds them in the
    // object. They hold nothing to release and nothing the collector marks (no accessor).
    uint32_t pendingMask;
    // The tables given to callees (a stack shared by the nested contexts) held this many when the
    // context began: its own lie above.
    int32_t heldTablesBase;
    uint8_t* pendingFrame;
    VMHeldStores* pHeld;   // the current frame's table: heldFirst, or one of the shared stack
    VMHeldStores heldFirst;
    // For the release of abandoned frames: sp as the running instruction received it, and, once an
    // error has left frames of this context, the end of the arguments of the frame left last.
    uint8_t* pInstrSp;
    uint8_t* pLeftArgsEnd;
    // Tells this context from any that ran before it at the same address: the owner of a pending
    // exception names its context by this number.
    uint64_t serial;

    // The current code's name, debug information and source text (null without code).
    const char* Name() const;
    VMBuffer* DebugInfo() const;
    const char* Source() const;

    uint8_t* StackEnd() const { return pStack + stackSize; }
    int32_t ToPos(const void* p) const { return (int32_t)(StackEnd() - (const uint8_t*)p); }
    uint8_t* FromPos(int32_t pos) const { return StackEnd() - pos; }
};

// The unwinding request a throw leaves for the loops: which context resumes, where, with what.
struct VMUnwind {
    bool active;
    VMExec* pTarget;
    int32_t stackPos;   // the try record's: distance from the target's stack end of the hook's arguments
    int32_t argc;
    RValue* pArgs;
};

// ---- Program-wide interpreter state ----
extern VMExec* g_pCurrentExec;
extern RValue* g_pArgumentArray;   // what the running code reads as its arguments
extern int32_t g_ArgumentCount;
extern CInstance* g_pCurrentSelf;
extern int64_t g_CurrentArrayOwner;
// The running self changes (a call, its return, a with-block's instance): built-ins read it, and an
// array first stored or written from here on belongs to it, so that another self's write copies it.
inline void VM_SetCurrentSelf(CInstance* self) {
    g_pCurrentSelf = self;
    g_CurrentArrayOwner = static_cast<int64_t>(reinterpret_cast<uintptr_t>(self));
}
extern VMUnwind g_VMUnwind;
// Thrown through native code when script it ran (an argument's toString, a callback) threw and the
// unwinding to a script handler has already begun: the native code stops where it is, and the
// native call that the interpreter made ends as if it had returned into the unwinding. Anything that
// would raise a second error meanwhile throws this instead: the first throw is the one handled.
struct VMUnwinding {};
// Throws VMUnwinding when a throw is being unwound.
inline void VM_StopIfUnwinding() {
    if (g_VMUnwind.active) throw VMUnwinding{};
}
// After a conversion that may run script (a struct's valueOf or toString): when that script threw,
// releases what the conversion made and stops whatever asked for it.
inline void VM_StopIfConversionThrew(int result, RValue* converted) {
    if (result == JS_THROWING || g_VMUnwind.active) {
        RValue_Free(converted);
        throw VMUnwinding{};
    }
}
extern RValue g_VMException;       // the exception being thrown or caught
// An exception is pending while the finally block the unwinding resumed in runs: the block's frame
// holds it, and alone rethrows it (at @@finish_finally@@); a function the block calls has its own.
// A catch takes the exception at once. Every finally block holds an entry while it runs: its
// exception, or an empty mark when its try or catch block ended without one, so that a try
// statement nested inside the block ends with its own entry. A frame that is left otherwise than by
// unwinding (return, exit, its code's end) ends what it holds, as a jump out of a finally block
// completes the statement; a throw out of the block ends it too, and so does the same try statement
// beginning again (a jump out of its finally block within a loop), or the end of a finally block the
// left one ran inside (a jump out of a finally block nested in another).
// The end of a finally block: the current frame's latest entry goes (after the entries above its own
// of blocks left by a jump); when it holds an exception, that becomes the current exception and the
// result is true.
bool VM_TakeHeldException();
// At game end: the last exception thrown (a root of the collector until the next throw) and any
// still held are let go, so that the final collections free what they held.
void VM_ForgetException();
extern bool& g_VMTraceScripts;     // print "script = %s" / "script call = %s"
extern bool& g_VMDebuggerAttached;  // run the debugger-aware loop
// What sends a backward branch or a call through its handler, one byte each in one word, so the
// threaded loop tests them all with one load: a debugger attached, breakpoint words patched into
// code (the names above and in VM_Break.h are these bytes), a step budget being counted, the trace
// of script calls, the profiler timing script calls (its active flag is this byte).
struct alignas(8) VMWatch {
    bool debugger;
    bool breakpoints;
    bool budget;
    bool trace;
    bool profiler;
    bool unused[3];
};
extern VMWatch g_VMWatch;
inline uint64_t VM_WatchWord() {
    uint64_t w;
    memcpy(&w, &g_VMWatch, sizeof w);
    return w;
}
// Only the debugger and the breakpoints: what a return, which takes no step and prints nothing, obeys.
inline uint16_t VM_DebugWatchWord() {
    uint16_t w;
    memcpy(&w, &g_VMWatch, sizeof w);
    return w;
}
// Run the plain loop (one handler call per instruction or joined run) instead of the threaded one:
// for A/B runs and for the tests that compare the two. Set from VANTLE_PLAIN_LOOP=1 at start.
extern bool g_VMPlainLoop;
extern double g_VMEpsilon;         // tolerance of the typed comparisons (math_set_epsilon)
extern int32_t g_VMStackLimit;     // largest VM stack of one context, in bytes
extern int32_t g_VMNestingLimit;   // most VM_Execute calls running one inside another

// Step state written by the debugger link: mode -1 none, 0 into, 1 over, 2 out.
struct VMStepState {
    int32_t mode;
    const char* source;
    int32_t line;
    int32_t depth;
    bool breakNow;
};
extern VMStepState g_VMStep;

// ---- Entry points ----
// Runs a code entry to its end for self and other. result receives the value the code leaves (may
// be null). locals may be null (a new "Locals" object is made and destroyed at the end). Arguments
// the code assigns to are copied back into args.
void VM_Execute(CCode* code, CInstance* self, CInstance* other, RValue* result, CScriptObject* locals,
                int32_t argc, RValue* args);
// The same for a script method's code called from native code: code that needs no locals object
// runs without one (none is made when locals is null), as a call from script runs it.
void VM_ExecuteMethod(CCode* code, CInstance* self, CInstance* other, RValue* result, CScriptObject* locals,
                      int32_t argc, RValue* args);
void VM_ExecFast(VMExec* vm, RValue* result);
void VM_ExecDebug(VMExec* vm, RValue* result, bool freeSuppliedLocals);
// A "Locals" object of slotCount slots, every one unset (from the pool of returned frames' locals
// when it holds one), and the end of one: destroyed, or kept in that pool when only its frame
// could have reached it. VM_EmptyLocalsPool frees what the pool keeps.
CScriptObject* VM_NewLocals(int32_t slotCount);
// The same for a frame that owns it and frees it when it goes (VM_FreeLocals): not entered in the
// collector's table, which no collection reads while a frame runs. VM_UnlistedLocalsCount gives how
// many such objects are in use (the statistics count them as objects of the current generation),
// a frame the threaded loop entered without making its own yet counted as having it.
CScriptObject* VM_NewFrameLocals(int32_t slotCount);
// The same with the use the frame's cells are cached under (g_VMLocalsUses), and the end of such a
// frame's object under the use it ran with.
CScriptObject* VM_NewFrameLocals(int32_t slotCount, uint64_t* use);
void VM_FreeFrameLocals(CScriptObject* locals, uint64_t use);
int32_t VM_UnlistedLocalsCount();
// The slot count of the locals object a call of this code through a method value gets: the
// package's largest local count when it names one, else the code's own.
int32_t VM_MethodLocalCount(const CCode* code);
void VM_FreeLocals(CScriptObject* locals);
void VM_EmptyLocalsPool();
// Frees the try records kept for the next try statements (at the game's end).
void VM_EmptyTryPool();
void VM_Init();
void VM_Free();

// Whether a frame's locals object takes local reads and stores: its slot count decides, never whether
// a slot array is there (a kept locals object taken back for code counting no locals keeps the array
// of its last call; a fresh one has none, and both must drop the store). The pointer is tested too
// for a slot array that could not be allocated.
inline bool VM_HasLocalSlots(const CScriptObject* locals) {
    return locals && locals->slotCount != 0 && locals->slots;
}

// The cell of local 'id' in the context's current locals object (which must be set): its slot when
// the id falls in the slot array, else its member cell, made when absent and create is set; null
// when absent. Found through the context's cache.
RValue* VM_LocalCellMiss(VMExec* vm, int32_t id, bool create);
inline RValue* VM_LocalCell(VMExec* vm, int32_t id, bool create) {
    CScriptObject* locals = vm->pLocals;
    if ((uint32_t)id < locals->slotCount && locals->slots) return &locals->slots[id];
    const VMLocalCell& e = vm->localCells[VM_LocalCellEntry(id, vm->localsUse)];
    if (vm->localCellsEpoch == g_VMLocalEpoch && e.id == id && e.use == vm->localsUse) return e.cell;
    return VM_LocalCellMiss(vm, id, create);
}
// Forgets the cached cells of every running context: called wherever a member cell is removed
// from an object's member map (the cell goes back to the pool), and wherever a supplied locals
// object is freed.
void VM_ForgetAllLocalCells();
inline void VM_ForgetLocalCells(VMExec*) { VM_ForgetAllLocalCells(); }

// Makes room for 'bytes' more below sp, growing the stack when the margin would be crossed.
// Returns the (possibly moved) sp; every other pointer into the stack must be re-derived after it.
uint8_t* VM_StackGrow(VMExec* vm, uint8_t* sp, int32_t bytes);
inline uint8_t* VM_StackReserve(VMExec* vm, uint8_t* sp, int32_t bytes) {
    if (sp - vm->pStack >= (ptrdiff_t)bytes + VM_STACK_MARGIN) return sp;
    return VM_StackGrow(vm, sp, bytes);
}
// The same for a call about to use its argc arguments at args: when the stack cannot grow, the
// arguments (the call's own operands, which an unwinding leaves to it) are released before the error
// leaves.
uint8_t* VM_StackReserveForCall(VMExec* vm, uint8_t* sp, int32_t bytes, uint8_t* args, int32_t argc);

// Script calls: builds a frame below the arguments at sp and switches the context to the code.
uint8_t* VM_CallScript(CCode* code, int32_t argc, uint8_t* sp, VMExec* vm, CScriptObject* locals);
// Leaves the current script frame (restores the caller) without placing a value; returns the sp
// just above where the callee's arguments ended, minus 16 (the slot a returned value goes to).
uint8_t* VM_LeaveFrame(VMExec* vm);

// The release of what a frame holds on its operand stack when an error abandons it. The frame's
// code (a buffer whose code starts at 'start') stands at the instruction at 'offset' (the code's size:
// where it runs off its end); the counted
// values below that instruction's own operands are released (strings and variables) and their
// slots cleared, the slots at and above keepFrom excepted (null: all). The slot layout comes from
// the bytecode's types and must fill the region exactly: spBefore (the sp the instruction received)
// or operandsEnd (where its own operands end) is checked against it, and nothing is touched when the
// layout cannot be known or does not fit.
void VM_ReleaseOperands(const VMBuffer* buffer, int32_t start, int32_t offset, uint8_t* header, const uint8_t* spBefore,
                        const uint8_t* operandsEnd, const uint8_t* keepFrom);
// Offset of the instruction that ends at pc (a call a frame is suspended at), or -1.
int32_t VM_InstructionEndingAt(const VMBuffer* buffer, int32_t pc);

// Seam to the scripts module: the code of script index (id - 100000), null when there is none.
using VMScriptLookup = CCode* (*)(int32_t index);
void VM_SetScriptLookup(VMScriptLookup lookup);
CCode* VM_ScriptCode(int32_t index);
// Ends the context's code: program counter at its end, call depth 0 (the silent error path).
void VM_EndCode(VMExec* vm);
// Calls a function value from native code.
void Method_Invoke(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue* function, RValue** args);
// The global object (self and other of the unhandled-exception handler).
CInstance* VM_GetGlobalObject();

// A bound on the work of all code, for tools that run packages that may never stop (off unless set;
// negative turns it off). Each backward branch and each script call takes a step. The first step past
// the budget raises a run-time error; while it stays spent, every further one ends its code, so
// a script that catches the error cannot go on for ever.
void VM_SetStepBudget(int64_t steps);
bool VM_StepBudgetSpent();
// The budget as it stands (steps left, negative: none, and whether its end was raised), so that
// work setting a budget of its own can put the one it found back.
struct VMStepBudget {
    int64_t left;
    bool raised;
};
VMStepBudget VM_GetStepBudget();
void VM_RestoreStepBudget(const VMStepBudget& budget);
// Takes one step; false when the budget is spent and the context's code was ended.
bool VM_TakeStep(VMExec* vm);

// Try records, for the try hooks of the struct run-time: args/argc are the hook's own arguments on
// the VM stack (a catch or finally block resumes with the exception pushed just below them).
VMTryRecord* VM_PushTryRecord(int32_t catchPC, int32_t finallyPC, RValue* args, int32_t argc);
void VM_PopTryRecord();
// The end of a catch block: the try record whose catch is running goes, with any record made
// inside the catch block and left behind. Nothing when no catch block is running.
void VM_FinishCatch();

// Pool figures for the memory statistics.
int32_t VM_StackPoolFreeCount();
int32_t VM_StackPoolInUse();

// Clears the breakpoint table (the debugger's breakpoints are built with the break instruction).
void VM_ClearBreakpoints();

// Parts of DoPush and DoCall built with variable access and function values.
uint8_t* VM_PushVariable(uint32_t word, uint8_t* sp, uint8_t* operand, VMExec* vm);
uint8_t* VM_CallValue(uint32_t word, uint8_t* sp, VMExec* vm);
// Pads the *argc argument slots at sp with undefined up to want (the arguments move down the stack,
// so the slot a result replaces them with stays where it was). Returns the new sp, null when the
// stack cannot grow (reported).
uint8_t* VM_PadArguments(VMExec* vm, uint8_t* sp, int32_t* argc, int32_t want);
uint8_t* VM_CallExtension(int32_t id, int32_t argc, uint8_t* sp, VMExec* vm);

// Throws a value to the nearest try record (catch, else finally) of the running scripts.
void JS_Throw(const RValue* value);
// Unwinds to the handler of the current exception; with none, rethrows it to native code.
void JS_UnwindToHandler();

// True for a method value, or a number naming a built-in function or an existing script.
bool VM_IsCallableValue(const RValue* value);

// ---- Services of the struct run-time used by the dynamic-mode handlers ----
// Each conversion returns 0 on success, 1 when the value does not convert, 2 when a script
// exception is being thrown. Defined by the struct run-time (Platform/ScriptSemantics.cpp).
int JS_ToNumber(RValue* out, const RValue* value, bool asInt64);
int F_JS_ToPrimitive(RValue* out, const RValue* value, int hint);
int JS_ToString(RValue* out, const RValue* value);
int JS_ToInt32(RValue* out, const RValue* value);
int JS_ToUint32(RValue* out, const RValue* value);
int JS_ToBoolean(RValue* out, const RValue* value);
int JS_RelationalCompare(RValue* out, const RValue* a, const RValue* b, bool leftFirst);
int JS_LooseEquals(RValue* out, const RValue* a, const RValue* b);
int JS_StrictEquals(const RValue* a, const RValue* b);
void JS_GetPropertyByName(CScriptObject* object, RValue* out, const char* name);
void JS_RaiseError(const char* message);
void JS_ThrowReferenceError(const char* message);

// ---- Opcode handlers (the table in VMBuffer.h lists them by opcode) ----
#define VM_HANDLER(name) uint8_t* name(uint32_t word, uint8_t* sp, uint8_t* operand, VMExec* vm)
VM_HANDLER(DoPush);
VM_HANDLER(DoPushLoc);
VM_HANDLER(DoPushGlb);
VM_HANDLER(DoPushBuiltin);
VM_HANDLER(DoPushI);
VM_HANDLER(DoPop);
VM_HANDLER(DoDup);
VM_HANDLER(DoConv);
VM_HANDLER(DoMul);
VM_HANDLER(DoDiv);
VM_HANDLER(DoRem);
VM_HANDLER(DoMod);
VM_HANDLER(DoAdd);
VM_HANDLER(DoSub);
VM_HANDLER(DoAnd);
VM_HANDLER(DoOr);
VM_HANDLER(DoXor);
VM_HANDLER(DoNeg);
VM_HANDLER(DoNot);
VM_HANDLER(DoShl);
VM_HANDLER(DoShr);
VM_HANDLER(DoSet);
VM_HANDLER(DoB);
VM_HANDLER(DoBt);
VM_HANDLER(DoBf);
VM_HANDLER(DoCall);
VM_HANDLER(DoPushEnv);
VM_HANDLER(DoPopEnv);
VM_HANDLER(DoRet);
VM_HANDLER(DoExit);
VM_HANDLER(DoPopNull);
// popz.v where the load-time check found a floor on top of the variable (Code_FloorDrop): the
// stack is cut back to the slots below that variable, releasing what lay above them.
VM_HANDLER(DoPopFloor);
VM_HANDLER(DoBreak);
// Specialised handlers the pre-decoder installs for the commonest shapes.
VM_HANDLER(DoPopLocalFast);
VM_HANDLER(DoConvIntToVarFast);
VM_HANDLER(DoConvDoubleToVarFast);
VM_HANDLER(DoCallBuiltin);
VM_HANDLER(DoCallScript);
VM_HANDLER(DoPushLocFast);   // a local holding a plain (uncounted) value
VM_HANDLER(DoPushArgFast);   // push.v of an argument of the running call
VM_HANDLER(DoPopLocalPlain); // a plain value into a local holding a plain value
// Installed by the pre-decoder for a word whose extra operand runs past the end of the code.
VM_HANDLER(DoMalformed);

// ---- Stack slot access (slots may sit at any 4-byte position, so values move by copy) ----
#include <cstring>
inline RValue VM_ReadValue(const uint8_t* p) { RValue v; memcpy(&v, p, sizeof v); return v; }
inline void VM_WriteValue(uint8_t* p, const RValue& v) { memcpy(p, &v, sizeof v); }
template <typename T> inline T VM_Read(const uint8_t* p) { T v; memcpy(&v, p, sizeof v); return v; }
template <typename T> inline void VM_Write(uint8_t* p, T v) { memcpy(p, &v, sizeof v); }
